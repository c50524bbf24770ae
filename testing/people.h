// testing/people.h
//
// The people of a test shop: the owner as an acting user on the main
// device, the owner's password and approvals PIN, and cashiers with PINs,
// made through the real users and auth operations. Failures throw, so a
// broken fixture stops the test at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/actor.h"
#include "core/store/sqlite.h"

namespace tarvo::testing {

inline constexpr std::string_view kMainDevice = "الجهاز الرئيسي";

// The owner (created when missing) acting on the main device.
Actor owner(Db& db);
// Sets the owner's first password; returns the recovery code.
std::string set_up_owner(Db& db, std::string_view password);
// Sets the owner's approvals PIN.
void set_approvals_pin(Db& db, std::string_view pin);
// A new active cashier with that PIN, acting on the given device.
Actor cashier(Db& db, std::string_view name, std::string_view pin,
              std::string_view device = "تابلت الكاشير");

}  // namespace tarvo::testing
