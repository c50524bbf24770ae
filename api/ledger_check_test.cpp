// The check of the books after the day close, over real HTTP on a real
// shop file: a change the tracking cannot see is found by the check the
// close starts, and the next read of the books adjusts it.
#include "api/ledger_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/base/time.h"
#include "core/books/sync.h"
#include "core/store/wal.h"
#include "testing/api_server.h"

namespace tarvo::api {
namespace ledger_check_test {

using nlohmann::json;

class LedgerCheck : public ::testing::Test {
 protected:
  testing::ApiServer api;
  std::string owner = api.sign_in(api.add_user("صاحب المحل", true));

  // The expenses' debits in the books up to today (adjustments are dated
  // today).
  json rent_in_books() {
    auto tb = api.send_as(owner, "GET", "/api/accounting/trial-balance?from=2026-03-01&to=" +
                                            time::format_date(time::today()));
    EXPECT_EQ(tb.status, 200) << tb.body;
    return json::parse(tb.body)["total_debit"];
  }
  // n rents of 100 from `from`, spread over `days` days.
  bool add_rent(int n, const std::string& from, int days) {
    std::lock_guard hold(api.state().db->mutex);
    return api.db()
        .exec_script("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
                     ") INSERT INTO expenses (at, category, amount, source, device, user_name, created_at) "
                     "SELECT strftime('%Y-%m-%dT10:00:00.000Z', '" + from + "', '+' || (i % " +
                     std::to_string(days) + ") || ' days'), 'إيجار', 100, 'treasury', 'd', 'x', '" + from +
                     "T10:00:00.000Z' FROM n;")
        .has_value();
  }
  // The adjustments booked on the last expense.
  std::int64_t adjustments() {
    std::lock_guard hold(api.state().db->mutex);
    return api.db()
        .one<std::int64_t>("SELECT count(*) FROM journal_entries WHERE kind = 'adjustment' AND source = "
                           "(SELECT 'expense:' || MAX(id) FROM expenses)")
        .value()
        .value_or(-1);
  }
};

TEST_F(LedgerCheck, TheDayCloseFindsAChangeTheTrackingMissedAndTheNextReadAdjustsIt) {
  {
    std::lock_guard hold(api.state().db->mutex);
    ASSERT_TRUE(api.db().exec(
        "INSERT INTO expenses (at, category, amount, source, device, user_name, created_at) "
        "VALUES ('2026-03-02T10:00:00.000Z', 'إيجار', 15000, 'treasury', 'd', 'x', "
        "'2026-03-02T10:00:00.000Z')"));
  }
  EXPECT_EQ(rent_in_books(), 15000);
  {
    // A write with the triggers away, as an older program's would be.
    std::lock_guard hold(api.state().db->mutex);
    ASSERT_TRUE(api.db().exec_script(
        "DROP TRIGGER ledger_mark_expenses_update; DROP TRIGGER ledger_seen_expenses_update; "
        "UPDATE expenses SET amount = 20000;"));
  }
  EXPECT_EQ(rent_in_books(), 15000);

  ASSERT_EQ(api.send_as(owner, "POST", "/api/shifts/open", R"({"opening_float":"0"})").status, 200);
  auto closed = api.send_as(owner, "POST", "/api/shifts/close", R"({"counted_cash":"0"})");
  ASSERT_EQ(closed.status, 200) << closed.body;
  ledger_check::wait_for_checks();
  EXPECT_EQ(adjustments(), 0);
  EXPECT_EQ(rent_in_books(), 20000);
  EXPECT_EQ(adjustments(), 1);
}

TEST_F(LedgerCheck, AtStartUpOnlyBooksOfOtherRulesAreChecked) {
  {
    std::lock_guard hold(api.state().db->mutex);
    ASSERT_TRUE(api.db().exec_script(
        "INSERT INTO expenses (at, category, amount, source, device, user_name, created_at) VALUES "
        "('2026-03-02T10:00:00.000Z', 'إيجار', 15000, 'treasury', 'd', 'x', '2026-03-02T10:00:00.000Z'), "
        "('2026-03-03T10:00:00.000Z', 'كهربا', 8000, 'treasury', 'd', 'x', '2026-03-03T10:00:00.000Z');"));
  }
  EXPECT_EQ(rent_in_books(), 23000);
  auto missed = [&](const char* category, int more) {
    std::lock_guard hold(api.state().db->mutex);
    ASSERT_TRUE(api.db().exec_script(
        "DROP TRIGGER IF EXISTS ledger_mark_expenses_update; DROP TRIGGER IF EXISTS "
        "ledger_seen_expenses_update;"));
    ASSERT_TRUE(api.db().exec("UPDATE expenses SET amount = amount + ?1 WHERE category = ?2", more, category));
  };
  missed("إيجار", 5000);
  // Books of this tracking: the start-up leaves them to the day close.
  ledger_check::spawn_startup_check(api.state());
  ledger_check::wait_for_checks();
  EXPECT_EQ(rent_in_books(), 23000);

  // Books last synced by other rules: brought up to date by the start (a
  // history this short in one rebuild, before the server answers), so a
  // change the tracking misses after it is left to the day close's check.
  {
    std::lock_guard hold(api.state().db->mutex);
    ASSERT_TRUE(api.db().exec(
        "UPDATE settings SET value = 'tracked:0:1:2026-03-01' WHERE key = 'accounting.sync_fingerprint'"));
  }
  ledger_check::spawn_startup_check(api.state());
  ledger_check::wait_for_checks();
  missed("كهربا", 1000);
  EXPECT_EQ(rent_in_books(), 28000);
  EXPECT_EQ(adjustments(), 0);
}

// A shop of much history whose books were never posted: the first read of
// the books starts the posting in parts and says the books are being
// brought up to date; once the parts are done the books hold it all, each
// operation once, and a books read answers.
TEST_F(LedgerCheck, HistoryNeverPostedIsPostedInPartsWhileTheBooksSaySo) {
  std::int64_t cache = 0;
  {
    std::lock_guard hold(api.state().db->mutex);
    cache = api.db().one<std::int64_t>("PRAGMA cache_size").value().value_or(0);
  }
  ASSERT_TRUE(add_rent(2500, "2025-01-01", 400));
  const std::string books = "/api/accounting/trial-balance?from=2025-01-01&to=" + time::format_date(time::today());
  auto first = api.send_as(owner, "GET", books);
  EXPECT_EQ(first.status, 409) << first.body;
  EXPECT_EQ(json::parse(first.body)["error"]["message"], ledger::books_updating_message());
  ledger_check::wait_for_checks();
  auto after = api.send_as(owner, "GET", books);
  ASSERT_EQ(after.status, 200) << after.body;
  EXPECT_EQ(json::parse(after.body)["total_debit"], 250000);
  std::lock_guard hold(api.state().db->mutex);
  EXPECT_EQ(api.db().one<std::int64_t>("SELECT count(DISTINCT source) - count(*) FROM journal_entries "
                                       "WHERE source LIKE 'expense:%'").value(),
            0);
  EXPECT_EQ(api.db().one<std::int64_t>("SELECT count(*) FROM journal_entries WHERE source LIKE 'expense:%'").value(),
            2500);
  // The parts ran with a cache of their own size; the till's is back.
  EXPECT_EQ(api.db().one<std::int64_t>("PRAGMA cache_size").value(), cache);
}

// While a backup copies the file the WAL cannot start over, so a posting
// of the history waits before its parts and goes on once the copy ends.
TEST_F(LedgerCheck, APostingWaitsWhileABackupCopiesTheFile) {
  auto posted = [&] {
    std::lock_guard hold(api.state().db->mutex);
    return api.db()
        .one<std::int64_t>("SELECT count(*) FROM journal_entries WHERE source LIKE 'expense:%'")
        .value()
        .value_or(-1);
  };
  ASSERT_TRUE(add_rent(2500, "2025-01-01", 400));
  std::optional<db::LongSnapshot> copying(std::in_place);
  const std::string books = "/api/accounting/trial-balance?from=2025-01-01&to=" + time::format_date(time::today());
  EXPECT_EQ(api.send_as(owner, "GET", books).status, 409);
  // The posting either waits or (the fault) runs through.
  while (db::LongSnapshot::waiting() == 0 && posted() < 2500) std::this_thread::yield();
  EXPECT_EQ(db::LongSnapshot::waiting(), 1);
  EXPECT_EQ(posted(), 0);
  copying.reset();
  ledger_check::wait_for_checks();
  EXPECT_EQ(posted(), 2500);
  EXPECT_EQ(api.send_as(owner, "GET", books).status, 200);
}

// A long list of changes since the books were last read: the read posts
// it a part at a time, and another holder of the mutex (a till's scan)
// takes it between the parts, seeing the list shrink step by step. The
// read then answers with every expense posted once.
TEST_F(LedgerCheck, ALongListOfChangesIsPostedInPartsWithTheMutexLetGoBetween) {
  EXPECT_EQ(rent_in_books(), 0);
  ASSERT_TRUE(add_rent(1500, "2026-03-01", 20));
  auto listed = [&] {
    std::lock_guard hold(api.state().db->mutex);
    return api.db().one<std::int64_t>("SELECT count(*) FROM ledger_dirty").value().value_or(-1);
  };
  const std::int64_t all = listed();
  ASSERT_GE(all, 1500);
  std::atomic<bool> done = false;
  json total;
  std::thread read([&] {
    total = rent_in_books();
    done = true;
  });
  std::set<std::int64_t> seen;
  while (!done) {
    seen.insert(listed());
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  read.join();
  EXPECT_EQ(total, 150000);
  std::set<std::int64_t> between;
  for (std::int64_t n : seen)
    if (n > 0 && n < all) between.insert(n);
  EXPECT_GE(between.size(), 2u) << "the read held the mutex from the first part to the last";
  EXPECT_EQ(listed(), 0);
  std::lock_guard hold(api.state().db->mutex);
  EXPECT_EQ(api.db().one<std::int64_t>("SELECT count(*) - count(DISTINCT source) FROM journal_entries "
                                       "WHERE source LIKE 'expense:%'").value(),
            0);
}

// A new shop's start posts its few books before the server answers: the
// first read right after never hears they are being brought up to date.
// A long history still begins its posting in parts at the start.
TEST_F(LedgerCheck, ShortBooksArePostedAtTheStartAndTheFirstReadAnswers) {
  {
    std::lock_guard hold(api.state().db->mutex);
    ASSERT_TRUE(api.db().exec(
        "INSERT INTO expenses (at, category, amount, source, device, user_name, created_at) "
        "VALUES ('2026-03-02T10:00:00.000Z', 'إيجار', 15000, 'treasury', 'd', 'x', "
        "'2026-03-02T10:00:00.000Z')"));
    ASSERT_FALSE(*ledger::tracking_current(api.db()));
  }
  ledger_check::spawn_startup_check(api.state());
  {
    std::lock_guard hold(api.state().db->mutex);
    EXPECT_TRUE(*ledger::tracking_current(api.db()));
    EXPECT_FALSE(*ledger::posting_under_way(api.db()));
  }
  EXPECT_EQ(rent_in_books(), 15000);
  ledger_check::wait_for_checks();

  {
    std::lock_guard hold(api.state().db->mutex);
    ASSERT_TRUE(api.db().exec_script(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
        "INSERT INTO expenses (at, category, amount, source, device, user_name, created_at) "
        "SELECT '2026-03-05T10:00:00.000Z', 'إيجار', 100, 'treasury', 'd', 'x', "
        "'2026-03-05T10:00:00.000Z' FROM n; "
        "DELETE FROM settings WHERE key = 'accounting.sync_fingerprint';"));
  }
  ledger_check::spawn_startup_check(api.state());
  {
    std::lock_guard hold(api.state().db->mutex);
    EXPECT_TRUE(*ledger::posting_under_way(api.db()));
  }
  ledger_check::wait_for_checks();
  EXPECT_EQ(rent_in_books(), 265000);
}

}  // namespace
}  // namespace tarvo::api
