-- The reports' kept totals, kept by triggers on every write of what they
-- sum: each variant's stock and value and the valuation by category (the
-- stock valuation, core/reports/stock.cpp), each shift's sales totals and
-- the sales report's hours (core/reports/sales.cpp, which the home screen
-- and the net worth read too), the grouped sales' rows
-- (core/reports/grouped.cpp; span_fold.cpp folds both), the lines' cost
-- corrections (the sales and grouped reports) and each variant's last sale
-- (the dead stock).
-- Runs at every open, after the migrations and in the order cmake/embed.cmake
-- lists, all in one transaction; every statement must be idempotent.

-- The kept totals of version 31, kept by triggers on every write of what
-- they sum.
-- Each variant's stock left and its value at cost, for the stock valuation.
CREATE TRIGGER IF NOT EXISTS stock_variant_value_batch_insert AFTER INSERT ON batches BEGIN
  INSERT INTO stock_variant_value (variant_id, qty, value)
    VALUES (NEW.variant_id, NEW.qty_remaining, NEW.qty_remaining * NEW.cost_piasters)
    ON CONFLICT DO UPDATE SET qty = qty + excluded.qty, value = value + excluded.value;
END;
CREATE TRIGGER IF NOT EXISTS stock_variant_value_batch_update
  AFTER UPDATE OF variant_id, qty_remaining, cost_piasters ON batches BEGIN
  UPDATE stock_variant_value SET qty = qty - OLD.qty_remaining,
    value = value - OLD.qty_remaining * OLD.cost_piasters WHERE variant_id = OLD.variant_id;
  INSERT INTO stock_variant_value (variant_id, qty, value)
    VALUES (NEW.variant_id, NEW.qty_remaining, NEW.qty_remaining * NEW.cost_piasters)
    ON CONFLICT DO UPDATE SET qty = qty + excluded.qty, value = value + excluded.value;
END;
CREATE TRIGGER IF NOT EXISTS stock_variant_value_batch_delete AFTER DELETE ON batches BEGIN
  UPDATE stock_variant_value SET qty = qty - OLD.qty_remaining,
    value = value - OLD.qty_remaining * OLD.cost_piasters WHERE variant_id = OLD.variant_id;
END;
-- The valuation by category of version 42, kept from each variant's kept
-- stock above: a variant counts while its quantity is above 0, at its price
-- for the retail value, under its product's category (0: none). A variant's
-- new price or product and a product's new category move what it counts.
CREATE TRIGGER IF NOT EXISTS stock_category_value_stock_insert AFTER INSERT ON stock_variant_value
  WHEN NEW.qty > 0 BEGIN
  INSERT INTO stock_category_value (category_id, qty, value, retail_value)
    SELECT COALESCE(p.category_id, 0), NEW.qty, NEW.value, NEW.qty * v.price_piasters
    FROM variants v CROSS JOIN products p ON p.id = v.product_id WHERE v.id = NEW.variant_id
    ON CONFLICT DO UPDATE SET qty = qty + excluded.qty, value = value + excluded.value,
      retail_value = retail_value + excluded.retail_value;
END;
CREATE TRIGGER IF NOT EXISTS stock_category_value_stock_update AFTER UPDATE OF qty, value ON stock_variant_value
  WHEN OLD.qty > 0 OR NEW.qty > 0 BEGIN
  INSERT INTO stock_category_value (category_id, qty, value, retail_value)
    SELECT COALESCE(p.category_id, 0), (NEW.qty > 0) * NEW.qty - (OLD.qty > 0) * OLD.qty,
      (NEW.qty > 0) * NEW.value - (OLD.qty > 0) * OLD.value,
      ((NEW.qty > 0) * NEW.qty - (OLD.qty > 0) * OLD.qty) * v.price_piasters
    FROM variants v CROSS JOIN products p ON p.id = v.product_id WHERE v.id = NEW.variant_id
    ON CONFLICT DO UPDATE SET qty = qty + excluded.qty, value = value + excluded.value,
      retail_value = retail_value + excluded.retail_value;
END;
CREATE TRIGGER IF NOT EXISTS stock_category_value_stock_delete AFTER DELETE ON stock_variant_value
  WHEN OLD.qty > 0 BEGIN
  UPDATE stock_category_value SET qty = qty - OLD.qty, value = value - OLD.value,
    retail_value = retail_value - OLD.qty * (SELECT v.price_piasters FROM variants v WHERE v.id = OLD.variant_id)
    WHERE category_id = (SELECT COALESCE(p.category_id, 0) FROM variants v CROSS JOIN products p
                         ON p.id = v.product_id WHERE v.id = OLD.variant_id);
END;
CREATE TRIGGER IF NOT EXISTS stock_category_value_variant_update AFTER UPDATE OF price_piasters, product_id ON variants
  WHEN OLD.price_piasters IS NOT NEW.price_piasters OR OLD.product_id IS NOT NEW.product_id BEGIN
  UPDATE stock_category_value SET qty = stock_category_value.qty - k.qty,
    value = stock_category_value.value - k.value, retail_value = retail_value - k.qty * OLD.price_piasters
    FROM stock_variant_value k, products p
    WHERE k.variant_id = OLD.id AND k.qty > 0 AND p.id = OLD.product_id
      AND stock_category_value.category_id = COALESCE(p.category_id, 0);
  INSERT INTO stock_category_value (category_id, qty, value, retail_value)
    SELECT COALESCE(p.category_id, 0), k.qty, k.value, k.qty * NEW.price_piasters
    FROM stock_variant_value k CROSS JOIN products p ON p.id = NEW.product_id
    WHERE k.variant_id = NEW.id AND k.qty > 0
    ON CONFLICT DO UPDATE SET qty = qty + excluded.qty, value = value + excluded.value,
      retail_value = retail_value + excluded.retail_value;
