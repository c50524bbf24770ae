// testing/accounts_data.h
//
// A year of a shop's accounts for the benchmarks: 20,000 customers with
// 100,000 sales put on the account (every second customer's first sale paid
// by an allocated payment) and 2,000 old notebook debts; 1,000 suppliers
// with 20,000 purchases, opening debts and credits, and treasury payments.
// Written straight into the tables in one transaction, then ANALYZE.
#pragma once

#include "core/store/sqlite.h"

namespace tarvo::testing {

void fill_accounts(Db& db);

}  // namespace tarvo::testing
