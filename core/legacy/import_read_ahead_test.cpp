// The items import's read ahead before each part's step leaves in the
// cache every page the step then needs of the trees the shop's items given
// stock write into among years of theirs, also where the new entry lands
// in a full leaf, which the insert splits with its siblings. Run on the
// step's own connection here, every other tree read whole before: a page
// the step still reads from the file is one a read ahead on a reader would
// have left on the disk.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/legacy/import_job.h"
#include "testing/page_cache.h"
#include "testing/shop.h"
#include "testing/till_data.h"

namespace tarvo::legacy::import {
namespace import_read_ahead_test {

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ImportReadAhead, LeavesThePagesAPartsStockRowsGoInInTheCache) {
  const std::set<std::string> trees = {"stock_movements_variant", "batches_unbought"};
  // The trees left out of the cache or not, read ahead or not. Pages of no
  // tree (the free list's) the steps read either way.
  struct Case {
    const char* name;
    bool left_out, ahead;
  };
  std::map<std::string, int> missed_by;
  for (const Case c : {Case{"all cached", false, false}, Case{"none", true, false}, Case{"read ahead", true, true}}) {
    SCOPED_TRACE(c.name);
    testing::Shop shop;
    Db& db = shop.db();
    ASSERT_TRUE(testing::fill_till_data(db, {.variants = 3000, .invoices = 2000, .customers = 10}));
    // Every leaf full, as a bulk build leaves an index.
    ASSERT_TRUE(db.exec_script("VACUUM; PRAGMA cache_size = -131072"));
    const auto leaves_before = testing::leaf_count(db, trees);
    Actor owner = shop.owner();
    owner.main_device = true;
    // Stock for the shop's items amid the others, by their codes: more
    // than one part.
    std::string file = "الكود,اسم الصنف,اللون,الماركة,الكمية,سعر الشراء,سعر البيع\n";
    for (int v = 37; v < 3000; v += 83) file += fmt::format("TZ-{:06d},صنف {},,,{},,\n", v, v, 1 + v % 5);
    Choices choices;
    choices.include.matched = true;
    const auto today = time::today();
    auto ready = ready_items(db, owner, "items.csv", bytes(file), choices, today);
    ASSERT_TRUE(ready) << error::diagnostic(ready.error());
    ASSERT_TRUE(*ready);

    // Before each part's step: the cache emptied, every other tree read
    // whole, then the read ahead.
    bool armed = false;
    int parts = 0, missed = 0;
    Runner read = [&](const Step& s) { return s(db); };
    Runner ahead_runner = [&](const Step& s) -> Status {
      testing::cache_all_but(db, c.left_out ? trees : std::set<std::string>{});
      if (c.ahead) TRY(s(db));
      testing::cache_misses(db);
      armed = true;
      return {};
    };
    Runner write = [&](const Step& s) -> Status {
      auto st = s(db);
      if (armed) {
        missed += testing::cache_misses(db);
        ++parts;
        armed = false;
      }
      return st;
    };
    auto done = commit_items_in_steps(read, write, ahead_runner, owner, "items.csv", bytes(file), choices, today,
                                      BackupOutcome(std::string("/backups/manual.vorlx")), std::move(**ready));
    ASSERT_TRUE(done) << error::diagnostic(done.error());
    EXPECT_GT(parts, 2);
    missed_by[c.name] = missed;
    // What makes the siblings count: the stock rows split full leaves.
    EXPECT_GT(testing::leaf_count(db, trees), leaves_before);
    EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM stock_movements WHERE kind = 'import'").value(), 36);
  }
  EXPECT_GT(missed_by["none"], missed_by["all cached"]);
  EXPECT_EQ(missed_by["read ahead"], missed_by["all cached"]);
}

}  // namespace import_read_ahead_test
}  // namespace tarvo::legacy::import
