// Test sales on a throw-away copy: the live data stays as it was, only the
// receipt and its audit entry are kept, and no copy is left behind.
#include "core/setup/test_sales.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "core/sales/sales.h"
#include "core/setup/setup.h"
#include "core/shop/settings.h"
#include "testing/expect.h"
#include "testing/till_shop.h"

namespace tarvo::setup {
namespace test_sales_test {

namespace fs = std::filesystem;

// Every table but the two a test sale writes, each as its sorted rows.
std::map<std::string, std::vector<std::string>> live_rows(Db& db) {
  // Names come from sqlite_master, so a table added to the schema later is compared without a
  // change here. The sqlite_ pattern leaves out the engine's own bookkeeping tables.
  std::vector<std::string> tables;
  EXPECT_TRUE(db.each(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
      "AND name NOT IN ('test_sales', 'audit_log')",
      [&](const Stmt& st) { tables.push_back(st.text(0)); }));
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& t : tables) {
    auto st = db.prepare("SELECT * FROM \"" + t + "\"");
    testing::require(st);
    // Taking the reference creates the map entry even for a table with no rows, so empty tables
    // are part of the comparison too.
    auto& rows = out[t];
    for (;;) {
      auto row = st->next();
      EXPECT_TRUE(row);
      // A failed step marks the test as failed and then ends the loop like the end of the rows, so
      // the empty result is not dereferenced.
      if (!row || !*row) break;
      std::string line;
      // NULL becomes \x01 and each column ends in \x1f, so NULL differs from empty text and the
      // pair "ab", "c" differs from "a", "bc".
      for (int c = 0; c < st->column_count(); ++c) line += st->opt_text(c).value_or("\x01") + '\x1f';
      rows.push_back(line);
    }
    // The SELECT has no ORDER BY and promises no order; sorting makes two readings comparable.
    std::ranges::sort(rows);
  }
  return out;
}

// A missing folder sets ec and gives an empty list, so an empty result means either no folder or
// no files in it.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::ranges::sort(out);
  return out;
}

// The shop's connection moved behind a mutex, as the running program holds it.
struct TestShop : testing::TillShop {
  // Member initialisers run before the constructor body, so the stock and the cashier are made
  // while the base still owns the connection.
  std::int64_t variant = stocked("6221000000017", 2500, 10);
  Actor granted_cashier = cashier_with("manage_settings");
  db::SharedDatabase live;
  TestShop() {
    // From here on the base's connection is moved out; db() below hides the base's accessor and
    // hands out the one in live.
    live.conn = std::move(TillShop::db());
    live.path = db_path();
  }
  Db& db() { return live.conn; }
  // A query without a value gives -1, which no count(*) can return, so it can't pass for an empty
  // table.
  std::int64_t count(const std::string& sql) { return db().one<std::int64_t>(sql)->value_or(-1); }
};

TEST(TestSales, TheSaleRunsOnACopyAndOnlyTheReceiptIsKept) {
  TestShop s;
  // An invoice open in the live data is sold with the test item in the copy.
  ASSERT_TRUE(sales::add_item(s.db(), s.admin(), s.variant, 2, std::nullopt, s.today()));
  // Taken after the item was added, so the open invoice belongs to what must stay unchanged.
  const auto before = live_rows(s.db());
  const auto audits = s.count("SELECT count(*) FROM audit_log");

  // The invoice holds 2 units and this adds 1: 3 x 2500 = 7500 piasters. The 100 pounds tendered
  // are 10000 piasters, which leaves 2500 as change.
  auto sale = run_test_sale(s.live, s.admin(), {s.variant, 1, "100"}, s.today());
  ASSERT_TRUE(sale) << error::diagnostic(sale.error());
  EXPECT_EQ(live_rows(s.db()), before);
  EXPECT_EQ(s.count("SELECT count(*) FROM test_sales"), 1);
  // One more entry in all, together with the matching one below, shows that entries the sale wrote
  // in the copy did not reach the live log.
  EXPECT_EQ(s.count("SELECT count(*) FROM audit_log"), audits + 1);
  EXPECT_EQ(s.count("SELECT count(*) FROM audit_log WHERE action = 'setup.test_sale' AND "
                    "entity = 'test_sale' AND entity_id = '" + std::to_string(sale->id) +
                    "' AND details = '{\"total\":7500}'"),
            1);

  const auto& r = sale->receipt;
  EXPECT_EQ(r["title"], kTestReceiptTitle);
  EXPECT_EQ(r["footer"], kTestReceiptFooter);
  EXPECT_EQ(r["number"], 0);
  EXPECT_EQ(r["barcode"], "");
  EXPECT_EQ(r["lines"].size(), 1u);  // one line of three units
  EXPECT_EQ(r["total"], 7500);
  EXPECT_EQ(r["change_due"], 2500);
  EXPECT_EQ(sale->total, 7500);
  EXPECT_EQ(sale->created_by_name, s.admin().user_name);
  EXPECT_TRUE(files_in(s.db_path().parent_path() / "backup-tmp").empty());

  auto list = list_test_sales(s.db());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // Compares the row read back from the table with the value the run returned, receipt included.
  EXPECT_EQ(list->front(), *sale);
}

