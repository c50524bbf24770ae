/*
 * Checks employee records, the staff list, week schedules and attendance against a real shop
 * database. Employees are saved through save_employee, while leave rows and audit activity are
 * inserted with plain SQL so that a test controls their dates and states. Attendance is then
 * worked out from those rows, the manual marks and the week schedule. Most date-dependent calls
 * get a fixed today, which keeps past, current and coming days apart. The owner acts as the
 * manager and the cashier stands for a user with fewer rights.
 */
#include "core/staff/hr.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/time.h"
#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/shop.h"

namespace tarvo::hr {
namespace hr_test {

using namespace std::chrono;
using testing::field_lines;
using testing::must;
using testing::Shop;

constexpr Date d(int y, unsigned m, unsigned day) { return Date{year(y), month(m), std::chrono::day(day)}; }

class HrTest : public ::testing::Test {
 protected:
  Shop shop;
  // A reference into shop, so shop has to be declared before it, and the actors after it.
  Db& db = shop.db();
  Actor owner = testing::add_owner(db);
  Actor cashier = testing::add_cashier(db, "منى", "تابلت");

  static EmployeeInput person(std::string name, std::string hire = "2025-01-01") {
    EmployeeInput in;
    in.name = std::move(name);
    in.hire_date = std::move(hire);
    return in;
  }
  Employee add(EmployeeInput in) { return must(save_employee(db, owner, std::nullopt, in)); }
  // The first value() opens the Result and the second the optional row, so a failed query throws
  // instead of reading as 0.
  std::int64_t count(const std::string& sql) { return db.one<std::int64_t>(sql).value().value(); }
  // Writes a user's activity at a chosen UTC time, from which attendance derives check-in and
  // check-out. It returns void because ASSERT_TRUE can't be used in a function that returns a
  // value.
  void audit_at(std::int64_t user, const std::string& at) {
    ASSERT_TRUE(db.exec("INSERT INTO audit_log (at, user_id, user_name, device, action) "
                        "VALUES (?1, ?2, 'x', 'd', 'sale.create')",
                        at, user));
  }
  // Bypasses create_request, so no balance or overlap rule applies and the stored days are a flat
  // 1 whatever the range.
  void leave(std::int64_t employee, std::string from, std::string to, std::string type,
             std::string status = "approved") {
    ASSERT_TRUE(db.exec("INSERT INTO employee_requests (employee_id, kind, status, leave_type, "
                        "from_date, to_date, days, created_by, created_at) "
                        "VALUES (?1, 'leave', ?2, ?3, ?4, ?5, 1, 'x', 'now')",
                        employee, status, type, from, to));
  }
};

TEST_F(HrTest, SaveStoresCleanedValuesAndTheDefaultWeek) {
  // The input is untidy on purpose: extra spaces, a date without leading zeros, Arabic digits and
  // an end date on an active employee. The spaces and digits are cleaned, the date is padded, and
  // the end date is dropped.
  auto in = person("  أحمد   محمود  ", "2025-3-7");
  in.base_salary = "1000000";
  in.allowances = "";
  in.annual_leave_days = "٢١";
  in.phone = " 010 1234 5678 ";
  in.job_title = "  كاشير ";
  in.status = "active";
  in.end_date = "2026-01-01";
  const auto e = add(in);
  EXPECT_EQ(e.name, "أحمد محمود");
  EXPECT_EQ(e.hire_date, "2025-03-07");
  EXPECT_EQ(e.base_salary, 100'000'000);
  EXPECT_EQ(e.allowances, 0);
  EXPECT_EQ(e.annual_leave_days, 21);
  EXPECT_EQ(e.job_title, "كاشير");
  EXPECT_EQ(e.contract, "full");
  EXPECT_EQ(e.pay_method, "cash");
  EXPECT_EQ(e.end_date, std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM employee_schedule WHERE employee_id = " +
                  std::to_string(e.id)),
            7);
  EXPECT_EQ(must(load_week_schedule(db, e.id)), default_week());
  const auto details = nlohmann::json::parse(
      db.one<std::string>("SELECT details FROM audit_log WHERE action = 'employee.add'")
          .value()
          .value());
  // The pair holds base salary and allowances in hundredths, so 1000000 is recorded as 100000000.
  // A new employee has no earlier salary, hence the null.
  EXPECT_EQ(details["salary"], (nlohmann::json{{"from", nullptr}, {"to", {100'000'000, 0}}}));

