#include "core/store/db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/base/stop.h"
#include "core/base/time.h"
#include "core/store/lock_report.h"
#include "core/store/page_names.h"
#include "core/store/migrations.h"
#include "core/store/read_pages.h"
#include "core/store/replace.h"
#include "core/store/wal_writes.h"

namespace tarvo::db {

namespace {

Status refuse_newer(Db& conn) {
  TRY(auto version, conn.one<std::int64_t>("PRAGMA user_version"));
  if (version.value_or(0) > migrations::kLatestSchemaVersion) {
    return fail(CoreError::database_too_new(*version, migrations::kLatestSchemaVersion));
  }
  return {};
}

CoreError corrupt(std::string message) {
  DbError d;
  d.code = SQLITE_CORRUPT;
  d.extended_code = SQLITE_CORRUPT;
  d.message = std::move(message);
  return CoreError::db(std::move(d));
}

// A lock another program holds (a write transaction of a support tool) is
// waited for in SQLite's own steps, within the busy timeout counted from
// the ask of the oldest request waiting for the shared mutex, this hold's
// own among them: a request behind the mutex never waits a whole timeout
// more for its turn at the same lock.
int wait_while_busy(void*, int tries) {
  thread_local std::chrono::steady_clock::time_point first;
  const auto now = lock_clock();
  if (tries == 0) first = now;
  note_busy_try();
  const auto until = busy_wait_since(first) + std::chrono::milliseconds(kBusyTimeoutMs);
  if (now >= until) return 0;
  static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  const auto step = std::chrono::milliseconds(tries < 12 ? kSteps[tries] : 100);
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, until - now));
  return 1;
}

Result<Db> open_connection(const std::filesystem::path& path, bool create) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  TRY(Db conn, Db::open(path.string(), flags));
  name_connection(conn.raw(), "shared");
  conn.set_immediate_transactions(true);
  // Until the open has succeeded, closing must not fold the WAL into a file
  // that may be refused.
  TRY(set_checkpoint_on_close(conn, false));
  // A newer build's file is refused before any pragma could change it.
  TRY(refuse_newer(conn));
  if (sqlite3_db_readonly(conn.raw(), "main") == 1) {
    DbError d;
    d.code = SQLITE_READONLY;
    d.extended_code = SQLITE_READONLY;
    d.message = "the database file cannot be written";
    return fail(CoreError::db(std::move(d)));
  }
  TRY(configure(conn));
  if (int rc = sqlite3_busy_handler(conn.raw(), wait_while_busy, nullptr); rc != SQLITE_OK)
    return fail(sqlite_error(conn.raw(), rc));
  TRY(migrations::run(conn));
  TRY(set_checkpoint_on_close(conn, true));
  return conn;
}

}  // namespace

