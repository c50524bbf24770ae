// core/store/cache_only.h
//
// Reads that never wait on the disk. While a CacheOnlyReads lives on a
// thread, that thread's reads of a database file or its WAL through the
// program's VFS (wal_writes.h) are served only when the kernel's cache
// holds their bytes: each is made with preadv2(RWF_NOWAIT) on SQLite's own
// descriptor of the file, and one that would wait fails at once. SQLite
// answers the statement SQLITE_IOERR_READ: a read error leaves the pager
// as it was, and a write transaction is rolled back whole, so nothing of
// the step is half-written. The scope keeps that it missed and the pages
// it missed, for the caller to read them on a reader off the mutex and try
// again. Such a miss is neither logged nor counted as a read from the disk
// under the mutex (lock_report.h), and the read-ahead the kernel starts
// for it is not the hold's either.
//
// A file whose descriptor was not found (another SQLite's layout), or one
// on a file system without RWF_NOWAIT, is read as ever. Scopes nest: an
// inner one's misses are the outer one's too.
//
// Thread rule: a scope belongs to the thread that made it.
#pragma once

#include <cstdint>
#include <vector>

struct sqlite3;

namespace tarvo::db {

class CacheOnlyReads {
 public:
  CacheOnlyReads();
  ~CacheOnlyReads();
  CacheOnlyReads(const CacheOnlyReads&) = delete;
  CacheOnlyReads& operator=(const CacheOnlyReads&) = delete;

  // A read since the scope began would have waited on the disk.
  bool missed() const { return misses_ > 0; }
  std::int64_t misses() const { return misses_; }
  // The pages missed, the first kPagesKept: a database page's number, a
  // WAL frame's page (0 when its frame's header was not in the cache
  // either), for page_names.h to name their trees.
  static constexpr std::size_t kPagesKept = 64;
  const std::vector<std::uint32_t>& missed_pages() const { return pages_; }
  // The reads of the WAL missed (where, how many bytes), the first
  // kPagesKept: a frame's page number does not give its place in the WAL.
  struct WalRead {
    std::int64_t at = 0;
    int n = 0;
  };
  const std::vector<WalRead>& missed_wal_reads() const { return wal_reads_; }
  // The database file's pages missed (no WAL frame's), the first kPagesKept:
  // those a reader reads by their number.
  const std::vector<std::uint32_t>& missed_file_pages() const { return file_pages_; }

  // Called by the VFS with each miss of the calling thread (`wal`: the
  // read of the WAL that missed).
  static void note_miss(std::uint32_t page, const WalRead* wal = nullptr);
  // Whether a scope lives on the calling thread.
  static bool active();
  // Whether the calling thread's reads are refused now: a scope lives and
  // none of its reads missed yet. The first miss gives the try up, and what
  // SQLite reads while it undoes it is read as ever (a read refused there
  // would stop the connection's pager and drop its whole cache).
  static bool refusing();

 private:
  CacheOnlyReads* outer_;
  std::int64_t misses_ = 0;
  std::vector<std::uint32_t> pages_;
  std::vector<WalRead> wal_reads_;
  std::vector<std::uint32_t> file_pages_;
};

// The misses of every scope since the process started (benchmarks, tests),
// and those of them that were reads of a WAL.
std::int64_t cache_only_misses();
std::int64_t cache_only_wal_misses();

// Whether a scope can refuse the reads of `db`'s database file: its
// descriptor is SQLite's own one the VFS knows, on a file system that
// answers RWF_NOWAIT (asked on that descriptor; one that says no is read as
// ever from then on). Without it a scope reads from the disk as ever.
bool cache_only_reads_work(sqlite3* db);

}  // namespace tarvo::db
