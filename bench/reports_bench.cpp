// The reports on the generated shop of 100,000 variants and 1,000,000
// three-line invoices over almost three years (testing/till_data.h), with
// the report extras on top (testing/report_data.h): four cashiers, two
// drawers a day, deficits filled dearer, batch cost changes, suppliers,
// opening debts and expenses. The cost corrections are recomputed over the
// whole history on every call, as the reports do (the grouped sales read
// them kept per line, version 36). The shop is built before
// the first benchmark, so no timing holds it. With --db=FILE the benchmarks
// read a database bench_till_data_gen --reports wrote instead (the reports
// only read). --trace prints every statement that took over 5 ms, --plans
// the query plan of each such statement once the benchmarks are done.
// The Spread cases read the file on three more read-only connections too,
// pinned to the benchmarks' own snapshot as the route pins its readers.
//
// Before the first benchmark the planner's statistics are gathered as the
// program gathers them at each shift close and desktop start
// (db::refresh_statistics, written into the --db file too). --stats=kept
// keeps those the database holds (the generator's full ANALYZE), and
// --stats=none deletes them, to see the plans of a shop that has none yet.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/products.h"
#include "core/parties/customers.h"
#include "core/reports/dashboard.h"
#include "core/reports/debts.h"
#include "core/reports/grouped.h"
#include "core/reports/sales.h"
#include "core/reports/stock.h"
#include "core/reports/tax_estimate.h"
#include "core/sales/cost_fixes.h"
#include "core/stock/reorder.h"
#include "core/store/db.h"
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
  std::optional<db::Database> file;
  Actor owner{1, "صاحب المحل", Role::Owner, "الجهاز الرئيسي"};
  Db& db() { return file ? file->db : shop->db(); }
};

Generated g_shop;

Generated& shop() { return g_shop; }

// Readers of the same file beside the benchmarks' connection, as many as
// the route takes from the pool, for the reads spread over them.
std::vector<Db> g_readers;

void open_readers() {
  const std::filesystem::path& file = g_shop.file ? g_shop.file->path : g_shop.shop->db_path();
  for (std::size_t k = 0; k + 1 < db::ReaderPool::kIdle; ++k) {
    auto r = db::open_reader(file);
    if (!r) throw std::runtime_error(error::diagnostic(r.error()));
    g_readers.push_back(std::move(*r));
  }
}

enum class Stats { Shop, Kept, None };

void build_shop(const std::optional<std::filesystem::path>& file, Stats stats) {
  if (file) {
    auto opened = db::open(*file, false);
    if (!opened) throw std::runtime_error(error::diagnostic(opened.error()));
    g_shop.file = std::move(*opened);
  } else {
    g_shop.shop = std::make_unique<testing::Shop>();
    const testing::TillDataSize size;
    must(testing::fill_till_data(g_shop.shop->db(), size));
    must(testing::add_report_data(g_shop.shop->db(), size));
  }
  switch (stats) {
    case Stats::Shop: must(db::refresh_statistics(g_shop.db())); break;
    case Stats::Kept: break;
    // Loading the emptied table again makes the planner forget them.
    case Stats::None: must(g_shop.db().exec_script("DELETE FROM sqlite_stat1; ANALYZE sqlite_schema;")); break;
  }
}

time::Date date(const char* text) { return *time::parse_date(text); }

// The generated trade ends on this Cairo date, in the drawer still open.
const time::Date kLastDay = date("2025-11-07");
const ReportPeriod kYear{date("2024-01-01"), date("2024-12-31"), ReportBasis::BusinessDay};
const ReportPeriod kYearCalendar{date("2024-01-01"), date("2024-12-31"), ReportBasis::Calendar};

