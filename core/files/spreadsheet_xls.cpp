#include "core/files/spreadsheet_xls.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <freexl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/text.h"

namespace tarvo::spreadsheet::detail {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFA;

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The compound file container, enough to find one stream. Every sector id
// and chain is checked against the file's size; a chain longer than the
// file has sectors is a loop.
class Compound {
 public:
  static std::optional<Compound> open(Bytes b) {
    if (b.size() < 512 || std::memcmp(b.data(), kSignature, 8) != 0) return std::nullopt;
    Compound c;
    c.b_ = b;
    if (u16(&b[0x1C]) != 0xFFFE) return std::nullopt;
    std::uint16_t shift = u16(&b[0x1E]);
    if (shift != 9 && shift != 12) return std::nullopt;
    c.sector_ = std::size_t{1} << shift;
    c.mini_shift_ = u16(&b[0x20]);
    if (c.mini_shift_ != 6) return std::nullopt;
    c.cutoff_ = u32(&b[0x38]);
    if (b.size() < c.sector_) return std::nullopt;
    c.sectors_ = b.size() / c.sector_ - 1;

    std::uint32_t fat_count = u32(&b[0x2C]);
    if (fat_count > c.sectors_) return std::nullopt;
    std::vector<std::uint32_t> fat_ids;
    for (std::size_t i = 0; i < 109 && fat_ids.size() < fat_count; ++i)
      fat_ids.push_back(u32(&b[0x4C + 4 * i]));
    std::uint32_t difat = u32(&b[0x44]);
    std::size_t per = c.sector_ / 4 - 1;
    for (std::size_t steps = 0; fat_ids.size() < fat_count; ++steps) {
      if (steps > c.sectors_ || difat >= c.sectors_) return std::nullopt;
      const std::uint8_t* s = c.at(difat);
      for (std::size_t i = 0; i < per && fat_ids.size() < fat_count; ++i)
        fat_ids.push_back(u32(s + 4 * i));
      difat = u32(s + 4 * per);
    }
    c.fat_.reserve(fat_ids.size() * (c.sector_ / 4));
    for (auto id : fat_ids) {
      if (id >= c.sectors_) return std::nullopt;
      const std::uint8_t* s = c.at(id);
      for (std::size_t i = 0; i < c.sector_ / 4; ++i) c.fat_.push_back(u32(s + 4 * i));
    }

    auto dir = c.chain_bytes(u32(&b[0x30]));
    if (!dir || dir->size() < 128) return std::nullopt;
    // libfreexl converts each entry's name by the length the entry gives
    // into a buffer of 64 bytes' worth: a longer one is no compound file.
    for (std::size_t off = 0; off + 128 <= dir->size(); off += 128)
      if (u16(dir->data() + off + 64) > 64) return std::nullopt;
    c.dir_ = std::move(*dir);
    c.version_ = u16(&b[0x1A]);
    c.mini_fat_start_ = u32(&b[0x3C]);
    return c;
  }

  // The bytes of the one stream that has one of these names (ASCII, any
  // case). A file with two of them is refused: which one libfreexl reads is
  // its own business, and the scan must read that same one.
  std::optional<std::vector<std::uint8_t>> stream(std::initializer_list<std::string_view> names) const {
    const std::uint8_t* hit = nullptr;
    for (std::size_t off = 0; off + 128 <= dir_.size(); off += 128) {
      const std::uint8_t* e = &dir_[off];
      if (e[66] != 2) continue;  // not a stream
      std::size_t len = u16(e + 64);
      for (auto want : names) {
        if (len < 2 || len > 64 || (len - 2) / 2 != want.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < want.size() && same; ++i) {
          std::uint16_t ch = u16(e + 2 * i);
          same = ch < 128 && std::tolower(ch) == std::tolower(static_cast<unsigned char>(want[i]));
        }
        if (!same) continue;
        if (hit) return std::nullopt;
        hit = e;
      }
    }
    if (!hit) return std::nullopt;
    std::uint64_t size = version_ == 3 ? u32(hit + 120) : (u32(hit + 120) | (std::uint64_t{u32(hit + 124)} << 32));
    std::uint32_t start = u32(hit + 116);
    if (size < cutoff_) return mini_stream(start, size);
    auto data = chain_bytes(start);
    if (!data || data->size() < size) return std::nullopt;
    data->resize(static_cast<std::size_t>(size));
    return data;
  }

