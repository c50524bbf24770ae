/*
 * Keeps a till's open invoice: scans and changes to quantity, price or discount become rows,
 * totals are worked out again, and the resulting view is returned or written as JSON. A scan
 * changes an invoice held in memory, which spread_lines stores and complete_view finishes with
 * stock and payments. The other line edits write their row, call respread_discount, commit and
 * read the invoice back, an order they need because totals come from the stored lines. The open
 * cart and its stock are kept per connection and used only while their table stamps match, and
 * uuids prepared for new invoices sit in a map shared under a mutex.
 */
#include "core/sales/sales.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/base/json_text.h"
#include "core/base/money.h"
#include "core/base/text.h"
#include "core/people/auth.h"
#include "core/shop/audit.h"
#include "core/shop/settings.h"
#include "core/store/read_around.h"
#include "core/store/read_pages.h"

namespace tarvo::sales {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using permissions::Permission;

namespace {

constexpr std::string_view kNoLine = "السطر ده مش موجود في الفاتورة. حدّث الشاشة.";
constexpr std::string_view kAddQty = "اكتب كمية من 1 لـ 10,000.";
constexpr std::string_view kSetQty = "اكتب كمية من 1 لـ 10,000. عشان تشيل الصنف كله دوس «شيل».";
// Both quantity messages above spell this limit out, so the three have to change together.
constexpr std::int64_t kMaxQty = 10000;

// a x b, or 0 when it does not fit: the gross of a line as shown.
std::int64_t gross_or_zero(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // The builtin reports a product that does not fit, where a plain signed multiplication would be
  // undefined. Code that must not go on with a wrong amount uses money::mul, whose failure is
  // passed up.
  if (__builtin_mul_overflow(a, b, &r)) return 0;
  return r;
}

// num / den rounded half away from zero; den > 0.
Result<std::int64_t> div_round(__int128 num, __int128 den) {
  // Works on the magnitude and puts the sign back at the end, which makes halves round away from
  // zero on both sides: -5 / 2 gives 2 with remainder 1, rounds to 3 and returns -3.
  bool neg = num < 0;
  __int128 n = neg ? -num : num;
  __int128 q = n / den;
  if ((n % den) * 2 >= den) ++q;
  if (neg) q = -q;
  // Checked last, because the 128-bit quotient may be too large for the 64-bit result even though
  // nothing overflowed on the way.
  if (q > INT64_MAX || q < INT64_MIN) return fail(CoreError::internal("money overflow"));
  return static_cast<std::int64_t>(q);
}

std::string num_text(std::int64_t n) { return std::to_string(n); }

// The line discount after a quantity change: by its rate, else in
// proportion to the gross.
Result<std::int64_t> rescaled_discount(std::int64_t price, std::int64_t discount,
                                       std::optional<std::int64_t> rate, std::int64_t old_qty,
                                       std::int64_t new_qty) {
  const std::int64_t old_gross = gross_or_zero(old_qty, price);
  const std::int64_t new_gross = gross_or_zero(new_qty, price);
  // A rate wins over the stored amount, so repeated changes gather no rounding error: 1000 bps on
  // 3 x 1000 is 300 whatever the discount was before.
  if (rate) return div_round(static_cast<__int128>(new_gross) * *rate, 10000);
  // Without a rate, 300 off 2 x 1000 becomes 300 * 3000 / 2000 = 450 for three pieces. An old
  // gross of 0 gives no proportion to keep, and the discount drops to 0.
  if (old_gross >= 1) return div_round(static_cast<__int128>(discount) * new_gross, old_gross);
  return 0;
}

}  // namespace

// ---- Enumerations ----------------------------------------------------------

std::string_view kind_text(InvoiceKind k) { return k == InvoiceKind::Return ? "return" : "sale"; }
// Anything but "return" reads as a sale, so a new kind has to be added both here and in kind_text.
InvoiceKind read_kind(std::string_view t) {
  return t == "return" ? InvoiceKind::Return : InvoiceKind::Sale;
}

std::string_view status_text(InvoiceStatus s) {
  switch (s) {
    case InvoiceStatus::Open: return "open";
    case InvoiceStatus::Held: return "held";
    case InvoiceStatus::Completed: return "completed";
    case InvoiceStatus::Cancelled: return "cancelled";
  }
  // The switch has no default, which lets a compiler warn when a status is added and not handled.
  // This line only covers a value outside the enumeration.
  return "open";
}
InvoiceStatus read_status(std::string_view t) {
  if (t == "held") return InvoiceStatus::Held;
  if (t == "completed") return InvoiceStatus::Completed;
  if (t == "cancelled") return InvoiceStatus::Cancelled;
  // Unknown text reads as open, so a new status must be taught to this function before rows carry
  // it.
  return InvoiceStatus::Open;
}

std::string_view payment_method_text(PaymentMethod m) {
  switch (m) {
    case PaymentMethod::Cash: return "cash";
    case PaymentMethod::Card: return "card";
    case PaymentMethod::Wallet: return "wallet";
    case PaymentMethod::Credit: return "credit";
    case PaymentMethod::Exchange: return "exchange";
  }
  return "cash";
}
// Unlike the readers above, this one reports unknown text instead of choosing a default, and
// paid_totals leaves such a method out.
std::optional<PaymentMethod> parse_payment_method(std::string_view t) {
  if (t == "cash") return PaymentMethod::Cash;
  if (t == "card") return PaymentMethod::Card;
  if (t == "wallet") return PaymentMethod::Wallet;
  if (t == "credit") return PaymentMethod::Credit;
  if (t == "exchange") return PaymentMethod::Exchange;
  return std::nullopt;
}

// ---- Rows ------------------------------------------------------------------

const std::string_view kInvoiceColumns =
    "i.id, i.uuid, i.number, i.kind, i.status, i.device, i.shift_id, i.created_at, "
    "i.created_by_name, i.completed_at, i.completed_by_name, i.cancelled_at, i.cancel_reason, "
    "i.reference_invoice_id, (SELECT r.number FROM invoices r WHERE r.id = i.reference_invoice_id), "
    "i.previous_uuid, i.customer_name, i.customer_phone, i.note, i.invoice_discount, "
    "i.invoice_discount_bps, i.exchange_return_id, i.exchange_credit, i.subtotal, "
    "i.discount_total, i.tax_total, i.total, i.cash_rounding, i.paid_total, i.cash_tendered, "
    "i.change_due, i.cost_total, i.customer_id, i.credit_amount, "
    "i.credit_amount - (SELECT COALESCE(SUM(a.amount), 0) FROM credit_allocations a "
    "WHERE a.invoice_id = i.id), i.pricing, i.deposit";

// read_line_row picks these up by position, so a column is added at the end or every index after
// it moves. The names carry no table alias and fit a query on invoice_lines alone.
const std::string_view kLineColumns =
    "id, line_no, variant_id, item_code, description, qty, unit_price, list_price, "
    "line_discount, line_discount_bps, invoice_discount_share, net_total, cost_total, "
    "allow_expired, expired_approved_by, returned_qty, source_line_id, markdown";

// Needs the alias i for invoices and is read by position in read_summary_row. The last column is
// true once a completed invoice refers to this one; one that is open, held or cancelled does not
// count.
const std::string_view kSummaryColumns =
    "i.id, i.number, i.kind, i.status, i.device, i.created_at, i.created_by_name, "
    "i.completed_at, i.customer_name, i.customer_phone, i.total, "
    "(SELECT COALESCE(SUM(l.qty), 0) FROM invoice_lines l WHERE l.invoice_id = i.id), "
    "(SELECT r.number FROM invoices r WHERE r.id = i.reference_invoice_id), i.credit_amount, "
    "i.deposit, EXISTS (SELECT 1 FROM invoices x WHERE x.reference_invoice_id = i.id "
    "AND x.status = 'completed')";

// The indexes follow kInvoiceColumns, subqueries included: 14 is the number of the referenced
// invoice and 34 the credit not yet allocated. Lines, payments and the item count are not in the
// row and are filled in by the callers.
Invoice read_invoice_row(const Stmt& st) {
  Invoice v;
  v.id = st.i64(0);
  v.uuid = st.text(1);
  v.number = st.i64(2);
  const std::string kind = st.text(3);
  v.kind = read_kind(kind);
  v.status = read_status(st.text(4));
  v.device = st.text(5);
  v.shift_id = st.opt_i64(6);
  v.created_at = st.text(7);
  v.created_by_name = st.text(8);
  v.completed_at = st.opt_text(9);
  v.completed_by_name = st.opt_text(10);
  v.cancelled_at = st.opt_text(11);
  v.cancel_reason = st.text(12);
  v.reference_invoice_id = st.opt_i64(13);
  v.reference_number = st.opt_i64(14);
  v.previous_uuid = st.opt_text(15);
  v.customer_name = st.text(16);
  v.customer_phone = st.text(17);
  v.note = st.text(18);
  v.invoice_discount = st.i64(19);
  v.invoice_discount_bps = st.opt_i64(20);
  v.exchange_return_id = st.opt_i64(21);
  v.exchange_credit = st.i64(22);
  v.subtotal = st.i64(23);
  v.discount_total = st.i64(24);
  v.tax_total = st.i64(25);
  v.total = st.i64(26);
  v.cash_rounding = st.i64(27);
  v.paid_total = st.i64(28);
  v.cash_tendered = st.i64(29);
  v.change_due = st.i64(30);
  v.cost_total = st.i64(31);
  v.customer_id = st.opt_i64(32);
  v.credit_amount = st.i64(33);
  // Credit still owed, for sales only: 3000 on credit with 1000 allocated leaves 2000. An invoice
  // of the other kind shows 0 whatever the column works out to.
  v.credit_due = kind == "sale" ? st.i64(34) : 0;
  v.price_tier = st.text(35);
  v.deposit = st.i64(36);
  return v;
}

InvoiceLine read_line_row(const Stmt& st) {
  InvoiceLine l;
  l.id = st.i64(0);
  l.line_no = st.i64(1);
  l.variant_id = st.i64(2);
  l.item_code = st.text(3);
  l.description = st.text(4);
  l.qty = st.i64(5);
  l.unit_price = st.i64(6);
  l.list_price = st.i64(7);
  // The gross is not among the columns. It is worked out from quantity and price, so it has to be
  // refreshed whenever either changes in memory.
  l.gross = gross_or_zero(l.qty, l.unit_price);
  l.line_discount = st.i64(8);
  l.line_discount_bps = st.opt_i64(9);
  l.invoice_discount_share = st.i64(10);
  l.net_total = st.i64(11);
  l.cost_total = st.i64(12);
  l.allow_expired = st.i64(13) == 1;
  l.expired_approved_by = st.opt_text(14);
  l.returned_qty = st.i64(15);
  l.source_line_id = st.opt_i64(16);
  l.markdown = st.i64(17);
  return l;
}

InvoiceSummary read_summary_row(const Stmt& st) {
  InvoiceSummary s;
  s.id = st.i64(0);
  s.number = st.i64(1);
  s.kind = read_kind(st.text(2));
  s.status = read_status(st.text(3));
  s.device = st.text(4);
  s.created_at = st.text(5);
  s.created_by_name = st.text(6);
  s.completed_at = st.opt_text(7);
  s.customer_name = st.text(8);
  s.customer_phone = st.text(9);
  s.total = st.i64(10);
  s.item_count = st.i64(11);
  s.reference_number = st.opt_i64(12);
  s.credit_amount = st.i64(13);
  s.deposit = st.i64(14);
  s.has_return = st.i64(15) != 0;
  return s;
}

// ---- JSON ------------------------------------------------------------------

void to_json(ojson& j, InvoiceKind k) { j = std::string(kind_text(k)); }
// The JSON library finds these overloads by the argument's namespace, which is why they stand here
// and not in an unnamed one. Without them the enums would be written as numbers.
void to_json(ojson& j, InvoiceStatus s) { j = std::string(status_text(s)); }

namespace {

// A missing value is written as null, so the key is present in every answer.
template <class T>
ojson opt(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

// Appends the fields of an object in order. The keys of one object are
// distinct, so the search an ordered object makes for an existing key on
// every insert is left out; the text written is the same.
class Fields {
 public:
  // The comma matters: j is first turned into an object, and only then can a reference to its
  // inner storage be taken. That reference is kept, so j has to outlive this helper and must not
  // be assigned to meanwhile.
  Fields(ojson& j, std::size_t n) : o_((j = ojson::object(), j.get_ref<ojson::object_t&>())) {
    o_.reserve(n);
  }
  template <class V>
  Fields& add(const char* key, const V& v) {
    // Nothing here notices a repeated key; adding one twice would put it in the text twice.
    o_.emplace_back(key, ojson(v));
    return *this;
  }
  // The more specialised overload, so optionals come here by themselves and end up as null when
  // empty.
  template <class V>
  Fields& add(const char* key, const std::optional<V>& v) {
    o_.emplace_back(key, opt(v));
    return *this;
  }

 private:
  ojson::object_t& o_;
};

// Each record's fields, once, for both writers: the ordered_json one and
// the text one the cart's answers use.
template <class F>
void stock_fields(F& f, const LineStock& s) {
  f.add("on_hand", s.on_hand);
  f.add("sellable", s.sellable);
  f.add("shortfall", s.shortfall);
  f.add("from_expired", s.from_expired);
}

template <class F>
void paid_fields(F& f, const PaidTotal& p) {
  // The method is turned into text here, since no JSON writer for the enum is defined alongside
  // those for kind and status.
  f.add("method", std::string(payment_method_text(p.method)));
  f.add("amount", p.amount);
}

// Works with any F that has a matching add(). The order of the calls is the order of the keys in
// the answer, and a field added here reaches both writers at once.
template <class F>
void line_fields(F& f, const InvoiceLine& l) {
  f.add("id", l.id);
  f.add("line_no", l.line_no);
  f.add("variant_id", l.variant_id);
  f.add("item_code", l.item_code);
  f.add("description", l.description);
  f.add("qty", l.qty);
  f.add("unit_price", l.unit_price);
  f.add("list_price", l.list_price);
  f.add("gross", l.gross);
  f.add("line_discount", l.line_discount);
  f.add("line_discount_bps", l.line_discount_bps);
  f.add("markdown", l.markdown);
  f.add("invoice_discount_share", l.invoice_discount_share);
  f.add("net_total", l.net_total);
  f.add("cost_total", l.cost_total);
  f.add("allow_expired", l.allow_expired);
  f.add("expired_approved_by", l.expired_approved_by);
  f.add("returned_qty", l.returned_qty);
  f.add("source_line_id", l.source_line_id);
  f.add("stock", l.stock);
}

// Takes the invoice as it stands and reads nothing. Lines, payments and item count must already be
// filled in, which complete_view does for the last two and for the lines' stock.
template <class F>
void invoice_fields(F& f, const Invoice& i) {
  f.add("id", i.id);
  f.add("uuid", i.uuid);
  f.add("number", i.number);
  f.add("kind", i.kind);
  f.add("status", i.status);
  f.add("device", i.device);
  f.add("shift_id", i.shift_id);
  f.add("created_at", i.created_at);
  f.add("created_by_name", i.created_by_name);
  f.add("completed_at", i.completed_at);
  f.add("completed_by_name", i.completed_by_name);
  f.add("cancelled_at", i.cancelled_at);
  f.add("cancel_reason", i.cancel_reason);
  f.add("reference_invoice_id", i.reference_invoice_id);
  f.add("reference_number", i.reference_number);
  f.add("previous_uuid", i.previous_uuid);
  f.add("customer_id", i.customer_id);
  f.add("customer_name", i.customer_name);
  f.add("customer_phone", i.customer_phone);
  f.add("note", i.note);
  f.add("price_tier", i.price_tier);
  f.add("deposit", i.deposit);
  f.add("credit_amount", i.credit_amount);
  f.add("credit_due", i.credit_due);
  f.add("invoice_discount", i.invoice_discount);
  f.add("invoice_discount_bps", i.invoice_discount_bps);
  f.add("exchange_return_id", i.exchange_return_id);
  f.add("exchange_credit", i.exchange_credit);
  f.add("subtotal", i.subtotal);
  f.add("discount_total", i.discount_total);
  f.add("tax_total", i.tax_total);
  f.add("total", i.total);
  f.add("cash_rounding", i.cash_rounding);
  f.add("paid_total", i.paid_total);
  f.add("cash_tendered", i.cash_tendered);
  f.add("change_due", i.change_due);
  f.add("cost_total", i.cost_total);
  f.add("item_count", i.item_count);
  f.add("lines", i.lines);
  f.add("payments", i.payments);
}

}  // namespace

void to_json(ojson& j, const LineStock& s) {
  Fields f(j, 4);
  stock_fields(f, s);
}

void to_json(ojson& j, const PaidTotal& p) {
  Fields f(j, 2);
  paid_fields(f, p);
}

void to_json(ojson& j, const InvoiceLine& l) {
  // The number sets space aside for the fields line_fields adds, 20 at present. Too small a number
  // costs a reallocation and nothing else.
  Fields f(j, 20);
  line_fields(f, l);
}

void to_json(ojson& j, const Invoice& i) {
  Fields f(j, 40);
  invoice_fields(f, i);
}

// The put overloads mirror to_json for the text writer. They share the field functions, so the two
// outputs cannot drift apart in their keys.
void put(json_text::Writer& w, InvoiceKind k) { w.value(kind_text(k)); }
void put(json_text::Writer& w, InvoiceStatus s) { w.value(status_text(s)); }

void put(json_text::Writer& w, const LineStock& s) {
  json_text::Fields f(w);
  stock_fields(f, s);
}

void put(json_text::Writer& w, const PaidTotal& p) {
  json_text::Fields f(w);
  paid_fields(f, p);
}

void put(json_text::Writer& w, const InvoiceLine& l) {
  json_text::Fields f(w);
  line_fields(f, l);
}

void put(json_text::Writer& w, const Invoice& i) {
  json_text::Fields f(w);
  invoice_fields(f, i);
}

std::string invoice_json(const Invoice& i, bool staff) {
  // The staff flag goes to the writer alone; the field functions above never look at it, so what
  // is written is the same list of calls for both values.
  json_text::Writer w(staff);
  put(w, i);
  return w.take();
}

void to_json(ojson& j, const InvoiceSummary& s) {
  // Built with plain key assignments, since a summary has no text-writer counterpart to share its
  // fields with.
  j = ojson::object();
  j["id"] = s.id;
  j["number"] = s.number;
  j["kind"] = s.kind;
  j["status"] = s.status;
  j["device"] = s.device;
  j["created_at"] = s.created_at;
  j["created_by_name"] = s.created_by_name;
  j["completed_at"] = opt(s.completed_at);
  j["customer_name"] = s.customer_name;
  j["customer_phone"] = s.customer_phone;
  j["total"] = s.total;
  j["item_count"] = s.item_count;
  j["reference_number"] = opt(s.reference_number);
  j["credit_amount"] = s.credit_amount;
  j["deposit"] = s.deposit;
  j["has_return"] = s.has_return;
}

// ---- Reads -----------------------------------------------------------------

Result<std::vector<InvoiceLine>> load_lines(Db& db, std::int64_t invoice_id) {
  // The order by line_no is relied on elsewhere: add_line_in numbers a new line after the last one
  // in the list, and spread_lines wants the lines as stored. The text is put together once, on the
  // first call.
  static const std::string sql = fmt::format(
      "SELECT {} FROM invoice_lines WHERE invoice_id = ?1 ORDER BY line_no", kLineColumns);
  TRY(Stmt st, db.cached(sql));
  TRY(st.bind(invoice_id));
  std::vector<InvoiceLine> out;
  for (;;) {
    TRY(bool row, st.next());
    if (!row) break;
    out.push_back(read_line_row(st));
  }
  return out;
}

// An empty result means that the device has no open invoice, which is an ordinary state between
// two sales and not an error.
Result<std::optional<std::int64_t>> open_invoice_id(Db& db, std::string_view device) {
  return db.one<std::int64_t>("SELECT id FROM invoices WHERE device = ?1 AND status = 'open'",
                              device);
}

Result<InvoiceSummary> invoice_summary(Db& db, std::int64_t invoice_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM invoices i WHERE i.id = ?1", kSummaryColumns);
  TRY(Stmt st, db.cached(sql));
  TRY(st.bind(invoice_id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kNoInvoice)));
  return read_summary_row(st);
}

Result<std::vector<PaidTotal>> paid_totals(Db& db, std::int64_t invoice_id) {
  // Summed here, in the order each method was first paid: grouping and
  // ordering in SQL opened two sorters on every scan for a few rows (an
  // open cart has none).
  TRY(Stmt st, db.cached(
      "SELECT method, amount, id FROM payments WHERE invoice_id = ?1 "
      "UNION ALL SELECT method, amount, 1000000000 + id FROM sale_edit_payments "
      "WHERE invoice_id = ?1"));
  // Edit rows get a sort key of 1000000000 plus their id, so a method first used in an edit comes
  // after those of the sale itself. With payment 7 in cash and edit row 3 by card, the keys are 7
  // and 1000000003.
  TRY(st.bind(invoice_id));
  struct Sum {
    std::string method;
    std::int64_t amount = 0;
    std::int64_t first = 0;
  };
  // A linear search is enough, because there are only a handful of methods. The sum is by method
  // text, so 10000 in cash and an edit of -2000 in cash come out as one entry of 8000.
  std::vector<Sum> sums;
  for (;;) {
    TRY(bool row, st.next());
    if (!row) break;
    std::string method = st.text(0);
    const std::int64_t amount = st.i64(1), k = st.i64(2);
    auto it = std::find_if(sums.begin(), sums.end(), [&](const Sum& s) { return s.method == method; });
    if (it == sums.end()) {
      sums.push_back({std::move(method), amount, k});
      continue;
    }
    TRY(it->amount, money::add(it->amount, amount));
    // The query promises no order among its rows, so the earliest key has to be kept explicitly.
    it->first = std::min(it->first, k);
  }
  std::sort(sums.begin(), sums.end(), [](const Sum& a, const Sum& b) { return a.first < b.first; });
  std::vector<PaidTotal> out;
  for (const Sum& s : sums) {
    // A method whose payments were all taken back by an edit adds up to 0 and is not shown.
    if (s.amount == 0) continue;
    auto m = parse_payment_method(s.method);
    if (!m) continue;
    out.push_back({*m, s.amount});
  }
  return out;
}

// ---- The view ---------------------------------------------------------------

namespace {

// Reads the invoice's own row. The caller adds the lines, and complete_view the rest.
Result<Invoice> read_invoice(Db& db, std::int64_t invoice_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM invoices i WHERE i.id = ?1", kInvoiceColumns);
  TRY(Stmt st, db.cached(sql));
  TRY(st.bind(invoice_id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kNoInvoice)));
  return read_invoice_row(st);
}

LineStock line_stock(std::vector<stock::BatchStock> batches, std::int64_t on_hand,
                     std::int64_t qty, bool allow_expired, time::Date today) {
  LineStock s;
  s.on_hand = on_hand;
  for (const auto& b : batches) {
    // A batch expiring today still counts as sellable; it is out only from the next day. The sum
    // covers all such batches, however few pieces the line needs.
    if (!b.expiry_date || *b.expiry_date >= today) s.sellable += b.qty_remaining;
  }
  // The plan is made for the line's quantity, so shortfall and from_expired describe this line,
  // while on_hand and sellable describe the item.
  auto plan = stock::plan_take(std::move(batches), qty, today, allow_expired);
  s.shortfall = plan.shortfall;
  for (const auto& t : plan.takes) {
    if (t.expired) s.from_expired += t.qty;
  }
  return s;
}

// The open cart last read or left by a scan on this connection, kept while
// no invoice, line or credit allocation has changed since: a scan into a
// cart of twenty lines read them all again before writing one.
struct KeptCart {
  std::optional<Db::Stamp> stamp;  // none: nothing kept
  Invoice inv;
};

// What the cart's row and lines are read from.
constexpr std::array<std::string_view, 3> kCartTables = {"invoices", "invoice_lines",
                                                         "credit_allocations"};

// Watches the tables before asking for their stamp. No stamp means that changes cannot be told,
// and the callers then go without the kept cart.
Result<std::optional<Db::Stamp>> cart_stamp(Db& db) {
  db.watch(kCartTables);
  return db.watch_stamp(kCartTables);
}

void keep_cart(Db& db, std::optional<Db::Stamp> stamp, const Invoice& inv) {
  KeptCart& k = db.kept<KeptCart>();
  // Inside a caller's transaction a commit was a savepoint's, which the
  // caller may yet roll back.
  if (!stamp || db.in_transaction()) {
    // The old cart is dropped as well, not just left unrefreshed; otherwise an earlier stamp could
    // later be taken for a match.
    k.stamp.reset();
    return;
  }
  k.stamp = stamp;
  k.inv = inv;
}

// Commits the transaction that leaves `cart` as its device's cart, and
// keeps it under the stamp taken just before the commit.
Status commit_keeping(Db& db, Tx& tx, const Invoice& cart) {
  db.watch(kCartTables);
  // The stamp is asked for first and the cart kept last. If the commit fails, TRY returns before
  // keep_cart, and the next scan reads the cart from its tables.
  TRY(std::optional<Db::Stamp> left, db.commit_stamp(kCartTables));
  TRY(tx.commit());
  keep_cart(db, left, cart);
  return {};
}

// The stock of the variants an open cart's view has shown, kept with the
// connection while no batch or variant has changed: a scan into a cart of
// twenty lines read twenty variants and their batches again for the answer.
struct CartStock {
  // The batches are kept as read and not as a finished plan, because the plan also depends on the
  // line's quantity, its permission for expired stock and the date.
  struct Variant {
    std::int64_t on_hand = 0;
    std::vector<stock::BatchStock> batches;
  };
  // One stamp covers the whole map: a change to any batch or variant makes all entries stale
  // together.
  Db::Stamp stamp;
  std::unordered_map<std::int64_t, Variant> by_variant;
};
constexpr std::array<std::string_view, 2> kStockTables = {"batches", "variants"};
// Carts hold a few dozen variants; many more mean carts long gone.
constexpr std::size_t kCartStockLimit = 4096;
// Up to this many variants not yet seen are read one by one.
constexpr std::size_t kFewMissing = 3;

// The rest of the view for an invoice whose row and lines are in hand: the
// item count, the stock state of an open invoice's lines and the paid
// totals.
Status complete_view(Db& db, Invoice& inv, time::Date today) {
  // Counts pieces, not lines: two lines of 3 and 1 give 4. It starts from 0 because a kept cart
  // may bring an older count along.
  inv.item_count = 0;
  for (const auto& l : inv.lines) inv.item_count += l.qty;
  // Stock is shown only while the invoice is open, since that is when it decides what can still be
  // sold.
  if (inv.status == InvoiceStatus::Open && !inv.lines.empty()) {
    db.watch(kStockTables);
    TRY(std::optional<Db::Stamp> stamp, db.watch_stamp(kStockTables));
    CartStock fresh;
    // Without a stamp the stock goes into the local map, which serves this one call and is then
    // gone. Storing it with the connection would leave nothing to tell when it turns stale.
    CartStock& seen = stamp ? db.kept<CartStock>() : fresh;
    // Either reason empties the whole map. The new stamp is set at the same time, before the reads
    // below, so what they add belongs to it.
    if (stamp && (seen.stamp != *stamp || seen.by_variant.size() > kCartStockLimit)) {
      seen.by_variant.clear();
      seen.stamp = *stamp;
    }
    // Each variant is listed once even when it stands on several lines, so a batch is never read
    // twice into the same entry.
    std::vector<std::int64_t> missing;
    for (const auto& l : inv.lines) {
      if (!seen.by_variant.contains(l.variant_id) &&
          std::find(missing.begin(), missing.end(), l.variant_id) == missing.end())
        missing.push_back(l.variant_id);
    }
    if (!missing.empty() && missing.size() <= kFewMissing) {
      // A scan's new item: its own variant only.
      TRY(Stmt st, db.cached(
          "SELECT b.id, b.qty_remaining, b.cost_piasters, b.expiry_date, b.received_at, "
          "b.markdown_bps, v.on_hand FROM variants v "
          "LEFT JOIN batches b ON b.variant_id = v.id AND b.qty_remaining > 0 WHERE v.id = ?1"));
      for (std::int64_t variant : missing) {
        TRY(st.bind(variant));
        CartStock::Variant v;
        bool found = false;
        for (;;) {
          TRY(bool row, st.next());
          if (!row) break;
          found = true;
          v.on_hand = st.i64(6);
          // The left join returns one row with a null batch for a variant that has none open. The
          // variant still counts as found and keeps its on_hand; only the batch is skipped.
          if (!st.is_null(0)) v.batches.push_back(stock::read_batch_row(st));
        }
        st.reset();
        // A variant without a row is not stored, so the loop over the lines below reports it as an
        // internal error.
        if (found) seen.by_variant[variant] = std::move(v);
      }
    } else if (!missing.empty()) {
      // All of them in one read, walked from the lines (a list of their
      // variants would be a temporary table); a variant on two lines is
      // read for the first.
      std::unordered_map<std::int64_t, std::int64_t> first_line;
      // Results are gathered here and moved into the kept map only after the last row, so an error
      // halfway leaves no entry with part of its batches.
      std::unordered_map<std::int64_t, CartStock::Variant> got;
      TRY(Stmt st, db.cached(
          "SELECT b.id, b.qty_remaining, b.cost_piasters, b.expiry_date, b.received_at, "
          "b.markdown_bps, v.id, v.on_hand, l.id FROM invoice_lines l "
          "CROSS JOIN variants v ON v.id = l.variant_id "
          "LEFT JOIN batches b ON b.variant_id = v.id AND b.qty_remaining > 0 "
          "WHERE l.invoice_id = ?1"));
      TRY(st.bind(inv.id));
      for (;;) {
        TRY(bool row, st.next());
        if (!row) break;
        const std::int64_t variant = st.i64(6), line = st.i64(8);
        if (first_line.try_emplace(variant, line).first->second != line) continue;
        CartStock::Variant& v = got[variant];
        v.on_hand = st.i64(7);
        if (!st.is_null(0)) v.batches.push_back(stock::read_batch_row(st));
      }
      for (auto& [variant, v] : got) seen.by_variant[variant] = std::move(v);
    }
    for (auto& l : inv.lines) {
      auto it = seen.by_variant.find(l.variant_id);
      if (it == seen.by_variant.end()) {
        return fail(CoreError::internal("variant row missing for an invoice line"));
      }
      // line_stock takes its batches by value, so planning uses up a copy and the kept ones stay
      // whole for the next scan.
      l.stock = line_stock(it->second.batches, it->second.on_hand, l.qty, l.allow_expired, today);
    }
  }
  // Payments are read every time, since the tables they come from are not among those watched for
  // the cart or its stock.
  TRY(inv.payments, paid_totals(db, inv.id));
  return {};
}

}  // namespace