END;
CREATE TRIGGER IF NOT EXISTS stock_category_value_product_update AFTER UPDATE OF category_id ON products
  WHEN OLD.category_id IS NOT NEW.category_id BEGIN
  UPDATE stock_category_value SET qty = stock_category_value.qty - t.qty,
    value = stock_category_value.value - t.value, retail_value = stock_category_value.retail_value - t.retail
    FROM (SELECT SUM(k.qty) AS qty, SUM(k.value) AS value, SUM(k.qty * v.price_piasters) AS retail
          FROM variants v CROSS JOIN stock_variant_value k ON k.variant_id = v.id
          WHERE v.product_id = OLD.id AND k.qty > 0) AS t
    WHERE stock_category_value.category_id = COALESCE(OLD.category_id, 0) AND t.qty IS NOT NULL;
  INSERT INTO stock_category_value (category_id, qty, value, retail_value)
    SELECT COALESCE(NEW.category_id, 0), SUM(k.qty), SUM(k.value), SUM(k.qty * v.price_piasters)
    FROM variants v CROSS JOIN stock_variant_value k ON k.variant_id = v.id
    WHERE v.product_id = NEW.id AND k.qty > 0 HAVING count(*) > 0
    ON CONFLICT DO UPDATE SET qty = qty + excluded.qty, value = value + excluded.value,
      retail_value = retail_value + excluded.retail_value;
END;

-- Each shift's completed invoices, for the sales totals of long periods.
-- Only writes that touch a completed invoice do anything; the till's writes
-- to its open cart pass the WHEN clauses.
CREATE TRIGGER IF NOT EXISTS shift_sales_totals_invoice_insert AFTER INSERT ON invoices
  WHEN NEW.status = 'completed' AND NEW.shift_id IS NOT NULL BEGIN
  INSERT INTO shift_sales_totals
    (shift_id, sales_count, sales_total, discount_total, returns_count, returns_total, cost)
    VALUES (NEW.shift_id, NEW.kind = 'sale', CASE WHEN NEW.kind = 'sale' THEN NEW.total ELSE 0 END,
            CASE WHEN NEW.kind = 'sale' THEN NEW.discount_total ELSE 0 END, NEW.kind <> 'sale',
            CASE WHEN NEW.kind <> 'sale' THEN NEW.total ELSE 0 END,
            CASE WHEN NEW.kind = 'sale' THEN NEW.cost_total ELSE -NEW.cost_total END)
    ON CONFLICT DO UPDATE SET sales_count = sales_count + excluded.sales_count,
      sales_total = sales_total + excluded.sales_total,
      discount_total = discount_total + excluded.discount_total,
      returns_count = returns_count + excluded.returns_count,
      returns_total = returns_total + excluded.returns_total, cost = cost + excluded.cost;
END;
CREATE TRIGGER IF NOT EXISTS shift_sales_totals_invoice_update
  AFTER UPDATE OF status, kind, shift_id, total, discount_total, cost_total ON invoices
  WHEN (OLD.status = 'completed' AND OLD.shift_id IS NOT NULL)
    OR (NEW.status = 'completed' AND NEW.shift_id IS NOT NULL) BEGIN
  UPDATE shift_sales_totals SET sales_count = sales_count - (OLD.kind = 'sale'),
    sales_total = sales_total - CASE WHEN OLD.kind = 'sale' THEN OLD.total ELSE 0 END,
    discount_total = discount_total - CASE WHEN OLD.kind = 'sale' THEN OLD.discount_total ELSE 0 END,
    returns_count = returns_count - (OLD.kind <> 'sale'),
    returns_total = returns_total - CASE WHEN OLD.kind <> 'sale' THEN OLD.total ELSE 0 END,
    cost = cost - CASE WHEN OLD.kind = 'sale' THEN OLD.cost_total ELSE -OLD.cost_total END
    WHERE shift_id = OLD.shift_id AND OLD.status = 'completed';
  INSERT INTO shift_sales_totals
    (shift_id, sales_count, sales_total, discount_total, returns_count, returns_total, cost)
    SELECT NEW.shift_id, NEW.kind = 'sale', CASE WHEN NEW.kind = 'sale' THEN NEW.total ELSE 0 END,
           CASE WHEN NEW.kind = 'sale' THEN NEW.discount_total ELSE 0 END, NEW.kind <> 'sale',
           CASE WHEN NEW.kind <> 'sale' THEN NEW.total ELSE 0 END,
           CASE WHEN NEW.kind = 'sale' THEN NEW.cost_total ELSE -NEW.cost_total END
    WHERE NEW.status = 'completed' AND NEW.shift_id IS NOT NULL
    ON CONFLICT DO UPDATE SET sales_count = sales_count + excluded.sales_count,
      sales_total = sales_total + excluded.sales_total,
      discount_total = discount_total + excluded.discount_total,
      returns_count = returns_count + excluded.returns_count,
      returns_total = returns_total + excluded.returns_total, cost = cost + excluded.cost;
END;
CREATE TRIGGER IF NOT EXISTS shift_sales_totals_invoice_delete AFTER DELETE ON invoices
  WHEN OLD.status = 'completed' AND OLD.shift_id IS NOT NULL BEGIN
  UPDATE shift_sales_totals SET sales_count = sales_count - (OLD.kind = 'sale'),
    sales_total = sales_total - CASE WHEN OLD.kind = 'sale' THEN OLD.total ELSE 0 END,
    discount_total = discount_total - CASE WHEN OLD.kind = 'sale' THEN OLD.discount_total ELSE 0 END,
    returns_count = returns_count - (OLD.kind <> 'sale'),
    returns_total = returns_total - CASE WHEN OLD.kind <> 'sale' THEN OLD.total ELSE 0 END,
    cost = cost - CASE WHEN OLD.kind = 'sale' THEN OLD.cost_total ELSE -OLD.cost_total END
    WHERE shift_id = OLD.shift_id;
END;

