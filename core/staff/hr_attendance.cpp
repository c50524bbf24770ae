// The attendance register: hand marks, approved leave, the linked user's
// audit activity and the week schedule, in that precedence. Only marks are
// stored; everything else is worked out on every read.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/base/time.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/staff/hr.h"

namespace tarvo::hr {

namespace {

using nlohmann::json;
using permissions::Permission;

// Whole days since 1970-01-01, so 1970-01-02 gives 1. Marks and activity are both keyed by this
// number, so they meet in attendance_row without comparing text.
std::int32_t day_number(Date d) {
  return static_cast<std::int32_t>(std::chrono::sys_days(d).time_since_epoch().count());
}

// Goes through sys_days because the calendar type has no day arithmetic; 31 January rolls over to
// 1 February.
Date next_day(Date d) { return Date{std::chrono::sys_days(d) + std::chrono::days(1)}; }

}  // namespace

Result<AttendanceData> load_attendance(Db& db, Date from, Date to) {
  return load_attendance(db, from, to, std::nullopt);
}

Result<AttendanceData> load_attendance(Db& db, Date from, Date to,
                                       std::optional<std::int64_t> employee_id) {
  AttendanceData data;
  TRY(auto set_up, db.one<std::string>("SELECT created_at FROM owner_keys WHERE id = 1"));
  if (set_up) {
    time::CairoDateCache dates;
    // Stays empty when there is no set-up row or its time can't be read; attendance_row then skips
    // its test for days before the program was in use.
    data.first_day = time::utc_to_cairo_date(dates, *set_up);
  }
  const std::string first = time::format_date(from);
  const std::string last = time::format_date(to);
  // One employee's window passes its id; NULL takes the whole staff.
  TRY(db.each(
      "SELECT employee_id, date, status, note FROM attendance "
      "WHERE date >= ?1 AND date <= ?2 AND (?3 IS NULL OR employee_id = ?3)",
      [&](const Stmt& st) {
        const auto d = time::parse_date(st.text(1));
        if (!d) return;
        data.marks[DayKey{st.i64(0), day_number(*d)}] = Mark{st.text(2), st.text(3)};
      },
      first, last, employee_id));
  // An overlap test, not containment: leave from 28 January to 3 February is loaded for a February
  // window. The span is kept whole, and attendance_row tests each date against it. Comparing dates
  // as text works because YYYY-MM-DD sorts in calendar order.
  TRY(db.each(
      "SELECT employee_id, from_date, to_date, leave_type FROM employee_requests "
      "WHERE kind = 'leave' AND status = 'approved' AND from_date <= ?2 AND to_date >= ?1 "
      "AND (?3 IS NULL OR employee_id = ?3)",
      [&](const Stmt& st) {
        const auto a = time::parse_date(st.text(1));
        const auto b = time::parse_date(st.text(2));
        if (!a || !b) return;
        data.leaves.push_back(LeaveSpan{st.i64(0), *a, *b, st.text(3)});
      },
      first, last, employee_id));
  // Bounded by time through the index on (user_id, at) for one employee,
  // through the one on at for the whole staff.
  const std::string start = time::cairo_day_start_utc(from);
  // The upper bound is the start of the day after `to`, and the queries exclude it. Asking for
  // that day's own start keeps the last day complete even when a clock change makes it 23 or 25
  // hours long.
  const std::string end = time::cairo_day_start_utc(next_day(to));
  time::CairoDateCache cache;
  auto add = [&](const Stmt& st) {
    const std::string at = st.text(1);
    const auto d = time::utc_to_cairo_date(cache, at);
    if (!d) return;
    // try_emplace leaves an existing entry alone, so the first row of a day sets `first` and every
    // row overwrites `last`. This relies on both queries ordering by l.at. A day with one entry
    // has the same time in both.
    auto [it, fresh] = data.activity.try_emplace(DayKey{st.i64(0), day_number(*d)});
    if (fresh) it->second.first = at;
    it->second.last = at;
  };
  // Both joins go through user_id, so an employee with no linked user has no activity, and their
  // days come from marks, leave and the schedule alone.
  if (employee_id) {
    TRY(db.each("SELECT e.id, l.at FROM employees e JOIN audit_log l ON l.user_id = e.user_id "
                "WHERE e.id = ?3 AND l.at >= ?1 AND l.at < ?2 ORDER BY l.at",
                add, start, end, *employee_id));
  } else {
    TRY(db.each("SELECT e.id, l.at FROM audit_log l JOIN employees e ON e.user_id = l.user_id "
                "WHERE l.at >= ?1 AND l.at < ?2 ORDER BY l.at",
                add, start, end));
  }
  return data;
}

// Works from loaded data alone and returns at the first source that answers. `data` must cover
// `date`, since a day outside the loaded window looks like one without marks or activity.
AttendanceRow attendance_row(const AttendanceData& data, const Employee& e,
                             const WeekSchedule& week, Date date, Date today) {
  AttendanceRow row;
  row.employee_id = e.id;
  row.name = e.name;
  row.date = time::format_date(date);
  const auto shift = week.week[static_cast<std::size_t>(weekday_index(date))];
  row.scheduled = std::string(day_shift_key(shift));
  const DayKey key{e.id, day_number(date)};
  // Looked up before the marks and leave, so the check-in and check-out times appear even on a day
  // marked absent or covered by leave.
  const auto act = data.activity.find(key);
  if (act != data.activity.end()) {
    row.check_in = act->second.first;
    row.check_out = act->second.last;
  }
  if (const auto m = data.marks.find(key); m != data.marks.end()) {
    row.status = m->second.status;
    row.source = "manual";
    row.note = m->second.note;
    return row;
  }
  for (const auto& l : data.leaves) {
    if (l.employee_id == e.id && l.first <= date && date <= l.last) {
      row.status = "leave";
      row.source = "leave";
      row.leave_type = l.leave_type;
      return row;
    }
  }
  // Activity is tested before the schedule, so work on a Friday off reads as present, not off.
  if (act != data.activity.end()) {
    row.status = "present";
    row.source = "auto";
  } else if (data.first_day && date < *data.first_day) {
    row.status = "none";
    row.source = "none";
  } else if (shift == DayShift::Off) {
    row.status = "off";
    row.source = "schedule";
  } else {
    // Today stays pending until a mark, leave or activity settles it; only a working day already
    // past becomes absent.
    row.status = date < today ? "absent" : "pending";
    row.source = "none";
  }
  return row;
}

Result<std::vector<AttendanceRow>> attendance_day(Db& db, const Actor& actor, Date date,
                                                  Date today) {
  TRY(permissions::require(db, actor, Permission::ManageHr));
  TRY(auto data, load_attendance(db, date, date));
  TRY(auto staff, query_employees(db,
                                  "WHERE e.hire_date <= ?1 AND (e.end_date IS NULL OR "
                                  "e.end_date >= ?1) AND e.status != 'suspended' ORDER BY e.name",
                                  time::format_date(date)));
  std::vector<AttendanceRow> rows;
  rows.reserve(staff.size());
  for (const auto& e : staff) {
    TRY(auto week, load_week_schedule(db, e.id));
    rows.push_back(attendance_row(data, e, week, date, today));
  }
  return rows;
}

Result<MonthAttendance> month_attendance(Db& db, const Actor& actor, std::int64_t employee_id,
                                         std::int64_t year, std::int64_t month, Date today) {
  TRY(auto e, get_employee(db, employee_id));
  // The employee is read first because their user link decides whether the right is needed at all.
  if (!(e.user_id && *e.user_id == actor.user_id))
    TRY(permissions::require(db, actor, Permission::ManageHr));
  const Date first{std::chrono::year(static_cast<int>(year)),
                   std::chrono::month(static_cast<unsigned>(month)), std::chrono::day(1)};
  // Tests the original 64-bit values, not just `first`: chrono's month holds a single byte, so 257
  // could turn into a valid month there.
  if (year < -32767 || year > 32767 || month < 1 || month > 12 || !first.ok())
    return fail(error::validation_field_str("month", "الشهر مش مفهوم."));
  const Date last{first.year() / first.month() / std::chrono::last};
  TRY(auto data, load_attendance(db, first, last, employee_id));
  TRY(auto week, load_week_schedule(db, employee_id));
  return month_days(data, e, week, first, last, today);
}

// Someone hired on 10 March gets 22 rows for March, 10 to 31. Pending and none days get a row but
// no counter, so the counts can add up to less than the number of rows.
MonthAttendance month_days(const AttendanceData& data, const Employee& e, const WeekSchedule& week,
                           Date first, Date last, Date today) {
  // An unreadable hire date counts from the first day, an unreadable end as none.
  const Date hire = time::parse_date(e.hire_date).value_or(first);
  const std::optional<Date> end = e.end_date ? time::parse_date(*e.end_date) : std::nullopt;
  MonthAttendance out;
  for (auto d = std::chrono::sys_days(first); d <= std::chrono::sys_days(last);
       d += std::chrono::days(1)) {
    const Date day{d};
    // The hire date and the end date both count as employed days.
    if (day < hire || (end && day > *end)) continue;
    auto row = attendance_row(data, e, week, day, today);
    if (row.status == "present") ++out.present;
    else if (row.status == "half") ++out.half;
    else if (row.status == "absent") ++out.absent;
    else if (row.status == "leave") ++out.leave;
    else if (row.status == "off") ++out.off;
    out.days.push_back(std::move(row));
  }
  return out;
}

Result<AttendanceRow> mark_attendance(Db& db, const Actor& actor, const MarkInput& in,
                                      Date today) {
  TRY(permissions::require(db, actor, Permission::ManageHr));
  TRY(auto e, get_employee(db, in.employee_id));
  std::vector<FieldError> errors;
  const auto date = date_field(errors, "date", in.date, "اليوم");
  if (date && *date > today)
    error::push_field(errors, "date", "مينفعش تسجّل حضور ليوم لسه ما جاش.");
  // Leave is refused here because it comes from approved requests; an empty status passes because
  // it removes the mark.
  if (!in.status.empty() && in.status != "present" && in.status != "half" &&
      in.status != "absent" && in.status != "off")
    error::push_field(errors, "status", "اختار الحالة.");
  if (text::code_points(in.note) > 200)
    error::push_field(errors, "note", "الملاحظة طويلة أوي (200 حرف بالكتير).");
  TRY(error::check_fields(errors));
  // Reached only when the date was read, as a failed read leaves an error that returns above.
  // Formatting it again turns a typed 2025-3-7 into 2025-03-07, the form the conflict key and the
  // text comparisons rely on.
  const std::string day = time::format_date(*date);
  // The mark and its audit entry commit together.
  TRY(auto tx, db.begin());
  if (in.status.empty()) {
    TRY(db.exec("DELETE FROM attendance WHERE employee_id = ?1 AND date = ?2", e.id, day));
  } else {
    TRY(db.exec("INSERT INTO attendance (employee_id, date, status, note, user_name, updated_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                "ON CONFLICT (employee_id, date) DO UPDATE SET status = excluded.status, "
                "note = excluded.note, user_name = excluded.user_name, "
                "updated_at = excluded.updated_at",
                e.id, day, in.status, std::string(text::trim(in.note)), actor.user_name,
                time::now_rfc3339()));
  }
  TRY(audit::record(db, actor, "attendance.mark", "employee", std::to_string(e.id),
                    json{{"date", day}, {"status", in.status}}));
  TRY(tx.commit());
  // Read back after the commit, so a removed mark returns what the day falls back to: leave,
  // activity or the schedule.
  TRY(auto data, load_attendance(db, *date, *date, e.id));
  TRY(auto week, load_week_schedule(db, e.id));
  return attendance_row(data, e, week, *date, today);
}

}  // namespace tarvo::hr
