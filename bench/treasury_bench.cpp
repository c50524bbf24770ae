// The treasury screen's read and the cash-flow statement on five busy years
// of a shop (the ledger benchmark's data: 150 sales a day with their stock
// movements, a daily expense, a weekly purchase with its payment, one
// drawer shift a day), with the books already posted:
//   bench_treasury_bench [DIR [INVOICES [VARIANTS CUSTOMERS]]]
// DIR keeps the generated shop between runs (default /tmp/tarvo-treasury-bench);
// given VARIANTS and CUSTOMERS the shop is also a busy one (daily purchases,
// discounts, weekly counts), as the shared generator makes it;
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
#include "core/base/time.h"
#include "core/books/cash_flow.h"
#include "core/books/ledger.h"
#include "core/books/sync.h"
#include "core/cash/expenses.h"
#include "core/cash/treasury.h"
#include "core/parties/balance.h"
#include "core/reports/debts.h"
#include "core/reports/net_worth.h"
#include "core/reports/sales.h"
#include "core/reports/stock.h"
#include "core/store/db.h"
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
fs::path shop_file(const fs::path& dir, std::int64_t invoices, std::int64_t variants,
                   std::int64_t customers, bool busy) {
  const std::string name = "treasury-" + std::to_string(invoices) +
                           (busy ? "-" + std::to_string(variants) + "-" + std::to_string(customers) + "-busy"
                                 : std::string());
  const fs::path file = dir / (name + ".db");
  if (fs::exists(file)) return file;
  fs::create_directories(dir);
  const fs::path part = dir / (name + ".part");
  for (const char* ext : {"", "-wal", "-shm"}) fs::remove(part.string() + ext);
  double made = 0;
  double posted = 0;
  {
    auto opened = db::open(part, true);
    if (!opened) die(error::diagnostic(opened.error()));
    Db& db = opened->db;
    made = ms_of([&] {
      testing::TillDataSize size{.variants = variants, .invoices = invoices, .customers = customers};
      if (!busy) size.seconds_apart = 86400 / 150;
      size.books = true;
      size.busy = busy;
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

// The treasury's and the valuation's reads as they were (the valuation by
// category over every variant, the negative stock over every variant, the
// customers' debts summed for each customer) against what replaced them, and
// what keeping the category rows costs a batch's change, as a sale makes it.
void treasury_parts_before_after(Db& db) {
  auto run = [](Status st) {
    if (!st) die(error::diagnostic(st.error()));
  };
  const double by_variants = median_ms(5, [&] {
    run(db.each("SELECT p.category_id, COALESCE(cat.name, ''), SUM(k.qty), SUM(k.value), "
                 "SUM(k.qty * v.price_piasters) FROM stock_variant_value k "
                 "JOIN variants v ON v.id = k.variant_id JOIN products p ON p.id = v.product_id "
                 "LEFT JOIN categories cat ON cat.id = p.category_id WHERE k.qty > 0 "
                 "GROUP BY p.category_id ORDER BY 4 DESC",
                 [](const Stmt&) {}));
  });
  const double total_by_variants = median_ms(5, [&] {
    must(db.one<std::int64_t>("SELECT COALESCE(SUM(value), 0) FROM stock_variant_value WHERE qty > 0"));
  });
  const double negative_scan = median_ms(5, [&] {
    run(db.each("SELECT count(*), COALESCE(-SUM(on_hand), 0) FROM variants NOT INDEXED WHERE on_hand < 0",
                 [](const Stmt&) {}));
  });
  const double debts_each = median_ms(5, [&] {
    run(db.each("WITH b AS MATERIALIZED (SELECT c.id, " + std::string(parties::kCustomerBalanceSql) +
                     " AS balance FROM customers c) SELECT count(*), COALESCE(SUM(balance), 0) FROM b "
                     "WHERE balance > 0",
                 [](const Stmt&) {}));
  });
  const double valuation = median_ms(5, [&] { must(reports::build_valuation(db)); });
  const double total = median_ms(5, [&] { must(reports::stock_value_total(db)); });
  const double negative = median_ms(5, [&] {
    run(db.each("SELECT count(*), COALESCE(-SUM(on_hand), 0) FROM variants WHERE on_hand < 0",
                 [](const Stmt&) {}));
  });
  const double debts = median_ms(5, [&] { must(reports::debt_totals(db)); });
  std::printf("  before -> after (load %s): valuation by category %.1f -> %.2f ms (the report, with its "
              "negative stock count); the stock total over the variants %.1f -> from the categories "
              "%.2f ms; negative stock over every variant %.1f -> partial index %.2f ms; customers' "
              "and suppliers' debt totals, a customer at a time %.1f -> grouped %.1f ms (customers alone "
              "before)\n",
              load().c_str(), by_variants + negative_scan, valuation, total_by_variants, total,
              negative_scan, negative, debts_each, debts);
  // A batch's stock taken and given back, as a sale line and its return do,
  // with the category rows kept and without (the triggers dropped inside a
  // transaction that is rolled back).
  auto batch_changes = [&](bool keep_categories) {
    if (!db.exec_script("BEGIN")) die("begin");
    if (!keep_categories &&
        !db.exec_script("DROP TRIGGER stock_category_value_stock_update; "
                        "DROP TRIGGER stock_category_value_stock_insert;"))
      die("dropping the category triggers");
    const auto ids = [&] {
      std::vector<std::int64_t> v;
      run(db.each("SELECT id FROM batches WHERE qty_remaining > 1 ORDER BY id DESC LIMIT 2000",
                   [&](const Stmt& st) { v.push_back(st.i64(0)); }));
      return v;
    }();
    const double ms = ms_of([&] {
      for (std::int64_t id : ids) {
        run(db.exec("UPDATE batches SET qty_remaining = qty_remaining - 1 WHERE id = ?1", id));
        run(db.exec("UPDATE batches SET qty_remaining = qty_remaining + 1 WHERE id = ?1", id));
      }
    });
    if (!db.exec_script("ROLLBACK")) die("rollback");
    return ms * 1000 / static_cast<double>(2 * std::max<std::size_t>(ids.size(), 1));
  };
  const double without = batch_changes(false), with = batch_changes(true);
  std::printf("  a batch's change with its variant's kept stock: %.1f us, with the category row too %.1f us\n",
              without, with);
}

// The account ledger as the route read it before its pages: the opening,
// then every line of the period into one list, sorted by the statement.
std::size_t whole_period_as_before(Db& db, std::int64_t account_id, const std::string& from,
                                   const std::string& to) {
  constexpr std::string_view kTree =
      "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL "
      "SELECT a.id FROM accounts a JOIN t ON a.parent_id = t.id) ";
  const std::string month_start = from.substr(0, 8) + "01";
  std::int64_t balance =
      must(db.one<std::int64_t>(std::string(kTree) +
                                    "SELECT COALESCE(SUM(m.debit - m.credit), 0) FROM t CROSS JOIN "
                                    "ledger_month_totals m ON m.account_id = t.id AND m.month < ?2",
                                account_id, from.substr(0, 7)))
          .value_or(0);
  balance += must(db.one<std::int64_t>(
                      std::string(kTree) +
                          "SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM journal_lines l "
                          "INDEXED BY journal_lines_account_order CROSS JOIN journal_entries e "
                          "ON e.id = l.entry_id WHERE l.account_id IN (SELECT id FROM t) "
                          "AND l.date >= ?2 AND l.date < ?3 AND e.status = 'posted'",
                      account_id, month_start, from))
                 .value_or(0);
  std::vector<ledger::LedgerRow> lines;
  auto st = db.each(std::string(kTree) +
                        "SELECT e.id, e.year, e.seq, e.date, "
                        "CASE WHEN l.memo = '' THEN e.memo ELSE l.memo END, l.debit, l.credit "
                        "FROM journal_lines l INDEXED BY journal_lines_account_order "
                        "CROSS JOIN journal_entries e ON e.id = l.entry_id "
                        "WHERE l.account_id IN (SELECT id FROM t) AND l.date >= ?2 AND l.date <= ?3 "
                        "AND e.status = 'posted' ORDER BY l.date, l.entry_id, l.id",
                    [&](const Stmt& r) {
                      ledger::LedgerRow row;
                      row.entry_id = r.i64(0);
                      row.number = ledger::entry_number(static_cast<int>(r.i64(1)), r.i64(2));
                      row.date = r.text(3);
                      row.memo = r.text(4);
                      row.debit = r.i64(5);
                      row.credit = r.i64(6);
                      balance += row.debit - row.credit;
                      row.balance = balance;
                      lines.push_back(std::move(row));
                    },
                    account_id, from, to);
  if (!st) die(error::diagnostic(st.error()));
  return lines.size();
}

// Every page of an account's ledger of a period, walked to the end: what the
// first page, the others and the slowest took, and how far the process's
// resident memory rose above where it started.
void walk_pages(Db& db, const char* name, std::int64_t id, std::chrono::year_month_day from,
                std::chrono::year_month_day to, const char* period) {
  std::vector<double> took;
  std::size_t lines = 0;
  std::optional<ledger::LedgerKey> after;
  const long rss_before = bench::status_kib("VmRSS");
  bench::reset_peak();
  for (;;) {
    std::optional<ledger::AccountLedgerPage> page;
    took.push_back(ms_of([&] { page = must(ledger::account_ledger_page(db, id, from, to, after)); }));
    lines += page->lines.size();
    if (!page->next) break;
    after = page->next;
  }
  const long grew = bench::status_kib("VmHWM") - rss_before;
  const double first = took.front();
  std::vector<double> rest(took.begin() + 1, took.end());
  std::printf("  pages of %s, %s: %zu lines in %zu pages; first page %.1f ms, the others median "
              "%.1f ms, p99 %.1f ms, slowest %.1f ms; resident memory up %.1f MiB at its peak\n",
              name, period, lines, took.size(), first, bench::pct(rest, 0.5), bench::pct(rest, 0.99),
              rest.empty() ? first : *std::max_element(rest.begin(), rest.end()),
              static_cast<double>(grew) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/tarvo-treasury-bench");
  const std::int64_t invoices = argc > 2 ? std::atoll(argv[2]) : 275'000;
  const bool busy = argc > 4;
  const std::int64_t variants = busy ? std::atoll(argv[3]) : 20'000;
  const std::int64_t customers = busy ? std::atoll(argv[4]) : 5'000;
  auto opened = db::open(shop_file(dir, invoices, variants, customers, busy), false);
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
  treasury_parts_before_after(db);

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
  const std::int64_t cash = account("treasury"), stock = account("inventory"), sales = account("sales"),
                     drawers = account("drawers");
  // The generated sales begin in 2023 and end where their count runs out,
  // maybe before this year: "the year" is the busiest year of the books.
  const auto busiest = must(db.one<std::string>(
      "SELECT substr(month, 1, 4) FROM ledger_month_totals GROUP BY 1 ORDER BY SUM(debit) DESC LIMIT 1"));
  const auto busiest_start = time::parse_ymd(busiest.value_or("") + "-01-01");
  const year_month_day data_year = busiest_start.value_or(year_start);
  const year_month_day data_year_end{data_year.year(), std::chrono::December, std::chrono::day{31}};
  const std::string year_text = time::format_date(data_year), today_text = time::format_date(today),
                    year_end_text = time::format_date(data_year_end),
                    year_start_text = time::format_date(year_start),
                    first_text = time::format_date(first);
  auto account_code = [&](const char* code) {
    auto id = must(db.one<std::int64_t>("SELECT id FROM accounts WHERE code = ?1", code));
    if (!id) die(std::string("no account ") + code);
    return *id;
  };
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
    for (auto [name, id] : {std::pair{"cash", cash}, {"drawers", drawers}, {"stock", stock}, {"sales", sales}}) {
      std::size_t year_lines = 0, all_lines = 0;
      const long rss = bench::status_kib("VmRSS");
      bench::reset_peak();
      const double y = median_ms(3, [&] { year_lines = whole_period_as_before(db, id, year_text, year_end_text); });
      const double a = median_ms(3, [&] { all_lines = whole_period_as_before(db, id, first_text, today_text); });
      const long grew = bench::status_kib("VmHWM") - rss;
      auto first_page = [&](year_month_day from, year_month_day to) {
        return median_ms(5, [&] { must(ledger::account_ledger_page(db, id, from, to, std::nullopt)); });
      };
      std::printf("  ledger of %s, the whole period as before: %s %.0f ms (%zu lines), since "
                  "2023 %.0f ms (%zu lines), resident memory up %.0f MiB; its first page: this month "
                  "%.1f ms, %s %.1f ms, since 2023 %.1f ms\n",
                  name, year_text.substr(0, 4).c_str(), y, year_lines, a, all_lines, static_cast<double>(grew) / 1024,
                  first_page(month_start, today), year_text.substr(0, 4).c_str(), first_page(data_year, data_year_end),
                  first_page(first, today));
    }
    std::printf("  cash flow this month %.1f ms, this year %.1f ms, since 2023 %.1f ms\n",
                median_ms(5, [&] { must(ledger::cash_flow_statement(db, owner, month_start, today)); }),
                median_ms(5, [&] { must(ledger::cash_flow_statement(db, owner, year_start, today)); }),
                median_ms(5, [&] { must(ledger::cash_flow_statement(db, owner, first, today)); }));
    ledger::JournalQuery page{year_start_text, today_text, std::nullopt, std::nullopt, 3};
    ledger::JournalQuery manual{year_start_text, today_text, std::string("manual"), std::nullopt, 1};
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
  // Every page of the busiest accounts, as the screen asks for them one
  // after the other, under the statistics a shop has after a close.
  if (!db.exec_script("DELETE FROM sqlite_stat1; ANALYZE sqlite_schema;")) die("dropping statistics");
  if (!db::refresh_statistics(db)) die("sampled statistics");
  std::printf("the account ledger's pages of %zu lines (load %s):\n", ledger::kLedgerPageLines, load().c_str());
  for (auto [name, id] : {std::pair{"drawers", drawers}, {"stock", stock}, {"sales", sales}, {"assets (the group)", account_code("1")}}) {
    walk_pages(db, name, id, data_year, data_year_end, year_text.substr(0, 4).c_str());
    walk_pages(db, name, id, first, today, "since 2023");
  }
  return 0;
}
