/*
 * Turns typed deliveries into receipts with stock batches, and later prices those receipts into
 * purchase invoices. create and complete follow the same path: check rights, gather input problems
 * in one FieldError list, stop at error::check_fields, then write inside a single transaction and
 * read the result back. The batch each receipt line points at ties the two halves together: create
 * makes it at the item's current cost, and complete finds it again through line_batch_id to give
 * it the invoiced cost. The reading calls share the column lists and row readers at the top, so a
 * receipt comes back in one shape everywhere.
 */
#include "core/purchasing/receipts_in.h"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/catalog/products.h"
#include "core/parties/suppliers.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"
#include "core/stock/stock.h"

namespace tarvo::receipts_in {
namespace {

using nlohmann::json;
namespace chr = std::chrono;

// The refusal text in create spells out 500 as well, so a new limit has to be changed in both
// places.
constexpr std::size_t kMaxLines = 500;
constexpr std::string_view kMissing = "إذن الاستلام ده مش موجود.";

// Holding either right is enough. create goes through this check too, so someone who manages
// purchases can record a delivery without the receiving right; complete asks for ManagePurchases
// alone.
Status require_reader(Db& db, const Actor& actor) {
  return permissions::require_either(db, actor, Permission::ReceiveGoods,
                                     Permission::ManagePurchases);
}

// The text runs from the first column to the end of the joins, so a caller puts SELECT in front
// and its own WHERE behind. The positions are a contract with header_row: a column added anywhere
// but at the end shifts the indexes read there.
constexpr std::string_view kHeaderColumns =
    "g.id, g.number, g.supplier_id, s.name, g.supplier_ref, g.note, g.received_at, g.user_name, "
    "g.purchase_id, g.completed_at FROM goods_receipts g JOIN suppliers s ON s.id = g.supplier_id";

// The sold count reads invoice_line_stock by batch through its partial index.
constexpr std::string_view kLineColumns =
    "gl.receipt_id, gl.id, gl.variant_id, p.name, v.shade, v.size, v.barcode, gl.qty, "
    "gl.expiry_date, gl.batch_no, "
    "(SELECT COALESCE(SUM(s.qty), 0) FROM invoice_line_stock s JOIN invoice_lines il ON "
    "il.id = s.line_id JOIN invoices i ON i.id = il.invoice_id WHERE s.batch_id = gl.batch_id "
    "AND i.kind = 'sale' AND i.status = 'completed'), COALESCE(b.cost_piasters, 0) "
    "FROM goods_receipt_lines gl JOIN variants v ON v.id = gl.variant_id "
    "JOIN products p ON p.id = v.product_id LEFT JOIN batches b ON b.id = gl.batch_id";

GoodsReceipt header_row(const Stmt& st) {
  GoodsReceipt g;
  g.id = st.i64(0);
  g.number = st.i64(1);
  g.supplier_id = st.i64(2);
  g.supplier_name = st.text(3);
  g.supplier_ref = st.text(4);
  g.note = st.text(5);
  g.received_at = st.text(6);
  g.user_name = st.text(7);
  g.purchase_id = st.opt_i64(8);
  g.completed_at = st.opt_text(9);
  return g;
}

// Reads by position from kLineColumns and starts at 1, because column 0 is the receipt id that
// list uses to find the line's owner. The values fill GoodsReceiptLine in declaration order, so
// reordering the struct's members, the columns or these arguments means changing all three.
GoodsReceiptLine line_row(const Stmt& st) {
  return GoodsReceiptLine{st.i64(1),      st.i64(2),  st.text(3),      st.text(4),
                          st.text(5),     st.opt_text(6), st.i64(7),   st.opt_text(8),
                          st.text(9),     st.i64(10), st.i64(11)};
}

// The receipt without a permission check.
Result<GoodsReceipt> read(Db& db, std::int64_t id) {
  // Built on the first call and kept, since the text never varies; only the bound id does.
  static const std::string head = "SELECT " + std::string(kHeaderColumns) + " WHERE g.id = ?1";
  std::optional<GoodsReceipt> g;
  TRY(db.each(head, [&](const Stmt& st) { g = header_row(st); }, id));
  // With no header row g stays empty, and the call ends here before the line query would
  // dereference it.
  if (!g) return fail(CoreError::not_found(std::string(kMissing)));
  static const std::string lines =
      "SELECT " + std::string(kLineColumns) + " WHERE gl.receipt_id = ?1 ORDER BY gl.line_no";
  TRY(db.each(lines, [&](const Stmt& st) { g->lines.push_back(line_row(st)); }, id));
  return std::move(*g);
}

// Accepts a piece only if it is made of digits from end to end and its length is within the
// bounds. An empty piece fails on length when min_digits is at least 1, and "2x" fails because
// parsing stops before the end.
std::optional<int> small_number(std::string_view s, std::size_t min_digits,
                                std::size_t max_digits) {
  if (s.size() < min_digits || s.size() > max_digits) return std::nullopt;
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  // from_chars takes a leading minus for a signed type, so "-5" would get this far as a
  // two-character number; this loop turns it away.
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  return v;
}

// A line whose item and quantity were both read, held in parsed form so that the transaction in
// create works from these values and never goes back to the typed strings.
struct Kept {
  std::int64_t variant_id = 0;
  std::int64_t qty = 0;
  std::optional<Date> expiry;
  std::string batch_no;
};

}  // namespace

// Cuts at the first two slashes: "5/3/2026" gives the pieces "5", "3" and "2026". Day and month
// may have one or two digits, the year needs exactly four. A third slash ends up in the year piece
// and fails there.
std::optional<Date> parse_dmy_date(std::string_view typed) {
  const std::string s = text::normalize_digits(text::trim(typed));
  const auto a = s.find('/');
  if (a == std::string::npos) return std::nullopt;
  const auto b = s.find('/', a + 1);
  if (b == std::string::npos) return std::nullopt;
  auto d = small_number(std::string_view(s).substr(0, a), 1, 2);
  auto m = small_number(std::string_view(s).substr(a + 1, b - a - 1), 1, 2);
  auto y = small_number(std::string_view(s).substr(b + 1), 4, 4);
  if (!d || !m || !y) return std::nullopt;
  const Date out{chr::year{*y}, chr::month{static_cast<unsigned>(*m)},
                 chr::day{static_cast<unsigned>(*d)}};
  // The pieces can each be numbers and still name no real day: 31/2/2026 gets this far and is
  // refused here.
  if (!out.ok()) return std::nullopt;
  return out;
}

Result<std::int64_t> line_batch_id(Db& db, std::int64_t line_id) {
  TRY(auto id, db.one<std::int64_t>("SELECT batch_id FROM goods_receipt_lines WHERE id = ?1",
                                     line_id));
  if (!id) {
    return fail(CoreError::db({0, 0, "receipt line " + std::to_string(line_id) + " has no batch"}));
  }
  return *id;
}

// Reads the stock as it stands at the moment of the call. write_purchase_lines depends on that,
// because units may have been sold between the receipt and its invoice.
Result<std::int64_t> batch_qty_remaining(Db& db, std::int64_t batch_id) {
  TRY(auto q, db.one<std::int64_t>("SELECT qty_remaining FROM batches WHERE id = ?1", batch_id));
  if (!q) return fail(CoreError::db({0, 0, "no batch " + std::to_string(batch_id)}));
  return *q;
}

Result<std::int64_t> count_pending(Db& db) {
  TRY(auto n, db.one<std::int64_t>("SELECT count(*) FROM goods_receipts WHERE purchase_id IS NULL"));
  return n.value_or(0);
}

Result<GoodsReceipt> get(Db& db, const Actor& actor, std::int64_t id) {
  TRY(require_reader(db, actor));
  return read(db, id);
}

// Both statements embed the same id subquery, so the filter and the limit of 200 pick the same
// receipts for headers and for lines.
Result<std::vector<GoodsReceipt>> list(Db& db, const Actor& actor, bool pending_only) {
  TRY(require_reader(db, actor));
  // Two statements for the whole page: the headers, then all their lines.
  const std::string ids = fmt::format("SELECT id FROM goods_receipts {} ORDER BY id DESC LIMIT 200",
                                      pending_only ? "WHERE purchase_id IS NULL" : "");
  std::vector<GoodsReceipt> out;
  // Maps a receipt id to its index in out. The headers arrive newest first while the lines arrive
  // by ascending receipt id, so the two results cannot simply be walked side by side.
  std::map<std::int64_t, std::size_t> at;
  TRY(db.each("SELECT " + std::string(kHeaderColumns) + " WHERE g.id IN (" + ids +
                  ") ORDER BY g.id DESC",
              [&](const Stmt& st) {
                at[st.i64(0)] = out.size();
                out.push_back(header_row(st));
              }));
  if (out.empty()) return out;
  TRY(db.each("SELECT " + std::string(kLineColumns) + " WHERE gl.receipt_id IN (" + ids +
                  ") ORDER BY gl.receipt_id, gl.line_no",
              [&](const Stmt& st) {
                if (auto it = at.find(st.i64(0)); it != at.end())
                  out[it->second].lines.push_back(line_row(st));
              }));
  return out;
}

Result<std::vector<SupplierChoice>> list_suppliers(Db& db, const Actor& actor) {
  TRY(require_reader(db, actor));
  std::vector<SupplierChoice> out;
  TRY(db.each("SELECT id, name FROM suppliers ORDER BY name",
              [&](const Stmt& st) { out.push_back({st.i64(0), st.text(1)}); }));
  return out;
}

// Checks add to fields and carry on, so the user sees the problems of all lines together; nothing
// is written until check_fields has passed. Lines that read well are collected in kept, and the
// transaction then gives each one a batch and a receipt line.
Result<GoodsReceipt> create(Db& db, const Actor& actor, const ReceiptInput& in, Date today) {
  TRY(require_reader(db, actor));
  std::vector<FieldError> fields;
  suppliers::check_choice(db, fields, in.supplier_id, "اختار المورد.");
  purchases::check_supplier_ref(fields, in.supplier_ref, "رقم الإذن طويل أوي (40 حرف بالكتير).");
  if (text::code_points(in.note) > 300) {
    error::push_field(fields, "note", "الملاحظة طويلة أوي (300 حرف بالكتير).");
  }
  if (in.lines.empty()) {
    error::push_field(fields, "lines", "ضيف صنف واحد على الأقل.");
  } else if (in.lines.size() > kMaxLines) {
    error::push_field(fields, "lines", "الإذن فيه أصناف كتير أوي (500 بالكتير). قسّمه.");
  }

  std::vector<Kept> kept;
  // Identifies a line by item, expiry day and trimmed batch number. A missing expiry counts as a
  // value of its own: two undated lines of one item with the same batch number are duplicates,
  // while the same item with two different expiry days is fine.
  std::set<std::tuple<std::int64_t, std::optional<std::int32_t>, std::string>> seen;
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    const ReceiptLineInput& l = in.lines[i];
    auto name_of = [&](std::string_view key) { return fmt::format("lines.{}.{}", i, key); };
    auto [variant, qty] = purchases::read_line_item(db, fields, i, l.variant_id, l.qty);
    std::optional<Date> expiry;
    if (auto e = time::parse_expiry_date(l.expiry)) {
      expiry = *e;
      // A successful parse may still hold no date, hence the first test. Goods expiring today are
      // accepted; only an earlier day is refused.
      if (expiry && chr::sys_days(*expiry) < chr::sys_days(today)) {
        error::push_field(fields, name_of("expiry"),
                          "التاريخ ده عدّى. البضاعة دي منتهية؛ متستلمهاش ورجّعها للمورد.");
      }
    } else {
      error::push_field(fields, name_of("expiry"), e.error());
    }
    if (text::code_points(l.batch_no) > 40) {
      error::push_field(fields, name_of("batch_no"), "رقم التشغيلة طويل أوي (40 حرف بالكتير).");
    }
    const std::string batch_no(text::trim(l.batch_no));
    if (variant) {
      TRY(purchases::check_expiry_given(db, fields, name_of("expiry"), variant->id, expiry,
                                        l.expiry));
      std::optional<std::int32_t> day;
      if (expiry) day = chr::sys_days(*expiry).time_since_epoch().count();
      if (!seen.insert({variant->id, day, batch_no}).second) {
        error::push_field(fields, name_of("variant_id"),
                          "الصنف ده متكرر بنفس الصلاحية والتشغيلة. اجمع الكمية في سطر واحد.");
      }
      if (qty) kept.push_back(Kept{variant->id, *qty, expiry, batch_no});
    }
  }
  TRY(error::check_fields(fields));

