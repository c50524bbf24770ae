/*
 * Exercises goods receipts against a test shop: goods arrive as provisional batches at the last
 * known cost, and a later completion turns the receipt into a purchase with real costs. The tests
 * call create, then complete, and compare the returned objects with rows read straight from the
 * database, so both the result and what was stored are pinned. Refusals are checked as ordered
 * lists of field messages, together with the absence of new rows. Money is typed in pounds and
 * stored in piasters, so "0.01" is 1 and "10" is 1000.
 */
#include "core/purchasing/receipts_in.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "core/shop/settings.h"
#include "core/stock/stock.h"
#include "testing/expect.h"
#include "testing/stock_shop.h"

namespace tarvo::receipts_in {
namespace receipts_in_test {

using namespace std::chrono;
using testing::field_lines;
using testing::must;
using testing::StockShop;

class Receipts : public ::testing::Test {
 protected:
  // Must stay the first member: the initializers of the supplier and item ids below call into it,
  // and members are initialized in declaration order.
  StockShop shop;
  Db& db() { return shop.db(); }
  std::int64_t supplier = shop.add_supplier("الأمل للتوزيع");
  std::int64_t shampoo = shop.item({.product = "شامبو", .size = "400 مل", .cost = 1000});
  // Cost 0 and a barcode make this the counterpart of the shampoo, which has a cost and no
  // barcode, so both forms of a receipt line are covered.
  std::int64_t soap = shop.item({.product = "صابون", .barcode = "6221000000017", .cost = 0});
  // Read once per test, so the dates built from it and the date passed to create and complete
  // agree even if midnight passes while the test runs.
  const time::Date today = time::today();

  // The reference is padded on purpose: tests expect "DN-5" back, which shows it is trimmed. The
  // quantities 3 and 4 give the 7 units expected in the audit entry, and later the line amounts of
  // the completion tests.
  ReceiptInput two_lines() {
    ReceiptInput in;
    in.supplier_id = supplier;
    in.supplier_ref = " DN-5 ";
    in.lines = {{shampoo, "3", "", "L1"}, {soap, "4", "", ""}};
    return in;
  }
  // Starts with a space because callers append it directly to a SELECT that ends in a table name.
  std::string of(std::int64_t v) { return " WHERE id = " + std::to_string(v); }

  void sell(std::int64_t variant, std::int64_t qty) { shop.sell_from_batches(variant, qty); }
  // The batches of a purchase line: (received, remaining, cost) by id.
  using Batches = testing::LineBatches;
  Batches batches_of(std::int64_t line_id) { return testing::purchase_line_batches(db(), line_id); }
  // Σ qty_received × cost over the batches of a purchase line.
  std::int64_t line_batch_value(std::int64_t line_id) {
    // Uses the received quantity, not the remaining one, so units already sold still count towards
    // the value of the line. A line without batches would make SUM yield NULL.
    return shop.scalar("SELECT SUM(qty_received * cost_piasters) FROM batches WHERE "
                       "purchase_line_id = " + std::to_string(line_id));
  }
};

TEST_F(Receipts, EveryLineIsAProvisionalBatchAtTheLastKnownCost) {
  // Starts the counter away from 1 so that the receipt number and the row id differ. Otherwise a
  // mix-up of the two in the movement ref or the audit entry would go unnoticed.
  must(settings::put(db(), "goods_receipt.next_number", "7"));
  const GoodsReceipt g = must(create(db(), shop.admin(), two_lines(), today));
  EXPECT_EQ(g.number, 7);
  EXPECT_NE(g.id, 7);
  EXPECT_EQ(g.supplier_name, "الأمل للتوزيع");
  EXPECT_EQ(g.supplier_ref, "DN-5");
  EXPECT_EQ(g.purchase_id, std::nullopt);
  EXPECT_EQ(g.completed_at, std::nullopt);
  ASSERT_EQ(g.lines.size(), 2u);
  // No cost is entered on a receipt line; 1000 and 0 are the costs the two items were created
  // with.
  EXPECT_EQ(g.lines[0].cost, 1000);
  EXPECT_EQ(g.lines[0].batch_no, "L1");
  EXPECT_EQ(g.lines[0].barcode, std::nullopt);
  EXPECT_EQ(g.lines[1].cost, 0);
  EXPECT_EQ(g.lines[1].barcode, "6221000000017");
  EXPECT_EQ(g.lines[1].sold, 0);
  // Known cost or not, both batches are provisional and belong to the supplier.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batches WHERE provisional = 1 AND source = 'receive' "
                            "AND supplier_id = " + std::to_string(supplier)),
            2);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_movements WHERE ref = 'receipt:7' AND "
                            "reason = 'receipt' AND kind = 'receive'"),
            2);
  // Compares the details as exact JSON text, so key order and spacing matter as well as the
  // values. The qty of 7 is the sum over both lines, 3 + 4.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM audit_log WHERE action = 'receipt.recorded' AND "
                            "entity = 'goods_receipt' AND entity_id = '7' AND "
                            "details = '{\"lines\":2,\"qty\":7,\"supplier_id\":" +
                            std::to_string(supplier) + "}'"),
            1);
  shop.expect_stock_balanced(shampoo);
  shop.expect_stock_balanced(soap);
  EXPECT_EQ(must(count_pending(db())), 1);
  // One receipt used up one number: 7 was taken, so 8 comes next. The fallback of 1 plays no part
  // because the setting is stored.
  EXPECT_EQ(must(settings::next_counter(db(), "goods_receipt.next_number", 1)), 8);
}

