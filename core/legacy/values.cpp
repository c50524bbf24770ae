/*
 * Cleans the text of a cell first and then parses it strictly, giving nullopt for what does not
 * fit. Amounts, codes and written dates are trimmed and get ASCII digits before parsing; names and
 * tiers are compared through text::name_key, applied to both sides. quantity builds on the text
 * that strip_currency returns, and cell_date sends Number cells to excel_serial_date and Text
 * cells to date_by. The one thing kept between calls is the constant word list of is_pseudo_name.
 */
#include "core/legacy/values.h"

#include <array>
#include <charconv>
#include <ostream>
#include <chrono>
#include <vector>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/files/spreadsheet.h"

namespace tarvo::legacy {
namespace {

// The parts are views into key, so the string behind it must outlive them. Two blanks in a row
// give an empty word; a blank at the end gives none.
std::vector<std::string_view> words(std::string_view key) {
  std::vector<std::string_view> out;
  while (!key.empty()) {
    auto sp = key.find(' ');
    out.push_back(key.substr(0, sp));
    if (sp == std::string_view::npos) break;
    key.remove_prefix(sp + 1);
  }
  return out;
}

// True for an empty string as well, so callers check for emptiness themselves.
bool all_digits(std::string_view s) {
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  return true;
}

// An empty what would be found at the same place forever, so callers must pass a non-empty one.
void remove_all(std::string& s, std::string_view what) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

// first, second and third name the slot of v that each written field fills: "2025-12-31" with 2,
// 1, 0 gives v = {31, 12, 2025}. The last field takes all that is left, so a third separator ends
// up in it and fails the digit check.
std::optional<time::Date> date_by(std::string_view w, int first, int second, int third,
                                  char sep) {
  // Fields in the order they are written: 0 day, 1 month, 2 year.
  std::array<int, 3> order{first, second, third};
  std::array<int, 3> v{};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t end = i < 2 ? w.find(sep, pos) : w.size();
    if (end == std::string_view::npos || end == pos) return std::nullopt;
    auto part = w.substr(pos, end - pos);
    // A year has exactly four digits, a day or month one or two. The numbers are thus too short to
    // overflow, and from_chars needs no check.
    if (!all_digits(part) || part.size() > (order[i] == 2 ? 4 : 2)) return std::nullopt;
    if (order[i] == 2 && part.size() != 4) return std::nullopt;
    std::from_chars(part.data(), part.data() + part.size(), v[order[i]]);
    pos = end + 1;
  }
  using namespace std::chrono;
  year_month_day d{year(v[2]), month(static_cast<unsigned>(v[1])), day(static_cast<unsigned>(v[0]))};
  if (!d.ok()) return std::nullopt;
  return d;
}

}  // namespace

std::string value_text(const LegacyCell& c) {
  switch (c.kind) {
    case LegacyCell::Kind::Empty: return {};
    case LegacyCell::Kind::Date: return spreadsheet::date_text(c.date);
    default: return std::string(text::trim(c.text));
  }
}

void PrintTo(const LegacyCell& c, std::ostream* os) {
  switch (c.kind) {
    case LegacyCell::Kind::Empty: *os << "Empty"; return;
    case LegacyCell::Kind::Text: *os << "Text(\"" << c.text << "\")"; return;
    case LegacyCell::Kind::Number: *os << "Number(\"" << c.text << "\")"; return;
    case LegacyCell::Kind::Date: *os << "Date(" << time::format_date(c.date) << ")"; return;
  }
}

bool has_content(const LegacyCell& c) {
  if (c.kind == LegacyCell::Kind::Number || c.kind == LegacyCell::Kind::Date) return true;
  return c.kind == LegacyCell::Kind::Text && !text::trim(c.text).empty();
}

std::optional<std::string_view> tier_from_text(std::string_view t) {
  std::string key = text::name_key(t);
  auto has = [&](std::initializer_list<std::string_view> ws) {
    for (auto w : ws)
      if (key.find(text::name_key(w)) != std::string::npos) return true;
    return false;
  };
  // The half tier has to be asked first: its Arabic phrases contain the plain word for wholesale,
  // and "half wholesale" contains "wholesale".
  if (has({"نصف جمله", "نص جمله", "half"})) return "half_wholesale";
  if (has({"جمله", "wholesale", "اخر سعر شراء", "سعر الشراء"})) return "wholesale";
  if (has({"مستهلك", "قطاعي", "تجزئه", "retail", "consumer"})) return "retail";
  return std::nullopt;
}

bool is_pseudo_name(std::string_view name) {
  // Whole words, so that a real customer called فرعون or كاشف is not taken
  // for a branch or a cash box; the article form (المخزن) counts too.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (std::string_view w : {"نقدي", "نقدى", "عجز", "زياده", "زيادة", "مخزن", "فرع", "كاش",
                               "صندوق", "cash", "shortage", "surplus"})
      k.push_back(text::name_key(w));
    return k;
  }();
  std::string key = text::name_key(name);
  for (auto w : words(key)) {
    std::string_view bare = w;
    // The size check keeps a word that is nothing but the article from becoming empty.
    if (bare.starts_with("ال") && bare.size() > 4) bare.remove_prefix(4);  // two 2-byte letters
    for (const auto& k : keys)
      if (w == k || bare == k) return true;
  }
  return false;
}

