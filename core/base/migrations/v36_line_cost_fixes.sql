-- Version 36: the cost corrections of every corrected line, kept, so a
-- report of a period reads its lines' corrections from a few index entries
-- instead of working them out over the whole history and looking each line
-- and invoice up. A row is exactly what the corrections' parts yield for
-- the line (the deficit fills of its stock rows at the filling batch's
-- present cost, which count on a sale only, and its stock rows from a batch
-- with a recorded cost change at the batch's present cost), rows whose
-- parts are 0 included, with the line's variant and what places its invoice
-- in a period (kind, status, drawer shift, completion). The triggers that
-- keep the rows and their indexes live in speed.sql.
CREATE TABLE line_cost_fixes (
  line_id INTEGER PRIMARY KEY,
  invoice_id INTEGER NOT NULL,
  variant_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  status TEXT NOT NULL,
  shift_id INTEGER,
  completed_at TEXT,
  deficit_fix INTEGER NOT NULL,
  batch_fix INTEGER NOT NULL
) STRICT;
INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at,
                             deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at,
         c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix,
             0 AS batch_fix
      FROM deficit_fills f
      CROSS JOIN stock_deficits d ON d.id = f.deficit_id
      CROSS JOIN batches b ON b.id = f.batch_id
      CROSS JOIN invoice_line_stock s ON s.deficit_id = d.id
      WHERE s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s
      JOIN batches b ON b.id = s.batch_id
      WHERE s.batch_id IN (SELECT batch_id FROM batch_cost_changes))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id
  CROSS JOIN invoices i ON i.id = l.invoice_id;
