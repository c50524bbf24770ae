/*
 * Decides whether an action may go ahead, from the actor's own rights or from a typed PIN checked
 * against the owner's stored hash, and keeps the count of wrong PINs. authorize hands a non-blank
 * PIN to verify_owner_pin, which reads the owner's row, refuses during a lock, checks the hash,
 * then either zeroes the count or goes through record_pin_failure to write_failure. Two settings
 * rows hold the shared state, so one actor's failure counts against the next. The prepare
 * functions run the slow hashing earlier on the same normalized input, and with_approval puts the
 * outcome into a details object.
 */
#include "core/people/overrides.h"

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/base/text.h"
#include "core/base/time.h"
#include "core/people/auth.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"

namespace tarvo::overrides {
namespace {

using nlohmann::json;

constexpr std::string_view kFailedKey = "override.failed_attempts";
constexpr std::string_view kLockedKey = "override.locked_until";
constexpr std::string_view kNoPin =
    "لسه ما اتعملش رقم سري لصاحب المحل. اعمله من الإعدادات ← الرقم السري للموافقات.";
constexpr std::string_view kBrokenHash = "الرقم السري المتسجل بايظ. اعمله تاني من الإعدادات.";
constexpr std::string_view kWrongPin = "الرقم السري غلط. اطلب من صاحب المحل يكتبه.";
constexpr std::string_view kConfirm = "الرقمين مش زي بعض. اكتب نفس الرقم مرتين.";
constexpr std::string_view kNoRandom = "مش قادرين نعمل رقم سري دلوقتي. جرّب تاني.";
constexpr std::string_view kSaveFailed = "مشكلة في حفظ الرقم السري.";
constexpr std::string_view kRandomUnavailable = "the OS random number generator is unavailable";

// Saves the new count, or the start of a lock, in one transaction with its audit row, so the two
// can't disagree. With 3 stored, the attempt is 4 and "4" is saved. With 4 stored, the attempt is
// 5 and reaches kLockAfter, so the count returns to 0 and the lock ends 300 seconds from now.
Status write_failure(Db& db, const Actor& actor) {
  CommitsApart apart(db);
  TRY(auto tx, db.begin());
  TRY(std::int64_t stored, settings::get_i64_or(db, kFailedKey, 0));
  // Adding 1 to INT64_MAX would be signed overflow, so that value goes straight to the lock.
  std::int64_t attempt = stored == INT64_MAX ? kLockAfter : stored + 1;
  if (attempt >= kLockAfter) {
    auto until = std::chrono::floor<std::chrono::milliseconds>(time::now_utc()) +
                 std::chrono::seconds(kLockSeconds);
    TRY(settings::put(db, kFailedKey, "0"));
    TRY(settings::put(db, kLockedKey, time::format_timestamp(until)));
    TRY(audit::record(db, actor, "override.pin_locked", "user", std::to_string(actor.user_id),
                      json{{"attempt", attempt}}));
  } else {
    TRY(settings::put(db, kFailedKey, std::to_string(attempt)));
    TRY(audit::record(db, actor, "override.pin_failed", "user", std::to_string(actor.user_id),
                      json{{"attempt", attempt}}));
  }
  return tx.commit();
}

}  // namespace

// If several owners are active, the lowest id wins. A NULL pin_hash gives a filled row with an
// empty pin_hash, so callers must test both levels.
Result<std::optional<OwnerPinRow>> owner_pin_row(Db& db) {
  TRY(Stmt st, db.prepare(
                   "SELECT id, name, pin_hash FROM users WHERE role = 'owner' AND active = 1 "
                   "ORDER BY id LIMIT 1"));
  TRY(bool row, st.next());
  if (!row) return std::optional<OwnerPinRow>();
  return std::optional<OwnerPinRow>(OwnerPinRow{st.i64(0), st.text(1), st.opt_text(2)});
}

Result<bool> owner_has_pin(Db& db) {
  TRY(auto row, owner_pin_row(db));
  return row && row->pin_hash.has_value();
}

// A missing, unreadable or past timestamp means no lock, so nothing has to clear the setting once
// its time is over.
Status check_not_locked(Db& db) {
  TRY(auto locked, settings::get(db, kLockedKey));
  if (!locked) return {};
  auto until = time::parse_rfc3339(*locked);
  if (!until) return {};
  auto left = until->utc - time::now_utc();
  if (left <= decltype(left)::zero()) return {};
  // The cast drops the fraction: 12.9 seconds left reads 12, and 0.4 would read 0. The floor of 1
  // keeps the message from asking for a wait of 0 seconds.
  auto seconds = std::max<std::int64_t>(
      1, std::chrono::duration_cast<std::chrono::seconds>(left).count());
  return fail(CoreError::conflict("اتكتب رقم سري غلط كذا مرة. استنى " + std::to_string(seconds) +
                                  " ثانية وجرّب تاني."));
}

Status record_pin_failure(Db& db, const Actor& actor) {
  if (!db.in_transaction()) return write_failure(db, actor);
  // Inside the caller's transaction the count would roll back with it.
  db.after_transaction([actor](Db& d) {
    // By now the caller already has its answer, so an error can't be returned and is logged
    // instead. The actor is captured by copy because the reference may be gone when this runs.
    if (auto counted = write_failure(d, actor); !counted)
      spdlog::error("approvals pin: a failed attempt went uncounted: {}",
                    error::diagnostic(counted.error()));
  });
  return {};
}

Status set_owner_pin(Db& db, const Actor& actor, std::string_view pin, std::string_view confirm) {
  if (actor.role != Role::Owner)
    return fail(CoreError::permission_denied(permissions::Permission::ManageUsers));
  std::string p = auth::normalize_pin(pin);
  std::string c = auth::normalize_pin(confirm);
  std::vector<FieldError> errors;
  // The clash is looked up only for a PIN that passed pin_problem, but the two entries are
  // compared in either case, so one refusal can carry errors for both fields.
  if (auto problem = auth::pin_problem(p)) {
    error::push_field(errors, "pin", *problem);
  } else {
    TRY(auto clash, auth::pin_clash(db, p, false, std::nullopt));
    if (clash) error::push_field(errors, "pin", *clash);
  }
  if (c != p) error::push_field(errors, "confirm", kConfirm);
  TRY(error::check_fields(errors));
  auto hash = auth::hash_secret(p);
  if (!hash) {
    // The cause is told apart by the whole error text, so kRandomUnavailable has to match it
    // exactly; any other text gives kSaveFailed.
    return fail(CoreError::conflict(
        std::string(hash.error().text() == kRandomUnavailable ? kNoRandom : kSaveFailed)));
  }
  // The slow hash is done before this transaction opens. The audit details stay an empty object,
  // so the log shows that a PIN was set but nothing about it.
  TRY(auto tx, db.begin());
  TRY(db.exec("UPDATE users SET pin_hash = ?1 WHERE id = ?2", *hash, actor.user_id));
  TRY(settings::put(db, kFailedKey, "0"));
  TRY(audit::record(db, actor, "owner_pin.set", "user", std::to_string(actor.user_id),
                    json::object()));
  return tx.commit();
}

// The result is dropped here; verify_owner_pin makes the decision later. Both normalize the PIN
// the same way, so "٢٤٦٨" prepared here serves "2468" typed there. A failed lookup, no owner or no
// hash just leaves nothing prepared.
void prepare_pin_check(Db& reader, std::string_view pin) {
  auto owner = owner_pin_row(reader);
  if (!owner || !*owner || !(*owner)->pin_hash) return;
  std::string typed = auth::normalize_pin(pin);
  (void)auth::verify_secret(typed, *(*owner)->pin_hash);
  // Unlike a plain overwrite just before the end of scope, this wipe isn't optimized away.
  OPENSSL_cleanse(typed.data(), typed.size());
}

void prepare_set_owner_pin(Db& reader, const Actor& actor, std::string_view pin,
                           std::string_view confirm) {
  if (actor.role == Role::Owner) auth::prepare_new_pin(reader, pin, confirm, false, std::nullopt);
}

Result<std::string> verify_owner_pin(Db& db, const Actor& actor, std::string_view pin) {
  TRY(auto owner, owner_pin_row(db));
  if (!owner || !owner->pin_hash) return fail(CoreError::conflict(std::string(kNoPin)));
  // Comes before the hash check, so during a lock even the right PIN is refused and a wrong one
  // isn't counted.
  TRY(check_not_locked(db));
  // No PIN could match a hash that can't be parsed, so this is answered before verifying and no
  // attempt is counted.
  if (!auth::parse_phc(*owner->pin_hash)) return fail(CoreError::conflict(std::string(kBrokenHash)));
  const std::string typed = auth::normalize_pin(pin);
  if (auth::verify_secret(typed, *owner->pin_hash)) {
    TRY(settings::put(db, kFailedKey, "0"));
    return owner->name;
  }
  TRY(record_pin_failure(db, actor));
  return fail(error::validation_field_str("pin", kWrongPin));
}

Result<Approval> authorize(Db& db, const Actor& actor, permissions::Permission permission,
                           bool always_ask, std::optional<std::string_view> owner_pin,
                           std::string_view reason) {
  // With always_ask the actor's own permission isn't even looked up, so an owner has to type the
  // PIN too.
  if (!always_ask) {
    TRY(bool granted, permissions::is_granted(db, actor, permission));
    if (granted) return Approval{actor.user_name, false};
  }
  // A blank PIN counts as none: it leads to the request for a PIN below, not to a counted wrong
  // attempt.
  if (owner_pin && !text::trim(*owner_pin).empty()) {
    TRY(std::string owner, verify_owner_pin(db, actor, *owner_pin));
    return Approval{std::move(owner), true};
  }
  return fail(CoreError::override_required(permission, std::string(reason)));
}

json with_approval(const Approval& approval, const json& details) {
  json out = json::object();
  if (details.is_object()) {
    for (auto it = details.begin(); it != details.end(); ++it) out[it.key()] = it.value();
  }
  // Set last: details must never rename who approved the action.
  out["approved_by"] = approval.approved_by;
  out["via_pin"] = approval.via_pin;
  return out;
}

}  // namespace tarvo::overrides
