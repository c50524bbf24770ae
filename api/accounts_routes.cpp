/*
 * Serves the customers, suppliers, purchases, opening balances, expenses and treasury routes as
 * thin handlers over the core modules. The constants at the top describe which JSON or query keys
 * fill which input struct. A handler checks the session first, then reads the path id, query or
 * body, makes its database calls through c.read or c.run, and turns the result into JSON. TAKE and
 * TRY leave at the first failure, so a later step can rely on the earlier ones having succeeded.
 * Nothing is kept here between requests, and router() ties paths to handlers.
 */
#include "api/accounts_routes.h"

#include <nlohmann/json.hpp>

#include "api/accounts_json.h"
#include "api/frame/list_period.h"
#include "api/partners_json.h"
#include "api/sales_routes.h"
#include "core/base/time.h"
#include "core/books/ledger.h"
#include "core/cash/expenses.h"
#include "core/cash/treasury.h"
#include "core/parties/customers.h"
#include "core/parties/opening.h"
#include "core/parties/suppliers.h"
#include "core/reports/net_worth.h"
#include "core/purchasing/purchases.h"
#include "core/sales/sales.h"

namespace tarvo::api::accounts_routes {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- Inputs ---------------------------------------------------------------

const input::EnumDesc kCustomerFilter{"CustomerFilter", {"all", "owing", "overdue"}};
// All four keys are marked defaulted, so the bare path with no query string is a complete request.
// The nested kCustomerFilter must be declared above this record: constants in one source file are
// initialized in the order they stand.
const input::RecordDesc kCustomerListQuery{
    "CustomerListQuery",
    {input::field<&customers::CustomerListQuery::q>("q", input::defaulted),
     input::field<&customers::CustomerListQuery::filter>("filter", input::defaulted,
                                                         kCustomerFilter),
     input::field<&customers::CustomerListQuery::page>("page", input::defaulted),
     input::field<&customers::CustomerListQuery::per_page>("per_page", input::defaulted)}};

// Carries the typed phone from the query reader to customers::find_by_phone. find_customer passes
// the text on as it was read, so any matching of differently written numbers is up to the core
// call.
struct FindQuery {
  std::string phone;
};
const input::RecordDesc kFindQuery{"CustomerFindQuery",
                                   {input::field<&FindQuery::phone>("phone", input::required)}};

// Shared by create_customer and update_customer, so an update has to carry name and phone again
// even when only the note changes. Marking another key required here changes both routes at once.
const input::RecordDesc kCustomerInput{
    "CustomerInput",
    {input::field<&customers::CustomerInput::name>("name", input::required),
     input::field<&customers::CustomerInput::phone>("phone", input::required),
     input::field<&customers::CustomerInput::credit_limit>("credit_limit", input::defaulted),
     input::field<&customers::CustomerInput::note>("note", input::defaulted),
     input::field<&customers::CustomerInput::price_tier>("price_tier", input::defaulted)}};

// Amount is the one required key. A request_key is accepted in the body, but
// receive_customer_payment replaces it with the value taken from the request header.
const input::RecordDesc kCustomerPayment{
    "CustomerPaymentInput",
    {input::field<&customers::CustomerPaymentInput::amount>("amount", input::required),
     input::field<&customers::CustomerPaymentInput::method>("method", input::defaulted,
                                                            routes::payment_method_enum()),
     input::field<&customers::CustomerPaymentInput::note>("note", input::defaulted),
     input::field<&customers::CustomerPaymentInput::request_key>("request_key",
                                                                 input::defaulted)}};

// The period as typed; the dates are read by the list-query date reader.
struct PeriodText {
  // Both bounds stay text so that an unreadable date can be answered with a message about the date
  // itself. An absent bound is nullopt and means no bound was typed, which is different from a
  // typed one that cannot be read.
  std::optional<std::string> from;
  std::optional<std::string> to;
};
// Reads the period for both statement forms: period_query takes these keys from the URL,
// period_body from a JSON body. A key renamed here must also be renamed in the literals
// period_body uses for its error messages.
const input::RecordDesc kStatementQuery{
    "StatementQuery",
    {input::field<&PeriodText::from>("from", input::defaulted),
     input::field<&PeriodText::to>("to", input::defaulted)}};

// The customer_id is marked defaulted, so a body without it is still read; sales::set_customer
// then decides what SaleCustomer's default means.
const input::RecordDesc kSaleCustomer{
    "SaleCustomer",
    {input::field<&sales::SaleCustomer::customer_id>("customer_id", input::defaulted)}};

// Wraps the one search text, because the query reader fills a struct. Without q in the URL the
// text stays empty, and list_suppliers passes that empty string on.
struct SupplierQuery {
  std::string q;
};
const input::RecordDesc kSupplierQuery{"SupplierListQuery",
                                       {input::field<&SupplierQuery::q>("q", input::defaulted)}};

// Used for both create and update. Unlike a customer, a supplier needs only a name; phone may be
// left out.
const input::RecordDesc kSupplierInput{
    "SupplierInput",
    {input::field<&suppliers::SupplierInput::name>("name", input::required),
     input::field<&suppliers::SupplierInput::phone>("phone", input::defaulted),
     input::field<&suppliers::SupplierInput::note>("note", input::defaulted)}};

// The counterpart of kCustomerPayment for money going out. Here the source is marked optional
// rather than defaulted, and the request_key from the body is likewise overwritten from the
// header, in pay_supplier.
const input::RecordDesc kSupplierPayment{
    "SupplierPaymentInput",
    {input::field<&suppliers::SupplierPaymentInput::amount>("amount", input::required),
     input::field<&suppliers::SupplierPaymentInput::source>("source", input::optional,
                                                            routes::money_source_enum()),
     input::field<&suppliers::SupplierPaymentInput::note>("note", input::defaulted),
     input::field<&suppliers::SupplierPaymentInput::request_key>("request_key",
                                                                 input::defaulted)}};

// The two texts a request may send as direction; kOpeningInput refers to them, so this must stay
// above it.
const input::EnumDesc kDirection{"OpeningDirection", {"owes_us", "we_owe"}};
// Used in three places: as the whole body in add_opening, and flattened into the customer and
// supplier rows of a batch. A key added here therefore appears in all three, and it must not be
// called name or phone, since a batch row already has those at the same level.
const input::RecordDesc kOpeningInput{
    "OpeningInput",
    {input::field<&opening::OpeningInput::amount>("amount", input::required),
     input::field<&opening::OpeningInput::as_of>("as_of", input::defaulted),
     input::field<&opening::OpeningInput::note>("note", input::defaulted),
     input::field<&opening::OpeningInput::direction>("direction", input::defaulted, kDirection)}};

// A batch row holds the balance's keys at its own level: they are set aside
// while the row is read and given to the balance once it ends.
const input::RecordDesc kCustomerRow{
    "CustomerRow",
    {input::field<&opening::CustomerRow::name>("name", input::defaulted),
     input::field<&opening::CustomerRow::phone>("phone", input::defaulted),
     input::flatten<&opening::CustomerRow::opening>(kOpeningInput)}};
// A supplier row has no phone key. For example, {"name": "A", "amount": 500} gives "A" to the row
// itself and 500 to its opening balance, with no nested object in the JSON.
const input::RecordDesc kSupplierRow{
    "SupplierRow",
    {input::field<&opening::SupplierRow::name>("name", input::defaulted),
     input::flatten<&opening::SupplierRow::opening>(kOpeningInput)}};
// One body can carry both lists, and either may be left out. save_opening_batch hands them over
// together in a single call, so customers and suppliers are not saved by separate requests.
const input::RecordDesc kBatchInput{
    "BatchInput",
    {input::field<&opening::BatchInput::customers>("customers", input::defaulted, kCustomerRow),
     input::field<&opening::BatchInput::suppliers>("suppliers", input::defaulted, kSupplierRow)}};

// Both ids may be absent, so the bare path is a valid request. Nothing here stops both from being
// given; opening::list receives the filter as read.
const input::RecordDesc kOpeningListQuery{
    "OpeningListQuery",
    {input::field<&opening::OpeningFilter::customer_id>("customer_id", input::defaulted),
     input::field<&opening::OpeningFilter::supplier_id>("supplier_id", input::defaulted)}};

using Period = routes::ListPeriod;
// The describing record for one element of the lines list in kPurchaseInput, which is why it
// stands first.
const input::RecordDesc kPurchaseLineInput{
    "PurchaseLineInput",
    {input::field<&purchases::PurchaseLineInput::variant_id>("variant_id", input::optional),
     input::field<&purchases::PurchaseLineInput::qty>("qty", input::defaulted),
     input::field<&purchases::PurchaseLineInput::unit_cost>("unit_cost", input::defaulted),
     input::field<&purchases::PurchaseLineInput::expiry>("expiry", input::defaulted)}};
// Apart from supplier_id, which is marked optional, the keys are marked defaulted; none is marked
// required. What makes a purchase complete is thus not settled by this record but left to
// purchases::create. The discount is described by the record the sales routes supply, so a change
// to that record changes this body too.
const input::RecordDesc kPurchaseInput{
    "PurchaseInput",
    {input::field<&purchases::PurchaseInput::supplier_id>("supplier_id", input::optional),
     input::field<&purchases::PurchaseInput::supplier_ref>("supplier_ref", input::defaulted),
     input::field<&purchases::PurchaseInput::invoice_date>("invoice_date", input::defaulted),
     input::field<&purchases::PurchaseInput::lines>("lines", input::defaulted, kPurchaseLineInput),
     input::field<&purchases::PurchaseInput::discount>("discount", input::defaulted,
                                                       sales_routes::discount_input_record()),
     input::field<&purchases::PurchaseInput::paid_now>("paid_now", input::defaulted),
     input::field<&purchases::PurchaseInput::paid_source>("paid_source", input::defaulted,
                                                          routes::money_source_enum()),
     input::field<&purchases::PurchaseInput::note>("note", input::defaulted),
     input::field<&purchases::PurchaseInput::purchase_order_id>("purchase_order_id",
                                                                input::defaulted)}};
// Every key may be left out, so the bare path lists purchases with the defaults that
// PurchaseListQuery gives itself.
const input::RecordDesc kPurchaseListQuery{
    "PurchaseListQuery",
    {input::field<&purchases::PurchaseListQuery::supplier_id>("supplier_id", input::defaulted),
     input::field<&purchases::PurchaseListQuery::q>("q", input::defaulted),
     input::field<&purchases::PurchaseListQuery::page>("page", input::defaulted),
     input::field<&purchases::PurchaseListQuery::per_page>("per_page", input::defaulted)}};

// A line can name its goods by batch_id or by returned_item_id. Both are marked optional, and no
// rule about giving one, both or neither is expressed here.
const input::RecordDesc kSupplierReturnLineInput{
    "SupplierReturnLineInput",
    {input::field<&purchases::SupplierReturnLineInput::batch_id>("batch_id", input::optional),
     input::field<&purchases::SupplierReturnLineInput::returned_item_id>("returned_item_id",
                                                                         input::optional),
     input::field<&purchases::SupplierReturnLineInput::qty>("qty", input::defaulted)}};
// As with purchases, no key is marked required, so purchases::return_to_supplier receives whatever
// was read, including an empty list of lines.
const input::RecordDesc kSupplierReturnInput{
    "SupplierReturnInput",
    {input::field<&purchases::SupplierReturnInput::supplier_id>("supplier_id", input::optional),
     input::field<&purchases::SupplierReturnInput::lines>("lines", input::defaulted,
                                                          kSupplierReturnLineInput),
     input::field<&purchases::SupplierReturnInput::note>("note", input::defaulted)}};

struct SupplierReturnListQuery {
  std::optional<std::int64_t> supplier_id;
};
const input::RecordDesc kSupplierReturnListQuery{
    "SupplierReturnListQuery",
    {input::field<&SupplierReturnListQuery::supplier_id>("supplier_id", input::defaulted)}};

// Reads the period from the URL in two steps: the raw texts first, then the dates through the
// shared list-query reader, whose result, good or bad, is returned unchanged. The error is moved
// into a new unexpected because the two Got types hold different values and one cannot be returned
// as the other.
Got<Period> period_query(Ctx& c) {
  auto in = c.query<PeriodText>(kStatementQuery);
  if (!in) return std::unexpected(std::move(in.error()));
  return routes::list_query_period(in->from, in->to);
}

// The same period from a JSON body: a date string or null for each bound.
Got<Period> period_body(Ctx& c) {
  auto in = c.body<PeriodText>(kStatementQuery);
  if (!in) return std::unexpected(std::move(in.error()));
  // Starts with both bounds as Period leaves them by default; the loop only fills in those that
  // were typed.
  Period p;
  // One loop serves both bounds: each tuple holds a pointer to the typed text, a pointer to the
  // date to fill, and the key for the message. From is read first, so when both are bad the reply
  // speaks of from alone.
  for (auto [text, out, key] : {std::tuple{&in->from, &p.from, "from"}, {&in->to, &p.to, "to"}}) {
    // An absent or null bound is no error; it is skipped and stays unset in p.
    if (!*text) continue;
    // The first star follows the pointer, the second opens the optional, which the check above has
    // shown to hold a text. A bad from is answered with 422 and a message ending in "from: " and
    // the date reader's reason, in the form of a body that could not be deserialized.
    auto d = routes::read_list_date(**text);
    if (!d)
      return std::unexpected(Reply(input::Rejection{
          422, std::string("Failed to deserialize the JSON body into the target type: ") + key +
                   ": " + std::string(d.error())}));
    *out = *d;
  }
  return p;
}

// The answer for changes that have no record to show: skipping or removing an opening balance, and
// deleting an expense or a partner.
Reply ok_reply() { return json_reply(json{{"ok", true}}); }

// The period of the expense and treasury lists: each bound that is absent
// or no "YYYY-MM-DD" date takes its own default; no order is checked.
std::chrono::year_month_day date_or(const std::optional<std::string>& text,
                                    std::chrono::year_month_day fallback) {
  // With a fallback of today, both a missing text and "yesterday" give today, without an error.
  // That differs from period_body, which refuses an unreadable date with 422.
  if (!text) return fallback;
  return time::parse_date(*text).value_or(fallback);
}

// A body with just an amount is enough. create_expense does not pass today's date along, so an
// expense without a date has to be settled by expenses::add.
const input::RecordDesc kExpenseInput{
    "ExpenseInput",
    {input::field<&expenses::ExpenseInput::amount>("amount", input::required),
     input::field<&expenses::ExpenseInput::category>("category", input::defaulted),
     input::field<&expenses::ExpenseInput::source>("source", input::defaulted,
                                                   routes::money_source_enum()),
     input::field<&expenses::ExpenseInput::note>("note", input::defaulted),
     input::field<&expenses::ExpenseInput::date>("date", input::defaulted),
     input::field<&expenses::ExpenseInput::cost_center_id>("cost_center_id", input::defaulted)}};

// Only amount is required; a body of {"amount": 500} takes its kind from MoveInput's own default.
// A partner_id may be absent, and this record does not tie it to any kind of move.
const input::RecordDesc kMoveInput{
    "MoveInput",
    {input::field<&treasury::MoveInput::kind>("kind", input::defaulted,
                                              routes::treasury_move_kind_enum()),
     input::field<&treasury::MoveInput::amount>("amount", input::required),
     input::field<&treasury::MoveInput::partner_id>("partner_id", input::defaulted),
     input::field<&treasury::MoveInput::note>("note", input::defaulted),
     input::field<&treasury::MoveInput::date>("date", input::defaulted)}};

// Serves both create_partner and update_partner, so an update must repeat name and share, even to
// change only the phone.
const input::RecordDesc kPartnerInput{
    "PartnerInput",
    {input::field<&treasury::PartnerInput::name>("name", input::required),
     input::field<&treasury::PartnerInput::phone>("phone", input::defaulted),
     input::field<&treasury::PartnerInput::share>("share", input::required),
     input::field<&treasury::PartnerInput::note>("note", input::defaulted)}};

// ---- Customers ------------------------------------------------------------

Reply list_customers(Ctx& c) {
  // The session is checked before the query is read, so a request without a valid session gets the
  // session's reply and not a complaint about its input. The handlers below keep this order.
  TAKE(c.session());
  TAKE(auto q, c.query<customers::CustomerListQuery>(kCustomerListQuery));
  TAKE(auto page, c.read([&](Db& db) { return customers::list(db, q, time::today()); }));
  return json_reply(routes::customer_page_json(page));
}

Reply find_customer(Ctx& c) {
  TAKE(c.session());
  TAKE(auto q, c.query<FindQuery>(kFindQuery));
  TAKE(auto found, c.read([&](Db& db) { return customers::find_by_phone(db, q.phone); }));
  // No match is a normal answer, not a failure: status 200 with a JSON null for a body. A client
  // has to test for null before reading any field.
  if (!found) return Reply(200, "application/json", "null");
  return json_reply(routes::customer_json(*found));
}

// Carries the three parts of a customer's card out of a single database read, since the callback
// can return only one value.
struct Card {
  customers::Customer customer;
  customers::Aging aging;
  std::vector<customers::OpenDebt> debts;
};

Reply get_customer(Ctx& c) {
  TAKE(c.session());
  TAKE(auto id, c.id());
  // One hold of the mutex and one today, so the three describe one moment.
  TAKE(auto card, c.read([&](Db& db) -> Result<Card> {
    // Taken once inside the callback and used for both dated reads. With two calls, a request
    // running across midnight could show an aging and a debt list reckoned on different days.
    const auto today = time::today();
    Card out;
    // If any of the three reads fails, the callback ends there with that error, and the partly
    // filled card is dropped.
    TRY(out.customer, customers::get(db, id));
    TRY(out.aging, customers::aging(db, id, today));
    TRY(out.debts, customers::open_debts(db, id, today));
    return out;
  }));
  return json_reply(routes::serialize_customer_card(card.customer, card.aging, card.debts));
}

Reply create_customer(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<customers::CustomerInput>(kCustomerInput));
  // The record returned by the core call is what gets sent, so the client sees the customer as
  // saved rather than an echo of its own input.
  TAKE(auto saved, c.run([&](Db& db) { return customers::create(db, user, in); }));
  return json_reply(routes::customer_json(saved));
}

