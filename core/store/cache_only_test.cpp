// Under a CacheOnlyReads scope a read the kernel's cache cannot serve fails
// at once instead of waiting on the disk: the scope names the pages it
// missed, the record counts nothing read under the mutex, a write's
// transaction is rolled back whole, and the connection reads on as before.
#include "core/store/cache_only.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>

#include "core/store/db.h"
#include "core/store/lock_report.h"
#include "core/store/page_names.h"
#include "core/store/read_pages.h"
#include "testing/cache_drop.h"
#include "testing/log_capture.h"
#include "testing/page_cache.h"
#include "testing/temp_dir.h"

namespace tarvo::db {
namespace {

const std::string kStep = "a test's cache-only step";

struct Fixture {
  testing::TempDir dir;
  std::optional<Database> opened;
  Db* db = nullptr;
  Fixture() {
    auto o = open(dir / "tarvo.db", true);
    EXPECT_TRUE(o);
    if (!o) return;
    opened.emplace(std::move(*o));
    db = &opened->db;
    EXPECT_TRUE(testing::write_notes(*db));
  }
  void empty_the_caches() {
    sqlite3_db_release_memory(db->raw());
    ASSERT_TRUE(testing::drop_cache_once(testing::database_files(dir / "tarvo.db")));
  }
};

Result<std::optional<std::string>> body_of(Db& db, const char* code) {
  return db.one<std::string>("SELECT body FROM notes WHERE code = ?1", std::string(code));
}

TEST(CacheOnlyReads, AColdReadFailsAtOnceNamesItsPagesAndCountsNothingUnderTheMutex) {
  Fixture f;
  ASSERT_TRUE(f.db);
  testing::LogCapture log(spdlog::level::warn);
  const auto before = read_under_mutex(kStep);
  const auto misses_before = cache_only_misses();
  f.empty_the_caches();
  std::vector<std::uint32_t> pages;
  {
    Holder holder(kStep);
    MutexHold hold(std::chrono::steady_clock::now());
    CacheOnlyReads only;
    auto got = body_of(*f.db, "c001234");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().db_error().code & 0xff, SQLITE_IOERR) << error::diagnostic(got.error());
    EXPECT_TRUE(only.missed());
    pages = only.missed_pages();
  }
  EXPECT_GT(cache_only_misses(), misses_before);
  wait_pages_named();
  const auto after = read_under_mutex(kStep);
  EXPECT_EQ(after.kib, before.kib);
  EXPECT_EQ(after.pages, before.pages);
  // The first page the search needs: the schema's, or the index's.
  ASSERT_FALSE(pages.empty());
  const auto names = tree_names(f.dir / "tarvo.db", pages);
  ASSERT_EQ(names.size(), pages.size());
  EXPECT_TRUE(names.front() == "sqlite_schema" || names.front() == "notes_code") << names.front();
  EXPECT_EQ(log.text(), "");

  // Read on (as a reader would, off the mutex): then the scope is served,
  // the connection none the worse for the miss.
  sqlite3_db_release_memory(f.db->raw());
  auto warm = body_of(*f.db, "c001234");
  ASSERT_TRUE(warm && *warm);
  sqlite3_db_release_memory(f.db->raw());
  {
    Holder holder(kStep);
    MutexHold hold(std::chrono::steady_clock::now());
    CacheOnlyReads only;
    auto got = body_of(*f.db, "c001234");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, **warm);
    EXPECT_FALSE(only.missed());
  }
  EXPECT_EQ(read_under_mutex(kStep).pages, before.pages);
}

