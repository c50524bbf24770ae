// The ledger sync over a real shop: operations made through the domain
// library, then the books brought up to date and read back per source.
#include "core/books/sync.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <tuple>

#include "core/base/money.h"
#include "core/base/time.h"
#include "core/books/ledger.h"
#include "core/books/rules.h"
#include "core/cash/expenses.h"
#include "core/cash/treasury.h"
#include "core/purchasing/purchase_edit.h"
#include "core/purchasing/purchases.h"
#include "core/reports/sales.h"
#include "core/sales/returns.h"
#include "core/shop/settings.h"
#include "core/stock/stock.h"
#include "core/store/db.h"
#include "core/store/migrations.h"
#include "testing/cash_fixtures.h"
#include "testing/query_plans.h"
#include "testing/till_shop.h"

namespace tarvo::ledger {
namespace sync_test {

using namespace std::chrono;
using Nets = std::map<std::string, std::int64_t>;

constexpr year_month_day ymd(int y, unsigned m, unsigned d) { return year(y) / month(m) / day(d); }

class Sync : public ::testing::Test {
 protected:
  testing::TillShop shop;
  Db& db = shop.db();
  Actor owner = shop.admin();
  time::Date today = time::today();

  SyncResult run(std::optional<time::Date> on = std::nullopt) {
    auto r = sync(db, on.value_or(today));
    EXPECT_TRUE(r) << (r ? "" : error::diagnostic(r.error()));
    return r ? *r : SyncResult{};
  }
  // Posted nets of one source by the accounts' system keys.
  Nets nets(const std::string& source) {
    Nets out;
    EXPECT_TRUE(db.each("SELECT a.system_key, SUM(l.debit - l.credit) FROM journal_lines l "
                        "JOIN journal_entries e ON e.id = l.entry_id JOIN accounts a ON a.id = "
                        "l.account_id WHERE e.source = ?1 AND e.status = 'posted' "
                        "GROUP BY l.account_id HAVING SUM(l.debit - l.credit) <> 0",
                        [&](const Stmt& st) { out[st.opt_text(0).value_or("?")] = st.i64(1); },
                        source));
    return out;
  }
  std::int64_t count(const std::string& sql) { return shop.scalar(sql); }
  // The books' cost of sales over every entry, and what the sales report
  // costs the same sales at over the last weeks up to `on`.
  std::int64_t books_cogs() {
    return count("SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM journal_lines l JOIN "
                 "journal_entries e ON e.id = l.entry_id JOIN accounts a ON a.id = l.account_id "
                 "WHERE a.system_key = 'cogs' AND e.status = 'posted'");
  }
  std::int64_t report_cost(time::Date on) {
    auto t = reports::sales_totals(db, {time::Date{sys_days{today} - days{40}}, on});
    EXPECT_TRUE(t) << (t ? "" : error::diagnostic(t.error()));
    return t ? t->cost : 0;
  }
  purchases::Purchase buy(std::int64_t supplier, std::int64_t variant, std::int64_t qty, std::string cost) {
    purchases::PurchaseInput in;
    in.supplier_id = supplier;
    in.lines.push_back({variant, std::to_string(qty), std::move(cost), ""});
    auto p = purchases::create(db, owner, in, shop.today());
    EXPECT_TRUE(p) << (p ? "" : error::diagnostic(p.error()));
    return p ? *p : purchases::Purchase{};
  }
  // Gives the purchase's first line another unit cost, all else as it is.
  Status edit_cost(const purchases::Purchase& p, std::string cost) {
    purchase_edit::PurchaseEditInput in;
    in.supplier_id = p.supplier_id;
    in.supplier_ref = p.supplier_ref;
    in.invoice_date = p.invoice_date;
    for (const auto& l : p.lines)
      in.lines.push_back({l.id, l.variant_id, std::to_string(l.qty),
                          in.lines.empty() ? cost : money::format_plain(l.unit_cost),
                          l.expiry_date.value_or("")});
    in.paid = money::format_plain(p.paid);
    in.reason = "سعر غلط";
    auto r = purchase_edit::edit(db, owner, p.id, in, shop.today());
    if (!r) return fail(r.error());
    return {};
  }
  std::int64_t expense(std::string amount, std::string category, std::string date = "") {
    auto e = expenses::add(db, owner,
                           {std::move(amount), std::move(category), MoneySource::Treasury, "",
                            std::move(date), {}});
    EXPECT_TRUE(e) << (e ? "" : error::diagnostic(e.error()));
    return e ? e->id : 0;
  }
  // What the books hold for every source equals what the rules expect, the
  // posted lines net to zero and a second run posts nothing.
  void expect_books_follow_rules(time::Date on) {
    auto expected = expected_entries(db, on);
    ASSERT_TRUE(expected) << error::diagnostic(expected.error());
    std::map<std::string, std::map<std::int64_t, std::int64_t>> want, have;
    for (const auto& [source, e] : *expected)
      for (const auto& [account, net] : e.lines)
        if (net != 0) want[source][account] = net;
    ASSERT_TRUE(db.each("SELECT e.source, l.account_id, SUM(l.debit - l.credit) FROM journal_lines "
                        "l JOIN journal_entries e ON e.id = l.entry_id WHERE e.status = 'posted' "
                        "AND e.source IS NOT NULL GROUP BY e.source, l.account_id "
                        "HAVING SUM(l.debit - l.credit) <> 0",
                        [&](const Stmt& st) { have[st.text(0)][st.i64(1)] = st.i64(2); }));
    EXPECT_EQ(have, want);
    EXPECT_EQ(count("SELECT COALESCE(SUM(debit - credit), 0) FROM journal_lines"), 0);
    auto again = full_sync(db, on);
    ASSERT_TRUE(again) << error::diagnostic(again.error());
    EXPECT_EQ(*again, SyncResult{});
  }
};

TEST_F(Sync, CashSaleBooksMoneyRevenueAndCostAndNothingTwice) {
  shop.stocked("111", 2000, 5, 700);
  const auto sale = shop.sell(owner, {"111"});
  const SyncResult first = run();
  EXPECT_GT(first.auto_entries, 0);
  EXPECT_EQ(first.adjustments, 0);
  const std::string src = "invoice:" + std::to_string(sale.id);
  EXPECT_EQ(nets(src), (Nets{{"drawers", 2000}, {"sales", -2000}, {"inventory", -700}, {"cogs", 700}}));
  // The batch came in without a document: the opening account took it.
  EXPECT_EQ(count("SELECT count(*) FROM journal_entries WHERE source LIKE 'stock:movement:%'"), 1);
  // The books' inventory is the stock's value: no valuation difference.
  EXPECT_TRUE(nets("inventory:valuation").empty());
  EXPECT_EQ(count("SELECT memo = 'فاتورة بيع رقم ' || " + std::to_string(sale.number) +
                  " FROM journal_entries WHERE source = '" + src + "'"),
            1);
  EXPECT_EQ(run(), SyncResult{});
  expect_books_follow_rules(today);
}

// The month totals of a journal posted before they were kept are filled
// once at the next open from the journal, and an open after leaves them.
TEST_F(Sync, MonthTotalsAreFilledOnceFromTheJournalAtTheNextOpen) {
  shop.stocked("111", 2000, 5, 700);
  shop.sell(owner, {"111"});
  expense("150", "إيجار", "2026-03-02");
  run();
  const std::string totals =
      "SELECT group_concat(account_id || ':' || month || ':' || sourced || ':' || debit || ':' || credit, ' ') "
      "FROM (SELECT * FROM ledger_month_totals ORDER BY 1, 2, 3)";
  auto text = [&] { return db.one<std::string>(totals).value().value_or(""); };
  const std::string kept = text();
  ASSERT_FALSE(kept.empty());
  ASSERT_TRUE(db.exec_script("DELETE FROM ledger_month_totals; DELETE FROM ledger_month_totals_ready;"));
  ASSERT_TRUE(migrations::run_open_scripts(db));
  EXPECT_EQ(text(), kept);
  // Ready: a later open reads nothing of the journal and adds nothing.
  ASSERT_TRUE(db.exec_script("UPDATE ledger_month_totals SET debit = debit + 1"));
  ASSERT_TRUE(migrations::run_open_scripts(db));
  EXPECT_NE(text(), kept);
}

// Goods bought, sold and all brought back, then the purchase's cost mended:
// the sale's correction and the return's cancel, so the cost of sales is
// nothing and the books' stock is the stock's value.
TEST_F(Sync, AReturnsCostCorrectionTakesAsMuchOffTheCostOfSales) {
  const std::int64_t item = shop.item({.product = "زيت", .barcode = "444", .cost = 4622, .price = 9000});
  const auto bought = buy(shop.add_supplier("الأمل للتوزيع"), item, 2, "46.22");
  const auto sale = shop.sell(owner, {"444", "444"});
  returns::ReturnInput back;
  back.sale_id = sale.id;
  back.lines.push_back({sale.lines.at(0).id, "2"});
  auto ret = returns::create_return(db, owner, back, std::nullopt, shop.today());
  ASSERT_TRUE(ret) << error::diagnostic(ret.error());
  run();
  ASSERT_TRUE(edit_cost(bought, "57.77"));
  run();
  EXPECT_EQ(nets("invoice:" + std::to_string(sale.id)).at("cogs"), 11554);
  EXPECT_EQ(nets("invoice:" + std::to_string(ret->id)).at("cogs"), -11554);
  EXPECT_EQ(books_cogs(), 0);
  EXPECT_EQ(report_cost(today), 0);
  EXPECT_TRUE(nets("inventory:valuation").empty());
  expect_books_follow_rules(today);
}

// An exchange credit paid out as cash books its own entry on the day it
// leaves the drawer; the return's entry keeps the credit it made.
TEST_F(Sync, AnExchangePaidOutAsCashIsItsOwnEntry) {
  ASSERT_TRUE(settings::put(db, "sales.cash_rounding", "half"));
  shop.stocked("111", 1060, 5, 700);
  const auto sale = shop.sell(owner, {"111"});
  returns::ReturnInput back;
  back.sale_id = sale.id;
  back.lines.push_back({sale.lines.at(0).id, "1"});
  back.refund_method = PaymentMethod::Exchange;
  auto ret = returns::create_return(db, owner, back, std::nullopt, shop.today());
  ASSERT_TRUE(ret) << error::diagnostic(ret.error());
  run();
  const Nets return_entry = nets("invoice:" + std::to_string(ret->id));
  EXPECT_EQ(return_entry.at("exchange"), -1060);
  ASSERT_TRUE(returns::release_exchange(db, owner, shop.today()));
  run();
  EXPECT_EQ(nets("invoice:" + std::to_string(ret->id)), return_entry);
  const auto id = count("SELECT id FROM exchange_releases WHERE invoice_id = " + std::to_string(ret->id));
  EXPECT_EQ(nets("exchange_cash:" + std::to_string(id)),
            (Nets{{"exchange", 1060}, {"drawers", -1050}, {"cash_over", -10}}));
  EXPECT_EQ(count("SELECT count(*) FROM journal_entries WHERE source = 'exchange_cash:" + std::to_string(id) +
                  "' AND memo = 'استبدال مرتجع رقم " + std::to_string(ret->number) + " اترجع كاش'"),
            1);
  expect_books_follow_rules(today);
}

TEST_F(Sync, InPlaceChangeIsBookedAsAnAdjustmentAndADeletionCancelsTheSource) {
  const std::int64_t id = expense("150", "إيجار", "2026-03-02");
  run();
  const std::string src = "expense:" + std::to_string(id);
  EXPECT_EQ(nets(src), (Nets{{"rent", 15000}, {"treasury", -15000}}));

  // Same amount, count and ids: only the category changes in place.
  ASSERT_TRUE(db.exec("UPDATE expenses SET category = 'بنزين' WHERE id = ?1", id));
  EXPECT_EQ(run(), (SyncResult{0, 1}));
  EXPECT_EQ(nets(src), (Nets{{"other_expense", 15000}, {"treasury", -15000}}));
  EXPECT_EQ(count("SELECT count(*) FROM journal_entries WHERE source = '" + src +
                  "' AND kind = 'adjustment' AND memo = 'تسوية: مصروف: بنزين' AND date = '" +
                  time::format_date(today) + "'"),
            1);

  ASSERT_TRUE(expenses::remove(db, owner, id));
  EXPECT_EQ(run(), (SyncResult{0, 1}));
  EXPECT_TRUE(nets(src).empty());
  EXPECT_EQ(count("SELECT count(*) FROM journal_entries WHERE source = '" + src +
                  "' AND memo = 'تسوية: إلغاء قيد عملية اتمسحت'"),
            1);
  EXPECT_EQ(run(), SyncResult{});
}

TEST_F(Sync, ExpenseMapChangeMovesTheExpensesAtOnce) {
  const std::int64_t id = expense("80", "كهربا", "2026-03-03");
  run();
  auto other = db.one<std::int64_t>("SELECT id FROM accounts WHERE system_key = 'maintenance'");
  ASSERT_TRUE(other && *other);
  ASSERT_TRUE(settings::put(db, kExpenseMapKey,
                            expense_map_json(std::vector<ExpenseMapping>{{"كهربا", **other}})));
  EXPECT_EQ(run(), (SyncResult{0, 1}));
  EXPECT_EQ(nets("expense:" + std::to_string(id)), (Nets{{"maintenance", 8000}, {"treasury", -8000}}));
}

TEST_F(Sync, NewEntriesAreNumberedByDateThenSourceAndLockedDatesMoveAfterTheLock) {
  ASSERT_TRUE(settings::put(db, kLockedThroughKey, "2026-03-04"));
  const std::int64_t late = expense("10", "مياه", "2026-03-08");
  const std::int64_t early = expense("20", "مياه", "2026-03-01");
  const std::int64_t locked = expense("30", "مياه", "2026-03-04");
  run();
  std::vector<std::pair<std::string, std::string>> rows;
  ASSERT_TRUE(db.each("SELECT source, date FROM journal_entries WHERE source LIKE 'expense:%' "
                      "ORDER BY seq",
                      [&](const Stmt& st) { rows.emplace_back(st.text(0), st.text(1)); }));
  // Sorted on the operations' own dates; the two locked ones then land on
  // the day after the lock, in that order.
  const auto key = [](std::int64_t id) { return "expense:" + std::to_string(id); };
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                      {key(early), "2026-03-05"}, {key(locked), "2026-03-05"}, {key(late), "2026-03-08"}}));
}