Result<InvoiceView> invoice_view(Db& db, std::int64_t invoice_id, time::Date today) {
  // Stamped before the reads: a commit landing between them leaves the
  // keep behind what it holds, never ahead.
  TRY(std::optional<Db::Stamp> stamp, cart_stamp(db));
  TRY(Invoice inv, read_invoice(db, invoice_id));
  TRY(inv.lines, load_lines(db, invoice_id));
  // Kept before complete_view runs, so the copy holds the row and the lines without their stock.
  // Held, completed and cancelled invoices are not carts and leave the kept one alone.
  if (inv.status == InvoiceStatus::Open) keep_cart(db, stamp, inv);
  TRY(complete_view(db, inv, today));
  return inv;
}

Result<std::optional<InvoiceView>> current_invoice(Db& db, const Actor& actor, time::Date today) {
  TRY(auto id, open_invoice_id(db, actor.device));
  // With no cart open the answer is an empty optional, which callers can tell apart from a failed
  // read.
  if (!id) return std::optional<InvoiceView>();
  TRY(auto v, invoice_view(db, *id, today));
  return std::optional<InvoiceView>(std::move(v));
}

// ---- Totals -----------------------------------------------------------------

Result<std::vector<LineTotal>> line_totals(const std::vector<LineAmounts>& lines) {
  std::vector<LineTotal> out;
  out.reserve(lines.size());
  for (const auto& l : lines) {
    LineTotal t;
    TRY(t.gross, money::mul(l.qty, l.unit_price));
    // The discount is held between 0 and the gross, so a net never drops below zero for a positive
    // gross: 2500 off 2 x 1000 becomes 2000 and leaves a net of 0. The inner max keeps the bounds
    // of clamp in order should a gross be negative.
    t.discount = std::clamp<std::int64_t>(l.line_discount, 0, std::max<std::int64_t>(t.gross, 0));
    t.net = t.gross - t.discount;
    out.push_back(t);
  }
  return out;
}

