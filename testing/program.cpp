#include "testing/program.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>

extern char** environ;

namespace tarvo::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }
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

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int fds[2];
  if (pipe(fds) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<std::string> e = env;
  std::vector<char*> envp, args;
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> a = argv;
  for (auto& s : a) args.push_back(s.data());
  args.push_back(nullptr);
  if (posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  out = fds[0];
}

Child::~Child() {
  if (pid > 0) {
    // The group's id is the child's, held until it is reaped: nothing else
    // can have taken it.
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (out >= 0) close(out);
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

}  // namespace tarvo::testing
