// The API listener's port across starts: the choice on a binder that
// refuses the ports a table names, and the real program on a taken 7319.
#include "apps/desktop/api_port.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/backup/folders.h"
#include "core/backup/restore.h"
#include "core/people/backup_keys.h"
#include "core/store/kept_file.h"
#include "core/store/replace.h"
#include "testing/program.h"
#include "testing/temp_dir.h"

namespace tarvo::api_port {
namespace api_port_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kSystemPort = 45123;  // what the fake system gives for port 0

std::optional<std::string> kept_text(const fs::path& folder) {
  std::ifstream in(folder / backup::kApiPortFile, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ApiPort, TakesThe7319ElseTheLastStartsPortElseAFreeOneAndKeepsIt) {
  struct Case {
    const char* label;
    std::optional<std::string> kept;  // the file before the start
    std::set<int> taken;
    int port;                         // bound; -1: none
    std::vector<int> tried;
    std::optional<std::string> after;  // the file after it
  };
  const Case cases[] = {
      {"a first start", std::nullopt, {}, 7319, {7319}, "7319\n"},
      {"7319 taken at the first start", std::nullopt, {7319}, kSystemPort, {7319, 0}, "45123\n"},
      {"7319 taken, the last port free", "41000\n", {7319}, 41000, {7319, 41000}, "41000\n"},
      {"7319 and the last port taken", "41000\n", {7319, 41000}, kSystemPort, {7319, 41000, 0},
       "45123\n"},
      {"7319 free again", "41000\n", {}, 7319, {7319}, "7319\n"},
      {"the last port is 7319", "7319\n", {7319}, kSystemPort, {7319, 0}, "45123\n"},
      // Not the program's: left as it was.
      {"a file that names no port", "41000x", {7319}, kSystemPort, {7319, 0}, "41000x"},
      {"port 0 kept", "0\n", {7319}, kSystemPort, {7319, 0}, "0\n"},
      {"past the last port", "65536\n", {7319}, kSystemPort, {7319, 0}, "65536\n"},
      {"nothing binds", "41000\n", {7319, 41000, 0}, -1, {7319, 41000, 0}, "41000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir folder;
    if (c.kept) {
      ASSERT_FALSE(db::write_file_replacing(folder / backup::kApiPortFile, *c.kept));
    }
    std::vector<int> tried;
    auto bind_on = [&](int port) {
      tried.push_back(port);
      if (c.taken.contains(port)) {
        errno = EADDRINUSE;
        return -1;
      }
      return port == 0 ? kSystemPort : port;
    };
    const int port = bind(bind_on, folder.path());
    const int error = errno;
    EXPECT_EQ(port, c.port);
    if (port < 0) {
      EXPECT_EQ(error, EADDRINUSE);
    }
    EXPECT_EQ(tried, c.tried);
    EXPECT_EQ(kept_text(folder.path()), c.after);
    struct stat st{};
    ASSERT_EQ(::stat((folder / backup::kApiPortFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// Whatever else stands under the port file's name (a folder, a pipe, a
// link to an endless device, a file far past a port's size) holds no port:
// the start binds as a first start does and leaves that name as it was.
TEST(ApiPort, WhatIsNoFileOfTheProgramsUnderItsNameIsLeftAlone) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
    std::function<bool(const struct stat&)> still;  // lstat of the name after the start
  };
  const std::string padded = "41000" + std::string(200, ' ') + "\n";
  const Case cases[] = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); },
       [](const struct stat& st) { return S_ISDIR(st.st_mode); }},
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       [](const struct stat& st) { return S_ISFIFO(st.st_mode); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       [](const struct stat& st) { return S_ISLNK(st.st_mode); }},
      {"a file past a port's size",
       [&](const fs::path& p) { ASSERT_FALSE(db::write_file_replacing(p, padded)); },
       [&](const struct stat& st) { return S_ISREG(st.st_mode) && st.st_size == std::ssize(padded); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir folder;
    const fs::path file = folder / backup::kApiPortFile;
    c.make(file);
    std::vector<int> tried;
    auto bind_on = [&](int port) {
      tried.push_back(port);
      if (port == kPort) {
        errno = EADDRINUSE;
        return -1;
      }
      return port == 0 ? kSystemPort : port;
    };
    EXPECT_EQ(kept_port(folder.path()), std::nullopt);
    EXPECT_EQ(bind(bind_on, folder.path()), kSystemPort);
    EXPECT_EQ(tried, (std::vector<int>{kPort, 0}));
    struct stat st{};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(c.still(st));
  }
}

// A socket of the test on 7319. Another test's program may hold it for a
// while; wait until this test holds it, so that no one can let it go during
// the starts (a program outside the tests that keeps it: taken either way).
// SO_REUSEADDR as the program's own: the closed connections of earlier
// programs on 7319 would refuse the bind for a minute without it, but not
// the program's.
struct Held {
  int fd = -1;
  bool try_take() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      fd = -1;
    }
    return fd >= 0;
  }
  void take() {
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (!try_take() && std::chrono::steady_clock::now() < until) {
      usleep(50'000);
    }
  }
  ~Held() {
    if (fd >= 0) ::close(fd);
  }
};

int started_port(testing::Child& c) {
  auto line = c.line(60s);
  EXPECT_TRUE(line) << "no boot record";
  if (!line) return -1;
  const std::string base = nlohmann::json::parse(*line).at("apiBase");
  return std::stoi(base.substr(base.rfind(':') + 1));
}

// With 7319 taken the program serves on a free port and keeps it; started
// again, it serves on that port, so open tabs and paired devices find it.
TEST(ApiPort, ARestartWith7319TakenServesOnTheSamePort) {
  Held held;
  held.take();
  testing::TempDir home;
  const auto env = testing::child_environment(home.path());
  const fs::path folder = home / "TarvoZemil";
  int first = -1;
  {
    testing::Child c({testing::program_path().string(), "--headless"}, env);
    first = started_port(c);
    ASSERT_GT(first, 0);
    EXPECT_NE(first, kPort);
    EXPECT_EQ(kept_text(folder), std::to_string(first) + "\n");
    kill(c.pid, SIGTERM);
    EXPECT_EQ(c.wait_exit(30s), std::optional<int>(0));
  }
  testing::Child again({testing::program_path().string(), "--headless"}, env);
  EXPECT_EQ(started_port(again), first);
  httplib::Client http("127.0.0.1", first);
  http.set_connection_timeout(5);
  auto health = http.Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  kill(again.pid, SIGTERM);
  EXPECT_EQ(again.wait_exit(30s), std::optional<int>(0));
}

// The kept files a start reads, each replaced by what would hold it
// (a folder where a read throws, pipes where an open waits for a writer):
// the program starts and serves, and leaves them as they are.
TEST(ApiPort, AStartGoesOnPastKeptFilesThatAreNoFiles) {
  testing::TempDir home;
  const auto env = testing::child_environment(home.path());
  const fs::path folder = home / "TarvoZemil";
  ASSERT_TRUE(fs::create_directory(folder));
  fs::permissions(folder, fs::perms::owner_all);
  fs::create_directory(folder / backup::kApiPortFile);
  const fs::path pipes[] = {folder / backup::kLocationFile, folder / backup::kRestoreNote,
                            folder / db::kReplaceJournal};
  for (const auto& p : pipes) ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
  testing::Child c({testing::program_path().string(), "--headless"}, env);
  const int port = started_port(c);
  ASSERT_GT(port, 0);
  httplib::Client http("127.0.0.1", port);
  http.set_connection_timeout(5);
  auto health = http.Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  kill(c.pid, SIGTERM);
  EXPECT_EQ(c.wait_exit(30s), std::optional<int>(0));
  EXPECT_TRUE(fs::is_directory(folder / backup::kApiPortFile));
  for (const auto& p : pipes) EXPECT_TRUE(fs::is_fifo(p)) << p;
}

}  // namespace api_port_test
}  // namespace tarvo::api_port
