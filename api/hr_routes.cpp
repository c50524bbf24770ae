/*
 * Turns HTTP requests for staff and payroll records into hr and payroll calls, and their results
 * into JSON. The descriptors at the top tell c.body and c.query which keys to read into which
 * struct member and which keys must be present. A handler takes the session first, then path ids
 * and input, then runs the domain function inside c.read, or c.run when it changes records; TAKE
 * binds the value or leaves with the error's reply. The handlers keep no state, so user, ids and
 * day are passed down on each call. router() ties paths to handlers, and its order matters.
 */
#include "api/hr_routes.h"

#include <nlohmann/json.hpp>

#include "api/hr_json.h"
#include "core/base/time.h"
#include "core/shop/rights.h"
#include "core/staff/hr.h"
#include "core/staff/payroll.h"

namespace tarvo::api::hr_routes {

namespace {

using nlohmann::json;

// Serves both create and update. Only name has to be present; a missing hire_date gets past this
// record and is refused by hr::save_employee, with the field named. On update a key left out
// arrives as its default, not as the stored value, because the handler merges nothing. There is no
// id key: one in the body is ignored and the path decides.
const input::RecordDesc kEmployeeInput{
    "EmployeeInput",
    {input::field<&hr::EmployeeInput::name>("name", input::required),
     input::field<&hr::EmployeeInput::phone>("phone", input::defaulted),
     input::field<&hr::EmployeeInput::job_title>("job_title", input::defaulted),
     input::field<&hr::EmployeeInput::department>("department", input::defaulted),
     input::field<&hr::EmployeeInput::hire_date>("hire_date", input::defaulted),
     input::field<&hr::EmployeeInput::contract>("contract", input::defaulted),
     input::field<&hr::EmployeeInput::base_salary>("base_salary", input::defaulted),
     input::field<&hr::EmployeeInput::allowances>("allowances", input::defaulted),
     input::field<&hr::EmployeeInput::pay_method>("pay_method", input::defaulted),
     input::field<&hr::EmployeeInput::annual_leave_days>("annual_leave_days", input::defaulted),
     input::field<&hr::EmployeeInput::user_id>("user_id", input::defaulted),
     input::field<&hr::EmployeeInput::status>("status", input::defaulted),
     input::field<&hr::EmployeeInput::end_date>("end_date", input::defaulted),
     input::field<&hr::EmployeeInput::note>("note", input::defaulted),
     input::field<&hr::EmployeeInput::insured>("insured", input::defaulted),
     input::field<&hr::EmployeeInput::insurance_wage>("insurance_wage", input::defaulted),
     input::field<&hr::EmployeeInput::cost_center_id>("cost_center_id", input::defaulted)}};

struct EmployeeListQuery {
  std::string status;
};
const input::RecordDesc kEmployeeListQuery{
    "EmployeeListQuery", {input::field<&EmployeeListQuery::status>("status", input::defaulted)}};

// The days come in as texts and are handed to hr::set_week_schedule as they are, so an unknown
// word or a wrong number of days is not caught while the body is read.
struct WeekInput {
  std::vector<std::string> week;
};
const input::RecordDesc kWeekInput{"WeekInput",
                                   {input::field<&WeekInput::week>("week", input::required)}};

// year and month are optional one by one: ?month=3 alone means March of the current year. The
// types draw the line between errors: month=-1 does not fit an unsigned number and fails as a bad
// query (400), while month=13 fits and is refused by the domain (422).
struct MonthQuery {
  std::optional<std::int32_t> year;
  std::optional<std::uint32_t> month;
};
const input::RecordDesc kMonthQuery{
    "MonthQuery",
    {input::field<&MonthQuery::year>("year", input::optional),
     input::field<&MonthQuery::month>("month", input::optional)}};

// Kept as text, so a date that does not read can fall back to today instead of failing the query.
struct DayQuery {
  std::optional<std::string> date;
};
const input::RecordDesc kDayQuery{"DayQuery",
                                  {input::field<&DayQuery::date>("date", input::optional)}};

const input::RecordDesc kMarkInput{
    "MarkInput",
    {input::field<&hr::MarkInput::employee_id>("employee_id", input::required),
     input::field<&hr::MarkInput::date>("date", input::required),
     input::field<&hr::MarkInput::status>("status", input::defaulted),
     input::field<&hr::MarkInput::note>("note", input::defaulted)}};



// employee_id is optional rather than defaulted, so naming no employee stays distinct from naming
// one. For a user without HR rights that decides the answer: the own id lists the own requests, no
// id is refused.
struct RequestFilterQuery {
  std::string kind;
  std::string status;
  std::optional<std::int64_t> employee_id;
};
const input::RecordDesc kRequestFilter{
    "RequestFilter",
    {input::field<&RequestFilterQuery::kind>("kind", input::defaulted),
     input::field<&RequestFilterQuery::status>("status", input::defaulted),
     input::field<&RequestFilterQuery::employee_id>("employee_id", input::optional)}};

// One record takes leave, advance and expense requests alike, so only kind can be required; which
// other fields a kind needs is left to hr::create_request. employee_id may be left out when a user
// files the own request.
const input::RecordDesc kRequestInput{
    "RequestInput",
    {input::field<&hr::RequestInput::employee_id>("employee_id", input::defaulted),
     input::field<&hr::RequestInput::kind>("kind", input::required),
     input::field<&hr::RequestInput::leave_type>("leave_type", input::defaulted),
     input::field<&hr::RequestInput::from_date>("from_date", input::defaulted),
     input::field<&hr::RequestInput::to_date>("to_date", input::defaulted),
     input::field<&hr::RequestInput::amount>("amount", input::defaulted),
     input::field<&hr::RequestInput::installments>("installments", input::defaulted),
     input::field<&hr::RequestInput::hours>("hours", input::defaulted),
     input::field<&hr::RequestInput::category>("category", input::defaulted),
     input::field<&hr::RequestInput::reason>("reason", input::defaulted)}};

const input::RecordDesc kDecisionInput{
    "DecisionInput",
    {input::field<&hr::DecisionInput::approve>("approve", input::required),
     input::field<&hr::DecisionInput::note>("note", input::defaulted)}};

// source may be missing from an object, but in array form its place counts: [] is refused with
// "expected struct PayInput with 1 element", while null may stand in it. The record name is part
// of that text, so renaming it changes the answer clients see.
const input::RecordDesc kPayInput{
    "PayInput", {input::field<&hr::PayInput::source>("source", input::optional, routes::money_source_enum())}};

const input::RecordDesc kRepayInput{
    "RepayInput",
    {input::field<&hr::RepayInput::amount>("amount", input::required),
     input::field<&hr::RepayInput::source>("source", input::optional, routes::money_source_enum()),
     input::field<&hr::RepayInput::note>("note", input::defaulted)}};

const input::RecordDesc kCreateInput{
    "CreateInput", {input::field<&payroll::CreateInput::month>("month", input::required)}};

// Nothing is required, but nothing is merged either: a key left out reaches payroll::edit_line as
// its default, not as the line's present figure. Amounts are texts, so a bonus of 100 is refused
// and a bonus of "100" is 100 pounds.
const input::RecordDesc kLineInput{
    "LineInput",
    {input::field<&payroll::LineInput::bonus>("bonus", input::defaulted),
     input::field<&payroll::LineInput::other_deduction>("other_deduction", input::defaulted),
     input::field<&payroll::LineInput::advance_deduction>("advance_deduction", input::defaulted),
     input::field<&payroll::LineInput::note>("note", input::defaulted)}};

// Shares the record name PayInput with kPayInput above; in array form the refusals differ only by
// the count, 3 elements here and 1 there.
const input::RecordDesc kPayrollPayInput{
    "PayInput",
    {input::field<&payroll::PayInput::employee_id>("employee_id", input::defaulted),
     input::field<&payroll::PayInput::amount>("amount", input::defaulted),
     input::field<&payroll::PayInput::source>("source", input::optional,
                                               routes::money_source_enum())}};

const input::RecordDesc kInsurancePayInput{
    "InsurancePayInput",
    {input::field<&payroll::InsurancePayInput::amount>("amount", input::required),
     input::field<&payroll::InsurancePayInput::source>("source", input::optional,
                                                        routes::money_source_enum()),
     input::field<&payroll::InsurancePayInput::note>("note", input::defaulted)}};

// All four are required, so a save carries the settings as a whole. The values are texts, the
// rates in percent: "18.75" comes back as 1875 basis points, and the number 135 in place of "135"
// is refused.
const input::RecordDesc kSettingsInput{
    "SettingsInput",
    {input::field<&payroll::SettingsInput::overtime_rate>("overtime_rate", input::required),
     input::field<&payroll::SettingsInput::hours_per_day>("hours_per_day", input::required),
     input::field<&payroll::SettingsInput::insurance_employee>("insurance_employee",
                                                               input::required),
     input::field<&payroll::SettingsInput::insurance_employer>("insurance_employer",
                                                               input::required)}};

struct DateRangeQuery {
  std::optional<std::string> from;
  std::optional<std::string> to;
};
const input::RecordDesc kDateRangeQuery{
    "DateRangeQuery",
    {input::field<&DateRangeQuery::from>("from", input::optional),
     input::field<&DateRangeQuery::to>("to", input::optional)}};

Reply list_employees(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<EmployeeListQuery>(kEmployeeListQuery));
  TAKE(auto list, c.read([&](Db& db) { return hr::list_employees(db, user, q.status); }));
  return json_reply(routes::employee_list_json(list));
}

Reply create_employee(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<hr::EmployeeInput>(kEmployeeInput));
  // No id means a new record; update_employee calls the same function with the path's id.
  TAKE(auto e, c.run([&](Db& db) { return hr::save_employee(db, user, std::nullopt, in); }));
  return json_reply(routes::employee_json(e));
}

