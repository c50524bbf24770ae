/*
 * Turns a boot record into what the page's script or a person's browser needs to reach the local
 * server, decides which addresses the window may navigate to, and chooses where a download is
 * written. The functions share no state. The download half looks at the disk but creates nothing,
 * so the path it returns is only a name.
 */
#include "apps/desktop/window.h"

#include <nlohmann/json.hpp>

namespace tarvo::window {

namespace fs = std::filesystem;

std::string boot_json(const BootRecord& boot) {
  nlohmann::ordered_json j;
  j["apiBase"] = "http://127.0.0.1:" + std::to_string(boot.port);
  // The key is absent in a normal run, not empty.
  if (boot.recovery) j["mode"] = "recovery";
  j["token"] = boot.token;
  return j.dump();
}

std::string boot_script(const BootRecord& boot) {
  // Freezing protects the record's fields; the property flags stop the global itself from being
  // replaced or redefined.
  return "Object.defineProperty(window, '__TARVO_BOOT__', { value: Object.freeze(" +
         boot_json(boot) + "), writable: false, configurable: false });";
}

std::string main_device_address(const BootRecord& boot) {
  // Browsers keep the fragment out of the request, so the token is not sent with the page load.
  return "http://127.0.0.1:" + std::to_string(boot.port) + "/#main=" + boot.token;
}

std::string main_device_notice(const BootRecord& boot) {
  return "Tarvo Zemil is running. To use this machine as the main device, open in a browser here: " +
         main_device_address(boot);
}

std::string recovery_address(const BootRecord& boot) {
  return "http://127.0.0.1:" + std::to_string(boot.port) + "/#recovery=" + boot.token;
}

std::string recovery_notice(const BootRecord& boot) {
  return "Tarvo Zemil cannot open its data and runs in recovery mode. To restore a backup, open in a "
         "browser here: " +
         recovery_address(boot);
}

bool allow_navigation(std::string_view uri) {
  if (uri.starts_with("blob:")) uri.remove_prefix(5);
  auto colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view scheme = uri.substr(0, colon);
  std::string_view rest = uri.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // userinfo@ would make "localhost@evil" look local to a careless reader.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority.substr(0, authority.find(':'));
  return scheme == kScheme && host == "localhost";
}

fs::path unique_path(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as a taken name.
  if (!fs::exists(fs::symlink_status(path, ec))) return path;
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  std::string stem = name, suffix;
  // A leading dot starts no suffix: ".profile" becomes ".profile (2)", while "a.tar.gz" becomes
  // "a.tar (2).gz".
  if (dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    suffix = name.substr(dot);
  }
  for (unsigned long n = 2;; ++n) {
    fs::path candidate = path.parent_path() / (stem + " (" + std::to_string(n) + ")" + suffix);
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

fs::path download_destination(const fs::path& folder, std::string_view proposed) {
  // Only the last component: a proposed name can never leave the folder.
  std::string name = fs::path(std::string(proposed)).filename().string();
  // "reports/" has an empty last component, and ".." would name the parent folder.
  if (name.empty() || name == "." || name == "..") name = "tarvo-zemil.xlsx";
  return unique_path(folder / name);
}

}  // namespace tarvo::window
