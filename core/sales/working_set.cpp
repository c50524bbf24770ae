#include "core/sales/working_set.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "core/store/db.h"
#include "core/store/lock_report.h"

namespace tarvo::sales {

const std::vector<std::string>& working_set_trees() {
  // A scan: the code's variant, its product, the variant's open batches
  // and stock. A pay: the batches by expiry it takes from, their rows, each
  // variant's stock value and last sale. The lines by variant (25 MiB on
  // 500,000 sales) are read ahead by the scan instead.
  static const std::vector<std::string> trees = {
      "variants_barcode",   "variants",         "products",           "variants_in_stock",
      "batches_open_value", "batches_variant",  "batches_expiry_variant", "batches",
      "stock_variant_value", "variant_last_sales", "variant_last_sales_sold",
      // Every keyed write looks its key up and keeps its answer by it.
      "sqlite_autoindex_api_idempotency_1"};
  return trees;
}

namespace {

struct Tree {
  std::string name;
  bool rowid_table = false;
};

std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// What of the set this file holds, and how each is walked.
Result<std::vector<Tree>> trees_of(Db& reader) {
  std::vector<Tree> out;
  for (const auto& name : working_set_trees()) {
    TRY(auto type, reader.one<std::string>("SELECT type FROM sqlite_schema WHERE name = ?1", name));
    if (!type) continue;
    Tree t{name, false};
    if (*type == "table") {
      // A table without rowid is walked whole, as an index is.
      t.rowid_table = static_cast<bool>(reader.prepare("SELECT rowid FROM " + quoted(name) + " LIMIT 0"));
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Reads every page of the tree; its bytes.
Result<std::int64_t> read_whole(Db& db, const std::string& name) {
  TRY(auto bytes, db.one<std::int64_t>("SELECT sum(pgsize) FROM dbstat WHERE name = ?1 AND aggregate = TRUE", name));
  return bytes.value_or(0);
}

// Reads the table's pages holding the `rows` rows after `after`; the last
// rowid read, or none at the table's end.
Result<std::optional<std::int64_t>> read_part(Db& db, const std::string& table, std::int64_t after,
                                              std::int64_t rows) {
  const std::string sql = fmt::format(
      "SELECT max(r) FROM (SELECT rowid AS r FROM {} NOT INDEXED WHERE rowid > ?1 ORDER BY rowid LIMIT ?2)",
      quoted(table));
  return db.one<std::int64_t>(sql, after, rows);
}

}  // namespace

Result<std::unique_ptr<WorkingSet>> WorkingSet::start(std::mutex& conn_mutex, Db& conn,
                                                      const std::filesystem::path& path,
                                                      WorkingSetTiming timing) {
  std::unique_ptr<WorkingSet> w(new WorkingSet(conn_mutex, conn, path, timing));
  try {
    w->worker_ = std::thread([p = w.get()] { p->run(); });
  } catch (const std::exception& e) {
    return fail(CoreError::internal(e.what()));
  }
  return w;
}

WorkingSet::WorkingSet(std::mutex& conn_mutex, Db& conn, std::filesystem::path path, WorkingSetTiming timing)
    : conn_mutex_(conn_mutex), conn_(conn), path_(std::move(path)), timing_(timing) {}

WorkingSet::~WorkingSet() {
  {
    std::lock_guard g(m_);
    stop_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::int64_t WorkingSet::walks() const {
  std::lock_guard g(m_);
  return walks_;
}

std::int64_t WorkingSet::set_kib() const {
  std::lock_guard g(m_);
  return set_kib_;
}

void WorkingSet::wait_for_walks(std::int64_t n) const {
  std::unique_lock g(m_);
  cv_.wait(g, [&] { return walks_ >= n || stop_; });
}

bool WorkingSet::walk() {
  static const std::string kName = "the till's working set";
  db::Holder holder(kName);
  auto stopped = [&] {
    std::lock_guard g(m_);
    return stop_;
  };
  // A connection of its own each walk: after a restore it reads the new file.
  auto reader = db::open_reader(path_);
  if (!reader) return false;
  auto trees = trees_of(*reader);
  if (!trees) return false;
  // Each step on the shared connection: false when it is closed (a restore
  // between its steps) or the step failed.
  auto on_shared = [&](auto step) {
    const auto asked = std::chrono::steady_clock::now();
    std::lock_guard g(conn_mutex_);
    db::MutexHold hold(asked);
    if (!conn_ || conn_.in_transaction()) return false;
    return static_cast<bool>(step(conn_));
  };
  std::int64_t bytes = 0;
  std::vector<std::int64_t> sizes;
  for (const Tree& t : *trees) {
    if (stopped()) return false;
    auto size = read_whole(*reader, t.name);
    if (!size) return false;
    sizes.push_back(*size);
    bytes += *size;
  }
  const std::int64_t kib = bytes / 1024;
  // Room for the set first, so its pages do not push each other out.
  if (!on_shared([&](Db& db) { return db.exec_script(fmt::format("PRAGMA cache_size = -{}", kKeptKib + kib)); }))
    return false;
  for (std::size_t i = 0; i < trees->size(); ++i) {
    const Tree& t = (*trees)[i];
    if (!t.rowid_table) {
      // The reader's walk above filled the system's cache with it just now.
      if (stopped() || !read_whole(*reader, t.name)) return false;
      if (!on_shared([&](Db& db) { return read_whole(db, t.name); })) return false;
      continue;
    }
    std::int64_t after = 0;
    for (;;) {
      if (stopped()) return false;
      auto last = read_part(*reader, t.name, after, timing_.part_rows);
      if (!last) return false;
      if (!*last) break;
      if (!on_shared([&](Db& db) -> Status {
            TRY(read_part(db, t.name, after, timing_.part_rows));
            return {};
          }))
        return false;
      after = **last;
    }
  }
  std::lock_guard g(m_);
  ++walks_;
  set_kib_ = kib;
  cv_.notify_all();
  return true;
}

void WorkingSet::run() {
  std::unique_lock lock(m_);
  while (!stop_) {
    lock.unlock();
    // A walk that failed (the file busy, a restore between its steps) is
    // tried again after the rest.
    (void)walk();
    lock.lock();
    cv_.wait_for(lock, timing_.rest, [&] { return stop_; });
  }
}

}  // namespace tarvo::sales
