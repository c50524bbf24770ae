/*
 * Turns instants into fixed-width UTC text and back, maps them to the Cairo calendar and reads
 * dates as people type them. The parsers check the form by hand, ask the calendar whether a full
 * date exists, and report failure through the return value. Cairo conversions take their offset
 * from one zone pointer. Finding a day's start goes the other way, from local midnight to UTC, and
 * has to deal with midnights that repeat or do not exist. Apart from that pointer, the state kept
 * between calls is the cache a caller passes in.
 */
#include "core/base/time.h"

#include <date/date.h>
#include <date/tz.h>

#include <array>

#include "core/base/text.h"

namespace tarvo::time {

namespace chr = std::chrono;

namespace {

// The lookup runs on the first call, and the language makes that initialisation safe across
// threads. locate_zone throws when the database lacks the zone; the pointer then stays unset and
// the next call tries again.
const date::time_zone* cairo_zone() {
  static const date::time_zone* zone = date::locate_zone("Africa/Cairo");
  return zone;
}

// date:: and std:: durations differ only in representation type; the zone
// library speaks date::sys_time over std::chrono clocks.
date::sys_time<chr::milliseconds> to_date(Instant t) {
  return date::sys_time<chr::milliseconds>{t.time_since_epoch()};
}

// Writes exactly two characters and no terminator, so 7 becomes "07". v must be below 100, or the
// first character is no digit.
inline void put2(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

inline void put_date(char* p, Date d) {
  int y = static_cast<int>(d.year());
  // The year is forced into four digits so that the text keeps its ten characters: a negative year
  // is written as 0000, and above 9999 the upper digits are lost.
  unsigned uy = static_cast<unsigned>(y < 0 ? 0 : y) % 10000;
  put2(p, uy / 100);
  put2(p + 2, uy % 100);
  p[4] = '-';
  put2(p + 5, static_cast<unsigned>(d.month()));
  p[7] = '-';
  put2(p + 8, static_cast<unsigned>(d.day()));
}

// Reads exactly n ASCII digits at s[pos]; false when any is not a digit.
inline bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  // The bounds are checked here, so callers may ask for digits past the end of a short text. On
  // failure out keeps its old value. Callers ask for at most four digits, so v cannot overflow.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

chr::system_clock::time_point now_utc() { return chr::system_clock::now(); }

std::string format_timestamp(Instant t) {
  // floor, not a cast towards zero, keeps the time of day non-negative before 1970: one
  // millisecond before the epoch becomes 1969-12-31 with 23:59:59.999 left over.
  auto day = chr::floor<chr::days>(t);
  Date d{day};
  chr::hh_mm_ss<chr::milliseconds> hms{t - day};
  // The writes below fill each index from 0 to 23, so no NUL remains. A change to one position
  // shifts the ones after it.
  std::string out(kTimestampLength, '\0');
  char* p = out.data();
  put_date(p, d);
  p[10] = 'T';
  put2(p + 11, static_cast<unsigned>(hms.hours().count()));
  p[13] = ':';
  put2(p + 14, static_cast<unsigned>(hms.minutes().count()));
  p[16] = ':';
  put2(p + 17, static_cast<unsigned>(hms.seconds().count()));
  p[19] = '.';
  // Milliseconds need three digits: 7 gives '0' from the division and "07" from put2.
  auto ms = static_cast<unsigned>(hms.subseconds().count());
  p[20] = static_cast<char>('0' + ms / 100);
  put2(p + 21, ms % 100);
  p[23] = 'Z';
  return out;
}

std::string now_rfc3339() { return format_timestamp(chr::floor<chr::milliseconds>(now_utc())); }

std::optional<OffsetInstant> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The size test has to come before s[4] and the later indexing. Twenty characters is the
  // shortest valid form: nineteen for date and time and one for Z. It also covers the fixed
  // positions up to 18 read below.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) ||
      s[7] != '-' || !digits(s, 8, 2, d))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, sec))
    return std::nullopt;
  Date date{chr::year{y}, chr::month{static_cast<unsigned>(mo)},
            chr::day{static_cast<unsigned>(d)}};
  // Second 60 is RFC 3339's leap second.
  if (!date.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  std::size_t pos = 19;
  chr::microseconds frac{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    std::int64_t us = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // The first six digits count; later ones are consumed but not added, which cuts to
      // microseconds and keeps us from overflowing however long the fraction is.
      if (pos - start < 6) us = us * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Scales a short fraction up to microseconds: ".5" leaves us at 5 with one digit read, and
    // five multiplications make it 500000.
    for (std::size_t n = pos - start; n < 6; ++n) us *= 10;
    frac = chr::microseconds{us};
  }
  // A zone is required. A time that ends right after its fraction stops here, before s[pos] is
  // read.
  if (pos >= s.size()) return std::nullopt;
  chr::minutes offset{0};
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    // Success of the first digits call shows that pos + 2 exists, so the colon's position needs a
    // bounds check of its own before it is read.
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = chr::minutes{oh * 60 + om};
    if (s[pos] == '-') offset = -offset;
    // Sign, two digits, colon and two digits make six characters.
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // Second 60 is simply added, so 23:59:60 becomes 00:00:00 of the next day. Subtracting the
  // offset then gives UTC: 11:15:02 written with +02:00 is 09:15:02.
  auto local = chr::sys_days{date} + chr::hours{h} + chr::minutes{mi} + chr::seconds{sec} + frac;
  return OffsetInstant{local - offset, offset};
}

