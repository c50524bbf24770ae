/*
 * Answers the catalogue's HTTP requests by turning each one into a call of the catalog, products,
 * pricing or stock code and writing the result as JSON. router() binds the paths; the descriptors
 * above the handlers say which fields a query or body may carry and which must be present.
 * Handlers take the session first, so a caller who is not signed in is turned away before an id or
 * body is looked at. Lookups and the bulk preview go through c.read, changes through c.run.
 * Requests share nothing here but constant descriptors, and no rights are checked here: the user
 * is handed on to the domain call.
 */
#include "api/products_routes.h"

#include <nlohmann/json.hpp>

#include "api/catalog_json.h"
#include "core/base/time.h"
#include "core/catalog/catalog.h"
#include "core/catalog/pricing.h"
#include "core/catalog/products.h"
#include "core/stock/stock.h"

namespace tarvo::api::products_routes {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using catalog::CatalogKind;

// The variant's newest movements on its stock card.
constexpr std::uint32_t kCardMovements = 50;

// ---- Inputs ---------------------------------------------------------------

const input::EnumDesc kFilter{"ProductFilter",
                              {"no_barcode", "low_stock", "out_of_stock", "expired", "expiring",
                               "needs_count", "inactive", "cost_missing", "cost_up", "no_price"}};
// Values match by exact spelling, so `Percent` is refused. The refusal lists the names in the
// order written here, which makes that order part of the reply text.
const input::EnumDesc kMode{"BulkPriceMode", {"percent", "fixed"}};
const input::EnumDesc kRounding{"BulkPriceRounding", {"none", "pound", "five_pounds"}};

// Every field is defaulted, so a bare GET /api/products is valid and gives page 1 with 50 rows. A
// field that is present must still parse: `filter=` with nothing after it is refused, not read as
// no filter.
const input::RecordDesc kListQuery{
    "ProductListQuery",
    {input::field<&products::ProductListQuery::q>("q", input::defaulted),
     input::field<&products::ProductListQuery::category_id>("category_id", input::defaulted),
     input::field<&products::ProductListQuery::brand_id>("brand_id", input::defaulted),
     input::field<&products::ProductListQuery::filter>("filter", input::defaulted, kFilter),
     input::field<&products::ProductListQuery::page>("page", input::defaulted),
     input::field<&products::ProductListQuery::per_page>("per_page", input::defaulted),
     input::field<&products::ProductListQuery::count>("count", input::defaulted)}};

using products::VariantInput;
// The order of the fields is part of the contract, because a body may also send a variant as an
// array read by position: [null, "", "", "", "", false, "1", "2"] puts "1" in cost and "2" in
// price. Insert a field in the middle and such bodies shift. Cost and price must be present but
// may be empty text; what an empty one means is settled in products::save.
const input::RecordDesc kVariantInput{
    "VariantInput",
    {input::field<&VariantInput::id>("id", input::optional),
     input::field<&VariantInput::shade>("shade", input::defaulted),
     input::field<&VariantInput::size>("size", input::defaulted),
     input::field<&VariantInput::sku>("sku", input::defaulted),
     input::field<&VariantInput::barcode>("barcode", input::defaulted),
     input::field<&VariantInput::generate_barcode>("generate_barcode", input::defaulted),
     input::field<&VariantInput::cost>("cost", input::required),
     input::field<&VariantInput::price>("price", input::required),
     input::field<&VariantInput::wholesale>("wholesale", input::defaulted),
     input::field<&VariantInput::half_wholesale>("half_wholesale", input::defaulted),
     input::field<&VariantInput::min_stock>("min_stock", input::defaulted),
     input::field<&VariantInput::remove>("remove", input::defaulted)}};

using products::ProductInput;
// Optional fields accept null, defaulted ones do not: `"category_id": null` is read as no
// category, while `"notes": null` is refused. Variants are read through kVariantInput, so a
// refusal names the row, as in `variants[0].price`.
const input::RecordDesc kProductInput{
    "ProductInput",
    {input::field<&ProductInput::name>("name", input::required),
     input::field<&ProductInput::category_id>("category_id", input::optional),
     input::field<&ProductInput::brand_id>("brand_id", input::optional),
     input::field<&ProductInput::notes>("notes", input::defaulted),
     input::field<&ProductInput::has_expiry>("has_expiry", input::defaulted),
     input::field<&ProductInput::variants>("variants", input::required, kVariantInput)}};

using pricing::BulkPriceInput;
// The three selectors are each optional here; that at least one is given is checked in pricing,
// which answers with a field error. The amount is text whose meaning hangs on the mode: "10" is
// ten percent or ten pounds.
const input::RecordDesc kBulkInput{
    "BulkPriceInput",
    {input::field<&BulkPriceInput::category_id>("category_id", input::optional),
     input::field<&BulkPriceInput::brand_id>("brand_id", input::optional),
     input::field<&BulkPriceInput::supplier_id>("supplier_id", input::optional),
     input::field<&BulkPriceInput::mode>("mode", input::required, kMode),
     input::field<&BulkPriceInput::amount>("amount", input::required),
     input::field<&BulkPriceInput::rounding>("rounding", input::required, kRounding)}};

struct NameInput {
  std::string name;
};
const input::RecordDesc kNameInput{"NameInput",
                                   {input::field<&NameInput::name>("name", input::required)}};

// Shared by the rows, delete and barcode routes. The ids travel in the body because a list can run
// to many thousands. An empty list is valid input; a missing one is not.
struct IdsInput {
  std::vector<std::int64_t> ids;
};
const input::RecordDesc kIdsInput{"IdsInput",
                                  {input::field<&IdsInput::ids>("ids", input::required)}};

// The price stays text until pricing parses it: "9.50" becomes 950 piasters, and the JSON number
// 950 is refused.
struct PriceInput {
  std::string price;
};
const input::RecordDesc kPriceInput{"PriceInput",
                                    {input::field<&PriceInput::price>("price", input::required)}};

// Required means the parameter must be there, not that it holds something: `?code=` is accepted
// and finds nothing, while leaving it out gives a 400.
struct LookupQuery {
  std::string code;
};
const input::RecordDesc kLookupQuery{"LookupQuery",
                                     {input::field<&LookupQuery::code>("code", input::required)}};

Reply ok_reply() { return json_reply(json{{"ok", true}}); }

// ---- Categories and brands -------------------------------------------------

Handler list_entries(CatalogKind kind) {
  // The kind is captured by value because the handler lives on in the router after this factory
  // has returned; a reference to the parameter would dangle.
  return [kind](Ctx& c) -> Reply {
    TAKE(c.session());
    TAKE(auto list, c.read([&](Db& db) { return catalog::list(db, kind); }));
    ordered_json out = ordered_json::array();
    for (const auto& e : list) out.push_back(routes::catalog_entry_json(e));
    return json_reply(out);
  };
}

Handler create_entry(CatalogKind kind) {
  return [kind](Ctx& c) -> Reply {
    TAKE(auto user, c.session());
    TAKE(auto in, c.body<NameInput>(kNameInput));
    // The name goes on as typed. Trimming, the length limit and the check for a duplicate belong
    // to catalog::create, so the reply is built from the entry it returns and not from the input.
    TAKE(auto e, c.run([&](Db& db) { return catalog::create(db, user, kind, in.name); }));
    return json_reply(routes::catalog_entry_json(e));
  };
}

Handler rename_entry(CatalogKind kind) {
  return [kind](Ctx& c) -> Reply {
    TAKE(auto user, c.session());
    TAKE(auto id, c.id());
    TAKE(auto in, c.body<NameInput>(kNameInput));
    TAKE(c.run([&](Db& db) { return catalog::rename(db, user, kind, id, in.name); }));
    return ok_reply();
  };
}

Handler delete_entry(CatalogKind kind) {
  return [kind](Ctx& c) -> Reply {
    TAKE(auto user, c.session());
    TAKE(auto id, c.id());
    TAKE(c.run([&](Db& db) { return catalog::delete_entry(db, user, kind, id); }));
    return ok_reply();
  };
}

// ---- Products ----------------------------------------------------------------

Reply list_products(Ctx& c) {
  TAKE(c.session());
  TAKE(auto q, c.query<products::ProductListQuery>(kListQuery));
  TAKE(auto page, c.read([&](Db& db) { return products::list(db, q, time::today()); }));
  auto out = routes::page_json(routes::variant_rows_json(page.items), page.total.value_or(0), page.page,
                                page.per_page);
  // An empty total means the rows were not counted. The zero passed to page_json above only fills
  // the place and is replaced by null here, so a client can tell "not counted" from "no rows".
  if (!page.total) out["total"] = nullptr;  // not counted
  return json_reply(out);
}

Reply get_product(Ctx& c) {
  TAKE(c.session());
  TAKE(auto id, c.id());
  TAKE(auto p, c.read([&](Db& db) { return products::get(db, id); }));
  return json_reply(routes::product_detail_json(p));
}

Reply create_product(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<ProductInput>(kProductInput));
  // The empty id is what makes this a create; update_product calls the same save with the path id,
  // so both follow one set of rules.
  TAKE(auto p, c.run([&](Db& db) { return products::save(db, user, std::nullopt, in); }));
  return json_reply(routes::product_detail_json(p));
}

