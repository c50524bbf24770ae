// The import reader on the three hostile files of another program's shape:
// an xlsx and an ods of 20,000 rows with one cell each in the last column
// (XFD), and a CSV of 16 MiB of commas. Each must be answered (refused as
// unreadable) within 2 s with a peak resident memory under 300 MiB above
// the start. Each file runs in its own child process, so one file's peak
// does not hide the next one's. Usage: bench_legacy_hostile_bench [repeats]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/timed.h"
#include "core/legacy/detect.h"
#include "testing/hostile_sheets.h"

namespace {

using namespace tarvo;
using bench::reset_peak;
using bench::status_kib;
using Bytes = std::vector<std::uint8_t>;

bool run(const char* what, const std::string& file_name, const Bytes& bytes, int repeats) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    reset_peak();
    const long before = status_kib("VmRSS");
    double worst = 0;
    std::string answer;
    for (int i = 0; i < repeats; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto a = legacy::choose_sheet(file_name, bytes, {});
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      worst = std::max(worst, ms);
      answer = a ? "read" : error::user_message(a.error());
    }
    const double peak = (status_kib("VmHWM") - before) / 1024.0;
    const bool ok = worst < 2000 && peak < 300;
    std::printf("%-22s %9.1f KiB  worst %8.1f ms  peak +%7.1f MiB  %s  [%s]\n", what,
                bytes.size() / 1024.0, worst, peak, ok ? "ok" : "OVER", answer.c_str());
    std::fflush(stdout);
    _exit(ok ? 0 : 2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  std::printf("load %s\n", bench::load().c_str());
  bool ok = run("xlsx, 20,000 rows XFD", "far.xlsx", testing::far_cell_xlsx(20'000), repeats);
  ok = run("ods, 20,000 rows XFD", "far.ods", testing::far_cell_ods(20'000), repeats) && ok;
  ok = run("csv, 16 MiB of commas", "commas.csv", testing::comma_csv(16u << 20), repeats) && ok;
  ok = run("csv, 4 MiB of commas", "commas.csv", testing::comma_csv(4u << 20), repeats) && ok;
  return ok ? 0 : 1;
}
