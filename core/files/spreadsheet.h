// core/files/spreadsheet.h
//
// Reads uploaded spreadsheet files (xlsx, Excel Binary xlsb, ods and Excel
// 97-2003 xls, told apart by their content) into sheets of typed cells. Uploads come from
// outside and are treated as hostile: the zip is
// opened from the buffer, never from a path; its entry count and the
// uncompressed size of each entry and of all entries read are capped (a
// declared size is not trusted: reading stops one byte past the cap);
// encrypted entries are refused; XML with a DOCTYPE is refused before it is
// parsed; and a sheet may hold at most `max_cells` filled cells within
// Excel's own row and column bounds, and the text it builds is capped in
// all (`max_text_bytes`). The used range is computed from the
// filled cells, never taken from the file's <dimension>. An xlsb file is
// the same zip with binary record streams for parts
// (core/files/spreadsheet_xlsb.h), read under the same caps. An xls file is
// checked by its own scan first (core/spreadsheet_xls.h): its declared
// sheet grids are capped, encrypted books refused; only then is it copied
// to a private temporary file (mode 0600, removed at once) for libfreexl.
//
// No database. A Book keeps a view of the bytes it was opened on, which must
// outlive it. One thread per Book.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/time.h"

namespace tarvo::spreadsheet {

struct Limits {
  std::size_t max_entries = 10'000;
  std::size_t max_entry_bytes = 32u << 20;
  std::size_t max_total_bytes = 96u << 20;
  std::size_t max_cells = 1'000'000;
  // The text the reader builds (shared strings and the text of cells, a
  // shared string counted again for every cell that uses it), in all.
  std::size_t max_text_bytes = 64u << 20;
  // xls: the grid cells (rows x columns) the sheets declare, summed, since
  // libfreexl allocates them all when it opens the file.
  std::uint64_t max_grid_cells = 4'000'000;
};

// Excel's own sheet bounds (rows and columns counted from 0 below them).
inline constexpr std::uint32_t kMaxRows = 1'048'576;
inline constexpr std::uint32_t kMaxCols = 16'384;

enum class Failure : std::uint8_t {
  NotWorkbook,  // not a readable workbook at all (also: over the caps)
  Unreadable,   // the workbook opened, this sheet cannot be read
};

template <class T>
using Read = std::expected<T, Failure>;

// IsoDate: an ISO 8601 date or time written as text by the file (t="d").
enum class CellType : std::uint8_t { Number, Text, Bool, Date, IsoDate, Error };

struct Cell {
  CellType type = CellType::Text;
  double number = 0;               // Number; the serial of a Date
  std::string text;                // Text, IsoDate; the code of an Error ("#N/A")
  bool boolean = false;            // Bool
  std::optional<time::Date> date;  // Date: none when the serial is no date
};

// One row with filled cells, its cells in column order; indexes from 0.
struct Row {
  std::uint32_t index = 0;
  std::vector<std::pair<std::uint32_t, Cell>> cells;
};

struct Sheet {
  std::string name;
  std::vector<Row> rows;  // ascending, only rows with a filled cell
  // The used range; all 0 for a sheet without a filled cell.
  std::uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;
  bool empty() const { return rows.empty(); }
};

class Book {
 public:
  // Opens an xlsx or xlsb workbook (its sheet names in workbook order, its
  // shared strings and date styles), or an ods or xls one (all its sheets
  // at once).
  static Read<Book> open(std::span<const std::uint8_t> bytes, Limits limits = {});
  Book(Book&&) noexcept;
  Book& operator=(Book&&) noexcept;
  ~Book();

  const std::vector<std::string>& sheet_names() const;
  Read<Sheet> sheet(std::size_t index);

  struct Impl;

 private:
  explicit Book(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The calendar date of a spreadsheet day serial (the 1900 system counts the
// nonexistent 1900-02-29 as day 60); none for serials that name no date.
std::optional<time::Date> serial_date(double serial, bool date1904);
// The shortest decimal text that reads back as the number, never in
// exponent form, without a decimal point for a whole number (12.0 is "12").
std::string number_text(double d);
// A date as spreadsheet users read it here: "%d/%m/%Y".
std::string date_text(time::Date d);
// True for a number format code that shows a date or a time.
bool is_date_format(std::string_view code);

namespace detail {
// A cell with its place, as the binary readers gather them.
struct Placed {
  std::uint32_t row, col;
  Cell cell;
};
}  // namespace detail

}  // namespace tarvo::spreadsheet