Reply update_product(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<ProductInput>(kProductInput));
  TAKE(auto p, c.run([&](Db& db) { return products::save(db, user, id, in); }));
  return json_reply(routes::product_detail_json(p));
}

Reply delete_product(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  // True means the product was kept and switched off instead of removed, as happens when one of
  // its variants has stock movements.
  TAKE(bool stopped, c.run([&](Db& db) { return products::delete_product(db, user, id); }));
  return json_reply(json{{"outcome", stopped ? "stopped" : "deleted"}});
}

Reply restore_product(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto p, c.run([&](Db& db) { return products::restore(db, user, id); }));
  return json_reply(routes::product_detail_json(p));
}

// ---- Variants and barcodes -----------------------------------------------------

Reply lookup_variant(Ctx& c) {
  TAKE(c.session());
  TAKE(auto q, c.query<LookupQuery>(kLookupQuery));
  TAKE(auto row, c.read([&](Db& db) { return products::lookup_code(db, q.code, time::today()); }));
  // A code that matches nothing is a normal answer: status 200 with the body null, which is what a
  // default ordered_json prints. It is not a 404.
  return json_reply(row ? routes::variant_row_json(*row) : ordered_json());
}

Reply variant_rows(Ctx& c) {
  TAKE(c.session());
  TAKE(auto in, c.body<IdsInput>(kIdsInput));
  // The answer can be shorter than the list: unknown ids are left out and a repeated id gives one
  // row, so callers must match rows by variant_id and not by position.
  TAKE(auto rows, c.read([&](Db& db) { return products::rows_for_ids(db, time::today(), in.ids); }));
  return json_reply(routes::variant_rows_json(rows));
}

