-- Selling: negative-stock deficits, drawer shifts, invoices with their
-- lines and sold units, payments and returned goods held back from the shelf.

CREATE TABLE stock_deficits (
  id INTEGER PRIMARY KEY,
  movement_id INTEGER NOT NULL REFERENCES stock_movements(id),
  variant_id INTEGER NOT NULL REFERENCES variants(id),
  qty INTEGER NOT NULL CHECK (qty > 0),
  qty_open INTEGER NOT NULL CHECK (qty_open >= 0 AND qty_open <= qty),
  unit_cost_piasters INTEGER NOT NULL,
  ref TEXT NOT NULL DEFAULT '',
  closed_by TEXT,
  created_at TEXT NOT NULL
) STRICT;

CREATE INDEX stock_deficits_open ON stock_deficits (variant_id) WHERE qty_open > 0;

CREATE TABLE deficit_fills (
  id INTEGER PRIMARY KEY,
  deficit_id INTEGER NOT NULL REFERENCES stock_deficits(id),
  batch_id INTEGER NOT NULL REFERENCES batches(id),
  qty INTEGER NOT NULL CHECK (qty > 0),
  unit_cost_piasters INTEGER NOT NULL,
  at TEXT NOT NULL
) STRICT;

CREATE TABLE shifts (
  id INTEGER PRIMARY KEY,
  device TEXT NOT NULL,
  opened_at TEXT NOT NULL,
  opened_by TEXT NOT NULL,
  opening_float INTEGER NOT NULL CHECK (opening_float >= 0),
  closed_at TEXT,
  closed_by TEXT,
  expected_cash INTEGER,
  counted_cash INTEGER,
  variance INTEGER,
  cash_rounding INTEGER,
  summary TEXT,
  note TEXT NOT NULL DEFAULT ''
) STRICT;

CREATE UNIQUE INDEX shifts_one_open_per_device ON shifts (device) WHERE closed_at IS NULL;

CREATE TABLE invoices (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  number INTEGER NOT NULL UNIQUE,
  kind TEXT NOT NULL CHECK (kind IN ('sale', 'return')),
  status TEXT NOT NULL CHECK (status IN ('open', 'held', 'completed', 'cancelled')),
  device TEXT NOT NULL,
  shift_id INTEGER REFERENCES shifts(id),
  created_at TEXT NOT NULL,
  created_by INTEGER REFERENCES users(id),
  created_by_name TEXT NOT NULL,
  completed_at TEXT,
  completed_by_name TEXT,
  cancelled_at TEXT,
  cancel_reason TEXT NOT NULL DEFAULT '',
  reference_invoice_id INTEGER REFERENCES invoices(id),
  previous_uuid TEXT,
  customer_name TEXT NOT NULL DEFAULT '',
  customer_phone TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  invoice_discount INTEGER NOT NULL DEFAULT 0 CHECK (invoice_discount >= 0),
  invoice_discount_bps INTEGER,
  discount_approved_bps INTEGER,
  exchange_return_id INTEGER REFERENCES invoices(id),
  exchange_credit INTEGER NOT NULL DEFAULT 0 CHECK (exchange_credit >= 0),
  subtotal INTEGER NOT NULL DEFAULT 0,
  discount_total INTEGER NOT NULL DEFAULT 0,
  tax_total INTEGER NOT NULL DEFAULT 0,
  total INTEGER NOT NULL DEFAULT 0,
  cash_rounding INTEGER NOT NULL DEFAULT 0,
  paid_total INTEGER NOT NULL DEFAULT 0,
  cash_tendered INTEGER NOT NULL DEFAULT 0,
  change_due INTEGER NOT NULL DEFAULT 0,
  cost_total INTEGER NOT NULL DEFAULT 0
) STRICT;

CREATE UNIQUE INDEX invoices_one_open_per_device ON invoices (device) WHERE status = 'open';
CREATE INDEX invoices_status ON invoices (status, kind, completed_at);
CREATE INDEX invoices_shift ON invoices (shift_id);
CREATE INDEX invoices_reference ON invoices (reference_invoice_id);

CREATE TABLE invoice_lines (
  id INTEGER PRIMARY KEY,
  invoice_id INTEGER NOT NULL REFERENCES invoices(id),
  line_no INTEGER NOT NULL,
  variant_id INTEGER NOT NULL REFERENCES variants(id),
  item_code TEXT NOT NULL,
  description TEXT NOT NULL,
  unit_type TEXT NOT NULL DEFAULT 'EA',
  qty INTEGER NOT NULL CHECK (qty > 0),
  unit_price INTEGER NOT NULL CHECK (unit_price >= 0),
  list_price INTEGER NOT NULL,
  line_discount INTEGER NOT NULL DEFAULT 0 CHECK (line_discount >= 0),
  line_discount_bps INTEGER,
  invoice_discount_share INTEGER NOT NULL DEFAULT 0,
  net_total INTEGER NOT NULL DEFAULT 0,
  tax_rate_bps INTEGER NOT NULL DEFAULT 0,
  tax_amount INTEGER NOT NULL DEFAULT 0,
  cost_total INTEGER NOT NULL DEFAULT 0,
  allow_expired INTEGER NOT NULL DEFAULT 0 CHECK (allow_expired IN (0, 1)),
  expired_approved_by TEXT,
  returned_qty INTEGER NOT NULL DEFAULT 0,
  source_line_id INTEGER REFERENCES invoice_lines(id),
  UNIQUE (invoice_id, line_no)
) STRICT;

CREATE INDEX invoice_lines_invoice ON invoice_lines (invoice_id);
CREATE INDEX invoice_lines_source ON invoice_lines (source_line_id);

CREATE TABLE invoice_line_stock (
  id INTEGER PRIMARY KEY,
  line_id INTEGER NOT NULL REFERENCES invoice_lines(id),
  batch_id INTEGER REFERENCES batches(id),
  deficit_id INTEGER REFERENCES stock_deficits(id),
  qty INTEGER NOT NULL CHECK (qty > 0),
  unit_cost_piasters INTEGER NOT NULL
) STRICT;

CREATE INDEX invoice_line_stock_line ON invoice_line_stock (line_id);

CREATE TABLE payments (
  id INTEGER PRIMARY KEY,
  invoice_id INTEGER NOT NULL REFERENCES invoices(id),
  method TEXT NOT NULL CHECK (method IN ('cash', 'card', 'wallet', 'credit', 'exchange')),
  amount INTEGER NOT NULL CHECK (amount > 0),
  created_at TEXT NOT NULL
) STRICT;

CREATE INDEX payments_invoice ON payments (invoice_id);

CREATE TABLE returned_items (
  id INTEGER PRIMARY KEY,
  return_line_id INTEGER NOT NULL REFERENCES invoice_lines(id),
  variant_id INTEGER NOT NULL REFERENCES variants(id),
  batch_id INTEGER REFERENCES batches(id),
  qty INTEGER NOT NULL CHECK (qty > 0),
  unit_cost_piasters INTEGER NOT NULL,
  reason TEXT NOT NULL CHECK (reason IN ('expired_batch', 'no_batch')),
  status TEXT NOT NULL CHECK (status IN ('pending', 'restocked', 'disposed')),
  created_at TEXT NOT NULL,
  decided_at TEXT,
  decided_by TEXT,
  decision_note TEXT NOT NULL DEFAULT ''
) STRICT;

CREATE INDEX returned_items_pending ON returned_items (status) WHERE status = 'pending';
