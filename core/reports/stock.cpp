#include "core/reports/stock.h"

#include <algorithm>
#include <chrono>

#include "core/base/money.h"
#include "core/base/permissions.h"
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
  // The variants not sold since the cutoff, from the kept last sales
  // (version 38) and their index, drive the read: only those look up
  // their oldest open batch, their name and their kept stock value, so it
  // costs what is dead, not what sold.
  const std::string sql = std::string(R"(
WITH s(variant_id, last_sold) AS MATERIALIZED (
SELECT variant_id, sold_at FROM variant_last_sales INDEXED BY variant_last_sales_sold WHERE sold_at IS NULL
UNION ALL
SELECT variant_id, sold_at FROM variant_last_sales INDEXED BY variant_last_sales_sold WHERE sold_at < ?1),
d AS MATERIALIZED (
SELECT v.id, v.product_id, v.shade, v.size, v.sku, v.on_hand, s.last_sold,
(SELECT MIN(b.received_at) FROM batches b WHERE b.variant_id = v.id AND b.qty_remaining > 0) AS oldest
FROM s CROSS JOIN variants v ON v.id = s.variant_id
WHERE v.active = 1 AND v.on_hand > 0)
SELECT v.id, )") + std::string(kVariantNameSql) + R"( AS name, v.sku, v.on_hand, COALESCE(k.value, 0) AS value,
v.last_sold, v.oldest
FROM d v CROSS JOIN products p ON p.id = v.product_id LEFT JOIN stock_variant_value k ON k.variant_id = v.id
WHERE v.oldest IS NOT NULL AND v.oldest < ?1
ORDER BY value DESC)";
  TRY(db.each(
      sql,
      [&](const Stmt& st) -> Status {
        ++out.count;
        out.qty += st.i64(3);
        TRY(out.value, money::add(out.value, st.i64(4)));
        if (limit && out.rows.size() >= *limit) return {};
        DeadStockRow r;
        r.variant_id = st.i64(0);
        r.name = st.text(1);
        r.sku = st.text(2);
        r.on_hand = st.i64(3);
        r.value = st.i64(4);
        r.last_sold_at = st.opt_text(5);
        r.days_idle = whole_days_since(r.last_sold_at ? r.last_sold_at : st.opt_text(6), now);
        out.rows.push_back(std::move(r));
        return {};
      },
      bound));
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
