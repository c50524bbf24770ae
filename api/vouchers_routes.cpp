/*
 * Turns HTTP requests on vouchers, purchase edits and invoice edits into domain calls, and their
 * results into JSON. The record tables tell the readers how to fill plain structs from a query or
 * a body, and the handlers pass those structs on. Listing and reading go through c.read, while
 * creating and editing go through c.run. router() ties the handlers to their methods and paths.
 */
#include "api/vouchers_routes.h"

#include <nlohmann/json.hpp>

#include "api/accounts_json.h"
#include "api/sale_edit_input.h"
#include "api/sales_routes.h"
#include "api/vouchers_json.h"
#include "core/base/time.h"
#include "core/parties/vouchers_issue.h"
#include "core/purchasing/purchase_edit.h"
#include "core/sales/sale_edit.h"

namespace tarvo::api::vouchers_routes {
namespace {

// "receipt" and "payment"; "customer" and "supplier": the positions of
// VoucherKind and PartyKind.
const input::EnumDesc kVoucherKind{"VoucherKind", {"receipt", "payment"}};
// Matched by position: "supplier" stands second because its enum value does. A value added to the
// enum needs its name at the same place here, or names map to the wrong values.
const input::EnumDesc kPartyKind{"PartyKind", {"customer", "supplier"}};

// The list's filters as typed; the dates are read by the list-query reader.
struct ListText {
  // Not optional, unlike the filters below: a missing q and an empty one look the same from here
  // on.
  std::string q;
  std::optional<vouchers::VoucherKind> kind;
  std::optional<vouchers::PartyKind> party;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> per_page;
};
const input::RecordDesc kVoucherListQuery{
    "VoucherListQuery",
    {input::field<&ListText::q>("q", input::defaulted),
     input::field<&ListText::kind>("kind", input::defaulted, kVoucherKind),
     input::field<&ListText::party>("party", input::defaulted, kPartyKind),
     input::field<&ListText::from>("from", input::defaulted),
     input::field<&ListText::to>("to", input::defaulted),
     input::field<&ListText::page>("page", input::defaulted),
     input::field<&ListText::per_page>("per_page", input::defaulted)}};

// Fills the domain's own input struct directly. The fields marked defaulted may be left off by the
// client.
const input::RecordDesc kVoucherInput{
    "VoucherInput",
    {input::field<&vouchers::VoucherInput::kind>("kind", input::optional, kVoucherKind),
     input::field<&vouchers::VoucherInput::party>("party", input::optional, kPartyKind),
     input::field<&vouchers::VoucherInput::party_id>("party_id", input::optional),
     input::field<&vouchers::VoucherInput::amount>("amount", input::defaulted),
     input::field<&vouchers::VoucherInput::method>("method", input::optional,
                                                   routes::payment_method_enum()),
     input::field<&vouchers::VoucherInput::source>("source", input::optional,
                                                   routes::money_source_enum()),
     input::field<&vouchers::VoucherInput::note>("note", input::defaulted),
     input::field<&vouchers::VoucherInput::request_key>("request_key", input::defaulted)}};

Reply list_vouchers(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.query<ListText>(kVoucherListQuery));
  TAKE(auto from, routes::list_query_date(in.from, "from"));
  TAKE(auto to, routes::list_query_date(in.to, "to"));
  // Filled by position. from and to share a type, as do page and per_page, so swapping either pair
  // still compiles and quietly changes the list. No default or limit for the paging is applied
  // here.
  const vouchers::VoucherListQuery q{in.q, in.kind, in.party, from, to, in.page, in.per_page};
  TAKE(auto page, c.read([&](Db& db) { return vouchers::list(db, user, q); }));
  return json_reply(routes::voucher_page_json(page));
}

Reply get_voucher(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto v, c.read([&](Db& db) { return vouchers::get(db, user, id); }));
  return json_reply(routes::voucher_json(v));
}

Reply create_voucher(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<vouchers::VoucherInput>(kVoucherInput));
  // Must come after the body is read: the assignment overwrites a request_key given in the JSON,
  // so that one never reaches vouchers::create.
  in.request_key = routes::request_key_header(c);
  TAKE(auto v, c.run([&](Db& db) { return vouchers::create(db, user, in); }));
  return json_reply(routes::voucher_json(v));
}