TEST_F(Receipts, EveryProblemIsCollectedAndNothingIsWritten) {
  // The flag belongs to the product, while receipt lines name variants, hence the lookup through
  // variants.
  must(db().exec("UPDATE products SET has_expiry = 1 WHERE id = (SELECT product_id FROM variants "
                 "WHERE id = ?1)",
                 shampoo));
  const std::string yesterday = time::format_date(sys_days(today) - days{1});
  ReceiptInput in;
  // One character over the limit of 40. The batch number in the fourth line below uses the same
  // length.
  in.supplier_ref = std::string(41, 'x');
  in.lines = {
      {shampoo, "2", "", "A"},           // product has expiry, none given
      {std::nullopt, "0", "", ""},        // no variant, zero qty
      {soap, "x", "13/2025", ""},         // unreadable qty and date
      {soap, "1", yesterday, std::string(41, 'b')},
      {soap, "1", time::format_date(today), ""},
      {soap, "2", time::format_date(today), " "},  // the same key as the line before
  };
  const auto r = create(db(), shop.admin(), in, today);
  ASSERT_FALSE(r);
  const std::vector<std::string> expected = {
      "supplier_id: اختار المورد.",
      "supplier_ref: رقم الإذن طويل أوي (40 حرف بالكتير).",
      "lines.0.expiry: الصنف ده ليه تاريخ صلاحية. اكتب التاريخ اللي على العلبة.",
      "lines.1.variant_id: اختار الصنف.",
      "lines.1.qty: اكتب الكمية (رقم أكبر من صفر).",
      "lines.2.qty: " + testing::field_lines(testing::refused(products::parse_qty("x", "q")))[0].substr(3),
      "lines.2.expiry: " + std::string(time::kExpiryMalformed),
      "lines.3.expiry: التاريخ ده عدّى. البضاعة دي منتهية؛ متستلمهاش ورجّعها للمورد.",
      "lines.3.batch_no: رقم التشغيلة طويل أوي (40 حرف بالكتير).",
      "lines.5.variant_id: الصنف ده متكرر بنفس الصلاحية والتشغيلة. اجمع الكمية في سطر واحد.",
  };
  EXPECT_EQ(field_lines(r.error()), expected);
  // Some of the refused lines were valid on their own, so these counts show that a receipt is
  // stored whole or not at all.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM goods_receipts"), 0);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batches"), 0);

  ReceiptInput none;
  // An id that matches no supplier gets a different message from an empty choice, and the missing
  // lines are still reported beside it.
  none.supplier_id = 999;
  EXPECT_EQ(field_lines(testing::refused(create(db(), shop.admin(), none, today))),
            (std::vector<std::string>{"supplier_id: المورد ده مش موجود.",
                                      "lines: ضيف صنف واحد على الأقل."}));
  none.supplier_id = supplier;
  // One line over the limit of 500. The lines are identical, so just the first message is compared
  // and whatever the repetition may add is left open.
  none.lines.assign(501, {soap, "1", "", ""});
  EXPECT_EQ(field_lines(testing::refused(create(db(), shop.admin(), none, today)))[0],
            "lines: الإذن فيه أصناف كتير أوي (500 بالكتير). قسّمه.");
}

