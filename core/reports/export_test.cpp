/*
 * Exports tables, reads the bytes back through a separate xlsx reader as JSON and checks cells by
 * their position. Rows and columns in the JSON count from 0, as in the exporter, so rows[4] is the
 * first data row. For a formula cell "v" holds the formula's text and "f" its stored result, and
 * both are checked.
 */
#include "core/reports/export.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/xlsx_reader.h"

namespace tarvo::reports {
namespace export_test {

using nlohmann::json;

// A failed read gives a JSON null, so the callers' is_object assertion stops the test before any
// cell is looked up.
json read_back(const std::vector<std::uint8_t>& bytes) {
  auto text = testing::read_xlsx(bytes);
  if (!text) return nullptr;
  return json::parse(*text);
}

TEST(ReportWorkbook, OneRightToLeftSheetWithFormulasTextAndNotes) {
  ReportTable t;
  t.title = "المبيعات والربح";
  t.subtitle = "يوم";
  t.columns = {table_column("الاسم", ColumnKind::Text), table_column("اليوم", ColumnKind::Date),
               table_column("المبلغ", ColumnKind::Money), table_column("الكمية", ColumnKind::Qty),
               table_column("الهامش", ColumnKind::Percent)};
  // Three shapes of row: one that fills the five columns, one with an empty cell and a sixth cell
  // too many, and one that stops after its first cell.
  t.rows = {{std::string("=1+1"), std::string("2026-01-31"), std::int64_t{12345}, std::int64_t{-3},
             std::int64_t{2534}},
            {std::string("ب"), std::monostate{}, std::int64_t{-5}, std::int64_t{1},
             std::int64_t{-12534}, std::string("زيادة")},
            {std::string("ج")}};
  t.total = ReportRow{std::string("الإجمالي"), std::monostate{}, std::int64_t{10000},
                      std::int64_t{-2}, std::monostate{}};
  t.notes = {"ملحوظة 1", "ملحوظة 2"};
  auto bytes = export_table_xlsx(t);
  ASSERT_TRUE(bytes) << error::diagnostic(bytes.error());
  json book = read_back(*bytes);
  ASSERT_TRUE(book.is_object()) << "openpyxl must read the workbook";
  ASSERT_EQ(book["sheets"].size(), 1u);
  const json& s = book["sheets"][0];
  EXPECT_EQ(s["name"], "التقرير");
  EXPECT_TRUE(s["rtl"].get<bool>());
  // The first cell that scrolls: A5 is row 4 counted from 0, so the title and the header stay in
  // view.
  EXPECT_EQ(s["freeze"], "A5");
  // The file stores widths with the writer's padding added.
  EXPECT_NEAR(s["widths"]["A"].get<double>(), 32, 1);
  EXPECT_NEAR(s["widths"]["B"].get<double>(), 16, 1);
  const json& rows = s["rows"];
  ASSERT_EQ(rows.size(), 11u);  // rows 4 to 6, the total on 7, notes on 9 and 10
  EXPECT_EQ(rows[0][0]["v"], "المبيعات والربح");
  EXPECT_TRUE(rows[0][0]["bold"].get<bool>());
  EXPECT_TRUE(rows[3][2]["bold"].get<bool>());
  EXPECT_EQ(rows[3][2]["v"], "المبلغ");
  const json& first = rows[4];
  // Stored as a string, not a formula, though the text begins with "=".
  EXPECT_EQ(first[0]["t"], "s");
  EXPECT_EQ(first[0]["v"], "=1+1");
  EXPECT_EQ(first[1]["v"], "2026-01-31");
  EXPECT_EQ(first[2]["v"], "=12345/100");
  EXPECT_DOUBLE_EQ(first[2]["f"].get<double>(), 123.45);
  EXPECT_EQ(first[3]["v"], "=-3");
  EXPECT_DOUBLE_EQ(first[3]["f"].get<double>(), -3);
  EXPECT_EQ(first[4]["v"], "=2534/10000");
  EXPECT_DOUBLE_EQ(first[4]["f"].get<double>(), 0.2534);
  const json& second = rows[5];
  EXPECT_TRUE(second[1]["v"].is_null());
  EXPECT_DOUBLE_EQ(second[2]["f"].get<double>(), -0.05);
  // A margin below -100% goes through unclamped: -12534 / 10000 = -1.2534.
  EXPECT_DOUBLE_EQ(second[4]["f"].get<double>(), -1.2534);
  EXPECT_EQ(second.size(), 5u);  // the sixth cell has no column
  // Columns past the end of a short row stay empty.
  EXPECT_TRUE(rows[6][1]["v"].is_null());
  const json& total = rows[7];
  EXPECT_EQ(total[0]["v"], "الإجمالي");
  EXPECT_TRUE(total[0]["bold"].get<bool>());
  EXPECT_TRUE(total[2]["bold"].get<bool>());
  EXPECT_DOUBLE_EQ(total[2]["f"].get<double>(), 100);
  // Quantities are written without a format, in the total row too, unlike the bold label and money
  // beside them.
  EXPECT_FALSE(total[3]["bold"].get<bool>());
  EXPECT_TRUE(total[4]["v"].is_null());
  EXPECT_TRUE(rows[8][0]["v"].is_null());
  EXPECT_EQ(rows[9][0]["v"], "ملحوظة 1");
  EXPECT_EQ(rows[10][0]["v"], "ملحوظة 2");
}

// With no rows and no total the running row is still 4 when the gap is added, so the note lands on
// row 5 and the sheet has six rows.
TEST(ReportWorkbook, EmptyTableWithoutTotalPutsTheNoteTwoRowsBelowTheHeader) {
  ReportTable t;
  t.title = "t";
  t.columns = {table_column("a", ColumnKind::Text)};
  t.notes = {"n"};
  auto bytes = export_table_xlsx(t);
  ASSERT_TRUE(bytes);
  json book = read_back(*bytes);
  ASSERT_TRUE(book.is_object());
  const json& rows = book["sheets"][0]["rows"];
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[3][0]["v"], "a");
  EXPECT_EQ(rows[5][0]["v"], "n");
}

}  // namespace
}  // namespace tarvo::reports
