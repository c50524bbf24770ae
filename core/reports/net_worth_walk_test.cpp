// An owner's walk through the moves «فلوسي فين؟» explains on lines of their
// own: a cash sale rounded to the quarter and its return, a purchase
// re-costed after some of its units were sold and one went back to the
// supplier, and goods declared as capital that never came into stock.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "core/cash/treasury.h"
#include "core/purchasing/purchase_edit.h"
#include "core/purchasing/purchases.h"
#include "core/reports/net_worth.h"
#include "core/sales/returns.h"
#include "core/shop/settings.h"
#include "core/stock/stock.h"
#include "testing/till_shop.h"

namespace tarvo::treasury {
namespace net_worth_walk_test {

template <class T>
T must(Result<T> r) {
  EXPECT_TRUE(r) << (r ? "" : error::diagnostic(r.error()));
  if (!r) throw std::runtime_error("step failed");
  return std::move(*r);
}

class WorthWalk : public ::testing::Test {
 protected:
  testing::TillShop shop;
  Db& db = shop.db();
  Actor owner = shop.admin();
  std::int64_t supplier = shop.add_supplier("الأمل للتوزيع", "01012345678");

  NetWorth worth() { return must(position(db, owner, time::today())); }
  // An item with no stock, then `qty` bought on credit at `cost`.
  std::pair<std::int64_t, std::int64_t> bought(const std::string& code, std::int64_t price, const std::string& qty,
                                               const std::string& cost) {
    testing::StockItem s;
    s.product = "صنف " + code;
    s.barcode = code;
    s.price = price;
    const std::int64_t item = shop.item(s);
    purchases::PurchaseInput in;
    in.supplier_id = supplier;
    in.lines.push_back({item, qty, cost, ""});
    return {item, must(purchases::create(db, owner, in, shop.today())).id};
  }
};

TEST_F(WorthWalk, RoundingAndReCostingAreExplainedAndCapitalGoodsNeverReceivedAreNot) {
  const std::int64_t partner = must(save_partner(db, owner, std::nullopt, PartnerInput{"أحمد", "", "100", ""})).id;
  ASSERT_TRUE(add_move(db, owner, {TreasuryMoveKind::CapitalCash, "5000", partner, "", ""}));
  ASSERT_TRUE(settings::put(db, "sales.cash_rounding", "quarter"));
  bought("100", 12'340, "5", "80");

  // 123.40 in cash takes 123.50 at the till, and its return pays 123.50 back.
  const auto sale = shop.sell(owner, {"100"});
  EXPECT_EQ(sale.cash_rounding, 10);
  NetWorth w = worth();
  EXPECT_EQ(w.cash_rounding, 10);
  EXPECT_EQ(w.unexplained, 0);
  returns::ReturnInput back;
  back.sale_id = sale.id;
  back.lines.push_back({sale.lines.front().id, "1"});
  back.refund_method = PaymentMethod::Cash;
  must(returns::create_return(db, owner, back, testing::kTillPin, shop.today()));
  w = worth();
  EXPECT_EQ(w.cash_rounding, 0);
  EXPECT_EQ(w.unexplained, 0);

  // 10 bought at 10.00 on credit, 4 sold, 1 sent back, the line then
  // corrected to 12.00: the returned unit left at 10.00 of a batch now
  // worth 12.00 a unit.
  const auto [item, purchase] = bought("200", 2'000, "10", "10");
  shop.sell(owner, {"200", "200", "200", "200"});
  purchases::SupplierReturnInput sent;
  sent.supplier_id = supplier;
  sent.lines.push_back(
      {must(db.one<std::int64_t>("SELECT id FROM batches WHERE variant_id = ?1", item)).value_or(0), std::nullopt, "1"});
  must(purchases::return_to_supplier(db, owner, sent));
  const auto before = must(purchases::get(db, owner, purchase));
  purchase_edit::PurchaseEditInput fix;
  fix.supplier_id = supplier;
  fix.invoice_date = before.invoice_date;
  fix.lines.push_back({before.lines.front().id, std::nullopt, "10", "12", ""});
  fix.reason = "السعر الصح";
  must(purchase_edit::edit(db, owner, purchase, fix, shop.today()));
  w = worth();
  EXPECT_EQ(w.stock_revaluation, -200);
  EXPECT_EQ(w.unexplained, 0);

  // 2,000.00 of goods declared as capital and never received: nothing
  // says goods came in, and the whole amount is unexplained.
  ASSERT_TRUE(add_move(db, owner, {TreasuryMoveKind::CapitalGoods, "2000", partner, "", ""}));
  w = worth();
  EXPECT_EQ(w.capital_goods, 200'000);
  EXPECT_EQ(w.goods_without_invoice, 0);
  EXPECT_EQ(w.unexplained, -200'000);
  // Once they come into stock they explain themselves.
  must(stock::receive(db, owner, item, {"100", "20", "", ""}));
  w = worth();
  EXPECT_EQ(w.goods_without_invoice, 0);
  EXPECT_EQ(w.unexplained, 0);
}

}  // namespace net_worth_walk_test
}  // namespace tarvo::treasury
