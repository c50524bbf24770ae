// The frame's own cost per request: GET /api/health (guard, CORS, routing,
// wrapper) and an authenticated GET /api/me (plus the session check and one
// domain call under the database mutex), over loopback with keep-alive,
// from 8 client threads. Prints the median and the 99th percentile.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "testing/api_server.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double median_us = 0;
  double p99_us = 0;
  double per_second = 0;
};

Figures measure(tarvo::testing::ApiServer& api, const std::string& token, const std::string& path,
                int total, int threads) {
  std::vector<std::vector<double>> lat(threads);
  std::vector<std::thread> pool;
  auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      int n = total / threads;
      lat[t].reserve(n);
      for (int i = 0; i < n; ++i) {
        auto a = Clock::now();
        auto r = token.empty() ? api.send("GET", path) : api.send_as(token, "GET", path);
        auto b = Clock::now();
        if (r.status != 200) std::fprintf(stderr, "unexpected status %d\n", r.status);
        lat[t].push_back(std::chrono::duration<double, std::micro>(b - a).count());
      }
    });
  }
  for (auto& th : pool) th.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.median_us = all[all.size() / 2];
  f.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  f.per_second = static_cast<double>(all.size()) / secs;
  return f;
}

}  // namespace

int main() {
  tarvo::testing::ApiServer api;
  auto owner = api.add_user("صاحب المحل", true);
  std::string token = api.sign_in(owner);
  constexpr int kRequests = 10000;
  constexpr int kThreads = 8;
  measure(api, "", "/api/health", 800, kThreads);  // warm the connections
  auto health = measure(api, "", "/api/health", kRequests, kThreads);
  auto me = measure(api, token, "/api/me", kRequests, kThreads);
  std::printf("GET /api/health: median %.0f us, p99 %.0f us, %.0f requests/s\n", health.median_us,
              health.p99_us, health.per_second);
  std::printf("GET /api/me:     median %.0f us, p99 %.0f us, %.0f requests/s\n", me.median_us,
              me.p99_us, me.per_second);
  return 0;
}
