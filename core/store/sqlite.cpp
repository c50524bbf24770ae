#include "core/store/sqlite.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <sqlite3.h>

#include <fmt/format.h>

#include "core/base/stop.h"
#include "core/store/kept_pages.h"
#include "core/store/lock_report.h"
#include "core/store/wal_writes.h"

static_assert(tarvo::kSqliteBusy == SQLITE_BUSY);
static_assert(tarvo::kSqliteIoErrFsync == SQLITE_IOERR_FSYNC);

namespace tarvo {

namespace {
// SQLite keeps figures of its memory under one mutex of the whole process,
// taken at every allocation of every connection (this build has no
// lookaside: each is a malloc). The program never reads them, and four
// readers reading their schema at once each waited ten times as long as
// one alone. It must be set before SQLite starts: here, before main.
[[maybe_unused]] const int g_memory_figures_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
// The page cache that keeps the till's working set: also before SQLite starts.
[[maybe_unused]] const int g_pages_kept = db::install_kept_pages();
}  // namespace

CoreError sqlite_error(sqlite3* h, int rc) {
  DbError d;
  d.extended_code = h ? sqlite3_extended_errcode(h) : rc;
  if (d.extended_code == 0) d.extended_code = rc;
  // The file layer's refusal after a failed sync: nothing of it was done.
  if (d.extended_code == SQLITE_READONLY && db::disk_failed(h)) return CoreError::disk_failed();
  d.code = d.extended_code & 0xff;
  if (d.code == 0) d.code = rc & 0xff;
  d.message = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
  return CoreError::db(std::move(d));
}

bool is_constraint(const CoreError& e) {
  return e.is(ErrorKind::Db) && e.db_error().code == SQLITE_CONSTRAINT;
}
bool is_foreign_key_violation(const CoreError& e) {
  return e.is(ErrorKind::Db) && e.db_error().extended_code == SQLITE_CONSTRAINT_FOREIGNKEY;
}
bool is_unique_violation(const CoreError& e) {
  return e.is(ErrorKind::Db) && (e.db_error().extended_code == SQLITE_CONSTRAINT_UNIQUE ||
                                 e.db_error().extended_code == SQLITE_CONSTRAINT_PRIMARYKEY);
}

// ---- Stmt ----

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    this->~Stmt();
    s_ = o.s_;
    owned_ = o.owned_;
    lease_ = o.lease_;
    o.s_ = nullptr;
    o.lease_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() {
  if (!s_) return;
  if (owned_) {
    sqlite3_finalize(s_);
  } else {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    if (lease_) *lease_ = false;
  }
  s_ = nullptr;
  lease_ = nullptr;
}

namespace {
Status check_bind(sqlite3_stmt* s, int rc) {
  if (rc == SQLITE_OK) return {};
  return fail(sqlite_error(sqlite3_db_handle(s), rc));
}
}  // namespace

Status Stmt::bind_at(int i, std::int64_t v) { return check_bind(s_, sqlite3_bind_int64(s_, i, v)); }
Status Stmt::bind_at(int i, double v) { return check_bind(s_, sqlite3_bind_double(s_, i, v)); }
Status Stmt::bind_at(int i, std::string_view v) {
  // SQLite binds NULL for a null pointer; an empty view is an empty text.
  const char* p = v.data() ? v.data() : "";
  return check_bind(s_, sqlite3_bind_text64(s_, i, p, v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Status Stmt::bind_at(int i, std::nullptr_t) { return check_bind(s_, sqlite3_bind_null(s_, i)); }
Status Stmt::bind_at(int i, Blob v) {
  // An empty span may carry a null pointer, which SQLite would bind as NULL.
  if (v.bytes.empty()) return check_bind(s_, sqlite3_bind_zeroblob(s_, i, 0));
  return check_bind(s_, sqlite3_bind_blob64(s_, i, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT));
}

Result<bool> Stmt::next() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  CoreError e = sqlite_error(sqlite3_db_handle(s_), rc);
  db::note_failure(sqlite3_db_handle(s_), rc, sqlite3_sql(s_) ? sqlite3_sql(s_) : "");
  sqlite3_reset(s_);
  return fail(std::move(e));
}

Status Stmt::run() {
  for (;;) {
    TRY(bool row, next());
    if (!row) return {};
  }
}

void Stmt::reset() { sqlite3_reset(s_); }

bool Stmt::is_null(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
std::int64_t Stmt::i64(int col) const { return sqlite3_column_int64(s_, col); }
double Stmt::f64(int col) const { return sqlite3_column_double(s_, col); }
std::string Stmt::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  if (!p) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col)));
}
std::string_view Stmt::text_view(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  if (!p) return {};
  return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col)));
}
std::optional<std::int64_t> Stmt::opt_i64(int col) const {
  if (is_null(col)) return std::nullopt;
  return i64(col);
}
std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}
std::optional<double> Stmt::opt_f64(int col) const {
  if (is_null(col)) return std::nullopt;
  return f64(col);
}
std::vector<std::uint8_t> Stmt::blob(int col) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s_, col));
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(s_, col));
  if (!p) return {};
  return std::vector<std::uint8_t>(p, p + n);
}
int Stmt::column_count() const { return sqlite3_column_count(s_); }

