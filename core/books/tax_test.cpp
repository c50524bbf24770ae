/*
 * Checks which rate each sales group gets and how the contained tax is rounded, with plain values
 * and no database.
 */
#include "core/books/tax.h"

#include <gtest/gtest.h>

namespace tarvo::tax {
namespace tax_test {

TEST(EstimateRow, OwnRateDefaultAndExempt) {
  const std::map<std::int64_t, std::optional<std::int64_t>> rates{{1, 0}, {2, std::nullopt}, {3, 500}};
  const std::vector<SalesGroup> groups{
      {1, "أدوية", 11400}, {2, "مكياج", 11400}, {3, "عطور", 10500}, {std::nullopt, "", 50}, {9, "x", -11400}};
  // Group 9 is not in the map and takes 1400, as does the group without a category: 50 x 1400 /
  // 11400 = 6.14, which rounds to 6.
  auto rows = estimate_row(groups, rates, 1400);
  const std::vector<TaxEstimateRow> want{{"أدوية", 11400, 0, 0},
                                         {"مكياج", 11400, 1400, 1400},
                                         {"عطور", 10500, 500, 500},
                                         {"من غير فئة", 50, 1400, 6},
                                         {"x", -11400, 1400, -1400}};
  EXPECT_EQ(rows, want);
}

TEST(TaxContained, RoundsHalfAwayFromZero) {
  // 15 x 1400 / 11400 = 1.84..; 57 x 1400 / 11400 = 7.0; 627 x 1400 / 11400 = 77.0
  EXPECT_EQ(tax_contained(15, 1400), 2);
  EXPECT_EQ(tax_contained(-15, 1400), -2);
  EXPECT_EQ(tax_contained(0, 1400), 0);
  EXPECT_EQ(tax_contained(100, 0), 0);
  // At -10000 the divisor 10000 + rate is zero; the expected answer is 0, not a division.
  EXPECT_EQ(tax_contained(100, -10000), 0);
}

}  // namespace
}  // namespace tarvo::tax
