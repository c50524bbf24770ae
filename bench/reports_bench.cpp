// The reports on the generated shop of 100,000 variants and 1,000,000
// three-line invoices over almost three years (testing/till_data.h), with
// the report extras on top (testing/report_data.h): four cashiers, two
// drawers a day, deficits filled dearer, batch cost changes, suppliers,
// opening debts and expenses. The cost corrections are recomputed over the
// whole history on every call, as the reports do.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "core/reports/dashboard.h"
#include "core/reports/debts.h"
#include "core/reports/grouped.h"
#include "core/reports/sales.h"
#include "core/sales/cost_fixes.h"
#include "testing/report_data.h"
#include "testing/shop.h"
#include "testing/till_data.h"

namespace {

using namespace tarvo;
using reports::ReportBasis;
using reports::ReportPeriod;

void must(const Status& st) {
  if (!st) throw std::runtime_error(error::diagnostic(st.error()));
}

struct Generated {
  std::unique_ptr<testing::Shop> shop;
  Actor owner{1, "صاحب المحل", Role::Owner, "الجهاز الرئيسي"};
};

Generated& shop() {
  static Generated g = [] {
    Generated out;
    out.shop = std::make_unique<testing::Shop>();
    const testing::TillDataSize size;
    must(testing::fill_till_data(out.shop->db(), size));
    must(testing::add_report_data(out.shop->db(), size));
    return out;
  }();
  return g;
}

time::Date date(const char* text) { return *time::parse_date(text); }

const ReportPeriod kYear{date("2024-01-01"), date("2024-12-31"), ReportBasis::BusinessDay};
const ReportPeriod kYearCalendar{date("2024-01-01"), date("2024-12-31"), ReportBasis::Calendar};

template <class F>
void run(benchmark::State& state, F f) {
  for (auto _ : state) {
    auto r = f(shop().shop->db());
    if (!r) {
      state.SkipWithError(error::diagnostic(r.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}

void BM_SalesReportYear(benchmark::State& state) {
  run(state, [](Db& db) { return reports::sales_report(db, shop().owner, kYear); });
}
BENCHMARK(BM_SalesReportYear)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_SalesReportYearCalendar(benchmark::State& state) {
  run(state, [](Db& db) { return reports::sales_report(db, shop().owner, kYearCalendar); });
}
BENCHMARK(BM_SalesReportYearCalendar)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// What the treasury reads on every GET: the profit of every day since 2020.
void BM_SalesTotalsSince2020(benchmark::State& state) {
  run(state, [](Db& db) {
    return reports::sales_totals(
        db, ReportPeriod{date("2020-01-01"), time::today(), ReportBasis::BusinessDay});
  });
}
BENCHMARK(BM_SalesTotalsSince2020)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_GroupedByItemYear(benchmark::State& state) {
  run(state, [](Db& db) {
    return reports::grouped_sales(db, shop().owner, kYear, reports::SalesGroup::Item,
                                  reports::GroupSort::Revenue, std::nullopt);
  });
}
BENCHMARK(BM_GroupedByItemYear)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_GroupedByCategoryYear(benchmark::State& state) {
  run(state, [](Db& db) {
    return reports::grouped_sales(db, shop().owner, kYear, reports::SalesGroup::Category,
                                  reports::GroupSort::Profit, std::nullopt);
  });
}
BENCHMARK(BM_GroupedByCategoryYear)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_DashboardMonth(benchmark::State& state) {
  run(state, [](Db& db) { return reports::dashboard(db, shop().owner, time::today(), "month"); });
}
BENCHMARK(BM_DashboardMonth)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_DebtsReport(benchmark::State& state) {
  run(state, [](Db& db) { return reports::debts_report(db, shop().owner, time::today()); });
}
BENCHMARK(BM_DebtsReport)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_CostFixesByInvoice(benchmark::State& state) {
  run(state, [](Db& db) { return reports::cost_fixes_by_invoice(db); });
}
BENCHMARK(BM_CostFixesByInvoice)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