-- The grouped sales' kept rows of version 37, of each year, month and (for
-- categories and brands) day, through the rows of version 41 that a fold
-- adds to them. A line's change moves its own share; it counts a sale for
-- its key unless another line of the invoice has the key. A change to what
-- places an invoice (its status, kind, shift, completion, its shift's
-- opening) takes its whole share out before and puts it back after; a
-- product or variant that changes category or brand does the same for the
-- invoices that sold it, for those groups only. Each share goes to its day
-- alone (the first 10 characters of the instant that places the invoice,
-- of an instant at least 4 long), the fold puts it in its year, month and
-- day.
CREATE TRIGGER IF NOT EXISTS sales_span_groups_invoice_insert AFTER INSERT ON invoices
  WHEN NEW.status = 'completed' BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, g.grp,
         CASE g.grp WHEN 0 THEN l.variant_id WHEN 1 THEN COALESCE(p.category_id, -1) ELSE COALESCE(p.brand_id, -1) END,
         COUNT(*), b.m * SUM(l.qty), b.m * SUM(l.net_total), b.m * SUM(l.cost_total), (b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = NEW.id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = NEW.id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id
  LEFT JOIN variants v ON v.id = l.variant_id LEFT JOIN products p ON p.id = v.product_id
  CROSS JOIN (SELECT 0 AS grp UNION ALL SELECT 1 UNION ALL SELECT 2) g
  WHERE g.grp = 0 OR p.id IS NOT NULL GROUP BY b.invoice_id, b.basis, b.span, b.m, g.grp, 4
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_invoice_before_update BEFORE UPDATE OF status, kind, shift_id, completed_at ON invoices
  WHEN OLD.status = 'completed' BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, g.grp,
         CASE g.grp WHEN 0 THEN l.variant_id WHEN 1 THEN COALESCE(p.category_id, -1) ELSE COALESCE(p.brand_id, -1) END,
         -COUNT(*), -b.m * SUM(l.qty), -b.m * SUM(l.net_total), -b.m * SUM(l.cost_total), -(b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = OLD.id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = OLD.id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id
  LEFT JOIN variants v ON v.id = l.variant_id LEFT JOIN products p ON p.id = v.product_id
  CROSS JOIN (SELECT 0 AS grp UNION ALL SELECT 1 UNION ALL SELECT 2) g
  WHERE g.grp = 0 OR p.id IS NOT NULL GROUP BY b.invoice_id, b.basis, b.span, b.m, g.grp, 4
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_invoice_after_update AFTER UPDATE OF status, kind, shift_id, completed_at ON invoices
  WHEN NEW.status = 'completed' BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, g.grp,
         CASE g.grp WHEN 0 THEN l.variant_id WHEN 1 THEN COALESCE(p.category_id, -1) ELSE COALESCE(p.brand_id, -1) END,
         COUNT(*), b.m * SUM(l.qty), b.m * SUM(l.net_total), b.m * SUM(l.cost_total), (b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = NEW.id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = NEW.id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id
  LEFT JOIN variants v ON v.id = l.variant_id LEFT JOIN products p ON p.id = v.product_id
  CROSS JOIN (SELECT 0 AS grp UNION ALL SELECT 1 UNION ALL SELECT 2) g
  WHERE g.grp = 0 OR p.id IS NOT NULL GROUP BY b.invoice_id, b.basis, b.span, b.m, g.grp, 4
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_invoice_delete BEFORE DELETE ON invoices
  WHEN OLD.status = 'completed' BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, g.grp,
         CASE g.grp WHEN 0 THEN l.variant_id WHEN 1 THEN COALESCE(p.category_id, -1) ELSE COALESCE(p.brand_id, -1) END,
         -COUNT(*), -b.m * SUM(l.qty), -b.m * SUM(l.net_total), -b.m * SUM(l.cost_total), -(b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = OLD.id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = OLD.id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id
  LEFT JOIN variants v ON v.id = l.variant_id LEFT JOIN products p ON p.id = v.product_id
  CROSS JOIN (SELECT 0 AS grp UNION ALL SELECT 1 UNION ALL SELECT 2) g
  WHERE g.grp = 0 OR p.id IS NOT NULL GROUP BY b.invoice_id, b.basis, b.span, b.m, g.grp, 4
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_line_insert AFTER INSERT ON invoice_lines
  WHEN (SELECT status FROM invoices WHERE id = NEW.invoice_id) = 'completed' BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 0, NEW.variant_id, 1, b.m * NEW.qty, b.m * NEW.net_total,
         b.m * NEW.cost_total, (b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o
           WHERE o.invoice_id = NEW.invoice_id AND o.id <> NEW.id AND o.variant_id = NEW.variant_id))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 1, COALESCE(p.category_id, -1), 1, b.m * NEW.qty, b.m * NEW.net_total,
         b.m * NEW.cost_total, (b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o CROSS JOIN variants ov ON ov.id = o.variant_id CROSS JOIN products op ON op.id = ov.product_id
           WHERE o.invoice_id = NEW.invoice_id AND o.id <> NEW.id AND COALESCE(op.category_id, -1) = COALESCE(p.category_id, -1)))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b CROSS JOIN variants v ON v.id = NEW.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 2, COALESCE(p.brand_id, -1), 1, b.m * NEW.qty, b.m * NEW.net_total,
         b.m * NEW.cost_total, (b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o CROSS JOIN variants ov ON ov.id = o.variant_id CROSS JOIN products op ON op.id = ov.product_id
           WHERE o.invoice_id = NEW.invoice_id AND o.id <> NEW.id AND COALESCE(op.brand_id, -1) = COALESCE(p.brand_id, -1)))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b CROSS JOIN variants v ON v.id = NEW.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_line_update AFTER UPDATE OF invoice_id, variant_id, qty, net_total, cost_total ON invoice_lines
  WHEN (SELECT status FROM invoices WHERE id = OLD.invoice_id) = 'completed'
    OR (SELECT status FROM invoices WHERE id = NEW.invoice_id) = 'completed' BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 0, OLD.variant_id, -1, -b.m * OLD.qty, -b.m * OLD.net_total,
         -b.m * OLD.cost_total, -(b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o
           WHERE o.invoice_id = OLD.invoice_id AND o.id <> OLD.id AND o.variant_id = OLD.variant_id))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 1, COALESCE(p.category_id, -1), -1, -b.m * OLD.qty, -b.m * OLD.net_total,
         -b.m * OLD.cost_total, -(b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o CROSS JOIN variants ov ON ov.id = o.variant_id CROSS JOIN products op ON op.id = ov.product_id
           WHERE o.invoice_id = OLD.invoice_id AND o.id <> OLD.id AND COALESCE(op.category_id, -1) = COALESCE(p.category_id, -1)))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b CROSS JOIN variants v ON v.id = OLD.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 2, COALESCE(p.brand_id, -1), -1, -b.m * OLD.qty, -b.m * OLD.net_total,
         -b.m * OLD.cost_total, -(b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o CROSS JOIN variants ov ON ov.id = o.variant_id CROSS JOIN products op ON op.id = ov.product_id
           WHERE o.invoice_id = OLD.invoice_id AND o.id <> OLD.id AND COALESCE(op.brand_id, -1) = COALESCE(p.brand_id, -1)))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b CROSS JOIN variants v ON v.id = OLD.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 0, NEW.variant_id, 1, b.m * NEW.qty, b.m * NEW.net_total,
         b.m * NEW.cost_total, (b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o
           WHERE o.invoice_id = NEW.invoice_id AND o.id <> NEW.id AND o.variant_id = NEW.variant_id))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 1, COALESCE(p.category_id, -1), 1, b.m * NEW.qty, b.m * NEW.net_total,
         b.m * NEW.cost_total, (b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o CROSS JOIN variants ov ON ov.id = o.variant_id CROSS JOIN products op ON op.id = ov.product_id
           WHERE o.invoice_id = NEW.invoice_id AND o.id <> NEW.id AND COALESCE(op.category_id, -1) = COALESCE(p.category_id, -1)))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b CROSS JOIN variants v ON v.id = NEW.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 2, COALESCE(p.brand_id, -1), 1, b.m * NEW.qty, b.m * NEW.net_total,
         b.m * NEW.cost_total, (b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o CROSS JOIN variants ov ON ov.id = o.variant_id CROSS JOIN products op ON op.id = ov.product_id
           WHERE o.invoice_id = NEW.invoice_id AND o.id <> NEW.id AND COALESCE(op.brand_id, -1) = COALESCE(p.brand_id, -1)))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b CROSS JOIN variants v ON v.id = NEW.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_line_delete AFTER DELETE ON invoice_lines
  WHEN (SELECT status FROM invoices WHERE id = OLD.invoice_id) = 'completed' BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 0, OLD.variant_id, -1, -b.m * OLD.qty, -b.m * OLD.net_total,
         -b.m * OLD.cost_total, -(b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o
           WHERE o.invoice_id = OLD.invoice_id AND o.id <> OLD.id AND o.variant_id = OLD.variant_id))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 1, COALESCE(p.category_id, -1), -1, -b.m * OLD.qty, -b.m * OLD.net_total,
         -b.m * OLD.cost_total, -(b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o CROSS JOIN variants ov ON ov.id = o.variant_id CROSS JOIN products op ON op.id = ov.product_id
           WHERE o.invoice_id = OLD.invoice_id AND o.id <> OLD.id AND COALESCE(op.category_id, -1) = COALESCE(p.category_id, -1)))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b CROSS JOIN variants v ON v.id = OLD.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 2, COALESCE(p.brand_id, -1), -1, -b.m * OLD.qty, -b.m * OLD.net_total,
         -b.m * OLD.cost_total, -(b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o CROSS JOIN variants ov ON ov.id = o.variant_id CROSS JOIN products op ON op.id = ov.product_id
           WHERE o.invoice_id = OLD.invoice_id AND o.id <> OLD.id AND COALESCE(op.brand_id, -1) = COALESCE(p.brand_id, -1)))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b CROSS JOIN variants v ON v.id = OLD.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_product_category_before BEFORE UPDATE OF category_id ON products
  WHEN OLD.category_id IS NOT NEW.category_id BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 1, COALESCE(p.category_id, -1), -COUNT(*), -b.m * SUM(l.qty),
         -b.m * SUM(l.net_total), -b.m * SUM(l.cost_total), -(b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id IN (SELECT id FROM variants WHERE product_id = OLD.id)) AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id IN (SELECT id FROM variants WHERE product_id = OLD.id)) AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.category_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_product_category_after AFTER UPDATE OF category_id ON products
  WHEN OLD.category_id IS NOT NEW.category_id BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 1, COALESCE(p.category_id, -1), COUNT(*), b.m * SUM(l.qty),
         b.m * SUM(l.net_total), b.m * SUM(l.cost_total), (b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id IN (SELECT id FROM variants WHERE product_id = NEW.id)) AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id IN (SELECT id FROM variants WHERE product_id = NEW.id)) AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.category_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_product_brand_before BEFORE UPDATE OF brand_id ON products
  WHEN OLD.brand_id IS NOT NEW.brand_id BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 2, COALESCE(p.brand_id, -1), -COUNT(*), -b.m * SUM(l.qty),
         -b.m * SUM(l.net_total), -b.m * SUM(l.cost_total), -(b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id IN (SELECT id FROM variants WHERE product_id = OLD.id)) AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id IN (SELECT id FROM variants WHERE product_id = OLD.id)) AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.brand_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_product_brand_after AFTER UPDATE OF brand_id ON products
  WHEN OLD.brand_id IS NOT NEW.brand_id BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 2, COALESCE(p.brand_id, -1), COUNT(*), b.m * SUM(l.qty),
         b.m * SUM(l.net_total), b.m * SUM(l.cost_total), (b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id IN (SELECT id FROM variants WHERE product_id = NEW.id)) AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id IN (SELECT id FROM variants WHERE product_id = NEW.id)) AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.brand_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_variant_product_before BEFORE UPDATE OF product_id ON variants
  WHEN OLD.product_id IS NOT NEW.product_id BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 1, COALESCE(p.category_id, -1), -COUNT(*), -b.m * SUM(l.qty),
         -b.m * SUM(l.net_total), -b.m * SUM(l.cost_total), -(b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id = OLD.id) AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id = OLD.id) AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.category_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 2, COALESCE(p.brand_id, -1), -COUNT(*), -b.m * SUM(l.qty),
         -b.m * SUM(l.net_total), -b.m * SUM(l.cost_total), -(b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id = OLD.id) AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id = OLD.id) AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.brand_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_variant_product_after AFTER UPDATE OF product_id ON variants
  WHEN OLD.product_id IS NOT NEW.product_id BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 1, COALESCE(p.category_id, -1), COUNT(*), b.m * SUM(l.qty),
         b.m * SUM(l.net_total), b.m * SUM(l.cost_total), (b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id = NEW.id) AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id = NEW.id) AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.category_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 2, COALESCE(p.brand_id, -1), COUNT(*), b.m * SUM(l.qty),
         b.m * SUM(l.net_total), b.m * SUM(l.cost_total), (b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id = NEW.id) AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id = NEW.id) AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.brand_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_shift_opened_before BEFORE UPDATE OF opened_at ON shifts
  WHEN OLD.opened_at IS NOT NEW.opened_at BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 0, l.variant_id, -COUNT(*), -b.m * SUM(l.qty),
         -b.m * SUM(l.net_total), -b.m * SUM(l.cost_total), -(b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.shift_id = OLD.id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.shift_id = OLD.id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, l.variant_id
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 1, COALESCE(p.category_id, -1), -COUNT(*), -b.m * SUM(l.qty),
         -b.m * SUM(l.net_total), -b.m * SUM(l.cost_total), -(b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.shift_id = OLD.id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.shift_id = OLD.id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.category_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 2, COALESCE(p.brand_id, -1), -COUNT(*), -b.m * SUM(l.qty),
         -b.m * SUM(l.net_total), -b.m * SUM(l.cost_total), -(b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.shift_id = OLD.id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.shift_id = OLD.id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.brand_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_shift_opened_after AFTER UPDATE OF opened_at ON shifts
  WHEN OLD.opened_at IS NOT NEW.opened_at BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 0, l.variant_id, COUNT(*), b.m * SUM(l.qty),
         b.m * SUM(l.net_total), b.m * SUM(l.cost_total), (b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.shift_id = NEW.id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.shift_id = NEW.id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, l.variant_id
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 1, COALESCE(p.category_id, -1), COUNT(*), b.m * SUM(l.qty),
         b.m * SUM(l.net_total), b.m * SUM(l.cost_total), (b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.shift_id = NEW.id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.shift_id = NEW.id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.category_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 2, COALESCE(p.brand_id, -1), COUNT(*), b.m * SUM(l.qty),
         b.m * SUM(l.net_total), b.m * SUM(l.cost_total), (b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.shift_id = NEW.id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.shift_id = NEW.id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.brand_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;

-- The lines' cost corrections of version 36. A write to what a correction
-- reads works out again, set-based, the rows of the lines it may touch:
-- their rows go and the parts of those lines alone come back. A stock row
-- that neither draws on a filled deficit nor comes from a batch with a
-- recorded cost change adds nothing to its line, so the till's stock rows
-- cost two index probes; the first cost change of a batch (or the last one
-- removed) brings in (or takes out) the batch's lines, later ones change
-- nothing; a batch's new cost reaches its lines only once it has a change.
-- A line moved to another invoice or variant is worked out again, and an
-- invoice's kind, status, shift and completion are copied to its rows. A
-- line goes only after its stock rows (their foreign key), which take its
-- row with them.
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_stock_insert AFTER INSERT ON invoice_line_stock
  WHEN ((NEW.deficit_id IS NOT NULL AND EXISTS (SELECT 1 FROM deficit_fills WHERE deficit_id = NEW.deficit_id)) OR EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = NEW.batch_id)) BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (NEW.line_id);
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (NEW.line_id) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (NEW.line_id) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_stock_delete AFTER DELETE ON invoice_line_stock
  WHEN ((OLD.deficit_id IS NOT NULL AND EXISTS (SELECT 1 FROM deficit_fills WHERE deficit_id = OLD.deficit_id)) OR EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = OLD.batch_id)) BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (OLD.line_id);
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (OLD.line_id) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (OLD.line_id) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_stock_update AFTER UPDATE ON invoice_line_stock
  WHEN ((OLD.deficit_id IS NOT NULL AND EXISTS (SELECT 1 FROM deficit_fills WHERE deficit_id = OLD.deficit_id)) OR EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = OLD.batch_id)) OR ((NEW.deficit_id IS NOT NULL AND EXISTS (SELECT 1 FROM deficit_fills WHERE deficit_id = NEW.deficit_id)) OR EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = NEW.batch_id)) BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (OLD.line_id, NEW.line_id);
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (OLD.line_id, NEW.line_id) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (OLD.line_id, NEW.line_id) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_fill_insert AFTER INSERT ON deficit_fills BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id = NEW.deficit_id);
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id = NEW.deficit_id) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id = NEW.deficit_id) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_fill_delete AFTER DELETE ON deficit_fills BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id = OLD.deficit_id);
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id = OLD.deficit_id) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id = OLD.deficit_id) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_fill_update AFTER UPDATE OF deficit_id, batch_id, qty ON deficit_fills BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id IN (OLD.deficit_id, NEW.deficit_id));
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id IN (OLD.deficit_id, NEW.deficit_id)) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id IN (OLD.deficit_id, NEW.deficit_id)) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_deficit_cost AFTER UPDATE OF unit_cost_piasters ON stock_deficits
  WHEN OLD.unit_cost_piasters IS NOT NEW.unit_cost_piasters AND EXISTS (SELECT 1 FROM deficit_fills WHERE deficit_id = NEW.id) BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id = NEW.id);
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id = NEW.id) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id = NEW.id) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_batch_cost AFTER UPDATE OF cost_piasters ON batches
  WHEN OLD.cost_piasters IS NOT NEW.cost_piasters BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id = NEW.id AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = NEW.id) UNION ALL SELECT s.line_id FROM deficit_fills f CROSS JOIN invoice_line_stock s ON s.deficit_id = f.deficit_id WHERE f.batch_id = NEW.id);
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id = NEW.id AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = NEW.id) UNION ALL SELECT s.line_id FROM deficit_fills f CROSS JOIN invoice_line_stock s ON s.deficit_id = f.deficit_id WHERE f.batch_id = NEW.id) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id = NEW.id AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = NEW.id) UNION ALL SELECT s.line_id FROM deficit_fills f CROSS JOIN invoice_line_stock s ON s.deficit_id = f.deficit_id WHERE f.batch_id = NEW.id) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_change_insert AFTER INSERT ON batch_cost_changes
  WHEN NOT EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = NEW.batch_id AND id <> NEW.id) BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id = NEW.batch_id);
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id = NEW.batch_id) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id = NEW.batch_id) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_change_delete AFTER DELETE ON batch_cost_changes
  WHEN NOT EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = OLD.batch_id) BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id = OLD.batch_id);
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id = OLD.batch_id) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id = OLD.batch_id) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_change_update AFTER UPDATE OF batch_id ON batch_cost_changes
  WHEN OLD.batch_id IS NOT NEW.batch_id BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id IN (OLD.batch_id, NEW.batch_id));
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id IN (OLD.batch_id, NEW.batch_id)) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id IN (OLD.batch_id, NEW.batch_id)) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_line_update AFTER UPDATE OF invoice_id, variant_id ON invoice_lines
  WHEN OLD.invoice_id IS NOT NEW.invoice_id OR OLD.variant_id IS NOT NEW.variant_id BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (NEW.id);
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (NEW.id) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (NEW.id) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_invoice_update AFTER UPDATE OF kind, status, shift_id, completed_at ON invoices
  WHEN OLD.kind IS NOT NEW.kind OR OLD.status IS NOT NEW.status OR OLD.shift_id IS NOT NEW.shift_id OR OLD.completed_at IS NOT NEW.completed_at BEGIN
  UPDATE line_cost_fixes SET kind = NEW.kind, status = NEW.status, shift_id = NEW.shift_id,
    completed_at = NEW.completed_at WHERE invoice_id = NEW.id;
