/*
 * Serves the till's HTTP routes, the handlers being thin layers around domain calls. router()
 * binds the paths; a handler takes the session, then path id and body or query through the static
 * record tables, makes its domain call in c.run or c.read, and writes the result as JSON. TAKE
 * leaves with the error's reply at the first step that fails, so the order of those lines decides
 * which error a client sees. Handlers that take a PIN have it checked before c.run takes the
 * mutex. Scan, add and pay also read database pages ahead while the disk is slow.
 */
#include "api/sales_routes.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>

#include "api/frame/list_period.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/sales/receipts.h"
#include "core/sales/returns.h"
#include "core/sales/sales.h"
#include "core/store/lock_report.h"
#include "core/store/cache_only.h"
#include "core/store/read_pages.h"
#include "core/store/till_first.h"

namespace tarvo::api::sales_routes {

// A function-local static, as is the record below, so that kDiscountBody and tables in other
// source files can use it during static initialization, whichever file is initialized first. Names
// must match exactly: "Percent" is refused.
const input::EnumDesc& discount_kind_enum() {
  static const input::EnumDesc d{"DiscountKind", {"amount", "percent"}};
  return d;
}

// kind has no default but value has: {"kind":"amount"} alone is a valid body and takes the
// discount off.
const input::RecordDesc& discount_input_record() {
  static const input::RecordDesc d{
      "DiscountInput",
      {input::field<&sales::DiscountInput::kind>("kind", input::required, discount_kind_enum()),
       input::field<&sales::DiscountInput::value>("value", input::defaulted)}};
  return d;
}

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- Inputs ---------------------------------------------------------------

// The body that carries nothing but the owner's approvals PIN.
struct PinInput {
  std::optional<std::string> pin;
};
// The PIN may be missing but the body may not: {} is read, while an empty body is refused with
// 400.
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
  // Stays in place when the key is missing, so {"variant_id":7} adds one piece.
  std::int64_t qty = 1;
  std::optional<std::string> pin;
};
// The array form gives its values in the order of these fields, so [7, 2] is two pieces of variant
// 7. Moving a field would change what such a body means.
const input::RecordDesc kAdd{"AddInput",
                             {input::field<&AddInput::variant_id>("variant_id", input::required),
                              input::field<&AddInput::qty>("qty", input::defaulted),
                              input::field<&AddInput::pin>("pin", input::defaulted)}};

struct QtyInput {
  // Text as typed, not a number: the domain parses it, so that "2.5" gets an error on the field
  // qty. A JSON number 3 is already refused by the reader.
  std::string qty;
  std::optional<std::string> pin;
};
const input::RecordDesc kQty{"QtyInput",
                             {input::field<&QtyInput::qty>("qty", input::required),
                              input::field<&QtyInput::pin>("pin", input::defaulted)}};

struct PriceInput {
  // In pounds as typed; "12.50" becomes 1250 piasters in the domain.
  std::string price;
  std::optional<std::string> pin;
};
const input::RecordDesc kPrice{"PriceInput",
                               {input::field<&PriceInput::price>("price", input::required),
                                input::field<&PriceInput::pin>("pin", input::defaulted)}};


// A discount sent flat beside the PIN.
struct DiscountBody {
  std::optional<std::string> pin;
  sales::DiscountInput discount;
};
// A record with a flattened part is read from an object alone: ["percent","10"] is refused here,
// while QtyInput takes ["3"].
const input::RecordDesc kDiscountBody{
    "DiscountBody",
    {input::field<&DiscountBody::pin>("pin", input::defaulted),
     input::flatten<&DiscountBody::discount>(discount_input_record())}};

// With all three fields defaulted, {} is a valid body, and it clears the details. A default covers
// a missing key, not a null: {"note":null} is refused.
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

// These namespace-scope tables are initialized from top to bottom, so each must stand above the
// ones that name it: kPaymentInput, then kPayInput, then kPayBody.
const input::RecordDesc kPaymentInput{
    "PaymentInput",
    {input::field<&sales::PaymentInput::method>("method", input::required, routes::payment_method_enum()),
     input::field<&sales::PaymentInput::amount>("amount", input::required)}};
// payments may be missing: what card, wallet and the like leave open is taken as cash, so {} pays
// the whole sale in cash.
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

