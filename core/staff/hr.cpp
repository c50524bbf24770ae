/*
 * Reads and writes employee records and their weekly shift schedules. Employee reads go through
 * one shared SELECT and one row reader; callers add the tail with the condition or the order. Both
 * writers follow the same order: check the HR right, gather the field errors, stop if there are
 * any, then change the rows and add an audit row in one transaction, and return what is read back
 * after the commit. Weekdays are numbered from Saturday as 0, in the stored rows and in memory
 * alike.
 */
#include "core/staff/hr.h"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/shop/audit.h"
#include "core/shop/cost_centers.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"
#include "core/store/columns.h"

namespace tarvo::hr {

namespace {

using nlohmann::json;
using permissions::Permission;

// The order of these columns is the index order in read_employee, 0 to 19, so the two must change
// together. The balance is paid advances less repayments: 50000 paid out and 20000 repaid gives
// 30000. COALESCE turns a sum over no rows from NULL into 0. The LEFT JOIN keeps employees who
// have no login.
constexpr std::string_view kEmployeeColumns =
    "SELECT e.id, e.name, e.phone, e.job_title, e.department, e.hire_date, e.contract, "
    "e.base_salary, e.allowances, e.pay_method, e.annual_leave_days, e.user_id, u.name, "
    "e.status, e.end_date, e.note, "
    "COALESCE((SELECT SUM(amount) FROM employee_requests r WHERE r.employee_id = e.id "
    "AND r.kind = 'advance' AND r.status = 'paid'), 0) - "
    "COALESCE((SELECT SUM(amount) FROM advance_repayments p WHERE p.employee_id = e.id), 0), "
    "e.insured, e.insurance_wage, e.cost_center_id "
    "FROM employees e LEFT JOIN users u ON u.id = e.user_id ";

// Stops at the first column that can't be read. The opt_ readers are for columns that may be NULL:
// the login and its name, the end date and the cost center.
Result<Employee> read_employee(const Stmt& st) {
  Employee e;
  TRY(e.id, columns::i64(st, 0));
  TRY(e.name, columns::text(st, 1));
  TRY(e.phone, columns::text(st, 2));
  TRY(e.job_title, columns::text(st, 3));
  TRY(e.department, columns::text(st, 4));
  TRY(e.hire_date, columns::text(st, 5));
  TRY(e.contract, columns::text(st, 6));
  TRY(e.base_salary, columns::i64(st, 7));
  TRY(e.allowances, columns::i64(st, 8));
  TRY(e.pay_method, columns::text(st, 9));
  TRY(e.annual_leave_days, columns::i64(st, 10));
  TRY(e.user_id, columns::opt_i64(st, 11));
  TRY(e.user_name, columns::opt_text(st, 12));
  TRY(e.status, columns::text(st, 13));
  TRY(e.end_date, columns::opt_text(st, 14));
  TRY(e.note, columns::text(st, 15));
  TRY(e.advance_balance, columns::i64(st, 16));
  TRY(std::int64_t insured, columns::i64(st, 17));
  e.insured = insured != 0;
  TRY(e.insurance_wage, columns::i64(st, 18));
  TRY(e.cost_center_id, columns::opt_i64(st, 19));
  return e;
}

// The tail becomes part of the SQL as it is, so it must be fixed text with values bound through ?1
// and up, never pasted in. A failure in any row fails the whole query and drops the rows gathered
// so far.
template <class... P>
Result<std::vector<Employee>> query_with(Db& db, std::string_view tail, const P&... params) {
  std::string sql(kEmployeeColumns);
  sql += tail;
  std::vector<Employee> out;
  auto add = [&](const Stmt& st) -> Status {
    TRY(auto e, read_employee(st));
    out.push_back(std::move(e));
    return {};
  };
  // A tail without a parameter binds nothing.
  if (tail.find("?1") == std::string_view::npos) {
    TRY(db.each(sql, add));
  } else {
    TRY(db.each(sql, add, params...));
  }
  return out;
}

bool one_of(std::string_view v, std::initializer_list<std::string_view> set) {
  for (auto s : set)
    if (v == s) return true;
  return false;
}

// An amount field that may be left empty (0).
std::int64_t amount_or_zero(std::vector<FieldError>& errors, std::string_view field,
                            std::string_view text, std::string_view label) {
  // Gives 0 for an empty field and also for a faulty one. The faulty case has added to errors, and
  // save_employee stops on those before it writes, so that 0 isn't stored.
  return money::collect_optional_amount(errors, field, text, label).value_or(0);
}

// Both audit sides use this order, base then allowances; the array has no labels to tell them
// apart.
json salary_pair(std::int64_t base, std::int64_t allowances) {
  return json::array({base, allowances});
}

}  // namespace

// The list and both writers call this first. The query, get and load functions don't check any
// right, so their callers have to.
Status require_hr(Db& db, const Actor& actor) {
  return permissions::require(db, actor, Permission::ManageHr);
}

// Unknown text gives nullopt and the caller decides: the loaders keep the default shift for that
// day, while set_week_schedule reports a field error.
std::optional<DayShift> parse_day_shift(std::string_view text) {
  if (text == "full") return DayShift::Full;
  if (text == "morning") return DayShift::Morning;
  if (text == "evening") return DayShift::Evening;
  if (text == "off") return DayShift::Off;
  return std::nullopt;
}

// Day 6 is Friday in this numbering, so the default is six full days with Friday off.
WeekSchedule default_week() {
  WeekSchedule w;
  w.week.fill(DayShift::Full);
  w.week[6] = DayShift::Off;
  return w;
}

// ISO numbers Monday as 1 and Sunday as 7. Adding 1 modulo 7 puts Saturday (6) at 0, Sunday at 1
// and Friday (5) at 6. Stored schedule rows use these numbers, so another mapping would shift the
// saved weeks.
int weekday_index(Date d) {
  const std::chrono::weekday wd{std::chrono::sys_days(d)};
  return static_cast<int>((wd.iso_encoding() + 1) % 7);
}

Result<std::vector<Employee>> query_employees(Db& db, std::string_view tail, std::int64_t param) {
  return query_with(db, tail, param);
}

Result<std::vector<Employee>> query_employees(Db& db, std::string_view tail,
                                              std::string_view param) {
  return query_with(db, tail, param);
}

Result<std::vector<Employee>> query_employees(Db& db, std::string_view tail, std::string_view p1,
                                              std::string_view p2) {
  return query_with(db, tail, p1, p2);
}

// Turns an empty result into a not-found error, which the writers also use to reject an unknown
// id.
Result<Employee> get_employee(Db& db, std::int64_t id) {
  TRY(auto rows, query_employees(db, "WHERE e.id = ?1", id));
  if (rows.empty()) return fail(CoreError::not_found(std::string(kEmployeeNotFound)));
  return std::move(rows.front());
}

// A user without an employee record is a normal case and gives an empty optional, not an error.
// Taking the first row is enough because save_employee refuses a login that is already linked to
// another employee.
Result<std::optional<Employee>> employee_of_user(Db& db, const Actor& actor) {
  TRY(auto rows, query_employees(db, "WHERE e.user_id = ?1", actor.user_id));
  if (rows.empty()) return std::optional<Employee>();
  return std::optional<Employee>(std::move(rows.front()));
}

// An empty result comes with an error already added, for blank and unreadable text alike. Digits
// are normalized first because read_date accepts just 0 to 9.
std::optional<Date> date_field(std::vector<FieldError>& errors, std::string_view field,
                               std::string_view typed, std::string_view label) {
  const std::string t = text::normalize_digits(text::trim(typed));
  if (t.empty()) {
    error::push_field(errors, field, fmt::format("اختار {}.", label));
    return std::nullopt;
  }
  const auto d = read_date(t);
  if (!d) error::push_field(errors, field, "التاريخ مش مفهوم. اختاره من النتيجة.");
  return d;
}

// Splits by hand into year, month and day: "2024-3-5" gives 2024, 3 and 5. Spaces, signs and other
// digits are refused, so the caller trims and normalizes first.
std::optional<Date> read_date(std::string_view t) {
  // Numbers separated by "-"; a month or day of one digit reads too.
  int parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    // The third part has no dash to look for and takes all that is left, so extra text after the
    // day fails the checks below.
    const auto dash = i < 2 ? t.find('-') : std::string_view::npos;
    if (i < 2 && dash == std::string_view::npos) return std::nullopt;
    const std::string_view num = t.substr(0, dash);
    // At most four digits for the year and two for the others. With the digit check after it, this
    // means from_chars can't fail or overflow, so its result isn't looked at.
    if (num.empty() || num.size() > (i == 0 ? 4u : 2u)) return std::nullopt;
    for (char c : num)
      if (c < '0' || c > '9') return std::nullopt;
    std::from_chars(num.data(), num.data() + num.size(), parts[i]);
    if (i < 2) t.remove_prefix(dash + 1);
  }
  const Date d{std::chrono::year(parts[0]), std::chrono::month(static_cast<unsigned>(parts[1])),
               std::chrono::day(static_cast<unsigned>(parts[2]))};
  // Catches dates that have the right form but don't exist, such as 2023-02-29 or month 13.
  if (!d.ok()) return std::nullopt;
  return d;
}

