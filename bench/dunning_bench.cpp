// The dunning due list on 20,000 customers of whom 3,000 owe money: a year
// of credit sales (15,000 invoices on the debtors' accounts, the oldest
// paid off for every second debtor, 20,000 fully paid sales of the other
// customers) and 6,000 letters already sent. Beside it the debtors list the
// due list starts from.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "core/base/time.h"
#include "core/parties/customers.h"
#include "core/parties/dunning.h"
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
    s->owner();
    auto tx = db.begin();
    must(tx.has_value() ? Status{} : Status(std::unexpected(tx.error())));
    must(db.exec_script(R"(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
      INSERT INTO customers (name, phone, search_text, credit_limit, note, created_at, updated_at)
        SELECT 'عميل ' || i, printf('010%08d', i), 'عميل ' || i || ' ' || printf('010%08d', i),
               NULL, '', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z' FROM n;
      -- Customers 1 to 3000 owe: five credit sales each over the year.
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 15000)
      INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name,
                            completed_at, customer_id, credit_amount)
        SELECT 'd' || i, i, 'sale', 'completed', 'd', t, 'u', t, 1 + i % 3000, 1000 + i % 5000
        FROM (SELECT i, strftime('%Y-%m-%dT%H:%M:%S.000Z', '2025-03-10', '+' || (i * 2100) || ' seconds') AS t
              FROM n);
      -- The others bought on credit once and paid it.
      WITH RECURSIVE n(i) AS (SELECT 3001 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
      INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name,
                            completed_at, customer_id, credit_amount)
        SELECT 'p' || i, 100000 + i, 'sale', 'completed', 'd', '2025-06-01T10:00:00.000Z', 'u',
               '2025-06-01T10:00:00.000Z', i, 2000 FROM n;
      INSERT INTO customer_credits (customer_id, kind, amount, method, device, user_name, created_at)
        SELECT i.customer_id, 'payment', i.credit_amount, 'cash', 'd', 'u', i.completed_at
        FROM invoices i WHERE i.customer_id > 3000
           OR (i.customer_id % 2 = 0 AND i.id = (SELECT MIN(id) FROM invoices x WHERE x.customer_id = i.customer_id));
      INSERT INTO credit_allocations (credit_id, invoice_id, amount, created_at)
        SELECT k.id, (SELECT MIN(id) FROM invoices WHERE customer_id = k.customer_id), k.amount, k.created_at
        FROM customer_credits k;
      -- Two letters to each of the debtors.
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000)
      INSERT INTO dunning_letters (customer_id, level, balance, oldest_days, fee, text, channel,
                                   user_name, sent_at)
        SELECT 1 + i % 3000, 1 + i / 3000, 5000, 40, 0, 'خطاب', 'print', 'u',
               '2026-01-01T10:00:00.000Z' FROM n;
    )"));
    must(tx->commit());
    must(db.exec_script("ANALYZE"));
    return s;
  }();
  return *shop;
}

void BM_DueList(benchmark::State& state) {
  auto& shop = accounts();
  const Actor owner = shop.owner();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto due = dunning::list_due(shop.db(), owner, kToday);
    if (!due) {
      state.SkipWithError(error::diagnostic(due.error()).c_str());
      break;
    }
    rows = due->size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_Debtors(benchmark::State& state) {
  auto& shop = accounts();
  for (auto _ : state) {
    auto d = customers::list_debtors(shop.db(), kToday);
    if (!d) {
      state.SkipWithError(error::diagnostic(d.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(d->rows.size());
  }
}

BENCHMARK(BM_DueList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Debtors)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
