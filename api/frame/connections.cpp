#include "api/frame/connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <spdlog/spdlog.h>

namespace tarvo::api::connections {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits on one descriptor; false on a timeout or an error.
bool wait_for(int fd, short events, Clock::time_point until) {
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

void numeric_address(const sockaddr_storage& a, socklen_t len, std::string& ip, int& port) {
  char host[NI_MAXHOST] = "";
  char serv[NI_MAXSERV] = "";
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&a), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(serv);
  }
}

}  // namespace

bool is_main_device(const std::string& ip) {
  return ip == "127.0.0.1" || ip == "::1" || ip == "::ffff:127.0.0.1";
}

class Connection final : public httplib::Stream {
 public:
  Connection(int fd, std::string ip, int port, const std::atomic<bool>& stopping)
      : fd_(fd), ip_(std::move(ip)), port_(port), stopping_(stopping), started_(Clock::now()) {}

  // Waits for the next request; false when the peer closed or stayed idle
  // too long, or the server stops. The head's deadline starts here.
  bool await_request(bool first) {
    phase_ = Phase::Head;
    head_bytes_ = 0;
    close_after_ = false;
    if (pos_ < len_) {
      deadline_ = Clock::now() + kHeadDeadline;
      return true;
    }
    // A new connection has its whole deadline for the first request; a
    // kept-alive one may stay idle for its time, then the head has its own.
    const auto idle_end = first ? started_ + kHeadDeadline : Clock::now() + kIdleTimeout;
    for (;;) {
      if (stopping_.load()) return false;
      auto slice = std::min(idle_end, Clock::now() + milliseconds(200));
      if (wait_for(fd_, POLLIN, slice)) break;
      if (Clock::now() >= idle_end) return false;
    }
    deadline_ = first ? started_ + kHeadDeadline : Clock::now() + kHeadDeadline;
    return true;
  }

  void head_read(bool empty_body) { phase_ = empty_body ? Phase::NoBody : Phase::Body; }
  void close_after() { close_after_ = true; }
  bool closing() const { return close_after_; }
  // A read ran out of time or bytes: whatever was answered, the
  // connection ends.
  bool failed() const { return failed_; }

