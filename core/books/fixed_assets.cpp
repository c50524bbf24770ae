/*
 * Keeps the register of fixed assets and derives their straight-line depreciation. Depreciation is
 * worked out on reading, not fetched from the table: depreciation_rows builds the month ends,
 * whole_life feeds it an asset's figures, and depreciation_schedule cuts the outcome at the
 * reading and disposal dates. Save, remove and dispose check the permission and the input first,
 * then write the row and its audit record in one transaction. The period and book value sums start
 * from the lighter records of list, while the other readers go through map_row, which also fills
 * in status and book value.
 */
#include "core/books/fixed_assets.h"

#include <algorithm>
#include <iterator>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/shop/audit.h"
#include "core/shop/cost_centers.h"
#include "core/shop/rights.h"

namespace tarvo::fixed_assets {

using namespace std::chrono;

// Gives the last day of the month `months` after the one holding `date`; the day itself plays no
// part. From 10 January 2026 with 1 month, index is 2026 * 12 + 0 + 1 = 24313, so y is 2026, m is
// 1 and the answer is 28 February.
Result<year_month_day> month_end_after(year_month_day date, std::int32_t months) {
  if (!date.ok()) return fail(CoreError::internal("invalid calendar date"));
  // Month index counted from year 0, in 64 bits so no step can overflow.
  std::int64_t index = static_cast<std::int64_t>(static_cast<int>(date.year())) * 12 +
                       (static_cast<unsigned>(date.month()) - 1) + months;
  // Rounds down for negative indexes too, where plain division would round towards zero. Index -1
  // gives y = -1 and m = 11, December of year -1, so m stays within 0 to 11.
  std::int64_t y = index >= 0 ? index / 12 : (index - 11) / 12;
  std::int64_t m = index - y * 12;
  // Has to come before the casts below, which would otherwise squeeze an out-of-range year into
  // the calendar type.
  if (y < static_cast<int>(year::min()) || y > static_cast<int>(year::max()))
    return fail(CoreError::internal("date out of range"));
  year_month_day_last last{year(static_cast<int>(y)) / month(static_cast<unsigned>(m + 1)) /
                           std::chrono::last};
  return year_month_day(last);
}

// One row per month end, starting with the month after `start`, so the month of purchase carries
// no charge. The last row takes whatever the rounded monthly amount left over: 1000 over 3 months
// at 333 gives 333, 333 and 334, and the rows add up to exactly `depreciable`.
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
      // The builtins return true on overflow, so a wrapped amount never reaches the last row.
      if (__builtin_mul_overflow(static_cast<std::int64_t>(life_months - 1), monthly, &taken) ||
          __builtin_sub_overflow(depreciable, taken, &amount))
        return fail(CoreError::internal("money overflow"));
    }
    rows.push_back({d, amount});
  }
  return rows;
}

}  // namespace tarvo::fixed_assets

// ---- The asset register ----

