#include "core/store/wal.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <optional>

#include <spdlog/spdlog.h>

#include "core/base/stop.h"
#include "core/store/db.h"
#include "core/store/lock_report.h"
#include "core/store/read_pages.h"
#include "core/store/sqlite.h"
#include "core/store/wal_writes.h"

namespace tarvo::db {

namespace {

// The header is read through the connection's own file handle: a second
// descriptor of the file, once closed, would drop every lock the process
// holds on it, and another program would then take the WAL as its own.
bool wal_format(Db& own) {
  sqlite3_file* file = file_of(own, SQLITE_FCNTL_FILE_POINTER);
  if (!file) return false;
  unsigned char head[20] = {};
  return file->pMethods->xRead(file, head, sizeof head, 0) == SQLITE_OK && head[18] == 2 &&
         head[19] == 2;
}

// The WAL file's own layout (SQLite's documented format): a 32-byte
// header holding the page size and the salts of the WAL's present start,
// then frames of a 24-byte header and a page, each frame's header carrying
// the salts of the start it was written after.
constexpr sqlite3_int64 kWalFileHeader = 32, kWalFrameHeader = 24;
std::uint32_t wal_be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

enum class Tail { Kept, Cut, Alive };

// A WAL file longer than its first frames: its size, where those frames
// end, and the salts of its present start.
struct PastTheFrames {
  sqlite3_int64 size = 0, keep = 0;
  unsigned char salts[8] = {};
};

// From the file's size and header: none when it holds no more than
// `keep_frames` frames (or could not be read).
std::optional<PastTheFrames> past_the_frames(sqlite3_file* wal, sqlite3_int64 keep_frames) {
  PastTheFrames end;
  unsigned char head[kWalFileHeader];
  if (wal->pMethods->xFileSize(wal, &end.size) != SQLITE_OK || end.size <= kWalFileHeader ||
      wal->pMethods->xRead(wal, head, sizeof head, 0) != SQLITE_OK)
    return std::nullopt;
  const sqlite3_int64 page = wal_be32(head + 8);
  if (page < 512) return std::nullopt;
  end.keep = kWalFileHeader + keep_frames * (kWalFrameHeader + page);
  if (end.size <= end.keep) return std::nullopt;
  std::memcpy(end.salts, head + 16, sizeof end.salts);
  return end;
}

// Under the WAL's write lock (the caller's transaction), so no writer adds
// a frame meanwhile: cuts the file of `own`'s WAL by a slice toward the end
// of its first `keep_frames` frames when all that lies past them is dead,
// frames written before the WAL started over (their salts are not the
// header's), which no reader reads again. Through the connection's own
// handle: a descriptor of our own, once closed, would drop the process's
// locks on the file.
Tail cut_dead_tail(Db& own, sqlite3_int64 keep_frames) {
  sqlite3_file* wal = file_of(own, SQLITE_FCNTL_JOURNAL_POINTER);
  if (!wal) return Tail::Kept;
  const auto end = past_the_frames(wal, keep_frames);
  if (!end) return Tail::Kept;
  // The WAL's frames follow each other from its start: when the first one
  // past the bound is not of the present start, none after it is.
  unsigned char frame[kWalFrameHeader];
  if (wal->pMethods->xRead(wal, frame, sizeof frame, end->keep) != SQLITE_OK) return Tail::Alive;
  if (std::memcmp(frame + 8, end->salts, sizeof end->salts) == 0) return Tail::Alive;
  const sqlite3_int64 to = std::max(end->keep, end->size - kCutSliceBytes);
  if (wal->pMethods->xTruncate(wal, to) != SQLITE_OK) return Tail::Alive;
  return to > end->keep ? Tail::Cut : Tail::Kept;
}

std::atomic<int> g_failing_opens{0};

// The longest the worker waits for the requests' asks made before it closed
// their gate (one hold each, of a scan or a pay).
constexpr auto kGateDrain = std::chrono::milliseconds(250);

Result<Db> open_own(const std::filesystem::path& path) {
  if (g_failing_opens.load(std::memory_order_relaxed) > 0 &&
      g_failing_opens.fetch_sub(1, std::memory_order_relaxed) > 0)
    return fail(CoreError::internal("the worker's connection did not open (test)"));
  TRY(Db own, Db::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
  name_connection(own.raw(), "WAL worker");
  // Never a checkpoint and a delete of the WAL on close: after a restore
  // this connection is on the file set aside, and SQLite removes a WAL by
  // its name, which is the new file's.
  TRY(set_checkpoint_on_close(own, false));
  int rc = sqlite3_busy_timeout(own.raw(), kBusyTimeoutMs);
  if (rc != SQLITE_OK) return fail(sqlite_error(own.raw(), rc));
  // A checkpoint does nothing on a connection that has not opened the WAL
  // yet; reading the header opens it. Asking the journal mode would also
  // parse the schema, every table and trigger, 1.5 MiB this connection
  // never uses: the mode is in the header's format versions (2 for WAL).
  TRY(own.one<std::int64_t>("PRAGMA schema_version"));
  if (!wal_format(own)) return fail(CoreError::internal("the database is not in WAL mode"));
  return own;
}

}  // namespace

namespace {
struct StartOverAsk {
  std::mutex m;
  std::condition_variable done;
  bool asked = false;
};
StartOverAsk& start_over_ask() {
  static StartOverAsk* a = new StartOverAsk;
  return *a;
}
void ask_for_start_over(bool on) {
  auto& a = start_over_ask();
  {
    std::lock_guard g(a.m);
    if (a.asked == on) return;
    a.asked = on;
  }
  if (!on) a.done.notify_all();
}
}  // namespace

Result<std::unique_ptr<WalCheckpointer>> WalCheckpointer::start(std::mutex& conn_mutex, Db& conn,
                                                                const std::filesystem::path& path,
                                                                WalLimits limits) {
  TRY(Db own, open_own(path));
  std::unique_ptr<WalCheckpointer> c(
      new WalCheckpointer(conn_mutex, conn, std::move(own), path, limits));
  {
    std::lock_guard g(conn_mutex);
    // Setting the hook replaces SQLite's own auto-checkpoint.
    sqlite3_wal_hook(conn.raw(), &WalCheckpointer::on_commit, c.get());
    // An empty WAL gets its header now, before any request's commit would
    // write and sync it; one left longer (a kill) is the worker's to copy.
    int log = -1, copied = 0;
    if (sqlite3_wal_checkpoint_v2(c->own_.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) ==
            SQLITE_OK &&
        log == 0)
      (void)c->start_over(0);
    else
      c->pin();
  }
  c->worker_ = std::thread([p = c.get()] { p->run(); });
  return c;
}

WalCheckpointer::WalCheckpointer(std::mutex& conn_mutex, Db& conn, Db own,
                                 std::filesystem::path path, WalLimits limits)
    : conn_mutex_(conn_mutex), conn_(conn), own_(std::move(own)), path_(std::move(path)),
      limits_(limits) {}

void WalCheckpointer::reattach() {
  {
    std::lock_guard g(pin_m_);
    let_go_ = false;
  }
  if (!conn_) return;
  sqlite3_wal_hook(conn_.raw(), &WalCheckpointer::on_commit, this);
  held_back_ = false;
  reopen_ = true;
  wake();
}

void WalCheckpointer::reopen_own() {
  own_open_.store(false, std::memory_order_release);
  {
    // The pins are on the file set aside.
    std::lock_guard g(pin_m_);
    unpin();
    pins_[0].close();
    pins_[1].close();
  }
  own_.close();
  // A file that does not open is tried again at the next wake; until then
  // the commits hold the bound themselves.
  auto o = open_own(path_);
  if (!o) {
    reopen_ = true;
    return;
  }
  own_ = std::move(*o);
  own_open_.store(true, std::memory_order_release);
}

void WalCheckpointer::fail_next_opens(int n) { g_failing_opens.store(n, std::memory_order_relaxed); }

WalCheckpointer::~WalCheckpointer() {
  {
    std::lock_guard g(m_);
    stop_ = true;
  }
  wake_.notify_one();
  rest_.notify_one();
  if (worker_.joinable()) worker_.join();
  ask_for_start_over(false);
  std::lock_guard g(conn_mutex_);
  {
    // A reader in the WAL: no checkpoint could empty it.
    std::lock_guard p(pin_m_);
    unpin();
  }
  if (conn_ && own_ && !disk_failed(own_.raw())) {
    // TRUNCATE: every frame copied, then the file emptied. A WAL left whole
    // (gigabytes after a long posting beside the till) would be read again
    // frame by frame at the next start, and its frames copied once more.
    sqlite3_wal_checkpoint_v2(own_.raw(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_wal_autocheckpoint(conn_.raw(), 1000);  // SQLite's default
  }
  own_.close();
}

std::int64_t WalCheckpointer::worker_checkpoints() const {
  std::lock_guard g(m_);
  return done_;
}

std::int64_t WalCheckpointer::commit_checkpoints() const { return commit_done_; }

std::int64_t WalCheckpointer::bound_checkpoints() const { return bound_done_; }

std::int64_t WalCheckpointer::restarts() const { return restarts_; }

void WalCheckpointer::let_go() {
  std::lock_guard g(pin_m_);
  unpin();
  let_go_ = true;
}

void WalCheckpointer::pin() {
  std::lock_guard g(pin_m_);
  const int frames = frames_.load(std::memory_order_acquire);
  // Limits that leave the bound to the commits leave them the start over.
  if (limits_.wake_pages >= limits_.bound_pages || let_go_ || (pinned_ >= 0 && frames == pinned_frames_))
    return;
  const int next = pinned_ < 0 ? 0 : 1 - pinned_;
  Db& p = pins_[next];
  if (!p) {
    // Without a pin a commit that finds every frame copied starts the WAL
    // over itself, as SQLite does: slower on a busy disk, never wrong.
    auto r = open_reader(path_);
    if (!r) return;
    p = std::move(*r);
    name_connection(p.raw(), "WAL worker's pin");
  }
  // A read begun with every frame copied reads the database file alone: it
  // keeps no commit from starting the WAL over (that commit syncs the new
  // header under the mutex) and holds every checkpoint back until it goes.
  // Such a pin is not taken; the one in place stays. Only the worker
  // copies, so frames left now are left at the read's start, unless
  // another program copied meanwhile.
  const auto before = own_ ? wal_index_counts(own_.raw()) : std::nullopt;
  const std::int64_t copied = before ? std::int64_t{before->copied} : -1;
  if (before && before->copied == before->frames) return;
  // A read transaction (the header's version read opens it without the
  // schema): its snapshot holds the checkpoint at it, and a reader in the
  // WAL keeps a commit from starting it over.
  if (!p.exec_script("BEGIN") || !p.one<std::int64_t>("PRAGMA schema_version")) {
    (void)p.exec_script("ROLLBACK");
    return;
  }
  if (copied >= 0) {
    const auto after = wal_index_counts(own_.raw());
    if (!after || std::int64_t{after->copied} != copied) {
      (void)p.exec_script("ROLLBACK");
      return;
    }
  }
  if (pinned_ >= 0) (void)pins_[pinned_].exec_script("ROLLBACK");
  pinned_ = next;
  pinned_frames_ = frames;
}

// Under pin_m_.
void WalCheckpointer::unpin() {
  if (pinned_ >= 0 && pins_[pinned_]) (void)pins_[pinned_].exec_script("ROLLBACK");
  pinned_ = -1;
  pinned_frames_ = -1;
}

bool WalCheckpointer::start_over(int left) {
  if (!conn_ || !own_ || conn_.in_transaction()) return false;
  const auto t0 = std::chrono::steady_clock::now();
  {
    std::lock_guard g(pin_m_);
    unpin();
  }
  // No commit comes while the mutex is held: what the last run left is
  // copied (nothing when no commit came since it), then the WAL restarts.
  int log = 0, copied = 0;
  bool done = sqlite3_wal_checkpoint_v2(own_.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) ==
                  SQLITE_OK &&
              copied == log;
  if (done && log > 0) {
    // Readers still in the WAL are waited for a little, the till waiting
    // behind the mutex; the worker tries again later if they outlast it.
    sqlite3_busy_timeout(own_.raw(), 20);
    done = sqlite3_wal_checkpoint_v2(own_.raw(), nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr) ==
           SQLITE_OK;
    sqlite3_busy_timeout(own_.raw(), kBusyTimeoutMs);
  }
  if (done) {
    // The new WAL's header and first frame: the file's first page written
    // as it stands (the application id, which nothing uses). Its commit is
    // lazy; the header's sync is the one the start over needs.
    LazyCommits lazy(conn_);
    auto id = conn_.one<std::int64_t>("PRAGMA application_id");
    done = id && conn_.exec_script("PRAGMA application_id = " + std::to_string(id->value_or(0)));
    if (done) ++restarts_;
  }
  pin();
  // How often and how long the tills wait for it, in the log.
  spdlog::info("the WAL started over at {} frames, {} left for the hold to copy: {} ms{}", log, left,
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(),
               done ? "" : ", a reader held it back");
  return done;
}

bool WalCheckpointer::start_over_gated(int left) {
  // The shared connection is not read here: off the mutex a restore may be
  // replacing it (the worker's own is then on the file set aside).
  if (!own_) return false;
  const auto t0 = std::chrono::steady_clock::now();
  if (!close_request_gate(kGateDrain)) return false;
  struct Reopen {
    ~Reopen() { open_request_gate(); }
  } reopen;
  // The pin moves to the last commit, so no commit finding every frame
  // copied starts the WAL over before the worker's own, and is let go
  // just before it.
  pin();
  int log = 0, copied = 0;
  bool done = false;
  {
    // A writer that asks at no gate may still be committing.
    NoWriteLock passive;
    const auto before = wal_index_counts(own_.raw());
    done = sqlite3_wal_checkpoint_v2(own_.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) ==
               SQLITE_OK &&
           copied == log;
    if (before && copied > static_cast<int>(before->copied))
      most_copied_at_gate_ = std::max<std::int64_t>(most_copied_at_gate_, copied - static_cast<int>(before->copied));
  }
  // Best with the shared connection's own commit: any other's empties its
  // whole cache at its next read. A reader it waited for in vain keeps the
  // WAL from starting over for the worker's commit too, which would only
  // empty that cache: the next run tries again.
  const Kept how = done ? start_over_keeping_the_cache() : Kept::NotTried;
  const bool kept = how == Kept::Yes;
  if (how == Kept::HeldBack) done = false;
  int after = -1;
  if (done && !kept) {
    // The new WAL's header and first frame, by a commit of the worker's
    // connection: the file's first page as it stands. Its transaction
    // takes the write lock while every frame is copied (a writer that asks
    // at no gate waits for it a moment), so no other commit can start the
    // WAL over once the pin is let go, and its write does if no reader is
    // in the WAL. The commit is lazy; SQLite syncs the header before it
    // writes the frame.
    sqlite3_wal_hook(
        own_.raw(),
        [](void* at, sqlite3*, const char*, int pages) {
          *static_cast<int*>(at) = pages;
          return SQLITE_OK;
        },
        &after);
    sqlite3_busy_timeout(own_.raw(), 20);
    bool wrote = false;
    {
      LazyCommits lazy(own_);
      std::optional<Tx> tx;
      {
        GivesWay later;
        if (auto t = own_.begin_immediate()) tx.emplace(std::move(*t));
      }
      if (tx) {
        {
          std::lock_guard g(pin_m_);
          unpin();
        }
        auto id = own_.one<std::int64_t>("PRAGMA application_id");
        wrote = id && own_.exec_script("PRAGMA application_id = " + std::to_string(id->value_or(0))) &&
                tx->commit();
      }
    }
    sqlite3_wal_hook(own_.raw(), nullptr, nullptr);
    done = wrote && after == 1;
  }
  sqlite3_busy_timeout(own_.raw(), kBusyTimeoutMs);
  if (done) {
    ++restarts_;
    if (kept) ++kept_restarts_;
    else frames_.store(after, std::memory_order_release);
  }
  pin();
  spdlog::info("the WAL started over at {} frames with the requests held at their gate, {} copied then: {} ms{}",
               log, std::max(left, 0),
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(),
               !done  ? ", not done (a reader or a commit came)"
               : kept ? ", by the shared connection"
                      : ", by the worker's connection");
  return done;
}

WalCheckpointer::Kept WalCheckpointer::start_over_keeping_the_cache() {
  // Under the write lock, the pin still in the WAL so no commit has
  // started it over the old way since every frame was copied: the header
  // made void. The transaction ends writing nothing, the wal-index as it
  // was, so no connection's cache is emptied for it; from here any commit
  // that starts the WAL over writes its header over the void one.
  bool voided = false;
  {
    sqlite3_busy_timeout(own_.raw(), 20);
    // A writer that asks at no gate (the fold) may hold the lock: the start
    // over waits for a later run, refused by nobody.
    std::optional<Tx> tx;
    {
      GivesWay later;
      if (auto t = own_.begin_immediate()) tx.emplace(std::move(*t));
    }
    voided = tx && void_wal_header(own_.raw());
    // The pin goes only once the header is void: without it a commit at no
    // gate that finds every frame copied starts the WAL over itself,
    // syncing the new header under the mutex.
    if (voided) {
      std::lock_guard g(pin_m_);
      unpin();
    }
  }
  bool readers_out = false;
  if (voided) {
    // Readers of any process still on a frame waited out, so the shared
    // connection's commit starts the WAL over instead of writing after it.
    readers_out =
        sqlite3_wal_checkpoint_v2(own_.raw(), nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_busy_timeout(own_.raw(), kBusyTimeoutMs);
  if (!voided) return Kept::NotTried;
  stop::hold_point("the WAL's header made void");
  // The shared connection's commit starts the WAL over, its header written
  // over the void one needing no sync: nothing waits on the disk under the
  // mutex. Frames it would append instead are refused. The header and the
  // first frame are parts of pages the system's cache may have lost, which
  // the write would read from the disk first: read here, off the mutex.
  if (auto size = own_.one<std::int64_t>("PRAGMA page_size"); size && *size && **size > 0)
    read_wal(own_, {{0, static_cast<int>(kWalFileHeader + kWalFrameHeader + **size)}});
  static const std::string kStartOver = "the WAL's start over";
  Holder named(kStartOver);
  const auto asked = std::chrono::steady_clock::now();
  std::lock_guard g(conn_mutex_);
  MutexHold hold(asked);
  if (conn_ && !conn_.in_transaction()) {
    StartOverOnly only;
    LazyCommits lazy(conn_);
    auto id = conn_.one<std::int64_t>("PRAGMA application_id");
    (void)(id && conn_.exec_script("PRAGMA application_id = " + std::to_string(id->value_or(0))));
  }
  // A writer that asks at no gate may have started it over first.
  if (wal_started_over_from_void(path_)) return Kept::Yes;
  return readers_out ? Kept::NotTried : Kept::HeldBack;
}

bool WalCheckpointer::quick_lately() {
  const SyncTimes now = wal_writes_syncs();
  const std::int64_t syncs = now.syncs - seen_syncs_.syncs;
  const std::int64_t ns = now.nanoseconds - seen_syncs_.nanoseconds;
  seen_syncs_ = now;
  return syncs <= 0 || ns <= syncs * std::chrono::nanoseconds(limits_.quick_sync).count();
}

void WalCheckpointer::wake() {
  {
    std::lock_guard g(m_);
    // Once due, the worker runs at the end of its run or rest: past the
    // wake mark every commit calls here, and a signal each time would wake
    // the worker's thread for nothing.
    if (due_) return;
    due_ = true;
  }
  wake_.notify_one();
}

int WalCheckpointer::on_commit(void* self, sqlite3* h, const char* name, int pages) {
  auto* c = static_cast<WalCheckpointer*>(self);
  c->frames_.store(pages, std::memory_order_relaxed);
  // The worker takes every WAL past its wake mark, the bound included: a
  // checkpoint here would copy its backlog with the till waiting. Without
  // its connection (a reopen that failed) the bound is the commits' again.
  if (pages >= c->limits_.wake_pages) {
    c->wake();
    if (c->own_open_.load(std::memory_order_acquire)) return SQLITE_OK;
  }
  if (pages < c->limits_.bound_pages) return SQLITE_OK;
  // Behind a reader holding frames back the commit would only copy what
  // the worker can: it wakes the worker instead, who copies the backlog
  // off the mutex once the reader lets go.
  if (!c->held_back_) {
    int log = 0, copied = 0;
    int rc = sqlite3_wal_checkpoint_v2(h, name, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    ++c->commit_done_;
    if (rc == SQLITE_OK) c->held_back_ = copied < log;
    if (!c->held_back_) return SQLITE_OK;
  }
  c->wake();
  return SQLITE_OK;
}

bool WalCheckpointer::hold_the_bound(int log, int copied) {
  const auto now = std::chrono::steady_clock::now();
  if (held_back_ || log < limits_.bound_pages) {
    long_since_.reset();
    last_left_ = INT_MAX;
    return false;
  }
  if (!long_since_) long_since_ = now;
  if (now - *long_since_ < limits_.patience) return false;
  // What the commits added during the run is copied under the mutex: the
  // worker runs on without it while that shrinks, and holds once it is a
  // few pages or shrinks no more, so the hold copies and syncs only what
  // one short run leaves (a long run leaves seconds of four tills' commits).
  const int left = std::max(0, frames_.load(std::memory_order_relaxed) - copied);
  const bool shrinking = left < last_left_;
  last_left_ = left;
  if (left > limits_.hold_pages && shrinking) return false;
  last_left_ = INT_MAX;
  long_since_.reset();
  const auto asked = std::chrono::steady_clock::now();
  std::lock_guard g(conn_mutex_);
  MutexHold hold(asked);
  if (!conn_ || !own_) return false;
  // Only what came in during the last run is left to copy.
  const bool started = start_over(left);
  ++bound_done_;
  return started;
}

bool WalCheckpointer::let_go_now() {
  std::lock_guard g(pin_m_);
  return let_go_;
}

bool WalCheckpointer::cut_the_file() {
  static const std::string kCut = "the WAL's cut";
  Holder named(kCut);
  for (int slices = 0;; ++slices) {
    // The slices left wait for the next run, after the worker's rest.
    if (slices == kCutSlicesARun) return false;
    Tail tail = Tail::Alive;
    {
      // A file within the bound has nothing to cut: no hold. Else what
      // the cut reads under the mutex (the WAL's header, the frame past
      // the bound, the database's first page) is read first off it, so
      // the system's cache has it (a busy disk's other work empties it).
      sqlite3_file* wal = own_ ? file_of(own_, SQLITE_FCNTL_JOURNAL_POINTER) : nullptr;
      if (!wal) return true;
      stop::hold_point("the WAL's file to cut");
      const auto end = past_the_frames(wal, limits_.bound_pages);
      if (!end) return true;
      unsigned char frame[kWalFrameHeader];
      (void)wal->pMethods->xRead(wal, frame, sizeof frame, end->keep);
      (void)own_.one<std::int64_t>("PRAGMA schema_version");
      const auto asked = std::chrono::steady_clock::now();
      std::lock_guard g(conn_mutex_);
      MutexHold hold(asked);
      if (!conn_ || !own_) return true;
      // The WAL's write lock keeps every writer out, another program's too;
      // one that holds it past a moment leaves the cut for the next run (a
      // reader of our own that met the header changing holds it a moment,
      // longer on a loaded machine): the cut gives way, refused by nobody.
      sqlite3_busy_timeout(own_.raw(), 20);
      {
        GivesWay later;
        if (auto tx = own_.begin_immediate()) tail = cut_dead_tail(own_, limits_.bound_pages);
      }
      sqlite3_busy_timeout(own_.raw(), kBusyTimeoutMs);
    }
    if (tail != Tail::Cut) return tail == Tail::Kept;
    std::lock_guard g(m_);
    if (stop_) return true;
  }
}

void WalCheckpointer::run() {
  static const std::string kName = "the WAL worker";
  Holder holder(kName);
  std::unique_lock lock(m_);
  for (;;) {
    wake_.wait(lock, [&] { return due_ || stop_; });
    if (stop_) return;
    due_ = false;
    lock.unlock();
    if (reopen_.exchange(false)) reopen_own();
    // Its syncs wait for a commit's sync in flight: never beside a pay's.
    CheckpointSyncs syncs;
    // A failure (a writer holding the lock past the busy timeout) leaves the
    // pages for the next wake.
    int log = 0, copied = 0;
    bool ran = false;
    // A start over due, and whether the gate was tried for it.
    bool wanted = false, started = false, gated = false;
    // The run copies up to the last commit; the pin there keeps the WAL
    // from starting over at a request's commit meanwhile.
    if (own_) pin();
    int pinned = 0;
    {
      std::lock_guard g(pin_m_);
      pinned = pinned_ >= 0 ? pinned_frames_ : INT_MAX;
    }
    {
      // Off the mutex a commit may be writing: the worker never takes the
      // write lock from under it.
      NoWriteLock passive;
      // Past a failed sync nothing is copied: the next start finds the WAL
      // as the disk holds it.
      ran = own_ && !disk_failed(own_.raw()) &&
            sqlite3_wal_checkpoint_v2(own_.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) ==
                SQLITE_OK;
    }
    if (ran) {
      // Held back by a reader other than the pin.
      held_back_ = copied < std::min(log, pinned);
      const int restart_at = std::min(limits_.restart_pages, limits_.bound_pages);
      const bool due = log >= restart_at && (quick_lately() || log >= limits_.bound_pages / 2);
      // The bulk writers pause between their steps while the start over is
      // due; behind a reader holding frames back a pause would gain nothing.
      ask_for_start_over(due && !held_back_ && !let_go_now());
      // Limits that leave the bound to the commits leave them the gate too:
      // the worker starts over only when a run left nothing, as before.
      const bool commits_hold = limits_.wake_pages >= limits_.bound_pages;
      wanted = due && !held_back_ && !let_go_now() && !commits_hold;
      bool tried = false;
      if (commits_hold && due && copied == log && frames_.load(std::memory_order_acquire) == log) {
        tried = true;
        const auto asked = std::chrono::steady_clock::now();
        std::lock_guard g(conn_mutex_);
        MutexHold hold(asked);
        if (frames_.load(std::memory_order_acquire) == log) started = start_over(0);
      }
      if (wanted) {
        // The frames the commits added during the run are copied with the
        // requests at their gate: once they are few, or the runs shrink
        // them no more (four tills paying without a pause leave some after
        // every run). However long the WAL: the first run after a long
        // read let go copies its backlog for seconds, and what commits
        // added meanwhile, copied at the gate, synced the file with every
        // till waiting.
        const int left = std::max(0, frames_.load(std::memory_order_acquire) - copied);
        const bool shrinking = left < gate_left_;
        gate_left_ = left;
        if (left <= limits_.hold_pages || !shrinking) {
          started = start_over_gated(left);
          gated = true;
          gate_left_ = INT_MAX;
        }
      } else {
        gate_left_ = INT_MAX;
      }
      // Writers that take the mutex with no request's ask can outrun the
      // gate: at the bound the worker's hold copies what they left.
      if (!started && !tried) started = hold_the_bound(log, copied);
      if (started) ask_for_start_over(false);
    } else {
      ask_for_start_over(false);
    }
    // Under the bound the file may still hold a long WAL's frames from
    // before it started over; until it is back at the bound the worker
    // comes again after its rest, woken or not.
    const bool cut_later = ran && log < limits_.bound_pages && !cut_the_file();
    lock.lock();
    ++done_;
    // A start over due and put off for the frames left: the worker runs
    // again at once, so they shrink. One the gate could not make (a reader
    // in the WAL) waits for the rest.
    const bool again = wanted && !started && !gated;
    if (cut_later || again) due_ = true;
    // Wakes meanwhile stay due for the run after the rest. Past the bound
    // the worker runs without one until the WAL has started over.
    if (log < limits_.bound_pages && !again)
      rest_.wait_for(lock, limits_.rest, [&] { return stop_; });
  }
}

bool wait_for_the_wal_start_over(std::chrono::milliseconds most) {
  auto& a = start_over_ask();
  std::unique_lock g(a.m);
  return a.done.wait_for(g, most, [&] { return !a.asked; });
}

bool wal_start_over_asked() {
  auto& a = start_over_ask();
  std::lock_guard g(a.m);
  return a.asked;
}

namespace {
struct LongSnapshots {
  std::mutex m;
  std::condition_variable none;
  int open = 0;
  int waiting = 0;
};
LongSnapshots& long_snapshots() {
  static LongSnapshots l;
  return l;
}
}  // namespace

LongSnapshot::LongSnapshot() {
  std::lock_guard g(long_snapshots().m);
  ++long_snapshots().open;
}

LongSnapshot::~LongSnapshot() {
  auto& l = long_snapshots();
  {
    std::lock_guard g(l.m);
    --l.open;
  }
  l.none.notify_all();
}

bool LongSnapshot::wait_for_none(const std::function<bool()>& give_up) {
  auto& l = long_snapshots();
  std::unique_lock g(l.m);
  ++l.waiting;
  while (l.open > 0) {
    g.unlock();
    const bool stop = give_up();
    g.lock();
    if (stop) break;
    l.none.wait_for(g, std::chrono::milliseconds(50), [&] { return l.open == 0; });
  }
  --l.waiting;
  return l.open == 0;
}

int LongSnapshot::waiting() {
  std::lock_guard g(long_snapshots().m);
  return long_snapshots().waiting;
}

}  // namespace tarvo::db
