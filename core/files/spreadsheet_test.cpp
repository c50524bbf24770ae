// The spreadsheet reader: xlsx, ods and xls workbooks of other writers,
// dates, and hostile files.
#include "core/files/spreadsheet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>
#include <zip.h>

#include "core/files/excel.h"
#include "testing/expect.h"
#include "testing/fuzz_seed.h"
#include "testing/temp_dir.h"
#include "testing/xlsx_reader.h"
#include "testing/zip_file.h"

namespace tarvo::spreadsheet {
namespace spreadsheet_test {

using Bytes = std::vector<std::uint8_t>;

using testing::make_zip;

// The parts form a chain: this one names xl/workbook.xml, the workbook names its sheet by r:id,
// and kWorkbookRels turns that id into a path. A Target changed here must match the entry names in
// book_with_sheet.
const std::string kRels =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
// The r:id here is looked up in kWorkbookRels, not in kRels, although both happen to use rId1. The
// ids are local to their own relationships part.
const std::string kWorkbook =
    R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheets><sheet name="الأصناف" sheetId="1" r:id="rId1"/></sheets></workbook>)";
const std::string kWorkbookRels =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";

// Pastes `rows` in unescaped, so a caller must pass well-formed row elements. The <dimension>
// stays A1:A1 whatever the rows hold, so a range taken from it would be wrong for cells elsewhere.
std::string sheet_xml(const std::string& rows) {
  return R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
         R"(<dimension ref="A1:A1"/><sheetData>)" +
         rows + "</sheetData></worksheet>";
}

// Builds an xlsx from the four parts needed to reach one sheet, with neither styles nor shared
// strings unless `extra` brings them. The extra parts are appended, not merged, so a name already
// in the list would end up in the zip twice. A Book opened on the result only views it, so the
// bytes must be kept in a variable, or used within one expression.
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
  // References in the file count from 1 and letters, the range from 0: C3 is row 2, column 2, and
  // F7 is row 6, column 5. The range spans both rows, so its last column comes from F7 while its
  // first comes from C3.
  EXPECT_EQ(s->first_row, 2u);
  EXPECT_EQ(s->last_row, 6u);
  EXPECT_EQ(s->first_col, 2u);
  EXPECT_EQ(s->last_col, 5u);
  ASSERT_EQ(s->rows.size(), 2u);
  // The two runs are joined as they stand; the space between the words is the trailing one of the
  // first run, so trimming each run would glue the words together.
  EXPECT_EQ(s->rows[0].cells[0].second.text, "أحمر شفايف");
  EXPECT_EQ(s->rows[0].cells[1].second.type, CellType::Bool);
  EXPECT_EQ(s->rows[1].cells[0].second.number, 12.5);
  EXPECT_EQ(s->rows[1].cells[1].second.type, CellType::Error);
}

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
  testing::fuzz_seed("spreadsheet", *bytes);
  auto book = Book::open(*bytes);
  ASSERT_TRUE(book);
  auto s = book->sheet(0);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->rows.size(), 2u);
  // Both cells of column 0 hold the same text, which a shared string table stores once. Checking
  // the second one shows that a repeated string is found again through its index.
  EXPECT_EQ(s->rows[1].cells[0].second.text, "روج مات");
  EXPECT_EQ(s->rows[1].cells[1].second.type, CellType::Number);
  EXPECT_EQ(s->rows[1].cells[1].second.number, 45);
}

TEST(SpreadsheetRead, DatesOfAnotherWriter) {
  // 44000.5 would be a plausible serial too (noon on 2020-06-18), yet must come back as a Number.
  // The cell's format decides what is a date, not the size of the value.
  auto bytes = testing::write_xlsx(R"({"sheets": [{"name": "Sheet1", "rows": [
      ["تاريخ", {"date": "2027-12-31"}, 44000.5, true]]}]})");
  ASSERT_TRUE(bytes) << "openpyxl missing: scripts/setup installs it";
  auto book = Book::open(*bytes);
  ASSERT_TRUE(book);
  auto s = book->sheet(0);
  ASSERT_TRUE(s);
  // at() throws on a sheet without rows, which gtest reports as a failure, where [] would be
  // undefined behaviour. The reference stays good only as long as `s` does.
  const auto& cells = s->rows.at(0).cells;
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0].second.text, "تاريخ");
  ASSERT_EQ(cells[1].second.type, CellType::Date);
  ASSERT_TRUE(cells[1].second.date);
  EXPECT_EQ(time::format_date(*cells[1].second.date), "2027-12-31");
  EXPECT_EQ(cells[2].second.type, CellType::Number);
  EXPECT_EQ(cells[3].second.type, CellType::Bool);
  EXPECT_TRUE(cells[3].second.boolean);
}

