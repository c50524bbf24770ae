-- Version 33: an exchange credit paid out as cash is its own drawer movement.
-- The return keeps its shift and its exchange payment; the cash leaves the
-- drawer of the shift that releases it. amount is the cash paid (rounded to
-- the cash step), rounding the return's total less that cash.
CREATE TABLE exchange_releases (
  id INTEGER PRIMARY KEY,
  invoice_id INTEGER NOT NULL UNIQUE REFERENCES invoices(id),
  shift_id INTEGER NOT NULL REFERENCES shifts(id),
  amount INTEGER NOT NULL CHECK (amount >= 0),
  rounding INTEGER NOT NULL,
  device TEXT NOT NULL,
  user_id INTEGER REFERENCES users(id),
  user_name TEXT NOT NULL,
  at TEXT NOT NULL
) STRICT;

CREATE INDEX exchange_releases_shift ON exchange_releases (shift_id);
