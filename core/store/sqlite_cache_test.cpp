// exec, one and each share the connection's prepared statements: a walk
// that runs its own text again inside gets a statement of its own, and a
// statement given back carries no binding or row into its next use.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/store/sqlite.h"
#include "testing/expect.h"

namespace tarvo {
namespace sqlite_cache_test {

Db numbers() {
  auto db = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  testing::require(db);
  EXPECT_TRUE(db->exec_script("CREATE TABLE t (v INTEGER, w TEXT); "
                              "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c');"));
  return std::move(*db);
}

constexpr std::string_view kAbove = "SELECT v FROM t WHERE v > ?1 ORDER BY v";

TEST(StatementCache, AWalkInsideTheSameWalkGetsItsOwnStatement) {
  Db db = numbers();
  std::vector<std::string> pairs;
  ASSERT_TRUE(db.each(kAbove, [&](const Stmt& outer) -> Status {
    const std::int64_t v = outer.i64(0);
    TRY(db.each(kAbove, [&](const Stmt& inner) {
      pairs.push_back(std::to_string(v) + "<" + std::to_string(inner.i64(0)));
    }, v));
    TRY(auto first, db.one<std::int64_t>(kAbove, v));
    if (first) pairs.push_back("first " + std::to_string(*first));
    return {};
  }, 0));
  EXPECT_EQ(pairs, (std::vector<std::string>{"1<2", "1<3", "first 2", "2<3", "first 3"}));
}

TEST(StatementCache, AGivenBackStatementKeepsNoBindingOrRow) {
  Db db = numbers();
  // Left after its first row, bound to 'b'.
  EXPECT_EQ(db.one<std::string>("SELECT w FROM t WHERE w >= ?1 ORDER BY w", "b").value(), "b");
  // Unbound now: NULL compares to nothing.
  EXPECT_EQ(db.one<std::string>("SELECT w FROM t WHERE w >= ?1 ORDER BY w").value(), std::nullopt);
  ASSERT_TRUE(db.exec("UPDATE t SET w = ?1 WHERE v = ?2", "z", 1));
  ASSERT_TRUE(db.exec("UPDATE t SET w = ?1 WHERE v = ?2", "y", 2));
  EXPECT_EQ(db.one<std::string>("SELECT group_concat(w, '') FROM (SELECT w FROM t ORDER BY v)").value(),
            "zyc");
}

TEST(StatementCache, AFailedStepLeavesTheStatementUsable) {
  Db db = numbers();
  ASSERT_TRUE(db.exec_script("CREATE UNIQUE INDEX t_v ON t (v)"));
  constexpr std::string_view kInsert = "INSERT INTO t (v, w) VALUES (?1, ?2)";
  EXPECT_FALSE(db.exec(kInsert, 1, "again"));
  EXPECT_TRUE(db.exec(kInsert, 4, "d"));
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM t").value(), 4);
}

// Every connection has holds(text, part), which answers as instr(text,
// part) > 0 does on the texts a search meets.
TEST(ConnectionFunctions, HoldsIsInstrOfTexts) {
  auto db = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  const std::pair<const char*, const char*> cases[] = {
      {"كريم 1 فيه 2 لون 1", "ك"}, {"كريم 1 فيه 2", "ز"}, {"روج", "وج"}, {"روج", "روجر"}, {"abc", ""},
      {"", "a"}, {"tz 000123", "0001"}, {"ما", "ا"}, {"é", "e"}};
  for (const auto& [text, part] : cases) {
    auto got = db->one<std::int64_t>("SELECT holds(?1, ?2)", std::string(text), std::string(part));
    auto want = db->one<std::int64_t>("SELECT instr(?1, ?2) > 0", std::string(text), std::string(part));
    ASSERT_TRUE(got && want);
    EXPECT_EQ(*got, *want) << text << " / " << part;
  }
  EXPECT_EQ(db->one<std::int64_t>("SELECT holds(NULL, 'a')").value(), std::nullopt);
  EXPECT_EQ(db->one<std::int64_t>("SELECT holds('a', NULL)").value(), std::nullopt);
}

}  // namespace
}  // namespace tarvo
