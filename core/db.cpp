#include "core/db.h"

#include <sqlite3.h>

#include "core/migrations.h"

namespace tarvo::db {

namespace {

Result<Db> open_connection(const std::filesystem::path& path, bool create) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  TRY(Db conn, Db::open(path.string(), flags));
  // A newer build's file is refused before any pragma could change it.
  TRY(auto version, conn.one<std::int64_t>("PRAGMA user_version"));
  if (version.value_or(0) > migrations::kLatestSchemaVersion) {
    return fail(CoreError::database_too_new(*version, migrations::kLatestSchemaVersion));
  }
  TRY(configure(conn));
  TRY(migrations::run(conn));
  return conn;
}

}  // namespace

Status configure(Db& db) {
  // journal_mode answers with a row, so it is stepped as a query.
  TRY(db.one<std::string>("PRAGMA journal_mode = WAL"));
  TRY(db.exec_script("PRAGMA synchronous = NORMAL"));
  TRY(db.exec_script("PRAGMA foreign_keys = ON"));
  int rc = sqlite3_busy_timeout(db.raw(), kBusyTimeoutMs);
  if (rc != SQLITE_OK) return fail(sqlite_error(db.raw(), rc));
  return {};
}

Result<Database> open(const std::filesystem::path& path, bool create) {
  TRY(Db conn, open_connection(path, create));
  return Database{std::move(conn), path};
}

Result<Db> open_existing(const std::filesystem::path& path) { return open_connection(path, false); }

}  // namespace tarvo::db
