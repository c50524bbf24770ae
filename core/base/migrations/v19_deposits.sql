-- Version 19: reservation deposits and their drawer ledger.
ALTER TABLE invoices ADD COLUMN deposit INTEGER NOT NULL DEFAULT 0 CHECK (deposit >= 0);

CREATE TABLE deposits (
  id INTEGER PRIMARY KEY,
  invoice_id INTEGER NOT NULL REFERENCES invoices(id),
  kind TEXT NOT NULL CHECK (kind IN ('received', 'refunded', 'kept')),
  amount INTEGER NOT NULL CHECK (amount > 0),
  shift_id INTEGER REFERENCES shifts(id),
  device TEXT NOT NULL,
  user_id INTEGER REFERENCES users(id),
  user_name TEXT NOT NULL,
  at TEXT NOT NULL
) STRICT;

CREATE INDEX deposits_shift ON deposits (shift_id);
