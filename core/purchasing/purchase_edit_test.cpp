/*
 * Drives edit, change_line_qty and reprice_line_batches against the database of a StockShop
 * fixture and checks the rows they leave. The usual path is to post a purchase with buy, turn it
 * into an edit that changes nothing with same, alter the fields under test, then run edit or
 * collect its messages through refused. Results are read back both from the returned purchase and
 * by SQL on batches, movements, payments, vouchers and the edit history. The two line functions
 * are also called directly, without edit around them, to pin how they choose batches. A final test
 * mixes random receipts, purchases, sales and edits and compares the end state with its own record
 * of payments.
 */
#include "core/purchasing/purchase_edit.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "core/base/money.h"
#include "core/catalog/products.h"
#include "core/parties/suppliers.h"
#include "core/purchasing/receipts_in.h"
#include "core/stock/stock.h"
#include "testing/expect.h"
#include "testing/stock_shop.h"

namespace tarvo::purchase_edit {
namespace purchase_edit_test {

using namespace std::chrono;
using purchases::Purchase;
using testing::field_lines;
using testing::must;
using testing::StockShop;

using Batches = testing::LineBatches;

// The member initialisers write to the database: they add two suppliers and two items before a
// test body runs. Expectations that spell out purchase 1 or ref purchase:1 rely on the test's
// first buy getting id 1.
class PurchaseEdit : public ::testing::Test {
 protected:
  // Must stay the first member. Members are initialised in declaration order, and the suppliers
  // and items below call into shop.
  StockShop shop;
  Db& db() { return shop.db(); }
  const Actor& owner() { return shop.admin(); }
  std::int64_t supplier = shop.add_supplier("الأمل للتوزيع");
  std::int64_t other = shop.add_supplier("النور");
  std::int64_t shampoo = shop.item({.product = "شامبو", .size = "400 مل", .cost = 1000});
  std::int64_t soap = shop.item({.product = "صابون", .cost = 250});
  // Read once per test, so posting, editing and the dates computed from it agree even when the
  // clock passes midnight in between.
  const time::Date today = time::today();