Result<InvoiceTotals> invoice_totals(const std::vector<LineAmounts>& lines,
                                     std::int64_t invoice_discount) {
  // Pure arithmetic without the database. Lines with grosses 1000 and 3000, no line discounts and
  // 400 off the invoice give a subtotal of 4000, a discount_total of 400 and a total of 3600.
  InvoiceTotals out;
  TRY(out.lines, line_totals(lines));
  std::int64_t nets = 0;
  std::vector<std::int64_t> weights;
  weights.reserve(out.lines.size());
  for (const auto& t : out.lines) {
    TRY(nets, money::add(nets, t.net));
    TRY(out.subtotal, money::add(out.subtotal, t.gross));
    TRY(out.discount_total, money::add(out.discount_total, t.discount));
    weights.push_back(t.net);
  }
  // The invoice discount cannot exceed what is left after the line discounts, and a negative one
  // counts as none. The result carries the amount used, which may be less than the amount asked
  // for.
  std::int64_t d = invoice_discount < 0 ? 0 : std::min(invoice_discount, std::max<std::int64_t>(nets, 0));
  if (out.lines.empty()) d = 0;
  out.invoice_discount = d;
  // The nets are the weights, so a line already discounted to nothing brings no weight of its own.
  // Each share then comes off its line's net, which is how a line knows what was really paid for
  // it.
  auto shares = money::allocate(d, weights);
  for (std::size_t i = 0; i < out.lines.size() && i < shares.size(); ++i) {
    out.lines[i].share = shares[i];
    out.lines[i].net -= shares[i];
  }
  // From here discount_total holds the line discounts and the invoice's together, and the total is
  // the subtotal less that sum.
  TRY(out.discount_total, money::add(out.discount_total, d));
  TRY(out.total, money::sub(out.subtotal, out.discount_total));
  return out;
}