Reply update_employee(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<hr::EmployeeInput>(kEmployeeInput));
  TAKE(auto e, c.run([&](Db& db) { return hr::save_employee(db, user, id, in); }));
  return json_reply(routes::employee_json(e));
}

Reply set_schedule(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<WeekInput>(kWeekInput));
  TAKE(auto w, c.run([&](Db& db) { return hr::set_week_schedule(db, user, id, in.week); }));
  return json_reply(routes::week_schedule_json(w));
}

Reply employee_attendance(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto q, c.query<MonthQuery>(kMonthQuery));
  // Read when the request arrives, not when it gets the lock.
  const auto today = time::today();
  // Widened from the query's 32 bits. Any 32-bit year gets this far, 2147483647 included, and it
  // is the domain that refuses one it cannot use.
  const std::int64_t year = q.year.value_or(static_cast<int>(today.year()));
  const std::int64_t month = q.month.value_or(static_cast<unsigned>(today.month()));
  TAKE(auto m, c.read([&](Db& db) {
    return hr::month_attendance(db, user, id, year, month, today);
  }));
  return json_reply(routes::month_attendance_json(m));
}

Reply attendance_day(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<DayQuery>(kDayQuery));
  const auto today = time::today();
  // Absent and unreadable end the same way: 2026-02-30 is no date, read_date gives nothing and the
  // register is today's. today is still passed separately, so the domain can tell the day shown
  // from the current one.
  const auto day = q.date ? hr::read_date(*q.date).value_or(today) : today;
  TAKE(auto rows, c.read([&](Db& db) { return hr::attendance_day(db, user, day, today); }));
  return json_reply(routes::attendance_rows_json(rows));
}

