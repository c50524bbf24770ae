// core/books/ledger.h
//
// The shop's ledger: the chart of accounts, journal entries and the
// statements read from posted lines. Amounts are piasters; a balance is
// debit minus credit unless a record says otherwise. So far the records the
// accounting answers carry, the cash-flow statement's sections (the cash
// movements of a period, already filed under a section key and a line
// label, ordered and totalled) and the fiscal year. Pure; any thread.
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

#include "core/base/error.h"
#include "core/cash/expenses.h"

namespace tarvo::ledger {

// (section key, line label) -> net cash movement in piasters, positive for
// money coming in. std::string orders byte by byte, as the statement needs.
using CashFlowLineMap = std::map<std::pair<std::string, std::string>, std::int64_t>;

struct CashFlowLine {
  std::string label;
  std::int64_t amount = 0;
  bool operator==(const CashFlowLine&) const = default;
};

struct CashFlowSection {
  std::string key;
  std::vector<CashFlowLine> lines;
  std::int64_t total = 0;
  bool operator==(const CashFlowSection&) const = default;
};

struct CashFlowStatement {
  std::string from;  // YYYY-MM-DD
  std::string to;
  std::int64_t opening = 0;  // cash accounts at the end of the day before `from`
  std::vector<CashFlowSection> sections;  // operating, investing, financing
  std::int64_t net_change = 0;
  std::int64_t closing = 0;
  bool operator==(const CashFlowStatement&) const = default;
};

// ---- Chart of accounts ----

enum class AccountKind : std::uint8_t { Asset, Liability, Equity, Revenue, Expense };

constexpr std::string_view account_kind_key(AccountKind k) {
  switch (k) {
    case AccountKind::Asset: return "asset";
    case AccountKind::Liability: return "liability";
    case AccountKind::Equity: return "equity";
    case AccountKind::Revenue: return "revenue";
    case AccountKind::Expense: return "expense";
  }
  return "asset";
}

struct Account {
  std::int64_t id = 0;
  std::string code;  // digits only
  std::string name;
  AccountKind kind = AccountKind::Asset;
  std::optional<std::int64_t> parent_id;  // none for a top group
  bool is_group = false;
  std::optional<std::string> system_key;  // "treasury", "drawers", "cogs", ...
  bool active = true;
  // Only the account list fills it in (a group holding every account
  // below it); 0 wherever one account is answered on its own.
  std::int64_t balance = 0;
  bool operator==(const Account&) const = default;
};

// ---- Journal ----

enum class JournalKind : std::uint8_t { Auto, Adjustment, Manual, Reversal };
enum class JournalStatus : std::uint8_t { Draft, Posted };

constexpr std::string_view journal_kind_key(JournalKind k) {
  switch (k) {
    case JournalKind::Auto: return "auto";
    case JournalKind::Adjustment: return "adjustment";
    case JournalKind::Manual: return "manual";
    case JournalKind::Reversal: return "reversal";
  }
  return "auto";
}
constexpr std::string_view journal_status_key(JournalStatus s) {
  return s == JournalStatus::Draft ? "draft" : "posted";
}

// "JV-", the year, "-" and the entry's number within the year, padded with
// zeros to 6 digits and written in full beyond: "JV-2026-000123".
std::string entry_number(int year, std::int64_t sequence);

struct JournalEntry {
  std::int64_t id = 0;
  std::string number;  // "JV-2026-000123"
  std::string date;    // YYYY-MM-DD
  JournalKind kind = JournalKind::Manual;
  JournalStatus status = JournalStatus::Draft;
  std::optional<std::string> source;  // "invoice:12"; none for manual entries
  std::string memo;
  std::int64_t total = 0;  // sum of the lines' debit
  std::optional<std::int64_t> reversed_by;
  std::optional<std::int64_t> reverses_id;
  bool operator==(const JournalEntry&) const = default;
};

// Exactly one of debit and credit is above 0.
struct JournalLine {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string account_code;
  std::string account_name;
  std::int64_t debit = 0;
  std::int64_t credit = 0;
  std::string memo;
  std::optional<std::int64_t> cost_center_id;
  bool operator==(const JournalLine&) const = default;
};

struct JournalEntryDetail {
  JournalEntry entry;
  std::vector<JournalLine> lines;  // larger debits first, then by line id
  std::string created_by_name;     // "البرنامج" for the program's own entries
  std::string created_at;
  bool operator==(const JournalEntryDetail&) const = default;
};

// Counted over the date range alone, whatever the list's other filters.
struct JournalStats {
  std::int64_t posted = 0;
  std::int64_t drafts = 0;
  std::int64_t manual = 0;  // manual and reversal entries
  std::int64_t total_debit = 0;
  bool operator==(const JournalStats&) const = default;
};

struct JournalPage {
  std::vector<JournalEntry> items;
  std::int64_t total = 0;
  std::int64_t page = 1;
  std::int64_t per_page = 50;
  JournalStats stats;
  bool operator==(const JournalPage&) const = default;
};

// ---- Statements ----

struct TrialBalanceRow {
  std::int64_t account_id = 0;
  std::string code;
  std::string name;
  AccountKind kind = AccountKind::Asset;
  std::int64_t opening = 0;
  std::int64_t debit = 0;
  std::int64_t credit = 0;
  std::int64_t closing = 0;
  bool operator==(const TrialBalanceRow&) const = default;
};

struct TrialBalance {
  std::string from;
  std::string to;
  std::vector<TrialBalanceRow> rows;
  std::int64_t total_debit = 0;
  std::int64_t total_credit = 0;
  std::int64_t closing_debit = 0;   // positive closings
  std::int64_t closing_credit = 0;  // negative closings, as a positive sum
  bool operator==(const TrialBalance&) const = default;
};

// An amount in the direction of its section.
struct StatementLine {
  std::int64_t account_id = 0;
  std::string code;
  std::string name;
  std::int64_t amount = 0;
  bool operator==(const StatementLine&) const = default;
};

struct IncomeStatement {
  std::string from;
  std::string to;
  std::vector<StatementLine> revenue;  // codes beginning with "41"
  std::int64_t net_sales = 0;
  std::int64_t cogs = 0;
  std::int64_t gross_profit = 0;
  std::vector<StatementLine> other_income;
  std::vector<StatementLine> expenses;
  std::int64_t total_expenses = 0;
  std::int64_t net_profit = 0;
  bool operator==(const IncomeStatement&) const = default;
};

struct BalanceSheet {
  std::string as_of;
  std::string fiscal_year_start;
  std::vector<StatementLine> assets;
  std::int64_t total_assets = 0;
  std::vector<StatementLine> liabilities;
  std::int64_t total_liabilities = 0;
  std::vector<StatementLine> equity;
  std::int64_t current_profit = 0;
  std::int64_t prior_profit = 0;
  std::int64_t total_equity = 0;
  bool operator==(const BalanceSheet&) const = default;
};

struct LedgerRow {
  std::int64_t entry_id = 0;
  std::string number;
  std::string date;
  std::string memo;  // the line's, else the entry's
  std::int64_t debit = 0;
  std::int64_t credit = 0;
  std::int64_t balance = 0;  // running, after this line
  bool operator==(const LedgerRow&) const = default;
};

// One account together with every account below it.
struct AccountLedger {
  Account account;
  std::string from;
  std::string to;
  std::int64_t opening = 0;
  std::vector<LedgerRow> lines;
  std::int64_t closing = 0;
  bool operator==(const AccountLedger&) const = default;
};

// ---- Settings ----

using ExpenseMapping = expenses::ExpenseMapping;

struct AccountingSettings {
  std::optional<std::string> locked_through;  // books closed through this date
  std::int64_t fiscal_start_month = 1;        // 1..12
  std::vector<ExpenseMapping> expense_map;
  bool operator==(const AccountingSettings&) const = default;
};

// One section per key, in the order of `keys`, also when it has no lines.
// Lines of amount 0 are left out; the others come largest magnitude first,
// equal magnitudes in label order. A section total outside the signed
// 64-bit range fails the whole computation (an Internal error).
Result<std::vector<CashFlowSection>> cash_flow_sections(const CashFlowLineMap& lines,
                                                        std::span<const std::string_view> keys);

// The first day of the fiscal year that holds `d`: day 1 of `start_month`
// (1 to 12) in d's year, or the year before when d's month comes first.
std::chrono::year_month_day fiscal_year_start(std::chrono::year_month_day d, unsigned start_month);

}  // namespace tarvo::ledger