 private:
  const std::uint8_t* at(std::uint32_t id) const { return b_.data() + (std::size_t{id} + 1) * sector_; }

  std::optional<std::vector<std::uint8_t>> chain_bytes(std::uint32_t id) const {
    std::vector<std::uint8_t> out;
    for (std::size_t steps = 0; id != kEndOfChain; ++steps) {
      if (steps >= sectors_ || id >= sectors_ || id >= fat_.size()) return std::nullopt;
      const std::uint8_t* s = at(id);
      out.insert(out.end(), s, s + sector_);
      id = fat_[id];
      if (id > kMaxRegular && id != kEndOfChain) return std::nullopt;
    }
    return out;
  }

  std::optional<std::vector<std::uint8_t>> mini_stream(std::uint32_t id, std::uint64_t size) const {
    const std::uint8_t* root = &dir_[0];
    if (root[66] != 5) return std::nullopt;
    auto container = chain_bytes(u32(root + 116));
    auto minifat_bytes = chain_bytes(mini_fat_start_);
    if (!container || !minifat_bytes) return std::nullopt;
    std::size_t mini = std::size_t{1} << mini_shift_;
    std::size_t count = container->size() / mini;
    std::vector<std::uint8_t> out;
    for (std::size_t steps = 0; out.size() < size; ++steps) {
      if (id == kEndOfChain || steps >= count || id >= count || std::size_t{id} * 4 + 4 > minifat_bytes->size())
        return std::nullopt;
      const std::uint8_t* s = container->data() + std::size_t{id} * mini;
      out.insert(out.end(), s, s + mini);
      id = u32(minifat_bytes->data() + std::size_t{id} * 4);
    }
    out.resize(static_cast<std::size_t>(size));
    return out;
  }

  Bytes b_;
  std::size_t sector_ = 512;
  std::size_t sectors_ = 0;
  std::uint16_t mini_shift_ = 6;
  std::uint16_t version_ = 3;
  std::uint32_t cutoff_ = 4096;
  std::uint32_t mini_fat_start_ = kEndOfChain;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint8_t> dir_;
};

// A BIFF8 unicode string whose characters may run on into CONTINUE records;
// each continuation starts with a fresh flags byte. `pieces[0]` starts at
// the character count.
std::optional<std::string> biff8_string(const std::vector<Bytes>& pieces) {
  if (pieces.empty() || pieces[0].size() < 3) return std::nullopt;
  std::size_t left = u16(pieces[0].data());
  std::uint8_t flags = pieces[0][2];
  std::size_t pos = 3;
  if (flags & 0x08) pos += 2;  // rich text run count
  if (flags & 0x04) pos += 4;  // phonetic block size
  std::u16string units;
  std::size_t piece = 0;
  while (left > 0) {
    Bytes p = pieces[piece];
    bool wide = flags & 0x01;
    std::size_t width = wide ? 2 : 1;
    while (left > 0 && pos + width <= p.size()) {
      units += wide ? static_cast<char16_t>(u16(&p[pos])) : static_cast<char16_t>(p[pos]);
      pos += width;
      --left;
    }
    if (left == 0) break;
    if (++piece >= pieces.size() || pieces[piece].empty()) return std::nullopt;
    flags = pieces[piece][0];
    pos = 1;
  }
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t cp = units[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    text::append_utf8(out, cp);
  }
  return out;
}

std::string error_code(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return "#ERROR";
  }
}

// What the scan of the workbook stream found.
struct Scan {
  bool date1904 = false;
  std::uint64_t grid = 0;                    // sum of the sheets' declared areas
  std::vector<std::vector<Placed>> cells;    // per worksheet: booleans, errors, formulas
};

