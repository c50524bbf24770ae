#include "core/books/tax.h"

namespace tarvo::tax {

Result<std::vector<CategoryTaxRate>> read_category_rate(Db& db) {
  std::vector<CategoryTaxRate> out;
  TRY(db.each("SELECT id, name, tax_rate_bps FROM categories ORDER BY name", [&](const Stmt& st) {
    out.push_back({st.i64(0), st.text(1), st.opt_i64(2)});
  }));
  return out;
}

Result<std::map<std::int64_t, std::optional<std::int64_t>>> read_rate_map(Db& db) {
  std::map<std::int64_t, std::optional<std::int64_t>> out;
  TRY(db.each("SELECT id, tax_rate_bps FROM categories",
              [&](const Stmt& st) { out[st.i64(0)] = st.opt_i64(1); }));
  return out;
}

std::int64_t tax_contained(std::int64_t amount, std::int64_t rate_bps) {
  const __int128 divisor = 10000 + static_cast<__int128>(rate_bps);
  // A rate of -10000 leaves no divisor; the rate readers never give one.
  if (divisor <= 0) return 0;
  const __int128 n = static_cast<__int128>(amount) * rate_bps;
  __int128 q = n / divisor;
  const __int128 r = n % divisor;
  if (2 * (r < 0 ? -r : r) >= divisor) q += n < 0 ? -1 : 1;
  return static_cast<std::int64_t>(q);
}

std::vector<TaxEstimateRow> estimate_row(
    const std::vector<SalesGroup>& groups,
    const std::map<std::int64_t, std::optional<std::int64_t>>& rates,
    std::int64_t default_rate_bps) {
  std::vector<TaxEstimateRow> out;
  out.reserve(groups.size());
  for (const auto& g : groups) {
    std::int64_t rate = default_rate_bps;
    if (g.category_id)
      if (auto it = rates.find(*g.category_id); it != rates.end() && it->second) rate = *it->second;
    out.push_back({g.name.empty() ? std::string("من غير فئة") : g.name, g.net_sales, rate,
                   tax_contained(g.net_sales, rate)});
  }
  return out;
}

}  // namespace tarvo::tax
