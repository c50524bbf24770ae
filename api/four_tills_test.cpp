// Tills and their syncs: a pay's sync runs off the shared connection's
// mutex and its answer after it; four tills on paired devices at once,
// beside backups, the sales groups' fold and the WAL worker's checkpoints,
// as a busy shop runs: no write of the program is refused for a lock one
// of its own connections holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "api/backup_routes.h"
#include "core/reports/span_fold.h"
#include "core/store/db.h"
#include "core/store/lock_report.h"
#include "core/store/wal.h"
#include "core/store/wal_writes.h"
#include "testing/api_server.h"
#include "testing/people.h"
#include "testing/power_cuts.h"
#include "testing/temp_dir.h"

namespace tarvo::api {
namespace four_tills_test {

using nlohmann::json;
using testing::ApiServer;
using namespace std::chrono_literals;

// The first till runs on the main device and the other three on devices of their own.
constexpr int kTills = 4;

// 90 s in the suites; TARVO_TILLS_SECONDS sets a longer trade by hand.
std::chrono::seconds trade() {
  const char* s = std::getenv("TARVO_TILLS_SECONDS");
  // strtol gives 0 for text that isn't a number, so "abc", "0" and "-5" all fall back to 90, while
  // "600" trades for ten minutes.
  const long n = s ? std::strtol(s, nullptr, 10) : 0;
  return std::chrono::seconds(n > 0 ? n : 90);
}

// The completed sales a power cut now would leave on the disk.
std::int64_t completed_after_a_cut(ApiServer& api, const std::filesystem::path& copy) {
  // Copies what had been synced by now, which needs keep_unsynced_writes on from before the server
  // opened its files.
  EXPECT_TRUE(testing::copy_after_power_cut(api.state().db->path, copy));
  auto cut = Db::open(copy.string(), SQLITE_OPEN_READONLY);
  EXPECT_TRUE(cut);
  // -1 can't be a count, so a copy that won't open fails the caller's comparison instead of
  // passing as no sales.
  if (!cut) return -1;
  return cut->one<std::int64_t>("SELECT count(*) FROM invoices WHERE status = 'completed'").value().value_or(-1);
}

TEST(TillSyncs, APaysSyncRunsOffTheSharedMutexAndItsAnswerComesAfterIt) {
  // Off again however the case ends: later cases open their files plainly.
  struct Cuts {
    // On before the server below opens its database, and off only once the inner block has
    // destroyed that server.
    Cuts() { testing::keep_unsynced_writes(true); }
    ~Cuts() { testing::keep_unsynced_writes(false); }
  } cuts;
  {
    ApiServer api;
    testing::TempDir cut_dir;
    const auto [owner, barcode] = testing::one_item_shop(api, 100);
    ASSERT_EQ(api.send_as(owner, "POST", "/api/shifts/open", R"({"opening_float":"100"})").status, 200);
    const std::string scan = json{{"code", barcode}}.dump();

    // Taken after the set-up, so that the shop's and shift's own syncs don't count towards the
    // pays.
    const db::SyncTimes before = db::wal_writes_syncs();
    // A pay without a key, then one whose answer is kept for replay.
    for (int n = 1; n <= 2; ++n) {
      ASSERT_EQ(api.send_as(owner, "POST", "/api/sales/scan", scan).status, 200);
      testing::Headers key;
      if (n == 2) key.emplace_back("Idempotency-Key", "pay-2");
      auto paid = api.send_as(owner, "POST", "/api/sales/pay", R"({"cash_tendered":"25"})", key);
      ASSERT_EQ(paid.status, 200) << paid.body;
      // Cut right after the answer: the first pay must leave 1 completed sale and the second 2. An
      // answer sent ahead of its sync could leave n - 1.
      EXPECT_EQ(completed_after_a_cut(api, cut_dir / ("cut" + std::to_string(n) + ".db")), n);
    }
    const db::SyncTimes after = db::wal_writes_syncs();
    // The total has to rise, or an unchanged under_mutex would prove nothing: with no sync at all
    // it would be equal too.
    EXPECT_GT(after.syncs, before.syncs);
    EXPECT_EQ(after.under_mutex, before.under_mutex) << "a sync ran under the shared connection's mutex";
  }
}

TEST(FourTills, EveryAnswerIsServedBesideBackupsTheFoldAndTheCheckpoints) {
  ApiServer api{std::nullopt, {"tarvo://localhost"}, [](AppState& s) { s.backups = backup_routes::local_backups(); }};
  db::SharedDatabase& database = *api.state().db;
  // A small wake mark and rest: the worker checkpoints all through the trade.
  auto checkpoints = db::WalCheckpointer::start(
      database.mutex, database.conn, database.path,
      {.wake_pages = 40, .bound_pages = 2000, .patience = 50ms, .rest = 10ms});
  ASSERT_TRUE(checkpoints);
  {
    // The server shares this field with the worker's mutex, so it is set under the lock; the
    // pointer doesn't own the worker, which checkpoints keeps.
    std::lock_guard g(database.mutex);
    database.checkpoints = checkpoints->get();
  }
  auto folds = reports::SpanFolder::start(database.mutex, database.conn);
  ASSERT_TRUE(folds);

  std::string owner;
  std::vector<std::pair<std::int64_t, std::int64_t>> cashiers;  // user, device (0: the main one)
  {
    std::lock_guard g(database.mutex);
    testing::set_up_owner(database.conn, "Shop owner pass 93");
  }
  owner = api.sign_in(api.db().one<std::int64_t>("SELECT id FROM users WHERE role = 'owner'").value().value());
  json variants = json::array();
  for (int i = 0; i < 10; ++i)
    variants.push_back({{"shade", "لون " + std::to_string(i)}, {"cost", "10"}, {"price", "25"}, {"generate_barcode", true}});
  auto product = api.send_as(owner, "POST", "/api/products", json{{"name", "روج"}, {"variants", variants}}.dump());
  ASSERT_EQ(product.status, 200) << product.body;
  std::vector<std::string> barcodes;
  const json made = json::parse(product.body);
  for (const json& v : made["variants"]) {
    barcodes.push_back(v["barcode"]);
    // A million of each shade, so the trade doesn't run out of stock and a refusal isn't about
    // quantity.
    auto received = api.send_as(owner, "POST", "/api/variants/" + std::to_string(v["id"].get<std::int64_t>()) + "/receive",
                                R"({"qty":"1000000"})");
    ASSERT_EQ(received.status, 200) << received.body;
  }
  ASSERT_EQ(barcodes.size(), 10u);
  std::vector<std::string> tills;
  for (int i = 0; i < kTills; ++i) {
    const std::int64_t user = api.add_user("كاشير " + std::to_string(i), false);
    // Stays empty for till 0, which signs in on the main device without a row of its own.
    std::optional<std::int64_t> device;
    std::string name = "الجهاز الرئيسي";
    if (i > 0) {
      name = "تابلت " + std::to_string(i);
      std::lock_guard g(database.mutex);
      ASSERT_TRUE(database.conn.exec(
          "INSERT INTO devices (name, user_id, token_hash, created_at, paired_at) "
          "VALUES (?1, ?2, ?3, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')",
          name, user, "hash " + std::to_string(i)));
      // Read under the same lock as the insert: the rowid belongs to the connection, and another
      // insert on it in between would change the answer.
      device = database.conn.last_insert_rowid();
    }
    tills.push_back(api.sign_in(user, name, device));
    auto shift = api.send_as(tills.back(), "POST", "/api/shifts/open", R"({"opening_float":"100"})");
    ASSERT_EQ(shift.status, 200) << shift.body;
  }

  // Taken after the set-up, so only refusals during the trade count.
  const auto refusals = db::lock_refusals();
  const auto until = std::chrono::steady_clock::now() + trade();
  std::mutex m;
  std::vector<std::string> refused;
  std::atomic<std::int64_t> pays{0}, backups{0};
  // Threads only collect refusals here, under m, and the main thread judges them after the join.
  // One refusal doesn't stop a till, so the report gives the full number.
  auto expect_served = [&](const testing::HttpAnswer& a, const char* what) {
    if (a.status == 200) return true;
    std::lock_guard g(m);
    refused.push_back(std::string(what) + " " + std::to_string(a.status) + " " + a.body);
    return false;
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kTills; ++i)
    threads.emplace_back([&, i] {
      // Seeded with the till's number, so each till draws its own sequence and the same one on
      // each run.
      std::mt19937 pick(static_cast<unsigned>(i));
      while (std::chrono::steady_clock::now() < until) {
        // pick() % 3 is 0 to 2, so a sale has 1 to 3 lines. At 25 each that is 75 at the most,
        // which the 100 tendered covers.
        const int lines = 1 + static_cast<int>(pick() % 3);
        for (int l = 0; l < lines; ++l)
          expect_served(api.send_as(tills[i], "POST", "/api/sales/scan",
                                    json{{"code", barcodes[pick() % barcodes.size()]}}.dump()),
                        "scan");
        if (expect_served(api.send_as(tills[i], "POST", "/api/sales/pay", R"({"cash_tendered":"100"})"), "pay"))
          ++pays;
      }
    });
  threads.emplace_back([&] {
    while (std::chrono::steady_clock::now() < until) {
      auto a = api.send_as(owner, "POST", "/api/backup/run");
      // A 200 isn't enough to count: the body must also say ok, as a backup's result is told
      // there.
      if (expect_served(a, "backup") && json::parse(a.body).value("ok", false)) ++backups;
    }
  });
  // After the join no thread writes refused, so it is read below without m.
  for (auto& t : threads) t.join();

  EXPECT_TRUE(refused.empty()) << refused.size() << " refused, the first: " << refused.front();
  // Catches a lock refusal that the store counted even where the answers themselves were all 200.
  EXPECT_EQ(db::lock_refusals(), refusals) << db::last_lock_refusal();
  EXPECT_GT(pays.load(), 0);
  EXPECT_GT(backups.load(), 0);
  std::lock_guard g(database.mutex);
  // Both ways must match: a sale completed without a 200, or a 200 without its completed sale,
  // breaks the equality.
  EXPECT_EQ(database.conn.one<std::int64_t>("SELECT count(*) FROM invoices WHERE status = 'completed'").value(),
            pays.load());
  // The worker is declared after api and so destroyed before it; cleared here, the server isn't
  // left pointing at it. The guard g is declared later still, so the mutex is released before the
  // folder and the worker are destroyed.
  database.checkpoints = nullptr;
}

}  // namespace four_tills_test
}  // namespace tarvo::api
