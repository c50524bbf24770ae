/*
 * Answers the HTTP requests for cost centres, cash flow, sales tax, dunning letters, quotations,
 * fixed assets and purchase orders. A handler checks the session, reads the id, query or body it
 * needs, calls the core through the database and turns the result into JSON; a step that fails
 * ends the request there. Plain lookups go through c.read and changes through c.run. Permissions
 * are not decided here: the signed-in user is handed to the core function, which may refuse. The
 * record descriptions name the JSON fields and must stand above the handlers and the descriptions
 * that use them.
 */
#include "api/erp_routes.h"

#include <nlohmann/json.hpp>

#include "api/accounting_json.h"
#include "api/ledger_check.h"
#include "api/partners_json.h"
#include "core/base/time.h"
#include "core/books/cash_flow.h"
#include "core/books/cost_center_report.h"
#include "core/books/fixed_assets.h"
#include "core/books/ledger.h"
#include "core/books/tax.h"
#include "core/parties/dunning.h"
#include "core/purchasing/purchase_orders.h"
#include "core/reports/tax_estimate.h"
#include "core/sales/quotes.h"
#include "core/shop/cost_centers.h"

namespace tarvo::api::erp_routes {

namespace {

using nlohmann::json;

// The books are brought up to date (a long list in parts, the rest under
// the read's hold), then read on a reader.
std::function<Status(Db&)> books_of(const AppState& state, const Actor& user) {
  return ledger_check::books_read(state, user);
}
using nlohmann::ordered_json;

// ---- Cost centres -------------------------------------------------------------

const input::RecordDesc kCenterInput{
    "CenterInput",
    {input::field<&cost_centers::CenterInput::name>("name", input::required),
     input::field<&cost_centers::CenterInput::active>("active", input::defaulted)}};

// The session is checked but the user is not kept, so being signed in is all this handler asks
// for.
Reply list_cost_centers(Ctx& c) {
  TAKE(c.session());
  TAKE(auto all, c.read([&](Db& db) { return cost_centers::list(db); }));
  return json_reply(routes::cost_centers_json(all));
}

// Creating and updating share one core function. Passing no id asks for a new centre, while
// update_cost_center passes the id from the path.
Reply create_cost_center(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<cost_centers::CenterInput>(kCenterInput));
  TAKE(auto saved, c.run([&](Db& db) { return cost_centers::save(db, user, std::nullopt, in); }));
  return json_reply(routes::cost_center_json(saved));
}

// Reads the same body as creating does. A field left out arrives as its default and not as a wish
// to keep the stored value, so a client should send the full record.
Reply update_cost_center(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<cost_centers::CenterInput>(kCenterInput));
  TAKE(auto saved, c.run([&](Db& db) { return cost_centers::save(db, user, id, in); }));
  return json_reply(routes::cost_center_json(saved));
}

// ---- Date-range reports -------------------------------------------------------


Reply cost_center_report(Ctx& c) {
  // The user is kept here, unlike in the list of centres, because month_report takes it and can
  // refuse: a cashier gets 403.
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<routes::RangeQuery>(routes::kRangeQuery));
  // The range is worked out inside the read because its default start depends on a setting in the
  // database. With a fiscal year from July, to=2026-03-15 alone gives from 2025-07-01. The lambda
  // names its return type because it can end either with an error from the range or with the
  // report.
  TAKE(auto report, c.read([&](Db& db) -> Result<cost_centers::CenterReport> {
    TRY(auto r, routes::fiscal_date_range(db, q));
    return cost_centers::month_report(db, user, r.from, r.to);
  }));
  return json_reply(routes::center_report_json(report));
}

// Unlike the cost-centre report, this statement is drawn from the journal, which may be behind the
// day's moves and expenses.
Reply cash_flow(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<routes::RangeQuery>(routes::kRangeQuery));
  // read_after runs the posting step first and the read second. In the opposite order the
  // statement would leave out whatever has not been posted yet. The user is used by both steps:
  // for bringing the books up to date and for the statement itself.
  TAKE(auto statement, c.read_after(books_of(c.state, user), [&](Db& db) -> Result<ledger::CashFlowStatement> {
    TRY(auto r, routes::fiscal_date_range(db, q));
    return ledger::cash_flow_statement(db, user, r.from, r.to);
  }));
  return json_reply(routes::cash_flow_json(statement));
}

