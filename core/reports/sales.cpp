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
#include "core/base/permissions.h"
#include "core/books/fixed_assets.h"
#include "core/cash/expenses.h"
#include "core/sales/cost_fixes.h"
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
  // The few lines of unconfirmed cost come first and reach their invoices
  // by key: left to choose, the planner walks the period's invoices instead
  // when it has statistics or none at all.
  TRY(db.each(
      "WITH u(id) AS MATERIALIZED (SELECT cl.id FROM variants v CROSS JOIN invoice_lines cl "
      "ON cl.variant_id = v.id WHERE v.cost_missing = 1 "
      "UNION SELECT s.line_id FROM batches b CROSS JOIN invoice_line_stock s ON s.batch_id = b.id "
      "WHERE b.provisional = 1) "
      "SELECT count(*), COALESCE(SUM(l.qty), 0), COALESCE(SUM(l.net_total), 0) "
      "FROM u CROSS JOIN invoice_lines l ON l.id = u.id CROSS JOIN invoices i ON i.id = l.invoice_id "
      "WHERE " +
          std::string(basis_clause(period.basis)) + " AND i.kind = 'sale'",
      [&](const Stmt& st) {
        u.lines = st.i64(0);
        u.qty = st.i64(1);
        u.net_sales = st.i64(2);
      },
      start, end));
  return u;
}

