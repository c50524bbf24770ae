// core/store/wal.h
//
// The WAL of the shared connection checkpointed off the request path. The
// connection's own auto-checkpoint is turned off; after each commit its WAL
// hook wakes a worker once the WAL holds `wake_pages` pages, and the worker
// runs a passive checkpoint on a connection of its own, so no till request
// waits on the copying and the fsyncs of a checkpoint. A commit never runs
// one while the worker takes the WAL: a checkpoint on the request path
// copies whatever the worker has not yet, and waits on the disk while a
// backup or a report writes it hard.
//
// The WAL starts over only at a write that begins with every frame copied,
// and that write syncs the WAL's new header before its frames (SQLite's
// rule: a frame on the disk before the header could bring back an older
// page at the next open). No request's commit starts it over: between its
// runs the worker holds a read open on a connection of its own (a pin, at
// the last commit before each run), so a commit that finds every frame
// copied writes on after them instead. The worker starts the WAL over
// itself once it has `restart_pages` frames while the disk is quick
// (quick_sync), or half the bound however slow it is. It closes the
// requests' gate before the mutex (close_request_gate), so no request
// commits meanwhile; off the mutex it copies what its last run left, and
// under the WAL's write lock, writing nothing, overwrites the WAL's header
// with zeros and syncs it (void_wal_header: no older header is left on the
// disk, so the new one needs no sync of its own), then waits out every
// reader still on a frame (a restart checkpoint). Then, under the mutex for a
// moment, a lazy commit of the shared connection starts the WAL over,
// syncing nothing: the shared connection keeps its page cache, which a
// commit of any other connection would empty whole at its next read. When
// that cannot be (a writer that asks at no gate held the lock, a failure) a
// commit of the worker's own connection starts the WAL over and syncs the
// new header off the mutex; a reader still in the WAL after the
// wait puts it off to a later run (it would keep that commit from starting
// the WAL over too). The requests wait at the gate as
// long (a sync of the header, the copy's two when frames were left, on a
// busy disk each as long as the disk takes), so the worker closes it once
// its runs leave at most `hold_pages` frames behind them, or shrink them
// no more, however long the WAL; until then it runs without its rest.
// Bulk writers in steps pause for it.
//
// Writers that take the mutex with no request's ask (steps of the books or
// an import) are not held at the gate, and could keep a start over from
// finding every frame copied. When the WAL has stayed past `bound_pages`
// with every frame it held copied for `patience`, and the worker's last
// run left at most `hold_pages` frames behind it (or no fewer than the run
// before), the worker copies those in one checkpoint under the
// connection's mutex, which no commit can outrun, and starts the WAL over
// if no reader is in it. Frames a reader holds back (a backup's snapshot,
// a long report) are left alone meanwhile: no checkpoint can copy them
// before the reader lets go.
//
// Off the mutex the worker's checkpoints never take the WAL's write lock
// (NoWriteLock): a transaction that began reading fails at once, without
// waiting, on a lock another connection holds. Its start over takes it
// only with the requests at their gate, for a moment (the shared
// connection's transactions take the lock as they begin, and wait for
// it). Its syncs wait while
// a commit's sync is in flight, and the database's pages are written back
// before its sync (CheckpointSyncs): a pay's sync seldom meets one, and
// then a short one.
//
// The worker rests between runs (`rest`) while the WAL is under the
// bound, so its fsyncs come a few a second however often commits wake it;
// past the bound it runs on until every frame is copied.
//
// SQLite writes a WAL that started over from the start of its file and
// leaves the file as long as it once grew (gigabytes behind a reader that
// held it for a minute). Once all the file holds past the bound is of
// before that start, the worker cuts it back to the bound, a slice at a
// time under the mutex and the WAL's write lock, a few slices a run,
// coming after its rest until it has: the requests waiting for the mutex
// wait behind a few slices, not the whole file's.
//
// Limits whose wake mark lies past the bound leave the bound, and the
// start over, to the commits: a commit reaching it runs the passive
// checkpoint itself, and no pin is held. Stopping
// runs a full checkpoint and empties the WAL. `synchronous` is left as the
// connection has it.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/error.h"
#include "core/store/sqlite.h"
#include "core/store/wal_writes.h"

