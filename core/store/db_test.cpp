#include "core/store/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/stop.h"
#include "core/store/lock_report.h"
#include "core/store/migrations.h"
#include "core/store/cache_only.h"
#include "testing/cache_drop.h"
#include "testing/page_cache.h"
#include "testing/temp_dir.h"

namespace tarvo {
namespace db_test {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A database file at the given user_version with one table, made outside
// the program's open path.
void make_db_at(const std::filesystem::path& p, std::int64_t version) {
  auto r = Db::open(p.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->exec_script("CREATE TABLE t (x INTEGER); PRAGMA user_version = " +
                             std::to_string(version)));
}

TEST(DbOpen, CreatesConfiguresAndMigrates) {
  testing::TempDir dir;
  auto r = db::open(dir / "tarvo.db", true);
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  EXPECT_EQ(r->path, dir / "tarvo.db");
  EXPECT_EQ(r->db.one<std::string>("PRAGMA journal_mode").value(), "wal");
  EXPECT_EQ(r->db.one<std::int64_t>("PRAGMA synchronous").value(), 2);  // FULL
  EXPECT_EQ(r->db.one<std::int64_t>("PRAGMA foreign_keys").value(), 1);
  const auto& list = migrations::all();
  EXPECT_EQ(r->db.one<std::int64_t>("PRAGMA user_version").value(),
            list.empty() ? 0 : list.back().version);
}

// Whether `done` came true before a limit that only ends a wait that would
// never see it.
template <class Done>
bool comes(Done done) {
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// A lock another connection holds is waited for within the busy timeout,
// on the lock clock (held still here, and moved by the test): the write
// still waits a moment short of it, and is refused busy once it passed.
TEST(DbOpen, ALockAnotherConnectionHoldsIsWaitedForWithinTheBusyTimeout) {
  testing::TempDir dir;
  auto r = db::open(dir / "tarvo.db", true);
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  auto other = Db::open((dir / "tarvo.db").string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  const auto still = std::chrono::steady_clock::now();
  db::hold_lock_clock(still);
  struct Free {
    ~Free() { db::hold_lock_clock(std::nullopt); }
  } free;
  std::atomic<bool> done = false;
  Status written;
  std::thread write([&] {
    written = r->db.exec("INSERT INTO settings (key, value) VALUES ('k', 'v')");
    done = true;
  });
  const auto tries = db::busy_tries();
  EXPECT_TRUE(comes([&] { return db::busy_tries() > tries; }));
  db::hold_lock_clock(still + std::chrono::milliseconds(db::kBusyTimeoutMs - 1));
  // Two more looks: at least one saw the clock moved.
  const auto moved = db::busy_tries();
  EXPECT_TRUE(comes([&] { return db::busy_tries() >= moved + 2; }));
  EXPECT_FALSE(done);
  db::hold_lock_clock(still + std::chrono::milliseconds(db::kBusyTimeoutMs));
  EXPECT_TRUE(comes([&] { return done.load(); }));
  db::hold_lock_clock(std::nullopt);
  write.join();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().db_error().code, SQLITE_BUSY);
  ASSERT_TRUE(other->exec("COMMIT"));
}

// Counted, every allocation of every connection would take one mutex of the
// whole process: the readers and the shared connection would queue on it.
TEST(DbOpen, SQLiteCountsNoAllocationUnderItsProcessWideMutex) {
  testing::TempDir dir;
  auto r = db::open(dir / "tarvo.db", true);
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  ASSERT_TRUE(r->db.one<std::int64_t>("SELECT COUNT(*) FROM sqlite_schema"));
  EXPECT_EQ(sqlite3_memory_used(), 0);
  EXPECT_EQ(sqlite3_memory_highwater(false), 0);
}

TEST(DbOpen, WithoutCreateAMissingFileIsCantOpen) {
  testing::TempDir dir;
  auto r = db::open(dir / "tarvo.db", false);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is(ErrorKind::Db));
  EXPECT_EQ(r.error().db_error().code, SQLITE_CANTOPEN);
  EXPECT_FALSE(std::filesystem::exists(dir / "tarvo.db"));
  auto e = db::open_existing(dir / "tarvo.db");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().db_error().code, SQLITE_CANTOPEN);
}

TEST(DbOpen, NewerFileIsRefusedByteForByteUnchanged) {
  testing::TempDir dir;
  const std::int64_t newer = migrations::kLatestSchemaVersion + 1;
  make_db_at(dir / "tarvo.db", newer);
  std::string before = read_file(dir / "tarvo.db");
  auto r = db::open(dir / "tarvo.db", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::database_too_new(newer, migrations::kLatestSchemaVersion));
  EXPECT_EQ(read_file(dir / "tarvo.db"), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "tarvo.db-wal"));
}

