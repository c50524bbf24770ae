// Work joined to a later commit lands with the first outermost transaction
// of its thread and connection that wrote rows, inside it, and with no
// other: not with one that wrote nothing, a savepoint rolled back with its
// transaction, what runs after a transaction, what is kept apart, nor
// after it was left.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>

#include "core/store/sqlite.h"
#include "testing/expect.h"

namespace tarvo {
namespace sqlite_join_commit_test {
namespace {

// Each call opens a database of its own, since SQLite's ":memory:" is private to its connection. A
// case's writes go to `t` and the joined work's to `joined`, so the two counts tell them apart.
Db memory_db() {
  auto db = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  testing::require(db);
  EXPECT_TRUE(db->exec_script("CREATE TABLE t (v INTEGER); CREATE TABLE joined (v INTEGER)"));
  return std::move(*db);
}

// The table name is spliced into the SQL because SQLite binds values, not names; callers pass
// fixed names.
std::int64_t count(Db& db, const std::string& table) {
  return db.one<std::int64_t>("SELECT count(*) FROM " + table)->value();
}

void write_one(Db& db) {
  auto tx = db.begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)"));
  ASSERT_TRUE(tx->commit());
}

// `rows` is what `t` must hold after `run`; `joined` tells whether the work ran, and so whether
// its table holds one row or none, even where two commits wrote.
struct Case {
  const char* what;
  std::function<void(Db&)> run;
  std::int64_t rows;
  bool joined;
};

TEST(JoinCommit, GoesWithTheFirstOutermostCommitThatWroteRowsAndNoOther) {
  const Case cases[] = {
      {"a transaction that wrote", write_one, 1, true},
      {"two that wrote: joined once", [](Db& db) { write_one(db); write_one(db); }, 2, true},
      {"one that only read",
       [](Db& db) {
         auto tx = db.begin();
         ASSERT_TRUE(tx);
         ASSERT_TRUE(db.one<std::int64_t>("SELECT count(*) FROM t"));
         ASSERT_TRUE(tx->commit());
       },
       0, false},
      {"a savepoint released inside a transaction rolled back",
       [](Db& db) {
         auto outer = db.begin();
         ASSERT_TRUE(outer);
         // begin() within an open transaction gives a savepoint, so this commit releases it and
         // leaves the insert to `outer`, whose rollback takes the row away: 0 rows, nothing
         // joined.
         auto inner = db.begin();
         ASSERT_TRUE(inner && inner->nested());
         ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)"));
         ASSERT_TRUE(inner->commit());
         outer->rollback();
       },
       0, false},
      {"a savepoint begun outside any transaction",
       [](Db& db) {
         // With no transaction open, SQLite starts one with the savepoint, and releasing it is a
         // real commit; hence joined.
         auto sp = db.savepoint();
         ASSERT_TRUE(sp);
         ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)"));
         ASSERT_TRUE(sp->commit());
       },
       1, true},
      {"what runs after a transaction rolled back",
       [](Db& db) {
         auto tx = db.begin();
         ASSERT_TRUE(tx);
         // Runs although the transaction is rolled back. Its write_one commits a row, yet that
         // commit is not joined: `t` has 1 row, `joined` none.
         db.after_transaction([](Db& d) { write_one(d); });
         tx->rollback();
       },
       1, false},
      {"a commit kept apart",
       [](Db& db) {
         CommitsApart apart(db);
         write_one(db);
       },
       1, false},
      {"a commit after the work was left",
       [](Db& db) {
         JoinCommit::leave_here();
         write_one(db);
       },
       1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Db db = memory_db();
    bool joined = false;
    {
      JoinCommit join(db, [](Db& d) {
        // Inside the transaction it joins.
        if (!d.in_transaction()) return Status(fail(CoreError::internal("outside a transaction")));
        return d.exec("INSERT INTO joined VALUES (1)");
      });
      c.run(db);
      // Read while `join` lives; the copy outlives the scope, which must end before the write_one
      // below.
      joined = join.joined();
    }
    EXPECT_EQ(joined, c.joined);
    EXPECT_EQ(count(db, "joined"), c.joined ? 1 : 0);
    EXPECT_EQ(count(db, "t"), c.rows);
    // Gone with its scope: a later commit is joined by nothing.
    write_one(db);
    EXPECT_EQ(count(db, "joined"), c.joined ? 1 : 0);
  }
}

TEST(JoinCommit, AFailingWorkRollsTheTransactionBackAndIsItsFailure) {
  Db db = memory_db();
  JoinCommit join(db, [](Db&) { return Status(fail(CoreError::internal("no room"))); });
  auto tx = db.begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)"));
  // The insert succeeded; the commit fails because the work run inside it does, and the row goes
  // with the transaction, so `t` counts 0.
  EXPECT_FALSE(tx->commit());
  EXPECT_FALSE(db.in_transaction());
  EXPECT_FALSE(join.joined());
  EXPECT_EQ(count(db, "t"), 0);
}

TEST(JoinCommit, AnotherConnectionsCommitIsNotJoined) {
  Db db = memory_db();
  Db other = memory_db();
  JoinCommit join(db, [](Db& d) { return d.exec("INSERT INTO joined VALUES (1)"); });
  // Same thread, other connection: the work stays waiting, and the commit on `db` below still
  // takes it.
  write_one(other);
  EXPECT_FALSE(join.joined());
  EXPECT_EQ(count(other, "joined"), 0);
  write_one(db);
  EXPECT_TRUE(join.joined());
  EXPECT_EQ(count(db, "joined"), 1);
}

}  // namespace
}  // namespace sqlite_join_commit_test
}  // namespace tarvo
