// The file layer under power cuts and failing syncs, made by the disk hook
// of testing/power_cuts.h: what a cut keeps, the group sync's tickets when
// a sync fails or overlaps another, and the writes refused after a failure.
#include "testing/power_cuts.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "core/store/db.h"
#include "core/store/wal_writes.h"
#include "testing/db_files.h"
#include "testing/temp_dir.h"

namespace tarvo::db {
namespace power_cuts_test {

using testing::open_plain;
using testing::open_writer;
using testing::text_of;

// A power cut keeps what the disk was told to sync and nothing after: a
// commit that skipped its sync is gone, until a later synced commit takes
// it along; a checkpoint's unsynced copy into the database is gone too.
TEST(WalWrites, APowerCutKeepsWhatWasSyncedAndNothingElse) {
  testing::keep_unsynced_writes();
  struct Off {
    ~Off() { testing::keep_unsynced_writes(false); }
  } off;
  testing::TempDir dir;
  Db db = open_writer(dir / "t.db");
  ASSERT_TRUE(db.exec_script("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('synced')"));
  auto rows_after_cut = [&](const char* name) {
    const auto image = dir / name;
    EXPECT_TRUE(testing::copy_after_power_cut(dir / "t.db", image));
    sqlite3* plain = open_plain(image);
    EXPECT_EQ(text_of(plain, "PRAGMA integrity_check"), "ok");
    std::string rows = text_of(plain, "SELECT group_concat(v, ',') FROM (SELECT v FROM t ORDER BY rowid)");
    sqlite3_close(plain);
    return rows;
  };
  ASSERT_TRUE(db.exec_script("PRAGMA synchronous = NORMAL; INSERT INTO t VALUES ('unsynced')"));
  EXPECT_EQ(rows_after_cut("cut1.db"), "synced");
  ASSERT_TRUE(db.exec_script("PRAGMA synchronous = FULL; INSERT INTO t VALUES ('later')"));
  EXPECT_EQ(rows_after_cut("cut2.db"), "synced,unsynced,later");
  // The WAL copied into the database and started over, none of it synced:
  // the cut leaves the WAL's frames, which still hold every row.
  ASSERT_TRUE(db.exec_script("PRAGMA synchronous = OFF"));
  ASSERT_TRUE(db.one<std::string>("PRAGMA wal_checkpoint(TRUNCATE)"));
  ASSERT_TRUE(db.exec_script("INSERT INTO t VALUES ('after the checkpoint')"));
  EXPECT_EQ(rows_after_cut("cut3.db"), "synced,unsynced,later");
}

// What a failed sync could not write stays lost until the same bytes are
// written again and a later sync succeeds: after a start again the WAL,
// copied into the database and begun anew over the lost frames of B's
// commit, reaches the disk with every row.
TEST(WalWrites, BytesWrittenAgainAfterAFailedSyncAndSyncedSurviveACut) {
  testing::keep_unsynced_writes();
  struct Off {
    ~Off() { testing::keep_unsynced_writes(false); }
  } off;
  testing::TempDir dir;
  const auto file = dir / "t.db";
  {
    Db db = open_writer(file);
    ASSERT_TRUE(db.exec_script("CREATE TABLE t (v TEXT, pad BLOB); INSERT INTO t (v) VALUES ('A')"));
    testing::fail_syncs(true);
    const Status b = db.exec("INSERT INTO t (v) VALUES ('B')");
    testing::fail_syncs(false);
    ASSERT_FALSE(b);
  }
  // The program starts again: B's frames are still in the file it reads.
  forget_disk_failures();
  Db db = open_writer(file);
  ASSERT_TRUE(db.one<std::string>("PRAGMA wal_checkpoint(TRUNCATE)"));
  // C's frames, many pages long, lie where B's were.
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES ('C', randomblob(40000))"));
  ASSERT_EQ(db.one<std::string>("SELECT group_concat(v, ',') FROM (SELECT v FROM t ORDER BY rowid)").value(),
            std::optional<std::string>("A,B,C"));
  ASSERT_TRUE(testing::copy_after_power_cut(file, dir / "cut.db"));
  sqlite3* plain = open_plain(dir / "cut.db");
  EXPECT_EQ(text_of(plain, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(text_of(plain, "SELECT group_concat(v, ',') FROM (SELECT v FROM t ORDER BY rowid)"), "A,B,C");
  sqlite3_close(plain);
}

// Commits synced after the mutex, as the till's are: each takes a ticket
// once its transaction committed without its sync.
std::uint64_t lazy_commit(Db& db, const char* value) {
  LazyCommits lazy(db);
  EXPECT_TRUE(db.exec("INSERT INTO t (v) VALUES (?1)", value));
  return commits_ticket();
}

std::string rows_of(const std::filesystem::path& file) {
  sqlite3* plain = open_plain(file);
  EXPECT_EQ(text_of(plain, "PRAGMA integrity_check"), "ok");
  std::string rows = text_of(plain, "SELECT group_concat(v, ',') FROM (SELECT v FROM t ORDER BY rowid)");
  sqlite3_close(plain);
  return rows;
}

// One sync covers every ticket taken before it began; when it fails, each
// of them answers the failure, also the one whose caller comes after it to
// find no sync running: a sync of its own would succeed without the pages
// the failed one could not write.
TEST(GroupSyncs, AFailedSyncFailsEveryTicketItCovered) {
  testing::TempDir dir;
  Db db = open_writer(dir / "t.db");
  ASSERT_TRUE(db.exec_script("CREATE TABLE t (v TEXT)"));
  const std::uint64_t first = lazy_commit(db, "first"), second = lazy_commit(db, "second");
  testing::fail_syncs(true);
  const Status a = sync_through(first);
  testing::fail_syncs(false);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().db_error().extended_code, SQLITE_IOERR_FSYNC) << error::diagnostic(a.error());
  const Status b = sync_through(second);
  ASSERT_FALSE(b) << "the second commit answered as synced";
  EXPECT_EQ(b.error().db_error().extended_code, SQLITE_IOERR_FSYNC) << error::diagnostic(b.error());
}

// A commit whose route takes its ticket only after a failed sync covered
// its frames: its own sync finds nothing written, yet those frames never
// reached the disk, and it answers the failure like the rest. So it does
// when another till's sync served its ticket before it asked (a route
// takes its ticket under the mutex and asks once it is let go): a request
// whose write was refused still syncs whatever it may have committed, a
// sync of nothing that succeeds and serves every ticket taken so far.
TEST(GroupSyncs, ATicketTakenAfterAFailedSyncIsNotServed) {
  for (const bool served_before_asked : {false, true}) {
    SCOPED_TRACE(served_before_asked ? "served by another till's sync first" : "asked at once");
    testing::TempDir dir;
    Db db = open_writer(dir / "t.db");
    ASSERT_TRUE(db.exec_script("CREATE TABLE t (v TEXT)"));
    const std::uint64_t a = lazy_commit(db, "a");
    {
      LazyCommits lazy(db);
      ASSERT_TRUE(db.exec("INSERT INTO t (v) VALUES ('b')"));
    }
    testing::fail_syncs(true);
    const Status first = sync_through(a);
    const std::uint64_t b = commits_ticket();
    testing::fail_syncs(false);
    ASSERT_FALSE(first);
    if (served_before_asked) {
      Status other;
      std::thread till([&] { other = sync_through(commits_ticket()); });
      till.join();
      ASSERT_TRUE(other) << error::diagnostic(other.error());
    }
    const Status late = sync_through(b);
    ASSERT_FALSE(late) << "the commit its ticket came late for answered as synced";
    EXPECT_EQ(late.error().db_error().extended_code, SQLITE_IOERR_FSYNC) << error::diagnostic(late.error());
  }
}

// A ticket taken while a sync is on the disk is not served by it: that
// sync began before the ticket's commit wrote its frames.
TEST(GroupSyncs, ATicketTakenDuringASyncWaitsForTheNext) {
  testing::keep_unsynced_writes();
  struct Off {
    ~Off() {
      after_group_sync_disk_calls({});
      testing::keep_unsynced_writes(false);
    }
  } off;
  testing::TempDir dir;
  Db db = open_writer(dir / "t.db");
  ASSERT_TRUE(db.exec_script("CREATE TABLE t (v TEXT)"));
  const std::uint64_t a = lazy_commit(db, "a");
  std::promise<void> in_sync, go;
  std::atomic<bool> held = false;
  after_group_sync_disk_calls([&, wait = go.get_future().share()] {
    if (held.exchange(true)) return;
    in_sync.set_value();
    wait.wait();
  });
  Status first;
  std::thread syncing([&] { first = sync_through(a); });
  in_sync.get_future().wait();
  const std::uint64_t b = lazy_commit(db, "b");
  go.set_value();
  syncing.join();
  ASSERT_TRUE(first);
  ASSERT_TRUE(sync_through(b));
  ASSERT_TRUE(testing::copy_after_power_cut(dir / "t.db", dir / "cut.db"));
  EXPECT_EQ(rows_of(dir / "cut.db"), "a,b");
}

std::uintmax_t size_of(const std::filesystem::path& p) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

// After a failed sync of the WAL nothing more is written to the database's
// files until the program starts again: a write fails at its first change,
// a checkpoint copies nothing, a sync proves nothing; reads go on, in a
// transaction too. A start again takes writes; what the failed commit
// wrote may stand (here its frames all reached the file).
TEST(FailedSync, NothingIsWrittenAfterItUntilTheProgramStartsAgain) {
  testing::TempDir dir;
  const auto file = dir / "tarvo.db";
  {
    auto shared = open(file, true);
    ASSERT_TRUE(shared);
    Db& db = shared->db;
    ASSERT_TRUE(db.exec_script("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('before')"));
    auto reader = open_reader(file);
    ASSERT_TRUE(reader);
    testing::fail_syncs(true);
    const Status failed = db.exec("INSERT INTO t VALUES ('unsure')");
    testing::fail_syncs(false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().db_error().extended_code, SQLITE_IOERR_FSYNC) << error::diagnostic(failed.error());
    EXPECT_TRUE(disk_failed(file));
    EXPECT_TRUE(disk_failed(db.raw()));

    const auto db_size = size_of(file);
    const auto wal_size = size_of(dir / "tarvo.db-wal");
    struct Write {
      const char* name;
      std::function<Status()> run;
    };
    const Write writes[] = {
        {"a statement", [&] { return db.exec("INSERT INTO t VALUES ('later')"); }},
        {"a transaction that reads first",
         [&]() -> Status {
           TRY(auto tx, db.begin());
           TRY(auto n, db.one<std::int64_t>("SELECT count(*) FROM t"));
           EXPECT_GE(n.value_or(0), 1);
           TRY(db.exec("UPDATE t SET v = 'changed'"));
           return tx.commit();
         }},
        {"a lazy commit", [&] {
           LazyCommits lazy(db);
           return db.exec("DELETE FROM t");
         }},
    };
    for (const Write& w : writes) {
      SCOPED_TRACE(w.name);
      const Status st = w.run();
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().is(ErrorKind::DiskFailed)) << error::diagnostic(st.error());
    }
    EXPECT_FALSE(db.in_transaction());
    {
      // The shared connection's transactions take the write lock at their
      // start: past the failure a read in one still goes on.
      auto tx = db.begin();
      ASSERT_TRUE(tx) << error::diagnostic(tx.error());
      EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM t").value(), std::optional<std::int64_t>(1));
      EXPECT_TRUE(tx->commit());
    }
    EXPECT_TRUE(db.sync_wal().error().db_error().extended_code == SQLITE_IOERR_FSYNC);
    // A checkpoint, the worker's or SQLite's own, copies nothing.
    int log = 0, copied = 0;
    EXPECT_NE(sqlite3_wal_checkpoint_v2(db.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied), SQLITE_OK);
    EXPECT_EQ(size_of(file), db_size);
    EXPECT_EQ(size_of(dir / "tarvo.db-wal"), wal_size);
    // Reads go on, on the shared connection and on a reader.
    EXPECT_EQ(db.one<std::string>("SELECT group_concat(v) FROM t").value(), std::optional<std::string>("before"));
    EXPECT_EQ(reader->one<std::int64_t>("SELECT count(*) FROM t").value(), std::optional<std::int64_t>(1));
    // Another database of the process, a backup's copy on another disk,
    // still takes writes.
    Db other = open_writer(dir / "copy.db");
    EXPECT_TRUE(other.exec_script("CREATE TABLE c (v TEXT); INSERT INTO c VALUES ('copied')"));
    EXPECT_FALSE(disk_failed(dir / "copy.db"));
  }
  // The program starts again.
  forget_disk_failures();
  auto again = open(file, false);
  ASSERT_TRUE(again) << error::diagnostic(again.error());
  EXPECT_TRUE(again->db.exec("INSERT INTO t VALUES ('after the start')"));
  const auto rows = again->db.one<std::string>("SELECT group_concat(v) FROM t").value().value_or("");
  // The failed commit's frames reached the file, unsynced: the start reads
  // them back, and what was answered as a failure stands.
  EXPECT_EQ(rows, "before,unsure,after the start");
}

}  // namespace power_cuts_test
}  // namespace tarvo::db
