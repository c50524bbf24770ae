// The items import's read ahead before each part's step leaves in the
// cache every page the step then needs of the trees the shop's items given
// stock write into among years of theirs, also where the new entry lands
// in a full leaf, which the insert splits with its siblings. Run on the
// step's own connection here, every other tree read whole before: a page
// the step still reads from the file is one a read ahead on a reader would
// have left on the disk.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fmt/format.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/legacy/import_job.h"
#include "core/sales/working_set.h"
#include "core/store/cache_only.h"
#include "core/store/db.h"
#include "core/store/lock_report.h"
#include "core/store/page_names.h"
#include "testing/cache_drop.h"
#include "testing/log_capture.h"
#include "testing/page_cache.h"
#include "testing/shop.h"
#include "testing/till_data.h"

namespace tarvo::legacy::import {
namespace import_read_ahead_test {

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Stock by their codes for every `step`th of the shop's items from the 37th.
std::string stock_file(int step) {
  std::string file = "الكود,اسم الصنف,اللون,الماركة,الكمية,سعر الشراء,سعر البيع\n";
  for (int v = 37; v < 3000; v += step) file += fmt::format("TZ-{:06d},صنف {},,,{},,\n", v, v, 1 + v % 5);
  return file;
}

// Only the rows that match an item of the shop.
Choices matched_only() {
  Choices choices;
  choices.include.matched = true;
  return choices;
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
    // The steps as they run while the disk keeps up, whatever the tests
    // before left: each alone, after the read ahead.
    db::forget_reads_from_disk();
    testing::Shop shop;
    Db& db = shop.db();
    ASSERT_TRUE(testing::fill_till_data(db, {.variants = 3000, .invoices = 2000, .customers = 10}));
    // Every leaf full, as a bulk build leaves an index.
    ASSERT_TRUE(db.exec_script("VACUUM; PRAGMA cache_size = -131072"));
    const auto leaves_before = testing::leaf_count(db, trees);
    Actor owner = shop.owner();
    owner.main_device = true;
    // Stock for the shop's items amid the others: more than one part.
    const std::string file = stock_file(83);
    const Choices choices = matched_only();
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


// On a shop whose kernel cache the disk's other work empties between the
// import's steps, and whose own connection's cache the import's writes
// pushed out, no step, staging or writing, reads from the file while it
// holds the shared mutex: what each reads is found first and read off it.
TEST(ImportReadAhead, NoStepReadsFromTheFileUnderTheMutexOnAnEmptiedCache) {
  static const std::string holder = "an items import's steps";
  testing::Shop shop;
  Db& db = shop.db();
  ASSERT_TRUE(testing::fill_till_data(db, {.variants = 3000, .invoices = 2000, .customers = 10}));
  // The program syncs a commit after it lets the mutex go: no sync here.
  ASSERT_TRUE(db.exec_script("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA synchronous = NORMAL"));
  auto reader = db::open_reader(shop.db_path());
  ASSERT_TRUE(reader) << error::diagnostic(reader.error());
  db::name_pages_of(shop.db_path());
  Actor owner = shop.owner();
  owner.main_device = true;
  // Stock for the shop's items, among years of their stock rows and
  // batches: more than one part.
  const std::string file = stock_file(61);
  const Choices choices = matched_only();
  const auto today = time::today();
  auto ready = ready_items(*reader, owner, "items.csv", bytes(file), choices, today);
  ASSERT_TRUE(ready) << error::diagnostic(ready.error());
  ASSERT_TRUE(*ready);

  // Each step on the shared connection under its mutex, as the program
  // runs it; before each new step both caches emptied. A call after a try
  // given up to read what it missed is the same step's.
  const auto files = testing::database_files(shop.db_path());
  std::mutex mutex;
  // The till's hot trees kept in the connection's cache, as the program
  // keeps them.
  auto kept = sales::WorkingSet::start(mutex, db, shop.db_path(), {.rest = std::chrono::hours(1)});
  ASSERT_TRUE(kept);
  ASSERT_TRUE((*kept)->wait_for_walks(1, std::chrono::minutes(3)));
  bool new_step = true;
  int tries = 0;
  auto at_a_step = [&] {
    if (!new_step) return;
    new_step = false;
    ASSERT_TRUE(testing::drop_cache_once(files));
  };
  Runner read = [&](const Step& s) { return s(*reader); };
  Runner ahead = [&](const Step& s) {
    at_a_step();
    return s(*reader);
  };
  Runner write = [&](const Step& s) -> Status {
    at_a_step();
    const auto misses = db::cache_only_misses();
    std::lock_guard g(mutex);
    db::Holder named(holder);
    db::MutexHold hold(std::chrono::steady_clock::now());
    auto st = s(db);
    new_step = db::cache_only_misses() == misses;
    ++tries;
    return st;
  };
  testing::LogCapture log(spdlog::level::warn);
  // The tills' holds read from the disk lately, as they do on such a disk.
  db::note_read_from_disk();
  const auto before = db::read_under_mutex(holder);
  auto done = commit_items_in_steps(read, write, ahead, owner, "items.csv", bytes(file), choices, today,
                                    BackupOutcome(std::string("/backups/manual.vorlx")), std::move(**ready));
  ASSERT_TRUE(done) << error::diagnostic(done.error());
  db::wait_pages_named();
  const auto after = db::read_under_mutex(holder);
  EXPECT_GT(tries, 8);
  EXPECT_EQ(after.pages, before.pages) << log.text();
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM stock_movements WHERE kind = 'import'").value(), 49);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM import_jobs").value(), 0);
}

}  // namespace import_read_ahead_test
}  // namespace tarvo::legacy::import
