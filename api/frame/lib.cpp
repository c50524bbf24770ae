/*
 * Builds the state every request shares and gives its database work two ways to run: on the one
 * shared connection under its mutex, or on pooled readers inside read transactions. The smaller
 * entry points end in with_db, with_readers or with_idle_readers, which turn an exception from the
 * work into a logged line and a false result. A read that depends on a write runs that write first
 * under the mutex and pins its snapshot before letting go. Uploads waiting between requests live
 * here too, in a map with its own mutex.
 */
#include "api/frame/lib.h"

#include "api/backup_routes.h"
#include "api/cloud.h"
#include "api/frame/connections.h"
#include "core/store/cache_only.h"
#include "core/store/lock_report.h"
#include "core/store/wal_writes.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <system_error>

namespace tarvo::api {

namespace {

// The cause of a 500 "internal" goes to the log, never to the answer.
void log_fault(std::string_view where) {
  // Rethrows the exception being handled to learn its type, so this may be called only from inside
  // a catch block; elsewhere the bare throw ends the process.
  try {
    throw;
  } catch (const std::exception& e) {
    spdlog::error("database work fault: {}: {}", where, e.what());
  } catch (...) {
    spdlog::error("database work fault: {}", where);
  }
}

// Relaxed order is enough: the count stands alone and no other data is published through it.
std::atomic<std::uint64_t> g_request_takes{0};

// Taken on a connection's thread: a request waits for the mutex.
void count_take() {
  if (connections::current()) g_request_takes.fetch_add(1, std::memory_order_relaxed);
}

void log_reader_failure(std::string_view step, const CoreError& e) {
  spdlog::error("reader failure: {}: error={}", step, tarvo::error::diagnostic(e));
}

}  // namespace

// Having no printers is a success with an empty list, while print_raw fails: a caller can show the
// list without handling an error.
std::expected<std::vector<std::string>, Failure> PrinterBridge::list_printers() {
  return std::vector<std::string>{};
}
std::expected<void, Failure> PrinterBridge::print_raw(const std::string&,
                                                      std::span<const std::uint8_t>) {
  return std::unexpected(Failure("printing is not available here"));
}

std::expected<void, Failure> DesktopBridge::open_url(const std::string&) {
  return std::unexpected(Failure("no native opener"));
}
std::expected<void, Failure> DesktopBridge::reveal_path(const std::filesystem::path&) {
  return std::unexpected(Failure("no native opener"));
}
std::expected<std::optional<std::filesystem::path>, Failure> DesktopBridge::pick_backup_folder() {
  return std::unexpected(Failure("no native dialog"));
}

std::optional<Asset> WebAssets::asset(std::string_view, bool) { return std::nullopt; }

FirewallStatus FirewallProbe::status() { return {}; }

AppState AppState::make(std::shared_ptr<Database> db, std::shared_ptr<auth::AuthState> auth,
                        guard::GuardConfig guard) {
  AppState s;
  s.db = std::move(db);
  s.auth = std::move(auth);
  s.guard = std::make_shared<const guard::GuardConfig>(std::move(guard));
  s.printers = std::make_shared<PrinterBridge>();
  s.desktop = std::make_shared<DesktopBridge>();
  s.web_assets = std::make_shared<WebAssets>();
  s.firewall = std::make_shared<FirewallProbe>();
  s.disks = std::make_shared<DiskProbe>();
  s.backup_lock = std::make_shared<std::mutex>();
  s.key_locks = std::make_shared<idempotency::KeyLocks>();
  s.uploads = std::make_shared<UploadStore>();
  // Takes s.db, not the parameter, which was moved from above and is null by now.
  s.cloud = cloud::CloudClient::with_defaults(s.db);
  s.backups = std::make_shared<backup_routes::BackupMaker>();
  s.reads_ahead = std::make_shared<ReadsAhead>();
  return s;
}

// Like the other with_ methods it consumes a temporary state, so calls chain after make. The
// std::move in the return is needed: *this is an lvalue here and would otherwise be copied.
AppState AppState::with_cloud_client(std::shared_ptr<cloud::CloudClient> c) && {
  cloud = std::move(c);
  return std::move(*this);
}

AppState AppState::with_backups(std::shared_ptr<backup_routes::BackupMaker> b) && {
  backups = std::move(b);
  return std::move(*this);
}

AppState AppState::with_printers(std::shared_ptr<PrinterBridge> p) && {
  printers = std::move(p);
  return std::move(*this);
}
AppState AppState::with_desktop(std::shared_ptr<DesktopBridge> d) && {
  desktop = std::move(d);
  return std::move(*this);
}
AppState AppState::with_web_assets(std::shared_ptr<WebAssets> w) && {
  web_assets = std::move(w);
  return std::move(*this);
}
AppState AppState::with_firewall(std::shared_ptr<FirewallProbe> f) && {
  firewall = std::move(f);
  return std::move(*this);
}
AppState AppState::with_disks(std::shared_ptr<DiskProbe> d) && {
  disks = std::move(d);
  return std::move(*this);
}

std::uint64_t request_mutex_takes() { return g_request_takes.load(std::memory_order_relaxed); }

// True means only that fn did not throw; an error fn met without throwing must travel out through
// its captures. The mutex is not recursive, so fn must not call back into anything that takes it.
bool AppState::with_db(const std::function<void(Db&)>& fn) const {
  // Where its commit writes, in the system's cache before the mutex.
  db::warm_wal_ends();
  // These locals end in reverse order: the hold, then the lock, and this one last, once the mutex
  // is free. Declared below the lock, its work would run while others still wait.
  db::AfterMutex after;  // runs what the hold leaves for after it
  db::MutexAsk ask;
  std::lock_guard lock(db->mutex);
  db::MutexHold hold(ask);
  count_take();
  // A fault may have left a transaction open; nothing of it may leak into
  // the next request's work.
  db->conn.rollback_stray();
  try {
    fn(db->conn);
    return true;
  } catch (...) {
    log_fault("shared connection");
    db->conn.rollback_stray();
    return false;
  }
}

bool AppState::with_reader(const std::function<void(Db&)>& fn,
                           const std::function<Status(Db&)>& first,
                           std::optional<CoreError>* refused) const {
  return with_readers(0, [&](Db& reader, db::SnapshotReaders) { fn(reader); }, first, refused);
}

bool AppState::with_idle_reader(const std::function<void(Db&)>& fn) const {
  // No extra readers and a room of 0, so nothing new is opened for this call.
  return with_idle_readers(0, 0, [&](Db& reader, db::SnapshotReaders) { fn(reader); });
}

bool AppState::with_a_reader(const std::function<void(Db&)>& fn) const {
  return with_idle_readers(0, kReadersRoom, [&](Db& reader, db::SnapshotReaders) { fn(reader); });
}

bool AppState::cache_only_reads_work() const {
  // -1 is not asked yet, 0 no, 1 yes. The answer is kept for the process, not per state. A call
  // that got no reader stores nothing, so a later one asks again.
  static std::atomic<int> known{-1};
  if (const int k = known.load(std::memory_order_relaxed); k >= 0) return k == 1;
  bool works = false;
  if (!with_a_reader([&](Db& reader) { works = db::cache_only_reads_work(reader.raw()); })) return false;
  known.store(works ? 1 : 0, std::memory_order_relaxed);
  return works;
}

// Gives no result, since the write that follows reads whatever is still absent. Say the first try
// misses pages 5 and 9 and they are read; the second misses 12, which is new, so it is read too;
// if the third misses 12 again, the loop stops.
void AppState::probe_off_the_mutex(const std::function<db::Probe(Db&)>& probe) const {
  db::Probe last;
  for (int tries = 0; tries < kProbeTriesAtMost; ++tries) {
    db::Probe missed;
    if (!with_db([&](Db& db) { missed = probe(db); }) || !missed.missed()) return;
    // Only what the last try read again: the cache does not keep it.
    if (tries > 0 && missed.within(last)) return;
    if (!with_a_reader([&](Db& reader) { missed.read_on(reader); })) return;
    last = std::move(missed);
  }
}

bool AppState::with_idle_readers(std::size_t extra, std::size_t room,
                                 const std::function<void(Db&, db::SnapshotReaders)>& fn) const {
  // The api:: is required: the member of the same name hides the free function.
  return api::with_idle_readers(*db, extra, room, fn);
}

bool with_idle_readers(Database& db, std::size_t extra, std::size_t room,
                       const std::function<void(Db&, db::SnapshotReaders)>& fn) {
  if (db.path.empty()) return false;
  // The idle first; new ones only within the room.
  std::vector<db::ReaderPool::Lease> spare = db.readers.take_spare(db.path, 1 + extra, room);
  if (spare.empty()) return false;
  // The first lease is the main reader and the rest are helpers, possibly fewer than asked. The
  // leases are declared before the transactions, so they outlive them on every way out.
  Db& reader = spare.front().db();
  db::ReadAheadWatch watch;
  try {
    auto tx = reader.begin();
    if (!tx) return false;
    if (auto st = db::pin_snapshot(reader); !st) return false;
    // Each its own snapshot: what they read is a hint, and pinning them
    // together would take the mutex.
    std::vector<Tx> more_tx;
    std::vector<Db*> more;
    for (std::size_t i = 1; i < spare.size(); ++i) {
      auto& l = spare[i];
      auto t = l.db().begin();
      // A helper that cannot begin or pin is left out and fn gets fewer readers; only the main
      // reader's failure gives up the whole call.
      if (!t) continue;
      if (auto st = db::pin_snapshot(l.db()); !st) {
        t->rollback();
        continue;
      }
      more_tx.push_back(std::move(*t));
      more.push_back(&l.db());
    }
    fn(reader, more);
    for (auto& t : more_tx) t.rollback();
    tx->rollback();
    return true;
  } catch (...) {
    log_fault("a read ahead");
    for (auto& l : spare) l.db().rollback_stray();  // its own reader among them
    return false;
  }
}

bool AppState::with_readers(std::size_t extra,
                            const std::function<void(Db&, db::SnapshotReaders)>& fn,
                            const std::function<Status(Db&)>& first,
                            std::optional<CoreError>* refused) const {
  // In this branch fn runs under the mutex, so even a read passed here must not take it again.
  if (db->path.empty()) {
    return with_db([&](Db& conn) {
      if (first) {
        if (auto st = first(conn); !st) {
          if (refused) refused->emplace(st.error());
          return;
        }
      }
      fn(conn, {});
    });
  }
  auto lease = db->readers.take(db->path);
  if (!lease) {
    log_reader_failure("open", lease.error());
    return false;
  }
  std::vector<db::ReaderPool::Lease> spare;
  if (extra > 0) spare = db->readers.take_spare(db->path, extra);
  std::vector<Db*> more;
  for (auto& l : spare) more.push_back(&l.db());
  Db& reader = lease->db();
  db::ReadAheadWatch watch;
  try {
    auto tx = reader.begin();
    if (!tx) {
      log_reader_failure("begin", tx.error());
      return false;
    }
    std::vector<Tx> more_tx;
    for (Db* m : more) {
      auto t = m->begin();
      if (!t) {
        log_reader_failure("begin", t.error());
        // Unlike in with_idle_readers, one failing helper fails the whole read.
        return false;
      }
      more_tx.push_back(std::move(*t));
    }
    // The first read fixes the snapshot of the transaction; taken while
    // every write waits on the mutex, it is the same on every reader.
    if (first || !more.empty()) {
      // The transactions were begun before this point, so the hold covers only `first` and the
      // pins. The block closes before fn runs. A lone reader without `first` skips the mutex
      // altogether.
      db::AfterMutex after;
      db::MutexAsk ask;
      std::lock_guard lock(db->mutex);
      db::MutexHold hold(ask);
      count_take();
      if (first) {
        db->conn.rollback_stray();
        try {
          if (auto st = first(db->conn); !st) {
            if (refused) refused->emplace(st.error());
            // A refusal is not a fault: true is returned although fn never ran, and the error is
            // told only through `refused`.
            return true;
          }
        } catch (...) {
          log_fault("a read's first step");
          db->conn.rollback_stray();
          return false;
        }
      }
      // Must come after `first`: pinned earlier, the snapshot would lack what it has just written.
      if (auto st = db::pin_snapshot(reader); !st) {
        log_reader_failure("snapshot", st.error());
        return false;
      }
      for (Db* m : more)
        if (auto st = db::pin_snapshot(*m); !st) {
          log_reader_failure("snapshot", st.error());
          return false;
        }
    } else if (auto st = db::pin_snapshot(reader); !st) {
      log_reader_failure("snapshot", st.error());
      return false;
    }
    fn(reader, more);
    // Nothing was written: the end of the transactions only lets the
    // snapshot go.
    for (Tx& t : more_tx) t.rollback();
    tx->rollback();
    return true;
  } catch (...) {
    log_fault("reader");
    // The leases live outside the try block, so these readers are still held here and go back to
    // the pool with no transaction open.
    reader.rollback_stray();
    for (Db* m : more) m->rollback_stray();
    return false;
  }
}

namespace {
std::string new_uuid_v4() {
  unsigned char b[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // from what it has got.
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the OS random number generator is unavailable");
    }
    got += static_cast<std::size_t>(n);
  }
  // Sets the version and variant bits of a version 4 UUID and keeps the other bits random: byte 6
  // of 0xa7 becomes 0x47, byte 8 of 0xff becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  // 32 lower-case hex digits, without hyphens: the id the front end keeps.
  char out[33];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return out;
}

// Ages are cut to whole seconds and compared with "greater than": at 7199.9 seconds the age is
// 7199 and the upload still lives, at 7200 it has expired. That makes exactly two hours.
constexpr long long kUploadLifeSeconds = 7199;
constexpr std::size_t kUploadsPerUser = 10;
}  // namespace

