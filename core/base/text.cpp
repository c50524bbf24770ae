/*
 * Rewrites UTF-8 text into the forms that are stored, compared or shown, mostly by walking it one
 * code point at a time with next_cp. The cleaning functions copy the source bytes of what they
 * keep, so ill-formed bytes pass through them unchanged, while name_key treats such bytes as a
 * word break. The phone checks first trim and fold digits to ASCII, because the later digit tests
 * know only '0' to '9', and they report failures on the field "phone". No state is kept between
 * calls.
 */
#include "core/base/text.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace tarvo::text {

namespace {

constexpr std::string_view kPhoneMissing = "اكتب رقم التليفون.";
constexpr std::string_view kPhoneMalformed = "رقم التليفون مش مكتوب صح. اكتبه زي 01012345678.";
constexpr std::string_view kMobileShape =
    "رقم الموبايل لازم يكون 11 رقم ويبدأ بـ 010 أو 011 أو 012 أو 015.";
constexpr std::string_view kLoosePhoneMalformed =
    "رقم التليفون مش مكتوب صح. اكتبه أرقام بس، زي 01012345678.";

// Decodes the code point at s[i] and advances i; an ill-formed sequence
// gives a negative value and advances past it.
inline UChar32 next_cp(std::string_view s, std::size_t& i) {
  UChar32 c;
  // ICU's macros index with signed 32-bit numbers, so a text must stay under 2 GiB. The caller
  // keeps i below s.size(), since U8_NEXT reads a byte before it looks at the length.
  auto len = static_cast<std::int32_t>(s.size());
  auto pos = static_cast<std::int32_t>(i);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), pos, len, c);
  i = static_cast<std::size_t>(pos);
  return c;
}

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// What never reaches a stored text: the C0 and C1 controls, and the explicit
// direction embeddings, overrides and isolates, since a lone one left in a
// name turns the rest of every line it is shown on around.
bool is_dropped_control(UChar32 c) {
  // Without the c >= 0 test, the negative value of an ill-formed sequence would pass c <= 0x1F and
  // its bytes would be dropped. Tab and newline fall in the first range too.
  return c >= 0 && (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
                    (c >= 0x2066 && c <= 0x2069));
}

// Drawn as nothing: the format class (zero-width spaces and joiners,
// direction marks, the word joiner, the byte order mark) and the soft hyphen,
// shown only where a line breaks at it.
bool is_invisible_format(UChar32 c) { return c == 0x00AD || u_charType(c) == U_FORMAT_CHAR; }

// Whether c leaves a mark a person sees; an ill-formed sequence is kept and
// shown as such.
bool is_visible(UChar32 c) {
  return c < 0 || !(u_isUWhiteSpace(c) || is_dropped_control(c) || is_invisible_format(c));
}

CoreError phone_error(std::string_view message) {
  return error::validation_field_str("phone", message);
}

bool is_alphanumeric(UChar32 c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto t = u_charType(c);
  // Number classes beyond plain digits count as well, so a superscript two stays part of a word in
  // a name key.
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// The full lower-case mapping of one character (may be several).
void append_lower(std::string& out, UChar32 c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return;
  }
  if (!u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED)) {
    append_utf8(out, c);
    return;
  }
  // One code point takes at most two UTF-16 units. The result can be longer than one character:
  // U+0130 becomes "i" followed by U+0307, hence the loop over dst.
  UChar src[2];
  std::int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, c);
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale is ICU's root locale, so the mapping does not change with the machine's
  // language, as a Turkish default would do to "I".
  std::int32_t m = u_strToLower(dst, 8, src, n, "", &status);
  if (U_FAILURE(status)) {
    append_utf8(out, u_tolower(c));
    return;
  }
  for (std::int32_t i = 0; i < m;) {
    UChar32 lc;
    U16_NEXT(dst, i, m, lc);
    append_utf8(out, lc);
  }
}

// Step 1 of the name key: marks dropped without a trace.
inline bool dropped_mark(UChar32 c) {
  return (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) || c == 0x0640 ||
         c == 0x0670 || (c >= 0x06D6 && c <= 0x06ED);
}

