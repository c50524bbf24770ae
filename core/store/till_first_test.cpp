// The program's background reading waits while a till's request waits on
// the disk, and goes on once it is answered; never while it holds the
// shared mutex (the till would wait for that).
#include "core/store/till_first.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "core/store/db.h"
#include "core/store/lock_report.h"
#include "testing/cache_drop.h"
#include "testing/shop.h"
#include "testing/slow_disk.h"

namespace tarvo {
namespace {

constexpr auto kBound = std::chrono::minutes(2);

// Waits up to kBound for `pred`.
template <class Pred>
bool eventually(Pred pred) {
  const auto until = std::chrono::steady_clock::now() + kBound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(TillFirst, BackgroundReadsWaitWhileATillRequestWaitsOnTheDisk) {
  for (const bool under_mutex : {false, true}) {
    SCOPED_TRACE(under_mutex ? "the background read holds the shared mutex" : "off the mutex");
    testing::Shop shop;
    // A table of a few thousand pages that neither reader has read, its end
    // far past what the kernel reads ahead of the till's read.
    ASSERT_TRUE(shop.db().exec_script(R"(
      CREATE TABLE pad (id INTEGER PRIMARY KEY, b BLOB NOT NULL);
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)
        INSERT INTO pad SELECT i, randomblob(3000) FROM n;
      PRAGMA wal_checkpoint(TRUNCATE);)"));
    // Out of the system's cache: the background's reads would wait on the disk.
    ASSERT_TRUE(testing::drop_cache_once(testing::database_files(shop.db_path())));
    auto till_reader = db::open_reader(shop.db_path());
    auto background_reader = db::open_reader(shop.db_path());
    ASSERT_TRUE(till_reader && background_reader);
    for (Db* r : {&*till_reader, &*background_reader})
      ASSERT_TRUE(r->one<std::int64_t>("SELECT count(*) FROM sqlite_schema"));
    // No bound of its own in the way: the background waits as long as the till.
    db::set_give_way_at_most_for_tests(std::chrono::hours(1));
    testing::SlowDisk disk;
    auto till = std::async(std::launch::async, [&] {
      db::TillRequest request;
      disk.hold_this_thread();
      return till_reader->one<std::int64_t>("SELECT length(b) FROM pad WHERE id = 10").has_value();
    });
    const bool held = disk.wait_until_held(kBound);
    const std::int64_t waits = db::background_waits();
    std::atomic<bool> read = false;
    auto background = std::async(std::launch::async, [&] {
      db::BackgroundReads gives_way;
      std::optional<db::MutexHold> hold;
      if (under_mutex) hold.emplace(std::chrono::steady_clock::now());
      const bool ok = background_reader->one<std::int64_t>("SELECT sum(length(b)) FROM pad WHERE id > 3500").has_value();
      read = true;
      return ok;
    });
    if (held) {
      if (under_mutex) {
        // It reads while the till's read still waits on the disk.
        EXPECT_TRUE(eventually([&] { return read.load(); }));
        EXPECT_GT(disk.background_reads_beside_tills(), 0);
      } else {
        // It waits for the till before its first read reaches the disk.
        EXPECT_TRUE(eventually([&] { return db::background_waits() > waits; }));
        EXPECT_EQ(disk.background_reads(), 0);
        EXPECT_FALSE(read.load());
      }
    } else {
      ADD_FAILURE() << "the till's read never reached the disk";
    }
    disk.release();
    if (till.wait_for(kBound) != std::future_status::ready || background.wait_for(kBound) != std::future_status::ready) {
      db::set_give_way_at_most_for_tests(db::kGiveWayAtMost);
      FAIL() << "a read never ended";
    }
    EXPECT_TRUE(till.get());
    EXPECT_TRUE(background.get());
    db::set_give_way_at_most_for_tests(db::kGiveWayAtMost);
    EXPECT_GT(disk.background_reads(), 0);
    // Off the mutex, every one of its reads came after the till's answer.
    if (!under_mutex) {
      EXPECT_EQ(disk.background_reads_beside_tills(), 0);
    }
    EXPECT_EQ(db::till_requests_in_flight(), 0);
  }
}

}  // namespace
}  // namespace tarvo
