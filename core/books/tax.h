// core/books/tax.h
//
// Sales tax: a default rate (setting "tax.default_rate_bps") and a rate of
// its own for any category that needs one, with an estimate of the tax
// contained in a period's net sales. Rates are basis points. The records
// only, for now; the operations come with the tax module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::tax {

struct CategoryTaxRate {
  std::int64_t id = 0;  // category id
  std::string name;
  std::optional<std::int64_t> rate_bps;  // none: the default rate applies
  bool operator==(const CategoryTaxRate&) const = default;
};

struct TaxSetup {
  bool enabled = false;             // the shop profile's tax_enabled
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

}  // namespace tarvo::tax
