// The spreadsheet reader on Excel Binary uploads. An input is an .xlsb zip,
// its entries in the "#entry" form (fuzz/stored_zip.h), or the bytes of one
// part, read straight by each of the record readers: mutations of a zip
// rarely reach its records, of a bare part they all do. Every outcome is a
// book, a sheet or a plain refusal, and every sheet keeps the promises of
// fuzz/sheet_check.h.
#include <string>
#include <string_view>
#include <vector>

#include "core/files/spreadsheet.h"
#include "core/files/spreadsheet_xlsb.h"
#include "fuzz/fuzz.h"
#include "fuzz/sheet_check.h"
#include "fuzz/stored_zip.h"

namespace tarvo::fuzz {

void fuzz_one(std::span<const std::uint8_t> input) {
  // As in the spreadsheet target: a cap low enough to keep every input quick.
  spreadsheet::Limits limits;
  limits.max_cells = 20'000;
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  std::vector<std::uint8_t> zip;
  if (text.starts_with(kEntry)) {
    zip = stored_zip(text);
    input = zip;
  }
  if (input.size() >= 2 && input[0] == 'P' && input[1] == 'K') {
    auto book = spreadsheet::Book::open(input, limits);
    if (!book) return;
    for (std::size_t i = 0; i < book->sheet_names().size(); ++i)
      if (auto s = book->sheet(i)) check_sheet(*s, limits);
    return;
  }
  namespace d = spreadsheet::detail;
  std::size_t built = 0;
  const auto charge = [&](std::size_t n) { return (built += n) <= limits.max_text_bytes; };
  (void)d::xlsb_workbook(text);
  auto shared = d::xlsb_shared_strings(text, charge);
  auto dates = d::xlsb_date_styles(text);
  const std::vector<std::string> no_strings;
  const std::vector<bool> no_dates;
  d::XlsbContext cx{shared ? &*shared : &no_strings, dates ? &*dates : &no_dates, false,
                    limits.max_cells, charge};
  if (auto s = d::xlsb_sheet(text, cx)) check_sheet(*s, limits);
}

}  // namespace tarvo::fuzz
