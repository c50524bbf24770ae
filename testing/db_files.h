// testing/db_files.h
//
// The files a test of the database layer writes and reads back: a writer
// configured as the program's shared connection, and a connection of
// SQLite's own VFS to read what a file holds without the program's file
// layer. A failure fails the running test.
#pragma once

#include <filesystem>
#include <string>

#include "core/store/sqlite.h"

struct sqlite3;

namespace tarvo::testing {

// Throws when the file cannot be opened or configured.
Db open_writer(const std::filesystem::path& file);
sqlite3* open_plain(const std::filesystem::path& file);
// The first column of the first row, "" for none.
std::string text_of(sqlite3* h, const char* sql);

}  // namespace tarvo::testing
