// testing/power_cuts.h
//
// Power cuts and failing syncs, as SQLite's own crash tests make them, set
// on the file layer's hook on disk calls (core/store/disk_seam.h): the
// program's files hold nothing of them.
//
// From keep_unsynced_writes on, every database and WAL file opened keeps
// what each write or truncation replaced until the file's next sync (of any
// connection on it), so the state a power cut would leave at any instant,
// every write since the last sync gone, can be copied while the program
// runs on. The copy is made from what the hook saw of each file (what it
// held when first opened, then every write and truncation), never from a
// read of our own: closing a descriptor of the database would drop every
// POSIX lock the process holds on it. The files' calls wait while the hook
// runs. Off again, files opened after are left alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace tarvo::testing {

void keep_unsynced_writes(bool on = true);
// Runs before each write, truncation and sync of those files reaches the
// disk, with their count from 1; none to stop.
void before_disk_call(std::function<void(std::int64_t call)> hook);
// While on, every sync of a database or WAL file fails (SQLite's
// SQLITE_IOERR_FSYNC) without reaching the disk. For a power cut the
// writes each failed sync covered never reach it, as Linux leaves them
// after a failed write-back, until the same bytes are written again and a
// later sync succeeds.
void fail_syncs(bool on);
// Copies the database `file` and its WAL to `to` and its "-wal" as a power
// cut now would leave them; false when one of them exists but was opened
// before keep_unsynced_writes (what it holds was never seen). The -shm is
// left out: the next open rebuilds it from the WAL.
bool copy_after_power_cut(const std::filesystem::path& file, const std::filesystem::path& to);

}  // namespace tarvo::testing
