// core/staff/payroll.h
//
// Monthly payroll sheets: one line per employee with what the month earned
// and deducted, a sheet approved once and then paid from the drawer or the
// treasury, and the social insurance both sides owe. Amounts are piasters,
// rates basis points. The records and the suggested month, for now; the
// operations come with the payroll module.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/messaging.h"
#include "core/base/money_source.h"
#include "core/base/sqlite.h"

namespace tarvo::payroll {

struct PayrollSettings {
  std::int64_t overtime_rate_bps = 0;  // share of the hourly wage
  std::int64_t hours_per_day = 0;      // 1..16
  std::int64_t insurance_employee_bps = 0;
  std::int64_t insurance_employer_bps = 0;
  bool operator==(const PayrollSettings&) const = default;
};

enum class RunStatus : std::uint8_t { Draft, Approved };
constexpr std::string_view run_status_key(RunStatus s) {
  return s == RunStatus::Draft ? "draft" : "approved";
}

enum class PayMethod : std::uint8_t { Cash, Bank };
constexpr std::string_view pay_method_key(PayMethod m) {
  return m == PayMethod::Cash ? "cash" : "bank";
}

struct PayrollRunSummary {
  std::int64_t id = 0;
  std::int64_t year = 0;
  std::int64_t month = 0;  // 1..12
  RunStatus status = RunStatus::Draft;
  std::optional<std::string> posted_on;  // YYYY-MM-DD; none for a draft
  std::int64_t employees = 0;            // lines
  std::int64_t total_net = 0;
  std::int64_t paid = 0;
  std::int64_t remaining = 0;
  // Net pay, advance deductions and both insurance shares.
  std::int64_t total_cost = 0;
  bool operator==(const PayrollRunSummary&) const = default;
};

struct PayrollLine {
  std::int64_t id = 0;
  std::int64_t employee_id = 0;
  std::string employee_name;
  std::string job_title;
  std::string phone;
  PayMethod pay_method = PayMethod::Cash;
  std::int64_t days_employed = 0;
  std::int64_t days_in_month = 0;
  std::int64_t base = 0;
  std::int64_t allowances = 0;
  std::int64_t overtime_minutes = 0;
  std::int64_t overtime_pay = 0;
  std::int64_t absent_halfdays = 0;
  std::int64_t absence_deduction = 0;
  std::int64_t bonus = 0;
  std::int64_t other_deduction = 0;
  std::int64_t advance_deduction = 0;
  std::int64_t insurance_employee = 0;
  std::int64_t insurance_employer = 0;
  std::int64_t net = 0;
  std::int64_t paid = 0;
  std::string note;
  bool operator==(const PayrollLine&) const = default;
};

struct PayrollRunDetail {
  PayrollRunSummary summary;
  std::vector<PayrollLine> lines;
  std::string note;
  std::string created_by;
  std::optional<std::string> approved_by;  // none for a draft
  std::optional<std::string> approved_at;
  bool operator==(const PayrollRunDetail&) const = default;
};

struct SalaryPayment {
  std::int64_t id = 0;
  std::string at;
  std::int64_t run_id = 0;
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t employee_id = 0;
  std::string employee_name;
  std::int64_t amount = 0;
  MoneySource source = MoneySource::Drawer;
  std::string user_name;
  bool operator==(const SalaryPayment&) const = default;
};

struct InsurancePayment {
  std::int64_t id = 0;
  std::string at;
  std::int64_t amount = 0;
  MoneySource source = MoneySource::Drawer;
  std::string user_name;
  std::string note;
  bool operator==(const InsurancePayment&) const = default;
};

struct InsuranceSummary {
  // Both shares of every approved sheet less everything handed over.
  std::int64_t owed = 0;
  std::vector<InsurancePayment> payments;  // the latest 100, newest first
  bool operator==(const InsuranceSummary&) const = default;
};

// One month's pay of one employee, on the employee's profile.
struct EmployeePayslipRow {
  std::int64_t run_id = 0;
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t net = 0;
  std::int64_t paid = 0;
  bool operator==(const EmployeePayslipRow&) const = default;
};

struct Payslip {
  std::int64_t year = 0;
  std::int64_t month = 0;
  RunStatus status = RunStatus::Draft;
  PayrollLine line;
  std::string hire_date;
  std::string department;
  std::optional<messaging::WhatsappLink> whatsapp;  // none when the phone gives no link
  bool operator==(const Payslip&) const = default;
};

// The employee's last 24 approved months, newest first. No permission check.
Result<std::vector<EmployeePayslipRow>> employee_payslips(Db& db, std::int64_t employee_id);

// What the approved sheets posted from `from` to `to` (both included) cost
// the shop: net pay, advance instalments and both insurance shares. No
// permission check: reports, the dashboard and the treasury read it.
Result<std::int64_t> cost_between(Db& db, std::chrono::year_month_day from,
                                  std::chrono::year_month_day to);

// The month before the date's month: the sheet a new payroll run most
// likely is for (January gives December of the year before).
std::chrono::year_month previous_month(std::chrono::year_month_day d);

}  // namespace tarvo::payroll