TEST_F(Sync, ANewCairoDayBooksTheDepreciationThatFellDue) {
  ASSERT_TRUE(db.exec("INSERT INTO fixed_assets (name, category, purchase_date, cost, salvage, "
                      "life_months, source, at, created_by, created_at) VALUES ('ثلاجة العرض', "
                      "'devices', '2026-01-15', 1200000, 0, 12, 'treasury', "
                      "'2026-01-15T10:00:00.000Z', 'x', '2026-01-15T10:00:00.000Z')"));
  const std::int64_t id = db.last_insert_rowid();
  run(ymd(2026, 3, 1));
  const std::string asset = std::to_string(id);
  EXPECT_EQ(nets("fixed_asset:" + asset), (Nets{{"fixed_assets", 1200000}, {"treasury", -1200000}}));
  EXPECT_EQ(nets("depreciation:" + asset + ":2026-02"),
            (Nets{{"depreciation", 100000}, {"accum_depreciation", -100000}}));
  EXPECT_TRUE(nets("depreciation:" + asset + ":2026-03").empty());
  EXPECT_EQ(count("SELECT count(*) FROM journal_entries WHERE memo = 'إهلاك ثلاجة العرض — 02/2026' "
                  "AND date = '2026-02-28'"),
            1);
  // Nothing was written in between: only the date moved.
  EXPECT_EQ(run(ymd(2026, 3, 30)), SyncResult{});
  EXPECT_EQ(run(ymd(2026, 3, 31)), (SyncResult{1, 0}));
  EXPECT_EQ(nets("depreciation:" + asset + ":2026-03"),
            (Nets{{"depreciation", 100000}, {"accum_depreciation", -100000}}));
}

