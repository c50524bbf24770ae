// core/books/fixed_assets.h
//
// The shop's fixed assets (a fridge, a till computer, a motorcycle) and
// their straight-line depreciation, month by month. Depreciation is never
// stored: every read computes it from the stored purchase data for a
// reading date. The purchase month itself is never depreciated; the first
// amount falls on the last day of the next month and the last month takes
// the remainder. A disposal drops the month it falls in and every later one.
//
// The operations take the one shared connection and open their own
// transaction where they write; the schedule helpers are pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/store/sqlite.h"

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

using DepreciationMonth = DepreciationRow;

enum class AssetStatus : std::uint8_t { Active, FullyDepreciated, Disposed };

constexpr std::string_view asset_status_key(AssetStatus s) {
  switch (s) {
    case AssetStatus::Active: return "active";
    case AssetStatus::FullyDepreciated: return "fully_depreciated";
    case AssetStatus::Disposed: return "disposed";
  }
  return "active";
}

// One asset as read for a reading date.
struct FixedAsset {
  std::int64_t id = 0;
  std::string name;
  std::string category;       // furniture, devices, vehicle, other
  std::string purchase_date;  // as stored
  std::int64_t cost = 0;
  std::int64_t salvage = 0;
  std::int64_t life_months = 0;
  std::string source;  // treasury, opening
  std::optional<std::int64_t> cost_center_id;
  std::string note;
  std::optional<std::string> disposed_on;
  std::optional<std::int64_t> disposal_proceeds;
  std::string disposal_note;
  std::int64_t depreciated = 0;
  std::int64_t book_value = 0;  // 0 once disposed
  std::int64_t monthly = 0;
  AssetStatus status = AssetStatus::Active;
  bool operator==(const FixedAsset&) const = default;
};

struct ScheduleRow {
  std::string month_end;  // YYYY-MM-DD
  std::int64_t amount = 0;
  std::int64_t accumulated = 0;
  std::int64_t book_value = 0;
  bool posted = false;  // month_end on or before the reading date
  bool operator==(const ScheduleRow&) const = default;
};

struct AssetDetail {
  FixedAsset asset;
  std::vector<ScheduleRow> schedule;
};

// The totals run over the assets still held: a disposed asset is listed
// but no longer part of what the shop owns.
struct AssetList {
  std::vector<FixedAsset> items;
  std::int64_t cost = 0;
  std::int64_t depreciated = 0;
  std::int64_t book_value = 0;
};

// The plain row the ledger rules and reports read.
struct AssetBasis {
  std::int64_t id = 0;
  std::string name;
  std::int64_t cost = 0;
  std::int64_t salvage = 0;
  std::int64_t life_months = 0;
  std::chrono::year_month_day purchase_date;
  std::string source;
  std::optional<std::chrono::year_month_day> disposed_on;
  std::int64_t disposal_proceeds = 0;  // 0 when none was stored
  std::optional<std::int64_t> cost_center_id;
  bool operator==(const AssetBasis&) const = default;
};
using FixedAssetRow = AssetBasis;

// The body of a create or an edit: texts as typed.
struct AssetInput {
  std::string name;
  std::string category;
  std::string purchase_date;
  std::string cost;
  std::string salvage;
  std::string life_months;
  std::string source;
  std::optional<std::int64_t> cost_center_id;
  std::string note;
};

struct DisposeInput {
  std::string date;
  std::string proceeds;
  std::string note;
};

// A stored date; 1970-01-01 when it does not read.
std::chrono::year_month_day date_or_default(std::string_view text);

// The months of the straight-line schedule whose month end is on or before
// `as_of` and, for a disposed asset, strictly before the disposal date.
Result<std::vector<DepreciationMonth>> depreciation_schedule(
    std::int64_t cost, std::int64_t salvage, std::int64_t life_months,
    std::chrono::year_month_day purchase_date,
    std::optional<std::chrono::year_month_day> disposed_on, std::chrono::year_month_day as_of);

// 12:00 Cairo time on the date, as stored timestamp text.
std::string midday_at(std::chrono::year_month_day d);

// NotFound "الأصل ده مش موجود."; no permission.
Result<FixedAsset> get(Db& db, std::int64_t id, std::chrono::year_month_day reading);
// Every asset, in no particular order; no permission.
Result<std::vector<AssetBasis>> list(Db& db);
// view_reports. Held assets first, newest purchase first, then highest id.
Result<AssetList> list_with_totals(Db& db, const Actor& actor,
                                   std::chrono::year_month_day reading);
// view_reports. The asset with every month of its life (up to a disposal).
Result<AssetDetail> get_with_schedule(Db& db, const Actor& actor, std::int64_t id,
                                      std::chrono::year_month_day reading);
// manage_accounting. Creates (no id) or edits an asset that is not disposed.
Result<FixedAsset> save(Db& db, const Actor& actor, std::optional<std::int64_t> id,
                        const AssetInput& in, std::chrono::year_month_day today);
// manage_accounting. Deletes the asset in any state.
Status remove(Db& db, const Actor& actor, std::int64_t id, std::chrono::year_month_day today);
// manage_accounting. Stamps the disposal date, proceeds and note, once.
Result<FixedAsset> dispose(Db& db, const Actor& actor, std::int64_t id, const DisposeInput& in,
                           std::chrono::year_month_day today);

// One asset's share of expense_between: its depreciation months dated
// from..to plus, when it was disposed of in those days, cost - proceeds -
// all its depreciation; the schedule as of `today`.
Result<std::int64_t> asset_expense_between(const AssetBasis& a, std::chrono::year_month_day from,
                                           std::chrono::year_month_day to,
                                           std::chrono::year_month_day today);

// The depreciation months of the days from..to (inclusive) plus the result
// of the disposals in those days (cost - proceeds - all depreciation; a
// gain is negative), as of today's Cairo date.
Result<std::int64_t> expense_between(Db& db, std::chrono::year_month_day from,
                                     std::chrono::year_month_day to);
// Cost less depreciation to date of the assets not disposed.
Result<std::int64_t> book_value_total(Db& db);

}  // namespace tarvo::fixed_assets