std::string UploadStore::put(std::int64_t owner, std::string file_name, std::string bytes) {
  std::lock_guard l(m_);
  auto t = now();
  auto age = [&](const Entry& e) {
    return std::chrono::duration_cast<std::chrono::seconds>(t - e.created).count();
  };
  // Drops the expired uploads of every owner, not just this one; no timer does it, so they stay in
  // memory until some put.
  std::erase_if(entries_, [&](const auto& kv) { return age(kv.second) > kUploadLifeSeconds; });
  for (;;) {
    // Recounts after each removal. With ten held, the oldest goes, the next pass counts nine and
    // stops, and the new one makes ten again. Past the break, `oldest` is a real entry because the
    // count is above zero.
    std::size_t count = 0;
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.owner != owner) continue;
      ++count;
      if (oldest == entries_.end() || it->second.created < oldest->second.created) oldest = it;
    }
    if (count < kUploadsPerUser) break;
    entries_.erase(oldest);
  }
  std::string id = new_uuid_v4();
  entries_[id] = Entry{std::move(file_name), t,
                       std::make_shared<const std::string>(std::move(bytes)), owner};
  return id;
}

// Unknown, expired and another owner's ids all give the same answer, so a caller cannot learn that
// someone else's id exists. The data is shared, not copied, and outlives the entry's removal.
Result<UploadStore::Got> UploadStore::get(std::int64_t owner, const std::string& id) const {
  std::lock_guard l(m_);
  auto it = entries_.find(id);
  if (it != entries_.end() && it->second.owner == owner &&
      std::chrono::duration_cast<std::chrono::seconds>(now() - it->second.created).count() <=
          kUploadLifeSeconds)
    return Got{it->second.file_name, it->second.data};
  return fail(CoreError::not_found("الملف ده مش موجود. ارفعه تاني."));
}

// Only removes, returning nothing: the bytes come from an earlier get. An unknown id or another
// owner's is ignored, so repeating the call does no harm.
void UploadStore::take(std::int64_t owner, const std::string& id) {
  std::lock_guard l(m_);
  auto it = entries_.find(id);
  if (it != entries_.end() && it->second.owner == owner) entries_.erase(it);
}

}  // namespace tarvo::api