TEST_F(Sync, ANullInASourceColumnNamesTheRowAndWritesNothing) {
  ASSERT_TRUE(db.exec("INSERT INTO payroll_runs (year, month, status, created_by, created_at) "
                      "VALUES (2026, 2, 'approved', 'x', '2026-03-01T10:00:00.000Z')"));
  const std::int64_t run_id = db.last_insert_rowid();
  const std::int64_t employee = testing::add_employee(db, "سعيد");
  ASSERT_TRUE(db.exec("INSERT INTO payroll_lines (run_id, employee_id, days_employed, days_in_month, "
                      "base, allowances, net) VALUES (?1, ?2, 28, 28, 500000, 0, 500000)",
                      run_id, employee));
  expense("10", "إيجار", "2026-03-02");
  auto r = sync(db, today);
  ASSERT_FALSE(r);
  EXPECT_NE(error::diagnostic(r.error()).find("payroll_runs.posted_on of row " + std::to_string(run_id)),
            std::string::npos)
      << error::diagnostic(r.error());
  EXPECT_EQ(count("SELECT count(*) FROM journal_entries"), 0);
  EXPECT_FALSE(*settings::get(db, kSyncFingerprintKey));
}

// The whole rebuild's larger page cache is given back when it ends, done
// or failed.
TEST_F(Sync, TheWholeRebuildGivesItsLargerCacheBack) {
  ASSERT_TRUE(db.exec_script("PRAGMA cache_size = -3000"));
  expense("10", "إيجار", "2026-03-02");
  ASSERT_TRUE(full_sync(db, today));
  EXPECT_EQ(count("PRAGMA cache_size"), -3000);
  ASSERT_TRUE(db.exec("DELETE FROM accounts WHERE system_key = 'wallet'"));
  ASSERT_FALSE(full_sync(db, today));
  EXPECT_EQ(count("PRAGMA cache_size"), -3000);
}

