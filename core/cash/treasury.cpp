/*
 * Keeps the shop's treasury: records cash moves and partners, and works out the cash balance and
 * the movement list. No balance is stored; cash_balance sums it on each call from treasury_moves
 * and the other tables that pay from or into the treasury, and list_moves reads those same tables
 * row by row. A new way to pay from the treasury therefore needs both a term in the balance query
 * and a branch in the list query. Moves typed by a user enter through add_move, while the drawer
 * functions write theirs without a permission check; both end in insert_move, which also writes
 * the audit entry.
 */
#include "core/cash/treasury.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/store/columns.h"

namespace tarvo::treasury {
namespace {

namespace chr = std::chrono;
using nlohmann::json;

// These keys are stored in the kind column and also written out in the SQL here, so changing one
// would orphan existing rows. Their order must follow the enumerators of TreasuryMoveKind, because
// kind_key and parse_kind convert by position.
constexpr std::array<std::string_view, 6> kKindKeys = {
    "capital_cash", "capital_goods", "withdrawal", "drawer_in", "drawer_out", "adjustment"};

constexpr std::string_view kPartnerMissing = "الشريك ده مش موجود.";
constexpr std::string_view kDateMessage = "التاريخ مش مفهوم. اكتبه زي 2026-11-07.";

// The order matches the indexes in partner_row, and the query must name the partners table p.
// Capital counts cash and goods together; withdrawals are summed separately, not netted off.
// COALESCE gives 0 for a partner with no moves, where SUM alone would give NULL.
constexpr std::string_view kPartnerColumns =
    "p.id, p.name, p.phone, p.share_bps, p.note, "
    "COALESCE((SELECT SUM(amount) FROM treasury_moves m WHERE m.partner_id = p.id "
    "AND m.kind IN ('capital_cash', 'capital_goods')), 0), "
    "COALESCE((SELECT SUM(amount) FROM treasury_moves m WHERE m.partner_id = p.id "
    "AND m.kind = 'withdrawal'), 0)";

// Every term of the balance, in one statement: the moves plus every other
// table that pays from or into the treasury.
constexpr std::string_view kBalanceSql = R"(
SELECT
  COALESCE((SELECT SUM(cash_delta) FROM treasury_moves), 0)
  - COALESCE((SELECT SUM(amount) FROM supplier_payments WHERE source = 'treasury'), 0)
  - COALESCE((SELECT SUM(amount) FROM expenses WHERE source = 'treasury'), 0)
  - COALESCE((SELECT SUM(amount) FROM employee_requests
              WHERE kind = 'advance' AND status = 'paid' AND paid_source = 'treasury'), 0)
  + COALESCE((SELECT SUM(amount) FROM advance_repayments WHERE source = 'treasury'), 0)
  - COALESCE((SELECT SUM(amount) FROM payroll_payments WHERE source = 'treasury'), 0)
  - COALESCE((SELECT SUM(amount) FROM insurance_payments WHERE source = 'treasury'), 0)
  - COALESCE((SELECT SUM(cost) FROM fixed_assets WHERE source = 'treasury'), 0)
  + COALESCE((SELECT SUM(disposal_proceeds) FROM fixed_assets WHERE disposed_on IS NOT NULL), 0)
  + COALESCE((SELECT SUM(CASE kind WHEN 'receipt' THEN amount ELSE -amount END) FROM vouchers
              WHERE source = 'treasury' AND entry_id IS NOT NULL), 0)
)";

// The same movements as the balance, one row each, in the nine columns of
// TreasuryLine. ?1 and ?2 bound the period.
constexpr std::string_view kListSql = R"(
SELECT m.id, m.at, m.kind, COALESCE(p.name, ''), m.cash_delta, m.amount, m.shift_id, m.user_name, m.note
  FROM treasury_moves m LEFT JOIN partners p ON p.id = m.partner_id
 WHERE m.at >= ?1 AND m.at < ?2
UNION ALL
SELECT sp.id, sp.created_at, 'supplier_payment', s.name, -sp.amount, sp.amount, sp.purchase_id, sp.user_name, sp.note
  FROM supplier_payments sp JOIN suppliers s ON s.id = sp.supplier_id
 WHERE sp.source = 'treasury' AND sp.created_at >= ?1 AND sp.created_at < ?2
UNION ALL
SELECT e.id, e.at, 'expense', e.category, -e.amount, e.amount, NULL, e.user_name, e.note
  FROM expenses e
 WHERE e.source = 'treasury' AND e.at >= ?1 AND e.at < ?2
UNION ALL
SELECT r.id, r.paid_at, 'employee_advance', em.name, -r.amount, r.amount, NULL, COALESCE(r.decided_by, ''), r.reason
  FROM employee_requests r JOIN employees em ON em.id = r.employee_id
 WHERE r.kind = 'advance' AND r.status = 'paid' AND r.paid_source = 'treasury'
   AND r.paid_at >= ?1 AND r.paid_at < ?2
UNION ALL
SELECT a.id, a.at, 'advance_repay', em.name, a.amount, a.amount, NULL, a.user_name, a.note
  FROM advance_repayments a JOIN employees em ON em.id = a.employee_id
 WHERE a.source = 'treasury' AND a.at >= ?1 AND a.at < ?2
UNION ALL
SELECT pp.id, pp.at, 'salary', em.name, -pp.amount, pp.amount, NULL, pp.user_name, r.month || '/' || r.year
  FROM payroll_payments pp
  JOIN payroll_lines l ON l.id = pp.line_id
  JOIN payroll_runs r ON r.id = l.run_id
  JOIN employees em ON em.id = l.employee_id
 WHERE pp.source = 'treasury' AND pp.at >= ?1 AND pp.at < ?2
UNION ALL
SELECT i.id, i.at, 'insurance', '', -i.amount, i.amount, NULL, i.user_name, i.note
  FROM insurance_payments i
 WHERE i.source = 'treasury' AND i.at >= ?1 AND i.at < ?2
UNION ALL
SELECT f.id, f.at, 'fixed_asset', f.name, -f.cost, f.cost, NULL, f.created_by, f.note
  FROM fixed_assets f
 WHERE f.source = 'treasury' AND f.at >= ?1 AND f.at < ?2
UNION ALL
SELECT f.id, f.disposal_at, 'asset_sale', f.name, f.disposal_proceeds, f.disposal_proceeds, NULL, f.created_by, f.disposal_note
  FROM fixed_assets f
 WHERE f.disposed_on IS NOT NULL AND f.disposal_proceeds > 0
   AND f.disposal_at >= ?1 AND f.disposal_at < ?2
UNION ALL
SELECT v.id, v.created_at, CASE v.kind WHEN 'receipt' THEN 'supplier_refund' ELSE 'customer_payout' END,
       COALESCE(c.name, s.name, ''), CASE v.kind WHEN 'receipt' THEN v.amount ELSE -v.amount END,
       v.amount, v.number, v.user_name, v.note
  FROM vouchers v
  LEFT JOIN customers c ON c.id = v.customer_id
  LEFT JOIN suppliers s ON s.id = v.supplier_id
 WHERE v.source = 'treasury' AND v.entry_id IS NOT NULL AND v.created_at >= ?1 AND v.created_at < ?2
ORDER BY 2 DESC, 1 DESC
)";

