// The shared connection's WAL is checkpointed by the worker, never lets its
// frames pile up without bound, and is fully checkpointed when the worker
// stops.
#include "core/base/wal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "core/base/db.h"
#include "testing/temp_dir.h"

namespace tarvo::db {
namespace {

std::uintmax_t size_of(const std::filesystem::path& p) {
  std::error_code ec;
  auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

constexpr std::uintmax_t kPage = 4096;

void write_pages(Db& db, std::mutex& m, int rows) {
  for (int i = 0; i < rows; ++i) {
    std::lock_guard g(m);
    ASSERT_TRUE(db.exec("INSERT INTO t (v) VALUES (randomblob(3000))"));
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

TEST_F(Wal, StoppingLeavesEveryFrameInTheDatabase) {
  auto c = WalCheckpointer::start(m, conn, dir / "tarvo.db", {.wake_pages = 1 << 30, .bound_pages = 1 << 30});
  ASSERT_TRUE(c);
  write_pages(conn, m, 50);
  // Nothing checkpointed yet: the rows are only in the WAL.
  EXPECT_EQ(size_of(dir / "tarvo.db"), base);
  EXPECT_GT(size_of(dir / "tarvo.db-wal"), 50 * kPage);
  c->reset();
  EXPECT_GE(size_of(dir / "tarvo.db"), base + 50 * kPage);
  std::lock_guard g(m);
  // SQLite's own checkpoint is back for the rest of the connection's life.
  EXPECT_EQ(conn.one<std::int64_t>("PRAGMA wal_autocheckpoint").value(), 1000);
}

}  // namespace
}  // namespace tarvo::db
