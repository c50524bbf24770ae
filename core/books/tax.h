// core/books/tax.h
//
// Sales tax: a default rate (setting "tax.default_rate_bps") and a rate of
// its own for any category that needs one, with an estimate of the tax
// contained in a period's net sales. Rates are basis points; prices hold
// the tax, so the tax of an amount is amount x rate / (10000 + rate). The
// shop profile's own tax flag and rate are not read here: the setup always
// reports itself as not enabled. Reads run on the caller's connection
// without a transaction; the save opens its own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::tax {

struct CategoryTaxRate {
  std::int64_t id = 0;  // category id
  std::string name;
  std::optional<std::int64_t> rate_bps;  // none: the default rate applies
  bool operator==(const CategoryTaxRate&) const = default;
};

struct TaxSetup {
  bool enabled = false;             // always false: tax is prepared, not applied
  std::string registration_number;  // the shop profile's
  std::int64_t default_rate_bps = 0;
  std::vector<CategoryTaxRate> categories;  // by name
  bool operator==(const TaxSetup&) const = default;
};

struct TaxEstimateRow {
  std::string category;
  std::int64_t net_sales = 0;
  std::int64_t rate_bps = 0;  // the category's own, else the default
  std::int64_t tax = 0;
  bool operator==(const TaxEstimateRow&) const = default;
};

struct TaxEstimate {
  std::string from;
  std::string to;
  std::vector<TaxEstimateRow> rows;
  std::int64_t net_sales = 0;
  std::int64_t tax = 0;
  bool operator==(const TaxEstimate&) const = default;
};

// The net sales of one category in a period, as the grouped sales report
// gives them (no id: products without a category, under an empty name).
struct SalesGroup {
  std::optional<std::int64_t> category_id;
  std::string name;
  std::int64_t net_sales = 0;
};

inline constexpr std::string_view kDefaultRateKey = "tax.default_rate_bps";
inline constexpr std::int64_t kFallbackRateBps = 1400;

struct CategoryRateInput {
  std::int64_t id = 0;
  std::string rate;  // a percent text; blank: the default rate
};

struct SetupInput {
  std::string default_rate;  // a percent text, "14" or "7.5"
  std::vector<CategoryRateInput> categories;
};

// The stored default rate: a signed decimal whole number within 0..10000;
// absent, unreadable or out of range gives 1400, so 10000 + rate is never 0.
Result<std::int64_t> default_rate_bps(Db& db);
// view_reports. Every category with its rate, the registration number and
// the default rate.
Result<TaxSetup> list_category_rates(Db& db, const Actor& actor);
// manage_accounting. Every rate checked first; then the default rate, the
// listed categories' rates and the "tax.setup" audit entry in one
// transaction. Categories left out keep their rate. Answers the setup.
Result<TaxSetup> save_setup(Db& db, const Actor& actor, const SetupInput& in);

// Every category with its own rate, by name byte by byte.
Result<std::vector<CategoryTaxRate>> read_category_rate(Db& db);
// Category id -> its own rate (none: the default applies).
Result<std::map<std::int64_t, std::optional<std::int64_t>>> read_rate_map(Db& db);
// The VAT held in `amount` at `rate_bps`, rounded half away from zero.
std::int64_t tax_contained(std::int64_t amount, std::int64_t rate_bps);
// One row per group, in order: the category's own rate, else the default.
std::vector<TaxEstimateRow> estimate_row(
    const std::vector<SalesGroup>& groups,
    const std::map<std::int64_t, std::optional<std::int64_t>>& rates,
    std::int64_t default_rate_bps);

}  // namespace tarvo::tax
