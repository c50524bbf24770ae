/*
 * Exercises purchase creation and reading against a test shop, comparing exact amounts in piasters
 * and the exact Arabic refusals. Date parsing and cost splitting are checked first as plain
 * functions over case tables. The database tests then share a fixture with one supplier and two
 * items, send a PurchaseInput through create, and look at both the returned Purchase and the
 * stored rows. Money is typed in pounds as text and comes back in piasters, so "10" reads as 1000.
 * GoogleTest builds the fixture anew for each test, and the expected purchase numbers rely on
 * starting from 1.
 */
#include "core/purchasing/purchases.h"

#include <gtest/gtest.h>

#include "core/parties/suppliers.h"
#include "core/purchasing/purchase_orders.h"
#include "core/shop/settings.h"
#include "testing/expect.h"
#include "testing/stock_shop.h"

namespace tarvo::purchases {
namespace purchases_test {

using namespace std::chrono;
using testing::field_lines;
using testing::must;
using testing::StockShop;

// A fixed day keeps the date cases stable: 21/10/2026 is accepted as today and 22/10/2026 refused
// as future, whatever day the tests run.
constexpr year_month_day kToday{year{2026}, October, day{21}};

// Day-first dates pass with slashes or dashes and year-first only with dashes, so 2025/01/01 is
// refused. Arabic-Indic digits read like Latin ones, and 30/02/2025 has the right form but names
// no real day.
TEST(InvoiceDate, FormsAndBounds) {
  const std::string bad = "التاريخ مش مكتوب صح. اكتبه كده: 21/10/2026.";
  const std::string future = "تاريخ الفاتورة لسه مجاش. اكتب تاريخ النهارده أو قبله.";
  struct Case {
    std::string_view text;
    std::optional<year_month_day> date;
    std::string message;
  };
  // A row with a date expects success and leaves its message empty; a row with nullopt expects
  // exactly that message.
  const Case cases[] = {
      {"", kToday, ""},
      {"  ", kToday, ""},
      {"21/10/2026", kToday, ""},
      {"21-10-2026", kToday, ""},
      {"2026-10-21", kToday, ""},
      {"٢١/١٠/٢٠٢٦", kToday, ""},
      {"1/2/2025", year{2025} / February / 1, ""},
      {"22/10/2026", std::nullopt, future},
      {"30/02/2025", std::nullopt, bad},
      {"2025/01/01", std::nullopt, bad},
      {"21.10.2026", std::nullopt, bad},
  };
  for (const auto& c : cases) {
    auto r = parse_invoice_date(c.text, kToday);
    if (c.date) {
      // r.error() is evaluated only when the assertion fails, since GoogleTest skips the streamed
      // part on success; reading the error of a successful result outside such a place would be
      // undefined.
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, *c.date) << c.text;
    } else {
      // The assertion has to stop the test here, because the next line reads the error, which
      // exists only on a refusal.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.message) << c.text;
    }
  }
}

// 2999 over 3 units has quotient 999 and remainder 2, so two units cost 1000 and one costs 999.
// With 7 over 10 the quotient is 0: seven units cost 1 and three cost nothing. A zero remainder
// gives a single part, as 999 over 3 does.
TEST(CostSplit, WholeUnitsAndExactPiasters) {
  struct Case {
    std::int64_t net, qty;
    std::vector<CostPart> parts;
  };
  const Case cases[] = {
      {1000, 3, {{1, 334}, {2, 333}}},
      {999, 3, {{3, 333}}},
      {2999, 3, {{2, 1000}, {1, 999}}},
      {0, 4, {{4, 0}}},
      {7, 10, {{7, 1}, {3, 0}}},
  };
  for (const auto& c : cases) {
    const auto parts = split_unit_cost(c.net, c.qty);
    EXPECT_EQ(parts, c.parts) << c.net << "/" << c.qty;
    // Adding the parts up again tests the rule itself apart from the listed values: no unit and no
    // piaster may be lost or gained by the split.
    std::int64_t units = 0, money = 0;
    for (const auto& p : parts) {
      units += p.qty;
      money += p.qty * p.unit_cost;
    }
    EXPECT_EQ(units, c.qty);
    EXPECT_EQ(money, c.net);
  }
}

class Purchases : public ::testing::Test {
 protected:
  // Must stay the first member: members are initialised in declaration order, and the supplier and
  // item ids below are made by calling into the shop.
  StockShop shop;
  Db& db() { return shop.db(); }
  std::int64_t supplier = shop.add_supplier("الأمل للتوزيع", "01012345678");
  std::int64_t shampoo = shop.item({.product = "شامبو", .size = "400 مل", .cost = 1000});
  std::int64_t soap = shop.item({.product = "صابون", .cost = 250});