namespace tarvo::fixed_assets {

using namespace std::chrono;

namespace {

constexpr std::string_view kNotFound = "الأصل ده مش موجود.";
constexpr std::string_view kNoteLong = "الملاحظة طويلة أوي (200 حرف بالكتير).";
// Both limits count code points, not bytes, so Arabic text gets the same length as Latin.
constexpr std::size_t kNameLimit = 80;
constexpr std::size_t kNoteLimit = 200;
// Date used when a stored one cannot be parsed, so one damaged row does not stop a whole listing.
constexpr year_month_day kEpoch{year(1970), month(1), day(1)};

// map_row reads these columns by position; a change of order here needs the same change there.
constexpr std::string_view kAssetColumns =
    "id, name, category, purchase_date, cost, salvage, life_months, source, cost_center_id, "
    "note, disposed_on, disposal_proceeds, disposal_note";

// A damaged stored date is read as 1970-01-01 and named in the log.
year_month_day stored_date(std::string_view text, std::int64_t id, std::string_view column) {
  if (auto d = time::parse_ymd(text)) return *d;
  spdlog::warn("fixed asset {} has an unreadable {} '{}'; read as 1970-01-01", id, column, text);
  return kEpoch;
}


Result<std::int64_t> sum_amounts(const std::vector<DepreciationMonth>& months) {
  return money::sum_of(months, [](const DepreciationMonth& m) { return m.amount; });
}

// Every month of the life, without the reading-date filter.
Result<std::vector<DepreciationMonth>> whole_life(std::int64_t cost, std::int64_t salvage,
                                                  std::int64_t life_months,
                                                  year_month_day purchase) {
  // Figures outside these bounds give an empty schedule, not an error, so such an asset simply
  // shows no depreciation. The test also keeps the division below from dividing by zero.
  if (life_months < 1 || life_months > 600 || salvage >= cost)
    return std::vector<DepreciationMonth>{};
  // Salvage is never depreciated. The monthly share is rounded down, and depreciation_rows puts
  // the remainder in the last month.
  const std::int64_t depreciable = cost - salvage;
  return depreciation_rows(depreciable, static_cast<std::int32_t>(life_months),
                           depreciable / life_months, purchase);
}

// Reads one row selected with kAssetColumns and derives the rest as of `reading`: depreciation so
// far, monthly share, status and book value.
Result<FixedAsset> map_row(const Stmt& st, year_month_day reading) {
  FixedAsset a;
  a.id = st.i64(0);
  a.name = st.text(1);
  a.category = st.text(2);
  a.purchase_date = st.text(3);
  a.cost = st.i64(4);
  a.salvage = st.i64(5);
  a.life_months = st.i64(6);
  a.source = st.text(7);
  a.cost_center_id = st.opt_i64(8);
  a.note = st.text(9);
  a.disposed_on = st.opt_text(10);
  a.disposal_proceeds = st.opt_i64(11);
  a.disposal_note = st.text(12);
  const year_month_day purchase = stored_date(a.purchase_date, a.id, "purchase_date");
  std::optional<year_month_day> disposed;
  if (a.disposed_on) disposed = stored_date(*a.disposed_on, a.id, "disposed_on");
  TRY(auto months, depreciation_schedule(a.cost, a.salvage, a.life_months, purchase, disposed,
                                         reading));
  TRY(a.depreciated, sum_amounts(months));
  // This is the ordinary monthly charge; the last month's may be larger. The test on life_months
  // avoids a division by zero.
  a.monthly = a.life_months > 0 ? (a.cost - a.salvage) / a.life_months : 0;
  if (disposed) {
    a.status = AssetStatus::Disposed;
    // Nothing is left on the books after disposal, though `depreciated` still holds what was
    // charged before it.
    a.book_value = 0;
  } else {
    // A fully depreciated asset keeps its salvage as book value: cost 1200 with salvage 200 ends
    // at 1000 depreciated and 200 on the books.
    a.status = a.depreciated < a.cost - a.salvage ? AssetStatus::Active
                                                  : AssetStatus::FullyDepreciated;
    a.book_value = a.cost - a.depreciated;
  }
  return a;
}

// Cleaned values ready to be stored. Category, source and centre are absent because save writes
// them straight from the input once check_asset has passed them.
struct CheckedAsset {
  std::string name;
  std::string purchase_date;
  std::int64_t cost = 0;
  std::int64_t salvage = 0;
  std::int64_t life_months = 0;
  std::string note;
};

// Reads a typed whole number with an optional sign: \"+12\" gives 12, while \"1.5\", a lone sign
// and an empty text give no value. A negative number is returned as such and left to the caller's
// range check.
std::optional<std::int64_t> whole_months(std::string_view typed) {
  std::string s = text::normalize_digits(text::trim(typed));
  std::string_view v = s;
  bool negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  // At most six digits are let through, and nothing but digits, so stoll cannot throw on the next
  // line.
  if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const std::int64_t n = std::stoll(std::string(v));
  return negative ? -n : n;
}

// Gathers the errors of the separate fields and reports them together, instead of stopping at the
// first one. Nothing is written here; the database serves to check the cost centre.
Result<CheckedAsset> check_asset(Db& db, const AssetInput& in, year_month_day today) {
  std::vector<FieldError> fields;
  CheckedAsset out;
  out.name = text::collapse_spaces(in.name);
  if (out.name.empty()) {
    error::push_field(fields, "name",
                      "اكتب اسم الأصل (مثلًا: تلاجة العرض، كاشير، موتوسيكل التوصيل).");
  } else if (text::code_points(out.name) > kNameLimit) {
    error::push_field(fields, "name", "الاسم طويل أوي (80 حرف بالكتير).");
  }
  static constexpr std::string_view kCategories[] = {"furniture", "devices", "vehicle", "other"};
  if (std::find(std::begin(kCategories), std::end(kCategories), in.category) ==
      std::end(kCategories))
    error::push_field(fields, "category", "اختار النوع.");
  // Years outside 0001-9999 cannot be stored as a timestamp; they read as no date.
  if (auto d = time::parse_typed_date(in.purchase_date); !d) {
    error::push_field(fields, "purchase_date", "اختار تاريخ الشرا.");
  } else if (*d > today) {
    error::push_field(fields, "purchase_date", "تاريخ الشرا لسه ما جاش.");
  } else {
    // Stored in the normalised form, whichever way the date was typed; save parses this text
    // again.
    out.purchase_date = time::format_date(*d);
  }
  auto cost = error::collect_field(fields, "cost",
                                   money::parse_amount_field(in.cost, "cost", "التكلفة"));
  if (cost && *cost == 0) error::push_field(fields, "cost", "اكتب تمن الأصل.");
  // A blank salvage field means 0, not an error.
  std::optional<std::int64_t> salvage = 0;
  if (!text::trim(in.salvage).empty())
    salvage = error::collect_field(
        fields, "salvage", money::parse_amount_field(in.salvage, "salvage", "قيمة الخردة"));
  // Compared only when both amounts were read and the cost is above 0, so a missing or zero cost
  // does not bring a second, misleading message about salvage.
  if (cost && salvage && *cost > 0 && *salvage >= *cost)
    error::push_field(fields, "salvage", "قيمة الخردة لازم تكون أقل من التمن.");
  auto life = whole_months(in.life_months);
  if (!life || *life < 1 || *life > 600)
    error::push_field(fields, "life_months", "اكتب العمر بالشهور (من 1 لـ 600).");
  if (in.source != "treasury" && in.source != "opening")
    error::push_field(fields, "source", "اختار اتدفع منين.");
  TRY(cost_centers::require_active(db, fields, "cost_center_id", in.cost_center_id));
  if (text::code_points(in.note) > kNoteLimit) error::push_field(fields, "note", kNoteLong);
  // Has to stay ahead of the dereferences below: a cost, salvage or life that could not be read
  // leaves its optional empty, and this return is what keeps them from being used.
  TRY(error::check_fields(fields));
  out.cost = *cost;
  out.salvage = *salvage;
  out.life_months = *life;
  out.note = std::string(text::trim(in.note));
  return out;
}

}  // namespace

// Same fallback as stored_date but without the log line, for dates of a row that map_row has
// already read and reported on.
year_month_day date_or_default(std::string_view text) {
  return time::parse_ymd(text).value_or(kEpoch);
}

// The months charged up to and including `as_of`. A month end on the disposal day itself is
// dropped: disposed of on 31 March, an asset has no March charge, and that part goes into the
// disposal result instead.
Result<std::vector<DepreciationMonth>> depreciation_schedule(
    std::int64_t cost, std::int64_t salvage, std::int64_t life_months, year_month_day purchase,
    std::optional<year_month_day> disposed_on, year_month_day as_of) {
  TRY(auto months, whole_life(cost, salvage, life_months, purchase));
  std::erase_if(months, [&](const DepreciationMonth& m) {
    return m.date > as_of || (disposed_on && m.date >= *disposed_on);
  });
  return months;
}

// Noon lies well inside the Cairo day, so an hour's clock change cannot push the timestamp onto a
// neighbouring date.
std::string midday_at(year_month_day d) {
  return time::format_timestamp(time::cairo_day_start(d) + std::chrono::hours(12));
}

// Does no permission check of its own; the callers in this file make theirs before calling it. An
// unknown id is a not_found error.
Result<FixedAsset> get(Db& db, std::int64_t id, year_month_day reading) {
  TRY(Stmt st, db.prepare(std::string("SELECT ") + std::string(kAssetColumns) +
                          " FROM fixed_assets WHERE id = ?1"));
  TRY(st.bind(id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kNotFound)));
  return map_row(st, reading);
}

