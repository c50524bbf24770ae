// core/books/statements.h
//
// The financial statements read from posted entries: the trial balance,
// the income statement, the balance sheet and the ledger of one account
// with its sub-accounts, with the building blocks the cash-flow statement
// shares. Each statement checks view_reports, then brings the books up to
// date with the ledger sync, then reads; a few grouped queries per
// statement, joined with the chart in memory. There are no closing
// entries: the balance sheet adds the profit to equity itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/books/ledger.h"
#include "core/store/sqlite.h"

namespace tarvo::ledger {

using std::chrono::year_month_day;

Result<TrialBalance> trial_balance(Db& db, const Actor& actor, year_month_day from,
                                   year_month_day to);
Result<IncomeStatement> income_statement(Db& db, const Actor& actor, year_month_day from,
                                         year_month_day to);
Result<BalanceSheet> balance_sheet(Db& db, const Actor& actor, year_month_day as_of);
Result<AccountLedgerPage> account_ledger_page(Db& db, const Actor& actor, std::int64_t account_id,
                                              year_month_day from, year_month_day to,
                                              const std::optional<LedgerKey>& after);

// No permission, no sync. The posted entries from `from` (none: the
// beginning) to `to`; `shown_from` is written as the result's from.
Result<IncomeStatement> profit_and_loss(Db& db, std::optional<year_month_day> from,
                                        year_month_day to, year_month_day shown_from);
// Every account that is not a group, inactive ones too, in code order.
Result<std::vector<Account>> posting_accounts(Db& db);

// For the cash-flow statement: the listed ids' balances added (absent ids
// count 0), an operating line, and the kind of a treasury move by its id
// text (the database's no-row error when there is none).
std::int64_t sum_balances(std::span<const std::int64_t> ids,
                          const std::map<std::int64_t, std::int64_t>& balances);
std::pair<std::string, std::string> operating_item(std::string_view label);
Result<std::string> treasury_move_kind(Db& db, std::string_view id);

}  // namespace tarvo::ledger
