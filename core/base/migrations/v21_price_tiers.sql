-- Version 21: three price tiers (retail, half-wholesale, wholesale). invoices.price_tier's
-- two-value CHECK cannot widen without rebuilding the table everything points at, so a new
-- column carries the tier from now on.
ALTER TABLE variants ADD COLUMN half_wholesale_piasters INTEGER NOT NULL DEFAULT 0;

ALTER TABLE customers ADD COLUMN price_tier TEXT NOT NULL DEFAULT 'retail'
  CHECK (price_tier IN ('retail', 'half_wholesale', 'wholesale'));

ALTER TABLE invoices ADD COLUMN pricing TEXT NOT NULL DEFAULT 'retail'
  CHECK (pricing IN ('retail', 'half_wholesale', 'wholesale'));

UPDATE invoices SET pricing = price_tier;
