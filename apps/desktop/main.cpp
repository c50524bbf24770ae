// The desktop program of the main device. It opens the shop's data folder,
// makes sure the shop has an owner, issues this device's token, serves the
// API on port 7319 of every interface (when that one is taken, the port of
// the last start, else a free port) and opens the window on the embedded
// front end. With --headless it does the same without a window and prints
// the boot record as one JSON line, which is how it runs without a display
// and how end-to-end tests reach it, and on standard error the address that
// opens the main device's screens in a browser of the same machine.
//
// A failed start is logged and explained in Arabic (a message box, or
// standard error when headless). When the database itself is the problem
// (corrupt, missing, or the start failed after it opened) the program offers
// recovery mode: a loopback-only server with its own token that serves the
// recovery routes, shown in the same window (headless: without asking,
// printing its boot record). Every other failure ends with exit code 1.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "api/backup_routes.h"
#include "api/cloud.h"
#include "api/cloud_transport.h"
#include "api/frame/auth.h"
#include "api/frame/guard.h"
#include "api/frame/lib.h"
#include "api/frame/recovery.h"
#include "api/frame/routes.h"
#include "api/frame/server.h"
#include "api/ledger_check.h"
#include "apps/desktop/api_port.h"
#include "apps/desktop/native.h"
#include "apps/desktop/shell.h"
#include "apps/desktop/window.h"
#include "core/backup/folders.h"
#include "core/backup/reader.h"
#include "core/backup/restore.h"
#include "core/base/stop.h"
#include "core/legacy/import_job.h"
#include "core/people/users.h"
#include "core/reports/span_fold.h"
#include "core/sales/working_set.h"
#include "core/setup/test_sales.h"
#include "core/shop/settings.h"
#include "core/stock/counts.h"
#include "core/store/db.h"
#include "core/store/lock_report.h"
#include "core/store/page_names.h"
#include "core/store/replace.h"
#include "core/store/wal.h"
#include "core/store/till_first.h"
#include "core/store/wal_writes.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;

constexpr const char* kBoxTitle = "تارفو زيميل مش قادر يفتح بياناتك";
constexpr const char* kMainDevice = "الجهاز الرئيسي";
// The online backup service, unless the setting "backup.cloud_url" names another.
constexpr const char* kCloudBaseUrl = "https://backup.tarvozemil.com";

// The window's half of the program, loaded only when it opens a window.
const shell::Module* g_shell = nullptr;

// What the window's scheme serves: the embedded page.
shell::Pages embedded_pages() {
  return [](std::string_view path) {
    return assets::resolve(assets::embedded(), path, assets::kContentSecurityPolicy);
  };
}

// The fixed identity of the shell; literals only, the same on every run.
struct ShellContext {
  std::string product_name = "Tarvo Zemil";
  std::string executable = "tarvo-zemil";
  std::string version = "1.1.1";
  std::string identifier = "zov.aruruzoroz.ozudivu";
  std::string csp{assets::kContentSecurityPolicy};
};

// Built on a thread of its own with an 8 MiB stack, as the shell's
// configuration always has been; the record cannot fail on its literals.
std::optional<ShellContext> build_shell_context() {
  std::optional<ShellContext> out;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t t;
  auto body = [](void* p) -> void* {
    static_cast<std::optional<ShellContext>*>(p)->emplace();
    return nullptr;
  };
  if (pthread_create(&t, &attr, body, &out) != 0) {
    pthread_attr_destroy(&attr);
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  return out;
}

// $XDG_DATA_HOME/TarvoZemil, else ~/.local/share/TarvoZemil. A relative
// XDG_DATA_HOME is ignored, as the XDG rules ask.
std::optional<fs::path> data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "TarvoZemil";
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".local" / "share" / "TarvoZemil";
  return std::nullopt;
}

// What the running program holds for its whole life.
struct Running {
  db::LockFile lock;
  std::shared_ptr<api::Database> database;
  // Declared after the database, so its last full checkpoint runs first.
  std::unique_ptr<db::WalCheckpointer> checkpoints;
  // The grouped sales' rows folded in off the till's path.
  std::unique_ptr<reports::SpanFolder> span_folds;
  // The till's pages kept in the shared connection's cache.
  std::unique_ptr<sales::WorkingSet> working_set;
  api::Server server;
  std::thread serving;
  // The planner statistics taken again after a start that had some.
  std::thread statistics;
  std::unique_ptr<api::backup_routes::AutoBackupLoop> auto_backups;
  window::BootRecord boot;
  api::recovery::Server recovery;
  std::thread recovering;
  // Waits on the stop pipe; ended through it (end_stop_watch) before the
  // process's exit destroys what it stops.
  std::thread stop_watch;
};

