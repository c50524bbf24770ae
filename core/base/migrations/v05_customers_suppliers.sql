-- Customers with credit, suppliers, purchases, supplier payments and
-- returns; products that carry an expiry date; returned goods that can go
-- back to the supplier.

ALTER TABLE products ADD COLUMN has_expiry INTEGER NOT NULL DEFAULT 0 CHECK (has_expiry IN (0, 1));

-- A product that already has a dated batch is one whose packs expire.
UPDATE products SET has_expiry = 1
WHERE EXISTS (
  SELECT 1 FROM variants v JOIN batches b ON b.variant_id = v.id
  WHERE v.product_id = products.id AND b.expiry_date IS NOT NULL
);

-- One customer per phone, kept in its canonical form.
CREATE TABLE customers (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  phone TEXT NOT NULL UNIQUE,
  search_text TEXT NOT NULL DEFAULT '',
  credit_limit INTEGER CHECK (credit_limit IS NULL OR credit_limit >= 0),
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
) STRICT;

ALTER TABLE invoices ADD COLUMN customer_id INTEGER REFERENCES customers(id);
ALTER TABLE invoices ADD COLUMN credit_amount INTEGER NOT NULL DEFAULT 0 CHECK (credit_amount >= 0);

CREATE INDEX invoices_customer ON invoices (customer_id, completed_at);

CREATE TABLE customer_credits (
  id INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers(id),
  kind TEXT NOT NULL CHECK (kind IN ('payment', 'return')),
  amount INTEGER NOT NULL CHECK (amount > 0),
  method TEXT CHECK (method IN ('cash', 'card', 'wallet')),
  invoice_id INTEGER REFERENCES invoices(id),
  shift_id INTEGER REFERENCES shifts(id),
  device TEXT NOT NULL,
  user_id INTEGER REFERENCES users(id),
  user_name TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  request_key TEXT UNIQUE,
  created_at TEXT NOT NULL
) STRICT;

CREATE INDEX customer_credits_customer ON customer_credits (customer_id, id);
CREATE INDEX customer_credits_shift ON customer_credits (shift_id);

CREATE TABLE credit_allocations (
  id INTEGER PRIMARY KEY,
  credit_id INTEGER NOT NULL REFERENCES customer_credits(id),
  invoice_id INTEGER NOT NULL REFERENCES invoices(id),
  amount INTEGER NOT NULL CHECK (amount > 0),
  created_at TEXT NOT NULL
) STRICT;

CREATE INDEX credit_allocations_credit ON credit_allocations (credit_id);
CREATE INDEX credit_allocations_invoice ON credit_allocations (invoice_id);

CREATE TABLE suppliers (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  name_key TEXT NOT NULL UNIQUE,
  phone TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
) STRICT;

CREATE TABLE purchases (
  id INTEGER PRIMARY KEY,
  number INTEGER NOT NULL UNIQUE,
  supplier_id INTEGER NOT NULL REFERENCES suppliers(id),
  supplier_ref TEXT NOT NULL DEFAULT '',
  invoice_date TEXT NOT NULL,
  subtotal INTEGER NOT NULL,
  discount INTEGER NOT NULL DEFAULT 0 CHECK (discount >= 0),
  discount_bps INTEGER,
  total INTEGER NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  created_by INTEGER REFERENCES users(id),
  created_by_name TEXT NOT NULL,
  device TEXT NOT NULL
) STRICT;

CREATE INDEX purchases_supplier ON purchases (supplier_id, invoice_date);

CREATE TABLE purchase_lines (
  id INTEGER PRIMARY KEY,
  purchase_id INTEGER NOT NULL REFERENCES purchases(id),
  line_no INTEGER NOT NULL,
  variant_id INTEGER NOT NULL REFERENCES variants(id),
  qty INTEGER NOT NULL CHECK (qty > 0),
  unit_cost INTEGER NOT NULL CHECK (unit_cost >= 0),
  discount_share INTEGER NOT NULL DEFAULT 0,
  net_total INTEGER NOT NULL,
  expiry_date TEXT,
  UNIQUE (purchase_id, line_no)
) STRICT;

