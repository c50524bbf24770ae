// An approved payroll in the books when a line's net is held at 0: the
// entry still balances, and so does the trial balance after it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/books/statements.h"
#include "core/books/sync.h"
#include "core/staff/hr.h"
#include "core/staff/payroll.h"
#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/shop.h"

namespace tarvo::payroll {
namespace payroll_books_test {

using namespace std::chrono;
using testing::must;

constexpr year_month_day d(int y, unsigned m, unsigned day) {
  return year_month_day{year(y), month(m), std::chrono::day(day)};
}

// November 2026 has 30 days. The shop came to the program on 1 December, so
// no November day counts as absent.
struct Case {
  const char* what;
  const char* hire_date;
  std::optional<const char*> end_date;
  std::optional<const char*> kept_deduction;  // typed on the line before the leaving date is set
  std::int64_t advance = 0;                   // paid in one instalment before the month
};

TEST(PayrollBooks, ALineHeldAtZeroStillBalancesTheEntryAndTheTrialBalance) {
  const Case cases[] = {
      // 2 days of 6,600: 440.00 against the month's employee share 660.00.
      {"a leaver on the 2nd", "2019-05-01", "2026-11-02", std::nullopt, 0},
      {"a hire on the 29th", "2026-11-29", std::nullopt, std::nullopt, 0},
      // 10 days: 2,200.00 against 660.00 and a kept 3,000.00.
      {"a kept deduction above the pay", "2019-05-01", "2026-11-10", "3000", 0},
      {"an advance instalment above the pay", "2019-05-01", "2026-11-10", std::nullopt, 500'000},
  };
  const Date today = d(2026, 12, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Shop shop;
    Db& db = shop.db();
    const Actor owner = testing::add_owner(db);
    ASSERT_TRUE(db.exec("INSERT INTO owner_keys (id, password_salt, data_key_password, recovery_salt, "
                        "data_key_recovery, created_at, updated_at) VALUES (1, x'00', x'00', x'00', "
                        "x'00', '2026-11-30T22:30:00.000Z', '2026-11-30T22:30:00.000Z')"));
    hr::EmployeeInput in;
    in.name = "سعيد";
    in.hire_date = c.hire_date;
    in.base_salary = "6000";
    in.allowances = "600";
    in.insured = true;
    const auto e = must(hr::save_employee(db, owner, std::nullopt, in));
    if (c.advance) {
      ASSERT_TRUE(db.exec("INSERT INTO employee_requests (employee_id, kind, status, from_date, "
                          "to_date, amount, installments, created_by, created_at, paid_source, "
                          "paid_at) VALUES (?1, 'advance', 'paid', '2026-10-01', '2026-10-01', ?2, 1, "
                          "'x', 'now', 'treasury', '2026-10-01T08:00:00.000Z')",
                          e.id, c.advance));
    }

    auto run = must(create_run(db, owner, {"2026-11"}, today));
    if (c.kept_deduction) {
      ASSERT_EQ(run.lines.size(), 1u);
      run = must(edit_line(db, owner, run.lines[0].id, {"", *c.kept_deduction, "", ""}));
    }
    if (c.end_date) {
      ASSERT_TRUE(db.exec("UPDATE employees SET status = 'left', end_date = ?1 WHERE id = ?2",
                          *c.end_date, e.id));
      run = must(recalculate_run(db, owner, run.summary.id, today));
    }
    ASSERT_EQ(run.lines.size(), 1u);
    const PayrollLine l = run.lines[0];
    ASSERT_EQ(l.net, 0);  // the case holds the line at 0
    ASSERT_EQ(l.insurance_employee, 66'000);
    must(approve_run(db, owner, run.summary.id, today));
    ASSERT_TRUE(ledger::sync(db, today));

    const auto salaries = db.one<std::int64_t>(
        "SELECT SUM(jl.debit - jl.credit) FROM journal_lines jl "
        "JOIN journal_entries je ON je.id = jl.entry_id JOIN accounts a ON a.id = jl.account_id "
        "WHERE je.source = ?1 AND je.status = 'posted' AND a.system_key = 'salaries'",
        fmt::format("payroll:{}", run.summary.id));
    ASSERT_TRUE(salaries);
    EXPECT_EQ(salaries->value_or(0), l.net + l.advance_deduction + l.insurance_employee);

    const auto tb = must(ledger::trial_balance(db, owner, d(2026, 1, 1), today));
    EXPECT_GT(tb.total_debit, 0);
    EXPECT_EQ(tb.total_debit, tb.total_credit);
    EXPECT_EQ(tb.closing_debit, tb.closing_credit);
    const auto bs = must(ledger::balance_sheet(db, owner, today));
    EXPECT_EQ(bs.total_assets, bs.total_liabilities + bs.total_equity);
  }
}

}  // namespace payroll_books_test
}  // namespace tarvo::payroll
