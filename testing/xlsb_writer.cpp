/*
 * Turns one BookContent into two packages with the same cells, one of binary records and one of
 * plain XML. Both paths gather the shared strings first and hand that one list to the strings part
 * and to the sheets, because cells store positions in it. A binary part is a run of records: Bytes
 * builds a body and record() puts its type and length in front. Sheet numbers, relationship ids
 * and style indexes are worked out separately in several parts, so a change of order in one must
 * be made in the others. The entry lists are then zipped by make_zip.
 */
#include "testing/xlsb_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "testing/fuzz_seed.h"
#include "testing/zip_file.h"

namespace tarvo::testing::xlsb {

namespace {

using Kind = Value::Kind;

// Record types written here.
enum : std::uint32_t {
  // The values decide the header size in record(): types below 128 take one byte, the others two.
  kRowHdr = 0, kCellRk = 2, kCellError = 3, kCellBool = 4, kCellReal = 5, kCellSt = 6,
  kCellIsst = 7, kFmlaString = 8, kFmlaNum = 9, kSstItem = 19, kFont = 43, kFmt = 44, kFill = 45,
  kBorder = 46, kXf = 47, kStyle = 48, kBeginSheet = 129, kEndSheet = 130, kBeginBook = 131,
  kEndBook = 132, kBeginBundleShs = 143, kEndBundleShs = 144, kBeginSheetData = 145,
  kEndSheetData = 146, kWsDim = 148, kWbProp = 153, kBundleSh = 156, kBeginSst = 159,
  kEndSst = 160, kBeginStyleSheet = 278, kEndStyleSheet = 279, kBeginFills = 603, kEndFills = 604,
  kBeginFonts = 611, kEndFonts = 612, kBeginBorders = 613, kEndBorders = 614, kBeginFmts = 615,
  kEndFmts = 616, kBeginCellXfs = 617, kEndCellXfs = 618, kBeginStyles = 619, kEndStyles = 620,
  kBeginCellStyleXfs = 626, kEndCellStyleXfs = 627,
};

// Builds the body of a record. Every appending method returns the same object, so a chain of calls
// lists the fields in file order, with no padding between them.
struct Bytes {
  std::string s;
  // Keeps the low 8 bits only, so u16 can pass its value whole and then shifted.
  Bytes& u8(std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    return *this;
  }
  // Low byte first: 164 becomes A4 00.
  Bytes& u16(std::uint32_t v) { return u8(v).u8(v >> 8); }
  Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  // Writes the bits of the double from the lowest byte up, whatever the byte order of the machine:
  // 1.0 ends in F0 3F.
  Bytes& f64(double d) {
    auto bits = std::bit_cast<std::uint64_t>(d);
    for (int i = 0; i < 8; ++i) u8(static_cast<std::uint32_t>(bits >> (8 * i)));
    return *this;
  }
  Bytes& raw(const std::string& b) {
    s += b;
    return *this;
  }
  // UTF-16 units of a UTF-8 text, as a count and the units.
  static std::u16string utf16(const std::string& t) {
    std::u16string out;
    // The lead byte alone decides how many bytes are read, so the text must be valid UTF-8 with no
    // cut sequence at its end. For C3 A9, n is 2 and cp goes from 3 to (3 << 6) | 0x29 = 0xE9.
    for (std::size_t i = 0; i < t.size();) {
      auto c = static_cast<unsigned char>(t[i]);
      char32_t cp;
      int n;
      if (c < 0x80) cp = c, n = 1;
      else if (c < 0xE0) cp = c & 0x1F, n = 2;
      else if (c < 0xF0) cp = c & 0x0F, n = 3;
      else cp = c & 0x07, n = 4;
      for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
      i += static_cast<std::size_t>(n);
      // Code points above 16 bits take two units. U+1F600 leaves 0xF600, whose upper bits give
      // D83D and lower ten bits DE00.
      if (cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      } else {
        out += static_cast<char16_t>(cp);
      }
    }
    return out;
  }
  // The count is in UTF-16 units, not bytes or characters, so a character outside the 16-bit range
  // counts as 2. An empty text is just a zero count.
  Bytes& wide(const std::string& t) {
    auto u = utf16(t);
    u32(static_cast<std::uint32_t>(u.size()));
    for (char16_t c : u) u16(c);
    return *this;
  }
};

// The default empty body serves the begin and end markers, which carry only a type and a zero
// length.
std::string rec(std::uint32_t type, const Bytes& b = {}) { return record(type, b.s); }

// The RK form of a number, or none when it has none.
std::optional<std::uint32_t> rk_of(double d) {
  // An RK number keeps 30 bits for its value and two for flags, so whole numbers must lie from
  // -2^29 to 2^29 - 1. NaN fails the first comparison and infinity the range.
  auto fits = [](double v) { return v == std::floor(v) && v >= -(1 << 29) && v < (1 << 29); };
  // Flag 2 marks a whole number: 5 becomes (5 << 2) | 2 = 22.
  if (fits(d)) return (static_cast<std::uint32_t>(static_cast<std::int32_t>(d)) << 2) | 2u;
  // Flag 1 says the stored number is to be divided by 100: 1.25 becomes (125 << 2) | 3 = 503.
  // Dividing back and comparing refuses values that only look whole after the multiplication was
  // rounded.
  if (fits(d * 100) && static_cast<double>(static_cast<std::int32_t>(d * 100)) / 100 == d)
    return (static_cast<std::uint32_t>(static_cast<std::int32_t>(d * 100)) << 2) | 3u;
  auto bits = std::bit_cast<std::uint64_t>(d);
  // The last form keeps the top 30 bits of the double. The low 34 must be zero, which also leaves
  // both flag bits clear: 0.125 gives 0x3FC00000.
  if ((bits & 0x3FFFFFFFFull) == 0) return static_cast<std::uint32_t>(bits >> 32);
  return std::nullopt;
}

// Gives the shortest text that reads back as the same double, whatever the locale, so the twin
// loses no precision. It may use an exponent: 100000 comes out as 1e+05.
std::string number(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// Escapes quotes too, because the result goes into attributes (sheet names) as well as element
// text. Bytes of multi-byte UTF-8 characters pass through unchanged.
std::string xml(const std::string& t) {
  std::string out;
  for (char c : t) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// Takes a column counted from 0. There is no zero digit, hence the c - 1 in each step: 25 gives Z,
// and 27 becomes 28, yields B, then 1 yields A, so AB.
std::string col_name(std::size_t c) {
  std::string s;
  for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

// The shared strings of a book in first-use order.
std::vector<std::string> shared_strings(const BookContent& book) {
  // Each text is kept once, so the cells "a", "b", "a" give a list of two and the indexes 0, 1, 0.
  // Inline and formula texts stay out, as their cells carry the text themselves.
  std::vector<std::string> out;
  for (const auto& s : book.sheets)
    for (const auto& row : s.rows)
      for (const auto& v : row)
        if (v && v->kind == Kind::Shared && std::find(out.begin(), out.end(), v->text) == out.end())
          out.push_back(v->text);
  return out;
}
// The text must be in the list, which holds when the list was made from the same book; otherwise
// the result is the list's size, an index past the end.
std::uint32_t shared_index(const std::vector<std::string>& sst, const std::string& t) {
  return static_cast<std::uint32_t>(std::find(sst.begin(), sst.end(), t) - sst.begin());
}

// The result is a position in the cell formats, so it relies on both styles parts listing general,
// 14 and 164 in that order.
std::uint32_t style_of(const Value& v) {
  return v.kind == Kind::Date ? 1 : v.kind == Kind::CustomDate ? 2 : 0;
}

constexpr char kRelsNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
// A short type name such as "worksheet" is appended to this to make the full relationship type.
constexpr char kRelBase[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Ids follow the position in the list, from rId1. Types and targets are written unescaped, so they
// must hold no XML special characters.
std::string rels(const std::vector<std::pair<std::string, std::string>>& typed_targets) {
  std::string out = std::string(R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns=")") +
                    kRelsNs + R"(">)";
  for (std::size_t i = 0; i < typed_targets.size(); ++i)
    out += R"(<Relationship Id="rId)" + std::to_string(i + 1) + R"(" Type=")" + kRelBase +
           typed_targets[i].first + R"(" Target=")" + typed_targets[i].second + R"("/>)";
  return out + "</Relationships>";
}

// Sheets come first so that sheet i gets rId(i+1), the id both workbook parts write for it. With
// two sheets the strings get rId3 and the styles rId4; putting either in front would point the
// sheets at wrong parts.
std::vector<std::pair<std::string, std::string>> workbook_rels(const BookContent& book, const char* ext) {
  std::vector<std::pair<std::string, std::string>> r;
  for (std::size_t i = 0; i < book.sheets.size(); ++i)
    r.emplace_back("worksheet", "worksheets/sheet" + std::to_string(i + 1) + ext);
  r.emplace_back("sharedStrings", std::string("sharedStrings") + ext);
  r.emplace_back("styles", std::string("styles") + ext);
  return r;
}

// The defaults cover only rels and xml, so each .bin part gets its type from its own override. The
// names must match the zip entries, apart from the leading slash.
std::string content_types(const BookContent& book, bool binary) {
  const std::string ext = binary ? ".bin" : ".xml";
  const std::string main = binary ? "application/vnd.ms-excel.sheet.binary.macroEnabled.main"
                                  : "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
  const std::string sheet = binary ? "application/vnd.ms-excel.worksheet"
                                   : "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
  const std::string sst = binary ? "application/vnd.ms-excel.sharedStrings"
                                 : "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
  const std::string styles = binary ? "application/vnd.ms-excel.styles"
                                    : "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
  std::string out =
      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)";
  out += R"(<Override PartName="/xl/workbook)" + ext + R"(" ContentType=")" + main + R"("/>)";
  for (std::size_t i = 0; i < book.sheets.size(); ++i)
    out += R"(<Override PartName="/xl/worksheets/sheet)" + std::to_string(i + 1) + ext +
           R"(" ContentType=")" + sheet + R"("/>)";
  out += R"(<Override PartName="/xl/sharedStrings)" + ext + R"(" ContentType=")" + sst + R"("/>)";
  out += R"(<Override PartName="/xl/styles)" + ext + R"(" ContentType=")" + styles + R"("/>)";
  return out + "</Types>";
}