namespace {

// The spread over lines in hand (in line order, as stored); writes the lines
// whose amounts change and the invoice's totals, and leaves the lines as
// written. The `pending` line holds a change not yet stored (a new line
// without an id, or a new quantity and discount): it is written whole, in
// one statement with its share of the spread, so the kept totals' triggers
// look at the row once.
Result<InvoiceTotals> spread_lines(Db& db, std::int64_t invoice_id,
                                   std::vector<InvoiceLine>& lines, std::int64_t stored,
                                   std::optional<std::int64_t> bps,
                                   std::optional<std::size_t> pending = std::nullopt) {
  std::vector<LineAmounts> amounts;
  amounts.reserve(lines.size());
  for (const auto& l : lines) amounts.push_back({l.qty, l.unit_price, l.line_discount});
  std::int64_t discount = stored;
  // A percentage is worked out afresh from the lines: at 1000 bps a cart of 2000 gets 200 off, and
  // 300 once it reaches 3000. The first call to invoice_totals passes 0 to find the amount after
  // line discounts alone.
  if (bps) {
    TRY(InvoiceTotals base, invoice_totals(amounts, 0));
    TRY(discount, div_round(static_cast<__int128>(base.total) * *bps, 10000));
  }
  TRY(InvoiceTotals totals, invoice_totals(amounts, discount));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Without an invoice discount a scan changes its own line only: the
    // others keep what is stored and are not written again.
    const auto& t = totals.lines[i];
    auto& l = lines[i];
    // Comparing an empty optional with an index is never true, so without a pending line only the
    // last two branches can apply.
    if (pending == i && l.id == 0) {
      TRY(db.exec("INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, "
                  "description, qty, unit_price, list_price, line_discount, markdown, "
                  "invoice_discount_share, net_total) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                  invoice_id, l.line_no, l.variant_id, l.item_code, l.description, l.qty,
                  l.unit_price, l.list_price, t.discount, l.markdown, t.share, t.net));
      // The caller needs this id afterwards, to mark the new line as approved for expired stock.
      l.id = db.last_insert_rowid();
    } else if (pending == i) {
      TRY(db.exec("UPDATE invoice_lines SET qty = ?1, line_discount = ?2, line_discount_bps = ?3, "
                  "markdown = ?4, invoice_discount_share = ?5, net_total = ?6 WHERE id = ?7",
                  l.qty, t.discount, l.line_discount_bps, l.markdown, t.share, t.net, l.id));
    } else if (t.discount == l.line_discount && t.share == l.invoice_discount_share &&
               t.net == l.net_total) {
      continue;
    } else {
      // Covers the lines that merely get a different share, for instance all the others when a new
      // line joins a cart with an invoice discount.
      TRY(Stmt up, db.cached("UPDATE invoice_lines SET line_discount = ?1, "
                             "invoice_discount_share = ?2, net_total = ?3 WHERE id = ?4"));
      TRY(up.bind(t.discount, t.share, t.net, l.id));
      TRY(up.run());
    }
    // Keeps the lines in memory equal to their rows, since add_line_in answers from them without
    // reading again.
    l.line_discount = t.discount;
    l.invoice_discount_share = t.share;
    l.net_total = t.net;
  }
  // The discount stored is the one after capping: a fixed 500 on a cart cut down to 200 is saved
  // as 200. Rate and fixed amount live in separate columns, and the rate is left as it is.
  TRY(db.exec("UPDATE invoices SET invoice_discount = ?1, subtotal = ?2, discount_total = ?3, "
              "total = ?4 WHERE id = ?5",
              totals.invoice_discount, totals.subtotal, totals.discount_total, totals.total,
              invoice_id));
  return totals;
}

}  // namespace

Result<InvoiceTotals> respread_discount(Db& db, std::int64_t invoice_id) {
  // Reads the lines as they are in the table, so the caller must have written its change already
  // and should still be inside the same transaction. Otherwise the stored totals and lines could
  // part ways.
  TRY(auto lines, load_lines(db, invoice_id));
  TRY(Stmt st, db.cached("SELECT invoice_discount, invoice_discount_bps FROM invoices WHERE id = ?1"));
  TRY(st.bind(invoice_id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kNoInvoice)));
  const std::int64_t stored = st.i64(0);
  const std::optional<std::int64_t> bps = st.opt_i64(1);
  st.reset();
  return spread_lines(db, invoice_id, lines, stored, bps);
}

// ---- Building blocks -------------------------------------------------------

