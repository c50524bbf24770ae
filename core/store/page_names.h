// core/store/page_names.h
//
// The record's lines that list pages read from the disk under the shared
// mutex name the tree (table or index) each page belongs to, so that a miss
// of the till's working set is found from the log. The names come off the
// mutex: a thread of its own takes the lines handed over and, on a read
// connection of its own at the idle I/O priority, its reads giving way to
// the tills' (till_first.h), walks the trees (SQLite's dbstat) until it has
// found every page, keeping what it walked for the next lines; a map older
// than kPageNamesKept is walked again (pages move between trees as they are
// freed and taken).
//
// Thread rule: any thread; log_with_pages only queues, so it may be called
// under the shared mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::db {

inline constexpr auto kPageNamesKept = std::chrono::minutes(10);

// The file the pages are read from (the shared connection's); none (empty):
// the lines go out with their page numbers.
void name_pages_of(const std::filesystem::path& file);

// The longest a line waits for its pages' names from the time it is handed
// over (none: until they are all found). Past it the line goes out with
// the names found by then, the rest as "a tree not walked in time", so the
// record keeps pace with a disk too busy for the walks. Every line is
// logged with the time it was handed over.
void name_pages_within(std::chrono::steady_clock::duration patience);

// Logs `line` once its pages are named: "; read: 3 pages of invoice_lines
// (12, 40, 41), 1 page of variants (7)" (page 0: a WAL's own header).
// Without pages it goes out as it is.
void log_with_pages(std::string line, std::vector<std::uint32_t> pages);

// Tests: waits until every line handed over so far is out; the last line.
void wait_pages_named();
std::string last_named_line();

// The tree of each page on `file` as a reader sees it now ("" for a page of
// none: free, or past the file's end); the walk that log_with_pages makes.
std::vector<std::string> tree_names(const std::filesystem::path& file, const std::vector<std::uint32_t>& pages);

}  // namespace tarvo::db
