// A test sale on a shop of five years of trade (1,750,000 completed
// invoices, 100,000 variants): how long the copy and the trial take, and
// what a real sale at the till costs meanwhile, against the same sale with
// nothing else running. A small timed tool; TARVO_BENCH_INVOICES changes
// the size.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/cash/shifts.h"
#include "core/sales/sales.h"
#include "core/setup/test_sales.h"
#include "testing/shop.h"
#include "testing/till_data.h"

namespace {

using namespace tarvo;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kVariants = 100'000;
constexpr time::Date kToday{std::chrono::year(2026), std::chrono::month(3), std::chrono::day(10)};

void must(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
  std::vector<double> ms;
  void print(const char* what) {
    std::ranges::sort(ms);
    if (ms.empty()) return;
    std::printf("%-34s %6zu sales  median %7.2f ms  p95 %7.2f ms  max %7.2f ms\n", what, ms.size(),
                ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
  }
};

}  // namespace

int main() {
  std::int64_t invoices = 1'750'000;
  if (const char* n = std::getenv("TARVO_BENCH_INVOICES")) invoices = std::atoll(n);
  testing::Shop shop;
  auto t0 = Clock::now();
  must(bool(testing::fill_till_data(shop.db(), {.variants = kVariants, .invoices = invoices})), "fill");
  std::printf("shop: %lld invoices, %lld variants, file %.0f MiB (generated in %.1f s)\n",
              static_cast<long long>(invoices), static_cast<long long>(kVariants),
              std::filesystem::file_size(shop.db_path()) / 1048576.0, ms(Clock::now() - t0) / 1000);

  const Actor till = shop.owner();
  // The connection behind its mutex, as the running program shares it.
  db::SharedDatabase live;
  live.conn = std::move(shop.db());
  live.path = shop.db_path();
  std::mutex& mutex = live.mutex;
  {
    std::lock_guard g(mutex);
    must(bool(shifts::ensure_open_shift(live.conn, till)), "shift");
  }
  std::int64_t next_variant = 1;
  auto one_sale = [&] {
    auto start = Clock::now();
    std::lock_guard g(mutex);
    must(bool(sales::add_item(live.conn, till, next_variant++ % kVariants + 1, 1, std::nullopt, kToday)), "add");
    must(bool(sales::pay(live.conn, till, {}, std::nullopt, kToday)), "pay");
    return ms(Clock::now() - start);
  };

  Stats quiet;
  for (int i = 0; i < 200; ++i) quiet.ms.push_back(one_sale());
  quiet.print("till sale, nothing else running");

  Stats during;
  std::atomic<bool> done = false;
  double test_sale_ms = 0;
  std::thread trial([&] {
    auto start = Clock::now();
    auto r = setup::run_test_sale(live, till, {1, 1, ""}, kToday);
    test_sale_ms = ms(Clock::now() - start);
    if (!r) std::printf("test sale failed: %s\n", error::diagnostic(r.error()).c_str());
    done = true;
  });
  while (!done) {
    during.ms.push_back(one_sale());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a busy till
  }
  trial.join();
  std::printf("test sale (copy, trial sale, stored receipt): %.0f ms\n", test_sale_ms);
  during.print("till sale, during the test sale");
  return 0;
}