std::string ods_content(const std::string& tables) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content )"
         R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
         R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
         R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">)"
         R"(<office:body><office:spreadsheet>)" +
         tables + "</office:spreadsheet></office:body></office:document-content>";
}

// The mimetype entry is what marks the zip as OpenDocument; the last check of OpenDocumentSheets
// opens one with another type and expects a refusal.
Bytes ods(const std::string& tables) {
  return make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                   {"content.xml", ods_content(tables)}});
}

// Positions come from counting repeats. The header row is row 0, with two blank cells before its
// text in column 2; three blank rows take 1 to 3; the filled row repeated twice gives rows 4 and
// 5, with cells in columns 2 to 4. The blank tail of 1,048,570 rows brings the total to 1 + 3 + 2
// + 1,048,570 = 1,048,576, exactly kMaxRows, and must neither widen the range nor count as cells.
TEST(SpreadsheetRead, OpenDocumentSheets) {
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
  // A table without cells keeps its name and its index, and reading it succeeds with an empty
  // Sheet; it is not a Failure.
  EXPECT_TRUE(book->sheet(0)->empty());
  auto s = book->sheet(1);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->rows.size(), 3u);
  EXPECT_EQ(s->first_row, 0u);
  EXPECT_EQ(s->first_col, 2u);
  EXPECT_EQ(s->last_row, 5u);
  EXPECT_EQ(s->last_col, 4u);
  // The <text:s/> element stands for one space, so dropping unknown children of the paragraph
  // would join the two words.
  EXPECT_EQ(s->rows[0].cells[0].second.text, "اسم المنتج");
  EXPECT_EQ(s->rows[1].index, 4u);
  EXPECT_EQ(s->rows[2].index, 5u);
  // The value comes from the office:value attribute; the paragraph inside the cell only holds the
  // displayed form, "12.50".
  EXPECT_EQ(s->rows[2].cells[0].second.number, 12.5);
  ASSERT_TRUE(s->rows[2].cells[1].second.date);
  EXPECT_EQ(time::format_date(*s->rows[2].cells[1].second.date), "2027-12-31");
  EXPECT_TRUE(s->rows[2].cells[2].second.boolean);

  // A filled row repeated a million times spells out too many cells.
  auto spelled = ods(R"(<table:table table:name="x"><table:table-row table:number-rows-repeated="1000000">)"
                     R"(<table:table-cell office:value-type="float" office:value="1"/></table:table-row></table:table>)");
  // One cell times 1,000,000 rows equals the default max_cells and so would not exceed it; the
  // lowered cap does the refusing. The book still opens, since the cap on cells is reported for
  // the sheet and not for the workbook.
  Limits few;
  few.max_cells = 1000;
  auto b = Book::open(spelled, few);
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->sheet(0));
  EXPECT_FALSE(Book::open(make_zip({{"mimetype", "application/zip"}})));
}

TEST(SpreadsheetRead, SerialDates) {
  // The cases sit on the edges of the two day counts. In the 1900 system 59 is 28 February, 60 the
  // day that never was and 61 is 1 March, so serials on either side of 60 need a different offset.
  // In the 1904 system day 0 is already a date. The .75 is 18:00 and must not move the day, and
  // 1e12 is more than a 32-bit day count can hold.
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
  // Brackets can't simply be skipped: [h] is elapsed time and makes the format a time, while
  // [$-409] is only a locale tag before the real date letters.
  for (const char* yes : {"dd/mm/yyyy", "m/d/yy h:mm", "[$-409]d-mmm-yy", "[h]:mm:ss", "yyyy\"年\""})
    EXPECT_TRUE(is_date_format(yes)) << yes;
  // These carry date letters that don't count: the m is quoted, the d of [Red] belongs to a colour
  // name, and the last d is escaped by a backslash.
  for (const char* no : {"General", "0.00", "#,##0", "@", "0.00 \"m\"", "[Red]0.00", "\\d0"})
    EXPECT_FALSE(is_date_format(no)) << no;
}

