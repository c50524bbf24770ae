/*
 * Turns customer, supplier, opening balance and purchase records into the JSON the API answers
 * with. Everything is copied from the record passed in: no sums are worked out, no database is
 * read and no state is kept. Single records have their own converter, which the lists, pages and
 * statements call for nested records, so a changed key shows up in all of them. Nearly all the
 * functions return ordered_json, which keeps the keys in the order written here; that order is
 * part of the output, so moving a line changes the answer's text.
 */
#include "api/accounts_json.h"

#include <nlohmann/json.hpp>

#include "api/frame/form_writers.h"
#include "api/partners_json.h"
#include "core/base/time.h"
#include "core/sales/sales.h"
#include "core/shop/shop.h"

namespace tarvo::api::routes {

using forms::each;
using forms::opt;
using forms::opt_date;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// One field list for both JSON types: the customer card needs json, the other answers
// ordered_json. J appears only in the return type, so callers have to name it, as in
// aging<json>(a).
template <class J>
J aging(const customers::Aging& a) {
  return J{{"current", a.current}, {"days_31_60", a.days_31_60}, {"over_60", a.over_60}};
}

template <class J>
J open_debt(const customers::OpenDebt& d) {
  // The invoice id, opening id and number are each optional, so a reader must be ready for any of
  // them to be absent. The due amount is the record's own, not paid subtracted from amount here.
  return J{{"invoice_id", opt<J>(d.invoice_id)}, {"opening_id", opt<J>(d.opening_id)},
           {"number", opt<J>(d.number)},         {"completed_at", d.completed_at},
           {"amount", d.amount},                 {"paid", d.paid},
           {"due", d.due},                       {"age_days", d.age_days},
           {"kind", d.kind}};
}

ordered_json source_json(const std::optional<MoneySource>& s) {
  // A default-built ordered_json is null, so an entry without a source keeps its key with the
  // value null. Both arms are spelled as ordered_json because the conditional needs one common
  // type.
  return s ? ordered_json(money_source_key(*s)) : ordered_json();
}

}  // namespace

// ---- Customers ----

ordered_json customer_page_json(const customers::CustomerPage& p) {
  // The total is the record's own count, not the size of items, which holds just this page.
  return ordered_json{{"items", each<ordered_json>(p.items, customer_json)},
                      {"total", p.total},
                      {"page", p.page},
                      {"per_page", p.per_page}};
}

// Returns plain json, which sorts keys by name, so the card goes out as aging, customer,
// open_invoices whatever the order below. Despite its key, open_invoices takes every OpenDebt
// passed in, including those that carry an opening_id.
json serialize_customer_card(const customers::Customer& c, const customers::Aging& a,
                             const std::vector<customers::OpenDebt>& debts) {
  return json{{"customer", serialize_customer(c)},
              {"aging", aging<json>(a)},
              {"open_invoices", each<json>(debts, open_debt<json>)}};
}

// Gives other files access to the aging layout, since the template itself is in the unnamed
// namespace and cannot be reached from outside.
ordered_json aging_json(const customers::Aging& a) { return aging<ordered_json>(a); }

ordered_json payment_receipt_json(const customers::PaymentReceipt& r) {
  auto allocation = [](const customers::ReceiptAllocation& a) {
    return ordered_json{{"invoice_id", opt<ordered_json>(a.invoice_id)},
                        {"opening_id", opt<ordered_json>(a.opening_id)},
                        {"number", opt<ordered_json>(a.number)},
                        {"amount", a.amount}};
  };
  // The method goes through the same text function as in the customer statement, so a payment
  // reads alike in both.
  return ordered_json{{"credit_id", r.credit_id},
                      {"amount", r.amount},
                      {"method", sales::payment_method_text(r.method)},
                      {"allocations", each<ordered_json>(r.allocations, allocation)},
                      {"balance_after", r.balance_after},
                      {"customer", customer_json(r.customer)}};
}

