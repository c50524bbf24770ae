// The shared connection's WAL is checkpointed by the worker, never lets its
// frames pile up without bound, and is fully checkpointed when the worker
// stops.
#include "core/store/wal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/base/stop.h"
#include "core/store/db.h"
#include "core/store/lock_report.h"
#include "core/store/sqlite.h"
#include "core/store/wal_writes.h"
#include "testing/cache_drop.h"
#include "testing/db_files.h"
#include "testing/page_cache.h"
#include "testing/power_cuts.h"
#include "testing/program.h"
#include "testing/temp_dir.h"

namespace tarvo::db {
namespace wal_test {

std::uintmax_t size_of(const std::filesystem::path& p) {
  std::error_code ec;
  auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

constexpr std::uintmax_t kPage = 4096;

// The worker starts the WAL over every 60 frames, never held by the bound.
constexpr WalLimits kStartsOverOften{.wake_pages = 20,
                                     .bound_pages = 100000,
                                     .rest = std::chrono::milliseconds(5),
                                     .restart_pages = 60,
                                     .quick_sync = std::chrono::hours(1)};

void write_pages(Db& db, std::mutex& m, int rows,
                 std::chrono::microseconds apart = std::chrono::microseconds(0)) {
  for (int i = 0; i < rows; ++i) {
    {
      std::lock_guard g(m);
      ASSERT_TRUE(db.exec("INSERT INTO t (v) VALUES (randomblob(3000))"));
    }
    if (apart.count() > 0) std::this_thread::sleep_for(apart);
  }
}

// Whether `done` holds within 30 s (asked every 2 ms).
bool wait_for(const std::function<bool()>& done) {
  // Asked once each time: what held may not hold a moment later (a
  // checkpoint refused while the worker's own runs).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

class Wal : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open(dir / "tarvo.db", true);
    ASSERT_TRUE(opened) << error::diagnostic(opened.error());
    conn = std::move(opened->db);
    // The WAL starts empty, so its file shows what the writes below leave.
    ASSERT_TRUE(conn.exec_script("CREATE TABLE t (v BLOB); PRAGMA wal_checkpoint(TRUNCATE);"));
    base = size_of(dir / "tarvo.db");
  }
  // A passive checkpoint of every frame on a connection of the calling
  // thread's own, as the worker's (through SQLite's open, like every
  // connection of the program).
  void checkpoint_on_own_connection() {
    auto own = Db::open((dir / "tarvo.db").string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(own);
    // Reading the journal mode opens the WAL, as the worker's does.
    ASSERT_EQ(own->one<std::string>("PRAGMA journal_mode").value(), "wal");
    int log = 0, copied = 0;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(own->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied),
              SQLITE_OK);
    EXPECT_EQ(copied, log);
  }
  // A table of 300 pages in a cache of 64 MiB, and a read of it: the
  // pages that read took from the file.
  void make_kept() {
    ASSERT_TRUE(conn.exec_script(
        "PRAGMA cache_size = -65536; CREATE TABLE kept (v BLOB);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO kept (v) SELECT randomblob(3000) FROM n; PRAGMA wal_checkpoint(TRUNCATE);"));
  }
  std::int64_t read_kept() {
    std::lock_guard g(m);
    EXPECT_TRUE(conn.one<std::int64_t>("SELECT sum(length(v)) FROM kept"));
    return testing::cache_misses(conn);
  }
  std::uintmax_t base = 0;  // the database file holding the schema
  testing::TempDir dir;
  std::mutex m;
  Db conn;
};

TEST_F(Wal, TheWorkerCheckpointsOffTheCommittingThread) {
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db", {.wake_pages = 20, .bound_pages = 100000});
  ASSERT_TRUE(c) << error::diagnostic(c.error());
  {
    std::lock_guard g(m);
    EXPECT_EQ(conn.one<std::int64_t>("PRAGMA wal_autocheckpoint").value(), 0);
  }
  write_pages(conn, m, 40);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((*c)->worker_checkpoints() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT((*c)->worker_checkpoints(), 0);
}

TEST_F(Wal, TheCommitCheckpointsItselfAtTheBound) {
  // The worker is never woken: only the bound keeps the WAL short.
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db", {.wake_pages = 1 << 30, .bound_pages = 50});
  ASSERT_TRUE(c);
  write_pages(conn, m, 300);
  // Each checkpoint at the bound lets the next writer start the WAL over,
  // so the file never holds much more than the bound (each row is a page).
  EXPECT_LT(size_of(dir / "tarvo.db-wal"), 70 * (kPage + 24));
  EXPECT_GT(size_of(dir / "tarvo.db"), base + 200 * kPage);
  EXPECT_EQ((*c)->worker_checkpoints(), 0);
}

TEST_F(Wal, FramesAReaderHoldsBackAreLeftToTheWorker) {
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db", {.wake_pages = 60, .bound_pages = 50});
  ASSERT_TRUE(c);
  // A long read, as a backup's snapshot is: no frame written after its
  // start may reach the database before it ends.
  auto reader = open_reader(dir / "tarvo.db");
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->exec_script("BEGIN; SELECT count(*) FROM t;"));
  write_pages(conn, m, 120);
  // The first commit at the bound finds the frames held back; the ones
  // after leave them to the worker.
  EXPECT_EQ((*c)->commit_checkpoints(), 1);
  EXPECT_EQ(size_of(dir / "tarvo.db"), base);
  ASSERT_TRUE(reader->exec_script("COMMIT"));
  // Once the reader is gone the worker brings every frame in, and a run of
  // it with nothing held back gives the bound back to the commits.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::int64_t at_bound = -1;
  while (std::chrono::steady_clock::now() < until) {
    write_pages(conn, m, 1);
    if (at_bound < 0) {
      if (size_of(dir / "tarvo.db") >= base + 120 * kPage) at_bound = (*c)->commit_checkpoints();
    } else if ((*c)->commit_checkpoints() > at_bound) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(size_of(dir / "tarvo.db"), base + 120 * kPage);
  const auto wal = size_of(dir / "tarvo.db-wal");
  at_bound = (*c)->commit_checkpoints();
  write_pages(conn, m, 300);
  EXPECT_GT((*c)->commit_checkpoints(), at_bound);
  // The WAL starts over rather than taking all 300 pages; a worker run that
  // overlaps a commit's checkpoint can let it grow past the bound a while.
  EXPECT_LT(size_of(dir / "tarvo.db-wal"), wal + 200 * (kPage + 24));
}

TEST_F(Wal, CommitsLeaveTheWorkersWalToIt) {
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db", {.wake_pages = 20, .bound_pages = 50});
  ASSERT_TRUE(c);
  // Past the bound behind a reader, then past it with the reader gone and
  // the worker copying the backlog: no commit runs a checkpoint of its own.
  auto reader = open_reader(dir / "tarvo.db");
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->exec_script("BEGIN; SELECT count(*) FROM t;"));
  write_pages(conn, m, 120);
  ASSERT_TRUE(reader->exec_script("COMMIT"));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (size_of(dir / "tarvo.db") < base + 120 * kPage && std::chrono::steady_clock::now() < until) {
    write_pages(conn, m, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(size_of(dir / "tarvo.db"), base + 120 * kPage);
  EXPECT_EQ((*c)->commit_checkpoints(), 0);
  EXPECT_GT((*c)->worker_checkpoints(), 0);
}

TEST_F(Wal, CommitsOnEveryRunOfTheWorkerStillLetTheWalStartOver) {
  // Commits a tenth of a millisecond apart land on every run of the worker
  // (its fsyncs take longer), so no write begins with every frame copied
  // but one that comes just after the worker's start over made the WAL's
  // header void (that write starts the WAL over), else the worker's
  // checkpoint under the mutex does.
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db",
                                  {.wake_pages = 20,
                                   .bound_pages = 200,
                                   .patience = std::chrono::milliseconds(10),
                                   .rest = std::chrono::milliseconds(10)});
  ASSERT_TRUE(c);
  write_pages(conn, m, 4000, std::chrono::microseconds(100));
  // Left growing, the WAL takes every frame of the 4000 commits (some
  // 12000); it may pass the bound by what commits land during one run of
  // the worker, its rest and its patience.
  EXPECT_LT(size_of(dir / "tarvo.db-wal"), 6000 * (kPage + 24));
  EXPECT_GT((*c)->bound_checkpoints() + (*c)->kept_restarts(), 0);
  EXPECT_EQ((*c)->commit_checkpoints(), 0);
}

// Tills paying without a pause: a commit lands in every run of the worker,
// so no run ends with every frame copied and no commit since. The worker
// still starts the WAL over, the requests held at their gate meanwhile,
// with nothing synced under the mutex: the file stays within twice its
// bound however long the patience of the hold at the bound.
TEST_F(Wal, ACommitInEveryRunStillKeepsTheWalWithinTwiceItsBoundWithNoSyncUnderTheMutex) {
  constexpr int kBound = 400;
  // Only the worker's files are opened while the writes are kept, so only
  // its disk calls reach the hook, and the tills' commits do not.
  testing::keep_unsynced_writes();
  struct Off {
    ~Off() {
      testing::before_disk_call({});
      testing::keep_unsynced_writes(false);
    }
  } off;
  std::mutex made_m;
  std::condition_variable made_cv;
  std::int64_t asked = 0, made = 0;
  bool done = false;
  // Every commit wakes the worker; the disk counts as slow: the start
  // over is due from half the bound.
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db",
                                  {.wake_pages = 1,
                                   .bound_pages = kBound,
                                   .patience = std::chrono::hours(1),
                                   .rest = std::chrono::milliseconds(5),
                                   .restart_pages = 60,
                                   .quick_sync = std::chrono::milliseconds(0)});
  ASSERT_TRUE(c);
  // Before the worker stops: a run waiting in the hook goes on.
  struct Release {
    std::function<void()> now;
    ~Release() { now(); }
  } release{[&] {
    {
      std::lock_guard g(made_m);
      done = true;
    }
    made_cv.notify_all();
  }};
  const auto restarts = (*c)->restarts();
  // Off the mutex and the requests' gate, the worker's first disk call in
  // each run waits for a commit of the tills.
  std::int64_t last_run = -1;
  testing::before_disk_call([&](std::int64_t) {
    if (holding_shared_mutex() || request_gate_closed()) return;
    const std::int64_t run = (*c)->worker_checkpoints();
    if (run == last_run) return;
    last_run = run;
    std::unique_lock g(made_m);
    const std::int64_t mine = ++asked;
    made_cv.wait(g, [&] { return done || made >= mine; });
  });
  const std::uintmax_t twice = 32 + 2 * kBound * (kPage + 24);
  std::uintmax_t most = 0;
  const std::int64_t synced_before = wal_writes_syncs().under_mutex;
  std::int64_t runs = -1;
  // The tills commit as the worker asks, or once it ended a run (it may
  // rest until a commit wakes it), until three start overs, or the file is
  // past twice the bound.
  while ((*c)->restarts() < restarts + 3 && most <= twice) {
    ASSERT_TRUE(wait_for([&] {
      std::lock_guard g(made_m);
      return asked > made || (*c)->worker_checkpoints() > runs;
    })) << "the worker ran no more";
    runs = (*c)->worker_checkpoints();
    {
      // A till's edit, asked for and committed as a request's.
      MutexAsk ask;
      std::lock_guard h(m);
      MutexHold hold(ask);
      LazyCommits lazy(conn);
      ASSERT_TRUE(conn.exec_script("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
                                   "INSERT INTO t (v) SELECT randomblob(3000) FROM n"));
    }
    most = std::max(most, size_of(dir / "tarvo.db-wal"));
    {
      std::lock_guard g(made_m);
      ++made;
    }
    made_cv.notify_all();
  }
  EXPECT_GE((*c)->restarts(), restarts + 3);
  EXPECT_LE(most, twice);
  EXPECT_EQ(wal_writes_syncs().under_mutex - synced_before, 0);
}

// A long read (a backup's copy) held the WAL past half its bound; once it
// lets go, the worker's first run copies the backlog while the tills commit
// more than `hold_pages` frames. The runs copy those off the gate while
// they shrink them: with the requests at their gate the start over copies
// at most `hold_pages` frames. It copied all the first run left, and synced
// the file with every till waiting.
TEST_F(Wal, AfterALongReadTheWorkerCopiesWhatItsFirstRunLeftOffTheGate) {
  constexpr int kBound = 1000;
  constexpr WalLimits kLimits{.wake_pages = 20,
                              .bound_pages = kBound,
                              .rest = std::chrono::milliseconds(5),
                              .restart_pages = 60,
                              .quick_sync = std::chrono::milliseconds(0)};
  // Only the worker's files are opened while the writes are kept, so only
  // its disk calls reach the hook.
  testing::keep_unsynced_writes();
  std::mutex hook_m;
  std::condition_variable hook_cv;
  bool armed = true, held = false, go = false;
  struct Off {
    std::function<void()> release;
    ~Off() {
      release();
      testing::before_disk_call({});
      testing::keep_unsynced_writes(false);
    }
  } off{[&] {
    {
      std::lock_guard g(hook_m);
      go = true;
    }
    hook_cv.notify_all();
  }};
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db", kLimits);
  ASSERT_TRUE(c);
  auto reader = open_reader(dir / "tarvo.db");
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->exec_script("BEGIN; SELECT count(*) FROM t;"));
  write_pages(conn, m, 300);
  ASSERT_GT(wal_index_counts(conn.raw())->frames, static_cast<std::uint32_t>(kBound / 2));
  // Held back, the worker's runs reach no disk call: the first is the
  // backlog's copy once the reader lets go, held here while the tills
  // commit.
  testing::before_disk_call([&](std::int64_t) {
    std::unique_lock g(hook_m);
    if (!armed || holding_shared_mutex() || request_gate_closed()) return;
    armed = false;
    held = true;
    hook_cv.notify_all();
    hook_cv.wait(g, [&] { return go; });
  });
  const auto restarts = (*c)->restarts();
  ASSERT_TRUE(reader->exec_script("COMMIT"));
  write_pages(conn, m, 1);
  {
    std::unique_lock g(hook_m);
    ASSERT_TRUE(hook_cv.wait_for(g, std::chrono::seconds(30), [&] { return held; }))
        << "the worker never copied the backlog";
  }
  const auto frames = wal_index_counts(conn.raw())->frames;
  write_pages(conn, m, 150);
  ASSERT_GT(wal_index_counts(conn.raw())->frames - frames, static_cast<std::uint32_t>(kLimits.hold_pages));
  off.release();
  EXPECT_TRUE(wait_for([&] { return (*c)->restarts() > restarts; })) << "the WAL never started over";
  EXPECT_LE((*c)->most_copied_at_the_gate(), kLimits.hold_pages);
}

// An open invoice's edit (a request's, asked for at the gate) commits
// lazily and syncs nothing under the mutex, also the commit that comes
// after the worker copied every frame: the WAL starts over only in the
// worker's own start over, its header made void first.
TEST_F(Wal, NoRequestsCommitStartsTheWalOverNorSyncsUnderTheMutex) {
  constexpr int kWake = 20;
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db",
                                  {.wake_pages = kWake,
                                   .bound_pages = 100000,
                                   .rest = std::chrono::milliseconds(5),
                                   .restart_pages = 60,
                                   .quick_sync = std::chrono::hours(1)});
  ASSERT_TRUE(c);
  std::int64_t synced = 0;
  auto edits = [&](int n) {
    for (int i = 0; i < n; ++i) {
      MutexAsk ask;
      std::lock_guard g(m);
      MutexHold hold(ask);
      LazyCommits lazy(conn);
      const auto before = wal_writes_syncs().under_mutex;
      ASSERT_TRUE(conn.exec("INSERT INTO t (v) VALUES (randomblob(3000))"));
      synced += wal_writes_syncs().under_mutex - before;
    }
  };
  for (int round = 0; round < 4; ++round) {
    // Then every frame copied, by the worker alone as in the program
    // (another connection's checkpoint while the worker moves its pin
    // leaves no frame to pin it on): the next commit is the one SQLite
    // would start the WAL over at.
    // It runs once a commit finds its wake mark's frames in the WAL (a
    // start over of its own may have left fewer).
    edits(30);
    ASSERT_TRUE(wait_for([&] {
      std::optional<WalIndexCounts> n;
      {
        std::lock_guard g(m);
        n = wal_index_counts(conn.raw());
      }
      if (!n) return false;
      if (n->frames > 0 && n->copied == n->frames) return true;
      if (n->frames < kWake) edits(1);
      return false;
    }));
    edits(1);
    // Past the mark: the worker starts the WAL over itself.
    const auto restarts = (*c)->restarts();
    edits(60);
    ASSERT_TRUE(wait_for([&] { return (*c)->restarts() > restarts; }));
  }
  EXPECT_EQ(synced, 0);
}