// The counts and the monthly cost cover all employees, whatever the filter; status narrows just
// the returned items, and an empty status keeps everyone.
Result<EmployeeList> list_employees(Db& db, const Actor& actor, std::string_view status) {
  TRY(require_hr(db, actor));
  // The comparison sorts as 0 or 1, which puts people who have left at the end, with names in
  // order within each group. The tail has no ?1, so the 0 is a filler that is never bound.
  TRY(auto all, query_employees(db, "ORDER BY e.status = 'left', e.name", std::int64_t{0}));
  EmployeeList out;
  for (auto& e : all) {
    if (e.status == "active") {
      ++out.active;
      // Checked additions, so an overflow fails the list instead of showing a wrapped total.
      // Suspended employees don't add to the cost.
      TRY(auto pay, money::add(e.base_salary, e.allowances));
      TRY(out.monthly_cost, money::add(out.monthly_cost, pay));
    } else if (e.status == "suspended") {
      ++out.suspended;
    } else if (e.status == "left") {
      ++out.left;
    }
    // Has to come last in the loop, because the move empties the record that the counts above
    // read.
    if (status.empty() || e.status == status) out.items.push_back(std::move(e));
  }
  TRY(auto pending,
      db.one<std::int64_t>("SELECT count(*) FROM employee_requests WHERE status = 'pending'"));
  out.pending_requests = pending.value_or(0);
  return out;
}