Reply update_customer(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<customers::CustomerInput>(kCustomerInput));
  TAKE(auto saved, c.run([&](Db& db) { return customers::update(db, user, id, in); }));
  return json_reply(routes::customer_json(saved));
}

Reply receive_customer_payment(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<customers::CustomerPaymentInput>(kCustomerPayment));
  // Must come after the body is read and before the payment is made: the callback sees in by
  // reference, so the header's value is the one that reaches customers::receive_payment, replacing
  // any key sent in the body.
  in.request_key = routes::request_key_header(c);
  TAKE(auto receipt, c.run([&](Db& db) { return customers::receive_payment(db, user, id, in); }));
  return json_reply(routes::payment_receipt_json(receipt));
}

Reply customer_statement(Ctx& c) {
  TAKE(c.session());
  TAKE(auto id, c.id());
  TAKE(auto p, period_query(c));
  // The day is passed beside the period, so the statement code has today's date even when both
  // bounds are absent.
  TAKE(auto st, c.read([&](Db& db) {
    return customers::statement(db, id, customers::StatementQuery{p.from, p.to}, time::today());
  }));
  return json_reply(routes::customer_statement_json(st));
}

// A POST because the period arrives in a JSON body, though the database call is still a read. It
// takes the same StatementQuery as customer_statement, so equal bounds ask for the same period.
Reply customer_statement_whatsapp(Ctx& c) {
  TAKE(c.session());
  TAKE(auto id, c.id());
  TAKE(auto p, period_body(c));
  TAKE(auto link, c.read([&](Db& db) {
    return customers::statement_whatsapp(db, id, customers::StatementQuery{p.from, p.to},
                                         time::today());
  }));
  return json_reply(routes::serialize_link(link));
}