// The variant, its batches with stock, its newest movements and its price
// history, read under one hold of the mutex so they describe one moment.
Reply variant_stock(Ctx& c) {
  TAKE(c.session());
  TAKE(auto id, c.id());
  // The return type is spelled out because the lambda returns both a failure and a json value,
  // which could not be deduced to one type.
  TAKE(auto card, c.read([&](Db& db) -> Result<json> {
    // The date is taken once so that the variant row and its batches are judged against the same
    // day, even when midnight passes in between.
    const time::Date today = time::today();
    TRY(auto rows, products::rows_for_ids(db, today, {id}));
    // An unknown id yields no row rather than an error, so this check both makes the 404 and
    // protects rows.front() below, which is undefined on an empty vector.
    if (rows.empty()) return fail(CoreError::not_found(std::string(products::kVariantMissing)));
    TRY(auto batches, stock::batch_list(db, id, today));
    TRY(auto moves, stock::movements(db, id, kCardMovements));
    TRY(auto history, products::price_history(db, id));
    json b = json::array();
    // Going from ordered_json to json sorts the keys, since json keeps its objects in a sorted
    // map. The card therefore has alphabetical keys at every level, unlike the owner's rows in the
    // product list.
    for (const auto& x : batches) b.push_back(json(ordered_json(x)));
    json m = json::array();
    for (const auto& x : moves) m.push_back(json(ordered_json(x)));
    json h = json::array();
    for (const auto& x : history) h.push_back(routes::serialize_price_history_row(x));
    return json{{"variant", routes::serialize_variant_row(rows.front())},
                {"batches", std::move(b)},
                {"movements", std::move(m)},
                {"price_history", std::move(h)}};
  }));
  return json_reply(card);
}