// ---- Tx ----

Tx::~Tx() {
  if (!done_) rollback();
}

Status Tx::commit() {
  if (done_) return fail(CoreError::internal("transaction already finished"));
  JoinCommit* join = outermost_ ? JoinCommit::due(*db_) : nullptr;
  if (join) {
    if (Status st = join->work_(*db_); !st) {
      rollback();
      return st;
    }
  }
  Status st = savepoint_.empty() ? db_->control("COMMIT") : db_->exec_script("RELEASE " + savepoint_);
  if (!st) {
    rollback();
    return st;
  }
  done_ = true;
  if (join) join->joined_ = true;
  db_->run_after_transaction();
  return {};
}

// ---- JoinCommit ----

namespace {
thread_local JoinCommit* t_join = nullptr;
}  // namespace

JoinCommit::JoinCommit(Db& db, std::function<Status(Db&)> work)
    : db_(db), work_(std::move(work)), outer_(t_join) {
  t_join = this;
}

JoinCommit::~JoinCommit() { t_join = outer_; }

void JoinCommit::leave_here() {
  if (t_join) t_join->left_ = true;
}

JoinCommit* JoinCommit::due(Db& db) {
  JoinCommit* j = t_join;
  if (!j || &j->db_ != &db || j->joined_ || j->left_ || db.apart_marks_ > 0 || !db.in_transaction())
    return nullptr;
  // A transaction that wrote nothing did none of the work.
  if (db.total_changes() == db.changes_at_begin_) return nullptr;
  return j;
}

CommitsApart::CommitsApart(Db& db) : db_(db) { ++db_.apart_marks_; }
CommitsApart::~CommitsApart() { --db_.apart_marks_; }

void Tx::rollback() {
  if (done_) return;
  done_ = true;
  if (savepoint_.empty()) {
    if (!sqlite3_get_autocommit(db_->h_)) (void)db_->control("ROLLBACK");
  } else {
    std::string sql = "ROLLBACK TO " + savepoint_ + "; RELEASE " + savepoint_;
    sqlite3_exec(db_->h_, sql.c_str(), nullptr, nullptr, nullptr);
  }
  db_->run_after_transaction();
}

// ---- Db ----