END;

-- Each variant's last sale (version 38), the dead stock's "not sold since".
-- A sale that completes moves its variants' time forward; anything that can
-- take a sale back (an invoice that stops being a completed sale or moves
-- back in time, a line removed from or moved off a completed sale) works
-- the variant's time out again from its lines. Open carts' lines touch
-- nothing.
CREATE TRIGGER IF NOT EXISTS variant_last_sales_variant_insert AFTER INSERT ON variants BEGIN
  INSERT OR IGNORE INTO variant_last_sales (variant_id, sold_at) VALUES (NEW.id, NULL);
END;
CREATE TRIGGER IF NOT EXISTS variant_last_sales_variant_delete AFTER DELETE ON variants BEGIN
  DELETE FROM variant_last_sales WHERE variant_id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS variant_last_sales_invoice_sold AFTER UPDATE OF status, kind, completed_at ON invoices
  WHEN NEW.status = 'completed' AND NEW.kind = 'sale' AND NEW.completed_at IS NOT NULL BEGIN
  UPDATE variant_last_sales SET sold_at = NEW.completed_at
    WHERE variant_id IN (SELECT variant_id FROM invoice_lines WHERE invoice_id = NEW.id)
      AND (sold_at IS NULL OR sold_at < NEW.completed_at);
END;
CREATE TRIGGER IF NOT EXISTS variant_last_sales_invoice_unsold AFTER UPDATE OF status, kind, completed_at ON invoices
  WHEN OLD.status = 'completed' AND OLD.kind = 'sale' AND OLD.completed_at IS NOT NULL
    AND NOT (NEW.status = 'completed' AND NEW.kind = 'sale' AND NEW.completed_at IS NOT NULL
             AND NEW.completed_at >= OLD.completed_at) BEGIN
  UPDATE variant_last_sales SET sold_at = (
      SELECT MAX(i.completed_at) FROM invoice_lines l INDEXED BY invoice_lines_variant
      CROSS JOIN invoices i ON i.id = l.invoice_id
      WHERE l.variant_id = variant_last_sales.variant_id AND i.kind = 'sale' AND i.status = 'completed')
    WHERE variant_id IN (SELECT variant_id FROM invoice_lines WHERE invoice_id = NEW.id);
