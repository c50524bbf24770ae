/*
 * Writes numbered vouchers and reads them back singly or in pages, with the reader's permissions
 * deciding which party side is shown. Writing draws a number from a counter and then inserts the
 * row. Both voucher readers ask view_scope first and build their results through map_row, which
 * relies on the column order of kColumns. The words from kind_key and party_key are also spelled
 * out inside SQL text, so the two must change together.
 */
#include "core/cash/vouchers.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/base/time.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"

namespace tarvo::vouchers {

std::string_view kind_key(VoucherKind k) { return k == VoucherKind::Receipt ? "receipt" : "payment"; }

// The match is exact and case-sensitive. Unknown text gives nullopt, leaving the fallback to the
// caller; map_row chooses Receipt.
std::optional<VoucherKind> parse_kind(std::string_view text) {
  if (text == "receipt") return VoucherKind::Receipt;
  if (text == "payment") return VoucherKind::Payment;
  return std::nullopt;
}

std::string_view party_key(PartyKind p) { return p == PartyKind::Customer ? "customer" : "supplier"; }

std::optional<PartyKind> parse_party(std::string_view text) {
  if (text == "customer") return PartyKind::Customer;
  if (text == "supplier") return PartyKind::Supplier;
  return std::nullopt;
}

Result<std::int64_t> insert_numbered(Db& db, const Actor& actor, VoucherKind kind,
                                     PartyKind party, std::int64_t party_id, std::int64_t amount,
                                     std::string_view method, MoneySource source,
                                     std::optional<std::int64_t> shift_id,
                                     const VoucherLinks& links, std::string_view note,
                                     std::optional<std::string_view> request_key) {
  TRY(std::int64_t number,
      settings::next_counter(db, kind == VoucherKind::Receipt ? "voucher.next_receipt"
                                                              : "voucher.next_payment",
                             1));
  // One of the two columns receives party_id and the other stays empty. map_row later tells the
  // party's kind from which column is filled.
  std::optional<std::int64_t> customer, supplier;
  (party == PartyKind::Customer ? customer : supplier) = party_id;
  std::optional<std::string> key;
  if (request_key) key = std::string(*request_key);
  TRY(Stmt st, db.cached(
                   "INSERT INTO vouchers (kind, number, customer_id, supplier_id, amount, method, "
                   "source, shift_id, credit_id, supplier_payment_id, entry_id, purchase_id, device, "
                   "user_id, user_name, note, request_key, created_at, device_id) VALUES (?1, ?2, ?3, "
                   "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)"));
  // The values follow the column list by position, ?1 to ?19, so a new column has to be added at
  // the same place in both.
  TRY(st.bind(kind_key(kind), number, customer, supplier, amount, method, money_source_key(source),
              shift_id, links.credit_id, links.supplier_payment_id, links.entry_id,
              links.purchase_id, actor.device, actor.user_id, actor.user_name, note, key,
              time::now_rfc3339(), device_key(actor)));
  TRY(st.run());
  // Read straight after the insert, because a later insert on the same connection would replace
  // this value.
  return db.last_insert_rowid();
}

// ---- Reading ----

const std::string_view kColumns =
    "v.id, v.kind, v.number, v.customer_id, v.supplier_id, COALESCE(c.name, s.name, ''), "
    "COALESCE(c.phone, s.phone, ''), v.amount, v.method, v.source, v.note, v.user_name, "
    "v.created_at, (SELECT number FROM purchases WHERE id = v.purchase_id)";
// LEFT JOINs are needed because a voucher has a customer or a supplier, not both; an inner join
// would drop it for the side it lacks. The aliases v, c and s are used by kColumns and by the
// filter in list.
const std::string_view kFrom =
    "FROM vouchers v LEFT JOIN customers c ON c.id = v.customer_id "
    "LEFT JOIN suppliers s ON s.id = v.supplier_id";

// Reads columns 0 to 13 by position, so any change to kColumns must be mirrored here.
VoucherView map_row(const Stmt& st) {
  VoucherView v;
  v.id = st.i64(0);
  // Unrecognised kind text reads as Receipt instead of failing the row; an unrecognised source
  // likewise reads as Drawer.
  v.kind = parse_kind(st.text(1)).value_or(VoucherKind::Receipt);
  v.number = st.i64(2);
  const auto customer = st.opt_i64(3);
  v.party = customer ? PartyKind::Customer : PartyKind::Supplier;
  // With no customer id the row counts as a supplier's, and the id becomes 0 if that column is
  // empty too.
  v.party_id = customer ? *customer : st.opt_i64(4).value_or(0);
  v.party_name = st.text(5);
  v.party_phone = st.text(6);
  v.amount = st.i64(7);
  v.method = st.text(8);
  v.source = parse_money_source(st.text(9)).value_or(MoneySource::Drawer);
  v.note = st.text(10);
  v.user_name = st.text(11);
  v.created_at = st.text(12);
  v.purchase_number = st.opt_i64(13);
  return v;
}

Result<ViewScope> view_scope(Db& db, const Actor& actor) {
  ViewScope scope;
  for (Permission p : {Permission::ReceiveCustomerPayments, Permission::PayCustomers}) {
    TRY(bool granted, permissions::is_granted(db, actor, p));
    // One granted permission is enough to open the side, so a later refusal must not clear it.
    scope.customers = scope.customers || granted;
  }
  for (Permission p :
       {Permission::PaySuppliers, Permission::ViewSuppliers, Permission::ManagePurchases}) {
    TRY(bool granted, permissions::is_granted(db, actor, p));
    scope.suppliers = scope.suppliers || granted;
  }
  if (!scope.customers && !scope.suppliers) {
    return fail(CoreError::permission_denied(Permission::ReceiveCustomerPayments));
  }
  return scope;
}

Result<VoucherView> read_visible(Db& db, const Actor& actor, std::int64_t id) {
  // The scope comes before the lookup, so an actor who may see neither side gets PermissionDenied
  // whether or not the id exists.
  TRY(ViewScope scope, view_scope(db, actor));
  static const std::string sql =
      "SELECT " + std::string(kColumns) + " " + std::string(kFrom) + " WHERE v.id = ?1";
  TRY(Stmt st, db.cached(sql));
  TRY(st.bind(id));
  TRY(bool row, st.next());
  const CoreError missing = CoreError::not_found("السند ده مش موجود.");
  if (!row) return fail(missing);
  VoucherView v = map_row(st);
  // The row is already copied into v, so the cached statement can be released for its next use.
  st.reset();
  const bool visible = v.party == PartyKind::Customer ? scope.customers : scope.suppliers;
  // A hidden voucher gives the same error as an absent one, so the answer does not reveal that the
  // id exists.
  if (!visible) return fail(missing);
  return v;
}

Result<VoucherPage> list(Db& db, const Actor& actor, const VoucherListQuery& q) {
  TRY(ViewScope scope, view_scope(db, actor));
  VoucherPage out;
  // Absent becomes 50, 0 becomes 1 and 500 becomes 200.
  out.per_page = std::clamp<std::uint32_t>(q.per_page.value_or(50), 1, 200);
  // Page 0 becomes 1, which keeps the unsigned out.page - 1 below from wrapping round.
  out.page = std::max<std::uint32_t>(q.page.value_or(1), 1);
  std::optional<PartyKind> party = q.party;
  if (party) {
    const bool visible = *party == PartyKind::Customer ? scope.customers : scope.suppliers;
    // The empty page still carries the adjusted page and per_page, with total 0.
    if (!visible) return out;
  } else if (!scope.customers || !scope.suppliers) {
    // No party was asked for, so an actor with one side is narrowed to it. With both sides open,
    // party stays empty and that filter is off.
    party = scope.customers ? PartyKind::Customer : PartyKind::Supplier;
  }
  const std::string search(text::trim(q.q));
  // A search of "12" finds voucher number 12 as well as names containing 12. Text that is no
  // integer leaves the number empty, and only the name can match.
  std::optional<std::int64_t> as_number = settings::parse_integer_text(search);
  std::optional<std::string> from, to;
  if (q.from) from = time::cairo_day_start_utc(*q.from);
  if (q.to) {
    // The bound is the start of the following Cairo day and is compared with <, so a to of 5 March
    // covers that whole day.
    to = time::cairo_day_start_utc(
        time::Date{std::chrono::sys_days(*q.to) + std::chrono::days(1)});
  }
  std::optional<std::string> kind, party_text;
  if (q.kind) kind = std::string(kind_key(*q.kind));
  if (party) party_text = std::string(party_key(*party));
  // The name search binds its pattern with LIKE's wildcards escaped.
  static const std::string where =
      " WHERE (?1 IS NULL OR v.kind = ?1) AND (?2 IS NULL OR (?2 = 'customer' AND v.customer_id "
      "IS NOT NULL) OR (?2 = 'supplier' AND v.supplier_id IS NOT NULL)) AND (?3 = '' OR v.number "
      "= ?4 OR COALESCE(c.name, s.name, '') LIKE ?5 ESCAPE '\\') AND (?6 IS NULL OR "
      "v.created_at >= ?6) AND (?7 IS NULL OR v.created_at < ?7)";
  const std::string pattern = text::like_contains(search);
  // The count and the page query share the same filter and bind ?1 to ?7 in the same order, so
  // total describes the set being paged.
  TRY(auto total, db.one<std::int64_t>("SELECT count(*) " + std::string(kFrom) + where, kind,
                                       party_text, search, as_number, pattern, from, to));
  out.total = total.value_or(0);
  // Page 3 at 50 per page skips 100 rows. Both factors are widened first so the product is not
  // computed in 32 bits.
  const std::int64_t offset =
      static_cast<std::int64_t>(out.page - 1) * static_cast<std::int64_t>(out.per_page);
  // The id breaks ties between equal timestamps; without it, rows could repeat or go missing
  // between pages.
  TRY(db.each("SELECT " + std::string(kColumns) + " " + std::string(kFrom) + where +
                  " ORDER BY v.created_at DESC, v.id DESC LIMIT ?8 OFFSET ?9",
              [&](const Stmt& st) { out.items.push_back(map_row(st)); }, kind, party_text,
              search, as_number, pattern, from, to, static_cast<std::int64_t>(out.per_page),
              offset));
  return out;
}

Result<std::int64_t> voucher_for_credit(Db& db, std::int64_t credit_id) {
  TRY(auto id, db.one<std::int64_t>("SELECT id FROM vouchers WHERE credit_id = ?1", credit_id));
  if (!id) return fail(CoreError::not_found("السند ده مش موجود."));
  return *id;
}

Result<std::int64_t> shift_net_total(Db& db, std::int64_t shift_id) {
  // kShiftNetSql is a parenthesised subquery, so it needs this outer SELECT to run alone. Receipts
  // add and payments subtract: 300 in and 500 out gives -200, and a shift with no matching
  // vouchers gives 0.
  static const std::string sql = "SELECT " + std::string(kShiftNetSql);
  TRY(Stmt st, db.cached(sql));
  TRY(st.bind(shift_id));
  TRY(bool row, st.next());
  const std::int64_t total = row ? st.i64(0) : 0;
  st.reset();
  return total;
}

}  // namespace tarvo::vouchers
