// testing/xlsx_reader.h
//
// Reads a workbook with an independent reader (Python's openpyxl), so
// export tests check what a spreadsheet program sees, not what our writer
// meant to write; and writes xlsx and xls workbooks with other programs'
// code (openpyxl, xlwt) for the readers' tests. Tests skip when the module
// is missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::testing {

// The python interpreter that has openpyxl, or none.
std::optional<std::string> openpyxl_python();

// JSON text describing the workbook:
// {"sheets": [{"name", "rtl", "freeze", "widths": {"A": w...},
//   "rows": [[{"v": value or null, "t": openpyxl data type, "bold": bool,
//              "f": cached formula result or null, "fmt": number format}...]...]}]}
// None when the reader fails (its error goes to stderr).
std::optional<std::string> read_xlsx(const std::vector<std::uint8_t>& bytes);

// A workbook written by openpyxl from a JSON description:
// {"sheets": [{"name", "hidden" (optional), "rows": [[value...]...]}]}; a value is a string,
// number, boolean, null (empty cell) or {"date": "YYYY-MM-DD"} (a date
// cell). None when the writer is missing or fails.
std::optional<std::vector<std::uint8_t>> write_xlsx(const std::string& description);

// The python interpreter that has xlwt, or none.
std::optional<std::string> xlwt_python();

// An Excel 97-2003 workbook written by xlwt from the same kind of
// description; a value may also be {"date": "YYYY-MM-DD"} (shown
// dd/mm/yyyy), {"error": code} (a BIFF error code, 42 is #N/A) or
// {"formula": "B2*2"} (xlwt stores no result for it). None when the writer
// is missing or fails.
std::optional<std::vector<std::uint8_t>> write_xls(const std::string& description);

}  // namespace tarvo::testing
