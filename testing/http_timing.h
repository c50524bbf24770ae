// testing/http_timing.h
//
// Timing of one GET route over loopback with keep-alive from several client
// threads, for the benchmark tools: median and 99th percentile latency and
// the requests answered per second. A status other than 200 is reported on
// standard error, so a broken route never passes for a fast one.
#pragma once

#include <string>

#include "testing/api_server.h"

namespace tarvo::testing {

struct HttpFigures {
  double median_us = 0;
  double p99_us = 0;
  double per_second = 0;
};

// `total` requests spread over `threads` clients; an empty token sends none.
HttpFigures time_gets(ApiServer& api, const std::string& token, const std::string& path, int total,
                      int threads);

}  // namespace tarvo::testing
