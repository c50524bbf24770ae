// A commit's WAL frames reach the file in one write, and nothing a reader,
// a killed process or a failed write sees is any different for it.
#include "core/store/wal_writes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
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

// Every frame copied into the database file, the WAL's header made void
// under the write lock of a connection of its own, as the WAL worker does.
void copy_all_and_void(const std::filesystem::path& file) {
  Db other = open_writer(file);
  int log = 0, copied = 0;
  ASSERT_EQ(sqlite3_wal_checkpoint_v2(other.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied), SQLITE_OK);
  ASSERT_GT(log, 0);
  ASSERT_EQ(copied, log);
  auto tx = other.begin_immediate();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(void_wal_header(other.raw()));
}

// What a power cut would leave now: whole, every row of `rows` at least
// (all of them synced) and at most `most`, row 1 as last written before
// `rows`, never an older copy of it brought back from the WAL.
void expect_after_cut(const std::filesystem::path& file, const char* when, std::int64_t rows, std::int64_t most) {
  SCOPED_TRACE(when);
  static int n = 0;
  const auto to = file.parent_path() / ("cut" + std::to_string(++n) + ".db");
  ASSERT_TRUE(testing::copy_after_power_cut(file, to));
  sqlite3* plain = open_plain(to);
  EXPECT_EQ(text_of(plain, "PRAGMA integrity_check"), "ok");
  const std::int64_t count = std::stoll(text_of(plain, "SELECT count(*) FROM t"));
  EXPECT_GE(count, rows);
  EXPECT_LE(count, most);
  EXPECT_EQ(text_of(plain, "SELECT hex(substr(v, 1, 4)) FROM t WHERE id = 1"), "4C415354");  // "LAST"
  sqlite3_close(plain);
}

// A WAL started over after its header was made void: the new header's
// sync is left to the commit's, and a power cut at any point after the
// void loses no synced commit and brings no older page back, though many
// frames of row 1's older copies still lie in the file past the header.
TEST(WalWrites, AStartOverAfterAVoidHeaderSyncsWithItsCommitAndAPowerCutLosesNothingSynced) {
  testing::TempDir dir;
  const auto file = dir / "t.db";
  testing::keep_unsynced_writes();
  struct Off {
    ~Off() {
      testing::before_disk_call({});
      testing::keep_unsynced_writes(false);
    }
  } off;
  Db db = open_writer(file);
  fill(db, 20);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(db.exec("UPDATE t SET v = randomblob(3000) WHERE id = 1"));
  ASSERT_TRUE(db.exec("UPDATE t SET v = CAST('LAST' AS BLOB) || randomblob(3000) WHERE id = 1"));
  copy_all_and_void(file);
  ASSERT_TRUE(wal_header_void(file));
  expect_after_cut(file, "the header made void", 20, 20);

  // The next commit starts the WAL over: at its first frame the header is
  // written and was not synced.
  int calls = 0;
  bool cut = false;
  testing::before_disk_call([&](std::int64_t) {
    if (wal_header_void(file) || ++calls != 2) return;
    cut = true;
    expect_after_cut(file, "the new header written, its frames not", 20, 20);
  });
  const std::int64_t syncs = wal_writes_syncs().syncs;
  {
    LazyCommits lazy(db);
    ASSERT_TRUE(db.exec("INSERT INTO t (id, v) VALUES (21, zeroblob(10))"));
  }
  testing::before_disk_call({});
  EXPECT_TRUE(cut);
  EXPECT_EQ(wal_writes_syncs().syncs - syncs, 0) << "the new header was synced by itself";
  EXPECT_FALSE(wal_header_void(file));
  EXPECT_TRUE(wal_started_over_from_void(file));
  expect_after_cut(file, "a lazy commit", 20, 21);
  ASSERT_TRUE(db.exec("INSERT INTO t (id, v) VALUES (22, zeroblob(10))"));
  expect_after_cut(file, "a synced commit", 22, 22);
}

