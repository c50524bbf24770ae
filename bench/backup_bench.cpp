// Times one backup and one restore of a shop with years of till data, with
// the peak memory of each, and the till's barcode scans while the backup
// runs (they share the live connection's mutex with the backup's two short
// phases):
//   bench_backup_bench [INVOICES [VARIANTS]]
// The defaults are five years of trade: 1,750,000 invoices 90 seconds
// apart, 100,000 variants.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/backup/restore.h"
#include "core/backup/writer.h"
#include "core/store/db.h"
#include "testing/people.h"
#include "testing/temp_dir.h"
#include "testing/till_data.h"

namespace {

using namespace tarvo;
using Clock = std::chrono::steady_clock;

// The peak resident memory since the last reset, in MiB.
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
  testing::TempDir dir;
  db::SharedDatabase live;
  {
    auto opened = db::open(dir / "tarvo.db", true);
    if (!opened) return 1;
    live.conn = std::move(opened->db);
    live.path = opened->path;
  }
  auto t0 = Clock::now();
  if (!testing::fill_till_data(live.conn, size)) return 1;
  testing::set_up_owner(live.conn, "ShopOwner#2026x");
  std::printf("data: %lld invoices, %lld variants, %.0f MiB file, made in %.1f s\n",
              static_cast<long long>(size.invoices), static_cast<long long>(size.variants),
              std::filesystem::file_size(live.path) / 1048576.0, seconds_since(t0));

  // Till scans on the shared connection while the backup runs.
  std::atomic<bool> stop = false;
  std::vector<double> scan_ms;
  std::thread till([&] {
    std::int64_t n = 0;
    while (!stop) {
      char code[24];  // room for any long long, as the format allows
      std::snprintf(code, sizeof code, "29%011lld", static_cast<long long>(n++ % size.variants + 1));
      auto t = Clock::now();
      {
        std::lock_guard hold(live.mutex);
        (void)live.conn.one<std::int64_t>("SELECT id FROM variants WHERE barcode = ?1", code);
      }
      scan_ms.push_back(seconds_since(t) * 1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  reset_peak();
  auto t1 = Clock::now();
  auto run = backup::create(live, backup::BackupKind::Manual);
  double backup_s = seconds_since(t1);
  double backup_peak = peak_mib();
  stop = true;
  till.join();
  if (!run || !run->ok) {
    std::fprintf(stderr, "backup failed: %s\n",
                 run ? run->error.c_str() : error::diagnostic(run.error()).c_str());
    return 1;
  }
  std::sort(scan_ms.begin(), scan_ms.end());
  auto pct = [&](double p) { return scan_ms.empty() ? 0 : scan_ms[std::size_t(p * (scan_ms.size() - 1))]; };
  std::printf("backup: %.1f s, file %.0f MiB, peak memory %.0f MiB\n", backup_s,
              run->size / 1048576.0, backup_peak);
  std::printf("till scans during the backup: %zu, median %.2f ms, p99 %.2f ms, max %.2f ms\n",
              scan_ms.size(), pct(0.5), pct(0.99), scan_ms.empty() ? 0 : scan_ms.back());

  reset_peak();
  auto t2 = Clock::now();
  auto restored = backup::restore(live, testing::owner(live.conn),
                                  std::filesystem::path(run->folder) / run->file_name,
                                  {auth::SecretKind::Password, "ShopOwner#2026x"});
  double restore_s = seconds_since(t2);
  if (!restored) {
    std::fprintf(stderr, "restore failed: %s\n", error::diagnostic(restored.error()).c_str());
    return 1;
  }
  std::printf("restore (with its safety backup): %.1f s, peak memory %.0f MiB\n", restore_s,
              peak_mib());
  return 0;
}
