/*
 * Turns typed text into canonical phone numbers and amounts, and instants into UTC or Cairo text.
 * The phone and amount readers first trim Unicode white space and turn Arabic digits into ASCII,
 * so their later checks can go byte by byte; refused input comes back as a validation error. The
 * time helpers share one zone pointer, found on first use.
 */
#include "core/stopgap.h"

#include <date/date.h>
#include <date/tz.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include <sstream>

namespace tarvo::stopgap {
namespace {

// i must be inside s. U8_NEXT passes at least one byte even on ill-formed UTF-8, where c is
// negative and so no white space, which keeps trim's loops moving.
bool is_ws_at(std::string_view s, std::size_t i, std::size_t* len) {
  UChar32 c;
  std::int32_t off = static_cast<std::int32_t>(i);
  U8_NEXT(s.data(), off, static_cast<std::int32_t>(s.size()), c);
  *len = static_cast<std::size_t>(off) - i;
  return c >= 0 && u_isUWhiteSpace(c);
}

const date::time_zone* cairo() {
  static const date::time_zone* z = date::locate_zone("Africa/Cairo");
  return z;
}

}  // namespace

std::string trim(std::string_view s) {
  std::size_t b = 0, len = 0;
  while (b < s.size() && is_ws_at(s, b, &len)) b += len;
  // last_end stays just after the last character that is not white space: for " a b " b is 1 and
  // last_end 4, giving "a b".
  std::size_t e = b, last_end = b;
  while (e < s.size()) {
    bool ws = is_ws_at(s, e, &len);
    e += len;
    if (!ws) last_end = e;
  }
  return std::string(s.substr(b, last_end - b));
}

// Other characters, ill-formed bytes included, are copied as they were: "١٢٫٥" becomes "12.5".
std::string normalize_digits(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::int32_t i = 0, n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c >= 0x0660 && c <= 0x0669) out.push_back(static_cast<char>('0' + (c - 0x0660)));
    else if (c >= 0x06F0 && c <= 0x06F9) out.push_back(static_cast<char>('0' + (c - 0x06F0)));
    else if (c == 0x066B) out.push_back('.');
    else if (c == 0x066C) out.push_back(',');
    else out.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

std::size_t code_points(std::string_view s) {
  std::size_t count = 0;
  std::int32_t i = 0, n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    ++count;
  }
  return count;
}

// Gives an 11-digit mobile, a 9 or 10-digit number starting 02 to 09, or "+" and 8 to 15 digits
// for another country code. "+20 101 234 5678", "00201012345678" and "1012345678" all become
// "01012345678".
Result<std::string> normalize_mobile(std::string_view typed) {
  static constexpr std::string_view kBad = "رقم التليفون مش مكتوب صح. اكتبه زي 01012345678.";
  std::string t = normalize_digits(trim(typed));
  if (t.empty()) return fail(error::validation_field("phone", "اكتب رقم التليفون."));
  std::string d;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9') d.push_back(c);
    else if (c == '+' && i == 0) continue;
    else if (c == ' ' || c == '(' || c == ')' || c == '-' || c == '.') continue;
    else return fail(error::validation_field("phone", std::string(kBad)));
  }
  std::string n;
  bool intl = t[0] == '+';
  std::string p;
  if (intl) p = d;
  else if (d.starts_with("00")) { intl = true; p = d.substr(2); }
  if (intl) {
    if (p.starts_with("20")) n = "0" + p.substr(2);
    else if (p.size() >= 8 && p.size() <= 15 && p[0] != '0') return "+" + p;
    else return fail(error::validation_field("phone", std::string(kBad)));
  } else if (d.size() == 10 && d[0] == '1') {
    n = "0" + d;
  } else if (d.size() == 12 && d.starts_with("201")) {
    n = "0" + d.substr(2);
  } else {
    n = d;
  }
  if (n.size() == 11 && (n.starts_with("010") || n.starts_with("011") || n.starts_with("012") ||
                         n.starts_with("015")))
    return n;
  // The second digit is at least 2 here, so a mobile of the wrong length, such as 0101234567, goes
  // on to the message about 11 digits.
  if ((n.size() == 9 || n.size() == 10) && n[0] == '0' && n[1] >= '2' && n[1] <= '9') return n;
  if (n.starts_with("01"))
    return fail(error::validation_field(
        "phone", "رقم الموبايل لازم يكون 11 رقم ويبدأ بـ 010 أو 011 أو 012 أو 015."));
  return fail(error::validation_field("phone", std::string(kBad)));
}

// Looser than normalize_mobile: an empty field is accepted as "", and spaces, + and - inside the
// text are kept. Only digits count towards the 7 to 15.
Result<std::string> check_phone(std::string_view typed) {
  std::string t = normalize_digits(trim(typed));
  if (t.empty()) return t;
  std::size_t digits = 0;
  bool ok = true;
  for (char c : t) {
    if (c >= '0' && c <= '9') ++digits;
    else if (c != ' ' && c != '+' && c != '-') ok = false;
  }
  if (!ok || digits < 7 || digits > 15)
    return fail(error::validation_field(
        "phone", "رقم التليفون مش مكتوب صح. اكتبه أرقام بس، زي 01012345678."));
  return t;
}

