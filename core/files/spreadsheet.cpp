/*
 * Reads a workbook held in memory into sheets of typed cells. Book::open looks at the first bytes:
 * a compound file goes to read_xls, a zip to Impl::load, which picks OpenDocument by its mimetype
 * entry, the binary form by a .bin workbook path, and xlsx otherwise. OpenDocument and xls sheets
 * are parsed during open and kept; for the other two, open loads names, paths, shared strings and
 * date styles, and Book::sheet parses the worksheet when asked. Zip entries are read through
 * entry() and their text counted by charge(), whose totals run on for the life of the Book.
 */
#include "core/files/spreadsheet.h"
#include "core/files/spreadsheet_xls.h"
#include "core/files/spreadsheet_xlsb.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include <fmt/format.h>
#include <pugixml.hpp>
#include <zip.h>

namespace tarvo::spreadsheet {

// Outside the anonymous namespace: Book::Impl holds one, and a type with
// external linkage may not hold a field of an internal one.
struct ZipCloser {
  // Discarding closes the archive without trying to write anything back, and releases the source
  // it was opened from.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

namespace {

using std::string_view;

// The local part of an XML name: writers differ in the prefixes they use.
string_view local(const char* name) {
  // "x:row" gives "row", and a name without a colon comes back whole. The view points into the
  // parsed document and lives no longer than it.
  string_view n(name);
  auto colon = n.find(':');
  return colon == string_view::npos ? n : n.substr(colon + 1);
}

// Gives the first matching element, or a null node. pugixml accepts null nodes in further lookups,
// so callers chain these calls and test just the last result.
pugi::xml_node child(pugi::xml_node n, string_view name) {
  for (auto c : n.children())
    if (c.type() == pugi::node_element && local(c.name()) == name) return c;
  return {};
}

// Ignoring the prefix lets "id" find r:id on a sheet element. A missing attribute reads as an
// empty string.
pugi::xml_attribute attr(pugi::xml_node n, string_view name) {
  for (auto a : n.attributes())
    if (local(a.name()) == name) return a;
  return {};
}

// Searches the raw bytes before any parsing, so the mark is found inside a comment or CDATA too.
// Only the text's side is lowercased, so kMark has to stay in lower case.
bool contains_doctype(const std::string& xml) {
  static constexpr string_view kMark = "<!doctype";
  auto it = std::search(xml.begin(), xml.end(), kMark.begin(), kMark.end(), [](char a, char b) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(a))) == b;
  });
  return it != xml.end();
}