const input::EnumDesc kDepositAction{"DepositAction", {"refund", "keep"}};
struct CancelInput {
  std::string reason;
  std::optional<std::string> pin;
  // Empty means that the client made no choice. The domain has to tell this from refund and keep,
  // because cancelling an invoice with a deposit is refused until one is chosen.
  std::optional<sales::DepositAction> deposit_action;
};
const input::RecordDesc kCancel{
    "CancelInput",
    {input::field<&CancelInput::reason>("reason", input::defaulted),
     input::field<&CancelInput::pin>("pin", input::defaulted),
     input::field<&CancelInput::deposit_action>("deposit_action", input::defaulted,
                                                kDepositAction)}};

struct ReserveInput {
  std::string deposit;
};
// The key must be there, but an empty text passes the reader. The domain then refuses it together
// with a missing customer, in one answer.
const input::RecordDesc kReserve{"ReserveInput",
                                 {input::field<&ReserveInput::deposit>("deposit", input::required)}};

// The invoice list's query as typed; dates and page numbers are checked
// when it is turned into the search.
const input::EnumDesc kInvoiceKind{"InvoiceKind", {"sale", "return"}};
// "open" is a valid name here, though the search lists no open invoices and answers it with an
// empty page.
const input::EnumDesc kInvoiceStatus{"InvoiceStatus", {"open", "held", "completed", "cancelled"}};
struct ListQuery {
  std::optional<std::string> q;
  std::optional<sales::InvoiceKind> kind;
  std::optional<sales::InvoiceStatus> status;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::int64_t> customer_id;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> per_page;
  std::optional<std::int64_t> before;
  std::optional<std::int64_t> after;
};
const input::RecordDesc kListQuery{
    "InvoiceListQuery",
    {input::field<&ListQuery::q>("q", input::defaulted),
     input::field<&ListQuery::kind>("kind", input::defaulted, kInvoiceKind),
     input::field<&ListQuery::status>("status", input::defaulted, kInvoiceStatus),
     input::field<&ListQuery::from>("from", input::defaulted),
     input::field<&ListQuery::to>("to", input::defaulted),
     input::field<&ListQuery::customer_id>("customer_id", input::defaulted),
     input::field<&ListQuery::page>("page", input::defaulted),
     input::field<&ListQuery::per_page>("per_page", input::defaulted),
     input::field<&ListQuery::before>("before", input::defaulted),
     input::field<&ListQuery::after>("after", input::defaulted)}};

struct FindQuery {
  std::string code;
};
// A missing code is a bad query (400); an empty one is read and ends as an unknown invoice (404).
const input::RecordDesc kFindQuery{"InvoiceFindQuery",
                                   {input::field<&FindQuery::code>("code", input::required)}};

// A line without a qty is accepted here and counts as nothing returned, just as "0" does.
const input::RecordDesc kReturnLine{
    "ReturnLineInput",
    {input::field<&returns::ReturnLineInput::line_id>("line_id", input::required),
     input::field<&returns::ReturnLineInput::qty>("qty", input::defaulted)}};
const input::RecordDesc kReturnInput{
    "ReturnInput",
    {input::field<&returns::ReturnInput::sale_id>("sale_id", input::required),
     input::field<&returns::ReturnInput::lines>("lines", input::required, kReturnLine),
     input::field<&returns::ReturnInput::refund_method>("refund_method", input::required,
                                                        routes::payment_method_enum()),
     input::field<&returns::ReturnInput::reason>("reason", input::defaulted),
     input::field<&returns::ReturnInput::request_key>("request_key", input::defaulted)}};
struct ReturnBody {
  std::optional<std::string> pin;
  returns::ReturnInput ret;
};
const input::RecordDesc kReturnBody{"ReturnBody",
                                    {input::field<&ReturnBody::pin>("pin", input::defaulted),
                                     input::flatten<&ReturnBody::ret>(kReturnInput)}};

struct ReturnedItemsQuery {
  // Reads true or false; a word such as yes is refused with 400.
  bool all = false;
};
const input::RecordDesc kReturnedItemsQuery{
    "ReturnedItemsQuery", {input::field<&ReturnedItemsQuery::all>("all", input::defaulted)}};

const input::EnumDesc kDecision{"ReturnDecision", {"restock", "dispose"}};
const input::RecordDesc kDecisionInput{
    "DecisionInput",
    {input::field<&returns::DecisionInput::decision>("decision", input::required, kDecision),
     input::field<&returns::DecisionInput::note>("note", input::defaulted)}};

