/*
 * Checks discounts from the typed text to the stored invoice: how percentages are written and
 * parsed, then how line and invoice discounts meet the 10% limit. Rates are in basis points (1000
 * is 10%) and money is in piasters. The cart tests share a shop with an owner PIN and one item,
 * and follow a discount through refusal, approval by PIN or by right, recalculation and the audit
 * log.
 */
#include <gtest/gtest.h>

#include "core/people/overrides.h"
#include "core/sales/sales.h"
#include "testing/expect.h"
#include "testing/stock_shop.h"

namespace tarvo::sales {
namespace discount_test {

using permissions::Permission;

const time::Date kToday = *time::parse_date("2026-03-10");
constexpr const char* kPin = "2468";

TEST(Discounts, PercentText) {
  // Trailing zeros of the fraction are dropped, but a zero between digits stays: 1205 gives 12.05%
  // and 1010 gives 10.1%.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {1000, "10%"}, {750, "7.5%"}, {1205, "12.05%"}, {1010, "10.1%"}, {5, "0.05%"}, {0, "0%"}};
  for (const auto& [bps, text] : cases) EXPECT_EQ(percent_text(bps), text) << bps;
}

TEST(Discounts, ParseAmountsAndPercentages) {
  using K = DiscountKind;
  // 10% of 3333 is 333.3 and gives 333; 10% of 3335 is 333.5 and rounds up to 334. A percentage
  // keeps its rate beside the amount.
  EXPECT_EQ(*parse_discount({K::Percent, "10"}, 3333), (ParsedDiscount{333, 1000}));
  EXPECT_EQ(*parse_discount({K::Percent, "10"}, 3335), (ParsedDiscount{334, 1000}));
  EXPECT_EQ(*parse_discount({K::Percent, "٧.٥"}, 10000), (ParsedDiscount{750, 750}));
  EXPECT_EQ(*parse_discount({K::Amount, "  "}, 500), ParsedDiscount{});
  // An amount may equal the whole base of 500 and carries no rate; 5.01 below is one piaster too
  // much.
  EXPECT_EQ(*parse_discount({K::Amount, "5"}, 500), (ParsedDiscount{500, std::nullopt}));
  const std::vector<std::tuple<K, std::string, std::string>> bad = {
      {K::Percent, "abc", "اكتب النسبة رقم، زي 10 أو 7.5"},
      {K::Percent, "100.01", "النسبة لازم تكون بين 0% و 100%."},
      {K::Percent, "-1", "النسبة لازم تكون بين 0% و 100%."},
      {K::Amount, "5.01", "الخصم أكبر من المبلغ نفسه. اكتب رقم أصغر."},
  };
  for (const auto& [kind, value, message] : bad) {
    auto r = parse_discount({kind, value}, 500);
    ASSERT_FALSE(r) << value;
    EXPECT_EQ(r.error(), error::validation_field("value", message)) << value;
  }
  EXPECT_TRUE(testing::refused(parse_discount({K::Amount, "-1"}, 500)).is(ErrorKind::Validation));
}

class DiscountCart : public ::testing::Test {
 protected:
  testing::StockShop shop;
  Db& db = shop.db();
  Actor owner = shop.admin();
  Actor clerk = shop.clerk();
  std::int64_t variant = 0;