ordered_json customer_statement_json(const customers::CustomerStatement& s) {
  auto entry = [](const customers::StatementEntry& e) {
    // Not every entry has a method; the optional is read only when set, and null is written
    // otherwise. The running balance was worked out before and is passed on per entry.
    return ordered_json{
        {"at", e.at},
        {"kind", customers::statement_kind_key(e.kind)},
        {"number", opt<ordered_json>(e.number)},
        {"invoice_id", opt<ordered_json>(e.invoice_id)},
        {"method", e.method ? ordered_json(sales::payment_method_text(*e.method)) : ordered_json()},
        {"note", e.note},
        {"debit", e.debit},
        {"credit", e.credit},
        {"balance", e.balance}};
  };
  // shop::to_json gives text, which is parsed again so that the shop nests as an object instead of
  // one quoted string. Parsing into ordered_json keeps its keys in their order; malformed text
  // would throw.
  return ordered_json{{"customer", customer_json(s.customer)},
                      {"shop", ordered_json::parse(shop::to_json(s.shop))},
                      {"stamp", opt<ordered_json>(s.stamp)},
                      {"from", opt_date<ordered_json>(s.from)},
                      {"to", opt_date<ordered_json>(s.to)},
                      {"opening", s.opening},
                      {"entries", each<ordered_json>(s.entries, entry)},
                      {"total_debit", s.total_debit},
                      {"total_credit", s.total_credit},
                      {"closing", s.closing},
                      {"aging", aging<ordered_json>(s.aging)},
                      {"generated_at", s.generated_at}};
}

ordered_json debtor_list_json(const customers::DebtorList& l) {
  auto row = [](const customers::Debtor& d) {
    return ordered_json{{"customer", customer_json(d.customer)},
                        {"aging", aging<ordered_json>(d.aging)},
                        {"oldest_days", d.oldest_days},
                        {"open_count", d.open_count}};
  };
  // The totals have the same shape as a row's aging and come ready from the list; they are not
  // added up from the rows here.
  return ordered_json{{"rows", each<ordered_json>(l.rows, row)},
                      {"totals", aging<ordered_json>(l.totals)}};
}

// ---- Suppliers ----

ordered_json supplier_json(const suppliers::Supplier& s) {
  return ordered_json{{"id", s.id},         {"name", s.name},       {"phone", s.phone},
                      {"note", s.note},     {"balance", s.balance}, {"created_at", s.created_at}};
}

ordered_json suppliers_json(const std::vector<suppliers::Supplier>& list) {
  return each<ordered_json>(list, supplier_json);
}

// A payment always has a source, so its key is written directly. The supplier statement, where it
// is optional, goes through source_json and yields the same text for the same source.
ordered_json supplier_payment_json(const suppliers::SupplierPayment& p) {
  return ordered_json{{"id", p.id},
                      {"supplier_id", p.supplier_id},
                      {"amount", p.amount},
                      {"source", money_source_key(p.source)},
                      {"purchase_id", opt<ordered_json>(p.purchase_id)},
                      {"user_name", p.user_name},
                      {"note", p.note},
                      {"created_at", p.created_at}};
}

ordered_json supplier_statement_json(const suppliers::SupplierStatement& s) {
  // Unlike in the customer statement, kind is written just as the record holds it, with no key
  // function in between.
  auto entry = [](const suppliers::StatementEntry& e) {
    return ordered_json{{"at", e.at},
                        {"kind", e.kind},
                        {"number", opt<ordered_json>(e.number)},
                        {"ref_id", opt<ordered_json>(e.ref_id)},
                        {"supplier_ref", e.supplier_ref},
                        {"source", source_json(e.source)},
                        {"debit", e.debit},
                        {"credit", e.credit},
                        {"balance", e.balance}};
  };
  return ordered_json{{"supplier", supplier_json(s.supplier)},
                      {"entries", each<ordered_json>(s.entries, entry)},
                      {"opening", s.opening},
                      {"closing", s.closing},
                      {"from", opt_date<ordered_json>(s.from)},
                      {"to", opt_date<ordered_json>(s.to)}};
}

// ---- Opening balances ----

