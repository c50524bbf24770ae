/*
 * Maps HTTP calls on goods receipts to receipts_in operations and their results back to JSON. A
 * handler takes the session, then the path, query or body it needs, and stops at the first
 * failure, so a request without a session is refused before its body is looked at. Lookups go
 * through c.read, changes through c.run. The record tables tell the strict reader which key fills
 * which member and in what order an array form gives them.
 */
#include "api/receipts_routes.h"

#include <nlohmann/json.hpp>

#include "api/accounts_json.h"
#include "api/receipts_json.h"
#include "api/sales_routes.h"
#include "core/base/time.h"
#include "core/purchasing/receipts_in.h"

namespace tarvo::api::receipts_routes {

using receipts_in::CompleteInput;
using receipts_in::ReceiptInput;
using receipts_in::ReceiptLineInput;

namespace {

// The array forms must reach the first field without a default: the
// identifier of a receipt or a line, and up to paid_source of a completion.
const input::RecordDesc& receipt_line_record() {
  // Built on the first call, so the ReceiptInput table can nest it without depending on the
  // initialisation order of other source files.
  static const input::RecordDesc d{
      "ReceiptLineInput",
      {input::field<&ReceiptLineInput::variant_id>("variant_id", input::optional),
       input::field<&ReceiptLineInput::qty>("qty", input::defaulted),
       input::field<&ReceiptLineInput::expiry>("expiry", input::defaulted),
       input::field<&ReceiptLineInput::batch_no>("batch_no", input::defaulted)}};
  return d;
}

struct ListQuery {
  bool pending = false;
};
const input::RecordDesc kListQuery{
    "ReceiptListQuery", {input::field<&ListQuery::pending>("pending", input::defaulted)}};

Reply list(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<ListQuery>(kListQuery));
  // With pending false the completed receipts are listed too; with true they are left out.
  TAKE(auto all, c.read([&](Db& db) { return receipts_in::list(db, user, q.pending); }));
  return json_reply(routes::goods_receipts_json(all));
}

Reply create(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<ReceiptInput>(receipt_input_record()));
  TAKE(auto g, c.run([&](Db& db) { return receipts_in::create(db, user, in, time::today()); }));
  return json_reply(routes::goods_receipt_json(g));
}

Reply suppliers(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto all, c.read([&](Db& db) { return receipts_in::list_suppliers(db, user); }));
  return json_reply(routes::supplier_choices_json(all));
}

Reply get(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto g, c.read([&](Db& db) { return receipts_in::get(db, user, id); }));
  return json_reply(routes::goods_receipt_json(g));
}

Reply complete(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<CompleteInput>(complete_input_record()));
  // The result is the purchase made from the receipt, so the answer has the purchase form; a
  // client that wants the receipt's new state reads it again.
  TAKE(auto p, c.run([&](Db& db) {
         return receipts_in::complete(db, user, id, in, time::today());
       }));
  return json_reply(routes::purchase_json(p));
}

}  // namespace

const input::RecordDesc& receipt_input_record() {
  static const input::RecordDesc d{
      "ReceiptInput",
      {input::field<&ReceiptInput::supplier_id>("supplier_id", input::optional),
       input::field<&ReceiptInput::supplier_ref>("supplier_ref", input::defaulted),
       input::field<&ReceiptInput::lines>("lines", input::defaulted, receipt_line_record()),
       input::field<&ReceiptInput::note>("note", input::defaulted)}};
  return d;
}

const input::RecordDesc& complete_input_record() {
  // The order is part of the contract, as an array body is read by position. Five elements end
  // before paid_source and are refused; six are enough, and note then takes its default.
  static const input::RecordDesc d{
      "CompleteInput",
      {input::field<&CompleteInput::supplier_ref>("supplier_ref", input::optional),
       input::field<&CompleteInput::invoice_date>("invoice_date", input::optional),
       input::field<&CompleteInput::unit_costs>("unit_costs", input::optional),
       input::field<&CompleteInput::discount>("discount", input::optional,
                                              sales_routes::discount_input_record()),
       input::field<&CompleteInput::paid_now>("paid_now", input::optional),
       input::field<&CompleteInput::paid_source>("paid_source", input::optional,
                                                 routes::money_source_enum()),
       input::field<&CompleteInput::note>("note", input::defaulted)}};
  return d;
}

Router router() {
  Router r;
  r.get("/api/receipts", list);
  r.post("/api/receipts", create);
  // This path also fits the {id} pattern below; taken as an identifier, the word would be refused
  // with 400 like any other non-number.
  r.get("/api/receipts/suppliers", suppliers);
  r.get("/api/receipts/{id}", get);
  r.post("/api/receipts/{id}/complete", complete);
  return r;
}

}  // namespace tarvo::api::receipts_routes
