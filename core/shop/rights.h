// core/shop/rights.h
//
// Whether a user holds a permission: the owner holds all of them, a cashier
// what the role grants changed by the user's override rows. The checks read
// the database inside the caller's transaction.
#pragma once

#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/permissions.h"
#include "core/store/sqlite.h"

namespace tarvo::permissions {

// The owner holds everything without a database read. A cashier holds what
// the role grants by default (only receive_customer_payments), changed by
// the user's override rows, but never an owner-only permission.
Result<bool> is_granted(Db& db, const Actor& actor, Permission p);
// PermissionDenied carrying p when the actor does not hold it.
Status require(Db& db, const Actor& actor, Permission p);
// For operations that accept either permission: granted when `first` or
// `second` is held; a refusal names `first`.
Status require_either(Db& db, const Actor& actor, Permission first, Permission second);
// The granted permissions in the fixed order.
Result<std::vector<Permission>> granted_list(Db& db, const Actor& actor);

}  // namespace tarvo::permissions
