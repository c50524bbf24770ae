// core/files/excel.h
//
// The one workbook writer of every Excel export, over libxlsxwriter. The
// exports share its conventions: sheets laid out right to left, a bold
// header row, column widths set by the export, and every failure of the
// writer reported as Conflict "مش قادرين نعمل ملف الإكسل: " followed by
// the writer's own description (`workbook_error`).
//
// Text goes in through write_string only, which never reads a leading "="
// as a formula: names and details typed by users stay text. Formulas are a
// separate, explicit call for the computed report cells.
//
// A Workbook is built in one call and saved to bytes; the writer needs a
// file, so it writes a private temporary file in the system's temporary
// folder, reads it back and removes it. Not thread-safe; one per export.
//
// The bulk rows of a long row-by-row sheet can go in blocks (RowBlock) that
// our own code writes as the sheet's XML and deflates as they are added: a
// writer call per cell, and its compression at the save at a level it does
// not let us change, were most of a large export's time. The writer still
// writes the whole workbook around them; at the save its sheet is taken out
// of the package (libzip, in memory), the rows go in before its
// </sheetData>, and the sheet goes back, the other entries copied as they
// are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace tarvo::excel {

struct SheetRows;

// Conflict "مش قادرين نعمل ملف الإكسل: " + the writer's description.
CoreError workbook_error(std::string_view description);

// The largest text one cell holds, in characters.
inline constexpr std::size_t kMaxCellChars = 32767;

struct FormatStyle {
  bool bold = false;
  double font_size = 0;     // 0 keeps the writer's default
  std::string num_format;   // such as "#,##0.00", "0.00%" or "@"; empty: none
  bool center = false;
  bool wrap = false;
};

// A format of one workbook; valid while that workbook lives.
class Format {
 public:
  Format() = default;

 private:
  friend class Sheet;
  friend class Workbook;
  explicit Format(lxw_format* f) : f_(f) {}
  lxw_format* f_ = nullptr;
};

class Sheet;

// Whole rows of plain cells, texts and numbers without a format of their
// own, for the bulk of a row-by-row sheet (Sheet::write_rows). A block is
// made for its sheet on the workbook's thread; filling it calls no writer,
// so that may go on on any thread, a reading thread's too, while the
// workbook's thread adds the block before it. Each cell comes out exactly
// as write_string or write_number without a format would write it, the
// format of its column included (as set_column_width gave it before the
// block was made). Rows ascend, and the cells of a row; the first fault (a
// text over kMaxCellChars, a cell out of order or out of the sheet's
// bounds) is kept, and adding the block then fails with it. Rows and
// columns count from 0.
class RowBlock {
 public:
  explicit RowBlock(const Sheet& sheet);
  // Empties the block, keeping its memory for the next rows.
  void clear();
  // The cells that follow are row `row`'s.
  void start_row(std::uint32_t row);
  // An empty text leaves the cell blank.
  void write_string(std::uint16_t col, std::string_view text);
  void write_number(std::uint16_t col, double value);
  // No cell in the block.
  bool empty() const { return xml_.empty(); }

 private:
  friend class Sheet;
  // Whether a cell may go in column `col` of the row; refuses it if not.
  bool fits(std::uint16_t col);
  // Counts a cell in column `col` of the row: true when it is the row's first.
  bool take_cell(std::uint16_t col);
  // Writes the cell's opening up to its type at `w`, after the row's when it
  // is the row's first; returns where it ended.
  char* put_opening(char* w, std::uint16_t col, bool row_first) const;
  void refuse(int lxw_error);

  std::string xml_;
  std::vector<std::string> column_styles_;  // the style attribute of each column's cells
  std::size_t column_style_size_ = 0;       // the longest of them
  char row_ref_[12] = {};  // the row's number, as a cell reference ends with it
  std::uint8_t row_ref_size_ = 0;
  bool row_started_ = false;  // start_row was called
  bool row_open_ = false;     // the row's element is written, its end not yet
  std::uint32_t row_ = 0;
  std::uint32_t next_col_ = 0;  // the first column the row's next cell may take
  // The bounds of the block's cells, while it has any.
  std::uint32_t first_row_ = 0, last_row_ = 0;
  std::uint16_t first_col_ = 0, last_col_ = 0;
  int fault_ = 0;  // the writer's error of the first fault; 0: none
};

// A worksheet of one workbook; valid while that workbook lives. Rows and
// columns count from 0.
class Sheet {
 public:
  Status right_to_left();
  // An empty text leaves the cell blank.
  Status write_string(std::uint32_t row, std::uint16_t col, std::string_view text,
                      std::optional<Format> fmt = std::nullopt);
  // A plain number cell (quantities; amounts that stay text use write_string).
  Status write_number(std::uint32_t row, std::uint16_t col, double value,
                      std::optional<Format> fmt = std::nullopt);
  // A formula with its result stored, so a reader that does not recalculate
  // shows the same value.
  Status write_formula(std::uint32_t row, std::uint16_t col, std::string_view formula,
                       double result, std::optional<Format> fmt = std::nullopt);
  // Width in the spreadsheet's character units.
  Status set_column_width(std::uint16_t col, double width,
                          std::optional<Format> fmt = std::nullopt);
  // Rows above `row` and columns left of `col` stay in view.
  Status freeze_panes(std::uint32_t row, std::uint16_t col);
  // The rows of `block`, below every row written so far, in a row-by-row
  // workbook. After the first block the sheet takes no other cell (its
  // rows would come before the blocks' in the file): only further blocks.
  // A block that fails is not added.
  Status write_rows(const RowBlock& block);

 private:
  friend class Workbook;
  friend class RowBlock;
  Sheet(lxw_worksheet* s, SheetRows* rows) : s_(s), rows_(rows) {}
  Status cells_allowed() const;
  lxw_worksheet* s_ = nullptr;
  SheetRows* rows_ = nullptr;  // the blocks' rows; none in a workbook not row by row
};

class Workbook {
 public:
  static Result<Workbook> create();
  // A workbook whose rows go to the file as they are written, for exports of
  // many rows: each sheet's rows must come in order (a cell above the last
  // row written is refused), and texts are stored in their cells instead of
  // one shared table.
  // Its sheets also take their rows in blocks (Sheet::write_rows).
  static Result<Workbook> create_row_by_row();
  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) = delete;
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;
  ~Workbook();

  // Sheets appear in the order they are added.
  Result<Sheet> add_sheet(std::string_view name);
  Result<Format> add_format(const FormatStyle& style);
  // Writes the workbook and returns its bytes; the workbook is finished
  // afterwards whatever the outcome.
  Result<std::vector<std::uint8_t>> save();

 private:
  static Result<Workbook> open_new(bool row_by_row);
  Workbook(lxw_workbook* wb, std::string path, bool row_by_row);
  lxw_workbook* wb_ = nullptr;
  std::string path_;
  bool row_by_row_ = false;
  std::vector<std::unique_ptr<SheetRows>> rows_;  // one a sheet, in a row-by-row workbook
};

}  // namespace tarvo::excel