struct WhatsappInput {
  std::string phone;
};
const input::RecordDesc kWhatsapp{"WhatsappInput",
                                  {input::field<&WhatsappInput::phone>("phone", input::required)}};

// ---- Answers --------------------------------------------------------------

// Written as text in the caller's form: the till's answer on every scan.
Reply view_reply(const Ctx& c, const sales::InvoiceView& v) {
  // The second argument leaves the owner's keys, such as cost_total, out of the text for any
  // caller who is not the owner.
  Reply r(200, "application/json", sales::invoice_json(v, !c.owner_));
  // Set exactly when the text above was written without the owner's keys; the two expressions have
  // to change together.
  r.redacted = !c.owner_;
  return r;
}

Reply summary_reply(const sales::InvoiceSummary& s) { return json_reply(ordered_json(s)); }

Reply optional_view_reply(const Ctx& c, const std::optional<sales::InvoiceView>& v) {
  // No sale is an ordinary state of a till, so it is a 200 with the JSON value null, not a 404.
  if (!v) return Reply(200, "application/json", "null");
  return view_reply(c, *v);
}

// The view borrows from the string in the decoded body, so that body has to outlive the domain
// call; the handlers keep it in a local. A missing PIN stays nullopt, while an empty one becomes
// an empty view.
std::optional<std::string_view> pin_of(const std::optional<std::string>& pin) {
  if (!pin) return std::nullopt;
  return std::string_view(*pin);
}

// ---- The current sale -----------------------------------------------------

Reply current(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto v, c.read([&](Db& db) { return sales::current_invoice(db, user, time::today()); }));
  return optional_view_reply(c, v);
}

// A till write's pages before it, when the disk was slow lately: its
// look-ups on the shared connection off the mutex (AppState::probe_off_the_mutex),
// or a reader's own read ahead on a file system that cannot read from its
// cache alone (it descends every tree from its root, its cache being reset
// at every commit: on an emptied cache a dozen reads one after the other).
void read_ahead_of(const Ctx& c, const std::function<db::Probe(Db&)>& probe,
                   const std::function<void(Db&)>& read_ahead) {
  // Reading ahead is an extra that may be skipped or fail without harm to the result: the write
  // that follows reads for itself whatever is not yet at hand.
  if (!db::slow_lately()) return;
  if (!c.state.cache_only_reads_work()) {
    (void)c.state.with_idle_reader(read_ahead);
    return;
  }
  c.state.probe_off_the_mutex(probe);
}

// The scan's look-ups and an added item's, for the keyed road to try
// beside its key's.
std::function<db::Probe(Db&)> scan_probe(Ctx& c) {
  // Reads session and body for itself. If either fails it gives back an empty function, not an
  // error; the reply to the client is left to the handler, which makes the same two checks.
  auto user = c.session();
  auto in = c.body<ScanInput>(kScan);
  if (!user || !in) return {};
  // User and code are moved into the closure because it runs after this function has returned. The
  // probe inside scan() can borrow its locals, since it is called before they go.
  return [user = std::move(*user), code = std::move(in->code)](Db& db) { return sales::probe_scan(db, user, code); };
}
std::function<db::Probe(Db&)> add_probe(Ctx& c) {
  auto user = c.session();
  auto in = c.body<AddInput>(kAdd);
  if (!user || !in) return {};
  return [user = std::move(*user), id = in->variant_id](Db& db) { return sales::probe_add(db, user, id); };
}

// The pay's look-ups read ahead on this many readers more at most, opened
// within AppState::kReadersRoom: four tills' pays and probes would find none spare
// within a spread read's room.
constexpr std::size_t kPayReadAheadHelpers = 3;

// After a line is added, while the disk has been slow lately, its part of
// the pay's pages is read ahead off the request, as the till's own reads:
// right after a start four tills' first pays at once, each reading its
// lines' entries only then, waited a second on such a disk; read between
// the scans, the pay finds them in the system's cache.
void read_pay_ahead(const Ctx& c, const auth::SessionUser& user, std::function<void(Db&, db::SnapshotReaders)> read) {
  // reads_ahead may be null, and then nothing is read ahead.
  if (!db::slow_lately() || !c.state.reads_ahead) return;
  // The job may run after the request is over, so it takes its own hold on the database and the
  // moved callback, and nothing of c. For the same reason the callbacks passed in capture the code
  // or id by value. The TillReads object has to live until the read below it is done.
  c.state.reads_ahead->after(user.device, [db = c.state.db, read = std::move(read)] {
    db::TillReads till;
    (void)with_idle_readers(*db, kPayReadAheadHelpers, AppState::kReadersRoom, read);
  });
}