// ---- binary parts ----------------------------------------------------------

std::string bin_workbook(const BookContent& book) {
  std::string out = rec(kBeginBook);
  // Only the first field depends on the book: its lowest bit selects the 1904 date system.
  out += rec(kWbProp, Bytes().u32(book.date1904 ? 1 : 0).u32(0).u32(0).wide(""));
  out += rec(kBeginBundleShs);
  // A sheet is found through its relationship id, not a path, so the number here must agree with
  // workbook_rels. The sheet id also counts from 1.
  for (std::size_t i = 0; i < book.sheets.size(); ++i)
    out += rec(kBundleSh, Bytes()
                              .u32(book.sheets[i].hidden ? 1 : 0)
                              .u32(static_cast<std::uint32_t>(i + 1))
                              .wide("rId" + std::to_string(i + 1))
                              .wide(book.sheets[i].name));
  out += rec(kEndBundleShs);
  return out + rec(kEndBook);
}

std::string bin_sst(const std::vector<std::string>& sst) {
  std::string out = rec(kBeginSst, Bytes().u32(static_cast<std::uint32_t>(sst.size()))
                                       .u32(static_cast<std::uint32_t>(sst.size())));
  // Items go out in list order, since a cell's index is the position here. The zero byte before
  // the text says that no formatting runs or phonetic data follow it.
  for (const auto& s : sst) out += rec(kSstItem, Bytes().u8(0).wide(s));
  return out + rec(kEndSst);
}

