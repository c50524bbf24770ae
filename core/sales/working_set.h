// core/sales/working_set.h
//
// The till's working set kept in the shared connection's own page cache: the
// variants with their codes and stock, the products, the open batches and
// the stock values and last sales a pay rewrites. A busy disk (a copy, a
// scan for viruses) pushes these pages out of the system's cache; read from
// the file then, each read of a scan or a pay waits on the disk under the
// shared mutex with every till behind it. Pages in the shared connection's
// own cache stay valid until it changes them; another connection's commit
// (the WAL worker's start over on its own, another program's write) empties that
// cache whole.
//
// A thread of its own walks the set at start and again after each rest: the
// trees' newest ends (working_set_ends) first, each part on the shared
// connection under the mutex, served from its own cache. A part that would
// read a page from the disk gives up before the read, is read on a read
// connection of the walk's own (its reads wait on the disk there, off the
// mutex) and tried again, served then from the system's cache that read has
// just filled.
// Every page a walk reads on the shared connection stays in its cache
// (kept_pages.h): what the tills, an import and the background work read
// past the set cannot push it out. The set's size is what a walk keeps; the
// cache is sized to it, a quarter more (a cache keeps at most 85% of
// itself) and kKeptKib for what else it works on, and grows during a walk
// that keeps more. Each walk lets go of the pages no longer in the set, and
// brings back what another connection's commit emptied.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/error.h"
#include "core/store/read_around.h"
#include "core/store/sqlite.h"

namespace tarvo::sales {

// The B-trees a scan and a pay read (tables and indexes by name).
const std::vector<std::string>& working_set_trees();

// The trees where a scan's and a pay's new entries land at random keys (an
// invoice's uuid, a variant's lines and movements, a batch's takes), years
// long and not kept: their reads ahead seek in them off the mutex. After a
// start the first walk reads their pages into the system's cache in the
// file's order, after the set's: on an old disk a cold pay would read tens
// of them one by one, four tills' pays one behind the other.
const std::vector<std::string>& working_set_read_ahead_trees();

// Where a new invoice and its pay write at the newest end of a tree the set
// does not hold whole (rows by rowid, entries by time or a growing number):
// its last `leaves` leaves' entries, or with `key_sql` (the key the next
// entry takes) those around it. A few pages each on a years-long tree.
struct TreeEnd {
  db::IndexAround ix;
  std::string_view key_sql = {};
  std::int64_t leaves = 3;
};
const std::vector<TreeEnd>& working_set_ends();
// Reads one end, or all, on any connection (none there: nothing read).
Status read_tree_end(Db& db, const TreeEnd& e);
Status read_tree_ends(Db& db);

// The shared connection's cache beside the set: 4 MiB for the rest.
inline constexpr std::int64_t kKeptKib = 4096;

// A step of the walk on the shared connection that would read a page from
// the disk gives up before the read (db::CacheOnlyReads), lets the mutex go,
// runs on its reader to bring the pages into the system's cache (or rests
// kSharedRest without one) and runs again; given up again, the reader reads
// the page it missed and the kReadAhead pages after it before the next try
// (the kTreeAhead pages its tree's walk reads from there, side by side, when
// the page is one of the tree's the file's inner pages name).
// The walk stops after kSharedTries tries of a step in a row that got no
// further (reached no page its earlier tries had not missed), or once it
// has run WorkingSetTiming::walk_bound, and says so in the record: no try
// reads from the disk under the mutex (at most a page, on a file system
// that cannot read from its cache alone).
inline constexpr int kSharedTries = 100;
inline constexpr auto kSharedRest = std::chrono::milliseconds(10);
// A walk at least this long is named in the record, as the first one is.
inline constexpr auto kLongWalk = std::chrono::seconds(5);
inline constexpr int kReadAhead = 32;
// A walk after a start, or after the shared cache was emptied, first reads
// the set's pages in the file's order, the gaps of kInOrderGapKib or less
// between them read too (on a disk whose seek costs more), kInOrderReadKib
// a read at most and kInOrderAtOnce side by side: enough to keep a disk
// busy, and a till's read waits behind few (till_first.h).
inline constexpr std::int64_t kInOrderGapKib = 256;
inline constexpr std::int64_t kInOrderReadKib = 512;
inline constexpr std::size_t kInOrderAtOnce = 2;
// A tree of this many pages or fewer is read before the others.
inline constexpr std::size_t kSmallTreePages = 64;
inline constexpr std::size_t kTreeAhead = 256;

struct WorkingSetTiming {
  // Between walks: the set's pages stay kept meanwhile; a walk reads the
  // set's trees again for what changed in them (rows that joined the set,
  // new pages), from the shared connection's cache but for those.
  std::chrono::milliseconds rest{60000};
  // Rows of a table a part walks.
  std::int64_t part_rows = 2000;
  // A walk still under way after this long stops.
  std::chrono::milliseconds walk_bound{std::chrono::minutes(10)};
};

class WorkingSet {
 public:
  // `conn` is the shared connection on the file at `path`, used under
  // `conn_mutex`; both must outlive this object.
  static Result<std::unique_ptr<WorkingSet>> start(std::mutex& conn_mutex, Db& conn,
                                                   const std::filesystem::path& path,
                                                   WorkingSetTiming timing = {});
  WorkingSet(const WorkingSet&) = delete;
  WorkingSet& operator=(const WorkingSet&) = delete;
  // Stops after the part under way.
  ~WorkingSet();