TEST_F(Receipts, TheSameItemWithAnotherBatchNumberOrExpiryIsItsOwnLine) {
  ReceiptInput in;
  in.supplier_id = supplier;
  // The key of a line is variant, expiry and batch number together. The first two differ in batch
  // number, the first and third in expiry, so none counts as a repeat.
  in.lines = {{soap, "1", "", "A"}, {soap, "1", "", "B"}, {soap, "1", "12/2030", "A"}};
  const GoodsReceipt g = must(create(db(), shop.admin(), in, today));
  EXPECT_EQ(g.lines.size(), 3u);
  // An expiry given as month and year is stored as the last day of that month: "12/2030" becomes
  // 2030-12-31.
  EXPECT_EQ(g.lines[2].expiry_date, "2030-12-31");
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batches WHERE variant_id = " + std::to_string(soap)), 3);
}

TEST_F(Receipts, ACashierWithReceiveGoodsRecordsButNeverCompletes) {
  const Actor clerk = shop.clerk();
  EXPECT_TRUE(testing::refused(create(db(), clerk, two_lines(), today)).is(ErrorKind::PermissionDenied));
  EXPECT_TRUE(testing::refused(list(db(), clerk, false)).is(ErrorKind::PermissionDenied));
  // The single right receive_goods is enough to create and read receipts and to list the suppliers
  // to choose from, but not to complete a receipt.
  const Actor receiver = shop.cashier_with("receive_goods");
  const GoodsReceipt g = must(create(db(), receiver, two_lines(), today));
  EXPECT_EQ(must(get(db(), receiver, g.id)), g);
  EXPECT_EQ(must(list_suppliers(db(), receiver)),
            (std::vector<SupplierChoice>{{supplier, "الأمل للتوزيع"}}));
  CompleteInput c;
  // Both lines get a readable cost, so the refusal below comes from the missing right and not from
  // the input.
  c.unit_costs = {"10", "2"};
  const auto r = complete(db(), receiver, g.id, c, today);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::PermissionDenied));
  EXPECT_TRUE(testing::refused(get(db(), shop.admin(), 999)).is(ErrorKind::NotFound));
}

TEST_F(Receipts, CompletionGivesTheBatchesTheirCostAndTheInvoiceItsLines) {
  // A provisional batch of the same item outside any receipt.
  const auto loose = shop.item({.product = "بلسم", .cost = 400, .cost_missing = true});
  must(stock::receive(db(), shop.admin(), loose, {"2", "", "", ""}));
  ReceiptInput in = two_lines();
  in.lines.push_back({loose, "5", "", ""});
  const GoodsReceipt g = must(create(db(), shop.admin(), in, today));

  CompleteInput c;
  // One cost per receipt line, in line order. With quantities 3, 4 and 5 this gives 3000, 1000 and
  // 1500, together 5500; the discount of 1 piaster leaves 5499.
  c.unit_costs = {"10", "2.5", "3"};
  c.discount = {sales::DiscountKind::Amount, "0.01"};
  // Written in Arabic-Indic digits as day/month/year, so 01/10/2025 must come back as the first of
  // October.
  c.invoice_date = "٠١/١٠/٢٠٢٥";
  c.paid_now = "20";
  c.paid_source = MoneySource::Treasury;
  c.note = " دفعة أكتوبر ";
  const purchases::Purchase p = must(complete(db(), shop.admin(), g.id, c, today));
  EXPECT_EQ(p.supplier_ref, "DN-5");  // blank keeps the receipt's
  EXPECT_EQ(p.invoice_date, "2025-10-01");
  EXPECT_EQ(p.note, "دفعة أكتوبر");
  EXPECT_EQ(p.subtotal, 3000 + 1000 + 1500);
  EXPECT_EQ(p.total, 5499);
  EXPECT_EQ(p.paid, 2000);
  ASSERT_EQ(p.lines.size(), 3u);
  // The central rule of completion: the batches of a line add up to its net total to the piaster,
  // although a batch can only hold a whole-piaster unit cost.
  for (const auto& l : p.lines) EXPECT_EQ(line_batch_value(l.id), l.net_total) << l.line_no;

  // The first line's net 2999 over 3 units: 1 unit at 999, 2 at 1000.
  ASSERT_EQ(p.lines[0].discount_share, 1);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batches WHERE purchase_line_id = " +
                            std::to_string(p.lines[0].id)),
            2);
  const GoodsReceipt after = must(get(db(), shop.admin(), g.id));
  EXPECT_EQ(after.purchase_id, p.id);
  EXPECT_TRUE(after.completed_at);
  // Covers the batches of the receipt and also the loose one, which was received separately.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batches WHERE provisional = 1"), 0);
  // Three changes for three lines, although the first line ends up in two batches: the split does
  // not add a change of its own.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batch_cost_changes WHERE reason = 'receipt' AND "
                            "ref = 'purchase:" + std::to_string(p.number) + "'"),
            3);
  // The loose batch of the same item took the average cost as a confirmation.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batch_cost_changes WHERE reason = 'cost_confirmed' "
                            "AND new_cost = 300"),
            1);
  EXPECT_EQ(shop.scalar("SELECT cost_missing FROM variants" + of(loose)), 0);
  EXPECT_EQ(shop.scalar("SELECT cost_piasters FROM variants" + of(loose)), 300);
  EXPECT_EQ(shop.scalar("SELECT price_cost_piasters FROM variants" + of(loose)), 300);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM supplier_payments WHERE purchase_id = " +
                            std::to_string(p.id) + " AND source = 'treasury' AND amount = 2000"),
            1);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM audit_log WHERE action = 'receipt.completed' AND "
                            "entity_id = '" + std::to_string(g.number) + "'"),
            1);
  EXPECT_EQ(must(count_pending(db())), 0);
  for (auto v : {shampoo, soap, loose}) shop.expect_stock_balanced(v);

  // A second completion is refused and writes nothing.
  const auto purchases_before = shop.count_rows("SELECT 1 FROM purchases");
  // Repeats the very input that succeeded before, so the receipt's state is the sole reason for
  // the refusal.
  const auto again = complete(db(), shop.admin(), g.id, c, today);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(ErrorKind::Conflict));
  EXPECT_EQ(error::user_message(again.error()),
            "إذن الاستلام رقم " + std::to_string(g.number) + " اتعمله فاتورة قبل كده.");
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM purchases"), purchases_before);
}

