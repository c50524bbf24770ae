// After a walk the till's pages are in the shared connection's own cache,
// sized for them and kept there: reading them again reads nothing from the
// file, whatever else the connection has read meanwhile.
#include "core/sales/working_set.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "core/base/stop.h"
#include "core/sales/sales.h"
#include "core/store/cache_only.h"
#include "core/store/db.h"
#include "core/store/kept_pages.h"
#include "core/store/lock_report.h"
#include "core/store/till_first.h"
#include "core/store/wal_writes.h"
#include "testing/cache_drop.h"
#include "testing/log_capture.h"
#include "testing/page_cache.h"
#include "testing/shop.h"
#include "testing/slow_disk.h"
#include "testing/till_data.h"

namespace tarvo {
namespace working_set_test {


// A small shop's till data, then `pragmas` and the shared connection's
// cache emptied.
void small_shop(Db& db, const char* pragmas) {
  ASSERT_TRUE(testing::fill_till_data(db, {.variants = 3000, .invoices = 2000, .customers = 10}));
  ASSERT_TRUE(db.exec_script(pragmas));
  sqlite3_db_release_memory(db.raw());
}

// Every wait on a walk: long enough for any machine, failing the test
// rather than hanging it should the walk never end.
constexpr auto kWalkWait = std::chrono::minutes(3);

// The system's cache of the shop's files emptied each time a step's read
// on the reader ends (a disk slower than the cache keeps what it read),
// or with `every_read` each time any read of the walk's reader ends (a
// cache that keeps nothing the reader brings), while it lives or until
// stop.
class DropAfterEachStepRead {
 public:
  explicit DropAfterEachStepRead(const std::filesystem::path& db, bool every_read = false) {
    files_ = testing::database_files(db);
    dropped_ = 0;
    every_read_ = every_read;
    stop::set_point_hook_for_tests([](std::string_view step) {
      const bool read = step == "the working set's step read on its reader" ||
                        (every_read_ && step == "the working set's missed pages read on its reader");
      if (read && testing::drop_cache_once(files_)) ++dropped_;
    });
  }
  ~DropAfterEachStepRead() { stop(); }
  void stop() { stop::set_point_hook_for_tests(nullptr); }
  int dropped() const { return dropped_.load(); }
  const std::vector<std::filesystem::path>& files() const { return files_; }

