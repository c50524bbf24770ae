// core/store/sqlite.h
//
// The thin RAII layer over SQLite that every module uses: a connection
// (`Db`), prepared statements with typed binding and column reads (`Stmt`),
// and scoped transactions (`Tx`) that roll back in their destructor unless
// committed. Every SQLite failure becomes CoreError::db.
//
// A Db is not thread-safe: the process shares one connection behind one
// mutex (the API state holds it), and each domain call holds it throughout.
#pragma once

#include <chrono>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "core/base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarvo {

struct Blob {
  std::span<const std::uint8_t> bytes;
};

class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3_stmt* s, bool owned) : s_(s), owned_(owned) {}
  // A statement of the connection's cache, marked in use until this goes.
  Stmt(sqlite3_stmt* s, bool* lease) : s_(s), owned_(false), lease_(lease) { *lease_ = true; }
  Stmt(Stmt&& o) noexcept : s_(o.s_), owned_(o.owned_), lease_(o.lease_) {
    o.s_ = nullptr;
    o.lease_ = nullptr;
  }
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Binds by position, from 1.
  Status bind_at(int i, std::int64_t v);
  Status bind_at(int i, int v) { return bind_at(i, static_cast<std::int64_t>(v)); }
  Status bind_at(int i, bool v) { return bind_at(i, static_cast<std::int64_t>(v ? 1 : 0)); }
  Status bind_at(int i, double v);
  Status bind_at(int i, std::string_view v);
  Status bind_at(int i, const std::string& v) { return bind_at(i, std::string_view(v)); }
  Status bind_at(int i, const char* v) { return bind_at(i, std::string_view(v)); }
  Status bind_at(int i, std::nullptr_t);
  Status bind_at(int i, std::nullopt_t) { return bind_at(i, nullptr); }
  Status bind_at(int i, Blob v);
  template <class T>
  Status bind_at(int i, const std::optional<T>& v) {
    if (!v) return bind_at(i, nullptr);
    return bind_at(i, *v);
  }
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, int> &&
             !std::is_same_v<T, std::int64_t>)
  Status bind_at(int i, T v) {
    return bind_at(i, static_cast<std::int64_t>(v));
  }

  // Binds all values in order, from position 1.
  template <class... A>
  Status bind(const A&... args) {
    int i = 0;
    Status st;
    ((st ? (st = bind_at(++i, args), 0) : 0), ...);
    return st;
  }

  // Steps once: true when a row is ready to read, false when done.
  Result<bool> next();
  // Steps to the end, ignoring rows.
  Status run();
  void reset();

  bool is_null(int col) const;
  std::int64_t i64(int col) const;
  double f64(int col) const;
  std::string text(int col) const;
  // The text without a copy: valid until the statement steps or resets.
  std::string_view text_view(int col) const;
  std::optional<std::int64_t> opt_i64(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::optional<double> opt_f64(int col) const;
  std::vector<std::uint8_t> blob(int col) const;
  int column_count() const;

  sqlite3_stmt* raw() const { return s_; }

 private:
  sqlite3_stmt* s_ = nullptr;
  bool owned_ = true;
  bool* lease_ = nullptr;
};

class Db;

// While one lives, the connection's statements give up (SQLITE_INTERRUPT)
// once `give_up` says so, asked every few steps, as well as when the
// program stops; then the stop's check alone again.
class StepsGiveUp {
 public:
  StepsGiveUp(Db& db, std::function<bool()> give_up);
  ~StepsGiveUp();
  StepsGiveUp(const StepsGiveUp&) = delete;
  StepsGiveUp& operator=(const StepsGiveUp&) = delete;

 private:
  Db& db_;
  std::function<bool()> give_up_;
};

// Commits that need not wait for the disk. While one lives, the
// connection's transactions begun outside any other commit without
// syncing the WAL (synchronous NORMAL): safe from a kill, but losing power
// may take them until a later commit or checkpoint syncs the WAL, which
// takes every earlier frame with it. For what losing power may take: the
// edits of a device's open invoice, which the cashier scans again, and
// what the program derives and can make again (the books' posting and its
// marks, kept totals folded in the background, statistics). Every other
// commit is on the disk before it returns (synchronous FULL).
// Made inside a transaction it changes nothing, that transaction's owner
// decides; it must outlive the transactions begun under it. Work run
// after a transaction (Db::after_transaction) commits in full.
class LazyCommits {
 public:
  explicit LazyCommits(Db& db);
  ~LazyCommits();
  LazyCommits(const LazyCommits&) = delete;
  LazyCommits& operator=(const LazyCommits&) = delete;

 private:
  Db& db_;
};

