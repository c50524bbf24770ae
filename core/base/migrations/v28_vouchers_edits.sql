-- Version 28: vouchers, the record of edits to saved invoices, and the money of sale edits.
-- tarvo: rebuilds tables (runs with foreign keys off, checked before commit)

-- Money paid out to a customer and money a supplier pays back become balance entries, so
-- balances, statements, aging and allocations treat them like any other debt. The CHECK on
-- kind cannot widen in place: the table is rebuilt with the same ids. The new table is renamed
-- onto the old name (never the old one away), so the children's references stay on
-- opening_balances.
CREATE TABLE opening_balances_new (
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
  kind TEXT NOT NULL DEFAULT 'opening' CHECK (kind IN ('opening', 'late_fee', 'payout', 'refund')),
  CHECK ((customer_id IS NULL) <> (supplier_id IS NULL))
) STRICT;

INSERT INTO opening_balances_new
  (id, customer_id, supplier_id, amount, as_of, at, note, created_at, user_id, user_name, kind)
SELECT id, customer_id, supplier_id, amount, as_of, at, note, created_at, user_id, user_name, kind
FROM opening_balances;

DROP TABLE opening_balances;
ALTER TABLE opening_balances_new RENAME TO opening_balances;

CREATE INDEX opening_balances_customer ON opening_balances (customer_id) WHERE customer_id IS NOT NULL;
CREATE INDEX opening_balances_supplier ON opening_balances (supplier_id) WHERE supplier_id IS NOT NULL;

CREATE TABLE vouchers (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('receipt', 'payment')),
  number INTEGER NOT NULL,
  customer_id INTEGER REFERENCES customers(id),
  supplier_id INTEGER REFERENCES suppliers(id),
  amount INTEGER NOT NULL CHECK (amount > 0),
  method TEXT NOT NULL DEFAULT 'cash' CHECK (method IN ('cash', 'card', 'wallet')),
  source TEXT NOT NULL CHECK (source IN ('drawer', 'treasury')),
  shift_id INTEGER REFERENCES shifts(id),
  credit_id INTEGER REFERENCES customer_credits(id),
  supplier_payment_id INTEGER REFERENCES supplier_payments(id),
  entry_id INTEGER REFERENCES opening_balances(id),
  purchase_id INTEGER REFERENCES purchases(id),
  device TEXT NOT NULL,
  user_id INTEGER REFERENCES users(id),
  user_name TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  request_key TEXT UNIQUE,
  created_at TEXT NOT NULL,
  UNIQUE (kind, number),
  CHECK ((customer_id IS NULL) <> (supplier_id IS NULL))
) STRICT;

CREATE INDEX vouchers_created ON vouchers (created_at);
CREATE INDEX vouchers_shift ON vouchers (shift_id);

-- Earlier customer payments become receipts, numbered oldest first.
INSERT INTO vouchers
  (kind, number, customer_id, amount, method, source, shift_id, credit_id,
   device, user_id, user_name, note, created_at)
SELECT 'receipt', ROW_NUMBER() OVER (ORDER BY created_at, id), customer_id, amount,
       COALESCE(method, 'cash'), 'drawer', shift_id, id, device, user_id, user_name, note, created_at
FROM customer_credits
WHERE kind = 'payment'
ORDER BY created_at, id;

-- Earlier supplier payments not made together with a purchase become payments, numbered alike.
INSERT INTO vouchers
  (kind, number, supplier_id, amount, source, shift_id, supplier_payment_id,
   device, user_id, user_name, note, created_at)
SELECT 'payment', ROW_NUMBER() OVER (ORDER BY created_at, id), supplier_id, amount,
       source, shift_id, id, device, user_id, user_name, note, created_at
FROM supplier_payments
WHERE purchase_id IS NULL
ORDER BY created_at, id;

-- The counters continue after the numbers given above.
INSERT OR REPLACE INTO settings (key, value)
SELECT 'voucher.next_receipt', CAST(COALESCE(MAX(number), 0) + 1 AS TEXT) FROM vouchers WHERE kind = 'receipt';
INSERT OR REPLACE INTO settings (key, value)
SELECT 'voucher.next_payment', CAST(COALESCE(MAX(number), 0) + 1 AS TEXT) FROM vouchers WHERE kind = 'payment';

CREATE TABLE invoice_edits (
  id INTEGER PRIMARY KEY,
  invoice_id INTEGER REFERENCES invoices(id),
  purchase_id INTEGER REFERENCES purchases(id),
  total_before INTEGER NOT NULL,
  total_after INTEGER NOT NULL,
  before TEXT NOT NULL,
  after TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  shift_id INTEGER REFERENCES shifts(id),
  device TEXT NOT NULL,
  user_id INTEGER REFERENCES users(id),
  user_name TEXT NOT NULL,
  at TEXT NOT NULL,
  CHECK ((invoice_id IS NULL) <> (purchase_id IS NULL))
) STRICT;

CREATE INDEX invoice_edits_invoice ON invoice_edits (invoice_id);
CREATE INDEX invoice_edits_purchase ON invoice_edits (purchase_id);

-- Positive: taken into the editor's drawer that day; negative: given back. The sale's own
-- payments stay as they were, so a day already closed never changes.
CREATE TABLE sale_edit_payments (
  id INTEGER PRIMARY KEY,
  edit_id INTEGER NOT NULL REFERENCES invoice_edits(id),
  invoice_id INTEGER NOT NULL REFERENCES invoices(id),
  method TEXT NOT NULL CHECK (method IN ('cash', 'card', 'wallet', 'credit')),
  amount INTEGER NOT NULL CHECK (amount <> 0),
  shift_id INTEGER REFERENCES shifts(id),
  at TEXT NOT NULL
) STRICT;

CREATE INDEX sale_edit_payments_invoice ON sale_edit_payments (invoice_id);
CREATE INDEX sale_edit_payments_shift ON sale_edit_payments (shift_id);
