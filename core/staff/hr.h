// core/staff/hr.h
//
// Employees and their working time: the staff records, the week each one
// works, and the attendance register worked out from hand marks, approved
// leave, the linked user's activity in the audit log and the schedule. Every
// operation checks manage_hr first, except where the employee's own linked
// user may read. Dates are Cairo calendar dates ("YYYY-MM-DD"); `today` is
// always passed in by the caller. Amounts are piasters.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/money_source.h"
#include "core/staff/payroll.h"
#include "core/store/sqlite.h"

namespace tarvo::hr {

// The staff pages' one right, asked by each of their writes and reads.
Status require_hr(Db& db, const Actor& actor);

using Date = std::chrono::year_month_day;

inline constexpr std::string_view kEmployeeNotFound = "الموظف ده مش موجود.";

enum class DayShift : std::uint8_t { Full, Morning, Evening, Off };

constexpr std::string_view day_shift_key(DayShift s) {
  switch (s) {
    case DayShift::Full: return "full";
    case DayShift::Morning: return "morning";
    case DayShift::Evening: return "evening";
    case DayShift::Off: return "off";
  }
  return "off";
}

std::optional<DayShift> parse_day_shift(std::string_view text);

// Always seven days, Saturday (index 0) to Friday (index 6).
struct WeekSchedule {
  std::array<DayShift, 7> week{};
  bool operator==(const WeekSchedule&) const = default;
};

// Six full days and a Friday off.
WeekSchedule default_week();

// 0 Saturday ... 6 Friday.
int weekday_index(Date d);

// ---- Employees ----

struct Employee {
  std::int64_t id = 0;
  std::string name;
  std::string phone;
  std::string job_title;
  std::string department;
  std::string hire_date;
  std::string contract;
  std::int64_t base_salary = 0;
  std::int64_t allowances = 0;
  std::string pay_method;
  std::int64_t annual_leave_days = 0;
  std::optional<std::int64_t> user_id;
  std::optional<std::string> user_name;
  std::string status;
  std::optional<std::string> end_date;
  std::string note;
  std::int64_t advance_balance = 0;  // paid advances less every repayment
  bool insured = false;
  std::int64_t insurance_wage = 0;  // 0: the base salary
  std::optional<std::int64_t> cost_center_id;
  bool operator==(const Employee&) const = default;
};

// The staff form as typed.
struct EmployeeInput {
  std::string name;
  std::string phone;
  std::string job_title;
  std::string department;
  std::string hire_date;
  std::string contract;
  std::string base_salary;
  std::string allowances;
  std::string pay_method;
  std::string annual_leave_days;
  std::optional<std::int64_t> user_id;
  std::string status;
  std::string end_date;
  std::string note;
  bool insured = false;
  std::string insurance_wage;
  std::optional<std::int64_t> cost_center_id;
};

struct EmployeeList {
  std::vector<Employee> items;
  // Over every employee, whatever the filter.
  std::int64_t active = 0;
  std::int64_t suspended = 0;
  std::int64_t left = 0;
  std::int64_t monthly_cost = 0;  // base plus allowances of the active
  std::int64_t pending_requests = 0;
};

// The shared read: the employee columns, then `tail` with one bound ?1.
Result<std::vector<Employee>> query_employees(Db& db, std::string_view tail, std::int64_t param);
Result<std::vector<Employee>> query_employees(Db& db, std::string_view tail,
                                              std::string_view param);
// The same with two text parameters ?1 and ?2.
Result<std::vector<Employee>> query_employees(Db& db, std::string_view tail, std::string_view p1,
                                              std::string_view p2);
// NotFound kEmployeeNotFound when there is none. Checks no permission.
Result<Employee> get_employee(Db& db, std::int64_t id);
Result<std::optional<Employee>> employee_of_user(Db& db, const Actor& actor);
Result<EmployeeList> list_employees(Db& db, const Actor& actor, std::string_view status);
Result<Employee> save_employee(Db& db, const Actor& actor, std::optional<std::int64_t> id,
                               const EmployeeInput& in);

// A typed date: "اختار <label>." when empty, the unreadable-date message
// when it does not read as %Y-%m-%d.
// Year, month and day separated by "-" (one-digit months and days read).
std::optional<Date> read_date(std::string_view text);
std::optional<Date> date_field(std::vector<FieldError>& errors, std::string_view field,
                               std::string_view text, std::string_view label);

// ---- Schedules ----

// Missing weekdays read as the default week; an unknown id too.
Result<WeekSchedule> load_week_schedule(Db& db, std::int64_t employee_id);
// Every employee's week in one read; an employee without rows is absent
// from the map (read the default week for it).
Result<std::unordered_map<std::int64_t, WeekSchedule>> load_week_schedules(Db& db);
Result<WeekSchedule> set_week_schedule(Db& db, const Actor& actor, std::int64_t employee_id,
                                       const std::vector<std::string>& week);
// Dates from..to (both included) whose shift is not off; 0 when from > to.
std::int64_t count_working_days(const WeekSchedule& w, Date from, Date to);

// ---- Attendance ----

struct AttendanceRow {
  std::int64_t employee_id = 0;
  std::string name;
  std::string date;
  std::string scheduled;
  std::string status;  // present, half, absent, off, leave, pending
  std::string source;  // manual, leave, auto, schedule, none
  std::optional<std::string> leave_type;
  std::optional<std::string> check_in;
  std::optional<std::string> check_out;
  std::string note;
  bool operator==(const AttendanceRow&) const = default;
};

struct MonthAttendance {
  std::vector<AttendanceRow> days;  // only the days the employee was employed
  std::int64_t present = 0;
  std::int64_t half = 0;
  std::int64_t absent = 0;
  std::int64_t leave = 0;
  std::int64_t off = 0;
};

struct DayKey {
  std::int64_t employee_id = 0;
  std::int32_t day = 0;  // days since the epoch
  bool operator==(const DayKey&) const = default;
};
struct DayKeyHash {
  std::size_t operator()(const DayKey& k) const noexcept {
    return std::hash<std::int64_t>{}(k.employee_id * 1'000'003 + k.day);
  }
};

struct Mark {
  std::string status;
  std::string note;
};
struct LeaveSpan {
  std::int64_t employee_id = 0;
  Date first;
  Date last;
  std::string leave_type;
};
struct Activity {
  std::string first;
  std::string last;
};

// The three sources of one window of dates, read once, and the shop's
// first day in the program (the Cairo date of the owner set-up): a day
// before it has no automatic status ("none"), neither present nor absent,
// and is still a day employed.
struct AttendanceData {
  std::unordered_map<DayKey, Mark, DayKeyHash> marks;
  std::vector<LeaveSpan> leaves;
  std::unordered_map<DayKey, Activity, DayKeyHash> activity;
  std::optional<Date> first_day;
};

struct MarkInput {
  std::int64_t employee_id = 0;
  std::string date;
  std::string status;  // empty removes the mark
  std::string note;
};

Result<AttendanceData> load_attendance(Db& db, Date from, Date to);
// Only the marks, leaves and activity of one employee.
Result<AttendanceData> load_attendance(Db& db, Date from, Date to,
                                       std::optional<std::int64_t> employee_id);
AttendanceRow attendance_row(const AttendanceData& data, const Employee& e,
                             const WeekSchedule& week, Date date, Date today);
Result<std::vector<AttendanceRow>> attendance_day(Db& db, const Actor& actor, Date date,
                                                  Date today);
// The rows of first..last on which the employee was employed, with their
// counts, from data already read for that window.
MonthAttendance month_days(const AttendanceData& data, const Employee& e, const WeekSchedule& week,
                           Date first, Date last, Date today);
Result<MonthAttendance> month_attendance(Db& db, const Actor& actor, std::int64_t employee_id,
                                         std::int64_t year, std::int64_t month, Date today);
Result<AttendanceRow> mark_attendance(Db& db, const Actor& actor, const MarkInput& in,
                                      Date today);

// ---- Requests ----

inline constexpr std::string_view kRequestNotFound = "الطلب ده مش موجود.";

struct EmployeeRequest {
  std::int64_t id = 0;
  std::int64_t employee_id = 0;
  std::string employee_name;
  std::string kind;    // leave, advance, expense, overtime
  std::string status;  // pending, approved, rejected, paid, cancelled
  std::optional<std::string> leave_type;
  std::optional<std::string> from_date;
  std::optional<std::string> to_date;
  std::int64_t days = 0;
  std::int64_t amount = 0;
  std::int64_t installments = 1;
  std::int64_t minutes = 0;
  std::string category;
  std::string reason;
  std::string created_by;
  std::string created_at;
  std::optional<std::string> decided_by;
  std::optional<std::string> decided_at;
  std::string decision_note;
  std::optional<std::string> paid_source;
  std::optional<std::string> paid_at;
  bool operator==(const EmployeeRequest&) const = default;
};

struct RequestInput {
  std::optional<std::int64_t> employee_id;  // none: the actor's own employee
  std::string kind;
  std::string leave_type;
  std::string from_date;
  std::string to_date;
  std::string amount;
  std::string installments;
  std::string hours;
  std::string category;
  std::string reason;
};

struct DecisionInput {
  bool approve = false;
  std::string note;
};

struct PayInput {
  std::optional<MoneySource> source;
};

struct RequestFilter {
  std::string kind;
  std::string status;
  std::optional<std::int64_t> employee_id;
};

struct LeaveBalance {
  std::int32_t year = 0;
  std::int64_t entitlement = 0;
  std::int64_t annual_used = 0;
  std::int64_t annual_pending = 0;
  std::int64_t sick = 0;
  std::int64_t unpaid = 0;
  std::int64_t left = 0;  // entitlement less annual_used; may be negative
  bool operator==(const LeaveBalance&) const = default;
};

// Overtime hours as typed ("1.5", "0.25") in minutes, 1 to 720.
std::optional<std::int64_t> overtime_minutes(std::string_view hours);

Result<EmployeeRequest> get_request(Db& db, std::int64_t id);
Result<std::vector<EmployeeRequest>> list_requests(Db& db, const Actor& actor,
                                                   const RequestFilter& filter);
Result<EmployeeRequest> create_request(Db& db, const Actor& actor, const RequestInput& in,
                                       Date today);
Result<EmployeeRequest> decide_request(Db& db, const Actor& actor, std::int64_t id,
                                       const DecisionInput& in);
Result<EmployeeRequest> pay_request(Db& db, const Actor& actor, std::int64_t id,
                                    const PayInput& in);
Result<EmployeeRequest> cancel_request(Db& db, const Actor& actor, std::int64_t id);
Result<LeaveBalance> leave_balance(Db& db, const Employee& e, std::int32_t year);

// ---- Advances ----

struct RepayInput {
  std::string amount;
  std::optional<MoneySource> source;
  std::string note;
};

Result<Employee> repay_advance(Db& db, const Actor& actor, std::int64_t employee_id,
                               const RepayInput& in);
// What all employees owe together.
Result<std::int64_t> advances_outstanding(Db& db);
// Advance cash out of one drawer shift less cash repaid into it.
Result<std::int64_t> advances_paid_in_shift(Db& db, std::int64_t shift_id);

// ---- Profile ----

struct EmployeeProfile {
  Employee employee;
  WeekSchedule schedule;
  LeaveBalance leave;
  std::vector<EmployeeRequest> requests;
  std::vector<payroll::EmployeePayslipRow> payslips;  // approved months, newest first, 24 at most
};

Result<EmployeeProfile> employee_profile(Db& db, const Actor& actor, std::int64_t employee_id,
                                         Date today);

}  // namespace tarvo::hr