TEST(SpreadsheetRead, HostileFilesAreRefused) {
  // A sheet that inflates to 40 MiB from a few kilobytes.
  std::string zeros(40u << 20, ' ');
  auto bomb = book_with_sheet("", {});
  {
    std::vector<std::pair<std::string, std::string>> e{
        {"_rels/.rels", kRels},
        {"xl/workbook.xml", kWorkbook},
        {"xl/_rels/workbook.xml.rels", kWorkbookRels},
        {"xl/worksheets/sheet1.xml", sheet_xml("") + zeros}};
    bomb = make_zip(e);
  }
  // The upload itself stays under 1 MiB, so a limit on its size would let it through; only the
  // count of inflated bytes, 40 MiB against the 32 MiB of max_entry_bytes, catches it.
  ASSERT_LT(bomb.size(), 1u << 20);
  auto book = Book::open(bomb);
  ASSERT_TRUE(book);
  // Opening succeeds because the sheet's part is inflated only when sheet() asks for it; the
  // failure therefore belongs to the sheet.
  EXPECT_EQ(testing::refused(book->sheet(0)), Failure::Unreadable);

  // The same cap on the parts read when opening.
  auto big_strings = book_with_sheet("", {{"xl/sharedStrings.xml", "<sst>" + zeros + "</sst>"}});
  // Shared strings are read while opening, so the same oversized content now costs the whole
  // workbook and gives the other Failure.
  EXPECT_EQ(testing::refused(Book::open(big_strings)), Failure::NotWorkbook);

  // A total cap across entries.
  Limits small;
  // Each part is far below 1500 bytes, which keeps the cap per entry out of play. The workbook and
  // the relationship parts are some 260 bytes each, so reading two of them already passes the
  // total of 400.
  small.max_entry_bytes = 1500;
  small.max_total_bytes = 400;
  auto capped = Book::open(book_with_sheet(""), small);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), Failure::NotWorkbook);

  // Too many entries.
  std::vector<std::pair<std::string, std::string>> many{{"_rels/.rels", kRels}};
  // With kRels this makes 10,002 entries, against a default max_entries of 10,000.
  for (int i = 0; i < 10'001; ++i) many.emplace_back("f" + std::to_string(i), "x");
  EXPECT_EQ(testing::refused(Book::open(make_zip(many))), Failure::NotWorkbook);

  // Entity expansion is never attempted: a DOCTYPE refuses the part.
  std::string lol = R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;">]>)";
  auto entities = book_with_sheet("", {{"xl/sharedStrings.xml", lol + "<sst><si><t>&lol2;</t></si></sst>"}});
  EXPECT_EQ(testing::refused(Book::open(entities)), Failure::NotWorkbook);

  // Cells beyond the sheet's bounds, or too many of them.
  EXPECT_EQ(testing::refused(Book::open(book_with_sheet(R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)"))->sheet(0)),
            Failure::Unreadable);
  // Row 1,048,577 is index 1,048,576, the first past kMaxRows. The cell has no reference of its
  // own, so the row number alone has to be checked.
  EXPECT_EQ(testing::refused(Book::open(book_with_sheet(R"(<row r="1048577"><c><v>1</v></c></row>)"))->sheet(0)),
            Failure::Unreadable);
  Limits few;
  few.max_cells = 2;
  EXPECT_EQ(Book::open(book_with_sheet(R"(<row><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c></row>)"),
                       few)
                ->sheet(0)
                .error(),
            Failure::Unreadable);

  // Not a zip, an empty body, a zip without a workbook.
  std::string text = "اسم المنتج,السعر\n";
  // The bytes are passed as a view of `text`, so the string has to live through the call.
  EXPECT_EQ(testing::refused(Book::open({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})),
            Failure::NotWorkbook);
  EXPECT_EQ(testing::refused(Book::open({})), Failure::NotWorkbook);
  EXPECT_EQ(testing::refused(Book::open(make_zip({{"readme.txt", "hi"}}))), Failure::NotWorkbook);
}


// ---- xls ------------------------------------------------------------------

std::uint16_t le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// xlwt writes its workbook stream in one run right after the 512-byte
// header; the offset of the first record of `type` in it.
std::size_t record_at(const Bytes& b, std::uint16_t type, std::size_t from = 512) {
  for (std::size_t pos = from; pos + 4 <= b.size(); pos += 4 + le16(b, pos + 2))
    if (le16(b, pos) == type) return pos;
  return 0;
}

// Points TMPDIR at a fresh folder for one test, so leftovers can be seen.
struct PrivateTmp {
  testing::TempDir dir;
  std::string old;
  bool had = false;
  PrivateTmp() {
    // The comma puts both assignments under the if. The value is copied into `old` because the
    // setenv that follows may invalidate what getenv returned.
    if (const char* t = std::getenv("TMPDIR")) had = true, old = t;
    ::setenv("TMPDIR", dir.path().c_str(), 1);
  }
  // `had` tells an unset TMPDIR from an empty one, so each is put back as it was. Members are
  // destroyed after this body, so TMPDIR no longer names the folder when `dir` goes away.
  ~PrivateTmp() {
    if (had) ::setenv("TMPDIR", old.c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  bool empty() const { return std::filesystem::is_empty(dir.path()); }
};

TEST(SpreadsheetRead, XlsOfAnotherWriter) {
  auto bytes = testing::write_xls(R"({"sheets": [{"name": "طريقة الملء", "rows": [["اقرا"]]},
    {"name": "الأصناف", "rows": [
      [null, "اسم المنتج", "سعر البيع", "تاريخ الصلاحية"],
      [],
      [null, "روج مات أحمر", 45.5, {"date": "2027-12-31"}, true, false],
      [null, "Nivea كريم", 12, null, {"error": 42}, 6221000000010]]}]})");
  ASSERT_TRUE(bytes) << "xlwt missing: scripts/setup installs it";
  // Made after the test workbook has been written, so whatever the writer might leave in its
  // temporary folder isn't counted here.
  PrivateTmp tmp;
  auto book = Book::open(*bytes);
  ASSERT_TRUE(book);
  // Checked while the Book is still alive: the copy has to go by the end of open(), not in the
  // destructor. The sheets read further down therefore can't depend on it.
  EXPECT_TRUE(tmp.empty());  // the private copy is gone
  ASSERT_EQ(book->sheet_names(), (std::vector<std::string>{"طريقة الملء", "الأصناف"}));
  EXPECT_EQ(book->sheet(0)->rows.at(0).cells.at(0).second.text, "اقرا");
  auto s = book->sheet(1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->first_row, 0u);
  EXPECT_EQ(s->last_row, 3u);
  EXPECT_EQ(s->first_col, 1u);
  EXPECT_EQ(s->last_col, 5u);
  ASSERT_EQ(s->rows.size(), 3u);  // the empty row is no row
  EXPECT_EQ(s->rows[1].index, 2u);
  const auto& a = s->rows[1].cells;
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0].second.type, CellType::Text);
  EXPECT_EQ(a[0].second.text, "روج مات أحمر");
  EXPECT_EQ(a[1].second.type, CellType::Number);
  EXPECT_EQ(a[1].second.number, 45.5);
  ASSERT_EQ(a[2].second.type, CellType::Date);
  ASSERT_TRUE(a[2].second.date);
  EXPECT_EQ(time::format_date(*a[2].second.date), "2027-12-31");
  // A Date keeps its serial in `number` next to the calendar date; 46752 is 2027-12-31 in the 1900
  // system.
  EXPECT_EQ(a[2].second.number, 46752);
  EXPECT_EQ(a[3].second.type, CellType::Bool);
  EXPECT_TRUE(a[3].second.boolean);
  EXPECT_EQ(a[4].second.type, CellType::Bool);
  EXPECT_FALSE(a[4].second.boolean);
  const auto& b = s->rows[2].cells;
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[0].second.text, "Nivea كريم");
  EXPECT_EQ(b[1].second.number, 12);
  // The null before the error takes up column 3 without giving a cell, so the third entry of the
  // vector is column 4. Code must use the stored column, not the position in the vector.
  EXPECT_EQ(b[2].first, 4u);
  EXPECT_EQ(b[2].second.type, CellType::Error);
  EXPECT_EQ(b[2].second.text, "#N/A");
  // Too large for 32 bits, but exact as a double, so the comparison needs no tolerance.
  EXPECT_EQ(b[3].second.number, 6221000000010.0);
}

