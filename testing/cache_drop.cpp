/*
 * Both ways of dropping turn the paths into strings, fork, and let the child do the work; one
 * waits for a single pass, the other leaves a child looping until the destructor kills it. The
 * strings and the pause are prepared before the fork, because the child may inherit a lock held by
 * another thread, such as the allocator's.
 */
#include "testing/cache_drop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace tarvo::testing {
namespace {

// In the child after fork: only calls safe there (no allocation, no lock).
// `written_too`: pages not yet written back are written first (the kernel
// drops only clean ones).
void drop(const std::vector<std::string>& names, bool written_too) {
  for (const std::string& name : names) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened is passed over; the others are still dropped.
    if (fd < 0) continue;
    if (written_too) (void)::fdatasync(fd);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

std::vector<std::string> names_of(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.string());
  return out;
}

}  // namespace

std::vector<std::filesystem::path> database_files(const std::filesystem::path& db) {
  std::vector<std::filesystem::path> out{db};
  std::filesystem::path wal = db.string() + "-wal";
  std::error_code ec;
  if (std::filesystem::exists(wal, ec)) out.push_back(wal);
  return out;
}

bool drop_cache_once(const std::vector<std::filesystem::path>& files) {
  const auto names = names_of(files);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    drop(names, true);
    ::_exit(0);
  }
  int status = 0;
  // waitpid also fails when a signal interrupts it, hence the repeat.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

CacheDropper::CacheDropper(const std::vector<std::filesystem::path>& files, std::chrono::milliseconds period) {
  const auto names = names_of(files);
  // Whole seconds, then the rest in nanoseconds: 1500 ms becomes 1 s and 500,000,000 ns.
  const timespec rest{static_cast<time_t>(period.count() / 1000), static_cast<long>(period.count() % 1000) * 1000000L};
  pid_ = ::fork();
  if (pid_ == 0) {
    // Never outlives the process that made it.
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) {
      drop(names, false);
      ::nanosleep(&rest, nullptr);
    }
  }
}

CacheDropper::~CacheDropper() {
  // A failed fork leaves -1 here, and kill with -1 would signal every process this one may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
  }
}

}  // namespace tarvo::testing
