/*
 * Checks the sales figures by writing invoices, lines, payments and stock rows into a ReportShop
 * and reading them back through the report calls. Invoices come first, because lines and payments
 * hang on their ids, and corrections then arise from stock rows joined to a deficit's fill or a
 * batch's cost change. Several tests ask for one period through sales_report, sales_totals and
 * grouped_sales and compare the answers, so a change to one way of summing shows up against the
 * others. Money is in whole hundredths: 3 units at 10.00 are stored as 3000.
 */
#include "core/reports/sales.h"

#include <gtest/gtest.h>

#include "core/reports/grouped.h"
#include "testing/report_shop.h"

namespace tarvo::reports {
namespace sales_test {

using testing::InvoiceSpec;
using testing::ReportShop;
using time::parse_date;

// Both ends are included, so the same date twice means one day. The parsed dates are dereferenced
// unchecked: pass well-formed literals only.
ReportPeriod period(const char* from, const char* to, ReportBasis b = ReportBasis::BusinessDay) {
  return ReportPeriod{*parse_date(from), *parse_date(to), b};
}

// The margin is profit * 10000 / net sales, rounded to the nearest whole number with halves going
// away from zero. A profit of 1 on 20000 is 0.5 and gives 1, and -1 on 20000 gives -1, where
// truncation would give 0 for both. With returns only, net is -3 and profit -3 - (-5) = 2, so the
// margin is -6667.
TEST(SalesMargin, HalfAwayFromZeroAndNullWithoutNetSales) {
  struct Case {
    std::int64_t sales, returns, cost;
    std::optional<std::int64_t> margin;
  };
  // (net, profit): (3, 1), (20000, 1), (20000, -1), (-3, 2), (8, 1), (0, -5).
  for (const auto& c : std::vector<Case>{{3, 0, 2, 3333},
                                         {20000, 0, 19999, 1},
                                         {20000, 0, 20001, -1},
                                         {0, 3, -5, -6667},
                                         {8, 0, 7, 1250},
                                         {100, 100, 5, std::nullopt}}) {
    SalesTotals t;
    t.sales_total = c.sales;
    t.returns_total = c.returns;
    t.cost = c.cost;
    auto done = profit_margin_row(t);
    EXPECT_EQ(done.margin_bps, c.margin) << c.sales << " " << c.returns << " " << c.cost;
    // Checked for the null margin too: with net sales 0 and cost 5 the profit is still filled, as
    // -5.
    EXPECT_EQ(done.gross_profit, c.sales - c.returns - c.cost);
  }
}

// GoogleTest builds a new fixture object for each test, so every test starts from its own shop and
// ids never carry over from one to another.
class SalesFigures : public ::testing::Test {
 protected:
  ReportShop shop;
  // Members are initialised in the order they are declared, so this must stay below `shop`, which
  // it calls.
  std::int64_t item = shop.item({});

