// core/reports/stock.h
//
// The standing stock reports: dead stock (items with stock that have not
// sold since a cutoff), expiring and expired batches, and the stock value
// by category. Each reads only; the operations with an actor check
// view_reports before reading anything. Money sums are overflow-checked.
// The caller holds the database mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/stock/stock.h"
#include "core/store/db.h"

namespace tarvo::reports {

// The variant display name over products `p` and variants `v`: the product
// name, then " — " shade and " — " size when not empty.
inline constexpr std::string_view kVariantNameSql =
    "p.name || CASE WHEN v.shade <> '' THEN ' — ' || v.shade ELSE '' END "
    "|| CASE WHEN v.size <> '' THEN ' — ' || v.size ELSE '' END";

struct DeadStockRow {
  std::int64_t variant_id = 0;
  std::string name;
  std::string sku;
  std::int64_t on_hand = 0;
  std::int64_t value = 0;
  std::optional<std::string> last_sold_at;
  std::int64_t days_idle = 0;
  bool operator==(const DeadStockRow&) const = default;
};

struct DeadStockReport {
  std::uint32_t days = 0;  // after clamping to 7..730
  std::vector<DeadStockRow> rows;
  // Of every idle variant, listed or not.
  std::int64_t count = 0;
  std::int64_t qty = 0;
  std::int64_t value = 0;
};

struct ExpiringReport {
  std::vector<stock::ExpiryRow> rows;
  std::int64_t expired_qty = 0;
  std::int64_t expired_value = 0;
  std::int64_t expiring_qty = 0;
  std::int64_t expiring_value = 0;
  std::uint32_t days = 0;  // the horizon the rows cover
};

struct ValuationRow {
  std::optional<std::int64_t> id;
  std::string name;
  std::int64_t qty = 0;
  std::int64_t value = 0;
  std::int64_t retail_value = 0;
  bool operator==(const ValuationRow&) const = default;
};

struct StockValuation {
  std::int64_t qty = 0;
  std::int64_t value = 0;
  std::int64_t retail_value = 0;
  std::vector<ValuationRow> by_category;
  std::int64_t negative_items = 0;
  std::int64_t negative_qty = 0;
};

// Active variants with stock whose oldest open batch came before the cutoff
// (today - days, at Cairo midnight) and that have not sold since; largest
// value first. With a limit only that many rows are listed; the count and
// the totals are of them all.
Result<DeadStockReport> dead_stock(Db& db, const Actor& actor, time::Date today,
                                   std::uint32_t days,
                                   std::optional<std::uint32_t> limit = std::nullopt);

// The expiry rows of all open batches within the horizon (0 read as 1,
// above 730 as 730), expired ones always. The rows never reach past the
// largest alert window, so `days` is the horizon actually covered: the
// smaller of the asked one and that window.
Result<ExpiringReport> build_expiring(Db& db, time::Date today, std::uint32_t days);
Result<ExpiringReport> expiring_report(Db& db, const Actor& actor, time::Date today,
                                       std::uint32_t days);

// Stock in open batches by category, largest value at cost first, with the
// variants below zero counted apart.
Result<StockValuation> stock_valuation(Db& db, const Actor& actor);
// The same without the permission check, for the dashboard and the treasury.
Result<StockValuation> build_valuation(Db& db);
// The valuation's total alone: the cost of every batch still holding stock.
Result<std::int64_t> stock_value_total(Db& db);

}  // namespace tarvo::reports
