#include "api/vouchers_routes.h"

#include <nlohmann/json.hpp>

#include "api/vouchers_json.h"
#include "core/parties/vouchers_issue.h"

namespace tarvo::api::vouchers_routes {
namespace {

// "receipt" and "payment"; "customer" and "supplier": the positions of
// VoucherKind and PartyKind.
const input::EnumDesc kVoucherKind{"VoucherKind", {"receipt", "payment"}};
const input::EnumDesc kPartyKind{"PartyKind", {"customer", "supplier"}};

// The list's filters as typed; the dates are read by the list-query reader.
struct ListText {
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
  const vouchers::VoucherListQuery q{in.q, in.kind, in.party, from, to, in.page, in.per_page};
  TAKE(auto page, c.run([&](Db& db) { return vouchers::list(db, user, q); }));
  return json_reply(routes::voucher_page_json(page));
}

Reply get_voucher(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto v, c.run([&](Db& db) { return vouchers::get(db, user, id); }));
  return json_reply(routes::voucher_json(v));
}

Reply create_voucher(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<vouchers::VoucherInput>(kVoucherInput));
  in.request_key = routes::request_key_header(c);
  TAKE(auto v, c.run([&](Db& db) { return vouchers::create(db, user, in); }));
  return json_reply(routes::voucher_json(v));
}

}  // namespace

Router router() {
  Router r;
  r.get("/api/vouchers", list_vouchers);
  r.post("/api/vouchers", create_voucher);
  r.get("/api/vouchers/{id}", get_voucher);
  return r;
}

}  // namespace tarvo::api::vouchers_routes
