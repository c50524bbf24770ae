/*
 * Opens database files in two ways, through the program's own wrapper and as bare SQLite handles,
 * and reads single values from the latter.
 */
#include "testing/db_files.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

#include "core/store/db.h"

namespace tarvo::testing {

Db open_writer(const std::filesystem::path& file) {
  auto db = Db::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!db) throw std::runtime_error(error::diagnostic(db.error()));
  if (auto st = db::configure(*db); !st) throw std::runtime_error(error::diagnostic(st.error()));
  return std::move(*db);
}

// The caller owns the handle and has to close it. EXPECT_EQ notes a failure without leaving the
// function.
sqlite3* open_plain(const std::filesystem::path& file) {
  sqlite3* h = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READWRITE, "unix"), SQLITE_OK);
  return h;
}

// After a failed prepare st stays null: the step yields no row, the finalize does nothing and the
// result is "".
std::string text_of(sqlite3* h, const char* sql) {
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(h, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  std::string out;
  if (sqlite3_step(st) == SQLITE_ROW) {
    const auto* t = sqlite3_column_text(st, 0);
    out = t ? reinterpret_cast<const char*>(t) : "";
  }
  sqlite3_finalize(st);
  return out;
}

}  // namespace tarvo::testing
