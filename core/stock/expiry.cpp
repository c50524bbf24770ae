// The read side of the stock: the expiry list and its alert windows, the
// dashboard counters, batch markdowns and a variant's stock page.
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"
#include "core/stock/stock.h"

namespace tarvo::stock {

namespace chr = std::chrono;

namespace {

// Signed: 0 for the same day and negative when to lies before from, which is how expired batches
// are recognised.
std::int64_t days_between(time::Date from, time::Date to) {
  return (chr::sys_days{to} - chr::sys_days{from}).count();
}

// Goes through sys_days so that month and year ends carry over: 2026-01-31 plus 1 is 2026-02-01. A
// negative count goes back.
time::Date add_days(time::Date d, std::int64_t days) {
  return time::Date{chr::sys_days{d} + chr::days{days}};
}

}  // namespace

// The match is exact, case included; any other text gives nullopt and leaves the answer to the
// caller.
std::optional<ExpiryScope> parse_scope(std::string_view text) {
  if (text == "expired") return ExpiryScope::Expired;
  if (text == "expiring") return ExpiryScope::Expiring;
  if (text == "all") return ExpiryScope::All;
  return std::nullopt;
}

// Picks the narrowest window that still holds the day, with the windows in any order. With 30, 60
// and 90, 45 days left gives 60, 0 gives 30 and 100 gives none. Expired stock belongs to no
// window.
std::optional<std::uint32_t> alert_window(std::int64_t days_left,
                                          std::span<const std::uint32_t> windows) {
  if (days_left < 0) return std::nullopt;
  std::optional<std::uint32_t> best;
  for (std::uint32_t w : windows) {
    if (static_cast<std::int64_t>(w) >= days_left && (!best || w < *best)) best = w;
  }
  return best;
}

// Reads the columns by position, so a query that feeds it must select them in the order used by
// expiry_report.
ExpiryRow read_expiry_row(const Stmt& st, time::Date today,
                          std::span<const std::uint32_t> windows) {
  ExpiryRow r;
  r.batch_id = st.i64(0);
  r.variant_id = st.i64(1);
  r.product_id = st.i64(2);
  r.product_name = st.text(3);
  r.brand_name = st.opt_text(4);
  r.shade = st.text(5);
  r.size = st.text(6);
  r.barcode = st.opt_text(7);
  r.expiry_date = st.text(8);
  r.qty = st.i64(9);
  r.cost = st.i64(10);
  r.supplier_id = st.opt_i64(11);
  r.price = st.i64(12);
  r.markdown_bps = st.i64(13);
  auto expiry = time::parse_date(r.expiry_date);
  // A stored text that does not parse as a date counts as 0 days left.
  r.days_left = expiry ? days_between(today, *expiry) : 0;
  // A value too large for the type shows as 0, so that one row does not fail the whole list.
  r.value = money::mul(r.qty, r.cost).value_or(0);
  r.window_days = alert_window(r.days_left, windows);
  return r;
}

// The scope only moves the two ends of one date range. Given days replace the longest alert window
// as the horizon; with neither days nor windows the range ends today.
Result<std::vector<ExpiryRow>> expiry_report(Db& db, time::Date today, ExpiryScope scope,
                                             std::optional<std::uint32_t> days) {
  TRY(auto windows, settings::expiry_alert_days(db));
  const std::uint32_t longest =
      windows.empty() ? 0 : *std::max_element(windows.begin(), windows.end());
  const std::string horizon = time::format_date(add_days(today, days.value_or(longest)));
  // The dates are compared as text, which works because year, month and day stand in that order at
  // fixed width. With today 2026-01-15 and 60 days the range ends at 2026-03-16. The expired scope
  // ends at 2026-01-14 whatever days says, and the expiring one begins today, so a batch dated
  // today is not yet expired.
  std::string from = "0000-01-01", to = horizon;
  if (scope == ExpiryScope::Expired) to = time::format_date(add_days(today, -1));
  if (scope == ExpiryScope::Expiring) from = time::format_date(today);

  // The open batches are walked by expiry date; "+" keeps the planner off
  // the active-variant index, which a shop's statistics make look narrow.
  TRY(Stmt st, db.cached(
      "SELECT x.id, v.id, p.id, p.name, b.name, v.shade, v.size, v.barcode, x.expiry_date, "
      "x.qty_remaining, x.cost_piasters, x.supplier_id, v.price_piasters, x.markdown_bps "
      "FROM batches x JOIN variants v ON v.id = x.variant_id JOIN products p ON p.id = v.product_id "
      "LEFT JOIN brands b ON b.id = p.brand_id "
      "WHERE x.qty_remaining > 0 AND x.expiry_date IS NOT NULL AND x.expiry_date BETWEEN ?1 AND ?2 "
      "AND +v.active = 1 ORDER BY x.expiry_date, p.name, v.shade"));
  TRY(st.bind(from, to));
  std::vector<ExpiryRow> out;
  for (;;) {
    TRY(bool row, st.next());
    if (!row) break;
    out.push_back(read_expiry_row(st, today, windows));
  }
  return out;
}

// The counters each read the partial index of the rows they count: a walk
// of every active variant was the home screen's cost.
Result<std::int64_t> count_no_barcode(Db& db) {
  // INDEXED BY makes SQLite refuse the statement when it cannot use that index, so there is no
  // quiet fall back to a full scan. The WHERE clause has to keep implying the condition of the
  // partial index.
  TRY(auto n, db.one<std::int64_t>(
      "SELECT count(*) FROM variants INDEXED BY variants_no_barcode WHERE active = 1 AND barcode IS NULL"));
  return n.value_or(0);
}

// Sorts the batches of one expiry_report into an expired group and one group per window, then adds
// the counters. The report's default horizon is the longest window, so it reaches as far as the
// groups do.
Result<StockAlerts> alerts(Db& db, time::Date today) {
  TRY(auto windows, settings::expiry_alert_days(db));
  // Sorted and without duplicates, each window gets one group, in rising order. The loop below
  // does not stop at its first match, so a window listed twice would have its batches counted in
  // two groups.
  std::sort(windows.begin(), windows.end());
  windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
  TRY(auto rows, expiry_report(db, today, ExpiryScope::All));

  StockAlerts a;
  for (std::uint32_t d : windows) a.expiring.push_back({d, 0, 0, 0});
  for (const auto& r : rows) {
    if (r.days_left < 0) {
      ++a.expired_batches;
      // A sum that overflows fails the whole call, unlike the value of a single row.
      TRY(a.expired_qty, money::add(a.expired_qty, r.qty));
      TRY(a.expired_value, money::add(a.expired_value, r.value));
      continue;
    }
    // A batch counts only in its narrowest window, so the groups do not overlap: with windows of
    // 30 and 60, a batch with 20 days left is in the first and not in the second.
    if (!r.window_days) continue;
    for (auto& w : a.expiring) {
      if (w.days != *r.window_days) continue;
      ++w.batches;
      TRY(w.qty, money::add(w.qty, r.qty));
      TRY(w.value, money::add(w.value, r.value));
    }
  }
  TRY(auto low, db.one<std::int64_t>(
      "SELECT count(*) FROM variants INDEXED BY variants_low_stock WHERE active = 1 AND min_stock > 0 AND "
      "on_hand < min_stock"));
  TRY(auto counting, db.one<std::int64_t>(
      "SELECT count(*) FROM variants INDEXED BY variants_needs_count WHERE active = 1 AND needs_count = 1"));
  TRY(a.no_barcode, count_no_barcode(db));
  a.low_stock = low.value_or(0);
  a.needs_count = counting.value_or(0);
  return a;
}

// The right is checked before the value, so an actor without it learns nothing about the input.
// The rate is in hundredths of a percent: 9000 is 90%, and 0 takes a markdown off again.
Status set_markdown(Db& db, const Actor& actor, std::int64_t batch_id, std::int64_t bps) {
  TRY(permissions::require(db, actor, Permission::EditPrices));
  if (bps < 0 || bps > 9000) {
    return fail(error::validation_field("markdown_bps", "الخصم من 0% لـ 90%."));
  }
  TRY(auto tx, db.begin());
  TRY(db.exec("UPDATE batches SET markdown_bps = ?1 WHERE id = ?2", bps, batch_id));
  // Has to be asked straight after the UPDATE, since the audit insert would replace the number. An
  // unknown batch returns here, before any entry is written.
  if (db.changes() == 0) return fail(CoreError::not_found("الدفعة دي مش موجودة."));
  // Written in the same transaction as the markdown, so the two are committed together.
  TRY(audit::record(db, actor, "batch.markdown", "batch", std::to_string(batch_id),
                    nlohmann::json{{"bps", bps}}));
  return tx.commit();
}

Result<std::vector<BatchView>> batch_list(Db& db, std::int64_t variant_id, time::Date today) {
  // One read of every open batch with the columns the page shows, ordered
  // the way a sale takes them (the planner's own sort, not an SQL copy).
  struct Extra {
    std::int64_t qty_received;
    std::string source;
    std::string note;
  };
  // The planner's sort works on its own batch type, so the page's further columns are kept beside
  // it under the batch id and joined again after the sort.
  std::vector<BatchStock> batches;
  std::vector<std::pair<std::int64_t, Extra>> extra;
  TRY(db.each(
      "SELECT id, qty_remaining, cost_piasters, expiry_date, received_at, markdown_bps, "
      "qty_received, source, note FROM batches WHERE variant_id = ?1 AND qty_remaining > 0",
      [&](const Stmt& st) {
        // Both vectors get one entry per row, so every batch has its extra. The columns
        // read_batch_row needs come first in the query and the extras follow from index 6; a new
        // column belongs at the end.
        batches.push_back(read_batch_row(st));
        extra.push_back({st.i64(0), {st.i64(6), st.text(7), st.text(8)}});
      },
      variant_id));
  sort_for_taking(batches);
  // Ordered by id for the binary search below, which always finds its entry and so needs no check
  // against the end.
  std::sort(extra.begin(), extra.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<BatchView> out;
  out.reserve(batches.size());
  for (const auto& b : batches) {
    auto it = std::lower_bound(extra.begin(), extra.end(), b.id,
                               [](const auto& e, std::int64_t id) { return e.first < id; });
    BatchView v;
    v.id = b.id;
    v.qty_received = it->second.qty_received;
    v.qty_remaining = b.qty_remaining;
    v.cost = b.cost_piasters;
    // An undated batch keeps its date and days_left empty. One dated today has 0 days left and is
    // not expired, the same boundary as in the expiry list.
    if (b.expiry_date) {
      v.expiry_date = time::format_date(*b.expiry_date);
      v.days_left = days_between(today, *b.expiry_date);
      v.expired = *b.expiry_date < today;
    }
    v.received_at = b.received_at;
    v.source = it->second.source;
    v.note = it->second.note;
    out.push_back(std::move(v));
  }
  return out;
}

// Fills the members by position, so the query in movements must keep its column order in step with
// MovementRow.
MovementRow read_movement_row(const Stmt& st) {
  return {st.i64(0),  st.text(1), st.i64(2),  st.i64(3), st.text(4),
          st.text(5), st.text(6), st.text(7), st.text(8)};
}

Result<std::vector<MovementRow>> movements(Db& db, std::int64_t variant_id, std::uint32_t limit) {
  // Keeps the page between 1 and 500 rows: a limit of 0 gives one row and 1000 gives 500.
  std::int64_t n = std::clamp<std::int64_t>(limit, 1, 500);
  std::vector<MovementRow> out;
  TRY(db.each(
      "SELECT id, at, qty_delta, unit_cost_piasters, kind, reason, note, user_name, device "
      "FROM stock_movements WHERE variant_id = ?1 ORDER BY id DESC LIMIT ?2",
      [&](const Stmt& st) { out.push_back(read_movement_row(st)); }, variant_id, n));
  return out;
}

namespace {
// Writes an empty optional as null, so the key is present in every object.
template <class T>
nlohmann::ordered_json opt(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

// The JSON library finds these overloads by the argument's type. ordered_json keeps the keys in
// the order written here, where plain json would sort them by name.
void to_json(nlohmann::ordered_json& j, const ExpiryRow& r) {
  j = nlohmann::ordered_json{{"batch_id", r.batch_id},   {"variant_id", r.variant_id},
                             {"product_id", r.product_id}, {"product_name", r.product_name},
                             {"brand_name", opt(r.brand_name)}, {"shade", r.shade},
                             {"size", r.size},           {"barcode", opt(r.barcode)},
                             {"expiry_date", r.expiry_date}, {"days_left", r.days_left},
                             {"qty", r.qty},             {"value", r.value},
                             {"window_days", opt(r.window_days)}, {"supplier_id", opt(r.supplier_id)},
                             {"price", r.price},         {"cost", r.cost},
                             {"markdown_bps", r.markdown_bps}};
}

void to_json(nlohmann::ordered_json& j, const AlertWindow& w) {
  j = nlohmann::ordered_json{
      {"days", w.days}, {"batches", w.batches}, {"qty", w.qty}, {"value", w.value}};
}

// The expiring list is converted element by element through the AlertWindow overload above.
void to_json(nlohmann::ordered_json& j, const StockAlerts& a) {
  j = nlohmann::ordered_json{{"expired_batches", a.expired_batches},
                             {"expired_qty", a.expired_qty},
                             {"expired_value", a.expired_value},
                             {"expiring", a.expiring},
                             {"low_stock", a.low_stock},
                             {"needs_count", a.needs_count},
                             {"no_barcode", a.no_barcode}};
}

void to_json(nlohmann::ordered_json& j, const BatchView& b) {
  j = nlohmann::ordered_json{{"id", b.id},
                             {"qty_received", b.qty_received},
                             {"qty_remaining", b.qty_remaining},
                             {"cost", b.cost},
                             {"expiry_date", opt(b.expiry_date)},
                             {"days_left", opt(b.days_left)},
                             {"expired", b.expired},
                             {"received_at", b.received_at},
                             {"source", b.source},
                             {"note", b.note}};
}

void to_json(nlohmann::ordered_json& j, const MovementRow& m) {
  j = nlohmann::ordered_json{{"id", m.id},         {"at", m.at},         {"qty_delta", m.qty_delta},
                             {"unit_cost", m.unit_cost}, {"kind", m.kind}, {"reason", m.reason},
                             {"note", m.note},     {"user_name", m.user_name}, {"device", m.device}};
}

}  // namespace tarvo::stock
