// A scan's read ahead on a disk whose kernel cache was emptied: the shared
// connection holds nearly every page the scan's write reads (the working
// set, the trees' upper levels, the pages of earlier scans), so off the
// mutex only those it lacks are read from the disk, not every tree from its
// root; and still nothing under the mutex.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/actor.h"
#include "core/base/time.h"
#include "core/sales/sales.h"
#include "core/sales/working_set.h"
#include "core/store/cache_only.h"
#include "core/store/db.h"
#include "core/store/lock_report.h"
#include "core/store/page_names.h"
#include "core/store/wal_writes.h"
#include "testing/api_server.h"
#include "testing/cache_drop.h"
#include "testing/till_data.h"

namespace tarvo::api {
namespace scan_ahead_test {

using nlohmann::json;
using namespace std::chrono_literals;

std::string code(int variant) { return testing::till_barcode(variant); }

// The system's pages of the database file it holds in its cache; -1 where
// that cannot be asked.
std::int64_t pages_cached(testing::ApiServer& api) {
  auto& d = *api.state().db;
  std::lock_guard g(d.mutex);
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(d.path));
  return db::pages_in_system_cache(api.db().raw(), 0, size).value_or(-1);
}

TEST(ScanAhead, ReadsOffTheMutexOnlyThePagesTheSharedConnectionLacks) {
  // Without the pay's read ahead after each line (its pages would count
  // among the scan's): what is counted is the scan's own.
  testing::ApiServer api(std::nullopt, {"tarvo://localhost"}, testing::without_reads_ahead);
  auto& d = *api.state().db;
  std::int64_t page_size = 0;
  {
    std::lock_guard g(d.mutex);
    ASSERT_TRUE(testing::fill_till_data(api.db(), {.variants = 3000, .invoices = 6000, .customers = 100}));
    // The shared connection keeps only what a running shop's keeps: the
    // working set (below), and what the till's own steps read.
    ASSERT_TRUE(api.db().exec_script("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA shrink_memory"));
    page_size = api.db().one<std::int64_t>("PRAGMA page_size").value().value_or(0);
  }
  ASSERT_GT(page_size, 0);
  const std::string token = api.sign_in(1);
  auto kept = sales::WorkingSet::start(d.mutex, d.conn, d.path, {.rest = 1h});
  ASSERT_TRUE(kept);
  ASSERT_TRUE((*kept)->wait_for_walks(1, std::chrono::minutes(3)));
  // And its trees read in the file's order after it, none of them beside a
  // scan counted below.
  ASSERT_TRUE((*kept)->wait_for_read_ahead(std::chrono::minutes(3)));
  auto post = [&](const std::string& path, const json& body) {
    auto a = api.send_as(token, "POST", path, body.dump());
    ASSERT_EQ(a.status, 200) << path << ": " << a.body;
  };
  // What the reads brought of the database file into the system's cache
  // (the process's read count would take in whatever else it read
  // meanwhile: its own code paged back in on a loaded machine).
  auto cached_bytes = [&] {
    const std::int64_t pages = pages_cached(api);
    return pages < 0 ? pages : pages * ::getpagesize();
  };
  // A first sale's scans: the cart is open and these variants' pages are in
  // the shared connection.
  for (int v : {1200, 1800, 2400}) post("/api/sales/scan", {{"code", code(v)}});

  const struct {
    const char* what;
    const char* path;
    json body;
  } cases[] = {
      {"a code scanned before", "/api/sales/scan", {{"code", code(1800)}}},
      {"a code not scanned since the start", "/api/sales/scan", {{"code", code(600)}}},
      {"a variant scanned before, added by its id", "/api/sales/items", {{"variant_id", 2400}}},
      {"a variant not sold since the start, added by its id", "/api/sales/items", {{"variant_id", 900}}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    {
      // The WAL copied back and emptied, so that the only pages read are
      // the database file's (a commit's WAL end is read ahead of its own).
      std::lock_guard g(d.mutex);
      ASSERT_TRUE(api.db().exec_script("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    ASSERT_TRUE(testing::drop_cache_once(testing::database_files(d.path)));
    db::note_read_from_disk();  // the disk is slow: the scan reads ahead
    // The caller's session read back first: every request's, not the scan's.
    ASSERT_EQ(api.send_as(token, "GET", "/api/me").status, 200);
    // The record's names for the pages read under the mutex so far, walked
    // on a reader of their own, in before the count: on a slow machine the
    // walk went on beside the scan.
    db::wait_pages_named();
    const auto under = db::read_under_mutex(t.path);
    const std::int64_t misses = db::cache_only_misses();
    const std::int64_t wal_misses = db::cache_only_wal_misses();
    const std::int64_t before = cached_bytes();
    ASSERT_GE(before, 0) << "the system's cache cannot be asked";
    post(t.path, t.body);
    const std::int64_t read = cached_bytes() - before;
    const std::int64_t missed = db::cache_only_misses() - misses;
    const std::int64_t wal_missed = db::cache_only_wal_misses() - wal_misses;
    EXPECT_EQ(db::read_under_mutex(t.path).kib, under.kib);
    // Only what the shared connection lacked, each once (a frame of the WAL,
    // if a commit of another connection came since, spans two of the
    // system's pages); a reader's read ahead reads every tree from its root.
    EXPECT_LE(read, (missed + wal_missed) * page_size)
        << read / page_size << " pages read, " << missed << " missed, " << wal_missed << " of them in the WAL";
  }
}

// The shop as a start leaves it, on a disk whose cache lost the file: the
// WAL copied back, the shared connection's cache emptied but for what a
// start reads before the first sale (the newest ends of the trees every
// sale writes, and the settings every step reads: the working set keeps
// them), the system's cache emptied, and the disk known slow.
void cold_start(testing::ApiServer& api, const std::string& token) {
  auto& d = *api.state().db;
  // The last line's pay read ahead, if still running, would bring its
  // pages back after the drops.
  api.state().reads_ahead->wait();
  {
    std::lock_guard g(d.mutex);
    ASSERT_TRUE(api.db().exec_script("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA shrink_memory"));
    ASSERT_TRUE(sales::read_tree_ends(api.db()));
    ASSERT_TRUE(api.db().one<std::int64_t>("SELECT count(*) FROM settings NOT INDEXED"));
  }
  // A read the kernel still has in flight (the last request's read ahead,
  // slow on a busy disk) keeps its pages through a drop: dropped again
  // once it is in, until nothing of the file is left.
  for (int drops = 0;; ++drops) {
    ASSERT_LT(drops, 1000) << pages_cached(api) << " pages still in the system's cache";
    ASSERT_TRUE(testing::drop_cache_once(testing::database_files(d.path)));
    const std::int64_t left = pages_cached(api);
    ASSERT_GE(left, 0) << "the system's cache cannot be asked";
    if (left == 0) break;
  }
  db::note_read_from_disk();
  ASSERT_EQ(api.send_as(token, "GET", "/api/me").status, 200);
}

// The owner's on the main device: the scans' keys land amid them.
const std::string kOwnersScope = "user 1 on the main device";

// The day's keys of earlier scans (but for those of 1500 and 2700), their
// index packed by a rebuild unless `packed` is false (then stored one after
// another, between the answers' rows), and the till's shop after them.
void fill_keys_and_shop(testing::ApiServer& api, bool packed = true) {
  auto& d = *api.state().db;
  std::lock_guard g(d.mutex);
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  ASSERT_TRUE(api.db().exec(
      "WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i + 1 FROM n WHERE i < 3999) "
      "INSERT INTO api_idempotency (scope, key, method, path, status, body, created_at) "
      "SELECT ?1, 'cold-scan-' || i, 'POST', '/api/sales/scan#', 200, zeroblob(900), ?2 FROM n "
      "WHERE i NOT IN (1500, 2700)",
      kOwnersScope, time::format_timestamp(now)));
  if (packed) {
    ASSERT_TRUE(api.db().exec_script("VACUUM"));
  }
  ASSERT_TRUE(testing::fill_till_data(api.db(), {.variants = 3000, .invoices = 6000, .customers = 100}));
}

// With nothing of the shop in the shared connection's cache nor in the
// system's (as right after a start, before the working set is in), a scan's
// look-ups go down every tree it reads from its root, a level a try, the
// variant's trees only once its code's is found: more tries than a warm
// shop's few, all off the mutex. The day's keys before them fill their
// index's leaves (a rebuild packs them): each scan's key lands in a full
// leaf, whose split reads the leaves beside it, off the mutex too.
TEST(ScanAhead, OnAColdShopTheLookUpsGoOnOffTheMutexWhileEachTryFindsMore) {
  testing::ApiServer api;
  auto& d = *api.state().db;
  const std::string& scope = kOwnersScope;
  fill_keys_and_shop(api);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string token = api.sign_in(1);
  for (int v : {1500, 2700}) {
    SCOPED_TRACE(v);
    cold_start(api, token);
    if (::testing::Test::HasFatalFailure()) return;
    const auto under = db::read_under_mutex("/api/sales/scan");
    const std::int64_t misses = db::cache_only_misses();
    // Keyed, as the till's are: the key's place in its index is cold too.
    auto a = api.send_as(token, "POST", "/api/sales/scan", json{{"code", code(v)}}.dump(),
                         {{"Idempotency-Key", "cold-scan-" + std::to_string(v)}});
    ASSERT_EQ(a.status, 200) << a.body;
    {
      std::lock_guard g(d.mutex);
      EXPECT_EQ(api.db().one<std::string>("SELECT scope FROM api_idempotency WHERE key = ?1",
                                          "cold-scan-" + std::to_string(v))
                    .value_or(std::nullopt),
                scope);
    }
    db::wait_pages_named();
    EXPECT_EQ(db::read_under_mutex("/api/sales/scan").kib, under.kib) << db::last_named_line();
    // A try a level: more than the four a scan used to stop at.
    EXPECT_GT(db::cache_only_misses() - misses, 4);
    // The next a new sale's first scan: this cart's lines (read again by
    // every scan's answer) are not in a cold connection either.
    ASSERT_EQ(api.send_as(token, "POST", "/api/sales/hold").status, 200);
  }
}

// A keyed scan's key is looked up in the same tries as the scan's own
// look-ups: on a cold shop it takes the mutex as often as a scan without a
// key but for the key's look-up, its store and the handler's one try more,
// which finds its pages at once (one chain after the other, the key's way
// down added a take a level).
TEST(ScanAhead, OnAColdShopAKeyedScanLooksItsKeyUpInTheScansOwnTries) {
  testing::ApiServer api;
  fill_keys_and_shop(api);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string token = api.sign_in(1);
  auto takes = [&](int v, const std::string& key) -> std::uint64_t {
    cold_start(api, token);
    const std::uint64_t before = request_mutex_takes();
    testing::Headers headers;
    if (!key.empty()) headers.emplace_back("Idempotency-Key", key);
    auto a = api.send_as(token, "POST", "/api/sales/scan", json{{"code", code(v)}}.dump(), headers);
    EXPECT_EQ(a.status, 200) << a.body;
    const std::uint64_t took = request_mutex_takes() - before;
    // The next a new sale's first scan.
    EXPECT_EQ(api.send_as(token, "POST", "/api/sales/hold").status, 200);
    return took;
  };
  // A sale's first scan after a hold reads more than the shop's first.
  (void)takes(600, "");
  const std::uint64_t plain = takes(1500, "");
  const std::uint64_t keyed = takes(2700, "cold-scan-2700");
  EXPECT_LE(keyed, plain + 3) << "without a key " << plain;
}

// A till's keys land one after another in one place of their index: the
// WAL's copy of that leaf fills in a few stores while the file's copy, by
// which the read ahead judged it, still has room, and its split read the
// two cold leaves beside it under the mutex.
TEST(ScanAhead, OnAColdShopKeyedScansThatFillTheirKeysLeafSplitItWithNothingReadUnderTheMutex) {
  testing::ApiServer api;
  auto& d = *api.state().db;
  // Not packed: the leaves lie apart in the file, beyond what the system
  // reads ahead of one, and each is full when the next begins.
  fill_keys_and_shop(api, /*packed=*/false);
  if (::testing::Test::HasFatalFailure()) return;
  // Counted on a reader of its own: the shared connection's cache is the
  // start's.
  auto leaves = [&] {
    auto reader = db::open_reader(d.path);
    if (!reader) return std::int64_t{-1};
    return reader
        ->one<std::int64_t>("SELECT count(*) FROM dbstat WHERE name = 'sqlite_autoindex_api_idempotency_1' "
                           "AND pagetype = 'leaf'")
        .value()
        .value_or(-1);
  };
  // Room in the first leaf, where the till's keys go (before every other),
  // with no page freed: a few of its entries moved to the end.
  {
    std::lock_guard g(d.mutex);
    ASSERT_TRUE(api.db().exec_script(
        "UPDATE api_idempotency SET key = 'moved-' || key WHERE key BETWEEN 'cold-scan-1000' AND 'cold-scan-1009'"));
  }
  // The readers read no more than they ask: the system's read ahead in a
  // small file brings the leaves beside one with it, as a large file's lying
  // far apart are not.
  {
    std::vector<db::ReaderPool::Lease> all;
    for (std::size_t i = 0; i < db::ReaderPool::kKept; ++i) {
      auto lease = d.readers.take(d.path);
      ASSERT_TRUE(lease);
      ASSERT_TRUE(db::read_as_asked(lease->db().raw()));
      all.push_back(std::move(*lease));
    }
  }
  const std::string token = api.sign_in(1);
  // Counted before the cold start: a count reads every leaf.
  const std::int64_t before = leaves();
  ASSERT_GT(before, 3);
  cold_start(api, token);
  if (::testing::Test::HasFatalFailure()) return;
  // The answers' end as a start reads it, on a reader first: its split's
  // read ahead starts from there.
  {
    auto reader = db::open_reader(d.path);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(db::read_as_asked(reader->raw()));
    ASSERT_TRUE(reader->one<std::int64_t>("SELECT max(rowid) FROM api_idempotency"));
  }
  const auto under = db::read_under_mutex("/api/sales/scan");
  // As while the working set comes in: once it is in, it keeps the index.
  struct SetComingIn {
    SetComingIn() { db::read_till_parts(true); }
    ~SetComingIn() { db::read_till_parts(false); }
  } coming_in;
  // More than the leaf's room: one split at least.
  for (int n = 100; n < 200; ++n) {
    auto a = api.send_as(token, "POST", "/api/sales/scan", json{{"code", code(1500)}}.dump(),
                         {{"Idempotency-Key", "a-till-" + std::to_string(n)}});
    ASSERT_EQ(a.status, 200) << a.body;
  }
  EXPECT_GT(leaves(), before);
  db::wait_pages_named();
  EXPECT_EQ(db::read_under_mutex("/api/sales/scan").kib, under.kib) << db::last_named_line();
}

// A shop opened after a day closed: its kept answers are all a day old and
// out of the caches. A keyed scan on the slow disk purges every one of them
// at once and reads none under the mutex (their deletes go a few a store,
// from what a read ahead brought); a key of theirs sent again is a new
// request, not one of the purged answers.
TEST(ScanAhead, AfterADayClosedAKeyedScanReadsNoneOfTheDaysAnswersUnderTheMutex) {
  testing::ApiServer api;
  auto& d = *api.state().db;
  const std::string& scope = kOwnersScope;
  const std::int64_t day = 3000;
  auto day_rows = [&] {
    std::lock_guard g(d.mutex);
    return api.db().one<std::int64_t>("SELECT count(*) FROM api_idempotency WHERE key LIKE 'day-%'").value().value_or(-1);
  };
  {
    std::lock_guard g(d.mutex);
    const auto two_days_ago = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now() -
                                                                            std::chrono::hours(48));
    ASSERT_TRUE(api.db().exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?3) "
        "INSERT INTO api_idempotency (scope, key, method, path, status, body, created_at) "
        "SELECT ?1, 'day-' || i, 'POST', '/api/sales/scan#', 200, randomblob(1800), ?2 FROM n",
        scope, time::format_timestamp(two_days_ago), day));
    ASSERT_TRUE(testing::fill_till_data(api.db(), {.variants = 3000, .invoices = 6000, .customers = 100}));
  }
  const std::string token = api.sign_in(1);
  int stores = 0;
  for (int v : {1500, 2700}) {
    SCOPED_TRACE(v);
    cold_start(api, token);
    if (::testing::Test::HasFatalFailure()) return;
    const auto under = db::read_under_mutex("/api/sales/scan");
    auto a = api.send_as(token, "POST", "/api/sales/scan", json{{"code", code(v)}}.dump(),
                         {{"Idempotency-Key", "after-" + std::to_string(v)}});
    ASSERT_EQ(a.status, 200) << a.body;
    ++stores;
    db::wait_pages_named();
    EXPECT_EQ(db::read_under_mutex("/api/sales/scan").kib, under.kib) << db::last_named_line();
    // A new sale's next: the lines of this one are not in a cold
    // connection either.
    ASSERT_EQ(api.send_as(token, "POST", "/api/sales/hold").status, 200);
  }
  EXPECT_GE(day_rows(), day - 2 * stores);
  // Its answer kept a day ago would be refused as the key reused for
  // another request; it was purged, so the scan is done.
  auto again = api.send_as(token, "POST", "/api/sales/scan", json{{"code", code(2900)}}.dump(),
                           {{"Idempotency-Key", "day-77"}});
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.headers.count("idempotent-replay"), 0u);
}

// Right after a start four tills' first pays came at once, each reading its
// lines' entries only then: after each scan on a slow disk the pay's pages
// are read ahead off the request, and the pay's look-ups find them all in
// the caches, none left for the disk.
TEST(ScanAhead, OnAColdShopTheScansLeaveThePaysPagesReadAhead) {
  testing::ApiServer api;
  auto& d = *api.state().db;
  {
    std::lock_guard g(d.mutex);
    ASSERT_TRUE(testing::fill_till_data(api.db(), {.variants = 3000, .invoices = 6000, .customers = 100}));
  }
  const std::string token = api.sign_in(1);
  cold_start(api, token);
  if (::testing::Test::HasFatalFailure()) return;
  // A line scanned, and one added by its variant's id.
  for (const auto& [path, body] : {std::pair{"/api/sales/scan", json{{"code", code(700)}}},
                                   std::pair{"/api/sales/items", json{{"variant_id", 1900}}}}) {
    auto a = api.send_as(token, "POST", path, body.dump());
    ASSERT_EQ(a.status, 200) << path << ": " << a.body;
  }
  api.state().reads_ahead->wait();
  const Actor till{1, "", Role::Owner, "الجهاز الرئيسي"};
  std::lock_guard g(d.mutex);
  const db::Probe pay = sales::probe_pay(api.db(), till);
  EXPECT_FALSE(pay.missed()) << pay.pages.size() << " pages missed";
}

}  // namespace scan_ahead_test
}  // namespace tarvo::api
