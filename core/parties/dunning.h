// core/parties/dunning.h
//
// Dunning: reminder letters to customers whose oldest unpaid debt has grown
// old, in three levels by its age in days, each with its own template and
// late fee. The records only, for now; the operations come with the
// dunning module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/messaging.h"
#include "core/parties/customers.h"

namespace tarvo::dunning {

struct Level {
  std::int64_t days = 0;  // 1..365, rising from level to level
  std::int64_t fee = 0;   // 0 for none
  std::string text;       // the template with its placeholders
  bool operator==(const Level&) const = default;
};

enum class Channel : std::uint8_t { Whatsapp, Print };
constexpr std::string_view channel_key(Channel c) {
  return c == Channel::Whatsapp ? "whatsapp" : "print";
}

struct Letter {
  std::int64_t id = 0;
  std::int64_t customer_id = 0;
  std::string customer_name;  // the customer's current name
  std::int64_t level = 1;     // 1..3
  std::int64_t balance = 0;   // owed when it was sent
  std::int64_t oldest_days = 0;
  std::int64_t fee = 0;
  std::string text;  // as sent
  Channel channel = Channel::Whatsapp;
  std::string user_name;
  std::string sent_at;
  std::string response;  // empty when none
  std::optional<std::string> response_at;
  bool operator==(const Letter&) const = default;
};

struct DueCustomer {
  customers::Customer customer;
  std::int64_t oldest_days = 0;
  std::int64_t reached = 0;          // levels whose days <= oldest_days
  std::optional<std::int64_t> due;   // the level to send now
  std::optional<Letter> last;        // the customer's latest letter
  bool operator==(const DueCustomer&) const = default;
};

struct LetterPreview {
  std::int64_t level = 1;
  std::int64_t fee = 0;
  std::string text;  // the template filled in
  bool operator==(const LetterPreview&) const = default;
};

struct SentLetter {
  Letter letter;
  std::optional<messaging::WhatsappLink> whatsapp;  // for channel whatsapp only
  bool operator==(const SentLetter&) const = default;
};

}  // namespace tarvo::dunning
