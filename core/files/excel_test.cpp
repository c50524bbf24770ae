#include "core/files/excel.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <variant>
#include <nlohmann/json.hpp>

#include "core/files/spreadsheet.h"
#include "testing/expect.h"
#include "testing/xlsx_reader.h"

namespace tarvo::excel {
namespace excel_test {

using nlohmann::json;

json read_back(const std::vector<std::uint8_t>& bytes) {
  auto text = testing::read_xlsx(bytes);
  if (!text) return nullptr;
  return json::parse(*text);
}

// Points the system temporary folder at a private folder for one test, so
// the files the writer leaves behind can be counted.
class PrivateTemp {
 public:
  PrivateTemp() {
    std::string t = (std::filesystem::temp_directory_path() / "tarvo-excel-test-XXXXXX").string();
    dir_ = ::mkdtemp(t.data()) ? t : std::string();
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  ~PrivateTemp() {
    if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::size_t files() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_),
                                                  std::filesystem::directory_iterator()));
  }

 private:
  std::string dir_;
  std::optional<std::string> old_;
};

TEST(WorkbookError, IsConflictWithTheWriterText) {
  auto e = workbook_error("Worksheet name is too long.");
  EXPECT_TRUE(e.is(ErrorKind::Conflict));
  EXPECT_EQ(e.text(), "مش قادرين نعمل ملف الإكسل: Worksheet name is too long.");
}

TEST(Workbook, WritesTextThatAnIndependentReaderSees) {
  ASSERT_TRUE(testing::openpyxl_python()) << "python3 with openpyxl is not installed: scripts/setup installs it";
  PrivateTemp tmp;
  auto wb = Workbook::create();
  ASSERT_TRUE(wb);
  auto sheet = wb->add_sheet("التقرير");
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(sheet->right_to_left());
  auto bold = wb->add_format({.bold = true});
  ASSERT_TRUE(bold);
  ASSERT_TRUE(sheet->write_string(0, 0, "الاسم", *bold));
  ASSERT_TRUE(sheet->write_string(0, 1, "القيمة", *bold));
  // Text that looks like a formula or a number stays text.
  ASSERT_TRUE(sheet->write_string(1, 0, "=1+1"));
  ASSERT_TRUE(sheet->write_string(1, 1, "00123"));
  ASSERT_TRUE(sheet->write_string(2, 0, ""));
  ASSERT_TRUE(sheet->write_formula(2, 1, "=12345/100", 123.45));
  ASSERT_TRUE(sheet->set_column_width(0, 32));
  ASSERT_TRUE(sheet->freeze_panes(1, 0));
  EXPECT_EQ(tmp.files(), 1u);
  auto bytes = wb->save();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(tmp.files(), 0u) << "the temporary file must be removed";

  json book = read_back(*bytes);
  ASSERT_FALSE(book.is_null());
  ASSERT_EQ(book["sheets"].size(), 1u);
  const json& s = book["sheets"][0];
  EXPECT_EQ(s["name"], "التقرير");
  EXPECT_TRUE(s["rtl"].get<bool>());
  EXPECT_EQ(s["freeze"], "A2");
  EXPECT_NEAR(s["widths"]["A"].get<double>(), 32.0, 1.0);
  const json& rows = s["rows"];
  EXPECT_EQ(rows[0][0]["v"], "الاسم");
  EXPECT_TRUE(rows[0][0]["bold"].get<bool>());
  EXPECT_EQ(rows[1][0]["v"], "=1+1");
  EXPECT_EQ(rows[1][0]["t"], "s");
  EXPECT_FALSE(rows[1][0]["bold"].get<bool>());
  EXPECT_EQ(rows[1][1]["v"], "00123");
  EXPECT_EQ(rows[1][1]["t"], "s");
  EXPECT_TRUE(rows[2][0]["v"].is_null());
  EXPECT_EQ(rows[2][1]["t"], "f");
  EXPECT_EQ(rows[2][1]["v"], "=12345/100");
  EXPECT_NEAR(rows[2][1]["f"].get<double>(), 123.45, 1e-9);
}

