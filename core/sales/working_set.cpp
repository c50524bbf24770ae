#include "core/sales/working_set.h"

#include <sqlite3.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/base/stop.h"
#include "core/store/db.h"
#include "core/store/cache_only.h"
#include "core/store/kept_pages.h"
#include "core/store/lock_report.h"
#include "core/store/read_around.h"
#include "core/store/read_pages.h"
#include "core/store/till_first.h"
#include "core/store/wal_writes.h"

namespace tarvo::sales {

const std::vector<std::string>& working_set_trees() {
  // A scan: the code's variant, its product, the variant's open batches
  // and stock. A pay: the batches by expiry it takes from, their rows, each
  // variant's stock value and last sale. The lines by variant (25 MiB on
  // 500,000 sales) are read ahead by the scan instead. Of the batches only
  // the open ones' rows (kRowsRead), through their own partial indexes: no
  // till step reads a spent batch, nor the index of every batch by variant.
  static const std::vector<std::string> trees = {
      "variants_barcode",   "variants",         "products",           "variants_in_stock",
      "batches_open_value", "batches_expiry_variant", "batches",
      "stock_variant_value", "variant_last_sales", "variant_last_sales_sold",
      // Every keyed write looks its key up and keeps its answer by it.
      "sqlite_autoindex_api_idempotency_1",
      // A page or a few each, read by every scan or pay: the settings and
      // the signed-in user, the one open invoice of a device, the kept
      // totals a pay adds to and the marks the background work drains, the
      // device's shifts, the cost changes of the batches a pay takes from.
      "settings", "sqlite_autoindex_settings_1", "users", "invoices_one_open_per_device", "shift_sales_totals",
      "stock_category_value", "ledger_stock_value", "ledger_changes", "ledger_dirty", "sales_hour_pending",
      "sales_span_pending", "shifts_one_open_per_device", "shifts_device_closed", "shifts_opened",
      "batch_cost_changes_batch"};
  return trees;
}

const std::vector<std::string>& working_set_read_ahead_trees() {
  static const std::vector<std::string> trees = {"sqlite_autoindex_invoices_1", "invoice_lines_variant",
                                                 "stock_movements_variant", "invoice_line_stock_batch_cost"};
  return trees;
}

const std::vector<TreeEnd>& working_set_ends() {
  // Each with the most entries one of its leaves holds, as a busy shop's
  // file shows them.
  static const std::vector<TreeEnd> ends = {
      // A new invoice: its row, its number, its time, its status; where a
      // device's invoice without a customer or a reference stands.
      {{"invoices", "", "rowid", 20}},
      {{"invoices", "sqlite_autoindex_invoices_2", "number", 400}},
      {{"invoices", "invoices_kind_number", "kind, number", 280, "kind = 'sale'"}},
      {{"invoices", "invoices_finished_at", "COALESCE(completed_at, cancelled_at, created_at)", 120}},
      {{"invoices", "invoices_status", "status, kind, completed_at", 160}},
      {{"invoices", "invoices_customer", "rowid", 400, "customer_id IS NULL AND completed_at IS NULL"}},
      {{"invoices", "invoices_customer_balance", "rowid", 170,
        "customer_id IS NULL AND kind = 'sale' AND status = 'open' AND credit_amount = 0"}},
      {{"invoices", "invoices_reference", "rowid", 470, "reference_invoice_id IS NULL"}},
      // That end is amid the index too: the returns' references after it.
      {{"invoices", "invoices_reference", "reference_invoice_id", 470}, "SELECT 0"},
      // Its lines, and the look-ups by the new invoice's id.
      {{"invoice_lines", "", "rowid", 90}},
      {{"invoice_lines", "sqlite_autoindex_invoice_lines_1", "invoice_id, line_no", 330}},
      {{"invoice_lines", "invoice_lines_report", "invoice_id", 210}},
      {{"payments", "payments_invoice", "invoice_id", 410}},
      {{"credit_allocations", "credit_allocations_invoice", "invoice_id", 410}},
      {{"sale_edit_payments", "sale_edit_payments_invoice", "invoice_id", 410}},
      {{"line_cost_fixes", "line_cost_fixes_invoice", "invoice_id", 410}},
      // The pay: the invoice completed, its payment, its lines' stock taken
      // and the stock rows by the sale's reference, its answer kept.
      {{"invoices", "invoices_status", "completed_at", 160, "status = 'completed' AND kind = 'sale'"}},
      {{"invoices", "invoices_completed_report", "completed_at", 80, "status = 'completed' AND kind = 'sale'"}},
      {{"invoices", "invoices_customer", "completed_at", 400, "customer_id IS NULL"}},
      // That end of the walk-ins' entries is the middle of the index: an
      // insert there that splits its leaf reads the first customers' leaves
      // after it too.
      {{"invoices", "invoices_customer", "customer_id", 400}, "SELECT 0"},
      {{"invoices", "invoices_customer_balance", "rowid", 170,
        "customer_id IS NULL AND kind = 'sale' AND status = 'completed' AND credit_amount = 0"}},
      // The new invoice's open entry goes after the walk-ins' held ones, at
      // the first customers' leaf: a full one splits with those beside it.
      {{"invoices", "invoices_customer_balance", "customer_id", 170}, "SELECT 0"},
      // With none open (at a start) the last shift's: a new one's go after.
      {{"invoices", "invoices_shift_report", "shift_id", 120,
        "shift_id IS NOT NULL AND shift_id >= COALESCE((SELECT min(id) FROM shifts WHERE closed_at IS NULL), "
        "(SELECT max(id) FROM shifts))"},
       {},
       40},
      // Its items' last sale: now, after every other.
      {{"variant_last_sales", "variant_last_sales_sold", "sold_at", 90}},
      {{"payments", "", "rowid", 100}},
      {{"invoice_line_stock", "", "rowid", 230}},
      {{"invoice_line_stock", "invoice_line_stock_line", "line_id", 390}},
      {{"stock_movements", "", "rowid", 40}},
      {{"stock_movements", "stock_movements_ref", "ref", 470},
       "SELECT 'invoice:' || (COALESCE(MAX(number), 0) + 1) FROM invoices"},
      // Its request key's row (its entry in the key's index is read ahead).
      {{"request_keys", "", "rowid", 45}},
      {{"api_idempotency", "", "rowid", 4}},
      {{"api_idempotency", "api_idempotency_created", "created_at", 120}},
  };
  return ends;
}

namespace {

// A table the till reads only some rows of, walked by those rows alone: the
// batches with stock left, found as the scan's batch choice and the pay's
// takes find them (the index of open batches). A spent batch stays out, so
// the set grows with the open batches, not with the years of receipts.
struct RowsRead {
  std::string_view table;
  std::string_view index;
  // Their rowids.
  std::string_view ids_sql;
  // Reads the rows of a JSON list of rowids, in its order. The row's last
  // column: its whole record, as the pay's update rewrites it.
  std::string_view read_sql;
};
constexpr RowsRead kRowsRead[] = {
    {"batches", "batches_open_value", "SELECT id FROM batches INDEXED BY batches_open_value WHERE qty_remaining > 0",
     "SELECT sum(b.markdown_bps) FROM json_each(?1) j CROSS JOIN batches b ON b.id = j.value"},
};

struct Tree {
  std::string name;
  bool rowid_table = false;
  const RowsRead* rows = nullptr;
};

// What of the set this file holds, and how each is walked.
Result<std::vector<Tree>> trees_of(Db& reader) {
  std::vector<Tree> out;
  for (const auto& name : working_set_trees()) {
    TRY(auto type, reader.one<std::string>("SELECT type FROM sqlite_schema WHERE name = ?1", name));
    if (!type) continue;
    Tree t{name, false};
    if (*type == "table") {
      // A table without rowid is walked whole, as an index is.
      t.rowid_table = static_cast<bool>(reader.prepare("SELECT rowid FROM " + quoted_identifier(name) + " LIMIT 0"));
      for (const RowsRead& r : kRowsRead) {
        if (r.table != name) continue;
        TRY(auto index, reader.one<std::int64_t>("SELECT 1 FROM sqlite_schema WHERE name = ?1", r.index));
        if (index) t.rows = &r;
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Reads every page of the tree; its bytes. A row a page, not dbstat's one
// aggregate row: that reads the whole tree in one step, which nothing can
// stop once a page comes from the disk (the shared connection's step gives
// up there, between rows).
Result<std::int64_t> read_whole(Db& db, const std::string& name) {
  TRY(auto bytes, db.one<std::int64_t>("SELECT sum(pgsize) FROM dbstat WHERE name = ?1", name));
  return bytes.value_or(0);
}

// Reads the table's pages holding the `rows` rows after `after`; the last
// rowid read, or none at the table's end.
Result<std::optional<std::int64_t>> read_part(Db& db, const std::string& table, std::int64_t after,
                                              std::int64_t rows) {
  const std::string sql = fmt::format(
      "SELECT max(r) FROM (SELECT rowid AS r FROM {} NOT INDEXED WHERE rowid > ?1 ORDER BY rowid LIMIT ?2)",
      quoted_identifier(table));
  return db.one<std::int64_t>(sql, after, rows);
}

// The rows' rowids in the table's order: read so, each leaf comes in once.
Result<std::vector<std::int64_t>> rows_of(Db& reader, const RowsRead& r) {
  std::vector<std::int64_t> ids;
  TRY(reader.each(r.ids_sql, [&](const Stmt& st) { ids.push_back(st.i64(0)); }));
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The rowids of the part from `from`, as the JSON list read_sql takes.
std::string part_of(const std::vector<std::int64_t>& ids, std::size_t from, std::int64_t rows) {
  const std::size_t to = std::min(ids.size(), from + static_cast<std::size_t>(rows));
  std::string out = "[";
  for (std::size_t i = from; i < to; ++i) out += (i > from ? "," : "") + std::to_string(ids[i]);
  return out + "]";
}

Status read_rows(Db& db, const RowsRead& r, const std::string& part) {
  TRY(db.one<std::int64_t>(r.read_sql, part));
  return {};
}

const std::string kWalker = "the till's working set";

// The shared connection's cache for a set of `kib`: the set, kept whole,
// within the share a cache may keep, and kKeptKib more.
std::int64_t cache_kib(std::int64_t kib) { return kKeptKib + kib * 5 / 4; }

}  // namespace

Status read_tree_end(Db& db, const TreeEnd& e) {
  const std::string_view tree = e.ix.index.empty() ? e.ix.table : e.ix.index;
  TRY(auto here, db.one<std::int64_t>("SELECT 1 FROM sqlite_schema WHERE name = ?1", tree));
  if (!here) return {};
  if (e.key_sql.empty()) {
    TRY(db.one<std::int64_t>(db::newest_sql(e.ix), e.leaves * e.ix.leaf_entries));
    return {};
  }
  TRY(auto key, db.one<std::string>(e.key_sql));
  if (!key) return {};
  return db::read_around(db, e.ix, *key);
}

Status read_tree_ends(Db& db) {
  for (const TreeEnd& e : working_set_ends()) TRY(read_tree_end(db, e));
  return {};
}

Result<std::unique_ptr<WorkingSet>> WorkingSet::start(std::mutex& conn_mutex, Db& conn,
                                                      const std::filesystem::path& path,
                                                      WorkingSetTiming timing) {
  std::unique_ptr<WorkingSet> w(new WorkingSet(conn_mutex, conn, path, timing));
  // The ends before the first sale can come; the thread's first walk reads
  // them again, and the rest.
  if (auto reader = db::open_reader(path)) {
    db::Holder holder(kWalker);
    w->walk_until_ = std::chrono::steady_clock::now() + timing.walk_bound;
    (void)w->read_ends(*reader);
  }
  try {
    w->worker_ = std::thread([p = w.get()] { p->run(); });
  } catch (const std::exception& e) {
    return fail(CoreError::internal(e.what()));
  }
  return w;
}

WorkingSet::WorkingSet(std::mutex& conn_mutex, Db& conn, std::filesystem::path path, WorkingSetTiming timing)
    : conn_mutex_(conn_mutex),
      conn_(conn),
      path_(std::move(path)),
      timing_(timing),
      started_(std::chrono::steady_clock::now()) {
  // Until the walk and the read-ahead trees' pass have brought the tills'
  // trees in, a till's cold read takes its page's neighbours too
  // (wal_writes.h); past them, on a disk whose cache a writer empties, the
  // parts' bytes would cost a pay more than they save.
  db::read_till_parts(true);
}

WorkingSet::~WorkingSet() {
  {
    std::lock_guard g(m_);
    stop_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (told_) db::when_kept_pages_dropped(told_, nullptr);
  db::read_till_parts(false);
}

std::int64_t WorkingSet::walks() const {
  std::lock_guard g(m_);
  return walks_;
}

std::int64_t WorkingSet::set_kib() const {
  std::lock_guard g(m_);
  return set_kib_;
}

std::int64_t WorkingSet::walks_stopped() const {
  std::lock_guard g(m_);
  return walks_stopped_;
}

bool WorkingSet::wait_for_stopped_walks(std::int64_t n, std::chrono::milliseconds at_most) const {
  std::unique_lock g(m_);
  return cv_.wait_for(g, at_most, [&] { return walks_stopped_ >= n || stop_; }) && walks_stopped_ >= n;
}

bool WorkingSet::wait_for_walks(std::int64_t n, std::chrono::milliseconds at_most) const {
  std::unique_lock g(m_);
  return cv_.wait_for(g, at_most, [&] { return walks_ >= n || stop_; }) && walks_ >= n;
}

bool WorkingSet::read_ahead_done() const {
  std::lock_guard g(m_);
  return read_ahead_done_;
}

bool WorkingSet::wait_for_read_ahead(std::chrono::milliseconds at_most) const {
  std::unique_lock g(m_);
  return cv_.wait_for(g, at_most, [&] { return read_ahead_done_ || stop_; }) && read_ahead_done_;
}

struct WorkingSet::TreeOrder {
  std::string tree;
  std::optional<std::vector<std::uint32_t>> pages;  // read at the first need
  std::unordered_map<std::uint32_t, std::size_t> at;

  // The pages the walk reads from `page` on, or none when it is not the
  // tree's. The first call reads the tree's inner pages on `reader`.
  std::vector<std::uint32_t> from(Db& reader, std::uint32_t page) {
    if (!pages) {
      pages = db::tree_pages(reader, tree);
      for (std::size_t i = 0; i < pages->size(); ++i) at.emplace((*pages)[i], i);
    }
    const auto i = at.find(page);
    if (i == at.end()) return {};
    const auto end = std::min(pages->size(), i->second + kTreeAhead);
    return {pages->begin() + static_cast<std::ptrdiff_t>(i->second), pages->begin() + static_cast<std::ptrdiff_t>(end)};
  }
};

std::int64_t WorkingSet::steps_given_up() const {
  std::lock_guard g(m_);
  return gave_up_;
}

bool WorkingSet::on_shared(const std::function<Status(Db&)>& step, Db* reader, TreeOrder* order) {
  // What the last try missed, and the tries since one got further: reached
  // a page (or a read of the WAL) no try of this step had missed before.
  // Two pages missed in turn are no progress.
  std::vector<std::uint32_t> pages;
  std::vector<db::CacheOnlyReads::WalRead> frames;
  std::unordered_set<std::int64_t> reached;
  for (int tries = 0, stuck = 0;; ++tries) {
    if (stuck >= kSharedTries) {
      stopped_why_ = fmt::format("a step got no further in {} tries", stuck);
      return false;
    }
    if (std::chrono::steady_clock::now() >= walk_until_) {
      stopped_why_ = fmt::format("it took longer than {} s", std::chrono::duration_cast<std::chrono::seconds>(timing_.walk_bound).count());
      return false;
    }
    Status done;
    bool gave_up = false;
    {
      const auto asked = std::chrono::steady_clock::now();
      std::lock_guard g(conn_mutex_);
      db::MutexHold hold(asked);
      if (!conn_ || conn_.in_transaction()) return false;
      // The reader's walk just before filled the system's cache; a page the
      // disk's other work pushed out of it since would be read under the
      // mutex with every till waiting: the step gives up before that read,
      // and tries again once its reader has read the part again. Where the
      // file system cannot tell, it gives up after its first such read.
      db::CacheOnlyReads cache_only;
      const std::int64_t read_before = db::thread_pages_read_under_mutex();
      StepsGiveUp give_up(conn_, [&] { return gave_up = gave_up || db::thread_pages_read_under_mutex() > read_before; });
      db::KeepPages keep(conn_.raw(), round_);
      done = step(conn_);
      gave_up = gave_up || cache_only.missed();
      pages = cache_only.missed_file_pages();
      frames = cache_only.missed_wal_reads();
    }
    if (done) return true;
    // Only its own giving up is tried again: any other failure (the
    // program's stop, which interrupts every connection) ends the walk.
    if (!gave_up || stop::requested()) return false;
    {
      std::lock_guard g(m_);
      ++gave_up_;
    }
    const std::uint32_t page = pages.empty() ? 0 : pages.front();
    const std::int64_t missed = page != 0 ? page : frames.empty() ? 0 : -1 - frames.front().at;
    stuck = missed != 0 && reached.insert(missed).second ? 0 : stuck + 1;
    if (reader) {
      // The first time, the whole step on the reader: on a disk quick
      // enough, the system's cache holds it all when the step tries again.
      // After that what the try missed, and the pages after it (a tree's
      // next, mostly): each try then gets further, however soon the
      // system's cache loses what a step's read on the reader brought.
      // On a disk whose pages the tree's walk reads one by one (an index
      // grown over the years), the next of them the file's inner pages
      // name, side by side.
      if (tries == 0 || (pages.empty() && frames.empty())) {
        if (!step(*reader)) return false;
        stop::hold_point("the working set's step read on its reader");
      } else {
        if (auto ahead = order ? order->from(*reader, page) : std::vector<std::uint32_t>{}; !ahead.empty())
          db::read_pages_together(*reader, std::move(ahead));
        else
          db::read_pages(*reader, pages, kReadAhead);
        db::read_wal(*reader, frames);
        stop::hold_point("the working set's missed pages read on its reader");
      }
      continue;
    }
    std::unique_lock lock(m_);
    if (cv_.wait_for(lock, kSharedRest, [&] { return stop_; })) return false;
  }
}

bool WorkingSet::read_ends(Db& reader) {
  for (const TreeEnd& e : working_set_ends()) {
    {
      std::lock_guard g(m_);
      if (stop_) return false;
    }
    if (!on_shared([&](Db& db) { return read_tree_end(db, e); }, &reader)) return false;
  }
  return true;
}

namespace {

// The pages of the trees `names` read into the system's cache in the file's
// order through `reader`, kInOrderAtOnce reads side by side, as few and as
// large as the trees allow, with `give_way` those of the large trees after
// the tills' (below); false when `stopped` said so first.
bool read_in_file_order(Db& reader, const std::vector<std::string>& names, std::int64_t page,
                        const std::function<bool()>& stopped, bool give_way) {
  const auto gap = static_cast<std::size_t>(kInOrderGapKib * 1024 / page);
  const auto most = static_cast<std::size_t>(kInOrderReadKib * 1024 / page);
  // The small trees first: every scan or pay reads a page or a few of each,
  // and in the file's order among the large ones they came in last, many
  // seconds after the first sales had read them under the mutex.
  std::vector<std::uint32_t> small, pages;
  // Every tree's inner pages a level at a time, side by side: one tree
  // after the other, a few waits on the disk each, took seconds.
  for (auto& its : db::trees_pages(reader, names)) {
    auto& to = its.size() <= kSmallTreePages ? small : pages;
    to.insert(to.end(), its.begin(), its.end());
  }
  if (stopped()) return false;
  std::sort(small.begin(), small.end());
  std::sort(pages.begin(), pages.end());
  db::read_pages_together(reader, small, gap, most, kInOrderAtOnce);
  // The large trees' reads give way to the tills' (till_first.h), each at
  // most give_way_at_most(): after a start, on a disk short of reads, they
  // took every read the tills left, and each cold page of a till waited for
  // the next share.
  std::optional<db::BackgroundReads> gives_way;
  if (give_way) gives_way.emplace();
  stop::hold_point("the working set's large trees read in the file's order");
  // In parts, so a stop does not wait for all of it.
  constexpr std::size_t kPart = 4096;
  for (std::size_t from = 0; from < pages.size(); from += kPart) {
    if (stopped()) return false;
    const auto to = std::min(pages.size(), from + kPart);
    db::read_pages_together(reader, {pages.begin() + static_cast<std::ptrdiff_t>(from),
                                     pages.begin() + static_cast<std::ptrdiff_t>(to)},
                            gap, most, kInOrderAtOnce);
  }
  return true;
}

}  // namespace

void WorkingSet::read_ahead_trees() {
  auto stopped = [&] {
    std::lock_guard g(m_);
    return stop_;
  };
  auto reader = db::open_reader(path_);
  if (!reader) return;
  (void)db::read_as_asked(reader->raw());
  auto page = reader->one<std::int64_t>("PRAGMA page_size");
  if (!page || !*page || **page <= 0) return;
  const auto began = std::chrono::steady_clock::now();
  if (!read_in_file_order(*reader, working_set_read_ahead_trees(), **page, stopped, true)) return;
  db::read_till_parts(false);
  // In the record before anyone waiting for it is told.
  const auto now = std::chrono::steady_clock::now();
  auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  spdlog::info("the trees the tills' reads ahead seek in read in the file's order: {} ms, ended {} ms after the start",
               ms(now - began), ms(now - started_));
  {
    std::lock_guard g(m_);
    read_ahead_done_ = true;
  }
  cv_.notify_all();
}

bool WorkingSet::walk() {
  db::Holder holder(kWalker);
  ++round_;
  const auto began = std::chrono::steady_clock::now();
  walk_until_ = began + timing_.walk_bound;
  stopped_why_.clear();
  const std::int64_t gave_up_before = gave_up_;
  const bool first = walks() == 0;
  auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  if (!walk_trees()) {
    if (stopped_why_.empty()) return false;
    // A walk that cannot end (a disk whose cache loses what the reader
    // brings before the step's try) stops and says so; the pages it kept
    // stay kept, and the next walk comes after the rest.
    std::int64_t kib = 0;
    {
      const auto asked = std::chrono::steady_clock::now();
      std::lock_guard g(conn_mutex_);
      db::MutexHold hold(asked);
      if (conn_)
        if (auto page = conn_.one<std::int64_t>("PRAGMA page_size"); page && *page)
          kib = db::kept_pages(conn_.raw()) * **page / 1024;
    }
    const auto now = std::chrono::steady_clock::now();
    spdlog::warn("the till's working set walk stopped, {}: {} KiB kept, {} ms, ended {} ms after the start, {} steps "
                 "given up and tried again",
                 stopped_why_, kib, ms(now - began), ms(now - started_), gave_up_ - gave_up_before);
    std::lock_guard g(m_);
    ++walks_stopped_;
    cv_.notify_all();
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  const auto took = now - began;
  std::lock_guard g(m_);
  // The first walk, and one a slow disk drew out, in the record: until it
  // ends the tills read the set's pages from the file.
  if (first || took >= kLongWalk)
    spdlog::info("the till's working set walked: {} KiB kept, {} ms, ended {} ms after the start, {} steps given up "
                 "and tried again{}",
                 set_kib_, ms(took), ms(now - started_), gave_up_ - gave_up_before,
                 in_order_ms_ >= 0 ? fmt::format(", its pages read ahead in the file's order in {} ms", in_order_ms_)
                                   : std::string());
  cv_.notify_all();
  return true;
}

bool WorkingSet::walk_trees() {
  auto stopped = [&] {
    std::lock_guard g(m_);
    return stop_;
  };
  // A connection of its own each walk: after a restore it reads the new file.
  auto reader = db::open_reader(path_);
  if (!reader) return false;
  // Its reads are the runs it asks for: the system's read-ahead past each
  // would double what the file-order read below takes from an old disk.
  (void)db::read_as_asked(reader->raw());
  auto trees = trees_of(*reader);
  auto page = reader->one<std::int64_t>("PRAGMA page_size");
  if (!trees || !page || !*page || **page <= 0) return false;
  // The set's size is what the walk keeps: the cache is sized for the last
  // walk's and grows as this one keeps more (measuring it first would read
  // the whole set on the reader, from a busy disk, every walk).
  std::int64_t room_kib = cache_kib(set_kib());
  auto kept_kib = [&](Db& db) { return db::kept_pages(db.raw()) * **page / 1024; };
  if (!on_shared([&](Db& db) { return db.exec_script(fmt::format("PRAGMA cache_size = -{}", room_kib)); }))
    return false;
  // A step the cache's room ran short in grows the cache and runs again,
  // keeping what it could not.
  auto kept_step = [&](const std::function<Status(Db&)>& step, TreeOrder* order) {
    for (;;) {
      bool grew = false;
      if (!on_shared(
              [&](Db& db) -> Status {
                const std::int64_t short_before = db::pages_short_of_room(db.raw());
                TRY(step(db));
                const std::int64_t short_by = db::pages_short_of_room(db.raw()) - short_before;
                if (short_by == 0) return {};
                // Room for what it kept and what it could not, and half more
                // again, so a step runs once more at most, not once a doubling.
                const std::int64_t need = kept_kib(db) + short_by * **page / 1024;
                room_kib = cache_kib(need + need / 2);
                grew = true;
                return db.exec_script(fmt::format("PRAGMA cache_size = -{}", room_kib));
              },
              &*reader, order))
        return false;
      if (!grew) return true;
    }
  };
  // The newest ends first, where the next sale writes (the start read them
  // before the first walk, in a cache that may have had no room to keep them).
  if (!read_ends(*reader)) return false;
  bool in_order = false;
  {
    std::lock_guard g(m_);
    in_order = std::exchange(in_order_, false);
  }
  in_order_ms_ = -1;
  if (in_order) {
    // Where a split at a tree's end cascades, the inner pages it reads
    // beside the way down: the first pays after a start read them under
    // the mutex. One wait, before the set's pages.
    std::vector<std::string> at_end;
    for (const TreeEnd& e : working_set_ends())
      if (e.key_sql.empty()) at_end.emplace_back(e.ix.index.empty() ? e.ix.table : e.ix.index);
    std::sort(at_end.begin(), at_end.end());
    at_end.erase(std::unique(at_end.begin(), at_end.end()), at_end.end());
    db::read_end_splits(*reader, at_end);
    // After a start, or once another connection's commit emptied the
    // shared cache: the set's pages into the system's cache first, in the
    // file's order, side by side and as few and as large reads as the
    // trees allow (page by page, a disk of 150 reads a second takes a
    // minute and a half for a busy shop's set). The steps below then find
    // them there but for what the disk's other work pushed out.
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::string> names;
    for (const Tree& t : *trees) names.push_back(t.name);
    // After a start only: once the shared cache was emptied, every till
    // request reads the set under the mutex until this walk has kept it
    // again, and it does not wait.
    if (!read_in_file_order(*reader, names, **page, stopped, walks() == 0)) return false;
    in_order_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  }
  // The rows each tree walked by its rows keeps (none for the others), read
  // after the file-order read has brought their index in.
  std::vector<std::vector<std::int64_t>> rows(trees->size());
  for (std::size_t i = 0; i < trees->size(); ++i) {
    if (!(*trees)[i].rows) continue;
    auto ids = rows_of(*reader, *(*trees)[i].rows);
    if (!ids) return false;
    rows[i] = std::move(*ids);
  }
  for (std::size_t i = 0; i < trees->size(); ++i) {
    const Tree& t = (*trees)[i];
    if (stopped()) return false;
    TreeOrder order{t.name, {}, {}};
    if (t.rows) {
      for (std::size_t from = 0; from < rows[i].size(); from += static_cast<std::size_t>(timing_.part_rows)) {
        const std::string part = part_of(rows[i], from, timing_.part_rows);
        if (stopped()) return false;
        if (!kept_step([&](Db& db) { return read_rows(db, *t.rows, part); }, &order)) return false;
      }
      continue;
    }
    if (!t.rowid_table) {
      if (stopped()) return false;
      if (!kept_step(
              [&](Db& db) -> Status {
                TRY(read_whole(db, t.name));
                return {};
              },
              &order))
        return false;
      continue;
    }
    std::int64_t after = 0;
    for (;;) {
      if (stopped()) return false;
      std::optional<std::int64_t> last;
      if (!kept_step(
              [&](Db& db) -> Status {
                TRY(last, read_part(db, t.name, after, timing_.part_rows));
                return {};
              },
              &order))
        return false;
      if (!last) break;
      after = *last;
    }
  }
  // What no part of this walk read has left the set: back to SQLite.
  std::int64_t kib = 0;
  {
    const auto asked = std::chrono::steady_clock::now();
    std::lock_guard g(conn_mutex_);
    db::MutexHold hold(asked);
    if (!conn_) return false;
    db::let_go_kept_before(conn_.raw(), round_);
    // Sized to what it keeps now: a set that shrank gives memory back.
    kib = kept_kib(conn_);
    if (!conn_.exec_script(fmt::format("PRAGMA cache_size = -{}", cache_kib(kib)))) return false;
    // Another connection's commit (the WAL worker's start over on its own,
    // another program's write) empties the cache, the set with it: walked
    // again at once.
    if (told_ != conn_.raw()) {
      if (told_) db::when_kept_pages_dropped(told_, nullptr);
      told_ = conn_.raw();
      db::when_kept_pages_dropped(told_, [this] {
        // The set is gone from the cache: read in the file's order again.
        {
          std::lock_guard g(m_);
          in_order_ = true;
        }
        walk_again();
      });
    }
  }
  std::lock_guard g(m_);
  ++walks_;
  set_kib_ = kib;
  return true;
}

void WorkingSet::run() {
  // Its steps' reads do not wait for the tills' (till_first.h): on a disk
  // whose cache the disk's other work empties every till request is slow,
  // and a walk that waited for them never ended, leaving the tills to read
  // the set under the mutex. Its reads in the file's order go two at a time
  // and, after a start, but for the small trees, each waits for the tills a
  // bounded while.
  std::unique_lock lock(m_);
  while (!stop_) {
    lock.unlock();
    // A walk that failed (the file busy, a restore between its steps) is
    // tried again after the rest.
    // Once the set is kept, after a start: where the tills' reads ahead
    // seek, into the system's cache.
    if (walk() && !read_ahead_done()) read_ahead_trees();
    lock.lock();
    cv_.wait_for(lock, timing_.rest, [&] { return stop_ || again_; });
    again_ = false;
  }
}

void WorkingSet::walk_again() {
  {
    std::lock_guard g(m_);
    again_ = true;
  }
  cv_.notify_all();
}

}  // namespace tarvo::sales