// Step 2: hamza and alef forms folded.
inline UChar32 fold_letter(UChar32 c) {
  // Final ya and ta marbuta are folded along with the hamza forms, so أحمد and احمد share a key,
  // and so do فاطمة and فاطمه.
  switch (c) {
    case 0x0622: case 0x0623: case 0x0625: case 0x0671: return 0x0627;
    case 0x0624: return 0x0648;
    case 0x0626: case 0x0649: return 0x064A;
    case 0x0629: return 0x0647;
    default: return c;
  }
}

// Digits of a converted text: Arabic-Indic and Persian to ASCII.
inline UChar32 fold_digit(UChar32 c) {
  if (c >= 0x0660 && c <= 0x0669) return '0' + (c - 0x0660);
  if (c >= 0x06F0 && c <= 0x06F9) return '0' + (c - 0x06F0);
  if (c == 0x066B) return '.';
  if (c == 0x066C) return ',';
  return c;
}

// Expects digits only. Ten digits starting "01" fail both tests: the mobile shape needs eleven,
// and the landline shape needs 2 to 9 after the zero.
bool mobile_or_landline(const std::string& n) {
  if (n.size() == 11 && n[0] == '0' && n[1] == '1' &&
      (n[2] == '0' || n[2] == '1' || n[2] == '2' || n[2] == '5'))
    return true;
  return (n.size() == 9 || n.size() == 10) && n[0] == '0' && n[1] >= '2' && n[1] <= '9';
}

}  // namespace

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
    } else {
      next_cp(s, i);
    }
    ++n;
  }
  return n;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// The result is a view into s and lives only as long as the text behind it. An ill-formed sequence
// stops the trimming at either end.
std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t i = b;
    UChar32 c = next_cp(s, i);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    b = i;
  }
  auto e = static_cast<std::int32_t>(s.size());
  // The backward walk has b as its floor, so a text of white space alone ends with e equal to b
  // and gives an empty view.
  while (e > static_cast<std::int32_t>(b)) {
    std::int32_t i = e;
    UChar32 c;
    U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), static_cast<std::int32_t>(b), i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    e = i;
  }
  return s.substr(b, static_cast<std::size_t>(e) - b);
}

std::string collapse_spaces(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  // A gap is only remembered here and written when the next kept character arrives, so no blank
  // appears at the start or the end.
  bool gap = false;
  bool seen = false;
  while (i < s.size()) {
    std::size_t start = i;
    UChar32 c = next_cp(s, i);
    // White space is tested before controls because tab and newline are both: "a", tab, "b" gives
    // "a b", while the other order would join them as "ab".
    if (c >= 0 && u_isUWhiteSpace(c)) {
      gap = true;
      continue;
    }
    if (is_dropped_control(c)) continue;
    if (gap && !out.empty()) out += ' ';
    gap = false;
    seen = seen || is_visible(c);
    out.append(s.substr(start, i - start));
  }
  // Invisible format characters were copied like letters; a result made of them alone is emptied
  // here.
  if (!seen) out.clear();
  return out;
}

std::string without_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    // An ill-formed sequence is kept as it came.
    if (is_dropped_control(next_cp(s, i))) continue;
    out.append(s.substr(start, i - start));
  }
  return out;
}

// Controls go first, since trim would stop at one and leave the blanks behind it. A tab or newline
// inside the text is removed, not replaced by a blank. The trimmed view points into a temporary,
// so it is copied within the same expression.
std::string clean(std::string_view s) { return std::string(trim(without_controls(s))); }

std::string clean_name(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const UChar32 c = next_cp(s, i);
    if (is_dropped_control(c)) continue;
    // Done before the trim below, so a separator at either end disappears instead of leaving a
    // blank.
    if (c == 0x2028 || c == 0x2029) out += ' ';
    else out.append(s.substr(start, i - start));
  }
  if (shows_nothing(out)) return {};
  return std::string(trim(out));
}

bool shows_nothing(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (is_visible(next_cp(s, i))) return false;
  return true;
}

