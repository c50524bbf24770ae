// core/catalog/barcode.h
//
// The two rules behind variants.barcode: how a typed or scanned code is
// normalised and checked (GS1 check digit for the all-digit EAN/UPC/GTIN
// lengths), and how the shop's own internal codes are numbered: "20" (the
// GS1 in-store range), ten digits of the counter `barcode.next_internal`
// and a check digit, skipping codes that an item already carries.
//
// validate, check_digit and internal_code are pure. next_internal advances
// the counter and runs inside the caller's transaction, so the number and
// the item's new code are stored together or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::barcode {

inline constexpr std::string_view kCounterKey = "barcode.next_internal";
inline constexpr std::int64_t kMaxInternal = 9'999'999'999;

inline constexpr std::string_view kShapeMessage =
    "الباركود لازم يكون من 4 لـ 32 حرف أو رقم (من غير مسافات أو رموز غريبة).";
inline constexpr std::string_view kCheckDigitMessage =
    "الباركود ده فيه رقم غلط (رقم التحقق في الآخر مش مظبوط). امسحه تاني بالقارئ أو راجع الأرقام.";
inline constexpr std::string_view kExhaustedMessage =
    "خلصت الأرقام المتاحة للباركود الداخلي. كلّم الدعم.";

// Arabic-Indic digits made Latin and every white-space character removed;
// empty gives no barcode. Otherwise 4 to 32 ASCII letters, digits, "-" and
// "." (case kept), and 8, 12, 13 or 14 digits must end in their check
// digit. Failures are Validation on the field "barcode".
Result<std::optional<std::string>> validate(std::string_view typed);

// The GS1 mod-10 check digit of a body of ASCII digits: weights 3, 1, 3...
// from the right.
int check_digit(std::string_view body);

// "20" + n zero-padded to ten digits + its check digit.
std::string internal_code(std::int64_t n);

// True when some variant (stopped ones too) already carries the code.
Result<bool> code_in_use(Db& db, std::string_view code);

// A free internal code; Conflict once the ten-digit range is used up.
Result<std::string> next_internal(Db& db);

}  // namespace tarvo::barcode
