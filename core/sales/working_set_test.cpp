// After a walk the till's pages are in the shared connection's own cache,
// sized for them: reading them again reads nothing from the file, also once
// other work has pushed them out and the next walk has run.
#include "core/sales/working_set.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>

#include "testing/page_cache.h"
#include "testing/shop.h"
#include "testing/till_data.h"

namespace tarvo {
namespace working_set_test {


// What a scan and a pay read of the set, every row of it.
void read_the_set(Db& db) {
  for (const char* sql :
       {"SELECT sum(length(sku)), sum(price_piasters) FROM variants NOT INDEXED",
        "SELECT count(*) FROM variants INDEXED BY variants_barcode WHERE barcode > ''",
        "SELECT sum(qty_remaining) FROM batches NOT INDEXED", "SELECT count(*) FROM products NOT INDEXED"})
    ASSERT_TRUE(db.one<std::int64_t>(sql)) << sql;
}

TEST(WorkingSet, AWalkLeavesTheTillsPagesInTheSharedCache) {
  testing::Shop shop;
  Db& db = shop.db();
  ASSERT_TRUE(testing::fill_till_data(db, {.variants = 3000, .invoices = 2000, .customers = 10}));
  std::mutex m;
  {
    std::lock_guard g(m);
    // Small, and emptied: as a busy shop's cache after other work.
    ASSERT_TRUE(db.exec_script("PRAGMA cache_size = -256"));
    sqlite3_db_release_memory(db.raw());
  }
  auto kept = sales::WorkingSet::start(m, db, shop.db_path(), {.rest = std::chrono::milliseconds(10)});
  ASSERT_TRUE(kept);
  (*kept)->wait_for_walks(1);
  const std::int64_t kib = (*kept)->set_kib();
  EXPECT_GT(kib, 0);
  std::unique_lock g(m);
  EXPECT_EQ(db.one<std::int64_t>("PRAGMA cache_size").value(), -(sales::kKeptKib + kib));
  testing::cache_misses(db);
  read_the_set(db);
  EXPECT_EQ(testing::cache_misses(db), 0);

  // Pushed out, the pages come from the file again, until the next walk.
  sqlite3_db_release_memory(db.raw());
  read_the_set(db);
  EXPECT_GT(testing::cache_misses(db), 0);
  sqlite3_db_release_memory(db.raw());
  const auto walked = (*kept)->walks();
  g.unlock();
  // A walk under way may have read parts before the release.
  (*kept)->wait_for_walks(walked + 2);
  g.lock();
  testing::cache_misses(db);
  read_the_set(db);
  EXPECT_EQ(testing::cache_misses(db), 0);
}

}  // namespace working_set_test
}  // namespace tarvo