// The BIFF records the scan reads.
namespace biff_record {
enum : std::uint16_t {
  kBof = 0x0809, kEof = 0x000A, kFilePass = 0x002F, kDateMode = 0x0022, kSheet = 0x0085,
  kXf = 0x00E0, kFormat = 0x041E, kDimension = 0x0200, kBoolErr = 0x0205, kFormula = 0x0006,
  kString = 0x0207, kContinue = 0x003C, kLabel = 0x0204,
};
}  // namespace biff_record

// The scan as it walks the stream.
struct Scanner {
  const std::vector<std::uint8_t>& s;
  std::size_t max_cells;
  Scan out;
  std::map<std::uint32_t, std::size_t> sheet_at;  // stream offset of a worksheet's BOF -> index
  std::vector<std::uint16_t> xf_format;
  std::map<std::uint16_t, bool> custom_date;
  std::vector<int> stack;  // -2 globals, -1 a substream we skip, else a worksheet
  int biff = 0;
  std::size_t extra = 0;
  std::optional<Placed> pending;  // a formula whose text result follows
  // libfreexl reads every record into one buffer and takes a DIMENSION's
  // fields from it whatever the record's length: a short one reads what the
  // records before it left there.
  std::array<std::uint8_t, 14> held{};
  // DIMENSION records met in each open substream (and outside any).
  std::vector<int> dims{0};

  bool date_xf(std::uint16_t xf) const {
    if (xf >= xf_format.size()) return false;
    auto f = xf_format[xf];
    auto c = custom_date.find(f);
    return c != custom_date.end() ? c->second : builtin_date(f);
  }
  Read<void> place(int sheet, Placed p) {
    if (++extra > max_cells) return std::unexpected(Failure::NotWorkbook);
    out.cells[static_cast<std::size_t>(sheet)].push_back(std::move(p));
    return {};
  }
};

// A BOF: the first names the BIFF version and opens the globals; a later
// one opens a worksheet the globals listed, or a substream skipped.
Read<void> open_substream(Scanner& sc, Bytes d, std::size_t here) {
  if (sc.stack.empty() && sc.biff == 0) {
    std::uint16_t vers = d.size() >= 2 ? u16(d.data()) : 0;
    if (vers == 0x0600) sc.biff = 8;
    else if (vers == 0x0500) sc.biff = 5;
    else return std::unexpected(Failure::NotWorkbook);
    sc.stack.push_back(-2);
  } else {
    auto it = sc.sheet_at.find(static_cast<std::uint32_t>(here));
    sc.stack.push_back(sc.stack.empty() && it != sc.sheet_at.end() ? static_cast<int>(it->second) : -1);
  }
  sc.dims.push_back(0);
  sc.pending.reset();
  return {};
}

void close_substream(Scanner& sc) {
  if (!sc.stack.empty()) sc.stack.pop_back(), sc.dims.pop_back();
  sc.pending.reset();
}

// libfreexl copies a FORMAT's or a LABEL's text by the length it declares,
// past the end of the record (and of its buffer) if told to: a text longer
// than its record refuses the book.
Read<void> check_text_length(const Scanner& sc, std::uint16_t type, Bytes d) {
  const std::size_t len = d.size();
  const std::size_t at = type == biff_record::kFormat ? 2 : 6;  // the text's length
  std::size_t need = 0;
  if (sc.biff == 8 && len >= at + 3)
    need = at + 3 + std::size_t{u16(d.data() + at)} * (d[at + 2] & 1 ? 2 : 1);
  else if (sc.biff == 5 && type == biff_record::kFormat && len >= 3)
    need = 3 + std::size_t{d[2]};
  else if (sc.biff == 5 && len >= at + 2)
    need = at + 2 + std::size_t{u16(d.data() + at)};
  else
    return std::unexpected(Failure::NotWorkbook);
  if (need > len) return std::unexpected(Failure::NotWorkbook);
  return {};
}

