// The spreadsheet reader on Excel 97-2003 uploads: our own scan of the
// compound file and its workbook stream, then libfreexl on what the scan
// let through, in a child process. Every sheet read must keep the same
// promises as the other formats. Starting the child costs tens of
// milliseconds under the sanitizers, so while fuzzing the scan runs on
// every input and the whole read on one in sixteen, picked by the input's
// own bytes; a replay reads every input whole.
#include "core/files/spreadsheet.h"
#include "core/files/spreadsheet_xls.h"
#include "fuzz/fuzz.h"

namespace tarvo::fuzz {

void fuzz_one(std::span<const std::uint8_t> input) {
  // Only compound files reach the xls reader; spare the fuzzer the rest.
  if (!spreadsheet::detail::is_compound_file(input)) return;
  const spreadsheet::Limits limits;
  (void)spreadsheet::detail::check_xls(input, limits);
#ifdef TARVO_FUZZING
  std::uint32_t h = 2166136261u;
  for (auto b : input) h = (h ^ b) * 16777619u;
  if (h % 16 != 0) return;
#endif
  auto book = spreadsheet::Book::open(input, limits);
  if (!book) return;
  for (std::size_t i = 0; i < book->sheet_names().size(); ++i) {
    auto s = book->sheet(i);
    if (!s) continue;
    std::size_t cells = 0;
    for (std::size_t r = 0; r < s->rows.size(); ++r) {
      const auto& row = s->rows[r];
      if (r > 0 && row.index <= s->rows[r - 1].index) fail("rows out of order");
      for (std::size_t c = 0; c < row.cells.size(); ++c)
        if (c > 0 && row.cells[c].first <= row.cells[c - 1].first) fail("cells out of order");
      if (!row.cells.empty() && (row.index < s->first_row || row.index > s->last_row ||
                                 row.cells.front().first < s->first_col ||
                                 row.cells.back().first > s->last_col))
        fail("a cell outside the used range");
      cells += row.cells.size();
    }
    if (cells > limits.max_cells) fail("more cells than the cap");
  }
}

}  // namespace tarvo::fuzz
