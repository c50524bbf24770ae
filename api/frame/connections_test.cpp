// The API's connections against peers that never finish: real sockets from
// other loopback addresses (127.0.0.2 and up count as the shop network).
#include "api/frame/connections.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/api_server.h"
#include "testing/peer_socket.h"

namespace tarvo {
namespace connections_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing::connect_from;

struct Fds {
  std::vector<int> fds;
  ~Fds() {
    for (int fd : fds) ::close(fd);
  }
};

// True when the server has closed the connection within `limit`; what it
// sent before is skipped.
bool closed_within(int fd, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  char buf[4096];
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
  return false;
}

void send_text(int fd, const std::string& s) { (void)!::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

class Connections : public ::testing::Test {
 protected:
  testing::ApiServer api;
};

TEST_F(Connections, OneAddressHoldsSixteenAndFurtherOnesAreClosedAtOnce) {
  Fds held;
  for (int i = 0; i < 20; ++i) {
    int fd = connect_from("127.0.0.2", api.port());
    ASSERT_GE(fd, 0);
    held.fds.push_back(fd);
  }
  int closed = 0;
  for (int fd : held.fds) closed += closed_within(fd, 300ms);
  EXPECT_EQ(closed, 4);
  // Another address is not counted with it.
  int other = connect_from("127.0.0.3", api.port());
  ASSERT_GE(other, 0);
  held.fds.push_back(other);
  EXPECT_FALSE(closed_within(other, 300ms));
}

TEST_F(Connections, HeadersMustArriveWithinFiveSecondsInAll) {
  int fd = connect_from("127.0.0.2", api.port());
  ASSERT_GE(fd, 0);
  Fds held{{fd}};
  auto start = Clock::now();
  send_text(fd, "GET /api/health HTTP/1.1\r\nHost: " + api.host() + "\r\n");
  // A byte now and then does not buy more time.
  bool closed = false;
  while (!closed && Clock::now() - start < 9s) {
    send_text(fd, "X");
    closed = closed_within(fd, 400ms);
  }
  EXPECT_TRUE(closed);
  auto took = Clock::now() - start;
  EXPECT_GT(took, 4500ms);
  EXPECT_LT(took, 6500ms);
}

TEST_F(Connections, IdleKeptAliveConnectionClosesAfterFiveSeconds) {
  int fd = connect_from("127.0.0.2", api.port());
  ASSERT_GE(fd, 0);
  Fds held{{fd}};
  send_text(fd, "GET /api/health HTTP/1.1\r\nHost: " + api.host() + "\r\n\r\n");
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);  // the answer; the connection stays
  auto answered = Clock::now();
  EXPECT_FALSE(closed_within(fd, 4000ms));
  EXPECT_TRUE(closed_within(fd, 2000ms));
  EXPECT_LT(Clock::now() - answered, 6500ms);
}

// The network's share full of connections that never send a byte, and more
// knocking: the main device is still answered at once.
TEST_F(Connections, MainDeviceIsAnsweredWhileTheNetworkHoldsEverything) {
  Fds held;
  for (int a = 2; held.fds.size() < static_cast<std::size_t>(api::connections::kNetworkConnections + 20); ++a) {
    std::string from = "127.0.1." + std::to_string(a);
    for (int i = 0; i < api::connections::kPerAddress; ++i) {
      int fd = connect_from(from.c_str(), api.port());
      ASSERT_GE(fd, 0);
      held.fds.push_back(fd);
    }
  }
  std::this_thread::sleep_for(200ms);
  // Past the network's share, a new address is closed at once too.
  int late = connect_from("127.0.2.1", api.port());
  ASSERT_GE(late, 0);
  held.fds.push_back(late);
  EXPECT_TRUE(closed_within(late, 500ms));
  for (int i = 0; i < 20; ++i) {
    auto t = Clock::now();
    auto r = api.send("GET", "/api/health");
    EXPECT_EQ(r.status, 200);
    EXPECT_LT(Clock::now() - t, 1s);
  }
}

// A part of a request that never ends its head: the line and one header.
int half_head(const std::string& from, int port) {
  int fd = connect_from(from, port);
  if (fd >= 0) send_text(fd, "POST /api/sales/scan HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  return fd;
}

// Other programs on the main device hold 16 half-sent heads, reopened as
// soon as one is closed, and eight network addresses hold the network's
// 128: every request of the window, each on a fresh connection, is answered.
TEST_F(Connections, TheWindowGetsInWhileLocalHeadsAndTheNetworkAreFull) {
  const int port = api.port();
  const auto opened = Clock::now();
  Fds network;
  for (int a = 2; a <= 9; ++a)
    for (int i = 0; i < api::connections::kPerAddress; ++i) {
      int fd = half_head("127.0.0." + std::to_string(a), port);
      ASSERT_GE(fd, 0);
      network.fds.push_back(fd);
    }
  ASSERT_EQ(network.fds.size(), static_cast<std::size_t>(api::connections::kNetworkConnections));
  Fds local;
  for (int i = 0; i < api::connections::kPerAddress; ++i) local.fds.push_back(half_head("127.0.0.1", port));
  std::this_thread::sleep_for(200ms);
  int reopened = 0;
  for (int i = 0; i < 20; ++i) {
    auto t = Clock::now();
    std::string answer = api.raw("GET /api/health HTTP/1.1\r\nHost: " + api.host() +
                                 "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << i << ": " << answer;
    EXPECT_LT(Clock::now() - t, 1s) << i;
    // The local programs take their place again at once.
    for (int& fd : local.fds) {
      if (!closed_within(fd, 1ms)) continue;
      ::close(fd);
      fd = half_head("127.0.0.1", port);
      ++reopened;
    }
  }
  // The window took the place of a waiting local head each time; nothing
  // of the network was touched.
  EXPECT_GE(reopened, 19);
  int network_closed = 0;
  for (int fd : network.fds) network_closed += closed_within(fd, 1ms);
  // Past the heads' 5 s they are rightly cut: only a run inside it can tell.
  if (Clock::now() - opened < 4500ms) EXPECT_EQ(network_closed, 0);
}

// Bodies must keep coming: a peer that dribbles is cut when the first 5 s
// window closes short of 16 KiB, on a small body from the network and on the
// streamed backup upload from the main device alike; a body that keeps the
// pace, pauses and all, is read to its end.
TEST_F(Connections, ABodyThatDribblesIsCutWithinItsWindow) {
  auto owner = api.add_user("صاحب المحل", true);
  auto token = api.sign_in(owner);
  auto tmp = api.state().db->path.parent_path() / "backup-tmp";
  auto uploads = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(tmp, ec))
      n += e.path().filename().string().starts_with("upload-");
    return n;
  };
  struct Case {
    const char* from;
    std::string head;
    std::size_t piece;  // sent every 500 ms
  };
  const Case cases[] = {
      {"127.0.0.2",
       "POST /api/pair HTTP/1.1\r\nHost: " + api.host() + "\r\nContent-Length: 4000\r\n\r\n{", 1},
      {"127.0.0.1",
       "POST /api/backup/upload HTTP/1.1\r\nHost: " + api.host() + "\r\nAuthorization: Bearer " +
           token + "\r\nContent-Type: application/octet-stream\r\nContent-Length: 1048576\r\n\r\n",
       1000},
  };
  for (const auto& c : cases) {
    int fd = connect_from(c.from, api.port());
    ASSERT_GE(fd, 0);
    Fds held{{fd}};
    send_text(fd, c.head);
    auto start = Clock::now();
    bool closed = false;
    while (!closed && Clock::now() - start < 9s) {
      send_text(fd, std::string(c.piece, 'x'));
      closed = closed_within(fd, 500ms);
    }
    EXPECT_TRUE(closed) << c.from;
    auto took = Clock::now() - start;
    EXPECT_GT(took, 4500ms) << c.from;
    EXPECT_LT(took, 6500ms) << c.from;
  }
  EXPECT_EQ(uploads(), 0u);

  // 8 KiB a second, 56 KiB in all: the whole body is read and answered (it
  // is no backup of this program).
  const std::size_t total = 56 * 1024;
  int fd = connect_from("127.0.0.1", api.port());
  ASSERT_GE(fd, 0);
  Fds held{{fd}};
  send_text(fd, "POST /api/backup/upload HTTP/1.1\r\nHost: " + api.host() + "\r\nAuthorization: Bearer " +
                    token + "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                    std::to_string(total) + "\r\nConnection: close\r\n\r\n");
  for (std::size_t sent = 0; sent < total; sent += 8 * 1024) {
    if (sent > 0) std::this_thread::sleep_for(1s);
    send_text(fd, std::string(8 * 1024, 'x'));
  }
  std::string answer;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 5000) == 1) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 422")) << answer;
}

TEST_F(Connections, PostWithoutLengthHasAnEmptyBodyAtOnce) {
  auto owner = api.add_user("صاحب المحل", true);
  auto token = api.sign_in(owner);
  auto t = Clock::now();
  std::string answer = api.raw("POST /api/auth/sign-out HTTP/1.1\r\nHost: " + api.host() +
                               "\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n");
  EXPECT_LT(Clock::now() - t, 1s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
}

TEST(ConnectionsAddress, OnlyTheMainDevicesAddressesAreItsOwn) {
  for (const char* ip : {"127.0.0.1", "::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(api::connections::is_main_device(ip)) << ip;
  for (const char* ip : {"127.0.0.2", "192.168.1.5", "::ffff:192.168.1.5", "fe80::1"})
    EXPECT_FALSE(api::connections::is_main_device(ip)) << ip;
}

}  // namespace
}  // namespace tarvo
