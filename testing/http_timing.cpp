/*
 * Runs the same GET from several threads, each timing its own requests, then merges the samples
 * into latency figures and a rate.
 */
#include "testing/http_timing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace tarvo::testing {

HttpFigures time_gets(ApiServer& api, const std::string& token, const std::string& path, int total,
                      int threads) {
  using Clock = std::chrono::steady_clock;
  // One list per thread, sized before any thread starts, so the threads append without a lock.
  std::vector<std::vector<double>> lat(threads);
  std::vector<std::thread> pool;
  auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      // Division rounds down and each thread sends at least one: 1000 over 3 sends 999, 2 over 4
      // sends 4.
      int n = std::max(1, total / threads);
      lat[t].reserve(n);
      for (int i = 0; i < n; ++i) {
        auto a = Clock::now();
        auto r = token.empty() ? api.send("GET", path) : api.send_as(token, "GET", path);
        auto b = Clock::now();
        if (r.status != 200) std::fprintf(stderr, "%s: unexpected status %d\n", path.c_str(), r.status);
        lat[t].push_back(std::chrono::duration<double, std::micro>(b - a).count());
      }
    });
  }
  for (auto& th : pool) th.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  HttpFigures f;
  // With 100 samples these are the sorted entries 50 and 99; a single sample serves as both.
  f.median_us = all[all.size() / 2];
  f.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  f.per_second = static_cast<double>(all.size()) / secs;
  return f;
}

}  // namespace tarvo::testing
