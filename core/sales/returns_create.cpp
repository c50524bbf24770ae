// Creating a return: validation and approval first, then one transaction.
#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/cash/shifts.h"
#include "core/catalog/products.h"
#include "core/parties/customers.h"
#include "core/people/overrides.h"
#include "core/sales/returns.h"
#include "core/shop/audit.h"
#include "core/shop/settings.h"

namespace tarvo::returns {

using json = nlohmann::json;

namespace {


// Turns a return request into a completed return invoice. create_return first answers repeated
// requests, then loads the sale, collects the input errors and gets approval, all before its
// transaction. Inside it, write_return_lines writes the lines and puts units back, and its sums
// feed the payment, the invoice totals, the customer's account or exchange credit, and the audit
// entry. Selected points into the lines of the loaded sale, so that view must stay alive and
// unchanged until the lines are written.
struct Selected {
  const sales::InvoiceLine* line = nullptr;
  std::int64_t qty = 0;
};

// floor(net x (r + q) / Q) - floor(net x r / Q): the parts of a line add up
// to its net total exactly.
std::int64_t refund_part(std::int64_t net, std::int64_t before, std::int64_t now, std::int64_t whole) {
  if (whole <= 0) return 0;
  // Division truncates toward zero, so a negative result with a remainder is lowered by one to get
  // a true floor. The product is taken in 128 bits because net times part may not fit in 64.
  auto fl = [&](std::int64_t part) {
    const __int128 num = static_cast<__int128>(net) * part;
    __int128 q = num / whole;
    if (num % whole != 0 && num < 0) --q;
    return q;
  };
  // Taking differences of running floors hands the remainder to a later return. A net of 100 for 3
  // units returned one at a time refunds 33, then 66 - 33 = 33, then 100 - 66 = 34.
  return static_cast<std::int64_t>(fl(before + now) - fl(before));
}

std::optional<std::string_view> key_of(const ReturnInput& in) {
  // An empty key counts as no key. The view returned points into the request's own string, so the
  // input must outlive it.
  if (!in.request_key || in.request_key->empty()) return std::nullopt;
  return std::string_view(*in.request_key);
}

// 2. The sale: a completed one.
Result<sales::InvoiceView> returnable_sale(Db& db, std::int64_t sale_id, time::Date today) {
  TRY(sales::InvoiceView sale, sales::invoice_view(db, sale_id, today));
  if (sale.kind != sales::InvoiceKind::Sale || sale.status != sales::InvoiceStatus::Completed) {
    return fail(CoreError::conflict(std::string(kNotCompletedSale)));
  }
  return sale;
}

// The lines the request names with their quantities. Entries naming one
// line share its returnable quantity.
std::vector<Selected> selected_lines(std::vector<FieldError>& errors, const ReturnInput& in,
                                     const sales::InvoiceView& sale) {
  std::vector<Selected> selected;
  std::map<std::int64_t, std::int64_t> taken;  // sold line id -> units of this request
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    const auto& e = in.lines[i];
    const std::string field = fmt::format("lines.{}.qty", i);
    auto qty = error::collect_field(errors, field, products::parse_qty(e.qty, field));
    // Skipped before the line is looked up, so a zero entry raises no error even when its line id
    // is not on the sale. A quantity that could not be parsed has its error collected and is
    // skipped too.
    if (!qty || *qty == 0) continue;
    const sales::InvoiceLine* line = nullptr;
    for (const auto& l : sale.lines) {
      if (l.id == e.line_id) line = &l;
    }
    if (!line) {
      error::push_field(errors, field, "السطر ده مش في الفاتورة.");
      continue;
    }
    // Example: 5 sold, 1 returned earlier, and a first entry for 3 leaves 5 - 1 - 3 = 1, so a
    // second entry for 2 on the same line is refused. The map starts a line it has not seen at 0.
    const std::int64_t left = line->qty - line->returned_qty - taken[line->id];
    if (*qty > left) {
      error::push_field(errors, field, fmt::format("أقصى كمية ترجع من الصنف ده {}.", text::grouped(left)));
      continue;
    }
    // Counted after the checks, so a refused entry does not use up quantity for later entries of
    // the same line.
    taken[line->id] += *qty;
    selected.push_back({line, *qty});
  }
  // Asks for a selection only when nothing else went wrong; a mistyped quantity already has its
  // own message.
  if (selected.empty() && errors.empty()) {
    error::push_field(errors, "lines", "اختار صنف واحد على الأقل واكتب الكمية اللي راجعة.");
  }
  return selected;
}

// To the account only on a customer's sale; on a sale with unpaid credit
// only to the account.
void check_refund_method(std::vector<FieldError>& errors, PaymentMethod method,
                         const sales::InvoiceView& sale) {
  if (method == PaymentMethod::Credit && !sale.customer_id) {
    error::push_field(errors, "refund_method",
                      "الفاتورة دي مش على اسم عميل، فمينفعش ترجع الفلوس على حسابه. اختار كاش أو استبدال.");
  }
  // Handing out cash or exchange value here would pay for goods the customer still owes for.
  if (method != PaymentMethod::Credit && sale.customer_id && sale.credit_due > 0) {
    error::push_field(errors, "refund_method",
                      fmt::format("الفاتورة دي لسه عليها {} ج.م آجل مدفعتش. رجّع قيمة المرتجع على حساب العميل.",
                                  money::format_plain(sale.credit_due)));
  }
}

// 3. The input, every problem at once.
Result<std::vector<Selected>> accepted_return(const ReturnInput& in, const sales::InvoiceView& sale) {
  std::vector<FieldError> errors;
  std::vector<Selected> selected = selected_lines(errors, in, sale);
  check_refund_method(errors, in.refund_method, sale);
  // Counts code points and not bytes, since an Arabic letter takes two bytes in UTF-8 and would
  // halve the limit.
  if (text::code_points(in.reason) > 200) {
    error::push_field(errors, "reason", "السبب طويل أوي (200 حرف بالكتير).");
  }
  // The selection may be partial when there are errors, so this has to fail before it is handed
  // on.
  TRY(error::check_fields(errors));
  return selected;
}

// 4. The right, or the owner's PIN, before anything is written.
Result<overrides::Approval> approve_return(Db& db, const Actor& actor,
                                           std::optional<std::string_view> pin,
                                           std::int64_t sale_number) {
  // The approval is kept by the caller and ends up in the audit entry, which is written much later
  // inside the transaction.
  return overrides::authorize(db, actor, permissions::Permission::ProcessReturns, false, pin,
                              fmt::format("مرتجع من الفاتورة رقم {}", sale_number));
}

// What one returned line gave back.
struct ReturnedLine {
  std::int64_t refund = 0;
  std::int64_t cost = 0;
  std::int64_t set_aside = 0;
};

// The sums of the return's lines.
struct ReturnSums {
  std::int64_t refund = 0;
  std::int64_t subtotal = 0;
  std::int64_t cost = 0;
  std::int64_t set_aside = 0;
};

// The units back onto the allocations they were sold from, newest first.
Status put_back_units(Db& db, const Actor& actor, std::int64_t line_id,
                      const sales::InvoiceLine& sold, std::int64_t qty, const std::string& ref,
                      time::Date today, ReturnedLine& out) {
  // Read anew for each return line. When a request names one sold line twice, the second pass sees
  // the stock rows the first has just written and does not give the same units back again.
  TRY(auto allocations, line_allocations(db, sold.id));
  std::int64_t left = qty;
  for (const auto& a : allocations) {
    if (left == 0) break;
    // Takes what the newest allocation can hold and carries the rest to the next. Returning 5 with
    // 2 available at cost 700 and then 10 at 650 takes 2 and 3, for a cost of 1400 + 1950 = 3350.
    const std::int64_t t = std::min(a.available, left);
    TRY(std::int64_t aside, put_back_allocation(db, actor, line_id, sold.variant_id, a, t, ref, today));
    out.set_aside += aside;
    TRY(std::int64_t c, money::mul(t, a.unit_cost));
    if (__builtin_add_overflow(out.cost, c, &out.cost)) {
      return fail(CoreError::internal("cost overflow"));
    }
    left -= t;
  }
  return {};
}

// One return line, its units back and the sold line's returned quantity
// raised; `before` is what was returned of the sold line until now.
Result<ReturnedLine> write_return_line(Db& db, const Actor& actor, std::int64_t return_id,
                                       std::int64_t line_no, const Selected& s,
                                       std::int64_t before, const std::string& ref,
                                       time::Date today) {
  const sales::InvoiceLine& sold = *s.line;
  ReturnedLine out;
  out.refund = refund_part(sold.net_total, before, s.qty, sold.qty);
  {
    // The line goes in before its stock because the stock rows need its id, and source_line_id
    // must be set by then for line_allocations to find those rows.
    TRY(Stmt st, db.cached(
        "INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, description, qty, "
        "unit_price, list_price, net_total, source_line_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
    TRY(st.bind(return_id, line_no, sold.variant_id, sold.item_code, sold.description, s.qty,
                sold.unit_price, sold.list_price, out.refund, sold.id));
    TRY(st.run());
  }
  // Must be read right after the insert: putting units back inserts more rows, and the value would
  // then belong to one of them.
  const std::int64_t line_id = db.last_insert_rowid();
  TRY(put_back_units(db, actor, line_id, sold, s.qty, ref, today, out));
  // The cost is known only once the units have been spread over their allocations, hence a second
  // write to the line.
  TRY(db.exec("UPDATE invoice_lines SET cost_total = ?1 WHERE id = ?2", out.cost, line_id));
  // Raised by the quantity of this entry, so that the next return of the sale starts its limit and
  // its refund share from here.
  TRY(db.exec("UPDATE invoice_lines SET returned_qty = returned_qty + ?1 WHERE id = ?2", s.qty,
              sold.id));
  return out;
}

Result<ReturnSums> write_return_lines(Db& db, const Actor& actor, std::int64_t return_id,
                                      const std::vector<Selected>& selected,
                                      const std::string& ref, time::Date today) {
  ReturnSums sums;
  // The sale was loaded before anything was written, so sold.returned_qty does not move during the
  // loop and this map adds what has. For 3 units with a net of 100, entries of 1 and 2 refund 33
  // and 67; without the map the second would refund 66.
  std::map<std::int64_t, std::int64_t> done;  // units of this request already returned per line
  std::int64_t line_no = 0;
  for (const auto& s : selected) {
    const sales::InvoiceLine& sold = *s.line;
    const std::int64_t before = sold.returned_qty + done[sold.id];
    TRY(ReturnedLine line, write_return_line(db, actor, return_id, ++line_no, s, before, ref, today));
    sums.set_aside += line.set_aside;
    done[sold.id] += s.qty;
    if (__builtin_add_overflow(sums.refund, line.refund, &sums.refund)) {
      return fail(CoreError::internal("total overflow"));
    }
    // Uses the sold unit price before any discount, and checked arithmetic so that an overflow
    // fails the return instead of wrapping.
    TRY(std::int64_t gross, money::mul(sold.unit_price, s.qty));
    TRY(sums.subtotal, money::add(sums.subtotal, gross));
    if (__builtin_add_overflow(sums.cost, line.cost, &sums.cost)) {
      return fail(CoreError::internal("cost overflow"));
    }
  }
  return sums;
}

// The refund paid by its method and the return invoice completed.
Status complete_return_invoice(Db& db, const Actor& actor, std::int64_t return_id,
                               const sales::InvoiceView& sale, const ReturnInput& in,
                               std::int64_t shift_id, const ReturnSums& sums, std::int64_t paid) {
  const PaymentMethod method = in.refund_method;
  const std::int64_t refund = sums.refund, subtotal = sums.subtotal;
  TRY(sales::insert_payment(db, return_id, method, paid));
  // The amounts have to agree with each other: with a subtotal of 1500, a refund of 1230 and 1250
  // paid in cash, the discount is 270, the total 1230 and the rounding -20. credit_amount holds
  // the refund when it goes to the account and 0 otherwise. The customer fields are copied from
  // the sale.
  return db.exec(
      "UPDATE invoices SET reference_invoice_id = ?1, shift_id = ?2, completed_at = ?3, "
      "completed_by_name = ?4, completed_by = created_by, subtotal = ?5, discount_total = ?6, "
      "total = ?7, cash_rounding = ?8, paid_total = ?9, cost_total = ?10, note = ?11, "
      "customer_name = ?12, customer_phone = ?13, customer_id = ?14, credit_amount = ?15 "
      "WHERE id = ?16",
      sale.id, shift_id, time::now_rfc3339(), actor.user_name, subtotal, subtotal - refund, refund,
      refund - paid, paid, sums.cost, text::clean(in.reason), sale.customer_name,
      sale.customer_phone, sale.customer_id, method == PaymentMethod::Credit ? refund : 0,
      return_id);
}

// A refund to the account pays the customer's credit; an exchange waits on
// the device's open sale.
Status pass_refund_on(Db& db, const Actor& actor, PaymentMethod method,
                      const sales::InvoiceView& sale, std::int64_t return_id, std::int64_t refund) {
  // Both branches pass on the unrounded refund. Any other method needs no step here, as its
  // payment row is already written.
  if (method == PaymentMethod::Credit && sale.customer_id) {
    return customers::record_return_credit(db, actor, *sale.customer_id, return_id, refund);
  }
  if (method == PaymentMethod::Exchange) {
    return attach_exchange_credit(db, actor, return_id, refund);
  }
  return {};
}

Status audit_return(Db& db, const Actor& actor, const sales::InvoiceView& sale,
                    std::int64_t number, PaymentMethod method, const ReturnSums& sums,
                    const overrides::Approval& approval) {
  // not_sellable_qty is the number of units set aside, so the log shows when part of a return did
  // not go back to stock.
  json details = {{"sale", sale.number},
                  {"refund", sums.refund},
                  {"method", std::string(sales::payment_method_text(method))},
                  {"not_sellable_qty", sums.set_aside}};
  TRY(audit::record(db, actor, "return.processed", "invoice", std::to_string(number),
                    overrides::with_approval(approval, details)));
  return {};
}

}  // namespace

Result<sales::InvoiceView> create_return(Db& db, const Actor& actor, const ReturnInput& in,
                                         std::optional<std::string_view> pin, time::Date today) {
  // 1. A repeated request answers the return it made, and only to its
  // sender for the sale it was made against.
  TRY(auto known, sales::check_request_key(db, actor, key_of(in), "return", in.sale_id));
  // Answered before validation, because the first request has already raised the returned
  // quantities and the same input might now be refused.
  if (known) return sales::invoice_view(db, *known, today);
  TRY(sales::InvoiceView sale, returnable_sale(db, in.sale_id, today));
  TRY(std::vector<Selected> selected, accepted_return(in, sale));
  // Comes after the input checks, so approval is sought only for a return that passed them.
  TRY(overrides::Approval approval, approve_return(db, actor, pin, sale.number));
  TRY(settings::SalesSettings settings, settings::load_sales_settings(db));

  // From here on an error leaves without reaching the commit, so invoice, lines, stock, payment
  // and credit stand or fall together.
  TRY(Tx tx, db.begin());
  TRY(std::int64_t shift_id, shifts::ensure_open_shift(db, actor));
  // Created as completed and not as open, so attach_exchange_credit, which looks for the device's
  // open invoice, does not pick up the return itself.
  TRY(std::int64_t return_id,
      sales::new_invoice(db, actor, sales::InvoiceKind::Return, sales::InvoiceStatus::Completed));
  TRY(std::int64_t number, sales::invoice_number(db, return_id));
  const std::string ref = fmt::format("return:{}", number);
  TRY(ReturnSums sums, write_return_lines(db, actor, return_id, selected, ref, today));
  const PaymentMethod method = in.refund_method;
  // Only cash is rounded to the step; the other methods pay the exact refund.
  const std::int64_t paid = method == PaymentMethod::Cash
                                ? round_cash(sums.refund, sales::cash_step(settings.cash_rounding))
                                : sums.refund;
  TRY(complete_return_invoice(db, actor, return_id, sale, in, shift_id, sums, paid));
  TRY(pass_refund_on(db, actor, method, sale, return_id, sums.refund));
  // Runs once the invoice's totals, payment and reference to the sale are in place.
  TRY(sales::chain_completed_uuid(db, return_id));
  // Stored in the same transaction as the return, so a failed attempt leaves no key behind and can
  // be sent again with the same one.
  TRY(sales::store_request_key(db, actor, key_of(in), "return", return_id, in.sale_id));
  TRY(audit_return(db, actor, sale, number, method, sums, approval));
  TRY(tx.commit());
  return sales::invoice_view(db, return_id, today);
}

}  // namespace tarvo::returns