Reply customer_reminder(Ctx& c) {
  TAKE(c.session());
  TAKE(auto id, c.id());
  TAKE(auto link,
       c.run([&](Db& db) { return customers::reminder_whatsapp(db, id, time::today()); }));
  return json_reply(routes::serialize_link(link));
}

Reply list_overdue_customers(Ctx& c) {
  TAKE(c.session());
  TAKE(auto list, c.read([&](Db& db) { return customers::list_debtors(db, time::today()); }));
  return json_reply(routes::debtor_list_json(list));
}

Reply export_customers(Ctx& c) {
  TAKE(auto user, c.session());
  // The file is built in one call and the export recorded in a second, using the finished file. If
  // the recording fails, TAKE returns that failure and no file is sent; a change made between the
  // two calls is not in the file.
  TAKE(auto file, c.read([&](Db& db) { return customers::export_file(db, user); }));
  TAKE(c.run([&](Db& db) { return customers::record_export(db, user, file); }));
  const auto& bytes = file.bytes;
  // Named after the day the download is answered, outside the lock.
  const std::string day = time::format_date(time::today());
  // The bytes are copied into a string for the reply. Two names go along, one in plain ASCII and
  // one in Arabic, both with the same day.
  return routes::xlsx_download(std::string(bytes.begin(), bytes.end()),
                               "tarvo-zemil-customers-" + day + ".xlsx",
                               "العملاء-" + day + ".xlsx");
}