TEST(DbOpen, FileThatIsNotADatabaseIsNotADbAndStaysAsItWas) {
  testing::TempDir dir;
  std::string junk(8192, 'x');
  write_file(dir / "tarvo.db", junk);
  auto r = db::open(dir / "tarvo.db", false);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is(ErrorKind::Db));
  EXPECT_EQ(r.error().db_error().code, SQLITE_NOTADB);
  EXPECT_EQ(read_file(dir / "tarvo.db"), junk);
}

TEST(DbOpen, ExistingCopyIsConfiguredAndMigrated) {
  testing::TempDir dir;
  make_db_at(dir / "copy.db", 0);
  auto r = db::open_existing(dir / "copy.db");
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  EXPECT_EQ(r->one<std::string>("PRAGMA journal_mode").value(), "wal");
  EXPECT_EQ(r->one<std::int64_t>("PRAGMA foreign_keys").value(), 1);
  EXPECT_EQ(r->one<std::int64_t>("SELECT count(*) FROM t").value(), 0);
}

// The statistics taken through a connection of their own: the shared one
// sees them, and the pages the sample read never land in its cache.
TEST(DbStatistics, TakenOnAConnectionOfTheirOwnLeaveTheSharedCacheAsItWas) {
  testing::TempDir dir;
  auto r = db::open(dir / "tarvo.db", true);
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  Db& db = r->db;
  ASSERT_TRUE(db.exec_script(
      "CREATE TABLE big (id INTEGER PRIMARY KEY, k TEXT NOT NULL); CREATE INDEX big_k ON big (k); "
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
      "INSERT INTO big (k) SELECT printf('%0200d', i) FROM n;"
      "CREATE VIRTUAL TABLE found USING fts5 (k); INSERT INTO found (k) SELECT k FROM big;"));
  ASSERT_EQ(db::has_statistics(db).value(), false);
  sqlite3_db_release_memory(db.raw());
  auto used = [&] {
    int now = 0, high = 0;
    sqlite3_db_status(db.raw(), SQLITE_DBSTATUS_CACHE_USED, &now, &high, 0);
    return now;
  };
  // The sample's pages: what the same statistics leave in the cache of
  // the connection that takes them.
  ASSERT_TRUE(db::refresh_statistics(db));
  const int sample = used();
  sqlite3_db_release_memory(db.raw());
  ASSERT_TRUE(db.exec_script("DROP TABLE sqlite_stat1"));
  ASSERT_EQ(db::has_statistics(db).value(), false);
  sqlite3_db_release_memory(db.raw());
  ASSERT_TRUE(db::refresh_statistics(db, r->path));
  EXPECT_EQ(db::has_statistics(db).value(), true);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sqlite_stat1 WHERE idx = 'big_k'").value(), 1);
  // Nor the search index's own tables, which ANALYZE would read whole.
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sqlite_stat1 WHERE tbl LIKE 'found%'").value(), 0);
  EXPECT_LT(used() * 4, sample) << "the sample's pages stayed in the shared cache";
}

