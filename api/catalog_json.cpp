/*
 * Turns catalogue and pricing records into JSON values field by field, without touching a database
 * or checking the figures. Two object types are in play: ordered_json keeps the keys as they are
 * listed here, while json sorts them, so the order of a member list below shows in the answers
 * built from it. Larger forms are put together from smaller ones: a product from its variants, a
 * page from items its caller has already written.
 */
#include "api/catalog_json.h"

#include <nlohmann/json.hpp>

#include "api/frame/form_writers.h"

namespace tarvo::api::routes {

using forms::opt;

namespace {

// Both forms from one list of members; the object type decides the order.
template <class J>
J variant_row(const products::VariantRow& r) {
  // The same list comes out in two orders: ordered_json starts with "variant_id", while json
  // starts with "active", then "barcode". Adding a field here changes both forms at once. Amounts
  // go out as the piaster figures the record holds, under keys without the unit, so a price of
  // 1250 is written as 1250 and not 12.5.
  return J{{"variant_id", r.variant_id},
           {"product_id", r.product_id},
           {"product_name", r.product_name},
           {"brand_name", opt<J>(r.brand_name)},
           {"category_name", opt<J>(r.category_name)},
           {"shade", r.shade},
           {"size", r.size},
           {"sku", r.sku},
           {"barcode", opt<J>(r.barcode)},
           {"barcode_internal", r.barcode_internal},
           {"price", r.price_piasters},
           {"wholesale", r.wholesale_piasters},
           {"half_wholesale", r.half_wholesale_piasters},
           {"cost", r.cost_piasters},
           {"min_stock", r.min_stock},
           {"on_hand", r.on_hand},
           {"needs_count", r.needs_count},
           {"active", r.active},
           {"next_expiry", opt<J>(r.next_expiry)},
           {"expired_qty", r.expired_qty},
           {"expiring_qty", r.expiring_qty},
           {"has_expiry", r.has_expiry}};
}

}  // namespace

nlohmann::ordered_json variant_row_json(const products::VariantRow& r) {
  return variant_row<nlohmann::ordered_json>(r);
}

nlohmann::json serialize_variant_row(const products::VariantRow& r) {
  return variant_row<nlohmann::json>(r);
}

nlohmann::ordered_json variant_rows_json(const std::vector<products::VariantRow>& rows) {
  // Made an array from the start, so that no rows give []; a default-built value would be written
  // as null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : rows) out.push_back(variant_row_json(r));
  return out;
}

nlohmann::ordered_json variant_json(const products::Variant& v) {
  using J = nlohmann::ordered_json;
  // Kept apart from the row form because the two differ: here cost stands before price,
  // "cost_missing" is added, and the product's names and the expiry figures are absent.
  return J{{"id", v.id},
           {"product_id", v.product_id},
           {"shade", v.shade},
           {"size", v.size},
           {"sku", v.sku},
           {"barcode", opt<J>(v.barcode)},
           {"barcode_internal", v.barcode_internal},
           {"cost", v.cost_piasters},
           {"price", v.price_piasters},
           {"wholesale", v.wholesale_piasters},
           {"half_wholesale", v.half_wholesale_piasters},
           {"min_stock", v.min_stock},
           {"on_hand", v.on_hand},
           {"needs_count", v.needs_count},
           {"active", v.active},
           {"cost_missing", v.cost_missing}};
}

nlohmann::ordered_json product_detail_json(const products::ProductDetail& p) {
  using J = nlohmann::ordered_json;
  // A product without variants keeps this empty array and is written with "variants": [].
  J variants = J::array();
  for (const auto& v : p.variants) variants.push_back(variant_json(v));
  // The ids are numbers that may be absent; J() is the null value, so a product without a brand
  // has "brand_id": null and its key stays in place.
  return J{{"id", p.id},
           {"name", p.name},
           {"category_id", p.category_id ? J(*p.category_id) : J()},
           {"category_name", opt<J>(p.category_name)},
           {"brand_id", p.brand_id ? J(*p.brand_id) : J()},
           {"brand_name", opt<J>(p.brand_name)},
           {"notes", p.notes},
           {"has_expiry", p.has_expiry},
           {"variants", std::move(variants)}};
}

nlohmann::json serialize_price_history_row(const products::PriceHistoryRow& r) {
  // The sorting type writes these keys as at, new_cost, new_price, old_cost, old_price, source,
  // user_name, whatever their order here.
  return nlohmann::json{{"at", r.at},
                        {"old_price", r.old_price},
                        {"new_price", r.new_price},
                        {"old_cost", r.old_cost},
                        {"new_cost", r.new_cost},
                        {"source", r.source},
                        {"user_name", r.user_name}};
}

nlohmann::ordered_json page_json(nlohmann::ordered_json items, std::int64_t total,
                                 std::int64_t page, std::int64_t per_page) {
  // The numbers are written as given and not compared with the items: 5 items on page 3 with a
  // total of 45 and 20 per page depend on the caller's own counting.
  return nlohmann::ordered_json{
      {"items", std::move(items)}, {"total", total}, {"page", page}, {"per_page", per_page}};
}

nlohmann::ordered_json catalog_entry_json(const catalog::CatalogEntry& e) {
  return nlohmann::ordered_json{
      {"id", e.id}, {"name", e.name}, {"product_count", e.product_count}};
}

nlohmann::ordered_json price_review_json(const pricing::PriceReviewRow& r) {
  return nlohmann::ordered_json{{"variant_id", r.variant_id},
                                {"product_id", r.product_id},
                                {"product_name", r.product_name},
                                {"shade", r.shade},
                                {"size", r.size},
                                {"old_cost", r.old_cost},
                                {"new_cost", r.new_cost},
                                {"price", r.price},
                                {"margin_old_bps", r.margin_old_bps},
                                {"margin_new_bps", r.margin_new_bps},
                                {"suggested", r.suggested}};
}

nlohmann::ordered_json bulk_preview_json(const pricing::BulkPricePlan& plan) {
  using J = nlohmann::ordered_json;
  J rows = J::array();
  for (const auto& r : plan.rows)
    rows.push_back(J{{"variant_id", r.variant_id},
                     {"product_name", r.product_name},
                     {"shade", r.shade},
                     {"size", r.size},
                     {"old_price", r.old_price},
                     {"new_price", r.new_price}});
  // The count comes from the plan and is not the length of rows; moving the array spares a copy of
  // a long preview.
  return J{{"rows", std::move(rows)}, {"changed", plan.changed}};
}

}  // namespace tarvo::api::routes
