-- Version 31: totals kept beside the rows they sum, so reads over years of
-- history add a few kept rows instead of every batch, invoice or line. The
-- triggers that keep them live in speed.sql, which runs at every open after
-- the migrations (a later rebuild of a table cannot leave them behind).

-- What each variant's batches hold: the quantity left and its value at cost.
CREATE TABLE stock_variant_value (
  variant_id INTEGER PRIMARY KEY,
  qty INTEGER NOT NULL,
  value INTEGER NOT NULL
) STRICT;
INSERT INTO stock_variant_value (variant_id, qty, value)
  SELECT variant_id, SUM(qty_remaining), SUM(qty_remaining * cost_piasters)
  FROM batches GROUP BY variant_id;

-- The completed invoices of each drawer shift, as the sales report sums
-- them: counts and totals by kind, and the cost (a return's counts against).
CREATE TABLE shift_sales_totals (
  shift_id INTEGER PRIMARY KEY,
  sales_count INTEGER NOT NULL,
  sales_total INTEGER NOT NULL,
  discount_total INTEGER NOT NULL,
  returns_count INTEGER NOT NULL,
  returns_total INTEGER NOT NULL,
  cost INTEGER NOT NULL
) STRICT;
INSERT INTO shift_sales_totals
  (shift_id, sales_count, sales_total, discount_total, returns_count, returns_total, cost)
  SELECT shift_id, SUM(kind = 'sale'), SUM(CASE WHEN kind = 'sale' THEN total ELSE 0 END),
         SUM(CASE WHEN kind = 'sale' THEN discount_total ELSE 0 END), SUM(kind <> 'sale'),
         SUM(CASE WHEN kind <> 'sale' THEN total ELSE 0 END),
         SUM(CASE WHEN kind = 'sale' THEN cost_total ELSE -cost_total END)
  FROM invoices WHERE status = 'completed' AND shift_id IS NOT NULL GROUP BY shift_id;

-- Each journal line carries its entry's date (an entry's date never changes:
-- a draft is replaced whole), so one account's lines of a period are one
-- range of an index.
ALTER TABLE journal_lines ADD COLUMN date TEXT;
UPDATE journal_lines SET date = (SELECT e.date FROM journal_entries e WHERE e.id = journal_lines.entry_id);
