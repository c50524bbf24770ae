/*
 * Keeps price quotations in the database: saving, reading, listing, cancelling and turning one
 * into a WhatsApp message. save collects every field error before it writes, then stores the
 * header, the lines and an audit entry in one transaction and returns what get reads back. get and
 * list share one SELECT and one row mapper, so columns and mapper must change together. A
 * quotation starts as draft and becomes sent when its link is made; only those two states can be
 * edited, and a converted one can't be cancelled.
 */
#include "core/sales/quotes.h"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/catalog/products.h"
#include "core/parties/customers.h"
#include "core/shop/audit.h"
#include "core/shop/settings.h"
#include "core/shop/shop.h"

namespace tarvo::quotes {
namespace {

using nlohmann::json;
namespace chr = std::chrono;

constexpr std::string_view kMissing = "عرض السعر ده مش موجود.";
constexpr std::int64_t kMaxQty = 100'000;

// map_row reads these columns by position, 0 to 13, so a new one belongs at the end. The sum is a
// subquery so that the lines don't multiply the rows, and COALESCE gives 0 when there are none.
// The LEFT JOIN keeps quotations that have no invoice. Callers append their WHERE after the
// closing space.
constexpr std::string_view kSelect =
    "SELECT q.id, q.number, q.customer_id, q.customer_name, q.customer_phone, q.status, "
    "q.valid_until, (SELECT COALESCE(SUM(l.qty * l.unit_price), 0) FROM quotation_lines l "
    "WHERE l.quotation_id = q.id), q.discount, q.note, q.invoice_id, i.number, q.created_by, "
    "q.created_at FROM quotations q LEFT JOIN invoices i ON i.id = q.invoice_id ";

// Takes plain digits only, without sign or spaces. The length limit also keeps v from overflowing:
// four digits reach 9999 at most.
std::optional<unsigned> small_number(std::string_view s, std::size_t max_digits) {
  if (s.empty() || s.size() > max_digits) return {};
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return {};
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

// The quotation's status changes and its audit entry, together.
Status set_status(Db& db, const Actor& actor, std::int64_t id, std::string_view status,
                  std::string_view action) {
  // If either write fails, the function returns before the commit, so a status never changes
  // without its audit entry.
  TRY(Tx tx, db.begin());
  // An id that matches no row is not noticed here; the callers read the quotation first.
  TRY(db.exec("UPDATE quotations SET status = ?1, updated_at = ?2 WHERE id = ?3", status,
              time::now_rfc3339(), id));
  TRY(audit::record(db, actor, action, "quotation", std::to_string(id), json::object()));
  return tx.commit();
}

// A line that passed every check, held in memory until the transaction starts. The unit price is
// in piasters.
struct Accepted {
  std::int64_t variant_id = 0;
  std::string description;
  std::int64_t qty = 0;
  std::int64_t unit_price = 0;
};

}  // namespace

// Blank text and an unreadable date both return nothing. Only the second adds to errors, so the
// caller has to check the errors before it takes the result as "no date".
std::optional<std::string> parse_optional_date(std::vector<FieldError>& errors,
                                               std::string_view field, std::string_view typed) {
  // small_number knows only 0 to 9, so digits are normalised before the text is split.
  const std::string s = text::normalize_digits(text::trim(typed));
  if (s.empty()) return std::nullopt;
  const auto first = s.find('-');
  // With fewer than two dashes second stays npos and the text is refused. A third dash ends up in
  // the day part, where small_number rejects it.
  const auto second = first == std::string::npos ? first : s.find('-', first + 1);
  if (second != std::string::npos) {
    const std::string_view v(s);
    auto y = small_number(v.substr(0, first), 4);
    auto m = small_number(v.substr(first + 1, second - first - 1), 2);
    auto d = small_number(v.substr(second + 1), 2);
    if (y && m && d) {
      const chr::year_month_day date{chr::year(static_cast<int>(*y)), chr::month(*m),
                                     chr::day(*d)};
      // Catches what the digit checks let through, such as 2026-02-30.
      if (date.ok()) return time::format_date(date);
    }
  }
  error::push_field(errors, field, "التاريخ مش مفهوم. اختاره من النتيجة.");
  return std::nullopt;
}

// Fills everything but the lines, which get adds itself. The total is not stored but worked out as
// subtotal less discount.
Quote map_row(const Stmt& st, Date today) {
  Quote q;
  q.id = st.i64(0);
  q.number = st.i64(1);
  q.customer_id = st.opt_i64(2);
  q.customer_name = st.text(3);
  q.customer_phone = st.text(4);
  q.status = st.text(5);
  q.valid_until = st.opt_text(6);
  q.subtotal = st.i64(7);
  q.discount = st.i64(8);
  q.total = q.subtotal - q.discount;
  q.note = st.text(9);
  q.invoice_id = st.opt_i64(10);
  q.invoice_number = st.opt_i64(11);
  q.created_by = st.text(12);
  q.created_at = st.text(13);
  // The last day still counts: valid until 2026-03-10 is not expired on that day but is on the
  // next. The dates are compared as text, so both must be in the form format_date writes.
  q.expired = (q.status == "draft" || q.status == "sent") && q.valid_until &&
              *q.valid_until < time::format_date(today);
  return q;
}

Result<Quote> get(Db& db, std::int64_t quote_id, Date today) {
  TRY(Stmt st, db.prepare(std::string(kSelect) + "WHERE q.id = ?1"));
  TRY(st.bind(quote_id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kMissing)));
  Quote q = map_row(st, today);
  // Sorted by position, so the lines come back in the order they were entered.
  TRY(db.each("SELECT id, variant_id, description, qty, unit_price FROM quotation_lines "
              "WHERE quotation_id = ?1 ORDER BY position",
              [&](const Stmt& l) {
                q.lines.push_back(QuoteLine{l.i64(0), l.i64(1), l.text(2), l.i64(3), l.i64(4),
                                            l.i64(3) * l.i64(4)});
              },
              quote_id));
  return q;
}

Result<std::vector<Quote>> list(Db& db, std::string_view status, Date today) {
  std::vector<Quote> out;
  // At most the 300 newest, without their lines; get is the call that loads those.
  TRY(db.each(std::string(kSelect) +
                  "WHERE ?1 = '' OR q.status = ?1 ORDER BY q.id DESC LIMIT 300",
              [&](const Stmt& st) { out.push_back(map_row(st, today)); }, status));
  return out;
}

// Creates a quotation when quote_id is absent, otherwise replaces that one's contents. Input
// mistakes come back together as field errors, while a closed status or a database failure returns
// at once.
Result<Quote> save(Db& db, const Actor& actor, std::optional<std::int64_t> quote_id,
                   const QuoteInput& in, Date today) {
  if (quote_id) {
    TRY(Quote old, get(db, *quote_id, today));
    if (old.status != "draft" && old.status != "sent") {
      return fail(CoreError::conflict("العرض ده اتحوّل لفاتورة أو اتلغى، مينفعش يتعدّل."));
    }
  }
  std::vector<FieldError> fields;
  std::string name = text::clean_name(in.customer_name);
  std::string phone(text::trim(in.customer_phone));
  if (in.customer_id) {
    // A chosen customer's stored name and phone replace whatever was typed, and then go through
    // the same checks as typed ones.
    auto c = customers::get(db, *in.customer_id);
    if (c) {
      name = c->name;
      phone = c->phone;
    } else {
      error::push_field(fields, "customer_id", "العميل ده مش موجود.");
    }
  }
  if (text::code_points(name) > 80) {
    error::push_field(fields, "customer_name", "الاسم طويل أوي (80 حرف بالكتير).");
  }
  // A quotation may be saved without a phone; send_whatsapp is where one becomes required.
  if (!phone.empty()) {
    if (auto p = error::collect_field(fields, "customer_phone", text::check_phone(phone))) phone = *p;
  }
  const auto valid_until = parse_optional_date(fields, "valid_until", in.valid_until);
  if (text::code_points(in.note) > 300) {
    error::push_field(fields, "note", "الملاحظة طويلة أوي (300 حرف بالكتير).");
  }

  // Every quoted item in one read.
  std::vector<std::int64_t> ids;
  for (const auto& l : in.lines) {
    if (l.variant_id) ids.push_back(*l.variant_id);
  }
  std::map<std::int64_t, products::VariantRow> rows;
  // Lines without an item, or with one that is not found, are skipped here and get their error in
  // the loop below.
  if (!ids.empty()) {
    TRY(auto found, products::rows_for_ids(db, today, ids));
    for (auto& r : found) rows.emplace(r.variant_id, std::move(r));
  }
  std::vector<Accepted> accepted;
  // Items already seen. An item is entered before its quantity and price are judged, so a repeat
  // is reported even when the first line was faulty.
  std::map<std::int64_t, bool> claimed;
  std::int64_t subtotal = 0;
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    const LineInput& l = in.lines[i];
    // Builds the path of one input, so the quantity of the third line is "lines.2.qty".
    auto name_of = [&](std::string_view key) { return fmt::format("lines.{}.{}", i, key); };
    const products::VariantRow* row = nullptr;
    if (!l.variant_id) {
      error::push_field(fields, name_of("variant_id"), "اختار الصنف.");
    } else if (auto it = rows.find(*l.variant_id); it != rows.end()) {
      row = &it->second;
    } else {
      error::push_field(fields, name_of("variant_id"), "الصنف ده مش موجود.");
    }
    auto qty = settings::parse_integer_text(text::normalize_digits(text::trim(l.qty)));
    const bool qty_ok = qty && *qty >= 1 && *qty <= kMaxQty;
    if (!qty_ok) {
      error::push_field(fields, name_of("qty"), "اكتب الكمية (رقم صحيح أكبر من صفر).");
    }
    std::optional<std::int64_t> price;
    bool price_ok = true;
    if (!text::trim(l.unit_price).empty()) {
      // An absent amount doesn't say whether the text was wrong, so a grown error list is what
      // marks the price as bad.
      const std::size_t before = fields.size();
      price = money::collect_optional_amount(fields, name_of("unit_price"), l.unit_price, "السعر");
      price_ok = fields.size() == before;
    } else if (row) {
      // A blank price takes the item's current one; without a known item there is nothing to take.
      price = row->price_piasters;
    }
    if (!row) continue;
    if (claimed.contains(row->variant_id)) {
      error::push_field(fields, name_of("variant_id"),
                        "الصنف ده متكرر. زوّد الكمية في السطر الأول.");
      continue;
    }
    claimed[row->variant_id] = true;
    // The quantity or price is unusable, so the line can't count towards the subtotal.
    if (!qty_ok || !price_ok || !price) continue;
    TRY(std::int64_t line_total, money::mul(*qty, *price));
    TRY(subtotal, money::add(subtotal, line_total));
    // Wording and price are copied into the quotation, so later changes to the item leave it as it
    // was offered.
    accepted.push_back(Accepted{row->variant_id, sales::describe_variant(*row), *qty, *price});
  }
  if (in.lines.empty()) error::push_field(fields, "lines", "ضيف صنف واحد على الأقل.");
  const std::int64_t discount =
      money::collect_optional_amount(fields, "discount", in.discount, "الخصم").value_or(0);
  // A discount equal to the subtotal passes and gives a total of 0: on 2 × 2500 = 5000, 5000 is
  // accepted and 5001 refused.
  if (discount > subtotal) error::push_field(fields, "discount", "الخصم أكبر من الإجمالي.");
  // Nothing has been written up to this point, so a refused input leaves the stored quotation
  // untouched.
  TRY(error::check_fields(fields));

