// The customer list on 20,000 customers with a year of credit sales (the
// shared accounts data): first page, the owing and overdue filters, a name
// search and the last page.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/base/time.h"
#include "core/parties/customers.h"
#include "testing/accounts_data.h"
#include "testing/shop.h"

namespace {

using namespace tarvo;

constexpr time::Date kToday{std::chrono::year(2026), std::chrono::month(3), std::chrono::day(10)};

testing::Shop& accounts() {
  static std::unique_ptr<testing::Shop> shop = [] {
    auto s = std::make_unique<testing::Shop>();
    testing::fill_accounts(s->db());
    return s;
  }();
  return *shop;
}

void run_list(benchmark::State& state, customers::CustomerListQuery q) {
  auto& shop = accounts();
  for (auto _ : state) {
    auto page = customers::list(shop.db(), q, kToday);
    if (!page) {
      state.SkipWithError(error::diagnostic(page.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(page->total);
  }
}

void BM_ListFirstPage(benchmark::State& state) { run_list(state, {}); }
void BM_ListOwing(benchmark::State& state) {
  run_list(state, {.filter = customers::CustomerFilter::Owing});
}
void BM_ListOverdue(benchmark::State& state) {
  run_list(state, {.filter = customers::CustomerFilter::Overdue});
}
void BM_ListSearchName(benchmark::State& state) { run_list(state, {.q = "عميل 1234"}); }
void BM_ListLastPage(benchmark::State& state) { run_list(state, {.page = 400}); }

BENCHMARK(BM_ListFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListOwing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListOverdue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSearchName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListLastPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