// libfreexl allocates every declared grid, wherever it sits; the larger of
// the layouts the length and the BOF's version name.
Read<void> count_dimension(Scanner& sc, Bytes d) {
  auto area = [&](bool biff8) {
    return biff8 ? std::uint64_t{u32(sc.held.data() + 4)} * u16(sc.held.data() + 10)
                 : std::uint64_t{u16(sc.held.data() + 2)} * u16(sc.held.data() + 6);
  };
  sc.out.grid += std::max(area(d.size() >= 14), area(sc.biff == 8));
  // libfreexl keeps only the last grid of a sheet and loses the others.
  if (++sc.dims.back() > 1) return std::unexpected(Failure::NotWorkbook);
  return {};
}

// The globals: encryption, the date mode, the worksheets, and which cell
// formats are dates.
Read<void> read_globals_record(Scanner& sc, std::uint16_t type, Bytes d) {
  const std::size_t len = d.size();
  switch (type) {
    case biff_record::kFilePass: return std::unexpected(Failure::NotWorkbook);  // encrypted
    case biff_record::kDateMode:
      if (len >= 2) sc.out.date1904 = u16(d.data()) == 1;
      break;
    case biff_record::kSheet:
      if (len >= 6 && d[5] == 0) {
        sc.sheet_at[u32(d.data())] = sc.out.cells.size();
        sc.out.cells.emplace_back();
      } else if (len >= 6) {
        sc.sheet_at[u32(d.data())] = static_cast<std::size_t>(-1);
      }
      break;
    case biff_record::kXf:
      if (len >= 4) sc.xf_format.push_back(u16(d.data() + 2));
      break;
    case biff_record::kFormat:
      if (len >= 3) {
        std::string code;
        if (sc.biff == 8) {
          code = biff8_string({d.subspan(2)}).value_or("");
        } else {
          std::size_t n = std::min<std::size_t>(d[2], len - 3);
          code.assign(reinterpret_cast<const char*>(d.data() + 3), n);
        }
        sc.custom_date[u16(d.data())] = is_date_format(code);
      }
      break;
  }
  return {};
}

Read<void> read_bool_err(Scanner& sc, int where, Bytes d) {
  if (d.size() < 8) return {};
  Placed p{u16(d.data()), u16(d.data() + 2), {}};
  if (d[7]) {
    p.cell.type = CellType::Error;
    p.cell.text = error_code(d[6]);
  } else {
    p.cell.type = CellType::Bool;
    p.cell.boolean = d[6] != 0;
  }
  return sc.place(where, std::move(p));
}

// A formula's cached result; a text result waits for the STRING after it.
Read<void> read_formula(Scanner& sc, int where, Bytes d) {
  sc.pending.reset();
  if (d.size() < 14) return {};
  Placed p{u16(d.data()), u16(d.data() + 2), {}};
  const std::uint8_t* r = d.data() + 6;
  if (r[6] == 0xFF && r[7] == 0xFF) {
    if (r[0] == 0) {
      sc.pending = std::move(p);
      return {};
    }
    if (r[0] == 1) {
      p.cell.type = CellType::Bool;
      p.cell.boolean = r[2] != 0;
    } else if (r[0] == 2) {
      p.cell.type = CellType::Error;
      p.cell.text = error_code(r[2]);
    } else {
      return {};  // an empty text: no value
    }
  } else {
    double v;
    std::memcpy(&v, r, 8);
    if (!std::isfinite(v)) return {};
    p.cell.type = CellType::Number;
    p.cell.number = v;
    if (sc.date_xf(u16(d.data() + 4))) {
      p.cell.type = CellType::Date;
      p.cell.date = serial_date(v, sc.out.date1904);
    }
  }
  return sc.place(where, std::move(p));
}

