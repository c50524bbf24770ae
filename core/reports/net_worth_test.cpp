#include "core/reports/net_worth.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/base/time.h"
#include "core/reports/span_fold.h"
#include "testing/report_shop.h"

namespace tarvo::treasury {
namespace net_worth_test {

using testing::InvoiceSpec;
using testing::ReportShop;

std::string now() { return time::now_rfc3339(); }

class NetWorthTest : public ::testing::Test {
 protected:
  ReportShop shop;
  Db& db = shop.db();
  const Actor& owner = shop.admin();
  const time::Date today = time::today();

  std::int64_t partner(const std::string& name, const std::string& share) {
    auto p = save_partner(db, owner, std::nullopt, PartnerInput{name, "", share, ""});
    EXPECT_TRUE(p) << (p ? "" : error::diagnostic(p.error()));
    return p ? p->id : 0;
  }
  void move(TreasuryMoveKind kind, const std::string& amount, std::int64_t partner_id) {
    auto m = add_move(db, owner, MoveInput{kind, amount, partner_id, "", ""});
    ASSERT_TRUE(m) << error::diagnostic(m.error());
  }
  // A completed sale on `shift`, with its cost; paid in cash unless on credit.
  void sale(std::int64_t shift, std::int64_t total, std::int64_t cost,
            std::optional<std::int64_t> customer = std::nullopt) {
    InvoiceSpec s;
    s.shift = shift;
    s.completed_at = now();
    s.total = total;
    s.cost = cost;
    if (customer) {
      s.customer = customer;
      s.credit = total;
    }
    const auto id = shop.invoice(s);
    shop.pay(id, customer ? "credit" : "cash", total);
  }
  NetWorth worth() {
    auto w = position(db, owner, today);
    EXPECT_TRUE(w) << (w ? "" : error::diagnostic(w.error()));
    return w ? *w : NetWorth{};
  }
};

TEST_F(NetWorthTest, ANewShopIsWorthNothingAndHasNoPartners) {
  auto w = position(db, owner, today);
  ASSERT_TRUE(w) << error::diagnostic(w.error());
  EXPECT_EQ(*w, NetWorth{});
}

TEST_F(NetWorthTest, ACashierIsRefusedWithTheTreasuryRight) {
  auto clerk = position(db, shop.clerk(), today);
  ASSERT_FALSE(clerk);
  EXPECT_TRUE(clerk.error().is(ErrorKind::PermissionDenied));
  EXPECT_EQ(clerk.error().permission(), Permission::ManageTreasury);
}

TEST_F(NetWorthTest, EveryHoldingAndDebtCountsAndTheTwoSidesDifferByTheUnexplained) {
  const auto a = partner("أحمد", "60");
  const auto b = partner("بسمة", "40");
  move(TreasuryMoveKind::CapitalCash, "5000", a);   // +500000 cash
  move(TreasuryMoveKind::CapitalGoods, "1000", b);  // no cash
  move(TreasuryMoveKind::Withdrawal, "200", a);     // -20000 cash
  shop.expense(now(), 15'000);                      // from the treasury

  // Two drawers open now, one closed long ago: only the open ones count.
  const auto d1 = shop.shift("الجهاز الرئيسي", now());
  shop.exec("UPDATE shifts SET opening_float = 10000 WHERE id = " + std::to_string(d1));
  const auto d2 = shop.shift("تابلت", now());
  shop.exec("UPDATE shifts SET opening_float = 4000 WHERE id = " + std::to_string(d2));
  shop.shift("قديم", "2026-01-01T08:00:00.000Z", "2026-01-01T20:00:00.000Z");
  const auto customer = shop.customer("كريم");
  sale(d1, 3'000, 1'000);
  sale(d1, 2'500, 500, customer);

  shop.batch_row(shop.item(), 10, 1'000, std::nullopt, now());
  shop.supplier_purchase(shop.add_supplier("شركة النور"), 7'000);
  InvoiceSpec held;
  held.status = "held";
  const auto held_id = shop.invoice(held);
  shop.exec("UPDATE invoices SET deposit = 500 WHERE id = " + std::to_string(held_id));

  shop.exec(
      "INSERT INTO employees (name, hire_date, created_at) VALUES ('حسن', '2020-01-01', 'x');"
      "INSERT INTO employee_requests (employee_id, kind, status, amount, created_by, created_at, "
      "paid_source, paid_at) VALUES (1, 'advance', 'paid', 10000, 'x', 'x', 'treasury', '" + now() +
      "');"
      "INSERT INTO advance_repayments (employee_id, amount, source, user_name, at) "
      "VALUES (1, 3000, 'treasury', 'x', '" + now() + "');"
      "INSERT INTO payroll_runs (year, month, status, posted_on, created_by, created_at) "
      "VALUES (2026, 1, 'approved', '" + time::format_date(today) + "', 'x', 'x');"
      "INSERT INTO payroll_lines (run_id, employee_id, days_employed, days_in_month, base, "
      "allowances, insurance_employee, insurance_employer, net) "
      "VALUES (1, 1, 30, 30, 21000, 0, 1000, 2000, 20000);"
      "INSERT INTO payroll_payments (line_id, amount, source, user_name, at) "
      "VALUES (1, 5000, 'treasury', 'x', '" + now() + "');"
      "INSERT INTO insurance_payments (amount, source, user_name, at) "
      "VALUES (500, 'treasury', 'x', '" + now() + "');"
      // Long since written down to its salvage value.
      "INSERT INTO fixed_assets (name, category, purchase_date, cost, salvage, life_months, "
      "source, at, created_by, created_at) VALUES ('رف', 'furniture', '2020-01-01', 12000, 2000, "
      "12, 'treasury', '2020-01-01T10:00:00.000Z', 'x', 'x');");

  const NetWorth w = worth();
  EXPECT_EQ(w.treasury, 500'000 - 20'000 - 15'000 - 10'000 + 3'000 - 5'000 - 500 - 12'000);
  EXPECT_EQ(w.drawers, 10'000 + 3'000 + 4'000);
  EXPECT_EQ(w.stock, 10'000);
  EXPECT_EQ(w.customers_owe, 2'500);
  EXPECT_EQ(w.suppliers_owed, 7'000);
  EXPECT_EQ(w.deposits_held, 500);
  EXPECT_EQ(w.employee_advances, 7'000);
  EXPECT_EQ(w.salaries_owed, (20'000 - 5'000) + (3'000 - 500));
  EXPECT_EQ(w.fixed_assets, 2'000);
  EXPECT_EQ(w.total, 440'500 + 17'000 + 10'000 + 2'500 + 7'000 + 2'000 - 7'000 - 500 - 17'500);
  EXPECT_EQ(w.capital_cash, 500'000);
  EXPECT_EQ(w.capital_goods, 100'000);
  EXPECT_EQ(w.withdrawals, 20'000);
  // Gross profit 4 000, less the expense, the payroll cost and the
  // asset's depreciation.
  EXPECT_EQ(w.retained_profit, 4'000 - 15'000 - 23'000 - 10'000);
  // The goods brought in as capital were never received into stock: no
  // line explains them, and they are unexplained.
  EXPECT_EQ(w.goods_without_invoice, 0);
  EXPECT_EQ(w.equity, 500'000 + 100'000 - 20'000 - 44'000);
  EXPECT_EQ(w.unexplained, w.total - w.equity);
  EXPECT_EQ(w.unexplained, 454'000 - 536'000);
  EXPECT_EQ(w.partners, (std::vector<PartnerShare>{
                            {a, "أحمد", 6000, 500'000, 20'000, -26'400, 453'600},
                            {b, "بسمة", 4000, 100'000, 0, -17'600, 82'400}}));
}

// The old debts entered in the program, in both directions and for both
// kinds of party, are one line of the equity side; a late fee is no old
// debt (it is income). A customer in credit is owed and a supplier who owes the shop is
// held. The closed drawers' counted differences are a line of their own,
// the open drawer's none yet.
TEST_F(NetWorthTest, OldDebtsAndCountedDifferencesAreLinesOfTheirOwn) {
  const auto owes = shop.customer("أم أحمد");
  const auto in_credit = shop.customer("سعيد");
  const auto owed = shop.add_supplier("مورد الخير");
  const auto owing = shop.add_supplier("مورد النور");
  const std::string at = "'2025-12-31', '2025-12-30T22:00:00.000Z'";
  shop.exec("INSERT INTO opening_balances (customer_id, supplier_id, amount, as_of, at, created_at, "
            "user_name, kind) VALUES (" + std::to_string(owes) + ", NULL, 25000, " + at +
            ", 'x', 'x', 'opening'), (" + std::to_string(owes) + ", NULL, 1500, " + at +
            ", 'x', 'x', 'late_fee'), (NULL, " + std::to_string(owed) + ", 100000, " + at +
            ", 'x', 'x', 'opening');"
            "INSERT INTO customer_credits (customer_id, kind, amount, device, user_name, created_at, "
            "as_of, at) VALUES (" + std::to_string(in_credit) + ", 'opening', 2000, 'd', 'x', 'x', " +
            at + ");"
            "INSERT INTO supplier_payments (supplier_id, amount, source, device, user_name, created_at, "
            "as_of, at) VALUES (" + std::to_string(owing) + ", 3000, 'opening', 'd', 'x', 'x', " + at +
            ");");
  const auto short_day = shop.shift("أ", "2026-01-01T08:00:00.000Z", "2026-01-01T20:00:00.000Z");
  const auto over_day = shop.shift("ب", "2026-01-02T08:00:00.000Z", "2026-01-02T20:00:00.000Z");
  const auto open = shop.shift("ج", now());
  shop.exec("UPDATE shifts SET variance = -500 WHERE id = " + std::to_string(short_day) +
            "; UPDATE shifts SET variance = 200 WHERE id = " + std::to_string(over_day) +
            "; UPDATE shifts SET variance = 9999 WHERE id = " + std::to_string(open));

  const NetWorth w = worth();
  EXPECT_EQ(w.opening_balances, 25'000 - 2'000 - 100'000 + 3'000);
  EXPECT_EQ(w.customers_owe, 25'000 + 1'500);
  EXPECT_EQ(w.customers_owed, 2'000);
  EXPECT_EQ(w.suppliers_owed, 100'000);
  EXPECT_EQ(w.suppliers_owe, 3'000);
  EXPECT_EQ(w.drawer_differences, -500 + 200);
  EXPECT_EQ(w.total, 26'500 + 3'000 - 100'000 - 2'000);
  EXPECT_EQ(w.equity, -74'000 - 300);
}

// The money taken by card and wallet is read from the sales report's kept
// hours and the invoices not folded into them yet: the same figure before a
// fold, after it, and after an edit of a folded sale pays more into them.
TEST_F(NetWorthTest, CardAndWalletMoneyCountsWhereverTheSalesReportKeepsIt) {
  const auto d = shop.shift("الجهاز الرئيسي", now());
  auto paid = [&](const std::string& kind, const std::string& status,
                  const std::vector<std::pair<std::string, std::int64_t>>& payments) {
    InvoiceSpec s;
    s.kind = kind;
    s.status = status;
    s.shift = d;
    s.completed_at = now();
    for (const auto& [method, amount] : payments) s.total += amount;
    const auto id = shop.invoice(s);
    for (const auto& [method, amount] : payments) shop.pay(id, method, amount);
    return id;
  };
  const auto card_sale = paid("sale", "completed", {{"card", 40'000}, {"cash", 5'000}});
  paid("sale", "completed", {{"wallet", 12'000}});
  paid("return", "completed", {{"wallet", 3'000}, {"card", 1'000}});
  paid("sale", "held", {{"card", 7'000}});  // not paid yet: nothing came in
  const auto customer = shop.customer("منى");
  // Paid by card, by wallet and in cash, and a return put on her account.
  ASSERT_TRUE(db.exec("INSERT INTO customer_credits (customer_id, kind, amount, method, device, "
                      "user_name, created_at) VALUES (?1, 'payment', 9000, 'card', 'd', 'x', ?2), "
                      "(?1, 'payment', 4000, 'wallet', 'd', 'x', ?2), "
                      "(?1, 'payment', 6000, 'cash', 'd', 'x', ?2), "
                      "(?1, 'return', 2000, NULL, 'd', 'x', ?2)",
                      customer, now()));
  std::int64_t expected = 40'000 + 12'000 - 3'000 - 1'000 + 9'000 + 4'000;

  auto rows = [&](const std::string& table) {
    return db.one<std::int64_t>("SELECT count(*) FROM " + table).value().value_or(-1);
  };
  auto fold_all = [&] {
    while (true) {
      auto more = reports::fold_pending_hours(db, 1000);
      ASSERT_TRUE(more) << error::diagnostic(more.error());
      if (!*more) break;
    }
  };
  EXPECT_EQ(rows("sales_hour_methods"), 0);
  NetWorth w = worth();
  EXPECT_EQ(w.cards_wallets, expected);
  // Nothing else is held or owed but what she paid without a debt.
  EXPECT_EQ(w.customers_owed, 9'000 + 4'000 + 6'000 + 2'000);
  EXPECT_EQ(w.total, w.drawers + w.cards_wallets - w.customers_owed);

  fold_all();
  EXPECT_EQ(rows("sales_hour_pending"), 0);
  EXPECT_EQ(worth().cards_wallets, expected);

  // An edit of the folded card sale takes 20.00 more by card and gives 5.00
  // back by wallet.
  ASSERT_TRUE(db.exec("INSERT INTO invoice_edits (invoice_id, total_before, total_after, before, "
                      "after, device, user_name, at) VALUES (?1, 45000, 46500, '{}', '{}', 'd', 'x', ?2)",
                      card_sale, now()));
  ASSERT_TRUE(db.exec("INSERT INTO sale_edit_payments (edit_id, invoice_id, method, amount, at) "
                      "VALUES (?1, ?2, 'card', 2000, ?3), (?1, ?2, 'wallet', -500, ?3)",
                      db.last_insert_rowid(), card_sale, now()));
  expected += 2'000 - 500;
  EXPECT_EQ(worth().cards_wallets, expected);
}

TEST_F(NetWorthTest, ProfitCountsFromTheFirstBusinessDayOf2020ThroughTomorrow) {
  // 23:00 Cairo on 2019-12-31 and 00:30 Cairo on 2020-01-01.
  sale(shop.shift("أ", "2019-12-31T21:00:00.000Z", "2019-12-31T21:30:00.000Z"), 7'000, 0);
  sale(shop.shift("ب", "2019-12-31T22:30:00.000Z", "2019-12-31T23:00:00.000Z"), 300, 100);
  const time::Date tomorrow{std::chrono::sys_days{today} + std::chrono::days{1}};
  sale(shop.shift("ج", time::cairo_day_start_utc(tomorrow)), 50, 0);
  EXPECT_EQ(worth().retained_profit, 200 + 50);
}

// Each share is rounded half away from zero on its own, so the shares of
// a profit need not add up to it.
TEST(NetWorthShares, EachPartnerShareIsRoundedOnItsOwn) {
  struct Case {
    std::int64_t profit;  // above 0 a sale's margin, below 0 an expense
    std::vector<std::string> shares;
    std::vector<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {10'001, {"33.33", "66.67"}, {3'333, 6'668}},
      {1, {"50", "50"}, {1, 1}},
      {-1'001, {"50"}, {-501}},
      {12'345, {"100"}, {12'345}},
      {12'345, {"0"}, {0}},
  };
  for (const auto& c : cases) {
    ReportShop shop;
    for (std::size_t i = 0; i < c.shares.size(); ++i) {
      ASSERT_TRUE(save_partner(shop.db(), shop.admin(), std::nullopt,
                               PartnerInput{"شريك " + std::to_string(i), "", c.shares[i], ""}));
    }
    if (c.profit > 0) {
      InvoiceSpec s;
      s.shift = shop.shift("d", time::now_rfc3339());
      s.completed_at = time::now_rfc3339();
      s.total = c.profit;
      shop.invoice(s);
    } else {
      shop.expense(time::now_rfc3339(), -c.profit);
    }
    auto w = position(shop.db(), shop.admin(), time::today());
    ASSERT_TRUE(w) << error::diagnostic(w.error());
    EXPECT_EQ(w->retained_profit, c.profit);
    ASSERT_EQ(w->partners.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(w->partners[i].profit_share, c.expected[i]) << c.profit << " #" << i;
      EXPECT_EQ(w->partners[i].balance, c.expected[i]);
    }
  }
}

}  // namespace
}  // namespace tarvo::treasury
