// core/base/text.h
//
// Turns what people type on an Arabic keyboard into the forms the system
// compares and stores: ASCII digits, canonical phone numbers and name keys
// (the form under which names collide when spelt with or without hamzas,
// diacritics or punctuation). Unicode classes come from ICU; every length
// limit of the system counts code points (`code_points`).
//
// Pure functions, safe from any thread. Text is UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace tarvo::text {

// Number of Unicode code points (an ill-formed byte sequence counts as one).
std::size_t code_points(std::string_view s);

bool is_white_space(char32_t c);

// Without Unicode white space at both ends.
std::string_view trim(std::string_view s);
// "%" + s + "%" with \, % and _ escaped, for LIKE ... ESCAPE '\'.
std::string like_contains(std::string_view s);
// The words of s (split at runs of Unicode white space, U+2028 and U+2029
// among it) joined by single blanks, the characters `without_controls` drops
// dropped: how names of people and firms are stored. A name that shows
// nothing (`shows_nothing`) gives the empty text.
std::string collapse_spaces(std::string_view s);

// Without control characters (U+0000-U+001F, U+007F-U+009F) and explicit
// direction controls (U+202A-U+202E, U+2066-U+2069) anywhere. The implicit
// marks (U+200E, U+200F) stay.
std::string without_controls(std::string_view s);
// What a stored text (a note, an address) keeps of what was typed: without
// control characters, then trimmed.
std::string clean(std::string_view s);
// How a name that keeps its inner spacing is stored: `clean`, with U+2028
// and U+2029 as spaces (a line break inside a name breaks the receipt and
// the list row); the empty text for a name that shows nothing.
std::string clean_name(std::string_view s);
// Whether a person sees nothing of s: it holds only white space, the
// characters `without_controls` drops and invisible format characters
// (Unicode's format class, U+200B-U+200F, U+2060, U+FEFF, U+061C and U+180E
// among them, and U+00AD). Only this test sets format characters aside: a
// name with visible letters keeps them.
bool shows_nothing(std::string_view s);

// Appends s to out with Arabic-Indic and Persian digits as ASCII digits,
// U+066B as "." and U+066C as ","; nothing else changes.
void normalize_digits(std::string_view s, std::string& out);
std::string normalize_digits(std::string_view s);

// Whether every comma of a typed number (digits already ASCII, an optional
// leading sign) separates groups of exactly three digits before the point:
// "1,500", "12,345.50" and "1,000,000" do, "1,50", "5,5", "1,5,0",
// "12,3456" and ",5" do not. A number without a comma passes. Read as 15, a
// counted "1,5" would become fifteen pieces or 15.00.
bool commas_group_thousands(std::string_view s);
std::string strip_commas(std::string_view s);
// A count or a quantity as a person reads it in a text: grouped by
// thousands as amounts are ("20,001", "-1,250", "1,500.5"); a text that is
// not a plain figure (digits, a leading "-", a fraction) stays as it is.
std::string grouped(std::string_view figure);
std::string grouped(std::int64_t n);
// Without any Unicode white-space character.
std::string strip_whitespace(std::string_view s);
// Without spaces, U+00A0, U+200E, U+200F and the commas (",", U+066C)
// that group thousands as commas_group_thousands has it; none when any
// other comma stands in a number ("1,50" is not read as 150).
std::optional<std::string> strip_number_separators(std::string_view s);
// Only the ASCII digits, in order.
std::string digits_only(std::string_view s);

// The canonical phone number: an 11-digit Egyptian mobile (010, 011, 012,
// 015), a 9- or 10-digit landline ("0" then 2-9), or "+" and 8-15 digits
// for a foreign number. Validation on the field "phone" otherwise.
Result<std::string> normalize_mobile(std::string_view typed);
// The same reading, but only an 11-digit Egyptian mobile passes (suppliers
// are reached on their mobiles); a landline or a foreign number gets the
// mobile-shape message.
Result<std::string> normalize_egyptian_mobile(std::string_view typed);

// The looser check for phones that are only shown or printed: empty, or
// digits, spaces, "+" and "-" with 7 to 15 digits; gives the trimmed text
// with ASCII digits.
Result<std::string> check_phone(std::string_view typed);

// International digits for a click-to-chat link.
std::string phone_for_whatsapp(std::string_view canonical);

// Lower-case letters and digits, words separated by one space.
std::string name_key(std::string_view name);

// Appends one code point as UTF-8; a surrogate or a value past U+10FFFF
// appends nothing.
void append_utf8(std::string& out, char32_t code_point);

// Appends two lower-case hex digits per byte.
void hex_lower(std::span<const std::uint8_t> bytes, std::string& out);

// The value (0-63) of one character of the standard Base64 alphabet; -1 for
// any other character, padding included. Each decoder keeps its own rules
// for padding and leftover bits.
int base64_digit(char c);

}  // namespace tarvo::text
