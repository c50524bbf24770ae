/*
 * Controls and measures what SQLite holds in its page cache, so a test can count the pages a query
 * had to fetch. cache_all_but warms the chosen trees and zeroes the miss counter, which
 * cache_misses then reads.
 */
#include "testing/page_cache.h"

#include <sqlite3.h>

#include <fstream>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "testing/expect.h"

namespace tarvo::testing {

int cache_misses(Db& db) {
  int now = 0, high = 0;
  // The last argument resets the counter, so each call reports the misses since the previous one.
  sqlite3_db_status(db.raw(), SQLITE_DBSTATUS_CACHE_MISS, &now, &high, 1);
  return now;
}

void cache_all_but(Db& db, const std::set<std::string>& left_out) {
  sqlite3_db_release_memory(db.raw());
  std::vector<std::pair<std::string, std::string>> trees;  // name, type
  // Views, triggers and virtual tables have no root page and so are skipped.
  must(db.each("SELECT name, type FROM sqlite_schema WHERE rootpage > 0",
               [&](const Stmt& st) { trees.emplace_back(st.text(0), st.text(1)); }));
  for (const auto& [name, type] : trees) {
    if (left_out.contains(name)) continue;
    // The statistics table reads the tree's own pages; a table's values
    // too long for them, on pages of their own, only when read.
    must(db.one<std::int64_t>("SELECT count(*) FROM dbstat WHERE name = ?1", name));
    if (type != "table") continue;
    std::string sum;
    must(db.each("SELECT name FROM pragma_table_info(?1)",
                 [&](const Stmt& st) {
                   // The cast makes SQLite load the whole value; the length of a bare column may
                   // be answered without reading its overflow pages.
                   sum += (sum.empty() ? "" : " + ") + fmt::format("sum(length(CAST(\"{}\" AS BLOB)))", st.text(0));
                 },
                 name));
    if (!sum.empty()) must(db.one<std::int64_t>(fmt::format("SELECT {} FROM \"{}\"", sum, name)));
  }
  // Discards the misses that the warming itself caused.
  cache_misses(db);
}

std::int64_t leaf_count(Db& db, const std::set<std::string>& trees) {
  std::int64_t n = 0;
  for (const auto& t : trees)
    n += must(db.one<std::int64_t>("SELECT count(*) FROM dbstat WHERE name = ?1 AND pagetype = 'leaf'", t))
             .value_or(0);
  return n;
}

// 7919 shares no factor with 4000, so the codes are distinct but scattered: rows 1, 2 and 3 get
// 3919, 3838 and 3757. Index order therefore differs from row order.
Status write_notes(Db& db) {
  return db.exec_script(
      "CREATE TABLE notes (id INTEGER PRIMARY KEY, code TEXT, body TEXT);"
      "CREATE INDEX notes_code ON notes (code);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
      "INSERT INTO notes SELECT i, printf('c%06d', i * 7919 % 4000), printf('%.300c', 'x') FROM n;"
      "PRAGMA wal_checkpoint(TRUNCATE);");
}

std::int64_t process_io(std::string_view field) {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  // Keys are read with their colon, so field must include it, as in "read_bytes:".
  while (io >> key >> value)
    if (key == field) return value;
  ADD_FAILURE() << "no " << field << " in /proc/self/io";
  return 0;
}

}  // namespace tarvo::testing