// A chart without one of the program's accounts (only damage or a hand
// edit removes one) is refused in words, with nothing written.
TEST_F(Sync, AChartLackingASystemAccountIsRefusedInWordsAndWritesNothing) {
  expense("10", "إيجار", "2026-03-02");
  ASSERT_TRUE(db.exec("DELETE FROM accounts WHERE system_key = 'wallet'"));
  auto r = sync(db, today);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Conflict);
  EXPECT_EQ(r.error().text(), missing_system_account("wallet"));
  EXPECT_EQ(count("SELECT count(*) FROM journal_entries"), 0);
  EXPECT_FALSE(*settings::get(db, kSyncFingerprintKey));
}

// ---- The first posting in parts ----

// A history of several months: dated expenses on both sides of a lock
// date, a fixed asset depreciating monthly, sales and a purchase today.
class Parts : public Sync {
 protected:
  std::filesystem::path twin = shop.folder() / "twin.db";

  void SetUp() override {
    for (int m = -5; m <= 0; ++m)
      for (unsigned d : {3u, 9u, 17u, 25u}) {
        if (m == 0 && d > static_cast<unsigned>(today.day())) continue;
        expense(std::to_string(10 + d), d % 2 ? "إيجار" : "كهربا", month_day(m, d));
      }
    ASSERT_TRUE(db.exec("INSERT INTO fixed_assets (name, category, purchase_date, cost, salvage, "
                        "life_months, source, at, created_by, created_at) VALUES ('ثلاجة العرض', "
                        "'devices', ?1, 1200000, 0, 12, 'treasury', '2026-01-15T10:00:00.000Z', 'x', "
                        "'2026-01-15T10:00:00.000Z')",
                        month_day(-4, 2)));
    const std::int64_t oil = shop.stocked("111", 2000, 50, 700);
    shop.stocked("222", 1500, 50, 400);
    for (int i = 0; i < 6; ++i) shop.sell(owner, {i % 2 ? "111" : "222", "111"});
    buy(shop.add_supplier("الأمل للتوزيع"), oil, 3, "7");
    ASSERT_TRUE(settings::put(db, kLockedThroughKey, month_day(-3, 10)));
    // The same shop, for the whole rebuild to be held against.
    ASSERT_TRUE(db.exec("VACUUM INTO ?1", twin.string()));
  }

  // The day `d` of the month `m` months from today's, as text.
  std::string month_day(int m, unsigned d) const {
    const year_month ym = year_month(today.year(), today.month()) + months(m);
    return time::format_date(ym / day(d));
  }

  using Entry = std::tuple<std::int64_t, std::int64_t, std::string, std::string, std::string,
                           std::string, std::string>;
  // Every entry by its number, with its lines.
  static std::vector<Entry> journal(Db& d) {
    std::vector<Entry> out;
    EXPECT_TRUE(d.each("SELECT e.year, e.seq, e.date, e.kind, COALESCE(e.source, ''), e.memo, "
                       "(SELECT group_concat(account_id || ':' || debit || ':' || credit, ' ') FROM "
                       "(SELECT * FROM journal_lines l WHERE l.entry_id = e.id ORDER BY account_id, debit)) "
                       "FROM journal_entries e ORDER BY e.year, e.seq",
                       [&](const Stmt& st) {
                         out.emplace_back(st.i64(0), st.i64(1), st.text(2), st.text(3), st.text(4),
                                          st.text(5), st.text(6));
                       }));
    return out;
  }
  std::vector<Entry> whole_rebuild() {
    auto other = db::open(twin, false);
    EXPECT_TRUE(other) << error::diagnostic(other.error());
    if (!other) return {};
    auto r = full_sync(other->db, today);
    EXPECT_TRUE(r) << error::diagnostic(r.error());
    return journal(other->db);
  }
  // The backlog's parts of at most `most` sources from where it is on.
  void post_rest(Backlog& backlog, std::size_t most) {
    auto part = backlog.next(most);
    ASSERT_TRUE(part) << error::diagnostic(part.error());
    for (;;) {
      auto after = backlog.next(most);
      ASSERT_TRUE(after) << error::diagnostic(after.error());
      const bool last = after->empty();
      auto r = post_part(db, today, std::span(*part), last);
      ASSERT_TRUE(r) << error::diagnostic(r.error());
      ASSERT_TRUE(r->has_value());
      if (last) break;
      part = std::move(after);
    }
  }
};

TEST_F(Parts, PostInPartsPostsWhatTheWholeRebuildPosts) {
  const auto want = whole_rebuild();
  ASSERT_GT(want.size(), 30u);
  for (std::size_t most : {std::size_t{1}, std::size_t{4}, std::size_t{1000}}) {
    SCOPED_TRACE(most);
    ASSERT_TRUE(db.exec_script("DELETE FROM journal_lines; DELETE FROM journal_entries; DELETE FROM "
                               "settings WHERE key = 'accounting.sync_fingerprint';"));
    auto r = post_in_parts(db, today, most);
    ASSERT_TRUE(r) << error::diagnostic(r.error());
    EXPECT_EQ(journal(db), want);
    // Handed to the tracking: nothing left for the sync or a rebuild.
    EXPECT_EQ(run(), SyncResult{});
    expect_books_follow_rules(today);
  }
}

