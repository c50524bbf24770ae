// core/books/ledger.h
//
// The shop's ledger: the chart of accounts, journal entries and the
// statements read from posted lines. Amounts are piasters; a balance is
// debit minus credit unless a record says otherwise.
//
// Every entry, automatic or manual, is written by `insert_entry` inside the
// caller's transaction and numbered per calendar year of its date. Drafts
// count nowhere in the books; a posted entry never changes and is undone by
// a reversal entry. System accounts are found by their key
// (`system_account_ids`), never by their code. The operations take the one
// shared connection; the pure helpers at the end are safe from any thread.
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
#include "core/cash/expenses.h"
#include "core/store/sqlite.h"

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
  std::int64_t line_id = 0;
  std::string number;
  std::string date;
  std::string memo;  // the line's, else the entry's
  std::int64_t debit = 0;
  std::int64_t credit = 0;
  std::int64_t balance = 0;  // running, after this line
  bool operator==(const LedgerRow&) const = default;
};

// A line's place in the ledger's order: date, entry, line.
struct LedgerKey {
  std::string date;
  std::int64_t entry_id = 0;
  std::int64_t line_id = 0;
  bool operator==(const LedgerKey&) const = default;
};

// The whole period's sums, given with its first page.
struct LedgerTotals {
  std::int64_t debit = 0;
  std::int64_t credit = 0;
  std::int64_t closing = 0;
  bool operator==(const LedgerTotals&) const = default;
};

// One page of the ledger of an account together with every account below
// it: a period of years holds a line per sale, so it is read a page at a
// time after the key of the last line shown.
struct AccountLedgerPage {
  Account account;
  std::string from;
  std::string to;
  std::int64_t opening = 0;  // the balance before the page's first line
  std::vector<LedgerRow> lines;
  std::optional<LedgerTotals> totals;  // on the first page only
  std::optional<LedgerKey> next;       // the key to ask after, while lines follow
  bool operator==(const AccountLedgerPage&) const = default;
};

inline constexpr std::size_t kLedgerPageLines = 300;

// ---- Settings ----

using ExpenseMapping = expenses::ExpenseMapping;

struct AccountingSettings {
  std::optional<std::string> locked_through;  // books closed through this date
  std::int64_t fiscal_start_month = 1;        // 1..12
  std::vector<ExpenseMapping> expense_map;
  bool operator==(const AccountingSettings&) const = default;
};

// ---- Chart of accounts: operations ----

// The body of an add: an account, or a group with `is_group`, under a group.
// An empty code takes the next free code under the parent.
struct AccountInput {
  std::optional<std::int64_t> parent_id;
  std::string name;
  std::string code;
  bool is_group = false;
};

// Only the name and the active flag of an account ever change.
struct AccountUpdate {
  std::string name;
  bool active = true;
};

// The account columns every reader selects from "accounts a", in this order.
inline constexpr std::string_view kAccountColumns =
    "a.id, a.code, a.name, a.kind, a.parent_id, a.is_group, a.system_key, a.active";

// One row of kAccountColumns (balance 0).
Result<Account> account_row(const Stmt& st);
// NotFound "الحساب ده مش موجود."; no permission.
Result<Account> get_account(Db& db, std::int64_t id);
// manage_accounting. The code rules, then the insert and its audit entry.
Result<Account> add_account(Db& db, const Actor& actor, const AccountInput& in);
// manage_accounting. System accounts, accounts with lines and groups with an
// active member cannot be stopped; renaming always passes.
Result<Account> update_account(Db& db, const Actor& actor, std::int64_t id,
                               const AccountUpdate& in);
// System key -> account id.
Result<std::map<std::string, std::int64_t, std::less<>>> system_account_ids(Db& db);
// The next free code under a parent group, numbered among the parent's
// groups (step 1) or among its accounts (step 10).
Result<std::string> suggest_code(Db& db, const Account& parent, bool is_group);
// Account id -> debit minus credit of the posted lines dated inside the
// window (both ends included; none means open).
Result<std::map<std::int64_t, std::int64_t>> balances_until(
    Db& db, std::optional<std::chrono::year_month_day> from,
    std::optional<std::chrono::year_month_day> to);
// Account id -> (sum of debits, sum of credits) of the same lines: whole
// months from the kept month totals, the days at either end from the lines.
Result<std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>>> posted_totals(
    Db& db, std::optional<std::chrono::year_month_day> from,
    std::optional<std::chrono::year_month_day> to);
// view_reports. The whole chart in code order, each balance holding its
// whole subtree; a roll-up leaving the 64-bit range is an Internal error.
Result<std::vector<Account>> list_accounts(Db& db, const Actor& actor);

// A page of the account with every account below it: up to `limit` of its
// posted lines of the window after `after` (none: from the start), in
// date, entry and line order, with a running balance from the subtree's
// posted net before the page's first line. No permission.
Result<AccountLedgerPage> account_ledger_page(Db& db, std::int64_t account_id,
                                              std::chrono::year_month_day from,
                                              std::chrono::year_month_day to,
                                              const std::optional<LedgerKey>& after,
                                              std::size_t limit = kLedgerPageLines);

