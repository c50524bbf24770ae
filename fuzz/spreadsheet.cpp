// The spreadsheet reader on xlsx and ods uploads (its own zip and XML
// reading): opening and reading every sheet must end in a book or a plain
// refusal, and a sheet read must keep the promises of its header: rows
// ascending, cells in column order within Excel's bounds, at most
// max_cells of them, and a used range that holds them all.
//
// Mutations of deflated entries rarely reach the XML, so an input may also
// be the entries themselves, each "#entry NAME\n" and its bytes; those are
// stored uncompressed in a zip of our own making before the reader opens it.
#include <zlib.h>

#include <string_view>
#include <vector>

#include "core/files/spreadsheet.h"
#include "core/files/spreadsheet_xls.h"
#include "fuzz/fuzz.h"

namespace tarvo::fuzz {
namespace {

constexpr std::string_view kEntry = "#entry ";

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A zip of stored entries from the "#entry" form.
std::vector<std::uint8_t> stored_zip(std::string_view text) {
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

void check_sheet(const spreadsheet::Sheet& s, const spreadsheet::Limits& limits) {
  std::size_t cells = 0;
  for (std::size_t r = 0; r < s.rows.size(); ++r) {
    const auto& row = s.rows[r];
    if (r > 0 && row.index <= s.rows[r - 1].index) fail("rows out of order");
    if (row.cells.empty()) fail("a row without a filled cell");
    if (row.index >= spreadsheet::kMaxRows) fail("a row past Excel's bounds");
    if (row.index < s.first_row || row.index > s.last_row) fail("a row outside the used range");
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      const auto col = row.cells[c].first;
      if (c > 0 && col <= row.cells[c - 1].first) fail("cells out of order");
      if (col >= spreadsheet::kMaxCols) fail("a column past Excel's bounds");
      if (col < s.first_col || col > s.last_col) fail("a cell outside the used range");
    }
    cells += row.cells.size();
  }
  if (cells > limits.max_cells) fail("more cells than the cap");
}

}  // namespace

void fuzz_one(std::span<const std::uint8_t> input) {
  // The xls side has its own target.
  if (spreadsheet::detail::is_compound_file(input)) return;
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  std::vector<std::uint8_t> zip;
  if (text.starts_with(kEntry)) {
    zip = stored_zip(text);
    input = zip;
  }
  // A cell cap far below the upload's: the cap is checked the same way, and
  // an input that reaches it stays quick enough to keep fuzzing (a million
  // cells take seconds under the sanitizers).
  spreadsheet::Limits limits;
  limits.max_cells = 20'000;
  auto book = spreadsheet::Book::open(input, limits);
  if (!book) return;
  for (std::size_t i = 0; i < book->sheet_names().size(); ++i)
    if (auto s = book->sheet(i)) check_sheet(*s, limits);
}

}  // namespace tarvo::fuzz
