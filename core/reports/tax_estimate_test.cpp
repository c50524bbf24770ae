/*
 * Checks the tax estimate end to end: categories with their own rates, sales and returns are
 * written to a test shop, then whole estimates are compared. One test fixes the rate and rounding
 * of each row, the other the edges of the period, a reversed period and the refusal of a clerk.
 */
#include "core/reports/tax_estimate.h"

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "testing/report_shop.h"

namespace tarvo::tax {
namespace tax_estimate_test {

using testing::InvoiceSpec;
using testing::ReportShop;

time::Date date(std::string_view text) { return *time::parse_date(text); }

class TaxEstimateTest : public ::testing::Test {
 protected:
  ReportShop shop;
  Db& db = shop.db();

  // A variant of a product in the category (none: no category), with the
  // category's own rate.
  std::int64_t item_in(const std::string& category, std::optional<std::int64_t> rate) {
    testing::StockItem item;
    item.product = "صنف " + category;
    // An empty name leaves the item without a category, and any rate passed with it is ignored.
    if (!category.empty()) {
      item.category_id = shop.add_category(category);
      if (rate) {
        shop.exec("UPDATE categories SET tax_rate_bps = " + std::to_string(*rate) +
                  " WHERE id = " + std::to_string(*item.category_id));
      }
    }
    return shop.item(item);
  }
  // A completed invoice of one line on the shift.
  void sold(std::int64_t shift, std::int64_t variant, std::int64_t net,
            const std::string& kind = "sale",
            const std::string& completed_at = "2026-03-15T10:00:00.000Z") {
    InvoiceSpec s;
    s.kind = kind;
    s.shift = shift;
    s.completed_at = completed_at;
    s.total = net;
    // One unit whose net equals the invoice total keeps line and invoice in agreement. Returns
    // pass a positive net as well; the kind makes them count against sales.
    shop.line(shop.invoice(s), variant, 1, net, 0);
  }
};

TEST_F(TaxEstimateTest, EachCategoryAtItsOwnRateOrTheDefault) {
  shop.exec("INSERT INTO settings (key, value) VALUES ('tax.default_rate_bps', '1000')");
  const auto march = shop.shift("d", "2026-03-01T08:00:00.000Z", "2026-03-01T20:00:00.000Z");
  const auto follows = item_in("مكياج", std::nullopt);
  const auto own = item_in("عطور", 1400);
  const auto small = item_in("أمشاط", 1400);
  const auto returned = item_in("شنط", 1400);
  // A stored rate of 0 is a rate of its own and does not fall back to the default, so 999.99 in
  // sales bears no tax.
  const auto exempt = item_in("أدوية", 0);
  const auto loose = item_in("", std::nullopt);
  sold(march, follows, 2'200);
  sold(march, own, 20'000);
  sold(march, own, 8'600, "return");  // 114.00 left at 14%
  sold(march, small, 50);
  sold(march, returned, 11'400, "return");
  sold(march, exempt, 99'999);
  sold(march, loose, 1'100);

  auto e = estimate(db, shop.admin(), date("2026-03-01"), date("2026-03-31"));
  ASSERT_TRUE(e) << error::diagnostic(e.error());
  // Tax is net x rate / (10000 + rate): 2200 x 1000 / 11000 = 200, and 50 x 1400 / 11400 = 6.14,
  // rounded to 6. A category with more returns than sales gives a negative tax, which lowers the
  // total: 1400 + 200 + 100 + 6 - 1400 = 306.
  EXPECT_EQ(*e, (TaxEstimate{"2026-03-01",
                             "2026-03-31",
                             {{"أدوية", 99'999, 0, 0},
                              {"عطور", 11'400, 1400, 1'400},
                              {"مكياج", 2'200, 1000, 200},
                              {"من غير فئة", 1'100, 1000, 100},
                              {"أمشاط", 50, 1400, 6},
                              {"شنط", -11'400, 1400, -1'400}},
                             103'349,
                             306}));
}

TEST_F(TaxEstimateTest, TheShiftsOpeningDayDecidesThePeriod) {
  const auto item = item_in("مكياج", std::nullopt);
  // 23:30 Cairo on the day before, completed inside the period: out.
  sold(shop.shift("a", "2026-02-28T21:30:00.000Z", "2026-03-01T08:00:00.000Z"), item, 1'000);
  // 23:30 Cairo on the last day, completed after it: in.
  sold(shop.shift("b", "2026-03-31T21:30:00.000Z", "2026-04-01T08:00:00.000Z"), item, 11'400,
       "sale", "2026-04-01T07:00:00.000Z");
  // 00:10 Cairo on the day after: out.
  sold(shop.shift("c", "2026-03-31T22:10:00.000Z"), item, 5'000);

  auto e = estimate(db, shop.admin(), date("2026-03-01"), date("2026-03-31"));
  ASSERT_TRUE(e) << error::diagnostic(e.error());
  // No default rate is stored in this test, and the category has none, so the 1400 comes from the
  // built-in default.
  EXPECT_EQ(e->rows, (std::vector<TaxEstimateRow>{{"مكياج", 11'400, 1400, 1'400}}));

  // A reversed period is an empty estimate with zero totals, not an error.
  auto backwards = estimate(db, shop.admin(), date("2026-03-31"), date("2026-03-01"));
  ASSERT_TRUE(backwards);
  EXPECT_TRUE(backwards->rows.empty());
  EXPECT_EQ(backwards->net_sales, 0);
  EXPECT_EQ(backwards->tax, 0);

  auto refused = estimate(db, shop.clerk(), date("2026-03-01"), date("2026-03-31"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().permission(), Permission::ViewReports);
}

}  // namespace
}  // namespace tarvo::tax