Reply mark_attendance(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<hr::MarkInput>(kMarkInput));
  TAKE(auto row, c.run([&](Db& db) { return hr::mark_attendance(db, user, in, time::today()); }));
  return json_reply(routes::attendance_row_json(row));
}

Reply get_employee(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto p, c.read([&](Db& db) { return hr::employee_profile(db, user, id, time::today()); }));
  return json_reply(routes::employee_profile_json(p));
}

Reply my_profile(Ctx& c) {
  TAKE(auto user, c.session());
  // Both lookups run in one read, so the employee found and the profile belong to the same state
  // of the database. The return type is spelled out because the branches return an error, an empty
  // optional and a filled one.
  TAKE(auto p, c.read([&](Db& db) -> Result<std::optional<hr::EmployeeProfile>> {
    TRY(auto own, hr::employee_of_user(db, user));
    // A user linked to no employee is an ordinary case, not an error: the empty optional becomes a
    // JSON null below.
    if (!own) return std::optional<hr::EmployeeProfile>();
    TRY(auto profile, hr::employee_profile(db, user, own->id, time::today()));
    return std::optional<hr::EmployeeProfile>(std::move(profile));
  }));
  if (!p) return json_reply(nlohmann::ordered_json(nullptr));
  return json_reply(routes::employee_profile_json(*p));
}

Reply repay(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<hr::RepayInput>(kRepayInput));
  TAKE(auto e, c.run([&](Db& db) { return hr::repay_advance(db, user, id, in); }));
  return json_reply(routes::employee_json(e));
}