// A look-up's misses read on a reader where they are (a page of the file by
// its number, a frame of the WAL at its place in the WAL, not the file's
// page of the frame's number): the next try finds each, and no miss comes
// back after its read. The note's index is in the file, its row in the WAL.
TEST(CacheOnlyReads, AProbesMissesReadOnAReaderAreFoundWhereverTheyAre) {
  Fixture f;
  ASSERT_TRUE(f.db);
  auto reader = open_reader(f.dir / "tarvo.db");
  ASSERT_TRUE(reader);
  for (const bool in_wal : {false, true}) {
    SCOPED_TRACE(in_wal ? "the rows in the WAL" : "every page in the file");
    if (in_wal) {
      ASSERT_TRUE(f.db->exec("UPDATE notes SET body = printf('%.300c', 'y')"));
    }
    // The reader's WAL open, as a reader in use has it.
    ASSERT_TRUE(body_of(*reader, "c001234"));
    f.empty_the_caches();
    std::vector<std::uint32_t> pages_read;
    std::vector<std::int64_t> frames_read;
    bool found = false;
    for (int round = 0; round < 16 && !found; ++round) {
      Probe p;
      auto got = p.look([&] { return body_of(*f.db, "c001234"); });
      if (!p.missed()) {
        ASSERT_TRUE(got && *got);
        EXPECT_EQ(**got, std::string(300, in_wal ? 'y' : 'x'));
        found = true;
        break;
      }
      for (std::uint32_t page : p.pages) {
        EXPECT_EQ(std::count(pages_read.begin(), pages_read.end(), page), 0) << "page " << page << " missed again";
        pages_read.push_back(page);
      }
      for (const auto& r : p.frames) {
        EXPECT_EQ(std::count(frames_read.begin(), frames_read.end(), r.at), 0) << "the WAL at " << r.at << " missed again";
        frames_read.push_back(r.at);
      }
      p.read_on(*reader);
    }
    EXPECT_TRUE(found);
    EXPECT_FALSE(pages_read.empty());
    EXPECT_EQ(frames_read.empty(), !in_wal);
  }
}

// A miss inside a write's transaction rolls all of it back (nothing half
// written); the same step run again once its pages are read writes once.
TEST(CacheOnlyReads, AMissInAWriteRollsItsTransactionBackAndTheRetryWritesOnce) {
  Fixture f;
  ASSERT_TRUE(f.db);
  Db& db = *f.db;
  auto step = [&]() -> Status {
    TRY(auto tx, db.begin());
    TRY(db.exec("UPDATE notes SET body = body || '+' WHERE id = 1"));
    TRY(auto found, db.one<std::string>("SELECT body FROM notes WHERE id = 3999"));
    if (!found) return fail(CoreError::internal("no note"));
    TRY(db.exec("INSERT INTO notes (id, code, body) VALUES (5000, 'new', ?1)", *found));
    return tx.commit();
  };
  f.empty_the_caches();
  // The row the update changes, at the file's start, in the kernel's cache;
  // the row the step reads after it, near the file's end, not.
  ASSERT_TRUE(db.one<std::string>("SELECT body FROM notes WHERE id = 1"));
  sqlite3_db_release_memory(db.raw());
  bool missed = false;
  Status first;
  {
    MutexHold hold(std::chrono::steady_clock::now());
    CacheOnlyReads only;
    first = step();
    missed = only.missed();
  }
  ASSERT_TRUE(missed);
  ASSERT_FALSE(first);
  EXPECT_FALSE(db.in_transaction());
  auto count = [&](const char* sql) { return db.one<std::int64_t>(sql).value().value_or(-1); };
  EXPECT_EQ(count("SELECT count(*) FROM notes WHERE id = 1 AND body LIKE '%+'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM notes WHERE id = 5000"), 0);
  // What the step reads, read first outside the scope (as a reader's read
  // ahead does): the step again, in its scope.
  ASSERT_TRUE(db.one<std::int64_t>("SELECT count(*) FROM notes WHERE code >= 'new' OR id >= 3999"));
  sqlite3_db_release_memory(db.raw());
  {
    MutexHold hold(std::chrono::steady_clock::now());
    CacheOnlyReads only;
    auto st = step();
    ASSERT_TRUE(st) << error::diagnostic(st.error());
    EXPECT_FALSE(only.missed());
  }
  EXPECT_EQ(count("SELECT count(*) FROM notes WHERE id = 1 AND body LIKE '%+'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM notes WHERE id = 1 AND body LIKE '%++'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM notes WHERE id = 5000"), 1);
  EXPECT_TRUE(db.exec_script("PRAGMA integrity_check"));
}

// An inner scope's misses are the outer one's; without a scope the thread
// reads as ever, waiting on the disk.
TEST(CacheOnlyReads, ScopesNestAndEndWithTheirThread) {
  Fixture f;
  ASSERT_TRUE(f.db);
  f.empty_the_caches();
  {
    CacheOnlyReads outer;
    {
      CacheOnlyReads inner;
      EXPECT_FALSE(body_of(*f.db, "c000007"));
      EXPECT_TRUE(inner.missed());
    }
    EXPECT_TRUE(outer.missed());
    EXPECT_FALSE(outer.missed_pages().empty());
    EXPECT_TRUE(CacheOnlyReads::active());
  }
  EXPECT_FALSE(CacheOnlyReads::active());
  auto got = body_of(*f.db, "c000007");
  ASSERT_TRUE(got && *got);
}

}  // namespace
}  // namespace tarvo::db