// Takes what normalize_mobile returned: "01012345678" becomes "201012345678", while a "+" number
// already holds its country code and only loses the sign.
std::string phone_for_whatsapp(std::string_view c) {
  if (c.starts_with("+")) return std::string(c.substr(1));
  while (c.starts_with("0")) c.remove_prefix(1);
  return "20" + std::string(c);
}

// Gives the amount in hundredths, without floating point: "1,250.5" is 125050. Either side of the
// dot may be empty, so "5." is 500 and ".5" is 50.
Result<std::int64_t> parse_amount(std::string_view typed) {
  auto malformed = [&] {
    return fail(error::validation_field(
        "amount", fmt::format("المبلغ \"{}\" مش مكتوب صح. اكتبه بالشكل ده: 125.50", typed)));
  };
  std::string t = normalize_digits(trim(typed));
  std::string s;
  for (char c : t)
    if (c != ',') s.push_back(c);
  if (s.empty()) return malformed();
  bool neg = false;
  // The sign is kept apart until the end, since the whole part of "-0.50" is 0 and cannot carry
  // it. A second "-" fails the digit check.
  if (s[0] == '-') {
    neg = true;
    s.erase(0, 1);
    if (s.empty()) return malformed();
  }
  // Both halves of a lone dot are empty, so it would otherwise pass as 0.
  if (s == ".") return malformed();
  std::string pounds = s, decimals;
  if (auto dot = s.find('.'); dot != std::string::npos) {
    pounds = s.substr(0, dot);
    decimals = s.substr(dot + 1);
  }
  for (char c : pounds + decimals)
    if (c < '0' || c > '9') return malformed();
  if (decimals.size() >= 3)
    return fail(error::validation_field(
        "amount", "المبلغ فيه أكتر من رقمين بعد العلامة. القرش هو أصغر وحدة."));
  std::int64_t p = 0;
  for (char c : pounds)
    if (__builtin_mul_overflow(p, 10, &p) || __builtin_add_overflow(p, c - '0', &p))
      return malformed();
  std::int64_t frac = 0;
  if (decimals.size() == 1) frac = (decimals[0] - '0') * 10;
  if (decimals.size() == 2) frac = (decimals[0] - '0') * 10 + (decimals[1] - '0');
  std::int64_t v = 0;
  if (__builtin_mul_overflow(p, 100, &v) || __builtin_add_overflow(v, frac, &v)) return malformed();
  return neg ? -v : v;
}

Result<std::int64_t> parse_amount_field(std::string_view typed, std::string_view field,
                                        std::string_view label) {
  if (trim(typed).empty())
    return fail(error::validation_field(std::string(field), fmt::format("اكتب {}.", label)));
  TRY(std::int64_t v, parse_amount(typed));
  if (v < 0)
    return fail(error::validation_field(std::string(field),
                                        fmt::format("{} ما ينفعش يكون بالسالب.", label)));
  // The limit is in hundredths: 1,000,000.00 is the greatest amount accepted.
  if (v > 100'000'000)
    return fail(error::validation_field(std::string(field),
                                        fmt::format("{} كبير أوي. راجع الرقم.", label)));
  return v;
}

// Flooring to milliseconds makes %S print three decimals, as in 2026-01-15T22:00:00.000Z.
std::string rfc3339(std::chrono::system_clock::time_point t) {
  return date::format("%Y-%m-%dT%H:%M:%SZ", std::chrono::floor<std::chrono::milliseconds>(t));
}

std::string now_rfc3339() { return rfc3339(std::chrono::system_clock::now()); }

std::string cairo_day_start_utc(std::chrono::year_month_day d) {
  using namespace std::chrono;
  date::local_days ld{date::days{sys_days(d).time_since_epoch().count()}};
  auto info = cairo()->get_info(ld);
  date::sys_seconds inst;
  // A clock change can skip midnight; the day then starts when the new offset begins. When
  // midnight comes twice, the first offset gives the earlier one. At +02:00, 2026-01-15 starts at
  // 2026-01-14T22:00:00.000Z.
  if (info.result == date::local_info::nonexistent) inst = info.second.begin;
  else inst = date::sys_seconds{ld.time_since_epoch() - info.first.offset};
  return date::format("%Y-%m-%dT%H:%M:%S.000Z", inst);
}

std::optional<std::string> cairo_wall_clock(std::string_view text) {
  std::istringstream in{std::string(text)};
  date::sys_time<std::chrono::milliseconds> tp;
  std::chrono::minutes off{0};
  in >> date::parse("%FT%T%Ez", tp, off);
  // A text ending in Z has no numeric offset and fails the first form; the stream needs its fail
  // bit cleared and its text set again before the second try. Either way tp is UTC, as parse
  // subtracts the offset.
  if (in.fail()) {
    in.clear();
    in.str(std::string(text));
    in >> date::parse("%FT%TZ", tp);
    if (in.fail()) return std::nullopt;
  }
  auto z = date::make_zoned(cairo(), std::chrono::floor<std::chrono::seconds>(tp));
  return date::format("%Y-%m-%d %H:%M:%S", z.get_local_time());
}

}  // namespace tarvo::stopgap
