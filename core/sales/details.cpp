// The customer, name, phone, note and price tier of the device's open
// invoice. No audit entry: nothing here moves money or stock.

#include "core/base/text.h"
#include "core/parties/customers.h"
#include "core/sales/sales.h"

namespace tarvo::sales {

namespace {


Result<std::int64_t> require_open(Db& db, const Actor& actor) {
  TRY(auto open, open_invoice_id(db, actor.device));
  if (!open) return fail(CoreError::conflict(std::string(kNoOpen)));
  return *open;
}

PriceTier tier_of_customer(std::string_view text) {
  return parse_price_tier(text).value_or(PriceTier::Retail);
}

}  // namespace

std::optional<PriceTier> parse_price_tier(std::string_view t) {
  if (t == "retail") return PriceTier::Retail;
  if (t == "half_wholesale") return PriceTier::HalfWholesale;
  if (t == "wholesale") return PriceTier::Wholesale;
  return std::nullopt;
}

Result<InvoiceView> set_details(Db& db, const Actor& actor, const DetailsInput& in,
                                time::Date today) {
  LazyCommits lazy(db);  // an open invoice's edit: the cashier scans again if the power goes
  std::vector<FieldError> fields;
  const std::string name = text::clean_name(in.customer_name);
  if (text::code_points(name) > 80) {
    error::push_field(fields, "customer_name", "الاسم طويل أوي (80 حرف بالكتير).");
  }
  auto phone = error::collect_field(fields, "customer_phone", text::check_phone(in.customer_phone));
  // The note's limit counts the text as typed, the stored note is trimmed.
  if (text::code_points(in.note) > 300) {
    error::push_field(fields, "note", "الملاحظة طويلة أوي (300 حرف بالكتير).");
  }
  TRY(error::check_fields(fields));
  TRY(std::int64_t id, require_open(db, actor));

  std::optional<std::int64_t> customer_id;
  std::string stored_name = name;
  std::string stored_phone = *phone;
  if (!phone->empty()) {
    TRY(auto found, customers::find_by_phone(db, *phone));
    if (found) {
      customer_id = found->id;
      stored_phone = found->phone;
      if (stored_name.empty()) stored_name = found->name;
    }
  }
  TRY(db.exec("UPDATE invoices SET customer_id = ?1, customer_name = ?2, customer_phone = ?3, "
              "note = ?4 WHERE id = ?5",
              customer_id, stored_name, stored_phone, text::clean(in.note), id));
  return invoice_view(db, id, today);
}

Result<InvoiceView> set_customer(Db& db, const Actor& actor, const SaleCustomer& in,
                                 time::Date today) {
  LazyCommits lazy(db);  // an open invoice's edit: the cashier scans again if the power goes
  TRY(std::int64_t id, require_open(db, actor));
  // The customer and the prices of that customer's tier change together: a
  // wholesale customer on a cart still priced at retail is never left.
  TRY(Tx tx, db.begin());
  if (in.customer_id) {
    TRY(customers::Customer c, customers::get(db, *in.customer_id));
    TRY(db.exec("UPDATE invoices SET customer_id = ?1, customer_name = ?2, customer_phone = ?3 "
                "WHERE id = ?4",
                c.id, c.name, c.phone, id));
    TRY(apply_price_tier(db, id, tier_of_customer(c.price_tier)));
  } else {
    TRY(db.exec("UPDATE invoices SET customer_id = NULL, customer_name = '', customer_phone = '' "
                "WHERE id = ?1",
                id));
  }
  TRY(tx.commit());
  return invoice_view(db, id, today);
}

Result<InvoiceView> set_price_tier(Db& db, const Actor& actor, PriceTier tier, time::Date today) {
  LazyCommits lazy(db);  // an open invoice's edit: the cashier scans again if the power goes
  TRY(Tx tx, db.begin());
  TRY(auto open, open_invoice_id(db, actor.device));
  std::int64_t id = 0;
  if (open) {
    id = *open;
  } else {
    TRY(id, new_invoice(db, actor, InvoiceKind::Sale, InvoiceStatus::Open));
  }
  TRY(apply_price_tier(db, id, tier));
  TRY(tx.commit());
  return invoice_view(db, id, today);
}

Status apply_price_tier(Db& db, std::int64_t invoice_id, PriceTier tier) {
  const std::string_view key = customers::tier_key(tier);
  TRY(db.exec("UPDATE invoices SET pricing = ?1, price_tier = CASE WHEN ?1 = 'retail' THEN "
              "'retail' ELSE 'wholesale' END WHERE id = ?2",
              key, invoice_id));
  // A price typed by hand (unit price apart from the list price) stays; a
  // percentage line discount follows the new price.
  TRY(db.exec(R"(UPDATE invoice_lines SET unit_price = p.price, list_price = p.price,
    line_discount = CASE WHEN invoice_lines.line_discount_bps IS NULL
      THEN min(invoice_lines.line_discount, invoice_lines.qty * p.price)
      ELSE (invoice_lines.qty * p.price * invoice_lines.line_discount_bps + 5000) / 10000 END
  FROM (SELECT v.id AS variant_id, CASE
      WHEN ?1 = 'wholesale' AND v.wholesale_piasters > 0 THEN v.wholesale_piasters
      WHEN ?1 = 'half_wholesale' AND v.half_wholesale_piasters > 0 THEN v.half_wholesale_piasters
      ELSE v.price_piasters END AS price
    FROM invoice_lines l JOIN variants v ON v.id = l.variant_id WHERE l.invoice_id = ?2) p
  WHERE invoice_lines.invoice_id = ?2 AND invoice_lines.variant_id = p.variant_id
    AND invoice_lines.unit_price = invoice_lines.list_price)",
              key, invoice_id));
  TRY(respread_discount(db, invoice_id));
  return {};
}

}  // namespace tarvo::sales
