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
  return J{{"overtime_rate_bps", s.overtime_rate_bps},
           {"hours_per_day", s.hours_per_day},
           {"insurance_employee_bps", s.insurance_employee_bps},
           {"insurance_employer_bps", s.insurance_employer_bps}};
}

J payroll_run_summary_json(const payroll::PayrollRunSummary& r) {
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
  return J{{"items", each<J>(items, payroll_run_summary_json)},
           {"suggested", fmt::format("{:04}-{:02}", static_cast<int>(suggested.year()),
                                     static_cast<unsigned>(suggested.month()))}};
}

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
  return J{{"summary", payroll_run_summary_json(d.summary)},
           {"lines", each<J>(d.lines, payroll_line_json)},
           {"note", d.note},
           {"created_by", d.created_by},
           {"approved_by", opt<J>(d.approved_by)},
           {"approved_at", opt<J>(d.approved_at)}};
}

J salary_payments_json(const std::vector<payroll::SalaryPayment>& ps) {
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

J payslip_rows_json(const std::vector<payroll::EmployeePayslipRow>& rows) {
  return each<J>(rows, [](const payroll::EmployeePayslipRow& r) {
    return J{{"run_id", r.run_id},
             {"year", r.year},
             {"month", r.month},
             {"net", r.net},
             {"paid", r.paid}};
  });
}

J payslip_json(const payroll::Payslip& p) {
  return J{{"year", p.year},
           {"month", p.month},
           {"status", payroll::run_status_key(p.status)},
           {"line", payroll_line_json(p.line)},
           {"hire_date", p.hire_date},
           {"department", p.department},
           {"whatsapp", forms::opt_link<J>(p.whatsapp)}};
}

json week_schedule_json(const hr::WeekSchedule& w) {
  json days = json::array();
  for (auto d : w.week) days.push_back(hr::day_shift_key(d));
  return json{{"week", std::move(days)}};
}

}  // namespace tarvo::api::routes