// The shop's credential for the online backup service is handed to the
// process in TARVO_CLOUD_CREDENTIAL and kept in memory only: never written
// to the database, a file or a log. Taken first thing in main, before
// anything can copy the environment: its bytes in the original block (what
// /proc/<pid>/environ shows for the life of the process, unsetenv or not)
// are overwritten, and it leaves the environment, so no program started
// from here inherits it. Without it the client is not configured and sends
// nothing.
std::string g_cloud_credential;

void take_cloud_credential() {
  char* given = std::getenv("TARVO_CLOUD_CREDENTIAL");
  if (!given) return;
  g_cloud_credential = given;
  explicit_bzero(given, std::strlen(given));
  ::unsetenv("TARVO_CLOUD_CREDENTIAL");
}

std::shared_ptr<api::cloud::CloudClient> online_backup_client(std::shared_ptr<api::Database> db) {
  std::string credential = g_cloud_credential;
  if (credential.empty()) return api::cloud::CloudClient::with_defaults(std::move(db));
  std::string base = kCloudBaseUrl;
  {
    std::lock_guard g(db->mutex);
    if (auto v = settings::get(db->conn, "backup.cloud_url"); v && *v && !(*v)->empty()) base = **v;
  }
  auto secret = std::make_shared<const std::string>(std::move(credential));
  // A test seam: the stop test's fake service on loopback, over plain http.
  const bool loopback = std::getenv("TARVO_TEST_LOOPBACK_CLOUD") != nullptr;
  return api::cloud::CloudClient::from_parts(
      std::move(db), api::cloud::cloud_agent({.loopback_http = loopback}), std::move(base),
      std::string(api::cloud::kAppVersion),
      [secret] { return std::optional<std::string>(*secret); });
}

db::OpenError with_context(const fs::path& folder, const std::string& context,
                           const std::string& error) {
  return db::open_error(folder, db::OpenErrorKind::Other, context + ": " + error);
}

db::OpenError from_core(const fs::path& folder, const CoreError& e) {
  return db::open_error(folder, db::open_error_kind(e), error::diagnostic(e));
}

