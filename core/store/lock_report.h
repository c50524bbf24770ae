// core/store/lock_report.h
//
// Every connection of the program is named by its role (the shared one,
// a pooled reader, the WAL worker's, a backup's copy), so that a lock
// refusal that still reaches a caller, SQLITE_BUSY or SQLITE_LOCKED, is
// logged with its extended code, the role, the statement, and what the
// other connections and the shared mutex were doing at that moment.
//
// Thread rule: any thread; the registry is under its own mutex and
// touched only at open, close and on a refusal.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_file;

namespace tarvo::db {

// Connections are "connection" until named.
void name_connection(sqlite3* h, std::string_view role);
void forget_connection(sqlite3* h);

// Called with each failure of a statement of `h`; logs only lock
// refusals (the primary code SQLITE_BUSY or SQLITE_LOCKED).
void note_failure(sqlite3* h, int rc, std::string_view sql);

// While one lives, the calling thread's tries at a lock give way when
// another connection holds it, their work left for a later run: such a
// refusal reaches no caller, and is neither logged nor counted.
class GivesWay {
 public:
  GivesWay();
  ~GivesWay();
  GivesWay(const GivesWay&) = delete;
  GivesWay& operator=(const GivesWay&) = delete;
};

// What the calling thread works for (a request's route, a background
// step), while one lives: the name a hold of the shared mutex and a long
// sync are recorded under. A refusal on another thread may read `name` as
// the hold ends: a route's pattern or a name of static life.
class Holder {
 public:
  explicit Holder(const std::string& name);
  ~Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

 private:
  const std::string* before_;
};
// The calling thread's holder's name ("unnamed" without one).
std::string_view current_holder();

// The clock a wait for a lock another program holds counts on: the
// steady clock, unless a test holds it still at a time of its own (none:
// let it go again).
std::chrono::steady_clock::time_point lock_clock();
void hold_lock_clock(std::optional<std::chrono::steady_clock::time_point> at);

// A request asking for the shared connection's mutex, made before it waits
// for it: while it waits, the thread that holds the mutex waits for a lock
// another program holds no longer than the busy timeout of the oldest
// request asking (busy_wait_since), so no request waits past its timeout
// however many queue behind the mutex.
class MutexAsk {
 public:
  MutexAsk();
  ~MutexAsk();
  MutexAsk(const MutexAsk&) = delete;
  MutexAsk& operator=(const MutexAsk&) = delete;

 private:
  friend class MutexHold;
  // Passed the gate below and counted among the asks in flight (made
  // first: the wait there is not a wait for the mutex).
  bool counted_;
  std::chrono::steady_clock::time_point asked_;  // the steady clock's
  std::chrono::steady_clock::time_point at_;     // the lock clock's
  bool waiting_ = true;
  // Who held the mutex when it was asked for, and the holds ended by then.
  const std::string* held_by_ = nullptr;
  std::int64_t holds_before_ = 0;
};

// The requests' gate before the mutex. While the WAL's worker has it
// closed, a request's ask waits there, off the mutex, so the worker can copy
// the WAL's last frames and write and sync its new header with no request
// committing and nothing of it under the mutex (a header's frames wait for
// that sync whoever writes them). A thread that holds the mutex or an ask
// already passes. close_request_gate closes it and waits, `most` at the
// longest, until no ask made before is left (false: some still is, and the
// gate is open again); a wait at it ends after 5 s however the worker goes
// (it then finds a commit came). A request's line names its wait there.
bool close_request_gate(std::chrono::milliseconds most);
void open_request_gate();
bool request_gate_closed();  // tests
// The asks that waited at the gate and their longest wait (benchmarks).
struct GateWaits {
  std::int64_t waits = 0;
  std::int64_t longest_us = 0;
  int waiting = 0;  // at the gate now (tests)
};
GateWaits request_gate_waits();

// What a hold spent its time on, as the kernel counts the holding thread:
// on the processor, reading the disk (pages not in the system's cache, or
// mapped pages faulted in), syncing, and taken off the processor unasked
// (a machine short of cores). A long hold's log line says it.
struct HoldUse {
  std::int64_t cpu_us = 0;
  std::int64_t read_kib = 0;
  std::int64_t major_faults = 0;
  std::int64_t syncs = 0;
  std::int64_t long_sync_ms = 0;  // in its syncs over kLongHold
  std::int64_t preempted = 0;
};

// One hold of the shared connection's mutex, made right after it was
// taken (`asked`: when the thread asked for it). Every hold is counted;
// one over kLongHold is logged with its holder, its wait and its use, and
// while it lasts a lock refusal names its holder.
inline constexpr auto kLongHold = std::chrono::milliseconds(50);
class MutexHold {
 public:
  explicit MutexHold(std::chrono::steady_clock::time_point asked);
  // A request's hold: its ask ends here.
  explicit MutexHold(MutexAsk& ask);
  ~MutexHold();
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  std::chrono::steady_clock::time_point asked_, taken_;
  const std::string* before_;
  std::optional<std::chrono::steady_clock::time_point> asked_before_;
  HoldUse at_take_;
  std::size_t pages_from_ = 0;
  std::int64_t pages_read_ = 0;
};
// The use of the last hold over kLongHold that ended (tests).
HoldUse last_long_hold_use();

// A read of a database or WAL file by SQLite (its page cache's miss), made
// around the call: while the calling thread holds the shared mutex, a read
// the kernel had to take from the disk (its thread's block reads grew) is
// counted on the hold, with the page it read, so the record names the tree
// it belongs to (page_names.h). Costs nothing off the mutex.
class FileRead {
 public:
  FileRead();
  // `real`: SQLite's own file, for a WAL frame's page number.
  void done(bool wal, sqlite3_file* real, std::int64_t at, int n);
  // In place of done: the read waited on nothing (served from the system's
  // cache, or refused at once), whatever read-ahead the kernel started for
  // it meanwhile; those blocks count on no hold.
  void waited_for_none();