// The worker's start over leaves the shared connection's pages in its
// cache (a commit of any other connection would empty it whole at its next
// read), with nothing synced under the mutex.
TEST_F(Wal, AStartOverLeavesTheSharedConnectionsCacheWhole) {
  make_kept();
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db",
                                  kStartsOverOften);
  ASSERT_TRUE(c);
  read_kept();
  EXPECT_EQ(read_kept(), 0);
  const std::int64_t synced = wal_writes_syncs().under_mutex;
  const auto restarts = (*c)->restarts();
  ASSERT_TRUE(wait_for([&] {
    MutexAsk ask;
    std::lock_guard g(m);
    MutexHold hold(ask);
    LazyCommits lazy(conn);
    EXPECT_TRUE(conn.exec("INSERT INTO t (v) VALUES (randomblob(3000))"));
    return (*c)->restarts() >= restarts + 2;
  }));
  EXPECT_EQ(read_kept(), 0) << "the shared connection read its pages again";
  EXPECT_EQ(wal_writes_syncs().under_mutex - synced, 0);
}

// A reader of another connection still in the WAL when the worker would
// start it over keeps it from starting over whoever commits: the worker
// puts it off and leaves the shared connection's cache whole (a commit of
// its own would empty it and start nothing over), and starts the WAL over
// once the reader lets go.
TEST_F(Wal, AReaderInTheWalPutsTheStartOverOffAndLeavesTheSharedCacheWhole) {
  make_kept();
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db",
                                  kStartsOverOften);
  ASSERT_TRUE(c);
  auto commit = [&](int rows) {
    MutexAsk ask;
    std::lock_guard g(m);
    MutexHold hold(ask);
    LazyCommits lazy(conn);
    auto tx = conn.begin();
    ASSERT_TRUE(tx);
    for (int i = 0; i < rows; ++i) ASSERT_TRUE(conn.exec("INSERT INTO t (v) VALUES (randomblob(3000))"));
    ASSERT_TRUE(tx->commit());
  };
  static std::atomic<int> voided{0};
  voided = 0;
  stop::set_point_hook_for_tests([](std::string_view step) {
    if (step == "the WAL's header made void") ++voided;
  });
  struct Unhook {
    ~Unhook() { stop::set_point_hook_for_tests(nullptr); }
  } unhook;
  read_kept();
  // The reader must begin on the WAL's last frame before the worker copied
  // it (one that finds every frame copied reads the file alone and holds
  // nothing back): commits of a run's worth each, until one is caught so.
  auto reader = Db::open((dir / "tarvo.db").string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->one<std::int64_t>("SELECT count(*) FROM t"));
  bool in_wal = false;
  for (int i = 0; i < 200 && !in_wal; ++i) {
    commit(70);
    ASSERT_TRUE(reader->exec_script("BEGIN; SELECT count(*) FROM t;"));
    const auto counts = wal_index_counts(reader->raw());
    ASSERT_TRUE(counts);
    // Past the frames a start over wants, lest the worker started over just before.
    in_wal = counts->copied < counts->frames && counts->frames >= 60;
    if (!in_wal) {
      ASSERT_TRUE(reader->exec_script("COMMIT"));
    }
  }
  ASSERT_TRUE(in_wal) << "no reader began before the worker's copy";
  const auto restarts = (*c)->restarts();
  ASSERT_TRUE(wait_for([&] { return voided.load() > 0; }));
  // The run that tried has ended once the next one began.
  const auto runs = (*c)->worker_checkpoints();
  commit(20);
  ASSERT_TRUE(wait_for([&] { return (*c)->worker_checkpoints() > runs; }));
  EXPECT_EQ((*c)->restarts(), restarts);
  EXPECT_EQ(read_kept(), 0) << "the shared connection's cache was emptied";
  ASSERT_TRUE(reader->exec_script("COMMIT"));
  ASSERT_TRUE(wait_for([&] {
    commit(1);
    return (*c)->restarts() > restarts;
  }));
  EXPECT_EQ(read_kept(), 0);
}