Reply set_sale_customer(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<sales::SaleCustomer>(kSaleCustomer));
  TAKE(auto v, c.run([&](Db& db) { return sales::set_customer(db, user, in, time::today()); }));
  // Builds the JSON directly from the returned value, without a named writer from the routes
  // namespace as in the handlers around it.
  return json_reply(ordered_json(v));
}

// ---- Suppliers ------------------------------------------------------------

Reply list_suppliers(Ctx& c) {
  // From here on the user is handed to the core call even for reads, which the customer reads
  // above, apart from the export, do not do.
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<SupplierQuery>(kSupplierQuery));
  TAKE(auto list, c.read([&](Db& db) { return suppliers::list(db, user, q.q); }));
  return json_reply(routes::suppliers_json(list));
}

Reply get_supplier(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto s, c.read([&](Db& db) { return suppliers::view(db, user, id); }));
  return json_reply(routes::supplier_json(s));
}

Reply create_supplier(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<suppliers::SupplierInput>(kSupplierInput));
  TAKE(auto s, c.run([&](Db& db) { return suppliers::create(db, user, in); }));
  return json_reply(routes::supplier_json(s));
}

Reply update_supplier(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<suppliers::SupplierInput>(kSupplierInput));
  TAKE(auto s, c.run([&](Db& db) { return suppliers::update(db, user, id, in); }));
  return json_reply(routes::supplier_json(s));
}

