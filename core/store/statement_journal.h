// core/store/statement_journal.h
//
// A statement that may fail halfway inside a transaction keeps the pages it
// changes in a journal of its own. SQLite holds the first 64 KiB of it in
// memory and then makes, writes and removes a temporary file; a pay's
// completing update journals some thirty pages, so every sale made, wrote
// and removed a file under the shared mutex (dearer still with the disk
// busy: the file system journals each). The VFS (wal_writes.h) keeps the
// journal in memory up to 8 MiB instead, beyond it (a back-office rewrite)
// in SQLite's own temporary file, written a block at a time: SQLite's unix
// file writes less than 128 KiB in one call.
//
// Thread rule: a journal belongs to its connection.
#pragma once

#include <cstddef>
#include <cstdint>

struct sqlite3_file;
struct sqlite3_vfs;

namespace tarvo::db {

// Opens a statement journal into `p`, the VFS's file block (SQLite's
// xOpen): a nameless one in memory, taking a file of SQLite's `real` VFS
// beyond the bound; a named one is SQLite's own file.
int open_statement_journal(sqlite3_vfs* real, const char* name, sqlite3_file* p, int flags, int* out_flags);
// The bytes of the file block an in-memory journal takes before SQLite's
// own file (the one beyond the bound) follows it.
std::size_t statement_journal_bytes();

// Statement journals that went to a temporary file since the process
// started (tests).
std::int64_t statement_journals_on_disk();

}  // namespace tarvo::db
