/*
 * Copies test inputs into a seed folder and reads corpus files back. The text and entry overloads
 * end in the byte overload, which alone checks the environment, hashes and writes.
 */
#include "testing/fuzz_seed.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

namespace tarvo::testing {

void fuzz_seed(std::string_view target, std::span<const std::uint8_t> bytes) {
  // An input of exactly 65536 bytes is still kept; one byte more is dropped silently.
  const char* root = std::getenv("TARVO_FUZZ_SEEDS");
  // Seeds stay small: the fuzzer grows them where it pays.
  if (!root || !*root || bytes.size() > (64u << 10)) return;
  // FNV-1a: the same input made twice is one seed.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (auto b : bytes) h = (h ^ b) * 0x100000001b3ull;
  const auto dir = std::filesystem::path(root) / std::string(target);
  std::filesystem::create_directories(dir);
  // The folder has to exist by now, since opening a stream creates no directories. Equal content
  // maps to the same name and overwrites itself.
  std::ofstream(dir / fmt::format("seed-{:016x}", h), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void fuzz_seed(std::string_view target, std::string_view text) {
  fuzz_seed(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void fuzz_seed_entries(std::string_view target,
                       const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string text;
  for (const auto& [name, data] : entries) {
    // Separators go between entries only: a=1 and b=2 become "#entry a\n1\n#entry b\n2".
    if (!text.empty()) text += '\n';
    text += "#entry " + name + "\n" + data;
  }
  fuzz_seed(target, text);
}

std::vector<std::uint8_t> fuzz_input(std::string_view target, std::string_view name) {
  // Without the variable the path is relative to the working directory.
  const char* src = std::getenv("TARVO_SOURCE_DIR");
  std::ifstream in(std::filesystem::path(src ? src : ".") / "fuzz" / "corpus" / std::string(target) /
                       std::string(name),
                   std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tarvo::testing
