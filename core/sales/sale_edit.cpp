/*
 * Replaces the contents of a completed sale and keeps a trail of what changed. edit_paid_sale
 * first runs checks that turn the typed input into an AcceptedEdit and gather the approvals, then
 * opens one transaction that returns the old stock, writes the new lines, recomputes totals and
 * books the payment differences. The order matters: old units must be back on their batches before
 * new lines take stock, and totals must be settled before the paid figures and the after snapshot.
 * Amounts are integers in piasters. The read functions at the top serve the edit history, the
 * drawer's cash and the current paid split.
 */
#include "core/sales/sale_edit.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/cash/shifts.h"
#include "core/catalog/products.h"
#include "core/parties/customers.h"
#include "core/people/overrides.h"
#include "core/shop/audit.h"
#include "core/shop/settings.h"
#include "core/stock/stock.h"

namespace tarvo::sale_edit {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using permissions::Permission;

// ordered_json keeps insertion order, so the assignments below also fix the order of the keys in
// the output.
void to_json(ojson& j, const SaleEditEntry& e) {
  j = ojson::object();
  j["id"] = e.id;
  j["at"] = e.at;
  j["user_name"] = e.user_name;
  j["total_before"] = e.total_before;
  j["total_after"] = e.total_after;
  j["reason"] = e.reason;
  j["cash"] = e.cash;
}

// The selected columns follow the field order of SaleEditEntry, because the row is built by
// position. The cash figure is signed: an edit that lowered cash from 10000 to 6000 shows -4000.
// COALESCE turns the NULL sum of an edit without cash rows into 0.
Result<std::vector<SaleEditEntry>> edit_history(Db& db, std::int64_t invoice_id) {
  std::vector<SaleEditEntry> out;
  TRY(db.each("SELECT e.id, e.at, e.user_name, e.total_before, e.total_after, e.reason, "
              "COALESCE((SELECT SUM(amount) FROM sale_edit_payments p WHERE p.edit_id = e.id "
              "AND p.method = 'cash'), 0) FROM invoice_edits e WHERE e.invoice_id = ?1 "
              "ORDER BY e.id DESC",
              [&](const Stmt& st) {
                out.push_back({st.i64(0), st.text(1), st.text(2), st.i64(3), st.i64(4),
                               st.text(5), st.i64(6)});
              },
              invoice_id));
  return out;
}

// The sum is signed, so it is negative when edits gave back more cash in the shift than they took
// in. A shift without such rows gives 0.
Result<std::int64_t> cash_edits_in_shift(Db& db, std::int64_t shift_id) {
  TRY(auto v, db.one<std::int64_t>("SELECT COALESCE(SUM(amount), 0) FROM sale_edit_payments "
                                   "WHERE shift_id = ?1 AND method = 'cash'",
                                   shift_id));
  return v.value_or(0);
}

// Edits store differences, so adding them to the original payments gives the current split: cash
// 10000 paid and an edit row of -4000 answer 6000. UNION ALL is needed because a plain UNION would
// merge two rows with the same method and amount and lose money. A method other than the four
// named below is dropped.
Result<MethodAmounts> paid_by_method(Db& db, std::int64_t invoice_id) {
  MethodAmounts out;
  TRY(db.each("SELECT method, SUM(amount) FROM (SELECT method, amount FROM payments WHERE "
              "invoice_id = ?1 UNION ALL SELECT method, amount FROM sale_edit_payments WHERE "
              "invoice_id = ?1) GROUP BY method",
              [&](const Stmt& st) {
                const std::string m = st.text(0);
                const std::int64_t a = st.i64(1);
                if (m == "cash") out.cash = a;
                else if (m == "card") out.card = a;
                else if (m == "wallet") out.wallet = a;
                else if (m == "credit") out.credit = a;
              },
              invoice_id));
  return out;
}

// Each inner list of string-keyed pairs becomes a JSON object. Amounts stay integers, and an
// invoice without lines gives an empty array rather than null.
json lines_json(const std::vector<sales::InvoiceLine>& lines) {
  json out = json::array();
  for (const auto& l : lines) {
    out.push_back({{"discount", l.line_discount},
                   {"item", l.description},
                   {"net", l.net_total},
                   {"qty", l.qty},
                   {"unit_price", l.unit_price},
                   {"variant_id", l.variant_id}});
  }
  return out;
}

// The paid split is passed in because it must match the version being described: record_edit pairs
// the old view with the old split and the new view with the new one.
json snapshot(const sales::InvoiceView& view, const MethodAmounts& paid) {
  return {{"customer", view.customer_name},
          {"invoice_discount", view.invoice_discount},
          {"lines", lines_json(view.lines)},
          {"paid", {{"card", paid.card}, {"cash", paid.cash}, {"credit", paid.credit},
                    {"wallet", paid.wallet}}},
          {"total", view.total}};
}

namespace {

// Above this count accept_lines reports one problem for the whole list and neither looks up
// variants nor checks single lines.
constexpr std::int64_t kMaxLines = 500;
constexpr std::int64_t kMaxQty = 10000;

// One portion of stock an old line took, with the cost it was taken at. A line served from several
// batches has several of these. A deficit_id means units sold without stock behind them, a
// batch_id means units from that batch.
struct OldStock {
  std::int64_t variant_id = 0;
  std::optional<std::int64_t> batch_id;
  std::optional<std::int64_t> deficit_id;
  std::int64_t qty = 0;
  std::int64_t unit_cost = 0;
};

// A new line after its texts were parsed and its variant found. accepted_line fills the row,
// figures and description; approve_expired_lines later sets allowed or expiry_approval, and
// write_new_line reads both.
struct Accepted {
  products::VariantRow row;
  std::int64_t qty = 0;
  std::int64_t price = 0;
  std::int64_t discount = 0;
  bool allowed = false;  // an old line of the variant could take expired stock
  std::optional<overrides::Approval> expiry_approval;
  std::string description;
};

std::string pounds(std::int64_t piasters) { return money::format_plain(piasters); }

// An amount text where empty means 0; a bad one is collected and counts 0.
std::int64_t amount_or_zero(std::vector<FieldError>& errors, std::string_view typed,
                            std::string_view field, std::string_view label, bool* ok = nullptr) {
  const std::string_view t = text::trim(typed);
  if (ok) *ok = true;
  if (t.empty()) return 0;
  auto v = error::collect_field(errors, field, money::parse_amount_field(t, field, label));
  if (!v) {
    if (ok) *ok = false;
    return 0;
  }
  return *v;
}

// Must be read before remove_old_lines, which deletes these rows. The same list feeds both the
// expiry forecast and the actual return of the units.
Result<std::vector<OldStock>> old_stock(Db& db, std::int64_t invoice_id) {
  std::vector<OldStock> out;
  TRY(db.each("SELECT l.variant_id, s.batch_id, s.deficit_id, s.qty, s.unit_cost_piasters "
              "FROM invoice_line_stock s JOIN invoice_lines l ON l.id = s.line_id "
              "WHERE l.invoice_id = ?1 ORDER BY s.id",
              [&](const Stmt& st) {
                out.push_back({st.i64(0), st.opt_i64(1), st.opt_i64(2), st.i64(3), st.i64(4)});
              },
              invoice_id));
  return out;
}

// Whether expired batches would help the line once the sale's old units are
// back on their batches: what the edit's transaction will see, worked out
// before it so the owner's PIN is checked outside it.
Result<bool> expired_would_help_after_put_back(Db& db, std::int64_t variant_id, std::int64_t qty,
                                               const std::vector<OldStock>& old,
                                               time::Date today) {
  TRY(auto batches, stock::load_batches(db, variant_id));
  for (const auto& o : old) {
    // Units that came from a deficit have no batch to return to, so they add nothing to what could
    // be sold.
    if (o.variant_id != variant_id || !o.batch_id) continue;
    auto hit = std::find_if(batches.begin(), batches.end(),
                            [&](const stock::BatchStock& b) { return b.id == *o.batch_id; });
    if (hit != batches.end()) {
      hit->qty_remaining += o.qty;
      continue;
    }
    // The sale may have taken from a batch that load_batches does not list, so it is read by its
    // id and added with the returned units. With 0 left and 3 units coming back it counts as 3.
    // Once added, a further old row of the same batch finds it in the list and just adds to it.
    TRY(Stmt st, db.cached("SELECT id, qty_remaining, cost_piasters, expiry_date, received_at, "
                           "markdown_bps FROM batches WHERE id = ?1"));
    TRY(st.bind(*o.batch_id));
    TRY(bool row, st.next());
    if (!row) continue;
    stock::BatchStock b = stock::read_batch_row(st);
    b.qty_remaining += o.qty;
    batches.push_back(std::move(b));
  }
  // The plan is made on the adjusted copy in memory, so nothing is written here. The answer is yes
  // when the plan, made without permission for expired stock, still reports expired units that
  // could be used.
  auto plan = stock::plan_take(std::move(batches), qty, today, false);
  return plan.expired_available > 0;
}

// ---- The checks, before the transaction --------------------------------------

// Step 4's answer: the input as it will be written.
struct AcceptedEdit {
  std::vector<Accepted> lines;
  std::int64_t invoice_discount = 0;
  std::optional<customers::Customer> customer;
  MethodAmounts next;  // the new total paid with each method
};

// paid_total as payment defines it: every method, credit included.
Result<std::int64_t> paid_with_prepaid(const MethodAmounts& next,
                                       const sales::InvoiceView& before) {
  std::int64_t paid = 0;
  // Exchange credit and deposit come from the sale as it stands, since the input has no field for
  // them. They still count as paid: with a deposit of 2000 and new cash of 8000 the sum is 10000.
  // The additions are checked, so an overflow is an error and not a wrapped total.
  for (std::int64_t part : {next.cash, next.card, next.wallet, next.credit,
                            before.exchange_credit, before.deposit}) {
    TRY(paid, money::add(paid, part));
  }
  return paid;
}

// 1-2. Only a completed sale without a completed return.
Result<sales::InvoiceView> editable_sale(Db& db, std::int64_t invoice_id, time::Date today) {
  TRY(sales::InvoiceView before, sales::invoice_view(db, invoice_id, today));
  if (before.kind != sales::InvoiceKind::Sale || before.status != sales::InvoiceStatus::Completed) {
    return fail(CoreError::conflict(
        "بيتعدّل بس فاتورة بيع اتدفعت. الفاتورة المفتوحة عدّلها من شاشة البيع."));
  }
  // An aggregate without GROUP BY yields a row even when no return matches, with NULL in it, and
  // that NULL must arrive here as an empty optional for the edit to go on. With several returns
  // the message names the lowest number.
  TRY(auto returned, db.one<std::int64_t>("SELECT MIN(number) FROM invoices WHERE "
                                          "reference_invoice_id = ?1 AND status = 'completed'",
                                          invoice_id));
  if (returned) {
    return fail(CoreError::conflict(fmt::format(
        "الفاتورة دي عليها مرتجع (رقم {})، فمينفعش تتعدّل. اعمل مرتجع تاني أو فاتورة جديدة بالفرق.",
        *returned)));
  }
  return before;
}

// 3. The right to edit, before the input is looked at.
Result<overrides::Approval> approve_edit(Db& db, const Actor& actor,
                                         std::optional<std::string_view> pin,
                                         std::int64_t number) {
  return overrides::authorize(db, actor, Permission::EditInvoices, false, pin,
                              fmt::format("تعديل فاتورة البيع رقم {}", number));
}

// The variants the lines name, read in one go; none when the line count
// is already refused.
Result<std::map<std::int64_t, products::VariantRow>> named_variants(Db& db, const SaleEditInput& in,
                                                                    time::Date today) {
  // Lines without a variant are skipped here and reported later by accepted_line. Repeated ids may
  // be in the list; emplace keeps one row per variant.
  std::vector<std::int64_t> ids;
  for (const auto& l : in.lines) {
    if (l.variant_id) ids.push_back(*l.variant_id);
  }
  std::map<std::int64_t, products::VariantRow> rows;
  if (!ids.empty() && static_cast<std::int64_t>(in.lines.size()) <= kMaxLines) {
    TRY(auto found, products::rows_for_ids(db, today, ids));
    for (auto& r : found) rows.emplace(r.variant_id, std::move(r));
  }
  return rows;
}

// One input line, its problems collected; the line when it has none.
std::optional<Accepted> accepted_line(std::vector<FieldError>& errors, const EditLine& l,
                                      std::size_t i,
                                      const std::map<std::int64_t, products::VariantRow>& rows,
                                      std::set<std::int64_t>& used) {
  auto field = [&](std::string_view name) { return fmt::format("lines.{}.{}", i, name); };
  bool ok = true;
  const products::VariantRow* row = nullptr;
  if (!l.variant_id) {
    error::push_field(errors, field("variant_id"), "اختار الصنف.");
    ok = false;
  } else if (auto it = rows.find(*l.variant_id); it == rows.end()) {
    error::push_field(errors, field("variant_id"), "الصنف ده مش موجود.");
    // insert fails on the second line that names a variant, so the first keeps its place and the
    // later one is refused. One line per variant matters further on: the expiry forecast and the
    // list price are looked up by variant, and two lines would each count the same stock as their
    // own.
    ok = false;
  } else if (!used.insert(*l.variant_id).second) {
    error::push_field(errors, field("variant_id"), "الصنف ده متكرر. اجمع الكمية في سطر واحد.");
    ok = false;
  } else {
    row = &it->second;
  }
  // A text that is not a whole number and a number outside the range get the same message.
  auto qty = settings::parse_integer_text(text::trim(l.qty));
  const bool qty_ok = qty && *qty >= 1 && *qty <= kMaxQty;
  if (!qty_ok) error::push_field(errors, field("qty"), "اكتب كمية من 1 لـ 10,000.");
  // Unlike a discount, an empty price is a problem of its own and does not count as 0.
  std::optional<std::int64_t> price;
  if (text::trim(l.unit_price).empty()) {
    error::push_field(errors, field("unit_price"), "اكتب سعر البيع.");
  } else {
    price = error::collect_field(
        errors, field("unit_price"),
        money::parse_amount_field(text::trim(l.unit_price), field("unit_price"), "السعر"));
  }
  bool discount_ok = true;
  const std::int64_t discount =
      amount_or_zero(errors, l.discount, field("discount"), "الخصم", &discount_ok);
  // The value of the line is computed just when all three figures are usable, otherwise a bad text
  // would bring a second, misleading message. For 3 units at 2500 the value is 7500: a discount of
  // 7500 passes and leaves 0, one of 8000 is refused. The multiplication is checked because the
  // price has no upper bound in this function.
  if (qty_ok && price && discount_ok) {
    std::int64_t gross = 0;
    if (__builtin_mul_overflow(*qty, *price, &gross)) {
      error::push_field(errors, field("qty"), "الكمية أو السعر كبير أوي.");
      ok = false;
    } else if (gross < discount) {
      error::push_field(errors, field("discount"), "الخصم أكبر من قيمة السطر.");
      ok = false;
    }
  } else {
    ok = false;
  }
  // row is empty when the variant was missing, unknown or repeated, so the copy below never
  // follows a null pointer.
  if (!ok || !row) return std::nullopt;
  Accepted a;
  a.row = *row;
  a.qty = *qty;
  a.price = *price;
  a.discount = discount;
  a.description = sales::describe_variant(*row);
  return a;
}

// The lines, at least one and at most kMaxLines; answers whether every
// line was accepted.
Result<bool> accept_lines(Db& db, std::vector<FieldError>& errors, const SaleEditInput& in,
                          time::Date today, std::vector<Accepted>& accepted) {
  const auto n_lines = static_cast<std::int64_t>(in.lines.size());
  if (n_lines == 0) {
    error::push_field(errors, "lines",
                      "الفاتورة لازم يكون فيها صنف واحد على الأقل. لو عايز تلغيها كلها اعمل مرتجع.");
  } else if (n_lines > kMaxLines) {
    error::push_field(errors, "lines", "الفاتورة فيها أصناف كتير أوي (500 بالكتير).");
  }
  TRY(auto rows, named_variants(db, in, today));
  std::set<std::int64_t> used;
  // Starts false for an empty or too long list, because then the loop proves nothing about the
  // lines and the totals must not be checked against them.
  bool all_accepted = n_lines > 0 && n_lines <= kMaxLines;
  for (std::size_t i = 0; i < in.lines.size() && n_lines <= kMaxLines; ++i) {
    if (auto a = accepted_line(errors, in.lines[i], i, rows, used)) {
      accepted.push_back(std::move(*a));
    } else {
      all_accepted = false;
    }
  }
  return all_accepted;
}

// The registered customer the edit names; a missing one is a field problem.
Result<std::optional<customers::Customer>> named_customer(Db& db, std::vector<FieldError>& errors,
                                                          const SaleEditInput& in) {
  // Three outcomes are kept apart: no customer named gives an empty optional, an unknown id gives
  // a field problem, and any other failure, such as one from the database, ends the edit at once.
  if (!in.customer_id) return std::optional<customers::Customer>();
  auto c = customers::get(db, *in.customer_id);
  if (c) return std::optional<customers::Customer>(std::move(*c));
  if (!c.error().is(ErrorKind::NotFound)) return fail(c.error());
  error::push_field(errors, "customer_id", "العميل ده مش موجود.");
  return std::optional<customers::Customer>();
}

// The new split by method; credit only on a customer's name.
MethodAmounts new_payments(std::vector<FieldError>& errors, const SaleEditInput& in,
                           const std::optional<customers::Customer>& customer) {
  MethodAmounts next;
  next.cash = amount_or_zero(errors, in.payments.cash, "payments.cash", "المبلغ");
  next.card = amount_or_zero(errors, in.payments.card, "payments.card", "المبلغ");
  next.wallet = amount_or_zero(errors, in.payments.wallet, "payments.wallet", "المبلغ");
  next.credit = amount_or_zero(errors, in.payments.credit, "payments.credit", "المبلغ");
  // Needs the customer already looked up. An unknown customer id counts as none, so credit then
  // brings this problem as well as the one about the id.
  if (next.credit > 0 && !customer) {
    error::push_field(errors, "payments.credit", "الآجل لازم يكون على اسم عميل. اختار العميل الأول.");
  }
  return next;
}

// The invoice discount within the lines, and what is paid equal to the new
// total but for a cash rounding.
Status check_paid_covers_total(std::vector<FieldError>& errors, const AcceptedEdit& e,
                               const sales::InvoiceView& before) {
  std::vector<sales::LineAmounts> amounts;
  for (const auto& a : e.lines) amounts.push_back({a.qty, a.price, a.discount});
  TRY(sales::InvoiceTotals totals, sales::invoice_totals(amounts, e.invoice_discount));
  // Adding each line's share back to its net gives the value of the lines before the invoice
  // discount. The discount may be at most that sum; equal to it is accepted and brings the lines
  // to 0.
  std::int64_t nets = 0;
  for (const auto& t : totals.lines) {
    TRY(nets, money::add(nets, t.net + t.share));
  }
  if (e.invoice_discount > nets) {
    error::push_field(errors, "invoice_discount", "خصم الفاتورة أكبر من قيمتها.");
    return {};
  }
  TRY(std::int64_t paid, paid_with_prepaid(e.next, before));
  // The difference may be at most 50 piasters either way, and just when some cash is paid. A total
  // of 10020 with 10000 in cash gives -20 and passes; the same 10000 on the card alone is refused,
  // and so is 9960 in cash, which gives -60. write_paid_totals later stores the difference that
  // passed.
  const std::int64_t d = paid - totals.total;
  if (d != 0 && (d > 50 || d < -50 || e.next.cash < 1)) {
    error::push_field(errors, "payments",
                      fmt::format("المدفوع ({} ج.م) لازم يساوي إجمالي الفاتورة الجديد ({} ج.م).",
                                  pounds(paid), pounds(totals.total)));
  }
  return {};
}

// 4. The input, every problem at once.
Result<AcceptedEdit> accepted_edit(Db& db, const SaleEditInput& in,
                                   const sales::InvoiceView& before, time::Date today) {
  // Input problems collect here while hard failures leave early through TRY, so the user sees all
  // field messages together.
  std::vector<FieldError> errors;
  AcceptedEdit e;
  TRY(bool all_accepted, accept_lines(db, errors, in, today, e.lines));
  bool invoice_discount_ok = true;
  e.invoice_discount =
      amount_or_zero(errors, in.invoice_discount, "invoice_discount", "الخصم", &invoice_discount_ok);
  TRY(e.customer, named_customer(db, errors, in));
  if (text::code_points(in.customer_name) > 80) {
    error::push_field(errors, "customer_name", "الاسم طويل أوي (80 حرف بالكتير).");
  }
  if (text::code_points(in.reason) > 200) {
    error::push_field(errors, "reason", "السبب طويل أوي (200 حرف بالكتير).");
  }
  e.next = new_payments(errors, in, e.customer);
  // The comparison with the total makes sense just when the lines and the invoice discount could
  // be read. With a refused line left out, the total would be too low and the payments would look
  // wrong.
  if (all_accepted && invoice_discount_ok) {
    TRY(check_paid_covers_total(errors, e, before));
  }
  // This turns the collected problems into one failure. It has to come after the last check that
  // can add to the list.
  TRY(error::check_fields(errors));
  return e;
}

// 6. The customer's credit limit, on what the edit adds to their credit.
Result<std::optional<overrides::Approval>> approve_credit(Db& db, const Actor& actor,
                                                          const AcceptedEdit& e,
                                                          const sales::InvoiceView& before,
                                                          const MethodAmounts& old,
                                                          std::optional<std::string_view> pin) {
  if (!e.customer) return std::optional<overrides::Approval>();
  // Credit already on this sale counts in the customer's favour just when the customer stays the
  // same. Going from 3000 to 5000 adds 2000 for the same customer, but the full 5000 when the sale
  // moves to another one. With nothing added, no limit is checked.
  const std::int64_t added = e.next.credit - (before.customer_id == e.customer->id ? old.credit : 0);
  if (added <= 0) return std::optional<overrides::Approval>();
  return customers::check_credit_limit(db, actor, e.customer->id, added, pin);
}

// A line whose variant an old line could sell expired keeps that; any
// other asks the owner when expired batches would help it.
Status approve_expired_lines(Db& db, const Actor& actor, std::vector<Accepted>& lines,
                             const sales::InvoiceView& before, const std::vector<OldStock>& old_rows,
                             std::optional<std::string_view> pin, time::Date today) {
  // Lines are changed in place: either allowed is set or the answer of the approval call is kept
  // on the line for write_new_line. One old line of the variant with allow_expired is enough,
  // whatever its quantity was.
  for (auto& a : lines) {
    for (const auto& l : before.lines) {
      if (l.variant_id == a.row.variant_id && l.allow_expired) a.allowed = true;
    }
    if (a.allowed) continue;
    TRY(bool helps, expired_would_help_after_put_back(db, a.row.variant_id, a.qty, old_rows, today));
    TRY(a.expiry_approval, sales::approve_expired(db, actor, helps, false, pin, a.description));
  }
  return {};
}

// ---- The writes, inside the transaction ---------------------------------------

// 8-9. The old units back where they came from, the old lines gone.
Status remove_old_lines(Db& db, const Actor& actor, std::int64_t invoice_id,
                        const std::vector<OldStock>& old_rows, const std::string& ref) {
  for (const auto& o : old_rows) {
    if (o.deficit_id) {
      // The deficit is reduced only while it still has this many units open. If 5 were sold
      // without stock and 3 have been covered since, 2 are open, the condition fails, no row
      // changes and the edit is refused, because those units can no longer be taken back from the
      // deficit.
      TRY(db.exec("UPDATE stock_deficits SET qty_open = qty_open - ?1 WHERE id = ?2 AND qty_open >= ?1",
                  o.qty, *o.deficit_id));
      if (db.changes() != 1) {
        return fail(CoreError::conflict(
            "الفاتورة دي اتباع فيها أصناف من غير رصيد واتسدّت بعد كده من بضاعة جديدة أو جرد، "
            "فمينفعش تتعدّل. اعمل مرتجع بدالها."));
      }
    } else if (o.batch_id) {
      TRY(db.exec("UPDATE batches SET qty_remaining = qty_remaining + ?1 WHERE id = ?2", o.qty,
                  *o.batch_id));
    }
    // The positive quantity under the kind Sale offsets the movement of the original sale, at the
    // unit cost recorded when the stock was taken and not at today's cost. It is recorded for
    // deficit units as well as for batch units.
    stock::StockMovementInput m;
    m.variant_id = o.variant_id;
    m.batch_id = o.batch_id;
    m.qty_delta = o.qty;
    m.unit_cost_piasters = o.unit_cost;
    m.kind = stock::MovementKind::Sale;
    m.reason = "edit";
    m.ref = ref;
    TRY(stock::record_movement(db, actor, m));
  }
  // The stock rows go first because they are found through the lines, which would no longer exist
  // after the second delete.
  TRY(db.exec("DELETE FROM invoice_line_stock WHERE line_id IN "
              "(SELECT id FROM invoice_lines WHERE invoice_id = ?1)",
              invoice_id));
  return db.exec("DELETE FROM invoice_lines WHERE invoice_id = ?1", invoice_id);
}

// 10. The customer and the invoice discount.
Status write_customer_and_discount(Db& db, std::int64_t invoice_id, const SaleEditInput& in,
                                   const AcceptedEdit& e) {
  // A registered customer's stored name and phone are written and the typed ones are ignored. In
  // both branches the discount becomes a fixed amount, so its basis points are cleared and cannot
  // disagree with it.
  if (e.customer) {
    return db.exec("UPDATE invoices SET customer_id = ?1, customer_name = ?2, customer_phone = ?3, "
                   "invoice_discount = ?4, invoice_discount_bps = NULL WHERE id = ?5",
                   e.customer->id, e.customer->name, e.customer->phone, e.invoice_discount,
                   invoice_id);
  }
  return db.exec("UPDATE invoices SET customer_id = NULL, customer_name = ?1, customer_phone = ?2, "
                 "invoice_discount = ?3, invoice_discount_bps = NULL WHERE id = ?4",
                 text::clean_name(in.customer_name), std::string(text::trim(in.customer_phone)),
                 e.invoice_discount, invoice_id);
}

// One new line taking its stock again; answers its cost.
Result<std::int64_t> write_new_line(Db& db, const Actor& actor, std::int64_t invoice_id,
                                    std::int64_t line_no, const sales::InvoiceView& before,
                                    const Accepted& a, const std::string& ref, time::Date today) {
  // A variant that was already on the sale keeps the list price it had then, so a later change in
  // the catalog does not rewrite the sale. Just a newly added variant gets the current price.
  std::int64_t list_price = a.row.price_piasters;
  for (const auto& l : before.lines) {
    if (l.variant_id == a.row.variant_id) list_price = l.list_price;
  }
  TRY(db.exec("INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, description, "
              "qty, unit_price, list_price, line_discount) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
              invoice_id, line_no, a.row.variant_id, a.row.barcode.value_or(a.row.sku),
              a.description, a.qty, a.price, list_price, a.discount));
  // Must be read right after the insert, since a later insert on the connection would replace it.
  // The override, the stock rows and the cost below all hang on this id.
  const std::int64_t line_id = db.last_insert_rowid();
  bool allow = a.allowed;
  if (a.expiry_approval) {
    TRY(sales::record_expired_override(db, actor, line_id, before.number, a.row.variant_id,
                                       a.description, a.qty, *a.expiry_approval));
    allow = true;
  } else if (a.allowed) {
    TRY(db.exec("UPDATE invoice_lines SET allow_expired = 1 WHERE id = ?1", line_id));
  }
  // Read inside the transaction, so it sees the old units already returned. The plan it gives is
  // the one apply_take carries out below, with no stock write in between.
  TRY(sales::LineAvailability avail,
      sales::line_availability(db, a.row.variant_id, a.qty, allow, today));
  if (!allow && avail.expired_would_help) {
    // Checked before the transaction on the same figures; kept as a guard.
    return fail(CoreError::override_required(
        Permission::OverrideExpiry, fmt::format("بيع «{}» من دفعة منتهية الصلاحية", a.description)));
  }
  TRY(sales::check_stock(db, avail, a.description));
  TRY(products::Variant variant, products::get_variant(db, a.row.variant_id));
  TRY(stock::StockTakeResult take, stock::apply_take(db, actor, variant, avail.plan,
                                                     stock::MovementKind::Sale, "", "", ref));
  // Keeping the sources of each line is what lets a later edit put the units back on the same
  // batches or deficits, through old_stock.
  TRY(sales::insert_line_stock(db, line_id, take.sources));
  // The cost is known only once the stock is taken, so the line is inserted without it and
  // completed here.
  TRY(db.exec("UPDATE invoice_lines SET cost_total = ?1 WHERE id = ?2", take.cost_total, line_id));
  return take.cost_total;
}

// 11. The new lines, each taking its stock again; answers their cost.
Result<std::int64_t> write_new_lines(Db& db, const Actor& actor, std::int64_t invoice_id,
                                     const sales::InvoiceView& before,
                                     const std::vector<Accepted>& lines, const std::string& ref,
                                     time::Date today) {
  std::int64_t cost_total = 0;
  std::int64_t line_no = 0;
  for (const auto& a : lines) {
    // Lines are numbered from 1 in the order of the input. The first failure ends the loop and
    // leaves the transaction uncommitted.
    TRY(std::int64_t cost, write_new_line(db, actor, invoice_id, ++line_no, before, a, ref, today));
    TRY(cost_total, money::add(cost_total, cost));
  }
  return cost_total;
}

// 13. Money moved only when some method changed; then it is today's
// drawer of the editor that gains or gives it.
Result<std::optional<std::int64_t>> drawer_of_edit(Db& db, const Actor& actor,
                                                   const MethodAmounts& next,
                                                   const MethodAmounts& old) {
  std::optional<std::int64_t> shift_id;
  // With an unchanged split there is no money to book, so an open shift is noted if there is one
  // and none is opened for it; the result may then be empty. A changed split must have a shift,
  // because its money rows are counted by shift in cash_edits_in_shift.
  if (next == old) {
    TRY(auto open, shifts::open_shift_of_device(db, actor.device));
    if (open) shift_id = open->id;
  } else {
    TRY(shift_id, shifts::ensure_open_shift(db, actor));
  }
  return shift_id;
}

// 14. The invoice's cost and paid figures.
Status write_paid_totals(Db& db, std::int64_t invoice_id, const sales::InvoiceView& before,
                         const MethodAmounts& next, std::int64_t cost_total,
                         const sales::InvoiceTotals& totals) {
  TRY(std::int64_t paid, paid_with_prepaid(next, before));
  // The rounding keeps its sign: 10000 paid on a total of 10020 stores -20. The total comes from
  // the respread lines, so this has to run after respread_discount.
  return db.exec("UPDATE invoices SET cost_total = ?1, paid_total = ?2, credit_amount = ?3, "
                 "cash_rounding = ?4 WHERE id = ?5",
                 cost_total, paid, next.credit, paid - totals.total, invoice_id);
}

// 15-17. The record of the edit and its money rows.
Status record_edit(Db& db, const Actor& actor, const sales::InvoiceView& before,
                   const sales::InvoiceView& after, const MethodAmounts& old,
                   const MethodAmounts& next, const std::string& reason,
                   std::optional<std::int64_t> shift_id) {
  const std::int64_t invoice_id = before.id;
  const std::string now = time::now_rfc3339();
  TRY(db.exec("INSERT INTO invoice_edits (invoice_id, total_before, total_after, before, after, "
              "reason, shift_id, device, user_id, user_name, at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
              invoice_id, before.total, after.total, snapshot(before, old).dump(),
              snapshot(after, next).dump(), reason, shift_id, actor.device, actor.user_id,
              actor.user_name, now));
  const std::int64_t edit_id = db.last_insert_rowid();
  // Just the differences are stored. Moving 4000 of a 10000 cash sale to the card gives cash -4000
  // and card 4000, after which paid_by_method answers 6000 and 4000. The next edit starts from
  // those figures, so a row holding a full amount instead of a difference would count money twice.
  const std::pair<std::string_view, std::int64_t> deltas[] = {
      {"cash", next.cash - old.cash},
      {"card", next.card - old.card},
      {"wallet", next.wallet - old.wallet},
      {"credit", next.credit - old.credit}};
  for (const auto& [method, delta] : deltas) {
    // A method that did not change gets no row, so an edit of the lines alone can leave a history
    // entry with no money rows.
    if (delta == 0) continue;
    TRY(db.exec("INSERT INTO sale_edit_payments (edit_id, invoice_id, method, amount, shift_id, at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                edit_id, invoice_id, method, delta, shift_id, now));
  }
  return {};
}

// 18. The credit of the old and the new customer spread again.
Status reallocate_credits(Db& db, const sales::InvoiceView& before,
                          const std::optional<customers::Customer>& customer) {
  // Runs after the invoice has its new customer and credit amount, so the new spread can work from
  // them. This sale's old allocations go first, since they may belong to a customer it no longer
  // has.
  TRY(db.exec("DELETE FROM credit_allocations WHERE invoice_id = ?1", before.id));
  // A set, so that a sale that keeps its customer is spread once and not twice. With neither an
  // old nor a new customer the loop does nothing.
  std::set<std::int64_t> to_allocate;
  if (before.customer_id) to_allocate.insert(*before.customer_id);
  if (customer) to_allocate.insert(customer->id);
  for (std::int64_t c : to_allocate) {
    TRY(customers::allocate_credits(db, c));
  }
  return {};
}

// 19. The audit entry.
Status audit_edit(Db& db, const Actor& actor, const sales::InvoiceView& before,
                  const sales::InvoiceView& after, const MethodAmounts& old,
                  const AcceptedEdit& e, const std::string& reason,
                  const overrides::Approval& approval,
                  const std::optional<overrides::Approval>& credit_approval) {
  // True when at least one line holds a fresh expiry approval; lines allowed because the old sale
  // already sold the variant expired do not count.
  const bool expired_pin = std::any_of(e.lines.begin(), e.lines.end(),
                                       [](const Accepted& a) { return a.expiry_approval.has_value(); });
  json details = {{"total_before", before.total},
                  {"total_after", after.total},
                  {"cash_delta", e.next.cash - old.cash},
                  {"credit_delta", e.next.credit - old.credit},
                  {"reason", reason},
                  {"expired_pin", expired_pin}};
  if (credit_approval) details["credit_approved_by"] = credit_approval->approved_by;
  TRY(audit::record(db, actor, "sale.edited", "invoice", std::to_string(before.number),
                    overrides::with_approval(approval, details)));
  return {};
}

}  // namespace

// The steps before the transaction write nothing to the sale itself, so a refusal there leaves it
// as it was. The pin is one optional value offered to each of the approvals in turn.
Result<sales::InvoiceView> edit_paid_sale(Db& db, const Actor& actor, std::int64_t invoice_id,
                                          const SaleEditInput& in,
                                          std::optional<std::string_view> pin, time::Date today) {
  TRY(sales::InvoiceView before, editable_sale(db, invoice_id, today));  // no return on it
  TRY(overrides::Approval approval, approve_edit(db, actor, pin, before.number));  // the right first
  TRY(AcceptedEdit edit, accepted_edit(db, in, before, today));  // every problem at once
  // 5-6. What was paid so far, and the customer's credit limit.
  TRY(MethodAmounts old, paid_by_method(db, invoice_id));
  TRY(auto credit_approval, approve_credit(db, actor, edit, before, old, pin));
  // Expiry approvals, also before the transaction: a wrong PIN is counted
  // and nothing is rolled back around it.
  TRY(std::vector<OldStock> old_rows, old_stock(db, invoice_id));
  TRY(approve_expired_lines(db, actor, edit.lines, before, old_rows, pin, today));

  // 7. One transaction for everything the edit writes.
  TRY(Tx tx, db.begin());
  // The return of the old units and the taking of the new ones carry this same reference, so the
  // stock movements of the edit can be found under the invoice number.
  const std::string ref = fmt::format("invoice:{}", before.number);
  TRY(remove_old_lines(db, actor, invoice_id, old_rows, ref));
  TRY(write_customer_and_discount(db, invoice_id, in, edit));
  TRY(std::int64_t cost_total, write_new_lines(db, actor, invoice_id, before, edit.lines, ref, today));
  // 12. Shares, nets and totals.
  TRY(sales::InvoiceTotals totals, sales::respread_discount(db, invoice_id));
  TRY(std::optional<std::int64_t> shift_id, drawer_of_edit(db, actor, edit.next, old));
  TRY(write_paid_totals(db, invoice_id, before, edit.next, cost_total, totals));
  // Read back from the database after the totals and paid figures are written, so the after
  // snapshot and the recorded new total show what was stored and not what was planned.
  TRY(sales::InvoiceView after, sales::invoice_view(db, invoice_id, today));
  const std::string reason = text::clean(in.reason);
  TRY(record_edit(db, actor, before, after, old, edit.next, reason, shift_id));
  TRY(reallocate_credits(db, before, edit.customer));
  TRY(audit_edit(db, actor, before, after, old, edit, reason, approval, credit_approval));
  TRY(tx.commit());
  // Read again because the credit allocations were redone after the earlier view was taken.
  return sales::invoice_view(db, invoice_id, today);
}

}  // namespace tarvo::sale_edit
