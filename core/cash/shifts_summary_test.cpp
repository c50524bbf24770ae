/*
 * These tests check how a shift's figures are computed, stored, exposed and reported, using a
 * database built fresh for every test. Many tests write invoices and drawer movements straight
 * into the tables, then ask the shift code for a summary, events or signals and compare exact
 * piaster amounts. Others drive the full path of opening, handing over and closing a shift, and
 * then look at the stored summary, the treasury balance and the audit log. Typed amounts are
 * strings in pounds, while stored amounts are integers in piasters, so "300" becomes 30000.
 * Helpers share one invoice counter, so the order of calls decides the invoice numbers that some
 * tests expect.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/base/time.h"
#include "core/cash/shifts.h"
#include "core/cash/treasury.h"
#include "core/shop/settings.h"
#include "testing/cash_fixtures.h"
#include "testing/shop.h"

namespace tarvo::shifts {
namespace shifts_summary_test {

using testing::Shop;

// A payment to attach to an invoice. The amount is positive even for a return; the invoice's kind
// decides whether it counts as received or refunded.
struct Pay {
  const char* method;
  std::int64_t amount;
};

// The helpers insert rows directly, so a test can create states and times that the normal sale
// flow would not give it on demand. They do not check that the parts agree, for example that
// payments add up to the invoice total.
class DaySummaryTest : public ::testing::Test {
 protected:
  Shop shop;
  // Members are initialised in declaration order: the shop first, then the reference into it, then
  // the actors inserted through that reference. Reordering them would use the database before it
  // exists.
  Db& db = shop.db();
  Actor owner = testing::add_owner(db);
  Actor mona = testing::add_cashier(db, "منى");
  Actor sara = testing::add_cashier(db, "سارة");
  // Supplies both the uuid and the number of each invoice. It starts at 1 in every test, which is
  // why a test can expect number 1 or 5 in a message or event.
  std::int64_t next_number = 1;

  // The line and removal helpers refer to variant 1, and the variant refers to product 1, so these
  // two inserts must be the first into their tables.
  void SetUp() override {
    ASSERT_TRUE(db.exec("INSERT INTO products (name, created_at, updated_at) VALUES ('p', ?1, ?1)", kAt));
    ASSERT_TRUE(db.exec("INSERT INTO variants (product_id, sku, cost_piasters, price_piasters, created_at, "
                        "updated_at) VALUES (1, 'S1', 1, 2, ?1, ?1)",
                        kAt));
  }
  // One creation time shared by the inserted rows. Tests that depend on time windows set their own
  // cancellation or removal times instead.
  static constexpr const char* kAt = "2026-03-01T08:00:00.000Z";

  void set(std::string_view key, std::string_view v) { ASSERT_TRUE(settings::put(db, key, v)); }
  // ensure_open_shift runs inside a transaction that is committed here. If the actor's device
  // already has an open shift, its id comes back instead of a new one; with handover switched on,
  // the call also claims a drawer nobody holds.
  std::int64_t shift_of(const Actor& a) {
    auto tx = db.begin().value();
    auto id = ensure_open_shift(db, a).value();
    EXPECT_TRUE(tx.commit());
    return id;
  }
  // Inserts one invoice with its payments and returns the row id. The completing user is filled in
  // just for status "completed" and stays NULL otherwise. Checks use EXPECT because the ASSERT
  // macros can't be used in a function that returns a value.
  std::int64_t invoice(const Actor& by, std::optional<std::int64_t> shift, const char* kind,
                       const char* status, std::int64_t total, std::int64_t cost = 0,
                       std::vector<Pay> pays = {}, std::int64_t discount = 0, std::int64_t rounding = 0,
                       std::int64_t credit = 0) {
    const std::int64_t n = next_number++;
    EXPECT_TRUE(db.exec(
        "INSERT INTO invoices (uuid, number, kind, status, device, shift_id, created_at, created_by, "
        "created_by_name, completed_by, completed_by_name, total, cost_total, discount_total, "
        "cash_rounding, credit_amount) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
        "?14, ?15, ?16)",
        "u" + std::to_string(n), n, kind, status, by.device, shift, kAt, by.user_id, by.user_name,
        std::string(status) == "completed" ? std::optional<std::int64_t>(by.user_id) : std::nullopt,
        std::string(status) == "completed" ? std::optional<std::string>(by.user_name) : std::nullopt,
        total, cost, discount, rounding, credit));
    // Read the id before inserting payments, since each of those inserts changes the last rowid.
    const std::int64_t id = db.last_insert_rowid();
    for (const Pay& p : pays) {
      EXPECT_TRUE(db.exec("INSERT INTO payments (invoice_id, method, amount, created_at) VALUES (?1, ?2, ?3, ?4)",
                          id, p.method, p.amount, kAt));
    }
    return id;
  }
  // The invoice is left without a shift id, so a summary can find it just by cancellation time and
  // device.
  void cancel(const Actor& by, std::string_view at, std::int64_t total) {
    auto id = invoice(by, std::nullopt, "sale", "cancelled", total);
    ASSERT_TRUE(db.exec("UPDATE invoices SET cancelled_at = ?1, cancelled_by = ?2, cancelled_by_name = ?3, "
                        "cancel_reason = 'زبون مشي' WHERE id = ?4",
                        at, by.user_id, by.user_name, id));
  }
  // The line number is fixed at 1, so this suits one call per invoice.
  void line(std::int64_t invoice_id, std::int64_t qty) {
    ASSERT_TRUE(db.exec("INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, description, "
                        "qty, unit_price, list_price) VALUES (?1, 1, 1, 'X', 'x', ?2, 100, 100)",
                        invoice_id, qty));
  }
  // Quantity and value are independent arguments, so tests can tell which one a figure was built
  // from. The approver's name is fixed and comes back in the event list.
  void removal(const Actor& by, std::int64_t invoice_id, std::string_view at, std::int64_t qty,
               std::int64_t value) {
    ASSERT_TRUE(db.exec("INSERT INTO sale_removals (invoice_id, variant_id, description, kind, qty, unit_price, "
                        "value, user_id, user_name, device, approved_by, via_pin, at) "
                        "VALUES (?1, 1, 'شامبو', 'line_removed', ?2, 100, ?3, ?4, ?5, ?6, 'صاحب المحل', 1, ?7)",
                        invoice_id, qty, value, by.user_id, by.user_name, by.device, at));
  }
  // A query that yields no value reads as 0.
  std::int64_t count(const std::string& sql) { return db.one<std::int64_t>(sql).value().value_or(0); }
};

TEST_F(DaySummaryTest, EmptyShiftExpectsItsFloat) {
  auto s = open_shift(db, owner, {"300"}).value();
  auto sum = compute_day_summary(db, s.id).value();
  // Comparing the whole struct also proves that every figure not set here keeps its default in an
  // empty shift.
  DaySummary want;
  want.opening_float = 30000;
  want.expected_cash = 30000;
  EXPECT_EQ(sum, want);
  auto missing = compute_day_summary(db, 999);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
}

// Sales are 10000 + 4000 and the return is 3000, so net sales are 11000. Cost is 6000 + 1000 -
// 2000 = 5000, leaving a profit of 6000. The return's discount of 99 is not part of the 300.
TEST_F(DaySummaryTest, InvoiceFiguresAndMethodOrder) {
  auto shift = shift_of(mona);
  // Payments are listed out of order on purpose: the summary must put them in its own fixed order,
  // not in insertion order.
  invoice(mona, shift, "sale", "completed", 10000, 6000, {{"credit", 2000}, {"exchange", 1000}, {"wallet", 500}, {"card", 1500}, {"cash", 5000}}, 300, 25, 2000);
  invoice(mona, shift, "sale", "completed", 4000, 1000, {{"cash", 4000}}, 0, -10);
  invoice(mona, shift, "return", "completed", 3000, 2000, {{"cash", 2500}, {"exchange", 500}}, 99, 0);
  invoice(mona, shift, "sale", "held", 7777, 0, {{"cash", 7777}});  // not completed: no figures
  // Has no shift id and still raises the held count to 2, so held invoices are not counted through
  // the shift they belong to.
  invoice(mona, std::nullopt, "sale", "held", 1);
  auto s = compute_day_summary(db, shift).value();
  EXPECT_EQ(s.sales_count, 2);
  EXPECT_EQ(s.sales_total, 14000);
  EXPECT_EQ(s.discount_total, 300);
  EXPECT_EQ(s.returns_count, 1);
  EXPECT_EQ(s.returns_total, 3000);
  EXPECT_EQ(s.net_sales, 11000);
  EXPECT_EQ(s.cost_total, 5000);
  EXPECT_EQ(s.gross_profit, 6000);
  EXPECT_EQ(s.cash_rounding, 15);
  EXPECT_EQ(s.credit_sales, 2000);
  EXPECT_EQ(s.held_count, 2);
  // Sales fill the first amount and returns the second, so cash is 5000 + 4000 received and 2500
  // refunded. A method used in both directions keeps one entry.
  EXPECT_EQ(s.by_method, (std::vector<MethodTotal>{{"cash", 9000, 2500}, {"card", 1500, 0}, {"wallet", 500, 0},
                                                    {"exchange", 1000, 500}, {"credit", 2000, 0}}));
  EXPECT_EQ(s.cash_received, 9000);
  EXPECT_EQ(s.cash_refunded, 2500);
  EXPECT_EQ(s.expected_cash, 6500);  // float 0 + 9000 - 2500; card, credit, exchange leave it alone
}

// Most tables get a row that must count next to one that must not, with amounts chosen so that a
// wrongly included row shows up in the result.
TEST_F(DaySummaryTest, DrawerMovementsEnterExpectedCash) {
  auto shift = shift_of(mona);
  auto cust = testing::add_customer(db, "عميل", "01012345678");
  auto supp = testing::add_supplier(db, "مورد");
  auto emp = testing::add_employee(db, "موظف");
  // A zero total gives the later rows an invoice to refer to without touching the sales or cash
  // figures.
  auto inv = invoice(mona, shift, "sale", "completed", 0);
  auto exec = [&](std::string_view sql, auto... args) { ASSERT_TRUE(db.exec(sql, args...)) << sql; };
  // Customer payments take cash and card, 700 + 300 = 1000, but just the 700 in cash reaches the
  // drawer. The 'return' credit of 999 enters neither figure.
  exec("INSERT INTO customer_credits (customer_id, kind, amount, method, shift_id, device, user_name, created_at) "
       "VALUES (?1, 'payment', 700, 'cash', ?2, 'd', 'u', ?3), (?1, 'payment', 300, 'card', ?2, 'd', 'u', ?3), "
       "(?1, 'return', 999, NULL, ?2, 'd', 'u', ?3)", cust, shift, kAt);
  // Only the payment whose source is the drawer counts; the 5000 from the treasury never passed
  // through it.
  exec("INSERT INTO supplier_payments (supplier_id, amount, source, shift_id, device, user_name, created_at) "
       "VALUES (?1, 200, 'drawer', ?2, 'd', 'u', ?3), (?1, 5000, 'treasury', ?2, 'd', 'u', ?3)", supp, shift, kAt);
  exec("INSERT INTO expenses (at, category, amount, source, shift_id, device, user_name, created_at) "
       "VALUES (?2, 'شاي', 50, 'drawer', ?1, 'd', 'u', ?2)", shift, kAt);
  // Received minus refunded gives 1000 - 400 = 600. A kept deposit moves no cash, so its 77 is
  // left out.
  exec("INSERT INTO deposits (invoice_id, kind, amount, shift_id, device, user_name, at) VALUES "
       "(?1, 'received', 1000, ?2, 'd', 'u', ?3), (?1, 'refunded', 400, ?2, 'd', 'u', ?3), "
       "(?1, 'kept', 77, ?2, 'd', 'u', ?3)", inv, shift, kAt);
  // An advance leaves the drawer when it is paid, so the approved one is ignored.
  exec("INSERT INTO employee_requests (employee_id, kind, status, amount, created_by, created_at, shift_id) "
       "VALUES (?1, 'advance', 'paid', 600, 'u', ?3, ?2), (?1, 'advance', 'approved', 9999, 'u', ?3, ?2)",
       emp, shift, kAt);
  // A repayment into the drawer reduces the advances figure, 600 - 100 = 500. One taken through
  // payroll brings in no cash.
  exec("INSERT INTO advance_repayments (employee_id, amount, source, shift_id, user_name, at) VALUES "
       "(?1, 100, 'drawer', ?2, 'u', ?3), (?1, 999, 'payroll', ?2, 'u', ?3)", emp, shift, kAt);
  exec("INSERT INTO insurance_payments (amount, source, shift_id, user_name, at) VALUES (80, 'drawer', ?1, 'u', ?2)",
       shift, kAt);
  exec("INSERT INTO opening_balances (customer_id, amount, as_of, at, created_at, user_name) "
       "VALUES (?1, 1, '2026-01-01', ?2, ?2, 'u')", cust, kAt);
  // Receipts add and payments subtract: 900 - 150 = 750. The third voucher has no entry id and is
  // left out although its source is the drawer.
  exec("INSERT INTO vouchers (kind, number, customer_id, amount, source, shift_id, entry_id, device, user_name, "
       "created_at) VALUES ('receipt', 1, ?1, 900, 'drawer', ?2, 1, 'd', 'u', ?3), "
       "('payment', 2, ?1, 150, 'drawer', ?2, 1, 'd', 'u', ?3), ('receipt', 3, ?1, 5555, 'drawer', ?2, NULL, 'd', 'u', ?3)",
       cust, shift, kAt);
  // Must precede the edit payments, which refer to edit 1.
  exec("INSERT INTO invoice_edits (invoice_id, total_before, total_after, before, after, shift_id, device, user_name, at) "
       "VALUES (?1, 0, 0, '{}', '{}', ?2, 'd', 'u', ?3)", inv, shift, kAt);
  // Edit payments carry their own sign, so the -30 is cash given back and is added as it stands.
  // The card row does not touch the drawer.
  exec("INSERT INTO sale_edit_payments (edit_id, invoice_id, method, amount, shift_id, at) VALUES "
       "(1, ?1, 'cash', -30, ?2, ?3), (1, ?1, 'card', 500, ?2, ?3)", inv, shift, kAt);
  // The released amount leaves the drawer as 120; the rounding of 5 is not added to it.
  exec("INSERT INTO exchange_releases (invoice_id, shift_id, amount, rounding, device, user_name, at) "
       "VALUES (?1, ?2, 120, 5, 'd', 'u', ?3)", inv, shift, kAt);
  auto s = compute_day_summary(db, shift).value();
  EXPECT_EQ(s.customer_payments, 1000);
  EXPECT_EQ(s.customer_cash, 700);
  EXPECT_EQ(s.supplier_cash, 200);
  EXPECT_EQ(s.drawer_expenses, 50);
  EXPECT_EQ(s.deposits_cash, 600);
  EXPECT_EQ(s.drawer_advances, 500);
  EXPECT_EQ(s.drawer_salaries, 80);
  EXPECT_EQ(s.drawer_vouchers, 750);
  EXPECT_EQ(s.edit_cash, -30);
  EXPECT_EQ(s.exchange_cash, 120);
  // Comes to 1070, with the exchange release subtracted and the negative edit added by its sign.
  EXPECT_EQ(s.expected_cash, 700 - 200 - 50 + 600 - 500 - 80 + 750 - 30 - 120);
}

TEST_F(DaySummaryTest, CancellationsAndRemovalsCountByWindow) {
  // First shift closes at 10:00; the second runs from that instant.
  auto first = shift_of(mona);
  // Setting the closing time by hand gives an exact boundary. It has to happen before the second
  // shift_of call, which would otherwise return the first shift again.
  ASSERT_TRUE(db.exec("UPDATE shifts SET closed_at = '2026-03-01T10:00:00.000Z' WHERE id = ?1", first));
  cancel(mona, "2026-03-01T09:59:59.999Z", 100);  // before the previous close
  cancel(mona, "2026-03-01T10:00:00.000Z", 200);  // exactly at it: counts
  cancel(sara, "2026-03-01T11:00:00.000Z", 300);
  // Same user and time as the row before but another device, so it stays out of this shift's count
  // and signals.
  cancel(Actor{sara.user_id, sara.user_name, sara.role, "تابلت"}, "2026-03-01T11:00:00.000Z", 400);
  auto second = shift_of(mona);
  auto inv = invoice(sara, second, "sale", "completed", 5000);
  removal(sara, inv, "2026-03-01T12:00:00.000Z", 2, 300);
  removal(sara, inv, "2026-03-01T09:00:00.000Z", 9, 900);  // earlier window
  auto s = compute_day_summary(db, second).value();
  // The 200 and the 300 count. The window includes its start and excludes its end, so the
  // cancellation at exactly 10:00 belongs to the second shift and not to both.
  EXPECT_EQ(s.cancelled_count, 2);
  EXPECT_EQ(compute_day_summary(db, first).value().cancelled_count, 1);
  ASSERT_EQ(s.by_cashier.size(), 2u);
  // Byte order of names: "سارة" before "منى".
  CashierSignals sara_sig{sara.user_id, "سارة", 1, 5000, 1, 300, 1, 2, 300, std::nullopt};
  // A cashier with no sales still gets an entry because of the cancellation. The empty last field
  // means no drawer count was charged to them, which differs from a variance of zero.
  CashierSignals mona_sig{mona.user_id, "منى", 0, 0, 1, 200, 0, 0, 0, std::nullopt};
  EXPECT_EQ(s.by_cashier[0], sara_sig);
  EXPECT_EQ(s.by_cashier[1], mona_sig);

  // Events come newest first, 12:00, 11:00 and 10:00, mixing removals and cancellations. An empty
  // name filter returns everyone's.
  auto events = shift_events(db, second, std::nullopt).value();
  ASSERT_EQ(events.size(), 3u);
  // The 5 is the invoice number: the four cancelled invoices above took 1 to 4.
  EXPECT_EQ(events[0], (ShiftEvent{"line_removed", "2026-03-01T12:00:00.000Z", "سارة", inv, 5, "شامبو", 2, 300, "صاحب المحل"}));
  EXPECT_EQ(events[1].kind, "cancelled");
  EXPECT_EQ(events[1].value, 300);
  EXPECT_EQ(events[1].detail, "زبون مشي");
  EXPECT_EQ(events[2].at, "2026-03-01T10:00:00.000Z");
  EXPECT_EQ(shift_events(db, second, "منى").value().size(), 1u);
  // A name with no events gives an empty list, while an unknown shift is an error.
  EXPECT_TRUE(shift_events(db, second, "حد تاني").value().empty());
  EXPECT_FALSE(shift_events(db, 999, std::nullopt));
}

TEST_F(DaySummaryTest, CancelledInvoiceEventCarriesItsQuantity) {
  auto shift = shift_of(mona);
  auto id = invoice(mona, std::nullopt, "sale", "cancelled", 900);
  line(id, 3);
  // Just the name of the canceller is set, not the id, and the event still appears. Its quantity
  // comes from the invoice's lines.
  ASSERT_TRUE(db.exec("UPDATE invoices SET cancelled_at = '2026-03-01T11:00:00.000Z', cancelled_by_name = 'منى' "
                      "WHERE id = ?1", id));
  auto events = shift_events(db, shift, std::nullopt).value();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].qty, 3);
  EXPECT_EQ(events[0].approved_by, "");
}

TEST_F(DaySummaryTest, SameNameSharesOneSignalsEntry) {
  auto shift = shift_of(mona);
  Actor twin = testing::add_cashier(db, "منى التانية");
  // Changed on the in-memory actor alone, so the invoice row carries mona's name with a different
  // user id.
  twin.user_name = "منى";  // a second account with the same name
  invoice(twin, shift, "sale", "completed", 100);
  invoice(mona, shift, "sale", "completed", 200);
  // Signals are grouped by name: 100 and 200 merge into one entry of 300, and the lower of the two
  // user ids is kept.
  auto sig = cashier_signals(db, shift_by_id(db, shift).value()).value();
  ASSERT_EQ(sig.size(), 1u);
  EXPECT_EQ(sig[0].sales_count, 2);
  EXPECT_EQ(sig[0].sales_total, 300);
  EXPECT_EQ(sig[0].user_id, std::min(mona.user_id, twin.user_id));
}

// Negative amounts and missing ids are included so the round trip covers them as well as plain
// numbers.
TEST_F(DaySummaryTest, JsonRoundTripAndStrictReader) {
  DaySummary s;
  s.sales_count = 3;
  s.net_sales = -5;
  s.by_method = {{"cash", 100, 20}};
  s.expected_cash = 80;
  s.by_cashier = {{std::nullopt, "منى", 1, 2, 3, 4, 5, 6, 7, -8}};
  s.drawer_counts = {{4, "handover", "2026-03-01T10:00:00.000Z", std::nullopt, "منى", "سارة", 100, 90, -10}};
  const std::string text = summary_to_json(s);
  // Searching backwards from position 0 is a prefix test, so this pins the order of the leading
  // keys.
  EXPECT_EQ(text.rfind(R"({"sales_count":3,"sales_total":0,"discount_total":0,)", 0), 0u);
  EXPECT_NE(text.find(R"("drawer_counts":[{"id":4,"kind":"handover","at":"2026-03-01T10:00:00.000Z","holder_id":null,)"),
            std::string::npos);
  EXPECT_EQ(summary_from_json(text).value(), s);
  // Whitespace after the closing brace is accepted, unlike the other trailing text refused below.
  EXPECT_EQ(summary_from_json(text + "\n \t\r").value(), s);

  // Holds the keys these cases share, leaving out expected_cash so that each case can add, repeat
  // or break it.
  const std::string required =
      R"("sales_count":1,"sales_total":0,"discount_total":0,"returns_count":0,"returns_total":0,)"
      R"("net_sales":0,"cost_total":0,"gross_profit":0,"cancelled_count":0,"held_count":0,"by_method":[],)"
      R"("opening_float":0,"cash_received":0,"cash_refunded":0,"cash_rounding":0)";
  // Stored text that lacks some keys must stay readable: those figures fall back to zero or an
  // empty list, and an unknown key is skipped along with its nested value.
  auto old = summary_from_json("{" + required + R"(,"expected_cash":7,"unknown":{"x":[1]}})");
  ASSERT_TRUE(old) << error::diagnostic(old.error());
  EXPECT_EQ(old->expected_cash, 7);
  EXPECT_EQ(old->edit_cash, 0);
  EXPECT_EQ(old->exchange_cash, 0);
  EXPECT_TRUE(old->drawer_counts.empty());
  const std::string bad[] = {
      "{" + required + "}",                                       // no expected_cash
      "{" + required + R"(,"expected_cash":7,"expected_cash":8})",  // twice
      "{" + required + R"(,"expected_cash":7} x)",                  // trailing text
      "{" + required + R"(,"expected_cash":"7"})",                  // wrong type
      "{" + required + R"(,"expected_cash":7,"by_method":[{"method":"cash","received":1}]})",
      "[1]",
      "",
  };
  // Each case must fail with a Json error rather than return a partly filled summary.
  for (const auto& b : bad) {
    auto r = summary_from_json(b);
    ASSERT_FALSE(r) << b;
    EXPECT_TRUE(r.error().is(ErrorKind::Json)) << b;
  }
}

TEST_F(DaySummaryTest, BlindCloseHidesExpectedCashFromCashiersOnly) {
  // An empty stored value means the settings row is absent, which is a different case from a row
  // holding an empty string. Only the exact text "0" lets a cashier see the figure; a missing row
  // or "00" keeps it hidden.
  struct Case { std::optional<const char*> stored; bool cashier_sees; };
  const Case cases[] = {{std::nullopt, false}, {"1", false}, {"0", true}, {"00", false}, {"", false}};
  for (const Case& c : cases) {
    if (c.stored) set("sales.blind_close", *c.stored);
    else ASSERT_TRUE(db.exec("DELETE FROM settings WHERE key = 'sales.blind_close'"));
    EXPECT_TRUE(can_see_expected_cash(db, owner).value());
    EXPECT_EQ(can_see_expected_cash(db, mona).value(), c.cashier_sees) << c.stored.value_or("(missing)");
  }
}

TEST_F(DaySummaryTest, HandoverChargesEachHolderTheirStretch) {
  set("shifts.drawer_handover", "1");
  // Expected cash is 100000 and the count is 99000, so mona's stretch ends 1000 short.
  auto shift = open_shift(db, mona, {"1000"}).value().id;  // mona holds
  auto a = handover_drawer(db, mona, {"990"});
  ASSERT_TRUE(a) << error::diagnostic(a.error());
  EXPECT_EQ(a->kind, "handover");
  EXPECT_EQ(a->holder_name, "منى");
  EXPECT_EQ(a->counted_by_name, "منى");
  EXPECT_EQ(a->expected_cash, 100000);
  EXPECT_EQ(a->variance, -1000);
  EXPECT_EQ(drawer_holder(db, shift).value(), Holder{});
  // After a handover nobody holds the drawer, so a second one is refused until someone claims it.
  auto again = handover_drawer(db, sara, {"990"});
  ASSERT_FALSE(again);
  EXPECT_EQ(error::user_message(again.error()), "الدرج اتسلّم بالفعل ومحدش استلمه لسه.");

  Actor sara_here = sara;
  // An open shift is found by device, so sara must act on mona's to reach the same drawer.
  sara_here.device = mona.device;
  EXPECT_EQ(shift_of(sara_here), shift);  // sara claims the drawer
  invoice(sara_here, shift, "sale", "completed", 20000, 0, {{"cash", 20000}});
  // The shift as a whole expects 100000 + 20000 = 120000 and is counted at 119000, hence -1000.
  // The spaces around the note are trimmed.
  auto closed = close_shift(db, owner, {"1190", "  آخر اليوم  "});
  ASSERT_TRUE(closed) << error::diagnostic(closed.error());
  EXPECT_EQ(closed->shift.expected_cash, 120000);
  EXPECT_EQ(closed->shift.variance, -1000);
  EXPECT_EQ(closed->shift.note, "آخر اليوم");
  EXPECT_EQ(closed->shift.closed_by, owner.user_name);
  ASSERT_EQ(closed->summary.drawer_counts.size(), 2u);
  // The first count is the handover, this one the close. Sara's stretch starts from the 99000
  // counted at handover, so 99000 + 20000 = 119000 matches the count and mona's shortage is not
  // charged to her again. The owner counted, but the holder answers for the result.
  const DrawerCount& c = closed->summary.drawer_counts[1];
  EXPECT_EQ(c.kind, "close");
  EXPECT_EQ(c.holder_name, "سارة");
  EXPECT_EQ(c.counted_by_name, owner.user_name);
  EXPECT_EQ(c.variance, 0);
  // The counts fold into the signals of their holders.
  ASSERT_EQ(closed->summary.by_cashier.size(), 2u);
  EXPECT_EQ(closed->summary.by_cashier[0].user_name, "سارة");
  EXPECT_EQ(closed->summary.by_cashier[0].drawer_variance, 0);
  EXPECT_EQ(closed->summary.by_cashier[1].user_name, "منى");
  // Mona sold nothing and is listed because of her variance alone.
  EXPECT_EQ(closed->summary.by_cashier[1].sales_count, 0);
  EXPECT_EQ(closed->summary.by_cashier[1].drawer_variance, -1000);
  // Stored as computed, and read back unchanged after later rows.
  invoice(sara_here, shift, "sale", "completed", 5, 0, {{"cash", 5}});
  // Recomputing here would raise expected cash by the 5 just added, so equality shows that the
  // stored summary is being read.
  EXPECT_EQ(shift_summary(db, shift).value(), *closed);
  // The opening float leaves the treasury and the closing count enters it. The handover count
  // moves no money.
  EXPECT_EQ(treasury::cash_balance(db).value(), -100000 + 119000);
  // The details are compared as exact text, so key order and spacing matter.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'shift.closed' AND "
                  "details = '{\"counted_cash\":119000,\"expected_cash\":120000,\"variance\":-1000}'"),
            1);
}

TEST_F(DaySummaryTest, CloseWithNobodyHoldingCountsForTheCloser) {
  set("shifts.drawer_handover", "1");
  auto shift = shift_of(mona);
  // Empties the holder without a count, so the close finds nobody to charge and names the closer
  // instead.
  ASSERT_TRUE(release_drawer(db, shift));
  Actor owner_here = owner;
  owner_here.device = mona.device;
  auto closed = close_shift(db, owner_here, {"0", ""}).value();
  ASSERT_EQ(closed.summary.drawer_counts.size(), 1u);
  EXPECT_EQ(closed.summary.drawer_counts[0].holder_id, owner.user_id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM treasury_moves"), 0);  // counted 0 moves nothing
}

// The refusals follow an order: with handover off, that is the message even though no shift is
// open.
TEST_F(DaySummaryTest, HandoverRefusals) {
  auto off = handover_drawer(db, mona, {"10"});
  ASSERT_FALSE(off);
  EXPECT_EQ(error::user_message(off.error()), "تسليم الدرج مش متشغّل. صاحب المحل يشغّله من الإعدادات ← البيع.");
  set("shifts.drawer_handover", "1");
  auto none = handover_drawer(db, mona, {"10"});
  ASSERT_FALSE(none);
  EXPECT_EQ(error::user_message(none.error()), "مفيش وردية مفتوحة على الجهاز ده، مفيش درج يتسلّم.");
  // There is still no open shift, yet the error is about the amount, so input is validated before
  // the shift is looked up.
  auto bad = handover_drawer(db, mona, {""});
  ASSERT_FALSE(bad);
  ASSERT_TRUE(bad.error().is(ErrorKind::Validation));
  EXPECT_EQ(bad.error().fields()[0].field, "counted_cash");
}

TEST_F(DaySummaryTest, CloseRefusalsWriteNothing) {
  auto none = close_shift(db, mona, {"10", ""});
  ASSERT_FALSE(none);
  EXPECT_EQ(error::user_message(none.error()), "مفيش وردية مفتوحة على الجهاز ده.");

  auto shift = shift_of(mona);
  // Both bad inputs are reported together, amount first, so the user can correct them in one go.
  // The note is one character over the limit.
  auto bad = close_shift(db, mona, {"-1", std::string(501, 'x')});
  ASSERT_FALSE(bad);
  ASSERT_EQ(bad.error().fields().size(), 2u);
  EXPECT_EQ(bad.error().fields()[0].field, "counted_cash");
  EXPECT_EQ(bad.error().fields()[1].field, "note");
  EXPECT_EQ(bad.error().fields()[1].message, "الملاحظة طويلة أوي (500 حرف بالكتير).");

  // An open invoice without lines does not block; one with a line does.
  auto open = invoice(mona, std::nullopt, "sale", "open", 0);
  line(open, 1);
  auto blocked = close_shift(db, mona, {"10", ""});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(error::user_message(blocked.error()),
            "فيه فاتورة مفتوحة (رقم 1). ادفعها أو علّقها أو الغيها الأول، وبعدين اقفل اليوم.");
  EXPECT_FALSE(shift_by_id(db, shift).value().closed_at);
  // Removing the line lifts the block; the invoice itself stays open after the close.
  ASSERT_TRUE(db.exec("DELETE FROM invoice_lines"));
  std::string note;
  // This letter takes two bytes in UTF-8, so the note is 1000 bytes long. Accepting it shows that
  // the limit counts characters, not bytes.
  for (int i = 0; i < 500; ++i) note += "ن";
  auto ok = close_shift(db, mona, {"10", note});
  ASSERT_TRUE(ok) << error::diagnostic(ok.error());
  EXPECT_EQ(ok->shift.note, note);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE status = 'open'"), 1);
}

TEST_F(DaySummaryTest, FailedTreasuryMoveLeavesTheShiftOpen) {
  auto shift = shift_of(mona);
  // Makes the treasury insert fail in the middle of the close. The count must be above zero,
  // because a zero count writes no treasury move and would never fire the trigger.
  ASSERT_TRUE(db.exec_script("CREATE TRIGGER no_moves BEFORE INSERT ON treasury_moves "
                             "BEGIN SELECT RAISE(ABORT, 'treasury closed'); END;"));
  ASSERT_FALSE(close_shift(db, mona, {"10", ""}));
  // The close is all or nothing: the shift stays open and no audit entry remains.
  EXPECT_FALSE(shift_by_id(db, shift).value().closed_at);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'shift.closed'"), 0);
}

// Over a random day of drawer movements the stored expected cash is the
// float plus every cash movement in minus every one out, and the variance
// is what was counted against it, to the piaster.
TEST_F(DaySummaryTest, RandomDayBalancesToThePiaster) {
  // The fixed seed repeats the same sequence on every run, so a failing day can be reproduced.
  std::mt19937_64 rng(20261215);
  auto cust = testing::add_customer(db, "عميل", "01012345678");
  auto supp = testing::add_supplier(db, "مورد");
  // Rows of earlier days stay in the tables, so each later day also checks that sums are limited
  // to their own shift.
  for (int day = 0; day < 5; ++day) {
    const std::int64_t opening = static_cast<std::int64_t>(rng() % 100000);
    // Builds the typed amount digit by digit to keep leading zeros: 12345 gives "123.45" and 5
    // gives "0.05".
    auto shift = open_shift(db, mona, {std::to_string(opening / 100) + "." + std::to_string(opening % 100 / 10) +
                                       std::to_string(opening % 10)}).value();
    ASSERT_EQ(shift.opening_float, opening);
    // An independent running total, kept in step with each row inserted below.
    std::int64_t model = opening;
    for (int i = 0; i < 60; ++i) {
      const std::int64_t amt = 1 + static_cast<std::int64_t>(rng() % 50000);
      switch (rng() % 6) {
        case 0: invoice(mona, shift.id, "sale", "completed", amt, 0, {{"cash", amt}}); model += amt; break;
        // A card sale is recorded but leaves the model alone, since no cash enters the drawer.
        case 1: invoice(mona, shift.id, "sale", "completed", amt, 0, {{"card", amt}}); break;
        case 2: invoice(mona, shift.id, "return", "completed", amt, 0, {{"cash", amt}}); model -= amt; break;
        case 3:
          ASSERT_TRUE(db.exec("INSERT INTO customer_credits (customer_id, kind, amount, method, shift_id, device, "
                              "user_name, created_at) VALUES (?1, 'payment', ?2, 'cash', ?3, 'd', 'u', ?4)",
                              cust, amt, shift.id, kAt));
          model += amt;
          break;
        case 4:
          ASSERT_TRUE(db.exec("INSERT INTO expenses (at, category, amount, source, shift_id, device, user_name, "
                              "created_at) VALUES (?3, 'x', ?1, 'drawer', ?2, 'd', 'u', ?3)",
                              amt, shift.id, kAt));
          model -= amt;
          break;
        case 5:
          ASSERT_TRUE(db.exec("INSERT INTO supplier_payments (supplier_id, amount, source, shift_id, device, "
                              "user_name, created_at) VALUES (?1, ?2, 'drawer', ?3, 'd', 'u', ?4)",
                              supp, amt, shift.id, kAt));
          model -= amt;
          break;
      }
    }
    // The count lands within 1000 piasters of the model either way. It is held at zero or above
    // because expenses can push the model negative, while a negative count is refused.
    const std::int64_t counted = std::max<std::int64_t>(0, model + static_cast<std::int64_t>(rng() % 2001) - 1000);
    const double pounds = static_cast<double>(counted) / 100.0;
    char typed[32];
    std::snprintf(typed, sizeof typed, "%.2f", pounds);
    // Taken after the opening float has already left the treasury, so the close must add exactly
    // the counted amount.
    const std::int64_t before = treasury::cash_balance(db).value();
    auto closed = close_shift(db, mona, {typed, ""});
    ASSERT_TRUE(closed) << error::diagnostic(closed.error());
    EXPECT_EQ(closed->shift.expected_cash, model) << "day " << day;
    EXPECT_EQ(closed->summary.expected_cash, model);
    EXPECT_EQ(closed->shift.counted_cash, counted);
    EXPECT_EQ(closed->shift.variance, counted - model);
    EXPECT_EQ(treasury::cash_balance(db).value(), before + counted);
    // Computing again from the rows must agree with what the close stored.
    EXPECT_EQ(compute_day_summary(db, closed->shift.id).value().expected_cash, model);
  }
}

TEST_F(DaySummaryTest, ReportNeedsTheOwnersNumber) {
  auto shift = shift_of(mona);
  auto r = shift_report_text(db, owner, shift);
  ASSERT_FALSE(r);
  EXPECT_EQ(error::user_message(r.error()), "اكتب رقم واتساب صاحب المحل في الإعدادات ← البيع الأول.");
  set("shop.owner_whatsapp", "01012345678");
  EXPECT_TRUE(shift_report_text(db, owner, shift));
  // With the number set, an unknown shift still fails.
  EXPECT_FALSE(shift_report_text(db, owner, 999));
}

TEST_F(DaySummaryTest, ReportOfAnOpenShiftForTheOwner) {
  set("shop.owner_whatsapp", "01012345678");
  auto shift = open_shift(db, mona, {"100"}).value();
  invoice(mona, shift.id, "sale", "completed", 25000, 10000, {{"cash", 25000}});
  auto link = shift_report_text(db, owner, shift.id).value();
  // The leading 0 is replaced by Egypt's country code, 20.
  EXPECT_EQ(link.number, "201012345678");
  // The heading uses the Cairo date on which the shift opened, so it is derived from the stored
  // instant rather than written as a fixed day.
  const std::string date = time::format_date(time::cairo_date(
      std::chrono::floor<time::Instant::duration>(time::parse_rfc3339(shift.opened_at)->utc)));
  // Expected cash is 100.00 + 250.00 and profit is 250.00 - 100.00. Nothing has been counted yet,
  // so the count prints as zero and the difference as matching, and the closer's line names
  // whoever asks for the report.
  EXPECT_EQ(link.text, " — قفل يوم " + date + "\n"
                       "قفل: " + owner.user_name + "\n"
                       "المبيعات: 250.00 ج.م (1 فاتورة)\n"
                       "المرتجعات: 0.00 ج.م\n"
                       "الربح: 150.00 ج.م\n"
                       "المفروض في الدرج: 350.00 ج.م\n"
                       "اتعدّ: 0.00 ج.م\n"
                       "الفرق: مظبوط\n");
}

TEST_F(DaySummaryTest, ReportForCashiersFollowsBlindCloseAndReportsRight) {
  set("shop.owner_whatsapp", "01012345678");
  auto shift = shift_of(mona);
  ASSERT_TRUE(db.exec("INSERT INTO expenses (at, category, amount, source, shift_id, device, user_name, created_at) "
                      "VALUES (?2, 'شاي', 1250, 'drawer', ?1, 'd', 'u', ?2)", shift, kAt));
  cancel(mona, "2026-03-01T11:00:00.000Z", 100);
  auto closed = close_shift(db, mona, {"0", ""}).value();
  ASSERT_EQ(closed.shift.variance, 1250);  // counted 0 against -12.50

  auto blind = shift_report_text(db, mona, closed.shift.id).value().text;
  // With no blind-close setting stored, the cashier's report is cut to three lines, and the
  // expected cash and difference are left out.
  EXPECT_EQ(std::count(blind.begin(), blind.end(), '\n'), 3);
  EXPECT_NE(blind.find("قفل: منى\n"), std::string::npos);
  EXPECT_NE(blind.find("الفلوس اللي اتعدّت في الدرج: 0.00 ج.م\n"), std::string::npos);

  set("sales.blind_close", "0");
  // Taken before the override is granted; the profit check below asks for a new report so that the
  // override is in effect.
  auto open_book = shift_report_text(db, mona, closed.shift.id).value().text;
  // Profit needs view_reports, which only the owner holds, even with an
  // override row.
  testing::set_override(db, mona, "view_reports", true);
  EXPECT_EQ(shift_report_text(db, mona, closed.shift.id).value().text.find("الربح:"), std::string::npos);
  EXPECT_NE(open_book.find("الفرق: زيادة 12.50 ج.م\n"), std::string::npos);
  EXPECT_NE(open_book.find("مصاريف من الدرج: 12.50 ج.م\n"), std::string::npos);
  EXPECT_NE(open_book.find("فواتير اتلغت: 1\n"), std::string::npos);
  EXPECT_NE(shift_report_text(db, owner, closed.shift.id).value().text.find("الربح: 0.00 ج.م\n"),
            std::string::npos);
}

TEST_F(DaySummaryTest, ShortDrawerReadsAsDeficit) {
  set("shop.owner_whatsapp", "01012345678");
  auto shift = open_shift(db, mona, {"1"}).value();
  auto closed = close_shift(db, mona, {"0.25", ""}).value();
  EXPECT_EQ(closed.shift.variance, -75);
  // The float is 100 piasters and 25 were counted. The report replaces the minus sign with the
  // word for a deficit and prints the amount as positive.
  EXPECT_NE(shift_report_text(db, owner, shift.id).value().text.find("الفرق: عجز 0.75 ج.م\n"), std::string::npos);
}

}  // namespace
}  // namespace tarvo::shifts