Reply list_requests(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<RequestFilterQuery>(kRequestFilter));
  TAKE(auto rows, c.read([&](Db& db) {
    // An aggregate filled by position: kind and status are both strings, so swapping them would
    // still compile.
    return hr::list_requests(db, user, hr::RequestFilter{q.kind, q.status, q.employee_id});
  }));
  return json_reply(routes::employee_requests_json(rows));
}

Reply create_request(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<hr::RequestInput>(kRequestInput));
  TAKE(auto r, c.run([&](Db& db) { return hr::create_request(db, user, in, time::today()); }));
  return json_reply(routes::employee_request_json(r));
}

Reply decide_request(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<hr::DecisionInput>(kDecisionInput));
  TAKE(auto r, c.run([&](Db& db) { return hr::decide_request(db, user, id, in); }));
  return json_reply(routes::employee_request_json(r));
}

Reply pay_request(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<hr::PayInput>(kPayInput));
  TAKE(auto r, c.run([&](Db& db) { return hr::pay_request(db, user, id, in); }));
  return json_reply(routes::employee_request_json(r));
}

Reply cancel_request(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto r, c.run([&](Db& db) { return hr::cancel_request(db, user, id); }));
  return json_reply(routes::employee_request_json(r));
}

// ---- Payroll ----

Reply list_payroll(Ctx& c) {
  TAKE(auto user, c.session());
  // Depends on the date alone: the month stays suggested even when it already has a run in the
  // list.
  const auto suggested = payroll::previous_month(time::today());
  TAKE(auto runs, c.read([&](Db& db) { return payroll::list_runs(db, user); }));
  return json_reply(routes::payroll_list_json(runs, suggested));
}

Reply create_payroll(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<payroll::CreateInput>(kCreateInput));
  TAKE(auto d, c.run([&](Db& db) { return payroll::create_run(db, user, in, time::today()); }));
  return json_reply(routes::payroll_run_detail_json(d));
}

Reply get_payroll(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto d, c.read([&](Db& db) { return payroll::get_run(db, user, id); }));
  return json_reply(routes::payroll_run_detail_json(d));
}

Reply delete_payroll(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(c.run([&](Db& db) { return payroll::delete_run(db, user, id); }));
  return json_reply(nlohmann::ordered_json{{"ok", true}});
}

Reply recalculate_payroll(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto d, c.run([&](Db& db) { return payroll::recalculate_run(db, user, id, time::today()); }));
  return json_reply(routes::payroll_run_detail_json(d));
}

Reply approve_payroll(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto d, c.run([&](Db& db) { return payroll::approve_run(db, user, id, time::today()); }));
  return json_reply(routes::payroll_run_detail_json(d));
}

Reply reopen_payroll(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto d, c.run([&](Db& db) { return payroll::reopen_run(db, user, id); }));
  return json_reply(routes::payroll_run_detail_json(d));
}

// The id is the line's, not the run's, and the reply is the whole run, because a changed line also
// moves the totals: a bonus of "100" raises total_net by 10000.
Reply update_payroll_line(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<payroll::LineInput>(kLineInput));
  TAKE(auto d, c.run([&](Db& db) { return payroll::edit_line(db, user, id, in); }));
  return json_reply(routes::payroll_run_detail_json(d));
}

Reply pay_payroll(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<payroll::PayInput>(kPayrollPayInput));
  TAKE(auto d, c.run([&](Db& db) { return payroll::pay_salary(db, user, id, in); }));
  return json_reply(routes::payroll_run_detail_json(d));
}

Reply payroll_slip(Ctx& c) {
  TAKE(auto user, c.session());
  // c.id takes the path's placeholders by position: 0 is {id}, the run, and 1 is {employee}. Both
  // are plain numbers, so a swap would compile and look up the wrong payslip.
  TAKE(auto run_id, c.id(0));
  TAKE(auto employee_id, c.id(1));
  TAKE(auto p, c.read([&](Db& db) { return payroll::payslip_text(db, user, run_id, employee_id); }));
  return json_reply(routes::payslip_json(p));
}

