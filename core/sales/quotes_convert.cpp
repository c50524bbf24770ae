// A quotation turned into the device's open sale through the ordinary cart
// operations, exactly as a cashier would build it, inside one transaction.

#include <map>
#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/time.h"
#include "core/catalog/products.h"
#include "core/parties/customers.h"
#include "core/sales/quotes.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"

namespace tarvo::quotes {
namespace {

// The tier the sale's lines end at: the quoted customer's, else the one the
// device's open sale already carries (retail for a new one).
Result<sales::PriceTier> final_tier(Db& db, const Quote& q, std::optional<std::int64_t> open) {
  if (q.customer_id) {
    TRY(customers::Customer c, customers::get(db, *q.customer_id));
    return sales::parse_price_tier(c.price_tier).value_or(sales::PriceTier::Retail);
  }
  if (!open) return sales::PriceTier::Retail;
  TRY(auto pricing, db.one<std::string>("SELECT pricing FROM invoices WHERE id = ?1", *open));
  return sales::parse_price_tier(pricing.value_or("retail")).value_or(sales::PriceTier::Retail);
}

}  // namespace

Result<sales::InvoiceView> convert_to_sale(Db& db, const Actor& actor, std::int64_t quote_id,
                                           Date today) {
  TRY(Quote q, get(db, quote_id, today));
  if (q.status != "draft" && q.status != "sent") {
    return fail(CoreError::conflict("العرض ده اتحوّل لفاتورة أو اتلغى."));
  }
  if (q.expired) {
    return fail(CoreError::conflict("العرض ده انتهى. عدّل تاريخه الأول لو لسه ساري."));
  }
  TRY(auto open, sales::open_invoice_id(db, actor.device));
  if (open) {
    TRY(bool has_lines, sales::invoice_has_lines(db, *open));
    if (has_lines) {
      return fail(CoreError::conflict("فيه فاتورة مفتوحة على شاشة البيع. خلّصها أو علّقها الأول."));
    }
  }

  // Every approval is settled here, on the prices the sale will really take
  // once the customer's tier applies, before anything is written.
  std::vector<std::int64_t> ids;
  for (const auto& l : q.lines) ids.push_back(l.variant_id);
  TRY(auto rows, products::rows_for_ids(db, today, ids));
  std::map<std::int64_t, products::VariantRow> by_id;
  for (auto& r : rows) by_id.emplace(r.variant_id, std::move(r));
  TRY(sales::PriceTier tier, final_tier(db, q, open));
  for (const auto& l : q.lines) {
    auto it = by_id.find(l.variant_id);
    if (it == by_id.end()) continue;
    const auto& r = it->second;
    const std::int64_t sale_price = sales::price_at_tier(tier, r.price_piasters,
                                                         r.half_wholesale_piasters,
                                                         r.wholesale_piasters);
    if (sale_price == l.unit_price) continue;
    TRY(bool granted, permissions::is_granted(db, actor, Permission::EditPrices));
    if (!granted) {
      return fail(CoreError::conflict(
          "أسعار العرض مختلفة عن أسعار النهارده. صاحب المحل يحوّله لفاتورة."));
    }
    break;
  }
  if (q.discount > 0) {
    TRY(sales::authorize_discount(db, actor, q.discount, q.subtotal, std::nullopt, "الفاتورة"));
  }

  // One unit: the cart operations nest as savepoints, and any refusal on
  // the way rolls the sale, its number and the quotation back together.
  TRY(Tx tx, db.begin());
  std::optional<sales::InvoiceView> view;
  for (const auto& l : q.lines) {
    TRY(auto v, sales::add_item(db, actor, l.variant_id, l.qty, std::nullopt, today));
    view = std::move(v);
  }
  if (q.customer_id) {
    TRY(auto v, sales::set_customer(db, actor, sales::SaleCustomer{q.customer_id}, today));
    view = std::move(v);
  }
  if (view) {
    const auto sale_lines = view->lines;
    const std::size_t n = std::min(sale_lines.size(), q.lines.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto& s = sale_lines[i];
      const auto& l = q.lines[i];
      if (s.variant_id != l.variant_id || s.unit_price == l.unit_price) continue;
      TRY(auto v, sales::set_line_price(db, actor, s.id, money::format_plain(l.unit_price),
                                        std::nullopt, today));
      view = std::move(v);
    }
  }
  if (q.discount > 0) {
    TRY(auto v, sales::set_invoice_discount(
                    db, actor, sales::DiscountInput{sales::DiscountKind::Amount,
                                                    money::format_plain(q.discount)},
                    std::nullopt, today));
    view = std::move(v);
  }
  if (!view) return fail(empty_quote());
  TRY(db.exec("UPDATE quotations SET status = 'converted', invoice_id = ?1, updated_at = ?2 "
              "WHERE id = ?3",
              view->id, time::now_rfc3339(), quote_id));
  TRY(audit::record(db, actor, "quote.convert", "quotation", std::to_string(quote_id),
                    nlohmann::json{{"invoice", view->number}}));
  TRY(tx.commit());
  return std::move(*view);
}

}  // namespace tarvo::quotes
