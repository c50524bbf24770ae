-- Version 30: opening balances in both directions, and the record of imports.
-- tarvo: rebuilds tables (runs with foreign keys off, checked before commit)

-- A customer the shop owes gets a credit of kind 'opening'; a supplier who owes the shop gets a
-- payment with source 'opening'. Neither moves money, so neither has a method, a drawer, an
-- invoice or a purchase. as_of (the Cairo date) and at (its UTC start) are set for openings
-- only. Existing rows keep their meaning and ids.
CREATE TABLE customer_credits_new (
  id INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers(id),
  kind TEXT NOT NULL CHECK (kind IN ('payment', 'return', 'opening')),
  amount INTEGER NOT NULL CHECK (amount > 0),
  method TEXT CHECK (method IN ('cash', 'card', 'wallet')),
  invoice_id INTEGER REFERENCES invoices(id),
  shift_id INTEGER REFERENCES shifts(id),
  device TEXT NOT NULL,
  user_id INTEGER REFERENCES users(id),
  user_name TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  request_key TEXT UNIQUE,
  created_at TEXT NOT NULL,
  as_of TEXT,
  at TEXT,
  CHECK ((kind = 'opening') = (as_of IS NOT NULL AND at IS NOT NULL)),
  CHECK (kind <> 'opening' OR (method IS NULL AND shift_id IS NULL AND invoice_id IS NULL))
) STRICT;

INSERT INTO customer_credits_new
  (id, customer_id, kind, amount, method, invoice_id, shift_id, device, user_id, user_name, note,
   request_key, created_at, as_of, at)
SELECT id, customer_id, kind, amount, method, invoice_id, shift_id, device, user_id, user_name, note,
       request_key, created_at, NULL, NULL
FROM customer_credits;

DROP TABLE customer_credits;
ALTER TABLE customer_credits_new RENAME TO customer_credits;

CREATE INDEX customer_credits_customer ON customer_credits (customer_id, id);
CREATE INDEX customer_credits_shift ON customer_credits (shift_id);

CREATE TABLE supplier_payments_new (
  id INTEGER PRIMARY KEY,
  supplier_id INTEGER NOT NULL REFERENCES suppliers(id),
  amount INTEGER NOT NULL CHECK (amount > 0),
  source TEXT NOT NULL CHECK (source IN ('drawer', 'treasury', 'opening')),
  purchase_id INTEGER REFERENCES purchases(id),
  shift_id INTEGER REFERENCES shifts(id),
  device TEXT NOT NULL,
  user_id INTEGER REFERENCES users(id),
  user_name TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  request_key TEXT UNIQUE,
  created_at TEXT NOT NULL,
  as_of TEXT,
  at TEXT,
  CHECK ((source = 'opening') = (as_of IS NOT NULL AND at IS NOT NULL)),
  CHECK (source <> 'opening' OR (purchase_id IS NULL AND shift_id IS NULL))
) STRICT;

INSERT INTO supplier_payments_new
  (id, supplier_id, amount, source, purchase_id, shift_id, device, user_id, user_name, note,
   request_key, created_at, as_of, at)
SELECT id, supplier_id, amount, source, purchase_id, shift_id, device, user_id, user_name, note,
       request_key, created_at, NULL, NULL
FROM supplier_payments;

DROP TABLE supplier_payments;
ALTER TABLE supplier_payments_new RENAME TO supplier_payments;

CREATE INDEX supplier_payments_supplier ON supplier_payments (supplier_id, id);
CREATE INDEX supplier_payments_shift ON supplier_payments (shift_id);

-- The same file, known by the SHA-256 of its bytes, is refused a second time.
CREATE TABLE imports (
  id INTEGER PRIMARY KEY,
  sha256 TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL CHECK (kind IN ('items', 'customers', 'suppliers')),
  file_name TEXT NOT NULL,
  summary TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  user_id INTEGER REFERENCES users(id),
  user_name TEXT NOT NULL
) STRICT;
