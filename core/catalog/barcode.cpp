/*
 * Checks typed barcodes and produces free internal ones, with check_digit serving both so that a
 * generated code passes validate. next_internal draws counter values until internal_code yields a
 * code that code_in_use does not find.
 */
#include "core/catalog/barcode.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/shop/settings.h"

namespace tarvo::barcode {

namespace {

bool allowed_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
         c == '.';
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

int check_digit(std::string_view body) {
  int sum = 0;
  int weight = 3;
  // For "200000000001" the sum is 1*3 + 2*1 = 5, so the digit is 5. The outer % 10 below turns 10
  // into 0 when the sum is a multiple of ten.
  for (auto it = body.rbegin(); it != body.rend(); ++it) {
    sum += (*it - '0') * weight;
    weight = weight == 3 ? 1 : 3;
  }
  return (10 - sum % 10) % 10;
}

Result<std::optional<std::string>> validate(std::string_view typed) {
  // Normalising comes first because the size check counts bytes, and an Arabic-Indic digit takes
  // two in UTF-8.
  std::string code = text::strip_whitespace(text::normalize_digits(typed));
  if (code.empty()) return std::optional<std::string>();
  if (code.size() < 4 || code.size() > 32 || !std::all_of(code.begin(), code.end(), allowed_char))
    return fail(error::validation_field_str("barcode", kShapeMessage));
  const auto n = code.size();
  // Digit strings of other lengths, such as 7 or 9, pass without a check digit.
  if (all_digits(code) && (n == 8 || n == 12 || n == 13 || n == 14)) {
    if (check_digit(std::string_view(code).substr(0, n - 1)) != code.back() - '0')
      return fail(error::validation_field_str("barcode", kCheckDigitMessage));
  }
  return std::optional<std::string>(std::move(code));
}

std::string internal_code(std::int64_t n) {
  std::string digits = std::to_string(n);
  std::string body = "20";
  // The guard stops the unsigned subtraction from wrapping when n has more than ten digits.
  if (digits.size() < 10) body.append(10 - digits.size(), '0');
  body += digits;
  body += static_cast<char>('0' + check_digit(body));
  return body;
}

Result<bool> code_in_use(Db& db, std::string_view code) {
  TRY(Stmt st, db.cached("SELECT 1 FROM variants WHERE barcode = ?1"));
  TRY(st.bind(code));
  return st.next();
}

Result<std::string> next_internal(Db& db) {
  for (;;) {
    // A number whose code is taken stays spent, so each retry moves on to the next one.
    TRY(std::int64_t n, settings::next_counter(db, kCounterKey, 1));
    if (n > kMaxInternal) return fail(CoreError::conflict(std::string(kExhaustedMessage)));
    if (n < 1) {
      // The system never stores a number below 1; a damaged one restarts the
      // range, whose codes in use are skipped below.
      TRY(settings::put(db, kCounterKey, "1"));
      continue;
    }
    std::string code = internal_code(n);
    TRY(bool used, code_in_use(db, code));
    if (!used) return code;
  }
}

}  // namespace tarvo::barcode
