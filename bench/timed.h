// bench/timed.h
//
// The few pieces the timed tools of bench/ share: leave on an error with its
// diagnostic, time a call in milliseconds, and the machine's load to print
// beside the figures.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "core/base/error.h"

namespace tarvo::bench {

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(Result<T> r) {
  if (!r) die(error::diagnostic(r.error()));
  return std::move(*r);
}

inline double ms_of(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The one-minute load average, as /proc/loadavg has it.
inline std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

}  // namespace tarvo::bench
