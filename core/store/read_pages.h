// core/store/read_pages.h
//
// Pages of the database file read into the system's cache off the shared
// mutex, for a step that missed them in a CacheOnlyReads scope to find them
// when it tries again. The reads go through SQLite's own descriptor of the
// file (a reader's: the cache is the system's, shared by every connection),
// never one of ours. Wait on the disk: never under the mutex.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/store/cache_only.h"
#include "core/store/read_around.h"

namespace tarvo::db {

// Reads `pages` (numbers of pages of the database file) through `reader`'s
// file, side by side on up to kReadsAtOnce threads, and waits for them
// all. A page beyond the file is left out.
inline constexpr std::size_t kReadsAtOnce = 16;
void read_pages(Db& reader, const std::vector<std::uint32_t>& pages);

// The same for reads of the WAL a CacheOnlyReads scope missed, through
// `reader`'s WAL file (none open yet: nothing read). Those past the file's
// end (a WAL started over since) are left out.
void read_wal(Db& reader, const std::vector<CacheOnlyReads::WalRead>& reads);

// A step's look-ups on the shared connection under the mutex, each from
// memory only and in a CacheOnlyReads scope of its own, so one that misses
// gives up at its first read from the disk and the others still find
// theirs. What they find lands in the connection's own cache, where the
// step then reads it; what they missed (the database file's pages and the
// WAL's reads, each by its place) is read on a reader off the mutex before
// they are tried again.
struct Probe {
  std::vector<std::uint32_t> pages;
  std::vector<CacheOnlyReads::WalRead> frames;
  bool any = false;
  // Also what the system's cache served them, read again with the misses:
  // for a step tried again after it gave up at a miss, whose rollback
  // dropped the pages it changed from the connection's cache.
  bool keeps_served = false;

  // `fn`'s answer: a miss fails it (SQLite's read error).
  template <class Fn>
  auto look(Fn&& fn) {
    CacheOnlyReads only;
    auto got = fn();
    keep(only);
    return got;
  }
  // `fn`, a write (one transaction), from memory only: at its first miss
  // SQLite rolls the transaction back, no statement after it runs, and the
  // miss is kept as a look-up's; none then. For the pages a write reads
  // that no look-up foresees (the free list's, a split's).
  template <class Fn>
  auto write(Fn&& fn) -> std::optional<decltype(fn())> {
    CacheOnlyReads only(CacheOnlyReads::Miss::GivesUpTheStep);
    auto got = fn();
    keep(only);
    if (only.missed()) return std::nullopt;
    return got;
  }
  // A miss beyond those kept is still one.
  bool missed() const { return any; }
  // The entries where a key (the first columns' values) goes in an index
  // and one leaf each way (the siblings a split of its leaf reads), each
  // way a look-up of its own.
  template <class... K>
  void around(Db& db, const IndexAround& ix, const K&... key) {
    const std::int64_t n = 2 * ix.leaf_entries;
    constexpr int keys = static_cast<int>(sizeof...(K));
    (void)look([&] { return db.one<std::int64_t>(around_below_sql(ix, keys), key..., n); });
    (void)look([&] { return db.one<std::int64_t>(around_above_sql(ix, keys), key..., n); });
  }
  // The entries one row has in its table and in each of its indexes
  // (row_entries_sql), each a look-up of its own.
  void row(Db& db, std::string_view table, std::int64_t rowid) {
    auto sqls = look([&] { return row_entries_sql(db, table); });
    if (!sqls) return;
    for (const auto& sql : *sqls) (void)look([&] { return db.one<std::int64_t>(sql, rowid); });
  }
  // What was missed, read through `reader`'s files, side by side.
  void read_on(Db& reader) const {
    read_pages(reader, pages);
    read_wal(reader, frames);
  }
  // More to read with them: pages by number, the WAL's reads by place.
  void add(const std::vector<std::uint32_t>& ps, const std::vector<CacheOnlyReads::WalRead>& rs) {
    for (std::uint32_t p : ps)
      if (p != 0 && seen_pages_.insert(p).second) pages.push_back(p);
    for (const auto& r : rs)
      if (seen_frames_.insert(r.at).second) frames.push_back(r);
  }

 private:
  void keep(const CacheOnlyReads& only) {
    any = any || only.missed();
    add(only.missed_file_pages(), only.missed_wal_reads());
    if (keeps_served) add(only.served_file_pages(), only.served_wal_reads());
  }
  std::unordered_set<std::uint32_t> seen_pages_;
  std::unordered_set<std::int64_t> seen_frames_;
};

}  // namespace tarvo::db
