// A till on a shop whose kernel cache the disk's other work keeps emptying
// (here another process drops it, as a busy disk's traffic does): a scan,
// a line's quantity change and its removal, the pay and the sales groups'
// fold read nothing from the file while they hold the shared mutex, so no
// till waits behind a read of a busy disk. The pages they need that the
// working set does not hold are read on a reader before the mutex.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/reports/span_fold.h"
#include "core/sales/working_set.h"
#include "core/store/lock_report.h"
#include "core/store/page_names.h"
#include "core/store/wal.h"
#include "testing/api_server.h"
#include "testing/cache_drop.h"
#include "testing/till_data.h"

namespace tarvo::api {
namespace busy_disk_test {

using nlohmann::json;
using namespace std::chrono_literals;

std::string code(int variant) { return testing::till_barcode(variant); }

const std::string kFold = "the sales groups' fold";
const std::vector<std::string> kSteps = {"/api/sales/scan", "/api/sales/lines/{id}/qty",
                                         "/api/sales/lines/{id}/remove", "/api/sales/pay", kFold};

std::map<std::string, db::ReadUnderMutex> reads() {
  std::map<std::string, db::ReadUnderMutex> out;
  for (const auto& s : kSteps) out[s] = db::read_under_mutex(s);
  return out;
}

// The shared connection's page cache so far, for a failure's message: a
// cache emptied whole (another connection's commit) shows as misses by the
// hundred, an emptied system's cache alone as none beyond the sale's own.
struct CacheUse {
  int hits = 0, misses = 0, used_kib = 0;
};
CacheUse cache_use(db::SharedDatabase& d) {
  std::lock_guard g(d.mutex);
  CacheUse u;
  int high = 0, used = 0;
  sqlite3_db_status(d.conn.raw(), SQLITE_DBSTATUS_CACHE_HIT, &u.hits, &high, 0);
  sqlite3_db_status(d.conn.raw(), SQLITE_DBSTATUS_CACHE_MISS, &u.misses, &high, 0);
  sqlite3_db_status(d.conn.raw(), SQLITE_DBSTATUS_CACHE_USED, &used, &high, 0);
  u.used_kib = used / 1024;
  return u;
}

TEST(BusyDisk, TheTillsStepsReadNothingFromTheFileUnderTheMutexOnceTheCacheIsEmptied) {
  testing::ApiServer api;
  auto& d = *api.state().db;
  {
    std::lock_guard g(d.mutex);
    ASSERT_TRUE(testing::fill_till_data(
        api.db(), {.variants = 3000, .invoices = 6000, .customers = 100, .open_shift_sales = 40}));
    // Years of batches received and spent, a slow seller's still open among
    // them: the till reads only the open ones' rows.
    ASSERT_TRUE(api.db().exec_script(R"(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
      INSERT INTO batches (variant_id, qty_received, qty_remaining, cost_piasters, received_at, source)
        SELECT 1 + i % 3000, 5, CASE WHEN i % 7 = 0 THEN 5 ELSE 0 END, 600, '2024-01-01T00:00:00.000Z', 'receive'
        FROM n)"));
    ASSERT_TRUE(api.db().exec_script("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  // The WAL copied as the program copies it: by its worker, off the mutex,
  // whose hook takes the place of SQLite's own auto-checkpoint (that one
  // copies inside whichever commit takes the WAL past 1,000 frames, under
  // the mutex, reading the frames back from the emptied cache). The frames
  // before the sales follow the fold's parts, sized on the machine's speed:
  // a low wake mark has the worker copy during every sale on any machine.
  auto wal = db::WalCheckpointer::start(d.mutex, d.conn, d.path, {.wake_pages = 50});
  ASSERT_TRUE(wal);
  const std::string token = api.sign_in(1);
  auto kept = sales::WorkingSet::start(d.mutex, d.conn, d.path, {.rest = 1h});
  ASSERT_TRUE(kept);
  ASSERT_TRUE((*kept)->wait_for_walks(1, std::chrono::minutes(3)));
  auto folds = reports::SpanFolder::start(d.mutex, d.conn, {.rest = 10ms}, d.path);
  ASSERT_TRUE(folds);
  auto folded = [&] {
    // Every row the pays left folded (a part may be under way: its rows go
    // only at its commit).
    for (;;) {
      std::optional<std::int64_t> left;
      ASSERT_TRUE(api.state().with_reader([&](Db& r) {
        left = r.one<std::int64_t>("SELECT (SELECT count(*) FROM sales_span_pending) + "
                                   "(SELECT count(*) FROM sales_hour_pending)")
                   .value()
                   .value_or(0);
      }));
      if (left && *left == 0) {
        // The part that took the last rows counts its reads as its hold
        // ends, after its commit: once the mutex is free again it has.
        std::lock_guard g(d.mutex);
        return;
      }
      std::this_thread::sleep_for(5ms);
    }
  };
  auto call = [&](const std::string& method, const std::string& path, const json& body) {
    auto a = api.send_as(token, method, path, body.is_null() ? std::string() : body.dump());
    EXPECT_EQ(a.status, 200) << method << " " << path << ": " << a.body;
    return a.status == 200 ? json::parse(a.body) : json();
  };
  int v = 1000;
  auto sale = [&] {
    for (int i = 0; i < 3; ++i) call("POST", "/api/sales/scan", {{"code", code(v += 37)}});
    const json cart = call("GET", "/api/sales/current", json());
    ASSERT_EQ(cart["lines"].size(), 3u) << cart.dump();
    const std::string first = std::to_string(cart["lines"][0]["id"].get<std::int64_t>());
    const std::string last = std::to_string(cart["lines"][2]["id"].get<std::int64_t>());
    call("PUT", "/api/sales/lines/" + first + "/qty", {{"qty", "2"}});
    call("POST", "/api/sales/lines/" + last + "/remove", json::object());
    call("POST", "/api/sales/pay", {{"cash_tendered", "100000"}});
    folded();
  };
  auto empty_the_cache = [&] {
    ASSERT_TRUE(testing::drop_cache_once(testing::database_files(d.path)));
  };
  // The history's own rows folded first, as a running shop's are; then a
  // first sale on a warm cache and one on an emptied cache: the disk is busy
  // from then on, as a shop's is.
  folded();
  sale();
  empty_the_cache();
  sale();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    empty_the_cache();
    const auto before = reads();
    const CacheUse cache_before = cache_use(d);
    const std::int64_t restarts_before = (*wal)->restarts();
    sale();
    const auto after = reads();
    const CacheUse cache_after = cache_use(d);
    const std::string cache = "; over the sale the shared connection's cache missed " +
                              std::to_string(cache_after.misses - cache_before.misses) + " pages and hit " +
                              std::to_string(cache_after.hits - cache_before.hits) + ", it holds " +
                              std::to_string(cache_after.used_kib) + " KiB; the WAL started over " +
                              std::to_string((*wal)->restarts() - restarts_before) + " times";
    db::wait_pages_named();
    for (const auto& s : kSteps) {
      EXPECT_EQ(after.at(s).kib, before.at(s).kib) << s << " read from the disk under the mutex; the record: "
                                                   << db::last_named_line() << cache;
      EXPECT_EQ(after.at(s).pages, before.at(s).pages) << s;
    }
  }
}

}  // namespace busy_disk_test
}  // namespace tarvo::api
