/*
 * Checks the account statement and the payment reminder: which movements a period lists, their
 * order and running balance, and the exact message texts. The fixture holds one customer, and its
 * helpers insert sales, returns, payments and balance entries straight into the tables at chosen
 * UTC instants. Those inserts allocate nothing, so a test that looks at open debts after adding
 * credits must call allocate_credits first. The text functions are also run on hand-built structs
 * that need no rows.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/messaging.h"
#include "core/parties/customers.h"
#include "core/shop/shop.h"
#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/shop.h"

namespace tarvo::customers {
namespace customers_statement_test {

using namespace std::chrono;
using testing::Shop;

// Fixed, so that ages can be written as numbers: 15 February is 5 days back, 10 January is 41.
constexpr year_month_day kToday{year{2026}, February, day{20}};

// Stored rows of every movement kind, written directly so each test sets the
// exact instants it needs.
class StatementTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, and each needs the ones before it:
  // `db` refers into `shop`, `owner` is added through `db`, and `cust` is created by make() with
  // both.
  Shop shop;
  Db& db = shop.db();
  Actor owner = testing::add_owner(db);
  // Shared by sales and returns, so numbers follow the order of the calls: the first is 100, the
  // sixteenth 115.
  std::int64_t next_number = 100;
  std::int64_t cust = make("أم كريم", "01012345678");

  // Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value. A
  // failed create gives id 0.
  std::int64_t make(std::string name, std::string phone) {
    auto c = create(db, owner, CustomerInput{std::move(name), std::move(phone), "", "", ""});
    EXPECT_TRUE(c) << (c ? "" : error::diagnostic(c.error()));
    return c ? c->id : 0;
  }
  // A `c` of 0 means the fixture's customer, since a default argument can't name a member. Only
  // the part put on credit is written, which is the amount the statement lists.
  std::int64_t sale(std::int64_t credit, std::string_view at, std::int64_t c = 0) {
    const std::int64_t n = next_number++;
    EXPECT_TRUE(db.exec("INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name, "
                        "completed_at, customer_id, credit_amount) "
                        "VALUES (?1, ?2, 'sale', 'completed', 'd', ?3, 'u', ?3, ?4, ?5)",
                        "u" + std::to_string(n), n, at, c ? c : cust, credit));
    return db.last_insert_rowid();
  }
  // Returns the invoice number, not the row id. The statement takes the amount from the credit row
  // and reaches the number through that row's invoice_id.
  std::int64_t return_invoice(std::int64_t amount, std::string_view at) {
    const std::int64_t n = next_number++;
    EXPECT_TRUE(db.exec("INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name, "
                        "completed_at, customer_id) VALUES (?1, ?2, 'return', 'completed', 'd', ?3, 'u', ?3, ?4)",
                        "u" + std::to_string(n), n, at, cust));
    const std::int64_t id = db.last_insert_rowid();
    EXPECT_TRUE(db.exec("INSERT INTO customer_credits (customer_id, kind, amount, invoice_id, device, user_name, "
                        "created_at) VALUES (?1, 'return', ?2, ?3, 'd', 'u', ?4)",
                        cust, amount, id, at));
    return n;
  }
  void payment(std::int64_t amount, std::string_view at, std::int64_t voucher_number) {
    EXPECT_TRUE(db.exec("INSERT INTO customer_credits (customer_id, kind, amount, method, device, user_name, "
                        "created_at) VALUES (?1, 'payment', ?2, 'wallet', 'd', 'u', ?3)",
                        cust, amount, at));
    // last_insert_rowid() is still the credit's id here, because arguments are evaluated before
    // the call runs. An insert placed in between would link the voucher to the wrong row. The
    // statement shows the voucher's number for a payment.
    EXPECT_TRUE(db.exec("INSERT INTO vouchers (kind, number, customer_id, amount, method, source, credit_id, "
                        "device, user_name, created_at) VALUES ('receipt', ?1, ?2, ?3, 'wallet', 'drawer', ?4, "
                        "'d', 'u', ?5)",
                        voucher_number, cust, amount, db.last_insert_rowid(), at));
  }
  // `at` places the entry in time; as_of is the same for all of them. No voucher is written, so a
  // payout made here has no number on the statement.
  void entry(std::string_view kind, std::int64_t amount, std::string_view at, std::string_view note = "") {
    EXPECT_TRUE(db.exec("INSERT INTO opening_balances (customer_id, amount, as_of, at, note, created_at, "
                        "user_name, kind) VALUES (?1, ?2, '2026-01-01', ?3, ?4, ?3, 'u', ?5)",
                        cust, amount, at, note, kind));
  }
  // created_at lies far in the future while `at` holds the wanted instant, so the entry lands in
  // the period only if the statement prefers `at`.
  void opening_credit(std::int64_t amount, std::string_view at, std::string_view note) {
    EXPECT_TRUE(db.exec("INSERT INTO customer_credits (customer_id, kind, amount, device, user_name, note, "
                        "created_at, as_of, at) VALUES (?1, 'opening', ?2, 'd', 'u', ?3, '2099-01-01T00:00:00.000Z', "
                        "'2026-01-01', ?4)",
                        cust, amount, note, at));
  }
};

// Cairo is two hours ahead in winter: 10 January starts at 9 January 22:00 UTC.
TEST_F(StatementTest, PeriodBoundsRunningBalanceAndSources) {
  entry("opening", 5000, "2026-01-09T21:59:59.999Z", "دفتر قديم");  // a millisecond before: opening
  sale(10000, "2026-01-09T22:00:00.000Z");                          // first instant: listed
  payment(3000, "2026-01-09T22:00:00.000Z", 7);                     // same instant: after the sale
  const std::int64_t ret = return_invoice(1500, "2026-01-11T08:00:00.000Z");
  entry("late_fee", 200, "2026-01-12T08:00:00.000Z", "لا يظهر");
  opening_credit(400, "2026-01-13T08:00:00.000Z", "رصيد له");
  entry("payout", 700, "2026-01-14T08:00:00.000Z", "صرف نقدي");
  sale(9000, "2026-01-14T22:00:00.000Z");  // first instant of the day after `to`: left out
  // Without allocation the debts would stay wholly open and the aging would total 24900 instead of
  // 20000.
  ASSERT_TRUE(allocate_credits(db, cust));

  auto st = statement(db, cust, {year{2026} / January / day{10}, year{2026} / January / day{14}}, kToday);
  ASSERT_TRUE(st) << error::diagnostic(st.error());
  EXPECT_EQ(st->opening, 5000);
  ASSERT_EQ(st->entries.size(), 6u);
  struct Row {
    StatementKind kind;
    std::optional<std::int64_t> number;
    std::optional<PaymentMethod> method;
    std::string note;
    std::int64_t debit, credit, balance;
  };
  // Opening 5000, then 15000, 12000, 10500, 10700, 10300 and 11000. The late fee was stored with a
  // note and must come back without one.
  const Row want[] = {
      {StatementKind::Sale, 100, std::nullopt, "", 10000, 0, 15000},
      {StatementKind::Payment, 7, PaymentMethod::Wallet, "", 0, 3000, 12000},
      {StatementKind::Return, ret, std::nullopt, "", 0, 1500, 10500},
      {StatementKind::LateFee, std::nullopt, std::nullopt, "", 200, 0, 10700},
      {StatementKind::OpeningCredit, std::nullopt, std::nullopt, "رصيد له", 0, 400, 10300},
      {StatementKind::Payout, std::nullopt, std::nullopt, "صرف نقدي", 700, 0, 11000},
  };
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const auto& e = st->entries[i];
    EXPECT_EQ(statement_kind_key(e.kind), statement_kind_key(want[i].kind)) << i;
    EXPECT_EQ(e.number, want[i].number) << i;
    EXPECT_EQ(e.method, want[i].method) << i;
    EXPECT_EQ(e.note, want[i].note) << i;
    EXPECT_EQ(e.debit, want[i].debit) << i;
    EXPECT_EQ(e.credit, want[i].credit) << i;
    EXPECT_EQ(e.balance, want[i].balance) << i;
  }
  EXPECT_TRUE(st->entries[2].invoice_id.has_value());
  // Debits are 10000 + 200 + 700; credits are 3000 + 1500 + 400. The opening 5000 is in neither.
  EXPECT_EQ(st->total_debit, 10900);
  EXPECT_EQ(st->total_credit, 4900);
  EXPECT_EQ(st->closing, 11000);
  EXPECT_EQ(st->customer.balance, 20000);  // today's, with the later sale
  // Aging ignores the period: debts of 24900, the later sale included, less 4900 of allocated
  // credits.
  EXPECT_EQ(st->aging.current + st->aging.days_31_60 + st->aging.over_60, 20000);

  // Without dates everything is listed and the closing is the balance.
  auto all = statement(db, cust, {}, kToday);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->opening, 0);
  EXPECT_EQ(all->entries.size(), 8u);
  EXPECT_EQ(all->closing, all->customer.balance);
}

// A reversed period is refused on its end date, one and the same day at both ends is accepted, and
// an unknown customer is not found.
TEST_F(StatementTest, ErrorsOfTheQuery) {
  auto bad = statement(db, cust, {year{2026} / January / day{10}, year{2026} / January / day{9}}, kToday);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().fields(), (std::vector<FieldError>{{"to", "تاريخ النهاية قبل تاريخ البداية."}}));
  EXPECT_TRUE(statement(db, cust, {year{2026} / January / day{9}, year{2026} / January / day{9}}, kToday));
  EXPECT_TRUE(testing::refused(statement(db, 9999, {}, kToday)).is(ErrorKind::NotFound));
}

TEST_F(StatementTest, TextShowsTheLastFifteenAndTheClosingLine) {
  // Sale 100 falls on 1 January and sale 115 on the 16th, so the one entry beyond fifteen is sale
  // 100 and the first line shown is 101.
  for (int i = 0; i < 16; ++i) sale(100, fmt::format("2026-01-{:02}T10:00:00.000Z", i + 1));
  auto st = statement(db, cust, {std::nullopt, year{2026} / January / day{31}}, kToday);
  ASSERT_TRUE(st);
  const std::string text = statement_text(*st);
  EXPECT_TRUE(text.starts_with("*كشف حساب — المحل*\nالعميل: أم كريم\nمن — لـ 31/01/2026\n"
                               "رصيد أول المدة: 0.00 ج.م\n\n… و1 حركة أقدم\n02/01/2026 — فاتورة 101 آجل +1.00 ج.م\n"))
      << text;
  EXPECT_TRUE(text.ends_with("16/01/2026 — فاتورة 115 آجل +1.00 ج.م\n\n*المتبقي عليك: 16.00 ج.م*\n"
                             "شكراً لتعاملك معانا."))
      << text;

  // With no dates and no entries, the blank lines before and after the list stand next to each
  // other.
  CustomerStatement empty;
  empty.customer.name = "س";
  empty.shop.name = "  محل النور ";
  EXPECT_EQ(statement_text(empty), "*كشف حساب — محل النور*\nالعميل: س\n\n\n*المتبقي عليك: 0.00 ج.م*\nشكراً لتعاملك معانا.");
  empty.closing = -1205;
  EXPECT_NE(statement_text(empty).find("*ليك عندنا رصيد: 12.05 ج.م*"), std::string::npos);
}

TEST_F(StatementTest, WhatsappStatementGoesToTheCustomerPhone) {
  sale(2500, "2026-01-05T10:00:00.000Z");
  auto link = statement_whatsapp(db, cust, {}, kToday);
  ASSERT_TRUE(link) << error::diagnostic(link.error());
  EXPECT_EQ(link->number, "201012345678");
  EXPECT_NE(link->text.find("*المتبقي عليك: 25.00 ج.م*"), std::string::npos);
  // The local 010 number becomes international with 20 in front, and %2A is the encoded asterisk
  // that opens the text.
  EXPECT_TRUE(link->url.starts_with("https://wa.me/201012345678?text=%2A"));

  const std::int64_t no_phone = make("بدون رقم", "");
  sale(100, "2026-01-05T10:00:00.000Z", no_phone);
  auto none = statement_whatsapp(db, no_phone, {}, kToday);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().fields(), (std::vector<FieldError>{{"phone", "اكتب رقم واتساب العميل."}}));
}

TEST_F(StatementTest, ReminderNamesTheOldestDebtOnlyPastThirtyDays) {
  Customer c;
  c.name = "أم كريم";
  c.balance = 12050;
  EXPECT_EQ(reminder_text(c, "", 31),
            "أهلاً يا أم كريم،\nده تذكير بسيط من المحل إن الحساب المتبقي عند حضرتك *120.50 ج.م*.\n"
            "أقدم فاتورة عليها فلوس من 31 يوم.\n"
            "تقدر تعدّي علينا في أي وقت يناسبك، ولو دفعت خلاص اعتبر الرسالة دي مش موجودة.\n"
            "شكراً لثقتك فينا 🌸");
  // Thirty days is still the current bucket, so the days line is missing.
  EXPECT_EQ(reminder_text(c, "x", 30).find("أقدم فاتورة"), std::string::npos);

  auto owes_nothing = reminder_whatsapp(db, cust, kToday);
  ASSERT_FALSE(owes_nothing);
  EXPECT_EQ(owes_nothing.error(), CoreError::conflict("مفيش فلوس على العميل ده، مفيش داعي للتذكير."));

  // An old debt paid off and a recent one open: no days line.
  sale(1000, "2025-11-01T10:00:00.000Z");
  payment(1000, "2025-11-02T10:00:00.000Z", 1);
  // Closes the November sale. Left unallocated it would count as an open debt 111 days old, and
  // the days line would appear.
  ASSERT_TRUE(allocate_credits(db, cust));
  sale(500, "2026-02-15T10:00:00.000Z");
  auto recent = reminder_whatsapp(db, cust, kToday);
  ASSERT_TRUE(recent) << error::diagnostic(recent.error());
  EXPECT_EQ(recent->text.find("أقدم فاتورة"), std::string::npos);
  EXPECT_NE(recent->text.find("*5.00 ج.م*"), std::string::npos);

  sale(300, "2026-01-10T10:00:00.000Z");  // 41 days before today
  auto old = reminder_whatsapp(db, cust, kToday);
  ASSERT_TRUE(old);
  // The older of the two open sales sets the number, not the one of 15 February.
  EXPECT_NE(old->text.find("أقدم فاتورة عليها فلوس من 41 يوم."), std::string::npos) << old->text;
}

}  // namespace
}  // namespace tarvo::customers