  // Writes the invoice alone, with total and cost as given rather than summed from lines. A test
  // that needs lines, stock rows or payments adds them under the returned id and has to keep their
  // sums in step itself.
  std::int64_t sale(std::optional<std::int64_t> shift, const std::string& at, std::int64_t total,
                    std::int64_t cost, const std::string& kind = "sale") {
    InvoiceSpec s;
    s.kind = kind;
    s.shift = shift;
    s.completed_at = at;
    s.total = total;
    s.cost = cost;
    return shop.invoice(s);
  }
};

// Expenses stand outside SalesTotals, so the totals still equal a default one, null margin
// included, while net profit is 0 - 1500.
TEST_F(SalesFigures, EmptyPeriodIsZeroWithExpensesAsLoss) {
  shop.expense("2026-03-09T09:00:00.000Z", 1500);
  auto r = sales_report(shop.db(), shop.admin(), period("2026-03-09", "2026-03-09"));
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  EXPECT_EQ(r->totals, SalesTotals{});
  EXPECT_TRUE(r->days.empty());
  EXPECT_TRUE(r->by_method.empty());
  EXPECT_TRUE(r->by_cashier.empty());
  EXPECT_EQ(r->expenses, 1500);
  EXPECT_EQ(r->net_profit, -1500);
}

// Returns are subtracted from sales and from cost alike: net is 0 - 5000, cost 0 - 3000, profit
// -5000 + 3000 = -2000. The margin comes out positive, -2000 / -5000 = 40%, because both signs are
// negative.
TEST_F(SalesFigures, ReturnAloneCountsOnItsOwnDay) {
  auto shift = shop.shift("كاشير 1", "2026-03-09T06:00:00.000Z", "2026-03-09T20:00:00.000Z");
  sale(shift, "2026-03-09T10:00:00.000Z", 5000, 3000, "return");
  auto t = sales_totals(shop.db(), period("2026-03-09", "2026-03-09"));
  ASSERT_TRUE(t) << error::diagnostic(t.error());
  EXPECT_EQ(t->returns_count, 1);
  EXPECT_EQ(t->returns_total, 5000);
  EXPECT_EQ(t->net_sales, -5000);
  EXPECT_EQ(t->cost, -3000);
  EXPECT_EQ(t->gross_profit, -2000);
  EXPECT_EQ(t->margin_bps, 4000);
}

TEST_F(SalesFigures, AfterMidnightSaleBelongsToTheDrawersDayOnlyOnBusinessBasis) {
  // Opened 18:00 Cairo on 03-09; the sale at 01:30 Cairo on 03-10.
  auto evening = shop.shift("كاشير 1", "2026-03-09T16:00:00.000Z", "2026-03-10T00:30:00.000Z");
  sale(evening, "2026-03-09T23:30:00.000Z", 1000, 600);
  // 01:30 Cairo on the day summer time starts (midnight skipped).
  auto spring = shop.shift("كاشير 1", "2026-04-23T06:00:00.000Z", "2026-04-24T01:00:00.000Z");
  sale(spring, "2026-04-23T22:30:00.000Z", 700, 100);

  struct Case {
    const char* from;
    const char* to;
    ReportBasis basis;
    std::int64_t count;
    std::vector<std::string> days;
  };
  // Each sale is asked for on both sides of midnight and on both bases, so it must appear on one
  // day and be absent from the other. The April sale is at 22:30 UTC, which only the Cairo offset
  // moves to the 24th; a day cut from the UTC text would leave it on the 23rd.
  for (const auto& c : std::vector<Case>{
           {"2026-03-09", "2026-03-09", ReportBasis::BusinessDay, 1, {"2026-03-09"}},
           {"2026-03-09", "2026-03-09", ReportBasis::Calendar, 0, {}},
           {"2026-03-10", "2026-03-10", ReportBasis::Calendar, 1, {"2026-03-10"}},
           {"2026-03-10", "2026-03-10", ReportBasis::BusinessDay, 0, {}},
           {"2026-04-24", "2026-04-24", ReportBasis::Calendar, 1, {"2026-04-24"}},
           {"2026-04-23", "2026-04-23", ReportBasis::Calendar, 0, {}},
           {"2026-04-23", "2026-04-23", ReportBasis::BusinessDay, 1, {"2026-04-23"}},
       }) {
    SCOPED_TRACE(std::string(c.from) + " " + std::string(basis_key(c.basis)));
    auto p = period(c.from, c.to, c.basis);
    auto r = sales_report(shop.db(), shop.admin(), p);
    ASSERT_TRUE(r) << error::diagnostic(r.error());
    EXPECT_EQ(r->totals.sales_count, c.count);
    // Days without invoices get no entry, so a case that counts 0 expects an empty list rather
    // than a day of zeros.
    std::vector<std::string> days;
    for (const auto& d : r->days) days.push_back(time::format_date(d.date));
    EXPECT_EQ(days, c.days);
    auto t = sales_totals(shop.db(), p);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, r->totals);
  }
}

TEST_F(SalesFigures, DeficitFilledDearerAndBatchCostChangeCorrectEveryFigure) {
  auto shift = shop.shift("كاشير 1", "2026-03-09T06:00:00.000Z", "2026-03-09T20:00:00.000Z");
  // 3 units sold short at 10.00, the deficit later filled from a batch at 12.00.
  auto inv = sale(shift, "2026-03-09T10:00:00.000Z", 4500, 3000);
  auto short_line = shop.line(inv, item, 3, 4500, 3000);
  auto deficit = shop.deficit(item, 3, 1000);
  // A stock row names either a batch or a deficit, with nullopt for the other. Its quantity and
  // unit cost are what a later fill or cost change is measured against: 3 * (1200 - 1000) = 600
  // here, and 2 * (700 - 500) = 400 for the batch below.
  shop.line_stock(short_line, std::nullopt, deficit, 3, 1000);
  auto dearer = shop.batch_row(item, 10, 1200, std::nullopt, "2026-03-10T08:00:00.000Z");
  shop.fill(deficit, dearer, 3);
  // 2 units from a batch at 5.00 whose cost was confirmed later at 7.00.
  auto other = sale(shift, "2026-03-09T11:00:00.000Z", 2000, 1000);
  auto batch = shop.batch_row(item, 5, 500, std::nullopt, "2026-03-01T08:00:00.000Z");
  auto confirmed_line = shop.line(other, item, 2, 2000, 1000);
  shop.line_stock(confirmed_line, batch, std::nullopt, 2, 500);
  shop.cost_change(batch, 500, 700);

  // The period is the day of the sale alone, although the filling batch is dated the day after: a
  // correction counts on its invoice's day, not on the day the cost became known.
  const auto p = period("2026-03-09", "2026-03-09");
  auto t = sales_totals(shop.db(), p);
  ASSERT_TRUE(t) << error::diagnostic(t.error());
  EXPECT_EQ(t->cost, 4000 + 600 + 400);
  EXPECT_EQ(t->gross_profit, 6500 - 5000);
  auto r = sales_report(shop.db(), shop.admin(), p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->totals, *t);
  ASSERT_EQ(r->days.size(), 1u);
  EXPECT_EQ(r->days[0].totals.cost, 5000);
  // The grouped figures must carry the same corrections. Both lines are of one item, so they make
  // one row with 3 + 2 units, and the two invoices count as 2 sales.
  auto g = grouped_sales(shop.db(), shop.admin(), p, SalesGroup::Item, GroupSort::Revenue, {});
  ASSERT_TRUE(g) << error::diagnostic(g.error());
  ASSERT_EQ(g->size(), 1u);
  EXPECT_EQ((*g)[0].cost, 5000);
  EXPECT_EQ((*g)[0].qty, 5);
  EXPECT_EQ((*g)[0].sales_count, 2);
}

// A return carries a deficit row (no correction: deficits correct sales) and
// a row of a batch whose cost changed (corrected, against its refund). A
// period of days matches the corrections to its lines, a period of months
// joins the corrected invoices: both agree with the report's walk, and a
// correction of another day stays out of the short period.
TEST_F(SalesFigures, ReturnCorrectionsAlikeOverDaysAndMonthsAndInGroups) {
  auto march = shop.shift("كاشير 1", "2026-03-09T06:00:00.000Z", "2026-03-09T20:00:00.000Z");
  auto may = shop.shift("كاشير 1", "2026-05-10T06:00:00.000Z", "2026-05-10T20:00:00.000Z");
  auto batch = shop.batch_row(item, 10, 500, std::nullopt, "2026-03-01T08:00:00.000Z");
  auto deficit = shop.deficit(item, 3, 1000);
  auto inv = sale(march, "2026-03-09T10:00:00.000Z", 6500, 4000);
  auto short_line = shop.line(inv, item, 3, 4500, 3000);
  shop.line_stock(short_line, std::nullopt, deficit, 3, 1000);
  auto batch_line = shop.line(inv, item, 2, 2000, 1000);
  shop.line_stock(batch_line, batch, std::nullopt, 2, 500);
  auto ret = sale(march, "2026-03-09T12:00:00.000Z", 3250, 1500, "return");
  auto ret_line = shop.line(ret, item, 2, 3250, 1500);
  // The deficit row is here to be ignored. Were it corrected on a return as well, it would add 1 *
  // (1200 - 1000) = 200, the return would cost 1900 and the day 3100 instead of 3300.
  shop.line_stock(ret_line, std::nullopt, deficit, 1, 1000);
  shop.line_stock(ret_line, batch, std::nullopt, 1, 500);
  auto later = sale(may, "2026-05-10T10:00:00.000Z", 2000, 1000);
  shop.line_stock(shop.line(later, item, 2, 2000, 1000), batch, std::nullopt, 2, 500);
  shop.fill(deficit, shop.batch_row(item, 10, 1200, std::nullopt, "2026-03-10T08:00:00.000Z"), 3);
  // One change reaches three stock rows already written: 2 units of the sale (+400), 1 of the
  // return (+200) and 2 of the May sale (+400). The May part may show only in the year's case.
  shop.cost_change(batch, 500, 700);

  // Sale 4000 + 600 (deficit) + 400 (batch); return 1500 + 200 (batch only).
  struct Case {
    const char* from;
    const char* to;
    std::int64_t cost;
  };
  for (const auto& c : {Case{"2026-03-09", "2026-03-09", 5000 - 1700},
                        Case{"2026-01-01", "2026-12-31", 5000 - 1700 + 1000 + 400}}) {
    SCOPED_TRACE(c.to);
    const auto p = period(c.from, c.to);
    auto t = sales_totals(shop.db(), p);
    ASSERT_TRUE(t) << error::diagnostic(t.error());
    EXPECT_EQ(t->cost, c.cost);
    auto r = sales_report(shop.db(), shop.admin(), p);
    ASSERT_TRUE(r) << error::diagnostic(r.error());
    EXPECT_EQ(r->totals, *t);
    // The item has no category, so all lines fall into one row that can be held against the
    // totals. This works because the lines' amounts add up to their invoices' totals, such as 4500
    // + 2000 = 6500.
    auto g = grouped_sales(shop.db(), shop.admin(), p, SalesGroup::Category, GroupSort::Qty, {});
    ASSERT_TRUE(g) << error::diagnostic(g.error());
    ASSERT_EQ(g->size(), 1u);
    EXPECT_EQ((*g)[0].cost, c.cost);
    EXPECT_EQ((*g)[0].net_sales, t->net_sales);
  }
}

TEST_F(SalesFigures, CashiersByUserMethodsInOrderAndCreditKeptAfterReturn) {
  auto shift = shop.shift("كاشير 1", "2026-03-09T06:00:00.000Z", "2026-03-09T20:00:00.000Z");
  auto first = shop.user("أحمد");
  auto second = shop.user("أحمد");  // same display name, another user
  InvoiceSpec a;
  a.shift = shift;
  a.completed_at = "2026-03-09T09:00:00.000Z";
  a.total = 3000;
  a.cost = 1000;
  a.completed_by = first;
  a.completed_by_name = "أحمد";
  a.credit = 3000;
  auto credit_sale = shop.invoice(a);
  shop.pay(credit_sale, "credit", 3000);
  // Copies carry over whatever is not set again. The credit must go back to 0, or credit_sales
  // would count 3000 twice, while the display name stays the same on purpose: only the user id
  // tells the two cashiers apart.
  InvoiceSpec b = a;
  b.completed_by = second;
  b.total = 1000;
  b.credit = 0;
  b.cost = 400;
  auto cash_sale = shop.invoice(b);
  shop.pay(cash_sale, "exchange", 200);
  shop.pay(cash_sale, "card", 300);
  shop.pay(cash_sale, "cash", 500);
  InvoiceSpec ret = a;
  ret.kind = "return";
  ret.total = 3000;
  ret.credit = 0;
  auto returned = shop.invoice(ret);
  shop.pay(returned, "cash", 3000);

  auto r = sales_report(shop.db(), shop.admin(), period("2026-03-09", "2026-03-09"));
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  EXPECT_EQ(r->credit_sales, 3000);
  ASSERT_EQ(r->by_cashier.size(), 2u);
  EXPECT_EQ(r->by_cashier[0].id, second);
  EXPECT_EQ(r->by_cashier[0].net_sales, 1000);
  EXPECT_EQ(r->by_cashier[1].id, first);
  // The first cashier's sale and return cancel out to 0, yet the row stays. The return does not
  // lower sales_count, and the margin is null for want of net sales.
  EXPECT_EQ(r->by_cashier[1].net_sales, 0);
  EXPECT_EQ(r->by_cashier[1].sales_count, 1);
  EXPECT_EQ(r->by_cashier[1].margin_bps, std::nullopt);
  std::vector<std::string> methods;
  for (const auto& m : r->by_method) methods.push_back(m.method);
  // The order belongs to the report: it is neither the order of payment above (credit, exchange,
  // card, cash) nor the alphabet.
  EXPECT_EQ(methods, (std::vector<std::string>{"cash", "card", "credit", "exchange"}));
  EXPECT_EQ(r->by_method[0], (MethodRow{"cash", 500, 3000}));
}

TEST(SalesMethods, SameFiguresWhetherThePeriodsInvoiceIdsAreCloseOrFarApart) {
  // The sale's id: next to the others, far from them, beyond the id list.
  for (std::int64_t moved_to : {std::int64_t{0}, std::int64_t{5'000'000}, std::int64_t{20'000'000}}) {
    SCOPED_TRACE(moved_to);
    ReportShop shop;
    auto shift = shop.shift("كاشير 1", "2026-03-09T06:00:00.000Z", "2026-03-09T20:00:00.000Z");
    auto other_day = shop.shift("كاشير 1", "2026-03-10T06:00:00.000Z", "2026-03-10T20:00:00.000Z");
    InvoiceSpec s;
    s.shift = shift;
    s.completed_at = "2026-03-09T10:00:00.000Z";
    s.total = 3000;
    auto sale = shop.invoice(s);
    if (moved_to != 0) {
      // The id moves before any payment is written, so that the payments below are stored under
      // the new one.
      shop.exec("UPDATE invoices SET id = " + std::to_string(moved_to) + " WHERE id = " +
                std::to_string(sale));
      sale = moved_to;
    }
    shop.pay(sale, "card", 2000);
    shop.pay(sale, "cash", 1000);
    InvoiceSpec later = s;
    later.shift = other_day;
    later.completed_at = "2026-03-10T10:00:00.000Z";
    shop.pay(shop.invoice(later), "cash", 7777);  // another day
    // Shares the sale's drawer and time, so only its status keeps it out. Its method is used
    // nowhere else: if it leaked in, a wallet row would appear.
    InvoiceSpec cancelled = s;
    cancelled.status = "cancelled";
    shop.pay(shop.invoice(cancelled), "wallet", 50);
    InvoiceSpec ret = s;
    ret.kind = "return";
    ret.total = 500;
    shop.pay(shop.invoice(ret), "cash", 500);

    for (auto basis : {ReportBasis::BusinessDay, ReportBasis::Calendar}) {
      auto r = sales_report(shop.db(), shop.admin(), period("2026-03-09", "2026-03-09", basis));
      ASSERT_TRUE(r) << error::diagnostic(r.error());
      EXPECT_EQ(r->by_method, (std::vector<MethodRow>{{"cash", 1000, 500}, {"card", 2000, 0}}))
          << basis_key(basis);
    }
  }
}

TEST_F(SalesFigures, CashiersTakeTheirLatestNameAndNamelessInvoicesGroupByNameWithCorrections) {
  auto shift = shop.shift("كاشير 1", "2026-03-09T06:00:00.000Z", "2026-03-09T20:00:00.000Z");
  auto user = shop.user("أحمد");
  InvoiceSpec a;
  a.shift = shift;
  a.completed_at = "2026-03-09T09:00:00.000Z";
  a.total = 1000;
  a.cost = 400;
  a.completed_by = user;
  a.completed_by_name = "أحمد";
  shop.invoice(a);
  a.completed_at = "2026-03-09T10:00:00.000Z";
  a.completed_by_name = "أحمد علي";  // renamed since
  shop.invoice(a);
  // No user id at all: grouped by the stored name.
  InvoiceSpec nameless;
  nameless.shift = shift;
  nameless.completed_at = "2026-03-09T11:00:00.000Z";
  nameless.created_by_name = "سمير";
  nameless.total = 900;
  nameless.cost = 500;
  auto corrected = shop.invoice(nameless);
  // Its 1 unit came from a batch at 5.00 whose cost was confirmed at 8.00.
  auto batch = shop.batch_row(item, 5, 500, std::nullopt, "2026-03-01T08:00:00.000Z");
  shop.line_stock(shop.line(corrected, item, 1, 900, 500), batch, std::nullopt, 1, 500);
  shop.cost_change(batch, 500, 800);
  // With no user id, fold_pending_hours files both of these invoices under cashier 0, in the same
  // hour on either basis. The report must still part them by stored name; grouping by id alone
  // would give one row of 1100.
  nameless.created_by_name = "منى";
  nameless.total = 200;
  nameless.cost = 100;
  shop.invoice(nameless);

  for (auto basis : {ReportBasis::BusinessDay, ReportBasis::Calendar}) {
    SCOPED_TRACE(std::string(basis_key(basis)));
    auto r = sales_report(shop.db(), shop.admin(), period("2026-03-09", "2026-03-09", basis));
    ASSERT_TRUE(r) << error::diagnostic(r.error());
    ASSERT_EQ(r->by_cashier.size(), 3u);
    EXPECT_EQ(r->by_cashier[0].id, user);
    EXPECT_EQ(r->by_cashier[0].name, "أحمد علي");
    EXPECT_EQ(r->by_cashier[0].sales_count, 2);
    EXPECT_EQ(r->by_cashier[0].cost, 800);
    EXPECT_EQ(r->by_cashier[1].id, std::nullopt);
    EXPECT_EQ(r->by_cashier[1].name, "سمير");
    EXPECT_EQ(r->by_cashier[1].net_sales, 900);
    EXPECT_EQ(r->by_cashier[1].cost, 800);
    EXPECT_EQ(r->by_cashier[1].gross_profit, 100);
    EXPECT_EQ(r->by_cashier[2].name, "منى");
    EXPECT_EQ(r->by_cashier[2].cost, 100);
    // 800 for the two named sales, 500 + 1 * (800 - 500) = 800 for the corrected one, and 100 for
    // the last.
    EXPECT_EQ(r->totals.cost, 1700);
    ASSERT_EQ(r->days.size(), 1u);
    EXPECT_EQ(r->days[0].totals, r->totals);
    auto t = sales_totals(shop.db(), period("2026-03-09", "2026-03-09", basis));
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, r->totals);
  }
}

