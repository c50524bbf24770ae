// api/frame/reads_ahead.h
//
// Reads ahead that a request leaves behind it: after a till's answer, pages
// its next write will need, read on a thread of their own so that neither
// this answer nor the till's next request waits for them. One runs at a
// time per till, in the order asked; a till that asks faster than its reads
// end has at most kWaitingAtMost waiting, and an ask beyond them is dropped
// (the write reads what none read ahead). All members are safe to call from
// any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tarvo::api {

class ReadsAhead {
 public:
  static constexpr std::size_t kWaitingAtMost = 16;

  ReadsAhead() = default;
  ~ReadsAhead();
  ReadsAhead(const ReadsAhead&) = delete;
  ReadsAhead& operator=(const ReadsAhead&) = delete;

  // Runs `read` for `till` on a thread of its own, or after those asked
  // before it. A fault inside `read` is logged and ends only that read.
  void after(const std::string& till, std::function<void()> read);
  // Waits until none runs or waits.
  void wait();
  // Drops those waiting and waits for those running: the server's end,
  // before the database closes (a stop waits for no queue of them).
  void end();

 private:
  struct Run {
    std::jthread thread;
    std::deque<std::function<void()>> waiting;
    bool running = false;
  };
  void go(const std::string& till, std::function<void()> read);

  std::mutex m_;
  std::condition_variable ended_;
  std::map<std::string, Run> runs_;
};

}  // namespace tarvo::api
