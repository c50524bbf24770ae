// core/cash/treasury.h
//
// The treasury: the shop's cash outside the open drawers, and the partners
// who own the shop in shares. `treasury_moves` holds only the movements no
// other table records (capital, withdrawals, drawer transfers at the open
// and close of a shift, count adjustments); every other payment whose
// source is "treasury" stays in its own table. So the balance and the list
// of moves are computed on every read by adding those tables to the moves,
// and over a period that holds everything the list's cash deltas add up to
// the balance. Moves are only ever inserted; a correction is an adjustment.
//
// Writers run inside the caller's transaction where they say so; the
// others open their own. One connection, one domain call at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::treasury {

enum class TreasuryMoveKind : std::uint8_t {
  CapitalCash,
  CapitalGoods,
  Withdrawal,
  DrawerIn,
  DrawerOut,
  Adjustment,
};

// "capital_cash", "capital_goods", "withdrawal", "drawer_in", "drawer_out",
// "adjustment".
std::string_view kind_key(TreasuryMoveKind k);
std::optional<TreasuryMoveKind> parse_kind(std::string_view s);

// One cash movement as the treasury lists it. `kind` is a move kind or the
// kind of the source table ("expense", "supplier_payment", ...); ids of
// different sources may repeat.
struct TreasuryLine {
  std::int64_t id = 0;
  std::string at;
  std::string kind;
  std::string party;
  std::int64_t cash_delta = 0;
  std::int64_t amount = 0;
  std::optional<std::int64_t> ref_id;
  std::string user_name;
  std::string note;
  bool operator==(const TreasuryLine&) const = default;
};

// A move typed on the treasury screen. For an adjustment `amount` is the
// counted cash; `date` ("YYYY-MM-DD", Cairo) back-dates the other kinds.
struct MoveInput {
  std::optional<TreasuryMoveKind> kind;
  std::string amount;
  std::optional<std::int64_t> partner_id;
  std::string note;
  std::string date;
};

struct Partner {
  std::int64_t id = 0;
  std::string name;
  std::string phone;
  std::int64_t share_bps = 0;
  std::string note;
  std::int64_t capital = 0;      // capital_cash + capital_goods amounts
  std::int64_t withdrawals = 0;  // withdrawal amounts
  bool operator==(const Partner&) const = default;
};

// One partner's part of the shop in the net-worth snapshot.
struct PartnerShare {
  std::int64_t id = 0;
  std::string name;
  std::int64_t share_bps = 0;
  std::int64_t capital = 0;
  std::int64_t withdrawals = 0;
  std::int64_t profit_share = 0;  // of the retained profit
  std::int64_t balance = 0;       // the partner's standing in the shop
  bool operator==(const PartnerShare&) const = default;
};

// What the shop holds, owes and is worth, reckoned twice: from the items it
// holds and owes (total) and from the capital side (equity).
struct NetWorth {
  std::int64_t treasury = 0;
  std::int64_t drawers = 0;
  std::int64_t cards_wallets = 0;  // taken by card and wallet, less their refunds
  std::int64_t stock = 0;  // at cost
  std::int64_t customers_owe = 0;
  std::int64_t suppliers_owed = 0;
  std::int64_t deposits_held = 0;
  std::int64_t employee_advances = 0;
  std::int64_t salaries_owed = 0;
  std::int64_t fixed_assets = 0;  // book value
  std::int64_t total = 0;
  std::int64_t capital_cash = 0;
  std::int64_t capital_goods = 0;
  std::int64_t withdrawals = 0;
  std::int64_t retained_profit = 0;
  std::int64_t equity = 0;
  std::int64_t unexplained = 0;  // total minus equity
  std::vector<PartnerShare> partners;
  // Owed: the balances of customers in credit. Held: what suppliers owe.
  std::int64_t customers_owed = 0;
  std::int64_t suppliers_owe = 0;
  // In equity: the old debts entered in the program (customers' less
  // suppliers'), and the closed drawers' counted less expected cash.
  std::int64_t opening_balances = 0;
  std::int64_t drawer_differences = 0;
  // Held: the returned goods set aside for a decision, at cost.
  std::int64_t returned_items = 0;
  // Owed: the stock sold beyond the stock (its open deficits at cost), the
  // goods received and not invoiced yet, the exchange credits not spent.
  std::int64_t stock_deficit = 0;
  std::int64_t goods_not_invoiced = 0;
  std::int64_t exchange_credits = 0;
  // In equity: the goods received without a purchase invoice less those
  // brought in as capital (never below 0), the fixed assets entered as
  // opening, the kept deposits of cancelled reservations, the stock counts'
  // and adjustments' gain less loss at the cost they moved at (with the
  // returned goods thrown away), and the treasury adjustments' cash change.
  std::int64_t goods_without_invoice = 0;
  std::int64_t opening_assets = 0;
  std::int64_t deposits_kept = 0;
  std::int64_t stock_results = 0;
  std::int64_t treasury_adjustments = 0;
  // In equity: what the tills took above the exact cash due (below, less),
  // and the stock's valuation difference when a batch was re-costed after
  // some of its units had left at their earlier cost.
  std::int64_t cash_rounding = 0;
  std::int64_t stock_revaluation = 0;
  bool operator==(const NetWorth&) const = default;
};

