/*
 * Checks when work handed to Db::after_transaction runs, and that its rows outlive a rollback.
 * Each test opens its own in-memory database with one table, queues an insert outside or inside a
 * transaction, and counts rows before or after that transaction ends.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/store/sqlite.h"
#include "testing/expect.h"

namespace tarvo {
namespace sqlite_after_tx_test {

Db memory_db() {
  auto db = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  testing::require(db);
  EXPECT_TRUE(db->exec_script("CREATE TABLE t (v INTEGER)"));
  return std::move(*db);
}

// count(*) gives a row even for an empty table, so the optional holds a value.
std::int64_t rows(Db& db) { return db.one<std::int64_t>("SELECT count(*) FROM t")->value(); }

TEST(AfterTransaction, RunsAtOnceOutsideATransaction) {
  Db db = memory_db();
  db.after_transaction([](Db& d) { (void)d.exec("INSERT INTO t VALUES (1)"); });
  EXPECT_EQ(rows(db), 1);
}

TEST(AfterTransaction, SurvivesTheRollbackOfTheSurroundingTransaction) {
  Db db = memory_db();
  {
    auto outer = db.begin();
    ASSERT_TRUE(outer);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (0)"));
    {
      auto inner = db.begin();  // a savepoint
      ASSERT_TRUE(inner);
      db.after_transaction([](Db& d) { (void)d.exec("INSERT INTO t VALUES (1)"); });
      EXPECT_TRUE(inner->commit());
    }
    EXPECT_EQ(rows(db), 1);  // still waiting for the outer transaction
  }                          // rolled back here
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(rows(db), 1);
  // The count was 1 before the rollback too, so only the value shows that 0 went and the queued 1
  // came.
  EXPECT_EQ(db.one<std::int64_t>("SELECT v FROM t")->value(), 1);
}

TEST(AfterTransaction, RunsAfterCommitAndAfterAStrayRollback) {
  Db db = memory_db();
  {
    auto tx = db.begin();
    db.after_transaction([](Db& d) { (void)d.exec("INSERT INTO t VALUES (1)"); });
    EXPECT_EQ(rows(db), 0);
    EXPECT_TRUE(tx->commit());
  }
  EXPECT_EQ(rows(db), 1);
  // Begun by script, this transaction has no Tx whose destructor would end it.
  ASSERT_TRUE(db.exec_script("BEGIN"));
  db.after_transaction([](Db& d) { (void)d.exec("INSERT INTO t VALUES (2)"); });
  db.rollback_stray();
  EXPECT_EQ(rows(db), 2);
}

}  // namespace
}  // namespace tarvo
