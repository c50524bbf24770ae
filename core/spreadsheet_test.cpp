// The xlsx reader: workbooks of two other writers, dates, and hostile zips.
#include "core/spreadsheet.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>
#include <zip.h>

#include "core/excel.h"
#include "testing/temp_dir.h"
#include "testing/xlsx_reader.h"

namespace tarvo::spreadsheet {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A zip made with libzip from (name, contents) pairs.
Bytes make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The archive is built as a file and read back into memory; the directory lives just for this
  // call.
  testing::TempDir dir;
  auto path = (dir / "z.zip").string();
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, data] : entries) {
    // The last argument of zip_source_buffer hands the buffer to libzip, which releases it with
    // free, so it has to come from malloc. The extra byte keeps an empty entry from asking malloc
    // for zero bytes.
    auto* copy = static_cast<char*>(std::malloc(data.size() + 1));
    std::memcpy(copy, data.data(), data.size());
    zip_source_t* s = zip_source_buffer(z, copy, data.size(), 1);
    EXPECT_GE(zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8), 0);
  }
  // libzip reads the sources and writes the archive here, so the file can't be read any earlier.
  EXPECT_EQ(zip_close(z), 0);
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// First link of the chain a reader follows: the package points to xl/workbook.xml, the workbook
// names a sheet with the id rId1, and the workbook's own relationships turn that id into
// worksheets/sheet1.xml, relative to xl/.
const std::string kRels =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
const std::string kWorkbook =
    R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheets><sheet name="الأصناف" sheetId="1" r:id="rId1"/></sheets></workbook>)";
const std::string kWorkbookRels =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";

// The dimension is fixed whatever the rows hold, so a test that checks the range sees what the
// reader worked out from the cells.
std::string sheet_xml(const std::string& rows) {
  return R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
         R"(<dimension ref="A1:A1"/><sheetData>)" +
         rows + "</sheetData></worksheet>";
}

// Builds the smallest workbook these tests open: four parts, without a content types part or
// styles. Entries in extra are appended as they are, which is how tests add a shared strings part.
Bytes book_with_sheet(const std::string& rows, std::vector<std::pair<std::string, std::string>> extra = {}) {
  std::vector<std::pair<std::string, std::string>> e{{"_rels/.rels", kRels},
                                                     {"xl/workbook.xml", kWorkbook},
                                                     {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                                                     {"xl/worksheets/sheet1.xml", sheet_xml(rows)}};
  for (auto& x : extra) e.push_back(std::move(x));
  return make_zip(e);
}

TEST(SpreadsheetRead, InlineStringsRichRunsAndComputedRange) {
  // The <dimension> claims A1:A1; the cells say otherwise.
  auto bytes = book_with_sheet(
      R"(<row r="3"><c r="C3" t="inlineStr"><is><r><t>أحمر </t></r><r><t>شفايف</t></r></is></c>)"
      R"(<c r="E3" t="b"><v>1</v></c></row>)"
      R"(<row r="7"><c r="D7"><v>12.5</v></c><c r="F7" t="e"><v>#N/A</v></c></row>)");
  auto book = Book::open(bytes);
  ASSERT_TRUE(book);
  ASSERT_EQ(book->sheet_names(), std::vector<std::string>{"الأصناف"});
  auto s = book->sheet(0);
  ASSERT_TRUE(s);
  // Indexes start at 0 while cell names start at 1: rows 3 to 7 become 2 to 6, and columns C to F
  // become 2 to 5.
  EXPECT_EQ(s->first_row, 2u);
  EXPECT_EQ(s->last_row, 6u);
  EXPECT_EQ(s->first_col, 2u);
  EXPECT_EQ(s->last_col, 5u);
  // Rows are sparse: the range spans five rows, but the two that hold cells are listed.
  ASSERT_EQ(s->rows.size(), 2u);
  // The two formatted runs are joined into one text, and the space at the end of the first run
  // must survive.
  EXPECT_EQ(s->rows[0].cells[0].second.text, "أحمر شفايف");
  EXPECT_EQ(s->rows[0].cells[1].second.type, CellType::Bool);
  EXPECT_EQ(s->rows[1].cells[0].second.number, 12.5);
  EXPECT_EQ(s->rows[1].cells[1].second.type, CellType::Error);
}

// The same text goes into two rows, so a shared strings table can hold it once with both cells
// pointing to it. Checking the second row shows that a repeated reference still resolves.
TEST(SpreadsheetRead, ReadsOurOwnWriterWithSharedStrings) {
  auto wb = excel::Workbook::create();
  ASSERT_TRUE(wb);
  auto sheet = wb->add_sheet("ورقة");
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(sheet->write_string(0, 0, "روج مات"));
  ASSERT_TRUE(sheet->write_string(1, 0, "روج مات"));
  ASSERT_TRUE(sheet->write_number(1, 1, 45));
  auto bytes = wb->save();
  ASSERT_TRUE(bytes);
  auto book = Book::open(*bytes);
  ASSERT_TRUE(book);
  auto s = book->sheet(0);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->rows.size(), 2u);
  EXPECT_EQ(s->rows[1].cells[0].second.text, "روج مات");
  EXPECT_EQ(s->rows[1].cells[1].second.type, CellType::Number);
  EXPECT_EQ(s->rows[1].cells[1].second.number, 45);
}

