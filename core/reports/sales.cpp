#include "core/reports/sales.h"

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "core/base/money.h"
#include "core/books/fixed_assets.h"
#include "core/cash/expenses.h"
#include "core/reports/span_fold.h"
#include "core/sales/cost_fixes.h"
#include "core/shop/rights.h"
#include "core/staff/payroll.h"

namespace tarvo::reports {

namespace {

// Today's drawers for the dashboard: every drawer still open, however long
// ago it was opened, and every drawer opened today.
constexpr std::string_view kOpenOrTodayClause =
    "i.status = 'completed' AND i.shift_id IN (SELECT id FROM shifts WHERE closed_at IS NULL "
    "UNION SELECT id FROM shifts WHERE opened_at >= ?1 AND opened_at < ?2)";

constexpr std::string_view kInvoiceColumns =
    "SELECT i.id, i.kind, i.total, i.discount_total, i.cost_total, i.completed_at, i.shift_id, "
    "COALESCE(i.completed_by, i.created_by), "
    "COALESCE(i.completed_by_name, i.created_by_name, ''), i.credit_amount "
    "FROM invoices i WHERE ";

constexpr std::string_view kTotalsColumns =
    "SELECT COALESCE(SUM(i.kind = 'sale'), 0), "
    "COALESCE(SUM(CASE WHEN i.kind = 'sale' THEN i.total END), 0), "
    "COALESCE(SUM(CASE WHEN i.kind = 'sale' THEN i.discount_total END), 0), "
    "COALESCE(SUM(i.kind <> 'sale'), 0), "
    "COALESCE(SUM(CASE WHEN i.kind <> 'sale' THEN i.total END), 0), "
    "COALESCE(SUM(CASE WHEN i.kind = 'sale' THEN i.cost_total ELSE -i.cost_total END), 0) "
    "FROM invoices i WHERE ";

}  // namespace

void tally_sale_or_return(SalesTotals& t, std::string_view kind, std::int64_t total,
                          std::int64_t discount, std::int64_t cost) {
  if (kind == "sale") {
    t.sales_count += 1;
    t.sales_total += total;
    t.discount_total += discount;
    t.cost += cost;
  } else {
    t.returns_count += 1;
    t.returns_total += total;
    t.cost -= cost;
  }
}

SalesTotals profit_margin_row(SalesTotals t) {
  t.net_sales = t.sales_total - t.returns_total;
  t.gross_profit = t.net_sales - t.cost;
  t.margin_bps = money::ratio_bps(t.gross_profit, t.net_sales);
  return t;
}

Result<std::vector<PeriodInvoice>> period_invoices(Db& db, const ReportPeriod& period) {
  const auto [start, end] = period_bounds(period.from, period.to);
  TRY(auto fixes, FixParts::by_invoice(db, period.basis, start, end));
  time::CairoDateCache cache;
  std::unordered_map<std::int64_t, time::Date> shift_days;
  if (period.basis == ReportBasis::BusinessDay) {
    TRY(db.each(
        "SELECT id, opened_at FROM shifts WHERE opened_at >= ?1 AND opened_at < ?2",
        [&](const Stmt& st) {
          if (auto d = time::utc_to_cairo_date(cache, st.text(1))) shift_days.emplace(st.i64(0), *d);
        },
        start, end));
  }
  std::vector<PeriodInvoice> out;
  TRY(db.each(
      std::string(kInvoiceColumns) + std::string(basis_clause(period.basis)),
      [&](const Stmt& st) {
        PeriodInvoice inv;
        inv.id = st.i64(0);
        inv.kind = st.text(1);
        inv.total = st.i64(2);
        inv.discount_total = st.i64(3);
        inv.cost = st.i64(4);
        inv.cost += fixes.of(inv.id, inv.kind == "sale");
        inv.cashier_id = st.opt_i64(7);
        inv.cashier_name = st.text(8);
        inv.credit_amount = st.i64(9);
        std::optional<time::Date> day;
        if (auto shift = st.opt_i64(6); shift && period.basis == ReportBasis::BusinessDay) {
          if (auto d = shift_days.find(*shift); d != shift_days.end()) day = d->second;
        }
        if (!day) {
          if (auto at = st.opt_text(5)) day = time::utc_to_cairo_date(cache, *at);
        }
        inv.day = day.value_or(period.from);
        out.push_back(std::move(inv));
      },
      start, end));
  return out;
}

void FixParts::add(std::int64_t id, std::int64_t deficit, std::int64_t batch) {
  constexpr std::int64_t kCap = std::int64_t{1} << 26;
  Parts& p = parts_[id];
  p.deficit += deficit;
  p.batch += batch;
  if (id < 0 || id >= kCap) {
    beyond_cap_ = true;
    return;
  }
  if (static_cast<std::size_t>(id) >= present_.size()) {
    present_.resize(std::max<std::size_t>(static_cast<std::size_t>(id) + 1, present_.size() * 2));
  }
  present_[static_cast<std::size_t>(id)] = true;
}

Result<FixParts> FixParts::by_line(Db& db) {
  FixParts f;
  TRY(db.each("SELECT line_id, deficit_fix, batch_fix FROM line_cost_fixes",
              [&](const Stmt& st) { f.add(st.i64(0), st.i64(1), st.i64(2)); }));
  return f;
}

Result<FixParts> FixParts::by_invoice(Db& db, ReportBasis basis, std::string_view start, std::string_view end) {
  FixParts f;
  TRY(db.each("SELECT i.invoice_id, i.deficit_fix, i.batch_fix FROM line_cost_fixes i INDEXED BY " +
                  std::string(basis == ReportBasis::Calendar ? "line_cost_fixes_completed" : "line_cost_fixes_shift") +
                  " WHERE " + std::string(basis_clause(basis)),
              [&](const Stmt& st) { f.add(st.i64(0), st.i64(1), st.i64(2)); }, start, end));
  return f;
}

std::int64_t FixParts::of(std::int64_t id, bool sale) const {
  if (!beyond_cap_ && (id < 0 || static_cast<std::size_t>(id) >= present_.size() ||
                       !present_[static_cast<std::size_t>(id)])) {
    return 0;
  }
  auto it = parts_.find(id);
  if (it == parts_.end()) return 0;
  return sale ? it->second.deficit + it->second.batch : it->second.batch;
}

namespace {

// Periods up to this many days match the corrections to their lines; longer
// ones join the corrected invoices, which costs the same for any length.
constexpr long kShortPeriodDays = 92;

bool short_period(const ReportPeriod& p) {
  return (std::chrono::sys_days{p.to} - std::chrono::sys_days{p.from}).count() < kShortPeriodDays;
}

// The clause's lines, each with its invoice's kind, from the covering
// indexes of the invoices and the lines.
std::string clause_lines_sql(std::string_view clause) {
  return "SELECT i.kind = 'sale', l.id FROM invoices i CROSS JOIN invoice_lines l INDEXED BY "
         "invoice_lines_report ON l.invoice_id = i.id WHERE " +
         std::string(clause);
}

Result<SalesTotals> totals_where(Db& db, std::string_view clause, std::string_view start,
                                 std::string_view end, const FixParts* fixes) {
  SalesTotals t;
  TRY(db.each(
      std::string(kTotalsColumns) + std::string(clause),
      [&](const Stmt& st) {
        t.sales_count = st.i64(0);
        t.sales_total = st.i64(1);
        t.discount_total = st.i64(2);
        t.returns_count = st.i64(3);
        t.returns_total = st.i64(4);
        t.cost = st.i64(5);
      },
      start, end));
  if (fixes) {
    if (fixes->empty()) return profit_margin_row(t);
    // A short period: its lines matched to the corrections read already.
    TRY(db.each(
        clause_lines_sql(clause),
        [&](const Stmt& st) {
          const bool sale = sqlite3_column_int64(st.raw(), 0) != 0;
          const std::int64_t fix = fixes->of(sqlite3_column_int64(st.raw(), 1), sale);
          t.cost += sale ? fix : -fix;
        },
        start, end));
    return profit_margin_row(t);
  }
  // The corrections touch few invoices: join them to the period by id.
  TRY(auto fix, db.one<std::int64_t>(
                    "SELECT COALESCE(SUM(CASE WHEN i.kind = 'sale' THEN f.fix ELSE -f.fix END), 0) "
                    "FROM (" + std::string(kInvoiceCostFixSql) +
                        ") f JOIN invoices i ON i.id = f.invoice_id WHERE " + std::string(clause),
                    start, end));
  t.cost += fix.value_or(0);
  return profit_margin_row(t);
}

}  // namespace

namespace {

// A long business-day period adds its shifts' kept totals (version 31)
// instead of their invoices, and its lines' kept corrections.
Result<SalesTotals> kept_shift_totals(Db& db, std::string_view start, std::string_view end) {
  SalesTotals t;
  TRY(db.each("SELECT COALESCE(SUM(k.sales_count), 0), COALESCE(SUM(k.sales_total), 0), "
              "COALESCE(SUM(k.discount_total), 0), COALESCE(SUM(k.returns_count), 0), "
              "COALESCE(SUM(k.returns_total), 0), COALESCE(SUM(k.cost), 0) "
              "FROM shifts s CROSS JOIN shift_sales_totals k ON k.shift_id = s.id "
              "WHERE s.opened_at >= ?1 AND s.opened_at < ?2",
              [&](const Stmt& st) {
                t.sales_count = st.i64(0);
                t.sales_total = st.i64(1);
                t.discount_total = st.i64(2);
                t.returns_count = st.i64(3);
                t.returns_total = st.i64(4);
                t.cost = st.i64(5);
              },
              start, end));
  // The kept corrections (version 36) under the invoices' names, from the
  // index of the basis: a deficit corrects sales alone, a batch's cost
  // change any line.
  TRY(auto fix, db.one<std::int64_t>(
                    "SELECT COALESCE(SUM(CASE WHEN i.kind = 'sale' THEN i.deficit_fix + i.batch_fix "
                    "ELSE -i.batch_fix END), 0) FROM line_cost_fixes i INDEXED BY line_cost_fixes_shift "
                    "WHERE " + std::string(basis_clause(ReportBasis::BusinessDay)),
                    start, end));
  t.cost += fix.value_or(0);
  return profit_margin_row(t);
}

}  // namespace

Result<SalesTotals> sales_totals(Db& db, const ReportPeriod& period) {
  const auto [start, end] = period_bounds(period.from, period.to);
  if (short_period(period)) {
    TRY(auto fixes, FixParts::by_line(db));
    return totals_where(db, basis_clause(period.basis), start, end, &fixes);
  }
  if (period.basis == ReportBasis::BusinessDay) return kept_shift_totals(db, start, end);
  return totals_where(db, basis_clause(period.basis), start, end, nullptr);
}

Result<SalesTotals> sales_totals(Db& db, const ReportPeriod& period, const FixParts& fixes) {
  const auto [start, end] = period_bounds(period.from, period.to);
  return totals_where(db, basis_clause(period.basis), start, end, &fixes);
}

Result<SalesTotals> drawer_day_totals(Db& db, time::Date today, const FixParts& fixes) {
  const auto [start, end] = period_bounds(today, today);
  return totals_where(db, kOpenOrTodayClause, start, end, &fixes);
}

Result<UnconfirmedSales> unconfirmed_cost_sales(Db& db, const ReportPeriod& period) {
  const auto [start, end] = period_bounds(period.from, period.to);
  UnconfirmedSales u;
  // The few lines of unconfirmed cost come first, with their invoice, and
  // look their invoice up by key one at a time: left to choose, the planner
  // walks the period's invoices or builds a filter of them (or of all the
  // lines) instead.
  TRY(db.each(
      "WITH u(id, invoice_id, qty, net) AS MATERIALIZED (SELECT cl.id, cl.invoice_id, cl.qty, cl.net_total "
      "FROM variants v CROSS JOIN invoice_lines cl ON cl.variant_id = v.id WHERE v.cost_missing = 1 "
      "UNION SELECT s.line_id, (SELECT l.invoice_id FROM invoice_lines l WHERE l.id = s.line_id), "
      "(SELECT l.qty FROM invoice_lines l WHERE l.id = s.line_id), "
      "(SELECT l.net_total FROM invoice_lines l WHERE l.id = s.line_id) "
      "FROM batches b CROSS JOIN invoice_line_stock s ON s.batch_id = b.id WHERE b.provisional = 1) "
      "SELECT count(*), COALESCE(SUM(u.qty), 0), COALESCE(SUM(u.net), 0) FROM u "
      "WHERE (SELECT 1 FROM invoices i WHERE i.id = u.invoice_id AND " +
          std::string(basis_clause(period.basis)) + " AND i.kind = 'sale') IS NOT NULL",
      [&](const Stmt& st) {
        u.lines = st.i64(0);
        u.qty = st.i64(1);
        u.net_sales = st.i64(2);
      },
      start, end));
  return u;
}

namespace {

// Invoices without any user id, with their stored names: few, read from the
// period's invoices only when the kept rows hold some.
std::string nameless_sql(ReportBasis basis) {
  return "SELECT i.id, COALESCE(i.completed_by_name, i.created_by_name, ''), i.kind, i.total, "
         "i.cost_total FROM invoices i WHERE " +
         std::string(basis_clause(basis)) + " AND i.completed_by IS NULL AND i.created_by IS NULL";
}

int method_rank(std::string_view m) {
  if (m == "cash") return 0;
  if (m == "card") return 1;
  if (m == "wallet") return 2;
  if (m == "credit") return 3;
  return 4;
}

// The day of each invoice as an index from the period's first date: under
// business_day through the period's shifts, resolved once; under calendar by
// the day starts the completion instant falls between.
class ReportDays {
 public:
  explicit ReportDays(const ReportPeriod& period) : period_(period) {
    const auto first = std::chrono::sys_days{period.from};
    count_ = static_cast<std::size_t>((std::chrono::sys_days{period.to} - first).count()) + 1;
    starts_.reserve(count_ + 1);
    hours_.reserve(count_ + 1);
    for (std::size_t k = 0; k <= count_; ++k) {
      starts_.push_back(time::cairo_day_start_utc(time::Date{first + std::chrono::days{k}}));
      hours_.push_back(starts_.back().substr(0, kHourLength));
    }
  }

