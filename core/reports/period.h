// core/reports/period.h
//
// The period of every report that covers a stretch of days: Cairo dates
// from..to and a basis. Under business_day an invoice belongs to the day
// its drawer shift was opened (a sale after midnight in a drawer opened the
// evening before counts on the evening's day); under calendar to the Cairo
// date it was completed. A return counts on its own day in either basis.
// Pure functions apart from the SQL clauses the report queries embed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/base/time.h"

namespace tarvo::reports {

enum class ReportBasis : std::uint8_t { BusinessDay, Calendar };
std::string_view basis_key(ReportBasis b);

// The period part of a report request as the routes read it.
struct PeriodQuery {
  std::optional<std::string> from;
  std::optional<std::string> to;
  ReportBasis basis = ReportBasis::BusinessDay;
};

// After check_period: from <= to, at most 1097 days apart.
struct ReportPeriod {
  time::Date from;
  time::Date to;
  ReportBasis basis = ReportBasis::BusinessDay;
  bool operator==(const ReportPeriod&) const = default;
};

// A date of the request: absent or blank gives `fallback`; otherwise the
// trimmed text with Arabic digits read as ASCII must be a "%Y-%m-%d" date,
// else a field error is appended and none is given.
std::optional<time::Date> parse_report_date(std::vector<FieldError>& errors, std::string_view field,
                                            const std::optional<std::string>& input,
                                            time::Date fallback);

// Every problem of the request at once, "from" before "to".
Result<ReportPeriod> check_period(const PeriodQuery& query, time::Date today);

// Half-open UTC bounds: the day start of from, the day start of the day
// after to.
std::pair<std::string, std::string> period_bounds(time::Date from, time::Date to);

// The selection clause of a basis over the invoices alias `i`, ?1 and ?2
// the bounds. A compile-time constant per basis.
std::string_view basis_clause(ReportBasis b);

// "يوم ⁦2026-01-05⁩ — ..." or "من ... لحد ... — ..." with the basis text.
std::string period_label(const ReportPeriod& p);
// A date as "%Y-%m-%d" between left-to-right isolate marks.
std::string wrapped_date(time::Date d);

}  // namespace tarvo::reports
