// The API's connections against peers that never finish: real sockets from
// other loopback addresses (127.0.0.2 and up count as the shop network).
#include "api/frame/connections.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/api_server.h"
#include "testing/peer_socket.h"

namespace tarvo {
namespace {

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