// Work that lands with a later commit: while one lives, the first
// outermost transaction this thread commits on `db` that wrote rows runs
// `work` inside it just before its COMMIT, so both are on the disk
// together or neither is. Commits of work run after a transaction
// (Db::after_transaction) and those under CommitsApart are passed over.
// A failing work rolls the transaction back and is its commit's failure.
// Made inside another's life, the newer one alone joins until it goes.
class JoinCommit {
 public:
  JoinCommit(Db& db, std::function<Status(Db&)> work);
  ~JoinCommit();
  JoinCommit(const JoinCommit&) = delete;
  JoinCommit& operator=(const JoinCommit&) = delete;
  // The work committed with a transaction.
  bool joined() const { return joined_; }
  // The one of this thread, if any, joins nothing more (a write whose
  // steps commit apart, or one that answers its own repeat).
  static void leave_here();

 private:
  friend class Tx;
  // The one due to join the transaction `db` is committing now.
  static JoinCommit* due(Db& db);
  Db& db_;
  std::function<Status(Db&)> work_;
  JoinCommit* outer_ = nullptr;
  bool joined_ = false;
  bool left_ = false;
};

// While one lives, the connection's commits keep what a refusal leaves
// (a wrong secret counted), not the request's own work: no JoinCommit
// joins them.
class CommitsApart {
 public:
  explicit CommitsApart(Db& db);
  ~CommitsApart();
  CommitsApart(const CommitsApart&) = delete;
  CommitsApart& operator=(const CommitsApart&) = delete;

 private:
  Db& db_;
};

// Scoped transaction. Begun on a connection already inside a transaction it
// becomes a savepoint, so operations compose. The destructor rolls back
// unless commit() succeeded.
class Tx {
 public:
  Tx(Tx&& o) noexcept
      : db_(o.db_), savepoint_(std::move(o.savepoint_)), outermost_(o.outermost_), done_(o.done_) {
    o.done_ = true;
  }
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  Tx& operator=(Tx&&) = delete;
  ~Tx();
  Status commit();
  void rollback();
  bool nested() const { return !savepoint_.empty(); }

 private:
  friend class Db;
  Tx(Db* db, std::string savepoint, bool outermost)
      : db_(db), savepoint_(std::move(savepoint)), outermost_(outermost) {}
  Db* db_;
  std::string savepoint_;
  // Its commit is the connection's commit (a savepoint begun outside any
  // transaction too).
  bool outermost_ = false;
  bool done_ = false;
};

class Db {
 public:
  Db() = default;
  explicit Db(sqlite3* h) : h_(h) {}
  Db(Db&& o) noexcept;
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Opens with the given sqlite3_open_v2 flags. A failed open closes the
  // handle again.
  static Result<Db> open(const std::string& path, int flags);

  Result<Stmt> prepare(std::string_view sql);
  // A statement prepared once per connection; it is reset and its bindings
  // cleared when the returned Stmt goes away. While one is in use (a walk
  // that runs the same text again inside), or once the cache is full, a
  // fresh statement is prepared instead.
  Result<Stmt> cached(std::string_view sql);

  // Runs a script of several statements without parameters.
  Status exec_script(std::string_view sql);

  // Binds and runs one statement to its end. exec, one and each reuse the
  // connection's prepared statements.
  template <class... A>
  Status exec(std::string_view sql, const A&... args) {
    TRY(Stmt st, cached(sql));
    TRY(st.bind(args...));
    return st.run();
  }

  // The first column of the first row, or nothing when there is no row.
  template <class T, class... A>
  Result<std::optional<T>> one(std::string_view sql, const A&... args) {
    TRY(Stmt st, cached(sql));
    TRY(st.bind(args...));
    TRY(bool row, st.next());
    if (!row || st.is_null(0)) return std::optional<T>();
    if constexpr (std::is_same_v<T, std::string>) return std::optional<T>(st.text(0));
    else if constexpr (std::is_same_v<T, double>) return std::optional<T>(st.f64(0));
    else if constexpr (std::is_same_v<T, bool>) return std::optional<T>(st.i64(0) != 0);
    else return std::optional<T>(static_cast<T>(st.i64(0)));
  }

  // Runs the statement and calls fn(const Stmt&) for each row; fn may return
  // void or Status (a failed Status stops the walk).
  template <class F, class... A>
  Status each(std::string_view sql, F&& fn, const A&... args) {
    TRY(Stmt st, cached(sql));
    TRY(st.bind(args...));
    for (;;) {
      TRY(bool row, st.next());
      if (!row) return {};
      if constexpr (std::is_void_v<std::invoke_result_t<F, const Stmt&>>) {
        fn(static_cast<const Stmt&>(st));
      } else {
        TRY(fn(static_cast<const Stmt&>(st)));
      }
    }
  }