  // The hours the period's days cover, as the kept rows name them.
  const std::string& first_hour() const { return hours_.front(); }
  const std::string& end_hour() const { return hours_.back(); }

  // The day of a kept row's hour. A Cairo day starts on a whole hour, so an
  // hour lies within one day; the rows come in hour order.
  std::uint32_t day_of_hour(std::string_view hour) {
    if (!(last_hour_day_ + 1 < hours_.size() && hour >= hours_[last_hour_day_] &&
          hour < hours_[last_hour_day_ + 1])) {
      auto it = std::upper_bound(hours_.begin(), hours_.end(), hour,
                                 [](std::string_view v, const std::string& s) { return v < s; });
      last_hour_day_ = it == hours_.begin() ? 0
                                            : static_cast<std::uint32_t>(std::min<std::size_t>(
                                                  static_cast<std::size_t>(it - hours_.begin()) - 1, count_ - 1));
    }
    return last_hour_day_;
  }

  Status load_shifts(Db& db) {
    if (period_.basis != ReportBasis::BusinessDay) return {};
    const auto [start, end] = period_bounds(period_.from, period_.to);
    time::CairoDateCache cache;
    const auto first = std::chrono::sys_days{period_.from};
    return db.each(
        "SELECT id, opened_at FROM shifts WHERE opened_at >= ?1 AND opened_at < ?2",
        [&](const Stmt& st) {
          if (auto d = time::utc_to_cairo_date(cache, st.text(1))) {
            const auto k = (std::chrono::sys_days{*d} - first).count();
            if (k >= 0 && static_cast<std::size_t>(k) < count_) {
              shift_day_.emplace(st.i64(0), static_cast<std::uint32_t>(k));
            }
          }
        },
        start, end);
  }

