// The kept totals and the reads built on them against the sums they stand
// for: random sales, returns, edits, purchases, supplier returns, stock
// adjustments, drawer shifts and journal entries (posted, drafts replaced
// and deleted, reversed) made through the domain library; after each step
// every kept row equals its recomputation from the rows it sums, and the
// treasury's stock and sales figures, the valuation, the dead stock, the
// account ledger, the journal's counts and the cash flow equal what the
// whole-table queries they replaced answer. At the end the same shop, taken back to the
// version before the kept totals, is opened again: the upgrade fills them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "core/base/money.h"
#include "core/base/time.h"
#include "core/books/cash_flow.h"
#include "core/books/ledger.h"
#include "core/books/rules.h"
#include "core/books/sync.h"
#include "core/cash/shifts.h"
#include "core/cash/treasury.h"
#include "core/purchasing/purchases.h"
#include "core/reports/period.h"
#include "core/reports/sales.h"
#include "core/reports/span_fold.h"
#include "core/reports/stock.h"
#include "core/sales/cost_fixes.h"
#include "core/sales/returns.h"
#include "core/sales/sale_edit.h"
#include "core/shop/settings.h"
#include "core/stock/stock.h"
#include "core/store/db.h"
#include "core/store/migrations.h"
#include "testing/expect.h"
#include "testing/temp_dir.h"
#include "testing/till_shop.h"

