// core/catalog/pricing.h
//
// Keeps selling prices in step with costs. The price review lists the
// active variants whose cost rose above the cost their price was set
// against (price_cost_piasters), suggests a price that keeps the old
// markup, and sets or keeps the price. The bulk price change moves the
// prices of a chosen group by a fixed amount or a percentage, optionally
// rounded to whole or five pounds: a plan first (the preview), then the
// same plan rebuilt and written in one transaction.
//
// Costs are privileged: the review list and every price change need
// edit_prices (the owner holds it). Prices never leave 0..1,000,000.00
// pounds: a plan that would is refused on its amount field.
// One connection, one domain call at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::pricing {

enum class BulkMode : std::uint8_t { Percent = 0, Fixed = 1 };
enum class BulkRounding : std::uint8_t { None = 0, Pound = 1, FivePounds = 2 };
using PriceRounding = BulkRounding;

// "percent" or "fixed": the mode's text in requests and audit details.
std::string_view bulk_mode_json(BulkMode mode);
// "none", "pound" or "five_pounds".
std::string_view rounding_json(BulkRounding rounding);
std::optional<BulkMode> parse_bulk_mode(std::string_view text);
std::optional<BulkRounding> parse_rounding(std::string_view text);

struct PriceReviewRow {
  std::int64_t variant_id = 0;
  std::int64_t product_id = 0;
  std::string product_name;
  std::string shade;
  std::string size;
  std::int64_t old_cost = 0;  // the cost the price was set against
  std::int64_t new_cost = 0;  // the current cost
  std::int64_t price = 0;
  std::int64_t margin_old_bps = 0;
  std::int64_t margin_new_bps = 0;
  std::int64_t suggested = 0;
  bool operator==(const PriceReviewRow&) const = default;
};
using PriceReview = PriceReviewRow;

struct BulkPriceInput {
  BulkMode mode = BulkMode::Percent;
  std::string amount;  // money text (fixed) or a percentage (percent)
  BulkRounding rounding = BulkRounding::None;
  std::optional<std::int64_t> supplier_id;
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> brand_id;
};

struct BulkPriceRow {
  std::int64_t variant_id = 0;
  std::string product_name;
  std::string shade;
  std::string size;
  std::int64_t old_price = 0;
  std::int64_t new_price = 0;
  bool operator==(const BulkPriceRow&) const = default;
};

struct BulkPricePlan {
  std::vector<BulkPriceRow> rows;
  std::int64_t changed = 0;  // rows whose new price differs from the old
};

// Margins and suggested price of a review row from its price and costs.
void compute_review_figures(PriceReviewRow& row);

// The price after the change: value is basis points (percent, the change
// rounded half away from zero) or piasters (fixed); then the rounding, halves
// away from zero. Leaving the 64-bit range is an Internal error.
Result<std::int64_t> bulk_new_price(std::int64_t old_price, BulkMode mode, std::int64_t value,
                                    BulkRounding rounding);
inline Result<std::int64_t> new_price(std::int64_t old_price, BulkMode mode, std::int64_t value,
                                      BulkRounding rounding) {
  return bulk_new_price(old_price, mode, value, rounding);
}

// Row readers of the review and bulk queries (columns in query order).
PriceReviewRow read_review_row(const Stmt& st);
Result<BulkPriceRow> read_bulk_row(const Stmt& st, BulkMode mode, std::int64_t value,
                                   BulkRounding rounding);

// The variants that need a review, by product name, shade and size.
Result<std::vector<PriceReviewRow>> review_list(Db& db);
// How many variants need a review (the home screen's counter).
Result<std::int64_t> review_count(Db& db);

// Sets a variant's price and brings price_cost_piasters up to its cost.
Status set_price(Db& db, const Actor& actor, std::int64_t variant_id, std::string_view price_text);
// Accepts the current price against the current cost.
Status keep_price(Db& db, const Actor& actor, std::int64_t variant_id);

// The checked plan shared by preview and apply; Validation with every
// problem of the input, or the selection's refusal.
Result<BulkPricePlan> plan_bulk(Db& db, const BulkPriceInput& input);
inline Result<BulkPricePlan> bulk_plan(Db& db, const BulkPriceInput& input) {
  return plan_bulk(db, input);
}
Result<BulkPricePlan> bulk_preview(Db& db, const Actor& actor, const BulkPriceInput& input);
// Rebuilds the plan inside its transaction and writes it; the number of
// variants whose price changed.
Result<std::int64_t> bulk_apply(Db& db, const Actor& actor, const BulkPriceInput& input);

}  // namespace tarvo::pricing
