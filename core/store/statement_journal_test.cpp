// A statement's journal stays in memory up to its bound and goes to the
// disk beyond it, and undoes the statement either way.
#include "core/store/statement_journal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "testing/db_files.h"
#include "testing/temp_dir.h"

namespace tarvo::db {
namespace statement_journal_test {

using testing::open_plain;
using testing::open_writer;
using testing::text_of;

// A statement that fails at its last row is undone from its journal, kept
// in memory up to 8 MiB and on the disk beyond, while the transaction's
// earlier work stays.
TEST(StatementJournal, AStatementsJournalUndoesItFromMemoryOrTheDisk) {
  struct Case {
    int rows;  // each on a page of its own, all journaled by the update
    std::int64_t on_disk;
  };
  for (const Case c : {Case{40, 0}, Case{2600, 1}}) {
    testing::TempDir dir;
    Db db = open_writer(dir / "t.db");
    ASSERT_TRUE(db.exec_script("CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER NOT NULL CHECK (n >= 0), "
                               "v BLOB NOT NULL)"));
    {
      auto tx = db.begin();
      ASSERT_TRUE(tx);
      for (int i = 1; i <= c.rows; ++i)
        ASSERT_TRUE(db.exec("INSERT INTO t (id, n, v) VALUES (?1, 0, zeroblob(3000))", i));
      ASSERT_TRUE(tx->commit());
    }
    const std::int64_t before = statement_journals_on_disk();
    auto tx = db.begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("UPDATE t SET n = 7 WHERE id = 1"));
    // Every page rewritten before the last row breaks the check.
    EXPECT_FALSE(db.exec("UPDATE t SET v = randomblob(3000), n = CASE WHEN id = ?1 THEN -1 ELSE 1 END",
                         c.rows));
    EXPECT_EQ(statement_journals_on_disk() - before, c.on_disk) << c.rows << " rows";
    ASSERT_TRUE(tx->commit());
    sqlite3* plain = open_plain(dir / "t.db");
    EXPECT_EQ(text_of(plain, "SELECT count(*) FROM t WHERE v = zeroblob(3000)"), std::to_string(c.rows))
        << c.rows << " rows";
    EXPECT_EQ(text_of(plain, "SELECT group_concat(n, '') FROM (SELECT n FROM t ORDER BY id LIMIT 3)"), "700");
    EXPECT_EQ(text_of(plain, "PRAGMA integrity_check"), "ok");
    sqlite3_close(plain);
  }
}

}  // namespace statement_journal_test
}  // namespace tarvo::db
