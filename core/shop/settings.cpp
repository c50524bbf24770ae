/*
 * Keeps shop settings as text in a key and value table and converts them to typed values. Loading
 * falls back to defaults when text is missing or damaged, while saving validates its input before
 * it writes. Each typed save checks the permission and the input, opens a transaction, reads the
 * old value, writes the new one and adds an audit entry only when the two differ. Document
 * counters live in the same table and recover from the numbers already used when their own text
 * cannot be read.
 */
#include "core/shop/settings.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/base/messaging.h"
#include "core/base/money.h"
#include "core/base/text.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"

namespace tarvo::settings {
namespace {

constexpr std::string_view kGet = "SELECT value FROM settings WHERE key = ?1";
// ON CONFLICT (key) needs a unique index or primary key on that column.
constexpr std::string_view kPut =
    "INSERT INTO settings (key, value) VALUES (?1, ?2) "
    "ON CONFLICT (key) DO UPDATE SET value = excluded.value";

// The highest number already handed out under a counter, read from the table
// it numbers. Only consulted when the counter's text is missing or damaged.
std::string_view highest_number_sql(std::string_view key) {
  if (key == "invoice.next_number") return "SELECT MAX(number) FROM invoices";
  if (key == "purchase.next_number") return "SELECT MAX(number) FROM purchases";
  if (key == "supplier_return.next_number") return "SELECT MAX(number) FROM supplier_returns";
  if (key == "goods_receipt.next_number") return "SELECT MAX(number) FROM goods_receipts";
  if (key == "purchase_orders.number") return "SELECT MAX(number) FROM purchase_orders";
  if (key == "quotations.number") return "SELECT MAX(number) FROM quotations";
  // Receipts and payments share a table but are numbered separately, so each maximum is limited to
  // its kind.
  if (key == "voucher.next_receipt")
    return "SELECT MAX(number) FROM vouchers WHERE kind = 'receipt'";
  if (key == "voucher.next_payment")
    return "SELECT MAX(number) FROM vouchers WHERE kind = 'payment'";
  // Generated SKUs are "TZ-" and six digits; internal barcodes "20", ten
  // digits of the sequence number and a check digit.
  if (key == "sku.next")
    return "SELECT MAX(CAST(substr(sku, 4) AS INTEGER)) FROM variants "
           "WHERE sku LIKE 'TZ-%' AND length(sku) = 9 AND substr(sku, 4) NOT GLOB '*[^0-9]*'";
  // substr counts from 1, so position 3 skips the "20" and ten characters stop before the check
  // digit: 0000000042 reads as 42. The barcode_internal test keeps out other barcodes that happen
  // to start with 20.
  if (key == "barcode.next_internal")
    return "SELECT MAX(CAST(substr(barcode, 3, 10) AS INTEGER)) FROM variants "
           "WHERE barcode_internal = 1 AND length(barcode) = 13 AND barcode LIKE '20%' "
           "AND barcode NOT GLOB '*[^0-9]*'";
  // No table is known for this key, so next_counter begins at its start value.
  return {};
}

}  // namespace

// Accepts one optional sign and ASCII digits. Spaces, an empty string, a lone sign and values
// outside 64 bits give nullopt.
std::optional<std::int64_t> parse_integer_text(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate negatively so the lowest value reads too.
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Both builtins return true on overflow. "12" runs through -1 and -12 before the sign is
    // turned back.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, c - '0', &v))
      return std::nullopt;
  }
  if (!neg) {
    // The lowest value has no positive counterpart, so negating it would overflow.
    if (v == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    v = -v;
  }
  return v;
}

// A missing row gives an empty optional, a stored empty string a filled one. The default credit
// limit depends on that difference.
Result<std::optional<std::string>> get(Db& db, std::string_view key) {
  TRY(Stmt st, db.cached(kGet));
  TRY(st.bind(key));
  TRY(bool row, st.next());
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(st.text(0));
}

Status put(Db& db, std::string_view key, std::string_view value) {
  TRY(Stmt st, db.cached(kPut));
  TRY(st.bind(key, value));
  return st.run();
}

Status remove(Db& db, std::string_view key) {
  TRY(Stmt st, db.cached("DELETE FROM settings WHERE key = ?1"));
  TRY(st.bind(key));
  return st.run();
}

// Only missing or unparsable text gives dflt; a database error is still returned. No range is
// applied to the stored number.
Result<std::int64_t> get_i64_or(Db& db, std::string_view key, std::int64_t dflt) {
  TRY(auto v, get(db, key));
  if (!v) return dflt;
  return parse_integer_text(*v).value_or(dflt);
}

// Hands out the current number and stores the one after it. No transaction is opened here, so the
// read and the write belong together only inside the caller's.
Result<std::int64_t> next_counter(Db& db, std::string_view key, std::int64_t start) {
  TRY(auto stored, get(db, key));
  std::optional<std::int64_t> n;
  if (stored) n = parse_integer_text(*stored);
  if (!n) {
    n = start;
    if (auto sql = highest_number_sql(key); !sql.empty()) {
      TRY(auto highest, db.one<std::int64_t>(sql));
      // With start 1 and a highest number of 41, 42 is handed out and 43 stored. With start 1000
      // the same table leaves 1000.
      if (highest && *highest >= *n) {
        if (*highest == std::numeric_limits<std::int64_t>::max())
          return fail(CoreError::internal("document counter overflow"));
        n = *highest + 1;
      }
    }
  }
  std::int64_t after = 0;
  // The largest 64-bit number is never handed out, because its successor could not be stored.
  if (__builtin_add_overflow(*n, 1, &after))
    return fail(CoreError::internal("document counter overflow"));
  TRY(put(db, key, std::to_string(after)));
  return *n;
}

}  // namespace tarvo::settings

