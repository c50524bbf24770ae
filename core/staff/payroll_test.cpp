/*
 * Drives payroll from its arithmetic up to its database effects. Plain tests feed tables of inputs
 * to the line and instalment calculations, while the fixtures build a fresh shop and either insert
 * staff, attendance, requests and repayments as rows or hire through the staff code. The runs then
 * go through creation, editing, approval, reopening, payment and deletion, and the tests compare
 * lines, balances, cash and audit rows with figures that can be worked out by hand. Amounts are
 * integers in hundredths of a pound, although typed input is in pounds, so "5000" becomes 500'000.
 */
#include "core/staff/payroll.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/cash/shifts.h"
#include "core/cash/treasury.h"
#include "core/staff/hr.h"
#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/shop.h"

namespace tarvo::payroll {
namespace payroll_test {

using namespace std::chrono;
using testing::field_lines;
using testing::must;

constexpr year_month_day d(int y, unsigned m, unsigned day) {
  // The day type is written in full because the parameter of the same name hides it here.
  return year_month_day{year(y), month(m), std::chrono::day(day)};
}

// Members are initialised in declaration order: the database reference needs the shop, and both
// actors are inserted through that reference. Keep that order when adding fields.
class PayrollTest : public ::testing::Test {
 protected:
  testing::Shop shop;
  Db& db = shop.db();
  Actor owner = testing::add_owner(db);
  Actor cashier = testing::add_cashier(db, "منى", "تابلت");

  // A run with one line costing net + advance + both insurance shares.
  void run(int y, int m, std::string_view status, std::optional<std::string> posted,
           std::int64_t net, std::int64_t advance, std::int64_t ins_e, std::int64_t ins_r) {
    // Year and month go into the name, as 202601 does for January 2026, so each call gets an
    // employee of its own.
    const auto employee = testing::add_employee(db, "موظف " + std::to_string(y * 100 + m));
    ASSERT_TRUE(db.exec("INSERT INTO payroll_runs (year, month, status, posted_on, created_by, "
                        "created_at) VALUES (?1, ?2, ?3, ?4, 'x', 'now')",
                        y, m, status, posted));
    // Read straight after the run is inserted, because the next insert would replace the id that
    // the line has to point to.
    const auto run_id = db.last_insert_rowid();
    ASSERT_TRUE(db.exec("INSERT INTO payroll_lines (run_id, employee_id, days_employed, "
                        "days_in_month, base, allowances, advance_deduction, insurance_employee, "
                        "insurance_employer, net) VALUES (?1, ?2, 30, 30, 0, 0, ?3, ?4, ?5, ?6)",
                        run_id, employee, advance, ins_e, ins_r, net));
  }

