// The API's connections against peers that never finish: real sockets from
// other loopback addresses (127.0.0.2 and up count as the shop network).
#include "api/frame/connections.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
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
  // The four past the limit are closed at once: well before the heads' 5 s
  // could close any, all twenty are looked at together.
  std::vector<bool> gone(held.fds.size());
  int closed = 0;
  for (const auto until = Clock::now() + 3s; closed < 4 && Clock::now() < until;)
    for (std::size_t i = 0; i < held.fds.size(); ++i)
      if (!gone[i] && closed_within(held.fds[i], 1ms)) gone[i] = true, ++closed;
  for (std::size_t i = 0; i < held.fds.size(); ++i) closed += !gone[i] && closed_within(held.fds[i], 1ms);
  EXPECT_EQ(closed, 4);
  // Another address is not counted with it.
  int other = connect_from("127.0.0.3", api.port());
  ASSERT_GE(other, 0);
  held.fds.push_back(other);
  EXPECT_FALSE(closed_within(other, 300ms));
}

TEST_F(Connections, HeadersMustArriveWithinFiveSecondsInAll) {
  // Before the connection: the server's deadline cannot start earlier.
  const auto start = Clock::now();
  int fd = connect_from("127.0.0.2", api.port());
  ASSERT_GE(fd, 0);
  Fds held{{fd}};
  send_text(fd, "GET /api/health HTTP/1.1\r\nHost: " + api.host() + "\r\n");
  // A byte now and then does not buy more time. At this pace the head
  // reaches its size limit only after hours: a minute tells a cut from
  // none however slowly a loaded machine runs the server.
  bool closed = false;
  while (!closed && Clock::now() - start < 60s) {
    send_text(fd, "X");
    closed = closed_within(fd, 400ms);
  }
  EXPECT_TRUE(closed);
  // Never before the deadline, within its last millisecond.
  EXPECT_GE(Clock::now() - start, api::connections::kHeadDeadline - 1ms);
}

