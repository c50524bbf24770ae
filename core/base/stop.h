// core/base/stop.h
//
// The program's stop: requested once, when SIGTERM or SIGINT comes, and
// never taken back. Long work (a backup and its read-back, a restore before
// its swap, the online copy's transfers, an import's rows, the books'
// parts, a schema upgrade's versions) checks it at each of its steps and gives up as a failed run does:
// its transaction rolled back, its work files removed. Every SQLite
// statement that runs long gives up too (the connections' progress
// handler, core/store/sqlite.cpp), so one step is never long. Safe from any
// thread; request() is also safe from a signal handler.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/error.h"

namespace tarvo::stop {

// What a request cut short by the stop answers.
inline constexpr std::string_view kStopping =
    "البرنامج بيتقفل دلوقتي، فالطلب ده ما اتنفذش. افتح البرنامج تاني وجرّب.";

namespace detail {
inline std::atomic<bool> requested{false};
}  // namespace detail

inline void request() { detail::requested.store(true, std::memory_order_relaxed); }
inline bool requested() { return detail::requested.load(std::memory_order_relaxed); }

inline CoreError stopping() { return CoreError::conflict(std::string(kStopping)); }

// The check of one step: the stop's failure once it was requested.
inline Status check() {
  if (requested()) return fail(stopping());
  return {};
}

namespace detail {
inline std::atomic<void (*)(std::string_view)> point_hook{nullptr};
}  // namespace detail
// Tests only: `hook` is called at every hold point's step in this process
// (nullptr: none), on the thread that reaches it.
inline void set_point_hook_for_tests(void (*hook)(std::string_view)) { detail::point_hook.store(hook); }

// A test seam: when TARVO_TEST_HOLD_AT names this step, the work prints
// {"held":"<step>"} on standard output and waits there for the stop, so a
// test sends its signal while the work is known to be under way.
// "<step>#N" holds at the step's Nth time only (a piece, a row, a part
// further on).
inline void hold_point(std::string_view step) {
  if (auto* hook = detail::point_hook.load(std::memory_order_relaxed)) hook(step);
  const char* env = std::getenv("TARVO_TEST_HOLD_AT");
  if (!env) return;
  std::string_view at = env;
  long nth = 1;
  if (auto hash = at.find('#'); hash != std::string_view::npos) {
    nth = std::strtol(env + hash + 1, nullptr, 10);
    at = at.substr(0, hash);
  }
  if (step != at) return;
  static std::atomic<long> seen{0};
  if (++seen != nth) return;
  std::printf("{\"held\":\"%.*s\"}\n", static_cast<int>(step.size()), step.data());
  std::fflush(stdout);
  while (!requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Tests only: a stop requested by one case must not reach the next.
inline void reset_for_tests() { detail::requested.store(false, std::memory_order_relaxed); }

}  // namespace tarvo::stop