std::expected<void, db::OpenError> setup(Running& run, bool headless) {
  auto folder = data_folder();
  if (!folder) {
    return std::unexpected(db::open_error(fs::path(), db::OpenErrorKind::FolderUnavailable,
                                          "local_data_dir: neither XDG_DATA_HOME nor HOME is set"));
  }
  // The record's lines keep pace with a disk too busy for the walks that
  // name their pages.
  db::name_pages_within(std::chrono::seconds(5));
  // From the first read until the tills' working set is in, the database
  // is read as asked (core/store/wal_writes.h).
  db::read_till_parts(true);
  // No earlier version ever kept its data elsewhere on Linux: nothing to move.
  auto store = db::open_data_folder(*folder);
  if (!store) return std::unexpected(store.error());
  run.lock = std::move(store->lock);
  run.database = std::make_shared<api::Database>();
  run.database->conn = std::move(store->database.db);
  run.database->path = store->database.path;
  // A test sale's throw-away copy holds every secret of the shop in clear.
  setup::remove_stale_copies(*folder);

  bool stale_statistics = false;
  {
    std::lock_guard g(run.database->mutex);
    auto owner = users::ensure_owner(run.database->conn);
    if (!owner) return std::unexpected(from_core(*folder, owner.error()));
    // Before the first request when the file has none, so the till's plans
    // start from statistics of this shop's data; else the last ones serve
    // until they are taken again right after the start. Plans without them
    // are slower, not wrong.
    auto has = db::has_statistics(run.database->conn);
    stale_statistics = has && *has;
    if (!stale_statistics) {
      if (auto st = db::refresh_statistics(run.database->conn, run.database->path); !st)
        std::fprintf(stderr, "planner statistics: %s\n", error::diagnostic(st.error()).c_str());
    }
    // A restore killed between its swap and its record gets the record.
    if (auto st = backup::finish_recorded_restore(run.database->conn, *folder); !st)
      std::fprintf(stderr, "restore record: %s\n", error::diagnostic(st.error()).c_str());
    // An items import stopped in its steps: dropped before its writing
    // began, else written to its end; a count left half started goes.
    if (auto st = legacy::import::finish_interrupted_imports(run.database->conn); !st)
      std::fprintf(stderr, "items import: %s\n", error::diagnostic(st.error()).c_str());
    if (auto st = counts::drop_unfinished_starts(run.database->conn); !st)
      std::fprintf(stderr, "stock count start: %s\n", error::diagnostic(st.error()).c_str());
    // Work files and uploads an earlier run left behind fill the disk and
    // hold the shop's data in clear; none outlives its run.
    backup::empty_work_folder(*folder);
    backup::remove_replacing_leftovers(*folder);
    if (auto backups = backup::resolve_folder(run.database->conn, *folder))
      backup::remove_partial_files(*backups);
  }
  // Without the worker the connection keeps SQLite's own auto-checkpoint.
  if (db::wal_parts().worker) {
    if (auto checkpoints =
            db::WalCheckpointer::start(run.database->mutex, run.database->conn, run.database->path)) {
      run.checkpoints = std::move(*checkpoints);
      std::lock_guard g(run.database->mutex);
      run.database->checkpoints = run.checkpoints.get();
    } else {
      std::fprintf(stderr, "WAL checkpoints: %s\n", error::diagnostic(checkpoints.error()).c_str());
    }
  }
  // Without the folder the rows wait unfolded; the reads add them all the same.
  if (auto folds = reports::SpanFolder::start(run.database->mutex, run.database->conn, {}, run.database->path))
    run.span_folds = std::move(*folds);
  else std::fprintf(stderr, "sales groups fold: %s\n", error::diagnostic(folds.error()).c_str());
  if (auto kept = sales::WorkingSet::start(run.database->mutex, run.database->conn, run.database->path))
    run.working_set = std::move(*kept);
  else std::fprintf(stderr, "till's working set: %s\n", error::diagnostic(kept.error()).c_str());

  auto cloud = online_backup_client(run.database);
  if (auto st = api::cloud::ensure_state_row(*cloud); !st) return std::unexpected(from_core(*folder, st.error()));

  auto auth = std::make_shared<api::auth::AuthState>();
  std::string token;
  try {
    token = api::auth::register_device_token(*auth, kMainDevice);
  } catch (const std::exception& e) {
    return std::unexpected(with_context(*folder, "device token", e.what()));
  }

  int port = api_port::bind([&](int p) { return run.server.bind("0.0.0.0", p); }, *folder);
  if (port <= 0) return std::unexpected(with_context(*folder, "bind API port", std::strerror(errno)));

  auto guard = api::guard::config_with_lan(static_cast<std::uint16_t>(port),
                                           {std::string(window::kOrigin)});
  auto state = api::AppState::make(run.database, auth, std::move(guard))
                   .with_cloud_client(std::move(cloud))
                   .with_backups(api::backup_routes::local_backups())
                   .with_printers(std::make_shared<native::CupsPrinters>())
                   .with_web_assets(std::make_shared<native::EmbeddedWebAssets>(assets::embedded()))
                   .with_firewall(std::make_shared<api::FirewallProbe>())
                   .with_disks(std::make_shared<native::SysfsDisks>());
  // Without a window there is no desktop to open links or show a picker on.
  if (!headless) state = std::move(state).with_desktop(std::make_shared<native::GtkDesktop>(*g_shell));

  // Normal mode only: recovery never starts the automatic backups.
  run.auto_backups = api::backup_routes::spawn_auto_backup_loop(state);
  // Books of other rules or a restored copy: checked before the first read
  // needs them, so that read adjusts what differs instead of rebuilding.
  // Books short enough for one part (a new shop's) are posted here, before
  // the server answers, so no first read hears they are being updated.
  api::ledger_check::spawn_startup_check(state);
  if (stale_statistics) {
    run.statistics = std::thread([database = run.database] {
      static const std::string kName = "the statistics at the start";
      db::Holder holder(kName);
      // Its reads of the disk wait for the tills'.
      db::BackgroundReads gives_way;
      // A table a hold on the shared connection beside the tills, reading
      // nothing from the disk under the mutex; its cache, the till's set in
      // it, stays as it is.
      if (auto left = db::refresh_statistics(database->mutex, database->conn, database->path); !left)
        std::fprintf(stderr, "planner statistics: %s\n", error::diagnostic(left.error()).c_str());
    });
  }
  run.serving = std::thread([&run, state = std::move(state)]() mutable {
    if (!run.server.serve(std::move(state), api::routes::router())) {
      std::fprintf(stderr, "API server stopped: listen failed\n");
    }
  });
  run.server.wait_until_ready();

  run.boot = {static_cast<std::uint16_t>(port), token, false};
  if (!headless) {
    auto w = g_shell->open_main_window(run.boot, embedded_pages());
    if (!w) return std::unexpected(with_context(*folder, "create window", w.error()));
  }
  return {};
}