TEST_F(Connections, IdleKeptAliveConnectionClosesAfterFiveSeconds) {
  int fd = connect_from("127.0.0.2", api.port());
  ASSERT_GE(fd, 0);
  Fds held{{fd}};
  // The server's idle time starts once it has answered, after this.
  const auto sent = Clock::now();
  send_text(fd, "GET /api/health HTTP/1.1\r\nHost: " + api.host() + "\r\n\r\n");
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 60000), 1);
  ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);  // the answer; the connection stays
  // Closed, and never before the idle time: a minute tells a close from
  // none however slowly a loaded machine runs the server.
  EXPECT_TRUE(closed_within(fd, 60000ms));
  EXPECT_GE(Clock::now() - sent, api::connections::kIdleTimeout - 1ms);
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
  // Past the network's share, a new address is closed at once too (well
  // before any timeout); connections are taken in the order they came, so
  // once it is closed every held one has been let in or closed.
  int late = connect_from("127.0.2.1", api.port());
  ASSERT_GE(late, 0);
  held.fds.push_back(late);
  EXPECT_TRUE(closed_within(late, 3000ms));
  for (int i = 0; i < 20; ++i) {
    auto t = Clock::now();
    auto r = api.send("GET", "/api/health");
    EXPECT_EQ(r.status, 200);
    // Not held behind them: that would take their 5 s.
    EXPECT_LT(Clock::now() - t, 4s);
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
  // Connections are taken in the order they came: once a new network
  // address is turned away, all of the above are held.
  int probe = connect_from("127.0.0.10", port);
  ASSERT_GE(probe, 0);
  Fds probed{{probe}};
  ASSERT_TRUE(closed_within(probe, 3000ms));
  int reopened = 0;
  for (int i = 0; i < 20; ++i) {
    auto t = Clock::now();
    std::string answer = api.raw("GET /api/health HTTP/1.1\r\nHost: " + api.host() +
                                 "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << i << ": " << answer;
    EXPECT_LT(Clock::now() - t, 4s) << i;  // never the heads' 5 s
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
  if (Clock::now() - opened < 4500ms) { EXPECT_EQ(network_closed, 0); }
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
    // Before the head goes: the server's window cannot start earlier.
    const auto start = Clock::now();
    send_text(fd, c.head);
    // At this pace either body takes minutes to its end: a minute tells a
    // cut from none however slowly a loaded machine runs the server.
    bool closed = false;
    while (!closed && Clock::now() - start < 60s) {
      send_text(fd, std::string(c.piece, 'x'));
      closed = closed_within(fd, 500ms);
    }
    EXPECT_TRUE(closed) << c.from;
    // Never before its first window closed, within its last millisecond.
    EXPECT_GE(Clock::now() - start, api::connections::kBodyWindow - 1ms) << c.from;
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
  // A wait for a body would last the read's 5 s.
  EXPECT_LT(Clock::now() - t, 4s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
}

// The bytes of an answer of `n`: their own offsets in hex, so a piece lost,
// doubled or out of place shows.
std::string numbered(std::size_t n) {
  std::string s;
  s.reserve(n + 8);
  char b[9];
  for (std::size_t i = 0; s.size() < n; i += 8) {
    std::snprintf(b, sizeof b, "%07zx\n", i);
    s.append(b, 8);
  }
  s.resize(n);
  return s;
}

// Answers of any size, and bodies sent back as they came.
api::Router answers() {
  api::Router r;
  r.get(
      "/t/bytes/{n}",
      [](api::Ctx& c) -> api::Reply {
        TAKE(auto n, c.id());
        return api::Reply(200, "application/octet-stream", numbered(static_cast<std::size_t>(n)));
      },
      api::kOpen);
  r.post(
      "/t/echo", [](api::Ctx& c) { return api::Reply(200, "application/octet-stream", c.body_text()); },
      api::kOpen);
  // A head of about n bytes and more, with a body behind it.
  r.get(
      "/t/padded/{n}",
      [](api::Ctx& c) -> api::Reply {
        TAKE(auto n, c.id());
        api::Reply out(200, "application/octet-stream", numbered(9000));
        out.headers.emplace_back("X-Pad", std::string(static_cast<std::size_t>(n), 'p'));
        return out;
      },
      api::kOpen);
  return r;
}

// A connection from the main device whose receive buffer is kept small
// (set before the connect, so the window stays small), so a large answer
// fills the server's socket and its sends stop part way.
int connect_small(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int size = 64 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<std::uint16_t>(port));
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The reading side of a raw connection: what came past the last answer
// stays for the next.
struct Reader {
  int fd;
  std::size_t piece = 16 * 1024;
  std::chrono::milliseconds pause{0};
  std::string carry;
  bool closed = false;

  // More bytes within `limit`; false on a timeout or the end.
  bool more(std::chrono::milliseconds limit = 5000ms) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    std::string b(piece, '\0');
    ssize_t n = ::recv(fd, b.data(), b.size(), 0);
    if (n <= 0) {
      closed = true;
      return false;
    }
    carry.append(b.data(), static_cast<std::size_t>(n));
    return true;
  }
  // The next head, its blank line included; empty when none came.
  std::string head() {
    std::size_t end;
    while ((end = carry.find("\r\n\r\n")) == std::string::npos)
      if (!more()) return "";
    std::string h = carry.substr(0, end + 4);
    carry.erase(0, end + 4);
    return h;
  }
  std::string bytes(std::size_t n) {
    while (carry.size() < n)
      if (!more()) break;
    std::string out = carry.substr(0, std::min(n, carry.size()));
    carry.erase(0, out.size());
    return out;
  }
};

// A header's value in a head, or "-" when it has none.
std::string header_of(const std::string& head, const std::string& name) {
  std::size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "-";
  at += name.size() + 4;
  return head.substr(at, head.find("\r\n", at) - at);
}

std::string request(const std::string& method, const std::string& path, const std::string& host,
                    const std::string& body = "", const std::string& extra = "") {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra;
  if (method == "POST" || method == "PUT") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

class Answers : public ::testing::Test {
 protected:
  testing::ApiServer api{answers()};
};

// One request and what must come back: a HEAD's answer has no body, the
// length it names stands for the GET's.
struct Ask {
  std::string bytes;
  std::string status;
  std::string body;
  std::string length = "";  // when not the body's
  std::string later = "";   // the body, sent after "100 Continue" came
};

// Reads the answer to `ask` (after its interim "100 Continue" when it waits
// for one) and checks it.
void check_answer(Reader& in, const Ask& ask) {
  SCOPED_TRACE(ask.bytes.substr(0, ask.bytes.find('\r')));
  if (!ask.later.empty()) {
    ASSERT_EQ(in.head(), "HTTP/1.1 100 Continue\r\n\r\n");
    send_text(in.fd, ask.later);
  }
  const std::string head = in.head();
  ASSERT_TRUE(head.starts_with("HTTP/1.1 " + ask.status + " ")) << head;
  const std::string length = header_of(head, "Content-Length");
  EXPECT_EQ(length, ask.length.empty() ? std::to_string(ask.body.size()) : ask.length);
  const std::string body = ask.bytes.starts_with("HEAD ") ? "" : in.bytes(std::stoul(length));
  EXPECT_TRUE(body == ask.body) << body.size() << " bytes, not " << ask.body.size();
  if (ask.status == "405") {
    EXPECT_EQ(header_of(head, "Allow"), "POST");
  }
}

// One kept-alive connection through answers of every kind the server
// writes: head and body each whole and in their place, the next answer
// right behind; the requests of a step go in one piece.
TEST_F(Answers, EveryKindComesWholeAndInOrderOnOneConnection) {
  int fd = connect_small(api.port());
  ASSERT_GE(fd, 0);
  Fds held{{fd}};
  Reader in{fd};
  const std::string host = api.host();
  const std::string echo(20000, 'e');
  struct Step {
    std::vector<Ask> asks;
    bool slow = false;  // read in small pieces with pauses
  };
  const Step steps[] = {
      {{{request("GET", "/t/bytes/11", host), "200", numbered(11)}}},
      {{{request("HEAD", "/t/bytes/5000", host), "200", "", "5000"}}},
      {{{request("GET", "/t/bytes/0", host), "200", ""}}},
      {{{request("GET", "/t/missing", host), "404", ""}}},
      {{{request("PUT", "/t/echo", host, "abc"), "405", ""}}},
      {{{request("POST", "/t/echo", host, echo), "200", echo}}},
      {{{"POST /t/echo HTTP/1.1\r\nHost: " + host +
             "\r\nExpect: 100-continue\r\nContent-Length: 3000\r\n\r\n",
         "200", std::string(3000, 'c'), "", std::string(3000, 'c')}}},
      // A body far past the socket's buffers, taken slowly by the peer.
      {{{request("GET", "/t/bytes/6000000", host), "200", numbered(6000000)}}, true},
      // Heads just under and over what is held, each with its body.
      {{{request("GET", "/t/padded/7900", host), "200", numbered(9000)}}},
      {{{request("GET", "/t/padded/8200", host), "200", numbered(9000)}}},
      {{{request("GET", "/t/bytes/100", host), "200", numbered(100)},
        {request("POST", "/t/echo", host, "fives"), "200", "fives"},
        {request("HEAD", "/t/bytes/7", host), "200", "", "7"},
        {request("GET", "/t/bytes/3", host), "200", numbered(3)}}},
  };
  for (const auto& step : steps) {
    in.piece = step.slow ? 4096 : 64 * 1024;
    in.pause = step.slow ? 1ms : 0ms;
    std::string bytes;
    for (const auto& ask : step.asks) bytes += ask.bytes;
    send_text(fd, bytes);
    for (const auto& ask : step.asks) check_answer(in, ask);
  }
  // Nothing more came than was asked for.
  EXPECT_FALSE(in.more(100ms));
  EXPECT_EQ(in.carry, "");
  EXPECT_FALSE(in.closed);
}

// Answers of random kinds and sizes, many connections' worth: each one
// ends where the next begins, and the connection's last (the hundredth)
// closes it.
TEST_F(Answers, ARandomRunOfRequestsIsAnsweredExactly) {
  std::mt19937 rng(7);
  const std::string host = api.host();
  int fd = -1;
  Fds held;
  std::optional<Reader> in;
  int on_connection = 0;
  for (int i = 0; i < 260; ++i) {
    if (!in) {
      fd = connect_small(api.port());
      ASSERT_GE(fd, 0);
      held.fds.push_back(fd);
      in.emplace(Reader{fd});
      on_connection = 0;
    }
    Ask ask;
    const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 3)(rng) == 0
                              ? std::uniform_int_distribution<std::size_t>(0, 600000)(rng)
                              : std::uniform_int_distribution<std::size_t>(0, 12000)(rng);
    const std::string bytes = "/t/bytes/" + std::to_string(n);
    switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
      case 0: ask = {request("GET", bytes, host), "200", numbered(n)}; break;
      case 1: ask = {request("HEAD", bytes, host), "200", "", std::to_string(n)}; break;
      case 2: ask = {request("POST", "/t/echo", host, std::string(n, 'q')), "200", std::string(n, 'q')}; break;
      default: ask = {request("GET", "/t/none/" + std::to_string(n), host), "404", ""}; break;
    }
    send_text(fd, ask.bytes);
    check_answer(*in, ask);
    if (::testing::Test::HasFailure()) return;
    if (++on_connection == static_cast<int>(api::connections::kRequestsPerConnection)) {
      EXPECT_TRUE(closed_within(fd, 4000ms)) << i;  // at once, not the idle 5 s
      in.reset();
    }
  }
}

// On loopback one send of a small answer is one segment: with the head
// and the body sent together, the first read takes the whole answer.
TEST_F(Answers, ASmallAnswerComesInOneRead) {
  int fd = connect_from("127.0.0.1", api.port());
  ASSERT_GE(fd, 0);
  Fds held{{fd}};
  for (std::size_t n : {1, 11, 1000, 6000}) {
    send_text(fd, request("GET", "/t/bytes/" + std::to_string(n), api.host()));
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    std::string b(64 * 1024, '\0');
    ssize_t got = ::recv(fd, b.data(), b.size(), 0);
    ASSERT_GT(got, 0);
    b.resize(static_cast<std::size_t>(got));
    const auto end = b.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << b;
    EXPECT_EQ(b.substr(end + 4), numbered(n)) << n;
  }
}

// Where the server stands on a connection. It runs in this process: its
// end is the descriptor whose peer is the client's own address.
enum class ServerEnd { Sending, Blocked, Cut };

bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Cut once the server has shut its end or let the descriptor go, Blocked
// while its socket takes no more (the peer's window is shut). Before the
// server has taken the connection it has no end either: ask for Blocked
// first.
ServerEnd server_end(int client) {
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  if (::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len) != 0) return ServerEnd::Cut;
  auto is_its_end = [&](int fd) {
    sockaddr_in peer{};
    socklen_t n = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) == 0 && n == sizeof peer &&
           same_address(peer, mine);
  };
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(e.path().filename().c_str());
    if (fd == client || !is_its_end(fd)) continue;
    tcp_info info{};
    socklen_t n = sizeof info;
    const bool open = ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &n) == 0 &&
                      info.tcpi_state == TCP_ESTABLISHED;
    pollfd p{fd, POLLOUT, 0};
    const bool full = ::poll(&p, 1, 0) == 0;
    // The number may have gone to another connection meanwhile.
    if (!is_its_end(fd) || !open) return ServerEnd::Cut;
    return full ? ServerEnd::Blocked : ServerEnd::Sending;
  }
  return ServerEnd::Cut;
}