// Returns every asset, disposed ones included, in no set order and without a permission check.
// Depreciation is left to the caller, so no reading date is needed.
Result<std::vector<AssetBasis>> list(Db& db) {
  std::vector<AssetBasis> out;
  TRY(db.each("SELECT id, name, cost, salvage, life_months, purchase_date, source, disposed_on, "
              "COALESCE(disposal_proceeds, 0), cost_center_id FROM fixed_assets",
              [&](const Stmt& st) {
                AssetBasis a;
                a.id = st.i64(0);
                a.name = st.text(1);
                a.cost = st.i64(2);
                a.salvage = st.i64(3);
                a.life_months = st.i64(4);
                a.purchase_date = stored_date(st.text(5), a.id, "purchase_date");
                a.source = st.text(6);
                // No value here means the asset is still held; the proceeds then read as 0 through
                // the COALESCE and carry no meaning.
                if (auto d = st.opt_text(7)) a.disposed_on = stored_date(*d, a.id, "disposed_on");
                a.disposal_proceeds = st.i64(8);
                a.cost_center_id = st.opt_i64(9);
                out.push_back(std::move(a));
              }));
  return out;
}

// Lists assets still held first, then the disposed ones, each group from the newest purchase to
// the oldest.
Result<AssetList> list_with_totals(Db& db, const Actor& actor, year_month_day reading) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  AssetList out;
  TRY(db.each(std::string("SELECT ") + std::string(kAssetColumns) +
                  " FROM fixed_assets ORDER BY disposed_on IS NOT NULL, purchase_date DESC, id DESC",
              [&](const Stmt& st) -> Status {
                TRY(FixedAsset a, map_row(st, reading));
                // Disposed assets appear in the list but stay out of the three totals, which
                // describe what the shop still holds.
                if (!a.disposed_on) {
                  TRY(out.cost, money::add(out.cost, a.cost));
                  TRY(out.depreciated, money::add(out.depreciated, a.depreciated));
                  TRY(out.book_value, money::add(out.book_value, a.book_value));
                }
                out.items.push_back(std::move(a));
                return {};
              }));
  return out;
}

