-- Cashier signals of the day report, paired devices with their pairing
-- codes, and the stores that make a repeated request harmless.

ALTER TABLE invoices ADD COLUMN cancelled_by INTEGER REFERENCES users(id);
ALTER TABLE invoices ADD COLUMN cancelled_by_name TEXT NOT NULL DEFAULT '';

CREATE TABLE sale_removals (
  id INTEGER PRIMARY KEY,
  invoice_id INTEGER NOT NULL REFERENCES invoices(id),
  variant_id INTEGER NOT NULL REFERENCES variants(id),
  description TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('line_removed', 'qty_reduced')),
  qty INTEGER NOT NULL CHECK (qty > 0),
  unit_price INTEGER NOT NULL,
  value INTEGER NOT NULL,
  user_id INTEGER REFERENCES users(id),
  user_name TEXT NOT NULL,
  device TEXT NOT NULL,
  approved_by TEXT NOT NULL,
  via_pin INTEGER NOT NULL CHECK (via_pin IN (0, 1)),
  at TEXT NOT NULL
) STRICT;

CREATE INDEX sale_removals_device_at ON sale_removals (device, at);

-- Tokens are kept only as SHA-256 hashes.
CREATE TABLE devices (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  user_id INTEGER NOT NULL REFERENCES users(id),
  token_hash TEXT UNIQUE,
  created_at TEXT NOT NULL,
  paired_at TEXT,
  last_seen_at TEXT,
  last_ip TEXT NOT NULL DEFAULT '',
  revoked_at TEXT,
  printer_kind TEXT NOT NULL DEFAULT 'none' CHECK (printer_kind IN ('none', 'system', 'network')),
  printer_name TEXT NOT NULL DEFAULT '',
  printer_address TEXT NOT NULL DEFAULT '',
  paper_mm INTEGER NOT NULL DEFAULT 80 CHECK (paper_mm IN (58, 80)),
  auto_print INTEGER NOT NULL DEFAULT 1 CHECK (auto_print IN (0, 1)),
  open_drawer INTEGER NOT NULL DEFAULT 1 CHECK (open_drawer IN (0, 1))
) STRICT;

-- A revoked device's name may be given again.
CREATE UNIQUE INDEX devices_active_name ON devices (name) WHERE revoked_at IS NULL;

CREATE TABLE pairing_codes (
  id INTEGER PRIMARY KEY,
  device_id INTEGER NOT NULL REFERENCES devices(id),
  code_hash TEXT NOT NULL,
  expires_at TEXT NOT NULL,
  used_at TEXT,
  created_at TEXT NOT NULL
) STRICT;

-- Written in the same transaction as the money operation they guard. A key
-- answers only its sender (user and device) and its target: the invoice
-- paid or cancelled, the sale returned.
CREATE TABLE request_keys (
  key TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  invoice_id INTEGER NOT NULL REFERENCES invoices(id),
  created_at TEXT NOT NULL,
  user_id INTEGER,
  device TEXT NOT NULL DEFAULT '',
  target_id INTEGER
) STRICT;

CREATE TABLE api_idempotency (
  scope TEXT NOT NULL,
  key TEXT NOT NULL,
  method TEXT NOT NULL,
  path TEXT NOT NULL,
  status INTEGER NOT NULL,
  body BLOB NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (scope, key)
) STRICT;
