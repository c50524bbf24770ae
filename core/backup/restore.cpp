#include "core/backup/restore.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/backup/folders.h"
#include "core/base/permissions.h"
#include "core/base/stop.h"
#include "core/base/time.h"
#include "core/people/backup_keys.h"
#include "core/people/users.h"
#include "core/shop/audit.h"
#include "core/store/kept_file.h"
#include "core/store/migrations.h"
#include "core/store/replace.h"
#include "core/store/wal.h"

namespace tarvo::backup {
namespace fs = std::filesystem;
namespace chr = std::chrono;
namespace {

// A backup of a newer schema than this build migrates to is refused.
constexpr std::int64_t kNewestSchema = migrations::kLatestSchemaVersion;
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

// What the restored database records of its restore: the safety copy's row
// and the audit entry. Also written beside the database before the swap, so
// a start after a kill that came between the swap and this record writes it.
struct Record {
  BackupRun safety;
  std::string by, device, created_at, restored_file;
};

nlohmann::json record_json(const Record& r) {
  return {{"safety",
           {{"started_at", r.safety.started_at}, {"finished_at", r.safety.finished_at},
            {"folder", r.safety.folder}, {"file_name", r.safety.file_name}, {"size", r.safety.size},
            {"counts", counts_json(r.safety.counts)}}},
          {"by", r.by}, {"device", r.device}, {"created_at", r.created_at},
          {"restored_file", r.restored_file}};
}

std::optional<Record> record_from(const std::string& note) {
  auto j = nlohmann::json::parse(note, nullptr, false);
  try {
    if (j.is_discarded()) return std::nullopt;
    Record r;
    const auto& s = j.at("safety");
    r.safety.kind = BackupKind::Safety;
    r.safety.ok = true;
    r.safety.started_at = s.at("started_at").get<std::string>();
    r.safety.finished_at = s.at("finished_at").get<std::string>();
    r.safety.folder = s.at("folder").get<std::string>();
    r.safety.file_name = s.at("file_name").get<std::string>();
    r.safety.size = s.at("size").get<std::int64_t>();
    r.safety.counts = parse_counts(s.at("counts").get<std::string>());
    r.by = j.at("by").get<std::string>();
    r.device = j.at("device").get<std::string>();
    r.created_at = j.at("created_at").get<std::string>();
    r.restored_file = j.at("restored_file").get<std::string>();
    return r;
  } catch (...) {
    return std::nullopt;
  }
}

// The backups of the safety copy's folder made from data newer than the
// restored data (the restored file itself among them: its row came after
// its snapshot), oldest first. Without their rows the home card would name
// an older last backup than the folder's list shows.
std::vector<BackupFileInfo> newer_files(const Record& r) {
  std::vector<BackupFileInfo> out;
  for (auto& [path, info] : scan_folder(r.safety.folder))
    if (info.created_at >= r.created_at && info.file_name != r.safety.file_name)
      out.push_back(std::move(info));
  std::reverse(out.begin(), out.end());
  return out;
}

Status record_restore(Db& db, const Record& r, const std::vector<BackupFileInfo>& newer) {
  TRY(auto tx, db.begin());
  for (const auto& f : newer) {
    TRY(db.exec(
        "INSERT INTO backups (kind, started_at, finished_at, status, folder, file_name, size, "
        "counts, error) SELECT ?1, ?2, ?2, 'ok', ?3, ?4, ?5, ?6, '' WHERE NOT EXISTS "
        "(SELECT 1 FROM backups WHERE file_name = ?4)",
        kind_word(f.kind), f.created_at, r.safety.folder, f.file_name,
        static_cast<std::int64_t>(f.size), counts_json(f.counts)));
  }
  TRY(db.exec(
      "INSERT INTO backups (kind, started_at, finished_at, status, folder, file_name, size, "
      "counts, error) VALUES ('safety', ?1, ?2, 'ok', ?3, ?4, ?5, ?6, '')",
      r.safety.started_at, r.safety.finished_at, r.safety.folder, r.safety.file_name, r.safety.size,
      counts_json(r.safety.counts)));
  TRY(std::int64_t owner_id, users::ensure_owner(db));
  TRY(Actor by, users::require_active(db, owner_id, r.device));
  nlohmann::json details = {{"by", r.by}, {"created_at", r.created_at}, {"safety_copy", r.safety.file_name}};
  TRY(audit::record(db, by, "backup.restored", "backup", r.restored_file, details));
  return tx.commit();
}

fs::path note_path(const fs::path& data_folder) { return data_folder / kRestoreNote; }

bool note_is_own(std::string_view bytes) { return record_from(std::string(bytes)).has_value(); }

// A restore writes its note and its journal: what else stands under their
// names is never written over, and is told before any work begins.
Status names_free(const fs::path& data_folder) {
  if (!db::kept_name_free(note_path(data_folder), note_is_own))
    return fail(CoreError::conflict(db::taken_name_text(kRestoreNote)));
  if (!db::journal_name_free(data_folder)) return fail(CoreError::conflict(db::taken_name_text(db::kReplaceJournal)));
  return {};
}

void remove_note(const fs::path& data_folder) {
  std::error_code ec;
  fs::remove(note_path(data_folder), ec);
}

}  // namespace

void remove_half_written_note(const fs::path& data_folder) {
  // Never renamed into place: the restore it was for had not begun its swap.
  auto half_written = note_path(data_folder);
  half_written += ".tmp";
  std::error_code ec;
  fs::remove(half_written, ec);
}

Status finish_recorded_restore(Db& db, const fs::path& data_folder) {
  remove_half_written_note(data_folder);
  const auto note = db::read_kept_file(note_path(data_folder));
  // Nothing, or no note of the program's (a folder, a pipe, a device, a
  // file it cannot read): left alone, logged by the reader.
  if (note.state != db::KeptState::Read) return {};
  auto r = record_from(note.bytes);
  if (!r) {
    // Written whole by a rename, so what does not parse is not the program's.
    spdlog::warn("kept file {}: no restore note of the program's, left alone", note_path(data_folder).string());
    return {};
  }
  // The safety copy's row is in the database the restore replaced (its
  // backup recorded it there) and, once recorded, in the restored one:
  // present means the swap was undone or the record was written.
  TRY(auto seen, db.one<std::int64_t>(
                     "SELECT count(*) FROM backups WHERE kind = 'safety' AND file_name = ?1",
                     r->safety.file_name));
  // Tried once: a record that cannot be written (an owner made inactive
  // in the restored data) is reported, never retried at every start.
  if (seen.value_or(0) == 0) {
    auto recorded = record_restore(db, *r, newer_files(*r));
    remove_note(data_folder);
    return recorded;
  }
  remove_note(data_folder);
  return {};
}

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
  // A connection back in place gets the WAL worker's hook again: without it
  // every commit would run SQLite's own checkpoint on the till's path.
  auto put_in = [&](Db c) {
    database.conn = std::move(c);
    if (database.checkpoints) database.checkpoints->reattach();
  };
  // Folded into the file first, so the kept file is whole on its own.
  if (database.checkpoints) database.checkpoints->let_go();
  (void)database.conn.exec_script("PRAGMA wal_checkpoint(TRUNCATE)");
  TRY(Db empty, placeholder());
  database.conn.close();
  database.conn = std::move(empty);
  // No pooled reader may go on reading the file set aside.
  database.readers.clear();

