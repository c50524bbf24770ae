#include "core/store/wal_writes.h"

#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <iterator>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/base/stop.h"
#include "core/store/cache_only.h"
#include "core/store/disk_seam.h"
#include "core/store/lock_report.h"
#include "core/store/sqlite.h"
#include "core/store/statement_journal.h"
#include "core/store/till_first.h"
#include "core/store/write_back.h"

namespace tarvo::db {
namespace {

// At most this many bytes are held (a commit of many pages, a cache spill):
// SQLite's unix file writes less than 128 KiB in one call.
constexpr std::size_t kHeldLimit = 96 * 1024;
// The WAL's frame header: page number, the database's size in pages after
// a commit (0 for any other frame), salts and checksums.
constexpr int kFrameHeader = 24;

struct File;
struct DiskState;

// The syncs of commits in flight, for the checkpoints' syncs to wait on.
struct CommitSyncs {
  std::mutex m;
  std::condition_variable ended;
  int in_flight = 0;
  std::atomic<std::int64_t> waited{0};
  std::chrono::milliseconds limit = kCheckpointSyncWait;  // under m
};
CommitSyncs& commit_syncs() {
  static CommitSyncs c;
  return c;
}
// The commits' syncs made after the shared mutex is let go: the tickets
// taken (commits_ticket) and the last one a sync has served.
struct GroupSyncs {
  std::mutex m;
  std::condition_variable done;
  std::atomic<std::uint64_t> taken{0};
  std::atomic<std::uint64_t> synced{0};  // raised under m, or by the skip
  bool running = false;                  // under m
  // The tickets failed syncs covered, (after, through] with the code, under
  // m: a later sync's success says nothing of their pages.
  struct Failed {
    std::uint64_t after, through;
    int rc;
  };
  std::vector<Failed> failed;
  // The databases whose WAL each ticket's commits wrote, under m: once one
  // of them failed a sync, the ticket is never served (the sync that failed
  // may have covered its frames before the ticket was taken).
  std::map<std::uint64_t, std::vector<DiskState*>> wrote;
  std::function<void()> after_disk;  // tests, under m
};
GroupSyncs& group_syncs() {
  static GroupSyncs g;
  return g;
}
void served_through(std::uint64_t ticket) {
  std::atomic<std::uint64_t>& synced = group_syncs().synced;
  for (std::uint64_t seen = synced.load(); seen < ticket && !synced.compare_exchange_weak(seen, ticket);) {
  }
  CommitSyncs& c = commit_syncs();
  { std::lock_guard g(c.m); }
  c.ended.notify_all();
}
thread_local bool t_checkpointing = false;
thread_local bool t_no_write_lock = false;
// The databases whose WAL this thread wrote since its last ticket: a
// commit's frames are written on the thread that takes its ticket.
thread_local std::vector<DiskState*> t_wrote;

// The WAL files holding writes, for the barrier.
struct Held {
  std::mutex m;
  // A WAL file's close waits here while a commit's sync outside the
  // connection's own calls is on it.
  std::condition_variable unsynced;
  File* first = nullptr;
  std::atomic<int> holding{0};
  std::atomic<std::int64_t> handed_down{0};
  std::atomic<std::int64_t> syncs{0};
  std::atomic<std::int64_t> sync_ns{0};
  std::atomic<std::int64_t> under_mutex{0};
};
Held& held_files() {
  static Held h;
  return h;
}

std::string canonical_name(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal().string() : c.string();
}

// ---- A failed sync ---------------------------------------------------------

// Once a sync of a database's WAL or file failed, nothing more is written
// to either until the program starts again. Linux reports a failed
// write-back once and marks the pages clean: a later sync's success proves
// nothing of them, and a WAL frame lost in the middle takes every commit
// after it on the next start. The WAL's write lock is refused (a write
// fails before it begins), and so is every write and truncation of the two
// files (a checkpoint's copy) and every sync of them; reads go on.
struct DiskState {
  std::string database;
  std::atomic<bool> failed{false};
  std::atomic<int> rc{SQLITE_IOERR_FSYNC};  // the failed sync's
  // The WAL's header overwritten with zeros and synced, every frame being
  // in the database file (void_wal_header), and nothing written to the
  // WAL since: the header it held and the file it was in, under void_m.
  std::atomic<bool> header_void{false};
  // Recursive: a failed sync under it ends the void (note_failed_sync).
  std::recursive_mutex void_m;
  unsigned char old_header[32] = {};
  dev_t void_dev = 0;
  ino_t void_ino = 0;
  // The void ended by a new header written over it (the WAL started over).
  bool started_over = false;
};
struct DiskStates {
  std::mutex m;
  std::map<std::string, DiskState> by_database;  // by canonical path; nodes stay put
  std::atomic<bool> any{false};
};
DiskStates& disk_states() {
  static DiskStates d;
  return d;
}
DiskState* disk_state(const std::string& database) {
  DiskStates& d = disk_states();
  const std::string key = canonical_name(database);
  std::lock_guard g(d.m);
  auto [it, added] = d.by_database.try_emplace(key);
  if (added) it->second.database = key;
  return &it->second;
}
// What a refused call answers: SQLite takes the file as one it may not
// write, and the connection's error says so (sqlite_error).
constexpr int kRefused = SQLITE_READONLY;

// Our part of the file block; SQLite's own file follows it.
struct File {
  sqlite3_file base;
  sqlite3_file* real;
  // WAL files only, under m.
  std::mutex m;
  std::string held;
  sqlite3_int64 held_at = 0;
  bool commit_header = false;  // the last held write was a commit frame's header
  // Written to since the last commits' sync after the mutex began on it
  // (WAL files).
  std::atomic<bool> written{false};
  // Commits' syncs on it from outside its connection (under Held::m).
  int outside_syncs = 0;
  // Database files: the name, and its pages' write-back before a
  // checkpoint's sync.
  std::string name;
  WriteBack write_back;
  // WAL files: SQLite's own descriptor of the file, for a commits' sync
  // from outside its connection (-1: none known), and its folder, synced
  // once before the first such sync, as SQLite's own first sync of a new
  // WAL does.
  int sync_fd = -1;
  // WAL files: where the connection's last write ended (-1: none yet), the
  // next commit's place.
  std::atomic<sqlite3_int64> written_end{-1};
  std::string folder;
  std::atomic<bool> folder_synced{false};
  // Among the held WAL files (Held) or the open database files.
  File* next = nullptr;
  File* prev = nullptr;
  DiskFile seam;                 // as the hook on disk calls sees it
  DiskState* disk = nullptr;     // of the database, for its file and its WAL
  // SQLite's own descriptor of the file, for the reads that take only
  // what the system's cache holds (-1: none known); off once the file
  // system said it has no such read.
  int cache_fd = -1;
  std::atomic<bool> cache_reads_off{false};
  // Database files: read as asked (read_as_asked) whatever read_till_parts
  // says; listed among the open ones.
  bool as_asked = false;
  bool listed = false;
  // WAL files, on the connection's thread: the header just written over a
  // void one, whose sync SQLite asks for next.
  bool header_over_void = false;
};

bool refused(const File& f) { return f.disk && f.disk->failed.load(std::memory_order_acquire); }

// Under d.void_m.
void end_void(DiskState& d, bool started_over) {
  d.header_void.store(false, std::memory_order_release);
  d.started_over = started_over;
}
void clear_void(DiskState* d) {
  if (!d || !d->header_void.load(std::memory_order_acquire)) return;
  std::lock_guard g(d->void_m);
  end_void(*d, false);
}

void note_failed_sync(File& f, int rc) {
  if (!f.disk) return;
  clear_void(f.disk);
  f.disk->rc.store(rc, std::memory_order_relaxed);
  if (f.disk->failed.exchange(true, std::memory_order_acq_rel)) return;
  disk_states().any.store(true, std::memory_order_release);
  spdlog::error("a sync of {}{} failed (extended code {}): no write of it is taken until the program "
                "starts again; reads go on",
                f.disk->database, f.name.empty() ? "-wal" : "", rc);
}

// A call that reaches the disk, through the hook on disk calls.
int write_down(File& f, const void* data, int n, sqlite3_int64 at) {
  const DiskCall call{DiskCall::Kind::write, at, {static_cast<const char*>(data), static_cast<std::size_t>(n)}};
  const int rc = to_disk(f.seam, call, [&] { return f.real->pMethods->xWrite(f.real, data, n, at); });
  if (f.name.empty()) f.written_end.store(at + n, std::memory_order_relaxed);
  return rc;
}
int truncate_down(File& f, sqlite3_int64 size) {
  return to_disk(f.seam, DiskCall{DiskCall::Kind::truncate, size, {}},
                 [&] { return f.real->pMethods->xTruncate(f.real, size); });
}
std::atomic<int> checkpoint_syncs_in_flight{0};

// A checkpoint's sync starts once no commit's sync is in flight (or after
// the wait's limit). A commit whose sync comes after the mutex counts from
// its ticket: the worker, woken by that commit, would otherwise start its
// syncs first and the pay's own would queue behind them.
void wait_for_commit_syncs() {
  if (!wal_parts().sync_wait) return;
  CommitSyncs& c = commit_syncs();
  std::unique_lock g(c.m);
  GroupSyncs& tickets = group_syncs();
  auto none = [&] { return c.in_flight == 0 && tickets.synced.load() >= tickets.taken.load(); };
  if (none()) return;
  c.waited.fetch_add(1, std::memory_order_relaxed);
  c.ended.wait_for(g, c.limit, none);
}

// A commits' sync from outside the WAL's connection, which may meanwhile
// write it under the shared mutex: on SQLite's descriptor, never through
// its file, whose first sync also changes the file's flags (the folder is
// synced once) and whose failure sets its last error, both the
// connection's own state.
int sync_descriptor(File& f) {
  if (::fdatasync(f.sync_fd) != 0) return SQLITE_IOERR_FSYNC;
  if (!f.folder_synced.exchange(true, std::memory_order_acq_rel)) {
    const int dir = ::open(f.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      (void)::fsync(dir);
      ::close(dir);
    }
  }
  return SQLITE_OK;
}

int sync_now(File& f, int flags, bool outside) {
  std::optional<CommitSync> commit;
  // Under the shared mutex (the worker's checkpoint at the bound) no commit
  // can come: a wait for the commits' syncs, or a write-back a slice at a
  // time, would only lengthen the hold every till waits behind.
  if (t_checkpointing && !holding_shared_mutex()) {
    wait_for_commit_syncs();
    if (!f.name.empty() && wal_parts().write_back) {
      f.write_back.run(wait_for_commit_syncs);
      wait_for_commit_syncs();
    }
  } else {
    commit.emplace();
  }
  return to_disk(f.seam, DiskCall{DiskCall::Kind::sync}, [&] {
    const auto t0 = std::chrono::steady_clock::now();
    const int checkpoints = checkpoint_syncs_in_flight.fetch_add(t_checkpointing ? 1 : 0);
    int commits = 0;
    {
      std::lock_guard g(commit_syncs().m);
      commits = commit_syncs().in_flight - (commit ? 1 : 0);
    }
    int rc = outside && f.sync_fd >= 0 ? sync_descriptor(f) : f.real->pMethods->xSync(f.real, flags);
    if (t_checkpointing) checkpoint_syncs_in_flight.fetch_sub(1);
    const auto took = std::chrono::steady_clock::now() - t0;
    Held& h = held_files();
    h.syncs.fetch_add(1, std::memory_order_relaxed);
    note_sync_made();
    if (holding_shared_mutex()) h.under_mutex.fetch_add(1, std::memory_order_relaxed);
    h.sync_ns.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count(),
                        std::memory_order_relaxed);
    if (took > kLongHold) {
      const std::string kind = f.name.empty() ? "the WAL" : "the database";
      note_sync(kind + (t_checkpointing ? " (a checkpoint's)" : " (a commit's)"), took,
                std::to_string(commits) + " other commits' syncs and " + std::to_string(checkpoints) +
                    " checkpoints' syncs in flight when it began");
    }
    return rc;
  });
}

// `outside`: a commits' sync after the mutex, not the connection's own.
int sync_down(File& f, int flags, bool outside = false) {
  if (refused(f)) return SQLITE_IOERR_FSYNC;
  const int rc = sync_now(f, flags, outside);
  if (rc != SQLITE_OK) note_failed_sync(f, rc);
  return rc;
}

File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_vfs* real_vfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

// Under f.m.
int hand_down(File& f) {
  if (f.held.empty()) return SQLITE_OK;
  f.written.store(true, std::memory_order_release);
  int rc = write_down(f, f.held.data(), static_cast<int>(f.held.size()), f.held_at);
  held_files().handed_down.fetch_add(1, std::memory_order_relaxed);
  f.held.clear();
  f.commit_header = false;
  held_files().holding.fetch_sub(1, std::memory_order_release);
  return rc;
}

int hand_down_locked(File& f) {
  std::lock_guard g(f.m);
  return hand_down(f);
}

// ---- Reads from the system's cache only ------------------------------------

// The calling thread's innermost CacheOnlyReads.
thread_local CacheOnlyReads* t_cache_scope = nullptr;
std::atomic<std::int64_t> g_cache_only_misses{0};
std::atomic<std::int64_t> g_cache_only_wal_misses{0};

// What read_from_cache answers when the read is SQLite's own to make.
constexpr int kReadAsEver = -1;
constexpr std::int64_t kWalHeader = 32;

// Under a CacheOnlyReads scope: the bytes, when the system's cache holds
// them all (SQLITE_OK), or SQLITE_IOERR_READ at once when it would take
// them from the disk. Anything else (the file's end, which SQLite answers
// with zeros, an error it reports itself, a file system without the flag)
// is left to SQLite's own read, which then waits on nothing either.
int read_from_cache(File& f, bool wal, void* out, int n, sqlite3_int64 at) {
  if (!CacheOnlyReads::refusing() || f.cache_fd < 0 || f.cache_reads_off.load(std::memory_order_relaxed)) return kReadAsEver;
  auto* to = static_cast<char*>(out);
  for (int got = 0; got < n;) {
    iovec v{to + got, static_cast<std::size_t>(n - got)};
    const ssize_t r = ::preadv2(f.cache_fd, &v, 1, at + got, RWF_NOWAIT);
    if (r > 0) {
      got += static_cast<int>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) {
      std::uint32_t page = 0;
      if (!wal) {
        page = n < 512 ? 1 : static_cast<std::uint32_t>(at / n + 1);
      } else if (at >= kWalHeader + kFrameHeader) {
        // The frame's header holds its page's number, when it is in the
        // cache itself.
        unsigned char h[4] = {};
        iovec hv{h, sizeof h};
        if (::preadv2(f.cache_fd, &hv, 1, at - kFrameHeader, RWF_NOWAIT) == 4)
          page = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (std::uint32_t{h[2]} << 8) | h[3];
      }
      g_cache_only_misses.fetch_add(1, std::memory_order_relaxed);
      if (wal) g_cache_only_wal_misses.fetch_add(1, std::memory_order_relaxed);
      const CacheOnlyReads::WalRead read{at, n};
      CacheOnlyReads::note_miss(page, wal ? &read : nullptr);
      return SQLITE_IOERR_READ;
    }
    if (r < 0 && errno == EOPNOTSUPP) f.cache_reads_off.store(true, std::memory_order_relaxed);
    return kReadAsEver;
  }
  return SQLITE_OK;
}

// The pages of 4 KiB of [at, at + n) of the file under `fd` that the
// system's cache holds, asked without reading them (cachestat): -1 where
// the kernel cannot say.
std::int64_t cached_pages(int fd, sqlite3_int64 at, sqlite3_int64 n) {
  struct Range {
    std::uint64_t off, len;
  };
  struct Stat {
    std::uint64_t nr_cache, nr_dirty, nr_writeback, nr_evicted, nr_recently_evicted;
  };
  static std::atomic<bool> unknown{false};
  if (fd < 0 || n <= 0 || unknown.load(std::memory_order_relaxed)) return -1;
  constexpr long kCachestat = 451;  // the same number on every architecture
  Range r{static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(n)};
  Stat st{};
  if (::syscall(kCachestat, fd, &r, &st, 0) != 0) {
    if (errno == ENOSYS || errno == EOPNOTSUPP) unknown.store(true, std::memory_order_relaxed);
    return -1;
  }
  return static_cast<std::int64_t>(st.nr_cache);
}

// Whether the system's cache holds all of [at, at + n): -1 unknown.
int all_in_system_cache(int fd, sqlite3_int64 at, sqlite3_int64 n) {
  constexpr sqlite3_int64 kPage = 4096;
  const sqlite3_int64 from = at / kPage * kPage;
  const sqlite3_int64 to = (at + n + kPage - 1) / kPage * kPage;
  const std::int64_t cached = cached_pages(fd, from, to - from);
  if (cached < 0) return -1;
  return cached >= (to - from) / kPage ? 1 : 0;
}

// A background read (till_first.h) of what the system's cache lacks: no
// read reaches the disk before the tills' waiting ones, and then one read of
// the whole aligned part around it, none of the system's own read-ahead (a
// few MiB of that, on an old disk, would hold a till's next read behind it
// for a second). Its read under the mutex is SQLite's own, as ever. False:
// the read is SQLite's to make (from the cache then, but for a kernel that
// cannot tell what it holds).
// The aligned part of `bytes` (or more: up to the read's end) around a read
// of [at, at + n), read into the system's cache in one read of the disk
// before SQLite's own read, which then waits for it.
void read_part_around(File& f, int n, sqlite3_int64 at, sqlite3_int64 bytes) {
  const sqlite3_int64 from = at / bytes * bytes;
  const sqlite3_int64 len = std::max<sqlite3_int64>(bytes, at + n - from);
  (void)read_from_disk(f.seam, from, static_cast<int>(len), [&] {
    ::posix_fadvise(f.cache_fd, from, len, POSIX_FADV_WILLNEED);
    return SQLITE_OK;
  });
}

// The aligned part around a till request's read (kTillPartBytes,
// wal_writes.h) asked of the kernel where its cache holds none of it, after
// a start while the disk was slow lately: a page at a time, four tills'
// cold pages took more of an old disk's reads than the walk of their
// working set.
std::atomic<bool> g_till_parts{false};

// The database files open (File::next, prev), for their descriptors' read-ahead.
struct OpenDatabases {
  std::mutex m;
  File* first = nullptr;
};
OpenDatabases& open_databases() {
  static OpenDatabases o;
  return o;
}

// From before the program opens its database until the tills' parts are
// read after its start (read_till_parts), SQLite's reads of the database go
// as asked, none of the kernel's read-ahead: on an old disk its
// windows of megabytes, begun by any connection's pages read in order (the
// walk's, the owner's home screen's), came before a till's next read, four
// tills' first scans a second each. This layer reads its own parts where a
// read goes on (cached_or_given_way, ask_for_till_part). Past them the
// kernel reads ahead as ever: on a disk whose cache a writer empties, its
// neighbours read in the same read cost a till less than a read each.
// Under open_databases().m.
void advise_reads(const File& f) {
  if (f.cache_fd < 0) return;
  const bool as_asked = f.as_asked || g_till_parts.load(std::memory_order_relaxed);
  (void)::posix_fadvise(f.cache_fd, 0, 0, as_asked ? POSIX_FADV_RANDOM : POSIX_FADV_NORMAL);
}

void list_database(File& f) {
  OpenDatabases& o = open_databases();
  std::lock_guard g(o.m);
  f.next = o.first;
  if (o.first) o.first->prev = &f;
  o.first = &f;
  f.listed = true;
  advise_reads(f);
}

void unlist_database(File& f) {
  if (!f.listed) return;
  OpenDatabases& o = open_databases();
  std::lock_guard g(o.m);
  if (f.prev) f.prev->next = f.next;
  else o.first = f.next;
  if (f.next) f.next->prev = f.prev;
  f.listed = false;
}

// True when it asked for the part (the read's own range within it).
bool ask_for_till_part(File& f, sqlite3_int64 at, sqlite3_int64 n) {
  if (!g_till_parts.load(std::memory_order_relaxed) || f.cache_fd < 0 || !in_till_request() || !slow_lately())
    return false;
  const sqlite3_int64 from = at / kTillPartBytes * kTillPartBytes;
  const sqlite3_int64 len = std::max<sqlite3_int64>(kTillPartBytes, at + n - from);
  if (cached_pages(f.cache_fd, from, len) != 0) return false;
  return ::posix_fadvise(f.cache_fd, from, len, POSIX_FADV_WILLNEED) == 0;
}

bool cached_or_given_way(File& f, void* out, int n, sqlite3_int64 at) {
  if (!background_reads() || holding_shared_mutex()) return false;
  const bool nowait = f.cache_fd >= 0 && !f.cache_reads_off.load(std::memory_order_relaxed);
  // From the system's cache, when it holds all of it, without waiting.
  auto from_cache = [&] {
    if (!nowait) return false;
    auto* to = static_cast<char*>(out);
    int got = 0;
    while (got < n) {
      iovec v{to + got, static_cast<std::size_t>(n - got)};
      const ssize_t r = ::preadv2(f.cache_fd, &v, 1, at + got, RWF_NOWAIT);
      if (r > 0) got += static_cast<int>(r);
      else if (!(r < 0 && errno == EINTR)) break;
    }
    return got == n;
  };
  switch (all_in_system_cache(f.cache_fd, at, n)) {
    case 1:
      if (from_cache()) return true;
      [[fallthrough]];
    case 0: {
      give_way_to_tills();
      // Its part only where it reads on from its last read of the file (a
      // backup's, a whole table's): where the kernel's read-ahead would
      // grow. A read here and there takes its own pages, as ever: on a disk
      // whose cache is emptied under it a part each would be many times
      // the bytes.
      thread_local const File* last_file = nullptr;
      thread_local sqlite3_int64 last_end = -1;
      const bool reads_on = last_file == &f && at >= last_end - kBackgroundReadBytes && at <= last_end + kBackgroundReadBytes;
      last_file = &f;
      last_end = at + n;
      if (reads_on && !exact_reads()) read_part_around(f, n, at, kBackgroundReadBytes);
      return false;
    }
    default:
      break;
  }
  // Where the kernel cannot say: from the cache when it holds all of it,
  // else after the tills.
  if (!must_give_way()) return false;
  if (from_cache()) return true;
  give_way_to_tills();
  return false;
}

// ---- The WAL file ---------------------------------------------------------

thread_local bool t_start_over_only = false;

// The first write to a WAL whose header is void. The new header of a WAL
// that starts over: its sync is not needed, no older header being on the
// disk to take the frames of before it for valid ones, and the commit's
// own sync takes header and frames together. Anything else appends frames
// to the WAL as it was: its header goes back and is synced first, so the
// next open reads those frames, or, where only a start over may write
// (StartOverOnly), the write is refused.
int write_over_void_header(File& f, const void* data, int n, sqlite3_int64 at) {
  DiskState& d = *f.disk;
  std::lock_guard g(d.void_m);
  if (!d.header_void.load(std::memory_order_acquire)) return SQLITE_OK;
  struct stat st {};
  if (f.sync_fd < 0 || ::fstat(f.sync_fd, &st) != 0 || st.st_dev != d.void_dev || st.st_ino != d.void_ino) {
    // Another file under the name: SQLite syncs its header as ever.
    end_void(d, false);
    return SQLITE_OK;
  }
  if (at == 0 && n == kWalHeader) {
    // The start over right after the void one: its first salt is the old
    // one's plus one (SQLite's rule). Any other (another program started
    // the WAL over meanwhile, its header on the disk) is synced as ever.
    const auto* h = static_cast<const unsigned char*>(data);
    const auto be32 = [](const unsigned char* p) {
      return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    };
    const bool next = be32(h + 16) == be32(d.old_header + 16) + 1;
    end_void(d, next);
    f.header_over_void = next;
    return SQLITE_OK;
  }
  if (t_start_over_only) return kRefused;
  if (const int rc = hand_down_locked(f); rc != SQLITE_OK) return rc;
  // A header another program wrote meanwhile stays.
  unsigned char now[kWalHeader] = {};
  if (f.real->pMethods->xRead(f.real, now, static_cast<int>(sizeof now), 0) == SQLITE_OK &&
      std::any_of(std::begin(now), std::end(now), [](unsigned char c) { return c != 0; })) {
    end_void(d, false);
    return SQLITE_OK;
  }
  // Unsynced, as the frames after it: a cut before their sync finds the
  // void header or the old one, and either reads the database as the file
  // holds it (the old frames are all in it), and the commit's sync takes
  // header and frames together.
  const int rc = write_down(f, d.old_header, static_cast<int>(kWalHeader), 0);
  // A header not written back stays void: the next write tries again.
  if (rc == SQLITE_OK) end_void(d, false);
  return rc;
}

int wal_write(sqlite3_file* p, const void* data, int n, sqlite3_int64 at) {
  File& f = *of(p);
  if (refused(f)) return kRefused;
  f.header_over_void = false;
  if (f.disk && f.disk->header_void.load(std::memory_order_acquire))
    if (const int rc = write_over_void_header(f, data, n, at); rc != SQLITE_OK) return rc;
  if (f.disk && std::find(t_wrote.begin(), t_wrote.end(), f.disk) == t_wrote.end()) t_wrote.push_back(f.disk);
  std::lock_guard g(f.m);
  if (!wal_parts().held_writes) {
    f.written.store(true, std::memory_order_release);
    return write_down(f, data, n, at);
  }
  if (!f.held.empty() && (at != f.held_at + static_cast<sqlite3_int64>(f.held.size()) ||
                          f.held.size() + static_cast<std::size_t>(n) > kHeldLimit)) {
    if (int rc = hand_down(f); rc != SQLITE_OK) return rc;
  }
  if (f.held.empty()) {
    f.held_at = at;
    held_files().holding.fetch_add(1, std::memory_order_acq_rel);
  }
  f.held.append(static_cast<const char*>(data), static_cast<std::size_t>(n));
  const bool commit_page = f.commit_header && n != kFrameHeader;
  f.commit_header = false;
  if (n == kFrameHeader) {
    const auto* h = static_cast<const unsigned char*>(data);
    f.commit_header = (h[4] | h[5] | h[6] | h[7]) != 0;
  }
  if (commit_page || f.held.size() >= kHeldLimit) return hand_down(f);
  return SQLITE_OK;
}

int wal_close(sqlite3_file* p) {
  File& f = *of(p);
  int rc = hand_down_locked(f);
  {
    Held& h = held_files();
    std::unique_lock g(h.m);
    h.unsynced.wait(g, [&] { return f.outside_syncs == 0; });
    if (f.prev) f.prev->next = f.next;
    else h.first = f.next;
    if (f.next) f.next->prev = f.prev;
  }
  int closed = f.real->pMethods ? f.real->pMethods->xClose(f.real) : SQLITE_OK;
  f.~File();
  return rc != SQLITE_OK ? rc : closed;
}

// Every other call sees the file as if nothing were held.
template <class Call>
int after_handing_down(sqlite3_file* p, Call call) {
  File& f = *of(p);
  if (int rc = hand_down_locked(f); rc != SQLITE_OK) return rc;
  return call(f.real, f.real->pMethods);
}

int wal_read(sqlite3_file* p, void* out, int n, sqlite3_int64 at) {
  return after_handing_down(p, [&](sqlite3_file* r, auto m) {
    FileRead read;
    if (const int rc = read_from_cache(*of(p), true, out, n, at); rc != kReadAsEver) {
      read.waited_for_none();
      return rc;
    }
    // The program's background reading waits for the tills' on the disk.
    if (cached_or_given_way(*of(p), out, n, at)) {
      read.waited_for_none();
      return SQLITE_OK;
    }
    const int rc = read_from_disk(of(p)->seam, at, n, [&] { return m->xRead(r, out, n, at); });
    read.done(true, r, at, n);
    return rc;
  });
}
int wal_truncate(sqlite3_file* p, sqlite3_int64 size) {
  if (refused(*of(p))) return kRefused;
  clear_void(of(p)->disk);
  return after_handing_down(p, [&](sqlite3_file*, auto) {
    of(p)->written.store(true, std::memory_order_release);
    return truncate_down(*of(p), size);
  });
}
// The connection's own sync leaves the written mark: a commit's sync after
// the mutex that came meanwhile must not take this one, still running, for
// done.
int wal_sync(sqlite3_file* p, int flags) {
  if (File& f = *of(p); f.header_over_void) {
    f.header_over_void = false;
    const int rc = hand_down_locked(f);
    stop::hold_point("the WAL's new header written");
    return rc;
  }
  return after_handing_down(p, [&](sqlite3_file*, auto) { return sync_down(*of(p), flags); });
}
int wal_file_size(sqlite3_file* p, sqlite3_int64* size) {
  return after_handing_down(p, [&](sqlite3_file* r, auto m) { return m->xFileSize(r, size); });
}
int wal_file_control(sqlite3_file* p, int op, void* arg) {
  return after_handing_down(p, [&](sqlite3_file* r, auto m) { return m->xFileControl(r, op, arg); });
}
int wal_fetch(sqlite3_file* p, sqlite3_int64 at, int n, void** out) {
  return after_handing_down(p, [&](sqlite3_file* r, auto m) { return m->xFetch(r, at, n, out); });
}

// ---- Calls passed on as they are ------------------------------------------

int lock(sqlite3_file* p, int level) { return of(p)->real->pMethods->xLock(of(p)->real, level); }
int unlock(sqlite3_file* p, int level) {
  return of(p)->real->pMethods->xUnlock(of(p)->real, level);
}
int check_reserved(sqlite3_file* p, int* out) {
  return of(p)->real->pMethods->xCheckReservedLock(of(p)->real, out);
}
int sector_size(sqlite3_file* p) { return of(p)->real->pMethods->xSectorSize(of(p)->real); }
int device_characteristics(sqlite3_file* p) {
  return of(p)->real->pMethods->xDeviceCharacteristics(of(p)->real);
}
int shm_map(sqlite3_file* p, int page, int size, int extend, void volatile** out) {
  return of(p)->real->pMethods->xShmMap(of(p)->real, page, size, extend, out);
}
int shm_lock(sqlite3_file* p, int offset, int n, int flags) {
  // The WAL's write lock is the shm's first (SQLite's WAL_WRITE_LOCK).
  constexpr int kWriteLock = 0;
  if (offset == kWriteLock && (flags & SQLITE_SHM_LOCK) && (flags & SQLITE_SHM_EXCLUSIVE)) {
    if (refused(*of(p))) return kRefused;
    if (t_no_write_lock) return SQLITE_BUSY;
  }
  return of(p)->real->pMethods->xShmLock(of(p)->real, offset, n, flags);
}
int shm_unmap(sqlite3_file* p, int delete_flag) {
  return of(p)->real->pMethods->xShmUnmap(of(p)->real, delete_flag);
}
int unfetch(sqlite3_file* p, sqlite3_int64 at, void* page) {
  return of(p)->real->pMethods->xUnfetch(of(p)->real, at, page);
}

// ---- The database file ----------------------------------------------------

int db_close(sqlite3_file* p) {
  File& f = *of(p);
  unlist_database(f);
  int rc = f.real->pMethods ? f.real->pMethods->xClose(f.real) : SQLITE_OK;
  f.~File();
  return rc;
}
int db_read(sqlite3_file* p, void* out, int n, sqlite3_int64 at) {
  FileRead read;
  if (const int rc = read_from_cache(*of(p), false, out, n, at); rc != kReadAsEver) {
    read.waited_for_none();
    return rc;
  }
  File& f = *of(p);
  if (cached_or_given_way(f, out, n, at)) {
    read.waited_for_none();
    return SQLITE_OK;
  }
  (void)ask_for_till_part(f, at, n);
  const int rc = read_from_disk(f.seam, at, n, [&] { return f.real->pMethods->xRead(f.real, out, n, at); });
  read.done(false, of(p)->real, at, n);
  return rc;
}
int db_write(sqlite3_file* p, const void* data, int n, sqlite3_int64 at) {
  File& f = *of(p);
  if (refused(f)) return kRefused;
  f.write_back.wrote(at, n);
  return write_down(f, data, n, at);
}
int db_truncate(sqlite3_file* p, sqlite3_int64 size) {
  if (refused(*of(p))) return kRefused;
  return truncate_down(*of(p), size);
}
int db_sync(sqlite3_file* p, int flags) { return sync_down(*of(p), flags); }
int db_file_size(sqlite3_file* p, sqlite3_int64* size) {
  return of(p)->real->pMethods->xFileSize(of(p)->real, size);
}
int db_file_control(sqlite3_file* p, int op, void* arg) {
  return of(p)->real->pMethods->xFileControl(of(p)->real, op, arg);
}
int db_fetch(sqlite3_file* p, sqlite3_int64 at, int n, void** out) {
  return of(p)->real->pMethods->xFetch(of(p)->real, at, n, out);
}

// A commit is published after this barrier: whatever a WAL still holds goes
// down first. The commit frame has handed it down already unless SQLite
// wrote it some other way; a failure here cannot be reported, and going on
// would publish frames the file lacks.
void db_shm_barrier(sqlite3_file* p) {
  Held& h = held_files();
  if (h.holding.load(std::memory_order_acquire) > 0) {
    std::lock_guard g(h.m);
    for (File* w = h.first; w; w = w->next) {
      if (hand_down_locked(*w) != SQLITE_OK) {
        std::fputs("tarvo: a write to the WAL failed before a commit was published\n", stderr);
        std::abort();
      }
    }
  }
  of(p)->real->pMethods->xShmBarrier(of(p)->real);
}

const sqlite3_io_methods kWalMethods = {
    3,           wal_close,   wal_read,    wal_write,         wal_truncate,
    wal_sync,    wal_file_size, lock,      unlock,            check_reserved,
    wal_file_control, sector_size, device_characteristics, shm_map, shm_lock,
    db_shm_barrier, shm_unmap, wal_fetch,  unfetch};

const sqlite3_io_methods kDbMethods = {
    3,          db_close,    db_read,     db_write,          db_truncate,
    db_sync,    db_file_size, lock,       unlock,            check_reserved,
    db_file_control, sector_size, device_characteristics, shm_map, shm_lock,
    db_shm_barrier, shm_unmap, db_fetch,  unfetch};

// ---- The VFS ---------------------------------------------------------------

// The descriptor inside SQLite's unix file, which begins with its methods,
// its VFS, its inode's record and then the descriptor. A descriptor of our
// own would be the simpler road, but closing it drops every POSIX lock the
// process holds on the file: another program would then see no user and
// take the WAL away. Believed only when it is the named file's.
int sqlite_descriptor(sqlite3_vfs* real, sqlite3_file* file, const char* name) {
  struct UnixFileHead {
    const sqlite3_io_methods* methods;
    sqlite3_vfs* vfs;
    void* inode;
    int h;
  };
  if (!real->zName || std::strncmp(real->zName, "unix", 4) != 0 || real->szOsFile < static_cast<int>(sizeof(UnixFileHead)))
    return -1;
  const auto* head = reinterpret_cast<const UnixFileHead*>(file);
  if (head->vfs != real || head->h < 0) return -1;
  struct stat held {}, named {};
  if (::fstat(head->h, &held) != 0 || ::stat(name, &named) != 0) return -1;
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return -1;
  return head->h;
}

// Logged once: the checks below hold for the SQLite this build links
// (a test says so), and a release that lays its file out otherwise would
// leave the write-back and the descriptor's syncs off in silence.
void note_no_descriptor(const char* name) {
  static std::atomic<bool> logged{false};
  if (logged.exchange(true)) return;
  spdlog::warn("SQLite {}'s file of {} holds no descriptor where this build looks: checkpoints sync the "
               "database without writing it back first, and the commits' syncs after the mutex go "
               "through the connection's file",
               sqlite3_libversion(), name);
}

int open_file(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* p, int flags, int* out_flags) {
  sqlite3_vfs* real = real_vfs(vfs);
  const bool wal = (flags & SQLITE_OPEN_WAL) != 0;
  const bool main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  if (flags & SQLITE_OPEN_SUBJOURNAL) return open_statement_journal(real, name, p, flags, out_flags);
  // Other journals and temporary files are SQLite's own, without a step between.
  if (!wal && !main_db) return real->xOpen(real, name, p, flags, out_flags);
  File* f = new (p) File{};
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->base.pMethods = nullptr;
  int rc = real->xOpen(real, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK || !f->real->pMethods) {
    // SQLite calls xClose only when pMethods is set.
    if (f->real->pMethods) f->real->pMethods->xClose(f->real);
    f->~File();
    p->pMethods = nullptr;
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  if (f->real->pMethods->iVersion < 3) {
    f->real->pMethods->xClose(f->real);
    f->~File();
    p->pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  if (wal) {
    Held& h = held_files();
    std::lock_guard g(h.m);
    f->next = h.first;
    if (h.first) h.first->prev = f;
    h.first = f;
  }
  f->seam.real = f->real;
  if (name) {
    f->seam.name = name;
    if (DiskHook* hook = disk_hook()) hook->opened(f->seam);
  }
  if (main_db && name) {
    f->name = name;
    f->cache_fd = sqlite_descriptor(real, f->real, name);
    list_database(*f);
    f->write_back = WriteBack(f->cache_fd);
    if (!f->write_back.known()) note_no_descriptor(name);
  }
  if (wal && name) {
    f->sync_fd = sqlite_descriptor(real, f->real, name);
    f->cache_fd = f->sync_fd;
    f->folder = std::filesystem::path(name).parent_path().string();
    if (f->sync_fd < 0) note_no_descriptor(name);
  }
  if (name) {
    std::string database = name;
    if (wal && database.ends_with("-wal")) database.resize(database.size() - 4);
    f->disk = disk_state(database);
  }
  f->base.pMethods = wal ? &kWalMethods : &kDbMethods;
  return SQLITE_OK;
}

int del(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  if (DiskHook* hook = disk_hook(); hook && name) hook->deleted(name);
  if (std::string_view wal = name ? name : ""; wal.ends_with("-wal")) {
    wal.remove_suffix(4);
    clear_void(disk_state(std::string(wal)));
  }
  return real_vfs(vfs)->xDelete(real_vfs(vfs), name, sync_dir);
}
int access_file(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return real_vfs(vfs)->xAccess(real_vfs(vfs), name, flags, out);
}
int full_pathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
  return real_vfs(vfs)->xFullPathname(real_vfs(vfs), name, n, out);
}
void* dl_open(sqlite3_vfs* vfs, const char* name) {
  return real_vfs(vfs)->xDlOpen(real_vfs(vfs), name);
}
void dl_error(sqlite3_vfs* vfs, int n, char* out) { real_vfs(vfs)->xDlError(real_vfs(vfs), n, out); }
void (*dl_sym(sqlite3_vfs* vfs, void* lib, const char* sym))(void) {
  return real_vfs(vfs)->xDlSym(real_vfs(vfs), lib, sym);
}
void dl_close(sqlite3_vfs* vfs, void* lib) { real_vfs(vfs)->xDlClose(real_vfs(vfs), lib); }
int randomness(sqlite3_vfs* vfs, int n, char* out) {
  return real_vfs(vfs)->xRandomness(real_vfs(vfs), n, out);
}
int sleep_for(sqlite3_vfs* vfs, int us) { return real_vfs(vfs)->xSleep(real_vfs(vfs), us); }
int current_time(sqlite3_vfs* vfs, double* out) {
  return real_vfs(vfs)->xCurrentTime(real_vfs(vfs), out);
}
int last_error(sqlite3_vfs* vfs, int n, char* out) {
  return real_vfs(vfs)->xGetLastError(real_vfs(vfs), n, out);
}
int current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return real_vfs(vfs)->xCurrentTimeInt64(real_vfs(vfs), out);
}
int set_system_call(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return real_vfs(vfs)->xSetSystemCall(real_vfs(vfs), name, call);
}
sqlite3_syscall_ptr get_system_call(sqlite3_vfs* vfs, const char* name) {
  return real_vfs(vfs)->xGetSystemCall(real_vfs(vfs), name);
}
const char* next_system_call(sqlite3_vfs* vfs, const char* name) {
  return real_vfs(vfs)->xNextSystemCall(real_vfs(vfs), name);
}

constexpr const char* kName = "tarvo";

sqlite3_vfs* registered() {
  static sqlite3_vfs* vfs = [] {
    sqlite3_initialize();
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    if (!real || real->iVersion < 3) return real;
    static sqlite3_vfs v{};
    v.iVersion = 3;
    v.szOsFile = static_cast<int>(std::max(sizeof(File), statement_journal_bytes())) + real->szOsFile;
    v.mxPathname = real->mxPathname;
    v.zName = kName;
    v.pAppData = real;
    v.xOpen = open_file;
    v.xDelete = del;
    v.xAccess = access_file;
    v.xFullPathname = full_pathname;
    v.xDlOpen = dl_open;
    v.xDlError = dl_error;
    v.xDlSym = dl_sym;
    v.xDlClose = dl_close;
    v.xRandomness = randomness;
    v.xSleep = sleep_for;
    v.xCurrentTime = current_time;
    v.xGetLastError = last_error;
    v.xCurrentTimeInt64 = current_time_int64;
    v.xSetSystemCall = set_system_call;
    v.xGetSystemCall = get_system_call;
    v.xNextSystemCall = next_system_call;
    if (sqlite3_vfs_register(&v, 0) != SQLITE_OK) return real;
    return &v;
  }();
  return vfs;
}

}  // namespace

