#include "core/store/read_pages.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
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

bool cache_only_reads_work(const std::filesystem::path& folder) {
  static std::once_flag once;
  static bool works = false;
  std::call_once(once, [&] {
    // A file of no name, gone with its descriptor.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char b = 0;
    iovec v{&b, 1};
    works = ::write(fd, &b, 1) == 1 && (::preadv2(fd, &v, 1, 0, RWF_NOWAIT) >= 0 || errno != EOPNOTSUPP);
    ::close(fd);
  });
  return works;
}

}  // namespace tarvo::db