  // Gives the smallest acceptable purchase: blank expiry, no discount, nothing paid and a blank
  // invoice date, which means today. Tests change single fields of the result.
  PurchaseInput one_line(std::int64_t variant, std::string qty, std::string cost) {
    PurchaseInput in;
    in.supplier_id = supplier;
    in.lines.push_back({variant, std::move(qty), std::move(cost), ""});
    return in;
  }
  // Reads the supplier afresh on each call, so it reflects what the last purchase committed. An
  // unpaid purchase raises it by its total.
  std::int64_t balance() { return must(suppliers::get(db(), supplier)).balance; }
};

// Three units at 1000 make 3000, less one piaster is 2999, which three units cannot share evenly.
// That forces the two-batch case.
TEST_F(Purchases, DiscountSplitsALineIntoTwoBatchesThatAddUpToItsNet) {
  auto in = one_line(shampoo, "3", "10");
  in.discount = {sales::DiscountKind::Amount, "0.01"};
  in.supplier_ref = "  INV-77  ";
  const Purchase p = must(create(db(), shop.admin(), in, time::today()));
  EXPECT_EQ(p.number, 1);
  EXPECT_EQ(p.supplier_ref, "INV-77");
  EXPECT_EQ(p.subtotal, 3000);
  EXPECT_EQ(p.discount, 1);
  // Only a percentage discount records basis points; an amount leaves them empty, even though both
  // end as a sum in piasters.
  EXPECT_EQ(p.discount_bps, std::nullopt);
  EXPECT_EQ(p.total, 2999);
  EXPECT_EQ(p.item_count, 3);
  ASSERT_EQ(p.lines.size(), 1u);
  EXPECT_EQ(p.lines[0].description, "شامبو — 400 مل");
  EXPECT_EQ(p.lines[0].discount_share, 1);
  EXPECT_EQ(p.lines[0].net_total, 2999);
  EXPECT_EQ(p.lines[0].expiry_date, std::nullopt);

  // Two batches in order: 2 at 10.00, then 1 at 9.99, both tied to the line.
  std::vector<std::pair<std::int64_t, std::int64_t>> batches;
  ASSERT_TRUE(db().each(
      "SELECT qty_received, cost_piasters FROM batches WHERE purchase_line_id = ?1 AND "
      "supplier_id = ?2 AND source = 'purchase' ORDER BY id",
      [&](const Stmt& st) { batches.emplace_back(st.i64(0), st.i64(1)); }, p.lines[0].id,
      supplier));
  EXPECT_EQ(batches, (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 1000}, {1, 999}}));
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_movements WHERE kind = 'purchase' AND "
                            "ref = 'purchase:1' AND reason = 'purchase'"),
            2);
  shop.expect_stock_balanced(shampoo);
  // 2999 / 3 rounds to the cost the item already has: no history, no update.
  EXPECT_EQ(shop.scalar("SELECT cost_piasters FROM variants WHERE id = " + std::to_string(shampoo)),
            1000);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM price_history"), 0);
  EXPECT_EQ(balance(), 2999);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM audit_log WHERE action = 'purchase.created' AND "
                            "entity = 'purchase' AND entity_id = '1'"),
            1);
}

