#include "core/store/read_around.h"

#include <fmt/format.h>

#include <vector>

namespace tarvo::db {
namespace {

// The commas between the columns, not those inside an expression's
// parentheses.
std::size_t next_comma(std::string_view list) {
  int depth = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == '(') ++depth;
    else if (list[i] == ')') --depth;
    else if (list[i] == ',' && depth == 0) return i;
  }
  return std::string_view::npos;
}

std::vector<std::string_view> columns_of(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const auto comma = next_comma(list);
    auto col = list.substr(0, comma);
    while (!col.empty() && col.front() == ' ') col.remove_prefix(1);
    while (!col.empty() && col.back() == ' ') col.remove_suffix(1);
    out.push_back(col);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

// One walk from the key: `op` against the first `keys` columns, in the
// index's order or against it.
std::string walk_sql(const IndexAround& ix, int keys, std::string_view op, bool backwards) {
  const auto cols = columns_of(ix.columns);
  std::string key_cols, params, order;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (static_cast<int>(i) < keys) {
      key_cols += fmt::format("{}{}", i ? ", " : "", cols[i]);
      params += fmt::format("{}?{}", i ? ", " : "", i + 1);
    }
    order += fmt::format("{}{}{}", i ? ", " : "", cols[i], backwards ? " DESC" : "");
  }
  const std::string partial = ix.where.empty() ? std::string() : fmt::format(" AND ({})", ix.where);
  return fmt::format(
      "SELECT count(*) FROM (SELECT 1 FROM {} INDEXED BY {} WHERE ({}) {} ({}){} ORDER BY {} LIMIT ?{})",
      ix.table, ix.index, key_cols, op, params, partial, order, keys + 1);
}

}  // namespace

std::string newest_sql(const IndexAround& ix) {
  std::string order;
  for (const auto col : columns_of(ix.columns)) order += fmt::format("{}{} DESC", order.empty() ? "" : ", ", col);
  const std::string by = ix.index.empty() ? std::string("NOT INDEXED") : fmt::format("INDEXED BY {}", ix.index);
  const std::string partial = ix.where.empty() ? std::string() : fmt::format(" WHERE {}", ix.where);
  return fmt::format("SELECT count(*) FROM (SELECT 1 FROM {} {}{} ORDER BY {} LIMIT ?1)", ix.table, by, partial,
                     order);
}

std::string around_below_sql(const IndexAround& ix, int keys) { return walk_sql(ix, keys, "<=", true); }
std::string around_above_sql(const IndexAround& ix, int keys) { return walk_sql(ix, keys, ">", false); }

}  // namespace tarvo::db