TEST(SpreadsheetRead, XlsFormulaResultsAreTheStoredOnes) {
  auto bytes = testing::write_xls(R"({"sheets": [{"name": "s", "rows": [[2, {"formula": "A1*2"}]]}]})");
  ASSERT_TRUE(bytes) << "xlwt missing: scripts/setup installs it";
  std::size_t f = record_at(*bytes, 0x0006);
  ASSERT_GT(f, 0u);
  {
    // xlwt stores no result: the cell has no value yet.
    auto s = Book::open(*bytes)->sheet(0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->rows.at(0).cells.size(), 1u);
  }
  // The eight bytes of a stored result are a little-endian double unless the last two are 0xFF;
  // then the first byte gives the kind (1 for a boolean, 2 for an error) and the third its value.
  // A1 * 2 would be 4, so the 4.5 can only come from the stored bytes. Fields that a type doesn't
  // use are expected at their defaults.
  struct Case {
    std::array<std::uint8_t, 8> result;
    CellType type;
    double number;
    bool boolean;
    const char* text;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0x12, 0x40}, CellType::Number, 4.5, false, ""},  // 4.5 as a double
      {{1, 0, 1, 0, 0, 0, 0xFF, 0xFF}, CellType::Bool, 0, true, ""},
      {{2, 0, 0x07, 0, 0, 0, 0xFF, 0xFF}, CellType::Error, 0, false, "#DIV/0!"},
  };
  for (const auto& c : cases) {
    Bytes patched = *bytes;
    // The record starts at f: 4 bytes of header, then row, column and format at 2 bytes each, then
    // the result. Eight bytes replace eight, so the lengths in the file still hold.
    std::copy(c.result.begin(), c.result.end(), patched.begin() + static_cast<std::ptrdiff_t>(f + 4 + 6));
    auto s = Book::open(patched)->sheet(0);
    ASSERT_TRUE(s);
    const auto& cells = s->rows.at(0).cells;
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[1].second.type, c.type);
    EXPECT_EQ(cells[1].second.number, c.number);
    EXPECT_EQ(cells[1].second.boolean, c.boolean);
    EXPECT_EQ(cells[1].second.text, c.text);
  }
}

