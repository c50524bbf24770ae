#include "core/books/fixed_assets.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tarvo::fixed_assets {
namespace {

using namespace std::chrono;

constexpr year_month_day ymd(int y, unsigned m, unsigned d) {
  return year(y) / month(m) / day(d);
}

TEST(MonthEndAfter, CountsMonthsAcrossYearsAndIgnoresTheDay) {
  struct Case { year_month_day from; std::int32_t months; year_month_day want; };
  const Case cases[] = {
      {ymd(2026, 12, 10), 1, ymd(2027, 1, 31)},
      {ymd(2024, 1, 20), 1, ymd(2024, 2, 29)},
      {ymd(2026, 1, 1), 1, ymd(2026, 2, 28)},
      {ymd(2026, 1, 31), 1, ymd(2026, 2, 28)},
      {ymd(2026, 5, 15), 0, ymd(2026, 5, 31)},
      {ymd(2026, 1, 15), 600, ymd(2076, 1, 31)},
      {ymd(2026, 3, 31), -1, ymd(2026, 2, 28)},
  };
  for (const auto& c : cases) {
    auto r = month_end_after(c.from, c.months);
    ASSERT_TRUE(r) << c.months;
    EXPECT_EQ(*r, c.want) << static_cast<int>(c.from.year()) << " +" << c.months;
  }
}

TEST(MonthEndAfter, FailsOutsideTheCalendar) {
  EXPECT_FALSE(month_end_after(ymd(32767, 12, 1), 1));
}

TEST(DepreciationRows, LastMonthTakesTheRemainder) {
  for (auto start : {ymd(2026, 1, 1), ymd(2026, 1, 15), ymd(2026, 1, 31)}) {
    auto r = depreciation_rows(1000, 3, 1000 / 3, start);
    ASSERT_TRUE(r);
    std::vector<DepreciationRow> want{
        {ymd(2026, 2, 28), 333}, {ymd(2026, 3, 31), 333}, {ymd(2026, 4, 30), 334}};
    EXPECT_EQ(*r, want);
  }
}

TEST(DepreciationRows, SingleMonthAndSmallAmounts) {
  auto one = depreciation_rows(777, 1, 777, ymd(2026, 6, 10));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0], (DepreciationRow{ymd(2026, 7, 31), 777}));

  auto small = depreciation_rows(5, 12, 0, ymd(2026, 1, 10));
  ASSERT_TRUE(small);
  ASSERT_EQ(small->size(), 12u);
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ((*small)[i].amount, 0);
  EXPECT_EQ((*small)[11].amount, 5);
  EXPECT_EQ((*small)[11].date, ymd(2027, 1, 31));
}

TEST(DepreciationRows, YearEndAndLeapYearDates) {
  auto a = depreciation_rows(100, 2, 50, ymd(2026, 12, 10));
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)[0].date, ymd(2027, 1, 31));
  EXPECT_EQ((*a)[1].date, ymd(2027, 2, 28));
  auto b = depreciation_rows(100, 2, 50, ymd(2024, 1, 20));
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)[0].date, ymd(2024, 2, 29));
}

TEST(DepreciationRows, LongLivesAlwaysAddUpToTheAmount) {
  for (std::int64_t d : {1LL, 599LL, 600LL, 99'999'999LL, 100'000'000LL}) {
    auto r = depreciation_rows(d, 600, d / 600, ymd(2026, 1, 15));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 600u);
    EXPECT_EQ(r->back().date, ymd(2076, 1, 31));
    std::int64_t sum = 0;
    for (const auto& row : *r) {
      EXPECT_GE(row.amount, 0);
      sum += row.amount;
    }
    EXPECT_EQ(sum, d);
    for (std::size_t i = 1; i < r->size(); ++i) EXPECT_LT(sys_days((*r)[i - 1].date), sys_days((*r)[i].date));
  }
}

}  // namespace
}  // namespace tarvo::fixed_assets
