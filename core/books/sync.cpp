#include "core/books/sync.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "core/books/ledger.h"
#include "core/books/rules.h"
#include "core/shop/settings.h"
#include "core/store/db.h"

namespace tarvo::ledger {

namespace {

// Raised whenever a rule or the tracking of changes changes, so every
// database is rebuilt once by the first read after the program is updated.
constexpr std::string_view kRulesVersion = "4";

constexpr std::string_view kProgramName = "البرنامج";

using Nets = std::map<std::int64_t, std::int64_t>;
using PostedNets = std::map<std::string, Nets, std::less<>>;
using Known = std::set<std::string, std::less<>>;

std::string tracked_prefix() { return fmt::format("tracked:{}:", kRulesVersion); }

// The state while a posting in parts is under way, of whatever rules: the
// parts left are listed afresh by these.
constexpr std::string_view kPostingPrefix = "posting:";

// Below this many operation rows a whole rebuild takes a few milliseconds.
constexpr std::int64_t kRowsPostedAtOnce = 2000;

// The table a part's sources are listed in, on the program's connection.
constexpr std::string_view kPartList = "temp.ledger_part";

// The listed sources a part may take: every expense and the valuation
// weigh the whole books, so the sync takes them in its own run.
constexpr std::string_view kListedInParts = "source <> 'family:expense' AND source <> 'inventory:valuation'";

// Every write of the books' posting (the sync, its parts and its marks)
// begins here: outside any transaction of the caller, immediate.
Result<Tx> posting_tx(Db& db) {
  if (db.in_transaction())
    return fail(CoreError::internal("the ledger sync runs outside any transaction"));
  return db.begin_immediate();
}

// The difference of one source: expected lines in account order, then the
// accounts only the books hold.
void differences(const Nets& want, const Nets& have, std::vector<PostingLine>& lines) {
  lines.clear();
  for (const auto& [account, net] : want) {
    auto h = have.find(account);
    const std::int64_t diff = net - (h != have.end() ? h->second : 0);
    if (diff != 0) lines.push_back({account, diff, ""});
  }
  for (const auto& [account, net] : have)
    if (!want.contains(account) && net != 0) lines.push_back({account, -net, ""});
}

const Nets& nets_of(const PostedNets& posted, std::string_view source) {
  static const Nets kNone;
  auto it = posted.find(source);
  return it != posted.end() ? it->second : kNone;
}

// Posts what the expected entries and the posted nets of the same sources
// differ by, in (date, source) order.
Result<SyncResult> post_differences(Db& db, time::Date today, const ExpectedEntries& expected,
                                    const PostedNets& posted, const Known& known) {
  TRY(AccountingSettings settings, load_accounting_settings(db));
  std::optional<time::Date> lock;
  if (settings.locked_through) lock = time::parse_ymd(*settings.locked_through);

  std::vector<std::pair<time::Date, std::string_view>> work;
  work.reserve(expected.size() + posted.size());
  for (const auto& [source, e] : expected) work.emplace_back(e.date.value_or(today), source);
  for (const auto& [source, nets] : posted)
    if (!expected.contains(source)) work.emplace_back(today, source);
  std::sort(work.begin(), work.end());

  SyncResult out;
  std::vector<PostingLine> lines;
  static const Nets kNone;
  for (const auto& [date, source] : work) {
    auto exp = expected.find(source);
    differences(exp != expected.end() ? exp->second.lines : kNone, nets_of(posted, source), lines);
    if (lines.empty()) continue;

    JournalKind kind = JournalKind::Adjustment;
    time::Date on = today;
    std::string memo;
    if (exp == expected.end()) {
      memo = fmt::format("تسوية: {}", deleted_source_memo());
    } else if (!known.contains(source)) {
      kind = JournalKind::Auto;
      on = date;
      memo = exp->second.memo;
    } else {
      memo = "تسوية: " + exp->second.memo;
    }
    on = day_after_lock(lock, on);
    TRY(insert_entry(db, on, kind, JournalStatus::Posted, source, memo, std::nullopt,
                     kProgramName, lines));
    ++(kind == JournalKind::Auto ? out.auto_entries : out.adjustments);
  }
  return out;
}

Status read_all_posted(Db& db, PostedNets& posted, Known& known) {
  TRY(db.each("SELECT e.source, l.account_id, SUM(l.debit - l.credit) FROM journal_lines l "
              "JOIN journal_entries e ON e.id = l.entry_id "
              "WHERE e.source IS NOT NULL AND e.status = 'posted' GROUP BY e.source, l.account_id",
              [&](const Stmt& st) { posted[st.text(0)][st.i64(1)] = st.i64(2); }));
  return db.each("SELECT DISTINCT source FROM journal_entries WHERE source IS NOT NULL",
                 [&](const Stmt& st) { known.insert(st.text(0)); });
}

Status finish(Db& db, time::Date today) {
  TRY(db.exec("DELETE FROM ledger_dirty"));
  TRY(std::string state, sync_state(db, today));
  return settings::put(db, kSyncFingerprintKey, state);
}

// Posting years at once dirties a few hundred megabytes of pages: with the
// default cache SQLite spills them to the log in the middle of the
// transaction, writing many twice. A whole rebuild runs with a larger cache
// and gives the memory back after.
class LargerCache {
 public:
  static constexpr std::int64_t kKibibytes = 256 * 1024;
  static Result<LargerCache> take(Db& db) {
    TRY(auto was, db.one<std::int64_t>("PRAGMA cache_size"));
    TRY(db.exec_script(fmt::format("PRAGMA cache_size = -{}", kKibibytes)));
    return LargerCache(db, was.value_or(-2000));
  }
  LargerCache(LargerCache&& o) noexcept : db_(o.db_), was_(o.was_) { o.db_ = nullptr; }
  LargerCache(const LargerCache&) = delete;
  LargerCache& operator=(const LargerCache&) = delete;
  LargerCache& operator=(LargerCache&&) = delete;
  ~LargerCache() {
    if (db_) (void)db_->exec_script(fmt::format("PRAGMA cache_size = {}", was_));
  }

