/*
 * Keeps supplier records and works out what the shop owes from the stored movements, since nothing
 * here writes a balance column. New and edited records pass through validate_input, which gathers
 * the refusals before a row is written, and reads turn rows into suppliers through map_row. A
 * payment goes through pay: the replay of a known request key, the checks against the current
 * balance, then the payment row, its voucher and its audit entry in one transaction. The statement
 * reads the same movements in time order and folds them into an opening balance, running lines and
 * a closing balance.
 */
#include "core/parties/suppliers.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/cash/shifts.h"
#include "core/cash/vouchers.h"
#include "core/parties/balance.h"
#include "core/parties/customers.h"
#include "core/parties/payment_checks.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/store/idempotency.h"

namespace tarvo::suppliers {
namespace {

using nlohmann::json;

constexpr std::string_view kMissing = "المورد ده مش موجود.";

// One supplier's balance; each sum answers from its supplier index.
constexpr std::string_view kColumns =
    "s.id, s.name, s.phone, s.note, s.created_at, " TARVO_SUPPLIER_BALANCE;

// The whole list's balances: one grouped pass per table, joined by id.
constexpr std::string_view kListSql = R"(
WITH bought AS (SELECT supplier_id, SUM(total) AS t FROM purchases GROUP BY supplier_id),
     owed AS (SELECT supplier_id, SUM(amount) AS t FROM opening_balances
               WHERE supplier_id IS NOT NULL GROUP BY supplier_id),
     paid AS (SELECT supplier_id, SUM(amount) AS t FROM supplier_payments GROUP BY supplier_id),
     returned AS (SELECT supplier_id, SUM(total) AS t FROM supplier_returns GROUP BY supplier_id)
SELECT s.id, s.name, s.phone, s.note, s.created_at,
       COALESCE(bought.t, 0) + COALESCE(owed.t, 0) - COALESCE(paid.t, 0) - COALESCE(returned.t, 0)
  FROM suppliers s
  LEFT JOIN bought ON bought.supplier_id = s.id
  LEFT JOIN owed ON owed.supplier_id = s.id
  LEFT JOIN paid ON paid.supplier_id = s.id
  LEFT JOIN returned ON returned.supplier_id = s.id
 WHERE ?1 = '' OR instr(s.name_key, ?1) > 0
 ORDER BY s.name
)";

// Either right is enough, so someone who only manages purchases can still look suppliers up. view,
// list and statement call this before they read supplier data.
Status require_reader(Db& db, const Actor& actor) {
  return permissions::require_either(db, actor, Permission::ViewSuppliers,
                                     Permission::ManagePurchases);
}

// A missing source stays missing; "drawer" is matched exactly and other text reads as the
// treasury. A plain string therefore always gives a value, which get_payment relies on when it
// dereferences the result.
std::optional<MoneySource> stored_source(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return *s == "drawer" ? MoneySource::Drawer : MoneySource::Treasury;
}

// Columns by position: time, kind, number, reference id, reference text, source, debit, credit,
// rank. Debits raise what the shop owes and credits lower it. The rank orders rows with the same
// timestamp: opening entries (-1), purchases (0), then payments and returns (1). A purchase of 500
// and a payment of 500 stamped alike thus run 500, 0 and not -500, 0. The four branches must keep
// one column order, because statement reads by position.
constexpr std::string_view kStatementSql = R"(
SELECT created_at, 'purchase', number, id, supplier_ref, NULL, total, 0, 0
  FROM purchases WHERE supplier_id = ?1
UNION ALL
SELECT COALESCE(p.at, p.created_at),
       CASE WHEN p.source = 'opening' THEN 'opening_credit' ELSE 'payment' END,
       v.number, p.purchase_id,
       CASE WHEN p.source = 'opening' THEN p.note ELSE '' END,
       CASE WHEN p.source = 'opening' THEN NULL ELSE p.source END,
       0, p.amount, 1
  FROM supplier_payments p LEFT JOIN vouchers v ON v.supplier_payment_id = p.id
 WHERE p.supplier_id = ?1
UNION ALL
SELECT created_at, 'return', number, id, '', NULL, 0, total, 1
  FROM supplier_returns WHERE supplier_id = ?1
UNION ALL
SELECT o.at, o.kind, v.number, o.id, o.note, v.source, o.amount, 0, -1
  FROM opening_balances o LEFT JOIN vouchers v ON v.entry_id = o.id
 WHERE o.supplier_id = ?1
ORDER BY 1, 9
)";

// The kinds are fixed words in the query, except for opening_balances rows, which bring the kind
// stored with them.
std::string entry_kind(std::string k) {
  for (std::string_view known : {"purchase", "payment", "opening_credit", "return", "opening", "refund"})
    if (k == known) return k;
  return "return";
}

}  // namespace