namespace tarvo::db {

// A step of the WAL file's cut: freeing a file's blocks costs the disk
// about half a millisecond a MiB (ext4 with discard), under the locks every
// writer waits for. A run cuts a few at most: the worker takes the mutex
// again at once after each, ahead of the requests waiting for it, and a WAL
// left at gigabytes behind a long read (a backup's copy) is hundreds.
inline constexpr std::int64_t kCutSliceBytes = 4 << 20;
inline constexpr int kCutSlicesARun = 4;

struct WalLimits {
  int wake_pages = 1000;
  int bound_pages = 20000;
  std::chrono::milliseconds patience{1000};
  // The worker's rest after each run. A run that copies frames syncs the
  // WAL and the database; woken by every commit past the wake mark, it
  // would send the disk two cache flushes a commit, and the till's own
  // reads and WAL writes queue behind them.
  std::chrono::milliseconds rest{250};
  // The most frames left for the checkpoint under the mutex to copy.
  int hold_pages = 256;
  // The frames past which a run that copied every frame, with no commit
  // since, lets the worker start the WAL over (at most the bound).
  int restart_pages = 4096;
  // The start over syncs the WAL's new header with the tills waiting, so
  // the worker starts it over while the disk is quick: the syncs since its
  // last run took this long on average at most (or none came). With the
  // disk kept busy by another program a sync takes from a few ms to
  // hundreds, in stretches of seconds; past half the bound it starts over
  // however slow the disk is.
  std::chrono::milliseconds quick_sync{20};
};

class WalCheckpointer {
 public:
  // `conn` is the shared connection of the database at `path`, used under
  // `conn_mutex`; it must outlive this object.
  static Result<std::unique_ptr<WalCheckpointer>> start(std::mutex& conn_mutex, Db& conn,
                                                        const std::filesystem::path& path,
                                                        WalLimits limits = {});
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;
  // Stops the worker, runs a full checkpoint, empties the WAL and gives the
  // connection back its auto-checkpoint.
  ~WalCheckpointer();

  // Passive checkpoints the worker has run off the mutex, those commits ran
  // at the bound, those the worker ran under the mutex to start the WAL
  // over at the bound, and every start over of the worker's.
  std::int64_t worker_checkpoints() const;
  std::int64_t commit_checkpoints() const;
  std::int64_t bound_checkpoints() const;
  std::int64_t restarts() const;
  // Of those, the start overs the shared connection's own commit made.
  std::int64_t kept_restarts() const { return kept_restarts_; }
  // The most frames a start over copied with the requests held at their
  // gate (tests).
  std::int64_t most_copied_at_the_gate() const { return most_copied_at_gate_; }

  // After the file under the shared connection was replaced (a restore),
  // under the connection's mutex with the new connection in place: the
  // commit hook goes on the new connection and the worker opens the new
  // file at its next run. Until then its runs touch only the file set aside.
  void reattach();

  // Under the connection's mutex, before a checkpoint that must fold the
  // whole WAL (a restore's): the worker's pin let go until reattach.
  void let_go();

  // Tests: the worker's next `n` opens of its own connection fail.
  static void fail_next_opens(int n);
  // Whether the worker's own connection is open on the file (tests).
  bool connected() const { return own_open_.load(std::memory_order_acquire); }

 private:
  WalCheckpointer(std::mutex& conn_mutex, Db& conn, Db own, std::filesystem::path path,
                  WalLimits limits);
  static int on_commit(void* self, sqlite3* h, const char* name, int pages);
  void wake();
  void run();
  // After a passive run of the worker: the checkpoint under the mutex once
  // the WAL has stayed long past its patience.
  // True when it started the WAL over.
  bool hold_the_bound(int log, int copied);
  // Whether the pin was let go for a restore (until reattach).
  bool let_go_now();
  // The worker's own connection on the file now at `path_` (after reattach).
  void reopen_own();
  // Cuts the WAL file back to the bound, a slice under the mutex at a time,
  // once all past the bound is of a WAL since started over; false while it
  // is not yet (a reader still holds the WAL, no write has started it over)
  // or slices are left for the next run.
  bool cut_the_file();
  // The pin moved to the last commit, unless none came since it was set.
  void pin();
  void unpin();
  // Under the mutex: every frame copied (`left` of them by this hold, as
  // far as the caller knows), the WAL started over and its header written
  // by a commit of the worker's; false when a reader held frames or the
  // WAL back (the pin is set again either way).
  bool start_over(int left);
  // Off the mutex, the requests held at their gate (close_request_gate):
  // what the last run left (`left`) copied, the WAL started over and its
  // header written and synced by a commit of the worker's own connection;
  // false when an ask outlasted the drain, a reader held the WAL, or a
  // writer that asks at no gate committed meanwhile.
  bool start_over_gated(int left);
  // With every frame copied and the requests at their gate: the WAL's
  // header made void off the mutex (void_wal_header), then a commit of the
  // shared connection under it starts the WAL over, so its cache stays
  // (Yes); HeldBack when a reader (or a writer) stayed past the wait for it,
  // NotTried when it did not start over for another cause.
  enum class Kept { Yes, HeldBack, NotTried };
  Kept start_over_keeping_the_cache();
  // Whether the syncs since the last call took quick_sync at most on
  // average, or none came.
  bool quick_lately();