const WalParts& wal_parts() {
  static const WalParts parts = [] {
    WalParts p;
    const char* off = std::getenv("TARVO_WAL_OFF");
    const std::string list = std::string(",") + (off ? off : "") + ",";
    auto named = [&](const char* part) { return list.find(std::string(",") + part + ",") != std::string::npos; };
    p.held_writes = !named("held-writes");
    p.write_back = !named("write-back");
    p.sync_wait = !named("sync-wait");
    p.worker = !named("worker");
    return p;
  }();
  return parts;
}

const char* wal_writes_vfs() {
  sqlite3_vfs* v = registered();
  return v ? v->zName : nullptr;
}

CheckpointSyncs::CheckpointSyncs() : outer_(!t_checkpointing) { t_checkpointing = true; }
CheckpointSyncs::~CheckpointSyncs() {
  if (outer_) t_checkpointing = false;
}

CommitSync::CommitSync() {
  CommitSyncs& c = commit_syncs();
  std::lock_guard g(c.m);
  ++c.in_flight;
}
CommitSync::~CommitSync() {
  CommitSyncs& c = commit_syncs();
  {
    std::lock_guard g(c.m);
    --c.in_flight;
  }
  c.ended.notify_all();
}

void warm_wal_ends() {
  Held& h = held_files();
  std::vector<std::pair<File*, sqlite3_int64>> files;
  {
    std::lock_guard g(h.m);
    for (File* w = h.first; w; w = w->next) {
      const sqlite3_int64 end = w->written_end.load(std::memory_order_relaxed);
      if (end < 0 || w->sync_fd < 0) continue;
      ++w->outside_syncs;  // its close waits for the read
      files.emplace_back(w, end);
    }
  }
  if (files.empty()) return;
  constexpr sqlite3_int64 kPage = 4096;
  static thread_local std::vector<char> buf(kWalEndWarmed);
  for (auto [w, end] : files) (void)!::pread(w->sync_fd, buf.data(), buf.size(), end / kPage * kPage);
  {
    std::lock_guard g(h.m);
    for (auto [w, end] : files) --w->outside_syncs;
  }
  h.unsynced.notify_all();
}