Reply pay_supplier(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<suppliers::SupplierPaymentInput>(kSupplierPayment));
  // Same rule as in receive_customer_payment: the header's key has to be set before c.run, or
  // suppliers::pay would get the one from the body.
  in.request_key = routes::request_key_header(c);
  TAKE(auto p, c.run([&](Db& db) { return suppliers::pay(db, user, id, in); }));
  return json_reply(routes::supplier_payment_json(p));
}

Reply supplier_statement(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto p, period_query(c));
  // Takes the two bounds separately and no today, unlike the customer statement.
  TAKE(auto st, c.read([&](Db& db) { return suppliers::statement(db, user, id, p.from, p.to); }));
  return json_reply(routes::supplier_statement_json(st));
}

// ---- Purchases and supplier returns -----------------------------------------

Reply list_purchases(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<purchases::PurchaseListQuery>(kPurchaseListQuery));
  TAKE(auto page, c.read([&](Db& db) { return purchases::list(db, user, q); }));
  return json_reply(routes::purchase_page_json(page));
}

Reply create_purchase(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<purchases::PurchaseInput>(kPurchaseInput));
  // The day is taken when the callback runs, not when the request is read, so waiting for the
  // database cannot leave it a day behind.
  TAKE(auto p, c.run([&](Db& db) { return purchases::create(db, user, in, time::today()); }));
  return json_reply(routes::purchase_json(p));
}