// ---- Journal: storage and reading ----

// One line handed to insert_entry: above 0 a debit, below 0 a credit of
// the magnitude, 0 is not written.
struct PostingLine {
  std::int64_t account_id = 0;
  std::int64_t amount = 0;
  std::string memo;
};

// Writes the entry and its lines inside the caller's transaction, numbered
// one above the highest number of its date's year; checks no permission, no
// balance and no lock. Gives the new id.
Result<std::int64_t> insert_entry(Db& db, std::chrono::year_month_day date, JournalKind kind,
                                  JournalStatus status, std::optional<std::string_view> source,
                                  std::string_view memo, std::optional<std::int64_t> reverses_id,
                                  std::string_view created_by_name,
                                  std::span<const PostingLine> lines);

// The entry column list of the journal readers, from "journal_entries e".
inline constexpr std::string_view kEntryColumns =
    "e.id, e.year, e.seq, e.date, e.kind, e.status, e.source, e.memo, "
    "COALESCE((SELECT SUM(l.debit) FROM journal_lines l WHERE l.entry_id = e.id), 0), "
    "(SELECT r.id FROM journal_entries r WHERE r.reverses_id = e.id), e.reverses_id";
// One row of kEntryColumns; a stored date that does not read gives
// "1970-01-01" (and a warning naming the entry).
Result<JournalEntry> entry_row(const Stmt& st);

// view_reports. One entry with its lines (larger debits first, then by id).
Result<JournalEntryDetail> get_entry(Db& db, const Actor& actor, std::int64_t id);
// The counters of the dates from..to ("YYYY-MM-DD", inclusive).
Result<JournalStats> journal_stats(Db& db, std::string_view from, std::string_view to);

struct JournalQuery {
  std::optional<std::string> from;  // "YYYY-MM-DD"; bad or absent: open
  std::optional<std::string> to;
  std::optional<std::string> filter;  // "auto", "manual", "draft", "posted"
  std::optional<std::string> q;       // memo or number contains it
  std::optional<std::uint32_t> page;  // from 1; 0 and none are 1
};
inline constexpr std::int64_t kJournalPageSize = 50;
// view_reports. Newest date first, then newest id; the stats count the
// date window alone.
Result<JournalPage> list_entries(Db& db, const Actor& actor, const JournalQuery& q);

// manage_accounting. A posted manual entry, once: the swapped lines with
// their cost centres, dated today or the day after the lock.
Result<JournalEntryDetail> reverse_entry(Db& db, const Actor& actor, std::int64_t id,
                                         std::chrono::year_month_day today);

// ---- Manual entries ----

struct ManualLine {
  std::optional<std::int64_t> account_id;
  std::optional<std::int64_t> cost_center_id;
  std::string debit;   // money text as typed
  std::string credit;
  std::string memo;
};

struct ManualEntryInput {
  std::string date;  // "YYYY-MM-DD", Arabic-Indic digits allowed
  std::string memo;
  std::vector<ManualLine> lines;
  bool post = false;
};

// manage_accounting. Without an id a new entry; with one, the draft is
// replaced by a new entry (new id and number) in one transaction.
Result<JournalEntryDetail> save_manual_entry(Db& db, const Actor& actor,
                                             std::optional<std::int64_t> id,
                                             const ManualEntryInput& in);
// manage_accounting. Drafts only; the deletion and its audit entry commit
// together.
Status delete_draft_entry(Db& db, const Actor& actor, std::int64_t id);
// The i-th line of the entry (by id) takes the i-th centre where one is
// given; inside the caller's transaction.
Status set_line_cost_centers(Db& db, std::int64_t entry_id,
                             std::span<const std::optional<std::int64_t>> centers);

// ---- Settings ----

inline constexpr std::string_view kLockedThroughKey = "accounting.locked_through";
inline constexpr std::string_view kFiscalStartMonthKey = "accounting.fiscal_start_month";
inline constexpr std::string_view kExpenseMapKey = "accounting.expense_map";

// The nine default categories, in their order.
std::span<const std::string_view> default_expense_categories();
// The system key an expense category books to: exact text, else
// "other_expense".
std::string_view default_expense_key(std::string_view category);
// One mapping per default category, by the accounts of `system_ids`.
std::vector<ExpenseMapping> default_expense_map(
    const std::map<std::string, std::int64_t, std::less<>>& system_ids);
// Compact [{"category":…,"account_id":…}] in that key order.
std::string expense_map_json(std::span<const ExpenseMapping> map);
// The settings with their defaults; unreadable stored values are defaults.
Result<AccountingSettings> load_accounting_settings(Db& db);
// The date itself unless the books are locked through it or later; then
// the day after the lock.
std::chrono::year_month_day day_after_lock(std::optional<std::chrono::year_month_day> lock,
                                           std::chrono::year_month_day d);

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
