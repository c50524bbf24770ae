/*
 * Keeps a default tax rate in the settings table and an optional own rate on each category row,
 * and works out the tax held inside sales figures. A save parses and checks all the typed rates
 * before it opens its transaction, then writes the default, the category rates and an audit entry,
 * and answers with a fresh read of the setup. The estimate touches no database: its caller passes
 * in the sales groups, the rate map and the default rate.
 */
#include "core/books/tax.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"
#include "core/shop/shop.h"

namespace tarvo::tax {
namespace {

// An optional sign, then digits only, fitting 64 bits.
std::optional<std::int64_t> whole_number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // from_chars accepts a minus but not a plus, so the sign is taken off and only a minus is put
  // back: "+1400" is parsed as "1400". Keeping the minus with the digits lets the lowest 64-bit
  // value fit.
  const std::string text = (negative ? "-" : "") + std::string(s);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> percent_within(std::string_view text) {
  auto bps = money::parse_percent_bps(text);
  if (!bps || *bps > 10000) return std::nullopt;
  return bps;
}

}  // namespace

Result<std::int64_t> default_rate_bps(Db& db) {
  TRY(auto stored, settings::get(db, kDefaultRateKey));
  if (!stored) return kFallbackRateBps;
  // A string of its own: g++ 12 takes the optional's payload, read in
  // place, for one that may be uninitialised.
  const std::string text = std::move(*stored);
  auto v = whole_number(text);
  if (!v || *v < 0 || *v > 10000) return kFallbackRateBps;
  return *v;
}

Result<TaxSetup> list_category_rates(Db& db, const Actor& actor) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  TaxSetup s;
  TRY(s.categories, read_category_rate(db));
  TRY(auto profile, shop::load_profile(db));
  s.registration_number = profile.tax_registration_number;
  TRY(s.default_rate_bps, default_rate_bps(db));
  s.enabled = false;
  return s;
}

Result<TaxSetup> save_setup(Db& db, const Actor& actor, const SetupInput& in) {
  TRY(permissions::require(db, actor, Permission::ManageAccounting));
  std::vector<FieldError> fields;
  const auto rate = percent_within(in.default_rate);
  if (!rate) error::push_field(fields, "default_rate", "اكتب النسبة من 0 لـ 100 (مثلًا 14).");
  // Holds one entry per category in the input's order, with an empty one for a blank or refused
  // text, because the write loop below pairs rates[i] with categories[i].
  std::vector<std::optional<std::int64_t>> rates;
  rates.reserve(in.categories.size());
  for (std::size_t i = 0; i < in.categories.size(); ++i) {
    const auto& c = in.categories[i];
    if (text::trim(c.rate).empty()) {
      rates.emplace_back(std::nullopt);
      continue;
    }
    auto r = percent_within(c.rate);
    if (!r)
      error::push_field(fields, "categories." + std::to_string(i) + ".rate",
                        "اكتب النسبة من 0 لـ 100، أو سيبها فاضية للنسبة الأساسية.");
    rates.push_back(r);
  }
  // Past this point every typed rate has parsed: *rate holds a value, and an empty entry in rates
  // can only mean a blank field.
  TRY(error::check_fields(fields));

  TRY(auto tx, db.begin());
  TRY(db.exec("INSERT INTO settings (key, value) VALUES (?1, ?2) "
              "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
              kDefaultRateKey, std::to_string(*rate)));
  for (std::size_t i = 0; i < in.categories.size(); ++i) {
    // An empty rate is stored as null, which puts the category back on the default; a typed 0
    // stays a rate of its own.
    TRY(db.exec("UPDATE categories SET tax_rate_bps = ?1 WHERE id = ?2", rates[i],
                in.categories[i].id));
  }
  TRY(audit::record(db, actor, "tax.setup", "settings", "tax",
                    nlohmann::json{{"default_rate_bps", *rate}}));
  TRY(tx.commit());
  return list_category_rates(db, actor);
}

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
  return money::inclusive_part(amount, rate_bps);
}

std::vector<TaxEstimateRow> estimate_row(
    const std::vector<SalesGroup>& groups,
    const std::map<std::int64_t, std::optional<std::int64_t>>& rates,
    std::int64_t default_rate_bps) {
  std::vector<TaxEstimateRow> out;
  out.reserve(groups.size());
  for (const auto& g : groups) {
    std::int64_t rate = default_rate_bps;
    // The default stays for a group without a category, an id missing from the map and a category
    // whose own rate is empty. The optional is tested, not its number, so an own rate of 0 gives
    // no tax instead of falling back to the default.
    if (g.category_id)
      if (auto it = rates.find(*g.category_id); it != rates.end() && it->second) rate = *it->second;
    out.push_back({g.name.empty() ? std::string("من غير فئة") : g.name, g.net_sales, rate,
                   tax_contained(g.net_sales, rate)});
  }
  return out;
}

}  // namespace tarvo::tax
