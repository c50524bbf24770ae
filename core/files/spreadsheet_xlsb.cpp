/*
 * Decodes the binary record streams of an .xlsb workbook: the sheet list, the shared strings, the
 * date flags of the cell formats, and the cells of a sheet. Each entry point walks its part with
 * Records and reads the payload of the records it knows with Fields, passing over the rest. The
 * shared strings and date flags come back as plain lists in file order, because cells refer to
 * both by position. The lists that xlsb_sheet reaches through its context must therefore be filled
 * before a sheet is read. A broken stream or short field refuses the whole part; no partial result
 * is returned.
 */
#include "core/files/spreadsheet_xlsb.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>

#include "core/base/text.h"
#include "core/files/spreadsheet_xls.h"

namespace tarvo::spreadsheet::detail {

namespace {

using std::string_view;

// The record types read here; every other record is passed over.
enum Rec : std::uint32_t {
  kRowHdr = 0,
  kBeginBook = 131,
  kWbProp = 153,
  kBundleSh = 156,
  kBeginSheetData = 145,
  kEndSheetData = 146,
  kSstItem = 19,
  kFmt = 44,
  kXf = 47,
  kBeginCellXfs = 617,
  kEndCellXfs = 618,
};

// The data is a view into the part, so a record is usable only while the part's bytes stay alive.
struct Record {
  std::uint32_t type = 0;
  string_view data;
};

// The records of a part, one after the other. A type takes at most two
// bytes and a size at most four, seven bits each; a size past the end of
// the part breaks the stream.
class Records {
 public:
  explicit Records(string_view s) : s_(s) {}
  // The next record; none at the end or when the stream is broken (bad()).
  std::optional<Record> next() {
    if (p_ >= s_.size()) return std::nullopt;
    Record r;
    std::uint32_t type = 0;
    // The low seven bits come first and a set high bit means another byte follows. The bytes 0x91
    // 0x01 give 0x11 + (1 << 7) = 145, kBeginSheetData. A second byte that still has its high bit
    // set breaks the stream.
    for (int i = 0;; ++i) {
      if (p_ >= s_.size() || i == 2) return broken();
      const auto b = static_cast<std::uint8_t>(s_[p_++]);
      type |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
    }
    std::uint32_t size = 0;
    for (int i = 0;; ++i) {
      if (p_ >= s_.size() || i == 4) return broken();
      const auto b = static_cast<std::uint8_t>(s_[p_++]);
      size |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
    }
    // Compared with what is left instead of adding to the position: p_ never exceeds the length,
    // so the subtraction cannot wrap.
    if (size > s_.size() - p_) return broken();
    r.type = type;
    r.data = s_.substr(p_, size);
    p_ += size;
    return r;
  }
  bool bad() const { return bad_; }

