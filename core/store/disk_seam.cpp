/*
 * Reads and sizes go straight to the method table of SQLite's own file, past the hook, so a hook
 * can use them inside its own call without re-entering itself.
 */
#include "core/store/disk_seam.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace tarvo::db {

bool read_disk_file(const DiskFile& file, std::span<char> into, std::int64_t at) {
  // xRead takes an int count, so a larger span goes in pieces: 3 GiB is three full reads and one
  // of 3 bytes.
  constexpr std::size_t kMost = std::numeric_limits<int>::max() / 2;
  for (std::size_t done = 0; done < into.size();) {
    const std::size_t n = std::min(kMost, into.size() - done);
    // A short read is not SQLITE_OK either; on false, `into` may be partly overwritten.
    if (file.real->pMethods->xRead(file.real, into.data() + done, static_cast<int>(n),
                                   at + static_cast<std::int64_t>(done)) != SQLITE_OK)
      return false;
    done += n;
  }
  return true;
}

std::int64_t disk_file_size(const DiskFile& file) {
  sqlite3_int64 n = 0;
  return file.real->pMethods->xFileSize(file.real, &n) == SQLITE_OK ? n : 0;
}

// The release pairs with disk_hook()'s acquire fence: a thread that sees the pointer also sees the
// hook's state written before this call.
void set_disk_hook(DiskHook* hook) { g_disk_hook.store(hook, std::memory_order_release); }

}  // namespace tarvo::db