  std::size_t count() const { return count_; }

  // The day of a walk row, whose column 2 is the shift or the instant.
  std::uint32_t day_of(const Stmt& st) {
    if (period_.basis == ReportBasis::BusinessDay) {
      const std::int64_t shift = sqlite3_column_int64(st.raw(), 2);
      if (shift != last_shift_) {
        auto it = shift_day_.find(shift);
        last_day_ = it == shift_day_.end() ? 0 : it->second;
        last_shift_ = shift;
      }
      return last_day_;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), 2));
    const std::string_view at = text ? std::string_view(text) : std::string_view();
    // The walk runs in instant order: most rows fall on the last row's day.
    if (last_day_ + 1 < starts_.size() && at >= starts_[last_day_] && at < starts_[last_day_ + 1]) {
      return last_day_;
    }
    last_day_ = calendar_day(at);
    return last_day_;
  }

 private:
  std::uint32_t calendar_day(std::string_view at) const {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), at,
                               [](std::string_view v, const std::string& s) { return v < s; });
    if (it == starts_.begin()) return 0;
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(static_cast<std::size_t>(it - starts_.begin()) - 1, count_ - 1));
  }

  ReportPeriod period_;
  std::size_t count_ = 0;
  static constexpr std::size_t kHourLength = 13;  // 2026-01-01T22
  std::vector<std::string> starts_;
  std::vector<std::string> hours_;
  std::uint32_t last_hour_day_ = 0;
  std::unordered_map<std::int64_t, std::uint32_t> shift_day_;
  std::int64_t last_shift_ = -1;
  std::uint32_t last_day_ = 0;
};

