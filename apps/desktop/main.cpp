// The desktop program. Until the server is in place it opens the shop's data
// folder (taking the lock and bringing the schema up to date) and prints the
// versions in use as one JSON line; a failed start is logged and explained
// in Arabic on standard error.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/db.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;

// $XDG_DATA_HOME/TarvoZemil, else ~/.local/share/TarvoZemil. A relative
// XDG_DATA_HOME is ignored, as the XDG rules ask.
std::optional<fs::path> data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "TarvoZemil";
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".local" / "share" / "TarvoZemil";
  return std::nullopt;
}

int fail_start(const db::OpenError& e) {
  auto log = db::log_startup_failure(e);
  std::cerr << db::open_error_text(e, log);
  return 1;
}

}  // namespace

int main() {
  auto folder = data_folder();
  if (!folder) {
    return fail_start(db::open_error(fs::path(), db::OpenErrorKind::FolderUnavailable,
                                     "no data folder: neither XDG_DATA_HOME nor HOME is set"));
  }
  auto store = db::open_data_folder(*folder);
  if (!store) return fail_start(store.error());
  auto report = db::version_report(store->database.db);
  if (!report) {
    return fail_start(db::open_error(*folder, db::OpenErrorKind::Other,
                                     error::diagnostic(report.error())));
  }
  nlohmann::ordered_json j;
  j["app_version"] = report->app_version;
  j["schema_version"] = report->schema_version;
  j["latest_schema_version"] = report->latest_schema_version;
  j["server_time"] = report->server_time;
  std::cout << j.dump() << std::endl;
  return 0;
}
