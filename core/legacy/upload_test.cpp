// The reader of uploads from another program: workbooks written by other
// programs' code, CSV in three encodings, and hostile files.
#include "core/legacy/upload.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/fuzz_seed.h"
#include "testing/hostile_sheets.h"
#include "testing/xlsx_reader.h"
#include "testing/zip_file.h"

namespace tarvo::legacy {
namespace upload_test {

using namespace std::chrono;
using Bytes = std::vector<std::uint8_t>;
using K = LegacyCell::Kind;

// Text up to 64 KiB is also handed to fuzz_seed under "legacy_upload" before it becomes bytes.
// Longer text skips that step, as the 5.12 MB CSV of 320,000 rows does.
Bytes B(std::string_view s) {
  if (s.size() <= (64u << 10)) testing::fuzz_seed("legacy_upload", s);
  return Bytes(s.begin(), s.end());
}
LegacyCell T(std::string s) { return LegacyCell::text_cell(std::move(s)); }
LegacyCell N(std::string s) { return LegacyCell::number_cell(std::move(s)); }

// Gives the message of an error that describes exactly one field, named "file", and a fixed text
// for anything else. The size is checked first, so fields[0] is never read from an empty list.
std::string file_message(const CoreError& e) {
  auto info = error::describe(e);
  if (info.fields.size() != 1 || info.fields[0].field != "file") return "not a file error";
  return info.fields[0].message;
}

// EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot stand in
// a function that returns Bytes. When the writer fails, the test is already marked failed and the
// empty result goes on to read_upload, which refuses it as an empty file.
Bytes xlsx(const nlohmann::json& d) {
  auto b = testing::write_xlsx(d.dump());
  EXPECT_TRUE(b) << "openpyxl";
  return b.value_or(Bytes{});
}
Bytes xls(const nlohmann::json& d) {
  auto b = testing::write_xls(d.dump());
  EXPECT_TRUE(b) << "xlwt";
  return b.value_or(Bytes{});
}

TEST(LegacyUpload, SizeLimitsAndEmptyFiles) {
  // Exactly kMaxUploadBytes bytes must pass; one byte more is refused. The closing newline makes
  // this one row with one long cell.
  Bytes big(kMaxUploadBytes, 'a');
  big.back() = '\n';
  auto at_limit = read_upload("big.csv", big);
  ASSERT_TRUE(at_limit) << file_message(at_limit.error());
  big.push_back('a');
  auto over = read_upload("big.csv", big);
  ASSERT_FALSE(over);
  EXPECT_EQ(file_message(over.error()), kFileTooLarge);
  auto empty = read_upload("x.xlsx", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(file_message(empty.error()), kFileEmpty);
  auto blanks = read_upload("x.csv", B("\r\n  \n\t\n ,  ,\n"));
  ASSERT_FALSE(blanks);
  EXPECT_EQ(file_message(blanks.error()), kFileEmpty);
}

TEST(LegacyUpload, NamesChooseTheCsvPathAndOthersOpenByContent) {
  // The first two names show that the case of the extension does not matter. The last two show
  // that plain text is still read as CSV when the name does not say so.
  for (std::string name : {"DATA.CSV", "Report.Txt", "list.xls", "noext"}) {
    auto r = read_upload(name, B("name,qty\nشامبو,3\n"));
    ASSERT_TRUE(r) << name;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].name, "CSV");
    EXPECT_EQ((*r)[0].rows[1], (std::vector<LegacyCell>{T("شامبو"), N("3")})) << name;
  }
  // A real workbook under a .csv name is read as text: meaningless cells.
  auto book = xlsx({{"sheets", {{{"name", "S"}, {"rows", {{"a"}}}}}}});
  auto as_csv = read_upload("x.csv", book);
  ASSERT_TRUE(as_csv);
  EXPECT_EQ((*as_csv)[0].name, "CSV");
  // A zip that is not a workbook has zero bytes: neither Excel nor CSV.
  auto not_book = read_upload("x.xlsx", testing::make_zip({{"readme.txt", "hello"}}));
  ASSERT_FALSE(not_book);
  EXPECT_EQ(file_message(not_book.error()), kFileUnreadable);
}

TEST(LegacyUpload, HostileAndUnsupportedContainersAreNotExcel) {
  // The root relationships lead to xl/workbook.xml, whose sheet has r:id "rId1", and book_rels
  // resolves that id to worksheets/sheet1.xml, relative to xl/. The bomb and the doctype book
  // share these parts, so keep ids and paths in step: a broken link could get them refused for a
  // reason other than the one tested.
  const std::string rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
  const std::string book_rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";
  const std::string workbook =
      R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
      R"(<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)";
  // 40 MiB of one repeated byte in a sheet entry: past the per-entry cap.
  auto bomb = testing::make_zip({{"_rels/.rels", rels},
                                 {"xl/workbook.xml", workbook},
                                 {"xl/_rels/workbook.xml.rels", book_rels},
                                 {"xl/worksheets/sheet1.xml", std::string(40u << 20, ' ')}});
  // The archive is under 1 MiB packed, so it is refused for what it unpacks to and not for the
  // size of the upload.
  ASSERT_LT(bomb.size(), 1u << 20);
  // substr(21) drops the 21 bytes of the XML declaration that heads workbook, since a declaration
  // may stand only once, at the very start. The DOCTYPE then sits between the declaration and the
  // root element.
  auto doctype = testing::make_zip(
      {{"_rels/.rels", rels},
       {"xl/workbook.xml", R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY e "x">]>)" + workbook.substr(21)},
       {"xl/_rels/workbook.xml.rels", book_rels},
       {"xl/worksheets/sheet1.xml",
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData/></worksheet>)"}});
  // The binary workbook's container: no reader here takes xlsb.
  auto xlsb = testing::make_zip(
      {{"[Content_Types].xml", R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
       {"_rels/.rels", rels},
       {"xl/workbook.bin", std::string("\x83\x01\x00\x00\x00", 5)}});
  // workbook.bin in the last archive is built with an explicit length of 5, since its literal
  // holds zero bytes and would otherwise end after two. The loop takes pointers, so no archive is
  // copied.
  for (const auto* bytes : {&bomb, &doctype, &xlsb}) {
    auto r = read_upload("upload.xlsx", *bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(file_message(r.error()), kFileUnreadable);
  }
}

TEST(LegacyUpload, XlsxSheetsCellsAndTheUsedRange) {
  // array() is a row without cells and nullptr a cell without a value, so the data of the first
  // sheet starts at C3. Braces around a single "date" pair make a JSON object, which marks the
  // cell as a date.
  auto bytes = xlsx({{"sheets",
                      {{{"name", "A"},
                        {"rows",
                         {nlohmann::json::array(), nlohmann::json::array(),
                          {nullptr, nullptr, "رأس", 3.0, 12.5, "  12  ", true, {{"date", "2025-12-31"}}},
                          {nullptr, nullptr, nullptr, 0.125, -4, false, 1234567890123.0}}}},
                       {{"name", "مخفي"}, {"hidden", true}, {"rows", {{"x"}}}},
                       {{"name", "فاضي"}, {"rows", nlohmann::json::array()}}}}});
  auto r = read_upload("old.xlsx", bytes);
  ASSERT_TRUE(r) << file_message(r.error());
  ASSERT_EQ(r->size(), 3u);
  const auto& a = (*r)[0];
  EXPECT_EQ(a.name, "A");
  // The two blank rows above the data are kept, so an index into rows is also the row's place in
  // the sheet.
  ASSERT_EQ(a.rows.size(), 4u);
  EXPECT_TRUE(a.rows[0].empty());
  EXPECT_TRUE(a.rows[1].empty());
  // Leading gaps stay as Empty cells to keep the columns in place. 3.0 is read as "3", the blanks
  // around 12 survive, and a boolean becomes its word as Text.
  EXPECT_EQ(a.rows[2], (std::vector<LegacyCell>{{}, {}, T("رأس"), N("3"), N("12.5"), T("  12  "), T("true"),
                                                LegacyCell::date_cell(2025y / 12 / 31)}));
  // Seven cells against eight in the row above: a row ends at its own last filled cell and is not
  // padded. The 13-digit number comes out without an exponent.
  EXPECT_EQ(a.rows[3], (std::vector<LegacyCell>{{}, {}, {}, N("0.125"), N("-4"), T("false"), N("1234567890123")}));
  EXPECT_EQ((*r)[1].name, "مخفي");
  EXPECT_EQ((*r)[2].name, "فاضي");
  EXPECT_TRUE((*r)[2].rows.empty());
}

TEST(LegacyUpload, XlsFormulasBooleansDatesAndErrors) {
  // Pins what the xls reader gives: xlwt stores a formula without a result,
  // and a boolean as a BIFF boolean record.
  auto bytes = xls({{"sheets",
                     {{{"name", "قديم"},
                       {"rows",
                        {{"الاسم", "الكمية", "الصلاحية", "حساب", "منطقي", "خطأ"},
                         {"شامبو", 3, {{"date", "2027-01-31"}}, {{"formula", "B2*2"}}, true, {{"error", 42}}}}}}}}});
  auto r = read_upload("old.xls", bytes);
  ASSERT_TRUE(r) << file_message(r.error());
  ASSERT_EQ(r->size(), 1u);
  const auto& row = (*r)[0].rows.at(1);
  // The first three cells must exist. The later ones may be absent when a row ends early, so they
  // are read through the lambda below, which gives an Empty cell for an index past the end.
  ASSERT_GE(row.size(), 3u);
  EXPECT_EQ(row[0], T("شامبو"));
  EXPECT_EQ(row[1], N("3"));
  EXPECT_EQ(row[2], LegacyCell::date_cell(2027y / 1 / 31));
  // The formula has no stored value, the boolean reads as its word and the
  // error cell as empty.
  auto at = [&](std::size_t i) { return i < row.size() ? row[i] : LegacyCell{}; };
  EXPECT_EQ(at(3).kind, K::Empty);
  EXPECT_EQ(at(4), T("true"));
  EXPECT_EQ(at(5).kind, K::Empty);
}

TEST(LegacyUpload, OdsSheetsAndIsoDates) {
  // The last row element stands for 1,048,570 x 1,024 = 1,073,735,680 empty cells, yet it must add
  // no row to the two that hold data. The float cell shows "(12.50)" while its value attribute is
  // -12.5.
  auto content =
      R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content )"
      R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
      R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
      R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>)"
      R"(<table:table table:name="العملاء"><table:table-row>)"
      R"(<table:table-cell office:value-type="string"><text:p>الاسم</text:p></table:table-cell>)"
      R"(<table:table-cell office:value-type="string"><text:p>الرصيد</text:p></table:table-cell></table:table-row>)"
      R"(<table:table-row><table:table-cell office:value-type="string"><text:p>منى</text:p></table:table-cell>)"
      R"(<table:table-cell office:value-type="float" office:value="-12.5"><text:p>(12.50)</text:p></table:table-cell>)"
      R"(<table:table-cell office:value-type="date" office:date-value="2025-06-30T10:00:00"/></table:table-row>)"
      R"(<table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>)"
      R"(</table:table></office:spreadsheet></office:body></office:document-content>)";
  auto bytes = testing::make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                  {"content.xml", content}});
  auto r = read_upload("old.ods", bytes);
  ASSERT_TRUE(r) << file_message(r.error());
  ASSERT_EQ((*r)[0].name, "العملاء");
  ASSERT_EQ((*r)[0].rows.size(), 2u);
  // The number comes from office:value and not from the shown text, and the time 10:00 is dropped
  // from the date.
  EXPECT_EQ((*r)[0].rows[1], (std::vector<LegacyCell>{T("منى"), N("-12.5"), LegacyCell::date_cell(2025y / 6 / 30)}));
}