namespace tarvo::reports {
namespace kept_totals_random_test {

using namespace std::chrono;
using ledger::LedgerRow;

// Rows of a query as one text each, sorted.
std::vector<std::string> rows_of(Db& db, const std::string& sql) {
  // Only the first column is read, so a query must glue its fields into one text. In SQLite a NULL
  // anywhere in a || chain makes the whole text NULL, which shows up here as <null>. Sorting lets
  // callers leave out ORDER BY. A failed query is recorded as a test failure, and the rows read so
  // far are still returned.
  std::vector<std::string> out;
  Status st = db.each(sql, [&](const Stmt& s) { out.push_back(s.is_null(0) ? "<null>" : s.text(0)); });
  EXPECT_TRUE(st) << (st ? "" : error::diagnostic(st.error())) << " in " << sql;
  std::sort(out.begin(), out.end());
  return out;
}

// The kept rows that are not what their sources sum to now (rows that sum
// to nothing are alike kept or absent).
void expect_kept_rows_true(Db& db, const std::string& where) {
  // Quantity and value per variant. For example, batches of 6 at 900 and 2 at 400 have to be kept
  // as 8 and 6200. Both sides drop a row only when quantity and value are both zero, so a variant
  // with nothing left may have a zero row or no row at all.
  EXPECT_EQ(rows_of(db, "SELECT variant_id || ':' || qty || ':' || value FROM stock_variant_value "
                        "WHERE qty <> 0 OR value <> 0"),
            rows_of(db, "SELECT variant_id || ':' || SUM(qty_remaining) || ':' || "
                        "SUM(qty_remaining * cost_piasters) FROM batches GROUP BY variant_id "
                        "HAVING SUM(qty_remaining) <> 0 OR SUM(qty_remaining * cost_piasters) <> 0"))
      << where;
  // Cost is signed here, sales adding and returns taking away: a sale of 2500 that cost 900 and
  // its full return give 1 sale, 2500, no discount, 1 return, 2500 and cost 0. The second query
  // needs no HAVING, because a group of invoices has at least one sale or one other row to count.
  EXPECT_EQ(rows_of(db, "SELECT shift_id || ':' || sales_count || ':' || sales_total || ':' || "
                        "discount_total || ':' || returns_count || ':' || returns_total || ':' || cost "
                        "FROM shift_sales_totals WHERE sales_count <> 0 OR returns_count <> 0 "
                        "OR sales_total <> 0 OR returns_total <> 0 OR cost <> 0 OR discount_total <> 0"),
            rows_of(db, "SELECT shift_id || ':' || SUM(kind = 'sale') || ':' || "
                        "SUM(CASE WHEN kind = 'sale' THEN total ELSE 0 END) || ':' || "
                        "SUM(CASE WHEN kind = 'sale' THEN discount_total ELSE 0 END) || ':' || "
                        "SUM(kind <> 'sale') || ':' || SUM(CASE WHEN kind <> 'sale' THEN total ELSE 0 END) "
                        "|| ':' || SUM(CASE WHEN kind = 'sale' THEN cost_total ELSE -cost_total END) "
                        "FROM invoices WHERE status = 'completed' AND shift_id IS NOT NULL GROUP BY shift_id"))
      << where;
  // The sales report's hours: each completed invoice in the hour of its
  // shift's opening and of its completion, by cashier and kind, and its
  // payments by method.
  const std::string placed =
      "(SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, 13) AS hour FROM invoices i "
      "JOIN shifts s ON s.id = i.shift_id WHERE i.status = 'completed' AND s.opened_at IS NOT NULL "
      "UNION ALL SELECT i.id, 1, substr(i.completed_at, 1, 13) FROM invoices i WHERE i.status = 'completed' "
      "AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b JOIN invoices i ON i.id = b.invoice_id ";
  // The kept rows with the invoices not folded into them yet.
  const std::string pending = "(" + reports::pending_hours_placed("1") + ") b JOIN invoices i ON i.id = b.invoice_id";
  // Basis 0 places an invoice by its shift's opening and basis 1 by its own completion, so one
  // invoice can appear under both. The first 13 characters are the hour: 2025-04-02T21:30:00.000Z
  // gives 2025-04-02T21. Cost is not signed because the sale flag is part of the key. Kept and
  // pending rows are added before the comparison, so it holds however many invoices have been
  // folded. The HAVING drops groups that later writes brought back to zero.
  EXPECT_EQ(rows_of(db, "SELECT basis || ':' || hour || ':' || cashier || ':' || sale || ':' || SUM(count) || ':' || "
                        "SUM(total) || ':' || SUM(discount) || ':' || SUM(cost) || ':' || SUM(credit) FROM ("
                        "SELECT basis, hour, cashier, sale, count, total, discount, cost, credit FROM sales_hour_totals "
                        "UNION ALL SELECT b.basis, b.hour, COALESCE(i.completed_by, i.created_by, 0), i.kind = 'sale', 1, "
                        "i.total, i.discount_total, i.cost_total, i.credit_amount FROM " + pending +
                        ") GROUP BY basis, hour, cashier, sale "
                        "HAVING SUM(count) <> 0 OR SUM(total) <> 0 OR SUM(discount) <> 0 OR SUM(cost) <> 0 "
                        "OR SUM(credit) <> 0"),
            rows_of(db, "SELECT b.basis || ':' || b.hour || ':' || COALESCE(i.completed_by, i.created_by, 0) || ':' || "
                        "(i.kind = 'sale') || ':' || count(*) || ':' || SUM(i.total) || ':' || SUM(i.discount_total) "
                        "|| ':' || SUM(i.cost_total) || ':' || SUM(i.credit_amount) FROM " + placed +
                        "GROUP BY b.basis, b.hour, COALESCE(i.completed_by, i.created_by, 0), i.kind = 'sale'"))
      << where;
  // The same placement split by payment method. Payments of ordinary sales and of sale edits count
  // alike, and an invoice paid in two parts counts as two payments. An invoice without payments
  // gives no row. Received is filled for sales and refunded for returns; the payment count covers
  // both, so a payment of amount zero is still compared.
  EXPECT_EQ(rows_of(db, "SELECT basis || ':' || hour || ':' || method || ':' || SUM(received) || ':' || "
                        "SUM(refunded) || ':' || SUM(payments) FROM ("
                        "SELECT basis, hour, method, received, refunded, payments FROM sales_hour_methods UNION ALL "
                        "SELECT b.basis, b.hour, p.method, CASE WHEN i.kind = 'sale' THEN p.amount ELSE 0 END, "
                        "CASE WHEN i.kind = 'return' THEN p.amount ELSE 0 END, 1 FROM " + pending +
                        " JOIN (SELECT invoice_id, method, amount FROM payments UNION ALL "
                        "SELECT invoice_id, method, amount FROM sale_edit_payments) p ON p.invoice_id = i.id"
                        ") GROUP BY basis, hour, method "
                        "HAVING SUM(received) <> 0 OR SUM(refunded) <> 0 OR SUM(payments) <> 0"),
            rows_of(db, "SELECT b.basis || ':' || b.hour || ':' || p.method || ':' || "
                        "SUM(CASE WHEN i.kind = 'sale' THEN p.amount ELSE 0 END) || ':' || "
                        "SUM(CASE WHEN i.kind = 'return' THEN p.amount ELSE 0 END) || ':' || count(*) FROM " + placed +
                        "JOIN (SELECT invoice_id, method, amount FROM payments UNION ALL "
                        "SELECT invoice_id, method, amount FROM sale_edit_payments) p ON p.invoice_id = i.id "
                        "GROUP BY b.basis, b.hour, p.method"))
      << where;
  // The inner query nets each posted entry over the four cash accounts, and the outer one adds the
  // nets by month and by the source up to its first colon: invoice:1 gives invoice. The colon
  // appended before searching makes a source without one count whole. Moved counts the entries
  // whose net is not zero, so two entries of +500 and -500 in one month keep a row with net 0 and
  // moved 2. Sources starting with treasury are left out.
  EXPECT_EQ(rows_of(db, "SELECT month || ':' || prefix || ':' || net || ':' || moved FROM cash_flow_month_totals "
                        "WHERE net <> 0 OR moved <> 0"),
            rows_of(db, "SELECT month || ':' || prefix || ':' || SUM(net) || ':' || SUM(net <> 0) FROM ("
                        "SELECT substr(e.date, 1, 7) AS month, "
                        "substr(e.source, 1, instr(e.source || ':', ':') - 1) AS prefix, "
                        "SUM(l.debit - l.credit) AS net FROM journal_entries e "
                        "JOIN journal_lines l ON l.entry_id = e.id JOIN accounts a ON a.id = l.account_id "
                        "WHERE e.status = 'posted' AND e.source IS NOT NULL "
                        "AND a.system_key IN ('treasury', 'drawers', 'bank', 'wallet') GROUP BY e.id) "
                        "WHERE prefix <> 'treasury' GROUP BY month, prefix HAVING SUM(net <> 0) > 0"))
      << where;
  // Journal lines carry a copy of their entry's date. IS NOT, unlike <>, also counts a line whose
  // date is NULL while its entry has one.
  EXPECT_EQ(rows_of(db, "SELECT count(*) FROM journal_lines l JOIN journal_entries e ON e.id = l.entry_id "
                        "WHERE l.date IS NOT e.date"),
            std::vector<std::string>{"0"})
      << where;
}

// The valuation as it was read from every open batch.
std::vector<std::string> valuation_from_batches(Db& db) {
  // Cost comes from each batch and the retail value from the variant's present price: 5 pieces
  // bought at 900 and priced 2500 give 4500 and 12500. Products without a category form one group,
  // written with a dash and an empty name, and the caller must format its rows the same way to
  // compare equal.
  return rows_of(db, R"(SELECT COALESCE(p.category_id, '-') || ':' || COALESCE(cat.name, '') || ':' ||
SUM(b.qty_remaining) || ':' || SUM(b.qty_remaining * b.cost_piasters) || ':' ||
SUM(b.qty_remaining * v.price_piasters)
FROM batches b JOIN variants v ON v.id = b.variant_id JOIN products p ON p.id = v.product_id
LEFT JOIN categories cat ON cat.id = p.category_id
WHERE b.qty_remaining > 0 GROUP BY p.category_id)");
}

// The sales totals of a business-day period as they were read from every
// completed invoice of its shifts.
SalesTotals totals_from_invoices(Db& db, const ReportPeriod& p) {
  // The bounds are bound as the two parameters of the clause that the basis selects, in this
  // order. Both queries below use the same clause and bounds, so the cost fixes are taken from the
  // same invoices as the totals.
  const auto [start, end] = period_bounds(p.from, p.to);
  const std::string clause(basis_clause(p.basis));
  SalesTotals t;
  // An aggregate without GROUP BY answers exactly one row even when no invoice matches; the
  // COALESCE calls turn its NULL sums into zeros then.
  Status st = db.each(
      "SELECT COALESCE(SUM(i.kind = 'sale'), 0), "
      "COALESCE(SUM(CASE WHEN i.kind = 'sale' THEN i.total END), 0), "
      "COALESCE(SUM(CASE WHEN i.kind = 'sale' THEN i.discount_total END), 0), "
      "COALESCE(SUM(i.kind <> 'sale'), 0), "
      "COALESCE(SUM(CASE WHEN i.kind <> 'sale' THEN i.total END), 0), "
      "COALESCE(SUM(CASE WHEN i.kind = 'sale' THEN i.cost_total ELSE -i.cost_total END), 0) "
      "FROM invoices i WHERE " + clause,
      [&](const Stmt& s) {
        t = SalesTotals{};
        t.sales_count = s.i64(0);
        t.sales_total = s.i64(1);
        t.discount_total = s.i64(2);
        t.returns_count = s.i64(3);
        t.returns_total = s.i64(4);
        t.cost = s.i64(5);
      },
      start, end);
  EXPECT_TRUE(st);
  // The cost an invoice recorded can have later corrections. They are added with the sign of the
  // invoice, as the cost above is: a fix of 50 on a sale raises the cost by 50, and the same fix
  // on a return lowers it by 50.
  auto fix = db.one<std::int64_t>(
      "SELECT COALESCE(SUM(CASE WHEN i.kind = 'sale' THEN f.fix ELSE -f.fix END), 0) FROM (" +
          std::string(kInvoiceCostFixSql) + ") f JOIN invoices i ON i.id = f.invoice_id WHERE " + clause,
      start, end);
  EXPECT_TRUE(fix);
  if (fix) t.cost += fix->value_or(0);
  // The last step is shared with the library, so that the result can be compared as a whole
  // SalesTotals with what sales_totals returns.
  return profit_margin_row(t);
}

// The sales report's totals, days, cashiers and methods as text, and the
// same as they were read from every invoice of the period and its payments.
std::vector<std::string> report_rows(const SalesReport& r) {
  // Counts and sums only; figures that could be derived from them are not written out, so they are
  // not compared through this text.
  auto totals = [](const SalesTotals& t) {
    return fmt::format("{}:{}:{}:{}:{}:{}", t.sales_count, t.sales_total, t.discount_total, t.returns_count,
                       t.returns_total, t.cost);
  };
  // The prefixes keep totals, days, cashiers and methods apart once they are sorted into one list.
  // Because of the sorting, the order in which the report lists them is not part of the
  // comparison.
  std::vector<std::string> out{"all:" + totals(r.totals), fmt::format("credit:{}", r.credit_sales)};
  for (const auto& d : r.days) out.push_back("day:" + time::format_date(d.date) + ":" + totals(d.totals));
  for (const auto& c : r.by_cashier)
    out.push_back(fmt::format("cashier:{}:{}:{}:{}:{}", c.id ? std::to_string(*c.id) : "-", c.name, c.sales_count,
                              c.net_sales, c.cost));
  for (const auto& m : r.by_method) out.push_back(fmt::format("method:{}:{}:{}", m.method, m.received, m.refunded));
  std::sort(out.begin(), out.end());
  return out;
}

// Rebuilds the report in three parts: one walk over the period's invoices fills the totals, days
// and cashiers, the maps are then copied into the report's lists, and a separate query adds the
// payments by method. If the invoices cannot be read, the failure is recorded and an empty list
// returned, which cannot equal a real report because that has at least its totals row.
std::vector<std::string> report_rows_from_invoices(Db& db, const ReportPeriod& p) {
  SalesReport r;
  auto invoices = period_invoices(db, p);
  EXPECT_TRUE(invoices);
  if (!invoices) return {};
  std::map<time::Date, SalesTotals> days;
  std::map<std::string, GroupRow> cashiers;
  std::map<std::string, std::int64_t> latest;
  for (const auto& inv : *invoices) {
    tally_sale_or_return(r.totals, inv.kind, inv.total, inv.discount_total, inv.cost);
    tally_sale_or_return(days[inv.day], inv.kind, inv.total, inv.discount_total, inv.cost);
    if (inv.kind == "sale") r.credit_sales += inv.credit_amount;
    // Invoices with a cashier id are grouped by the id, whatever name they carry; those without
    // one are grouped by name. The dash keeps a cashier named 3 apart from the cashier whose id is
    // 3.
    const std::string key = inv.cashier_id ? std::to_string(*inv.cashier_id) : "-" + inv.cashier_name;
    GroupRow& c = cashiers[key];
    c.id = inv.cashier_id;
    // Among invoices of one cashier id the name on the highest invoice id wins, whatever order the
    // invoices arrive in. If invoice 4 says one name and invoice 9 another, the name on 9 is
    // reported. Without an id the name is already the key, so assigning it again changes nothing.
    if (!inv.cashier_id || inv.id > latest[key]) {
      c.name = inv.cashier_name;
      latest[key] = inv.id;
    }
    // A return lowers the cashier's net sales and cost but not the number of sales. A sale of 2500
    // costing 900 and a return of 1000 costing 360 leave 1 sale, net 1500 and cost 540.
    const bool sale = inv.kind == "sale";
    c.sales_count += sale;
    c.net_sales += sale ? inv.total : -inv.total;
    c.cost += sale ? inv.cost : -inv.cost;
  }
  for (const auto& [d, t] : days) r.days.push_back(SalesDay{d, t});
  for (const auto& [k, c] : cashiers) r.by_cashier.push_back(c);
  const auto [start, end] = period_bounds(p.from, p.to);
  // The payments are read by a query of their own, because joining them to the invoices in the
  // walk above would count an invoice once for each of its payments.
  EXPECT_TRUE(db.each(
      "SELECT p.method, SUM(CASE WHEN i.kind = 'sale' THEN p.amount ELSE 0 END), "
      "SUM(CASE WHEN i.kind = 'return' THEN p.amount ELSE 0 END) FROM invoices i JOIN (SELECT invoice_id, "
      "method, amount FROM payments UNION ALL SELECT invoice_id, method, amount FROM sale_edit_payments) p "
      "ON p.invoice_id = i.id WHERE " + std::string(basis_clause(p.basis)) + " GROUP BY p.method",
      [&](const Stmt& st) { r.by_method.push_back(MethodRow{st.text(0), st.i64(1), st.i64(2)}); }, start, end));
  return report_rows(r);
}

// The dead stock as it was read: every candidate's three correlated reads.
std::vector<std::string> dead_stock_as_before(Db& db, time::Date today, std::uint32_t days) {
  // The start of the Cairo day that lies the given number of days back, in UTC. With today
  // 2026-03-10 and 7 days it is midnight in Cairo on 2026-03-03, which is 22:00 UTC on the 2nd.
  // The query compares it with the stored times as text, which works because they are written from
  // year down to second.
  const std::string bound =
      time::cairo_day_start_utc(time::Date{sys_days{today} - std::chrono::days{days}});
  std::vector<std::string> out;
  // A variant is listed when it is active, has stock on hand, has an open batch received before
  // the bound and has no completed sale at or after the bound. A variant that was never sold
  // therefore counts, while one sold exactly at the bound does not. Draft or cancelled invoices
  // and returns have no effect on the last sale.
  Status st = db.each(
      std::string(R"(SELECT * FROM (SELECT v.id, v.on_hand,
(SELECT COALESCE(SUM(b.qty_remaining * b.cost_piasters), 0) FROM batches b
WHERE b.variant_id = v.id AND b.qty_remaining > 0) AS value,
(SELECT MAX(i.completed_at) FROM invoice_lines l JOIN invoices i ON i.id = l.invoice_id
WHERE l.variant_id = v.id AND i.kind = 'sale' AND i.status = 'completed') AS last_sold,
(SELECT MIN(b.received_at) FROM batches b WHERE b.variant_id = v.id AND b.qty_remaining > 0) AS oldest
FROM variants v JOIN products p ON p.id = v.product_id WHERE v.active = 1 AND v.on_hand > 0)
WHERE oldest IS NOT NULL AND oldest < ?1 AND (last_sold IS NULL OR last_sold < ?1))"),
      [&](const Stmt& s) {
        // A dash stands for never sold. The rows taken from dead_stock are formatted with the same
        // dash and the same field order.
        out.push_back(fmt::format("{}:{}:{}:{}", s.i64(0), s.i64(1), s.i64(2),
                                  s.opt_text(3).value_or("-")));
      },
      bound);
  EXPECT_TRUE(st);
  std::sort(out.begin(), out.end());
  return out;
}

// A period's whole ledger: its opening, lines and closing.
struct WholeLedger {
  std::int64_t opening = 0;
  std::vector<LedgerRow> lines;
  std::int64_t closing = 0;
  // The defaulted comparison covers opening, closing and the lines in their order, so a ledger
  // with the right sums but two lines swapped is unequal.
  bool operator==(const WholeLedger&) const = default;
};

// The account ledger as it was read: the opening from every account's
// balances, the lines from every posted entry of the period.
WholeLedger ledger_as_before(Db& db, std::int64_t account, year_month_day from, year_month_day to) {
  WholeLedger out;
  // Collects the account and everything below it, so a parent account shows the lines of its
  // children. The recursion ends only because parent links form a tree; UNION ALL would go round a
  // loop of parents without end.
  const std::string tree =
      "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT a.id FROM accounts a JOIN t ON a.parent_id = t.id) ";
  // The opening takes in everything up to the day before the period. The subtraction goes through
  // sys_days so that it crosses month ends: from 2026-03-01 it gives 2026-02-28.
  auto before = ledger::balances_until(db, std::nullopt, year_month_day{sys_days{from} - days{1}});
  testing::require(before);
  // An account without movement is missing from the balances and adds nothing.
  EXPECT_TRUE(db.each(tree + "SELECT id FROM t", [&](const Stmt& s) {
    if (auto it = before->find(s.i64(0)); it != before->end()) out.opening += it->second;
  }, account));
  std::int64_t balance = out.opening;
  // The order by date, entry and line decides each row's running balance, so it has to be the
  // order the pages use. The dates are compared as text, both ends included. A line with an empty
  // memo shows the memo of its entry.
  EXPECT_TRUE(db.each(
      tree + "SELECT e.id, e.year, e.seq, e.date, CASE WHEN l.memo = '' THEN e.memo ELSE l.memo END, "
             "l.debit, l.credit, l.id FROM journal_lines l JOIN journal_entries e ON e.id = l.entry_id "
             "WHERE e.status = 'posted' AND e.date >= ?2 AND e.date <= ?3 "
             "AND l.account_id IN (SELECT id FROM t) ORDER BY e.date, e.id, l.id",
      [&](const Stmt& s) {
        LedgerRow r;
        r.entry_id = s.i64(0);
        r.number = ledger::entry_number(static_cast<int>(s.i64(1)), s.i64(2));
        r.date = s.text(3);
        r.memo = s.text(4);
        r.debit = s.i64(5);
        r.credit = s.i64(6);
        r.line_id = s.i64(7);
        // Debits raise the balance and credits lower it, whatever kind of account it is. From an
        // opening of 1000, a debit of 500 and then a credit of 200 give 1500 and 1300.
        balance += r.debit - r.credit;
        r.balance = balance;
        out.lines.push_back(std::move(r));
      },
      account, time::format_date(from), time::format_date(to)));
  out.closing = balance;
  return out;
}

// The ledger's pages of a few lines walked to the end and joined; each page
// opens where the one before it closed and only the first carries the sums.
WholeLedger ledger_by_pages(Db& db, std::int64_t account, year_month_day from, year_month_day to,
                            std::size_t limit) {
  WholeLedger out;
  std::optional<ledger::LedgerKey> after;
  std::int64_t balance = 0;
  for (;;) {
    // The key of the page before says where this one starts, and no key means the first page. If a
    // page fails, what was joined so far is returned, and the failure is already recorded.
    auto page = ledger::account_ledger_page(db, account, from, to, after, limit);
    EXPECT_TRUE(page);
    if (!page) return out;
    // The opening of the first page starts both the result and the running balance. The closing is
    // taken from the totals on this page, before the lines that lead to it have been read, so it
    // can be checked against them at the end.
    if (!after) {
      out.opening = balance = page->opening;
      EXPECT_TRUE(page->totals);
      if (page->totals) out.closing = page->totals->closing;
    } else {
      EXPECT_EQ(page->opening, balance);
      EXPECT_FALSE(page->totals);
    }
    out.lines.insert(out.lines.end(), page->lines.begin(), page->lines.end());
    // A page without lines, as in a period with no movement, leaves the balance where it was.
    if (!page->lines.empty()) balance = page->lines.back().balance;
    if (!page->next) break;
    after = page->next;
  }
  // The balance after the last line read has to be the closing that the first page announced. A
  // line skipped or repeated between two pages would break this unless it amounted to nothing.
  EXPECT_EQ(balance, out.closing);
  return out;
}

// Counts the journal straight from its entries. Manual entries and reversals are counted in any
// status, while the last figure adds the debits of posted entries only. An entry without lines has
// a NULL sum, which the outer SUM skips. The four columns are assigned by position, so their order
// must stay that of the fields in JournalStats.
ledger::JournalStats stats_as_before(Db& db, const std::string& from, const std::string& to) {
  ledger::JournalStats s;
  EXPECT_TRUE(db.each(
      "SELECT COUNT(CASE WHEN e.status = 'posted' THEN 1 END), COUNT(CASE WHEN e.status = 'draft' THEN 1 END), "
      "COUNT(CASE WHEN e.kind IN ('manual', 'reversal') THEN 1 END), "
      "COALESCE(SUM(CASE WHEN e.status = 'posted' THEN (SELECT SUM(l.debit) FROM journal_lines l "
      "WHERE l.entry_id = e.id) END), 0) FROM journal_entries e WHERE e.date >= ?1 AND e.date <= ?2",
      [&](const Stmt& st) { s = {st.i64(0), st.i64(1), st.i64(2), st.i64(3)}; }, from, to));
  return s;
}

// The cash-flow sections as they were read: every posted line of the
// period, entry by entry, classed in turn.
std::vector<ledger::CashFlowSection> cash_flow_as_before(Db& db, const std::string& from, const std::string& to) {
  // The ids of the cash accounts are read once, so each journal line below can be told apart as
  // cash or counter line by a lookup.
  std::set<std::int64_t> cash;
  EXPECT_TRUE(db.each("SELECT id FROM accounts WHERE system_key IN ('treasury', 'drawers', 'bank', 'wallet')",
                      [&](const Stmt& s) { cash.insert(s.i64(0)); }));
  ledger::CashFlowLineMap lines;
  struct Entry {
    std::int64_t id = 0;
    std::optional<std::string> source;
    std::int64_t cash = 0;
    std::vector<ledger::CounterLine> counters;
  };
  // The entry being gathered. Its lines arrive one by one, and it can be classed only when the
  // last of them is in, because the classing looks at all its counter lines together.
  std::optional<Entry> current;
  // Closes the entry gathered so far. An entry whose cash lines cancel out, such as 500 moved from
  // the drawers to the treasury, is dropped before it is classed; otherwise its whole net cash
  // goes to the one line that its source and counter accounts select.
  auto finish = [&] {
    if (!current || current->cash == 0) return;
    auto where = ledger::classify_cash_entry(db, current->source, current->counters);
    EXPECT_TRUE(where);
    if (where) lines[*where] += current->cash;
  };
  // Sorting by date and id keeps the lines of one entry next to each other. Without it an entry
  // could be seen in pieces and classed more than once, each time with part of its cash.
  EXPECT_TRUE(db.each("SELECT e.id, e.source, l.account_id, a.kind, a.code, l.debit - l.credit "
                      "FROM journal_entries e JOIN journal_lines l ON l.entry_id = e.id "
                      "JOIN accounts a ON a.id = l.account_id "
                      "WHERE e.status = 'posted' AND e.date >= ?1 AND e.date <= ?2 ORDER BY e.date, e.id",
                      [&](const Stmt& s) {
                        if (!current || current->id != s.i64(0)) {
                          finish();
                          current = Entry{s.i64(0), s.opt_text(1), 0, {}};
                        }
                        if (cash.contains(s.i64(2))) {
                          current->cash += s.i64(5);
                        } else {
                          // Only the kind and code of the counter account are kept; its amount
                          // plays no part, since the flow is measured on the cash side.
                          current->counters.push_back({s.text(3), s.text(4)});
                        }
                      },
                      from, to));
  // The last entry has no following entry to close it, so it is closed here. The check for an
  // absent entry in the lambda covers a period without any lines.
  finish();
  constexpr std::array<std::string_view, 3> kSections{"operating", "investing", "financing"};
  auto sections = ledger::cash_flow_sections(lines, kSections);
  EXPECT_TRUE(sections);
  return sections ? *sections : std::vector<ledger::CashFlowSection>{};
}

// Each test gets a fresh fixture and with it a shop of its own. The fixture also holds the
// comparison of the library's reads with the queries above, which takes the database as a
// parameter so that it can run on the upgraded copy too.
class KeptTotals : public ::testing::Test {
 protected:
  // The shop has to be declared before the two members below it, because they are initialized from
  // it and members are built in the order of declaration.
  testing::TillShop shop;
  Db& db = shop.db();
  Actor owner = shop.admin();
  // Adds up the rows that the dead stock comparisons met over a whole test. Two empty lists are
  // equal, so without this count the comparison could pass without having compared a row.
  std::size_t dead_rows_seen = 0;
  std::size_t ledger_lines_seen = 0;  // of windows that open on a balance

