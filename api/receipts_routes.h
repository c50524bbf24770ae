// api/receipts_routes.h
//
// The goods receipt routes under /api/receipts: the list (all, or only the
// pending ones), one receipt, the supplier picker, recording a receipt and
// completing one into a purchase invoice. Every handler takes the session
// first, then its path, query or body through the strict reader, then runs
// one receipts_in call under the database mutex; who may do what is
// decided there.
#pragma once

#include "api/frame/routes.h"

namespace tarvo::api::receipts_routes {

Router router();

// The bodies of recording and completing, for the reader's tables.
const input::RecordDesc& receipt_input_record();
const input::RecordDesc& complete_input_record();

}  // namespace tarvo::api::receipts_routes
