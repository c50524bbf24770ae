/*
 * Lays a report table out on one sheet from top to bottom, with a running row number that passes
 * from the data rows to the total and then to the notes. The formats are made once and shared by
 * the rows through TableWriter. The first failed write ends the export with its error, so no
 * partial workbook is returned.
 */
#include "core/reports/export.h"

#include <algorithm>
#include <string>

namespace tarvo::reports {

namespace {

// Rows count from 0: title 0, subtitle 1, an empty row 2, header 3.
constexpr std::uint32_t kFirstDataRow = 4;

}  // namespace

// The cell's own type is looked at before the column's kind, so a text in a Money column is still
// written as text.
Status write_table_row(TableWriter& w, std::uint32_t row, const ReportRow& cells, bool total) {
  const std::size_t n = std::min(cells.size(), w.table.columns.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto col = static_cast<std::uint16_t>(i);
    const ColumnKind kind = w.table.columns[i].kind;
    const ReportCell& cell = cells[i];
    if (const auto* text = std::get_if<std::string>(&cell)) {
      if (total) {
        TRY(w.sheet.write_string(row, col, *text, w.header));
      } else {
        TRY(w.sheet.write_string(row, col, *text));
      }
      continue;
    }
    const auto* number = std::get_if<std::int64_t>(&cell);
    // An empty cell (monostate) writes nothing but keeps its column.
    if (!number) continue;
    const std::string digits = std::to_string(*number);
    if (kind == ColumnKind::Money) {
      // Money comes in hundredths: 12345 becomes "=12345/100" with the stored result 123.45.
      TRY(w.sheet.write_formula(row, col, "=" + digits + "/100",
                                static_cast<double>(*number) / 100.0,
                                total ? w.total_money : w.money));
    } else if (kind == ColumnKind::Percent) {
      // Basis points: 2534 gives 0.2534, which the format shows as 25.34%.
      TRY(w.sheet.write_formula(row, col, "=" + digits + "/10000",
                                static_cast<double>(*number) / 10000.0, w.percent));
    } else {
      // No format is passed, so a quantity in the total row is not bold.
      TRY(w.sheet.write_formula(row, col, "=" + digits, static_cast<double>(*number)));
    }
  }
  return {};
}

Result<std::vector<std::uint8_t>> export_table_xlsx(const ReportTable& table) {
  TRY(auto book, excel::Workbook::create());
  TRY(auto sheet, book.add_sheet("التقرير"));
  TRY(sheet.right_to_left());
  TRY(auto title, book.add_format({.bold = true, .font_size = 14}));
  TRY(auto header, book.add_format({.bold = true}));
  TRY(auto money, book.add_format({.num_format = "#,##0.00"}));
  TRY(auto total_money, book.add_format({.bold = true, .num_format = "#,##0.00"}));
  TRY(auto percent, book.add_format({.num_format = "0.00%"}));
  TRY(sheet.write_string(0, 0, table.title, title));
  TRY(sheet.write_string(1, 0, table.subtitle));
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const auto col = static_cast<std::uint16_t>(i);
    TRY(sheet.write_string(3, col, table.columns[i].label, header));
    TRY(sheet.set_column_width(col, table.columns[i].kind == ColumnKind::Text ? 32 : 16));
  }
  TableWriter w{table, sheet, header, money, total_money, percent};
  std::uint32_t row = kFirstDataRow;
  for (const auto& cells : table.rows) TRY(write_table_row(w, row++, cells, false));
  if (table.total) TRY(write_table_row(w, row++, *table.total, true));
  // With three rows and a total, row is 8 here and the notes start at 9.
  row += 1;  // one empty row between the table and its notes
  for (const auto& note : table.notes) TRY(sheet.write_string(row++, 0, note));
  TRY(sheet.freeze_panes(kFirstDataRow, 0));
  return book.save();
}

}  // namespace tarvo::reports