void tally_cashier(GroupRow& c, bool sale, std::int64_t total, std::int64_t cost) {
  if (sale) {
    c.sales_count += 1;
    c.net_sales += total;
    c.cost += cost;
  } else {
    c.net_sales -= total;
    c.cost -= cost;
  }
}

}  // namespace

namespace {

// The kept totals (version 43) of the period's hours under its basis, and
// the invoices not folded into them yet (version 44), one row each.
const std::string& kept_totals_sql() {
  static const std::string sql =
      "SELECT hour, cashier, sale, count, total, discount, cost, credit, last_id FROM sales_hour_totals "
      "WHERE basis = ?1 AND hour >= ?2 AND hour < ?3 UNION ALL "
      "SELECT b.hour, COALESCE(i.completed_by, i.created_by, 0), i.kind = 'sale', 1, i.total, "
      "i.discount_total, i.cost_total, i.credit_amount, i.id FROM (" +
      pending_hours_placed("q.invoice_id > 0") +
      ") b CROSS JOIN invoices i ON i.id = b.invoice_id WHERE b.basis = ?1 AND b.hour >= ?2 AND b.hour < ?3";
  return sql;
}
// The unfolded invoices' payments from each payments table on its own
// index: joined to a union of the two, SQLite would copy every payment of
// the years for each report.
const std::string& kept_methods_sql() {
  static const std::string sql = [] {
    const auto unfolded = [](const char* table) {
      return "SELECT p.method, CASE WHEN i.kind = 'sale' THEN p.amount ELSE 0 END, "
             "CASE WHEN i.kind = 'return' THEN p.amount ELSE 0 END, 1 FROM (" +
             pending_hours_placed("q.invoice_id > 0") + ") b CROSS JOIN invoices i ON i.id = b.invoice_id CROSS JOIN " +
             table + " p ON p.invoice_id = i.id WHERE b.basis = ?1 AND b.hour >= ?2 AND b.hour < ?3";
    };
    return "SELECT method, SUM(received), SUM(refunded) FROM ("
           "SELECT method, received, refunded, payments FROM sales_hour_methods "
           "WHERE basis = ?1 AND hour >= ?2 AND hour < ?3 UNION ALL " +
           unfolded("payments") + " UNION ALL " + unfolded("sale_edit_payments") +
           ") GROUP BY method HAVING SUM(payments) > 0 ORDER BY method";
  }();
  return sql;
}

// The period's corrected invoices with what places them (column 2 the shift
// or the instant) and their cashier, from the corrections' index of the
// basis; the rows whose parts are 0 stay in the index.
std::string corrected_invoices_sql(ReportBasis basis) {
  const bool calendar = basis == ReportBasis::Calendar;
  return std::string("SELECT i.invoice_id, i.kind = 'sale', ") + (calendar ? "i.completed_at" : "i.shift_id") +
         ", COALESCE(v.completed_by, v.created_by), SUM(i.deficit_fix), SUM(i.batch_fix) "
         "FROM line_cost_fixes i INDEXED BY " +
         (calendar ? "line_cost_fixes_completed" : "line_cost_fixes_shift") +
         " CROSS JOIN invoices v ON v.id = i.invoice_id WHERE " + std::string(basis_clause(basis)) +
         " AND (i.deficit_fix <> 0 OR i.batch_fix <> 0) GROUP BY i.invoice_id";
}

// The stored names on the invoices the kept rows hold for each cashier's
// latest, those still of the period, looked up by key.
std::string latest_names_sql(ReportBasis basis) {
  return "SELECT i.id, COALESCE(i.completed_by, i.created_by), "
         "COALESCE(i.completed_by_name, i.created_by_name, '') FROM json_each(?3) j "
         "CROSS JOIN invoices i ON i.id = j.value WHERE " +
         std::string(basis_clause(basis));
}

// A cashier's latest invoice of the period, when the kept one has left it.
std::string latest_of_cashier_sql(ReportBasis basis) {
  return "SELECT i.id, COALESCE(i.completed_by_name, i.created_by_name, '') FROM invoices i WHERE " +
         std::string(basis_clause(basis)) +
         " AND COALESCE(i.completed_by, i.created_by) = ?3 ORDER BY i.id DESC LIMIT 1";
}

// Cashiers by user id; invoices with no user id (kept under 0) by their
// stored name.
struct Cashiers {
  std::vector<GroupRow> rows;
  std::vector<std::int64_t> latest;  // per cashier by id: its latest invoice kept
  std::unordered_map<std::int64_t, std::uint32_t> by_user;
  std::map<std::string, std::uint32_t> by_name;
  bool nameless = false;

