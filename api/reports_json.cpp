/*
 * Writes the report records as ordered JSON for the report routes. Small forms are shared: the
 * totals appear for a whole period, for each of its days and on the dashboard, and the group row
 * serves both the grouped report and the cashier list. Sums, margins and counts are copied from
 * the records and not computed here, so a wrong figure has to be traced in the reports code.
 * Arrays that need a loop are filled first and then moved into the object.
 */
#include "api/reports_json.h"

#include <nlohmann/json.hpp>

#include "api/backup_json.h"
#include "api/frame/form_writers.h"

namespace tarvo::api::routes {

using forms::each;
using forms::opt;
using nlohmann::ordered_json;

namespace {

ordered_json party_row(const reports::PartyBalance& p) {
  return ordered_json{{"id", p.id}, {"name", p.name}, {"phone", p.phone}, {"balance", p.balance}};
}

// A cell is a number, a text or empty. get_if gives a null pointer for a type that is not held, so
// anything else falls through to null. The returns must stay without braces: ordered_json{*n}
// would make a one-element array.
ordered_json cell(const reports::ReportCell& c) {
  if (const auto* n = std::get_if<std::int64_t>(&c)) return *n;
  if (const auto* s = std::get_if<std::string>(&c)) return *s;
  return nullptr;
}

// A row is a bare array, so a cell is known by its position alone: the text A, the number 5 and an
// empty cell give ["A",5,null]. Empty cells must stay in, or later ones would slide under the
// wrong column.
ordered_json cells(const reports::ReportRow& row) {
  ordered_json out = ordered_json::array();
  for (const auto& c : row) out.push_back(cell(c));
  return out;
}

}  // namespace

// margin_bps is the one figure here that can be absent; its null must be told apart from 0, which
// is a margin of zero.
ordered_json serialize_sales_totals(const reports::SalesTotals& t) {
  return ordered_json{{"sales_count", t.sales_count},     {"sales_total", t.sales_total},
                      {"discount_total", t.discount_total}, {"returns_count", t.returns_count},
                      {"returns_total", t.returns_total}, {"net_sales", t.net_sales},
                      {"cost", t.cost},                   {"gross_profit", t.gross_profit},
                      {"margin_bps", opt<ordered_json>(t.margin_bps)}};
}

ordered_json serialize_unconfirmed(const reports::UnconfirmedSales& u) {
  return ordered_json{{"lines", u.lines}, {"qty", u.qty}, {"net_sales", u.net_sales}};
}

// A row may have no id and is then known by its name only; the key is still written, as null.
ordered_json serialize_group_row(const reports::GroupRow& r) {
  return ordered_json{{"id", opt<ordered_json>(r.id)},
                      {"name", r.name},
                      {"qty", r.qty},
                      {"sales_count", r.sales_count},
                      {"net_sales", r.net_sales},
                      {"cost", r.cost},
                      {"gross_profit", r.gross_profit},
                      {"margin_bps", opt<ordered_json>(r.margin_bps)}};
}

ordered_json serialize_group_rows(const std::vector<reports::GroupRow>& rows) {
  return each<ordered_json>(rows, serialize_group_row);
}

ordered_json serialize_sales_report(const reports::SalesReport& r) {
  ordered_json days = ordered_json::array();
  // A day nests its totals under one key instead of spreading them out, which lets it reuse the
  // form of the whole period.
  for (const auto& d : r.days) {
    days.push_back(ordered_json{{"date", time::format_date(d.date)},
                                {"totals", serialize_sales_totals(d.totals)}});
  }
  ordered_json methods = ordered_json::array();
  // Received and refunded amounts stay separate for each method; no net figure is written.
  for (const auto& m : r.by_method) {
    methods.push_back(
        ordered_json{{"method", m.method}, {"received", m.received}, {"refunded", m.refunded}});
  }
  // The period comes from the report and not from the query, so a client sees the dates and basis
  // used even where it left them out.
  return ordered_json{{"period", ordered_json{{"from", time::format_date(r.period.from)},
                                              {"to", time::format_date(r.period.to)},
                                              {"basis", reports::basis_key(r.period.basis)}}},
                      {"totals", serialize_sales_totals(r.totals)},
                      {"days", std::move(days)},
                      {"by_method", std::move(methods)},
                      {"credit_sales", r.credit_sales},
                      {"by_cashier", serialize_group_rows(r.by_cashier)},
                      {"unconfirmed", serialize_unconfirmed(r.unconfirmed)},
                      {"expenses", r.expenses},
                      {"payroll", r.payroll},
                      {"fixed_assets", r.fixed_assets},
                      {"net_profit", r.net_profit}};
}

// Holds two sets of figures side by side: those for today, and the period_ ones for the span from
// period_from to period_to. The plain net_profit is not the period's, which has its own key.
ordered_json serialize_dashboard(const reports::Dashboard& d) {
  ordered_json drawers = ordered_json::array();
  // The expected_cash outside this list is the record's own field and is not added up from the
  // drawers here.
  for (const auto& o : d.open_drawers) {
    drawers.push_back(ordered_json{{"shift_id", o.shift_id},
                                   {"device", o.device},
                                   {"opened_at", o.opened_at},
                                   {"expected_cash", o.expected_cash}});
  }
  return ordered_json{{"today", time::format_date(d.today)},
                      {"today_totals", serialize_sales_totals(d.today_totals)},
                      {"today_expenses", d.today_expenses},
                      {"net_profit", d.net_profit},
                      {"open_drawers", std::move(drawers)},
                      {"expected_cash", d.expected_cash},
                      {"expiring_days", d.expiring_days},
                      {"expiring_value", d.expiring_value},
                      {"expired_value", d.expired_value},
                      {"low_stock", d.low_stock},
                      {"customers_owe", d.customers_owe},
                      {"customers_owing", d.customers_owing},
                      {"suppliers_owed", d.suppliers_owed},
                      {"today_unconfirmed", serialize_unconfirmed(d.today_unconfirmed)},
                      {"pending_receipts", d.pending_receipts},
                      {"cost_missing_items", d.cost_missing_items},
                      {"price_reviews", d.price_reviews},
                      {"treasury", d.treasury},
                      {"stock_value", d.stock_value},
                      {"range", d.range},
                      {"period_from", time::format_date(d.period_from)},
                      {"period_to", time::format_date(d.period_to)},
                      {"period_totals", serialize_sales_totals(d.period_totals)},
                      {"period_expenses", d.period_expenses},
                      {"period_net_profit", d.period_net_profit},
                      {"new_customers_today", d.new_customers_today},
                      {"open_invoices", d.open_invoices},
                      {"held_invoices", d.held_invoices},
                      {"backup", serialize_backup_health(d.backup)}};
}

// count, qty and value come from the report's own fields, not from adding up the rows. The route
// can pass a limit, so the length of rows should not be taken for count.
ordered_json serialize_dead_stock(const reports::DeadStockReport& r) {
  ordered_json rows = ordered_json::array();
  for (const auto& x : r.rows) {
    rows.push_back(ordered_json{{"variant_id", x.variant_id},
                                {"name", x.name},
                                {"sku", x.sku},
                                {"on_hand", x.on_hand},
                                {"value", x.value},
                                {"last_sold_at", opt<ordered_json>(x.last_sold_at)},
                                {"days_idle", x.days_idle}});
  }
  return ordered_json{
      {"days", r.days}, {"rows", std::move(rows)}, {"count", r.count}, {"qty", r.qty}, {"value", r.value}};
}

ordered_json serialize_expiring(const reports::ExpiringReport& r) {
  ordered_json rows = ordered_json::array();
  // The row goes through nlohmann's implicit conversion, so its keys are set where that conversion
  // is defined and not in this function.
  for (const auto& x : r.rows) rows.push_back(x);
  return ordered_json{{"days", r.days},
                      {"expired_qty", r.expired_qty},
                      {"expired_value", r.expired_value},
                      {"expiring_qty", r.expiring_qty},
                      {"expiring_value", r.expiring_value},
                      {"rows", std::move(rows)}};
}

ordered_json serialize_valuation(const reports::StockValuation& v) {
  ordered_json rows = ordered_json::array();
  // A category row without an id is kept, with id null, so its stock still shows in the list.
  for (const auto& x : v.by_category) {
    rows.push_back(ordered_json{{"id", opt<ordered_json>(x.id)},
                                {"name", x.name},
                                {"qty", x.qty},
                                {"value", x.value},
                                {"retail_value", x.retail_value}});
  }
  return ordered_json{{"qty", v.qty},
                      {"value", v.value},
                      {"retail_value", v.retail_value},
                      {"by_category", std::move(rows)},
                      {"negative_items", v.negative_items},
                      {"negative_qty", v.negative_qty}};
}

// Customers and suppliers share party_row, so a change there shows in both lists. The three aging
// figures sit in one nested object.
ordered_json serialize_debts(const reports::DebtsReport& d) {
  return ordered_json{{"customers_count", d.customers_count},
                      {"customers_total", d.customers_total},
                      {"aging", ordered_json{{"current", d.aging.current},
                                             {"days_31_60", d.aging.days_31_60},
                                             {"over_60", d.aging.over_60}}},
                      {"customers", each<ordered_json>(d.customers, party_row)},
                      {"suppliers_count", d.suppliers_count},
                      {"suppliers_total", d.suppliers_total},
                      {"suppliers", each<ordered_json>(d.suppliers, party_row)}};
}

// Columns give the label and kind once, and the rows follow as arrays, so the order of the columns
// has to match the order of the cells.
ordered_json serialize_report_table(const reports::ReportTable& t) {
  ordered_json columns = ordered_json::array();
  for (const auto& c : t.columns) {
    columns.push_back(ordered_json{{"label", c.label}, {"kind", reports::column_kind_key(c.kind)}});
  }
  // A table without a total gives null, from the default-built ordered_json(), and not an empty
  // array, so a client can tell that there is no total row to draw.
  return ordered_json{{"title", t.title},
                      {"subtitle", t.subtitle},
                      {"columns", std::move(columns)},
                      {"rows", each<ordered_json>(t.rows, cells)},
                      {"total", t.total ? cells(*t.total) : ordered_json()},
                      {"notes", t.notes}};
}

}  // namespace tarvo::api::routes