END;
CREATE TRIGGER IF NOT EXISTS variant_last_sales_line_insert AFTER INSERT ON invoice_lines
  WHEN EXISTS (SELECT 1 FROM invoices WHERE id = NEW.invoice_id AND status = 'completed' AND kind = 'sale'
               AND completed_at IS NOT NULL) BEGIN
  UPDATE variant_last_sales SET sold_at = (SELECT completed_at FROM invoices WHERE id = NEW.invoice_id)
    WHERE variant_id = NEW.variant_id
      AND (sold_at IS NULL OR sold_at < (SELECT completed_at FROM invoices WHERE id = NEW.invoice_id));
END;
CREATE TRIGGER IF NOT EXISTS variant_last_sales_line_delete AFTER DELETE ON invoice_lines
  WHEN NOT EXISTS (SELECT 1 FROM invoices WHERE id = OLD.invoice_id
                   AND NOT (status = 'completed' AND kind = 'sale')) BEGIN
  UPDATE variant_last_sales SET sold_at = (
      SELECT MAX(i.completed_at) FROM invoice_lines l INDEXED BY invoice_lines_variant
      CROSS JOIN invoices i ON i.id = l.invoice_id
      WHERE l.variant_id = OLD.variant_id AND i.kind = 'sale' AND i.status = 'completed')
    WHERE variant_id = OLD.variant_id;
