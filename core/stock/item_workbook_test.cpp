// The item workbook: template and export as another reader sees them, the
// export read back unchanged, row checks and matching, and the commit.
#include "core/stock/item_workbook.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/shop/rights.h"
#include "testing/expect.h"
#include "testing/hostile_sheets.h"
#include "testing/shop.h"
#include "testing/xlsx_reader.h"

namespace tarvo::excel {
namespace item_workbook_test {

using nlohmann::json;
using permissions::Permission;
using Bytes = std::vector<std::uint8_t>;

// Gives only the first field error, as "field: message". An error without fields gives an empty
// string instead of indexing into nothing, so a comparison with an expected message fails with a
// readable difference.
std::string file_message(const CoreError& e) {
  return e.fields().empty() ? "" : e.fields()[0].field + ": " + e.fields()[0].message;
}

// An upload written by our own writer: rows of texts (a text starting with
// "#" is written as the number after it).
Bytes upload(const std::vector<std::vector<std::string>>& rows,
             std::vector<std::string> sheets = {"الأصناف"}) {
  // Rows and columns count from zero here while the import reports sheet rows from one, so with
  // the header as rows[0] the entry rows[1] is row 2 in a preview. With several sheet names the
  // earlier sheets stay empty.
  auto wb = Workbook::create();
  testing::require(wb);
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    auto sheet = wb->add_sheet(sheets[s]);
    testing::require(sheet);
    if (s + 1 != sheets.size()) continue;  // the rows go on the last sheet
    for (std::uint32_t r = 0; r < rows.size(); ++r)
      for (std::uint16_t c = 0; c < rows[r].size(); ++c) {
        const auto& v = rows[r][c];
        // "#1500" becomes the number cell 1500 and "10" stays a text cell, so a test chooses which
        // kind the import meets. What follows "#" must be a number, as std::stod throws otherwise,
        // and a text that really starts with "#" cannot be written this way.
        if (v.starts_with("#")) EXPECT_TRUE(sheet->write_number(r, c, std::stod(v.substr(1))));
        else EXPECT_TRUE(sheet->write_string(r, c, v));
      }
  }
  auto bytes = wb->save();
  testing::require(bytes);
  return *bytes;
}

// The twelve columns a user fills in. An export has a thirteenth, the current balance, which is
// not listed. The labels are spelled out instead of taken from column_label, so changing one there
// makes the template test fail. Rows under this header may be shorter than it; their missing cells
// are simply not written.
const std::vector<std::string> kHeader{"اسم المنتج",  "الماركة",  "الفئة",      "اللون / الدرجة",
                                       "المقاس",      "الكود (SKU)", "الباركود", "سعر الشراء",
                                       "سعر البيع",   "الحد الأدنى", "كمية تتضاف", "تاريخ الصلاحية"};

// Googletest builds a new fixture for each test, so every test starts with its own shop and
// nothing written by one is seen by the next.
class ItemWorkbook : public ::testing::Test {
 protected:
  // Must stay declared before owner, whose initialiser calls into it: members are built in the
  // order of their declaration.
  testing::Shop shop;
  Actor owner = shop.owner();

