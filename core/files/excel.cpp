#include "core/files/excel.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace tarvo::excel {
namespace {

Status check(lxw_error e) {
  if (e == LXW_NO_ERROR) return {};
  return fail(workbook_error(lxw_strerror(e)));
}

// zlib's level 2 for the blocks' rows: on sheet XML it is quicker than
// level 1 (it finds longer matches, so it writes fewer codes), and the
// sheet comes out less than a fifth larger than at the writer's level 6.
constexpr int kRowsLevel = 2;

// The cells of a block are written through a pointer into room made once
// a cell (append_at_most): a call of the string's append a piece was most
// of the time of the rows' text.
template <class Write>
void append_at_most(std::string& out, std::size_t most, Write&& write) {
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + most, [&](char* p, std::size_t) {
    return static_cast<std::size_t>(write(p + at) - p);
  });
}

char* put(char* w, std::string_view s) {
  std::memcpy(w, s.data(), s.size());
  return w + s.size();
}

// The most a column's letters take (XFD) and a row's number (1048576).
constexpr std::size_t kColumnLetters = 3;
constexpr std::size_t kRowDigits = 7;

char* put_column(char* w, std::uint32_t col) {
  char letters[kColumnLetters + 1];
  int n = 0;
  for (std::uint32_t c = col + 1; c > 0; c = (c - 1) / 26) letters[n++] = static_cast<char>('A' + (c - 1) % 26);
  while (n > 0) *w++ = letters[--n];
  return w;
}

void append_cell_ref(std::string& out, std::uint32_t row, std::uint32_t col) {
  append_at_most(out, kColumnLetters + kRowDigits, [&](char* w) {
    return std::to_chars(put_column(w, col), w + kColumnLetters + kRowDigits, row + 1).ptr;
  });
}

// The most a number takes as "%.16G": a sign, 17 digits, a point, "E-308".
constexpr std::size_t kNumberChars = 32;

// A number as the writer prints it ("%.16G"); whole numbers, the usual
// case, without the formatting call.
char* put_number(char* w, double v) {
  if (v == std::trunc(v) && std::fabs(v) < 1e16 && !(v == 0 && std::signbit(v)))
    return std::to_chars(w, w + kNumberChars, static_cast<std::int64_t>(v)).ptr;
  char text[kNumberChars + 8];
  int n = std::snprintf(text, sizeof text, "%.16G", v);
  return put(w, std::string_view(text, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(kNumberChars)))));
}

// What one byte of text may become: a control character's _xHHHH_.
constexpr std::size_t kMostPerByte = 7;

// A cell's text as the writer puts it in the file: the control characters
// (below a space, but for tab and line feed) as _xHHHH_, and &, < and > as
// entities. Nothing else changes: the writer leaves a literal "_x0041_" as
// it is, and so does this.
char* put_text(char* w, std::string_view t) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t from = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    auto c = static_cast<unsigned char>(t[i]);
    if (c > '>') continue;
    std::string_view with;
    switch (c) {
      case '&': with = "&amp;"; break;
      case '<': with = "&lt;"; break;
      case '>': with = "&gt;"; break;
      default:
        if (c >= 0x20 || c == '\t' || c == '\n') continue;
    }
    w = put(w, t.substr(from, i - from));
    if (with.empty()) {
      w = put(w, "_x00");
      *w++ = kHex[c >> 4];
      *w++ = kHex[c & 15];
      *w++ = '_';
    } else {
      w = put(w, with);
    }
    from = i + 1;
  }
  return put(w, t.substr(from));
}

