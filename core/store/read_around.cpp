/*
 * Builds the SQL text whose running pulls chosen index and table leaves into memory; the only
 * queries run here are those that look up the schema. One group of functions writes bounded walks
 * along one index from the caller's description of it, forwards or backwards. The other reads a
 * table's indexes from the schema and writes one seek for the table and one for each usable index,
 * keeping the list per database file and table until the schema version changes. The statements
 * return just a count, so the caller gets one row however many entries were walked.
 */
#include "core/store/read_around.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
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

// The views point into `list`, so its text must outlive them. "lower(a), b" gives "lower(a)" and
// "b".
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
  // With columns "variant_id, at", two keys and "<=" backwards, the condition is (variant_id, at)
  // <= (?1, ?2), the order variant_id DESC, at DESC and the limit ?3. `keys` must be at least 1
  // and no more than the columns.
  const auto cols = columns_of(ix.columns);
  std::string key_cols, params, order;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (static_cast<int>(i) < keys) {
      key_cols += fmt::format("{}{}", i ? ", " : "", cols[i]);
      params += fmt::format("{}?{}", i ? ", " : "", i + 1);
    }
    order += fmt::format("{}{}{}", i ? ", " : "", cols[i], backwards ? " DESC" : "");
  }
  // SQLite uses a partial index only where the query implies its condition; without it INDEXED BY
  // would make the prepare fail.
  const std::string partial = ix.where.empty() ? std::string() : fmt::format(" AND ({})", ix.where);
  return fmt::format(
      "SELECT count(*) FROM (SELECT 1 FROM {} INDEXED BY {} WHERE ({}) {} ({}){} ORDER BY {} LIMIT ?{})",
      ix.table, ix.index, key_cols, op, params, partial, order, keys + 1);
}

Result<std::vector<std::string>> make_row_entries_sql(Db& db, std::string_view table) {
  std::vector<std::string> out;
  TRY(auto create, db.one<std::string>("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?1", table));
  if (!create) return out;
  std::string upper = *create;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Such a table has no rowid to seek by, so the list stays empty, as it does for an unknown
  // table.
  if (upper.find("WITHOUT ROWID") != std::string::npos) return out;
  const std::string t = quoted_identifier(table);
  out.push_back(fmt::format("SELECT count(*) FROM {} WHERE rowid = ?1", t));
  std::vector<std::pair<std::string, std::string>> indexes;
  // The indexes SQLite makes itself for UNIQUE and PRIMARY KEY have a NULL sql, read here as empty
  // text.
  TRY(db.each("SELECT name, COALESCE(sql, '') FROM sqlite_schema WHERE type = 'index' AND tbl_name = ?1",
              [&](const Stmt& st) { indexes.emplace_back(st.text(0), st.text(1)); }, table));
  for (const auto& [index, sql] : indexes) {
    struct Key {
      std::string name, coll;
      bool expression;
    };
    std::vector<Key> keys;
    // key = 1 leaves out the rowid SQLite appends to each entry, so a negative cid here means an
    // expression.
    TRY(db.each("SELECT cid, COALESCE(name, ''), COALESCE(coll, '') FROM pragma_index_xinfo(?1) "
                "WHERE key = 1 ORDER BY seqno",
                [&](const Stmt& st) { keys.push_back({st.text(1), st.text(2), st.i64(0) < 0}); }, index));
    if (keys.empty() || std::any_of(keys.begin(), keys.end(), [](const Key& k) { return k.expression; })) continue;
    // The row's values by names of their own, so the partial condition's
    // columns are the index's table's alone; the rowid in the seek makes it
    // the row's own entry, not the first of its key.
    std::string picks, match;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      picks += fmt::format("{} AS k{}, ", quoted_identifier(keys[i].name), i + 1);
      // The comparison must use the index's own collation, or its key could not serve the seek.
      const std::string coll = keys[i].coll.empty() || keys[i].coll == "BINARY" ? std::string()
                                                                                 : " COLLATE " + keys[i].coll;
      // IS, unlike =, also matches NULL to NULL, so a row with an empty column still finds its
      // entry.
      match += fmt::format("e.{}{} IS r.k{} AND ", quoted_identifier(keys[i].name), coll, i + 1);
    }
    const std::string partial = partial_index_condition(sql);
    // CROSS JOIN keeps SQLite from reordering: the row is read first, then its values seek the
    // index. The count is 1, or 0 where the row is missing or the partial condition excludes it.
    out.push_back(fmt::format("SELECT count(*) FROM (SELECT {}rowid AS k0 FROM {} WHERE rowid = ?1) AS r CROSS JOIN {} "
                              "AS e INDEXED BY {} WHERE {}e.rowid IS r.k0{}",
                              picks, t, t, quoted_identifier(index), match,
                              partial.empty() ? std::string() : " AND (" + partial + ")"));
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> row_entries_sql(Db& db, std::string_view table) {
  static std::mutex m;
  static std::map<std::string, std::pair<std::int64_t, std::vector<std::string>>> made;
  // Read before the schema itself: a change in between files the newer list under the older
  // version, and the next call makes it again.
  TRY(auto version, db.one<std::int64_t>("PRAGMA schema_version"));
  const std::int64_t v = version.value_or(0);
  const char* file = sqlite3_db_filename(db.raw(), "main");
  const std::string key = std::string(file ? file : "") + '\0' + std::string(table);
  {
    std::lock_guard g(m);
    if (auto it = made.find(key); it != made.end() && it->second.first == v) return it->second.second;
  }
  // Made without the lock, so other callers don't wait on these queries; two threads may make the
  // same list, and the later one replaces the earlier.
  TRY(auto sqls, make_row_entries_sql(db, table));
  std::lock_guard g(m);
  made[key] = {v, sqls};
  return sqls;
}

std::string newest_sql(const IndexAround& ix) {
  std::string order;
  for (const auto col : columns_of(ix.columns)) order += fmt::format("{}{} DESC", order.empty() ? "" : ", ", col);
  // NOT INDEXED keeps the walk on the table's own tree, so the columns must then name its rowid.
  const std::string by = ix.index.empty() ? std::string("NOT INDEXED") : fmt::format("INDEXED BY {}", ix.index);
  const std::string partial = ix.where.empty() ? std::string() : fmt::format(" WHERE {}", ix.where);
  return fmt::format("SELECT count(*) FROM (SELECT 1 FROM {} {}{} ORDER BY {} LIMIT ?1)", ix.table, by, partial,
                     order);
}

// Entries equal to the key fall in this walk alone, since the one above starts strictly after it.
std::string around_below_sql(const IndexAround& ix, int keys) { return walk_sql(ix, keys, "<=", true); }
std::string around_above_sql(const IndexAround& ix, int keys) { return walk_sql(ix, keys, ">", false); }

}  // namespace tarvo::db