// The start over's commit writes the new header and the first frame over
// pages of the WAL the system's cache lost meanwhile (the disk's other
// work) and reads none of them from the disk under the mutex: they are
// read before it is taken.
TEST_F(Wal, TheStartOversCommitReadsNothingFromTheDiskUnderTheMutex) {
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db",
                                  kStartsOverOften);
  ASSERT_TRUE(c);
  static std::vector<std::filesystem::path> files;
  files = testing::database_files(dir / "tarvo.db");
  ASSERT_EQ(files.size(), 2u);
  static std::atomic<int> dropped{0};
  dropped = 0;
  stop::set_point_hook_for_tests([](std::string_view step) {
    if (step == "the WAL's header made void" && testing::drop_cache_once(files)) ++dropped;
  });
  struct Unhook {
    ~Unhook() { stop::set_point_hook_for_tests(nullptr); }
  } unhook;
  static const std::string start_over = "the WAL's start over";
  const auto before = read_under_mutex(start_over);
  const auto kept = (*c)->kept_restarts();
  ASSERT_TRUE(wait_for([&] {
    MutexAsk ask;
    std::lock_guard g(m);
    MutexHold hold(ask);
    LazyCommits lazy(conn);
    EXPECT_TRUE(conn.exec("INSERT INTO t (v) VALUES (randomblob(3000))"));
    return (*c)->kept_restarts() >= kept + 3;
  }));
  EXPECT_GE(dropped.load(), 3);
  EXPECT_EQ(read_under_mutex(start_over).kib, before.kib);
}