// Adds its routes to the router it is given. The report and the cash flow sit under
// /api/accounting, apart from the centres themselves.
void cost_center_routes(Router& r) {
  r.get("/api/cost-centers", list_cost_centers);
  r.post("/api/cost-centers", create_cost_center);
  r.put("/api/cost-centers/{id}", update_cost_center);
  r.get("/api/accounting/cost-centers/report", cost_center_report);
  r.get("/api/accounting/cash-flow", cash_flow);
}

// ---- Sales tax ------------------------------------------------------------------

const input::RecordDesc kCategoryRateInput{
    "CategoryRateInput",
    {input::field<&tax::CategoryRateInput::id>("id", input::required),
     input::field<&tax::CategoryRateInput::rate>("rate", input::defaulted)}};
// The default rate must be sent, while the categories may be left out: a body with only
// default_rate is accepted. The elements of the list are read by the description above, so an
// element without an id or with a numeric rate is refused before anything is saved.
const input::RecordDesc kSetupInput{
    "SetupInput",
    {input::field<&tax::SetupInput::default_rate>("default_rate", input::required),
     input::field<&tax::SetupInput::categories>("categories", input::defaulted,
                                                kCategoryRateInput)}};

// The user goes into the core call, so a signed-in cashier can still be refused, which is not so
// for the list of cost centres.
Reply tax_setup(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto setup, c.read([&](Db& db) { return tax::list_category_rates(db, user); }));
  return json_reply(routes::tax_setup_json(setup));
}

// Two checks happen in turn. Reading the body settles only the types, so a rate sent as the number
// 14 fails there. Whether a text such as "101" is a valid rate is decided by save_setup, which
// also checks the permission.
Reply save_tax_setup(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<tax::SetupInput>(kSetupInput));
  TAKE(auto setup, c.run([&](Db& db) { return tax::save_setup(db, user, in); }));
  // Answers the complete setup in the same form as the GET, so a client can replace what it shows
  // without asking again.
  return json_reply(routes::tax_setup_json(setup));
}

// Works straight from a read, with no posting step before it as in the cash flow. The dates
// default in the same way as in the other range reports.
Reply tax_estimate(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<routes::RangeQuery>(routes::kRangeQuery));
  TAKE(auto estimate, c.read([&](Db& db) -> Result<tax::TaxEstimate> {
    TRY(auto r, routes::fiscal_date_range(db, q));
    return tax::estimate(db, user, r.from, r.to);
  }));
  return json_reply(routes::tax_estimate_json(estimate));
}

// Reading and saving share one path and differ only in the method.
void tax_routes(Router& r) {
  r.get("/api/tax", tax_setup);
  r.put("/api/tax", save_tax_setup);
  r.get("/api/tax/estimate", tax_estimate);
}

// ---- Dunning ----------------------------------------------------------------

const input::RecordDesc kLevelInput{
    "LevelInput",
    {input::field<&dunning::LevelInput::days>("days", input::required),
     input::field<&dunning::LevelInput::fee>("fee", input::defaulted),
     input::field<&dunning::LevelInput::text>("text", input::required)}};
// The body is an object with a levels key and not a bare array, and this struct exists only to
// read that outer object.
struct LevelsInput {
  std::vector<dunning::LevelInput> levels;
};
// The key must be present. The elements are read by kLevelInput, where a fee may be left out but
// the days and the text may not.
const input::RecordDesc kLevelsInput{
    "LevelsInput", {input::field<&LevelsInput::levels>("levels", input::required, kLevelInput)}};

// The zeros are only starting values. Both fields are required by the description below, so a
// request that lacks one is refused and they are not used as ids.
struct PreviewQuery {
  std::int64_t customer_id = 0;
  std::int64_t level = 0;
};
const input::RecordDesc kPreviewQuery{
    "PreviewQuery",
    {input::field<&PreviewQuery::customer_id>("customer_id", input::required),
     input::field<&PreviewQuery::level>("level", input::required)}};

// All four fields are required. The text is sent by the client, so the letter goes out with the
// wording in the request and is not taken from an earlier preview.
const input::RecordDesc kSendInput{
    "SendInput",
    {input::field<&dunning::SendInput::customer_id>("customer_id", input::required),
     input::field<&dunning::SendInput::level>("level", input::required),
     input::field<&dunning::SendInput::text>("text", input::required),
     input::field<&dunning::SendInput::channel>("channel", input::required)}};

