#include "api/backup_routes.h"

#include <malloc.h>

#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "api/backup_json.h"
#include "api/cloud.h"
#include "api/ledger_check.h"
#include "core/backup/cloud_state.h"
#include "core/backup/folder.h"
#include "core/backup/health.h"
#include "core/backup/restore.h"
#include "core/backup/schedule.h"
#include "core/backup/uploads.h"
#include "core/backup/writer.h"
#include "core/base/stop.h"
#include "core/people/backup_keys.h"
#include "core/shop/rights.h"
#include "core/store/lock_report.h"
#include "core/store/till_first.h"

namespace tarvo::api::backup_routes {

Result<BackupRun> BackupMaker::create(Database&, std::string_view) {
  return fail(CoreError::conflict(std::string(kNoBackupMaker)));
}

namespace {

// The backup uploads waiting in a data folder's "backup-tmp", for as long
// as the process runs (a start empties the folder).
backup::PendingUploads& pending_uploads(const std::filesystem::path& data_folder) {
  static std::mutex m;
  static std::map<std::string, std::unique_ptr<backup::PendingUploads>> by_folder;
  std::lock_guard hold(m);
  auto& p = by_folder[data_folder.lexically_normal().string()];
  if (!p) p = std::make_unique<backup::PendingUploads>();
  return *p;
}

class LocalBackups : public BackupMaker {
 public:
  Result<BackupRun> create(Database& db, std::string_view kind) override {
    auto k = backup::parse_kind(kind);
    if (!k) return fail(tarvo::error::validation_field_str("kind", "نوع النسخة مش معروف."));
    TRY(backup::BackupRun run, backup::create(db, *k));
    return BackupRun{run.ok, run.error, run};
  }
};

}  // namespace

std::shared_ptr<BackupMaker> local_backups() { return std::make_shared<LocalBackups>(); }

Result<BackupRun> run_backup_job(const AppState& state, std::string_view kind) {
  std::lock_guard hold(*state.backup_lock);
  // What a backup took (the copy's pages, the archive's and the
  // encryption's buffers) is freed between the arena's other blocks, where
  // the allocator keeps it resident for the life of the process: about
  // 5 MiB after each backup of a large shop, given back here.
  struct Trim {
    ~Trim() { ::malloc_trim(0); }
  } trim;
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
  static const std::string kName = "the day close's backup";
  db::Holder holder(kName);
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

namespace {

// The detached tasks still running, so a shutdown can wait for them
// instead of closing the database under them.
std::mutex g_tasks_mutex;
std::condition_variable g_tasks_done;
int g_tasks_running = 0;

void task_ended() {
  std::lock_guard hold(g_tasks_mutex);
  if (--g_tasks_running == 0) g_tasks_done.notify_all();
}

}  // namespace

void spawn_day_close_task(std::function<void()> task) {
  {
    std::lock_guard hold(g_tasks_mutex);
    ++g_tasks_running;
  }
  // The close is already committed: a thread that cannot start is a
  // warning, never a failed answer.
  try {
    std::thread([task = std::move(task)] {
      static const std::string kName = "the work after a day close";
      db::Holder holder(kName);
      // Its reads of the disk wait for the tills'.
      db::BackgroundReads gives_way;
      try {
        task();
      } catch (...) {
        // A detached thread must never end the program.
        spdlog::warn("day-close task: {}", "unexpected fault");
      }
      task_ended();
    }).detach();
  } catch (const std::exception& e) {
    task_ended();
    spdlog::warn("day-close task: {}", e.what());
  }
}

void spawn_day_close_backup(const AppState& state) {
  if (!state.db || state.db->path.empty()) return;
  spawn_day_close_task([copy = state]() mutable { day_close_backup(std::move(copy)); });
}

Result<cloud::UploadOutcome> loop_cloud_job(const cloud::CloudClient& client) {
  if (client.configured() && cloud::status_view(client)) {
    TRY(cloud::refresh_status(client));
  }
  return cloud::upload_latest(client, false);
}

void auto_backup_cycle(const AppState& state) {
  // An upload left unused for 30 minutes goes even when nobody uploads again.
  if (auto folder = routes::backup_data_folder(state)) pending_uploads(*folder).sweep(*folder);
  try {
    Result<backup::BackupSummary> summary = fail(CoreError::internal("due check failed"));
    if (!state.with_db([&](Db& db) { summary = backup::recent_summary(db); }))
      summary = fail(CoreError::internal("due check failed"));
    if (!summary) {
      spdlog::warn("automatic backup: {}", error_text(summary.error()));
    } else if (summary->due) {
      auto run = run_backup_job(state, "interval");
      // A failed attempt is on record in its backups row; only an error is news.
      if (!run) spdlog::warn("automatic backup: {}", error_text(run.error()));
    }
  } catch (...) {
    spdlog::warn("automatic backup: {}", "unexpected fault");
  }
  try {
    if (!state.cloud || stop::requested()) return;
    auto step = loop_cloud_job(*state.cloud);
    if (!step) spdlog::warn("cloud backup: {}", error_text(step.error()));
  } catch (...) {
    spdlog::warn("cloud backup: {}", "unexpected fault");
  }
}

AutoBackupLoop::AutoBackupLoop(AppState state, LoopTiming timing) {
  if (!timing.wait) timing.wait = [this](std::chrono::seconds d) { return sleep(d); };
  thread_ = std::thread([this, state = std::move(state), timing = std::move(timing)] {
    static const std::string kName = "the automatic backup";
    db::Holder holder(kName);
    db::BackgroundReads gives_way;
    if (!timing.wait(timing.first_wait)) return;
    while (true) {
      {
        std::lock_guard g(m_);
        if (stopping_) return;
      }
      auto_backup_cycle(state);
      if (!timing.wait(timing.cycle_wait)) return;
    }
  });
}

AutoBackupLoop::~AutoBackupLoop() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void AutoBackupLoop::stop() {
  {
    std::lock_guard g(m_);
    stopping_ = true;
  }
  cv_.notify_all();
}

bool AutoBackupLoop::sleep(std::chrono::seconds d) {
  std::unique_lock g(m_);
  return !cv_.wait_for(g, d, [this] { return stopping_; });
}

std::unique_ptr<AutoBackupLoop> spawn_auto_backup_loop(AppState state, LoopTiming timing) {
  return std::make_unique<AutoBackupLoop>(std::move(state), std::move(timing));
}

namespace {

Got<std::filesystem::path> data_folder(const AppState& s) {
  auto f = routes::backup_data_folder(s);
  if (!f) return std::unexpected(Reply(error::from_core(f.error())));
  return std::move(*f);
}

Reply overview(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto folder, data_folder(c.state));
  TAKE(auto o, c.read([&](Db& db) { return backup::overview_task(db, user, folder, *c.state.disks); }));
  return json_reply(routes::serialize_backup_overview(o));
}

Reply save_settings(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<backup::SettingsInput>(routes::settings_input_desc()));
  TAKE(auto folder, data_folder(c.state));
  // The folder's probes wait on its disk: before and after the mutex.
  auto checked = backup::check_settings(user, in);
  if (!checked) return Reply(error::from_core(checked.error()));
  TAKE(auto in_force, c.run([&](Db& db) { return backup::save_settings(db, user, folder, *checked); }));
  return json_reply(routes::settings_answer_json(backup::inspect_folder(in_force, folder, *c.state.disks)));
}

Reply pick_folder(Ctx& c) {
  TAKE(auto user, c.session());
  // The flag of a session opened with the main device's own token, never a
  // device name a paired device could also carry.
  if (!user.main_device)
    return Reply(error::from_core(CoreError::conflict(std::string(kPickOnMainDevice))));
  TAKE(c.run([&](Db& db) { return permissions::require(db, user, permissions::Permission::ManageSettings); }));
  std::expected<std::optional<std::filesystem::path>, Failure> picked;
  try {
    picked = c.state.desktop->pick_backup_folder();
  } catch (...) {
    return Reply(error::internal());
  }
  if (!picked) return Reply(error::not_implemented());
  if (!*picked) return json_reply(routes::picked_folder_json(std::nullopt));
  TAKE(auto folder, data_folder(c.state));
  auto check = backup::inspect_folder_task(user, **picked, folder, *c.state.disks);
  if (!check) return Reply(error::from_core(check.error()));
  return json_reply(routes::picked_folder_json(*check));
}

Reply files(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto folder, data_folder(c.state));
  TAKE(auto list, c.read([&](Db& db) { return backup::list_folder_files(db, user, folder); }));
  return json_reply(routes::serialize_backup_files(list));
}

