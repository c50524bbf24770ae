// A lock refusal that reaches a caller is reported with its code, the
// connection's role, the statement and what the other connections did.
#include "core/store/lock_report.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/store/db.h"
#include "core/store/page_names.h"
#include "testing/cache_drop.h"
#include "testing/log_capture.h"
#include "testing/page_cache.h"
#include "testing/temp_dir.h"

namespace tarvo::db {
namespace {

TEST(LockReport, ARefusalNamesItsCodeRoleStatementAndTheOthers) {
  testing::TempDir dir;
  auto shared = open(dir / "tarvo.db", true);
  ASSERT_TRUE(shared);
  auto other = Db::open((dir / "tarvo.db").string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(other);
  name_connection(other->raw(), "statistics");
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  sqlite3_busy_timeout(shared->db.raw(), 0);
  const auto before = lock_refusals();
  auto refused = shared->db.exec("INSERT INTO settings (key, value) VALUES ('k', 'v')");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().db_error().code, SQLITE_BUSY);
  EXPECT_EQ(lock_refusals(), before + 1);
  const std::string line = last_lock_refusal();
  EXPECT_NE(line.find("extended code 5)"), std::string::npos) << line;
  EXPECT_NE(line.find("on the shared connection"), std::string::npos) << line;
  EXPECT_NE(line.find("INSERT INTO settings"), std::string::npos) << line;
  EXPECT_NE(line.find("statistics (in a transaction)"), std::string::npos) << line;
  // Other failures are not lock refusals.
  EXPECT_FALSE(shared->db.exec("SELECT * FROM no_such_table"));
  EXPECT_EQ(lock_refusals(), before + 1);
  ASSERT_TRUE(other->exec("COMMIT"));
}

// Every hold is counted; a long one is logged under its holder with its
// wait, and a refusal meanwhile names that holder.
TEST(LockReport, ALongHoldOfTheSharedMutexIsRecordedWithItsHolder) {
  static const std::string route = "/api/sales/pay";
  testing::LogCapture log(spdlog::level::warn);
  const HoldCounts before = hold_counts();
  {
    Holder holder(route);
    MutexHold hold(std::chrono::steady_clock::now());
    EXPECT_EQ(current_holder(), route);
    // A hold is long by its measure, whatever the machine: past the mark.
    std::this_thread::sleep_for(kLongHold + std::chrono::milliseconds(20));
    testing::TempDir dir;
    auto a = open(dir / "tarvo.db", true);
    auto b = Db::open((dir / "tarvo.db").string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(b->exec("BEGIN IMMEDIATE"));
    sqlite3_busy_timeout(a->db.raw(), 0);
    EXPECT_FALSE(a->db.exec("INSERT INTO settings (key, value) VALUES ('k', 'v')"));
    EXPECT_NE(last_lock_refusal().find("the shared mutex held by /api/sales/pay"), std::string::npos)
        << last_lock_refusal();
    ASSERT_TRUE(b->exec("COMMIT"));
  }
  EXPECT_EQ(current_holder(), "unnamed");
  const HoldCounts after = hold_counts();
  EXPECT_EQ(after.holds, before.holds + 1);
  EXPECT_EQ(after.long_holds, before.long_holds + 1);
  EXPECT_NE(log.text().find("mutex held"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("by /api/sales/pay"), std::string::npos) << log.text();
}

// A page read from the disk under the shared mutex is counted on its
// holder and named in the record by its tree, found off the mutex; a read
// the kernel's cache serves is not, nor one made without the mutex.
TEST(LockReport, APageReadFromTheDiskUnderTheMutexIsNamedByItsTree) {
  static const std::string reader_step = "a test's read of the notes";
  testing::TempDir dir;
  auto opened = open(dir / "tarvo.db", true);
  ASSERT_TRUE(opened);
  Db& db = opened->db;
  ASSERT_TRUE(testing::write_notes(db));
  auto read_one = [&] {
    sqlite3_db_release_memory(db.raw());
    auto got = db.one<std::string>("SELECT body FROM notes WHERE code = 'c001234'");
    ASSERT_TRUE(got && *got);
  };
  testing::LogCapture log(spdlog::level::warn);
  const auto before = read_under_mutex(reader_step);
  // Off the mutex: counted nowhere.
  ASSERT_TRUE(testing::drop_cache_once(testing::database_files(dir / "tarvo.db")));
  read_one();
  wait_pages_named();
  EXPECT_EQ(read_under_mutex(reader_step).kib, before.kib);
  // Under it, with the kernel's cache warm: nothing from the disk.
  {
    Holder holder(reader_step);
    MutexHold hold(std::chrono::steady_clock::now());
    read_one();
  }
  EXPECT_EQ(read_under_mutex(reader_step).pages, before.pages);
  // Under it, the kernel's cache emptied: the index's pages and the table's.
  ASSERT_TRUE(testing::drop_cache_once(testing::database_files(dir / "tarvo.db")));
  {
    Holder holder(reader_step);
    MutexHold hold(std::chrono::steady_clock::now());
    read_one();
  }
  const auto after = read_under_mutex(reader_step);
  EXPECT_GT(after.kib, before.kib);
  EXPECT_GT(after.pages, before.pages);
  wait_pages_named();
  const std::string line = last_named_line();
  // A slow disk can take the hold past 50 ms, where the line is the long
  // one: either names the holder and the pages' trees.
  EXPECT_NE(line.find(" ms by a test's read of the notes"), std::string::npos) << line;
  EXPECT_NE(line.find(" of notes_code ("), std::string::npos) << line;
  EXPECT_NE(line.find(" of notes ("), std::string::npos) << line;
  EXPECT_EQ(line.find("no tree"), std::string::npos) << line;
  EXPECT_EQ(line.find("named)"), std::string::npos) << line;  // every page it read is listed
  EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
}

// A shop of notes, and one note read under the mutex by `holder` with
// SQLite's cache and the system's emptied first.
class ColdNotes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open(dir / "tarvo.db", true);
    ASSERT_TRUE(opened);
    db = std::move(opened->db);
    ASSERT_TRUE(testing::write_notes(db));
  }
  void read_cold(const std::string& holder) {
    ASSERT_TRUE(testing::drop_cache_once(testing::database_files(dir / "tarvo.db")));
    sqlite3_db_release_memory(db.raw());
    Holder named(holder);
    MutexHold hold(std::chrono::steady_clock::now());
    auto got = db.one<std::string>("SELECT body FROM notes WHERE code = 'c001234'");
    ASSERT_TRUE(got && *got);
  }
  testing::TempDir dir;
  Db db;
};

// A request of many holds (an import's commit runs hundreds) names the
// pages of its last hold as of its first: the pages kept are counted by
// hold, not by request.
TEST_F(ColdNotes, ALongRequestsLaterHoldsStillNameTheirPages) {
  static const std::string step = "a test's request of many holds";
  testing::LogCapture log(spdlog::level::warn);
  request_began(std::chrono::steady_clock::duration::zero());
  // Past the pages a request keeps for its own line.
  const auto before = read_under_mutex(step);
  for (int i = 0; i < 2000 && read_under_mutex(step).pages - before.pages <= 300; ++i) read_cold(step);
  ASSERT_GT(read_under_mutex(step).pages - before.pages, 300);
  read_cold(step);
  // The last hold's own line (the request's comes at its end).
  wait_pages_named();
  const std::string line = last_named_line();
  request_ended();
  EXPECT_NE(line.find(" ms by a test's request of many holds"), std::string::npos) << line;
  EXPECT_NE(line.find(" of notes_code ("), std::string::npos) << line;
  EXPECT_EQ(line.find("named)"), std::string::npos) << line;
}

// A request's reads ahead on a reader are named in its line with their
// time, apart from what is left unnamed.
TEST(LockReport, ARequestsReadAheadIsNamedInItsLine) {
  request_began(std::chrono::steady_clock::duration::zero());
  {
    ReadAheadWatch watch;
    std::this_thread::sleep_for(kLongRequest + std::chrono::milliseconds(20));
  }
  request_ended();
  const std::string line = last_request_line();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(, (\d+) ms reading its pages ahead off the mutex, \d+ ms elsewhere$)")))
      << line;
  EXPECT_GE(std::stoll(m[1]), (kLongRequest + std::chrono::milliseconds(20)).count()) << line;
}

// A line waits for its pages' names no longer than the patience set: past
// it, it goes out with what the walks found by then, so the record keeps
// pace with a disk too busy for them; with time enough the same pages are
// named.
TEST_F(ColdNotes, ALinePastItsPatienceGoesOutWithTheNamesFoundByThen) {
  static const std::string step = "a test's read of the notes";
  struct Patient {
    ~Patient() { name_pages_within(std::chrono::steady_clock::duration::max()); }
  } patient;
  name_pages_within(std::chrono::steady_clock::duration::zero());
  read_cold(step);
  wait_pages_named();
  std::string line = last_named_line();
  EXPECT_NE(line.find(" ms by a test's read of the notes"), std::string::npos) << line;
  EXPECT_NE(line.find(" of a tree not walked in time ("), std::string::npos) << line;
  EXPECT_EQ(line.find(" of notes_code ("), std::string::npos) << line;
  name_pages_within(std::chrono::steady_clock::duration::max());
  read_cold(step);
  wait_pages_named();
  line = last_named_line();
  EXPECT_NE(line.find(" of notes_code ("), std::string::npos) << line;
  EXPECT_EQ(line.find("not walked"), std::string::npos) << line;
}

// A read ahead off the mutex that the kernel's cache serves marks nothing;
// one that reads from the disk marks it as a hold's read does, so the reads
// ahead go on while the cache keeps losing the file.
TEST(LockReport, AReadAheadThatReadFromTheDiskKeepsTheReadsAheadOn) {
  testing::TempDir dir;
  auto opened = open(dir / "tarvo.db", true);
  ASSERT_TRUE(opened);
  Db& db = opened->db;
  ASSERT_TRUE(testing::write_notes(db));
  auto read_all = [&] {
    sqlite3_db_release_memory(db.raw());
    auto got = db.one<std::int64_t>("SELECT sum(length(body)) FROM notes");
    ASSERT_TRUE(got && *got);
  };
  read_all();
  const auto at = std::chrono::steady_clock::now();
  const auto past_at = at + kSlowLately + std::chrono::nanoseconds(1);
  {
    ReadAheadWatch watch;
    read_all();
  }
  EXPECT_FALSE(slow_lately(past_at));
  ASSERT_TRUE(testing::drop_cache_once(testing::database_files(dir / "tarvo.db")));
  {
    ReadAheadWatch watch;
    read_all();
  }
  EXPECT_TRUE(slow_lately(past_at));
}

// The names are those of the file's own trees, whatever size they are.
TEST(LockReport, TreeNamesAreFoundForEveryKindOfPage) {
  testing::TempDir dir;
  auto opened = open(dir / "tarvo.db", true);
  ASSERT_TRUE(opened);
  Db& db = opened->db;
  ASSERT_TRUE(db.exec_script(
      "CREATE TABLE big (id INTEGER PRIMARY KEY, v TEXT); CREATE INDEX big_v ON big (v);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO big SELECT i, printf('%.200c', 'y') || i FROM n;"
      "CREATE TABLE small (k TEXT PRIMARY KEY) WITHOUT ROWID; INSERT INTO small VALUES ('a');"
      "ANALYZE;"));
  std::vector<std::uint32_t> pages;
  std::vector<std::string> expected;
  ASSERT_TRUE(db.each("SELECT name, pageno FROM dbstat WHERE name IN ('big', 'big_v', 'small', 'sqlite_schema') "
                      "ORDER BY pageno DESC",
                      [&](const Stmt& st) {
                        expected.push_back(st.text(0));
                        pages.push_back(static_cast<std::uint32_t>(st.i64(1)));
                      }));
  const auto count = db.one<std::int64_t>("PRAGMA page_count");
  ASSERT_TRUE(count && *count);
  pages.push_back(static_cast<std::uint32_t>(**count + 5));
  expected.emplace_back();
  EXPECT_EQ(tree_names(dir / "tarvo.db", pages), expected);
}

// A long hold's line says what it waited on: its syncs (those before it
// not counted), their long ones' time, its time on the processor.
TEST(LockReport, ALongHoldCountsItsOwnSyncs) {
  static const std::string route = "/api/sales/scan";
  testing::LogCapture log(spdlog::level::warn);
  Holder holder(route);
  note_sync_made();
  {
    MutexHold hold(std::chrono::steady_clock::now());
    note_sync_made();
    note_sync_made();
    note_sync("the WAL", kLongHold * 2, "");
    std::this_thread::sleep_for(kLongHold + std::chrono::milliseconds(20));
  }
  const HoldUse use = last_long_hold_use();
  EXPECT_EQ(use.syncs, 2);
  EXPECT_EQ(use.long_sync_ms, 100);
  EXPECT_GE(use.cpu_us, 0);
  EXPECT_LT(use.cpu_us, 60000);  // it slept
  EXPECT_NE(log.text().find("by /api/sales/scan"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("2 syncs (100 ms in long ones)"), std::string::npos) << log.text();
}

// A refusal noted while holds of the shared mutex begin and end on another
// thread reads the holder as it is at that instant: the hold's end may
// store "none" at any moment in between.
TEST(LockReport, ARefusalNotedAsAHoldEndsNamesTheHolderOrNobody) {
  static const std::string route = "/api/sales/pay";
  testing::LogCapture quiet(spdlog::level::err);
  constexpr int kRefusals = 200000;
  std::atomic<bool> holding = false, done = false;
  std::thread holds([&] {
    Holder holder(route);
    while (!done.load(std::memory_order_relaxed)) {
      MutexHold hold(std::chrono::steady_clock::now());
      holding.store(true, std::memory_order_relaxed);
    }
  });
  while (!holding.load()) std::this_thread::yield();
  const auto before = lock_refusals();
  for (int i = 0; i < kRefusals; ++i) note_failure(nullptr, SQLITE_BUSY, "BEGIN IMMEDIATE");
  done = true;
  holds.join();
  EXPECT_EQ(lock_refusals(), before + kRefusals);
  const std::string line = last_lock_refusal();
  EXPECT_TRUE(line.find("held by /api/sales/pay;") != std::string::npos ||
              line.find("held by nobody;") != std::string::npos)
      << line;
}

// Only a read from the disk under the mutex marks the system's cache as
// losing the file, for a while: a long sync (a disk slow to write) or a long
// hold on the processor leaves it unmarked, so the reads ahead stay off.
TEST(LockReport, OnlyAReadFromTheDiskMarksTheCacheLostForAWhile) {
  testing::LogCapture log(spdlog::level::warn);
  const auto at = std::chrono::steady_clock::now();
  // Marked at `at` or before, it is over by then.
  const auto past_at = at + kSlowLately + std::chrono::nanoseconds(1);
  note_sync("the WAL", kLongHold * 2, "");
  {
    MutexHold hold(at);
    while (std::chrono::steady_clock::now() - at <= kLongHold * 2) {
    }
  }
  ASSERT_GT(last_long_hold_use().cpu_us, 0);
  EXPECT_FALSE(slow_lately(past_at));
  note_read_from_disk();
  const auto after = std::chrono::steady_clock::now();
  EXPECT_TRUE(slow_lately(after));
  EXPECT_TRUE(slow_lately(past_at));
  EXPECT_FALSE(slow_lately(after + kSlowLately + std::chrono::seconds(1)));
}

}  // namespace
// Work left for after the shared mutex runs once the mutex is let go (as
// its hold ends where nothing waits for that), at once without a hold;
// of two rewrites of one file the older never lands after the newer.
// The requests' gate closes only once no ask made before is left; while
// closed a request's ask waits there, off the mutex, until it opens, and a
// thread that holds the mutex passes.
TEST(LockReport, TheRequestsGateHoldsNewAsksOnceTheAsksBeforeHaveEnded) {
  struct Open {
    ~Open() { open_request_gate(); }
  } open;
  {
    MutexAsk before;
    EXPECT_FALSE(close_request_gate(std::chrono::milliseconds(0)));
    EXPECT_FALSE(request_gate_closed());
  }
  ASSERT_TRUE(close_request_gate(std::chrono::milliseconds(0)));
  const GateWaits at_start = request_gate_waits();
  std::mutex m;
  {
    std::lock_guard g(m);
    MutexHold hold(std::chrono::steady_clock::now());
    MutexAsk inside;
  }
  EXPECT_EQ(request_gate_waits().waits, at_start.waits);
  std::atomic<bool> asked = false;
  std::thread request([&] {
    MutexAsk ask;
    asked = true;
    std::lock_guard g(m);
    MutexHold hold(ask);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (request_gate_waits().waiting == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(request_gate_waits().waiting, 1);
  EXPECT_FALSE(asked);
  open_request_gate();
  request.join();
  EXPECT_TRUE(asked);
  EXPECT_EQ(request_gate_waits().waits, at_start.waits + 1);
}

TEST(AfterMutex, RunsOnceTheMutexIsLetGoAndAnOlderRewriteNeverLandsLast) {
  std::mutex shared;
  std::vector<std::string> ran;
  auto note = [&](std::string what) {
    return [&ran, what, &shared] {
      const bool free = shared.try_lock();
      if (free) shared.unlock();
      ran.push_back(what + (holding_shared_mutex() ? " held" : "") + (free ? "" : " locked"));
    };
  };
  after_mutex(note("no hold"));
  {
    AfterMutex after;
    std::lock_guard lock(shared);
    MutexHold hold(std::chrono::steady_clock::now());
    after_mutex(note("request"));
    ran.push_back("the hold ends");
  }
  {
    std::lock_guard lock(shared);
    MutexHold hold(std::chrono::steady_clock::now());
    after_mutex(note("bare hold"));
    ran.push_back("the bare hold ends");
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"no hold", "the hold ends", "request",
                                           "the bare hold ends", "bare hold held locked"}));

  // The first rewrite asked for lets its mutex go only after the second
  // has landed.
  std::vector<std::string> file;
  std::promise<void> asked, landed;
  std::thread first([&] {
    AfterMutex after;
    MutexHold hold(std::chrono::steady_clock::now());
    after_mutex_rewrite("a file", [&] { file.push_back("first"); });
    asked.set_value();
    landed.get_future().wait();
  });
  asked.get_future().wait();
  {
    AfterMutex after;
    MutexHold hold(std::chrono::steady_clock::now());
    after_mutex_rewrite("a file", [&] { file.push_back("second"); });
  }
  landed.set_value();
  first.join();
  after_mutex_rewrite("a file", [&] { file.push_back("third"); });
  EXPECT_EQ(file, (std::vector<std::string>{"second", "third"}));
}

}  // namespace tarvo::db