void normalize_digits(std::string_view s, std::string& out) {
  // This may reallocate out, so s must not be a view of it.
  out.reserve(out.size() + s.size());
  for (std::size_t i = 0; i < s.size();) {
    // Bytes can be compared without decoding because D9 and DB are lead bytes, which do not occur
    // inside another well-formed character. D9 A5 D9 A0 becomes "50".
    auto b = static_cast<unsigned char>(s[i]);
    // Every converted character is two bytes, D9 A0-AC or DB B0-B9.
    if (b == 0xD9 && i + 1 < s.size()) {
      auto b2 = static_cast<unsigned char>(s[i + 1]);
      if (b2 >= 0xA0 && b2 <= 0xA9) { out += static_cast<char>('0' + (b2 - 0xA0)); i += 2; continue; }
      if (b2 == 0xAB) { out += '.'; i += 2; continue; }
      if (b2 == 0xAC) { out += ','; i += 2; continue; }
    } else if (b == 0xDB && i + 1 < s.size()) {
      auto b2 = static_cast<unsigned char>(s[i + 1]);
      if (b2 >= 0xB0 && b2 <= 0xB9) { out += static_cast<char>('0' + (b2 - 0xB0)); i += 2; continue; }
    }
    out += s[i++];
  }
}

std::string normalize_digits(std::string_view s) {
  std::string out;
  normalize_digits(s, out);
  return out;
}

// Checks only where commas stand; other characters count as digits, so the caller still has to
// validate them.
bool commas_group_thousands(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  auto dot = s.find('.');
  if (dot != std::string_view::npos && s.find(',', dot) != std::string_view::npos) return false;
  std::string_view whole = s.substr(0, dot);
  std::size_t first = whole.find(',');
  if (first == std::string_view::npos) return true;
  if (first == 0 || first > 3) return false;
  // Each step covers a comma and three characters. "1,500" has its comma at 1 and ends exactly at
  // 5, so it passes; "1,50" is too short for the step; in "12,3456" the second step lands on "6"
  // instead of a comma.
  for (std::size_t i = first; i < whole.size(); i += 4) {
    if (whole[i] != ',' || i + 4 > whole.size()) return false;
    for (std::size_t k = i + 1; k < i + 4; ++k)
      if (whole[k] == ',') return false;
  }
  return true;
}

std::string grouped(std::string_view figure) {
  std::string_view s = figure;
  const bool minus = !s.empty() && s[0] == '-';
  if (minus) s.remove_prefix(1);
  const std::size_t dot = s.find('.');
  const std::string_view whole = s.substr(0, dot);
  const std::string_view part = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  const auto digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Text that already has commas fails the digit test and comes back unchanged, so grouping twice
  // does no harm.
  if (whole.empty() || !digits(whole) || (dot != std::string_view::npos && (part.empty() || !digits(part))))
    return std::string(figure);
  std::string out = minus ? "-" : "";
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: "20001" gets one at i = 2,
    // with three left, giving "20,001". The sign was set aside, so "-125" does not become "-,125".
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  if (dot != std::string_view::npos) out.append(s.substr(dot));
  return out;
}

std::string grouped(std::int64_t n) { return grouped(std::to_string(n)); }

std::string strip_commas(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != ',') out += c;
  return out;
}

std::string strip_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    UChar32 c = next_cp(s, i);
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    out.append(s.substr(start, i - start));
  }
  return out;
}