Reply list_payroll_payments(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<DateRangeQuery>(kDateRangeQuery));
  const auto today = time::today();
  // Gives nothing both for an absent text and for one that is no date, so a bad bound falls back
  // to the default like a missing one.
  auto read = [](const std::optional<std::string>& t) {
    return t ? time::parse_date(*t) : std::nullopt;
  };
  // to is settled first because the default for from counts back from it, not from today.
  const auto to = read(q.to).value_or(today);
  // Goes through sys_days because a year_month_day has no arithmetic in days; the step then
  // crosses month ends correctly. With to = 2026-03-31 it gives 2025-12-31.
  const hr::Date before{std::chrono::sys_days(to) - std::chrono::days(90)};
  // Before the calendar's first year there is nothing to list: start there.
  const auto from = read(q.from).value_or(before.year() >= std::chrono::year(1)
                                              ? before
                                              : hr::Date{std::chrono::year(1) / 1 / 1});
  TAKE(auto rows, c.read([&](Db& db) { return payroll::list_payments(db, user, from, to); }));
  return json_reply(routes::salary_payments_json(rows));
}

Reply insurance_status(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto s, c.read([&](Db& db) { return payroll::insurance_status(db, user); }));
  return json_reply(routes::insurance_summary_json(s));
}

Reply pay_insurance(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<payroll::InsurancePayInput>(kInsurancePayInput));
  TAKE(auto s, c.run([&](Db& db) { return payroll::pay_insurance(db, user, in); }));
  return json_reply(routes::insurance_summary_json(s));
}

Reply payroll_settings(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto s, c.read([&](Db& db) -> Result<payroll::PayrollSettings> {
    // load_settings takes no user and so cannot check one; without this line any signed-in user
    // could read the rates. The check shares the read with the load.
    TRY(permissions::require(db, user, permissions::Permission::ManageHr));
    return payroll::load_settings(db);
  }));
  return json_reply(routes::payroll_settings_json(s));
}

Reply save_payroll_settings(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<payroll::SettingsInput>(kSettingsInput));
  TAKE(auto s, c.run([&](Db& db) { return payroll::save_settings(db, user, in); }));
  return json_reply(routes::payroll_settings_json(s));
}

}  // namespace

Router router() {
  Router r;
  r.get("/api/hr/employees", list_employees);
  r.post("/api/hr/employees", create_employee);
  r.put("/api/hr/employees/{id}", update_employee);
  r.get("/api/hr/employees/{id}", get_employee);
  r.put("/api/hr/employees/{id}/schedule", set_schedule);
  r.get("/api/hr/employees/{id}/attendance", employee_attendance);
  r.post("/api/hr/employees/{id}/repay", repay);
  r.get("/api/hr/me", my_profile);
  r.get("/api/hr/attendance", attendance_day);
  r.put("/api/hr/attendance", mark_attendance);
  r.get("/api/hr/requests", list_requests);
  r.post("/api/hr/requests", create_request);
  r.post("/api/hr/requests/{id}/decide", decide_request);
  r.post("/api/hr/requests/{id}/pay", pay_request);
  r.post("/api/hr/requests/{id}/cancel", cancel_request);
  // The literal payroll paths come before the run id takes the segment.
  r.get("/api/hr/payroll/settings", payroll_settings);
  r.put("/api/hr/payroll/settings", save_payroll_settings);
  r.get("/api/hr/payroll/payments", list_payroll_payments);
  r.get("/api/hr/payroll/insurance", insurance_status);
  r.post("/api/hr/payroll/insurance", pay_insurance);
  r.put("/api/hr/payroll/lines/{id}", update_payroll_line);
  r.get("/api/hr/payroll", list_payroll);
  r.post("/api/hr/payroll", create_payroll);
  // From here {id} takes whatever stands in the segment. Were settings registered below, GET
  // /api/hr/payroll/settings would land in get_payroll, where c.id() refuses text that is no
  // number, as it does for /payroll/abc with 400.
  r.get("/api/hr/payroll/{id}", get_payroll);
  r.del("/api/hr/payroll/{id}", delete_payroll);
  r.post("/api/hr/payroll/{id}/recalculate", recalculate_payroll);
  r.post("/api/hr/payroll/{id}/approve", approve_payroll);
  r.post("/api/hr/payroll/{id}/reopen", reopen_payroll);
  r.post("/api/hr/payroll/{id}/pay", pay_payroll);
  r.get("/api/hr/payroll/{id}/slip/{employee}", payroll_slip);
  return r;
}

}  // namespace tarvo::api::hr_routes
