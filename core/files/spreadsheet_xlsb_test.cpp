// The Excel Binary reader: books of our test writer read the same cells as
// their xlsx twins, the committed fixtures (checked once against
// LibreOffice) still read so, and broken or oversized parts are refused.
#include "core/files/spreadsheet.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "testing/expect.h"
#include "testing/xlsb_writer.h"
#include "testing/zip_file.h"

namespace tarvo::spreadsheet {
namespace spreadsheet_xlsb_test {

namespace xb = testing::xlsb;
using Bytes = std::vector<std::uint8_t>;

// Two sheets, the second hidden; every kind of cell the format stores.
xb::BookContent sample(bool date1904) {
  // The same two days in both date systems: a 1904 serial is 1462 less than the 1900 one, so 46387
  // - 1462 = 44925. Changing one date means changing both of its serials.
  const double last_day = date1904 ? 44925 : 46387;  // 2026-12-31
  const double feb = date1904 ? 44957 : 46419;       // 2027-02-01
  xb::SheetContent items{"الأصناف", false, {}};
  // The empty third entry still counts, so the rows after it are 4 and 5, and a nullopt leaves a
  // gap that moves the later cells of its row right. The tests look cells up by these positions,
  // so insert new rows or cells at the end.
  items.rows = {
      {xb::shared("الاسم"), xb::shared("السعر"), xb::inline_text("الكمية"), xb::inline_text("الصلاحية")},
      {xb::shared("روج مات"), xb::real(125.75), xb::rk(42), xb::date(last_day)},
      {xb::inline_text("كحل"), xb::rk(12.34), xb::rk(-7), xb::custom_date(feb + 0.5)},
      {},
      {xb::shared("روج مات"), xb::rk(0.5), std::nullopt, xb::boolean(true), xb::boolean(false)},
      {xb::error(0x2A, "#N/A"), xb::error(0x07, "#DIV/0!"), xb::formula_sum(2, 3), xb::formula_text("تمام"),
       xb::inline_text("")},
  };
  // Its one cell stands in column 2 with nothing before it, so a reader that numbers cells by
  // their order, not by their stored column, would be caught.
  xb::SheetContent hidden{"مخفي", true, {{std::nullopt, std::nullopt, xb::real(1e-3)}}};
  // The emoji lies outside the 16-bit range and takes two UTF-16 units, while & and < have to be
  // escaped in the XML of the xlsx twin. Both readers must come back to the same text.
  xb::SheetContent last{"Sheet3", false, {{xb::inline_text("😀 a&b <c>")}}};
  return {{items, hidden, last}, date1904};
}

// Puts number, text and boolean into the line whatever the type is, so a value left in a field the
// type does not use also shows as a difference between two readers.
std::string describe(const Cell& c) {
  std::string d = std::to_string(static_cast<int>(c.type)) + "|" + number_text(c.number) + "|" + c.text +
                  "|" + (c.boolean ? "t" : "f");
  if (c.date) d += "|" + time::format_date(*c.date);
  return d;
}

// Every sheet's name and cells, one line a cell.
std::vector<std::string> cells_of(const Bytes& bytes) {
  auto book = Book::open(bytes);
  EXPECT_TRUE(book);
  if (!book) return {};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < book->sheet_names().size(); ++i) {
    auto s = book->sheet(i);
    // A sheet that does not read is recorded as a failure and skipped, so the remaining sheets are
    // still compared.
    EXPECT_TRUE(s) << i;
    if (!s) continue;
    // The name is taken both from the book's list and from the sheet itself, and the used range is
    // included, so a mismatch in either shows up even when the cells agree.
    out.push_back("sheet " + book->sheet_names()[i] + " " + s->name + " " + std::to_string(s->first_row) +
                  ":" + std::to_string(s->first_col) + "-" + std::to_string(s->last_row) + ":" +
                  std::to_string(s->last_col));
    // Rows and cells carry their own indexes, so a gap in the sheet appears as a missing line and
    // not as a blank one.
    for (const auto& r : s->rows)
      for (const auto& [col, cell] : r.cells)
        out.push_back(std::to_string(r.index) + "," + std::to_string(col) + " " + describe(cell));
  }
  return out;
}

// A missing cell is a non-fatal failure: the caller gets a default Cell and goes on, so one gap
// can be followed by further failed comparisons.
Cell at(const Sheet& s, std::uint32_t row, std::uint32_t col) {
  for (const auto& r : s.rows)
    if (r.index == row)
      for (const auto& [c, cell] : r.cells)
        if (c == col) return cell;
  ADD_FAILURE() << "no cell at " << row << "," << col;
  return {};
}

TEST(XlsbRead, ReadsTheSameCellsAsItsXlsxTwin) {
  for (bool date1904 : {false, true}) {
    SCOPED_TRACE(date1904 ? "1904" : "1900");
    const auto content = sample(date1904);
    const auto cells = cells_of(xb::xlsb_book(content));
    EXPECT_EQ(cells, cells_of(xb::xlsx_twin(content)));
    // Guards the comparison above against passing on two empty lists. The sample gives 26 lines:
    // three sheets, and 21 + 1 + 1 cells.
    ASSERT_GT(cells.size(), 20u);

    const auto bytes = xb::xlsb_book(content);  // a Book reads from them lazily
    auto book = Book::open(bytes);
    ASSERT_TRUE(book);
    EXPECT_EQ(book->sheet_names(), (std::vector<std::string>{"الأصناف", "مخفي", "Sheet3"}));
    auto s = book->sheet(0);
    ASSERT_TRUE(s);
    EXPECT_EQ(at(*s, 1, 0).text, "روج مات");
    EXPECT_EQ(at(*s, 1, 1).number, 125.75);
    EXPECT_EQ(at(*s, 1, 2).number, 42);
    EXPECT_EQ(at(*s, 2, 1).number, 12.34);
    EXPECT_EQ(at(*s, 2, 2).number, -7);
    EXPECT_EQ(at(*s, 4, 1).number, 0.5);
    ASSERT_EQ(at(*s, 1, 3).type, CellType::Date);
    EXPECT_EQ(time::format_date(at(*s, 1, 3).date.value()), "2026-12-31");
    EXPECT_EQ(time::format_date(at(*s, 2, 3).date.value()), "2027-02-01");
    // Column 3, not 2: the nullopt in that row keeps its place as a gap.
    EXPECT_EQ(at(*s, 4, 3).type, CellType::Bool);
    EXPECT_TRUE(at(*s, 4, 3).boolean);
    EXPECT_EQ(at(*s, 5, 0).text, "#N/A");
    EXPECT_EQ(at(*s, 5, 1).text, "#DIV/0!");
    // A formula cell reads as its result, here 2 + 3.
    EXPECT_EQ(at(*s, 5, 2).number, 5);
    EXPECT_EQ(at(*s, 5, 3).text, "تمام");
    // An empty text is still a cell of type Text, unlike a nullopt, which leaves no cell at all.
    EXPECT_EQ(at(*s, 5, 4).type, CellType::Text);
    EXPECT_EQ(s->last_row, 5u);
    // First in the row's list, yet its column is 2: the position in `cells` is not the column.
    EXPECT_EQ(book->sheet(1)->rows.at(0).cells.at(0).first, 2u);
    EXPECT_EQ(book->sheet(2)->rows.at(0).cells.at(0).second.text, "😀 a&b <c>");
  }
}

// Books written by the test writer and opened once by LibreOffice, which
// read the same cells (converted to xlsx and read back, see README).
TEST(XlsbRead, CommittedFixturesReadAsTheirTwins) {
  // Without the variable the fixtures are looked up from the current directory, so the test then
  // has to run from the source root.
  const char* src = std::getenv("TARVO_SOURCE_DIR");
  const auto dir = std::filesystem::path(src ? src : ".") / "testing" / "xlsb";
  auto load = [&](const std::string& name) {
    // Binary mode keeps the zip's bytes as they are where text mode would translate line ends. A
    // file that cannot be opened gives no bytes, which the emptiness checks below turn into a
    // clear failure.
    std::ifstream in(dir / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  };
  for (const auto& [name, date1904] : {std::pair{"sample-1900", false}, std::pair{"sample-1904", true}}) {
    SCOPED_TRACE(name);
    const auto fixture = load(std::string(name) + ".xlsb");
    ASSERT_FALSE(fixture.empty());
    // The expected cells come from sample(), so a change to sample() makes this fail until the
    // fixtures are written again.
    EXPECT_EQ(cells_of(fixture), cells_of(xb::xlsx_twin(sample(date1904))));
    // LibreOffice's own xlsx of the fixture holds the same texts and numbers.
    const auto office = load(std::string(name) + ".office.xlsx");
    ASSERT_FALSE(office.empty());
    // The converted book is checked by chosen values and not cell by cell.
    auto book = Book::open(office);
    ASSERT_TRUE(book);
    EXPECT_EQ(book->sheet_names(), (std::vector<std::string>{"الأصناف", "مخفي", "Sheet3"}));
    auto s = book->sheet(0);
    ASSERT_TRUE(s);
    EXPECT_EQ(at(*s, 1, 1).number, 125.75);
    EXPECT_EQ(at(*s, 2, 1).number, 12.34);
    EXPECT_EQ(time::format_date(at(*s, 1, 3).date.value()), "2026-12-31");
    EXPECT_EQ(at(*s, 5, 2).number, 5);
    EXPECT_EQ(at(*s, 5, 3).text, "تمام");
  }
}

// The parts of the sample with one of them replaced.
Bytes with_part(const std::string& name, const std::string& bytes) {
  // The name must match an entry exactly; one that matches nothing leaves the sample whole, and a
  // test of a broken part would then read a good book.
  auto e = xb::xlsb_entries(sample(false));
  for (auto& [n, data] : e)
    if (n == name) data = bytes;
  return testing::make_zip(e);
}

// Four bytes, lowest first: 1000 is 0x3E8 and becomes E8 03 00 00.
std::string u32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

// A sheet part of one row and the given cell records.
std::string sheet_part(std::uint32_t row, const std::string& cells) {
  // Record 0 opens the row with its number in the first four bytes. Cell records name no row
  // themselves, so `cells` has to come after it.
  return xb::record(129, "") + xb::record(145, "") + xb::record(0, u32(row) + std::string(13, '\0')) + cells +
         xb::record(146, "") + xb::record(130, "");
}
// The column, four zero bytes, then the eight bytes of the double, lowest first. The bit cast
// matters: converting the value would turn 1.5 into the integer 1.
std::string real_cell(std::uint32_t col, double d) {
  std::string b = u32(col) + u32(0);
  auto bits = std::bit_cast<std::uint64_t>(d);
  for (int i = 0; i < 8; ++i) b += static_cast<char>(bits >> (8 * i));
  return xb::record(5, b);
}
constexpr char kSheet1[] = "xl/worksheets/sheet1.bin";

TEST(XlsbRead, ShortCellsFollowTheLastColumnAndTheLastOfTwoCounts) {
  // A short number record has no column: it stands right after the cell
  // before it; a cell given again replaces the first.
  std::string rk_short = xb::record(13, u32(0) + u32((7u << 2) | 2u));
  // The short record's value is (7 << 2) | 2 = 30: the upper 30 bits hold 7 and the low bits say
  // that it is an integer. The cells arrive as column 4, then 5 (one after the last), then 4
  // again, so two cells remain and column 4 holds 2.5.
  const auto bytes = with_part(kSheet1, sheet_part(3, real_cell(4, 1.5) + rk_short + real_cell(4, 2.5)));
  auto book = Book::open(bytes);
  ASSERT_TRUE(book);
  auto s = book->sheet(0);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->rows.size(), 1u);
  ASSERT_EQ(s->rows[0].cells.size(), 2u);
  EXPECT_EQ(s->rows[0].index, 3u);
  EXPECT_EQ(s->rows[0].cells[0].second.number, 2.5);
  EXPECT_EQ(s->rows[0].cells[1].first, 5u);
  EXPECT_EQ(s->rows[0].cells[1].second.number, 7);
}

TEST(XlsbRead, BrokenAndOversizedPartsAreRefused) {
  struct SheetCase {
    const char* what;
    std::string part;
  };
  // The text claims 1000 characters while two bytes follow.
  std::string text_too_long = xb::record(6, u32(0) + u32(0) + u32(1000) + "ab");
  // The appended record has type 5 and size 0x40, which is 64, but ten bytes are left in the part.
  std::string size_past_end = sheet_part(0, "") + "\x05\x40" + std::string(10, 'x');
  const SheetCase sheets[] = {
      {"a text longer than its record", sheet_part(0, text_too_long)},
      {"a record longer than the part", size_past_end},
      {"a type of three bytes", sheet_part(0, "\x85\x85\x05\x00")},
      {"a size of five bytes", sheet_part(0, std::string("\x05\xFF\xFF\xFF\xFF\x01", 6))},
      {"a row past the sheet", sheet_part(kMaxRows, real_cell(0, 1))},
      {"a column past the sheet", sheet_part(0, real_cell(kMaxCols, 1))},
      {"a number cut short", sheet_part(0, xb::record(5, u32(0) + u32(0) + "abc"))},
      {"a cell before any row",
       xb::record(145, "") + real_cell(0, 1) + xb::record(146, "")},
  };
  for (const auto& c : sheets) {
    const auto bytes = with_part(kSheet1, c.part);
    auto book = Book::open(bytes);
    // The book opens although its first sheet is broken, because a sheet's records are read when
    // the sheet is asked for.
    ASSERT_TRUE(book) << c.what;
    EXPECT_EQ(testing::refused(book->sheet(0)), Failure::Unreadable) << c.what;
    EXPECT_TRUE(book->sheet(2)) << c.what;  // the other sheets still read
  }

  // The workbook part is the book: without it, or broken, no workbook.
  EXPECT_EQ(testing::refused(Book::open(with_part("xl/workbook.bin", "not records"))), Failure::NotWorkbook);
  // A record that is framed correctly does not by itself make a workbook part.
  EXPECT_EQ(testing::refused(Book::open(with_part("xl/workbook.bin", xb::record(153, u32(0))))), Failure::NotWorkbook);
  // The second record ends right after a length of 99.
  EXPECT_EQ(Book::open(with_part("xl/workbook.bin", xb::record(131, "") + xb::record(156, u32(0) + u32(1) + u32(99))))
                .error(),
            Failure::NotWorkbook);
  // Unlike a broken sheet, broken shared strings refuse the whole book at open: here nine
  // characters are claimed and two bytes are there.
  EXPECT_EQ(testing::refused(Book::open(with_part("xl/sharedStrings.bin", xb::record(19, std::string(1, '\0') + u32(9) + "ab")))),
            Failure::NotWorkbook);

  // The caps of the other readers: cells, text built, entry sizes.
  Limits few;
  // The first sheet has 21 cells and is refused. The second has one and still reads afterwards, so
  // one sheet's count does not use up the next one's.
  few.max_cells = 3;
  const auto whole = xb::xlsb_book(sample(false));
  auto capped = Book::open(whole, few);
  ASSERT_TRUE(capped);
  EXPECT_EQ(testing::refused(capped->sheet(0)), Failure::Unreadable);
  EXPECT_TRUE(capped->sheet(1));
  Limits little_text;
  // The sample's shared strings alone take 10 + 10 + 13 = 33 bytes of UTF-8, so the cap is already
  // passed while the book opens.
  little_text.max_text_bytes = 20;
  EXPECT_EQ(testing::refused(Book::open(whole, little_text)), Failure::NotWorkbook);
  Limits small_entries;
  small_entries.max_entry_bytes = 64;
  EXPECT_EQ(testing::refused(Book::open(whole, small_entries)), Failure::NotWorkbook);
  // A sheet that inflates past the entry cap from a few kilobytes.
  auto bomb = with_part(kSheet1, sheet_part(0, "") + std::string(40u << 20, '\0'));
  // Makes sure that the 40 MiB of zeros really travel as a small file, so that the refusal below
  // comes from the inflated size and not from the size of the zip.
  ASSERT_LT(bomb.size(), 1u << 20);
  auto b = Book::open(bomb);
  ASSERT_TRUE(b);
  EXPECT_EQ(testing::refused(b->sheet(0)), Failure::Unreadable);
}

}  // namespace
}  // namespace tarvo::spreadsheet