Reply get_purchase(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto p, c.read([&](Db& db) { return purchases::get(db, user, id); }));
  return json_reply(routes::purchase_json(p));
}

Reply list_supplier_returns(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<SupplierReturnListQuery>(kSupplierReturnListQuery));
  TAKE(auto list,
       c.read([&](Db& db) { return purchases::list_supplier_returns(db, user, q.supplier_id); }));
  return json_reply(routes::supplier_returns_json(list));
}

Reply create_supplier_return(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<purchases::SupplierReturnInput>(kSupplierReturnInput));
  TAKE(auto r, c.run([&](Db& db) { return purchases::return_to_supplier(db, user, in); }));
  return json_reply(routes::supplier_return_json(r));
}

Reply get_supplier_return(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto r, c.read([&](Db& db) { return purchases::get_supplier_return(db, user, id); }));
  return json_reply(routes::supplier_return_json(r));
}

// ---- Opening balances -----------------------------------------------------

Reply list_opening_balances(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto filter, c.query<opening::OpeningFilter>(kOpeningListQuery));
  TAKE(auto list, c.read([&](Db& db) { return opening::list(db, user, filter); }));
  return json_reply(routes::opening_entries_json(list));
}

Reply save_opening_batch(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<opening::BatchInput>(kBatchInput));
  // The whole batch goes through one c.run, with one date for all of its rows. Splitting it into a
  // call per row would let an early row be saved while a later one fails.
  TAKE(auto r, c.run([&](Db& db) { return opening::save_batch(db, user, in, time::today()); }));
  return json_reply(routes::batch_result_json(r));
}

