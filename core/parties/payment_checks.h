// core/parties/payment_checks.h
//
// The checks a customer or supplier payment shares. The amount against the
// balance: read by the amount field's rules, then above 0, then only while
// the balance is positive, then never beyond it, every refusal in the
// party's own words; then the note and request key limits. Pure, callable
// from any thread.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/money.h"
#include "core/base/text.h"

namespace tarvo::parties {

struct AmountTexts {
  std::string_view zero;          // "0" was typed
  std::string_view nothing_owed;  // the balance is 0 or below
  std::string_view above;         // more than the balance; {} is the balance
};

inline std::optional<std::int64_t> check_payment_amount(std::vector<FieldError>& fields,
                                                        std::string_view text,
                                                        std::int64_t balance,
                                                        const AmountTexts& t) {
  auto amount = error::collect_field(fields, "amount", money::parse_amount_field(text, "amount", "المبلغ"));
  if (!amount) return std::nullopt;
  if (*amount == 0) {
    error::push_field(fields, "amount", t.zero);
  } else if (balance <= 0) {
    error::push_field(fields, "amount", t.nothing_owed);
  } else if (*amount > balance) {
    error::push_field(fields, "amount", fmt::format(fmt::runtime(t.above), money::format_plain(balance)));
  } else {
    return amount;
  }
  return std::nullopt;
}

// A note of at most 200 characters as sent, a key of at most 100 bytes.
inline void check_note_and_key(std::vector<FieldError>& fields, std::string_view note,
                               const std::optional<std::string>& key) {
  if (text::code_points(note) > 200)
    error::push_field(fields, "note", "الملاحظة طويلة أوي (200 حرف بالكتير).");
  if (key && key->size() > 100) error::push_field(fields, "request_key", "مفتاح الطلب طويل أوي.");
}

}  // namespace tarvo::parties