  // Previews as the owner. A refused file is recorded as a failure but the test goes on with an
  // empty preview, so a caller should assert the number of rows before it indexes them. The error
  // is only touched when there is one.
  ItemImportPreview preview(const Bytes& bytes) {
    auto p = preview_items_import(shop.db(), owner, bytes);
    EXPECT_TRUE(p) << (p ? "" : error::diagnostic(p.error()));
    return p ? *p : ItemImportPreview{};
  }
  // A query that yields no value gives -1, which no count can equal, so a missing row shows up as
  // a failed comparison and is not mistaken for zero.
  std::int64_t scalar(const std::string& sql) {
    return shop.db().one<std::int64_t>(sql).value().value_or(-1);
  }
};

// Reads the template through openpyxl, so a mistake shared by the system's own writer and reader
// cannot hide itself.
TEST_F(ItemWorkbook, TemplateAsAnotherReaderSeesIt) {
  auto bytes = items_template();
  ASSERT_TRUE(bytes);
  auto text = testing::read_xlsx(*bytes);
  ASSERT_TRUE(text) << "openpyxl missing: scripts/setup installs it";
  auto j = json::parse(*text);
  ASSERT_EQ(j["sheets"].size(), 2u);
  auto items = j["sheets"][0];
  EXPECT_EQ(items["name"], "الأصناف");
  EXPECT_TRUE(items["rtl"]);
  EXPECT_EQ(items["freeze"], "A2");
  // The template is the header alone, with twelve columns: the balance column belongs to the
  // export only.
  ASSERT_EQ(items["rows"].size(), 1u);
  ASSERT_EQ(items["rows"][0].size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(items["rows"][0][i]["v"], kHeader[i]);
    EXPECT_TRUE(items["rows"][0][i]["bold"]);
  }
  // Widths are compared within one character, so a width the file stores with some fractional
  // padding still passes.
  EXPECT_NEAR(items["widths"]["A"].get<double>(), 28, 1);
  EXPECT_NEAR(items["widths"]["D"].get<double>(), 18, 1);
  EXPECT_NEAR(items["widths"]["L"].get<double>(), 18, 1);
  EXPECT_NEAR(items["widths"]["B"].get<double>(), 14, 1);

  auto help = j["sheets"][1];
  EXPECT_EQ(help["name"], "طريقة الملء");
  EXPECT_TRUE(help["rtl"]);
  // The instructions sheet has its own heading in row 0 and then a row per column in the order of
  // the header, so row 12 is the twelfth column, kHeader[11]. Adding a column moves this row and
  // the note at row 17.
  EXPECT_EQ(help["rows"][0][0]["v"], "العمود");
  EXPECT_TRUE(help["rows"][0][1]["bold"]);
  EXPECT_EQ(help["rows"][12][0]["v"], "تاريخ الصلاحية");
  EXPECT_EQ(help["rows"][17][1]["v"], "ممكن تكتب الأرقام بالعربي (١٢٣) أو بالإنجليزي (123).");
  EXPECT_NEAR(help["widths"]["B"].get<double>(), 80, 1);
}

// The round trip: an export that nobody edited must import as no change at all. The third variant
// is stopped and must be missing from the file.
TEST_F(ItemWorkbook, ExportReadsBackAsUnchanged) {
  auto brand = shop.brand("لوريال");
  auto cat = shop.category("شعر");
  shop.variant({.product = "شامبو", .category_id = cat, .brand_id = brand, .shade = "101",
                .sku = "SH-1", .barcode = "0012345678905", .cost = 1205, .price = 4550,
                .min_stock = 3, .on_hand = 7});
  shop.variant({.product = "شامبو", .brand_id = brand, .shade = "102", .sku = "SH-2", .price = 5});
  shop.variant({.product = "بلسم", .sku = "B-1", .active = false});

  auto bytes = export_items(shop.db(), owner);
  ASSERT_TRUE(bytes) << error::diagnostic(bytes.error());
  // Only this part depends on openpyxl. Where it cannot run, the read back through the import
  // below is still checked.
  if (auto text = testing::read_xlsx(*bytes)) {
    auto rows = json::parse(*text)["sheets"][0]["rows"];
    ASSERT_EQ(rows.size(), 3u);  // the header and the two active variants
    EXPECT_EQ(rows[0].size(), 13u);
    EXPECT_EQ(rows[1][0]["v"], "شامبو");
    EXPECT_EQ(rows[1][3]["v"], "101");
    // The barcode has to be a text cell: as a number it would lose its two leading zeros and no
    // longer match on import.
    EXPECT_EQ(rows[1][6]["v"], "0012345678905");
    // Money is kept in whole piasters and exported as text in pounds with two decimals: 1205 gives
    // "12.05", and the 5 piasters of the second variant give "0.05". The minimum and the balance
    // are number cells instead.
    EXPECT_EQ(rows[1][7]["v"], "12.05");
    EXPECT_EQ(rows[1][8]["v"], "45.50");
    EXPECT_EQ(rows[1][9]["v"], 3);
    // The quantity to add is left empty even though 7 are on hand. Were the balance put in this
    // column, importing the file again would add the stock a second time.
    EXPECT_TRUE(rows[1][10]["v"].is_null());
    EXPECT_EQ(rows[1][12]["v"], 7);
    EXPECT_TRUE(rows[2][2]["v"].is_null());  // no category: no cell
    EXPECT_EQ(rows[2][8]["v"], "0.05");
  }
  auto p = preview(*bytes);
  // The counts are, in order, all rows, new, updated, unchanged and with errors, so here both rows
  // are unchanged.
  EXPECT_EQ(p.counts, (ItemImportCounts{2, 0, 0, 2, 0}));
  for (const auto& r : p.rows) EXPECT_TRUE(r.changes.empty()) << r.row;
  // Row numbers are those the user sees in the sheet: the header is row 1, so the first item is
  // row 2.
  EXPECT_EQ(p.rows[0].row, 2u);
}

// Every text cell of the export is its variant's text, a long one followed
// by short ones and empty ones included, as the import reader sees the file.
TEST_F(ItemWorkbook, ExportCellsAreTheCatalogueTexts) {
  // Long enough that anything left over from the first row would show in the short rows after it.
  // The names begin with three consecutive letters, which fixes the order of the exported rows.
  const std::string long_name(300, 'x');
  auto brand = shop.brand("ماركة باسم طويل شوية");
  shop.variant({.product = "أ" + long_name, .brand_id = brand, .shade = "لون طويل جدا جدا",
                .size = "200 مل", .sku = "LONG-SKU-0001", .barcode = "6221000000010",
                .cost = 123456, .price = 999999, .min_stock = 12});
  shop.variant({.product = "ب", .sku = "S"});
  shop.variant({.product = "ت", .shade = "1", .sku = "T-2", .price = 1});

  auto bytes = export_items(shop.db(), owner);
  ASSERT_TRUE(bytes) << error::diagnostic(bytes.error());
  auto rows = read_item_rows(*bytes);
  ASSERT_TRUE(rows) << error::diagnostic(rows.error());
  // Lists the first ten columns only, and the loop below runs over this list, so quantity, expiry
  // and balance are not compared here. A cost or price that was never set is "0.00", while a
  // missing text is empty.
  const std::vector<std::vector<std::string>> want{
      {"أ" + long_name, "ماركة باسم طويل شوية", "", "لون طويل جدا جدا", "200 مل", "LONG-SKU-0001",
       "6221000000010", "1234.56", "9999.99", "12"},
      {"ب", "", "", "", "", "S", "", "0.00", "0.00", "0"},
      {"ت", "", "", "1", "", "T-2", "", "0.00", "0.01", "0"},
  };
  // Asserted before the loop, which indexes rows by the positions in want.
  ASSERT_EQ(rows->size(), want.size());
  for (std::size_t r = 0; r < want.size(); ++r)
    for (std::size_t c = 0; c < want[r].size(); ++c)
      EXPECT_EQ(cell_text((*rows)[r].cells[c]), want[r][c]) << "row " << r << ", column " << c;
}

// Texts a catalogue may hold that the file's markup must carry: as openpyxl
// and the system's own reader see the export, with the layout the writer
// gives it (a bold frozen header, widths, text columns, right to left, the
// instructions sheet after it).
TEST_F(ItemWorkbook, ExportOfHostileTextsAsBothReadersSeeIt) {
  auto brand = shop.brand("ماركة");
  shop.variant({.product = "ب", .brand_id = brand, .shade = "1", .sku = "H-1",
                .barcode = "0012345678905", .cost = 1205, .price = 4550, .min_stock = 3,
                .on_hand = -2});
  shop.variant({.product = "ت", .sku = "H-2"});
  // Straight into the tables: the catalogue's own checks would clean some.
  ASSERT_TRUE(shop.db().exec("UPDATE products SET name = ?1 WHERE name = 'ب'",
                             std::string("كريم <نهار> & \"ليل\"")));
  // Leading and trailing spaces must survive, which in XML needs the text marked as preserving its
  // space. There is one brand in this shop, so the update needs no condition.
  ASSERT_TRUE(shop.db().exec("UPDATE brands SET name = ?1", std::string("  لوريال  ")));
  // XML cannot hold the character 0x01, so the workbook carries it as the escape _x0001_, and both
  // readers hand it back in that form. The shade is ordinary text in the shape of such an escape:
  // it must come back as its seven characters and not as the letter "A".
  ASSERT_TRUE(shop.db().exec("UPDATE variants SET shade = ?1, size = ?2 WHERE sku = 'H-1'",
                             std::string("_x0041_"), std::string("30\x01مل\t")));
  // A bare carriage return would be turned into a line feed by an XML parser, so it is expected as
  // _x000D_. The SKU holds the characters that markup itself uses.
  ASSERT_TRUE(shop.db().exec("UPDATE variants SET shade = ?1, sku = ?2 WHERE sku = 'H-2'",
                             std::string("\rأحمر"), std::string("A&B<1>")));

  auto bytes = export_items(shop.db(), owner);
  ASSERT_TRUE(bytes) << error::diagnostic(bytes.error());
  auto text = testing::read_xlsx(*bytes);
  ASSERT_TRUE(text) << "openpyxl (scripts/setup installs it) could not read the export";
  auto book = json::parse(*text);
  ASSERT_EQ(book["sheets"].size(), 2u);
  const auto& items = book["sheets"][0];
  EXPECT_EQ(items["name"], "الأصناف");
  EXPECT_TRUE(items["rtl"]);
  EXPECT_EQ(items["freeze"], "A2");
  EXPECT_NEAR(items["widths"]["A"].get<double>(), 28, 1);
  EXPECT_NEAR(items["widths"]["G"].get<double>(), 18, 1);
  EXPECT_NEAR(items["widths"]["M"].get<double>(), 14, 1);
  const auto& rows = items["rows"];
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t c = 0; c < 13; ++c) EXPECT_TRUE(rows[0][c]["bold"]) << c;
  EXPECT_EQ(rows[0][12]["v"], "الرصيد الحالي (للعلم بس)");

