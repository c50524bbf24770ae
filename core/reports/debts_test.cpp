/*
 * Checks the debts report, the totals and the limited list against a small seeded shop, so that
 * each expected number can be worked out by hand from the rows inserted. The first test covers
 * credit sales, payments, ages and rights; the second adds opening balances and a return and
 * compares each listed balance with the customer's card. Each test builds its own ReportShop,
 * seeds it through small lambdas and then only reads.
 */
#include "core/reports/debts.h"

#include <gtest/gtest.h>

#include "testing/report_shop.h"

namespace tarvo::reports {
namespace debts_test {

using testing::InvoiceSpec;
using testing::ReportShop;

TEST(DebtsReport, PositiveBalancesCountedInFullListedLargestFirst) {
  ReportShop shop;
  // The report takes its date as an argument, so the ages of 9, 49 and 99 days below hold whenever
  // the test runs.
  const auto today = *time::parse_date("2026-03-10");
  auto credit_sale = [&](std::int64_t customer, std::int64_t amount, const std::string& at) {
    InvoiceSpec s;
    s.total = amount;
    s.credit = amount;
    s.customer = customer;
    s.completed_at = at;
    shop.invoice(s);
  };
  auto ali = shop.customer("علي");
  credit_sale(ali, 5000, "2026-03-01T10:00:00.000Z");   // 9 days old
  credit_sale(ali, 2000, "2026-01-20T10:00:00.000Z");   // 49 days old
  auto mona = shop.customer("منى");
  credit_sale(mona, 9000, "2025-12-01T10:00:00.000Z");  // 99 days old
  // 1000 sold less 1500 paid leaves -500, which shows up further down only as customers_owed 500
  // in the totals.
  auto paid_up = shop.customer("سيد");
  credit_sale(paid_up, 1000, "2026-03-01T10:00:00.000Z");
  shop.credit_payment(paid_up, 1500);  // in credit: neither counted nor listed
  ASSERT_TRUE(customers::allocate_credits(shop.db(), paid_up));
  shop.customer("من غير دين");
  // An amount unlike the others: were the cancelled invoice counted, the customers' total would
  // read 16777.
  InvoiceSpec cancelled;
  cancelled.status = "cancelled";
  cancelled.total = cancelled.credit = 777;
  cancelled.customer = shop.customer("ملغي");
  shop.invoice(cancelled);

  auto owed = shop.add_supplier("مورد", "01011112222");
  shop.supplier_purchase(owed, 4000);
  auto even = shop.add_supplier("مورد خالص");
  shop.supplier_purchase(even, 300);
  // The payment equals the purchase, so the balance is exactly 0; only balances above 0 are
  // listed, which keeps suppliers_count at 1.
  shop.exec("INSERT INTO supplier_payments (supplier_id, amount, source, device, user_name, "
            "created_at) VALUES (" + std::to_string(even) + ", 300, 'treasury', 'd', 'x', "
            "'2026-01-02T08:00:00.000Z')");

  auto r = debts_report(shop.db(), shop.admin(), today);
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  EXPECT_EQ(r->customers_count, 2);
  EXPECT_EQ(r->customers_total, 16000);
  ASSERT_EQ(r->customers.size(), 2u);
  EXPECT_EQ(r->customers[0].id, mona);
  EXPECT_EQ(r->customers[0].balance, 9000);
  EXPECT_EQ(r->customers[1].balance, 7000);
  // The buckets add up to customers_total (5000 + 2000 + 9000 = 16000), so the paid-off 1000 must
  // be missing from the first one, though that sale is as recent as the 5000.
  EXPECT_EQ(r->aging, (customers::Aging{5000, 2000, 9000}));
  EXPECT_EQ(r->suppliers_count, 1);
  EXPECT_EQ(r->suppliers_total, 4000);
  ASSERT_EQ(r->suppliers.size(), 1u);
  EXPECT_EQ(r->suppliers[0].phone, "01011112222");

  auto totals = debt_totals(shop.db());
  ASSERT_TRUE(totals);
  // The one in credit is what the shop owes back.
  EXPECT_EQ(*totals, (DebtTotals{16000, 2, 4000, 500, 0}));
  // The limit cuts the rows alone: one row comes back while count and total still cover both
  // customers.
  auto cut = party_balances(shop.db(), Party::Customers, 1);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->count, 2);
  EXPECT_EQ(cut->total, 16000);
  EXPECT_EQ(cut->rows.size(), 1u);

  auto denied = debts_report(shop.db(), shop.clerk(), today);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().is(ErrorKind::PermissionDenied));
}

// The report's customers come from the grouped balances, the card from a
// customer's own sums: the two must agree for every kind of row.
TEST(DebtsReport, CustomersListedWithTheCardsBalance) {
  ReportShop shop;
  const auto today = *time::parse_date("2026-03-10");
  // The party argument is the column name itself, so one insert serves both customers and
  // suppliers.
  auto opening = [&](const std::string& party, std::int64_t id, std::int64_t amount) {
    shop.exec("INSERT INTO opening_balances (" + party + ", amount, as_of, at, created_at, "
              "user_name) VALUES (" + std::to_string(id) + ", " + std::to_string(amount) +
              ", '2026-01-01', '2026-01-01T08:00:00.000Z', '2026-01-01T08:00:00.000Z', 'x')");
  };
  // The whole amount goes on credit, for a return as for a sale, so the kind alone must decide
  // whether it adds to the debt.
  auto sale = [&](std::int64_t customer, std::int64_t credit, const std::string& kind) {
    InvoiceSpec s;
    s.kind = kind;
    s.total = s.credit = credit;
    s.customer = customer;
    s.completed_at = "2026-03-01T10:00:00.000Z";
    shop.invoice(s);
  };
  const auto old_debt = shop.customer("قديم");
  opening("customer_id", old_debt, 2500);
  const auto mixed = shop.customer("مختلط");
  opening("customer_id", mixed, 1000);
  sale(mixed, 4000, "sale");
  sale(mixed, 900, "return");  // a return's own credit is no debt
  shop.credit_payment(mixed, 1500);
  opening("supplier_id", shop.add_supplier("مورد"), 8000);  // no customer's

  auto r = debts_report(shop.db(), shop.admin(), today);
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  ASSERT_EQ(r->customers.size(), 2u);
  EXPECT_EQ(r->customers[0].id, mixed);
  // 1000 opening + 4000 sold - 1500 paid = 3500; counting the return's 900 would give 4400 or
  // 2600.
  EXPECT_EQ(r->customers[0].balance, 3500);
  EXPECT_EQ(r->customers[1].id, old_debt);
  EXPECT_EQ(r->customers[1].balance, 2500);
  for (const auto& row : r->customers)
    EXPECT_EQ(row.balance, customers::get(shop.db(), row.id)->balance) << row.name;
  EXPECT_EQ(r->customers_count, 2);
  // 3500 + 2500; the supplier's opening 8000 would make it 14000 if the query mixed up the two
  // parties.
  EXPECT_EQ(r->customers_total, 6000);
  EXPECT_EQ(debt_totals(shop.db())->customers_owe, 6000);
}

}  // namespace
}  // namespace tarvo::reports
