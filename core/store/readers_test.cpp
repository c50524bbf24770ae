// The read-only connections beside the shared one: each sees one committed
// state, refuses every write, and the pool keeps them only until a restore.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/store/db.h"
#include "testing/expect.h"
#include "testing/temp_dir.h"

namespace tarvo {
namespace readers_test {

// Checks the leased read-only connections against a writer on the same database file. Each test
// builds its own folder, writes through `main` and reads through leases taken from `pool` by path.
// Returning a lease happens in its destructor, so the inner blocks in the later tests decide when
// a connection goes back and `idle()` can be counted.
class Readers : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Members are built in this order and destroyed in reverse: the folder must exist before the
  // open and outlast both the pool and this connection.
  db::Database main = [this] {
    auto r = db::open(dir / "tarvo.db", true);
    testing::require(r);
    return std::move(*r);
  }();
  db::ReaderPool pool;

  std::optional<std::string> setting(Db& db, std::string_view key) {
    return db.one<std::string>("SELECT value FROM settings WHERE key = ?1", key).value();
  }
};

TEST_F(Readers, EveryKindOfWriteIsRefused) {
  ASSERT_TRUE(main.db.exec("INSERT INTO settings (key, value) VALUES ('k', 'v')"));
  auto lease = pool.take(main.path);
  ASSERT_TRUE(lease) << error::diagnostic(lease.error());
  Db& r = lease->db();
  for (std::string_view sql : {
           "INSERT INTO settings (key, value) VALUES ('x', 'y')",
           "UPDATE settings SET value = 'w' WHERE key = 'k'",
           "DELETE FROM settings",
           "CREATE TABLE t (x INTEGER)",
           "CREATE TEMP TABLE t (x INTEGER)",
           "BEGIN IMMEDIATE",
           "PRAGMA user_version = 99",
       }) {
    auto st = r.exec_script(sql);
    ASSERT_FALSE(st) << sql;
    ASSERT_TRUE(st.error().is(ErrorKind::Db)) << sql;
    // `sqlite_error` masks the code with 0xff, so an extended form such as 1032 also compares
    // equal to SQLITE_READONLY (8).
    EXPECT_EQ(st.error().db_error().code, SQLITE_READONLY) << sql;
    // Ends any transaction a refused statement left open, so the next one starts outside it.
    r.rollback_stray();
  }
  EXPECT_EQ(setting(main.db, "k"), "v");
  EXPECT_EQ(setting(main.db, "x"), std::nullopt);
}

TEST_F(Readers, AReadTransactionSeesOneCommittedState) {
  ASSERT_TRUE(main.db.exec("INSERT INTO settings (key, value) VALUES ('k', 'before')"));
  auto lease = pool.take(main.path);
  ASSERT_TRUE(lease);
  Db& r = lease->db();

  // Uncommitted work of the writer is never seen.
  auto w = main.db.begin_immediate();
  ASSERT_TRUE(w);
  ASSERT_TRUE(main.db.exec("UPDATE settings SET value = 'during' WHERE key = 'k'"));
  EXPECT_EQ(setting(r, "k"), "before");

  // A snapshot taken before the commit holds through it.
  auto snapshot = r.begin();
  ASSERT_TRUE(snapshot);
  // A deferred BEGIN fixes no snapshot; this first read does, so it has to come before the commit
  // below.
  EXPECT_EQ(setting(r, "k"), "before");
  ASSERT_TRUE(w->commit());
  EXPECT_EQ(setting(r, "k"), "before");
  snapshot->rollback();
  EXPECT_EQ(setting(r, "k"), "during");
}

TEST_F(Readers, ThePoolKeepsAFewAndDropsThoseOfBeforeAClear) {
  {
    std::vector<db::ReaderPool::Lease> many;
    // All leases are held at once, so none can be reused; on their return two exceed the limit.
    for (std::size_t i = 0; i < db::ReaderPool::kKept + 2; ++i) {
      auto l = pool.take(main.path);
      ASSERT_TRUE(l);
      many.push_back(std::move(*l));
    }
  }
  EXPECT_EQ(pool.idle(), db::ReaderPool::kKept);

  auto kept = pool.take(main.path);
  ASSERT_TRUE(kept);
  EXPECT_EQ(pool.idle(), db::ReaderPool::kKept - 1);
  pool.clear();
  EXPECT_EQ(pool.idle(), 0u);
  // A reader leased before the clear is closed on its return, not kept.
  { auto gone = std::move(*kept); }
  EXPECT_EQ(pool.idle(), 0u);
  auto fresh = pool.take(main.path);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->db().raw(), nullptr);
}

TEST_F(Readers, AReaderLeftInsideATransactionComesBackClean) {
  {
    auto l = pool.take(main.path);
    ASSERT_TRUE(l);
    ASSERT_TRUE(l->db().exec_script("BEGIN"));
    // The read makes the open transaction hold a snapshot, which would hide the row inserted
    // later.
    ASSERT_TRUE(l->db().one<std::int64_t>("SELECT count(*) FROM settings"));
  }
  // With one idle reader, the next take can get this same connection back.
  ASSERT_EQ(pool.idle(), 1u);
  ASSERT_TRUE(main.db.exec("INSERT INTO settings (key, value) VALUES ('late', '1')"));
  auto again = pool.take(main.path);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->db().in_transaction());
  EXPECT_EQ(setting(again->db(), "late"), "1");
}

}  // namespace
}  // namespace tarvo
