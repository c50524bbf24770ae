// core/books/fixed_assets.h
//
// Straight-line depreciation of a fixed asset, month by month. Pure
// functions over calendar dates (std::chrono::year_month_day); any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/base/error.h"

namespace tarvo::fixed_assets {

// The last day of the month that lies `months` months after the month of
// `date`; the day of `date` plays no part (0 gives the end of its own
// month). Fails only when the result leaves the calendar the type holds.
Result<std::chrono::year_month_day> month_end_after(std::chrono::year_month_day date,
                                                    std::int32_t months);

struct DepreciationRow {
  std::chrono::year_month_day date;  // a month end
  std::int64_t amount = 0;           // piasters
  bool operator==(const DepreciationRow&) const = default;
};

// n rows, the j-th (from 1) dated month_end_after(start, j) with the
// monthly amount m, except the last, which takes the remainder
// D - (n - 1) * m so the rows add up to D. Expects the asset records'
// limits: 1 <= n <= 600, 1 <= D <= 100,000,000, m = D / n.
Result<std::vector<DepreciationRow>> depreciation_rows(std::int64_t depreciable,
                                                       std::int32_t life_months,
                                                       std::int64_t monthly,
                                                       std::chrono::year_month_day start);

}  // namespace tarvo::fixed_assets
