// core/books/rules.h
//
// The posting rules: for every operation of the shop with an accounting
// effect, the journal entry it should have, keyed by a source text such as
// "invoice:12". They read the operational tables and write nothing; the
// ledger sync compares their result with the posted entries and posts the
// difference. Every family builds its lines only through ExpectedEntry's
// debit and credit, so each entry nets to zero when the stored figures of
// its operation agree with each other. Runs inside the sync's transaction on
// the one shared connection.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/time.h"
#include "core/books/ledger.h"
#include "core/store/sqlite.h"

namespace tarvo::ledger {

// The entry one source should have: account id -> net (debit above 0).
struct ExpectedEntry {
  std::optional<time::Date> date;  // none: the sync dates it today
  std::string memo;
  std::map<std::int64_t, std::int64_t> lines;

  // An amount of 0 makes no line; a negative one moves the other way.
  void debit(std::int64_t account_id, std::int64_t amount);
  void credit(std::int64_t account_id, std::int64_t amount);
  bool operator==(const ExpectedEntry&) const = default;
};

// Source key -> entry, ordered byte by byte.
using ExpectedEntries = std::map<std::string, ExpectedEntry, std::less<>>;
using SystemIds = std::map<std::string, std::int64_t, std::less<>>;

// The refusal of every rule when the chart lacks the system account `key`.
std::string missing_system_account(std::string_view key);

// The account money of a payment method lives in: cash drawers, card bank,
// wallet wallet, credit receivables, anything else exchange.
std::int64_t method_account(const SystemIds& ids, std::string_view method);
// "drawer" books on the drawers, anything else on the treasury.
std::int64_t cash_account(const SystemIds& ids, std::string_view source);
// The first mapping of exactly the category, else the fallback.
std::int64_t expense_account(std::span<const ExpenseMapping> map, std::string_view category,
                             std::int64_t fallback);

// The remaining value of the batches less the open deficits at their cost,
// from the tables; kept_stock_value reads the same kept by triggers.
Result<std::int64_t> stock_value(Db& db);
Result<std::int64_t> kept_stock_value(Db& db);
// Sets the kept value, and each variant's kept stock, to the tables' again.
Status refill_kept_stock_value(Db& db);
// The kept value alone (each variant's kept stock is taken again apart).
Status refill_kept_stock_total(Db& db);
// Each variant's kept stock for the variants after `after`, up to `most`
// of them (the last part: all the rest), in the caller's transaction; gives
// the last variant of the part, none when it was the last. Parts in turn,
// committed apart, leave the same rows as one whole refill at the end: the
// triggers keep the rows of a part taken in step with every later write.
Result<std::optional<std::int64_t>> refill_variant_stock_values(Db& db, std::int64_t after, std::int64_t most);

inline constexpr std::string_view kValuationSource = "inventory:valuation";
// The valuation's entry: the stock's value `actual` against what every
// other source books on inventory, `booked`.
ExpectedEntry valuation_entry(std::int64_t inventory, std::int64_t stock_variance,
                              std::int64_t actual, std::int64_t booked);

// Which sources one call builds: all of them, or only those named in the
// ledger_dirty table (each family filters its query by the ids there). The
// fixed assets are few and date-driven: always all of them. "family:expense"
// in the table stands for every expense.
struct Scope {
  bool all = true;
  bool all_expenses = false;
  // The table the sources are listed in (the first posting lists its
  // parts in a table of its own, leaving the tracking's list alone).
  std::string_view list = "ledger_dirty";
  // An SQL condition on `column` (an id) that holds for the ids of the
  // listed sources with the key prefix `prefix` ("invoice" for "invoice:12").
  std::string ids(std::string_view column, std::string_view prefix) const;
};

// Each finished entry as it is built.
using EntrySink = std::function<Status(std::string_view source, const ExpectedEntry& entry)>;

// Every family, the inventory valuation last. `today` is the Cairo date the
// depreciation months are due by. A NULL where a rule needs a value fails
// with a database error naming the table and the row.
Result<ExpectedEntries> expected_entries(Db& db, time::Date today);
// The entries of the scope's sources. Without `all`, the valuation is left
// to the caller: it compares the stock with what the books hold as a whole.
Result<ExpectedEntries> expected_entries(Db& db, time::Date today, const Scope& scope);
// All of them as expected_entries(db, today) gives them, each handed to
// `sink` as soon as it is built and none kept, so years of books are
// compared in little memory. The stock movements wait for their documents
// in a temp table: the connection must be free to write its own.
Status stream_expected_entries(Db& db, time::Date today, const EntrySink& sink);

}  // namespace tarvo::ledger
