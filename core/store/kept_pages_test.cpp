// Pages read under a KeepPages scope stay in the connection's cache while
// far more than the cache holds is read past them, and are never served
// stale: a change rolled back, another connection's or another program's
// commit, a file made smaller all reach the kept pages as they reach any
// other.
#include "core/store/kept_pages.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <functional>
#include <string>

#include "core/store/db.h"
#include "testing/page_cache.h"
#include "testing/shop.h"

namespace tarvo {
namespace kept_pages_test {

// A table of 2,000 rows over dozens of pages, and past it 16 MiB of other
// rows: four times the cache.
void make_the_file(Db& db) {
  ASSERT_TRUE(db.exec_script(R"(
    CREATE TABLE hot (id INTEGER PRIMARY KEY, v INTEGER NOT NULL, pad TEXT NOT NULL);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
      INSERT INTO hot SELECT i, i, printf('%.200c', 'x') FROM n;
    CREATE TABLE cold (id INTEGER PRIMARY KEY, pad BLOB NOT NULL);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4096)
      INSERT INTO cold SELECT i, randomblob(4000) FROM n;
    PRAGMA cache_size = -4096;)"));
}

std::int64_t hot_sum(Db& db) { return db.one<std::int64_t>("SELECT sum(v) FROM hot").value().value_or(-1); }

void read_the_cold(Db& db) { ASSERT_TRUE(db.one<std::int64_t>("SELECT sum(length(pad)) FROM cold")); }

TEST(KeptPages, TheyStayInTheCacheWhateverIsReadPastThem) {
  ASSERT_TRUE(db::pages_can_be_kept());
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    testing::Shop shop;
    Db& db = shop.db();
    make_the_file(db);
    sqlite3_db_release_memory(db.raw());
    {
      std::optional<db::KeepPages> scope;
      if (keep) scope.emplace(db.raw(), 1);
      EXPECT_EQ(hot_sum(db), 2001000);
    }
    EXPECT_EQ(db::kept_pages(db.raw()) > 0, keep);
    read_the_cold(db);
    sqlite3_db_release_memory(db.raw());
    testing::cache_misses(db);
    EXPECT_EQ(hot_sum(db), 2001000);
    if (keep) EXPECT_EQ(testing::cache_misses(db), 0);
    else EXPECT_GT(testing::cache_misses(db), 0);
  }
}

// What reaches a kept page: each change, then the table read back as the
// file holds it, from the kept pages and with the cache emptied of them.
TEST(KeptPages, AKeptPageIsNeverServedStale) {
  struct Case {
    const char* name;
    std::function<void(Db& db, const std::filesystem::path& file)> change;
    std::int64_t sum;  // the table's sum after it
  };
  const Case cases[] = {
      {"its own change committed",
       [](Db& db, const std::filesystem::path&) { ASSERT_TRUE(db.exec("UPDATE hot SET v = v + 1 WHERE id <= 10")); },
       2001010},
      {"its own change rolled back",
       [](Db& db, const std::filesystem::path&) {
         auto tx = db.begin();
         ASSERT_TRUE(tx);
         ASSERT_TRUE(db.exec("UPDATE hot SET v = 0"));
         EXPECT_EQ(hot_sum(db), 0);
       },
       2001000},
      {"another connection's commit",
       [](Db&, const std::filesystem::path& file) {
         auto other = db::open_existing(file);
         ASSERT_TRUE(other);
         ASSERT_TRUE(other->exec("UPDATE hot SET v = v + 2 WHERE id <= 10"));
       },
       2001020},
      {"another program's commit",
       [](Db&, const std::filesystem::path& file) {
         // SQLite's own shell: a process of its own, with its own locks.
         pid_t pid = 0;
         std::string prog = "sqlite3", timeout = "-cmd", wait = ".timeout 10000", path = file.string(),
                     sql = "UPDATE hot SET v = v + 3 WHERE id <= 10;";
         char* argv[] = {prog.data(), timeout.data(), wait.data(), path.data(), sql.data(), nullptr};
         ASSERT_EQ(posix_spawnp(&pid, "sqlite3", nullptr, nullptr, argv, environ), 0);
         int status = 0;
         ASSERT_EQ(waitpid(pid, &status, 0), pid);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
       },
       2001030},
      {"rows deleted and the file made smaller",
       [](Db& db, const std::filesystem::path&) {
         ASSERT_TRUE(db.exec_script("DELETE FROM hot WHERE id > 1000; DROP TABLE cold; VACUUM;"));
       },
       500500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Shop shop;
    Db& db = shop.db();
    make_the_file(db);
    {
      db::KeepPages scope(db.raw(), 1);
      EXPECT_EQ(hot_sum(db), 2001000);
    }
    ASSERT_GT(db::kept_pages(db.raw()), 0);
    c.change(db, shop.db_path());
    EXPECT_EQ(hot_sum(db), c.sum);
    db::let_go_kept_before(db.raw(), 2);
    EXPECT_EQ(db::kept_pages(db.raw()), 0);
    sqlite3_db_release_memory(db.raw());
    EXPECT_EQ(hot_sum(db), c.sum);
    EXPECT_EQ(db.one<std::string>("PRAGMA integrity_check").value().value_or(""), "ok");
  }
}

// A statement's own temporary table (a materialized subquery) has a cache
// of its own, dropped with the statement: none of its pages is kept, so
// its end is no emptying of the connection's cache, which a walk would
// answer by walking again.
TEST(KeptPages, AStatementsTemporaryTableIsNoCacheEmptied) {
  testing::Shop shop;
  Db& db = shop.db();
  make_the_file(db);
  int emptied = 0;
  db::when_kept_pages_dropped(db.raw(), [&] { ++emptied; });
  {
    db::KeepPages scope(db.raw(), 1);
    EXPECT_EQ(db.one<std::int64_t>("WITH m AS MATERIALIZED (SELECT v FROM hot ORDER BY v LIMIT 1500) "
                                   "SELECT sum(v) FROM m")
                  .value()
                  .value_or(-1),
              1125750);
  }
  EXPECT_EQ(emptied, 0);
  EXPECT_GT(db::kept_pages(db.raw()), 0);
  // Another connection's commit does empty it.
  auto other = db::open_existing(shop.db_path());
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("UPDATE hot SET v = v + 1 WHERE id = 1"));
  EXPECT_EQ(hot_sum(db), 2001001);
  EXPECT_EQ(emptied, 1);
  EXPECT_EQ(db::kept_pages(db.raw()), 0);
  db::when_kept_pages_dropped(db.raw(), nullptr);
}

// A round lets go of what no scope of it read again, and the pages it let
// go are pushed out as any other; a smaller cache keeps at most 85% of it.
TEST(KeptPages, ARoundLetsGoOfWhatItDidNotReadAndTheCacheKeepsRoomForTheRest) {
  testing::Shop shop;
  Db& db = shop.db();
  make_the_file(db);
  sqlite3_db_release_memory(db.raw());
  {
    db::KeepPages scope(db.raw(), 1);
    EXPECT_EQ(hot_sum(db), 2001000);
  }
  const std::int64_t all = db::kept_pages(db.raw());
  {
    db::KeepPages scope(db.raw(), 2);
    EXPECT_TRUE(db.one<std::int64_t>("SELECT sum(v) FROM hot WHERE id <= 100"));
  }
  db::let_go_kept_before(db.raw(), 2);
  const std::int64_t some = db::kept_pages(db.raw());
  EXPECT_GT(some, 0);
  EXPECT_LT(some * 4, all);
  read_the_cold(db);
  testing::cache_misses(db);
  EXPECT_TRUE(db.one<std::int64_t>("SELECT sum(v) FROM hot WHERE id <= 100"));
  EXPECT_EQ(testing::cache_misses(db), 0);
  EXPECT_EQ(hot_sum(db), 2001000);
  EXPECT_GT(testing::cache_misses(db), 0);

  // 40 pages of cache: at most 34 kept, the fetches past them counted as
  // short of room, and a read of the cold table still finds room.
  EXPECT_EQ(db::pages_short_of_room(db.raw()), 0);
  ASSERT_TRUE(db.exec_script("PRAGMA cache_size = 40"));
  {
    db::KeepPages scope(db.raw(), 3);
    EXPECT_EQ(hot_sum(db), 2001000);
  }
  EXPECT_LE(db::kept_pages(db.raw()), 34);
  EXPECT_GE(db::pages_short_of_room(db.raw()) + db::kept_pages(db.raw()), all);
  EXPECT_GT(db::kept_pages(db.raw()), 0);
  read_the_cold(db);
  EXPECT_EQ(hot_sum(db), 2001000);
}

}  // namespace kept_pages_test
}  // namespace tarvo
