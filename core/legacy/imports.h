// core/legacy/imports.h
//
// The record of every file the import from another program committed, by
// the SHA-256 of its bytes, so the same file never adds its quantities and
// balances twice (the unique column backs the refusal). `record` runs inside
// the caller's transaction with its audit entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::imports {

struct ImportRecord {
  std::int64_t id = 0;
  std::string sha256;
  std::string kind;
  std::string file_name;
  nlohmann::json summary;  // null when the stored text is not JSON
  std::string created_at;
  std::string user_name;
};

// Needs opening_balances; refuses a file recorded before.
Result<std::int64_t> record(Db& db, const Actor& actor, std::string_view sha256,
                            std::string_view kind, std::string_view file_name,
                            const nlohmann::json& summary);
Result<std::optional<ImportRecord>> find_by_sha256(Db& db, std::string_view sha256);
Status refuse_if_imported(Db& db, std::string_view sha256);
// A row of "SELECT id, sha256, kind, file_name, summary, created_at, user_name".
ImportRecord read_row(const Stmt& st);
// The hashes of the 20 newest imports, newest first.
Result<std::vector<std::string>> read_import_sha256(Db& db);

}  // namespace tarvo::imports