Result<std::string> random_uuid() {
  TRY(auth::Bytes b, auth::random_bytes(16));
  // These two steps set the version and variant bits of a random (version 4) UUID and leave the
  // rest random: 0xa7 in byte 6 becomes 0x47, and 0xff in byte 8 becomes 0xbf.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 digits, 36
    // characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

namespace {

// A device's next invoice's uuid, made by a read ahead that read where it
// goes in the index by uuid: random, new ones land all over its leaves.
std::mutex g_uuids_ahead_m;
std::unordered_map<std::string, std::string> g_uuids_ahead;  // by device

// With take the uuid is removed, so it can be used for one invoice only. Without it the value is
// just looked at, which lets repeated read-aheads prepare the same place in the index.
std::optional<std::string> uuid_ahead(std::string_view device, bool take) {
  std::lock_guard g(g_uuids_ahead_m);
  auto it = g_uuids_ahead.find(std::string(device));
  if (it == g_uuids_ahead.end()) return std::nullopt;
  // Copied out first, because the erase below destroys the entry that the iterator points to.
  std::string uuid = it->second;
  if (take) g_uuids_ahead.erase(it);
  return uuid;
}

// The device's next invoice read ahead when it has none open: the scan
// opens one.
constexpr db::IndexAround kInvoicesByUuid{"invoices", "sqlite_autoindex_invoices_1", "uuid", 90};
// The leaf a variant's new line goes in, and its siblings should it be full.
constexpr db::IndexAround kLinesByVariant{"invoice_lines", "invoice_lines_variant", "variant_id, invoice_id", 291};

Status read_ahead_new_invoice(Db& reader, std::string_view device, std::vector<db::NewEntry>& entries) {
  TRY(auto open, reader.one<std::int64_t>(
                     "SELECT id FROM invoices WHERE device = ?1 AND status = 'open'", device));
  // An open invoice takes the next line itself, so no new uuid is needed.
  if (open) return {};
  std::string uuid;
  if (auto kept = uuid_ahead(device, false)) {
    uuid = *kept;
  } else {
    TRY(uuid, random_uuid());
  }
  entries.emplace_back(&kInvoicesByUuid, uuid);
  std::lock_guard g(g_uuids_ahead_m);
  // Published under the lock for new_invoice to pick up. The random bytes are drawn before the
  // lock is taken, so other threads do not wait for them.
  g_uuids_ahead[std::string(device)] = uuid;
  return {};
}

}  // namespace

// Meant to run inside the caller's transaction, so that the number and the row stand or fall
// together. A uuid taken from the map is not put back if that transaction is rolled back; the next
// invoice simply uses another.
Result<std::int64_t> new_invoice(Db& db, const Actor& actor, InvoiceKind kind,
                                 InvoiceStatus status) {
  TRY(std::int64_t number, settings::next_counter(db, "invoice.next_number", 1));
  std::string uuid;
  if (auto ahead = uuid_ahead(actor.device, true)) {
    uuid = std::move(*ahead);
  } else {
    TRY(uuid, random_uuid());
  }
  TRY(db.exec("INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by, "
              "created_by_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
              uuid, number, kind_text(kind), status_text(status), actor.device,
              time::now_rfc3339(), actor.user_id, actor.user_name));
  return db.last_insert_rowid();
}

std::string describe_variant(const products::VariantRow& row) {
  std::string out;
  for (const std::string* part : {&row.product_name, &row.shade, &row.size}) {
    // Blank parts are left out along with their separator, so an item with a name and a size but
    // no shade gets one dash and not two. Trimming is only for this test; the parts are joined as
    // they are.
    if (text::trim(*part).empty()) continue;
    if (!out.empty()) out += " — ";
    out += *part;
  }
  return out;
}

// A tier price below 1 counts as not set and falls back to retail: with retail 1000, half
// wholesale 0 and wholesale 800, the half wholesale tier pays 1000.
std::int64_t price_at_tier(customers::PriceTier tier, std::int64_t retail,
                           std::int64_t half_wholesale, std::int64_t wholesale) {
  if (tier == customers::PriceTier::Wholesale) return wholesale >= 1 ? wholesale : retail;
  if (tier == customers::PriceTier::HalfWholesale) return half_wholesale >= 1 ? half_wholesale : retail;
  return retail;
}

// For callers that have the invoice's id but not its row. A missing row or an unknown pricing text
// both end up at retail.
Result<std::int64_t> tier_price(Db& db, std::int64_t invoice_id, std::int64_t retail,
                                std::int64_t half_wholesale, std::int64_t wholesale) {
  TRY(auto pricing, db.one<std::string>("SELECT pricing FROM invoices WHERE id = ?1", invoice_id));
  const auto tier = parse_price_tier(pricing.value_or("retail")).value_or(PriceTier::Retail);
  return price_at_tier(tier, retail, half_wholesale, wholesale);
}

// The entry check of the edits that name a line. It also gives them the values from before the
// change, which the audit entries and removal records need once the row has been altered or
// deleted.
Result<OpenLine> load_open_line(Db& db, std::string_view device, std::int64_t line_id) {
  TRY(Stmt st, db.cached(
      "SELECT l.id, l.invoice_id, l.variant_id, l.qty, l.unit_price, l.line_discount, "
      "l.line_discount_bps, l.allow_expired, l.description, i.number, i.status, i.device "
      "FROM invoice_lines l JOIN invoices i ON i.id = l.invoice_id WHERE l.id = ?1"));
  TRY(st.bind(line_id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kNoLine)));
  // A line on a held or finished invoice, or on another device's cart, is refused here, so the
  // edits that follow need not check again.
  if (st.text(10) != "open" || st.text(11) != device) {
    return fail(CoreError::conflict(std::string(kNotOpenHere)));
  }
  OpenLine l;
  l.id = st.i64(0);
  l.invoice_id = st.i64(1);
  l.variant_id = st.i64(2);
  l.qty = st.i64(3);
  l.unit_price = st.i64(4);
  l.line_discount = st.i64(5);
  l.line_discount_bps = st.opt_i64(6);
  l.allow_expired = st.i64(7) == 1;
  l.description = st.text(8);
  l.number = st.i64(9);
  return l;
}

Result<LineAvailability> line_availability(Db& db, std::int64_t variant_id, std::int64_t qty,
                                           bool allow_expired, time::Date today) {
  TRY(auto batches, stock::load_batches(db, variant_id));
  LineAvailability out;
  // Planned without expired stock first, even where it is allowed, because only this plan tells
  // whether expired pieces would be needed. The batches are copied here and moved into the second
  // plan, if there is one.
  out.plan = stock::plan_take(batches, qty, today, false);
  out.expired_would_help = out.plan.expired_available > 0;
  if (allow_expired) out.plan = stock::plan_take(std::move(batches), qty, today, true);
  out.expired_available = out.plan.expired_available;
  return out;
}

// Three outcomes: an empty optional when no approval is needed, an approval when the PIN is right,
// and otherwise an error that makes the till ask for it. The actor's own permissions are not
// consulted, so an owner has to enter the PIN as well.
Result<std::optional<overrides::Approval>> approve_expired(Db& db, const Actor& actor,
                                                           bool expired_would_help,
                                                           bool already_allowed,
                                                           std::optional<std::string_view> pin,
                                                           std::string_view description) {
  if (!expired_would_help || already_allowed) return std::optional<overrides::Approval>();
  // A blank PIN is treated like none at all: it leads to the question and is not passed on to be
  // verified.
  if (pin && !text::trim(*pin).empty()) {
    TRY(std::string owner, overrides::verify_owner_pin(db, actor, *pin));
    return std::optional<overrides::Approval>(overrides::Approval{std::move(owner), true});
  }
  return fail(CoreError::override_required(
      Permission::OverrideExpiry, fmt::format("بيع «{}» من دفعة منتهية الصلاحية", description)));
}

Status record_expired_override(Db& db, const Actor& actor, std::int64_t line_id,
                               std::int64_t invoice_number, std::int64_t variant_id,
                               std::string_view description, std::int64_t qty,
                               const overrides::Approval& approval) {
  // The flag on the line is what later scans and quantity changes see as already allowed, so the
  // PIN is asked for once per line. The line must have an id by now, so a new one has to be stored
  // first.
  TRY(db.exec("UPDATE invoice_lines SET allow_expired = 1, expired_approved_by = ?1 WHERE id = ?2",
              approval.approved_by, line_id));
  json details = {{"variant_id", variant_id}, {"item", std::string(description)}, {"qty", qty}};
  TRY(audit::record(db, actor, "sale.expired_override", "invoice", num_text(invoice_number),
                    overrides::with_approval(approval, details)));
  return {};
}

Status check_stock(Db& db, const LineAvailability& availability, std::string_view description) {
  if (availability.plan.shortfall <= 0) return {};
  // The setting is loaded only when something is short, which spares ordinary scans the read.
  // Shops that allow negative stock pass here with the shortfall still in the plan.
  TRY(auto s, settings::load_sales_settings(db));
  if (s.allow_negative_stock) return {};
  std::int64_t available = 0;
  // The pieces the plan could find, which the message names as available: 5 wanted with a
  // shortfall of 2 reports 3.
  for (const auto& t : availability.plan.takes) available += t.qty;
  return fail(CoreError::conflict(fmt::format(
      "المخزون مش كفاية: «{}» متاح منه {} بس. صلّح الكمية أو استلم البضاعة الأول.", description,
      available)));
}

// The line passed in holds the values from before the change, while qty is the number of pieces
// taken away. The value ignores discounts: going from 5 to 3 pieces at 1000 records 2 and a value
// of 2000.
Status record_removal(Db& db, const Actor& actor, const OpenLine& line, std::string_view kind,
                      std::int64_t qty, const overrides::Approval& approval) {
  TRY(Stmt st, db.cached(
      "INSERT INTO sale_removals (invoice_id, variant_id, description, kind, qty, unit_price, "
      "value, user_id, user_name, device, approved_by, via_pin, at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"));
  TRY(st.bind(line.invoice_id, line.variant_id, line.description, kind, qty, line.unit_price,
              gross_or_zero(qty, line.unit_price), actor.user_id, actor.user_name, actor.device,
              approval.approved_by, approval.via_pin, time::now_rfc3339()));
  return st.run();
}

