#include "api/sales_routes.h"

#include <nlohmann/json.hpp>

#include "core/receipts.h"
#include "core/sales.h"
#include "core/time.h"

namespace tarvo::api::sales_routes {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- Inputs ---------------------------------------------------------------

// The body that carries nothing but the owner's approvals PIN.
struct PinInput {
  std::optional<std::string> pin;
};
const input::RecordDesc kPin{"Pin", {input::field<&PinInput::pin>("pin", input::defaulted)}};

struct ScanInput {
  std::string code;
  std::optional<std::string> pin;
};
const input::RecordDesc kScan{"ScanInput",
                              {input::field<&ScanInput::code>("code", input::required),
                               input::field<&ScanInput::pin>("pin", input::defaulted)}};

struct AddInput {
  std::int64_t variant_id = 0;
  std::int64_t qty = 1;
  std::optional<std::string> pin;
};
const input::RecordDesc kAdd{"AddInput",
                             {input::field<&AddInput::variant_id>("variant_id", input::required),
                              input::field<&AddInput::qty>("qty", input::defaulted),
                              input::field<&AddInput::pin>("pin", input::defaulted)}};

struct QtyInput {
  std::string qty;
  std::optional<std::string> pin;
};
const input::RecordDesc kQty{"QtyInput",
                             {input::field<&QtyInput::qty>("qty", input::required),
                              input::field<&QtyInput::pin>("pin", input::defaulted)}};

struct PriceInput {
  std::string price;
  std::optional<std::string> pin;
};
const input::RecordDesc kPrice{"PriceInput",
                               {input::field<&PriceInput::price>("price", input::required),
                                input::field<&PriceInput::pin>("pin", input::defaulted)}};

const input::EnumDesc kDiscountKind{"DiscountKind", {"amount", "percent"}};
const input::RecordDesc kDiscountInput{
    "DiscountInput",
    {input::field<&sales::DiscountInput::kind>("kind", input::required, kDiscountKind),
     input::field<&sales::DiscountInput::value>("value", input::defaulted)}};

// A discount sent flat beside the PIN.
struct DiscountBody {
  std::optional<std::string> pin;
  sales::DiscountInput discount;
};
const input::RecordDesc kDiscountBody{
    "DiscountBody",
    {input::field<&DiscountBody::pin>("pin", input::defaulted),
     input::flatten<&DiscountBody::discount>(kDiscountInput)}};

struct WhatsappInput {
  std::string phone;
};
const input::RecordDesc kWhatsapp{"WhatsappInput",
                                  {input::field<&WhatsappInput::phone>("phone", input::required)}};

// ---- Answers --------------------------------------------------------------

Reply view_reply(const sales::InvoiceView& v) { return json_reply(ordered_json(v)); }

Reply optional_view_reply(const std::optional<sales::InvoiceView>& v) {
  if (!v) return Reply(200, "application/json", "null");
  return view_reply(*v);
}

std::optional<std::string_view> pin_of(const std::optional<std::string>& pin) {
  if (!pin) return std::nullopt;
  return std::string_view(*pin);
}

// ---- The current sale -----------------------------------------------------

Reply current(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto v, c.run([&](Db& db) { return sales::current_invoice(db, user, time::today()); }));
  return optional_view_reply(v);
}

Reply scan(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<ScanInput>(kScan));
  TAKE(auto v, c.run([&](Db& db) {
    return sales::scan_barcode(db, user, in.code, pin_of(in.pin), time::today());
  }));
  return view_reply(v);
}

Reply add_item(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<AddInput>(kAdd));
  TAKE(auto v, c.run([&](Db& db) {
    return sales::add_item(db, user, in.variant_id, in.qty, pin_of(in.pin), time::today());
  }));
  return view_reply(v);
}

// ---- Line edits -----------------------------------------------------------

Reply line_qty(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto line, c.id());
  TAKE(auto in, c.body<QtyInput>(kQty));
  TAKE(auto v, c.run([&](Db& db) {
    return sales::set_line_qty(db, user, line, in.qty, pin_of(in.pin), time::today());
  }));
  return view_reply(v);
}

Reply line_price(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto line, c.id());
  TAKE(auto in, c.body<PriceInput>(kPrice));
  TAKE(auto v, c.run([&](Db& db) {
    return sales::set_line_price(db, user, line, in.price, pin_of(in.pin), time::today());
  }));
  return view_reply(v);
}

Reply line_discount(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto line, c.id());
  TAKE(auto in, c.body<DiscountBody>(kDiscountBody));
  TAKE(auto v, c.run([&](Db& db) {
    return sales::set_line_discount(db, user, line, in.discount, pin_of(in.pin), time::today());
  }));
  return view_reply(v);
}

Reply remove_line(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto line, c.id());
  TAKE(auto in, c.body<PinInput>(kPin));
  TAKE(auto v, c.run([&](Db& db) {
    return sales::remove_line(db, user, line, pin_of(in.pin), time::today());
  }));
  return view_reply(v);
}

Reply invoice_discount(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<DiscountBody>(kDiscountBody));
  TAKE(auto v, c.run([&](Db& db) {
    return sales::set_invoice_discount(db, user, in.discount, pin_of(in.pin), time::today());
  }));
  return view_reply(v);
}

// ---- Invoices -------------------------------------------------------------

Reply invoice_by_id(Ctx& c) {
  TAKE(c.session());
  TAKE(auto id, c.id());
  TAKE(auto v, c.run([&](Db& db) { return sales::invoice_view(db, id, time::today()); }));
  return view_reply(v);
}

Reply receipt(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto r, c.run([&](Db& db) { return receipts::build_receipt(db, id, user.device); }));
  return Reply(200, "application/json", receipts::receipt_to_json(r));
}

Reply whatsapp(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<WhatsappInput>(kWhatsapp));
  // The receipt first: an invoice that cannot have one is refused before
  // the phone is looked at.
  TAKE(auto url, c.run([&](Db& db) -> Result<std::string> {
    TRY(auto r, receipts::build_receipt(db, id, user.device));
    return receipts::whatsapp_receipt(in.phone, r);
  }));
  return json_reply(ordered_json{{"url", url}});
}

}  // namespace

Router router() {
  Router r;
  r.get("/api/sales/current", current);
  r.post("/api/sales/scan", scan);
  r.post("/api/sales/items", add_item);
  r.put("/api/sales/lines/{id}/qty", line_qty);
  r.put("/api/sales/lines/{id}/price", line_price);
  r.put("/api/sales/lines/{id}/discount", line_discount);
  r.post("/api/sales/lines/{id}/remove", remove_line);
  r.put("/api/sales/discount", invoice_discount);
  r.get("/api/invoices/{id}", invoice_by_id);
  r.get("/api/invoices/{id}/receipt", receipt);
  r.post("/api/invoices/{id}/whatsapp", whatsapp);
  return r;
}

}  // namespace tarvo::api::sales_routes