TEST(TestSales, AFailedSaleKeepsNothingAndLeavesNoCopy) {
  TestShop s;
  const auto before = live_rows(s.db());
  const auto audits = s.count("SELECT count(*) FROM audit_log");
  // 10 pounds are 1000 piasters against a unit at 2500, so the cash is short.
  auto short_cash = run_test_sale(s.live, s.admin(), {s.variant, 1, "10"}, s.today());
  ASSERT_FALSE(short_cash);
  ASSERT_EQ(short_cash.error().kind(), ErrorKind::Validation);
  EXPECT_EQ(short_cash.error().fields().at(0).field, "cash_tendered");
  auto missing = run_test_sale(s.live, s.admin(), {999999, 1, ""}, s.today());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);

  EXPECT_EQ(live_rows(s.db()), before);
  EXPECT_EQ(s.count("SELECT count(*) FROM test_sales"), 0);
  EXPECT_EQ(s.count("SELECT count(*) FROM audit_log"), audits);
  EXPECT_TRUE(files_in(s.db_path().parent_path() / "backup-tmp").empty());
}

TEST(TestSales, ACashierIsRefusedBeforeAnyFileIsMade) {
  TestShop s;
  // This cashier was granted manage_settings and is refused even so: that permission alone does
  // not open test sales.
  const auto& cashier = s.granted_cashier;
  auto r = run_test_sale(s.live, cashier, {s.variant, 1, ""}, s.today());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::PermissionDenied);
  // Tests the folder itself, because files_in would also be empty for a folder that was made and
  // then cleaned.
  EXPECT_FALSE(fs::exists(s.db_path().parent_path() / "backup-tmp"));
  // No test sale 1 exists, so PermissionDenied instead of NotFound shows that the right is checked
  // before the row is looked up.
  EXPECT_EQ(testing::refused(delete_test_sale(s.db(), cashier, 1)).kind(), ErrorKind::PermissionDenied);
}

TEST(TestSales, TheCopyIsPrivateAndTheTillIsFreeWhileItIsMade) {
  TestShop s;
  // Another holder keeps the live mutex: the copy is made, the sale runs and
  // the copy is removed all the same; only the final write waits.
  std::unique_lock held(s.live.mutex);
  // Atomic because this thread reads it while the other may write it; sale needs no such care,
  // being read only after the join.
  std::atomic<bool> finished = false;
  std::optional<Result<TestSale>> sale;
  std::thread run([&] {
    sale = run_test_sale(s.live, s.admin(), {s.variant, 1, ""}, s.today());
    finished = true;
  });
  const auto folder = s.db_path().parent_path() / "backup-tmp";
  std::optional<unsigned> mode;
  bool removed = false;
  // A deadline turns a copy that never shows up or never goes away into failed checks instead of a
  // hung test.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!removed && std::chrono::steady_clock::now() < give_up) {
    auto names = files_in(folder);
    for (const auto& name : names) {
      struct stat st {};
      // The file may vanish between the listing and the stat; the call then fails and the last
      // mode seen stays. The mask keeps the permission bits alone.
      if (name.ends_with(".db") && ::stat((folder / name).c_str(), &st) == 0) mode = st.st_mode & 0777;
    }
    // The folder is also empty before the copy is made, so emptiness counts only once a copy has
    // been seen.
    removed = mode && names.empty();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Gives a run that does not wait for the mutex time to finish, so that the next check would
  // catch it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(finished);
  // Must come before the join: the run waits for this mutex, and joining first would block both
  // threads.
  held.unlock();
  run.join();
  ASSERT_TRUE(sale && *sale);
  EXPECT_TRUE(removed);
  ASSERT_TRUE(mode);
  EXPECT_EQ(*mode, 0600u);
}

TEST(TestSales, DeletingKeepsTheStepDoneOnlyWhenARowWentAway) {
  TestShop s;
  auto missing = delete_test_sale(s.db(), s.admin(), 42);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(error::user_message(missing.error()), "البيع التجريبي ده مش موجود.");
  EXPECT_EQ(settings::get(s.db(), "setup.done.test_sale")->value_or(""), "");

  auto a = run_test_sale(s.live, s.admin(), {s.variant, 1, ""}, s.today());
  auto b = run_test_sale(s.live, s.admin(), {s.variant, 2, ""}, s.today());
  ASSERT_TRUE(a && b);
  // Breaks one stored receipt: the list must still return that row, with a null receipt, instead
  // of failing as a whole.
  ASSERT_TRUE(s.db().exec("UPDATE test_sales SET receipt = 'not json' WHERE id = ?1", a->id));
  auto list = list_test_sales(s.db());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(list->at(0).id, b->id);
  EXPECT_TRUE(list->at(1).receipt.is_null());

  ASSERT_TRUE(delete_test_sale(s.db(), s.admin(), a->id));
  ASSERT_TRUE(delete_test_sale(s.db(), s.admin(), b->id));
  // Both rows are gone by now, so the step's done state rests on this setting and not on the
  // table.
  EXPECT_EQ(settings::get(s.db(), "setup.done.test_sale")->value_or(""), "1");
  auto view = wizard_state(s.db(), true);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->steps.back().state, StepState::Done);
}

TEST(TestSales, StartUpRemovesOnlyTheCopiesACrashLeft) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "backup-tmp");
  for (const char* name : {"test-sale-0123456789ab.db", "test-sale-0123456789ab.db-wal",
                           "test-sale-0123456789ab.db-shm", "test-sale-0123456789ab.db-journal",
                           "0123456789abcdef.vorlx", "test-sale-notes.txt"})
    std::ofstream(dir.path() / "backup-tmp" / name) << "x";
  // The last two names must survive: one has another extension, the other shares the prefix
  // "test-sale-", so matching on the prefix alone would fail here.
  remove_stale_copies(dir.path());
  EXPECT_EQ(files_in(dir.path() / "backup-tmp"),
            (std::vector<std::string>{"0123456789abcdef.vorlx", "test-sale-notes.txt"}));
}

}  // namespace
}  // namespace tarvo::setup
