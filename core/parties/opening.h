// core/parties/opening.h
//
// Opening balances: what customers and suppliers owed (or were owed) before
// the shop's books began. The party's usual direction (a customer owes us,
// we owe a supplier) is an opening_balances row of kind 'opening', keyed by
// its id in decimal; the other direction is a credit where credits live: a
// customer_credits row of kind 'opening' ("cc:" + id) or a supplier_payments
// row of source 'opening' ("sc:" + id). Customer entries run the customer's
// allocation at once, so credits pay the oldest debts first. An entry can be
// removed only while nothing has been settled from it.
//
// Every writer needs opening_balances; `post` and `add_imported` run inside
// the caller's transaction. One connection, one domain call at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::opening {

using Date = std::chrono::year_month_day;

enum class OpeningParty : std::uint8_t { Customer, Supplier };
enum class OpeningDirection : std::uint8_t { OwesUs, WeOwe };
std::string_view direction_key(OpeningDirection d);  // "owes_us", "we_owe"

struct OpeningInput {
  std::string amount;
  std::string as_of;
  std::string note;
  std::optional<OpeningDirection> direction;  // none: the party's usual one
};

struct ValidatedOpening {
  std::string note;  // trimmed
  std::int64_t amount = 0;
  Date as_of{};
  std::optional<OpeningDirection> direction;
};

struct OpeningEntry {
  std::int64_t id = 0;  // in its own table
  std::string key;      // "17", "cc:5", "sc:3"
  OpeningDirection direction = OpeningDirection::OwesUs;
  std::optional<std::int64_t> customer_id;
  std::optional<std::int64_t> supplier_id;
  std::string name;
  std::int64_t amount = 0;
  std::string as_of;
  std::string note;
  std::int64_t paid = 0;
  std::string created_at;
  std::string user_name;
  bool operator==(const OpeningEntry&) const = default;
};

struct OpeningFilter {
  std::optional<std::int64_t> customer_id;  // wins over supplier_id
  std::optional<std::int64_t> supplier_id;
};

// The date of a balance: trimmed, digits normalised; empty is today;
// "%Y-%m-%d", "%d/%m/%Y" or "%d-%m-%Y"; never after today, never before
// 2000. The error is the message text.
std::expected<Date, std::string> parse_date(std::string_view text, Date today);
// "YYYY-MM-DD", "DD/MM/YYYY" or "DD-MM-YYYY" (one-digit day or month
// allowed) of a trimmed text in ASCII digits; none otherwise. The purchase
// invoice date reads the same forms.
std::optional<Date> read_written_date(std::string_view text);
// Appends every problem under prefix + "amount" / "as_of" / "note"; a value
// when amount and date are both good (a long note is only in the list).
std::optional<ValidatedOpening> validate_input(std::vector<FieldError>& errors,
                                               std::string_view prefix, const OpeningInput& in,
                                               Date today);
// Writes the row, its "opening_balance.added" entry and, for a customer,
// the allocation; inside the caller's transaction. Gives the entry key.
Result<std::string> post(Db& db, const Actor& actor, OpeningParty party, std::int64_t party_id,
                         const ValidatedOpening& v);
// One balance from a party's page, in its own transaction.
Result<OpeningEntry> add_for_party(Db& db, const Actor& actor, OpeningParty party,
                                   std::int64_t party_id, const OpeningInput& in, Date today);
// NotFound "الرصيد ده مش موجود."; the key is compared as exact text.
Result<OpeningEntry> get_entry(Db& db, std::string_view key);
// Newest first; late fees, payouts and refunds are never listed.
Result<std::vector<OpeningEntry>> list(Db& db, const Actor& actor, const OpeningFilter& filter);
// Only while nothing was settled from it (Conflict naming what was).
Status remove(Db& db, const Actor& actor, std::string_view key);

// True once an opening balance exists (a customer's or supplier's, either
// direction) or the set-up step for them was skipped.
Result<bool> status(Db& db);
// Marks the set-up step done without any balance; no audit entry.
Status skip(Db& db, const Actor& actor);

// ---- Many at once, and the import of another program ----

struct CustomerRow {
  std::string name;
  std::string phone;
  OpeningInput opening;
};

struct SupplierRow {
  std::string name;
  OpeningInput opening;
};

struct BatchInput {
  std::vector<CustomerRow> customers;
  std::vector<SupplierRow> suppliers;
};

struct BatchResult {
  std::int64_t customers = 0;
  std::int64_t new_customers = 0;
  std::int64_t suppliers = 0;
  std::int64_t new_suppliers = 0;
  std::int64_t total_customers = 0;
  std::int64_t total_suppliers = 0;
  std::int64_t total_customer_credits = 0;
  std::int64_t total_supplier_credits = 0;
  bool operator==(const BatchResult&) const = default;
};

struct CustomerMatch {
  enum class Kind : std::uint8_t { None, One, Several } kind = Kind::None;
  std::int64_t id = 0;  // for One
  bool operator==(const CustomerMatch&) const = default;
};

// All rows checked first (every error at once, paths "customers.{i}." and
// "suppliers.{i}."), then all posted in one transaction with the new
// parties; nothing is written when anything fails.
Result<BatchResult> save_batch(Db& db, const Actor& actor, const BatchInput& in, Date today);
// By phone when one is given (no fallback to the name), else by name key.
Result<CustomerMatch> match_customer(Db& db, std::string_view name, std::string_view phone);
Result<std::optional<std::int64_t>> find_supplier_by_name(Db& db, std::string_view name);
// The shop's parties read once, for matching a whole file: the same
// answers as match_customer and find_supplier_by_name without a query (or
// a scan of every name) per row.
class PartyIndex {
 public:
  static Result<PartyIndex> load(Db& db, OpeningParty party);
  CustomerMatch customer(std::string_view name, std::string_view phone) const;
  std::optional<std::int64_t> supplier(std::string_view name) const;

 private:
  std::unordered_map<std::string, std::int64_t> by_phone_;
  std::unordered_map<std::string, std::vector<std::int64_t>> by_name_;
};
std::vector<FieldError> validate_for_import(const OpeningInput& in, Date today);
// Inside the import's transaction; the party is not looked up again.
Result<std::string> add_imported(Db& db, const Actor& actor, OpeningParty party,
                                 std::int64_t party_id, const OpeningInput& in, Date today);

}  // namespace tarvo::opening
