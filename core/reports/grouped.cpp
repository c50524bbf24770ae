#include "core/reports/grouped.h"

#include <algorithm>

#include "core/base/money.h"
#include "core/base/permissions.h"
#include "core/reports/stock.h"
#include "core/sales/cost_fixes.h"

namespace tarvo::reports {

namespace {

std::string_view key_sql(SalesGroup g) {
  switch (g) {
    case SalesGroup::Category: return "p.category_id";
    case SalesGroup::Brand: return "p.brand_id";
    case SalesGroup::Item: return "l.variant_id";
  }
  return "l.variant_id";
}

// What the lines need to reach their group key: a category or brand is the
// product's, an item is the line's own variant.
std::string_view key_joins_sql(SalesGroup g) {
  if (g == SalesGroup::Item) return "";
  return "JOIN variants v ON v.id = l.variant_id JOIN products p ON p.id = v.product_id ";
}

// The names of the grouped rows, joined after the sums.
std::string_view name_joins_sql(SalesGroup g) {
  switch (g) {
    case SalesGroup::Category: return "LEFT JOIN categories cat ON cat.id = g.k";
    case SalesGroup::Brand: return "LEFT JOIN brands br ON br.id = g.k";
    case SalesGroup::Item:
      return "JOIN variants v ON v.id = g.k JOIN products p ON p.id = v.product_id";
  }
  return "";
}

std::string_view name_sql(SalesGroup g) {
  switch (g) {
    case SalesGroup::Category: return "COALESCE(cat.name, '')";
    case SalesGroup::Brand: return "COALESCE(br.name, '')";
    case SalesGroup::Item: return kVariantNameSql;
  }
  return kVariantNameSql;
}

std::string_view order_sql(GroupSort s) {
  switch (s) {
    case GroupSort::Revenue: return "g.net DESC";
    case GroupSort::Qty: return "g.qty DESC";
    case GroupSort::Profit: return "g.net - g.cost DESC";
  }
  return "g.net DESC";
}

}  // namespace

Result<std::vector<GroupRow>> grouped_sales(Db& db, const Actor& actor, const ReportPeriod& period,
                                            SalesGroup group, GroupSort sort,
                                            std::optional<std::uint32_t> limit) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  if (!limit && group == SalesGroup::Item) limit = 50;
  // -1 is SQLite's "no limit".
  const std::int64_t bound = limit ? std::clamp<std::uint32_t>(*limit, 1, 1000) : -1;
  const auto [start, end] = period_bounds(period.from, period.to);
  // The lines are summed by key first and named after, so the names are
  // built once per group, not once per line.
  const std::string sql =
      "SELECT g.k, " + std::string(name_sql(group)) + ", g.qty, g.net, g.cost, g.n FROM ("
      "SELECT " + std::string(key_sql(group)) + " AS k, "
      "SUM(CASE WHEN i.kind = 'sale' THEN l.qty ELSE -l.qty END) AS qty, "
      "SUM(CASE WHEN i.kind = 'sale' THEN l.net_total ELSE -l.net_total END) AS net, "
      "SUM(CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END * (l.cost_total + COALESCE(c.fix, 0))) "
      "AS cost, "
      "COUNT(DISTINCT CASE WHEN i.kind = 'sale' THEN i.id END) AS n "
      "FROM invoices i "
      "JOIN invoice_lines l ON l.invoice_id = i.id " + std::string(key_joins_sql(group)) +
      "LEFT JOIN " + std::string(kLineCostFixSql) + " c ON c.line_id = l.id "
      "WHERE " + std::string(basis_clause(period.basis)) +
      " GROUP BY " + std::string(key_sql(group)) + ") g " + std::string(name_joins_sql(group)) +
      " ORDER BY " + std::string(order_sql(sort)) + " LIMIT ?3";
  std::vector<GroupRow> out;
  TRY(db.each(
      sql,
      [&](const Stmt& st) {
        GroupRow r;
        r.id = st.opt_i64(0);
        r.name = st.text(1);
        r.qty = st.i64(2);
        r.net_sales = st.i64(3);
        r.cost = st.i64(4);
        r.sales_count = st.i64(5);
        r.gross_profit = r.net_sales - r.cost;
        r.margin_bps = money::ratio_bps(r.gross_profit, r.net_sales);
        out.push_back(std::move(r));
      },
      start, end, bound));
  return out;
}

}  // namespace tarvo::reports
