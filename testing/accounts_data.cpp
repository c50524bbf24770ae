/*
 * Fills a database with rows computed by SQL alone: recursive counters supply i, and names,
 * phones, amounts and times are arithmetic on i, so two runs give the same data. The statements
 * depend on their order, since payments are read back from the customers and invoices before them,
 * and allocations from the payments. No insert into customers or suppliers names an id, yet later
 * statements count on ids from 1 upward, so the tables must start empty.
 */
#include "testing/accounts_data.h"

#include <stdexcept>

namespace tarvo::testing {

namespace {
// Turns a failed status into an exception, so a refused statement ends the fill before the commit
// is reached.
void must(const Status& st) {
  if (!st) throw std::runtime_error(error::diagnostic(st.error()));
}
}  // namespace

void fill_accounts(Db& db) {
  auto tx = db.begin();
  if (!tx) throw std::runtime_error(error::diagnostic(tx.error()));
  // Invoice i goes to customer 1 + i % 20000: i = 1 to customer 2, i = 20000 to customer 1, five
  // invoices apiece. Times step evenly over the same 31,500,000 seconds, a little under 365 days:
  // 100,000 steps of 315 for invoices, 20,000 of 1575 for purchases, 10,000 of 3150 for supplier
  // payments. Changing a row count calls for a new step if the span is to stay.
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
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
    INSERT INTO opening_balances (customer_id, amount, as_of, at, created_at, user_name)
      SELECT i * 10, 5000, '2025-01-01', '2024-12-31T22:00:00.000Z', '2025-03-01T00:00:00.000Z', 'u'
      FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
    INSERT INTO suppliers (name, name_key, phone, note, created_at, updated_at)
      SELECT 'مورد ' || i, 'مورد ' || i, '', '', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z'
      FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
    INSERT INTO purchases (number, supplier_id, invoice_date, subtotal, total, created_at,
                           created_by_name, device)
      SELECT i, 1 + i % 1000, '2025-06-01', 100000 + i, 100000 + i,
             strftime('%Y-%m-%dT%H:%M:%S.000Z', '2025-03-10', '+' || (i * 1575) || ' seconds'), 'u', 'd'
      FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
    INSERT INTO opening_balances (supplier_id, amount, as_of, at, created_at, user_name)
      SELECT i, 20000, '2025-01-01', '2024-12-31T22:00:00.000Z', '2025-03-01T00:00:00.000Z', 'u'
      FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
    INSERT INTO supplier_payments (supplier_id, amount, source, device, user_name, created_at)
      SELECT 1 + i % 1000, 50000, 'treasury', 'd', 'u',
             strftime('%Y-%m-%dT%H:%M:%S.000Z', '2025-03-10', '+' || (i * 3150) || ' seconds')
      FROM n;
  )"));
  must(tx->commit());
  // Runs after the commit, so the planner's statistics count the finished rows.
  must(db.exec_script("ANALYZE"));
}

}  // namespace tarvo::testing