CoreError money_overflow() { return CoreError::internal("treasury: money overflow"); }

// Midday in Cairo of a typed past day, so a back-dated move lands on that
// day whatever the offset.
std::string midday_of(time::Date d) {
  // For example, 5 January 2026 starts in Cairo at 22:00 UTC on the 4th, so the move is stamped
  // 10:00 UTC on the 5th and has the same date in both zones.
  return time::format_timestamp(time::cairo_day_start(d) + chr::hours(12));
}

}  // namespace

std::string_view kind_key(TreasuryMoveKind k) { return kKindKeys[static_cast<std::size_t>(k)]; }

// Finds the position of the key and casts it back to the enum. The match is exact, and an unknown
// key gives nullopt, not a default kind.
std::optional<TreasuryMoveKind> parse_kind(std::string_view s) {
  for (std::size_t i = 0; i < kKindKeys.size(); ++i) {
    if (kKindKeys[i] == s) return static_cast<TreasuryMoveKind>(i);
  }
  return std::nullopt;
}

// Turns basis points into a percentage without needless zeros: 5000 gives "50", 3350 gives "33.5"
// and 3305 gives "33.05".
std::string share_text(std::int64_t bps) {
  if (bps % 100 == 0) return std::to_string(bps / 100);
  // The remainder is not zero here, so a nonzero digit follows the point and stops the trimming
  // loop before it reaches the point.
  std::string s = fmt::format("{}.{:02}", bps / 100, bps % 100);
  while (s.back() == '0') s.pop_back();
  return s;
}

