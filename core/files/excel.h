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

 private:
  friend class Workbook;
  explicit Sheet(lxw_worksheet* s) : s_(s) {}
  lxw_worksheet* s_ = nullptr;
};

class Workbook {
 public:
  static Result<Workbook> create();
  // A workbook whose rows go to the file as they are written, for exports of
  // many rows: each sheet's rows must come in order (a cell above the last
  // row written is refused), and texts are stored in their cells instead of
  // one shared table.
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
  Workbook(lxw_workbook* wb, std::string path) : wb_(wb), path_(std::move(path)) {}
  lxw_workbook* wb_ = nullptr;
  std::string path_;
};

}  // namespace tarvo::excel