TEST(Workbook, WriterFailuresBecomeTheConflict) {
  auto wb = Workbook::create();
  ASSERT_TRUE(wb);
  auto bad = wb->add_sheet("a/b");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ErrorKind::Conflict));
  EXPECT_TRUE(bad.error().text().starts_with("مش قادرين نعمل ملف الإكسل: ")) << bad.error().text();
  auto sheet = wb->add_sheet("ok");
  ASSERT_TRUE(sheet);
  auto off = sheet->write_string(2'000'000, 0, "x");
  ASSERT_FALSE(off);
  EXPECT_TRUE(off.error().is(ErrorKind::Conflict));
  std::string huge(kMaxCellChars + 1, 'x');
  EXPECT_FALSE(sheet->write_string(0, 0, huge));
  EXPECT_TRUE(sheet->write_string(0, 0, std::string(kMaxCellChars, 'x')));
  ASSERT_TRUE(wb->save());
  EXPECT_FALSE(wb->save());
}

TEST(Workbook, DroppedUnsavedWorkbookLeavesNoFile) {
  PrivateTemp tmp;
  {
    auto wb = Workbook::create();
    ASSERT_TRUE(wb);
    EXPECT_EQ(tmp.files(), 1u);
  }
  EXPECT_EQ(tmp.files(), 0u);
}

// A row-by-row sheet keeps its rows in a scratch stream of the writer's
// own; an export that fails before saving must not leave it open.
TEST(Workbook, DroppedRowByRowWorkbookClosesItsRowStream) {
  PrivateTemp tmp;
  const auto open_files = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
  };
  const auto before = open_files();
  {
    auto wb = Workbook::create_row_by_row();
    ASSERT_TRUE(wb);
    auto sheet = wb->add_sheet("rows");
    ASSERT_TRUE(sheet);
    for (std::uint32_t r = 0; r < 2000; ++r) ASSERT_TRUE(sheet->write_string(r, 0, "نص"));
    EXPECT_GT(open_files(), before);
  }
  EXPECT_EQ(open_files(), before);
  EXPECT_EQ(tmp.files(), 0u);
}

// ---- Rows in blocks ------------------------------------------------------------

// The entries of a package by name, uncompressed; libzip checks the package
// on the way.
std::map<std::string, std::string> entries_of(const std::vector<std::uint8_t>& bytes) {
  std::map<std::string, std::string> out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (!za) {
    ADD_FAILURE() << "not a sound package: " << zip_error_strerror(&error);
    if (src) zip_source_free(src);
    zip_error_fini(&error);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_file_t* f = nullptr;
    if (zip_stat_index(za, i, 0, &st) != 0 || !(f = zip_fopen_index(za, i, 0))) {
      ADD_FAILURE() << "entry " << i << ": " << zip_strerror(za);
      continue;
    }
    std::string text(st.size, '\0');
    EXPECT_EQ(zip_fread(f, text.data(), text.size()), static_cast<zip_int64_t>(st.size)) << st.name;
    zip_fclose(f);
    out[st.name] = std::move(text);
  }
  zip_discard(za);
  return out;
}

// The package's own times (the writer stamps when it made the workbook).
std::string without_times(std::string core) {
  for (std::string_view tag : {"dcterms:created", "dcterms:modified"}) {
    std::string open = "<" + std::string(tag), close = "</" + std::string(tag) + ">";
    auto a = core.find(open), b = core.find(close);
    if (a != std::string::npos && b != std::string::npos) core.erase(a, b + close.size() - a);
  }
  return core;
}

// One row's cells: a text (written as it is) or a number, by column.
using Value = std::variant<std::string, double>;
using Line = std::vector<std::pair<std::uint16_t, Value>>;

struct Layout {
  const char* name;
  bool header;        // a bold header row written by the writer above the rows
  bool second_sheet;  // the rows go on the workbook's second sheet
  std::vector<std::size_t> block_rows;  // the rows of each block, the last one again to the end
};