namespace values {

std::optional<std::string> strip_currency(std::string_view raw) {
  std::string t = text::normalize_digits(text::trim(raw));
  for (std::string_view w : {"ج.م", "جم", "جنيه", "EGP", "egp", "LE", "L.E"}) remove_all(t, w);
  // Removing a word leaves its blank behind: "EGP 45" is now " 45". This step has to take that
  // blank too, as the digit check below would refuse it.
  auto stripped = text::strip_number_separators(t);
  if (!stripped) return std::nullopt;  // a comma that groups no thousands: not a number
  t = std::move(*stripped);
  bool negative = false;
  std::string_view s = t;
  if (s.size() > 1 && s.front() == '(' && s.back() == ')') {
    negative = true;
    s = s.substr(1, s.size() - 2);
  } else if (s.size() > 1 && s.back() == '-') {
    negative = true;
    // With a minus at both ends just the front one goes, so "-300-" becomes "300-" and fails the
    // digit check.
    if (s.front() == '-') s.remove_prefix(1);
    else s.remove_suffix(1);
  } else if (s.starts_with('-')) {
    negative = true;
    s.remove_prefix(1);
  } else if (s.starts_with('+')) {
    s.remove_prefix(1);
  }
  auto dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  // One side of the point may be empty, so "5." and ".5" pass and "." does not. In "1.2.3" the
  // second point falls into frac and is refused.
  if (whole.empty() && frac.empty()) return std::nullopt;
  if (!all_digits(whole) || !all_digits(frac)) return std::nullopt;
  return (negative ? "-" : "") + std::string(s);
}

std::optional<std::string> strip_currency(const LegacyCell& c) {
  if (c.kind != LegacyCell::Kind::Text && c.kind != LegacyCell::Kind::Number) return std::nullopt;
  return strip_currency(c.text);
}

std::optional<LegacyQuantity> quantity(const LegacyCell& c) {
  auto raw = strip_currency(c);
  if (!raw) return std::nullopt;
  // s views the string in raw, so raw is moved into the result only at the end.
  std::string_view s = *raw;
  LegacyQuantity q;
  q.negative = s.starts_with('-');
  if (q.negative) s.remove_prefix(1);
  auto dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  if (!whole.empty()) {
    auto r = std::from_chars(whole.data(), whole.data() + whole.size(), q.whole);
    if (r.ec != std::errc() || r.ptr != whole.data() + whole.size()) return std::nullopt;
  }
  if (dot != std::string_view::npos)
    for (char ch : s.substr(dot + 1))
      if (ch != '0') q.fractional = true;
  if (q.negative) q.whole = -q.whole;
  // "-0" is no negative quantity, but "-0.5" is: its whole part is 0, and the flag alone carries
  // the sign.
  if (q.whole == 0) q.negative = q.negative && q.fractional;
  q.raw = std::move(*raw);
  return q;
}

std::optional<time::Date> excel_serial_date(std::string_view t) {
  std::string_view head = t.substr(0, t.find('.'));
  std::int64_t n = 0;
  if (head.empty()) return std::nullopt;
  auto r = std::from_chars(head.data(), head.data() + head.size(), n);
  if (r.ec != std::errc() || r.ptr != head.data() + head.size()) return std::nullopt;
  if (n < 36526 || n > 73051) return std::nullopt;
  using namespace std::chrono;
  // Day 1 is not 1900-01-01 from this base because Excel counts a 29 February 1900 that never was;
  // from day 61 on, 1899-12-30 gives the right date.
  return year_month_day(sys_days(year(1899) / December / 30) + days(n));
}

std::optional<time::Date> cell_date(const LegacyCell& c) {
  switch (c.kind) {
    case LegacyCell::Kind::Empty: return std::nullopt;
    case LegacyCell::Kind::Date: return c.date;
    case LegacyCell::Kind::Number: return excel_serial_date(text::trim(c.text));
    case LegacyCell::Kind::Text: break;
  }
  std::string t = text::normalize_digits(text::trim(c.text));
  std::string_view w = t;
  auto end = w.find_first_of(" \t\r\n");
  w = w.substr(0, end);
  // The order of the two dash forms cannot change a result: a year needs four digits and a day has
  // at most two, so no text fits both.
  if (auto d = date_by(w, 0, 1, 2, '/')) return d;
  if (auto d = date_by(w, 2, 1, 0, '-')) return d;
  return date_by(w, 0, 1, 2, '-');
}

std::optional<CodeName> split_code_name(std::string_view raw) {
  std::string t = text::normalize_digits(text::trim(raw));
  std::string_view s = t;
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n < 1 || n > 13) return std::nullopt;
  std::size_t at = n, seps = 0;
  for (;;) {
    if (at < s.size() && s[at] == ' ') { ++at; ++seps; continue; }
    if (s.substr(at).starts_with("\xC2\xA0")) { at += 2; ++seps; continue; }
    break;
  }
  if (seps == 0) return std::nullopt;
  auto rest = text::trim(s.substr(at));
  if (rest.empty()) return std::nullopt;
  // Both parts come from the normalized text, so Arabic-Indic digits inside the name are ASCII now
  // too.
  return CodeName{std::string(s.substr(0, n)), std::string(rest), seps == 1};
}

bool is_valid_gtin(std::string_view t) {
  if (!all_digits(t)) return false;
  if (t.size() != 8 && t.size() != 12 && t.size() != 13 && t.size() != 14) return false;
  // Weights run from the digit left of the check digit, 3 first, so one loop serves the four
  // lengths. For 96385074 the sum is 21+0+15+8+9+6+27 = 86, and 10 - 6 = 4 is the last digit. The
  // outer % 10 turns 10 into 0.
  int sum = 0, weight = 3;
  for (std::size_t i = t.size() - 1; i-- > 0;) {
    sum += (t[i] - '0') * weight;
    weight = weight == 3 ? 1 : 3;
  }
  return (10 - sum % 10) % 10 == t.back() - '0';
}

std::string format_money(std::int64_t piasters) { return money::format_plain(piasters); }

}  // namespace values
}  // namespace tarvo::legacy