struct PartnerInput {
  std::string name;
  std::string phone;
  std::string share;  // a percent text, "33.5"
  std::string note;
};

// ---- Moves ----

// The one writer of a move, with its "treasury.move" audit entry; inside
// the caller's transaction. Returns the new id.
Result<std::int64_t> insert_move(Db& db, const Actor& actor, TreasuryMoveKind kind,
                                 std::string_view at, std::int64_t amount,
                                 std::int64_t cash_delta, std::optional<std::int64_t> partner_id,
                                 std::optional<std::int64_t> shift_id, std::string_view note);

// The opening float leaves the treasury for the new shift's drawer; a float
// of 0 writes nothing. No permission or balance check: the shift open
// calls it inside its transaction.
Status move_opening_float(Db& db, const Actor& actor, std::int64_t shift_id,
                          std::int64_t opening_float);

// The counted cash of a closed drawer enters the treasury; 0 writes nothing.
Status record_drawer_in(Db& db, const Actor& actor, std::int64_t shift_id,
                        std::int64_t counted_cash);

// A manual move (capital, goods, withdrawal, adjustment); needs
// manage_treasury. An adjustment brings the balance to the counted cash.
Result<TreasuryLine> add_move(Db& db, const Actor& actor, const MoveInput& in);

// The cash now in the treasury, possibly negative. No permission check.
Result<std::int64_t> cash_balance(Db& db);

// Every treasury cash movement on the Cairo days first..last (both
// included), newest first; needs manage_treasury.
Result<std::vector<TreasuryLine>> list_moves(Db& db, const Actor& actor,
                                             std::chrono::year_month_day first,
                                             std::chrono::year_month_day last);

// The deposits taken on invoices that are held (reserved) now.
Result<std::int64_t> held_deposits_total(Db& db);
// The amounts of every move of one kind, all time.
Result<std::int64_t> sum_by_kind(Db& db, TreasuryMoveKind kind);

// Reads one row of the list statement; a wrong type or a NULL where a value
// is required is a database error.
Result<TreasuryLine> line_row(const Stmt& st);

// ---- Partners ----

// No permission check (the moves' partner check uses it).
Result<Partner> get_partner(Db& db, std::int64_t id);
// Every partner by id; needs manage_treasury.
Result<std::vector<Partner>> list_partners(Db& db, const Actor& actor);
Result<Partner> partner_row(const Stmt& st);
// Creates (no id) or edits a partner; the shares of all partners stay
// within 100%. Needs manage_treasury.
Result<Partner> save_partner(Db& db, const Actor& actor, std::optional<std::int64_t> id,
                             const PartnerInput& in);
// Only a partner no move refers to; needs manage_treasury.
Status remove_partner(Db& db, const Actor& actor, std::int64_t id);
// Whether any capital move (cash or goods) exists.
Result<bool> has_capital(Db& db);

// A basis-point share as the partner messages write it: "40", "33.5", "12.05".
std::string share_text(std::int64_t bps);

}  // namespace tarvo::treasury
