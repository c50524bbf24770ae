// Payroll forms, the month the payroll list suggests and the week answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/frame/redact.h"
#include "api/hr_json.h"
#include "core/base/time.h"

namespace tarvo::api {
namespace hr_json_test {

using namespace std::chrono;

// The figures are set by hand: remaining is total_net - paid = 500000 - 0. total_net does not
// match line(), whose net is 488000, so the expected sheet also shows that the form copies the
// figures it is given instead of summing its lines.
payroll::PayrollRunSummary draft() {
  return {.id = 3, .year = 2026, .month = 2, .status = payroll::RunStatus::Draft,
          .posted_on = std::nullopt, .employees = 1, .total_net = 500000, .paid = 0,
          .remaining = 500000, .total_cost = 620000};
}
// The amounts add up: 450000 + 50000 + 6000 - 8000 + 10000 - 20000 = 488000. The empty phone and
// note have to come out as "", not as null.
payroll::PayrollLine line() {
  return {.id = 7, .employee_id = 4, .employee_name = "أحمد", .job_title = "بائع",
          .phone = "", .pay_method = payroll::PayMethod::Bank, .days_employed = 28,
          .days_in_month = 28, .base = 450000, .allowances = 50000, .overtime_minutes = 90,
          .overtime_pay = 6000, .absent_halfdays = 1, .absence_deduction = 8000,
          .bonus = 10000, .other_deduction = 0, .advance_deduction = 20000,
          .insurance_employee = 0, .insurance_employer = 0, .net = 488000, .paid = 0,
          .note = ""};
}

TEST(PayrollForms, SuggestedMonthIsTheOneJustEnded) {
  // The dates sit where month arithmetic is delicate: January has to step the year back, and 31
  // March has no counterpart in February. The result is a year_month, so no day needs clamping.
  const std::pair<year_month_day, const char*> days[] = {
      {2026y / December / 14, "2026-11"}, {2027y / January / 1, "2026-12"},
      {2027y / January / 31, "2026-12"},  {2027y / March / 1, "2027-02"},
      {2028y / March / 31, "2028-02"}};
  for (auto [day, want] : days) {
    auto list = routes::payroll_list_json({}, payroll::previous_month(day));
    // Compared as text, so key order and spacing count too; a failure prints the day it was for.
    EXPECT_EQ(list.dump(), std::string(R"({"items":[],"suggested":")") + want + "\"}")
        << tarvo::time::format_date(day);
  }
  // The item is February 2026 while the suggestion is November: the two are independent, and the
  // form writes the month it is handed without looking at the items.
  EXPECT_EQ(routes::payroll_list_json({draft()}, 2026y / November).dump(),
            R"({"items":[{"id":3,"year":2026,"month":2,"status":"draft","posted_on":null,)"
            R"("employees":1,"total_net":500000,"paid":0,"remaining":500000,)"
            R"("total_cost":620000}],"suggested":"2026-11"})");
}

TEST(PayrollForms, SheetPaymentsInsuranceAndPayslip) {
  payroll::PayrollRunDetail sheet{.summary = draft(), .lines = {line()}, .note = "",
                                  .created_by = "المالك", .approved_by = std::nullopt,
                                  .approved_at = std::nullopt};
  // Shared by the sheet and the payslip below, so a change to the line form has to show up in both
  // answers.
  const char* line_text =
      R"({"id":7,"employee_id":4,"employee_name":"أحمد","job_title":"بائع","phone":"",)"
      R"("pay_method":"bank","days_employed":28,"days_in_month":28,"base":450000,)"
      R"("allowances":50000,"overtime_minutes":90,"overtime_pay":6000,"absent_halfdays":1,)"
      R"("absence_deduction":8000,"bonus":10000,"other_deduction":0,"advance_deduction":20000,)"
      R"("insurance_employee":0,"insurance_employer":0,"net":488000,"paid":0,"note":""})";
  // dump() leaves Arabic as UTF-8 rather than escaping it, which is what lets the raw string
  // literals here match.
  EXPECT_EQ(routes::payroll_run_detail_json(sheet).dump(),
            std::string(R"({"summary":{"id":3,"year":2026,"month":2,"status":"draft",)"
                        R"("posted_on":null,"employees":1,"total_net":500000,"paid":0,)"
                        R"("remaining":500000,"total_cost":620000},"lines":[)") +
                line_text +
                R"(],"note":"","created_by":"المالك","approved_by":null,"approved_at":null})");

  // A copy, because sheet has to stay a draft for the redaction check at the end.
  payroll::PayrollRunDetail approved = sheet;
  approved.summary.status = payroll::RunStatus::Approved;
  approved.summary.posted_on = "2026-03-01";
  approved.approved_by = "المالك";
  approved.approved_at = "2026-03-01T12:00:00.000Z";
  auto a = routes::payroll_run_detail_json(approved);
  EXPECT_EQ(a["summary"]["status"], "approved");
  EXPECT_EQ(a["summary"]["posted_on"], "2026-03-01");
  EXPECT_EQ(a["approved_at"], "2026-03-01T12:00:00.000Z");

  // Rates are in basis points, hundredths of a percent: 13500 is 135%, 1100 is 11% and 1875 is
  // 18.75%. Whole numbers hold the quarter percent exactly.
  EXPECT_EQ(routes::payroll_settings_json({.overtime_rate_bps = 13500, .hours_per_day = 8,
                                           .insurance_employee_bps = 1100,
                                           .insurance_employer_bps = 1875})
                .dump(),
            R"({"overtime_rate_bps":13500,"hours_per_day":8,"insurance_employee_bps":1100,)"
            R"("insurance_employer_bps":1875})");
  EXPECT_EQ(routes::salary_payments_json(
                {{.id = 1, .at = "2026-03-02T10:00:00.000Z", .run_id = 3, .year = 2026,
                  .month = 2, .employee_id = 4, .employee_name = "أحمد", .amount = 488000,
                  .source = MoneySource::Treasury, .user_name = "المالك"}})
                .dump(),
            R"([{"id":1,"at":"2026-03-02T10:00:00.000Z","run_id":3,"year":2026,"month":2,)"
            R"("employee_id":4,"employee_name":"أحمد","amount":488000,"source":"treasury",)"
            R"("user_name":"المالك"}])");
  // owed stays 29750 beside a payment of 1000: the form reports both as given and does no
  // subtraction.
  EXPECT_EQ(routes::insurance_summary_json(
                {.owed = 29750,
                 .payments = {{.id = 2, .at = "2026-03-05T10:00:00.000Z", .amount = 1000,
                               .source = MoneySource::Drawer, .user_name = "مها", .note = ""}}})
                .dump(),
            R"({"owed":29750,"payments":[{"id":2,"at":"2026-03-05T10:00:00.000Z",)"
            R"("amount":1000,"source":"drawer","user_name":"مها","note":""}]})");
  EXPECT_EQ(routes::payslip_rows_json({{.run_id = 3, .year = 2026, .month = 2, .net = 488000,
                                        .paid = 100}})
                .dump(),
            R"([{"run_id":3,"year":2026,"month":2,"net":488000,"paid":100}])");

  payroll::Payslip no_phone{.year = 2026, .month = 2, .status = payroll::RunStatus::Draft,
                            .line = line(), .hire_date = "2025-01-10", .department = "",
                            .whatsapp = std::nullopt};
  EXPECT_EQ(routes::payslip_json(no_phone).dump(),
            std::string(R"({"year":2026,"month":2,"status":"draft","line":)") + line_text +
                R"(,"hire_date":"2025-01-10","department":"","whatsapp":null})");
  payroll::Payslip phoned = no_phone;
  phoned.whatsapp = messaging::WhatsappLink{.number = "201012345678", .text = "مرتب",
                                            .url = "https://wa.me/201012345678?text=x"};
  EXPECT_EQ(routes::payslip_json(phoned)["whatsapp"].dump(),
            R"({"number":"201012345678","text":"مرتب","url":"https://wa.me/201012345678?text=x"})");
  // Nothing of payroll is hidden from a cashier who may see it.
  auto text = routes::payroll_run_detail_json(sheet).dump();
  // nlohmann::json sorts object keys, unlike ordered_json, so the wanted text is the same sheet
  // with its keys in alphabetical order. Had strip_json dropped a key, its text would lack a
  // member and the comparison would fail.
  EXPECT_EQ(redact::strip_json(text), nlohmann::json::parse(text).dump());
}

TEST(PayrollForms, WeekHasSevenDaysSaturdayFirst) {
  hr::WeekSchedule w;
  // The sequence reads differently backwards and when shifted by a day, so a wrong first day or
  // direction would fail. It also brings up each of the four shift texts in the answer.
  w.week = {hr::DayShift::Full,    hr::DayShift::Morning, hr::DayShift::Evening,
            hr::DayShift::Off,     hr::DayShift::Full,    hr::DayShift::Full,
            hr::DayShift::Off};
  EXPECT_EQ(routes::week_schedule_json(w).dump(),
            R"({"week":["full","morning","evening","off","full","full","off"]})");
}

}  // namespace
}  // namespace tarvo::api