// Taken beside the tills with the system's cache of the file emptied
// again and again (another process drops it, as a busy disk's other work
// does): a table at a time on the shared connection, nothing read from the
// disk under the mutex, and every table's statistics taken again, in the
// cache of the shared connection, which no other connection's commit
// empties.
// A table with an index and a partial one, one without rowid (its key's
// tree), 40,000 rows of 200 bytes each, and a small one with no index
// (counted whole); all in the file, statistics taken once and cleared.
class StatisticsShop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = db::open(dir / "tarvo.db", true);
    ASSERT_TRUE(r) << error::diagnostic(r.error());
    opened.emplace(std::move(*r));
    ASSERT_TRUE(db().exec_script(
        "CREATE TABLE big (id INTEGER PRIMARY KEY, k TEXT NOT NULL, open INTEGER NOT NULL);"
        "CREATE INDEX big_k ON big (k); CREATE INDEX big_open ON big (id) WHERE open = 1;"
        "CREATE TABLE plain (id INTEGER PRIMARY KEY, v TEXT);"
        "CREATE TABLE keyed (k TEXT PRIMARY KEY, v INTEGER) WITHOUT ROWID;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
        "INSERT INTO big (k, open) SELECT printf('%0200d', i), i % 7 = 0 FROM n;"
        "INSERT INTO plain (v) SELECT k FROM big WHERE id <= 2000; INSERT INTO keyed (k, v) SELECT k, id FROM big;"));
    ASSERT_TRUE(db::refresh_statistics(db()));
    ASSERT_TRUE(db().exec_script("DELETE FROM sqlite_stat1; PRAGMA wal_checkpoint(TRUNCATE)"));
    sqlite3_db_release_memory(db().raw());
  }
  Db& db() { return opened->db; }
  std::filesystem::path file() const { return dir / "tarvo.db"; }

  testing::TempDir dir;
  std::optional<db::Database> opened;
  std::mutex m;
};

// Beside the tills the sample's reads are the gathering's own, read on the
// reader and once more from memory: not a table whole (a table without
// rowid has no index of its own, yet ANALYZE counts it by its key's tree).
TEST_F(StatisticsShop, BesideTheTillsTheSampleReadsWhatTheGatheringReads) {
  Db& db = this->db();
  auto read = testing::process_io("rchar:");
  ASSERT_TRUE(db::refresh_statistics(db, file()));
  const std::int64_t gathering = testing::process_io("rchar:") - read;
  ASSERT_TRUE(db.exec_script("DELETE FROM sqlite_stat1"));
  sqlite3_db_release_memory(db.raw());
  read = testing::process_io("rchar:");
  auto left = db::refresh_statistics(m, db, file());
  const std::int64_t beside = testing::process_io("rchar:") - read;
  ASSERT_TRUE(left) << error::diagnostic(left.error());
  EXPECT_EQ(*left, 0);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sqlite_stat1 WHERE tbl = 'keyed'").value(), 1);
  EXPECT_LT(beside, 3 * gathering) << "the gathering read " << gathering << " bytes, beside the tills " << beside;
}

TEST_F(StatisticsShop, TakenBesideTheTillsReadNothingFromTheDiskUnderTheMutex) {
  Db& db = this->db();
  static const std::string kName = "the statistics beside the tills";
  const auto before = db::read_under_mutex(kName);
  const auto misses = db::cache_only_misses();
  Result<std::int64_t> left = 0;
  {
    // The file's pages (the WAL's end, where the commits write, is warmed
    // before each hold as every write's is).
    std::optional<testing::CacheDropper> dropper(std::in_place, std::vector{file()},
                                                 std::chrono::milliseconds(1));
    ASSERT_TRUE(dropper->running());
    std::atomic<bool> done{false};
    std::thread gather([&] {
      db::Holder holder(kName);
      left = db::refresh_statistics(m, db, file());
      done = true;
    });
    // The drops stop once the tries have given up a few times, so the
    // gathering ends on a disk of any speed.
    while (db::cache_only_misses() < misses + 20 && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    dropper.reset();
    gather.join();
  }
  ASSERT_TRUE(left) << error::diagnostic(left.error());
  EXPECT_EQ(*left, 0);
  EXPECT_GT(db::cache_only_misses(), misses) << "the drops never reached the gathering";
  const auto after = db::read_under_mutex(kName);
  EXPECT_EQ(after.pages, before.pages);
  EXPECT_EQ(after.kib, before.kib);
  std::lock_guard g(m);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sqlite_stat1 WHERE idx IN ('big_k', 'big_open')").value(), 2);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sqlite_stat1 WHERE tbl = 'plain'").value(), 1);
  // From the whole index, not the sample alone.
  EXPECT_GT(db.one<std::int64_t>("SELECT CAST(stat AS INTEGER) FROM sqlite_stat1 WHERE idx = 'big_k'").value(),
            db::kSampleRows);
}

