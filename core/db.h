// core/db.h
//
// The shop's data folder and its one SQLite database. `open` and
// `open_existing` open a database file, set the connection's pragmas and
// bring the schema to the latest version; a file made by a newer build is
// refused before anything in it changes.
//
// A Database owns its connection and is used by one thread at a time (the
// connection is opened without SQLite's own mutex).
#pragma once

#include <filesystem>

#include "core/error.h"
#include "core/sqlite.h"

namespace tarvo::db {

inline constexpr int kBusyTimeoutMs = 5000;

struct Database {
  Db db;
  std::filesystem::path path;
};

// Opens (and with `create`, creates) one database file, configures and
// migrates it.
Result<Database> open(const std::filesystem::path& path, bool create);

// The same without create, giving only the connection (database copies).
Result<Db> open_existing(const std::filesystem::path& path);

// journal_mode WAL, synchronous NORMAL, foreign keys on, busy timeout 5 s.
Status configure(Db& db);

}  // namespace tarvo::db