  std::uint32_t slot_of(std::int64_t user) {
    auto [it, fresh] = by_user.try_emplace(user, static_cast<std::uint32_t>(rows.size()));
    if (fresh) {
      rows.emplace_back().id = user;
      latest.push_back(0);
    }
    return it->second;
  }
};

// The kept rows of the period's hours: the totals, each day's, the credit
// sold and the cashiers by user id.
Status add_kept_hours(Db& db, std::int64_t basis, ReportDays& place, SalesReport& r,
                      std::vector<SalesTotals>& days, Cashiers& cashiers) {
  return db.each(
      kept_totals_sql(),
      [&](const Stmt& st) {
        sqlite3_stmt* row = st.raw();
        const std::int64_t count = sqlite3_column_int64(row, 3);
        if (count == 0) return;
        const auto* hour = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
        const std::uint32_t day = place.day_of_hour(hour ? std::string_view(hour) : std::string_view());
        const std::int64_t user = sqlite3_column_int64(row, 1);
        const bool sale = sqlite3_column_int64(row, 2) != 0;
        const std::int64_t total = sqlite3_column_int64(row, 4);
        const std::int64_t cost = sqlite3_column_int64(row, 6);
        for (SalesTotals* t : {&r.totals, &days[day]}) {
          if (sale) {
            t->sales_count += count;
            t->sales_total += total;
            t->discount_total += sqlite3_column_int64(row, 5);
            t->cost += cost;
          } else {
            t->returns_count += count;
            t->returns_total += total;
            t->cost -= cost;
          }
        }
        if (sale) r.credit_sales += sqlite3_column_int64(row, 7);
        if (user == 0) {
          cashiers.nameless = true;
          return;
        }
        const std::uint32_t k = cashiers.slot_of(user);
        cashiers.latest[k] = std::max<std::int64_t>(cashiers.latest[k], sqlite3_column_int64(row, 8));
        GroupRow& c = cashiers.rows[k];
        if (sale) c.sales_count += count;
        c.net_sales += sale ? total : -total;
        c.cost += sale ? cost : -cost;
      },
      basis, place.first_hour(), place.end_hour());
}

// The period's corrections, each to its invoice's day and cashier. Gives
// the corrections of the invoices with no user id, by invoice.
Result<std::unordered_map<std::int64_t, std::int64_t>> add_period_corrections(
    Db& db, const ReportPeriod& period, std::string_view start, std::string_view end, ReportDays& place,
    SalesReport& r, std::vector<SalesTotals>& days, Cashiers& cashiers) {
  TRY(place.load_shifts(db));
  std::unordered_map<std::int64_t, std::int64_t> fix_of;
  TRY(db.each(
      corrected_invoices_sql(period.basis),
      [&](const Stmt& st) {
        const bool sale = st.i64(1) != 0;
        const std::int64_t fix = sale ? st.i64(4) + st.i64(5) : st.i64(5);
        if (fix == 0) return;
        const std::int64_t signed_fix = sale ? fix : -fix;
        r.totals.cost += signed_fix;
        days[place.day_of(st)].cost += signed_fix;
        if (auto user = st.opt_i64(3)) {
          cashiers.rows[cashiers.slot_of(*user)].cost += signed_fix;
        } else {
          fix_of[st.i64(0)] += fix;
        }
      },
      start, end));
  return fix_of;
}

// Invoices without any user id, by their stored name, each with its own
// correction.
Status tally_nameless_cashiers(Db& db, const ReportPeriod& period, std::string_view start,
                               std::string_view end,
                               const std::unordered_map<std::int64_t, std::int64_t>& fix_of,
                               Cashiers& cashiers) {
  if (!cashiers.nameless) return {};
  return db.each(
      nameless_sql(period.basis),
      [&](const Stmt& st) {
        const bool sale = st.text(2) == "sale";
        auto [it, fresh] =
            cashiers.by_name.try_emplace(st.text(1), static_cast<std::uint32_t>(cashiers.rows.size()));
        if (fresh) cashiers.rows.emplace_back().name = it->first;
        auto fix = fix_of.find(st.i64(0));
        const std::int64_t cost = st.i64(4) + (fix == fix_of.end() ? 0 : fix->second);
        tally_cashier(cashiers.rows[it->second], sale, st.i64(3), cost);
      },
      start, end);
}

// Each cashier's name as stored on their latest invoice of the period: the
// kept latest, unless it has left the period or the cashier since.
Status name_cashiers_by_latest_invoice(Db& db, const ReportPeriod& period, std::string_view start,
                                       std::string_view end, std::size_t named, Cashiers& cashiers) {
  if (named == 0) return {};
  std::string ids = "[";
  for (std::uint32_t k = 0; k < named; ++k) {
    if (k > 0) ids += ',';
    ids += std::to_string(cashiers.latest[k]);
  }
  ids += ']';
  std::vector<bool> found(named, false);
  TRY(db.each(
      latest_names_sql(period.basis),
      [&](const Stmt& st) {
        auto user = st.opt_i64(1);
        if (!user) return;
        auto k = cashiers.by_user.find(*user);
        if (k == cashiers.by_user.end() || k->second >= named || cashiers.latest[k->second] != st.i64(0)) return;
        cashiers.rows[k->second].name = st.text(2);
        found[k->second] = true;
      },
      start, end, ids));
  for (std::uint32_t k = 0; k < named; ++k) {
    if (found[k]) continue;
    TRY(db.each(
        latest_of_cashier_sql(period.basis),
        [&](const Stmt& st) { cashiers.rows[k].name = st.text(1); }, start, end, *cashiers.rows[k].id));
  }
  return {};
}

// Received and refunded by method from the kept rows, in the methods' order.
Result<std::vector<MethodRow>> kept_methods(Db& db, std::int64_t basis, const ReportDays& place) {
  std::vector<MethodRow> out;
  TRY(db.each(
      kept_methods_sql(),
      [&](const Stmt& st) {
        MethodRow m;
        m.method = st.text(0);
        m.received = st.i64(1);
        m.refunded = st.i64(2);
        out.push_back(std::move(m));
      },
      basis, place.first_hour(), place.end_hour()));
  std::stable_sort(out.begin(), out.end(), [](const MethodRow& a, const MethodRow& b) {
    return method_rank(a.method) < method_rank(b.method);
  });
  return out;
}

// The days with invoices, ascending, each with its margin.
std::vector<SalesDay> days_with_invoices(const ReportPeriod& period,
                                         const std::vector<SalesTotals>& days) {
  std::vector<SalesDay> out;
  const auto first = std::chrono::sys_days{period.from};
  for (std::size_t k = 0; k < days.size(); ++k) {
    if (days[k].sales_count + days[k].returns_count == 0) continue;
    out.push_back(SalesDay{time::Date{first + std::chrono::days{k}}, profit_margin_row(days[k])});
  }
  return out;
}

// By user id first, then by name, in the order of net sales.
std::vector<GroupRow> cashier_rows(Cashiers&& cashiers, std::size_t named) {
  std::vector<std::uint32_t> order(named);
  for (std::uint32_t k = 0; k < named; ++k) order[k] = k;
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return *cashiers.rows[a].id < *cashiers.rows[b].id; });
  for (const auto& [name, k] : cashiers.by_name) order.push_back(k);
  std::vector<GroupRow> out;
  for (std::uint32_t k : order) {
    GroupRow c = std::move(cashiers.rows[k]);
    c.gross_profit = c.net_sales - c.cost;
    c.margin_bps = money::ratio_bps(c.gross_profit, c.net_sales);
    out.push_back(std::move(c));
  }
  std::stable_sort(out.begin(), out.end(), [](const GroupRow& a, const GroupRow& b) {
    if (a.net_sales != b.net_sales) return a.net_sales > b.net_sales;
    return a.name < b.name;
  });
  return out;
}