// A till's commits and the worker's start overs in a process of their
// own: each commit adds row `i` and sets `last` to it in one transaction,
// lazily, every odd one then synced after the mutex as a request's answer
// is. Each commit is reported as it is done: i when synced, -i when lazy,
// with the start overs the shared connection made so far.
[[noreturn]] void run_tills(const std::filesystem::path& file, int report) {
  auto opened = open(file, true);
  if (!opened) _exit(2);
  Db conn = std::move(opened->db);
  std::mutex m;
  if (!conn.exec_script("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB);"
                        "CREATE TABLE last (k INTEGER PRIMARY KEY, id INTEGER); INSERT INTO last VALUES (1, 0)"))
    _exit(3);
  auto c = WalCheckpointer::start(m, conn, file,
                                  kStartsOverOften);
  if (!c) _exit(4);
  for (std::int32_t i = 1;; ++i) {
    const bool synced = i % 2 == 1;
    std::uint64_t ticket = 0;
    {
      MutexAsk ask;
      std::lock_guard g(m);
      MutexHold hold(ask);
      LazyCommits lazy(conn);
      auto tx = conn.begin();
      if (!tx || !conn.exec("INSERT INTO t (id, v) VALUES (?1, randomblob(3000))", i) ||
          !conn.exec("UPDATE last SET id = ?1", i) || !tx->commit())
        _exit(5);
      if (synced) ticket = commits_ticket();
    }
    if (synced && !sync_through(ticket)) _exit(6);
    const std::int32_t rec[2] = {synced ? i : -i, static_cast<std::int32_t>((*c)->kept_restarts())};
    if (write(report, rec, sizeof rec) != sizeof rec) _exit(7);
  }
}

