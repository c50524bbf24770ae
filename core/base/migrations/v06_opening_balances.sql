-- Debts from before the shop used the system: what a customer owes the
-- shop or what the shop owes a supplier. They are not invoices.

CREATE TABLE opening_balances (
  id INTEGER PRIMARY KEY,
  customer_id INTEGER REFERENCES customers(id),
  supplier_id INTEGER REFERENCES suppliers(id),
  amount INTEGER NOT NULL CHECK (amount > 0),
  as_of TEXT NOT NULL,
  at TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  user_id INTEGER REFERENCES users(id),
  user_name TEXT NOT NULL,
  -- Exactly one party.
  CHECK ((customer_id IS NULL) <> (supplier_id IS NULL))
) STRICT;

CREATE INDEX opening_balances_customer ON opening_balances (customer_id) WHERE customer_id IS NOT NULL;
CREATE INDEX opening_balances_supplier ON opening_balances (supplier_id) WHERE supplier_id IS NOT NULL;

CREATE TABLE opening_allocations (
  id INTEGER PRIMARY KEY,
  credit_id INTEGER NOT NULL REFERENCES customer_credits(id),
  opening_id INTEGER NOT NULL REFERENCES opening_balances(id),
  amount INTEGER NOT NULL CHECK (amount > 0),
  created_at TEXT NOT NULL
) STRICT;

CREATE INDEX opening_allocations_credit ON opening_allocations (credit_id);
CREATE INDEX opening_allocations_opening ON opening_allocations (opening_id);