// Ten piasters over lines of 100 and 200 come to 3.33 and 6.67. Rounding down gives 3 and 6, and
// the piaster left over goes to the larger remainder, making 3 and 7. The nets of 97 and 193
// become the item costs.
TEST_F(Purchases, DiscountSharesFollowTheLargestRemainderAndCostsMove) {
  PurchaseInput in;
  in.supplier_id = supplier;
  in.lines = {{shampoo, "1", "1", ""}, {soap, "1", "2", ""}};
  in.discount = {sales::DiscountKind::Amount, "0.10"};
  Purchase p = must(create(db(), shop.admin(), in, time::today()));
  EXPECT_EQ(p.lines[0].discount_share, 3);
  EXPECT_EQ(p.lines[1].discount_share, 7);
  // The items now cost their lines' net unit costs, each with a history row.
  EXPECT_EQ(shop.scalar("SELECT cost_piasters FROM variants WHERE id = " + std::to_string(shampoo)),
            97);
  EXPECT_EQ(shop.scalar("SELECT cost_piasters FROM variants WHERE id = " + std::to_string(soap)),
            193);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM price_history WHERE source = 'receive'"), 2);

  in.lines = {{shampoo, "1", "100", ""}, {soap, "1", "100", ""},
              {shop.item({.product = "بلسم"}), "1", "100", ""}};
  // 7.5% is kept as 750 basis points, and of the 30000 subtotal it takes 2250.
  in.discount = {sales::DiscountKind::Percent, "7.5"};
  p = must(create(db(), shop.admin(), in, time::today()));
  EXPECT_EQ(p.discount, 2250);
  EXPECT_EQ(p.discount_bps, 750);
  EXPECT_EQ(p.lines[0].discount_share + p.lines[1].discount_share + p.lines[2].discount_share,
            2250);
  // Three equal lines each earn 3.33 of the ten piasters, so the remainders tie and the spare
  // piaster goes to the earliest line: 4, 3, 3.
  in.discount = {sales::DiscountKind::Amount, "0.10"};
  p = must(create(db(), shop.admin(), in, time::today()));
  EXPECT_EQ(p.lines[0].discount_share, 4);
  EXPECT_EQ(p.lines[1].discount_share, 3);
  EXPECT_EQ(p.lines[2].discount_share, 3);
}

// Buying at 7.00 clears the missing-cost flag and moves the cost from 500 to 700, while
// price_cost_piasters keeps its 500: the two columns are separate and a purchase changes only the
// first.
TEST_F(Purchases, AnItemWithMissingCostIsConfirmed) {
  const auto added = shop.item({.product = "كريم", .cost = 500, .cost_missing = true});
  must(create(db(), shop.admin(), one_line(added, "2", "7"), time::today()));
  const std::string where = " FROM variants WHERE id = " + std::to_string(added);
  EXPECT_EQ(shop.scalar("SELECT cost_missing" + where), 0);
  EXPECT_EQ(shop.scalar("SELECT price_cost_piasters" + where), 500);
  EXPECT_EQ(shop.scalar("SELECT cost_piasters" + where), 700);
}

TEST_F(Purchases, PaidNowIsASupplierPaymentOfThePurchase) {
  // Four units at 25.00 total 10000 piasters; paying 6000 at once leaves 4000 on the supplier's
  // balance.
  auto in = one_line(soap, "4", "25");
  in.paid_now = "60";
  in.paid_source = MoneySource::Treasury;
  const Purchase p = must(create(db(), shop.admin(), in, time::today()));
  EXPECT_EQ(p.paid, 6000);
  EXPECT_EQ(balance(), 4000);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM supplier_payments WHERE purchase_id = " +
                            std::to_string(p.id) + " AND source = 'treasury' AND amount = 6000"),
            1);

  // Blank or zero pays nothing and needs no source.
  in.paid_now = "0";
  // With the source cleared, this purchase passes only because a zero payment is treated as none.
  // The payment count of 1 is the row from the first purchase.
  in.paid_source.reset();
  must(create(db(), shop.admin(), in, time::today()));
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM supplier_payments"), 1);
}

