// The first load of the page by a browser on the shop's network: a fresh
// connection fetches the page and the script and stylesheet it names from
// the built program's embedded front end, the answers decoded as a browser
// would. Timed for a browser that takes Brotli, one that takes only gzip
// and one that takes neither. Prints the median and the slowest of the
// rounds (the first round of each is the first load after start-up).
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "apps/desktop/assets.h"
#include "apps/desktop/native.h"
#include "bench/timed.h"
#include "testing/api_server.h"

namespace {

using namespace tarvo;

// One first load; the bytes received after decoding.
std::size_t load_page(int port, const std::string& accept) {
  httplib::Client cli("127.0.0.1", port);
  httplib::Headers h;
  if (!accept.empty()) h.emplace("Accept-Encoding", accept);
  auto page = cli.Get("/", h);
  if (!page || page->status != 200) bench::die("the page did not load");
  std::size_t bytes = page->body.size();
  static const std::regex named(R"((/assets/[A-Za-z0-9_.-]+\.(js|css)))");
  for (std::sregex_iterator it(page->body.begin(), page->body.end(), named), end; it != end; ++it) {
    auto file = cli.Get((*it)[1].str(), h);
    if (!file || file->status != 200) bench::die("missing " + (*it)[1].str());
    bytes += file->body.size();
  }
  return bytes;
}

}  // namespace

int main() {
  if (assets::embedded().entries.empty()) bench::die("this build embeds no front end (web/dist)");
  constexpr int kRounds = 30;
  for (const char* accept : {"gzip, deflate, br", "gzip, deflate", ""}) {
    // A fresh program each time, so the first round is a true first load.
    auto files = std::make_shared<native::EmbeddedWebAssets>(assets::embedded());
    testing::ApiServer api(std::nullopt, {"tarvo://localhost"},
                           [&](api::AppState& s) { s.web_assets = files; });
    std::vector<double> ms;
    std::size_t bytes = 0;
    for (int i = 0; i < kRounds; ++i) ms.push_back(bench::ms_of([&] { bytes = load_page(api.port(), accept); }));
    const double first = ms.front();
    std::sort(ms.begin(), ms.end());
    std::printf("first page load, Accept-Encoding \"%s\": first %.1f ms, median %.1f ms, slowest %.1f ms (%zu bytes decoded, load %s)\n",
                accept, first, ms[ms.size() / 2], ms.back(), bytes, bench::load().c_str());
  }
  return 0;
}
