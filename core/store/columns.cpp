/*
 * Asks for a column's storage class before the plain Stmt reader runs, so a mismatch becomes an
 * SQLITE_MISMATCH error. The optional forms let NULL through and hand other values to the strict
 * ones.
 */
#include "core/store/columns.h"

#include <sqlite3.h>

namespace tarvo::columns {
namespace {

CoreError wrong_type(const Stmt& st, int col, std::string_view want) {
  const char* name = sqlite3_column_name(st.raw(), col);
  DbError d;
  d.code = SQLITE_MISMATCH;
  d.extended_code = SQLITE_MISMATCH;
  d.message = "column " + std::to_string(col) + " (" + (name ? name : "?") + ") is not " +
              std::string(want);
  return CoreError::db(std::move(d));
}

}  // namespace

Result<std::int64_t> i64(const Stmt& st, int col) {
  // The type is asked before the value is read, since SQLite leaves it undefined after a
  // conversion. NULL has a type of its own, so it fails here too.
  if (sqlite3_column_type(st.raw(), col) != SQLITE_INTEGER) return fail(wrong_type(st, col, "an integer"));
  return st.i64(col);
}

Result<std::optional<std::int64_t>> opt_i64(const Stmt& st, int col) {
  if (st.is_null(col)) return std::optional<std::int64_t>();
  TRY(std::int64_t v, i64(st, col));
  return std::optional<std::int64_t>(v);
}

Result<std::string> text(const Stmt& st, int col) {
  if (sqlite3_column_type(st.raw(), col) != SQLITE_TEXT) return fail(wrong_type(st, col, "text"));
  return st.text(col);
}

Result<std::optional<std::string>> opt_text(const Stmt& st, int col) {
  if (st.is_null(col)) return std::optional<std::string>();
  TRY(std::string v, text(st, col));
  return std::optional<std::string>(std::move(v));
}

}  // namespace tarvo::columns