namespace {

// Syncs every WAL file written since the last of these syncs began on it,
// each held open (its close waits) while its sync runs.
int sync_written_wals() {
  Held& h = held_files();
  std::vector<File*> files;
  {
    std::lock_guard g(h.m);
    for (File* w = h.first; w; w = w->next) {
      if (!w->written.exchange(false, std::memory_order_acq_rel)) continue;
      ++w->outside_syncs;
      files.push_back(w);
    }
  }
  int rc = SQLITE_OK;
  for (File* w : files) {
    // Frames still held go down first, as the connection's own sync does.
    int r = hand_down_locked(*w);
    if (r == SQLITE_OK) r = sync_down(*w, SQLITE_SYNC_NORMAL, true);
    if (r != SQLITE_OK) {
      // Tried again by the next sync, unless no sync of it will be: the
      // tickets this one covered fail, and no commit writes it again.
      if (!refused(*w)) w->written.store(true, std::memory_order_release);
      if (rc == SQLITE_OK) rc = r;
    }
  }
  {
    std::lock_guard g(h.m);
    for (File* w : files) --w->outside_syncs;
  }
  h.unsynced.notify_all();
  return rc;
}

}  // namespace

std::uint64_t commits_ticket() {
  GroupSyncs& g = group_syncs();
  const std::uint64_t ticket = g.taken.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (!t_wrote.empty()) {
    std::lock_guard l(g.m);
    // Kept until the ticket is asked for; a caller that never asks leaves
    // its entry to the trim once its ticket was served. One naming a
    // database whose disk has failed a sync becomes a failed ticket: the
    // sync that served it may have found that WAL's pages clean after the
    // failed one had covered them.
    if (g.wrote.size() >= 4096) {
      const auto served = g.wrote.upper_bound(g.synced.load());
      for (auto it = g.wrote.begin(); it != served; it = g.wrote.erase(it))
        for (const DiskState* d : it->second)
          if (d->failed.load(std::memory_order_acquire)) {
            g.failed.push_back({it->first - 1, it->first, d->rc.load()});
            break;
          }
    }
    g.wrote.emplace(ticket, std::move(t_wrote));
    t_wrote.clear();
  }
  return ticket;
}

