// Scanning into the open invoice and completing a three-line cash sale on
// the generated shop of 100,000 variants (each with a batch) and 1,000,000
// completed three-line sales with their payments and stock rows
// (testing/till_data.h).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <stdexcept>

#include "core/sales/sales.h"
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

void BM_ScanIntoOpenInvoice(benchmark::State& state) {
  auto& g = shop();
  Db& db = g.shop->db();
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(1, kVariants);
  int in_cart = 0;
  for (auto _ : state) {
    auto v = sales::scan_barcode(db, g.cashier, barcode_of(pick(rng)), std::nullopt, kToday);
    if (!v) state.SkipWithError(error::diagnostic(v.error()).c_str());
    // A cart of a realistic size: set aside every 20 lines.
    if (++in_cart == 20) {
      state.PauseTiming();
      if (!sales::hold_current(db, g.cashier)) state.SkipWithError("hold");
      in_cart = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_ScanIntoOpenInvoice)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PayThreeLineCashSale(benchmark::State& state) {
  auto& g = shop();
  Db& db = g.shop->db();
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pick(1, kVariants);
  if (auto open = sales::open_invoice_id(db, g.cashier.device); open && *open) {
    if (!sales::hold_current(db, g.cashier)) state.SkipWithError("hold");
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (int k = 0; k < 3; ++k) {
      if (!sales::scan_barcode(db, g.cashier, barcode_of(pick(rng)), std::nullopt, kToday)) {
        state.SkipWithError("scan");
      }
    }
    state.ResumeTiming();
    auto done = sales::pay(db, g.cashier, sales::PayInput{}, std::nullopt, kToday);
    if (!done) state.SkipWithError(error::diagnostic(done.error()).c_str());
  }
}
BENCHMARK(BM_PayThreeLineCashSale)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