Reply skip_opening_balances(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(c.run([&](Db& db) { return opening::skip(db, user); }));
  return ok_reply();
}

Reply remove_opening_balance(Ctx& c) {
  TAKE(auto user, c.session());
  // Read as text and not through c.id(), because opening::remove identifies an entry by a string
  // key. Parsing it as a number here would not fit that call.
  const std::string key = c.param(0);
  TAKE(c.run([&](Db& db) { return opening::remove(db, user, key); }));
  return ok_reply();
}

// The shared body of the two opening routes. The id in the path is a customer's or a supplier's
// depending on party, so the same number means different records; the two wrappers below exist to
// fix that choice, as a route handler takes only the context.
Reply add_opening(Ctx& c, opening::OpeningParty party) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<opening::OpeningInput>(kOpeningInput));
  TAKE(auto e, c.run([&](Db& db) {
    return opening::add_for_party(db, user, party, id, in, time::today());
  }));
  return json_reply(routes::opening_entry_json(e));
}

Reply add_customer_opening(Ctx& c) { return add_opening(c, opening::OpeningParty::Customer); }
Reply add_supplier_opening(Ctx& c) { return add_opening(c, opening::OpeningParty::Supplier); }

// ---- Expenses --------------------------------------------------------------

Reply list_expenses(Ctx& c) {
  TAKE(c.session());
  TAKE(auto q, c.query<routes::RangeQuery>(routes::kRangeQuery));
  // One value serves as the default for both bounds. With no query the list covers today alone;
  // with only from set to the first of the month, it runs from the first to today.
  const auto today = time::today();
  const auto from = date_or(q.from, today);
  const auto to = date_or(q.to, today);
  // Holds the items and their sum together so that both can leave the one read.
  struct Listed {
    std::vector<expenses::Expense> items;
    std::int64_t total = 0;
  };
  // One hold of the connection, so the total is the listed items' total.
  TAKE(auto listed, c.read([&](Db& db) -> Result<Listed> {
    TRY(auto items, expenses::list(db, from, to));
    TRY(auto total, expenses::total_between(db, from, to));
    return Listed{std::move(items), total};
  }));
  // The categories come from the ledger, not from the listed items, so they are sent even for a
  // period with no expenses.
  return json_reply(routes::expenses_answer_json(ledger::default_expense_categories(),
                                                 listed.items, listed.total));
}

Reply create_expense(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<expenses::ExpenseInput>(kExpenseInput));
  TAKE(auto e, c.run([&](Db& db) { return expenses::add(db, user, in); }));
  return json_reply(routes::expense_json(e));
}

Reply delete_expense(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(c.run([&](Db& db) { return expenses::remove(db, user, id); }));
  return ok_reply();
}

// ---- Treasury and partners --------------------------------------------------

// The four reads in one snapshot of a reader, so the balance and the
// net worth's treasury are one figure; the first failing read is the
// answer and nothing of the others is sent.
Reply treasury_overview(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<routes::RangeQuery>(routes::kRangeQuery));
  // Fixed once, before the read, because it serves both the default bounds and the net worth's
  // day.
  const auto today = time::today();
  // The default start is the first of the current month, not today as in list_expenses. On the
  // 17th, a request with no query covers the 1st to the 17th; with only from given, the end is
  // still today.
  const auto from = date_or(q.from, today.year() / today.month() / std::chrono::day{1});
  const auto to = date_or(q.to, today);
  // Collects the four results of the single read. The zeros are starting values and are not sent
  // unless every read has succeeded.
  struct Overview {
    std::int64_t balance = 0;
    std::vector<treasury::TreasuryLine> entries;
    std::vector<treasury::Partner> partners;
    treasury::NetWorth net_worth;
  };
  TAKE(auto o, c.read([&](Db& db) -> Result<Overview> {
    Overview o;
    TRY(o.balance, treasury::cash_balance(db));
    TRY(o.entries, treasury::list_moves(db, user, from, to));
    TRY(o.partners, treasury::list_partners(db, user));
    // Reckoned for today whatever period was asked for: from and to narrow the list of moves, not
    // the balance or the net worth.
    TRY(o.net_worth, treasury::position(db, user, today));
    return o;
  }));
  // The bounds are passed on as applied, defaults included, so the answer's writer need not work
  // them out again.
  return json_reply(
      routes::treasury_answer_json(o.balance, o.entries, from, to, o.net_worth, o.partners));
}