// ---- Records ----

Supplier map_row(const Stmt& st) {
  // The balance is column 5 and created_at column 4, while the struct declares them the other way
  // round, hence the swapped last two arguments. kColumns and kListSql must both keep this order.
  return Supplier{st.i64(0), st.text(1), st.text(2), st.text(3), st.i64(5), st.text(4)};
}

Result<Supplier> get(Db& db, std::int64_t id) {
  TRY(Stmt st, db.cached(std::string("SELECT ") + std::string(kColumns) +
                         " FROM suppliers s WHERE s.id = ?1"));
  TRY(st.bind(id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kMissing)));
  return map_row(st);
}

void check_choice(Db& db, std::vector<FieldError>& fields, std::optional<std::int64_t> supplier_id,
                  std::string_view unchosen) {
  // Refusals go into fields instead of being returned, so a form can report this one together with
  // its other errors.
  if (!supplier_id) {
    error::push_field(fields, "supplier_id", unchosen);
  } else if (!get(db, *supplier_id)) {
    error::push_field(fields, "supplier_id", kMissing);
  }
}

Result<Supplier> view(Db& db, const Actor& actor, std::int64_t id) {
  TRY(require_reader(db, actor));
  return get(db, id);
}

Result<std::vector<Supplier>> list(Db& db, const Actor& actor, std::string_view q) {
  TRY(require_reader(db, actor));
  // The search text goes through the same name_key as the stored names, so the two compare like
  // for like. A search whose key comes out empty matches every supplier through the ?1 = ''
  // branch.
  const std::string key = text::name_key(q);
  std::vector<Supplier> out;
  TRY(db.each(kListSql, [&](const Stmt& st) { out.push_back(map_row(st)); }, key));
  return out;
}

// Returns the collapsed text even when it is refused, so callers must look at fields before
// storing it. The length is counted after collapsing and in code points: 80 Arabic letters pass,
// although they take 160 bytes in UTF-8.
std::string checked_name(std::vector<FieldError>& fields, std::string_view typed) {
  std::string name = text::collapse_spaces(typed);
  // Suppliers are told apart by the name key, so a name without one is none.
  if (text::name_key(name).empty()) {
    error::push_field(fields, "name", "اكتب اسم المورد.");
  } else if (text::code_points(name) > 80) {
    error::push_field(fields, "name", "الاسم طويل أوي (80 حرف بالكتير).");
  }
  return name;
}

// A supplier's note keeps the customer's rules.
std::string checked_note(std::vector<FieldError>& fields, std::string_view typed) {
  return customers::checked_note(fields, typed);
}

Result<ValidatedSupplier> validate_input(Db& db, const SupplierInput& in,
                                         std::optional<std::int64_t> own_id) {
  std::vector<FieldError> fields;
  ValidatedSupplier v;
  v.name = checked_name(fields, in.name);
  v.name_key = text::name_key(v.name);
  // At this point fields can hold only name errors, so the test means "the name passed" and must
  // stay ahead of the phone and note checks. A name already refused is not looked up.
  if (fields.empty()) {
    TRY(auto taken, db.one<std::int64_t>("SELECT id FROM suppliers WHERE name_key = ?1", v.name_key));
    // On an edit the row found may be the supplier itself: with own id 7, a match on 7 passes and
    // a match on 9 is refused. Without an own id the comparison is with 0, so a match on a
    // positive id is refused.
    if (taken && *taken != own_id.value_or(0)) {
      error::push_field(fields, "name", "فيه مورد بنفس الاسم. افتحه بدل ما تعمل واحد جديد.");
    }
  }
  // A blank phone is allowed and leaves v.phone empty; other text must normalize to a mobile
  // number or it adds an error.
  if (!text::trim(in.phone).empty()) {
    if (auto phone = error::collect_field(fields, "phone", text::normalize_egyptian_mobile(in.phone)))
      v.phone = *phone;
  }
  v.note = checked_note(fields, in.note);
  TRY(error::check_fields(fields));
  return v;
}

Result<std::int64_t> insert(Db& db, const Actor& actor, std::string_view name,
                            std::string_view name_key, std::string_view phone,
                            std::string_view note) {
  const std::string now = time::now_rfc3339();
  TRY(db.exec("INSERT INTO suppliers (name, name_key, phone, note, created_at, updated_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
              name, name_key, phone, note, now));
  // Read before the audit call, since another insert on this connection would replace the last row
  // id.
  const std::int64_t id = db.last_insert_rowid();
  TRY(audit::record(db, actor, "supplier.created", "supplier", std::to_string(id),
                    json{{"name", name}}));
  return id;
}