// Changes only quantity and line discount. Net, share and invoice totals are out of date until the
// caller runs respread_discount, so the two belong in one transaction.
Status rescale_line_qty(Db& db, std::int64_t line_id, std::int64_t old_qty, std::int64_t new_qty) {
  TRY(Stmt st, db.cached(
      "SELECT unit_price, line_discount, line_discount_bps FROM invoice_lines WHERE id = ?1"));
  TRY(st.bind(line_id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kNoLine)));
  TRY(std::int64_t next, rescaled_discount(st.i64(0), st.i64(1), st.opt_i64(2), old_qty, new_qty));
  st.reset();
  return db.exec("UPDATE invoice_lines SET qty = ?1, line_discount = ?2 WHERE id = ?3", new_qty,
                 next, line_id);
}

Result<bool> invoice_has_lines(Db& db, std::int64_t invoice_id) {
  TRY(auto v, db.one<bool>("SELECT EXISTS (SELECT 1 FROM invoice_lines WHERE invoice_id = ?1)",
                           invoice_id));
  return v.value_or(false);
}

Result<std::int64_t> next_line_no(Db& db, std::int64_t invoice_id) {
  TRY(auto v, db.one<std::int64_t>(
                  "SELECT COALESCE(MAX(line_no), 0) + 1 FROM invoice_lines WHERE invoice_id = ?1",
                  invoice_id));
  return v.value_or(1);
}

Result<std::int64_t> invoice_number(Db& db, std::int64_t invoice_id) {
  TRY(auto v, db.one<std::int64_t>("SELECT number FROM invoices WHERE id = ?1", invoice_id));
  if (!v) return fail(CoreError::not_found(std::string(kNoInvoice)));
  return *v;
}

Result<bool> discount_is_markdown(Db& db, std::int64_t line_id) {
  // Equal amounts mean that nobody has set a discount of their own. This includes 0 = 0, so a
  // plain line without any discount also answers true; a missing line answers false.
  TRY(auto v, db.one<bool>("SELECT line_discount = markdown FROM invoice_lines WHERE id = ?1",
                           line_id));
  return v.value_or(false);
}

// ---- Cart operations -------------------------------------------------------

namespace {

// The device's open invoice with its lines, as the view reads them.
Result<std::optional<Invoice>> open_cart(Db& db, std::string_view device) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM invoices i WHERE i.device = ?1 AND i.status = 'open'", kInvoiceColumns);
  TRY(std::optional<Db::Stamp> now, cart_stamp(db));
  // The device is compared too, because the cart is kept per connection and one connection may
  // serve several devices.
  if (KeptCart& k = db.kept<KeptCart>();
      now && k.stamp && *k.stamp == *now && k.inv.device == device) {
    // Taken, not copied: the scan's commit keeps what it leaves.
    k.stamp.reset();
    // The stamp is cleared before the move, so an emptied cart is never handed out. If the scan
    // fails later on, nothing is kept and the next one reads the tables.
    return std::optional<Invoice>(std::move(k.inv));
  }
  std::optional<Invoice> inv;
  {
    TRY(Stmt st, db.cached(sql));
    TRY(st.bind(device));
    TRY(bool row, st.next());
    // No row here means no cart, and add_line_in answers that by creating one.
    if (!row) return inv;
    inv = read_invoice_row(st);
  }
  TRY(inv->lines, load_lines(db, inv->id));
  return inv;
}

// Inside the caller's transaction, which the refusals roll back before
// anything is written (a wrong PIN is counted after the rollback). The
// invoice and its lines are read once; every write below is mirrored on
// them, so the answer is built from what is in hand and only the stock of
// the lines and the paid totals are read again.
Result<InvoiceView> add_line_in(Db& db, const Actor& actor, const products::VariantRow& row,
                                std::int64_t qty, std::optional<std::string_view> pin,
                                time::Date today) {
  if (qty < 1 || qty > kMaxQty) return fail(error::validation_field("qty", std::string(kAddQty)));
  const std::string description = describe_variant(row);
  TRY(std::optional<Invoice> cart, open_cart(db, actor.device));

  // The variant's first line takes the scan.
  std::optional<std::size_t> existing;
  if (cart) {
    for (std::size_t i = 0; i < cart->lines.size(); ++i) {
      if (cart->lines[i].variant_id == row.variant_id) {
        existing = i;
        break;
      }
    }
  }
  const bool allowed = existing && cart->lines[*existing].allow_expired;
  // Stock is checked for the whole line and not just for the pieces added: with 4 on the line and
  // 1 scanned, 5 have to be available. Nothing has been deducted for the first 4.
  TRY(std::int64_t total_qty, money::add(existing ? cart->lines[*existing].qty : 0, qty));
  TRY(auto availability, line_availability(db, row.variant_id, total_qty, allowed, today));
  TRY(auto approval,
      approve_expired(db, actor, availability.expired_would_help, allowed, pin, description));
  // The first plan left expired batches out. After the approval it has to be made again, or the
  // stock check below would still see a shortfall.
  if (approval && !allowed) {
    TRY(availability, line_availability(db, row.variant_id, total_qty, true, today));
  }
  // The last check before anything is written. It comes ahead of new_invoice, so a refused first
  // scan does not leave an empty invoice behind.
  TRY(check_stock(db, availability, description));

  if (!cart) {
    TRY(std::int64_t id, new_invoice(db, actor, InvoiceKind::Sale, InvoiceStatus::Open));
    TRY(cart, read_invoice(db, id));
  }
  Invoice& inv = *cart;
  const auto tier = parse_price_tier(inv.price_tier).value_or(PriceTier::Retail);
  const std::int64_t unit_price = price_at_tier(tier, row.price_piasters,
                                                row.half_wholesale_piasters, row.wholesale_piasters);
  // Worked out from the batches that this quantity would be taken from, so it can change with
  // every piece added.
  TRY(std::int64_t markdown, stock::markdown_discount(availability.plan.takes, unit_price));
  // The line's change stays in hand until the spread writes it with its
  // share.
  std::size_t at = 0;
  if (!existing) {
    InvoiceLine l;
    // Relies on the lines being in line order, and gives the same number that next_line_no would
    // without another query.
    l.line_no = inv.lines.empty() ? 1 : inv.lines.back().line_no + 1;
    l.variant_id = row.variant_id;
    l.item_code = row.barcode.value_or(row.sku);
    l.description = description;
    l.qty = qty;
    l.unit_price = unit_price;
    l.list_price = unit_price;
    l.line_discount = markdown;
    l.markdown = markdown;
    at = inv.lines.size();
    inv.lines.push_back(std::move(l));
  } else {
    at = *existing;
    InvoiceLine& l = inv.lines[at];
    // Has to be read before the discount is touched. If the discount equals the markdown, nobody
    // has changed it by hand, and it may follow the new markdown; otherwise the hand-set discount
    // is kept and only rescaled.
    const bool was_markdown = l.line_discount == l.markdown;
    TRY(std::int64_t rescaled,
        rescaled_discount(l.unit_price, l.line_discount, l.line_discount_bps, l.qty, total_qty));
    // Set after the rescaling above, which needs the old quantity to find the proportion.
    l.qty = total_qty;
    l.line_discount = rescaled;
    if (was_markdown) {
      l.line_discount = markdown;
      // A markdown is a plain amount. A rate left behind would make the next quantity change work
      // out the discount from it.
      l.line_discount_bps.reset();
      l.markdown = markdown;
    }
  }
  // This call stores the pending line and the totals. Until here the change exists in memory only,
  // apart from a newly created invoice row.
  TRY(InvoiceTotals totals, spread_lines(db, inv.id, inv.lines, inv.invoice_discount,
                                         inv.invoice_discount_bps, at));
  // After the spread, since a new line gets its id there. The two fields are then set in memory as
  // well, or the answer and the kept cart would miss the approval.
  if (approval) {
    InvoiceLine& l = inv.lines[at];
    TRY(record_expired_override(db, actor, l.id, inv.number, row.variant_id, description, total_qty,
                                *approval));
    l.allow_expired = true;
    l.expired_approved_by = approval->approved_by;
  }
  inv.invoice_discount = totals.invoice_discount;
  inv.subtotal = totals.subtotal;
  inv.discount_total = totals.discount_total;
  inv.total = totals.total;
  // The gross has no column and the spread does not set it, so it is worked out here, for new and
  // changed lines alike.
  for (auto& l : inv.lines) l.gross = gross_or_zero(l.qty, l.unit_price);
  TRY(complete_view(db, inv, today));
  // inv is a reference into the optional, so a plain return would copy the invoice with all its
  // lines.
  return std::move(inv);
}

}  // namespace

Result<InvoiceView> add_line(Db& db, const Actor& actor, const products::VariantRow& row,
                             std::int64_t qty, std::optional<std::string_view> pin,
                             time::Date today) {
  LazyCommits lazy(db);  // an open invoice's edit: the cashier scans again if the power goes
  TRY(Tx tx, db.begin());
  TRY(InvoiceView v, add_line_in(db, actor, row, qty, pin, today));
  // The view itself is kept as the cart, so the next scan on this connection can start from it
  // without reading the rows. An error above returns first, and the transaction ends without a
  // commit.
  TRY(commit_keeping(db, tx, v));
  return v;
}

// The lookup and the line share one transaction, so every read of a scan
// comes from one snapshot and the file locks are taken once.
Status read_ahead_add(Db& reader, const Actor& actor, std::int64_t variant_id) {
  // Collects the places in the indexes where this scan will insert and has them read on a separate
  // reader. No row is written; what remains is the uuid kept for the device, if it has no open
  // invoice.
  std::vector<db::NewEntry> entries;
  entries.emplace_back(&kLinesByVariant, variant_id);
  TRY(read_ahead_new_invoice(reader, actor.device, entries));
  db::read_new_entries(reader, entries);
  return {};
}

