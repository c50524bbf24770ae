// core/books/cash_flow.h
//
// The cash-flow statement: how the shop's cash (the accounts with the
// system keys treasury, drawers, bank and wallet) moved over Cairo days,
// from the posted journal after the ledger sync. An entry's cash change is
// the sum of its lines on those accounts; an entry that moves cash between
// them changes nothing. Each other entry goes to one line, decided by its
// source key (an automatic entry) or by its counter lines (a manual one).
// Runs on the one shared connection outside any transaction of the
// caller; the sync opens its own.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/books/ledger.h"
#include "core/store/sqlite.h"

namespace tarvo::ledger {

// The account of a line that is not a cash account.
struct CounterLine {
  std::string kind;  // "asset", "equity", ...
  std::string code;
};

// (section key, line label).
using CashFlowClass = std::pair<std::string, std::string>;

// The line one entry's cash goes to. A "treasury:" source reads its move's
// kind; a move that is gone, or a source that names no move, counts as any
// other treasury move. A source the table does not know goes to "أخرى".
Result<CashFlowClass> classify_cash_entry(Db& db, const std::optional<std::string>& source,
                                          const std::vector<CounterLine>& counter_lines);

// view_reports, then the sync. `from` after `to` is no error: the sections
// are empty while opening (through the day before `from`) and closing
// (through `to`) still follow their own dates.
Result<CashFlowStatement> cash_flow_statement(Db& db, const Actor& actor,
                                              std::chrono::year_month_day from,
                                              std::chrono::year_month_day to);

}  // namespace tarvo::ledger