namespace {

// The report's walk reads only columns of the covering indexes of speed.sql,
// in index order: under business_day the period's shifts (resolved first),
// under calendar the completion instants of the period. Column 2 is the
// shift or the instant. The planner prefers the narrower status index for
// the calendar clause, so that walk names its index.
std::string walk_sql(ReportBasis basis) {
  const bool calendar = basis == ReportBasis::Calendar;
  return std::string("SELECT i.id, i.kind = 'sale', ") + (calendar ? "i.completed_at" : "i.shift_id") +
         ", COALESCE(i.completed_by, i.created_by), i.total, i.discount_total, i.cost_total, "
         "i.credit_amount FROM invoices i " +
         (calendar ? "INDEXED BY invoices_completed_report " : "") + "WHERE " +
         std::string(basis_clause(basis));
}

// Invoices without any user id, with their stored names: few, read apart so
// the walk stays on its index.
std::string nameless_sql(ReportBasis basis) {
  return "SELECT i.id, COALESCE(i.completed_by_name, i.created_by_name, ''), i.kind, i.total, "
         "i.cost_total FROM invoices i WHERE " +
         std::string(basis_clause(basis)) + " AND i.completed_by IS NULL AND i.created_by IS NULL";
}

// Payments of a dense run of invoice ids, in invoice order, from the
// payments' invoice indexes; the walk's list tells which are the period's.
constexpr std::string_view kPaymentsOfIdsSql[] = {
    "SELECT invoice_id, method, amount FROM payments WHERE invoice_id BETWEEN ?1 AND ?2 "
    "ORDER BY invoice_id",
    "SELECT invoice_id, method, amount FROM sale_edit_payments WHERE invoice_id BETWEEN ?1 AND ?2 "
    "ORDER BY invoice_id"};

// Payments of scattered invoices, driven from the invoices.
std::string methods_from_invoices_sql(ReportBasis basis) {
  const std::string clause(basis_clause(basis));
  auto part = [&](std::string_view table) {
    return "SELECT p.method AS method, CASE WHEN i.kind = 'sale' THEN p.amount END AS received, "
           "CASE WHEN i.kind = 'return' THEN p.amount END AS refunded FROM invoices i JOIN " +
           std::string(table) + " p ON p.invoice_id = i.id WHERE " + clause;
  };
  return "SELECT method, COALESCE(SUM(received), 0), COALESCE(SUM(refunded), 0) FROM (" +
         part("payments") + " UNION ALL " + part("sale_edit_payments") + ") GROUP BY method";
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
    if (period.basis == ReportBasis::Calendar) {
      starts_.reserve(count_ + 1);
      for (std::size_t k = 0; k <= count_; ++k) {
        starts_.push_back(time::cairo_day_start_utc(time::Date{first + std::chrono::days{k}}));
      }
    }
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
  std::vector<std::string> starts_;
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

// The period's invoices by id for the payments: 1 a sale, 2 a return.
// Ids beyond the cap (decades of trade) leave the payments to the join.
class PeriodInvoiceKinds {
 public:
  void add(std::int64_t id, bool sale) {
    if (id < 0 || id >= kKindsCap) {
      beyond_cap_ = true;
    } else {
      if (static_cast<std::size_t>(id) >= kinds_.size()) {
        kinds_.resize(std::max<std::size_t>(static_cast<std::size_t>(id) + 1, kinds_.size() * 2));
      }
      kinds_[static_cast<std::size_t>(id)] = sale ? 1 : 2;
    }
    first_id_ = std::min(first_id_, id);
    last_id_ = std::max(last_id_, id);
    ++count_;
  }
  bool any() const { return count_ > 0; }
  // Few gaps between the first and the last id: their payments are read by id.
  bool dense() const {
    return count_ > 0 && !beyond_cap_ && last_id_ - first_id_ < 4 * count_ + 4096;
  }
  // Of an id between the first and the last, on a dense run: 0 when not the period's.
  std::uint8_t of(std::int64_t id) const { return kinds_[static_cast<std::size_t>(id)]; }
  std::int64_t first_id() const { return first_id_; }
  std::int64_t last_id() const { return last_id_; }

 private:
  static constexpr std::int64_t kKindsCap = std::int64_t{1} << 24;
  std::vector<std::uint8_t> kinds_;
  bool beyond_cap_ = false;
  std::int64_t first_id_ = INT64_MAX, last_id_ = 0, count_ = 0;
};

// Cashiers by user id; invoices with no user id by their stored name.
class CashierTally {
 public:
  // The walk gives a user's invoices in runs: the last slot is tried first.
  void add_of_user(std::int64_t user, std::int64_t id, bool sale, std::int64_t total,
                   std::int64_t cost) {
    if (user != last_user_) {
      auto [it, fresh] = by_user_.try_emplace(user, static_cast<std::uint32_t>(rows_.size()));
      if (fresh) {
        rows_.emplace_back().id = user;
        latest_.push_back(0);
      }
      last_user_ = user;
      last_slot_ = it->second;
    }
    latest_[last_slot_] = std::max(latest_[last_slot_], id);
    tally_cashier(rows_[last_slot_], sale, total, cost);
  }
  // Called once every invoice with a user id is added.
  void add_of_name(std::string name, bool sale, std::int64_t total, std::int64_t cost) {
    auto [it, fresh] = by_name_.try_emplace(std::move(name), static_cast<std::uint32_t>(rows_.size()));
    if (fresh) rows_.emplace_back().name = it->first;
    tally_cashier(rows_[it->second], sale, total, cost);
  }
  void saw_nameless() { nameless_ = true; }
  bool nameless() const { return nameless_; }
  std::size_t named() const { return latest_.size(); }
  // Per cashier by id: its latest invoice of the period.
  const std::vector<std::int64_t>& latest() const { return latest_; }
  void set_name(std::uint32_t k, std::string name) { rows_[k].name = std::move(name); }

  // By user id first, then by name, before the order by net sales.
  std::vector<GroupRow> take_rows() && {
    const auto named = static_cast<std::uint32_t>(latest_.size());
    std::vector<std::uint32_t> order(named);
    for (std::uint32_t k = 0; k < named; ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return *rows_[a].id < *rows_[b].id; });
    for (const auto& [name, k] : by_name_) order.push_back(k);
    std::vector<GroupRow> out;
    for (std::uint32_t k : order) {
      GroupRow c = std::move(rows_[k]);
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

 private:
  std::vector<GroupRow> rows_;
  std::vector<std::int64_t> latest_;
  std::unordered_map<std::int64_t, std::uint32_t> by_user_;
  std::map<std::string, std::uint32_t> by_name_;
  bool nameless_ = false;
  std::int64_t last_user_ = -1;
  std::uint32_t last_slot_ = 0;
};

// What one pass over the period's invoices gathers.
struct PeriodWalk {
  explicit PeriodWalk(std::size_t day_count) : days(day_count) {}
  SalesTotals totals;
  std::int64_t credit_sales = 0;
  std::vector<SalesTotals> days;
  CashierTally cashiers;
  PeriodInvoiceKinds kinds;
};

// The period's invoices on the index of its basis, each with its own
// correction: the totals, each day's, the credit sold, the cashiers by user
// id and the kinds the payments are matched to.
Result<PeriodWalk> walk_period(Db& db, const ReportPeriod& period, std::string_view start,
                               std::string_view end, const FixParts& fixes, ReportDays& place) {
  PeriodWalk w(place.count());
  TRY(db.each(
      walk_sql(period.basis),
      [&](const Stmt& st) {
        // Read straight from the statement: this runs once per invoice.
        sqlite3_stmt* row = st.raw();
        const std::int64_t id = sqlite3_column_int64(row, 0);
        const bool sale = sqlite3_column_int64(row, 1) != 0;
        const std::string_view kind = sale ? "sale" : "return";
        const std::uint32_t day = place.day_of(st);
        const std::int64_t total = sqlite3_column_int64(row, 4);
        const std::int64_t discount = sqlite3_column_int64(row, 5);
        const std::int64_t cost = sqlite3_column_int64(row, 6) + fixes.of(id, sale);
        tally_sale_or_return(w.totals, kind, total, discount, cost);
        tally_sale_or_return(w.days[day], kind, total, discount, cost);
        if (sale) w.credit_sales += sqlite3_column_int64(row, 7);
        w.kinds.add(id, sale);
        if (sqlite3_column_type(row, 3) == SQLITE_NULL) {
          w.cashiers.saw_nameless();
          return;
        }
        w.cashiers.add_of_user(sqlite3_column_int64(row, 3), id, sale, total, cost);
      },
      start, end));
  return w;
}

// Invoices without any user id, by their stored name.
Status tally_nameless_cashiers(Db& db, const ReportPeriod& period, std::string_view start,
                               std::string_view end, const FixParts& fixes,
                               CashierTally& cashiers) {
  if (!cashiers.nameless()) return {};
  return db.each(
      nameless_sql(period.basis),
      [&](const Stmt& st) {
        const bool sale = st.text(2) == "sale";
        const std::int64_t cost = st.i64(4) + fixes.of(st.i64(0), sale);
        cashiers.add_of_name(st.text(1), sale, st.i64(3), cost);
      },
      start, end);
}

// Each cashier's name as stored on their latest invoice of the period.
Status name_cashiers_by_latest_invoice(Db& db, CashierTally& cashiers) {
  const std::size_t named = cashiers.named();
  if (named == 0) return {};
  const auto& latest = cashiers.latest();
  std::string ids = "[";
  std::unordered_map<std::int64_t, std::uint32_t> of_invoice;
  for (std::uint32_t k = 0; k < named; ++k) {
    if (k > 0) ids += ',';
    ids += std::to_string(latest[k]);
    of_invoice.emplace(latest[k], k);
  }
  ids += ']';
  return db.each(
      "SELECT i.id, COALESCE(i.completed_by_name, i.created_by_name, '') FROM invoices i "
      "WHERE i.id IN (SELECT value FROM json_each(?1))",
      [&](const Stmt& st) {
        if (auto k = of_invoice.find(st.i64(0)); k != of_invoice.end()) {
          cashiers.set_name(k->second, st.text(1));
        }
      },
      ids);
}

// Received and refunded by method, in the methods' order: by invoice id
// over a dense run, else joined from the period's invoices.
Result<std::vector<MethodRow>> period_methods(Db& db, const ReportPeriod& period,
                                              std::string_view start, std::string_view end,
                                              const PeriodInvoiceKinds& kinds) {
  std::map<std::string, MethodRow> methods;
  if (kinds.dense()) {
    for (std::string_view sql : kPaymentsOfIdsSql) {
      TRY(db.each(
          sql,
          [&](const Stmt& st) {
            const std::uint8_t k = kinds.of(st.i64(0));
            if (k == 0) return;
            MethodRow& m = methods[st.text(1)];
            (k == 1 ? m.received : m.refunded) += st.i64(2);
          },
          kinds.first_id(), kinds.last_id()));
    }
  } else if (kinds.any()) {
    TRY(db.each(
        methods_from_invoices_sql(period.basis),
        [&](const Stmt& st) {
          MethodRow& m = methods[st.text(0)];
          m.received += st.i64(1);
          m.refunded += st.i64(2);
        },
        start, end));
  }
  std::vector<MethodRow> out;
  for (auto& [name, m] : methods) {
    m.method = name;
    out.push_back(std::move(m));
  }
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
  ReportDays place(period);
  TRY(place.load_shifts(db));
  // The corrections first, so each invoice takes its own as it is walked.
  TRY(auto fixes, FixParts::by_invoice(db, period.basis, start, end));
  TRY(PeriodWalk w, walk_period(db, period, start, end, fixes, place));
  TRY(tally_nameless_cashiers(db, period, start, end, fixes, w.cashiers));
  TRY(name_cashiers_by_latest_invoice(db, w.cashiers));
  TRY(r.by_method, period_methods(db, period, start, end, w.kinds));
  r.totals = profit_margin_row(w.totals);
  r.credit_sales = w.credit_sales;
  r.days = days_with_invoices(period, w.days);
  r.by_cashier = std::move(w.cashiers).take_rows();
  TRY(add_costs_and_net_profit(db, period, r));
  TRY(r.unconfirmed, unconfirmed_cost_sales(db, period));
  return r;
}

}  // namespace tarvo::reports
