-- Version 29: a customer's phone becomes optional; a phone still belongs to one customer only.
-- tarvo: rebuilds tables (runs with foreign keys off, checked before commit)

-- The empty text means no phone. The UNIQUE on phone moves to a partial index so any number
-- of customers can go without one.
CREATE TABLE customers_new (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  phone TEXT NOT NULL DEFAULT '',
  search_text TEXT NOT NULL DEFAULT '',
  credit_limit INTEGER CHECK (credit_limit IS NULL OR credit_limit >= 0),
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  price_tier TEXT NOT NULL DEFAULT 'retail' CHECK (price_tier IN ('retail', 'half_wholesale', 'wholesale'))
) STRICT;

INSERT INTO customers_new
  (id, name, phone, search_text, credit_limit, note, created_at, updated_at, price_tier)
SELECT id, name, phone, search_text, credit_limit, note, created_at, updated_at, price_tier
FROM customers;

DROP TABLE customers;
ALTER TABLE customers_new RENAME TO customers;

CREATE UNIQUE INDEX customers_phone ON customers (phone) WHERE phone <> '';