std::string format_date(Date d) {
  std::string out(10, '\0');
  put_date(out.data(), d);
  return out;
}

std::optional<Date> parse_date(std::string_view s) {
  int y, m, d;
  // With the length fixed at ten, the two dashes can be indexed directly. Year 0000 passes here,
  // whereas parse_ymd starts at year 1.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4, y) ||
      !digits(s, 5, 2, m) || !digits(s, 8, 2, d))
    return std::nullopt;
  Date date{chr::year{y}, chr::month{static_cast<unsigned>(m)}, chr::day{static_cast<unsigned>(d)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

std::optional<Date> parse_ymd(std::string_view s) {
  int part[3] = {0, 0, 0};
  std::size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      part[k] = part[k] * 10 + (s[i] - '0');
      ++i;
      // Checked after each digit, so a long run stops at the fifth digit of a year or the third of
      // a month or day, before the int could overflow.
      if (i - start > (k == 0 ? 4u : 2u)) return std::nullopt;
    }
    if (i == start) return std::nullopt;
    if (k < 2) {
      if (i >= s.size() || s[i] != '-') return std::nullopt;
      ++i;
    }
  }
  // Anything after the day is refused, a trailing blank included.
  if (i != s.size() || part[0] < 1) return std::nullopt;
  Date date{chr::year{part[0]}, chr::month{static_cast<unsigned>(part[1])},
            chr::day{static_cast<unsigned>(part[2])}};
  if (!date.ok()) return std::nullopt;
  return date;
}

std::optional<Date> parse_typed_date(std::string_view s) {
  // The converted text is a temporary that lives until parse_ymd has returned, and the resulting
  // date holds no view into it.
  return parse_ymd(text::normalize_digits(text::trim(s)));
}

CairoTime to_cairo(Instant utc) {
  // Asking by UTC instant gives one definite offset, even in an hour the wall clock shows twice.
  // In January 22:30 UTC plus two hours is 00:30 on the next Cairo day.
  auto info = cairo_zone()->get_info(to_date(utc));
  chr::seconds off{info.offset.count()};
  return CairoTime{utc, LocalTime{utc.time_since_epoch() + off}, off};
}

LocalTime to_cairo_naive(Instant utc) { return to_cairo(utc).local; }

Date cairo_date(Instant utc) { return to_cairo(utc).date(); }

std::string cairo_words(Instant utc) {
  static constexpr std::array<std::string_view, 12> kMonths{
      "يناير", "فبراير", "مارس",  "أبريل",  "مايو",   "يونيو",
      "يوليو", "أغسطس", "سبتمبر", "أكتوبر", "نوفمبر", "ديسمبر"};
  const LocalTime local = to_cairo_naive(utc);
  const auto day = chr::floor<chr::days>(local);
  const chr::year_month_day d{day};
  // Seconds are cut, not rounded: 7:01:51 is shown as 7:01.
  const chr::hh_mm_ss hms{chr::floor<chr::minutes>(local - day)};
  const auto hour = hms.hours().count();
  // Hours 0 and 12 both read as 12, and 13 reads as 1.
  const auto twelve = hour % 12 == 0 ? 12 : hour % 12;
  const auto minute = hms.minutes().count();
  std::string out = std::to_string(static_cast<unsigned>(d.day())) + " ";
  out += kMonths[static_cast<unsigned>(d.month()) - 1];
  out += " " + std::to_string(static_cast<int>(d.year())) + " في " + std::to_string(twelve) + ":";
  out += (minute < 10 ? "0" : "") + std::to_string(minute);
  out += hour < 12 ? " ص" : " م";
  return out;
}

Date today() { return cairo_date(chr::floor<chr::milliseconds>(now_utc())); }

Instant cairo_day_start(Date d) {
  // The day count carries the date from the standard calendar type into the zone library's own
  // local time type.
  auto midnight = date::local_seconds{date::days{chr::sys_days{d}.time_since_epoch().count()}};
  auto info = cairo_zone()->get_info(midnight);
  auto local_ms = chr::milliseconds{midnight.time_since_epoch()};
  switch (info.result) {
    case date::local_info::unique:
      // first.offset is the only offset; for ambiguous it is the one before
      // the change, which gives the earlier of the two instants.
    case date::local_info::ambiguous:
      return Instant{local_ms - chr::milliseconds{info.first.offset}};
    case date::local_info::nonexistent:
      // Clocks jump over midnight: the day begins when they jump.
      return Instant{chr::milliseconds{info.second.begin.time_since_epoch()}};
  }
  // Reached only if result holds none of the three enumerators; the answer is then the same as for
  // a unique midnight.
  return Instant{local_ms - chr::milliseconds{info.first.offset}};
}

