// A 500-line purchase invoice (each line its batch, cost and movement), and
// list pages over 25,000 stored purchases: the first page, a supplier's
// page, a search and a deep page.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/base/time.h"
#include "core/purchasing/purchases.h"
#include "testing/stock_shop.h"

namespace {

using namespace tarvo;

// items[0] is also the variant on every one of the 25,000 stored lines, so its history is far
// longer than the others'.
struct Data {
  testing::StockShop shop;
  std::int64_t supplier = 0;
  std::vector<std::int64_t> items;
};

// Built once, on the first call, and shared by every benchmark here. Callers take it before their
// timed loop, so the building is never in a timing.
Data& data() {
  static std::unique_ptr<Data> d = [] {
    auto out = std::make_unique<Data>();
    out->supplier = out->shop.add_supplier("المورد");
    for (int i = 0; i < 500; ++i) {
      out->items.push_back(out->shop.item({.product = "صنف " + std::to_string(i), .cost = 1000}));
    }
    // 25,000 purchases over 40 suppliers, one line each, set-based.
    Db& db = out->shop.db();
    // With the one above these make 40, matching x % 40 below: the offsets 0 to 39 from the lowest
    // id need 40 ids without a gap. Each supplier gets 25,000 / 40 = 625 purchases.
    for (int s = 0; s < 39; ++s) out->shop.add_supplier("مورد " + std::to_string(s));
    auto ok = db.exec(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 25000) "
        "INSERT INTO purchases (number, supplier_id, supplier_ref, invoice_date, subtotal, total, "
        "created_at, created_by_name, device) SELECT 100000 + x, (SELECT min(id) FROM suppliers) "
        "+ x % 40, 'INV-' || x, '2026-01-01', 1000, 1000, "
        "'2026-01-01T10:00:00.000Z', 'x', 'd' FROM n");
    if (!ok) throw std::runtime_error(error::diagnostic(ok.error()));
    // Runs after the purchases are in, since it gives a line to every row it finds there; 1 at
    // 1000 agrees with their total.
    ok = db.exec(
        "INSERT INTO purchase_lines (purchase_id, line_no, variant_id, qty, unit_cost, net_total) "
        "SELECT id, 1, ?1, 1, 1000, 1000 FROM purchases",
        out->items[0]);
    if (!ok) throw std::runtime_error(error::diagnostic(ok.error()));
    return out;
  }();
  return *d;
}

void BM_Purchase500Lines(benchmark::State& state) {
  auto& d = data();
  purchases::PurchaseInput in;
  in.supplier_id = d.supplier;
  for (auto v : d.items) in.lines.push_back({v, "3", "10.01", ""});
  in.discount = {sales::DiscountKind::Amount, "1"};
  for (auto _ : state) {
    auto p = purchases::create(d.shop.db(), d.shop.admin(), in, time::today());
    if (!p) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError(error::diagnostic(p.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(p->id);
  }
}

void run_list(benchmark::State& state, purchases::PurchaseListQuery q) {
  auto& d = data();
  for (auto _ : state) {
    auto page = purchases::list(d.shop.db(), d.shop.admin(), q);
    if (!page) {
      state.SkipWithError(error::diagnostic(page.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(page->total);
  }
}

void BM_ListFirstPage(benchmark::State& state) { run_list(state, {}); }
void BM_ListSupplier(benchmark::State& state) { run_list(state, {.supplier_id = 2}); }
// The text begins 11 stored references: INV-1234 and INV-12340 to INV-12349.
void BM_ListSearch(benchmark::State& state) { run_list(state, {.q = "INV-1234"}); }
// Counting pages from 1, 399 * 50 = 19,950 rows come before this page, still inside the 25,000.
void BM_ListDeepPage(benchmark::State& state) { run_list(state, {.page = 400, .per_page = 50}); }

// The count is fixed because each round stores another 500-line purchase in the shop the list
// benchmarks read afterwards.
BENCHMARK(BM_Purchase500Lines)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ListFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSupplier)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListDeepPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