  // Row 1 is "ت" (ت sorts before ك), row 2 the cream.
  const std::vector<std::pair<std::size_t, json>> want1{
      {0, "ت"}, {3, "_x000D_أحمر"}, {5, "A&B<1>"}, {7, "0.00"}, {9, 0}, {12, 0}};
  // Strings and numbers are told apart in these lists: "12.05" must be a text cell, while 3 and -2
  // must be number cells. A negative balance is exported as it is.
  const std::vector<std::pair<std::size_t, json>> want2{
      {0, "كريم <نهار> & \"ليل\""}, {1, "  لوريال  "}, {3, "_x0041_"}, {4, "30_x0001_مل\t"},
      {5, "H-1"}, {6, "0012345678905"}, {7, "12.05"}, {8, "45.50"}, {9, 3}, {12, -2}};
  // The pairs hold pointers, so both lists are used in place, here and again for the system's own
  // reader below.
  for (auto [r, want] : {std::pair{1, &want1}, std::pair{2, &want2}})
    for (const auto& [c, v] : *want) EXPECT_EQ(rows[r][c]["v"], v) << "row " << r << ", column " << c;
  EXPECT_TRUE(rows[1][1]["v"].is_null());
  EXPECT_TRUE(rows[1][6]["v"].is_null());
  EXPECT_TRUE(rows[2][10]["v"].is_null());
  // The code columns stay text in the cells, as their column says.
  EXPECT_EQ(rows[2][5]["fmt"], "@");
  EXPECT_EQ(rows[2][6]["fmt"], "@");
  // The name column has neither the text format of the code columns nor the bold of the header, so
  // each format stays with its own cells.
  EXPECT_EQ(rows[2][0]["fmt"], "General");
  EXPECT_FALSE(rows[2][0]["bold"]);

  const auto& help = book["sheets"][1];
  EXPECT_EQ(help["name"], "طريقة الملء");
  EXPECT_TRUE(help["rtl"]);
  EXPECT_EQ(help["rows"][12][0]["v"], "تاريخ الصلاحية");
  EXPECT_NEAR(help["widths"]["B"].get<double>(), 80, 1);

  // The system's own reader sees the same texts.
  auto own = spreadsheet::Book::open(*bytes);
  ASSERT_TRUE(own);
  auto sheet = own->sheet(0);
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->rows.size(), 3u);
  for (auto [r, want] : {std::pair{1, &want1}, std::pair{2, &want2}}) {
    // Cells arrive with their column numbers and may have gaps, so they are gathered by column. A
    // wanted column that has no cell yields a null, which fails the comparison and names the
    // place.
    std::map<std::size_t, json> got;
    for (const auto& [col, cell] : sheet->rows[r].cells) {
      // The cast would drop a fraction, which is harmless as the number cells wanted here are
      // whole: 3, 0 and -2.
      if (cell.type == spreadsheet::CellType::Number) got[col] = static_cast<std::int64_t>(cell.number);
      else got[col] = cell.text;
    }
    for (const auto& [c, v] : *want) EXPECT_EQ(got[c], v) << "row " << r << ", column " << c;
  }
}