  // Unwraps a result or ends the test. The ASSERT macros cannot be used here, since they return
  // without a value and this function has to return one, so the failure is recorded first and an
  // exception then leaves the test. The value is moved out, because the result is the function's
  // own copy.
  template <class T>
  T ok(Result<T> r, const char* what) {
    EXPECT_TRUE(r) << what << ": " << (r ? "" : error::diagnostic(r.error()));
    if (!r) throw std::runtime_error(what);
    return std::move(*r);
  }

  // Every read built on the kept totals against the read it replaced.
  void expect_reads_as_before(Db& on, const std::string& where) {
    // The kept rows come first because the journal list and the cash flow further down sync the
    // journal. Here they are still checked in the state in which the caller's last operation left
    // them.
    expect_kept_rows_true(on, where);
    auto valuation = ok(build_valuation(on), "valuation");
    std::vector<std::string> kept_rows;
    for (const auto& r : valuation.by_category) {
      kept_rows.push_back(fmt::format("{}:{}:{}:{}:{}", r.id ? std::to_string(*r.id) : "-",
                                      r.name, r.qty, r.value, r.retail_value));
    }
    std::sort(kept_rows.begin(), kept_rows.end());
    EXPECT_EQ(kept_rows, valuation_from_batches(on)) << where;
    // The stock value is a second path to the same money: one total, compared with the sum over
    // all batches, where the valuation above is split by category and counts open batches only.
    EXPECT_EQ(ok(stock_value_total(on), "stock value"),
              *ok(on.one<std::int64_t>("SELECT COALESCE(SUM(qty_remaining * cost_piasters), 0) FROM batches"),
                  "stock value as before"))
        << where;

    // The treasury's period (since 2020 through tomorrow) and a long one
    // that cuts through the shop's shifts.
    const time::Date tomorrow{sys_days{shop.today()} + days{1}};
    // The second period starts in the middle of the generated dates and ends today, so some shifts
    // can lie outside it.
    for (const ReportPeriod& p : {ReportPeriod{*time::parse_date("2020-01-01"), tomorrow, ReportBasis::BusinessDay},
                                  ReportPeriod{*time::parse_date("2025-12-01"), shop.today(), ReportBasis::BusinessDay}}) {
      EXPECT_EQ(ok(sales_totals(on, p), "sales totals"), totals_from_invoices(on, p)) << where;
    }

    // The sales report of all the shop's days and of a stretch cutting
    // through its shifts, on either basis.
    for (ReportBasis basis : {ReportBasis::BusinessDay, ReportBasis::Calendar}) {
      for (const ReportPeriod& p : {ReportPeriod{*time::parse_date("2020-01-01"), tomorrow, basis},
                                    ReportPeriod{*time::parse_date("2025-12-01"), shop.today(), basis}}) {
        EXPECT_EQ(report_rows(ok(sales_report(on, owner, p), "sales report")), report_rows_from_invoices(on, p))
            << where << " from " << time::format_date(p.from);
      }
    }

    // Two ages, so that stock can be dead by the short bound and not yet by the long one.
    for (std::uint32_t d : {7u, 90u}) {
      auto dead = ok(dead_stock(on, owner, time::today(), d), "dead stock");
      std::vector<std::string> got;
      for (const auto& r : dead.rows)
        got.push_back(fmt::format("{}:{}:{}:{}", r.variant_id, r.on_hand, r.value, r.last_sold_at.value_or("-")));
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, dead_stock_as_before(on, time::today(), d)) << where << " days " << d;
      dead_rows_seen += got.size();
    }