  std::mutex& conn_mutex_;
  Db& conn_;
  Db own_;
  std::filesystem::path path_;
  WalLimits limits_;
  mutable std::mutex m_;
  std::condition_variable wake_;
  // The rest is ended by stopping only, so a commit's wake never rouses it.
  std::condition_variable rest_;
  bool due_ = false;
  bool stop_ = false;
  std::int64_t done_ = 0;
  // The last checkpoint that ran found frames a reader still held back.
  std::atomic<bool> held_back_ = false;
  std::atomic<std::int64_t> commit_done_ = 0;
  std::atomic<std::int64_t> bound_done_ = 0;
  std::atomic<std::int64_t> restarts_ = 0;
  std::atomic<std::int64_t> kept_restarts_ = 0;
  std::atomic<std::int64_t> most_copied_at_gate_ = 0;
  // The syncs counted at the last quick_lately (the worker's thread).
  SyncTimes seen_syncs_;
  // Two readers, so the new pin is set before the old one goes (the
  // worker's own); the one holding the pin, or -1, and the WAL's frames
  // after the last commit when it was set.
  std::mutex pin_m_;
  Db pins_[2];
  int pinned_ = -1;
  int pinned_frames_ = -1;
  bool let_go_ = false;
  std::atomic<bool> reopen_ = false;
  // The worker's connection is open on the file at `path_`.
  std::atomic<bool> own_open_ = true;
  // The WAL's frames after the last commit (its hook's count).
  std::atomic<int> frames_ = 0;
  // Since when the worker's runs have found the WAL past the bound with
  // every frame copied (the worker's own).
  std::optional<std::chrono::steady_clock::time_point> long_since_;
  // The frames the commits added during the worker's last run past the
  // bound (the worker's own).
  int last_left_ = INT_MAX;
  // The frames the commits added during the last run while a start over
  // was due (the worker's own).
  int gate_left_ = INT_MAX;
  std::thread worker_;
};

// A read that keeps one snapshot of the database for long (a backup's
// copy of the whole file). While one lives the WAL cannot start over: every
// page written meanwhile stays in it, and a bulk writer (the books' posting)
// would grow it by gigabytes. Bulk writers wait for none to be open; the
// till's writes go on.
class LongSnapshot {
 public:
  LongSnapshot();
  ~LongSnapshot();
  LongSnapshot(const LongSnapshot&) = delete;
  LongSnapshot& operator=(const LongSnapshot&) = delete;

  // Waits until none is open; false when `give_up` (asked every 50 ms)
  // says to stop first.
  static bool wait_for_none(const std::function<bool()>& give_up);
  // The threads in wait_for_none now (tests).
  static int waiting();
};

// Bulk writers in steps (an import, a count's start, the first posting)
// keep the WAL growing, so the worker seldom finds a run with no commit
// since and the WAL reaches its bound, where the worker copies and starts
// it over under the mutex with the tills waiting. Past its start-over mark
// the worker asks them to pause between steps: they wait here (`most` at
// the longest, off the mutex) until it has started the WAL over; false
// when it had not by then.
bool wait_for_the_wal_start_over(std::chrono::milliseconds most);
// Whether a worker asks the bulk writers to pause now (tests).
bool wal_start_over_asked();

}  // namespace tarvo::db
