// core/shop/settings.h
//
// The key/value store of all shop settings (table `settings`) and the
// document counters every numbered document takes its number from. Values
// are text: integers as plain decimal, flags "1"/"0", lists comma-separated,
// structured settings as JSON. A reader never fails on a stored value it
// cannot read: the key's default takes its place.
//
// Nothing here begins a transaction, checks a permission or writes an audit
// entry: counters are taken inside the caller's transaction, so a document
// and its number commit together (a rolled-back document leaves the counter
// where it was). One connection, one domain call at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::settings {

// The value of a key; none when the key was never set.
Result<std::optional<std::string>> get(Db& db, std::string_view key);
// Creates the key or replaces its value.
Status put(Db& db, std::string_view key, std::string_view value);
// Forgets a key (only the first-run wizard's step toggles do this).
Status remove(Db& db, std::string_view key);
// The key read as integer text (an optional "+" or "-", ASCII digits, inside
// the signed 64-bit range, no spaces); missing or unreadable gives `dflt`.
Result<std::int64_t> get_i64_or(Db& db, std::string_view key, std::int64_t dflt);
// Hands out the number the next document receives and stores the one after.
// A missing counter starts at `start`. A counter whose text was damaged is
// never restarted: it continues after the highest number already in its
// document table, so no document collides with an older one.
Result<std::int64_t> next_counter(Db& db, std::string_view key, std::int64_t start);

// Reads integer text by the store's rule; none when it does not read.
std::optional<std::int64_t> parse_integer_text(std::string_view text);

// ---- Typed settings ------------------------------------------------------
// Loaders read the database every time (a save takes effect at the next
// operation) and fail only on database errors. Savers check manage_settings
// first, validate with field errors, write their keys and the audit entry
// ("before"/"after", only when something changed) in one transaction.

enum class CashRounding : std::uint8_t { None, Quarter, Half, Pound };
// "none", "quarter", "half", "pound": the stored and JSON texts.
std::string_view cash_rounding_key(CashRounding r);
std::optional<CashRounding> parse_cash_rounding(std::string_view s);

struct SalesSettings {
  CashRounding cash_rounding = CashRounding::None;
  bool allow_negative_stock = true;
  std::int64_t cashier_max_discount_bps = 1000;
  bool blind_close = true;
  bool drawer_handover = false;
  std::optional<std::int64_t> default_credit_limit = 0;  // piasters; none: no limit
  std::string owner_whatsapp;
  bool show_profit_on_sale = false;
  bool operator==(const SalesSettings&) const = default;
};

// The compact JSON form: the eight field names as keys, flags as booleans,
// the credit limit as a number or null.
std::string to_json(const SalesSettings& s);

struct SalesSettingsInput {
  CashRounding cash_rounding = CashRounding::None;
  bool allow_negative_stock = true;
  std::string cashier_max_discount_percent;  // such as "12.5"
  bool blind_close = true;
  bool drawer_handover = false;
  std::string default_credit_limit = "0";  // pounds; empty: no limit
  std::string owner_whatsapp;
  bool show_profit_on_sale = false;
};

struct StockSettingsInput {
  std::vector<std::string> expiry_alert_days;
};

Result<SalesSettings> load_sales_settings(Db& db);
// Changing the default credit limit also needs set_credit_limits.
Result<SalesSettings> save_sales_settings(Db& db, const Actor& actor,
                                          const SalesSettingsInput& in);

// The expiry warning windows in days, as stored (largest first when the
// saver wrote them); 90, 60, 30 when missing or unreadable.
Result<std::vector<std::uint32_t>> expiry_alert_days(Db& db);
// One to five distinct windows of 1 to 730 days, stored largest first.
Result<std::vector<std::uint32_t>> save_expiry_alert_days(Db& db, const Actor& actor,
                                                          const StockSettingsInput& in);

// Minutes of idleness after which a session locks; 0 never locks.
Result<std::int64_t> lock_after_minutes(Db& db);
// Accepts 0 to 240, typed with any digits.
Result<std::int64_t> save_lock_after_minutes(Db& db, const Actor& actor, std::string_view text);

}  // namespace tarvo::settings
