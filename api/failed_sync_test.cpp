// A sync of the WAL that fails: every write it covered answers 500 (its
// success unsure), every later write is refused with the program's own
// sentence until the program starts again, reads go on and show what the
// failed writes left, and a backup to another disk is still made.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "api/backup_routes.h"
#include "core/base/error.h"
#include "core/store/db.h"
#include "core/store/wal_writes.h"
#include "testing/api_server.h"
#include "testing/power_cuts.h"
#include "testing/temp_dir.h"

namespace tarvo::api {
namespace failed_sync_test {

using nlohmann::json;
using testing::ApiServer;

std::string error_body(const char* code) {
  return json{{"error", {{"code", code}, {"message", std::string(tarvo::error::kDiskFailed)}}}}.dump();
}
// The body a write gets once a sync has failed, byte for byte.
std::string refusal_body() { return error_body("disk_failed"); }

struct Syncs {
  Syncs() { testing::keep_unsynced_writes(true); }
  ~Syncs() {
    testing::fail_syncs(false);
    testing::keep_unsynced_writes(false);
  }
};

struct Shop {
  ApiServer api{std::nullopt, {"tarvo://localhost"}, [](AppState& s) { s.backups = backup_routes::local_backups(); }};
  std::string owner;
  std::string barcode;
  std::int64_t customer = 0;

  Shop() {
    const auto shop = testing::one_item_shop(api, 100000);
    owner = shop.owner;
    barcode = shop.barcode;
    auto c = api.send_as(owner, "POST", "/api/customers", R"({"name":"كريم","phone":"01012345678"})");
    EXPECT_EQ(c.status, 200) << c.body;
    customer = json::parse(c.body)["id"];
    auto debt = api.send_as(owner, "POST", "/api/customers/" + std::to_string(customer) + "/opening",
                            R"({"amount":"900","as_of":"2025-01-01"})");
    EXPECT_EQ(debt.status, 200) << debt.body;
  }

  // A till on a device of its own, its shift open.
  std::string till(int n) {
    const std::int64_t user = api.add_user("كاشير " + std::to_string(n), false);
    const std::string name = "تابلت " + std::to_string(n);
    const std::int64_t device = api.add_device(name, user);
    std::string token = api.sign_in(user, name, device);
    auto shift = api.send_as(token, "POST", "/api/shifts/open", R"({"opening_float":"100"})");
    EXPECT_EQ(shift.status, 200) << shift.body;
    return token;
  }

