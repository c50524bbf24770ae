// fuzz/stored_zip.h
//
// Mutations of deflated zip entries rarely reach what is inside them, so
// the zip readers' targets also take the entries themselves, each
// "#entry NAME\n" and its bytes (testing::fuzz_seed_entries writes them),
// and store them uncompressed in a zip of our own making.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvo::fuzz {

inline constexpr std::string_view kEntry = "#entry ";

inline void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A zip of stored entries from the "#entry" form.
inline std::vector<std::uint8_t> stored_zip(std::string_view text) {
  struct Entry {
    std::string_view name, data;
    std::uint32_t crc = 0, offset = 0;
  };
  std::vector<Entry> entries;
  while (text.starts_with(kEntry)) {
    text.remove_prefix(kEntry.size());
    const auto eol = text.find('\n');
    Entry e;
    e.name = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    const auto next = text.find(std::string("\n").append(kEntry));
    e.data = text.substr(0, next);
    text = next == std::string_view::npos ? std::string_view() : text.substr(next + 1);
    e.crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    entries.push_back(e);
  }
  std::vector<std::uint8_t> out;
  auto header = [&](const Entry& e, bool central) {
    put32(out, central ? 0x02014b50 : 0x04034b50);
    if (central) put16(out, 20);
    put16(out, 20);
    put16(out, 0x0800);  // names in UTF-8
    put16(out, 0);       // stored
    put32(out, 0);
    put32(out, e.crc);
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    if (central) {
      put16(out, 0);
      put32(out, 0);
      put32(out, 0);
      put32(out, e.offset);
    }
    out.insert(out.end(), e.name.begin(), e.name.end());
  };
  for (auto& e : entries) {
    e.offset = static_cast<std::uint32_t>(out.size());
    header(e, false);
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  const auto central = static_cast<std::uint32_t>(out.size());
  for (const auto& e : entries) header(e, true);
  put32(out, 0x06054b50);
  put32(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(out.size()) - central);
  put32(out, central);
  put16(out, 0);
  return out;
}

}  // namespace tarvo::fuzz
