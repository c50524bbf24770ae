/*
 * Keeps purchase orders from draft to closed: it checks typed input, stores an order with its
 * lines, words the message for the supplier, and moves the status on. Reads go through one shared
 * SELECT and map_row, with get adding the lines, and the writing operations that return an order
 * read it back the same way. The operations meant for users check the purchasing permission before
 * touching an order; get and mark_received leave that to their caller. Status changes made here on
 * their own go through set_status, while receipt runs inside the purchase's transaction.
 */
#include "core/purchasing/purchase_orders.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/catalog/products.h"
#include "core/parties/suppliers.h"
#include "core/sales/quotes.h"
#include "core/sales/sales.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"
#include "core/shop/shop.h"

namespace tarvo::purchase_orders {
namespace {

using nlohmann::json;

// Upper limit of one line's quantity, inclusive: 100000 passes and 100001 is refused.
constexpr std::int64_t kMaxQty = 100'000;

// The column order is a contract with map_row, which reads by position, so a new column belongs at
// the end or both must change. The purchase is a LEFT JOIN because an open order has none yet and
// would otherwise vanish from the results. COALESCE turns the sum of an order without lines into 0
// instead of NULL.
constexpr std::string_view kSelect =
    "SELECT o.id, o.number, o.supplier_id, s.name, s.phone, o.status, o.expected_date,\n"
    "(SELECT COALESCE(SUM(qty * unit_cost), 0) FROM purchase_order_lines l WHERE l.order_id = "
    "o.id), o.note,\n"
    "o.purchase_id, p.number, o.created_by, o.created_at "
    "FROM purchase_orders o JOIN suppliers s ON s.id = o.supplier_id "
    "LEFT JOIN purchases p ON p.id = o.purchase_id";

Status require(Db& db, const Actor& actor) {
  return permissions::require(db, actor, Permission::ManagePurchases);
}

// The order's status and its audit entry, together.
Status set_status(Db& db, const Actor& actor, std::int64_t id, std::string_view status,
                  std::string_view action) {
  TRY(Tx tx, db.begin());
  // An id that matches no row would change nothing and raise no error, so callers read the order
  // through get first.
  TRY(db.exec("UPDATE purchase_orders SET status = ?1, updated_at = ?2 WHERE id = ?3", status,
              time::now_rfc3339(), id));
  TRY(audit::record(db, actor, action, "purchase_order", std::to_string(id), json::object()));
  return tx.commit();
}

// A line that passed the checks in save, with the description and cost already settled, ready to
// insert.
struct Accepted {
  std::int64_t variant_id = 0;
  std::string description;
  std::int64_t qty = 0;
  std::int64_t unit_cost = 0;
};

}  // namespace

// Positions follow kSelect. The opt_ reads cover columns that may be NULL: the expected date, and
// the receiving purchase's id and number, which stay empty until an invoice takes the order in.
PurchaseOrder map_row(const Stmt& st) {
  PurchaseOrder o;
  o.id = st.i64(0);
  o.number = st.i64(1);
  o.supplier_id = st.i64(2);
  o.supplier_name = st.text(3);
  o.supplier_phone = st.text(4);
  o.status = st.text(5);
  o.expected_date = st.opt_text(6);
  o.total = st.i64(7);
  o.note = st.text(8);
  o.purchase_id = st.opt_i64(9);
  o.purchase_number = st.opt_i64(10);
  o.created_by = st.text(11);
  o.created_at = st.text(12);
  return o;
}

Result<PurchaseOrder> get(Db& db, std::int64_t order_id) {
  TRY(Stmt st, db.cached(std::string(kSelect) + " WHERE o.id = ?1"));
  TRY(st.bind(order_id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found("أمر الشراء ده مش موجود."));
  PurchaseOrder o = map_row(st);
  // The row is already copied into o. Resetting ends the read on the cached statement before the
  // lines query runs and leaves it ready for its next user.
  st.reset();
  TRY(db.each("SELECT id, variant_id, description, qty, unit_cost FROM purchase_order_lines "
              "WHERE order_id = ?1 ORDER BY position",
              [&](const Stmt& l) {
                // The line total is worked out here, so 12 units at 1000 piasters read as 12000,
                // matching what the subquery in kSelect sums.
                o.lines.push_back(PurchaseOrderLine{l.i64(0), l.i64(1), l.text(2), l.i64(3),
                                                    l.i64(4), l.i64(3) * l.i64(4)});
              },
              order_id));
  return o;
}

Result<PurchaseOrder> get_checked(Db& db, const Actor& actor, std::int64_t order_id) {
  TRY(require(db, actor));
  return get(db, order_id);
}

Result<std::vector<PurchaseOrder>> list(Db& db, const Actor& actor, std::string_view status) {
  TRY(require(db, actor));
  std::vector<PurchaseOrder> out;
  // A blank status makes the first condition true for each row, so nothing is filtered out; a
  // status that no order has gives an empty list, not an error.
  TRY(db.each(std::string(kSelect) + " WHERE ?1 = '' OR o.status = ?1 ORDER BY o.id DESC LIMIT 300",
              [&](const Stmt& st) { out.push_back(map_row(st)); }, status));
  return out;
}

Result<PurchaseOrder> save(Db& db, std::optional<std::int64_t> order_id, const Actor& actor,
                           const OrderInput& in, Date today) {
  TRY(require(db, actor));
  if (order_id) {
    TRY(PurchaseOrder old, get(db, *order_id));
    // Received and cancelled orders are closed to edits. This is settled before the input is
    // checked, so a closed order answers with the conflict and not with field errors.
    if (old.status != "draft" && old.status != "sent") {
      return fail(CoreError::conflict("أمر الشراء ده اتاستلم أو اتلغى، مينفعش يتعدّل."));
    }
  }
  std::vector<FieldError> fields;
  suppliers::check_choice(db, fields, in.supplier_id, "اختار المورد.");
  const auto expected = quotes::parse_optional_date(fields, "expected_date", in.expected_date);
  if (text::code_points(in.note) > 300) {
    error::push_field(fields, "note", "الملاحظة طويلة أوي (300 حرف بالكتير).");
  }

  // Problems are gathered in fields rather than returned one at a time, so the user sees them
  // together. A line reaches accepted when its item, quantity and cost are all good; a line left
  // out has put an error in fields, so once check_fields passes, accepted matches the input line
  // for line.
  std::vector<Accepted> accepted;
  std::set<std::int64_t> claimed;
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    const OrderLineInput& l = in.lines[i];
    auto name_of = [&](std::string_view key) { return fmt::format("lines.{}.{}", i, key); };
    std::optional<products::VariantRow> row;
    if (!l.variant_id) {
      error::push_field(fields, name_of("variant_id"), "اختار الصنف.");
    } else {
      const std::vector<std::int64_t> ids{*l.variant_id};
      // A failed query ends the save, while an unknown id becomes a field error on its line. The
      // loop goes on without a row, so the quantity and a typed cost are still checked.
      TRY(auto found, products::rows_for_ids(db, today, ids));
      if (found.empty()) {
        error::push_field(fields, name_of("variant_id"), "الصنف ده مش موجود.");
      } else {
        row = std::move(found.front());
      }
    }
    // Digits are normalized before parsing, so a quantity typed as ١٢ reads as 12. Text that is no
    // whole number leaves qty empty and gets the same message as one out of range.
    auto qty = settings::parse_integer_text(text::normalize_digits(text::trim(l.qty)));
    const bool qty_ok = qty && *qty >= 1 && *qty <= kMaxQty;
    if (!qty_ok) error::push_field(fields, name_of("qty"), "اكتب الكمية (رقم صحيح أكبر من صفر).");
    std::optional<std::int64_t> cost;
    if (!text::trim(l.unit_cost).empty()) {
      // A typed price wins over the item's own cost. With a blank price and no item found, cost
      // stays empty without an error of its own, because the item has been reported already.
      cost = error::collect_field(fields, name_of("unit_cost"),
                                  money::parse_amount_field(l.unit_cost, name_of("unit_cost"),
                                                            "السعر"));
    } else if (row) {
      cost = row->cost_piasters;
    }
    if (!row) continue;
    // The item is claimed before the quantity and cost are judged, so a repeat is reported even
    // when the first line with that item is itself wrong.
    if (!claimed.insert(row->variant_id).second) {
      error::push_field(fields, name_of("variant_id"),
                        "الصنف ده متكرر. زوّد الكمية في السطر الأول.");
      continue;
    }
    if (!qty_ok || !cost) continue;
    accepted.push_back(Accepted{row->variant_id, sales::describe_variant(*row), *qty, *cost});
  }
  if (in.lines.empty()) error::push_field(fields, "lines", "ضيف صنف واحد على الأقل.");
  // Nothing has been written so far. Past this point the supplier id is known to be present, which
  // the dereferences below rely on.
  TRY(error::check_fields(fields));

  const std::string now = time::now_rfc3339();
  const std::string note(text::trim(in.note));
  TRY(Tx tx, db.begin());
  std::int64_t id = 0;
  if (order_id) {
    id = *order_id;
    // Status, number and creator are left out of the update, so editing a sent order keeps it sent
    // under the same number.
    TRY(db.exec("UPDATE purchase_orders SET supplier_id = ?1, expected_date = ?2, note = ?3, "
                "updated_at = ?4 WHERE id = ?5",
                *in.supplier_id, expected, note, now, id));
    // Lines are replaced as a whole, so their ids do not survive an edit. The delete shares the
    // transaction with the inserts below, so an order is not left without its lines if one of them
    // fails.
    TRY(db.exec("DELETE FROM purchase_order_lines WHERE order_id = ?1", id));
  } else {
    // The number is drawn for a new order and not for an edit, inside the transaction that stores
    // the order.
    TRY(std::int64_t number, settings::next_counter(db, "purchase_orders.number", 1));
    TRY(db.exec("INSERT INTO purchase_orders (number, supplier_id, status, expected_date, note, "
                "created_by, created_at, updated_at) VALUES (?1, ?2, 'draft', ?3, ?4, ?5, ?6, ?6)",
                number, *in.supplier_id, expected, note, actor.user_name, now));
    // Read before the lines and the audit entry are inserted, since SQLite reports the id of the
    // latest insert on the connection.
    id = db.last_insert_rowid();
  }
  TRY(Stmt ins, db.cached("INSERT INTO purchase_order_lines (order_id, position, variant_id, "
                          "description, qty, unit_cost) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  for (std::size_t p = 0; p < accepted.size(); ++p) {
    const Accepted& a = accepted[p];
    // SQLite refuses new bindings on a statement that has run and not been reset, so the reset
    // comes before each bind. Positions count from 0 and give get its line order.
    ins.reset();
    TRY(ins.bind(id, static_cast<std::int64_t>(p), a.variant_id, a.description, a.qty,
                 a.unit_cost));
    TRY(ins.run());
  }
  TRY(audit::record(db, actor, "purchase_order.save", "purchase_order", std::to_string(id),
                    json{{"lines", accepted.size()}}));
  TRY(tx.commit());
  return get(db, id);
}

Result<PurchaseOrder> cancel(Db& db, const Actor& actor, std::int64_t order_id) {
  TRY(require(db, actor));
  TRY(PurchaseOrder o, get(db, order_id));
  // Goods already taken in cannot be cancelled from here. A cancelled order passes, and cancelling
  // it again writes another audit entry.
  if (o.status == "received") return fail(CoreError::conflict("أمر الشراء ده اتاستلم خلاص."));
  TRY(set_status(db, actor, order_id, "cancelled", "purchase_order.cancel"));
  return get(db, order_id);
}

std::string message_text(const PurchaseOrder& o, std::string_view shop_name) {
  const std::string_view shop = text::trim(shop_name);
  std::vector<std::string> lines;
  // A shop name that is blank after trimming is replaced by a general word for the shop, so the
  // heading never ends on nothing.
  lines.push_back(fmt::format("أمر شراء رقم {} من {}", o.number,
                              shop.empty() ? std::string_view("المحل") : shop));
  lines.emplace_back();
  for (const auto& l : o.lines) lines.push_back(fmt::format("- {} × {}", l.qty, l.description));
  if (o.expected_date) {
    lines.emplace_back();
    lines.push_back(fmt::format("مطلوب يوصل يوم {}.", *o.expected_date));
  }
  // The note follows the date directly, or the last item when there is no date. save trims notes,
  // so a blank one is stored empty and adds no line.
  if (!o.note.empty()) lines.push_back(o.note);
  std::string out;
  // Joined with breaks between lines, so the text does not end in one.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

Result<messaging::WhatsappLink> send_whatsapp(Db& db, const Actor& actor, std::int64_t order_id) {
  TRY(require(db, actor));
  TRY(PurchaseOrder o, get(db, order_id));
  if (text::trim(o.supplier_phone).empty()) {
    return fail(
        CoreError::conflict("المورد ده ملوش رقم تليفون. اكتبه في صفحة المورد الأول."));
  }
  TRY(shop::ShopProfile profile, shop::load_profile(db));
  // The link is built before the status changes: if the profile or the link fails, a draft stays a
  // draft.
  TRY(auto link, messaging::whatsapp_link(o.supplier_phone, message_text(o, profile.name)));
  // Later sends skip this step and write no second "sent" entry, yet still return a link.
  if (o.status == "draft") {
    TRY(set_status(db, actor, order_id, "sent", "purchase_order.sent"));
  }
  return link;
}

Status mark_received(Db& db, std::int64_t order_id, std::int64_t supplier_id,
                     std::int64_t purchase_id) {
  // An unknown order comes back as the not-found error of get, not as a field error.
  TRY(PurchaseOrder o, get(db, order_id));
  if (o.status != "draft" && o.status != "sent") {
    return fail(error::validation_field("purchase_order_id", "أمر الشراء ده اتاستلم أو اتلغى قبل كده."));
  }
  if (o.supplier_id != supplier_id) {
    return fail(error::validation_field("supplier_id", "الفاتورة لمورد غير مورد أمر الشراء."));
  }
  // Runs directly on the caller's transaction and writes no audit entry, unlike set_status, which
  // begins and commits its own. The purchase must be inserted first, because its id is stored
  // here.
  return db.exec("UPDATE purchase_orders SET status = 'received', purchase_id = ?1, "
                 "updated_at = ?2 WHERE id = ?3",
                 purchase_id, time::now_rfc3339(), order_id);
}

}  // namespace tarvo::purchase_orders