Result<AssetDetail> get_with_schedule(Db& db, const Actor& actor, std::int64_t id,
                                      year_month_day reading) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  AssetDetail out;
  TRY(out.asset, get(db, id, reading));
  const auto& a = out.asset;
  std::optional<year_month_day> disposed;
  if (a.disposed_on) disposed = date_or_default(*a.disposed_on);
  // Built without the cut at `reading`, because the detail also shows the months still to come.
  TRY(auto months, whole_life(a.cost, a.salvage, a.life_months, date_or_default(a.purchase_date)));
  std::int64_t accumulated = 0;
  for (const auto& m : months) {
    // Rows run in date order, so the first one on or after the disposal ends the loop. The
    // comparison matches the one in depreciation_schedule, which keeps this table in step with the
    // asset's depreciated sum.
    if (disposed && m.date >= *disposed) break;
    accumulated += m.amount;
    // Each row carries its charge, the running sum and the value left after it; the final flag
    // tells whether the month end has been reached by `reading`.
    out.schedule.push_back(
        {time::format_date(m.date), m.amount, accumulated, a.cost - accumulated, m.date <= reading});
  }
  return out;
}

// Without an id it creates an asset, with one it edits that asset. The result is read back from
// the table, so it carries the derived figures as of `today`.
Result<FixedAsset> save(Db& db, const Actor& actor, std::optional<std::int64_t> id,
                        const AssetInput& in, year_month_day today) {
  TRY(permissions::require(db, actor, Permission::ManageAccounting));
  if (id) {
    // Fails with not_found for an unknown id before any input is checked. A disposed asset is
    // closed to edits, since its result was worked out from the figures an edit would change.
    TRY(FixedAsset old, get(db, *id, today));
    if (old.disposed_on)
      return fail(CoreError::conflict("الأصل ده اتباع أو اتشال، مينفعش يتعدّل."));
  }
  TRY(CheckedAsset v, check_asset(db, in, today));
  // check_asset wrote this text with format_date, which is why the parsed value is used without a
  // test.
  const std::string at = midday_at(*time::parse_ymd(v.purchase_date));

  TRY(auto tx, db.begin());
  std::int64_t saved = 0;
  if (id) {
    // Leaves created_by and created_at alone, while `at` is renewed to follow an edited purchase
    // date.
    TRY(db.exec("UPDATE fixed_assets SET name = ?1, category = ?2, purchase_date = ?3, cost = ?4, "
                "salvage = ?5, life_months = ?6, source = ?7, cost_center_id = ?8, note = ?9, "
                "at = ?10 WHERE id = ?11",
                v.name, in.category, v.purchase_date, v.cost, v.salvage, v.life_months, in.source,
                in.cost_center_id, v.note, at, *id));
    saved = *id;
  } else {
    TRY(db.exec("INSERT INTO fixed_assets (name, category, purchase_date, cost, salvage, "
                "life_months, source, cost_center_id, note, at, created_by, created_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                v.name, in.category, v.purchase_date, v.cost, v.salvage, v.life_months, in.source,
                in.cost_center_id, v.note, at, actor.user_name, time::now_rfc3339()));
    saved = db.last_insert_rowid();
  }
  // Recorded before the commit, so the change and its audit record go in together.
  TRY(audit::record(db, actor, "fixed_asset.save", "fixed_asset", std::to_string(saved),
                    nlohmann::json{{"name", v.name}, {"cost", v.cost}, {"life_months", v.life_months}}));
  TRY(tx.commit());
  return get(db, saved, today);
}