    std::vector<std::int64_t> accounts;
    // Accounts with lines of their own, and the top accounts, whose ledger may consist only of
    // lines from the accounts below them. Testing the accounts in between without lines would add
    // no new case.
    EXPECT_TRUE(on.each("SELECT id FROM accounts WHERE id IN (SELECT account_id FROM journal_lines) "
                        "OR parent_id IS NULL ORDER BY id",
                        [&](const Stmt& s) { accounts.push_back(s.i64(0)); }));
    // The windows cover whole years, one whole month, a single day, and spans that start or end
    // inside a month. The latter matter for totals kept by month, since the cut months cannot be
    // taken from a kept row whole. The end 2026-03-10 is also the day on which the random test
    // books its reversals, so they fall on the edge of a window.
    const std::vector<std::pair<std::string, std::string>> windows = {
        {"2000-01-01", "2099-12-31"}, {"2025-01-01", "2025-12-31"}, {"2025-06-17", "2026-03-10"},
        {"2026-03-01", "2026-03-31"}, {"2026-02-10", "2026-02-10"}, {"2025-02-01", "2025-08-20"},
        {"2025-03-15", "2025-04-30"}};
    for (std::int64_t a : accounts) {
      for (const auto& [f, t] : windows) {
        const year_month_day from = *time::parse_ymd(f);
        const year_month_day to = *time::parse_ymd(t);
        // The page size runs from 1 to 4 with the account and the starting day, which puts the
        // page breaks in different places. Account 5 from the 17th gets 1 + 22 % 4 = 3 lines a
        // page.
        const auto got = ledger_by_pages(on, a, from, to, 1 + (a + static_cast<unsigned>(from.day())) % 4);
        EXPECT_EQ(got, ledger_as_before(on, a, from, to)) << where << " account " << a << " " << f << ".." << t;
        // Lines count only when the window opens on a balance, since that is where a wrong opening
        // would shift the running balances.
        if (got.opening != 0) ledger_lines_seen += got.lines.size();
      }
    }
    for (const auto& [f, t] : windows) {
      // Neither side of this comparison is preceded by a sync of its own, so both see the same
      // journal.
      EXPECT_EQ(ok(ledger::journal_stats(on, f, t), "journal stats"), stats_as_before(on, f, t)) << where;
      // The journal's filters count from the kept months as the entries do.
      for (const auto& [filter, clause] : std::vector<std::pair<std::string, std::string>>{
               {"", "1"}, {"manual", "kind IN ('manual', 'reversal')"}, {"auto", "kind IN ('auto', 'adjustment')"},
               {"draft", "status = 'draft'"}, {"posted", "status = 'posted'"}}) {
        // With the empty filter name the query's filter is left unset, and the clause 1 then
        // counts all entries between the two dates.
        ledger::JournalQuery q{.from = f, .to = t};
        if (!filter.empty()) q.filter = filter;
        // The list syncs first: the count comes after.
        const std::int64_t listed = ok(ledger::list_entries(on, owner, q), "journal").total;
        EXPECT_EQ(listed,
                  *ok(on.one<std::int64_t>("SELECT COUNT(*) FROM journal_entries WHERE date >= ?1 AND date <= ?2 AND " +
                                               clause,
                                           f, t),
                      "journal count"))
            << where << " " << filter << " " << f << ".." << t;
      }
      // The statement syncs first: the read it replaced comes after.
      const auto flow = ok(ledger::cash_flow_statement(on, owner, *time::parse_ymd(f), *time::parse_ymd(t)),
                           "cash flow");
      EXPECT_EQ(flow.sections, cash_flow_as_before(on, f, t)) << where << " " << f << ".." << t;
    }
    // Bounds wider than the windows above, so entries on dates outside 2000 to 2099 would be
    // counted too.
    EXPECT_EQ(ok(ledger::journal_stats(on, "0000-01-01", "9999-12-31"), "journal stats"),
              stats_as_before(on, "0000-01-01", "9999-12-31"))
        << where;
  }
};

