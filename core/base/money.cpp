/*
 * Reads typed amounts into piasters, does checked and proportional arithmetic on them, and writes
 * them back as plain text. The strict and the lenient reader share split_amount and combine and
 * part ways only over a third decimal: one refuses it, the other rounds by it. Field readers add
 * presence and range checks on top of the strict one. The rate and split functions widen to 128
 * bits before multiplying, so the product of two 64-bit values cannot overflow, and narrow again
 * at the end. No state is kept between calls.
 */
#include "core/base/money.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <numeric>

#include "core/base/text.h"

namespace tarvo::money {

namespace {

using i128 = __int128;

constexpr std::string_view kTooPrecise = "المبلغ فيه أكتر من رقمين بعد العلامة. القرش هو أصغر وحدة.";

CoreError malformed(std::string_view typed) {
  return error::validation_field(
      "amount", fmt::format("المبلغ \"{}\" مش مكتوب صح. اكتبه بالشكل ده: 125.50", typed));
}

// The shared front of both readers (trim, digits, commas, sign, split at the
// first point, digits only). Gives false when malformed.
struct Pieces {
  bool negative = false;
  std::string_view pounds;
  std::string_view decimals;
};

// The views in `out` point into `buf`, so the caller must keep `buf` alive and unchanged while it
// uses them. "-1,250.50" leaves "1250" and "50" with `negative` set.
bool split_amount(std::string_view typed, std::string& buf, Pieces& out) {
  buf.clear();
  std::string_view trimmed = text::trim(typed);
  text::normalize_digits(trimmed, buf);
  // Has to come before the commas are erased; afterwards "1,5" would pass as 15.
  if (!text::commas_group_thousands(buf)) return false;
  buf.erase(std::remove(buf.begin(), buf.end(), ','), buf.end());
  std::string_view s = buf;
  if (s.empty()) return false;
  if (s[0] == '-') {
    out.negative = true;
    s.remove_prefix(1);
    if (s.empty()) return false;
  }
  auto dot = s.find('.');
  out.pounds = s.substr(0, dot);
  out.decimals = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  // One side of the point may be empty, so "5." and ".5" pass, but "." and "-." do not.
  if (dot != std::string_view::npos && out.pounds.empty() && out.decimals.empty()) return false;
  for (char c : out.pounds)
    if (c < '0' || c > '9') return false;
  for (char c : out.decimals)
    if (c < '0' || c > '9') return false;
  return true;
}

// pounds x 100 + piasters, checked; false when it leaves the 64-bit range.
bool combine(std::string_view pounds, std::int64_t piasters, std::int64_t& out) {
  std::int64_t p = 0;
  for (char c : pounds) {
    // Each step is checked, as a long run of digits can leave the range before the final
    // multiplication by 100.
    if (__builtin_mul_overflow(p, 10, &p) || __builtin_add_overflow(p, c - '0', &p)) return false;
  }
  if (__builtin_mul_overflow(p, 100, &p) || __builtin_add_overflow(p, piasters, &p)) return false;
  out = p;
  return true;
}

CoreError overflow() { return CoreError::internal("amount out of the 64-bit range"); }

}  // namespace

Result<std::int64_t> parse_amount(std::string_view typed) {
  std::string buf;
  Pieces p;
  if (!split_amount(typed, buf, p)) return fail(malformed(typed));
  // Tested after the split, so "1.2x4" is reported as malformed and only a well-formed "1.234" as
  // too precise.
  if (p.decimals.size() >= 3) return fail(error::validation_field_str("amount", kTooPrecise));
  std::int64_t piasters = 0;
  // The first decimal counts tens of piasters: ".5" is 50, while ".05" is 5.
  if (p.decimals.size() >= 1) piasters += (p.decimals[0] - '0') * 10;
  if (p.decimals.size() == 2) piasters += p.decimals[1] - '0';
  std::int64_t v;
  if (!combine(p.pounds, piasters, v)) return fail(malformed(typed));
  // v is zero or more here, so the negation cannot overflow. It also means that the lowest
  // reachable amount is -INT64_MAX.
  return p.negative ? -v : v;
}

Result<std::int64_t> parse_amount_field(std::string_view typed, std::string_view field,
                                        std::string_view label) {
  if (text::trim(typed).empty()) {
    return fail(error::validation_field(std::string(field), fmt::format("اكتب {}.", label)));
  }
  // A malformed text leaves with the reader's own field, "amount"; the checks below report under
  // `field`.
  TRY(std::int64_t v, parse_amount(typed));
  if (v < 0) {
    return fail(error::validation_field(std::string(field),
                                        fmt::format("{} ما ينفعش يكون بالسالب.", label)));
  }
  if (v > kMaxFieldAmount) {
    return fail(error::validation_field(std::string(field),
                                        fmt::format("{} كبير أوي. راجع الرقم.", label)));
  }
  return v;
}

std::optional<std::int64_t> collect_optional_amount(std::vector<FieldError>& list,
                                                    std::string_view field,
                                                    std::string_view typed,
                                                    std::string_view label) {
  // Blank means not given and adds nothing to the list, whereas parse_amount_field would refuse
  // it.
  if (text::trim(typed).empty()) return std::nullopt;
  return error::collect_field(list, field, parse_amount_field(typed, field, label));
}

std::optional<std::int64_t> try_parse_amount(std::string_view typed) {
  std::string buf;
  Pieces p;
  if (!split_amount(typed, buf, p)) return std::nullopt;
  std::int64_t piasters = 0;
  if (p.decimals.size() >= 1) piasters += (p.decimals[0] - '0') * 10;
  if (p.decimals.size() >= 2) piasters += p.decimals[1] - '0';
  std::int64_t v;
  if (!combine(p.pounds, piasters, v)) return std::nullopt;
  // The third decimal alone decides: 1.0049 stays 100 and 1.005 becomes 101. Rounding happens
  // before the sign is applied, so -1.005 gives -101, away from zero.
  if (p.decimals.size() >= 3 && p.decimals[2] >= '5') {
    if (__builtin_add_overflow(v, 1, &v)) return std::nullopt;
  }
  return p.negative ? -v : v;
}

Result<std::int64_t> add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return fail(overflow());
  return r;
}
Result<std::int64_t> sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return fail(overflow());
  return r;
}
Result<std::int64_t> mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return fail(overflow());
  return r;
}