// A writer whose read began before the void (it reads the WAL's frames)
// appends frames instead of starting the WAL over. Its commit must not
// land in a WAL the next open reads as empty: the old header is written
// back and synced first, or, where only a start over may write, refused.
TEST(WalWrites, FramesAppendedAfterAVoidHeaderBringTheHeaderBackOrAreRefused) {
  for (const bool only : {true, false}) {
    SCOPED_TRACE(only ? "only a start over may write" : "any write");
    testing::TempDir dir;
    const auto file = dir / "t.db";
    testing::keep_unsynced_writes();
    struct Off {
      ~Off() { testing::keep_unsynced_writes(false); }
    } off;
    Db db = open_writer(file);
    fill(db, 20);
    ASSERT_TRUE(db.exec("UPDATE t SET v = CAST('LAST' AS BLOB) || randomblob(3000) WHERE id = 1"));
    Db late = open_writer(file);
    ASSERT_TRUE(late.exec_script("BEGIN"));
    ASSERT_TRUE(late.one<std::int64_t>("SELECT count(*) FROM t"));
    copy_all_and_void(file);
    {
      std::optional<StartOverOnly> scope;
      if (only) scope.emplace();
      const bool wrote = late.exec("INSERT INTO t (id, v) VALUES (21, zeroblob(10))") && late.exec_script("COMMIT");
      EXPECT_EQ(wrote, !only);
      if (!wrote) (void)late.exec_script("ROLLBACK");
    }
    EXPECT_EQ(wal_header_void(file), only);
    EXPECT_FALSE(wal_started_over_from_void(file));
    expect_after_cut(file, "the appending commit", only ? 20 : 21, only ? 20 : 21);
    if (only) {
      // Refused, the writer's next transaction reads no frame and starts
      // the WAL over.
      ASSERT_TRUE(late.exec("INSERT INTO t (id, v) VALUES (21, zeroblob(10))"));
      EXPECT_TRUE(wal_started_over_from_void(file));
      expect_after_cut(file, "the next commit", 21, 21);
    }
  }
}

// The old header's sync failing as it is written back: the appending
// commit fails with it, the void ends, and nothing more is written.
TEST(WalWrites, AFailedSyncOfTheHeaderWrittenBackFailsTheAppendingCommit) {
  struct Off {
    ~Off() {
      testing::fail_syncs(false);
      forget_disk_failures();
    }
  } off;
  testing::TempDir dir;
  const auto file = dir / "t.db";
  Db db = open_writer(file);
  fill(db, 20);
  Db late = open_writer(file);
  ASSERT_TRUE(late.exec_script("BEGIN"));
  ASSERT_TRUE(late.one<std::int64_t>("SELECT count(*) FROM t"));
  copy_all_and_void(file);
  testing::fail_syncs(true);
  EXPECT_FALSE(late.exec("INSERT INTO t (id, v) VALUES (21, zeroblob(10))") && late.exec_script("COMMIT"));
  testing::fail_syncs(false);
  (void)late.exec_script("ROLLBACK");
  EXPECT_FALSE(wal_header_void(file));
  EXPECT_TRUE(disk_failed(file));
}

// Another program (here a connection of SQLite's own file layer) starts
// the WAL over after the void, its header synced on the disk: a frame of
// ours appended after its frames leaves that header as it is, and our
// next start over, not the one right after the void, syncs its header.
TEST(WalWrites, AHeaderAnotherProgramWroteAfterTheVoidIsLeftAndOursSyncedAfterIt) {
  for (const bool append : {true, false}) {
    SCOPED_TRACE(append ? "ours appended after its frames" : "ours started the WAL over again");
    testing::TempDir dir;
    const auto file = dir / "t.db";
    {
      Db db = open_writer(file);
      ASSERT_TRUE(set_checkpoint_on_close(db, false));
      fill(db, 20);
      copy_all_and_void(file);
      sqlite3* other = open_plain(file);
      ASSERT_EQ(sqlite3_db_config(other, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
      EXPECT_EQ(text_of(other, "INSERT INTO t (id, v) VALUES (21, zeroblob(10)) RETURNING id"), "21");
      if (!append) {
        int log = 0, copied = 0;
        ASSERT_EQ(sqlite3_wal_checkpoint_v2(other, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied), SQLITE_OK);
        ASSERT_EQ(copied, log);
      }
      const std::int64_t syncs = wal_writes_syncs().syncs;
      {
        LazyCommits lazy(db);
        ASSERT_TRUE(db.exec("INSERT INTO t (id, v) VALUES (22, zeroblob(10))"));
      }
      // A lazy commit syncs only a new header, and only when it is not the
      // one right after the void.
      EXPECT_EQ(wal_writes_syncs().syncs - syncs, append ? 0 : 1);
      EXPECT_FALSE(wal_header_void(file));
      EXPECT_FALSE(wal_started_over_from_void(file));
      sqlite3_close(other);
    }
    // Every connection closed without a checkpoint: the next open reads
    // the WAL from its file.
    sqlite3* plain = open_plain(file);
    EXPECT_EQ(text_of(plain, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(text_of(plain, "SELECT group_concat(id) FROM t WHERE id > 20"), "21,22");
    sqlite3_close(plain);
  }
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
