// api/frame/lib.h
//
// The API's shared state and its server. AppState is a record of shared
// pointers built once by the shell (or a test) and never changed after the
// server starts; every request works on the same objects. The five desktop
// services are interfaces whose defaults need no desktop: a state built
// without the shell cannot print, open links or show dialogs, serves no
// front-end files and answers the firewall and removable-disk questions as
// unknown.
//
// Lock order: an idempotency key lock, then backup_lock, then the database
// mutex; the session table locks are never held with the database mutex.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/frame/auth.h"
#include "api/frame/guard.h"
#include "api/frame/idempotency.h"
#include "api/frame/reads_ahead.h"
#include "core/backup/folder.h"
#include "core/store/db.h"
#include "core/store/read_pages.h"
#include "core/store/sqlite.h"

namespace tarvo::api {

namespace cloud {
class CloudClient;
}
namespace backup_routes {
class BackupMaker;
}

// The one connection of the process behind its mutex, and its file (empty
// for a database held in memory).
using Database = db::SharedDatabase;

using Failure = std::string;

class PrinterBridge {
 public:
  virtual ~PrinterBridge() = default;
  virtual std::expected<std::vector<std::string>, Failure> list_printers();
  virtual std::expected<void, Failure> print_raw(const std::string& printer,
                                                 std::span<const std::uint8_t> bytes);
};

class DesktopBridge {
 public:
  virtual ~DesktopBridge() = default;
  virtual std::expected<void, Failure> open_url(const std::string& url);
  virtual std::expected<void, Failure> reveal_path(const std::filesystem::path& path);
  // The chosen folder, none when the user cancelled.
  virtual std::expected<std::optional<std::filesystem::path>, Failure> pick_backup_folder();
};

struct Asset {
  std::string bytes;
  std::string media_type;
  // Bytes the store keeps for the program's life, sent as they are in place
  // of `bytes` when not empty: the file itself, or its Brotli stream when
  // `brotli` is set.
  std::string_view stored;
  bool brotli = false;
};

class WebAssets {
 public:
  virtual ~WebAssets() = default;
  // A file of the front end by its path without the leading "/"; none for
  // a path that names no file. `brotli_ok` when the browser takes a Brotli
  // stream as it is.
  virtual std::optional<Asset> asset(std::string_view path, bool brotli_ok);
};

struct FirewallStatus {
  std::optional<bool> public_network;
  std::optional<bool> firewall_rule;
};

class FirewallProbe {
 public:
  virtual ~FirewallProbe() = default;
  virtual FirewallStatus status();
};

// The disk questions of the backup folder checks.
using DiskProbe = backup::DiskProbe;

// Spreadsheets of the legacy import waiting between requests (two hours,
// ten per user), in memory only.
class UploadStore {
 public:
  struct Entry {
    std::string file_name;
    std::chrono::steady_clock::time_point created;
    std::shared_ptr<const std::string> data;
    std::int64_t owner = 0;
  };
  struct Got {
    std::string file_name;
    std::shared_ptr<const std::string> data;
  };
  std::string put(std::int64_t owner, std::string file_name, std::string bytes);
  Result<Got> get(std::int64_t owner, const std::string& id) const;
  void take(std::int64_t owner, const std::string& id);
  // For tests: the clock the store reads.
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };

 private:
  mutable std::mutex m_;
  std::map<std::string, Entry> entries_;
};

struct AppState {
  std::shared_ptr<Database> db;
  std::shared_ptr<auth::AuthState> auth;
  std::shared_ptr<const guard::GuardConfig> guard;
  std::shared_ptr<PrinterBridge> printers;
  std::shared_ptr<DesktopBridge> desktop;
  std::shared_ptr<WebAssets> web_assets;
  std::shared_ptr<FirewallProbe> firewall;
  std::shared_ptr<DiskProbe> disks;
  std::shared_ptr<std::mutex> backup_lock;
  std::shared_ptr<idempotency::KeyLocks> key_locks;
  std::shared_ptr<UploadStore> uploads;
  std::shared_ptr<cloud::CloudClient> cloud;  // not configured by default
  std::shared_ptr<backup_routes::BackupMaker> backups;  // makes none by default
  std::shared_ptr<ReadsAhead> reads_ahead;