  // Posts an unpaid purchase from the first supplier. Costs and the discount are typed amounts in
  // pounds, while stored values are piasters: "2.5" becomes 250. A blank discount means none.
  Purchase buy(std::vector<purchases::PurchaseLineInput> lines, std::string discount = "") {
    purchases::PurchaseInput in;
    in.supplier_id = supplier;
    in.lines = std::move(lines);
    in.discount = {sales::DiscountKind::Amount, std::move(discount)};
    return must(purchases::create(db(), owner(), in, today));
  }
  // The edit that repeats the purchase as it stands.
  PurchaseEditInput same(const Purchase& p) {
    // paid_source and reason stay unset. Since paid repeats the stored amount there is no
    // difference to settle, so a test needs to name a source only once it changes paid.
    PurchaseEditInput in;
    in.supplier_id = p.supplier_id;
    in.supplier_ref = p.supplier_ref;
    in.invoice_date = p.invoice_date;
    // Passing the line id marks the line as kept; without it edit would take the line as a new
    // one. Order matters too, because lines are numbered by their position here.
    for (const auto& l : p.lines) {
      in.lines.push_back({l.id, l.variant_id, std::to_string(l.qty), money::format_plain(l.unit_cost),
                          l.expiry_date ? *l.expiry_date : ""});
    }
    // The percentage is tried first so that a percent discount goes back as a percent and not as a
    // fixed amount. Basis points are hundredths of a percent, so the money formatter fits them:
    // 250 reads as 2.5.
    if (p.discount_bps) {
      in.discount = {sales::DiscountKind::Percent, money::format_plain(*p.discount_bps)};
    } else if (p.discount > 0) {
      in.discount = {sales::DiscountKind::Amount, money::format_plain(p.discount)};
    }
    in.paid = money::format_plain(p.paid);
    in.note = p.note;
    return in;
  }
  // Each entry reads units received, units remaining and unit cost in piasters, so {3, 0, 1000} is
  // a batch of 3 at 10.00 with nothing left.
  Batches batches_of(std::int64_t line_id) { return testing::purchase_line_batches(db(), line_id); }
  // Uses qty_received, not qty_remaining, so sales don't change the result and it can be compared
  // with the line's net total. A line without batches gives 0.
  std::int64_t line_value(std::int64_t line_id) {
    return shop.scalar("SELECT COALESCE(SUM(qty_received * cost_piasters), 0) FROM batches "
                       "WHERE purchase_line_id = " + std::to_string(line_id));
  }
  // The item's current cost, kept on the variant apart from the costs of its batches; an edit can
  // change one and leave the other.
  std::int64_t cost_of(std::int64_t v) {
    return shop.scalar("SELECT cost_piasters FROM variants WHERE id = " + std::to_string(v));
  }
  // Gives the messages as "field: text" in the order edit reports them. An edit that goes through
  // returns the single entry "accepted", so the comparison fails with a readable difference; its
  // changes are then already in the database.
  std::vector<std::string> refused(const Purchase& p, const PurchaseEditInput& in) {
    auto r = edit(db(), owner(), p.id, in, today);
    if (r) return {"accepted"};
    return field_lines(r.error());
  }
};

TEST_F(PurchaseEdit, AnUnchangedEditRecordsItselfAndMovesNothing) {
  // 3 × 10.00 + 2 × 2.50 = 35.00, the 3500 expected in the snapshot and in both totals below.
  const Purchase p = buy({{shampoo, "3", "10", ""}, {soap, "2", "2.5", ""}});
  // A later delivery costed the shampoo otherwise; the old lines are untouched.
  must(db().exec("UPDATE variants SET cost_piasters = 1200 WHERE id = ?1", shampoo));
  // Marks the batches provisional although their costs won't change, to show that an edit clears
  // the flag even when it has nothing to reprice.
  must(db().exec("UPDATE batches SET provisional = 1"));
  auto in = same(p);
  in.reason = " تصحيح ";
  const Purchase after = must(edit(db(), owner(), p.id, in, today));
  EXPECT_EQ(after.lines, p.lines);
  EXPECT_EQ(after.total, p.total);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batch_cost_changes"), 0);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batches WHERE provisional = 1"), 0);
  // The line still says 1000 and the item 1200. Saving an unchanged line must not push its old
  // cost back onto the item.
  EXPECT_EQ(cost_of(shampoo), 1200);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM supplier_payments"), 0);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM vouchers"), 0);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_movements WHERE reason = 'edit'"), 0);

  // Compared as exact text, so key order, the null for a missing expiry and the item name with its
  // size are all part of the expectation. The variant and supplier ids are spliced in.
  const std::string snapshot =
      R"({"discount":0,"lines":[{"expiry":null,"item":"شامبو — 400 مل","qty":3,"unit_cost":1000,)"
      R"("variant_id":)" + std::to_string(shampoo) +
      R"(},{"expiry":null,"item":"صابون","qty":2,"unit_cost":250,"variant_id":)" +
      std::to_string(soap) + R"(}],"paid":0,"supplier_id":)" + std::to_string(supplier) +
      R"(,"total":3500})";
  // The reason was typed with a space on both sides and is stored trimmed. Comparing the two
  // columns with each other proves the edit changed nothing in the snapshot.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM invoice_edits WHERE purchase_id = " +
                            std::to_string(p.id) + " AND invoice_id IS NULL AND shift_id IS NULL "
                            "AND total_before = 3500 AND total_after = 3500 AND reason = 'تصحيح' "
                            "AND before = '" + snapshot + "' AND after = before"),
            1);
  EXPECT_EQ(shop.count_rows(
                "SELECT 1 FROM audit_log WHERE action = 'purchase.edited' AND entity = 'purchase' "
                "AND entity_id = '1' AND details = '{\"paid_after\":0,\"paid_before\":0,"
                "\"reason\":\"تصحيح\",\"total_after\":3500,\"total_before\":3500}'"),
            1);
}

TEST_F(PurchaseEdit, LinesAreRenumberedRemovedAndAddedInInputOrder) {
  const Purchase p = buy({{shampoo, "3", "10", ""}, {soap, "2", "2.5", ""}});
  // Starts at cost 0, so the 101 checked at the end can only have come from the new line.
  const auto cream = shop.item({.product = "كريم", .cost = 0});
  auto in = same(p);
  // Soap goes (nothing of it sold), cream comes first, shampoo stays second.
  in.lines = {{std::nullopt, cream, "4", "1.01", ""}, in.lines[0]};
  in.lines[1].variant_id = soap;  // ignored for a kept line
  const Purchase after = must(edit(db(), owner(), p.id, in, today));
  ASSERT_EQ(after.lines.size(), 2u);
  EXPECT_EQ(after.lines[0].variant_id, cream);
  EXPECT_EQ(after.lines[0].line_no, 1);
  EXPECT_EQ(after.lines[1].id, p.lines[0].id);
  EXPECT_EQ(after.lines[1].variant_id, shampoo);
  EXPECT_EQ(after.lines[1].line_no, 2);
  // 4 × 1.01 = 4.04 for the cream and 3 × 10.00 for the shampoo.
  EXPECT_EQ(after.total, 404 + 3000);
  // The soap batch stays as an empty row no longer tied to the purchase.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM purchase_lines WHERE variant_id = " +
                            std::to_string(soap)),
            0);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batches WHERE variant_id = " + std::to_string(soap) +
                            " AND qty_received = 2 AND qty_remaining = 0 AND "
                            "purchase_line_id IS NULL"),
            1);
  // The removed line gives its 2 units back through a movement of -2. Without that row the
  // movements would no longer add up to the stock, which the balance check at the end would
  // report.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_movements WHERE variant_id = " +
                            std::to_string(soap) + " AND qty_delta = -2 AND reason = 'edit' AND "
                            "kind = 'purchase' AND ref = 'purchase:1'"),
            1);
  EXPECT_EQ(line_value(after.lines[0].id), 404);
  EXPECT_EQ(cost_of(cream), 101);
  for (auto v : {shampoo, soap, cream}) shop.expect_stock_balanced(v);
}

