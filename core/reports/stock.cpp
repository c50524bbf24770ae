#include "core/reports/stock.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <utility>

#include "core/base/money.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"

namespace tarvo::reports {

namespace chr = std::chrono;

namespace {

Status require_reports(Db& db, const Actor& actor) {
  return permissions::require(db, actor, Permission::ViewReports);
}

std::int64_t whole_days_since(const std::optional<std::string>& text,
                              chr::sys_time<chr::microseconds> now) {
  if (!text) return 0;
  auto t = time::parse_rfc3339(*text);
  if (!t) return 0;
  const auto secs = chr::duration_cast<chr::seconds>(now - t->utc).count();
  return secs / 86400;
}

}  // namespace

Result<DeadStockReport> dead_stock(Db& db, const Actor& actor, time::Date today,
                                   std::uint32_t days, std::optional<std::uint32_t> limit) {
  TRY(require_reports(db, actor));
  DeadStockReport out;
  out.days = std::clamp<std::uint32_t>(days, 7, 730);
  const time::Date cutoff{chr::sys_days{today} - chr::days{out.days}};
  const std::string bound = time::cairo_day_start_utc(cutoff);
  const auto now = chr::time_point_cast<chr::microseconds>(time::now_utc());

  // On a shop of some years most of the catalogue is idle, so the report
  // is about every variant in stock: those come from their partial index
  // and their kept stock, and only what happened since the cutoff (a
  // short stretch of the last sales and of the batches) is read beside
  // them; they meet here by variant id, where a join would seek two more
  // tables for each variant.
  struct Item {
    std::int64_t on_hand = 0;
    std::int64_t value = 0;
    std::int64_t kept_qty = 0;    // of every batch, from the kept stock
    std::int64_t recent_qty = 0;  // of the batches received since the cutoff
    bool sold = false;            // since the cutoff
  };
  // 48 bytes an id up to this one (a catalogue of a million variants takes
  // 48 MB); ids past it sit in a map.
  constexpr std::int64_t kMaxDense = 1'000'000;
  TRY(auto top, db.one<std::int64_t>("SELECT MAX(id) FROM variants"));
  std::vector<std::optional<Item>> dense(
      static_cast<std::size_t>(std::clamp<std::int64_t>(top.value_or(0) + 1, 0, kMaxDense)));
  std::unordered_map<std::int64_t, Item> sparse;
  const auto stocked = [&](std::int64_t id) -> Item* {
    if (id >= 0 && static_cast<std::uint64_t>(id) < dense.size()) return dense[id] ? &*dense[id] : nullptr;
    auto it = sparse.find(id);
    return it == sparse.end() ? nullptr : &it->second;
  };
  // Each with its kept stock (a variant without one holds no batch), by
  // id along both keys.
  TRY(db.each(
      "SELECT v.id, v.on_hand, k.qty, k.value FROM variants v INDEXED BY variants_in_stock "
      "CROSS JOIN stock_variant_value k ON k.variant_id = v.id WHERE v.active = 1 AND v.on_hand > 0 AND k.qty > 0",
      [&](const Stmt& st) {
        const std::int64_t id = st.i64(0);
        const Item item{.on_hand = st.i64(1), .value = st.i64(3), .kept_qty = st.i64(2)};
        if (id >= 0 && static_cast<std::uint64_t>(id) < dense.size()) dense[id] = item;
        else sparse.emplace(id, item);
      }));
  // Every variant has its kept last sale (a NULL time while never sold):
  // the idle are those not sold since the cutoff.
  TRY(db.each(
      "SELECT variant_id FROM variant_last_sales INDEXED BY variant_last_sales_sold WHERE sold_at >= ?1",
      [&](const Stmt& st) {
        if (Item* i = stocked(st.i64(0))) i->sold = true;
      },
      bound));
  // An open batch came before the cutoff where the kept stock (the sum of
  // every batch's quantity left, none below nothing) is more than what the
  // batches received since hold.
  TRY(db.each(
      "SELECT variant_id, qty_remaining FROM batches INDEXED BY batches_received "
      "WHERE received_at >= ?1 AND qty_remaining > 0",
      [&](const Stmt& st) {
        if (Item* i = stocked(st.i64(0))) i->recent_qty += st.i64(1);
      },
      bound));

  std::vector<std::pair<std::int64_t, std::int64_t>> idle;  // value, id
  const auto take = [&](std::int64_t id, const Item& i) -> Status {
    if (i.sold || i.kept_qty - i.recent_qty <= 0) return {};
    ++out.count;
    out.qty += i.on_hand;
    TRY(out.value, money::add(out.value, i.value));
    idle.emplace_back(i.value, id);
    return {};
  };
  for (std::size_t id = 0; id < dense.size(); ++id)
    if (dense[id]) TRY(take(static_cast<std::int64_t>(id), *dense[id]));
  for (const auto& [id, i] : sparse) TRY(take(id, i));

  // Largest value first; of equal values the older variant.
  const auto before = [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  };
  const std::size_t listed = limit ? std::min<std::size_t>(*limit, idle.size()) : idle.size();
  std::partial_sort(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(listed), idle.end(), before);
  idle.resize(listed);
  if (idle.empty()) return out;

  // The listed rows' names and dates.
  std::string ids = "[";
  for (const auto& [value, id] : idle) {
    if (ids.size() > 1) ids += ',';
    ids += std::to_string(id);
  }
  ids += ']';
  std::unordered_map<std::int64_t, DeadStockRow> rows;
  rows.reserve(idle.size());
  TRY(db.each(
      "SELECT v.id, " + std::string(kVariantNameSql) + ", v.sku, s.sold_at, "
      "(SELECT MIN(b.received_at) FROM batches b WHERE b.variant_id = v.id AND b.qty_remaining > 0) "
      "FROM variants v CROSS JOIN products p ON p.id = v.product_id "
      "LEFT JOIN variant_last_sales s ON s.variant_id = v.id "
      "WHERE v.id IN (SELECT value FROM json_each(?1))",
      [&](const Stmt& st) {
        DeadStockRow r;
        r.variant_id = st.i64(0);
        r.name = st.text(1);
        r.sku = st.text(2);
        r.last_sold_at = st.opt_text(3);
        r.days_idle = whole_days_since(r.last_sold_at ? r.last_sold_at : st.opt_text(4), now);
        rows.emplace(r.variant_id, std::move(r));
      },
      ids));
  out.rows.reserve(idle.size());
  for (const auto& [value, id] : idle) {
    auto it = rows.find(id);
    if (it == rows.end()) continue;
    it->second.on_hand = stocked(id)->on_hand;
    it->second.value = value;
    out.rows.push_back(std::move(it->second));
  }
  return out;
}

Result<ExpiringReport> build_expiring(Db& db, time::Date today, std::uint32_t days) {
  ExpiringReport out;
  // The horizon asked for, 1 to 730 days, whatever the alert windows reach.
  out.days = std::clamp<std::uint32_t>(days, 1, 730);
  TRY(auto rows, stock::expiry_report(db, today, stock::ExpiryScope::All, out.days));
  for (auto& r : rows) {
    if (r.days_left < 0) {
      out.expired_qty += r.qty;
      TRY(out.expired_value, money::add(out.expired_value, r.value));
    } else {
      out.expiring_qty += r.qty;
      TRY(out.expiring_value, money::add(out.expiring_value, r.value));
    }
    out.rows.push_back(std::move(r));
  }
  return out;
}

Result<ExpiringReport> expiring_report(Db& db, const Actor& actor, time::Date today,
                                       std::uint32_t days) {
  TRY(require_reports(db, actor));
  return build_expiring(db, today, days);
}

Result<StockValuation> build_valuation(Db& db) {
  StockValuation out;
  TRY(db.each(
      // Each category's kept stock (version 42), not its variants.
      R"(SELECT NULLIF(s.category_id, 0), COALESCE(cat.name, ''), s.qty, s.value, s.retail_value
FROM stock_category_value s
LEFT JOIN categories cat ON cat.id = s.category_id
WHERE s.qty > 0
ORDER BY 4 DESC, s.category_id)",
      [&](const Stmt& st) -> Status {
        ValuationRow r{st.opt_i64(0), st.text(1), st.i64(2), st.i64(3), st.i64(4)};
        out.qty += r.qty;
        TRY(out.value, money::add(out.value, r.value));
        TRY(out.retail_value, money::add(out.retail_value, r.retail_value));
        out.by_category.push_back(std::move(r));
        return {};
      }));
  // From the partial index of the variants below nothing.
  TRY(db.each("SELECT count(*), COALESCE(-SUM(on_hand), 0) FROM variants WHERE on_hand < 0",
              [&](const Stmt& st) {
                out.negative_items = st.i64(0);
                out.negative_qty = st.i64(1);
              }));
  return out;
}

Result<std::int64_t> stock_value_total(Db& db) {
  TRY(auto v, db.one<std::int64_t>(
                  "SELECT COALESCE(SUM(value), 0) FROM stock_category_value WHERE qty > 0"));
  return v.value_or(0);
}

Result<StockValuation> stock_valuation(Db& db, const Actor& actor) {
  TRY(require_reports(db, actor));
  return build_valuation(db);
}

}  // namespace tarvo::reports