// A part reads the movements of its listed keys alone, whatever the
// statistics say: on a shop of few movements the planner, left to choose,
// built a Bloom filter over them (a pass over every movement) for each part.
TEST_F(Parts, APartReadsOnlyTheMovementsOfItsKeysWithStatisticsGathered) {
  ASSERT_TRUE(db::refresh_statistics(db));
  std::set<std::string> seen;
  {
    testing::Traced trace(db);
    auto r = post_in_parts(db, today, 4);
    ASSERT_TRUE(r) << error::diagnostic(r.error());
    seen = trace.take();
  }
  int checked = 0;
  for (const auto& sql : seen) {
    if (sql.find("temp.ledger_part") == std::string::npos || sql.find("stock_movements") == std::string::npos) continue;
    ++checked;
    for (const auto& scan : testing::full_scans(db, sql, {"stock_movements"}, {}))
      ADD_FAILURE() << scan << "\n  in: " << sql;
  }
  EXPECT_GT(checked, 0);
}

// Books of other rules get the whole rebuild's adjustments, in parts.
TEST_F(Parts, BooksOfOtherRulesGetTheWholeRebuildsAdjustments) {
  run();
  ASSERT_TRUE(db.exec_script("UPDATE expenses SET amount = amount + 100 WHERE id % 3 = 0; "
                             "UPDATE settings SET value = 'tracked:0:1:2026-03-01' WHERE key = "
                             "'accounting.sync_fingerprint';"));
  ASSERT_TRUE(db.exec("VACUUM INTO ?1", (twin.string() + "2")));
  std::filesystem::rename(twin.string() + "2", twin);
  const auto want = whole_rebuild();
  ASSERT_TRUE(post_in_parts(db, today, 2));
  EXPECT_EQ(journal(db), want);
  EXPECT_EQ(run(), SyncResult{});
}

// Sales and edits between parts are listed by the tracking and posted
// after the last part, a few at a time; the books then follow the rules,
// each operation once.
TEST_F(Parts, WorkBetweenPartsIsPostedOnceAfterTheLast) {
  ASSERT_TRUE(begin_posting(db));
  // The tracking's list of before, taken off a few at a time.
  for (int i = 0;; ++i) {
    auto left = clear_listed(db, 5);
    ASSERT_TRUE(left) << error::diagnostic(left.error());
    if (*left == 0) break;
    ASSERT_LT(i, 1000);
  }
  EXPECT_EQ(count("SELECT count(*) FROM ledger_dirty"), 0);
  auto backlog = posting_backlog(db, today);
  ASSERT_TRUE(backlog);
  auto three = backlog->next(3);
  ASSERT_TRUE(three && three->size() == 3u);
  auto first = post_part(db, today, std::span(*three), false);
  ASSERT_TRUE(first && first->has_value());
  // A read of the books meanwhile is refused in words, and posts nothing.
  auto refused = sync(db, today);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), books_updating_message());
  const auto sale = shop.sell(owner, {"111", "222"});
  const std::int64_t late = expense("77", "بنزين", month_day(-2, 5));
  ASSERT_TRUE(db.exec("UPDATE expenses SET amount = amount + 5 WHERE id = (SELECT MIN(id) FROM expenses)"));
  for (;;) {
    auto part = backlog->next(5);
    ASSERT_TRUE(part);
    if (part->empty()) break;
    auto r = post_part(db, today, std::span(*part), false);
    ASSERT_TRUE(r && r->has_value());
  }
  // What the tracking listed meanwhile, a source at a time, then the sync.
  for (int i = 0;; ++i) {
    auto left = post_listed_part(db, today, 1);
    ASSERT_TRUE(left) << error::diagnostic(left.error());
    ASSERT_TRUE(left->has_value());
    if (**left == 0) break;
    ASSERT_LT(i, 100);
  }
  EXPECT_TRUE(*posting_under_way(db));
  ASSERT_TRUE(end_posting(db));
  EXPECT_FALSE(*posting_under_way(db));
  run();
  expect_books_follow_rules(today);
  const std::string src = "invoice:" + std::to_string(sale.id);
  EXPECT_EQ(count("SELECT count(*) FROM journal_entries WHERE source = '" + src +
                  "' AND kind = 'auto' AND date = '" + time::format_date(today) + "'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM journal_entries WHERE source = 'expense:" + std::to_string(late) + "'"), 1);
  EXPECT_EQ(run(), SyncResult{});
}

