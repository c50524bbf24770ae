// Analysing another program's 20,000-row customer file in each format the
// import reads: time per analysis and the peak memory it adds. Each format
// runs in its own child process so that one format's peak does not hide the
// next one's. Usage: bench_legacy_bench [repeats]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/timed.h"
#include "core/legacy/detect.h"
#include "testing/xlsx_reader.h"
#include "testing/zip_file.h"

namespace {

using namespace tarvo;
using bench::reset_peak;
using bench::status_kib;
using Bytes = std::vector<std::uint8_t>;
constexpr int kRows = 20'000;

std::string name(int i) { return fmt::format("عميل رقم {}", i); }
std::string phone(int i) { return fmt::format("010{:08d}", i); }
// The whole part runs from -3000 to 5999, so customers both owe and are owed. Row 1 gives 37 -
// 3000 and "01", hence "-2963.01"; row 100 gives "700.00".
std::string balance(int i) { return fmt::format("{}.{:02d}", (i * 37) % 9000 - 3000, i % 100); }

// Phones go in as strings, which keeps their leading zero, while the row number and the balance go
// in as JSON numbers.
nlohmann::json description() {
  nlohmann::json rows = nlohmann::json::array();
  // A title line sits above the header here, whereas the csv and ods tables start at the header.
  rows.push_back({"كشف حساب العملاء"});
  rows.push_back({"م", "اسم العميل", "الموبايل", "العنوان", "الرصيد"});
  for (int i = 1; i <= kRows; ++i)
    rows.push_back({i, name(i), phone(i), "شارع " + std::to_string(i % 300), std::stod(balance(i))});
  return {{"sheets", {{{"name", "العملاء"}, {"rows", rows}}}}};
}

Bytes csv() {
  std::string t = "م,اسم العميل,الموبايل,العنوان,الرصيد\n";
  // Fields are joined without quoting, which holds only while no generated value contains a comma,
  // a quote or a line break.
  for (int i = 1; i <= kRows; ++i)
    t += fmt::format("{},{},{},شارع {},{}\n", i, name(i), phone(i), i % 300, balance(i));
  return Bytes(t.begin(), t.end());
}

Bytes ods() {
  std::string x =
      R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content )"
      R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
      R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
      R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>)"
      R"(<table:table table:name="العملاء">)";
  // The text goes into the XML unescaped, so callers must pass strings free of markup characters
  // such as & and <.
  auto text = [](const std::string& s) {
    return R"(<table:table-cell office:value-type="string"><text:p>)" + s + "</text:p></table:table-cell>";
  };
  x += "<table:table-row>" + text("م") + text("اسم العميل") + text("الموبايل") + text("العنوان") +
       text("الرصيد") + "</table:table-row>";
  for (int i = 1; i <= kRows; ++i)
    x += fmt::format(R"(<table:table-row><table:table-cell office:value-type="float" office:value="{}"/>)"
                     "{}{}{}"
                     R"(<table:table-cell office:value-type="float" office:value="{}"/></table:table-row>)",
                     i, text(name(i)), text(phone(i)), text("شارع " + std::to_string(i % 300)), balance(i));
  x += "</table:table></office:spreadsheet></office:body></office:document-content>";
  // The mimetype entry comes first, where OpenDocument packages carry it.
  return testing::make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", x}});
}

void run(const char* format, const std::string& file_name, const Bytes& bytes, int repeats) {
  // Text still buffered at the fork would be copied into the child and printed a second time by
  // its own flush.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    reset_peak();
    // The input bytes were built before the fork, so this baseline should already count them and
    // the printed peak shows mainly what the analysis adds.
    long before = status_kib("VmRSS");
    double best = 1e9;
    std::size_t rows = 0;
    for (int i = 0; i < repeats; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto a = legacy::choose_sheet(file_name, bytes, {});
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (!a) {
        std::printf("%-5s failed: %s\n", format, error::diagnostic(a.error()).c_str());
        _exit(1);
      }
      // Only the count is kept; the result itself is destroyed at the end of each pass, so repeats
      // do not pile up in the peak.
      rows = a->totals.rows;
      best = std::min(best, ms);
    }
    std::printf("%-5s %8.1f KiB file  %6zu rows  best %7.1f ms  peak +%6.1f MiB\n", format,
                bytes.size() / 1024.0, rows, best, (status_kib("VmHWM") - before) / 1024.0);
    // _exit does not flush stdio, so the line must be pushed out first.
    std::fflush(stdout);
    // Leaving here keeps the child from returning into main and running the remaining formats
    // itself.
    _exit(0);
  }
  int status = 0;
  // Waiting keeps the formats from running side by side and disturbing each other's times.
  waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
  auto desc = description().dump();
  auto xlsx = testing::write_xlsx(desc);
  auto xls = testing::write_xls(desc);
  // Both workbooks are made before the first run, so a missing writer stops the bench before
  // anything is measured.
  if (!xlsx || !xls) {
    std::fprintf(stderr, "openpyxl and xlwt are needed (scripts/setup installs them)\n");
    return 1;
  }
  run("csv", "customers.csv", csv(), repeats);
  run("xlsx", "customers.xlsx", *xlsx, repeats);
  run("xls", "customers.xls", *xls, repeats);
  run("ods", "customers.ods", ods(), repeats);
  return 0;
}
