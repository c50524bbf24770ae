// core/store/read_pages.h
//
// Pages of the database file read into the system's cache off the shared
// mutex, for a step that missed them in a CacheOnlyReads scope to find them
// when it tries again. The reads go through SQLite's own descriptor of the
// file (a reader's: the cache is the system's, shared by every connection),
// never one of ours. Wait on the disk: never under the mutex.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/store/cache_only.h"
#include "core/store/read_around.h"

namespace tarvo::db {

// SQLite's own handle of `db`'s database file (SQLITE_FCNTL_FILE_POINTER)
// or its WAL (SQLITE_FCNTL_JOURNAL_POINTER), none before it is open: a
// descriptor of our own, once closed, would drop every lock the process
// holds on the file.
sqlite3_file* file_of(Db& db, int op);

// Reads `pages` (numbers of pages of the database file) through `reader`'s
// file, side by side on up to kReadsAtOnce threads, and waits for them
// all; with `run`, each read takes that many pages from its page on. A
// page beyond the file is left out.
inline constexpr std::size_t kReadsAtOnce = 16;
void read_pages(Db& reader, const std::vector<std::uint32_t>& pages, int run = 1);

// The pages of the tree (table or index) named `tree` as the database file
// holds them, read through `reader`'s file off the mutex: its root and
// inner pages level by level, then its leaves in their keys' order. Only
// the inner pages are read, a hundredth of a tree, one level side by side
// at a time. A hint of what a walk of the tree reads next, for read_pages:
// the WAL may hold newer pages and another order (a page not found is
// read as ever), and what cannot be read or makes no sense ends the list.
std::vector<std::uint32_t> tree_pages(Db& reader, const std::string& tree);
// The same for each of `trees`, their levels read side by side together.
std::vector<std::vector<std::uint32_t>> trees_pages(Db& reader, const std::vector<std::string>& trees);

// A new entry of an index by its first columns' values: it goes after
// every entry of those values (the later columns grow: a time, a new id)
// or, in an index of those columns alone, where the values themselves go.
using FirstKey = std::variant<std::int64_t, std::string>;
struct NewEntry {
  NewEntry(const IndexAround* index, FirstKey first) : ix(index), keys{std::move(first)} {}
  NewEntry(const IndexAround* index, std::vector<FirstKey> first) : ix(index), keys(std::move(first)) {}
  const IndexAround* ix;
  std::vector<FirstKey> keys;
};

// For a write to come, on `reader` off the mutex: the leaf each entry
// lands in, found through its tree's inner pages, every entry's at once,
// a level side by side at a time; then, where a leaf is too full to take
// its entry (with room for a few more: the file's copy may be older than
// the WAL's), the siblings SQLite's split of it reads (up to three
// children of the parent together), side by side again; where those do not
// hold their cells and the new entry, the split leaves the parent a divider
// more, and a full parent's split reads its own siblings (so on up while
// each is full): one wait more for those. A write's entries
// in any number of trees wait on the disk about twice and read only the
// pages the write will. The database file's pages, not the WAL's newer
// copies: a hint. An entry whose tree cannot be followed so (no such
// index, a first column in descending order or not compared by bytes, a
// page that makes no sense) is read by read_around.
void read_new_entries(Db& reader, const std::vector<NewEntry>& entries);

// The siblings a split of the leaf `e` lands in reads, where the leaf is
// too full to take it (as read_new_entries judges; none where it has room,
// or is its tree's root), and once those are in the cache the pages above
// that a full parent's split reads, found through the database file's pages in the
// system's cache alone, for a step under the mutex on the shared
// connection: those neither the system's cache nor the connection's kept
// pages hold; nullopt where a page of the way down is not there (asked
// first, never read from the disk) or the tree cannot be followed. With
// `as_full`, the leaf's siblings whatever room its file's copy has, and
// the full parents' above it: where entries keep landing in one place, the
// WAL's copy fills in a few writes and the file's still looks roomy.
std::optional<std::vector<std::uint32_t>> new_entry_siblings(Db& db, const NewEntry& e, bool as_full = false);

// For trees whose new entries go at their end (rows by rowid, entries by a
// growing key): the inner pages a split at the end reads beyond the way
// down to the last leaf (which a read of the newest entries brings). The
// last leaf's split gives its parent a divider more, and a full parent
// splits with the two inner pages before it under its own, and so on up
// while each is full (a full root splits alone). Read through `reader`'s
// file off the mutex, a level of every tree side by side at a time; the
// file's pages, not the WAL's newer copies: a hint.
void read_end_splits(Db& reader, const std::vector<std::string>& trees);

// The same for one such tree, for a step under the mutex on the shared
// connection, found through the database file's pages in the system's
// cache alone: the pages a split at its end would read beyond the way down
// its right edge, every page above the last leaf taken as full (the file's
// copy of its room lags the WAL's), those the cache lacks. Nullopt where a
// page of the way is not there (asked first, never read from the disk: the
// end's read brings it; on a disk whose cache a writer empties, asking for
// the way at each write would cost it a wait a level) or the tree cannot
// be followed.
std::optional<std::vector<std::uint32_t>> end_split_siblings(Db& db, const std::string& tree);

// Reads `pages` side by side as read_pages does, those next to each other
// in the file in one read each (kPagesARead at most). With `gap`, pages
// that many apart or fewer are read in one read too, the pages between
// them with them (a seek costs a disk more than those), `most` pages a
// read at most, `at_once` reads side by side.
inline constexpr std::size_t kPagesARead = 64;
void read_pages_together(Db& reader, std::vector<std::uint32_t> pages, std::size_t gap = 0,
                         std::size_t most = kPagesARead, std::size_t at_once = kReadsAtOnce);

// The whole database file of `reader` read into the system's cache in the
// file's order, kFileInOrderBytes a read at most, through SQLite's own
// descriptor (a reader's) off the mutex, before a copy that reads every
// page in its trees' order: page by page all over the file, on an old disk
// that copy took every read the disk allowed for a minute and more, and
// each read of a till waited behind it. After each read that reached the
// disk the calling thread rests as long as it took, so the disk is left to
// the tills half of the time; the caller's background reads give way to
// them too (till_first.h). Of a part only the runs the system's cache lacks
// are read, one run a read, one read at a time: a part the cache holds here
// and there, read whole, had the disk queue a read for each gap at once, and
// a till's read waited behind them all. A read that took
// kFileInOrderPartTook or longer halves the next part (kFileInOrderLeastBytes
// at least), so a till's read waits behind about that much; one that took
// less than half of it doubles the next. False, reading nothing, where the file
// is larger than half the memory the system has free (the first parts would
// be pushed out before the copy reads them) or cannot be found, and at the
// program's stop.
inline constexpr std::int64_t kFileInOrderBytes = 1 << 20;
inline constexpr std::int64_t kFileInOrderLeastBytes = 64 * 1024;
inline constexpr std::chrono::milliseconds kFileInOrderPartTook{50};
bool read_file_in_order(Db& reader);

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

