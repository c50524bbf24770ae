// api/sales_routes.h
//
// The routes of the till: the device's current sale (scan, add, line edits,
// discounts, details, tier, hold, reserve, resume, cancel, pay, release of
// an exchange credit, profit), the invoices with their receipts, and
// returns with the returned items that wait for a decision.
//
// Every handler takes the session first (401 before any byte of the body),
// then its path id, query or body through the strict reader, then runs one
// domain call under the database mutex with today's Cairo date taken there.
// The current sale is always the open invoice of the session's device. The
// pay, cancel and return routes read their domain request key from the
// "idempotency-key" header; a key in a body is never used.
#pragma once

#include "api/frame/routes.h"

namespace tarvo::api::sales_routes {

Router router();

// The discount of a line, an invoice, a purchase or a goods receipt: its
// kind ("amount" or "percent", or a one-key object {"percent": null}) and
// the value as typed. Shared by every route group that reads one.
const input::EnumDesc& discount_kind_enum();
const input::RecordDesc& discount_input_record();

}  // namespace tarvo::api::sales_routes