Result<Supplier> create(Db& db, const Actor& actor, const SupplierInput& in) {
  TRY(permissions::require(db, actor, Permission::ManagePurchases));
  TRY(ValidatedSupplier v, validate_input(db, in, std::nullopt));
  // insert makes two writes, the row and its audit entry, and opens no transaction itself; this
  // one keeps them together.
  TRY(Tx tx, db.begin());
  TRY(std::int64_t id, insert(db, actor, v.name, v.name_key, v.phone, v.note));
  TRY(tx.commit());
  return get(db, id);
}

Result<Supplier> update(Db& db, const Actor& actor, std::int64_t id, const SupplierInput& in) {
  TRY(permissions::require(db, actor, Permission::ManagePurchases));
  // An unknown id fails here as not found. The UPDATE alone would succeed while changing no row.
  TRY(get(db, id));
  TRY(ValidatedSupplier v, validate_input(db, in, id));
  TRY(db.exec("UPDATE suppliers SET name = ?1, name_key = ?2, phone = ?3, note = ?4, "
              "updated_at = ?5 WHERE id = ?6",
              v.name, v.name_key, v.phone, v.note, time::now_rfc3339(), id));
  return get(db, id);
}

// ---- Payments ----

Result<std::int64_t> insert_payment(Db& db, const Actor& actor, std::int64_t supplier_id,
                                    std::int64_t amount, MoneySource source,
                                    std::optional<std::int64_t> purchase_id, std::string_view note,
                                    std::optional<std::string_view> request_key) {
  // Stays empty for treasury money and is then stored as a null shift_id; only drawer money
  // belongs to a shift.
  std::optional<std::int64_t> shift;
  if (source == MoneySource::Drawer) {
    TRY(shift, shifts::ensure_open_shift(db, actor));
  }
  TRY(db.exec("INSERT INTO supplier_payments (supplier_id, amount, source, purchase_id, shift_id, "
              "device, user_id, user_name, note, request_key, created_at, device_id) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
              supplier_id, amount, money_source_key(source), purchase_id, shift, actor.device,
              actor.user_id, actor.user_name, note, request_key, time::now_rfc3339(), device_key(actor)));
  return db.last_insert_rowid();
}

