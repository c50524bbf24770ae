#include "core/backup/writeback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace tarvo::backup {
namespace fs = std::filesystem;
namespace {

// The calling thread's I/O priority set to idle while it lives; the
// thread's own is put back after (backups run on shared workers).
class IdleIo {
 public:
  IdleIo() : before_(static_cast<int>(::syscall(SYS_ioprio_get, kWhoThread, 0))) {
    if (before_ >= 0) (void)::syscall(SYS_ioprio_set, kWhoThread, 0, kIdleClass << kClassShift);
  }
  ~IdleIo() {
    if (before_ >= 0) (void)::syscall(SYS_ioprio_set, kWhoThread, 0, before_);
  }
  IdleIo(const IdleIo&) = delete;
  IdleIo& operator=(const IdleIo&) = delete;

 private:
  static constexpr int kWhoThread = 1;
  static constexpr int kIdleClass = 3;
  static constexpr int kClassShift = 13;
  int before_;
};

}  // namespace

void SteadyWriteback::wrote_up_to(std::uint64_t end) {
  high_ = std::max(high_, end);
  if (high_ - sent_ < step_) return;
  IdleIo idle;
  // The new step starts on its way before the previous ones are waited
  // for: the disk always has the next step or two, never hundreds of MiB. Pages
  // rewritten below what was sent go out with the wait.
  (void)::sync_file_range(fd_, static_cast<off_t>(sent_), static_cast<off_t>(high_ - sent_),
                          SYNC_FILE_RANGE_WRITE);
  if (sent_ > 0)
    (void)::sync_file_range(fd_, 0, static_cast<off_t>(sent_),
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                SYNC_FILE_RANGE_WAIT_AFTER);
  sent_ = high_;
}

void remove_in_steps(const fs::path& file, std::uint64_t step) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      auto size = static_cast<std::uint64_t>(st.st_size);
      while (size > step) {
        size -= step;
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) break;
      }
    }
    ::close(fd);
  }
  std::error_code ec;
  fs::remove(file, ec);
}

}  // namespace tarvo::backup
