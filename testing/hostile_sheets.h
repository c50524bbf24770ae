// testing/hostile_sheets.h
//
// Small files of another program's shape that make a careless import reader
// build far more than they hold: every row's one cell in the last column
// (XFD) of an xlsx or an ods, and a CSV of nothing but commas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvo::testing {

std::vector<std::uint8_t> far_cell_xlsx(int rows);
std::vector<std::uint8_t> far_cell_ods(int rows);
std::vector<std::uint8_t> comma_csv(std::size_t bytes);

}  // namespace tarvo::testing
