// The treasury screen's read and the cash-flow statement on five busy years
// of a shop (the ledger benchmark's data: 150 sales a day with their stock
// movements, a daily expense, a weekly purchase with its payment, one
// drawer shift a day), with the books already posted:
//   bench_treasury_bench [DIR [INVOICES]]
// DIR keeps the generated shop between runs (default /tmp/tarvo-treasury-bench);
// the runs read it, and set its planner statistics for the back office's
// reads (none, the program's sample, full). Prints medians in milliseconds
// with the machine's load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/timed.h"
#include "core/base/db.h"
#include "core/base/time.h"
#include "core/books/cash_flow.h"
#include "core/books/ledger.h"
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
using bench::die;
using bench::load;
using bench::ms_of;
using bench::must;
namespace fs = std::filesystem;

// The median of `runs` timings of f.
double median_ms(int runs, const std::function<void()>& f) {
  std::vector<double> v;
  for (int i = 0; i < runs; ++i) v.push_back(ms_of(f));
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One file holds the generated shop with its books posted, an owner and two
// partners; the runs only read it (the sync finds nothing to do), so no
// copy is kept beside it.
fs::path shop_file(const fs::path& dir, std::int64_t invoices) {
  const fs::path file = dir / ("treasury-" + std::to_string(invoices) + ".db");
  if (fs::exists(file)) return file;
  fs::create_directories(dir);
  const fs::path part = dir / ("treasury-" + std::to_string(invoices) + ".part");
  for (const char* ext : {"", "-wal", "-shm"}) fs::remove(part.string() + ext);
  double made = 0;
  double posted = 0;
  {
    auto opened = db::open(part, true);
    if (!opened) die(error::diagnostic(opened.error()));
    Db& db = opened->db;
    made = ms_of([&] {
      testing::TillDataSize size{.variants = 20'000, .invoices = invoices, .customers = 5'000};
      size.seconds_apart = 86400 / 150;
      size.books = true;
      if (auto st = testing::fill_till_data(db, size); !st) die(error::diagnostic(st.error()));
    });
    const Actor owner = testing::add_owner(db);
    for (const char* name : {"أحمد", "سعيد"}) {
      must(treasury::save_partner(db, owner, std::nullopt, {name, "", "50", ""}));
    }
    posted = ms_of([&] { must(ledger::sync(db)); });
  }  // closed with its final checkpoint
  fs::rename(part, file);
  for (const char* ext : {"-wal", "-shm"}) fs::remove(part.string() + ext);
  std::fprintf(stderr, "generated %s in %.1f s, books posted in %.1f s\n", file.c_str(),
               made / 1000, posted / 1000);
  return file;
}

std::int64_t count(Db& db, const char* sql) { return must(db.one<std::int64_t>(sql)).value_or(0); }

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/tarvo-treasury-bench");
  const std::int64_t invoices = argc > 2 ? std::atoll(argv[2]) : 275'000;
  auto opened = db::open(shop_file(dir, invoices), false);
  if (!opened) die(error::diagnostic(opened.error()));
  Db& db = opened->db;
  auto owner_row = must(db.one<std::int64_t>("SELECT MIN(id) FROM users WHERE role = 'owner'"));
  if (!owner_row) die("no owner in the generated shop");
  const Actor owner{*owner_row, "صاحب المحل", Role::Owner, std::string(testing::kMainDevice), true};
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

  // The back office's reads of the kept totals and the account ledger's
  // index, under each statistics a shop may have: none yet, the program's
  // own sample (each close and start), and a full ANALYZE.
  auto account = [&](const char* key) {
    auto id = must(db.one<std::int64_t>("SELECT id FROM accounts WHERE system_key = ?1", key));
    if (!id) die(std::string("no account ") + key);
    return *id;
  };
  const std::int64_t cash = account("treasury"), stock = account("inventory"), sales = account("sales");
  const std::string year_text = time::format_date(year_start), today_text = time::format_date(today);
  auto back_office = [&](const char* stats) {
    std::printf("back office, %s (load %s):\n", stats, load().c_str());
    std::printf("  GET /api/treasury's reads %.1f ms; stock valuation %.1f ms; dead stock (90 days) "
                "%.0f ms\n",
                median_ms(5, [&] {
                  must(treasury::cash_balance(db));
                  must(treasury::list_moves(db, owner, month_start, today));
                  must(treasury::list_partners(db, owner));
                  must(treasury::position(db, owner, today));
                }),
                median_ms(5, [&] { must(reports::build_valuation(db)); }),
                median_ms(3, [&] { must(reports::dead_stock(db, owner, today, 90)); }));
    for (auto [name, id] : {std::pair{"cash", cash}, {"stock", stock}, {"sales", sales}}) {
      std::size_t year_lines = 0, all_lines = 0;
      const double y = median_ms(3, [&] {
        year_lines = must(ledger::account_ledger(db, id, year_start, today)).lines.size();
      });
      const double a = median_ms(3, [&] {
        all_lines = must(ledger::account_ledger(db, id, first, today)).lines.size();
      });
      const double m = median_ms(5, [&] { must(ledger::account_ledger(db, id, month_start, today)); });
      std::printf("  ledger of %s: this month %.1f ms, this year %.0f ms (%zu lines), since 2023 %.0f ms "
                  "(%zu lines)\n",
                  name, m, y, year_lines, a, all_lines);
    }
    std::printf("  cash flow this month %.1f ms, this year %.1f ms, since 2023 %.1f ms\n",
                median_ms(5, [&] { must(ledger::cash_flow_statement(db, owner, month_start, today)); }),
                median_ms(5, [&] { must(ledger::cash_flow_statement(db, owner, year_start, today)); }),
                median_ms(5, [&] { must(ledger::cash_flow_statement(db, owner, first, today)); }));
    ledger::JournalQuery page{year_text, today_text, std::nullopt, std::nullopt, 3};
    ledger::JournalQuery manual{year_text, today_text, std::string("manual"), std::nullopt, 1};
    std::printf("  journal this year, page 3 %.1f ms, manual filter %.1f ms\n",
                median_ms(5, [&] { must(ledger::list_entries(db, owner, page)); }),
                median_ms(5, [&] { must(ledger::list_entries(db, owner, manual)); }));
  };
  if (!db.exec_script("DELETE FROM sqlite_stat1; ANALYZE sqlite_schema;")) die("dropping statistics");
  back_office("no statistics");
  if (!db::refresh_statistics(db)) die("sampled statistics");
  back_office("the program's sampled statistics");
  if (!db.exec_script("PRAGMA analysis_limit = 0; ANALYZE;")) die("full statistics");
  back_office("full statistics");
  return 0;
}