// The text result of the formula before; `next` is where the record after
// this one starts.
Read<void> read_formula_text(Scanner& sc, int where, Bytes d, std::size_t next) {
  if (!sc.pending) return {};
  Placed p = std::move(*sc.pending);
  sc.pending.reset();
  const auto& s = sc.s;
  std::optional<std::string> text;
  if (sc.biff == 8) {
    std::vector<Bytes> pieces{d};
    // The text may go on in CONTINUE records right after.
    std::size_t q = next;
    while (q + 4 <= s.size() && u16(&s[q]) == biff_record::kContinue) {
      std::size_t n = u16(&s[q + 2]);
      if (q + 4 + n > s.size()) break;
      pieces.emplace_back(&s[q + 4], n);
      q += 4 + n;
    }
    text = biff8_string(pieces);
  }
  // A BIFF5 text is in the book's code page, which only libfreexl
  // converts; such a formula result is left out rather than garbled.
  if (!text) return {};
  p.cell.type = CellType::Text;
  p.cell.text = std::move(*text);
  return sc.place(where, std::move(p));
}

// One record: `here` is where it starts, `next` where the one after does.
Read<void> read_record(Scanner& sc, std::uint16_t type, Bytes d, std::size_t here,
                       std::size_t next) {
  if (type == biff_record::kBof) return open_substream(sc, d, here);
  if (sc.biff == 0) return std::unexpected(Failure::NotWorkbook);
  if (type == biff_record::kEof) {
    close_substream(sc);
    return {};
  }
  if (type == biff_record::kFormat || type == biff_record::kLabel)
    if (auto r = check_text_length(sc, type, d); !r) return r;
  if (type == biff_record::kDimension) return count_dimension(sc, d);
  const int where = sc.stack.empty() ? -1 : sc.stack.back();
  if (where == -2) return read_globals_record(sc, type, d);
  if (where < 0 || static_cast<std::size_t>(where) >= sc.out.cells.size()) return {};
  switch (type) {
    case biff_record::kBoolErr: return read_bool_err(sc, where, d);
    case biff_record::kFormula: return read_formula(sc, where, d);
    case biff_record::kString: return read_formula_text(sc, where, d, next);
  }
  return {};
}

Read<Scan> scan(const std::vector<std::uint8_t>& s, std::size_t max_cells) {
  Scanner sc{s, max_cells};
  std::size_t pos = 0;
  while (pos + 4 <= s.size()) {
    const std::uint16_t type = u16(&s[pos]);
    const std::size_t len = u16(&s[pos + 2]);
    if (pos + 4 + len > s.size()) break;
    Bytes d(&s[pos + 4], len);
    const std::size_t here = pos;
    pos += 4 + len;
    std::copy_n(d.begin(), std::min(len, sc.held.size()), sc.held.begin());
    if (auto r = read_record(sc, type, d, here, pos); !r) return std::unexpected(r.error());
  }
  if (sc.biff == 0) return std::unexpected(Failure::NotWorkbook);
  return std::move(sc.out);
}

