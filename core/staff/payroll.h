// core/staff/payroll.h
//
// Monthly payroll sheets: one line per employee with what the month earned
// and deducted, a sheet approved once and then paid from the drawer or the
// treasury, and the social insurance both sides owe. Amounts are piasters,
// rates basis points. Every operation taking an actor checks manage_hr first
// (the payslip lets the employee's own linked user read too); `today` is the
// Cairo date, passed in by the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/messaging.h"
#include "core/base/money_source.h"
#include "core/store/sqlite.h"

namespace tarvo::payroll {

using Date = std::chrono::year_month_day;

struct PayrollSettings {
  std::int64_t overtime_rate_bps = 13500;  // share of the hourly wage
  std::int64_t hours_per_day = 8;          // 1..16
  std::int64_t insurance_employee_bps = 1100;
  std::int64_t insurance_employer_bps = 1875;
  bool operator==(const PayrollSettings&) const = default;
};

// The settings form as typed: rates in percent ("135", "18.75").
struct SettingsInput {
  std::string overtime_rate;
  std::string hours_per_day;
  std::string insurance_employee;
  std::string insurance_employer;
};

// "Paid" is shown, never stored: an approved sheet whose lines are all paid.
enum class RunStatus : std::uint8_t { Draft, Approved, Paid };
constexpr std::string_view run_status_key(RunStatus s) {
  switch (s) {
    case RunStatus::Draft: return "draft";
    case RunStatus::Approved: return "approved";
    case RunStatus::Paid: return "paid";
  }
  return "draft";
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

// ---- Settings ----

// The stored settings; a missing or unreadable key gives its default.
Result<PayrollSettings> load_settings(Db& db);
Result<PayrollSettings> save_settings(Db& db, const Actor& actor, const SettingsInput& in);

// ---- Lines ----

// What the month earned and deducted before the owner's entries.
struct LineAmounts {
  std::int64_t days_employed = 0;
  std::int64_t days_in_month = 0;
  std::int64_t base = 0;
  std::int64_t allowances = 0;
  std::int64_t overtime_minutes = 0;
  std::int64_t overtime_pay = 0;
  std::int64_t absent_halfdays = 0;
  std::int64_t absence_deduction = 0;
  std::int64_t insurance_employee = 0;
  std::int64_t insurance_employer = 0;
  bool operator==(const LineAmounts&) const = default;
};

// The first and last day of the month; none outside 1..12 or the calendar.
std::optional<std::pair<Date, Date>> month_bounds(std::int64_t year, std::int64_t month);

// Pure arithmetic of one line: proration by days employed, overtime at the
// full monthly wage, the insured wage's shares and half-days of absence
// capped at what the month pays. A stored hours_per_day outside 1..16
// computes with 8; negative rates count 0.
LineAmounts compute_line(const PayrollSettings& s, std::int64_t base_salary,
                         std::int64_t allowances, std::int64_t days_employed,
                         std::int64_t days_in_month, std::int64_t absent_halfdays,
                         std::int64_t overtime_minutes, bool insured, std::int64_t insured_wage);

// What the paid advances (amount, instalments; oldest payment first) ask
// back this month, given what is still owed on them.
std::int64_t instalments_due(const std::vector<std::pair<std::int64_t, std::int64_t>>& advances,
                             std::int64_t balance);

// Replaces the draft run's lines, keeping each remaining employee's bonus,
// other deduction and note. Runs inside the caller's transaction; the caller
// has checked manage_hr and that the run is a draft.
Status compute_lines(Db& db, const Actor& actor, std::int64_t run_id, std::int64_t year,
                     std::int64_t month, Date today);

// ---- Runs ----

struct CreateInput {
  std::string month;  // "2026-05"
};

// Amounts in pounds as typed; empty is 0. Every edit replaces all four.
struct LineInput {
  std::string bonus;
  std::string other_deduction;
  std::string advance_deduction;
  std::string note;
};

inline constexpr std::string_view kRunNotFound = "كشف الرواتب ده مش موجود.";

// No permission check of their own.
Result<PayrollRunDetail> run_detail(Db& db, std::int64_t run_id);
// The draft run's year and month; NotFound, or Conflict when approved.
Result<std::pair<std::int64_t, std::int64_t>> require_draft_run(Db& db, std::int64_t run_id);

Result<PayrollRunDetail> create_run(Db& db, const Actor& actor, const CreateInput& in, Date today);
Result<PayrollRunDetail> recalculate_run(Db& db, const Actor& actor, std::int64_t run_id,
                                         Date today);
Result<PayrollRunDetail> edit_line(Db& db, const Actor& actor, std::int64_t line_id,
                                   const LineInput& in);
Result<PayrollRunDetail> approve_run(Db& db, const Actor& actor, std::int64_t run_id, Date today);
Result<PayrollRunDetail> reopen_run(Db& db, const Actor& actor, std::int64_t run_id);
Status delete_run(Db& db, const Actor& actor, std::int64_t run_id);
Result<std::vector<PayrollRunSummary>> list_runs(Db& db, const Actor& actor);
Result<PayrollRunDetail> get_run(Db& db, const Actor& actor, std::int64_t run_id);

// ---- Payments ----

// No employee: every line is paid what it still has unpaid. An empty amount
// pays the employee's whole unpaid net.
struct PayInput {
  std::optional<std::int64_t> employee_id;
  std::string amount;
  std::optional<MoneySource> source;
};

struct InsurancePayInput {
  std::string amount;
  std::optional<MoneySource> source;
  std::string note;
};

Result<PayrollRunDetail> pay_salary(Db& db, const Actor& actor, std::int64_t run_id,
                                    const PayInput& in);
Result<InsuranceSummary> pay_insurance(Db& db, const Actor& actor, const InsurancePayInput& in);
Result<InsuranceSummary> insurance_status(Db& db, const Actor& actor);
// Salary payments of the Cairo days from..to, newest first.
Result<std::vector<SalaryPayment>> list_payments(Db& db, const Actor& actor, Date from, Date to);

// Services for the day summary and the treasury; no permission check.
// Salaries and insurance paid out of one drawer shift.
Result<std::int64_t> paid_in_shift(Db& db, std::int64_t shift_id);
// Salaries and insurance still owed on approved runs (not clamped at 0).
Result<std::int64_t> liabilities(Db& db);

// ---- Payslips ----

// One employee's line of a run with its WhatsApp message. The employee's own
// linked user reads it without manage_hr once the run is approved.
Result<Payslip> payslip_text(Db& db, const Actor& actor, std::int64_t run_id,
                             std::int64_t employee_id);
// The payslip as plain text, line by line.
std::string payslip_message(std::int64_t year, std::int64_t month, const PayrollLine& l);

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