Reply scan(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<ScanInput>(kScan));
  // Checks the PIN, a slow Argon2 hash, before c.run takes the mutex that all tills share. The
  // result stays in a local until the handler returns, past the domain call that judges whether an
  // approval is needed at all.
  const auto checked = c.precheck_pin(pin_of(in.pin));
  // As the pay's (below): the page the new line goes to, read off the mutex.
  read_ahead_of(
      c, [&](Db& db) { return sales::probe_scan(db, user, in.code); },
      [&](Db& db) { (void)sales::read_ahead_scan(db, user, in.code); });
  TAKE(auto v, c.run([&](Db& db) {
    return sales::scan_barcode(db, user, in.code, pin_of(in.pin), time::today());
  }));
  // Reached after a successful scan alone, since TAKE has already returned on a refusal.
  read_pay_ahead(c, user, [code = in.code](Db& reader, db::SnapshotReaders more) {
    (void)sales::read_ahead_pay_scanned(reader, code, more);
  });
  return view_reply(c, v);
}

Reply add_item(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<AddInput>(kAdd));
  const auto checked = c.precheck_pin(pin_of(in.pin));
  read_ahead_of(
      c, [&](Db& db) { return sales::probe_add(db, user, in.variant_id); },
      [&](Db& db) { (void)sales::read_ahead_add(db, user, in.variant_id); });
  TAKE(auto v, c.run([&](Db& db) {
    // The quantity goes on unchecked; the domain refuses one outside 1 to 10,000, so 0 answers
    // 422.
    return sales::add_item(db, user, in.variant_id, in.qty, pin_of(in.pin), time::today());
  }));
  read_pay_ahead(c, user, [id = in.variant_id](Db& reader, db::SnapshotReaders more) {
    (void)sales::read_ahead_pay_line(reader, id, more);
  });
  return view_reply(c, v);
}

// ---- Line edits -----------------------------------------------------------

Reply line_qty(Ctx& c) {
  TAKE(auto user, c.session());
  // Any signed 64-bit number passes here. Whether the line exists and belongs to this device's
  // open sale is judged by the domain: 404 for no such line, 409 for one on another device.
  TAKE(auto line, c.id());
  TAKE(auto in, c.body<QtyInput>(kQty));
  const auto checked = c.precheck_pin(pin_of(in.pin));
  TAKE(auto v, c.run([&](Db& db) {
    return sales::set_line_qty(db, user, line, in.qty, pin_of(in.pin), time::today());
  }));
  return view_reply(c, v);
}

Reply line_price(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto line, c.id());
  TAKE(auto in, c.body<PriceInput>(kPrice));
  const auto checked = c.precheck_pin(pin_of(in.pin));
  TAKE(auto v, c.run([&](Db& db) {
    // The domain judges the price before the approval: "-3" from a cashier without a PIN is a 422,
    // not a 403.
    return sales::set_line_price(db, user, line, in.price, pin_of(in.pin), time::today());
  }));
  return view_reply(c, v);
}

Reply line_discount(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto line, c.id());
  TAKE(auto in, c.body<DiscountBody>(kDiscountBody));
  const auto checked = c.precheck_pin(pin_of(in.pin));
  TAKE(auto v, c.run([&](Db& db) {
    return sales::set_line_discount(db, user, line, in.discount, pin_of(in.pin), time::today());
  }));
  return view_reply(c, v);
}

// A POST with a JSON body, so that the owner's PIN can travel with it. Taking off the last line
// leaves the sale open and empty.
Reply remove_line(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto line, c.id());
  TAKE(auto in, c.body<PinInput>(kPin));
  const auto checked = c.precheck_pin(pin_of(in.pin));
  TAKE(auto v, c.run([&](Db& db) {
    return sales::remove_line(db, user, line, pin_of(in.pin), time::today());
  }));
  return view_reply(c, v);
}

