// api/catalog_json.h
//
// The JSON forms of the catalogue's records that the product and the stock
// routes both answer with. A direct form is written as the record declares
// its members (ordered_json); the assembled form, used inside answers that
// are built as one generic value (the stock card), lists every object's keys
// in byte order (json). Absent optional values are written as null, never
// left out. Pure functions; callers include <nlohmann/json.hpp>.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/catalog/catalog.h"
#include "core/catalog/pricing.h"
#include "core/catalog/products.h"

namespace tarvo::api::routes {

// One variant with its product's names and its stock and expiry figures.
nlohmann::ordered_json variant_row_json(const products::VariantRow& r);
nlohmann::json serialize_variant_row(const products::VariantRow& r);
nlohmann::ordered_json variant_rows_json(const std::vector<products::VariantRow>& rows);

// One variant as stored, and a product with all its variants.
nlohmann::ordered_json variant_json(const products::Variant& v);
nlohmann::ordered_json product_detail_json(const products::ProductDetail& p);

// One price or cost change (assembled form: inside the stock card).
nlohmann::json serialize_price_history_row(const products::PriceHistoryRow& r);

// {items, total, page, per_page}: one page of a list.
nlohmann::ordered_json page_json(nlohmann::ordered_json items, std::int64_t total,
                                 std::int64_t page, std::int64_t per_page);

// {id, name, product_count}.
nlohmann::ordered_json catalog_entry_json(const catalog::CatalogEntry& e);

nlohmann::ordered_json price_review_json(const pricing::PriceReviewRow& r);
// {rows, changed}.
nlohmann::ordered_json bulk_preview_json(const pricing::BulkPricePlan& plan);

}  // namespace tarvo::api::routes