CREATE INDEX purchase_lines_variant ON purchase_lines (variant_id);

ALTER TABLE batches ADD COLUMN supplier_id INTEGER REFERENCES suppliers(id);
ALTER TABLE batches ADD COLUMN purchase_line_id INTEGER REFERENCES purchase_lines(id);

CREATE TABLE supplier_payments (
  id INTEGER PRIMARY KEY,
  supplier_id INTEGER NOT NULL REFERENCES suppliers(id),
  amount INTEGER NOT NULL CHECK (amount > 0),
  source TEXT NOT NULL CHECK (source IN ('drawer', 'outside')),
  purchase_id INTEGER REFERENCES purchases(id),
  shift_id INTEGER REFERENCES shifts(id),
  device TEXT NOT NULL,
  user_id INTEGER REFERENCES users(id),
  user_name TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  request_key TEXT UNIQUE,
  created_at TEXT NOT NULL
) STRICT;

CREATE INDEX supplier_payments_supplier ON supplier_payments (supplier_id, id);
CREATE INDEX supplier_payments_shift ON supplier_payments (shift_id);

-- Rebuilt to widen the status check. Nothing refers to returned_items yet,
-- so dropping the old table with foreign keys on deletes no child row; the
-- ids are copied, so later references stay valid.
CREATE TABLE returned_items_new (
  id INTEGER PRIMARY KEY,
  return_line_id INTEGER NOT NULL REFERENCES invoice_lines(id),
  variant_id INTEGER NOT NULL REFERENCES variants(id),
  batch_id INTEGER REFERENCES batches(id),
  qty INTEGER NOT NULL CHECK (qty > 0),
  unit_cost_piasters INTEGER NOT NULL,
  reason TEXT NOT NULL CHECK (reason IN ('expired_batch', 'no_batch')),
  status TEXT NOT NULL CHECK (status IN ('pending', 'restocked', 'disposed', 'supplier_returned')),
  created_at TEXT NOT NULL,
  decided_at TEXT,
  decided_by TEXT,
  decision_note TEXT NOT NULL DEFAULT ''
) STRICT;

INSERT INTO returned_items_new (
  id, return_line_id, variant_id, batch_id, qty, unit_cost_piasters,
  reason, status, created_at, decided_at, decided_by, decision_note)
SELECT
  id, return_line_id, variant_id, batch_id, qty, unit_cost_piasters,
  reason, status, created_at, decided_at, decided_by, decision_note
FROM returned_items;

DROP TABLE returned_items;
ALTER TABLE returned_items_new RENAME TO returned_items;

CREATE INDEX returned_items_pending ON returned_items (status) WHERE status = 'pending';

CREATE TABLE supplier_returns (
  id INTEGER PRIMARY KEY,
  number INTEGER NOT NULL UNIQUE,
  supplier_id INTEGER NOT NULL REFERENCES suppliers(id),
  total INTEGER NOT NULL CHECK (total >= 0),
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  created_by INTEGER REFERENCES users(id),
  created_by_name TEXT NOT NULL,
  device TEXT NOT NULL
) STRICT;

CREATE INDEX supplier_returns_supplier ON supplier_returns (supplier_id, id);

CREATE TABLE supplier_return_lines (
  id INTEGER PRIMARY KEY,
  return_id INTEGER NOT NULL REFERENCES supplier_returns(id),
  variant_id INTEGER NOT NULL REFERENCES variants(id),
  batch_id INTEGER REFERENCES batches(id),
  returned_item_id INTEGER REFERENCES returned_items(id),
  qty INTEGER NOT NULL CHECK (qty > 0),
  unit_cost INTEGER NOT NULL CHECK (unit_cost >= 0),
  total INTEGER NOT NULL
) STRICT;

CREATE INDEX supplier_return_lines_return ON supplier_return_lines (return_id);
