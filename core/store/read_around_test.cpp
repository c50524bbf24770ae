// The seeks of one row's entries: one for the table and one for each index
// whose keys are columns, each going to the row's own entry (its key and
// rowid), a partial index's and one with a collation of its own too.
#include "core/store/read_around.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/store/db.h"
#include "testing/temp_dir.h"

namespace tarvo::db {
namespace {

TEST(RowEntries, EachSeekFindsTheRowsOwnEntryInItsIndex) {
  testing::TempDir dir;
  auto opened = open(dir / "tarvo.db", true);
  ASSERT_TRUE(opened);
  Db& db = opened->db;
  ASSERT_TRUE(db.exec_script(
      "CREATE TABLE items (id INTEGER PRIMARY KEY, code TEXT UNIQUE, kind INTEGER, qty INTEGER, name TEXT);"
      "CREATE INDEX items_kind ON items (kind, qty);"
      "CREATE INDEX items_open ON items (kind, qty) WHERE qty > 0;"
      "CREATE INDEX items_name ON items (name COLLATE NOCASE);"
      "CREATE INDEX items_lower ON items (lower(name));"
      "CREATE TABLE kept (k TEXT PRIMARY KEY, v INTEGER) WITHOUT ROWID;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO items SELECT i, printf('c%05d', i), i % 7, i % 5, printf('Name %d', i) FROM n;"));
  auto sqls = row_entries_sql(db, "items");
  ASSERT_TRUE(sqls) << error::diagnostic(sqls.error());
  // The table, the code's own unique index, kind, open and name; the one on
  // an expression left out.
  ASSERT_EQ(sqls->size(), 5u);
  std::set<std::string> used;
  for (const auto& sql : *sqls) {
    SCOPED_TRACE(sql);
    // Row 12 is in every index (qty 2); row 10 is not in the partial one.
    EXPECT_EQ(db.one<std::int64_t>(sql, 12).value().value_or(-1), 1);
    const bool partial = sql.find("items_open") != std::string::npos;
    EXPECT_EQ(db.one<std::int64_t>(sql, 10).value().value_or(-1), partial ? 0 : 1);
    std::string plan;
    ASSERT_TRUE(db.each("EXPLAIN QUERY PLAN " + sql, [&](const Stmt& st) { plan += st.text(3) + "\n"; }, 12));
    if (sql.find("INDEXED BY") == std::string::npos) continue;
    // The seek takes every key column and the rowid: the row's own entry.
    EXPECT_NE(plan.find("rowid=?)"), std::string::npos) << plan;
    EXPECT_EQ(plan.find(">?"), std::string::npos) << plan;
    for (const char* ix : {"sqlite_autoindex_items_1", "items_kind", "items_open", "items_name"})
      if (plan.find(std::string("INDEX ") + ix + " ") != std::string::npos) used.insert(ix);
  }
  EXPECT_EQ(used.size(), 4u);
  auto none = row_entries_sql(db, "kept");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // An index made since: the schema's next version has its seek too.
  ASSERT_TRUE(db.exec_script("CREATE INDEX items_qty ON items (qty)"));
  auto more = row_entries_sql(db, "items");
  ASSERT_TRUE(more);
  EXPECT_EQ(more->size(), 6u);
}

}  // namespace
}  // namespace tarvo::db