namespace {

void probe_lines(db::Probe& probe, Db& db, std::int64_t variant_id) {
  probe.around(db, kLinesByVariant, variant_id);
  // The variant's stock, which the line's answer reads: its open batches
  // from their index, then each one's row a look-up of its own. In one
  // look-up the rows came a try each, one cold leaf after the other.
  auto batches = probe.look([&] { return stock::open_batch_ids(db, variant_id); });
  // A look-up that gave nothing ends the probing quietly. This is preparation only, and the scan
  // itself reads what it needs.
  if (!batches) return;
  for (std::int64_t b : *batches)
    (void)probe.look([&] { return db.one<std::int64_t>("SELECT qty_remaining FROM batches WHERE id = ?1", b); });
}

// The device's open invoice, or where a new one's entry by its uuid goes.
void probe_invoice(db::Probe& probe, Db& db, const Actor& actor) {
  // Filled in by the lambda, so a failed look-up can be told from one that found no open invoice.
  // After a failure nothing more is probed.
  std::optional<std::int64_t> open;
  if (!probe.look([&]() -> Status {
        TRY(open, db.one<std::int64_t>("SELECT id FROM invoices WHERE device = ?1 AND status = 'open'",
                                       actor.device));
        return {};
      }))
    return;
  if (open) return;
  std::string uuid;
  if (auto kept = uuid_ahead(actor.device, false)) {
    uuid = *kept;
  } else {
    auto made = random_uuid();
    if (!made) return;
    uuid = *made;
  }
  probe.around(db, kInvoicesByUuid, uuid);
  std::lock_guard g(g_uuids_ahead_m);
  // Kept so that new_invoice uses the very uuid whose place was probed; with a different one the
  // work would have gone to the wrong part of the index.
  g_uuids_ahead[std::string(actor.device)] = uuid;
}

}  // namespace

db::Probe probe_add(Db& db, const Actor& actor, std::int64_t variant_id) {
  db::Probe probe;
  (void)probe.look([&] { return products::sale_row(db, variant_id); });
  // Stock and line first, then the invoice. The item is known here, so nothing has to wait for a
  // code to be found.
  probe_lines(probe, db, variant_id);
  probe_invoice(probe, db, actor);
  return probe;
}

db::Probe probe_scan(Db& db, const Actor& actor, std::string_view code) {
  db::Probe probe;
  std::optional<std::int64_t> id;
  (void)probe.look([&]() -> Status {
    TRY(id, products::find_code(db, code));
    return {};
  });
  // Beside the code's, not after it: after a start the new invoice's way
  // down its cold index by uuid, begun once the code was found, was the
  // longest chain of a sale's first scan.
  probe_invoice(probe, db, actor);
  // An unknown code leaves no item to prepare, and the probe returns with the invoice part alone.
  if (!id) return probe;
  (void)probe.look([&] { return products::sale_row(db, *id); });
  probe_lines(probe, db, *id);
  return probe;
}

Status read_ahead_scan(Db& reader, const Actor& actor, std::string_view code) {
  TRY(auto id, products::find_code(reader, code));
  // An unknown code is no error while reading ahead; scan_barcode is what tells the cashier.
  if (!id) return {};
  return read_ahead_add(reader, actor, *id);
}

Status read_ahead_pay_scanned(Db& reader, std::string_view code, db::SnapshotReaders more) {
  // The same look-up as for a cart scan, but it then prepares the payment of that item and not the
  // insertion of a line.
  TRY(auto id, products::find_code(reader, code));
  if (!id) return {};
  return read_ahead_pay_line(reader, *id, more);
}

Result<InvoiceView> scan_barcode(Db& db, const Actor& actor, std::string_view code,
                                 std::optional<std::string_view> pin, time::Date today) {
  LazyCommits lazy(db);  // an open invoice's edit: the cashier scans again if the power goes
  TRY(Tx tx, db.begin());
  TRY(auto id, products::find_code(db, code));
  // Stays empty for an unknown code and also when the code's item has no row to sell, so both
  // cases give the same message.
  std::optional<products::VariantRow> row;
  if (id) {
    TRY(row, products::sale_row(db, *id));
  }
  if (!row) {
    return fail(CoreError::not_found(fmt::format(
        "مفيش صنف بالباركود «{}». اتأكد من الكود أو دوّر بالاسم.", text::trim(code))));
  }
  // A scan adds one piece. Scanning the same item again raises its line, since add_line_in looks
  // for a line with that variant first.
  TRY(InvoiceView v, add_line_in(db, actor, *row, 1, pin, today));
  TRY(commit_keeping(db, tx, v));
  return v;
}

Result<InvoiceView> add_item(Db& db, const Actor& actor, std::int64_t variant_id,
                             std::int64_t qty, std::optional<std::string_view> pin,
                             time::Date today) {
  LazyCommits lazy(db);  // an open invoice's edit: the cashier scans again if the power goes
  TRY(Tx tx, db.begin());
  TRY(auto row, products::sale_row(db, variant_id));
  if (!row) return fail(CoreError::not_found("الصنف ده مش موجود."));
  // An item picked by id may have been stopped since. That is a conflict with its own advice,
  // apart from an id that does not exist.
  if (!row->active) {
    return fail(CoreError::conflict("الصنف ده متوقف. شغّله من الأصناف الأول لو عايز تبيعه."));
  }
  TRY(InvoiceView v, add_line_in(db, actor, *row, qty, pin, today));
  TRY(commit_keeping(db, tx, v));
  return v;
}

Result<InvoiceView> set_line_qty(Db& db, const Actor& actor, std::int64_t line_id,
                                 std::string_view qty_text, std::optional<std::string_view> pin,
                                 time::Date today) {
  LazyCommits lazy(db);  // an open invoice's edit: the cashier scans again if the power goes
  TRY(OpenLine line, load_open_line(db, actor.device, line_id));
  TRY(std::int64_t qty, products::parse_qty(qty_text, "qty"));
  // Zero is refused, with a message that points to removing the line, because removal records and
  // audits the whole quantity under its own kind.
  if (qty < 1 || qty > kMaxQty) return fail(error::validation_field("qty", std::string(kSetQty)));
  // Typing the present quantity again asks for no permission and writes neither an audit entry nor
  // a removal.
  if (qty == line.qty) return invoice_view(db, line.invoice_id, today);

  // Fewer pieces need the right to delete scanned lines, as taking them off in part has the same
  // effect as removing them. Stock is not checked, since the smaller quantity asks for less than
  // before.
  if (qty < line.qty) {
    TRY(auto approval, overrides::authorize(
                           db, actor, Permission::DeleteScannedLine, false, pin,
                           fmt::format("تقليل كمية «{}» من {} لـ {}", line.description, text::grouped(static_cast<std::int64_t>(line.qty)), text::grouped(static_cast<std::int64_t>(qty)))));
    TRY(Tx tx, db.begin());
    TRY(rescale_line_qty(db, line.id, line.qty, qty));
    // Only the difference is recorded: from 5 down to 3 stores 2 as reduced. The values come from
    // the line as loaded, so it makes no difference that the row has been changed above.
    TRY(record_removal(db, actor, line, "qty_reduced", line.qty - qty, approval));
    json details = {{"item", line.description}, {"from", line.qty}, {"to", qty}};
    TRY(audit::record(db, actor, "sale.qty_reduced", "invoice", num_text(line.number),
                      overrides::with_approval(approval, details)));
    TRY(respread_discount(db, line.invoice_id));
    TRY(tx.commit());
    return invoice_view(db, line.invoice_id, today);
  }

  // For more pieces the new total is checked, not the increase. All questions and refusals come
  // before the transaction begins, so there is nothing to undo.
  TRY(auto availability, line_availability(db, line.variant_id, qty, line.allow_expired, today));
  TRY(auto approval, approve_expired(db, actor, availability.expired_would_help, line.allow_expired,
                                     pin, line.description));
  if (approval && !line.allow_expired) {
    TRY(availability, line_availability(db, line.variant_id, qty, true, today));
  }
  TRY(check_stock(db, availability, line.description));
  TRY(Tx tx, db.begin());
  TRY(rescale_line_qty(db, line.id, line.qty, qty));
  if (approval) {
    TRY(record_expired_override(db, actor, line.id, line.number, line.variant_id, line.description,
                                qty, *approval));
  }
  // Comes after the line's own update and before the commit, so that quantity, shares and totals
  // become visible together.
  TRY(respread_discount(db, line.invoice_id));
  TRY(tx.commit());
  return invoice_view(db, line.invoice_id, today);
}

Result<InvoiceView> set_line_price(Db& db, const Actor& actor, std::int64_t line_id,
                                   std::string_view price_text,
                                   std::optional<std::string_view> pin, time::Date today) {
  TRY(OpenLine line, load_open_line(db, actor.device, line_id));
  TRY(std::int64_t price, money::parse_amount_field(price_text, "price", "السعر"));
  // An unchanged price returns before the permission is asked for and leaves no audit entry.
  if (price == line.unit_price) return invoice_view(db, line.invoice_id, today);
  TRY(auto approval, overrides::authorize(db, actor, Permission::EditPrices, false, pin,
                                          fmt::format("تغيير سعر «{}»", line.description)));
  TRY(Tx tx, db.begin());
  const std::int64_t gross = gross_or_zero(line.qty, price);
  // A fixed discount is cut to the new gross: 500 off two pieces repriced from 1000 to 100 becomes
  // 200. With a rate it is worked out again, so 1000 bps on that gross of 200 gives 20.
  std::int64_t discount = std::min(line.line_discount, gross);
  if (line.line_discount_bps) {
    TRY(discount, div_round(static_cast<__int128>(gross) * *line.line_discount_bps, 10000));
  }
  // The list price is left alone, so the line still shows what the item cost before the change.
  TRY(db.exec("UPDATE invoice_lines SET unit_price = ?1, line_discount = ?2 WHERE id = ?3", price,
              discount, line.id));
  json details = {{"item", line.description}, {"from", line.unit_price}, {"to", price}};
  TRY(audit::record(db, actor, "sale.price_changed", "invoice", num_text(line.number),
                    overrides::with_approval(approval, details)));
  TRY(respread_discount(db, line.invoice_id));
  TRY(tx.commit());
  return invoice_view(db, line.invoice_id, today);
}

