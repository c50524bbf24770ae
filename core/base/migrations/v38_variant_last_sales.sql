-- Version 38: each variant's last sale, the completion of its latest
-- completed sale invoice (NULL while it never sold), one row per variant,
-- so the dead stock reads the variants not sold since its cutoff from an
-- index instead of every line sold since. The triggers that keep it live
-- in speed.sql.
CREATE TABLE variant_last_sales (
  variant_id INTEGER PRIMARY KEY,
  sold_at TEXT
) STRICT;
INSERT INTO variant_last_sales (variant_id, sold_at)
  SELECT v.id, s.sold_at FROM variants v LEFT JOIN (
    SELECT l.variant_id, MAX(i.completed_at) AS sold_at
    FROM invoice_lines l JOIN invoices i ON i.id = l.invoice_id
    WHERE i.kind = 'sale' AND i.status = 'completed'
    GROUP BY l.variant_id) s ON s.variant_id = v.id;
