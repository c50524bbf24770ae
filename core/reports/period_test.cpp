/*
 * Checks the period rules with fixed dates: which request texts are accepted or refused and with
 * which messages, where Cairo days begin in UTC, and how a period is worded. The expected messages
 * are written out again here, so a change of wording in the code must be made in these tests too.
 */
#include "core/reports/period.h"

#include <gtest/gtest.h>

namespace tarvo::reports {
namespace period_test {

using time::parse_date;

// Stands in for the current day, so cases with an absent or blank date give the same result
// whenever the tests run.
const time::Date kToday = *parse_date("2026-03-05");

// Gives an empty list for an accepted period, so one comparison covers both outcomes; it also
// fixes the order of the errors.
std::vector<std::string> fields_of(const Result<ReportPeriod>& r) {
  std::vector<std::string> out;
  if (r) return out;
  for (const auto& f : r.error().fields()) out.push_back(f.field + ": " + f.message);
  return out;
}

TEST(ReportPeriodCheck, DatesAndRefusals) {
  const std::string bad = "التاريخ مش مفهوم. اختاره من النتيجة.";
  const std::string order = "تاريخ النهاية لازم يكون بعد تاريخ البداية أو نفس اليوم.";
  const std::string span = "الفترة طويلة أوي. اختار 3 سنين بالكتير.";
  struct Case {
    std::optional<std::string> from, to;
    std::string want_from, want_to;
    std::vector<std::string> errors;
  };
  // An absent "from" becomes 2026-03-05, so a "to" of 2026-03-04 is refused as too early. The long
  // spans sit on both sides of the limit: 2021-01-01 to 2024-01-03 is 1097 days and passes,
  // 2024-01-04 makes 1098 and fails.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "2026-03-05", "2026-03-05", {}},
      {"  2026-01-05 ", "", "2026-01-05", "2026-03-05", {}},
      {"٢٠٢٦-٠١-٠٥", "2026-01-05", "2026-01-05", "2026-01-05", {}},
      {"2026/01/05", "2026-01-05", "", "", {"from: " + bad}},
      {"2026-01-05", "05-01-2026", "", "", {"to: " + bad}},
      {"2026-02-30", "x", "", "", {"from: " + bad, "to: " + bad}},
      {"2026-01-05", "2026-01-04", "", "", {"to: " + order}},
      {std::nullopt, "2026-03-04", "", "", {"to: " + order}},
      {"2024-01-01", "2027-01-01", "2024-01-01", "2027-01-01", {}},
      {"2024-01-01", "2027-01-02", "2024-01-01", "2027-01-02", {}},
      {"2024-01-01", "2027-01-03", "", "", {"from: " + span}},
      {"2021-01-01", "2024-01-03", "2021-01-01", "2024-01-03", {}},
      {"2021-01-01", "2024-01-04", "", "", {"from: " + span}},
      {"9999-12-31", "9999-12-31", "", "", {"from: " + bad, "to: " + bad}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from.value_or("-") + " .. " + c.to.value_or("-"));
    auto r = check_period(PeriodQuery{c.from, c.to, ReportBasis::Calendar}, kToday);
    EXPECT_EQ(fields_of(r), c.errors);
    if (c.errors.empty()) {
      // Stops the test before a failed result is dereferenced below.
      ASSERT_TRUE(r);
      EXPECT_EQ(time::format_date(r->from), c.want_from);
      EXPECT_EQ(time::format_date(r->to), c.want_to);
      EXPECT_EQ(r->basis, ReportBasis::Calendar);
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is(ErrorKind::Validation));
    }
  }
}

TEST(ReportPeriodBounds, CairoDayStartsMeetAndFollowSummerTime) {
  auto one = period_bounds(*parse_date("2026-01-05"), *parse_date("2026-01-05"));
  EXPECT_EQ(one.first, "2026-01-04T22:00:00.000Z");
  EXPECT_EQ(one.second, "2026-01-05T22:00:00.000Z");
  auto next = period_bounds(*parse_date("2026-01-06"), *parse_date("2026-01-06"));
  // The end of one day equals the start of the next, so with half-open bounds no moment is lost or
  // counted twice.
  EXPECT_EQ(next.first, one.second);
  // Midnight is skipped on 2026-04-24: the day starts when clocks jump.
  auto spring = period_bounds(*parse_date("2026-04-23"), *parse_date("2026-04-23"));
  EXPECT_EQ(spring.second, "2026-04-23T22:00:00.000Z");
  auto day = period_bounds(*parse_date("2026-04-24"), *parse_date("2026-04-24"));
  // Clocks go from 00:00 to 01:00 at UTC+3, which is 22:00 UTC the evening before, the same
  // instant that ends the 23rd.
  EXPECT_EQ(day.first, "2026-04-23T22:00:00.000Z");
}

// The isolate marks are written as escapes because they are invisible in an editor.
TEST(ReportPeriodLabel, OneDayAndRangeWithIsolatedDates) {
  ReportPeriod one{*parse_date("2026-01-05"), *parse_date("2026-01-05"), ReportBasis::BusinessDay};
  EXPECT_EQ(period_label(one),
            "يوم \u20662026-01-05\u2069 — حسب يوم الشغل (من فتح الدرج لقفل اليوم)");
  ReportPeriod range{*parse_date("2026-01-01"), *parse_date("2026-01-31"), ReportBasis::Calendar};
  EXPECT_EQ(period_label(range),
            "من \u20662026-01-01\u2069 لحد \u20662026-01-31\u2069 — حسب التاريخ (بتوقيت القاهرة)");
}

}  // namespace
}  // namespace tarvo::reports