 private:
  std::int64_t blocks_ = -1;
};

// The pages the calling thread has read from the disk under the shared
// mutex so far (FileRead's count).
std::int64_t thread_pages_read_under_mutex();

// What a holder (a route, a background step) has read from the disk while
// it held the shared mutex since the start, as the record counts it (tests).
struct ReadUnderMutex {
  std::int64_t kib = 0;
  std::int64_t pages = 0;
};
ReadUnderMutex read_under_mutex(std::string_view holder);

// A request's account of its time, kept on the thread that serves it from
// request_began to request_ended: the wait for a worker (a thread to read
// it), its waits for the shared mutex and behind whom, its holds and what
// they read and synced, its waits for a commits' sync after the mutex, and
// the sending of its answer. One over kLongRequest leaves a line in the
// record that says where its time went.
inline constexpr auto kLongRequest = std::chrono::milliseconds(100);
void request_began(std::chrono::steady_clock::duration worker_wait);
// The request's method and name (a route's pattern, of static life); the
// first one given wins.
void request_named(std::string_view method, const std::string& name);
void request_sent(std::chrono::steady_clock::duration took);
void request_ended();
// The last line request_ended left in the record (tests).
std::string last_request_line();
// A wait for a commits' sync after the mutex, while one lives.
class SyncWait {
 public:
  SyncWait();
  ~SyncWait();
  SyncWait(const SyncWait&) = delete;
  SyncWait& operator=(const SyncWait&) = delete;

 private:
  std::chrono::steady_clock::time_point began_;
};

// Where the calling thread's wait for a lock another program holds counts
// from (the lock clock): the oldest of its own hold's ask (else
// `first_try`, its first try at the lock) and the asks of the requests
// waiting for the mutex now.
std::chrono::steady_clock::time_point busy_wait_since(std::chrono::steady_clock::time_point first_try);
// Tests: the requests waiting for the shared mutex now, and the looks at
// a lock another connection held (a busy handler's calls) so far.
std::size_t mutex_asks_waiting();
void note_busy_try();
std::int64_t busy_tries();

// Whether the calling thread holds the shared connection's mutex now (a
// MutexHold of its own lives).
bool holding_shared_mutex();

// Runs `fn` once the calling thread has let go of the shared connection's
// mutex, at once when it holds none: for work that waits on a disk and
// needs nothing more of the database (a file beside it or in the backup
// folder, written from what was read under the mutex). Where the mutex is
// taken without an AfterMutex, `fn` runs as the hold ends.
void after_mutex(std::function<void()> fn);
// The same for a rewrite of a whole file named `key`: asked for under the
// mutex, the rewrites follow the commits' order, and one that would land
// after a later one's is dropped.
void after_mutex_rewrite(const std::string& key, std::function<void()> write);
// Made before the shared mutex is taken: once it is let go, runs what the
// hold left for after it.
class AfterMutex {
 public:
  AfterMutex();
  ~AfterMutex();
  AfterMutex(const AfterMutex&) = delete;
  AfterMutex& operator=(const AfterMutex&) = delete;
};
// Counts a step that waits on a disk other than the database's (a file
// written, a folder probed) or takes the processor for long (a picture
// decoded), made by a thread that holds the shared mutex (tests).
void note_slow_step();
std::int64_t slow_steps_under_mutex();

// A sync of a database or WAL file that took `took`; one over kLongHold is
// logged with the thread's holder and what it waited behind.
void note_sync(std::string_view file, std::chrono::steady_clock::duration took, std::string_view behind);

// Whether a hold of the shared mutex read from the disk within kSlowLately
// before `now`: the system's cache no longer holds all of the file, and a
// write may read ahead, off the mutex, what it would otherwise read under
// it. A long sync or a long hold on the processor alone says nothing of
// the cache: a read ahead then only adds a reader's work to every request.
inline constexpr auto kSlowLately = std::chrono::minutes(1);
bool slow_lately(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Marks such a read now (the holds do; tests).
void note_read_from_disk();
// As if no hold had read from the disk lately (tests).
void forget_reads_from_disk();
// Around a read ahead on a reader: one that read from the disk marks it
// too, so that the reads ahead go on while the cache keeps losing the file
// and only lapse once it holds what they read. Its time is the request's,
// named in its line (a busy disk's reads off the mutex).
class ReadAheadWatch {
 public:
  ReadAheadWatch();
  ~ReadAheadWatch();
  ReadAheadWatch(const ReadAheadWatch&) = delete;
  ReadAheadWatch& operator=(const ReadAheadWatch&) = delete;

 private:
  std::int64_t blocks_;
  std::chrono::steady_clock::time_point began_;
};

// Counts a sync of a database or WAL file, made now (for the holds and
// syncs without a holder).
void note_sync_made();

struct HoldCounts {
  std::int64_t holds = 0;
  std::int64_t long_holds = 0;
  std::int64_t long_syncs = 0;
  // Holds and syncs, long or not, made on a thread with no holder: a long
  // one would be logged as "unnamed" (tests).
  std::int64_t unnamed = 0;
};
HoldCounts hold_counts();

// The lock refusals logged since the start (tests).
std::int64_t lock_refusals();
// The last refusal's report line (tests).
std::string last_lock_refusal();

}  // namespace tarvo::db