TEST_F(PurchaseEdit, UsedUnitsBoundTheQuantityAndKeepALine) {
  const Purchase p = buy({{shampoo, "10", "10", ""}, {soap, "2", "2.5", ""}});
  // 3 of the 10 shampoo units and 1 of the 2 soap units leave stock. From here the shampoo line
  // can't go below 3 and the soap line can't be removed.
  shop.sell_from_batches(shampoo, 3);
  shop.sell_from_batches(soap, 1);
  auto in = same(p);
  // Two refusals at once: 2 is below the 3 units used, and pop_back drops the soap line that has 1
  // used. The quantity message comes under its line, the removal under "lines" as a whole.
  in.lines[0].qty = "2";
  in.lines.pop_back();
  EXPECT_EQ(refused(p, in),
            (std::vector<std::string>{
                "lines.0.qty: اتباع أو اتصرف من الصنف ده 3 بالفعل، فالكمية متقلش عن كده.",
                "lines: «صابون» اتباع أو اتصرف منه 1، فمينفعش يتشال من الفاتورة. قلّل كميته "
                "بدل ما تمسحه."}));
  in = same(p);
  // Exactly the used amount is still allowed. The batch drops from 10 received to 3, and its
  // remaining 7 to 0.
  in.lines[0].qty = "3";
  const Purchase after = must(edit(db(), owner(), p.id, in, today));
  EXPECT_EQ(after.lines[0].qty, 3);
  EXPECT_EQ(batches_of(p.lines[0].id), (Batches{{3, 0, 1000}}));
  shop.expect_stock_balanced(shampoo);
}

TEST_F(PurchaseEdit, ValidationCollectsEveryProblemInOrder) {
  // Turned on before the purchase is posted, so the soap line is bought with an expiry and
  // blanking it in the edit below is a fault.
  must(db().exec("UPDATE products SET has_expiry = 1 WHERE id = (SELECT product_id FROM variants "
                 "WHERE id = ?1)",
                 soap));
  const Purchase p = buy({{shampoo, "3", "10", ""}, {soap, "2", "2.5", "12/2030"}});
  auto in = same(p);
  in.supplier_id = 999;
  // The id belongs to no line of this purchase and no item is given, so the same field gets two
  // messages.
  in.lines.push_back({424242, std::nullopt, "1", "1", ""});
  // One new line with three faults: quantity 0, blank cost, and shampoo without expiry a second
  // time. The duplicate is reported even though the other fields are refused.
  in.lines.push_back({std::nullopt, shampoo, "0", "", ""});
  in.lines[1].expiry = "";
  // Above the 35.00 quoted in the message, which is 3 × 10.00 + 2 × 2.50; the unknown line's 1 ×
  // 1.00 is not in that figure. With no source chosen, the paid difference also brings the
  // paid_source message.
  in.paid = "500";
  // One character over the limit of 200.
  in.reason = std::string(201, 'r');
  EXPECT_EQ(refused(p, in),
            (std::vector<std::string>{
                "supplier_id: المورد ده مش موجود.",
                "lines.1.expiry: الصنف ده ليه تاريخ صلاحية. اكتب التاريخ اللي على العلبة.",
                "lines.2.variant_id: السطر ده مش في الفاتورة. حدّث الصفحة.",
                "lines.2.variant_id: اختار الصنف.",
                "lines.3.qty: اكتب الكمية (رقم أكبر من صفر). عشان تشيل الصنف امسح السطر.",
                "lines.3.unit_cost: اكتب سعر شراء الوحدة.",
                "lines.3.variant_id: الصنف ده متكرر بنفس الصلاحية. اجمع الكمية في سطر واحد.",
                "paid: المدفوع أكبر من إجمالي الفاتورة (35.00 ج.م).",
                "paid_source: اختار الفرق اتدفع منين: من درج الكاشير ولا من الخزنة.",
                "reason: السبب طويل أوي (200 حرف بالكتير)."}));
  in = same(p);
  // The same item is a duplicate only together with the same expiry. Here both are blank and the
  // rest of the line is valid, so this rule is seen alone.
  in.lines.push_back({std::nullopt, shampoo, "1", "1", ""});
  in.paid = "0.01";
  in.paid_source = MoneySource::Drawer;
  EXPECT_EQ(refused(p, in),
            (std::vector<std::string>{
                "lines.2.variant_id: الصنف ده متكرر بنفس الصلاحية. اجمع الكمية في سطر واحد."}));
  in = same(p);
  in.lines.clear();
  in.paid = "1";
  in.paid_source = MoneySource::Drawer;
  // With "lines" itself refused the paid amount is not held to the total.
  EXPECT_EQ(refused(p, in), (std::vector<std::string>{"lines: ضيف صنف واحد على الأقل."}));
  // One line over the limit of 500. The lines also repeat one another, so only the first message
  // is compared.
  in.lines.assign(501, {std::nullopt, soap, "1", "1", "12/2030"});
  EXPECT_EQ(refused(p, in).front(),
            "lines: الفاتورة فيها أصناف كتير أوي (500 بالكتير). قسّمها.");
  // None of the refused edits above left a history row.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM invoice_edits"), 0);
}