Result<InvoiceView> remove_line(Db& db, const Actor& actor, std::int64_t line_id,
                                std::optional<std::string_view> pin, time::Date today) {
  LazyCommits lazy(db);  // an open invoice's edit: the cashier scans again if the power goes
  TRY(OpenLine line, load_open_line(db, actor.device, line_id));
  TRY(auto approval,
      overrides::authorize(db, actor, Permission::DeleteScannedLine, false, pin,
                           fmt::format("شيل «{}» من الفاتورة", line.description)));
  TRY(Tx tx, db.begin());
  // The row goes first; the removal and the audit entry below are written from the values loaded
  // at the start.
  TRY(db.exec("DELETE FROM invoice_lines WHERE id = ?1", line.id));
  TRY(record_removal(db, actor, line, "line_removed", line.qty, approval));
  json details = {{"item", line.description}, {"qty", line.qty}, {"unit_price", line.unit_price}};
  TRY(audit::record(db, actor, "sale.line_removed", "invoice", num_text(line.number),
                    overrides::with_approval(approval, details)));
  // Removing the last line leaves the invoice open, with totals and discount at 0, ready for the
  // next scan.
  TRY(respread_discount(db, line.invoice_id));
  TRY(tx.commit());
  return invoice_view(db, line.invoice_id, today);
}

// ---- Discounts ----------------------------------------------------------------

Result<ParsedDiscount> parse_discount(const DiscountInput& in, std::int64_t base) {
  // An empty field means no discount, so clearing the text removes one that was set before. The
  // result has no rate either.
  if (text::trim(in.value).empty()) return ParsedDiscount{};
  if (in.kind == DiscountKind::Percent) {
    // The amount parser returns hundredths, and hundredths of a percent are basis points, so "7.5"
    // becomes 750 with no conversion.
    auto rate = money::parse_amount(in.value);
    if (!rate) return fail(error::validation_field("value", "اكتب النسبة رقم، زي 10 أو 7.5"));
    // The cast turns a negative rate into a huge number, so one comparison refuses both ends.
    // 10000, which is 100%, is still accepted.
    if (static_cast<std::uint64_t>(*rate) > 10000) {
      return fail(error::validation_field("value", "النسبة لازم تكون بين 0% و 100%."));
    }
    // 750 bps of 2000 is 150. The rate is returned beside the amount, so that later changes to the
    // cart can apply it again.
    TRY(std::int64_t amount, div_round(static_cast<__int128>(base) * *rate, 10000));
    return ParsedDiscount{amount, *rate};
  }
  TRY(std::int64_t amount, money::parse_amount_field(in.value, "value", "الخصم"));
  // A discount equal to the base is allowed and brings the price to 0.
  if (amount > base) {
    return fail(error::validation_field("value", "الخصم أكبر من المبلغ نفسه. اكتب رقم أصغر."));
  }
  return ParsedDiscount{amount, std::nullopt};
}

std::string percent_text(std::int64_t bps) {
  const std::int64_t q = bps / 100;
  const std::int64_t r = bps % 100;
  if (r == 0) return fmt::format("{}%", q);
  std::string out = fmt::format("{}.{:02}%", q, r);
  // Strips trailing zeros after the point: 750 becomes "7.50%" and then "7.5%", while 1205 stays
  // "12.05%". Whole percents have returned above, so a digit other than zero is left after the
  // point and the loop stops there.
  for (std::size_t at; (at = out.find("0%")) != std::string::npos;) out.replace(at, 2, "%");
  return out;
}

Result<std::optional<overrides::Approval>> authorize_discount(Db& db, const Actor& actor,
                                                              std::int64_t amount,
                                                              std::int64_t base,
                                                              std::optional<std::string_view> pin,
                                                              std::string_view label) {
  TRY(auto s, settings::load_sales_settings(db));
  const std::int64_t max = s.cashier_max_discount_bps;
  // Compares by multiplying both sides, which avoids a rounded rate, and in 128 bits, which avoids
  // overflow. With a limit of 1000 bps on 2000, a discount of 200 gives 2000000 on both sides and
  // passes, while 201 needs approval. An amount of 0 on a base of 0 passes too.
  if (static_cast<__int128>(max) * base >= static_cast<__int128>(amount) * 10000) {
    return std::optional<overrides::Approval>();
  }
  const std::string reason = fmt::format("خصم {} على {} (أكبر من حد الخصم {})",
                                         percent_text(money::ratio_bps_up(amount, base)), label,
                                         percent_text(max));
  TRY(auto approval,
      overrides::authorize(db, actor, Permission::DiscountAboveLimit, false, pin, reason));
  // A filled optional tells the caller to record the approval; the empty one above means that the
  // discount was within the limit.
  return std::optional<overrides::Approval>(std::move(approval));
}

Result<std::int64_t> discount_base(Db& db, std::int64_t invoice_id) {
  TRY(auto lines, load_lines(db, invoice_id));
  std::vector<LineAmounts> amounts;
  amounts.reserve(lines.size());
  for (const auto& l : lines) amounts.push_back({l.qty, l.unit_price, l.line_discount});
  // Passing 0 leaves the invoice discount out, so the base is the sum after line discounts.
  // spread_lines applies a percentage to the same sum, and the two have to agree.
  TRY(InvoiceTotals t, invoice_totals(amounts, 0));
  return t.total;
}

Result<InvoiceView> set_line_discount(Db& db, const Actor& actor, std::int64_t line_id,
                                      const DiscountInput& in,
                                      std::optional<std::string_view> pin, time::Date today) {
  LazyCommits lazy(db);  // an open invoice's edit: the cashier scans again if the power goes
  TRY(OpenLine line, load_open_line(db, actor.device, line_id));
  // The base is the full gross without the discount now on the line, because the new one replaces
  // it and is not added to it.
  const std::int64_t base = gross_or_zero(line.qty, line.unit_price);
  TRY(ParsedDiscount d, parse_discount(in, base));
  TRY(auto approval, authorize_discount(db, actor, d.amount, base, pin,
                                        fmt::format("«{}»", line.description)));
  TRY(Tx tx, db.begin());
  // A fixed amount stores no rate, which clears an earlier percentage; otherwise the next quantity
  // change would bring it back.
  TRY(db.exec("UPDATE invoice_lines SET line_discount = ?1, line_discount_bps = ?2 WHERE id = ?3",
              d.amount, d.rate_bps, line.id));
  // The audit entry depends on the amount, so sending the same discount again adds none.
  if (d.amount != line.line_discount) {
    const std::int64_t r = money::ratio_bps_up(d.amount, base);
    json details = {{"item", line.description}, {"discount", d.amount}, {"rate_bps", r}};
    if (approval) details = overrides::with_approval(*approval, details);
    TRY(audit::record(db, actor, "sale.line_discount", "invoice", num_text(line.number), details));
  }
  TRY(respread_discount(db, line.invoice_id));
  TRY(tx.commit());
  return invoice_view(db, line.invoice_id, today);
}

Result<InvoiceView> set_invoice_discount(Db& db, const Actor& actor, const DiscountInput& in,
                                         std::optional<std::string_view> pin, time::Date today) {
  LazyCommits lazy(db);  // an open invoice's edit: the cashier scans again if the power goes
  TRY(auto open, open_invoice_id(db, actor.device));
  if (!open) return fail(CoreError::conflict("مفيش فاتورة مفتوحة. امسح أول صنف الأول."));
  // Read before the discount is parsed, since both a percentage and the upper limit of a fixed
  // amount depend on it.
  TRY(std::int64_t base, discount_base(db, *open));
  TRY(ParsedDiscount d, parse_discount(in, base));
  TRY(auto approval, authorize_discount(db, actor, d.amount, base, pin, "الفاتورة"));
  const std::int64_t rate = money::ratio_bps_up(d.amount, base);
  std::optional<std::int64_t> approved;
  // The approved rate is stored only if approval was needed. Otherwise the column is set to null,
  // which clears the approval of an earlier, larger discount.
  if (approval) approved = rate;
  TRY(Tx tx, db.begin());
  TRY(db.exec("UPDATE invoices SET invoice_discount = ?1, invoice_discount_bps = ?2, "
              "discount_approved_bps = ?3 WHERE id = ?4",
              d.amount, d.rate_bps, approved, *open));
  TRY(std::int64_t number, invoice_number(db, *open));
  json details = {{"discount", d.amount}, {"rate_bps", rate}};
  if (approval) details = overrides::with_approval(*approval, details);
  TRY(audit::record(db, actor, "sale.invoice_discount", "invoice", num_text(number), details));
  // The update above stored the amount as entered. This call divides it among the lines and brings
  // the invoice's totals into line before the commit.
  TRY(respread_discount(db, *open));
  TRY(tx.commit());
  return invoice_view(db, *open, today);
}

// ---- Holds ------------------------------------------------------------------

Status hold_device_open_invoices(Db& db, std::string_view device) {
  // Carts without lines stay open, so no empty invoice ends up among the held ones and the device
  // goes on using it. Having nothing to hold is a success as well.
  return db.exec(
      "UPDATE invoices SET status = 'held' WHERE device = ?1 AND status = 'open' "
      "AND EXISTS (SELECT 1 FROM invoice_lines l WHERE l.invoice_id = invoices.id)",
      device);
}

}  // namespace tarvo::sales
