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


struct Selected {
  const sales::InvoiceLine* line = nullptr;
  std::int64_t qty = 0;
};

// floor(net x (r + q) / Q) - floor(net x r / Q): the parts of a line add up
// to its net total exactly.
std::int64_t refund_part(std::int64_t net, std::int64_t before, std::int64_t now, std::int64_t whole) {
  if (whole <= 0) return 0;
  auto fl = [&](std::int64_t part) {
    const __int128 num = static_cast<__int128>(net) * part;
    __int128 q = num / whole;
    if (num % whole != 0 && num < 0) --q;
    return q;
  };
  return static_cast<std::int64_t>(fl(before + now) - fl(before));
}

std::optional<std::string_view> key_of(const ReturnInput& in) {
  if (!in.request_key || in.request_key->empty()) return std::nullopt;
  return std::string_view(*in.request_key);
}

}  // namespace

Result<sales::InvoiceView> create_return(Db& db, const Actor& actor, const ReturnInput& in,
                                         std::optional<std::string_view> pin, time::Date today) {
  // 1. A repeated request answers the return it made, and only to its
  // sender for the sale it was made against.
  TRY(auto known, sales::check_request_key(db, actor, key_of(in), "return", in.sale_id));
  if (known) return sales::invoice_view(db, *known, today);

  // 2. The sale.
  TRY(sales::InvoiceView sale, sales::invoice_view(db, in.sale_id, today));
  if (sale.kind != sales::InvoiceKind::Sale || sale.status != sales::InvoiceStatus::Completed) {
    return fail(CoreError::conflict(std::string(kNotCompletedSale)));
  }

  // 3. The input, every problem at once. Entries naming one line share its
  // returnable quantity.
  std::vector<FieldError> errors;
  std::vector<Selected> selected;
  std::map<std::int64_t, std::int64_t> taken;  // sold line id -> units of this request
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    const auto& e = in.lines[i];
    const std::string field = fmt::format("lines.{}.qty", i);
    auto qty = error::collect_field(errors, field, products::parse_qty(e.qty, field));
    if (!qty || *qty == 0) continue;
    const sales::InvoiceLine* line = nullptr;
    for (const auto& l : sale.lines) {
      if (l.id == e.line_id) line = &l;
    }
    if (!line) {
      error::push_field(errors, field, "السطر ده مش في الفاتورة.");
      continue;
    }
    const std::int64_t left = line->qty - line->returned_qty - taken[line->id];
    if (*qty > left) {
      error::push_field(errors, field, fmt::format("أقصى كمية ترجع من الصنف ده {}.", left));
      continue;
    }
    taken[line->id] += *qty;
    selected.push_back({line, *qty});
  }
  if (selected.empty() && errors.empty()) {
    error::push_field(errors, "lines", "اختار صنف واحد على الأقل واكتب الكمية اللي راجعة.");
  }
  const PaymentMethod method = in.refund_method;
  if (method == PaymentMethod::Credit && !sale.customer_id) {
    error::push_field(errors, "refund_method",
                      "الفاتورة دي مش على اسم عميل، فمينفعش ترجع الفلوس على حسابه. اختار كاش أو استبدال.");
  }
  if (method != PaymentMethod::Credit && sale.customer_id && sale.credit_due > 0) {
    error::push_field(errors, "refund_method",
                      fmt::format("الفاتورة دي لسه عليها {} ج.م آجل مدفعتش. رجّع قيمة المرتجع على حساب العميل.",
                                  money::format_plain(sale.credit_due)));
  }
  if (text::code_points(in.reason) > 200) {
    error::push_field(errors, "reason", "السبب طويل أوي (200 حرف بالكتير).");
  }
  TRY(error::check_fields(errors));

  // 4. The right, or the owner's PIN, before anything is written.
  TRY(overrides::Approval approval,
      overrides::authorize(db, actor, permissions::Permission::ProcessReturns, false, pin,
                           fmt::format("مرتجع من الفاتورة رقم {}", sale.number)));
  TRY(settings::SalesSettings settings, settings::load_sales_settings(db));

  TRY(Tx tx, db.begin());
  TRY(std::int64_t shift_id, shifts::ensure_open_shift(db, actor));
  TRY(std::int64_t return_id,
      sales::new_invoice(db, actor, sales::InvoiceKind::Return, sales::InvoiceStatus::Completed));
  TRY(std::int64_t number, sales::invoice_number(db, return_id));
  const std::string ref = fmt::format("return:{}", number);

  std::int64_t refund = 0, subtotal = 0, cost = 0, set_aside = 0;
  std::map<std::int64_t, std::int64_t> done;  // units of this request already returned per line
  std::int64_t line_no = 0;
  for (const auto& s : selected) {
    const sales::InvoiceLine& sold = *s.line;
    const std::int64_t before = sold.returned_qty + done[sold.id];
    const std::int64_t part = refund_part(sold.net_total, before, s.qty, sold.qty);
    {
      TRY(Stmt st, db.cached(
          "INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, description, qty, "
          "unit_price, list_price, net_total, source_line_id) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
      TRY(st.bind(return_id, ++line_no, sold.variant_id, sold.item_code, sold.description, s.qty,
                  sold.unit_price, sold.list_price, part, sold.id));
      TRY(st.run());
    }
    const std::int64_t line_id = db.last_insert_rowid();
    TRY(auto allocations, line_allocations(db, sold.id));
    std::int64_t left = s.qty, line_cost = 0;
    for (const auto& a : allocations) {
      if (left == 0) break;
      const std::int64_t t = std::min(a.available, left);
      TRY(std::int64_t aside, put_back_allocation(db, actor, line_id, sold.variant_id, a, t, ref, today));
      set_aside += aside;
      TRY(std::int64_t c, money::mul(t, a.unit_cost));
      if (__builtin_add_overflow(line_cost, c, &line_cost)) {
        return fail(CoreError::internal("cost overflow"));
      }
      left -= t;
    }
    TRY(db.exec("UPDATE invoice_lines SET cost_total = ?1 WHERE id = ?2", line_cost, line_id));
    TRY(db.exec("UPDATE invoice_lines SET returned_qty = returned_qty + ?1 WHERE id = ?2", s.qty,
                sold.id));
    done[sold.id] += s.qty;
    if (__builtin_add_overflow(refund, part, &refund)) {
      return fail(CoreError::internal("total overflow"));
    }
    TRY(std::int64_t gross, money::mul(sold.unit_price, s.qty));
    TRY(subtotal, money::add(subtotal, gross));
    if (__builtin_add_overflow(cost, line_cost, &cost)) {
      return fail(CoreError::internal("cost overflow"));
    }
  }

  const std::int64_t paid =
      method == PaymentMethod::Cash ? round_cash(refund, sales::cash_step(settings.cash_rounding)) : refund;
  TRY(sales::insert_payment(db, return_id, method, paid));
  TRY(db.exec(
      "UPDATE invoices SET reference_invoice_id = ?1, shift_id = ?2, completed_at = ?3, "
      "completed_by_name = ?4, completed_by = created_by, subtotal = ?5, discount_total = ?6, "
      "total = ?7, cash_rounding = ?8, paid_total = ?9, cost_total = ?10, note = ?11, "
      "customer_name = ?12, customer_phone = ?13, customer_id = ?14, credit_amount = ?15 "
      "WHERE id = ?16",
      sale.id, shift_id, time::now_rfc3339(), actor.user_name, subtotal, subtotal - refund, refund,
      refund - paid, paid, cost, text::clean(in.reason), sale.customer_name,
      sale.customer_phone, sale.customer_id, method == PaymentMethod::Credit ? refund : 0,
      return_id));

  if (method == PaymentMethod::Credit && sale.customer_id) {
    TRY(customers::record_return_credit(db, actor, *sale.customer_id, return_id, refund));
  } else if (method == PaymentMethod::Exchange) {
    TRY(attach_exchange_credit(db, actor, return_id, refund));
  }
  TRY(sales::chain_completed_uuid(db, return_id));
  TRY(sales::store_request_key(db, actor, key_of(in), "return", return_id, in.sale_id));
  json details = {{"sale", sale.number},
                  {"refund", refund},
                  {"method", std::string(sales::payment_method_text(method))},
                  {"not_sellable_qty", set_aside}};
  TRY(audit::record(db, actor, "return.processed", "invoice", std::to_string(number),
                    overrides::with_approval(approval, details)));
  TRY(tx.commit());
  return sales::invoice_view(db, return_id, today);
}

}  // namespace tarvo::returns