TEST(SpreadsheetRead, DatesOfAnotherWriter) {
  auto bytes = testing::write_xlsx(R"({"sheets": [{"name": "Sheet1", "rows": [
      ["تاريخ", {"date": "2027-12-31"}, 44000.5, true]]}]})");
  // The helper needs a Python library, so without it the test is skipped rather than failed.
  if (!bytes) GTEST_SKIP() << "openpyxl missing";
  auto book = Book::open(*bytes);
  ASSERT_TRUE(book);
  auto s = book->sheet(0);
  ASSERT_TRUE(s);
  const auto& cells = s->rows.at(0).cells;
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0].second.text, "تاريخ");
  ASSERT_EQ(cells[1].second.type, CellType::Date);
  ASSERT_TRUE(cells[1].second.date);
  EXPECT_EQ(time::format_date(*cells[1].second.date), "2027-12-31");
  // 44000.5 would also do as a date serial, but the cell has no date format. The type follows the
  // format, not the size of the number.
  EXPECT_EQ(cells[2].second.type, CellType::Number);
  EXPECT_EQ(cells[3].second.type, CellType::Bool);
  EXPECT_TRUE(cells[3].second.boolean);
}

// Declares the three namespaces used by the table snippets, which would not be well-formed XML
// without them.
std::string ods_content(const std::string& tables) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content )"
         R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
         R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
         R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">)"
         R"(<office:body><office:spreadsheet>)" +
         tables + "</office:spreadsheet></office:body></office:document-content>";
}

// Two parts are enough for an OpenDocument file here: the mimetype that names the format and the
// content itself.
Bytes ods(const std::string& tables) {
  return make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                   {"content.xml", ods_content(tables)}});
}

