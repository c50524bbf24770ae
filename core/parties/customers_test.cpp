/*
 * Exercises customer records, credit allocation, aging, credit limits, payments and the workbook
 * export against a fresh test shop. Helpers insert debts and credits straight into the tables,
 * which gives exact times but allocates nothing, so a test calls allocate_credits when it wants
 * credits spent. Results are checked both through the domain calls and by reading the rows they
 * leave, including audit entries, vouchers and settings. Two larger tests compare separate ways to
 * the same balance: the long customer list against single records, and a random run of operations
 * against plain sums.
 */
#include "core/parties/customers.h"

#include <gtest/gtest.h>

#include <random>

#include "core/base/money.h"
#include "core/base/time.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"
#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/shop.h"
#include "testing/xlsx_reader.h"

#include <nlohmann/json.hpp>

namespace tarvo::customers {
namespace customers_test {

using namespace std::chrono;
using testing::Shop;

// With this day, 1 March is exactly 30 days back and 28 February is 31, the two sides of the
// overdue limit.
constexpr year_month_day kToday{year{2026}, March, day{31}};

class CustomersTest : public ::testing::Test {
 protected:
  // Declaration order matters: `db` refers into `shop`, and both actors are added through `db`.
  Shop shop;
  Db& db = shop.db();
  Actor owner = testing::add_owner(db);
  Actor cashier = testing::add_cashier(db, "منى", "تابلت");
  std::int64_t next_number = 1;