std::optional<std::string> strip_number_separators(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    UChar32 c = next_cp(s, i);
    if (c == ' ' || c == 0x00A0 || c == 0x200E || c == 0x200F) continue;
    if (c == 0x066C) c = ',';
    if (c == ',') {
      out += ',';
      continue;
    }
    out.append(s.substr(start, i - start));
  }
  // Each run of digits, commas and points is one number to the comma rule
  // of typed numbers; signs and brackets around it stay out of the run.
  auto in_number = [](char c) { return is_ascii_digit(c) || c == ',' || c == '.'; };
  // Digits must be ASCII by now; with Arabic-Indic digits the run would be the lone comma, which
  // is refused. Blanks are already gone, so "1 500,000" is tested as "1500,000" and refused too.
  std::string_view v = out;
  for (std::size_t i = 0; i < v.size();) {
    if (!in_number(v[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < v.size() && in_number(v[end])) ++end;
    if (!commas_group_thousands(v.substr(i, end - i))) return std::nullopt;
    i = end;
  }
  return strip_commas(out);
}

std::string digits_only(std::string_view s) {
  std::string out;
  for (char c : s)
    if (is_ascii_digit(c)) out += c;
  return out;
}

// Reduces the typed forms of an Egyptian number to one with a leading zero, then tests its shape
// once at the end. Foreign numbers leave early with their "+".
Result<std::string> normalize_mobile(std::string_view typed) {
  std::string t;
  normalize_digits(trim(typed), t);
  if (t.empty()) return fail(phone_error(kPhoneMissing));
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    bool ok = is_ascii_digit(c) || c == ' ' || c == '(' || c == ')' || c == '-' || c == '.' ||
              (c == '+' && i == 0);
    if (!ok) return fail(phone_error(kPhoneMalformed));
  }
  std::string d = digits_only(t);
  std::string n;
  bool plus = t[0] == '+';
  if (plus || d.starts_with("00")) {
    // A leading "00" means the same as "+". "0020 101 234 5678" gives p = "201012345678" and then
    // n = "01012345678".
    std::string p = plus ? d : d.substr(2);
    if (p.starts_with("20")) {
      n = "0" + p.substr(2);
    } else if (p.size() >= 8 && p.size() <= 15 && p[0] != '0') {
      return "+" + p;
    } else {
      return fail(phone_error(kPhoneMalformed));
    }
  } else if (d.size() == 10 && d[0] == '1') {
    // Restores a lost leading zero: "1012345678" becomes "01012345678".
    n = "0" + d;
  } else if (d.size() == 12 && d.starts_with("201")) {
    n = "0" + d.substr(2);
  } else {
    n = d;
  }
  if (mobile_or_landline(n)) return n;
  // A number that starts like a mobile but has a wrong prefix or length gets the message about the
  // mobile shape.
  if (n.starts_with("01")) return fail(phone_error(kMobileShape));
  return fail(phone_error(kPhoneMalformed));
}

Result<std::string> normalize_egyptian_mobile(std::string_view typed) {
  TRY(std::string n, normalize_mobile(typed));
  // A foreign number starts with "+" and a landline has at most ten digits, so neither passes.
  if (n.size() == 11 && n.starts_with("01")) return n;
  return fail(phone_error(kMobileShape));
}

Result<std::string> check_phone(std::string_view typed) {
  std::string t;
  normalize_digits(trim(typed), t);
  if (t.empty()) return t;
  std::size_t count = 0;
  for (char c : t) {
    if (is_ascii_digit(c)) ++count;
    else if (c != ' ' && c != '+' && c != '-') return fail(phone_error(kLoosePhoneMalformed));
  }
  // Only digits are counted; blanks and signs inside the number stay in the returned text.
  if (count < 7 || count > 15) return fail(phone_error(kLoosePhoneMalformed));
  return t;
}

// Expects the output of normalize_mobile: "01012345678" becomes "201012345678", and a foreign
// number just loses its "+". Other characters are not removed, and an empty text gives "20".
std::string phone_for_whatsapp(std::string_view canonical) {
  if (canonical.starts_with('+')) return std::string(canonical.substr(1));
  std::size_t z = 0;
  while (z < canonical.size() && canonical[z] == '0') ++z;
  return "20" + std::string(canonical.substr(z));
}

// "Al-Nour  Co." gives "al nour co": the hyphen and the blanks each set gap, and the final point
// sets one that is never written. A name with no letters or digits gives an empty key.
std::string name_key(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool gap = false;
  for (std::size_t i = 0; i < name.size();) {
    UChar32 c = next_cp(name, i);
    if (c < 0) {
      gap = true;
      continue;
    }
    c = fold_digit(c);
    // Skipped before the letter test and without touching gap, so a diacritic inside a word
    // neither splits it nor stays in the key.
    if (dropped_mark(c)) continue;
    c = fold_letter(c);
    if (is_alphanumeric(c)) {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      append_lower(out, c);
    } else {
      gap = true;
    }
  }
  return out;
}

int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

void hex_lower(std::span<const std::uint8_t> bytes, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
}

void append_utf8(std::string& out, char32_t code_point) {
  char buf[4];
  std::int32_t n = 0;
  UBool err = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), n, 4, static_cast<UChar32>(code_point), err);
  if (!err) out.append(buf, static_cast<std::size_t>(n));
}

std::string like_contains(std::string_view s) {
  std::string out = "%";
  for (char c : s) {
    // The backslash is escaped too, being the escape character itself: "50%_a" becomes
    // "%50\%\_a%". An empty s gives "%%", which matches any text.
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

}  // namespace tarvo::text