template <class F>
void run(benchmark::State& state, F f) {
  for (auto _ : state) {
    auto r = f(shop().db());
    if (!r) {
      state.SkipWithError(error::diagnostic(r.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}

// The same with the readers pinned to the connection's snapshot on every
// call, as the route pins them (nothing writes here, so without a mutex).
template <class F>
void run_spread(benchmark::State& state, F f) {
  std::vector<Db*> all{&shop().db()};
  for (Db& r : g_readers) all.push_back(&r);
  const db::SnapshotReaders more(all.data() + 1, all.size() - 1);
  for (auto _ : state) {
    std::vector<Tx> pinned;
    for (Db* d : all) {
      auto tx = d->begin();
      if (!tx) throw std::runtime_error(error::diagnostic(tx.error()));
      pinned.push_back(std::move(*tx));
      must(db::pin_snapshot(*d));
    }
    auto r = f(shop().db(), more);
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

// The first year of trade, which holds the whole of a smaller generated
// shop (100,000 invoices fill its first months).
void BM_SalesReportFirstYear(benchmark::State& state) {
  run(state, [](Db& db) {
    return reports::sales_report(db, shop().owner,
                                 ReportPeriod{date("2023-01-01"), date("2023-12-31"), ReportBasis::BusinessDay});
  });
}
BENCHMARK(BM_SalesReportFirstYear)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_SalesReportFirstYearCalendar(benchmark::State& state) {
  run(state, [](Db& db) {
    return reports::sales_report(db, shop().owner,
                                 ReportPeriod{date("2023-01-01"), date("2023-12-31"), ReportBasis::Calendar});
  });
}
BENCHMARK(BM_SalesReportFirstYearCalendar)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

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

void BM_GroupedByBrandYear(benchmark::State& state) {
  run(state, [](Db& db) {
    return reports::grouped_sales(db, shop().owner, kYear, reports::SalesGroup::Brand,
                                  reports::GroupSort::Revenue, std::nullopt);
  });
}
BENCHMARK(BM_GroupedByBrandYear)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_GroupedByItemYearCalendar(benchmark::State& state) {
  run(state, [](Db& db) {
    return reports::grouped_sales(db, shop().owner, kYearCalendar, reports::SalesGroup::Item,
                                  reports::GroupSort::Revenue, std::nullopt);
  });
}
BENCHMARK(BM_GroupedByItemYearCalendar)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// A year that is not a calendar one: the first year's kept rows less its
// months outside, the next year's months, and the lines of the few hours
// between the UTC months and the Cairo days.
void BM_GroupedByCategoryMarchToFebruary(benchmark::State& state) {
  run(state, [](Db& db) {
    return reports::grouped_sales(db, shop().owner,
                                  ReportPeriod{date("2024-03-01"), date("2025-02-28"), ReportBasis::BusinessDay},
                                  reports::SalesGroup::Category, reports::GroupSort::Revenue, std::nullopt);
  });
}
BENCHMARK(BM_GroupedByCategoryMarchToFebruary)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_GroupedByItemMarchToFebruary(benchmark::State& state) {
  run(state, [](Db& db) {
    return reports::grouped_sales(db, shop().owner,
                                  ReportPeriod{date("2024-03-01"), date("2025-02-28"), ReportBasis::BusinessDay},
                                  reports::SalesGroup::Item, reports::GroupSort::Revenue, std::nullopt);
  });
}
BENCHMARK(BM_GroupedByItemMarchToFebruary)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The same on four connections: the first year's rows, its two months
// outside and the next year's two months read side by side.
void BM_GroupedByItemMarchToFebruarySpread(benchmark::State& state) {
  run_spread(state, [](Db& db, db::SnapshotReaders more) {
    return reports::grouped_sales(db, shop().owner,
                                  ReportPeriod{date("2024-03-01"), date("2025-02-28"), ReportBasis::BusinessDay},
                                  reports::SalesGroup::Item, reports::GroupSort::Revenue, std::nullopt, more);
  });
}
BENCHMARK(BM_GroupedByItemMarchToFebruarySpread)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// A year from the middle of a month: the kept rows of the partial months'
// days.
void BM_GroupedByCategoryMidMarchToMidMarch(benchmark::State& state) {
  run(state, [](Db& db) {
    return reports::grouped_sales(db, shop().owner,
                                  ReportPeriod{date("2024-03-16"), date("2025-03-15"), ReportBasis::BusinessDay},
                                  reports::SalesGroup::Category, reports::GroupSort::Revenue, std::nullopt);
  });
}
BENCHMARK(BM_GroupedByCategoryMidMarchToMidMarch)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// Items have no day rows: the two partial months' lines.
void BM_GroupedByItemMidMarchToMidMarch(benchmark::State& state) {
  run(state, [](Db& db) {
    return reports::grouped_sales(db, shop().owner,
                                  ReportPeriod{date("2024-03-16"), date("2025-03-15"), ReportBasis::BusinessDay},
                                  reports::SalesGroup::Item, reports::GroupSort::Revenue, std::nullopt);
  });
}
BENCHMARK(BM_GroupedByItemMidMarchToMidMarch)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_GroupedByItemMidMarchToMidMarchSpread(benchmark::State& state) {
  run_spread(state, [](Db& db, db::SnapshotReaders more) {
    return reports::grouped_sales(db, shop().owner,
                                  ReportPeriod{date("2024-03-16"), date("2025-03-15"), ReportBasis::BusinessDay},
                                  reports::SalesGroup::Item, reports::GroupSort::Revenue, std::nullopt, more);
  });
}
BENCHMARK(BM_GroupedByItemMidMarchToMidMarchSpread)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_TaxEstimateYear(benchmark::State& state) {
  run(state, [](Db& db) { return tax::estimate(db, shop().owner, kYear.from, kYear.to); });
}
BENCHMARK(BM_TaxEstimateYear)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The same year walked line by line, as the grouping was read before the
// kept rows.
void BM_GroupedByCategoryYearFromLines(benchmark::State& state) {
  run(state, [](Db& db) {
    return reports::grouped_sales_from_lines(db, shop().owner, kYear, reports::SalesGroup::Category,
                                             reports::GroupSort::Profit, std::nullopt);
  });
}
BENCHMARK(BM_GroupedByCategoryYearFromLines)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_GroupedByItemYearFromLines(benchmark::State& state) {
  run(state, [](Db& db) {
    return reports::grouped_sales_from_lines(db, shop().owner, kYear, reports::SalesGroup::Item,
                                             reports::GroupSort::Revenue, std::nullopt);
  });
}
BENCHMARK(BM_GroupedByItemYearFromLines)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_DashboardMonth(benchmark::State& state) {
  run(state, [](Db& db) { return reports::dashboard(db, shop().owner, kLastDay, "month"); });
}
BENCHMARK(BM_DashboardMonth)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// Nothing of the generated shop is idle for 90 days; over 7 days most of
// the catalogue is, so that answer holds about 80,000 rows.
void BM_DeadStock90Days(benchmark::State& state) {
  run(state, [](Db& db) { return reports::dead_stock(db, shop().owner, kLastDay, 90); });
}
BENCHMARK(BM_DeadStock90Days)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_DeadStock7Days(benchmark::State& state) {
  run(state, [](Db& db) { return reports::dead_stock(db, shop().owner, kLastDay, 7); });
}
BENCHMARK(BM_DeadStock7Days)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_DebtsReport(benchmark::State& state) {
  run(state, [](Db& db) { return reports::debts_report(db, shop().owner, kLastDay); });
}
BENCHMARK(BM_DebtsReport)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The product list filtered to expired and expiring stock, its first and
// last page of 50 (the generated batches carry no expiry date, so both
// answer nothing: the cost is what finding that takes).
void BM_ProductsFiltered(benchmark::State& state) {
  const auto filter = state.range(0) == 0 ? products::ProductFilter::Expired
                                          : products::ProductFilter::Expiring;
  const auto page = static_cast<std::uint32_t>(state.range(1));
  run(state, [&](Db& db) { return products::list(db, {.filter = filter, .page = page}, kLastDay); });
}
BENCHMARK(BM_ProductsFiltered)->ArgNames({"expiring", "page"})->Args({0, 1})->Args({0, 2000})
    ->Args({1, 1})->Args({1, 2000})->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The customers' list of 20,000: its first, a middle and its last page of
// 50, and the owing filter.
void BM_CustomersPage(benchmark::State& state) {
  const auto page = static_cast<std::uint32_t>(state.range(0));
  run(state, [&](Db& db) { return customers::list(db, {.page = page}, kLastDay); });
}
BENCHMARK(BM_CustomersPage)->ArgName("page")->Arg(1)->Arg(200)->Arg(400)
    ->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_CustomersOwing(benchmark::State& state) {
  run(state, [](Db& db) {
    return customers::list(db, {.filter = customers::CustomerFilter::Owing}, kLastDay);
  });
}
BENCHMARK(BM_CustomersOwing)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The purchasing screen's list on the last day of trade: 30 days of sales
// (about 88,000 lines), 14 days of cover, as the route defaults.
void BM_ReorderList(benchmark::State& state) {
  run(state, [](Db& db) { return reorder::suggestions(db, shop().owner, kLastDay, 30, 14); });
}
BENCHMARK(BM_ReorderList)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_CostFixesByInvoice(benchmark::State& state) {
  run(state, [](Db& db) { return reports::cost_fixes_by_invoice(db); });
}
BENCHMARK(BM_CostFixesByInvoice)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::optional<std::filesystem::path> file;
  bool trace = false;
  bool plans = false;
  Stats stats = Stats::Shop;
  constexpr std::string_view kDb = "--db=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kDb)) {
      file = std::filesystem::path(arg.substr(kDb.size()));
    } else if (arg == "--trace") {
      trace = true;
    } else if (arg == "--plans") {
      plans = true;
    } else if (arg == "--stats=shop") {
      stats = Stats::Shop;
    } else if (arg == "--stats=kept") {
      stats = Stats::Kept;
    } else if (arg == "--stats=none") {
      stats = Stats::None;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  build_shop(file, stats);
  open_readers();
  std::set<std::string> slow;
  if (trace || plans) {
    sqlite3_trace_v2(
        g_shop.db().raw(), SQLITE_TRACE_PROFILE,
        [](unsigned, void* slow, void* stmt, void* nanoseconds) {
          const auto ns = *static_cast<sqlite3_int64*>(nanoseconds);
          const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
          if (ns > 5'000'000 && sql) {
            if (slow) static_cast<std::set<std::string>*>(slow)->insert(sql);
            else std::fprintf(stderr, "%8.1f ms %.160s\n", static_cast<double>(ns) / 1e6, sql);
          }
          return 0;
        },
        plans ? &slow : nullptr);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (plans) {
    sqlite3_trace_v2(g_shop.db().raw(), 0, nullptr, nullptr);
    for (const auto& sql : slow) {
      std::fprintf(stderr, "\n%s\n", sql.c_str());
      must(g_shop.db().each("EXPLAIN QUERY PLAN " + sql, [](const Stmt& st) {
        std::fprintf(stderr, "  %s\n", st.text(3).c_str());
      }));
    }
  }
  return 0;
}