  // Creates as the owner, who may set any limit; an empty limit then means no limit. The limit is
  // typed in pounds, so "500" is stored as 50000. A failed create gives id 0.
  std::int64_t customer(std::string name, std::string phone = "", std::string limit = "") {
    auto c = create(db, owner, CustomerInput{std::move(name), std::move(phone), std::move(limit), "", ""});
    EXPECT_TRUE(c) << (c ? "" : error::diagnostic(c.error()));
    return c ? c->id : 0;
  }
  // A completed sale with `credit` put on the account, at that stored time.
  std::int64_t credit_sale(std::int64_t cust, std::int64_t credit, std::string_view at,
                           std::string_view kind = "sale", std::optional<std::int64_t> returns = {}) {
    // Also writes returns, with `kind` "return" and `returns` naming the sale they give back.
    // Numbers start at 1 in each test and follow the order of the calls.
    const std::int64_t n = next_number++;
    EXPECT_TRUE(db.exec("INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name, "
                        "completed_at, customer_id, credit_amount, reference_invoice_id) "
                        "VALUES (?1, ?2, ?3, 'completed', 'd', ?4, 'u', ?4, ?5, ?6, ?7)",
                        "u" + std::to_string(n), n, kind, at, cust, credit, returns));
    return db.last_insert_rowid();
  }
  // Leaves `kind` to the table. `at` is stored as given, so a test can pass a text that is no time
  // at all.
  std::int64_t opening(std::int64_t cust, std::int64_t amount, std::string_view at) {
    EXPECT_TRUE(db.exec("INSERT INTO opening_balances (customer_id, amount, as_of, at, created_at, user_name) "
                        "VALUES (?1, ?2, '2026-01-01', ?3, ?3, 'u')", cust, amount, at));
    return db.last_insert_rowid();
  }
  // Only the credit row: no voucher, no shift and no allocation, so the whole amount stays unspent
  // until allocate_credits runs.
  std::int64_t payment_credit(std::int64_t cust, std::int64_t amount) {
    EXPECT_TRUE(db.exec("INSERT INTO customer_credits (customer_id, kind, amount, method, device, user_name, "
                        "created_at) VALUES (?1, 'payment', ?2, 'cash', 'd', 'u', ?3)",
                        cust, amount, time::now_rfc3339()));
    return db.last_insert_rowid();
  }
  // Counts what credits have paid to a sale; payments to opening entries sit in
  // opening_allocations. COALESCE turns the NULL sum of no rows into 0.
  std::int64_t paid_to_invoice(std::int64_t invoice) {
    return db.one<std::int64_t>("SELECT COALESCE(SUM(amount), 0) FROM credit_allocations WHERE invoice_id = ?1",
                                invoice).value().value();
  }
  // The table name is joined into the text because SQL can't bind a name as a parameter, so pass
  // only fixed names.
  std::int64_t count(std::string_view table) {
    return db.one<std::int64_t>("SELECT COUNT(*) FROM " + std::string(table)).value().value();
  }
};

// ---- Records ----

TEST_F(CustomersTest, InputIsCleanedAndEveryProblemReported) {
  // Outer spaces go, runs of spaces and tabs inside the name become one space, the +20 phone turns
  // into its local form, and the tier is trimmed.
  auto c = create(db, owner, {"  أحمد   \t محمود ", "+20 101 234 5678", "", "  زبون قديم ", " wholesale "});
  ASSERT_TRUE(c) << error::diagnostic(c.error());
  EXPECT_EQ(c->name, "أحمد محمود");
  EXPECT_EQ(c->phone, "01012345678");
  EXPECT_EQ(c->note, "زبون قديم");
  EXPECT_EQ(c->price_tier, "wholesale");
  EXPECT_EQ(c->credit_limit, std::nullopt);  // the owner leaving it empty: no limit
  EXPECT_EQ(c->balance, 0);

  // Each of these letters takes two bytes in UTF-8, so 81 of them test that the limit of 80 counts
  // characters.
  std::string eighty_one;
  for (int i = 0; i < 81; ++i) eighty_one += "ع";
  // Five faults at once, all to be reported in field order. The note is 300 letters plus a space
  // and is refused, so the space counts towards its length. The tier keys are matched with their
  // case, so the capital letter makes this one unknown.
  auto bad = create(db, owner, {eighty_one, "01012345678", "-5", std::string(300, 'n') + " ", "Wholesale"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().fields(),
            (std::vector<FieldError>{
                {"name", "الاسم طويل أوي (80 حرف بالكتير)."},
                {"phone", "الرقم ده متسجل للعميل «أحمد محمود». افتح حسابه بدل ما تعمل واحد جديد."},
                {"credit_limit", "حد الآجل ما ينفعش يكون بالسالب."},
                {"note", "الملاحظة طويلة أوي (300 حرف بالكتير)."},
                {"price_tier", "اختار تصنيف العميل: قطاعي، نص جملة أو جملة."}}));
  EXPECT_EQ(testing::refused(create(db, owner, {"   ", "", "", "", ""})).fields(),
            (std::vector<FieldError>{{"name", "اكتب اسم العميل."}}));
  // Any number of customers without a phone.
  EXPECT_TRUE(create(db, owner, {"سارة", "", "", "", ""}));
  EXPECT_TRUE(create(db, owner, {"سارة", " ", "", "", ""}));
}

TEST_F(CustomersTest, CashierGetsTheDefaultCreditLimitAndMayTypeNoOther) {
  auto dflt = create(db, cashier, {"أ", "", "", "", ""});
  testing::require(dflt);
  // Unlike the owner's empty field, a cashier's empty field takes the shop's default, which is 0
  // here, meaning no credit, not "no limit".
  EXPECT_EQ(dflt->credit_limit, 0);  // the setting is missing
  // Typing the default itself needs no permission, because the limit doesn't differ from it.
  EXPECT_TRUE(create(db, cashier, {"ب", "", "0", "", ""}));
  auto other = create(db, cashier, {"ج", "", "100", "", ""});
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().is(ErrorKind::PermissionDenied));
  EXPECT_EQ(other.error().permission(), Permission::SetCreditLimits);
  // An empty setting means a default of no limit, so the next customer gets none.
  ASSERT_TRUE(settings::put(db, "customers.default_credit_limit", ""));
  EXPECT_EQ(create(db, cashier, {"د", "", "", "", ""})->credit_limit, std::nullopt);
  // The three customers created; the refused one left no entry.
  EXPECT_EQ(testing::audit_count(db, "customer.created"), 3);
}

TEST_F(CustomersTest, UpdateAuditsOnlyLimitAndPhoneChanges) {
  const auto id = customer("أحمد", "01012345678", "500");
  // Only the note changes here, so no audit entry is written.
  ASSERT_TRUE(update(db, owner, id, {"أحمد", "01012345678", "500", "ملاحظة", ""}));
  EXPECT_EQ(testing::audit_count(db, "customer.updated"), 0);
  ASSERT_TRUE(update(db, owner, id, {"أحمد", "01112345678", "500", "", ""}));
  auto details = db.one<std::string>("SELECT details FROM audit_log WHERE action = 'customer.updated'");
  // The entry carries the limit even when just the phone changed: 500 pounds on both sides, as
  // 50000.
  EXPECT_EQ(details.value().value(),
            R"({"credit_limit":{"from":50000,"to":50000},"name":"أحمد","phone_changed":true})");

  // With manage_customers alone a cashier may rename a customer while the limit stays 500;
  // changing it to 600 still needs the second permission.
  testing::set_override(db, cashier, "manage_customers", true);
  EXPECT_TRUE(update(db, cashier, id, {"أحمد علي", "01112345678", "500", "", ""}));
  auto limit = update(db, cashier, id, {"أحمد علي", "01112345678", "600", "", ""});
  ASSERT_FALSE(limit);
  EXPECT_EQ(limit.error().permission(), Permission::SetCreditLimits);
  Actor plain = testing::add_cashier(db, "سارة");
  // The customer doesn't exist either, yet the answer is the missing permission: rights are
  // checked before the record is looked up.
  EXPECT_EQ(testing::refused(update(db, plain, 999, {"x", "", "", "", ""})).permission(), Permission::ManageCustomers);
  EXPECT_TRUE(testing::refused(update(db, owner, 999, {"x", "", "", "", ""})).is(ErrorKind::NotFound));
}

TEST_F(CustomersTest, FindByPhoneAndName) {
  const auto id = customer("أحمد", "01012345678");
  // The international form is brought to the stored local form before the lookup.
  EXPECT_EQ(find_by_phone(db, "+201012345678").value()->id, id);
  EXPECT_FALSE(find_by_phone(db, "").value());
  EXPECT_FALSE(find_by_phone(db, "letters").value());
  // Spelled without the hamza, this name must still match the first one. Names may repeat, so the
  // search gives every id.
  const auto other = customer("احمد");
  EXPECT_EQ(ids_with_name(db, "أحمد").value(), (std::vector<std::int64_t>{id, other}));
  // A name with no letters or digits matches nobody, not everybody.
  EXPECT_TRUE(ids_with_name(db, "...").value().empty());
}

TEST_F(CustomersTest, ListSearchesPagesAndFilters) {
  const auto owing_30 = customer("باسم", "01012345678");
  const auto owing_31 = customer("أمل", "01112345678");
  const auto clear = customer("جمال");
  // Cutoff: 00:00 Cairo of 2026-03-01 is 2026-02-28T22:00Z.
  credit_sale(owing_30, 100, "2026-03-01T08:00:00.000Z");
  // 31 days before today and earlier than the cutoff, so overdue; the sale of 1 March, at 30 days,
  // is not.
  credit_sale(owing_31, 100, "2026-02-28T08:00:00.000Z");
  const std::int64_t paid = credit_sale(clear, 100, "2026-01-01T08:00:00.000Z");
  ASSERT_TRUE(allocate_credits(db, clear));  // nothing to spend yet
  // Pays the old sale in full. Its customer then owes nothing and must be missing from both
  // filters below.
  payment_credit(clear, 100);
  ASSERT_TRUE(allocate_credits(db, clear));
  EXPECT_EQ(paid_to_invoice(paid), 100);

  auto all = list(db, {}, kToday).value();
  EXPECT_EQ(all.total, 3);
  ASSERT_EQ(all.items.size(), 3u);
  EXPECT_EQ(all.items[0].id, owing_31);  // owing first, then by name
  EXPECT_EQ(all.items[1].id, owing_30);
  EXPECT_EQ(all.items[2].id, clear);

  auto ids = [&](CustomerListQuery q) {
    std::vector<std::int64_t> out;
    const CustomerPage page = list(db, q, kToday).value();
    for (const auto& c : page.items) out.push_back(c.id);
    return out;
  };
  EXPECT_EQ(ids({"", {}, {}, CustomerFilter::Owing}), (std::vector<std::int64_t>{owing_31, owing_30}));
  EXPECT_EQ(ids({"", {}, {}, CustomerFilter::Overdue}), (std::vector<std::int64_t>{owing_31}));
  // A typed country code is turned into the local 0, so this finds the phone that starts with
  // 0111.
  EXPECT_EQ(ids({"+20 111", {}, {}, CustomerFilter::All}), (std::vector<std::int64_t>{owing_31}));
  EXPECT_EQ(ids({"امل", {}, {}, CustomerFilter::All}), (std::vector<std::int64_t>{owing_31}));
  EXPECT_EQ(ids({"%", {}, {}, CustomerFilter::All}).size(), 3u);  // no letter: no search
  // Without the plus these are ordinary digits, and neither phone contains them. Were they dropped
  // as a country code, the search would be empty and list everyone.
  EXPECT_TRUE(ids({"20", {}, {}, CustomerFilter::All}).empty());

  // A page and a page size of 0 are both raised to 1.
  auto paged = list(db, {"", 0, 0, CustomerFilter::All}, kToday).value();
  EXPECT_EQ(paged.page, 1u);
  EXPECT_EQ(paged.per_page, 1u);
  EXPECT_EQ(paged.items.size(), 1u);
  // Three customers at two a page leave one for the second page.
  EXPECT_EQ(list(db, {"", 2, 2, CustomerFilter::All}, kToday)->items.size(), 1u);
  // The size is cut to 200. A page past the end is empty but still carries the full total.
  auto past = list(db, {"", 9, 1000, CustomerFilter::All}, kToday).value();
  EXPECT_EQ(past.per_page, 200u);
  EXPECT_TRUE(past.items.empty());
  EXPECT_EQ(past.total, 3);
}

// Past a couple of thousand matches the list takes every balance from one
// grouped pass instead of a sum per customer: both must give the card's
// balance, the same order and the same pages.
TEST_F(CustomersTest, ManyCustomersListWithTheCardsBalances) {
  // 2100 rows are enough to take the list past the point where it changes method. The zero-padded
  // numbers make name order the same as number order, which the page checks below depend on.
  ASSERT_TRUE(db.exec_script(R"(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2100)
    INSERT INTO customers (name, phone, search_text, created_at, updated_at)
      SELECT printf('زبون %04d', i), '', printf('زبون %04d', i), '2026-01-01T00:00:00.000Z',
             '2026-01-01T00:00:00.000Z' FROM n;
  )"));
  const auto sales = customer("سامي");
  credit_sale(sales, 300, "2026-03-01T08:00:00.000Z");
  credit_sale(sales, 200, "2026-03-02T08:00:00.000Z");
  const auto opened = customer("باهر");
  opening(opened, 700, "2026-01-05T08:00:00.000Z");
  const auto settled = customer("جميلة");
  credit_sale(settled, 400, "2026-03-01T08:00:00.000Z");
  payment_credit(settled, 400);
  const auto ahead = customer("أنور");  // paid more than he owes
  opening(ahead, 100, "2026-01-05T08:00:00.000Z");
  payment_credit(ahead, 150);
  const auto other_rows = customer("إيمان");  // a return and a cancelled sale owe nothing
  credit_sale(other_rows, 90, "2026-03-01T08:00:00.000Z", "return");
  const auto cancelled = credit_sale(other_rows, 80, "2026-03-01T08:00:00.000Z");
  // The cancelled sale keeps its credit amount, so this customer's balance is 0 only if the sum
  // looks at the status.
  ASSERT_TRUE(db.exec("UPDATE invoices SET status = 'cancelled' WHERE id = ?1", cancelled));
  const auto mixed = customer("تامر");
  credit_sale(mixed, 1000, "2026-03-03T08:00:00.000Z");
  opening(mixed, 50, "2026-01-05T08:00:00.000Z");
  payment_credit(mixed, 300);

  auto page_of = [&](CustomerListQuery q) { return list(db, q, kToday).value(); };
  const auto first = page_of({"", 1, 4, CustomerFilter::All});
  // The 2100 generated customers and the six added by name.
  EXPECT_EQ(first.total, 2106);
  std::vector<std::int64_t> ids;
  for (const auto& c : first.items) {
    ids.push_back(c.id);
    // Compares the whole record with the one read singly, so a difference in any field shows, not
    // just in the balance.
    EXPECT_EQ(c, get(db, c.id).value()) << c.name;
  }
  // Owing first by name (باهر, تامر, سامي), then the rest by name.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{opened, mixed, sales, ahead}));
  // 1000 + 50 - 300, a sale and an opening entry less a payment that was never allocated: the
  // balance doesn't wait for allocation.
  EXPECT_EQ(first.items[1].balance, 750);
  EXPECT_EQ(first.items[3].balance, -50);
  const auto owing = page_of({"", 1, 10, CustomerFilter::Owing});
  EXPECT_EQ(owing.total, 3);
  ASSERT_EQ(owing.items.size(), 3u);
  EXPECT_EQ(owing.items[2].id, sales);
  EXPECT_EQ(owing.items[2].balance, 500);
  // The second page is past the end of the filtered rows, and the total must still be 3.
  const auto owing_past = page_of({"", 2, 10, CustomerFilter::Owing});
  EXPECT_TRUE(owing_past.items.empty());
  EXPECT_EQ(owing_past.total, 3);
  // `ahead` has an entry just as old and just as unallocated, but his balance is -50, so he is not
  // overdue.
  const auto overdue = page_of({"", 1, 10, CustomerFilter::Overdue});
  // Only the opening entries are over 30 days old (the credits were never allocated).
  ASSERT_EQ(overdue.items.size(), 2u);
  EXPECT_EQ(overdue.items[0].id, opened);
  EXPECT_EQ(overdue.items[1].id, mixed);
  EXPECT_EQ(overdue.total, 2);
  // The page after the named ones starts the generated names; the last page.
  const auto named = page_of({"", 2, 4, CustomerFilter::All});
  ASSERT_EQ(named.items.size(), 4u);
  // Customers who owe nothing go by name alone: a balance of 0 from rows that don't count, then
  // one from a debt paid exactly.
  EXPECT_EQ(named.items[0].id, other_rows);
  EXPECT_EQ(named.items[1].id, settled);
  EXPECT_EQ(named.items[1].balance, 0);
  EXPECT_EQ(named.items[2].name, "زبون 0001");
  // 526 full pages hold 2104 customers, which leaves two for page 527.
  const auto last = page_of({"", 527, 4, CustomerFilter::All});
  ASSERT_EQ(last.items.size(), 2u);
  EXPECT_EQ(last.items[1].name, "زبون 2100");
  // A search of a few sums each balance and agrees.
  const auto found = page_of({"تامر", {}, {}, CustomerFilter::Owing});
  ASSERT_EQ(found.items.size(), 1u);
  // The balance summed for this one customer must equal the one the grouped pass gave on the first
  // page.
  EXPECT_EQ(found.items[0], first.items[1]);
}

// ---- Allocation ----

TEST_F(CustomersTest, CreditsPayOldestFirstAndAReturnPaysItsSaleFirst) {
  const auto c = customer("أحمد");
  const auto t = "2026-03-01T08:00:00.000Z";
  // Inserted before the opening entry although it must come after it, so the order can't come from
  // insertion.
  const auto sale = credit_sale(c, 1000, t);
  const auto old = opening(c, 500, t);  // same instant: the opening row is older
  const auto newer = credit_sale(c, 800, "2026-03-02T08:00:00.000Z");
  auto debts = list_debts(db, c).value();
  ASSERT_EQ(debts.size(), 3u);
  EXPECT_TRUE(debts[0].is_opening);
  EXPECT_EQ(debts[0].id, old);
  EXPECT_EQ(debts[1].id, sale);

  const auto ret = credit_sale(c, 0, "2026-03-03T08:00:00.000Z", "return", newer);
  // Two older debts are open, but the 300 goes to the sale that was returned.
  ASSERT_TRUE(record_return_credit(db, cashier, c, ret, 300));
  EXPECT_EQ(paid_to_invoice(newer), 300);
  EXPECT_EQ(paid_to_invoice(sale), 0);
  // An amount of 0 succeeds and writes nothing, so the first return's credit stays the only one.
  ASSERT_TRUE(record_return_credit(db, cashier, c, ret, 0));
  EXPECT_EQ(count("customer_credits"), 1);

  // 500 + 1000 + 500 is still open, so 2000 is spent and 500 stays on the credit.
  payment_credit(c, 2500);  // more than everything open
  ASSERT_TRUE(allocate_credits(db, c));
  EXPECT_TRUE(list_debts(db, c).value().empty());
  EXPECT_EQ(get(db, c)->balance, 2300 - 2800);
  // The remainder pays the next credit sale.
  const auto later = credit_sale(c, 400, "2026-03-04T08:00:00.000Z");
  ASSERT_TRUE(allocate_credits(db, c));
  EXPECT_EQ(paid_to_invoice(later), 400);
  // 100 is left on the credit with no debt to take it. Running the allocation again must add no
  // row.
  const auto before = count("credit_allocations");
  ASSERT_TRUE(allocate_credits(db, c));
  EXPECT_EQ(count("credit_allocations"), before);
}

// The balance is debts minus credits, and no allocation ever spends more
// than a credit holds or pays more than a debt asks, after every step.
TEST_F(CustomersTest, RandomAccountsKeepTheirInvariants) {
  const std::vector<std::int64_t> people = {customer("أ"), customer("ب"), customer("ج")};
  // A fixed seed repeats the same run, so a failure at a given step can be reproduced.
  std::mt19937 rng(7);
  // Gives 0 to n - 1; callers add 1 where an amount must not be zero.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  std::vector<std::int64_t> sales;
  for (int step = 0; step < 120; ++step) {
    const auto c = people[pick(3)];
    // Days from the 10th to the 19th of three months, picked at random, so debts often arrive out
    // of time order and a new one can be older than those already paid.
    const std::string at = "2026-0" + std::to_string(1 + pick(3)) + "-1" + std::to_string(pick(10)) + "T10:00:00.000Z";
    switch (pick(4)) {
      case 0: sales.push_back(credit_sale(c, 1 + pick(50000), at)); ASSERT_TRUE(allocate_credits(db, c)); break;
      case 1: opening(c, 1 + pick(50000), at); ASSERT_TRUE(allocate_credits(db, c)); break;
      case 2: {
        const auto bal = get(db, c)->balance;
        // A payment needs a positive balance and may not exceed it. The amount is drawn from 1 to
        // the balance, so a refusal here is a failure.
        if (bal > 0) {
          auto r = receive_payment(db, cashier, c, {money::format_plain(1 + pick(static_cast<int>(bal))), PaymentMethod::Cash, "", std::nullopt});
          ASSERT_TRUE(r) << error::diagnostic(r.error());
        }
        break;
      }
      case 3:
        if (!sales.empty()) {
          const auto sale = sales[pick(static_cast<int>(sales.size()))];
          // The credit must go to the customer who owns the picked sale, not to the `c` drawn for
          // this step.
          const auto owner_id = db.one<std::int64_t>("SELECT customer_id FROM invoices WHERE id = ?1", sale).value().value();
          const auto ret = credit_sale(owner_id, 0, at, "return", sale);
          // The credit may be larger than what the sale still lacks, even than the sale itself;
          // the rest then pays that customer's other debts or waits.
          ASSERT_TRUE(record_return_credit(db, cashier, owner_id, ret, 1 + pick(20000)));
        }
        break;
    }
    // All three accounts are checked, not just the one that moved, so a row written to the wrong
    // customer would be noticed.
    for (const auto id : people) {
      const auto debts = db.one<std::int64_t>(
          "SELECT COALESCE((SELECT SUM(credit_amount) FROM invoices WHERE customer_id = ?1 AND kind = 'sale' "
          "AND status = 'completed'), 0) + COALESCE((SELECT SUM(amount) FROM opening_balances WHERE customer_id = ?1), 0)",
          id).value().value();
      const auto credits = db.one<std::int64_t>(
          "SELECT COALESCE(SUM(amount), 0) FROM customer_credits WHERE customer_id = ?1", id).value().value();
      ASSERT_EQ(get(db, id)->balance, debts - credits) << "step " << step;
    }
    // Adds four counts: credits spent beyond their amount, sales paid beyond theirs, opening
    // entries paid beyond theirs, and allocations joining one customer's credit to another's sale.
    // None can be negative, so a sum of 0 means all four are 0.
    const auto over = db.one<std::int64_t>(R"(
SELECT (SELECT COUNT(*) FROM customer_credits k WHERE k.amount <
          COALESCE((SELECT SUM(amount) FROM credit_allocations WHERE credit_id = k.id), 0) +
          COALESCE((SELECT SUM(amount) FROM opening_allocations WHERE credit_id = k.id), 0))
     + (SELECT COUNT(*) FROM invoices i WHERE i.credit_amount <
          COALESCE((SELECT SUM(amount) FROM credit_allocations WHERE invoice_id = i.id), 0))
     + (SELECT COUNT(*) FROM opening_balances o WHERE o.amount <
          COALESCE((SELECT SUM(amount) FROM opening_allocations WHERE opening_id = o.id), 0))
     + (SELECT COUNT(*) FROM credit_allocations a JOIN customer_credits k ON k.id = a.credit_id
          JOIN invoices i ON i.id = a.invoice_id WHERE k.customer_id <> i.customer_id))").value().value();
    ASSERT_EQ(over, 0) << "step " << step;
  }
  // Guards against an empty success: the checks above would also hold if nothing had ever been
  // allocated.
  EXPECT_GT(count("credit_allocations"), 10);
  EXPECT_GT(count("opening_allocations"), 3);
}

TEST_F(CustomersTest, AgingBucketsByCairoDays) {
  const auto c = customer("أحمد");
  // kToday is 2026-03-31; a debt at 10:00 UTC is on the same Cairo date.
  struct Case { std::string_view at; std::int64_t amount; std::int64_t age; };
  // Each amount is a different power of ten, so a bucket's total shows which debts went into it.
  // The cases sit on both sides of 30 and of 60 days; a future date and an unreadable time both
  // count as 0 days.
  const Case cases[] = {{"2026-03-01T10:00:00.000Z", 1, 30}, {"2026-02-28T10:00:00.000Z", 10, 31},
                        {"2026-01-30T10:00:00.000Z", 100, 60}, {"2026-01-29T10:00:00.000Z", 1000, 61},
                        {"2026-04-05T10:00:00.000Z", 10000, 0}, {"garbage", 100000, 0}};
  for (const auto& k : cases) opening(c, k.amount, k.at);
  auto debts = open_debts(db, c, kToday).value();
  ASSERT_EQ(debts.size(), 6u);
  for (const auto& d : debts) {
    // open_debts sorts by time, not in the order of the table, so a debt is matched to its case by
    // its amount.
    const auto& k = *std::find_if(std::begin(cases), std::end(cases), [&](const Case& x) { return x.amount == d.amount; });
    EXPECT_EQ(d.age_days, k.age) << k.at;
  }
  // 110001 up to 30 days, 110 from 31 to 60, and 1000 beyond.
  EXPECT_EQ(aging(db, c, kToday).value(), (Aging{1 + 10000 + 100000, 10 + 100, 1000}));
}

TEST_F(CustomersTest, DebtorsIgnoreSupplierRowsAndSortByAgeThenDue) {
  const auto sup = testing::add_supplier(db, "مورد");
  // Supplier and customer debts share this table. The 900 would show in the totals if the list
  // didn't leave out rows with no customer.
  ASSERT_TRUE(db.exec("INSERT INTO opening_balances (supplier_id, amount, as_of, at, created_at, user_name) "
                      "VALUES (?1, 900, '2026-01-01', '2026-01-01T00:00:00.000Z', 'x', 'u')", sup));
  const auto small = customer("أ");
  const auto big = customer("ب");
  const auto older = customer("ج");
  const auto settled = customer("د");
  opening(small, 100, "2026-03-20T10:00:00.000Z");
  opening(big, 500, "2026-03-20T10:00:00.000Z");
  credit_sale(older, 50, "2026-01-10T10:00:00.000Z");
  credit_sale(settled, 50, "2026-01-10T10:00:00.000Z");
  payment_credit(settled, 50);
  // With its one debt paid, this customer has nothing open and drops out of the list.
  ASSERT_TRUE(allocate_credits(db, settled));
  auto list = list_debtors(db, kToday);
  ASSERT_TRUE(list) << error::diagnostic(list.error());
  ASSERT_EQ(list->rows.size(), 3u);
  // 80 days comes first although 50 is the smallest debt. The other two are equally old, so the
  // larger amount leads.
  EXPECT_EQ(list->rows[0].customer.id, older);
  EXPECT_EQ(list->rows[0].oldest_days, 80);
  EXPECT_EQ(list->rows[1].customer.id, big);
  EXPECT_EQ(list->rows[2].customer.id, small);
  EXPECT_EQ(list->rows[2].open_count, 1);
  EXPECT_EQ(list->totals, (Aging{600, 0, 50}));
}

TEST_F(CustomersTest, CreditLimitNeedsTheOwnerPinBeyondIt) {
  const auto c = customer("أحمد", "", "500");
  opening(c, 30000, "2026-03-01T10:00:00.000Z");
  // 300.00 owed plus 200.00 is exactly the limit of 500.00 and needs no approval.
  EXPECT_EQ(check_credit_limit(db, cashier, c, 20000, std::nullopt).value(), std::nullopt);
  // One hundredth above the limit. A PIN of spaces counts as none, so the answer asks for an
  // approval instead of rejecting a wrong PIN.
  auto beyond = check_credit_limit(db, cashier, c, 20001, "   ");
  ASSERT_FALSE(beyond);
  EXPECT_TRUE(beyond.error().is(ErrorKind::OverrideRequired));
  EXPECT_EQ(beyond.error().permission(), Permission::CreditBeyondLimit);
  EXPECT_EQ(beyond.error().text(), "بيع آجل لـ أحمد فوق حد الآجل: الحد 500.00 ج.م، والحساب هيبقى 500.01 ج.م");
  const auto free = customer("سارة");
  // Without a limit any amount passes and no PIN is asked for.
  EXPECT_EQ(check_credit_limit(db, cashier, free, 100'000'000, std::nullopt).value(), std::nullopt);
  EXPECT_TRUE(testing::refused(check_credit_limit(db, cashier, 999, 1, std::nullopt)).is(ErrorKind::NotFound));
}

// ---- Payments ----

TEST_F(CustomersTest, PaymentGoesToTheDrawerWithAReceiptVoucherAndSettlesOldestFirst) {
  const auto c = customer("أحمد");
  const auto first = credit_sale(c, 10000, "2026-03-01T10:00:00.000Z");
  const auto second = credit_sale(c, 5000, "2026-03-02T10:00:00.000Z");
  // 120 pounds against sales of 100 and 50: the first is paid in full and the second gets the
  // remaining 20, leaving 30 owed.
  auto r = receive_payment(db, cashier, c, {"120", PaymentMethod::Card, "  دفعة  ", "key-1"});
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  EXPECT_EQ(r->amount, 12000);
  EXPECT_EQ(r->method, PaymentMethod::Card);
  EXPECT_EQ(r->allocations, (std::vector<ReceiptAllocation>{{first, std::nullopt, 1, 10000},
                                                            {second, std::nullopt, 2, 2000}}));
  EXPECT_EQ(r->balance_after, 3000);
  EXPECT_EQ(r->customer.balance, 3000);
  // Columns are read by position from 0, in the order of this SELECT.
  auto voucher = db.prepare("SELECT kind, number, amount, method, source, shift_id, credit_id, note FROM vouchers");
  ASSERT_TRUE(voucher->next().value());
  EXPECT_EQ(voucher->text(0), "receipt");
  EXPECT_EQ(voucher->i64(1), 1);
  EXPECT_EQ(voucher->text(3), "card");
  EXPECT_EQ(voucher->text(4), "drawer");
  EXPECT_FALSE(voucher->is_null(5));  // the card payment opened the device's shift
  EXPECT_EQ(voucher->i64(6), r->credit_id);
  EXPECT_EQ(voucher->text(7), "دفعة");
  EXPECT_EQ(testing::audit_count(db, "customer.payment"), 1);

  // The same key for the same payment answers the first receipt.
  auto again = receive_payment(db, cashier, c, {"120", PaymentMethod::Card, "", "key-1"});
  ASSERT_TRUE(again);
  // The note differs from the first request and is ignored; customer and amount decide whether it
  // is the same payment. No second credit, voucher or audit entry may appear.
  EXPECT_EQ(again->credit_id, r->credit_id);
  EXPECT_EQ(count("customer_credits"), 1);
  EXPECT_EQ(count("vouchers"), 1);
  EXPECT_EQ(testing::audit_count(db, "customer.payment"), 1);
  // ...and refuses another customer or another amount.
  const auto other = customer("سارة");
  credit_sale(other, 10000, "2026-03-01T10:00:00.000Z");
  // First another customer with the same amount, then the same customer with another amount.
  for (auto [who, amount] : {std::pair{other, "120"}, std::pair{c, "10"}}) {
    auto reused = receive_payment(db, cashier, who, {amount, PaymentMethod::Card, "", "key-1"});
    ASSERT_FALSE(reused);
    EXPECT_TRUE(reused.error().is(ErrorKind::Conflict));
    EXPECT_EQ(reused.error().text(), "الطلب ده اتبعت قبل كده لعملية تانية. حدّث الشاشة وجرّب تاني.");
  }
  // An amount equal to the balance is accepted; the next voucher is number 2.
  auto rest = receive_payment(db, cashier, c, {"30", PaymentMethod::Cash, "", ""});
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->balance_after, 0);
  EXPECT_EQ(db.one<std::int64_t>("SELECT MAX(number) FROM vouchers").value(), 2);
  // An empty request key is stored as NULL, so only the payment just made has none. Stored as an
  // empty text it could clash with the next payment sent without a key.
  EXPECT_EQ(db.one<std::int64_t>("SELECT COUNT(*) FROM customer_credits WHERE request_key IS NULL").value(), 1);
}

TEST_F(CustomersTest, PaymentChecksEveryFieldAgainstTheBalance) {
  const auto c = customer("أحمد");
  credit_sale(c, 125050, "2026-03-01T10:00:00.000Z");
  // All four fields are wrong and all four are reported. The note and the key are each one
  // character over their limits of 200 and 100.
  auto many = receive_payment(db, cashier, c, {"", std::nullopt, std::string(201, 'n'), std::string(101, 'k')});
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().fields(),
            (std::vector<FieldError>{{"amount", "اكتب المبلغ."},
                                     {"method", "اختار طريقة الدفع."},
                                     {"note", "الملاحظة طويلة أوي (200 حرف بالكتير)."},
                                     {"request_key", "مفتاح الطلب طويل أوي."}}));
  struct Case { std::string amount; PaymentMethod method; FieldError want; };
  // One wrong field each: no money, one hundredth more than the 1250.50 owed, and a method that
  // would put the payment back on the account.
  for (const auto& k : {Case{"0", PaymentMethod::Cash, {"amount", "اكتب المبلغ اللي العميل دفعه."}},
                        Case{"1250.51", PaymentMethod::Cash, {"amount", "المبلغ أكبر من اللي على العميل (1250.50 ج.م)."}},
                        Case{"5", PaymentMethod::Credit, {"method", "الدفع يكون كاش أو كارت أو محفظة."}}}) {
    auto r = receive_payment(db, cashier, c, {k.amount, k.method, "", std::nullopt});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().fields(), std::vector<FieldError>{k.want}) << k.amount;
  }
  const auto none = customer("سارة");
  // With nothing owed the message says so, instead of naming a limit of 0.00.
  EXPECT_EQ(testing::refused(receive_payment(db, cashier, none, {"5", PaymentMethod::Cash, "", std::nullopt})).fields(),
            (std::vector<FieldError>{{"amount", "مفيش فلوس على العميل ده دلوقتي."}}));
  testing::set_override(db, cashier, "receive_customer_payments", false);
  EXPECT_EQ(testing::refused(receive_payment(db, cashier, c, {"5", PaymentMethod::Cash, "", std::nullopt})).permission(),
            Permission::ReceiveCustomerPayments);
  // None of the refusals left a credit, and none opened a shift on the way.
  EXPECT_EQ(count("customer_credits"), 0);
  EXPECT_EQ(count("shifts"), 0);
}