  // An update writes no schedule rows and records the salary only when it moves.
  auto renamed = in;
  renamed.name = "أحمد";
  must(save_employee(db, owner, e.id, renamed));
  EXPECT_EQ(count("SELECT count(*) FROM employee_schedule"), 7);
  // SQLite answers IS NULL with 1 or 0, read here as text; "1" means the rename recorded no
  // salary.
  EXPECT_EQ(db.one<std::string>("SELECT json_extract(details, '$.salary') IS NULL FROM audit_log "
                                "WHERE action = 'employee.update'")
                .value()
                .value_or(""),
            "1");
}

TEST_F(HrTest, SaveCollectsEveryFieldErrorInOrder) {
  EmployeeInput in;
  in.name = "   ";
  in.phone = "abc";
  in.hire_date = "7/3/2025";
  in.contract = " full";
  // One hundredth above the 1000000 that the previous test saves, so the two together pin the
  // upper limit.
  in.base_salary = "1000000.01";
  in.pay_method = "visa";
  in.annual_leave_days = "5.5";
  in.status = "gone";
  in.note = std::string(301, 'x');
  in.user_id = 999;
  in.cost_center_id = 999;
  const auto r = save_employee(db, owner, std::nullopt, in);
  ASSERT_FALSE(r);
  // All eleven errors come back from one call, in this order. The contract fails over its leading
  // space, so choices are matched exactly and not trimmed.
  EXPECT_EQ(field_lines(r.error()),
            (std::vector<std::string>{
                "name: اكتب اسم الموظف.",
                "phone: رقم التليفون مش مكتوب صح. اكتبه أرقام بس، زي 01012345678.",
                "hire_date: التاريخ مش مفهوم. اختاره من النتيجة.",
                "contract: اختار نوع التعاقد.",
                "base_salary: الراتب الأساسي كبير أوي. راجع الرقم.",
                "pay_method: اختار طريقة صرف الراتب.",
                "annual_leave_days: رصيد الإجازات من 0 لـ 60 يوم.",
                "status: اختار حالة الموظف.",
                "user_id: الحساب ده مش موجود.",
                "note: الملاحظة طويلة أوي (300 حرف بالكتير).",
                "cost_center_id: اختار مركز تكلفة شغال.",
            }));
  EXPECT_EQ(count("SELECT count(*) FROM employees"), 0);
  // A permission refusal carries no field errors, which is why the list is empty; the kind of the
  // error is checked next.
  EXPECT_EQ(field_lines(testing::refused(save_employee(db, cashier, std::nullopt, person("x")))),
            std::vector<std::string>{});
  EXPECT_TRUE(testing::refused(save_employee(db, cashier, std::nullopt, person("x"))).is(
      ErrorKind::PermissionDenied));
}

TEST_F(HrTest, LeaveDaysNamesAndEndDates) {
  struct Case {
    std::string leave_days;
    bool ok;
  };
  for (const auto& c : {Case{"60", true}, Case{"+5", true}, Case{"0", true}, Case{"61", false},
                        Case{"-1", false}, Case{"abc", false}, Case{"++5", false}}) {
    auto in = person("ع");
    in.annual_leave_days = c.leave_days;
    EXPECT_EQ(save_employee(db, owner, std::nullopt, in).has_value(), c.ok) << c.leave_days;
  }
  auto in = person(std::string(""), "2025-05-10");
  // Eighty Arabic letters take 160 bytes in UTF-8, so passing here shows that the limit of 80
  // counts characters.
  for (int i = 0; i < 80; ++i) in.name += "ب";
  EXPECT_TRUE(save_employee(db, owner, std::nullopt, in));
  in.name += "ب";
  EXPECT_FALSE(save_employee(db, owner, std::nullopt, in));

  in = person("سارة", "2025-05-10");
  in.status = "left";
  EXPECT_EQ(add(in).end_date, time::format_date(time::today()));
  in.end_date = "2025-05-10";
  // Leaving on the day of hiring is allowed; one day earlier is refused below.
  EXPECT_EQ(add(in).end_date, "2025-05-10");
  in.end_date = "2025-05-09";
  EXPECT_EQ(field_lines(testing::refused(save_employee(db, owner, std::nullopt, in))),
            std::vector<std::string>{"end_date: تاريخ ترك العمل لازم يكون بعد التعيين."});
}

TEST_F(HrTest, UserLinkIsOneEmployeeAtATime) {
  auto in = person("منى");
  in.user_id = cashier.user_id;
  const auto mona = add(in);
  EXPECT_EQ(mona.user_name, "منى");
  // Saving the same employee again must not count the existing link as taken by somebody else.
  EXPECT_TRUE(save_employee(db, owner, mona.id, in));  // its own link again
  auto other = person("هالة");
  other.user_id = cashier.user_id;
  EXPECT_EQ(field_lines(testing::refused(save_employee(db, owner, std::nullopt, other))),
            std::vector<std::string>{"user_id: الحساب ده مربوط بالموظف «منى»."});
  EXPECT_EQ(must(employee_of_user(db, cashier))->id, mona.id);
  EXPECT_EQ(must(employee_of_user(db, owner)), std::nullopt);
  EXPECT_EQ(testing::refused(get_employee(db, 4242)).text(), "الموظف ده مش موجود.");
}

TEST_F(HrTest, ListCountsEveryoneWhateverTheFilter) {
  auto a = person("ي زياد");
  a.base_salary = "5000";
  a.allowances = "500";
  add(a);
  auto b = person("ب بسمة");
  b.base_salary = "3000";
  b.status = "suspended";
  add(b);
  auto c = person("أ ألف");
  c.base_salary = "9000";
  c.status = "left";
  add(c);
  const auto all = must(list_employees(db, owner, ""));
  ASSERT_EQ(all.items.size(), 3u);
  EXPECT_EQ(all.items[0].name, "ب بسمة");
  // This name would sort first by its letter, so its place at the end comes from the status.
  EXPECT_EQ(all.items[2].name, "أ ألف");  // who left comes last
  const auto left = must(list_employees(db, owner, "left"));
  ASSERT_EQ(left.items.size(), 1u);
  for (const auto* l : {&all, &left}) {
    EXPECT_EQ(l->active, 1);
    EXPECT_EQ(l->suspended, 1);
    EXPECT_EQ(l->left, 1);
    // (5000 + 500) * 100 = 550000: the active employee alone, with allowances. The totals stay the
    // same under a filter because they describe the whole staff.
    EXPECT_EQ(l->monthly_cost, 550'000);
  }
  // The status filter is case-sensitive, and an unknown value gives an empty list, not an error.
  EXPECT_TRUE(must(list_employees(db, owner, "Active")).items.empty());
}

TEST_F(HrTest, WeekSaveAndWorkingDays) {
  const auto e = add(person("ع"));
  // Six entries and one unknown shift are reported together. The number in week.3 is the
  // zero-based position of "half".
  EXPECT_EQ(field_lines(set_week_schedule(db, owner, e.id, {"full", "full", "full", "half",
                                                            "off", "full"})
                            .error()),
            (std::vector<std::string>{"week: الجدول لازم يبقى 7 أيام.",
                                      "week.3: اختار الوردية."}));
  const auto w = must(set_week_schedule(
      db, owner, e.id, {"morning", "evening", "off", "full", "full", "full", "full"}));
  EXPECT_EQ(w.week[0], DayShift::Morning);
  EXPECT_EQ(w.week[6], DayShift::Full);
  // 2026-01-03 is a Saturday.
  EXPECT_EQ(weekday_index(d(2026, 1, 3)), 0);
  // Index 0 is Saturday, so Friday, the day off in the default week, is 6.
  EXPECT_EQ(weekday_index(d(2026, 1, 9)), 6);
  EXPECT_EQ(count_working_days(default_week(), d(2026, 1, 3), d(2026, 1, 9)), 6);
  EXPECT_EQ(count_working_days(default_week(), d(2026, 1, 9), d(2026, 1, 9)), 0);
  // This week has Monday off and Friday on, so the same seven dates again hold 6 working days.
  // Reversed dates give 0.
  EXPECT_EQ(count_working_days(w, d(2026, 1, 3), d(2026, 1, 9)), 6);
  EXPECT_EQ(count_working_days(w, d(2026, 1, 9), d(2026, 1, 3)), 0);
  // Missing rows read as the default week.
  ASSERT_TRUE(db.exec("DELETE FROM employee_schedule"));
  EXPECT_EQ(must(load_week_schedule(db, e.id)), default_week());
}

TEST_F(HrTest, AttendancePrecedence) {
  auto in = person("منى", "2025-01-01");
  in.user_id = cashier.user_id;
  const auto e = add(in);
  const Date today = d(2026, 1, 15);  // a Thursday
  // Day, what is there, expected status and source.
  struct Case {
    Date day;
    const char* mark;
    bool leave;
    const char* activity_utc;
    const char* status;
    const char* source;
  };
  // The rows show which source wins: a manual mark over leave, leave over activity, and activity
  // over the schedule, even on a Friday. Without any of them, a past working day is absent, while
  // today and later days stay pending. 22:30 UTC on the 9th is 00:30 on the 10th in Cairo.
  const Case cases[] = {
      {d(2026, 1, 3), "absent", true, "2026-01-03T08:00:00.000Z", "absent", "manual"},
      {d(2026, 1, 4), nullptr, true, "2026-01-04T08:00:00.000Z", "leave", "leave"},
      {d(2026, 1, 5), nullptr, false, "2026-01-05T08:00:00.000Z", "present", "auto"},
      {d(2026, 1, 9), nullptr, false, "2026-01-09T08:00:00.000Z", "present", "auto"},  // Friday
      {d(2026, 1, 10), nullptr, false, "2026-01-09T22:30:00.000Z", "present", "auto"},  // Cairo's next day
      {d(2026, 1, 2), nullptr, false, nullptr, "off", "schedule"},  // Friday
      {d(2026, 1, 6), nullptr, false, nullptr, "absent", "none"},
      {d(2026, 1, 15), nullptr, false, nullptr, "pending", "none"},
      {d(2026, 1, 17), nullptr, false, nullptr, "pending", "none"},
  };
  for (const auto& c : cases) {
    const auto day = time::format_date(c.day);
    if (c.mark) must(mark_attendance(db, owner, MarkInput{e.id, day, c.mark, " غاب "}, today));
    if (c.leave) leave(e.id, day, day, "sick");
    if (c.activity_utc) audit_at(cashier.user_id, c.activity_utc);
  }
  // Rows of other employees and unapproved leave take no part.
  leave(e.id, "2026-01-06", "2026-01-06", "annual", "pending");
  // Loaded once, after all rows are in place; attendance_row then works from this data without
  // another query.
  const auto data = must(load_attendance(db, d(2026, 1, 1), d(2026, 1, 31)));
  const auto week = must(load_week_schedule(db, e.id));
  for (const auto& c : cases) {
    const auto row = attendance_row(data, e, week, c.day, today);
    EXPECT_EQ(row.status, c.status) << row.date;
    EXPECT_EQ(row.source, c.source) << row.date;
    // Activity shows as a check-in even where a mark or leave decides the status.
    EXPECT_EQ(row.check_in.has_value(), c.activity_utc != nullptr) << row.date;
  }
  const auto sick = attendance_row(data, e, week, d(2026, 1, 4), today);
  EXPECT_EQ(sick.leave_type, "sick");
  EXPECT_EQ(sick.check_in, "2026-01-04T08:00:00.000Z");
  // A single activity is both the first and the last of its day.
  EXPECT_EQ(sick.check_in, sick.check_out);
  EXPECT_EQ(attendance_row(data, e, week, d(2026, 1, 3), today).note, "غاب");
}

TEST_F(HrTest, MonthCoversTheEmployedDaysOnly) {
  auto in = person("منى", "2026-02-10");
  in.user_id = cashier.user_id;
  in.status = "left";
  in.end_date = "2026-02-20";
  const auto e = add(in);
  const auto m = must(month_attendance(db, cashier, e.id, 2026, 2, d(2026, 3, 1)));
  ASSERT_EQ(m.days.size(), 11u);
  EXPECT_EQ(m.days.front().date, "2026-02-10");
  EXPECT_EQ(m.days.back().date, "2026-02-20");
  // The cashier has no activity, so each of the 11 days from the 10th to the 20th is absent or
  // off.
  EXPECT_EQ(m.absent + m.off, 11);
  // The linked cashier reads the own month only.
  const auto other = add(person("هالة", "2020-01-01"));
  EXPECT_TRUE(month_attendance(db, cashier, other.id, 2026, 2, d(2026, 3, 1))
                  .error()
                  .is(ErrorKind::PermissionDenied));
  // February 2028 has 29 days. With today on the 10th, part of the month is still to come.
  const auto feb = must(month_attendance(db, owner, other.id, 2028, 2, d(2028, 2, 10)));
  EXPECT_EQ(feb.days.size(), 29u);
  // Pending days are in no count.
  EXPECT_LT(feb.present + feb.half + feb.absent + feb.leave + feb.off, 29);
  // December has to end on the 31st without running into month 13.
  EXPECT_EQ(must(month_attendance(db, owner, other.id, 2025, 12, d(2026, 3, 1))).days.back().date,
            "2025-12-31");
  for (int bad : {0, 13})
    EXPECT_EQ(field_lines(testing::refused(month_attendance(db, owner, other.id, 2026, bad, d(2026, 3, 1)))),
              std::vector<std::string>{"month: الشهر مش مفهوم."});
}

TEST_F(HrTest, MarksAndTheDayRegister) {
  const Date today = d(2026, 1, 15);
  const auto a = add(person("أ", "2026-01-15"));
  auto gone = person("ب", "2025-01-01");
  gone.status = "left";
  gone.end_date = "2026-01-15";
  add(gone);
  auto away = person("ج", "2025-01-01");
  away.status = "suspended";
  add(away);
  add(person("د", "2026-01-16"));
  const auto rows = must(attendance_day(db, owner, today, today));
  // Both ends of employment count: one was hired today and one leaves today. The suspended
  // employee and the one hired tomorrow are left out.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "أ");
  EXPECT_EQ(rows[1].name, "ب");

  EXPECT_EQ(field_lines(mark_attendance(db, owner,
                                        MarkInput{a.id, "2026-01-16", "Present",
                                                  std::string(201, 'x')},
                                        today)
                            .error()),
            (std::vector<std::string>{"date: مينفعش تسجّل حضور ليوم لسه ما جاش.",
                                      "status: اختار الحالة.",
                                      "note: الملاحظة طويلة أوي (200 حرف بالكتير)."}));
  EXPECT_EQ(must(mark_attendance(db, owner, MarkInput{a.id, "2026-01-15", "half", ""}, today))
                .status,
            "half");
  // An empty status removes the mark, and the date without a leading zero still finds the same
  // day. The day then reads as pending again, being today with nothing recorded.
  const auto cleared = must(mark_attendance(db, owner, MarkInput{a.id, "2026-1-15", "", ""}, today));
  EXPECT_EQ(cleared.status, "pending");
  EXPECT_EQ(count("SELECT count(*) FROM attendance"), 0);
  // Setting and clearing the mark are each recorded; the refused call before them is not.
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action = 'attendance.mark'"), 2);
  EXPECT_TRUE(mark_attendance(db, cashier, MarkInput{a.id, "2026-01-15", "half", ""}, today)
                  .error()
                  .is(ErrorKind::PermissionDenied));
}

}  // namespace
}  // namespace tarvo::hr
