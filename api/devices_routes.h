// api/devices_routes.h
//
// The shop's other devices over the local network: the network report,
// the devices screen (list, add, rename, revoke, printer, new pairing
// code) and POST /api/pair, the one route through which a browser with no
// credential at all obtains its device token. Only the owner manages
// devices (the device operations check manage_users). The pairing and code
// answers carry secrets and are never kept for replay.
#pragma once

#include "api/frame/routes.h"

namespace tarvo::api::devices_routes {

Router router();

}  // namespace tarvo::api::devices_routes
