// Reads on the pooled readers over a real shop file: they run while the
// shared connection's mutex is held, see what a first step under the mutex
// left and nothing committed after, and a write through them is refused.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string_view>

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

// The spread readers are pinned while the mutex is held, so a write that
// lands between two pins waits until all are taken: every reader sees the
// rows of before it. The writer is set off from inside the second pin and
// given time to commit; were the pins taken outside the mutex it would,
// and the second reader would see one row more than the first.
class SpreadPins : public PooledReads {
 protected:
  static constexpr const char* kPinSql = "SELECT 1 FROM sqlite_schema LIMIT 1";
  std::atomic<int> pins{0};
  std::future<bool> writer;

  static int on_stmt(unsigned, void* self, void* stmt, void*) {
    auto* t = static_cast<SpreadPins*>(self);
    sqlite3_stmt* s = static_cast<sqlite3_stmt*>(stmt);
    // Only the pins: the first read inside a reader's transaction.
    if (std::string_view(sqlite3_sql(s)) != kPinSql || sqlite3_get_autocommit(sqlite3_db_handle(s))) return 0;
    if (++t->pins != 2) return 0;
    t->writer = std::async(std::launch::async, [t] {
      std::lock_guard hold(t->api.state().db->mutex);
      return static_cast<bool>(
          t->api.db().exec("INSERT INTO settings (key, value) VALUES ('between', 'pins')"));
    });
    t->writer.wait_for(300ms);
    return 0;
  }

  void SetUp() override {
    auto& readers = api.state().db->readers;
    readers.clear();
    readers.set_on_open([this](Db& db) { sqlite3_trace_v2(db.raw(), SQLITE_TRACE_STMT, on_stmt, this); });
  }
  void TearDown() override {
    api.state().db->readers.set_on_open({});
    api.state().db->readers.clear();
  }
  static std::int64_t settings_rows(Db& db) {
    return db.one<std::int64_t>("SELECT count(*) FROM settings").value().value_or(-1);
  }
};

TEST_F(SpreadPins, AWriteBetweenThePinsIsSeenByNone) {
  std::int64_t before = 0;
  {
    std::lock_guard hold(api.state().db->mutex);
    before = settings_rows(api.db());
  }
  std::vector<std::int64_t> seen;
  std::size_t extra = 0;
  ASSERT_TRUE(api.state().with_readers(db::ReaderPool::kIdle - 1, [&](Db& own, db::SnapshotReaders more) {
    extra = more.size();
    seen.push_back(settings_rows(own));
    for (Db* r : more) seen.push_back(settings_rows(*r));
  }));
  ASSERT_EQ(extra, db::ReaderPool::kIdle - 1);
  ASSERT_GE(pins.load(), 2);
  ASSERT_TRUE(writer.valid());
  EXPECT_TRUE(writer.get());
  EXPECT_EQ(seen, std::vector<std::int64_t>(extra + 1, before));
  std::lock_guard hold(api.state().db->mutex);
  EXPECT_EQ(settings_rows(api.db()), before + 1);
}

// A spread read takes the readers the pool has room for, counting those
// leased to other reads, and never waits for one.
TEST_F(PooledReads, ASpreadReadTakesWhatThePoolHasRoomFor) {
  struct Case {
    std::size_t held;
    std::size_t extra;
  };
  for (const Case c : {Case{0, 3}, Case{1, 2}, Case{3, 0}, Case{6, 0}}) {
    api.state().db->readers.clear();
    std::vector<db::ReaderPool::Lease> held;
    for (std::size_t k = 0; k < c.held; ++k) {
      auto l = api.state().db->readers.take(api.state().db->path);
      ASSERT_TRUE(l);
      held.push_back(std::move(*l));
    }
    auto read = std::async(std::launch::async, [&] {
      std::size_t extra = 99;
      bool ok = api.state().with_readers(3, [&](Db&, db::SnapshotReaders more) { extra = more.size(); });
      return std::make_pair(ok, extra);
    });
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready) << "held " << c.held;
    auto [ok, extra] = read.get();
    EXPECT_TRUE(ok);
    EXPECT_EQ(extra, c.extra) << "held " << c.held;
  }
}

// A read ahead takes the idle readers first and opens new ones only while
// the pool, leased ones counted, holds fewer than its room: none for a
// plain one, which runs only on an idle reader. Each in a read of its own.
TEST_F(PooledReads, AReadAheadTakesTheIdleFirstAndOpensOnlyWithinItsRoom) {
  struct Case {
    std::size_t held, idle, extra, room;
    bool ran;
    std::size_t more;
  };
  for (const Case c : {Case{0, 0, 0, 0, false, 0}, Case{0, 2, 0, 0, true, 0}, Case{0, 0, 3, 12, true, 3},
                       Case{10, 0, 3, 12, true, 1}, Case{12, 0, 3, 12, false, 0}, Case{4, 1, 3, 4, true, 0}}) {
    SCOPED_TRACE(::testing::Message() << "held " << c.held << ", idle " << c.idle << ", room " << c.room);
    auto& pool = api.state().db->readers;
    pool.clear();
    std::vector<db::ReaderPool::Lease> held;
    for (std::size_t k = 0; k < c.held; ++k) {
      auto l = pool.take(api.state().db->path);
      ASSERT_TRUE(l);
      held.push_back(std::move(*l));
    }
    {
      std::vector<db::ReaderPool::Lease> back;
      for (std::size_t k = 0; k < c.idle; ++k) back.push_back(std::move(*pool.take(api.state().db->path)));
    }
    ASSERT_EQ(pool.idle(), c.idle);
    std::size_t more = 99;
    bool in_reads = true;
    const bool ran = api.state().with_idle_readers(c.extra, c.room, [&](Db& own, db::SnapshotReaders others) {
      more = others.size();
      in_reads = !sqlite3_get_autocommit(own.raw());
      for (Db* r : others) in_reads = in_reads && !sqlite3_get_autocommit(r->raw()) && r != &own;
    });
    EXPECT_EQ(ran, c.ran);
    if (c.ran) {
      EXPECT_EQ(more, c.more);
      EXPECT_TRUE(in_reads);
    }
  }
}

}  // namespace
}  // namespace tarvo::api
