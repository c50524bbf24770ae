// apps/desktop/window.h
//
// The one window, "main": a GTK window whose WebKitGTK view shows the
// embedded front end on the scheme tarvo://localhost (registered secure and
// CORS-enabled), under the content security policy. The page is told where
// the API is by the boot record, a frozen global set before its scripts
// run; it gets no command bridge. The view navigates only within its own
// origin, opens no new windows, and saves downloads into the Downloads
// folder under names that take no existing file's place.
//
// The window itself is in the window module (apps/desktop/gtk, loaded only
// for a window); here are the helpers both halves share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::window {

inline constexpr std::string_view kScheme = "tarvo";
inline constexpr std::string_view kOrigin = "tarvo://localhost";
inline constexpr std::string_view kTitle = "تارفو زيميل";

struct BootRecord {
  std::uint16_t port = 0;
  std::string token;
  bool recovery = false;
};

// {"apiBase":"http://127.0.0.1:P","mode":"recovery","token":"..."}, compact,
// "mode" only in recovery mode.
std::string boot_json(const BootRecord& boot);
// The script that defines the frozen, non-configurable window.__TARVO_BOOT__.
std::string boot_script(const BootRecord& boot);
// http://127.0.0.1:P/#main=TOKEN: the main device's screens in a browser of
// this machine. The token rides in the fragment, which no request carries.
std::string main_device_address(const BootRecord& boot);
// The one line a headless run writes to standard error with that address.
std::string main_device_notice(const BootRecord& boot);
// http://127.0.0.1:P/#recovery=TOKEN: the recovery page in a browser of this
// machine, its token in the fragment likewise.
std::string recovery_address(const BootRecord& boot);
// The one line headless recovery mode writes to standard error with it.
std::string recovery_notice(const BootRecord& boot);

// True exactly for addresses of the shell's own origin (a blob: address
// counts by the origin inside it); paths, queries and ports are not read.
bool allow_navigation(std::string_view uri);

// The path itself when nothing exists there, else "stem (n).ext" for the
// first n from 2 that is free.
std::filesystem::path unique_path(const std::filesystem::path& path);
// Where a download with the proposed name is saved.
std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           std::string_view proposed);

}  // namespace tarvo::window
