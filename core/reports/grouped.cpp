#include "core/reports/grouped.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include <sqlite3.h>

#include <fmt/format.h>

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

// A JSON array of the ids, for `json_each`.
template <class Range, class IdOf>
std::string json_ids(const Range& items, IdOf id_of) {
  std::string ids = "[";
  for (const auto& item : items) {
    const std::optional<std::int64_t> id = id_of(item);
    if (!id) continue;
    if (ids.size() > 1) ids += ',';
    ids += std::to_string(*id);
  }
  ids += ']';
  return ids;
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
  std::int64_t lines = 0;  // a key whose lines cancel out has no row
  std::int64_t qty = 0;
  std::int64_t net = 0;
  std::int64_t cost = 0;
  std::int64_t sales = 0;
  std::int64_t last_sale = -1;  // the last sale invoice counted
};
using SumsByKey = std::unordered_map<std::int64_t, Sums>;

constexpr std::int64_t kNoKey = -1;  // the NULL category or brand

std::int64_t sort_value(GroupSort s, const Sums& g) {
  switch (s) {
    case GroupSort::Revenue: return g.net;
    case GroupSort::Qty: return g.qty;
    case GroupSort::Profit: return g.net - g.cost;
  }
  return g.net;
}

// The rows of the keys with lines, sorted, at most `bound`, named.
Result<std::vector<GroupRow>> named_rows(Db& db, SalesGroup group, GroupSort sort, std::size_t bound,
                                         const SumsByKey& sums) {
  // Item keys are variants; unknown variants drop out as the inner join.
  std::vector<std::pair<std::int64_t, const Sums*>> order;
  order.reserve(sums.size());
  for (const auto& [key, s] : sums)
    if (s.lines != 0) order.emplace_back(key, &s);
  const auto before = [&](const auto& a, const auto& b) {
    const std::int64_t va = sort_value(sort, *a.second), vb = sort_value(sort, *b.second);
    if (va != vb) return va > vb;
    return a.first < b.first;
  };
  // Sorted only as far as the rows kept reach: a year of items has a row
  // per variant sold, of which 50 are kept.
  std::size_t sorted = 0;
  const auto sort_to = [&](std::size_t to) {
    if (to <= sorted) return;
    if (to == order.size()) std::sort(order.begin() + sorted, order.end(), before);
    else std::partial_sort(order.begin() + sorted, order.begin() + to, order.end(), before);
    sorted = to;
  };

  // Names of the rows kept: for items only the rows within the limit (and
  // the ones beyond it while an unknown variant falls out).
  std::unordered_map<std::int64_t, std::string> names;
  auto read_names = [&](std::size_t from, std::size_t to) -> Status {
    const std::string ids = json_ids(
        std::span(order).subspan(from, to - from), [&](const auto& o) -> std::optional<std::int64_t> {
          if (o.first == kNoKey && group != SalesGroup::Item) return std::nullopt;
          return o.first;
        });
    return db.each(
        names_sql(group), [&](const Stmt& st) { names.emplace(st.i64(0), st.text(1)); }, ids);
  };
  std::vector<GroupRow> out;
  std::size_t named = 0;
  while (out.size() < bound && named < order.size()) {
    const std::size_t to = named + std::min(bound - out.size(), order.size() - named);
    sort_to(to);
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

std::size_t row_bound(SalesGroup group, std::optional<std::uint32_t> limit) {
  if (!limit && group == SalesGroup::Item) limit = 50;
  return limit ? std::clamp<std::uint32_t>(*limit, 1, 1000) : SIZE_MAX;
}

// The lines of a stretch with each line's key joined (the product's
// category or brand; the variant for items), each invoice's lines together.
std::string keyed_lines_sql(ReportBasis basis, SalesGroup g) {
  const std::string_view key = g == SalesGroup::Item       ? "l.variant_id"
                               : g == SalesGroup::Category ? "p.category_id"
                                                           : "p.brand_id";
  const std::string_view join =
      g == SalesGroup::Item
          ? ""
          : " CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id";
  return "SELECT i.id, i.kind = 'sale', " + std::string(key) +
         ", l.qty, l.net_total, l.cost_total "
         "FROM invoices i CROSS JOIN invoice_lines l INDEXED BY invoice_lines_report "
         "ON l.invoice_id = i.id" + std::string(join) + " WHERE " + std::string(basis_clause(basis));
}

// Adds (sign 1) or takes out (sign -1) the lines of [lo, hi), without
// their corrections.
Status walk_lines(Db& db, SalesGroup group, ReportBasis basis, std::string_view lo,
                  std::string_view hi, std::int64_t sign, SumsByKey& sums) {
  return db.each(
      keyed_lines_sql(basis, group),
      [&](const Stmt& st) {
        sqlite3_stmt* row = st.raw();
        const std::int64_t invoice = sqlite3_column_int64(row, 0);
        const bool sale = sqlite3_column_int64(row, 1) != 0;
        const std::int64_t key =
            sqlite3_column_type(row, 2) == SQLITE_NULL ? kNoKey : sqlite3_column_int64(row, 2);
        Sums& s = sums[key];
        const std::int64_t m = sign * (sale ? 1 : -1);
        s.lines += sign;
        s.qty += m * sqlite3_column_int64(row, 3);
        s.net += m * sqlite3_column_int64(row, 4);
        s.cost += m * sqlite3_column_int64(row, 5);
        if (sale && s.last_sale != invoice) {
          s.sales += sign;
          s.last_sale = invoice;
        }
      },
      lo, hi);
}

std::int64_t group_number(SalesGroup g) {
  return g == SalesGroup::Item ? 0 : g == SalesGroup::Category ? 1 : 2;
}

// A year's kept rows, read from the table's key.
Status add_year(Db& db, SalesGroup group, ReportBasis basis, std::string_view year, SumsByKey& sums) {
  return db.each(
      "SELECT key, lines, qty, net, cost, sales FROM sales_year_groups "
      "WHERE basis = ?1 AND year = ?2 AND grp = ?3",
      [&](const Stmt& st) {
        sqlite3_stmt* row = st.raw();
        Sums& s = sums[sqlite3_column_int64(row, 0)];
        s.lines += sqlite3_column_int64(row, 1);
        s.qty += sqlite3_column_int64(row, 2);
        s.net += sqlite3_column_int64(row, 3);
        s.cost += sqlite3_column_int64(row, 4);
        s.sales += sqlite3_column_int64(row, 5);
      },
      basis == ReportBasis::Calendar ? 1 : 0, year, group_number(group));
}

// The corrections of the period's lines, by variant: the kept rows
// (version 36) carry their invoice's kind, status, shift and completion
// under the invoices' names (so the table takes the invoices' alias and
// period clause), and the period's rows come from the index of its basis
// alone.
Status add_fixes(Db& db, SalesGroup group, ReportBasis basis, std::string_view start,
                 std::string_view end, SumsByKey& sums) {
  std::map<std::int64_t, std::int64_t> by_variant;  // ascending, for the key reads
  TRY(db.each(
      "SELECT i.variant_id, i.kind = 'sale', i.deficit_fix, i.batch_fix FROM line_cost_fixes i INDEXED BY " +
          std::string(basis == ReportBasis::Calendar ? "line_cost_fixes_completed" : "line_cost_fixes_shift") +
          " WHERE " + std::string(basis_clause(basis)),
      [&](const Stmt& st) {
        const bool sale = st.i64(1) != 0;
        const std::int64_t fix = sale ? st.i64(2) + st.i64(3) : st.i64(3);
        by_variant[st.i64(0)] += sale ? fix : -fix;
      },
      start, end));
  if (group == SalesGroup::Item) {
    for (const auto& [variant, fix] : by_variant) sums[variant].cost += fix;
    return {};
  }
  // Each corrected variant's key, in variant order; an unknown variant
  // drops out as the inner join.
  const std::string ids =
      json_ids(by_variant, [](const auto& v) -> std::optional<std::int64_t> { return v.first; });
  return db.each(
      std::string(variant_key_sql(group)) + " WHERE v.id IN (SELECT value FROM json_each(?1))",
      [&](const Stmt& st) { sums[st.opt_i64(1).value_or(kNoKey)].cost += by_variant[st.i64(0)]; }, ids);
}

// Of the days of a year, more than this many in the period take the year's
// kept rows less the lines of the rest; fewer read their lines.
constexpr long kKeptYearDays = 182;

}  // namespace

Result<std::vector<GroupRow>> grouped_sales_from_lines(Db& db, const Actor& actor,
                                                       const ReportPeriod& period, SalesGroup group,
                                                       GroupSort sort,
                                                       std::optional<std::uint32_t> limit) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  const std::size_t bound = row_bound(group, limit);
  const auto [start, end] = period_bounds(period.from, period.to);

  // The lines' cost corrections, then each variant's key: two reads, so the
  // period's lines are summed in one pass without a lookup per line.
  TRY(auto line_fixes, FixParts::by_line(db));
  std::unordered_map<std::int64_t, std::int64_t> key_of;  // variant -> key
  if (group != SalesGroup::Item) {
    TRY(db.each(variant_key_sql(group), [&](const Stmt& st) {
      key_of.emplace(st.i64(0), st.opt_i64(1).value_or(kNoKey));
    }));
  }

  // Sums by key; the NULL key of categories and brands is kNoKey.
  SumsByKey sums;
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
        last->lines += 1;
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

  return named_rows(db, group, sort, bound, sums);
}