// "xl/worksheets/../sharedStrings.xml" -> "xl/sharedStrings.xml".
std::string join_path(string_view base_dir, string_view target) {
  // A leading slash means the archive root; anything else is appended to base_dir, which must end
  // in a slash or be empty, as dir_of returns it.
  std::string raw = target.starts_with('/') ? std::string(target.substr(1))
                                             : std::string(base_dir) + std::string(target);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= raw.size()) {
    auto slash = raw.find('/', start);
    if (slash == std::string::npos) slash = raw.size();
    std::string seg = raw.substr(start, slash - start);
    if (seg == "..") {
      // A step above the root is dropped: "../../a.xml" seen from "xl/" gives "a.xml".
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// Keeps the slash, so "xl/workbook.xml" gives "xl/" and a bare file name gives an empty view.
// join_path and rels both rely on that.
string_view dir_of(string_view path) {
  auto slash = path.rfind('/');
  return slash == string_view::npos ? string_view() : path.substr(0, slash + 1);
}


// "B12" -> column 1, row 11.
bool parse_ref(string_view r, std::uint32_t& col, std::uint32_t& row) {
  // The letters count in base 26 with A as 1, so "AB" is 1 * 26 + 2 = 28, column 27 from zero. The
  // outputs are written only on success, and a failed call leaves them as they were.
  std::size_t i = 0;
  std::uint64_t c = 0;
  while (i < r.size() && std::isalpha(static_cast<unsigned char>(r[i]))) {
    c = c * 26 + static_cast<std::uint64_t>(std::toupper(static_cast<unsigned char>(r[i])) - 'A' + 1);
    // Tested inside the loop so that a long run of letters stops early instead of overflowing c.
    if (c > kMaxCols) return false;
    ++i;
  }
  // Both parts are required: "B" and "12" are refused.
  if (i == 0 || i == r.size()) return false;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(r.data() + i, r.data() + r.size(), n);
  // The digits must reach the end of the text and start from row 1, so "B0", "B12x" and "$B$12"
  // all fail.
  if (ec != std::errc() || p != r.data() + r.size() || n == 0 || n > kMaxRows) return false;
  col = static_cast<std::uint32_t>(c - 1);
  row = static_cast<std::uint32_t>(n - 1);
  return true;
}

// The text of a shared or inline string: its runs joined, phonetic hints
// left out.
void collect_text(pugi::xml_node n, std::string& out) {
  // Follows just t and r elements; the t inside a phonetic run (rPh) is never reached because its
  // parent is skipped.
  for (auto c : n.children()) {
    if (c.type() != pugi::node_element) continue;
    auto name = local(c.name());
    if (name == "t") out += c.child_value();
    else if (name == "r") collect_text(c, out);
  }
}

}  // namespace

// The state behind a Book. The load functions fill it once and read_sheet then draws on it, adding
// to the running totals as it goes.
struct Book::Impl {
  // A view of the caller's bytes. The zip source reads from the same memory without copying it, so
  // that memory must outlive the Book.
  std::span<const std::uint8_t> bytes;
  Limits limits;
  ZipPtr zip;
  // Unpacked bytes of the entries read so far, set against limits.max_total_bytes.
  std::size_t total = 0;
  // For xlsx and xlsb, names[i] and paths[i] describe the same sheet. For a preread book names
  // runs parallel to preread, and paths stays empty.
  std::vector<std::string> names;
  std::vector<std::string> paths;
  std::vector<std::string> shared;
  // Indexed by a cell's style number: true where that style shows a date.
  std::vector<bool> date_styles;
  bool date1904 = false;
  // An OpenDocument or xls file is read whole at open.
  std::optional<std::vector<Sheet>> preread;

  // An entry's bytes under the caps; none when missing.
  Read<std::optional<std::string>> entry(const std::string& name) {
    // A missing entry is a success with no value, since several parts are optional; callers that
    // need the part turn it into a failure themselves.
    zip_int64_t index = zip_name_locate(zip.get(), name.c_str(), 0);
    if (index < 0) return std::optional<std::string>();
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0)
      return std::unexpected(Failure::NotWorkbook);
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return std::unexpected(Failure::NotWorkbook);
    // The subtraction cannot wrap, because total grows by at most this cap. With 100 bytes allowed
    // in total, 70 used and 50 allowed per entry, the cap is 30.
    std::size_t cap = std::min(limits.max_entry_bytes, limits.max_total_bytes - total);
    // Refuses on the declared size before unpacking starts. That size may be absent or untrue, so
    // the loop below counts the real bytes again.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > cap) return std::unexpected(Failure::NotWorkbook);
    zip_file_t* f = zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(index), 0);
    if (!f) return std::unexpected(Failure::NotWorkbook);
    std::string out;
    char buf[65536];
    bool bad = false;
    for (;;) {
      zip_int64_t n = zip_fread(f, buf, sizeof buf);
      if (n < 0) {
        bad = true;
        break;
      }
      if (n == 0) break;
      // Tested before the append, so out never grows beyond the cap.
      if (out.size() + static_cast<std::size_t>(n) > cap) {
        bad = true;
        break;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
    zip_fclose(f);
    if (bad) return std::unexpected(Failure::NotWorkbook);
    // Counts per read, not per entry: asking for the same sheet twice uses up its size twice.
    total += out.size();
    return std::optional<std::string>(std::move(out));
  }

  // Text built so far, against limits.max_text_bytes.
  std::size_t built = 0;
  // A refused amount stays in the sum, so later calls fail as well. Shared strings are charged
  // when loaded and again for each cell that copies one, since both take memory.
  bool charge(std::size_t text_bytes) {
    built += text_bytes;
    return built <= limits.max_text_bytes;
  }

  // Parsed in place: the entry's bytes are not copied a second time. The
  // document refers to `xml`, which must outlive it.
  Read<pugi::xml_document*> parse(std::string& xml, pugi::xml_document& doc) {
    if (contains_doctype(xml)) return std::unexpected(Failure::NotWorkbook);
    // The whitespace flag keeps text made only of spaces when it is an element's sole child, so
    // <t> </t> still yields its space, while the indentation between elements is dropped.
    auto ok = doc.load_buffer_inplace(xml.data(), xml.size(),
                                      pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!ok) return std::unexpected(Failure::NotWorkbook);
    return &doc;
  }

  // Relationship id -> (type, target) of one part.
  Read<std::map<std::string, std::pair<std::string, std::string>>> rels(const std::string& part) {
    std::map<std::string, std::pair<std::string, std::string>> out;
    // "xl/workbook.xml" becomes "xl/_rels/workbook.xml.rels", and an empty part name gives
    // "_rels/.rels", the relationships of the package itself.
    std::string path = std::string(dir_of(part)) + "_rels/" +
                       std::string(part.substr(dir_of(part).size())) + ".rels";
    auto data = entry(path);
    if (!data) return std::unexpected(data.error());
    // A part without a relationships file simply has none.
    if (!*data) return out;
    pugi::xml_document doc;
    if (auto p = parse(**data, doc); !p) return std::unexpected(p.error());
    for (auto r : child(doc, "Relationships").children()) {
      if (r.type() != pugi::node_element || local(r.name()) != "Relationship") continue;
      out[attr(r, "Id").value()] = {attr(r, "Type").value(), attr(r, "Target").value()};
    }
    return out;
  }

  // Decides the format in order: the mimetype entry first, then the path of the main part. The
  // names, shared strings and styles it gathers must be in place before read_sheet runs.
  Read<void> load() {
    zip_int64_t n = zip_get_num_entries(zip.get(), 0);
    if (n <= 0 || static_cast<std::size_t>(n) > limits.max_entries)
      return std::unexpected(Failure::NotWorkbook);

    auto mime = entry("mimetype");
    if (!mime) return std::unexpected(mime.error());
    if (*mime) {
      // Compared byte for byte: a mimetype entry with any other content refuses the file, even if
      // xlsx parts are there as well.
      if (**mime != "application/vnd.oasis.opendocument.spreadsheet")
        return std::unexpected(Failure::NotWorkbook);
      return load_ods();
    }

    // The usual path, kept unless a root relationship names another. Matching the end of the type
    // accepts the different namespace prefixes that writers use.
    std::string workbook = "xl/workbook.xml";
    auto root = rels("");
    if (!root) return std::unexpected(root.error());
    for (const auto& [id, rel] : *root)
      if (rel.first.ends_with("/officeDocument")) workbook = join_path("", rel.second);

    if (workbook.ends_with(".bin")) return load_xlsb(workbook);

    auto wb_xml = entry(workbook);
    if (!wb_xml) return std::unexpected(wb_xml.error());
    if (!*wb_xml) return std::unexpected(Failure::NotWorkbook);
    pugi::xml_document wb;
    if (auto p = parse(**wb_xml, wb); !p) return std::unexpected(p.error());
    auto wb_root = child(wb, "workbook");
    if (!wb_root) return std::unexpected(Failure::NotWorkbook);
    auto pr = child(wb_root, "workbookPr");
    string_view d1904 = attr(pr, "date1904").value();
    // Without a workbookPr element or the attribute this is false, and dates count in the 1900
    // system.
    date1904 = d1904 == "1" || d1904 == "true";

    auto wb_rels = rels(workbook);
    if (!wb_rels) return std::unexpected(wb_rels.error());
    std::string base(dir_of(workbook));
    // Used when no relationship names these parts. If nothing is found at the path either, the
    // lists stay empty and loading goes on.
    std::string shared_path = base + "sharedStrings.xml";
    std::string styles_path = base + "styles.xml";
    for (const auto& [id, rel] : *wb_rels) {
      if (rel.first.ends_with("/sharedStrings")) shared_path = join_path(base, rel.second);
      if (rel.first.ends_with("/styles")) styles_path = join_path(base, rel.second);
    }

    for (auto s : child(wb_root, "sheets").children()) {
      if (s.type() != pugi::node_element || local(s.name()) != "sheet") continue;
      auto it = wb_rels->find(attr(s, "id").value());
      // Chart sheets and dialog sheets hold no cells.
      if (it == wb_rels->end() || !it->second.first.ends_with("/worksheet")) continue;
      // Both lists grow together, after the skip above, so a sheet's index counts worksheets only
      // and not every tab.
      names.emplace_back(attr(s, "name").value());
      paths.push_back(join_path(base, it->second.second));
    }

    auto ss = entry(shared_path);
    if (!ss) return std::unexpected(ss.error());
    if (*ss) {
      pugi::xml_document doc;
      if (auto p = parse(**ss, doc); !p) return std::unexpected(p.error());
      for (auto si : child(doc, "sst").children()) {
        if (si.type() != pugi::node_element || local(si.name()) != "si") continue;
        std::string text;
        collect_text(si, text);
        if (!charge(text.size())) return std::unexpected(Failure::NotWorkbook);
        // An si without text is pushed too, as cells refer to these strings by position.
        shared.push_back(std::move(text));
      }
    }

    auto styles = entry(styles_path);
    if (!styles) return std::unexpected(styles.error());
    if (*styles) {
      pugi::xml_document doc;
      if (auto p = parse(**styles, doc); !p) return std::unexpected(p.error());
      auto sheet = child(doc, "styleSheet");
      // Formats the workbook defines itself, by id, with true for a date. A format id found here
      // takes precedence over the built-in meaning.
      std::map<long, bool> custom;
      for (auto f : child(sheet, "numFmts").children())
        if (f.type() == pugi::node_element)
          custom[attr(f, "numFmtId").as_int()] = is_date_format(attr(f, "formatCode").value());
      for (auto xf : child(sheet, "cellXfs").children()) {
        if (xf.type() != pugi::node_element || local(xf.name()) != "xf") continue;
        long id = attr(xf, "numFmtId").as_int();
        auto c = custom.find(id);
        // One entry per xf, in file order. With format 164 defined as "dd/mm/yyyy", an xf that
        // uses 164 adds true, and cells whose s is that position become dates.
        date_styles.push_back(c != custom.end() ? c->second : detail::builtin_date(id));
      }
    }
    return {};
  }

  // An Excel Binary workbook: the same parts and relationships as an
  // xlsx, each part a stream of records.
  bool binary = false;
  // Follows the same steps as load for xlsx, except that shared strings and styles are looked for
  // only where a relationship names them, with no usual path to fall back on.
  Read<void> load_xlsb(const std::string& workbook) {
    binary = true;
    auto wb_bin = entry(workbook);
    if (!wb_bin) return std::unexpected(wb_bin.error());
    if (!*wb_bin) return std::unexpected(Failure::NotWorkbook);
    auto wb = detail::xlsb_workbook(**wb_bin);
    if (!wb) return std::unexpected(wb.error());
    date1904 = wb->date1904;

    auto wb_rels = rels(workbook);
    if (!wb_rels) return std::unexpected(wb_rels.error());
    std::string base(dir_of(workbook));
    std::optional<std::string> shared_path, styles_path;
    for (const auto& [id, rel] : *wb_rels) {
      if (rel.first.ends_with("/sharedStrings")) shared_path = join_path(base, rel.second);
      if (rel.first.ends_with("/styles")) styles_path = join_path(base, rel.second);
    }
    for (const auto& s : wb->sheets) {
      auto it = wb_rels->find(s.rel_id);
      if (it == wb_rels->end() || !it->second.first.ends_with("/worksheet")) continue;
      names.push_back(s.name);
      paths.push_back(join_path(base, it->second.second));
    }
    // Lets the record reader charge its strings to the same counter as the rest of the book, and
    // stop when that refuses.
    const auto charge_text = [this](std::size_t n) { return charge(n); };
    if (shared_path) {
      auto ss = entry(*shared_path);
      if (!ss) return std::unexpected(ss.error());
      if (*ss) {
        auto strings = detail::xlsb_shared_strings(**ss, charge_text);
        if (!strings) return std::unexpected(strings.error());
        shared = std::move(*strings);
      }
    }
    if (styles_path) {
      auto st = entry(*styles_path);
      if (!st) return std::unexpected(st.error());
      if (*st) {
        auto dates = detail::xlsb_date_styles(**st);
        if (!dates) return std::unexpected(dates.error());
        date_styles = std::move(*dates);
      }
    }
    return {};
  }

  // One XML part holds all the sheets, so they are converted here together and the document is
  // dropped at the end.
  Read<void> load_ods() {
    auto content = entry("content.xml");
    if (!content) return std::unexpected(content.error());
    if (!*content) return std::unexpected(Failure::NotWorkbook);
    pugi::xml_document doc;
    if (auto p = parse(**content, doc); !p) return std::unexpected(p.error());
    auto book = child(child(child(doc, "document-content"), "body"), "spreadsheet");
    if (!book) return std::unexpected(Failure::NotWorkbook);
    // Set before any table is seen, so that a book without tables still takes the preread branch
    // in read_sheet.
    preread.emplace();
    for (auto t : book.children()) {
      if (t.type() != pugi::node_element || local(t.name()) != "table") continue;
      Sheet sheet;
      sheet.name = attr(t, "name").value();
      std::uint32_t row = 0;
      std::size_t cells = 0;
      // A sheet that cannot be read is refused when it is asked for.
      bool ok = ods_rows(t, sheet, row, cells).has_value();
      detail::finish_range(sheet);
      names.push_back(sheet.name);
      // An empty sheet stands in for a failed one to keep the indexes aligned with names. The name
      // was copied just above because the move empties it.
      preread->push_back(ok ? std::move(sheet) : Sheet{});
      if (!ok) unreadable.insert(preread->size() - 1);
    }
    return {};
  }
  // Indexes into preread that read_sheet refuses. Book::open fills it for xls files too.
  std::set<std::size_t> unreadable;

  // Rows, also inside header-row and row-group elements. Repeats of empty
  // rows and cells only move on; repeats of filled ones count against the
  // cell cap, so a short file cannot spell out a million rows.
  Read<void> ods_rows(pugi::xml_node parent, Sheet& sheet, std::uint32_t& row, std::size_t& cells) {
    // row and cells are references so that the position and the count carry on through nested
    // groups.
    for (auto r : parent.children()) {
      if (r.type() != pugi::node_element) continue;
      auto name = local(r.name());
      if (name == "table-header-rows" || name == "table-row-group" || name == "table-rows") {
        if (auto x = ods_rows(r, sheet, row, cells); !x) return x;
        continue;
      }
      if (name != "table-row") continue;
      // A missing or zero repeat counts as 1.
      std::uint64_t repeat = std::max<std::uint64_t>(1, attr(r, "number-rows-repeated").as_ullong(1));
      Row one;
      std::uint64_t col = 0;
      for (auto c : r.children()) {
        if (c.type() != pugi::node_element) continue;
        auto cname = local(c.name());
        if (cname != "table-cell" && cname != "covered-table-cell") continue;
        std::uint64_t span =
            std::max<std::uint64_t>(1, attr(c, "number-columns-repeated").as_ullong(1));
        auto cell = ods_cell(c);
        if (cell) {
          // Only a filled cell is held to the column limit here; an empty run stores nothing and
          // just moves col.
          if (col + span > kMaxCols) return std::unexpected(Failure::Unreadable);
          for (std::uint64_t k = 0; k < span; ++k) {
            if (++cells > limits.max_cells || !charge(cell->text.size()))
              return std::unexpected(Failure::Unreadable);
            one.cells.emplace_back(static_cast<std::uint32_t>(col + k), *cell);
          }
        }
        col += span;
        if (col > (std::uint64_t{1} << 40)) return std::unexpected(Failure::Unreadable);
      }
      if (!one.cells.empty()) {
        if (row + repeat > kMaxRows) return std::unexpected(Failure::Unreadable);
        std::size_t row_text = 0;
        for (const auto& [col_index, cv] : one.cells) row_text += cv.text.size();
        for (std::uint64_t k = 0; k < repeat; ++k) {
          // The first copy was charged while its cells were read, so charging starts with the
          // second. A row of 3 filled cells repeated 4 times counts 3 + 3 * 3 = 12.
          if (k > 0 && ((cells += one.cells.size()) > limits.max_cells || !charge(row_text)))
            return std::unexpected(Failure::Unreadable);
          Row copy = one;
          copy.index = static_cast<std::uint32_t>(row + k);
          sheet.rows.push_back(std::move(copy));
        }
      }
      // Long empty runs stop at kMaxRows, which keeps the value within 32 bits. A plain filled row
      // after that point fails the row check above.
      row = static_cast<std::uint32_t>(std::min<std::uint64_t>(row + repeat, kMaxRows));
    }
    return {};
  }

  static void ods_text(pugi::xml_node n, std::string& out) {
    for (auto c : n.children()) {
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
        out += c.value();
      } else if (c.type() == pugi::node_element) {
        auto name = local(c.name());
        // An s element stands for a run of spaces: c="3" adds three, no c adds one, and c="5000"
        // is held to 1000.
        if (name == "s") out.append(static_cast<std::size_t>(std::clamp(attr(c, "c").as_int(1), 1, 1000)), ' ');
        else if (name == "tab") out += '\t';
        else if (name == "line-break") out += '\n';
        else if (name != "annotation") ods_text(c, out);
      }
    }
  }

  // Numbers, booleans and dates come from the attributes, not from the displayed paragraphs. Any
  // other value type, such as time, falls through and keeps its displayed text.
  std::optional<Cell> ods_cell(pugi::xml_node c) {
    string_view type = attr(c, "value-type").value();
    Cell cell;
    if (type == "float" || type == "percentage" || type == "currency") {
      string_view v = attr(c, "value").value();
      double d = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
      // A number that does not parse completely, or is not finite, makes the cell count as empty.
      if (ec != std::errc() || p != v.data() + v.size() || !std::isfinite(d)) return std::nullopt;
      cell.type = CellType::Number;
      cell.number = d;
      return cell;
    }
    if (type == "boolean") {
      cell.type = CellType::Bool;
      string_view v = attr(c, "boolean-value").value();
      cell.boolean = v == "true" || v == "1";
      return cell;
    }
    if (type == "date") {
      cell.type = CellType::Date;
      // The first ten characters are the day: "2024-03-05T10:00:00" is read as "2024-03-05" and
      // the time is dropped.
      cell.date = time::parse_date(string_view(attr(c, "date-value").value()).substr(0, 10));
      return cell;
    }
    bool first = true;
    for (auto p : c.children()) {
      if (p.type() != pugi::node_element || local(p.name()) != "p") continue;
      if (!first) cell.text += '\n';
      first = false;
      ods_text(p, cell.text);
    }
    if (first) return std::nullopt;  // no paragraph: an empty cell
    cell.type = CellType::Text;
    return cell;
  }

  // Failures here are Unreadable instead of NotWorkbook, because the book itself was accepted at
  // open.
  Read<Sheet> read_sheet(std::size_t index) {
    if (preread) {
      if (index >= preread->size() || unreadable.contains(index)) return std::unexpected(Failure::Unreadable);
      // Returns a copy, so the stored sheet can be asked for again.
      return (*preread)[index];
    }
    if (index >= paths.size()) return std::unexpected(Failure::Unreadable);
    auto data = entry(paths[index]);
    if (!data || !*data) return std::unexpected(Failure::Unreadable);
    if (binary) {
      // The context points at this object's lists and counter, so it may not be kept beyond the
      // call.
      detail::XlsbContext cx{&shared, &date_styles, date1904, limits.max_cells,
                             [this](std::size_t n) { return charge(n); }};
      auto sheet = detail::xlsb_sheet(**data, cx);
      if (sheet) sheet->name = names[index];
      return sheet;
    }
    pugi::xml_document doc;
    if (auto p = parse(**data, doc); !p) return std::unexpected(Failure::Unreadable);
    Sheet out;
    out.name = names[index];
    auto sheet_data = child(child(doc, "worksheet"), "sheetData");
    std::size_t cells = 0;
    std::int64_t next_row = 0;
    bool any = false;
    for (auto r : sheet_data.children()) {
      if (r.type() != pugi::node_element || local(r.name()) != "row") continue;
      // A row without a number follows the one before it: after r="5" (index 4) it gets index 5.
      std::int64_t row_index = next_row;
      if (auto ra = attr(r, "r")) {
        long long v = ra.as_llong(0);
        if (v < 1 || v > kMaxRows) return std::unexpected(Failure::Unreadable);
        row_index = v - 1;
      }
      // Catches an unnumbered row that follows the last possible one; numbered rows were checked
      // above.
      if (row_index >= kMaxRows) return std::unexpected(Failure::Unreadable);
      next_row = row_index + 1;
      Row row;
      row.index = static_cast<std::uint32_t>(row_index);
      std::int64_t next_col = 0;
      for (auto c : r.children()) {
        if (c.type() != pugi::node_element || local(c.name()) != "c") continue;
        std::uint32_t col = static_cast<std::uint32_t>(next_col), ref_row = row.index;
        if (auto ref = attr(c, "r")) {
          // A reference must agree with its row, so "B7" inside row 6 makes the sheet unreadable.
          // Without a reference the cell takes the column after the previous one.
          if (!parse_ref(ref.value(), col, ref_row) || ref_row != row.index)
            return std::unexpected(Failure::Unreadable);
        }
        if (col >= kMaxCols) return std::unexpected(Failure::Unreadable);
        next_col = static_cast<std::int64_t>(col) + 1;
        auto cell = read_cell(c);
        if (!cell) continue;
        // Counted before duplicates are resolved, so a cell that is later overwritten still uses
        // up the limits.
        if (++cells > limits.max_cells || !charge(cell->text.size()))
          return std::unexpected(Failure::Unreadable);
        if (!row.cells.empty() && row.cells.back().first >= col) {
          // Out-of-order cells: keep the columns sorted and the last one given.
          auto it = std::lower_bound(row.cells.begin(), row.cells.end(), col,
                                     [](const auto& p, std::uint32_t k) { return p.first < k; });
          if (it != row.cells.end() && it->first == col) it->second = std::move(*cell);
          else row.cells.insert(it, {col, std::move(*cell)});
        } else {
          row.cells.emplace_back(col, std::move(*cell));
        }
      }
      // Leaving out empty rows ensures that every stored row has a cell, which finish_range needs
      // for front() and back().
      if (row.cells.empty()) continue;
      if (!out.rows.empty() && out.rows.back().index >= row.index) {
        // Rows out of order are merged in their place.
        auto it = std::lower_bound(out.rows.begin(), out.rows.end(), row.index,
                                   [](const Row& x, std::uint32_t k) { return x.index < k; });
        if (it != out.rows.end() && it->index == row.index) {
          for (auto& cv : row.cells) it->cells.push_back(std::move(cv));
          // Restores the column order after the append; the stable sort leaves cells of one column
          // in the order they were given.
          std::stable_sort(it->cells.begin(), it->cells.end(),
                           [](const auto& a, const auto& b) { return a.first < b.first; });
        } else {
          out.rows.insert(it, std::move(row));
        }
      } else {
        out.rows.push_back(std::move(row));
      }
      any = true;
    }
    if (any) detail::finish_range(out);
    return out;
  }

  // A filled cell, or none for a cell without a value.
  std::optional<Cell> read_cell(pugi::xml_node c) {
    // The t attribute decides how the value is read; without it the cell is a number, or a date if
    // its style says so.
    string_view t = attr(c, "t").value();
    Cell cell;
    if (t == "inlineStr") {
      auto is = child(c, "is");
      if (!is) return std::nullopt;
      collect_text(is, cell.text);
      cell.type = CellType::Text;
      return cell;
    }
    auto v = child(c, "v");
    if (!v) return std::nullopt;
    string_view value = v.child_value();
    if (t == "s") {
      std::size_t i = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), i);
      cell.type = CellType::Text;
      // A bad or out-of-range index leaves an empty text cell; the sheet is not refused.
      if (ec == std::errc() && p == value.data() + value.size() && i < shared.size())
        cell.text = shared[i];
      return cell;
    }
    if (t == "str" || t == "d") {
      cell.type = t == "d" ? CellType::IsoDate : CellType::Text;
      cell.text = std::string(value);
      return cell;
    }
    if (t == "b") {
      cell.type = CellType::Bool;
      cell.boolean = value == "1" || value == "true";
      return cell;
    }
    if (t == "e") {
      cell.type = CellType::Error;
      cell.text = std::string(value);
      return cell;
    }
    if (value.empty()) return std::nullopt;
    double d = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), d);
    // Text that is not a finite number is kept as it stands, so the reader of the sheet still sees
    // what the file held.
    if (ec != std::errc() || p != value.data() + value.size() || !std::isfinite(d)) {
      cell.type = CellType::Text;
      cell.text = std::string(value);
      return cell;
    }
    cell.number = d;
    cell.type = CellType::Number;
    // A cell without s uses style 0. A style number beyond the list leaves the cell a plain
    // number.
    std::size_t style = static_cast<std::size_t>(attr(c, "s").as_uint(0));
    if (style < date_styles.size() && date_styles[style]) {
      cell.type = CellType::Date;
      // May come back empty, for instance for serial 0.5 in the 1900 system. The type is still
      // Date, and number keeps the serial.
      cell.date = serial_date(d, date1904);
    }
    return cell;
  }
};