END;
CREATE TRIGGER IF NOT EXISTS variant_last_sales_line_move AFTER UPDATE OF invoice_id, variant_id ON invoice_lines BEGIN
  UPDATE variant_last_sales SET sold_at = (
      SELECT MAX(i.completed_at) FROM invoice_lines l INDEXED BY invoice_lines_variant
      CROSS JOIN invoices i ON i.id = l.invoice_id
      WHERE l.variant_id = variant_last_sales.variant_id AND i.kind = 'sale' AND i.status = 'completed')
    WHERE variant_id IN (OLD.variant_id, NEW.variant_id);
END;

-- The sales report's kept totals of version 43, folded later (version 44):
-- a completed invoice counts in the kept hours, or has its id among the rows
-- not folded yet, never both. The pay's completion writes its id and no
-- more; a write that changes what a folded invoice counts or where takes its
-- share out of the kept rows and writes its id, and the fold puts in what
-- it counts then. A payment of a folded invoice moves its method's rows as
-- before; one of an invoice not folded yet waits for the fold.
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_insert AFTER INSERT ON invoices
  WHEN NEW.status = 'completed' BEGIN
  INSERT OR IGNORE INTO sales_hour_pending (invoice_id) VALUES (NEW.id);
END;
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_completed
  AFTER UPDATE OF status ON invoices
  WHEN OLD.status IS NOT 'completed' AND NEW.status = 'completed' BEGIN
  INSERT OR IGNORE INTO sales_hour_pending (invoice_id) VALUES (NEW.id);
