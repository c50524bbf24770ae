// The program's background reading waits while a till's request waits on
// the disk, and goes on once it is answered; never while it holds the
// shared mutex (the till would wait for that).
#include "core/store/till_first.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <vector>
#include <thread>

#include "core/store/db.h"
#include "core/store/lock_report.h"
#include "core/store/page_names.h"
#include "core/store/wal_writes.h"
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

// A table of 4,000 rows of 3,000 bytes, one a page, written in the file's
// order (what a table walked in order from the disk reads one after the
// other) and checkpointed into the file: its leaves in the rows' order and
// its inner pages.
struct Pad {
  std::vector<std::int64_t> leaves;
  std::vector<std::int64_t> inner;
};
Pad make_pad(Db& db) {
  Pad pad;
  EXPECT_TRUE(db.exec_script(R"(
    CREATE TABLE pad (id INTEGER PRIMARY KEY, b BLOB NOT NULL);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)
      INSERT INTO pad SELECT i, randomblob(3000) FROM n;
    PRAGMA wal_checkpoint(TRUNCATE);)"));
  EXPECT_TRUE(db.each("SELECT pageno, pagetype FROM dbstat WHERE name = 'pad' ORDER BY path", [&](const Stmt& st) {
    (st.text(1) == "leaf" ? pad.leaves : pad.inner).push_back(st.i64(0));
  }));
  return pad;
}

// A till request whose read of row `id` of the pad waits on `disk` from its
// first read there until let go.
std::future<bool> held_till_read(testing::SlowDisk& disk, Db& reader, std::int64_t id) {
  return std::async(std::launch::async, [&disk, &reader, id] {
    db::TillRequest request;
    disk.hold_this_thread();
    return reader.one<std::int64_t>("SELECT length(b) FROM pad WHERE id = ?1", id).has_value();
  });
}