TEST_F(CustomersTest, HeldDrawerRollsThePaymentBackWhole) {
  ASSERT_TRUE(settings::put(db, "shifts.drawer_handover", "1"));
  const auto c = customer("أحمد");
  credit_sale(c, 10000, "2026-03-01T10:00:00.000Z");
  // This payment opens the drawer's shift for the first cashier and takes receipt number 1.
  ASSERT_TRUE(receive_payment(db, cashier, c, {"10", PaymentMethod::Cash, "", std::nullopt}));
  // Added with the same last argument as the fixture's cashier, so both work at one drawer, which
  // the first still holds.
  Actor other = testing::add_cashier(db, "سارة", "تابلت");
  auto r = receive_payment(db, other, c, {"10", PaymentMethod::Cash, "", "k"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::HandoverRequired));
  EXPECT_EQ(count("customer_credits"), 1);
  EXPECT_EQ(count("vouchers"), 1);
  // The refused payment used up no number: the next receipt is still 2, which keeps the vouchers
  // without a gap.
  EXPECT_EQ(settings::get(db, "voucher.next_receipt").value(), "2");
}

TEST_F(CustomersTest, WorkbookListsEveryCustomerAsTextAfterTheOwnerOnlyCheck) {
  // The permission is checked first, so a refusal leaves no export entry.
  EXPECT_EQ(testing::refused(export_excel(db, cashier)).permission(), Permission::ExportCustomers);
  EXPECT_EQ(testing::audit_count(db, "customers.exported"), 0);
  // A name that a spreadsheet would run as a formula if it were written as one.
  const auto a = customer("=SUM(A1)", "01012345678", "0");
  customer("بسمة");
  // Paid without owing anything, which gives a balance of -12.05.
  payment_credit(a, 1205);
  auto bytes = export_excel(db, owner);
  ASSERT_TRUE(bytes) << error::diagnostic(bytes.error());
  EXPECT_EQ(db.one<std::string>("SELECT details FROM audit_log WHERE action = 'customers.exported'").value(),
            R"({"count":2})");
  // The workbook is read back through Python's openpyxl, a reader independent of the code that
  // wrote it.
  ASSERT_TRUE(testing::openpyxl_python()) << "no openpyxl: scripts/setup installs it";
  auto text = testing::read_xlsx(*bytes);
  ASSERT_TRUE(text);
  auto book = nlohmann::json::parse(*text);
  const auto& sheet = book["sheets"][0];
  EXPECT_EQ(sheet["name"], "العملاء");
  EXPECT_EQ(sheet["rtl"], true);
  // Column widths are compared with a tolerance of 1, not exactly.
  EXPECT_NEAR(sheet["widths"]["A"].get<double>(), 28, 1);
  const auto& rows = sheet["rows"];
  // A heading row and two customers.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0]["v"], "الاسم");
  EXPECT_EQ(rows[0][0]["bold"], true);
  EXPECT_EQ(rows[1][0]["v"], "=SUM(A1)");  // Latin before Arabic, and text, not a formula
  EXPECT_EQ(rows[1][0]["t"], "s");
  // A limit of 0 is written as 0.00, while the customer without a limit has an empty cell further
  // down; the two must stay distinct.
  EXPECT_EQ(rows[1][2]["v"], "0.00");
  EXPECT_EQ(rows[1][3]["v"], "-12.05");
  EXPECT_EQ(rows[2][0]["v"], "بسمة");
  // A customer with no phone gets an empty cell, not an empty text.
  EXPECT_TRUE(rows[2][1]["v"].is_null());
  EXPECT_TRUE(rows[2][2]["v"].is_null());
}

}  // namespace
}  // namespace tarvo::customers
