// api/accounts_routes.h
//
// The customers and suppliers route group: customer pages, cards, edits,
// payments, statements, reminders, the overdue list and the workbook; the
// sale's customer; suppliers with their payments and statements; opening
// balances one at a time, in a batch, listed, removed or skipped; purchase
// invoices and returns to suppliers; expenses, the treasury with its moves
// and the partners.
//
// Every handler takes the session first, then its path, query or body
// through the strict reader, then runs one domain call under the database
// mutex with today's Cairo date taken there; permissions live in the domain
// calls. Payments read their domain request key only from the
// "idempotency-key" header, never from the body.
#pragma once

#include "api/frame/routes.h"

namespace tarvo::api::accounts_routes {

Router router();

}  // namespace tarvo::api::accounts_routes