  // A tablet paired as the pairing screen does, its last sight long ago:
  // its next request records one.
  std::string paired_tablet() {
    const std::int64_t user = api.add_user("منى", false);
    auto device = api.send_as(owner, "POST", "/api/devices", json{{"name", "تابلت الصالة"}, {"user_id", user}}.dump());
    EXPECT_EQ(device.status, 200) << device.body;
    const std::string body = json{{"code", json::parse(device.body)["pairing"]["code"]}}.dump();
    const std::string raw = api.raw("POST /api/pair HTTP/1.1\r\nHost: " + api.host() +
                                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 200")) << raw;
    const auto at = raw.find("\r\n\r\n");
    const std::string token = at == std::string::npos ? "" : json::parse(raw.substr(at + 4)).value("token", "");
    std::lock_guard g(api.state().db->mutex);
    EXPECT_TRUE(api.db().exec("UPDATE devices SET last_seen_at = '2026-01-01T00:00:00.000Z'"));
    return token;
  }

  std::string scan() const { return json{{"code", barcode}}.dump(); }

  // A new sale of one item on the till: its id.
  std::int64_t sell_one(const std::string& till) {
    auto scanned = api.send_as(till, "POST", "/api/sales/scan", scan());
    EXPECT_EQ(scanned.status, 200) << scanned.body;
    return scanned.status == 200 ? json::parse(scanned.body)["id"].get<std::int64_t>() : 0;
  }
  // The till's sale paid in cash while every sync fails.
  testing::HttpAnswer pay_while_syncs_fail(const std::string& till, const std::string& key) {
    testing::fail_syncs(true);
    auto paid = api.send_as(till, "POST", "/api/sales/pay", R"({"cash_tendered":"25"})", {{"Idempotency-Key", key}});
    testing::fail_syncs(false);
    return paid;
  }

  // What stands of an invoice, as the page reads it back.
  std::string status_of(const std::string& token, std::int64_t invoice) {
    auto a = api.send_as(token, "GET", "/api/invoices/" + std::to_string(invoice));
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? json::parse(a.body).value("status", "") : "";
  }

  // The completed sales a power cut now would leave.
  std::set<std::int64_t> completed_after_a_cut(const std::filesystem::path& to) {
    EXPECT_TRUE(testing::copy_after_power_cut(api.state().db->path, to));
    auto cut = Db::open(to.string(), SQLITE_OPEN_READONLY);
    EXPECT_TRUE(cut);
    std::set<std::int64_t> ids;
    if (cut) {
      EXPECT_TRUE(cut->each("SELECT id FROM invoices WHERE status = 'completed'",
                            [&](const Stmt& r) { ids.insert(r.i64(0)); }));
    }
    return ids;
  }

  // The program starts again on the same files.
  void restart() {
    db::SharedDatabase& shared = *api.state().db;
    std::lock_guard g(shared.mutex);
    shared.readers.clear();
    shared.conn.close();
    db::forget_disk_failures();
    auto again = db::open(shared.path, false);
    ASSERT_TRUE(again) << tarvo::error::diagnostic(again.error());
    shared.conn = std::move(again->db);
  }
};

// A pay whose sync fails answers 500 with the sentence: it stands as paid,
// and the page reads it so. Every write after it is refused with the same
// sentence, with a key and without one; reads are answered; a backup is
// made. After a start the shop writes again, the pay still there.
TEST(FailedSync, APayAnswered500StandsAndLaterWritesAreRefusedUntilARestart) {
  Syncs syncs;
  Shop shop;
  const std::string till = shop.till(1);
  const std::string tablet = shop.paired_tablet();
  const std::int64_t sale = shop.sell_one(till);
  ASSERT_NE(sale, 0);

  auto paid = shop.pay_while_syncs_fail(till, "pay-1");
  EXPECT_EQ(paid.status, 500);
  EXPECT_EQ(paid.body, error_body("database"));

  // The disk answers again; the program takes no write.
  const std::string customer = "/api/customers/" + std::to_string(shop.customer);
  struct Write {
    const std::string& token;
    std::string path, body;
    bool keyed;
  };
  const Write writes[] = {
      {till, "/api/sales/scan", shop.scan(), false},
      {till, customer + "/payments", R"({"amount":"30","method":"cash"})", true},
      {till, customer + "/payments", R"({"amount":"40","method":"cash"})", false},
      {till, "/api/expenses", R"({"amount":"20","category":"نضافة","source":"drawer"})", true},
      {shop.owner, "/api/suppliers", R"({"name":"شركة النور"})", true},
      {shop.owner, "/api/suppliers", R"({"name":"شركة الأمل"})", false},
  };
  int n = 0;
  for (const Write& w : writes) {
    SCOPED_TRACE(w.path);
    testing::Headers key;
    if (w.keyed) key.emplace_back("Idempotency-Key", "later-" + std::to_string(++n));
    auto a = shop.api.send_as(w.token, "POST", w.path, w.body, key);
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body, refusal_body());
  }
  // The pay answered 500 stands, and the reads say so.
  EXPECT_EQ(shop.status_of(till, sale), "completed");
  EXPECT_EQ(shop.api.send_as(till, "GET", "/api/sales/current").status, 200);
  EXPECT_EQ(shop.api.send_as(shop.owner, "GET", "/api/invoices").status, 200);
  EXPECT_EQ(shop.api.send_as(shop.owner, "GET", customer).status, 200);
  // A tablet still opens, its sight unrecorded.
  EXPECT_EQ(shop.api.send_as(tablet, "GET", "/api/auth/state").status, 200);
  // The backup the sentence asks for is made, on a disk of its own.
  auto backup = shop.api.send_as(shop.owner, "POST", "/api/backup/run");
  ASSERT_EQ(backup.status, 200) << backup.body;
  EXPECT_TRUE(json::parse(backup.body).value("ok", false)) << backup.body;

