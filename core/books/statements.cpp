/*
 * Builds the financial statements by joining net amounts per account, held in maps, with the chart
 * in code order. A net is debit minus credit, so revenue, liabilities and equity come out negative
 * and are turned round before they are shown. The statements that take an actor pass through
 * ready() before they read any figures. The balance sheet runs the profit calculation twice, for
 * the current fiscal year and for everything before it.
 */
#include "core/books/statements.h"

#include <tuple>

#include "core/base/time.h"
#include "core/books/sync.h"
#include "core/shop/rights.h"

namespace tarvo::ledger {

namespace {

// The permission comes first, so a refused actor never sets off a posting. While the books are
// being posted in parts sync returns a conflict, and the statement fails instead of showing
// half-posted figures. Call it outside any transaction, as sync needs its own when there is work.
Status ready(Db& db, const Actor& actor) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  TRY(sync(db));
  return {};
}

// Going through sys_days carries over months and years: 2025-03-01 gives 2025-02-28, and
// 2025-01-01 gives 2024-12-31.
year_month_day day_before(year_month_day d) {
  return year_month_day{std::chrono::sys_days{d} - std::chrono::days{1}};
}

// Takes the amount as it will be shown; the caller has already turned the sign where the account
// kind needs it.
StatementLine line_of(const Account& a, std::int64_t amount) {
  return StatementLine{a.id, a.code, a.name, amount};
}

}  // namespace

Result<std::vector<Account>> posting_accounts(Db& db) {
  std::vector<Account> out;
  TRY(db.each(std::string("SELECT ") + std::string(kAccountColumns) +
                  " FROM accounts a WHERE a.is_group = 0 ORDER BY a.code",
              [&](const Stmt& st) -> Status {
                TRY(Account a, account_row(st));
                out.push_back(std::move(a));
                return {};
              }));
  return out;
}

Result<TrialBalance> trial_balance(Db& db, const Actor& actor, year_month_day from,
                                   year_month_day to) {
  TRY(ready(db, actor));
  // The opening stops the day before the period, so an entry dated on from counts as movement only
  // and not twice.
  TRY(auto opening, balances_until(db, std::nullopt, day_before(from)));
  TrialBalance out;
  out.from = time::format_date(from);
  out.to = time::format_date(to);
  TRY(auto moved, posted_totals(db, from, to));
  TRY(auto accounts, posting_accounts(db));
  for (const Account& a : accounts) {
    auto o = opening.find(a.id);
    auto m = moved.find(a.id);
    TrialBalanceRow r{a.id, a.code, a.name, a.kind};
    // An account missing from a map has nothing posted there and counts as zero.
    r.opening = o != opening.end() ? o->second : 0;
    if (m != moved.end()) std::tie(r.debit, r.credit) = m->second;
    // Only idle accounts are dropped. One that opens at 0 with 50 debit and 50 credit keeps its
    // row, though it closes at 0.
    if (r.opening == 0 && r.debit == 0 && r.credit == 0) continue;
    // Opening 100, debit 50 and credit 180 close at -30, which adds a positive 30 to
    // closing_credit.
    r.closing = r.opening + r.debit - r.credit;
    out.total_debit += r.debit;
    out.total_credit += r.credit;
    if (r.closing > 0) out.closing_debit += r.closing;
    if (r.closing < 0) out.closing_credit -= r.closing;
    out.rows.push_back(std::move(r));
  }
  return out;
}

Result<IncomeStatement> profit_and_loss(Db& db, std::optional<year_month_day> from,
                                        year_month_day to, year_month_day shown_from) {
  TRY(auto nets, balances_until(db, from, to));
  TRY(auto ids, system_account_ids(db));
  // If the chart has no "cogs" system account, no account matches below and every expense is
  // listed as an ordinary one.
  const auto cogs = ids.find("cogs");
  TRY(auto accounts, posting_accounts(db));
  IncomeStatement out;
  std::int64_t other = 0;
  for (const Account& a : accounts) {
    auto n = nets.find(a.id);
    if (n == nets.end() || n->second == 0) continue;
    const std::int64_t net = n->second;
    if (a.kind == AccountKind::Revenue) {
      // The code prefix alone separates sales from other income. A 41 account with a debit net
      // gives a negative line and lowers net_sales.
      if (a.code.size() >= 2 && a.code.starts_with("41")) {
        out.revenue.push_back(line_of(a, -net));
        out.net_sales += -net;
      } else {
        out.other_income.push_back(line_of(a, -net));
        other += -net;
      }
    } else if (a.kind == AccountKind::Expense) {
      // Cost of goods sold goes into its own total and gets no expense line, so total_expenses
      // leaves it out.
      if (cogs != ids.end() && a.id == cogs->second) {
        out.cogs += net;
      } else {
        out.expenses.push_back(line_of(a, net));
        out.total_expenses += net;
      }
    }
  }
  // Other income enters only the net profit. Sales 1000, cost 600, other income 50 and expenses
  // 300 give gross 400 and net 150.
  out.gross_profit = out.net_sales - out.cogs;
  out.net_profit = out.net_sales + other - out.cogs - out.total_expenses;
  out.from = time::format_date(shown_from);
  out.to = time::format_date(to);
  return out;
}

