// fuzz/sheet_check.h
//
// The promises every sheet a reader gives must keep, whatever the input:
// rows ascending and not empty, cells in column order within Excel's
// bounds, at most max_cells of them, and a used range that holds them all.
#pragma once

#include "core/files/spreadsheet.h"
#include "fuzz/fuzz.h"

namespace tarvo::fuzz {

inline void check_sheet(const spreadsheet::Sheet& s, const spreadsheet::Limits& limits) {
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


}  // namespace tarvo::fuzz
