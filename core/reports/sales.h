// core/reports/sales.h
//
// What the shop sold over a period and what it earned. An invoice's cost is
// its stored cost plus its cost correction (goods sold before they arrived
// and later filled at another cost, batch costs changed after the sale);
// corrections are recomputed on every call, never stored. A return counts
// on its own report day. Two roads to the same figures: sales_totals sums
// in SQL (the treasury reads it for years at a time), the sales report
// adds the kept hours of its period (by cashier, kind and payment method)
// into its days and cashiers, with the corrections of the period's invoices.
// Reads only; the caller holds the database mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/reports/period.h"
#include "core/sales/cost_fixes.h"
#include "core/store/db.h"

namespace tarvo::reports {

struct SalesTotals {
  std::int64_t sales_count = 0;
  std::int64_t sales_total = 0;
  std::int64_t discount_total = 0;
  std::int64_t returns_count = 0;
  std::int64_t returns_total = 0;
  std::int64_t net_sales = 0;
  std::int64_t cost = 0;
  std::int64_t gross_profit = 0;
  std::optional<std::int64_t> margin_bps;
  bool operator==(const SalesTotals&) const = default;
};

// One completed invoice of a period as the reports use it.
struct PeriodInvoice {
  std::int64_t id = 0;
  std::optional<std::int64_t> cashier_id;  // who completed it, else who created it
  std::string kind;
  std::string cashier_name;  // "" when no name is stored
  std::int64_t total = 0;
  std::int64_t discount_total = 0;
  std::int64_t cost = 0;  // stored cost plus its correction
  std::int64_t credit_amount = 0;
  time::Date day;
};

// Sold lines whose cost is not confirmed: the variant's cost is missing or
// the line took stock from a provisional batch.
struct UnconfirmedSales {
  std::int64_t lines = 0;
  std::int64_t qty = 0;
  std::int64_t net_sales = 0;
  bool operator==(const UnconfirmedSales&) const = default;
};

// A row of sales grouped by category, brand, item or cashier.
struct GroupRow {
  std::optional<std::int64_t> id;
  std::string name;
  std::int64_t qty = 0;
  std::int64_t sales_count = 0;
  std::int64_t net_sales = 0;
  std::int64_t cost = 0;
  std::int64_t gross_profit = 0;
  std::optional<std::int64_t> margin_bps;
  bool operator==(const GroupRow&) const = default;
};

struct MethodRow {
  std::string method;
  std::int64_t received = 0;
  std::int64_t refunded = 0;
  bool operator==(const MethodRow&) const = default;
};

struct SalesDay {
  time::Date date;
  SalesTotals totals;
};

struct SalesReport {
  ReportPeriod period;
  SalesTotals totals;
  std::vector<SalesDay> days;  // days with invoices, ascending
  std::vector<MethodRow> by_method;
  std::int64_t credit_sales = 0;
  std::vector<GroupRow> by_cashier;  // largest net sales first
  UnconfirmedSales unconfirmed;
  std::int64_t expenses = 0;
  std::int64_t payroll = 0;
  std::int64_t fixed_assets = 0;
  std::int64_t net_profit = 0;
};

// Adds one invoice: kind "sale" to the sales, any other kind to the returns.
void tally_sale_or_return(SalesTotals& t, std::string_view kind, std::int64_t total,
                          std::int64_t discount, std::int64_t cost);
// Fills net_sales, gross_profit and the margin (null when net sales are 0).
SalesTotals profit_margin_row(SalesTotals t);

// The two parts of the corrections, read once from their kept rows
// (line_cost_fixes, version 36, which triggers hold to what
// kLineCostFixPartsSql yields), by corrected line or summed by corrected
// invoice: the deficit part counts on a sale only, which the caller walking
// the lines or invoices knows. By line for walks over a period's lines
// (only its lines are matched); by invoice for walks over a period's
// invoices (no invoice is read for its kind), of those invoices alone: the
// kept rows carry what places their invoice, so the period's come from the
// index of its basis.
class FixParts {
 public:
  static Result<FixParts> by_line(Db& db);
  static Result<FixParts> by_invoice(Db& db, ReportBasis basis, std::string_view start, std::string_view end);
  bool empty() const { return parts_.empty(); }
  // The correction of the line or invoice `id` on a sale (true) or a return.
  std::int64_t of(std::int64_t id, bool sale) const;

 private:
  void add(std::int64_t id, std::int64_t deficit, std::int64_t batch);
  struct Parts {
    std::int64_t deficit = 0;
    std::int64_t batch = 0;
  };
  std::unordered_map<std::int64_t, Parts> parts_;
  std::vector<bool> present_;  // by id below a cap, tried before the map
  bool beyond_cap_ = false;
};

Result<std::vector<PeriodInvoice>> period_invoices(Db& db, const ReportPeriod& period);
// The period's figures from grouped sums. The corrections of a period of a
// few months are matched to its lines; of a longer one summed in SQL over
// the corrected invoices.
Result<SalesTotals> sales_totals(Db& db, const ReportPeriod& period);
// The same with the corrections read already by line, matched to the
// period's lines (for short periods).
Result<SalesTotals> sales_totals(Db& db, const ReportPeriod& period, const FixParts& fixes);
// Today's figures of the dashboard: the invoices of every drawer still open
// and of every drawer opened on `today`, with their corrections.
Result<SalesTotals> drawer_day_totals(Db& db, time::Date today, const FixParts& fixes);
// No permission check: the warning route checks view_reports itself.
Result<UnconfirmedSales> unconfirmed_cost_sales(Db& db, const ReportPeriod& period);
Result<SalesReport> sales_report(Db& db, const Actor& actor, const ReportPeriod& period);

}  // namespace tarvo::reports