// Draws 90 random operations and runs the whole comparison after each one that is not skipped.
// Operations may be refused by the library, and their results are mostly ignored: a refused
// operation must leave the totals as true as a successful one. Afterwards a copy of the shop is
// taken back to an older schema and upgraded by opening it, and the same comparison runs on the
// result.
TEST_F(KeptTotals, EveryChangeKeepsTheTotalsTheReadsAddUp) {
  // The steps sell without looking at what is left in stock, so sales must not be refused for that
  // reason.
  ASSERT_TRUE(settings::put(db, "sales.allow_negative_stock", "1"));
  const std::vector<std::string> codes = {"111", "222", "333", "444"};
  const std::vector<std::int64_t> items = {shop.stocked("111", 2500, 6, 900), shop.stocked("222", 1200, 0, 400),
                                           shop.stocked("333", 999, 20, 350), shop.stocked("444", 700, 9, 300)};
  // Puts one product in an existing category from the start, so the valuation has a named group
  // before any product is moved.
  ASSERT_TRUE(db.exec("UPDATE products SET category_id = (SELECT MIN(id) FROM categories) WHERE id = "
                      "(SELECT product_id FROM variants WHERE id = ?1)",
                      items[2]));
  // A second category, so that a product can also move from one category to another and not only
  // in and out of one.
  ASSERT_TRUE(db.exec("INSERT INTO categories (name, name_key, created_at) "
                      "VALUES ('مشروبات', 'مشروبات', '2026-01-01T00:00:00.000Z')"));
  const std::int64_t second_category = db.last_insert_rowid();
  const std::int64_t supplier = shop.add_supplier("الأمل للتوزيع", "01012345678");
  const auto cash = ok(db.one<std::int64_t>("SELECT id FROM accounts WHERE system_key = 'treasury'"), "cash");
  const auto rent = ok(db.one<std::int64_t>("SELECT id FROM accounts WHERE system_key = 'rent'"), "rent");
  const auto capital = ok(db.one<std::int64_t>("SELECT id FROM accounts WHERE system_key = 'capital'"), "capital");
  // A query that finds no row succeeds with an empty optional, so the three accounts are checked
  // here before they are dereferenced below.
  ASSERT_TRUE(cash && rent && capital);

  std::vector<std::int64_t> sold, batches, drafts, posted;
  // The seed is fixed, so the generator gives the same numbers in each run. The draws use the
  // remainder instead of the standard distributions, whose results may differ from one library to
  // another.
  std::mt19937 rng(20261217);
  // Both ends are included: for 1 and 5 it is 1 plus a remainder of 0 to 4. The result is text
  // because the inputs take amounts and quantities as they would be typed.
  const auto pounds = [&](int lo, int hi) { return std::to_string(lo + static_cast<int>(rng() % (hi - lo + 1))); };
  const auto some_date = [&] {
    // Days from 2025-01-01 through 2026-03-06, which is 429 days later. All of them lie before the
    // date used for reversals, so a reversal is never dated before its entry.
    return time::format_date(time::Date{sys_days{*time::parse_date("2025-01-01")} + days{static_cast<int>(rng() % 430)}});
  };
  for (int step = 0; step < 90; ++step) {
    const int op = static_cast<int>(rng() % 14);
    // Three of the fourteen values sell, and so does any value while nothing has been sold. The
    // first step is therefore always a sale, and the return and edit branches can index the list
    // of sales.
    if (op <= 2 || sold.empty()) {
      std::vector<std::string> pick;
      // One to three codes, possibly the same one twice. The number is drawn once, when the loop
      // starts.
      for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) pick.push_back(codes[rng() % codes.size()]);
      sold.push_back(shop.sell(owner, pick).id);
    } else if (op == 3) {
      auto view = ok(sales::invoice_view(db, sold[rng() % sold.size()], shop.today()), "view");
      returns::ReturnInput in;
      in.sale_id = view.id;
      // Any quantity from none to all that the line sold, without regard to earlier returns of the
      // same sale. Some of these returns can therefore ask for nothing or for too much, and the
      // library decides.
      for (const auto& l : view.lines) in.lines.push_back({l.id, std::to_string(rng() % (l.qty + 1))});
      (void)returns::create_return(db, owner, in, std::nullopt, shop.today());
    } else if (op == 4) {
      auto view = ok(sales::invoice_view(db, sold[rng() % sold.size()], shop.today()), "view");
      sale_edit::SaleEditInput in;
      std::int64_t total = 0;
      for (std::size_t k = 0; k < view.lines.size(); ++k) {
        const auto& l = view.lines[k];
        // Only the first line changes, to 1 to 4 pieces; the others keep their quantity, so that
        // the edit differs from the sale in one place.
        const std::int64_t qty = k == 0 ? 1 + static_cast<std::int64_t>(rng() % 4) : l.qty;
        in.lines.push_back({l.variant_id, std::to_string(qty), money::format_plain(l.unit_price), ""});
        total += qty * l.unit_price;
      }
      // The customer pays the new total less the exchange credit: 3 pieces at 2500 with a credit
      // of 1000 leave 6500. When nothing is left to pay, the step is skipped altogether, including
      // the side changes and the comparison at the end of the loop.
      if (total - view.exchange_credit < 1) continue;
      in.payments.cash = money::format_plain(total - view.exchange_credit);
      (void)sale_edit::edit_paid_sale(db, owner, view.id, in, testing::kTillPin, shop.today());
    } else if (op == 5) {
      purchases::PurchaseInput in;
      in.supplier_id = supplier;
      in.lines.push_back({items[rng() % items.size()], pounds(1, 5), pounds(3, 9), ""});
      if (auto p = purchases::create(db, owner, in, shop.today())) {
        // Finds the batch that the purchase made, by way of its purchase line, so that a later
        // supplier return can name it.
        auto b = db.one<std::int64_t>("SELECT MAX(b.id) FROM batches b JOIN purchase_lines l "
                                      "ON l.id = b.purchase_line_id WHERE l.purchase_id = ?1", p->id);
        if (b && *b) batches.push_back(**b);
      }
    } else if (op == 6 && !batches.empty()) {
      purchases::SupplierReturnInput in;
      in.supplier_id = supplier;
      in.lines.push_back({batches[rng() % batches.size()], std::nullopt, "1"});
      (void)purchases::return_to_supplier(db, owner, in);
    } else if (op == 7) {
      stock::AdjustInput in;
      in.direction = rng() % 2 ? stock::AdjustDirection::Add : stock::AdjustDirection::Remove;
      in.qty = pounds(1, 3);
      in.reason = stock::AdjustReason::Correction;
      (void)stock::adjust(db, owner, items[rng() % items.size()], in, shop.today());
    } else if (op == 8) {
      // The batch with the highest id is the one just received. Moving its arrival into the past
      // is needed because stock received now can never be older than the bound of the dead stock.
      shop.receive(items[rng() % items.size()], 1 + rng() % 4, 300 + rng() % 300);
      // Stock received long ago, for the dead stock.
      ASSERT_TRUE(db.exec("UPDATE batches SET received_at = ?1 WHERE id = (SELECT MAX(id) FROM batches)",
                          some_date() + "T08:00:00.000Z"));
    } else if (op == 9) {
      (void)shifts::close_shift(db, owner, {pounds(0, 400), ""});
      (void)shifts::open_shift(db, owner, {pounds(0, 200)});
    } else if (op == 10) {
      // A manual entry on a day of the past year and a bit: posted, or a
      // draft that a later step replaces or deletes.
      const std::string amount = pounds(1, 900);
      // The two lines balance: the same amount is debited to rent, or one time in three to
      // capital, and credited to cash. The last field posts about half of the entries and leaves
      // the rest as drafts.
      ledger::ManualEntryInput in{some_date(), "إيجار", {{rng() % 3 ? *rent : *capital, std::nullopt, amount, "", ""},
                                                        {*cash, std::nullopt, "", amount, "نقدي"}},
                                  rng() % 2 == 0};
      // The draft leaves the list as soon as it is chosen. If saving then fails, it stays in the
      // database but is not touched by later steps.
      std::optional<std::int64_t> replaced;
      if (!drafts.empty() && rng() % 2) {
        replaced = drafts.back();
        drafts.pop_back();
      }
      auto e = ledger::save_manual_entry(db, owner, replaced, in);
      // The entry is filed by how it was saved, so a draft replaced by a posted entry can be
      // reversed later on.
      if (e) (in.post ? posted : drafts).push_back(e->entry.id);
    } else if (op == 11 && !drafts.empty()) {
      (void)ledger::delete_draft_entry(db, owner, drafts.back());
      drafts.pop_back();
    } else if (op == 12 && !posted.empty()) {
      (void)ledger::reverse_entry(db, owner, posted[rng() % posted.size()], *time::parse_ymd("2026-03-10"));
    } else if (op == 13) {
      using K = treasury::TreasuryMoveKind;
      const K kinds[] = {K::CapitalCash, K::Withdrawal, K::Adjustment};
      (void)treasury::add_move(db, owner, {kinds[rng() % 3], pounds(1, 900), std::nullopt, "عد", ""});
    }
    // Beside the operation (without drawing on the generator, so the steps
    // stay the same): a new price, a product moved to another category or
    // to none, the kept stock taken again from the batches.
    if (step % 7 == 6) {
      // The retail value follows the present price, so the kept valuation has to move without any
      // change in stock. Step 6 sets the third item to 500 + 222 = 722.
      ASSERT_TRUE(db.exec("UPDATE variants SET price_piasters = ?1 WHERE id = ?2", 500 + 37 * step,
                          items[step % items.size()]));
    }
    if (step % 11 == 10) {
      // The remainder of the step by 3 picks no category, the first one or the second. Step 10
      // moves the first item to the first category, step 21 takes the second item out of its
      // category and step 32 moves the third item to the second category.
      ASSERT_TRUE(db.exec("UPDATE products SET category_id = CASE ?1 WHEN 0 THEN NULL WHEN 1 THEN "
                          "(SELECT MIN(id) FROM categories) ELSE ?2 END "
                          "WHERE id = (SELECT product_id FROM variants WHERE id = ?3)",
                          step % 3, second_category, items[(step / 11) % items.size()]));
    }
    // Taking the kept stock afresh from the batches must end in the same rows that following the
    // single changes gave, and the steps after it must be able to go on from there.
    if (step % 13 == 12) { ASSERT_TRUE(ledger::refill_kept_stock_value(db)); }
    // On these steps the kept rows are checked straight after a sync; on the others they are
    // checked before the reads bring one about.
    if (step % 3 == 0) { ASSERT_TRUE(ledger::sync(db, shop.today())); }
    expect_reads_as_before(db, fmt::format("after step {} (operation {})", step, op));
    // Stops at the first step that fails. Later steps would start from totals already wrong and
    // bury the message that names the operation at fault.
    if (::testing::Test::HasFailure()) return;
  }
  // The steps reached what the totals sum.
  EXPECT_GT(shop.scalar("SELECT count(*) FROM invoices WHERE kind = 'return' AND status = 'completed'"), 0);
  // If the library had refused all operations of one kind, the comparisons would still have
  // passed. These counts make sure that each of these kinds got through at least once.
  EXPECT_GT(shop.scalar("SELECT count(*) FROM invoice_edits"), 0);
  EXPECT_GT(shop.scalar("SELECT count(DISTINCT shift_id) FROM invoices WHERE status = 'completed'"), 1);
  EXPECT_GT(shop.scalar("SELECT count(*) FROM journal_entries WHERE kind = 'reversal'"), 0);
  EXPECT_GT(shop.scalar("SELECT count(*) FROM supplier_returns"), 0);
  EXPECT_GT(shop.scalar("SELECT count(*) FROM treasury_moves"), 0);
  EXPECT_GT(shop.scalar("SELECT count(*) FROM stock_variant_value WHERE qty > 0"), 0);
  EXPECT_GT(dead_rows_seen, 0);
  EXPECT_GT(ledger_lines_seen, 0);

  // The same shop as the version before the kept totals left it, opened again.
  testing::TempDir dir;
  const auto file = dir / "old.db";
  // VACUUM INTO writes a complete copy into a new file and leaves the shop's own database open and
  // unchanged.
  ASSERT_TRUE(db.exec("VACUUM INTO ?1", file.string()));
  {
    // The inner block ends the life of this connection, so the file is closed before it is opened
    // again for the upgrade.
    auto old = db::open(file, false);
    ASSERT_TRUE(old);
    // The order matters. SQLite refuses to drop a column that an index or trigger still uses, so
    // journal_lines_account_order goes before the column date, and variants_name_order before
    // product_name. Triggers on tables that stay must go before the tables they write to, or later
    // writes would fail. The sources of the totals are left alone, since the upgrade has to fill
    // the totals from them. The version number at the end is what makes the next opening see an
    // old database.
    ASSERT_TRUE(old->db.exec_script(
        "DROP TRIGGER stock_category_value_variant_update; DROP TRIGGER stock_category_value_product_update; "
        "DROP TABLE stock_category_value; "
        "DROP TRIGGER stock_variant_value_batch_insert; DROP TRIGGER stock_variant_value_batch_update; "
        "DROP TRIGGER stock_variant_value_batch_delete; DROP TRIGGER shift_sales_totals_invoice_insert; "
        "DROP TRIGGER shift_sales_totals_invoice_update; DROP TRIGGER shift_sales_totals_invoice_delete; "
        "DROP TABLE stock_variant_value; DROP TABLE shift_sales_totals; "
        "DROP INDEX journal_lines_account_order; DROP TRIGGER journal_lines_date_insert; "
        "DROP TRIGGER journal_lines_date_entry_update; DROP TRIGGER cash_flow_totals_line_insert; "
        "DROP TRIGGER cash_flow_totals_line_delete; DROP TRIGGER cash_flow_totals_line_update; "
        "DROP TRIGGER cash_flow_totals_entry_update; DROP TRIGGER cash_flow_totals_entry_delete; "
        "DROP INDEX journal_entries_cash_one_by_one; DROP TABLE cash_flow_month_totals; "
        "ALTER TABLE journal_lines DROP COLUMN date; ALTER TABLE pairing_codes DROP COLUMN wrong_guesses; "
        "DROP TABLE pairing_locks; DROP TABLE exchange_releases; "
        "DROP TRIGGER search_grams_variant_insert; DROP TRIGGER search_grams_variant_update; "
        "DROP TRIGGER search_grams_variant_delete; DROP TABLE search_grams; DROP TABLE search_positions; "
        "DROP TRIGGER variants_product_name_insert; DROP TRIGGER variants_product_name_move; "
        "DROP TRIGGER products_name_variants; DROP INDEX variants_name_order; "
        "ALTER TABLE variants DROP COLUMN product_name; "
        "ALTER TABLE request_keys DROP COLUMN device_id; ALTER TABLE customer_credits DROP COLUMN device_id; "
        "ALTER TABLE supplier_payments DROP COLUMN device_id; ALTER TABLE vouchers DROP COLUMN device_id; "
        "PRAGMA user_version = 30"));
    // These triggers are found by the start of their names. The names are collected into a list
    // first, so no query is still reading the schema while it is being changed.
    for (const auto& t : rows_of(old->db, "SELECT name FROM sqlite_schema WHERE type = 'trigger' "
                                          "AND (name LIKE 'sales_span_groups_%' OR name LIKE 'line_cost_fixes_%' "
                                          "OR name LIKE 'variant_last_sales_%')"))
      ASSERT_TRUE(old->db.exec_script("DROP TRIGGER " + t));
    // The tables can go now that the triggers writing to them are gone.
    ASSERT_TRUE(old->db.exec_script("DROP TABLE sales_span_groups; DROP TABLE sales_span_pending; "
                                    "DROP TABLE line_cost_fixes; DROP TABLE variant_last_sales; "
                                    "DROP TRIGGER journal_month_counts_insert; "
                                    "DROP TRIGGER journal_month_counts_delete; DROP TRIGGER journal_month_counts_update; "
                                    "DROP INDEX journal_entries_manual; DROP TABLE journal_month_counts"));
  }
  auto reopened = db::open(file, false);
  ASSERT_TRUE(reopened) << error::diagnostic(reopened.error());
  // Shows that the upgrade ran through to the newest schema; the comparison after it then shows
  // that the totals it filled are right, and not only present.
  EXPECT_EQ(*ok(reopened->db.one<std::int64_t>("PRAGMA user_version"), "version"), migrations::kLatestSchemaVersion);
  expect_reads_as_before(reopened->db, "after the upgrade");
}

