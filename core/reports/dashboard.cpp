/*
 * Gathers the figures of the home screen by asking each domain for its own number and combining
 * the answers into one record. The requested range is settled first, since the period figures
 * depend on it, and the first query that fails ends the whole call. Two notions of a day run side
 * by side: the calendar date passed in, and the business day of the newest open drawer.
 */
#include "core/reports/dashboard.h"

#include <algorithm>
#include <chrono>

#include "core/base/money.h"
#include "core/books/fixed_assets.h"
#include "core/cash/expenses.h"
#include "core/cash/shifts.h"
#include "core/cash/treasury.h"
#include "core/catalog/pricing.h"
#include "core/purchasing/receipts_in.h"
#include "core/reports/debts.h"
#include "core/reports/stock.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"
#include "core/staff/payroll.h"

namespace tarvo::reports {

namespace chr = std::chrono;

namespace {

Result<std::int64_t> count(Db& db, std::string_view sql) {
  TRY(auto n, db.one<std::int64_t>(sql));
  return n.value_or(0);
}

// Expense records, payroll cost and fixed-asset expense of the dates.
Result<std::int64_t> spent_between(Db& db, time::Date from, time::Date to) {
  TRY(auto e, expenses::total_between(db, from, to));
  TRY(auto p, payroll::cost_between(db, from, to));
  TRY(auto f, fixed_assets::expense_between(db, from, to));
  return e + p + f;
}

}  // namespace

// Both ends are included, so a week goes back 6 days: from 2026-03-05 it starts at 2026-02-27. The
// returned word is the recognised one, so callers can compare it without repeating the fallback.
std::tuple<std::string, time::Date, time::Date> dashboard_range(std::string_view range,
                                                                 time::Date today) {
  if (range == "week") {
    return {"week", time::Date{chr::sys_days{today} - chr::days{6}}, today};
  }
  if (range == "month") return {"month", today.year() / today.month() / chr::day{1}, today};
  return {"today", today, today};
}

Result<std::int64_t> count_held_invoices(Db& db) {
  return count(db, "SELECT count(*) FROM invoices WHERE status = 'held'");
}
// INDEXED BY makes SQLite reject the query when it cannot use the named index. Dropping the index,
// or changing the WHERE so that it no longer fits, fails the whole dashboard instead of slowing it
// down.
Result<std::int64_t> count_low_stock(Db& db) {
  return count(db,
               "SELECT count(*) FROM variants INDEXED BY variants_low_stock WHERE active = 1 AND "
               "min_stock > 0 AND on_hand < min_stock");
}
Result<std::int64_t> count_cost_missing(Db& db) {
  return count(db,
               "SELECT count(*) FROM variants INDEXED BY variants_cost_missing WHERE active = 1 AND "
               "cost_missing = 1");
}
Result<std::int64_t> count_open_invoices(Db& db) {
  return count(db, "SELECT count(*) FROM invoices WHERE status = 'open'");
}
// Start is included and end is not, so neighbouring periods never count a customer twice.
Result<std::int64_t> count_new_customers(Db& db, std::string_view start, std::string_view end) {
  TRY(auto n, db.one<std::int64_t>(
                  "SELECT count(*) FROM customers WHERE created_at >= ?1 AND created_at < ?2",
                  start, end));
  return n.value_or(0);
}

Result<Dashboard> dashboard(Db& db, const Actor& actor, time::Date today, std::string_view range) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  Dashboard d;
  d.today = today;
  std::tie(d.range, d.period_from, d.period_to) = dashboard_range(range, today);
  // "Today" on the summary is the business day in progress: the day the
  // newest open drawer opened (after midnight that is still yesterday), or
  // the calendar date when no drawer is open.
  TRY(auto newest, db.one<std::string>("SELECT MAX(opened_at) FROM shifts WHERE closed_at IS NULL"));
  time::Date business_day = today;
  if (newest) {
    time::CairoDateCache dates;
    // Only an earlier date replaces today; a time that cannot be converted, or a drawer opened
    // today, leaves the calendar date.
    if (auto opened = time::utc_to_cairo_date(dates, *newest); opened && *opened < today) business_day = *opened;
  }
  // Tests the settled word, so an unknown range follows the open drawer too, while week and month
  // keep ending on the calendar date.
  if (d.range == "today") d.period_from = d.period_to = business_day;
  // The corrections once for both the range and today.
  TRY(auto fixes, FixParts::by_line(db));
  TRY(d.period_totals,
      sales_totals(db, ReportPeriod{d.period_from, d.period_to, ReportBasis::BusinessDay}, fixes));
  TRY(d.period_expenses, spent_between(db, d.period_from, d.period_to));
  // New customers go by the calendar date, even when the summary is still on yesterday's business
  // day.
  const auto [start, end] = period_bounds(today, today);
  TRY(d.new_customers_today, count_new_customers(db, start, end));
  TRY(d.open_invoices, count_open_invoices(db));
  TRY(d.held_invoices, count_held_invoices(db));
  TRY(d.stock_value, stock_value_total(db));
  // Selected by drawer, not by business day: with two drawers open since different days, these
  // totals can include sales that the "today" period leaves out.
  TRY(d.today_totals, drawer_day_totals(db, today, fixes));
  std::vector<OpenDrawer> drawers;
  TRY(db.each("SELECT id, device, opened_at FROM shifts WHERE closed_at IS NULL ORDER BY device",
              [&](const Stmt& st) {
                drawers.push_back(OpenDrawer{st.i64(0), st.text(1), st.text(2), 0});
              }));
  // The rows were collected first, so the summary queries run after the listing has finished. A
  // shop with no open drawer skips the loop and expects 0.
  for (auto& drawer : drawers) {
    TRY(auto summary, shifts::compute_day_summary(db, drawer.shift_id));
    drawer.expected_cash = summary.expected_cash;
    d.expected_cash += drawer.expected_cash;
  }
  d.open_drawers = std::move(drawers);
  TRY(auto windows, settings::expiry_alert_days(db));
  // The widest alert window decides, so windows of 30 and 60 days would give 60; 90 applies when
  // none is set.
  d.expiring_days = windows.empty() ? 90 : *std::max_element(windows.begin(), windows.end());
  TRY(auto expiring, build_expiring(db, today, d.expiring_days));
  d.expired_value = expiring.expired_value;
  d.expiring_value = expiring.expiring_value;
  TRY(d.low_stock, count_low_stock(db));
  TRY(auto debts, debt_totals(db));
  d.customers_owe = debts.customers_owe;
  d.customers_owing = debts.customers_owing;
  d.suppliers_owed = debts.suppliers_owed;
  TRY(d.today_expenses, spent_between(db, today, today));
  // Sales follow the drawers but expenses follow the calendar date, so after midnight an open
  // drawer's earlier sales are set against the new date's expenses only.
  d.net_profit = d.today_totals.gross_profit - d.today_expenses;
  // Uses business_day whatever range was asked for, so a week's dashboard shows the same count as
  // today's.
  TRY(d.today_unconfirmed,
      unconfirmed_cost_sales(db, ReportPeriod{business_day, business_day, ReportBasis::BusinessDay}));
  TRY(d.pending_receipts, receipts_in::count_pending(db));
  TRY(d.cost_missing_items, count_cost_missing(db));
  TRY(d.price_reviews, pricing::review_count(db));
  TRY(d.treasury, treasury::cash_balance(db));
  d.period_net_profit = d.period_totals.gross_profit - d.period_expenses;
  TRY(d.backup, backup::status_word(db));
  return d;
}

}  // namespace tarvo::reports
