// api/accounting_routes.h
//
// The accounting route group under /api/accounting: the chart of accounts
// (list with balances, add, rename or stop) and the journal (list, one
// entry, manual entries as drafts or posted, deleting a draft, reversing a
// posted manual entry), the statements (trial balance, income statement,
// balance sheet, an account's ledger) and the accounting settings. Each handler takes the session, then its path id,
// query or body through the strict reader, runs one ledger call under the
// database mutex and writes the record; the ledger decides every
// permission. The cost-centre report and the cash flow under the same
// prefix belong to the ERP group.
#pragma once

#include "api/frame/routes.h"

namespace tarvo::api::accounting_routes {

Router router();

}  // namespace tarvo::api::accounting_routes