TEST(SpreadsheetRead, OpenDocumentSheets) {
  // Repeat counts move the position without spelling out blanks. The header is row 0 with its text
  // in column 2, three blank rows take 1 to 3, the filled row repeated twice becomes 4 and 5, and
  // the blank tail fills the sheet up to 1,048,576 rows without adding any.
  auto bytes = ods(
      R"(<table:table table:name="طريقة الملء"/>)"
      R"(<table:table table:name="الأصناف">)"
      R"(<table:table-header-rows><table:table-row><table:table-cell table:number-columns-repeated="2"/>)"
      R"(<table:table-cell office:value-type="string"><text:p>اسم<text:s/>المنتج</text:p></table:table-cell>)"
      R"(</table:table-row></table:table-header-rows>)"
      R"(<table:table-row table:number-rows-repeated="3"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>)"
      R"(<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="2"/>)"
      R"(<table:table-cell office:value-type="float" office:value="12.5"><text:p>12.50</text:p></table:table-cell>)"
      R"(<table:table-cell office:value-type="date" office:date-value="2027-12-31T00:00:00"/>)"
      R"(<table:table-cell office:value-type="boolean" office:boolean-value="true"/></table:table-row>)"
      R"(<table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>)"
      R"(</table:table>)");
  auto book = Book::open(bytes);
  ASSERT_TRUE(book);
  ASSERT_EQ(book->sheet_names(), (std::vector<std::string>{"طريقة الملء", "الأصناف"}));
  // A table without rows is an empty sheet, not a failure.
  EXPECT_TRUE(book->sheet(0)->empty());
  auto s = book->sheet(1);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->rows.size(), 3u);
  EXPECT_EQ(s->first_row, 0u);
  EXPECT_EQ(s->first_col, 2u);
  // Blank repeated rows and cells don't stretch the range: it ends at the last filled row, 5, and
  // the last filled column, 4.
  EXPECT_EQ(s->last_row, 5u);
  EXPECT_EQ(s->last_col, 4u);
  // The text:s element inside the paragraph stands for a space and has to show up as one.
  EXPECT_EQ(s->rows[0].cells[0].second.text, "اسم المنتج");
  EXPECT_EQ(s->rows[1].index, 4u);
  EXPECT_EQ(s->rows[2].index, 5u);
  EXPECT_EQ(s->rows[2].cells[0].second.number, 12.5);
  ASSERT_TRUE(s->rows[2].cells[1].second.date);
  EXPECT_EQ(time::format_date(*s->rows[2].cells[1].second.date), "2027-12-31");
  EXPECT_TRUE(s->rows[2].cells[2].second.boolean);

  // A filled row repeated a million times spells out too many cells.
  auto spelled = ods(R"(<table:table table:name="x"><table:table-row table:number-rows-repeated="1000000">)"
                     R"(<table:table-cell office:value-type="float" office:value="1"/></table:table-row></table:table>)");
  Limits few;
  few.max_cells = 1000;
  auto b = Book::open(spelled, few);
  // Opening succeeds because the cells are counted when the sheet is read; the limit of 1000 is
  // hit there.
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->sheet(0));
  EXPECT_FALSE(Book::open(make_zip({{"mimetype", "application/zip"}})));
}

// In the 1900 system, serial 60 is 29 February 1900, a day that never existed, so it gives no date
// and serials on either side need different offsets: 59 is 28 February, 61 is 1 March. In the 1904
// system 0 is the first day. A fraction is the time of day and is dropped, so 46387.75 is the same
// date as 46387.
TEST(SpreadsheetRead, SerialDates) {
  struct Case {
    double serial;
    bool d1904;
    const char* date;  // nullptr: no date
  } cases[] = {{1, false, "1900-01-01"},  {59, false, "1900-02-28"}, {60, false, nullptr},
               {61, false, "1900-03-01"}, {46387, false, "2026-12-31"},
               {46387.75, false, "2026-12-31"}, {0, true, "1904-01-01"}, {-1, false, nullptr},
               {1e12, false, nullptr}};
  for (const auto& c : cases) {
    auto d = serial_date(c.serial, c.d1904);
    if (!c.date) {
      EXPECT_FALSE(d) << c.serial;
    } else {
      ASSERT_TRUE(d) << c.serial;
      EXPECT_EQ(time::format_date(*d), c.date) << c.serial;
    }
  }
}

TEST(SpreadsheetRead, DateFormats) {
  // A locale prefix such as [$-409] is passed over, but [h] counts, since it is elapsed time.
  for (const char* yes : {"dd/mm/yyyy", "m/d/yy h:mm", "[$-409]d-mmm-yy", "[h]:mm:ss", "yyyy\"年\""})
    EXPECT_TRUE(is_date_format(yes)) << yes;
  // Letters in quotes, after a backslash or in a colour name don't count: the d in [Red] must not
  // turn a number into a date.
  for (const char* no : {"General", "0.00", "#,##0", "@", "0.00 \"m\"", "[Red]0.00", "\\d0"})
    EXPECT_FALSE(is_date_format(no)) << no;
}

