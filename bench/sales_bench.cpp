// Scanning into the open invoice and completing a three-line cash sale on a
// generated shop of 100,000 variants (each with a batch) and 1,000,000
// completed one-line sales with their payments and stock rows.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <stdexcept>

#include "core/sales.h"
#include "testing/shop.h"

namespace {

using namespace tarvo;

constexpr int kVariants = 100'000;
constexpr int kInvoices = 1'000'000;
constexpr time::Date kToday{std::chrono::year(2026), std::chrono::month(3), std::chrono::day(10)};

void must(const Status& st) {
  if (!st) throw std::runtime_error(error::diagnostic(st.error()));
}

struct Generated {
  std::unique_ptr<testing::Shop> shop;
  Actor cashier;
};

// Set-based inserts in one transaction: a few seconds for the whole shop.
Generated& shop() {
  static Generated g = [] {
    Generated out;
    out.shop = std::make_unique<testing::Shop>();
    Db& db = out.shop->db();
    out.cashier = out.shop->owner();
    auto tx = db.begin();
    must(tx.has_value() ? Status{} : Status(std::unexpected(tx.error())));
    must(db.exec_script(R"(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
      INSERT INTO products (name, created_at, updated_at)
        SELECT 'كريم ' || i, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM n;
      WITH RECURSIVE s(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM s WHERE k < 5)
      INSERT INTO variants (product_id, shade, size, sku, barcode, cost_piasters,
                            price_piasters, price_cost_piasters, on_hand, created_at, updated_at)
        SELECT p.id, 'لون ' || s.k, '', printf('TZ-%06d', (p.id - 1) * 5 + s.k),
               printf('29%011d', (p.id - 1) * 5 + s.k), 500, 1000 + s.k * 10, 500, 1000000,
               '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z'
        FROM products p, s;
      INSERT INTO batches (variant_id, qty_received, qty_remaining, cost_piasters, received_at,
                           source)
        SELECT id, 1000000, 1000000, 500, '2026-01-01T00:00:00.000Z', 'receive' FROM variants;
      INSERT INTO shifts (device, opened_at, opened_by, opening_float, closed_at)
        VALUES ('old', '2026-01-01T00:00:00.000Z', 'x', 0, '2026-01-02T00:00:00.000Z');
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000)
      INSERT INTO invoices (uuid, number, kind, status, device, shift_id, created_at,
                            created_by_name, completed_at, completed_by_name, subtotal, total,
                            paid_total, cash_tendered, cost_total)
        SELECT 'gen-' || i, i, 'sale', 'completed', 'old', 1,
               strftime('%Y-%m-%dT%H:%M:%fZ', '2025-01-01', '+' || (i * 30) || ' seconds'), 'x',
               strftime('%Y-%m-%dT%H:%M:%fZ', '2025-01-01', '+' || (i * 30) || ' seconds'), 'x',
               1010, 1010, 1010, 1010, 500 FROM n;
      INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, description, qty,
                                 unit_price, list_price, net_total, cost_total)
        SELECT id, 1, 1 + id % 100000, 'c', 'كريم', 1, 1010, 1010, 1010, 500 FROM invoices;
      INSERT INTO invoice_line_stock (line_id, batch_id, qty, unit_cost_piasters)
        SELECT id, variant_id, 1, 500 FROM invoice_lines;
      INSERT INTO payments (invoice_id, method, amount, created_at)
        SELECT id, 'cash', 1010, completed_at FROM invoices;
    )"));
    must(db.exec("INSERT INTO settings (key, value) VALUES ('invoice.next_number', ?1) "
                 "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                 std::to_string(kInvoices + 1)));
    must(tx->commit());
    must(db.exec_script("ANALYZE"));
    return out;
  }();
  return g;
}

std::string barcode_of(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "29%011d", n);
  return buf;
}

void BM_ScanIntoOpenInvoice(benchmark::State& state) {
  auto& g = shop();
  Db& db = g.shop->db();
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(1, kVariants);
  int in_cart = 0;
  for (auto _ : state) {
    auto v = sales::scan_barcode(db, g.cashier, barcode_of(pick(rng)), std::nullopt, kToday);
    if (!v) state.SkipWithError(error::diagnostic(v.error()).c_str());
    // A cart of a realistic size: set aside every 20 lines.
    if (++in_cart == 20) {
      state.PauseTiming();
      if (!sales::hold_current(db, g.cashier)) state.SkipWithError("hold");
      in_cart = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_ScanIntoOpenInvoice)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PayThreeLineCashSale(benchmark::State& state) {
  auto& g = shop();
  Db& db = g.shop->db();
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pick(1, kVariants);
  if (auto open = sales::open_invoice_id(db, g.cashier.device); open && *open) {
    if (!sales::hold_current(db, g.cashier)) state.SkipWithError("hold");
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (int k = 0; k < 3; ++k) {
      if (!sales::scan_barcode(db, g.cashier, barcode_of(pick(rng)), std::nullopt, kToday)) {
        state.SkipWithError("scan");
      }
    }
    state.ResumeTiming();
    auto done = sales::pay(db, g.cashier, sales::PayInput{}, std::nullopt, kToday);
    if (!done) state.SkipWithError(error::diagnostic(done.error()).c_str());
  }
}
BENCHMARK(BM_PayThreeLineCashSale)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