// Every kind of write that moves a completed invoice's kept hours, one
// after the other, the fold run after every other: its totals, kind, cashier, shift and completion changed,
// its shift opened at another hour, its payments changed, moved, deleted,
// the invoice cancelled, completed again and deleted. The sales report of
// both bases follows, a cashier whose latest invoice left them included.
TEST_F(KeptTotals, SalesHoursFollowEveryWriteOfTheSales) {
  shop.stocked("111", 2500, 50, 900);
  const std::int64_t a = shop.sell(owner, {"111"}).id;
  // The card payment is there for the later step that turns this sale's card payment into a wallet
  // payment; without it that step would change no row.
  const std::int64_t b = shop.sell(owner, {"111", "111"}, {{PaymentMethod::Card, "10"}}).id;
  // A subquery and not a fixed id, so it is evaluated when its step runs. It is used before the
  // step that takes the invoice out of its shift.
  const std::string shift_of_a = fmt::format("(SELECT shift_id FROM invoices WHERE id = {})", a);
  // The steps build on each other, so their order counts. Without a completion time the first
  // invoice keeps only its shift's hour, and once its shift is taken away too it has no hour on
  // either basis, though it is still completed; the step after that gives it both again. Foreign
  // keys are switched off just before the last step, because the invoice is deleted while other
  // rows still refer to it.
  const std::vector<std::string> steps = {
      fmt::format("UPDATE invoices SET total = total + 500, discount_total = 30, cost_total = cost_total + 7, "
                  "credit_amount = 100 WHERE id = {}", a),
      fmt::format("UPDATE invoices SET completed_at = '2025-04-02T21:30:00.000Z' WHERE id = {}", b),
      fmt::format("UPDATE shifts SET opened_at = '2025-03-01T21:10:00.000Z' WHERE id = {}", shift_of_a),
      fmt::format("UPDATE payments SET amount = amount + 100 WHERE invoice_id = {}", a),
      fmt::format("UPDATE payments SET method = 'wallet' WHERE invoice_id = {} AND method = 'card'", b),
      fmt::format("UPDATE invoices SET completed_by = NULL, created_by = NULL WHERE id = {}", b),
      fmt::format("UPDATE invoices SET kind = 'return' WHERE id = {}", b),
      fmt::format("UPDATE payments SET invoice_id = {} WHERE invoice_id = {}", a, b),
      fmt::format("UPDATE invoices SET completed_at = NULL WHERE id = {}", a),
      fmt::format("UPDATE invoices SET status = 'cancelled' WHERE id = {}", b),
      fmt::format("UPDATE invoices SET status = 'completed', completed_at = '2025-05-05T10:00:00.000Z' WHERE id = {}", b),
      fmt::format("UPDATE invoices SET shift_id = NULL WHERE id = {}", a),
      fmt::format("UPDATE invoices SET shift_id = (SELECT max(id) FROM shifts), completed_at = "
                  "'2025-05-06T10:00:00.000Z' WHERE id = {}", a),
      fmt::format("DELETE FROM payments WHERE id = (SELECT min(id) FROM payments WHERE invoice_id = {})", a),
      "PRAGMA foreign_keys = OFF",
      fmt::format("DELETE FROM invoices WHERE id = {}", a),
  };
  const time::Date tomorrow{sys_days{shop.today()} + days{1}};
  // Checks the kept rows, then the report on both bases. The period from 2020 through tomorrow
  // holds the 2025 dates that the steps write as well as today's sales.
  const auto expect_true = [&](const std::string& where) {
    expect_kept_rows_true(db, where);
    for (ReportBasis basis : {ReportBasis::BusinessDay, ReportBasis::Calendar}) {
      const ReportPeriod p{*time::parse_date("2020-01-01"), tomorrow, basis};
      EXPECT_EQ(report_rows(ok(sales_report(db, owner, p), "sales report")), report_rows_from_invoices(db, p))
          << where;
    }
  };
  const auto fold = [&](const std::string& where) {
    // The limit of 1000 is far above the two invoices of this test, so one call must finish: it
    // reports nothing left and the pending list is empty. The figures are then checked again,
    // because folding may move amounts between tables but not change their sum.
    auto left = fold_pending_hours(db, 1000);
    ASSERT_TRUE(left) << where;
    EXPECT_FALSE(*left) << where;
    EXPECT_EQ(shop.scalar("SELECT count(*) FROM sales_hour_pending"), 0) << where;
    expect_true(where + ", folded");
  };
  // Paid, the fold not run yet: the pays wrote their ids and nothing else.
  EXPECT_EQ(shop.scalar("SELECT count(*) FROM sales_hour_pending"), 2);
  // With no hour rows kept yet, the check that follows rests entirely on the pending invoices.
  EXPECT_EQ(shop.scalar("SELECT count(*) FROM sales_hour_totals"), 0);
  expect_true("paid");
  fold("paid");
  // Every other write meets invoices the fold has taken in, the others
  // invoices it has not.
  for (std::size_t k = 0; k < steps.size(); ++k) {
    ASSERT_TRUE(db.exec(steps[k])) << steps[k];
    expect_true(steps[k]);
    // Folds after the second, fourth and further even steps. The first write thus meets folded
    // invoices, and the second meets what the first left pending. There are sixteen steps, so the
    // test ends folded.
    if (k % 2 == 1) fold(steps[k]);
  }
  // The second invoice is still completed at the end, so some hours must remain; otherwise the
  // last comparisons would have compared nothing.
  EXPECT_GT(shop.scalar("SELECT count(*) FROM sales_hour_totals WHERE count <> 0"), 0);
}