// A table whose tries get no further (the system's cache of the file
// emptied each time its sample was read on the reader, before it is tried)
// keeps the statistics it had, and every table after it is still gathered.
TEST_F(StatisticsShop, ATableThatKeepsItsLastStatisticsLeavesTheTablesAfterItGathered) {
  Db& db = this->db();
  // The first table by name, with statistics of its own from before.
  ASSERT_TRUE(db.exec_script(
      "CREATE TABLE _first (id INTEGER PRIMARY KEY, k TEXT NOT NULL); CREATE INDEX _first_k ON _first (k);"
      "INSERT INTO _first (k) SELECT k FROM big WHERE id <= 4000;"
      "INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES ('_first', '_first_k', '7 7');"
      "PRAGMA wal_checkpoint(TRUNCATE)"));
  sqlite3_db_release_memory(db.raw());
  static std::vector<std::filesystem::path> files;
  static std::atomic<int> tried{0}, dropped{0};
  files = testing::database_files(file());
  tried = 0;
  dropped = 0;
  struct Unhook {
    ~Unhook() { stop::set_point_hook_for_tests(nullptr); }
  } unhook;
  // Every try of the first table, none after.
  stop::set_point_hook_for_tests([](std::string_view step) {
    if (step == "the statistics' sample read on the reader" && ++tried <= db::kStatisticsTries &&
        testing::drop_cache_once(files))
      ++dropped;
  });
  auto left = db::refresh_statistics(m, db, file());
  stop::set_point_hook_for_tests(nullptr);
  ASSERT_TRUE(left) << error::diagnostic(left.error());
  ASSERT_EQ(dropped.load(), db::kStatisticsTries);
  EXPECT_EQ(*left, 1);
  std::lock_guard g(m);
  EXPECT_EQ(db.one<std::string>("SELECT stat FROM sqlite_stat1 WHERE tbl = '_first'").value(),
            std::optional<std::string>("7 7"));
  // Gathered from the whole tree (the estimate past the sample's rows).
  auto rows_of = [&](const char* table) {
    return db.one<std::string>("SELECT group_concat(coalesce(idx, '-'), ', ') FROM (SELECT idx FROM sqlite_stat1 "
                               "WHERE tbl = ?1 AND CAST(stat AS INTEGER) > ?2 ORDER BY idx)",
                               table, db::kSampleRows)
        .value()
        .value_or("none");
  };
  EXPECT_EQ(rows_of("big"), "big_k, big_open");
  EXPECT_EQ(rows_of("keyed"), "keyed");
  EXPECT_EQ(rows_of("plain"), "-");
}

// Once the program stops, a statement that runs long gives up with
// SQLite's interruption (its transaction rolls back), while a short one
// still runs: the close and the records of work cut short need those.
TEST(Stop, ALongStatementGivesUpOnceTheProgramStopsAndAShortOneStillRuns) {
  auto db = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  const std::string walk =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000) "
      "SELECT count(*) FROM n";
  EXPECT_EQ(db->one<std::int64_t>(walk).value(), 2000000);
  stop::request();
  auto cut = db->one<std::int64_t>(walk);
  auto short_one = db->one<std::int64_t>("SELECT 40 + 2");
  stop::reset_for_tests();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().db_error().code, SQLITE_INTERRUPT) << error::diagnostic(cut.error());
  EXPECT_EQ(short_one.value(), 42);
}

}  // namespace
}  // namespace tarvo