TEST_F(SalesFigures, UnconfirmedCostCountsSaleLinesOfMissingCostOrProvisionalBatches) {
  auto shift = shop.shift("كاشير 1", "2026-03-09T06:00:00.000Z", "2026-03-09T20:00:00.000Z");
  testing::StockItem missing;
  missing.cost_missing = true;
  auto unknown = shop.item(missing);
  auto provisional = shop.batch_row(item, 5, 500, std::nullopt, "2026-03-01T08:00:00.000Z");
  shop.exec("UPDATE batches SET provisional = 1 WHERE id = " + std::to_string(provisional));
  auto inv = sale(shift, "2026-03-09T10:00:00.000Z", 9000, 0);
  shop.line(inv, unknown, 2, 3000, 0);
  auto l = shop.line(inv, item, 1, 1000, 500);
  shop.line_stock(l, provisional, std::nullopt, 1, 500);
  // Its stored cost is 0, like that of the unknown item's line, but it stays out: what counts is
  // the variant's missing cost, not a zero on the line.
  shop.line(inv, shop.item({}), 4, 5000, 0);  // confirmed
  auto ret = sale(shift, "2026-03-09T11:00:00.000Z", 3000, 0, "return");
  shop.line(ret, unknown, 2, 3000, 0);  // returns never count

  auto u = unconfirmed_cost_sales(shop.db(), period("2026-03-09", "2026-03-09"));
  ASSERT_TRUE(u) << error::diagnostic(u.error());
  // The lines of 2 and 1 units, 3000 + 1000 in sales. The provisional batch's line counts even
  // though a cost of 500 is stored for it.
  EXPECT_EQ(*u, (UnconfirmedSales{2, 3, 4000}));
  auto none = unconfirmed_cost_sales(shop.db(), period("2026-03-08", "2026-03-08"));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, UnconfirmedSales{});
}

