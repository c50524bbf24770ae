#include "core/store/kept_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include <spdlog/spdlog.h>

#include "core/store/lock_report.h"

namespace tarvo::db {

namespace {

std::atomic<void (*)(const std::filesystem::path&)> g_judged_hook{nullptr};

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

std::error_code errno_code() { return {errno, std::generic_category()}; }

// Whether another descriptor of the process than `self` is open on the file
// `st` names; an error when the process's descriptors cannot be listed.
// What the process has open it may hold POSIX locks on (SQLite's on the
// database, its WAL and its -shm, whatever names they go by now), and a
// descriptor of ours on the same file would let go of them at its close.
std::error_code open_elsewhere(const struct stat& st, int self, bool& elsewhere) {
  elsewhere = false;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return errno_code();
  const int listing = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    int fd = -1;
    const char* end = e->d_name + std::strlen(e->d_name);
    if (std::from_chars(e->d_name, end, fd).ptr != end || fd == self || fd == listing) continue;
    struct stat other{};
    if (::fstat(fd, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino) {
      elsewhere = true;
      break;
    }
  }
  ::closedir(dir);
  return {};
}

// Kept files read one at a time: a reader's own descriptor is never taken
// for another's hold on the file.
std::mutex g_reading;

}  // namespace

void set_kept_file_judged_hook(void (*hook)(const std::filesystem::path&)) { g_judged_hook.store(hook); }

KeptFile read_kept_file(const std::filesystem::path& path, std::size_t max_bytes) {
  std::lock_guard reading(g_reading);
  // The name is held by an O_PATH descriptor and judged on it: nothing is
  // opened, so a pipe or a device never holds us, and its close lets go of
  // no lock (the kernel drops POSIX locks only at the close of a file
  // opened for reading or writing, never of an O_PATH one). Whatever takes
  // the name afterwards is never looked at; the file judged is the one read.
  Fd held{::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
  if (held.fd < 0) {
    if (errno == ENOENT) return {};
    return failed(path, errno);
  }
  struct stat st{};
  if (::fstat(held.fd, &st) != 0) return failed(path, errno);
  if (S_ISLNK(st.st_mode)) {
    struct stat target{};
    if (::stat(path.c_str(), &target) != 0 && errno == ENOENT) return {};  // dangling: nothing there
    return refused(path, "a link, not the program's own file");
  }
  if (!S_ISREG(st.st_mode)) return refused(path, "not a regular file");
  if (st.st_nlink != 1) return refused(path, "another name of a file");
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) return refused(path, "too large");
  bool elsewhere = false;
  if (auto ec = open_elsewhere(st, held.fd, elsewhere)) return failed(path, ec.value());
  if (elsewhere) return refused(path, "a file the program has open");
  if (auto hook = g_judged_hook.load()) hook(path);
  // The file held, opened for reading through its descriptor, never by the
  // name again. O_NONBLOCK: a lease on it answers at once.
  const std::string held_path = "/proc/self/fd/" + std::to_string(held.fd);
  Fd f{::open(held_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (f.fd < 0) return failed(path, errno);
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

std::error_code write_file_replacing(const std::filesystem::path& path, std::string_view bytes) {
  note_slow_step();
  auto tmp = path;
  tmp += ".tmp";
  // Made afresh, never through a link or over another file's name: the
  // work name is the program's own, and what stands there is a write of
  // ours cut short.
  const auto make = [&] { return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); };
  int fd = make();
  if (fd < 0 && errno == EEXIST && ::unlink(tmp.c_str()) == 0) fd = make();
  if (fd < 0) return errno_code();
  const auto give_up = [&](std::error_code ec) {
    ::unlink(tmp.c_str());
    return ec;
  };
  for (std::string_view left = bytes; !left.empty();) {
    const ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const auto ec = n < 0 ? errno_code() : std::make_error_code(std::errc::io_error);
      ::close(fd);
      return give_up(ec);
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) {
    const auto ec = errno_code();
    ::close(fd);
    return give_up(ec);
  }
  if (::close(fd) != 0) return give_up(errno_code());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return give_up(errno_code());
  const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

bool kept_name_free(const std::filesystem::path& path, const std::function<bool(std::string_view)>& own,
                    std::size_t max_bytes) {
  const auto kept = read_kept_file(path, max_bytes);
  if (kept.state == KeptState::Missing) {
    // A dangling link reads as nothing, yet it stands there.
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return true;
    spdlog::warn("kept file {}: a link, not the program's own file, left alone", path.string());
    return false;
  }
  if (kept.state != KeptState::Read) return false;  // logged by the reader
  if (own(kept.bytes)) return true;
  spdlog::warn("kept file {}: not the program's own, left alone", path.string());
  return false;
}

std::error_code write_kept_file(const std::filesystem::path& path, std::string_view bytes,
                                const std::function<bool(std::string_view)>& own, std::size_t max_bytes) {
  // What takes the name between this look and the rename is renamed over:
  // a rename lets go of no file's locks, and such a race is no stray file.
  if (!kept_name_free(path, own, max_bytes)) return std::make_error_code(std::errc::file_exists);
  return write_file_replacing(path, bytes);
}

}  // namespace tarvo::db
