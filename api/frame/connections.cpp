#include "api/frame/connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/store/lock_report.h"

namespace tarvo::api::connections {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Whole milliseconds to `until`; none left is a timeout.
long long left_ms(Clock::time_point until) {
  return std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
}

// Waits on one descriptor; false on a timeout or an error.
bool wait_for(int fd, short events, Clock::time_point until) {
  for (;;) {
    auto left = left_ms(until);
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

bool Outgoing::write(const char* data, std::size_t size) {
  if (failed_) return false;
  if (size == 0) return true;
  const bool hold = first_ && held_.empty() && size < kHoldBytes;
  first_ = false;
  if (!hold) return send({data, size});
  held_.assign(data, size);
  return true;
}

// What is held, then `more`: one call while the socket takes it all.
bool Outgoing::send(std::string_view more) {
  if (failed_) return false;
  const auto began = Clock::now();
  struct Sent {
    Clock::time_point began;
    ~Sent() { tarvo::db::request_sent(Clock::now() - began); }
  } sent{began};
  iovec v[2];
  std::size_t n = 0;
  if (!held_.empty()) v[n++] = {held_.data(), held_.size()};
  if (!more.empty()) v[n++] = {const_cast<char*>(more.data()), more.size()};
  iovec* at = v;
  while (n > 0) {
    msghdr m{};
    m.msg_iov = at;
    m.msg_iovlen = n;
    ssize_t k = ::sendmsg(fd_, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    // Full: wait for room only now, as long as a send ever waited.
    if (k < 0 && errno == EAGAIN && wait_for(fd_, POLLOUT, Clock::now() + kWriteTimeout)) continue;
    if (k <= 0) {
      failed_ = true;
      held_.clear();
      return false;
    }
    // On from where the kernel stopped: past whole buffers, into a part.
    auto done = static_cast<std::size_t>(k);
    while (n > 0 && done >= at->iov_len) {
      done -= at->iov_len;
      ++at;
      --n;
    }
    if (n > 0) {
      at->iov_base = static_cast<char*>(at->iov_base) + done;
      at->iov_len -= done;
    }
  }
  held_.clear();
  return true;
}

bool is_main_device(const std::string& ip) {
  return ip == "127.0.0.1" || ip == "::1" || ip == "::ffff:127.0.0.1";
}

// One admitted connection, guarded by the listener's mutex.
struct Listener::Slot {
  enum class State : std::uint8_t { Waiting, Partial, Working };
  int fd;
  std::string ip;
  State state = State::Waiting;
  Clock::time_point since;     // when it began to wait for a head
  bool evicted = false;        // closed to make room; its place is already free
  bool head_arrived = false;   // its whole head came, not yet handled
  Clock::time_point accepted = Clock::now();
};

namespace {

bool has_head_end(const char* p, std::size_t n) {
  return n >= 4 && ::memmem(p, n, "\r\n\r\n", 4) != nullptr;
}

// What waits on the socket, unread: nothing, part of a head, or a head's end
// (a connection about to work, not one holding a place).
enum class Unread : std::uint8_t { Nothing, Part, HeadEnd };
Unread unread(int fd) {
  char b[4096];
  ssize_t n = ::recv(fd, b, sizeof b, MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) return Unread::Nothing;
  return has_head_end(b, static_cast<std::size_t>(n)) ? Unread::HeadEnd : Unread::Part;
}

}  // namespace

class Connection final : public httplib::Stream {
 public:
  Connection(Listener& listener, Listener::Slot& slot, int port, const std::atomic<bool>& stopping)
      : listener_(listener),
        slot_(slot),
        fd_(slot.fd),
        ip_(slot.ip),
        port_(port),
        stopping_(stopping),
        started_(Clock::now()),
        out_(slot.fd) {}

  // Waits for the next request; false when the peer closed or stayed idle
  // too long, or the server stops. The head's deadline starts here.
  bool await_request(bool first) {
    if (!out_.flush()) return false;
    phase_ = Phase::Head;
    head_bytes_ = 0;
    close_after_ = false;
    if (pos_ < len_) {
      listener_.waiting(&slot_, true);
      deadline_ = Clock::now() + kHeadDeadline;
      return true;
    }
    if (!first) listener_.waiting(&slot_, false);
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

  void head_read(bool empty_body) {
    listener_.working(&slot_);
    phase_ = empty_body ? Phase::NoBody : Phase::Body;
    if (phase_ == Phase::Body) {
      // What came with the head counts in the body's first window.
      handed_ = Clock::now();
      window_end_ = handed_ + kBodyWindow;
      window_bytes_ = len_ - pos_;
    }
  }
  void close_after() { close_after_ = true; }
  bool closing() const { return close_after_; }
  // A read ran out of time or bytes: whatever was answered, the
  // connection ends.
  bool failed() const { return failed_; }
  // httplib is done with an answer: a head it ended on (HEAD, no body)
  // is still held.
  bool flush() { return out_.flush(); }

  bool is_readable() const override {
    if (!out_.flush()) return false;
    if (pos_ < len_) return true;
    return wait_for(fd_, POLLIN, read_limit());
  }
  bool is_writable() const override {
    return out_.flush() && wait_for(fd_, POLLOUT, Clock::now() + kWriteTimeout);
  }

  ssize_t read(char* ptr, size_t size) override {
    // The peer may wait for what is held before it sends more (a
    // "100 Continue" before a body).
    if (!out_.input()) return broken();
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
    return out_.write(ptr, size) ? static_cast<ssize_t>(size) : -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = ip_;
    port = port_;
  }
  // httplib asks on every request; the address never changes.
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    if (!local_known_) {
      sockaddr_storage a{};
      socklen_t len = sizeof a;
      if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        numeric_address(a, len, local_ip_, local_port_);
      local_known_ = true;
    }
    ip = local_ip_;
    port = local_port_;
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

  // The latest instant the body's next bytes may come: a pause of
  // kReadTimeout ends it, and so does a window that closes short of its
  // bytes. False when the window has closed short already.
  bool body_limit(Clock::time_point& limit) {
    const auto now = Clock::now();
    roll(now);
    if (now >= window_end_) return false;
    limit = now + kReadTimeout;
    if (window_bytes_ < kBodyWindowBytes) limit = std::min(limit, window_end_);
    return true;
  }

  // Past the windows that brought their bytes.
  void roll(Clock::time_point now) {
    while (now >= window_end_ && window_bytes_ >= kBodyWindowBytes) {
      window_end_ += kBodyWindow;
      window_bytes_ = 0;
    }
  }

  // Bytes count in the window they were waited for in: a wait that ends at
  // the window's close with bytes come still counts them there.
  void body_received(std::size_t n) {
    const auto now = Clock::now();
    roll(now);
    window_bytes_ += n;
    handed_ = now;
  }

  // Refills the buffer: false on a timeout or an error; an empty buffer
  // after true is the peer's end of stream.
  bool fill() {
    pos_ = len_ = 0;
    // A window runs only while this side waits for the peer: the time the
    // handler spent on what came last is added to it, so a slow handler
    // never cuts a peer that keeps the pace, and a peer that dribbles is
    // cut whenever its bytes happen to come.
    if (phase_ == Phase::Body) window_end_ += Clock::now() - handed_;
    for (;;) {
      Clock::time_point limit = read_limit();
      if (phase_ == Phase::Body && !body_limit(limit)) return false;
      // Bytes already there are taken at once, yet only within the limit,
      // as strict as the wait for them: a peer that dribbles is still cut.
      if (left_ms(limit) <= 0) return false;
      ssize_t n = ::recv(fd_, buf_, sizeof buf_, MSG_DONTWAIT);
      if (n < 0 && errno == EAGAIN) {
        if (!wait_for(fd_, POLLIN, limit)) return false;
        n = ::recv(fd_, buf_, sizeof buf_, MSG_DONTWAIT);
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return false;
      len_ = static_cast<size_t>(n);
      if (phase_ == Phase::Body) body_received(len_);
      if (phase_ == Phase::Head && len_ > 0) listener_.head_part(&slot_, has_head_end(buf_, len_));
      return true;
    }
  }

  Listener& listener_;
  Listener::Slot& slot_;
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
  Clock::time_point window_end_{};
  Clock::time_point handed_{};  // when the body's last bytes went to the handler
  std::size_t window_bytes_ = 0;
  char buf_[16 * 1024];
  size_t pos_ = 0;
  size_t len_ = 0;
  mutable Outgoing out_;  // httplib's checks of the socket are const, and flush it
  mutable bool local_known_ = false;
  mutable std::string local_ip_;
  mutable int local_port_ = 0;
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

Listener::Slot* Listener::admit(const std::string& ip, int fd) {
  std::lock_guard l(m_);
  int& mine = per_address_[ip];
  const bool network = !is_main_device(ip);
  if (!network && mine >= kPerAddress) {
    // The main device's fresh connection takes the place of the one of its
    // address that has waited longest for a head, a half-sent one before one
    // that sent nothing yet (a window's connection between its connect and
    // its send). A whole head that came is the window's kind of request: it
    // is never the one to go, however fast others churn around it.
    Slot* oldest = nullptr;
    bool oldest_half = false;
    for (auto& [_, s] : slots_) {
      if (s->ip != ip || s->evicted || s->state == Slot::State::Working || s->head_arrived) continue;
      const Unread u = unread(s->fd);
      if (u == Unread::HeadEnd) continue;
      const bool half = s->state == Slot::State::Partial || u == Unread::Part;
      if (!oldest || half > oldest_half || (half == oldest_half && s->since < oldest->since)) {
        oldest = s.get();
        oldest_half = half;
      }
    }
    if (oldest) {
      oldest->evicted = true;
      ::shutdown(oldest->fd, SHUT_RDWR);
      --mine;
    }
  }
  if (mine >= (network ? kNetworkPerAddress : kPerAddress) ||
      (network && network_ >= kNetworkConnections)) {
    if (mine == 0) per_address_.erase(ip);
    return nullptr;
  }
  ++mine;
  if (network) ++network_;
  ++open_;
  auto slot = std::make_unique<Slot>(Slot{fd, ip, Slot::State::Waiting, Clock::now(), false});
  Slot* out = slot.get();
  slots_[fd] = std::move(slot);
  return out;
}

void Listener::leave(Slot* slot) {
  std::lock_guard l(m_);
  if (!slot->evicted) {
    auto it = per_address_.find(slot->ip);
    if (it != per_address_.end() && --it->second <= 0) per_address_.erase(it);
    if (!is_main_device(slot->ip)) --network_;
  }
  --open_;
  slots_.erase(slot->fd);
  cv_.notify_all();
}

void Listener::waiting(Slot* slot, bool partial) {
  std::lock_guard l(m_);
  if (slot->state == Slot::State::Working) slot->since = Clock::now();
  slot->state = partial ? Slot::State::Partial : Slot::State::Waiting;
}

void Listener::head_part(Slot* slot, bool end) {
  std::lock_guard l(m_);
  if (end) slot->head_arrived = true;
  else slot->state = Slot::State::Partial;
}

void Listener::working(Slot* slot) {
  std::lock_guard l(m_);
  slot->state = Slot::State::Working;
  slot->head_arrived = false;
}

void Listener::run(Http& http, Slot* slot, int port) {
  const int fd = slot->fd;
  {
    Connection conn(*this, *slot, port, stop_flag_);
    t_current = &conn;
    // A new connection's first request waited for its thread to start.
    const auto worker_wait = Clock::now() - slot->accepted;
    for (std::size_t n = 0; n < kRequestsPerConnection; ++n) {
      if (!conn.await_request(n == 0)) break;
      db::request_began(n == 0 ? worker_wait : Clock::duration{});
      bool closed = false;
      bool last = n + 1 == kRequestsPerConnection || stop_flag_.load();
      const bool answered = http.one(conn, last, closed);
      const bool flushed = conn.flush();
      db::request_ended();
      if (!flushed || !answered || closed || last || conn.closing() || conn.failed()) break;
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
  ::shutdown(fd, SHUT_RDWR);
  // The slot goes before the descriptor: a new connection may get its number.
  leave(slot);
  ::close(fd);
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
    Slot* slot = admit(ip, fd);
    if (!slot) {
      ::close(fd);
      continue;
    }
    int yes = 1;
    // An answer's last short segment goes at once, not after the peer's
    // delayed acknowledgement of the one before (about 40 ms).
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    try {
      std::thread([this, &http, slot, port] { run(http, slot, port); }).detach();
    } catch (const std::exception& e) {
      spdlog::error("no thread for a connection: {}", e.what());
      leave(slot);
      ::close(fd);
    }
  }
  ::close(listen_fd_);
  listen_fd_ = -1;
  std::unique_lock l(m_);
  // Running requests finish; past the grace their sockets are shut so the
  // reads and writes they wait on fail at once.
  if (!cv_.wait_for(l, kStopGrace, [&] { return open_ == 0; })) {
    for (auto& [fd, _] : slots_) ::shutdown(fd, SHUT_RDWR);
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
