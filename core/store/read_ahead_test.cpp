// A read handed over in blocks: every row once and in order whatever the
// block size, a block left alone while it is taken, the rows read on a
// thread of their own; a failed step or take stops both sides and is
// returned, an exception comes out of the call, and the connection serves
// the next statement after.
#include "core/store/read_ahead.h"
#include "testing/expect.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvo {
namespace read_ahead_test {

Db memory_db() {
  auto db = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  testing::require(db);
  return std::move(*db);
}

// Rows 1 to n: the number and a text made of it; `fail_at` (when above 0)
// makes that row's step fail with an integer overflow (a term of i, so the
// planner cannot work it out once before the first row).
std::string numbers_sql(int n, int fail_at = 0) {
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(n) + ") SELECT CASE WHEN i = " + std::to_string(fail_at) +
         " THEN abs(-9223372036854775807 - 1 + i - " + std::to_string(fail_at) +
         ") ELSE i END, 'row ' || i FROM n WHERE i <= " + std::to_string(n);
}

struct Row {
  std::int64_t n;
  std::string text;
  bool operator==(const Row&) const = default;
};

// The rows as the caller's thread took them, with the size of each block.
struct Taken {
  std::vector<Row> rows;
  std::vector<std::size_t> sizes;
  bool read_elsewhere = true;  // every row was read on another thread
  std::size_t added = 0;
};

Status walk(Db& db, const std::string& sql, std::size_t per_block, Taken& out,
            std::size_t fail_take_at = 0) {
  auto st = db.prepare(sql);
  testing::require(st);
  std::array<std::vector<Row>, kReadAheadBlocks> blocks;
  const auto caller = std::this_thread::get_id();
  return read_ahead(
      *st, per_block,
      [&](std::size_t b, std::size_t i, const Stmt& s) {
        if (i == 0) blocks[b].clear();
        EXPECT_EQ(blocks[b].size(), i);
        blocks[b].push_back({s.i64(0), s.text(1)});
        if (std::this_thread::get_id() == caller) out.read_elsewhere = false;
        ++out.added;
      },
      [&](std::size_t b, std::size_t rows) -> Status {
        if (out.sizes.size() + 1 == fail_take_at) return fail(CoreError::conflict("taker gave up"));
        // A reader that refilled a block still being taken would show here.
        if (out.sizes.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(blocks[b].size(), rows);
        out.rows.insert(out.rows.end(), blocks[b].begin(), blocks[b].end());
        out.sizes.push_back(rows);
        return {};
      });
}

TEST(ReadAhead, EveryRowOnceInOrderWhateverTheBlockSize) {
  struct Case {
    int rows;
    std::size_t per_block;
  };
  const Case cases[] = {{0, 4}, {1, 4}, {3, 4}, {4, 4}, {5, 4}, {100, 1}, {2000, 7}, {2048, 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows by " + std::to_string(c.per_block));
    Db db = memory_db();
    Taken t;
    ASSERT_TRUE(walk(db, numbers_sql(c.rows), c.per_block, t));
    std::vector<Row> want;
    for (int i = 1; i <= c.rows; ++i) want.push_back({i, "row " + std::to_string(i)});
    EXPECT_EQ(t.rows, want);
    // Full blocks, the last one holding what is left.
    for (std::size_t k = 0; k < t.sizes.size(); ++k) {
      if (k + 1 < t.sizes.size()) EXPECT_EQ(t.sizes[k], c.per_block);
      else EXPECT_GT(t.sizes[k], 0u);
    }
    EXPECT_TRUE(t.read_elsewhere);
  }
}

TEST(ReadAhead, AFailedStepMidwayIsReturned) {
  Db db = memory_db();
  Taken t;
  auto r = walk(db, numbers_sql(1000, 500), 16, t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Db);
  EXPECT_NE(error::diagnostic(r.error()).find("integer overflow"), std::string::npos)
      << error::diagnostic(r.error());
  // What was taken is a start of the rows, short of the failed one.
  ASSERT_LT(t.rows.size(), 500u);
  for (std::size_t i = 0; i < t.rows.size(); ++i) EXPECT_EQ(t.rows[i].n, std::int64_t(i + 1));
  auto after = db.one<std::int64_t>("SELECT 7");
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, 7);
}

TEST(ReadAhead, AFailedTakeStopsTheRead) {
  Db db = memory_db();
  Taken t;
  constexpr std::size_t kPer = 8;
  auto r = walk(db, numbers_sql(100'000), kPer, t, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Conflict);
  EXPECT_EQ(t.sizes, std::vector<std::size_t>{kPer});
  // The reader filled at most every block and the one given back, then stopped.
  EXPECT_LE(t.added, (kReadAheadBlocks + 1) * kPer);
  auto after = db.one<std::int64_t>("SELECT 7");
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, 7);
}

TEST(ReadAhead, AnExceptionOfEitherSideComesOutOfTheCall) {
  Db db = memory_db();
  for (bool in_reader : {true, false}) {
    SCOPED_TRACE(in_reader ? "reader" : "taker");
    auto st = db.prepare(numbers_sql(10'000));
    ASSERT_TRUE(st);
    std::size_t added = 0;
    EXPECT_THROW(read_ahead(
                     *st, 10,
                     [&](std::size_t, std::size_t, const Stmt&) {
                       if (in_reader && ++added == 35) throw std::runtime_error("reader");
                     },
                     [&](std::size_t, std::size_t) -> Status {
                       if (!in_reader) throw std::runtime_error("taker");
                       return {};
                     }),
                 std::runtime_error);
  }
}

}  // namespace read_ahead_test
}  // namespace tarvo
