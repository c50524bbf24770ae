-- Version 35: a year's sales grouped by item, category and brand, kept so a
-- long period's grouped report adds a few rows per key instead of reading
-- every line. Kept per basis: 0 the business day (the year of the drawer
-- shift's opening), 1 the calendar (the year of completion; sales and
-- returns only); both of completed invoices. The year is the first four
-- characters of the UTC instant, so a year's rows are exactly the invoices
-- whose instant lies in ['YYYY', 'YYYY+1') as text. grp 0 keys items by
-- variant, 1 categories and 2 brands by the product's present one (-1 when
-- it has none). lines counts the lines summed (a key with none has no sales
-- in the year); qty, net and cost count sales positive and returns
-- negative; sales counts the sale invoices with a line of the key, once
-- each. The cost corrections are not kept: they change with batches and
-- fills, and the read adds those of the period's lines. The triggers that
-- keep the rows live in speed.sql.
CREATE TABLE sales_year_groups (
  basis INTEGER NOT NULL,
  year TEXT NOT NULL,
  grp INTEGER NOT NULL,
  key INTEGER NOT NULL,
  lines INTEGER NOT NULL,
  qty INTEGER NOT NULL,
  net INTEGER NOT NULL,
  cost INTEGER NOT NULL,
  sales INTEGER NOT NULL,
  PRIMARY KEY (basis, year, grp, key)
) STRICT, WITHOUT ROWID;
INSERT INTO sales_year_groups (basis, year, grp, key, lines, qty, net, cost, sales)
  SELECT basis, year, grp, key, SUM(n), SUM(q), SUM(t), SUM(c), SUM(s) FROM (
SELECT b.basis AS basis, b.year AS year, 0 AS grp, l.variant_id AS key, COUNT(*) AS n,
         b.m * SUM(l.qty) AS q, b.m * SUM(l.net_total) AS t, b.m * SUM(l.cost_total) AS c, (b.m = 1) AS s
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, 4) AS year,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
    WHERE 1 AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, 4), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i WHERE 1 AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.year, b.m, l.variant_id
  UNION ALL
SELECT b.basis AS basis, b.year AS year, 1 AS grp, COALESCE(p.category_id, -1) AS key, COUNT(*) AS n,
         b.m * SUM(l.qty) AS q, b.m * SUM(l.net_total) AS t, b.m * SUM(l.cost_total) AS c, (b.m = 1) AS s
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, 4) AS year,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
    WHERE 1 AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, 4), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i WHERE 1 AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.year, b.m, COALESCE(p.category_id, -1)
  UNION ALL
SELECT b.basis AS basis, b.year AS year, 2 AS grp, COALESCE(p.brand_id, -1) AS key, COUNT(*) AS n,
         b.m * SUM(l.qty) AS q, b.m * SUM(l.net_total) AS t, b.m * SUM(l.cost_total) AS c, (b.m = 1) AS s
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, 4) AS year,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
    WHERE 1 AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, 4), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i WHERE 1 AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.year, b.m, COALESCE(p.brand_id, -1)
  ) WHERE true GROUP BY basis, year, grp, key;