Reply invoice_discount(Ctx& c) {
  TAKE(auto user, c.session());
  // The same body as a line's discount but no id: the invoice meant is the open one of the
  // session's device.
  TAKE(auto in, c.body<DiscountBody>(kDiscountBody));
  const auto checked = c.precheck_pin(pin_of(in.pin));
  TAKE(auto v, c.run([&](Db& db) {
    return sales::set_invoice_discount(db, user, in.discount, pin_of(in.pin), time::today());
  }));
  return view_reply(c, v);
}

Reply details(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<sales::DetailsInput>(kDetails));
  // All three fields are handed over together, those left out as their defaults, so a client has
  // to send again whatever it wants kept.
  TAKE(auto v, c.run([&](Db& db) { return sales::set_details(db, user, in, time::today()); }));
  return view_reply(c, v);
}

Reply tier(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<TierInput>(kTier));
  // May open a sale: with none on the device, the tier is set on a new one without lines.
  TAKE(auto v, c.run([&](Db& db) { return sales::set_price_tier(db, user, in.tier, time::today()); }));
  return view_reply(c, v);
}

// ---- Holding and paying ---------------------------------------------------

// No body is read: whatever the client sends is ignored.
Reply hold(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto s, c.run([&](Db& db) { return sales::hold_current(db, user); }));
  return summary_reply(s);
}

Reply held(Ctx& c) {
  // The session is required but not used further, as the list is the same for every device.
  TAKE(c.session());
  TAKE(auto list, c.read([](Db& db) { return sales::list_held(db); }));
  return json_reply(ordered_json(list));
}

Reply pay(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<PayBody>(kPayBody));
  // Only the header keys a payment; a key in the body is never used.
  in.pay.request_key = routes::request_key_header(c);
  const auto checked = c.precheck_pin(pin_of(in.pin));
  // While the disk has been slow lately, on readers at hand or opened within
  // the room (on a quiet disk the pages are in the system's cache and the
  // read would only add to the pay).
  if (db::slow_lately()) {
    // Set inside the callback, so it stays false in both cases that matter below: no reader was
    // found and the callback never ran, or it ran and the read failed.
    bool read = false;
    (void)c.state.with_idle_readers(kPayReadAheadHelpers, AppState::kReadersRoom, [&](Db& db, db::SnapshotReaders more) {
      read = static_cast<bool>(sales::read_ahead_pay(db, user, more, in.pay.request_key));
    });
    // Without it (no reader, or one that failed) the look-ups run on the
    // shared connection, from what the system's cache holds, and a reader
    // freed meanwhile reads what they missed. Not after it: on a disk whose
    // cache is emptied under a busy writer their tries would find it
    // emptied again, a wait on the disk each, where the pay reads it once.
    if (!read && c.state.cache_only_reads_work())
      c.state.probe_off_the_mutex([&](Db& db) { return sales::probe_pay(db, user, in.pay.request_key); });
  }
  TAKE(auto v, c.run([&](Db& db) {
    return sales::pay(db, user, in.pay, pin_of(in.pin), time::today());
  }));
  return view_reply(c, v);
}

Reply release_exchange(Ctx& c) {
  TAKE(auto user, c.session());
  // Gives no view when the release leaves no open sale, as when the credit stood on a sale without
  // lines; the client then gets null.
  TAKE(auto v, c.run([&](Db& db) { return returns::release_exchange(db, user, time::today()); }));
  return optional_view_reply(c, v);
}

Reply resume(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  // Moves the held sale to the caller's device, whichever device held it. Any body sent is
  // ignored.
  TAKE(auto v, c.run([&](Db& db) { return sales::resume_held(db, user, id, time::today()); }));
  return view_reply(c, v);
}

Reply reserve(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<ReserveInput>(kReserve));
  TAKE(auto s, c.run([&](Db& db) {
    return sales::reserve_with_deposit(db, user, in.deposit, time::today());
  }));
  return summary_reply(s);
}

Reply cancel(Ctx& c) {
  TAKE(auto user, c.session());
  // A plain auto without TAKE: a missing or unusable header is simply no key, not an error.
  auto key = routes::request_key_header(c);
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<CancelInput>(kCancel));
  const auto checked = c.precheck_pin(pin_of(in.pin));
  TAKE(auto s, c.run([&](Db& db) {
    std::optional<std::string_view> k;
    // k is a view into key, which lives in the handler and so outlasts this callback.
    if (key) k = *key;
    return sales::cancel_invoice(db, user, id, in.reason, pin_of(in.pin), k, in.deposit_action);
  }));
  return summary_reply(s);
}