Result<std::int64_t> sum(std::span<const std::int64_t> amounts) {
  return sum_of(amounts, [](std::int64_t a) { return a; });
}

// Each positive weight first gets its share rounded down, then the leftover piasters go one each
// to the largest remainders. For 7 over {1, 0, 1, 1} every positive line gets 2 with remainder 1,
// one piaster is left, and the result is {3, 0, 2, 2}.
std::vector<std::int64_t> allocate(std::int64_t total, std::span<const std::int64_t> weights) {
  std::size_t n = weights.size();
  std::vector<std::int64_t> shares(n, 0);
  if (n == 0) return shares;
  i128 w_sum = 0;
  for (std::int64_t w : weights)
    if (w > 0) w_sum += w;
  if (w_sum == 0) {
    shares[0] = total;
    return shares;
  }
  // The magnitude of the lowest value fits in 128 bits.
  i128 a = total < 0 ? -static_cast<i128>(total) : static_cast<i128>(total);
  std::vector<i128> rem(n, 0);
  std::vector<i128> mag(n, 0);
  i128 given = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (weights[i] <= 0) continue;
    i128 prod = a * weights[i];
    mag[i] = prod / w_sum;
    rem[i] = prod % w_sum;
    given += mag[i];
  }
  i128 left = a - given;  // fewer than the lines with a remainder
  if (left > 0) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stable, so equal remainders favour the earlier line and the same input gives the same split.
    // Lines without a positive weight keep remainder 0 and sort behind those owed something.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return rem[x] > rem[y]; });
    for (std::size_t k = 0; k < n && left > 0; ++k) {
      if (rem[order[k]] == 0) break;
      ++mag[order[k]];
      --left;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    shares[i] = static_cast<std::int64_t>(total < 0 ? -mag[i] : mag[i]);
  }
  return shares;
}

std::int64_t percent_of(std::int64_t amount, std::int64_t rate_bps) {
  i128 p = static_cast<i128>(amount) * rate_bps;
  i128 q = p / 10000;
  // The remainder takes the sign of the product, so each sign needs its own test. 1005 at 5000
  // gives 502 with remainder 5000, hence 503.
  i128 r = p % 10000;
  if (r >= 5000) ++q;
  else if (r <= -5000) --q;
  return static_cast<std::int64_t>(q);
}