  // Takes pay as the typed text a user would enter and saves it through the staff code, so input
  // parsing is exercised too. It returns the saved employee, whose id the other helpers need.
  hr::Employee hire(std::string name, std::string hire_date, std::string base,
                    std::string allowances = "", bool insured = false) {
    hr::EmployeeInput in;
    in.name = std::move(name);
    in.hire_date = std::move(hire_date);
    in.base_salary = std::move(base);
    in.allowances = std::move(allowances);
    in.insured = insured;
    return must(hr::save_employee(db, owner, std::nullopt, in));
  }
  // Returns void because the fatal ASSERT macros can only be used in functions that return
  // nothing. The same holds for the other helpers that insert rows.
  void mark(std::int64_t emp, std::string date, std::string status) {
    ASSERT_TRUE(db.exec("INSERT INTO attendance (employee_id, date, status, user_name, updated_at) "
                        "VALUES (?1, ?2, ?3, 'x', 'now')",
                        emp, date, status));
  }
  // Covers leave, overtime and advances with one insert. The request starts and ends on the same
  // date, and only the status "paid" fills in a source and a payment time. Pass 1 instalment and 0
  // minutes where they do not apply.
  void request(std::int64_t emp, std::string kind, std::string status, std::string from,
               std::int64_t amount, std::int64_t installments, std::int64_t minutes,
               std::optional<std::string> leave_type = {}) {
    ASSERT_TRUE(db.exec("INSERT INTO employee_requests (employee_id, kind, status, leave_type, "
                        "from_date, to_date, amount, installments, minutes, created_by, "
                        "created_at, paid_source, paid_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6, "
                        "?7, ?8, 'x', 'now', ?9, ?10)",
                        emp, kind, status, leave_type, from, amount, installments, minutes,
                        status == "paid" ? std::optional<std::string>("treasury") : std::nullopt,
                        status == "paid" ? std::optional<std::string>(from) : std::nullopt));
  }
  // Records a repayment made outside payroll, which lowers the advance balance without touching
  // any run.
  void repaid(std::int64_t emp, std::int64_t amount) {
    ASSERT_TRUE(db.exec("INSERT INTO advance_repayments (employee_id, amount, source, user_name, "
                        "at) VALUES (?1, ?2, 'treasury', 'x', 'now')",
                        emp, amount));
  }
  // A query that yields no value counts as 0, while a failed query is not turned into 0.
  std::int64_t count(const std::string& sql) { return db.one<std::int64_t>(sql).value().value_or(0); }
  // The result refers into the run passed in, so that run must stay alive and must not be
  // reassigned while the reference is in use.
  static const PayrollLine& line_of(const PayrollRunDetail& r, std::int64_t emp) {
    for (const auto& l : r.lines)
      if (l.employee_id == emp) return l;
    // The exception ends the test as a failure, which is clearer than comparing against a made-up
    // line.
    throw std::runtime_error("no line");
  }
  // Uses EXPECT because a function returning a value cannot use ASSERT. An unexpected success
  // gives an empty list, so the caller's comparison with the expected messages fails as well.
  // Within the fixtures this name hides the shared helper, which is why tests that need the
  // error's kind write testing::refused.
  std::vector<std::string> refused(const auto& r) {
    EXPECT_FALSE(r.has_value());
    return r ? std::vector<std::string>{} : field_lines(r.error());
  }
};

TEST_F(PayrollTest, CostBetweenCountsApprovedRunsPostedOnEitherBound) {
  // This run costs 100'000 + 10'000 + 1'100 + 1'875 = 112'975: the advance and the employee's
  // insurance are held back from the net but are still part of what the month costs.
  run(2026, 1, "approved", "2026-01-31", 100'000, 10'000, 1'100, 1'875);
  run(2026, 2, "approved", "2026-02-28", 200'000, 0, 0, 0);
  run(2026, 3, "draft", std::nullopt, 400'000, 0, 0, 0);
  run(2025, 12, "approved", "2025-12-31", 800'000, 0, 0, 0);

  EXPECT_EQ(must(cost_between(db, d(2026, 1, 31), d(2026, 2, 28))), 112'975 + 200'000);
  // The range stops one day before the January posting, so nothing falls inside it.
  EXPECT_EQ(must(cost_between(db, d(2026, 1, 1), d(2026, 1, 30))), 0);
  // Starting one day after the January posting leaves only February. The March draft has no
  // posting date and is not counted, even though the range covers its month.
  EXPECT_EQ(must(cost_between(db, d(2026, 2, 1), d(2026, 12, 31))), 200'000);
  EXPECT_EQ(must(cost_between(db, d(2025, 1, 1), d(2026, 12, 31))), 1'112'975);
}

TEST(PayrollLine, AmountsFromEveryInput) {
  const PayrollSettings std_rates;
  struct Case {
    const char* what;
    PayrollSettings s;
    // The base is prorated by days employed, but insurance comes from the separate wage below and
    // is not prorated.
    std::int64_t base, allowances, days, days_in, halfdays, minutes;
    bool insured;
    std::int64_t wage;
    LineAmounts want;
  };
  // In the first case 500'000 x 20 / 31 rounds to 322'581. An hour is (500'000 + 100'000) / 30 / 8
  // = 2'500, so 90 minutes at 135% give 5'062.5, rounded to 5'063. A half day is 10'000, so three
  // cost 30'000. Days are valued at a thirtieth of the month even when it has 31. In the capped
  // case 60 half days would cost 600'000, but only 600'000 - 66'000 = 534'000 is left to take.
  const Case cases[] = {
      {"worked example: hired on the 12th of a 31-day month", std_rates, 500'000, 100'000, 20, 31,
       3, 90, true, 500'000, {20, 31, 322'581, 64'516, 90, 5'063, 3, 30'000, 55'000, 93'750}},
      {"whole month unprorated, 120 minutes", std_rates, 500'000, 100'000, 31, 31, 0, 120, false,
       0, {31, 31, 500'000, 100'000, 120, 6'750, 0, 0, 0, 0}},
      {"absences capped at the pay less insurance", std_rates, 600'000, 0, 30, 30, 60, 0, true,
       600'000, {30, 30, 600'000, 0, 0, 0, 60, 534'000, 66'000, 112'500}},
      {"insurance above a prorated day: nothing left to deduct", std_rates, 100'000, 0, 1, 30, 2,
       0, true, 1'000'000, {1, 30, 3'333, 0, 0, 0, 2, 0, 110'000, 187'500}},
      {"stored hours_per_day 0 computes with 8", {13500, 0, 1100, 1875}, 500'000, 100'000, 31, 31,
       0, 120, false, 0, {31, 31, 500'000, 100'000, 120, 6'750, 0, 0, 0, 0}},
      {"stored hours_per_day 40 computes with 8", {13500, 40, 1100, 1875}, 500'000, 100'000, 31,
       31, 0, 120, false, 0, {31, 31, 500'000, 100'000, 120, 6'750, 0, 0, 0, 0}},
      {"negative stored rates count 0", {-13500, 8, -1100, 1875}, 500'000, 0, 31, 31, 0, 120, true,
       500'000, {31, 31, 500'000, 0, 120, 0, 0, 0, 0, 93'750}},
  };
  for (const auto& c : cases) {
    // The whole result is compared at once, so the day, minute and half-day counts must come back
    // as given even where the money they lead to is 0.
    EXPECT_EQ(compute_line(c.s, c.base, c.allowances, c.days, c.days_in, c.halfdays, c.minutes,
                           c.insured, c.wage),
              c.want)
        << c.what;
  }
}

TEST(PayrollLine, InstalmentsDueTakeTheOldestAdvanceFirst) {
  struct Case {
    // Each pair is an advance's amount and its number of instalments, oldest first. The balance is
    // what remains of all of them together.
    std::vector<std::pair<std::int64_t, std::int64_t>> advances;
    std::int64_t balance, want;
  };
  // An instalment is rounded up, so 100'000 in 3 gives 33'334 and the last one is the smaller
  // remainder. Repayments are set against the oldest advance: in the final case 90'000 was lent
  // and 70'000 remains, so 20'000 came off the first. Its remaining 10'000 and a third of 60'000
  // make 30'000. A zero or negative balance yields 0.
  const Case cases[] = {
      {{{120'000, 4}}, 90'000, 30'000},
      {{{100'000, 3}}, 100'000, 33'334},
      {{{100'000, 3}}, 33'332, 33'332},  // the last instalment is what is left
      {{{50'000, 0}}, 50'000, 50'000},   // below 2 instalments: all at once
      {{{50'000, 2}}, 0, 0},
      {{{50'000, 2}}, -5'000, 0},
      {{}, 0, 0},
      // 20,000 of the first given back: its last 10,000 and the second's first third.
      {{{30'000, 1}, {60'000, 3}}, 70'000, 30'000},
  };
  for (const auto& c : cases) EXPECT_EQ(instalments_due(c.advances, c.balance), c.want) << c.balance;
}

TEST_F(PayrollTest, SettingsLoadDefaultsAndSaveTypedPercents) {
  EXPECT_EQ(must(load_settings(db)), (PayrollSettings{13500, 8, 1100, 1875}));
  // Hours that are not a clean whole number load as 8, even when only a space is wrong. The
  // negative rate is a valid number and loads as it stands; the line calculation is what counts it
  // as 0.
  for (const char* bad : {"8.5", " 8", "abc"}) {
    ASSERT_TRUE(db.exec("INSERT OR REPLACE INTO settings (key, value) VALUES "
                        "('payroll.hours_per_day', ?1), ('payroll.overtime_rate_bps', '-20')",
                        bad));
    EXPECT_EQ(must(load_settings(db)), (PayrollSettings{-20, 8, 1100, 1875})) << bad;
  }
  // Percentages are stored as hundredths of a percent, so 18.75 becomes 1875. Arabic digits and
  // the Arabic decimal sign are accepted, as is a leading plus.
  const auto s = must(save_settings(db, owner, {"500", "+8", "٥٠", "١٨٫٧٥"}));
  EXPECT_EQ(s, (PayrollSettings{50000, 8, 5000, 1875}));
  EXPECT_EQ(must(load_settings(db)), s);
  // Zero is a valid rate, and 16 is the highest number of hours accepted.
  EXPECT_EQ(must(save_settings(db, owner, {"0", "١٦", "0", "0"})), (PayrollSettings{0, 16, 0, 0}));
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action = 'payroll.settings'"), 2);

  // Every field is checked before the save is refused, so one attempt reports all four mistakes.
  // The order of the messages is part of the expectation.
  EXPECT_EQ(refused(save_settings(db, owner, {"500.01", "17", "50.01", "-1"})),
            (std::vector<std::string>{
                "overtime_rate: اكتب نسبة الإضافي من 0 لـ 500 (مثلًا 135).",
                "insurance_employee: اكتب نسبة من 0 لـ 50 (مثلًا 11).",
                "insurance_employer: اكتب نسبة من 0 لـ 50 (مثلًا 18.75).",
                "hours_per_day: ساعات اليوم من 1 لـ 16."}));
  // Two messages are expected each time: one for the hours and one for 11.125, which has more than
  // two decimals.
  for (const char* hours : {"0", "-8", "8.5", ""})
    EXPECT_EQ(refused(save_settings(db, owner, {"135", hours, "11", "11.125"})).size(), 2u) << hours;
  // The input is wrong in every field, yet the answer is about permission, so that check comes
  // before the fields are read.
  const auto denied = save_settings(db, cashier, {"x", "x", "x", "x"});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind(), ErrorKind::PermissionDenied);
  // Neither the refused saves nor the denied one changed the last good settings.
  EXPECT_EQ(must(load_settings(db)), (PayrollSettings{0, 16, 0, 0}));
}

// The worked example through the database: attendance, overtime and advances
// read from their tables.
class PayrollRunTest : public PayrollTest {
 protected:
  // These initialisers call a helper of the base fixture, which works because the base is fully
  // built before the members of the derived class.
  hr::Employee ahmed = hire("أحمد", "2026-03-12", "5000", "1000", true);
  hr::Employee dina = hire("دينا", "2025-01-01", "3100");

  void SetUp() override {
    mark(ahmed.id, "2026-03-15", "half");
    mark(ahmed.id, "2026-03-16", "absent");
    // Only these 90 minutes belong to March's pay. The two 600-minute requests that follow must
    // stay out, one for its date and the other because it is still pending.
    request(ahmed.id, "overtime", "approved", "2026-03-20", 0, 1, 90);
    request(ahmed.id, "overtime", "approved", "2026-04-01", 0, 1, 600);  // another month
    request(ahmed.id, "overtime", "pending", "2026-03-21", 0, 1, 600);
    // 120'000 in 4 instalments with 30'000 given back leaves a balance of 90'000 and an instalment
    // of 30'000.
    request(ahmed.id, "advance", "paid", "2026-02-01", 120'000, 4, 0);
    repaid(ahmed.id, 30'000);
    // Unpaid leave on a Saturday adds a day's absence, on her Friday off nothing.
    request(dina.id, "leave", "approved", "2026-03-06", 0, 1, 0, "unpaid");
    request(dina.id, "leave", "approved", "2026-03-07", 0, 1, 0, "unpaid");
    hire("بسمة", "2025-01-01", "4000");
    ASSERT_TRUE(db.exec("UPDATE employees SET status = 'suspended' WHERE name = 'بسمة'"));
    hire("كريم", "2025-01-01", "4000");
    ASSERT_TRUE(db.exec("UPDATE employees SET status = 'left', end_date = '2026-02-28' "
                        "WHERE name = 'كريم'"));
  }
  // On the month's first day every unmarked day is still pending.
  PayrollRunDetail march() { return must(create_run(db, owner, {"2026-03"}, d(2026, 3, 1))); }
};

TEST_F(PayrollRunTest, CreationComputesEveryLineOfTheMonth) {
  const auto r = march();
  EXPECT_EQ(r.summary.status, RunStatus::Draft);
  ASSERT_EQ(r.lines.size(), 2u);  // the suspended and the one who left before are out
  // Hired on the 12th, so 31 - 11 = 20 days are paid. One half day and one absence make three half
  // days.
  const auto& a = line_of(r, ahmed.id);
  EXPECT_EQ(std::tuple(a.days_employed, a.days_in_month, a.base, a.allowances, a.overtime_minutes,
                       a.overtime_pay, a.absent_halfdays, a.absence_deduction),
            std::tuple(20, 31, 322'581, 64'516, 90, 5'063, 3, 30'000));
  // The net is 322'581 + 64'516 + 5'063 - 30'000 - 55'000 - 30'000 = 277'160. The employer's share
  // is not taken from it and appears only in the cost.
  EXPECT_EQ(std::tuple(a.insurance_employee, a.insurance_employer, a.advance_deduction, a.net),
            std::tuple(55'000, 93'750, 30'000, 277'160));
  EXPECT_EQ(a.net + a.advance_deduction + a.insurance_employee + a.insurance_employer, 455'910);
  const auto& b = line_of(r, dina.id);
  // One day's absence is 310'000 / 30, rounded to 10'333. The Friday leave adds nothing, so there
  // are two half days and not four.
  EXPECT_EQ(std::tuple(b.days_employed, b.absent_halfdays, b.absence_deduction, b.net),
            std::tuple(31, 2, 10'333, 310'000 - 10'333));
  EXPECT_EQ(r.summary.employees, 2);
  EXPECT_EQ(r.summary.total_net, 277'160 + 299'667);
  EXPECT_EQ(r.summary.total_cost, 455'910 + 299'667);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action = 'payroll.create'"), 1);

  // One who leaves on the 10th gets ten days.
  ASSERT_TRUE(db.exec("UPDATE employees SET end_date = '2026-03-10', status = 'left' WHERE id = ?1",
                      dina.id));
  // The run is still a draft, so the new leaving date reaches the line through a recalculation and
  // needs no new run.
  const auto again = must(recalculate_run(db, owner, r.summary.id, d(2026, 3, 1)));
  EXPECT_EQ(line_of(again, dina.id).days_employed, 10);
}

// The shop came to the program on 18 December: the days before have no
// attendance status, yet a month pays the days its employee was employed.
TEST_F(PayrollTest, DaysBeforeTheShopsFirstDayArePaidByHireAndLeavingDates) {
  // 22:30 UTC on the 17th is 00:30 on the 18th in Cairo, so a date cut directly from the stored
  // text would be a day early.
  ASSERT_TRUE(db.exec("INSERT INTO owner_keys (id, password_salt, data_key_password, recovery_salt, "
                      "data_key_recovery, created_at, updated_at) VALUES (1, x'00', x'00', x'00', "
                      "x'00', '2026-12-17T22:30:00.000Z', '2026-12-17T22:30:00.000Z')"));
  const auto old_hand = hire("عادل", "2019-05-01", "3100", "", true);
  const auto new_hand = hire("سلمى", "2026-12-10", "3100", "", true);
  const auto leaver = hire("فريد", "2019-05-01", "3100", "", true);
  ASSERT_TRUE(db.exec("UPDATE employees SET status = 'left', end_date = '2026-12-25' WHERE id = ?1",
                      leaver.id));
  // Present every day from the set-up on, but عادل misses the 20th.
  for (const auto& e : {old_hand, new_hand, leaver})
    for (int day = 18; day <= 31; ++day)
      if (!(e.id == old_hand.id && day == 20)) mark(e.id, "2026-12-" + std::to_string(day), "present");
  // All of December is past on this date, so the unmarked 20th counts as an absence and is no
  // longer pending.
  const Date today = d(2027, 1, 2);
  const auto nov = must(create_run(db, owner, {"2026-11"}, today));
  const auto dec = must(create_run(db, owner, {"2026-12"}, today));

  struct Case {
    const char* what;
    // Refers to the runs created above, which must outlive the table.
    const PayrollRunDetail& run;
    std::int64_t employee;
    std::int64_t days_employed, days_in_month, base, absent_halfdays;
  };
  // 310'000 over 31 days is 10'000 a day, so 22 days give 220'000 and 25 give 250'000. The leaver
  // still gets the whole of November because the leaving date falls in December.
  const Case cases[] = {
      {"hired years ago: the whole month", dec, old_hand.id, 31, 31, 310'000, 2},
      {"hired on the 10th: from the 10th", dec, new_hand.id, 22, 31, 220'000, 0},
      {"left on the 25th: up to the 25th", dec, leaver.id, 25, 31, 250'000, 0},
      {"a month wholly before the set-up", nov, old_hand.id, 30, 30, 310'000, 0},
      {"a month wholly before the set-up, the leaver", nov, leaver.id, 30, 30, 310'000, 0},
  };
  for (const auto& c : cases) {
    const auto& l = line_of(c.run, c.employee);
    EXPECT_EQ(std::tuple(l.days_employed, l.days_in_month, l.base, l.absent_halfdays),
              std::tuple(c.days_employed, c.days_in_month, c.base, c.absent_halfdays))
        << c.what;
    // Insurance is the month's whole share, as before.
    EXPECT_EQ(std::tuple(l.insurance_employee, l.insurance_employer), std::tuple(34'100, 58'125))
        << c.what;
  }
  EXPECT_EQ(nov.lines.size(), 2u);  // سلمى was not yet hired
  // The missed day costs 310'000 / 30 and not the 10'000 a day used to prorate December, since
  // absences are valued on a 30-day month.
  EXPECT_EQ(line_of(dec, old_hand.id).absence_deduction, 10'333);

  const auto days = must(hr::month_attendance(db, owner, old_hand.id, 2026, 12, today));
  ASSERT_EQ(days.days.size(), 31u);
  // The list counts from 0, so indexes 0 to 16 are the 1st to the 17th. These days have no status,
  // and that is what keeps them from counting as absences.
  for (int k = 0; k < 17; ++k) EXPECT_EQ(days.days[k].status, "none") << days.days[k].date;
  EXPECT_EQ(days.days[17].status, "present");  // 18 December, Cairo date of the set-up
  EXPECT_EQ(days.days[19].status, "absent");
  EXPECT_EQ(days.absent, 1);
}

TEST_F(PayrollRunTest, TheMonthTextIsCheckedBeforeAnythingIsWritten) {
  // Creates March first, so that the first case below meets an existing run.
  march();
  struct Case {
    const char* month;
    const char* message;
  } cases[] = {{"2026-03", "كشف الشهر ده موجود. افتحه من القايمة."},
               {"2026-04", "الشهر ده لسه ما بدأش."},
               {"2026/05", "اختار الشهر."},
               {"05-2026", "اختار الشهر."},
               {"2026-13", "اختار الشهر."},
               {"2026--2", "اختار الشهر."},
               {"", "اختار الشهر."}};
  for (const auto& c : cases)
    EXPECT_EQ(refused(create_run(db, owner, {c.month}, d(2026, 3, 1))),
              std::vector<std::string>{std::string("month: ") + c.message})
        << c.month;
  // Still only the run from the start of the test: no refused month left a row behind.
  EXPECT_EQ(count("SELECT count(*) FROM payroll_runs"), 1);
  // Surrounding spaces, Arabic digits and a month of one digit are all accepted, unlike the
  // malformed texts above.
  const auto feb = must(create_run(db, owner, {" ٢٠٢٦-٢ "}, d(2026, 3, 1)));
  EXPECT_EQ(feb.summary.year * 100 + feb.summary.month, 202602);
  const auto denied = create_run(db, cashier, {"2026-01"}, d(2026, 3, 1));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind(), ErrorKind::PermissionDenied);
}

TEST_F(PayrollRunTest, EditsAreCheckedAndKeptAcrossARecalculation) {
  const auto r = march();
  const auto& a = line_of(r, ahmed.id);
  // The instalment may not pass the balance, the deductions not the pay.
  EXPECT_EQ(refused(edit_line(db, owner, a.id, {"", "", "900.01", ""})),
            std::vector<std::string>{"advance_deduction: أكبر من السلف اللي عليه (900.00 ج.م)."});
  // Before the instalment the pay comes to 307'160, or 3'071.60, so 5'000 is too much by itself.
  // In the next check 3'000 and 900 each fit but together pass it, and the message then lands on
  // the instalment.
  EXPECT_EQ(refused(edit_line(db, owner, a.id, {"", "5000", "", ""})),
            std::vector<std::string>{"other_deduction: الخصومات أكبر من المرتب. قلّلها."});
  EXPECT_EQ(refused(edit_line(db, owner, a.id, {"", "3000", "900", ""})),
            std::vector<std::string>{"advance_deduction: الخصومات أكبر من المرتب. قلّلها."});
  EXPECT_EQ(refused(edit_line(db, owner, a.id, {"-1", "1.234", "", std::string(201, 'x')})),
            (std::vector<std::string>{"bonus: المكافأة ما ينفعش يكون بالسالب.",
                                      "other_deduction: المبلغ فيه أكتر من رقمين بعد العلامة. القرش هو أصغر وحدة.",
                                      "note: الملاحظة طويلة أوي (200 حرف بالكتير)."}));
  // 198 characters with a space on each side are stored trimmed.
  const std::string note(198, 'n');
  // The empty instalment is stored as 0 and does not mean "keep the computed one", so the net
  // rises by the 30'000 that is no longer held back.
  auto e = must(edit_line(db, owner, a.id, {"100", "50.50", "", " " + note + " "}));
  const auto& edited = line_of(e, ahmed.id);
  EXPECT_EQ(std::tuple(edited.bonus, edited.other_deduction, edited.advance_deduction, edited.note),
            std::tuple(10'000, 5'050, 0, note));
  EXPECT_EQ(edited.net, 277'160 + 30'000 + 10'000 - 5'050);

  // Reassigning the run invalidates the reference to the edited line, so the line is looked up
  // again afterwards.
  e = must(recalculate_run(db, owner, r.summary.id, d(2026, 3, 1)));
  const auto& again = line_of(e, ahmed.id);
  // Recalculating gives the line a new id, so later edits must take it from the returned run. The
  // typed bonus, deduction and note carry over, but the instalment goes back to the computed
  // 30'000.
  EXPECT_NE(again.id, a.id);
  EXPECT_EQ(std::tuple(again.bonus, again.other_deduction, again.advance_deduction, again.note),
            std::tuple(10'000, 5'050, 30'000, note));
  EXPECT_EQ(again.net, 277'160 + 10'000 - 5'050);
  // An empty edit clears all four.
  e = must(edit_line(db, owner, again.id, {}));
  EXPECT_EQ(line_of(e, ahmed.id).net, 277'160 + 30'000);
  EXPECT_EQ(testing::refused(edit_line(db, owner, 4242, {})).kind(), ErrorKind::NotFound);
}

TEST_F(PayrollRunTest, ApprovalBooksTheInstalmentsAndReopeningTakesThemBack) {
  const auto r = march();
  const auto id = r.summary.id;
  auto a = must(approve_run(db, owner, id, d(2026, 3, 20)));
  EXPECT_EQ(a.summary.status, RunStatus::Approved);
  // Approved before the month ends, the run is posted on the day of approval.
  EXPECT_EQ(a.summary.posted_on, "2026-03-20");
  EXPECT_EQ(a.approved_by, owner.user_name);
  // Approval books the instalment as a repayment, which takes the balance from 90'000 to 60'000.
  EXPECT_EQ(must(hr::get_employee(db, ahmed.id)).advance_balance, 60'000);
  EXPECT_EQ(db.one<std::string>("SELECT note || '|' || amount || '|' || source FROM "
                                "advance_repayments WHERE payroll_run_id IS NOT NULL")
                .value(),
            "قسط من مرتب 3/2026|30000|payroll");
  EXPECT_EQ(must(cost_between(db, d(2026, 3, 20), d(2026, 3, 20))), a.summary.total_cost);
  // An approved run refuses every change but reopening.
  for (auto st : {testing::refused(recalculate_run(db, owner, id, d(2026, 3, 20))).kind(),
                  testing::refused(edit_line(db, owner, a.lines[0].id, {})).kind(),
                  testing::refused(approve_run(db, owner, id, d(2026, 3, 20))).kind(),
                  testing::refused(delete_run(db, owner, id)).kind()})
    EXPECT_EQ(st, ErrorKind::Conflict);

  a = must(reopen_run(db, owner, id));
  EXPECT_EQ(a.summary.status, RunStatus::Draft);
  EXPECT_EQ(a.summary.posted_on, std::nullopt);
  // Reopening removes that repayment, so a second approval does not take the instalment twice.
  EXPECT_EQ(must(hr::get_employee(db, ahmed.id)).advance_balance, 90'000);
  EXPECT_EQ(must(reopen_run(db, owner, id)), a);  // a draft comes back unchanged

  // A cash repayment meanwhile makes the instalment too big for the approval.
  repaid(ahmed.id, 80'000);
  // Only 90'000 - 80'000 = 10'000 is still owed, while the draft line holds the old instalment of
  // 30'000. Approval refuses the line and does not lower it by itself.
  EXPECT_EQ(refused(approve_run(db, owner, id, d(2026, 4, 10))),
            std::vector<std::string>{
                "lines.0.advance_deduction: قسط سلفة أحمد أكبر من اللي عليه دلوقتي (100.00 ج.م)."});
  // The recalculation cuts the instalment to the 10'000 left, after which approval goes through.
  a = must(recalculate_run(db, owner, id, d(2026, 4, 10)));
  a = must(approve_run(db, owner, id, d(2026, 4, 10)));
  // Approved in April, the run is still posted on the last day of its own month.
  EXPECT_EQ(a.summary.posted_on, "2026-03-31");
  // An approved run cannot be deleted, so it goes back to draft first.
  ASSERT_TRUE(reopen_run(db, owner, id));
  ASSERT_TRUE(delete_run(db, owner, id));
  EXPECT_EQ(count("SELECT count(*) FROM payroll_lines"), 0);
  EXPECT_EQ(testing::refused(get_run(db, owner, id)).kind(), ErrorKind::NotFound);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action LIKE 'payroll.%'"), 6);
}

TEST_F(PayrollRunTest, AnEmptyMonthCannotBeApproved) {
  // Nobody in the fixture was hired before 2025. The run can be created without lines; approval is
  // the step that refuses it.
  const auto r = must(create_run(db, owner, {"2020-01"}, d(2026, 3, 1)));
  EXPECT_TRUE(r.lines.empty());
  const auto a = approve_run(db, owner, r.summary.id, d(2026, 3, 1));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind(), ErrorKind::Conflict);
  EXPECT_EQ(error::user_message(a.error()), "الكشف فاضي: مفيش موظفين شغالين في الشهر ده.");
}

TEST_F(PayrollRunTest, SalariesArePaidToTheUnpaidNetFromEachSource) {
  const auto id = march().summary.id;
  EXPECT_EQ(testing::refused(pay_salary(db, owner, id, {ahmed.id, "x", std::nullopt})).kind(),
            ErrorKind::Conflict);  // a draft is not paid, whatever the input
  must(approve_run(db, owner, id, d(2026, 3, 31)));
  // Taken after approval, so the differences below come from the payments alone.
  const auto treasury_before = must(treasury::cash_balance(db));

  EXPECT_EQ(refused(pay_salary(db, owner, id, {ahmed.id, "0", std::nullopt})),
            (std::vector<std::string>{"source: اختار الفلوس هتطلع منين: من الدرج ولا من الخزنة.",
                                      "amount: اكتب المبلغ."}));
  // One hundredth above the net of 2'771.60 is already refused.
  EXPECT_EQ(refused(pay_salary(db, owner, id, {ahmed.id, "2771.61", MoneySource::Treasury})),
            std::vector<std::string>{"amount: أكبر من الباقي له (2771.60 ج.م)."});
  EXPECT_EQ(testing::refused(pay_salary(db, owner, id, {4242, "", MoneySource::Treasury})).kind(),
            ErrorKind::NotFound);
  auto r = must(pay_salary(db, owner, id, {ahmed.id, "1000", MoneySource::Treasury}));
  EXPECT_EQ(line_of(r, ahmed.id).paid, 100'000);
  EXPECT_EQ(must(treasury::cash_balance(db)), treasury_before - 100'000);
  // An empty amount pays whatever is left, here 277'160 - 100'000 = 177'160. Once nothing is left,
  // the same call is refused.
  r = must(pay_salary(db, owner, id, {ahmed.id, "", MoneySource::Treasury}));
  EXPECT_EQ(line_of(r, ahmed.id).paid, 277'160);
  EXPECT_EQ(refused(pay_salary(db, owner, id, {ahmed.id, "", MoneySource::Treasury})),
            std::vector<std::string>{"amount: مرتبه اتصرف كله."});
  EXPECT_EQ(must(treasury::cash_balance(db)), treasury_before - 277'160);

  // Everyone else from the drawer: one row per unpaid line, a shift opened.
  r = must(pay_salary(db, owner, id, {std::nullopt, "ignored", MoneySource::Drawer}));
  EXPECT_EQ(r.summary.status, RunStatus::Paid);
  EXPECT_EQ(r.summary.remaining, 0);
  const auto shift = db.one<std::int64_t>("SELECT shift_id FROM payroll_payments WHERE source = "
                                          "'drawer'").value().value();
  EXPECT_EQ(must(paid_in_shift(db, shift)), 299'667);
  const auto day = must(shifts::compute_day_summary(db, shift));
  EXPECT_EQ(day.drawer_salaries, 299'667);
  EXPECT_EQ(day.expected_cash, -299'667);  // opened on demand with a float of 0
  EXPECT_EQ(must(treasury::cash_balance(db)), treasury_before - 277'160);
  // The details are compared as text, so key order and spacing count. One line is recorded because
  // only one was still unpaid.
  EXPECT_EQ(db.one<std::string>("SELECT details FROM audit_log WHERE action = 'payroll.pay' "
                                "ORDER BY id DESC LIMIT 1").value(),
            R"({"amount":299667,"lines":1,"source":"drawer"})");
  const auto none = pay_salary(db, cashier, id, {std::nullopt, "", std::nullopt});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), ErrorKind::PermissionDenied);
  // The source is missing too, but a fully paid run is reported first.
  EXPECT_EQ(error::user_message(testing::refused(pay_salary(db, owner, id, {std::nullopt, "", std::nullopt}))),
            "كل المرتبات في الكشف ده اتصرفت.");
  EXPECT_EQ(error::user_message(testing::refused(reopen_run(db, owner, id))),
            "اتصرف من الكشف ده، فمينفعش يرجع مسودة.");
  // With all wages paid, only the two insurance shares are still owed.
  EXPECT_EQ(must(liabilities(db)), 55'000 + 93'750);
}

TEST_F(PayrollRunTest, InsuranceOwedFollowsApprovedRunsAndPayments) {
  const auto id = march().summary.id;
  // A draft owes no insurance; the debt of 55'000 + 93'750 = 148'750 appears with approval.
  EXPECT_EQ(must(insurance_status(db, owner)).owed, 0);
  must(approve_run(db, owner, id, d(2026, 3, 31)));
  EXPECT_EQ(must(insurance_status(db, owner)).owed, 148'750);
  EXPECT_EQ(refused(pay_insurance(db, owner, {"", std::nullopt, std::string(201, 'x')})),
            (std::vector<std::string>{"amount: اكتب المبلغ.",
                                      "source: اختار الفلوس هتطلع منين: من الدرج ولا من الخزنة.",
                                      "note: الملاحظة طويلة أوي (200 حرف بالكتير)."}));
  EXPECT_EQ(refused(pay_insurance(db, owner, {"1487.51", MoneySource::Treasury, ""})),
            std::vector<std::string>{"amount: أكبر من التأمينات المستحقة (1487.50 ج.م)."});
  // Pays exactly what is owed, which is the upper limit. A note made only of spaces is stored
  // empty.
  auto s = must(pay_insurance(db, owner, {"1487.50", MoneySource::Drawer, "   "}));
  EXPECT_EQ(s.owed, 0);
  ASSERT_EQ(s.payments.size(), 1u);
  EXPECT_EQ(std::tuple(s.payments[0].amount, s.payments[0].source, s.payments[0].note),
            std::tuple(148'750, MoneySource::Drawer, std::string()));
  EXPECT_EQ(refused(pay_insurance(db, owner, {"0.01", MoneySource::Treasury, ""})),
            std::vector<std::string>{"amount: أكبر من التأمينات المستحقة (0.00 ج.م)."});
  const auto shift = db.one<std::int64_t>("SELECT shift_id FROM insurance_payments").value().value();
  EXPECT_EQ(must(paid_in_shift(db, shift)), 148'750);
  // Back to draft, the insurance paid on it shows as paid ahead.
  must(reopen_run(db, owner, id));
  // Unlike a salary payment, an insurance payment does not stop the run from going back to draft,
  // so the amount owed can fall below 0.
  EXPECT_EQ(must(insurance_status(db, owner)).owed, -148'750);
  EXPECT_EQ(must(liabilities(db)), -148'750);
}

TEST_F(PayrollRunTest, PaymentsAreListedByCairoDays) {
  const auto id = march().summary.id;
  must(approve_run(db, owner, id, d(2026, 3, 31)));
  const auto line =
      db.one<std::int64_t>("SELECT id FROM payroll_lines WHERE employee_id = ?1", ahmed.id).value().value();
  // Inserted directly to control the time. Cairo is two hours ahead of UTC in March, so these fall
  // at 00:30 on the 15th and on the 16th.
  for (const char* at : {"2026-03-14T22:30:00.000Z", "2026-03-15T22:30:00.000Z"})
    ASSERT_TRUE(db.exec("INSERT INTO payroll_payments (line_id, amount, source, user_name, at) "
                        "VALUES (?1, 100, 'treasury', 'x', ?2)",
                        line, at));
  const auto rows = must(list_payments(db, owner, d(2026, 3, 15), d(2026, 3, 15)));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at, "2026-03-14T22:30:00.000Z");
  EXPECT_EQ(rows[0].employee_name, "أحمد");
  // A range whose end lies before its start gives an empty list and no error.
  EXPECT_EQ(must(list_payments(db, owner, d(2026, 3, 16), d(2026, 3, 1))).size(), 0u);
  // The largest four-digit date works as an open end.
  EXPECT_EQ(must(list_payments(db, owner, d(2026, 3, 1), d(9999, 12, 31))).size(), 2u);
}

}  // namespace
}  // namespace tarvo::payroll