ordered_json opening_entry_json(const opening::OpeningEntry& e) {
  // Customer and supplier entries share this one layout. Both id keys are written for either, each
  // through opt.
  return ordered_json{{"id", e.id},
                      {"key", e.key},
                      {"direction", opening::direction_key(e.direction)},
                      {"customer_id", opt<ordered_json>(e.customer_id)},
                      {"supplier_id", opt<ordered_json>(e.supplier_id)},
                      {"name", e.name},
                      {"amount", e.amount},
                      {"as_of", e.as_of},
                      {"note", e.note},
                      {"paid", e.paid},
                      {"created_at", e.created_at},
                      {"user_name", e.user_name}};
}

ordered_json opening_entries_json(const std::vector<opening::OpeningEntry>& list) {
  return each<ordered_json>(list, opening_entry_json);
}

ordered_json batch_result_json(const opening::BatchResult& r) {
  return ordered_json{{"customers", r.customers},
                      {"new_customers", r.new_customers},
                      {"suppliers", r.suppliers},
                      {"new_suppliers", r.new_suppliers},
                      {"total_customers", r.total_customers},
                      {"total_suppliers", r.total_suppliers},
                      {"total_customer_credits", r.total_customer_credits},
                      {"total_supplier_credits", r.total_supplier_credits}};
}

// ---- Purchases and supplier returns ----

ordered_json purchase_json(const purchases::Purchase& p) {
  auto line = [](const purchases::PurchaseLine& l) {
    return ordered_json{{"id", l.id},
                        {"line_no", l.line_no},
                        {"variant_id", l.variant_id},
                        {"description", l.description},
                        {"barcode", opt<ordered_json>(l.barcode)},
                        {"qty", l.qty},
                        {"unit_cost", l.unit_cost},
                        {"discount_share", l.discount_share},
                        {"net_total", l.net_total},
                        {"expiry_date", opt<ordered_json>(l.expiry_date)}};
  };
  // item_count is taken from the record, not from the number of lines written below it, so the two
  // should not be assumed equal.
  return ordered_json{{"id", p.id},
                      {"number", p.number},
                      {"supplier_id", p.supplier_id},
                      {"supplier_name", p.supplier_name},
                      {"supplier_ref", p.supplier_ref},
                      {"invoice_date", p.invoice_date},
                      {"subtotal", p.subtotal},
                      {"discount", p.discount},
                      {"discount_bps", opt<ordered_json>(p.discount_bps)},
                      {"total", p.total},
                      {"paid", p.paid},
                      {"note", p.note},
                      {"created_at", p.created_at},
                      {"created_by_name", p.created_by_name},
                      {"item_count", p.item_count},
                      {"lines", each<ordered_json>(p.lines, line)}};
}

// Pages use the full purchase converter, so each item carries its lines key as a single purchase
// does.
ordered_json purchase_page_json(const purchases::PurchasePage& p) {
  return ordered_json{{"items", each<ordered_json>(p.items, purchase_json)},
                      {"total", p.total},
                      {"page", p.page},
                      {"per_page", p.per_page}};
}

ordered_json supplier_return_json(const purchases::SupplierReturn& r) {
  // The batch and the returned item are separate optional references, so a line may lack either
  // one.
  auto line = [](const purchases::SupplierReturnLine& l) {
    return ordered_json{{"variant_id", l.variant_id},
                        {"description", l.description},
                        {"batch_id", opt<ordered_json>(l.batch_id)},
                        {"returned_item_id", opt<ordered_json>(l.returned_item_id)},
                        {"expiry_date", opt<ordered_json>(l.expiry_date)},
                        {"qty", l.qty},
                        {"unit_cost", l.unit_cost},
                        {"total", l.total}};
  };
  return ordered_json{{"id", r.id},
                      {"number", r.number},
                      {"supplier_id", r.supplier_id},
                      {"supplier_name", r.supplier_name},
                      {"total", r.total},
                      {"note", r.note},
                      {"created_at", r.created_at},
                      {"created_by_name", r.created_by_name},
                      {"lines", each<ordered_json>(r.lines, line)}};
}

ordered_json supplier_returns_json(const std::vector<purchases::SupplierReturn>& list) {
  return each<ordered_json>(list, supplier_return_json);
}

}  // namespace tarvo::api::routes