void show_fatal(const db::OpenError& e, const std::optional<fs::path>& log, bool headless) {
  std::string text = db::open_error_text(e, log);
  if (headless) std::cerr << text << std::endl;
  else g_shell->show_error(kBoxTitle, text);
}

bool offers_recovery(db::OpenErrorKind k) {
  return k == db::OpenErrorKind::Corrupt || k == db::OpenErrorKind::Missing ||
         k == db::OpenErrorKind::Other;
}

char** saved_argv = nullptr;

// Set once a restart has begun. Closing every descriptor closes the stop
// pipe's writing end, so its reader wakes as if a stop came; a stop begun
// then would start a thread while execv ends them all (std::thread throws,
// the process aborts) or end the process before the new run replaces it.
std::atomic<bool> g_restarting{false};

// SIGTERM and SIGINT end the program as closing the window does. The
// handler only writes to a pipe; a thread of its own does the stopping.
// The signal's byte is 1; main writes 0 to end the thread.
int stop_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
  const int saved = errno;
  char c = 1;
  (void)!write(stop_pipe[1], &c, 1);
  errno = saved;
}

// A service manager kills at 10 s. Long work gives up at its next step, so
// the stop takes far less; past this bound whatever still runs is left as
// it stands and the process ends without its last checkpoint: every commit
// is synced, so nothing committed is lost, and an open transaction rolls
// back at the next open.
constexpr auto kStopBound = std::chrono::milliseconds(9000);
std::once_flag g_stop_once;
std::chrono::steady_clock::time_point g_stop_until;

[[noreturn]] void end_at_bound() {
  std::fprintf(stderr, "stop: work still running at the bound; ended without the last checkpoint\n");
  std::_Exit(1);
}

// The stop begins (a signal, the window closed); the waits of the close
// end by the returned time.
std::chrono::steady_clock::time_point begin_stop() {
  std::call_once(g_stop_once, [] {
    g_stop_until = std::chrono::steady_clock::now() + kStopBound;
    stop::request();
    std::thread([] {
      std::this_thread::sleep_until(g_stop_until + std::chrono::milliseconds(500));
      end_at_bound();
    }).detach();
  });
  return g_stop_until;
}

