// core/store/steps.h
//
// Long work written in steps, each a short transaction of its own on the
// shared connection, with the mutex let go between them so the tills go
// on: the work is handed a Runner that runs one step where it belongs
// (under the mutex for a write, on a reader for a read) and answers that
// step's own error. Any thread; the runner decides where a step runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "core/base/error.h"
#include "core/store/sqlite.h"
#include "core/store/wal.h"

namespace tarvo::steps {

using Step = std::function<Status(Db&)>;
using Runner = std::function<Status(const Step&)>;

// The rest after a step that took `took` (its sync included): half as
// long, at least 5 ms, as the books' first posting rests between its
// parts; the tills waiting for the mutex take it meanwhile, where the
// next step, asked for at once, would often take it again before them.
// Past the WAL's start-over mark the rest goes on until the WAL worker has
// started it over (kMostWalPause at the longest): the steps' commits would
// keep it from a run with no commit since, and the WAL would reach its
// bound, where the worker holds the tills to copy and start it over.
inline constexpr auto kLeastRest = std::chrono::milliseconds(5);
inline constexpr auto kMostWalPause = std::chrono::milliseconds(1000);
inline void rest_after(std::chrono::steady_clock::duration took) {
  std::this_thread::sleep_for(std::max<std::chrono::steady_clock::duration>(took / 2, kLeastRest));
  (void)db::wait_for_the_wal_start_over(kMostWalPause);
}

// A runner that rests after each step it runs.
inline Runner resting(Runner run) {
  return [run = std::move(run)](const Step& step) {
    const auto t0 = std::chrono::steady_clock::now();
    auto st = run(step);
    rest_after(std::chrono::steady_clock::now() - t0);
    return st;
  };
}

}  // namespace tarvo::steps
