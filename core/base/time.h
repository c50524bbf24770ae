// core/base/time.h
//
// How the system writes instants and which calendar day they belong to.
// Every stored instant is UTC text of one fixed 24-character form
// (2026-01-31T09:15:02.123Z), so comparing the texts compares the instants.
// Every calendar date a user sees is a date on the shop's wall clock in
// Cairo (the fixed zone Africa/Cairo from the system's tz database, never
// the machine's own zone setting).
//
// No shared state apart from the zone table, which is read once: safe from
// any thread. A CairoDateCache belongs to one caller and one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvo::time {

using Instant = std::chrono::sys_time<std::chrono::milliseconds>;
using Date = std::chrono::year_month_day;
using LocalTime = std::chrono::local_time<std::chrono::milliseconds>;

inline constexpr std::size_t kTimestampLength = 24;

// ---- Timestamps (UTC) ----

// The current instant.
std::chrono::system_clock::time_point now_utc();
// The current instant as timestamp text, the fraction cut to milliseconds.
std::string now_rfc3339();
// The timestamp text of an instant (years 0 to 9999).
std::string format_timestamp(Instant t);

// An RFC 3339 instant together with the offset it was written with.
struct OffsetInstant {
  std::chrono::sys_time<std::chrono::microseconds> utc;
  std::chrono::minutes offset{0};
  bool operator==(const OffsetInstant&) const = default;
};
// None when the text is not RFC 3339 ("T", "t" or a space between date and
// time, "Z"/"z" or a numeric offset, any number of fraction digits; digits
// past microseconds are cut).
std::optional<OffsetInstant> parse_rfc3339(std::string_view text);

// ---- Calendar dates ----

// "YYYY-MM-DD".
std::string format_date(Date d);
// A strict "YYYY-MM-DD" that names an existing day; none otherwise.
std::optional<Date> parse_date(std::string_view text);
// A typed date read as year-month-day: a year of 1 to 4 digits (0001 to
// 9999, so it can always be written back and stored), a month and a day of
// 1 or 2 digits ("2024-3-5"), naming an existing day. Nothing is trimmed.
std::optional<Date> parse_ymd(std::string_view text);
// A date as a user typed it: parse_ymd after trimming white space and
// turning Arabic-Indic digits into ASCII ones.
std::optional<Date> parse_typed_date(std::string_view text);

// ---- Cairo ----

struct CairoTime {
  Instant utc;
  LocalTime local;             // Cairo wall clock
  std::chrono::seconds offset;  // +2 h or +3 h
  Date date() const { return Date{std::chrono::floor<std::chrono::days>(local)}; }
};

CairoTime to_cairo(Instant utc);
LocalTime to_cairo_naive(Instant utc);
Date cairo_date(Instant utc);
// An instant on the Cairo clock in the screens' words:
// "18 ديسمبر 2026 في 7:01 ص" (a 12-hour clock, ص before noon, م after).
std::string cairo_words(Instant utc);
// The current Cairo calendar date.
Date today();

// The first instant whose Cairo date is `d`: Cairo midnight, the earlier one
// when midnight repeats, and the moment clocks jump forward when summer time
// skips midnight (2026-04-24 starts at 2026-04-23T22:00:00.000Z).
Instant cairo_day_start(Date d);
std::string cairo_day_start_utc(Date d);

// Cairo dates of stored instants, looked up per UTC hour: every instant of
// one UTC hour has one Cairo date, so each hour is converted once.
class CairoDateCache {
 public:
  std::size_t size() const { return map_.size(); }

 private:
  friend std::optional<Date> utc_to_cairo_date(CairoDateCache& cache, std::string_view text);
  std::unordered_map<std::uint64_t, Date> map_;
};

// The Cairo date of an RFC 3339 text, or none when it is not one. Texts of
// the stored form go through the cache; any other form is converted every
// time.
std::optional<Date> utc_to_cairo_date(CairoDateCache& cache, std::string_view text);

// ---- Typed expiry dates ----

inline constexpr std::string_view kExpiryMalformed =
    "التاريخ مش مكتوب صح. اكتبه كده: 31/12/2027 أو 12/2027.";
inline constexpr std::string_view kExpiryYearRange = "السنة لازم تكون بين 2000 و 2100.";

// Day/month/year, month/year (the month's last day) or year-first forms
// with "/", "-" or "."; an empty text is no expiry. The error is the message
// the caller attaches to its own field.
std::expected<std::optional<Date>, std::string> parse_expiry_date(std::string_view text);

}  // namespace tarvo::time
