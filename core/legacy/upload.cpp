#include "core/legacy/upload.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/base/text.h"

namespace tarvo::legacy {
namespace {

CoreError file_error(std::string_view message) {
  return CoreError::validation({FieldError{"file", std::string(message)}});
}

bool ends_with_ascii_nocase(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  auto t = s.substr(s.size() - tail.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    char ch = t[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != tail[i]) return false;
  }
  return true;
}

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_at(std::span<const std::uint8_t> s, std::size_t i) {
  std::uint8_t b = s[i];
  if (b < 0x80) return 1;
  std::size_t n;
  char32_t cp;
  if ((b & 0xE0) == 0xC0) { n = 2; cp = b & 0x1F; }
  else if ((b & 0xF0) == 0xE0) { n = 3; cp = b & 0x0F; }
  else if ((b & 0xF8) == 0xF0) { n = 4; cp = b & 0x07; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool valid_utf8(std::span<const std::uint8_t> s) {
  for (std::size_t i = 0; i < s.size();) {
    auto n = utf8_at(s, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string utf8_replacing(std::span<const std::uint8_t> s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (auto n = utf8_at(s, i)) {
      out.append(reinterpret_cast<const char*>(s.data() + i), n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;  // WHATWG replaces per maximal subpart; one byte at a time is close enough here
    }
  }
  return out;
}

std::string utf16(std::span<const std::uint8_t> s, bool big) {
  std::string out;
  out.reserve(s.size());
  auto unit = [&](std::size_t i) -> char32_t {
    return big ? (s[i] << 8 | s[i + 1]) : (s[i + 1] << 8 | s[i]);
  };
  std::size_t i = 0;
  for (; i + 1 < s.size(); i += 2) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < s.size()) {
      char32_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) out += "\xEF\xBF\xBD";
    else text::append_utf8(out, u);
  }
  if (i < s.size()) out += "\xEF\xBF\xBD";  // an odd last byte
  return out;
}

// windows-1256 defines all 256 bytes, so iconv never meets an invalid one.
std::string windows_1256(std::span<const std::uint8_t> s) {
  static const std::array<char32_t, 128> high = [] {
    std::array<char32_t, 128> t{};
    iconv_t cd = iconv_open("UTF-32LE", "CP1256");
    for (int b = 0; b < 128; ++b) {
      char in = static_cast<char>(0x80 + b);
      std::uint8_t outb[4]{};
      char* ip = &in;
      char* op = reinterpret_cast<char*>(outb);
      std::size_t il = 1, ol = 4;
      if (cd != reinterpret_cast<iconv_t>(-1) && iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1))
        t[b] = outb[0] | outb[1] << 8 | outb[2] << 16 | static_cast<char32_t>(outb[3]) << 24;
      else
        t[b] = 0xFFFD;
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    return t;
  }();
  std::string out;
  out.reserve(s.size() * 2);
  for (std::uint8_t b : s) {
    if (b < 0x80) out += static_cast<char>(b);
    else text::append_utf8(out, high[b - 0x80]);
  }
  return out;
}

// What the reader builds for the import, in all sheets: every cell of a row
// up to its last one (the empty ones before it are built too) and the text.
struct Budget {
  spreadsheet::Limits limits = upload_limits();
  std::size_t cells = 0, text = 0;
  bool charge(std::size_t more_cells, std::size_t more_text) {
    cells += more_cells;
    text += more_text;
    return cells <= limits.max_cells && text <= limits.max_text_bytes;
  }
};

// The records past the first `keep` that hold anything, only counted.
struct CutRecords {
  std::size_t count = 0;
  std::size_t first = 0;
};

// The records of the text, the first `keep` built and the rest only
// counted; none when what it builds passes the budget.
std::optional<std::vector<std::vector<std::string>>> split_csv_within(
    std::string_view t, char delim, std::size_t keep, Budget& budget, CutRecords& cut) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> record;
  std::string field;
  std::size_t fields = 0;  // of the current record, built or not
  bool quoted = false;
  bool filled = false;  // a record past `keep` holds something
  std::size_t total = 0;
  cut = {};
  auto end_field = [&] {
    ++fields;
    if (total < keep) {
      if (!budget.charge(1, field.size())) return false;
      record.push_back(std::move(field));
    } else if (!filled && !text::trim(field).empty()) {
      filled = true;
    }
    field.clear();
    return true;
  };
  auto end_record = [&] {
    if (!end_field()) return false;
    if (total < keep) out.push_back(std::move(record));
    if (filled && cut.count++ == 0) cut.first = total;
    filled = false;
    record.clear();
    fields = 0;
    ++total;
    return true;
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    char ch = t[i];
    if (quoted) {
      if (ch != '"') { field += ch; continue; }
      if (i + 1 < t.size() && t[i + 1] == '"') { field += '"'; ++i; continue; }
      quoted = false;
      continue;  // the next character is read unquoted
    }
    if (ch == '"' && field.empty()) { quoted = true; continue; }
    if (ch == delim) {
      if (!end_field()) return std::nullopt;
      continue;
    }
    if (ch == '\n') {
      if (!end_record()) return std::nullopt;
      continue;
    }
    if (ch == '\r') continue;
    field += ch;
  }
  if ((!field.empty() || fields > 0) && !end_record()) return std::nullopt;
  return out;
}

std::optional<LegacySheet> csv_sheet(std::span<const std::uint8_t> bytes, Budget& budget) {
  std::string t = decode_text(bytes);
  CutRecords cut;
  auto records = split_csv_within(t, csv_delimiter(t), kMaxReadRows, budget, cut);
  if (!records) return std::nullopt;
  LegacySheet sheet{"CSV", {}, cut.count, cut.first};
  sheet.rows.reserve(records->size());
  for (const auto& rec : *records) {
    std::vector<LegacyCell> row;
    row.reserve(rec.size());
    for (const auto& f : rec) row.push_back(csv_cell(f));
    sheet.rows.push_back(std::move(row));
  }
  return sheet;
}

// A workbook sheet: empty rows above the used range, then at most
// kMaxReadRows rows of it. Each row ends at its own last filled cell, so one
// cell far to the right cannot widen every row (later steps read a missing
// cell as empty); the cells before it are built and charged to the budget
// before any is made, so rows of one far cell are refused, not built.
std::optional<LegacySheet> book_sheet(std::string name, const spreadsheet::Sheet& s, Budget& budget) {
  LegacySheet out{std::move(name), {}, 0, 0};
  if (s.empty()) return out;
  std::uint32_t span = s.last_row - s.first_row + 1;
  std::uint32_t kept = std::min<std::uint32_t>(span, kMaxReadRows);
  if (!budget.charge(static_cast<std::size_t>(s.first_row) + kept, 0)) return std::nullopt;
  out.rows.resize(static_cast<std::size_t>(s.first_row) + kept);
  for (const auto& r : s.rows) {
    if (r.index >= s.first_row + kept) {
      if (std::ranges::any_of(r.cells, [](const auto& c) { return has_content(cell_text(c.second)); }) &&
          out.rows_cut++ == 0)
        out.first_cut_row = r.index;
      continue;
    }
    std::size_t text = 0;
    for (const auto& [col, cell] : r.cells) text += cell.text.size();
    if (!budget.charge(r.cells.back().first + 1, text)) return std::nullopt;
    auto& row = out.rows[r.index];
    row.resize(r.cells.back().first + 1);
    for (const auto& [col, cell] : r.cells) row[col] = cell_text(cell);
    while (!row.empty() && row.back().kind == LegacyCell::Kind::Empty) row.pop_back();
  }
  return out;
}

}  // namespace

spreadsheet::Limits upload_limits() {
  spreadsheet::Limits l;
  l.max_cells = 2'000'000;
  return l;
}

std::string decode_text(std::span<const std::uint8_t> b) {
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) b = b.subspan(3);
  if (valid_utf8(b)) return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return utf8_replacing(b.subspan(3));
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return utf16(b.subspan(2), false);
  if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) return utf16(b.subspan(2), true);
  return windows_1256(b);
}

char csv_delimiter(std::string_view t) {
  std::size_t lines = 0, end = 0;
  while (end < t.size() && lines < 10) {
    auto lf = t.find('\n', end);
    ++lines;
    end = lf == std::string_view::npos ? t.size() : lf + 1;
  }
  auto sample = t.substr(0, end);
  std::size_t comma = std::count(sample.begin(), sample.end(), ',');
  std::size_t semi = std::count(sample.begin(), sample.end(), ';');
  std::size_t tab = std::count(sample.begin(), sample.end(), '\t');
  char best = ',';
  std::size_t most = comma;
  if (semi >= most) { best = ';'; most = semi; }
  if (tab >= most) best = '\t';
  return best;
}

std::vector<std::vector<std::string>> split_csv(std::string_view t, char delim) {
  Budget unlimited;
  unlimited.limits.max_cells = unlimited.limits.max_text_bytes = SIZE_MAX;
  CutRecords none;
  return *split_csv_within(t, delim, SIZE_MAX, unlimited, none);
}

LegacyCell csv_cell(std::string_view f) {
  auto t = text::trim(f);
  if (t.empty()) return {};
  if (t.size() >= 2 && t[0] == '0' && t[1] != '.') return LegacyCell::text_cell(std::string(t));
  if (values::strip_currency(t)) return LegacyCell::number_cell(std::string(t));
  return LegacyCell::text_cell(std::string(t));
}

LegacyCell cell_text(const spreadsheet::Cell& c) {
  using spreadsheet::CellType;
  switch (c.type) {
    case CellType::Number: return LegacyCell::number_cell(spreadsheet::number_text(c.number));
    case CellType::Bool: return LegacyCell::text_cell(c.boolean ? "true" : "false");
    case CellType::Date:
      if (c.date) return LegacyCell::date_cell(*c.date);
      return LegacyCell::number_cell(spreadsheet::number_text(c.number));
    case CellType::IsoDate:
      if (auto d = time::parse_date(std::string_view(c.text).substr(0, 10))) return LegacyCell::date_cell(*d);
      return LegacyCell::text_cell(c.text);
    case CellType::Error: return {};
    case CellType::Text: break;
  }
  if (text::trim(c.text).empty()) return {};
  return LegacyCell::text_cell(c.text);
}

Result<std::vector<LegacySheet>> read_upload(std::string_view file_name,
                                             std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxUploadBytes) return fail(file_error(kFileTooLarge));
  if (bytes.empty()) return fail(file_error(kFileEmpty));
  std::vector<LegacySheet> sheets;
  Budget budget;
  bool as_text = ends_with_ascii_nocase(file_name, ".csv") || ends_with_ascii_nocase(file_name, ".txt");
  if (!as_text) {
    if (auto book = spreadsheet::Book::open(bytes, upload_limits())) {
      const auto names = book->sheet_names();
      for (std::size_t i = 0; i < names.size(); ++i) {
        // The book lists no chart sheet: one listed that cannot be read or
        // passes the caps refuses the book, or what is left would be analysed
        // as the shop's whole file and that sheet dropped without a word.
        auto s = book->sheet(i);
        if (!s) return fail(file_error(kFileUnreadable));
        auto built = book_sheet(names[i], *s, budget);
        if (!built) return fail(file_error(kFileUnreadable));
        sheets.push_back(std::move(*built));
      }
      if (!sheets.empty()) return sheets;
    }
    auto head = bytes.first(std::min<std::size_t>(bytes.size(), 4096));
    if (std::find(head.begin(), head.end(), 0) != head.end()) return fail(file_error(kFileUnreadable));
  }
  Budget csv_budget;  // what a refused workbook built does not count
  auto read = csv_sheet(bytes, csv_budget);
  if (!read) return fail(file_error(kFileUnreadable));
  LegacySheet csv = std::move(*read);
  bool any = std::ranges::any_of(csv.rows, [](const auto& row) {
    return std::ranges::any_of(row, [](const LegacyCell& c) { return has_content(c); });
  });
  if (!any) return fail(file_error(kFileEmpty));
  sheets.push_back(std::move(csv));
  return sheets;
}

}  // namespace tarvo::legacy