 private:
  LargerCache(Db& db, std::int64_t was) : db_(&db), was_(was) {}
  Db* db_;
  std::int64_t was_;
};

Result<SyncResult> rebuild(Db& db, time::Date today) {
  if (db.in_transaction())
    return fail(CoreError::internal("the ledger sync runs outside any transaction"));
  LazyCommits lazy(db);  // the books are made again from the operations
  TRY(LargerCache cache, LargerCache::take(db));
  TRY(Tx tx, posting_tx(db));
  TRY(ExpectedEntries expected, expected_entries(db, today));
  PostedNets posted;
  Known known;
  TRY(read_all_posted(db, posted, known));
  TRY(SyncResult out, post_differences(db, today, expected, posted, known));
  TRY(refill_kept_stock_value(db));
  TRY(finish(db, today));
  TRY(tx.commit());
  return out;
}

// The listed sources pull in what they share rules with: a document and
// the "stock:" key of its movements go together (whichever was listed, the
// consumer takes the movements or leaves them to the stock rule), and a
// changed invoice brings its shift's drawer.
Status widen_dirty(Db& db, std::string_view list = "ledger_dirty", bool shifts = true) {
  const Scope some{.all = false, .list = list};
  struct Consumer {
    std::string_view table, source, key, extra;
  };
  static constexpr Consumer kConsumers[] = {
      {"invoices", "invoice", "stock:invoice", "kind = 'sale' AND "},
      {"invoices", "invoice", "stock:return", "kind = 'return' AND "},
      {"purchases", "purchase", "stock:purchase", ""},
      {"supplier_returns", "supplier_return", "stock:supplier_return", ""},
      {"goods_receipts", "receipt", "stock:receipt", ""},
  };
  for (const Consumer& c : kConsumers)
    TRY(db.exec(fmt::format("INSERT OR IGNORE INTO {} (source) SELECT '{}:' || id FROM {} "
                            "WHERE {}{}",
                            list, c.source, c.table, c.extra, some.ids("number", c.key))));
  for (const Consumer& c : kConsumers)
    TRY(db.exec(fmt::format("INSERT OR IGNORE INTO {} (source) SELECT '{}:' || number "
                            "FROM {} WHERE {}{}",
                            list, c.key, c.table, c.extra, some.ids("id", c.source))));
  if (!shifts) return {};
  return db.exec(fmt::format("INSERT OR IGNORE INTO {} (source) SELECT 'shift:' || shift_id FROM invoices "
                             "WHERE shift_id IS NOT NULL AND {}",
                             list, some.ids("id", "invoice")));
}

// The valuation's entry when the run posts the sources it holds: what
// every other source books on inventory once it has posted is the books'
// sourced inventory now, moved by the run's differences.
Status add_valuation(Db& db, std::int64_t actual, ExpectedEntries& expected, const PostedNets& posted) {
  TRY(SystemIds ids, system_account_ids(db));
  const std::int64_t inventory = ids.at("inventory"), variance = ids.at("stock_variance");
  TRY(auto sourced, db.one<std::int64_t>(
                        "SELECT COALESCE(SUM(debit - credit), 0) FROM ledger_month_totals "
                        "WHERE account_id = ?1 AND sourced = 1",
                        inventory));
  auto inv_of = [&](const Nets& n) {
    auto it = n.find(inventory);
    return it != n.end() ? it->second : 0;
  };
  std::int64_t booked = sourced.value_or(0) - inv_of(nets_of(posted, kValuationSource));
  for (const auto& [source, e] : expected)
    if (source != kValuationSource) booked += inv_of(e.lines) - inv_of(nets_of(posted, source));
  for (const auto& [source, nets] : posted)
    if (source != kValuationSource && !expected.contains(source)) booked -= inv_of(nets);
  expected[std::string(kValuationSource)] = valuation_entry(inventory, variance, actual, booked);
  return {};
}

Result<SyncResult> incremental(Db& db, time::Date today) {
  LazyCommits lazy(db);  // the books are made again from the operations
  TRY(Tx tx, posting_tx(db));
  TRY(widen_dirty(db));
  TRY(auto family, db.one<std::int64_t>(
                       "SELECT COUNT(*) FROM ledger_dirty WHERE source = 'family:expense'"));
  const Scope scope{.all = false, .all_expenses = family.value_or(0) > 0};
  TRY(ExpectedEntries expected, expected_entries(db, today, scope));

  // The work: the listed sources, every source built (the assets are built
  // whole), whatever the books hold under the always-built families, and
  // the valuation.
  {
    TRY(Stmt add, db.prepare("INSERT OR IGNORE INTO ledger_dirty (source) VALUES (?1)"));
    for (const auto& [source, e] : expected) {
      TRY(add.bind(source));
      TRY(add.run());
      add.reset();
    }
    TRY(add.bind(kValuationSource));
    TRY(add.run());
  }
  // One range of the source index per family (an OR of ranges scans it).
  std::vector<std::string_view> whole = {"fixed_asset", "depreciation", "asset_disposal"};
  if (scope.all_expenses) whole.push_back("expense");
  for (std::string_view family : whole)
    TRY(db.exec(fmt::format("INSERT OR IGNORE INTO ledger_dirty (source) SELECT DISTINCT source FROM "
                            "journal_entries WHERE source > '{0}:' AND source < '{0};'",
                            family)));

  PostedNets posted;
  Known known;
  // From the few listed sources through the source index whatever the
  // statistics say of a table that is mostly empty: the list is an IN
  // operator, not a loop of the join, so the planner never builds a Bloom
  // filter over the whole journal for it (it did, after an ANALYZE that saw
  // the list empty).
  TRY(db.each("SELECT e.source, l.account_id, SUM(l.debit - l.credit) "
              "FROM journal_entries e INDEXED BY journal_entries_source "
              "CROSS JOIN journal_lines l INDEXED BY journal_lines_entry_amounts ON l.entry_id = e.id "
              "WHERE e.source IN (SELECT source FROM ledger_dirty) AND e.status = 'posted' "
              "GROUP BY e.source, l.account_id",
              [&](const Stmt& st) { posted[st.text(0)][st.i64(1)] = st.i64(2); }));
  TRY(db.each("SELECT d.source FROM ledger_dirty d "
              "WHERE EXISTS (SELECT 1 FROM journal_entries e WHERE e.source = d.source)",
              [&](const Stmt& st) { known.insert(st.text(0)); }));

  TRY(std::int64_t actual, kept_stock_value(db));
  TRY(add_valuation(db, actual, expected, posted));

  TRY(SyncResult out, post_differences(db, today, expected, posted, known));
  TRY(finish(db, today));
  TRY(tx.commit());
  return out;
}

}  // namespace

std::string_view deleted_source_memo() { return "إلغاء قيد عملية اتمسحت"; }

Result<std::string> sync_state(Db& db, time::Date today) {
  TRY(auto seq, db.one<std::int64_t>("SELECT seq FROM ledger_changes WHERE id = 1"));
  return fmt::format("{}{}:{}", tracked_prefix(), seq.value_or(0), time::format_date(today));
}

Result<SyncResult> sync(Db& db) { return sync(db, time::today()); }

Result<SyncResult> sync(Db& db, time::Date today) {
  TRY(std::string state, sync_state(db, today));
  TRY(auto stored, settings::get(db, kSyncFingerprintKey));
  if (stored && *stored == state) return SyncResult{};
  if (stored && stored->starts_with(kPostingPrefix))
    return fail(CoreError::conflict(std::string(books_updating_message())));
  // Without a state of this tracking (a first run, a restored or older
  // database, new rules) the changes since are unknown: one whole rebuild.
  if (!stored || !stored->starts_with(tracked_prefix())) return rebuild(db, today);
  return incremental(db, today);
}

Result<SyncResult> full_sync(Db& db, time::Date today) { return rebuild(db, today); }

Result<bool> tracking_current(Db& db) {
  TRY(auto stored, settings::get(db, kSyncFingerprintKey));
  return stored && stored->starts_with(tracked_prefix());
}

Result<Db> open_reader(const std::filesystem::path& file) {
  TRY(Db reader, db::open_reader(file));
  // The check writes its own temp tables; the file itself is opened
  // read-only, so nothing else can be written through it.
  TRY(reader.exec_script("PRAGMA query_only = 0; PRAGMA temp_store = FILE;"));
  return reader;
}

namespace {

// One ordered query read a source at a time: the row under the cursor is
// the first of the next source.
struct SourceCursor {
  Stmt st;
  bool row = false;
  Status step() {
    TRY(row, st.next());
    return {};
  }
  std::string source() const { return st.text(0); }
};

}  // namespace

namespace {

// Each source whose books differ from its rules, with its date, to `found`.
using DriftSink = std::function<Status(std::string&&, time::Date)>;

Result<Drift> compare_books(Db& reader, time::Date today, const DriftSink& found) {
  if (reader.in_transaction())
    return fail(CoreError::internal("the ledger check runs outside any transaction"));
  // One snapshot for the rules, the books and the state.
  TRY(Tx tx, reader.begin());
  Drift out;
  TRY(out.state, settings::get(reader, kSyncFingerprintKey));
  out.tracked = out.state && out.state->starts_with(tracked_prefix());
  TRY(std::string now, sync_state(reader, today));
  out.current = out.state == now;
  // The expected books go to temp tables of this connection as the rules
  // build them, then both sides are read in source order and compared a
  // source at a time: neither is ever whole in memory.
  TRY(reader.exec_script(
      "CREATE TEMP TABLE IF NOT EXISTS ledger_want (source TEXT NOT NULL PRIMARY KEY, date TEXT NOT NULL) "
      "WITHOUT ROWID; "
      "CREATE TEMP TABLE IF NOT EXISTS ledger_want_lines (source TEXT NOT NULL, account INTEGER NOT NULL, "
      "net INTEGER NOT NULL, PRIMARY KEY (source, account)) WITHOUT ROWID; "
      "DELETE FROM temp.ledger_want; DELETE FROM temp.ledger_want_lines;"));
  {
    TRY(Stmt src, reader.prepare("INSERT OR REPLACE INTO temp.ledger_want (source, date) VALUES (?1, ?2)"));
    TRY(Stmt line, reader.prepare(
                       "INSERT OR REPLACE INTO temp.ledger_want_lines (source, account, net) VALUES (?1, ?2, ?3)"));
    const EntrySink sink = [&](std::string_view source, const ExpectedEntry& e) -> Status {
      TRY(src.bind(source, time::format_date(e.date.value_or(today))));
      TRY(src.run());
      src.reset();
      for (const auto& [account, net] : e.lines) {
        if (net == 0) continue;
        TRY(line.bind(source, account, net));
        TRY(line.run());
        line.reset();
      }
      return {};
    };
    TRY(stream_expected_entries(reader, today, sink));
  }
  TRY(Stmt want, reader.prepare("SELECT w.source, w.date, l.account, l.net FROM temp.ledger_want w "
                                "LEFT JOIN temp.ledger_want_lines l ON l.source = w.source "
                                "ORDER BY w.source, l.account"));
  TRY(Stmt have, reader.prepare("SELECT e.source, l.account_id, l.debit - l.credit "
                                "FROM journal_entries e INDEXED BY journal_entries_source "
                                "CROSS JOIN journal_lines l ON l.entry_id = e.id "
                                "WHERE e.source IS NOT NULL AND e.status = 'posted' ORDER BY e.source"));
  SourceCursor w{std::move(want)}, h{std::move(have)};
  TRY(w.step());
  TRY(h.step());
  Nets wanted, held;
  std::vector<PostingLine> lines;
  while (w.row || h.row) {
    std::string source = !w.row ? h.source() : !h.row ? w.source() : std::min(w.source(), h.source());
    wanted.clear();
    held.clear();
    std::optional<time::Date> date;
    if (w.row && w.source() == source) {
      date = time::parse_ymd(w.st.text(1));
      while (w.row && w.source() == source) {
        if (!w.st.is_null(2)) wanted[w.st.i64(2)] += w.st.i64(3);
        TRY(w.step());
      }
    }
    while (h.row && h.source() == source) {
      held[h.st.i64(1)] += h.st.i64(2);
      TRY(h.step());
    }
    differences(wanted, held, lines);
    if (lines.empty()) continue;
    TRY(found(std::move(source), date.value_or(today)));
  }
  w.st.reset();
  h.st.reset();
  TRY(reader.exec_script("DELETE FROM temp.ledger_want; DELETE FROM temp.ledger_want_lines;"));
  TRY(tx.commit());
  return out;
}

}  // namespace

Result<Drift> compare_books(Db& reader, time::Date today) {
  std::vector<std::string> sources;
  std::vector<time::Date> dates;
  TRY(Drift out, compare_books(reader, today, [&](std::string&& source, time::Date date) -> Status {
        sources.push_back(std::move(source));
        dates.push_back(date);
        return {};
      }));
  out.sources = std::move(sources);
  out.dates = std::move(dates);
  return out;
}

Result<std::int64_t> mark_drift(Db& db, const Drift& drift) {
  return mark_drift(db, drift, 0, drift.sources.size());
}

Result<std::int64_t> mark_drift(Db& db, const Drift& drift, std::size_t first, std::size_t count) {
  first = std::min(first, drift.sources.size());
  const std::size_t end = first + std::min(count, drift.sources.size() - first);
  const bool last = end == drift.sources.size();
  LazyCommits lazy(db);  // the books are made again from the operations
  TRY(Tx tx, posting_tx(db));
  TRY(auto stored, settings::get(db, kSyncFingerprintKey));
  const bool adopt = last && !drift.tracked && stored == drift.state;
  {
    TRY(Stmt add, db.cached("INSERT OR IGNORE INTO ledger_dirty (source) VALUES (?1)"));
    for (std::size_t i = first; i < end; ++i) {
      const std::string& source = drift.sources[i];
      TRY(add.bind(source));
      TRY(add.run());
      add.reset();
      // The incremental valuation reads the kept stock value: a drifting
      // valuation has it taken from the tables again.
      if (source == kValuationSource) TRY(refill_kept_stock_value(db));
    }
  }
  // Never equal to a state sync_state gives, so the next sync runs, and
  // of this tracking, so it runs incrementally.
  if (adopt) TRY(settings::put(db, kSyncFingerprintKey, tracked_prefix() + "checked"));
  if (adopt || end > first)
    TRY(db.exec("UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1"));
  TRY(tx.commit());
  return static_cast<std::int64_t>(end - first);
}

Result<std::int64_t> mark_drift(Db& db, time::Date today) {
  TRY(Drift drift, compare_books(db, today));
  return mark_drift(db, drift);
}

namespace {

// The end of a posting in parts: the kept stock value taken again, and a
// state never equal to one sync_state gives, of this tracking, so the next
// sync takes in, incrementally, what the tracking listed meanwhile.
Status hand_to_tracking(Db& db, bool variants_refilled = false) {
  TRY(variants_refilled ? refill_kept_stock_total(db) : refill_kept_stock_value(db));
  return settings::put(db, kSyncFingerprintKey, tracked_prefix() + "posted");
}

}  // namespace

std::string_view books_updating_message() {
  return "الدفاتر بتتحدّث دلوقتي… الصفحة هتفتح لوحدها أول ما تخلص.";
}

Result<bool> posting_under_way(Db& db) {
  TRY(auto stored, settings::get(db, kSyncFingerprintKey));
  return stored && stored->starts_with(kPostingPrefix);
}

Result<bool> posting_takes_parts(Db& db) {
  TRY(auto stored, settings::get(db, kSyncFingerprintKey));
  if (stored && (stored->starts_with(tracked_prefix()) || stored->starts_with(kPostingPrefix)))
    return false;
  // The highest ids stand in for the counts: one step of an index each.
  TRY(auto rows, db.one<std::int64_t>(
                     "SELECT (SELECT COALESCE(MAX(id), 0) FROM invoices) + "
                     "(SELECT COALESCE(MAX(id), 0) FROM stock_movements) + "
                     "(SELECT COALESCE(MAX(id), 0) FROM expenses) + "
                     "(SELECT COALESCE(MAX(id), 0) FROM treasury_moves) + "
                     "(SELECT COALESCE(MAX(id), 0) FROM customer_credits) + "
                     "(SELECT COALESCE(MAX(id), 0) FROM purchases)"));
  return rows.value_or(0) > kRowsPostedAtOnce;
}

// The posted books of the part list's sources, and which of them have any
// entry at all.
Status read_listed_posted(Db& db, PostedNets& posted, Known& known) {
  TRY(db.each(fmt::format("SELECT e.source, l.account_id, SUM(l.debit - l.credit) "
                          "FROM journal_entries e INDEXED BY journal_entries_source "
                          "CROSS JOIN journal_lines l INDEXED BY journal_lines_entry_amounts ON l.entry_id = e.id "
                          "WHERE e.source IN (SELECT source FROM {}) AND e.status = 'posted' "
                          "GROUP BY e.source, l.account_id",
                          kPartList),
              [&](const Stmt& st) { posted[st.text(0)][st.i64(1)] = st.i64(2); }));
  TRY(db.each(fmt::format("SELECT d.source FROM {} d "
                          "WHERE EXISTS (SELECT 1 FROM journal_entries e WHERE e.source = d.source)",
                          kPartList),
              [&](const Stmt& st) { known.insert(st.text(0)); }));
  return {};
}

Status begin_posting(Db& db) {
  LazyCommits lazy(db);  // the books are made again from the operations
  return settings::put(db, kSyncFingerprintKey, fmt::format("{}{}", kPostingPrefix, kRulesVersion));
}

Result<std::int64_t> clear_listed(Db& db, std::size_t most) {
  LazyCommits lazy(db);  // the books are made again from the operations
  TRY(Tx tx, posting_tx(db));
  TRY(bool under_way, posting_under_way(db));
  if (!under_way) return std::int64_t{0};
  TRY(db.exec("DELETE FROM ledger_dirty WHERE source IN (SELECT source FROM ledger_dirty LIMIT ?1)",
              static_cast<std::int64_t>(std::max<std::size_t>(most, 1))));
  TRY(auto left, db.one<std::int64_t>("SELECT EXISTS (SELECT 1 FROM ledger_dirty)"));
  TRY(tx.commit());
  return left.value_or(0);
}

Result<std::vector<std::string>> Backlog::next(std::size_t most) {
  std::vector<std::string> out;
  // From the valuation on, the rest in one part (no limit).
  const std::int64_t limit = to_end_ ? -1 : static_cast<std::int64_t>(std::max<std::size_t>(most, 1));
  TRY(Stmt st, reader_->cached(
                   "SELECT date, source FROM temp.ledger_backlog WHERE (date, source) > (?1, ?2) "
                   "ORDER BY date, source LIMIT ?3"));
  TRY(st.bind(date_, source_, limit));
  for (;;) {
    TRY(bool row, st.next());
    if (!row) break;
    std::string source = st.text(1);
    if (!to_end_ && source == kValuationSource) {
      if (!out.empty()) break;  // the valuation starts the next part
      to_end_ = true;
      date_ = st.text(0);
      source_ = std::move(source);
      out.push_back(source_);
      st.reset();
      TRY(std::vector<std::string> rest, next(most));
      for (std::string& r : rest) out.push_back(std::move(r));
      return out;
    }
    date_ = st.text(0);
    source_ = source;
    out.push_back(std::move(source));
  }
  return out;
}

Result<Backlog> posting_backlog(Db& reader, time::Date today) {
  TRY(reader.exec_script(
      "CREATE TEMP TABLE IF NOT EXISTS ledger_backlog (date TEXT NOT NULL, source TEXT NOT NULL, "
      "PRIMARY KEY (date, source)) WITHOUT ROWID; DELETE FROM temp.ledger_backlog;"));
  TRY(Stmt add, reader.prepare("INSERT OR IGNORE INTO temp.ledger_backlog (date, source) VALUES (?1, ?2)"));
  std::size_t size = 0;
  TRY(compare_books(reader, today, [&](std::string&& source, time::Date date) -> Status {
    TRY(add.bind(time::format_date(date), source));
    TRY(add.run());
    add.reset();
    ++size;
    return {};
  }));
  return Backlog(reader, size);
}

Result<std::optional<SyncResult>> post_part(Db& db, time::Date today,
                                            std::span<const std::string> part, bool last) {
  LazyCommits lazy(db);  // the books are made again from the operations
  TRY(Tx tx, posting_tx(db));
  TRY(bool under_way, posting_under_way(db));
  if (!under_way) return std::optional<SyncResult>{};
  TRY(db.exec_script(fmt::format("CREATE TEMP TABLE IF NOT EXISTS {} (source TEXT NOT NULL PRIMARY KEY) "
                                 "WITHOUT ROWID; DELETE FROM {};",
                                 kPartList.substr(5), kPartList)));
  bool valuation = false;
  {
    TRY(Stmt add, db.prepare(fmt::format("INSERT OR IGNORE INTO {} (source) VALUES (?1)", kPartList)));
    for (const std::string& source : part) {
      valuation = valuation || source == kValuationSource;
      TRY(add.bind(source));
      TRY(add.run());
      add.reset();
    }
  }
  // The books of the part's own sources, before the list takes in what
  // the rules need beside them.
  PostedNets posted;
  Known known;
  TRY(read_listed_posted(db, posted, known));
  // A document is built with its stock movements; what else the rules
  // build (the fixed assets are built whole) is posted in its own part.
  TRY(widen_dirty(db, kPartList, false));
  TRY(ExpectedEntries built, expected_entries(db, today, Scope{.all = false, .list = kPartList}));
  ExpectedEntries expected;
  for (const std::string& source : part)
    if (auto it = built.find(source); it != built.end()) expected.insert(built.extract(it));
  // The valuation's part runs to the end of the list: every other source
  // is posted by then, as in the whole rebuild.
  if (valuation) {
    TRY(std::int64_t actual, stock_value(db));
    TRY(add_valuation(db, actual, expected, posted));
  }
  TRY(SyncResult out, post_differences(db, today, expected, posted, known));
  TRY(db.exec(fmt::format("DELETE FROM {}", kPartList)));
  if (last) TRY(hand_to_tracking(db));
  TRY(tx.commit());
  return std::optional<SyncResult>{out};
}

namespace {

// Up to `most` of the listed sources, with what the sync would rebuild
// beside them, posted as the sync would post them and taken off the list,
// inside the caller's transaction. All the expenses and the valuation are
// left to the sync's own run (they weigh the whole books). Gives how many
// others stay listed.
Result<std::int64_t> post_listed(Db& db, time::Date today, std::size_t most) {
  TRY(db.exec_script(fmt::format("CREATE TEMP TABLE IF NOT EXISTS {} (source TEXT NOT NULL PRIMARY KEY) "
                                 "WITHOUT ROWID; DELETE FROM {};",
                                 kPartList.substr(5), kPartList)));
  TRY(db.exec(fmt::format("INSERT INTO {} (source) SELECT source FROM ledger_dirty "
                          "WHERE {} ORDER BY source LIMIT ?1",
                          kPartList, kListedInParts),
              static_cast<std::int64_t>(std::max<std::size_t>(most, 1))));
  TRY(db.exec(fmt::format("DELETE FROM ledger_dirty WHERE source IN (SELECT source FROM {})", kPartList)));
  // What the sync would rebuild with them: their documents' movements and
  // an invoice's drawer.
  TRY(widen_dirty(db, kPartList, true));
  Known listed;
  TRY(db.each(fmt::format("SELECT source FROM {}", kPartList),
              [&](const Stmt& st) { listed.insert(st.text(0)); }));
  PostedNets posted;
  Known known;
  TRY(read_listed_posted(db, posted, known));
  TRY(ExpectedEntries built, expected_entries(db, today, Scope{.all = false, .list = kPartList}));
  ExpectedEntries expected;
  for (auto it = built.begin(); it != built.end();) {
    auto next = std::next(it);
    if (listed.contains(it->first)) expected.insert(built.extract(it));
    it = next;
  }
  TRY(post_differences(db, today, expected, posted, known));
  TRY(db.exec(fmt::format("DELETE FROM {}", kPartList)));
  return listed_left(db, std::numeric_limits<std::int64_t>::max());
}

}  // namespace

Result<std::optional<std::int64_t>> post_listed_part(Db& db, time::Date today, std::size_t most) {
  LazyCommits lazy(db);  // the books are made again from the operations
  TRY(Tx tx, posting_tx(db));
  TRY(bool under_way, posting_under_way(db));
  if (!under_way) return std::optional<std::int64_t>{};
  TRY(std::int64_t left, post_listed(db, today, most));
  TRY(tx.commit());
  return std::optional<std::int64_t>{left};
}

Result<std::int64_t> listed_left(Db& db, std::int64_t most) {
  TRY(auto n, db.one<std::int64_t>(
                  fmt::format("SELECT COUNT(*) FROM (SELECT 1 FROM ledger_dirty WHERE {} LIMIT ?1)",
                              kListedInParts),
                  most));
  return n.value_or(0);
}

Result<std::optional<std::int64_t>> post_backlog_part(Db& db, time::Date today, std::size_t most) {
  LazyCommits lazy(db);  // the books are made again from the operations
  TRY(Tx tx, posting_tx(db));
  // Only books the tracking follows: the others take a whole rebuild or
  // a posting in parts, which lists its own changes.
  TRY(auto stored, settings::get(db, kSyncFingerprintKey));
  if (!stored || !stored->starts_with(tracked_prefix())) return std::optional<std::int64_t>{};
  TRY(std::int64_t left, post_listed(db, today, most));
  TRY(tx.commit());
  return std::optional<std::int64_t>{left};
}

Result<bool> refill_stock_part(Db& db, std::int64_t& after, std::size_t most) {
  LazyCommits lazy(db);  // the kept stock is made again from the batches
  TRY(Tx tx, posting_tx(db));
  TRY(bool under_way, posting_under_way(db));
  if (!under_way) return false;
  TRY(auto last, refill_variant_stock_values(db, after, static_cast<std::int64_t>(most)));
  TRY(tx.commit());
  if (last) after = *last;
  return last.has_value();
}

Status end_posting(Db& db, bool variants_refilled) {
  LazyCommits lazy(db);  // the books are made again from the operations
  TRY(Tx tx, posting_tx(db));
  TRY(bool under_way, posting_under_way(db));
  if (under_way) TRY(hand_to_tracking(db, variants_refilled));
  return tx.commit();
}

Result<SyncResult> post_in_parts(Db& db, time::Date today, std::size_t most) {
  TRY(bool under_way, posting_under_way(db));
  if (!under_way) TRY(begin_posting(db));
  for (std::int64_t left = 1; left > 0;) {
    TRY(left, clear_listed(db, 5000));
  }
  TRY(Backlog backlog, posting_backlog(db, today));
  SyncResult out;
  TRY(std::vector<std::string> part, backlog.next(most));
  for (;;) {
    TRY(std::vector<std::string> after, backlog.next(most));
    const bool last = after.empty();
    TRY(auto posted, post_part(db, today, std::span(part), last));
    if (!posted) break;
    out.auto_entries += posted->auto_entries;
    out.adjustments += posted->adjustments;
    if (last) break;
    part = std::move(after);
  }
  return out;
}

}  // namespace tarvo::ledger