 private:
  static inline std::vector<std::filesystem::path> files_;
  static inline std::atomic<int> dropped_{0};
  static inline std::atomic<bool> every_read_{false};
};

// The walk started on an emptied cache, emptied again each time a step's
// read on the reader ends, and its first walk waited for; the drops made
// after those reads.
void walk_losing_each_step_read(std::mutex& m, testing::Shop& shop, std::unique_ptr<sales::WorkingSet>& kept,
                                int& dropped) {
  DropAfterEachStepRead drops(shop.db_path());
  ASSERT_TRUE(testing::drop_cache_once(drops.files()));
  auto started = sales::WorkingSet::start(m, shop.db(), shop.db_path(), {.rest = std::chrono::hours(1)});
  ASSERT_TRUE(started);
  kept = std::move(*started);
  ASSERT_TRUE(kept->wait_for_walks(1, kWalkWait));
  drops.stop();
  dropped = drops.dropped();
  ASSERT_GT(dropped, 0);
}

// What a scan and a pay read of the set, every row of it.
void read_the_set(Db& db) {
  for (const char* sql :
       {"SELECT sum(length(sku)), sum(price_piasters) FROM variants NOT INDEXED",
        "SELECT count(*) FROM variants INDEXED BY variants_barcode WHERE barcode > ''",
        "SELECT sum(qty_remaining) FROM batches NOT INDEXED", "SELECT count(*) FROM products NOT INDEXED"})
    ASSERT_TRUE(db.one<std::int64_t>(sql)) << sql;
}

TEST(WorkingSet, AWalkLeavesTheTillsPagesInTheSharedCacheWhateverIsReadPastThem) {
  testing::Shop shop;
  Db& db = shop.db();
  ASSERT_TRUE(testing::fill_till_data(db, {.variants = 3000, .invoices = 2000, .customers = 10}));
  std::mutex m;
  {
    std::lock_guard g(m);
    // 24 MiB of rows no till reads, several times the cache.
    ASSERT_TRUE(db.exec_script(R"(
      CREATE TABLE elsewhere (id INTEGER PRIMARY KEY, pad BLOB NOT NULL);
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000)
        INSERT INTO elsewhere SELECT i, randomblob(4000) FROM n;)"));
    // Small, and emptied: as a busy shop's cache after other work.
    ASSERT_TRUE(db.exec_script("PRAGMA cache_size = -256"));
    sqlite3_db_release_memory(db.raw());
  }
  auto kept = sales::WorkingSet::start(m, db, shop.db_path(), {.rest = std::chrono::hours(1)});
  ASSERT_TRUE(kept);
  ASSERT_TRUE((*kept)->wait_for_walks(1, kWalkWait));
  const std::int64_t kib = (*kept)->set_kib();
  EXPECT_GT(kib, 0);
  std::unique_lock g(m);
  EXPECT_LE(db.one<std::int64_t>("PRAGMA cache_size").value(), -(sales::kKeptKib + kib));
  testing::cache_misses(db);
  read_the_set(db);
  EXPECT_EQ(testing::cache_misses(db), 0);

  // The set's pages are the ones the cache keeps: the least used out first
  // would have let them go for these.
  ASSERT_TRUE(db.one<std::int64_t>("SELECT sum(length(pad)) FROM elsewhere"));
  sqlite3_db_release_memory(db.raw());
  testing::cache_misses(db);
  read_the_set(db);
  EXPECT_EQ(testing::cache_misses(db), 0);

  // Rows gone from the set: the next walk lets their pages go.
  const std::int64_t before = db::kept_pages(db.raw());
  ASSERT_TRUE(db.exec("DELETE FROM variant_last_sales"));
  g.unlock();
  (*kept)->walk_again();
  ASSERT_TRUE((*kept)->wait_for_walks(2, kWalkWait));
  g.lock();
  EXPECT_LT(db::kept_pages(db.raw()), before);
}

// Another connection's commit (the statistics taken at the start on their
// own, the WAL worker's start over) empties the shared connection's whole
// cache, the set with it; the cache asks for a walk then, which brings the
// set back without waiting out the rest.
TEST(WorkingSet, AnotherConnectionsCommitBringsAWalkThatBringsTheSetBack) {
  testing::Shop shop;
  Db& db = shop.db();
  ASSERT_TRUE(testing::fill_till_data(db, {.variants = 3000, .invoices = 2000, .customers = 10}));
  std::mutex m;
  auto kept = sales::WorkingSet::start(m, db, shop.db_path(), {.rest = std::chrono::hours(1)});
  ASSERT_TRUE(kept);
  ASSERT_TRUE((*kept)->wait_for_walks(1, kWalkWait));
  std::unique_lock g(m);
  testing::cache_misses(db);
  read_the_set(db);
  EXPECT_EQ(testing::cache_misses(db), 0);
  ASSERT_TRUE(db::refresh_statistics(db, shop.db_path()));
  read_the_set(db);
  EXPECT_GT(testing::cache_misses(db), 0);
  g.unlock();
  // An hour's rest: only the walk the cache asked for comes now.
  ASSERT_TRUE((*kept)->wait_for_walks(2, kWalkWait));
  g.lock();
  testing::cache_misses(db);
  read_the_set(db);
  EXPECT_EQ(testing::cache_misses(db), 0);
}

// A shop's years of received batches, spent long ago, are no part of the
// set: it holds the open batches' rows, wherever they lie in the table, and
// its size is the same as on a shop with those open batches and no history.
TEST(WorkingSet, ItKeepsTheOpenBatchesRowsAndNotTheSpentOnes) {
  std::map<bool, std::int64_t> set_kib;
  for (bool history : {false, true}) {
    SCOPED_TRACE(history ? "years of spent batches" : "no history");
    testing::Shop shop;
    Db& db = shop.db();
    ASSERT_TRUE(testing::fill_till_data(db, {.variants = 3000, .invoices = 2000, .customers = 10}));
    // With history 30,000 batches received and spent, of which every 500th
    // is still open among them (a slow seller's); without, those 60 open
    // ones alone. Then on both this year's 3,000, open.
    ASSERT_TRUE(db.exec_script(fmt::format(R"(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000)
      INSERT INTO batches (variant_id, qty_received, qty_remaining, cost_piasters, received_at, source)
        SELECT 1 + i % 3000, 5, CASE WHEN i % 500 = 0 THEN 5 ELSE 0 END, 600, '2024-01-01T00:00:00.000Z',
               'receive' FROM n WHERE {} OR i % 500 = 0;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
      INSERT INTO batches (variant_id, qty_received, qty_remaining, cost_piasters, received_at, source)
        SELECT i, 5, 5, 600, '2026-01-01T00:00:00.000Z', 'receive' FROM n;
      PRAGMA cache_size = -256;)",
                                           history ? 1 : 0)));
    sqlite3_db_release_memory(db.raw());
    std::mutex m;
    auto kept = sales::WorkingSet::start(m, db, shop.db_path(), {.rest = std::chrono::hours(1)});
    ASSERT_TRUE(kept);
    ASSERT_TRUE((*kept)->wait_for_walks(1, kWalkWait));
    set_kib[history] = (*kept)->set_kib();
    std::lock_guard g(m);
    testing::cache_misses(db);
    // Every open batch's row, found as the scan finds a variant's.
    ASSERT_TRUE(db.one<std::int64_t>(
        "SELECT sum(markdown_bps) FROM batches INDEXED BY batches_open_value WHERE qty_remaining > 0"));
    EXPECT_EQ(testing::cache_misses(db), 0);
    if (history) {
      ASSERT_TRUE(db.one<std::int64_t>("SELECT sum(markdown_bps) FROM batches NOT INDEXED WHERE qty_remaining = 0"));
      EXPECT_GT(testing::cache_misses(db), 0) << "the spent batches' rows were walked";
    }
  }
  // The 60 open ones among the spent may each lie on a leaf of its own.
  testing::Shop shop;
  const std::int64_t page_kib = shop.db().one<std::int64_t>("PRAGMA page_size").value().value_or(0) / 1024;
  EXPECT_LE(set_kib[true], set_kib[false] + 60 * page_kib + 32);
}

// The set's size is what a walk keeps: a walk over a set kept since reads
// little of the file (measuring it would read all of it on the reader), and
// one that finds it grown past its cache's room grows the cache and keeps
// all of it.
TEST(WorkingSet, AWalkKeepsAGrownSetWholeAndReadsLittleOfAKeptOne) {
  testing::Shop shop;
  Db& db = shop.db();
  ASSERT_TRUE(testing::fill_till_data(db, {.variants = 3000, .invoices = 2000, .customers = 10}));
  std::mutex m;
  auto kept = sales::WorkingSet::start(m, db, shop.db_path(), {.rest = std::chrono::hours(1)});
  ASSERT_TRUE(kept);
  ASSERT_TRUE((*kept)->wait_for_walks(1, kWalkWait));
  // The start's read of the read-ahead trees is not the next walk's.
  ASSERT_TRUE((*kept)->wait_for_read_ahead(kWalkWait));
  const std::int64_t first = (*kept)->set_kib();
  const std::int64_t page_kib = db.one<std::int64_t>("PRAGMA page_size").value().value_or(0) / 1024;
  EXPECT_EQ(first, db::kept_pages(db.raw()) * page_kib);
  auto walk = [&](std::int64_t n) {
    (*kept)->walk_again();
    ASSERT_TRUE((*kept)->wait_for_walks(n, kWalkWait));
  };
  auto misses_reading_the_open_batches = [&] {
    std::lock_guard g(m);
    testing::cache_misses(db);
    EXPECT_TRUE(db.one<std::int64_t>(
        "SELECT sum(markdown_bps) FROM batches INDEXED BY batches_open_value WHERE qty_remaining > 0"));
    return testing::cache_misses(db);
  };
  const std::int64_t before = testing::process_io("rchar:");
  walk(2);
  EXPECT_LT(testing::process_io("rchar:") - before, first * 1024 / 4);
  EXPECT_EQ((*kept)->set_kib(), first);
  {
    std::lock_guard g(m);
    ASSERT_TRUE(db.exec(R"(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 80000)
      INSERT INTO batches (variant_id, qty_received, qty_remaining, cost_piasters, received_at, source)
        SELECT 1 + i % 3000, 5, 5, 600, '2026-01-01T00:00:00.000Z', 'receive' FROM n)"));
    sqlite3_db_release_memory(db.raw());
  }
  walk(3);
  EXPECT_GT((*kept)->set_kib(), first + sales::kKeptKib);
  EXPECT_EQ(misses_reading_the_open_batches(), 0);
}

// The ends are in the shared cache once the set has started, before its
// thread's first walk is done: the program's first sale finds them there.
TEST(WorkingSet, ItsStartLeavesTheTreesEndsInTheSharedCache) {
  testing::Shop shop;
  Db& db = shop.db();
  std::mutex m;
  small_shop(db, "PRAGMA cache_size = -65536");
  auto kept = sales::WorkingSet::start(m, db, shop.db_path(), {.rest = std::chrono::hours(1)});
  ASSERT_TRUE(kept);
  std::lock_guard g(m);
  testing::cache_misses(db);
  ASSERT_TRUE(sales::read_tree_ends(db));
  EXPECT_EQ(testing::cache_misses(db), 0);
}

// At a start no shift is open yet: the invoices by shift's end is then the
// last shift's entries, after which the day's new shifts' go.
TEST(WorkingSet, WithNoShiftOpenTheEndsReadTheLastShiftsEntries) {
  testing::Shop shop;
  Db& db = shop.db();
  ASSERT_TRUE(testing::fill_till_data(db, {.variants = 3000, .invoices = 6000, .customers = 10}));
  ASSERT_TRUE(db.exec_script("UPDATE shifts SET closed_at = opened_at WHERE closed_at IS NULL; VACUUM"));
  testing::cache_all_but(db, {"invoices_shift_report"});
  ASSERT_TRUE(sales::read_tree_ends(db));
  testing::cache_misses(db);
  ASSERT_TRUE(db.one<std::int64_t>("SELECT count(*) FROM (SELECT 1 FROM invoices INDEXED BY invoices_shift_report "
                                   "WHERE shift_id IS NOT NULL ORDER BY shift_id DESC LIMIT 100)"));
  EXPECT_EQ(testing::cache_misses(db), 0);
}

// A new invoice and its pay write at the newest end of trees no walk holds
// whole (years of rows by time or number): after the ends are read, the
// first sale reads nothing from the file but where its random keys fall (a
// uuid, a variant's lines and stock rows, a batch's takes, the pay's request
// key: the reads ahead of the scan and the pay cover those), also with every
// leaf full, so that each insert at an end splits the last leaf with its
// siblings.
TEST(WorkingSet, TheTreesNewestEndsLeaveTheFirstSaleNothingToReadFromTheFile) {
  testing::Shop shop;
  Db& db = shop.db();
  ASSERT_TRUE(testing::fill_till_data(db, {.variants = 3000, .invoices = 6000, .customers = 10}));
  ASSERT_TRUE(db.exec_script("VACUUM; PRAGMA cache_size = -131072"));
  const time::Date today = *time::parse_date("2026-03-10");
  auto code = [](int variant) { return testing::till_barcode(variant); };
  const std::set<std::string> anywhere = {"sqlite_autoindex_invoices_1", "invoice_lines_variant",
                                          "stock_movements_variant", "invoice_line_stock_batch_cost",
                                          "sqlite_autoindex_request_keys_1"};
  std::set<std::string> left_out;
  ASSERT_TRUE(db.each("SELECT name FROM sqlite_schema WHERE rootpage > 0", [&](const Stmt& st) {
    const std::string name = st.text(0);
    const auto& kept = sales::working_set_trees();
    if (!anywhere.contains(name) && std::find(kept.begin(), kept.end(), name) == kept.end()) left_out.insert(name);
  }));
  Actor a = shop.owner();
  a.device = "جهاز الكاشير";
  // Its shift opened by a sale before: the day's first, not the one measured.
  ASSERT_TRUE(sales::scan_barcode(db, a, code(100), std::nullopt, today));
  ASSERT_TRUE(sales::pay(db, a, sales::PayInput{{}, "", std::nullopt}, std::nullopt, today));
  int v = 1200;
  for (bool ends : {false, true}) {
    SCOPED_TRACE(ends ? "ends read" : "none");
    testing::cache_all_but(db, left_out);
    if (ends) {
      ASSERT_TRUE(sales::read_tree_ends(db));
      testing::cache_misses(db);
    }
    ASSERT_TRUE(sales::scan_barcode(db, a, code(v++), std::nullopt, today));
    const int opened = testing::cache_misses(db);
    ASSERT_TRUE(sales::scan_barcode(db, a, code(v++), std::nullopt, today));
    const int scanned = testing::cache_misses(db);
    auto paid = sales::pay(db, a, sales::PayInput{{}, "", "pay-" + std::to_string(v)}, std::nullopt, today);
    ASSERT_TRUE(paid) << error::diagnostic(paid.error());
    const int pay = testing::cache_misses(db);
    if (ends) {
      EXPECT_EQ(opened, 0);
      EXPECT_EQ(scanned, 0);
      EXPECT_EQ(pay, 0);
    } else {
      EXPECT_GT(opened, 0);
      EXPECT_GT(pay, 0);
    }
  }
}

// Where a new invoice's entry goes amid an index (no reference: the end of
// the walk-ins' entries, the returns' after them), a full leaf there splits
// with the leaves on both sides: after the ends are read, the invoice's
// insert reads none of them from the file.
TEST(WorkingSet, TheEndsLeaveANewInvoiceNothingToReadWhereItsEntryGoesAmidAnIndex) {
  testing::Shop shop;
  Db& db = shop.db();
  ASSERT_TRUE(testing::fill_till_data(db, {.variants = 300, .invoices = 6000, .customers = 10}));
  // A quarter of them name a sale before, as returns do.
  ASSERT_TRUE(db.exec_script("UPDATE invoices SET reference_invoice_id = id - 1 WHERE id % 4 = 2; "
                             "VACUUM; PRAGMA cache_size = -131072"));
  std::set<std::string> left_out;
  ASSERT_TRUE(db.each("SELECT name FROM sqlite_schema WHERE rootpage > 0 AND name <> 'sqlite_autoindex_invoices_1'",
                      [&](const Stmt& st) {
                        const std::string name = st.text(0);
                        const auto& kept = sales::working_set_trees();
                        if (std::find(kept.begin(), kept.end(), name) == kept.end()) left_out.insert(name);
                      }));
  ASSERT_TRUE(left_out.contains("invoices_reference"));
  // Held invoices without a reference until the next one's entry no longer
  // fits its leaf: each count tried in a transaction undone, the leaves
  // counted.
  auto leaves = [&] { return testing::leaf_count(db, {"invoices_reference"}); };
  auto add = [&](int n) {
    return db.exec(
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?1) "
        "INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by, created_by_name) "
        "SELECT 'added-' || (SELECT count(*) FROM invoices) || '-' || i, 10000000 + (SELECT count(*) FROM invoices) + i, "
        "'sale', 'held', 'جهاز آخر', '2026-03-10T10:00:00.000Z', 1, 'صاحب المحل' FROM k",
        n);
  };
  const std::int64_t before = leaves();
  int fit = 0;
  for (;; ++fit) {
    ASSERT_LT(fit, 600) << "no split";
    auto tx = db.begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(add(fit + 1));
    const bool split = leaves() > before;
    tx->rollback();
    if (split) break;
  }
  if (fit > 0) {
    ASSERT_TRUE(add(fit));
  }
  Actor a = shop.owner();
  a.device = "جهاز الكاشير";
  testing::cache_all_but(db, left_out);
  ASSERT_TRUE(sales::read_tree_ends(db));
  testing::cache_misses(db);
  ASSERT_TRUE(sales::new_invoice(db, a, sales::InvoiceKind::Sale, sales::InvoiceStatus::Open));
  EXPECT_EQ(testing::cache_misses(db), 0);
}

// With the system's cache of the file emptied again and again while it
// walks (another process drops it, as a busy disk's other work does), the
// walk's steps on the shared connection read nothing from the disk under
// the mutex: a step that would gives up before the read, its reader reads
// the part again, and the walk still ends with the set in the shared cache.
TEST(WorkingSet, AWalkOnAnEmptiedCacheReadsNothingFromTheDiskUnderTheMutex) {
  testing::Shop shop;
  Db& db = shop.db();
  std::mutex m;
  small_shop(db, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA cache_size = -256");
  const auto before = db::read_under_mutex("the till's working set");
  const auto misses = db::cache_only_misses();
  {
    std::optional<testing::CacheDropper> dropper(std::in_place, testing::database_files(shop.db_path()),
                                                 std::chrono::milliseconds(1));
    ASSERT_TRUE(dropper->running());
    auto kept = sales::WorkingSet::start(m, db, shop.db_path(), {.rest = std::chrono::hours(1)});
    ASSERT_TRUE(kept);
    // The drops stop once the steps have given up a few times, so the walk
    // ends on a disk of any speed: a step can only finish between drops.
    const auto until = std::chrono::steady_clock::now() + kWalkWait;
    while (db::cache_only_misses() < misses + 20 && (*kept)->walks() == 0 && (*kept)->walks_stopped() == 0 &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    dropper.reset();
    ASSERT_EQ((*kept)->walks_stopped(), 0);
    ASSERT_TRUE((*kept)->wait_for_walks(1, kWalkWait));
  }
  const auto after = db::read_under_mutex("the till's working set");
  EXPECT_EQ(after.pages, before.pages);
  EXPECT_EQ(after.kib, before.kib);
  // The drops did reach the steps: some gave up.
  EXPECT_GT(db::cache_only_misses(), misses);
  std::lock_guard g(m);
  testing::cache_misses(db);
  read_the_set(db);
  EXPECT_EQ(testing::cache_misses(db), 0);
}

// On a disk slow enough that the system's cache loses what a step's read
// on the reader brought before the step tries again (here it is emptied
// each time that read ends), each try still gets further, and the walk
// ends having read nothing from the disk under the mutex.
TEST(WorkingSet, AWalkEndsWhenTheCacheLosesEveryReadOfAStepBeforeItsTry) {
  testing::Shop shop;
  Db& db = shop.db();
  std::mutex m;
  small_shop(db, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA cache_size = -256");
  const auto before = db::read_under_mutex("the till's working set");
  std::unique_ptr<sales::WorkingSet> kept;
  int dropped = 0;
  ASSERT_NO_FATAL_FAILURE(walk_losing_each_step_read(m, shop, kept, dropped));
  const auto after = db::read_under_mutex("the till's working set");
  EXPECT_EQ(after.pages, before.pages);
  std::lock_guard g(m);
  testing::cache_misses(db);
  read_the_set(db);
  EXPECT_EQ(testing::cache_misses(db), 0);
}

// A walk that cannot end stops within its bound and says so in the record
// with what it kept: on a cache that loses every read of the walk's reader
// before the step tries again (no try gets further, and nothing is read
// from the disk under the mutex meanwhile), and past its bound of time.
TEST(WorkingSet, AWalkThatCannotEndStopsAndSaysSo) {
  struct Case {
    const char* name;
    bool lose_every_read;
    std::chrono::milliseconds bound;
    std::string why;
  };
  for (const Case& c : {Case{"a cache losing every read", true, std::chrono::minutes(10),
                             fmt::format("a step got no further in {} tries", sales::kSharedTries)},
                        Case{"no time to walk", false, std::chrono::milliseconds(0), "it took longer than 0 s"}}) {
    SCOPED_TRACE(c.name);
    testing::Shop shop;
    Db& db = shop.db();
    std::mutex m;
    small_shop(db, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA cache_size = -256");
    const auto before = db::read_under_mutex("the till's working set");
    testing::LogCapture log;
    std::optional<DropAfterEachStepRead> drops;
    if (c.lose_every_read) {
      drops.emplace(shop.db_path(), true);
      ASSERT_TRUE(testing::drop_cache_once(drops->files()));
    }
    auto kept = sales::WorkingSet::start(m, db, shop.db_path(), {.rest = std::chrono::hours(1), .walk_bound = c.bound});
    ASSERT_TRUE(kept);
    ASSERT_TRUE((*kept)->wait_for_stopped_walks(1, kWalkWait));
    drops.reset();
    EXPECT_EQ((*kept)->walks(), 0);
    if (c.lose_every_read) {
      EXPECT_GE((*kept)->steps_given_up(), sales::kSharedTries);
    }
    EXPECT_EQ(db::read_under_mutex("the till's working set").pages, before.pages);
    const std::string text = log.text();
    EXPECT_NE(text.find("the till's working set walk stopped, " + c.why + ": "), std::string::npos) << text;
    EXPECT_NE(text.find(" KiB kept, "), std::string::npos) << text;
  }
}

// A tree grown over the years in no order of its keys (each variant's last
// sale moved again and again): its leaves lie all over the file, so the
// pages after one the try missed are not the next it reads. A step given
// up again reads the next pages the tree's inner pages name, side by side,
// and the walk gets through it in a few tries, not one or two a leaf.
// After a start, once the set is kept, the pages of the trees where the
// scan's and the pay's reads ahead seek are read into the system's cache:
// on an old disk a cold pay would read each of them alone.
TEST(WorkingSet, AfterAStartTheTreesTheReadsAheadSeekInAreReadIntoTheSystemsCache) {
  testing::Shop shop;
  Db& db = shop.db();
  // Each tree whole in one place (a vacuum writes them one by one), the
  // years of sales between the set's trees and these: the set's reads do
  // not bring them.
  ASSERT_TRUE(testing::fill_till_data(db, {.variants = 3000, .invoices = 20000, .customers = 10}));
  ASSERT_TRUE(db.exec_script("VACUUM; PRAGMA wal_checkpoint(TRUNCATE)"));
  sqlite3_db_release_memory(db.raw());
  std::map<std::string, std::vector<std::int64_t>> pages;
  for (const std::string& tree : sales::working_set_read_ahead_trees())
    ASSERT_TRUE(db.each("SELECT pageno FROM dbstat WHERE name = ?1", [&](const Stmt& st) { pages[tree].push_back(st.i64(0)); },
                        tree));
  ASSERT_TRUE(testing::drop_cache_once(testing::database_files(shop.db_path())));
  auto cached = [&](const std::string& tree) {
    std::size_t n = 0;
    for (std::int64_t p : pages[tree]) n += db::pages_in_system_cache(db.raw(), (p - 1) * 4096, 4096).value_or(-1) == 1;
    return n;
  };
  for (const auto& [tree, its] : pages) {
    ASSERT_FALSE(its.empty()) << tree;
    ASSERT_LT(cached(tree), its.size()) << tree << ": out of the system's cache at first";
  }
  testing::LogCapture log;
  std::mutex m;
  auto kept = sales::WorkingSet::start(m, db, shop.db_path(), {.rest = std::chrono::hours(1)});
  ASSERT_TRUE(kept);
  ASSERT_TRUE((*kept)->wait_for_read_ahead(kWalkWait));
  EXPECT_GE((*kept)->walks(), 1);
  for (const auto& [tree, its] : pages) EXPECT_EQ(cached(tree), its.size()) << tree;
  // Both in the record with when they ended, the first walk however short.
  const std::string record = log.out.str();
  EXPECT_TRUE(std::regex_search(record, std::regex(R"(the till's working set walked: \d+ KiB kept, \d+ ms, ended \d+ ms after the start)")))
      << record;
  EXPECT_TRUE(std::regex_search(record, std::regex(R"(the trees the tills' reads ahead seek in read in the file's order: \d+ ms, ended \d+ ms after the start)")))
      << record;
}

// After a start the set's large trees are read in the file's order behind
// a till's request waiting on the disk, not beside it: on an old disk those
// reads took every read the tills left. They wait while it is in flight
// and go on once it is answered.
TEST(WorkingSet, ItsReadInTheFilesOrderWaitsWhileATillRequestWaitsOnTheDisk) {
  testing::Shop shop;
  Db& db = shop.db();
  small_shop(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  std::int64_t largest = 0;
  for (const std::string& tree : sales::working_set_trees())
    largest = std::max(largest, db.one<std::int64_t>("SELECT count(*) FROM dbstat WHERE name = ?1", tree).value().value_or(0));
  ASSERT_GT(largest, static_cast<std::int64_t>(sales::kSmallTreePages)) << "no large tree in the set";
  ASSERT_TRUE(testing::drop_cache_once(testing::database_files(shop.db_path())));
  auto till_reader = db::open_reader(shop.db_path());
  ASSERT_TRUE(till_reader);
  ASSERT_TRUE(till_reader->one<std::int64_t>("SELECT count(*) FROM sqlite_schema"));
  // No bound of its own in the way: the walk waits as long as the till.
  db::set_give_way_at_most_for_tests(std::chrono::hours(1));
  struct Bound {
    ~Bound() { db::set_give_way_at_most_for_tests(db::kGiveWayAtMost); }
  } bound;
  // The large trees out of the system's cache as their read begins (the
  // kernel's read-ahead of the walk's first reads brings a small shop whole).
  static std::vector<std::filesystem::path> files;
  files = testing::database_files(shop.db_path());
  stop::set_point_hook_for_tests([](std::string_view step) {
    if (step == "the working set's large trees read in the file's order") (void)testing::drop_cache_once(files);
  });
  struct Unhook {
    ~Unhook() { stop::set_point_hook_for_tests(nullptr); }
  } unhook;
  testing::SlowDisk disk;
  auto till = std::async(std::launch::async, [&] {
    db::TillRequest request;
    disk.hold_this_thread();
    return till_reader->one<std::int64_t>("SELECT sum(length(description)) FROM invoice_lines NOT INDEXED").has_value();
  });
  // Let go before the till's answer is waited for, whatever fails first.
  struct Release {
    testing::SlowDisk& disk;
    ~Release() { disk.release(); }
  } release{disk};
  ASSERT_TRUE(disk.wait_until_held(std::chrono::duration_cast<std::chrono::milliseconds>(kWalkWait)));
  const std::int64_t waits = db::background_waits();
  std::mutex m;
  auto kept = sales::WorkingSet::start(m, db, shop.db_path(), {.rest = std::chrono::hours(1)});
  ASSERT_TRUE(kept);
  // It waits for the till (or, not waiting, walks to its end).
  const auto until = std::chrono::steady_clock::now() + kWalkWait;
  while (db::background_waits() == waits && (*kept)->walks() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(db::background_waits(), waits);
  EXPECT_EQ((*kept)->walks(), 0);
  EXPECT_EQ(disk.background_reads_beside_tills(), 0);
  disk.release();
  ASSERT_EQ(till.wait_for(kWalkWait), std::future_status::ready);
  EXPECT_TRUE(till.get());
  EXPECT_TRUE((*kept)->wait_for_walks(1, kWalkWait));
  EXPECT_GT(disk.background_reads(), 0);
  EXPECT_EQ(disk.background_reads_beside_tills(), 0);
}

TEST(WorkingSet, AStepGivenUpAgainReadsTheNextPagesItsTreeNames) {
  testing::Shop shop;
  Db& db = shop.db();
  std::mutex m;
  ASSERT_TRUE(testing::fill_till_data(db, {.variants = 30000, .invoices = 200, .customers = 10}));
  for (int round = 0; round < 4; ++round)
    ASSERT_TRUE(db.exec_script(
        "UPDATE variant_last_sales SET sold_at = printf('2026-%012d', abs(random()) % 1000000000000) "
        "WHERE variant_id IN (SELECT variant_id FROM variant_last_sales ORDER BY random() LIMIT 8000)"));
  ASSERT_TRUE(db.exec_script("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA cache_size = -256"));
  sqlite3_db_release_memory(db.raw());
  std::unique_ptr<sales::WorkingSet> kept;
  int dropped = 0;
  ASSERT_NO_FATAL_FAILURE(walk_losing_each_step_read(m, shop, kept, dropped));
  // Each step's first give-up reads the whole step (the cache emptied
  // after it); what the walk tried again after that, against the set's
  // pages: under one in 16 (one in 30 here; one in 6 reading the 32 pages
  // after each page missed).
  const std::int64_t again = kept->steps_given_up() - dropped;
  const std::int64_t page_kib = db.one<std::int64_t>("PRAGMA page_size").value().value_or(0) / 1024;
  ASSERT_GT(page_kib, 0);
  const std::int64_t pages = kept->set_kib() / page_kib;
  EXPECT_LT(again * 16, pages) << again << " tries again for " << pages << " pages";
  std::lock_guard g(m);
  testing::cache_misses(db);
  ASSERT_TRUE(db.one<std::int64_t>("SELECT count(*) FROM variant_last_sales INDEXED BY variant_last_sales_sold "
                                   "WHERE sold_at > ''"));
  EXPECT_EQ(testing::cache_misses(db), 0);
}

}  // namespace working_set_test
}  // namespace tarvo