  // BEGIN DEFERRED, or IMMEDIATE on a connection that writes for others
  // (a savepoint when already inside a transaction).
  Result<Tx> begin();
  // Every transaction begun with begin() takes the write lock at its start.
  // A transaction that began reading and then writes is refused at once
  // when another connection holds the lock for a moment (SQLite cannot
  // wait there); at BEGIN IMMEDIATE it waits within the busy timeout.
  void set_immediate_transactions(bool on) { immediate_ = on; }
  // BEGIN IMMEDIATE (a savepoint when already inside a transaction).
  Result<Tx> begin_immediate();
  // Always a savepoint, also outside a transaction.
  Result<Tx> savepoint();

  bool in_transaction() const;
  // Puts every commit of the connection so far on the disk (the WAL
  // synced), for commits made under LazyCommits that an answer now needs.
  Status sync_wal();
  // Rolls back a transaction left open by an earlier fault.
  void rollback_stray();

  // Runs fn once no transaction is open: at once when none is, else right
  // after the outermost transaction commits or rolls back. For records that
  // must survive the caller's rollback (a wrong secret is still counted).
  // Failures inside fn are its own business; nothing is reported back.
  void after_transaction(std::function<void(Db&)> fn);

  // For a module's cache of what a few tables hold, kept with this
  // connection between transactions. `watch` adds tables; from then on each
  // row this connection writes in one of them (a trigger's rows included)
  // moves the stamp of the tables asked for, and so does another
  // connection's commit (PRAGMA data_version). No stamp while this
  // transaction has written one of them: what it reads then may yet be
  // rolled back.
  struct Stamp {
    std::uint64_t writes = 0;
    std::int64_t data_version = 0;
    bool operator==(const Stamp&) const = default;
  };
  void watch(std::span<const std::string_view> tables);
  Result<std::optional<Stamp>> watch_stamp(std::span<const std::string_view> tables) {
    return stamp_of(tables, false);
  }
  // The stamp the tables will have once the open transaction commits, its
  // writes so far counted: for a record of what it leaves, kept only after
  // that commit succeeds (PRAGMA data_version stays put for this
  // connection's own commits). None for a table watched inside it.
  Result<std::optional<Stamp>> commit_stamp(std::span<const std::string_view> tables) {
    return stamp_of(tables, true);
  }
  // A module's own record kept with this connection, made on first use.
  template <class T>
  T& kept() {
    auto& p = kept_[std::type_index(typeid(T))];
    if (!p) p = std::make_shared<T>();
    return *static_cast<T*>(p.get());
  }

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  // Rows written by the connection's statements since it opened.
  std::int64_t total_changes() const;
  CoreError last_error() const;
  sqlite3* raw() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void close();

 private:
  friend class Tx;
  friend class LazyCommits;
  friend class JoinCommit;
  friend class CommitsApart;
  Result<Tx> begin_with(const char* sql);
  // Rows written by the connection when its outermost transaction began.
  std::int64_t changes_at_begin_ = 0;
  int apart_marks_ = 0;
  // Outside a transaction, sets the connection's synchronous level for the
  // marks alive: NORMAL under one, else the level it had before.
  void settle_durability();
  int lazy_marks_ = 0;
  // The level put back after the marks (0 while none is set aside).
  int full_level_ = 0;
  // BEGIN, COMMIT and ROLLBACK from the statement cache: every request runs
  // them, and parsing them each time showed in the scan's profile.
  Status control(const char* sql);
  void run_after_transaction();
  sqlite3* h_ = nullptr;
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  // Map nodes stay put, so a Stmt may point at its entry's flag.
  std::map<std::string, Cached, std::less<>> cache_;
  std::vector<std::function<void(Db&)>> after_tx_;
  int savepoint_seq_ = 0;
  bool immediate_ = false;
  struct Watch {
    struct Table {
      std::string name;
      std::uint64_t writes = 0;
      std::uint64_t at_begin = 0;  // at the outermost transaction's start
    };
    std::vector<Table> tables;
  };
  // Apart, so the update hook's pointer outlives a move of the Db.
  std::unique_ptr<Watch> watch_;
  Result<std::optional<Stamp>> stamp_of(std::span<const std::string_view> tables, bool at_commit);
  void note_begin() {
    if (!watch_) return;
    for (auto& t : watch_->tables) t.at_begin = t.writes;
  }
  std::map<std::type_index, std::shared_ptr<void>> kept_;
};

// `name` as an SQL identifier: in double quotes, its own doubled.
std::string quoted_identifier(std::string_view name);
// A partial index's condition, from its CREATE INDEX: what follows WHERE
// after its columns' list; empty for an index of every row.
std::string partial_index_condition(std::string_view create);

// Turns an SQLite result code of a connection into a CoreError.
CoreError sqlite_error(sqlite3* h, int rc);

// True when the error is an SQLite constraint failure (foreign key, unique...).
bool is_constraint(const CoreError& e);
bool is_foreign_key_violation(const CoreError& e);
bool is_unique_violation(const CoreError& e);

}  // namespace tarvo
