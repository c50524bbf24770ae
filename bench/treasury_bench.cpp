// The treasury screen's read and the cash-flow statement on five busy years
// of a shop (the ledger benchmark's data: 150 sales a day with their stock
// movements, a daily expense, a weekly purchase with its payment, one
// drawer shift a day), with the books already posted:
//   bench_treasury_bench [DIR [INVOICES]]
// DIR keeps the generated shop between runs (default /tmp/tarvo-ledger-bench,
// shared with the ledger benchmark); each run works on a copy. Prints
// medians in milliseconds with the machine's load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/base/db.h"
#include "core/base/time.h"
#include "core/books/cash_flow.h"
#include "core/books/sync.h"
#include "core/cash/expenses.h"
#include "core/cash/treasury.h"
#include "core/reports/debts.h"
#include "core/reports/net_worth.h"
#include "core/reports/sales.h"
#include "core/reports/stock.h"
#include "testing/cash_fixtures.h"
#include "testing/till_data.h"

namespace {

using namespace tarvo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(Result<T> r) {
  if (!r) die(error::diagnostic(r.error()));
  return std::move(*r);
}

double ms_of(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median of `runs` timings of f.
double median_ms(int runs, const std::function<void()>& f) {
  std::vector<double> v;
  for (int i = 0; i < runs; ++i) v.push_back(ms_of(f));
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

void copy_db(const fs::path& from, const fs::path& to) {
  for (const char* ext : {"", "-wal", "-shm"}) fs::remove(to.string() + ext);
  fs::copy_file(from, to);
}

// The generated shop (the same file as the ledger benchmark's), then a copy
// of it with every automatic entry posted.
fs::path synced_shop(const fs::path& dir, std::int64_t invoices) {
  const fs::path synced = dir / ("treasury-synced-" + std::to_string(invoices) + ".db");
  if (fs::exists(synced)) return synced;
  fs::create_directories(dir);
  const fs::path raw = dir / ("ledger-" + std::to_string(invoices) + ".db");
  if (!fs::exists(raw)) {
    const fs::path part = dir / ("ledger-" + std::to_string(invoices) + ".part");
    fs::remove(part);
    const double took = ms_of([&] {
      auto opened = db::open(part, true);
      if (!opened) die(error::diagnostic(opened.error()));
      testing::TillDataSize size{.variants = 20'000, .invoices = invoices, .customers = 5'000};
      size.seconds_apart = 86400 / 150;
      size.books = true;
      if (auto st = testing::fill_till_data(opened->db, size); !st) die(error::diagnostic(st.error()));
    });
    fs::rename(part, raw);
    std::fprintf(stderr, "generated %s in %.1f s\n", raw.c_str(), took / 1000);
  }
  const fs::path part = dir / "treasury-synced.part";
  copy_db(raw, part);
  const double took = ms_of([&] {
    auto opened = db::open(part, false);
    if (!opened) die(error::diagnostic(opened.error()));
    must(ledger::sync(opened->db));
    if (auto st = opened->db.exec_script("PRAGMA wal_checkpoint(TRUNCATE)"); !st)
      die(error::diagnostic(st.error()));
  });
  for (const char* ext : {"-wal", "-shm"}) fs::remove(part.string() + ext);
  fs::rename(part, synced);
  std::fprintf(stderr, "posted the books of %s in %.1f s\n", synced.c_str(), took / 1000);
  return synced;
}

std::int64_t count(Db& db, const char* sql) { return must(db.one<std::int64_t>(sql)).value_or(0); }

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/tarvo-ledger-bench");
  const std::int64_t invoices = argc > 2 ? std::atoll(argv[2]) : 275'000;
  const fs::path work = dir / "treasury-work.db";
  copy_db(synced_shop(dir, invoices), work);
  auto opened = db::open(work, false);
  if (!opened) die(error::diagnostic(opened.error()));
  Db& db = opened->db;
  const Actor owner = testing::add_owner(db);
  for (const char* name : {"أحمد", "سعيد"}) {
    must(treasury::save_partner(db, owner, std::nullopt, {name, "", "50", ""}));
  }
  const auto today = time::today();
  using std::chrono::year_month_day;
  const year_month_day month_start = today.year() / today.month() / std::chrono::day{1};
  std::printf("load %s; %lld invoices, %lld journal lines, %lld expenses, %lld open shifts\n",
              load().c_str(), static_cast<long long>(count(db, "SELECT count(*) FROM invoices")),
              static_cast<long long>(count(db, "SELECT count(*) FROM journal_lines")),
              static_cast<long long>(count(db, "SELECT count(*) FROM expenses")),
              static_cast<long long>(count(db, "SELECT count(*) FROM shifts WHERE closed_at IS NULL")));

  // GET /api/treasury holds the connection for these four reads.
  const double overview = median_ms(5, [&] {
    must(treasury::cash_balance(db));
    must(treasury::list_moves(db, owner, month_start, today));
    must(treasury::list_partners(db, owner));
    must(treasury::position(db, owner, today));
  });
  std::printf("GET /api/treasury's reads: %.0f ms (median of 5)\n", overview);
  const time::Date since = treasury::kProfitSince;
  const time::Date tomorrow{std::chrono::sys_days{today} + std::chrono::days{1}};
  std::printf(
      "  of which: balance %.1f ms, sales totals since 2020 %.0f ms, expenses since 2020 %.1f "
      "ms, stock valuation %.0f ms, debt totals %.0f ms\n",
      median_ms(5, [&] { must(treasury::cash_balance(db)); }),
      median_ms(5, [&] {
        must(reports::sales_totals(
            db, reports::ReportPeriod{since, tomorrow, reports::ReportBasis::BusinessDay}));
      }),
      median_ms(5, [&] { must(expenses::total_between(db, since, tomorrow)); }),
      median_ms(5, [&] { must(reports::build_valuation(db)); }),
      median_ms(5, [&] { must(reports::debt_totals(db)); }));

  // The statement's own sync finds nothing to do: the books are posted.
  const double no_change = median_ms(5, [&] { must(ledger::sync(db)); });
  const year_month_day year_start = ledger::fiscal_year_start(today, 1);
  const double this_year =
      median_ms(5, [&] { must(ledger::cash_flow_statement(db, owner, year_start, today)); });
  const double this_month =
      median_ms(5, [&] { must(ledger::cash_flow_statement(db, owner, month_start, today)); });
  const year_month_day first{std::chrono::year{2023}, std::chrono::January, std::chrono::day{1}};
  const double all_years =
      median_ms(3, [&] { must(ledger::cash_flow_statement(db, owner, first, today)); });
  std::printf("cash flow after a sync that finds nothing (sync alone %.2f ms): this month %.0f ms, "
              "this year %.0f ms, since 2023 %.0f ms (medians)\n",
              no_change, this_month, this_year, all_years);
  return 0;
}