TEST_F(PurchaseEdit, AStoredPastExpiryMayStayButNoOtherPastDate) {
  const Purchase p = buy({{soap, "2", "2.5", "12/2030"}});
  const std::string past = time::format_date(sys_days(today) - days{40});
  // Written straight to the table to stand for goods whose date passed after they were received.
  must(db().exec("UPDATE purchase_lines SET expiry_date = ?1", past));
  // Read back from the database because p still holds the 2030 date. refused uses p for its id
  // alone, so passing the older copy further down does no harm.
  auto in = same(must(purchases::get(db(), owner(), p.id)));
  EXPECT_EQ(in.lines[0].expiry, past);
  must(edit(db(), owner(), p.id, in, today));
  // One day away from the stored date and also past. The exception covers the exact stored value,
  // not past dates in general.
  in.lines[0].expiry = time::format_date(sys_days(today) - days{41});
  EXPECT_EQ(refused(p, in),
            (std::vector<std::string>{"lines.0.expiry: التاريخ ده عدّى. البضاعة دي منتهية؛ "
                                      "متستلمهاش أو رجّعها للمورد."}));
  // A month and year stand for the last day of that month, and the batch takes the new date along
  // with the line.
  in.lines[0].expiry = "1/2031";
  must(edit(db(), owner(), p.id, in, today));
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batches WHERE expiry_date = '2031-01-31'"), 1);
}

TEST_F(PurchaseEdit, ThePaidDifferenceIsAPaymentOrARefund) {
  // 10 × 100.00 gives a total of 100000 piasters, the base for the balances below.
  const Purchase p = buy({{shampoo, "10", "100", ""}});
  auto in = same(p);
  in.paid = "500";
  EXPECT_EQ(refused(p, in),
            (std::vector<std::string>{
                "paid_source: اختار الفرق اتدفع منين: من درج الكاشير ولا من الخزنة."}));
  // Paid goes from 0 to 500.00, so the whole 50000 becomes one payment from the chosen source.
  in.paid_source = MoneySource::Treasury;
  EXPECT_EQ(must(edit(db(), owner(), p.id, in, today)).paid, 50000);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM supplier_payments WHERE purchase_id = 1 AND "
                            "amount = 50000 AND source = 'treasury'"),
            1);

  // Lowering paid from 500.00 to 200.00 means 300.00 came back. The source now says where that
  // money went in, which is why the message differs from the one for a payment.
  in.paid = "200";
  in.paid_source.reset();
  EXPECT_EQ(refused(p, in),
            (std::vector<std::string>{
                "paid_source: اختار الفرق اللي رجع من المورد دخل فين: درج الكاشير ولا الخزنة."}));
  in.paid_source = MoneySource::Drawer;
  EXPECT_EQ(must(edit(db(), owner(), p.id, in, today)).paid, 20000);
  // The refund is checked through its link: the voucher's entry_id must point to an
  // opening_balances row of kind refund.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM vouchers v JOIN opening_balances o ON o.id = v.entry_id "
                            "WHERE v.purchase_id = 1 AND v.amount = 30000 AND o.kind = 'refund' "
                            "AND v.note = 'فرق تعديل فاتورة الشراء رقم 1'"),
            1);

  // Blank is 0: everything paid comes back.
  in.paid = "";
  in.paid_source = MoneySource::Treasury;
  EXPECT_EQ(must(edit(db(), owner(), p.id, in, today)).paid, 0);
  // With the payments cancelled out by refunds, the full 1000.00 is owed again.
  EXPECT_EQ(must(suppliers::get(db(), supplier)).balance, 100000);

  // Another supplier takes the purchase with its payments and refunds.
  in.paid = "100";
  in.supplier_id = other;
  must(edit(db(), owner(), p.id, in, today));
  EXPECT_EQ(must(suppliers::get(db(), supplier)).balance, 0);
  // 100000 owed less the 10000 now paid. The earlier payment and refunds moved along too, and they
  // net to zero.
  EXPECT_EQ(must(suppliers::get(db(), other)).balance, 90000);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM supplier_payments WHERE supplier_id = " +
                            std::to_string(supplier)),
            0);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM opening_balances WHERE supplier_id = " +
                            std::to_string(supplier)),
            0);
  // The batch tied to the line follows the new supplier as well.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batches WHERE purchase_line_id IS NOT NULL AND "
                            "supplier_id = " + std::to_string(other)),
            1);
}