// One sheet covers several kinds of faulty row at once, in both file formats. With titles in rows
// 1 and 2 and the headers in row 3, the items begin at row 4, and the messages must use those
// numbers.
TEST_F(ItemWorkbook, RowErrorsOfAnotherProgramsFile) {
  shop.variant({.product = "روج", .shade = "أحمر", .sku = "SKU-01", .barcode = "6221000000010",
                .cost = 1000, .price = 2000});
  // Two title rows above the headers; headers in other words and order.
  // The same sheet as an xlsx of openpyxl and an Excel 97-2003 file of xlwt.
  const std::string sheet = R"({"sheets": [{"name": "طريقة الملء", "rows": [["x"]]},
    {"name": "Sheet1", "rows": [
      ["قائمة الأصناف"],
      [null],
      ["Product Name", "الماركه", "Qty", "الصلاحية", "price", "sku", "barcode"],
      ["كريم", "Nivea", 5, "31/12/2027", 45.5, null, null],
      [null, null, null, null, null, null, null],
      ["", "nivea", null, null, "12.345", "كود عربي", null],
      ["روج", null, null, {"date": "2028-01-31"}, 25, "sku-01", 6221000000010],
      ["كريم", "NIVEA", 2, null, null, null, 6221000000027],
      ["جل", "nivea", null, null, null, null, 6221000000027]
    ]}]})";
  for (auto write : {testing::write_xlsx, testing::write_xls}) {
    auto bytes = write(sheet);
    ASSERT_TRUE(bytes) << "openpyxl or xlwt missing: scripts/setup installs both";
    // An xlsx is a zip archive and starts with "PK", while an xls starts with the compound file
    // signature, so the first byte is enough to name the format in a failure.
    SCOPED_TRACE(bytes->at(0) == 'P' ? "xlsx" : "xls");
    auto p = preview(*bytes);
    // Six rows stand under the headers and the blank one is dropped, which leaves five.
    ASSERT_EQ(p.rows.size(), 5u);

    const auto& a = p.rows[0];
    EXPECT_EQ(a.row, 4u);
    EXPECT_EQ(a.status, ItemImportStatus::New);
    // The text "31/12/2027" is read day first and told back as 2027-12-31. The new brand is not
    // among the changes of the row but in new_brands below.
    EXPECT_EQ(a.changes, (std::vector<std::string>{"صنف جديد", "هيتضاف 5 قطعة (صلاحية 2027-12-31)"}));

    const auto& b = p.rows[1];  // the blank row 5 is skipped, not counted
    EXPECT_EQ(b.row, 6u);
    EXPECT_EQ(b.status, ItemImportStatus::Error);
    // All the errors of a row are gathered, in the order of the columns, so the user can mend them
    // in one go. The price "12.345" is refused and not rounded, because a third decimal is less
    // than one piaster.
    EXPECT_EQ(b.errors, (std::vector<ItemRowError>{
                            {"اسم المنتج", "اسم المنتج فاضي."},
                            {"الكود (SKU)", "الكود يكون حروف إنجليزي وأرقام بس، 32 حرف بالكتير."},
                            {"سعر البيع", "المبلغ فيه أكتر من رقمين بعد العلامة. القرش هو أصغر وحدة."}}));

    const auto& c = p.rows[2];  // matched by SKU in another case, a date cell without quantity
    EXPECT_EQ(c.status, ItemImportStatus::Error);
    EXPECT_EQ(c.errors, (std::vector<ItemRowError>{
                            {"كمية تتضاف",
                             "فيه تاريخ صلاحية من غير كمية. اكتب الكمية اللي ليها التاريخ ده."}}));
    // A row with an error still tells the changes that could be worked out, so the price change is
    // listed although the row will not be applied.
    EXPECT_EQ(c.changes, (std::vector<std::string>{"سعر البيع من 20.00 لـ 25.00"}));

    // The same product again in another case of its brand.
    EXPECT_EQ(p.rows[3].errors,
              (std::vector<ItemRowError>{
                  {"اللون / الدرجة", "نفس المنتج بنفس اللون والمقاس موجود في السطر 4."}}));
    // Row 8 is itself refused as a repeat of row 4, yet its barcode still counts as taken when row
    // 9 uses it.
    EXPECT_EQ(p.rows[4].errors,
              (std::vector<ItemRowError>{{"الباركود", "نفس الباركود موجود في السطر 8."}}));

    EXPECT_EQ(p.counts, (ItemImportCounts{5, 1, 0, 0, 4}));
    // Three spellings of the brand differ only in case, so it is listed once, as first written.
    // The stock to add is the 5 of row 4 alone: the 2 pieces of row 8 are left out because that
    // row has an error.
    EXPECT_EQ(p.new_brands, std::vector<std::string>{"Nivea"});
    EXPECT_EQ(p.stock_to_add, 5);
  }
}

// Covers the ways a row finds its variant: by barcode, by SKU, or by name with shade and size. The
// index into p.rows is the sheet row less two.
TEST_F(ItemWorkbook, MatchingAgainstTheCatalogue) {
  auto a = shop.variant({.product = "روج", .shade = "101", .sku = "A-1", .barcode = "6221000000010",
                         .cost = 1000, .price = 2000, .min_stock = 2});
  shop.variant({.product = "روج", .shade = "102", .sku = "B-1", .cost = 1000, .price = 2000});
  shop.variant({.product = "قديم", .sku = "OLD-1", .barcode = "6221000000034", .active = false});
  (void)a;
  std::vector<std::vector<std::string>> rows{
      kHeader,
      // Row 2: by barcode, prices and minimum the same: unchanged.
      {"روج", "", "", "101", "", "", "6221000000010", "10", "20", "#2"},
      // Row 3: barcode of A, SKU of B.
      {"روج", "", "", "", "", "B-1", "6221000000010"},
      // Row 4: by name, shade and size; adds a barcode and a quantity (told
      // grouped, as the page tells counts).
      {"روج", "ماركة تانية", "", "102", "", "", "6221000000027", "", "", "", "#1500"},
      // Row 5: SKU of a stopped variant.
      {"جديد", "", "", "", "", "OLD-1"},
      // Row 6: a new shade of an existing product.
      {"روج", "", "", "103"},
      // Row 7: a barcode that is no barcode.
      {"آخر", "", "", "", "", "", "6221000000011"},
  };
  auto p = preview(upload(rows));
  ASSERT_EQ(p.rows.size(), 6u);
  // The prices "10" and "20" are pounds in text and equal the stored 1000 and 2000 piasters, so
  // nothing differs. The cells left empty do not clear what the catalogue holds.
  EXPECT_EQ(p.rows[0].status, ItemImportStatus::Unchanged);
  EXPECT_EQ(p.rows[1].errors.back().message,
            "الباركود ده تبع صنف والكود ده تبع صنف تاني. صلّح واحد منهم.");
  // The row names another brand than the catalogue, yet it still matches and the brand is not
  // among its changes. Only the barcode and the quantity are.
  EXPECT_EQ(p.rows[2].status, ItemImportStatus::Update);
  EXPECT_EQ(p.rows[2].changes,
            (std::vector<std::string>{"باركود جديد 6221000000027", "هيتضاف 1,500 قطعة"}));
  EXPECT_EQ(p.rows[3].errors,
            (std::vector<ItemRowError>{
                {"الكود (SKU)", "الكود ده تبع صنف متوقف. شغّله من شاشة الأصناف الأول."}}));
  EXPECT_EQ(p.rows[4].changes, std::vector<std::string>{"نوع جديد لمنتج موجود"});
  // The check digit is what fails: the first twelve digits of 6221000000011, weighted 1 and 3 in
  // turn, add up to 20, so the last digit would have to be 0.
  EXPECT_EQ(p.rows[5].status, ItemImportStatus::Error);
  EXPECT_EQ(p.rows[5].errors[0].column, "الباركود");
}

