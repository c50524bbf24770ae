/*
 * Runs each till's reads one after another on a thread of that till, with the running flag, the
 * queue and the thread handle guarded by m_. An ask queues while the flag is set and otherwise
 * starts a thread; go clears the flag in the same locked step that finds the queue empty, so no
 * ask is left behind in between.
 */
#include "api/frame/reads_ahead.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <vector>

namespace tarvo::api {

ReadsAhead::~ReadsAhead() { end(); }

void ReadsAhead::after(const std::string& till, std::function<void()> read) {
  if (!read) return;
  std::lock_guard g(m_);
  Run& r = runs_[till];
  if (r.running) {
    if (r.waiting.size() < kWaitingAtMost) r.waiting.push_back(std::move(read));
    return;
  }
  // The last run's thread has ended its work; only its join is left.
  if (r.thread.joinable()) r.thread.join();
  r.running = true;
  r.thread = std::jthread([this, till, read = std::move(read)]() mutable { go(till, std::move(read)); });
}

void ReadsAhead::go(const std::string& till, std::function<void()> read) {
  for (;;) {
    try {
      read();
    } catch (const std::exception& e) {
      spdlog::error("a read ahead failed: {}", e.what());
    } catch (...) {
      spdlog::error("a read ahead failed");
    }
    read = nullptr;  // what it holds goes before the run is seen ended
    std::lock_guard g(m_);
    Run& r = runs_.at(till);
    if (r.waiting.empty()) {
      r.running = false;
      ended_.notify_all();
      return;
    }
    read = std::move(r.waiting.front());
    r.waiting.pop_front();
  }
}

void ReadsAhead::wait() {
  // Threads are moved here under the lock and joined after it is released, so callers of after are
  // not held up by these joins.
  std::vector<std::jthread> ended;
  {
    std::unique_lock g(m_);
    ended_.wait(g, [&] {
      for (const auto& [till, r] : runs_)
        if (r.running) return false;
      return true;
    });
    for (auto& [till, r] : runs_)
      if (r.thread.joinable()) ended.push_back(std::move(r.thread));
  }
  for (auto& t : ended) t.join();
}

void ReadsAhead::end() {
  {
    std::lock_guard g(m_);
    for (auto& [till, r] : runs_) r.waiting.clear();
  }
  wait();
}

}  // namespace tarvo::api
