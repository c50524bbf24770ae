// Worked examples of the posting rules beyond the sales: each operation made
// through the domain, the books synced, and the posted nets of its source
// read back by the accounts' system keys.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/time.h"
#include "core/books/fixed_assets.h"
#include "core/books/sync.h"
#include "core/parties/customers.h"
#include "core/parties/opening.h"
#include "core/parties/vouchers_issue.h"
#include "core/purchasing/purchases.h"
#include "core/purchasing/receipts_in.h"
#include "core/staff/payroll.h"
#include "testing/cash_fixtures.h"
#include "testing/till_shop.h"

namespace tarvo::ledger {
namespace ledger_rules_examples_test {

using namespace std::chrono;
using Nets = std::map<std::string, std::int64_t>;

constexpr year_month_day ymd(int y, unsigned m, unsigned d) { return year(y) / month(m) / day(d); }

class RuleExamples : public ::testing::Test {
 protected:
  // Kept first, as the members below are initialized from it in order. gtest builds a new fixture
  // for each test, so ids and postings are not shared between them.
  testing::TillShop shop;
  Db& db = shop.db();
  Actor owner = shop.admin();
  std::int64_t supplier = shop.add_supplier("الأمل للتوزيع", "01012345678");
  // Starts with no units in stock, so the inventory amounts in these tests come from the
  // operations alone.
  std::int64_t item = shop.stocked("111", 2500, 0, 900);

