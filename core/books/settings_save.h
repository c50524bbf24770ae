// core/books/settings_save.h
//
// The owner's save of the accounting settings: the period lock, the first
// month of the fiscal year and the expense map, validated whole, written
// with their audit entries in one transaction, then the books synced so a
// changed map is rebooked at once. Runs on the one shared connection outside
// any transaction of the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/books/ledger.h"
#include "core/store/sqlite.h"

namespace tarvo::ledger {

struct AccountingSettingsInput {
  std::string locked_through;  // "YYYY-MM-DD"; blank clears the lock
  std::uint32_t fiscal_start_month = 1;
  std::vector<ExpenseMapping> expense_map;  // stored exactly as sent
};

// manage_accounting. The lock must lie before today; every mapped account
// must be an active expense account that is not a group. Moving a lock
// back (or clearing it) also records "accounting.reopen". A sync failure
// after the commit does not undo or deny the save: it is logged and the
// next read of the books runs the sync again.
Result<AccountingSettings> save_accounting_settings(Db& db, const Actor& actor,
                                                    const AccountingSettingsInput& in,
                                                    time::Date today);

}  // namespace tarvo::ledger