// Two row-by-row workbooks alike but for how their rows go in: cell by cell
// through the writer (`by_blocks` false) or in blocks of `layout`. Both get
// what the exports write around rows: a frozen bold header, widths, a text
// format on a column, right to left, and another sheet with its own cells.
std::vector<std::uint8_t> book_of(const std::vector<Line>& lines, const Layout& layout, bool by_blocks) {
  auto wb = Workbook::create_row_by_row();
  testing::require(wb);
  auto bold = wb->add_format({.bold = true, .center = true});
  auto text = wb->add_format({.num_format = "@"});
  EXPECT_TRUE(bold && text);
  auto other = [&]() {
    auto s = wb->add_sheet("طريقة الملء");
    testing::require(s);
    EXPECT_TRUE(s->right_to_left());
    EXPECT_TRUE(s->write_string(0, 0, "العمود", *bold));
    EXPECT_TRUE(s->write_string(1, 1, "شرح & ملاحظات"));
    EXPECT_TRUE(s->set_column_width(1, 80));
  };
  if (layout.second_sheet) other();
  auto sheet = wb->add_sheet("الأصناف");
  testing::require(sheet);
  EXPECT_TRUE(sheet->right_to_left());
  EXPECT_TRUE(sheet->set_column_width(0, 28));
  EXPECT_TRUE(sheet->set_column_width(1, 18, *text));
  std::uint32_t first = 0;
  if (layout.header) {
    EXPECT_TRUE(sheet->write_string(0, 0, "اسم المنتج", *bold));
    EXPECT_TRUE(sheet->write_string(0, 1, "الباركود", *bold));
    EXPECT_TRUE(sheet->write_string(0, 3, "الرصيد", *bold));
    EXPECT_TRUE(sheet->freeze_panes(1, 0));
    first = 1;
  }
  if (!by_blocks) {
    for (std::uint32_t r = 0; r < lines.size(); ++r)
      for (const auto& [col, v] : lines[r]) {
        if (const auto* t = std::get_if<std::string>(&v)) {
          EXPECT_TRUE(sheet->write_string(first + r, col, *t)) << "row " << r;
        } else {
          EXPECT_TRUE(sheet->write_number(first + r, col, std::get<double>(v))) << "row " << r;
        }
      }
  } else {
    RowBlock block(*sheet);
    std::size_t r = 0;
    for (std::size_t b = 0; r < lines.size(); ++b) {
      std::size_t n = layout.block_rows[std::min(b, layout.block_rows.size() - 1)];
      block.clear();
      for (std::size_t i = 0; i < n && r < lines.size(); ++i, ++r) {
        block.start_row(first + static_cast<std::uint32_t>(r));
        for (const auto& [col, v] : lines[r]) {
          if (const auto* t = std::get_if<std::string>(&v)) block.write_string(col, *t);
          else block.write_number(col, std::get<double>(v));
        }
      }
      auto added = sheet->write_rows(block);
      EXPECT_TRUE(added) << error::diagnostic(added.error());
    }
  }
  if (!layout.second_sheet) other();
  auto bytes = wb->save();
  EXPECT_TRUE(bytes) << error::diagnostic(bytes.error());
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// Where two long texts part, with a little of each from there.
std::string where_they_part(const std::string& a, const std::string& b) {
  std::size_t i = std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first - a.begin();
  std::size_t from = i < 60 ? 0 : i - 60;
  return "they part at byte " + std::to_string(i) + " of " + std::to_string(a.size()) + " and " +
         std::to_string(b.size()) + ":\n  " + a.substr(from, 160) + "\n  " + b.substr(from, 160);
}

// The package of blocks is the writer's own package but for how its sheet
// is compressed: every part, the rows' sheet too, holds the same text.
void expect_same_parts(const std::vector<std::uint8_t>& blocks, const std::vector<std::uint8_t>& cells) {
  auto got = entries_of(blocks), want = entries_of(cells);
  ASSERT_FALSE(want.empty());
  for (auto& [name, text] : want) {
    auto it = got.find(name);
    ASSERT_NE(it, got.end()) << name;
    std::string a = it->second, b = text;
    if (name == "docProps/core.xml") {
      a = without_times(a);
      b = without_times(b);
    }
    EXPECT_TRUE(a == b) << name << ": " << where_they_part(a, b);
  }
  EXPECT_EQ(got.size(), want.size());
}

// Hostile texts as both readers see them in the writer's own cells: its
// escapes of control characters stay in the text (neither reader undoes
// them), a literal _xHHHH_ is kept as it is, white space at the ends stays,
// and the writer's text ends at a NUL.
struct TextCase {
  const char* name;
  std::string text;
  std::optional<std::string> reads;  // none: the cell is blank
};

std::vector<TextCase> hostile_texts() {
  using namespace std::string_literals;
  std::string longest;
  for (std::size_t i = 0; i < kMaxCellChars; ++i) longest += "ع";
  return {
      {"markup", "a&b<c>d\"e'f ]]> &amp;", "a&b<c>d\"e'f ]]> &amp;"},
      {"controls", "x\x01y\x08z\x0b\x0c\x1f", "x_x0001_y_x0008_z_x000B__x000C__x001F_"},
      {"tab, line feed, return", "tab\there\nnl\rcr", "tab\there\nnl_x000D_cr"},
      {"return first", "\rX", "_x000D_X"},
      {"the escape form", "_x0041_", "_x0041_"},
      {"the escape form inside", "a_x0041_b_X0042_", "a_x0041_b_X0042_"},
      {"a broken escape", "_x00", "_x00"},
      {"leading space", " lead", " lead"},
      {"trailing space", "trail ", "trail "},
      {"spaces both ends", "  both  ", "  both  "},
      {"line feed first", "\nX", "\nX"},
      {"a tab alone", "\t", "\t"},
      {"a space alone", " ", " "},
      {"Arabic", "روج مات ١٠١ (أحمر)", "روج مات ١٠١ (أحمر)"},
      {"delete and no-break space", "\x7f del\u00a0", "\x7f del\u00a0"},
      {"a NUL inside", "cut\0here"s, "cut"},
      {"a NUL first", "\0here"s, std::nullopt},
      {"empty", "", std::nullopt},
      {"32,767 characters", longest, longest},
  };
}

TEST(WorkbookRowBlocks, ReadAsTheWritersOwnCells) {
  const auto cases = hostile_texts();
  const std::vector<double> numbers{0, -7, 42, 123456789012, 1e15, 1e16, 1e20, 0.1, 1.5, -2.25,
                                    123456.789, 1e-5, -0.0};
  // A row a case: its name, its text, and a number.
  std::vector<Line> lines;
  for (std::size_t i = 0; i < cases.size(); ++i)
    lines.push_back({{0, cases[i].name}, {1, cases[i].text}, {3, numbers[i % numbers.size()]}});
  for (std::size_t i = 0; i < numbers.size(); ++i) lines.push_back({{3, numbers[i]}});
  const Layout layout{"blocks of 4", true, false, {4}};
  PrivateTemp tmp;
  auto fast = book_of(lines, layout, true);
  auto plain = book_of(lines, layout, false);
  EXPECT_EQ(tmp.files(), 0u);
  expect_same_parts(fast, plain);

  auto text = testing::read_xlsx(fast);
  ASSERT_TRUE(text) << "openpyxl (scripts/setup installs it) could not read the workbook";
  json book = json::parse(*text);
  auto plain_text = testing::read_xlsx(plain);
  ASSERT_TRUE(plain_text);
  EXPECT_EQ(book, json::parse(*plain_text));
  const json& rows = book["sheets"][0]["rows"];
  ASSERT_EQ(rows.size(), 1 + lines.size());

  auto own = spreadsheet::Book::open(fast);
  ASSERT_TRUE(own);
  auto sheet = own->sheet(0);
  ASSERT_TRUE(sheet);
  std::map<std::pair<std::uint32_t, std::uint32_t>, spreadsheet::Cell> cells;
  for (const auto& row : sheet->rows)
    for (const auto& [col, cell] : row.cells) cells[{row.index, col}] = cell;

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const json& cell = rows[i + 1][1];
    auto mine = cells.find({static_cast<std::uint32_t>(i + 1), 1u});
    if (!c.reads) {
      EXPECT_TRUE(cell["v"].is_null());
      EXPECT_EQ(mine, cells.end());
      continue;
    }
    EXPECT_EQ(cell["v"], *c.reads);
    EXPECT_EQ(cell["t"], "s");
    EXPECT_FALSE(cell["bold"].get<bool>());
    ASSERT_NE(mine, cells.end());
    EXPECT_EQ(mine->second.type, spreadsheet::CellType::Text);
    EXPECT_EQ(mine->second.text, *c.reads);
  }
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    std::uint32_t r = static_cast<std::uint32_t>(cases.size() + 1 + i);
    SCOPED_TRACE("number " + std::to_string(numbers[i]));
    EXPECT_EQ(rows[r][3]["t"], "n");
    EXPECT_DOUBLE_EQ(rows[r][3]["v"].get<double>(), numbers[i]);
    auto mine = cells.find({r, 3u});
    ASSERT_NE(mine, cells.end());
    EXPECT_EQ(mine->second.type, spreadsheet::CellType::Number);
    EXPECT_DOUBLE_EQ(mine->second.number, numbers[i]);
  }

  // What the writer made around the rows: the header bold and frozen, the
  // widths, right to left, the other sheet.
  const json& items = book["sheets"][0];
  EXPECT_EQ(items["name"], "الأصناف");
  EXPECT_TRUE(items["rtl"].get<bool>());
  EXPECT_EQ(items["freeze"], "A2");
  EXPECT_NEAR(items["widths"]["A"].get<double>(), 28, 1);
  EXPECT_NEAR(items["widths"]["B"].get<double>(), 18, 1);
  EXPECT_EQ(rows[0][0]["v"], "اسم المنتج");
  EXPECT_TRUE(rows[0][0]["bold"].get<bool>());
  EXPECT_TRUE(rows[0][3]["bold"].get<bool>());
  const json& help = book["sheets"][1];
  EXPECT_EQ(help["name"], "طريقة الملء");
  EXPECT_TRUE(help["rtl"].get<bool>());
  EXPECT_EQ(help["rows"][1][1]["v"], "شرح & ملاحظات");
  EXPECT_NEAR(help["widths"]["B"].get<double>(), 80, 1);
}

