// A tree's pages from its inner pages alone: every page SQLite's own walk
// of the tree (dbstat) finds, the leaves in the order it walks them, for a
// table, an index and a table without rowid, three levels deep and one.
#include "core/store/read_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/store/db.h"
#include "testing/temp_dir.h"

namespace tarvo::db {
namespace {

TEST(TreePages, TheInnerPagesNameEveryPageOfTheTreeAndItsLeavesInTheirOrder) {
  testing::TempDir dir;
  auto opened = open(dir / "tarvo.db", true);
  ASSERT_TRUE(opened);
  Db& db = opened->db;
  // Keys inserted out of their order, so the leaves' order is not the file's.
  ASSERT_TRUE(db.exec_script(
      "CREATE TABLE items (id INTEGER PRIMARY KEY, code TEXT NOT NULL, note TEXT);"
      "CREATE INDEX items_code ON items (code);"
      "CREATE TABLE kept (k TEXT PRIMARY KEY, v INTEGER) WITHOUT ROWID;"
      "CREATE TABLE few (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO few (v) VALUES ('one');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
      "INSERT INTO items SELECT i, printf('%08d', (i * 7919) % 30011), printf('%0300d', i) FROM n;"
      "INSERT INTO kept SELECT code, id FROM items;"
      "PRAGMA wal_checkpoint(TRUNCATE);"));
  auto reader = open_reader(dir / "tarvo.db");
  ASSERT_TRUE(reader);
  for (const std::string tree : {"items", "items_code", "kept", "few"}) {
    SCOPED_TRACE(tree);
    std::vector<std::uint32_t> all, leaves;
    ASSERT_TRUE(reader->each("SELECT pageno, pagetype FROM dbstat WHERE name = ?1 ORDER BY path",
                             [&](const Stmt& st) {
                               if (st.text(1) == "overflow") return;
                               all.push_back(static_cast<std::uint32_t>(st.i64(0)));
                               if (st.text(1) == "leaf") leaves.push_back(all.back());
                             },
                             tree));
    const auto pages = tree_pages(*reader, tree);
    ASSERT_EQ(pages.size(), all.size());
    // The leaves last, as the walk reads them; the inner pages before.
    const std::vector<std::uint32_t> tail(pages.end() - static_cast<std::ptrdiff_t>(leaves.size()), pages.end());
    EXPECT_EQ(tail, leaves);
    auto sorted = pages;
    std::sort(sorted.begin(), sorted.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(sorted, all);
  }
  // A name that is no tree: nothing.
  EXPECT_TRUE(tree_pages(*reader, "no_such_tree").empty());
}

}  // namespace
}  // namespace tarvo::db
