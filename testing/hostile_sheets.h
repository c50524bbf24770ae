// testing/hostile_sheets.h
//
// Small files of another program's shape that make a careless import reader
// build far more than they hold: every row's one cell in the last column
// (XFD) of an xlsx or an ods, and a CSV of nothing but commas. And
// workbooks whose first sheet cannot be read beside a whole one, for the
// readers that must refuse such a book whole rather than read what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvo::testing {

std::vector<std::uint8_t> far_cell_xlsx(int rows);
std::vector<std::uint8_t> far_cell_ods(int rows);
std::vector<std::uint8_t> comma_csv(std::size_t bytes);

enum class SheetDamage : std::uint8_t {
  None,
  RecordPastPart,   // xlsb: the last record claims more bytes than the part holds
  StringOf2G,       // xlsb: a text cell whose length is 2^31 characters
  PartMissing,      // the relationship names a part the zip lacks
  PartCut,          // the part ends halfway
  TooManyCells,     // 2.5 million filled cells
  PartPastEntryCap  // 40 MiB of one byte, a few kilobytes deflated
};
std::string_view damage_name(SheetDamage d);
// A book of two sheets, "الأصناف" (a header and one item) damaged as asked,
// then "عملاء" whole (a header and two customers), as xlsb or as xlsx.
std::vector<std::uint8_t> first_sheet_damaged(bool xlsb, SheetDamage d);

}  // namespace tarvo::testing