// An empty optional stands for no customer given, which stays distinct from every real id,
// including 0.
struct LettersQuery {
  std::optional<std::int64_t> customer_id;
};
// The only parameter may be left out, so /api/dunning/letters works without a query string.
const input::RecordDesc kLettersQuery{
    "LettersQuery",
    {input::field<&LettersQuery::customer_id>("customer_id", input::defaulted)}};

// Holds only the text. Which letter it belongs to comes from the path.
struct ResponseInput {
  std::string response;
};
const input::RecordDesc kResponseInput{
    "ResponseInput", {input::field<&ResponseInput::response>("response", input::required)}};

Reply dunning_due(Ctx& c) {
  TAKE(auto user, c.session());
  // Carries both results out of the read, since the lambda can return just one value.
  struct Due {
    std::vector<dunning::Level> levels;
    std::vector<dunning::DueCustomer> rows;
  };
  // The customers due and the levels are fetched in one read, so the reply is put together from a
  // single visit to the database. list_due comes first and takes the user, so a refusal there ends
  // the read before the levels are loaded.
  TAKE(auto due, c.read([&](Db& db) -> Result<Due> {
    TRY(auto rows, dunning::list_due(db, user, time::today()));
    TRY(auto levels, dunning::levels(db));
    // The values are placed by position, levels before rows, although they were fetched the other
    // way round. Changing the order of the members in Due means changing this line too.
    return Due{std::move(levels), std::move(rows)};
  }));
  return json_reply(routes::due_answer_json(due.levels, due.rows));
}

// Asks only for a session and passes no user on, while saving the levels does pass one.
Reply dunning_levels(Ctx& c) {
  TAKE(c.session());
  TAKE(auto levels, c.read([](Db& db) { return dunning::levels(db); }));
  return json_reply(routes::levels_json(levels));
}

Reply save_dunning_levels(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<LevelsInput>(kLevelsInput));
  // Takes the whole list of levels in one call, so either the entire request is passed on or, if
  // the body fails to read, none of it. The reply holds the levels that the save returned.
  TAKE(auto levels, c.run([&](Db& db) { return dunning::save_levels(db, user, in.levels); }));
  return json_reply(routes::levels_json(levels));
}

// Customer and level come from the query string because this is a GET. It goes through a read,
// while sending goes through c.run.
Reply dunning_preview(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<PreviewQuery>(kPreviewQuery));
  TAKE(auto p, c.read([&](Db& db) {
    // Today's date is an argument of the core call, so the letter is worked out for the day of the
    // request.
    return dunning::preview(db, user, q.customer_id, q.level, time::today());
  }));
  return json_reply(routes::letter_preview_json(p));
}

// Reads the customer and the level from the body, unlike the preview, which has them in the query.
Reply dunning_send(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<dunning::SendInput>(kSendInput));
  TAKE(auto sent, c.run([&](Db& db) { return dunning::send_letter(db, user, in, time::today()); }));
  return json_reply(routes::sent_letter_json(sent));
}

Reply dunning_letters(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<LettersQuery>(kLettersQuery));
  // The optional customer is passed on as it is, so it is list_letters that decides what a list
  // without a customer contains.
  TAKE(auto list, c.read([&](Db& db) { return dunning::list_letters(db, user, q.customer_id); }));
  return json_reply(routes::letters_json(list));
}

Reply dunning_letter(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto l, c.read([&](Db& db) { return dunning::get_letter(db, user, id); }));
  return json_reply(routes::letter_json(l));
}

// The response text is stored on the letter named in the path, and the reply is that letter in the
// same form as dunning_letter gives it.
Reply dunning_response(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<ResponseInput>(kResponseInput));
  TAKE(auto l, c.run([&](Db& db) { return dunning::record_response(db, user, id, in.response); }));
  return json_reply(routes::letter_json(l));
}

// ---- Quotations ---------------------------------------------------------------

const input::RecordDesc kLineInput{
    "LineInput",
    {input::field<&quotes::LineInput::variant_id>("variant_id", input::optional),
     input::field<&quotes::LineInput::qty>("qty", input::required),
     input::field<&quotes::LineInput::unit_price>("unit_price", input::defaulted)}};