std::atomic<bool> g_skip_group_syncs{false};

Status sync_through(std::uint64_t ticket) {
  GroupSyncs& g = group_syncs();
  std::unique_lock l(g.m);
  std::vector<DiskState*> wrote;
  if (auto it = g.wrote.find(ticket); it != g.wrote.end()) {
    wrote = std::move(it->second);
    g.wrote.erase(it);
  }
  if (g_skip_group_syncs.load(std::memory_order_acquire)) {
    l.unlock();
    served_through(ticket);
    return {};
  }
  for (;;) {
    // A failure first: a sync after the failed one may have served it since.
    for (const GroupSyncs::Failed& f : g.failed)
      if (ticket > f.after && ticket <= f.through) return fail(sqlite_error(nullptr, f.rc));
    // Once a database's disk failed a sync, no commit of it not yet answered
    // is answered done, whichever sync its ticket waited for.
    for (const DiskState* d : wrote)
      if (d->failed.load(std::memory_order_acquire)) return fail(sqlite_error(nullptr, d->rc.load()));
    if (g.synced.load() >= ticket) return {};
    if (g.running) {
      g.done.wait(l);
      continue;
    }
    // Every ticket taken so far, and not yet served, is covered by the sync
    // that begins now.
    g.running = true;
    const std::uint64_t after = g.synced.load(), target = g.taken.load(std::memory_order_acquire);
    l.unlock();
    const int rc = sync_written_wals();
    l.lock();
    if (g.after_disk) {
      auto hook = g.after_disk;
      l.unlock();
      hook();
      l.lock();
    }
    g.running = false;
    if (rc == SQLITE_OK) {
      served_through(target);
    } else if (!g.failed.empty() && g.failed.back().through >= after) {
      g.failed.back().through = std::max(g.failed.back().through, target);
    } else {
      g.failed.push_back({after, target, rc});
    }
    g.done.notify_all();
  }
}