  template <class T>
  T must(Result<T> r) {
    // An exception ends the test at once and gtest reports it as a failure, so the lines after a
    // failed step never work on a missing value.
    if (!r) throw std::runtime_error(error::diagnostic(r.error()));
    return std::move(*r);
  }
  // Without a date the books are synced to the shop's today. The assertion leaves only this
  // function: after a failed sync the test goes on, and its comparisons run against what was
  // posted before.
  void synced(std::optional<time::Date> on = std::nullopt) {
    auto r = sync(db, on.value_or(shop.today()));
    ASSERT_TRUE(r) << error::diagnostic(r.error());
  }
  // Debits less credits for each account, so a positive net is a debit: a purchase of 30.00 gives
  // inventory 3000 and payables -3000. Accounts that net to zero are left out, which is why a
  // source that has been undone reads as empty. An account without a system key appears as "?", so
  // an unexpected one still breaks the comparison.
  Nets nets(const std::string& source) {
    Nets out;
    EXPECT_TRUE(db.each("SELECT a.system_key, SUM(l.debit - l.credit) FROM journal_lines l "
                        "JOIN journal_entries e ON e.id = l.entry_id JOIN accounts a ON a.id = "
                        "l.account_id WHERE e.source = ?1 AND e.status = 'posted' "
                        "GROUP BY l.account_id HAVING SUM(l.debit - l.credit) <> 0",
                        [&](const Stmt& st) { out[st.opt_text(0).value_or("?")] = st.i64(1); },
                        source));
    return out;
  }
  // Takes the first entry of the source by id. A failed query and a missing entry both give an
  // empty string, which no expected memo here equals.
  std::string memo(const std::string& source) {
    auto m = db.one<std::string>("SELECT memo FROM journal_entries WHERE source = ?1 ORDER BY id", source);
    return m && *m ? **m : "";
  }
};

TEST_F(RuleExamples, APurchaseOwesTheSupplierAndWhatWasPaidAtOnceIsAPaymentOfItsOwn) {
  purchases::PurchaseInput in;
  in.supplier_id = supplier;
  in.lines.push_back({item, "3", "10", ""});
  // Pays 10.00 of the 30.00. The purchase still posts the full 3000 as owed, and the 1000 is taken
  // off payables by a separate entry, leaving 2000.
  in.paid_now = "10";
  in.paid_source = MoneySource::Treasury;
  const auto p = must(purchases::create(db, owner, in, shop.today()));
  synced();
  EXPECT_EQ(nets("purchase:" + std::to_string(p.id)), (Nets{{"inventory", 3000}, {"payables", -3000}}));
  EXPECT_EQ(memo("purchase:" + std::to_string(p.id)),
            "فاتورة شراء رقم " + std::to_string(p.number) + " — الأمل للتوزيع");
  const auto pay = db.one<std::int64_t>("SELECT id FROM supplier_payments WHERE purchase_id = ?1", p.id);
  // Fatal on purpose: the next line dereferences both the result and the optional inside it.
  ASSERT_TRUE(pay && *pay);
  EXPECT_EQ(nets("supplier_payment:" + std::to_string(**pay)), (Nets{{"payables", 1000}, {"treasury", -1000}}));
  // The purchase took its own movements: no stock entry for them.
  EXPECT_EQ(shop.scalar("SELECT count(*) FROM journal_entries WHERE source LIKE 'stock:purchase:%'"), 0);
}

TEST_F(RuleExamples, AGoodsReceiptStandsAgainstGrniUntilItsPurchaseTakesOver) {
  receipts_in::ReceiptInput in;
  in.supplier_id = supplier;
  in.lines.push_back({item, "4", "", ""});
  const auto r = must(receipts_in::create(db, owner, in, shop.today()));
  synced();
  const std::string src = "receipt:" + std::to_string(r.id);
  // The value is read from the stock movements, as no cost was entered on the receipt. Movements
  // refer to the receipt by its number, while the journal source uses its id.
  const std::int64_t value = shop.scalar(
      "SELECT SUM(qty_delta * unit_cost_piasters) FROM stock_movements WHERE ref = 'receipt:" +
      std::to_string(r.number) + "'");
  // With a value of zero the comparison below would say nothing about which side each account is
  // on.
  ASSERT_GT(value, 0);
  EXPECT_EQ(nets(src), (Nets{{"inventory", value}, {"grni", -value}}));

  receipts_in::CompleteInput done;
  // One cost for each receipt line: 4 units at 12.00 make the 4800 of the purchase, whatever the
  // receipt was valued at before.
  done.unit_costs = {"12"};
  const auto p = must(receipts_in::complete(db, owner, r.id, done, shop.today()));
  synced();
  EXPECT_TRUE(nets(src).empty());
  EXPECT_EQ(nets("purchase:" + std::to_string(p.id)), (Nets{{"inventory", 4800}, {"payables", -4800}}));
  // The stock is worth what the purchase says: no valuation difference.
  EXPECT_TRUE(nets("inventory:valuation").empty());
}

TEST_F(RuleExamples, VouchersPayACustomerOutAndTakeASuppliersRefundIn) {
  const std::int64_t customer = must(customers::create(db, owner, {"منى", "01098765432", "", "", ""})).id;
  struct Case {
    vouchers::VoucherKind kind;
    vouchers::PartyKind party;
    std::int64_t party_id;
    MoneySource source;
    Nets want;
  };
  // Both parties move in the direction that looks reversed at first. Cash handed to a customer is
  // a debit to receivables, and cash coming back from a supplier is a credit to payables, 2500
  // each for an amount of "25".
  const Case cases[] = {
      {vouchers::VoucherKind::Payment, vouchers::PartyKind::Customer, customer, MoneySource::Drawer,
       {{"receivables", 2500}, {"drawers", -2500}}},
      {vouchers::VoucherKind::Receipt, vouchers::PartyKind::Supplier, supplier, MoneySource::Treasury,
       {{"treasury", 2500}, {"payables", -2500}}},
  };
  // The vouchers share one shop, but each is read by its own source, so the second does not
  // disturb the first.
  for (const Case& c : cases) {
    vouchers::VoucherInput in;
    in.kind = c.kind;
    in.party = c.party;
    in.party_id = c.party_id;
    in.amount = "25";
    in.source = c.source;
    const auto v = must(vouchers::create(db, owner, in));
    synced();
    EXPECT_EQ(nets("voucher:" + std::to_string(v.id)), c.want);
  }
}

TEST_F(RuleExamples, OpeningBalancesInBothDirectionsMeetTheOpeningAccount) {
  const std::int64_t customer = must(customers::create(db, owner, {"منى", "01098765432", "", "", ""})).id;
  using D = opening::OpeningDirection;
  using P = opening::OpeningParty;
  struct Case {
    P party;
    D direction;
    // Where the opening balance is stored depends on party and direction: the usual ones go to
    // opening_balances, a customer's credit to customer_credits and a supplier's debt to
    // supplier_payments. The prefix of the journal source changes along with the table.
    std::string table, prefix;
    Nets want;
  };
  const Case cases[] = {
      {P::Customer, D::OwesUs, "opening_balances", "opening:", {{"receivables", 5000}, {"opening", -5000}}},
      {P::Customer, D::WeOwe, "customer_credits", "opening_credit:", {{"opening", 5000}, {"receivables", -5000}}},
      {P::Supplier, D::WeOwe, "opening_balances", "opening:", {{"opening", 5000}, {"payables", -5000}}},
      {P::Supplier, D::OwesUs, "supplier_payments", "supplier_opening_credit:", {{"payables", 5000}, {"opening", -5000}}},
  };
  for (const Case& c : cases) {
    must(opening::add_for_party(db, owner, c.party, c.party == P::Customer ? customer : supplier,
                                {"50", "", "", c.direction}, shop.today()));
    synced();
    // Read right after the add, so the highest id is the row of this case. Two cases write to
    // opening_balances, and the later one must not pick up the earlier row.
    const std::int64_t id = shop.scalar("SELECT MAX(id) FROM " + c.table);
    EXPECT_EQ(nets(c.prefix + std::to_string(id)), c.want) << c.prefix;
  }
}

TEST_F(RuleExamples, AnApprovedPayrollOwesTheSalariesAndAPaymentSettlesThem) {
  const std::int64_t worker = testing::add_employee(db, "سعيد");
  ASSERT_TRUE(db.exec("UPDATE employees SET base_salary = 450000 WHERE id = ?1", worker));
  // The month before the shop's today (the worker was hired on 2026-01-01).
  const year_month_day month_ago = year_month_day{shop.today().year(), shop.today().month(), day{1}} - months{1};
  // Counting back from the first of the month avoids days the shorter month lacks, and January
  // steps back to December of the year before.
  const int y = static_cast<int>(month_ago.year());
  const unsigned m = static_cast<unsigned>(month_ago.month());
  // The worker has no pay before 2026, so an earlier month would leave the run with nothing to
  // check.
  ASSERT_GE(y, 2026);
  auto run = must(payroll::create_run(db, owner, {fmt::format("{:04}-{:02}", y, m)}, shop.today()));
  must(payroll::approve_run(db, owner, run.summary.id, shop.today()));
  synced();
  // Filtered by run alone, which works because the run is expected to hold a single line, the
  // worker's.
  const std::int64_t net = shop.scalar("SELECT net FROM payroll_lines WHERE run_id = " +
                                       std::to_string(run.summary.id));
  const std::int64_t employer = shop.scalar("SELECT insurance_employer FROM payroll_lines WHERE run_id = " +
                                            std::to_string(run.summary.id));
  const std::int64_t employee = shop.scalar("SELECT insurance_employee FROM payroll_lines WHERE run_id = " +
                                            std::to_string(run.summary.id));
  // Pay earned (the month's absences come off the base), against what is owed.
  const std::int64_t earned = shop.scalar(
      "SELECT base + allowances + overtime_pay + bonus - absence_deduction - other_deduction "
      "FROM payroll_lines WHERE run_id = " + std::to_string(run.summary.id));
  ASSERT_GT(earned, 0);
  // The amounts are taken from the payroll line, not written out. With the insurance rows below,
  // the entry balances only if net is what was earned less the employee's insurance.
  Nets want{{"salaries", earned}, {"salaries_payable", -net}};
  // Added only when nonzero, because nets leaves zero accounts out and a row of 0 here would never
  // match.
  if (employer) want["insurance_expense"] = employer;
  if (employer + employee) want["insurance_payable"] = -(employer + employee);
  EXPECT_EQ(nets("payroll:" + std::to_string(run.summary.id)), want);
  EXPECT_EQ(memo("payroll:" + std::to_string(run.summary.id)), fmt::format("رواتب شهر {}/{}", m, y));

  must(payroll::pay_salary(db, owner, run.summary.id, {worker, "500", MoneySource::Treasury}));
  synced();
  const std::int64_t paid = shop.scalar("SELECT MAX(id) FROM payroll_payments");
  EXPECT_EQ(nets("salary_pay:" + std::to_string(paid)),
            (Nets{{"salaries_payable", 50000}, {"treasury", -50000}}));
}

TEST_F(RuleExamples, AnAssetIsBoughtDepreciatedMonthlyAndDisposedOfAtALoss) {
  const auto asset = must(fixed_assets::save(
      db, owner, std::nullopt,
      {"ثلاجة العرض", "devices", "2026-01-15", "1200", "0", "12", "treasury", std::nullopt, ""},
      ymd(2026, 3, 1)));
  // This one sync posts both the purchase of the asset and February's depreciation, 1200 over 12
  // months or 10000.
  synced(ymd(2026, 3, 1));
  const std::string id = std::to_string(asset.id);
  EXPECT_EQ(nets("fixed_asset:" + id), (Nets{{"fixed_assets", 120000}, {"treasury", -120000}}));
  EXPECT_EQ(nets("depreciation:" + id + ":2026-02"),
            (Nets{{"depreciation", 10000}, {"accum_depreciation", -10000}}));

  // Sold on 10 March for 1000 and synced to the end of that month, so the check below can show
  // that March brings no depreciation.
  must(fixed_assets::dispose(db, owner, asset.id, {"2026-03-10", "1000", ""}, ymd(2026, 3, 20)));
  synced(ymd(2026, 3, 31));
  // Adds up the depreciation of every month booked for this asset, so the disposal is checked
  // against what the books really hold.
  const std::int64_t booked = shop.scalar(
      "SELECT COALESCE(SUM(l.debit), 0) FROM journal_lines l JOIN journal_entries e ON e.id = l.entry_id "
      "JOIN accounts a ON a.id = l.account_id WHERE a.system_key = 'depreciation' AND e.source LIKE "
      "'depreciation:" + id + ":%'");
  ASSERT_GT(booked, 0);
  // No depreciation for the month the asset left in.
  EXPECT_TRUE(nets("depreciation:" + id + ":2026-03").empty());
  // The cost of 120000 leaves, the booked depreciation is cleared, 100000 comes in, and the rest
  // is the loss. With one month booked, 10000, the loss is 120000 - 100000 - 10000 = 10000, a
  // debit to other expense.
  EXPECT_EQ(nets("asset_disposal:" + id),
            (Nets{{"accum_depreciation", booked}, {"treasury", 100000}, {"fixed_assets", -120000},
                  {"other_expense", 120000 - 100000 - booked}}));
}

}  // namespace
}  // namespace tarvo::ledger
