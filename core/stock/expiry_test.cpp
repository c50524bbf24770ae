/*
 * Checks how stock batches are classed and ordered by expiry date, against a fixture shop whose
 * today is fixed at 2026-06-15 so that day counts do not move with the clock. One plain test
 * covers the choice of alert window; the others add stock, call the stock functions and compare
 * rows, counters and order. Expected values follow from the literals: 2 pieces at cost 300 are
 * worth 600, and 2026-07-30 is 45 days away.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/shop/rights.h"
#include "core/shop/settings.h"
#include "core/stock/stock.h"
#include "testing/expect.h"
#include "testing/stock_shop.h"

namespace tarvo {
namespace expiry_test {

using stock::ExpiryScope;
using testing::StockShop;

// Dereferences the parse result unchecked, so the argument must be a well-formed date literal.
time::Date D(std::string_view s) { return *time::parse_date(s); }

TEST(StockAlertWindow, SmallestWindowThatCoversTheDaysLeft) {
  // Longest first, so a search that stopped at the first window that fits would fail: 45 days fits
  // 90, but 60 is expected. Both edges belong to their window (30 gives 30, 31 gives 60), while
  // overdue stock and 91 days get none.
  const std::vector<std::uint32_t> w{90, 60, 30};
  struct Case {
    std::int64_t days_left;
    std::optional<std::uint32_t> window;
  };
  for (auto [days, window] : {Case{-1, std::nullopt}, Case{0, 30}, Case{30, 30}, Case{31, 60},
                              Case{45, 60}, Case{90, 90}, Case{91, std::nullopt}}) {
    EXPECT_EQ(stock::alert_window(days, w), window) << days;
  }
}

class StockExpiry : public ::testing::Test {
 protected:
  StockShop shop;
  Db& db() { return shop.db(); }
  const time::Date today = D("2026-06-15");
  std::vector<std::int64_t> batch_ids(ExpiryScope scope) {
    std::vector<std::int64_t> out;
    auto rows = stock::expiry_report(db(), today, scope);
    // A failed report is recorded here and then read as an empty list, so the calling test goes on
    // to its own comparison.
    EXPECT_TRUE(rows);
    for (const auto& r : rows.value_or(std::vector<stock::ExpiryRow>{})) out.push_back(r.batch_id);
    return out;
  }
};

TEST_F(StockExpiry, ScopesSplitAtTodayAndEndAtTheLongestWindow) {
  auto supplier = shop.add_supplier("المورد");
  auto v = shop.item({.product = "كريم", .barcode = "622", .price = 2000});
  auto yesterday = shop.batch_row(v, 2, 300, "2026-06-14", "r");
  auto on_day = shop.batch_row(v, 3, 400, "2026-06-15", "r", supplier);
  auto in_45 = shop.batch_row(v, 1, 100, "2026-07-30", "r");
  // 120 days ahead, past the longest window, so it is in none of the three scopes. The undated
  // batch and the stopped item's batch below are left out as well, though the latter has 5 days
  // left.
  auto in_120 = shop.batch_row(v, 1, 100, "2026-10-13", "r");
  shop.batch_row(v, 5, 100, std::nullopt, "r");
  auto stopped = shop.item({.active = false});
  shop.batch_row(stopped, 1, 100, "2026-06-20", "r");

  EXPECT_EQ(batch_ids(ExpiryScope::Expired), (std::vector<std::int64_t>{yesterday}));
  EXPECT_EQ(batch_ids(ExpiryScope::Expiring), (std::vector<std::int64_t>{on_day, in_45}));
  EXPECT_EQ(batch_ids(ExpiryScope::All), (std::vector<std::int64_t>{yesterday, on_day, in_45}));
  (void)in_120;

  // Rows come earliest expiry first: -1, 0 and 45 days left. The expired one has no window, and 45
  // days falls under 60 because 30 is too short.
  auto rows = *stock::expiry_report(db(), today, ExpiryScope::All);
  EXPECT_EQ(rows[0].days_left, -1);
  EXPECT_FALSE(rows[0].window_days);
  EXPECT_EQ(rows[0].value, 600);
  EXPECT_FALSE(rows[0].brand_name);
  EXPECT_FALSE(rows[0].supplier_id);
  EXPECT_EQ(rows[1].days_left, 0);
  EXPECT_EQ(rows[1].window_days, 30u);
  EXPECT_EQ(rows[1].supplier_id, supplier);
  EXPECT_EQ(rows[1].price, 2000);
  EXPECT_EQ(rows[1].cost, 400);
  EXPECT_EQ(rows[1].barcode, "622");
  EXPECT_EQ(rows[1].expiry_date, "2026-06-15");
  EXPECT_EQ(rows[2].days_left, 45);
  EXPECT_EQ(rows[2].window_days, 60u);
}

TEST_F(StockExpiry, AlertCountersPerWindowAscending) {
  // Stored longest first, while the counters below are expected shortest first.
  ASSERT_TRUE(settings::put(db(), "stock.expiry_alert_days", "90,60,30"));
  auto v = shop.item();
  shop.batch_row(v, 2, 300, "2026-06-14", "r");
  shop.batch_row(v, 4, 100, "2026-06-20", "r");
  shop.batch_row(v, 1, 100, "2026-07-30", "r");
  shop.batch_row(v, 9, 100, std::nullopt, "r");
  shop.item({.barcode = "B1", .min_stock = 3});            // below its minimum
  shop.item({.barcode = "B2", .min_stock = 3, .active = false});
  ASSERT_TRUE(db().exec("UPDATE variants SET needs_count = 1 WHERE id = ?1", v));

  auto a = stock::alerts(db(), today);
  ASSERT_TRUE(a) << error::diagnostic(a.error());
  EXPECT_EQ(a->expired_batches, 1);
  EXPECT_EQ(a->expired_qty, 2);
  EXPECT_EQ(a->expired_value, 600);
  // Window, batches, pieces, value. The batch with 5 days left counts under 30 (4 x 100 = 400),
  // the one with 45 days under 60 and not again under 90, whose zero entry is still listed.
  EXPECT_EQ(a->expiring, (std::vector<stock::AlertWindow>{{30, 1, 4, 400}, {60, 1, 1, 100}, {90, 0, 0, 0}}));
  EXPECT_EQ(a->low_stock, 1);
  EXPECT_EQ(a->needs_count, 1);
  EXPECT_EQ(a->no_barcode, 1);  // v itself; the stopped item does not count
}

TEST_F(StockExpiry, MarkdownBoundsPermissionAndAudit) {
  auto v = shop.item();
  auto b = shop.batch_row(v, 2, 100, "2026-07-01", "r");
  // Both bounds are accepted, and 2500 has to come last: the stored value and the plan below are
  // compared with it.
  for (std::int64_t ok : {0, 9000, 2500}) EXPECT_TRUE(stock::set_markdown(db(), shop.admin(), b, ok));
  EXPECT_EQ(shop.scalar("SELECT markdown_bps FROM batches WHERE id = " + std::to_string(b)), 2500);
  for (std::int64_t bad : {-1, 9001}) {
    auto r = stock::set_markdown(db(), shop.admin(), b, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error::validation_field("markdown_bps", "الخصم من 0% لـ 90%."));
  }
  EXPECT_EQ(testing::refused(stock::set_markdown(db(), shop.admin(), 999, 100)),
            CoreError::not_found("الدفعة دي مش موجودة."));
  EXPECT_EQ(testing::refused(stock::set_markdown(db(), shop.clerk(), b, 100)),
            CoreError::permission_denied(Permission::EditPrices));
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM audit_log WHERE action = 'batch.markdown' AND entity = 'batch' "
                            "AND entity_id = '" + std::to_string(b) + "' AND details = '{\"bps\":2500}'"),
            1);
  // The markdown travels with every take from the batch.
  auto plan = stock::plan_take(*stock::load_batches(db(), v), 1, today, false);
  EXPECT_EQ(plan.takes[0].markdown_bps, 2500);
}

TEST_F(StockExpiry, StockPageListsBatchesInTakingOrder) {
  auto v = shop.item();
  auto undated = shop.batch_row(v, 5, 100, std::nullopt, "2026-01-01");
  auto late = shop.batch_row(v, 2, 120, "2026-09-01", "2026-01-01");
  auto expired = shop.batch_row(v, 1, 90, "2026-06-01", "2026-02-01");
  // Has the earliest expiry of the four, so it would head the list if emptied batches were not
  // left out.
  auto empty = shop.batch_row(v, 3, 100, "2026-05-01", "2026-01-01");
  ASSERT_TRUE(db().exec("UPDATE batches SET qty_remaining = 0 WHERE id = ?1", empty));
  auto page = stock::batch_list(db(), v, today);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 3u);
  // Earliest expiry first, undated last; neither insertion order nor the received dates would give
  // this order.
  EXPECT_EQ((*page)[0].id, expired);
  EXPECT_TRUE((*page)[0].expired);
  EXPECT_EQ((*page)[0].days_left, -14);
  EXPECT_EQ((*page)[1].id, late);
  EXPECT_EQ((*page)[1].expiry_date, "2026-09-01");
  EXPECT_FALSE((*page)[1].expired);
  EXPECT_EQ((*page)[2].id, undated);
  EXPECT_FALSE((*page)[2].days_left);
  EXPECT_EQ((*page)[2].qty_received, 5);
  EXPECT_EQ((*page)[2].source, "receive");
}

TEST_F(StockExpiry, MovementHistoryNewestFirstWithinItsLimit) {
  auto v = shop.item();
  // The loop number is the quantity, so a row tells when it was written: the newest 20 of 25 run
  // from 25 down to 6.
  for (int i = 1; i <= 25; ++i) {
    ASSERT_TRUE(stock::record_movement(db(), shop.admin(),
                                       {v, std::nullopt, i, 100, stock::MovementKind::Adjust}));
  }
  auto twenty = stock::movements(db(), v, 20);
  testing::require(twenty);
  ASSERT_EQ(twenty->size(), 20u);
  EXPECT_EQ(twenty->front().qty_delta, 25);
  EXPECT_EQ(twenty->back().qty_delta, 6);
  // A limit of 0 still returns one row, the newest.
  auto one = stock::movements(db(), v, 0);
  testing::require(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front().qty_delta, 25);
  EXPECT_EQ(stock::movements(db(), v, 100000)->size(), 25u);
  // A variant whose batches ran out keeps its history.
  EXPECT_TRUE(stock::batch_list(db(), v, today)->empty());
}

}  // namespace
}  // namespace tarvo
