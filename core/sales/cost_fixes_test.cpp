#include "core/sales/cost_fixes.h"

#include <gtest/gtest.h>

#include "core/sales/returns.h"
#include "core/shop/settings.h"
#include "core/stock/stock.h"
#include "testing/query_plans.h"
#include "testing/till_shop.h"

namespace tarvo::reports {
namespace cost_fixes_test {

class CostFixes : public ::testing::Test {
 protected:
  testing::TillShop shop;
  Db& db = shop.db();
  Actor owner = shop.admin();

  reports::CostFixes fixes() {
    auto r = cost_fixes_by_invoice(db);
    EXPECT_TRUE(r) << (r ? "" : error::diagnostic(r.error()));
    return r ? *r : reports::CostFixes{};
  }
};

TEST_F(CostFixes, DeficitFilledLaterAtAHigherCostRaisesTheSale) {
  ASSERT_TRUE(settings::put(db, "sales.allow_negative_stock", "1"));
  const std::int64_t v = shop.stocked("111", 2000, 0, 1000);
  const auto sale = shop.sell(owner, {"111", "111", "111"});
  ASSERT_EQ(sale.cost_total, 3000);
  EXPECT_TRUE(fixes().empty());

  // Goods at 12.00 arrive and fill the deficit of 3 sold at 10.00.
  shop.receive(v, 5, 1200);
  ASSERT_EQ(shop.open_deficit(v), 0);
  EXPECT_EQ(fixes(), (reports::CostFixes{{sale.id, 600}}));

  // A return of one unit carries a deficit row too, but deficits correct
  // sales only: the return has no correction and the sale keeps its own.
  returns::ReturnInput in;
  in.sale_id = sale.id;
  in.lines = {{sale.lines.at(0).id, "1"}};
  in.refund_method = PaymentMethod::Cash;
  auto back = returns::create_return(db, owner, in, std::nullopt, shop.today());
  ASSERT_TRUE(back) << error::diagnostic(back.error());
  EXPECT_EQ(fixes(), (reports::CostFixes{{sale.id, 600}}));
}

TEST_F(CostFixes, BatchCostChangeCorrectsEveryLineTakenFromIt) {
  const std::int64_t v = shop.stocked("222", 2000, 0);
  const std::int64_t changed = shop.receive(v, 4, 500);
  const auto first = shop.sell(owner, {"222", "222"});
  const auto second = shop.sell(owner, {"222"});
  const std::int64_t untouched_item = shop.stocked("333", 900, 3, 400);
  const auto other = shop.sell(owner, {"333"});
  ASSERT_GT(untouched_item, 0);

  // Two changes on the same batch count once, at its present cost.
  ASSERT_TRUE(stock::set_batch_cost(db, owner, changed, 650, "receipt", "r-1"));
  ASSERT_TRUE(stock::set_batch_cost(db, owner, changed, 800, "cost_confirmed", "r-2"));
  const auto got = fixes();
  EXPECT_EQ(got, (reports::CostFixes{{first.id, 600}, {second.id, 300}}));
  EXPECT_FALSE(got.contains(other.id));
}

TEST_F(CostFixes, BothKindsOnOneInvoiceAddUpAsTheInvoiceDrivenReadHasThem) {
  ASSERT_TRUE(settings::put(db, "sales.allow_negative_stock", "1"));
  // 444 has 1 unit at 5.00 and is sold 3 times in one sale: one unit from
  // the batch whose cost changes, two on a deficit filled at 7.00.
  const std::int64_t mixed = shop.stocked("444", 2000, 0);
  const std::int64_t batch = shop.receive(mixed, 1, 500);
  const std::int64_t plain = shop.stocked("555", 1500, 0);
  const std::int64_t plain_batch = shop.receive(plain, 5, 300);
  const auto sale = shop.sell(owner, {"444", "444", "444", "555"});
  const auto later = shop.sell(owner, {"555"});
  ASSERT_TRUE(stock::set_batch_cost(db, owner, batch, 550, "receipt", "r-3"));
  ASSERT_TRUE(stock::set_batch_cost(db, owner, plain_batch, 350, "receipt", "r-4"));
  shop.receive(mixed, 5, 700);
  ASSERT_EQ(shop.open_deficit(mixed), 0);

  // 444: 1 x (5.50 - 5.00) + 2 x (7.00 - 5.00); 555: 0.50 per unit.
  const auto got = fixes();
  EXPECT_EQ(got, (reports::CostFixes{{sale.id, 50 + 400 + 50}, {later.id, 50}}));
  auto driven = cost_fixes_of_invoices(db, "1 = 1");
  ASSERT_TRUE(driven) << error::diagnostic(driven.error());
  EXPECT_EQ(got, *driven);
}

// The chosen invoices' form costs what their lines hold, however many
// batches changed cost in the shop's years: each line's stock rows are
// found by the line, never every changed batch probed for each line.
TEST_F(CostFixes, TheChosenInvoicesFormWalksNoChangedBatchPerLine) {
  std::vector<std::int64_t> batches;
  for (const char* code : {"611", "612", "613", "614"}) {
    const std::int64_t v = shop.stocked(code, 1000, 0);
    batches.push_back(shop.receive(v, 3, 400));
  }
  const auto sale = shop.sell(owner, {"611", "612"});
  for (std::int64_t b : batches) ASSERT_TRUE(stock::set_batch_cost(db, owner, b, 450, "receipt", "r"));
  std::set<std::string> seen;
  {
    testing::Traced trace(db);
    auto got = cost_fixes_of_invoices(db, "id = " + std::to_string(sale.id));
    ASSERT_TRUE(got) << error::diagnostic(got.error());
    EXPECT_EQ(*got, (reports::CostFixes{{sale.id, 100}}));
    seen = trace.take();
  }
  ASSERT_FALSE(seen.empty());
  const auto partial = testing::partial_indexes(db);
  for (const auto& sql : seen)
    for (const auto& scan : testing::full_scans(db, sql, {"batch_cost_changes", "invoice_line_stock"}, partial))
      ADD_FAILURE() << scan << "\n  in: " << sql;
}

}  // namespace
}  // namespace tarvo::reports