std::int64_t inclusive_part(std::int64_t amount, std::int64_t rate_bps) {
  const i128 divisor = 10000 + static_cast<i128>(rate_bps);
  if (divisor <= 0) return 0;
  const i128 n = static_cast<i128>(amount) * rate_bps;
  i128 q = n / divisor;
  const i128 r = n % divisor;
  // Doubling the remainder avoids halving an odd divisor. The direction comes from n because q may
  // be 0: 1 at 10000 gives 10000 / 20000, so q is 0 and rounds to 1.
  if (2 * (r < 0 ? -r : r) >= divisor) q += n < 0 ? -1 : 1;
  return static_cast<std::int64_t>(q);
}

std::optional<std::int64_t> ratio_bps(std::int64_t part, std::int64_t whole) {
  if (whole == 0) return std::nullopt;
  i128 p = static_cast<i128>(part) * 10000;
  i128 w = whole;
  i128 q = p / w;
  i128 r = p % w;
  i128 ar = r < 0 ? -r : r;
  i128 aw = w < 0 ? -w : w;
  // 1 / 32 gives 312 with remainder 16, and 32 >= 32 makes it 313. The sign is taken from the
  // operands, since a quotient of 0 has none.
  if (2 * ar >= aw) q += ((part < 0) != (whole < 0)) ? -1 : 1;
  return static_cast<std::int64_t>(q);
}

std::int64_t ratio_bps_up(std::int64_t part, std::int64_t whole) {
  if (whole <= 0) return part <= 0 ? 0 : 10000;
  i128 n = static_cast<i128>(part) * 10000;
  i128 q = n / whole;
  // Division truncates toward zero, which is already up for a negative share: -1 / 3 stays -3333,
  // while 1 / 3 goes from 3333 to 3334.
  if (n % whole > 0) ++q;
  return q > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(q);
}

std::optional<std::int64_t> parse_percent_bps(std::string_view typed) {
  const std::string s = text::normalize_digits(text::trim(typed));
  const auto dot = s.find('.');
  const std::string_view all(s);
  const std::string_view whole = all.substr(0, dot);
  const std::string_view frac = dot == std::string::npos ? std::string_view() : all.substr(dot + 1);
  if (whole.empty() && frac.empty()) return std::nullopt;  // "" and "."
  // A third decimal is refused, not rounded.
  if (frac.size() > 2) return std::nullopt;
  auto all_digits = [](std::string_view p) {
    return std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!all_digits(whole) || !all_digits(frac)) return std::nullopt;
  std::int64_t v = 0;
  for (char c : whole) {
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v))
      return std::nullopt;
  }
  std::int64_t f = 0;
  if (frac.size() >= 1) f += (frac[0] - '0') * 10;
  if (frac.size() == 2) f += frac[1] - '0';
  // 92233720368547758.08 fits through the multiplication and fails only when its 8 is added.
  if (__builtin_mul_overflow(v, 100, &v) || __builtin_add_overflow(v, f, &v)) return std::nullopt;
  return v;
}

std::string format_plain(std::int64_t amount) {
  // Negated as unsigned, because the lowest 64-bit value has no positive counterpart in the signed
  // type.
  std::uint64_t m = amount < 0 ? ~static_cast<std::uint64_t>(amount) + 1 : static_cast<std::uint64_t>(amount);
  // By hand rather than through a format string: an export of the catalogue
  // writes two amounts a row, 200,000 for 100,000 items.
  char text[24];
  // The longest text takes 21 characters: a sign, 17 digits, the point and two decimals. No
  // terminator is written; `end` marks the length.
  char* end = text;
  if (amount < 0) *end++ = '-';
  end = std::to_chars(end, text + sizeof text, m / 100).ptr;
  *end++ = '.';
  *end++ = static_cast<char>('0' + m % 100 / 10);
  *end++ = static_cast<char>('0' + m % 10);
  return std::string(text, end);
}

std::string_view payment_method_label(PaymentMethod method, bool is_return) {
  switch (method) {
    case PaymentMethod::Cash: return "كاش";
    case PaymentMethod::Card: return "كارت";
    case PaymentMethod::Wallet: return "محفظة";
    case PaymentMethod::Credit: return "آجل";
    // The one label that depends on direction: the same method reads differently on a return and
    // on a sale.
    case PaymentMethod::Exchange: return is_return ? "استبدال بأصناف تانية" : "من مرتجع (استبدال)";
  }
  return "";
}

}  // namespace tarvo::money
