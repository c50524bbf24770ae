#include "core/reports/span_fold.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/base/stop.h"
#include "core/store/cache_only.h"
#include "core/store/db.h"
#include "core/store/lock_report.h"
#include "core/store/read_around.h"
#include "core/store/read_pages.h"
#include "core/store/wal_writes.h"
#include "core/store/till_first.h"

namespace tarvo::reports {

namespace {

// The rows up to a bound in key order: the first of the table, by its key.
constexpr const char* kFoldInSql = R"(
INSERT INTO sales_span_groups (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT p.basis, substr(p.span, 1, z.n), p.grp, p.key, SUM(p.lines), SUM(p.qty), SUM(p.net),
         SUM(p.cost), SUM(p.sales)
  FROM sales_span_pending p CROSS JOIN (SELECT 4 AS n UNION ALL SELECT 7 UNION ALL SELECT 10) z
  WHERE (p.basis, p.grp, p.span, p.key) <= (?1, ?2, ?3, ?4)
    AND (p.basis, p.grp, p.span, p.key) NOT IN (SELECT value ->> 0, value ->> 1, value ->> 2, value ->> 3
                                                FROM json_each(?5))
    AND length(p.span) >= z.n AND (p.grp <> 0 OR z.n < 10)
    AND (p.lines <> 0 OR p.qty <> 0 OR p.net <> 0 OR p.cost <> 0 OR p.sales <> 0)
  GROUP BY 1, 2, 3, 4
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales)";
constexpr const char* kFoldOutSql =
    "DELETE FROM sales_span_pending WHERE (basis, grp, span, key) <= (?1, ?2, ?3, ?4) "
    "AND (basis, grp, span, key) NOT IN (SELECT value ->> 0, value ->> 1, value ->> 2, value ->> 3 "
    "FROM json_each(?5))";

constexpr const char* kPendingSpansSql =
    "SELECT basis, grp, span, key FROM sales_span_pending ORDER BY basis, grp, span, key LIMIT ?1";
constexpr const char* kPendingHoursSql =
    "SELECT invoice_id FROM sales_hour_pending ORDER BY invoice_id LIMIT ?1";
// The rows after a part's last, and the most a leaf holds of them.
constexpr const char* kPendingSpansAfterSql =
    "SELECT count(*) FROM (SELECT 1 FROM sales_span_pending WHERE (basis, grp, span, key) > (?1, ?2, ?3, ?4) "
    "ORDER BY basis, grp, span, key LIMIT ?5)";
constexpr std::int64_t kPendingSpansALeaf = 120;
// The invoices of a part: up to a bound, but those in the list of ?2.
constexpr const char* kHoursPart = "q.invoice_id <= ?1 AND q.invoice_id NOT IN (SELECT value FROM json_each(?2))";

// The key of the part's last row: the most-th, or the table's last.
Result<std::optional<PendingKey>> part_bound(Db& db, std::int64_t most) {
  std::optional<PendingKey> b;
  const auto take = [&](const Stmt& st) { b = PendingKey{st.i64(0), st.i64(1), st.text(2), st.i64(3)}; };
  TRY(db.each("SELECT basis, grp, span, key FROM sales_span_pending "
              "ORDER BY basis, grp, span, key LIMIT 1 OFFSET ?1",
              take, std::max<std::int64_t>(most, 1) - 1));
  if (b) return b;
  TRY(db.each("SELECT basis, grp, span, key FROM sales_span_pending "
              "ORDER BY basis DESC, grp DESC, span DESC, key DESC LIMIT 1",
              take));
  return b;
}

// Of the first `most` pending rows, the part a read ahead covered: its
// last row, and the rows before it written since (to leave for the next
// part). Rows are only added beside the fold, or added to under the same
// key, so the rows now are those it read and some more among them. No
// last row: none of them is left.
template <class T>
struct Covered {
  std::optional<T> last;
  std::vector<T> since;
};
template <class T>
Result<Covered<T>> covered_part(Db& db, std::string_view sql, std::int64_t most, const std::vector<T>& ahead,
                                const std::function<T(const Stmt&)>& row) {
  Covered<T> c;
  std::vector<T> since;
  std::size_t j = 0;
  TRY(db.each(sql,
              [&](const Stmt& st) {
                if (j == ahead.size()) return;
                T r = row(st);
                if (r == ahead[j]) {
                  ++j;
                  c.last = std::move(r);
                  c.since.insert(c.since.end(), since.begin(), since.end());
                  since.clear();
                } else {
                  since.push_back(std::move(r));
                }
              },
              most));
  return c;
}

// The kept rows' trees, for the reads around a row a part adds to: a row
// added to a full leaf, or one that grows past its room, splits the leaf
// with its siblings, and the split reads them too.
constexpr db::IndexAround kGroups{"sales_span_groups", "sqlite_autoindex_sales_span_groups_1",
                                  "basis, span, grp, key", 150};
constexpr db::IndexAround kHourTotals{"sales_hour_totals", "sqlite_autoindex_sales_hour_totals_1",
                                      "basis, hour, cashier, sale", 120};
constexpr db::IndexAround kHourMethods{"sales_hour_methods", "sqlite_autoindex_sales_hour_methods_1",
                                       "basis, hour, method", 160};

}  // namespace

Result<FoldAhead> read_ahead_fold(Db& reader, std::int64_t most) {
  // The kept rows a part of `most` pending rows adds to, by their key, with
  // the leaves beside each; the invoices whose hours it folds with their
  // shifts and payments, and the kept hours around theirs.
  most = std::max<std::int64_t>(most, 1);
  FoldAhead ahead;
  TRY(reader.each(kPendingSpansSql,
                  [&](const Stmt& st) { ahead.spans.push_back({st.i64(0), st.i64(1), st.text(2), st.i64(3)}); },
                  most));
  // The part's delete leaves its leaves short, and a short leaf merges with
  // its siblings, up to two after it: the rows after the part's last.
  if (!ahead.spans.empty()) {
    const PendingKey& last = ahead.spans.back();
    TRY(reader.one<std::int64_t>(kPendingSpansAfterSql, last.basis, last.grp, last.span, last.key,
                                 3 * kPendingSpansALeaf));
  }
  std::set<std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t>> kept;
  for (const PendingKey& p : ahead.spans)
    for (std::size_t n : {4, 7, 10})
      if (p.span.size() >= n && (p.grp != 0 || n < 10)) kept.emplace(p.basis, p.span.substr(0, n), p.grp, p.key);
  for (const auto& [basis, span, grp, key] : kept) TRY(db::read_around(reader, kGroups, basis, span, grp, key));
  TRY(reader.each(kPendingHoursSql, [&](const Stmt& st) { ahead.hours.push_back(st.i64(0)); }, most));
  if (ahead.hours.empty()) return ahead;
  // Their payments' rows too, which the hours' methods add up (their
  // method and amount are not in the index by invoice).
  static const std::string hours =
      "WITH placed AS (" + pending_hours_placed("q.invoice_id <= ?1") + ") "
      "SELECT b.basis, b.hour, count(p.amount) FROM placed b "
      "LEFT JOIN payments p ON p.invoice_id = b.invoice_id GROUP BY 1, 2";
  std::vector<std::pair<std::int64_t, std::string>> placed;
  TRY(reader.each(hours, [&](const Stmt& st) { placed.emplace_back(st.i64(0), st.text(1)); }, ahead.hours.back()));
  for (const auto& [basis, hour] : placed) {
    TRY(db::read_around(reader, kHourTotals, basis, hour));
    TRY(db::read_around(reader, kHourMethods, basis, hour));
  }
  return ahead;
}

std::string pending_hours_placed(std::string_view ids) {
  // The waiting invoices are few (the fold takes them within seconds), but
  // the planner may have no statistics of them: it would guess a million
  // and build a filter over every invoice or shift for each statement.
  const std::string where = "likelihood(" + std::string(ids) + ", 0.001)";
  return "SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, 13) AS hour "
         "FROM sales_hour_pending q CROSS JOIN invoices i ON i.id = q.invoice_id "
         "CROSS JOIN shifts s ON s.id = i.shift_id WHERE " + where +
         " AND i.status = 'completed' AND s.opened_at IS NOT NULL "
         "UNION ALL SELECT i.id, 1, substr(i.completed_at, 1, 13) "
         "FROM sales_hour_pending q CROSS JOIN invoices i ON i.id = q.invoice_id WHERE " + where +
         " AND i.status = 'completed' AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL";
}

Result<bool> fold_pending_hours(Db& db, std::int64_t most, const FoldAhead* ahead) {
  TRY(auto any, db.one<std::int64_t>("SELECT EXISTS (SELECT 1 FROM sales_hour_pending)"));
  if (any.value_or(0) == 0) return false;
  static const std::string totals =
      "WITH placed AS (" + pending_hours_placed(kHoursPart) + ") "
      "INSERT INTO sales_hour_totals (basis, hour, cashier, sale, count, total, discount, cost, credit, last_id) "
      "SELECT b.basis, b.hour, COALESCE(i.completed_by, i.created_by, 0), i.kind = 'sale', count(*), "
      "SUM(i.total), SUM(i.discount_total), SUM(i.cost_total), SUM(i.credit_amount), MAX(i.id) "
      "FROM placed b CROSS JOIN invoices i ON i.id = b.invoice_id WHERE 1 GROUP BY 1, 2, 3, 4 "
      "ON CONFLICT DO UPDATE SET count = count + excluded.count, total = total + excluded.total, "
      "discount = discount + excluded.discount, cost = cost + excluded.cost, "
      "credit = credit + excluded.credit, last_id = max(last_id, excluded.last_id)";
  // Each payments table joined on its own index: joined to a union of the
  // two, SQLite would copy every payment of the years for each part.
  static const std::string methods =
      "WITH placed AS (" + pending_hours_placed(kHoursPart) + "), "
      "paid AS (SELECT b.basis, b.hour, i.kind, p.method, p.amount "
      "FROM placed b CROSS JOIN invoices i ON i.id = b.invoice_id CROSS JOIN payments p ON p.invoice_id = i.id "
      "UNION ALL SELECT b.basis, b.hour, i.kind, p.method, p.amount "
      "FROM placed b CROSS JOIN invoices i ON i.id = b.invoice_id "
      "CROSS JOIN sale_edit_payments p ON p.invoice_id = i.id) "
      "INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments) "
      "SELECT basis, hour, method, SUM(CASE WHEN kind = 'sale' THEN amount ELSE 0 END), "
      "SUM(CASE WHEN kind = 'return' THEN amount ELSE 0 END), count(*) "
      "FROM paid WHERE 1 GROUP BY 1, 2, 3 "
      "ON CONFLICT DO UPDATE SET received = received + excluded.received, "
      "refunded = refunded + excluded.refunded, payments = payments + excluded.payments";
  LazyCommits lazy(db);  // the kept hours are made again from the invoices
  TRY(Tx tx, begin_fold(db));
  std::optional<std::int64_t> bound;
  // The invoices written since a read ahead: the next part reads them.
  nlohmann::json since = nlohmann::json::array();
  if (ahead) {
    TRY(auto c, covered_part<std::int64_t>(db, kPendingHoursSql, std::max<std::int64_t>(most, 1), ahead->hours,
                                           [](const Stmt& st) { return st.i64(0); }));
    if (!c.last) return true;
    bound = c.last;
    for (std::int64_t id : c.since) since.push_back(id);
  } else {
    TRY(db.each("SELECT invoice_id FROM sales_hour_pending ORDER BY invoice_id LIMIT 1 OFFSET ?1",
                [&](const Stmt& st) { bound = st.i64(0); }, std::max<std::int64_t>(most, 1) - 1));
    if (!bound) {
      TRY(bound, db.one<std::int64_t>("SELECT max(invoice_id) FROM sales_hour_pending"));
    }
  }
  if (!bound) return false;  // folded meanwhile by another connection
  const std::string skipped = since.dump();
  TRY(db.exec(totals, *bound, skipped));
  TRY(db.exec(methods, *bound, skipped));
  TRY(db.exec("DELETE FROM sales_hour_pending WHERE invoice_id <= ?1 "
              "AND invoice_id NOT IN (SELECT value FROM json_each(?2))",
              *bound, skipped));
  TRY(auto left, db.one<std::int64_t>("SELECT EXISTS (SELECT 1 FROM sales_hour_pending)"));
  TRY(tx.commit());
  return left.value_or(0) != 0;
}

Result<Tx> begin_fold(Db& db) { return db.begin_immediate(); }

Result<bool> fold_pending_spans(Db& db, std::int64_t most, const FoldAhead* ahead) {
  // An idle shop's runs read only: no write lock for nothing.
  TRY(auto any, db.one<std::int64_t>("SELECT EXISTS (SELECT 1 FROM sales_span_pending)"));
  if (any.value_or(0) == 0) return false;
  LazyCommits lazy(db);  // the kept rows are made again from the lines
  TRY(Tx tx, begin_fold(db));
  std::optional<PendingKey> bound;
  // The rows written since a read ahead: the next part reads their kept rows.
  nlohmann::json since = nlohmann::json::array();
  if (ahead) {
    TRY(auto c, covered_part<PendingKey>(db, kPendingSpansSql, std::max<std::int64_t>(most, 1), ahead->spans,
                                         [](const Stmt& st) {
                                           return PendingKey{st.i64(0), st.i64(1), st.text(2), st.i64(3)};
                                         }));
    if (!c.last) return true;
    bound = c.last;
    for (const PendingKey& k : c.since) since.push_back(nlohmann::json::array({k.basis, k.grp, k.span, k.key}));
  } else {
    TRY(bound, part_bound(db, most));
  }
  if (!bound) return false;  // folded meanwhile by another connection
  const std::string skipped = since.dump();
  TRY(db.exec(kFoldInSql, bound->basis, bound->grp, bound->span, bound->key, skipped));
  TRY(db.exec(kFoldOutSql, bound->basis, bound->grp, bound->span, bound->key, skipped));
  TRY(auto left, db.one<std::int64_t>("SELECT EXISTS (SELECT 1 FROM sales_span_pending)"));
  TRY(tx.commit());
  return left.value_or(0) != 0;
}

Result<std::unique_ptr<SpanFolder>> SpanFolder::start(std::mutex& conn_mutex, Db& conn, FoldTiming timing,
                                                      std::filesystem::path file) {
  std::unique_ptr<SpanFolder> f(new SpanFolder(conn_mutex, conn, timing, std::move(file)));
  try {
    f->worker_ = std::thread([p = f.get()] { p->run(); });
  } catch (const std::exception& e) {
    return fail(CoreError::internal(e.what()));
  }
  return f;
}

SpanFolder::SpanFolder(std::mutex& conn_mutex, Db& conn, FoldTiming timing, std::filesystem::path file)
    : conn_mutex_(conn_mutex), conn_(conn), timing_(timing), file_(std::move(file)) {}

SpanFolder::~SpanFolder() {
  {
    std::lock_guard g(m_);
    stop_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::int64_t SpanFolder::parts() const {
  std::lock_guard g(m_);
  return parts_;
}

std::int64_t SpanFolder::read_aheads() const { return read_aheads_; }

namespace {
// A part read ahead tries this many times at most, all but the last
// reading from the system's cache only.
constexpr int kCacheOnlyTries = 8;
}  // namespace

int SpanFolder::part(std::int64_t most, std::chrono::steady_clock::duration& held) {
  static const std::string kName = "the sales groups' fold";
  db::Holder holder(kName);
  // While the disk is slow the kept rows a part adds to come from the disk
  // on a reader of the fold's own, not under the mutex with every till
  // waiting: the part's writes then find them in the system's cache.
  // The part then folds only the rows read ahead: one written meanwhile
  // (a pay's, while the part waited for the mutex) waits for the next.
  std::optional<FoldAhead> ahead;
  const bool first = std::exchange(first_part_, false);
  if (!file_.empty() && (first || db::slow_lately())) {
    if (!reader_) {
      if (auto r = db::open_reader(file_)) reader_ = std::move(*r);
    }
    if (reader_) {
      db::ReadAheadWatch watch;
      if (auto tx = reader_.begin()) {
        ++read_aheads_;
        if (auto a = read_ahead_fold(reader_, most)) ahead = std::move(*a);
        tx->rollback();
      }
      // Its pages serve nothing once the part commits.
      sqlite3_db_release_memory(reader_.raw());
    }
  }
  // Read ahead, the part's writes read only what the system's cache holds:
  // a page the read ahead did not reach or the disk's other work pushed out
  // gives the try up, rolled back whole, and is read on the reader off the
  // mutex before the next. One such page read under the mutex held every
  // till 305 ms behind the disk's queue. The last try reads as ever, so a
  // disk whose cache keeps nothing still folds.
  const bool cache_only = ahead && reader_ && db::cache_only_reads_work(reader_.raw());
  stop::hold_point("the sales groups' fold read ahead");
  const FoldAhead* covered = ahead ? &*ahead : nullptr;
  for (int tries = 1;; ++tries) {
    std::vector<std::uint32_t> pages;
    std::vector<db::CacheOnlyReads::WalRead> frames;
    {
      db::warm_wal_ends();
      // At the requests' gate, as they ask: the WAL's worker closes it while
      // it starts the WAL over, and a part committing between its steps
      // would leave the next commit to start it over, syncing under the
      // mutex.
      db::MutexAsk ask;
      std::lock_guard g(conn_mutex_);
      db::MutexHold hold(ask);
      if (!conn_) return -1;  // closed, or between a restore's steps
      const auto t0 = std::chrono::steady_clock::now();
      std::optional<db::CacheOnlyReads> only;
      if (cache_only && tries < kCacheOnlyTries) only.emplace();
      auto left = fold_pending_spans(conn_, most, covered);
      // After a miss the scope reads as ever: the try is given up.
      Result<bool> hours = false;
      if (!only || !only->missed()) hours = fold_pending_hours(conn_, most, covered);
      held = std::chrono::steady_clock::now() - t0;
      if (!only || !only->missed()) {
        // A failure (the file busy past the timeout, a disk full) leaves
        // the rows for the next run.
        if (!left || !hours) return -1;
        return int(*left || *hours);
      }
      pages = only->missed_file_pages();
      frames = only->missed_wal_reads();
    }
    // The first miss: whatever pushed that page out took others with it,
    // so the read ahead again too (from the cache where it still holds).
    if (tries == 1)
      if (auto tx = reader_.begin()) {
        (void)read_ahead_fold(reader_, most);
        tx->rollback();
      }
    db::read_pages(reader_, pages);
    db::read_wal(reader_, frames);
  }
}

void SpanFolder::run() {
  using namespace std::chrono;
  // Its reads of the disk wait for the tills'.
  db::BackgroundReads gives_way;
  std::int64_t most = timing_.first_part;
  std::unique_lock lock(m_);
  for (;;) {
    cv_.wait_for(lock, timing_.rest, [&] { return due_ || stop_; });
    if (stop_) return;
    due_ = false;
    for (;;) {
      lock.unlock();
      steady_clock::duration held{};
      const int left = part(most, held);
      lock.lock();
      if (left < 0) break;
      ++parts_;
      // The next part as large as fits the hold, at most twice this one:
      // rows further on may cost more each (a new month's rows).
      const double ratio = duration<double>(timing_.hold).count() /
                           std::max(duration<double>(held).count(), 1e-5);
      most = std::clamp<std::int64_t>(static_cast<std::int64_t>(static_cast<double>(most) * std::min(ratio, 2.0)),
                                      8, 4096);
      if (left == 0 || stop_) break;
      // As long a rest as the hold, for the till, and never under a millisecond.
      if (cv_.wait_for(lock, std::max<steady_clock::duration>(std::max<steady_clock::duration>(held, 4 * timing_.hold),
                                                              milliseconds(1)),
                       [&] { return stop_; }))
        return;
    }
    reader_.close();
  }
}

}  // namespace tarvo::reports
