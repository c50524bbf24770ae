/*
 * Sums costs by centre, kind and label, then turns the sums into report rows. month_report pushes
 * four sources in turn into one Gather, which sends amounts without a centre to the default one.
 * The SQL sources arrive already grouped, one amount per group, while assets come one by one and
 * are added up here. Rows are built after the last source is in, because a stopped centre is
 * listed or left out by whether Gather holds anything for it.
 */
#include "core/books/cost_center_report.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/base/money.h"
#include "core/base/time.h"
#include "core/books/fixed_assets.h"
#include "core/shop/rights.h"

namespace tarvo::cost_centers {
namespace {

using std::chrono::year_month_day;

// `at` is an instant, so the upper bound is the excluded start of the next day. Rows without a
// centre form a group of their own, which Gather merges into the default centre.
constexpr std::string_view kExpensesSql =
    "SELECT cost_center_id, category, SUM(amount) FROM expenses "
    "WHERE at >= ?1 AND at < ?2 GROUP BY cost_center_id, category";

// Deductions are added back to the net: net 1000 with an advance of 10 and insurance of 5 and 7
// costs 1022. posted_on is a plain date, so both ends are included.
constexpr std::string_view kPayrollSql =
    "SELECT l.cost_center_id, "
    "SUM(l.net + l.advance_deduction + l.insurance_employee + l.insurance_employer) "
    "FROM payroll_lines l JOIN payroll_runs r ON r.id = l.run_id "
    "WHERE r.status = 'approved' AND r.posted_on >= ?1 AND r.posted_on <= ?2 "
    "GROUP BY l.cost_center_id";

// From the manual entries' own index: the period's automatic entries (every
// sale's) are never read to test their kind.
constexpr std::string_view kManualSql =
    "SELECT l.cost_center_id, a.name, SUM(l.debit - l.credit) "
    "FROM journal_entries e INDEXED BY journal_entries_manual "
    "CROSS JOIN journal_lines l ON l.entry_id = e.id JOIN accounts a ON a.id = l.account_id "
    "WHERE e.kind IN ('manual', 'reversal') AND e.status = 'posted' AND a.kind = 'expense' "
    "AND e.date >= ?1 AND e.date <= ?2 GROUP BY l.cost_center_id, a.id";

// kind_of searches this list; a kind left out of it would come back as Expense.
constexpr ReportItemKind kKinds[] = {ReportItemKind::Expense, ReportItemKind::Salaries,
                                     ReportItemKind::Manual, ReportItemKind::Assets};

// Turns the text key held in the maps back into its kind.
ReportItemKind kind_of(std::string_view key) {
  for (auto k : kKinds)
    if (report_item_key(k) == key) return k;
  return ReportItemKind::Expense;
}

// Centre id -> (kind key, label) -> amount: the maps order the items as the
// report lists them, kind then label, byte by byte.
using Items = std::map<std::pair<std::string, std::string>, std::int64_t>;

class Gather {
 public:
  explicit Gather(std::int64_t default_center) : default_(default_center) {}

  Status add(std::optional<std::int64_t> center, ReportItemKind kind, std::string label,
             std::int64_t amount) {
    // Leaving before the slot is created keeps a zero from making a stopped centre look as if it
    // had costs.
    if (amount == 0) return {};
    auto& slot = by_center_[center.value_or(default_)][{std::string(report_item_key(kind)),
                                                         std::move(label)}];
    TRY(slot, money::add(slot, amount));
    return {};
  }

  // Null means nothing was added for the centre. The pointer goes into by_center_, so it must not
  // outlive the Gather.
  const Items* items_of(std::int64_t center) const {
    auto it = by_center_.find(center);
    return it == by_center_.end() ? nullptr : &it->second;
  }

 private:
  std::int64_t default_;
  std::map<std::int64_t, Items> by_center_;
};

}  // namespace

Result<CenterReport> month_report(Db& db, const Actor& actor, year_month_day from,
                                  year_month_day to) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  TRY(std::int64_t default_center, default_id(db));
  Gather gather(default_center);

  const std::string first = time::format_date(from);
  const std::string last = time::format_date(to);
  // Whole Cairo days: from the first instant of `from` up to that of the
  // day after `to`.
  const std::string start = time::cairo_day_start_utc(from);
  // sys_days arithmetic carries over month ends: for 31 March this is the start of 1 April.
  const std::string end = time::cairo_day_start_utc(
      year_month_day(std::chrono::sys_days(to) + std::chrono::days(1)));

  TRY(db.each(kExpensesSql, [&](const Stmt& st) -> Status {
    return gather.add(st.opt_i64(0), ReportItemKind::Expense, st.text(1), st.i64(2));
  }, start, end));
  TRY(db.each(kPayrollSql, [&](const Stmt& st) -> Status {
    return gather.add(st.opt_i64(0), ReportItemKind::Salaries, "المرتبات", st.i64(1));
  }, first, last));
  TRY(db.each(kManualSql, [&](const Stmt& st) -> Status {
    return gather.add(st.opt_i64(0), ReportItemKind::Manual, st.text(1), st.i64(2));
  }, first, last));

  // Read once, so the assets are all cut at the same day.
  const year_month_day today = time::today();
  TRY(auto assets, fixed_assets::list(db));
  for (const auto& a : assets) {
    TRY(std::int64_t amount, fixed_assets::asset_expense_between(a, from, to, today));
    TRY(gather.add(a.cost_center_id, ReportItemKind::Assets, "إهلاك الأصول", amount));
  }

  CenterReport report{first, last, {}, 0};
  TRY(auto centers, list(db));
  for (auto& center : centers) {
    const Items* items = gather.items_of(center.id);
    if (!items && !center.active) continue;
    // `center` is moved from here, so its id and active flag have to be read above.
    CenterReportRow row{std::move(center), {}, 0};
    if (items) {
      for (const auto& [key, amount] : *items) {
        row.items.push_back({kind_of(key.first), key.second, amount});
        TRY(row.total, money::add(row.total, amount));
      }
    }
    TRY(report.total, money::add(report.total, row.total));
    report.rows.push_back(std::move(row));
  }
  return report;
}

}  // namespace tarvo::cost_centers
