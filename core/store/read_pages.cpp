#include "core/store/read_pages.h"

#include <sqlite3.h>

#include <thread>

#include "core/store/sqlite.h"

namespace tarvo::db {

void read_pages(Db& reader, const std::vector<std::uint32_t>& pages) {
  if (pages.empty()) return;
  sqlite3_file* f = nullptr;
  if (sqlite3_file_control(reader.raw(), "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f ||
      !f->pMethods)
    return;
  auto size = reader.one<std::int64_t>("PRAGMA page_size");
  if (!size || !*size || **size <= 0) return;
  const std::int64_t page_size = **size;
  sqlite3_int64 file_size = 0;
  if (f->pMethods->xFileSize(f, &file_size) != SQLITE_OK) return;
  auto read_one = [f, page_size, file_size](std::uint32_t page) {
    const std::int64_t at = (static_cast<std::int64_t>(page) - 1) * page_size;
    if (page == 0 || at + page_size > file_size) return;
    std::vector<char> buf(static_cast<std::size_t>(page_size));
    (void)f->pMethods->xRead(f, buf.data(), static_cast<int>(page_size), at);
  };
  // Each waits on the disk: side by side, they wait once.
  std::vector<std::jthread> others;
  for (std::size_t i = 1; i < pages.size(); ++i) others.emplace_back(read_one, pages[i]);
  read_one(pages[0]);
}

void read_wal(Db& reader, const std::vector<CacheOnlyReads::WalRead>& reads) {
  if (reads.empty()) return;
  sqlite3_file* f = nullptr;
  if (sqlite3_file_control(reader.raw(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &f) != SQLITE_OK || !f ||
      !f->pMethods)
    return;
  sqlite3_int64 file_size = 0;
  if (f->pMethods->xFileSize(f, &file_size) != SQLITE_OK) return;
  auto read_one = [f, file_size](CacheOnlyReads::WalRead r) {
    if (r.n <= 0 || r.at + r.n > file_size) return;
    std::vector<char> buf(static_cast<std::size_t>(r.n));
    (void)f->pMethods->xRead(f, buf.data(), r.n, r.at);
  };
  std::vector<std::jthread> others;
  for (std::size_t i = 1; i < reads.size(); ++i) others.emplace_back(read_one, reads[i]);
  read_one(reads[0]);
}

}  // namespace tarvo::db