// An assembled answer: keys in byte order, "lines" before "profit".
Reply profit(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(const auto& p, c.read([&](Db& db) { return sales::invoice_profit(db, user, id); }));
  // Begins as the answer for a hidden profit, {"lines":[],"profit":null}. When the domain gives no
  // figures it goes out like this, so a client finds the same two keys either way.
  json out = {{"lines", json::array()}, {"profit", nullptr}};
  if (p) {
    for (const auto& l : p->lines)
      out["lines"].push_back({{"buying_price", l.buying_price}, {"line_id", l.line_id}});
    out["profit"] = p->profit;
  }
  return json_reply(out);
}

// ---- Invoices -------------------------------------------------------------

Reply bad_query(const std::string& why) {
  // The same status and opening words as the reader's own refusal of a query, so that faults found
  // here look no different to a client.
  return Reply(400, "text/plain; charset=utf-8", "Failed to deserialize query string: " + why);
}

// Turns the typed query into the domain's search: plain values are copied, the two dates become a
// period, and page and per_page are narrowed to 32 bits. The first fault met is the whole answer,
// so a bad date hides a bad page number.
Got<sales::InvoiceSearchQuery> search_query(Ctx& c) {
  auto got = c.query<ListQuery>(kListQuery);
  if (!got) return std::unexpected(std::move(got.error()));
  ListQuery& in = *got;
  sales::InvoiceSearchQuery q;
  q.q = in.q.value_or("");
  q.kind = in.kind;
  q.status = in.status;
  q.customer_id = in.customer_id;
  q.before = in.before;
  q.after = in.after;
  auto period = routes::list_query_period(in.from, in.to);
  if (!period) return std::unexpected(std::move(period.error()));
  q.from = period->from;
  q.to = period->to;
  // A missing value leaves out untouched, and the search then uses its own default (page 1, 50 per
  // page). Limits are not applied here: per_page 1000 passes and the search lowers it to 200.
  auto u32 = [&](const std::optional<std::int64_t>& v, const char* key,
                 std::optional<std::uint32_t>& out) -> std::optional<Reply> {
    if (!v) return std::nullopt;
    // Has to come before the cast, which would turn -1 into 4294967295. That number is also the
    // largest accepted; 4294967296 gets the message below.
    if (*v < 0) return bad_query(fmt::format("{}: invalid digit found in string", key));
    if (*v > std::numeric_limits<std::uint32_t>::max())
      return bad_query(fmt::format("{}: number too large to fit in target type", key));
    out = static_cast<std::uint32_t>(*v);
    return std::nullopt;
  };
  if (auto r = u32(in.page, "page", q.page)) return std::unexpected(std::move(*r));
  if (auto r = u32(in.per_page, "per_page", q.per_page)) return std::unexpected(std::move(*r));
  return q;
}

Reply invoice_list(Ctx& c) {
  TAKE(c.session());
  TAKE(auto q, search_query(c));
  TAKE(auto page, c.read([&](Db& db) { return sales::search_invoices(db, q); }));
  // An ordered object writes its keys as inserted, so "items" comes first in the answer.
  ordered_json out = ordered_json::object();
  out["items"] = page.items;
  out["total"] = page.total;
  out["page"] = page.page;
  out["per_page"] = page.per_page;
  return json_reply(out);
}

Reply invoice_find(Ctx& c) {
  TAKE(c.session());
  TAKE(auto in, c.query<FindQuery>(kFindQuery));
  TAKE(auto v, c.read([&](Db& db) -> Result<sales::InvoiceView> {
    // Shared by both misses, so a code that cannot be parsed and a number without an invoice read
    // alike. The message repeats the code with the blanks around it cut off.
    auto missing = [&] {
      return fail(CoreError::not_found(
          fmt::format("مفيش فاتورة بالرقم «{}».", text::trim(in.code))));
    };
    auto number = receipts::parse_invoice_code(in.code);
    if (!number) return missing();
    TRY(auto id, sales::find_invoice_by_number(db, *number));
    if (!id) return missing();
    return sales::invoice_view(db, *id, time::today());
  }));
  return view_reply(c, v);
}