Result<IncomeStatement> income_statement(Db& db, const Actor& actor, year_month_day from,
                                         year_month_day to) {
  TRY(ready(db, actor));
  return profit_and_loss(db, from, to, from);
}

Result<BalanceSheet> balance_sheet(Db& db, const Actor& actor, year_month_day as_of) {
  TRY(ready(db, actor));
  TRY(AccountingSettings settings, load_accounting_settings(db));
  const year_month_day start =
      fiscal_year_start(as_of, static_cast<unsigned>(settings.fiscal_start_month));
  // Balances run from the beginning of the books, while the profits below split the same span at
  // the fiscal year's start.
  TRY(auto balances, balances_until(db, std::nullopt, as_of));
  TRY(IncomeStatement current, profit_and_loss(db, start, as_of, start));
  // Ends the day before start, so the two profits meet without a gap or overlap. Only net_profit
  // is used, so the shown date does not matter.
  TRY(IncomeStatement prior, profit_and_loss(db, std::nullopt, day_before(start), start));
  BalanceSheet out;
  out.as_of = time::format_date(as_of);
  out.fiscal_year_start = time::format_date(start);
  out.current_profit = current.net_profit;
  out.prior_profit = prior.net_profit;
  TRY(auto accounts, posting_accounts(db));
  std::int64_t equity = 0;
  for (const Account& a : accounts) {
    auto b = balances.find(a.id);
    if (b == balances.end() || b->second == 0) continue;
    // Revenue and expense accounts fall to the default because the two profits already hold them;
    // adding them here would count them twice.
    switch (a.kind) {
      case AccountKind::Asset:
        out.assets.push_back(line_of(a, b->second));
        out.total_assets += b->second;
        break;
      case AccountKind::Liability:
        out.liabilities.push_back(line_of(a, -b->second));
        out.total_liabilities += -b->second;
        break;
      case AccountKind::Equity:
        out.equity.push_back(line_of(a, -b->second));
        equity += -b->second;
        break;
      default: break;
    }
  }
  // With assets 900, liabilities 300, equity accounts 500, prior profit 60 and current profit 40,
  // total equity is 600 and both sides come to 900.
  out.total_equity = equity + out.prior_profit + out.current_profit;
  return out;
}

Result<AccountLedgerPage> account_ledger_page(Db& db, const Actor& actor, std::int64_t account_id,
                                              year_month_day from, year_month_day to,
                                              const std::optional<LedgerKey>& after) {
  TRY(ready(db, actor));
  // Without the actor the call picks the other overload, so this is not recursion.
  return account_ledger_page(db, account_id, from, to, after);
}

// An id listed twice is added twice, and an empty list gives 0.
std::int64_t sum_balances(std::span<const std::int64_t> ids,
                          const std::map<std::int64_t, std::int64_t>& balances) {
  std::int64_t sum = 0;
  for (std::int64_t id : ids)
    if (auto it = balances.find(id); it != balances.end()) sum += it->second;
  return sum;
}

std::pair<std::string, std::string> operating_item(std::string_view label) {
  return {"operating", std::string(label)};
}

Result<std::string> treasury_move_kind(Db& db, std::string_view id) {
  TRY(auto kind, db.one<std::string>("SELECT kind FROM treasury_moves WHERE id = ?1", id));
  // The query itself worked here but found no row; a failed query has already returned above.
  if (!kind) return fail(CoreError::db({0, 0, "no treasury move " + std::string(id)}));
  return *kind;
}

}  // namespace tarvo::ledger