// The caller must keep bytes alive as long as the Book, since sheets are unpacked from them on
// demand.
Read<Book> Book::open(std::span<const std::uint8_t> bytes, Limits limits) {
  if (detail::is_compound_file(bytes)) {
    auto xls = detail::read_xls(bytes, limits);
    if (!xls) return std::unexpected(xls.error());
    auto impl = std::make_unique<Impl>();
    impl->bytes = bytes;
    impl->limits = limits;
    impl->preread.emplace();
    for (std::size_t i = 0; i < xls->sheets.size(); ++i) {
      impl->names.push_back(xls->sheets[i].name);
      if (xls->unreadable[i]) impl->unreadable.insert(i);
      // The move comes last because the name is read from the same sheet above.
      impl->preread->push_back(std::move(xls->sheets[i]));
    }
    return Book(std::move(impl));
  }
  // The signature of a zip's first local entry. An archive without entries starts differently and
  // is refused here.
  static constexpr std::uint8_t kZip[] = {'P', 'K', 3, 4};
  if (bytes.size() < 4 || std::memcmp(bytes.data(), kZip, 4) != 0)
    return std::unexpected(Failure::NotWorkbook);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    zip_error_fini(&err);
    return std::unexpected(Failure::NotWorkbook);
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  zip_error_fini(&err);
  if (!z) {
    // A failed open leaves the source with the caller, so it is freed here; after a successful one
    // the archive owns it.
    zip_source_free(src);
    return std::unexpected(Failure::NotWorkbook);
  }
  auto impl = std::make_unique<Impl>();
  impl->bytes = bytes;
  impl->limits = limits;
  // From here on the archive is closed with impl, also when load fails.
  impl->zip.reset(z);
  if (auto r = impl->load(); !r) return std::unexpected(r.error());
  return Book(std::move(impl));
}