// ---- Moves ----

Result<std::int64_t> insert_move(Db& db, const Actor& actor, TreasuryMoveKind kind,
                                 std::string_view at, std::int64_t amount,
                                 std::int64_t cash_delta, std::optional<std::int64_t> partner_id,
                                 std::optional<std::int64_t> shift_id, std::string_view note) {
  // No transaction is opened here: the move and its audit entry join the caller's, so the caller
  // must hold one for them to succeed or fail together. amount is the size of the move and
  // cash_delta its signed effect on the treasury; the two differ for goods, where the delta is 0.
  // at is when the move counts, created_at when it was entered.
  TRY(Stmt st, db.cached(
                   "INSERT INTO treasury_moves (at, kind, amount, cash_delta, partner_id, shift_id, "
                   "device, user_id, user_name, note, created_at) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
  TRY(st.bind(at, kind_key(kind), amount, cash_delta, partner_id, shift_id, actor.device,
              actor.user_id, actor.user_name, note, time::now_rfc3339()));
  TRY(st.run());
  // Must be read before audit::record, which inserts a row of its own and would change the last
  // rowid.
  const std::int64_t id = db.last_insert_rowid();
  json details{{"kind", kind_key(kind)},
               {"amount", amount},
               {"cash_delta", cash_delta},
               {"partner_id", partner_id ? json(*partner_id) : json(nullptr)},
               {"shift_id", shift_id ? json(*shift_id) : json(nullptr)}};
  TRY(audit::record(db, actor, "treasury.move", "treasury_move", std::to_string(id), details));
  return id;
}

// Books the float as cash leaving the treasury for the drawer: a float of 25050 gives amount 25050
// and delta -25050. It belongs in the same transaction as the shift it names.
Status move_opening_float(Db& db, const Actor& actor, std::int64_t shift_id,
                          std::int64_t opening_float) {
  // A shift opened without a float is normal, so zero succeeds and writes no move.
  if (opening_float <= 0) return {};
  TRY(insert_move(db, actor, TreasuryMoveKind::DrawerOut, time::now_rfc3339(), opening_float,
                  -opening_float, std::nullopt, shift_id, ""));
  return {};
}

// The counterpart of move_opening_float: counted cash returns to the treasury with a positive
// delta, and an empty drawer leaves no row.
Status record_drawer_in(Db& db, const Actor& actor, std::int64_t shift_id,
                        std::int64_t counted_cash) {
  if (counted_cash <= 0) return {};
  TRY(insert_move(db, actor, TreasuryMoveKind::DrawerIn, time::now_rfc3339(), counted_cash,
                  counted_cash, std::nullopt, shift_id, ""));
  return {};
}

// Collects all field errors first so the form can show them together, then works out the delta and
// writes the move in one transaction. For an adjustment the typed amount is the balance that
// should be there, not the difference.
Result<TreasuryLine> add_move(Db& db, const Actor& actor, const MoveInput& in) {
  TRY(permissions::require(db, actor, Permission::ManageTreasury));

  std::vector<FieldError> fields;
  const auto kind = in.kind;
  // kind is optional, and an empty optional equals no enumerator, so these flags are both false
  // when no kind was chosen and only the missing kind is reported for it.
  const bool capital_kind = kind == TreasuryMoveKind::CapitalCash ||
                            kind == TreasuryMoveKind::CapitalGoods ||
                            kind == TreasuryMoveKind::Withdrawal;
  const bool adjustment = kind == TreasuryMoveKind::Adjustment;
  if (!kind) {
    error::push_field(fields, "kind", "اختار نوع الحركة.");
  } else if (*kind == TreasuryMoveKind::DrawerIn || *kind == TreasuryMoveKind::DrawerOut) {
    error::push_field(fields, "kind", "حركات الدرج بتتسجل لوحدها مع فتح وقفل اليوم.");
  }

  auto amount = error::collect_field(fields, "amount",
                                     money::parse_amount_field(in.amount, "amount", "المبلغ"));
  // Zero is refused only for capital and withdrawals. An adjustment to 0 is valid: it says the
  // treasury is empty.
  if (capital_kind && amount && *amount == 0) {
    error::push_field(fields, "amount", "اكتب مبلغ أكبر من صفر.");
  }

  const std::string note = text::clean(in.note);
  if (text::code_points(note) > 200) {
    error::push_field(fields, "note", "الملاحظة طويلة أوي (200 حرف بالكتير).");
  }

  std::string party;
  // An adjustment has no other record behind it, so the note is the only explanation of the
  // difference.
  if (adjustment && note.empty()) {
    error::push_field(fields, "note", "اكتب سبب التسوية (الفرق جه منين؟).");
  }
  if (capital_kind && !in.partner_id) {
    error::push_field(fields, "partner_id", "اختار الشريك.");
  }
  // An adjustment may carry a partner too; an unknown one is the same field
  // error, not a failed insert on the partner reference.
  if ((capital_kind || adjustment) && in.partner_id) {
    auto p = get_partner(db, *in.partner_id);
    if (p) {
      if (capital_kind) party = p->name;
    } else {
      error::push_field(fields, "partner_id", kPartnerMissing);
    }
  }

  std::optional<time::Date> date;
  // An adjustment ignores a typed date and is stamped now, because its delta is measured against
  // the present balance.
  if (!adjustment) {
    const std::string typed = text::normalize_digits(text::trim(in.date));
    if (!typed.empty()) {
      date = time::parse_date(typed);
      if (!date) error::push_field(fields, "date", kDateMessage);
    }
  }
  // Past this point kind and amount are known to be set, which the dereferences below rely on.
  TRY(error::check_fields(fields));

  const std::string at = date ? midday_of(*date) : time::now_rfc3339();

  TRY(Tx tx, db.begin());
  // stored is the size written to amount, and delta the signed change in cash. They start from the
  // typed amount, and each kind sets its own sign.
  std::int64_t stored = *amount;
  std::int64_t delta = 0;
  switch (*kind) {
    case TreasuryMoveKind::CapitalCash: delta = stored; break;
    // Goods raise the partner's capital through amount but bring in no cash, so the balance must
    // not move.
    case TreasuryMoveKind::CapitalGoods: delta = 0; break;
    case TreasuryMoveKind::Withdrawal: delta = -stored; break;
    case TreasuryMoveKind::Adjustment: {
      // The balance is read inside the transaction that writes the correction. If it is 12000 and
      // the typed amount is 11500, delta is -500 and stored is 500, which brings the balance to
      // 11500.
      TRY(std::int64_t balance, cash_balance(db));
      TRY(delta, money::sub(*amount, balance));
      if (delta == 0) return fail(CoreError::conflict("الرصيد مظبوط أصلًا، مفيش فرق يتسوّى."));
      // The smallest 64-bit value has no positive counterpart, so negating it on the next line
      // would overflow.
      if (delta == std::numeric_limits<std::int64_t>::min()) return fail(money_overflow());
      stored = delta < 0 ? -delta : delta;
      break;
    }
    // Validation has already refused both kinds; the cases keep the switch complete and stop a
    // drawer move from being written without its shift.
    case TreasuryMoveKind::DrawerIn:
    case TreasuryMoveKind::DrawerOut: return fail(CoreError::internal("drawer move by hand"));
  }
  TRY(std::int64_t id,
      insert_move(db, actor, *kind, at, stored, delta, in.partner_id, std::nullopt, note));
  TRY(tx.commit());
  return TreasuryLine{id,    at,     std::string(kind_key(*kind)), party, delta, stored,
                      std::nullopt, actor.user_name, note};
}

// Deposits on held invoices are reported as a figure of their own and are not a term in
// cash_balance.
Result<std::int64_t> held_deposits_total(Db& db) {
  TRY(auto total,
      db.one<std::int64_t>("SELECT COALESCE(SUM(deposit), 0) FROM invoices WHERE status = 'held'"));
  return total.value_or(0);
}

// Sums amount, which carries no sign. For adjustments the direction is lost: one of +300 and one
// of -500 give 800, not -200.
Result<std::int64_t> sum_by_kind(Db& db, TreasuryMoveKind kind) {
  TRY(auto total, db.one<std::int64_t>(
                      "SELECT COALESCE(SUM(amount), 0) FROM treasury_moves WHERE kind = ?1",
                      std::string(kind_key(kind))));
  return total.value_or(0);
}

Result<std::int64_t> cash_balance(Db& db) {
  TRY(Stmt st, db.cached(kBalanceSql));
  TRY(bool row, st.next());
  // A SELECT without a FROM clause yields exactly one row, so a missing row is an internal error
  // and not an empty treasury.
  if (!row) return fail(CoreError::internal("treasury balance: no row"));
  // SQLite turns an overflowing integer sum into a real; never read it as
  // a wrong balance.
  if (sqlite3_column_type(st.raw(), 0) != SQLITE_INTEGER) return fail(money_overflow());
  return st.i64(0);
}

Result<std::vector<TreasuryLine>> list_moves(Db& db, const Actor& actor,
                                             std::chrono::year_month_day first,
                                             std::chrono::year_month_day last) {
  TRY(permissions::require(db, actor, Permission::ManageTreasury));
  // last is included in the period, so the upper bound is the start of the following day and the
  // query compares with a strict less-than.
  const chr::year_month_day after{chr::sys_days(last) + chr::days(1)};
  // Timestamps are compared as text, which sorts by time only while years have four digits. A
  // period ending on 9999-12-31 is refused as well, since the day after falls in year 10000.
  if (!first.ok() || !after.ok() || after.year() > chr::year(9999) ||
      first.year() < chr::year(0)) {
    return fail(error::validation_field("to", std::string(kDateMessage)));
  }
  // Days are Cairo days while the stored times are UTC, so in winter a day begins at 22:00 UTC on
  // the date before.
  const std::string from = time::cairo_day_start_utc(first);
  const std::string to = time::cairo_day_start_utc(after);
  std::vector<TreasuryLine> out;
  TRY(Stmt st, db.cached(kListSql));
  TRY(st.bind(from, to));
  for (;;) {
    TRY(bool row, st.next());
    if (!row) break;
    TRY(auto line, line_row(st));
    out.push_back(std::move(line));
  }
  return out;
}

// Reads by position, so every branch of the list query must give these nine columns in this order.
Result<TreasuryLine> line_row(const Stmt& st) {
  TreasuryLine l;
  TRY(l.id, columns::i64(st, 0));
  TRY(l.at, columns::text(st, 1));
  TRY(l.kind, columns::text(st, 2));
  TRY(l.party, columns::text(st, 3));
  TRY(l.cash_delta, columns::i64(st, 4));
  TRY(l.amount, columns::i64(st, 5));
  // What this refers to depends on the kind: a shift for treasury moves, a purchase for supplier
  // payments, the voucher's number for vouchers, and null for the rest.
  TRY(l.ref_id, columns::opt_i64(st, 6));
  TRY(l.user_name, columns::text(st, 7));
  TRY(l.note, columns::text(st, 8));
  return l;
}

// ---- Partners ----

Result<Partner> partner_row(const Stmt& st) {
  // The indexes follow kPartnerColumns; a column added there has to be added here at the same
  // position.
  Partner p;
  TRY(p.id, columns::i64(st, 0));
  TRY(p.name, columns::text(st, 1));
  TRY(p.phone, columns::text(st, 2));
  TRY(p.share_bps, columns::i64(st, 3));
  TRY(p.note, columns::text(st, 4));
  TRY(p.capital, columns::i64(st, 5));
  TRY(p.withdrawals, columns::i64(st, 6));
  return p;
}

// Makes no permission check itself. An unknown id is a NotFound error, which save_partner and
// remove_partner pass on and add_move turns into a field error.
Result<Partner> get_partner(Db& db, std::int64_t id) {
  TRY(Stmt st, db.cached(std::string("SELECT ") + std::string(kPartnerColumns) +
                         " FROM partners p WHERE p.id = ?1"));
  TRY(st.bind(id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kPartnerMissing)));
  return partner_row(st);
}

Result<std::vector<Partner>> list_partners(Db& db, const Actor& actor) {
  TRY(permissions::require(db, actor, Permission::ManageTreasury));
  std::vector<Partner> out;
  TRY(Stmt st, db.cached(std::string("SELECT ") + std::string(kPartnerColumns) +
                         " FROM partners p ORDER BY p.id"));
  for (;;) {
    TRY(bool row, st.next());
    if (!row) break;
    TRY(auto p, partner_row(st));
    out.push_back(std::move(p));
  }
  return out;
}

Result<Partner> save_partner(Db& db, const Actor& actor, std::optional<std::int64_t> id,
                             const PartnerInput& in) {
  // Without an id this creates a partner, with one it updates that partner. Either way the shares
  // of all partners together may not pass 10000 basis points, though they may add up to less.
  TRY(permissions::require(db, actor, Permission::ManageTreasury));

  std::vector<FieldError> fields;
  const std::string name = text::clean_name(in.name);
  if (name.empty()) {
    error::push_field(fields, "name", "اكتب اسم الشريك.");
  } else if (text::code_points(name) > 60) {
    error::push_field(fields, "name", "الاسم طويل أوي (60 حرف بالكتير).");
  }
  if (text::code_points(in.note) > 200) {
    error::push_field(fields, "note", "الملاحظة طويلة أوي (200 حرف بالكتير).");
  }
  const auto share = money::parse_percent_bps(in.share);
  if (!share || *share > 10000) {
    error::push_field(fields, "share", "اكتب نسبة الشريك من 0 لـ 100 (مثلًا 50 أو 33.5).");
  } else {
    // IS NOT also works for a new partner, whose id is null: every row then counts, whereas <>
    // would compare to NULL and match none. On an update it leaves out the partner's own old
    // share.
    TRY(auto others, db.one<std::int64_t>(
                         "SELECT COALESCE(SUM(share_bps), 0) FROM partners WHERE id IS NOT ?1", id));
    const std::int64_t taken = others.value_or(0);
    // If the others hold 8350 and 2000 is typed, the sum is 10350, so the save is refused and the
    // message offers the remaining 1650 as 16.5%.
    if (*share + taken > 10000) {
      error::push_field(fields, "share",
                        "نسب الشركا مع بعض هتعدي 100%. الباقي المتاح " +
                            share_text(std::max<std::int64_t>(0, 10000 - taken)) + "%.");
    }
  }
  TRY(error::check_fields(fields));

  const std::string phone = text::clean(in.phone);
  const std::string note = text::clean(in.note);
  TRY(Tx tx, db.begin());
  std::int64_t pid = 0;
  if (id) {
    // Called for its error alone: an UPDATE on an unknown id changes no rows yet succeeds, and the
    // audit entry would record a save that never happened.
    TRY(get_partner(db, *id));
    TRY(db.exec("UPDATE partners SET name = ?1, phone = ?2, share_bps = ?3, note = ?4 WHERE id = ?5",
                name, phone, *share, note, *id));
    pid = *id;
  } else {
    TRY(db.exec("INSERT INTO partners (name, phone, share_bps, note, created_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5)",
                name, phone, *share, note, time::now_rfc3339()));
    // Taken before the audit entry is inserted, since that insert changes the last rowid.
    pid = db.last_insert_rowid();
  }
  TRY(audit::record(db, actor, "partner.save", "partner", std::to_string(pid),
                    json{{"name", name}, {"share_bps", *share}}));
  TRY(tx.commit());
  // Read back so the result includes the capital and withdrawal totals, which are computed and not
  // part of the input.
  return get_partner(db, pid);
}

Status remove_partner(Db& db, const Actor& actor, std::int64_t id) {
  TRY(permissions::require(db, actor, Permission::ManageTreasury));
  // Loaded before the delete for two reasons: an unknown id fails here, and the audit entry needs
  // the name once the row is gone.
  TRY(Partner p, get_partner(db, id));
  TRY(auto used,
      db.one<bool>("SELECT EXISTS (SELECT 1 FROM treasury_moves WHERE partner_id = ?1)", id));
  // One move of any kind blocks removal, because the partner's capital history and the names in
  // the movement list depend on this row. The message suggests setting the share to zero instead.
  if (used.value_or(false)) {
    return fail(CoreError::conflict(
        "الشريك ده ليه حركات رأس مال أو مسحوبات، فمينفعش يتمسح. عدّل نسبته لصفر لو خرج من "
        "الشراكة."));
  }
  TRY(Tx tx, db.begin());
  TRY(db.exec("DELETE FROM partners WHERE id = ?1", id));
  TRY(audit::record(db, actor, "partner.remove", "partner", std::to_string(id),
                    json{{"name", p.name}}));
  return tx.commit();
}

// Tells whether capital was ever recorded, in cash or goods. It looks for rows, not a sum, so
// later withdrawals do not turn it back to false.
Result<bool> has_capital(Db& db) {
  TRY(auto any, db.one<bool>("SELECT EXISTS (SELECT 1 FROM treasury_moves "
                             "WHERE kind IN ('capital_cash', 'capital_goods'))"));
  return any.value_or(false);
}

}  // namespace tarvo::treasury
