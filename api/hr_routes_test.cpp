// The staff routes over real HTTP, from a fresh shop database.
#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/cash/shifts.h"
#include "core/cash/treasury.h"
#include "core/base/time.h"
#include "core/staff/hr.h"
#include "core/staff/payroll.h"
#include "testing/api_server.h"

namespace tarvo::api {
namespace hr_routes_test {

using nlohmann::json;
using testing::ApiServer;
using testing::HttpAnswer;

json body_of(const HttpAnswer& a) { return json::parse(a.body); }

// Each test gets its own object of this class, and so its own server, database, users and
// sessions. The members are built in the order they stand: api has to come first because the
// others call it in their initialisers.
class HrRoutes : public ::testing::Test {
 protected:
  ApiServer api;
  std::int64_t owner_id = api.add_user("صاحب المحل", true);
  std::string owner = api.sign_in(owner_id);
  std::int64_t cashier_id = api.add_user("منى", false);
  std::string cashier = api.sign_in(cashier_id, "تابلت");

  // A null body is sent as empty text, not as the word null, so a test that wants an empty object
  // has to pass json::object().
  HttpAnswer as_owner(const std::string& method, const std::string& path,
                      const json& body = nullptr, testing::Headers h = {}) {
    return api.send_as(owner, method, path, body.is_null() ? "" : body.dump(), std::move(h));
  }
  // Answers the new id. The salary "6000" is typed in pounds and counts as 600'000 in the sheets.
  // A helper that returns a value has to use EXPECT, since gtest's ASSERT macros return without
  // one.
  std::int64_t employee(const std::string& name, std::optional<std::int64_t> user = {}) {
    json in{{"name", name}, {"hire_date", "2025-01-01"}, {"base_salary", "6000"}};
    if (user) in["user_id"] = *user;
    auto a = as_owner("POST", "/api/hr/employees", in);
    EXPECT_EQ(a.status, 200) << a.body;
    return body_of(a)["id"];
  }
  // An advance has to be asked for, approved and then paid, in that order; the cash leaves the
  // named source with the last call. Amount and source are texts, as in the request bodies.
  std::int64_t paid_advance(std::int64_t emp, const std::string& amount, const std::string& source) {
    auto a = as_owner("POST", "/api/hr/requests",
                      {{"employee_id", emp}, {"kind", "advance"}, {"amount", amount}});
    EXPECT_EQ(a.status, 200) << a.body;
    const std::int64_t id = body_of(a)["id"];
    a = as_owner("POST", "/api/hr/requests/" + std::to_string(id) + "/decide", {{"approve", true}});
    EXPECT_EQ(a.status, 200) << a.body;
    a = as_owner("POST", "/api/hr/requests/" + std::to_string(id) + "/pay", {{"source", source}});
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(body_of(a)["status"], "paid");
    return id;
  }
  template <class F>
  auto locked(F f) {
    // Requests are served on the same database, so a direct access takes the mutex they use. f
    // must not send a request: it would wait for the lock this thread holds. The auto return type
    // gives back a value, not a reference that outlives the lock.
    std::lock_guard l(api.state().db->mutex);
    return f(api.db());
  }
};

TEST_F(HrRoutes, EmployeesAnswerTheStoredRecord) {
  // The stored form differs from what was sent: outer spaces go, the inner double space becomes
  // one, and 2025-3-7 is filled up to 2025-03-07.
  auto a = as_owner("POST", "/api/hr/employees", {{"name", "  سعيد  علي "}, {"hire_date", "2025-3-7"}});
  ASSERT_EQ(a.status, 200) << a.body;
  const auto e = body_of(a);
  EXPECT_EQ(e["name"], "سعيد علي");
  EXPECT_EQ(e["hire_date"], "2025-03-07");
  EXPECT_EQ(e["annual_leave_days"], 21);
  EXPECT_EQ(e["user_id"], nullptr);
  const auto id = std::to_string(e["id"].get<std::int64_t>());
  // Without a name the body itself is refused; with only a name it is the domain that misses the
  // hire date and names the field.
  EXPECT_EQ(as_owner("POST", "/api/hr/employees", json::object()).status, 422);
  auto only_name = as_owner("POST", "/api/hr/employees", {{"name", "x"}});
  EXPECT_EQ(only_name.status, 422);
  EXPECT_EQ(testing::error_fields(only_name),
            std::vector<std::string>{"hire_date: اختار تاريخ التعيين."});
  a = as_owner("PUT", "/api/hr/employees/" + id,
               {{"id", 999}, {"name", "سعيد"}, {"hire_date", "2025-03-07"}, {"status", "left"}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(body_of(a)["id"], e["id"]);
  // This body has no hire date either, yet the answer is 404: the missing record is found out
  // first.
  EXPECT_EQ(as_owner("PUT", "/api/hr/employees/4242", {{"name", "x"}}).status, 404);
  auto list = body_of(as_owner("GET", "/api/hr/employees?status=left"));
  EXPECT_EQ(list["items"].size(), 1u);
  EXPECT_EQ(list["left"], 1);
  EXPECT_EQ(as_owner("GET", "/api/hr/employees?status=a&status=b").status, 400);

  a = as_owner("PUT", "/api/hr/employees/" + id + "/schedule",
               {{"week", {"off", "full", "full", "full", "full", "morning", "evening"}}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"week":["off","full","full","full","full","morning","evening"]})");
  EXPECT_EQ(as_owner("PUT", "/api/hr/employees/" + id + "/schedule", {{"week", "full"}}).status,
            422);
  // abc and -1 do not fit their number types and fail with 400 before the domain is asked; 13 is a
  // readable number but no month, so the domain answers 422.
  EXPECT_EQ(as_owner("GET", "/api/hr/employees/abc/attendance").status, 400);
  EXPECT_EQ(as_owner("GET", "/api/hr/employees/" + id + "/attendance?month=13").status, 422);
  EXPECT_EQ(as_owner("GET", "/api/hr/employees/" + id + "/attendance?month=-1").status, 400);
  // Days before the hire date have no row: 31 - 6 = 25 for a start on 7 March.
  a = as_owner("GET", "/api/hr/employees/" + id + "/attendance?year=2025&month=3");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(body_of(a)["days"].size(), 25u);  // from the 7th
}

// In array form the money source is always given (null allowed), and the
// month's year is a 32-bit number of the query.
TEST_F(HrRoutes, ArrayFormsGiveTheSourceAndYearsFitTheirNumber) {
  const std::string data = "Failed to deserialize the JSON body into the target type: ";
  struct Case {
    std::string path, body, text;
  };
  // Run 1 and employee 1 do not exist in the fresh database, so these answers also show that the
  // body is refused before any record is looked up. The expected count is the number of fields in
  // the record.
  const Case refused[] = {
      {"/api/hr/payroll/1/pay", "[]", "invalid length 0, expected struct PayInput with 3 elements"},
      {"/api/hr/payroll/1/pay", R"([null,"10"])",
       "invalid length 2, expected struct PayInput with 3 elements"},
      {"/api/hr/payroll/insurance", R"(["10"])",
       "invalid length 1, expected struct InsurancePayInput with 3 elements"},
      {"/api/hr/requests/1/pay", "[]", "invalid length 0, expected struct PayInput with 1 element"},
      {"/api/hr/employees/1/repay", R"(["10"])",
       "invalid length 1, expected struct RepayInput with 3 elements"},
  };
  for (const auto& c : refused) {
    auto a = api.send_as(owner, "POST", c.path, c.body);
    EXPECT_EQ(a.status, 422) << c.path << " " << c.body;
    EXPECT_TRUE(a.body.starts_with(data + c.text)) << c.path << " " << c.body << " -> " << a.body;
  }
  // Given, a null source reaches the operation, which names the field.
  for (const auto& [path, body] : {std::pair{"/api/hr/payroll/insurance", R"(["10",null])"},
                                   std::pair{"/api/hr/employees/1/repay", R"(["10",null])"}}) {
    auto a = api.send_as(owner, "POST", path, body);
    EXPECT_FALSE(a.body.starts_with(data)) << path << " -> " << a.body;
  }
  const std::string id = std::to_string(employee("سلمى"));
  // One past each end of a signed 32-bit number: 2^31 and -2^31 - 1.
  const std::pair<std::string, std::string> years[] = {
      {"2147483648", "year: number too large to fit in target type"},
      {"-2147483649", "year: number too small to fit in target type"},
  };
  for (const auto& [year, text] : years) {
    auto a = as_owner("GET", "/api/hr/employees/" + id + "/attendance?month=2&year=" + year);
    EXPECT_EQ(a.status, 400) << year;
    EXPECT_EQ(a.body, "Failed to deserialize query string: " + text);
  }
  // The largest 32-bit year is readable, so it passes the query and is refused by the domain
  // instead: 422, not 400.
  EXPECT_EQ(as_owner("GET", "/api/hr/employees/" + id + "/attendance?month=2&year=2147483647").status,
            422);
}

TEST_F(HrRoutes, LinkedCashierReadsTheOwnProfileOnly) {
  // Has to come before the employee below is linked to this user; after that the same path answers
  // a profile.
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/hr/me").body, "null");
  const auto mine = employee("منى", cashier_id);
  const auto other = employee("هالة");
  auto a = api.send_as(cashier, "GET", "/api/hr/me");
  ASSERT_EQ(a.status, 200) << a.body;
  const auto p = body_of(a);
  EXPECT_EQ(p["employee"]["id"], mine);
  EXPECT_EQ(p["schedule"].size(), 7u);
  EXPECT_EQ(p["leave"]["entitlement"], 21);
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/hr/employees").status, 403);
  // The two ids differ in the link to the user: the colleague's record is refused, the own one is
  // open without HR rights.
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/hr/employees/" + std::to_string(other)).status, 403);
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/hr/employees/" + std::to_string(mine)).status, 200);
  // The cashier files the own leave without naming the employee.
  a = api.send_as(cashier, "POST", "/api/hr/requests",
                  json{{"kind", "leave"}, {"leave_type", "sick"}, {"from_date", "2026-01-03"},
                       {"to_date", "2026-01-09"}}
                      .dump());
  ASSERT_EQ(a.status, 200) << a.body;
  // 3 to 9 January 2026 runs from Saturday to Friday, seven dates, of which one is not counted as
  // leave.
  EXPECT_EQ(body_of(a)["days"], 6);
  EXPECT_EQ(body_of(a)["employee_id"], mine);
  a = api.send_as(cashier, "POST", "/api/hr/requests",
                  json{{"kind", "leave"}, {"employee_id", other}}.dump());
  // The leave has no type and no dates, but the answer is 403, so the right to file for someone
  // else is checked before the fields.
  EXPECT_EQ(a.status, 403);
  a = api.send_as(cashier, "GET", "/api/hr/requests?employee_id=" + std::to_string(mine));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(body_of(a).size(), 1u);
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/hr/requests").status, 403);
}

TEST_F(HrRoutes, PaidAdvancesMoveTheirCashExactly) {
  const auto emp = employee("سعيد");
  // Amounts are kept in hundredths of a pound, so 150 paid out takes 15'000 off the balance.
  const auto treasury_before = locked([](Db& db) { return treasury::cash_balance(db).value(); });
  paid_advance(emp, "150", "treasury");
  EXPECT_EQ(locked([](Db& db) { return treasury::cash_balance(db).value(); }),
            treasury_before - 15'000);

  paid_advance(emp, "100", "drawer");
  const auto shift = locked([](Db& db) {
    return shifts::open_shift_of_device(db, "الجهاز الرئيسي").value().value().id;
  });
  const auto expected = [&] {
    return locked([&](Db& db) { return shifts::compute_day_summary(db, shift).value().expected_cash; });
  };
  // Taken after the drawer advance, so the later difference is the repayment alone.
  const auto before = expected();
  // Only the drawer's 100 counts towards the shift; the 150 from the treasury does not.
  EXPECT_EQ(locked([&](Db& db) { return hr::advances_paid_in_shift(db, shift).value(); }), 10'000);
  // A cash repayment into the drawer comes back into the same shift.
  auto a = as_owner("POST", "/api/hr/employees/" + std::to_string(emp) + "/repay",
                    {{"amount", "40"}, {"source", "drawer"}});
  ASSERT_EQ(a.status, 200) << a.body;
  // Both advances add up to 25'000 whatever their source, and the 40 paid back leaves 21'000.
  EXPECT_EQ(body_of(a)["advance_balance"], 25'000 - 4'000);
  EXPECT_EQ(expected(), before + 4'000);
  // One hundredth more than the 210.00 owed, the smallest excess there is. The refusal must leave
  // the balance as it was, which the last check reads back.
  a = as_owner("POST", "/api/hr/employees/" + std::to_string(emp) + "/repay",
               {{"amount", "210.01"}, {"source", "treasury"}});
  EXPECT_EQ(testing::error_fields(a),
            std::vector<std::string>{"amount: المبلغ أكبر من السلف اللي على الموظف (210.00 ج.م)."});
  EXPECT_EQ(locked([](Db& db) { return hr::advances_outstanding(db).value(); }), 21'000);
}

TEST_F(HrRoutes, AClaimIsPaidOnceAsOneExpense) {
  const auto emp = employee("سعيد");
  auto a = as_owner("POST", "/api/hr/requests",
                    {{"employee_id", emp}, {"kind", "expense"}, {"amount", "125.50"},
                     {"category", "نقل"}, {"reason", "توصيل طلبية"}});
  ASSERT_EQ(a.status, 200) << a.body;
  const auto id = std::to_string(body_of(a)["id"].get<std::int64_t>());
  ASSERT_EQ(as_owner("POST", "/api/hr/requests/" + id + "/decide", {{"approve", true}}).status, 200);
  const testing::Headers key{{"idempotency-key", "claim-pay-1"}};
  a = as_owner("POST", "/api/hr/requests/" + id + "/pay", {{"source", "drawer"}}, key);
  ASSERT_EQ(a.status, 200) << a.body;
  // The same key replays the answer; a fresh one is refused.
  EXPECT_EQ(as_owner("POST", "/api/hr/requests/" + id + "/pay", {{"source", "drawer"}}, key).body,
            a.body);
  EXPECT_EQ(as_owner("POST", "/api/hr/requests/" + id + "/pay", {{"source", "drawer"}}).status, 409);
  // Amount and note are joined into one string to compare them in one go: 125.50 is stored as
  // 12550, and the note is put together from the employee's name and the reason given.
  const auto rows = locked([](Db& db) {
    return db.one<std::string>("SELECT amount || ' ' || note FROM expenses").value().value_or("");
  });
  EXPECT_EQ(rows, "12550 مطالبة سعيد: توصيل طلبية");
  EXPECT_EQ(locked([](Db& db) {
              return db.one<std::int64_t>("SELECT count(*) FROM employee_requests WHERE "
                                          "expense_id IS NOT NULL AND shift_id IS NOT NULL")
                  .value()
                  .value_or(0);
            }),
            1);
}

TEST_F(HrRoutes, TheDayRegisterAndMarks) {
  const auto emp = employee("سعيد");
  // A day marked by hand answers with source manual. The date is fixed and lies after the hire
  // date of 2025-01-01, so the employee belongs in that day's register.
  auto a = as_owner("PUT", "/api/hr/attendance",
                    {{"employee_id", emp}, {"date", "2026-01-05"}, {"status", "half"}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(body_of(a)["source"], "manual");
  a = as_owner("GET", "/api/hr/attendance?date=2026-01-05");
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(body_of(a).size(), 1u);
  EXPECT_EQ(body_of(a)[0]["status"], "half");
  // A date that does not read is today's register.
  EXPECT_EQ(as_owner("GET", "/api/hr/attendance?date=2026-02-30").status, 200);
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/hr/attendance").status, 403);
}

TEST_F(HrRoutes, APayrollRunFromCreationToPayslip) {
  const auto mine = employee("منى", cashier_id);
  const auto other = employee("هالة");
  // The handler merges nothing, so the body repeats name, hire date, salary and user link just to
  // add the phone. The phone is what gives this payslip a WhatsApp link later; the other employee
  // has none.
  ASSERT_EQ(as_owner("PUT", "/api/hr/employees/" + std::to_string(mine),
                     {{"name", "منى"}, {"hire_date", "2025-01-01"}, {"base_salary", "6000"},
                      {"user_id", cashier_id}, {"phone", "01012345678"}})
                .status,
            200);
  // Worked out from today because the server suggests the month by its own clock; a fixed month
  // would fail as time passes.
  const auto ym = payroll::previous_month(time::today());
  const auto month = fmt::format("{:04}-{:02}", static_cast<int>(ym.year()),
                                 static_cast<unsigned>(ym.month()));
  // Both came every day of last month, so nothing is deducted.
  locked([&](Db& db) -> Status {
    // Written straight to the table, one row per day and employee; (ym / last).day() gives 28 to
    // 31. TRY leaves the lambda on a failed insert, and value() outside takes the returned status.
    for (const auto emp : {mine, other})
      for (unsigned day = 1; day <= static_cast<unsigned>((ym / std::chrono::last).day()); ++day)
        TRY(db.exec("INSERT INTO attendance (employee_id, date, status, user_name, updated_at) "
                    "VALUES (?1, ?2, 'present', 'x', 'now')",
                    emp, fmt::format("{}-{:02}", month, day)));
    return {};
  }).value();

  auto a = as_owner("GET", "/api/hr/payroll");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"items":[],"suggested":")" + month + R"("})");
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/hr/payroll").status, 403);
  EXPECT_EQ(as_owner("POST", "/api/hr/payroll", json::object()).status, 422);
  // 202603 is a number where a text is wanted; below, the unknown key extra is passed over.
  EXPECT_EQ(as_owner("POST", "/api/hr/payroll", {{"month", 202603}}).status, 422);
  a = as_owner("POST", "/api/hr/payroll", {{"month", month}, {"extra", 1}});
  ASSERT_EQ(a.status, 200) << a.body;
  const auto run = body_of(a);
  const auto id = std::to_string(run["summary"]["id"].get<std::int64_t>());
  ASSERT_EQ(run["lines"].size(), 2u);
  // Two salaries of 600'000 each, with no deduction.
  EXPECT_EQ(run["summary"]["total_net"], 1'200'000);
  a = as_owner("POST", "/api/hr/payroll", {{"month", month}});
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(testing::error_fields(a),
            std::vector<std::string>{"month: كشف الشهر ده موجود. افتحه من القايمة."});

  // The literal paths are not run ids.
  a = as_owner("GET", "/api/hr/payroll/settings");
  // These are the settings before anything was saved; had the segment been taken for a run id, the
  // answer would be a 400 as for abc below.
  EXPECT_EQ(a.body,
            R"({"overtime_rate_bps":13500,"hours_per_day":8,"insurance_employee_bps":1100,"insurance_employer_bps":1875})");
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/hr/payroll/settings").status, 403);
  EXPECT_EQ(as_owner("PUT", "/api/hr/payroll/settings",
                     {{"overtime_rate", 135}, {"hours_per_day", "8"}, {"insurance_employee", "11"},
                      {"insurance_employer", "18.75"}})
                .status,
            422);
  a = as_owner("PUT", "/api/hr/payroll/settings",
               {{"overtime_rate", "150"}, {"hours_per_day", "9"}, {"insurance_employee", "11"},
                {"insurance_employer", "18.75"}});
  EXPECT_EQ(body_of(a)["overtime_rate_bps"], 15000);
  EXPECT_EQ(as_owner("GET", "/api/hr/payroll/settings").body, a.body);
  EXPECT_EQ(as_owner("GET", "/api/hr/payroll/abc").status, 400);

  a = as_owner("PUT", "/api/hr/payroll/lines/" +
                          std::to_string(run["lines"][0]["id"].get<std::int64_t>()),
               {{"bonus", "100"}});
  ASSERT_EQ(a.status, 200) << a.body;
  // The bonus of 100 adds 10'000, and the summary in the reply already has it: 1'200'000 + 10'000.
  EXPECT_EQ(body_of(a)["summary"]["total_net"], 1'210'000);
  EXPECT_EQ(as_owner("PUT", "/api/hr/payroll/lines/1", {{"bonus", 100}}).status, 422);
  ASSERT_EQ(api.send_as(cashier, "GET", "/api/hr/payroll/" + id + "/slip/" + std::to_string(mine))
                .status,
            404);  // not ready while a draft
  a = as_owner("POST", "/api/hr/payroll/" + id + "/approve");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(body_of(a)["summary"]["status"], "approved");

  // A repeated payment under one key pays once.
  const testing::Headers key{{"idempotency-key", "salary-1"}};
  const json pay{{"employee_id", mine}, {"amount", "1000"}, {"source", "treasury"}};
  const auto before = locked([](Db& db) { return treasury::cash_balance(db).value(); });
  a = as_owner("POST", "/api/hr/payroll/" + id + "/pay", pay, key);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(as_owner("POST", "/api/hr/payroll/" + id + "/pay", pay, key).body, a.body);
  EXPECT_EQ(locked([](Db& db) { return treasury::cash_balance(db).value(); }), before - 100'000);
  EXPECT_EQ(as_owner("POST", "/api/hr/payroll/" + id + "/pay", {{"amount", 500}}).status, 422);
  EXPECT_EQ(as_owner("POST", "/api/hr/payroll/" + id + "/pay", {{"source", "bank"}}).status, 422);
  // With no range the list runs from 90 days ago to today, which takes in the payment just made.
  a = as_owner("GET", "/api/hr/payroll/payments");
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(body_of(a).size(), 1u);
  EXPECT_EQ(body_of(a)[0]["amount"], 100'000);
  EXPECT_EQ(as_owner("GET", "/api/hr/payroll/payments?from=2000-01-01&to=2000-01-02").body, "[]");
  // The books: the approval owes the month's pay, the payment settles part of it from the treasury.
  a = as_owner("GET", "/api/accounting/trial-balance?from=" + month + "-01&to=" +
                          time::format_date(time::today()));
  ASSERT_EQ(a.status, 200) << a.body;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> moved;
  const auto books = body_of(a);
  // Accounts that did not move are left out, so the comparison also fails when an unexpected
  // account moved.
  for (const auto& row : books["rows"])
    if (row["debit"] != 0 || row["credit"] != 0) moved[row["code"]] = {row["debit"], row["credit"]};
  // Each pair is debit, credit. Both sides add up to 1'310'000, and the payable account keeps
  // 1'210'000 - 100'000 = 1'110'000 still owed to the staff.
  EXPECT_EQ(moved, (std::map<std::string, std::pair<std::int64_t, std::int64_t>>{
                       {"52000", {1'210'000, 0}},         // salaries
                       {"21300", {100'000, 1'210'000}},   // salaries payable
                       {"11100", {0, 100'000}}}))         // treasury
      << a.body;
  // With a payment recorded, the run can be neither deleted nor reopened.
  EXPECT_EQ(as_owner("DELETE", "/api/hr/payroll/" + id).status, 409);
  EXPECT_EQ(as_owner("POST", "/api/hr/payroll/" + id + "/reopen", json::object()).status, 409);

  // The cashier reads the own payslip, not a colleague's.
  a = api.send_as(cashier, "GET", "/api/hr/payroll/" + id + "/slip/" + std::to_string(mine));
  ASSERT_EQ(a.status, 200) << a.body;
  const auto slip = body_of(a);
  EXPECT_EQ(slip["line"]["paid"], 100'000);
  // The phone was saved as 01012345678; the link needs the international form, so the leading 0
  // gives way to 20.
  EXPECT_EQ(slip["whatsapp"]["number"], "201012345678");
  EXPECT_TRUE(slip["whatsapp"]["text"].get<std::string>().starts_with(
      fmt::format("قسيمة مرتب {}/{}\n", static_cast<unsigned>(ym.month()),
                  static_cast<int>(ym.year()))));
  // The run is approved by now, so this 403 is about whose payslip it is and not about the run's
  // state.
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/hr/payroll/" + id + "/slip/" + std::to_string(other))
                .status,
            403);
  EXPECT_EQ(as_owner("GET", "/api/hr/payroll/" + id + "/slip/x").status, 400);
  EXPECT_EQ(body_of(as_owner("GET", "/api/hr/payroll/" + id + "/slip/" + std::to_string(other)))
                ["whatsapp"],
            nullptr);

  a = as_owner("GET", "/api/hr/payroll/insurance");
  ASSERT_EQ(a.status, 200) << a.body;
  // Neither employee's body set insured, and the approved run left nothing owed.
  EXPECT_EQ(a.body, R"({"owed":0,"payments":[]})");
  EXPECT_EQ(as_owner("POST", "/api/hr/payroll/insurance", json::object()).status, 422);
  // An empty amount passes the body's record, since the key is there, and is refused by the domain
  // with the field's name.
  a = as_owner("POST", "/api/hr/payroll/insurance", {{"amount", ""}, {"source", "drawer"}});
  EXPECT_EQ(testing::error_fields(a), std::vector<std::string>{"amount: اكتب المبلغ."});

  // An older month's draft goes away whole.
  a = as_owner("POST", "/api/hr/payroll", {{"month", "2025-06"}});
  ASSERT_EQ(a.status, 200) << a.body;
  const auto old = std::to_string(body_of(a)["summary"]["id"].get<std::int64_t>());
  a = as_owner("DELETE", "/api/hr/payroll/" + old);
  EXPECT_EQ(a.body, R"({"ok":true})");
  EXPECT_EQ(as_owner("GET", "/api/hr/payroll/" + old).status, 404);
  EXPECT_EQ(body_of(as_owner("GET", "/api/hr/payroll"))["items"].size(), 1u);
}

}  // namespace
}  // namespace tarvo::api
