#include "core/staff/payroll.h"

#include "core/base/time.h"

namespace tarvo::payroll {

Result<std::vector<EmployeePayslipRow>> employee_payslips(Db& db, std::int64_t employee_id) {
  std::vector<EmployeePayslipRow> out;
  TRY(db.each(
      "SELECT r.id, r.year, r.month, l.net, (SELECT COALESCE(SUM(amount), 0) FROM "
      "payroll_payments p WHERE p.line_id = l.id) FROM payroll_lines l JOIN payroll_runs r "
      "ON r.id = l.run_id WHERE l.employee_id = ?1 AND r.status = 'approved' "
      "ORDER BY r.year DESC, r.month DESC LIMIT 24",
      [&](const Stmt& st) {
        out.push_back(EmployeePayslipRow{st.i64(0), st.i64(1), st.i64(2), st.i64(3), st.i64(4)});
      },
      employee_id));
  return out;
}

Result<std::int64_t> cost_between(Db& db, std::chrono::year_month_day from,
                                  std::chrono::year_month_day to) {
  TRY(auto v, db.one<std::int64_t>(
                  "SELECT COALESCE(SUM(l.net + l.advance_deduction + l.insurance_employee + "
                  "l.insurance_employer), 0) FROM payroll_lines l JOIN payroll_runs r "
                  "ON r.id = l.run_id WHERE r.status = 'approved' AND r.posted_on >= ?1 "
                  "AND r.posted_on <= ?2",
                  time::format_date(from), time::format_date(to)));
  return v.value_or(0);
}

std::chrono::year_month previous_month(std::chrono::year_month_day d) {
  // The day before the first of d's month.
  const std::chrono::year_month_day last{std::chrono::sys_days(d.year() / d.month() / 1) -
                                         std::chrono::days(1)};
  return last.year() / last.month();
}

}  // namespace tarvo::payroll