 private:
  std::optional<Record> broken() {
    bad_ = true;
    return std::nullopt;
  }
  string_view s_;
  std::size_t p_ = 0;
  bool bad_ = false;
};

// Little-endian fields of one record; reading past its end fails.
class Fields {
 public:
  explicit Fields(string_view d) : d_(d) {}
  bool u8(std::uint8_t& v) { return take(&v, 1); }
  bool u16(std::uint16_t& v) {
    std::uint8_t b[2];
    if (!take(b, 2)) return false;
    v = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
  }
  bool u32(std::uint32_t& v) {
    std::uint8_t b[4];
    if (!take(b, 4)) return false;
    v = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
        (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
  }
  bool f64(double& v) {
    std::uint8_t b[8];
    if (!take(b, 8)) return false;
    std::uint64_t bits = 0;
    // Built from the highest byte down, so the result does not depend on the byte order of the
    // host.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[i];
    v = std::bit_cast<double>(bits);
    return true;
  }
  // A count of UTF-16 code units and the units; 0xFFFFFFFF is no text when
  // `nullable`. Unpaired surrogates become U+FFFD.
  bool wide(std::string& out, bool nullable = false) {
    std::uint32_t n = 0;
    if (!u32(n)) return false;
    if (nullable && n == 0xFFFFFFFFu) return true;
    // Halving the bytes left avoids doubling a count from the file, which could wrap in 32 bits.
    // It also bounds the loop below, which reads units without further checks.
    if (n > (d_.size() - p_) / 2) return false;
    const auto unit = [&](std::size_t k) {
      return static_cast<char32_t>(static_cast<std::uint8_t>(d_[p_ + 2 * k]) |
                                   (static_cast<std::uint8_t>(d_[p_ + 2 * k + 1]) << 8));
    };
    for (std::size_t k = 0; k < n; ++k) {
      char32_t c = unit(k);
      if (c >= 0xD800 && c <= 0xDBFF && k + 1 < n && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of k
        // skips the low half, which would otherwise be read again as unpaired.
        c = 0x10000 + ((c - 0xD800) << 10) + (unit(k + 1) - 0xDC00);
        ++k;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;
      }
      text::append_utf8(out, c);
    }
    p_ += 2 * static_cast<std::size_t>(n);
    return true;
  }

 private:
  bool take(void* out, std::size_t n) {
    // A failed read leaves the position where it was and writes nothing to the output.
    if (n > d_.size() - p_) return false;
    std::memcpy(out, d_.data() + p_, n);
    p_ += n;
    return true;
  }
  string_view d_;
  std::size_t p_ = 0;
};

// An RK number: 30 bits of an integer or of a double's high half, maybe
// a hundredth of it.
double rk_number(std::uint32_t rk) {
  double d;
  if (rk & 2) {
    d = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    d = std::bit_cast<double>(static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32);
  }
  return (rk & 1) ? d / 100 : d;
}

// A code not listed here becomes #N/A and does not refuse the sheet.
std::string error_text(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2B: return "#GETTING_DATA";
    default: return "#N/A";
  }
}

// What a cell record holds after its header.
enum class Value : std::uint8_t { None, Rk, Error, Bool, Real, Text, Shared, RichText };

// Tells xlsb_sheet how to read one record type. In the table below, types 12 to 18 hold the same
// values as 1 to 7 in the same order, but without a column field.
struct CellRecord {
  std::uint32_t type;
  bool short_form;  // no column of its own: one past the row's last cell
  Value value;
};
// Formula records keep their result first; the formula after it is not read.
constexpr CellRecord kCellRecords[] = {
    {1, false, Value::None},      {2, false, Value::Rk},     {3, false, Value::Error},
    {4, false, Value::Bool},      {5, false, Value::Real},   {6, false, Value::Text},
    {7, false, Value::Shared},    {8, false, Value::Text},   {9, false, Value::Real},
    {10, false, Value::Bool},     {11, false, Value::Error}, {62, false, Value::RichText},
    {12, true, Value::None},      {13, true, Value::Rk},     {14, true, Value::Error},
    {15, true, Value::Bool},      {16, true, Value::Real},   {17, true, Value::Text},
    {18, true, Value::Shared},
};

// Null means the record is not a cell, and the caller skips it.
const CellRecord* cell_record(std::uint32_t type) {
  for (const auto& c : kCellRecords)
    if (c.type == type) return &c;
  return nullptr;
}

}  // namespace

Read<XlsbWorkbook> xlsb_workbook(string_view part) {
  Records rs(part);
  XlsbWorkbook out;
  auto first = rs.next();
  // The first record must open a book; an empty part fails here too.
  if (!first || first->type != kBeginBook) return std::unexpected(Failure::NotWorkbook);
  while (auto r = rs.next()) {
    Fields f(r->data);
    if (r->type == kWbProp) {
      std::uint32_t flags = 0;
      if (!f.u32(flags)) return std::unexpected(Failure::NotWorkbook);
      out.date1904 = flags & 1;
    } else if (r->type == kBundleSh) {
      // The fields are read in stored order; `tab` is read only to get past it to the texts.
      std::uint32_t state = 0, tab = 0;
      XlsbSheetRef s;
      if (!f.u32(state) || !f.u32(tab) || !f.wide(s.rel_id, true) || !f.wide(s.name))
        return std::unexpected(Failure::NotWorkbook);
      // Any state other than zero counts as hidden.
      s.hidden = state != 0;
      out.sheets.push_back(std::move(s));
    }
  }
  if (rs.bad()) return std::unexpected(Failure::NotWorkbook);
  return out;
}

Read<std::vector<std::string>> xlsb_shared_strings(string_view part, const ChargeText& charge) {
  Records rs(part);
  std::vector<std::string> out;
  while (auto r = rs.next()) {
    if (r->type != kSstItem) continue;
    Fields f(r->data);
    std::uint8_t flags = 0;
    std::string s;
    // The runs and phonetic parts after the text are formatting only.
    if (!f.u8(flags) || !f.wide(s)) return std::unexpected(Failure::NotWorkbook);
    // Charged before the text is kept, so the list stops growing as soon as the charge is refused.
    if (!charge(s.size())) return std::unexpected(Failure::NotWorkbook);
    // Empty texts are kept as well: dropping one would shift the index of every string after it.
    out.push_back(std::move(s));
  }
  if (rs.bad()) return std::unexpected(Failure::NotWorkbook);
  return out;
}

// Entry i tells whether cell format i shows a date; xlsb_sheet looks it up with the style number
// of a cell.
Read<std::vector<bool>> xlsb_date_styles(string_view part) {
  Records rs(part);
  std::map<std::uint16_t, bool> custom;
  std::vector<std::uint16_t> formats;  // of the cell formats, in order
  bool in_cell_xfs = false;
  while (auto r = rs.next()) {
    Fields f(r->data);
    if (r->type == kFmt) {
      std::uint16_t id = 0;
      std::string code;
      if (!f.u16(id) || !f.wide(code)) return std::unexpected(Failure::NotWorkbook);
      // If an id is declared twice, the later code replaces the earlier one.
      custom[id] = is_date_format(code);
    } else if (r->type == kBeginCellXfs) {
      in_cell_xfs = true;
    } else if (r->type == kEndCellXfs) {
      in_cell_xfs = false;
    } else if (r->type == kXf && in_cell_xfs) {
      // The formats of cell styles stand in their own bundle, not counted.
      std::uint16_t parent = 0, fmt = 0;
      if (!f.u16(parent) || !f.u16(fmt)) return std::unexpected(Failure::NotWorkbook);
      formats.push_back(fmt);
    }
  }
  if (rs.bad()) return std::unexpected(Failure::NotWorkbook);
  // Formats may be declared after the cell formats that use them.
  std::vector<bool> out;
  out.reserve(formats.size());
  for (auto id : formats) {
    auto c = custom.find(id);
    // A format declared in the part wins over the built-in meaning of the same id.
    out.push_back(c != custom.end() ? c->second : builtin_date(id));
  }
  return out;
}

Read<Sheet> xlsb_sheet(string_view part, const XlsbContext& cx) {
  Records rs(part);
  std::vector<Placed> placed;
  std::size_t cells = 0;
  bool in_data = false;
  // Both are signed and wider than the file's fields so that -1 can stand for "none yet".
  std::int64_t row = -1, last_col = -1;
  const auto refuse = [] { return std::unexpected(Failure::Unreadable); };
  while (auto r = rs.next()) {
    if (r->type == kBeginSheetData) {
      in_data = true;
      continue;
    }
    if (r->type == kEndSheetData) {
      in_data = false;
      continue;
    }
    if (!in_data) continue;
    Fields f(r->data);
    if (r->type == kRowHdr) {
      std::uint32_t rw = 0;
      if (!f.u32(rw) || rw >= kMaxRows) return refuse();
      row = rw;
      // Makes a short record that opens a row land in column 0.
      last_col = -1;
      continue;
    }
    const CellRecord* kind = cell_record(r->type);
    if (!kind) continue;
    if (row < 0) return refuse();  // a cell before any row
    std::uint32_t col = 0, style = 0;
    if (kind->short_form) {
      // After a cell in column 4, a short record lands in column 5.
      col = static_cast<std::uint32_t>(last_col + 1);
    } else if (!f.u32(col)) {
      return refuse();
    }
    if (col >= kMaxCols || !f.u32(style)) return refuse();
    // Set before the value is looked at, because blank cells and non-finite numbers are dropped
    // below yet still take up a column. Otherwise the next short record would land too far left.
    last_col = col;
    // Only the low 24 bits are the style index; the top byte would push it past the end of the
    // list.
    style &= 0xFFFFFF;

    Cell cell;
    bool number = false;
    switch (kind->value) {
      case Value::None: continue;
      case Value::Rk: {
        std::uint32_t rk = 0;
        if (!f.u32(rk)) return refuse();
        cell.number = rk_number(rk);
        number = true;
        break;
      }
      case Value::Real:
        if (!f.f64(cell.number)) return refuse();
        if (!std::isfinite(cell.number)) continue;  // no value a sheet can show
        number = true;
        break;
      case Value::Error: {
        std::uint8_t code = 0;
        if (!f.u8(code)) return refuse();
        cell.type = CellType::Error;
        cell.text = error_text(code);
        break;
      }
      case Value::Bool: {
        std::uint8_t b = 0;
        if (!f.u8(b)) return refuse();
        cell.type = CellType::Bool;
        cell.boolean = b != 0;
        break;
      }
      // Differs from plain text only by a byte ahead of the string; whatever follows the string is
      // not read.
      case Value::RichText: {
        std::uint8_t flags = 0;
        if (!f.u8(flags)) return refuse();
        [[fallthrough]];
      }
      case Value::Text:
        if (!f.wide(cell.text)) return refuse();
        cell.type = CellType::Text;
        break;
      case Value::Shared: {
        std::uint32_t i = 0;
        if (!f.u32(i)) return refuse();
        cell.type = CellType::Text;
        // An index past the list leaves an empty text cell instead of refusing the sheet.
        if (i < cx.shared->size()) cell.text = (*cx.shared)[i];
        break;
      }
    }
    if (number) {
      cell.type = CellType::Number;
      // Only numbers can become dates, and a style past the end of the list leaves a plain number.
      if (style < cx.date_styles->size() && (*cx.date_styles)[style]) {
        cell.type = CellType::Date;
        cell.date = serial_date(cell.number, cx.date1904);
      }
    }
    // Shared texts are charged again for each cell, since every cell holds its own copy: 50 cells
    // showing one 1,000-byte string cost 50,000. Repeated cells count separately here, as
    // duplicates are dropped only after the sort.
    if (++cells > cx.max_cells || !cx.charge(cell.text.size())) return refuse();
    placed.push_back({static_cast<std::uint32_t>(row), col, std::move(cell)});
  }
  if (rs.bad()) return refuse();

  // Rows and cells in order; of a cell given twice the last one counts.
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
  });
  Sheet out;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    // The stable sort keeps equal positions in file order, so skipping a cell whose successor has
    // the same place leaves the last one given.
    if (i + 1 < placed.size() && placed[i + 1].row == placed[i].row &&
        placed[i + 1].col == placed[i].col)
      continue;
    // The sort brings together cells of a row that was opened more than once, so each row index
    // gets a single Row.
    if (out.rows.empty() || out.rows.back().index != placed[i].row)
      out.rows.push_back(Row{placed[i].row, {}});
    out.rows.back().cells.emplace_back(placed[i].col, std::move(placed[i].cell));
  }
  finish_range(out);
  return out;
}

}  // namespace tarvo::spreadsheet::detail
