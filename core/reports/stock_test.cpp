/*
 * Runs the stock reports against a ReportShop fixture and checks which variants and batches are
 * counted, how totals add up and how limits on days are applied. Each test inserts variants,
 * batches and sales, then adjusts rows with raw SQL where a state is hard to reach otherwise, and
 * last calls the report. Ages are measured back from the current time and expiry dates from
 * today's date, so no expectation depends on the calendar day of the run. The dead stock tests
 * need on_hand and the batches to be set up together, since the report reads both.
 */
#include "core/reports/stock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/report_shop.h"

namespace tarvo::reports {
namespace stock_test {

namespace chr = std::chrono;
using testing::ReportShop;

// The extra hour keeps the age clear of a day boundary: 100 days and 1 hour divides down to 100
// whole days, and a few seconds of test time can't change that.
std::string days_ago(int days, int extra_hours = 1) {
  return time::format_timestamp(chr::time_point_cast<chr::milliseconds>(time::now_utc()) -
                                chr::days{days} - chr::hours{extra_hours});
}

std::string date_in(time::Date today, int days) {
  return time::format_date(time::Date{chr::sys_days{today} + chr::days{days}});
}

class StockReports : public ::testing::Test {
 protected:
  ReportShop shop;
  time::Date today = time::today();

  // Makes a variant with one batch. The direct update sets on_hand to the batch quantity, because
  // dead_stock skips variants whose on_hand is not above zero and sums on_hand, not batch
  // quantities, into its qty.
  std::int64_t stocked(const std::string& name, std::int64_t qty, std::int64_t cost,
                       const std::string& received_at, bool active = true) {
    testing::StockItem s;
    s.product = name;
    s.cost = cost;
    s.active = active;
    auto v = shop.item(s);
    shop.batch_row(v, qty, cost, std::nullopt, received_at);
    shop.exec("UPDATE variants SET on_hand = " + std::to_string(qty) + " WHERE id = " +
              std::to_string(v));
    return v;
  }
};

// One variant for each reason to be kept or dropped at a 90 day cutoff. Two stay: the one never
// sold, worth 4 * 250 = 1000, and the one with only a return, worth 2 * 100 = 200.
TEST_F(StockReports, DeadStockKeepsIdleItemsOnly) {
  auto idle = stocked("قديم", 4, 250, days_ago(100));
  auto sold_lately = stocked("ماشي", 3, 100, days_ago(365));
  shop.sold(sold_lately, 1, days_ago(10));
  auto returned_only = stocked("مرتجع", 2, 100, days_ago(200));
  // A return 5 days ago must not count as a sale, so this variant stays idle in spite of recent
  // movement.
  shop.sold(returned_only, 1, days_ago(5), "return");
  stocked("جديد", 5, 100, days_ago(20));
  stocked("موقوف", 5, 100, days_ago(200), false);
  auto empty = stocked("فاضي", 5, 100, days_ago(200));
  // on_hand stays 5 while the batch is emptied, so it is the lack of open batch stock that must
  // drop this variant.
  shop.exec("UPDATE batches SET qty_remaining = 0 WHERE variant_id = " + std::to_string(empty));

  auto r = dead_stock(shop.db(), shop.admin(), today, 90);
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  EXPECT_EQ(r->days, 90u);
  ASSERT_EQ(r->rows.size(), 2u);
  EXPECT_EQ(r->rows[0].variant_id, idle);  // value 1000 before 200
  EXPECT_EQ(r->rows[0].value, 1000);
  EXPECT_EQ(r->rows[0].last_sold_at, std::nullopt);
  // Never sold, so the idle days count from its oldest open batch.
  EXPECT_EQ(r->rows[0].days_idle, 100);
  EXPECT_EQ(r->rows[1].variant_id, returned_only);
  EXPECT_EQ(r->count, 2);
  // 4 + 2 on hand, of the two idle variants alone.
  EXPECT_EQ(r->qty, 6);
  EXPECT_EQ(r->value, 1200);

  // A limit lists the largest values only; the count and totals stay whole.
  auto top = dead_stock(shop.db(), shop.admin(), today, 90, 1);
  ASSERT_TRUE(top) << error::diagnostic(top.error());
  ASSERT_EQ(top->rows.size(), 1u);
  EXPECT_EQ(top->rows[0], r->rows[0]);
  EXPECT_EQ(top->count, 2);
  EXPECT_EQ(top->qty, 6);
  EXPECT_EQ(top->value, 1200);
}

// A variant whose id lies past the dense ids counts as any other, and of
// equal values the lower id comes first.
TEST_F(StockReports, DeadStockCountsFarIdsAndOrdersEqualValuesById) {
  const std::int64_t near = stocked("قريب", 2, 100, days_ago(100));
  testing::StockItem s;
  s.product = "بعيد";
  s.cost = 100;
  const std::int64_t made = shop.item(s);
  // Past the 1,000,000 ids that dead_stock holds in its vector, so this variant goes through the
  // map instead.
  constexpr std::int64_t kFar = 2'000'000;
  shop.exec("UPDATE variants SET id = " + std::to_string(kFar) + " WHERE id = " + std::to_string(made));
  // The last sale row is keyed by variant id and has to move with the variant. The batch is added
  // after the move, so it carries the new id from the start.
  shop.exec("UPDATE variant_last_sales SET variant_id = " + std::to_string(kFar) +
            " WHERE variant_id = " + std::to_string(made));
  shop.batch_row(kFar, 2, 100, std::nullopt, days_ago(100));
  shop.exec("UPDATE variants SET on_hand = 2 WHERE id = " + std::to_string(kFar));

  auto r = dead_stock(shop.db(), shop.admin(), today, 90);
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  ASSERT_EQ(r->rows.size(), 2u);
  EXPECT_EQ(r->rows[0].variant_id, near);
  // Both are worth 2 * 100 = 200, so the id alone decides the order.
  EXPECT_EQ(r->rows[1].variant_id, kFar);
  EXPECT_EQ(r->rows[1].value, 200);
  EXPECT_EQ(r->rows[1].days_idle, 100);
  EXPECT_EQ(r->count, 2);
  EXPECT_EQ(r->value, 400);
}

// Both ends of 7..730 are checked, with 30 passing unchanged. The shop has no stock here, so this
// also shows that an empty report succeeds.
TEST_F(StockReports, DeadStockClampsItsDays) {
  for (auto [asked, used] : {std::pair{0u, 7u}, {3u, 7u}, {5000u, 730u}, {30u, 30u}}) {
    auto r = dead_stock(shop.db(), shop.admin(), today, asked);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->days, used);
  }
  // The clerk must get an error, not an empty report.
  auto denied = dead_stock(shop.db(), shop.clerk(), today, 90);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().is(ErrorKind::PermissionDenied));
}

