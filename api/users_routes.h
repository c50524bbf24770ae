// api/users_routes.h
//
// The routes of sign-in and sign-out, the owner's password and recovery
// code, cashiers with their PINs and permissions, the idle lock and the
// audit log. Each handler is one domain call; the session table changes
// only after that call succeeded (sign-in and set-up add a session,
// sign-out drops its own, stopping a user or changing a credential ends the
// sessions the change makes stale).
#pragma once

#include "api/frame/routes.h"

namespace tarvo::api::users_routes {

Router router();

}  // namespace tarvo::api::users_routes
