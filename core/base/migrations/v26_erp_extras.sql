-- Version 26: cost centres, dunning letters with late fees, quotations and purchase orders.
-- A NULL cost_center_id anywhere means the default centre, the first one.
CREATE TABLE cost_centers (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1)),
  created_at TEXT NOT NULL
) STRICT;

INSERT INTO cost_centers (id, name, active, created_at) VALUES (1, 'المحل', 1, '2026-11-08T00:00:00.000Z');

ALTER TABLE expenses ADD COLUMN cost_center_id INTEGER REFERENCES cost_centers(id);
ALTER TABLE employees ADD COLUMN cost_center_id INTEGER REFERENCES cost_centers(id);
ALTER TABLE payroll_lines ADD COLUMN cost_center_id INTEGER REFERENCES cost_centers(id);
ALTER TABLE journal_lines ADD COLUMN cost_center_id INTEGER REFERENCES cost_centers(id);

-- A late fee is a charge on the customer's account, booked as other income.
ALTER TABLE opening_balances ADD COLUMN kind TEXT NOT NULL DEFAULT 'opening'
  CHECK (kind IN ('opening', 'late_fee'));

CREATE TABLE dunning_letters (
  id INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers(id),
  level INTEGER NOT NULL CHECK (level BETWEEN 1 AND 3),
  balance INTEGER NOT NULL,
  oldest_days INTEGER NOT NULL,
  fee INTEGER NOT NULL DEFAULT 0 CHECK (fee >= 0),
  fee_id INTEGER REFERENCES opening_balances(id),
  text TEXT NOT NULL,
  channel TEXT NOT NULL CHECK (channel IN ('whatsapp', 'print')),
  user_name TEXT NOT NULL,
  sent_at TEXT NOT NULL,
  response TEXT NOT NULL DEFAULT '',
  response_at TEXT
) STRICT;

CREATE INDEX dunning_letters_customer ON dunning_letters (customer_id, id);

CREATE TABLE quotations (
  id INTEGER PRIMARY KEY,
  number INTEGER NOT NULL UNIQUE,
  customer_id INTEGER REFERENCES customers(id),
  customer_name TEXT NOT NULL DEFAULT '',
  customer_phone TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL CHECK (status IN ('draft', 'sent', 'converted', 'cancelled')),
  valid_until TEXT,
  discount INTEGER NOT NULL DEFAULT 0 CHECK (discount >= 0),
  note TEXT NOT NULL DEFAULT '',
  invoice_id INTEGER REFERENCES invoices(id),
  created_by TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
) STRICT;

CREATE TABLE quotation_lines (
  id INTEGER PRIMARY KEY,
  quotation_id INTEGER NOT NULL REFERENCES quotations(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  variant_id INTEGER NOT NULL REFERENCES variants(id),
  description TEXT NOT NULL,
  qty INTEGER NOT NULL CHECK (qty > 0),
  unit_price INTEGER NOT NULL CHECK (unit_price >= 0)
) STRICT;

CREATE INDEX quotation_lines_quotation ON quotation_lines (quotation_id, position);

CREATE TABLE purchase_orders (
  id INTEGER PRIMARY KEY,
  number INTEGER NOT NULL UNIQUE,
  supplier_id INTEGER NOT NULL REFERENCES suppliers(id),
  status TEXT NOT NULL CHECK (status IN ('draft', 'sent', 'received', 'cancelled')),
  expected_date TEXT,
  note TEXT NOT NULL DEFAULT '',
  purchase_id INTEGER REFERENCES purchases(id),
  created_by TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
) STRICT;

CREATE TABLE purchase_order_lines (
  id INTEGER PRIMARY KEY,
  order_id INTEGER NOT NULL REFERENCES purchase_orders(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  variant_id INTEGER NOT NULL REFERENCES variants(id),
  description TEXT NOT NULL,
  qty INTEGER NOT NULL CHECK (qty > 0),
  unit_cost INTEGER NOT NULL CHECK (unit_cost >= 0)
) STRICT;

CREATE INDEX purchase_order_lines_order ON purchase_order_lines (order_id, position);
