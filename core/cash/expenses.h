// core/cash/expenses.h
//
// Running costs of the shop (rent, electricity, cleaning, shipping...), paid
// either from the drawer of the recording device (bound to its open shift,
// so the day close expects less cash) or from the treasury (which lowers
// the treasury's balance). Expenses are never edited; the owner may delete
// one while it is not part of a closed day and nothing else refers to it.
// The ledger posts each one by itself from the table.
//
// A drawer expense is open to every signed-in user; one from the treasury
// needs manage_treasury, like every other treasury payment. Each writer
// runs in its own transaction (a savepoint inside the caller's).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/money_source.h"
#include "core/store/sqlite.h"

namespace tarvo::expenses {

struct Expense {
  std::int64_t id = 0;
  std::string at;
  std::string category;
  std::int64_t amount = 0;
  std::string source;  // "drawer" or "treasury", as stored
  std::optional<std::int64_t> shift_id;
  std::string user_name;
  std::string note;
  std::optional<std::int64_t> cost_center_id;
  bool operator==(const Expense&) const = default;
};

struct ExpenseInput {
  std::string amount;  // pounds as typed
  std::string category;
  std::optional<MoneySource> source;
  std::string note;
  std::string date;  // "YYYY-MM-DD"; treasury expenses only
  std::optional<std::int64_t> cost_center_id;
};

// One entry of the expense map: an expense category booked to an account.
struct ExpenseMapping {
  std::string category;
  std::int64_t account_id = 0;
  bool operator==(const ExpenseMapping&) const = default;
};

Result<Expense> add(Db& db, const Actor& actor, const ExpenseInput& in);
Result<Expense> get(Db& db, std::int64_t id);
// The expenses of the Cairo days first..last, newest first.
Result<std::vector<Expense>> list(Db& db, std::chrono::year_month_day first,
                                  std::chrono::year_month_day last);
Result<std::int64_t> total_between(Db& db, std::chrono::year_month_day first,
                                   std::chrono::year_month_day last);
// What the shift's drawer paid out as expenses.
Result<std::int64_t> drawer_total_for_shift(Db& db, std::int64_t shift_id);
// Owner only.
Status remove(Db& db, const Actor& actor, std::int64_t id);

}  // namespace tarvo::expenses