// The special members are defined here because unique_ptr needs the complete Impl to destroy it.
Book::Book(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Book::Book(Book&&) noexcept = default;
Book& Book::operator=(Book&&) noexcept = default;
Book::~Book() = default;

const std::vector<std::string>& Book::sheet_names() const { return impl_->names; }

Read<Sheet> Book::sheet(std::size_t index) { return impl_->read_sheet(index); }

// Needs rows sorted by index, with at least one cell each and sorted columns. Rows spanning
// columns 2 to 5 and 1 to 3 give 1 to 5. An empty sheet keeps its initial range.
void detail::finish_range(Sheet& out) {
  if (out.rows.empty()) return;
  out.first_row = out.rows.front().index;
  out.last_row = out.rows.back().index;
  out.first_col = kMaxCols;
  out.last_col = 0;
  for (const auto& r : out.rows) {
    out.first_col = std::min(out.first_col, r.cells.front().first);
    out.last_col = std::max(out.last_col, r.cells.back().first);
  }
}

// The shortest decimal that reads back as the number, never an exponent.
std::string number_text(double d) {
  // Also catches negative zero, which would otherwise print as "-0".
  if (d == 0) return "0";
  // Room for the longest fixed forms: about 309 digits for the largest double, and some 325
  // characters for the smallest ones.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (r.ec != std::errc()) return fmt::format("{}", d);
  return std::string(buf, r.ptr);
}

// Day first: 5 March 2024 gives "05/03/2024".
std::string date_text(time::Date d) {
  return fmt::format("{:02}/{:02}/{:04}", static_cast<unsigned>(d.day()),
                     static_cast<unsigned>(d.month()), static_cast<int>(d.year()));
}

// The whole part counts days and the fraction is the time of day, which is dropped: 45000.75 gives
// 15 March 2023 in the 1900 system.
std::optional<time::Date> serial_date(double serial, bool date1904) {
  // Bounds the value before the cast to an integer. It lies a little beyond the year 9999, so the
  // exact limit is tested at the end.
  if (!std::isfinite(serial) || serial < 0 || serial > 3'000'000) return std::nullopt;
  auto days = static_cast<std::int64_t>(std::floor(serial));
  using namespace std::chrono;
  sys_days base;
  if (date1904) {
    base = sys_days(year(1904) / January / 1);
  } else if (days == 60) {
    return std::nullopt;  // 1900-02-29 never was
  } else if (days < 60) {
    // The 1900 system counts a 29 February that did not exist, so the base moves by a day around
    // it: 59 is 28 February and 61 is 1 March 1900.
    base = sys_days(year(1899) / December / 31);
  } else {
    base = sys_days(year(1899) / December / 30);
  }
  // Day 0 is a time without a date in the 1900 system; in the 1904 system it is 1 January 1904.
  if (!date1904 && days == 0) return std::nullopt;
  time::Date d(base + std::chrono::days(days));
  if (!d.ok() || d.year() > year(9999)) return std::nullopt;
  return d;
}

// One date or time letter outside quotes, escapes and brackets is enough. "dd/mm/yyyy" is a date
// format, while "General" and "0.00E+00" contain no such letter.
bool is_date_format(std::string_view code) {
  for (std::size_t i = 0; i < code.size(); ++i) {
    char ch = code[i];
    if (ch == '"') {
      auto end = code.find('"', i + 1);
      // An unclosed quote or bracket ends the search with no.
      if (end == std::string_view::npos) return false;
      i = end;
    } else if (ch == '\\' || ch == '_' || ch == '*') {
      // The character after these is a literal, a width or a fill, so the d in "0\d" does not
      // count.
      ++i;
    } else if (ch == '[') {
      auto end = code.find(']', i + 1);
      if (end == std::string_view::npos) return false;
      // Elapsed-time brackets ([h], [mm], [ss]) are times; colours and
      // locales are not.
      auto inner = code.substr(i + 1, end - i - 1);
      // "[h]:mm" returns true here, while "[Red]0.00" skips the bracket and finds nothing after
      // it.
      if (!inner.empty() && inner.find_first_not_of("hHmMsS") == std::string_view::npos)
        return true;
      i = end;
    } else if (std::strchr("dDmMyYhHsS", ch) && ch != '\0') {
      return true;
    }
  }
  return false;
}

}  // namespace tarvo::spreadsheet