TEST_F(Purchases, EveryProblemIsCollectedAndNothingIsWritten) {
  db().exec("UPDATE products SET has_expiry = 1 WHERE id = (SELECT product_id FROM variants "
            "WHERE id = ?1)",
            shampoo)
      .value();
  PurchaseInput in;
  in.supplier_id = 999;
  in.supplier_ref = std::string(41, 'x');
  in.invoice_date = "tomorrow";
  in.lines = {
      {std::nullopt, "", "", ""},
      {shampoo, "2", "5", ""},
      {soap, "0", "x", "31/12/2030"},
      {soap, "1", "1", "1/1/2020"},
      {soap, "1", "1", "31/12/2030"},
      {soap, "1", "1", "31/12/2030"},
  };
  in.discount = {sales::DiscountKind::Percent, "150"};
  in.paid_now = "1";
  in.note = std::string(301, 'n');
  auto r = create(db(), shop.admin(), in, kToday);
  ASSERT_FALSE(r);
  // The order is part of the expectation: header fields, then each line by index, then discount,
  // payment source and note. A reordering of the checks in create would fail here.
  EXPECT_EQ(field_lines(r.error()),
            (std::vector<std::string>{
                "supplier_id: المورد ده مش موجود.",
                "supplier_ref: رقم الفاتورة طويل أوي (40 حرف بالكتير).",
                "invoice_date: التاريخ مش مكتوب صح. اكتبه كده: 21/10/2026.",
                "lines.0.variant_id: اختار الصنف.",
                "lines.0.qty: اكتب الكمية (رقم أكبر من صفر).",
                "lines.0.unit_cost: اكتب سعر شراء الوحدة.",
                "lines.1.expiry: الصنف ده ليه تاريخ صلاحية. اكتب التاريخ اللي على العلبة.",
                "lines.2.qty: اكتب الكمية (رقم أكبر من صفر).",
                "lines.2.unit_cost: المبلغ \"x\" مش مكتوب صح. اكتبه بالشكل ده: 125.50",
                "lines.3.expiry: التاريخ ده عدّى. البضاعة دي منتهية؛ متستلمهاش أو رجّعها للمورد.",
                "lines.4.variant_id: الصنف ده متكرر بنفس الصلاحية. اجمع الكمية في سطر واحد.",
                "lines.5.variant_id: الصنف ده متكرر بنفس الصلاحية. اجمع الكمية في سطر واحد.",
                "discount.value: النسبة لازم تكون بين 0% و 100%.",
                "paid_source: اختار الفلوس اتدفعت منين: من درج الكاشير ولا من الخزنة.",
                "note: الملاحظة طويلة أوي (300 حرف بالكتير).",
            }));
  // Earlier reads must leave nothing behind: one refused field is enough to keep both the purchase
  // and its stock out of the database.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM purchases"), 0);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batches"), 0);
}

TEST_F(Purchases, LineCountAndPaidBounds) {
  PurchaseInput in;
  in.supplier_id = supplier;
  // One line over the limit of 500. The expected 501 refusals are one for the count and 500 for
  // the lines after the first.
  for (int i = 0; i < 501; ++i) in.lines.push_back({soap, "1", "1", ""});
  auto r = create(db(), shop.admin(), in, time::today());
  ASSERT_FALSE(r);
  const auto lines = field_lines(r.error());
  EXPECT_EQ(lines.front(), "lines: الفاتورة فيها أصناف كتير أوي (500 بالكتير). قسّمها.");
  // The line checks still run: every later soap line repeats the first.
  EXPECT_EQ(lines.size(), 501u);

  in = one_line(soap, "2", "10");
  // Two units at 10.00 total 2000 piasters, so 20.01 is one piaster too much; the exact total,
  // tried next, is accepted.
  in.paid_now = "20.01";
  in.paid_source = MoneySource::Drawer;
  r = create(db(), shop.admin(), in, time::today());
  ASSERT_FALSE(r);
  EXPECT_EQ(field_lines(r.error()),
            std::vector<std::string>{"paid_now: المدفوع أكبر من إجمالي الفاتورة (20.00 ج.م)."});
  in.paid_now = "20";
  EXPECT_EQ(must(create(db(), shop.admin(), in, time::today())).paid, 2000);

  // Without lines the paid check is skipped.
  in.lines.clear();
  r = create(db(), shop.admin(), in, time::today());
  ASSERT_FALSE(r);
  EXPECT_EQ(field_lines(r.error()), std::vector<std::string>{"lines: ضيف صنف واحد على الأقل."});
}