  shop.restart();
  EXPECT_EQ(shop.status_of(till, sale), "completed");
  auto later = shop.api.send_as(till, "POST", customer + "/payments", R"({"amount":"30","method":"cash"})",
                                {{"Idempotency-Key", "after-the-start"}});
  EXPECT_EQ(later.status, 200) << later.body;
}

// A pay whose commit is the first of a WAL started over syncs the WAL's new
// header in the commit itself: when that sync fails the commit does not
// land. The answer is the same 500, and the page reads the sale back open,
// as it stays after a start: nothing the answer left unsure is found paid
// later.
TEST(FailedSync, APayWhoseOwnCommitFailedReadsBackOpenAndStaysSo) {
  Syncs syncs;
  Shop shop;
  const std::string till = shop.till(1);
  const std::int64_t sale = shop.sell_one(till);
  ASSERT_NE(sale, 0);
  {
    std::lock_guard g(shop.api.state().db->mutex);
    ASSERT_TRUE(shop.api.db().exec("PRAGMA wal_checkpoint(RESTART)"));
  }

  auto paid = shop.pay_while_syncs_fail(till, "pay-1");
  EXPECT_EQ(paid.status, 500);
  EXPECT_EQ(paid.body, error_body("database"));
  EXPECT_EQ(shop.status_of(till, sale), "open");
  auto again = shop.api.send_as(till, "POST", "/api/sales/pay", R"({"cash_tendered":"25"})",
                                {{"Idempotency-Key", "pay-2"}});
  EXPECT_EQ(again.status, 503);
  EXPECT_EQ(again.body, refusal_body());

  shop.restart();
  EXPECT_EQ(shop.status_of(till, sale), "open");
}

// Four tills paying while the WAL's syncs fail for a moment: a pay
// answered 200 is on the disk whatever a power cut takes afterwards (the
// writes a failed sync covered never reach it), each pay answered 500
// reads back as it stays, and once a write is answered 500 or refused no later
// write of any till is answered done.
TEST(FailedSync, FourTillsAreNeverAnsweredDoneForAWriteAFailedSyncLeftUnsure) {
  Syncs syncs;
  Shop shop;
  testing::TempDir cuts;
  constexpr int kTills = 4;
  std::vector<std::string> tills;
  for (int i = 0; i < kTills; ++i) tills.push_back(shop.till(i));

  std::mutex m;
  std::vector<std::int64_t> done, unsure;  // pays answered 200, and 500
  std::vector<std::string> wrong;
  std::atomic<int> paid{0}, failed{0}, sent_after{0};
  std::atomic<bool> refused{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kTills; ++i)
    threads.emplace_back([&, i] {
      // Each till trades until it is refused; a program that never refuses
      // stops them some pays after the first failure.
      for (int k = 0; sent_after < 40; ++k) {
        const bool after_a_failure = failed > 0 || refused;
        if (after_a_failure) ++sent_after;
        auto scanned = shop.api.send_as(tills[i], "POST", "/api/sales/scan", shop.scan());
        // A scan that syncs its commit may be the one whose sync fails.
        if (scanned.status == 500) {
          ++failed;
          continue;
        }
        if (scanned.status != 200) {
          std::lock_guard g(m);
          if (scanned.status == 503 && scanned.body == refusal_body()) refused = true;
          else wrong.push_back("scan " + std::to_string(scanned.status) + " " + scanned.body);
          return;
        }
        if (after_a_failure) {
          std::lock_guard g(m);
          wrong.push_back("a scan sent after a failure answered 200");
        }
        const std::int64_t invoice = json::parse(scanned.body)["id"];
        auto a = shop.api.send_as(tills[i], "POST", "/api/sales/pay", R"({"cash_tendered":"25"})",
                                  {{"Idempotency-Key", "till-" + std::to_string(i) + "-" + std::to_string(k)}});
        std::lock_guard g(m);
        if (a.status == 200) {
          ++paid;
          done.push_back(invoice);
          if (after_a_failure) wrong.push_back("a pay sent after a failure answered 200");
        } else if (a.status == 500) {
          ++failed;
          unsure.push_back(invoice);
        } else if (a.status == 503 && a.body == refusal_body()) {
          refused = true;
          return;
        } else {
          wrong.push_back("pay " + std::to_string(a.status) + " " + a.body);
          return;
        }
      }
    });
  // Some trade first, then the syncs fail until one pay has answered so.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto trading = [&] {
    std::lock_guard g(m);
    return wrong.empty() && !refused;
  };
  while (paid < 40 && trading() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  testing::fail_syncs(true);
  while (failed == 0 && !refused && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  testing::fail_syncs(false);
  for (auto& t : threads) t.join();

  EXPECT_TRUE(wrong.empty()) << wrong.size() << ", the first: " << wrong.front();
  // The failed sync may be a checkpoint's that no answer waited for: then
  // no write is answered 500, and the next are refused.
  EXPECT_TRUE(refused);
  const std::set<std::int64_t> left = shop.completed_after_a_cut(cuts / "cut.db");
  for (std::int64_t id : done) EXPECT_TRUE(left.count(id)) << "sale " << id << " answered 200, lost in a cut";
  // A pay answered 500 stands as paid when the sync after its commit
  // failed, and stays open when its commit's own sync failed (the first
  // commit of a WAL started over syncs its header): either way what the
  // page reads back is what stays after a start.
  std::vector<std::string> seen;
  for (std::int64_t id : unsure) {
    seen.push_back(shop.status_of(tills[0], id));
    EXPECT_TRUE(seen.back() == "completed" || seen.back() == "open") << "sale " << id << ": " << seen.back();
    if (seen.back() == "open") {
      EXPECT_FALSE(left.count(id)) << "sale " << id << " read open, paid in a cut";
    }
  }
  shop.restart();
  for (std::size_t i = 0; i < unsure.size(); ++i)
    EXPECT_EQ(shop.status_of(tills[0], unsure[i]), seen[i]) << "sale " << unsure[i] << " after a start";
}

}  // namespace failed_sync_test
}  // namespace tarvo::api