// Eight bytes, embedded without a length in the font, fill and border records, so a change of size
// here would shift the fields after it there.
Bytes color() { return Bytes().u8(1).u8(0).u16(0).u8(0).u8(0).u8(0).u8(0xFF); }

// The same for every book. Each collection opens with a count that must equal the number of
// records up to its end marker.
std::string bin_styles() {
  std::string out = rec(kBeginStyleSheet);
  out += rec(kBeginFmts, Bytes().u32(1));
  // Ids from 164 up are for a book's own formats; the third cell format below refers to this one.
  out += rec(kFmt, Bytes().u16(164).wide("dd/mm/yyyy"));
  out += rec(kEndFmts);
  out += rec(kBeginFonts, Bytes().u32(1));
  // The height is in twentieths of a point, so 220 is 11 points.
  out += rec(kFont, Bytes().u16(220).u16(0).u16(400).u16(0).u8(0).u8(2).u8(0).u8(0)
                        .raw(color().s).u8(0).wide("Calibri"));
  out += rec(kEndFonts);
  out += rec(kBeginFills, Bytes().u32(1));
  // The record has a fixed layout, so the gradient fields are written even though there is no
  // gradient: five zero doubles and a stop count of 0, 68 bytes in all.
  Bytes fill;
  fill.u32(0).raw(color().s).raw(color().s).u32(0);
  for (int i = 0; i < 5; ++i) fill.f64(0);
  fill.u32(0);
  out += rec(kFill, fill);
  out += rec(kEndFills);
  out += rec(kBeginBorders, Bytes().u32(1));
  Bytes border;
  border.u8(0);
  // Five sides without a line, each a style and a colour of 10 bytes; with the flag byte the body
  // has 51.
  for (int i = 0; i < 5; ++i) border.u16(0).raw(color().s);
  out += rec(kBorder, border);
  out += rec(kEndBorders);
  // Only the parent and the number format vary; font, fill and border are index 0, the single one
  // defined of each.
  auto xf = [](std::uint32_t parent, std::uint32_t fmt) {
    return rec(kXf, Bytes().u16(parent).u16(fmt).u16(0).u16(0).u16(0).u8(0).u8(0).u16(0x1000).u8(0).u8(0));
  };
  out += rec(kBeginCellStyleXfs, Bytes().u32(1));
  // The parent 0xFFFF means none. As 22 is a date and time format, a reader that looks up cell
  // style 0 in this list would take plain numbers for dates.
  out += xf(0xFFFF, 22);  // a style's own format, never a cell's
  out += rec(kEndCellStyleXfs);
  out += rec(kBeginCellXfs, Bytes().u32(3));
  // Their order gives the indexes 0, 1 and 2 that style_of returns.
  out += xf(0, 0) + xf(0, 14) + xf(0, 164);
  out += rec(kEndCellXfs);
  out += rec(kBeginStyles, Bytes().u32(1));
  out += rec(kStyle, Bytes().u32(0).u16(1).u8(0).u8(0xFF).wide("Normal"));
  out += rec(kEndStyles);
  return out + rec(kEndStyleSheet);
}