// A repeat is judged by item and expiry together, so soap may appear twice here. A month alone,
// "12/2031", is stored as that month's last day, 2031-12-31.
TEST_F(Purchases, TheSameItemWithTwoExpiriesIsTwoLines) {
  PurchaseInput in;
  in.supplier_id = supplier;
  in.lines = {{soap, "1", "1", "31/12/2030"}, {soap, "2", "1", "12/2031"}};
  const Purchase p = must(create(db(), shop.admin(), in, time::today()));
  EXPECT_EQ(p.lines[0].expiry_date, "2030-12-31");
  EXPECT_EQ(p.lines[1].expiry_date, "2031-12-31");
  shop.expect_stock_balanced(soap);
}

TEST_F(Purchases, APurchaseReceivesItsOpenOrderOnly) {
  // The order is saved for the same supplier as the purchase, since create compares the two.
  // Receiving it sets its status and links it to the purchase's id and number.
  purchase_orders::OrderInput order;
  order.supplier_id = supplier;
  order.lines = {{soap, "4", ""}};
  const auto o = must(purchase_orders::save(db(), std::nullopt, shop.admin(), order, kToday));
  auto in = one_line(soap, "4", "2.50");
  in.purchase_order_id = o.id;
  const Purchase p = must(create(db(), shop.admin(), in, time::today()));
  const auto received = must(purchase_orders::get(db(), o.id));
  EXPECT_EQ(received.status, "received");
  EXPECT_EQ(received.purchase_id, p.id);
  EXPECT_EQ(received.purchase_number, p.number);

  // Received already: refused, and the purchase number is not used up.
  auto r = create(db(), shop.admin(), in, time::today());
  ASSERT_FALSE(r);
  EXPECT_EQ(field_lines(r.error()),
            std::vector<std::string>{"purchase_order_id: أمر الشراء ده اتاستلم أو اتلغى قبل كده."});
  const auto other = shop.add_supplier("مورد تاني");
  order.supplier_id = other;
  const auto theirs = must(purchase_orders::save(db(), std::nullopt, shop.admin(), order, kToday));
  // The order now belongs to the second supplier while the purchase still names the first; the
  // refusal is placed on supplier_id, not on the order field.
  in.purchase_order_id = theirs.id;
  r = create(db(), shop.admin(), in, time::today());
  ASSERT_FALSE(r);
  EXPECT_EQ(field_lines(r.error()),
            std::vector<std::string>{"supplier_id: الفاتورة لمورد غير مورد أمر الشراء."});
  // An order id that does not exist gives a NotFound error as a whole, unlike the two cases above,
  // which are field refusals.
  in.purchase_order_id = 999;
  r = create(db(), shop.admin(), in, time::today());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::NotFound));
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM purchases"), 1);
  // One purchase was saved and took number 1, so the counter must still give 2 after three
  // refusals.
  EXPECT_EQ(must(settings::next_counter(db(), "purchase.next_number", 1)), 2);
}