END;
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_changed
  AFTER UPDATE OF status, kind, shift_id, completed_at, total, discount_total, cost_total, credit_amount,
    completed_by, created_by ON invoices
  WHEN OLD.status = 'completed' AND (OLD.status IS NOT NEW.status OR OLD.kind IS NOT NEW.kind OR OLD.shift_id IS NOT NEW.shift_id OR OLD.completed_at IS NOT NEW.completed_at OR OLD.total IS NOT NEW.total OR OLD.discount_total IS NOT NEW.discount_total OR OLD.cost_total IS NOT NEW.cost_total OR OLD.credit_amount IS NOT NEW.credit_amount OR OLD.completed_by IS NOT NEW.completed_by OR OLD.created_by IS NOT NEW.created_by) BEGIN
  INSERT INTO sales_hour_totals (basis, hour, cashier, sale, count, total, discount, cost, credit, last_id)
  SELECT p.basis, p.hour, COALESCE(OLD.completed_by, OLD.created_by, 0), OLD.kind = 'sale', -1,
         -OLD.total, -OLD.discount_total, -OLD.cost_total, -OLD.credit_amount, 0
  FROM (SELECT 0 AS basis, substr(s.opened_at, 1, 13) AS hour FROM shifts s
        WHERE s.id = OLD.shift_id AND s.opened_at IS NOT NULL
        UNION ALL SELECT 1, substr(OLD.completed_at, 1, 13)
        WHERE OLD.kind IN ('sale', 'return') AND OLD.completed_at IS NOT NULL) p
  WHERE NOT EXISTS (SELECT 1 FROM sales_hour_pending WHERE invoice_id = OLD.id)
  ON CONFLICT DO UPDATE SET count = count + excluded.count, total = total + excluded.total,
    discount = discount + excluded.discount, cost = cost + excluded.cost,
    credit = credit + excluded.credit, last_id = max(last_id, excluded.last_id);
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT p.basis, p.hour, q.method, -SUM(CASE WHEN OLD.kind = 'sale' THEN q.amount ELSE 0 END),
         -SUM(CASE WHEN OLD.kind = 'return' THEN q.amount ELSE 0 END), -count(*)
  FROM (SELECT 0 AS basis, substr(s.opened_at, 1, 13) AS hour FROM shifts s
        WHERE s.id = OLD.shift_id AND s.opened_at IS NOT NULL
        UNION ALL SELECT 1, substr(OLD.completed_at, 1, 13)
        WHERE OLD.kind IN ('sale', 'return') AND OLD.completed_at IS NOT NULL) p
  CROSS JOIN (SELECT method, amount FROM payments WHERE invoice_id = OLD.id
              UNION ALL SELECT method, amount FROM sale_edit_payments WHERE invoice_id = OLD.id) q
  WHERE NOT EXISTS (SELECT 1 FROM sales_hour_pending WHERE invoice_id = OLD.id) GROUP BY 1, 2, 3
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
  INSERT OR IGNORE INTO sales_hour_pending (invoice_id) SELECT NEW.id WHERE NEW.status = 'completed';
END;
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_delete AFTER DELETE ON invoices
  WHEN OLD.status = 'completed' BEGIN
  INSERT INTO sales_hour_totals (basis, hour, cashier, sale, count, total, discount, cost, credit, last_id)
  SELECT p.basis, p.hour, COALESCE(OLD.completed_by, OLD.created_by, 0), OLD.kind = 'sale', -1,
         -OLD.total, -OLD.discount_total, -OLD.cost_total, -OLD.credit_amount, 0
  FROM (SELECT 0 AS basis, substr(s.opened_at, 1, 13) AS hour FROM shifts s
        WHERE s.id = OLD.shift_id AND s.opened_at IS NOT NULL
        UNION ALL SELECT 1, substr(OLD.completed_at, 1, 13)
        WHERE OLD.kind IN ('sale', 'return') AND OLD.completed_at IS NOT NULL) p
  WHERE NOT EXISTS (SELECT 1 FROM sales_hour_pending WHERE invoice_id = OLD.id)
  ON CONFLICT DO UPDATE SET count = count + excluded.count, total = total + excluded.total,
    discount = discount + excluded.discount, cost = cost + excluded.cost,
    credit = credit + excluded.credit, last_id = max(last_id, excluded.last_id);
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT p.basis, p.hour, q.method, -SUM(CASE WHEN OLD.kind = 'sale' THEN q.amount ELSE 0 END),
         -SUM(CASE WHEN OLD.kind = 'return' THEN q.amount ELSE 0 END), -count(*)
  FROM (SELECT 0 AS basis, substr(s.opened_at, 1, 13) AS hour FROM shifts s
        WHERE s.id = OLD.shift_id AND s.opened_at IS NOT NULL
        UNION ALL SELECT 1, substr(OLD.completed_at, 1, 13)
        WHERE OLD.kind IN ('sale', 'return') AND OLD.completed_at IS NOT NULL) p
  CROSS JOIN (SELECT method, amount FROM payments WHERE invoice_id = OLD.id
              UNION ALL SELECT method, amount FROM sale_edit_payments WHERE invoice_id = OLD.id) q
  WHERE NOT EXISTS (SELECT 1 FROM sales_hour_pending WHERE invoice_id = OLD.id) GROUP BY 1, 2, 3
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
  DELETE FROM sales_hour_pending WHERE invoice_id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_payments_insert AFTER INSERT ON payments BEGIN
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT 0, substr(s.opened_at, 1, 13), NEW.method, CASE WHEN i.kind = 'sale' THEN NEW.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN NEW.amount ELSE 0 END, 1
  FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
  WHERE i.id = NEW.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id) AND s.opened_at IS NOT NULL
  UNION ALL
  SELECT 1, substr(i.completed_at, 1, 13), NEW.method, CASE WHEN i.kind = 'sale' THEN NEW.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN NEW.amount ELSE 0 END, 1
  FROM invoices i WHERE i.id = NEW.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)
    AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
END;
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_payments_update AFTER UPDATE OF invoice_id, method, amount ON payments BEGIN
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT 0, substr(s.opened_at, 1, 13), OLD.method, CASE WHEN i.kind = 'sale' THEN -OLD.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN -OLD.amount ELSE 0 END, -1
  FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
  WHERE i.id = OLD.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id) AND s.opened_at IS NOT NULL
  UNION ALL
  SELECT 1, substr(i.completed_at, 1, 13), OLD.method, CASE WHEN i.kind = 'sale' THEN -OLD.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN -OLD.amount ELSE 0 END, -1
  FROM invoices i WHERE i.id = OLD.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)
    AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT 0, substr(s.opened_at, 1, 13), NEW.method, CASE WHEN i.kind = 'sale' THEN NEW.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN NEW.amount ELSE 0 END, 1
  FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
  WHERE i.id = NEW.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id) AND s.opened_at IS NOT NULL
  UNION ALL
  SELECT 1, substr(i.completed_at, 1, 13), NEW.method, CASE WHEN i.kind = 'sale' THEN NEW.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN NEW.amount ELSE 0 END, 1
  FROM invoices i WHERE i.id = NEW.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)
    AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
