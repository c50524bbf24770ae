/*
 * Turns payroll and staff records into the JSON that is sent out, one builder for each record
 * shape. The builders only copy: sums, counts and balances arrive ready in the records, and
 * nothing here recomputes or checks them. Larger answers are nested from the smaller builders, so
 * a key added to a payroll line, a run summary or an employee shows up in every answer that embeds
 * it. No builder skips a key or keeps state between calls, so they can run in any order. Nearly
 * all return ordered_json, which writes keys in the order they are listed.
 */
#include "api/hr_json.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "api/frame/form_writers.h"

namespace tarvo::api::routes {

using forms::each;
using forms::opt;
using nlohmann::json;
using J = nlohmann::ordered_json;

J payroll_settings_json(const payroll::PayrollSettings& s) {
  // Each inner brace pair becomes a key and its value because its first element is a string; if
  // one entry broke that pattern, the library would build an array instead of an object. The rates
  // go out unscaled, with no conversion to a percentage.
  return J{{"overtime_rate_bps", s.overtime_rate_bps},
           {"hours_per_day", s.hours_per_day},
           {"insurance_employee_bps", s.insurance_employee_bps},
           {"insurance_employer_bps", s.insurance_employer_bps}};
}

J payroll_run_summary_json(const payroll::PayrollRunSummary& r) {
  // The status is written as the key text from run_status_key, so renaming a key there changes
  // what clients receive. The posting day goes through opt<J>, but its key is present whether or
  // not the run has one.
  return J{{"id", r.id},
           {"year", r.year},
           {"month", r.month},
           {"status", payroll::run_status_key(r.status)},
           {"posted_on", opt<J>(r.posted_on)},
           {"employees", r.employees},
           {"total_net", r.total_net},
           {"paid", r.paid},
           {"remaining", r.remaining},
           {"total_cost", r.total_cost}};
}

J payroll_list_json(const std::vector<payroll::PayrollRunSummary>& items,
                    std::chrono::year_month suggested) {
  // The suggested month is one zero-padded text, while each run in the items carries year and
  // month as separate fields: March 2025 gives "2025-03". The casts are needed because chrono's
  // year and month convert to numbers only explicitly. The month is not range-checked here.
  return J{{"items", each<J>(items, payroll_run_summary_json)},
           {"suggested", fmt::format("{:04}-{:02}", static_cast<int>(suggested.year()),
                                     static_cast<unsigned>(suggested.month()))}};
}

// Serves both the run's detail and the single payslip, so a field added for one is also sent in
// the other. The net is taken from the line as it stands; changing how an amount is written here
// does not alter it.
J payroll_line_json(const payroll::PayrollLine& l) {
  return J{{"id", l.id},
           {"employee_id", l.employee_id},
           {"employee_name", l.employee_name},
           {"job_title", l.job_title},
           {"phone", l.phone},
           {"pay_method", payroll::pay_method_key(l.pay_method)},
           {"days_employed", l.days_employed},
           {"days_in_month", l.days_in_month},
           {"base", l.base},
           {"allowances", l.allowances},
           {"overtime_minutes", l.overtime_minutes},
           {"overtime_pay", l.overtime_pay},
           {"absent_halfdays", l.absent_halfdays},
           {"absence_deduction", l.absence_deduction},
           {"bonus", l.bonus},
           {"other_deduction", l.other_deduction},
           {"advance_deduction", l.advance_deduction},
           {"insurance_employee", l.insurance_employee},
           {"insurance_employer", l.insurance_employer},
           {"net", l.net},
           {"paid", l.paid},
           {"note", l.note}};
}

J payroll_run_detail_json(const payroll::PayrollRunDetail& d) {
  // The summary is nested under its own key instead of being merged in, so the run's id and totals
  // are read from there and not from the top level.
  return J{{"summary", payroll_run_summary_json(d.summary)},
           {"lines", each<J>(d.lines, payroll_line_json)},
           {"note", d.note},
           {"created_by", d.created_by},
           {"approved_by", opt<J>(d.approved_by)},
           {"approved_at", opt<J>(d.approved_at)}};
}

J salary_payments_json(const std::vector<payroll::SalaryPayment>& ps) {
  // Each payment names its run by id and also by year and month, so a reader can label the row
  // without fetching the run.
  return each<J>(ps, [](const payroll::SalaryPayment& p) {
    return J{{"id", p.id},
             {"at", p.at},
             {"run_id", p.run_id},
             {"year", p.year},
             {"month", p.month},
             {"employee_id", p.employee_id},
             {"employee_name", p.employee_name},
             {"amount", p.amount},
             {"source", money_source_key(p.source)},
             {"user_name", p.user_name}};
  });
}

J insurance_summary_json(const payroll::InsuranceSummary& s) {
  // The amount owed is the record's own figure; it is not derived from the payments listed beside
  // it, and the two are not compared.
  return J{{"owed", s.owed},
           {"payments", each<J>(s.payments, [](const payroll::InsurancePayment& p) {
              return J{{"id", p.id},
                       {"at", p.at},
                       {"amount", p.amount},
                       {"source", money_source_key(p.source)},
                       {"user_name", p.user_name},
                       {"note", p.note}};
            })}};
}

// The short form for an employee's history: it holds the run id and the amounts but neither the
// run's status nor the line's breakdown, which payslip_json gives.
J payslip_rows_json(const std::vector<payroll::EmployeePayslipRow>& rows) {
  return each<J>(rows, [](const payroll::EmployeePayslipRow& r) {
    return J{{"run_id", r.run_id},
             {"year", r.year},
             {"month", r.month},
             {"net", r.net},
             {"paid", r.paid}};
  });
}

// The status is that of a payroll run, written with the same keys as in the run summary. The whole
// payroll line is embedded, the employer's insurance share and the note included.
J payslip_json(const payroll::Payslip& p) {
  return J{{"year", p.year},
           {"month", p.month},
           {"status", payroll::run_status_key(p.status)},
           {"line", payroll_line_json(p.line)},
           {"hire_date", p.hire_date},
           {"department", p.department},
           {"whatsapp", forms::opt_link<J>(p.whatsapp)}};
}

// The contract, pay method and status are handed over as the record holds them, so their written
// form follows from the fields' own types. The payroll line differs: it passes its pay method
// through pay_method_key.
J employee_json(const hr::Employee& e) {
  return J{{"id", e.id},
           {"name", e.name},
           {"phone", e.phone},
           {"job_title", e.job_title},
           {"department", e.department},
           {"hire_date", e.hire_date},
           {"contract", e.contract},
           {"base_salary", e.base_salary},
           {"allowances", e.allowances},
           {"pay_method", e.pay_method},
           {"annual_leave_days", e.annual_leave_days},
           {"user_id", opt<J>(e.user_id)},
           {"user_name", opt<J>(e.user_name)},
           {"status", e.status},
           {"end_date", opt<J>(e.end_date)},
           {"note", e.note},
           {"advance_balance", e.advance_balance},
           {"insured", e.insured},
           {"insurance_wage", e.insurance_wage},
           {"cost_center_id", opt<J>(e.cost_center_id)}};
}

J employee_list_json(const hr::EmployeeList& l) {
  // Starting from an explicit array matters when there are no employees: a default J is null and
  // would be written as null, while this gives []. The finished array is then moved into the
  // answer, which spares a copy of every employee.
  J items = J::array();
  for (const auto& e : l.items) items.push_back(employee_json(e));
  return J{{"items", std::move(items)},     {"active", l.active},
           {"suspended", l.suspended},      {"left", l.left},
           {"monthly_cost", l.monthly_cost}, {"pending_requests", l.pending_requests}};
}

J attendance_row_json(const hr::AttendanceRow& r) {
  return J{{"employee_id", r.employee_id},
           {"name", r.name},
           {"date", r.date},
           {"scheduled", r.scheduled},
           {"status", r.status},
           {"source", r.source},
           {"leave_type", opt<J>(r.leave_type)},
           {"check_in", opt<J>(r.check_in)},
           {"check_out", opt<J>(r.check_out)},
           {"note", r.note}};
}

J attendance_rows_json(const std::vector<hr::AttendanceRow>& rows) {
  // An explicit array again, so a month or day without rows is written as [] and not null.
  J out = J::array();
  for (const auto& r : rows) out.push_back(attendance_row_json(r));
  return out;
}

// The totals by status come from the record and are not counted from the rows in "days", so a
// caller that filters the rows must adjust the totals itself.
J month_attendance_json(const hr::MonthAttendance& m) {
  return J{{"days", attendance_rows_json(m.days)},
           {"present", m.present},
           {"half", m.half},
           {"absent", m.absent},
           {"leave", m.leave},
           {"off", m.off}};
}

// One shape serves every kind of request: there is no branch on the kind, so leave dates, amounts,
// installments and minutes are all written even where a kind has no use for them. Readers must
// look at "kind" to know which fields matter.
J employee_request_json(const hr::EmployeeRequest& r) {
  return J{{"id", r.id},
           {"employee_id", r.employee_id},
           {"employee_name", r.employee_name},
           {"kind", r.kind},
           {"status", r.status},
           {"leave_type", opt<J>(r.leave_type)},
           {"from_date", opt<J>(r.from_date)},
           {"to_date", opt<J>(r.to_date)},
           {"days", r.days},
           {"amount", r.amount},
           {"installments", r.installments},
           {"minutes", r.minutes},
           {"category", r.category},
           {"reason", r.reason},
           {"created_by", r.created_by},
           {"created_at", r.created_at},
           {"decided_by", opt<J>(r.decided_by)},
           {"decided_at", opt<J>(r.decided_at)},
           {"decision_note", r.decision_note},
           {"paid_source", opt<J>(r.paid_source)},
           {"paid_at", opt<J>(r.paid_at)}};
}

J employee_requests_json(const std::vector<hr::EmployeeRequest>& rs) {
  return each<J>(rs, [](const hr::EmployeeRequest& r) { return employee_request_json(r); });
}

J leave_balance_json(const hr::LeaveBalance& b) {
  return J{{"year", b.year},
           {"entitlement", b.entitlement},
           {"annual_used", b.annual_used},
           {"annual_pending", b.annual_pending},
           {"sick", b.sick},
           {"unpaid", b.unpaid},
           {"left", b.left}};
}

J employee_profile_json(const hr::EmployeeProfile& p) {
  // The shifts are written as bare keys in the order the schedule holds them, with no day name
  // beside them, so the position in the array is what tells the day.
  J week = J::array();
  for (auto d : p.schedule.week) week.push_back(hr::day_shift_key(d));
  return J{{"employee", employee_json(p.employee)},
           {"schedule", std::move(week)},
           {"leave", leave_balance_json(p.leave)},
           {"requests", employee_requests_json(p.requests)},
           {"payslips", payslip_rows_json(p.payslips)}};
}

// Writes the week in the same positional form as the employee's profile, but wrapped in an object
// under "week", where the profile puts the array directly under "schedule". It returns plain json,
// which sorts its keys; with a single key that makes no difference, but further keys would come
// out alphabetically.
json week_schedule_json(const hr::WeekSchedule& w) {
  json days = json::array();
  for (auto d : w.week) days.push_back(hr::day_shift_key(d));
  return json{{"week", std::move(days)}};
}

}  // namespace tarvo::api::routes