// Thousands of rows in blocks of uneven sizes, on a sheet with or without
// the writer's own header, first or second in the workbook: the very sheet
// the writer makes of the same cells (its dimension too), every row in its
// place.
TEST(WorkbookRowBlocks, ManyRowsOverSeveralBlocksKeepTheirOrder) {
  const auto texts = hostile_texts();
  std::vector<Line> lines;
  std::vector<std::map<std::uint32_t, Value>> reads;  // what our reader finds in each row
  for (std::size_t r = 0; r < 5000; ++r) {
    Line line{{0, "صنف " + std::to_string(r)}};
    std::map<std::uint32_t, Value> seen{{0, "صنف " + std::to_string(r)}};
    if (r % 3 != 0) {
      const auto& t = texts[r % texts.size()];
      line.push_back({1, t.text});
      if (t.reads) seen[1] = *t.reads;
    }
    if (r % 7 != 0) {
      line.push_back({3, static_cast<double>(r % 11) - 4});
      seen[3] = static_cast<double>(r % 11) - 4;
    }
    if (r == 4321) {
      line.push_back({6, "G is the widest"});
      seen[6] = "G is the widest";
    }
    lines.push_back(std::move(line));
    reads.push_back(std::move(seen));
  }
  const Layout layouts[] = {
      {"header, blocks of 512", true, false, {512}},
      {"no cell of the writer's", false, false, {1, 7, 512}},
      {"second sheet", true, true, {1000, 3, 4000}},
      {"one block", false, true, {5000}},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    auto fast = book_of(lines, layout, true);
    expect_same_parts(fast, book_of(lines, layout, false));
    auto own = spreadsheet::Book::open(fast);
    ASSERT_TRUE(own);
    auto sheet = own->sheet(layout.second_sheet ? 1 : 0);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->name, "الأصناف");
    const std::uint32_t first = layout.header ? 1 : 0;
    ASSERT_EQ(sheet->rows.size(), lines.size() + first);
    for (std::size_t r = 0; r < lines.size(); ++r) {
      const auto& row = sheet->rows[first + r];
      ASSERT_EQ(row.index, first + r);
      std::map<std::uint32_t, Value> got;
      for (const auto& [col, cell] : row.cells) {
        if (cell.type == spreadsheet::CellType::Number) got[col] = cell.number;
        else got[col] = cell.text;
      }
      ASSERT_EQ(got, reads[r]) << "row " << r;
    }
  }
}

