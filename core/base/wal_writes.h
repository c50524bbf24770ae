// core/base/wal_writes.h
//
// The VFS every connection opens with: SQLite's own, except that the writes
// of a commit to the WAL reach the file as one write instead of two for
// each frame (its header, then its page). On this kind of machine a write
// to the file costs the same whatever its size, so a scan's commit of three
// pages drops from seven writes to one.
//
// The writes of a WAL file are held while they follow each other and are
// handed down together once the commit frame's page has come (its header
// carries the size of the database after the commit), before any other
// call on the file, before they would pass 96 KiB, and in the wal-index barrier
// that comes before a commit is published, so no connection can see a
// frame the file does not hold. A failed write is reported by the write
// that hands it down, as SQLite's own would be; a failure in the barrier,
// which cannot report one, stops the process before the commit is
// published (the WAL on disk then ends at the last commit that was).
//
// Thread rule: a file belongs to its connection; the barrier may hand down
// another connection's held writes, each file's under its own lock.
#pragma once

#include <cstdint>

namespace tarvo::db {

// Registers the VFS once and returns its name, for sqlite3_open_v2.
const char* wal_writes_vfs();

// Writes handed down to WAL files since the process started (tests).
std::int64_t wal_writes_handed_down();

}  // namespace tarvo::db