// The reader keeps 20,000 rows of data under a header in the first 40 rows
// and those 40; it counts the rows past them that hold anything, and where
// the first is, never the blank ones.
TEST(LegacyUpload, LongSheetsKeepRoomForAHeaderAndCountTheFilledRowsPastIt) {
  nlohmann::json rows = nlohmann::json::array();
  rows.push_back({"الاسم", "الكمية"});
  // With the header at index 0 this gives 25,000 filled rows, the second cell of each holding the
  // row's own index.
  for (int i = 1; i < 25'000; ++i) rows.push_back({"صنف " + std::to_string(i), i});
  rows.push_back({"", ""});
  auto r = read_upload("big.xlsx", xlsx({{"sheets", {{{"name", "S"}, {"rows", rows}}}}}));
  ASSERT_TRUE(r) << file_message(r.error());
  EXPECT_EQ((*r)[0].rows.size(), kMaxReadRows);
  // 25,000 - 20,040 = 4,960; the row of two empty strings at the end is not among them.
  EXPECT_EQ((*r)[0].rows_cut, 25'000u - kMaxReadRows);
  // Counted from 0: rows 0 to 20,039 are kept, so the first one cut has index 20,040.
  EXPECT_EQ((*r)[0].first_cut_row, kMaxReadRows);
  EXPECT_EQ((*r)[0].rows.back()[1], N("20039"));

  std::string csv = "name,qty\n";
  for (int i = 1; i < 25'000; ++i) csv += "x" + std::to_string(i) + "," + std::to_string(i) + "\n";
  auto c = read_upload("big.csv", B(csv + "\n , \n\n"));
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)[0].rows.size(), kMaxReadRows);
  EXPECT_EQ((*c)[0].rows_cut, 25'000u - kMaxReadRows);
  EXPECT_EQ((*c)[0].first_cut_row, kMaxReadRows);

  // Past the rows kept, only blank ones: nothing is cut.
  std::string kept = "name,qty\n";
  // Starts at 1 because the header is one of the rows kept: 1 + 20,039 = 20,040, exactly the cap.
  for (std::size_t i = 1; i < kMaxReadRows; ++i) kept += "x,1\n";
  auto blank = read_upload("kept.csv", B(kept + ",\n \n\"\"\n"));
  ASSERT_TRUE(blank);
  EXPECT_EQ((*blank)[0].rows.size(), kMaxReadRows);
  EXPECT_EQ((*blank)[0].rows_cut, 0u);
}

// What the reader builds counts, not what the file holds: rows of one cell
// in the last column would build 16,384 cells each, a line of commas one
// field per comma. Each is refused as unreadable instead of being built.
TEST(LegacyUpload, CapsCountTheCellsBuiltNotOnlyTheFilledOnes) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // 20,000 rows that reach column 16,384 would be 327,680,000 cells, nearly all of them empty. The
  // commas are tried under both text extensions.
  const Case refused[] = {{"far.xlsx", testing::far_cell_xlsx(20'000)},
                          {"far.ods", testing::far_cell_ods(20'000)},
                          {"commas.csv", testing::comma_csv(16u << 20)},
                          {"commas.txt", testing::comma_csv(4u << 20)}};
  for (const auto& c : refused) {
    auto r = read_upload(c.name, c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(file_message(r.error()), kFileUnreadable) << c.name;
  }
  // Within the cap: one far cell is read where the file has it.
  for (const auto& c : {Case{"far.xlsx", testing::far_cell_xlsx(3)}, Case{"far.ods", testing::far_cell_ods(3)}}) {
    auto r = read_upload(c.name, c.bytes);
    ASSERT_TRUE(r) << c.name << ": " << file_message(r.error());
    ASSERT_EQ((*r)[0].rows.size(), 3u) << c.name;
    ASSERT_EQ((*r)[0].rows[2].size(), 16'384u) << c.name;
    EXPECT_EQ((*r)[0].rows[2].back(), N("3")) << c.name;
  }
  // Rows past those kept are counted, not built: 2.56 million fields in
  // all, 160,320 of them built.
  std::string many;
  for (int i = 0; i < 320'000; ++i) many += "a,b,c,d,e,f,g,h\n";
  auto cut = read_upload("many.csv", B(many));
  ASSERT_TRUE(cut) << file_message(cut.error());
  EXPECT_EQ((*cut)[0].rows.size(), 20'040u);
  EXPECT_EQ((*cut)[0].rows_cut, 299'960u);
}

// A customers sheet beside an items sheet that cannot be read: reading the
// customers alone would leave the shop never learning the items were
// skipped, so the whole book is refused. The whole book reads both.
TEST(LegacyUpload, ABookWithASheetThatCannotBeReadIsRefusedWhole) {
  using testing::SheetDamage;
  for (bool xlsb : {true, false}) {
    const char* name = xlsb ? "old.xlsb" : "old.xlsx";
    // The undamaged book comes from the same builder and has to be read first; otherwise the
    // refusals below would prove nothing about the damage.
    auto whole = read_upload(name, testing::first_sheet_damaged(xlsb, SheetDamage::None));
    ASSERT_TRUE(whole) << name << ": " << file_message(whole.error());
    ASSERT_EQ(whole->size(), 2u) << name;
    EXPECT_EQ((*whole)[0].rows[1][0], T("شامبو")) << name;
    EXPECT_EQ((*whole)[1].rows[2][0], T("كريم")) << name;
    for (auto d : {SheetDamage::RecordPastPart, SheetDamage::StringOf2G, SheetDamage::PartMissing,
                   SheetDamage::PartCut, SheetDamage::TooManyCells, SheetDamage::PartPastEntryCap}) {
      // These two are tried on the xlsb form alone, whose parts are binary records; the parts of
      // an xlsx book are XML text.
      if (!xlsb && (d == SheetDamage::RecordPastPart || d == SheetDamage::StringOf2G)) continue;
      auto r = read_upload(name, testing::first_sheet_damaged(xlsb, d));
      // EXPECT lets the loop go on to the other kinds of damage after a failure. The check below
      // is needed for that reason: a result that holds a value has no error to read.
      EXPECT_FALSE(r) << name << ", " << testing::damage_name(d);
      if (!r) {
        EXPECT_EQ(file_message(r.error()), kFileUnreadable) << name << ", " << testing::damage_name(d);
      }
    }
  }
}

TEST(LegacyUpload, TextEncodings) {
  // "اسم,رصيد" in windows-1256, without a mark.
  Bytes cp1256 = {0xC7, 0xD3, 0xE3, ',', 0xD1, 0xD5, 0xED, 0xCF, '\n'};
  EXPECT_EQ(decode_text(cp1256), "اسم,رصيد\n");
  // FF FE says low byte first, so 27 06 is U+0627. The mark itself does not appear in the decoded
  // text.
  Bytes utf16le = {0xFF, 0xFE, 0x27, 0x06, 0x33, 0x06, 0x45, 0x06, ',', 0, 'a', 0};
  EXPECT_EQ(decode_text(utf16le), "اسم,a");
  Bytes utf16be = {0xFE, 0xFF, 0x06, 0x27, 0x00, 'b'};
  EXPECT_EQ(decode_text(utf16be), "اb");
  EXPECT_EQ(decode_text(B("\xEF\xBB\xBFname")), "name");
  // The UTF-8 mark settles the encoding: 0xFF becomes U+FFFD (EF BF BD) and does not turn the text
  // into windows-1256.
  EXPECT_EQ(decode_text(B("\xEF\xBB\xBF\xEF\xBB\xBFx\xFF")), "x\xEF\xBF\xBD");  // a second mark, then bad bytes
  testing::fuzz_seed("legacy_upload", cp1256);
  testing::fuzz_seed("legacy_upload", utf16le);
  auto r = read_upload("c.csv", cp1256);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].rows[0], (std::vector<LegacyCell>{T("اسم"), T("رصيد")}));
}

TEST(LegacyUpload, DelimiterAndTokenizer) {
  EXPECT_EQ(csv_delimiter("a,b,c;d;e;f"), ';');
  // No candidate occurs at all, so the tab is the fallback.
  EXPECT_EQ(csv_delimiter("one\ncolumn\n"), '\t');
  EXPECT_EQ(csv_delimiter("a;b\tc\td"), '\t');
  EXPECT_EQ(csv_delimiter("a,b,c\n1;2"), ',');
  // Only the first ten lines count.
  EXPECT_EQ(csv_delimiter(std::string(10, '\n') + ";;;;"), '\t');

  using R = std::vector<std::vector<std::string>>;
  EXPECT_EQ(split_csv("a,\"b,c\",d", ','), (R{{"a", "b,c", "d"}}));
  EXPECT_EQ(split_csv("\"\"\"x\"\"\"", ','), (R{{"\"x\""}}));
  EXPECT_EQ(split_csv("ab\"c,d", ','), (R{{"ab\"c", "d"}}));
  // Text after the closing quote is joined to the field.
  EXPECT_EQ(split_csv("\"ab\"c,d", ','), (R{{"abc", "d"}}));
  EXPECT_EQ(split_csv("\"two\nlines\",x\n", ','), (R{{"two\nlines", "x"}}));
  EXPECT_EQ(split_csv("a,b\r\nc,d\r\n", ','), split_csv("a,b\nc,d\n", ','));
  EXPECT_EQ(split_csv("a\n\nb", ','), (R{{"a"}, {""}, {"b"}}));
  // An unclosed quote takes the rest of the text, delimiters and line breaks included, so nothing
  // is lost.
  EXPECT_EQ(split_csv("\"open,rest\nof text", ','), (R{{"open,rest\nof text"}}));
  EXPECT_EQ(split_csv("a,", ','), (R{{"a", ""}}));
}

TEST(LegacyUpload, CsvCells) {
  struct Case { std::string in; LegacyCell out; };
  // A leading zero keeps "0123" and "00" as Text, so a code does not lose digits, while "0" and
  // "0.5" are Numbers. "0,5" is Text because its comma groups no thousands. A Number keeps its
  // text as written, currency word and Arabic-Indic digits included; cleaning it is left to
  // strip_currency.
  const Case cases[] = {
      {"0123", T("0123")}, {"00", T("00")}, {"0", N("0")}, {"0.5", N("0.5")}, {"0,5", T("0,5")},
      {"1,250", N("1,250")}, {" 12 ج.م ", N("12 ج.م")}, {"١٢٣", N("١٢٣")}, {"(45)", N("(45)")},
      {"abc", T("abc")}, {"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_cell(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tarvo::legacy
