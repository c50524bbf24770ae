/*
 * Checks how a sale is paid, first the arithmetic of split_payments alone, then the whole pay call
 * against a test shop's database. In the database tests a scan puts a variant on the open invoice
 * of the actor's device, direct SQL or a setting bends that invoice into the case wanted, and
 * pay_with completes or refuses it. Results are read from the returned view and from the tables;
 * for refusals, table counts taken before and after must match. Stored money is whole piasters,
 * while typed amounts are decimal strings in pounds, so "50" is 5000. GoogleTest builds a new
 * fixture for each test, so tests share no invoices or settings.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/base/money.h"
#include "core/cash/shifts.h"
#include "core/parties/customers.h"
#include "core/people/overrides.h"
#include "core/sales/sales.h"
#include "core/shop/settings.h"
#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/probes.h"
#include "testing/stock_shop.h"

namespace tarvo::sales {
namespace complete_test {

using testing::field_names;
using testing::StockItem;
using testing::StockShop;

// Dereferences the parse result unchecked, so it is for well-formed date literals.
time::Date D(std::string_view s) { return *time::parse_date(s); }
// A fixed day passed to scan and pay keeps expiry results independent of the clock: a batch
// expiring 2026-03-01 is expired here, one from 2027 is not.
const time::Date kToday = D("2026-03-10");
constexpr const char* kPin = "2468";

// The amount stays text because parsing and rejecting it is part of what split_payments is tested
// for.
PaymentInput row(PaymentMethod m, std::string amount) { return {m, std::move(amount)}; }

// Cash due is the total less prepaid money and rows, then rounded to the nearest multiple of the
// step. With step 25, 12337 is 12 above 12325 and goes down, 12338 is 12 below 12350 and goes up.
// Exactly half goes up: 12350 on step 100 becomes 12400. Step 0 leaves the amount as it is.
TEST(SplitPayments, CashIsWhatIsLeftRoundedToTheStep) {
  struct Case {
    std::int64_t total, prepaid, step;
    std::vector<PaymentInput> rows;
    std::string tendered;
    // The rounding is signed, cash_rounded minus cash_due, and change is cash_tendered minus
    // cash_rounded. For the card case: 12000 - 5000 = 7000 due, 10000 handed over, 3000 back.
    std::int64_t cash_due, cash_rounded, rounding, cash_tendered, change;
  };
  const std::vector<Case> cases = {
      {12340, 0, 25, {}, "", 12340, 12350, 10, 12350, 0},
      {12337, 0, 25, {}, "", 12337, 12325, -12, 12325, 0},
      {12338, 0, 25, {}, "", 12338, 12350, 12, 12350, 0},
      {12350, 0, 100, {}, "", 12350, 12400, 50, 12400, 0},
      {12340, 0, 0, {}, "", 12340, 12340, 0, 12340, 0},
      {12000, 0, 50, {row(PaymentMethod::Card, "50")}, "100", 7000, 7000, 0, 10000, 3000},
      // Rows covering the total leave no cash; tendered cash is all change.
      {12000, 0, 25, {row(PaymentMethod::Card, "70"), row(PaymentMethod::Wallet, "50")}, "5",
       0, 0, 0, 500, 500},
      // A deposit already paid lowers what is due.
      {10000, 2000, 0, {}, "", 8000, 8000, 0, 8000, 0},
      {10000, 10000, 25, {}, "", 0, 0, 0, 0, 0},
      // Ten piasters round to nothing on a quarter step.
      {10, 0, 25, {}, "", 10, 0, -10, 0, 0},
  };
  for (const auto& c : cases) {
    PayInput in{c.rows, c.tendered, std::nullopt};
    auto s = split_payments(c.total, c.prepaid, in, c.step);
    ASSERT_TRUE(s) << c.total << ": " << error::diagnostic(s.error());
    EXPECT_EQ(s->cash_due, c.cash_due) << c.total;
    EXPECT_EQ(s->cash_rounded, c.cash_rounded) << c.total;
    EXPECT_EQ(s->rounding, c.rounding) << c.total;
    EXPECT_EQ(s->cash_tendered, c.cash_tendered) << c.total;
    EXPECT_EQ(s->change, c.change) << c.total;
    // Prepaid money counts at most up to the total. The largest case here is 10000 prepaid on
    // 10000, which leaves no cash to round.
    EXPECT_EQ(s->prepaid_applied, std::min(c.total, c.prepaid));
    EXPECT_EQ(s->rows.size(), c.rows.size());
  }
}

// A bad row does not stop the checks: the errors come back together, in row order, each named by
// its zero-based row index, with the tendered cash last.
TEST(SplitPayments, CollectsEveryFieldError) {
  // Four ways a row can fail: cash typed as a row, a zero amount, a third decimal, and an exchange
  // row, which a caller may not send since that credit comes from the invoice.
  PayInput in{{row(PaymentMethod::Cash, "10"), row(PaymentMethod::Card, "0"),
               row(PaymentMethod::Wallet, "1.234"), row(PaymentMethod::Exchange, "5")},
              "1",
              std::nullopt};
  auto s = split_payments(12000, 0, in, 0);
  ASSERT_FALSE(s);
  EXPECT_EQ(field_names(s.error()),
            (std::vector<std::string>{"payments.0.method", "payments.1.amount", "payments.2.amount",
                                      "payments.3.method", "cash_tendered"}));
  EXPECT_EQ(s.error().fields()[0].message, "اختار كارت أو محفظة هنا؛ الكاش بيتحسب لوحده.");
  EXPECT_EQ(s.error().fields()[1].message, "اكتب مبلغ أكبر من صفر أو شيل السطر ده.");
  // The shortfall shows that refused rows pay nothing: the whole 120.00 is still due in cash, 1.00
  // was given, so 119.00 is missing.
  EXPECT_EQ(s.error().fields()[4].message,
            "المبلغ أقل من المطلوب بـ 119.00 ج.م. اكتب المبلغ اللي العميل دفعه كاش.");

  // Both rows are valid alone, but 120 + 10 exceeds the 120.00 due, so the single error is put on
  // "payments" as a whole and not on one row.
  PayInput over{{row(PaymentMethod::Card, "120"), row(PaymentMethod::Wallet, "10")}, "", {}};
  auto o = split_payments(12000, 0, over, 25);
  ASSERT_FALSE(o);
  ASSERT_EQ(o.error().fields().size(), 1u);
  EXPECT_EQ(o.error().fields()[0].field, "payments");
  EXPECT_EQ(o.error().fields()[0].message,
            "المدفوع بالكارت والمحفظة والآجل أكبر من المطلوب (120.00 ج.م). صلّح المبلغ.");
}

class Pay : public ::testing::Test {
 protected:
  // Must stay the first member: db, owner and clerk are initialised from it, and C++ initialises
  // members in declaration order.
  StockShop shop;
  Db& db = shop.db();
  Actor owner = shop.admin();
  Actor clerk = shop.clerk();

  // Tests that go past a limit pass this PIN to pay, so it has to be stored before any of them
  // runs.
  void SetUp() override { ASSERT_TRUE(overrides::set_owner_pin(db, owner, kPin, kPin)); }

  // A variant with real stock (batch and movement) at the given cost.
  std::int64_t item(const std::string& barcode, std::int64_t price, std::int64_t stock = 50,
                    std::int64_t cost = 600, std::optional<std::string> expiry = std::nullopt) {
    StockItem s;
    s.product = "كريم " + barcode;
    s.barcode = barcode;
    s.price = price;
    s.cost = cost;
    auto id = shop.item(s);
    // With stock 0 the variant gets no batch at all, which lets a test receive its own, such as an
    // expired one.
    if (stock > 0) receive(id, stock, cost, expiry);
    return id;
  }

  void receive(std::int64_t variant, std::int64_t qty, std::int64_t cost,
               std::optional<std::string> expiry = std::nullopt) {
    // The receipt time is the same for every batch, so batches of one variant differ here by
    // expiry, cost and quantity, not by age.
    shop.receive_batch(variant, qty, cost, std::move(expiry), "2026-01-01T08:00:00.000Z");
  }

  // Adds to the invoice already open on the actor's device, or opens one. A failed scan is
  // recorded as a test failure and gives an empty view, so the error is never dereferenced.
  InvoiceView scan(const Actor& a, std::string_view code) {
    auto v = scan_barcode(db, a, code, std::nullopt, kToday);
    EXPECT_TRUE(v) << (v ? "" : error::diagnostic(v.error()));
    return v ? *v : InvoiceView{};
  }

  // No invoice is passed: pay finds the one open on the actor's device. The defaults mean an exact
  // cash sale without request key or PIN. The Result is returned unchecked because many tests
  // expect a refusal.
  Result<InvoiceView> pay_with(const Actor& a, std::vector<PaymentInput> rows,
                               std::string tendered = "",
                               std::optional<std::string> key = std::nullopt,
                               std::optional<std::string_view> pin = std::nullopt) {
    return pay(db, a, PayInput{std::move(rows), std::move(tendered), std::move(key)}, pin, kToday);
  }

  std::int64_t n(const std::string& sql) { return shop.scalar(sql); }

  // The rows a completed sale writes, summed: a refused payment leaves them all as they were.
  std::vector<std::int64_t> written() {
    // Order matters at the end: the count of completed invoices must stay last, as the request key
    // test reads it with back(). Settings and the audit log are not counted, so a change there has
    // to be checked separately.
    return {n("SELECT count(*) FROM payments"), n("SELECT count(*) FROM stock_movements"),
            n("SELECT count(*) FROM invoice_line_stock"), n("SELECT count(*) FROM shifts"),
            n("SELECT count(*) FROM request_keys"), n("SELECT count(*) FROM stock_deficits"),
            n("SELECT count(*) FROM invoices WHERE status = 'completed'")};
  }

  // Without a limit the column is set to NULL, and the tests then sell on credit without a PIN.
  std::int64_t customer(std::optional<std::int64_t> limit = std::nullopt) {
    auto id = testing::add_customer(db, "هالة", "01012345678");
    EXPECT_TRUE(db.exec("UPDATE customers SET credit_limit = ?1 WHERE id = ?2", limit, id));
    return id;
  }

  // Sets the customer by SQL, so the invoice must already exist; tests call it between the scan
  // and the payment.
  void put_on_invoice(std::int64_t invoice, std::int64_t customer_id) {
    ASSERT_TRUE(db.exec("UPDATE invoices SET customer_id = ?1 WHERE id = ?2", customer_id, invoice));
  }
};

TEST_F(Pay, CashSaleWithQuarterRounding) {
  ASSERT_TRUE(settings::put(db, "sales.cash_rounding", "quarter"));
  auto v = item("111", 12340, 5, 700);
  auto open = scan(clerk, "111");
  auto done = pay_with(clerk, {});
  ASSERT_TRUE(done) << error::diagnostic(done.error());
  EXPECT_EQ(done->id, open.id);
  EXPECT_EQ(done->status, InvoiceStatus::Completed);
  EXPECT_EQ(done->total, 12340);
  // The total keeps the price of the goods, 12340, while paid_total is the money taken, 12350;
  // cash_rounding holds the 10 between them.
  EXPECT_EQ(done->paid_total, 12350);
  EXPECT_EQ(done->cash_rounding, 10);
  EXPECT_EQ(done->cash_tendered, 12350);
  EXPECT_EQ(done->change_due, 0);
  EXPECT_EQ(done->cost_total, 700);
  EXPECT_EQ(done->completed_by_name, clerk.user_name);
  EXPECT_EQ(done->payments, (std::vector<PaidTotal>{{PaymentMethod::Cash, 12350}}));
  ASSERT_TRUE(done->shift_id);
  // No shift was opened beforehand, so the payment itself opened one, on the clerk's device, and
  // left it open.
  EXPECT_EQ(n("SELECT device = '" + clerk.device + "' AND closed_at IS NULL FROM shifts WHERE id = " +
              std::to_string(*done->shift_id)),
            1);
  // The variant's stock count and the sum of its batches are kept apart, so both must fall from 5
  // to 4.
  EXPECT_EQ(shop.on_hand(v), 4);
  EXPECT_EQ(shop.batch_sum(v), 4);
  // The movement points at the invoice by its number, not its id, and its delta is negative for a
  // sale.
  EXPECT_EQ(n("SELECT -qty_delta FROM stock_movements WHERE kind = 'sale' AND ref = 'invoice:" +
              std::to_string(done->number) + "'"),
            1);
  EXPECT_EQ(n("SELECT completed_by FROM invoices WHERE id = " + std::to_string(done->id)),
            clerk.user_id);
  EXPECT_EQ(testing::audit_count(db, "sale.negative_stock"), 0);
}

// The read ahead of a pay walks, on its own, every index entry the pay
// rewrites that its scans left unread, each through the index the pay
// writes (a full pass would read what the pay never needs).
TEST_F(Pay, ItsReadAheadWalksTheEntriesThePayRewrites) {
  item("111", 1500, 5, 600, "2027-01-01");
  // This variant gets two batches and is sold once before the plans are read, so the tables of
  // past sales and batch use hold rows when ANALYZE gathers statistics.
  const auto v2 = item("222", 2500, 5, 700, "2027-02-01");
  receive(v2, 3, 650, "2027-03-01");
  scan(clerk, "222");
  ASSERT_TRUE(pay_with(clerk, {}));
  scan(clerk, "111");
  scan(clerk, "222");
  // SQLite may choose another index once ANALYZE has stored statistics, so the plans are checked
  // without them and again with them.
  for (bool statistics : {false, true}) {
    if (statistics) {
      ASSERT_TRUE(db.exec_script("ANALYZE"));
    }
    std::string plan;
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail. The space added after it lets an
    // index name at the very end of a detail match the search below, which wants a space on both
    // sides so that a longer name cannot pass for a shorter one.
    ASSERT_TRUE(db.each(std::string("EXPLAIN QUERY PLAN ") + kPayReadAheadLines,
                        [&](const Stmt& st) { plan += st.text(3) + " \n"; }, clerk.device));
    for (const char* sql : kPayReadAheadLookUps)
      ASSERT_TRUE(db.each(std::string("EXPLAIN QUERY PLAN ") + sql, [&](const Stmt& st) { plan += st.text(3) + " \n"; },
                          v2));
    for (const char* index : {"invoices_one_open_per_device", "stock_movements_variant", "variants_in_stock",
                              "variant_last_sales_sold", "batches_open_value", "batches_expiry_variant",
                              "invoice_line_stock_batch_cost"})
      EXPECT_NE(plan.find(std::string(" ") + index + " "), std::string::npos) << index << "\n" << plan;
    // SQLite writes SCAN for a walk over a whole table or index and SEARCH for a keyed look-up, so
    // one SCAN means the read ahead grows with the shop's data.
    EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
    EXPECT_TRUE(read_ahead_pay(db, clerk));
  }
  // The cart must still be payable after the read ahead has run on it twice.
  ASSERT_TRUE(pay_with(clerk, {}));
}

// A scan's read ahead runs for a code the shop holds and one it does not.
TEST_F(Pay, AScansReadAheadReadsForAnyCode) {
  item("111", 1500, 5, 600, "2027-01-01");
  scan(clerk, "111");
  for (const char* code : {"111", "999"}) EXPECT_TRUE(read_ahead_scan(db, clerk, code)) << code;
}

TEST_F(Pay, CardAndCashWithChange) {
  item("222", 6000);
  scan(clerk, "222");
  scan(clerk, "222");
  auto done = pay_with(clerk, {row(PaymentMethod::Card, "50")}, "100");
  ASSERT_TRUE(done) << error::diagnostic(done.error());
  // Two scans of 6000 make 12000. The cash row holds the 7000 the sale keeps, not the 10000 handed
  // over; the tendered cash and the change have their own fields.
  EXPECT_EQ(done->payments, (std::vector<PaidTotal>{{PaymentMethod::Card, 5000},
                                                    {PaymentMethod::Cash, 7000}}));
  EXPECT_EQ(done->cash_tendered, 10000);
  EXPECT_EQ(done->change_due, 3000);
  EXPECT_EQ(done->paid_total, 12000);
}

TEST_F(Pay, RefusalsWriteNothingAndLeaveTheInvoiceOpen) {
  item("333", 1000, 2);
  EXPECT_EQ(testing::refused(pay_with(clerk, {})).text(), "مفيش فاتورة مفتوحة. امسح أول صنف الأول.");
  auto open = scan(clerk, "333");
  const auto before = written();

  // The cart has no customer, so the credit row is refused. The index in the field name is the
  // row's place in the input, 1, after the valid card row.
  auto credit = pay_with(clerk, {row(PaymentMethod::Card, "2"), row(PaymentMethod::Credit, "3")});
  ASSERT_FALSE(credit);
  ASSERT_EQ(credit.error().fields().size(), 1u);
  EXPECT_EQ(credit.error().fields()[0].field, "payments.1.method");
  EXPECT_EQ(credit.error().fields()[0].message,
            "البيع بالآجل لازم يكون على اسم عميل. اختار العميل الأول.");

  auto bad = pay_with(clerk, {row(PaymentMethod::Cash, "10")});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ErrorKind::Validation));

  // The key is checked last, so everything before it ran and was undone.
  auto long_key = pay_with(clerk, {}, "", std::string(101, 'k'));
  ASSERT_FALSE(long_key);
  ASSERT_EQ(long_key.error().fields().size(), 1u);
  EXPECT_EQ(long_key.error().fields()[0].field, "request_key");
  EXPECT_EQ(long_key.error().fields()[0].message, "مفتاح الطلب طويل أوي.");

  EXPECT_EQ(written(), before);
  auto still = invoice_view(db, open.id, kToday);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, InvoiceStatus::Open);
  // The chain of completed invoices must not move either: neither the invoice nor the setting may
  // hold a link after a refusal.
  EXPECT_EQ(still->previous_uuid, std::nullopt);
  EXPECT_EQ(settings::get(db, "invoice.last_completed_uuid").value(), std::nullopt);
}

TEST_F(Pay, HandoverRequiredRollsBackTheWholeSale) {
  ASSERT_TRUE(settings::put(db, "shifts.drawer_handover", "1"));
  item("444", 1000, 3);
  Actor other = testing::add_cashier(db, "سمر", clerk.device);
  {
    // The shift is opened for another cashier on the clerk's device and committed, so the drawer
    // belongs to someone else when the clerk pays.
    auto tx = db.begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(shifts::ensure_open_shift(db, other));
    ASSERT_TRUE(tx->commit());
  }
  scan(clerk, "444");
  const auto before = written();
  auto r = pay_with(clerk, {});
  ASSERT_FALSE(r);
  // With the handover setting on, the clerk may not sell into the other cashier's shift, and the
  // refusal must leave no stock movement, payment or key behind.
  EXPECT_TRUE(r.error().is(ErrorKind::HandoverRequired));
  EXPECT_EQ(written(), before);
}

TEST_F(Pay, RequestKeyAnswersTheFirstSaleAndOnlyItsSender) {
  item("555", 1500);
  auto first = scan(clerk, "555");
  auto done = pay_with(clerk, {}, "", std::string("key-1"));
  ASSERT_TRUE(done);
  // A new cart on the device does not change what the key answers.
  scan(clerk, "555");
  const auto before = written();
  // The repeat sends different rows and a new cart is open, yet the stored key wins: the first
  // invoice comes back, the rows are ignored and the new cart stays unpaid.
  auto again = pay_with(clerk, {row(PaymentMethod::Card, "1")}, "", std::string("key-1"));
  ASSERT_TRUE(again) << error::diagnostic(again.error());
  EXPECT_EQ(again->id, first.id);
  EXPECT_EQ(again->status, InvoiceStatus::Completed);
  EXPECT_EQ(written(), before);

  // The same key from another user, or another device of the same user.
  Actor stranger = testing::add_cashier(db, "سمر", clerk.device);
  // Same user, different device: the key belongs to the pair, so changing either half is refused.
  Actor moved = clerk;
  moved.device = "تابلت";
  for (const Actor& a : {stranger, moved}) {
    auto r = pay_with(a, {}, "", std::string("key-1"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kKeyOtherOperation);
  }
  // A key stored by another kind of operation.
  ASSERT_TRUE(store_request_key(db, clerk, "key-2", "cancel", first.id));
  auto other_kind = pay_with(clerk, {}, "", std::string("key-2"));
  ASSERT_FALSE(other_kind);
  EXPECT_EQ(other_kind.error().text(), kKeyOtherOperation);
  // Only the completed count is compared, because storing key-2 above has already raised the count
  // of request keys.
  EXPECT_EQ(written().back(), before.back());
}

TEST_F(Pay, RequestKeyBoundToItsTarget) {
  ASSERT_TRUE(db.exec("INSERT INTO invoices (uuid, number, kind, status, device, created_at, "
                      "created_by_name) VALUES ('u-9', 900, 'sale', 'held', 'x', 'now', 'x')"));
  const std::int64_t id = db.last_insert_rowid();
  ASSERT_TRUE(store_request_key(db, clerk, "c-1", "cancel", id));
  auto same = check_request_key(db, clerk, "c-1", "cancel", id);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, std::optional<std::int64_t>(id));
  // The kind and the key match, but the target is another invoice. Answering with the stored id
  // would report the wrong invoice as cancelled, so this is an error.
  auto other = check_request_key(db, clerk, "c-1", "cancel", id + 1);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), kKeyOtherOperation);
  EXPECT_EQ(check_request_key(db, clerk, "", "cancel", id).value(), std::nullopt);
  // A key never stored is not an error: it gives no id, which tells the caller that nothing has
  // been done under it yet.
  EXPECT_EQ(check_request_key(db, clerk, "unknown", "cancel", id).value(), std::nullopt);
}

TEST_F(Pay, CreditGoesOnTheCustomersAccount) {
  item("666", 10000);
  auto open = scan(clerk, "666");
  auto c = customer();
  put_on_invoice(open.id, c);
  // An older unallocated payment credit pays the new sale at once.
  ASSERT_TRUE(db.exec("INSERT INTO customer_credits (customer_id, kind, amount, method, device, "
                      "user_name, created_at) VALUES (?1, 'payment', 1000, 'cash', 'x', 'x', "
                      "'2026-01-01T00:00:00.000Z')",
                      c));
  auto done = pay_with(clerk, {row(PaymentMethod::Credit, "30")});
  ASSERT_TRUE(done) << error::diagnostic(done.error());
  EXPECT_EQ(done->credit_amount, 3000);
  // Credit counts as paid on the invoice: 3000 on account and 7000 in cash make the full 10000.
  EXPECT_EQ(done->paid_total, 10000);
  EXPECT_EQ(done->payments, (std::vector<PaidTotal>{{PaymentMethod::Credit, 3000},
                                                    {PaymentMethod::Cash, 7000}}));
  // The older payment of 1000 is set against the 3000 of credit, so 2000 is still owed, both on
  // this invoice and in the customer's balance.
  EXPECT_EQ(done->credit_due, 2000);
  auto cust = customers::get(db, c);
  ASSERT_TRUE(cust);
  EXPECT_EQ(cust->balance, 2000);
}

TEST_F(Pay, CreditBeyondTheLimitNeedsTheOwnersPin) {
  item("777", 10000);
  auto open = scan(clerk, "777");
  auto c = customer(5000);
  put_on_invoice(open.id, c);
  const auto before = written();
  auto r = pay_with(clerk, {row(PaymentMethod::Credit, "60")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::OverrideRequired));
  EXPECT_EQ(written(), before);

  auto wrong = pay_with(clerk, {row(PaymentMethod::Credit, "60")}, "", std::nullopt, "0000");
  ASSERT_FALSE(wrong);
  // The failed attempt is counted although the sale was refused, so the counter must not be rolled
  // back with the payment; otherwise wrong PINs would leave no trace.
  EXPECT_EQ(n("SELECT CAST(value AS INTEGER) FROM settings WHERE key = 'override.failed_attempts'"), 1);

  auto ok = pay_with(clerk, {row(PaymentMethod::Credit, "60")}, "", std::nullopt, kPin);
  ASSERT_TRUE(ok) << error::diagnostic(ok.error());
  EXPECT_EQ(testing::audit_count(db, "sale.credit_beyond_limit"), 1);
  // The approval lets this one sale through at 6000 against a limit of 5000, and the audit entry
  // records that it did.
  EXPECT_EQ(customers::get(db, c)->balance, 6000);
}

TEST_F(Pay, PrepaidExchangeAndDeposit) {
  item("888", 10000);
  auto open = scan(clerk, "888");
  ASSERT_TRUE(db.exec("UPDATE invoices SET exchange_credit = 4000 WHERE id = ?1", open.id));
  auto done = pay_with(clerk, {row(PaymentMethod::Card, "10")});
  ASSERT_TRUE(done) << error::diagnostic(done.error());
  // Exchange credit held on the invoice becomes a payment row of its own, placed first: 4000 +
  // 1000 by card leaves 5000 in cash.
  EXPECT_EQ(done->payments, (std::vector<PaidTotal>{{PaymentMethod::Exchange, 4000},
                                                    {PaymentMethod::Card, 1000},
                                                    {PaymentMethod::Cash, 5000}}));
  EXPECT_EQ(done->paid_total, 10000);

  auto reserved = scan(clerk, "888");
  ASSERT_TRUE(db.exec("UPDATE invoices SET deposit = 2000 WHERE id = ?1", reserved.id));
  auto paid = pay_with(clerk, {});
  ASSERT_TRUE(paid);
  // A deposit gets no row here, since only 8000 is taken now, but paid_total still includes the
  // 2000 paid earlier.
  EXPECT_EQ(paid->payments, (std::vector<PaidTotal>{{PaymentMethod::Cash, 8000}}));
  EXPECT_EQ(paid->paid_total, 10000);
}

TEST_F(Pay, PrepaidBeyondTheTotalIsRefused) {
  item("999", 10000);
  auto open = scan(clerk, "999");
  ASSERT_TRUE(db.exec("UPDATE invoices SET exchange_credit = 10500 WHERE id = ?1", open.id));
  auto r = pay_with(clerk, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "قيمة المرتجع (105.00 ج.م) أكبر من الفاتورة (100.00 ج.م). ضيف أصناف بالفرق، أو دوس «رجّع الاستبدال كاش».");
  // Together the deposit and the exchange would pay 1,000 more than the sale:
  // that money would be recorded nowhere.
  ASSERT_TRUE(db.exec("UPDATE invoices SET exchange_credit = 8000, deposit = 3000 WHERE id = ?1",
                      open.id));
  const auto before = written();
  auto both = pay_with(clerk, {});
  ASSERT_FALSE(both);
  EXPECT_TRUE(both.error().is(ErrorKind::Conflict));
  // 8000 and 3000 are each below the total of 10000, so checking them one by one would let them
  // pass; the message gives their sum, 110.00.
  EXPECT_NE(both.error().text().find("110.00"), std::string::npos);
  EXPECT_EQ(written(), before);
}

TEST_F(Pay, ShortStockBecomesADeficitWhenAllowed) {
  auto v = item("121", 1000, 2, 400);
  scan(clerk, "121");
  // Raises the quantity by SQL to 5 against 2 in stock, so the shortage is first met when paying.
  ASSERT_TRUE(db.exec("UPDATE invoice_lines SET qty = 5"));
  ASSERT_TRUE(settings::put(db, "sales.allow_negative_stock", "0"));
  const auto before = written();
  auto refused = pay_with(clerk, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "المخزون مش كفاية: «كريم 121» متاح منه 2 بس. صلّح الكمية أو استلم البضاعة الأول.");
  EXPECT_EQ(written(), before);

  ASSERT_TRUE(settings::put(db, "sales.allow_negative_stock", "1"));
  auto done = pay_with(clerk, {});
  ASSERT_TRUE(done) << error::diagnostic(done.error());
  EXPECT_EQ(shop.on_hand(v), -3);
  EXPECT_EQ(shop.open_deficit(v), 3);
  // Missing pieces are costed too: 2 from the batch at 400 and 3 on the deficit at 400 make 2000.
  // Leaving them out would give 800 and overstate the profit.
  EXPECT_EQ(done->cost_total, 2000);
  EXPECT_EQ(testing::audit_count(db, "sale.negative_stock"), 1);
  // The five pieces are split between the batch, 2, and a row tied to the deficit, 3, so the
  // line's whole quantity is accounted for.
  EXPECT_EQ(n("SELECT SUM(qty) FROM invoice_line_stock"), 5);
  EXPECT_EQ(n("SELECT count(*) FROM invoice_line_stock WHERE deficit_id IS NOT NULL AND qty = 3"), 1);
}

TEST_F(Pay, ExpiredStockNeedsTheApprovalEvenWithNegativeStockOn) {
  auto v = item("131", 1000, 0);
  receive(v, 1, 500, "2026-03-01");
  // The invoice and its line are written by SQL, not scanned, so the line reaches pay with no
  // approval for expired stock on it.
  ASSERT_TRUE(db.exec("INSERT INTO invoices (uuid, number, kind, status, device, created_at, "
                      "created_by_name) VALUES ('u-e', 901, 'sale', 'open', ?1, 'now', 'x')",
                      clerk.device));
  const std::int64_t id = db.last_insert_rowid();
  ASSERT_TRUE(db.exec("INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, "
                      "description, qty, unit_price, list_price) VALUES (?1, 1, ?2, '131', 'كريم', 1, "
                      "1000, 1000)",
                      id, v));
  auto r = pay_with(clerk, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "«كريم» محتاج يتباع من دفعة منتهية. غيّر كميته عشان تطلب موافقة صاحب المحل، أو شيله.");
  // The approval is kept on the line, not passed to pay; once it is set, the same call sells the
  // expired piece and empties the batch.
  ASSERT_TRUE(db.exec("UPDATE invoice_lines SET allow_expired = 1"));
  auto ok = pay_with(clerk, {});
  ASSERT_TRUE(ok) << error::diagnostic(ok.error());
  EXPECT_EQ(shop.batch_sum(v), 0);
}

TEST_F(Pay, InvoiceDiscountGrownByARemovalAsksAgain) {
  Actor remover = shop.cashier_with("delete_scanned_line");
  item("141", 1000);
  item("142", 1000);
  scan(remover, "141");
  auto v = scan(remover, "142");
  // 200 off two lines of 1000 is 10 % and passes without a PIN. Removing one line leaves 200 off
  // 1000, which is 20 %, so pay has to weigh the rate again and not rely on the earlier
  // acceptance.
  ASSERT_TRUE(set_invoice_discount(db, remover, {DiscountKind::Amount, "2"}, std::nullopt, kToday));
  ASSERT_TRUE(remove_line(db, remover, v.lines[1].id, std::nullopt, kToday));
  auto r = pay_with(remover, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::OverrideRequired));
  auto ok = pay_with(remover, {}, "", std::nullopt, kPin);
  ASSERT_TRUE(ok) << error::diagnostic(ok.error());
  EXPECT_EQ(ok->total, 800);
  // The audit must show the rate as it stood at payment, 2000 basis points or 20 %, and that the
  // PIN allowed it.
  EXPECT_EQ(n("SELECT count(*) FROM audit_log WHERE action = 'sale.invoice_discount' "
              "AND details LIKE '%\"rate_bps\":2000%' AND details LIKE '%\"via_pin\":true%'"),
            1);
}

// 10 % on the invoice of a line of 100.00 with 10.00 off is 9.00: the
// rate is of what the lines come to, not of their gross.
TEST_F(Pay, APercentInvoiceDiscountIsTakenOnTheNetAfterLineDiscounts) {
  item("161", 10000);
  auto v = scan(clerk, "161");
  ASSERT_TRUE(set_line_discount(db, clerk, v.lines[0].id, {DiscountKind::Amount, "10"},
                                std::nullopt, kToday));
  auto cart = set_invoice_discount(db, clerk, {DiscountKind::Percent, "10"}, std::nullopt, kToday);
  ASSERT_TRUE(cart) << error::diagnostic(cart.error());
  // 10000 - 1000 leaves 9000, and 10 % of that is 900. Both discounts add up to 1900, so 8100 is
  // due; on the gross the rate would have given 1000.
  EXPECT_EQ(cart->invoice_discount, 900);
  EXPECT_EQ(cart->discount_total, 1900);
  EXPECT_EQ(cart->total, 8100);
  // The invoice discount is shared out over the lines; with a single line, that line carries all
  // 900.
  EXPECT_EQ(cart->lines[0].invoice_discount_share, 900);
  EXPECT_EQ(cart->lines[0].net_total, 8100);

  auto done = pay_with(clerk, {});
  ASSERT_TRUE(done) << error::diagnostic(done.error());
  EXPECT_EQ(done->invoice_discount, 900);
  EXPECT_EQ(done->discount_total, 1900);
  EXPECT_EQ(done->total, 8100);
  EXPECT_EQ(done->paid_total, 8100);
  EXPECT_EQ(done->lines[0].net_total, 8100);
}

TEST_F(Pay, CompletedInvoicesFormAChain) {
  item("151", 1000);
  scan(clerk, "151");
  auto a = pay_with(clerk, {});
  scan(clerk, "151");
  auto b = pay_with(clerk, {});
  ASSERT_TRUE(a && b);
  // The first sale of a new shop has no predecessor. Each later one stores the uuid of the sale
  // completed before it, and the setting keeps the newest as the link for the next.
  EXPECT_EQ(a->previous_uuid, std::nullopt);
  EXPECT_EQ(b->previous_uuid, std::optional<std::string>(a->uuid));
  EXPECT_EQ(settings::get(db, "invoice.last_completed_uuid").value(),
            std::optional<std::string>(b->uuid));
}

// Random carts paid in random ways: every completed sale pays exactly its
// total plus the cash rounding, its stock follows its lines, and the
// customer's balance is the unpaid credit.
TEST_F(Pay, RandomSalesKeepTheInvariants) {
  // The seed is fixed and mt19937 gives the same sequence everywhere, so a failing cart comes back
  // on the next run.
  std::mt19937 rng(20261215);
  ASSERT_TRUE(settings::put(db, "sales.cash_rounding", "quarter"));
  std::vector<std::int64_t> items;
  // None of the prices (137, 1048, 1959, 2870, 3781) is a multiple of 25, so rounding is
  // exercised. Stock is 15 pieces in all against at least 40 scans, so the sales also run into
  // deficits.
  for (int i = 0; i < 5; ++i) items.push_back(item("R" + std::to_string(i), 137 + 911 * i, 3));
  auto c = customer();
  std::int64_t credit_total = 0;
  for (int sale = 0; sale < 40; ++sale) {
    const int lines = 1 + static_cast<int>(rng() % 3);
    InvoiceView v;
    for (int k = 0; k < lines; ++k) v = scan(clerk, "R" + std::to_string(rng() % items.size()));
    const bool named = rng() % 3 == 0;
    if (named) put_on_invoice(v.id, c);
    const std::int64_t total = v.total;
    std::vector<PaymentInput> rows;
    // The card takes between a fifth and a half of the total and credit a third, so together they
    // stay below it (at most five sixths) and the rows are never refused as too much.
    std::int64_t card = total / (2 + rng() % 4);
    if (rng() % 2 && card > 0) rows.push_back(row(PaymentMethod::Card, money::format_plain(card)));
    // Credit is tried only on carts that have the customer, as it would be refused without one.
    const bool on_credit = named && rng() % 2;
    if (on_credit) rows.push_back(row(PaymentMethod::Credit, money::format_plain(total / 3)));
    auto done = pay_with(clerk, rows);
    ASSERT_TRUE(done) << error::diagnostic(done.error());
    if (on_credit) credit_total += total / 3;
    std::int64_t paid = 0;
    for (const auto& p : done->payments) paid += p.amount;
    EXPECT_EQ(paid, done->paid_total);
    EXPECT_EQ(done->paid_total, done->total + done->cash_rounding);
  }
  for (auto v : items) shop.expect_stock_balanced(v);
  // Each piece sold must be traced to a batch or a deficit, and the same quantity must have left
  // through sale movements.
  EXPECT_EQ(n("SELECT COALESCE(SUM(qty), 0) FROM invoice_lines"),
            n("SELECT COALESCE(SUM(qty), 0) FROM invoice_line_stock"));
  EXPECT_EQ(n("SELECT COALESCE(SUM(qty), 0) FROM invoice_lines"),
            -n("SELECT COALESCE(SUM(qty_delta), 0) FROM stock_movements WHERE kind = 'sale'"));
  // Nothing is repaid during the run and the customer starts with no balance, so the balance is
  // the plain sum of the credit rows.
  EXPECT_EQ(customers::get(db, c)->balance, credit_total);
  // One shift took every sale; its drawer expects exactly the cash rows.
  auto summary = shifts::compute_day_summary(db, n("SELECT MAX(id) FROM shifts"));
  ASSERT_TRUE(summary);
  EXPECT_EQ(n("SELECT count(*) FROM shifts"), 1);
  EXPECT_EQ(summary->expected_cash,
            n("SELECT COALESCE(SUM(amount), 0) FROM payments WHERE method = 'cash'"));
  // The cash is worked out a second way, from the invoices: what was sold plus rounding, less
  // credit and card, the only other methods used here.
  EXPECT_EQ(n("SELECT COALESCE(SUM(amount), 0) FROM payments WHERE method = 'cash'"),
            n("SELECT COALESCE(SUM(total + cash_rounding - credit_amount), 0) FROM invoices") -
                n("SELECT COALESCE(SUM(amount), 0) FROM payments WHERE method = 'card'"));
}

}  // namespace
}  // namespace tarvo::sales