Result<std::vector<GroupRow>> grouped_sales(Db& db, const Actor& actor, const ReportPeriod& period,
                                            SalesGroup group, GroupSort sort,
                                            std::optional<std::uint32_t> limit) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  const std::size_t bound = row_bound(group, limit);
  const auto [start, end] = period_bounds(period.from, period.to);
  namespace chr = std::chrono;

  // Year by year of the bounds' UTC text: a kept year is the instants in
  // ['YYYY', 'YYYY+1'), as the kept rows were keyed.
  SumsByKey sums;
  const int first = std::stoi(start.substr(0, 4)), last = std::stoi(end.substr(0, 4));
  for (int y = first; y <= last; ++y) {
    const std::string lo = fmt::format("{:04d}", y), hi = fmt::format("{:04d}", y + 1);
    const std::string& from = std::max(start, lo);
    const std::string& to = std::min(end, hi);
    if (from >= to) continue;
    const chr::sys_days jan1{chr::year{y} / chr::January / 1}, dec31{chr::year{y} / chr::December / 31};
    const long days =
        (std::min(chr::sys_days{period.to}, dec31) - std::max(chr::sys_days{period.from}, jan1)).count() + 1;
    // Four-digit years only: the next year's text must sort after.
    if (y >= 1000 && y < 9999 && days > kKeptYearDays) {
      TRY(add_year(db, group, period.basis, lo, sums));
      if (lo < from) TRY(walk_lines(db, group, period.basis, lo, from, -1, sums));
      if (to < hi) TRY(walk_lines(db, group, period.basis, to, hi, -1, sums));
    } else {
      TRY(walk_lines(db, group, period.basis, from, to, 1, sums));
    }
  }
  TRY(add_fixes(db, group, period.basis, start, end, sums));
  return named_rows(db, group, sort, bound, sums);
}

}  // namespace tarvo::reports