Reply edit_purchase(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<purchase_edit::PurchaseEditInput>(purchase_edit_input_record()));
  // today() is called inside the lambda, so the day is that of the edit itself: a request that
  // arrives before midnight but runs after it gets the new day.
  TAKE(auto p, c.run([&](Db& db) { return purchase_edit::edit(db, user, id, in, time::today()); }));
  return json_reply(routes::purchase_json(p));
}

// The PIN reaches the domain check only: it is never logged, stored with
// the edit or kept with the answer.
Reply edit_invoice(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto body, c.body<SaleEditBody>(sale_edit_body_record()));
  // A view into body.pin, not a copy: body must stay alive and unchanged until c.run has returned.
  // It stays empty when no PIN was sent, which keeps that case apart from an empty PIN.
  std::optional<std::string_view> pin;
  if (body.pin) pin = *body.pin;
  // Comes before c.run and is held in a local, so the result lives until the handler ends. Without
  // the name it would be destroyed before the edit runs.
  const auto checked = c.precheck_pin(pin);
  TAKE(auto v, c.run([&](Db& db) {
         return sale_edit::edit_paid_sale(db, user, id, body.input, pin, time::today());
       }));
  return json_reply(nlohmann::ordered_json(v));
}

Reply invoice_edits(Ctx& c) {
  TAKE(c.session());
  TAKE(auto id, c.id());
  TAKE(auto list, c.read([&](Db& db) { return sale_edit::edit_history(db, id); }));
  // Starts as an array so that a sale without edits answers [] and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& e : list) out.push_back(nlohmann::ordered_json(e));
  return json_reply(out);
}

}  // namespace

const input::RecordDesc& purchase_edit_line_record() {
  using purchase_edit::EditLine;
  // A local static is built once, at the first call, so another table can refer to it whatever
  // order the source files are initialized in. The reference returned stays valid while the
  // program runs.
  static const input::RecordDesc d{
      "EditLine",
      {input::field<&EditLine::line_id>("line_id", input::optional),
       input::field<&EditLine::variant_id>("variant_id", input::optional),
       input::field<&EditLine::qty>("qty", input::defaulted),
       input::field<&EditLine::unit_cost>("unit_cost", input::defaulted),
       input::field<&EditLine::expiry>("expiry", input::defaulted)}};
  return d;
}

// The line and discount tables are fetched by call while this one is built, so they are ready
// before it refers to them. Field order is the order of the array form: a new field put in the
// middle shifts the values after it.
const input::RecordDesc& purchase_edit_input_record() {
  using purchase_edit::PurchaseEditInput;
  // The array form must give the first seven values; note and reason may
  // be left off its end.
  static const input::RecordDesc d{
      "PurchaseEditInput",
      {input::field<&PurchaseEditInput::supplier_id>("supplier_id", input::optional),
       input::field<&PurchaseEditInput::supplier_ref>("supplier_ref", input::optional),
       input::field<&PurchaseEditInput::invoice_date>("invoice_date", input::optional),
       input::field<&PurchaseEditInput::lines>("lines", input::optional,
                                               purchase_edit_line_record()),
       input::field<&PurchaseEditInput::discount>("discount", input::optional,
                                                  sales_routes::discount_input_record()),
       input::field<&PurchaseEditInput::paid>("paid", input::optional),
       input::field<&PurchaseEditInput::paid_source>("paid_source", input::optional,
                                                     routes::money_source_enum()),
       input::field<&PurchaseEditInput::note>("note", input::defaulted),
       input::field<&PurchaseEditInput::reason>("reason", input::defaulted)}};
  return d;
}

// A handler that calls c.id() needs {id} in its path. Mind the two invoice paths, one letter
// apart: PUT on edit changes the sale, GET on edits lists its past changes.
Router router() {
  Router r;
  r.get("/api/vouchers", list_vouchers);
  r.post("/api/vouchers", create_voucher);
  r.get("/api/vouchers/{id}", get_voucher);
  r.put("/api/purchases/{id}/edit", edit_purchase);
  r.put("/api/invoices/{id}/edit", edit_invoice);
  r.get("/api/invoices/{id}/edits", invoice_edits);
  return r;
}

}  // namespace tarvo::api::vouchers_routes