END;
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_payments_delete AFTER DELETE ON payments BEGIN
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT 0, substr(s.opened_at, 1, 13), OLD.method, CASE WHEN i.kind = 'sale' THEN -OLD.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN -OLD.amount ELSE 0 END, -1
  FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
  WHERE i.id = OLD.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id) AND s.opened_at IS NOT NULL
  UNION ALL
  SELECT 1, substr(i.completed_at, 1, 13), OLD.method, CASE WHEN i.kind = 'sale' THEN -OLD.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN -OLD.amount ELSE 0 END, -1
  FROM invoices i WHERE i.id = OLD.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)
    AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
END;
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_sale_edit_payments_insert AFTER INSERT ON sale_edit_payments BEGIN
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT 0, substr(s.opened_at, 1, 13), NEW.method, CASE WHEN i.kind = 'sale' THEN NEW.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN NEW.amount ELSE 0 END, 1
  FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
  WHERE i.id = NEW.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id) AND s.opened_at IS NOT NULL
  UNION ALL
  SELECT 1, substr(i.completed_at, 1, 13), NEW.method, CASE WHEN i.kind = 'sale' THEN NEW.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN NEW.amount ELSE 0 END, 1
  FROM invoices i WHERE i.id = NEW.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)
    AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
END;
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_sale_edit_payments_update AFTER UPDATE OF invoice_id, method, amount ON sale_edit_payments BEGIN
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT 0, substr(s.opened_at, 1, 13), OLD.method, CASE WHEN i.kind = 'sale' THEN -OLD.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN -OLD.amount ELSE 0 END, -1
  FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
  WHERE i.id = OLD.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id) AND s.opened_at IS NOT NULL
  UNION ALL
  SELECT 1, substr(i.completed_at, 1, 13), OLD.method, CASE WHEN i.kind = 'sale' THEN -OLD.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN -OLD.amount ELSE 0 END, -1
  FROM invoices i WHERE i.id = OLD.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)
    AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT 0, substr(s.opened_at, 1, 13), NEW.method, CASE WHEN i.kind = 'sale' THEN NEW.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN NEW.amount ELSE 0 END, 1
  FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
  WHERE i.id = NEW.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id) AND s.opened_at IS NOT NULL
  UNION ALL
  SELECT 1, substr(i.completed_at, 1, 13), NEW.method, CASE WHEN i.kind = 'sale' THEN NEW.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN NEW.amount ELSE 0 END, 1
  FROM invoices i WHERE i.id = NEW.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)
    AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
END;
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_sale_edit_payments_delete AFTER DELETE ON sale_edit_payments BEGIN
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT 0, substr(s.opened_at, 1, 13), OLD.method, CASE WHEN i.kind = 'sale' THEN -OLD.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN -OLD.amount ELSE 0 END, -1
  FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
  WHERE i.id = OLD.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id) AND s.opened_at IS NOT NULL
  UNION ALL
  SELECT 1, substr(i.completed_at, 1, 13), OLD.method, CASE WHEN i.kind = 'sale' THEN -OLD.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN -OLD.amount ELSE 0 END, -1
  FROM invoices i WHERE i.id = OLD.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)
    AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
END;
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_shift_opened AFTER UPDATE OF opened_at ON shifts
  WHEN OLD.opened_at IS NOT NEW.opened_at BEGIN
  INSERT INTO sales_hour_totals (basis, hour, cashier, sale, count, total, discount, cost, credit, last_id)
  SELECT 0, substr(OLD.opened_at, 1, 13), COALESCE(i.completed_by, i.created_by, 0), i.kind = 'sale',
         -count(*), -SUM(i.total), -SUM(i.discount_total), -SUM(i.cost_total), -SUM(i.credit_amount), 0
  FROM invoices i WHERE i.shift_id = NEW.id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id) AND OLD.opened_at IS NOT NULL
  GROUP BY 3, 4
  ON CONFLICT DO UPDATE SET count = count + excluded.count, total = total + excluded.total,
    discount = discount + excluded.discount, cost = cost + excluded.cost,
    credit = credit + excluded.credit, last_id = max(last_id, excluded.last_id);
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT 0, substr(OLD.opened_at, 1, 13), q.method, -SUM(CASE WHEN q.kind = 'sale' THEN q.amount ELSE 0 END),
         -SUM(CASE WHEN q.kind = 'return' THEN q.amount ELSE 0 END), -count(*)
  FROM (SELECT i.kind AS kind, y.method AS method, y.amount AS amount FROM invoices i
        CROSS JOIN payments y ON y.invoice_id = i.id WHERE i.shift_id = NEW.id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)
        UNION ALL SELECT i.kind, y.method, y.amount FROM invoices i
        CROSS JOIN sale_edit_payments y ON y.invoice_id = i.id WHERE i.shift_id = NEW.id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)) q
  WHERE OLD.opened_at IS NOT NULL GROUP BY 3
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
  INSERT INTO sales_hour_totals (basis, hour, cashier, sale, count, total, discount, cost, credit, last_id)
  SELECT 0, substr(NEW.opened_at, 1, 13), COALESCE(i.completed_by, i.created_by, 0), i.kind = 'sale',
         count(*), SUM(i.total), SUM(i.discount_total), SUM(i.cost_total), SUM(i.credit_amount), MAX(i.id)
  FROM invoices i WHERE i.shift_id = NEW.id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id) AND NEW.opened_at IS NOT NULL
  GROUP BY 3, 4
  ON CONFLICT DO UPDATE SET count = count + excluded.count, total = total + excluded.total,
    discount = discount + excluded.discount, cost = cost + excluded.cost,
    credit = credit + excluded.credit, last_id = max(last_id, excluded.last_id);
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT 0, substr(NEW.opened_at, 1, 13), q.method, SUM(CASE WHEN q.kind = 'sale' THEN q.amount ELSE 0 END),
         SUM(CASE WHEN q.kind = 'return' THEN q.amount ELSE 0 END), count(*)
  FROM (SELECT i.kind AS kind, y.method AS method, y.amount AS amount FROM invoices i
        CROSS JOIN payments y ON y.invoice_id = i.id WHERE i.shift_id = NEW.id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)
        UNION ALL SELECT i.kind, y.method, y.amount FROM invoices i
        CROSS JOIN sale_edit_payments y ON y.invoice_id = i.id WHERE i.shift_id = NEW.id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)) q
  WHERE NEW.opened_at IS NOT NULL GROUP BY 3
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
END;
