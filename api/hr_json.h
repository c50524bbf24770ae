// api/hr_json.h
//
// The JSON forms of payroll and of an employee's week: settings, sheets
// with their lines, salary and insurance payments, payslips, the payroll
// list with the month it suggests, and the week schedule. Direct forms
// (ordered_json) keep the record's declared key order; the week answer is a
// built object. Every key is always written, an absent optional value as
// null. Pure; callers include <nlohmann/json.hpp>.
#pragma once

#include <chrono>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/staff/hr.h"
#include "core/staff/payroll.h"

namespace tarvo::api::routes {

nlohmann::ordered_json payroll_settings_json(const payroll::PayrollSettings& s);
nlohmann::ordered_json payroll_run_summary_json(const payroll::PayrollRunSummary& r);
// GET /api/hr/payroll: {items, suggested}; `suggested` written "YYYY-MM".
nlohmann::ordered_json payroll_list_json(const std::vector<payroll::PayrollRunSummary>& items,
                                         std::chrono::year_month suggested);
nlohmann::ordered_json payroll_line_json(const payroll::PayrollLine& l);
nlohmann::ordered_json payroll_run_detail_json(const payroll::PayrollRunDetail& d);
nlohmann::ordered_json salary_payments_json(const std::vector<payroll::SalaryPayment>& ps);
nlohmann::ordered_json insurance_summary_json(const payroll::InsuranceSummary& s);
nlohmann::ordered_json payslip_rows_json(const std::vector<payroll::EmployeePayslipRow>& rows);
nlohmann::ordered_json payslip_json(const payroll::Payslip& p);

nlohmann::ordered_json employee_json(const hr::Employee& e);
nlohmann::ordered_json employee_list_json(const hr::EmployeeList& l);
nlohmann::ordered_json attendance_row_json(const hr::AttendanceRow& r);
nlohmann::ordered_json attendance_rows_json(const std::vector<hr::AttendanceRow>& rows);
nlohmann::ordered_json month_attendance_json(const hr::MonthAttendance& m);

nlohmann::ordered_json employee_request_json(const hr::EmployeeRequest& r);
nlohmann::ordered_json employee_requests_json(const std::vector<hr::EmployeeRequest>& rs);
nlohmann::ordered_json leave_balance_json(const hr::LeaveBalance& b);
nlohmann::ordered_json employee_profile_json(const hr::EmployeeProfile& p);

// {week: [7 texts, Saturday first]}.
nlohmann::json week_schedule_json(const hr::WeekSchedule& w);

}  // namespace tarvo::api::routes