// A fault in a block refuses the whole block with the writer's own text;
// the rows before it stay, and the sheet goes on taking blocks below them.
TEST(WorkbookRowBlocks, AFaultRefusesTheBlock) {
  const std::string too_long(kMaxCellChars + 1, 'x');
  std::string too_long_arabic;
  for (std::size_t i = 0; i <= kMaxCellChars; ++i) too_long_arabic += "ع";
  const std::string out_of_range = "Worksheet row or column index out of range.";
  const std::string over_limit = "String exceeds Excel's limit of 32,767 characters.";
  struct Case {
    const char* name;
    std::function<void(RowBlock&)> fill;  // rows from 10 on
    std::string error;
  } cases[] = {
      {"a text of 32,768 characters", [&](RowBlock& b) { b.start_row(10); b.write_string(0, "ok"); b.write_string(1, too_long); }, over_limit},
      {"an Arabic text of 32,768 characters", [&](RowBlock& b) { b.start_row(10); b.write_string(1, too_long_arabic); }, over_limit},
      {"a row above the last", [](RowBlock& b) { b.start_row(11); b.write_string(0, "a"); b.start_row(10); b.write_string(0, "b"); }, out_of_range},
      {"a row twice", [](RowBlock& b) { b.start_row(10); b.write_string(0, "a"); b.start_row(10); }, out_of_range},
      {"a column back", [](RowBlock& b) { b.start_row(10); b.write_string(2, "a"); b.write_number(1, 1); }, out_of_range},
      {"a column twice", [](RowBlock& b) { b.start_row(10); b.write_number(2, 1); b.write_string(2, "a"); }, out_of_range},
      {"a cell before any row", [](RowBlock& b) { b.write_string(0, "a"); b.start_row(10); }, out_of_range},
      {"past the last column", [](RowBlock& b) { b.start_row(10); b.write_number(16384, 1); }, out_of_range},
      {"past the last row", [](RowBlock& b) { b.start_row(10); b.write_string(0, "a"); b.start_row(1'048'576); }, out_of_range},
      {"a row of the block before", [](RowBlock& b) { b.start_row(5); b.write_string(0, "again"); }, out_of_range},
  };
  // The writer's own texts for the same faults.
  {
    auto wb = Workbook::create_row_by_row();
    ASSERT_TRUE(wb);
    auto s = wb->add_sheet("s");
    ASSERT_TRUE(s);
    auto e = s->write_string(0, 0, too_long);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), workbook_error(over_limit).text());
    ASSERT_TRUE(s->write_string(3, 0, "x"));
    e = s->write_string(2, 0, "x");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), workbook_error(out_of_range).text());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateTemp tmp;
    auto wb = Workbook::create_row_by_row();
    ASSERT_TRUE(wb);
    auto sheet = wb->add_sheet("s");
    ASSERT_TRUE(sheet);
    RowBlock block(*sheet);
    block.start_row(5);
    block.write_string(0, "before");
    ASSERT_TRUE(sheet->write_rows(block));
    block.clear();
    c.fill(block);
    auto added = sheet->write_rows(block);
    ASSERT_FALSE(added);
    EXPECT_TRUE(added.error().is(ErrorKind::Conflict));
    EXPECT_EQ(added.error().text(), workbook_error(c.error).text());
    block.clear();
    block.start_row(20);
    block.write_number(0, 20);
    ASSERT_TRUE(sheet->write_rows(block));
    auto bytes = wb->save();
    ASSERT_TRUE(bytes) << error::diagnostic(bytes.error());
    EXPECT_EQ(tmp.files(), 0u);
    auto own = spreadsheet::Book::open(*bytes);
    ASSERT_TRUE(own);
    auto read = own->sheet(0);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->rows.size(), 2u);
    EXPECT_EQ(read->rows[0].index, 5u);
    EXPECT_EQ(read->rows[0].cells[0].second.text, "before");
    EXPECT_EQ(read->rows[1].index, 20u);
    EXPECT_EQ(read->rows[1].cells[0].second.number, 20);
  }
}

