// The invoice search and lookup, and a return, on a shop of 100,000 variants and 1,000,000
// invoices (about three years of sales, one in a hundred a return, one in
// fifty cancelled, one in twenty on a named customer). The shop is generated once
// per run (testing/till_data.h).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <stdexcept>

#include "core/sales/returns.h"
#include "core/sales/sales.h"
#include "testing/shop.h"
#include "testing/till_data.h"

namespace {

using namespace tarvo;

constexpr std::int64_t kVariants = 100'000;
constexpr time::Date kToday{std::chrono::year(2026), std::chrono::month(3), std::chrono::day(10)};

void must(const Status& st) {
  if (!st) throw std::runtime_error(error::diagnostic(st.error()));
}

testing::Shop& shop() {
  static std::unique_ptr<testing::Shop> s = [] {
    auto p = std::make_unique<testing::Shop>();
    must(testing::fill_till_data(p->db(), {.variants = kVariants, .invoices = 1'000'000}));
    return p;
  }();
  return *s;
}

void run_search(benchmark::State& state, const sales::InvoiceSearchQuery& q) {
  Db& db = shop().db();
  for (auto _ : state) {
    auto r = sales::search_invoices(db, q);
    if (!r) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(r);
  }
}

void BM_SearchFirstPage(benchmark::State& state) { run_search(state, {}); }
BENCHMARK(BM_SearchFirstPage)->Unit(benchmark::kMillisecond);

void BM_SearchDeepPage(benchmark::State& state) { run_search(state, {.page = 2000}); }
BENCHMARK(BM_SearchDeepPage)->Unit(benchmark::kMillisecond);

void BM_SearchOneCairoDay(benchmark::State& state) {
  const time::Date d{std::chrono::year(2024), std::chrono::month(6), std::chrono::day(15)};
  run_search(state, {.from = d, .to = d});
}
BENCHMARK(BM_SearchOneCairoDay)->Unit(benchmark::kMillisecond);

void BM_SearchReturns(benchmark::State& state) {
  run_search(state, {.kind = sales::InvoiceKind::Return});
}
BENCHMARK(BM_SearchReturns)->Unit(benchmark::kMillisecond);

void BM_SearchNumber(benchmark::State& state) { run_search(state, {.q = "777777"}); }
BENCHMARK(BM_SearchNumber)->Unit(benchmark::kMillisecond);

void BM_SearchCustomerName(benchmark::State& state) { run_search(state, {.q = "عميل 1234"}); }
BENCHMARK(BM_SearchCustomerName)->Unit(benchmark::kMillisecond);

void BM_FindByNumber(benchmark::State& state) {
  Db& db = shop().db();
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::int64_t> pick(1, 1'000'000);
  for (auto _ : state) {
    auto id = sales::find_invoice_by_number(db, pick(rng));
    if (!id || !*id) state.SkipWithError("not found");
    auto v = sales::invoice_view(db, **id, kToday);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_FindByNumber)->Unit(benchmark::kMicrosecond);

// One unit of one line back in cash, each time from another old sale.
void BM_ReturnOneUnit(benchmark::State& state) {
  Db& db = shop().db();
  const Actor owner{1, "صاحب المحل", Role::Owner, "الجهاز الرئيسي"};
  // Google Benchmark calls this several times on the same shop: each unit
  // returned stays returned, so the next sale is taken across calls.
  static std::int64_t number = 500'000;
  for (auto _ : state) {
    state.PauseTiming();
    // Invoice 100k is a return of invoice 100k - 1, which has nothing left;
    // invoice 50k + 25 was cancelled.
    do ++number;
    while (number % 100 == 0 || number % 100 == 99 || number % 50 == 25);
    auto line = db.one<std::int64_t>(
        "SELECT l.id FROM invoice_lines l JOIN invoices i ON i.id = l.invoice_id "
        "WHERE i.number = ?1 AND l.line_no = 1",
        number);
    if (!line || !*line) {
      state.SkipWithError("no line");
      break;
    }
    returns::ReturnInput in;
    in.sale_id = number;
    in.lines = {{**line, "1"}};
    state.ResumeTiming();
    auto r = returns::create_return(db, owner, in, std::nullopt, kToday);
    if (!r) {
      state.SkipWithError(error::diagnostic(r.error()).c_str());
      break;  // a skipped run must not pause its timer again
    }
  }
}
BENCHMARK(BM_ReturnOneUnit)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