Reply delete_variants(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<IdsInput>(kIdsInput));
  TAKE(auto r, c.run([&](Db& db) { return products::delete_variants(db, user, in.ids); }));
  // Both numbers count variants, and an id that does not exist is in neither: two removable
  // variants, one with movements and one unknown id give deleted 2, stopped 1.
  return json_reply(ordered_json{{"deleted", r.deleted}, {"stopped", r.stopped}});
}

Reply generate_barcodes(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<IdsInput>(kIdsInput));
  // The number returned is how many barcodes were handed out, not how many ids came in; variants
  // that have one already or are inactive are passed over.
  TAKE(auto n, c.run([&](Db& db) { return products::generate_barcode(db, user, in.ids); }));
  return json_reply(json{{"generated", n}});
}

// ---- Prices ----------------------------------------------------------------------

Reply list_price_reviews(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto rows, c.read([&](Db& db) { return pricing::review_list(db); }));
  ordered_json out = ordered_json::array();
  for (const auto& r : rows) out.push_back(routes::price_review_json(r));
  return json_reply(out);
}

Reply set_reviewed_price(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<PriceInput>(kPriceInput));
  TAKE(c.run([&](Db& db) { return pricing::set_price(db, user, id, in.price); }));
  return ok_reply();
}

// The body is not read: the screen sends an empty object.
Reply keep_reviewed_price(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(c.run([&](Db& db) { return pricing::keep_price(db, user, id); }));
  return ok_reply();
}

Reply preview_bulk_prices(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<BulkPriceInput>(kBulkInput));
  // A preview writes nothing: on a reader, however many items it weighs.
  TAKE(auto plan, c.read([&](Db& db) { return pricing::bulk_preview(db, user, in); }));
  return json_reply(routes::bulk_preview_json(plan));
}

Reply apply_bulk_prices(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<BulkPriceInput>(kBulkInput));
  // Only the input is passed on, never the previewed rows, so the new prices are worked out again
  // from what is stored at this moment.
  TAKE(auto n, c.run([&](Db& db) { return pricing::bulk_apply(db, user, in); }));
  return json_reply(json{{"changed", n}});
}

}  // namespace

Router router() {
  Router r;
  r.get("/api/categories", list_entries(CatalogKind::Category));
  r.post("/api/categories", create_entry(CatalogKind::Category));
  r.put("/api/categories/{id}", rename_entry(CatalogKind::Category));
  r.del("/api/categories/{id}", delete_entry(CatalogKind::Category));
  r.get("/api/brands", list_entries(CatalogKind::Brand));
  r.post("/api/brands", create_entry(CatalogKind::Brand));
  r.put("/api/brands/{id}", rename_entry(CatalogKind::Brand));
  r.del("/api/brands/{id}", delete_entry(CatalogKind::Brand));
  r.get("/api/products", list_products);
  r.post("/api/products", create_product);
  r.get("/api/products/{id}", get_product);
  r.put("/api/products/{id}", update_product);
  r.del("/api/products/{id}", delete_product);
  r.post("/api/products/{id}/restore", restore_product);
  r.post("/api/barcodes/generate", generate_barcodes);
  r.post("/api/variants/delete", delete_variants);
  r.get("/api/price-reviews", list_price_reviews);
  r.post("/api/price-reviews/{id}", set_reviewed_price);
  r.post("/api/price-reviews/{id}/dismiss", keep_reviewed_price);
  r.get("/api/variants/lookup", lookup_variant);
  // A POST although it only reads, because the id list needs a body.
  r.post("/api/variants/rows", variant_rows);
  r.get("/api/variants/{id}/stock", variant_stock);
  r.post("/api/prices/bulk/preview", preview_bulk_prices);
  r.post("/api/prices/bulk/apply", apply_bulk_prices);
  return r;
}

}  // namespace tarvo::api::products_routes
