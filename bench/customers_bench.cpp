// The customer list on 20,000 customers with a year of credit sales
// (100,000 invoices put on the account, every second customer's first sale
// paid by an allocated payment): first page, the owing and overdue filters,
// and a name search.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "core/base/time.h"
#include "core/parties/customers.h"
#include "testing/shop.h"

namespace {

using namespace tarvo;

constexpr time::Date kToday{std::chrono::year(2026), std::chrono::month(3), std::chrono::day(10)};

void must(const Status& st) {
  if (!st) throw std::runtime_error(error::diagnostic(st.error()));
}

testing::Shop& accounts() {
  static std::unique_ptr<testing::Shop> shop = [] {
    auto s = std::make_unique<testing::Shop>();
    Db& db = s->db();
    auto tx = db.begin();
    must(tx.has_value() ? Status{} : Status(std::unexpected(tx.error())));
    must(db.exec_script(R"(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
      INSERT INTO customers (name, phone, search_text, credit_limit, note, created_at, updated_at)
        SELECT 'عميل ' || i, printf('010%08d', i), 'عميل ' || i || ' ' || printf('010%08d', i),
               NULL, '', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z' FROM n;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
      INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name,
                            completed_at, customer_id, credit_amount)
        SELECT 'u' || i, i, 'sale', 'completed', 'd', t, 'u', t, 1 + i % 20000, 1000 + i % 5000
        FROM (SELECT i, strftime('%Y-%m-%dT%H:%M:%S.000Z', '2025-03-10', '+' || (i * 315) || ' seconds') AS t
              FROM n);
      INSERT INTO customer_credits (customer_id, kind, amount, method, device, user_name, created_at)
        SELECT c.id, 'payment', i.credit_amount, 'cash', 'd', 'u', i.completed_at
        FROM customers c JOIN invoices i ON i.id = (SELECT MIN(id) FROM invoices WHERE customer_id = c.id)
        WHERE c.id % 2 = 0;
      INSERT INTO credit_allocations (credit_id, invoice_id, amount, created_at)
        SELECT cr.id, (SELECT MIN(id) FROM invoices WHERE customer_id = cr.customer_id), cr.amount, cr.created_at
        FROM customer_credits cr;
    )"));
    must(tx->commit());
    must(db.exec_script("ANALYZE"));
    return s;
  }();
  return *shop;
}

void run_list(benchmark::State& state, customers::CustomerListQuery q) {
  auto& shop = accounts();
  for (auto _ : state) {
    auto page = customers::list(shop.db(), q, kToday);
    if (!page) {
      state.SkipWithError(error::diagnostic(page.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(page->total);
  }
}

void BM_ListFirstPage(benchmark::State& state) { run_list(state, {}); }
void BM_ListOwing(benchmark::State& state) {
  run_list(state, {.filter = customers::CustomerFilter::Owing});
}
void BM_ListOverdue(benchmark::State& state) {
  run_list(state, {.filter = customers::CustomerFilter::Overdue});
}
void BM_ListSearchName(benchmark::State& state) { run_list(state, {.q = "عميل 1234"}); }
void BM_ListLastPage(benchmark::State& state) { run_list(state, {.page = 400}); }

BENCHMARK(BM_ListFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListOwing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListOverdue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSearchName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListLastPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
