#include "core/backup/writer.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/backup/folders.h"
#include "core/backup/reader.h"
#include "core/backup/writeback.h"
#include "core/base/stop.h"
#include "core/base/time.h"
#include "core/people/auth.h"
#include "core/people/backup_keys.h"
#include "core/shop/shop.h"
#include "core/store/lock_report.h"
#include "core/store/read_pages.h"
#include "core/store/replace.h"
#include "core/store/wal.h"
#include "core/store/wal_writes.h"

namespace tarvo::backup {
namespace fs = std::filesystem;
namespace chr = std::chrono;
namespace {

constexpr std::array<std::string_view, 12> kCountedTables = {
    "users",    "products",  "variants",  "batches",   "stock_movements", "invoices",
    "invoice_lines", "payments", "customers", "suppliers", "purchases",    "audit_log"};
constexpr std::string_view kVerifyFailed = "النسخة اتكتبت بس المراجعة بعد الكتابة فشلت، فاتمسحت: ";
constexpr std::string_view kCountsDifferFromData = "عدد السجلات في النسخة مش مطابق للبيانات.";


// What before_sealing set; backups of several threads read it.
struct SealingHook {
  std::mutex m;
  std::function<void(const fs::path&)> hook;
};
SealingHook& sealing_hook() {
  static SealingHook h;
  return h;
}

void run_sealing_hook(const fs::path& snapshot) {
  SealingHook& h = sealing_hook();
  std::lock_guard g(h.m);
  if (h.hook) h.hook(snapshot);
}

Result<Db> open_read_only(const fs::path& path) {
  TRY(Db db, Db::open(path.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX));
  db::name_connection(db.raw(), "backup");
  sqlite3_busy_timeout(db.raw(), 10000);
  return db;
}

void fsync_folder(const fs::path& folder) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

struct FileWork {
  std::string file_name;
  std::int64_t size = 0;
  Counts counts;
};

struct Inputs {
  KeyPair pair;
  fs::path folder;
  auth::KeyEnvelope envelope;
  std::string shop_name;
};

// One read transaction on a pooled reader: the four inputs of one state.
Result<Inputs> read_inputs(db::SharedDatabase& database, const fs::path& data_folder) {
  TRY(auto lease, database.readers.take(database.path));
  Db& db = lease.db();
  TRY(auto tx, db.begin());
  Inputs in;
  TRY(in.pair, load_key_pair(db));
  TRY(in.folder, resolve_folder(db, data_folder));
  TRY(in.envelope, auth::export_key_envelope(db));
  TRY(auto profile, shop::load_profile(db));
  in.shop_name = profile.name;
  return in;
}

}  // namespace

Result<Key32> write_sealed(const fs::path& snapshot, const fs::path& folder,
                           const std::string& name, Header header, const Key32& backup_public) {
  int in = ::open(snapshot.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(internal_from_io(last_errno()));
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } close_in{in};
  auto partial = folder / (name + ".partial");
  int out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return fail(write_error(folder, last_errno()));
  struct Drop {
    const fs::path& path;
    bool renamed = false;
    ~Drop() {
      if (!renamed) remove_in_steps(path);
    }
  } drop{partial};
  Closer close_out{out};
  std::optional<std::error_code> write_failed;
  SteadyWriteback pacing(out);
  std::uint64_t written = 0;
  Reader read = [&](std::span<std::uint8_t> buf) -> Result<std::size_t> {
    for (;;) {
      ssize_t n = ::read(in, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(internal_from_io(last_errno()));
      return static_cast<std::size_t>(n);
    }
  };
  Sink write = [&](std::span<const std::uint8_t> b) -> Status {
    while (!b.empty()) {
      ssize_t n = ::write(out, b.data(), b.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_failed = n < 0 ? last_errno() : std::make_error_code(std::errc::no_space_on_device);
        return fail(write_error(folder, *write_failed));
      }
      b = b.subspan(static_cast<std::size_t>(n));
      written += static_cast<std::uint64_t>(n);
    }
    pacing.wrote_up_to(written);
    return {};
  };
  TRY(Sealed sealed, seal_stream(std::move(header), backup_public, read, write, os_random()));
  Key32 key = sealed.file_key;
  OPENSSL_cleanse(sealed.file_key.data(), sealed.file_key.size());
  if (::fsync(out) != 0) return fail(write_error(folder, last_errno()));
  close_out.fd = -1;
  if (::close(out) != 0) return fail(write_error(folder, last_errno()));
  db::kill_point("backup.written");
  std::error_code ec;
  fs::rename(partial, folder / name, ec);
  if (ec) return fail(write_error(folder, ec));
  drop.renamed = true;
  fsync_folder(folder);
  return key;
}

namespace {

Result<FileWork> file_work(const db::SharedDatabase& database, const fs::path& data_folder,
                           const Inputs& in, BackupKind kind, std::optional<fs::path>& snap,
                           std::optional<fs::path>& verify) {
  std::error_code ec;
  fs::create_directories(in.folder, ec);
  if (ec) return fail(write_error(in.folder, ec));
  TRY(fs::path work, temp_folder(data_folder));
  snap = temp_db_path(work, "snapshot");
  verify = temp_db_path(work, "verify");
  TRY(vacuum_into(database.path, *snap));
  TRY(Checked checked, integrity_and_counts(*snap));
  run_sealing_hook(*snap);
  auto plain = fs::file_size(*snap, ec);
  if (ec) return fail(internal_from_io(ec));

  Header h;
  h.format = 1;
  h.created_at = time::now_rfc3339();
  h.kind = kind;
  h.app_version = std::string(kAppVersion);
  h.schema_version = checked.schema_version;
  h.shop_name = in.shop_name;
  h.counts = checked.counts;
  h.plain_size = plain;
  h.backup_private_wrapped = hex_lower(in.pair.private_wrapped);
  h.keys = in.envelope;
  std::string name = backup_file_name(kind);
  TRY(Key32 file_key, write_sealed(*snap, in.folder, name, std::move(h), in.pair.public_key));
  // Sealed: the snapshot goes before the read-back's copy is written, so
  // only one of the two large copies sits in memory at a time.
  remove_db_file_set(*snap);
  snap.reset();
  auto final_path = in.folder / name;
  auto verified = verify_written(final_path, file_key, *verify, checked.counts);
  OPENSSL_cleanse(file_key.data(), file_key.size());
  if (!verified) {
    remove_in_steps(final_path);
    return fail(CoreError::conflict(std::string(kVerifyFailed) +
                                    error::user_message(verified.error())));
  }
  auto size = fs::file_size(final_path, ec);
  return FileWork{name, ec ? 0 : static_cast<std::int64_t>(size), std::move(checked.counts)};
}

}  // namespace

void before_sealing(std::function<void(const fs::path& snapshot)> hook) {
  SealingHook& h = sealing_hook();
  std::lock_guard g(h.m);
  h.hook = std::move(hook);
}

int keep_count(BackupKind kind) {
  switch (kind) {
    case BackupKind::Manual: return 20;
    case BackupKind::Interval: return 12;
    case BackupKind::DayClose: return 30;
    case BackupKind::Safety: return 10;
  }
  return 20;
}

CoreError write_error(const fs::path& folder, const std::error_code& ec) {
  return CoreError::conflict("مش قادرين نكتب النسخة في " + path_text(folder) + " (" + ec.message() +
                             "). اتأكد إن الفلاشة أو الهارد متركّب وفيه مكان.");
}

std::string counts_json(const Counts& counts) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [t, n] : counts) j[t] = n;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Counts parse_counts(std::string_view text) {
  Counts out;
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  for (const auto& [t, n] : j.items()) {
    if (!n.is_number_integer() ||
        (n.is_number_unsigned() && n.get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
      return {};
    out[t] = n.get<std::int64_t>();
  }
  return out;
}

std::string backup_file_name(BackupKind kind) {
  auto now = chr::floor<chr::milliseconds>(time::now_utc());
  auto local = chr::floor<chr::seconds>(time::to_cairo(now).local);
  auto day = chr::floor<chr::days>(local);
  chr::year_month_day ymd{day};
  chr::hh_mm_ss hms{local - day};
  auto rnd = auth::random_bytes(2);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u-%02lld%02lld%02lld", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()),
                static_cast<long long>(hms.hours().count()),
                static_cast<long long>(hms.minutes().count()),
                static_cast<long long>(hms.seconds().count()));
  return "tarvo-zemil-" + std::string(buf) + "-" + kind_file_word(kind) + "-" +
         (rnd ? hex_lower(*rnd) : std::string("0000")) + ".vorlx";
}

Status vacuum_into(const fs::path& database, const fs::path& target) {
  std::error_code ec;
  fs::remove(target, ec);
  // A plain copy holds every secret of the shop: it is made 0600 before
  // SQLite fills it (VACUUM INTO takes an empty file; its journals follow
  // the file's mode).
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(internal_from_io(std::error_code(errno, std::generic_category())));
  ::close(fd);
  TRY(Db db, open_read_only(database));
  // The copy is read back at once and removed: it never needs the disk,
  // and its closing fsync would send hundreds of MiB there in one burst
  // that the till's reads and WAL writes queue behind. VACUUM INTO writes
  // with the source connection's synchronous setting.
  TRY(db.exec_script("PRAGMA synchronous = OFF"));
  // The file first in its own order, off any read transaction: VACUUM INTO
  // reads the pages in their trees' order, all over the file, one read of
  // the disk a page where the system's cache lacks them, and holds its read
  // (and the WAL, which cannot start over behind it) as long.
  (void)db::read_file_in_order(db);
  TRY(stop::check());
  stop::hold_point("the backup's copy read in the file's order");
  db::LongSnapshot pinned;
  return db.exec("VACUUM INTO ?1", target.string());
}

Result<bool> table_exists(Db& db, std::string_view table) {
  TRY(auto n, db.one<std::int64_t>(
                  "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", table));
  return n.value_or(0) > 0;
}

Result<Checked> integrity_and_counts(const fs::path& database) {
  TRY(Db db, open_read_only(database));
  // As the copy's source (vacuum_into): the file first in its own order,
  // as asked and giving way to the tills. Left to the kernel, each page of
  // a copy the system's cache lacked began a read-ahead window of megabytes
  // that a till's next read waited behind.
  (void)db::read_file_in_order(db);
  TRY(auto check, db.one<std::string>("PRAGMA integrity_check"));
  if (check.value_or("") != "ok")
    return fail(CoreError::conflict("فحص سلامة البيانات فشل: " + check.value_or("")));
  Checked out;
  TRY(auto version, db.one<std::int64_t>("PRAGMA user_version"));
  out.schema_version = version.value_or(0);
  for (auto table : kCountedTables) {
    TRY(bool exists, table_exists(db, table));
    if (!exists) continue;
    TRY(auto n, db.one<std::int64_t>("SELECT count(*) FROM " + std::string(table)));
    out.counts[std::string(table)] = n.value_or(0);
  }
  return out;
}

Status verify_written(const fs::path& file, const Key32& file_key, const fs::path& verify_path,
                      const Counts& expected) {
  TRY(FileHeader fh, read_file_header(file));
  TRY(unlock_to_file(file, fh, file_key, verify_path));
  TRY(Checked checked, integrity_and_counts(verify_path));
  if (checked.counts != expected || fh.header.counts != expected)
    return fail(CoreError::conflict(std::string(kCountsDifferFromData)));
  return {};
}

Result<std::vector<fs::path>> prune_kind_rows(Db& db, BackupKind kind) {
  struct Drop {
    std::string folder, file_name;
  };
  std::vector<Drop> drops;
  // The rows are marked before any file goes: a row still offered as a
  // backup always has its file. A kill between the two leaves a file no row
  // offers, which the next pruning of the kind removes (the newest marked
  // rows are looked at again).
  {
    TRY(auto tx, db.begin());
    TRY(db.exec(
        "UPDATE backups SET deleted_at = ?1 WHERE id IN (SELECT id FROM backups WHERE kind = ?2 "
        "AND status = 'ok' AND deleted_at IS NULL ORDER BY id DESC LIMIT -1 OFFSET ?3)",
        time::now_rfc3339(), kind_word(kind), keep_count(kind)));
    TRY(db.each(
        "SELECT folder, file_name FROM backups WHERE kind = ?1 AND status = 'ok' AND "
        "deleted_at IS NOT NULL ORDER BY id DESC LIMIT ?2",
        [&](const Stmt& r) { drops.push_back({r.text(0), r.text(1)}); }, kind_word(kind),
        keep_count(kind)));
    TRY(tx.commit());
  }
  std::vector<fs::path> files;
  for (const auto& d : drops) {
    if (!d.file_name.empty()) files.push_back(fs::path(d.folder) / d.file_name);
  }
  return files;
}

void remove_pruned(const std::vector<fs::path>& files) {
  if (files.empty()) return;
  db::kill_point("prune.marked");
  for (const auto& f : files) {
    std::error_code ec;
    fs::remove(f, ec);
  }
}

Status prune_kind(Db& db, BackupKind kind) {
  TRY(auto files, prune_kind_rows(db, kind));
  remove_pruned(files);
  return {};
}

BackupRun read_run(const Stmt& r) {
  BackupRun run;
  run.id = r.i64(0);
  run.kind = parse_kind(r.text(1)).value_or(BackupKind::Manual);
  run.started_at = r.text(2);
  run.finished_at = r.text(3);
  run.ok = r.text(4) == "ok";
  run.folder = r.text(5);
  run.file_name = r.text(6);
  run.size = r.i64(7);
  run.counts = parse_counts(r.text(8));
  run.error = r.text(9);
  return run;
}

Result<BackupRun> load_run(Db& db, std::int64_t id) {
  TRY(Stmt st, db.prepare("SELECT " + std::string(kRunColumns) + " FROM backups WHERE id = ?1"));
  TRY(st.bind(id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found("backup run " + std::to_string(id)));
  return read_run(st);
}

Result<BackupRun> create(db::SharedDatabase& database, BackupKind kind) {
  if (database.path.empty() || !database.path.has_parent_path())
    return fail(CoreError::conflict(std::string(kNeedsFile)));
  fs::path data_folder = database.path.parent_path();
  std::string started_at = time::now_rfc3339();

  // The inputs are reads: they take a reader, never the till's mutex.
  TRY(Inputs in, read_inputs(database, data_folder));

  std::optional<fs::path> snap, verify;
  auto work = file_work(database, data_folder, in, kind, snap, verify);
  if (snap) remove_db_file_set(*snap);
  if (verify) remove_db_file_set(*verify);
  std::string finished_at = time::now_rfc3339();
  // Cut short by the program's stop: no run on record, as after a kill.
  if (!work && stop::requested()) return fail(stop::stopping());

  std::string folder_text = path_text(in.folder);
  BackupRun run;
  std::vector<fs::path> pruned_files;
  // The row's commit syncs after the mutex is let go, as a till's do.
  std::uint64_t ticket = 0;
  std::optional<Result<BackupRun>> loaded;
  {
    db::AfterMutex after;
    const auto asked = std::chrono::steady_clock::now();
    std::lock_guard hold(database.mutex);
    db::MutexHold held(asked);
    Db& db = database.conn;
    LazyCommits lazy(db);
    // Past a failed sync of the database the row is refused, and the copy
    // on the other disk is what the shop has: it is answered unrecorded.
    if (work && db::disk_failed(db.raw())) {
      spdlog::warn("backup {} written and checked; not recorded: the database's disk failed a sync",
                   work->file_name);
      return BackupRun{0,           kind,        started_at, finished_at,  true,
                       folder_text, work->file_name, work->size, work->counts, ""};
    }
    // The row and the pruning marks go in one transaction.
    TRY(auto tx, db.begin_immediate());
    if (work) {
      TRY(db.exec(
          "INSERT INTO backups (kind, started_at, finished_at, status, folder, file_name, size, "
          "counts, error) VALUES (?1, ?2, ?3, 'ok', ?4, ?5, ?6, ?7, '')",
          kind_word(kind), started_at, finished_at, folder_text, work->file_name, work->size,
          counts_json(work->counts)));
    } else {
      TRY(db.exec(
          "INSERT INTO backups (kind, started_at, finished_at, status, folder, file_name, size, "
          "counts, error) VALUES (?1, ?2, ?3, 'failed', ?4, '', 0, '{}', ?5)",
          kind_word(kind), started_at, finished_at, folder_text,
          error::user_message(work.error())));
    }
    std::int64_t id = db.last_insert_rowid();
    // The new backup is complete and recorded: a pruning failure (its
    // savepoint rolled back) only leaves older files in place, and must not
    // turn the run into a failure.
    if (work) {
      if (auto pruned = prune_kind_rows(db, kind); !pruned)
        spdlog::warn("backup pruning: {}", error::diagnostic(pruned.error()));
      else
        pruned_files = std::move(*pruned);
    }
    TRY(tx.commit());
    ticket = db::commits_ticket();
    loaded.emplace(load_run(db, id));
    // The keys and the folder as they are now, not as the run read them at
    // its start: a password changed or a folder moved meanwhile wrote its
    // files already, and these rewrites queue after theirs. Both small
    // files are written once the mutex is let go.
    if (work) {
      export_keys_file(db, in.folder);
      if (auto in_force = resolve_folder(db, data_folder); in_force)
        remember_folder_after_mutex(data_folder, *in_force);
    }
  }
  TRY(db::sync_through(ticket));
  TRY(run, std::move(*loaded));
  remove_pruned(pruned_files);
  return run;
}

}  // namespace tarvo::backup