// Found by fuzzing: a DIMENSION record too short for its fields, which
// libfreexl takes from what the record before it left in its buffer: here
// 131,097 x 99 cells, some 200 MB for a 5 KB upload.
TEST(SpreadsheetRead, ShortXlsDimensionCountsWhatLibfreexlReads) {
  auto bytes = testing::fuzz_input("xls", "budget-short-dimension");
  // An empty or truncated file would be refused with the same Failure, so the size is checked
  // first; otherwise a badly loaded input could pass for the case under test.
  ASSERT_EQ(bytes.size(), 5632u);
  // 131,097 x 99 is 12,978,603 grid cells, over the default max_grid_cells of 4,000,000, provided
  // that the scan counts the same dimensions as libfreexl.
  EXPECT_EQ(testing::refused(Book::open(bytes)), Failure::NotWorkbook);
}

// Found by fuzzing: a FORMAT record whose text claims 65,290 UTF-16
// characters in 15 bytes; libfreexl copied them from past its own buffer.
TEST(SpreadsheetRead, XlsTextLongerThanItsRecordIsRefused) {
  auto bytes = testing::fuzz_input("xls", "overflow-long-format");
  ASSERT_EQ(bytes.size(), 5632u);
  // The refusal has to come from the scan that runs before libfreexl is given the file; a check
  // after libfreexl has opened it would be too late.
  EXPECT_EQ(testing::refused(Book::open(bytes)), Failure::NotWorkbook);
}

// Found by fuzzing: a directory entry whose name claims more than the 64
// bytes an entry holds; libfreexl wrote its conversion past its stack.
TEST(SpreadsheetRead, XlsDirectoryNameLongerThanItsEntryIsRefused) {
  auto bytes = testing::fuzz_input("xls", "overflow-long-entry-name");
  ASSERT_EQ(bytes.size(), 5632u);
  EXPECT_EQ(testing::refused(Book::open(bytes)), Failure::NotWorkbook);
}

// Found by fuzzing: a sheet with a second DIMENSION record; libfreexl kept
// one grid and lost the other (40 MB here) for good, upload after upload.
TEST(SpreadsheetRead, XlsSheetWithTwoDimensionsIsRefused) {
  auto bytes = testing::fuzz_input("xls", "leak-second-dimension");
  ASSERT_EQ(bytes.size(), 5632u);
  EXPECT_EQ(testing::refused(Book::open(bytes)), Failure::NotWorkbook);
}