  // The given three with the default bridges and empty tables.
  static AppState make(std::shared_ptr<Database> db, std::shared_ptr<auth::AuthState> auth,
                       guard::GuardConfig guard);
  AppState with_cloud_client(std::shared_ptr<cloud::CloudClient> c) &&;
  AppState with_backups(std::shared_ptr<backup_routes::BackupMaker> b) &&;
  AppState with_printers(std::shared_ptr<PrinterBridge> p) &&;
  AppState with_desktop(std::shared_ptr<DesktopBridge> d) &&;
  AppState with_web_assets(std::shared_ptr<WebAssets> w) &&;
  AppState with_firewall(std::shared_ptr<FirewallProbe> f) &&;
  AppState with_disks(std::shared_ptr<DiskProbe> d) &&;

  // Runs fn with the connection under the database mutex. A transaction an
  // earlier fault left open is rolled back first, and again after a fault
  // of fn. False when fn threw (the fault is swallowed here: the caller
  // answers 500 "internal").
  bool with_db(const std::function<void(Db&)>& fn) const;

  // Runs fn on a pooled read-only connection inside one read transaction,
  // without the database mutex. `first`, when given, runs before it under
  // the mutex on the shared connection (a short write the read needs, such
  // as bringing the books up to date); the reader's snapshot is taken
  // before the mutex is let go, so fn sees exactly what `first` left. A
  // failure of `first` is put in `refused` and fn does not run. A database
  // held in memory has no readers: fn then runs under the mutex. False on a
  // fault, as with_db.
  bool with_reader(const std::function<void(Db&)>& fn,
                   const std::function<Status(Db&)>& first = {},
                   std::optional<CoreError>* refused = nullptr) const;

  // Runs fn on an idle pooled reader inside one read transaction, or not at
  // all (none idle, or a database held in memory: fn would then wait for a
  // reader to open or take the mutex). For reads ahead that no answer
  // needs. False when fn did not run or threw.
  bool with_idle_reader(const std::function<void(Db&)>& fn) const;
  // The same with up to `extra` more readers of the pool beside it, each in
  // a read transaction of its own; the idle first, then new ones (the first
  // too) while the pool's connections are fewer than `room`.
  bool with_idle_readers(std::size_t extra, std::size_t room,
                         const std::function<void(Db&, db::SnapshotReaders)>& fn) const;

  // with_reader with up to `extra` more readers of the pool beside the
  // read's own (fewer or none when the pool has no room: it never waits for
  // one), every one pinned under the mutex, so all see one snapshot; the
  // mutex is held only for the pins. A database held in memory gives none.
  bool with_readers(std::size_t extra, const std::function<void(Db&, db::SnapshotReaders)>& fn,
                    const std::function<Status(Db&)>& first = {},
                    std::optional<CoreError>* refused = nullptr) const;

  // A till write's pages before it, when the disk was slow lately. The
  // shared connection holds most of them (the working set, the trees' upper
  // levels): the write's look-ups (`probe`) run there first from what the
  // system's cache holds, a short hold of the mutex; only what they missed
  // (pages of the file, frames of the WAL) is read on a reader, side by
  // side, and the look-ups tried again. Each try goes a level further down
  // the trees the last one read into, so on a cold start a scan takes
  // several; they go on while a try finds pages the last one did not read,
  // up to kProbeTriesAtMost: what is left the write reads under the mutex,
  // with every other till waiting behind it.
  static constexpr int kProbeTriesAtMost = 12;
  void probe_off_the_mutex(const std::function<db::Probe(Db&)>& probe) const;
  // A reader off the mutex: one idle, or one opened within the room (right
  // after a start the pool holds few, and a till without one reads under
  // the mutex, every other till waiting). Four tills paying at once take
  // four each beside the owner's reads: a pool's keep was too few for the
  // last.
  static constexpr std::size_t kReadersRoom = 2 * db::ReaderPool::kKept;
  bool with_a_reader(const std::function<void(Db&)>& fn) const;
  // Whether the shared connection's file system can read from its cache
  // alone (db::cache_only_reads_work), asked once on a reader off the mutex
  // (the question may read a byte of the file); false without a reader.
  bool cache_only_reads_work() const;
};

// AppState::with_idle_readers on `db`'s pool: for a read ahead that runs
// after its request, holding the database and nothing of the state.
bool with_idle_readers(Database& db, std::size_t extra, std::size_t room,
                       const std::function<void(Db&, db::SnapshotReaders)>& fn);

// The times a thread serving a request took the shared connection's mutex
// through the state (with_db, or a read's first step and pins) since the
// start: a test's proof of which requests wait for the till's writes.
std::uint64_t request_mutex_takes();

}  // namespace tarvo::api