Status remove(Db& db, const Actor& actor, std::int64_t id, year_month_day today) {
  TRY(permissions::require(db, actor, Permission::ManageAccounting));
  // Read before the delete: the audit record needs the name and cost, and a missing id has to fail
  // here, as a DELETE matching no row is not an error in SQLite.
  TRY(FixedAsset a, get(db, id, today));
  TRY(auto tx, db.begin());
  TRY(db.exec("DELETE FROM fixed_assets WHERE id = ?1", id));
  TRY(audit::record(db, actor, "fixed_asset.delete", "fixed_asset", std::to_string(id),
                    nlohmann::json{{"name", a.name}, {"cost", a.cost}}));
  return tx.commit();
}

// Marks the asset as disposed of and keeps its row, so that its earlier depreciation still counts
// in past periods. It works once per asset; a second call is a conflict.
Result<FixedAsset> dispose(Db& db, const Actor& actor, std::int64_t id, const DisposeInput& in,
                           year_month_day today) {
  TRY(permissions::require(db, actor, Permission::ManageAccounting));
  TRY(FixedAsset a, get(db, id, today));
  if (a.disposed_on) return fail(CoreError::conflict("الأصل ده اتشال قبل كده."));
  std::vector<FieldError> fields;
  const auto date = time::parse_typed_date(in.date);
  if (!date) {
    error::push_field(fields, "date", "اختار التاريخ.");
  } else if (*date > today) {
    error::push_field(fields, "date", "التاريخ لسه ما جاش.");
  } else if (*date < date_or_default(a.purchase_date)) {
    error::push_field(fields, "date", "التاريخ قبل ما الأصل يتشري.");
  }
  // Blank proceeds mean 0, an asset scrapped or given away for nothing.
  std::optional<std::int64_t> proceeds = 0;
  if (!text::trim(in.proceeds).empty())
    proceeds = error::collect_field(fields, "proceeds",
                                    money::parse_amount_field(in.proceeds, "proceeds", "المبلغ"));
  if (text::code_points(in.note) > kNoteLimit) error::push_field(fields, "note", kNoteLong);
  TRY(error::check_fields(fields));

  const std::string on = time::format_date(*date);
  TRY(auto tx, db.begin());
  TRY(db.exec("UPDATE fixed_assets SET disposed_on = ?1, disposal_at = ?2, disposal_proceeds = ?3, "
              "disposal_note = ?4 WHERE id = ?5",
              on, midday_at(*date), *proceeds, std::string(text::trim(in.note)), id));
  TRY(audit::record(db, actor, "fixed_asset.dispose", "fixed_asset", std::to_string(id),
                    nlohmann::json{{"date", on}, {"proceeds", *proceeds}}));
  TRY(tx.commit());
  return get(db, id, today);
}

