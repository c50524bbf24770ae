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
  // A paired device's row (set by the session check too); none for the
  // main device and for an actor made apart from a session.
  std::optional<std::int64_t> device_id;
  bool operator==(const Actor&) const = default;
};

// The device as rows keep it beside its name, which a rename changes: its
// row's id, 0 for the main device (which has no row), none when unknown.
constexpr std::optional<std::int64_t> device_key(const Actor& a) {
  return a.main_device ? std::optional<std::int64_t>(0) : a.device_id;
}

// Whether a row kept from `device` (with `device_id`, none on rows kept
// before the id was) came from the actor's device: by the id when both
// know it, else by the name.
inline bool same_device(const Actor& a, std::string_view device, std::optional<std::int64_t> device_id) {
  const auto mine = device_key(a);
  if (device_id && mine) return *device_id == *mine;
  return device == a.device;
}

}  // namespace tarvo
