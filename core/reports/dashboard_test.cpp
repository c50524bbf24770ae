/*
 * Checks the range words and the dashboard's figures, above all what counts as today when a drawer
 * stays open past midnight. The fixture sells an item with no known cost, for cash, in shifts
 * opened and closed at fixed times, so sales, drawer cash and unconfirmed-cost figures can all be
 * worked out by hand. Times are stored in UTC while days are Cairo days, two hours ahead on these
 * March dates.
 */
#include "core/reports/dashboard.h"

#include <gtest/gtest.h>

#include "testing/report_shop.h"

namespace tarvo::reports {
namespace dashboard_test {

using testing::InvoiceSpec;
using testing::ReportShop;
using time::parse_date;

TEST(DashboardRange, WeekMonthAndEveryOtherWordIsToday) {
  const auto today = *parse_date("2026-03-05");
  struct Case {
    std::string word, name, from;
  };
  // "Week" shows that the match is case-sensitive, and the empty word that no choice means today.
  for (const auto& c : std::vector<Case>{{"week", "week", "2026-02-27"},
                                         {"month", "month", "2026-03-01"},
                                         {"Week", "today", "2026-03-05"},
                                         {"year", "today", "2026-03-05"},
                                         {"", "today", "2026-03-05"}}) {
    auto [name, from, to] = dashboard_range(c.word, today);
    EXPECT_EQ(name, c.name) << c.word;
    EXPECT_EQ(time::format_date(from), c.from) << c.word;
    EXPECT_EQ(to, today);
  }
}

class DashboardFigures : public ::testing::Test {
 protected:
  ReportShop shop;
  const time::Date today = *parse_date("2026-03-10");
  // Built through shop, so it must stay declared after it.
  std::int64_t unknown_cost = [this] {
    testing::StockItem s;
    s.cost_missing = true;
    return shop.item(s);
  }();

