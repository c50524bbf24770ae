/*
 * Turns the optional date texts of a report request into a checked period, and a period into UTC
 * bounds, an SQL condition and an Arabic label. check_period reads both dates through
 * parse_report_date, which appends to one shared error list, and builds a period only if that list
 * stays empty. The texts from period_bounds fill the two placeholders of the basis_clause
 * condition, lower bound first.
 */
#include "core/reports/period.h"

#include <chrono>

#include "core/base/text.h"

namespace tarvo::reports {

namespace chr = std::chrono;

namespace {

constexpr std::string_view kUnreadable = "التاريخ مش مفهوم. اختاره من النتيجة.";
constexpr std::string_view kToBeforeFrom = "تاريخ النهاية لازم يكون بعد تاريخ البداية أو نفس اليوم.";
constexpr std::string_view kTooLong = "الفترة طويلة أوي. اختار 3 سنين بالكتير.";

// Tests when the shift opened and not completed_at, so a sale made after midnight stays with its
// shift's day.
constexpr std::string_view kBusinessDayClause =
    "i.status = 'completed' AND i.shift_id IN (SELECT id FROM shifts WHERE opened_at >= ?1 AND "
    "opened_at < ?2)";
constexpr std::string_view kCalendarClause =
    "i.status = 'completed' AND i.kind IN ('sale', 'return') AND i.completed_at >= ?1 AND "
    "i.completed_at < ?2";

}  // namespace

std::string_view basis_key(ReportBasis b) {
  return b == ReportBasis::Calendar ? "calendar" : "business_day";
}

std::optional<time::Date> parse_report_date(std::vector<FieldError>& errors, std::string_view field,
                                            const std::optional<std::string>& input,
                                            time::Date fallback) {
  if (!input) return fallback;
  const std::string_view trimmed = text::trim(*input);
  if (trimmed.empty()) return fallback;
  auto d = time::parse_ymd(text::normalize_digits(trimmed));
  // The last date has no next day to end a period on.
  if (!d || *d == chr::year_month_day{chr::year{9999}, chr::December, chr::day{31}}) {
    error::push_field(errors, field, kUnreadable);
    return std::nullopt;
  }
  return d;
}

Result<ReportPeriod> check_period(const PeriodQuery& query, time::Date today) {
  std::vector<FieldError> errors;
  auto from = parse_report_date(errors, "from", query.from, today);
  auto to = parse_report_date(errors, "to", query.to, today);
  // The span needs both dates; if one was refused, its own error is already in the list.
  if (from && to) {
    const auto span = (chr::sys_days{*to} - chr::sys_days{*from}).count();
    if (span < 0) error::push_field(errors, "to", kToBeforeFrom);
    else if (span >= 1098) error::push_field(errors, "from", kTooLong);
  }
  if (!errors.empty()) return fail(CoreError::validation(std::move(errors)));
  // An empty error list means both optionals hold a date, so dereferencing them is sound.
  return ReportPeriod{*from, *to, query.basis};
}

std::pair<std::string, std::string> period_bounds(time::Date from, time::Date to) {
  // Going through sys_days carries the added day over month and year ends.
  const time::Date after{chr::sys_days{to} + chr::days{1}};
  return {time::cairo_day_start_utc(from), time::cairo_day_start_utc(after)};
}

std::string_view basis_clause(ReportBasis b) {
  return b == ReportBasis::Calendar ? kCalendarClause : kBusinessDayClause;
}

std::string wrapped_date(time::Date d) {
  return "\u2066" + time::format_date(d) + "\u2069";
}

std::string period_label(const ReportPeriod& p) {
  const std::string basis = p.basis == ReportBasis::Calendar
                                ? "حسب التاريخ (بتوقيت القاهرة)"
                                : "حسب يوم الشغل (من فتح الدرج لقفل اليوم)";
  if (p.from == p.to) return "يوم " + wrapped_date(p.from) + " — " + basis;
  return "من " + wrapped_date(p.from) + " لحد " + wrapped_date(p.to) + " — " + basis;
}

}  // namespace tarvo::reports