TEST_F(ItemWorkbook, FileErrors) {
  // The header plus 5001 items. Dropping the last one gives the largest file that is accepted,
  // since the limit counts items and not the header.
  std::vector<std::vector<std::string>> many{kHeader};
  for (int i = 0; i < 5001; ++i) many.push_back({"صنف " + std::to_string(i)});
  auto exactly = many;
  exactly.pop_back();
  // Five title rows push the header down to row 6, which is too far to be found. A header in row
  // 3, as in the other program's file above, is still accepted.
  std::vector<std::vector<std::string>> low(5, std::vector<std::string>{"عنوان"});
  low.push_back(kHeader);
  low.push_back({"كريم"});
  // Plain comma separated text is refused as no workbook, even though its first line has the right
  // column name.
  std::string text = "اسم المنتج,السعر\n";
  // A compound file (the container of .xls) with nothing valid in it.
  Bytes not_biff{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  // The eight signature bytes followed by zeros up to 2048, so the file is recognised as a
  // compound file and has to fail when its inside is read.
  not_biff.resize(2048, 0);

  struct Case {
    const char* name;
    Bytes bytes;
    std::string message;  // empty: reads
  } cases[] = {
      {"empty", {}, "الملف ده مش ملف إكسل سليم. احفظه بصيغة \u200E.xlsx\u200E وجرّب تاني."},
      {"text", Bytes(text.begin(), text.end()),
       "الملف ده مش ملف إكسل سليم. احفظه بصيغة \u200E.xlsx\u200E وجرّب تاني."},
      {"broken xls", not_biff,
       "الملف ده مش ملف إكسل سليم. احفظه بصيغة \u200E.xlsx\u200E وجرّب تاني."},
      {"help only", upload({{"x"}}, {"طريقة الملء"}), "الملف مفيهوش ورقة للأصناف."},
      {"other sheet", upload({kHeader, {"كريم"}}, {"طريقة الملء", "Sheet1"}), ""},
      {"no header", upload({{"الماركة", "السعر"}, {"كريم"}}),
       "مش لاقيين عمود \"اسم المنتج\" في أول سطر. استخدم ملف النموذج من البرنامج."},
      {"header in row 6", upload(low),
       "مش لاقيين عمود \"اسم المنتج\" في أول سطر. استخدم ملف النموذج من البرنامج."},
      {"no rows", upload({kHeader}),
       "الملف مفيهوش أصناف تحت سطر العناوين. اكتب الأصناف تحت العناوين، أو نزّل ملف الأصناف من "
       "البرنامج تاني، وجرّب."},
      {"5000 rows", upload(exactly), ""},
      {"5001 rows", upload(many), "الملف فيه أكتر من 5000 سطر. قسّمه على أكتر من ملف."},
  };
  // Reading the rows needs neither a database nor a user, so these refusals come from the bytes
  // alone.
  for (const auto& c : cases) {
    auto r = read_item_rows(c.bytes);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.name;
    } else {
      // Asserted because the error below exists only for a refused file.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(file_message(r.error()), "file: " + c.message) << c.name;
    }
  }
}

// The books the import from another program refuses whole: their items
// sheet, the one this import reads, is refused here too.
TEST_F(ItemWorkbook, AnItemsSheetThatCannotBeReadRefusesTheFile) {
  using testing::SheetDamage;
  // The first format has all six kinds of damage and the other only four: a record running past
  // its part and a string of false length are tried in xlsb alone.
  for (bool xlsb : {true, false}) {
    // The same book without damage must read, with its one row. Otherwise the refusals below could
    // come from something else in the book.
    auto whole = read_item_rows(testing::first_sheet_damaged(xlsb, SheetDamage::None));
    ASSERT_TRUE(whole) << xlsb;
    ASSERT_EQ(whole->size(), 1u);
    for (auto d : {SheetDamage::RecordPastPart, SheetDamage::StringOf2G, SheetDamage::PartMissing,
                   SheetDamage::PartCut, SheetDamage::TooManyCells, SheetDamage::PartPastEntryCap}) {
      if (!xlsb && (d == SheetDamage::RecordPastPart || d == SheetDamage::StringOf2G)) continue;
      auto r = read_item_rows(testing::first_sheet_damaged(xlsb, d));
      // Checked without stopping, so one kind of damage that gets through does not hide the
      // results of the rest.
      EXPECT_FALSE(r) << xlsb << ", " << testing::damage_name(d);
      if (!r) {
        EXPECT_EQ(file_message(r.error()), "file: مش قادرين نقرا ورقة الأصناف في الملف.")
            << xlsb << ", " << testing::damage_name(d);
      }
    }
  }
}

TEST_F(ItemWorkbook, CashierIsRefusedBeforeTheFileIsLookedAt) {
  auto clerk = shop.cashier("منى", {Permission::ManageProducts});
  // An empty file would be refused too, but with an error about the file. Getting the permission
  // error instead shows that the right is checked first. Being allowed to manage products is not
  // enough for the import or for the export.
  auto r = preview_items_import(shop.db(), clerk, Bytes{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::PermissionDenied);
  EXPECT_FALSE(export_items(shop.db(), clerk));
}

// A catalogue of several blocks of rows for the export: 600 products whose
// ids are not in the order of their names, three variants each; products 1
// and 2 share a name and take turns by shade (2 to 7); some variants
// stopped, some without barcode or size, stock below zero.
void fill_catalogue(testing::Shop& shop) {
  const auto brand = shop.brand("لوريال");
  const auto cat = shop.category("شعر");
  // One transaction for all the inserts, which spares a commit for each statement.
  auto tx = shop.db().begin();
  ASSERT_TRUE(tx);
  // 601 is prime, so (i * 37) % 601 differs for every i up to 600 and only the first two products
  // share a name. Product 3 gets number 111 and product 17 gets 28, so names and ids run in
  // different orders. A CASE without ELSE gives NULL, which leaves many products without category
  // or brand.
  ASSERT_TRUE(shop.db().exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO products (name, category_id, brand_id, created_at, updated_at) "
      "SELECT CASE WHEN i <= 2 THEN 'مشترك' ELSE 'منتج ' || ((i * 37) % 601) END, "
      "CASE i % 3 WHEN 1 THEN ?1 END, CASE i % 4 WHEN 1 THEN ?2 END, "
      "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM n",
      cat, brand));
  // Shades are 2k plus the parity of the id: product 1 gets 3, 5 and 7 and product 2 gets 2, 4 and
  // 6. The id times 3 plus k never repeats, which keeps SKUs and barcodes unique. The balance runs
  // from -2 to 6. The third variant of every fifth product is stopped, leaving 1680 of 1800
  // active.
  ASSERT_TRUE(shop.db().exec_script(
      "WITH RECURSIVE k(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM k WHERE k < 3) "
      "INSERT INTO variants (product_id, shade, size, sku, barcode, cost_piasters, price_piasters, "
      "min_stock, on_hand, active, created_at, updated_at) "
      "SELECT p.id, 'د' || (2 * k.k + p.id % 2), CASE k.k WHEN 2 THEN '30 مل' ELSE '' END, "
      "printf('S-%05d', p.id * 3 + k.k), "
      "CASE k.k WHEN 3 THEN NULL ELSE printf('29%011d', p.id * 3 + k.k) END, "
      "p.id * 7 + k.k, p.id * 113 + k.k * 1001, k.k, (p.id + k.k) % 9 - 2, "
      "NOT (k.k = 3 AND p.id % 5 = 0), '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' "
      "FROM products p, k"));
  ASSERT_TRUE(tx->commit());
}

