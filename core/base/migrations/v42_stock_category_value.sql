-- Version 42: the stock valuation by category kept beside each variant's
-- kept stock (version 31), so the valuation and the treasury's stock read a
-- row a category instead of every variant. A variant counts while it holds
-- stock: its quantity, its value at cost and its quantity at its price, under
-- its product's category (0 for a product without one). The triggers that
-- keep it live in speed.sql.
CREATE TABLE stock_category_value (
  category_id INTEGER PRIMARY KEY,
  qty INTEGER NOT NULL,
  value INTEGER NOT NULL,
  retail_value INTEGER NOT NULL
) STRICT;
INSERT INTO stock_category_value (category_id, qty, value, retail_value)
  SELECT COALESCE(p.category_id, 0), SUM(k.qty), SUM(k.value), SUM(k.qty * v.price_piasters)
  FROM stock_variant_value k
  JOIN variants v ON v.id = k.variant_id
  JOIN products p ON p.id = v.product_id
  WHERE k.qty > 0
  GROUP BY 1;
