/*
 * Records supplier invoices: it checks what was typed, spreads the discount over the lines, and
 * stores the purchase with its stock batches, item costs and first payment in one transaction.
 * create drives this, collecting field errors first and then calling the smaller helpers for the
 * header, lines and batches. The helpers that write do not begin a transaction, so their caller
 * must hold one. Amounts are whole piasters, and the batches of a line add up exactly to its net
 * total. Reading goes through a shared column list and map_row, and get adds the lines.
 */
#include "core/purchasing/purchases.h"

#include <fmt/format.h>

#include <set>
#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/catalog/products.h"
#include "core/parties/opening.h"
#include "core/parties/suppliers.h"
#include "core/purchasing/purchase_orders.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"
#include "core/stock/stock.h"

namespace tarvo::purchases {
namespace {

using nlohmann::json;
namespace chr = std::chrono;

// The message shown for an invoice that is too long spells out this limit, so the two must change
// together.
constexpr std::size_t kMaxLines = 500;

// The purchase columns, by position as map_row reads them.
constexpr std::string_view kColumns =
    "p.id, p.number, p.supplier_id, s.name, p.supplier_ref, p.invoice_date, p.subtotal, "
    "p.discount, p.discount_bps, p.total, "
    "(SELECT COALESCE(SUM(x.amount), 0) FROM supplier_payments x WHERE x.purchase_id = p.id) - "
    "(SELECT COALESCE(SUM(v.amount), 0) FROM vouchers v WHERE v.purchase_id = p.id AND "
    "v.entry_id IS NOT NULL), "
    "p.note, p.created_at, p.created_by_name, "
    "(SELECT COALESCE(SUM(l.qty), 0) FROM purchase_lines l WHERE l.purchase_id = p.id)";

// ?3 is the search text as a LIKE pattern with its wildcards escaped.
constexpr std::string_view kFilter =
    "(?1 IS NULL OR p.supplier_id = ?1) AND (?2 = '' OR CAST(p.number AS TEXT) = ?2 OR "
    "p.supplier_ref LIKE ?3 ESCAPE '\\')";

// create, get and list call this before their own work. The helpers between them do not check
// rights and count on the caller for that.
Status require(Db& db, const Actor& actor) {
  return permissions::require(db, actor, Permission::ManagePurchases);
}

// An invoice line that passed its own checks. The cost is per unit and before any discount.
struct Checked {
  std::int64_t variant_id = 0;
  std::int64_t qty = 0;
  std::int64_t unit_cost = 0;
  std::optional<Date> expiry;
};

}  // namespace

// Joins the parts that are not blank, so an item without a shade reads as name — size with no
// doubled dash.
std::string describe(std::string_view name, std::string_view shade, std::string_view size) {
  std::string out;
  for (std::string_view part : {name, shade, size}) {
    if (text::trim(part).empty()) continue;
    if (!out.empty()) out += " — ";
    out += part;
  }
  return out;
}

std::expected<Date, std::string> parse_invoice_date(std::string_view typed, Date today) {
  const std::string_view trimmed = text::trim(typed);
  // A blank date means today, so the field can be left alone for goods entered the day they
  // arrive.
  if (trimmed.empty()) return today;
  const std::string s = text::normalize_digits(trimmed);
  const std::optional<Date> d = opening::read_written_date(s);
  if (!d) return std::unexpected(std::string("التاريخ مش مكتوب صح. اكتبه كده: 21/10/2026."));
  // Today itself is accepted; tomorrow is not. Both sides are turned into day counts to compare
  // them.
  if (chr::sys_days(*d) > chr::sys_days(today)) {
    return std::unexpected(
        std::string("تاريخ الفاتورة لسه مجاش. اكتب تاريخ النهارده أو قبله."));
  }
  return *d;
}

Status check_expiry_given(Db& db, std::vector<FieldError>& fields, std::string_view field,
                          std::int64_t variant_id, const std::optional<Date>& expiry,
                          std::string_view typed) {
  TRY(std::optional<std::int64_t> keeps,
      db.one<std::int64_t>("SELECT p.has_expiry FROM variants v JOIN products p ON "
                           "p.id = v.product_id WHERE v.id = ?1",
                           variant_id));
  // The complaint is raised when nothing was typed at all. Text that could not be read also leaves
  // expiry empty, but the caller has already reported it, and a second message would be noise. An
  // unknown variant gives no value, which is not equal to 1, so nothing is added for it here.
  if (keeps == 1 && !expiry && text::trim(typed).empty()) {
    error::push_field(fields, field, "الصنف ده ليه تاريخ صلاحية. اكتب التاريخ اللي على العلبة.");
  }
  return {};
}

void check_supplier_ref(std::vector<FieldError>& fields, std::string_view supplier_ref,
                        std::string_view too_long) {
  // Counted in code points, not bytes: 40 Arabic letters take 80 bytes in UTF-8 and still pass.
  if (text::code_points(supplier_ref) > 40) error::push_field(fields, "supplier_ref", too_long);
}

// Adds up the line amounts and takes the discount off. A discount typed wrongly goes into fields
// under "discount." and the call still succeeds, so the caller must run check_fields before using
// the totals; other failures are returned at once.
Result<PurchaseTotals> purchase_totals(std::vector<FieldError>& fields,
                                       const std::vector<std::int64_t>& gross,
                                       const sales::DiscountInput& discount) {
  PurchaseTotals out;
  for (const std::int64_t g : gross) out.subtotal += g;
  if (auto d = sales::parse_discount(discount, out.subtotal)) {
    out.discount = *d;
  } else if (d.error().is(ErrorKind::Validation)) {
    error::extend_prefixed(fields, "discount.", d.error().fields());
  } else {
    return fail(std::move(d.error()));
  }
  out.total = out.subtotal - out.discount.amount;
  return out;
}

// Splits a line's net total into whole-piaster unit costs without losing the remainder. For 1000
// over 3 units, q is 333 and r is 1, giving one unit at 334 and two at 333, which is 1000 again.
// The dearer part comes first and is left out when the division is exact. qty must be above zero;
// r is below qty, so the last part always holds at least one unit.
std::vector<CostPart> split_unit_cost(std::int64_t net, std::int64_t qty) {
  const std::int64_t q = net / qty, r = net % qty;
  std::vector<CostPart> parts;
  if (r > 0) parts.push_back({r, q + 1});
  parts.push_back({qty - r, q});
  return parts;
}

// Decides how to mark off need units in a batch that may be partly used; the first number never
// exceeds remaining. With 10 received and 6 remaining, a need of 4 gives {4, true, 4}. A need of 7
// does not fit, but the other 3 do, so they are marked off instead: {3, false, 7}. With 3
// remaining and a need of 5 neither side fits, and the answer is {3, true, 3}, which covers less
// than was asked.
DearerPart dearer_part(std::int64_t received, std::int64_t remaining, std::int64_t need) {
  if (need <= remaining) return {need, true, need};
  if (received - need <= remaining) return {received - need, false, need};
  return {remaining, true, remaining};
}

// Returns the row id first and the invoice number second. The id links lines, payments and orders;
// the number is what people see and what the audit entry and batch reference carry. Both are
// integers of the same type, so swapping them would compile.
Result<std::pair<std::int64_t, std::int64_t>> insert_header(Db& db, const Actor& actor,
                                                            const PurchaseHeader& h) {
  TRY(std::int64_t number, settings::next_counter(db, "purchase.next_number", 1));
  TRY(db.exec("INSERT INTO purchases (number, supplier_id, supplier_ref, invoice_date, subtotal, "
              "discount, discount_bps, total, note, created_at, created_by, created_by_name, "
              "device) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
              number, h.supplier_id, h.supplier_ref, time::format_date(h.invoice_date),
              h.subtotal, h.discount, h.discount_bps, h.total, h.note, time::now_rfc3339(),
              actor.user_id, actor.user_name, actor.device));
  // Taken straight after the insert, before another insert on the connection replaces it.
  return std::pair{db.last_insert_rowid(), number};
}

Result<std::int64_t> insert_line(Db& db, std::int64_t purchase_id, std::size_t index,
                                 std::int64_t variant_id, std::int64_t qty,
                                 std::int64_t unit_cost, std::int64_t discount_share,
                                 std::int64_t net_total, std::optional<Date> expiry) {
  // Stays empty for an item without an expiry, so the column is bound as NULL.
  std::optional<std::string> date;
  if (expiry) date = time::format_date(*expiry);
  TRY(Stmt st, db.cached("INSERT INTO purchase_lines (purchase_id, line_no, variant_id, qty, "
                         "unit_cost, discount_share, net_total, expiry_date) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  // Stored line numbers start at 1, while the field names in error messages count from 0.
  TRY(st.bind(purchase_id, static_cast<std::int64_t>(index + 1), variant_id, qty, unit_cost,
              discount_share, net_total, date));
  TRY(st.run());
  return db.last_insert_rowid();
}

// Average unit cost rounded to the nearest piaster, with halves going up, in integers alone. For 5
// over 2 units it is (10 + 2) / 4 = 3; for 1000 over 3 it is 2003 / 6 = 333. Needs a positive qty
// and a net that is not negative. Multiplying the result back may miss the net total, which is why
// batches use split_unit_cost instead.
std::int64_t net_unit_cost(std::int64_t net, std::int64_t qty) {
  return (2 * net + qty) / (2 * qty);
}

// Puts one invoice line into stock, as one batch or two depending on whether the net total divides
// evenly. The line must be stored already, because its id is written on the batches.
Status insert_line_batches(Db& db, const Actor& actor, std::int64_t supplier_id,
                           std::int64_t line_id, std::int64_t variant_id, std::int64_t net,
                           std::int64_t qty, const std::optional<Date>& expiry,
                           const std::string& received_at, const std::string& ref) {
  TRY(Stmt link, db.cached("UPDATE batches SET supplier_id = ?1, purchase_line_id = ?2 "
                           "WHERE id = ?3"));
  for (const CostPart& part : split_unit_cost(net, qty)) {
    stock::NewBatch b;
    b.qty = part.qty;
    b.cost_piasters = part.unit_cost;
    b.expiry = expiry;
    b.received_at = received_at;
    b.source = "purchase";
    b.kind = stock::MovementKind::Purchase;
    b.reason = "purchase";
    b.ref = ref;
    TRY(std::int64_t batch_id, stock::insert_batch(db, actor, variant_id, b));
    // The batch is created first and then tied to its supplier and line, since the update needs
    // the new id. The same statement serves both parts, so it is reset before it is bound again.
    link.reset();
    TRY(link.bind(supplier_id, line_id, batch_id));
    TRY(link.run());
  }
  return {};
}

Result<bool> variant_cost_missing(Db& db, std::int64_t variant_id) {
  TRY(Stmt st, db.cached("SELECT cost_missing FROM variants WHERE id = ?1"));
  TRY(st.bind(variant_id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(products::kVariantMissing)));
  // The flag is read before the reset, because resetting the statement gives up its current row.
  const bool missing = st.i64(0) == 1;
  st.reset();
  return missing;
}

// Finds the batches a purchase line created through the link written by insert_line_batches; a
// line with no batches gives an empty list.
Result<std::vector<LineBatch>> line_batches(Db& db, std::int64_t line_id) {
  std::vector<LineBatch> out;
  TRY(db.each("SELECT id, qty_received, qty_remaining, cost_piasters FROM batches "
              "WHERE purchase_line_id = ?1 ORDER BY id",
              [&](const Stmt& st) { out.push_back({st.i64(0), st.i64(1), st.i64(2), st.i64(3)}); },
              line_id));
  return out;
}

// Units that have left the batches since they arrived. Two batches with 6 of 10 and 5 of 5
// remaining give 4.
std::int64_t used_units(const std::vector<LineBatch>& batches) {
  std::int64_t used = 0;
  for (const LineBatch& b : batches) used += b.qty_received - b.qty_remaining;
  return used;
}

// Reads the item and quantity of one line, reporting problems under that line's field names. Both
// are tried even if one fails, and a part that failed comes back empty, so callers must test each
// before using it. A variant that is no longer active is refused like an unknown one.
LineItem read_line_item(Db& db, std::vector<FieldError>& fields, std::size_t index,
                        std::optional<std::int64_t> variant_id, std::string_view qty) {
  auto name_of = [&](std::string_view key) { return fmt::format("lines.{}.{}", index, key); };
  LineItem out;
  if (!variant_id) {
    error::push_field(fields, name_of("variant_id"), "اختار الصنف.");
  } else if (auto v = products::get_variant(db, *variant_id); v && v->active) {
    out.variant = std::move(*v);
  } else {
    error::push_field(fields, name_of("variant_id"), "الصنف ده مش موجود أو اتشال.");
  }
  const std::string qty_field = name_of("qty");
  out.qty = error::collect_field(fields, qty_field, products::parse_qty(qty, qty_field));
  // Zero gets through the parser and is refused here. Clearing it makes the caller treat the
  // quantity as missing, so no zero reaches the divisions by quantity later on.
  if (out.qty && *out.qty == 0) {
    error::push_field(fields, qty_field, "اكتب الكمية (رقم أكبر من صفر).");
    out.qty.reset();
  }
  return out;
}

Result<Purchase> create(Db& db, const Actor& actor, const PurchaseInput& in, Date today) {
  TRY(require(db, actor));
  std::vector<FieldError> fields;
  suppliers::check_choice(db, fields, in.supplier_id, "اختار المورد.");
  purchases::check_supplier_ref(fields, in.supplier_ref, "رقم الفاتورة طويل أوي (40 حرف بالكتير).");
  auto invoice_date = parse_invoice_date(in.invoice_date, today);
  if (!invoice_date) error::push_field(fields, "invoice_date", invoice_date.error());
  if (in.lines.empty()) {
    error::push_field(fields, "lines", "ضيف صنف واحد على الأقل.");
  } else if (in.lines.size() > kMaxLines) {
    error::push_field(fields, "lines", "الفاتورة فيها أصناف كتير أوي (500 بالكتير). قسّمها.");
  }
  // Must be taken right here: an error on "lines" can be the last entry at this point, but the
  // loop below adds others after it. It keeps an invoice with no lines from also being told that
  // the payment exceeds a total of zero.
  const bool lines_refused = !fields.empty() && fields.back().field == "lines";

  std::vector<Checked> kept;
  // An item may appear on several lines if the expiry differs, since each expiry needs its own
  // batch. The key is the variant and the expiry as a day count; no expiry is a value of its own,
  // so two undated lines of one item clash.
  std::set<std::pair<std::int64_t, std::optional<std::int32_t>>> seen;
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    const PurchaseLineInput& l = in.lines[i];
    auto name_of = [&](std::string_view key) { return fmt::format("lines.{}.{}", i, key); };
    auto [variant, qty] = purchases::read_line_item(db, fields, i, l.variant_id, l.qty);
    const std::string cost_field = name_of("unit_cost");
    std::optional<std::int64_t> cost;
    if (text::trim(l.unit_cost).empty()) {
      error::push_field(fields, cost_field, "اكتب سعر شراء الوحدة.");
    } else {
      cost = error::collect_field(fields, cost_field,
                                  money::parse_amount_field(l.unit_cost, cost_field, "سعر الشراء"));
    }
    std::optional<Date> expiry;
    // A failed parse leaves expiry empty and is reported here, so check_expiry_given is also
    // handed the typed text to tell a bad date from a blank one.
    if (auto e = time::parse_expiry_date(l.expiry)) {
      expiry = *e;
    } else {
      error::push_field(fields, name_of("expiry"), e.error());
    }
    if (variant) {
      TRY(check_expiry_given(db, fields, name_of("expiry"), variant->id, expiry, l.expiry));
      std::optional<std::int32_t> day;
      if (expiry) day = chr::sys_days(*expiry).time_since_epoch().count();
      if (!seen.insert({variant->id, day}).second) {
        error::push_field(fields, name_of("variant_id"),
                          "الصنف ده متكرر بنفس الصلاحية. اجمع الكمية في سطر واحد.");
      }
    }
    // Goods expiring today are still accepted; those that expired yesterday are not.
    if (expiry && chr::sys_days(*expiry) < chr::sys_days(today)) {
      error::push_field(fields, name_of("expiry"),
                        "التاريخ ده عدّى. البضاعة دي منتهية؛ متستلمهاش أو رجّعها للمورد.");
    }
    if (variant && qty && cost) {
      // A line is kept if its quantity times its cost yields a product here, so the plain
      // multiplication that fills gross repeats a product already accepted.
      if (!money::mul(*qty, *cost)) {
        error::push_field(fields, name_of("qty"), "الكمية أو السعر كبير أوي.");
      } else {
        kept.push_back(Checked{variant->id, *qty, *cost, expiry});
      }
    }
  }

  std::vector<std::int64_t> gross;
  for (const Checked& k : kept) gross.push_back(k.qty * k.unit_cost);
  // Errors found so far do not stop the totals, so discount and payment problems can be reported
  // in the same answer as line problems.
  TRY(PurchaseTotals sums, purchase_totals(fields, gross, in.discount));
  const auto& [subtotal, discount, total] = sums;
  std::int64_t paid_now = 0;
  if (!text::trim(in.paid_now).empty()) {
    // An amount that cannot be read counts as 0 after its error is noted, so the two payment
    // checks below do not add to it.
    paid_now = error::collect_field(fields, "paid_now",
                                    money::parse_amount_field(in.paid_now, "paid_now", "المدفوع"))
                   .value_or(0);
  }
  if (paid_now > total && !lines_refused) {
    error::push_field(fields, "paid_now",
                      fmt::format("المدفوع أكبر من إجمالي الفاتورة ({} ج.م).",
                                  money::format_plain(total)));
  }
  // The source is asked for when money is actually paid, so an invoice bought wholly on credit may
  // leave it blank. insert_payment below relies on this when it dereferences the source.
  if (paid_now > 0 && !in.paid_source) {
    error::push_field(fields, "paid_source",
                      "اختار الفلوس اتدفعت منين: من درج الكاشير ولا من الخزنة.");
  }
  if (text::code_points(in.note) > 300) {
    error::push_field(fields, "note", "الملاحظة طويلة أوي (300 حرف بالكتير).");
  }
  // The last stop before writing. From here on the supplier and the invoice date are present, and
  // kept holds the invoice's lines in their typed order, because a line that was dropped left an
  // error behind.
  TRY(error::check_fields(fields));

  // The shares line up by index with gross and kept, and the loop below depends on that.
  const std::vector<std::int64_t> shares = money::allocate(discount.amount, gross);
  const std::int64_t supplier_id = *in.supplier_id;
  TRY(Tx tx, db.begin());
  const std::string now = time::now_rfc3339();
  TRY(auto ids, insert_header(db, actor,
                              PurchaseHeader{supplier_id, std::string(text::trim(in.supplier_ref)),
                                             *invoice_date, subtotal, discount.amount,
                                             discount.rate_bps, total,
                                             std::string(text::trim(in.note))}));
  const auto [id, number] = ids;
  if (in.purchase_order_id) {
    // Comes after the header because the order stores the purchase's id. If the order is closed or
    // belongs to another supplier, the error returns before the commit and the purchase is not
    // kept.
    TRY(purchase_orders::mark_received(db, *in.purchase_order_id, supplier_id, id));
  }
  const std::string ref = "purchase:" + std::to_string(number);
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const Checked& c = kept[k];
    // The discount share comes off before costs are worked out, so stock carries what was really
    // charged. A gross of 1000 with a share of 100 leaves 900; over 7 units that makes four at 129
    // and three at 128, with an average of 129.
    const std::int64_t net = gross[k] - shares[k];
    TRY(std::int64_t line_id,
        insert_line(db, id, k, c.variant_id, c.qty, c.unit_cost, shares[k], net, c.expiry));
    TRY(insert_line_batches(db, actor, supplier_id, line_id, c.variant_id, net, c.qty, c.expiry,
                            now, ref));
    // Read again for each line, because an item may come on two lines with different expiries, and
    // the second should not work from the row read for the first.
    TRY(products::Variant v, products::get_variant(db, c.variant_id));
    const std::int64_t avg = net_unit_cost(net, c.qty);
    TRY(bool missing, variant_cost_missing(db, c.variant_id));
    if (missing) TRY(stock::confirm_cost(db, actor, c.variant_id, avg, ref));
    TRY(products::take_received_cost(db, actor, v, avg));
  }
  // Nothing is recorded when no money was paid. The payment is given the purchase id, and the paid
  // amount shown for an invoice is summed by that id.
  if (paid_now > 0) {
    TRY(suppliers::insert_payment(db, actor, supplier_id, paid_now, *in.paid_source, id, "",
                                  std::nullopt));
  }
  TRY(audit::record(db, actor, "purchase.created", "purchase", std::to_string(number),
                    json{{"supplier_id", supplier_id},
                         {"total", total},
                         {"discount", discount.amount},
                         {"lines", kept.size()},
                         {"paid_now", paid_now}}));
  TRY(tx.commit());
  // The purchase is committed: a failed read is tried once more before it
  // is answered, and never undoes or hides the commit.
  auto out = get(db, actor, id);
  if (!out) out = get(db, actor, id);
  return out;
}

// ---- Reading ----

Purchase map_row(const Stmt& st) {
  Purchase p;
  p.id = st.i64(0);
  p.number = st.i64(1);
  p.supplier_id = st.i64(2);
  p.supplier_name = st.text(3);
  p.supplier_ref = st.text(4);
  p.invoice_date = st.text(5);
  p.subtotal = st.i64(6);
  p.discount = st.i64(7);
  p.discount_bps = st.opt_i64(8);
  p.total = st.i64(9);
  // Already a net figure from the query: payments on this purchase less the vouchers against it
  // that have an entry.
  p.paid = st.i64(10);
  p.note = st.text(11);
  p.created_at = st.text(12);
  p.created_by_name = st.text(13);
  p.item_count = st.i64(14);
  return p;
}

Result<Purchase> get(Db& db, const Actor& actor, std::int64_t id) {
  TRY(require(db, actor));
  // Built once, on the first call. The columns come from the list that map_row reads by position.
  static const std::string sql = "SELECT " + std::string(kColumns) +
                                 " FROM purchases p JOIN suppliers s ON s.id = p.supplier_id "
                                 "WHERE p.id = ?1";
  TRY(Stmt st, db.cached(sql));
  TRY(st.bind(id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found("فاتورة الشراء دي مش موجودة."));
  Purchase p = map_row(st);
  // The row has been copied into p, so the cached statement can be released before the lines are
  // read.
  st.reset();
  TRY(db.each("SELECT l.id, l.line_no, l.variant_id, pr.name, v.shade, v.size, v.barcode, l.qty, "
              "l.unit_cost, l.discount_share, l.net_total, l.expiry_date FROM purchase_lines l "
              "JOIN variants v ON v.id = l.variant_id JOIN products pr ON pr.id = v.product_id "
              "WHERE l.purchase_id = ?1 ORDER BY l.line_no",
              [&](const Stmt& l) {
                // The description is put together from the item's current name, shade and size, so
                // renaming a product also changes how old invoices read.
                p.lines.push_back(PurchaseLine{l.i64(0), l.i64(1), l.i64(2),
                                               describe(l.text(3), l.text(4), l.text(5)),
                                               l.opt_text(6), l.i64(7), l.i64(8), l.i64(9),
                                               l.i64(10), l.opt_text(11)});
              },
              id));
  return p;
}

Result<PurchasePage> list(Db& db, const Actor& actor, const PurchaseListQuery& q) {
  TRY(require(db, actor));
  PurchasePage out;
  // Out-of-range paging is pulled into range rather than refused: the size defaults to 50 and
  // stays within 1 to 200, and page 0 becomes page 1. That last step matters because page is
  // unsigned, and 0 - 1 would wrap to a huge offset.
  out.per_page = std::clamp<std::uint32_t>(q.per_page.value_or(50), 1, 200);
  out.page = std::max<std::uint32_t>(q.page.value_or(1), 1);
  // Digits are normalized so that a number typed in Arabic digits finds its invoice. The invoice
  // number must match in full, while the supplier's reference may match in part.
  const std::string search = text::normalize_digits(text::trim(q.q));
  const std::string pattern = text::like_contains(search);
  // Counts with the same filter and the same first three parameters as the page query, so the
  // total fits the pages shown.
  TRY(auto total, db.one<std::int64_t>(
                      "SELECT count(*) FROM purchases p WHERE " + std::string(kFilter),
                      q.supplier_id, search, pattern));
  out.total = total.value_or(0);
  // Widened before multiplying, so a very high page cannot overflow 32 bits. Page 3 at 50 a page
  // skips 100 rows, and a page past the end is simply empty.
  const std::int64_t offset =
      static_cast<std::int64_t>(out.page - 1) * static_cast<std::int64_t>(out.per_page);
  TRY(db.each("SELECT " + std::string(kColumns) +
                  " FROM purchases p JOIN suppliers s ON s.id = p.supplier_id WHERE " +
                  std::string(kFilter) + " ORDER BY p.id DESC LIMIT ?4 OFFSET ?5",
              [&](const Stmt& st) { out.items.push_back(map_row(st)); }, q.supplier_id, search,
              pattern,
              static_cast<std::int64_t>(out.per_page), offset));
  return out;
}

}  // namespace tarvo::purchases
