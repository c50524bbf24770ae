/*
 * Builds spreadsheet files in memory that are cheap to store and costly or impossible to read.
 * Three functions write their file from scratch; first_sheet_damaged takes a well-formed two-sheet
 * book, alters the bytes or the presence of its first sheet part and zips the result. The xlsb
 * damages are built from raw records, with u32 supplying the fixed-width fields.
 */
#include "testing/hostile_sheets.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "testing/xlsb_writer.h"
#include "testing/zip_file.h"

namespace tarvo::testing {

// Row r holds the single cell XFDr with the value r. XFD is column 24*676 + 6*26 + 4 = 16384, so a
// reader that fills rows densely builds 16384 cells for each short row element.
std::vector<std::uint8_t> far_cell_xlsx(int rows) {
  const std::string rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
  const std::string workbook =
      R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
      R"(<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)";
  const std::string book_rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";
  std::string sheet =
      R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
  for (int r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    sheet += "<row r=\"" + n + "\"><c r=\"XFD" + n + "\"><v>" + n + "</v></c></row>";
  }
  sheet += "</sheetData></worksheet>";
  // The parts form a chain: the package relationships lead to the workbook, whose sheet names
  // rId1, which the workbook's own relationships resolve to sheet1.xml.
  return make_zip({{"_rels/.rels", rels},
                   {"xl/workbook.xml", workbook},
                   {"xl/_rels/workbook.xml.rels", book_rels},
                   {"xl/worksheets/sheet1.xml", sheet}});
}

std::vector<std::uint8_t> far_cell_ods(int rows) {
  std::string x =
      R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content )"
      R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
      R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
      R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>)"
      R"(<table:table table:name="S">)";
  // One repeated empty cell stands for columns 1 to 16383, which puts the number in column 16384,
  // the same place as in the xlsx.
  for (int r = 1; r <= rows; ++r)
    x += R"(<table:table-row><table:table-cell table:number-columns-repeated="16383"/>)"
         R"(<table:table-cell office:value-type="float" office:value=")" +
         std::to_string(r) + R"("/></table:table-row>)";
  x += "</table:table></office:spreadsheet></office:body></office:document-content>";
  return make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", x}});
}

std::vector<std::uint8_t> comma_csv(std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes, ',');
  // The last comma gives way to a line end, so n bytes make one row of n empty fields: 4 bytes are
  // ",,,\n". Zero bytes stay an empty file.
  if (!out.empty()) out.back() = '\n';
  return out;
}

std::string_view damage_name(SheetDamage d) {
  switch (d) {
    case SheetDamage::None: return "none";
    case SheetDamage::RecordPastPart: return "a record longer than its part";
    case SheetDamage::StringOf2G: return "a string length of 2^31";
    case SheetDamage::PartMissing: return "the part missing";
    case SheetDamage::PartCut: return "the part cut";
    case SheetDamage::TooManyCells: return "2.5 million filled cells";
    case SheetDamage::PartPastEntryCap: return "a part past the entry cap";
  }
  // Reached only by a value outside the enumerators. With no default case, a compiler can warn
  // when a new damage has no name.
  return "?";
}