// Whether the server's end reached `state` within `limit`; `limit` only
// ends a wait that would never see it.
bool server_reaches(int client, ServerEnd state, std::chrono::seconds limit = 60s) {
  for (const auto until = Clock::now() + limit; Clock::now() < until;) {
    if (server_end(client) == state) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// A peer that stops taking a large answer is cut once it has taken nothing
// for the write timeout; one that takes the rest while the server waits is
// served to the end. Each step waits for the server's own state, so a slow
// machine only makes it late.
TEST_F(Answers, APeerThatStopsReadingIsCutAfterTheWriteTimeout) {
  const std::size_t size = 16'000'000;
  int paused = connect_small(api.port());
  int stopped = connect_small(api.port());
  ASSERT_GE(paused, 0);
  ASSERT_GE(stopped, 0);
  Fds held{{paused, stopped}};
  const auto start = Clock::now();
  send_text(paused, request("GET", "/t/bytes/" + std::to_string(size), api.host()));
  send_text(stopped, request("GET", "/t/bytes/" + std::to_string(size), api.host()));

  // Both sockets full before either is read: Blocked is a state the
  // stopped peer's end only passes through, for the write timeout, and
  // reading the paused peer's 16 MB first may outlast it.
  ASSERT_TRUE(server_reaches(paused, ServerEnd::Blocked)) << "the server never filled the socket";
  ASSERT_TRUE(server_reaches(stopped, ServerEnd::Blocked)) << "the server never filled the socket";
  Reader a{paused, 256 * 1024};
  const std::string head = a.head();
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 ")) << head;
  EXPECT_TRUE(a.bytes(size) == numbered(size));
  EXPECT_FALSE(a.closed);

  ASSERT_TRUE(server_reaches(stopped, ServerEnd::Cut)) << "the server waits on a peer that takes nothing";
  // Its wait began after the request went; it ends within its last
  // millisecond.
  EXPECT_GE(Clock::now() - start, api::connections::kWriteTimeout - 1ms);
  // What its kernel still held comes, then the end.
  Reader b{stopped, 256 * 1024};
  std::size_t got = 0;
  while (b.more(10000ms)) {
    got += b.carry.size();
    b.carry.clear();
  }
  EXPECT_TRUE(b.closed);
  EXPECT_LT(got, size);
}

// The bytes a connection sends, on a loopback pair: the first small write
// after input waits for the next and goes with it, later writes go at
// once, and a flush sends what is held by itself.
class Sending : public ::testing::Test {
 protected:
  void SetUp() override {
    int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(l, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(l, 1), 0);
    ASSERT_EQ(::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
    peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    fd = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(l);
    ASSERT_GE(fd, 0);
    held.fds = {fd, peer};
  }
  // What reached the peer within `limit` (nothing held back comes).
  std::string arrived(std::size_t n, std::chrono::milliseconds limit = 2000ms) {
    Reader r{peer};
    while (r.carry.size() < n && r.more(limit)) {
    }
    return r.carry;
  }

  int fd = -1;
  int peer = -1;
  Fds held;
};

TEST_F(Sending, TheFirstSmallWriteAfterInputGoesWithTheNext) {
  api::connections::Outgoing out(fd);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n";
  ASSERT_TRUE(out.write(head.data(), head.size()));
  EXPECT_EQ(arrived(1, 200ms), "");
  ASSERT_TRUE(out.write("part one", 8));
  EXPECT_EQ(arrived(head.size() + 8), head + "part one");
  // Parts after it stream: each arrives with nothing written after it.
  ASSERT_TRUE(out.write("two", 3));
  EXPECT_EQ(arrived(3), "two");
  ASSERT_TRUE(out.write("three", 5));
  EXPECT_EQ(arrived(5), "three");

  // A head that ends its answer (HEAD, no body) goes when flushed.
  ASSERT_TRUE(out.input());
  ASSERT_TRUE(out.write(head.data(), head.size()));
  EXPECT_EQ(arrived(1, 200ms), "");
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(arrived(head.size()), head);

  // Input flushes too, and a head too large to hold goes at once.
  ASSERT_TRUE(out.input());
  ASSERT_TRUE(out.write("HTTP/1.1 100 Continue\r\n\r\n", 25));
  ASSERT_TRUE(out.input());
  EXPECT_EQ(arrived(25), "HTTP/1.1 100 Continue\r\n\r\n");
  const std::string large(api::connections::Outgoing::kHoldBytes, 'h');
  ASSERT_TRUE(out.write(large.data(), large.size()));
  EXPECT_TRUE(arrived(large.size()) == large);
}

// A small send buffer and a slow reader: sends stop part way, in a head or
// in a body, and go on from there; the peer gets every byte in order.
TEST_F(Sending, PartialSendsGoOnWhereTheyStopped) {
  int small = 32 * 1024;
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  std::mt19937 rng(3);
  std::string expected;
  std::vector<std::pair<std::string, std::string>> answers;
  for (int i = 0; i < 40; ++i) {
    std::string head(std::uniform_int_distribution<std::size_t>(1, 8000)(rng), 'a' + i % 26);
    std::string body = numbered(std::uniform_int_distribution<std::size_t>(1, 60000)(rng));
    expected += head + body;
    answers.emplace_back(std::move(head), std::move(body));
  }
  std::string got;
  std::thread reader([&] {
    Reader r{peer, 3000};
    while (r.carry.size() < expected.size() && r.more()) {
    }
    got = std::move(r.carry);
  });
  api::connections::Outgoing out(fd);
  for (const auto& [head, body] : answers) {
    ASSERT_TRUE(out.input());
    ASSERT_TRUE(out.write(head.data(), head.size()));
    ASSERT_TRUE(out.write(body.data(), body.size()));
  }
  reader.join();
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST_F(Sending, AfterAFailedSendNothingMoreIsSent) {
  api::connections::Outgoing out(fd);
  ::close(peer);
  held.fds.pop_back();
  const std::string chunk(64 * 1024, 'x');
  bool failed = false;
  // The peer's reset comes back on its own time: write until it is seen.
  for (auto end = Clock::now() + 10s; !failed && Clock::now() < end;) {
    failed = !out.write(chunk.data(), chunk.size());
    if (!failed) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(failed);
  EXPECT_FALSE(out.write("x", 1));
  EXPECT_FALSE(out.input());
}

TEST(ConnectionsAddress, OnlyTheMainDevicesAddressesAreItsOwn) {
  for (const char* ip : {"127.0.0.1", "::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(api::connections::is_main_device(ip)) << ip;
  for (const char* ip : {"127.0.0.2", "192.168.1.5", "::ffff:192.168.1.5", "fe80::1"})
    EXPECT_FALSE(api::connections::is_main_device(ip)) << ip;
}

}  // namespace
}  // namespace tarvo
