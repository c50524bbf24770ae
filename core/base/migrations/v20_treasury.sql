-- Version 20: the treasury with the partners, and the money source 'outside' renamed 'treasury'.
CREATE TABLE partners (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  phone TEXT NOT NULL DEFAULT '',
  share_bps INTEGER NOT NULL CHECK (share_bps BETWEEN 0 AND 10000),
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
) STRICT;

CREATE TABLE treasury_moves (
  id INTEGER PRIMARY KEY,
  at TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('capital_cash', 'capital_goods', 'withdrawal', 'drawer_in', 'drawer_out', 'adjustment')),
  amount INTEGER NOT NULL CHECK (amount > 0),
  cash_delta INTEGER NOT NULL,
  partner_id INTEGER REFERENCES partners(id),
  shift_id INTEGER REFERENCES shifts(id),
  device TEXT NOT NULL,
  user_id INTEGER REFERENCES users(id),
  user_name TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
) STRICT;

CREATE INDEX treasury_moves_at ON treasury_moves (at);
CREATE INDEX treasury_moves_partner ON treasury_moves (partner_id);

-- A CHECK cannot be altered in place, so both tables are rebuilt keeping their ids.
-- Nothing references either table yet, so this runs safely with foreign keys on.
CREATE TABLE supplier_payments_new (
  id INTEGER PRIMARY KEY,
  supplier_id INTEGER NOT NULL REFERENCES suppliers(id),
  amount INTEGER NOT NULL CHECK (amount > 0),
  source TEXT NOT NULL CHECK (source IN ('drawer', 'treasury')),
  purchase_id INTEGER REFERENCES purchases(id),
  shift_id INTEGER REFERENCES shifts(id),
  device TEXT NOT NULL,
  user_id INTEGER REFERENCES users(id),
  user_name TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  request_key TEXT UNIQUE,
  created_at TEXT NOT NULL
) STRICT;

INSERT INTO supplier_payments_new
  (id, supplier_id, amount, source, purchase_id, shift_id, device, user_id, user_name, note, request_key, created_at)
SELECT id, supplier_id, amount, CASE source WHEN 'drawer' THEN 'drawer' ELSE 'treasury' END,
       purchase_id, shift_id, device, user_id, user_name, note, request_key, created_at
FROM supplier_payments;

DROP TABLE supplier_payments;
ALTER TABLE supplier_payments_new RENAME TO supplier_payments;

CREATE INDEX supplier_payments_supplier ON supplier_payments (supplier_id, id);
CREATE INDEX supplier_payments_shift ON supplier_payments (shift_id);

CREATE TABLE expenses_new (
  id INTEGER PRIMARY KEY,
  at TEXT NOT NULL,
  category TEXT NOT NULL,
  amount INTEGER NOT NULL CHECK (amount > 0),
  source TEXT NOT NULL CHECK (source IN ('drawer', 'treasury')),
  shift_id INTEGER REFERENCES shifts(id),
  device TEXT NOT NULL,
  user_id INTEGER REFERENCES users(id),
  user_name TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
) STRICT;

INSERT INTO expenses_new
  (id, at, category, amount, source, shift_id, device, user_id, user_name, note, created_at)
SELECT id, at, category, amount, CASE source WHEN 'drawer' THEN 'drawer' ELSE 'treasury' END,
       shift_id, device, user_id, user_name, note, created_at
FROM expenses;

DROP TABLE expenses;
ALTER TABLE expenses_new RENAME TO expenses;

CREATE INDEX expenses_at ON expenses (at);
CREATE INDEX expenses_shift ON expenses (shift_id);
