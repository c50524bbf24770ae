#include "core/backup/writeback.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/backup/writer.h"
#include "core/base/stop.h"
#include "core/store/read_pages.h"
#include "core/store/sqlite.h"
#include "core/store/wal_writes.h"
#include "testing/cache_drop.h"
#include "testing/temp_dir.h"

namespace tarvo::backup {
namespace writeback_test {
namespace fs = std::filesystem;

// The kernel's count of a file's dirty pages (cachestat, Linux 6.5: one
// number on every architecture), or nothing where the kernel lacks it.
#ifndef __NR_cachestat
#define __NR_cachestat 451
#endif
std::optional<std::uint64_t> dirty_pages(const fs::path& file) {
  struct Range {
    std::uint64_t off, len;
  } range{0, 0};
  struct Stat {
    std::uint64_t cache, dirty, writeback, evicted, recently_evicted;
  } st{};
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  long rc = ::syscall(__NR_cachestat, fd, &range, &st, 0);
  ::close(fd);
  if (rc != 0) return std::nullopt;
  return st.dirty;
}

constexpr std::uint64_t kStep = 1u << 20;
constexpr std::uint64_t kPage = 4096;

// 24 MiB in 64 KiB writes, paced; the file's dirty pages after.
std::optional<std::uint64_t> write_paced(const fs::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  std::vector<char> chunk(64 << 10, 'x');
  SteadyWriteback pacing(fd, kStep);
  std::uint64_t written = 0;
  while (written < (24u << 20)) {
    EXPECT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    written += chunk.size();
    pacing.wrote_up_to(written);
  }
  auto dirty = dirty_pages(file);
  ::close(fd);
  return dirty;
}

TEST(SteadyWriteback, KeepsAtMostTwoStepsDirty) {
  testing::TempDir dir;
  // Unpaced, 24 MiB written at once mostly sit dirty (unless the disk
  // takes them as fast); paced, never more than the two last steps.
  auto paced = write_paced(dir.path() / "paced");
  ASSERT_TRUE(paced) << "the kernel counts no dirty pages per file (cachestat)";
  EXPECT_LE(*paced, 2 * kStep / kPage);
  std::error_code ec;
  EXPECT_EQ(fs::file_size(dir.path() / "paced", ec), 24u << 20);
}

// A live shop in WAL mode: 2000 rows of `blob_bytes` each, `more` before
// them (an index).
void write_live(const fs::path& live, const std::string& more, int blob_bytes) {
  auto db = Db::open(live.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec_script("PRAGMA journal_mode = WAL; CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB); " + more +
                              " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                              "INSERT INTO t SELECT i, randomblob(" + std::to_string(blob_bytes) + ") FROM n;"));
}

// The snapshot is read back and removed at once: it is left to the page
// cache, never flushed in one burst at its end.
TEST(SteadyWriteback, SnapshotIsNotFlushed) {
  testing::TempDir dir;
  const fs::path live = dir.path() / "live.db";
  write_live(live, "", 4000);
  const fs::path snap = dir.path() / "snap.db";
  auto st = vacuum_into(live, snap);
  ASSERT_TRUE(st) << error::diagnostic(st.error());
  auto dirty = dirty_pages(snap);
  ASSERT_TRUE(dirty) << "the kernel counts no dirty pages per file (cachestat)";
  // A closing fsync leaves none; the kernel's own flusher, if it ran, some.
  EXPECT_GT(*dirty, 0u);
  auto checked = integrity_and_counts(snap);
  ASSERT_TRUE(checked) << error::diagnostic(checked.error());
}

// Before its copy the snapshot reads the live file into the system's cache
// in the file's order: the copy reads page by page in its trees' order,
// all over the file, and waited on the disk for each page the cache
// lacked. With the file out of the cache at the start, all of it is in
// when the copy begins.
Db* g_probe = nullptr;
std::atomic<std::int64_t> g_cached_at_copy{-1};
std::int64_t g_file_bytes = 0;

TEST(SteadyWriteback, TheSnapshotsCopyFindsTheLiveFileInTheSystemsCache) {
  testing::TempDir dir;
  const fs::path live = dir.path() / "live.db";
  write_live(live, "CREATE INDEX t_b ON t (b);", 1500);
  auto probe = Db::open(live.string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(probe);
  ASSERT_TRUE(probe->one<std::int64_t>("PRAGMA schema_version"));
  g_file_bytes = static_cast<std::int64_t>(fs::file_size(live));
  ASSERT_GT(g_file_bytes, 4 * db::kFileInOrderBytes);
  ASSERT_TRUE(testing::drop_cache_once(testing::database_files(live)));
  g_probe = &*probe;
  g_cached_at_copy = -1;
  stop::set_point_hook_for_tests([](std::string_view step) {
    if (step == "the backup's copy read in the file's order" && g_probe)
      g_cached_at_copy = db::pages_in_system_cache(g_probe->raw(), 0, g_file_bytes).value_or(-2);
  });
  struct Unhook {
    ~Unhook() {
      stop::set_point_hook_for_tests(nullptr);
      g_probe = nullptr;
    }
  } unhook;
  const fs::path snap = dir.path() / "snap.db";
  auto st = vacuum_into(live, snap);
  ASSERT_TRUE(st) << error::diagnostic(st.error());
  EXPECT_EQ(g_cached_at_copy.load(), g_file_bytes / 4096);
  auto checked = integrity_and_counts(snap);
  ASSERT_TRUE(checked) << error::diagnostic(checked.error());
}

// The snapshot is still one read transaction: commits landing while it
// is written (each keeps the two tables' counts equal) never show half.
TEST(SteadyWriteback, SnapshotUnderCommitsIsOneState) {
  testing::TempDir dir;
  const fs::path live = dir.path() / "live.db";
  auto opened = Db::open(live.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  ASSERT_TRUE(opened);
  Db& db = *opened;
  ASSERT_TRUE(db.exec_script("PRAGMA journal_mode = WAL; CREATE TABLE a (id INTEGER PRIMARY KEY, b BLOB); "
                             "CREATE TABLE c (id INTEGER PRIMARY KEY, b BLOB);"));
  ASSERT_TRUE(db.exec_script("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
                             "INSERT INTO a SELECT i, randomblob(3000) FROM n; INSERT INTO c SELECT * FROM a;"));
  std::atomic<bool> stop = false;
  std::atomic<int> commits = 0;
  std::thread writer([&] {
    while (!stop) {
      bool ok = db.exec_script("BEGIN; INSERT INTO a (b) VALUES (randomblob(3000)); "
                               "INSERT INTO c (b) VALUES (randomblob(3000)); COMMIT;")
                    .has_value();
      if (!ok) break;
      ++commits;
    }
  });
  const fs::path snap = dir.path() / "snap.db";
  // A few snapshots, so that some of them surely run beside commits.
  for (int i = 0; i < 4; ++i) {
    auto st = vacuum_into(live, snap);
    ASSERT_TRUE(st) << error::diagnostic(st.error());
    auto checked = integrity_and_counts(snap);
    ASSERT_TRUE(checked) << error::diagnostic(checked.error());
    auto s = Db::open(snap.string(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(s);
    auto na = s->one<std::int64_t>("SELECT count(*) FROM a").value();
    auto nc = s->one<std::int64_t>("SELECT count(*) FROM c").value();
    EXPECT_EQ(na, nc);
    EXPECT_GE(na, 2500);
  }
  stop = true;
  writer.join();
  EXPECT_GT(commits.load(), 0);
}

TEST(RemoveInSteps, RemovesLargeSmallAndMissingFiles) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::uint64_t size;
  };
  for (const Case& c : {Case{"large", 10 * kStep + 123}, Case{"small", 100}, Case{"empty", 0}}) {
    const fs::path file = dir.path() / c.name;
    {
      int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      std::vector<char> bytes(c.size, 'y');
      ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      ::fsync(fd);
      ::close(fd);
    }
    remove_in_steps(file, kStep);
    EXPECT_FALSE(fs::exists(file)) << c.name;
  }
  remove_in_steps(dir.path() / "missing", kStep);
  // A link is removed, never followed: its target keeps its bytes.
  const fs::path target = dir.path() / "target";
  {
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<char> bytes(3 * kStep, 'z');
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  fs::create_symlink(target, dir.path() / "link");
  remove_in_steps(dir.path() / "link", kStep);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link")));
  std::error_code ec;
  EXPECT_EQ(fs::file_size(target, ec), 3 * kStep);
}

}  // namespace writeback_test
}  // namespace tarvo::backup
