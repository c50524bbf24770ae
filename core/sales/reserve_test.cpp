/*
 * Drives an invoice through being set aside, resumed, reserved with a deposit, paid and cancelled,
 * and checks both the returned view and the database rows after each step. The tests share one
 * stocked product and use up to three users, whose tills each have their own open invoice and
 * their own shift. Each step leaves state that the next one relies on, so the order of calls
 * inside a test matters. Money is followed into the shift of the till that handled it, by reading
 * deposit and release rows and the summary's expected cash. The last test mixes the operations at
 * random and checks the totals at the end.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/cash/shifts.h"
#include "core/people/overrides.h"
#include "core/sales/returns.h"
#include "core/sales/sales.h"
#include "core/shop/settings.h"
#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/stock_shop.h"

namespace tarvo::sales {
namespace reserve_test {

using testing::StockItem;
using testing::StockShop;

// Passed wherever a call takes the current day, so that results do not depend on when the tests
// run.
const time::Date kToday = *time::parse_date("2026-03-10");
// SetUp makes this the owner's PIN. Tests pass it when a user without the needed right cancels an
// invoice.
constexpr const char* kPin = "2468";

// The two cashiers differ in rights: a needs the PIN to cancel an invoice with lines, while b
// holds delete_scanned_line and can do so without it.
class Reserve : public ::testing::Test {
 protected:
  StockShop shop;
  // Members are initialised in the order they are declared, so shop has to stay above db and the
  // actors, which are taken from it.
  Db& db = shop.db();
  Actor owner = shop.admin();
  Actor a = shop.clerk();
  Actor b = shop.cashier_with("delete_scanned_line");

  void SetUp() override {
    ASSERT_TRUE(overrides::set_owner_pin(db, owner, kPin, kPin));
    StockItem s;
    s.product = "عطر";
    s.barcode = "1";
    // Amounts are in piasters: 100000 is 1000.00, so one scanned unit makes an invoice of 1000.00.
    s.price = 100000;
    item_ = shop.item(s);
    shop.batch_row(item_, 1000, 100, std::nullopt, "2026-01-01T08:00:00.000Z");
  }

  // Adds one unit of the product to the open invoice of the user's device, starting one if there
  // is none. A failure is recorded but does not stop the test; the caller then gets an empty view.
  InvoiceView scan(const Actor& who) {
    auto v = scan_barcode(db, who, "1", std::nullopt, kToday);
    EXPECT_TRUE(v) << (v ? "" : error::diagnostic(v.error()));
    return v ? *v : InvoiceView{};
  }

  // Setting the price tier starts an invoice without scanning anything, which is how the tests get
  // one with no lines. Returns 0 if that fails.
  std::int64_t empty_open(const Actor& who) {
    auto v = set_price_tier(db, who, PriceTier::Retail, kToday);
    EXPECT_TRUE(v);
    return v ? v->id : 0;
  }

  // The id must belong to an existing invoice, because the optional row is dereferenced unchecked.
  std::string status(std::int64_t id) {
    return *db.one<std::string>("SELECT status FROM invoices WHERE id = ?1", id).value();
  }
  std::int64_t n(const std::string& sql) { return shop.scalar(sql); }

  // Writes the customer name straight to the row, since a reservation is refused without one. A
  // failed ASSERT here leaves only this helper, not the calling test.
  void name_it(std::int64_t id) {
    ASSERT_TRUE(db.exec("UPDATE invoices SET customer_name = 'أم أحمد' WHERE id = ?1", id));
  }

  std::int64_t item_ = 0;
};

// Three resumes follow, each meeting a different current invoice on b: one with a line, one empty,
// and one empty but carrying credit.
TEST_F(Reserve, ResumeMovesTheInvoiceAndSetsTheCurrentOneAside) {
  auto held = scan(a);
  ASSERT_TRUE(hold_current(db, a));
  auto busy = scan(b);
  auto r = resume_held(db, b, held.id, kToday);
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  EXPECT_EQ(r->device, b.device);
  EXPECT_EQ(r->status, InvoiceStatus::Open);
  EXPECT_EQ(status(busy.id), "held");

  // An empty current invoice is dropped with its reason and no canceller.
  ASSERT_TRUE(hold_current(db, b));
  // The hold just before put the resumed invoice aside again, so b's device is free and this
  // starts a new invoice for the next resume to replace.
  auto empty = empty_open(b);
  ASSERT_TRUE(resume_held(db, b, held.id, kToday));
  EXPECT_EQ(status(empty), "cancelled");
  EXPECT_EQ(*db.one<std::string>("SELECT cancel_reason FROM invoices WHERE id = ?1", empty).value(),
            "فاتورة فاضية اتقفلت لما اترجّعت فاتورة متعلّقة");
  EXPECT_EQ(n("SELECT cancelled_by IS NULL AND cancelled_by_name = '' FROM invoices WHERE id = " +
              std::to_string(empty)),
            1);

  // An empty one that carries an exchange credit is kept, held.
  ASSERT_TRUE(hold_current(db, b));
  auto credit = empty_open(b);
  // The credit is written directly, with no return behind it; a value above zero is enough to have
  // the invoice held and not cancelled.
  ASSERT_TRUE(db.exec("UPDATE invoices SET exchange_credit = 500 WHERE id = ?1", credit));
  ASSERT_TRUE(resume_held(db, b, busy.id, kToday));
  EXPECT_EQ(status(credit), "held");

  // The invoice is now open on b, so a is told it is no longer held. An id that does not exist
  // gets a different message, checked below.
  auto again = resume_held(db, a, busy.id, kToday);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "الفاتورة دي مش متعلّقة. يمكن حد رجّعها على جهاز تاني.");
  EXPECT_EQ(testing::refused(resume_held(db, a, 9999, kToday)).text(), "الفاتورة دي مش موجودة.");
}

// Of 100000, an earlier deposit of 20000 and a credit of 30000 leave 50000 to pay. A deposit of
// 500.01 is one piaster too much, and 500 is exactly accepted.
TEST_F(Reserve, DepositUpToWhatIsLeft) {
  auto v = scan(a);
  name_it(v.id);
  ASSERT_TRUE(db.exec("UPDATE invoices SET deposit = 20000, exchange_credit = 30000 WHERE id = ?1",
                      v.id));
  auto over = reserve_with_deposit(db, a, "500.01", kToday);
  ASSERT_FALSE(over);
  ASSERT_EQ(over.error().fields().size(), 1u);
  EXPECT_EQ(over.error().fields()[0].message, "العربون أكبر من الباقي على الفاتورة (500.00 ج.م).");
  auto ok = reserve_with_deposit(db, a, "500", kToday);
  ASSERT_TRUE(ok) << error::diagnostic(ok.error());
  EXPECT_EQ(ok->status, InvoiceStatus::Held);
  // The new deposit is added to the earlier one: 20000 + 50000 = 70000.
  EXPECT_EQ(ok->deposit, 70000);
  auto shift = shifts::open_shift_of_device(db, a.device);
  ASSERT_TRUE(shift && *shift);
  // The row holds only the 50000 taken now, not the running total, and belongs to the shift of the
  // till that took it.
  EXPECT_EQ(n("SELECT count(*) FROM deposits WHERE kind = 'received' AND amount = 50000 AND "
              "shift_id = " + std::to_string((*shift)->id)),
            1);
  EXPECT_EQ(testing::audit_count(db, "sale.reserved"), 1);
}

// Checks that a reservation gathers its field errors and does not stop at the first one.
TEST_F(Reserve, FieldErrorsTogether) {
  empty_open(a);
  auto r = reserve_with_deposit(db, a, "", kToday);
  ASSERT_FALSE(r);
  std::vector<std::string> names;
  for (const auto& f : r.error().fields()) names.push_back(f.field);
  // Both the order and the repeated deposit entry are part of what is compared.
  EXPECT_EQ(names, (std::vector<std::string>{"deposit", "customer", "deposit"}));
  // b has no open invoice, which is refused with a plain message because there is nothing to check
  // fields against.
  EXPECT_EQ(testing::refused(reserve_with_deposit(db, b, "5", kToday)).text(),
            "مفيش فاتورة مفتوحة. امسح أول صنف الأول.");
  // This lands on the invoice that empty_open left open for a. With a line and a name in place,
  // the deposit of 0 is what remains to refuse.
  auto v = scan(a);
  name_it(v.id);
  auto zero = reserve_with_deposit(db, a, "0", kToday);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().fields()[0].message, "اكتب العربون اللي العميل دفعه.");
}

// a takes each deposit and b cancels the reservation, so money comes in at one till and is settled
// at the other. Both passes share b's shift.
TEST_F(Reserve, CancellingAReservationRefundsOrKeepsTheWholeDeposit) {
  for (auto action : {DepositAction::Refund, DepositAction::Keep}) {
    auto v = scan(a);
    name_it(v.id);
    ASSERT_TRUE(reserve_with_deposit(db, a, "300", kToday));
    // With a deposit on the invoice, a cancellation that does not say what happens to it is
    // refused. The invoice stays as it was, so the next call can still cancel it.
    auto no_action = cancel_invoice(db, b, v.id, "", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(no_action);
    EXPECT_EQ(no_action.error().fields()[0].field, "deposit_action");
    // The reason is given with spaces around it to show that it is stored trimmed.
    auto done = cancel_invoice(db, b, v.id, "  غيّرت رأيها ", std::nullopt, std::nullopt, action);
    ASSERT_TRUE(done) << error::diagnostic(done.error());
    EXPECT_EQ(done->status, InvoiceStatus::Cancelled);
    // The invoice keeps its deposit figure after cancellation; the settlement is a separate row in
    // deposits.
    EXPECT_EQ(done->deposit, 30000);
    auto shift = shifts::open_shift_of_device(db, b.device);
    ASSERT_TRUE(shift && *shift);
    const std::string kind = action == DepositAction::Refund ? "refunded" : "kept";
    EXPECT_EQ(n("SELECT count(*) FROM deposits WHERE invoice_id = " + std::to_string(v.id) +
                " AND kind = '" + kind + "' AND amount = 30000 AND shift_id = " +
                std::to_string((*shift)->id)),
              1);
    EXPECT_EQ(*db.one<std::string>("SELECT cancel_reason FROM invoices WHERE id = ?1", v.id).value(),
              "غيّرت رأيها");
  }
  auto b_shift = shifts::open_shift_of_device(db, b.device);
  testing::require(b_shift);
  auto summary = shifts::compute_day_summary(db, (*b_shift)->id);
  ASSERT_TRUE(summary);
  // Of the two settlements only the refund moves cash: -30000 for the refund and 0 for the kept
  // one. The two deposits received count in a's shift, not here.
  EXPECT_EQ(summary->deposits_cash, -30000);
}

TEST_F(Reserve, CancelRules) {
  // Without lines no right is needed.
  auto empty = empty_open(a);
  ASSERT_TRUE(cancel_invoice(db, a, empty, "", std::nullopt, std::nullopt, std::nullopt));

  auto v = scan(a);
  // The invoice now has a line, and a has neither the right nor a PIN in this call. The error
  // names the action by invoice number, for the override prompt.
  auto refused = cancel_invoice(db, a, v.id, "", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::OverrideRequired));
  EXPECT_EQ(refused.error().text(), "إلغاء الفاتورة رقم " + std::to_string(v.number));
  // Another device's open invoice is not cancelled, even with the right.
  auto other = cancel_invoice(db, b, v.id, "", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "الفاتورة دي اتقفلت بالفعل، مينفعش تتلغي. اعمل مرتجع بدالها.");
  // The PIN is valid here, so the reason of 201 characters is what gets refused. The invoice stays
  // open for the cancellation that follows.
  auto long_reason = cancel_invoice(db, a, v.id, std::string(201, 'x'), kPin, std::nullopt,
                                    std::nullopt);
  ASSERT_FALSE(long_reason);
  EXPECT_EQ(long_reason.error().fields()[0].field, "reason");

  ASSERT_TRUE(cancel_invoice(db, a, v.id, "", kPin, std::string("k1"), std::nullopt));
  // Counted after the first keyed cancellation. Repeating the call with the same key must answer
  // with the cancelled invoice and add no audit entry.
  const auto audits = testing::audit_count(db, "sale.cancelled");
  auto again = cancel_invoice(db, a, v.id, "", kPin, std::string("k1"), std::nullopt);
  ASSERT_TRUE(again) << error::diagnostic(again.error());
  EXPECT_EQ(again->status, InvoiceStatus::Cancelled);
  EXPECT_EQ(testing::audit_count(db, "sale.cancelled"), audits);
  // The empty invoice was cancelled without a PIN and the repeat wrote nothing, which leaves one
  // entry marked via_pin.
  EXPECT_EQ(n("SELECT count(*) FROM audit_log WHERE action = 'sale.cancelled' AND details LIKE "
              "'%\"via_pin\":true%'"),
            1);

  // A held invoice of any device can be cancelled by a user with the right.
  auto held = scan(a);
  ASSERT_TRUE(hold_current(db, a));
  ASSERT_TRUE(cancel_invoice(db, b, held.id, "", std::nullopt, std::nullopt, std::nullopt));
  // The key of one cancellation does not answer for another invoice.
  auto reused = cancel_invoice(db, a, held.id, "", kPin, std::string("k1"), std::nullopt);
  ASSERT_FALSE(reused);
  // The invoice is already cancelled at this point, so getting this text also shows that the key
  // is checked before the invoice's status.
  EXPECT_EQ(reused.error().text(), kKeyOtherOperation);
}

// A completed invoice cannot be cancelled, but the missing deposit action is reported first. Once
// the action is given, the answer is the conflict.
TEST_F(Reserve, CompletedWithDepositAsksForTheActionFirst) {
  auto v = scan(a);
  name_it(v.id);
  ASSERT_TRUE(reserve_with_deposit(db, a, "100", kToday));
  ASSERT_TRUE(resume_held(db, a, v.id, kToday));
  auto paid = pay(db, a, PayInput{}, std::nullopt, kToday);
  ASSERT_TRUE(paid) << error::diagnostic(paid.error());
  // The deposit counts as paid: 10000 from the reservation plus 90000 in cash makes 100000. Only
  // the cash part appears among the payments.
  EXPECT_EQ(paid->paid_total, 100000);
  EXPECT_EQ(paid->payments, (std::vector<PaidTotal>{{PaymentMethod::Cash, 90000}}));
  auto r = cancel_invoice(db, a, v.id, "", kPin, std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fields()[0].field, "deposit_action");
  auto s = cancel_invoice(db, a, v.id, "", kPin, std::nullopt, DepositAction::Keep);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(ErrorKind::Conflict));
}

TEST_F(Reserve, DroppingAnExchangeCreditPaysItOutAsCashOnce) {
  // A sale of 1000.00 on the owner's till, returned as exchange credit.
  scan(owner);
  auto sale = pay(db, owner, PayInput{}, std::nullopt, kToday);
  ASSERT_TRUE(sale) << error::diagnostic(sale.error());
  returns::ReturnInput in;
  in.sale_id = sale->id;
  in.lines = {{sale->lines[0].id, "1"}};
  // Choosing exchange gives no money back. The value goes as credit onto an open invoice on the
  // same till, which is looked up next as the carrier.
  in.refund_method = PaymentMethod::Exchange;
  auto ret = returns::create_return(db, owner, in, std::nullopt, kToday);
  ASSERT_TRUE(ret) << error::diagnostic(ret.error());
  auto open = open_invoice_id(db, owner.device);
  ASSERT_TRUE(open && *open);
  const std::int64_t carrier = **open;

  // Something scanned onto it, set aside, then cancelled on another till.
  scan(owner);
  ASSERT_TRUE(hold_current(db, owner));
  // b's shift is opened before the cancellation so that its expected cash can be read first and
  // compared afterwards.
  ASSERT_TRUE(shifts::ensure_open_shift(db, b));
  auto b_shift = (*shifts::open_shift_of_device(db, b.device))->id;
  const std::int64_t before = shifts::compute_day_summary(db, b_shift)->expected_cash;
  auto done = cancel_invoice(db, b, carrier, "", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(done) << error::diagnostic(done.error());
  EXPECT_EQ(done->status, InvoiceStatus::Cancelled);

  // The credit is gone from the invoice and paid out of b's drawer.
  EXPECT_EQ(n("SELECT count(*) FROM invoices WHERE id = " + std::to_string(carrier) +
              " AND exchange_return_id IS NULL AND exchange_credit = 0"),
            1);
  const std::string rid = std::to_string(ret->id);
  // In exchange_releases, invoice_id holds the id of the return, not of the invoice that carried
  // the credit.
  EXPECT_EQ(n("SELECT COALESCE(SUM(amount), 0) FROM exchange_releases WHERE invoice_id = " + rid +
              " AND shift_id = " + std::to_string(b_shift)),
            100000);
  // The drawer falls by the credit alone, 100000. The item scanned onto the carrier was never paid
  // for and changes nothing.
  EXPECT_EQ(shifts::compute_day_summary(db, b_shift)->expected_cash, before - 100000);

  // Twice is refused: the invoice is cancelled, and the return has no
  // exchange left to pay out again.
  auto again = cancel_invoice(db, b, carrier, "", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(ErrorKind::Conflict));
  // The same payout is also tried directly on the return, bypassing the carrier, and must be
  // refused as well.
  auto twice = returns::refund_exchange_as_cash(db, b, ret->id);
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().is(ErrorKind::Conflict));
  EXPECT_TRUE(remove_exchange_credit(db, b, carrier));  // nothing left on it
  EXPECT_EQ(n("SELECT count(*) FROM exchange_releases WHERE invoice_id = " + rid), 1);
  EXPECT_EQ(shifts::compute_day_summary(db, b_shift)->expected_cash, before - 100000);
}

// Random till days on two devices: sales, holds, resumes, reservations and
// cancellations. Each drawer expects exactly its cash rows and deposits,
// and every sale pays its total plus the cash rounding.
TEST_F(Reserve, RandomTillDaysKeepTheDrawerRight) {
  ASSERT_TRUE(settings::put(db, "sales.cash_rounding", "half"));
  // A fixed seed gives the same sequence of numbers on every run, so a failing run can be
  // repeated.
  std::mt19937 rng(99);
  const Actor* who[] = {&a, &b};
  for (int step = 0; step < 200; ++step) {
    const Actor& u = *who[rng() % 2];
    switch (rng() % 6) {
      case 0:
      case 1: scan(u); break;
      case 2: {
        auto open = open_invoice_id(db, u.device);
        // The result is ignored here and in the other cast calls: a refusal is an acceptable step,
        // and correctness is judged from the final rows.
        if (open.value()) (void)pay(db, u, PayInput{}, kPin, kToday);
        break;
      }
      case 3: (void)hold_current(db, u); break;
      case 4: {
        auto held = list_held(db);
        if (!held->empty()) {
          // The id comes from the list just read, so this resume has to succeed, whichever device
          // held the invoice.
          ASSERT_TRUE(resume_held(db, u, (*held)[rng() % held->size()].id, kToday));
        }
        break;
      }
      case 5: {
        auto open = open_invoice_id(db, u.device);
        if (!open.value()) break;
        if (rng() % 2) {
          // Without a name each reservation would be refused and no deposits would arise. The
          // amount is between 1 and 200 whole pounds.
          name_it(**open);
          (void)reserve_with_deposit(db, u, std::to_string(1 + rng() % 200), kToday);
        } else {
          auto held = list_held(db);
          testing::require(held);
          // Picks the first held invoice about half the time, otherwise the open one. With no held
          // invoice, the random number is not drawn at all.
          const std::int64_t target = !held->empty() && rng() % 2 ? (*held)[0].id : **open;
          (void)cancel_invoice(db, u, target, "", kPin, std::nullopt,
                               rng() % 2 ? DepositAction::Refund : DepositAction::Keep);
        }
        break;
      }
    }
  }
  EXPECT_EQ(n("SELECT count(*) FROM invoices WHERE status = 'completed' AND "
              "paid_total <> total + cash_rounding"),
            0);
  EXPECT_EQ(n("SELECT count(*) FROM invoices i WHERE status = 'completed' AND paid_total <> "
              "(SELECT COALESCE(SUM(amount), 0) FROM payments p WHERE p.invoice_id = i.id) + i.deposit"),
            0);
  // A deposit may be refunded or kept once per invoice. When that holds, the query returns no row,
  // and this is expected to read as 0.
  EXPECT_EQ(n("SELECT count(*) FROM deposits d JOIN invoices i ON i.id = d.invoice_id "
              "WHERE d.kind <> 'received' GROUP BY d.invoice_id HAVING count(*) > 1"),
            0);
  bool any = false;
  ASSERT_TRUE(db.each("SELECT id FROM shifts", [&](const Stmt& st) {
    const std::int64_t id = st.i64(0);
    auto s = shifts::compute_day_summary(db, id);
    // ASSERT inside the lambda ends only this callback; the failure is still recorded and the next
    // shift is visited.
    ASSERT_TRUE(s);
    const std::string sid = std::to_string(id);
    // Sales count in the shift of their invoice, deposits in the shift of their own row. A deposit
    // of 300 taken at one till and refunded at the other is +30000 here and -30000 there, while a
    // kept one adds nothing.
    EXPECT_EQ(s->expected_cash,
              n("SELECT COALESCE(SUM(p.amount), 0) FROM payments p JOIN invoices i ON i.id = "
                "p.invoice_id WHERE p.method = 'cash' AND i.status = 'completed' AND i.shift_id = " + sid) +
                  n("SELECT COALESCE(SUM(CASE kind WHEN 'received' THEN amount WHEN 'refunded' "
                    "THEN -amount ELSE 0 END), 0) FROM deposits WHERE shift_id = " + sid));
    any = true;
  }));
  // These last checks make sure the run produced shifts, completed sales and deposits; otherwise
  // the comparisons above would pass on empty tables.
  EXPECT_TRUE(any);
  EXPECT_GT(n("SELECT count(*) FROM invoices WHERE status = 'completed'"), 0);
  EXPECT_GT(n("SELECT count(*) FROM deposits"), 0);
}

}  // namespace
}  // namespace tarvo::sales
