#include "core/store/kept_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <spdlog/spdlog.h>

namespace tarvo::db {

namespace {

KeptFile refused(const std::filesystem::path& path, const char* why) {
  spdlog::warn("kept file {}: {}, left alone", path.string(), why);
  return {KeptState::Refused, {}};
}

KeptFile failed(const std::filesystem::path& path, int error) {
  spdlog::warn("kept file {}: {}, left alone", path.string(), std::strerror(error));
  return {KeptState::Failed, {}};
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

KeptFile read_kept_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Judged by its name before anything is opened: a link, or a second name
  // of a file, may stand for the database or its WAL, and closing a
  // descriptor of those would let go of every lock the process holds on it.
  struct stat named{};
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return {};
    return failed(path, errno);
  }
  if (S_ISLNK(named.st_mode)) {
    struct stat target{};
    if (::stat(path.c_str(), &target) != 0 && errno == ENOENT) return {};  // dangling: nothing there
    return refused(path, "a link, not the program's own file");
  }
  if (!S_ISREG(named.st_mode)) return refused(path, "not a regular file");
  if (named.st_nlink != 1) return refused(path, "another name of a file");
  if (named.st_size < 0 || static_cast<std::uint64_t>(named.st_size) > max_bytes) return refused(path, "too large");
  // O_NOFOLLOW, O_NONBLOCK: what took the name's place since is refused
  // below, and a pipe put there opens at once.
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC)};
  if (f.fd < 0) {
    const int error = errno;
    if (error == ENOENT) return {};
    if (error == ELOOP) return refused(path, "a link, not the program's own file");
    return failed(path, error);
  }
  struct stat st{};
  if (::fstat(f.fd, &st) != 0) return failed(path, errno);
  if (!S_ISREG(st.st_mode) || st.st_dev != named.st_dev || st.st_ino != named.st_ino)
    return refused(path, "not a regular file");
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) return refused(path, "too large");
  // Read to the end: a file that grew past the bound meanwhile is refused too.
  KeptFile out{KeptState::Read, {}};
  out.bytes.reserve(static_cast<std::size_t>(st.st_size));
  char piece[4096];
  for (;;) {
    const ssize_t n = ::read(f.fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(path, errno);
    if (n == 0) break;
    if (out.bytes.size() + static_cast<std::size_t>(n) > max_bytes) return refused(path, "too large");
    out.bytes.append(piece, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace tarvo::db