// The check compares as it reads, a source at a time: it lists exactly
// the sources whose books differ from the rules, whichever side holds
// them, each under the date it sorts by.
TEST_F(Parts, TheCheckListsEverySourceWhoseBooksDifferAndNoOther) {
  run();
  const std::string sale = "invoice:" + std::to_string(count("SELECT MIN(id) FROM invoices"));
  const std::string rent = "expense:" + std::to_string(count("SELECT MIN(id) FROM expenses"));
  ASSERT_TRUE(db.exec_script(
      "UPDATE journal_lines SET debit = debit + 1 WHERE id = (SELECT MIN(l.id) FROM journal_lines l "
      "JOIN journal_entries e ON e.id = l.entry_id WHERE e.source = '" + rent + "' AND l.debit > 0); "
      "DELETE FROM journal_lines WHERE entry_id IN (SELECT id FROM journal_entries WHERE source = '" + sale + "'); "
      "DELETE FROM journal_entries WHERE source = '" + sale + "'; "
      "UPDATE expenses SET amount = amount + 7 WHERE id = (SELECT MAX(id) FROM expenses);"));
  auto inventory = db.one<std::int64_t>("SELECT id FROM accounts WHERE system_key = 'inventory'");
  auto drawers = db.one<std::int64_t>("SELECT id FROM accounts WHERE system_key = 'drawers'");
  const std::vector<PostingLine> stray = {{**inventory, 500, ""}, {**drawers, -500, ""}};
  ASSERT_TRUE(insert_entry(db, today, JournalKind::Auto, JournalStatus::Posted, "expense:999999", "x",
                           std::nullopt, "x", stray));

  // The oracle: both books whole, side by side.
  auto expected = expected_entries(db, today);
  ASSERT_TRUE(expected);
  std::map<std::string, std::map<std::int64_t, std::int64_t>> want, have;
  for (const auto& [source, e] : *expected)
    for (const auto& [account, net] : e.lines)
      if (net != 0) want[source][account] = net;
  ASSERT_TRUE(db.each("SELECT e.source, l.account_id, SUM(l.debit - l.credit) FROM journal_lines l "
                      "JOIN journal_entries e ON e.id = l.entry_id WHERE e.status = 'posted' AND "
                      "e.source IS NOT NULL GROUP BY 1, 2 HAVING SUM(l.debit - l.credit) <> 0",
                      [&](const Stmt& st) { have[st.text(0)][st.i64(1)] = st.i64(2); }));
  std::map<std::string, time::Date> differ;
  for (const auto& [source, nets] : want)
    if (have[source] != nets) differ[source] = expected->at(source).date.value_or(today);
  for (const auto& [source, nets] : have)
    if (!nets.empty() && !want.contains(source))
      differ[source] = expected->contains(source) ? expected->at(source).date.value_or(today) : today;
  EXPECT_GE(differ.size(), 4u);

  auto drift = compare_books(db, today);
  ASSERT_TRUE(drift) << error::diagnostic(drift.error());
  std::map<std::string, time::Date> listed;
  ASSERT_EQ(drift->sources.size(), drift->dates.size());
  for (std::size_t i = 0; i < drift->sources.size(); ++i) listed[drift->sources[i]] = drift->dates[i];
  EXPECT_EQ(listed, differ);
  EXPECT_TRUE(drift->tracked);
}

// The backlog's parts hold what the check lists, each once, in (date,
// source) order, never more than asked before the valuation, whose part
// runs to the end.
TEST_F(Parts, TheBacklogsPartsFollowTheDatesAndTheValuationEndsThem) {
  // A cost changed by hand: the stock's value differs from what the
  // sources book, so the valuation is among the sources.
  ASSERT_TRUE(db.exec("UPDATE batches SET cost_piasters = cost_piasters + 3"));
  ASSERT_TRUE(begin_posting(db));
  for (;;) {
    auto left = clear_listed(db, 5000);
    ASSERT_TRUE(left);
    if (*left == 0) break;
  }
  auto drift = compare_books(db, today);
  ASSERT_TRUE(drift) << error::diagnostic(drift.error());
  std::vector<std::pair<std::string, std::string>> want;
  for (std::size_t i = 0; i < drift->sources.size(); ++i)
    want.emplace_back(time::format_date(drift->dates[i]), drift->sources[i]);
  std::sort(want.begin(), want.end());
  const auto valuation = std::find_if(want.begin(), want.end(), [](const auto& p) {
    return p.second == kValuationSource;
  });
  ASSERT_NE(valuation, want.end());
  ASSERT_NE(valuation, want.begin());
  ASSERT_GT(std::distance(valuation, want.end()), 1) << "no source sorts after the valuation";
  for (std::size_t most : {std::size_t{1}, std::size_t{3}, want.size()}) {
    SCOPED_TRACE(most);
    auto backlog = posting_backlog(db, today);
    ASSERT_TRUE(backlog) << error::diagnostic(backlog.error());
    EXPECT_EQ(backlog->size(), want.size());
    std::vector<std::string> read;
    for (int i = 0;; ++i) {
      ASSERT_LT(i, 10000);
      auto part = backlog->next(most);
      ASSERT_TRUE(part) << error::diagnostic(part.error());
      if (part->empty()) break;
      const bool from_valuation = part->front() == kValuationSource;
      if (from_valuation) EXPECT_EQ(read.size(), static_cast<std::size_t>(valuation - want.begin()));
      else EXPECT_LE(part->size(), most);
      if (from_valuation)
        EXPECT_EQ(part->size(), static_cast<std::size_t>(want.end() - valuation));
      else
        EXPECT_EQ(std::count(part->begin(), part->end(), std::string(kValuationSource)), 0);
      read.insert(read.end(), part->begin(), part->end());
    }
    std::vector<std::string> sources;
    for (const auto& p : want) sources.push_back(p.second);
    EXPECT_EQ(read, sources);
  }
}

// A kill between parts: the next start lists what still differs and
// goes on; the books end as the whole rebuild's, nothing twice. The killed
// process works on a copy this one never opened, so no connection crosses
// the fork.
TEST_F(Parts, AKillBetweenPartsIsCompletedByTheNextStart) {
  const auto want = whole_rebuild();
  const std::filesystem::path victim = shop.folder() / "victim.db";
  ASSERT_TRUE(db.exec("VACUUM INTO ?1", victim.string()));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto own = db::open(victim, false);
    if (!own || !begin_posting(own->db)) ::_exit(2);
    while (true) {
      auto left = clear_listed(own->db, 5000);
      if (!left) ::_exit(2);
      if (*left == 0) break;
    }
    auto backlog = posting_backlog(own->db, today);
    if (!backlog) ::_exit(3);
    for (std::size_t at = 0; at < 6; ++at) {
      auto one = backlog->next(1);
      if (!one || one->size() != 1 || !post_part(own->db, today, std::span(*one), false)) ::_exit(4);
    }
    ::raise(SIGKILL);
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  auto next = db::open(victim, false);
  ASSERT_TRUE(next) << error::diagnostic(next.error());
  Db& again = next->db;
  EXPECT_TRUE(*posting_under_way(again));
  EXPECT_EQ(again.one<std::int64_t>("SELECT count(*) FROM journal_entries").value(), 6);
  EXPECT_FALSE(sync(again, today));
  auto r = post_in_parts(again, today, 3);
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  EXPECT_EQ(journal(again), want);
  auto after = sync(again, today);
  ASSERT_TRUE(after) << error::diagnostic(after.error());
  EXPECT_EQ(*after, SyncResult{});
}

