#include "api/backup_routes.h"

#include <exception>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "api/cloud.h"
#include "core/backup/writer.h"
#include "core/people/backup_keys.h"

namespace tarvo::api::backup_routes {

Result<BackupRun> BackupMaker::create(Database&, std::string_view) {
  return fail(CoreError::conflict(std::string(kNoBackupMaker)));
}

namespace {

class LocalBackups : public BackupMaker {
 public:
  Result<BackupRun> create(Database& db, std::string_view kind) override {
    auto k = backup::parse_kind(kind);
    if (!k) return fail(tarvo::error::validation_field_str("kind", "نوع النسخة مش معروف."));
    TRY(backup::BackupRun run, backup::create(db, *k));
    return BackupRun{run.ok, run.error};
  }
};

}  // namespace

std::shared_ptr<BackupMaker> local_backups() { return std::make_shared<LocalBackups>(); }

Result<BackupRun> run_backup_job(const AppState& state, std::string_view kind) {
  std::lock_guard hold(*state.backup_lock);
  try {
    return state.backups->create(*state.db, kind);
  } catch (const std::exception& e) {
    return fail(CoreError::internal(e.what()));
  } catch (...) {
    return fail(CoreError::internal("backup failed"));
  }
}

namespace {

// The error's own text where it has one, else its diagnostic form.
std::string error_text(const CoreError& e) {
  return e.text().empty() ? tarvo::error::diagnostic(e) : e.text();
}

}  // namespace

void day_close_backup(AppState state) {
  try {
    Result<bool> on = false;
    state.with_db([&](Db& db) { on = backup::has_keys(db); });
    if (!on || !*on) return;

    auto run = run_backup_job(state, "day_close");
    if (!run) {
      spdlog::warn("day-close backup: {}", error_text(run.error()));
      return;
    }
    if (!run->ok) return;  // the failed attempt is on record with the maker

    auto sent = cloud::upload_latest(*state.cloud, true);
    if (!sent) spdlog::warn("cloud backup after day close: {}", error_text(sent.error()));
  } catch (...) {
    // A detached thread must never end the program.
    spdlog::warn("day-close backup: {}", "unexpected fault");
  }
}

void spawn_day_close_backup(const AppState& state) {
  if (!state.db || state.db->path.empty()) return;
  // The close is already committed: a thread that cannot start is a
  // warning, never a failed answer.
  try {
    std::thread([copy = state]() mutable { day_close_backup(std::move(copy)); }).detach();
  } catch (const std::exception& e) {
    spdlog::warn("day-close backup: {}", e.what());
  }
}

}  // namespace tarvo::api::backup_routes
