// core/files/spreadsheet_xlsb.h
//
// The Excel Binary (.xlsb) side of the spreadsheet reader; only
// core/spreadsheet.cpp calls it. An .xlsb is the same zip of parts and
// relationships as an xlsx, but its workbook, shared strings, styles and
// sheets are streams of binary records (a type and a size, each a run of
// 7-bit groups, then the record's bytes). These functions read one part's
// bytes, already taken out of the zip under the zip caps; every length a
// record claims is checked against the bytes it has, and the cells and text
// they build count against the same caps as the other readers'. Nothing is
// written. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/spreadsheet.h"

namespace tarvo::spreadsheet::detail {

struct XlsbSheetRef {
  std::string name;
  std::string rel_id;  // the sheet part's relationship id in the workbook
  bool hidden = false;
};
struct XlsbWorkbook {
  std::vector<XlsbSheetRef> sheets;  // in workbook order, hidden ones too
  bool date1904 = false;
};

// Counts text the reader builds; false once past the cap.
using ChargeText = std::function<bool(std::size_t bytes)>;

// The workbook part: its sheets and date system. NotWorkbook when the part
// is no binary workbook.
Read<XlsbWorkbook> xlsb_workbook(std::string_view part);
// The shared strings part, in order.
Read<std::vector<std::string>> xlsb_shared_strings(std::string_view part, const ChargeText& charge);
// The styles part: per cell format, whether its number format shows a date.
Read<std::vector<bool>> xlsb_date_styles(std::string_view part);

struct XlsbContext {
  const std::vector<std::string>* shared = nullptr;
  const std::vector<bool>* date_styles = nullptr;
  bool date1904 = false;
  std::size_t max_cells = 0;
  ChargeText charge;
};
// One worksheet part; Unreadable when its records do not hold together or
// it goes past a cap.
Read<Sheet> xlsb_sheet(std::string_view part, const XlsbContext& context);

}  // namespace tarvo::spreadsheet::detail