// The end of a posting in parts: each variant's kept stock taken again a
// few variants at a time, with a sale between the parts, leaves what one
// whole refill would: a wrong row mended, a missing one made again, the row
// of no batch gone, a variant of emptied batches at nothing; the end then
// takes the kept value again.
TEST_F(Parts, TheKeptStockTakenAgainInPartsIsTheWholeRefill) {
  const std::string whole =
      "SELECT group_concat(variant_id || ':' || qty || ':' || value, ' ') FROM (SELECT variant_id, "
      "SUM(qty_remaining) AS qty, SUM(qty_remaining * cost_piasters) AS value FROM batches "
      "GROUP BY variant_id ORDER BY variant_id)";
  const std::string kept =
      "SELECT group_concat(variant_id || ':' || qty || ':' || value, ' ') FROM "
      "(SELECT * FROM stock_variant_value ORDER BY variant_id)";
  auto text = [&](const std::string& sql) { return db.one<std::string>(sql).value().value_or(""); };
  for (std::size_t most : {std::size_t{1}, std::size_t{2}, std::size_t{1000}}) {
    SCOPED_TRACE(most);
    const std::int64_t emptied = shop.stocked("9" + std::to_string(most), 900, 3, 200);
    ASSERT_TRUE(db.exec("UPDATE batches SET qty_remaining = 0 WHERE variant_id = ?1", emptied));
    ASSERT_TRUE(db.exec("DELETE FROM stock_variant_value WHERE variant_id = ?1", emptied));
    ASSERT_TRUE(db.exec_script(
        "UPDATE stock_variant_value SET value = value + 7 WHERE variant_id = (SELECT min(variant_id) FROM batches); "
        "DELETE FROM stock_variant_value WHERE variant_id = "
        "(SELECT max(variant_id) FROM batches WHERE qty_remaining > 0 AND variant_id <> 1); "
        "INSERT OR REPLACE INTO stock_variant_value (variant_id, qty, value) VALUES (999999, 4, 40); "
        "UPDATE ledger_stock_value SET value = value + 5;"));
    ASSERT_NE(text(kept), text(whole));
    ASSERT_TRUE(begin_posting(db));
    std::int64_t after = 0;
    int parts = 0;
    for (bool left = true; left; ++parts) {
      ASSERT_LT(parts, 1000);
      auto r = refill_stock_part(db, after, most);
      ASSERT_TRUE(r) << error::diagnostic(r.error());
      left = *r;
      if (parts == 1) shop.sell(owner, {"111", "222"});
    }
    EXPECT_EQ(text(kept), text(whole));
    ASSERT_TRUE(end_posting(db, true));
    EXPECT_FALSE(*posting_under_way(db));
    EXPECT_EQ(kept_stock_value(db).value(), stock_value(db).value());
  }
}

// A busy stretch after the books were last read: sales, a return, an
// edited and a new expense, a new expense map. Posted a few sources a
// part and then synced, the books hold what one sync posts, entry for
// entry (the parts number theirs as they post them).
TEST_F(Parts, ABacklogPostedInPartsThenSyncedHoldsWhatOneSyncPosts) {
  run();
  // Books of no tracking are left alone: a rebuild or the first posting is due.
  ASSERT_TRUE(db.exec("UPDATE settings SET value = 'tracked:0:1:2026-03-01' WHERE key = ?1",
                      kSyncFingerprintKey));
  const std::int64_t before = count("SELECT count(*) FROM journal_entries");
  auto untracked = post_backlog_part(db, today, 5);
  ASSERT_TRUE(untracked) << error::diagnostic(untracked.error());
  EXPECT_FALSE(untracked->has_value());
  run();
  EXPECT_EQ(count("SELECT count(*) FROM journal_entries"), before);

  for (int i = 0; i < 12; ++i) shop.sell(owner, {i % 3 ? "111" : "222", "111", "222"});
  const auto sale = shop.sell(owner, {"111", "111"});
  returns::ReturnInput back;
  back.sale_id = sale.id;
  back.lines.push_back({sale.lines.at(0).id, "1"});
  ASSERT_TRUE(returns::create_return(db, owner, back, std::nullopt, shop.today()));
  ASSERT_TRUE(db.exec("UPDATE expenses SET amount = amount + 3 WHERE id = (SELECT MIN(id) FROM expenses)"));
  expense("44", "بنزين", month_day(-1, 8));
  auto other = db.one<std::int64_t>("SELECT id FROM accounts WHERE system_key = 'maintenance'");
  ASSERT_TRUE(settings::put(db, kExpenseMapKey, expense_map_json(std::vector<ExpenseMapping>{{"كهربا", **other}})));
  const std::int64_t listed = count("SELECT count(*) FROM ledger_dirty");
  ASSERT_GT(listed, 20);
  ASSERT_TRUE(db.exec("VACUUM INTO ?1", (twin.string() + "2")));
  std::filesystem::rename(twin.string() + "2", twin);

  // Entries without their numbers, in one order.
  auto unnumbered = [](Db& d) {
    auto all = journal(d);
    for (auto& e : all) std::get<1>(e) = 0;
    std::sort(all.begin(), all.end());
    return all;
  };
  std::vector<Entry> want;
  {
    auto one = db::open(twin, false);
    ASSERT_TRUE(one) << error::diagnostic(one.error());
    auto r = sync(one->db, today);
    ASSERT_TRUE(r) << error::diagnostic(r.error());
    want = unnumbered(one->db);
  }
  std::int64_t left = listed;
  for (int parts = 0;; ++parts) {
    ASSERT_LT(parts, 100);
    auto r = post_backlog_part(db, today, 3);
    ASSERT_TRUE(r) << error::diagnostic(r.error());
    ASSERT_TRUE(r->has_value());
    EXPECT_LT(**r, left);
    left = **r;
    if (left == 0) break;
  }
  // Only what waits for the sync stays listed.
  EXPECT_EQ(count("SELECT count(*) FROM ledger_dirty WHERE source NOT IN ('family:expense', 'inventory:valuation')"), 0);
  run();
  EXPECT_EQ(unnumbered(db), want);
  // Numbers stay one run per year, none twice.
  EXPECT_EQ(count("SELECT count(*) - count(DISTINCT year || ':' || seq) FROM journal_entries"), 0);
  EXPECT_EQ(run(), SyncResult{});
  expect_books_follow_rules(today);
}