  bool is_readable() const override {
    if (pos_ < len_) return true;
    return wait_for(fd_, POLLIN, read_limit());
  }
  bool is_writable() const override {
    return wait_for(fd_, POLLOUT, Clock::now() + kWriteTimeout);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (phase_ == Phase::NoBody) return 0;
    if (pos_ == len_) {
      if (!fill()) return broken();
      if (len_ == 0) return 0;
    }
    size_t n = std::min(size, len_ - pos_);
    if (phase_ == Phase::Head) {
      head_bytes_ += n;
      if (head_bytes_ > kMaxHeadBytes) return broken();
    }
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      if (!wait_for(fd_, POLLOUT, Clock::now() + kWriteTimeout)) return -1;
      ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return -1;
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = ip_;
    port = port_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) numeric_address(a, len, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  enum class Phase : std::uint8_t { Head, Body, NoBody };

  ssize_t broken() {
    failed_ = true;
    return -1;
  }

  Clock::time_point read_limit() const {
    return phase_ == Phase::Head ? deadline_ : Clock::now() + kReadTimeout;
  }

  // Refills the buffer: false on a timeout or an error; an empty buffer
  // after true is the peer's end of stream.
  bool fill() {
    pos_ = len_ = 0;
    for (;;) {
      if (!wait_for(fd_, POLLIN, read_limit())) return false;
      ssize_t n = ::recv(fd_, buf_, sizeof buf_, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return false;
      len_ = static_cast<size_t>(n);
      return true;
    }
  }

  int fd_;
  std::string ip_;
  int port_;
  const std::atomic<bool>& stopping_;
  Clock::time_point started_;
  Clock::time_point deadline_{};
  Phase phase_ = Phase::Head;
  std::size_t head_bytes_ = 0;
  bool close_after_ = false;
  bool failed_ = false;
  char buf_[16 * 1024];
  size_t pos_ = 0;
  size_t len_ = 0;
};

namespace {
thread_local Connection* t_current = nullptr;
}  // namespace

Connection* current() { return t_current; }
void head_read(Connection* c, bool empty_body) {
  if (c) c->head_read(empty_body);
}
void close_after(Connection* c) {
  if (c) c->close_after();
}

Listener::Listener() {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

Listener::~Listener() {
  stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

int Listener::bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  // No SO_REUSEPORT: a second copy of the program must not share the port
  // instead of moving to a free one.
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  bool ok = fd >= 0 && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0;
  ::freeaddrinfo(found);
  if (!ok) {
    int e = errno;
    if (fd >= 0) ::close(fd);
    errno = e;
    return -1;
  }
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::string ip;
  int bound = -1;
  numeric_address(a, len, ip, bound);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = fd;
  return bound;
}

bool Listener::admit(const std::string& ip) {
  std::lock_guard l(m_);
  int& mine = per_address_[ip];
  const bool network = !is_main_device(ip);
  if (mine >= kPerAddress || (network && network_ >= kNetworkConnections)) {
    if (mine == 0) per_address_.erase(ip);
    return false;
  }
  ++mine;
  if (network) ++network_;
  ++open_;
  return true;
}

void Listener::leave(const std::string& ip) {
  std::lock_guard l(m_);
  auto it = per_address_.find(ip);
  if (it != per_address_.end() && --it->second <= 0) per_address_.erase(it);
  if (!is_main_device(ip)) --network_;
  --open_;
  cv_.notify_all();
}

void Listener::run(Http& http, int fd, std::string ip, int port) {
  {
    std::lock_guard l(m_);
    fds_.insert(fd);
  }
  {
    Connection conn(fd, ip, port, stop_flag_);
    t_current = &conn;
    for (std::size_t n = 0; n < kRequestsPerConnection; ++n) {
      if (!conn.await_request(n == 0)) break;
      bool closed = false;
      bool last = n + 1 == kRequestsPerConnection || stop_flag_.load();
      if (!http.one(conn, last, closed) || closed || last || conn.closing() || conn.failed()) break;
    }
    t_current = nullptr;
    // A refusal leaves the peer's body unread; closing on it would reset the
    // connection before the peer reads the answer. The rest is read and
    // dropped for a short while after our side is shut.
    if (conn.closing()) {
      ::shutdown(fd, SHUT_WR);
      const auto until = Clock::now() + kLingerTime;
      char sink[16 * 1024];
      while (wait_for(fd, POLLIN, until) && ::recv(fd, sink, sizeof sink, 0) > 0) {
      }
    }
  }
  {
    std::lock_guard l(m_);
    fds_.erase(fd);
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  leave(ip);
}

bool Listener::serve(Http& http) {
  {
    std::lock_guard l(m_);
    if (listen_fd_ < 0) return false;
    if (stopping_) return true;
    running_ = true;
  }
  while (!stop_flag_.load()) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (stop_flag_.load()) break;
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: wait a moment instead of spinning.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(milliseconds(10));
      continue;
    }
    std::string ip;
    int port = 0;
    numeric_address(a, len, ip, port);
    if (!admit(ip)) {
      ::close(fd);
      continue;
    }
    int yes = 1;
    // Head and body go out as two writes; without this every answer waits
    // for the peer's delayed acknowledgement (about 40 ms).
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    try {
      std::thread([this, &http, fd, ip, port] { run(http, fd, ip, port); }).detach();
    } catch (const std::exception& e) {
      spdlog::error("no thread for a connection: {}", e.what());
      ::close(fd);
      leave(ip);
    }
  }
  ::close(listen_fd_);
  listen_fd_ = -1;
  std::unique_lock l(m_);
  // Running requests finish; past the grace their sockets are shut so the
  // reads and writes they wait on fail at once.
  if (!cv_.wait_for(l, kStopGrace, [&] { return open_ == 0; })) {
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    cv_.wait(l, [&] { return open_ == 0; });
  }
  running_ = false;
  return true;
}

void Listener::stop() {
  stop_flag_.store(true);
  {
    std::lock_guard l(m_);
    stopping_ = true;
  }
  if (wake_[1] >= 0) {
    char c = 1;
    (void)!::write(wake_[1], &c, 1);
  }
}

bool Listener::running() const {
  std::lock_guard l(m_);
  return running_;
}

}  // namespace tarvo::api::connections
