// Reads on the pooled readers over a real shop file: they run while the
// shared connection's mutex is held, see what a first step under the mutex
// left and nothing committed after, and a write through them is refused.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>

#include "api/frame/lib.h"
#include "testing/api_server.h"

namespace tarvo::api {
namespace readers_test {

using namespace std::chrono_literals;

class PooledReads : public ::testing::Test {
 protected:
  testing::ApiServer api;

  static std::optional<std::string> setting(Db& db, std::string_view key) {
    return db.one<std::string>("SELECT value FROM settings WHERE key = ?1", key).value();
  }
  void put(std::string_view key, std::string_view value) {
    std::lock_guard hold(api.state().db->mutex);
    ASSERT_TRUE(api.db().exec("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key,
                              value));
  }
};

TEST_F(PooledReads, AReadCompletesWhileTheMutexIsHeldAndSeesOnlyCommittedData) {
  put("k", "committed");
  std::unique_lock hold(api.state().db->mutex);
  auto w = api.db().begin_immediate();
  ASSERT_TRUE(w);
  ASSERT_TRUE(api.db().exec("UPDATE settings SET value = 'open' WHERE key = 'k'"));

  auto read = std::async(std::launch::async, [&] {
    std::optional<std::string> seen;
    bool ok = api.state().with_reader([&](Db& db) { seen = setting(db, "k"); });
    return std::make_pair(ok, seen);
  });
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready) << "the read waited for the mutex";
  auto [ok, seen] = read.get();
  EXPECT_TRUE(ok);
  EXPECT_EQ(seen, "committed");
  ASSERT_TRUE(w->commit());
  hold.unlock();

  std::optional<std::string> after;
  ASSERT_TRUE(api.state().with_reader([&](Db& db) { after = setting(db, "k"); }));
  EXPECT_EQ(after, "open");
}

TEST_F(PooledReads, TheReadSeesWhatTheFirstStepLeftAndNothingAfter) {
  put("k", "old");
  std::optional<std::string> first_seen, later_seen;
  bool wrote_after = false;
  std::optional<CoreError> refused;
  bool ok = api.state().with_reader(
      [&](Db& reader) {
        first_seen = setting(reader, "k");
        // The mutex is let go before the read: a write lands now.
        std::lock_guard hold(api.state().db->mutex);
        wrote_after = static_cast<bool>(
            api.db().exec("UPDATE settings SET value = 'after' WHERE key = 'k'"));
        later_seen = setting(reader, "k");
      },
      [](Db& shared) -> Status {
        return shared.exec("UPDATE settings SET value = 'first' WHERE key = 'k'");
      },
      &refused);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(refused);
  EXPECT_TRUE(wrote_after);
  EXPECT_EQ(first_seen, "first");
  EXPECT_EQ(later_seen, "first");
}

TEST_F(PooledReads, AFailedFirstStepIsTheAnswerAndTheReadDoesNotRun) {
  bool ran = false;
  std::optional<CoreError> refused;
  bool ok = api.state().with_reader([&](Db&) { ran = true; },
                                    [](Db&) -> Status { return fail(CoreError::conflict("no")); },
                                    &refused);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(ran);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->is(ErrorKind::Conflict));
}

TEST_F(PooledReads, AWriteHandedToAReaderFailsLoudly) {
  std::optional<Status> wrote;
  ASSERT_TRUE(api.state().with_reader([&](Db& db) {
    wrote = db.exec("INSERT INTO settings (key, value) VALUES ('sneaked', 'in')");
  }));
  ASSERT_TRUE(wrote);
  ASSERT_FALSE(*wrote);
  EXPECT_EQ(wrote->error().db_error().code, SQLITE_READONLY);
  std::lock_guard hold(api.state().db->mutex);
  EXPECT_EQ(setting(api.db(), "sneaked"), std::nullopt);
}

}  // namespace
}  // namespace tarvo::api