TEST(SpreadsheetRead, HostileXlsFilesAreRefused) {
  // Three sheets each declaring 65,536 x 256 cells: a few kilobytes that
  // libfreexl would turn into most of a gigabyte.
  auto huge = testing::write_xls(R"({"sheets": [
      {"name": "a", "rows": [["x"]]}, {"name": "b", "rows": [["x"]]}, {"name": "c", "rows": [["x"]]}]})");
  ASSERT_TRUE(huge) << "xlwt missing: scripts/setup installs it";
  PrivateTmp tmp;
  // `from` is moved on inside the body to the record after the one just changed, so each round
  // finds the next sheet's DIMENSION record instead of the first one again.
  for (std::size_t from = 512, k = 0; k < 3; ++k) {
    std::size_t d = record_at(*huge, 0x0200, from);
    ASSERT_GT(d, 0u);
    Bytes& b = *huge;
    // The content, after 4 bytes of header, holds the first row (4 bytes), the row after the last
    // (4), the first column (2) and the column after the last (2), low byte first. So 00 00 01 00
    // at offset 4 is 65,536 and 00 01 at offset 10 is 256: 16,777,216 grid cells a sheet.
    b[d + 4 + 4] = 0x00, b[d + 4 + 5] = 0x00, b[d + 4 + 6] = 0x01, b[d + 4 + 7] = 0x00;  // 65,536 rows
    b[d + 4 + 10] = 0x00, b[d + 4 + 11] = 0x01;                                      // 256 columns
    from = d + 4 + le16(b, d + 2);
  }
  ASSERT_LT(huge->size(), 20'000u);
  EXPECT_EQ(testing::refused(Book::open(*huge)), Failure::NotWorkbook);

  auto good = testing::write_xls(R"({"sheets": [{"name": "s", "rows": [[1, 2, 3], [4, 5, 6]]}]})");
  ASSERT_TRUE(good);
  Limits grid;
  // Two rows of three make a grid of 6, one over the cap. The grid is checked while opening, so
  // the whole book is refused.
  grid.max_grid_cells = 5;
  EXPECT_EQ(testing::refused(Book::open(*good, grid)), Failure::NotWorkbook);
  Limits few;
  // The same six cells against the other cap: filled cells are counted for each sheet, so the book
  // opens and only sheet() fails.
  few.max_cells = 5;
  auto capped = Book::open(*good, few);
  ASSERT_TRUE(capped);
  EXPECT_EQ(testing::refused(capped->sheet(0)), Failure::Unreadable);
  // With the default limits the same bytes read well, so the two refusals above come from the caps
  // and not from the file.
  EXPECT_TRUE(Book::open(*good)->sheet(0));

  // An encrypted book: its FILEPASS record in place of another.
  Bytes locked = *good;
  std::size_t w = record_at(locked, 0x00E1);  // the interface header
  ASSERT_GT(w, 0u);
  // Only the type changes, to 0x002F; length and content stay, so the chain of records can still
  // be walked up to and past this one.
  locked[w] = 0x2F, locked[w + 1] = 0x00;
  EXPECT_EQ(testing::refused(Book::open(locked)), Failure::NotWorkbook);

  // Broken files: cut short, a damaged container, a compound file with no
  // workbook stream, the signature alone.
  Bytes cut(good->begin(), good->begin() + 1500);
  EXPECT_EQ(testing::refused(Book::open(cut)), Failure::NotWorkbook);
  Bytes damaged = *good;
  // The four bytes from 0x30 hold a sector number, low byte first. Setting the first and the last
  // makes it at least 0x7F000000, far beyond the end of this small file.
  damaged[0x30] = 0x7F, damaged[0x33] = 0x7F;  // the directory's first sector
  EXPECT_EQ(testing::refused(Book::open(damaged)), Failure::NotWorkbook);
  Bytes renamed = *good;
  // Stream names are stored as UTF-16, so the eight letters take 16 bytes with zeros between them;
  // the length is passed because a string function would stop at the first zero.
  for (std::size_t i = 0; i + 16 <= renamed.size(); ++i)
    if (std::memcmp(&renamed[i], "W\0o\0r\0k\0b\0o\0o\0k\0", 16) == 0) renamed[i] = 'X';
  EXPECT_EQ(testing::refused(Book::open(renamed)), Failure::NotWorkbook);
  // Eight bytes are enough to be recognised as a compound file but leave no header behind them, so
  // its fields must not be read before the size is checked.
  Bytes sig(good->begin(), good->begin() + 8);
  EXPECT_EQ(testing::refused(Book::open(sig)), Failure::NotWorkbook);
  // Covers every open since `tmp` was made, those that succeeded as well as those refused: neither
  // way may leave a file behind.
  EXPECT_TRUE(tmp.empty());
}

}  // namespace
}  // namespace tarvo::spreadsheet
