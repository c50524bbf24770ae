// testing/shop.h
//
// A real shop for tests: a fresh database file in its own temp folder,
// opened and migrated the way the program opens its data folder's database.
// Builders for rows other suites need are added here.
#pragma once

#include <filesystem>

#include "core/db.h"
#include "testing/temp_dir.h"

namespace tarvo::testing {

class Shop {
 public:
  Shop();
  Shop(const Shop&) = delete;
  Shop& operator=(const Shop&) = delete;

  Db& db() { return database_.db; }
  const std::filesystem::path& folder() const { return dir_.path(); }
  const std::filesystem::path& db_path() const { return database_.path; }

 private:
  TempDir dir_;
  db::Database database_;
};

}  // namespace tarvo::testing
