/*
 * Exercises returns end to end through the public calls: a test sells goods, hands some back with
 * create_return, then compares the resulting invoice, the stock, the drawer and the audit log with
 * worked figures. Money is held in piasters, so 1000 is 10.00, while amounts typed by a user are
 * passed as text. Each test gets its own shop from the fixture, and its sales must be paid before
 * they can be returned. Besides single rules, the tests check that refused requests leave no rows
 * behind, and a seeded random run mixes sales, returns, releases and edits on shared stock.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "core/base/money.h"
#include "core/cash/shifts.h"
#include "core/parties/customers.h"
#include "core/people/overrides.h"
#include "core/reports/sales.h"
#include "core/sales/returns.h"
#include "core/sales/sale_edit.h"
#include "core/shop/settings.h"
#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/probes.h"
#include "testing/till_shop.h"

namespace tarvo::returns {
namespace returns_create_test {

using testing::field_messages;
using testing::TillShop;

// The in-class initialisers run in declaration order, so shop has to stay first: the database, the
// actors, the date and the two stocked items are all taken from it. Soap sells at 10.00 and cream
// at 25.00 with a unit cost of 12.00; both start with 20 units, which is where the stock counts
// expected in the tests come from.
class Returns : public ::testing::Test {
 protected:
  TillShop shop;
  Db& db = shop.db();
  Actor owner = shop.admin();
  Actor clerk = shop.clerk();
  // Not const, because a test can move the day forward. give_back passes this member to
  // create_return, so a changed value dates the returns that follow.
  time::Date today = shop.today();
  std::int64_t soap = shop.stocked("111", 1000, 20);
  std::int64_t cream = shop.stocked("222", 2500, 20, 1200);

  ReturnInput of(std::int64_t sale, std::vector<ReturnLineInput> lines,
                 PaymentMethod m = PaymentMethod::Cash) {
    ReturnInput in;
    in.sale_id = sale;
    in.lines = std::move(lines);
    in.refund_method = m;
    return in;
  }
  // For returns that are expected to succeed. A refusal is recorded as a test failure with its
  // diagnostic, and an empty view comes back so the caller can go on. Tests that expect a refusal
  // call create_return directly and inspect its error.
  sales::InvoiceView give_back(const ReturnInput& in, const Actor& who) {
    auto r = create_return(db, who, in, std::nullopt, today);
    EXPECT_TRUE(r) << (r ? "" : error::diagnostic(r.error()));
    return r ? *r : sales::InvoiceView{};
  }
  // Finds the line by variant, so callers need not rely on the order of the lines. With no match
  // it records a failure and returns 0; ASSERT macros can't be used here because they need a
  // function returning void.
  std::int64_t line_of(const sales::InvoiceView& v, std::int64_t variant) {
    for (const auto& l : v.lines) {
      if (l.variant_id == variant) return l.id;
    }
    ADD_FAILURE() << "no line for variant " << variant;
    return 0;
  }
  std::int64_t count(const std::string& sql) { return shop.count_rows(sql); }
};

TEST_F(Returns, PartsOfALineRefundItsNetTotalExactly) {
  // Three units of 10.00 under a 20.00 invoice discount: net 10.00.
  ASSERT_TRUE(sales::scan_barcode(db, owner, "111", std::nullopt, today));
  ASSERT_TRUE(sales::scan_barcode(db, owner, "111", std::nullopt, today));
  ASSERT_TRUE(sales::scan_barcode(db, owner, "111", std::nullopt, today));
  // The discount is put on the whole invoice before paying, and this one line carries all of it: 3
  // x 1000 - 2000 = 1000. That net does not divide evenly by three units, which is what makes the
  // split of the refund visible.
  ASSERT_TRUE(sales::set_invoice_discount(db, owner, {sales::DiscountKind::Amount, "20"},
                                          std::nullopt, today));
  auto sale = sales::pay(db, owner, {}, std::nullopt, today);
  ASSERT_TRUE(sale) << error::diagnostic(sale.error());
  const std::int64_t line = line_of(*sale, soap);
  ASSERT_EQ(sale->lines[0].net_total, 1000);

  std::vector<std::int64_t> refunds;
  for (int i = 0; i < 3; ++i) refunds.push_back(give_back(of(sale->id, {{line, "1"}}), owner).total);
  // Refunds follow the running share of the net total, rounded down: 333 after one unit, 666 after
  // two, 1000 after three. The last unit gets 1000 - 666 = 334, so the parts add up to the net
  // total with no piaster lost or added.
  EXPECT_EQ(refunds, (std::vector<std::int64_t>{333, 333, 334}));
  // All three units are back, so a fourth is refused with a limit of 0 and the error names the
  // entry by its index in the request.
  auto more = create_return(db, owner, of(sale->id, {{line, "1"}}), std::nullopt, today);
  ASSERT_FALSE(more);
  EXPECT_EQ(field_messages(more.error()), (std::vector<std::string>{"lines.0.qty: أقصى كمية ترجع من الصنف ده 0."}));
  auto view = sales::invoice_view(db, sale->id, today);
  testing::require(view);
  EXPECT_EQ(view->lines[0].returned_qty, 3);
  shop.expect_stock_balanced(soap);
  EXPECT_EQ(shop.on_hand(soap), 20);
}

TEST_F(Returns, TwoThenOneRefundsTheSameAsOneByOne) {
  ASSERT_TRUE(sales::scan_barcode(db, owner, "111", std::nullopt, today));
  ASSERT_TRUE(sales::set_line_qty(db, owner, sales::current_invoice(db, owner, today)->value().lines[0].id,
                                  "3", std::nullopt, today));
  ASSERT_TRUE(sales::set_invoice_discount(db, owner, {sales::DiscountKind::Amount, "20"},
                                          std::nullopt, today));
  auto sale = sales::pay(db, owner, {}, std::nullopt, today);
  ASSERT_TRUE(sale);
  const std::int64_t line = sale->lines[0].id;
  // One request naming the line twice is one return of both parts.
  auto r = give_back(of(sale->id, {{line, "2"}, {line, "1"}}), owner);
  ASSERT_EQ(r.lines.size(), 2u);
  // Both entries are priced in request order against the same running share: two units give
  // floor(2000 / 3) = 666, and the third takes the remaining 334. The total therefore matches
  // three separate returns of one unit.
  EXPECT_EQ(r.lines[0].net_total, 666);
  EXPECT_EQ(r.lines[1].net_total, 334);
  EXPECT_EQ(r.total, 1000);
}

TEST_F(Returns, InputErrorsAreCollectedAndWriteNothing) {
  auto sale = shop.sell(owner, {"111", "111", "111", "222"});
  const std::int64_t s = line_of(sale, soap), c = line_of(sale, cream);
  // One refused request and the full list of messages it must produce. The order of the messages
  // matters, since the vectors are compared whole.
  struct Case {
    std::vector<ReturnLineInput> lines;
    PaymentMethod method;
    std::string reason;
    std::vector<std::string> errors;
  };
  // The sale holds three soaps and one cream. In the second case the first entry claims 2 of the 3
  // soaps, so the second entry is told that only 1 is left. A quantity of zero or an empty one
  // means the line was not chosen, and a request made only of those is refused as a whole. The
  // last case breaks two rules at once, credit without a customer and a reason of 201 characters
  // against a limit of 200, and both are reported.
  const std::vector<Case> cases = {
      {{{s, "4"}}, PaymentMethod::Cash, "", {"lines.0.qty: أقصى كمية ترجع من الصنف ده 3."}},
      // Entries for one line are checked on their sum.
      {{{s, "2"}, {s, "2"}}, PaymentMethod::Cash, "", {"lines.1.qty: أقصى كمية ترجع من الصنف ده 1."}},
      {{{999, "1"}}, PaymentMethod::Cash, "", {"lines.0.qty: السطر ده مش في الفاتورة."}},
      {{{s, "0"}, {c, ""}},
       PaymentMethod::Cash,
       "",
       {"lines: اختار صنف واحد على الأقل واكتب الكمية اللي راجعة."}},
      {{{s, "1.5"}},
       PaymentMethod::Cash,
       "",
       {"lines.0.qty: اكتب رقم صحيح من 0 لـ 1,000,000 (من غير كسور)."}},
      {{{s, "1"}},
       PaymentMethod::Credit,
       std::string(201, 'x'),
       {"refund_method: الفاتورة دي مش على اسم عميل، فمينفعش ترجع الفلوس على حسابه. اختار كاش أو استبدال.",
        "reason: السبب طويل أوي (200 حرف بالكتير)."}},
  };
  // Counted before the loop, so the comparison after it covers all the refused cases together.
  const std::int64_t invoices = count("SELECT 1 FROM invoices");
  for (const auto& k : cases) {
    auto in = of(sale.id, k.lines, k.method);
    in.reason = k.reason;
    auto r = create_return(db, owner, in, std::nullopt, today);
    ASSERT_FALSE(r);
    EXPECT_EQ(field_messages(r.error()), k.errors);
  }
  EXPECT_EQ(count("SELECT 1 FROM invoices"), invoices);
  // 20 stocked less 3 sold: the refused requests put no soap back.
  EXPECT_EQ(shop.on_hand(soap), 17);
  // One good line among empty ones is enough; exactly the returnable
  // quantity is accepted.
  auto ok = give_back(of(sale.id, {{c, ""}, {s, "3"}}), owner);
  EXPECT_EQ(ok.lines.size(), 1u);
}

TEST_F(Returns, OnlyACompletedSaleIsReturned) {
  auto sale = shop.sell(owner, {"111"});
  auto ret = give_back(of(sale.id, {{sale.lines[0].id, "1"}}), owner);
  ASSERT_TRUE(sales::scan_barcode(db, owner, "222", std::nullopt, today));
  // The scan above starts an invoice that is not paid yet. Together with the finished return it
  // gives the two kinds of invoice that can't be returned: one of the wrong kind, one of the wrong
  // status.
  const std::int64_t open = *sales::open_invoice_id(db, owner.device).value();
  for (std::int64_t id : {ret.id, open}) {
    auto r = create_return(db, owner, of(id, {{1, "1"}}), std::nullopt, today);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::conflict("المرتجع بيتعمل على فاتورة بيع مدفوعة بس."));
    auto v = return_view(db, id, today);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), CoreError::conflict("المرتجع بيتعمل على فاتورة بيع مدفوعة بس."));
  }
}

TEST_F(Returns, CashRefundIsRoundedOthersAreNot) {
  ASSERT_TRUE(settings::put(db, "sales.cash_rounding", "quarter"));
  const std::int64_t odd = shop.stocked("333", 1060, 5);
  // Paid by card for the exact 21.20, which keeps rounding out of the sale and leaves it to the
  // refunds below.
  auto sale = shop.sell(owner, {"333", "333"}, {{PaymentMethod::Card, "21.20"}});
  const std::int64_t line = line_of(sale, odd);
  auto cash = give_back(of(sale.id, {{line, "1"}}), owner);
  EXPECT_EQ(cash.total, 1060);
  // A quarter is a step of 25 piasters: 1060 / 25 = 42.4, which rounds to 42 steps, or 1050. The
  // total stays 1060 and the 10 left over is recorded as cash_rounding, so total = paid_total +
  // cash_rounding holds here.
  EXPECT_EQ(cash.paid_total, 1050);
  EXPECT_EQ(cash.cash_rounding, 10);
  ASSERT_EQ(cash.payments.size(), 1u);
  EXPECT_EQ(cash.payments[0], (sales::PaidTotal{PaymentMethod::Cash, 1050}));
  auto card = give_back(of(sale.id, {{line, "1"}}, PaymentMethod::Card), owner);
  EXPECT_EQ(card.paid_total, 1060);
  EXPECT_EQ(card.cash_rounding, 0);
  shop.expect_invoices_paid_exactly();
  shop.expect_drawer_balanced(*cash.shift_id);
}

TEST_F(Returns, ReturnInvoiceRecordsTheRefundStockAndChain) {
  auto sale = shop.sell(owner, {"222", "222", "111"});
  auto in = of(sale.id, {{line_of(sale, cream), "2"}});
  // The blanks around the reason are there on purpose: the note on the return is expected without
  // them.
  in.reason = "  مقاس غلط ";
  auto r = give_back(in, owner);
  EXPECT_EQ(r.kind, sales::InvoiceKind::Return);
  EXPECT_EQ(r.status, sales::InvoiceStatus::Completed);
  EXPECT_EQ(r.reference_number, sale.number);
  // Returns take their number from the same sequence as sales and link to the invoice before them
  // through previous_uuid. Nothing was invoiced between the two, so here the previous invoice is
  // the sale itself.
  EXPECT_EQ(r.number, sale.number + 1);
  EXPECT_EQ(r.previous_uuid, sale.uuid);
  EXPECT_EQ(r.note, "مقاس غلط");
  EXPECT_EQ(r.subtotal, 5000);
  EXPECT_EQ(r.total, 5000);
  // The cost goes back with the units: 2 x 1200 = 2400. The soap on the same sale was not returned
  // and adds nothing.
  EXPECT_EQ(r.cost_total, 2400);
  ASSERT_EQ(r.lines.size(), 1u);
  // The return's line points at the sold line it gives back. The random test below relies on that
  // link to add up returned quantities and refunds per sold line.
  EXPECT_EQ(r.lines[0].source_line_id, line_of(sale, cream));
  EXPECT_EQ(r.lines[0].cost_total, 2400);
  EXPECT_EQ(shop.on_hand(cream), 20);
  EXPECT_EQ(count("SELECT 1 FROM stock_movements WHERE kind = 'return' AND ref = 'return:" +
                  std::to_string(r.number) + "'"),
            1);
  EXPECT_EQ(testing::audit_count(db, "return.processed"), 1);
  auto summary = sales::invoice_summary(db, sale.id);
  EXPECT_TRUE(summary->has_return);
  shop.expect_all_stock_balanced();
  shop.expect_drawer_balanced(*r.shift_id);
  shop.expect_invoices_paid_exactly();
}

TEST_F(Returns, ExpiredBatchUnitsWaitAsReturnedItems) {
  const std::int64_t milk = shop.stocked("444", 800, 4, 300, "2026-03-10");
  auto sale = shop.sell(owner, {"444", "444"});
  // Two days later the batch has expired.
  today = *time::parse_date("2026-03-12");
  auto r = give_back(of(sale.id, {{sale.lines[0].id, "2"}}), owner);
  EXPECT_EQ(r.cost_total, 600);
  // 4 stocked less 2 sold. The returned units don't count as stock, because their batch expired on
  // the 10th and the return is dated the 12th; they are parked in returned_items as pending. Their
  // cost, 2 x 300 = 600, is still on the return.
  EXPECT_EQ(shop.on_hand(milk), 2);
  EXPECT_EQ(count("SELECT 1 FROM returned_items WHERE status = 'pending' AND reason = "
                  "'expired_batch' AND qty = 2"),
            1);
  EXPECT_EQ(shop.scalar("SELECT json_extract(details, '$.not_sellable_qty') FROM audit_log "
                        "WHERE action = 'return.processed'"),
            2);
  shop.expect_stock_balanced(milk);
}

TEST_F(Returns, CreditRefundPaysTheReturnedSaleFirst) {
  const std::int64_t c = testing::add_customer(db, "سعاد", "01012345678");
  // The sale is 2 x 2500 = 5000 with 3000 of it on the customer's account, so one returned cream,
  // worth 2500, is less than what is still owed.
  auto sale = shop.sell(owner, {"222", "222"}, {{PaymentMethod::Credit, "30"}}, c);
  ASSERT_EQ(sale.credit_due, 3000);
  // Cash is refused while part of the sale is unpaid, as it would pay out money for goods the
  // customer still owes for. The message quotes the open amount, 30.00.
  auto cash = create_return(db, owner, of(sale.id, {{sale.lines[0].id, "1"}}), std::nullopt, today);
  ASSERT_FALSE(cash);
  EXPECT_EQ(field_messages(cash.error()),
            (std::vector<std::string>{"refund_method: الفاتورة دي لسه عليها 30.00 ج.م آجل مدفعتش. "
                                      "رجّع قيمة المرتجع على حساب العميل."}));
  auto r = give_back(of(sale.id, {{sale.lines[0].id, "1"}}, PaymentMethod::Credit), owner);
  EXPECT_EQ(r.credit_amount, 2500);
  EXPECT_EQ(r.customer_id, c);
  auto after = sales::invoice_view(db, sale.id, today);
  testing::require(after);
  // The credit refund is set against this sale's debt: 3000 - 2500 = 500. The customer has no
  // other debt, so the account balance shows the same 500.
  EXPECT_EQ(after->credit_due, 500);
  EXPECT_EQ(customers::get(db, c)->balance, 500);
  shop.expect_invoices_paid_exactly();
}

TEST_F(Returns, ExchangeCreditLandsOnTheOpenInvoiceOnce) {
  auto sale = shop.sell(owner, {"222", "111"});
  auto r = give_back(of(sale.id, {{line_of(sale, cream), "1"}}, PaymentMethod::Exchange), owner);
  EXPECT_EQ(r.payments, (std::vector<sales::PaidTotal>{{PaymentMethod::Exchange, 2500}}));
  // No scan started this invoice. The exchange return made it to hold the credit, so it has no
  // lines yet and carries the id of the return the credit came from.
  auto open = sales::current_invoice(db, owner, today);
  ASSERT_TRUE(open && open->has_value());
  EXPECT_EQ((*open)->exchange_credit, 2500);
  EXPECT_EQ((*open)->exchange_return_id, r.id);
  EXPECT_TRUE((*open)->lines.empty());

  // A second exchange while the first is not spent rolls the whole return back.
  const std::int64_t invoices = count("SELECT 1 FROM invoices");
  const std::int64_t hand = shop.on_hand(soap);
  auto again = create_return(db, owner, of(sale.id, {{line_of(sale, soap), "1"}}, PaymentMethod::Exchange),
                             std::nullopt, today);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(ErrorKind::Conflict));
  EXPECT_EQ(count("SELECT 1 FROM invoices"), invoices);
  EXPECT_EQ(shop.on_hand(soap), hand);
  EXPECT_EQ(sales::invoice_view(db, sale.id, today)->lines[1].returned_qty, 0);

  // Spent on a new sale of 30.00: 25.00 by exchange, 5.00 in cash.
  auto next = shop.sell(owner, {"111", "111", "111"});
  EXPECT_EQ(next.payments, (std::vector<sales::PaidTotal>{{PaymentMethod::Exchange, 2500},
                                                          {PaymentMethod::Cash, 500}}));
  shop.expect_invoices_paid_exactly();
  shop.expect_drawer_balanced(*next.shift_id);
  shop.expect_all_stock_balanced();
}

TEST_F(Returns, NeedsTheRightOrTheOwnersPin) {
  auto sale = shop.sell(owner, {"111"});
  auto in = of(sale.id, {{sale.lines[0].id, "1"}});
  // Without the permission and without a PIN the answer is not a plain refusal: it names the
  // permission needed and describes the action with the sale's number, which is what the owner is
  // asked to approve.
  auto no = create_return(db, clerk, in, std::nullopt, today);
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error(), CoreError::override_required(permissions::Permission::ProcessReturns,
                                                     "مرتجع من الفاتورة رقم " + std::to_string(sale.number)));
  auto wrong = create_return(db, clerk, in, "0000", today);
  ASSERT_FALSE(wrong);
  // A wrong PIN creates no return but does leave a trace: the failed attempt is counted, so that
  // write has to outlive the refused request.
  EXPECT_EQ(*settings::get(db, "override.failed_attempts").value(), "1");
  EXPECT_EQ(count("SELECT 1 FROM invoices WHERE kind = 'return'"), 0);
  auto ok = create_return(db, clerk, in, testing::kTillPin, today);
  ASSERT_TRUE(ok) << error::diagnostic(ok.error());
  // The audit entry tells a return approved by PIN from one made under the actor's own right;
  // SQLite's json_extract yields 1 for JSON true.
  EXPECT_EQ(shop.scalar("SELECT json_extract(details, '$.via_pin') FROM audit_log WHERE action = "
                        "'return.processed'"),
            1);
}

TEST_F(Returns, RequestKeyMakesARetryHarmlessAndBindsTheSale) {
  auto sale = shop.sell(owner, {"111", "111"});
  auto other = shop.sell(owner, {"222"});
  auto in = of(sale.id, {{sale.lines[0].id, "1"}});
  in.request_key = "ret-1";
  auto first = give_back(in, owner);
  // The same key with the same sale gives back the first return without doing the work again.
  // Stock shows it was applied once: 20 - 2 + 1 = 19, where a second run would have made it 20.
  auto again = give_back(in, owner);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(count("SELECT 1 FROM invoices WHERE kind = 'return'"), 1);
  EXPECT_EQ(shop.on_hand(soap), 19);
  // The key is already tied to the first sale, so using it for another one is a conflict.
  // Answering with the earlier return would make the caller believe the cream had been taken back.
  auto elsewhere = of(other.id, {{other.lines[0].id, "1"}});
  elsewhere.request_key = "ret-1";
  auto r = create_return(db, owner, elsewhere, std::nullopt, today);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::conflict(std::string(sales::kKeyOtherOperation)));
}

TEST_F(Returns, ReturnScreenListsWhatIsLeftAndEveryEarlierReturn) {
  auto sale = shop.sell(owner, {"111", "111", "222"});
  auto r1 = give_back(of(sale.id, {{line_of(sale, soap), "1"}}), owner);
  // Many other returns made since do not hide this sale's first one.
  for (int i = 0; i < 3; ++i) {
    auto s = shop.sell(owner, {"222"});
    give_back(of(s.id, {{s.lines[0].id, "1"}}), owner);
  }
  // Pushes the numbers of the other three returns far above r1's, so a lookup that took only the
  // latest returns by number would be more likely to miss it. The list has to be found through the
  // sale.
  ASSERT_TRUE(db.exec("UPDATE invoices SET number = number + 1000 WHERE kind = 'return' AND id <> ?1",
                      r1.id));
  auto v = return_view(db, sale.id, today);
  ASSERT_TRUE(v) << error::diagnostic(v.error());
  ASSERT_EQ(v->returns.size(), 1u);
  EXPECT_EQ(v->returns[0].id, r1.id);
  ASSERT_EQ(v->lines.size(), 2u);
  const auto& soap_line = v->lines[0].variant_id == soap ? v->lines[0] : v->lines[1];
  EXPECT_EQ(soap_line.returnable_qty, 1);
  // Two soaps were sold for 2000 net and one was refunded 1000, so one unit and 1000 remain.
  EXPECT_EQ(soap_line.refund_remaining, 1000);
  nlohmann::ordered_json j = *v;
  // Checks that the invoice is the first key of the JSON text; ordered_json keeps keys in the
  // order they were added. The prefix is 11 characters long, hence the substr length.
  EXPECT_EQ(j.dump().substr(0, 11), R"({"invoice":)");
}

// Sales, returns, exchanges, releases and edits in random order on two tills
// keep stock, drawers and payments balanced and never return more than was
// sold.
// An exchange credit made on one day and paid out as cash four days later:
// the return's day keeps the figures its close stored, and the releasing
// drawer is short by exactly the cash paid out.
TEST_F(Returns, AnExchangeReleasedDaysLaterStaysOnItsOwnDay) {
  const auto sale = shop.sell(owner, {"111", "222"});
  const auto ret = give_back(of(sale.id, {{line_of(sale, cream), "1"}}, PaymentMethod::Exchange), owner);
  auto first = shifts::open_shift_of_device(db, owner.device);
  ASSERT_TRUE(first && first->has_value());
  const std::int64_t day1_shift = (*first)->id;
  // Counted cash of 35.00 equals the sale, 2500 + 1000. The exchange took nothing out of the
  // drawer, so the variance has to be 0.
  auto closed = shifts::close_shift(db, owner, {"35", ""});
  ASSERT_TRUE(closed) << error::diagnostic(closed.error());
  ASSERT_EQ(closed->shift.variance, 0);
  // That day is four days back.
  const time::Date day1{std::chrono::sys_days{today} - std::chrono::days{4}};
  const std::string morning = time::format_timestamp(time::cairo_day_start(day1) + std::chrono::hours{9});
  const std::string evening = time::format_timestamp(time::cairo_day_start(day1) + std::chrono::hours{20});
  // The shift and its invoices are moved back together. Moving only one of them would put the sale
  // and the return outside the day that the shift and the report cover.
  ASSERT_TRUE(db.exec("UPDATE shifts SET opened_at = ?1, closed_at = ?2 WHERE id = ?3", morning, evening,
                      day1_shift));
  ASSERT_TRUE(db.exec("UPDATE invoices SET created_at = ?1, completed_at = ?1 WHERE shift_id = ?2", morning,
                      day1_shift));
  // Both the stored summary and the period report are read before the release, so they can serve
  // as the figures that must not change.
  auto stored = shifts::shift_summary(db, day1_shift);
  ASSERT_TRUE(stored);
  const reports::ReportPeriod period{day1, day1};
  auto report_before = reports::sales_totals(db, period);
  ASSERT_TRUE(report_before);
  ASSERT_EQ(report_before->returns_count, 1);

  ASSERT_TRUE(shifts::open_shift(db, owner, {"100"}));
  auto released = release_exchange(db, owner, today);
  ASSERT_TRUE(released) << error::diagnostic(released.error());

  auto live = shifts::compute_day_summary(db, day1_shift);
  ASSERT_TRUE(live);
  // Recomputes the old day from the rows after the release and compares it with what was stored at
  // closing. If the payout were booked on the return's own shift, the two would differ.
  EXPECT_EQ(*live, stored->summary);
  EXPECT_EQ(reports::sales_totals(db, period), report_before);
  auto now = shifts::open_shift_of_device(db, owner.device);
  ASSERT_TRUE(now && now->has_value());
  auto day5 = shifts::compute_day_summary(db, (*now)->id);
  ASSERT_TRUE(day5);
  // The new shift sees the payout as exchange_cash and not as a return: 100.00 opening cash less
  // 25.00 leaves 7500 expected.
  EXPECT_EQ(day5->returns_count, 0);
  EXPECT_EQ(day5->exchange_cash, 2500);
  EXPECT_EQ(day5->expected_cash, 10000 - 2500);
  shop.expect_drawer_balanced((*now)->id);
  shop.expect_invoices_paid_exactly();
  EXPECT_EQ(count("SELECT 1 FROM invoices WHERE id = " + std::to_string(ret.id) +
                  " AND shift_id = " + std::to_string(day1_shift)),
            1);
}

TEST_F(Returns, RandomSequenceKeepsEverythingBalanced) {
  ASSERT_TRUE(settings::put(db, "sales.cash_rounding", "quarter"));
  Actor second = shop.cashier_with("process_returns");
  const std::vector<std::string> codes = {"111", "222", "555", "666"};
  shop.stocked("555", 1335, 30, 700, "2026-03-11");
  shop.stocked("666", 999, 0, 400);  // sold short: deficits
  // The fixed seed makes each run repeat the same sequence. Values are taken with % on the raw
  // generator output, which the standard defines for mt19937, unlike the results of its
  // distributions. Adding or moving a call to rng() changes all the steps after it.
  std::mt19937 rng(20260310);
  std::vector<std::int64_t> sales_made;
  for (int step = 0; step < 60; ++step) {
    const Actor& who = rng() % 2 ? owner : second;
    // Five equal chances: 0 and 1 sell, 2 returns, 3 releases an exchange, 4 edits a paid sale.
    // While nothing has been sold, the step is a sale whatever was drawn.
    const int op = static_cast<int>(rng() % 5);
    if (op <= 1 || sales_made.empty()) {
      std::vector<std::string> pick;
      for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) pick.push_back(codes[rng() % 4]);
      auto open = sales::current_invoice(db, who, today);
      if (open && *open && (*open)->exchange_credit > 0) {
        // Enough on the invoice to spend the credit.
        for (std::int64_t k = 0; k <= (*open)->exchange_credit / 2500; ++k) pick.push_back("222");
      }
      sales_made.push_back(shop.sell(who, pick).id);
    } else if (op == 2) {
      const std::int64_t sale = sales_made[rng() % sales_made.size()];
      auto view = sales::invoice_view(db, sale, today);
      ASSERT_TRUE(view);
      ReturnInput in;
      in.sale_id = sale;
      for (const auto& l : view->lines) {
        // Draws from 0 up to the quantity sold, without regard to what has already come back, so
        // some requests ask for too much and must be refused.
        in.lines.push_back({l.id, std::to_string(rng() % (l.qty + 1))});
      }
      const PaymentMethod methods[] = {PaymentMethod::Cash, PaymentMethod::Card, PaymentMethod::Exchange};
      in.refund_method = methods[rng() % 3];
      auto r = create_return(db, who, in, std::nullopt, today);
      // Refusals (nothing left, an exchange already waiting) are fine; what
      // matters is that they leave everything as it was.
      if (!r) {
        EXPECT_TRUE(r.error().is(ErrorKind::Validation) || r.error().is(ErrorKind::Conflict))
            << error::diagnostic(r.error());
      }
    } else if (op == 3) {
      auto r = release_exchange(db, who, today);
      if (!r) {
        EXPECT_TRUE(r.error().is(ErrorKind::Conflict));
      }
    } else {
      // An edit of the first line's quantity, the cash following the total.
      const std::int64_t sale = sales_made[rng() % sales_made.size()];
      auto view = sales::invoice_view(db, sale, today);
      ASSERT_TRUE(view);
      sale_edit::SaleEditInput in;
      std::int64_t total = 0;
      for (std::size_t k = 0; k < view->lines.size(); ++k) {
        const auto& l = view->lines[k];
        // Only the first line gets a new quantity, 1 to 4; the others keep theirs, and all prices
        // stay. The total is added up here because the payment sent with the edit has to match it.
        const std::int64_t qty = k == 0 ? 1 + static_cast<std::int64_t>(rng() % 4) : l.qty;
        in.lines.push_back({l.variant_id, std::to_string(qty), money::format_plain(l.unit_price), ""});
        total += qty * l.unit_price;
      }
      // The exchange credit already spent on the sale stays part of its payment, so cash covers
      // only the rest. When the credit covers the new total, nothing is left to pay and the step
      // is skipped.
      const std::int64_t cash = total - view->exchange_credit;
      if (cash < 1) continue;
      in.payments.cash = money::format_plain(cash);
      auto r = sale_edit::edit_paid_sale(db, who, sale, in, testing::kTillPin,
                                         today);
      if (!r) {
        EXPECT_TRUE(r.error().is(ErrorKind::Conflict)) << error::diagnostic(r.error());
      }
    }
    ASSERT_EQ(count("SELECT 1 FROM invoice_lines WHERE returned_qty > qty OR returned_qty < 0"), 0);
  }
  // The sequence did reach every kind of change.
  EXPECT_GT(count("SELECT 1 FROM invoices WHERE kind = 'return'"), 3);
  EXPECT_GT(count("SELECT 1 FROM invoice_edits"), 3);
  EXPECT_GT(count("SELECT 1 FROM invoices WHERE exchange_return_id IS NOT NULL AND status = 'completed'"), 0);
  // returned_qty on a sold line duplicates a sum that the return lines also give through
  // source_line_id. The two must agree after all edits and returns; COALESCE gives 0 for lines
  // nothing was returned from.
  ASSERT_EQ(count("SELECT 1 FROM invoice_lines s WHERE returned_qty <> (SELECT COALESCE(SUM(qty), 0) "
                  "FROM invoice_lines r WHERE r.source_line_id = s.id)"),
            0);
  shop.expect_all_stock_balanced();
  shop.expect_invoices_paid_exactly();
  ASSERT_TRUE(db.each("SELECT id FROM shifts",
                      [&](const Stmt& st) { shop.expect_drawer_balanced(st.i64(0)); }));
  // A returned line's refunds never exceed its net total.
  EXPECT_EQ(count("SELECT 1 FROM invoice_lines s WHERE (SELECT COALESCE(SUM(net_total), 0) FROM "
                  "invoice_lines r WHERE r.source_line_id = s.id) > s.net_total"),
            0);
}

}  // namespace
}  // namespace tarvo::returns
