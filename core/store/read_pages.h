// core/store/read_pages.h
//
// Pages of the database file read into the system's cache off the shared
// mutex, for a step that missed them in a CacheOnlyReads scope to find them
// when it tries again. The reads go through SQLite's own descriptor of the
// file (a reader's: the cache is the system's, shared by every connection),
// never one of ours. Wait on the disk: never under the mutex.
#pragma once

#include <cstdint>
#include <vector>

#include "core/store/cache_only.h"

namespace tarvo {
class Db;
}

namespace tarvo::db {

// Reads `pages` (numbers of pages of the database file) through `reader`'s
// file, each on a thread of its own when there are more than one, and waits
// for them all. A page beyond the file is left out.
void read_pages(Db& reader, const std::vector<std::uint32_t>& pages);

// The same for reads of the WAL a CacheOnlyReads scope missed, through
// `reader`'s WAL file (none open yet: nothing read). Those past the file's
// end (a WAL started over since) are left out.
void read_wal(Db& reader, const std::vector<CacheOnlyReads::WalRead>& reads);

}  // namespace tarvo::db
