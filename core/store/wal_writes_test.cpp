// A commit's WAL frames reach the file in one write, and nothing a reader,
// a killed process or a failed write sees is any different for it.
#include "core/store/wal_writes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "core/store/db.h"
#include "core/store/sqlite.h"
#include "testing/db_files.h"
#include "testing/power_cuts.h"
#include "testing/temp_dir.h"

namespace tarvo::db {
namespace wal_writes_test {

using testing::open_plain;
using testing::open_writer;
using testing::text_of;

std::int64_t wal_frames(const std::filesystem::path& file) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(file.string() + "-wal", ec);
  return ec || n < 32 ? 0 : static_cast<std::int64_t>((n - 32) / (4096 + 24));
}

// Each row fills most of a page of its own, so a row rewritten is one frame.
void fill(Db& db, int rows) {
  ASSERT_TRUE(db.exec_script("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB NOT NULL)"));
  auto tx = db.begin();
  ASSERT_TRUE(tx);
  for (int i = 1; i <= rows; ++i) ASSERT_TRUE(db.exec("INSERT INTO t (id, v) VALUES (?1, zeroblob(3000))", i));
  ASSERT_TRUE(tx->commit());
}

TEST(WalWrites, ACommitsFramesGoDownTogether) {
  struct Case {
    int pages;
    std::int64_t writes;  // 96 KiB at most in one write: 23 frames
  };
  for (const Case c : {Case{1, 1}, Case{3, 1}, Case{23, 1}, Case{40, 2}}) {
    testing::TempDir dir;
    Db db = open_writer(dir / "t.db");
    fill(db, 60);
    const std::int64_t frames = wal_frames(dir / "t.db");
    const std::int64_t before = wal_writes_handed_down();
    auto tx = db.begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("UPDATE t SET v = randomblob(3000) WHERE id <= ?1", c.pages));
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(wal_frames(dir / "t.db") - frames, c.pages) << c.pages << " pages";
    EXPECT_EQ(wal_writes_handed_down() - before, c.writes) << c.pages << " pages";
  }
}