Result<SupplierPayment> get_payment(Db& db, std::int64_t id) {
  TRY(Stmt st, db.cached("SELECT id, supplier_id, amount, source, purchase_id, user_name, note, "
                         "created_at FROM supplier_payments WHERE id = ?1"));
  TRY(st.bind(id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found("الدفعة دي مش موجودة."));
  return SupplierPayment{st.i64(0),     st.i64(1),  st.i64(2),  *stored_source(st.text(3)),
                         st.opt_i64(4), st.text(5), st.text(6), st.text(7)};
}

Result<SupplierPayment> pay(Db& db, const Actor& actor, std::int64_t supplier_id,
                            const SupplierPaymentInput& in) {
  TRY(permissions::require_either(db, actor, Permission::PaySuppliers, Permission::ManagePurchases));
  // An empty key counts as none; otherwise two unrelated payments sent with empty keys would be
  // taken for a repeat.
  const std::optional<std::string> key =
      in.request_key && !in.request_key->empty() ? in.request_key : std::nullopt;
  // The repeat is looked for before the balance checks, because the first payment has already
  // changed the balance. With 500 owed and 500 paid, a retry would find 0 owed and be refused;
  // here it gets the stored payment back.
  if (key) {
    TRY(Stmt st, db.prepare("SELECT id, supplier_id, amount, source, user_id, device, device_id "
                            "FROM supplier_payments WHERE request_key = ?1"));
    TRY(st.bind(*key));
    TRY(bool row, st.next());
    if (row) {
      // A key answers only the request it was first used for: the same
      // supplier, amount and source, from the same user on the same device;
      // never another payment's record.
      auto typed = money::parse_amount_field(in.amount, "amount", "المبلغ");
      // Amounts are compared after parsing, not as typed text. The note is not compared, so a
      // retry with another note still answers the stored payment with its first note.
      const bool same = st.i64(1) == supplier_id && typed && *typed == st.i64(2) && in.source &&
                        money_source_key(*in.source) == st.text(3) &&
                        st.opt_i64(4) == std::optional(actor.user_id) &&
                        same_device(actor, st.text_view(5), st.opt_i64(6));
      if (!same) return fail(CoreError::conflict(std::string(idempotency::kKeyReused)));
      // Copied out while the statement is still on its row, because the reset gives that row up.
      const std::int64_t id = st.i64(0);
      st.reset();
      return get_payment(db, id);
    }
    // Keys are shared with vouchers and customer credits, so one already spent there is refused
    // here.
    TRY(auto elsewhere, db.one<bool>(
                            "SELECT EXISTS (SELECT 1 FROM vouchers WHERE request_key = ?1) "
                            "OR EXISTS (SELECT 1 FROM customer_credits WHERE request_key = ?1)",
                            *key));
    if (elsewhere.value_or(false))
      return fail(CoreError::conflict(std::string(idempotency::kKeyReused)));
  }
  // This one reading of the balance serves both as the limit for the amount and as balance_before
  // in the audit entry, so it has to come before the payment is inserted.
  TRY(Supplier s, get(db, supplier_id));

  std::vector<FieldError> fields;
  auto amount = parties::check_payment_amount(
      fields, in.amount, s.balance,
      {"اكتب المبلغ اللي اتدفع للمورد.", "مفيش فلوس للمورد ده عندك دلوقتي.",
       "المبلغ أكبر من المستحق للمورد ({} ج.م)."});
  // A missing source is added next to any amount error, so the caller gets both refusals in one
  // answer.
  if (!in.source) {
    error::push_field(fields, "source", "اختار الفلوس اتدفعت منين: من درج الكاشير ولا من الخزنة.");
  }
  parties::check_note_and_key(fields, in.note, key);
  // Ends the call if anything was refused. Past this line the amount and the source hold values,
  // which the dereferences below depend on.
  TRY(error::check_fields(fields));

  const std::string note(text::trim(in.note));
  TRY(Tx tx, db.begin());
  TRY(std::int64_t id, insert_payment(db, actor, supplier_id, *amount, *in.source, std::nullopt,
                                      note, key));
  // insert_payment picks the shift itself and returns only the row id, so the shift is read back
  // to give the voucher the same one.
  TRY(auto shift, db.one<std::int64_t>("SELECT shift_id FROM supplier_payments WHERE id = ?1", id));
  vouchers::VoucherLinks links;
  links.supplier_payment_id = id;
  // The voucher gets no request key: the key is kept on the payment row, where the replay above
  // looks for it.
  TRY(vouchers::insert_numbered(db, actor, vouchers::VoucherKind::Payment,
                                vouchers::PartyKind::Supplier, supplier_id, *amount, "cash",
                                *in.source, shift, links, note, std::nullopt));
  TRY(audit::record(db, actor, "supplier.payment", "supplier", std::to_string(supplier_id),
                    json{{"amount", *amount},
                         {"source", money_source_key(*in.source)},
                         {"balance_before", s.balance}}));
  TRY(tx.commit());
  return get_payment(db, id);
}

// ---- Statement ----

Result<SupplierStatement> statement(Db& db, const Actor& actor, std::int64_t supplier_id,
                                    std::optional<Date> from, std::optional<Date> to) {
  TRY(require_reader(db, actor));
  SupplierStatement out;
  TRY(out.supplier, get(db, supplier_id));
  if (from && to && *from > *to) {
    return fail(CoreError::validation({{"to", "تاريخ النهاية قبل تاريخ البداية."}}));
  }
  out.from = from;
  out.to = to;
  std::optional<std::string> start;
  std::optional<std::string> end;
  if (from) start = time::cairo_day_start_utc(*from);
  // The last day is inclusive, so the bound is the start of the following Cairo day and is tested
  // with >=. For 31 January that is midnight on 1 February in Cairo, 22:00 UTC on the 31st. Going
  // through sys_days carries the step over month and year ends.
  if (to) end = time::cairo_day_start_utc(Date{std::chrono::sys_days(*to) + std::chrono::days(1)});
  std::int64_t running = 0;
  TRY(db.each(
      kStatementSql,
      [&](const Stmt& st) -> Status {
        std::string at = st.text(0);
        // The signed movement, debit minus credit. A failed addition ends the whole statement with
        // its error.
        TRY(std::int64_t delta, money::add(st.i64(6), -st.i64(7)));
        // Rows before the first day only feed the opening balance. With +300 and -100 before it
        // and +50 inside, opening is 200, the single line shows 250 and closing is 250. The text
        // comparison follows time only while both sides share one UTC format.
        if (start && at < *start) {
          TRY(out.opening, money::add(out.opening, delta));
          running = out.opening;
          return {};
        }
        // Later rows are left out of the running sum, so closing is the balance at the end of the
        // last day and can differ from the balance in out.supplier.
        if (end && at >= *end) return {};
        TRY(running, money::add(running, delta));
        out.entries.push_back(StatementEntry{std::move(at), entry_kind(st.text(1)), st.opt_i64(2),
                                             st.opt_i64(3), st.text(4),
                                             stored_source(st.opt_text(5)), st.i64(6), st.i64(7),
                                             running});
        return {};
      },
      supplier_id));
  // With no lines in the range, running still holds the opening balance and closing equals it.
  out.closing = running;
  return out;
}

}  // namespace tarvo::suppliers
