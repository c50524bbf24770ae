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

const input::RecordDesc kDetails{
    "DetailsInput",
    {input::field<&sales::DetailsInput::customer_name>("customer_name", input::defaulted),
     input::field<&sales::DetailsInput::customer_phone>("customer_phone", input::defaulted),
     input::field<&sales::DetailsInput::note>("note", input::defaulted)}};

const input::EnumDesc kPriceTier{"PriceTier", {"retail", "half_wholesale", "wholesale"}};
struct TierInput {
  sales::PriceTier tier = sales::PriceTier::Retail;
};
const input::RecordDesc kTier{"TierInput",
                              {input::field<&TierInput::tier>("tier", input::required, kPriceTier)}};

const input::EnumDesc kPaymentMethod{"PaymentMethod",
                                     {"cash", "card", "wallet", "credit", "exchange"}};
const input::RecordDesc kPaymentInput{
    "PaymentInput",
    {input::field<&sales::PaymentInput::method>("method", input::required, kPaymentMethod),
     input::field<&sales::PaymentInput::amount>("amount", input::required)}};
const input::RecordDesc kPayInput{
    "PayInput",
    {input::field<&sales::PayInput::payments>("payments", input::defaulted, kPaymentInput),
     input::field<&sales::PayInput::cash_tendered>("cash_tendered", input::defaulted),
     input::field<&sales::PayInput::request_key>("request_key", input::defaulted)}};

// The payment sent flat beside the PIN.
struct PayBody {
  std::optional<std::string> pin;
  sales::PayInput pay;
};
const input::RecordDesc kPayBody{"PayBody",
                                 {input::field<&PayBody::pin>("pin", input::defaulted),
                                  input::flatten<&PayBody::pay>(kPayInput)}};

struct WhatsappInput {
  std::string phone;
};
const input::RecordDesc kWhatsapp{"WhatsappInput",
                                  {input::field<&WhatsappInput::phone>("phone", input::required)}};

// ---- Answers --------------------------------------------------------------

Reply view_reply(const sales::InvoiceView& v) { return json_reply(ordered_json(v)); }

Reply summary_reply(const sales::InvoiceSummary& s) { return json_reply(ordered_json(s)); }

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

Reply details(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<sales::DetailsInput>(kDetails));
  TAKE(auto v, c.run([&](Db& db) { return sales::set_details(db, user, in, time::today()); }));
  return view_reply(v);
}

Reply tier(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<TierInput>(kTier));
  TAKE(auto v, c.run([&](Db& db) { return sales::set_price_tier(db, user, in.tier, time::today()); }));
  return view_reply(v);
}

// ---- Holding and paying ---------------------------------------------------

// No body is read: whatever the client sends is ignored.
Reply hold(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto s, c.run([&](Db& db) { return sales::hold_current(db, user); }));
  return summary_reply(s);
}

Reply held(Ctx& c) {
  TAKE(c.session());
  TAKE(auto list, c.run([](Db& db) { return sales::list_held(db); }));
  return json_reply(ordered_json(list));
}

Reply pay(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<PayBody>(kPayBody));
  // Only the header keys a payment; a key in the body is never used.
  in.pay.request_key = routes::request_key_header(c);
  TAKE(auto v, c.run([&](Db& db) {
    return sales::pay(db, user, in.pay, pin_of(in.pin), time::today());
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
  r.put("/api/sales/details", details);
  r.put("/api/sales/tier", tier);
  r.post("/api/sales/hold", hold);
  r.get("/api/sales/held", held);
  r.post("/api/sales/pay", pay);
  r.get("/api/invoices/{id}", invoice_by_id);
  r.get("/api/invoices/{id}/receipt", receipt);
  r.post("/api/invoices/{id}/whatsapp", whatsapp);
  return r;
}

}  // namespace tarvo::api::sales_routes