namespace {

// Four bytes, lowest first, whatever the host's byte order: 0x80000000 becomes 00 00 00 80.
std::string u32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

constexpr std::uint32_t kFilledCells = 2'500'000;

// Rows of 10,000 cells; a short RK record (type 13) has no column of its
// own, it follows the cell before it.
std::string many_cells_xlsb() {
  std::string out = xlsb::record(129, "") + xlsb::record(145, "");
  // An RK number keeps two flag bits at the bottom; the 2 marks an integer stored above them, so
  // (1 << 2) | 2 is the integer 1.
  const std::string cell = xlsb::record(13, u32(0) + u32((1u << 2) | 2u));
  // Rows 0 to 249 are written: 250 * 10'000 reaches the limit and ends the loop.
  for (std::uint32_t row = 0; row * 10'000 < kFilledCells; ++row) {
    out += xlsb::record(0, u32(row) + std::string(13, '\0'));
    // The first cell must name its column, because the short records after it count on from there.
    // Here both flag bits are clear, so the value is the top of a double, 1.0.
    out += xlsb::record(2, u32(0) + u32(0) + u32(0x3FF00000u));  // column 0, the number 1
    for (int c = 1; c < 10'000; ++c) out += cell;
  }
  return out + xlsb::record(146, "") + xlsb::record(130, "");
}

std::string many_cells_xlsx() {
  std::string out = R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
  for (std::uint32_t row = 0; row * 10'000 < kFilledCells; ++row) {
    out += "<row>";
    // The cells carry no reference, so their column follows from their position in the row.
    for (int c = 0; c < 10'000; ++c) out += "<c><v>1</v></c>";
    out += "</row>";
  }
  return out + "</sheetData></worksheet>";
}

}  // namespace

// Both formats are made from the same book, and only the first sheet's part is touched; the
// customers sheet and the parts that refer to the first one stay as they were. Asking for a
// record-level damage of an xlsx throws instead of returning an undamaged book.
std::vector<std::uint8_t> first_sheet_damaged(bool xlsb_book, SheetDamage d) {
  namespace xb = xlsb;
  const xb::BookContent book{{
      {"الأصناف", false, {{xb::shared("اسم المنتج"), xb::shared("سعر البيع")}, {xb::inline_text("شامبو"), xb::rk(25)}}},
      {"عملاء", false,
       {{xb::shared("اسم العميل"), xb::shared("الموبايل"), xb::shared("الرصيد")},
        {xb::inline_text("منى"), xb::inline_text("01001234567"), xb::rk(150)},
        {xb::inline_text("كريم"), xb::inline_text("01009999999"), xb::rk(30)}}},
  }};
  auto entries = xlsb_book ? xb::xlsb_entries(book) : xb::xlsx_twin_entries(book);
  const std::string name = xlsb_book ? "xl/worksheets/sheet1.bin" : "xl/worksheets/sheet1.xml";
  auto part = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; });
  if (part == entries.end()) throw std::logic_error("no first sheet part");
  std::string& bytes = part->second;
  // The part's last two records: the ends of the sheet data and of the sheet.
  const std::string tail = xb::record(146, "") + xb::record(130, "");
  const bool binary_only = d == SheetDamage::RecordPastPart || d == SheetDamage::StringOf2G;
  if (binary_only && !xlsb_book) throw std::logic_error("an xlsb damage asked of an xlsx");
  switch (d) {
    case SheetDamage::None: break;
    // The record header is type 5 with a length of 0x40, 64 bytes, but only 10 follow before the
    // part ends.
    case SheetDamage::RecordPastPart: bytes += "\x05\x40" + std::string(10, 'x'); break;
    case SheetDamage::StringOf2G:
      if (!bytes.ends_with(tail)) throw std::logic_error("a sheet part of another shape");
      // Inserted ahead of the two end records so the cell still lies inside the sheet data. It
      // sits in column 5 and claims 0x80000000 characters with two bytes behind it.
      bytes.insert(bytes.size() - tail.size(), xb::record(6, u32(5) + u32(0) + u32(0x8000'0000u) + "ab"));
      break;
    // This invalidates part and bytes, so neither may be used after the switch.
    case SheetDamage::PartMissing: entries.erase(part); break;
    case SheetDamage::PartCut: bytes.resize(bytes.size() / 2); break;
    case SheetDamage::TooManyCells: bytes = xlsb_book ? many_cells_xlsb() : many_cells_xlsx(); break;
    // The padding comes after the complete sheet. Spaces are legal after an XML root element, so
    // in the xlsx only the size is out of the ordinary.
    case SheetDamage::PartPastEntryCap: bytes += std::string(40u << 20, xlsb_book ? '\0' : ' '); break;
  }
  return make_zip(entries);
}

}  // namespace tarvo::testing