// A formula of our own: the tokens of a+b or of a text constant.
std::string formula(const Value& v) {
  Bytes rgce;
  if (v.kind == Kind::FormulaSum) {
    // Tokens are in postfix order: two integers, then the add. An integer token holds 16 unsigned
    // bits, so a and b must lie from 0 to 65535. For 2+3 the bytes are 1E 02 00 1E 03 00 03.
    rgce.u8(0x1E).u16(static_cast<std::uint32_t>(v.number)).u8(0x1E).u16(static_cast<std::uint32_t>(v.extra)).u8(0x03);
  } else {
    auto u = Bytes::utf16(v.text);
    // The length here has 16 bits, not the 32 of wide(), so the units are written by hand: "ok"
    // gives 17 02 00 6F 00 6B 00.
    rgce.u8(0x17).u16(static_cast<std::uint32_t>(u.size()));
    for (char16_t c : u) rgce.u16(c);
  }
  // The token size comes first, and the final zero is the size of the extra data, which these
  // tokens don't need. For 2+3 that makes 4 + 7 + 4 = 15 bytes.
  return Bytes().u32(static_cast<std::uint32_t>(rgce.s.size())).raw(rgce.s).u32(0).s;
}

std::string bin_sheet(const SheetContent& sheet, const std::vector<std::string>& sst) {
  std::string out = rec(kBeginSheet);
  // Finds the last row that isn't empty and the widest row. Empty rows are passed over, as size()
  // - 1 would wrap for them. A sheet without cells keeps 0 and 0, the single cell A1.
  std::uint32_t last_row = 0, last_col = 0;
  for (std::size_t r = 0; r < sheet.rows.size(); ++r)
    if (!sheet.rows[r].empty()) {
      last_row = static_cast<std::uint32_t>(r);
      last_col = std::max(last_col, static_cast<std::uint32_t>(sheet.rows[r].size() - 1));
    }
  out += rec(kWsDim, Bytes().u32(0).u32(last_row).u32(0).u32(last_col));
  out += rec(kBeginSheetData);
  for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
    const auto& row = sheet.rows[r];
    // Skipping a row leaves a gap but doesn't renumber the later ones, because the header stores
    // the index r.
    if (row.empty()) continue;
    // Cells don't store their row; they belong to the last header before them. The header ends
    // with one column span, from 0 to the row's last column.
    out += rec(kRowHdr, Bytes().u32(static_cast<std::uint32_t>(r)).u32(0).u16(300).u8(0).u8(0).u8(0)
                            .u32(1).u32(0).u32(static_cast<std::uint32_t>(row.size() - 1)));
    for (std::size_t c = 0; c < row.size(); ++c) {
      // The column is stored in each cell, so a skipped one keeps its place empty.
      if (!row[c]) continue;
      const Value& v = *row[c];
      Bytes cell;
      // Every cell kind starts with its column and style; the cases below append their value to
      // this same body.
      cell.u32(static_cast<std::uint32_t>(c)).u32(style_of(v));
      switch (v.kind) {
        case Kind::Real:
        case Kind::Date:
        case Kind::CustomDate: out += rec(kCellReal, cell.f64(v.number)); break;
        case Kind::Rk: {
          auto k = rk_of(v.number);
          // Makes a test fail early instead of storing a different number: 0.001, for one, has no
          // RK form. The twin has no such limit.
          if (!k) throw std::invalid_argument("no RK form for " + number(v.number));
          out += rec(kCellRk, cell.u32(*k));
          break;
        }
        case Kind::Inline: out += rec(kCellSt, cell.wide(v.text)); break;
        case Kind::Shared: out += rec(kCellIsst, cell.u32(shared_index(sst, v.text))); break;
        case Kind::Bool: out += rec(kCellBool, cell.u8(v.boolean ? 1 : 0)); break;
        // The code is written here and the shown text in the twin, with nothing to tie them, so
        // the caller must pass a matching pair.
        case Kind::Error: out += rec(kCellError, cell.u8(v.error)); break;
        case Kind::FormulaSum:
          // The result comes before the formula, with a 16-bit flags field between them: for 2+3,
          // the double 5, then 0, then the tokens.
          out += rec(kFmlaNum, cell.f64(v.number + v.extra).u16(0).raw(formula(v)));
          break;
        case Kind::FormulaText:
          out += rec(kFmlaString, cell.wide(v.text).u16(0).raw(formula(v)));
          break;
      }
    }
  }
  out += rec(kEndSheetData);
  return out + rec(kEndSheet);
}