Reply invoice_by_id(Ctx& c) {
  TAKE(c.session());
  TAKE(auto id, c.id());
  TAKE(auto v, c.read([&](Db& db) { return sales::invoice_view(db, id, time::today()); }));
  return view_reply(c, v);
}

Reply receipt(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  // The device is passed because the receipt carries the paper width set for it.
  TAKE(auto r, c.read([&](Db& db) { return receipts::build_receipt(db, id, user.device); }));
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

// ---- Returns ----------------------------------------------------------------

Reply create_return(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<ReturnBody>(kReturnBody));
  // Only the header keys a return; a key in the body is never used.
  in.ret.request_key = routes::request_key_header(c);
  const auto checked = c.precheck_pin(pin_of(in.pin));
  TAKE(auto v, c.run([&](Db& db) {
    return returns::create_return(db, user, in.ret, pin_of(in.pin), time::today());
  }));
  return view_reply(c, v);
}

Reply return_view(Ctx& c) {
  TAKE(c.session());
  TAKE(auto id, c.id());
  TAKE(auto v, c.read([&](Db& db) { return returns::return_view(db, id, time::today()); }));
  return json_reply(ordered_json(v));
}

Reply returned_items(Ctx& c) {
  TAKE(c.session());
  TAKE(auto q, c.query<ReturnedItemsQuery>(kReturnedItemsQuery));
  // The argument means pending alone, the reverse of the query's all; without the key, decided
  // items are left out.
  TAKE(auto items, c.read([&](Db& db) { return returns::pending_returned_items(db, !q.all); }));
  return json_reply(ordered_json(items));
}

Reply decide(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<returns::DecisionInput>(kDecisionInput));
  // No PIN is read on this route: a cashier without the right is refused with permission_denied,
  // and no approval can be typed in.
  TAKE(auto item, c.run([&](Db& db) { return returns::decide_returned_item(db, user, id, in); }));
  return json_reply(ordered_json(item));
}

}  // namespace

// A power cut may take these, the cashier scans again.
constexpr RouteOptions kOpenInvoiceEdit{.open_invoice_edit = true};

// Binds each path to its handler. Options mark the edits of an open invoice; the routes that hold,
// reserve, pay, cancel or return are bound without that mark.
Router router() {
  Router r;
  r.get("/api/sales/current", current);
  r.get("/api/sales/{id}/profit", profit);
  // Written out instead of using kOpenInvoiceEdit because scan and add each bring a probe of their
  // own.
  r.post("/api/sales/scan", scan, RouteOptions{.open_invoice_edit = true, .probe_ahead = scan_probe});
  r.post("/api/sales/items", add_item, RouteOptions{.open_invoice_edit = true, .probe_ahead = add_probe});
  r.put("/api/sales/lines/{id}/qty", line_qty, kOpenInvoiceEdit);
  r.put("/api/sales/lines/{id}/price", line_price);
  r.put("/api/sales/lines/{id}/discount", line_discount, kOpenInvoiceEdit);
  r.post("/api/sales/lines/{id}/remove", remove_line, kOpenInvoiceEdit);
  r.put("/api/sales/discount", invoice_discount, kOpenInvoiceEdit);
  r.put("/api/sales/details", details, kOpenInvoiceEdit);
  r.put("/api/sales/tier", tier, kOpenInvoiceEdit);
  r.post("/api/sales/hold", hold);
  r.post("/api/sales/reserve", reserve);
  r.get("/api/sales/held", held);
  r.post("/api/sales/pay", pay);
  r.post("/api/sales/release-exchange", release_exchange);
  r.post("/api/sales/{id}/resume", resume);
  r.post("/api/sales/{id}/cancel", cancel);
  r.get("/api/invoices", invoice_list);
  // This path also fits the {id} pattern of the next line, but has to reach invoice_find: as an
  // id, the word find would be refused with 400.
  r.get("/api/invoices/find", invoice_find);
  r.get("/api/invoices/{id}", invoice_by_id);
  r.get("/api/invoices/{id}/receipt", receipt);
  r.post("/api/invoices/{id}/whatsapp", whatsapp);
  r.post("/api/returns", create_return);
  r.get("/api/returns/{id}", return_view);
  r.get("/api/returned-items", returned_items);
  r.post("/api/returned-items/{id}/decide", decide);
  return r;
}

}  // namespace tarvo::api::sales_routes
