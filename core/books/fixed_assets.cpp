#include "core/books/fixed_assets.h"

namespace tarvo::fixed_assets {

using namespace std::chrono;

Result<year_month_day> month_end_after(year_month_day date, std::int32_t months) {
  if (!date.ok()) return fail(CoreError::internal("invalid calendar date"));
  // Month index counted from year 0, in 64 bits so no step can overflow.
  std::int64_t index = static_cast<std::int64_t>(static_cast<int>(date.year())) * 12 +
                       (static_cast<unsigned>(date.month()) - 1) + months;
  std::int64_t y = index >= 0 ? index / 12 : (index - 11) / 12;
  std::int64_t m = index - y * 12;
  if (y < static_cast<int>(year::min()) || y > static_cast<int>(year::max()))
    return fail(CoreError::internal("date out of range"));
  year_month_day_last last{year(static_cast<int>(y)) / month(static_cast<unsigned>(m + 1)) /
                           std::chrono::last};
  return year_month_day(last);
}

Result<std::vector<DepreciationRow>> depreciation_rows(std::int64_t depreciable,
                                                       std::int32_t life_months,
                                                       std::int64_t monthly,
                                                       year_month_day start) {
  std::vector<DepreciationRow> rows;
  if (life_months <= 0) return rows;
  rows.reserve(static_cast<std::size_t>(life_months));
  for (std::int32_t j = 1; j <= life_months; ++j) {
    TRY(year_month_day d, month_end_after(start, j));
    std::int64_t amount = monthly;
    if (j == life_months) {
      std::int64_t taken = 0;
      if (__builtin_mul_overflow(static_cast<std::int64_t>(life_months - 1), monthly, &taken) ||
          __builtin_sub_overflow(depreciable, taken, &amount))
        return fail(CoreError::internal("money overflow"));
    }
    rows.push_back({d, amount});
  }
  return rows;
}

}  // namespace tarvo::fixed_assets