TEST_F(Receipts, TheWorkedSplitMovesTheDearerUnitsIntoABatchOfTheirOwn) {
  ReceiptInput in;
  in.supplier_id = supplier;
  in.lines = {{shampoo, "3", "", ""}};
  const GoodsReceipt g = must(create(db(), shop.admin(), in, today));
  CompleteInput c;
  c.unit_costs = {"10"};
  c.discount = {sales::DiscountKind::Amount, "0.01"};
  const auto p = must(complete(db(), shop.admin(), g.id, c, today));
  // 3 units at 1000 less the discount of 1 make 2999, which no single unit cost can give: 3 × 999
  // is 2997 and 3 × 1000 is 3000. One unit at 999 plus two at 1000 fits. The rows come in id
  // order, so the original batch keeps the cheaper unit and the later one holds the two dearer
  // units.
  EXPECT_EQ(batches_of(p.lines[0].id), (Batches{{1, 1, 999}, {2, 2, 1000}}));
  // The variant holds one whole-piaster cost; 2999 over 3 is about 999.67, and 1000 is expected.
  EXPECT_EQ(shop.scalar("SELECT cost_piasters FROM variants" + of(shampoo)), 1000);
  // The move writes no movement.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_movements WHERE variant_id = " +
                            std::to_string(shampoo)),
            1);
  shop.expect_stock_balanced(shampoo);
}

TEST_F(Receipts, SoldUnitsStillLeaveTheLineCarryingItsExactNet) {
  ReceiptInput in;
  in.supplier_id = supplier;
  in.lines = {{shampoo, "3", "", ""}};
  const GoodsReceipt g = must(create(db(), shop.admin(), in, today));
  // Sold between receipt and completion, so the units left the stock while the batch still had its
  // provisional cost.
  sell(shampoo, 2);
  EXPECT_EQ(must(get(db(), shop.admin(), g.id)).lines[0].sold, 2);
  CompleteInput c;
  c.unit_costs = {"10"};
  c.discount = {sales::DiscountKind::Amount, "0.01"};
  const auto p = must(complete(db(), shop.admin(), g.id, c, today));
  // 2999 over 3 units with only 1 left: the unit in stock goes to a copy
  // at 9.99 and the batch, with the 2 sold units it can still take back,
  // is the dearer one, so the batches still carry 2999.
  EXPECT_EQ(line_batch_value(p.lines[0].id), 2999);
  // Reversed compared with the case without sales: the original batch keeps its 2 sold units at
  // 1000, and the later batch takes the remaining unit at 999.
  EXPECT_EQ(batches_of(p.lines[0].id), (Batches{{2, 0, 1000}, {1, 1, 999}}));
  // Moving the unsold unit to another batch must not change how many units of the line count as
  // sold.
  EXPECT_EQ(must(get(db(), shop.admin(), g.id)).lines[0].sold, 2);
  shop.expect_stock_balanced(shampoo);
}