// The upload as a private file for libfreexl, removed on every path.
class TempCopy {
 public:
  explicit TempCopy(Bytes bytes) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo-xls-XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());  // mode 0600
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "temporary xls file");
    path_ = tmpl;
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int e = errno;
        ::close(fd);
        ::unlink(path_.c_str());
        throw std::system_error(e, std::generic_category(), "temporary xls file");
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
      int e = errno;
      ::unlink(path_.c_str());
      throw std::system_error(e, std::generic_category(), "temporary xls file");
    }
  }
  ~TempCopy() { ::unlink(path_.c_str()); }
  TempCopy(const TempCopy&) = delete;
  TempCopy& operator=(const TempCopy&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Handle {
  const void* h = nullptr;
  ~Handle() {
    if (h) freexl_close(h);
  }
};

// Days (and the fraction of a day) since the book's day zero.
double serial_of(time::Date d, double fraction, bool date1904) {
  using namespace std::chrono;
  sys_days zero = date1904 ? sys_days(year(1904) / January / 1) : sys_days(year(1899) / December / 30);
  return static_cast<double>((sys_days(d) - zero).count()) + fraction;
}

double day_fraction(std::string_view hms) {
  int h = 0, m = 0, s = 0;
  if (std::sscanf(std::string(hms).c_str(), "%d:%d:%d", &h, &m, &s) != 3) return 0;
  return (h * 3600 + m * 60 + s) / 86400.0;
}

std::optional<Cell> freexl_cell(const FreeXL_CellValue& v, bool date1904) {
  Cell c;
  switch (v.type) {
    case FREEXL_CELL_INT:
      c.type = CellType::Number;
      c.number = v.value.int_value;
      return c;
    case FREEXL_CELL_DOUBLE:
      if (!std::isfinite(v.value.double_value)) return std::nullopt;
      c.type = CellType::Number;
      c.number = v.value.double_value;
      return c;
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
      c.type = CellType::Text;
      c.text = v.value.text_value ? v.value.text_value : "";
      return c;
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME: {
      std::string_view t = v.value.text_value ? v.value.text_value : "";
      c.type = CellType::Date;
      c.date = time::parse_date(t.substr(0, 10));
      if (c.date) c.number = serial_of(*c.date, t.size() > 11 ? day_fraction(t.substr(11)) : 0, date1904);
      return c;
    }
    case FREEXL_CELL_TIME:
      // A time of day names no calendar date, as in the xlsx reader.
      c.type = CellType::Date;
      c.number = day_fraction(v.value.text_value ? v.value.text_value : "");
      return c;
    default: return std::nullopt;
  }
}

// libfreexl over the private copy, with what the scan found laid over its
// view of those cells. Runs in the child process only.
Read<XlsBook> freexl_read(const std::string& path, const Scan& found, const Limits& limits) {
  Handle book;
  if (freexl_open(path.c_str(), &book.h) != FREEXL_OK) return std::unexpected(Failure::NotWorkbook);
  unsigned int info = 0;
  if (freexl_get_info(book.h, FREEXL_BIFF_PASSWORD, &info) != FREEXL_OK || info == FREEXL_BIFF_OBFUSCATED)
    return std::unexpected(Failure::NotWorkbook);
  unsigned int count = 0;
  if (freexl_get_info(book.h, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK)
    return std::unexpected(Failure::NotWorkbook);

  XlsBook out;
  std::size_t text = 0;  // in all sheets
  for (unsigned int i = 0; i < count && i <= 0xFFFF; ++i) {
    auto index = static_cast<unsigned short>(i);
    Sheet sheet;
    const char* name = nullptr;
    if (freexl_get_worksheet_name(book.h, index, &name) == FREEXL_OK && name) sheet.name = name;
    unsigned int rows = 0;
    unsigned short cols = 0;
    bool ok = freexl_select_active_worksheet(book.h, index) == FREEXL_OK &&
              freexl_worksheet_dimensions(book.h, &rows, &cols) == FREEXL_OK &&
              std::uint64_t{rows} * cols <= limits.max_grid_cells;
    std::size_t cells = 0;
    // What the scan found goes over libfreexl's own view of those cells.
    std::map<std::pair<std::uint32_t, std::uint32_t>, const Cell*> scanned;
    if (ok && found.cells.size() == count)
      for (const auto& p : found.cells[i]) scanned[{p.row, p.col}] = &p.cell;
    for (std::uint32_t r = 0; ok && r < rows && r < kMaxRows; ++r) {
      Row row;
      row.index = r;
      for (std::uint32_t col = 0; col < cols; ++col) {
        std::optional<Cell> cell;
        if (auto it = scanned.find({r, col}); it != scanned.end()) {
          cell = *it->second;
        } else {
          FreeXL_CellValue v;
          if (freexl_get_cell_value(book.h, r, static_cast<unsigned short>(col), &v) != FREEXL_OK) {
            ok = false;
            break;
          }
          cell = freexl_cell(v, found.date1904);
        }
        if (!cell) continue;
        text += cell->text.size();
        if (++cells > limits.max_cells || text > limits.max_text_bytes) {
          ok = false;
          break;
        }
        row.cells.emplace_back(col, std::move(*cell));
      }
      if (!row.cells.empty()) sheet.rows.push_back(std::move(row));
    }
    if (!ok) sheet.rows.clear();
    finish_range(sheet);
    out.sheets.push_back(std::move(sheet));
    out.unreadable.push_back(!ok);
  }
  return out;
}

// The child's answer on the pipe: the book in a plain length-prefixed
// layout, read back with every length checked.
class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    u32(static_cast<std::uint32_t>(bits));
    u32(static_cast<std::uint32_t>(bits >> 32));
  }
  void str(std::string_view v) {
    u32(static_cast<std::uint32_t>(v.size()));
    out_.append(v);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool u8(std::uint8_t& v) {
    if (in_.empty()) return false;
    v = static_cast<std::uint8_t>(in_[0]);
    in_.remove_prefix(1);
    return true;
  }
  bool u32(std::uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      std::uint8_t b;
      if (!u8(b)) return false;
      v |= std::uint32_t{b} << (8 * i);
    }
    return true;
  }
  bool f64(double& v) {
    std::uint32_t lo, hi;
    if (!u32(lo) || !u32(hi)) return false;
    std::uint64_t bits = lo | (std::uint64_t{hi} << 32);
    std::memcpy(&v, &bits, 8);
    return true;
  }
  bool str(std::string& v) {
    std::uint32_t n;
    if (!u32(n) || n > in_.size()) return false;
    v.assign(in_.substr(0, n));
    in_.remove_prefix(n);
    return true;
  }
  // Counts are checked against what is left, so a bad one cannot make us
  // reserve for it.
  bool count(std::uint32_t& n, std::size_t min_each) {
    return u32(n) && std::uint64_t{n} * min_each <= in_.size();
  }
  bool done() const { return in_.empty(); }

 private:
  std::string_view in_;
};

