// The folder on its thread beside the till: the rows not yet folded go into
// the kept rows in parts while sales go on under the same mutex, until none
// are left, and the grouped reads answer as the walk over the lines.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/reports/grouped.h"
#include "core/reports/period.h"
#include "core/reports/span_fold.h"
#include "core/base/time.h"
#include "testing/group_rows.h"
#include "testing/till_shop.h"

namespace tarvo::reports {
namespace span_fold_test {

using namespace std::chrono;

std::int64_t pending(testing::TillShop& shop, std::mutex& m) {
  std::lock_guard g(m);
  return shop.scalar("SELECT count(*) FROM sales_span_pending");
}

TEST(SpanFolder, FoldsEveryRowInPartsWhileTheTillSells) {
  testing::TillShop shop;
  Actor owner = shop.admin();
  for (const char* code : {"111", "222", "333"}) shop.stocked(code, 1500, 500, 400);
  std::mutex m;
  for (int k = 0; k < 10; ++k) shop.sell(owner, {"111", "222", "333"});
  ASSERT_GT(pending(shop, m), 0);

  auto folder = SpanFolder::start(m, shop.db(), {.rest = milliseconds(5), .hold = microseconds(100), .first_part = 2});
  ASSERT_TRUE(folder);
  // The till sells once the folder has folded a part, so these rows need
  // a part of their own however the two threads are scheduled.
  const auto started = steady_clock::now() + seconds(20);
  while ((*folder)->parts() == 0 && steady_clock::now() < started) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_GT((*folder)->parts(), 0);
  for (int k = 0; k < 10; ++k) {
    std::lock_guard g(m);
    shop.sell(owner, {k % 2 ? "111" : "333", "222"});
  }
  const auto until = steady_clock::now() + seconds(20);
  while (pending(shop, m) > 0 && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(pending(shop, m), 0);
  EXPECT_GT((*folder)->parts(), 1);
  folder->reset();

  // The sales' own month and day as parts of the period, with a year on each side.
  const time::Date today = time::today();
  for (ReportBasis basis : {ReportBasis::BusinessDay, ReportBasis::Calendar}) {
    const ReportPeriod p{time::Date{sys_days{today} - days{400}}, time::Date{sys_days{today} + days{400}}, basis};
    for (SalesGroup g : {SalesGroup::Item, SalesGroup::Category}) {
      auto kept = grouped_sales(shop.db(), owner, p, g, GroupSort::Revenue, std::nullopt);
      auto walked = grouped_sales_from_lines(shop.db(), owner, p, g, GroupSort::Revenue, std::nullopt);
      ASSERT_TRUE(kept && walked);
      EXPECT_FALSE(kept->empty());
      EXPECT_EQ(testing::group_rows_text(*kept), testing::group_rows_text(*walked));
    }
  }
  // The day rows too came from the fold.
  EXPECT_GT(shop.scalar("SELECT count(*) FROM sales_span_groups WHERE length(span) = 10 AND lines > 0"), 0);
}

}  // namespace span_fold_test
}  // namespace tarvo::reports
