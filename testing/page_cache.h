// testing/page_cache.h
//
// What a connection's own page cache holds, for tests of a read ahead: the
// pages it read from the file, its trees read whole into it, their leaves
// counted. A database failure fails the running test.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/store/sqlite.h"

namespace tarvo::testing {

// Pages the connection read from the file (its cache's misses) since the
// last call.
int cache_misses(Db& db);

// The cache emptied, then every tree of the file (table and index) read
// whole into it but `left_out`; the misses counted so far dropped.
void cache_all_but(Db& db, const std::set<std::string>& left_out);

// A table of 4,000 notes of 300 bytes with an index by code, all in the
// file (none left in the WAL): dozens of pages to read back from the disk.
Status write_notes(Db& db);

// The leaves of the trees, counted (one that grew split a leaf).
std::int64_t leaf_count(Db& db, const std::set<std::string>& trees);

// A count of this process's reads so far, as /proc/self/io gives it:
// "read_bytes:" those the disk served, "rchar:" every byte read from
// files, through the system's cache or not.
std::int64_t process_io(std::string_view field);

}  // namespace tarvo::testing