Reply run(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(c.run([&](Db& db) { return permissions::require(db, user, permissions::Permission::ManageSettings); }));
  auto made = run_backup_job(c.state, "manual");
  if (!made) return Reply(error::from_core(made.error()));
  if (!made->record) return Reply(error::internal());
  return json_reply(routes::serialize_backup_run(*made->record));
}

Reply enable(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<routes::EnableInput>(routes::enable_input_desc()));
  const auto prepared = c.prepare_secrets([&](Db& db) { backup::prepare_enable(db, user, in.password); });
  TAKE(c.run([&](Db& db) { return backup::enable(db, user, in.password); }));
  return json_reply(nlohmann::json{{"ok", true}});
}

Status may_manage_settings(Db& db, const Actor& actor) {
  return permissions::require(db, actor, permissions::Permission::ManageSettings);
}

// The session and the permission come before a byte of the body; the body
// goes straight to a fresh file in "backup-tmp".
Reply upload(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(c.run([&](Db& db) { return permissions::require(db, user, permissions::Permission::ManageSettings); }));
  TAKE(auto folder, data_folder(c.state));
  auto& pending = pending_uploads(folder);
  auto place = pending.reserve(folder, user.user_id, user.role == Role::Owner);
  if (!place) return Reply(error::from_core(place.error()));
  auto stored = backup::store_upload_stream(folder, [&](const backup::UploadWriter& write) {
    return c.read_body([&](const char* data, std::size_t n) { return write({data, n}); });
  });
  if (!stored) {
    pending.release(*place);
    return Reply(error::from_core(stored.error()));
  }
  pending.stored(*place, stored->first);
  return json_reply(routes::upload_answer_json(stored->first, stored->second));
}