TEST_F(PurchaseEdit, ALaterPurchaseKeepsTheItemsCost) {
  const Purchase old = buy({{shampoo, "2", "10", ""}});
  buy({{shampoo, "1", "12", ""}});
  ASSERT_EQ(cost_of(shampoo), 1200);
  auto in = same(old);
  // Corrects the older purchase from 10 to 9. Its own batch must go to 900, but the item's cost
  // stays at the 1200 set by the purchase after it.
  in.lines[0].unit_cost = "9";
  must(edit(db(), owner(), old.id, in, today));
  EXPECT_EQ(cost_of(shampoo), 1200);
  EXPECT_EQ(batches_of(old.lines[0].id), (Batches{{2, 2, 900}}));

  // The newest purchase's own correction does move it.
  const Purchase newest = buy({{soap, "4", "3", ""}});
  in = same(newest);
  in.lines[0].unit_cost = "3.5";
  must(edit(db(), owner(), newest.id, in, today));
  EXPECT_EQ(cost_of(soap), 350);
}

// Any cost set since the purchase keeps the item's cost where it is: stock
// received by hand, a cost typed on the product form. Without one, every
// correction of the purchase (a second one too) moves it.
TEST_F(PurchaseEdit, ACostSetSinceByAnyRoadKeepsTheItemsCost) {
  // since is what happens between posting the purchase and correcting its cost to 9; cost_after is
  // the item's expected cost after that correction. The name serves as product name and as failure
  // label.
  struct Case {
    const char* name;
    std::function<void(std::int64_t)> since;
    std::int64_t cost_after;
  };
  const std::vector<Case> cases = {
      {"received by hand",
       [&](std::int64_t v) { must(stock::receive(db(), owner(), v, {"1", "13", "", ""})); }, 1300},
      {"typed on the product form",
       [&](std::int64_t v) {
         const auto old = must(products::get_variant(db(), v));
         // A cost typed on the form is reproduced in two parts, the history row carrying the new
         // cost and the update of the variant itself.
         must(products::insert_price_history(db(), owner(), v, old, old.price_piasters, 1400, "edit"));
         must(db().exec("UPDATE variants SET cost_piasters = 1400 WHERE id = ?1", v));
       },
       1400},
      {"a price change alone",
       [&](std::int64_t v) {
         const auto old = must(products::get_variant(db(), v));
         // The history row has a new selling price but the old cost. It must not count as a cost
         // set since the purchase, so the correction to 900 still reaches the item.
         must(products::insert_price_history(db(), owner(), v, old, old.price_piasters + 100,
                                             old.cost_piasters, "edit"));
       },
       900},
      {"nothing", [](std::int64_t) {}, 900},
  };
  for (const auto& c : cases) {
    // A new item per case keeps one case's history from affecting the next.
    const std::int64_t item = shop.item({.product = c.name, .cost = 500});
    const Purchase p = buy({{item, "2", "10", ""}});
    ASSERT_EQ(cost_of(item), 1000) << c.name;
    c.since(item);
    auto in = same(p);
    in.lines[0].unit_cost = "9";
    must(edit(db(), owner(), p.id, in, today));
    EXPECT_EQ(cost_of(item), c.cost_after) << c.name;
    EXPECT_EQ(batches_of(p.lines[0].id), (Batches{{2, 2, 900}})) << c.name;
    // Where the item's cost followed the purchase, correct it once more. This shows that the first
    // edit's own cost change isn't taken for a later one that would block the second.
    if (c.cost_after != 900) continue;
    in.lines[0].unit_cost = "9.5";
    must(edit(db(), owner(), p.id, in, today));
    EXPECT_EQ(cost_of(item), 950) << c.name << ", corrected twice";
  }
}

