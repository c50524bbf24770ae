// core/store/db.h
//
// The shop's data folder and its one SQLite database. The folder holds
// "tarvo.db" (WAL mode), "tarvo.lock" (held exclusively for the life of the
// process, so a second copy of the program is refused at once),
// "tarvo.db.created" (the marker that turns a vanished database into a hard
// failure instead of a silent new empty one) and "tarvo-zemil.log" (failed
// starts). `open` and `open_existing` open one database file, set the
// connection's pragmas and bring the schema to the latest version; a file
// made by a newer build is refused before anything in it changes. Nothing is
// ever deleted or moved on a failure.
//
// The shell calls open_data_folder once per process before anything else
// touches the data. A Database owns its connection and is used by one thread
// at a time (the connection is opened without SQLite's own mutex).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <functional>
#include <span>
#include <vector>

#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::db {

inline constexpr int kBusyTimeoutMs = 5000;

struct Database {
  Db db;
  std::filesystem::path path;
};

// A read-only connection on the database file: opened read-only and with
// query_only set, so any write through it fails at once; the busy timeout
// of the program's own connection.
Result<Db> open_reader(const std::filesystem::path& file);

// The first read of a read transaction begun on a reader: it fixes the
// committed state the transaction sees. Readers pinned while the mutex
// every write holds is held all see the same one.
Status pin_snapshot(Db& reader);

// Readers pinned to the snapshot of a read's own connection, handed to the
// read so it may spread independent parts over them, one thread to a
// connection. Empty: the read runs on its own connection alone.
using SnapshotReaders = std::span<Db* const>;

// Read-only connections kept for reads that write nothing, so they run
// beside the shared connection without its mutex (WAL: each read
// transaction sees one committed state). A connection is opened when none
// is idle and kept after, up to kKept of them; each keeps its own prepared
// statements. After a restore, clear() drops them, so no read lands on the
// file set aside.
class ReaderPool {
 public:
  // The room a read spread over spare readers opens new ones within.
  static constexpr std::size_t kIdle = 4;
  // Kept idle: four tills' pays read ahead on up to this many at once, and
  // one opened again for each would read the schema from a busy disk.
  static constexpr std::size_t kKept = 3 * kIdle;

  class Lease {
   public:
    Lease(Lease&& o) noexcept : pool_(o.pool_), db_(std::move(o.db_)), generation_(o.generation_) {
      o.pool_ = nullptr;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Db& db() { return db_; }

   private:
    friend class ReaderPool;
    Lease(ReaderPool* pool, Db db, std::uint64_t generation)
        : pool_(pool), db_(std::move(db)), generation_(generation) {}
    ReaderPool* pool_;
    Db db_;
    std::uint64_t generation_;
  };

  ReaderPool() = default;
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  Result<Lease> take(const std::filesystem::path& file);
  // An idle reader, or none: never opens one.
  std::optional<Lease> take_idle();
  // Up to `most` readers without waiting for one: the idle first, then new
  // ones while the pool's connections, leased ones counted, are fewer than
  // `room`; fewer or none past that. Those past kKept close as they come back.
  std::vector<Lease> take_spare(const std::filesystem::path& file, std::size_t most, std::size_t room = kIdle);
  void clear();
  // Runs on each reader as it opens: the plan tests trace what readers run.
  void set_on_open(std::function<void(Db&)> hook);
  std::size_t idle() const;

