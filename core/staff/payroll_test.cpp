#include "core/staff/payroll.h"

#include <gtest/gtest.h>

#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/shop.h"

namespace tarvo::payroll {
namespace {

using namespace std::chrono;
using testing::must;

constexpr year_month_day d(int y, unsigned m, unsigned day) {
  return year_month_day{year(y), month(m), std::chrono::day(day)};
}

class PayrollTest : public ::testing::Test {
 protected:
  testing::Shop shop;
  Db& db = shop.db();

  // A run with one line costing net + advance + both insurance shares.
  void run(int y, int m, std::string_view status, std::optional<std::string> posted,
           std::int64_t net, std::int64_t advance, std::int64_t ins_e, std::int64_t ins_r) {
    const auto employee = testing::add_employee(db, "موظف " + std::to_string(y * 100 + m));
    ASSERT_TRUE(db.exec("INSERT INTO payroll_runs (year, month, status, posted_on, created_by, "
                        "created_at) VALUES (?1, ?2, ?3, ?4, 'x', 'now')",
                        y, m, status, posted));
    const auto run_id = db.last_insert_rowid();
    ASSERT_TRUE(db.exec("INSERT INTO payroll_lines (run_id, employee_id, days_employed, "
                        "days_in_month, base, allowances, advance_deduction, insurance_employee, "
                        "insurance_employer, net) VALUES (?1, ?2, 30, 30, 0, 0, ?3, ?4, ?5, ?6)",
                        run_id, employee, advance, ins_e, ins_r, net));
  }
};

TEST_F(PayrollTest, CostBetweenCountsApprovedRunsPostedOnEitherBound) {
  run(2026, 1, "approved", "2026-01-31", 100'000, 10'000, 1'100, 1'875);
  run(2026, 2, "approved", "2026-02-28", 200'000, 0, 0, 0);
  run(2026, 3, "draft", std::nullopt, 400'000, 0, 0, 0);
  run(2025, 12, "approved", "2025-12-31", 800'000, 0, 0, 0);

  EXPECT_EQ(must(cost_between(db, d(2026, 1, 31), d(2026, 2, 28))), 112'975 + 200'000);
  EXPECT_EQ(must(cost_between(db, d(2026, 1, 1), d(2026, 1, 30))), 0);
  EXPECT_EQ(must(cost_between(db, d(2026, 2, 1), d(2026, 12, 31))), 200'000);
  EXPECT_EQ(must(cost_between(db, d(2025, 1, 1), d(2026, 12, 31))), 1'112'975);
}

}  // namespace
}  // namespace tarvo::payroll
