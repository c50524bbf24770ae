/*
 * Builds the archive with libzip in a temporary file, reads it back as bytes and passes both the
 * zip and its entries to the fuzz seeds. Failures to open, add or close throw.
 */
#include "testing/zip_file.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <zip.h>

#include "testing/fuzz_seed.h"
#include "testing/temp_dir.h"

namespace tarvo::testing {

std::vector<std::uint8_t> make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  TempDir dir;
  auto path = (dir / "z.zip").string();
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const auto& [name, data] : entries) {
    // libzip reads the data only at zip_close and frees it itself (the final 1), so each entry
    // needs its own malloc copy. The extra byte keeps the size above zero for an empty entry.
    auto* copy = static_cast<char*>(std::malloc(data.size() + 1));
    std::memcpy(copy, data.data(), data.size());
    zip_source_t* s = zip_source_buffer(z, copy, data.size(), 1);
    if (zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip_file_add failed");
  }
  // The archive is written here, so the file can't be read any earlier.
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> out(std::istreambuf_iterator<char>(in), {});
  fuzz_seed("spreadsheet", out);
  fuzz_seed_entries("spreadsheet", entries);
  return out;
}

}  // namespace tarvo::testing