// With an id the employee is updated, without one a new employee is added. All the field checks
// run before the first write, so the form gets its errors together.
Result<Employee> save_employee(Db& db, const Actor& actor, std::optional<std::int64_t> id,
                               const EmployeeInput& in) {
  TRY(require_hr(db, actor));
  std::optional<Employee> old;
  if (id) {
    // Loaded before the checks so that an unknown id ends as not found, and kept so that the audit
    // row can show the old salary.
    TRY(auto e, get_employee(db, *id));
    old = std::move(e);
  }
  std::vector<FieldError> errors;

  // Runs of spaces shrink to one before the check. The limit of 80 is in code points, not bytes,
  // since an Arabic letter takes two bytes in UTF-8.
  const std::string name = text::collapse_spaces(in.name);
  if (name.empty()) error::push_field(errors, "name", "اكتب اسم الموظف.");
  else if (text::code_points(name) > 80)
    error::push_field(errors, "name", "الاسم طويل أوي (80 حرف بالكتير).");

  std::string phone;
  if (!text::trim(in.phone).empty())
    phone = error::collect_field(errors, "phone", text::check_phone(in.phone)).value_or("");

  const std::string job_title(text::trim(in.job_title));
  if (text::code_points(job_title) > 60)
    error::push_field(errors, "job_title", "الوظيفة طويلة أوي (60 حرف بالكتير).");
  const std::string department(text::trim(in.department));
  if (text::code_points(department) > 60)
    error::push_field(errors, "department", "القسم طويل أوي (60 حرف بالكتير).");

  // Stays empty when the date is missing or wrong, but an error has then been added, so the code
  // after check_fields may read it without asking.
  const auto hire = date_field(errors, "hire_date", in.hire_date, "تاريخ التعيين");

  const std::string contract = in.contract.empty() ? "full" : in.contract;
  error::require(errors, one_of(contract, {"full", "part", "daily"}), "contract",
                 "اختار نوع التعاقد.");

  const auto base_salary = amount_or_zero(errors, "base_salary", in.base_salary, "الراتب الأساسي");
  const auto allowances = amount_or_zero(errors, "allowances", in.allowances, "البدلات");
  const auto insurance_wage =
      amount_or_zero(errors, "insurance_wage", in.insurance_wage, "الأجر التأميني");

  const std::string pay_method = in.pay_method.empty() ? "cash" : in.pay_method;
  error::require(errors, one_of(pay_method, {"cash", "bank"}), "pay_method",
                 "اختار طريقة صرف الراتب.");

  // A blank field means 21 days. A typed 0 is kept as 0, and 60 is the highest value accepted.
  std::int64_t leave_days = 21;
  if (const auto t = text::trim(in.annual_leave_days); !t.empty()) {
    const auto v = settings::parse_integer_text(text::normalize_digits(t));
    if (v && *v >= 0 && *v <= 60) leave_days = *v;
    else error::push_field(errors, "annual_leave_days", "رصيد الإجازات من 0 لـ 60 يوم.");
  }

  const std::string status = in.status.empty() ? "active" : in.status;
  error::require(errors, one_of(status, {"active", "suspended", "left"}), "status",
                 "اختار حالة الموظف.");

  // Kept just for status "left". With another status it stays empty, so bringing someone back
  // clears the old end date even if the form still sends it.
  std::optional<std::string> end_date;
  if (status == "left") {
    std::optional<Date> end;
    if (!text::trim(in.end_date).empty()) {
      end = date_field(errors, "end_date", in.end_date, "تاريخ ترك العمل");
    } else {
      // Leaving without a typed date means leaving today.
      end = time::today();
    }
    // Compared when both dates could be read. Leaving on the day of hiring is allowed.
    if (end && hire && *end < *hire)
      error::push_field(errors, "end_date", "تاريخ ترك العمل لازم يكون بعد التعيين.");
    if (end) end_date = time::format_date(*end);
  }

  if (in.user_id) {
    // IS NOT skips the employee being edited and also works for a new one: there the id is NULL,
    // and a plain <> against NULL would match no row and miss a login already in use.
    TRY(auto taken, db.one<std::string>(
                        "SELECT name FROM employees WHERE user_id = ?1 AND id IS NOT ?2",
                        *in.user_id, id));
    if (taken) {
      error::push_field(errors, "user_id", fmt::format("الحساب ده مربوط بالموظف «{}».", *taken));
    } else {
      TRY(auto exists,
          db.one<bool>("SELECT EXISTS (SELECT 1 FROM users WHERE id = ?1)", *in.user_id));
      if (!exists.value_or(false)) error::push_field(errors, "user_id", "الحساب ده مش موجود.");
    }
  }

  // The limit counts the note as typed, outer spaces included, while the stored note is trimmed.
  if (text::code_points(in.note) > 300)
    error::push_field(errors, "note", "الملاحظة طويلة أوي (300 حرف بالكتير).");
  const std::string note(text::trim(in.note));

  TRY(cost_centers::require_active(db, errors, "cost_center_id", in.cost_center_id));
  // The gate between checking and writing. Past this line the hire date is known to be present and
  // the zeros from amount_or_zero stand for empty fields.
  TRY(error::check_fields(errors));

  const std::string hire_text = time::format_date(*hire);
  // The employee row, the schedule rows of a new employee and the audit row become permanent
  // together at the commit.
  TRY(auto tx, db.begin());
  std::int64_t employee_id = 0;
  if (id) {
    TRY(db.exec("UPDATE employees SET name = ?1, phone = ?2, job_title = ?3, department = ?4, "
                "hire_date = ?5, contract = ?6, base_salary = ?7, allowances = ?8, "
                "pay_method = ?9, annual_leave_days = ?10, user_id = ?11, status = ?12, "
                "end_date = ?13, note = ?14, insured = ?15, insurance_wage = ?16, "
                "cost_center_id = ?17 WHERE id = ?18",
                name, phone, job_title, department, hire_text, contract, base_salary, allowances,
                pay_method, leave_days, in.user_id, status, end_date, note, in.insured,
                insurance_wage, in.cost_center_id, *id));
    employee_id = *id;
  } else {
    TRY(db.exec("INSERT INTO employees (name, phone, job_title, department, hire_date, contract, "
                "base_salary, allowances, pay_method, annual_leave_days, user_id, status, "
                "end_date, note, insured, insurance_wage, cost_center_id, created_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
                "?16, ?17, ?18)",
                name, phone, job_title, department, hire_text, contract, base_salary, allowances,
                pay_method, leave_days, in.user_id, status, end_date, note, in.insured,
                insurance_wage, in.cost_center_id, time::now_rfc3339()));
    // Read at once, because the schedule inserts that follow can change the last row id.
    employee_id = db.last_insert_rowid();
    const auto week = default_week();
    for (int d = 0; d < 7; ++d)
      TRY(db.exec("INSERT INTO employee_schedule (employee_id, weekday, shift) "
                  "VALUES (?1, ?2, ?3)",
                  employee_id, d, day_shift_key(week.week[static_cast<std::size_t>(d)])));
  }
  // Stays null when neither part of the salary changed. A new employee has null as "from"; a raise
  // of the base from 300000 to 350000 without allowances is recorded as from [300000,0] to
  // [350000,0].
  json salary = nullptr;
  if (!old) {
    salary = json{{"from", nullptr}, {"to", salary_pair(base_salary, allowances)}};
  } else if (old->base_salary != base_salary || old->allowances != allowances) {
    salary = json{{"from", salary_pair(old->base_salary, old->allowances)},
                  {"to", salary_pair(base_salary, allowances)}};
  }
  TRY(audit::record(db, actor, old ? "employee.update" : "employee.add", "employee",
                    std::to_string(employee_id),
                    json{{"name", name}, {"status", status}, {"salary", salary}}));
  TRY(tx.commit());
  // Read again so that the result also has the joined login name and the advance balance, which
  // the form doesn't carry.
  return get_employee(db, employee_id);
}

