/*
 * One background thread accepts connections and gathers bytes, while the test waits in job() for
 * finished ones. Finished jobs are shared under m_, and stop_ ends the thread.
 */
#include "testing/loopback_printer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tarvo::testing {

namespace {

int bound_socket(int rcvbuf) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Set before listen so accepted sockets inherit it.
  if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which port_of reads back after the bind.
  a.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  return fd;
}

int port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

}  // namespace

LoopbackPrinter::LoopbackPrinter(Mode mode) : mode_(mode) {
  listen_fd_ = bound_socket(mode == Mode::Stalls ? 1024 : 0);
  if (::listen(listen_fd_, 8) != 0) throw std::runtime_error("listen");
  port_ = port_of(listen_fd_);
  // Started last, once the socket listens and port_ is set, so a client can connect as soon as the
  // constructor returns.
  thread_ = std::thread([this] { serve(); });
}

LoopbackPrinter::~LoopbackPrinter() {
  stop_ = true;
  // Joined before any descriptor is closed, because serve() uses them and fills held_ without a
  // lock.
  thread_.join();
  for (int fd : held_) ::close(fd);
  ::close(listen_fd_);
}

void LoopbackPrinter::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The short timeout is what lets the loop notice stop_ when no client comes.
    if (::poll(&p, 1, 50) <= 0) continue;
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    if (mode_ == Mode::Stalls) {
      // Kept open and unread until destruction; a stalled connection never becomes a job.
      held_.push_back(c);
      continue;
    }
    std::vector<std::uint8_t> got;
    std::uint8_t buf[65536];
    while (!stop_) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 50) <= 0) continue;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    ::close(c);
    std::lock_guard l(m_);
    // Stored only once the connection is over, so job() never returns bytes still growing.
    jobs_.push_back(std::move(got));
    cv_.notify_all();
  }
}

std::vector<std::uint8_t> LoopbackPrinter::job(std::size_t n, std::chrono::milliseconds wait) {
  std::unique_lock l(m_);
  // Index n needs n + 1 finished jobs; one already there returns without waiting.
  cv_.wait_for(l, wait, [&] { return jobs_.size() > n; });
  return jobs_.size() > n ? jobs_[n] : std::vector<std::uint8_t>();
}

std::size_t LoopbackPrinter::jobs_done() {
  std::lock_guard l(m_);
  return jobs_.size();
}

int closed_loopback_port() {
  int fd = bound_socket(0);
  int port = port_of(fd);
  ::close(fd);
  return port;
}

}  // namespace tarvo::testing
