// core/base/money.h
//
// Amounts are signed 64-bit counts of piasters (100 to the pound), never
// floating point; rates are basis points (10000 = 100%). Every amount a user
// types goes through one reader with one set of Arabic messages; every sum is
// checked; products with rates and weights use 128-bit intermediates and
// round half away from zero; a proportional split always adds up to its
// total to the piaster.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/payment_method.h"

namespace tarvo::money {

// The largest amount a required amount field accepts: 1,000,000.00 pounds.
inline constexpr std::int64_t kMaxFieldAmount = 100'000'000;

// Strict reader: "125.50", "1,250", ".5", "-0.05", Arabic-Indic digits and
// separators. Validation on the field "amount" when malformed or finer than
// a piaster.
Result<std::int64_t> parse_amount(std::string_view text);

// A required amount between 0 and kMaxFieldAmount; `label` is the field's
// Arabic name in the messages.
Result<std::int64_t> parse_amount_field(std::string_view text, std::string_view field,
                                        std::string_view label);

// None for an empty text; a bad one adds its field error to `list`.
std::optional<std::int64_t> collect_optional_amount(std::vector<FieldError>& list,
                                                    std::string_view field,
                                                    std::string_view text,
                                                    std::string_view label);

// Lenient reader for other programs' spreadsheets: any number of decimals,
// rounded half away from zero to the piaster; none when not an amount.
std::optional<std::int64_t> try_parse_amount(std::string_view text);

// Checked arithmetic; leaving the 64-bit range is an Internal error.
Result<std::int64_t> add(std::int64_t a, std::int64_t b);
Result<std::int64_t> sub(std::int64_t a, std::int64_t b);
Result<std::int64_t> mul(std::int64_t a, std::int64_t b);

Result<std::int64_t> sum(std::span<const std::int64_t> amounts);

// The checked sum of one amount per element: sum_of(lines, [](auto& l) { return l.amount; }).
template <class Range, class Proj>
Result<std::int64_t> sum_of(const Range& items, Proj proj) {
  std::int64_t total = 0;
  for (const auto& item : items) {
    TRY(total, add(total, static_cast<std::int64_t>(proj(item))));
  }
  return total;
}

// Payment lines (anything with .method and .amount): all of them, or only
// the part put on the customer's account.
template <class Range>
Result<std::int64_t> sum_payments(const Range& lines) {
  return sum_of(lines, [](const auto& l) { return l.amount; });
}
template <class Range>
Result<std::int64_t> sum_credit(const Range& lines) {
  return sum_of(lines, [](const auto& l) {
    return l.method == PaymentMethod::Credit ? static_cast<std::int64_t>(l.amount) : std::int64_t{0};
  });
}

// Splits `total` over the weights (0 or less counts as 0) by largest
// remainder; the shares keep the weights' order and add up to `total`.
// With no positive weight the first line takes everything.
std::vector<std::int64_t> allocate(std::int64_t total, std::span<const std::int64_t> weights);

// amount x rate / 10000, half away from zero.
std::int64_t percent_of(std::int64_t amount, std::int64_t rate_bps);

// The part of a rate-inclusive amount that the rate added: amount x rate /
// (10000 + rate), on 128 bits, half away from zero. A rate of -10000 or less
// leaves no divisor and gives 0; callers keep their rates in 0..10000.
std::int64_t inclusive_part(std::int64_t amount, std::int64_t rate_bps);

// part / whole in basis points, half away from zero; none when whole is 0.
std::optional<std::int64_t> ratio_bps(std::int64_t part, std::int64_t whole);

// part / whole in basis points rounded up, so a share is never shown below
// what it is; capped at INT64_MAX. With no whole (0 or less): 0 when there
// is no part, else 100%.
std::int64_t ratio_bps_up(std::int64_t part, std::int64_t whole);

// A percent text in basis points: digits, at most one "." and two decimals
// ("33.5" -> 3350, ".5" -> 50, "10." -> 1000), Arabic-Indic digits allowed,
// white space around it ignored. None when it is not one (signs, "%",
// commas, an empty text). No range check: each caller keeps its own bounds.
std::optional<std::int64_t> parse_percent_bps(std::string_view text);

// "-12.05", "0.05", "0.00": no grouping, two decimals.
std::string format_plain(std::int64_t amount);

std::string_view payment_method_label(PaymentMethod method, bool is_return);

}  // namespace tarvo::money
