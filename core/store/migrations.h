// core/store/migrations.h
//
// The schema migrations, numbered from 1 and recorded in the database's
// user_version. The scripts are compiled in from core/base/migrations/v*.sql.
// `run` brings a freshly opened connection to the latest version before the
// connection is shared.
//
// Each version runs in its own transaction: its changes and the new
// user_version commit together or not at all. A script whose text holds
// kRebuildMarker runs with foreign keys off and is checked before commit:
// it may not add broken references (ones that were already there before it
// ran do not stop it).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/store/sqlite.h"

namespace tarvo::migrations {

inline constexpr std::int64_t kLatestSchemaVersion = 48;
inline constexpr std::string_view kRebuildMarker = "-- tarvo: rebuilds tables";

struct Migration {
  std::int64_t version;
  std::string_view name;
  std::string_view sql;
};

// Every migration, ordered by version.
const std::vector<Migration>& all();

bool is_rebuild(const Migration& m);

// A script every open runs after the versions: the schema objects no version
// creates (indexes for speed, the ledger sync's marks, kept totals, search
// grams), each script beside the code that reads what it keeps and named for
// it. Every statement is idempotent. (The released versions' comments name
// speed.sql, the one script they were before.)
struct Script {
  std::string_view path;  // from the source tree's top, e.g. core/books/sync_marks.sql
  std::string_view sql;
};

// The scripts in the order they run, which cmake/embed.cmake lists and
// explains.
const std::vector<Script>& open_scripts();

// Brings the database to the latest version, then runs the open scripts, so
// a database made before an index or a trigger was added gains it at its
// next open.
Status run(Db& db);

// The open scripts alone, in order and in one transaction; the schema must
// be at the latest version.
Status run_open_scripts(Db& db);

// Applies the migrations up to `target` only; for tests that need an older
// schema. A database already above the latest version is refused as
// DatabaseTooNew; one between target and latest is left as it is.
Status run_to(Db& db, std::int64_t target);

// The runner over an explicit list (ordered by version), so its rules can be
// exercised on small scripts. `supported` is the highest version accepted.
Status apply(Db& db, std::span<const Migration> list, std::int64_t target,
             std::int64_t supported = kLatestSchemaVersion);

}  // namespace tarvo::migrations