// Worked out apart from the export so the two can be compared: 1205 gives "12.05" and 5 gives
// "0.05". Meant for amounts of zero or more, as fill_catalogue makes them.
std::string pounds_text(std::int64_t piasters) {
  std::string cents = std::to_string(piasters % 100);
  return std::to_string(piasters / 100) + "." + (cents.size() == 1 ? "0" : "") + cents;
}

TEST_F(ItemWorkbook, ExportOfManyRowsKeepsTheOrderAndEveryCell) {
  fill_catalogue(shop);
  using Line = std::vector<std::string>;
  std::vector<Line> want;
  // The query has no ORDER BY on purpose of the comparison: the order is made below in C++, so the
  // export's own ordering is checked against something independent. A missing brand, category or
  // barcode is expected as an empty text.
  ASSERT_TRUE(shop.db().each(
      "SELECT p.name, b.name, c.name, v.shade, v.size, v.sku, v.barcode, v.cost_piasters, "
      "v.price_piasters, v.min_stock, v.on_hand FROM variants v JOIN products p ON p.id = "
      "v.product_id LEFT JOIN brands b ON b.id = p.brand_id LEFT JOIN categories c ON c.id = "
      "p.category_id WHERE v.active = 1",
      [&](const Stmt& s) {
        // The two empty texts stand for the quantity to add and the expiry date, which an export
        // leaves blank.
        want.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5),
                        s.text(6), pounds_text(s.i64(7)), pounds_text(s.i64(8)),
                        std::to_string(s.i64(9)), "", "", std::to_string(s.i64(10))});
      }));
  ASSERT_GT(want.size(), 1500u);
  // Name, then shade, then size, as their bytes compare.
  std::sort(want.begin(), want.end(), [](const Line& a, const Line& b) {
    // std::sort does not keep the order of equal lines, so the key has to be unique. It is: the
    // shades within a product differ, and the two products of one name have odd and even shades.
    return std::tie(a[0], a[3], a[4]) < std::tie(b[0], b[3], b[4]);
  });
  // The two products of one name come first, taking turns by shade.
  for (std::size_t r = 0; r < 6; ++r) {
    // Guards the data itself: if the shared name no longer sorted first or its shades no longer
    // alternated, the case of rows from two products interleaving would go untested.
    ASSERT_EQ(want[r][0], "مشترك");
    ASSERT_EQ(want[r][3], "د" + std::to_string(r + 2));
  }

  auto bytes = export_items(shop.db(), owner);
  ASSERT_TRUE(bytes) << error::diagnostic(bytes.error());
  auto book = spreadsheet::Book::open(*bytes);
  ASSERT_TRUE(book);
  auto sheet = book->sheet(0);
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->rows.size(), want.size() + 1);  // and the header
  for (std::size_t r = 0; r < want.size(); ++r) {
    const auto& row = sheet->rows[r + 1];
    // Row indexes count from zero with the header at 0, so this also shows that no row was skipped
    // in between.
    ASSERT_EQ(row.index, r + 1);
    // Starts as thirteen empty texts, so a cell the file leaves out equals the empty text wanted
    // for it.
    Line got(kItemColumns);
    for (const auto& [col, cell] : row.cells) {
      ASSERT_LT(col, kItemColumns);
      got[col] = cell.type == spreadsheet::CellType::Number ? spreadsheet::number_text(cell.number)
                                                            : cell.text;
    }
    // Stops at the first row that differs, since one shifted row would otherwise report every row
    // after it.
    ASSERT_EQ(got, want[r]) << "row " << r + 1;
  }
}

