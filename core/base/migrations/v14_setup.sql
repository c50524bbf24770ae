-- The first-run wizard's test sales, kept apart from invoices, stock, the
-- drawer and the reports.

CREATE TABLE test_sales (
  id INTEGER PRIMARY KEY,
  created_at TEXT NOT NULL,
  created_by_name TEXT NOT NULL,
  total INTEGER NOT NULL,
  receipt TEXT NOT NULL
) STRICT;

-- A shop already in use never sees the first-run wizard; a value already
-- stored is left as it is.
INSERT OR IGNORE INTO settings (key, value)
SELECT 'setup.wizard_finished', '1'
WHERE EXISTS (SELECT 1 FROM invoices) OR EXISTS (SELECT 1 FROM products);