// Every kind of write the journal's tables may take, one after the other:
// the cash flow's month totals follow each (lines added, changed, moved to
// another entry or account, an entry's date, status and source changed, an
// entry that nets to nothing, deletes).
TEST_F(KeptTotals, CashFlowTotalsFollowEveryWriteOfTheJournal) {
  const std::string cash = "(SELECT id FROM accounts WHERE system_key = 'treasury')";
  const std::string drawers = "(SELECT id FROM accounts WHERE system_key = 'drawers')";
  const std::string rent = "(SELECT id FROM accounts WHERE system_key = 'rent')";
  // The id serves as the sequence number too, which keeps the numbers within the year distinct.
  // The source is inserted as it stands, so callers bring their own quotes.
  auto entry = [](int id, const char* date, const char* status, const char* source) {
    return fmt::format("INSERT INTO journal_entries (id, year, seq, date, kind, status, source, "
                       "created_by_name, created_at) VALUES ({0}, 2025, {0}, '{1}', 'auto', '{2}', {3}, "
                       "'x', '2025-01-01T00:00:00.000Z')",
                       id, date, status, source);
  };
  // The insert names no date. The kept-rows check wants each line to carry its entry's date, so
  // the database itself has to fill it in.
  auto line = [](int id, int entry_id, const std::string& account, int debit, int credit) {
    return fmt::format("INSERT INTO journal_lines (id, entry_id, account_id, debit, credit) "
                       "VALUES ({}, {}, {}, {}, {})",
                       id, entry_id, account, debit, credit);
  };
  // Traced for entry 9001: cash of 500 gives March net 500, moved 1. The drawers' credit of 500
  // brings both to 0, a credit of 200 makes net 300, and moving that line to rent makes it 500
  // again. Later the entry goes to May with net 300, disappears as a draft, returns when posted,
  // disappears under a treasury source and returns in June as a voucher. Entry 9003 adds -150 to
  // the same June row once posted, for net 650 and moved 2.
  const std::vector<std::string> steps = {
      entry(9001, "2025-03-10", "posted", "'invoice:1'"),
      line(9101, 9001, cash, 500, 0),
      line(9102, 9001, rent, 0, 500),
      // Cash between two cash accounts: the entry nets to nothing.
      line(9103, 9001, drawers, 0, 500),
      "UPDATE journal_lines SET credit = 200 WHERE id = 9103",
      "UPDATE journal_lines SET account_id = " + rent + " WHERE id = 9103",
      "UPDATE journal_lines SET account_id = " + drawers + ", credit = 500 WHERE id = 9103",
      entry(9002, "2025-04-01", "posted", "'expense:4'"),
      line(9104, 9002, cash, 0, 300),
      // (A line that changes entry takes the entry's date along.)
      "UPDATE journal_lines SET entry_id = 9002, date = '2025-04-01' WHERE id = 9101",
      "UPDATE journal_lines SET entry_id = 9001, date = '2025-03-10', debit = 800 WHERE id = 9101",
      "UPDATE journal_entries SET date = '2025-05-02' WHERE id = 9001",
      "UPDATE journal_entries SET status = 'draft' WHERE id = 9001",
      "UPDATE journal_entries SET status = 'posted' WHERE id = 9001",
      "UPDATE journal_entries SET source = 'treasury:3' WHERE id = 9001",
      "UPDATE journal_entries SET source = 'voucher:2', date = '2025-06-30' WHERE id = 9001",
      "UPDATE journal_entries SET source = NULL WHERE id = 9002",
      "UPDATE journal_entries SET source = 'expense:4' WHERE id = 9002",
      "DELETE FROM journal_lines WHERE id = 9103",
      entry(9003, "2025-06-01", "draft", "'voucher:9'"),
      line(9105, 9003, cash, 0, 150),
      line(9106, 9003, rent, 150, 0),
      "UPDATE journal_entries SET status = 'posted' WHERE id = 9003",
      "DELETE FROM journal_entries WHERE id = 9002",
      "DELETE FROM journal_lines WHERE entry_id = 9003",
      "DELETE FROM journal_entries WHERE id = 9001",
  };
  // The check follows each statement, and its text is the label, so a failure names the write that
  // the totals did not follow. A statement that fails ends the test, because those after it rely
  // on the rows it leaves.
  for (const auto& sql : steps) {
    ASSERT_TRUE(db.exec(sql)) << sql;
    expect_kept_rows_true(db, sql);
  }
}

}  // namespace
}  // namespace tarvo::reports