// The system's temporary folder, pointed at a folder of the test for its life.
struct TempFolderHere {
  // Empty when the variable was not set at all, which differs from being set to an empty text: the
  // destructor has to remove it in the one case and restore it in the other.
  std::optional<std::string> was;
  explicit TempFolderHere(const std::filesystem::path& dir) {
    // The value is copied before setenv runs, as the pointer from getenv may not outlive a change
    // of the variable. The environment belongs to the whole process, so nothing else should rely
    // on TMPDIR during this object's life.
    if (const char* t = std::getenv("TMPDIR")) was = t;
    std::filesystem::create_directories(dir);
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TempFolderHere() {
    if (was) ::setenv("TMPDIR", was->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
};

std::size_t files_in(const std::filesystem::path& dir) {
  // Counts the direct entries only. The folder must exist, or the iterator throws; TempFolderHere
  // creates it.
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.exists() ? 1 : 0;
  return n;
}

// The catalogue read failing part way through (interrupted once half its
// steps are done) gives the read's error and no workbook, and leaves no file
// of the export behind.
TEST_F(ItemWorkbook, AReadFailingPartWayGivesNoWorkbook) {
  fill_catalogue(shop);
  const auto scratch = shop.folder() / "scratch";
  TempFolderHere here(scratch);
  struct Progress {
    long calls = 0;
    long fail_at = 0;  // 0: never
    std::size_t files_then = 0;
    std::filesystem::path dir;
  } p{.dir = scratch};
  // Captures nothing, so it converts to the plain function pointer SQLite takes, and its state
  // comes through arg. The counter is raised before it is compared and is therefore at least 1, so
  // a fail_at of 0 never matches. Returning nonzero makes SQLite interrupt the running statement.
  auto handler = [](void* arg) -> int {
    auto& pr = *static_cast<Progress*>(arg);
    if (++pr.calls != pr.fail_at) return 0;
    pr.files_then = files_in(pr.dir);
    return 1;
  };
  // Called about every 50 steps of SQLite's virtual machine. The first export only counts the
  // calls, and the second is stopped at half that count.
  sqlite3_progress_handler(shop.db().raw(), 50, handler, &p);
  auto whole = export_items(shop.db(), owner);
  ASSERT_TRUE(whole) << error::diagnostic(whole.error());
  // Enough calls that half of them falls well inside the reading of the catalogue and not at its
  // very start.
  ASSERT_GT(p.calls, 100);
  EXPECT_EQ(files_in(scratch), 0u);

  // SQLite holds a pointer to p, so these changes take effect without registering again. The limit
  // has to be taken from the count before the count is reset.
  p.fail_at = p.calls / 2;
  p.calls = 0;
  auto cut = export_items(shop.db(), owner);
  // Taken off before the results are checked, because p ends with this test while the connection
  // belongs to the fixture.
  sqlite3_progress_handler(shop.db().raw(), 0, nullptr, nullptr);
  ASSERT_FALSE(cut) << "a workbook of " << cut->size() << " bytes";
  EXPECT_EQ(cut.error().kind(), ErrorKind::Db);
  EXPECT_EQ(cut.error().db_error().code, SQLITE_INTERRUPT);
  EXPECT_GE(p.files_then, 1u);  // the workbook was on its way in that folder
  EXPECT_EQ(files_in(scratch), 0u);
}

// A text past a cell's limit in the middle of the catalogue stops the
// export with the writer's refusal: no workbook, no file left behind.
TEST_F(ItemWorkbook, AnOverlongTextPartWayGivesNoWorkbook) {
  fill_catalogue(shop);
  // Uses the export's own order, so the variant is the 901st of 1680 and many rows have been
  // written before the writer meets the long text.
  auto middle = shop.db().one<std::int64_t>(
      "SELECT v.id FROM variants v JOIN products p ON p.id = v.product_id WHERE v.active = 1 "
      "ORDER BY p.name, v.shade, v.size LIMIT 1 OFFSET 900");
  ASSERT_TRUE(middle && *middle);
  std::string size;
  // Runs one past the limit because of the "less than or equal". Each letter is two bytes in
  // UTF-8, and the limit counts characters and not bytes.
  for (std::size_t i = 0; i <= kMaxCellChars; ++i) size += "م";
  ASSERT_TRUE(shop.db().exec("UPDATE variants SET size = ?1 WHERE id = ?2", size, **middle));
  const auto scratch = shop.folder() / "scratch";
  TempFolderHere here(scratch);
  auto cut = export_items(shop.db(), owner);
  ASSERT_FALSE(cut) << "a workbook of " << cut->size() << " bytes";
  EXPECT_EQ(cut.error().kind(), ErrorKind::Conflict);
  EXPECT_EQ(cut.error().text(),
            "مش قادرين نعمل ملف الإكسل: String exceeds Excel's limit of 32,767 characters.");
  EXPECT_EQ(files_in(scratch), 0u);

  // Takes off one letter, both of its bytes, which leaves exactly the limit. That length must be
  // accepted, so the limit itself is allowed.
  size.resize(size.size() - std::string_view("م").size());
  ASSERT_TRUE(shop.db().exec("UPDATE variants SET size = ?1 WHERE id = ?2", size, **middle));
  auto whole = export_items(shop.db(), owner);
  ASSERT_TRUE(whole) << error::diagnostic(whole.error());
  EXPECT_EQ(files_in(scratch), 0u);
}

TEST_F(ItemWorkbook, CommitAppliesTheGoodRowsInOneGo) {
  auto v = shop.variant({.product = "روج", .shade = "101", .sku = "A-1", .cost = 1000,
                         .price = 2000});
  std::vector<std::vector<std::string>> rows{
      kHeader,
      {"كريم", "نيفيا", "بشرة", "", "50 مل", "", "", "30", "45.50", "", "#12", "12/2027"},
      {"كريم", "نيفيا", "", "", "100 مل"},
      {"روج", "", "", "101", "", "", "", "", "22", "", "#2"},
      {"", "نيفيا"},
      {"جل", "", "", "", "", "", "", "-5"},
  };
  auto bytes = upload(rows);
  auto p = preview(bytes);
  // Two new rows, one update and two errors: the row without a name and the one with a negative
  // price.
  ASSERT_EQ(p.counts, (ItemImportCounts{5, 2, 1, 0, 2}));
  EXPECT_EQ(p.new_categories, std::vector<std::string>{"بشرة"});

  // Applying a price change of an existing variant needs edit_prices, asked
  // before anything is written.
  auto clerk = shop.cashier("منى", {Permission::ManageProducts});
  // Reads and applies in two steps, because the clerk would be refused at the start of the whole
  // import and the check inside apply_item_rows would never be reached.
  auto read = read_item_workbook(shop.db(), bytes);
  ASSERT_TRUE(read);
  auto refused = apply_item_rows(shop.db(), clerk, *read);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::PermissionDenied);
  EXPECT_EQ(refused.error().permission(), Permission::EditPrices);
  // Still only the product made above, so the refusal came before the new rows were written, not
  // just before the price change.
  EXPECT_EQ(scalar("SELECT count(*) FROM products"), 1);

  auto r = commit_items_import(shop.db(), owner, bytes);
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  // The good rows are applied although two others have errors. They make two new variants and
  // update one, and the 14 pieces are 12 from the first row and 2 from the third.
  EXPECT_EQ(*r, (ItemImportResult{1, 2, 1, 14, 2}));
  EXPECT_EQ(scalar("SELECT count(*) FROM brands WHERE name = 'نيفيا'"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM variants v JOIN products p ON p.id = v.product_id "
                   "WHERE p.name = 'كريم' AND p.brand_id IS NOT NULL"),
            2);
  // The row for this size gives no purchase price, so the cost is marked as missing and not taken
  // as a real zero. The other size has a price of 30 and is not marked.
  EXPECT_EQ(scalar("SELECT cost_missing FROM variants WHERE size = '100 مل'"), 1);
  EXPECT_EQ(scalar("SELECT cost_missing FROM variants WHERE size = '50 مل'"), 0);
  // An expiry given as month and year becomes the last day of that month, and the batch takes its
  // cost from the row: 30 pounds are 3000 piasters.
  EXPECT_EQ(scalar("SELECT count(*) FROM batches WHERE source = 'import' AND qty_remaining = 12 "
                   "AND expiry_date = '2027-12-31' AND cost_piasters = 3000"),
            1);
  EXPECT_EQ(scalar("SELECT price_piasters FROM variants WHERE id = " + std::to_string(v)), 2200);
  // Only the existing variant whose price changed leaves a history entry from the import; the two
  // new ones add none.
  EXPECT_EQ(scalar("SELECT count(*) FROM price_history WHERE source = 'import'"), 1);
  EXPECT_EQ(scalar("SELECT on_hand FROM variants WHERE id = " + std::to_string(v)), 2);
  // One audit entry for the whole import, however many rows it applied.
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_log WHERE action = 'product.import'"), 1);

  // A file of nothing but errors changes nothing.
  auto bad = commit_items_import(shop.db(), owner, upload({kHeader, {"", "نيفيا"}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(file_message(bad.error()),
            "file: مفيش ولا سطر سليم يتستورد. صلّح الأخطاء في الملف وجرّب تاني.");
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_log WHERE action = 'product.import'"), 1);
}

// The counter a commit checks its catalogue keyed ahead against moves with
// every write to what the rows are matched against, and not with a sale.
TEST_F(ItemWorkbook, TheCatalogueCounterMovesWithWhatTheImportMatches) {
  const std::int64_t brand = shop.brand("نيفيا");
  const std::int64_t v = shop.variant({.product = "روج", .shade = "101", .sku = "A-1", .price = 2000});
  // Ties the product to the brand, so that clearing brand_id further down is a real change.
  ASSERT_TRUE(shop.db().exec("UPDATE products SET brand_id = ?1", brand));
  const std::string id = std::to_string(v);
  const std::string product = std::to_string(shop.product_of(v));
  struct Case {
    std::string sql;
    bool moves;
  };
  // The statements run in this order on one shop and build on each other. The product lets go of
  // its brand before the brand is deleted, so no product refers to it by then.
  for (const Case& c : std::vector<Case>{
           {"UPDATE variants SET on_hand = on_hand - 1, updated_at = 'x' WHERE id = " + id, false},
           {"UPDATE variants SET search_text = 'x' WHERE id = " + id, false},
           {"UPDATE variants SET barcode = '6221000000017' WHERE id = " + id, true},
           {"UPDATE variants SET sku = 'A-2' WHERE id = " + id, true},
           {"UPDATE variants SET shade = '102' WHERE id = " + id, true},
           {"UPDATE variants SET size = 'كبير' WHERE id = " + id, true},
           {"UPDATE variants SET price_piasters = 2100 WHERE id = " + id, true},
           {"UPDATE variants SET cost_piasters = 900 WHERE id = " + id, true},
           {"UPDATE variants SET min_stock = 3 WHERE id = " + id, true},
           {"UPDATE variants SET active = 0 WHERE id = " + id, true},
           {"UPDATE products SET name = 'روج سائل' WHERE id = " + product, true},
           {"UPDATE products SET brand_id = NULL WHERE id = " + product, true},
           {"UPDATE brands SET name = 'لوريال' WHERE id = " + std::to_string(brand), true},
           {"DELETE FROM brands WHERE id = " + std::to_string(brand), true},
       }) {
    // Read again for each statement, so only that statement's effect is measured. The comparison
    // works both ways: a write that matters must move the counter, and one that does not must
    // leave it alone.
    const std::int64_t before = scalar("SELECT seq FROM catalogue_changes");
    ASSERT_TRUE(shop.db().exec_script(c.sql)) << c.sql;
    EXPECT_EQ(scalar("SELECT seq FROM catalogue_changes") != before, c.moves) << c.sql;
  }
  const std::int64_t before = scalar("SELECT seq FROM catalogue_changes");
  shop.variant({.product = "كحل", .sku = "B-1"});
  EXPECT_NE(scalar("SELECT seq FROM catalogue_changes"), before) << "a new variant";
}

// A catalogue keyed ahead is matched against only while nothing in it has
// changed; a variant added after it is found by the commit's own.
TEST_F(ItemWorkbook, ACommitKeysTheCatalogueAgainWhenItChangedSinceTheReadAhead) {
  shop.variant({.product = "روج", .shade = "101", .sku = "A-1", .price = 2000});
  // Taken before the second variant exists, so this copy of the catalogue knows nothing of the
  // code B-2.
  auto stale = items_import_ahead(shop.db());
  ASSERT_TRUE(stale && stale->catalogue);
  const std::int64_t added = shop.variant({.product = "كحل", .sku = "B-2", .price = 1000});
  const Bytes file = upload({kHeader, {"كحل", "", "", "", "", "B-2", "", "", "15"}});
  auto r = commit_items_import(shop.db(), owner, read_item_rows(file), *stale);
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  // Matched against the old copy, B-2 would have been unknown. An update and no new variant shows
  // that the commit keyed the catalogue again.
  EXPECT_EQ(r->created_variants, 0u);
  EXPECT_EQ(r->updated_variants, 1u);
  EXPECT_EQ(scalar("SELECT price_piasters FROM variants WHERE id = " + std::to_string(added)), 1500);

  // With the counter's trigger gone a change goes unseen: what the commit
  // matched against is the catalogue keyed ahead (the code A-1 it held).
  const std::int64_t kept = shop.variant({.product = "ظل", .sku = "C-1", .price = 500});
  auto ahead = items_import_ahead(shop.db());
  ASSERT_TRUE(ahead && ahead->catalogue);
  // The trigger has to go first: with it still in place the update would move the counter and the
  // commit would set the copy aside.
  ASSERT_TRUE(shop.db().exec_script("DROP TRIGGER catalogue_changes_variant_update; "
                                    "UPDATE variants SET sku = 'C-9' WHERE sku = 'C-1'"));
  // The name is a different one, so the row can find its variant only through the code C-1, which
  // by now exists in the copy alone.
  const Bytes other = upload({kHeader, {"اسم تاني", "", "", "", "", "C-1", "", "", "7"}});
  auto used = commit_items_import(shop.db(), owner, read_item_rows(other), *ahead);
  ASSERT_TRUE(used) << error::diagnostic(used.error());
  EXPECT_EQ(used->created_variants, 0u);
  // The variant's code in the table is already C-9, yet its price became 7 pounds, so the row was
  // matched through the copy.
  EXPECT_EQ(scalar("SELECT price_piasters FROM variants WHERE id = " + std::to_string(kept)), 700);
}

}  // namespace
}  // namespace tarvo::excel