namespace {

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The WAL as the connection's own handle reads it: a descriptor of our
// own, once closed, would drop the locks the process holds on the file.
std::string read_wal(Db& conn) {
  std::string out;
  sqlite3_file* wal = nullptr;
  if (sqlite3_file_control(conn.raw(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) != SQLITE_OK ||
      !wal || !wal->pMethods)
    return out;
  sqlite3_int64 size = 0;
  if (wal->pMethods->xFileSize(wal, &size) != SQLITE_OK || size <= 0) return out;
  out.resize(static_cast<std::size_t>(size));
  constexpr sqlite3_int64 kChunk = 1 << 20;
  for (sqlite3_int64 at = 0; at < size; at += kChunk) {
    const int n = static_cast<int>(std::min(kChunk, size - at));
    if (wal->pMethods->xRead(wal, out.data() + at, n, at) != SQLITE_OK) {
      out.resize(static_cast<std::size_t>(at));
      break;
    }
  }
  return out;
}

// The pages the WAL holds up to its last commit: frames whose salts are
// the header's, in order.
std::vector<bool> wal_pages(const std::string& w, std::uint32_t page_size, std::uint32_t pages) {
  std::vector<bool> held(static_cast<std::size_t>(pages) + 1, false);
  if (w.size() < 32) return held;
  const auto* h = reinterpret_cast<const unsigned char*>(w.data());
  if (be32(h + 8) != page_size) return held;
  std::vector<std::uint32_t> pending;
  for (std::size_t off = 32; off + 24 + page_size <= w.size(); off += 24 + page_size) {
    const auto* f = h + off;
    if (std::memcmp(f + 8, h + 16, 8) != 0) break;
    pending.push_back(be32(f));
    if (be32(f + 4) != 0) {  // a commit frame
      for (auto pg : pending)
        if (pg <= pages) held[pg] = true;
      pending.clear();
    }
  }
  return held;
}

}  // namespace

Status check_untouched(const std::filesystem::path& path) {
  TRY(Db conn, Db::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
  name_connection(conn.raw(), "start check");
  TRY(set_checkpoint_on_close(conn, false));
  // Exclusive locking before the first read keeps the WAL index in private
  // memory: the -shm file is never opened, and nothing is written anywhere.
  TRY(conn.one<std::string>("PRAGMA locking_mode = EXCLUSIVE"));
  TRY(conn.exec_script("PRAGMA query_only = 1"));
  TRY(refuse_newer(conn));
  TRY(conn.one<std::int64_t>("SELECT count(*) FROM sqlite_schema"));
  // A file cut short: every page past its end must come from the WAL.
  // Cheaper than reading every page, which takes seconds on years of data.
  TRY(auto page_size, conn.one<std::int64_t>("PRAGMA page_size"));
  TRY(auto page_count, conn.one<std::int64_t>("PRAGMA page_count"));
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || !page_size || *page_size <= 0 || !page_count) return {};
  const auto ps = static_cast<std::uint64_t>(*page_size);
  const auto in_file = size / ps;
  const auto pages = static_cast<std::uint64_t>(*page_count);
  if (size % ps != 0 && in_file < pages)
    return fail(corrupt("the database file ends inside a page"));
  if (in_file >= pages) return {};
  auto held = wal_pages(read_wal(conn), static_cast<std::uint32_t>(ps),
                        static_cast<std::uint32_t>(pages));
  for (std::uint64_t pg = in_file + 1; pg <= pages; ++pg)
    if (!held[pg])
      return fail(corrupt("the database file holds " + std::to_string(in_file) + " of its " +
                          std::to_string(pages) + " pages"));
  return {};
}

Status set_checkpoint_on_close(Db& conn, bool on) {
  int rc = sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, on ? 0 : 1, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite_error(conn.raw(), rc));
  return {};
}

Status configure(Db& db) {
  // journal_mode answers with a row, so it is stepped as a query.
  TRY(db.one<std::string>("PRAGMA journal_mode = WAL"));
  // A commit syncs the WAL before it returns, so losing power loses no sale
  // a receipt was printed for; what may be lost runs under LazyCommits.
  TRY(db.exec_script("PRAGMA synchronous = FULL"));
  // 4 MiB instead of SQLite's 2: the carts and hot rows. The shared
  // connection's is sized again for the till's working set and kept warm
  // (sales::WorkingSet), so a busy disk that pushes the kernel's cache out
  // puts no read of it under the mutex.
  TRY(db.exec_script("PRAGMA cache_size = -4096"));
  TRY(db.exec_script("PRAGMA foreign_keys = ON"));
  int rc = sqlite3_busy_timeout(db.raw(), kBusyTimeoutMs);
  if (rc != SQLITE_OK) return fail(sqlite_error(db.raw(), rc));
  return {};
}