// Six batches of distinct quantities, each costing 100, so a wrong sum shows which batch was taken
// or missed.
TEST_F(StockReports, ExpiringSplitsExpiredAndClampsItsHorizon) {
  testing::StockItem s;
  auto v = shop.item(s);
  shop.raw_batch(v, 2, 100, date_in(today, -7));   // expired last week
  shop.raw_batch(v, 3, 100, date_in(today, 0));    // expires today
  shop.raw_batch(v, 4, 100, date_in(today, 1));
  shop.raw_batch(v, 5, 100, date_in(today, 45));
  shop.raw_batch(v, 6, 100, date_in(today, 200));  // beyond every window
  shop.raw_batch(v, 7, 100, date_in(today, 366));

  // 0 is raised to 1, which takes in the batches at -7, 0 and 1 days. The one expiring today has 0
  // days left and counts as expiring, giving 3 + 4 = 7 beside the 2 expired.
  auto one = build_expiring(shop.db(), today, 0);
  ASSERT_TRUE(one) << error::diagnostic(one.error());
  EXPECT_EQ(one->days, 1u);
  EXPECT_EQ(one->expired_qty, 2);
  EXPECT_EQ(one->expired_value, 200);
  EXPECT_EQ(one->expiring_qty, 7);
  EXPECT_EQ(one->rows.size(), 3u);

  // The horizon is the one asked for, up to 730 days, past the widest alert
  // window (90 by default).
  auto year = build_expiring(shop.db(), today, 365);
  ASSERT_TRUE(year);
  EXPECT_EQ(year->days, 365u);
  // 3 + 4 + 5 + 6: the batch at 200 days is in, the one at 366 days is just outside.
  EXPECT_EQ(year->expiring_qty, 18);
  ASSERT_EQ(year->rows.size(), 5u);
  // The batch at 45 days falls in the 60 day window; the one at 200 days is listed with no window
  // at all.
  EXPECT_EQ(year->rows[3].window_days, std::optional<std::uint32_t>(60));
  EXPECT_EQ(year->rows[4].days_left, 200);
  EXPECT_EQ(year->rows[4].window_days, std::nullopt);
  struct Case {
    std::uint32_t asked, used;
    std::size_t rows;
  };
  // The horizon includes its last day: 200 lists the batch at 200 days and 199 does not, and 366
  // is the first to list all six.
  for (auto c : {Case{5000, 730, 6}, {730, 730, 6}, {366, 366, 6}, {200, 200, 5}, {199, 199, 4},
                 {60, 60, 4}, {30, 30, 3}}) {
    auto r = build_expiring(shop.db(), today, c.asked);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->days, c.used) << c.asked;
    EXPECT_EQ(r->rows.size(), c.rows) << c.asked;
  }
}

