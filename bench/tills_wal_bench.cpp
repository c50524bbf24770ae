// Four tills at once against the WAL worker: each on its own device scans
// three lines and pays, without a pause, on the shared connection behind
// its mutex, the WAL checkpointed in the background as the program does:
//   bench_tills_wal [DIR [INVOICES [SECONDS]]]
// DIR keeps the generated shop (default /tmp/tarvo-tills-wal-bench, 10,000
// invoices); each run works on a copy for SECONDS (default 20). Prints the
// pay's p50, p99 and max, the longest time the four stood still together
// (no pay or scan ended), the checkpoints by whom, the checkpoints' syncs
// that waited for a commit's sync to end, the WAL's largest size and the
// load. A till's failure (a busy database) ends the run with its cause.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/timed.h"
#include "core/base/db.h"
#include "core/base/wal.h"
#include "core/base/wal_writes.h"
#include "core/sales/sales.h"
#include "testing/till_data.h"

namespace {

using namespace tarvo;
using bench::barcode;
using bench::die;
using bench::pct;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kVariants = 20'000;
constexpr int kTills = 4;

std::uintmax_t size_of(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/tarvo-tills-wal-bench");
  const std::int64_t invoices = argc > 2 ? std::atoll(argv[2]) : 10'000;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 20;
  const fs::path seed = bench::generated_shop(dir, "till-" + std::to_string(invoices),
                                              {.variants = kVariants, .invoices = invoices});
  const fs::path copy = dir / "tills-copy.db";
  for (const char* end : {"", "-wal", "-shm"}) fs::remove(copy.string() + end);
  fs::copy_file(seed, copy);
  std::mutex mutex;
  Db conn = bench::must(db::open_existing(copy));
  {
    std::lock_guard g(mutex);
    if (auto st = db::refresh_statistics(conn); !st) die(error::diagnostic(st.error()));
  }
  auto checkpoints = bench::must(db::WalCheckpointer::start(mutex, conn, copy));
  const time::Date today = time::today();
  const auto waited0 = db::checkpoint_syncs_waited();

  std::atomic<bool> stop = false;
  std::atomic<std::int64_t> last_end{Clock::now().time_since_epoch().count()};
  std::atomic<std::int64_t> longest_still{0};
  auto ended = [&] {
    const std::int64_t now = Clock::now().time_since_epoch().count();
    const std::int64_t before = last_end.exchange(now);
    std::int64_t seen = longest_still.load();
    while (now - before > seen && !longest_still.compare_exchange_weak(seen, now - before)) {
    }
  };
  std::vector<std::vector<double>> pays(kTills);
  std::vector<std::thread> tills;
  for (int t = 0; t < kTills; ++t) {
    tills.emplace_back([&, t] {
      const Actor cashier{1, "صاحب المحل", Role::Owner, "till " + std::to_string(t)};
      std::mt19937 rng(11 + t);
      std::uniform_int_distribution<std::int64_t> pick(1, kVariants);
      int n = 0;
      while (!stop) {
        for (int k = 0; k < 3; ++k) {
          std::lock_guard g(mutex);
          const auto at = Clock::now();
          if (auto v = sales::scan_barcode(conn, cashier, barcode(pick(rng)), std::nullopt, today); !v)
            die("scan after " + std::to_string(std::chrono::duration<double, std::milli>(Clock::now() - at).count()) +
                " ms: " + error::diagnostic(v.error()));
          ended();
        }
        const auto t0 = Clock::now();
        {
          std::lock_guard g(mutex);
          if (auto done = sales::pay(conn, cashier, sales::PayInput{}, std::nullopt, today); !done)
            die("pay after " + std::to_string(std::chrono::duration<double, std::milli>(Clock::now() - t0).count()) +
                " ms: " + error::diagnostic(done.error()));
        }
        ended();
        // The first few warm the caches and the statements.
        if (++n > 5) pays[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    });
  }
  std::uintmax_t wal_most = 0;
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    wal_most = std::max(wal_most, size_of(copy.string() + "-wal"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop = true;
  for (auto& t : tills) t.join();
  std::vector<double> all;
  for (const auto& p : pays) all.insert(all.end(), p.begin(), p.end());
  std::printf("%lld invoices, %d tills, %d s: %zu pays, pay p50 %.2f p99 %.2f max %.2f ms; "
              "all four still at most %.1f ms; checkpoints by the worker %lld, by commits %lld, "
              "under the mutex %lld; checkpoint syncs that waited for a commit's %lld; WAL at most %.1f MiB; "
              "load %s\n",
              static_cast<long long>(invoices), kTills, seconds, all.size(), pct(all, 0.5), pct(all, 0.99),
              all.empty() ? 0.0 : *std::max_element(all.begin(), all.end()),
              static_cast<double>(longest_still.load()) / 1e6,
              static_cast<long long>(checkpoints->worker_checkpoints()),
              static_cast<long long>(checkpoints->commit_checkpoints()),
              static_cast<long long>(checkpoints->bound_checkpoints()),
              static_cast<long long>(db::checkpoint_syncs_waited() - waited0),
              static_cast<double>(wal_most) / (1024.0 * 1024.0), bench::load().c_str());
  checkpoints.reset();
  conn.close();
  for (const char* end : {"", "-wal", "-shm"}) fs::remove(copy.string() + end);
}
