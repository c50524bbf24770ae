// core/migrations.h
//
// The schema migrations, numbered 1 to 30 and recorded in the database's
// user_version. The scripts are compiled in from core/migrations/*.sql.
// `run` brings a freshly opened connection to the latest version before the
// connection is shared.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/sqlite.h"

namespace tarvo::migrations {

inline constexpr std::int64_t kLatestSchemaVersion = 30;

struct Migration {
  std::int64_t version;
  std::string_view name;
  std::string_view sql;
};

// Every migration, ordered by version.
const std::vector<Migration>& all();

Status run(Db& db);

}  // namespace tarvo::migrations
