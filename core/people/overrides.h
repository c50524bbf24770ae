// core/people/overrides.h
//
// The owner's approvals PIN and the gate of actions beyond a cashier's
// rights. The gate lets an action through when the actor holds the
// permission, or when the owner's approvals PIN is typed on the cashier's
// device; otherwise it fails with OverrideRequired and the front end asks
// for the PIN. The PIN lives in the owner's users.pin_hash; its lockout
// (five wrong PINs in a row lock it for 300 seconds) is shop-wide, in the
// settings override.failed_attempts and override.locked_until.
//
// A wrong PIN is counted even when the caller rolls its transaction back:
// the count is written once the caller's outermost transaction has ended.
// Callers should pass the gate before they write, since the check is an
// Argon2 run (tens of milliseconds) under their transaction, unless it was
// made ahead (prepare_pin_check).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/permissions.h"
#include "core/store/sqlite.h"

namespace tarvo::overrides {

inline constexpr std::int64_t kLockAfter = 5;
inline constexpr std::int64_t kLockSeconds = 300;

struct OwnerPinRow {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> pin_hash;
};

struct Approval {
  std::string approved_by;
  bool via_pin = false;
  bool operator==(const Approval&) const = default;
};

// The active owner with the approvals PIN hash; none without an active owner.
Result<std::optional<OwnerPinRow>> owner_pin_row(Db& db);
Result<bool> owner_has_pin(Db& db);
// The owner stores a new approvals PIN (no active cashier's PIN may open
// it). The failure count goes back to 0; a running lock runs to its end.
Status set_owner_pin(Db& db, const Actor& actor, std::string_view pin, std::string_view confirm);
// The owner's name for the right approvals PIN.
Result<std::string> verify_owner_pin(Db& db, const Actor& actor, std::string_view pin);
Result<Approval> authorize(Db& db, const Actor& actor, permissions::Permission permission,
                           bool always_ask, std::optional<std::string_view> owner_pin,
                           std::string_view reason);
// The details object with "approved_by" and "via_pin" of the approval; the
// approval's two fields win over entries of the same name in the details.
nlohmann::json with_approval(const Approval& approval, const nlohmann::json& details);

// The Argon2 runs ahead, on a reader under an auth::SecretWork: an
// approvals PIN the call may check, against the owner's hash as the reader
// sees it; set_owner_pin's clash and hash.
void prepare_pin_check(Db& reader, std::string_view pin);
void prepare_set_owner_pin(Db& reader, const Actor& actor, std::string_view pin,
                           std::string_view confirm);

// Conflict with the seconds left while the approvals PIN is locked.
Status check_not_locked(Db& db);
// Counts one wrong approvals PIN for the actor (locks at the fifth). Written
// at once outside a transaction, else after the outermost one ends.
Status record_pin_failure(Db& db, const Actor& actor);

}  // namespace tarvo::overrides
