// testing/temp_dir.h
//
// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes away.
#pragma once

#include <filesystem>

namespace tarvo::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace tarvo::testing
