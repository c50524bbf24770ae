// api/frame/connections.h
//
// The listener and the connections of the API, so that no peer can stall
// the till: the request line and headers must arrive within kHeadDeadline of
// the connection's start (of the first byte on a reused connection), a body
// must bring kBodyWindowBytes in every kBodyWindow (or end) and never pause
// longer than kReadTimeout, an idle kept-alive connection closes after
// kIdleTimeout, one remote address holds at most kPerAddress connections
// (more are closed at once), and the shop network at most
// kNetworkConnections in all, no address more than a quarter of them. Every
// admitted connection has a thread of its own, so a request from the main
// device (127.0.0.1) never waits behind a connection from the network.
//
// The main device's connections that wait for a head (idle, or part of one
// sent) never keep a fresh one out: when its address is full, the one that
// has waited longest is closed to make room, so other local programs holding
// half-sent heads cannot shut the window out. A connection whose whole head
// has come is never the one closed.
//
// The HTTP work itself (parsing, routing, the answer) is cpp-httplib's,
// run one request at a time on each connection through `Http::one`. All
// members are safe to call from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <httplib.h>

namespace tarvo::api::connections {

inline constexpr auto kHeadDeadline = std::chrono::seconds(5);
inline constexpr auto kIdleTimeout = std::chrono::seconds(5);
inline constexpr auto kReadTimeout = std::chrono::seconds(5);  // each read of a body
inline constexpr auto kWriteTimeout = std::chrono::seconds(5);
// Long work gives up at its next step once the program stops, so a running
// request answers (the stop's 503) well within this; it leaves the rest of
// the stop's 10 s to the database's close.
inline constexpr auto kStopGrace = std::chrono::seconds(6);
inline constexpr auto kLingerTime = std::chrono::seconds(2);  // after a refusal
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;
inline constexpr std::size_t kRequestsPerConnection = 100;
inline constexpr auto kBodyWindow = std::chrono::seconds(5);
inline constexpr std::size_t kBodyWindowBytes = 16 * 1024;
inline constexpr int kPerAddress = 16;
inline constexpr int kNetworkConnections = 128;
// What one address of the network may hold: its own limit, and never more
// than a quarter of the network's share.
inline constexpr int kNetworkPerAddress = std::min(kPerAddress, kNetworkConnections / 4);

// The addresses the main device's window connects from (127.0.0.1, ::1);
// every other address counts on the network's share.
bool is_main_device(const std::string& ip);

// The bytes one connection sends, for the thread that serves it. The first
// write after input, when small (an answer's head), is held and goes out
// with the next write (the body) in one system call; every later write goes
// at once, so an answer written in parts still streams. A send never
// blocks: on a full socket it waits for room, kWriteTimeout at most each
// time, and after a failed send every send fails.
class Outgoing {
 public:
  static constexpr std::size_t kHoldBytes = 8 * 1024;

  explicit Outgoing(int fd) : fd_(fd) {}
  Outgoing(const Outgoing&) = delete;
  Outgoing& operator=(const Outgoing&) = delete;

  // False when the peer did not take the bytes (held ones included).
  bool write(const char* data, std::size_t size);
  // Sends what is held; due before any wait for the peer and before the
  // socket is shut. False once a send has failed.
  bool flush() { return held_.empty() ? !failed_ : send({}); }
  // Input is about to be read: what is held goes, and the next write is
  // the first of an answer again.
  bool input() {
    first_ = true;
    return flush();
  }

 private:
  bool send(std::string_view more);

  int fd_;
  std::string held_;
  bool first_ = true;
  bool failed_ = false;
};

// httplib's request processing, opened to our own connection loop.
class Http : public httplib::Server {
 public:
  bool one(httplib::Stream& s, bool close, bool& closed) {
    return process_request(s, close, closed, nullptr);
  }
};

// The connection a request is read from, for the head handler on the same
// thread: it ends the head's deadline and names an empty body.
class Connection;
Connection* current();
// The head was read; `empty_body` when the request has neither a length nor
// a transfer coding, so its body is empty and is not waited for.
void head_read(Connection* c, bool empty_body);
// The connection closes after this answer (a refusal with a body unread).
void close_after(Connection* c);

class Listener {
 public:
  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds host:port (0: any free port); the bound port or -1.
  int bind(const std::string& host, int port);
  // Accepts and serves connections with `http` until stop(); then lets the
  // running requests finish (at most kStopGrace) and returns.
  bool serve(Http& http);
  // Stops taking connections; idle ones close. Safe before serve().
  void stop();
  bool running() const;

 private:
  struct Slot;
  friend class Connection;

  // The new connection's slot, or none when it is refused.
  Slot* admit(const std::string& ip, int fd);
  void leave(Slot* slot);
  // The connection waits for a head (`partial`: part of one came); a part
  // of its head was read (`end`: the whole head is in); it reads a request.
  // An evicted connection stays evicted.
  void waiting(Slot* slot, bool partial);
  void head_part(Slot* slot, bool end);
  void working(Slot* slot);
  void run(Http& http, Slot* slot, int port);

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::atomic<bool> stop_flag_{false};  // read by idle connections without the lock
  bool stopping_ = false;
  bool running_ = false;
  std::map<std::string, int> per_address_;
  int network_ = 0;
  int open_ = 0;
  std::map<int, std::unique_ptr<Slot>> slots_;  // by descriptor
};

}  // namespace tarvo::api::connections
