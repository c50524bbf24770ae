/*
 * Builds the tables by which the strict reader turns the JSON of a sale edit into a SaleEditBody.
 * They nest: the body's table lays the edit's keys flat beside the PIN, and the edit's table takes
 * those of a line and of the payment split. Each is a function-local static made on first call, so
 * a nested table is complete before the one that takes it.
 */
#include "api/sale_edit_input.h"

namespace tarvo::api {

using sale_edit::EditLine;
using sale_edit::EditPayments;
using sale_edit::SaleEditInput;

const input::RecordDesc& edit_line_record() {
  // Every key may be absent, but the array form must give the variant
  // (null allowed): an empty array is refused.
  static const input::RecordDesc d{
      "EditLine",
      {input::field<&EditLine::variant_id>("variant_id", input::optional),
       input::field<&EditLine::qty>("qty", input::defaulted),
       input::field<&EditLine::unit_price>("unit_price", input::defaulted),
       input::field<&EditLine::discount>("discount", input::defaulted)}};
  return d;
}

const input::RecordDesc& edit_payments_record() {
  static const input::RecordDesc d{
      "EditPayments",
      {input::field<&EditPayments::cash>("cash", input::defaulted),
       input::field<&EditPayments::card>("card", input::defaulted),
       input::field<&EditPayments::wallet>("wallet", input::defaulted),
       input::field<&EditPayments::credit>("credit", input::defaulted)}};
  return d;
}

namespace {

// lines is the one required key; any other may be left out, and its member then keeps its initial
// value.
const input::RecordDesc& sale_edit_input_record() {
  static const input::RecordDesc d{
      "SaleEditInput",
      {input::field<&SaleEditInput::lines>("lines", input::required, edit_line_record()),
       input::field<&SaleEditInput::invoice_discount>("invoice_discount", input::defaulted),
       input::field<&SaleEditInput::customer_id>("customer_id", input::defaulted),
       input::field<&SaleEditInput::customer_name>("customer_name", input::defaulted),
       input::field<&SaleEditInput::customer_phone>("customer_phone", input::defaulted),
       input::field<&SaleEditInput::payments>("payments", input::defaulted,
                                              edit_payments_record()),
       input::field<&SaleEditInput::reason>("reason", input::defaulted)}};
  return d;
}

}  // namespace

// flatten puts the edit's keys on the same level as pin: {"pin": "...", "lines": [...]}, with no
// inner input object.
const input::RecordDesc& sale_edit_body_record() {
  static const input::RecordDesc d{
      "SaleEditBody",
      {input::field<&SaleEditBody::pin>("pin", input::defaulted),
       input::flatten<&SaleEditBody::input>(sale_edit_input_record())}};
  return d;
}

}  // namespace tarvo::api
