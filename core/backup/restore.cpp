#include "core/backup/restore.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/backup/folders.h"
#include "core/base/permissions.h"
#include "core/base/time.h"
#include "core/people/backup_keys.h"
#include "core/people/users.h"
#include "core/shop/audit.h"

namespace tarvo::backup {
namespace fs = std::filesystem;
namespace chr = std::chrono;
namespace {

constexpr std::int64_t kNewestSchema = 30;
constexpr std::string_view kNewerSchema =
    "النسخة دي معمولة بنسخة أحدث من البرنامج. حدّث البرنامج الأول وبعدين استرجع.";
constexpr std::string_view kCountsDiffer = "عدد السجلات في النسخة مش مطابق. النسخة دي باظت.";

std::string stamp(bool cairo, const char* format) {
  auto now = chr::floor<chr::milliseconds>(time::now_utc());
  chr::sys_seconds utc = chr::floor<chr::seconds>(now);
  chr::local_seconds local{chr::floor<chr::seconds>(time::to_cairo(now).local).time_since_epoch()};
  auto since = cairo ? local.time_since_epoch() : utc.time_since_epoch();
  auto day = chr::floor<chr::days>(since);
  chr::year_month_day ymd{chr::sys_days{day}};
  chr::hh_mm_ss hms{since - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, format, int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

bool wrong_secret(const CoreError& e) {
  if (!e.is(ErrorKind::Validation) || e.fields().size() != 1) return false;
  return e.fields()[0].field == "password" || e.fields()[0].field == "code";
}

// A placeholder connection so that nothing holds the database file.
Result<Db> placeholder() { return Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); }

}  // namespace

Result<PreparedRestore> prepare_restore(const fs::path& file, const auth::Secret& secret,
                                        const std::vector<auth::KeyEnvelope>& candidates,
                                        const fs::path& temp, bool* opened_any) {
  if (opened_any) *opened_any = false;
  TRY(BackupFileInfo info, verify_file(file));
  TRY(FileHeader fh, read_file_header(file));
  TRY(Key32 file_key, unlock_key(fh.header, secret, candidates, opened_any));
  struct Wipe {
    Key32& k;
    ~Wipe() { OPENSSL_cleanse(k.data(), k.size()); }
  } wipe{file_key};
  if (fh.header.schema_version > kNewestSchema)
    return fail(CoreError::conflict(std::string(kNewerSchema)));
  auto work = temp_db_path(temp, "restore");
  if (auto st = unlock_to_file(file, fh, file_key, work); !st) {
    remove_db_file_set(work);
    return fail(st.error());
  }
  auto checked = integrity_and_counts(work);
  if (!checked) {
    remove_db_file_set(work);
    return fail(checked.error());
  }
  if (checked->counts != fh.header.counts) {
    remove_db_file_set(work);
    return fail(CoreError::conflict(std::string(kCountsDiffer)));
  }
  return PreparedRestore{work, std::move(info)};
}

Status swap_database(db::SharedDatabase& database, const fs::path& work_db) {
  if (database.path.empty()) return fail(CoreError::internal("in-memory database"));
  std::lock_guard hold(database.mutex);
  const fs::path& path = database.path;
  (void)database.conn.exec_script("PRAGMA wal_checkpoint(TRUNCATE)");
  TRY(Db empty, placeholder());
  database.conn.close();
  database.conn = std::move(empty);

  auto aside = path;
  aside += ".before-restore-" + stamp(false, "%04d%02u%02u%02d%02d%02d");
  auto companion = [&](const fs::path& p, const char* suffix) {
    auto c = p;
    c += suffix;
    return c;
  };
  std::error_code ec;
  // The live connection is closed, so its checkpoint has run; a WAL still
  // there holds data the file lacks and goes aside with it, never deleted.
  fs::rename(path, aside, ec);
  if (ec) {
    auto back = db::open_existing(path);
    if (back) database.conn = std::move(*back);
    return fail(internal_from_io(ec));
  }
  for (const char* s : {"-wal", "-shm"}) {
    std::error_code e2;
    if (fs::exists(companion(path, s), e2)) fs::rename(companion(path, s), companion(aside, s), e2);
  }

  CoreError held = CoreError::internal("");
  fs::rename(work_db, path, ec);
  if (!ec) {
    auto opened = db::open_existing(path);
    if (opened) {
      database.conn = std::move(*opened);
      return {};
    }
    held = opened.error();
  } else {
    held = internal_from_io(ec);
  }
  // Rollback: the work database goes (it is a copy of the backup); the
  // former file comes back with the companions it had.
  for (const char* s : {"", "-wal", "-shm"}) {
    std::error_code e2;
    fs::remove(companion(path, s), e2);
  }
  fs::rename(aside, path, ec);
  if (ec) return fail(internal_from_io(ec));
  for (const char* s : {"-wal", "-shm"}) {
    std::error_code e2;
    if (fs::exists(companion(aside, s), e2)) fs::rename(companion(aside, s), companion(path, s), e2);
  }
  auto back = db::open_existing(path);
  if (!back) return fail(back.error());
  database.conn = std::move(*back);
  return fail(std::move(held));
}

Result<RestoreResult> restore(db::SharedDatabase& database, const Actor& actor,
                              const fs::path& file, const auth::Secret& secret,
                              const std::function<void()>& swapped) {
  if (actor.role != Role::Owner)
    return fail(CoreError::permission_denied(permissions::Permission::ManageSettings));
  if (database.path.empty() || !database.path.has_parent_path())
    return fail(CoreError::conflict(std::string(kNeedsFile)));
  fs::path data_folder = database.path.parent_path();

  std::vector<auth::KeyEnvelope> candidates;
  auth::SignInUser owner;
  {
    std::lock_guard hold(database.mutex);
    Db& db = database.conn;
    TRY(std::int64_t owner_id, users::ensure_owner(db));
    TRY(owner, auth::load_sign_in_user(db, owner_id));
    TRY(auth::check_not_locked(owner));
    if (auto env = auth::export_key_envelope(db)) candidates.push_back(std::move(*env));
    if (auto folder = resolve_folder(db, data_folder)) {
      if (auto keys = read_keys_file(*folder)) candidates.push_back(std::move(keys->keys));
    }
  }
  TRY(fs::path temp, temp_folder(data_folder));
  bool opened_any = false;
  auto prepared = prepare_restore(file, secret, candidates, temp, &opened_any);
  if (!prepared) {
    if (wrong_secret(prepared.error()) && !opened_any) {
      std::lock_guard hold(database.mutex);
      std::string field = secret.kind == auth::SecretKind::Password ? "password" : "recovery_code";
      database.conn.after_transaction([owner, device = actor.device, field](Db& db) {
        (void)auth::record_failure(db, owner, device, field);
      });
    }
    return fail(prepared.error());
  }

  auto safety = create(database, BackupKind::Safety);
  if (!safety) {
    remove_db_file_set(prepared->work_db);
    return fail(safety.error());
  }
  if (!safety->ok) {
    remove_db_file_set(prepared->work_db);
    return fail(CoreError::conflict("مقدرناش نعمل نسخة أمان من البيانات الحالية (" + safety->error +
                                    "). ما غيّرناش أي حاجة."));
  }
  if (auto st = swap_database(database, prepared->work_db); !st) {
    remove_db_file_set(prepared->work_db);
    return fail(st.error());
  }
  if (swapped) swapped();

  std::lock_guard hold(database.mutex);
  Db& db = database.conn;
  TRY(auto tx, db.begin());
  TRY(db.exec(
      "INSERT INTO backups (kind, started_at, finished_at, status, folder, file_name, size, "
      "counts, error) VALUES ('safety', ?1, ?2, 'ok', ?3, ?4, ?5, ?6, '')",
      safety->started_at, safety->finished_at, safety->folder, safety->file_name, safety->size,
      counts_json(safety->counts)));
  TRY(std::int64_t owner_id, users::ensure_owner(db));
  TRY(Actor by, users::require_active(db, owner_id, actor.device));
  nlohmann::json details = {{"by", actor.user_name},
                            {"created_at", prepared->info.created_at},
                            {"safety_copy", safety->file_name}};
  TRY(audit::record(db, by, "backup.restored", "backup", prepared->info.file_name, details));
  TRY(tx.commit());
  return RestoreResult{std::move(prepared->info), std::move(*safety)};
}

Result<BackupFileInfo> recovery_restore(const fs::path& data_folder, const fs::path& file,
                                        const auth::Secret& secret) {
  std::vector<auth::KeyEnvelope> candidates;
  for (const auto& folder : read_remembered_folder(data_folder))
    if (auto keys = read_keys_file(folder)) candidates.push_back(std::move(keys->keys));
  TRY(fs::path temp, temp_folder(data_folder));
  TRY(PreparedRestore prepared, prepare_restore(file, secret, candidates, temp));
  auto path = data_folder / db::kDatabaseFile;
  auto aside = data_folder / "safety" / ("before-restore-" + stamp(true, "%04d%02u%02u-%02d%02d%02d"));
  std::error_code ec;
  fs::create_directories(aside, ec);
  if (ec) return fail(internal_from_io(ec));
  for (const char* s : {"", "-wal", "-shm", "-journal"}) {
    auto p = path;
    p += s;
    if (!fs::exists(p, ec)) continue;
    fs::copy_file(p, aside / p.filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(internal_from_io(ec));
    fs::remove(p, ec);
    if (ec) return fail(internal_from_io(ec));
  }
  fs::rename(prepared.work_db, path, ec);
  if (ec) return fail(internal_from_io(ec));
  return prepared.info;
}

}  // namespace tarvo::backup
