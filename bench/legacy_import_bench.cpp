// The import from another program against a shop of 20,000 customers and
// 100,000 variants: the dry run and the commit of a 20,000-line customer
// file (a quarter of them customers the shop has, included) and of a
// 20,000-line item file (a quarter of them existing SKUs, a tenth folded
// into an earlier line, some fractional quantities), and the items commit
// in steps beside it: its whole time and its steps under the mutex.
// Usage: bench_legacy_import_bench [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "bench/import_files.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/legacy/commit.h"
#include "core/legacy/import_job.h"
#include "testing/shop.h"
#include "testing/till_data.h"

namespace {

using namespace tarvo;
constexpr int kRows = 20'000;

std::string customer_file() {
  std::string t = "اسم العميل,الموبايل,الرصيد,العنوان\n";
  for (int i = 0; i < kRows; ++i) {
    // Every fourth line is customer i of the shop, by its phone.
    std::string phone = i % 4 == 0 ? fmt::format("010{:08d}", i) : fmt::format("011{:08d}", i);
    t += fmt::format("عميل جديد {},{},{}.{:02d},شارع {}\n", i, phone, (i * 37) % 9000 - 1500, i % 100, i % 300);
  }
  return t;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

template <class F>
double best_of(int repeats, F&& f) {
  double best = 1e18;
  for (int i = 0; i < repeats; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, ms_since(t0));
  }
  return best;
}

void must(const Status& s, const char* what) {
  if (!s) {
    std::fprintf(stderr, "%s: %s\n", what, error::diagnostic(s.error()).c_str());
    std::exit(1);
  }
}

void measure(testing::Shop& shop, const Actor& owner, const char* label, const std::string& file,
             int repeats) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  legacy::import::Choices ch;
  ch.include.matched = true;
  ch.confirm_unusual = true;
  const auto today = time::today();
  legacy::import::PlanCounts counts;
  double dry = best_of(repeats, [&] {
    auto p = legacy::dry_run(shop.db(), owner, "file.csv", bytes, ch, today);
    must(p ? Status{} : Status(std::unexpected(p.error())), "dry run");
    counts = p->counts;
  });
  auto t0 = std::chrono::steady_clock::now();
  auto r = legacy::import::commit(shop.db(), owner, "file.csv", bytes, ch, today, std::string("bench.vorlx"));
  double commit = ms_since(t0);
  must(r ? Status{} : Status(std::unexpected(r.error())), "commit");
  std::printf("%-9s %6d lines: new %5llu matched %5llu merged %5llu problems %4llu  dry run %7.1f ms  commit %7.1f ms\n",
              label, kRows, static_cast<unsigned long long>(counts.new_rows),
              static_cast<unsigned long long>(counts.matched), static_cast<unsigned long long>(counts.merged),
              static_cast<unsigned long long>(counts.problems), dry, commit);
}

// The items commit in steps on a shop of its own: its whole time, and its
// steps under the mutex (the longest is the longest a till waits behind it),
// each committed as the program commits it (synced after the mutex, no
// checkpoint at commit).
void measure_steps(testing::Shop& shop, const Actor& owner, const std::string& file) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  legacy::import::Choices ch;
  ch.include.matched = true;
  ch.confirm_unusual = true;
  const auto today = time::today();
  // Checkpoints are the WAL worker's, off the mutex, in the program.
  must(shop.db().exec_script("PRAGMA wal_autocheckpoint = 0"), "no checkpoints at commit");
  auto t0 = std::chrono::steady_clock::now();
  auto ready = legacy::import::ready_items(shop.db(), owner, "file.csv", bytes, ch, today);
  must(ready ? Status{} : Status(std::unexpected(ready.error())), "ready");
  const double ahead = ms_since(t0);
  std::vector<double> held;
  auto read = [&](const legacy::import::Step& step) { return step(shop.db()); };
  auto write = [&](const legacy::import::Step& step) {
    auto s0 = std::chrono::steady_clock::now();
    // As the program runs a step: its commit synced after the mutex.
    LazyCommits lazy(shop.db());
    auto st = step(shop.db());
    held.push_back(ms_since(s0));
    return st;
  };
  auto r = legacy::import::commit_items_in_steps(read, write, read, owner, "file.csv", bytes, ch, today,
                                                 std::string("bench.vorlx"), std::move(**ready));
  const double total = ms_since(t0);
  must(r ? Status{} : Status(std::unexpected(r.error())), "commit in steps");
  const auto longest = std::max_element(held.begin(), held.end()) - held.begin();
  const double top = held[longest];
  std::sort(held.begin(), held.end());
  std::printf("items in steps: %6.1f ms in all, %.1f ms of it on a reader; %zu steps, p50 %.2f ms, p99 %.1f ms, "
              "longest %.1f ms (step %td)\n",
              total, ahead, held.size(), held[held.size() / 2], held[held.size() * 99 / 100], top, longest + 1);
}

}  // namespace

int main(int argc, char** argv) {
  int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  testing::Shop shop;
  testing::TillDataSize size;
  size.invoices = 2'000;
  size.open_shift_sales = 10;
  must(testing::fill_till_data(shop.db(), size), "shop data");
  auto owner = shop.owner();
  owner.main_device = true;
  measure(shop, owner, "customers", customer_file(), repeats);
  measure(shop, owner, "items", bench::legacy_item_file(kRows), repeats);
  testing::Shop other;
  must(testing::fill_till_data(other.db(), size), "shop data");
  auto other_owner = other.owner();
  other_owner.main_device = true;
  measure_steps(other, other_owner, bench::legacy_item_file(kRows));
  return 0;
}
