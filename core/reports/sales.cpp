#include "core/reports/sales.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>
#include <unordered_map>

#include "core/base/money.h"
#include "core/base/permissions.h"
#include "core/books/fixed_assets.h"
#include "core/cash/expenses.h"
#include "core/sales/cost_fixes.h"
#include "core/staff/payroll.h"

namespace tarvo::reports {

namespace {

constexpr std::string_view kInvoiceColumns =
    "SELECT i.id, i.kind, i.total, i.discount_total, i.cost_total, i.completed_at, i.shift_id, "
    "COALESCE(i.completed_by, i.created_by), "
    "COALESCE(i.completed_by_name, i.created_by_name, ''), i.credit_amount "
    "FROM invoices i WHERE ";

constexpr std::string_view kTotalsColumns =
    "SELECT COALESCE(SUM(i.kind = 'sale'), 0), "
    "COALESCE(SUM(CASE WHEN i.kind = 'sale' THEN i.total END), 0), "
    "COALESCE(SUM(CASE WHEN i.kind = 'sale' THEN i.discount_total END), 0), "
    "COALESCE(SUM(i.kind <> 'sale'), 0), "
    "COALESCE(SUM(CASE WHEN i.kind <> 'sale' THEN i.total END), 0), "
    "COALESCE(SUM(CASE WHEN i.kind = 'sale' THEN i.cost_total ELSE -i.cost_total END), 0) "
    "FROM invoices i WHERE ";

std::string methods_sql(ReportBasis basis) {
  return std::string(
             "SELECT p.method, "
             "COALESCE(SUM(CASE WHEN i.kind = 'sale' THEN p.amount END), 0), "
             "COALESCE(SUM(CASE WHEN i.kind = 'return' THEN p.amount END), 0) "
             "FROM (SELECT invoice_id, method, amount FROM payments "
             "UNION ALL SELECT invoice_id, method, amount FROM sale_edit_payments) p "
             "JOIN invoices i ON i.id = p.invoice_id WHERE ") +
         std::string(basis_clause(basis)) +
         " GROUP BY p.method ORDER BY CASE p.method WHEN 'cash' THEN 0 WHEN 'card' THEN 1 "
         "WHEN 'wallet' THEN 2 WHEN 'credit' THEN 3 ELSE 4 END, p.method";
}


}  // namespace

void tally_sale_or_return(SalesTotals& t, std::string_view kind, std::int64_t total,
                          std::int64_t discount, std::int64_t cost) {
  if (kind == "sale") {
    t.sales_count += 1;
    t.sales_total += total;
    t.discount_total += discount;
    t.cost += cost;
  } else {
    t.returns_count += 1;
    t.returns_total += total;
    t.cost -= cost;
  }
}

SalesTotals profit_margin_row(SalesTotals t) {
  t.net_sales = t.sales_total - t.returns_total;
  t.gross_profit = t.net_sales - t.cost;
  t.margin_bps = money::ratio_bps(t.gross_profit, t.net_sales);
  return t;
}

Result<std::vector<PeriodInvoice>> period_invoices(Db& db, const ReportPeriod& period) {
  const auto [start, end] = period_bounds(period.from, period.to);
  TRY(auto fixes, cost_fixes_by_invoice(db));
  time::CairoDateCache cache;
  std::unordered_map<std::int64_t, time::Date> shift_days;
  if (period.basis == ReportBasis::BusinessDay) {
    TRY(db.each(
        "SELECT id, opened_at FROM shifts WHERE opened_at >= ?1 AND opened_at < ?2",
        [&](const Stmt& st) {
          if (auto d = time::utc_to_cairo_date(cache, st.text(1))) shift_days.emplace(st.i64(0), *d);
        },
        start, end));
  }
  std::vector<PeriodInvoice> out;
  TRY(db.each(
      std::string(kInvoiceColumns) + std::string(basis_clause(period.basis)),
      [&](const Stmt& st) {
        PeriodInvoice inv;
        inv.id = st.i64(0);
        inv.kind = st.text(1);
        inv.total = st.i64(2);
        inv.discount_total = st.i64(3);
        inv.cost = st.i64(4);
        if (auto f = fixes.find(inv.id); f != fixes.end()) inv.cost += f->second;
        inv.cashier_id = st.opt_i64(7);
        inv.cashier_name = st.text(8);
        inv.credit_amount = st.i64(9);
        std::optional<time::Date> day;
        if (auto shift = st.opt_i64(6); shift && period.basis == ReportBasis::BusinessDay) {
          if (auto d = shift_days.find(*shift); d != shift_days.end()) day = d->second;
        }
        if (!day) {
          if (auto at = st.opt_text(5)) day = time::utc_to_cairo_date(cache, *at);
        }
        inv.day = day.value_or(period.from);
        out.push_back(std::move(inv));
      },
      start, end));
  return out;
}

Result<SalesTotals> sales_totals(Db& db, const ReportPeriod& period) {
  const auto [start, end] = period_bounds(period.from, period.to);
  const std::string clause(basis_clause(period.basis));
  SalesTotals t;
  TRY(db.each(
      std::string(kTotalsColumns) + clause,
      [&](const Stmt& st) {
        t.sales_count = st.i64(0);
        t.sales_total = st.i64(1);
        t.discount_total = st.i64(2);
        t.returns_count = st.i64(3);
        t.returns_total = st.i64(4);
        t.cost = st.i64(5);
      },
      start, end));
  // The corrections touch few invoices: join them to the period by id.
  TRY(auto fix, db.one<std::int64_t>(
                    "SELECT COALESCE(SUM(CASE WHEN i.kind = 'sale' THEN f.fix ELSE -f.fix END), 0) "
                    "FROM (" + std::string(kInvoiceCostFixSql) +
                        ") f JOIN invoices i ON i.id = f.invoice_id WHERE " + clause,
                    start, end));
  t.cost += fix.value_or(0);
  return profit_margin_row(t);
}

Result<UnconfirmedSales> unconfirmed_cost_sales(Db& db, const ReportPeriod& period) {
  const auto [start, end] = period_bounds(period.from, period.to);
  UnconfirmedSales u;
  TRY(db.each(
      "SELECT count(*), COALESCE(SUM(l.qty), 0), COALESCE(SUM(l.net_total), 0) "
      "FROM invoice_lines l JOIN invoices i ON i.id = l.invoice_id "
      "WHERE l.id IN (SELECT cl.id FROM variants v JOIN invoice_lines cl ON cl.variant_id = v.id "
      "WHERE v.cost_missing = 1 "
      "UNION SELECT s.line_id FROM batches b JOIN invoice_line_stock s ON s.batch_id = b.id "
      "WHERE b.provisional = 1) AND " +
          std::string(basis_clause(period.basis)) + " AND i.kind = 'sale'",
      [&](const Stmt& st) {
        u.lines = st.i64(0);
        u.qty = st.i64(1);
        u.net_sales = st.i64(2);
      },
      start, end));
  return u;
}

Result<SalesReport> sales_report(Db& db, const Actor& actor, const ReportPeriod& period) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  SalesReport r;
  r.period = period;
  TRY(auto invoices, period_invoices(db, period));
  std::map<time::Date, SalesTotals> days;
  // Cashiers by user id; an invoice without one falls back to its name.
  std::map<std::tuple<bool, std::int64_t, std::string>, GroupRow> cashiers;
  for (const auto& inv : invoices) {
    tally_sale_or_return(r.totals, inv.kind, inv.total, inv.discount_total, inv.cost);
    tally_sale_or_return(days[inv.day], inv.kind, inv.total, inv.discount_total, inv.cost);
    auto key = inv.cashier_id ? std::make_tuple(false, *inv.cashier_id, std::string())
                              : std::make_tuple(true, std::int64_t{0}, inv.cashier_name);
    auto [it, fresh] = cashiers.try_emplace(std::move(key));
    GroupRow& c = it->second;
    if (fresh) {
      c.id = inv.cashier_id;
      c.name = inv.cashier_name;
    }
    if (inv.kind == "sale") {
      c.sales_count += 1;
      c.net_sales += inv.total;
      c.cost += inv.cost;
      r.credit_sales += inv.credit_amount;
    } else {
      c.net_sales -= inv.total;
      c.cost -= inv.cost;
    }
  }
  r.totals = profit_margin_row(r.totals);
  for (auto& [date, t] : days) r.days.push_back(SalesDay{date, profit_margin_row(t)});
  for (auto& [key, c] : cashiers) {
    c.gross_profit = c.net_sales - c.cost;
    c.margin_bps = money::ratio_bps(c.gross_profit, c.net_sales);
    r.by_cashier.push_back(std::move(c));
  }
  std::stable_sort(r.by_cashier.begin(), r.by_cashier.end(), [](const GroupRow& a, const GroupRow& b) {
    if (a.net_sales != b.net_sales) return a.net_sales > b.net_sales;
    return a.name < b.name;
  });
  const auto [start, end] = period_bounds(period.from, period.to);
  TRY(db.each(
      methods_sql(period.basis),
      [&](const Stmt& st) { r.by_method.push_back(MethodRow{st.text(0), st.i64(1), st.i64(2)}); },
      start, end));
  TRY(r.expenses, expenses::total_between(db, period.from, period.to));
  TRY(r.payroll, payroll::cost_between(db, period.from, period.to));
  TRY(r.fixed_assets, fixed_assets::expense_between(db, period.from, period.to));
  r.net_profit = r.totals.gross_profit - r.expenses - r.payroll - r.fixed_assets;
  TRY(r.unconfirmed, unconfirmed_cost_sales(db, period));
  return r;
}

}  // namespace tarvo::reports
