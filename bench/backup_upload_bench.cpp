// An upload of a real backup of years of trade over HTTP, streamed to disk
// by POST /api/backup/upload: its time and the server's peak memory, and
// the till's barcode look-ups over HTTP while the upload runs:
//   bench_backup_upload_bench [INVOICES [VARIANTS]]
// The defaults are five years of trade: 1,750,000 invoices, 100,000
// variants.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "api/backup_routes.h"
#include "testing/api_server.h"
#include "testing/people.h"
#include "testing/till_data.h"

namespace {

using namespace tarvo;
using Clock = std::chrono::steady_clock;

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_mib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}
double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  testing::TillDataSize size{.variants = 100'000, .invoices = 1'750'000};
  if (argc > 1) size.invoices = std::atoll(argv[1]);
  if (argc > 2) size.variants = std::atoll(argv[2]);
  testing::ApiServer api(std::nullopt, {"tarvo://localhost"},
                         [](api::AppState& s) { s.backups = api::backup_routes::local_backups(); });
  std::int64_t owner_id = 0;
  {
    std::lock_guard l(api.state().db->mutex);
    if (!testing::fill_till_data(api.db(), size)) return 1;
    testing::set_up_owner(api.db(), "ShopOwner#2026x");
    owner_id = api.db().one<std::int64_t>("SELECT id FROM users WHERE role = 'owner'").value().value();
  }
  std::string token = api.sign_in(owner_id);
  auto run = api.send_as(token, "POST", "/api/backup/run");
  auto made = nlohmann::json::parse(run.body, nullptr, false);
  if (run.status != 200 || !made.value("ok", false)) {
    std::fprintf(stderr, "backup failed: %s\n", run.body.c_str());
    return 1;
  }
  auto file = std::filesystem::path(made["folder"].get<std::string>()) / made["file_name"].get<std::string>();
  auto bytes = std::filesystem::file_size(file);
  std::printf("backup of %lld invoices: %.0f MiB\n", static_cast<long long>(size.invoices),
              bytes / 1048576.0);

  std::atomic<bool> stop = false;
  std::vector<double> scan_ms;
  std::thread till([&] {
    httplib::Client c("127.0.0.1", api.port());
    httplib::Headers h{{"Host", api.host()}, {"Authorization", "Bearer " + token}};
    std::int64_t n = 0;
    while (!stop) {
      char code[16];
      std::snprintf(code, sizeof code, "29%011lld", static_cast<long long>(n++ % size.variants + 1));
      auto t = Clock::now();
      auto r = c.Get((std::string("/api/variants/lookup?code=") + code).c_str(), h);
      if (r) scan_ms.push_back(seconds_since(t) * 1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  reset_peak();
  double before = peak_mib();
  auto t = Clock::now();
  httplib::Client c("127.0.0.1", api.port());
  c.set_write_timeout(600);
  c.set_read_timeout(600);
  std::ifstream in(file, std::ios::binary);
  auto sent = c.Post(
      "/api/backup/upload", {{"Host", api.host()}, {"Authorization", "Bearer " + token}}, bytes,
      [&](std::size_t, std::size_t length, httplib::DataSink& sink) {
        std::vector<char> buf(std::min<std::size_t>(length, 1 << 20));
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        sink.write(buf.data(), static_cast<std::size_t>(in.gcount()));
        return in.gcount() > 0;
      },
      "application/octet-stream");
  double upload_s = seconds_since(t);
  double peak = peak_mib();
  stop = true;
  till.join();
  if (!sent || sent->status != 200) {
    std::fprintf(stderr, "upload failed: %s\n", sent ? sent->body.c_str() : "no answer");
    return 1;
  }
  std::sort(scan_ms.begin(), scan_ms.end());
  auto pct = [&](double p) { return scan_ms.empty() ? 0 : scan_ms[std::size_t(p * (scan_ms.size() - 1))]; };
  std::printf("upload: %.1f s, peak memory %.0f MiB (%.0f MiB before it)\n", upload_s, peak, before);
  std::printf("till look-ups during the upload: %zu, median %.2f ms, p99 %.2f ms, max %.2f ms\n",
              scan_ms.size(), pct(0.5), pct(0.99), scan_ms.empty() ? 0 : scan_ms.back());
  return 0;
}