TEST(TillFirst, BackgroundReadsWaitWhileATillRequestWaitsOnTheDisk) {
  for (const bool under_mutex : {false, true}) {
    SCOPED_TRACE(under_mutex ? "the background read holds the shared mutex" : "off the mutex");
    testing::Shop shop;
    // A table of a few thousand pages that neither reader has read, its end
    // far past what the kernel reads ahead of the till's read.
    make_pad(shop.db());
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
    auto till = held_till_read(disk, *till_reader, 10);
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

// A background read of pages the system's cache lacks, reading on from its
// last, reads each aligned part of kBackgroundReadBytes around them, and
// nothing past them of the system's own read-ahead: on an old disk a till's
// read would wait behind megabytes of it. Nor does it reach the disk before
// the till's answer, not even through a read that only asks the cache.
TEST(TillFirst, ABackgroundReadReadsItsAlignedPartAndNothingAhead) {
  testing::Shop shop;
  const auto [leaves, inner] = make_pad(shop.db());
  ASSERT_EQ(leaves.size(), 4000u);
  constexpr std::int64_t kPage = 4096;
  constexpr std::int64_t kPart = db::kBackgroundReadBytes;
  auto part_of = [&](std::int64_t page) { return (page - 1) * kPage / kPart; };
  // The last row read sits on the last page of its part, the next part and
  // the one after hold leaves only (no inner page the read's descent reads),
  // and the rows before it lie in order; all far past the schema, which a
  // connection reads first (the system reads a megabyte or more past it).
  std::size_t last = 0;
  for (std::size_t i = 2000; i + 200 < leaves.size() && !last; ++i) {
    if ((leaves[i] * kPage) % kPart != 0) continue;
    bool in_order = true;
    for (std::size_t j = i - 150; j <= i && in_order; ++j) in_order = leaves[j] == leaves[j - 1] + 1;
    const bool clear = std::none_of(inner.begin(), inner.end(), [&](std::int64_t p) {
      return part_of(p) > part_of(leaves[i]) && part_of(p) <= part_of(leaves[i]) + 2;
    });
    if (in_order && clear) last = i;
  }
  ASSERT_NE(last, 0u) << "no run of leaves in the file's order";
  const std::int64_t first_id = static_cast<std::int64_t>(last) - 149;  // rows are 1-based: leaf i holds id i + 1
  const std::int64_t last_id = static_cast<std::int64_t>(last) + 1;
  const std::int64_t first_at = (leaves[last - 150] - 1) * kPage;
  const std::int64_t after = (leaves[last] - 1) * kPage + kPage;  // the end of the last row's part

  ASSERT_TRUE(testing::drop_cache_once(testing::database_files(shop.db_path())));
  auto till_reader = db::open_reader(shop.db_path());
  auto background_reader = db::open_reader(shop.db_path());
  ASSERT_TRUE(till_reader && background_reader);
  ASSERT_TRUE(background_reader->one<std::int64_t>("SELECT count(*) FROM sqlite_schema"));
  ASSERT_TRUE(till_reader->one<std::int64_t>("SELECT count(*) FROM sqlite_schema"));
  auto cached = [&](std::int64_t at, std::int64_t n) {
    return db::pages_in_system_cache(background_reader->raw(), at, n);
  };
  ASSERT_EQ(cached(first_at, kPage), 0) << "the kernel tells what its cache holds";

  db::set_give_way_at_most_for_tests(std::chrono::hours(1));
  testing::SlowDisk disk;
  auto till = held_till_read(disk, *till_reader, 4000);
  ASSERT_TRUE(disk.wait_until_held(kBound)) << "the till's read never reached the disk";
  const std::int64_t waits = db::background_waits();
  auto background = std::async(std::launch::async, [&] {
    db::BackgroundReads gives_way;
    std::int64_t sum = 0;
    const bool ok = background_reader
                        ->each("SELECT length(b) FROM pad WHERE id >= ?1 ORDER BY id LIMIT ?2",
                               [&](const Stmt& st) { sum += st.i64(0); }, first_id, last_id - first_id + 1)
                        .has_value();
    return ok && sum == 3000 * (last_id - first_id + 1);
  });
  const bool waited = eventually([&] { return db::background_waits() > waits; });
  EXPECT_TRUE(waited);
  // While it waits, nothing of the rows it asks for has been read.
  EXPECT_EQ(cached(first_at, after - first_at), 0);
  disk.release();
  const bool ended =
      till.wait_for(kBound) == std::future_status::ready && background.wait_for(kBound) == std::future_status::ready;
  db::set_give_way_at_most_for_tests(db::kGiveWayAtMost);
  ASSERT_TRUE(ended) << "a read never ended";
  EXPECT_TRUE(till.get());
  EXPECT_TRUE(background.get());
  // Its parts whole, from the start of the first row's part on,
  const std::int64_t from = first_at / kPart * kPart;
  EXPECT_EQ(cached(from, after - from), (after - from) / kPage);
  // and nothing past the last one's.
  EXPECT_EQ(cached(after, 2 * kPart), 0);
  // A read here and there takes its own pages, not a part each (on a disk
  // whose cache is emptied under it that would be many times the bytes).
  const std::int64_t lone = (leaves[3899] - 1) * kPage / kPart * kPart;
  ASSERT_EQ(cached(lone, kPart), 0);
  {
    db::BackgroundReads gives_way;
    ASSERT_TRUE(background_reader->one<std::int64_t>("SELECT length(b) FROM pad WHERE id = 3900"));
  }
  EXPECT_LT(cached(lone, kPart), kPart / kPage / 4);
}

// A till request's read of a page while the disk was slow lately, where the
// system's cache holds none of the aligned part of kTillPartBytes around
// it, reads the whole part in that one read: on an old disk it costs what
// the page alone does, and the pages beside it are mostly the next
// requests'. Not while the disk was quick lately, not once the tills'
// trees are in (read_till_parts off), not for the program's own reads, and not
// where the cache already holds some of the part (its page alone then).
TEST(TillFirst, ATillsColdReadWhileTheDiskIsSlowTakesItsAlignedPart) {
  testing::Shop shop;
  const auto [leaves, inner] = make_pad(shop.db());
  ASSERT_EQ(leaves.size(), 4000u);
  constexpr std::int64_t kPage = 4096;
  constexpr std::int64_t kPart = db::kTillPartBytes;
  auto part_of = [&](std::int64_t page) { return (page - 1) * kPage / kPart; };
  // A row whose leaf and the next row's share a part that holds no inner
  // page (the descent's own reads), at or after `from`: its index.
  auto row_near = [&](std::size_t from) -> std::size_t {
    for (std::size_t i = from; i + 1 < leaves.size(); ++i) {
      const bool clear = std::none_of(inner.begin(), inner.end(), [&](std::int64_t p) {
        return part_of(p) == part_of(leaves[i]);
      });
      if (clear && part_of(leaves[i + 1]) == part_of(leaves[i])) return i;
    }
    return 0;
  };
  ASSERT_TRUE(testing::drop_cache_once(testing::database_files(shop.db_path())));
  auto reader = db::open_reader(shop.db_path());
  ASSERT_TRUE(reader);
  ASSERT_TRUE(db::read_as_asked(reader->raw()));
  ASSERT_TRUE(reader->one<std::int64_t>("SELECT count(*) FROM pad WHERE id < 0"));
  auto cached = [&](std::int64_t at, std::int64_t n) { return db::pages_in_system_cache(reader->raw(), at, n); };
  auto read_row = [&](std::size_t leaf) {  // leaf i holds row i + 1
    return reader->one<std::int64_t>("SELECT length(b) FROM pad WHERE id = ?1", static_cast<std::int64_t>(leaf) + 1)
        .has_value();
  };
  struct Case {
    const char* what;
    bool till;
    bool parts;
    bool slow;
    bool some_cached;
    std::size_t near;
    bool whole;
  };
  for (const Case& c : {Case{"slow lately, its part cold", true, true, true, false, 1000, true},
                        Case{"quick lately", true, true, false, false, 2000, false},
                        Case{"the tills' trees in", true, false, true, false, 2500, false},
                        Case{"not a till's read (the walk's)", false, true, true, false, 1500, false},
                        Case{"slow lately, a page of its part cached", true, true, true, true, 3000, false}}) {
    SCOPED_TRACE(c.what);
    const std::size_t i = row_near(c.near);
    ASSERT_NE(i, 0u);
    const std::int64_t from = part_of(leaves[i]) * kPart;
    ASSERT_EQ(cached(from, kPart), 0) << "the kernel tells what its cache holds";
    if (c.some_cached) {
      db::forget_reads_from_disk();
      ASSERT_TRUE(read_row(i + 1));
      ASSERT_EQ(cached(from, kPart), 1);
    }
    if (c.slow) db::note_read_from_disk();
    else db::forget_reads_from_disk();
    db::read_till_parts(c.parts);
    {
      std::optional<db::TillRequest> till;
      if (c.till) till.emplace();
      ASSERT_TRUE(read_row(i));
    }
    db::read_till_parts(false);
    if (c.whole) {
      EXPECT_EQ(cached(from, kPart), kPart / kPage);
    } else {
      EXPECT_EQ(cached(from, kPart), c.some_cached ? 2 : 1);
    }
  }
  db::forget_reads_from_disk();
}

// The record's lines name their pages by walking the trees on a reader of
// the namer's own, from the disk: those reads wait for a till's as the
// other background work's do, and the line goes out named after it.
TEST(TillFirst, TheRecordsPageNamesWaitWhileATillRequestWaitsOnTheDisk) {
  testing::Shop shop;
  const auto [leaves, inner] = make_pad(shop.db());
  ASSERT_EQ(leaves.size(), 4000u);
  ASSERT_TRUE(testing::drop_cache_once(testing::database_files(shop.db_path())));
  auto till_reader = db::open_reader(shop.db_path());
  ASSERT_TRUE(till_reader);
  // The schema's pages alone: the system's read-ahead past them, marked
  // for more as the walk reads on, would bring the table in behind the
  // file layer's back.
  ASSERT_TRUE(db::read_as_asked(till_reader->raw()));
  ASSERT_TRUE(till_reader->one<std::int64_t>("SELECT count(*) FROM sqlite_schema"));
  db::name_pages_of(shop.db_path());
  db::set_give_way_at_most_for_tests(std::chrono::hours(1));
  testing::SlowDisk disk;
  auto till = held_till_read(disk, *till_reader, 10);
  ASSERT_TRUE(disk.wait_until_held(kBound)) << "the till's read never reached the disk";
  const std::int64_t waits = db::background_waits();
  const std::string line = "a line whose page the namer walks for";
  db::log_with_pages(line, {static_cast<std::uint32_t>(leaves[3000])});
  auto out = [&] { return db::last_named_line().starts_with(line); };
  EXPECT_TRUE(eventually([&] { return db::background_waits() > waits || out(); }));
  EXPECT_GT(db::background_waits(), waits);
  EXPECT_FALSE(out()) << "its walk read the disk while the till's read waited there";
  EXPECT_EQ(disk.background_reads(), 0);
  disk.release();
  const bool ended = till.wait_for(kBound) == std::future_status::ready;
  db::wait_pages_named();
  db::set_give_way_at_most_for_tests(db::kGiveWayAtMost);
  ASSERT_TRUE(ended) << "the till's read never ended";
  EXPECT_TRUE(till.get());
  EXPECT_EQ(db::last_named_line(), fmt::format("{}; read: 1 page of pad ({})", line, leaves[3000]));
}

}  // namespace
}  // namespace tarvo