void after_group_sync_disk_calls(std::function<void()> hook) {
  GroupSyncs& g = group_syncs();
  std::lock_guard l(g.m);
  g.after_disk = std::move(hook);
}

SqliteDescriptors sqlite_descriptors(sqlite3* h) {
  SqliteDescriptors found;
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(h, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file &&
      file->pMethods == &kDbMethods)
    found.database = of(file)->write_back.known();
  sqlite3_file* wal = nullptr;
  if (sqlite3_file_control(h, "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) == SQLITE_OK && wal &&
      wal->pMethods == &kWalMethods)
    found.wal = of(wal)->sync_fd >= 0;
  return found;
}

namespace {
// The database file's layer of `h`, once open.
File* database_file_of(sqlite3* h) {
  sqlite3_file* file = nullptr;
  if (!h || sqlite3_file_control(h, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      file->pMethods != &kDbMethods)
    return nullptr;
  return of(file);
}
}  // namespace

bool ask_to_read(sqlite3_file* file, std::int64_t at, std::int64_t n) {
  if (!file || (file->pMethods != &kDbMethods && file->pMethods != &kWalMethods) || at < 0 || n <= 0) return false;
  File& f = *of(file);
  if (file->pMethods == &kDbMethods && ask_for_till_part(f, at, n)) return true;
  return f.cache_fd >= 0 && ::posix_fadvise(f.cache_fd, at, n, POSIX_FADV_WILLNEED) == 0;
}

void read_till_parts(bool on) {
  OpenDatabases& o = open_databases();
  std::lock_guard g(o.m);
  g_till_parts.store(on, std::memory_order_relaxed);
  for (File* f = o.first; f; f = f->next) advise_reads(*f);
}
bool reading_till_parts() { return g_till_parts.load(std::memory_order_relaxed); }

bool read_as_asked(sqlite3* h) {
  File* f = database_file_of(h);
  if (!f || f->cache_fd < 0) return false;
  std::lock_guard g(open_databases().m);
  f->as_asked = true;
  return ::posix_fadvise(f->cache_fd, 0, 0, POSIX_FADV_RANDOM) == 0;
}

std::optional<std::int64_t> pages_in_system_cache(sqlite3* h, std::int64_t at, std::int64_t n) {
  File* f = database_file_of(h);
  const std::int64_t cached = f ? cached_pages(f->cache_fd, at, n) : -1;
  if (cached < 0) return std::nullopt;
  return cached;
}

bool disk_failed(sqlite3* h) {
  if (!h || !disk_states().any.load(std::memory_order_acquire)) return false;
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(h, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file) return false;
  return file->pMethods == &kDbMethods && refused(*of(file));
}

bool disk_failed(const std::filesystem::path& database) {
  DiskStates& d = disk_states();
  if (!d.any.load(std::memory_order_acquire)) return false;
  const std::string key = canonical_name(database);
  std::lock_guard g(d.m);
  auto it = d.by_database.find(key);
  return it != d.by_database.end() && it->second.failed.load(std::memory_order_acquire);
}

std::optional<WalIndexCounts> wal_index_counts(sqlite3* h) {
  sqlite3_file* db = nullptr;
  if (sqlite3_file_control(h, "main", SQLITE_FCNTL_FILE_POINTER, &db) != SQLITE_OK || !db || !db->pMethods ||
      db->pMethods->iVersion < 2 || !db->pMethods->xShmMap)
    return std::nullopt;
  // The wal-index (SQLite's documented layout, in the machine's byte
  // order): the frames of the WAL at 16, those copied into the database at
  // 96. Mapped already once the connection has read in WAL mode.
  volatile void* index = nullptr;
  if (db->pMethods->xShmMap(db, 0, 32 * 1024, 0, &index) != SQLITE_OK || !index) return std::nullopt;
  WalIndexCounts n;
  std::memcpy(&n.frames, const_cast<const char*>(static_cast<volatile char*>(index)) + 16, 4);
  std::memcpy(&n.copied, const_cast<const char*>(static_cast<volatile char*>(index)) + 96, 4);
  return n;
}

bool void_wal_header(sqlite3* h) {
  sqlite3_file* db = nullptr;
  sqlite3_file* wal = nullptr;
  if (sqlite3_file_control(h, "main", SQLITE_FCNTL_FILE_POINTER, &db) != SQLITE_OK || !db ||
      db->pMethods != &kDbMethods || sqlite3_file_control(h, "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) != SQLITE_OK ||
      !wal || wal->pMethods != &kWalMethods)
    return false;
  File& f = *of(wal);
  if (!f.disk || f.sync_fd < 0 || refused(f)) return false;
  // A checkpoint syncs the database before it counts frames copied.
  const auto counts = wal_index_counts(h);
  if (!counts || counts->frames == 0 || counts->copied != counts->frames) return false;
  unsigned char head[kWalHeader] = {};
  if (hand_down_locked(f) != SQLITE_OK || f.real->pMethods->xRead(f.real, head, static_cast<int>(sizeof head), 0) != SQLITE_OK)
    return false;
  const std::uint32_t magic = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                              (std::uint32_t{head[2]} << 8) | head[3];
  struct stat st {};
  if ((magic & 0xFFFFFFFEu) != 0x377f0682u || ::fstat(f.sync_fd, &st) != 0) return false;
  DiskState& d = *f.disk;
  std::lock_guard g(d.void_m);
  static const unsigned char zeros[kWalHeader] = {};
  int rc = write_down(f, zeros, static_cast<int>(sizeof zeros), 0);
  if (rc == SQLITE_OK) rc = sync_down(f, SQLITE_SYNC_NORMAL);
  if (rc != SQLITE_OK) {
    // Either header on the disk reads the same database: the WAL ignored,
    // or its frames, all of them in the file already.
    (void)write_down(f, head, static_cast<int>(sizeof head), 0);
    return false;
  }
  std::memcpy(d.old_header, head, sizeof head);
  d.void_dev = st.st_dev;
  d.void_ino = st.st_ino;
  d.started_over = false;
  d.header_void.store(true, std::memory_order_release);
  return true;
}

bool wal_header_void(const std::filesystem::path& database) {
  return disk_state(database.string())->header_void.load(std::memory_order_acquire);
}

bool wal_started_over_from_void(const std::filesystem::path& database) {
  DiskState* d = disk_state(database.string());
  std::lock_guard g(d->void_m);
  return !d->header_void.load(std::memory_order_acquire) && d->started_over;
}

StartOverOnly::StartOverOnly() : outer_(!t_start_over_only) { t_start_over_only = true; }
StartOverOnly::~StartOverOnly() {
  if (outer_) t_start_over_only = false;
}

void forget_disk_failures() {
  DiskStates& d = disk_states();
  std::lock_guard g(d.m);
  for (auto& [name, state] : d.by_database) state.failed.store(false, std::memory_order_release);
  d.any.store(false, std::memory_order_release);
}

CacheOnlyReads::CacheOnlyReads() : outer_(t_cache_scope) { t_cache_scope = this; }

CacheOnlyReads::~CacheOnlyReads() {
  t_cache_scope = outer_;
  if (!outer_) return;
  outer_->misses_ += misses_;
  for (std::uint32_t page : pages_)
    if (outer_->pages_.size() < kPagesKept) outer_->pages_.push_back(page);
  for (const WalRead& r : wal_reads_)
    if (outer_->wal_reads_.size() < kPagesKept) outer_->wal_reads_.push_back(r);
  for (std::uint32_t page : file_pages_)
    if (outer_->file_pages_.size() < kPagesKept) outer_->file_pages_.push_back(page);
}

void CacheOnlyReads::note_miss(std::uint32_t page, const WalRead* wal) {
  CacheOnlyReads* s = t_cache_scope;
  if (!s) return;
  ++s->misses_;
  if (s->pages_.size() < kPagesKept) s->pages_.push_back(page);
  if (wal && s->wal_reads_.size() < kPagesKept) s->wal_reads_.push_back(*wal);
  if (!wal && s->file_pages_.size() < kPagesKept) s->file_pages_.push_back(page);
}

bool CacheOnlyReads::active() { return t_cache_scope != nullptr; }

bool CacheOnlyReads::refusing() {
  for (const CacheOnlyReads* s = t_cache_scope; s; s = s->outer_)
    if (s->misses_ > 0) return false;
  return t_cache_scope != nullptr;
}

std::int64_t cache_only_misses() { return g_cache_only_misses.load(std::memory_order_relaxed); }
std::int64_t cache_only_wal_misses() { return g_cache_only_wal_misses.load(std::memory_order_relaxed); }

bool cache_only_reads_work(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      file->pMethods != &kDbMethods)
    return false;
  File& f = *of(file);
  if (f.cache_fd < 0 || f.cache_reads_off.load(std::memory_order_relaxed)) return false;
  char b = 0;
  iovec v{&b, 1};
  if (::preadv2(f.cache_fd, &v, 1, 0, RWF_NOWAIT) < 0 && errno == EOPNOTSUPP) {
    f.cache_reads_off.store(true, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void skip_group_syncs(bool on) { g_skip_group_syncs.store(on, std::memory_order_release); }

void set_checkpoint_sync_wait(std::optional<std::chrono::milliseconds> limit) {
  CommitSyncs& c = commit_syncs();
  std::lock_guard g(c.m);
  c.limit = limit.value_or(kCheckpointSyncWait);
}

NoWriteLock::NoWriteLock() : outer_(!t_no_write_lock) { t_no_write_lock = true; }
NoWriteLock::~NoWriteLock() {
  if (outer_) t_no_write_lock = false;
}

std::int64_t checkpoint_syncs_waited() { return commit_syncs().waited.load(std::memory_order_relaxed); }

std::int64_t wal_writes_handed_down() {
  return held_files().handed_down.load(std::memory_order_relaxed);
}

SyncTimes wal_writes_syncs() {
  return {held_files().syncs.load(std::memory_order_relaxed),
          held_files().sync_ns.load(std::memory_order_relaxed),
          held_files().under_mutex.load(std::memory_order_relaxed)};
}

}  // namespace tarvo::db