Reply add_treasury_move(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<treasury::MoveInput>(kMoveInput));
  TAKE(auto line, c.run([&](Db& db) { return treasury::add_move(db, user, in); }));
  return json_reply(routes::treasury_entry_json(line));
}

Reply create_partner(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<treasury::PartnerInput>(kPartnerInput));
  // The nullopt in place of an id is what makes save_partner add a new partner; update_partner
  // calls the same function with the id from the path.
  TAKE(auto p, c.run([&](Db& db) { return treasury::save_partner(db, user, std::nullopt, in); }));
  return json_reply(routes::partner_json(p));
}

Reply update_partner(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<treasury::PartnerInput>(kPartnerInput));
  TAKE(auto p, c.run([&](Db& db) { return treasury::save_partner(db, user, id, in); }));
  return json_reply(routes::partner_json(p));
}

Reply delete_partner(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(c.run([&](Db& db) { return treasury::remove_partner(db, user, id); }));
  return ok_reply();
}

}  // namespace

// Builds the table of this group's routes afresh on each call and returns it by value. A new
// handler is unreachable until it is added here.
Router router() {
  Router r;
  r.get("/api/customers", list_customers);
  // The words find, overdue and export also fit the {id} place of the pattern below. They are
  // registered before it; keep them there unless the router is known to prefer literal paths.
  r.get("/api/customers/find", find_customer);
  r.get("/api/customers/overdue", list_overdue_customers);
  r.get("/api/customers/export", export_customers);
  r.get("/api/customers/{id}", get_customer);
  r.post("/api/customers", create_customer);
  r.put("/api/customers/{id}", update_customer);
  r.post("/api/customers/{id}/payments", receive_customer_payment);
  r.get("/api/customers/{id}/statement", customer_statement);
  r.post("/api/customers/{id}/statement/whatsapp", customer_statement_whatsapp);
  r.post("/api/customers/{id}/reminder", customer_reminder);
  // The same path ending exists for suppliers; the handler named here, not the id, decides whose
  // balance is added.
  r.post("/api/customers/{id}/opening", add_customer_opening);
  // An edit of the open invoice: a power cut may take it.
  r.put("/api/sales/customer", set_sale_customer, RouteOptions{.open_invoice_edit = true});

  r.get("/api/suppliers", list_suppliers);
  r.get("/api/suppliers/{id}", get_supplier);
  r.post("/api/suppliers", create_supplier);
  r.put("/api/suppliers/{id}", update_supplier);
  r.post("/api/suppliers/{id}/payments", pay_supplier);
  r.get("/api/suppliers/{id}/statement", supplier_statement);
  r.post("/api/suppliers/{id}/opening", add_supplier_opening);

  r.get("/api/purchases", list_purchases);
  r.post("/api/purchases", create_purchase);
  r.get("/api/purchases/{id}", get_purchase);
  r.get("/api/supplier-returns", list_supplier_returns);
  r.post("/api/supplier-returns", create_supplier_return);
  r.get("/api/supplier-returns/{id}", get_supplier_return);

  r.get("/api/opening-balances", list_opening_balances);
  r.post("/api/opening-balances/batch", save_opening_batch);
  r.post("/api/opening-balances/skip", skip_opening_balances);
  // This {id} is the entry's text key, read with c.param(0), while the other {id} paths here are
  // read with c.id().
  r.del("/api/opening-balances/{id}", remove_opening_balance);

  r.get("/api/expenses", list_expenses);
  r.post("/api/expenses", create_expense);
  r.del("/api/expenses/{id}", delete_expense);
  // One request brings balance, moves, partners and net worth together; the routes below it change
  // those figures but answer with just the move or partner concerned.
  r.get("/api/treasury", treasury_overview);
  r.post("/api/treasury/moves", add_treasury_move);
  r.post("/api/treasury/partners", create_partner);
  r.put("/api/treasury/partners/{id}", update_partner);
  r.del("/api/treasury/partners/{id}", delete_partner);
  return r;
}

}  // namespace tarvo::api::accounts_routes
