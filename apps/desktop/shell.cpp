/*
 * Locates the window module relative to the running executable, opens it with the dynamic loader
 * and passes back the function table its entry returns. Every failure comes back as text naming
 * the path. The table is remembered only after its version matches, so a failed attempt leaves the
 * next call free to try again.
 */
#include "apps/desktop/shell.h"

#include <dlfcn.h>

#include <mutex>
#include <system_error>

namespace tarvo::shell {

namespace fs = std::filesystem;

fs::path module_path() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::path("lib/tarvo-zemil/window.so");
  // Purely textual: /opt/t/bin/app gives /opt/t/lib/tarvo-zemil/window.so, whether or not that
  // file exists.
  return (self.parent_path() / ".." / "lib" / "tarvo-zemil" / "window.so").lexically_normal();
}

std::expected<const Module*, std::string> load(const fs::path& path) {
  // Loaded once and never unloaded: GTK and WebKit keep threads and
  // handlers of their own for the life of the process.
  static std::mutex m;
  static const Module* loaded = nullptr;
  std::lock_guard g(m);
  if (loaded) return loaded;
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::unexpected("the window module " + path.string() + " is missing");
  // RTLD_NOW makes an unresolved function fail here, as a message, rather than at its first call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return std::unexpected("the window module " + path.string() +
                           " does not load: " + (why ? why : "unknown error"));
  }
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, kEntry));
  if (!entry) {
    ::dlclose(handle);
    return std::unexpected("the window module " + path.string() + " has no " + kEntry);
  }
  const Module* table = entry();
  if (!table || table->version != kVersion) {
    ::dlclose(handle);
    return std::unexpected("the window module " + path.string() + " belongs to another build");
  }
  loaded = table;
  return loaded;
}

}  // namespace tarvo::shell