 private:
  void give_back(Db db, std::uint64_t generation);
  // A new reader that has read its schema, so its pin under the writers'
  // mutex is short, after the open hook.
  Result<Db> open_warm(const std::filesystem::path& file);
  mutable std::mutex m_;
  std::vector<Db> idle_;
  std::size_t leased_ = 0;
  std::uint64_t generation_ = 0;
  std::function<void(Db&)> on_open_;
};

// The one live connection of the running program behind its mutex, and
// its file (empty for a database held in memory). Every holder locks the
// mutex for one operation; a restore replaces `conn` in place under it, so
// every holder works on the restored data afterwards. The readers serve
// the reads that write nothing, without the mutex.
class WalCheckpointer;

struct SharedDatabase {
  std::mutex mutex;
  Db conn;
  std::filesystem::path path;
  ReaderPool readers;
  // The WAL worker of `conn`, when one runs (set and cleared under `mutex`):
  // a restore that replaces the file attaches it to the new connection.
  WalCheckpointer* checkpoints = nullptr;
};

// Opens (and with `create`, creates) one database file, configures and
// migrates it.
Result<Database> open(const std::filesystem::path& path, bool create);

// The same without create, giving only the connection (database copies).
Result<Db> open_existing(const std::filesystem::path& path);

// Reads the file through a connection that never checkpoints nor touches
// the -shm, refusing a newer build's file or a damaged one (unreadable
// header or schema, or cut short of pages the WAL does not hold); the database
// and its -wal and -shm stay byte for byte as they were, pass or fail.
Status check_untouched(const std::filesystem::path& path);

// Whether closing the connection folds its WAL into the database file. Off
// while a start is still being checked, so a refused start leaves the WAL.
Status set_checkpoint_on_close(Db& conn, bool on);

// journal_mode WAL, synchronous FULL (LazyCommits for the commits a power
// cut may lose), foreign keys on, busy timeout 5 s.
Status configure(Db& db);

// Gathers the query planner's statistics from a sample of each index, so
// it takes a few milliseconds on years of data. Run at start-up and after
// the day close, never inside a request.
Status refresh_statistics(Db& db);
// The same through a short-lived connection of its own on `file` (the
// database of `db`, whose holder keeps its writes out meanwhile), so the
// pages the sample reads never stay in `db`'s cache. On `db` itself when
// `file` is empty (a database in memory).
Status refresh_statistics(Db& db, const std::filesystem::path& file);
// The same on the shared connection `db` beside the tills, with its
// `mutex` taken a table at a time and nothing read from the disk under
// it: each table's sample is read first off the mutex on a reader of
// `file`, then again under the mutex from memory only; a page the system's
// cache lost since gives the table up before its read, to be read off the
// mutex (with the kStatisticsReadAhead pages after it) and tried again.
// The shared connection's own commits leave its cache, the till's set in
// it, as it is. A table not gathered in kStatisticsTries tries keeps the
// statistics it has: the answer counts those. All under the mutex when
// `file` is empty (a database in memory).
Result<std::int64_t> refresh_statistics(std::mutex& mutex, Db& db, const std::filesystem::path& file);
inline constexpr std::int64_t kSampleRows = 1000;
inline constexpr int kStatisticsTries = 200;
inline constexpr int kStatisticsReadAhead = 32;
// Whether the planner has statistics of this file at all.
Result<bool> has_statistics(Db& db);

inline constexpr std::string_view kDatabaseFile = "tarvo.db";
inline constexpr std::string_view kLockFile = "tarvo.lock";
inline constexpr std::string_view kMarkerFile = "tarvo.db.created";
inline constexpr std::string_view kLogFile = "tarvo-zemil.log";
inline constexpr std::string_view kAppVersion = TARVO_APP_VERSION;

// Numbered in this order; the names are the kinds' text in the log.
enum class OpenErrorKind : std::uint8_t {
  FolderUnavailable,
  PermissionDenied,
  DiskFull,
  AlreadyRunning,
  Locked,
  Corrupt,
  TooNew,
  Missing,
  Other,
};
std::string_view kind_name(OpenErrorKind kind);

struct OpenError {
  std::filesystem::path folder;
  std::filesystem::path database;
  std::string detail;  // English, for the log
  OpenErrorKind kind = OpenErrorKind::Other;
};

// The open "tarvo.lock" holding its exclusive lock; closing it releases the
// lock.
class LockFile {
 public:
  LockFile() = default;
  explicit LockFile(int fd) : fd_(fd) {}
  LockFile(LockFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  LockFile& operator=(LockFile&& o) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() { close(); }
  void close();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct OpenedStore {
  // Declared first so it is released last: the database closes (and
  // checkpoints its WAL) while the lock is still held.
  LockFile lock;
  Database database;
  bool created = false;  // this call created tarvo.db and its marker
};

// Creates the folder when needed, takes the lock without waiting, then opens
// the existing database (writing a missing marker) or creates a new one
// with its marker. A marker without a database, or beside a file without a
// database header (zero length above all), is Missing. The files are
// checked before they are opened for real (writable, check_untouched), so a
// refused start changes none of them.
std::expected<OpenedStore, OpenError> open_data_folder(const std::filesystem::path& folder);

// The open-error kind of an operating-system error; the flag is set only for
// the failure to create the data folder, and picks the fallback kind.
OpenErrorKind classify_io_error(const std::error_code& error, bool creating_folder);

// The kind of a failed db::open.
OpenErrorKind open_error_kind(const CoreError& error);

// An OpenError for the shell's own start-up failures.
OpenError open_error(const std::filesystem::path& folder, OpenErrorKind kind, std::string detail);

// The Arabic explanation shown to the user; `log_path` is where the failure
// was logged, when it was.
std::string open_error_text(const OpenError& error,
                            const std::optional<std::filesystem::path>& log_path);
// The same followed by the offer to restore from a backup (shown for
// Corrupt, Missing and Other).
std::string open_error_text_with_restore(const OpenError& error,
                                         const std::optional<std::filesystem::path>& log_path);

// One log entry (five lines).
std::string startup_failure_report(const OpenError& error);
// Appends the entry to the folder's log, else to the same file name in the
// system's temporary folder; the file that took it, or none.
std::optional<std::filesystem::path> log_startup_failure(const OpenError& error);

// Copies the data of an earlier build's folder into a new folder that holds
// neither database nor marker; the old folder keeps its files. True when
// something was copied.
std::expected<bool, std::error_code> move_from_old_folder(const std::filesystem::path& new_folder,
                                                          const std::filesystem::path& old_folder);

struct VersionReport {
  std::string app_version;
  std::int64_t schema_version = 0;
  std::int64_t latest_schema_version = 0;
  std::string server_time;
};
Result<VersionReport> version_report(Db& db);

}  // namespace tarvo::db