// The period's other costs, and what the gross profit leaves after them.
Status add_costs_and_net_profit(Db& db, const ReportPeriod& period, SalesReport& r) {
  TRY(r.expenses, expenses::total_between(db, period.from, period.to));
  TRY(r.payroll, payroll::cost_between(db, period.from, period.to));
  TRY(r.fixed_assets, fixed_assets::expense_between(db, period.from, period.to));
  r.net_profit = r.totals.gross_profit - r.expenses - r.payroll - r.fixed_assets;
  return {};
}

}  // namespace

Result<SalesReport> sales_report(Db& db, const Actor& actor, const ReportPeriod& period) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  SalesReport r;
  r.period = period;
  const auto [start, end] = period_bounds(period.from, period.to);
  const std::int64_t basis = period.basis == ReportBasis::Calendar ? 1 : 0;
  ReportDays place(period);
  std::vector<SalesTotals> days(place.count());
  Cashiers cashiers;
  TRY(add_kept_hours(db, basis, place, r, days, cashiers));
  TRY(auto nameless_fixes, add_period_corrections(db, period, start, end, place, r, days, cashiers));
  const std::size_t named = cashiers.rows.size();
  TRY(tally_nameless_cashiers(db, period, start, end, nameless_fixes, cashiers));
  TRY(name_cashiers_by_latest_invoice(db, period, start, end, named, cashiers));
  TRY(r.by_method, kept_methods(db, basis, place));
  r.totals = profit_margin_row(r.totals);
  r.days = days_with_invoices(period, days);
  r.by_cashier = cashier_rows(std::move(cashiers), named);
  TRY(add_costs_and_net_profit(db, period, r));
  TRY(r.unconfirmed, unconfirmed_cost_sales(db, period));
  return r;
}

}  // namespace tarvo::reports
