// The frame's own cost per request: GET /api/health (guard, CORS, routing,
// wrapper) and an authenticated GET /api/me (plus the session check and one
// domain call under the database mutex), over loopback with keep-alive,
// from 8 client threads. Prints the median and the 99th percentile.
#include <cstdio>

#include "testing/api_server.h"
#include "testing/http_timing.h"

int main() {
  using tarvo::testing::time_gets;
  tarvo::testing::ApiServer api;
  auto owner = api.add_user("صاحب المحل", true);
  std::string token = api.sign_in(owner);
  constexpr int kRequests = 10000;
  constexpr int kThreads = 8;
  time_gets(api, "", "/api/health", 800, kThreads);  // warm the connections
  auto health = time_gets(api, "", "/api/health", kRequests, kThreads);
  auto me = time_gets(api, token, "/api/me", kRequests, kThreads);
  std::printf("GET /api/health: median %.0f us, p99 %.0f us, %.0f requests/s\n", health.median_us,
              health.p99_us, health.per_second);
  std::printf("GET /api/me:     median %.0f us, p99 %.0f us, %.0f requests/s\n", me.median_us,
              me.p99_us, me.per_second);
  return 0;
}
