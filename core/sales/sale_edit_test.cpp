/*
 * Rings up sales in a till shop built afresh for each test, edits them through edit_paid_sale, and
 * compares the outcome with the stored rows, stock, edit history and audit log. The usual path is
 * sell, then same() to turn the view back into an input, then one or two changed fields, then the
 * edit() helper, or a direct call where a refusal is expected. Amounts are stored in hundredths
 * and typed in whole units, so 1000 is entered as "10". Since same() copies what is paid now, it
 * has to run after the sale or edit it starts from.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/cash/shifts.h"
#include "core/parties/customers.h"
#include "core/sales/returns.h"
#include "core/sales/sale_edit.h"
#include "core/shop/settings.h"
#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/probes.h"
#include "testing/till_shop.h"

namespace tarvo::sale_edit {
namespace sale_edit_test {

using testing::field_messages;
using testing::TillShop;

// Members are built in the order they are declared, and db, the actors, the date and the stocked
// items all come from shop, so shop has to stay first. Stocking happens here, so each test starts
// with 20 of both items on hand.
class SaleEdit : public ::testing::Test {
 protected:
  TillShop shop;
  Db& db = shop.db();
  Actor owner = shop.admin();
  Actor clerk = shop.clerk();
  time::Date today = shop.today();
  // Price 1000, 20 pieces, cost 400 each. The cost figures in the tests follow from this: 8 pieces
  // cost 3200.
  std::int64_t soap = shop.stocked("111", 1000, 20, 400);
  std::int64_t cream = shop.stocked("222", 2500, 20, 1200);

  // The sale as it is, as an edit input that changes nothing.
  SaleEditInput same(const sales::InvoiceView& v) {
    // Every number goes back to text, because the edit takes what a user would type and parses it
    // again. Tests then overwrite single fields with typed text such as "8" or "+5".
    SaleEditInput in;
    for (const auto& l : v.lines) {
      in.lines.push_back({l.variant_id, std::to_string(l.qty), money::format_plain(l.unit_price),
                          money::format_plain(l.line_discount)});
    }
    in.invoice_discount = money::format_plain(v.invoice_discount);
    in.customer_id = v.customer_id;
    in.customer_name = v.customer_name;
    // The payments come from paid_by_method and not from the view's list, since the input has a
    // fixed place for each of the four methods. The braces below fill them by position: cash,
    // card, wallet, credit.
    auto paid = paid_by_method(db, v.id);
    testing::require(paid);
    in.payments = {money::format_plain(paid->cash), money::format_plain(paid->card),
                   money::format_plain(paid->wallet), money::format_plain(paid->credit)};
    return in;
  }
  sales::InvoiceView edit(const Actor& who, std::int64_t id, const SaleEditInput& in,
                          std::optional<std::string_view> pin = std::nullopt) {
    // For edits expected to pass. A refusal fails the test and prints its diagnostic, but the test
    // runs on with a default view, so later expectations may fail as a result of the first one.
    auto r = edit_paid_sale(db, who, id, in, pin, today);
    EXPECT_TRUE(r) << (r ? "" : error::diagnostic(r.error()));
    return r ? *r : sales::InvoiceView{};
  }
  std::int64_t count(const std::string& sql) { return shop.count_rows(sql); }
};

// Ten pieces make 10000 and eight make 8000, so the edit gives back 2000 in cash. The same figure
// must then show up in the edit's payment row, the history, the shift summary and the drawer.
TEST_F(SaleEdit, LowerTotalGivesCashBackInTheEditorsShiftOnly) {
  auto sale = shop.sell(owner, {"111", "111", "111", "111", "111", "111", "111", "111", "111", "111"});
  ASSERT_EQ(sale.total, 10000);
  auto in = same(sale);
  in.lines[0].qty = "8";
  // The payments in the input are the new full amounts, not the difference: 80.00 stays paid, and
  // the edit works out the -2000 itself.
  in.payments.cash = "80";
  // The spaces around the reason are there to show that it is stored trimmed.
  in.reason = " زيادة في العدد ";
  auto after = edit(owner, sale.id, in);
  EXPECT_EQ(after.total, 8000);
  EXPECT_EQ(after.payments, (std::vector<sales::PaidTotal>{{PaymentMethod::Cash, 8000}}));
  EXPECT_EQ(after.number, sale.number);
  EXPECT_EQ(after.completed_at, sale.completed_at);
  // The sale's own payment row stays; the difference is an edit row.
  EXPECT_EQ(shop.scalar("SELECT amount FROM payments WHERE invoice_id = " + std::to_string(sale.id)), 10000);
  EXPECT_EQ(shop.scalar("SELECT amount FROM sale_edit_payments WHERE method = 'cash'"), -2000);
  // 20 stocked less the 8 still sold; the two taken off the sale are back on the shelf.
  EXPECT_EQ(shop.on_hand(soap), 12);
  EXPECT_EQ(after.cost_total, 3200);
  auto history = edit_history(db, sale.id);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].cash, -2000);
  EXPECT_EQ((*history)[0].total_before, 10000);
  EXPECT_EQ((*history)[0].total_after, 8000);
  EXPECT_EQ((*history)[0].reason, "زيادة في العدد");
  // The history row keeps a JSON picture of the sale as it stood before the edit, so it must still
  // show 10 pieces and 10000 paid in cash.
  auto before = nlohmann::json::parse(shop.db().one<std::string>("SELECT before FROM invoice_edits")->value());
  EXPECT_EQ(before["total"], 10000);
  EXPECT_EQ(before["paid"]["cash"], 10000);
  EXPECT_EQ(before["lines"][0]["qty"], 10);
  EXPECT_EQ(testing::audit_count(db, "sale.edited"), 1);
  shop.expect_all_stock_balanced();
  shop.expect_invoices_paid_exactly();
  shop.expect_drawer_balanced(*sale.shift_id);
  auto s = shifts::compute_day_summary(db, *sale.shift_id);
  testing::require(s);
  // The summary keeps the edit's cash apart from the sale's: 10000 taken less 2000 given back
  // leaves 8000 expected in the drawer.
  EXPECT_EQ(s->edit_cash, -2000);
  EXPECT_EQ(s->expected_cash, 8000);
}

TEST_F(SaleEdit, UnchangedMoneyWritesNoRowAndOpensNoShift) {
  auto sale = shop.sell(owner, {"111", "222"});
  // Closing every shift first makes the check meaningful: a shift opened by the edit would be the
  // only one without closed_at.
  ASSERT_TRUE(db.exec("UPDATE shifts SET closed_at = '2026-03-10T20:00:00.000Z'"));
  auto in = same(sale);
  in.lines[0].unit_price = "12";  // a line dearer, the other cheaper: same total
  in.lines[1].unit_price = "23";
  // 1000 + 2500 and 1200 + 2300 both come to 3500, so the lines change while no money moves. The
  // edit is still recorded, with no shift and a cash difference of 0.
  edit(owner, sale.id, in);
  EXPECT_EQ(count("SELECT 1 FROM sale_edit_payments"), 0);
  EXPECT_EQ(count("SELECT 1 FROM shifts WHERE closed_at IS NULL"), 0);
  EXPECT_EQ(count("SELECT 1 FROM invoice_edits WHERE shift_id IS NULL"), 1);
  EXPECT_EQ(edit_history(db, sale.id)->at(0).cash, 0);
}

// The discount takes 25 off 10000. With cash in the payments the gap of 25 is booked as
// cash_rounding and paid_total stays at 10000; the same gap on a card payment is refused as a
// mismatch.
TEST_F(SaleEdit, SmallCashDifferenceIsRounding) {
  auto sale = shop.sell(owner, {"222", "222", "222", "222"});  // 100.00
  auto in = same(sale);
  in.lines[0].discount = "0.25";
  auto after = edit(owner, sale.id, in);
  EXPECT_EQ(after.total, 9975);
  EXPECT_EQ(after.cash_rounding, 25);
  EXPECT_EQ(after.paid_total, 10000);
  // Without cash there is nothing to round.
  auto card = shop.sell(owner, {"222", "222", "222", "222"}, {{PaymentMethod::Card, "100"}});
  auto by_card = same(card);
  by_card.lines[0].discount = "0.25";
  auto r = edit_paid_sale(db, owner, card.id, by_card, std::nullopt, today);
  ASSERT_FALSE(r);
  EXPECT_EQ(field_messages(r.error()),
            (std::vector<std::string>{"payments: المدفوع (100.00 ج.م) لازم يساوي إجمالي الفاتورة الجديد (99.75 ج.م)."}));
}

// Each case applies one change to a fresh copy of the unchanged input and expects the whole list
// of errors. A bad quantity must therefore not also bring a complaint that the payments no longer
// match the total.
TEST_F(SaleEdit, InputErrorsAreCollected) {
  auto sale = shop.sell(owner, {"111"});
  struct Case {
    std::function<void(SaleEditInput&)> change;
    std::vector<std::string> errors;
  };
  const std::string qty_msg = "اكتب كمية من 1 لـ 10,000.";
  // The values sit just past a limit where there is one: 0 and 10001 around the range 1 to 10,000,
  // a discount of 11.00 on a line worth 10.00, and a reason of 201 letters where 200 are allowed.
  const std::vector<Case> cases = {
      {[](SaleEditInput& in) { in.lines[0].qty = "0"; }, {"lines.0.qty: " + qty_msg}},
      {[](SaleEditInput& in) { in.lines[0].qty = "10001"; }, {"lines.0.qty: " + qty_msg}},
      {[](SaleEditInput& in) { in.lines[0].qty = "2.5"; }, {"lines.0.qty: " + qty_msg}},
      {[](SaleEditInput& in) { in.lines[0].qty = "abc"; }, {"lines.0.qty: " + qty_msg}},
      {[](SaleEditInput& in) { in.lines.push_back(in.lines[0]); },
       {"lines.1.variant_id: الصنف ده متكرر. اجمع الكمية في سطر واحد."}},
      {[](SaleEditInput& in) { in.lines[0].variant_id = 9999; },
       {"lines.0.variant_id: الصنف ده مش موجود."}},
      {[](SaleEditInput& in) { in.lines[0].variant_id.reset(); }, {"lines.0.variant_id: اختار الصنف."}},
      {[](SaleEditInput& in) { in.lines[0].unit_price = " "; }, {"lines.0.unit_price: اكتب سعر البيع."}},
      {[](SaleEditInput& in) { in.lines[0].discount = "11"; },
       {"lines.0.discount: الخصم أكبر من قيمة السطر."}},
      {[](SaleEditInput& in) { in.invoice_discount = "11"; },
       {"invoice_discount: خصم الفاتورة أكبر من قيمتها."}},
      {[](SaleEditInput& in) { in.lines.clear(); },
       {"lines: الفاتورة لازم يكون فيها صنف واحد على الأقل. لو عايز تلغيها كلها اعمل مرتجع."}},
      {[](SaleEditInput& in) {
         // Cash drops to 0 as credit rises to 10, so the payments still add up to 10.00 and the
         // missing customer is the one thing left to report.
         in.payments.cash = "0";
         in.payments.credit = "10";
       },
       {"payments.credit: الآجل لازم يكون على اسم عميل. اختار العميل الأول."}},
      {[](SaleEditInput& in) { in.customer_id = 9999; }, {"customer_id: العميل ده مش موجود."}},
      {[](SaleEditInput& in) { in.reason = std::string(201, 'x'); },
       {"reason: السبب طويل أوي (200 حرف بالكتير)."}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto in = same(sale);
    cases[i].change(in);
    auto r = edit_paid_sale(db, owner, sale.id, in, std::nullopt, today);
    ASSERT_FALSE(r) << i;
    EXPECT_EQ(field_messages(r.error()), cases[i].errors) << i;
  }
  // No refused edit may leave a history row behind.
  EXPECT_EQ(count("SELECT 1 FROM invoice_edits"), 0);
  // "+5" reads as 5.
  auto in = same(sale);
  in.lines[0].qty = "+5";
  // Five pieces at 10.00 need 50.00, or the edit would be refused for its payments.
  in.payments.cash = "50";
  EXPECT_EQ(edit(owner, sale.id, in).lines[0].qty, 5);
}

TEST_F(SaleEdit, OnlyACompletedSaleWithoutReturns) {
  auto sale = shop.sell(owner, {"111", "111"});
  returns::ReturnInput ri;
  ri.sale_id = sale.id;
  // One piece of two is returned. The edit is refused even though a piece is left and same() asks
  // for no change at all.
  ri.lines = {{sale.lines[0].id, "1"}};
  auto ret = returns::create_return(db, owner, ri, std::nullopt, today);
  ASSERT_TRUE(ret);
  auto r = edit_paid_sale(db, owner, sale.id, same(sale), std::nullopt, today);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::conflict(
                           "الفاتورة دي عليها مرتجع (رقم " + std::to_string(ret->number) +
                           ")، فمينفعش تتعدّل. اعمل مرتجع تاني أو فاتورة جديدة بالفرق."));
  // A return is an invoice with an id of its own, so it can be passed in by mistake; it is turned
  // away for not being a paid sale.
  auto on_return = edit_paid_sale(db, owner, ret->id, same(sale), std::nullopt, today);
  ASSERT_FALSE(on_return);
  EXPECT_EQ(on_return.error(),
            CoreError::conflict("بيتعدّل بس فاتورة بيع اتدفعت. الفاتورة المفتوحة عدّلها من شاشة البيع."));
}

TEST_F(SaleEdit, NeedsTheRightBeforeLookingAtTheInput) {
  auto sale = shop.sell(owner, {"111"});
  // This input has no lines, which is an error in itself. Getting the permission error instead
  // proves that the right is checked first.
  SaleEditInput empty;
  auto r = edit_paid_sale(db, clerk, sale.id, empty, std::nullopt, today);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::override_required(permissions::Permission::EditInvoices,
                                                    "تعديل فاتورة البيع رقم " + std::to_string(sale.number)));
  auto in = same(sale);
  in.lines[0].unit_price = "9";
  in.payments.cash = "9";
  auto ok = edit(clerk, sale.id, in, testing::kTillPin);
  EXPECT_EQ(ok.total, 900);
  // SQLite's json_extract gives a JSON true back as 1.
  EXPECT_EQ(shop.scalar("SELECT json_extract(details, '$.via_pin') FROM audit_log WHERE action = 'sale.edited'"), 1);
}

TEST_F(SaleEdit, FilledDeficitStopsTheEditAndChangesNothing) {
  const std::int64_t gone = shop.stocked("333", 700, 0);
  // Nothing is in stock, so selling two opens a deficit of 2. The receipt below then covers it,
  // which ties the sold pieces to the received batch.
  auto sale = shop.sell(owner, {"333", "333"});
  ASSERT_EQ(shop.open_deficit(gone), 2);
  shop.receive(gone, 5, 300);  // fills the deficit
  // Taken after the receipt, so the later comparison shows whether the refused edit touched the
  // stock.
  const std::int64_t hand = shop.on_hand(gone);
  auto in = same(sale);
  in.lines[0].qty = "1";
  in.payments.cash = "7";
  auto r = edit_paid_sale(db, owner, sale.id, in, std::nullopt, today);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Conflict));
  EXPECT_EQ(shop.on_hand(gone), hand);
  EXPECT_EQ(sales::invoice_view(db, sale.id, today)->lines[0].qty, 2);
  EXPECT_EQ(count("SELECT 1 FROM invoice_edits"), 0);
  shop.expect_stock_balanced(gone);
}

TEST_F(SaleEdit, ListPriceKeepsTheOldLinesAndTakesRetailForNewOnes) {
  auto sale = shop.sell(owner, {"111"});
  // 950 differs from the item's present price of 1000, so a list price read afresh during the edit
  // would be noticed.
  ASSERT_TRUE(db.exec("UPDATE invoice_lines SET list_price = 950 WHERE invoice_id = ?1", sale.id));
  ASSERT_TRUE(db.exec("UPDATE invoices SET pricing = 'wholesale' WHERE id = ?1", sale.id));
  auto in = same(sale);
  // Typed at 20.00 on a wholesale invoice, while the expected list price is 2500: it follows
  // neither the typed price nor the invoice's pricing. The empty text means no discount.
  in.lines.push_back({cream, "1", "20", ""});
  in.payments.cash = "30";
  auto after = edit(owner, sale.id, in);
  ASSERT_EQ(after.lines.size(), 2u);
  EXPECT_EQ(after.lines[0].list_price, 950);
  EXPECT_EQ(after.lines[1].list_price, 2500);
  EXPECT_EQ(after.lines[1].item_code, "222");
  shop.expect_all_stock_balanced();
}

TEST_F(SaleEdit, ExpiredStockKeepsItsOldPermissionAndANewOneNeedsThePinFirst) {
  const std::int64_t milk = shop.stocked("444", 800, 3, 300, "2026-03-01");  // expired
  ASSERT_TRUE(sales::scan_barcode(db, owner, "444", testing::kTillPin, today));
  auto sale = sales::pay(db, owner, {}, std::nullopt, today);
  ASSERT_TRUE(sale) << error::diagnostic(sale.error());
  ASSERT_TRUE(sale->lines[0].allow_expired);
  auto in = same(*sale);
  // One more piece comes from the same expired batch. No PIN is passed, because the line already
  // carries its permission.
  in.lines[0].qty = "2";
  in.payments.cash = "16";
  EXPECT_EQ(edit(owner, sale->id, in).lines[0].qty, 2);
  EXPECT_EQ(shop.on_hand(milk), 1);

  // A line new to the sale that would need expired stock asks for the PIN,
  // and a wrong one is counted even though the edit writes nothing.
  const std::int64_t old_juice = shop.stocked("555", 500, 2, 200, "2026-03-01");
  auto sold = shop.sell(owner, {"111"});
  auto more = same(sold);
  more.lines.push_back({old_juice, "1", "5", ""});
  more.payments.cash = "15";
  auto ask = edit_paid_sale(db, owner, sold.id, more, std::nullopt, today);
  ASSERT_FALSE(ask);
  EXPECT_TRUE(ask.error().is(ErrorKind::OverrideRequired));
  auto wrong = edit_paid_sale(db, owner, sold.id, more, "0000", today);
  ASSERT_FALSE(wrong);
  // The count of failed PINs has to outlive the refused edit, or wrong guesses would cost nothing.
  EXPECT_EQ(*settings::get(db, "override.failed_attempts").value(), "1");
  // This one row belongs to the milk edit above; neither refused edit added another.
  EXPECT_EQ(count("SELECT 1 FROM invoice_edits"), 1);
  auto ok = edit(owner, sold.id, more, testing::kTillPin);
  EXPECT_EQ(ok.lines[1].expired_approved_by, owner.user_name);
  // The milk edit left an audit entry too, so the newest one has to be picked.
  EXPECT_EQ(shop.scalar("SELECT json_extract(details, '$.expired_pin') FROM audit_log WHERE "
                        "action = 'sale.edited' ORDER BY id DESC LIMIT 1"),
            1);
  shop.expect_all_stock_balanced();
}

TEST_F(SaleEdit, CreditMovesBetweenCustomersWithTheNewLimitChecked) {
  const std::int64_t a = testing::add_customer(db, "سعاد", "01012345678");
  const std::int64_t b = testing::add_customer(db, "منى", "01112345678");
  // A NULL limit lets the first customer take the credit freely. The second may owe 2000, so
  // moving 3000 over has to ask for the PIN.
  ASSERT_TRUE(db.exec("UPDATE customers SET credit_limit = NULL WHERE id = ?1", a));
  ASSERT_TRUE(db.exec("UPDATE customers SET credit_limit = 2000 WHERE id = ?1", b));
  auto sale = shop.sell(owner, {"111", "111", "111", "111", "111", "111", "111", "111", "111", "111"},
                        {{PaymentMethod::Credit, "30"}}, a);
  ASSERT_EQ(sale.credit_due, 3000);
  // paid_total means what payment says: everything paid, credit included.
  EXPECT_EQ(sale.paid_total, 10000);
  auto in = same(sale);
  in.customer_id = b;
  auto ask = edit_paid_sale(db, owner, sale.id, in, std::nullopt, today);
  ASSERT_FALSE(ask);
  EXPECT_TRUE(ask.error().is(ErrorKind::OverrideRequired));
  auto after = edit(owner, sale.id, in, testing::kTillPin);
  EXPECT_EQ(after.customer_id, b);
  EXPECT_EQ(after.credit_amount, 3000);
  EXPECT_EQ(after.paid_total, 10000);
  // The debt moves as a whole: the old customer is back to 0 and the new one owes all 3000.
  EXPECT_EQ(customers::get(db, a)->balance, 0);
  EXPECT_EQ(customers::get(db, b)->balance, 3000);
  // A credit B had paid in before now settles the sale.
  ASSERT_TRUE(db.exec("INSERT INTO customer_credits (customer_id, kind, amount, method, device, "
                      "user_name, created_at) VALUES (?1, 'payment', 1000, 'cash', 'd', 'x', "
                      "'2026-03-10T09:00:00.000Z')",
                      b));
  auto again = same(after);
  // Nothing in the input has changed, yet the edit sets the customer's earlier payment against the
  // sale: 3000 less 1000 leaves 2000 due.
  edit(owner, sale.id, again);
  EXPECT_EQ(sales::invoice_view(db, sale.id, today)->credit_due, 2000);
  EXPECT_EQ(customers::get(db, b)->balance, 2000);
  shop.expect_invoices_paid_exactly();
}

}  // namespace
}  // namespace tarvo::sale_edit