  const std::string now = time::now_rfc3339();
  const std::string note = text::clean(in.note);
  TRY(Tx tx, db.begin());
  std::int64_t id = 0;
  if (quote_id) {
    id = *quote_id;
    // Status, number, creator and creation time are left alone, so a sent quotation stays sent
    // after an edit.
    TRY(db.exec("UPDATE quotations SET customer_id = ?1, customer_name = ?2, customer_phone = ?3, "
                "valid_until = ?4, discount = ?5, note = ?6, updated_at = ?7 WHERE id = ?8",
                in.customer_id, name, phone, valid_until, discount, note, now, id));
    // Lines are replaced as a whole, not matched one by one, so don't hold on to line ids across a
    // save.
    TRY(db.exec("DELETE FROM quotation_lines WHERE quotation_id = ?1", id));
  } else {
    // Taken inside the transaction, so the number and the row that uses it stand or fall together.
    TRY(std::int64_t number, settings::next_counter(db, "quotations.number", 1));
    TRY(db.exec("INSERT INTO quotations (number, customer_id, customer_name, customer_phone, "
                "status, valid_until, discount, note, created_by, created_at, updated_at) "
                "VALUES (?1, ?2, ?3, ?4, 'draft', ?5, ?6, ?7, ?8, ?9, ?9)",
                number, in.customer_id, name, phone, valid_until, discount, note,
                actor.user_name, now));
    // Must be read before the line inserts below, which change the last rowid.
    id = db.last_insert_rowid();
  }
  TRY(Stmt ins, db.prepare("INSERT INTO quotation_lines (quotation_id, position, variant_id, "
                           "description, qty, unit_price) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  for (std::size_t p = 0; p < accepted.size(); ++p) {
    const Accepted& a = accepted[p];
    // The statement is prepared once and has to be reset before it can take the next line's
    // values.
    ins.reset();
    TRY(ins.bind(id, static_cast<std::int64_t>(p), a.variant_id, a.description, a.qty,
                 a.unit_price));
    TRY(ins.run());
  }
  TRY(audit::record(db, actor, "quote.save", "quotation", std::to_string(id),
                    json{{"total", subtotal - discount}, {"lines", accepted.size()}}));
  TRY(tx.commit());
  return get(db, id, today);
}

Result<Quote> cancel(Db& db, const Actor& actor, std::int64_t quote_id, Date today) {
  TRY(Quote q, get(db, quote_id, today));
  // Checked before any write, so an invoiced quotation keeps its status and gets no audit entry.
  if (q.status == "converted") return fail(CoreError::conflict("العرض اتحوّل لفاتورة خلاص."));
  TRY(set_status(db, actor, quote_id, "cancelled", "quote.cancel"));
  return get(db, quote_id, today);
}

// Builds the text as a list of lines joined by newlines, with none at the end. Empty entries set
// the items apart from the heading and the totals, and discount, date and note appear only when
// present.
std::string message_text(const Quote& q, std::string_view shop_name) {
  const std::string_view shop = text::trim(shop_name);
  std::vector<std::string> lines;
  lines.push_back(fmt::format("عرض سعر رقم {} من {}", q.number,
                              shop.empty() ? std::string_view("المحل") : shop));
  if (!q.customer_name.empty()) lines.push_back(fmt::format("لـ {}", q.customer_name));
  lines.emplace_back();
  for (const auto& l : q.lines) {
    lines.push_back(
        fmt::format("- {} × {} = {} ج.م", l.qty, l.description, money::format_plain(l.total)));
  }
  lines.emplace_back();
  if (q.discount > 0) lines.push_back(fmt::format("خصم: {} ج.م", money::format_plain(q.discount)));
  // WhatsApp shows text between asterisks in bold.
  lines.push_back(fmt::format("الإجمالي: *{} ج.م*", money::format_plain(q.total)));
  if (q.valid_until) lines.push_back(fmt::format("العرض سارٍ لحد {}.", *q.valid_until));
  if (!q.note.empty()) lines.push_back(q.note);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

Result<messaging::WhatsappLink> send_whatsapp(Db& db, const Actor& actor, std::int64_t quote_id,
                                              Date today) {
  TRY(Quote q, get(db, quote_id, today));
  if (q.customer_phone.empty()) {
    return fail(error::validation_field("customer_phone", "اكتب رقم موبايل العميل الأول."));
  }
  TRY(shop::ShopProfile profile, shop::load_profile(db));
  // The link is built before the status changes, so a failure here leaves a draft as a draft.
  TRY(auto link, messaging::whatsapp_link(q.customer_phone, message_text(q, profile.name)));
  // Only a draft moves to sent. Asking again for a sent, converted or cancelled quotation returns
  // a link and leaves its status as it is.
  if (q.status == "draft") TRY(set_status(db, actor, quote_id, "sent", "quote.sent"));
  return link;
}

CoreError empty_quote() { return CoreError::conflict("العرض فاضي."); }

}  // namespace tarvo::quotes
