// Writes a database of years of till data for trying the program or its
// queries by hand:
//   bench_till_data_gen [--busy] [--reports] FILE [VARIANTS [INVOICES]]
// --busy makes the busy shop of years of history the till's benchmarks
// take with their --busy (bench::busy_size: books, purchases, counts,
// discounts, payroll, customers on credit).
// FILE must not exist yet; the defaults are 100,000 variants and 1,000,000
// invoices. --reports adds what the report benchmarks add on top
// (testing/report_data.h).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "bench/timed.h"
#include "core/store/db.h"
#include "testing/report_data.h"
#include "testing/till_data.h"

int main(int argc, char** argv) {
  using namespace tarvo;
  const char* program = argv[0];
  const bool busy = bench::take_flag(argc, argv, "--busy");
  const bool reports = bench::take_flag(argc, argv, "--reports");
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--busy] [--reports] FILE [VARIANTS [INVOICES]]\n", program);
    return 2;
  }
  const std::filesystem::path path = argv[1];
  if (std::filesystem::exists(path)) {
    std::fprintf(stderr, "%s exists already\n", path.c_str());
    return 2;
  }
  testing::TillDataSize size;
  if (argc > 2) size.variants = std::atoll(argv[2]);
  if (argc > 3) size.invoices = std::atoll(argv[3]);
  if (busy) size = bench::busy_size(size.variants, size.invoices);
  if (size.variants < 1 || size.invoices < 0) {
    std::fprintf(stderr, "sizes must be positive\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  auto opened = db::open(path, true);
  if (!opened) {
    std::fprintf(stderr, "%s\n", error::diagnostic(opened.error()).c_str());
    return 1;
  }
  if (auto st = testing::fill_till_data(opened->db, size); !st) {
    std::fprintf(stderr, "%s\n", error::diagnostic(st.error()).c_str());
    return 1;
  }
  if (reports) {
    if (auto st = testing::add_report_data(opened->db, size); !st) {
      std::fprintf(stderr, "%s\n", error::diagnostic(st.error()).c_str());
      return 1;
    }
  }
  const auto secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%lld variants, %lld invoices in %.1f s\n", static_cast<long long>(size.variants),
              static_cast<long long>(size.invoices), secs);
  return 0;
}