TEST(SpreadsheetRead, HostileFilesAreRefused) {
  // A sheet that inflates to 40 MiB from a few kilobytes.
  std::string zeros(40u << 20, ' ');
  auto bomb = book_with_sheet("", {});
  {
    // Built by hand because the padding goes after the closing worksheet tag, where
    // book_with_sheet can't put it.
    std::vector<std::pair<std::string, std::string>> e{
        {"_rels/.rels", kRels},
        {"xl/workbook.xml", kWorkbook},
        {"xl/_rels/workbook.xml.rels", kWorkbookRels},
        {"xl/worksheets/sheet1.xml", sheet_xml("") + zeros}};
    bomb = make_zip(e);
  }
  // Shows that the compressed size gives no hint: the file is under 1 MiB, so the limit has to
  // apply to the inflated bytes.
  ASSERT_LT(bomb.size(), 1u << 20);
  auto book = Book::open(bomb);
  ASSERT_TRUE(book);
  // The sheet is inflated when asked for, not when the book is opened. That is why open succeeds
  // above and the failure is Unreadable here.
  EXPECT_EQ(book->sheet(0).error(), Failure::Unreadable);

  // The same cap on the parts read when opening.
  auto big_strings = book_with_sheet("", {{"xl/sharedStrings.xml", "<sst>" + zeros + "</sst>"}});
  // Shared strings are read while opening, so the same excess fails the whole book as NotWorkbook.
  EXPECT_EQ(Book::open(big_strings).error(), Failure::NotWorkbook);

  // A total cap across entries.
  Limits small;
  // Each part fits in 1500 bytes by itself; it is their sum that passes 400.
  small.max_entry_bytes = 1500;
  small.max_total_bytes = 400;
  auto capped = Book::open(book_with_sheet(""), small);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), Failure::NotWorkbook);

  // Too many entries.
  std::vector<std::pair<std::string, std::string>> many{{"_rels/.rels", kRels}};
  for (int i = 0; i < 10'001; ++i) many.emplace_back("f" + std::to_string(i), "x");
  EXPECT_EQ(Book::open(make_zip(many)).error(), Failure::NotWorkbook);

  // Entity expansion is never attempted: a DOCTYPE refuses the part.
  std::string lol = R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;">]>)";
  // The entity would expand to just six letters, well within the size limits, so the refusal comes
  // from the DOCTYPE and not from the length of the result.
  auto entities = book_with_sheet("", {{"xl/sharedStrings.xml", lol + "<sst><si><t>&lol2;</t></si></sst>"}});
  EXPECT_EQ(Book::open(entities).error(), Failure::NotWorkbook);

  // Cells beyond the sheet's bounds, or too many of them.
  EXPECT_EQ(Book::open(book_with_sheet(R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)"))->sheet(0).error(),
            Failure::Unreadable);
  // One past the last row of an xlsx sheet, 1,048,576, just as XFE above is one past the last
  // column, XFD. The cell has no reference of its own, so its row comes from the row element.
  EXPECT_EQ(Book::open(book_with_sheet(R"(<row r="1048577"><c><v>1</v></c></row>)"))->sheet(0).error(),
            Failure::Unreadable);
  Limits few;
  // Three cells against a limit of two. Neither the row nor the cells carry references, so they
  // are placed by their order and still counted.
  few.max_cells = 2;
  EXPECT_EQ(Book::open(book_with_sheet(R"(<row><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c></row>)"),
                       few)
                ->sheet(0)
                .error(),
            Failure::Unreadable);

  // Not a zip, an empty body, a zip without a workbook.
  std::string text = "اسم المنتج,السعر\n";
  EXPECT_EQ(Book::open({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}).error(),
            Failure::NotWorkbook);
  EXPECT_EQ(Book::open({}).error(), Failure::NotWorkbook);
  // A valid zip is not enough; the workbook part has to be there.
  EXPECT_EQ(Book::open(make_zip({{"readme.txt", "hi"}})).error(), Failure::NotWorkbook);
}

}  // namespace
}  // namespace tarvo::spreadsheet
