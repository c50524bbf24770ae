// bench/timed.h
//
// The few pieces the timed tools of bench/ share: leave on an error with its
// diagnostic, time a call in milliseconds, the machine's load to print
// beside the figures, the process's memory, and a generated shop kept
// between runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/store/db.h"
#include "testing/till_data.h"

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
inline void must(const Status& s) {
  if (!s) die(error::diagnostic(s.error()));
}

// The value at fraction p (0 to 1) of the sorted timings.
inline double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Variant n's barcode in the generated shop (testing/till_data.h).
inline std::string barcode(std::int64_t n) {
  char buf[24];  // room for any long long, as the format allows
  std::snprintf(buf, sizeof buf, "29%011lld", static_cast<long long>(n));
  return buf;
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

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS").
inline long status_kib(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long v = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::string_view(line).starts_with(key)) std::sscanf(line + std::strlen(key) + 1, "%ld", &v);
  std::fclose(f);
  return v;
}

// Resets the peak resident size to the current one (Linux 4.0 on).
inline void reset_peak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// A busy shop's size: books with purchases, weekly counts, discounts, a
// monthly payroll, one sale in forty on a customer's credit, 20,000
// customers, and the invoices spread over the years from 2023 to about now.
inline testing::TillDataSize busy_size(std::int64_t variants, std::int64_t invoices) {
  return {.variants = variants, .invoices = invoices, .customers = 20'000,
          .seconds_apart = std::max<std::int64_t>(1, 1400LL * 86400 / std::max<std::int64_t>(invoices, 1)),
          .books = true, .busy = true, .payroll = true};
}

// Takes FLAG off the arguments when it is among them.
inline bool take_flag(int& argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != flag) continue;
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    return true;
  }
  return false;
}

// The generated shop NAME.db in DIR, made once through NAME.part (so a run
// cut off leaves no half-made shop) and kept for the next runs.
inline std::filesystem::path generated_shop(const std::filesystem::path& dir, const std::string& name,
                                            const testing::TillDataSize& size) {
  namespace fs = std::filesystem;
  fs::path file = dir / (name + ".db");
  if (fs::exists(file)) return file;
  fs::create_directories(dir);
  const fs::path part = dir / (name + ".part");
  fs::remove(part);
  const auto start = std::chrono::steady_clock::now();
  {
    auto opened = db::open(part, true);
    if (!opened) die(error::diagnostic(opened.error()));
    if (auto st = testing::fill_till_data(opened->db, size); !st) die(error::diagnostic(st.error()));
  }
  fs::rename(part, file);
  std::fprintf(stderr, "generated %s in %.1f s\n", file.c_str(),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return file;
}

}  // namespace tarvo::bench
