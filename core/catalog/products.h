// core/catalog/products.h
//
// Products and their variants (one sellable shade and size each, with its
// SKU, optional barcode, cost, three selling prices, minimum and on-hand
// stock). This module reads them the one way every other module does
// (`get_variant`), keeps their search text and price history, lists and
// finds them (`list`, `rows_for_ids`, `lookup_code`), takes them off the
// catalogue (delete when nothing refers to them, else stop), numbers SKUs
// and internal barcodes, and saves the product form.
//
// Invariants kept here: a SKU is never empty and unique without regard to
// ASCII case; a barcode is on at most one variant; search_text is the name
// key of the product name, brand, category, shade, size, SKU and barcode;
// every change of a retail price or cost leaves one price_history row.
// Readers open no transaction; helpers that write run inside the caller's.
// One connection, one domain call at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/store/sqlite.h"

namespace tarvo::products {

inline constexpr std::string_view kVariantColumns =
    "id, product_id, shade, size, sku, barcode, barcode_internal, cost_piasters, price_piasters, "
    "wholesale_piasters, half_wholesale_piasters, min_stock, on_hand, needs_count, active, "
    "cost_missing";

inline constexpr std::string_view kProductMissing = "المنتج ده مش موجود.";
inline constexpr std::string_view kVariantMissing = "الصنف ده مش موجود.";
inline constexpr std::string_view kQtyMessage = "اكتب رقم صحيح من 0 لـ 1,000,000 (من غير كسور).";

struct Variant {
  std::int64_t id = 0;
  std::int64_t product_id = 0;
  std::string shade;
  std::string size;
  std::string sku;
  std::optional<std::string> barcode;
  bool barcode_internal = false;
  std::int64_t cost_piasters = 0;
  std::int64_t price_piasters = 0;
  std::int64_t wholesale_piasters = 0;
  std::int64_t half_wholesale_piasters = 0;
  std::int64_t min_stock = 0;
  std::int64_t on_hand = 0;
  bool needs_count = false;
  bool active = true;
  bool cost_missing = false;
  bool operator==(const Variant&) const = default;
};

struct ProductDetail {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::int64_t> category_id;
  std::optional<std::string> category_name;
  std::optional<std::int64_t> brand_id;
  std::optional<std::string> brand_name;
  std::string notes;
  bool has_expiry = false;
  std::vector<Variant> variants;  // active first, then shade, size, id
};

struct PriceHistoryRow {
  std::string at;
  std::int64_t old_price = 0;
  std::int64_t new_price = 0;
  std::int64_t old_cost = 0;
  std::int64_t new_cost = 0;
  std::string source;  // edit, bulk, receive, import
  std::string user_name;
  bool operator==(const PriceHistoryRow&) const = default;
};
using PriceHistoryEntry = PriceHistoryRow;

// ---- Reading ----

Result<ProductDetail> get(Db& db, std::int64_t product_id);
Result<Variant> get_variant(Db& db, std::int64_t variant_id);
// Maps a row of a statement that selected kVariantColumns (by column name).
Variant read_variant(const Stmt& st);

// The shared whole-quantity reader: 0 to 1,000,000, empty is 0; a comma
// only between groups of three digits, as the money readers take it.
Result<std::int64_t> parse_qty(std::string_view text, std::string_view field);

// ---- Price history ----

// One row when the new price or cost differs from `stored`; nothing else.
Status insert_price_history(Db& db, const Actor& actor, std::int64_t variant_id,
                            const Variant& stored, std::int64_t new_price,
                            std::int64_t new_cost, std::string_view source);
// Goods received at `cost`: when it differs from v's, the item takes it as
// its cost, with a "receive" history row (the price unchanged). cost_missing
// and price_cost_piasters stay: a cost rise must show in the price review.
Status take_received_cost(Db& db, const Actor& actor, const Variant& v, std::int64_t cost);
// The 100 newest changes, newest first.
Result<std::vector<PriceHistoryRow>> price_history(Db& db, std::int64_t variant_id);
PriceHistoryRow read_price_history_row(const Stmt& st);

// ---- Search text ----

// Which products' variants a refresh rewrites.
enum class SearchScope : std::uint8_t { Product, Brand, Category };

// The name key of the seven texts joined with blanks.
std::string search_text_of(std::string_view product, std::string_view brand,
                           std::string_view category, std::string_view shade,
                           std::string_view size, std::string_view sku,
                           std::string_view barcode);
// Columns 1 to 7 of the search source query (after the variant id).
std::vector<std::string> read_search_columns(const Stmt& st);
// The variant id and its search text.
std::pair<std::int64_t, std::string> read_search_source_row(const Stmt& st);
// Rewrites search_text of every variant whose product matches.
Status refresh_search_text(Db& db, SearchScope scope, std::int64_t value);

// ---- List and lookup ----

struct VariantRow {
  std::int64_t variant_id = 0;
  std::int64_t product_id = 0;
  std::string product_name;
  std::optional<std::string> brand_name;
  std::optional<std::string> category_name;
  std::string shade;
  std::string size;
  std::string sku;
  std::optional<std::string> barcode;
  bool barcode_internal = false;
  std::int64_t price_piasters = 0;
  std::int64_t wholesale_piasters = 0;
  std::int64_t half_wholesale_piasters = 0;
  std::int64_t cost_piasters = 0;
  std::int64_t min_stock = 0;
  std::int64_t on_hand = 0;
  bool needs_count = false;
  bool active = true;
  std::optional<std::string> next_expiry;  // "%Y-%m-%d"
  std::int64_t expired_qty = 0;
  std::int64_t expiring_qty = 0;
  bool has_expiry = false;
  bool operator==(const VariantRow&) const = default;
};

enum class ProductFilter : std::uint8_t {
  NoBarcode,
  LowStock,
  OutOfStock,
  Expired,
  Expiring,
  NeedsCount,
  Inactive,
  CostMissing,
  CostUp,
  NoPrice,
};
// "no_barcode", "low_stock", ... "no_price".
std::string_view filter_key(ProductFilter f);
std::optional<ProductFilter> parse_filter(std::string_view key);

struct ProductListQuery {
  std::string q;
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> brand_id;
  std::optional<ProductFilter> filter;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> per_page;
  // False: a search's page without the count of all its matches (the
  // till's search shows the page alone); the total is then counted only
  // when the matches are few.
  std::optional<bool> count;
};

struct Page {
  std::vector<VariantRow> items;
  // None when not counted (count false).
  std::optional<std::int64_t> total = 0;
  std::uint32_t page = 1;
  std::uint32_t per_page = 50;
};

// One page ordered by product name, shade, size and variant id; per_page 50
// by default, 1 to 500.
Result<Page> list(Db& db, const ProductListQuery& query, time::Date today);
// The rows of the ids that exist, in the order the ids first appear.
Result<std::vector<VariantRow>> rows_for_ids(Db& db, time::Date today,
                                             const std::vector<std::int64_t>& ids);
// The active variant whose barcode is the code, else whose SKU is the code
// in any ASCII case; digits made Latin, white space removed.
Result<std::optional<VariantRow>> lookup_code(Db& db, std::string_view code, time::Date today);
// The id of the variant lookup_code answers, without reading its row.
Result<std::optional<std::int64_t>> find_code(Db& db, std::string_view code);
// What a sale's line takes of a variant, active or not: the names, codes,
// prices and the active flag; none of the stock figures of the list's rows.
Result<std::optional<VariantRow>> sale_row(Db& db, std::int64_t variant_id);

// ---- Removal, restore, SKUs, internal barcodes ----

struct VariantsRemoved {
  std::int64_t deleted = 0;
  std::int64_t stopped = 0;
  bool operator==(const VariantsRemoved&) const = default;
};

// Deletes the product with its variants, or stops all of them when any row
// refers to one; true when stopped.
Result<bool> delete_product(Db& db, const Actor& actor, std::int64_t product_id);
Result<VariantsRemoved> delete_variants(Db& db, const Actor& actor,
                                        const std::vector<std::int64_t>& ids);
Result<ProductDetail> restore(Db& db, const Actor& actor, std::int64_t product_id);
// Internal barcodes for the active variants without one; the number given.
Result<std::int64_t> generate_barcode(Db& db, const Actor& actor,
                                      const std::vector<std::int64_t>& ids);
// "TZ-" + the counter sku.next (at least six digits), skipping taken SKUs.
// Inside the caller's transaction.
Result<std::string> next_sku(Db& db);

// ---- The product form ----

struct VariantInput {
  std::optional<std::int64_t> id;
  std::string shade;
  std::string size;
  std::string sku;
  std::string barcode;
  bool generate_barcode = false;
  std::string cost;
  std::string price;
  std::string wholesale;
  std::string half_wholesale;
  std::string min_stock;
  bool remove = false;
};

struct ProductInput {
  std::string name;
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> brand_id;
  std::string notes;
  bool has_expiry = false;
  std::vector<VariantInput> variants;
};

// Creates (no id) or updates a product with all its lines: every problem of
// the form is reported at once as field errors, then everything is written
// in one transaction.
Result<ProductDetail> save(Db& db, const Actor& actor, std::optional<std::int64_t> product_id,
                           const ProductInput& input);

struct ResolvedBarcode {
  std::optional<std::string> barcode;
  bool internal = false;
};
// The barcode a line is written with: a kept or fresh internal code when
// asked for, else the validated typed code (empty: none). `generated_skip`
// holds codes typed on other lines of the same save, which a fresh internal
// code never takes.
Result<ResolvedBarcode> resolve_barcode(Db& db, bool generate,
                                        const std::optional<std::string>& typed,
                                        const Variant* stored,
                                        const std::vector<std::string>& generated_skip = {});

}  // namespace tarvo::products
