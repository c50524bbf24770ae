// core/base/actor.h
//
// The acting user every domain operation receives: who (id, name at this
// moment, role) and from which device. Built by the users module after the
// user was found active, or by a successful sign-in. A plain value; safe to
// copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

enum class Role : std::uint8_t { Owner, Cashier };

// The role's text in the users table: "owner" or "cashier".
constexpr std::string_view role_key(Role r) { return r == Role::Owner ? "owner" : "cashier"; }
constexpr std::optional<Role> parse_role(std::string_view s) {
  if (s == "owner") return Role::Owner;
  if (s == "cashier") return Role::Cashier;
  return std::nullopt;
}

struct Actor {
  std::int64_t user_id = 0;
  std::string user_name;
  Role role = Role::Cashier;
  std::string device;
  // Signed in with the main device's own token (not a paired device's);
  // set by the session check, never taken from a name.
  bool main_device = false;
  bool operator==(const Actor&) const = default;
};

}  // namespace tarvo