// A transaction past the page cache spills frames before its commit, and a
// rolled-back one leaves frames behind that the next one writes over.
TEST(WalWrites, SpilledAndRolledBackTransactionsReadBackWhole) {
  testing::TempDir dir;
  Db db = open_writer(dir / "t.db");
  ASSERT_TRUE(db.exec_script("PRAGMA cache_size = 10; CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"));
  const char* row = "INSERT INTO t (id, v) VALUES (?1, printf('%.*c', 1500 + ?1 % 700, char(65 + ?1 % 26)))";
  {
    auto tx = db.begin();
    ASSERT_TRUE(tx);
    for (int i = 1; i <= 600; ++i) ASSERT_TRUE(db.exec(row, i));
    // Dropped: its spilled frames stay past the last commit.
  }
  {
    auto tx = db.begin();
    ASSERT_TRUE(tx);
    for (int i = 1; i <= 400; ++i) ASSERT_TRUE(db.exec(row, i));
    ASSERT_TRUE(tx->commit());
  }
  sqlite3* plain = open_plain(dir / "t.db");
  EXPECT_EQ(text_of(plain, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(text_of(plain, "SELECT count(*) FROM t"), "400");
  EXPECT_EQ(text_of(plain, "SELECT count(*) FROM t WHERE v IS NOT printf('%.*c', 1500 + id % 700, char(65 + id % 26))"),
            "0");
  sqlite3_close(plain);
}

// Two accounts move a unit between them in each commit, over several pages;
// readers on connections of their own must always find the sum whole.
TEST(WalWrites, ReadersNeverSeeACommitInPart) {
  testing::TempDir dir;
  Db db = open_writer(dir / "t.db");
  ASSERT_TRUE(db.exec_script(
      "CREATE TABLE a (id INTEGER PRIMARY KEY, bal INTEGER, pad BLOB);"
      "INSERT INTO a VALUES (1, 1000, zeroblob(3000)), (2, 0, zeroblob(3000)), (3, 0, zeroblob(3000));"));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      auto rd = open_reader(dir / "t.db");
      if (!rd) {
        ++wrong;
        return;
      }
      while (!done) {
        auto sum = rd->one<std::int64_t>("SELECT sum(bal) FROM a");
        if (!sum || *sum != std::optional<std::int64_t>(1000)) ++wrong;
        ++reads;
      }
    });
  }
  for (int i = 0; i < 1500; ++i) {
    auto tx = db.begin();
    ASSERT_TRUE(tx);
    const int from = 1 + i % 3, to = 1 + (i + 1) % 3;
    ASSERT_TRUE(db.exec("UPDATE a SET bal = bal - 1, pad = randomblob(3000) WHERE id = ?1", from));
    ASSERT_TRUE(db.exec("UPDATE a SET bal = bal + 1, pad = randomblob(3000) WHERE id = ?1", to));
    ASSERT_TRUE(tx->commit());
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

// Every commit the writer reported before it was killed is in the file.
TEST(WalWrites, AKilledWriterLosesNoReportedCommit) {
  testing::TempDir dir;
  {
    Db db = open_writer(dir / "t.db");
    ASSERT_TRUE(db.exec_script("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB)"));
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    Db db = open_writer(dir / "t.db");
    for (std::int32_t i = 1;; ++i) {
      auto tx = db.begin();
      if (!tx || !db.exec("INSERT INTO t (id, v) VALUES (?1, randomblob(5000))", i) || !tx->commit()) _exit(2);
      if (write(fds[1], &i, sizeof i) != sizeof i) _exit(3);
    }
  }
  close(fds[1]);
  std::int32_t last = 0, got = 0;
  while (last < 300 && read(fds[0], &got, sizeof got) == sizeof got) last = got;
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  while (read(fds[0], &got, sizeof got) == sizeof got) last = got;
  close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GE(last, 300);
  sqlite3* plain = open_plain(dir / "t.db");
  EXPECT_EQ(text_of(plain, "PRAGMA integrity_check"), "ok");
  EXPECT_GE(std::stoll(text_of(plain, "SELECT max(id) FROM t")), last);
  EXPECT_EQ(text_of(plain, "SELECT max(id) = count(*) FROM t"), "1");
  sqlite3_close(plain);
}

// The file system refusing the write: the commit fails, nothing of it
// stays, and the next commit goes through.
std::atomic<bool> g_refuse{false};
sqlite3_syscall_ptr g_pwrite = nullptr;
ssize_t refusing_pwrite(int fd, const void* buf, size_t n, off_t at) {
  if (g_refuse) {
    errno = ENOSPC;
    return -1;
  }
  return reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(g_pwrite)(fd, buf, n, at);
}

TEST(WalWrites, AFailedWriteFailsTheCommit) {
  sqlite3_vfs* unix_vfs = sqlite3_vfs_find("unix");
  ASSERT_NE(unix_vfs, nullptr);
  const char* name = unix_vfs->xGetSystemCall(unix_vfs, "pwrite64") ? "pwrite64" : "pwrite";
  g_pwrite = unix_vfs->xGetSystemCall(unix_vfs, name);
  ASSERT_NE(g_pwrite, nullptr);
  ASSERT_EQ(unix_vfs->xSetSystemCall(unix_vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(refusing_pwrite)),
            SQLITE_OK);
  testing::TempDir dir;
  {
    Db db = open_writer(dir / "t.db");
    fill(db, 5);
    {
      auto tx = db.begin();
      ASSERT_TRUE(tx);
      ASSERT_TRUE(db.exec("UPDATE t SET v = randomblob(3000) WHERE id <= 3"));
      ASSERT_TRUE(db.exec("INSERT INTO t (id, v) VALUES (6, zeroblob(10))"));
      g_refuse = true;
      auto st = tx->commit();
      g_refuse = false;
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().db_error().code, SQLITE_FULL) << error::diagnostic(st.error());
    }
    EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM t").value(), std::optional<std::int64_t>(5));
    auto tx = db.begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t (id, v) VALUES (7, zeroblob(10))"));
    ASSERT_TRUE(tx->commit());
  }
  unix_vfs->xSetSystemCall(unix_vfs, name, nullptr);
  sqlite3* plain = open_plain(dir / "t.db");
  EXPECT_EQ(text_of(plain, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(text_of(plain, "SELECT group_concat(id) FROM t"), "1,2,3,4,5,7");
  sqlite3_close(plain);
}

// The descriptors a checkpoint's write-back and a commits' sync after the
// mutex take from SQLite's own file are found for the SQLite this build
// links: with another layout both would quietly go through SQLite's file.
// A commit's frames a failed sync covered before its ticket was taken: a
// later sync of the other WALs serves the ticket, and its entry in the
// tickets' record is trimmed before its caller asks. It is still answered
// with the failure, never as synced.
TEST(WalWrites, ATicketWhoseFramesAFailedSyncCoveredFailsAfterTheRecordsTrim) {
  struct Off {
    ~Off() {
      testing::fail_syncs(false);
      forget_disk_failures();
    }
  } off;
  testing::TempDir dir;
  Db failing = open_writer(dir / "failing.db");
  Db other = open_writer(dir / "other.db");
  fill(failing, 1);
  fill(other, 1);
  auto lazy_write = [](Db& db) {
    LazyCommits lazy(db);
    auto st = db.exec("UPDATE t SET v = randomblob(3000) WHERE id = 1");
    ASSERT_TRUE(st) << error::diagnostic(st.error());
  };
  // Every WAL written so far synced: the failing sync below covers only
  // the next write.
  ASSERT_TRUE(sync_through(commits_ticket()));
  const std::uint64_t before = commits_ticket();
  lazy_write(failing);
  // The sync for the ticket taken before covers the write, and fails.
  testing::fail_syncs(true);
  ASSERT_FALSE(sync_through(before));
  testing::fail_syncs(false);
  ASSERT_TRUE(disk_failed(dir / "failing.db"));
  const std::uint64_t ticket = commits_ticket();
  // A later sync serves it, the other WAL its only one to sync.
  lazy_write(other);
  const std::uint64_t later = commits_ticket();
  ASSERT_GT(later, ticket);
  ASSERT_TRUE(sync_through(later));
  // Tickets never asked for, enough for the record to be trimmed.
  for (int i = 0; i < 4096; ++i) {
    lazy_write(other);
    (void)commits_ticket();
  }
  EXPECT_FALSE(sync_through(ticket));
}

TEST(WalWrites, SqlitesOwnDescriptorsAreFoundInItsFiles) {
  testing::TempDir dir;
  Db db = open_writer(dir / "t.db");
  ASSERT_TRUE(db.exec_script("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('a')"));
  const SqliteDescriptors found = sqlite_descriptors(db.raw());
  EXPECT_TRUE(found.database) << "SQLite " << sqlite3_libversion();
  EXPECT_TRUE(found.wal) << "SQLite " << sqlite3_libversion();
}

}  // namespace wal_writes_test
}  // namespace tarvo::db
