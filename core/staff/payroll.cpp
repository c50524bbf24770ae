// Payroll: the settings, the line computation, runs from draft to approved,
// salary and insurance payments, the sums other subsystems read, payslips.
#include "core/staff/payroll.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/cash/shifts.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"
#include "core/staff/hr.h"
#include "core/store/columns.h"

namespace tarvo::payroll {

namespace {

using nlohmann::json;
using permissions::Permission;
using i128 = __int128;

// The rates are stored in basis points, so 135 percent is kept as 13500. These four keys are
// shared by load_settings and save_settings; renaming one would make the stored value invisible
// and bring the default back.
constexpr std::string_view kOvertimeKey = "payroll.overtime_rate_bps";
constexpr std::string_view kHoursKey = "payroll.hours_per_day";
constexpr std::string_view kInsuranceEmployeeKey = "payroll.insurance_employee_bps";
constexpr std::string_view kInsuranceEmployerKey = "payroll.insurance_employer_bps";

constexpr std::string_view kNotInRun = "الموظف ده مش في الكشف.";
constexpr std::string_view kNoteTooLong = "الملاحظة طويلة أوي (200 حرف بالكتير).";
constexpr std::string_view kChooseSource = "اختار الفلوس هتطلع منين: من الدرج ولا من الخزنة.";

// n / d to the nearest whole unit, halves away from zero.
std::int64_t rounded(i128 n, i128 d) {
  // Integer division truncates toward zero and the remainder takes the sign of n, so the size of
  // the remainder decides the step and the two signs decide its direction. For 7 / 2 the quotient
  // 3 leaves 1, and 2 * 1 >= 2 moves it to 4; for -7 / 2 it goes from -3 to -4. The divisor must
  // not be zero.
  i128 q = n / d;
  const i128 r = n % d;
  const i128 ar = r < 0 ? -r : r;
  const i128 ad = d < 0 ? -d : d;
  if (2 * ar >= ad) q += ((n < 0) != (d < 0)) ? -1 : 1;
  // The 128 bits are there for the products made by the callers; the quotient itself has to fit in
  // 64.
  return static_cast<std::int64_t>(q);
}

json settings_to_json(const PayrollSettings& s) {
  return json{{"overtime_rate_bps", s.overtime_rate_bps},
              {"hours_per_day", s.hours_per_day},
              {"insurance_employee_bps", s.insurance_employee_bps},
              {"insurance_employer_bps", s.insurance_employer_bps}};
}

std::string pounds(std::int64_t piasters) { return money::format_plain(piasters); }

// ---- Run reads ----

constexpr std::string_view kRunSelect =
    "SELECT r.id, r.year, r.month, r.status, r.posted_on, "
    "(SELECT COUNT(*) FROM payroll_lines l WHERE l.run_id = r.id), "
    "(SELECT COALESCE(SUM(net), 0) FROM payroll_lines l WHERE l.run_id = r.id), "
    "(SELECT COALESCE(SUM(p.amount), 0) FROM payroll_payments p JOIN payroll_lines l "
    "ON l.id = p.line_id WHERE l.run_id = r.id), "
    "(SELECT COALESCE(SUM(net + advance_deduction + insurance_employee + insurance_employer), 0) "
    "FROM payroll_lines l WHERE l.run_id = r.id) FROM payroll_runs r";

// The column order is a contract with read_line, which reads by position. Name, job title, phone
// and pay method come from the employee as it stands now, while the amounts are those stored on
// the line, so renaming an employee also shows on old runs.
constexpr std::string_view kLineSelect =
    "SELECT l.id, l.employee_id, e.name, e.job_title, e.phone, e.pay_method, l.days_employed, "
    "l.days_in_month, l.base, l.allowances, l.overtime_minutes, l.overtime_pay, "
    "l.absent_halfdays, l.absence_deduction, l.bonus, l.other_deduction, l.advance_deduction, "
    "l.insurance_employee, l.insurance_employer, l.net, "
    "(SELECT COALESCE(SUM(amount), 0) FROM payroll_payments p WHERE p.line_id = l.id), l.note "
    "FROM payroll_lines l JOIN employees e ON e.id = l.employee_id";

Result<PayrollRunSummary> read_summary(const Stmt& st) {
  PayrollRunSummary r;
  TRY(r.id, columns::i64(st, 0));
  TRY(r.year, columns::i64(st, 1));
  TRY(r.month, columns::i64(st, 2));
  TRY(const std::string status, columns::text(st, 3));
  TRY(r.posted_on, columns::opt_text(st, 4));
  TRY(r.employees, columns::i64(st, 5));
  TRY(r.total_net, columns::i64(st, 6));
  TRY(r.paid, columns::i64(st, 7));
  // The cost adds back the advance instalment and both insurance shares to the net. The instalment
  // and the employee's share were held back from the pay, not saved by the shop, and the
  // employer's share comes on top.
  TRY(r.total_cost, columns::i64(st, 8));
  r.remaining = r.total_net - r.paid;
  r.status = status == "draft" ? RunStatus::Draft : RunStatus::Approved;
  // Paid is worked out here and is not among the statuses this code writes, which is why the SQL
  // sums ask for 'approved' and still count settled runs. A run whose nets are all zero reads as
  // paid as soon as it is approved, because 0 >= 0; a run without lines does not.
  if (r.status == RunStatus::Approved && r.employees > 0 && r.paid >= r.total_net)
    r.status = RunStatus::Paid;
  return r;
}

Result<PayrollLine> read_line(const Stmt& st) {
  PayrollLine l;
  TRY(l.id, columns::i64(st, 0));
  TRY(l.employee_id, columns::i64(st, 1));
  TRY(l.employee_name, columns::text(st, 2));
  TRY(l.job_title, columns::text(st, 3));
  TRY(l.phone, columns::text(st, 4));
  TRY(const std::string method, columns::text(st, 5));
  // Any stored method other than "bank" reads as cash.
  l.pay_method = method == "bank" ? PayMethod::Bank : PayMethod::Cash;
  // These pointers follow columns 6 to 20 of kLineSelect one for one, and the note is read from
  // the column after them. A column added to the select needs its pointer at the same place, or
  // the later amounts land in the wrong fields without an error, since they are all integers.
  std::int64_t* amounts[] = {&l.days_employed,     &l.days_in_month,      &l.base,
                             &l.allowances,        &l.overtime_minutes,   &l.overtime_pay,
                             &l.absent_halfdays,   &l.absence_deduction,  &l.bonus,
                             &l.other_deduction,   &l.advance_deduction,  &l.insurance_employee,
                             &l.insurance_employer, &l.net,               &l.paid};
  int col = 6;
  for (auto* a : amounts) {
    TRY(*a, columns::i64(st, col++));
  }
  TRY(l.note, columns::text(st, col));
  return l;
}

// The tail is appended to the SQL as it is, so it must be a literal clause from this code; the one
// value it needs goes in as ?1.
Result<std::vector<PayrollLine>> read_lines(Db& db, std::string_view tail, std::int64_t param) {
  std::string sql(kLineSelect);
  sql += tail;
  std::vector<PayrollLine> out;
  TRY(db.each(
      sql,
      [&](const Stmt& st) -> Status {
        TRY(auto l, read_line(st));
        out.push_back(std::move(l));
        return {};
      },
      param));
  return out;
}

// ---- Owed sums ----

Result<std::int64_t> insurance_owed(Db& db) {
  // Both shares are owed once a run is approved, and payments are taken off the total as a whole,
  // not matched to a month or an employee. A draft owes nothing yet.
  TRY(auto v, db.one<std::int64_t>(
                  "SELECT COALESCE((SELECT SUM(l.insurance_employee + l.insurance_employer) "
                  "FROM payroll_lines l JOIN payroll_runs r ON r.id = l.run_id "
                  "WHERE r.status = 'approved'), 0) - "
                  "COALESCE((SELECT SUM(amount) FROM insurance_payments), 0)"));
  return v.value_or(0);
}

Result<std::int64_t> salaries_owed(Db& db) {
  // Payments are summed without looking at the run's status. That matches the approved nets
  // because pay_salary refuses a draft and reopen_run refuses a run with money paid out; loosening
  // either check would let this sum drift.
  TRY(auto v, db.one<std::int64_t>(
                  "SELECT COALESCE((SELECT SUM(l.net) FROM payroll_lines l JOIN payroll_runs r "
                  "ON r.id = l.run_id WHERE r.status = 'approved'), 0) - "
                  "COALESCE((SELECT SUM(amount) FROM payroll_payments), 0)"));
  return v.value_or(0);
}

// ---- Month text ----

// "YYYY-MM" as typed: digits only on each side of the first "-", one "+"
// allowed in front of each.
std::optional<std::pair<std::int64_t, std::int64_t>> read_month(std::string_view typed) {
  const std::string t = text::normalize_digits(text::trim(typed));
  const auto dash = t.find('-');
  if (dash == std::string::npos) return std::nullopt;
  // One plus is dropped, then another sign is refused here before the parser sees it. So
  // "+2026-+3" gives 2026 and 3, while "2026--3" fails because its month part starts with a minus,
  // and "-5-3" fails because the year before the first dash is empty.
  auto part = [](std::string_view p) -> std::optional<std::int64_t> {
    if (!p.empty() && p.front() == '+') p.remove_prefix(1);
    if (p.empty() || p.front() == '-' || p.front() == '+') return std::nullopt;
    return settings::parse_integer_text(p);
  };
  const auto y = part(std::string_view(t).substr(0, dash));
  const auto m = part(std::string_view(t).substr(dash + 1));
  // This bounds the numbers to 32 bits and does not check that the month exists; a 13 passes here
  // and is turned down by month_bounds.
  if (!y || !m || *y < INT32_MIN || *y > INT32_MAX || *m > UINT32_MAX) return std::nullopt;
  return std::pair{*y, *m};
}

Result<std::vector<hr::Employee>> employees_in_month(Db& db, Date first, Date last) {
  // The test is an overlap of two periods: hired by the month's last day and not gone before its
  // first. For March, someone hired on the 20th or leaving on the 1st is in, and someone who left
  // on 28 February is out. Comparing the dates as text works because they are written year first
  // with fixed widths. A suspended employee gets no line at all.
  return hr::query_employees(db,
                             "WHERE e.hire_date <= ?2 AND (e.end_date IS NULL OR "
                             "e.end_date >= ?1) AND e.status != 'suspended' ORDER BY e.name",
                             time::format_date(first), time::format_date(last));
}

}  // namespace

// ---- Settings ----

Result<PayrollSettings> load_settings(Db& db) {
  // The untouched second object supplies the default for each key that was never saved. Stored
  // values are passed on as read; compute_line guards against those out of range.
  PayrollSettings s;
  const PayrollSettings d;
  TRY(s.overtime_rate_bps, settings::get_i64_or(db, kOvertimeKey, d.overtime_rate_bps));
  TRY(s.hours_per_day, settings::get_i64_or(db, kHoursKey, d.hours_per_day));
  TRY(s.insurance_employee_bps,
      settings::get_i64_or(db, kInsuranceEmployeeKey, d.insurance_employee_bps));
  TRY(s.insurance_employer_bps,
      settings::get_i64_or(db, kInsuranceEmployerKey, d.insurance_employer_bps));
  return s;
}

Result<PayrollSettings> save_settings(Db& db, const Actor& actor, const SettingsInput& in) {
  TRY(hr::require_hr(db, actor));
  std::vector<FieldError> errors;
  // Reports a bad rate against its own field and carries on, so one attempt shows all the mistakes
  // together. The zero returned for an unreadable rate is never stored, because check_fields ends
  // the save first. The limits are in basis points: 5000 is 50 percent, and 18.75 is read as 1875.
  auto rate = [&](std::string_view typed, std::int64_t max, std::string_view field,
                  std::string_view message) {
    const auto v = money::parse_percent_bps(typed);
    if (!v || *v > max) error::push_field(errors, field, message);
    return v.value_or(0);
  };
  PayrollSettings s;
  s.overtime_rate_bps = rate(in.overtime_rate, 50000, "overtime_rate",
                             "اكتب نسبة الإضافي من 0 لـ 500 (مثلًا 135).");
  s.insurance_employee_bps = rate(in.insurance_employee, 5000, "insurance_employee",
                                  "اكتب نسبة من 0 لـ 50 (مثلًا 11).");
  s.insurance_employer_bps = rate(in.insurance_employer, 5000, "insurance_employer",
                                  "اكتب نسبة من 0 لـ 50 (مثلًا 18.75).");
  // The same 1 to 16 that compute_line accepts; a wider range here would be saved and then
  // replaced by 8 in the computation.
  const auto hours = settings::parse_integer_text(text::normalize_digits(text::trim(in.hours_per_day)));
  if (!hours || *hours < 1 || *hours > 16)
    error::push_field(errors, "hours_per_day", "ساعات اليوم من 1 لـ 16.");
  else
    s.hours_per_day = *hours;
  TRY(error::check_fields(errors));
  // The four values and the audit entry are committed together, so a computation cannot meet a mix
  // of old and new rates. Existing lines are left as they are: a draft takes the new rates when it
  // is recalculated.
  TRY(auto tx, db.begin());
  TRY(settings::put(db, kOvertimeKey, std::to_string(s.overtime_rate_bps)));
  TRY(settings::put(db, kHoursKey, std::to_string(s.hours_per_day)));
  TRY(settings::put(db, kInsuranceEmployeeKey, std::to_string(s.insurance_employee_bps)));
  TRY(settings::put(db, kInsuranceEmployerKey, std::to_string(s.insurance_employer_bps)));
  TRY(audit::record(db, actor, "payroll.settings", "settings", "payroll", settings_to_json(s)));
  TRY(tx.commit());
  return s;
}

// ---- Lines ----

std::optional<std::pair<Date, Date>> month_bounds(std::int64_t year, std::int64_t month) {
  // The range is checked before the casts, since a large month would wrap in the unsigned type and
  // std::chrono::year holds no more than -32767 to 32767.
  if (month < 1 || month > 12 || year < -32767 || year > 32767) return std::nullopt;
  const Date first{std::chrono::year(static_cast<int>(year)),
                   std::chrono::month(static_cast<unsigned>(month)), std::chrono::day(1)};
  if (!first.ok()) return std::nullopt;
  // The calendar finds the last day, leap years included: February 2028 ends on the 29th.
  const Date last{first.year() / first.month() / std::chrono::last};
  return std::pair{first, last};
}

// Pure arithmetic on whole piasters, without the database. It covers what follows from the salary,
// the days and the settings; compute_lines adds the bonus, the other deduction and the advance
// instalment and arrives at the net.
LineAmounts compute_line(const PayrollSettings& s, std::int64_t base_salary,
                         std::int64_t allowances, std::int64_t days_employed,
                         std::int64_t days_in_month, std::int64_t absent_halfdays,
                         std::int64_t overtime_minutes, bool insured, std::int64_t insured_wage) {
  // Values only another program could have stored: never divide by them.
  const std::int64_t hours = s.hours_per_day >= 1 && s.hours_per_day <= 16 ? s.hours_per_day : 8;
  // A negative stored rate counts as zero, so overtime cannot reduce the pay and insurance cannot
  // add to it.
  const std::int64_t overtime_bps = std::max<std::int64_t>(s.overtime_rate_bps, 0);
  const std::int64_t employee_bps = std::max<std::int64_t>(s.insurance_employee_bps, 0);
  const std::int64_t employer_bps = std::max<std::int64_t>(s.insurance_employer_bps, 0);

  LineAmounts a;
  a.days_employed = days_employed;
  a.days_in_month = days_in_month;
  a.overtime_minutes = overtime_minutes;
  a.absent_halfdays = absent_halfdays;
  // Part of a month is paid by calendar days: 450000 for 16 of 31 days is 7200000 / 31, rounded to
  // 232258. A full month takes the other branch and pays the salary exactly, whether it has 28
  // days or 31.
  if (days_employed < days_in_month && days_in_month > 0) {
    a.base = rounded(static_cast<i128>(base_salary) * days_employed, days_in_month);
    a.allowances = rounded(static_cast<i128>(allowances) * days_employed, days_in_month);
  } else {
    a.base = base_salary;
    a.allowances = allowances;
  }
  // Overtime and absence are priced from the full monthly wage, not the prorated one, so an hour
  // is worth the same to someone who joined mid-month. With a wage of 450000, 8 hours a day and
  // 13500 basis points, 120 minutes come to 5062.5, which rounds to 5063. The divisor 18000000 is
  // 30 days times 60 minutes times 10000 basis points.
  const i128 wage = static_cast<i128>(base_salary) + allowances;
  // Hourly wage = monthly / 30 / hours; a minute is a sixtieth of it.
  a.overtime_pay = rounded(static_cast<i128>(overtime_minutes) * wage * overtime_bps,
                           static_cast<i128>(hours) * 18'000'000);
  // Insurance is a share of the insured wage and is not prorated by days. On 450000, 1100 basis
  // points take 49500 from the employee and 1875 cost the employer 84375; the employer's part does
  // not reduce the pay.
  if (insured) {
    a.insurance_employee = rounded(static_cast<i128>(insured_wage) * employee_bps, 10000);
    a.insurance_employer = rounded(static_cast<i128>(insured_wage) * employer_bps, 10000);
  }
  // Half a day's pay per half day, never more than the month pays.
  const std::int64_t full = rounded(static_cast<i128>(absent_halfdays) * wage, 60);
  // The cap is needed because a day's absence costs a thirtieth of the wage while a 31-day month
  // pays less than that per day. On a wage of 450000, two days employed pay 29032, and missing
  // both would cost 30000; the deduction stops at 29032. If insurance already exceeds the pay, the
  // cap is zero.
  const std::int64_t cap =
      std::max<std::int64_t>(a.base + a.allowances + a.overtime_pay - a.insurance_employee, 0);
  a.absence_deduction = std::min(full, cap);
  return a;
}

// Takes pairs of amount and number of instalments, oldest first, and the balance still owed. With
// 30000 in 3 and 20000 in 2 and a balance of 35000, 15000 has come back and is set against the
// first advance. Each then has an instalment of 10000 due, 20000 in all. The order matters,
// because it decides which advances count as settled.
std::int64_t instalments_due(const std::vector<std::pair<std::int64_t, std::int64_t>>& advances,
                             std::int64_t balance) {
  std::int64_t total = 0;
  for (const auto& [amount, n] : advances) total += amount;
  // What came back so far settles the oldest advances first.
  std::int64_t repaid = total - balance;
  std::int64_t due = 0;
  for (auto [amount, n] : advances) {
    // An advance with no split, or a meaningless count, falls due whole; this also keeps the
    // division below away from zero.
    if (n < 2) n = 1;
    // A balance above the sum of the advances makes the repaid amount negative; it is then treated
    // as nothing repaid.
    const std::int64_t back = std::max<std::int64_t>(std::min(amount, repaid), 0);
    // Rounded up so that the agreed number of instalments is enough: 10000 in 3 gives 3334, 3334
    // and then 3332, the last one cut by the minimum with what is left of the advance.
    const std::int64_t instalment = (amount + n - 1) / n;
    repaid -= back;
    due += std::min(instalment, amount - back);
  }
  return std::max<std::int64_t>(std::min(due, balance), 0);
}

// Replaces the run's lines with freshly computed ones. It deletes before it inserts and opens no
// transaction itself, so the caller must hold one, as create_run and recalculate_run do; otherwise
// a failure halfway would leave the run with part of its staff.
Status compute_lines(Db& db, const Actor& actor, std::int64_t run_id, std::int64_t year,
                     std::int64_t month, Date today) {
  (void)actor;  // manage_hr was checked by the caller
  TRY(const auto s, load_settings(db));
  const auto bounds = month_bounds(year, month);
  if (!bounds) return fail(error::validation_field_str("month", "اختار الشهر."));
  const auto [first, last] = *bounds;
  const std::string first_text = time::format_date(first);
  const std::string last_text = time::format_date(last);

  // What was typed by hand and must survive a recalculation. The advance deduction is not among
  // these: it is worked out again, so a value set through edit_line is replaced by the instalment
  // due.
  struct Kept {
    std::int64_t bonus = 0;
    std::int64_t other_deduction = 0;
    std::string note;
  };
  std::unordered_map<std::int64_t, Kept> kept;
  TRY(db.each("SELECT employee_id, bonus, other_deduction, note FROM payroll_lines "
              "WHERE run_id = ?1",
              [&](const Stmt& st) { kept[st.i64(0)] = Kept{st.i64(1), st.i64(2), st.text(3)}; },
              run_id));
  // Fresh ids past every line so far: SQLite would hand the deleted ones out
  // again, and an id a screen still holds would name another employee's line.
  TRY(auto top, db.one<std::int64_t>("SELECT COALESCE(MAX(id), 0) FROM payroll_lines"));
  std::int64_t next_id = top.value_or(0) + 1;
  TRY(db.exec("DELETE FROM payroll_lines WHERE run_id = ?1", run_id));

  // The whole staff's month in a few grouped reads.
  TRY(auto staff, employees_in_month(db, first, last));
  // Attendance and week schedules are loaded once for everybody and only looked up inside the
  // loop, instead of being queried per employee.
  TRY(auto data, hr::load_attendance(db, first, last));
  TRY(auto weeks, hr::load_week_schedules(db));
  std::unordered_map<std::int64_t, std::int64_t> overtime;
  // Overtime belongs to the month in which the request starts, and it counts once approved.
  TRY(db.each("SELECT employee_id, COALESCE(SUM(minutes), 0) FROM employee_requests "
              "WHERE kind = 'overtime' AND status = 'approved' AND from_date >= ?1 "
              "AND from_date <= ?2 GROUP BY employee_id",
              [&](const Stmt& st) { overtime[st.i64(0)] = st.i64(1); }, first_text, last_text));
  std::unordered_map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> advances;
  // The order by payment time, then id, is what instalments_due relies on to settle the oldest
  // first. There is no month filter: an advance from long ago may still have instalments left.
  TRY(db.each("SELECT employee_id, amount, installments FROM employee_requests "
              "WHERE kind = 'advance' AND status = 'paid' ORDER BY employee_id, paid_at, id",
              [&](const Stmt& st) { advances[st.i64(0)].emplace_back(st.i64(1), st.i64(2)); }));

  // Both ends count, hence the one added: 1 to 31 March differ by 30 and make 31 days.
  const std::int64_t days_in_month =
      (std::chrono::sys_days(last) - std::chrono::sys_days(first)).count() + 1;
  for (const auto& e : staff) {
    const auto w = weeks.find(e.id);
    const auto m = hr::month_days(data, e, w == weeks.end() ? hr::default_week() : w->second,
                                  first, last, today);
    // A day before the shop's first day ("none") is still a day employed:
    // only the hire and leaving dates decide the days paid.
    std::int64_t unpaid_leave = 0;
    // Unpaid leave costs pay just on days the employee was due to work; a day off in the middle of
    // the leave is not deducted.
    for (const auto& row : m.days)
      if (row.status == "leave" && row.leave_type == "unpaid" && row.scheduled != "off")
        ++unpaid_leave;
    // Absence is counted in half days so that it stays a whole number. One half day, one absence
    // and two days of unpaid leave make 1 + 2 * 3 = 7.
    const std::int64_t halfdays = m.half + 2 * (m.absent + unpaid_leave);
    const auto ot = overtime.find(e.id);
    // Without an insured wage of its own, the employee is insured on the base salary, allowances
    // left out.
    const std::int64_t insured_wage = e.insurance_wage >= 1 ? e.insurance_wage : e.base_salary;
    const std::int64_t employed = static_cast<std::int64_t>(m.days.size());
    // An employee with no employed day in the month is passed as not insured; otherwise the
    // unprorated insurance would be charged on a line that pays nothing.
    const auto a = compute_line(s, e.base_salary, e.allowances, employed, days_in_month, halfdays,
                                ot == overtime.end() ? 0 : ot->second, e.insured && employed > 0,
                                insured_wage);
    const auto adv = advances.find(e.id);
    const std::int64_t due =
        adv == advances.end() ? 0 : instalments_due(adv->second, e.advance_balance);
    const auto k = kept.find(e.id);
    const Kept entries = k == kept.end() ? Kept{} : k->second;
    const std::int64_t gross = entries.bonus + a.base + a.allowances + a.overtime_pay;
    const std::int64_t deductions =
        entries.other_deduction + a.absence_deduction + a.insurance_employee;
    // The advance comes last and takes no more than the pay still left. With a gross of 100000,
    // deductions of 95000 and 10000 due, it takes 5000 and the net is 0. The other 5000 stays in
    // the balance, because approval records the amount on the line as the repayment.
    const std::int64_t advance = std::min(std::max<std::int64_t>(gross - deductions, 0), due);
    // A kept deduction can outgrow the pay after a recalculation; the net is then stored as zero,
    // whereas edit_line refuses such a line.
    const std::int64_t net = std::max<std::int64_t>(gross - deductions - advance, 0);
    // The id is given explicitly as ?19 and bound last, after the values for ?1 to ?18. The cost
    // center is copied onto the line, so it shows where the employee belonged when the line was
    // computed.
    TRY(db.exec("INSERT INTO payroll_lines (id, run_id, employee_id, days_employed, days_in_month, "
                "base, allowances, overtime_minutes, overtime_pay, absent_halfdays, "
                "absence_deduction, bonus, other_deduction, advance_deduction, "
                "insurance_employee, insurance_employer, net, note, cost_center_id) "
                "VALUES (?19, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
                "?15, ?16, ?17, ?18)",
                run_id, e.id, a.days_employed, a.days_in_month, a.base, a.allowances,
                a.overtime_minutes, a.overtime_pay, a.absent_halfdays, a.absence_deduction,
                entries.bonus, entries.other_deduction, advance, a.insurance_employee,
                a.insurance_employer, net, entries.note, e.cost_center_id, next_id++));
  }
  return {};
}

// ---- Runs ----

Result<PayrollRunDetail> run_detail(Db& db, std::int64_t run_id) {
  // The missing run is recognised by the summary staying empty. There is no rights check here; the
  // functions that call it make their own before they return anything.
  std::optional<PayrollRunSummary> summary;
  TRY(db.each(
      std::string(kRunSelect) + " WHERE r.id = ?1",
      [&](const Stmt& st) -> Status {
        TRY(summary, read_summary(st));
        return {};
      },
      run_id));
  if (!summary) return fail(CoreError::not_found(std::string(kRunNotFound)));
  PayrollRunDetail d;
  d.summary = std::move(*summary);
  TRY(db.each("SELECT note, created_by, approved_by, approved_at FROM payroll_runs WHERE id = ?1",
              [&](const Stmt& st) {
                d.note = st.text(0);
                d.created_by = st.text(1);
                d.approved_by = st.opt_text(2);
                d.approved_at = st.opt_text(3);
              },
              run_id));
  TRY(d.lines, read_lines(db, " WHERE l.run_id = ?1 ORDER BY e.name", run_id));
  return d;
}

// The gate for whatever changes or deletes a draft. It hands back the year and month, so callers
// that recompute or describe the run need no second read.
Result<std::pair<std::int64_t, std::int64_t>> require_draft_run(Db& db, std::int64_t run_id) {
  std::optional<std::pair<std::int64_t, std::int64_t>> ym;
  std::string status;
  TRY(db.each("SELECT year, month, status FROM payroll_runs WHERE id = ?1",
              [&](const Stmt& st) {
                ym = std::pair{st.i64(0), st.i64(1)};
                status = st.text(2);
              },
              run_id));
  if (!ym) return fail(CoreError::not_found(std::string(kRunNotFound)));
  if (status != "draft")
    return fail(CoreError::conflict("الكشف اتعتمد. رجّعه مسودة الأول عشان تعدّله."));
  return *ym;
}

Result<PayrollRunDetail> create_run(Db& db, const Actor& actor, const CreateInput& in,
                                    Date today) {
  TRY(hr::require_hr(db, actor));
  // Unreadable text and an impossible month end in the same message, since both leave the bounds
  // empty.
  const auto ym = read_month(in.month);
  const auto bounds = ym ? month_bounds(ym->first, ym->second) : std::nullopt;
  if (!bounds) return fail(error::validation_field_str("month", "اختار الشهر."));
  // A month can be opened from its first day, so the current month is allowed before it is over
  // and can be recalculated later as attendance comes in.
  if (bounds->first > today)
    return fail(error::validation_field_str("month", "الشهر ده لسه ما بدأش."));
  const auto [year, month] = *ym;
  TRY(auto existing,
      db.one<std::int64_t>("SELECT id FROM payroll_runs WHERE year = ?1 AND month = ?2", year,
                           month));
  if (existing)
    return fail(error::validation_field_str("month", "كشف الشهر ده موجود. افتحه من القايمة."));
  TRY(auto tx, db.begin());
  TRY(db.exec("INSERT INTO payroll_runs (year, month, status, created_by, created_at) "
              "VALUES (?1, ?2, 'draft', ?3, ?4)",
              year, month, actor.user_name, time::now_rfc3339()));
  // Read straight after the insert, because the lines added by compute_lines move the last row id
  // on.
  const std::int64_t run_id = db.last_insert_rowid();
  TRY(compute_lines(db, actor, run_id, year, month, today));
  TRY(audit::record(db, actor, "payroll.create", "payroll_run", std::to_string(run_id),
                    json{{"month", month}, {"year", year}}));
  TRY(tx.commit());
  return run_detail(db, run_id);
}

Result<PayrollRunDetail> recalculate_run(Db& db, const Actor& actor, std::int64_t run_id,
                                         Date today) {
  TRY(hr::require_hr(db, actor));
  // The year and month come from the stored run, so a recalculation cannot move it to another
  // month. Salaries, attendance, requests and settings are read again as they are now.
  TRY(const auto ym, require_draft_run(db, run_id));
  TRY(auto tx, db.begin());
  TRY(compute_lines(db, actor, run_id, ym.first, ym.second, today));
  TRY(tx.commit());
  return run_detail(db, run_id);
}

Result<PayrollRunDetail> edit_line(Db& db, const Actor& actor, std::int64_t line_id,
                                   const LineInput& in) {
  TRY(hr::require_hr(db, actor));
  std::optional<std::pair<std::int64_t, std::int64_t>> owner;
  TRY(db.each("SELECT run_id, employee_id FROM payroll_lines WHERE id = ?1",
              [&](const Stmt& st) { owner = std::pair{st.i64(0), st.i64(1)}; }, line_id));
  if (!owner) return fail(CoreError::not_found("السطر ده مش موجود."));
  // The employee is needed for the advance balance and the run for the draft check; both are taken
  // from the line itself, so the caller cannot pair a line with the wrong run.
  const auto [run_id, employee_id] = *owner;
  TRY(require_draft_run(db, run_id));
  TRY(auto lines, read_lines(db, " WHERE l.id = ?1", line_id));
  if (lines.empty()) return fail(CoreError::not_found("السطر ده مش موجود."));
  const auto& l = lines.front();
  TRY(const auto e, hr::get_employee(db, employee_id));

  std::vector<FieldError> errors;
  // The three amounts and the note are replaced as a set. A blank amount becomes zero and does not
  // keep the earlier value, so the caller has to send back those it wants to keep.
  const std::int64_t bonus =
      money::collect_optional_amount(errors, "bonus", in.bonus, "المكافأة").value_or(0);
  const std::int64_t other =
      money::collect_optional_amount(errors, "other_deduction", in.other_deduction, "الخصم")
          .value_or(0);
  const std::int64_t advance = money::collect_optional_amount(errors, "advance_deduction",
                                                              in.advance_deduction, "قسط السلفة")
                                   .value_or(0);
  // The balance can still change while the run is a draft, which is why approve_run makes the same
  // check again.
  if (advance > e.advance_balance)
    error::push_field(errors, "advance_deduction",
                      fmt::format("أكبر من السلف اللي عليه ({} ج.م).", pounds(e.advance_balance)));
  if (text::code_points(in.note) > 200) error::push_field(errors, "note", kNoteTooLong);
  // The same sum as in compute_lines, with the computed parts taken from the stored line. A base
  // of 450000 with a bonus of 10000, insurance of 49500 and an advance of 420000 gives -9500 and
  // is refused here instead of being cut to zero.
  const std::int64_t net = bonus + l.base + l.allowances + l.overtime_pay - other - advance -
                           l.absence_deduction - l.insurance_employee;
  // The message goes to the advance field if there is an advance, as that is the one to lower
  // first, and otherwise to the other deduction.
  if (net < 0)
    error::push_field(errors, advance > 0 ? "advance_deduction" : "other_deduction",
                      "الخصومات أكبر من المرتب. قلّلها.");
  TRY(error::check_fields(errors));
  TRY(db.exec("UPDATE payroll_lines SET bonus = ?1, other_deduction = ?2, advance_deduction = ?3, "
              "note = ?4, net = ?5 WHERE id = ?6",
              bonus, other, advance, std::string(text::trim(in.note)), net, line_id));
  return run_detail(db, run_id);
}

Result<PayrollRunDetail> approve_run(Db& db, const Actor& actor, std::int64_t run_id, Date today) {
  TRY(hr::require_hr(db, actor));
  TRY(const auto ym, require_draft_run(db, run_id));
  TRY(const auto detail, run_detail(db, run_id));
  if (detail.lines.empty())
    return fail(CoreError::conflict("الكشف فاضي: مفيش موظفين شغالين في الشهر ده."));
  std::vector<FieldError> errors;
  // Checks each instalment against the balance of this moment, since repayments may have been made
  // after the line was computed. The index in the field name is the line's place in the run's
  // order by employee name, and all the lines that fail are reported together.
  for (std::size_t i = 0; i < detail.lines.size(); ++i) {
    const auto& l = detail.lines[i];
    TRY(const auto e, hr::get_employee(db, l.employee_id));
    if (l.advance_deduction > e.advance_balance)
      error::push_field(errors, fmt::format("lines.{}.advance_deduction", i),
                        fmt::format("قسط سلفة {} أكبر من اللي عليه دلوقتي ({} ج.م).",
                                    l.employee_name, pounds(e.advance_balance)));
  }
  TRY(error::check_fields(errors));
  const auto bounds = month_bounds(ym.first, ym.second);
  // The run is posted on the last day of its month, or today if that comes earlier. March approved
  // on 5 April is posted on 31 March and counts as a March cost; approved on 20 March, it is
  // posted on the 20th.
  const Date posted = bounds ? std::min(bounds->second, today) : today;
  TRY(auto tx, db.begin());
  TRY(db.exec("UPDATE payroll_runs SET status = 'approved', posted_on = ?1, approved_by = ?2, "
              "approved_at = ?3 WHERE id = ?4",
              time::format_date(posted), actor.user_name, time::now_rfc3339(), run_id));
  const std::string note = fmt::format("قسط من مرتب {}/{}", ym.second, ym.first);
  for (const auto& l : detail.lines) {
    // Withholding an instalment is what repays the advance, so it is recorded in the same
    // transaction as the status. The run's id on each repayment lets reopen_run take back exactly
    // these rows.
    if (l.advance_deduction <= 0) continue;
    TRY(db.exec("INSERT INTO advance_repayments (employee_id, amount, source, note, user_name, "
                "at, payroll_run_id) VALUES (?1, ?2, 'payroll', ?3, ?4, ?5, ?6)",
                l.employee_id, l.advance_deduction, note, actor.user_name, time::now_rfc3339(),
                run_id));
  }
  TRY(audit::record(db, actor, "payroll.approve", "payroll_run", std::to_string(run_id),
                    json{{"cost", detail.summary.total_cost}, {"net", detail.summary.total_net}}));
  TRY(tx.commit());
  return run_detail(db, run_id);
}

Result<PayrollRunDetail> reopen_run(Db& db, const Actor& actor, std::int64_t run_id) {
  TRY(hr::require_hr(db, actor));
  TRY(auto detail, run_detail(db, run_id));
  // Reopening a draft changes nothing and leaves no audit entry.
  if (detail.summary.status == RunStatus::Draft) return detail;
  // Tests the money paid, not the Paid status: a partly paid run must be refused too, while a run
  // with zero nets reads as paid and may still be reopened.
  if (detail.summary.paid > 0)
    return fail(CoreError::conflict("اتصرف من الكشف ده، فمينفعش يرجع مسودة."));
  TRY(auto tx, db.begin());
  // The repayments written at approval go together with the status. If they stayed, the advances
  // would look partly repaid while the run is a draft, and approving again would record the same
  // instalments twice.
  TRY(db.exec("DELETE FROM advance_repayments WHERE payroll_run_id = ?1", run_id));
  TRY(db.exec("UPDATE payroll_runs SET status = 'draft', posted_on = NULL, approved_by = NULL, "
              "approved_at = NULL WHERE id = ?1",
              run_id));
  TRY(audit::record(db, actor, "payroll.reopen", "payroll_run", std::to_string(run_id),
                    json::object()));
  TRY(tx.commit());
  return run_detail(db, run_id);
}

Status delete_run(Db& db, const Actor& actor, std::int64_t run_id) {
  TRY(hr::require_hr(db, actor));
  // A draft has no salary payments or payroll repayments hanging on it: those are written at or
  // after approval, and reopening needs the first to be absent and removes the second.
  TRY(const auto ym, require_draft_run(db, run_id));
  TRY(auto tx, db.begin());
  TRY(db.exec("DELETE FROM payroll_runs WHERE id = ?1", run_id));
  TRY(audit::record(db, actor, "payroll.delete", "payroll_run", std::to_string(run_id),
                    json{{"month", ym.second}, {"year", ym.first}}));
  return tx.commit();
}

Result<std::vector<PayrollRunSummary>> list_runs(Db& db, const Actor& actor) {
  TRY(hr::require_hr(db, actor));
  std::vector<PayrollRunSummary> out;
  TRY(db.each(std::string(kRunSelect) + " ORDER BY r.year DESC, r.month DESC",
              [&](const Stmt& st) -> Status {
                TRY(auto r, read_summary(st));
                out.push_back(std::move(r));
                return {};
              }));
  return out;
}

Result<PayrollRunDetail> get_run(Db& db, const Actor& actor, std::int64_t run_id) {
  TRY(hr::require_hr(db, actor));
  return run_detail(db, run_id);
}

// ---- Payments ----

Result<PayrollRunDetail> pay_salary(Db& db, const Actor& actor, std::int64_t run_id,
                                    const PayInput& in) {
  TRY(hr::require_hr(db, actor));
  // The amounts left to pay come from this read, so they include earlier part payments.
  TRY(const auto detail, run_detail(db, run_id));
  if (detail.summary.status == RunStatus::Draft)
    return fail(CoreError::conflict("اعتمد الكشف الأول، وبعدين اصرف."));
  std::vector<FieldError> errors;
  if (!in.source) error::push_field(errors, "source", kChooseSource);
  std::vector<std::pair<std::int64_t, std::int64_t>> pays;  // line id, amount
  if (in.employee_id) {
    const auto l = std::ranges::find(detail.lines, *in.employee_id, &PayrollLine::employee_id);
    if (l == detail.lines.end()) return fail(CoreError::not_found(std::string(kNotInRun)));
    const std::int64_t unpaid = l->net - l->paid;
    const std::string_view typed = text::trim(in.amount);
    // A blank amount means all that is left. On a net of 300000 with 100000 paid, blank pays
    // 200000 and a typed 250000 is refused.
    std::optional<std::int64_t> amount = unpaid;
    if (!typed.empty())
      amount = error::collect_field(errors, "amount",
                                    money::parse_amount_field(typed, "amount", "المبلغ"));
    if (amount) {
      // The order of the cases picks the message: a zero with nothing left means the salary is
      // already settled, while a zero with something left means no amount was given.
      if (*amount <= 0 && unpaid <= 0) error::push_field(errors, "amount", "مرتبه اتصرف كله.");
      else if (*amount == 0) error::push_field(errors, "amount", "اكتب المبلغ.");
      else if (*amount > unpaid)
        error::push_field(errors, "amount",
                          fmt::format("أكبر من الباقي له ({} ج.م).", pounds(unpaid)));
      else pays.emplace_back(l->id, *amount);
    }
  } else {
    // Paying the whole run gives each employee the rest, so those paid in part get the difference
    // and those settled are passed over.
    for (const auto& l : detail.lines)
      if (l.net - l.paid > 0) pays.emplace_back(l.id, l.net - l.paid);
    if (pays.empty()) return fail(CoreError::conflict("كل المرتبات في الكشف ده اتصرفت."));
  }
  TRY(error::check_fields(errors));
  // The source may be empty up to check_fields; it is read after that check, here and for the
  // shift.
  const std::string source(money_source_key(*in.source));
  TRY(auto tx, db.begin());
  TRY(const auto shift, shifts::shift_for(db, actor, *in.source));
  // One time for the whole batch, so salaries paid together stay together in lists ordered by
  // time.
  const std::string at = time::now_rfc3339();
  std::int64_t total = 0;
  for (const auto& [line_id, amount] : pays) {
    TRY(db.exec("INSERT INTO payroll_payments (line_id, amount, source, shift_id, user_name, at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                line_id, amount, source, shift, actor.user_name, at));
    total += amount;
  }
  TRY(audit::record(db, actor, "payroll.pay", "payroll_run", std::to_string(run_id),
                    json{{"amount", total},
                         {"lines", static_cast<std::int64_t>(pays.size())},
                         {"source", source}}));
  TRY(tx.commit());
  return run_detail(db, run_id);
}

Result<InsuranceSummary> pay_insurance(Db& db, const Actor& actor, const InsurancePayInput& in) {
  TRY(hr::require_hr(db, actor));
  // The limit is the debt over all approved runs, so one payment can cover several months or part
  // of one.
  TRY(const auto owed, insurance_owed(db));
  std::vector<FieldError> errors;
  const auto amount = error::collect_field(errors, "amount",
                                           money::parse_amount_field(in.amount, "amount", "المبلغ"));
  if (amount) {
    if (*amount == 0) error::push_field(errors, "amount", "اكتب المبلغ.");
    else if (*amount > owed)
      error::push_field(errors, "amount",
                        fmt::format("أكبر من التأمينات المستحقة ({} ج.م).", pounds(owed)));
  }
  if (!in.source) error::push_field(errors, "source", kChooseSource);
  if (text::code_points(in.note) > 200) error::push_field(errors, "note", kNoteTooLong);
  TRY(error::check_fields(errors));
  const std::string source(money_source_key(*in.source));
  TRY(auto tx, db.begin());
  TRY(const auto shift, shifts::shift_for(db, actor, *in.source));
  TRY(db.exec("INSERT INTO insurance_payments (amount, source, shift_id, user_name, at, note) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
              *amount, source, shift, actor.user_name, time::now_rfc3339(),
              std::string(text::trim(in.note))));
  TRY(audit::record(db, actor, "insurance.pay", "insurance", "",
                    json{{"amount", *amount}, {"source", source}}));
  TRY(tx.commit());
  // Read again after the commit, so the caller sees the new payment and the lowered debt.
  return insurance_status(db, actor);
}

Result<InsuranceSummary> insurance_status(Db& db, const Actor& actor) {
  TRY(hr::require_hr(db, actor));
  InsuranceSummary s;
  // The list stops at the latest 100 payments, but the amount owed is summed over all of them, so
  // the two need not add up on screen.
  TRY(db.each("SELECT id, at, amount, source, user_name, note FROM insurance_payments "
              "ORDER BY at DESC, id DESC LIMIT 100",
              [&](const Stmt& st) {
                s.payments.push_back(InsurancePayment{
                    st.i64(0), st.text(1), st.i64(2),
                    parse_money_source(st.text(3)).value_or(MoneySource::Treasury), st.text(4),
                    st.text(5)});
              }));
  TRY(s.owed, insurance_owed(db));
  return s;
}

Result<std::vector<SalaryPayment>> list_payments(Db& db, const Actor& actor, Date from, Date to) {
  TRY(hr::require_hr(db, actor));
  // Payment times are stored as UTC text while the caller thinks in Cairo days, so each day is
  // turned into the moment it starts. The range runs up to, but not including, the start of the
  // day after the last one, which keeps that last day whole.
  const std::string lower = time::cairo_day_start_utc(from);
  // After the calendar's last day there is no next day: take the end of time.
  const Date after{std::chrono::sys_days(to) + std::chrono::days(1)};
  // The closing "~" sorts after the "Z" of a stored time, so the strict comparison still lets in
  // the final moment.
  const std::string upper = after.year() <= std::chrono::year(9999)
                                ? time::cairo_day_start_utc(after)
                                : std::string("9999-12-31T23:59:59.999Z~");
  std::vector<SalaryPayment> out;
  TRY(db.each("SELECT p.id, p.at, r.id, r.year, r.month, e.id, e.name, p.amount, p.source, "
              "p.user_name FROM payroll_payments p JOIN payroll_lines l ON l.id = p.line_id "
              "JOIN payroll_runs r ON r.id = l.run_id JOIN employees e ON e.id = l.employee_id "
              "WHERE p.at >= ?1 AND p.at < ?2 ORDER BY p.at DESC, p.id DESC",
              [&](const Stmt& st) {
                out.push_back(SalaryPayment{
                    st.i64(0), st.text(1), st.i64(2), st.i64(3), st.i64(4), st.i64(5),
                    st.text(6), st.i64(7),
                    parse_money_source(st.text(8)).value_or(MoneySource::Treasury),
                    st.text(9)});
              },
              lower, upper));
  return out;
}

Result<std::int64_t> paid_in_shift(Db& db, std::int64_t shift_id) {
  // Salaries and insurance paid under one shift, as one figure. The two sums default to zero
  // separately, because in SQL a missing one would turn the whole addition into null.
  TRY(auto v, db.one<std::int64_t>(
                  "SELECT COALESCE((SELECT SUM(amount) FROM payroll_payments WHERE shift_id = "
                  "?1), 0) + COALESCE((SELECT SUM(amount) FROM insurance_payments WHERE "
                  "shift_id = ?1), 0)",
                  shift_id));
  return v.value_or(0);
}

Result<std::int64_t> liabilities(Db& db) {
  // What payroll still has to pay out: nets not yet handed over and insurance not yet paid.
  // Advances owed by the staff are not set against it.
  TRY(const auto salaries, salaries_owed(db));
  TRY(const auto insurance, insurance_owed(db));
  return money::add(salaries, insurance);
}

Result<std::int64_t> cost_between(Db& db, Date from, Date to) {
  // A run counts on the day it was posted, not when its salaries are paid, and both ends of the
  // range are included. The sum is the same cost as in the run summary, so reports over a month
  // agree with its run.
  TRY(auto v, db.one<std::int64_t>(
                  "SELECT COALESCE(SUM(l.net + l.advance_deduction + l.insurance_employee + "
                  "l.insurance_employer), 0) FROM payroll_lines l JOIN payroll_runs r "
                  "ON r.id = l.run_id WHERE r.status = 'approved' AND r.posted_on >= ?1 "
                  "AND r.posted_on <= ?2",
                  time::format_date(from), time::format_date(to)));
  return v.value_or(0);
}

// ---- Payslips ----

std::string payslip_message(std::int64_t year, std::int64_t month, const PayrollLine& l) {
  std::string out = fmt::format("قسيمة مرتب {}/{}\n{}\n", month, year, l.employee_name);
  struct Row {
    std::string_view label;
    std::string_view sign;
    std::int64_t amount;
  };
  // Deductions are stored as positive amounts, so the minus is added as text. The employer's
  // insurance has no row because it does not come out of the employee's pay.
  const Row rows[] = {{"الأساسي", "", l.base},
                      {"البدلات", "", l.allowances},
                      {"إضافي", "", l.overtime_pay},
                      {"مكافأة", "", l.bonus},
                      {"غياب", "− ", l.absence_deduction},
                      {"خصم", "− ", l.other_deduction},
                      {"قسط سلفة", "− ", l.advance_deduction},
                      {"تأمينات", "− ", l.insurance_employee}};
  for (const auto& r : rows)
    if (r.amount != 0) out += fmt::format("\n{}: {}{} ج.م", r.label, r.sign, pounds(r.amount));
  out += fmt::format("\n\nالصافي: {} ج.م", pounds(l.net));
  if (l.paid > 0) out += fmt::format("\nاتصرف: {} ج.م", pounds(l.paid));
  return out;
}

Result<Payslip> payslip_text(Db& db, const Actor& actor, std::int64_t run_id,
                             std::int64_t employee_id) {
  // The employee is read before any rights check, because whether the slip is the reader's own
  // depends on the user linked to that record. An employee without a linked user belongs to nobody
  // here, so the reader then needs the HR right.
  TRY(const auto e, hr::get_employee(db, employee_id));
  const bool own = e.user_id && *e.user_id == actor.user_id;
  if (!own) {
    TRY(hr::require_hr(db, actor));
  }
  TRY(auto detail, run_detail(db, run_id));
  // The figures of a draft can still change, so its slip is withheld even from the employee it is
  // about; someone with the HR right may preview it.
  if (detail.summary.status == RunStatus::Draft) {
    TRY(const bool hr, permissions::is_granted(db, actor, Permission::ManageHr));
    if (!hr) return fail(CoreError::not_found("القسيمة دي لسه مش جاهزة."));
  }
  const auto l = std::ranges::find(detail.lines, employee_id, &PayrollLine::employee_id);
  if (l == detail.lines.end()) return fail(CoreError::not_found(std::string(kNotInRun)));
  Payslip p;
  p.year = detail.summary.year;
  p.month = detail.summary.month;
  p.status = detail.summary.status;
  p.line = *l;
  // The hire date and department come from the employee's present record, unlike the amounts,
  // which are those of the run.
  p.hire_date = e.hire_date;
  p.department = e.department;
  if (!l->phone.empty()) {
    // A phone that is no mobile number gives no link, not an error.
    if (auto link = messaging::whatsapp_link(l->phone, payslip_message(p.year, p.month, *l)))
      p.whatsapp = std::move(*link);
  }
  return p;
}

Result<std::vector<EmployeePayslipRow>> employee_payslips(Db& db, std::int64_t employee_id) {
  std::vector<EmployeePayslipRow> out;
  // Takes no actor and checks no rights, so the caller must decide who may see this employee's
  // pay. Drafts are left out, as in payslip_text, and the list ends at the latest 24 months.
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

// The day in d plays no part. For 15 January 2026 the day before the first is 31 December 2025,
// which gives December 2025, so the change of year needs no case of its own.
std::chrono::year_month previous_month(std::chrono::year_month_day d) {
  // The day before the first of d's month.
  const std::chrono::year_month_day last{std::chrono::sys_days(d.year() / d.month() / 1) -
                                         std::chrono::days(1)};
  return last.year() / last.month();
}

}  // namespace tarvo::payroll