TEST_F(Receipts, CompletionChecksCollectEveryProblem) {
  const GoodsReceipt g = must(create(db(), shop.admin(), two_lines(), today));
  CompleteInput c;
  // One cost for two lines: the first is unreadable and the second is absent, which gives two
  // different messages.
  c.unit_costs = {"abc"};
  c.invoice_date = "2099-01-01";
  // No source is set for the money, so the expected complaint is about the source and not about
  // the size of the amount.
  c.paid_now = "999999";
  c.supplier_ref = std::string(41, 'r');
  c.discount = {sales::DiscountKind::Percent, "120"};
  auto r = complete(db(), shop.admin(), g.id, c, today);
  ASSERT_FALSE(r);
  const auto lines = field_lines(r.error());
  // Stops the test before the indexed checks below if the number of messages differs, and prints
  // the messages to show why.
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "supplier_ref: رقم الفاتورة طويل أوي (40 حرف بالكتير).");
  EXPECT_EQ(lines[1], "invoice_date: تاريخ الفاتورة لسه مجاش. اكتب تاريخ النهارده أو قبله.");
  EXPECT_TRUE(lines[2].starts_with("lines.0.unit_cost: "));
  EXPECT_EQ(lines[3], "lines.1.unit_cost: اكتب سعر شراء الوحدة.");
  EXPECT_EQ(lines[4], "discount.value: النسبة لازم تكون بين 0% و 100%.");
  // With a cost refused the paid amount is not compared with the total.
  EXPECT_EQ(lines[5], "paid_source: اختار الفلوس اتدفعت منين: من درج الكاشير ولا من الخزنة.");

  c = {};
  c.unit_costs = {"10", "1"};
  // 3 × 10 plus 4 × 1 is 34.00, so this is one piaster too much. The source is set now, and both
  // costs are readable, which lets the comparison with the total take place.
  c.paid_now = "34.01";
  c.paid_source = MoneySource::Drawer;
  // Dots are not accepted as separators. The bad date does not hold back the check of the paid
  // amount.
  c.invoice_date = "21.10.2026";
  r = complete(db(), shop.admin(), g.id, c, today);
  EXPECT_EQ(field_lines(r.error()),
            (std::vector<std::string>{"invoice_date: التاريخ مش مكتوب صح. اكتبه كده: 21/10/2026.",
                                      "paid_now: المدفوع أكبر من إجمالي الفاتورة (34.00 ج.م)."}));
  // Both refused attempts left no purchase behind, and the receipt can still be completed.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM purchases"), 0);
  EXPECT_EQ(must(count_pending(db())), 1);
}

TEST_F(Receipts, TheListShowsTheNewestFirstAndCanKeepToPendingOnes) {
  std::vector<std::int64_t> ids;
  // All three receipts carry the same date, so the expected order cannot come from the day alone.
  for (int i = 0; i < 3; ++i) ids.push_back(must(create(db(), shop.admin(), two_lines(), today)).id);
  CompleteInput c;
  c.unit_costs = {"1", "1"};
  // Completes the middle receipt, so the pending list has to leave a gap and still keep the newest
  // first.
  must(complete(db(), shop.admin(), ids[1], c, today));
  const auto all = must(list(db(), shop.admin(), false));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, ids[2]);
  EXPECT_EQ(all[2].id, ids[0]);
  // The list must return full receipts, equal to what get gives for the same id, lines included.
  for (const auto& g : all) EXPECT_EQ(g, must(get(db(), shop.admin(), g.id)));
  const auto pending = must(list(db(), shop.admin(), true));
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].id, ids[2]);
  EXPECT_EQ(pending[1].id, ids[0]);
  EXPECT_EQ(must(count_pending(db())), 2);
}

TEST(ReceiptDates, DayMonthYear) {
  // Single digits for day and month and surrounding spaces are accepted.
  EXPECT_EQ(parse_dmy_date(" 5/3/2026 "), year{2026} / March / 5);
  EXPECT_EQ(parse_dmy_date("٢١/١٠/٢٠٢٦"), year{2026} / October / 21);
  // Matches the pattern but is no calendar day, so the parts are checked as a date and not merely
  // as numbers.
  EXPECT_EQ(parse_dmy_date("31/02/2026"), std::nullopt);
  // The year must come last; the next check shows that dashes are refused too.
  EXPECT_EQ(parse_dmy_date("2026/10/21"), std::nullopt);
  EXPECT_EQ(parse_dmy_date("21-10-2026"), std::nullopt);
  EXPECT_EQ(parse_dmy_date(""), std::nullopt);
}

}  // namespace
}  // namespace tarvo::receipts_in
