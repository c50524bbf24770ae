/*
 * Runs one SQL script in one transaction that rewrites part of the till data and adds new rows
 * around it. Later statements build on earlier ones: invoices move to shifts inserted just before,
 * and short lines pass through a temporary table into batches, movements, deficits and fills.
 * Values come from row ids by remainders, so the same till data gives the same result. Planner
 * statistics are refreshed at the end.
 */
#include "testing/report_data.h"

#include <algorithm>

#include <fmt/format.h>

namespace tarvo::testing {

Status add_report_data(Db& db, const TillDataSize& size) {
  // The newest open_shift_sales invoices belong to the shift still open. The floor of zero covers
  // a size with fewer invoices than that.
  const std::int64_t open_from = std::max<std::int64_t>(0, size.invoices - size.open_shift_sales);
  // Counts one sale every 90 seconds, 960 a day. With 10000 invoices and 100 of them in the open
  // shift, 9900 * 90 / 86400 is 10 whole days, so the result is 11. The script gives afternoon
  // shifts to days below this number, and moves to them the even-numbered invoices from noon on:
  // invoice 480 falls at second 43200, exactly noon, and moves if its shift is below the count.
  const std::int64_t closed_shifts = 1 + (open_from * 90) / 86400;
  // One transaction hides the steps between from other connections, such as a deficit already
  // written while its sale line still points at a batch.
  TRY(Tx tx, db.begin());
  // Order matters inside the script. Each cost change row is inserted before the batches are
  // updated, because it reads the old cost from the batch: 900 gives a row 900 to 950, then the
  // batch becomes 950. The short batches start at 1000 less the quantity their fills take, and the
  // deficits are born with nothing open. Purchases whose id divides by 4 stay unpaid, and returns
  // fall on every twentieth, so a return belongs to an unpaid purchase. The text goes through fmt,
  // so a literal brace in the SQL would have to be doubled.
  TRY(db.exec_script(fmt::format(R"(
    INSERT INTO users (id, name, role, created_at) VALUES
      (2, 'منى', 'cashier', '2023-01-01T00:00:00.000Z'),
      (3, 'سارة', 'cashier', '2023-01-01T00:00:00.000Z'),
      (4, 'كريم', 'cashier', '2023-01-01T00:00:00.000Z');
    UPDATE invoices SET completed_by = 1 + id % 4,
                        completed_by_name = CASE id % 4 WHEN 0 THEN 'صاحب المحل' WHEN 1 THEN 'منى'
                                            WHEN 2 THEN 'سارة' ELSE 'كريم' END
      WHERE status = 'completed';
    -- The afternoon drawer of each closed day, on a second device.
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {closed_shifts} - 1)
    INSERT INTO shifts (id, device, opened_at, opened_by, opening_float, closed_at, closed_by)
      SELECT 1000000 + i, 'كاشير 2',
             strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + (i - 1) * 86400 + 43200, 'unixepoch'),
             'منى', 0,
             strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + i * 86400 - 2, 'unixepoch'), 'منى'
      FROM n;
    UPDATE invoices SET shift_id = 1000000 + shift_id
      WHERE shift_id < {closed_shifts} AND id % 2 = 0 AND (id * 90) % 86400 >= 43200;
    -- One sale line in 500 sold short, filled later from a dearer delivery.
    CREATE TEMP TABLE short_lines AS
      SELECT l.id AS line_id, l.variant_id, l.qty, s.id AS stock_id, s.unit_cost_piasters AS cost,
             i.completed_at AS at
      FROM invoice_lines l JOIN invoices i ON i.id = l.invoice_id
      JOIN invoice_line_stock s ON s.line_id = l.id
      WHERE l.id % 500 = 0 AND i.kind = 'sale' AND i.status = 'completed';
    INSERT OR IGNORE INTO batches (id, variant_id, qty_received, qty_remaining, cost_piasters,
                                   received_at, source)
      SELECT 10000000 + variant_id, variant_id, 1000, 1000 - SUM(qty), MAX(cost) + 150,
             MAX(at), 'receive'
      FROM short_lines GROUP BY variant_id;
    INSERT INTO stock_movements (id, at, variant_id, qty_delta, unit_cost_piasters, kind,
                                 user_id, user_name, device)
      SELECT 100000000 + line_id, at, variant_id, -qty, cost, 'sale', 1, 'صاحب المحل',
             'الجهاز الرئيسي' FROM short_lines;
    INSERT INTO stock_deficits (id, movement_id, variant_id, qty, qty_open, unit_cost_piasters,
                                ref, created_at)
      SELECT line_id, 100000000 + line_id, variant_id, qty, 0, cost, 'line', at FROM short_lines;
    INSERT INTO deficit_fills (deficit_id, batch_id, qty, unit_cost_piasters, at)
      SELECT s.line_id, b.id, s.qty, b.cost_piasters, b.received_at
      FROM short_lines s JOIN batches b ON b.id = 10000000 + s.variant_id;
    UPDATE invoice_line_stock SET batch_id = NULL, deficit_id = line_id
      WHERE id IN (SELECT stock_id FROM short_lines);
    DROP TABLE short_lines;
    -- The batch of one variant in 200 had its cost confirmed higher later.
    INSERT INTO batch_cost_changes (batch_id, old_cost, new_cost, reason, at, user_name)
      SELECT id, cost_piasters, cost_piasters + 50, 'cost_confirmed', '2024-06-01T09:00:00.000Z',
             'صاحب المحل' FROM batches WHERE id % 200 = 0 AND id < 10000000;
    UPDATE batches SET cost_piasters = cost_piasters + 50 WHERE id % 200 = 0 AND id < 10000000;
    -- Suppliers with purchases, payments and returns.
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
    INSERT INTO suppliers (id, name, name_key, phone, created_at, updated_at)
      SELECT i, 'مورد ' || i, 'مورد ' || i, printf('011%08d', i), '2023-01-01T00:00:00.000Z',
             '2023-01-01T00:00:00.000Z' FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
    INSERT INTO purchases (id, number, supplier_id, invoice_date, subtotal, total, created_at,
                           created_by, created_by_name, device)
      SELECT i, i, 1 + i % 300, date(1672531200 + i * 4500, 'unixepoch'), 150000 + i % 7 * 1000,
             150000 + i % 7 * 1000, strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + i * 4500, 'unixepoch'),
             1, 'صاحب المحل', 'الجهاز الرئيسي' FROM n;
    INSERT INTO supplier_payments (supplier_id, amount, source, purchase_id, device, user_id,
                                   user_name, created_at)
      SELECT supplier_id, total, 'treasury', id, 'الجهاز الرئيسي', 1, 'صاحب المحل', created_at
      FROM purchases WHERE id % 4 <> 0;
    INSERT INTO supplier_returns (number, supplier_id, total, created_at, created_by_name, device)
      SELECT id, supplier_id, 20000, created_at, 'صاحب المحل', 'الجهاز الرئيسي'
      FROM purchases WHERE id % 20 = 0;
    -- Opening debts of one customer in ten.
    INSERT INTO opening_balances (customer_id, amount, as_of, at, created_at, user_name)
      SELECT id, 25000 + id % 9 * 1000, '2023-01-01', '2023-01-01T00:00:00.000Z',
             '2023-01-01T00:00:00.000Z', 'صاحب المحل'
      FROM customers WHERE id % 10 = 0;
    -- Two expenses a day.
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {closed_shifts} * 2)
    INSERT INTO expenses (at, category, amount, source, device, user_id, user_name, created_at)
      SELECT strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + i * 43200 + 3600, 'unixepoch'),
             CASE i % 2 WHEN 0 THEN 'كهربا' ELSE 'مواصلات' END, 5000 + i % 13 * 100, 'treasury',
             'الجهاز الرئيسي', 1, 'صاحب المحل',
             strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + i * 43200 + 3600, 'unixepoch') FROM n;
  )",
                                 fmt::arg("closed_shifts", closed_shifts))));
  TRY(tx.commit());
  // Runs once all rows are in, so the planner's statistics describe the full volume and not the
  // till data alone.
  return db.exec_script("ANALYZE");
}

}  // namespace tarvo::testing