// ---- Typed settings ------------------------------------------------------

namespace tarvo::settings {
namespace {

using nlohmann::json;

constexpr std::string_view kNoRate = "النسبة لازم تكون بين 0% و 100%.";
constexpr std::string_view kBadWhatsapp = "رقم الواتساب مش مكتوب صح. اكتبه زي 01012345678.";
constexpr std::string_view kBadDays = "اكتب عدد أيام من 1 لـ 730.";
constexpr std::string_view kLockMessage = "اكتب عدد الدقايق من 1 لـ 240 (أو 0 = من غير قفل).";
// Longest first, the order save_expiry_alert_days also stores.
const std::vector<std::uint32_t> kDefaultAlertDays{90, 60, 30};

// A flag that is on unless stored as exactly "0" (or off unless exactly "1").
Result<bool> flag(Db& db, std::string_view key, bool missing_is_on) {
  TRY(auto v, get(db, key));
  // Damaged text keeps the default: "yes" reads as on for a flag that starts on, and as off for
  // one that starts off.
  if (missing_is_on) return !(v && *v == "0");
  return v && *v == "1";
}

std::string_view flag_text(bool on) { return on ? "1" : "0"; }

// Feeds both to_json and the audit entry, so a change of keys shows in both.
json sales_json(const SalesSettings& s) {
  json j = json::object();
  j["cash_rounding"] = cash_rounding_key(s.cash_rounding);
  j["allow_negative_stock"] = s.allow_negative_stock;
  j["cashier_max_discount_bps"] = s.cashier_max_discount_bps;
  j["blind_close"] = s.blind_close;
  j["drawer_handover"] = s.drawer_handover;
  j["default_credit_limit"] =
      s.default_credit_limit ? json(*s.default_credit_limit) : json(nullptr);
  j["owner_whatsapp"] = s.owner_whatsapp;
  j["show_profit_on_sale"] = s.show_profit_on_sale;
  return j;
}

// "+" and ASCII digits inside 32 bits unsigned.
std::optional<std::uint32_t> parse_day_count(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  // Ten digits at most keep v well inside 64 bits, so the range test after the loop can be trusted
  // to see the true value. Leading zeros count towards the ten.
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::string join(const std::vector<std::uint32_t>& days) {
  std::string out;
  for (std::size_t i = 0; i < days.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(days[i]);
  }
  return out;
}

}  // namespace

// None leaves the switch by break, so a value outside the enum also reads as "none".
std::string_view cash_rounding_key(CashRounding r) {
  switch (r) {
    case CashRounding::Quarter: return "quarter";
    case CashRounding::Half: return "half";
    case CashRounding::Pound: return "pound";
    case CashRounding::None: break;
  }
  return "none";
}

std::optional<CashRounding> parse_cash_rounding(std::string_view s) {
  if (s == "none") return CashRounding::None;
  if (s == "quarter") return CashRounding::Quarter;
  if (s == "half") return CashRounding::Half;
  if (s == "pound") return CashRounding::Pound;
  return std::nullopt;
}

// The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw on
// it.
std::string to_json(const SalesSettings& s) { return sales_json(s).dump(-1, ' ', false, json::error_handler_t::replace); }

Result<SalesSettings> load_sales_settings(Db& db) {
  SalesSettings s;
  TRY(auto rounding, get(db, "sales.cash_rounding"));
  s.cash_rounding = rounding ? parse_cash_rounding(*rounding).value_or(CashRounding::None)
                             : CashRounding::None;
  TRY(s.allow_negative_stock, flag(db, "sales.allow_negative_stock", true));
  TRY(s.cashier_max_discount_bps, get_i64_or(db, "sales.cashier_max_discount_bps", 1000));
  TRY(s.blind_close, flag(db, "sales.blind_close", true));
  TRY(s.drawer_handover, flag(db, "shifts.drawer_handover", false));
  TRY(auto whatsapp, get(db, "shop.owner_whatsapp"));
  s.owner_whatsapp = whatsapp.value_or("");
  TRY(s.show_profit_on_sale, flag(db, "sales.show_profit_on_sale", false));
  // Three stored states are kept apart: no row is a limit of 0, an empty string is no limit, and a
  // number is the limit. Damaged text falls back to 0, not to unlimited.
  TRY(auto limit, get(db, "customers.default_credit_limit"));
  if (!limit) s.default_credit_limit = 0;
  else if (limit->empty()) s.default_credit_limit = std::nullopt;
  else s.default_credit_limit = parse_integer_text(*limit).value_or(0);
  return s;
}

Result<SalesSettings> save_sales_settings(Db& db, const Actor& actor,
                                          const SalesSettingsInput& in) {
  TRY(permissions::require(db, actor, Permission::ManageSettings));
  std::vector<FieldError> errors;
  // The percentage is read in hundredths, which are basis points: 12.5 becomes 1250, and the upper
  // bound 10000 is 100%.
  auto bps = error::collect_field(errors, "cashier_max_discount_percent",
                                  money::parse_amount(in.cashier_max_discount_percent));
  if (bps && (*bps < 0 || *bps > 10000))
    error::push_field(errors, "cashier_max_discount_percent", kNoRate);
  std::optional<std::int64_t> limit;
  // A blank field leaves limit unset, which means no limit and differs from a typed 0.
  std::string limit_text = text::clean(in.default_credit_limit);
  if (!limit_text.empty())
    limit = error::collect_field(
        errors, "default_credit_limit",
        money::parse_amount_field(limit_text, "default_credit_limit", "حد الآجل"));
  std::string whatsapp = text::clean(in.owner_whatsapp);
  if (!whatsapp.empty() && !messaging::whatsapp_number(whatsapp))
    error::push_field(errors, "owner_whatsapp", kBadWhatsapp);
  TRY(error::check_fields(errors));

  TRY(SalesSettings current, load_sales_settings(db));
  // Changing the credit limit needs a second permission. The comparison with the stored value lets
  // someone without it save the other settings, as long as the limit is sent back unchanged.
  if (current.default_credit_limit != limit)
    TRY(permissions::require(db, actor, Permission::SetCreditLimits));

  SalesSettings next;
  next.cash_rounding = in.cash_rounding;
  next.allow_negative_stock = in.allow_negative_stock;
  // Dereferencing relies on collect_field having logged an error for a failed parse, so that
  // check_fields has already returned.
  next.cashier_max_discount_bps = *bps;
  next.blind_close = in.blind_close;
  next.drawer_handover = in.drawer_handover;
  next.default_credit_limit = limit;
  next.owner_whatsapp = whatsapp;
  next.show_profit_on_sale = in.show_profit_on_sale;

  // The old settings are read again inside the transaction, so the audit entry describes the state
  // these writes replace.
  TRY(Tx tx, db.begin());
  TRY(SalesSettings before, load_sales_settings(db));
  TRY(put(db, "sales.cash_rounding", cash_rounding_key(next.cash_rounding)));
  TRY(put(db, "sales.allow_negative_stock", flag_text(next.allow_negative_stock)));
  TRY(put(db, "sales.cashier_max_discount_bps", std::to_string(next.cashier_max_discount_bps)));
  TRY(put(db, "sales.blind_close", flag_text(next.blind_close)));
  TRY(put(db, "shifts.drawer_handover", flag_text(next.drawer_handover)));
  TRY(put(db, "shop.owner_whatsapp", next.owner_whatsapp));
  TRY(put(db, "sales.show_profit_on_sale", flag_text(next.show_profit_on_sale)));
  // No limit is stored as an empty string. Removing the row instead would load as 0.
  TRY(put(db, "customers.default_credit_limit",
          limit ? std::to_string(*limit) : std::string()));
  if (before != next)
    TRY(audit::record(db, actor, "settings.sales", "settings", "sales",
                      json{{"before", sales_json(before)}, {"after", sales_json(next)}}));
  TRY(tx.commit());
  return next;
}

// Splits the text at commas and skips pieces that do not parse: "90, x,30" gives 90 and 30. Order
// and duplicates stay as stored, and the default is used when nothing parses.
Result<std::vector<std::uint32_t>> expiry_alert_days(Db& db) {
  TRY(auto v, get(db, "stock.expiry_alert_days"));
  if (!v) return kDefaultAlertDays;
  std::vector<std::uint32_t> out;
  std::string_view rest = *v;
  for (;;) {
    auto comma = rest.find(',');
    if (auto n = parse_day_count(std::string(text::trim(rest.substr(0, comma))))) out.push_back(*n);
    // At the last piece comma is npos, so substr has already taken the whole rest.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (out.empty()) return kDefaultAlertDays;
  return out;
}

Result<std::vector<std::uint32_t>> save_expiry_alert_days(Db& db, const Actor& actor,
                                                          const StockSettingsInput& in) {
  TRY(permissions::require(db, actor, Permission::ManageSettings));
  std::vector<FieldError> errors;
  std::vector<std::uint32_t> accepted;
  for (std::size_t i = 0; i < in.expiry_alert_days.size(); ++i) {
    std::string t = text::normalize_digits(std::string(text::trim(in.expiry_alert_days[i])));
    // Blank inputs are skipped but still count in i, so an error in the third box is reported
    // under expiry_alert_days.2 even if the second is empty.
    if (t.empty()) continue;
    std::string field = "expiry_alert_days." + std::to_string(i);
    // Refuses the leading "+" that parse_day_count would accept.
    bool digits = t.find_first_not_of("0123456789") == std::string::npos;
    auto n = digits ? parse_day_count(t) : std::nullopt;
    if (!n || *n < 1 || *n > 730) {
      error::push_field(errors, field, kBadDays);
    } else if (std::find(accepted.begin(), accepted.end(), *n) != accepted.end()) {
      error::push_field(errors, field, "الرقم ده مكرر. اكتب كل مدة مرة واحدة.");
    } else {
      accepted.push_back(*n);
    }
  }
  // Asks for a period only when nothing else was wrong; otherwise the errors on the inputs already
  // explain the empty list.
  if (accepted.empty() && errors.empty())
    error::push_field(errors, "expiry_alert_days.0", "اكتب مدة تنبيه واحدة على الأقل، مثلًا 30 يوم.");
  // Counts distinct valid periods, so blanks and repeats do not use up the five.
  if (accepted.size() > 5) error::push_field(errors, "expiry_alert_days", "خليها 5 مدد تنبيه بالكتير.");
  TRY(error::check_fields(errors));
  // Sorting comes before the comparison below, so typing 30, 90 over a stored "90,30" is no change
  // and adds no audit entry.
  std::sort(accepted.begin(), accepted.end(), std::greater<>());

  TRY(Tx tx, db.begin());
  TRY(auto before, expiry_alert_days(db));
  TRY(put(db, "stock.expiry_alert_days", join(accepted)));
  if (before != accepted)
    TRY(audit::record(db, actor, "settings.stock", "settings", "stock",
                      json{{"before", {{"expiry_alert_days", before}}},
                           {"after", {{"expiry_alert_days", accepted}}}}));
  TRY(tx.commit());
  return accepted;
}

// Missing or unparsable text reads as 10 minutes. A stored 0 passes through and stands for no
// lock.
Result<std::int64_t> lock_after_minutes(Db& db) {
  return get_i64_or(db, "security.lock_after_minutes", 10);
}

Result<std::int64_t> save_lock_after_minutes(Db& db, const Actor& actor, std::string_view text) {
  TRY(permissions::require(db, actor, Permission::ManageSettings));
  // Trimming and digit normalization come first because parse_integer_text takes only ASCII digits
  // and no spaces.
  auto minutes = parse_integer_text(text::normalize_digits(std::string(text::trim(text))));
  if (!minutes || *minutes < 0 || *minutes > 240)
    return fail(error::validation_field("lock_after_minutes", std::string(kLockMessage)));
  // The value and its audit entry commit together.
  TRY(Tx tx, db.begin());
  TRY(std::int64_t before, lock_after_minutes(db));
  TRY(put(db, "security.lock_after_minutes", std::to_string(*minutes)));
  // With no row stored, before is the default 10. Saving 10 then writes the row but logs nothing.
  if (before != *minutes)
    TRY(audit::record(db, actor, "settings.lock", "settings", "security",
                      json{{"before", before}, {"after", *minutes}}));
  TRY(tx.commit());
  return *minutes;
}

}  // namespace tarvo::settings
