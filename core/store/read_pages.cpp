#include "core/store/read_pages.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

#include "core/store/sqlite.h"

namespace tarvo::db {
namespace {

// Reads the ranges of `f` within its end, each waiting on the disk: side
// by side, they wait once.
void read_side_by_side(sqlite3_file* f, const std::vector<CacheOnlyReads::WalRead>& reads) {
  sqlite3_int64 file_size = 0;
  if (reads.empty() || f->pMethods->xFileSize(f, &file_size) != SQLITE_OK) return;
  auto read_one = [f, file_size](CacheOnlyReads::WalRead r) {
    if (r.at < 0 || r.at >= file_size) return;
    r.n = static_cast<int>(std::min<sqlite3_int64>(r.n, file_size - r.at));
    if (r.n <= 0) return;
    std::vector<char> buf(static_cast<std::size_t>(r.n));
    (void)f->pMethods->xRead(f, buf.data(), r.n, r.at);
  };
  auto read_share = [&](std::size_t first) {
    for (std::size_t i = first; i < reads.size(); i += kReadsAtOnce) read_one(reads[i]);
  };
  std::vector<std::jthread> others;
  for (std::size_t t = 1; t < std::min(kReadsAtOnce, reads.size()); ++t) others.emplace_back(read_share, t);
  read_share(0);
}

}  // namespace

sqlite3_file* file_of(Db& db, int op) {
  sqlite3_file* f = nullptr;
  if (sqlite3_file_control(db.raw(), "main", op, &f) != SQLITE_OK || !f || !f->pMethods) return nullptr;
  return f;
}

void read_pages(Db& reader, const std::vector<std::uint32_t>& pages, int run) {
  if (pages.empty()) return;
  sqlite3_file* f = file_of(reader, SQLITE_FCNTL_FILE_POINTER);
  if (!f) return;
  auto size = reader.one<std::int64_t>("PRAGMA page_size");
  if (!size || !*size || **size <= 0) return;
  const std::int64_t page_size = **size;
  std::vector<CacheOnlyReads::WalRead> reads;
  for (std::uint32_t page : pages)
    if (page != 0)
      reads.push_back({(static_cast<std::int64_t>(page) - 1) * page_size, static_cast<int>(page_size * std::max(run, 1))});
  read_side_by_side(f, reads);
}

void read_wal(Db& reader, const std::vector<CacheOnlyReads::WalRead>& reads) {
  if (reads.empty()) return;
  if (sqlite3_file* f = file_of(reader, SQLITE_FCNTL_JOURNAL_POINTER)) read_side_by_side(f, reads);
}

}  // namespace tarvo::db