  // The PIN has to be set before a test can offer it as approval.
  void SetUp() override {
    ASSERT_TRUE(overrides::set_owner_pin(db, owner, kPin, kPin));
    testing::StockItem s;
    s.product = "كريم";
    // At 100.00 a unit, one pound is 1% of a line of one, so typed amounts read directly as rates.
    s.price = 10000;
    variant = shop.item(s);
    shop.batch_row(variant, 50, 100, std::nullopt, "2026-01-01T00:00:00.000Z");
  }
};

TEST_F(DiscountCart, TheLimitIsExactAndBeyondItTakesTheRightOrThePin) {
  auto v = *add_item(db, clerk, variant, 1, std::nullopt, kToday);
  const auto line = v.lines[0].id;
  // Exactly 10% passes without approval.
  v = *set_line_discount(db, clerk, line, {DiscountKind::Percent, "10"}, std::nullopt, kToday);
  EXPECT_EQ(v.lines[0].line_discount, 1000);
  EXPECT_EQ(v.lines[0].line_discount_bps, 1000);
  // 10.01% (one piaster more) asks, with the rate rounded up.
  auto r = set_line_discount(db, clerk, line, {DiscountKind::Amount, "10.01"}, std::nullopt, kToday);
  ASSERT_FALSE(r);
  // 1001 piasters of 10000 is 10.01%, just over the limit; the query below shows that the refusal
  // left the earlier 1000 in place.
  EXPECT_EQ(r.error(), CoreError::override_required(
                           Permission::DiscountAboveLimit,
                           "خصم 10.01% على «كريم» (أكبر من حد الخصم 10%)"));
  EXPECT_EQ(*db.one<std::int64_t>("SELECT line_discount FROM invoice_lines WHERE id = ?1", line)
                 .value(),
            1000);
  v = *set_line_discount(db, clerk, line, {DiscountKind::Amount, "15"}, kPin, kToday);
  EXPECT_EQ(v.lines[0].line_discount, 1500);
  // A discount typed as an amount clears the rate of the earlier percentage.
  EXPECT_FALSE(v.lines[0].line_discount_bps);
  EXPECT_EQ(v.total, 8500);
  // The 10% and the 15.00 are logged, the refused attempt is not. The rate of 1500 in the entry is
  // worked out from the amount.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM audit_log WHERE action = 'sale.line_discount'"), 2);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM audit_log WHERE action = 'sale.line_discount' AND "
                            "json_extract(details, '$.via_pin') = 1 AND "
                            "json_extract(details, '$.rate_bps') = 1500"),
            1);
}

TEST_F(DiscountCart, InvoiceDiscountKeepsItsApprovalAndFollowsThePercentage) {
  EXPECT_EQ(set_invoice_discount(db, clerk, {DiscountKind::Amount, "1"}, std::nullopt, kToday)
                .error(),
            CoreError::conflict("مفيش فاتورة مفتوحة. امسح أول صنف الأول."));
  auto v = *add_item(db, clerk, variant, 2, std::nullopt, kToday);
  auto r = set_invoice_discount(db, clerk, {DiscountKind::Percent, "15"}, std::nullopt, kToday);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "خصم 15% على الفاتورة (أكبر من حد الخصم 10%)");
  // An actor who holds the right needs no PIN; the clerk's device makes it the same cart.
  auto boss = shop.cashier_with("discount_above_limit");
  boss.device = clerk.device;
  v = *set_invoice_discount(db, boss, {DiscountKind::Percent, "15"}, std::nullopt, kToday);
  EXPECT_EQ(v.invoice_discount, 3000);
  EXPECT_EQ(v.invoice_discount_bps, 1500);
  EXPECT_EQ(*db.one<std::int64_t>("SELECT discount_approved_bps FROM invoices WHERE id = ?1", v.id)
                 .value(),
            1500);
  // The third unit raises the base to 30000, so 15% becomes 4500. The clerk isn't asked for
  // approval again, though the rate is above the limit.
  v = *add_item(db, clerk, variant, 1, std::nullopt, kToday);
  EXPECT_EQ(v.invoice_discount, 4500);
  EXPECT_EQ(v.total, 25500);
  // Within the limit clears the earlier approval.
  v = *set_invoice_discount(db, clerk, {DiscountKind::Amount, "10"}, std::nullopt, kToday);
  EXPECT_EQ(v.invoice_discount, 1000);
  EXPECT_FALSE(v.invoice_discount_bps);
  // The row exists and its value is NULL: the outer dereference takes the result, and the check is
  // on the optional inside.
  EXPECT_FALSE(*db.one<std::int64_t>("SELECT discount_approved_bps FROM invoices WHERE id = ?1",
                                     v.id));
  // Only the two accepted discounts are logged; neither the refusals nor the recalculation adds an
  // entry.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM audit_log WHERE action = 'sale.invoice_discount'"), 2);
}

}  // namespace
}  // namespace tarvo::sales