std::string lower_id(std::string id) {
  for (char& ch : id) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return id;
}

constexpr std::string_view kChooseBackup = "اختار النسخة اللي عايز تسترجعها.";

// The file of the request: an upload wins over a file name.
Result<std::filesystem::path> choose_file(const AppState& s, const std::filesystem::path& folder,
                                          const routes::RestoreInput& in) {
  if (in.upload) return backup::uploaded_file_path(folder, *in.upload);
  if (!in.file_name) return fail(tarvo::error::validation_field_str("file", std::string(kChooseBackup)));
  Result<std::filesystem::path> path = fail(CoreError::internal("file choice failed"));
  if (!s.with_db([&](Db& db) { path = backup::local_file_path(db, folder, *in.file_name); }))
    return fail(CoreError::internal("file choice failed"));
  return path;
}

Reply restore(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<routes::RestoreInput>(routes::restore_input_desc()));
  TAKE(auto folder, data_folder(c.state));
  Result<backup::RestoreResult> done = fail(CoreError::internal("restore failed"));
  try {
    std::lock_guard hold(*c.state.backup_lock);
    pending_uploads(folder).sweep(folder);
    if (in.upload) pending_uploads(folder).used(lower_id(*in.upload));
    auto file = choose_file(c.state, folder, in);
    if (!file) return Reply(error::from_core(file.error()));
    // Sessions end the moment the restored file is live, before any later
    // step can fail.
    auto auth = c.state.auth;
    done = backup::restore(*c.state.db, user, *file, in.secret,
                           [auth] { auth::drop_all_sessions(*auth); });
    if (done && in.upload) {
      std::error_code ignore;
      std::filesystem::remove(*file, ignore);
      pending_uploads(folder).forget(lower_id(*in.upload));
    }
  } catch (const std::exception& e) {
    return Reply(error::from_core(CoreError::internal(e.what())));
  }
  if (!done) return Reply(error::from_core(done.error()));
  after_restore(c.state);
  return json_reply(routes::serialize_restore_result(*done));
}


// The online copies are the owner's alone, whichever device the session is on.
Status owner_check(Db& db, const Actor& actor) {
  TRY(permissions::require(db, actor, permissions::Permission::ManageSettings));
  if (actor.role != Role::Owner)
    return fail(CoreError::permission_denied(permissions::Permission::ManageSettings));
  return {};
}

// A job on the online client: a core error is its error answer, a fault 500.
template <class F>
auto cloud_job(F&& f) -> Got<typename std::invoke_result_t<F&>::value_type> {
  using R = std::invoke_result_t<F&>;
  std::optional<R> out;
  try {
    out.emplace(f());
  } catch (...) {
    return std::unexpected(Reply(error::internal()));
  }
  if (!*out) return std::unexpected(Reply(error::from_core(out->error())));
  return std::move(**out);
}

