// testing/temp_dir.h
//
// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes away.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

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

// A socket's name left under `path`: bound, then closed, so that opening
// it fails (ENXIO). Throws when it cannot be made.
void leave_socket_name(const std::filesystem::path& path);

// `n` bytes that are no text nor any file of the program's.
std::string garbage_bytes(std::size_t n);

}  // namespace tarvo::testing
