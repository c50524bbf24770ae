// core/people/users.h
//
// The shop's one owner and its cashiers: the owner row made sure of at
// start-up, cashiers created with a PIN, renamed, stopped and started, their
// PINs and permissions set, sign-in locks lifted, the users page and the
// sign-in list, and the acting user (`Actor`) built for an active user.
//
// Names are unique among all users by `text::name_key`. Operations that
// change someone else's account need `manage_users` (the owner only). A
// PIN the owner sets ends that cashier's sessions (the API ends them: it
// knows the user id); a cashier's own PIN change does not.
//
// One connection, one domain call at a time (the API's database mutex).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/permissions.h"
#include "core/store/sqlite.h"

namespace tarvo::users {

inline constexpr std::string_view kOwnerDefaultName = "صاحب المحل";
inline constexpr std::string_view kNoSuchUser = "المستخدم ده مش موجود.";
inline constexpr std::string_view kUserStopped = "المستخدم ده متوقف. اطلب من صاحب المحل يفعّله.";

struct User {
  std::int64_t id = 0;
  std::string name;
  Role role = Role::Cashier;
  bool active = false;
  bool operator==(const User&) const = default;
};

struct UserView {
  std::int64_t id = 0;
  std::string name;
  Role role = Role::Cashier;
  bool active = false;
  bool can_sign_in = false;
  std::optional<std::string> locked_until;  // only while in the future
  std::vector<Permission> permissions;
  std::string created_at;
  bool operator==(const UserView&) const = default;
};

struct SignInListEntry {
  std::int64_t id = 0;
  std::string name;
  Role role = Role::Cashier;
  bool can_sign_in = false;
  std::optional<std::string> locked_until;
  bool operator==(const SignInListEntry&) const = default;
};

struct NewCashier {
  std::string name;
  std::string pin;
  std::string pin_confirm;
};

struct PinInput {
  std::string current;  // only for a cashier's own change
  std::string pin;
  std::string pin_confirm;
};

// The first active owner's id, none when there is none.
Result<std::optional<std::int64_t>> owner_id(Db& db);
// The first active owner's id; creates "صاحب المحل" (no password, no
// approvals PIN) when there is none.
Result<std::int64_t> ensure_owner(Db& db);

Result<User> get(Db& db, std::int64_t id);
// The owner first, then the cashiers, each group by id.
Result<std::vector<User>> list(Db& db);
Result<UserView> view(Db& db, std::int64_t id);
Result<std::vector<UserView>> list_for_admin(Db& db, const Actor& actor);
// Active users only, in the order of `list`.
Result<std::vector<SignInListEntry>> list_for_sign_in(Db& db);

Result<std::int64_t> insert(Db& db, std::string_view name, Role role);
// The trimmed name, or Validation on "name".
Result<std::string> validate_name(std::string_view name);
// Appends the name's problem (or a clash by name key with another user than
// `skip`) to errors; the trimmed name when there is none.
Result<std::optional<std::string>> check_name(Db& db, std::vector<FieldError>& errors,
                                              std::string_view name,
                                              std::optional<std::int64_t> skip);

Result<UserView> create_cashier(Db& db, const Actor& actor, const NewCashier& in);
Result<UserView> rename(Db& db, const Actor& actor, std::int64_t id, std::string_view name);
Result<UserView> set_active(Db& db, const Actor& actor, std::int64_t id, bool active);
Result<UserView> unlock(Db& db, const Actor& actor, std::int64_t id);
// The owner sets any cashier's PIN; a cashier sets the own PIN with the
// current one. A wrong current PIN counts on the cashier's sign-in lockout;
// a new PIN that turns out to be the approvals PIN counts on the approvals
// PIN's lockout, and while that lockout runs own changes are refused.
Result<UserView> set_pin(Db& db, const Actor& actor, std::int64_t id, const PinInput& in);
// The Argon2 runs of create_cashier and set_pin, made ahead on a reader
// under an auth::SecretWork, in the write's order of checks (a caller
// without the right, a lock or a wrong current PIN stops them there).
void prepare_create_cashier(Db& reader, const Actor& actor, const NewCashier& in);
void prepare_set_pin(Db& reader, const Actor& actor, std::int64_t id, const PinInput& in);
Result<UserView> set_permissions(Db& db, const Actor& actor, std::int64_t id,
                                 const std::vector<Permission>& list);

// The acting user for an active user on the given device.
Result<Actor> require_active(Db& db, std::int64_t id, std::string_view device);

}  // namespace tarvo::users
