// api/backup_routes.h
//
// The backups the API starts on its own. After each successful shift close
// a day-close task makes one local backup of the kind "day_close", when the
// shop has switched backups on, and then sends the newest backup to the
// online backup service. The task runs detached on its own thread with a
// copy of the state; no request waits for it or hears of it, and each of its
// failures is one warning in the log.
//
// Local backups come from the state's BackupMaker and run one at a time
// under backup_lock. The default maker has nothing to write a backup with
// and says so. Callable from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <string_view>

#include "api/frame/lib.h"
#include "api/cloud.h"
#include "api/frame/routes.h"
#include "core/backup/writer.h"
#include "core/base/error.h"

namespace tarvo::api::backup_routes {

// The backup screen's routes: overview, settings, folder dialog, file
// list, run, enable, upload and restore, and the online copies (state,
// refresh, upload, download, restore), which serve the owner alone.
Router router();

inline constexpr std::string_view kPickOnMainDevice = "اختار الفولدر من الجهاز الرئيسي.";

// What one local backup came to: a failed attempt is answered too, with
// its reason, rather than as an error.
struct BackupRun {
  bool ok = false;
  std::string error;
  // The backups row of the attempt, when the maker recorded one.
  std::optional<backup::BackupRun> record;
};

inline constexpr std::string_view kNoBackupMaker =
    "النسخ الاحتياطي مش متاح في النسخة دي من البرنامج (backups are not available in this build).";

class BackupMaker {
 public:
  virtual ~BackupMaker() = default;
  // One backup of the database, of `kind` ("manual", "interval",
  // "day_close" or "safety"). The default refuses with the Conflict
  // kNoBackupMaker.
  virtual Result<BackupRun> create(Database& db, std::string_view kind);
};

// The maker that writes real backups into the backup folder
// (backup::create); an unknown kind is a Validation error on "kind".
std::shared_ptr<BackupMaker> local_backups();

// The maker's backup under backup_lock, waiting while another backup or a
// restore holds it. A fault of the maker is an Internal error.
Result<BackupRun> run_backup_job(const AppState& state, std::string_view kind);

// The day-close task on the calling thread: nothing while backups are off
// (or the question fails); else the local backup, then, when it was
// written, the online upload.
void day_close_backup(AppState state);

// Starts day_close_backup on a detached thread and returns at once; for a
// database held in memory it starts nothing.
void spawn_day_close_backup(const AppState& state);

// Runs other work of a day close on a detached thread counted with its
// backup, so the program's close waits for it before the database goes.
void spawn_day_close_task(std::function<void()> task);

// After a restore: every session ends (device tokens stay), the restored
// books get the check of the start-up, and the restored database gets its
// online-copy state row; a failure of the latter is the "sync after
// restore: " warning.
void after_restore(const AppState& state);

// The automatic loop's timing: the first wait after the start, the wait
// after each cycle, and how a wait is spent. `wait` returns false when the
// loop must end; the default sleeps on the loop's own stop signal.
struct LoopTiming {
  std::chrono::seconds first_wait{90};
  std::chrono::seconds cycle_wait{600};
  std::function<bool(std::chrono::seconds)> wait;
};

// The online step of the automatic loop: a status refresh first when the
// stored one is 6 hours old (its failure ends the step), then the upload of
// the newest backup not yet sent, the waiting rules applying.
Result<cloud::UploadOutcome> loop_cloud_job(const cloud::CloudClient& client);

// One cycle: the due check (its failure is the "automatic backup: "
// warning, and counts as not due), the interval backup when due, then the
// online step, whose error is the "cloud backup: " warning.
void auto_backup_cycle(const AppState& state);

// The automatic loop on its own thread: first_wait, then cycles separated
// by cycle_wait, until stopped. Ending the handle stops it and waits for the
// cycle under way. Never started in recovery mode.
class AutoBackupLoop {
 public:
  AutoBackupLoop(AppState state, LoopTiming timing);
  ~AutoBackupLoop();
  AutoBackupLoop(const AutoBackupLoop&) = delete;
  AutoBackupLoop& operator=(const AutoBackupLoop&) = delete;
  void stop();

 private:
  bool sleep(std::chrono::seconds d);
  std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

std::unique_ptr<AutoBackupLoop> spawn_auto_backup_loop(AppState state, LoopTiming timing = {});

// Returns once every day-close task started so far has ended: the program
// and the tests call it before they close the database the tasks use.
// False when some still ran at `until` (the program's stop, whose tasks
// give up at their next step).
bool wait_for_day_close_tasks(
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());

}  // namespace tarvo::api::backup_routes