TEST_F(Purchases, ListPagesAndSearchesNumbersAndSupplierRefs) {
  const auto other = shop.add_supplier("مورد تاني");
  for (int i = 1; i <= 30; ++i) {
    auto in = one_line(soap, "1", "1");
    // Even numbers go to the second supplier, which leaves 15 purchases with each and puts numbers
    // 7 and 15 with the first.
    if (i % 2 == 0) in.supplier_id = other;
    // Two refs carry characters that a LIKE pattern treats as wildcards. Taken as a pattern, "1%5"
    // would find A15_B and R1500 as well as A1%5.
    in.supplier_ref = i == 7 ? "A15_B" : (i == 8 ? "A1%5" : "R" + std::to_string(i * 100));
    must(create(db(), shop.admin(), in, time::today()));
  }
  auto page = must(list(db(), shop.admin(), {}));
  EXPECT_EQ(page.total, 30);
  EXPECT_EQ(page.per_page, 50u);
  ASSERT_EQ(page.items.size(), 30u);
  EXPECT_EQ(page.items.front().number, 30);
  EXPECT_TRUE(page.items.front().lines.empty());

  // The list runs from the newest down, so two pages of seven hold 30 to 17 and the third opens at
  // 16.
  page = must(list(db(), shop.admin(), {.page = 3, .per_page = 7}));
  ASSERT_EQ(page.items.size(), 7u);
  EXPECT_EQ(page.items.front().number, 16);
  // A page size of 0 is raised to 1; the ninth page then skips eight purchases and shows number
  // 22.
  page = must(list(db(), shop.admin(), {.page = 9, .per_page = 0}));
  EXPECT_EQ(page.per_page, 1u);
  EXPECT_EQ(page.items.front().number, 22);
  // Both values are brought into range instead of refused: page 0 becomes 1 and a size of 1000
  // becomes 200.
  page = must(list(db(), shop.admin(), {.page = 0, .per_page = 1000}));
  EXPECT_EQ(page.page, 1u);
  EXPECT_EQ(page.per_page, 200u);
  // A page past the end is not an error: it has no items but still reports the full total.
  page = must(list(db(), shop.admin(), {.page = 5, .per_page = 10}));
  EXPECT_TRUE(page.items.empty());
  EXPECT_EQ(page.total, 30);

  // Keeps the order the list returns, so the expected numbers run from newest to oldest.
  auto numbers = [&](PurchaseListQuery q) {
    std::vector<std::int64_t> out;
    for (const auto& p : must(list(db(), shop.admin(), q)).items) out.push_back(p.number);
    return out;
  };
  // Number 15 exactly, and the refs holding "15": R1500 and A15_B.
  EXPECT_EQ(numbers({.q = " ١٥ "}), (std::vector<std::int64_t>{15, 7}));
  // Typed wildcards match only themselves.
  EXPECT_EQ(numbers({.q = "1%5"}), (std::vector<std::int64_t>{8}));
  EXPECT_EQ(numbers({.q = "5_B"}), (std::vector<std::int64_t>{7}));
  // The supplier filter and the search apply together: both matches for "15" are odd numbers, so
  // none belongs to the second supplier.
  EXPECT_EQ(numbers({.supplier_id = other, .q = "15"}), (std::vector<std::int64_t>{}));
  EXPECT_EQ(must(list(db(), shop.admin(), {.supplier_id = other})).total, 15);
}

TEST_F(Purchases, NeedManagePurchases) {
  const Actor clerk = shop.clerk();
  // The input is one an admin could save, so the refusal can come only from the clerk's missing
  // permission.
  auto in = one_line(soap, "1", "1");
  EXPECT_TRUE(testing::refused(create(db(), clerk, in, time::today())).is(ErrorKind::PermissionDenied));
  EXPECT_TRUE(testing::refused(list(db(), clerk, {})).is(ErrorKind::PermissionDenied));
  // No purchase 1 exists here, yet the clerk gets PermissionDenied: the permission is checked
  // before the lookup, so the answer does not reveal whether a purchase exists.
  EXPECT_TRUE(testing::refused(get(db(), clerk, 1)).is(ErrorKind::PermissionDenied));
  auto missing = get(db(), shop.admin(), 42);
  ASSERT_FALSE(missing);
  EXPECT_EQ(error::user_message(missing.error()), "فاتورة الشراء دي مش موجودة.");
}

}  // namespace
}  // namespace tarvo::purchases
