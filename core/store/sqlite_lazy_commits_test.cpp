// A commit syncs the WAL before it returns unless a LazyCommits mark covers
// it; the connection's level comes back whatever happens under the mark.
#include <gtest/gtest.h>

#include "core/store/db.h"
#include "core/store/sqlite.h"
#include "core/store/wal_writes.h"
#include "testing/expect.h"
#include "testing/temp_dir.h"

namespace tarvo {
namespace sqlite_lazy_commits_test {

struct Fixture {
  testing::TempDir dir;
  Db db;
  Fixture() {
    auto opened = db::open(dir / "t.db", true);
    if (!opened) throw std::runtime_error(error::diagnostic(opened.error()));
    db = std::move(opened->db);
    if (!db.exec_script("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"))
      throw std::runtime_error("create");
  }
  // The syncs one committed insert costs, begun as `begin` says.
  std::int64_t syncs_of_insert(bool in_tx) {
    const auto before = db::wal_writes_syncs().syncs;
    if (in_tx) {
      auto tx = db.begin_immediate();
      testing::require(tx);
      EXPECT_TRUE(db.exec("INSERT INTO t (v) VALUES ('x')"));
      EXPECT_TRUE(tx->commit());
    } else {
      EXPECT_TRUE(db.exec("INSERT INTO t (v) VALUES ('x')"));
    }
    return db::wal_writes_syncs().syncs - before;
  }
  std::int64_t level() { return db.one<std::int64_t>("PRAGMA synchronous").value().value_or(-1); }
};

TEST(LazyCommits, OnlyMarkedCommitsSkipTheSync) {
  Fixture f;
  EXPECT_EQ(f.level(), 2);
  for (bool in_tx : {true, false}) {
    EXPECT_GE(f.syncs_of_insert(in_tx), 1) << in_tx;
    {
      LazyCommits lazy(f.db);
      EXPECT_EQ(f.syncs_of_insert(in_tx), 0) << in_tx;
      {
        LazyCommits inner(f.db);
        EXPECT_EQ(f.syncs_of_insert(in_tx), 0) << in_tx;
      }
      EXPECT_EQ(f.syncs_of_insert(in_tx), 0) << "the outer mark still lives";
    }
    EXPECT_EQ(f.level(), 2);
    EXPECT_GE(f.syncs_of_insert(in_tx), 1) << in_tx;
  }
}

// A mark inside another's transaction leaves its commit to that owner.
TEST(LazyCommits, AMarkInsideATransactionChangesNothing) {
  Fixture f;
  const auto before = db::wal_writes_syncs().syncs;
  {
    auto tx = f.db.begin_immediate();
    ASSERT_TRUE(tx);
    {
      LazyCommits lazy(f.db);
      auto inner = f.db.begin_immediate();  // a savepoint
      ASSERT_TRUE(inner);
      ASSERT_TRUE(f.db.exec("INSERT INTO t (v) VALUES ('x')"));
      ASSERT_TRUE(inner->commit());
    }
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_GE(db::wal_writes_syncs().syncs - before, 1);
  EXPECT_EQ(f.level(), 2);
}

// What must outlive the caller's rollback (a wrong PIN counted) commits in
// full under the caller's mark; the mark holds again after it.
TEST(LazyCommits, WorkAfterTheTransactionCommitsInFull) {
  Fixture f;
  LazyCommits lazy(f.db);
  std::int64_t seen_level = -1, syncs = -1;
  {
    auto tx = f.db.begin_immediate();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(f.db.exec("INSERT INTO t (v) VALUES ('rolled back')"));
    f.db.after_transaction([&](Db& db) {
      seen_level = db.one<std::int64_t>("PRAGMA synchronous").value().value_or(-1);
      const auto before = db::wal_writes_syncs().syncs;
      EXPECT_TRUE(db.exec("INSERT INTO t (v) VALUES ('counted')"));
      syncs = db::wal_writes_syncs().syncs - before;
    });
  }
  EXPECT_EQ(seen_level, 2);
  EXPECT_GE(syncs, 1);
  EXPECT_EQ(f.syncs_of_insert(true), 0);
  EXPECT_EQ(f.db.one<std::int64_t>("SELECT count(*) FROM t WHERE v = 'counted'").value(), 1);
}

// A connection already below FULL (a backup's own copy runs OFF) keeps its
// level through a mark.
TEST(LazyCommits, ALowerLevelIsLeftAsItIs) {
  Fixture f;
  ASSERT_TRUE(f.db.exec_script("PRAGMA synchronous = OFF"));
  {
    LazyCommits lazy(f.db);
    EXPECT_EQ(f.level(), 0);
  }
  EXPECT_EQ(f.level(), 0);
}

}  // namespace sqlite_lazy_commits_test
}  // namespace tarvo