// ---- Schedules ----

Result<WeekSchedule> load_week_schedule(Db& db, std::int64_t employee_id) {
  // Starts from the default week and lays the stored rows over it, so a missing day or an unknown
  // shift keeps its default. An employee without rows, even an unknown id, gets the default week
  // and no error.
  WeekSchedule w = default_week();
  TRY(db.each(
      "SELECT weekday, shift FROM employee_schedule WHERE employee_id = ?1",
      [&](const Stmt& st) {
        const auto day = st.i64(0);
        // The day indexes a week of seven, so any other number is skipped before it gets there.
        if (day < 0 || day > 6) return;
        if (auto s = parse_day_shift(st.text(1))) w.week[static_cast<std::size_t>(day)] = *s;
      },
      employee_id));
  return w;
}

// One query for all employees instead of one each. An employee without usable rows is missing from
// the map, and the caller has to fall back to default_week.
Result<std::unordered_map<std::int64_t, WeekSchedule>> load_week_schedules(Db& db) {
  std::unordered_map<std::int64_t, WeekSchedule> out;
  TRY(db.each("SELECT employee_id, weekday, shift FROM employee_schedule",
              [&](const Stmt& st) {
                const auto day = st.i64(1);
                if (day < 0 || day > 6) return;
                // The first row of an employee creates the default week; later rows find that
                // entry and change their own day in it.
                auto [it, fresh] = out.try_emplace(st.i64(0), default_week());
                if (auto s = parse_day_shift(st.text(2))) it->second.week[static_cast<std::size_t>(day)] = *s;
              }));
  return out;
}

