// The reads ahead of a scan and a pay leave in the cache every page the
// write then needs of the indexes they are there for: also where the new
// entry lands in a full leaf, which the insert splits with its siblings.
// Run on the write's own connection here, every other tree read whole
// before: a page the write still reads from the file is one a read ahead
// on a reader would have left on the disk.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "core/sales/sales.h"
#include "testing/shop.h"
#include "testing/till_data.h"

namespace tarvo::sales {
namespace read_ahead_test {

const time::Date kToday = *time::parse_date("2026-03-10");

// Pages the connection read from the file since the last call.
int misses(Db& db) {
  int now = 0, high = 0;
  sqlite3_db_status(db.raw(), SQLITE_DBSTATUS_CACHE_MISS, &now, &high, 1);
  return now;
}

class TillReadAhead : public ::testing::Test {
 protected:
  testing::Shop shop;
  Db& db = shop.db();

  void SetUp() override {
    ASSERT_TRUE(testing::fill_till_data(db, {.variants = 3000, .invoices = 6000, .customers = 10}));
    // Every leaf full, as a bulk build leaves an index: the next insert
    // into any of them splits it.
    ASSERT_TRUE(db.exec_script("VACUUM; PRAGMA cache_size = -131072"));
  }

  // The cache emptied, then every tree read whole but `left_out`.
  void cold(const std::set<std::string>& left_out) {
    sqlite3_db_release_memory(db.raw());
    std::vector<std::string> trees;
    ASSERT_TRUE(db.each("SELECT name FROM sqlite_schema WHERE rootpage > 0",
                        [&](const Stmt& st) { trees.push_back(st.text(0)); }));
    for (const auto& t : trees) {
      if (left_out.contains(t)) continue;
      ASSERT_TRUE(db.one<std::int64_t>("SELECT count(*) FROM dbstat WHERE name = ?1", t)) << t;
    }
    misses(db);
  }

  // The trees' leaves, counted.
  std::int64_t leaves(const std::set<std::string>& trees) {
    std::int64_t n = 0;
    for (const auto& t : trees)
      n += db.one<std::int64_t>("SELECT count(*) FROM dbstat WHERE name = ?1 AND pagetype = 'leaf'", t)
               .value()
               .value_or(0);
    return n;
  }

  static std::string code(int variant) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "29%011d", variant);
    return buf;
  }
};

TEST_F(TillReadAhead, LeavesThePagesTheScanAndThePayInsertIntoInTheCache) {
  const std::set<std::string> scan_trees = {"invoice_lines_variant", "sqlite_autoindex_invoices_1"};
  const std::set<std::string> pay_trees = {"stock_movements_variant", "invoice_line_stock_batch_cost"};
  int device = 0;
  // Variants amid the others, so the new entries land between old ones;
  // other ones each time, into leaves no write has split yet.
  for (auto [ahead, variants] : {std::pair{false, std::vector<int>{1200, 1201, 2400}},
                                 std::pair{true, std::vector<int>{600, 601, 1800}}}) {
    SCOPED_TRACE(ahead ? "read ahead" : "none");
    Actor a = shop.owner();
    a.device = "جهاز " + std::to_string(++device);
    const auto scan_leaves = leaves(scan_trees);
    for (int v : variants) {
      cold(scan_trees);
      if (ahead) {
        ASSERT_TRUE(read_ahead_scan(db, a, code(v)));
        misses(db);
      }
      ASSERT_TRUE(scan_barcode(db, a, code(v), std::nullopt, kToday));
      if (ahead) EXPECT_EQ(misses(db), 0) << "scan of variant " << v;
      else EXPECT_GT(misses(db), 0) << "scan of variant " << v;
    }
    const auto pay_leaves = leaves(pay_trees);
    cold(pay_trees);
    if (ahead) {
      ASSERT_TRUE(read_ahead_pay(db, a));
      misses(db);
    }
    auto paid = pay(db, a, PayInput{{}, "", std::nullopt}, std::nullopt, kToday);
    ASSERT_TRUE(paid) << error::diagnostic(paid.error());
    if (ahead) EXPECT_EQ(misses(db), 0) << "pay";
    else EXPECT_GT(misses(db), 0) << "pay";
    // What makes the siblings count: the writes split full leaves.
    EXPECT_GT(leaves(scan_trees), scan_leaves);
    EXPECT_GT(leaves(pay_trees), pay_leaves);
  }
}

}  // namespace read_ahead_test
}  // namespace tarvo::sales
