#include "core/store/read_pages.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <thread>

#include "core/store/sqlite.h"
#include "core/store/till_first.h"

namespace tarvo::db {
namespace {

// Reads the ranges of `f` within its end, each waiting on the disk: side
// by side, they wait once.
void read_side_by_side(sqlite3_file* f, const std::vector<CacheOnlyReads::WalRead>& reads,
                       std::size_t at_once = kReadsAtOnce) {
  sqlite3_int64 file_size = 0;
  if (reads.empty() || f->pMethods->xFileSize(f, &file_size) != SQLITE_OK) return;
  auto read_one = [f, file_size](CacheOnlyReads::WalRead r) {
    if (r.at < 0 || r.at >= file_size) return;
    r.n = static_cast<int>(std::min<sqlite3_int64>(r.n, file_size - r.at));
    if (r.n <= 0) return;
    std::vector<char> buf(static_cast<std::size_t>(r.n));
    (void)f->pMethods->xRead(f, buf.data(), r.n, r.at);
  };
  // The caller's background reads give way to the tills on every thread.
  auto read_share = [&, background = background_reads()](std::size_t first) {
    std::optional<BackgroundReads> gives_way;
    if (background) gives_way.emplace();
    for (std::size_t i = first; i < reads.size(); i += at_once) read_one(reads[i]);
  };
  at_once = std::max<std::size_t>(at_once, 1);
  std::vector<std::jthread> others;
  for (std::size_t t = 1; t < std::min(at_once, reads.size()); ++t) others.emplace_back(read_share, t);
  read_share(0);
}

}  // namespace

sqlite3_file* file_of(Db& db, int op) {
  sqlite3_file* f = nullptr;
  if (sqlite3_file_control(db.raw(), "main", op, &f) != SQLITE_OK || !f || !f->pMethods) return nullptr;
  return f;
}

namespace {

// The reader's database file and its page size, or none.
std::optional<std::pair<sqlite3_file*, std::int64_t>> file_and_page_size(Db& reader) {
  sqlite3_file* f = file_of(reader, SQLITE_FCNTL_FILE_POINTER);
  if (!f) return std::nullopt;
  auto size = reader.one<std::int64_t>("PRAGMA page_size");
  if (!size || !*size || **size <= 0) return std::nullopt;
  return std::pair{f, **size};
}

}  // namespace

void read_pages(Db& reader, const std::vector<std::uint32_t>& pages, int run) {
  if (pages.empty()) return;
  const auto file = file_and_page_size(reader);
  if (!file) return;
  const auto [f, page_size] = *file;
  std::vector<CacheOnlyReads::WalRead> reads;
  for (std::uint32_t page : pages)
    if (page != 0)
      reads.push_back({(static_cast<std::int64_t>(page) - 1) * page_size, static_cast<int>(page_size * std::max(run, 1))});
  read_side_by_side(f, reads);
}

namespace {

std::uint32_t tree_u16(const unsigned char* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t tree_u32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A b-tree page's type byte (SQLite's file format): inner pages of an
// index and of a table, then their leaves.
constexpr unsigned char kInnerIndex = 0x02, kInnerTable = 0x05, kLeafIndex = 0x0a, kLeafTable = 0x0d;

}  // namespace

std::vector<std::uint32_t> tree_pages(Db& reader, const std::string& tree) {
  std::vector<std::uint32_t> out;
  auto root = reader.one<std::int64_t>("SELECT rootpage FROM sqlite_schema WHERE name = ?1", tree);
  if (!root || !*root || **root <= 0) return out;
  const auto file = file_and_page_size(reader);
  sqlite3_int64 file_size = 0;
  if (!file || file->second < 512 || file->first->pMethods->xFileSize(file->first, &file_size) != SQLITE_OK)
    return out;
  const auto [f, page_size] = *file;
  const auto last = static_cast<std::uint32_t>(file_size / page_size);
  std::vector<unsigned char> buf(static_cast<std::size_t>(page_size));
  // The page's type, and its children in order when it is an inner page.
  auto read_page = [&](std::uint32_t page, std::vector<std::uint32_t>* children) -> int {
    if (page == 0 || page > last) return -1;
    if (f->pMethods->xRead(f, buf.data(), static_cast<int>(page_size), (std::int64_t{page} - 1) * page_size) !=
        SQLITE_OK)
      return -1;
    const std::size_t header = page == 1 ? 100 : 0;
    const unsigned char type = buf[header];
    if (type != kInnerIndex && type != kInnerTable) return type == kLeafIndex || type == kLeafTable ? type : -1;
    if (!children) return type;
    const std::uint32_t cells = tree_u16(&buf[header + 3]);
    if (header + 12 + 2 * std::size_t{cells} > buf.size()) return -1;
    for (std::uint32_t i = 0; i < cells; ++i) {
      const std::uint32_t at = tree_u16(&buf[header + 12 + 2 * i]);
      if (at + 4 > buf.size()) return -1;
      children->push_back(tree_u32(&buf[at]));
    }
    children->push_back(tree_u32(&buf[header + 8]));
    return type;
  };
  std::vector<std::uint32_t> level{static_cast<std::uint32_t>(**root)};
  // A tree's leaves are all as deep: its inner levels are few.
  for (int depth = 0; depth < 16 && !level.empty(); ++depth) {
    // This level is read ahead side by side, then from the system's cache.
    read_pages_together(reader, level);
    std::vector<std::uint32_t> next;
    for (std::uint32_t page : level) {
      const int type = read_page(page, &next);
      if (type < 0) return out;
      if (type == kLeafIndex || type == kLeafTable) {
        // Leaves: the list ends with them, unread.
        out.insert(out.end(), level.begin(), level.end());
        return out;
      }
    }
    out.insert(out.end(), level.begin(), level.end());
    // The next level's kind, from its first page: leaves are not read.
    if (next.empty()) return out;
    const int first = read_page(next.front(), nullptr);
    if (first < 0) return out;
    if (first == kLeafIndex || first == kLeafTable) {
      out.insert(out.end(), next.begin(), next.end());
      return out;
    }
    level = std::move(next);
  }
  return out;
}

void read_pages_together(Db& reader, std::vector<std::uint32_t> pages, std::size_t gap, std::size_t most,
                         std::size_t at_once) {
  pages.erase(std::remove(pages.begin(), pages.end(), 0u), pages.end());
  if (pages.empty()) return;
  const auto file = file_and_page_size(reader);
  if (!file) return;
  const auto [f, page_size] = *file;
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  std::vector<CacheOnlyReads::WalRead> reads;
  for (std::size_t i = 0; i < pages.size();) {
    std::size_t j = i + 1;
    while (j < pages.size() && pages[j] - pages[j - 1] <= gap + 1 && pages[j] - pages[i] < std::max<std::size_t>(most, 1))
      ++j;
    const std::int64_t n = std::int64_t{pages[j - 1]} - pages[i] + 1;
    reads.push_back({(std::int64_t{pages[i]} - 1) * page_size, static_cast<int>(page_size * n)});
    i = j;
  }
  read_side_by_side(f, reads, at_once);
}

void read_wal(Db& reader, const std::vector<CacheOnlyReads::WalRead>& reads) {
  if (reads.empty()) return;
  if (sqlite3_file* f = file_of(reader, SQLITE_FCNTL_JOURNAL_POINTER)) read_side_by_side(f, reads);
}

}  // namespace tarvo::db
