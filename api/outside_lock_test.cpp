// Another program holding the database's write lock (a support tool's
// open transaction): the writes that meet it are refused with the
// program's own sentence once the busy timeout has passed since each
// asked, however many queue behind the shared mutex; reads go on, and
// once it lets go the writes do.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/store/db.h"
#include "core/store/lock_report.h"
#include "testing/api_server.h"

namespace tarvo::api {
namespace outside_lock_test {

using nlohmann::json;
using testing::ApiServer;

// Whether `done` came true before a limit that only ends a wait that
// would never see it.
template <class Done>
bool comes(Done done) {
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// The lock clock stands still: only the test moves it, past the busy
// timeout once. Each queued write is refused then, none waiting a timeout
// of its own after the one before it.
TEST(OutsideLock, WritesBehindAnotherProgramsLockAreRefusedWithinTheBusyTimeout) {
  ApiServer api;
  const std::string owner = api.sign_in(api.add_user("صاحب المحل", true));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(api.state().db->path.c_str(), &other, SQLITE_OPEN_READWRITE, "unix"), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  const auto still = std::chrono::steady_clock::now();
  db::hold_lock_clock(still);
  struct Free {
    sqlite3* other;
    ~Free() {
      db::hold_lock_clock(std::nullopt);
      sqlite3_close(other);
    }
  } free{other};
  const auto busy_before = db::busy_tries();
  constexpr int kWrites = 4;
  std::vector<testing::HttpAnswer> answers(kWrites);
  std::atomic<int> answered = 0;
  std::vector<std::thread> writes;
  for (int i = 0; i < kWrites; ++i)
    writes.emplace_back([&, i] {
      try {
        answers[i] = api.send_as(owner, "POST", "/api/suppliers", json{{"name", "شركة " + std::to_string(i)}}.dump());
      } catch (const std::exception& e) {
        answers[i].body = e.what();  // no answer within the client's own timeout
      }
      ++answered;
    });
  // One write waits for the lock, the others for the mutex behind it.
  EXPECT_TRUE(comes([&] { return db::busy_tries() > busy_before && db::mutex_asks_waiting() == kWrites - 1; }));
  // A read goes on meanwhile.
  EXPECT_EQ(api.send_as(owner, "GET", "/api/suppliers").status, 200);
  db::hold_lock_clock(still + std::chrono::milliseconds(db::kBusyTimeoutMs));
  EXPECT_TRUE(comes([&] { return answered == kWrites; })) << answered << " of " << kWrites << " answered";
  db::hold_lock_clock(std::nullopt);
  for (auto& w : writes) w.join();
  const std::string refused =
      json{{"error", {{"code", "busy"}, {"message", std::string(tarvo::error::kBusy)}}}}.dump();
  for (const auto& a : answers) {
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body, refused);
  }

  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(api.send_as(owner, "POST", "/api/suppliers", R"({"name":"شركة النور"})").status, 200);
}

}  // namespace outside_lock_test
}  // namespace tarvo::api