TEST_F(PurchaseEdit, QuantityChangesGrowTheFirstBatchAndShrinkTheLast) {
  // 10 units, 3 sold, lowered to 6: received 6, remaining 3, one -4 movement.
  const Purchase p = buy({{shampoo, "10", "10", ""}});
  shop.sell_from_batches(shampoo, 3);
  const std::int64_t line = p.lines[0].id;
  must(change_line_qty(db(), line, shampoo, 6, owner(), "purchase:1"));
  EXPECT_EQ(batches_of(line), (Batches{{6, 3, 1000}}));
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_movements WHERE reason = 'edit' AND "
                            "qty_delta = -4 AND unit_cost_piasters = 1000"),
            1);

  // Two untouched batches, 3 at 101 then 7 at 100, lowered to 7.
  const Purchase q = buy({{soap, "10", "1.01", ""}}, "0.07");
  // 10 × 101 less the discount of 7 is 1003 piasters, or 10 × 100 + 3, hence 3 units at 101 and 7
  // at 100.
  const std::int64_t soap_line = q.lines[0].id;
  ASSERT_EQ(batches_of(soap_line), (Batches{{3, 3, 101}, {7, 7, 100}}));
  // The fall of 3 comes off the newer batch, 7 to 4; the older one isn't touched.
  must(change_line_qty(db(), soap_line, soap, 7, owner(), "purchase:2"));
  EXPECT_EQ(batches_of(soap_line), (Batches{{3, 3, 101}, {4, 4, 100}}));
  // A drop of a whole untouched batch unties it.
  must(change_line_qty(db(), soap_line, soap, 3, owner(), "purchase:2"));
  EXPECT_EQ(batches_of(soap_line), (Batches{{3, 3, 101}}));

  // A rise goes to the lowest-id batch and covers open deficits first.
  shop.sell_from_batches(soap, 3);
  // A take with no batches and a shortfall of 2 stands for selling 2 units that weren't in stock.
  // The sale before it emptied the soap batch.
  stock::StockPlan short_by_two;
  short_by_two.shortfall = 2;
  must(stock::apply_take(db(), owner(), must(products::get_variant(db(), soap)), short_by_two,
                         stock::MovementKind::Sale, "sale", "", "invoice:9"));
  ASSERT_EQ(shop.open_deficit(soap), 2);
  // From 3 to 8 is a rise of 5. Two units settle the deficit and 3 stay on the shelf, so the batch
  // reads 8 received and 3 remaining.
  must(change_line_qty(db(), soap_line, soap, 8, owner(), "purchase:2"));
  EXPECT_EQ(batches_of(soap_line), (Batches{{8, 3, 101}}));
  EXPECT_EQ(shop.open_deficit(soap), 0);
  for (auto v : {shampoo, soap}) shop.expect_stock_balanced(v);
}

TEST_F(PurchaseEdit, RepricingPutsTheDearerUnitsOnOneBatch) {
  const auto net_of = [&](std::int64_t line) { return line_value(line); };
  // A batch of exactly 3 units becomes the dearer one.
  const Purchase a = buy({{shampoo, "10", "1.01", ""}}, "0.07");
  // 1003 over 10 units is 100 with 3 left over, so 3 units cost 101. The batches already stand
  // that way and must come out unchanged, not split further.
  must(reprice_line_batches(db(), owner(), a.lines[0].id, shampoo, 1003, 10, "purchase:1"));
  EXPECT_EQ(batches_of(a.lines[0].id), (Batches{{3, 3, 101}, {7, 7, 100}}));
  // One batch of 10 is split into 3 dearer units.
  const Purchase b = buy({{soap, "10", "1", ""}});
  must(reprice_line_batches(db(), owner(), b.lines[0].id, soap, 1003, 10, "purchase:2"));
  EXPECT_EQ(batches_of(b.lines[0].id), (Batches{{7, 7, 100}, {3, 3, 101}}));
  EXPECT_EQ(net_of(b.lines[0].id), 1003);
  // Sold down to 2 units, only units in stock go to a copy, so the 8 sold
  // can still come back to their batch. 8 dearer: the 2 in stock are split
  // off at the lower cost and the batch is the dearer one.
  const auto gel = shop.item({.product = "جل", .cost = 100});
  const Purchase c = buy({{gel, "10", "1", ""}});
  shop.sell_from_batches(gel, 8);
  // 1008 over 10 units makes 8 dearer ones, and 8 × 101 + 2 × 100 reaches the net exactly.
  must(reprice_line_batches(db(), owner(), c.lines[0].id, gel, 1008, 10, "purchase:3"));
  EXPECT_EQ(batches_of(c.lines[0].id), (Batches{{8, 0, 101}, {2, 2, 100}}));
  // 3 dearer: neither 3 nor 7 units are in stock; the 2 there are the
  // dearer ones and the batches carry 1 piaster short of the net.
  const auto wax = shop.item({.product = "واكس", .cost = 100});
  const Purchase d = buy({{wax, "10", "1", ""}});
  shop.sell_from_batches(wax, 8);
  must(reprice_line_batches(db(), owner(), d.lines[0].id, wax, 1003, 10, "purchase:4"));
  EXPECT_EQ(batches_of(d.lines[0].id), (Batches{{8, 0, 100}, {2, 2, 101}}));
  EXPECT_EQ(net_of(d.lines[0].id), 1002);
  for (auto v : {shampoo, soap, gel, wax}) shop.expect_stock_balanced(v);
}

