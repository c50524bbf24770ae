// Scanning into the open invoice and completing a three-line cash sale on
// the generated shop of 100,000 variants (each with a batch) and 1,000,000
// completed three-line sales with their payments and stock rows
// (testing/till_data.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>

#include "core/sales/sales.h"
#include "core/store/wal_writes.h"
#include "testing/shop.h"
#include "testing/till_data.h"

namespace {

using namespace tarvo;

constexpr int kVariants = 100'000;
constexpr int kInvoices = 1'000'000;
constexpr time::Date kToday{std::chrono::year(2026), std::chrono::month(3), std::chrono::day(10)};

void must(const Status& st) {
  if (!st) throw std::runtime_error(error::diagnostic(st.error()));
}

struct Generated {
  std::unique_ptr<testing::Shop> shop;
  Actor cashier{1, "صاحب المحل", Role::Owner, "الجهاز الرئيسي"};
};

// The shop of the till data generator: a few seconds for the whole shop.
Generated& shop() {
  static Generated g = [] {
    Generated out;
    out.shop = std::make_unique<testing::Shop>();
    must(testing::fill_till_data(out.shop->db(), {.variants = kVariants, .invoices = kInvoices}));
    return out;
  }();
  return g;
}

std::string barcode_of(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "29%011d", n);
  return buf;
}

// The syncs of the timed calls and the time the disk took for them, a call.
struct Syncs {
  db::SyncTimes at = db::wal_writes_syncs();
  db::SyncTimes paused{};
  void pause() { paused = db::wal_writes_syncs(); }
  void resume() {
    const auto now = db::wal_writes_syncs();
    at.syncs += now.syncs - paused.syncs;
    at.nanoseconds += now.nanoseconds - paused.nanoseconds;
  }
  void report(benchmark::State& state) const {
    const auto now = db::wal_writes_syncs();
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["syncs"] = static_cast<double>(now.syncs - at.syncs) / n;
    state.counters["sync_us"] = static_cast<double>(now.nanoseconds - at.nanoseconds) / 1e3 / n;
  }
};

void BM_ScanIntoOpenInvoice(benchmark::State& state) {
  auto& g = shop();
  Db& db = g.shop->db();
  Syncs syncs;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(1, kVariants);
  int in_cart = 0;
  for (auto _ : state) {
    auto v = sales::scan_barcode(db, g.cashier, barcode_of(pick(rng)), std::nullopt, kToday);
    if (!v) state.SkipWithError(error::diagnostic(v.error()).c_str());
    // A cart of a realistic size: set aside every 20 lines.
    if (++in_cart == 20) {
      state.PauseTiming();
      syncs.pause();
      if (!sales::hold_current(db, g.cashier)) state.SkipWithError("hold");
      in_cart = 0;
      syncs.resume();
      state.ResumeTiming();
    }
  }
  syncs.report(state);
}
BENCHMARK(BM_ScanIntoOpenInvoice)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The pay syncs the WAL before it answers; with `unsynced` the connection
// runs as it did before (synchronous NORMAL: the commit waits for no disk),
// for the figures side by side.
void pay_three_lines(benchmark::State& state, bool unsynced) {
  auto& g = shop();
  Db& db = g.shop->db();
  if (unsynced) must(db.exec_script("PRAGMA synchronous = NORMAL"));
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pick(1, kVariants);
  if (auto open = sales::open_invoice_id(db, g.cashier.device); open && *open) {
    if (!sales::hold_current(db, g.cashier)) state.SkipWithError("hold");
  }
  Syncs syncs;
  for (auto _ : state) {
    state.PauseTiming();
    syncs.pause();
    for (int k = 0; k < 3; ++k) {
      if (!sales::scan_barcode(db, g.cashier, barcode_of(pick(rng)), std::nullopt, kToday)) {
        state.SkipWithError("scan");
      }
    }
    syncs.resume();
    state.ResumeTiming();
    auto done = sales::pay(db, g.cashier, sales::PayInput{}, std::nullopt, kToday);
    if (!done) state.SkipWithError(error::diagnostic(done.error()).c_str());
  }
  syncs.report(state);
  if (unsynced) must(db.exec_script("PRAGMA synchronous = FULL"));
}

void BM_PayThreeLineCashSale(benchmark::State& state) { pay_three_lines(state, false); }
BENCHMARK(BM_PayThreeLineCashSale)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PayThreeLineCashSaleUnsynced(benchmark::State& state) { pay_three_lines(state, true); }
BENCHMARK(BM_PayThreeLineCashSaleUnsynced)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
