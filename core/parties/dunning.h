// core/parties/dunning.h
//
// Dunning: reminder letters to customers whose oldest unpaid debt has grown
// old, in three levels by its age in days, each with its own template and
// late fee. The levels live in the setting "dunning.levels" (compact JSON;
// anything unreadable gives the built-in three). Sending a letter with a
// fee books the fee as a balance entry of kind late_fee on the customer's
// account, in the same transaction as the letter and its audit entry; no
// allocation runs, the next one pays it.
//
// Reading the levels needs nothing; the due list, the preview and the
// letters need view_reports; saving the levels, sending and recording a
// response need manage_accounting. One connection, one domain call at a
// time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/messaging.h"
#include "core/parties/customers.h"
#include "core/store/sqlite.h"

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

struct LevelInput {
  std::string days;  // as typed
  std::string fee;   // pounds as typed; empty: no fee
  std::string text;
};

struct SendInput {
  std::int64_t customer_id = 0;
  std::int64_t level = 0;
  std::string text;
  std::string channel;  // "whatsapp" or "print", exactly
};

using Date = std::chrono::year_month_day;

// ---- Levels and templates ----

// The built-in three: 7, 30 and 60 days, no fee.
std::vector<Level> default_levels();
// The fixed name of a level (1 to 3), used in the late fee's note.
std::string_view level_name(std::int64_t level);
// The stored levels when they read as exactly three, else the built-in ones.
Result<std::vector<Level>> levels(Db& db);
// Every field error at once ("levels.{i}.days", ...); nothing is written
// unless all three are valid.
Result<std::vector<Level>> save_levels(Db& db, const Actor& actor,
                                       const std::vector<LevelInput>& in);
// One left-to-right pass over the template: text that a name brings in is
// never read as a placeholder.
std::string fill_template(std::string_view tmpl, std::string_view customer_name,
                          std::int64_t amount, std::int64_t days, std::string_view shop_name,
                          std::int64_t fee);

// ---- Letters ----

// The age in whole Cairo days of the customer's oldest open debt; 0 without.
Result<std::int64_t> customer_due(Db& db, std::int64_t customer_id, Date today);
// Debtors with a positive balance whose oldest open debt reached level 1,
// in the debtors' order, each with the customer's newest letter.
Result<std::vector<DueCustomer>> list_due(Db& db, const Actor& actor, Date today);
Result<LetterPreview> preview(Db& db, const Actor& actor, std::int64_t customer_id,
                              std::int64_t level, Date today);
Result<SentLetter> send_letter(Db& db, const Actor& actor, const SendInput& in, Date today);
// An empty response clears it.
Result<Letter> record_response(Db& db, const Actor& actor, std::int64_t letter_id,
                               std::string_view response);
Result<Letter> get_letter(Db& db, const Actor& actor, std::int64_t letter_id);
// Newest first, at most 200; one customer's or everyone's.
Result<std::vector<Letter>> list_letters(Db& db, const Actor& actor,
                                         std::optional<std::int64_t> customer_id);
// No permission check; NotFound when there is no such letter.
Result<Letter> load_letter(Db& db, std::int64_t letter_id);
// One row of the letter query, columns in the order of Letter's members.
Letter map_letter_row(const Stmt& st);

}  // namespace tarvo::dunning
