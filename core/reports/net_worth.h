// core/reports/net_worth.h
//
// The shop's net worth, reckoned twice: from what it holds (cash in the
// treasury and the open drawers, the money taken by card and wallet, stock
// at cost, customer debts, staff advances, fixed assets at book value, what
// suppliers owe) less what it owes (suppliers, customers in credit,
// deposits on held invoices, unpaid salaries and insurance, stock sold
// beyond the stock, goods received and not invoiced, open exchange credits;
// returned goods awaiting a decision are held), and from the partners' side
// (capital less withdrawals plus the profit kept since 2020-01-01, plus,
// each a line of its own, the old debts entered in the program, the
// drawers' counted differences, the goods received without an invoice less
// those brought as capital, the assets entered as opening, the kept
// deposits, the stock counts' and adjustments' results and the treasury
// adjustments). Every operation the program records is on one side or the
// other; the gap between the two is what moved outside it, reported, never
// spread. Nothing is stored: every figure is read afresh.
// Reads only, on the caller's connection, which the caller holds for the
// whole call.
#pragma once

#include <chrono>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/cash/treasury.h"
#include "core/store/sqlite.h"

namespace tarvo::treasury {

// The first day whose profit counts as kept.
inline constexpr time::Date kProfitSince{std::chrono::year{2020}, std::chrono::January,
                                         std::chrono::day{1}};

// manage_treasury, then view_reports through the stock valuation. The
// profit runs from 2020-01-01 through the day after `today`, on the
// business-day basis. Each partner's profit share is rounded on its own,
// so the shares need not add up to the profit. The first failing read's
// error is the answer; a sum leaving the 64-bit range is an Internal error.
Result<NetWorth> position(Db& db, const Actor& actor, time::Date today);

}  // namespace tarvo::treasury
