#include "core/reports/net_worth.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/money.h"
#include "core/books/fixed_assets.h"
#include "core/cash/expenses.h"
#include "core/cash/shifts.h"
#include "core/reports/debts.h"
#include "core/reports/period.h"
#include "core/reports/sales.h"
#include "core/reports/span_fold.h"
#include "core/reports/stock.h"
#include "core/shop/rights.h"
#include "core/staff/hr.h"
#include "core/staff/payroll.h"

namespace tarvo::treasury {

namespace {

// The expected cash of every drawer shift still open, on any device.
Result<std::int64_t> open_drawers_cash(Db& db) {
  std::vector<std::int64_t> open;
  TRY(db.each("SELECT id FROM shifts WHERE closed_at IS NULL",
              [&](const Stmt& st) { open.push_back(st.i64(0)); }));
  std::int64_t total = 0;
  for (std::int64_t id : open) {
    TRY(auto summary, shifts::compute_day_summary(db, id));
    TRY(total, money::add(total, summary.expected_cash));
  }
  return total;
}

// One figure of one statement, 0 for none.
Result<std::int64_t> figure(Db& db, const char* sql) {
  TRY(auto v, db.one<std::int64_t>(sql));
  return v.value_or(0);
}

// The payments of the completed invoices whose kept hours wait for the
// fold (a sale's above 0, a return's below) of the methods `methods` passes,
// from `table` (the payments or the sale edits' differences).
std::string unfolded_payments(const char* table, std::string_view methods) {
  return "SELECT CASE WHEN i.kind = 'sale' THEN p.amount ELSE -p.amount END FROM (" +
         reports::pending_hours_placed("q.invoice_id > 0") +
         ") b CROSS JOIN invoices i ON i.id = b.invoice_id CROSS JOIN " + table +
         " p ON p.invoice_id = i.id WHERE b.basis = 1 AND " + std::string(methods);
}

// The money taken by card and by wallet over all time, less what went back
// by them: the payments of completed sales and returns (their edits
// included) from the sales report's kept hours and the invoices not folded
// into them yet, and the customers' payments. From the operations, so it
// holds whether or not the books are kept.
Result<std::int64_t> cards_and_wallets(Db& db) {
  static const std::string sql = [] {
    const std::string_view methods = "p.method IN ('card', 'wallet')";
    return "SELECT COALESCE(SUM(net), 0) FROM ("
           "SELECT received - refunded AS net FROM sales_hour_methods "
           "WHERE basis = 1 AND method IN ('card', 'wallet') UNION ALL " +
           unfolded_payments("payments", methods) + " UNION ALL " +
           unfolded_payments("sale_edit_payments", methods) +
           " UNION ALL SELECT amount FROM customer_credits "
           "WHERE kind = 'payment' AND method IN ('card', 'wallet'))";
  }();
  return figure(db, sql.c_str());
}

// What the tills took above the exact amounts due (below, a loss) over all
// time, as the books post it to cash over and short: a completed sale's
// payments (its edits' differences included) and deposit less its total, a
// return's total less what it paid back, and the rounding of the exchange
// credits paid out as cash. The invoices' totals and payments come from the
// sales report's kept hours and the invoices not folded into them yet.
Result<std::int64_t> cash_rounding(Db& db) {
  static const std::string sql =
      "SELECT COALESCE(SUM(v), 0) FROM ("
      "SELECT CASE WHEN sale = 1 THEN -total ELSE total END AS v FROM sales_hour_totals WHERE basis = 1 "
      "UNION ALL SELECT received - refunded FROM sales_hour_methods WHERE basis = 1 "
      "UNION ALL SELECT CASE WHEN i.kind = 'sale' THEN -i.total ELSE i.total END FROM (" +
      reports::pending_hours_placed("q.invoice_id > 0") +
      ") b CROSS JOIN invoices i ON i.id = b.invoice_id WHERE b.basis = 1 UNION ALL " +
      unfolded_payments("payments", "1") + " UNION ALL " + unfolded_payments("sale_edit_payments", "1") +
      // From the few invoices that took a deposit, never the years of sales.
      // A lookup a deposit, not a join: a join's Bloom filter would read
      // every invoice first.
      " UNION ALL SELECT (SELECT i.deposit FROM invoices i WHERE i.id = d.invoice_id "
      "AND i.status = 'completed' AND i.kind = 'sale') FROM "
      "(SELECT DISTINCT invoice_id FROM deposits WHERE kind = 'received') d "
      "UNION ALL SELECT rounding FROM exchange_releases)";
  return figure(db, sql.c_str());
}

// The old debts entered in the program (the set-up, the opening-balances
// screen, an import): what customers owed the shop less what it owed them,
// less what the shop owed suppliers, plus what they owed it. They are the
// owners' from before the program, as the books' opening-balances account
// holds them. Late fees, payouts and refunds are no old debts.
Result<std::int64_t> old_debts(Db& db) {
  return figure(db, "SELECT (SELECT COALESCE(SUM(CASE WHEN customer_id IS NOT NULL THEN amount ELSE -amount END), 0) "
                    "FROM opening_balances WHERE kind = 'opening') "
                    "- (SELECT COALESCE(SUM(amount), 0) FROM customer_credits WHERE kind = 'opening') "
                    "+ (SELECT COALESCE(SUM(amount), 0) FROM supplier_payments WHERE source = 'opening')");
}

// What the closes counted in the drawers less the cash they expected: the
// treasury took the counted cash, the operations account for the expected.
Result<std::int64_t> drawer_differences(Db& db) {
  return figure(db, "SELECT COALESCE(SUM(variance), 0) FROM shifts WHERE closed_at IS NOT NULL");
}

// The goods that came into stock without a purchase invoice (a product
// saved with stock, an addition at a cost, an import) at their cost, with
// the later confirmations of their cost. The books hold them, with the old
// debts and the assets entered as opening, on the opening-balances account
// (the confirmed cost of a batch an adjustment or a count made too).
Result<std::int64_t> goods_without_invoice(Db& db) {
  return figure(db, "SELECT (SELECT COALESCE(SUM(qty_delta * unit_cost_piasters), 0) FROM stock_movements "
                    "INDEXED BY stock_movements_unbilled WHERE kind IN ('receive', 'import', 'purchase', "
                    "'adjust', 'count') AND kind IN ('receive', 'import', 'purchase') "
                    "AND substr(ref, 1, 8) <> 'receipt:' AND substr(ref, 1, 9) <> 'purchase:') "
                    "+ (SELECT COALESCE(SUM((c.new_cost - c.old_cost) * b.qty_received), 0) "
                    "FROM batch_cost_changes c JOIN batches b ON b.id = c.batch_id "
                    "WHERE c.reason = 'cost_confirmed' AND b.purchase_line_id IS NULL)");
}

// What the stock counts and the adjustments found over or short, at the
// cost they moved at, less the returned goods thrown away; a return to a
// supplier takes its goods off against the supplier. A count's shortage
// sold later from a delivery counts at the delivery's cost.
Result<std::int64_t> stock_results(Db& db) {
  return figure(db, "SELECT (SELECT COALESCE(SUM(qty_delta * unit_cost_piasters), 0) "
                    "FROM stock_movements INDEXED BY stock_movements_unbilled "
                    "WHERE kind IN ('receive', 'import', 'purchase', 'adjust', 'count') "
                    "AND kind IN ('adjust', 'count') AND substr(ref, 1, 16) <> 'supplier_return:') "
                    "+ (SELECT COALESCE(SUM(f.qty * (b.cost_piasters - d.unit_cost_piasters)), 0) "
                    "FROM stock_deficits d INDEXED BY stock_deficits_counted "
                    "CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id "
                    "WHERE substr(ref, 1, 6) = 'count:') "
                    "- (SELECT COALESCE(SUM(qty * unit_cost_piasters), 0) FROM returned_items "
                    "WHERE status = 'disposed')");
}

// The stock's valuation difference when a batch's cost changed after some
// of its units left by a count, an adjustment or a return to the supplier
// (a purchase or a goods receipt re-costed or edited, a cost confirmed):
// those units left at the cost of their day, while the rest of the batch,
// its sales and its purchase count at its present cost. And where a
// purchase line's units went to batches of two costs (the dearer piaster of
// its net) with some of them sold already, the purchase counts those at the
// batch that holds them on the books and the sales at the batch they left;
// and where the dearer units could not all be found in stock, the line's
// batches carry less than its net.
Result<std::int64_t> stock_revaluation(Db& db) {
  return figure(db, "SELECT (SELECT COALESCE(SUM(m.qty_delta * (b.cost_piasters - m.unit_cost_piasters)), 0) "
                    "FROM stock_movements m INDEXED BY stock_movements_unbilled "
                    "CROSS JOIN batches b ON b.id = m.batch_id "
                    "WHERE m.kind IN ('receive', 'import', 'purchase', 'adjust', 'count') "
                    "AND m.kind IN ('adjust', 'count') AND m.qty_delta < 0 "
                    "AND m.batch_id IN (SELECT batch_id FROM batch_cost_changes)) + ("
                    // Each batch of those lines: the units that left it by
                    // the operations that name it, less the units it lacks.
                    "WITH lines AS (SELECT purchase_line_id AS id, SUM(qty_received * cost_piasters) AS carried, "
                    "MIN(cost_piasters) < MAX(cost_piasters) AS two FROM batches INDEXED BY batches_purchase_line "
                    "WHERE purchase_line_id IS NOT NULL GROUP BY purchase_line_id), "
                    "split AS (SELECT b.id, b.cost_piasters AS cost, b.qty_received - b.qty_remaining AS out "
                    "FROM batches b INDEXED BY batches_purchase_line WHERE b.purchase_line_id IN ("
                    "SELECT id FROM lines WHERE two)), "
                    "left_by AS (SELECT t.id AS batch, CASE WHEN i.kind = 'sale' THEN x.qty ELSE -x.qty END AS qty "
                    "FROM split t CROSS JOIN invoice_line_stock x INDEXED BY invoice_line_stock_batch_cost "
                    "ON x.batch_id = t.id CROSS JOIN invoice_lines l ON l.id = x.line_id "
                    "CROSS JOIN invoices i ON i.id = l.invoice_id "
                    "UNION ALL SELECT batch_id, qty FROM returned_items "
                    "WHERE status <> 'restocked' AND batch_id IN (SELECT id FROM split) "
                    "UNION ALL SELECT t.id, f.qty FROM split t CROSS JOIN deficit_fills f ON f.batch_id = t.id "
                    "UNION ALL SELECT batch_id, -qty_delta FROM stock_movements INDEXED BY stock_movements_unbilled "
                    "WHERE kind IN ('receive', 'import', 'purchase', 'adjust', 'count') AND kind IN ('adjust', 'count') "
                    "AND batch_id IN (SELECT id FROM split) "
                    "UNION ALL SELECT id, -out FROM split) "
                    "SELECT (SELECT COALESCE(SUM(t.cost * o.qty), 0) FROM left_by o CROSS JOIN split t ON t.id = o.batch) "
                    "+ (SELECT COALESCE(SUM(n.carried - l.net_total), 0) FROM lines n "
                    "CROSS JOIN purchase_lines l ON l.id = n.id))");
}

// Gross profit of the sales from 2020-01-01 through tomorrow, less what
// the same days cost in expenses, payroll and fixed assets.
Result<std::int64_t> retained_profit(Db& db, time::Date today) {
  const time::Date tomorrow{std::chrono::sys_days{today} + std::chrono::days{1}};
  TRY(auto sales, reports::sales_totals(
                      db, reports::ReportPeriod{kProfitSince, tomorrow,
                                                reports::ReportBasis::BusinessDay}));
  TRY(auto spent, expenses::total_between(db, kProfitSince, tomorrow));
  TRY(auto payroll_cost, payroll::cost_between(db, kProfitSince, tomorrow));
  TRY(auto assets, fixed_assets::expense_between(db, kProfitSince, tomorrow));
  TRY(auto kept, money::sub(sales.gross_profit, spent));
  TRY(kept, money::sub(kept, payroll_cost));
  return money::sub(kept, assets);
}

}  // namespace

Result<NetWorth> position(Db& db, const Actor& actor, time::Date today) {
  TRY(permissions::require(db, actor, Permission::ManageTreasury));
  NetWorth w;
  TRY(w.treasury, cash_balance(db));
  TRY(w.drawers, open_drawers_cash(db));
  TRY(w.cards_wallets, cards_and_wallets(db));
  // The valuation's total alone, under the valuation's own permission.
  TRY(permissions::require(db, actor, Permission::ViewReports));
  TRY(w.stock, reports::stock_value_total(db));
  TRY(auto debts, reports::debt_totals(db));
  w.customers_owe = debts.customers_owe;
  w.suppliers_owed = debts.suppliers_owed;
  w.customers_owed = debts.customers_owed;
  w.suppliers_owe = debts.suppliers_owe;
  TRY(w.deposits_held, held_deposits_total(db));
  TRY(w.employee_advances, hr::advances_outstanding(db));
  TRY(w.salaries_owed, payroll::liabilities(db));
  TRY(w.fixed_assets, fixed_assets::book_value_total(db));
  TRY(w.returned_items, figure(db, "SELECT COALESCE(SUM(qty * unit_cost_piasters), 0) FROM returned_items "
                                   "WHERE status = 'pending'"));
  TRY(w.stock_deficit, figure(db, "SELECT COALESCE(SUM(qty_open * unit_cost_piasters), 0) "
                                  "FROM stock_deficits WHERE qty_open > 0"));
  TRY(w.goods_not_invoiced,
      figure(db, "SELECT COALESCE(SUM(m.qty_delta * m.unit_cost_piasters), 0) FROM goods_receipts g "
                 "INDEXED BY goods_receipts_pending CROSS JOIN stock_movements m INDEXED BY stock_movements_ref "
                 "ON m.ref = 'receipt:' || g.number WHERE g.purchase_id IS NULL"));
  TRY(w.exchange_credits, figure(db, "SELECT COALESCE(SUM(exchange_credit), 0) FROM invoices "
                                     "WHERE exchange_return_id IS NOT NULL AND status IN ('open', 'held')"));

  std::int64_t total = w.treasury;
  for (std::int64_t held : {w.drawers, w.cards_wallets, w.stock, w.customers_owe,
                            w.employee_advances, w.fixed_assets, w.suppliers_owe, w.returned_items}) {
    TRY(total, money::add(total, held));
  }
  for (std::int64_t owed : {w.suppliers_owed, w.deposits_held, w.salaries_owed, w.customers_owed,
                            w.stock_deficit, w.goods_not_invoiced, w.exchange_credits}) {
    TRY(total, money::sub(total, owed));
  }
  w.total = total;

  TRY(w.capital_cash, sum_by_kind(db, TreasuryMoveKind::CapitalCash));
  TRY(w.capital_goods, sum_by_kind(db, TreasuryMoveKind::CapitalGoods));
  TRY(w.withdrawals, sum_by_kind(db, TreasuryMoveKind::Withdrawal));
  TRY(w.retained_profit, retained_profit(db, today));
  TRY(w.opening_balances, old_debts(db));
  TRY(w.drawer_differences, drawer_differences(db));
  TRY(auto goods, goods_without_invoice(db));
  // Goods brought in as capital are received into stock as goods without an
  // invoice: counted once, as capital. Capital goods declared beyond the
  // goods that came in never reached the stock: left unexplained.
  TRY(w.goods_without_invoice, money::sub(goods, w.capital_goods));
  w.goods_without_invoice = std::max<std::int64_t>(w.goods_without_invoice, 0);
  TRY(w.opening_assets, figure(db, "SELECT COALESCE(SUM(cost), 0) FROM fixed_assets WHERE source = 'opening'"));
  TRY(w.deposits_kept, figure(db, "SELECT COALESCE(SUM(amount), 0) FROM deposits WHERE kind = 'kept'"));
  TRY(w.stock_results, stock_results(db));
  TRY(w.treasury_adjustments, figure(db, "SELECT COALESCE(SUM(cash_delta), 0) FROM treasury_moves "
                                         "WHERE kind = 'adjustment'"));
  TRY(w.cash_rounding, cash_rounding(db));
  TRY(w.stock_revaluation, stock_revaluation(db));
  TRY(auto equity, money::add(w.capital_cash, w.capital_goods));
  TRY(equity, money::sub(equity, w.withdrawals));
  TRY(equity, money::add(equity, w.retained_profit));
  for (std::int64_t line : {w.opening_balances, w.drawer_differences, w.goods_without_invoice,
                            w.opening_assets, w.deposits_kept, w.stock_results, w.treasury_adjustments,
                            w.cash_rounding, w.stock_revaluation}) {
    TRY(equity, money::add(equity, line));
  }
  w.equity = equity;

  TRY(auto partners, list_partners(db, actor));
  w.partners.reserve(partners.size());
  for (const auto& p : partners) {
    PartnerShare s{p.id, p.name, p.share_bps, p.capital, p.withdrawals, 0, 0};
    s.profit_share = money::percent_of(w.retained_profit, p.share_bps);
    TRY(auto balance, money::sub(p.capital, p.withdrawals));
    TRY(s.balance, money::add(balance, s.profit_share));
    w.partners.push_back(std::move(s));
  }
  TRY(w.unexplained, money::sub(w.total, w.equity));
  return w;
}

}  // namespace tarvo::treasury