// The lines key must be sent, and its elements are read by kLineInput, where only the quantity is
// required. The customer can be given by id or by name and phone. None of the three is required at
// this point, so judging them is left to the save.
const input::RecordDesc kQuoteInput{
    "QuoteInput",
    {input::field<&quotes::QuoteInput::customer_id>("customer_id", input::optional),
     input::field<&quotes::QuoteInput::customer_name>("customer_name", input::defaulted),
     input::field<&quotes::QuoteInput::customer_phone>("customer_phone", input::defaulted),
     input::field<&quotes::QuoteInput::valid_until>("valid_until", input::defaulted),
     input::field<&quotes::QuoteInput::discount>("discount", input::defaulted),
     input::field<&quotes::QuoteInput::note>("note", input::defaulted),
     input::field<&quotes::QuoteInput::lines>("lines", input::required, kLineInput)}};

// Shared by the lists of quotations and purchase orders. The text is not checked against known
// values here; each list receives it as sent.
struct StatusQuery {
  std::string status;
};
const input::RecordDesc kStatusQuery{
    "StatusQuery", {input::field<&StatusQuery::status>("status", input::defaulted)}};

// Gives creating, reading, updating and cancelling the same reply, so a change to the form of a
// quotation is made in one place.
Reply quote_reply(const quotes::Quote& q) { return json_reply(routes::quote_json(q)); }

// No user is passed to the core, so any signed-in user may list quotations. The list of purchase
// orders does pass the user.
Reply quote_list(Ctx& c) {
  TAKE(c.session());
  TAKE(auto q, c.query<StatusQuery>(kStatusQuery));
  TAKE(auto list, c.read([&](Db& db) { return quotes::list(db, q.status, time::today()); }));
  return json_reply(routes::quotes_json(list));
}

Reply quote_create(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<quotes::QuoteInput>(kQuoteInput));
  // No id means a new quotation. The save also gets today's date, as do the other quotation calls.
  TAKE(auto q, c.run([&](Db& db) {
    return quotes::save(db, user, std::nullopt, in, time::today());
  }));
  return quote_reply(q);
}

// As with the list, a session is enough to read a single quotation.
Reply quote_by_id(Ctx& c) {
  TAKE(c.session());
  TAKE(auto id, c.id());
  TAKE(auto q, c.read([&](Db& db) { return quotes::get(db, id, time::today()); }));
  return quote_reply(q);
}

// The body is the full quotation as for creating, lines included. A field left out is saved as its
// default and does not keep the old value.
Reply quote_update(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<quotes::QuoteInput>(kQuoteInput));
  TAKE(auto q, c.run([&](Db& db) { return quotes::save(db, user, id, in, time::today()); }));
  return quote_reply(q);
}

// Needs no body: the path names the quotation, and the reply is the quotation as it stands after
// cancelling.
Reply quote_cancel(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto q, c.run([&](Db& db) { return quotes::cancel(db, user, id, time::today()); }));
  return quote_reply(q);
}

// The reply is a link and not the quotation. The call still goes through c.run like the other
// changes, so it should not be turned into a plain read on the strength of that reply.
Reply quote_whatsapp(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto link, c.run([&](Db& db) { return quotes::send_whatsapp(db, user, id, time::today()); }));
  return json_reply(routes::serialize_link(link));
}

// Answers the value returned by the conversion and not the quotation, so a client that wants the
// new state of the quotation has to read it again.
Reply quote_convert(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto v, c.run([&](Db& db) { return quotes::convert_to_sale(db, user, id, time::today()); }));
  // The round brackets matter: with braces the library would wrap the value in an array with one
  // element.
  return json_reply(ordered_json(v));
}

// ---- Fixed assets -------------------------------------------------------------

const input::RecordDesc kAssetInput{
    "AssetInput",
    {input::field<&fixed_assets::AssetInput::name>("name", input::required),
     input::field<&fixed_assets::AssetInput::category>("category", input::required),
     input::field<&fixed_assets::AssetInput::purchase_date>("purchase_date", input::required),
     input::field<&fixed_assets::AssetInput::cost>("cost", input::required),
     input::field<&fixed_assets::AssetInput::salvage>("salvage", input::defaulted),
     input::field<&fixed_assets::AssetInput::life_months>("life_months", input::required),
     input::field<&fixed_assets::AssetInput::source>("source", input::required),
     input::field<&fixed_assets::AssetInput::cost_center_id>("cost_center_id", input::defaulted),
     input::field<&fixed_assets::AssetInput::note>("note", input::defaulted)}};

