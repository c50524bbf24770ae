// The pay of a cash sale as history grows: on generated shops of 100,000
// variants and 10,000, 100,000 and 1,000,000 invoices, the till's pay of a
// three-line and of a twenty-line cart (the scans untimed), on the shared
// connection behind its mutex, WAL checkpoints and the kept groups' fold
// in the background as the program runs them:
//   bench_pay [--busy] [DIR [INVOICES...]]
// --busy takes the busy shop of years of history (bench::busy_size).
// DIR keeps the generated shops between runs (default
// /tmp/tarvo-pay-bench); each run works on a copy. Prints p50 and p99 in
// milliseconds per size, with the machine's load.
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
#include "core/reports/span_fold.h"
#include "core/sales/sales.h"
#include "core/store/db.h"
#include "core/store/wal.h"
#include "testing/till_data.h"

namespace {

using namespace tarvo;
using bench::barcode;
using bench::die;
using bench::pct;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kVariants = 100'000;
constexpr int kSales = 300;
constexpr int kCarts = 60;

bool g_busy = false;

void run_size(const fs::path& dir, std::int64_t invoices) {
  const fs::path seed =
      bench::generated_shop(dir, (g_busy ? "busy-till-" : "till-") + std::to_string(invoices),
                            g_busy ? bench::busy_size(kVariants, invoices)
                                   : testing::TillDataSize{.variants = kVariants, .invoices = invoices});
  const fs::path copy = dir / "pay-copy.db";
  fs::remove(copy);
  fs::remove(copy.string() + "-wal");
  fs::remove(copy.string() + "-shm");
  fs::copy_file(seed, copy);
  std::mutex mutex;
  Db conn = bench::must(db::open_existing(copy));
  {
    std::lock_guard g(mutex);
    if (auto st = db::refresh_statistics(conn); !st) die(error::diagnostic(st.error()));
  }
  auto checkpoints = bench::must(db::WalCheckpointer::start(mutex, conn, copy));
  auto folds = bench::must(reports::SpanFolder::start(mutex, conn));
  const Actor cashier{1, "صاحب المحل", Role::Owner, "الجهاز الرئيسي"};
  const time::Date today = time::today();
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::int64_t> pick(1, kVariants);
  {
    std::lock_guard g(mutex);
    if (auto open = sales::open_invoice_id(conn, cashier.device); open && *open)
      if (auto st = sales::hold_current(conn, cashier); !st) die(error::diagnostic(st.error()));
  }
  const auto sell = [&](int lines, int n) {
    std::vector<double> ms;
    for (int s = 0; s < n; ++s) {
      for (int k = 0; k < lines; ++k) {
        std::lock_guard g(mutex);
        if (auto v = sales::scan_barcode(conn, cashier, barcode(pick(rng)), std::nullopt, today); !v)
          die(error::diagnostic(v.error()));
      }
      // A till's sales come apart; the background work runs between them.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto t0 = Clock::now();
      {
        std::lock_guard g(mutex);
        if (auto done = sales::pay(conn, cashier, sales::PayInput{}, std::nullopt, today); !done)
          die(error::diagnostic(done.error()));
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return ms;
  };
  (void)sell(3, 20);  // warm the caches and the statements
  const auto three = sell(3, kSales);
  const auto twenty = sell(20, kCarts);
  std::printf("%8lld invoices  pay of 3 lines p50 %.2f p99 %.2f ms  of 20 lines p50 %.2f p99 %.2f ms  load %s\n",
              static_cast<long long>(invoices), pct(three, 0.5), pct(three, 0.99), pct(twenty, 0.5),
              pct(twenty, 0.99), bench::load().c_str());
  std::fflush(stdout);
  folds.reset();
  checkpoints.reset();
  conn.close();
  fs::remove(copy);
  fs::remove(copy.string() + "-wal");
  fs::remove(copy.string() + "-shm");
}

}  // namespace

int main(int argc, char** argv) {
  g_busy = bench::take_flag(argc, argv, "--busy");
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/tarvo-pay-bench");
  std::vector<std::int64_t> sizes;
  for (int k = 2; k < argc; ++k) sizes.push_back(std::atoll(argv[k]));
  if (sizes.empty()) sizes = {10'000, 100'000, 1'000'000};
  for (std::int64_t n : sizes) run_size(dir, n);
  return 0;
}
