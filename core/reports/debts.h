// core/reports/debts.h
//
// What customers owe the shop and what the shop owes its suppliers: the
// parties with a positive balance (counted and summed in full, listed
// largest first up to a limit) and the customers' debts by age. Balances
// are the shared expressions of core/parties/balance.h, so the report and
// the party cards agree. Reads only; the caller holds the database mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/parties/customers.h"
#include "core/store/db.h"

namespace tarvo::reports {

enum class Party : std::uint8_t { Customers, Suppliers };

struct PartyBalance {
  std::int64_t id = 0;
  std::string name;
  std::string phone;
  std::int64_t balance = 0;
  bool operator==(const PartyBalance&) const = default;
};

struct PartyBalances {
  std::int64_t count = 0;
  std::int64_t total = 0;
  std::vector<PartyBalance> rows;  // largest balance first, at most the limit
};

struct DebtTotals {
  std::int64_t customers_owe = 0;
  std::int64_t customers_owing = 0;
  std::int64_t suppliers_owed = 0;
  // The balances on the other side, as positive amounts: what the shop owes
  // customers in credit, and what suppliers owe the shop.
  std::int64_t customers_owed = 0;
  std::int64_t suppliers_owe = 0;
  bool operator==(const DebtTotals&) const = default;
};

struct DebtsReport {
  std::int64_t customers_count = 0;
  std::int64_t customers_total = 0;
  customers::Aging aging;
  std::vector<PartyBalance> customers;
  std::int64_t suppliers_count = 0;
  std::int64_t suppliers_total = 0;
  std::vector<PartyBalance> suppliers;
};

inline constexpr std::uint32_t kDebtsListLimit = 500;

// The parties of one kind whose balance is above 0. The query text is fixed
// per kind; the limit is bound.
Result<PartyBalances> party_balances(Db& db, Party party, std::uint32_t limit);
// No permission check: the dashboard and the treasury read it.
Result<DebtTotals> debt_totals(Db& db);
Result<DebtsReport> debts_report(Db& db, const Actor& actor, time::Date today);

}  // namespace tarvo::reports
