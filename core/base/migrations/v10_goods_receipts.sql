-- Goods received before they are invoiced: the stock sells at once at a
-- provisional cost that the owner confirms later.

CREATE TABLE goods_receipts (
  id INTEGER PRIMARY KEY,
  number INTEGER NOT NULL UNIQUE,
  supplier_id INTEGER NOT NULL REFERENCES suppliers(id),
  supplier_ref TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  received_at TEXT NOT NULL,
  user_id INTEGER REFERENCES users(id),
  user_name TEXT NOT NULL,
  device TEXT NOT NULL,
  purchase_id INTEGER REFERENCES purchases(id),
  completed_at TEXT
) STRICT;

CREATE INDEX goods_receipts_pending ON goods_receipts (received_at) WHERE purchase_id IS NULL;

CREATE TABLE goods_receipt_lines (
  id INTEGER PRIMARY KEY,
  receipt_id INTEGER NOT NULL REFERENCES goods_receipts(id),
  line_no INTEGER NOT NULL,
  variant_id INTEGER NOT NULL REFERENCES variants(id),
  qty INTEGER NOT NULL CHECK (qty > 0),
  expiry_date TEXT,
  batch_no TEXT NOT NULL DEFAULT '',
  batch_id INTEGER REFERENCES batches(id),
  UNIQUE (receipt_id, line_no)
) STRICT;

ALTER TABLE batches ADD COLUMN batch_no TEXT NOT NULL DEFAULT '';
ALTER TABLE batches ADD COLUMN provisional INTEGER NOT NULL DEFAULT 0 CHECK (provisional IN (0, 1));

ALTER TABLE variants ADD COLUMN cost_missing INTEGER NOT NULL DEFAULT 0 CHECK (cost_missing IN (0, 1));

CREATE INDEX variants_cost_missing ON variants (id) WHERE cost_missing = 1;

-- Sales keep the cost they were charged; reports add the corrections.
CREATE TABLE batch_cost_changes (
  id INTEGER PRIMARY KEY,
  batch_id INTEGER NOT NULL REFERENCES batches(id),
  old_cost INTEGER NOT NULL,
  new_cost INTEGER NOT NULL,
  reason TEXT NOT NULL CHECK (reason IN ('receipt', 'cost_confirmed')),
  ref TEXT NOT NULL DEFAULT '',
  at TEXT NOT NULL,
  user_name TEXT NOT NULL
) STRICT;

CREATE INDEX batch_cost_changes_batch ON batch_cost_changes (batch_id);
CREATE INDEX invoice_line_stock_batch ON invoice_line_stock (batch_id) WHERE batch_id IS NOT NULL;
