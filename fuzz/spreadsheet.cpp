// The spreadsheet reader on xlsx and ods uploads (its own zip and XML
// reading): opening and reading every sheet must end in a book or a plain
// refusal, and a sheet read must keep the promises of its header: rows
// ascending, cells in column order within Excel's bounds, at most
// max_cells of them, and a used range that holds them all.
//
// Mutations of deflated entries rarely reach the XML, so an input may also
// be the entries themselves, each "#entry NAME\n" and its bytes; those are
// stored uncompressed in a zip of our own making before the reader opens it.
#include "core/files/spreadsheet.h"
#include "core/files/spreadsheet_xls.h"
#include "fuzz/fuzz.h"
#include "fuzz/sheet_check.h"
#include "fuzz/stored_zip.h"

namespace tarvo::fuzz {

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
