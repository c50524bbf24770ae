// api/vouchers_routes.h
//
// The vouchers route group: the voucher book listed, one voucher read, and
// a voucher recorded (a customer receipt, a supplier payment, a payout to a
// customer or a refund from a supplier). Every handler takes the session
// first, then its path, query or body, then runs one domain call under the
// database mutex; which vouchers a user may see or record is decided in the
// domain. The create route's request key comes only from the
// "idempotency-key" header. The edit routes of sales and purchases join
// this group.
#pragma once

#include "api/frame/routes.h"

namespace tarvo::api::vouchers_routes {

Router router();

}  // namespace tarvo::api::vouchers_routes
