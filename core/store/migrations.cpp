#include "core/store/migrations.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "core/base/stop.h"

namespace tarvo::migrations {

namespace {

Result<std::int64_t> pragma_i64(Db& db, std::string_view sql) {
  TRY(auto v, db.one<std::int64_t>(sql));
  return v.value_or(0);
}

Result<std::int64_t> broken_references(Db& db) {
  return pragma_i64(db, "SELECT count(*) FROM pragma_foreign_key_check");
}

// Steps 4 to 8 of one version: the transaction, the script, the check and
// the new user_version. Rolls back on any failure.
Status apply_one(Db& db, const Migration& m, bool rebuild) {
  TRY(db.exec_script("BEGIN DEFERRED"));
  auto body = [&]() -> Status {
    // References that were already broken before the rebuild (a restored
    // file, an older fault) must not keep the database from ever opening,
    // so only references the script adds count against it.
    std::int64_t before = 0;
    if (rebuild) {
      TRY(before, broken_references(db));
    }
    TRY(db.exec_script(m.sql));
    // The program stops: the version rolls back whole (a long script gave
    // up already, at the statement the stop came upon).
    stop::hold_point("upgrade.version");
    TRY(stop::check());
    if (rebuild) {
      TRY(std::int64_t after, broken_references(db));
      if (after > before) {
        return fail(CoreError::internal(fmt::format("migration {} left {} broken references",
                                                    m.version, after - before)));
      }
    }
    TRY(db.exec_script(fmt::format("PRAGMA user_version = {}", m.version)));
    return db.exec_script("COMMIT");
  };
  Status st = body();
  if (!st && !sqlite3_get_autocommit(db.raw())) {
    sqlite3_exec(db.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return st;
}

}  // namespace

bool is_rebuild(const Migration& m) { return m.sql.find(kRebuildMarker) != std::string_view::npos; }

Status apply(Db& db, std::span<const Migration> list, std::int64_t target,
             std::int64_t supported) {
  TRY(std::int64_t current, pragma_i64(db, "PRAGMA user_version"));
  if (current > supported) return fail(CoreError::database_too_new(current, supported));
  for (const Migration& m : list) {
    if (m.version <= current) continue;
    if (m.version > target) break;
    TRY(stop::check());  // the versions done stay; the next start goes on
    bool rebuild = is_rebuild(m);
    TRY(std::int64_t fk_on, pragma_i64(db, "PRAGMA foreign_keys"));
    if (rebuild) {
      // Only honoured outside a transaction, hence before BEGIN.
      TRY(db.exec_script("PRAGMA foreign_keys = OFF"));
    }
    Status st = apply_one(db, m, rebuild);
    if (rebuild && fk_on) {
      TRY(db.exec_script("PRAGMA foreign_keys = ON"));
    }
    if (!st) return st;
  }
  return {};
}

Status run_to(Db& db, std::int64_t target) { return apply(db, all(), target); }

Status run_open_scripts(Db& db) {
  TRY(Tx tx, db.begin());
  for (const Script& s : open_scripts()) TRY(db.exec_script(s.sql));
  return tx.commit();
}

Status run(Db& db) {
  TRY(run_to(db, kLatestSchemaVersion));
  return run_open_scripts(db);
}

}  // namespace tarvo::migrations