void watch_stop_signals(Running& run, bool headless) {
  if (pipe2(stop_pipe, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "stop signals: no pipe (%s); SIGTERM and SIGINT end the program at once\n",
                 std::strerror(errno));
    return;
  }
  run.stop_watch = std::thread([&run, headless] {
    char c = 0;
    ssize_t n;
    while ((n = read(stop_pipe[0], &c, 1)) < 0 && errno == EINTR) {
    }
    if (g_restarting) return;  // the pipe was closed for the new run
    if (n != 1 || c == 0) return;  // main is done with the program
    // Long work gives up at its next step, so serving returns once the
    // running requests are answered (those cut short with the stop's 503);
    // main then closes the database and the lock. A stop during the start
    // ends it at its next step (setup_hook).
    begin_stop();
    run.server.stop();
    run.recovery.stop();
    if (!headless) g_shell->quit();
  });
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

// Once the program is closed: a signal's stop under way runs to its end,
// else the watcher is woken to end. A signal after this writes to a pipe
// nobody reads.
void end_stop_watch(Running& run) {
  if (!run.stop_watch.joinable()) return;
  char c = 0;
  (void)!write(stop_pipe[1], &c, 1);
  run.stop_watch.join();
}

// The WAL worker ends with the last full checkpoint, before the database
// and the lock close. After a start on a long WAL (one a kill left) its
// copying takes as long as the disk needs to write every page back, and
// SQLite cannot cut a checkpoint short; past `until` the process ends with
// the WAL kept whole for the next open, as after a power cut in a
// checkpoint, which SQLite is made for: nothing committed is lost.
void end_checkpoints(Running& run, std::chrono::steady_clock::time_point until) {
  if (!run.checkpoints) return;
  if (run.database) {
    std::lock_guard g(run.database->mutex);
    run.database->checkpoints = nullptr;
  }
  auto ended = std::make_shared<std::promise<void>>();
  auto done = ended->get_future();
  std::thread([&run, ended] {
    run.checkpoints.reset();
    ended->set_value();
  }).detach();
  if (done.wait_until(until) == std::future_status::ready) return;
  std::fprintf(stderr, "stop: the last checkpoint did not end in time; the WAL is kept for the next open\n");
  std::fflush(nullptr);
  std::_Exit(0);
}

// Last: the database closes with its final checkpoint while the lock is
// still held, then the lock goes. A task still running at `until` keeps
// the database open under it: the process ends as it stands. Without
// `fold` (a start that failed) the WAL is left as it is.
void close_store(Running& run, std::chrono::steady_clock::time_point until, bool fold = true) {
  bool ended = api::backup_routes::wait_for_day_close_tasks(until);
  ended = api::ledger_check::stop_checks(until) && ended;
  if (!ended) end_at_bound();
  run.span_folds.reset();
  run.working_set.reset();
  if (fold) end_checkpoints(run, until);
  if (run.database) {
    std::lock_guard g(run.database->mutex);
    run.database->checkpoints = nullptr;
    run.database->conn.close();
  }
  run.lock.close();
}

// The window was closed or a stop signal came: long work gives up at its
// next step, serving stops, the database closes, then the lock. The exit
// code.
int stop_and_close(Running& run, bool fold = true) {
  const auto until = begin_stop();
  run.recovery.stop();
  if (run.recovering.joinable()) run.recovering.join();
  run.auto_backups.reset();
  run.server.stop();
  if (run.serving.joinable()) run.serving.join();
  if (run.statistics.joinable()) run.statistics.join();
  close_store(run, until, fold);
  return 0;
}

// Closes the database and the lock, then replaces this process with a new
// run of the same program. Every descriptor past standard error is closed
// first, so the lock, the listeners and the database files never reach the
// new process.
[[noreturn]] void restart(Running& run) {
  g_restarting = true;
  run.auto_backups.reset();
  run.server.stop();
  api::ledger_check::stop_checks();
  // It asks the working set for a walk at its end.
  if (run.statistics.joinable()) run.statistics.join();
  run.span_folds.reset();
  run.working_set.reset();
  if (run.database) {
    std::lock_guard g(run.database->mutex);
    run.database->checkpoints = nullptr;
    run.database->conn.close();
  }
  run.lock.close();
  close_range(3, ~0U, 0);
  // The new run takes the credential the way this one did.
  if (!g_cloud_credential.empty()) ::setenv("TARVO_CLOUD_CREDENTIAL", g_cloud_credential.c_str(), 1);
  execv("/proc/self/exe", saved_argv);
  std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
  std::_Exit(1);
}

// The backup library's work on files alone: no database is open.
api::recovery::BackupOps recovery_backups() {
  api::recovery::BackupOps ops;
  ops.scan_folder = [](const fs::path& folder) { return backup::scan_folder(folder); };
  ops.store_upload = [](const fs::path& data, const backup::UploadFeed& feed) {
    return backup::store_upload_stream(data, feed);
  };
  ops.restore = [](const fs::path& data, const fs::path& file, const auth::Secret& secret) {
    return backup::recovery_restore(data, file, secret);
  };
  return ops;
}

db::OpenError recovery_error(const db::OpenError& first, const std::string& context,
                             const std::string& text) {
  return db::open_error(first.folder, db::OpenErrorKind::Other, "recovery " + context + ": " + text);
}

std::expected<void, db::OpenError> start_recovery_mode(Running& run, const db::OpenError& e,
                                                       bool headless) {
  // As a normal start does, unless a restore cut short still needs its work
  // file (the start could not finish or undo it).
  std::error_code jec;
  backup::remove_half_written_note(e.folder);
  backup::remove_replacing_leftovers(e.folder);
  if (!fs::exists(e.folder / db::kReplaceJournal, jec)) {
    backup::empty_work_folder(e.folder);
    for (const auto& f : backup::read_remembered_folder(e.folder)) backup::remove_partial_files(f);
  }
  const int port = run.recovery.bind_loopback();
  if (port <= 0) return std::unexpected(recovery_error(e, "bind", std::strerror(errno)));
  api::recovery::RecoveryState state;
  state.data_folder = e.folder;
  state.token = api::auth::new_token();
  state.problem = db::open_error_text(e, std::nullopt);
  // The window's origin, and the page served here to a browser of this machine.
  const std::string p = std::to_string(port);
  state.guard = std::make_shared<const api::guard::GuardConfig>(api::guard::allowed_hosts(
      static_cast<std::uint16_t>(port),
      {std::string(window::kOrigin), "http://127.0.0.1:" + p, "http://localhost:" + p}));
  state.pages = std::make_shared<native::EmbeddedWebAssets>(assets::embedded());
  state.restart = [&run] { restart(run); };
  state.backups = recovery_backups();
  run.boot = {static_cast<std::uint16_t>(port), state.token, true};
  run.recovering = std::thread([&run, state = std::move(state)]() mutable {
    static const std::string kName = "the recovery page";
    db::Holder holder(kName);
    if (!run.recovery.serve(std::move(state))) std::fprintf(stderr, "recovery server stopped: listen failed\n");
  });
  run.recovery.wait_until_ready();
  if (!headless) {
    auto w = g_shell->open_main_window(run.boot, embedded_pages());
    if (!w) return std::unexpected(recovery_error(e, "create window", w.error()));
  }
  return {};
}

// The set-up with what follows a failure: the log entry first, then the
// offer of recovery mode or the fatal box. Returns only when the program
// runs, normally or in recovery mode.
void setup_hook(Running& run, bool headless) {
  auto ok = setup(run, headless);
  if (ok) return;
  // The start failed after the database opened: closing it later (restart,
  // exit) must not fold the WAL into a file that may be damaged.
  if (run.database) {
    std::lock_guard g(run.database->mutex);
    (void)db::set_checkpoint_on_close(run.database->conn, false);
  }
  // A stop during the start: the step it cut short gave up as a failed run
  // does (an upgrade's version rolled back whole), and the program ends
  // instead of offering recovery; the next start opens the WAL as it is.
  if (stop::requested()) {
    const int code = stop_and_close(run, false);
    std::fflush(nullptr);
    std::_Exit(code);  // the WAL worker's last checkpoint would fold it
  }
  const db::OpenError& e = ok.error();
  auto log = db::log_startup_failure(e);
  if (offers_recovery(e.kind)) {
    std::string offer = db::open_error_text_with_restore(e, log);
    bool yes = true;
    if (headless) std::cerr << offer << std::endl;
    else yes = g_shell->ask_yes_no(kBoxTitle, offer);
    if (yes) {
      auto rec = start_recovery_mode(run, e, headless);
      if (rec) return;
      auto log2 = db::log_startup_failure(rec.error());
      show_fatal(rec.error(), log2, headless);
      std::_Exit(1);
    }
  }
  show_fatal(e, log, headless);
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output carries the boot record and nothing else a reader must
  // skip: the program's log goes to standard error.
  spdlog::set_default_logger(spdlog::stderr_color_mt("tarvo"));
  // What the start and the stop hold of the database and sync.
  static const std::string kName = "the program's start and stop";
  tarvo::db::Holder holder(kName);
  // Everything this program writes (the database, its companions, backups,
  // uploads, work files) is for the shop's own account only.
  ::umask(077);
  take_cloud_credential();
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--headless") headless = true;
  }
  auto context = build_shell_context();
  if (!context) {
    std::fprintf(stderr, "building the shell configuration failed\n");
    return 101;
  }
  if (!headless) {
    auto shell = shell::load();
    if (!shell) {
      std::fprintf(stderr, "error while running Tarvo Zemil: %s (use --headless)\n", shell.error().c_str());
      return 1;
    }
    g_shell = *shell;
    if (!g_shell->init(&argc, &argv, context->executable.c_str(), context->product_name.c_str())) {
      std::fprintf(stderr, "error while running Tarvo Zemil: no display (use --headless)\n");
      return 1;
    }
  }

  saved_argv = argv;
  static Running run;
  // From the first step: a stop during the start (a schema upgrade, the
  // first statistics) ends it at its next step.
  watch_stop_signals(run, headless);
  setup_hook(run, headless);
  // The stop came while the servers started: they serve nothing.
  if (stop::requested()) {
    run.server.stop();
    run.recovery.stop();
  }
  if (headless) {
    std::cout << window::boot_json(run.boot) << std::endl;
    std::cerr << (run.boot.recovery ? window::recovery_notice(run.boot) : window::main_device_notice(run.boot))
              << std::endl;
    if (run.boot.recovery) run.recovering.join();
    else run.serving.join();
  } else {
    g_shell->run();
  }
  // The restart's thread replaces this process with the new run.
  while (g_restarting) pause();
  const int code = stop_and_close(run);
  end_stop_watch(run);
  return code;
}