// Random receipts, completions and purchase edits keep the stock, each
// line's batches, the supplier balances and what was paid consistent.
TEST_F(PurchaseEdit, RandomSequencesKeepEverythingBalanced) {
  // A fixed seed, so the same build replays the same steps after a failure.
  std::mt19937 rng(27);
  // Gives 0 to n - 1; n must be above zero.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<std::int64_t> items = {shampoo, soap};
  for (int i = 0; i < 4; ++i) items.push_back(shop.item({.product = "صنف " + std::to_string(i)}));
  const std::vector<std::int64_t> suppliers_ = {supplier, other};
  std::vector<std::int64_t> pending, purchases_;
  // The test's own record of what is paid on each purchase, updated only when an edit succeeds and
  // compared with the database at the end.
  std::map<std::int64_t, std::int64_t> paid_of;

  // Returns n different items by shuffling a copy and cutting it. Different items keep the lines
  // clear of the duplicate refusal; n can't exceed the 6 items.
  auto some_lines = [&](int n) {
    std::vector<std::int64_t> vs = items;
    std::shuffle(vs.begin(), vs.end(), rng);
    vs.resize(static_cast<std::size_t>(n));
    return vs;
  };
  for (int step = 0; step < 120; ++step) {
    // A completion drawn while no receipt is pending falls through to the last branch and becomes
    // an edit, if there is a purchase to edit.
    const int what = pick(5);
    if (what == 0) {
      receipts_in::ReceiptInput in;
      in.supplier_id = suppliers_[static_cast<std::size_t>(pick(2))];
      // The receipt carries quantities with blank costs. Its units can be sold before a completion
      // sets the costs, so later steps also meet batches already partly used.
      for (auto v : some_lines(1 + pick(3))) in.lines.push_back({v, std::to_string(1 + pick(9)), "", ""});
      pending.push_back(must(receipts_in::create(db(), owner(), in, today)).id);
    } else if (what == 1 && !pending.empty()) {
      const std::int64_t id = pending.back();
      pending.pop_back();
      const auto g = must(receipts_in::get(db(), owner(), id));
      receipts_in::CompleteInput c;
      for (std::size_t i = 0; i < g.lines.size(); ++i)
        c.unit_costs.push_back(fmt::format("{}.{:02}", 1 + pick(20), pick(100)));
      c.discount = {sales::DiscountKind::Amount, fmt::format("0.{:02}", pick(100))};
      const auto p = must(receipts_in::complete(db(), owner(), id, c, today));
      purchases_.push_back(p.id);
      paid_of[p.id] = 0;
    } else if (what == 2) {
      std::vector<purchases::PurchaseLineInput> lines;
      for (auto v : some_lines(1 + pick(3)))
        lines.push_back({v, std::to_string(1 + pick(12)), fmt::format("{}.{:02}", 1 + pick(9), pick(100)), ""});
      purchases::PurchaseInput in;
      in.supplier_id = suppliers_[static_cast<std::size_t>(pick(2))];
      in.lines = lines;
      in.discount = {sales::DiscountKind::Percent, std::to_string(pick(15))};
      const auto p = must(purchases::create(db(), owner(), in, today));
      purchases_.push_back(p.id);
      paid_of[p.id] = 0;
    } else if (what == 3) {
      const std::int64_t v = items[static_cast<std::size_t>(pick(static_cast<int>(items.size())))];
      const std::int64_t stock = shop.batch_sum(v);
      // Sells 1 to 4 units but no more than the batches hold, so this branch opens no deficit.
      if (stock > 0) shop.sell_from_batches(v, 1 + pick(static_cast<int>(std::min<std::int64_t>(stock, 4))));
    } else if (!purchases_.empty()) {
      const std::int64_t id = purchases_[static_cast<std::size_t>(pick(static_cast<int>(purchases_.size())))];
      const Purchase p = must(purchases::get(db(), owner(), id));
      auto in = same(p);
      std::vector<EditLine> lines;
      for (std::size_t i = 0; i < p.lines.size(); ++i) {
        EditLine l = in.lines[i];
        const auto used = purchases::used_units(must(purchases::line_batches(db(), p.lines[i].id)));
        // Drops a line one time in four, and only if nothing of it was used. The first line is
        // kept so that the edit has at least one.
        if (i > 0 && used == 0 && pick(4) == 0) continue;  // removed
        // Starts at the used units, or 1 if there are none, and adds up to 7, so the quantity rule
        // can't be what refuses the edit.
        l.qty = std::to_string(std::max<std::int64_t>(used, 1) + pick(8));
        if (pick(2) == 0) l.unit_cost = fmt::format("{}.{:02}", 1 + pick(9), pick(100));
        lines.push_back(l);
      }
      std::set<std::int64_t> present;
      for (const auto& l : p.lines) present.insert(l.variant_id);
      // Adds at most one item the purchase didn't have. A line dropped just above still counts as
      // present, so its item doesn't return in the same edit.
      for (auto v : items) {
        if (!present.contains(v) && pick(3) == 0) {
          lines.push_back({std::nullopt, v, std::to_string(1 + pick(5)), "2.35", ""});
          break;
        }
      }
      in.lines = lines;
      in.discount = {sales::DiscountKind::Amount, fmt::format("0.{:02}", pick(100))};
      if (pick(3) == 0) in.supplier_id = suppliers_[static_cast<std::size_t>(pick(2))];
      // Pay somewhere between nothing and about the old total.
      const std::int64_t want = static_cast<std::int64_t>(rng() % static_cast<unsigned>(p.total / 2 + 1));
      // want lies between 0 and p.total / 2, so 3500 allows up to 1750. Smaller quantities or
      // costs can still bring the new total below it.
      in.paid = money::format_plain(want);
      // Set for a rise, a fall and no change alike, so a missing source is never the cause of a
      // refusal.
      in.paid_source = pick(2) == 0 ? MoneySource::Drawer : MoneySource::Treasury;
      auto r = edit(db(), owner(), id, in, today);
      // After a refusal paid_of keeps its old value, so the comparison at the end also shows that
      // the refused edit moved no money.
      if (r) {
        paid_of[id] = want;
        EXPECT_EQ(r->paid, want);
      } else {
        // Only a total that fell below the amount paid may refuse it.
        ASSERT_TRUE(r.error().is(ErrorKind::Validation)) << error::diagnostic(r.error());
        ASSERT_TRUE(std::ranges::any_of(r.error().fields(),
                                        [](const FieldError& f) { return f.field == "paid"; }))
            << error::diagnostic(r.error());
      }
    }
  }
  for (auto v : items) shop.expect_stock_balanced(v);
  for (std::int64_t id : purchases_) {
    const Purchase p = must(purchases::get(db(), owner(), id));
    EXPECT_EQ(p.paid, paid_of[id]) << "purchase " << id;
    for (const auto& l : p.lines) {
      // The batches carry the net, short of at most the dearer piasters
      // that found no unit in stock.
      const std::int64_t short_by = l.net_total - line_value(l.id);
      // The batches may carry less than the net but not more. For a net of 1003 on 10 units the
      // shortfall may be 0 to 3, the remainder of the division.
      EXPECT_GE(short_by, 0) << "purchase " << id << " line " << l.line_no;
      EXPECT_LE(short_by, l.net_total % l.qty) << "purchase " << id << " line " << l.line_no;
      // However often a line was split, raised or lowered, its batches together have received
      // exactly its quantity.
      EXPECT_EQ(shop.scalar("SELECT SUM(qty_received) FROM batches WHERE purchase_line_id = " +
                            std::to_string(l.id)),
                l.qty);
    }
  }
  // Every unit that left a batch is one its sales took from it, so each can
  // come back to it.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batches b WHERE qty_received - qty_remaining <> "
                            "(SELECT COALESCE(SUM(qty), 0) FROM invoice_line_stock WHERE batch_id = b.id) "
                            "AND purchase_line_id IS NOT NULL"),
            0);
  for (auto s : suppliers_) {
    // No date limits, so the statement runs over the supplier's whole history and must close at
    // the balance that get reports separately, also after purchases changed supplier.
    const auto st = must(suppliers::statement(db(), owner(), s, std::nullopt, std::nullopt));
    EXPECT_EQ(st.closing, must(suppliers::get(db(), s)).balance) << "supplier " << s;
  }
}

}  // namespace
}  // namespace tarvo::purchase_edit