std::string encode(const XlsBook& book) {
  Writer w;
  w.u32(static_cast<std::uint32_t>(book.sheets.size()));
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    const Sheet& sheet = book.sheets[i];
    w.u8(book.unreadable[i] ? 1 : 0);
    w.str(sheet.name);
    w.u32(static_cast<std::uint32_t>(sheet.rows.size()));
    for (const Row& row : sheet.rows) {
      w.u32(row.index);
      w.u32(static_cast<std::uint32_t>(row.cells.size()));
      for (const auto& [col, cell] : row.cells) {
        w.u32(col);
        w.u8(static_cast<std::uint8_t>(cell.type));
        w.f64(cell.number);
        w.str(cell.text);
        w.u8(cell.boolean ? 1 : 0);
        w.u8(cell.date ? 1 : 0);
        w.u32(cell.date ? static_cast<std::uint32_t>(std::chrono::sys_days(*cell.date).time_since_epoch().count())
                        : 0);
      }
    }
  }
  return w.take();
}

std::optional<XlsBook> decode(std::string_view bytes) {
  Reader r(bytes);
  XlsBook book;
  std::uint32_t sheets;
  if (!r.count(sheets, 9)) return std::nullopt;
  for (std::uint32_t i = 0; i < sheets; ++i) {
    Sheet sheet;
    std::uint8_t unreadable;
    std::uint32_t rows;
    if (!r.u8(unreadable) || !r.str(sheet.name) || !r.count(rows, 8)) return std::nullopt;
    for (std::uint32_t k = 0; k < rows; ++k) {
      Row row;
      std::uint32_t cells;
      if (!r.u32(row.index) || !r.count(cells, 23)) return std::nullopt;
      for (std::uint32_t c = 0; c < cells; ++c) {
        std::uint32_t col, days;
        std::uint8_t type, boolean, has_date;
        Cell cell;
        if (!r.u32(col) || !r.u8(type) || !r.f64(cell.number) || !r.str(cell.text) || !r.u8(boolean) ||
            !r.u8(has_date) || !r.u32(days) || type > static_cast<std::uint8_t>(CellType::Error))
          return std::nullopt;
        cell.type = static_cast<CellType>(type);
        cell.boolean = boolean != 0;
        if (has_date)
          cell.date = time::Date(std::chrono::sys_days(std::chrono::days(static_cast<std::int32_t>(days))));
        row.cells.emplace_back(col, std::move(cell));
      }
      sheet.rows.push_back(std::move(row));
    }
    finish_range(sheet);
    book.sheets.push_back(std::move(sheet));
    book.unreadable.push_back(unreadable != 0);
  }
  if (!r.done()) return std::nullopt;
  return book;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The child may grow by this much address space over what it was forked
// with (the scan has already bounded the grids libfreexl allocates).
constexpr std::uint64_t kChildSpareBytes = 1ull << 30;
constexpr int kChildSeconds = 30;

void cap_child_memory() {
  if (kSanitized) return;  // the sanitizers reserve terabytes of address space
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return;
  unsigned long long pages = 0;
  bool read = std::fscanf(f, "%llu", &pages) == 1;
  std::fclose(f);
  if (!read) return;
  rlimit cap{};
  cap.rlim_cur = cap.rlim_max = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + kChildSpareBytes;
  ::setrlimit(RLIMIT_AS, &cap);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything the child writes until it closes the pipe; false when it takes
// too long or says more than a book within the limits can.
bool read_answer(int fd, std::string& out, std::size_t max_bytes) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kChildSeconds);
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return false;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// libfreexl is C reading bytes anyone can shape, and has faults of its own
// no scan of ours can foresee; it reads in a child process, so the worst a
// hostile file can do is cost its own upload. The child only runs libfreexl
// and writes to the pipe before leaving with _exit.
Read<XlsBook> read_in_child(const std::string& path, const Scan& found, const Limits& limits) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "xls reader pipe");
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::system_error(e, std::generic_category(), "xls reader process");
  }
  if (pid == 0) {
    ::close(fds[0]);
    cap_child_memory();
    int code = 2;
    try {
      auto book = freexl_read(path, found, limits);
      code = !book ? 1 : write_all(fds[1], encode(*book)) ? 0 : 3;
    } catch (...) {
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  std::string answer;
  const std::size_t max_bytes = limits.max_text_bytes + limits.max_cells * 32 + (16u << 20);
  bool complete = read_answer(fds[0], answer, max_bytes);
  ::close(fds[0]);
  if (!complete) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(Failure::NotWorkbook);
  auto book = decode(answer);
  if (!book) return std::unexpected(Failure::NotWorkbook);
  return std::move(*book);
}

}  // namespace

