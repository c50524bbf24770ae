// The reads ahead of a scan and a pay leave in the cache every page the
// write then needs of the indexes they are there for: also where the new
// entry lands in a full leaf, which the insert splits with its siblings.
// Run on the write's own connection here, every other tree read whole
// before: a page the write still reads from the file is one a read ahead
// on a reader would have left on the disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/sales/sales.h"
#include "testing/page_cache.h"
#include "testing/shop.h"
#include "testing/till_data.h"

namespace tarvo::sales {
namespace read_ahead_test {

const time::Date kToday = *time::parse_date("2026-03-10");

using testing::cache_all_but;
using testing::cache_misses;
using testing::leaf_count;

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

  static std::string code(int variant) { return testing::till_barcode(variant); }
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
    const auto scan_leaves = leaf_count(db, scan_trees);
    for (int v : variants) {
      cache_all_but(db, scan_trees);
      if (ahead) {
        ASSERT_TRUE(read_ahead_scan(db, a, code(v)));
        cache_misses(db);
      }
      ASSERT_TRUE(scan_barcode(db, a, code(v), std::nullopt, kToday));
      if (ahead) EXPECT_EQ(cache_misses(db), 0) << "scan of variant " << v;
      else EXPECT_GT(cache_misses(db), 0) << "scan of variant " << v;
    }
    const auto pay_leaves = leaf_count(db, pay_trees);
    cache_all_but(db, pay_trees);
    if (ahead) {
      ASSERT_TRUE(read_ahead_pay(db, a));
      cache_misses(db);
    }
    auto paid = pay(db, a, PayInput{{}, "", std::nullopt}, std::nullopt, kToday);
    ASSERT_TRUE(paid) << error::diagnostic(paid.error());
    if (ahead) EXPECT_EQ(cache_misses(db), 0) << "pay";
    else EXPECT_GT(cache_misses(db), 0) << "pay";
    // What makes the siblings count: the writes split full leaves.
    EXPECT_GT(leaf_count(db, scan_trees), scan_leaves);
    EXPECT_GT(leaf_count(db, pay_trees), pay_leaves);
  }
}

}  // namespace read_ahead_test
}  // namespace tarvo::sales
