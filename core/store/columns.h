// core/store/columns.h
//
// Typed column reads that refuse what the plain Stmt readers would silently
// convert: a column of another storage class, or NULL where a value is
// required, is a database error naming the column. For row readers whose
// contract says a bad row fails the read instead of yielding 0 or "".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::columns {

Result<std::int64_t> i64(const Stmt& st, int col);
Result<std::optional<std::int64_t>> opt_i64(const Stmt& st, int col);
Result<std::string> text(const Stmt& st, int col);
Result<std::optional<std::string>> opt_text(const Stmt& st, int col);

}  // namespace tarvo::columns
