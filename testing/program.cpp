#include "testing/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>

extern char** environ;

namespace tarvo::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The file a bare program name runs, looked up on PATH as execvp does.
std::string on_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view rest = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (colon == std::string_view::npos) return name;
    rest.remove_prefix(colon + 1);
  }
}
}  // namespace

fs::path program_path() {
  const char* bin = std::getenv("TARVO_BIN_DIR");
  if (!bin || !*bin) return fs::read_symlink("/proc/self/exe").parent_path() / "tarvo-zemil";
  return fs::absolute(fs::path(bin) / "tarvo-zemil");
}

std::vector<std::string> child_environment(const fs::path& home, const std::vector<std::string>& extra) {
  // The XDG rules ask for a runtime folder only its user can enter.
  const fs::path runtime = home / ".run";
  const fs::path temp = home / ".tmp";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(temp);
  std::vector<std::string> set = {
      "HOME=" + home.string(),
      "XDG_DATA_HOME=" + home.string(),
      "XDG_CONFIG_HOME=" + (home / ".config").string(),
      "XDG_CACHE_HOME=" + (home / ".cache").string(),
      "XDG_STATE_HOME=" + (home / ".local" / "state").string(),
      "XDG_RUNTIME_DIR=" + runtime.string(),
      "XDG_DOWNLOAD_DIR=" + (home / "Downloads").string(),
      "TMPDIR=" + temp.string(),
  };
  set.insert(set.end(), extra.begin(), extra.end());
  auto named_later = [&](std::string_view name, std::size_t from) {
    return std::any_of(set.begin() + static_cast<std::ptrdiff_t>(from), set.end(),
                       [&](const std::string& s) { return name_of(s) == name; });
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!named_later(name_of(*e), 0)) env.emplace_back(*e);
  for (std::size_t i = 0; i < set.size(); ++i)
    if (!named_later(name_of(set[i]), i + 1)) env.push_back(set[i]);
  return env;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool pipe_stderr) {
  int fds[2], errs[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  if (pipe_stderr && pipe2(errs, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  // Everything the child needs is made before the fork: between the fork
  // and the exec it calls only what is safe in a copy of a threaded process.
  const std::string file = on_path(argv.at(0));
  std::vector<std::string> e = env, a = argv;
  std::vector<char*> envp, args;
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : a) args.push_back(s.data());
  args.push_back(nullptr);
  const pid_t parent = getpid();
  pid = fork();
  if (pid == 0) {
    // A group of its own, killed whole; and killed with the test process
    // even when that dies without running a destructor.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(fds[1], 1);
    if (errs[1] >= 0) dup2(errs[1], 2);
    execve(file.c_str(), args.data(), envp.data());
    _exit(127);
  }
  // Set from this side too, so a kill of the group can never come first.
  if (pid > 0) setpgid(pid, pid);
  close(fds[1]);
  out = fds[0];
  if (errs[1] >= 0) close(errs[1]);
  err = errs[0];
}

Child::~Child() {
  if (pid > 0) {
    // The group's id is the child's, held until it is reaped: nothing else
    // can have taken it.
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (out >= 0) close(out);
  if (err >= 0) close(err);
}

std::optional<std::string> Child::line(std::chrono::milliseconds limit) {
  std::string s;
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(out, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return s;
    s += c;
  }
  return std::nullopt;
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds limit) {
  if (pid <= 0) return std::nullopt;
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    siginfo_t info{};
    // Seen exited but not yet reaped, so its group can still be named: what
    // it started there (xvfb-run's server, a program under timeout) goes
    // with it.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      kill(-pid, SIGKILL);
      int st = 0;
      waitpid(pid, &st, 0);
      pid = -1;
      return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

bool holds_posix_lock(pid_t pid, const fs::path& file) {
  int answer[2];
  if (::pipe2(answer, O_CLOEXEC) != 0) return false;
  // The test comes from a child: the kernel shows no process its own locks,
  // and the child's descriptor, closed, drops no lock of the process tested.
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(answer[0]);
    ::close(answer[1]);
    return false;
  }
  if (child == 0) {
    pid_t holder = 0;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) holder = probe.l_pid;
    const bool sent = ::write(answer[1], &holder, sizeof holder) == static_cast<ssize_t>(sizeof holder);
    ::_exit(sent ? 0 : 1);
  }
  ::close(answer[1]);
  pid_t holder = 0;
  ssize_t n = 0;
  do {
    n = ::read(answer[0], &holder, sizeof holder);
  } while (n < 0 && errno == EINTR);
  ::close(answer[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof holder) && holder == pid;
}

}  // namespace tarvo::testing
