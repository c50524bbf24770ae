-- Version 43: the sales report's kept totals. Each completed invoice counts
-- in the hour (the first 13 characters of the instant) that places it under
-- each basis: basis 0 its drawer shift's opening, basis 1 its completion.
-- A Cairo day starts on a whole hour of UTC in winter and summer alike, so a
-- period of days is a run of whole hours and its days read no invoice. The
-- totals go by cashier (0 for an invoice without a user) and kind (sale 1,
-- return 0), with the latest invoice counted for the cashier's name; the
-- payments by method. A day holds a few rows, so a sale's upsert costs what
-- the day holds. The cost corrections stay apart (version 36). The triggers
-- that keep these rows live in speed.sql. A copy set back to an earlier
-- version that holds them already has them filled afresh.
CREATE TABLE IF NOT EXISTS sales_hour_totals (
  basis INTEGER NOT NULL,
  hour TEXT NOT NULL,
  cashier INTEGER NOT NULL,
  sale INTEGER NOT NULL,
  count INTEGER NOT NULL,
  total INTEGER NOT NULL,
  discount INTEGER NOT NULL,
  cost INTEGER NOT NULL,
  credit INTEGER NOT NULL,
  last_id INTEGER NOT NULL,
  PRIMARY KEY (basis, hour, cashier, sale)
) STRICT, WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS sales_hour_methods (
  basis INTEGER NOT NULL,
  hour TEXT NOT NULL,
  method TEXT NOT NULL,
  received INTEGER NOT NULL,
  refunded INTEGER NOT NULL,
  payments INTEGER NOT NULL,
  PRIMARY KEY (basis, hour, method)
) STRICT, WITHOUT ROWID;
DELETE FROM sales_hour_totals;
DELETE FROM sales_hour_methods;
WITH placed AS (
  SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, 13) AS hour
  FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
  WHERE i.status = 'completed' AND s.opened_at IS NOT NULL
  UNION ALL
  SELECT i.id, 1, substr(i.completed_at, 1, 13) FROM invoices i
  WHERE i.status = 'completed' AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL)
INSERT INTO sales_hour_totals (basis, hour, cashier, sale, count, total, discount, cost, credit, last_id)
  SELECT b.basis, b.hour, COALESCE(i.completed_by, i.created_by, 0), i.kind = 'sale', count(*),
         SUM(i.total), SUM(i.discount_total), SUM(i.cost_total), SUM(i.credit_amount), MAX(i.id)
  FROM placed b CROSS JOIN invoices i ON i.id = b.invoice_id
  GROUP BY 1, 2, 3, 4;
WITH placed AS (
  SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, 13) AS hour
  FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
  WHERE i.status = 'completed' AND s.opened_at IS NOT NULL
  UNION ALL
  SELECT i.id, 1, substr(i.completed_at, 1, 13) FROM invoices i
  WHERE i.status = 'completed' AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL)
INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT basis, hour, method, SUM(received), SUM(refunded), count(*) FROM (
    SELECT b.basis AS basis, b.hour AS hour, p.method AS method,
           CASE WHEN i.kind = 'sale' THEN p.amount ELSE 0 END AS received,
           CASE WHEN i.kind = 'return' THEN p.amount ELSE 0 END AS refunded
    FROM placed b CROSS JOIN invoices i ON i.id = b.invoice_id
    CROSS JOIN payments p ON p.invoice_id = i.id
    UNION ALL
    SELECT b.basis, b.hour, p.method, CASE WHEN i.kind = 'sale' THEN p.amount ELSE 0 END,
           CASE WHEN i.kind = 'return' THEN p.amount ELSE 0 END
    FROM placed b CROSS JOIN invoices i ON i.id = b.invoice_id
    CROSS JOIN sale_edit_payments p ON p.invoice_id = i.id)
  GROUP BY 1, 2, 3;