// Adds the month ends within the period and, if the disposal falls in it, the loss or gain. Cost
// 1200 over 12 months from 10 January, disposed of on 15 April for 500: February and March charge
// 100 each, and April gets 1200 - 500 - 200 = 500. Over the whole life the charges come to 700,
// the cost less the proceeds.
Result<std::int64_t> asset_expense_between(const AssetBasis& a, year_month_day from,
                                           year_month_day to, year_month_day today) {
  TRY(auto months, depreciation_schedule(a.cost, a.salvage, a.life_months, a.purchase_date,
                                         a.disposed_on, today));
  // `all` runs from the purchase whatever the period, because the disposal result needs the full
  // depreciation so far; `total` holds just the period's share.
  std::int64_t all = 0;
  std::int64_t total = 0;
  for (const auto& m : months) {
    TRY(all, money::add(all, m.amount));
    if (m.date >= from && m.date <= to) {
      TRY(total, money::add(total, m.amount));
    }
  }
  if (a.disposed_on && *a.disposed_on >= from && *a.disposed_on <= to) {
    // Measured against the full cost, so salvage does not enter. A negative result is a gain and
    // lowers the expense.
    TRY(std::int64_t result, money::sub(a.cost - a.disposal_proceeds, all));
    TRY(total, money::add(total, result));
  }
  return total;
}

// The same per-asset sum the cost-centre report uses, taken over the whole register, so the two
// agree for the same period and day.
Result<std::int64_t> expense_between(Db& db, year_month_day from, year_month_day to) {
  const year_month_day today = time::today();
  TRY(auto assets, list(db));
  std::int64_t total = 0;
  for (const auto& a : assets) {
    TRY(std::int64_t part, asset_expense_between(a, from, to, today));
    TRY(total, money::add(total, part));
  }
  return total;
}

Result<std::int64_t> book_value_total(Db& db) {
  const year_month_day today = time::today();
  TRY(auto assets, list(db));
  std::int64_t total = 0;
  for (const auto& a : assets) {
    // Counts as 0, matching the book value map_row gives a disposed asset. It is also why the
    // schedule below is asked for without a disposal date.
    if (a.disposed_on) continue;
    TRY(auto months, depreciation_schedule(a.cost, a.salvage, a.life_months, a.purchase_date,
                                           std::nullopt, today));
    TRY(std::int64_t taken, sum_amounts(months));
    // Salvage stays in the value, since the schedule never takes it.
    TRY(total, money::add(total, a.cost - taken));
  }
  return total;
}

}  // namespace tarvo::fixed_assets