Reply cloud_status(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(c.read([&](Db& db) { return owner_check(db, user); }));
  TAKE(auto answer, c.read([&](Db& db) -> Result<nlohmann::json> {
         TRY(auto state, ::tarvo::cloud::load_state(db));
         TRY(auto health, ::tarvo::cloud::status_word(db));
         return routes::cloud_answer_json(health, state);
       }));
  return json_reply(answer);
}

Reply cloud_refresh(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(c.run([&](Db& db) { return owner_check(db, user); }));
  TAKE(auto state, cloud_job([&] { return cloud::refresh_status(*c.state.cloud); }));
  return json_reply(routes::cloud_refresh_json(state));
}

Reply cloud_upload(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(c.run([&](Db& db) { return owner_check(db, user); }));
  TAKE(auto outcome, cloud_job([&] { return cloud::upload_latest(*c.state.cloud, true); }));
  return json_reply(routes::upload_outcome_json(outcome));
}

Reply cloud_download(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<routes::CloudPick>(routes::cloud_pick_desc()));
  TAKE(c.run([&](Db& db) { return owner_check(db, user); }));
  TAKE(auto name, cloud_job([&] { return cloud::download_to_folder(*c.state.cloud, in.snapshot_id); }));
  return json_reply(nlohmann::json{{"file_name", name}});
}

// The download runs under the client's own lock only; backup_lock is taken
// after it, so the two are never held together.
Reply cloud_restore(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<routes::CloudRestore>(routes::cloud_restore_desc()));
  TAKE(c.run([&](Db& db) { return owner_check(db, user); }));
  TAKE(auto file, cloud_job([&] { return cloud::download_snapshot(*c.state.cloud, in.snapshot_id); }));
  std::optional<Result<backup::RestoreResult>> done;
  try {
    std::lock_guard hold(*c.state.backup_lock);
    auto auth = c.state.auth;
    done = backup::restore(*c.state.db, user, file, in.secret,
                           [auth] { auth::drop_all_sessions(*auth); });
  } catch (...) {
  }
  // The downloaded copy never stays, whatever the restore gave.
  std::error_code ignore;
  std::filesystem::remove(file, ignore);
  if (!done) return Reply(error::internal());
  if (!*done) return Reply(error::from_core(done->error()));
  after_restore(c.state);
  return json_reply(routes::serialize_restore_result(**done));
}

}  // namespace

void after_restore(const AppState& state) {
  auth::drop_all_sessions(*state.auth);
  // Restored books may be of other rules: checked before a read needs them.
  ledger_check::spawn_startup_check(state);
  if (!state.cloud) return;
  try {
    auto st = cloud::ensure_state_row(*state.cloud);
    if (!st) spdlog::warn("sync after restore: {}", error_text(st.error()));
  } catch (...) {
    // A job that broke off: nothing to say beyond the restore itself.
  }
}

Router router() {
  Router r;
  r.get("/api/backup", overview);
  r.put("/api/backup/settings", save_settings);
  r.post("/api/backup/pick-folder", pick_folder);
  r.get("/api/backup/files", files);
  r.post("/api/backup/run", run);
  r.post("/api/backup/enable", enable);
  r.post("/api/backup/upload", upload,
         RouteOptions{.caller = Caller::Session,
                      .body_limit = std::size_t{2147483648},
                      .rights = may_manage_settings,
                      .streamed = true});
  // The answer names the safety backup: nothing a replay should keep.
  r.post("/api/backup/restore", restore,
         RouteOptions{.caller = Caller::Session, .body_limit = 64 * 1024, .secret = true});
  r.get("/api/backup/cloud", cloud_status);
  r.post("/api/backup/cloud/refresh", cloud_refresh);
  r.post("/api/backup/cloud/upload", cloud_upload);
  r.post("/api/backup/cloud/download", cloud_download);
  r.post("/api/backup/cloud/restore", cloud_restore,
         RouteOptions{.caller = Caller::Session, .body_limit = 64 * 1024, .secret = true});
  return r;
}

bool wait_for_day_close_tasks(std::chrono::steady_clock::time_point until) {
  std::unique_lock hold(g_tasks_mutex);
  auto ended = [] { return g_tasks_running == 0; };
  if (until == std::chrono::steady_clock::time_point::max()) {
    g_tasks_done.wait(hold, ended);
    return true;
  }
  return g_tasks_done.wait_until(hold, until, ended);
}

}  // namespace tarvo::api::backup_routes
