/*
 * Takes a period's net sales by category from the grouped report and hands them, with the stored
 * rates, to estimate_row. The right is checked before the rates are read, and TRY leaves at the
 * first error, so no partial estimate is returned.
 */
#include "core/reports/tax_estimate.h"

#include "core/base/money.h"
#include "core/reports/grouped.h"
#include "core/shop/rights.h"

namespace tarvo::tax {

Result<TaxEstimate> estimate(Db& db, const Actor& actor, time::Date from, time::Date to) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  TRY(std::int64_t default_rate, default_rate_bps(db));
  TRY(auto rates, read_rate_map(db));
  TRY(auto rows, reports::grouped_sales(
                     db, actor, reports::ReportPeriod{from, to, reports::ReportBasis::BusinessDay},
                     reports::SalesGroup::Category, reports::GroupSort::Revenue, std::nullopt));
  std::vector<SalesGroup> groups;
  groups.reserve(rows.size());
  // Moves the names out, so rows must not be read for them afterwards.
  for (auto& r : rows) groups.push_back({r.id, std::move(r.name), r.net_sales});
  TaxEstimate out;
  out.from = time::format_date(from);
  out.to = time::format_date(to);
  out.rows = estimate_row(groups, rates, default_rate);
  TRY(out.net_sales, money::sum_of(out.rows, [](const TaxEstimateRow& r) { return r.net_sales; }));
  TRY(out.tax, money::sum_of(out.rows, [](const TaxEstimateRow& r) { return r.tax; }));
  return out;
}

}  // namespace tarvo::tax
