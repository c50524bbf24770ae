-- Version 17: a second (wholesale) price per variant and the price tier of an invoice.
ALTER TABLE variants ADD COLUMN wholesale_piasters INTEGER NOT NULL DEFAULT 0;

ALTER TABLE invoices ADD COLUMN price_tier TEXT NOT NULL DEFAULT 'retail'
  CHECK (price_tier IN ('retail', 'wholesale'));