// Characters as the writer counts them for its limit: every byte that does
// not continue a UTF-8 sequence.
std::size_t chars_of(std::string_view t) {
  std::size_t n = 0;
  for (char c : t) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

// The bounds of a sheet's cells, for its dimension.
struct CellBounds {
  bool any = false;
  std::uint32_t first_row = 0, last_row = 0;
  std::uint16_t first_col = 0, last_col = 0;

  void add(std::uint32_t r0, std::uint32_t r1, std::uint16_t c0, std::uint16_t c1) {
    if (!any) {
      *this = {true, r0, r1, c0, c1};
      return;
    }
    first_row = std::min(first_row, r0);
    last_row = std::max(last_row, r1);
    first_col = std::min(first_col, c0);
    last_col = std::max(last_col, c1);
  }
};

// The rows of a sheet's blocks, deflated as they come; put into the
// writer's own sheet at the save. Owned by the workbook.
struct SheetRows {
  unsigned number = 0;  // the sheet's place among the workbook's, from 1: its part's name
  std::vector<lxw_format*> column_formats;  // as set_column_width gave them
  bool started = false;  // a block is in
  bool broken = false;   // the compression failed part way
  CellBounds own;        // the writer's cells, all above the blocks'
  CellBounds all;        // and the blocks'
  z_stream z{};
  std::string deflated;
  uLong crc = crc32(0L, Z_NULL, 0);
  std::uint64_t size = 0;

  SheetRows() = default;
  SheetRows(const SheetRows&) = delete;
  SheetRows& operator=(const SheetRows&) = delete;
  ~SheetRows() {
    if (started) deflateEnd(&z);
  }

  // `flush`: Z_NO_FLUSH while rows come, Z_SYNC_FLUSH after the last (the
  // stream then ends on a whole byte, and the sheet's end can follow it).
  bool deflate_more(std::string_view xml, int flush) {
    if (!xml.empty()) crc = crc32_z(crc, reinterpret_cast<const Bytef*>(xml.data()), xml.size());
    size += xml.size();
    constexpr std::size_t kPiece = std::size_t{1} << 30;  // what zlib takes in one call
    do {
      std::string_view piece = xml.substr(0, kPiece);
      xml.remove_prefix(piece.size());
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
      z.avail_in = static_cast<uInt>(piece.size());
      int f = xml.empty() ? flush : Z_NO_FLUSH;
      // Until zlib has taken the piece and had room to spare for its output.
      do {
        std::size_t had = deflated.size();
        std::size_t room = std::max<std::size_t>(piece.size() / 4, 64 * 1024);
        deflated.resize(had + room);
        z.next_out = reinterpret_cast<Bytef*>(deflated.data() + had);
        z.avail_out = static_cast<uInt>(room);
        int r = ::deflate(&z, f);
        deflated.resize(had + room - z.avail_out);
        if (r == Z_STREAM_ERROR) return false;
      } while (z.avail_in > 0 || z.avail_out == 0);
    } while (!xml.empty());
    return true;
  }
};

namespace {

constexpr std::string_view kRowsBroken = "the rows could not be compressed";

// The whole of a deflated text, its own stream: ended on a byte unless it
// is the last of the entry.
std::optional<std::string> deflate_part(std::string_view text, bool last) {
  z_stream z{};
  if (deflateInit2(&z, kRowsLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  std::string out(deflateBound(&z, text.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int r = ::deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  bool ok = last ? r == Z_STREAM_END : (r == Z_OK && z.avail_in == 0 && z.avail_out > 0);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  if (!ok) return std::nullopt;
  return out;
}

// A zip entry's bytes already deflated, in parts, for libzip to copy as
// they are.
struct DeflatedEntry {
  std::string head, tail;  // the writer's text around the rows
  std::array<std::string_view, 3> parts;
  std::size_t part = 0, at = 0;
  zip_stat_t stat{};
  zip_error_t error{};
};

zip_int64_t serve_entry(void* arg, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto& e = *static_cast<DeflatedEntry*>(arg);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      e.part = 0;
      e.at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      auto* out = static_cast<char*>(data);
      zip_uint64_t n = 0;
      while (n < len && e.part < e.parts.size()) {
        std::string_view p = e.parts[e.part].substr(e.at);
        std::size_t take = static_cast<std::size_t>(std::min<zip_uint64_t>(p.size(), len - n));
        std::memcpy(out + n, p.data(), take);
        n += take;
        e.at += take;
        if (e.at == e.parts[e.part].size()) {
          ++e.part;
          e.at = 0;
        }
      }
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &e.error);
      if (!st) return -1;
      *st = e.stat;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&e.error, data, len);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: zip_error_set(&e.error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

std::string range_ref(const CellBounds& b) {
  std::string ref;
  append_cell_ref(ref, b.first_row, b.first_col);
  if (b.first_row != b.last_row || b.first_col != b.last_col) {
    ref += ':';
    append_cell_ref(ref, b.last_row, b.last_col);
  }
  return ref;
}

// The zip's error as a description of the writer's kind.
CoreError zip_failure(zip_t* za) { return workbook_error(zip_error_strerror(zip_get_error(za))); }

CoreError zip_failure(zip_error_t& error) {
  CoreError e = workbook_error(zip_error_strerror(&error));
  zip_error_fini(&error);
  return e;
}

// A workbook's package open in memory, dropped unless it was closed.
struct OpenPackage {
  zip_source_t* bytes = nullptr;
  zip_t* zip = nullptr;
  OpenPackage() = default;
  OpenPackage(const OpenPackage&) = delete;
  OpenPackage& operator=(const OpenPackage&) = delete;
  ~OpenPackage() {
    if (zip) zip_discard(zip);
    if (bytes) zip_source_free(bytes);
  }
};

Result<std::string> entry_text(zip_t* za, zip_uint64_t index, const zip_stat_t& st) {
  zip_file_t* f = zip_fopen_index(za, index, 0);
  if (!f) return fail(zip_failure(za));
  std::string text(static_cast<std::size_t>(st.size), '\0');
  zip_int64_t got = zip_fread(f, text.data(), text.size());
  zip_fclose(f);
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) return fail(zip_failure(za));
  return text;
}

// The writer's own sheet with the blocks' rows before its </sheetData> and
// its dimension made theirs too, as an entry already deflated: the writer's
// text before and after the rows deflated now, the rows as they were.
Result<std::unique_ptr<DeflatedEntry>> sheet_entry(std::string xml, const zip_stat_t& st,
                                                   const SheetRows& rows) {
  std::string head, tail;
  if (std::size_t end = xml.rfind("</sheetData>"); end != std::string::npos) {
    head = xml.substr(0, end);
    tail = xml.substr(end);
  } else if (std::size_t none = xml.find("<sheetData/>"); none != std::string::npos) {
    // A sheet without cells of the writer's own.
    head = xml.substr(0, none) + "<sheetData>";
    tail = "</sheetData>" + xml.substr(none + std::string_view("<sheetData/>").size());
  } else {
    return fail(workbook_error("the sheet has no place for its rows"));
  }
  constexpr std::string_view kDimension = "<dimension ref=\"";
  if (std::size_t d = head.find(kDimension); d != std::string::npos) {
    std::size_t from = d + kDimension.size();
    if (std::size_t to = head.find('"', from); to != std::string::npos)
      head.replace(from, to - from, range_ref(rows.all));
  }
  auto entry = std::make_unique<DeflatedEntry>();
  auto head_z = deflate_part(head, false);
  auto tail_z = deflate_part(tail, true);
  if (!head_z || !tail_z) return fail(workbook_error(kRowsBroken));
  entry->head = std::move(*head_z);
  entry->tail = std::move(*tail_z);
  entry->parts = {entry->head, rows.deflated, entry->tail};
  uLong crc = crc32_z(0L, reinterpret_cast<const Bytef*>(head.data()), head.size());
  crc = crc32_combine(crc, rows.crc, static_cast<z_off_t>(rows.size));
  crc = crc32_combine(crc, crc32_z(0L, reinterpret_cast<const Bytef*>(tail.data()), tail.size()),
                      static_cast<z_off_t>(tail.size()));
  zip_stat_init(&entry->stat);
  entry->stat.valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                      ZIP_STAT_ENCRYPTION_METHOD;
  entry->stat.size = head.size() + rows.size + tail.size();
  entry->stat.comp_size = entry->head.size() + rows.deflated.size() + entry->tail.size();
  entry->stat.comp_method = ZIP_CM_DEFLATE;
  entry->stat.encryption_method = ZIP_EM_NONE;
  entry->stat.crc = static_cast<zip_uint32_t>(crc);
  if (st.valid & ZIP_STAT_MTIME) {
    entry->stat.valid |= ZIP_STAT_MTIME;
    entry->stat.mtime = st.mtime;
  }
  zip_error_init(&entry->error);
  return entry;
}

// The saved workbook with the blocks' rows put into their sheets. The
// other entries of the package are copied as the writer deflated them.
Result<std::vector<std::uint8_t>> put_rows_in(std::vector<std::uint8_t> book,
                                              const std::vector<std::unique_ptr<SheetRows>>& sheets) {
  for (const auto& rows : sheets)
    if (rows->started && (rows->broken || !rows->deflate_more({}, Z_SYNC_FLUSH)))
      return fail(workbook_error(kRowsBroken));
  zip_error_t error;
  zip_error_init(&error);
  OpenPackage pkg;
  pkg.bytes = zip_source_buffer_create(book.data(), book.size(), 0, &error);
  if (!pkg.bytes) return fail(zip_failure(error));
  pkg.zip = zip_open_from_source(pkg.bytes, 0, &error);
  if (!pkg.zip) return fail(zip_failure(error));
  zip_error_fini(&error);
  // Kept past the close, which writes the new package into it.
  zip_source_keep(pkg.bytes);

  std::vector<std::unique_ptr<DeflatedEntry>> entries;  // read by the close
  for (const auto& rows : sheets) {
    if (!rows->started) continue;
    std::string name = "xl/worksheets/sheet" + std::to_string(rows->number) + ".xml";
    zip_int64_t index = zip_name_locate(pkg.zip, name.c_str(), 0);
    zip_stat_t st;
    if (index < 0 || zip_stat_index(pkg.zip, static_cast<zip_uint64_t>(index), 0, &st) < 0)
      return fail(zip_failure(pkg.zip));
    TRY(auto xml, entry_text(pkg.zip, static_cast<zip_uint64_t>(index), st));
    TRY(auto entry, sheet_entry(std::move(xml), st, *rows));
    zip_source_t* src = zip_source_function(pkg.zip, serve_entry, entry.get());
    if (!src) return fail(zip_failure(pkg.zip));
    entries.push_back(std::move(entry));
    if (zip_file_replace(pkg.zip, static_cast<zip_uint64_t>(index), src, 0) < 0) {
      zip_source_free(src);
      return fail(zip_failure(pkg.zip));
    }
  }
  if (zip_close(pkg.zip) < 0) return fail(zip_failure(pkg.zip));
  pkg.zip = nullptr;

  zip_stat_t st;
  if (zip_source_stat(pkg.bytes, &st) < 0 || zip_source_open(pkg.bytes) < 0)
    return fail(workbook_error(zip_error_strerror(zip_source_error(pkg.bytes))));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(st.size));
  zip_int64_t got = zip_source_read(pkg.bytes, out.data(), out.size());
  zip_source_close(pkg.bytes);
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size)
    return fail(workbook_error(zip_error_strerror(zip_source_error(pkg.bytes))));
  return out;
}

}  // namespace

CoreError workbook_error(std::string_view description) {
  std::string text = "مش قادرين نعمل ملف الإكسل: ";
  text += description;
  return CoreError::conflict(std::move(text));
}

Status Sheet::right_to_left() {
  worksheet_right_to_left(s_);
  return {};
}

Status Sheet::cells_allowed() const {
  if (rows_ && rows_->started) return check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
  return {};
}

Status Sheet::write_string(std::uint32_t row, std::uint16_t col, std::string_view text,
                           std::optional<Format> fmt) {
  if (text.empty()) return {};
  TRY(cells_allowed());
  // The writer wants a terminated string; one buffer per thread serves every
  // cell of an export instead of an allocation per cell.
  thread_local std::string z;
  z.assign(text.data(), text.size());
  return check(worksheet_write_string(s_, row, col, z.c_str(), fmt ? fmt->f_ : nullptr));
}

Status Sheet::write_number(std::uint32_t row, std::uint16_t col, double value,
                           std::optional<Format> fmt) {
  TRY(cells_allowed());
  return check(worksheet_write_number(s_, row, col, value, fmt ? fmt->f_ : nullptr));
}

Status Sheet::write_formula(std::uint32_t row, std::uint16_t col, std::string_view formula,
                            double result, std::optional<Format> fmt) {
  TRY(cells_allowed());
  std::string z(formula);
  return check(
      worksheet_write_formula_num(s_, row, col, z.c_str(), fmt ? fmt->f_ : nullptr, result));
}

Status Sheet::set_column_width(std::uint16_t col, double width, std::optional<Format> fmt) {
  TRY(check(worksheet_set_column(s_, col, col, width, fmt ? fmt->f_ : nullptr)));
  // The writer gives a cell without a format its column's format, and so do
  // blocks, which write its number in the styles as they are filled: the
  // format takes its number now, the same whether blocks follow or not,
  // rather than at the first cell that uses it.
  if (fmt) lxw_format_get_xf_index(fmt->f_);
  if (rows_) {
    if (rows_->column_formats.size() <= col) rows_->column_formats.resize(col + 1u);
    rows_->column_formats[col] = fmt ? fmt->f_ : nullptr;
  }
  return {};
}

Status Sheet::freeze_panes(std::uint32_t row, std::uint16_t col) {
  worksheet_freeze_panes(s_, row, col);
  return {};
}

Status Sheet::write_rows(const RowBlock& block) {
  if (!rows_) return fail(workbook_error("rows in blocks need a row-by-row workbook"));
  if (block.fault_) return check(static_cast<lxw_error>(block.fault_));
  if (block.empty()) return {};
  SheetRows& rows = *rows_;
  if (rows.broken) return fail(workbook_error(kRowsBroken));
  if (!rows.started) {
    // The writer's cells so far are all it will have: it takes none after this.
    if (s_->dim_rowmin != LXW_ROW_MAX && s_->dim_colmin != LXW_COL_MAX)
      rows.own.add(s_->dim_rowmin, s_->dim_rowmax, s_->dim_colmin, s_->dim_colmax);
    rows.all = rows.own;
    if (deflateInit2(&rows.z, kRowsLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return fail(workbook_error(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
    rows.started = true;
  }
  if (rows.all.any && block.first_row_ <= rows.all.last_row)
    return check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
  if (!rows.deflate_more(block.xml_, Z_NO_FLUSH) ||
      (block.row_open_ && !rows.deflate_more("</row>", Z_NO_FLUSH))) {
    rows.broken = true;
    return fail(workbook_error(kRowsBroken));
  }
  rows.all.add(block.first_row_, block.last_row_, block.first_col_, block.last_col_);
  return {};
}

RowBlock::RowBlock(const Sheet& sheet) {
  if (!sheet.rows_) return;
  for (lxw_format* f : sheet.rows_->column_formats) {
    std::int32_t style = f ? lxw_format_get_xf_index(f) : 0;
    column_styles_.push_back(style > 0 ? " s=\"" + std::to_string(style) + "\"" : "");
    column_style_size_ = std::max(column_style_size_, column_styles_.back().size());
  }
}

void RowBlock::clear() {
  xml_.clear();
  row_started_ = false;
  row_open_ = false;
  fault_ = 0;
}

void RowBlock::refuse(int lxw_error) {
  if (!fault_) fault_ = lxw_error;
}

void RowBlock::start_row(std::uint32_t row) {
  if (fault_) return;
  if (row >= LXW_ROW_MAX || (row_started_ && row <= row_))
    return refuse(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
  if (row_open_) append_at_most(xml_, 6, [](char* w) { return put(w, "</row>"); });
  row_open_ = false;
  row_started_ = true;
  row_ = row;
  next_col_ = 0;
  row_ref_size_ = static_cast<std::uint8_t>(
      std::to_chars(row_ref_, row_ref_ + sizeof row_ref_, row + 1).ptr - row_ref_);
}

bool RowBlock::fits(std::uint16_t col) {
  if (fault_) return false;
  if (!row_started_ || col >= LXW_COL_MAX || col < next_col_) {
    refuse(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
    return false;
  }
  return true;
}

bool RowBlock::take_cell(std::uint16_t col) {
  next_col_ = col + 1u;
  if (xml_.empty()) {
    first_row_ = row_;
    first_col_ = last_col_ = col;
  }
  first_col_ = std::min(first_col_, col);
  last_col_ = std::max(last_col_, col);
  if (row_open_) return false;
  last_row_ = row_;
  row_open_ = true;
  return true;
}

char* RowBlock::put_opening(char* w, std::uint16_t col, bool row_first) const {
  std::string_view number(row_ref_, row_ref_size_);
  if (row_first) {
    w = put(w, "<row r=\"");
    w = put(w, number);
    w = put(w, "\">");
  }
  w = put(w, "<c r=\"");
  w = put_column(w, col);
  w = put(w, number);
  *w++ = '"';
  if (col < column_styles_.size()) w = put(w, column_styles_[col]);
  return w;
}

// The most a cell's opening takes: its row's element, its reference, its style.
constexpr std::size_t kCellOpening = 2 * (kColumnLetters + kRowDigits) + 40;

void RowBlock::write_string(std::uint16_t col, std::string_view text) {
  // The writer is given a terminated string, which ends at a NUL.
  text = text.substr(0, text.find('\0'));
  if (text.empty() || !fits(col)) return;
  if (text.size() > kMaxCellChars && chars_of(text) > kMaxCellChars)
    return refuse(LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED);
  // White space at either end is kept where the writer keeps it: it looks
  // after its escapes, when of the spaces it knows only these three are left.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  constexpr std::string_view kKept = " t=\"inlineStr\"><is><t xml:space=\"preserve\">";
  constexpr std::string_view kPlain = " t=\"inlineStr\"><is><t>";
  constexpr std::string_view kEnd = "</t></is></c>";
  const bool kept = space(text.front()) || space(text.back());
  std::size_t most = kCellOpening + column_style_size_ + kKept.size() +
                     kMostPerByte * text.size() + kEnd.size();
  const bool row_first = take_cell(col);
  append_at_most(xml_, most, [&](char* w) {
    w = put_opening(w, col, row_first);
    w = put(w, kept ? kKept : kPlain);
    w = put_text(w, text);
    return put(w, kEnd);
  });
}

void RowBlock::write_number(std::uint16_t col, double value) {
  if (!fits(col)) return;
  const bool row_first = take_cell(col);
  append_at_most(xml_, kCellOpening + column_style_size_ + kNumberChars + 16, [&](char* w) {
    w = put(put_opening(w, col, row_first), "><v>");
    return put(put_number(w, value), "</v></c>");
  });
}

Result<Workbook> Workbook::create() { return open_new(false); }

Result<Workbook> Workbook::create_row_by_row() { return open_new(true); }

Result<Workbook> Workbook::open_new(bool row_by_row) {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(workbook_error(ec.message()));
  std::string path = (dir / "tarvo-xlsx-XXXXXX.xlsx").string();
  int fd = mkstemps(path.data(), 5);  // private (0600) and unique
  if (fd < 0) return fail(workbook_error(std::strerror(errno)));
  ::close(fd);
  std::string tmpdir = dir.string();
  lxw_workbook_options opts{};
  opts.tmpdir = tmpdir.data();
  opts.constant_memory = row_by_row ? LXW_TRUE : LXW_FALSE;
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &opts);
  if (!wb) {
    std::filesystem::remove(path, ec);
    return fail(workbook_error("the workbook could not be created"));
  }
  return Workbook(wb, std::move(path), row_by_row);
}

Workbook::Workbook(lxw_workbook* wb, std::string path, bool row_by_row)
    : wb_(wb), path_(std::move(path)), row_by_row_(row_by_row) {}

Workbook::Workbook(Workbook&& o) noexcept
    : wb_(o.wb_), path_(std::move(o.path_)), row_by_row_(o.row_by_row_), rows_(std::move(o.rows_)) {
  o.wb_ = nullptr;
  o.path_.clear();
  o.rows_.clear();
}

Workbook::~Workbook() {
  if (wb_) {
    // Freeing a workbook that was never saved leaves each row-by-row
    // sheet's scratch stream open: a descriptor and a deleted file of the
    // rows so far, kept until the program ends.
    lxw_worksheet* s = nullptr;
    LXW_FOREACH_WORKSHEET(s, wb_) {
      if (s->optimize_tmpfile) {
        std::fclose(s->optimize_tmpfile);
        s->optimize_tmpfile = nullptr;
      }
    }
    lxw_workbook_free(wb_);
  }
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
}

Result<Sheet> Workbook::add_sheet(std::string_view name) {
  if (!wb_) return fail(workbook_error("the workbook is already saved"));
  std::string z(name);
  TRY(check(workbook_validate_sheet_name(wb_, z.c_str())));
  lxw_worksheet* s = workbook_add_worksheet(wb_, z.c_str());
  if (!s) return fail(workbook_error("the worksheet could not be added"));
  // A row-by-row sheet sends its rows through this stream, a call or more a
  // cell; one thread writes a workbook, so stdio's lock on every call goes.
  if (FILE* rows = s->optimize_tmpfile) __fsetlocking(rows, FSETLOCKING_BYCALLER);
  if (!row_by_row_) return Sheet(s, nullptr);
  auto rows = std::make_unique<SheetRows>();
  // The writer names its sheets' parts by their place, from 1.
  rows->number = static_cast<unsigned>(rows_.size() + 1);
  rows_.push_back(std::move(rows));
  return Sheet(s, rows_.back().get());
}

Result<Format> Workbook::add_format(const FormatStyle& style) {
  if (!wb_) return fail(workbook_error("the workbook is already saved"));
  lxw_format* f = workbook_add_format(wb_);
  if (!f) return fail(workbook_error(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
  if (style.bold) format_set_bold(f);
  if (style.font_size > 0) format_set_font_size(f, style.font_size);
  if (!style.num_format.empty()) format_set_num_format(f, style.num_format.c_str());
  if (style.center) format_set_align(f, LXW_ALIGN_CENTER);
  if (style.wrap) format_set_text_wrap(f);
  return Format(f);
}

Result<std::vector<std::uint8_t>> Workbook::save() {
  if (!wb_) return fail(workbook_error("the workbook is already saved"));
  lxw_error e = workbook_close(wb_);  // frees the workbook in every case
  wb_ = nullptr;
  TRY(check(e));
  std::ifstream in(path_, std::ios::binary | std::ios::ate);
  if (!in) return fail(workbook_error("the saved workbook could not be read back"));
  // One read of the file's size, not a character at a time.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bool bad = !in || in.gcount() != static_cast<std::streamsize>(bytes.size());
  in.close();
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  path_.clear();
  if (bad) return fail(workbook_error("the saved workbook could not be read back"));
  bool blocks = std::any_of(rows_.begin(), rows_.end(), [](const auto& r) { return r->started; });
  if (!blocks) return bytes;
  return put_rows_in(std::move(bytes), rows_);
}

}  // namespace tarvo::excel