  TRY(Tx tx, db.begin());
  // Drawn inside the transaction, so the advanced counter and the receipt carrying the number are
  // committed together.
  TRY(std::int64_t number, settings::next_counter(db, "goods_receipt.next_number", 1));
  const std::string received_at = time::now_rfc3339();
  TRY(db.exec("INSERT INTO goods_receipts (number, supplier_id, supplier_ref, note, received_at, "
              "user_id, user_name, device) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
              number, *in.supplier_id, std::string(text::trim(in.supplier_ref)),
              std::string(text::trim(in.note)), received_at, actor.user_id, actor.user_name,
              actor.device));
  // Has to be read right after the header insert: the batch and line inserts below move SQLite's
  // last rowid on.
  const std::int64_t id = db.last_insert_rowid();
  const std::string ref = fmt::format("receipt:{}", number);
  // stock::insert_batch creates the row, and this update then adds the supplier, the batch number
  // and the provisional mark. Both statements are prepared once and reused for each line, which is
  // why each is reset before it is bound again.
  TRY(Stmt mark, db.cached(
      "UPDATE batches SET supplier_id = ?1, batch_no = ?2, provisional = 1 WHERE id = ?3"));
  TRY(Stmt line, db.cached(
      "INSERT INTO goods_receipt_lines (receipt_id, line_no, variant_id, qty, expiry_date, "
      "batch_no, batch_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  std::int64_t units = 0;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const Kept& c = kept[k];
    TRY(products::Variant v, products::get_variant(db, c.variant_id));
    stock::NewBatch b;
    b.qty = c.qty;
    // No invoice price exists yet, so the batch borrows the cost the item has now; complete
    // replaces it.
    b.cost_piasters = v.cost_piasters;
    b.expiry = c.expiry;
    b.received_at = received_at;
    b.source = "receive";
    b.kind = stock::MovementKind::Receive;
    b.reason = "receipt";
    b.ref = ref;
    TRY(std::int64_t batch_id, stock::insert_batch(db, actor, c.variant_id, b));
    mark.reset();
    TRY(mark.bind(*in.supplier_id, c.batch_no, batch_id));
    TRY(mark.run());
    std::optional<std::string> expiry;
    if (c.expiry) expiry = time::format_date(*c.expiry);
    line.reset();
    TRY(line.bind(id, static_cast<std::int64_t>(k + 1), c.variant_id, c.qty, expiry, c.batch_no,
                  batch_id));
    TRY(line.run());
    units += c.qty;
  }
  TRY(audit::record(db, actor, "receipt.recorded", "goods_receipt", std::to_string(number),
                    json{{"supplier_id", *in.supplier_id}, {"lines", kept.size()}, {"qty", units}}));
  // Read before the commit, so that a failure here still abandons the whole receipt. It also
  // provides the answer if the read after the commit fails; returning an error at that point would
  // report a saved receipt as lost and invite a second entry.
  TRY(GoodsReceipt inside, read(db, id));
  TRY(tx.commit());
  // Committed: a failed read afterwards answers what the transaction saw.
  if (auto after = read(db, id)) return std::move(*after);
  return inside;
}

namespace {

// The invoice date typed, else today; never one still to come.
Date checked_invoice_date(std::vector<FieldError>& fields, const CompleteInput& in, Date today) {
  if (text::trim(in.invoice_date).empty()) return today;
  const std::string s = text::normalize_digits(text::trim(in.invoice_date));
  std::optional<Date> d = time::parse_ymd(s);
  if (!d) d = parse_dmy_date(s);
  if (!d) {
    error::push_field(fields, "invoice_date", "التاريخ مش مكتوب صح. اكتبه كده: 21/10/2026.");
  } else if (chr::sys_days(*d) > chr::sys_days(today)) {
    error::push_field(fields, "invoice_date",
                      "تاريخ الفاتورة لسه مجاش. اكتب تاريخ النهارده أو قبله.");
  } else {
    return *d;
  }
  return today;
}

// Each line's typed unit cost and its gross; `refused` when any of them
// did not read.
struct LineCosts {
  // Both vectors run parallel to the receipt's lines. A refused line still adds an entry to each,
  // so index i means the same line in costs, gross and the receipt.
  std::vector<std::int64_t> costs, gross;
  bool refused = false;
};

LineCosts typed_costs(std::vector<FieldError>& fields, const GoodsReceipt& g,
                      const CompleteInput& in) {
  LineCosts out;
  for (std::size_t i = 0; i < g.lines.size(); ++i) {
    const std::string field = fmt::format("lines.{}.unit_cost", i);
    // A unit_costs list shorter than the receipt reads as blank for the missing positions and gets
    // the same message as an empty box; entries beyond the last line are ignored.
    const std::string typed = i < in.unit_costs.size() ? in.unit_costs[i] : std::string();
    std::int64_t cost = 0;
    if (text::trim(typed).empty()) {
      error::push_field(fields, field, "اكتب سعر شراء الوحدة.");
      out.refused = true;
    } else if (auto c = money::parse_amount_field(typed, field, "سعر الشراء")) {
      cost = *c;
    } else {
      error::collect_error(fields, field, c.error());
      out.refused = true;
    }
    std::int64_t total = 0;
    // Gross is quantity times unit cost in whole piasters: 4 units at 1250 make 5000. If the
    // product does not fit, cost and gross both go in as 0 and the line is marked refused.
    if (auto t = money::mul(g.lines[i].qty, cost)) {
      total = *t;
    } else {
      error::push_field(fields, field, "الكمية أو السعر كبير أوي.");
      out.refused = true;
      cost = 0;
    }
    out.costs.push_back(cost);
    out.gross.push_back(total);
  }
  return out;
}

// What is paid now, no more than the invoice, with where it came from.
std::int64_t checked_paid_now(std::vector<FieldError>& fields, const CompleteInput& in,
                              std::int64_t total, bool cost_refused) {
  std::int64_t paid_now = 0;
  if (!text::trim(in.paid_now).empty()) {
    paid_now = error::collect_field(fields, "paid_now",
                                    money::parse_amount_field(in.paid_now, "paid_now", "المدفوع"))
                   .value_or(0);
  }
  // When a cost was refused, the total contains zeros and is too low, so comparing against it
  // would blame the payment for a mistake made in a line. Paying exactly the total is allowed.
  if (!cost_refused && paid_now > total) {
    error::push_field(fields, "paid_now",
                      fmt::format("المدفوع أكبر من إجمالي الفاتورة ({} ج.م).",
                                  money::format_plain(total)));
  }
  // complete dereferences paid_source whenever paid_now is above zero; this check is what
  // guarantees it is set by then.
  if (paid_now > 0 && !in.paid_source) {
    error::push_field(fields, "paid_source",
                      "اختار الفلوس اتدفعت منين: من درج الكاشير ولا من الخزنة.");
  }
  return paid_now;
}

// The invoice once every field reads.
struct AcceptedInvoice {
  Date invoice_date;
  LineCosts lines;
  purchases::PurchaseTotals sums;
  std::int64_t paid_now = 0;
  std::vector<std::int64_t> shares;
};

// Every problem of the input at once.
Result<AcceptedInvoice> accepted_invoice(const GoodsReceipt& g, const CompleteInput& in,
                                         Date today) {
  std::vector<FieldError> fields;
  purchases::check_supplier_ref(fields, in.supplier_ref, "رقم الفاتورة طويل أوي (40 حرف بالكتير).");
  if (text::code_points(in.note) > 300) {
    error::push_field(fields, "note", "الملاحظة طويلة أوي (300 حرف بالكتير).");
  }
  const Date invoice_date = checked_invoice_date(fields, in, today);
  // The order matters: the totals need the gross amounts, and the payment check needs both the
  // total and the refused mark.
  LineCosts lines = typed_costs(fields, g, in);
  TRY(purchases::PurchaseTotals sums, purchases::purchase_totals(fields, lines.gross, in.discount));
  const std::int64_t paid_now = checked_paid_now(fields, in, sums.total, lines.refused);
  TRY(error::check_fields(fields));
  // Splits the discount over the lines only once the input has been accepted. It must also come
  // before the return below, which moves lines away.
  auto shares = money::allocate(sums.discount.amount, lines.gross);
  return AcceptedInvoice{invoice_date, std::move(lines), sums, paid_now, std::move(shares)};
}

// The purchase's header; a blank supplier reference keeps the receipt's.
Result<std::pair<std::int64_t, std::int64_t>> insert_purchase(Db& db, const Actor& actor,
                                                              const GoodsReceipt& g,
                                                              const CompleteInput& in,
                                                              const AcceptedInvoice& a) {
  // Unpacks PurchaseTotals by position, so the names here depend on the member order of that
  // struct.
  const auto& [subtotal, discount, total] = a.sums;
  const std::string_view typed_ref = text::trim(in.supplier_ref);
  return purchases::insert_header(
      db, actor,
      purchases::PurchaseHeader{g.supplier_id,
                                std::string(typed_ref.empty() ? g.supplier_ref : typed_ref),
                                a.invoice_date, subtotal, discount.amount, discount.rate_bps, total,
                                std::string(text::trim(in.note))});
}

// Each receipt line becomes a purchase line; its batch takes the line's
// net cost and the item's current cost follows.
Status write_purchase_lines(Db& db, const Actor& actor, const GoodsReceipt& g,
                            const AcceptedInvoice& a, std::int64_t purchase_id,
                            const std::string& ref) {
  // Links the batch to its purchase line. It has to run before copy, which takes purchase_line_id
  // from the batch row, so that a split-off batch points at the same purchase line.
  TRY(Stmt link, db.cached("UPDATE batches SET purchase_line_id = ?1 WHERE id = ?2"));
  TRY(Stmt shrink, db.cached("UPDATE batches SET qty_received = qty_received - ?1, "
                             "qty_remaining = qty_remaining - ?1 WHERE id = ?2"));
  TRY(Stmt copy, db.cached(
      "INSERT INTO batches (variant_id, qty_received, qty_remaining, cost_piasters, expiry_date, "
      "received_at, source, note, supplier_id, purchase_line_id, batch_no, provisional) "
      "SELECT variant_id, ?2, ?2, ?3, expiry_date, received_at, source, note, supplier_id, "
      "purchase_line_id, batch_no, 0 FROM batches WHERE id = ?1"));
  for (std::size_t i = 0; i < g.lines.size(); ++i) {
    const GoodsReceiptLine& l = g.lines[i];
    // What the line really costs after its share of the discount: gross 5000 with a share of 250
    // leaves 4750.
    const std::int64_t net = a.lines.gross[i] - a.shares[i];
    std::optional<Date> expiry;
    if (l.expiry_date) expiry = time::parse_date(*l.expiry_date);
    TRY(std::int64_t line_id, purchases::insert_line(db, purchase_id, i, l.variant_id, l.qty,
                                                     a.lines.costs[i], a.shares[i], net, expiry));
    TRY(std::int64_t batch, line_batch_id(db, l.id));
    link.reset();
    TRY(link.bind(line_id, batch));
    TRY(link.run());
    // Whole piasters rarely divide evenly. 3 units for 100 give q = 33 and r = 1, so one unit
    // costs 34 and two cost 33, which adds up to 100 again. Relies on the quantity being above
    // zero.
    const std::int64_t q = net / l.qty, r = net % l.qty;
    // The r dearer units leave as a batch of their own, or, with fewer than
    // r still in stock, the other units do and the batch is the dearer one:
    // the copy takes units in stock only, so the sold ones can come back to
    // the batch they left. When neither fits, the units in stock are the
    // dearer ones and the stock valuation carries the rest.
    purchases::DearerPart part;
    if (r > 0) {
      TRY(std::int64_t remaining, batch_qty_remaining(db, batch));
      part = purchases::dearer_part(l.qty, remaining, r);
    }
    // True when the copy carries the cheaper units. With 5 units for 13, q is 2 and r is 3; if
    // only 2 are in stock, those 2 leave at cost 2 and the batch keeps 3 at cost 3, and 4 + 9 =
    // 13.
    const bool batch_dearer = part.copied > 0 && !part.copy_dearer;
    TRY(stock::set_batch_cost(db, actor, batch, batch_dearer ? q + 1 : q, "receipt", ref));
    if (part.copied > 0) {
      // Received and remaining drop by the same amount, and the copy starts with that amount in
      // both, so the two batches together hold the units the one held before.
      shrink.reset();
      TRY(shrink.bind(part.copied, batch));
      TRY(shrink.run());
      copy.reset();
      TRY(copy.bind(batch, part.copied, batch_dearer ? q : q + 1));
      TRY(copy.run());
    }
    // Fetched anew for each line, because a receipt may list one item under several expiry days
    // and an earlier line may already have changed its cost.
    TRY(products::Variant v, products::get_variant(db, l.variant_id));
    // The item takes one unit cost for the whole line, whichever way the batch was split into q
    // and q + 1.
    const std::int64_t avg = purchases::net_unit_cost(net, l.qty);
    TRY(products::take_received_cost(db, actor, v, avg));
    TRY(stock::confirm_cost(db, actor, l.variant_id, avg, ref));
  }
  return {};
}

}  // namespace

// Refuses a receipt that already has a purchase, then validates, and only then opens the
// transaction. The header goes in first because the lines need its id; setting purchase_id on the
// receipt is what takes it off the pending list and blocks a second completion.
Result<purchases::Purchase> complete(Db& db, const Actor& actor, std::int64_t id,
                                     const CompleteInput& in, Date today) {
  TRY(permissions::require(db, actor, Permission::ManagePurchases));
  TRY(GoodsReceipt g, read(db, id));
  if (g.purchase_id) {
    return fail(CoreError::conflict(
        fmt::format("إذن الاستلام رقم {} اتعمله فاتورة قبل كده.", g.number)));
  }
  TRY(AcceptedInvoice a, accepted_invoice(g, in, today));  // every problem at once

  TRY(Tx tx, db.begin());
  TRY(auto ids, insert_purchase(db, actor, g, in, a));
  const auto [purchase_id, purchase_number] = ids;
  // Carries the purchase number, not its row id, and goes along with the cost changes made for the
  // lines.
  const std::string ref = fmt::format("purchase:{}", purchase_number);
  TRY(write_purchase_lines(db, actor, g, a, purchase_id, ref));
  TRY(db.exec("UPDATE goods_receipts SET purchase_id = ?1, completed_at = ?2 WHERE id = ?3",
              purchase_id, time::now_rfc3339(), id));
  // A blank or zero amount records no payment, leaving the invoice without one from this call.
  if (a.paid_now > 0) {
    TRY(suppliers::insert_payment(db, actor, g.supplier_id, a.paid_now, *in.paid_source,
                                  purchase_id, "", std::nullopt));
  }
  TRY(audit::record(db, actor, "receipt.completed", "goods_receipt", std::to_string(g.number),
                    json{{"purchase", purchase_number},
                         {"total", a.sums.total},
                         {"discount", a.sums.discount.amount},
                         {"lines", g.lines.size()}}));
  TRY(purchases::Purchase inside, purchases::get(db, actor, purchase_id));
  TRY(tx.commit());
  // As in create, a failed read after the commit falls back on what was read inside the
  // transaction.
  if (auto after = purchases::get(db, actor, purchase_id)) return std::move(*after);
  return inside;
}

}  // namespace tarvo::receipts_in
