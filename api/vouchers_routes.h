// api/vouchers_routes.h
//
// The vouchers route group: the voucher book listed, one voucher read, and
// a voucher recorded (a customer receipt, a supplier payment, a payout to a
// customer or a refund from a supplier). Every handler takes the session
// first, then its path, query or body, then runs one domain call under the
// database mutex; which vouchers a user may see or record is decided in the
// domain. The create route's request key comes only from the
// "idempotency-key" header. The edits of a completed sale (with the owner's
// approvals PIN beside the input) and of a posted purchase, and a sale's
// edit history, belong to this group too.
#pragma once

#include "api/frame/routes.h"

namespace tarvo::api::vouchers_routes {

Router router();

// The body of the purchase edit and its line, for the reader's tables.
const input::RecordDesc& purchase_edit_input_record();
const input::RecordDesc& purchase_edit_line_record();

}  // namespace tarvo::api::vouchers_routes
