// Staff over five years of audit log: 50 employees, 10 of them linked to the
// users who write a million audit entries between 2021 and 2026. Measures an
// employee's month view (marks, leave and the linked user's sign-ins of one
// month) and computing the payroll run of a month for all 50.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "core/base/time.h"
#include "core/staff/hr.h"
#include "core/staff/payroll.h"
#include "testing/shop.h"

namespace {

using namespace tarvo;

constexpr time::Date kToday{std::chrono::year(2026), std::chrono::month(4), std::chrono::day(10)};

void must(const Status& st) {
  if (!st) throw std::runtime_error(error::diagnostic(st.error()));
}

struct Staff {
  std::unique_ptr<testing::Shop> shop;
  std::int64_t run_id = 0;
};

Staff& staff() {
  static Staff s = [] {
    Staff out;
    out.shop = std::make_unique<testing::Shop>();
    Db& db = out.shop->db();
    out.shop->owner();
    auto tx = db.begin();
    must(tx.has_value() ? Status{} : Status(std::unexpected(tx.error())));
    must(db.exec_script(R"(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)
      INSERT INTO users (name, role, active, created_at)
        SELECT 'كاشير ' || i, 'cashier', 1, '2021-01-01T00:00:00.000Z' FROM n;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)
      INSERT INTO employees (name, hire_date, base_salary, allowances, insured, user_id, created_at)
        SELECT 'موظف ' || printf('%02d', i), '2021-01-01', 500000 + i * 1000, 50000, i % 2,
               CASE WHEN i <= 10 THEN (SELECT id FROM users WHERE name = 'كاشير ' || i) END,
               '2021-01-01T00:00:00.000Z' FROM n;
      INSERT INTO employee_schedule (employee_id, weekday, shift)
        SELECT e.id, w.d, CASE WHEN w.d = 6 THEN 'off' ELSE 'full' END
        FROM employees e, (SELECT 0 AS d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL
                           SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5 UNION ALL SELECT 6) w;
      -- A million entries, one every 158 seconds, spread over the ten users.
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000)
      INSERT INTO audit_log (at, user_id, user_name, device, action)
        SELECT strftime('%Y-%m-%dT%H:%M:%S.000Z', '2021-04-01', '+' || (i * 158) || ' seconds'),
               (SELECT id FROM users WHERE name = 'كاشير ' || (1 + i % 10)), 'u', 'd', 'sale.create'
        FROM n;
      -- Five years of hand marks, leave, overtime and advances.
      WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1800)
      INSERT INTO attendance (employee_id, date, status, note, user_name, updated_at)
        SELECT e.id, date('2021-04-01', '+' || n.i || ' days'), 'present', '', 'u', 'now'
        FROM n, employees e WHERE e.user_id IS NULL AND (n.i + e.id) % 3 = 0;
      WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 60)
      INSERT INTO employee_requests (employee_id, kind, status, leave_type, from_date, to_date, days,
                                     minutes, amount, installments, created_by, created_at,
                                     paid_source, paid_at)
        SELECT e.id, k.kind, CASE k.kind WHEN 'advance' THEN 'paid' ELSE 'approved' END,
               CASE k.kind WHEN 'leave' THEN 'annual' END,
               date('2021-04-03', '+' || (n.i * 30) || ' days'),
               date('2021-04-03', '+' || (n.i * 30 + 1) || ' days'), 2,
               CASE k.kind WHEN 'overtime' THEN 120 ELSE 0 END,
               CASE k.kind WHEN 'advance' THEN 60000 ELSE 0 END, 3, 'u', 'now',
               CASE k.kind WHEN 'advance' THEN 'treasury' END,
               CASE k.kind WHEN 'advance' THEN date('2021-04-03', '+' || (n.i * 30) || ' days') END
        FROM n, employees e,
             (SELECT 'leave' AS kind UNION ALL SELECT 'overtime' UNION ALL SELECT 'advance') k;
      INSERT INTO advance_repayments (employee_id, amount, source, user_name, at)
        SELECT employee_id, amount - 20000, 'payroll', 'u', paid_at FROM employee_requests
        WHERE kind = 'advance';
      INSERT INTO payroll_runs (year, month, status, created_by, created_at)
        VALUES (2026, 3, 'draft', 'u', 'now');
    )"));
    must(tx->commit());
    must(db.exec_script("ANALYZE"));
    out.run_id = db.one<std::int64_t>("SELECT id FROM payroll_runs").value().value();
    return out;
  }();
  return s;
}

void BM_MonthView(benchmark::State& state) {
  auto& s = staff();
  const Actor owner = s.shop->owner();
  std::size_t present = 0;
  for (auto _ : state) {
    auto m = hr::month_attendance(s.shop->db(), owner, 3, 2026, 3, kToday);
    if (!m) {
      state.SkipWithError(error::diagnostic(m.error()).c_str());
      break;
    }
    present = static_cast<std::size_t>(m->present);
    benchmark::DoNotOptimize(present);
  }
  state.counters["present"] = static_cast<double>(present);
}

void BM_PayrollRun50(benchmark::State& state) {
  auto& s = staff();
  const Actor owner = s.shop->owner();
  std::size_t lines = 0;
  for (auto _ : state) {
    auto r = payroll::recalculate_run(s.shop->db(), owner, s.run_id, kToday);
    if (!r) {
      state.SkipWithError(error::diagnostic(r.error()).c_str());
      break;
    }
    lines = r->lines.size();
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = static_cast<double>(lines);
}

// The reads a run starts with: the whole staff's marks, leave and the
// linked users' audit entries of the month.
void BM_StaffMonthReads(benchmark::State& state) {
  auto& s = staff();
  const time::Date first{std::chrono::year(2026), std::chrono::month(3), std::chrono::day(1)};
  const time::Date last{std::chrono::year(2026), std::chrono::month(3), std::chrono::day(31)};
  std::size_t days = 0;
  for (auto _ : state) {
    auto d = hr::load_attendance(s.shop->db(), first, last);
    if (!d) {
      state.SkipWithError(error::diagnostic(d.error()).c_str());
      break;
    }
    days = d->activity.size();
    benchmark::DoNotOptimize(days);
  }
  state.counters["active_days"] = static_cast<double>(days);
}

BENCHMARK(BM_MonthView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StaffMonthReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PayrollRun50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
