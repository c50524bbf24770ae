// core/legacy/upload.h
//
// The reader of another program's uploaded file: its name and bytes in, its
// sheets of typed cells out. Names ending in ".csv" or ".txt" take the CSV
// path; any other file is opened as a workbook by its content (xlsx, xlsb,
// xls or ods, through core/files/spreadsheet.h and its hostile-file caps),
// and a file no workbook reader takes falls back to CSV unless it holds zero
// bytes. A workbook with a sheet that cannot be read or passes the caps is
// refused whole (kFileUnreadable), never read without that sheet. Row r and cell c of a sheet are the file's row r + 1 and column
// c + 1, so the positions every later step reports are the file's own.
// Pure: no database, no state; run it before the database mutex is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/files/spreadsheet.h"
#include "core/legacy/values.h"

namespace tarvo::legacy {

inline constexpr std::size_t kMaxUploadBytes = 20'971'520;
// The rows of data a sheet gives under its header row; the header, and the
// rows above it, do not count against them.
inline constexpr std::size_t kMaxSheetRows = 20'000;
// Where a header row is looked for: the sheet's first 40 rows.
inline constexpr std::size_t kHeaderSearchRows = 40;
// What the reader keeps of a sheet, before the header row is known: room
// for every row of data under a header among the first 40 rows.
inline constexpr std::size_t kMaxReadRows = kMaxSheetRows + kHeaderSearchRows;

inline constexpr std::string_view kFileTooLarge =
    "الملف كبير أوي (أكتر من 20 ميجا). صدّر جزء منه بس وجرّب تاني.";
inline constexpr std::string_view kFileEmpty = "الملف فاضي. صدّره تاني من البرنامج القديم وارفعه.";
inline constexpr std::string_view kFileUnreadable =
    "الملف ده مش ملف إكسل ولا CSV نقدر نقراه. صدّره من البرنامج القديم بصيغة Excel أو CSV.";

struct LegacySheet {
  std::string name;
  std::vector<std::vector<LegacyCell>> rows;
  // The rows holding anything past those kept (kMaxReadRows of the used
  // range), and the index of the first of them; blank rows count nowhere.
  std::size_t rows_cut = 0;
  std::size_t first_cut_row = 0;
};

// The sheets in file order, at least one; Validation on "file" otherwise.
Result<std::vector<LegacySheet>> read_upload(std::string_view file_name,
                                             std::span<const std::uint8_t> bytes);

// Workbook caps for the import: large enough that an honest sheet of
// 20,000 rows and its header reaches the row cut instead of being refused
// whole.
spreadsheet::Limits upload_limits();

// Text bytes as UTF-8: UTF-8 with or without its mark, UTF-16 by its mark,
// else windows-1256; malformed input becomes U+FFFD.
std::string decode_text(std::span<const std::uint8_t> bytes);
// ",", ";" or tab by the counts in the first ten lines (ties to the later).
char csv_delimiter(std::string_view text);
std::vector<std::vector<std::string>> split_csv(std::string_view text, char delimiter);
LegacyCell csv_cell(std::string_view field);
LegacyCell cell_text(const spreadsheet::Cell& cell);

}  // namespace tarvo::legacy