// Only the date is required. Disposing without proceeds is accepted by the reader, which leaves
// the field at its default.
const input::RecordDesc kDisposeInput{
    "DisposeInput",
    {input::field<&fixed_assets::DisposeInput::date>("date", input::required),
     input::field<&fixed_assets::DisposeInput::proceeds>("proceeds", input::defaulted),
     input::field<&fixed_assets::DisposeInput::note>("note", input::defaulted)}};

// The totals come from the same core call as the list, so both are worked out for the same day.
Reply list_fixed_assets(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto l, c.read([&](Db& db) {
    return fixed_assets::list_with_totals(db, user, time::today());
  }));
  return json_reply(routes::fixed_asset_list_json(l));
}

// The description requires the name, category, purchase date, cost, life in months and source;
// salvage, cost centre and note may be left out.
Reply create_fixed_asset(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<fixed_assets::AssetInput>(kAssetInput));
  TAKE(auto a, c.run([&](Db& db) {
    return fixed_assets::save(db, user, std::nullopt, in, time::today());
  }));
  return json_reply(routes::fixed_asset_json(a));
}

// Answers more than creating and updating do: the asset together with its schedule, worked out as
// of today.
Reply get_fixed_asset(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto d, c.read([&](Db& db) {
    return fixed_assets::get_with_schedule(db, user, id, time::today());
  }));
  return json_reply(routes::fixed_asset_detail_json(d));
}

// Uses the same save as creating, told apart by the id. Today's date is passed in both cases.
Reply update_fixed_asset(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<fixed_assets::AssetInput>(kAssetInput));
  TAKE(auto a, c.run([&](Db& db) { return fixed_assets::save(db, user, id, in, time::today()); }));
  return json_reply(routes::fixed_asset_json(a));
}

// Removes the record itself, while dispose_fixed_asset keeps the asset and returns it.
Reply delete_fixed_asset(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  // No name is given for a result, because only success or failure matters here.
  TAKE(c.run([&](Db& db) { return fixed_assets::remove(db, user, id, time::today()); }));
  // There is no asset left to show, so a small fixed object confirms the removal.
  return json_reply(nlohmann::json{{"ok", true}});
}

// Takes a body because an asset leaves on a stated date, which need not be today. Today's date is
// passed as well, next to the one from the request.
Reply dispose_fixed_asset(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<fixed_assets::DisposeInput>(kDisposeInput));
  TAKE(auto a, c.run([&](Db& db) {
    return fixed_assets::dispose(db, user, id, in, time::today());
  }));
  return json_reply(routes::fixed_asset_json(a));
}

// The detail, update and delete routes share a path and differ by method. Disposing has a path of
// its own under the id because it is a further action on the asset.
void fixed_asset_routes(Router& r) {
  r.get("/api/fixed-assets", list_fixed_assets);
  r.post("/api/fixed-assets", create_fixed_asset);
  r.get("/api/fixed-assets/{id}", get_fixed_asset);
  r.put("/api/fixed-assets/{id}", update_fixed_asset);
  r.del("/api/fixed-assets/{id}", delete_fixed_asset);
  r.post("/api/fixed-assets/{id}/dispose", dispose_fixed_asset);
}

// ---- Purchase orders ------------------------------------------------------------

const input::RecordDesc kOrderLineInput{
    "OrderLineInput",
    {input::field<&purchase_orders::OrderLineInput::variant_id>("variant_id", input::defaulted),
     input::field<&purchase_orders::OrderLineInput::qty>("qty", input::required),
     input::field<&purchase_orders::OrderLineInput::unit_cost>("unit_cost", input::defaulted)}};
// A missing supplier passes the reader, so the save receives an order without one and has to judge
// it. Only the lines key is required here, and within a line only the quantity.
const input::RecordDesc kOrderInput{
    "OrderInput",
    {input::field<&purchase_orders::OrderInput::supplier_id>("supplier_id", input::defaulted),
     input::field<&purchase_orders::OrderInput::expected_date>("expected_date", input::defaulted),
     input::field<&purchase_orders::OrderInput::note>("note", input::defaulted),
     input::field<&purchase_orders::OrderInput::lines>("lines", input::required,
                                                       kOrderLineInput)}};

