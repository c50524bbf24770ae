// core/store/wal_writes.h
//
// The VFS every connection opens with: SQLite's own, except that the writes
// of a commit to the WAL reach the file as one write instead of two for
// each frame (its header, then its page), and that a statement's journal
// stays in memory up to 8 MiB instead of 64 KiB (no temporary file is made
// for a sale; statement_journal.h). On this kind of machine a write
// to the file costs the same whatever its size, so a scan's commit of three
// pages drops from seven writes to one. A checkpoint's copy into the
// database file is written back before its sync (write_back.h), and every
// call of a database or WAL file that reaches the disk passes the hook on
// disk calls (disk_seam.h).
//
// The writes of a WAL file are held while they follow each other and are
// handed down together once the commit frame's page has come (its header
// carries the size of the database after the commit), before any other
// call on the file, before they would pass 96 KiB, and in the wal-index barrier
// that comes before a commit is published, so no connection can see a
// frame the file does not hold. A failed write is reported by the write
// that hands it down, as SQLite's own would be; a failure in the barrier,
// which cannot report one, stops the process before the commit is
// published (the WAL on disk then ends at the last commit that was).
//
// Thread rule: a file belongs to its connection; the barrier may hand down
// another connection's held writes, each file's under its own lock, and a
// commits' sync after the mutex syncs another connection's WAL on SQLite's
// descriptor of it, never through the connection's file (below).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/base/error.h"

struct sqlite3;
struct sqlite3_file;

namespace tarvo::db {

// Registers the VFS once and returns its name, for sqlite3_open_v2.
const char* wal_writes_vfs();

// The parts of the WAL's handling a benchmark may turn off to weigh each
// against SQLite's own, named in TARVO_WAL_OFF (read once, comma
// separated): "held-writes" (a commit's frames written one call each),
// "write-back" (a checkpoint syncs the database file without writing it
// back first), "sync-wait" (a checkpoint's sync does not wait for the
// commits'), "worker" (no checkpoint worker: SQLite's own auto-checkpoint
// at commit). Unknown names are ignored.
struct WalParts {
  bool held_writes = true;
  bool write_back = true;
  bool sync_wait = true;
  bool worker = true;
};
const WalParts& wal_parts();

// While one lives on a thread, that thread's syncs are a checkpoint's: each
// waits (kCheckpointSyncWait at most) until no commit's sync is in flight,
// and a database file's pages are written back before its sync, outside
// the file system's journal, so the sync itself is short and a commit's
// sync that comes meanwhile waits little behind it. Only the moment
// changes: every sync still runs, in the order SQLite asks. A thread that
// holds the shared connection's mutex syncs at once: no commit can come
// meanwhile, and a wait would only lengthen the hold.
class CheckpointSyncs {
 public:
  CheckpointSyncs();
  ~CheckpointSyncs();
  CheckpointSyncs(const CheckpointSyncs&) = delete;
  CheckpointSyncs& operator=(const CheckpointSyncs&) = delete;

 private:
  bool outer_;
};
inline constexpr auto kCheckpointSyncWait = std::chrono::milliseconds(50);

// A commit's sync in flight while one lives: every sync outside a
// checkpoint is one (tests may hold one open).
class CommitSync {
 public:
  CommitSync();
  ~CommitSync();
  CommitSync(const CommitSync&) = delete;
  CommitSync& operator=(const CommitSync&) = delete;
};

// While one lives on a thread, its connections never take the WAL's write
// lock: SQLite's try of it (a checkpoint that reads the WAL's header while
// a commit writes it takes the lock to look again) is answered busy. A
// commit's transaction that began reading and then writes does not wait
// for that lock (SQLite would call it a deadlock) and would fail at once;
// the checkpoint that is refused just runs at the next wake instead.
class NoWriteLock {
 public:
  NoWriteLock();
  ~NoWriteLock();
  NoWriteLock(const NoWriteLock&) = delete;
  NoWriteLock& operator=(const NoWriteLock&) = delete;