Db::Db(Db&& o) noexcept
    : lazy_marks_(o.lazy_marks_), full_level_(o.full_level_), h_(o.h_), cache_(std::move(o.cache_)),
      after_tx_(std::move(o.after_tx_)), savepoint_seq_(o.savepoint_seq_), immediate_(o.immediate_),
      watch_(std::move(o.watch_)), kept_(std::move(o.kept_)) {
  o.h_ = nullptr;
  o.lazy_marks_ = 0;
  o.full_level_ = 0;
  o.cache_.clear();
}

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    close();
    h_ = o.h_;
    lazy_marks_ = o.lazy_marks_;
    full_level_ = o.full_level_;
    o.lazy_marks_ = 0;
    o.full_level_ = 0;
    cache_ = std::move(o.cache_);
    after_tx_ = std::move(o.after_tx_);
    savepoint_seq_ = o.savepoint_seq_;
    immediate_ = o.immediate_;
    watch_ = std::move(o.watch_);
    kept_ = std::move(o.kept_);
    o.h_ = nullptr;
    o.cache_.clear();
  }
  return *this;
}

Db::~Db() { close(); }

void Db::close() {
  for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
  cache_.clear();
  if (h_) {
    db::forget_connection(h_);
    sqlite3_close_v2(h_);
  }
  h_ = nullptr;
  full_level_ = 0;
  watch_.reset();
  kept_.clear();
}

namespace {
constexpr const char* kBeginImmediate = "BEGIN IMMEDIATE";
constexpr const char* kBeginDeferred = "BEGIN DEFERRED";

// SQLite's virtual machine steps between two looks at the stop: a few
// milliseconds of work at most.
constexpr int kStopCheckSteps = 20000;
int stop_check(void*) { return stop::requested() ? 1 : 0; }

// holds(text, part): whether the text's bytes hold the part's, instr(text,
// part) > 0 for texts (a UTF-8 part can only match at a character's
// start) at the cost of one memmem: a search walks it over every name.
void holds(sqlite3_context* ctx, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) == SQLITE_NULL || sqlite3_value_type(args[1]) == SQLITE_NULL) return;
  const void* text = sqlite3_value_text(args[0]);
  const int text_size = sqlite3_value_bytes(args[0]);
  const void* part = sqlite3_value_text(args[1]);
  const int part_size = sqlite3_value_bytes(args[1]);
  if (!text || !part) return sqlite3_result_error_nomem(ctx);
  sqlite3_result_int(ctx, ::memmem(text, static_cast<std::size_t>(text_size), part,
                                   static_cast<std::size_t>(part_size)) != nullptr);
}
}  // namespace

Result<Db> Db::open(const std::string& path, int flags) {
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &h, flags, db::wal_writes_vfs());
  if (rc != SQLITE_OK) {
    CoreError e = sqlite_error(h, rc);
    if (h) sqlite3_close_v2(h);
    return fail(std::move(e));
  }
  sqlite3_extended_result_codes(h, 1);
  // A statement that runs long (an ANALYZE, a VACUUM INTO, an integrity
  // check) gives up once the program stops; a till's short ones never reach
  // the count.
  sqlite3_progress_handler(h, kStopCheckSteps, stop_check, nullptr);
  rc = sqlite3_create_function_v2(h, "holds", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                  nullptr, holds, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    CoreError e = sqlite_error(h, rc);
    sqlite3_close_v2(h);
    return fail(std::move(e));
  }
  return Db(h);
}

Result<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(h_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    db::note_failure(h_, rc, sql);
    return fail(sqlite_error(h_, rc));
  }
  if (!s) return fail(CoreError::internal("empty statement"));
  return Stmt(s, true);
}

namespace {
// Texts built with their values inside would fill the cache without end.
constexpr std::size_t kCacheLimit = 2000;
}  // namespace

Result<Stmt> Db::cached(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    if (cache_.size() >= kCacheLimit) return prepare(sql);
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v3(h_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) {
      db::note_failure(h_, rc, sql);
      return fail(sqlite_error(h_, rc));
    }
    if (!s) return fail(CoreError::internal("empty statement"));
    it = cache_.emplace(std::string(sql), Cached{s, false}).first;
  }
  if (it->second.in_use) return prepare(sql);
  return Stmt(it->second.stmt, &it->second.in_use);
}