// Killed at each point of the start over and after commits of either kind,
// the process leaves a database that opens whole, holds every commit it
// answered as synced, and its rows and `last` from one state: no older
// page brought back from the WAL.
TEST(WalKill, AProcessKilledAroundTheStartOverLosesNoSyncedCommit) {
  struct Case {
    const char* hold;  // the point it waits at to be killed, or none
    int kind;          // else killed after a commit of that kind (1 synced, -1 lazy), start overs made
  };
  for (const Case k : {Case{"the WAL's header made void", 0}, Case{"the WAL's new header written", 0},
                       Case{nullptr, -1}, Case{nullptr, 1}}) {
    SCOPED_TRACE(k.hold ? k.hold : k.kind > 0 ? "after a synced commit" : "after a lazy commit");
    testing::TempDir dir;
    const auto file = dir / "tarvo.db";
    int report[2], out[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      close(out[0]);
      dup2(out[1], STDOUT_FILENO);
      if (k.hold) setenv("TARVO_TEST_HOLD_AT", k.hold, 1);
      run_tills(file, report[1]);
    }
    close(report[1]);
    close(out[1]);
    std::int32_t synced = 0;
    bool reached = false;
    std::string said;
    // The reports and the child's output, read as they come (a full pipe
    // would stop the child), until the point is reached.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!reached) {
      if (std::chrono::steady_clock::now() > until) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        FAIL() << "the child never reached the point";
      }
      pollfd fds[2] = {{report[0], POLLIN, 0}, {out[0], POLLIN, 0}};
      ASSERT_GT(poll(fds, 2, 60'000), 0) << "the child went quiet";
      if (fds[0].revents & POLLIN) {
        std::int32_t rec[2];
        ASSERT_EQ(read(report[0], rec, sizeof rec), static_cast<ssize_t>(sizeof rec)) << "the child ended";
        if (rec[0] > 0) synced = rec[0];
        reached = !k.hold && rec[1] >= 2 && (rec[0] > 0) == (k.kind > 0);
      } else if (fds[0].revents & (POLLHUP | POLLERR)) {
        FAIL() << "the child ended";
      }
      if (fds[1].revents & POLLIN) {
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) said.append(buf, static_cast<std::size_t>(n));
        reached = reached || (k.hold && said.find(std::string("{\"held\":\"") + k.hold) != std::string::npos);
      }
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::int32_t rec[2];
    while (read(report[0], rec, sizeof rec) == sizeof rec)
      if (rec[0] > 0) synced = rec[0];
    close(report[0]);
    close(out[0]);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GT(synced, 0);
    sqlite3* plain = testing::open_plain(file);
    EXPECT_EQ(testing::text_of(plain, "PRAGMA integrity_check"), "ok");
    const std::int64_t most = std::stoll(testing::text_of(plain, "SELECT max(id) FROM t"));
    EXPECT_GE(most, synced);
    EXPECT_EQ(testing::text_of(plain, "SELECT count(*) FROM t"), std::to_string(most));
    EXPECT_EQ(testing::text_of(plain, "SELECT id FROM last"), std::to_string(most));
    sqlite3_close(plain);
  }
}

// While the disk is slow (every sync counts as slow here) the worker does
// not start the WAL over, which would sync its header with the tills
// waiting, until the WAL reaches half its bound.
TEST_F(Wal, TheWorkerStartsTheWalOverWhileTheDiskIsQuickOrPastHalfTheBound) {
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db",
                                  {.wake_pages = 20,
                                   .bound_pages = 400,
                                   .rest = std::chrono::milliseconds(5),
                                   .restart_pages = 60,
                                   .quick_sync = std::chrono::milliseconds(0)});
  ASSERT_TRUE(c);
  const auto restarts = (*c)->restarts();
  // Some 150 frames, each commit synced: past the restart mark, under half
  // the bound. The worker's runs after them copy every frame and leave the
  // WAL as it is; the last commit wakes it, a run ends after it.
  write_pages(conn, m, 49);
  const auto runs = (*c)->worker_checkpoints();
  write_pages(conn, m, 1);
  ASSERT_TRUE(wait_for([&] { return (*c)->worker_checkpoints() > runs; }));
  int log = 0, copied = 0;
  // The worker may be in its next run already: while it checkpoints, ours
  // is refused busy.
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard g(m);
    return sqlite3_wal_checkpoint_v2(conn.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) == SQLITE_OK;
  }));
  ASSERT_GE(log, 60);
  ASSERT_LT(log, 200);
  EXPECT_EQ((*c)->restarts(), restarts);
  // Past half the bound it starts over.
  write_pages(conn, m, 60);
  EXPECT_TRUE(wait_for([&] { return (*c)->restarts() > restarts; }));
}

// Once the start over is due the worker asks the bulk writers to pause
// between their steps until it has started the WAL over; not while the
// disk is slow under half the bound, never behind a reader that holds the
// frames back, and a stopped worker asks nothing.
TEST_F(Wal, BulkWritersPauseUntilTheWorkerStartsTheWalOver) {
  WalLimits limits{.wake_pages = 20,
                   .bound_pages = 100000,
                   .rest = std::chrono::milliseconds(5),
                   .restart_pages = 60,
                   .quick_sync = std::chrono::milliseconds(0)};
  // The last commit wakes the worker: a run ends after it is made.
  auto runs_after = [&](WalCheckpointer& c, int commits) {
    write_pages(conn, m, commits - 1);
    const auto runs = c.worker_checkpoints();
    write_pages(conn, m, 1);
    ASSERT_TRUE(wait_for([&] { return c.worker_checkpoints() > runs; }));
  };
  {
    // The disk never quick, the WAL under half the bound: nothing asked.
    auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db", limits);
    ASSERT_TRUE(c);
    runs_after(**c, 50);
    EXPECT_FALSE(wal_start_over_asked());
    EXPECT_EQ((*c)->restarts(), 1);  // the empty WAL's at the start
  }
  {
    // Past half the bound, but a reader holds every frame back.
    limits.bound_pages = 200;
    auto reader = Db::open((dir / "tarvo.db").string(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->exec_script("BEGIN"));
    ASSERT_TRUE(reader->one<std::int64_t>("SELECT count(*) FROM t"));
    auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db", limits);
    ASSERT_TRUE(c);
    runs_after(**c, 50);
    runs_after(**c, 50);
    EXPECT_FALSE(wal_start_over_asked());
    ASSERT_TRUE(reader->exec_script("ROLLBACK"));
  }
  EXPECT_FALSE(wal_start_over_asked());
  EXPECT_TRUE(wait_for_the_wal_start_over(std::chrono::milliseconds(0)));
  // A quick disk: the writers' pause ends with the start over.
  limits.bound_pages = 100000;
  limits.quick_sync = std::chrono::hours(1);
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db", limits);
  ASSERT_TRUE(c);
  const auto restarts = (*c)->restarts();
  write_pages(conn, m, 50);
  EXPECT_TRUE(wait_for_the_wal_start_over(std::chrono::seconds(30)));
  EXPECT_TRUE(wait_for([&] { return (*c)->restarts() > restarts; }));
}

TEST_F(Wal, TheWorkerRestsBetweenRuns) {
  // Every commit past the wake mark wakes the worker; it runs once a rest
  // at most, the commits in between waiting for its next run.
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db",
                                  {.wake_pages = 1, .bound_pages = 1 << 30, .rest = std::chrono::milliseconds(200)});
  ASSERT_TRUE(c);
  const auto t0 = std::chrono::steady_clock::now();
  write_pages(conn, m, 100, std::chrono::milliseconds(10));
  const auto rests = (std::chrono::steady_clock::now() - t0) / std::chrono::milliseconds(200);
  EXPECT_GE((*c)->worker_checkpoints(), 1);
  EXPECT_LE((*c)->worker_checkpoints(), rests + 2);
  // What came in during the last rest is copied at the next run.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (size_of(dir / "tarvo.db") < base + 100 * kPage && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(size_of(dir / "tarvo.db"), base + 100 * kPage);
}