// ---- the xlsx twin ---------------------------------------------------------

std::string xml_cell(const Value& v, const std::string& ref, const std::vector<std::string>& sst) {
  // The tag is left open so that each case can add its type or style attribute before closing it.
  const std::string r = R"(<c r=")" + ref + R"(")";
  switch (v.kind) {
    // RK is only a way of storing a number in the binary form, so here both kinds look alike. With
    // no style attribute the cell gets format 0.
    case Kind::Real:
    case Kind::Rk: return r + "><v>" + number(v.number) + "</v></c>";
    case Kind::Date:
    case Kind::CustomDate:
      return r + R"( s=")" + std::to_string(style_of(v)) + R"("><v>)" + number(v.number) + "</v></c>";
    case Kind::Inline: return r + R"( t="inlineStr"><is><t>)" + xml(v.text) + "</t></is></c>";
    case Kind::Shared: return r + R"( t="s"><v>)" + std::to_string(shared_index(sst, v.text)) + "</v></c>";
    case Kind::Bool: return r + R"( t="b"><v>)" + (v.boolean ? "1" : "0") + "</v></c>";
    case Kind::Error: return r + R"( t="e"><v>)" + xml(v.text) + "</v></c>";
    case Kind::FormulaSum:
      return r + "><f>" + number(v.number) + "+" + number(v.extra) + "</f><v>" +
             number(v.number + v.extra) + "</v></c>";
    case Kind::FormulaText:
      return r + R"( t="str"><f>&quot;)" + xml(v.text) + "&quot;</f><v>" + xml(v.text) + "</v></c>";
  }
  // Each kind returns above, so this is reached only for a value outside the enum.
  return {};
}