  // `fn`'s answer: a miss fails it (SQLite's read error).
  template <class Fn>
  auto look(Fn&& fn) {
    CacheOnlyReads only;
    auto got = fn();
    any = any || only.missed();
    for (std::uint32_t p : only.missed_file_pages())
      if (p != 0) keep(p);
    for (const auto& r : only.missed_wal_reads()) keep_frame(r);
    return got;
  }
  // A miss beyond those kept is still one.
  bool missed() const { return any; }
  // Every page and frame missed is one `other` missed too (nothing new).
  bool within(const Probe& other) const {
    auto has_page = [&](std::uint32_t p) { return std::find(other.pages.begin(), other.pages.end(), p) != other.pages.end(); };
    auto has_frame = [&](const CacheOnlyReads::WalRead& r) {
      return std::any_of(other.frames.begin(), other.frames.end(), [&](const auto& f) { return f.at == r.at; });
    };
    return std::all_of(pages.begin(), pages.end(), has_page) && std::all_of(frames.begin(), frames.end(), has_frame);
  }
  // A page to read, once.
  void keep(std::uint32_t p) {
    if (std::find(pages.begin(), pages.end(), p) == pages.end()) pages.push_back(p);
  }
  // The siblings a split of the leaf `e` lands in reads, should it be full,
  // those the system's cache lacks (new_entry_siblings, `as_full` as
  // there); false where the way down is not in it.
  bool split(Db& db, const NewEntry& e, bool as_full = false) {
    auto siblings = new_entry_siblings(db, e, as_full);
    if (!siblings) return false;
    for (std::uint32_t p : *siblings) keep(p);
    any = any || !siblings->empty();
    return true;
  }
  // The pages a split at the end of `tree` would read, those the system's
  // cache lacks, where the way down is in it (end_split_siblings).
  void end_split(Db& db, const std::string& tree) {
    auto pages = end_split_siblings(db, tree);
    if (!pages) return;
    for (std::uint32_t p : *pages) keep(p);
    any = any || !pages->empty();
  }
  // The leaf where a key goes in an index (its entries on either side, the
  // WAL's copies where newer) and the siblings its split reads, should it be
  // full: those the system's cache lacks when the way down is in it
  // (new_entry_siblings), else one leaf each way, each way a look-up of
  // its own.
  template <class K>
  void around(Db& db, const IndexAround& ix, const K& key) {
    (void)look([&] { return db.one<std::int64_t>(around_below_sql(ix, 1), key, 1); });
    (void)look([&] { return db.one<std::int64_t>(around_above_sql(ix, 1), key, 1); });
    FirstKey first;
    if constexpr (std::is_integral_v<K>) first = static_cast<std::int64_t>(key);
    else first = std::string(key);
    if (split(db, NewEntry(&ix, std::move(first)))) return;
    const std::int64_t n = 2 * ix.leaf_entries;
    (void)look([&] { return db.one<std::int64_t>(around_below_sql(ix, 1), key, n); });
    (void)look([&] { return db.one<std::int64_t>(around_above_sql(ix, 1), key, n); });
  }
  // The entries one row has in its table and in each of its indexes
  // (row_entries_sql), each a look-up of its own.
  void row(Db& db, std::string_view table, std::int64_t rowid) {
    auto sqls = look([&] { return row_entries_sql(db, table); });
    if (!sqls) return;
    for (const auto& sql : *sqls) (void)look([&] { return db.one<std::int64_t>(sql, rowid); });
  }
  // A read of the WAL to make, once.
  void keep_frame(const CacheOnlyReads::WalRead& r) {
    if (std::none_of(frames.begin(), frames.end(), [&](const auto& f) { return f.at == r.at; })) frames.push_back(r);
  }
  // What `other` missed, with this one's.
  void add(const Probe& other) {
    for (std::uint32_t p : other.pages) keep(p);
    for (const auto& r : other.frames) keep_frame(r);
    any = any || other.any;
  }
  // What was missed, read through `reader`'s files, side by side.
  void read_on(Db& reader) const {
    read_pages(reader, pages);
    read_wal(reader, frames);
  }
};

}  // namespace tarvo::db
