// apps/desktop/shell.h
//
// The window's half of the program, GTK and WebKitGTK, is a module of its
// own that the program loads only when it opens a window: a headless run
// never maps those libraries (some 30 MiB resident). The module is built
// with the program from the same tree and lives at
// <program's folder>/../lib/tarvo-zemil/window.so; its table carries the
// version of this face, so a module of another build is refused.
//
// Every entry runs on the main thread, except `quit`, which any thread may
// call, and `pick_folder`, which hands its work to the main loop.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/assets.h"
#include "apps/desktop/window.h"

namespace tarvo::shell {

inline constexpr int kVersion = 1;
// The module's one exported function, which answers its table.
inline constexpr const char* kEntry = "tarvo_shell_module";

// What a path of the window's scheme answers (the program's embedded page).
using Pages = std::function<std::optional<assets::Answer>(std::string_view path)>;

struct Module {
  int version = 0;
  // GTK started, laid out right to left, under the program's names; false
  // without a display.
  bool (*init)(int* argc, char*** argv, const char* program, const char* product) = nullptr;
  // Creates and shows the main window on the embedded page; `pages` stays
  // with the window.
  std::expected<void, std::string> (*open_main_window)(const window::BootRecord& boot,
                                                       Pages pages) = nullptr;
  // The main loop, until the window closes or `quit`.
  void (*run)() = nullptr;
  void (*quit)() = nullptr;
  // Start-up boxes; init must have succeeded.
  bool (*ask_yes_no)(const std::string& title, const std::string& text) = nullptr;
  void (*show_error)(const std::string& title, const std::string& text) = nullptr;
  // An address (or a file: URI) through the desktop's default handler.
  std::expected<void, std::string> (*launch_uri)(const std::string& uri) = nullptr;
  // The file: URI of an absolute path.
  std::expected<std::string, std::string> (*file_uri)(const std::filesystem::path& path) = nullptr;
  // The folder picker on the main loop, which must be running; none when
  // the user cancelled.
  std::optional<std::filesystem::path> (*pick_folder)(const std::string& title) = nullptr;
};

using Entry = const Module* (*)();

// Where the module of this program is: beside its own lib folder.
std::filesystem::path module_path();
// Loads the module once and answers its table, or in words why not (missing,
// not loadable, without its entry, of another build).
std::expected<const Module*, std::string> load(const std::filesystem::path& path = module_path());

}  // namespace tarvo::shell