constexpr char kMainNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

}  // namespace

// These helpers set the kind and the fields it uses and leave the rest at their defaults.
Value real(double d) { return {.kind = Kind::Real, .number = d}; }
// Accepts any number; one without an RK form throws only when the binary sheet is built.
Value rk(double d) { return {.kind = Kind::Rk, .number = d}; }
// The day that a serial stands for depends on the book's date1904.
Value date(double serial) { return {.kind = Kind::Date, .number = serial}; }
Value custom_date(double serial) { return {.kind = Kind::CustomDate, .number = serial}; }
Value inline_text(std::string s) { return {.kind = Kind::Inline, .text = std::move(s)}; }
Value shared(std::string s) { return {.kind = Kind::Shared, .text = std::move(s)}; }
Value boolean(bool b) { return {.kind = Kind::Bool, .boolean = b}; }
Value error(std::uint8_t code, std::string shown) {
  return {.kind = Kind::Error, .text = std::move(shown), .error = code};
}
Value formula_sum(int a, int b) { return {.kind = Kind::FormulaSum, .number = double(a), .extra = double(b)}; }
Value formula_text(std::string s) { return {.kind = Kind::FormulaText, .text = std::move(s)}; }

std::string record(std::uint32_t type, const std::string& body) {
  std::string out;
  // A longer type is split into its low 7 bits, with the high bit set to announce a second byte,
  // and the rest: 603 becomes DB 04.
  if (type < 0x80) {
    out += static_cast<char>(type);
  } else {
    out += static_cast<char>((type & 0x7F) | 0x80);
    out += static_cast<char>(type >> 7);
  }
  std::size_t n = body.size();
  // The length goes out 7 bits at a time, lowest first, with the high bit set while more follow:
  // 300 becomes AC 02. The loop runs at least once, so an empty body still gets its zero length
  // byte.
  do {
    auto b = static_cast<std::uint8_t>(n & 0x7F);
    n >>= 7;
    if (n) b |= 0x80;
    out += static_cast<char>(b);
  } while (n);
  return out + body;
}

