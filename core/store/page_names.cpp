#include "core/store/page_names.h"

#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/store/db.h"
#include "core/store/sqlite.h"
#include "core/store/till_first.h"
#include "core/store/wal_writes.h"

namespace tarvo::db {
namespace {

// The name of a page whose tree the walk had no time left to find.
constexpr std::string_view kNotYetWalked = "a tree not walked in time";

// What the walks found so far on one file: the tree of each page walked,
// and the trees left to walk, the smallest first (by the planner's row
// counts: a page of a small tree is named after a short walk).
struct Map {
  std::filesystem::path file;
  std::chrono::steady_clock::time_point made;
  std::vector<std::int32_t> owner;  // by page number; -1: not walked yet
  std::vector<std::string> names;
  std::deque<std::string> left;
  std::uint32_t page_count = 0;
  bool listed = false;
};

Status list_trees(Db& reader, Map& m) {
  TRY(auto count, reader.one<std::int64_t>("PRAGMA page_count"));
  m.page_count = static_cast<std::uint32_t>(count.value_or(0));
  m.owner.assign(m.page_count + 1, -1);
  std::map<std::string, std::int64_t> rows;
  TRY(auto stats, reader.one<std::int64_t>(
                      "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'sqlite_stat1'"));
  if (stats.value_or(0) > 0)
    TRY(reader.each("SELECT coalesce(idx, tbl), stat FROM sqlite_stat1", [&](const Stmt& st) {
      rows[st.text(0)] = std::atoll(st.text(1).c_str());
    }));
  std::vector<std::pair<std::int64_t, std::string>> trees;
  TRY(reader.each("SELECT name FROM sqlite_schema WHERE rootpage > 0", [&](const Stmt& st) {
    std::string name = st.text(0);
    auto it = rows.find(name);
    trees.emplace_back(it == rows.end() ? std::int64_t{1} << 40 : it->second, std::move(name));
  }));
  std::stable_sort(trees.begin(), trees.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  m.left.clear();
  m.left.emplace_back("sqlite_schema");
  for (auto& [n, name] : trees) m.left.push_back(std::move(name));
  m.names.clear();
  m.listed = true;
  return {};
}

// Walks trees until every page of `pages` is named (or none is left), or
// until `until`: a walk then stopped is walked again from its start for a
// later line (what it found stays: those pages are that tree's).
Status walk_for(Db& reader, Map& m, const std::vector<std::uint32_t>& pages,
                std::chrono::steady_clock::time_point until) {
  auto unnamed = [&] {
    return std::any_of(pages.begin(), pages.end(),
                       [&](std::uint32_t p) { return p > 0 && p <= m.page_count && m.owner[p] < 0; });
  };
  struct Deadline {
    static int passed(void* at) {
      return std::chrono::steady_clock::now() >= *static_cast<std::chrono::steady_clock::time_point*>(at);
    }
  };
  sqlite3_progress_handler(reader.raw(), 1000, &Deadline::passed, &until);
  struct Off {
    sqlite3* db;
    ~Off() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
  } off{reader.raw()};
  while (!m.left.empty() && unnamed() && std::chrono::steady_clock::now() < until) {
    std::string tree = std::move(m.left.front());
    m.left.pop_front();
    const auto at = static_cast<std::int32_t>(m.names.size());
    m.names.push_back(tree);
    auto walked = reader.each("SELECT pageno FROM dbstat WHERE name = ?1", [&](const Stmt& st) {
      const auto p = static_cast<std::uint64_t>(st.i64(0));
      if (p < m.owner.size()) m.owner[p] = at;
    }, tree);
    if (!walked) {
      if (std::chrono::steady_clock::now() < until) return walked;
      m.left.push_front(std::move(tree));
      return {};
    }
  }
  return {};
}

// Its disk reads wait behind the till's own, on a disk whose scheduler
// serves by priority.
void idle_io() {
  constexpr int kWhoThread = 1, kIdleClass = 3, kClassShift = 13;
  (void)::syscall(SYS_ioprio_set, kWhoThread, 0, kIdleClass << kClassShift);
}

Result<std::vector<std::string>> names_on(Map& m, const std::vector<std::uint32_t>& pages,
                                          std::chrono::steady_clock::time_point until) {
  TRY(Db reader, open_reader(m.file));
  // The pages its walk asks for and no more: the system's read-ahead past
  // each, megabytes on a disk that allows it, would reach the disk beside
  // the tills' reads.
  (void)read_as_asked(reader.raw());
  TRY(Tx tx, reader.begin());
  const auto now = std::chrono::steady_clock::now();
  if (!m.listed || now - m.made > kPageNamesKept) {
    TRY(list_trees(reader, m));
    m.made = now;
  }
  TRY(walk_for(reader, m, pages, until));
  std::vector<std::string> out;
  for (std::uint32_t p : pages) {
    const bool in_file = p > 0 && p <= m.page_count;
    out.push_back(in_file && m.owner[p] >= 0     ? m.names[static_cast<std::size_t>(m.owner[p])]
                  : in_file && !m.left.empty() ? std::string(kNotYetWalked)
                                               : std::string());
  }
  tx.rollback();
  return out;
}

// "; read: 3 pages of invoice_lines (12, 40, 41), 1 of a page of no tree (90)".
std::string pages_text(const std::vector<std::uint32_t>& pages, const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> by_tree;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::string name = pages[i] == 0                           ? std::string("the WAL's header")
                             : i < names.size() && !names[i].empty() ? names[i]
                                                                     : std::string("no tree");
    auto it = std::find_if(by_tree.begin(), by_tree.end(), [&](const auto& t) { return t.first == name; });
    if (it == by_tree.end()) {
      by_tree.emplace_back(name, std::vector<std::uint32_t>{});
      it = by_tree.end() - 1;
    }
    it->second.push_back(pages[i]);
  }
  std::string out = "; read:";
  for (std::size_t i = 0; i < by_tree.size(); ++i) {
    const auto& [name, list] = by_tree[i];
    std::string numbers;
    for (std::size_t j = 0; j < list.size() && j < 8; ++j) numbers += fmt::format("{}{}", j ? ", " : "", list[j]);
    if (list.size() > 8) numbers += ", …";
    out += fmt::format("{} {} page{} of {} ({})", i ? "," : "", list.size(), list.size() == 1 ? "" : "s", name,
                       numbers);
  }
  return out;
}

struct Queued {
  std::string line;
  std::vector<std::uint32_t> pages;
  // When it was handed over: the time it is logged with, however long its
  // naming took.
  spdlog::log_clock::time_point at;
  std::chrono::steady_clock::time_point named_by;
};

struct Namer {
  std::mutex m;
  std::condition_variable cv;
  std::filesystem::path file;
  std::chrono::steady_clock::duration patience = std::chrono::steady_clock::duration::max();
  std::deque<Queued> lines;
  bool running = false;
  std::int64_t queued = 0, out = 0;
  std::string last;
  Map map;  // the worker's alone
};
// Never destroyed: a hold may end after the statics of this file are gone.
Namer& namer() {
  static Namer* n = new Namer;
  return *n;
}

void put_out(Namer& n, std::string line, spdlog::log_clock::time_point at = spdlog::log_clock::now()) {
  spdlog::default_logger_raw()->log(at, spdlog::source_loc{}, spdlog::level::warn, line);
  std::lock_guard g(n.m);
  n.last = std::move(line);
  ++n.out;
  n.cv.notify_all();
}

void run_namer() {
  Namer& n = namer();
  idle_io();
  // A disk's queue that keeps no priorities (a limit on the program's reads,
  // an old disk's own) served its walks page by page at the disk's whole
  // rate for seconds, the start's own lines' walks beside a till's first
  // scans: its reads give way to the tills' as the other background work's.
  BackgroundReads gives_way;
  std::unique_lock g(n.m);
  while (!n.lines.empty()) {
    Queued q = std::move(n.lines.front());
    n.lines.pop_front();
    const std::filesystem::path file = n.file;
    g.unlock();
    if (n.map.file != file) n.map = Map{file};
    std::vector<std::string> names;
    if (!file.empty()) {
      auto named = names_on(n.map, q.pages, q.named_by);
      if (named) names = std::move(*named);
      else n.map = Map{file};
    }
    put_out(n, q.line + pages_text(q.pages, names), q.at);
    g.lock();
  }
  n.running = false;
  n.cv.notify_all();
}

}  // namespace

void name_pages_of(const std::filesystem::path& file) {
  Namer& n = namer();
  std::lock_guard g(n.m);
  n.file = file;
}

void name_pages_within(std::chrono::steady_clock::duration patience) {
  Namer& n = namer();
  std::lock_guard g(n.m);
  n.patience = patience;
}

void log_with_pages(std::string line, std::vector<std::uint32_t> pages) {
  Namer& n = namer();
  if (pages.empty()) {
    put_out(n, std::move(line));
    return;
  }
  std::lock_guard g(n.m);
  const auto now = std::chrono::steady_clock::now();
  const auto left = std::chrono::steady_clock::time_point::max() - now;
  n.lines.push_back({std::move(line), std::move(pages), spdlog::log_clock::now(),
                     n.patience >= left ? std::chrono::steady_clock::time_point::max() : now + n.patience});
  ++n.queued;
  if (n.running) return;
  n.running = true;
  try {
    std::thread(run_namer).detach();
  } catch (const std::exception&) {
    n.running = false;
    for (auto& q : n.lines) spdlog::warn("{}{}", q.line, pages_text(q.pages, {}));
    n.lines.clear();
  }
}

void wait_pages_named() {
  Namer& n = namer();
  std::unique_lock g(n.m);
  n.cv.wait(g, [&] { return !n.running && n.lines.empty(); });
}

std::string last_named_line() {
  Namer& n = namer();
  std::lock_guard g(n.m);
  return n.last;
}

std::vector<std::string> tree_names(const std::filesystem::path& file, const std::vector<std::uint32_t>& pages) {
  Map m{file};
  auto named = names_on(m, pages, std::chrono::steady_clock::time_point::max());
  return named ? std::move(*named) : std::vector<std::string>(pages.size());
}

}  // namespace tarvo::db
