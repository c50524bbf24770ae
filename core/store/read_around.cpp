#include "core/store/read_around.h"

#include <fmt/format.h>

#include <vector>

namespace tarvo::db {
namespace {

std::vector<std::string_view> columns_of(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const auto comma = list.find(',');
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

std::string around_below_sql(const IndexAround& ix, int keys) { return walk_sql(ix, keys, "<=", true); }
std::string around_above_sql(const IndexAround& ix, int keys) { return walk_sql(ix, keys, ">", false); }

}  // namespace tarvo::db