std::vector<std::pair<std::string, std::string>> xlsb_entries(const BookContent& book) {
  const auto sst = shared_strings(book);
  std::vector<std::pair<std::string, std::string>> e{
      {"[Content_Types].xml", content_types(book, true)},
      {"_rels/.rels", rels({{"officeDocument", "xl/workbook.bin"}})},
      {"xl/workbook.bin", bin_workbook(book)},
      {"xl/_rels/workbook.bin.rels", rels(workbook_rels(book, ".bin"))},
      {"xl/sharedStrings.bin", bin_sst(sst)},
      {"xl/styles.bin", bin_styles()}};
  // The numbering must match the targets in workbook_rels, or the workbook's ids lead nowhere.
  for (std::size_t i = 0; i < book.sheets.size(); ++i)
    e.emplace_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".bin", bin_sheet(book.sheets[i], sst));
  return e;
}

std::vector<std::uint8_t> xlsb_book(const BookContent& book) {
  const auto e = xlsb_entries(book);
  auto out = make_zip(e);
  // make_zip has already passed the same zip and entries on under "spreadsheet"; these calls add
  // them under "xlsb".
  fuzz_seed("xlsb", out);
  fuzz_seed_entries("xlsb", e);
  return out;
}

std::vector<std::uint8_t> xlsx_twin(const BookContent& book) { return make_zip(xlsx_twin_entries(book)); }

std::vector<std::pair<std::string, std::string>> xlsx_twin_entries(const BookContent& book) {
  const auto sst = shared_strings(book);
  std::string wb = std::string(R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns=")") + kMainNs +
                   R"(" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";
  // Left out otherwise, since the 1900 date system is the default.
  if (book.date1904) wb += R"(<workbookPr date1904="1"/>)";
  wb += "<sheets>";
  for (std::size_t i = 0; i < book.sheets.size(); ++i)
    wb += R"(<sheet name=")" + xml(book.sheets[i].name) + R"(" sheetId=")" + std::to_string(i + 1) + '"' +
          (book.sheets[i].hidden ? R"( state="hidden")" : "") + R"( r:id="rId)" + std::to_string(i + 1) +
          R"("/>)";
  wb += "</sheets></workbook>";
  std::string ss = std::string(R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns=")") + kMainNs + R"(">)";
  for (const auto& s : sst) ss += "<si><t>" + xml(s) + "</t></si>";
  ss += "</sst>";
  // The cell formats must stay in the order of bin_styles, because xml_cell takes its style
  // numbers from style_of too.
  std::string styles = std::string(R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns=")") + kMainNs +
                       R"("><numFmts count="1"><numFmt numFmtId="164" formatCode="dd/mm/yyyy"/></numFmts>)"
                       R"(<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/></cellXfs>)"
                       R"(</styleSheet>)";
  std::vector<std::pair<std::string, std::string>> e{
      {"[Content_Types].xml", content_types(book, false)},
      {"_rels/.rels", rels({{"officeDocument", "xl/workbook.xml"}})},
      {"xl/workbook.xml", wb},
      {"xl/_rels/workbook.xml.rels", rels(workbook_rels(book, ".xml"))},
      {"xl/sharedStrings.xml", ss},
      {"xl/styles.xml", styles}};
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    std::string x = std::string(R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns=")") + kMainNs +
                    R"("><sheetData>)";
    const auto& rows = book.sheets[i].rows;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (rows[r].empty()) continue;
      // XML rows count from 1 and the binary ones from 0, so r = 0 and c = 27 give the cell AB1.
      x += R"(<row r=")" + std::to_string(r + 1) + R"(">)";
      for (std::size_t c = 0; c < rows[r].size(); ++c)
        if (rows[r][c]) x += xml_cell(*rows[r][c], col_name(c) + std::to_string(r + 1), sst);
      x += "</row>";
    }
    x += "</sheetData></worksheet>";
    e.emplace_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", std::move(x));
  }
  return e;
}

}  // namespace tarvo::testing::xlsb