// Once the blocks began, the writer's own cells would land above them in
// the file: refused, on that sheet only. Blocks need a row-by-row workbook.
TEST(WorkbookRowBlocks, OnlyBlocksAfterTheFirst) {
  const std::string out_of_range =
      workbook_error("Worksheet row or column index out of range.").text();
  auto wb = Workbook::create_row_by_row();
  ASSERT_TRUE(wb);
  auto sheet = wb->add_sheet("s");
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(sheet->write_string(0, 0, "head"));
  RowBlock block(*sheet);
  block.start_row(0);
  block.write_string(1, "the header's row");
  auto same_row = sheet->write_rows(block);
  ASSERT_FALSE(same_row);
  EXPECT_EQ(same_row.error().text(), out_of_range);
  block.clear();
  block.start_row(1);
  block.write_string(0, "row");
  ASSERT_TRUE(sheet->write_rows(block));
  std::vector<Status> refused;
  refused.push_back(sheet->write_string(9, 0, "x"));
  refused.push_back(sheet->write_number(9, 0, 1));
  refused.push_back(sheet->write_formula(9, 0, "=1+1", 2));
  for (const auto& r : refused) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), out_of_range);
  }
  EXPECT_TRUE(sheet->set_column_width(0, 20));
  auto other = wb->add_sheet("t");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->write_string(0, 0, "x"));
  ASSERT_TRUE(wb->save());

  auto shared = Workbook::create();
  ASSERT_TRUE(shared);
  auto s = shared->add_sheet("s");
  ASSERT_TRUE(s);
  auto not_row_by_row = s->write_rows(block);
  ASSERT_FALSE(not_row_by_row);
  EXPECT_TRUE(not_row_by_row.error().is(ErrorKind::Conflict));
}

// Blocks leave no file behind: saved, or dropped unsaved with their rows.
TEST(WorkbookRowBlocks, LeaveNoFile) {
  PrivateTemp tmp;
  const auto open_files = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
  };
  const auto before = open_files();
  for (bool save : {false, true}) {
    auto wb = Workbook::create_row_by_row();
    ASSERT_TRUE(wb);
    auto sheet = wb->add_sheet("s");
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->write_string(0, 0, "head"));
    RowBlock block(*sheet);
    for (std::uint32_t r = 1; r < 3000; ++r) {
      block.start_row(r);
      block.write_string(0, "نص");
      if (r % 500 == 0) {
        ASSERT_TRUE(sheet->write_rows(block));
        block.clear();
      }
    }
    EXPECT_GE(tmp.files(), 1u);
    if (save) {
      auto bytes = wb->save();
      ASSERT_TRUE(bytes);
      EXPECT_FALSE(bytes->empty());
      EXPECT_EQ(tmp.files(), 0u);
    }
  }
  EXPECT_EQ(open_files(), before);
  EXPECT_EQ(tmp.files(), 0u);
}

}  // namespace
}  // namespace tarvo::excel
