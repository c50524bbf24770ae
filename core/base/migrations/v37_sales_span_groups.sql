-- Version 37: the grouped sales' kept rows of each month, and for
-- categories and brands of each day, beside those of each year, so a
-- period adds the kept rows of its whole years, months and days and reads
-- the lines of a few hours only (for items, of its partial months). span
-- is the first characters of the UTC instant that places the invoice:
-- 'YYYY' a year, 'YYYY-MM' a month, 'YYYY-MM-DD' a day; the rest as
-- version 35; an instant shorter than a span has no row of it. The year
-- rows are the ones kept so far; the others are summed from the lines. The triggers that keep the rows live in speed.sql.
CREATE TABLE sales_span_groups (
  basis INTEGER NOT NULL,
  span TEXT NOT NULL,
  grp INTEGER NOT NULL,
  key INTEGER NOT NULL,
  lines INTEGER NOT NULL,
  qty INTEGER NOT NULL,
  net INTEGER NOT NULL,
  cost INTEGER NOT NULL,
  sales INTEGER NOT NULL,
  PRIMARY KEY (basis, span, grp, key)
) STRICT, WITHOUT ROWID;
INSERT INTO sales_span_groups (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT basis, year, grp, key, lines, qty, net, cost, sales FROM sales_year_groups WHERE length(year) = 4;
INSERT INTO sales_span_groups (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT basis, span, grp, key, SUM(n), SUM(q), SUM(t), SUM(c), SUM(s) FROM (
SELECT b.basis AS basis, b.span AS span, 0 AS grp, l.variant_id AS key, COUNT(*) AS n,
         b.m * SUM(l.qty) AS q, b.m * SUM(l.net_total) AS t, b.m * SUM(l.cost_total) AS c, (b.m = 1) AS s
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 7 AS n) z
    WHERE length(s.opened_at) >= z.n AND 1 AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 7 AS n) z WHERE length(i.completed_at) >= z.n AND 1 AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, l.variant_id
  UNION ALL
SELECT b.basis AS basis, b.span AS span, 1 AS grp, COALESCE(p.category_id, -1) AS key, COUNT(*) AS n,
         b.m * SUM(l.qty) AS q, b.m * SUM(l.net_total) AS t, b.m * SUM(l.cost_total) AS c, (b.m = 1) AS s
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 7 AS n UNION ALL SELECT 10) z
    WHERE length(s.opened_at) >= z.n AND 1 AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 7 AS n UNION ALL SELECT 10) z WHERE length(i.completed_at) >= z.n AND 1 AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.category_id, -1)
  UNION ALL
SELECT b.basis AS basis, b.span AS span, 2 AS grp, COALESCE(p.brand_id, -1) AS key, COUNT(*) AS n,
         b.m * SUM(l.qty) AS q, b.m * SUM(l.net_total) AS t, b.m * SUM(l.cost_total) AS c, (b.m = 1) AS s
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 7 AS n UNION ALL SELECT 10) z
    WHERE length(s.opened_at) >= z.n AND 1 AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 7 AS n UNION ALL SELECT 10) z WHERE length(i.completed_at) >= z.n AND 1 AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.brand_id, -1)
  ) WHERE true GROUP BY basis, span, grp, key;
DROP TRIGGER IF EXISTS sales_year_groups_invoice_insert;
DROP TRIGGER IF EXISTS sales_year_groups_invoice_before_update;
DROP TRIGGER IF EXISTS sales_year_groups_invoice_after_update;
DROP TRIGGER IF EXISTS sales_year_groups_invoice_delete;
DROP TRIGGER IF EXISTS sales_year_groups_line_insert;
DROP TRIGGER IF EXISTS sales_year_groups_line_update;
DROP TRIGGER IF EXISTS sales_year_groups_line_delete;
DROP TRIGGER IF EXISTS sales_year_groups_product_category_before;
DROP TRIGGER IF EXISTS sales_year_groups_product_category_after;
DROP TRIGGER IF EXISTS sales_year_groups_product_brand_before;
DROP TRIGGER IF EXISTS sales_year_groups_product_brand_after;
DROP TRIGGER IF EXISTS sales_year_groups_variant_product_before;
DROP TRIGGER IF EXISTS sales_year_groups_variant_product_after;
DROP TRIGGER IF EXISTS sales_year_groups_shift_opened_before;
DROP TRIGGER IF EXISTS sales_year_groups_shift_opened_after;
DROP TABLE sales_year_groups;