bool is_compound_file(Bytes bytes) {
  return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

bool builtin_date(long id) {
  return (id >= 14 && id <= 22) || (id >= 45 && id <= 47) || (id >= 27 && id <= 36) ||
         (id >= 50 && id <= 58);
}

namespace {

Read<Scan> prescan(Bytes bytes, const Limits& limits) {
  if (bytes.size() > limits.max_total_bytes) return std::unexpected(Failure::NotWorkbook);
  auto file = Compound::open(bytes);
  if (!file) return std::unexpected(Failure::NotWorkbook);
  auto stream = file->stream({"Workbook", "Book"});
  if (!stream) return std::unexpected(Failure::NotWorkbook);
  auto found = scan(*stream, limits.max_cells);
  if (!found) return std::unexpected(found.error());
  if (found->grid > limits.max_grid_cells) return std::unexpected(Failure::NotWorkbook);
  return found;
}

}  // namespace

Read<void> check_xls(Bytes bytes, const Limits& limits) {
  auto found = prescan(bytes, limits);
  if (!found) return std::unexpected(found.error());
  return {};
}

Read<XlsBook> read_xls(Bytes bytes, const Limits& limits) {
  auto found = prescan(bytes, limits);
  if (!found) return std::unexpected(found.error());
  TempCopy copy(bytes);
  return read_in_child(copy.path(), *found, limits);
}

}  // namespace tarvo::spreadsheet::detail