  // Cash payment makes each sale raise its drawer's expected cash by the total. The line uses the
  // item whose cost is missing, so each sale also counts as unconfirmed, although its cost is
  // given here for the profit.
  std::int64_t sale(std::int64_t shift, const std::string& at, std::int64_t total, std::int64_t cost) {
    InvoiceSpec s;
    s.shift = shift;
    s.completed_at = at;
    s.total = total;
    s.cost = cost;
    auto id = shop.invoice(s);
    shop.line(id, unknown_cost, 1, total, cost);
    shop.pay(id, "cash", total);
    return id;
  }
};

TEST_F(DashboardFigures, OpenDrawerAcrossMidnightCountsTodayButNotInTodaysUnconfirmed) {
  // Opened yesterday evening and still open: yesterday's and today's sales.
  auto across = shop.shift("ب كاشير", "2026-03-09T16:00:00.000Z");
  sale(across, "2026-03-09T18:00:00.000Z", 1000, 400);
  sale(across, "2026-03-10T07:00:00.000Z", 2000, 1500);
  // Opened today and closed: counts.
  auto morning = shop.shift("أ كاشير", "2026-03-10T05:00:00.000Z", "2026-03-10T09:00:00.000Z");
  sale(morning, "2026-03-10T06:00:00.000Z", 500, 100);
  // Opened and closed before today: does not.
  auto old = shop.shift("أ كاشير", "2026-03-08T05:00:00.000Z", "2026-03-08T20:00:00.000Z");
  sale(old, "2026-03-08T06:00:00.000Z", 9000, 100);
  // This is the newest open drawer and sets the business day to 03-10. Without it the business day
  // would be 03-09, from the drawer opened the evening before.
  auto second_open = shop.shift("أ كاشير", "2026-03-10T10:00:00.000Z");
  shop.expense("2026-03-10T08:00:00.000Z", 300);
  // Two goods receipts, one already turned into its purchase invoice.
  shop.exec(
      "INSERT INTO suppliers (id, name, name_key, phone, created_at, updated_at) VALUES "
      "(7, 'مورد', 'مورد', '01100000007', '2026-01-01T08:00:00.000Z', '2026-01-01T08:00:00.000Z')");
  const auto invoiced = shop.supplier_purchase(7, 5000);
  // Only the first receipt has no purchase, so one is pending.
  shop.exec("INSERT INTO goods_receipts (number, supplier_id, received_at, user_name, device, "
            "purchase_id) VALUES (1, 7, '2026-03-09T08:00:00.000Z', 'x', 'd', NULL), "
            "(2, 7, '2026-03-09T09:00:00.000Z', 'x', 'd', " + std::to_string(invoiced) + ")");

  auto d = dashboard(shop.db(), shop.admin(), today, "week");
  ASSERT_TRUE(d) << error::diagnostic(d.error());
  // The two sales of the drawer left open and the one of the morning drawer: 1000 + 2000 + 500 =
  // 3500 sold, and 600 + 500 + 400 = 1500 gross profit. Less the 300 expense, 1200 remains.
  EXPECT_EQ(d->today_totals.sales_count, 3);
  EXPECT_EQ(d->today_totals.net_sales, 3500);
  EXPECT_EQ(d->today_totals.gross_profit, 1500);
  EXPECT_EQ(d->today_expenses, 300);
  EXPECT_EQ(d->net_profit, 1200);
  // Only the drawer opened today belongs to today's business day.
  EXPECT_EQ(d->today_unconfirmed, (UnconfirmedSales{1, 1, 500}));
  ASSERT_EQ(d->open_drawers.size(), 2u);
  EXPECT_EQ(d->open_drawers[0].shift_id, second_open);  // "أ" sorts before "ب"
  EXPECT_EQ(d->open_drawers[1].shift_id, across);
  // 1000 + 2000 in cash. The second open drawer has sold nothing and the closed one is not listed,
  // so the sum over the drawers is the same 3000.
  EXPECT_EQ(d->open_drawers[1].expected_cash, 3000);
  EXPECT_EQ(d->expected_cash, 3000);
  EXPECT_EQ(d->range, "week");
  EXPECT_EQ(time::format_date(d->period_from), "2026-03-04");
  // The week by business day: the shifts opened 03-08, 03-09 and 03-10.
  EXPECT_EQ(d->period_totals.sales_count, 4);
  EXPECT_EQ(d->period_expenses, 300);
  // The old drawer's sale adds 8900 of profit to today's 1500, so the week comes to 10400 gross
  // and 10100 after the expense.
  EXPECT_EQ(d->period_net_profit, d->period_totals.gross_profit - 300);
  EXPECT_EQ(d->expiring_days, 90u);
  EXPECT_EQ(d->cost_missing_items, 1);
  EXPECT_EQ(d->pending_receipts, 1);
  EXPECT_EQ(d->backup.local, "not_enabled");
}

// Opened at 23:47, a sale at 00:10, read at 00:25 (Cairo): the summary of
// "today" is the open drawer's day; once no drawer is open it is the date.
TEST_F(DashboardFigures, TodaysSummaryIsTheOpenDrawersDayAfterMidnight) {
  // 21:47 UTC is 23:47 in Cairo on 03-09, and the sale at 22:10 UTC falls at 00:10 on 03-10. The
  // sale still belongs to the day its drawer opened.
  auto late = shop.shift("الجهاز الرئيسي", "2026-03-09T21:47:00.000Z");
  sale(late, "2026-03-09T22:10:00.000Z", 57000, 30000);
  auto d = dashboard(shop.db(), shop.admin(), today, "today");
  ASSERT_TRUE(d) << error::diagnostic(d.error());
  EXPECT_EQ(time::format_date(d->period_from), "2026-03-09");
  EXPECT_EQ(d->period_to, d->period_from);
  EXPECT_EQ(d->period_totals.sales_count, 1);
  EXPECT_EQ(d->period_totals.net_sales, 57000);
  EXPECT_EQ(d->period_totals.gross_profit, 27000);
  // With a single drawer, choosing by drawer and choosing by business day select the same sale, so
  // the two totals must agree.
  EXPECT_EQ(d->today_totals, d->period_totals);
  EXPECT_EQ(d->today_unconfirmed, (UnconfirmedSales{1, 1, 57000}));
  EXPECT_EQ(d->expected_cash, 57000);
  // The week and the month still end on the date.
  auto week = dashboard(shop.db(), shop.admin(), today, "week");
  ASSERT_TRUE(week);
  EXPECT_EQ(week->period_to, today);

  // Closing the only drawer moves the summary to the calendar date. The sale stays with business
  // day 03-09, so today's period and its unconfirmed sales become empty.
  shop.exec("UPDATE shifts SET closed_at = '2026-03-09T22:30:00.000Z' WHERE id = " + std::to_string(late));
  auto closed = dashboard(shop.db(), shop.admin(), today, "today");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->period_from, today);
  EXPECT_EQ(closed->period_totals.sales_count, 0);
  EXPECT_EQ(closed->today_unconfirmed, UnconfirmedSales{});
}

TEST_F(DashboardFigures, EmptyShopAndTheRightToSeeIt) {
  // One customer on each side of the Cairo midnight; only the one created on 03-10 is new today.
  shop.customer("جديد", "2026-03-10T09:00:00.000Z");
  shop.customer("قديم", "2026-03-09T09:00:00.000Z");
  auto d = dashboard(shop.db(), shop.admin(), today, "");
  ASSERT_TRUE(d) << error::diagnostic(d.error());
  EXPECT_EQ(d->today_totals, SalesTotals{});
  EXPECT_TRUE(d->open_drawers.empty());
  EXPECT_EQ(d->expected_cash, 0);
  EXPECT_EQ(d->range, "today");
  EXPECT_EQ(d->period_from, today);
  EXPECT_EQ(d->new_customers_today, 1);
  // The right to manage purchases does not include viewing reports, and the refusal comes back as
  // an error, not as an empty dashboard.
  auto denied = dashboard(shop.db(), shop.cashier_with("manage_purchases"), today, "");
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().is(ErrorKind::PermissionDenied));
}

}  // namespace
}  // namespace tarvo::reports