std::string cairo_day_start_utc(Date d) { return format_timestamp(cairo_day_start(d)); }

std::optional<Date> utc_to_cairo_date(CairoDateCache& cache, std::string_view text) {
  std::uint64_t key = 0;
  // The length is tested first, since shorter text has no index 23. A lower-case t or z misses the
  // cache and takes the slow path.
  bool keyed = text.size() == kTimestampLength && text[10] == 'T' && text[23] == 'Z';
  if (keyed) {
    // The zeros matter: digits leaves its output alone on failure, and the key is computed before
    // keyed is looked at again.
    int y = 0, mo = 0, d = 0, h = 0;
    keyed = digits(text, 0, 4, y) && digits(text, 5, 2, mo) && digits(text, 8, 2, d) &&
            digits(text, 11, 2, h);
    // Packs date and hour as decimal digits: hour 22 of 2026-01-31 gives 2026013122. Ten digits
    // can exceed 32 bits, hence the 64-bit key.
    key = ((static_cast<std::uint64_t>(y) * 100 + mo) * 100 + d) * 100 + h;
    if (keyed) {
      auto it = cache.map_.find(key);
      if (it != cache.map_.end()) return it->second;
    }
  }
  auto parsed = parse_rfc3339(text);
  if (!parsed) return std::nullopt;
  Date date = cairo_date(chr::floor<chr::milliseconds>(parsed->utc));
  // Only successes are kept, so a malformed text never hides a valid one of
  // the same hour.
  if (keyed) cache.map_.emplace(key, date);
  return date;
}

std::expected<std::optional<Date>, std::string> parse_expiry_date(std::string_view raw) {
  std::string s;
  // normalize_digits appends, so s has to start out empty.
  text::normalize_digits(text::trim(raw), s);
  // Blank text is a success that holds no date, which callers must tell apart from both a date and
  // an error.
  if (s.empty()) return std::optional<Date>();
  auto malformed = [] { return std::unexpected(std::string(kExpiryMalformed)); };

  std::array<std::string_view, 3> parts;
  std::size_t n = 0;
  std::size_t start = 0;
  // The loop runs one step past the last character so that the end of the text closes the last
  // part: "31/12/2027" gives 31, 12 and 2027. The parts are views into s, which must stay
  // unchanged from here on.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '/' || s[i] == '-' || s[i] == '.') {
      // Stops a fourth part before it is written past the end of the array.
      if (n == parts.size()) return malformed();
      parts[n++] = std::string_view(s).substr(start, i - start);
      start = i + 1;
    }
  }
  std::array<int, 3> v{};
  for (std::size_t i = 0; i < n; ++i) {
    // An empty part comes from doubled or outer separators, as in "31//2027". Four digits at most
    // also keep the value well inside an int.
    if (parts[i].empty() || parts[i].size() > 4) return malformed();
    if (!digits(parts[i], 0, parts[i].size(), v[i])) return malformed();
  }
  if (n != 2 && n != 3) return malformed();

  // Four digits in front mean the year comes first; otherwise the last part is the year. A
  // two-digit year such as 27 becomes 2027, and a year of one or three digits is refused.
  bool year_first = parts[0].size() == 4;
  std::size_t yi = year_first ? 0 : n - 1;
  int year = v[yi];
  if (!year_first) {
    if (parts[yi].size() == 2) year += 2000;
    else if (parts[yi].size() != 4) return malformed();
  }
  // The year is judged before month and day, so a text wrong in both gets the message about the
  // year.
  if (year < 2000 || year > 2100) return std::unexpected(std::string(kExpiryYearRange));

  if (n == 3) {
    int month = v[1];
    int day = year_first ? v[2] : v[0];
    // The ranges come before the casts, because a part may be as large as 9999 and chrono's month
    // and day are unspecified above 255. ok() then refuses days such as 31/2.
    if (month < 1 || month > 12 || day < 1 || day > 31) return malformed();
    Date date{chr::year{year}, chr::month{static_cast<unsigned>(month)},
              chr::day{static_cast<unsigned>(day)}};
    if (!date.ok()) return malformed();
    return std::optional<Date>(date);
  }
  int month = year_first ? v[1] : v[0];
  if (month < 1 || month > 12) return malformed();
  // Lets the calendar find the month's length, so 2/2028 gives the 29th.
  chr::year_month_day_last last{chr::year{year},
                                chr::month_day_last{chr::month{static_cast<unsigned>(month)}}};
  return std::optional<Date>(Date{last});
}

}  // namespace tarvo::time
