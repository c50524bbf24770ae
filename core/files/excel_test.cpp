#include "core/files/excel.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <nlohmann/json.hpp>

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

}  // namespace
}  // namespace tarvo::excel