Status Db::exec_script(std::string_view sql) {
  std::string owned(sql);
  int rc = sqlite3_exec(h_, owned.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    db::note_failure(h_, rc, sql);
    return fail(sqlite_error(h_, rc));
  }
  return {};
}

Result<Tx> Db::begin_with(const char* sql) {
  if (!sqlite3_get_autocommit(h_)) {
    std::string name = fmt::format("tx_{}", ++savepoint_seq_);
    TRY(exec_script("SAVEPOINT " + name));
    return Tx(this, name, false);
  }
  if ((lazy_marks_ > 0) != (full_level_ != 0)) settle_durability();
  note_begin();
  changes_at_begin_ = total_changes();
  // Past a failed sync the write lock is refused: a read in a transaction
  // goes on, a write fails at its first change.
  if (sql == kBeginImmediate && immediate_ && db::disk_failed(h_)) sql = kBeginDeferred;
  TRY(control(sql));
  return Tx(this, "", true);
}

void Db::settle_durability() {
  if (!h_ || in_transaction()) return;  // SQLite refuses the change inside one
  if (lazy_marks_ > 0) {
    if (full_level_ != 0) return;
    auto level = one<std::int64_t>("PRAGMA synchronous");
    // OFF or NORMAL already: nothing to set aside.
    if (!level || !*level || **level <= 1) return;
    if (control("PRAGMA synchronous = NORMAL")) full_level_ = static_cast<int>(**level);
    return;
  }
  if (full_level_ == 0) return;
  if (control(full_level_ == 3 ? "PRAGMA synchronous = EXTRA" : "PRAGMA synchronous = FULL"))
    full_level_ = 0;
}

LazyCommits::LazyCommits(Db& db) : db_(db) {
  ++db_.lazy_marks_;
  db_.settle_durability();
}

LazyCommits::~LazyCommits() {
  --db_.lazy_marks_;
  db_.settle_durability();
}

Status Db::control(const char* sql) {
  TRY(Stmt st, cached(sql));
  return st.run();
}

Result<Tx> Db::begin() { return begin_with(immediate_ ? kBeginImmediate : kBeginDeferred); }
Result<Tx> Db::begin_immediate() { return begin_with(kBeginImmediate); }
Result<Tx> Db::savepoint() {
  const bool outermost = !in_transaction();
  if (outermost) {
    if ((lazy_marks_ > 0) != (full_level_ != 0)) settle_durability();
    note_begin();
    changes_at_begin_ = total_changes();
  }
  std::string name = fmt::format("sp_{}", ++savepoint_seq_);
  TRY(exec_script("SAVEPOINT " + name));
  return Tx(this, name, outermost);
}

bool Db::in_transaction() const { return h_ && !sqlite3_get_autocommit(h_); }

Status Db::sync_wal() {
  sqlite3_file* wal = nullptr;
  int rc = sqlite3_file_control(h_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal);
  if (rc != SQLITE_OK) return fail(sqlite_error(h_, rc));
  if (!wal || !wal->pMethods) return {};  // no WAL open: nothing waits
  rc = wal->pMethods->xSync(wal, SQLITE_SYNC_NORMAL);
  if (rc != SQLITE_OK) return fail(sqlite_error(h_, rc));
  return {};
}

void Db::rollback_stray() {
  if (in_transaction()) (void)control("ROLLBACK");
  run_after_transaction();
}

void Db::after_transaction(std::function<void(Db&)> fn) {
  after_tx_.push_back(std::move(fn));
  run_after_transaction();
}

void Db::run_after_transaction() {
  if (!h_ || in_transaction() || after_tx_.empty()) return;
  // What runs here must survive the caller (a wrong secret counted): it
  // commits in full whatever marks the caller holds.
  const int marks = lazy_marks_;
  lazy_marks_ = 0;
  settle_durability();
  // What survives the caller is not the caller's work.
  CommitsApart apart(*this);
  struct Back {
    Db& db;
    int marks;
    ~Back() { db.lazy_marks_ = marks; }
  } back{*this, marks};
  while (!after_tx_.empty()) {
    auto pending = std::move(after_tx_);
    after_tx_.clear();
    for (auto& fn : pending) {
      try {
        fn(*this);
      } catch (...) {
        // Runs from destructors; a failing record must not take the caller down.
      }
    }
  }
}