Result<WeekSchedule> set_week_schedule(Db& db, const Actor& actor, std::int64_t employee_id,
                                       const std::vector<std::string>& week) {
  TRY(require_hr(db, actor));
  // The record isn't used; the call is there to stop with not found before anything is written for
  // an unknown id.
  TRY(get_employee(db, employee_id));
  std::vector<FieldError> errors;
  // A wrong length and the bad entries are reported together. The length has to be settled before
  // the write loop, which reads entries 0 to 6 without asking.
  if (week.size() != 7) error::push_field(errors, "week", "الجدول لازم يبقى 7 أيام.");
  for (std::size_t i = 0; i < week.size(); ++i)
    if (!parse_day_shift(week[i]))
      error::push_field(errors, fmt::format("week.{}", i), "اختار الوردية.");
  TRY(error::check_fields(errors));
  TRY(auto tx, db.begin());
  // Position in the list is the weekday, 0 being Saturday. The upsert replaces a day that has a
  // row and adds one that doesn't, so older employees with gaps are filled in too.
  for (int d = 0; d < 7; ++d)
    TRY(db.exec("INSERT INTO employee_schedule (employee_id, weekday, shift) VALUES (?1, ?2, ?3) "
                "ON CONFLICT (employee_id, weekday) DO UPDATE SET shift = excluded.shift",
                employee_id, d, week[static_cast<std::size_t>(d)]));
  TRY(audit::record(db, actor, "employee.schedule", "employee", std::to_string(employee_id),
                    json{{"week", week}}));
  TRY(tx.commit());
  return load_week_schedule(db, employee_id);
}

// Both ends count, and a start after the end gives 0. Each shift other than Off is one day, half
// days included: Saturday to the next Friday in the default week gives 6.
std::int64_t count_working_days(const WeekSchedule& w, Date from, Date to) {
  std::int64_t n = 0;
  for (auto d = std::chrono::sys_days(from); d <= std::chrono::sys_days(to);
       d += std::chrono::days(1))
    if (w.week[static_cast<std::size_t>(weekday_index(Date{d}))] != DayShift::Off) ++n;
  return n;
}

}  // namespace tarvo::hr