// Random operations through the domain library, the books synced after
// each step: every source holds exactly what the rules expect, the books
// balance, and a full rebuild on top finds nothing left to post.
TEST_F(Sync, RandomOperationsKeepTheBooksEqualToTheRules) {
  ASSERT_TRUE(settings::put(db, "sales.allow_negative_stock", "1"));
  const std::vector<std::string> codes = {"111", "222", "333"};
  std::vector<std::int64_t> items = {shop.stocked("111", 2500, 6, 900), shop.stocked("222", 1200, 0, 400),
                                     shop.stocked("333", 999, 20, 350, "2030-01-31")};
  const std::int64_t supplier = shop.add_supplier("الأمل للتوزيع");
  std::vector<purchases::Purchase> bought;
  std::vector<std::int64_t> sold, spent;
  std::mt19937 rng(20261216);
  time::Date on = today;
  for (int step = 0; step < 100; ++step) {
    const int op = static_cast<int>(rng() % 11);
    if (op <= 2 || sold.empty()) {
      std::vector<std::string> pick;
      for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) pick.push_back(codes[rng() % 3]);
      sold.push_back(shop.sell(owner, pick).id);
    } else if (op == 3) {
      auto view = sales::invoice_view(db, sold[rng() % 2 ? sold.size() - 1 : rng() % sold.size()], shop.today());
      ASSERT_TRUE(view);
      returns::ReturnInput in;
      in.sale_id = view->id;
      for (const auto& l : view->lines) in.lines.push_back({l.id, std::to_string(rng() % (l.qty + 1))});
      (void)returns::create_return(db, owner, in, std::nullopt, shop.today());  // refusals are fine
    } else if (op == 4) {
      const char* cats[] = {"إيجار", "كهربا", "بنزين"};
      spent.push_back(expense(std::to_string(5 + rng() % 300), cats[rng() % 3],
                              time::format_date(time::Date{sys_days{today} - days{static_cast<int>(rng() % 20)}})));
    } else if (op == 5 && !spent.empty()) {
      const std::size_t i = rng() % spent.size();
      ASSERT_TRUE(expenses::remove(db, owner, spent[i]));
      spent.erase(spent.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (op == 6) {
      using K = treasury::TreasuryMoveKind;
      const K kinds[] = {K::CapitalCash, K::Adjustment, K::DrawerOut};
      (void)treasury::add_move(db, owner, {kinds[rng() % 3], std::to_string(1 + rng() % 900),
                                           std::nullopt, "عد", ""});
    } else if (op == 7) {
      stock::AdjustInput in;
      in.direction = rng() % 2 ? stock::AdjustDirection::Add : stock::AdjustDirection::Remove;
      in.qty = std::to_string(1 + rng() % 3);
      in.reason = stock::AdjustReason::Correction;
      (void)stock::adjust(db, owner, items[rng() % 3], in, shop.today());
    } else if (op == 9) {
      // A purchase, and below a new cost of an earlier one: that corrects
      // what its units were sold and returned at.
      bought.push_back(buy(supplier, items[rng() % 2], 1 + rng() % 4, std::to_string(3 + rng() % 6)));
    } else if (op == 10 && !bought.empty()) {
      // Mostly the purchase the newest sold units came from.
      std::size_t k = rng() % bought.size();
      auto last = db.one<std::int64_t>(
          "SELECT l.purchase_id FROM invoice_line_stock s JOIN batches b ON b.id = s.batch_id "
          "JOIN purchase_lines l ON l.id = b.purchase_line_id ORDER BY s.id DESC LIMIT 1");
      for (std::size_t i = 0; last && *last && rng() % 4 != 0 && i < bought.size(); ++i)
        if (bought[i].id == **last) k = i;
      auto& p = bought[k];
      if (edit_cost(p, std::to_string(2 + rng() % 9) + ".25")) {
        auto again = purchases::get(db, owner, p.id);
        ASSERT_TRUE(again);
        p = *again;
      }
    } else {
      // A receipt at a new cost fills open deficits; a map change rebooks.
      if (rng() % 2) {
        shop.receive(items[1], 1 + rng() % 4, 400 + rng() % 300);
      } else {
        auto util = db.one<std::int64_t>("SELECT id FROM accounts WHERE system_key = 'utilities'");
        ASSERT_TRUE(settings::put(db, kExpenseMapKey,
                                  expense_map_json(std::vector<ExpenseMapping>{{"بنزين", **util}})));
      }
      on = time::Date{sys_days{on} + days{static_cast<int>(rng() % 2)}};
    }
    auto r = sync(db, on);
    ASSERT_TRUE(r) << "step " << step << ": " << error::diagnostic(r.error());
    expect_books_follow_rules(on);
    // Returned units set aside (their batch gone) leave no stock movement,
    // so they stay in the books' cost of sales until someone decides on them.
    EXPECT_EQ(books_cogs(), report_cost(on) + count("SELECT COALESCE(SUM(qty * unit_cost_piasters), 0) "
                                                    "FROM returned_items WHERE status = 'pending'"));
    if (HasFailure()) FAIL() << "after step " << step << " (operation " << op << ")";
  }
}

}  // namespace
}  // namespace tarvo::ledger