void Db::watch(std::span<const std::string_view> tables) {
  if (!watch_) {
    watch_ = std::make_unique<Watch>();
    sqlite3_update_hook(
        h_,
        [](void* p, int, const char*, const char* table, sqlite3_int64) {
          for (auto& t : static_cast<Watch*>(p)->tables) {
            if (t.name == table) {
              ++t.writes;
              return;
            }
          }
        },
        watch_.get());
  }
  for (std::string_view name : tables) {
    auto& all = watch_->tables;
    if (std::find_if(all.begin(), all.end(), [&](const Watch::Table& t) { return t.name == name; }) !=
        all.end())
      continue;
    Watch::Table t{std::string(name)};
    // Watched from inside a transaction, the table's writes before now went
    // uncounted: no stamp of it until the next transaction.
    if (in_transaction()) t.at_begin = ~std::uint64_t{0};
    all.push_back(std::move(t));
  }
}

namespace {

struct Watched {
  std::uint64_t writes = 0;  // the tables' writes summed
  bool written = false;      // by the open transaction
  bool uncounted = false;    // a table watched inside the open transaction
};

template <class Tables>
Result<Watched> watched(const Tables& all, std::span<const std::string_view> names,
                        bool in_tx) {
  Watched w;
  for (std::string_view name : names) {
    auto t = std::find_if(all.begin(), all.end(), [&](const auto& x) { return x.name == name; });
    if (t == all.end()) return fail(CoreError::internal("a table asked for is not watched"));
    w.uncounted |= in_tx && t->at_begin == ~std::uint64_t{0};
    w.written |= in_tx && t->writes != t->at_begin;
    w.writes += t->writes;
  }
  return w;
}

}  // namespace

Result<std::optional<Db::Stamp>> Db::stamp_of(std::span<const std::string_view> tables,
                                               bool at_commit) {
  if (!watch_) return fail(CoreError::internal("no tables are watched on this connection"));
  TRY(Watched w, watched(watch_->tables, tables, in_transaction()));
  if (at_commit ? w.uncounted : w.written) return std::optional<Stamp>();
  TRY(auto version, one<std::int64_t>("PRAGMA data_version"));
  return std::optional<Stamp>(Stamp{w.writes, version.value_or(0)});
}

std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(h_); }
std::int64_t Db::changes() const { return sqlite3_changes64(h_); }
std::int64_t Db::total_changes() const { return sqlite3_total_changes64(h_); }
CoreError Db::last_error() const { return sqlite_error(h_, sqlite3_errcode(h_)); }

StepsGiveUp::StepsGiveUp(Db& db, std::function<bool()> give_up) : db_(db), give_up_(std::move(give_up)) {
  if (!db_) return;
  sqlite3_progress_handler(
      db_.raw(), 20,
      [](void* p) { return stop::requested() || (*static_cast<std::function<bool()>*>(p))() ? 1 : 0; }, &give_up_);
}

StepsGiveUp::~StepsGiveUp() {
  if (db_) sqlite3_progress_handler(db_.raw(), kStopCheckSteps, stop_check, nullptr);
}

std::string quoted_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string partial_index_condition(std::string_view create) {
  const auto open = create.find('(');
  if (open == std::string_view::npos) return {};
  int depth = 0;
  std::size_t i = open;
  for (; i < create.size(); ++i) {
    if (create[i] == '(') ++depth;
    else if (create[i] == ')' && --depth == 0) break;
  }
  std::string rest(create.substr(std::min(i + 1, create.size())));
  std::string upper = rest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto at = upper.find("WHERE");
  return at == std::string::npos ? std::string() : rest.substr(at + 5);
}

}  // namespace tarvo