namespace {

// The tables the planner's statistics cover: every ordinary one, not the
// search index's own (an FTS table's shadow tables): only the index reads
// their rows, by key, and ANALYZE would count them by reading them whole
// (15 MiB of the 22 a busy shop's statistics read). Each with what its
// sample reads: the first kSampleRows entries of each index in its order
// and, when no index covers every row, the table whole (ANALYZE counts it).
struct Analyzed {
  std::string table;
  std::vector<std::string> sample;
};

Result<std::vector<Analyzed>> analyzed_tables(Db& db) {
  std::vector<Analyzed> out;
  std::vector<bool> without_rowid;
  TRY(db.each("SELECT name, wr FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
              "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name",
              [&](const Stmt& st) {
                out.push_back({st.text(0), {}});
                without_rowid.push_back(st.i64(1) != 0);
              }));
  for (std::size_t i = 0; i < out.size(); ++i) {
    Analyzed& t = out[i];
    const std::string table = quoted_identifier(t.table);
    // And the statistics, which the gathering rewrites.
    t.sample = {"SELECT count(*) FROM sqlite_stat1"};
    bool counted = true;
    TRY(db.each("SELECT l.name, l.partial, l.origin, coalesce(s.sql, '') FROM pragma_index_list(?1) AS l "
                "LEFT JOIN sqlite_schema AS s ON s.type = 'index' AND s.name = l.name",
                [&](const Stmt& st) {
                  const std::string where = st.i64(1) != 0 ? partial_index_condition(st.text(3)) : std::string();
                  if (st.i64(1) == 0) counted = false;
                  std::string sql = "SELECT count(*) FROM (SELECT 1 FROM " + table;
                  // A table without rowid is its key's tree.
                  if (!(without_rowid[i] && st.text(2) == "pk")) sql += " INDEXED BY " + quoted_identifier(st.text(0));
                  if (!where.empty()) sql += " WHERE " + where;
                  t.sample.push_back(sql + " LIMIT " + std::to_string(kSampleRows) + ")");
                },
                t.table));
    if (counted) t.sample.push_back("SELECT count(*) FROM " + table);
  }
  return out;
}

Status analyze(Db& db, const std::string& table) {
  LazyCommits lazy(db);  // gathered again at the next start
  TRY(db.one<std::int64_t>("PRAGMA analysis_limit = " + std::to_string(kSampleRows)));
  return db.exec_script("ANALYZE " + quoted_identifier(table));
}

}  // namespace

Status refresh_statistics(Db& db) {
  TRY(auto tables, analyzed_tables(db));
  stop::hold_point("statistics.analyze");
  // One transaction, one commit.
  TRY(auto tx, db.begin_immediate());
  for (const Analyzed& t : tables) TRY(analyze(db, t.table));
  return tx.commit();
}