// A checkpoint's syncs never start while a commit's sync is in flight: the
// checkpoint waits for it and goes on once it ends, every frame then in the
// database. A commit whose sync comes after the mutex counts from its
// ticket: the worker its commit woke must not sync first.
TEST_F(Wal, ACheckpointsSyncWaitsForACommitsSync) {
  std::optional<CommitSync> paying;
  std::uint64_t ticket = 0;
  struct Pending {
    const char* name;
    std::function<void()> begin, end;
  };
  const Pending cases[] = {
      {"a commit's sync in flight", [&] { paying.emplace(); }, [&] { paying.reset(); }},
      {"a ticket not yet synced", [&] { ticket = commits_ticket(); }, [&] { ASSERT_TRUE(sync_through(ticket)); }},
  };
  set_checkpoint_sync_wait(std::chrono::minutes(1));
  for (const Pending& p : cases) {
    SCOPED_TRACE(p.name);
    write_pages(conn, m, 30);
    const auto start = size_of(dir / "tarvo.db");
    p.begin();
    const auto waited = checkpoint_syncs_waited();
    std::atomic<bool> done = false;
    std::thread checkpoint([&] {
      CheckpointSyncs syncs;
      checkpoint_on_own_connection();
      done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (checkpoint_syncs_waited() == waited && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(checkpoint_syncs_waited(), waited);
    EXPECT_FALSE(done);
    // A commit outside the checkpoint syncs at once, the checkpoint waiting on.
    write_pages(conn, m, 1);
    EXPECT_FALSE(done);
    EXPECT_EQ(size_of(dir / "tarvo.db"), start);
    p.end();
    checkpoint.join();
    EXPECT_TRUE(done);
    EXPECT_GE(size_of(dir / "tarvo.db"), start + 30 * kPage);
  }
  set_checkpoint_sync_wait(std::nullopt);
}

// Under the shared mutex (the worker's checkpoint at the bound) no commit
// can come: its syncs run at once, though a ticket waits for its sync.
TEST_F(Wal, ACheckpointUnderTheSharedMutexSyncsWithoutWaiting) {
  // Short: a wait that came would show in the count well before it.
  set_checkpoint_sync_wait(std::chrono::seconds(5));
  write_pages(conn, m, 30);
  const auto start = size_of(dir / "tarvo.db");
  const std::uint64_t ticket = commits_ticket();
  const auto waited = checkpoint_syncs_waited();
  std::thread checkpoint([&] {
    CheckpointSyncs syncs;
    std::lock_guard g(m);
    MutexHold hold(std::chrono::steady_clock::now());
    checkpoint_on_own_connection();
  });
  checkpoint.join();
  EXPECT_EQ(checkpoint_syncs_waited(), waited);
  EXPECT_GE(size_of(dir / "tarvo.db"), start + 30 * kPage);
  ASSERT_TRUE(sync_through(ticket));
  set_checkpoint_sync_wait(std::nullopt);
}

// Off the mutex the worker's connection never takes the WAL's write lock: a
// till's transaction that began reading would fail at once on it. A passive
// checkpoint needs none and still copies every frame.
TEST_F(Wal, UnderNoWriteLockAConnectionIsRefusedTheWriteLockAndStillCheckpoints) {
  write_pages(conn, m, 20);
  ASSERT_TRUE(conn.exec("PRAGMA busy_timeout = 0"));
  {
    NoWriteLock passive;
    auto refused = conn.exec("BEGIN IMMEDIATE");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().db_error().code, SQLITE_BUSY);
    int log = 0, copied = 0;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(conn.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied),
              SQLITE_OK);
    EXPECT_GE(log, 20);
    EXPECT_EQ(copied, log);
  }
  EXPECT_GE(size_of(dir / "tarvo.db"), base + 20 * kPage);
  ASSERT_TRUE(conn.exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(conn.exec("COMMIT"));
}

TEST_F(Wal, StoppingLeavesEveryFrameInTheDatabase) {
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db", {.wake_pages = 1 << 30, .bound_pages = 1 << 30});
  ASSERT_TRUE(c);
  write_pages(conn, m, 50);
  // Nothing checkpointed yet: the rows are only in the WAL.
  EXPECT_EQ(size_of(dir / "tarvo.db"), base);
  EXPECT_GT(size_of(dir / "tarvo.db-wal"), 50 * kPage);
  c->reset();
  EXPECT_GE(size_of(dir / "tarvo.db"), base + 50 * kPage);
  // And the WAL is emptied, not left for the next start to read again.
  EXPECT_EQ(size_of(dir / "tarvo.db-wal"), 0u);
  std::lock_guard g(m);
  // SQLite's own checkpoint is back for the rest of the connection's life.
  EXPECT_EQ(conn.one<std::int64_t>("PRAGMA wal_autocheckpoint").value(), 1000);
}

// The worker's own connection that does not open after a restore is
// opened again at a later wake; meanwhile the commits hold the WAL's bound
// themselves, and once it opens the worker copies again.
TEST_F(Wal, AReopenThatFailsIsTriedAgainAndTheCommitsHoldTheBoundMeanwhile) {
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db", {.wake_pages = 20, .bound_pages = 100});
  ASSERT_TRUE(c);
  WalCheckpointer::fail_next_opens(1 << 20);
  {
    std::lock_guard g(m);
    (*c)->reattach();
  }
  write_pages(conn, m, 400);
  EXPECT_LT(size_of(dir / "tarvo.db-wal"), 200 * (kPage + 24));
  EXPECT_GT((*c)->commit_checkpoints(), 0);

  EXPECT_FALSE((*c)->connected());

  // The opens succeed again: a wake past the mark tries once more.
  WalCheckpointer::fail_next_opens(0);
  const auto reopened = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(*c)->connected() && std::chrono::steady_clock::now() < reopened) write_pages(conn, m, 1);
  ASSERT_TRUE((*c)->connected()) << "the worker never opened its connection again";
  // From here no commit copies a page, past the bound or under it: what
  // reaches the database is the worker's.
  const auto commits = (*c)->commit_checkpoints();
  const auto from = size_of(dir / "tarvo.db");
  write_pages(conn, m, 150);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (size_of(dir / "tarvo.db") < from + 150 * kPage && std::chrono::steady_clock::now() < until) {
    write_pages(conn, m, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(size_of(dir / "tarvo.db"), from + 150 * kPage);
  EXPECT_EQ((*c)->commit_checkpoints(), commits);
}

// Another program's reader holds the WAL while the tills' writes grow it
// far past the bound; once it lets go and the WAL starts over, the worker
// cuts the file back to the bound while the writes go on, and every row
// still reads. The file ends at the bound's last frame exactly: a cut a
// frame off, or a slice short, shows.
TEST_F(Wal, TheWalFileIsCutBackToItsBoundOnceAReaderLetsGo) {
  constexpr int kBound = 1000;
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db",
                                  {.wake_pages = 20, .bound_pages = kBound, .rest = std::chrono::milliseconds(10)});
  ASSERT_TRUE(c);
  const std::uintmax_t bound = 32 + kBound * (kPage + 24);
  sqlite3* outside = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir / "tarvo.db").c_str(), &outside, SQLITE_OPEN_READONLY, "unix"), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(outside, "BEGIN; SELECT count(*) FROM t;", nullptr, nullptr, nullptr), SQLITE_OK);
  constexpr int kBatches = 45;
  for (int i = 0; i < kBatches; ++i) {
    std::lock_guard g(m);
    ASSERT_TRUE(conn.exec_script("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                                 "INSERT INTO t (v) SELECT randomblob(3000) FROM n"));
  }
  // Several slices of the cut past the bound.
  EXPECT_GT(size_of(dir / "tarvo.db-wal"), 4 * kBound * kPage);
  ASSERT_EQ(sqlite3_exec(outside, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(outside);
  int rows = kBatches * 100;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (size_of(dir / "tarvo.db-wal") > bound && std::chrono::steady_clock::now() < until) {
    write_pages(conn, m, 1);
    ++rows;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(size_of(dir / "tarvo.db-wal"), bound);
  std::lock_guard g(m);
  EXPECT_EQ(conn.one<std::int64_t>("SELECT count(*) FROM t").value(), std::optional<std::int64_t>(rows));
  EXPECT_EQ(conn.one<std::string>("PRAGMA integrity_check").value(), std::optional<std::string>("ok"));
}

// A file past the bound with nothing alive past it: the frames of a WAL
// since started over. `frames` pages written, all copied, then one commit
// starts the WAL over at its start.
void leave_a_dead_tail(Db& conn, int frames) {
  ASSERT_TRUE(conn.exec_script("PRAGMA wal_autocheckpoint = 0; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                               "SELECT i + 1 FROM n WHERE i < " +
                               std::to_string(frames) +
                               ") INSERT INTO t (v) SELECT randomblob(3000) FROM n; "
                               "PRAGMA wal_checkpoint(RESTART); INSERT INTO t (v) VALUES (1);"));
}

// While the cut is due, each run under the bound takes the WAL's write
// lock for it; while another program holds that lock the cut gives way and
// comes after each rest, and no refusal is logged: none reached a caller.
TEST_F(Wal, AnotherProgramsWriteLockPutsTheCutOffWithoutARefusal) {
  leave_a_dead_tail(conn, 300);
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db",
                                  {.wake_pages = 20, .bound_pages = 100, .rest = std::chrono::milliseconds(10)});
  ASSERT_TRUE(c);
  sqlite3* outside = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir / "tarvo.db").c_str(), &outside, SQLITE_OPEN_READWRITE, "unix"), SQLITE_OK);
  sqlite3_busy_timeout(outside, 60000);
  const auto refusals = lock_refusals();
  std::int64_t runs = 0;
  {
    // A commit past the wake mark, and the lock taken before the worker can
    // reach the cut (it waits for the mutex there).
    std::lock_guard g(m);
    ASSERT_TRUE(conn.exec_script("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
                                 "INSERT INTO t (v) SELECT randomblob(3000) FROM n"));
    ASSERT_EQ(sqlite3_exec(outside, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    runs = (*c)->worker_checkpoints();
  }
  // No commit wakes it: the runs that follow are the put-off cut's.
  EXPECT_TRUE(wait_for([&] { return (*c)->worker_checkpoints() >= runs + 3; }))
      << "the worker never came back for the cut";
  EXPECT_EQ(lock_refusals(), refusals) << last_lock_refusal();
  EXPECT_GT(size_of(dir / "tarvo.db-wal"), 32 + 100 * (kPage + 24));
  ASSERT_EQ(sqlite3_exec(outside, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(outside);
  // Once it lets go the cut is made.
  EXPECT_TRUE(wait_for([&] { return size_of(dir / "tarvo.db-wal") == 32 + 100 * (kPage + 24); }));
}

// A file within the bound has nothing to cut: the worker's runs under the
// bound take no hold of the mutex for it, and so run on while a till holds
// the mutex (here the test, committing past the wake mark each time).
TEST_F(Wal, RunsWithNothingToCutNeverWaitForTheMutex) {
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db",
                                  {.wake_pages = 20, .bound_pages = 1000, .rest = std::chrono::milliseconds(1),
                                   .restart_pages = 1000});
  ASSERT_TRUE(c);
  std::lock_guard g(m);
  for (int i = 0; i < 3; ++i) {
    const auto runs = (*c)->worker_checkpoints();
    ASSERT_TRUE(conn.exec_script("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25) "
                                 "INSERT INTO t (v) SELECT randomblob(3000) FROM n"));
    ASSERT_TRUE(wait_for([&] { return (*c)->worker_checkpoints() > runs; }))
        << "a run waited for the mutex, run " << i;
  }
}

// The cut reads the WAL's header, the frame past the bound and the
// database's first page under the mutex; with the system's cache of the
// files emptied just before each cut, as a busy disk's other work does, it
// reads them first off the mutex, and under it none of the files' pages
// from the disk (the file system's own records the cut frees blocks in may
// be read: the cut's, not a page's).
TEST_F(Wal, TheCutReadsNothingFromTheDiskUnderTheMutex) {
  constexpr int kBound = 200;
  leave_a_dead_tail(conn, 12 * kBound);
  static std::vector<std::filesystem::path> files;
  files = testing::database_files(dir / "tarvo.db");
  ASSERT_EQ(files.size(), 2u);
  static std::atomic<int> dropped{0};
  dropped = 0;
  static std::uintmax_t bound = 0;
  bound = 32 + kBound * (kPage + 24);
  stop::set_point_hook_for_tests([](std::string_view step) {
    if (step == "the WAL's file to cut" && size_of(files[1]) > bound && testing::drop_cache_once(files)) ++dropped;
  });
  struct Unhook {
    ~Unhook() { stop::set_point_hook_for_tests(nullptr); }
  } unhook;
  static const std::string cut = "the WAL's cut";
  const auto before = read_under_mutex(cut);
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db",
                                  {.wake_pages = 20, .bound_pages = kBound, .rest = std::chrono::milliseconds(5)});
  ASSERT_TRUE(c);
  {
    // A commit past the wake mark starts the runs that cut.
    std::lock_guard g(m);
    ASSERT_TRUE(conn.exec_script("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
                                 "INSERT INTO t (v) SELECT randomblob(3000) FROM n"));
  }
  EXPECT_TRUE(wait_for([&] { return size_of(dir / "tarvo.db-wal") == bound; }));
  EXPECT_GE(dropped.load(), 2);
  EXPECT_EQ(read_under_mutex(cut).pages, before.pages);
  std::lock_guard g(m);
  EXPECT_EQ(conn.one<std::string>("PRAGMA integrity_check").value(), std::optional<std::string>("ok"));
}

// A file left far past the bound (a long read ended) is cut a few slices a
// run, the worker coming back after its rest: run after run it took the
// mutex again at once for the next slice, and the requests waiting for it
// waited for the whole file's. The file still ends at the bound.
TEST_F(Wal, ALongFileIsCutAFewSlicesARun) {
  constexpr int kBound = 100;
  // Past the bound by twice the slices a run cuts and more.
  const int frames = static_cast<int>((2 * kCutSlicesARun + 1) * kCutSliceBytes / kPage);
  leave_a_dead_tail(conn, frames);
  ASSERT_GT(size_of(dir / "tarvo.db-wal"), 2 * kCutSlicesARun * kCutSliceBytes);
  static WalCheckpointer* worker = nullptr;
  static std::mutex seen_m;
  static std::map<std::int64_t, int> slices_by_run;
  slices_by_run.clear();
  stop::set_point_hook_for_tests([](std::string_view step) {
    if (step != "the WAL's file to cut" || !worker) return;
    std::lock_guard g(seen_m);
    ++slices_by_run[worker->worker_checkpoints()];
  });
  struct Unhook {
    ~Unhook() {
      stop::set_point_hook_for_tests(nullptr);
      worker = nullptr;
    }
  } unhook;
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db",
                                  {.wake_pages = 20, .bound_pages = kBound, .rest = std::chrono::milliseconds(5)});
  ASSERT_TRUE(c);
  {
    std::lock_guard g(seen_m);
    worker = c->get();
  }
  {
    // A commit past the wake mark starts the runs that cut.
    std::lock_guard g(m);
    ASSERT_TRUE(conn.exec_script("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
                                 "INSERT INTO t (v) SELECT randomblob(3000) FROM n"));
  }
  const std::uintmax_t bound = 32 + kBound * (kPage + 24);
  EXPECT_TRUE(wait_for([&] { return size_of(dir / "tarvo.db-wal") == bound; }));
  std::lock_guard g(seen_m);
  worker = nullptr;
  ASSERT_GT(slices_by_run.size(), 2u);
  for (const auto& [run, slices] : slices_by_run) EXPECT_LE(slices, kCutSlicesARun) << "run " << run;
}

bool holds_lock_here(const std::filesystem::path& file) { return testing::holds_posix_lock(::getpid(), file); }

// The connections of the process keep their shared lock on the database
// through the worker's start, its checkpoints' write-back and the close of
// another connection: with it gone another program would take the WAL.
TEST_F(Wal, TheProcessKeepsItsLockOnTheDatabaseWhileConnectionsComeAndGo) {
  ASSERT_TRUE(holds_lock_here(dir / "tarvo.db"));
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db", {.wake_pages = 20, .bound_pages = 1 << 30});
  ASSERT_TRUE(c);
  EXPECT_TRUE(holds_lock_here(dir / "tarvo.db")) << "after the worker's start";
  write_pages(conn, m, 40);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (size_of(dir / "tarvo.db") < base + 40 * kPage && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(size_of(dir / "tarvo.db"), base + 40 * kPage);
  EXPECT_TRUE(holds_lock_here(dir / "tarvo.db")) << "after a checkpoint's write-back";
  {
    auto reader = open_reader(dir / "tarvo.db");
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->one<std::int64_t>("SELECT count(*) FROM t"));
  }
  EXPECT_TRUE(holds_lock_here(dir / "tarvo.db")) << "after a reader closed";
  // The worker's connection closes and opens again, as after a restore.
  {
    std::lock_guard g(m);
    (*c)->reattach();
  }
  write_pages(conn, m, 40);
  const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (size_of(dir / "tarvo.db") < base + 80 * kPage && std::chrono::steady_clock::now() < again)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(holds_lock_here(dir / "tarvo.db")) << "after the worker's connection was opened again";
}

// The shared connection's transactions take the write lock when they
// begin, so one that reads first waits for a lock another connection holds
// for a moment instead of being refused at its first write.
TEST_F(Wal, ATransactionThatReadsFirstWaitsForTheWriteLockOfAnotherConnection) {
  auto other = Db::open((dir / "tarvo.db").string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  std::atomic<bool> waiting = false;
  sqlite3_busy_handler(
      conn.raw(),
      [](void* flag, int) {
        static_cast<std::atomic<bool>*>(flag)->store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
      },
      &waiting);
  Status written;
  std::atomic<bool> ended = false;
  std::thread till([&] {
    written = [&]() -> Status {
      TRY(auto tx, conn.begin());
      TRY(conn.one<std::int64_t>("SELECT count(*) FROM t"));
      TRY(conn.exec("INSERT INTO t (v) VALUES (x'00')"));
      return tx.commit();
    }();
    ended = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!waiting && !ended && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(waiting);
  ASSERT_TRUE(other->exec("COMMIT"));
  till.join();
  EXPECT_TRUE(written) << (written ? "" : error::diagnostic(written.error()));
  sqlite3_busy_timeout(conn.raw(), kBusyTimeoutMs);
}

}  // namespace
}  // namespace tarvo::db