  auto aside = path;
  aside += ".before-restore-" + stamp(false, "%04d%02u%02u%02d%02d%02d");
  // Two restores within one second: the second keeps its own name.
  std::error_code taken;
  for (int n = 2; fs::exists(aside, taken) && n < 100; ++n) {
    aside = path;
    aside += ".before-restore-" + stamp(false, "%04d%02u%02u%02d%02d%02d") + "-" + std::to_string(n);
  }
  db::Replacement r{path, work_db, aside};
  if (auto st = db::replace_database(r); !st) {
    auto back = db::open_existing(path);
    if (back) put_in(std::move(*back));
    return fail(st.error());
  }
  auto opened = db::open_existing(path);
  if (opened) {
    put_in(std::move(*opened));
    database.readers.clear();
    return {};
  }
  // The restored file does not open: the kept one comes back by a rename
  // over it (the restored file is a copy of the backup).
  CoreError held = opened.error();
  if (auto st = db::undo_replacement(r); !st) return fail(st.error());
  auto back = db::open_existing(path);
  database.readers.clear();
  if (!back) return fail(back.error());
  put_in(std::move(*back));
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
  TRY(names_free(data_folder));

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
        if (auto counted = auth::record_failure(db, owner, device, field); !counted)
          spdlog::error("restore: a wrong secret went uncounted: {}",
                        error::diagnostic(counted.error()));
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
  // The last moment a stop leaves the shop as it was: past the note the
  // swap runs to its end (or its journal undoes it at the next start).
  stop::hold_point("restore.prepared");
  if (stop::requested()) {
    remove_db_file_set(prepared->work_db);
    return fail(stop::stopping());
  }
  Record record{*safety, actor.user_name, actor.device, prepared->info.created_at,
                prepared->info.file_name};
  if (auto bytes = record_json(record).dump(); auto ec = db::write_kept_file(note_path(data_folder), bytes, note_is_own)) {
    remove_db_file_set(prepared->work_db);
    if (ec == std::errc::file_exists) return fail(CoreError::conflict(db::taken_name_text(kRestoreNote)));
    return fail(CoreError::internal("the restore note cannot be written"));
  }
  stop::hold_point("restore.swapping");
  if (auto st = swap_database(database, prepared->work_db); !st) {
    remove_note(data_folder);
    remove_db_file_set(prepared->work_db);
    return fail(st.error());
  }
  if (swapped) swapped();

  // Read before the mutex: a header of each file in the folder.
  auto newer = newer_files(record);
  std::lock_guard hold(database.mutex);
  auto recorded = record_restore(database.conn, record, newer);
  remove_note(data_folder);
  if (!recorded) return fail(recorded.error());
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
  if (ec) {
    remove_db_file_set(prepared.work_db);
    return fail(internal_from_io(ec));
  }
  // The broken files stay under "tarvo.db" until the restored one replaces
  // them by one rename; the safety folder keeps them by a second name.
  if (auto st = db::replace_database({path, prepared.work_db, aside / db::kDatabaseFile}); !st) {
    remove_db_file_set(prepared.work_db);
    return fail(st.error());
  }
  return prepared.info;
}

}  // namespace tarvo::backup