Status refresh_statistics(Db& db, const std::filesystem::path& file) {
  if (file.empty()) return refresh_statistics(db);
  // The sample reads a few thousand pages no request wants: on a
  // connection of its own with SQLite's small cache they leave with it
  // instead of filling the shared connection's.
  TRY(Db own, Db::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
  name_connection(own.raw(), "statistics");
  TRY(set_checkpoint_on_close(own, false));
  int rc = sqlite3_busy_timeout(own.raw(), kBusyTimeoutMs);
  if (rc != SQLITE_OK) return fail(sqlite_error(own.raw(), rc));
  return refresh_statistics(own);
}

Result<std::int64_t> refresh_statistics(std::mutex& mutex, Db& db, const std::filesystem::path& file) {
  if (file.empty()) {
    MutexAsk ask;
    std::lock_guard g(mutex);
    MutexHold hold(ask);
    TRY(refresh_statistics(db));
    return 0;
  }
  const auto began = std::chrono::steady_clock::now();
  TRY(Db reader, open_reader(file));
  TRY(auto tables, analyzed_tables(reader));
  stop::hold_point("statistics.analyze");
  std::int64_t left = 0, all_tries = 0;
  for (const Analyzed& t : tables) {
    TRY(stop::check());
    // The sample read ahead off the mutex, into the system's cache.
    for (const std::string& sql : t.sample) (void)reader.one<std::int64_t>(sql);
    for (int tries = 1;; ++tries) {
      ++all_tries;
      stop::hold_point("the statistics' sample read on the reader");
      Probe probe;
      bool done = false;
      // Where the commit writes, in the system's cache before the mutex.
      warm_wal_ends();
      {
        MutexAsk ask;
        std::lock_guard g(mutex);
        MutexHold hold(ask);
        if (db.in_transaction()) return fail(CoreError::internal("statistics: a transaction is open"));
        // Each of the sample's reads from memory only: what they find stays
        // in the connection's own cache, and its own commit leaves that cache
        // as it is (another connection's would empty it, the till's set with
        // it). The gathering runs once nothing is missing, from there.
        for (const std::string& sql : t.sample) (void)probe.look([&] { return db.one<std::int64_t>(sql); });
        if (!probe.missed()) {
          Status analyzed = probe.look([&] { return analyze(db, t.table); });
          // A page the sample's reads did not bring gave it up before that
          // read (its transaction rolled back whole).
          if (!analyzed && !probe.missed()) return std::unexpected(analyzed.error());
          done = static_cast<bool>(analyzed);
        }
      }
      if (done) break;
      TRY(stop::check());
      // A sample is a few hundred pages at most; on a disk whose cache
      // loses the reads before the tries, the table keeps what it has.
      if (tries >= kStatisticsTries) {
        ++left;
        break;
      }
      read_pages(reader, probe.pages, kStatisticsReadAhead);
      read_wal(reader, probe.frames);
    }
  }
  spdlog::info("planner statistics taken beside the tills: {} tables in {} tries, {} ms, {} kept their last ones",
               tables.size(), all_tries,
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count(),
               left);
  return left;
}

Result<bool> has_statistics(Db& db) {
  TRY(auto tables, db.one<std::int64_t>(
                       "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'sqlite_stat1'"));
  if (tables.value_or(0) == 0) return false;
  TRY(auto rows, db.one<std::int64_t>("SELECT EXISTS (SELECT 1 FROM sqlite_stat1)"));
  return rows.value_or(0) != 0;
}

Result<Db> open_reader(const std::filesystem::path& file) {
  TRY(Db db, Db::open(file.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
  name_connection(db.raw(), "reader");
  // A reader must never close with a checkpoint of its own, nor write.
  TRY(set_checkpoint_on_close(db, false));
  TRY(db.exec_script("PRAGMA query_only = 1"));
  TRY(db.exec_script("PRAGMA foreign_keys = ON"));
  // Only a checkpoint that resets the log waits out readers.
  int rc = sqlite3_busy_timeout(db.raw(), kBusyTimeoutMs);
  if (rc != SQLITE_OK) return fail(sqlite_error(db.raw(), rc));
  return db;
}

Status pin_snapshot(Db& reader) {
  TRY(reader.one<std::int64_t>("SELECT 1 FROM sqlite_schema LIMIT 1"));
  return {};
}

ReaderPool::Lease::~Lease() {
  if (pool_) pool_->give_back(std::move(db_), generation_);
}

Result<Db> ReaderPool::open_warm(const std::filesystem::path& file) {
  TRY(Db db, open_reader(file));
  // The schema is read now, outside any transaction, so a later pin under
  // the writers' mutex does not parse it there.
  TRY(pin_snapshot(db));
  std::function<void(Db&)> hook;
  {
    std::lock_guard hold(m_);
    hook = on_open_;
  }
  if (hook) hook(db);
  return db;
}

std::optional<ReaderPool::Lease> ReaderPool::take_idle() {
  std::lock_guard hold(m_);
  if (idle_.empty()) return std::nullopt;
  Db db = std::move(idle_.back());
  idle_.pop_back();
  ++leased_;
  return Lease(this, std::move(db), generation_);
}

Result<ReaderPool::Lease> ReaderPool::take(const std::filesystem::path& file) {
  if (auto idle = take_idle()) return std::move(*idle);
  std::uint64_t generation = 0;
  {
    std::lock_guard hold(m_);
    generation = generation_;
    ++leased_;
  }
  auto db = open_warm(file);
  if (!db) {
    std::lock_guard hold(m_);
    --leased_;
    return fail(db.error());
  }
  return Lease(this, std::move(*db), generation);
}

std::vector<ReaderPool::Lease> ReaderPool::take_spare(const std::filesystem::path& file,
                                                      std::size_t most, std::size_t room) {
  std::vector<Lease> out;
  out.reserve(most);  // a lease dropped under the lock would take it again
  std::uint64_t generation = 0;
  std::size_t to_open = 0;
  {
    std::lock_guard hold(m_);
    generation = generation_;
    while (out.size() < most && !idle_.empty()) {
      out.push_back(Lease(this, std::move(idle_.back()), generation));
      idle_.pop_back();
      ++leased_;
    }
    const std::size_t held = leased_ + idle_.size();
    to_open = std::min(most - out.size(), held < room ? room - held : 0);
    leased_ += to_open;  // claimed now, so two reads never open past the room
  }
  for (; to_open > 0; --to_open) {
    if (auto db = open_warm(file)) {
      out.push_back(Lease(this, std::move(*db), generation));
      continue;
    }
    std::lock_guard hold(m_);
    leased_ -= to_open;
    break;
  }
  return out;
}

void ReaderPool::give_back(Db db, std::uint64_t generation) {
  // A read that failed may have left its transaction open.
  if (db) db.rollback_stray();
  // An idle reader's pages stay resident, up to its whole cache, and
  // serve nothing once a commit lands: its next read begins by dropping
  // them. They go back now; its statements and schema stay.
  if (db) sqlite3_db_release_memory(db.raw());
  std::lock_guard hold(m_);
  --leased_;
  if (!db || generation != generation_ || idle_.size() >= kKept) return;  // closes it
  idle_.push_back(std::move(db));
}

void ReaderPool::clear() {
  std::vector<Db> gone;
  std::lock_guard hold(m_);
  ++generation_;
  gone.swap(idle_);
}

void ReaderPool::set_on_open(std::function<void(Db&)> hook) {
  std::lock_guard hold(m_);
  on_open_ = std::move(hook);
}

std::size_t ReaderPool::idle() const {
  std::lock_guard hold(m_);
  return idle_.size();
}

Result<Database> open(const std::filesystem::path& path, bool create) {
  TRY(Db conn, open_connection(path, create));
  // The record names the trees of the pages it reads under the mutex.
  name_pages_of(path);
  return Database{std::move(conn), path};
}

Result<Db> open_existing(const std::filesystem::path& path) { return open_connection(path, false); }

}  // namespace tarvo::db

// ---- The data folder ----

namespace tarvo::db {

namespace fs = std::filesystem;

namespace {

std::string sys_text(const std::error_code& ec) { return ec.message(); }
std::error_code errno_code(int e) { return std::error_code(e, std::generic_category()); }

struct KindText {
  std::string_view headline;
  std::array<std::string_view, 2> steps;  // an empty second step is absent
};

constexpr std::string_view kRestartStep = "اعمل ريستارت للجهاز وافتح البرنامج تاني.";

KindText kind_text(OpenErrorKind kind) {
  switch (kind) {
    case OpenErrorKind::FolderUnavailable:
      return {"البرنامج مش قادر يوصل لفولدر البيانات على الجهاز.", {kRestartStep}};
    case OpenErrorKind::PermissionDenied:
      return {"الجهاز مش سامح للبرنامج يفتح ملف البيانات أو يكتب فيه.", {kRestartStep}};
    case OpenErrorKind::DiskFull:
      return {"مفيش مساحة فاضية كفاية على الجهاز.",
              {"فضّي مساحة على الجهاز (امسح ملفات مش محتاجها أو فضّي سلة المحذوفات).",
               "افتح البرنامج تاني."}};
    case OpenErrorKind::AlreadyRunning:
      return {"البرنامج مفتوح بالفعل على الجهاز ده.",
              {"دوّر على نافذة تارفو زيميل المفتوحة واشتغل منها.",
               "لو مش لاقيها، اعمل ريستارت للجهاز وافتح البرنامج تاني."}};
    case OpenErrorKind::Locked:
      return {"فيه برنامج تاني ماسك ملف البيانات ومش سايبه.",
              {"اقفل أي برنامج ممكن يكون فاتح الملف (زي برامج النسخ أو المزامنة).", kRestartStep}};
    case OpenErrorKind::Corrupt:
      return {"ملف البيانات فيه عطل ومش بيتفتح.", {kRestartStep}};
    case OpenErrorKind::TooNew:
      return {"ملف البيانات اتعمل بنسخة أحدث من البرنامج اللي على الجهاز ده.",
              {"نزّل آخر نسخة من تارفو زيميل وثبّتها.", "افتح البرنامج تاني."}};
    case OpenErrorKind::Missing:
      return {"ملف البيانات مش موجود في مكانه، مع إن البرنامج كان شغال عليه قبل كده.",
              {"لو نقلت ملف البيانات أو برنامج الحماية (الأنتي فيرس) شاله، رجّعه لنفس المكان ده.",
               "ما تشغّلش البرنامج على ملف جديد فاضي قبل ما تكلّم الدعم."}};
    case OpenErrorKind::Other:
      break;
  }
  return {"حصلت مشكلة وإحنا بنشغّل البرنامج.", {kRestartStep}};
}

// Paths read left to right inside the right-to-left text.
std::string isolated(const fs::path& p) { return "\u2066" + p.string() + "\u2069"; }

std::string_view platform_name() {
#if defined(__linux__) && defined(__x86_64__)
  return "linux x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux aarch64";
#elif defined(__linux__)
  return "linux unknown";
#else
  return "unknown unknown";
#endif
}

// Writes all of `data`, retrying interrupted writes.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool append_to(const fs::path& file, std::string_view entry) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write_all(fd, entry);
  if (::close(fd) != 0) ok = false;
  return ok;
}

// The marker holds the creation time. Written to a temporary name first and
// renamed, so a crash never leaves a marker with a cut-off time.
std::error_code write_marker(const fs::path& folder) {
  fs::path tmp = folder / (std::string(kMarkerFile) + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno_code(errno);
  std::string stamp = time::now_rfc3339();
  if (!write_all(fd, stamp) || ::fsync(fd) != 0) {
    auto ec = errno_code(errno);
    ::close(fd);
    ::unlink(tmp.c_str());
    return ec;
  }
  if (::close(fd) != 0) {
    auto ec = errno_code(errno);
    ::unlink(tmp.c_str());
    return ec;
  }
  std::error_code ec;
  fs::rename(tmp, folder / kMarkerFile, ec);
  if (ec) ::unlink(tmp.c_str());
  return ec;
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

bool has_sqlite_header(const fs::path& p) {
  static constexpr char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                       'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // the open that follows reports why
  char head[16];
  ssize_t n;
  do {
    n = ::pread(fd, head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kHeader, sizeof head) == 0;
}

// SQLite quietly falls back to reading a file it may not write; the shop
// would then fail on every sale instead of at start.
std::error_code writable(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno_code(errno);
  ::close(fd);
  return {};
}

// Takes group and other access off the folder and everything in it (links
// are left alone): the shop's data is for its own account only.
void tighten_folder(const fs::path& folder) {
  constexpr auto others = fs::perms::group_all | fs::perms::others_all;
  std::error_code ec;
  fs::permissions(folder, others, fs::perm_options::remove | fs::perm_options::nofollow, ec);
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    auto st = it->symlink_status(e2);
    if (e2 || fs::is_symlink(st)) continue;  // a link's target may be anything on the machine
    if ((st.permissions() & others) != fs::perms::none) fs::permissions(it->path(), others, fs::perm_options::remove, e2);
  }
}

}  // namespace

std::string_view kind_name(OpenErrorKind kind) {
  switch (kind) {
    case OpenErrorKind::FolderUnavailable: return "FolderUnavailable";
    case OpenErrorKind::PermissionDenied: return "PermissionDenied";
    case OpenErrorKind::DiskFull: return "DiskFull";
    case OpenErrorKind::AlreadyRunning: return "AlreadyRunning";
    case OpenErrorKind::Locked: return "Locked";
    case OpenErrorKind::Corrupt: return "Corrupt";
    case OpenErrorKind::TooNew: return "TooNew";
    case OpenErrorKind::Missing: return "Missing";
    case OpenErrorKind::Other: return "Other";
  }
  return "Other";
}

LockFile& LockFile::operator=(LockFile&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void LockFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

OpenErrorKind classify_io_error(const std::error_code& error, bool creating_folder) {
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    switch (error.value()) {
      case ENOENT: case ENOTDIR: case EEXIST: case ENODEV: case ENXIO:
        return OpenErrorKind::FolderUnavailable;
      case EACCES: case EPERM: case EROFS:
        return OpenErrorKind::PermissionDenied;
      case ENOSPC: case EDQUOT:
        return OpenErrorKind::DiskFull;
      default:
        break;
    }
  }
  return creating_folder ? OpenErrorKind::FolderUnavailable : OpenErrorKind::Other;
}

OpenErrorKind open_error_kind(const CoreError& error) {
  if (error.is(ErrorKind::DatabaseTooNew)) return OpenErrorKind::TooNew;
  if (!error.is(ErrorKind::Db)) return OpenErrorKind::Other;
  switch (error.db_error().code) {
    case SQLITE_PERM: case SQLITE_READONLY: return OpenErrorKind::PermissionDenied;
    case SQLITE_BUSY: case SQLITE_LOCKED: return OpenErrorKind::Locked;
    case SQLITE_CORRUPT: case SQLITE_NOTADB: return OpenErrorKind::Corrupt;
    case SQLITE_FULL: return OpenErrorKind::DiskFull;
    case SQLITE_CANTOPEN: return OpenErrorKind::FolderUnavailable;
    default: return OpenErrorKind::Other;
  }
}

OpenError open_error(const fs::path& folder, OpenErrorKind kind, std::string detail) {
  return OpenError{folder, folder / kDatabaseFile, std::move(detail), kind};
}

std::expected<OpenedStore, OpenError> open_data_folder(const fs::path& folder) {
  auto failed = [&](OpenErrorKind kind, std::string detail) {
    return std::unexpected(open_error(folder, kind, std::move(detail)));
  };
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failed(classify_io_error(ec, true), "create_dir_all: " + sys_text(ec));

  fs::path lock_path = folder / kLockFile;
  int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    auto e = errno_code(errno);
    return failed(classify_io_error(e, false), "open lock: " + sys_text(e));
  }
  OpenedStore store;
  store.lock = LockFile(fd);
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return failed(OpenErrorKind::AlreadyRunning, "lock file is held");
    auto e = errno_code(errno);
    return failed(classify_io_error(e, false), "lock: " + sys_text(e));
  }

  // Ours alone from here: private first (an earlier build left the folder
  // 0755 and its files 0644), then a restore cut short is finished or
  // undone before the files are judged.
  tighten_folder(folder);
  if (auto resumed = resume_replacement(folder); !resumed)
    return failed(OpenErrorKind::Other, "restore journal: " + error::diagnostic(resumed.error()));

  fs::path db_path = folder / kDatabaseFile;
  bool exists = fs::exists(db_path, ec);
  if (ec) return failed(classify_io_error(ec, false), "try_exists: " + sys_text(ec));

  // A file without SQLite's header (zero length above all) next to the
  // marker is a lost database, not a new shop.
  if (exists && entry_exists(folder / kMarkerFile) && !has_sqlite_header(db_path)) {
    return failed(OpenErrorKind::Missing, "tarvo.db has no database header but tarvo.db.created exists");
  }
  if (exists) {
    for (std::string_view suffix : {"", "-wal", "-shm"}) {
      fs::path file = db_path.string() + std::string(suffix);
      std::error_code fec;
      if (!fs::is_regular_file(file, fec)) continue;  // the open reports what it is
      if (auto wec = writable(file)) {
        return failed(classify_io_error(wec, false),
                      "open " + file.filename().string() + " for writing: " + sys_text(wec));
      }
    }
    if (auto checked = check_untouched(db_path); !checked)
      return failed(open_error_kind(checked.error()), error::diagnostic(checked.error()));
    auto opened = open(db_path, false);
    if (!opened) return failed(open_error_kind(opened.error()), error::diagnostic(opened.error()));
    store.database = std::move(*opened);
    // A database without its marker (an earlier marker write failed, or the
    // file was put here by hand) gets one, so a later loss of the file is
    // noticed. The database itself is sound, so a failure here only leaves
    // the next start to try again.
    if (!entry_exists(folder / kMarkerFile)) write_marker(folder);
    return store;
  }
  if (entry_exists(folder / kMarkerFile)) {
    return failed(OpenErrorKind::Missing, "tarvo.db is missing but tarvo.db.created exists");
  }
  // SQLite makes the file as the umask allows and gives its -wal and -shm
  // the file's own mode, so one empty private file first keeps all three
  // private whoever calls.
  if (int dfd = ::open(db_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); dfd >= 0)
    ::close(dfd);
  auto created = open(db_path, true);
  if (!created) {
    std::error_code rec;
    if (fs::file_size(db_path, rec) == 0 && !rec) fs::remove(db_path, rec);
    return failed(open_error_kind(created.error()), error::diagnostic(created.error()));
  }
  if (auto mec = write_marker(folder)) {
    created->db.close();
    return failed(classify_io_error(mec, false), "write marker: " + sys_text(mec));
  }
  store.database = std::move(*created);
  store.created = true;
  return store;
}

std::string open_error_text(const OpenError& error, const std::optional<fs::path>& log_path) {
  KindText kt = kind_text(error.kind);
  std::string out;
  out += kt.headline;
  out += "\n\n";
  out += "ملف البيانات ما اتمسحش، والبرنامج ما عملش ملف جديد فاضي مكانه.\n";
  out += "مكان ملف البيانات:\n";
  out += isolated(error.database) + "\n";
  out += "\n";
  out += "تعمل إيه دلوقتي:\n";
  int n = 0;
  for (std::string_view step : kt.steps) {
    if (step.empty()) continue;
    out += std::to_string(++n) + ". ";
    out += step;
    out += "\n";
  }
  out += std::to_string(++n) + ". ";
  if (log_path) {
    out += "لو المشكلة فضلت، كلّم الدعم وابعتلهم ملف السجل ده:\n";
    out += isolated(*log_path) + "\n";
  } else {
    out += "لو المشكلة فضلت، كلّم الدعم وقولهم على الرسالة دي.\n";
  }
  return out;
}

std::string open_error_text_with_restore(const OpenError& error,
                                         const std::optional<fs::path>& log_path) {
  std::string out = open_error_text(error, log_path);
  out += "\n";
  out += "عندك نسخة احتياطية؟ تقدر تسترجع منها دلوقتي بكلمة السر أو كود الاسترجاع.";
  out += "\n";
  out += "الملف الحالي هيتحفظ زي ما هو قبل أي حاجة.";
  out += "\n\n";
  out += "تحب تسترجع من نسخة احتياطية؟";
  return out;
}

std::string startup_failure_report(const OpenError& error) {
  std::string out = "[" + time::now_rfc3339() + "] startup failed\n";
  out += "  kind: ";
  out += kind_name(error.kind);
  out += "\n  database: " + error.database.string() + "\n";
  out += "  app: ";
  out += kAppVersion;
  out += " (";
  out += platform_name();
  out += ")\n";
  out += "  details: " + error.detail + "\n";
  return out;
}

std::optional<fs::path> log_startup_failure(const OpenError& error) {
  std::string entry = startup_failure_report(error);
  fs::path primary = error.folder / kLogFile;
  if (append_to(primary, entry)) return primary;
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return std::nullopt;
  fs::path fallback = tmp / kLogFile;
  if (append_to(fallback, entry)) return fallback;
  return std::nullopt;
}

std::expected<bool, std::error_code> move_from_old_folder(const fs::path& new_folder,
                                                          const fs::path& old_folder) {
  if (entry_exists(new_folder / kDatabaseFile) || entry_exists(new_folder / kMarkerFile)) {
    return false;
  }
  std::error_code ec;
  if (!fs::is_regular_file(old_folder / kDatabaseFile, ec)) return false;
  fs::create_directories(new_folder, ec);
  if (ec) return std::unexpected(ec);
  for (std::string_view name :
       {"tarvo.db", "tarvo.db-wal", "tarvo.db-shm", "tarvo.db.created", "tarvo-zemil.log"}) {
    fs::path from = old_folder / name;
    std::error_code sec;
    if (!fs::is_regular_file(from, sec)) continue;
    // Overwrite: a stale file of the same name beside the copied database
    // (a WAL above all) must not be paired with it.
    fs::copy_file(from, new_folder / name, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(ec);
  }
  return true;
}

Result<VersionReport> version_report(Db& db) {
  TRY(auto version, db.one<std::int64_t>("PRAGMA user_version"));
  return VersionReport{std::string(kAppVersion), version.value_or(0),
                       migrations::kLatestSchemaVersion, time::now_rfc3339()};
}

}  // namespace tarvo::db