TEST_F(SalesFigures, GroupedByCategoryBrandAndLimits) {
  auto shift = shop.shift("كاشير 1", "2026-03-09T06:00:00.000Z", "2026-03-09T20:00:00.000Z");
  auto hair = shop.add_category("شعر");
  testing::StockItem s;
  s.category_id = hair;
  s.brand_id = shop.add_brand("لوريال");
  auto branded = shop.item(s);
  // The invoice totals are 0 while the lines carry amounts, so the grouped figures below can come
  // only from the lines.
  auto inv = sale(shift, "2026-03-09T10:00:00.000Z", 0, 0);
  shop.line(inv, branded, 2, 2000, 800);
  shop.line(inv, item, 1, 500, 200);
  for (int i = 0; i < 60; ++i) shop.line(inv, shop.item({}), 1, 10 + i, 5);
  auto ret = sale(shift, "2026-03-09T11:00:00.000Z", 0, 0, "return");
  shop.line(ret, branded, 1, 1000, 400);
  const auto p = period("2026-03-09", "2026-03-09");

  auto cats = grouped_sales(shop.db(), shop.admin(), p, SalesGroup::Category, GroupSort::Revenue, {});
  ASSERT_TRUE(cats) << error::diagnostic(cats.error());
  ASSERT_EQ(cats->size(), 2u);  // no limit for categories
  // Uncategorised comes first by revenue: 500 plus 10 to 69 from the sixty items makes 2870,
  // against 2000 - 1000 for the hair category.
  const auto& uncategorised = (*cats)[0];
  EXPECT_EQ(uncategorised.id, std::nullopt);
  EXPECT_EQ(uncategorised.name, "");
  EXPECT_EQ((*cats)[1].id, hair);
  EXPECT_EQ((*cats)[1].qty, 1);
  EXPECT_EQ((*cats)[1].net_sales, 1000);
  EXPECT_EQ((*cats)[1].cost, 400);
  EXPECT_EQ((*cats)[1].sales_count, 1);

  auto items = grouped_sales(shop.db(), shop.admin(), p, SalesGroup::Item, GroupSort::Qty, {});
  ASSERT_TRUE(items);
  // There are 62 items sold; without a limit the item grouping stops at 50.
  EXPECT_EQ(items->size(), 50u);
  // A limit of 0 is raised to 1, and one above the number of items returns all 62.
  for (auto [limit, rows] : {std::pair{0u, 1u}, {5000u, 62u}, {3u, 3u}}) {
    auto g = grouped_sales(shop.db(), shop.admin(), p, SalesGroup::Item, GroupSort::Profit, limit);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->size(), rows) << limit;
  }
  auto brands = grouped_sales(shop.db(), shop.admin(), p, SalesGroup::Brand, GroupSort::Profit, {});
  ASSERT_TRUE(brands);
  EXPECT_EQ(brands->size(), 2u);
  auto denied = grouped_sales(shop.db(), shop.clerk(), p, SalesGroup::Brand, GroupSort::Qty, {});
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().is(ErrorKind::PermissionDenied));
}

}  // namespace
}  // namespace tarvo::reports
