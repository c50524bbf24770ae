// testing/loopback_printer.h
//
// A network receipt printer for tests: a TCP listener on 127.0.0.1 that
// takes connections one after the other and keeps what each one sent until
// it closed. A stalled printer accepts the connection with a tiny receive
// buffer and never reads, so a writer fills the path and must time out.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::testing {

class LoopbackPrinter {
 public:
  enum class Mode { Reads, Stalls };
  explicit LoopbackPrinter(Mode mode = Mode::Reads);
  ~LoopbackPrinter();
  LoopbackPrinter(const LoopbackPrinter&) = delete;
  LoopbackPrinter& operator=(const LoopbackPrinter&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The bytes of the n-th finished connection (0-based), waiting up to
  // `wait` for it; empty when it did not come.
  std::vector<std::uint8_t> job(std::size_t n,
                                std::chrono::milliseconds wait = std::chrono::seconds(5));
  std::size_t jobs_done();

 private:
  void serve();

  Mode mode_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::vector<std::uint8_t>> jobs_;
  std::vector<int> held_;
  std::thread thread_;
};

// A loopback port on which nothing listens (bound, then closed).
int closed_loopback_port();

}  // namespace tarvo::testing