 private:
  bool outer_;
};

// Reads, into the system's cache, the part of each WAL a commit writes
// next (kWalEndWarmed from the page where its connection's last write
// ended), through SQLite's own descriptor of the file: a commit's frames
// start and end inside pages of the file, and each such page the system's
// cache no longer holds is read from the disk before the write, under the
// shared mutex. For a write to call before it takes the mutex. A read of
// the system's cache costs a few microseconds.
inline constexpr std::size_t kWalEndWarmed = 128 * 1024;
void warm_wal_ends();

// A commit's sync after the shared connection's mutex is let go. Under the
// mutex, once its transactions committed without syncing (LazyCommits),
// a caller takes a ticket; after letting the mutex go it waits in
// sync_through for a sync of the WAL that began after the ticket was
// taken, so no other till waits behind its sync, and one sync serves every
// ticket taken before it began. A failed sync fails every ticket it
// covered: a caller that waited for it and wakes to find no sync running
// does not run one of its own (Linux reports a failed write-back once, and
// the pages it could not write are clean afterwards), its answer is the
// failure. So is the answer of every ticket whose commits wrote the WAL of
// a database whose disk has failed a sync since the program started, the
// ticket taken before that failure or after it (a route takes its ticket
// once its answer is made, and the failed sync may have covered its frames).
std::uint64_t commits_ticket();
Status sync_through(std::uint64_t ticket);
// Tests: runs in each commits' sync once its disk calls are done, before
// the tickets it covered are marked served or failed (none to stop).
void after_group_sync_disk_calls(std::function<void()> hook);
// Tests: while on, sync_through returns at once (commits answered unsynced).
void skip_group_syncs(bool on);

// The connection of `h` reads its database file as asked, without the
// system's read-ahead: after a read of a run the caller chose, the kernel
// would read a megabyte or more past it, which on an old disk the tills'
// reads wait behind. False when SQLite's descriptor is not found.
bool read_as_asked(sqlite3* h);
// Asks the kernel to read [at, at + n) of `file` (a database file or a WAL
// of this program's file layer) into the system's cache, that and nothing
// past it but a till's part (below), without waiting: SQLite's read of it
// then waits for that read alone. The kernel's own read-ahead on a read of
// a cold page next to one just read would read megabytes more. False where
// it cannot be asked.
bool ask_to_read(sqlite3_file* file, std::int64_t at, std::int64_t n);
// While read_till_parts is on (after a start, until the tills' trees are in
// the system's cache) and the disk was slow lately, a till request's read of the
// database file (till_first.h) where the system's cache holds none of the
// aligned part of this size around it reads the whole part in the same
// read (ask_to_read's too): on a disk short of reads
// rather than of bytes (an old one: 150 a second, 30 MiB) it costs what a
// page does, and the tills' cold pages then bring in their neighbours, most
// of the same trees, instead of a page a read. Larger parts cost the walk
// of the working set more bytes than they save reads; on a disk whose
// cache is emptied under a busy writer, parts all the time would cost a
// pay's reads three times their bytes.
inline constexpr std::int64_t kTillPartBytes = 256 * 1024;
// While it is on, every connection's database file is read as asked too,
// none of the kernel's read-ahead. The program sets it on before it opens
// its database: a page the read-ahead marked in the start's first reads
// starts a window of it later, whoever reads it.
void read_till_parts(bool on);
// Whether it is on: the tills' working set is still coming in.
bool reading_till_parts();
// How many pages of 4 KiB of [at, at + n) of the database file of `h` the
// system's cache holds, asked through SQLite's own descriptor without
// reading them; nullopt where it cannot be told.
std::optional<std::int64_t> pages_in_system_cache(sqlite3* h, std::int64_t at, std::int64_t n);

// A commits' sync after the mutex syncs each WAL it covers on SQLite's own
// descriptor of the file while the file's connection may be writing it
// under the mutex for the next request: SQLite's sync of its file would
// change the file's flags at its first sync and its last error on a
// failure, state the connection's own calls read and write unlocked. The
// descriptor, and the database file's for its write-back, are taken from
// SQLite's unix file, whose layout holds for the SQLite this build links;
// for one that lays it out otherwise they are not found (logged once), and
// those syncs go through the connection's file. Whether both were found
// for the database of `h` and its WAL, once open (tests).
struct SqliteDescriptors {
  bool database = false;
  bool wal = false;
};
SqliteDescriptors sqlite_descriptors(sqlite3* h);

// After a failed sync of a database's WAL or of its file (a checkpoint's),
// until the program starts again, nothing more is written to either:
// Linux reports a failed write-back once and marks its pages clean, so a
// later sync's success says nothing of them. The WAL's write lock is
// refused (a write fails at its first change, with CoreError::disk_failed
// through sqlite_error), and so is every write, truncation and sync of the
// two files (a checkpoint copies nothing); reads go on. Whether it holds
// for the database of `h` (on its thread), or of the file at `database`.
bool disk_failed(sqlite3* h);
bool disk_failed(const std::filesystem::path& database);
// Tests: forgets every failure, as a new start of the program would.
void forget_disk_failures();

// A start over of the WAL that syncs nothing under the shared mutex. Under
// the WAL's write lock of `h` (a transaction begun immediate), with every
// frame of the WAL copied into the database file: overwrites the WAL's
// header with zeros and syncs it, through SQLite's own file. A WAL with no
// header is read as empty at the next open, and the database file already
// holds all it had. Until the next write to that WAL: that write, when it
// is the new header of a WAL starting over, needs no sync of its own (no
// older header is left on the disk, so no older frame can pass for one of
// the new WAL, and the commit's own sync takes header and frames
// together); any other write (frames appended to the WAL as it was) first
// writes the old header back, unsynced as the frames (either header on the
// disk reads the database as its file holds it), or is refused under
// StartOverOnly. Any truncation of the WAL, its removal and a failed sync
// end it. False when it was not done (a frame not copied, no header, a
// failure; the WAL is then as it was).
bool void_wal_header(sqlite3* h);
// The WAL's frames and those copied into the database file, as the
// wal-index shared by every connection to it says now; none when the
// connection has not mapped it (no read in WAL mode yet).
struct WalIndexCounts {
  std::uint32_t frames = 0;
  std::uint32_t copied = 0;
};
std::optional<WalIndexCounts> wal_index_counts(sqlite3* h);
// Whether the WAL of the database at `database` has a void header now, and
// whether the last one ended by a start over (tests, the WAL worker).
bool wal_header_void(const std::filesystem::path& database);
bool wal_started_over_from_void(const std::filesystem::path& database);
// While one lives on a thread, its writes to a WAL whose header is void
// may only start the WAL over: frames appended are refused (SQLite's
// SQLITE_READONLY), their header not written back.
class StartOverOnly {
 public:
  StartOverOnly();
  ~StartOverOnly();
  StartOverOnly(const StartOverOnly&) = delete;
  StartOverOnly& operator=(const StartOverOnly&) = delete;

 private:
  bool outer_;
};

// Tests: the wait's limit in place of kCheckpointSyncWait (none: it again).
void set_checkpoint_sync_wait(std::optional<std::chrono::milliseconds> limit);
// The checkpoints' syncs so far that waited for a commit's (tests, benchmarks).
std::int64_t checkpoint_syncs_waited();

// Writes handed down to WAL files since the process started (tests).
std::int64_t wal_writes_handed_down();

// The syncs of database and WAL files since the process started, and the
// time the disk took for them (tests, benchmarks).
struct SyncTimes {
  std::int64_t syncs = 0;
  std::int64_t nanoseconds = 0;
  // Those a thread holding the shared connection's mutex ran.
  std::int64_t under_mutex = 0;
};
SyncTimes wal_writes_syncs();

}  // namespace tarvo::db