// Shared by the handlers that answer a single order, so creating, reading, updating and cancelling
// all give the same form.
Reply order_reply(const purchase_orders::PurchaseOrder& o) {
  return json_reply(routes::purchase_order_json(o));
}

// Uses the same status query as the quotations, but passes the user on and needs no date.
Reply order_list(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<StatusQuery>(kStatusQuery));
  TAKE(auto list, c.read([&](Db& db) { return purchase_orders::list(db, user, q.status); }));
  return json_reply(routes::purchase_orders_json(list));
}

Reply order_create(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<purchase_orders::OrderInput>(kOrderInput));
  TAKE(auto o, c.run([&](Db& db) {
    // The id comes before the user here, while quotes::save and fixed_assets::save take the user
    // first. Mind the order when copying a call from one section to another.
    return purchase_orders::save(db, std::nullopt, user, in, time::today());
  }));
  return order_reply(o);
}

// Passes the user along with the id, so reading an order can be refused, unlike reading a
// quotation.
Reply order_by_id(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto o, c.read([&](Db& db) { return purchase_orders::get_checked(db, user, id); }));
  return order_reply(o);
}

// The order is sent whole, as for creating. Lines have no id of their own in the description, so
// the request cannot point at an existing line.
Reply order_update(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<purchase_orders::OrderInput>(kOrderInput));
  TAKE(auto o,
       c.run([&](Db& db) { return purchase_orders::save(db, id, user, in, time::today()); }));
  return order_reply(o);
}

// Takes no date, in contrast to cancelling a quotation.
Reply order_cancel(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto o, c.run([&](Db& db) { return purchase_orders::cancel(db, user, id); }));
  return order_reply(o);
}

// Answers a link like quote_whatsapp and also goes through c.run. The message is not sent by this
// handler; the client gets the link.
Reply order_whatsapp(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto link, c.run([&](Db& db) { return purchase_orders::send_whatsapp(db, user, id); }));
  return json_reply(routes::serialize_link(link));
}

}  // namespace

// Builds the table of paths and returns it by value. The handlers are in an unnamed namespace, so
// this function is the only way to reach them from outside, and a new handler has no effect until
// it is registered here or in one of the helpers called here.
Router router() {
  Router r;
  // Cost centres, their report and the cash-flow statement.
  cost_center_routes(r);

  // Dunning.
  r.get("/api/dunning/due", dunning_due);
  r.get("/api/dunning/levels", dunning_levels);
  // Saving uses the same path as reading the levels, with PUT because the list is sent as a whole.
  r.put("/api/dunning/levels", save_dunning_levels);
  r.get("/api/dunning/preview", dunning_preview);
  r.post("/api/dunning/send", dunning_send);
  r.get("/api/dunning/letters", dunning_letters);
  // The path with an id answers one letter, while the one above it answers the list and may be
  // narrowed by customer.
  r.get("/api/dunning/letters/{id}", dunning_letter);
  r.put("/api/dunning/letters/{id}/response", dunning_response);
  // Quotations.
  r.get("/api/quotes", quote_list);
  r.post("/api/quotes", quote_create);
  r.get("/api/quotes/{id}", quote_by_id);
  r.put("/api/quotes/{id}", quote_update);
  // Cancelling, sending and converting are POST requests below the id, which keeps them apart from
  // the PUT that replaces the quotation's contents.
  r.post("/api/quotes/{id}/cancel", quote_cancel);
  r.post("/api/quotes/{id}/whatsapp", quote_whatsapp);
  r.post("/api/quotes/{id}/convert", quote_convert);
  // Purchase orders, fixed assets and tax.
  r.get("/api/purchase-orders", order_list);
  r.post("/api/purchase-orders", order_create);
  r.get("/api/purchase-orders/{id}", order_by_id);
  r.put("/api/purchase-orders/{id}", order_update);
  r.post("/api/purchase-orders/{id}/cancel", order_cancel);
  r.post("/api/purchase-orders/{id}/whatsapp", order_whatsapp);
  // These two helpers add to the same router, so their paths end up next to the ones registered
  // directly above.
  fixed_asset_routes(r);
  tax_routes(r);

  return r;
}

}  // namespace tarvo::api::erp_routes
