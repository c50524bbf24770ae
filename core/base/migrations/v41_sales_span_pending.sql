-- Version 41: what the grouped sales' kept rows of version 37 have yet to
-- take in. A change to the sales writes its share here, by the day (the
-- first ten characters of the instant, or the whole of a shorter one) and
-- keyed as the kept rows; a fold adds these rows to the year, month and
-- (for categories and brands) day rows they fall in and deletes them in one
-- transaction, so the kept rows and these together always sum the lines.
-- The change then costs a few rows of a small table, not a climb down the
-- years' rows. The triggers that write here live in speed.sql; those of
-- version 37 go.
CREATE TABLE sales_span_pending (
  basis INTEGER NOT NULL,
  grp INTEGER NOT NULL,
  span TEXT NOT NULL,
  key INTEGER NOT NULL,
  lines INTEGER NOT NULL,
  qty INTEGER NOT NULL,
  net INTEGER NOT NULL,
  cost INTEGER NOT NULL,
  sales INTEGER NOT NULL,
  PRIMARY KEY (basis, grp, span, key)
) STRICT, WITHOUT ROWID;
DROP TRIGGER IF EXISTS sales_span_groups_invoice_insert;
DROP TRIGGER IF EXISTS sales_span_groups_invoice_before_update;
DROP TRIGGER IF EXISTS sales_span_groups_invoice_after_update;
DROP TRIGGER IF EXISTS sales_span_groups_invoice_delete;
DROP TRIGGER IF EXISTS sales_span_groups_line_insert;
DROP TRIGGER IF EXISTS sales_span_groups_line_update;
DROP TRIGGER IF EXISTS sales_span_groups_line_delete;
DROP TRIGGER IF EXISTS sales_span_groups_product_category_before;
DROP TRIGGER IF EXISTS sales_span_groups_product_category_after;
DROP TRIGGER IF EXISTS sales_span_groups_product_brand_before;
DROP TRIGGER IF EXISTS sales_span_groups_product_brand_after;
DROP TRIGGER IF EXISTS sales_span_groups_variant_product_before;
DROP TRIGGER IF EXISTS sales_span_groups_variant_product_after;
DROP TRIGGER IF EXISTS sales_span_groups_shift_opened_before;
DROP TRIGGER IF EXISTS sales_span_groups_shift_opened_after;