  // Walks finished, and the set's size at the last one (KiB, the pages it
  // kept).
  std::int64_t walks() const;
  // The steps given up on the shared connection and tried again, all walks
  // (tests).
  std::int64_t steps_given_up() const;
  std::int64_t set_kib() const;
  // Walks that stopped before their end (kSharedTries, walk_bound).
  std::int64_t walks_stopped() const;
  // Waits until `n` walks have finished, or stopped (tests): false when
  // they have not by `at_most`.
  bool wait_for_walks(std::int64_t n, std::chrono::milliseconds at_most) const;
  bool wait_for_stopped_walks(std::int64_t n, std::chrono::milliseconds at_most) const;
  // Waits until the read-ahead trees' pages were read after the start
  // (tests): false when they have not by `at_most`.
  bool wait_for_read_ahead(std::chrono::milliseconds at_most) const;
  // Another walk without the rest, after the one under way: a commit of
  // another connection (the WAL worker's start over on its own, another
  // program's write) empties the shared connection's whole cache, the set
  // with it. Asked for by the cache itself once a walk has kept the set.
  void walk_again();

 private:
  WorkingSet(std::mutex& conn_mutex, Db& conn, std::filesystem::path path, WorkingSetTiming timing);
  void run();
  // One walk of every tree, in the record when it is long or stops; false
  // when it stopped or failed.
  bool walk();
  bool walk_trees();
  // The trees' ends, each on `reader` and then on the shared connection.
  bool read_ends(Db& reader);
  // A step on the shared connection: false when it is closed (a restore
  // between steps) or the step failed. After a try that gave up the step
  // runs on `reader`, when given, before the next.
  // A tree's pages in the order its walk reads them (db::tree_pages), read
  // once a step of the tree gives up again.
  struct TreeOrder;
  bool on_shared(const std::function<Status(Db&)>& step, Db* reader = nullptr, TreeOrder* order = nullptr);

  std::mutex& conn_mutex_;
  Db& conn_;
  std::filesystem::path path_;
  WorkingSetTiming timing_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool stop_ = false;
  bool again_ = false;
  std::int64_t walks_ = 0;
  std::int64_t walks_stopped_ = 0;
  // When the set started (the program's start), and the walk under way's
  // end of time and why it stopped (the worker's own).
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point walk_until_;
  std::string stopped_why_;
  // The next walk reads the set in the file's order first (under m_), and
  // how long that took in the walk under way (-1: it did not).
  bool in_order_ = true;
  // After the first walk that ends, the read-ahead trees' pages in the
  // file's order (the worker's own).
  void read_ahead_trees();
  bool read_ahead_done() const;
  bool read_ahead_done_ = false;  // under m_
  std::int64_t in_order_ms_ = -1;
  std::int64_t set_kib_ = 0;
  // The walk under way (the worker's own), whose pages the cache keeps.
  std::uint64_t round_ = 0;
  std::int64_t gave_up_ = 0;  // steps given up on the shared connection (the walker's thread)
  // The connection whose cache's emptying asks for a walk (the worker's).
  sqlite3* told_ = nullptr;
  std::thread worker_;
};

}  // namespace tarvo::sales