// Unlike dead stock, the valuation counts batches of inactive variants too, so the inactive one
// adds 1 to the uncategorised row.
TEST_F(StockReports, ValuationByCategoryWithNegativeStockApart) {
  auto cat = shop.add_category("شعر");
  testing::StockItem a;
  a.category_id = cat;
  a.price = 300;
  auto va = shop.item(a);
  shop.batch_row(va, 10, 100, std::nullopt, days_ago(3));
  testing::StockItem b;
  b.price = 50;
  auto vb = shop.item(b);
  shop.batch_row(vb, 2, 40, std::nullopt, days_ago(3));
  auto inactive = shop.item(b);
  shop.batch_row(inactive, 1, 40, std::nullopt, days_ago(3));
  shop.exec("UPDATE variants SET active = 0 WHERE id = " + std::to_string(inactive));
  auto short1 = shop.item(b);
  auto short2 = shop.item(b);
  shop.exec("UPDATE variants SET on_hand = -3 WHERE id = " + std::to_string(short1));
  shop.exec("UPDATE variants SET on_hand = -2 WHERE id = " + std::to_string(short2));

  auto v = stock_valuation(shop.db(), shop.admin());
  ASSERT_TRUE(v) << error::diagnostic(v.error());
  ASSERT_EQ(v->by_category.size(), 2u);
  // 10 pieces at cost 100 and price 300.
  EXPECT_EQ(v->by_category[0], (ValuationRow{cat, "شعر", 10, 1000, 3000}));
  // The group without a category has no id and an empty name: 3 pieces at cost 40 and price 50,
  // the inactive one included.
  EXPECT_EQ(v->by_category[1], (ValuationRow{std::nullopt, "", 3, 120, 150}));
  EXPECT_EQ(v->qty, 13);
  EXPECT_EQ(v->value, 1120);
  EXPECT_EQ(v->retail_value, 3150);
  EXPECT_EQ(v->negative_items, 2);
  // The shortfall is reported as a positive number, 3 + 2, and takes nothing off the qty of 13.
  EXPECT_EQ(v->negative_qty, 5);
  // The dashboard's stock value is the same total, read without categories.
  auto total = stock_value_total(shop.db());
  ASSERT_TRUE(total) << error::diagnostic(total.error());
  EXPECT_EQ(*total, v->value);
}

}  // namespace
}  // namespace tarvo::reports
