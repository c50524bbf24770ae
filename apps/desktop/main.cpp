// The desktop program of the main device. It opens the shop's data folder,
// makes sure the shop has an owner, issues this device's token, serves the
// API on port 7319 of every interface (a free port when that one is taken)
// and opens the window on the embedded front end. With --headless it does
// the same without a window and prints the boot record as one JSON line,
// which is how it runs without a display and how end-to-end tests reach it.
//
// A failed start is logged, explained in Arabic (a message box, or standard
// error when headless) and ends with exit code 1.
#include <gtk/gtk.h>
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "api/lib.h"
#include "api/routes.h"
#include "api/server.h"
#include "apps/desktop/native.h"
#include "apps/desktop/window.h"
#include "core/db.h"
#include "core/users.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;

constexpr std::uint16_t kApiPort = 7319;
constexpr const char* kBoxTitle = "تارفو زيميل مش قادر يفتح بياناتك";
constexpr const char* kMainDevice = "الجهاز الرئيسي";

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
  api::Server server;
  std::thread serving;
  window::BootRecord boot;
};

db::OpenError with_context(const fs::path& folder, const std::string& context,
                           const std::string& error) {
  return db::open_error(folder, db::OpenErrorKind::Other, context + ": " + error);
}

db::OpenError from_core(const fs::path& folder, const CoreError& e) {
  return db::open_error(folder, db::open_error_kind(e), error::diagnostic(e));
}

// Failures of the database itself; only these are offered recovery mode,
// since a restore replaces the database file.
bool opened_database = false;

std::expected<void, db::OpenError> setup(Running& run, bool headless) {
  auto folder = data_folder();
  if (!folder) {
    return std::unexpected(db::open_error(fs::path(), db::OpenErrorKind::FolderUnavailable,
                                          "local_data_dir: neither XDG_DATA_HOME nor HOME is set"));
  }
  // No earlier version ever kept its data elsewhere on Linux: nothing to move.
  auto store = db::open_data_folder(*folder);
  if (!store) return std::unexpected(store.error());
  opened_database = true;
  run.lock = std::move(store->lock);
  run.database = std::make_shared<api::Database>();
  run.database->conn = std::move(store->database.db);
  run.database->path = store->database.path;

  {
    std::lock_guard g(run.database->mutex);
    auto owner = users::ensure_owner(run.database->conn);
    if (!owner) return std::unexpected(from_core(*folder, owner.error()));
  }

  auto auth = std::make_shared<api::auth::AuthState>();
  std::string token;
  try {
    token = api::auth::register_device_token(*auth, kMainDevice);
  } catch (const std::exception& e) {
    return std::unexpected(with_context(*folder, "device token", e.what()));
  }

  int port = run.server.bind("0.0.0.0", kApiPort);
  if (port < 0) port = run.server.bind("0.0.0.0", 0);
  if (port <= 0) return std::unexpected(with_context(*folder, "bind API port", std::strerror(errno)));

  auto guard = api::guard::config_with_lan(static_cast<std::uint16_t>(port),
                                           {std::string(window::kOrigin)});
  auto state = api::AppState::make(run.database, auth, std::move(guard))
                   .with_printers(std::make_shared<native::CupsPrinters>())
                   .with_web_assets(std::make_shared<native::EmbeddedWebAssets>(assets::embedded()))
                   .with_firewall(std::make_shared<api::FirewallProbe>())
                   .with_disks(std::make_shared<native::SysfsDisks>());
  // Without a window there is no desktop to open links or show a picker on.
  if (!headless) state = std::move(state).with_desktop(std::make_shared<native::GtkDesktop>());

  run.serving = std::thread([&run, state = std::move(state)]() mutable {
    if (!run.server.serve(std::move(state), api::routes::router())) {
      std::fprintf(stderr, "API server stopped: listen failed\n");
    }
  });
  run.server.wait_until_ready();

  run.boot = {static_cast<std::uint16_t>(port), token, false};
  if (!headless) {
    auto w = window::open_main_window(run.boot);
    if (!w) return std::unexpected(with_context(*folder, "create window", w.error()));
  }
  return {};
}

void show_fatal(const db::OpenError& e, const std::optional<fs::path>& log, bool headless) {
  std::string text = db::open_error_text(e, log);
  if (headless) std::cerr << text << std::endl;
  else native::show_error(kBoxTitle, text);
}

}  // namespace

int main(int argc, char** argv) {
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
    if (!gtk_init_check(&argc, &argv)) {
      std::fprintf(stderr, "error while running Tarvo Zemil: no display (use --headless)\n");
      return 1;
    }
    gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
    g_set_prgname(context->executable.c_str());
    g_set_application_name(context->product_name.c_str());
  }

  static Running run;
  auto ok = setup(run, headless);
  if (!ok) {
    auto log = db::log_startup_failure(ok.error());
    show_fatal(ok.error(), log, headless);
    std::_Exit(1);
  }

  if (headless) {
    std::cout << window::boot_json(run.boot) << std::endl;
    run.serving.join();
    return 0;
  }
  gtk_main();
  // The window was closed: stop serving, close the database, then the lock.
  run.server.stop();
  run.serving.join();
  return 0;
}
