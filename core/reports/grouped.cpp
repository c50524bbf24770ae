#include "core/reports/grouped.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include <sqlite3.h>

#include "core/base/money.h"
#include "core/base/permissions.h"
#include "core/reports/stock.h"

namespace tarvo::reports {

namespace {

// The group key of every variant: its product's category or brand (NULL
// when the product has none).
std::string_view variant_key_sql(SalesGroup g) {
  return g == SalesGroup::Brand
             ? "SELECT v.id, p.brand_id FROM variants v JOIN products p ON p.id = v.product_id"
             : "SELECT v.id, p.category_id FROM variants v JOIN products p ON p.id = v.product_id";
}

// The names of the keys that have rows.
std::string_view names_sql(SalesGroup g) {
  switch (g) {
    case SalesGroup::Category:
      return "SELECT id, name FROM categories WHERE id IN (SELECT value FROM json_each(?1))";
    case SalesGroup::Brand:
      return "SELECT id, name FROM brands WHERE id IN (SELECT value FROM json_each(?1))";
    case SalesGroup::Item: break;
  }
  static const std::string item = "SELECT v.id, " + std::string(kVariantNameSql) +
                                  " FROM variants v JOIN products p ON p.id = v.product_id "
                                  "WHERE v.id IN (SELECT value FROM json_each(?1))";
  return item;
}

// The period's lines, each invoice's lines together (the invoices drive the
// join), from the invoices' report indexes and the lines' invoice index.
std::string lines_sql(ReportBasis basis) {
  return "SELECT i.id, i.kind = 'sale', l.variant_id, l.qty, l.net_total, l.cost_total, l.id "
         "FROM invoices i CROSS JOIN invoice_lines l INDEXED BY invoice_lines_report "
         "ON l.invoice_id = i.id WHERE " +
         std::string(basis_clause(basis));
}

struct Sums {
  std::int64_t qty = 0;
  std::int64_t net = 0;
  std::int64_t cost = 0;
  std::int64_t sales = 0;
  std::int64_t last_sale = -1;  // the last sale invoice counted
};

std::int64_t sort_value(GroupSort s, const Sums& g) {
  switch (s) {
    case GroupSort::Revenue: return g.net;
    case GroupSort::Qty: return g.qty;
    case GroupSort::Profit: return g.net - g.cost;
  }
  return g.net;
}

}  // namespace

Result<std::vector<GroupRow>> grouped_sales(Db& db, const Actor& actor, const ReportPeriod& period,
                                            SalesGroup group, GroupSort sort,
                                            std::optional<std::uint32_t> limit) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  if (!limit && group == SalesGroup::Item) limit = 50;
  const std::size_t bound = limit ? std::clamp<std::uint32_t>(*limit, 1, 1000) : SIZE_MAX;
  const auto [start, end] = period_bounds(period.from, period.to);

  // The lines' cost corrections, then each variant's key: two reads, so the
  // period's lines are summed in one pass without a lookup per line.
  TRY(auto line_fixes, FixParts::by_line(db));
  constexpr std::int64_t kNoKey = -1;  // the NULL category or brand
  std::unordered_map<std::int64_t, std::int64_t> key_of;  // variant -> key
  if (group != SalesGroup::Item) {
    TRY(db.each(variant_key_sql(group), [&](const Stmt& st) {
      key_of.emplace(st.i64(0), st.opt_i64(1).value_or(kNoKey));
    }));
  }

  // Sums by key; the NULL key of categories and brands is kNoKey.
  std::unordered_map<std::int64_t, Sums> sums;
  std::int64_t last_variant = -1;
  Sums* last = nullptr;
  TRY(db.each(
      lines_sql(period.basis),
      [&](const Stmt& st) {
        sqlite3_stmt* row = st.raw();
        const std::int64_t invoice = sqlite3_column_int64(row, 0);
        const bool sale = sqlite3_column_int64(row, 1) != 0;
        const std::int64_t variant = sqlite3_column_int64(row, 2);
        if (variant != last_variant || last == nullptr) {
          std::int64_t key = variant;
          if (group != SalesGroup::Item) {
            auto k = key_of.find(variant);
            if (k == key_of.end()) return;  // no such variant: as the inner join
            key = k->second;
          }
          last = &sums[key];
          last_variant = variant;
        }
        const std::int64_t sign = sale ? 1 : -1;
        const std::int64_t cost =
            sqlite3_column_int64(row, 5) + line_fixes.of(sqlite3_column_int64(row, 6), sale);
        last->qty += sign * sqlite3_column_int64(row, 3);
        last->net += sign * sqlite3_column_int64(row, 4);
        last->cost += sign * cost;
        // An invoice's lines come together, so a sale is counted once per key.
        if (sale && last->last_sale != invoice) {
          last->sales += 1;
          last->last_sale = invoice;
        }
      },
      start, end));

  // Item keys are variants; unknown variants drop out as the inner join.
  std::vector<std::pair<std::int64_t, const Sums*>> order;
  order.reserve(sums.size());
  for (const auto& [key, s] : sums) order.emplace_back(key, &s);
  std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    const std::int64_t va = sort_value(sort, *a.second), vb = sort_value(sort, *b.second);
    if (va != vb) return va > vb;
    return a.first < b.first;
  });

  // Names of the rows kept: for items only the rows within the limit (and
  // the ones beyond it while an unknown variant falls out).
  std::unordered_map<std::int64_t, std::string> names;
  auto read_names = [&](std::size_t from, std::size_t to) -> Status {
    std::string ids = "[";
    for (std::size_t k = from; k < to; ++k) {
      if (order[k].first == kNoKey && group != SalesGroup::Item) continue;
      if (ids.size() > 1) ids += ',';
      ids += std::to_string(order[k].first);
    }
    ids += ']';
    return db.each(
        names_sql(group), [&](const Stmt& st) { names.emplace(st.i64(0), st.text(1)); }, ids);
  };
  std::vector<GroupRow> out;
  std::size_t named = 0;
  while (out.size() < bound && named < order.size()) {
    const std::size_t to = named + std::min(bound - out.size(), order.size() - named);
    TRY(read_names(named, to));
    for (std::size_t k = named; k < to && out.size() < bound; ++k) {
      const auto& [key, s] = order[k];
      GroupRow r;
      auto name = names.find(key);
      if (group == SalesGroup::Item) {
        if (name == names.end()) continue;
        r.id = key;
      } else if (key != kNoKey) {
        r.id = key;
      }
      if (name != names.end()) r.name = name->second;
      r.qty = s->qty;
      r.net_sales = s->net;
      r.cost = s->cost;
      r.sales_count = s->sales;
      r.gross_profit = r.net_sales - r.cost;
      r.margin_bps = money::ratio_bps(r.gross_profit, r.net_sales);
      out.push_back(std::move(r));
    }
    named = to;
  }
  return out;
}

}  // namespace tarvo::reports
