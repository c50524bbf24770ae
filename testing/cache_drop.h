// testing/cache_drop.h
//
// Empties the kernel's cache of a database's files, as a busy disk's other
// work does, from a process of its own: a child that only opens each file,
// asks the kernel to drop its clean pages (POSIX_FADV_DONTNEED) and closes
// it. A descriptor of the database's files opened and closed in the
// program's own process would drop every POSIX lock the process holds on
// them; the child holds none, and its close drops nothing of ours.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::testing {

// The database's file and its WAL (a missing one is left out).
std::vector<std::filesystem::path> database_files(const std::filesystem::path& db);

// Drops the cache of `files` once, in a child, and waits for it: false when
// the child could not be made or failed. Their pages not yet written back
// are written first, so that none is left.
bool drop_cache_once(const std::vector<std::filesystem::path>& files);

// A child that drops the cache of `files` every `period` until this object
// goes (it then kills that child, and only it, and reaps it).
class CacheDropper {
 public:
  CacheDropper(const std::vector<std::filesystem::path>& files, std::chrono::milliseconds period);
  ~CacheDropper();
  CacheDropper(const CacheDropper&) = delete;
  CacheDropper& operator=(const CacheDropper&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace tarvo::testing
