-- The catalogue and its stock: batches, the movement ledger and counts.

CREATE TABLE categories (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  name_key TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL
) STRICT;

CREATE TABLE brands (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  name_key TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL
) STRICT;

CREATE TABLE products (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  category_id INTEGER REFERENCES categories(id),
  brand_id INTEGER REFERENCES brands(id),
  notes TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
) STRICT;

CREATE INDEX products_category ON products (category_id);
CREATE INDEX products_brand ON products (brand_id);

CREATE TABLE variants (
  id INTEGER PRIMARY KEY,
  product_id INTEGER NOT NULL REFERENCES products(id),
  shade TEXT NOT NULL DEFAULT '',
  size TEXT NOT NULL DEFAULT '',
  sku TEXT NOT NULL,
  barcode TEXT,
  barcode_internal INTEGER NOT NULL DEFAULT 0 CHECK (barcode_internal IN (0, 1)),
  cost_piasters INTEGER NOT NULL CHECK (cost_piasters >= 0),
  price_piasters INTEGER NOT NULL CHECK (price_piasters >= 0),
  min_stock INTEGER NOT NULL DEFAULT 0 CHECK (min_stock >= 0),
  -- Sum of the variant's stock movements; negative while sold short.
  on_hand INTEGER NOT NULL DEFAULT 0,
  needs_count INTEGER NOT NULL DEFAULT 0 CHECK (needs_count IN (0, 1)),
  search_text TEXT NOT NULL DEFAULT '',
  active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1)),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
) STRICT;

CREATE UNIQUE INDEX variants_sku ON variants (sku);
-- Any number of variants may lack a barcode; no two share one.
CREATE UNIQUE INDEX variants_barcode ON variants (barcode) WHERE barcode IS NOT NULL;
CREATE INDEX variants_product ON variants (product_id);

CREATE TABLE price_history (
  id INTEGER PRIMARY KEY,
  variant_id INTEGER NOT NULL REFERENCES variants(id),
  at TEXT NOT NULL,
  old_price INTEGER NOT NULL,
  new_price INTEGER NOT NULL,
  old_cost INTEGER NOT NULL,
  new_cost INTEGER NOT NULL,
  source TEXT NOT NULL CHECK (source IN ('edit', 'bulk', 'import', 'receive')),
  user_id INTEGER REFERENCES users(id),
  user_name TEXT NOT NULL
) STRICT;

CREATE INDEX price_history_variant ON price_history (variant_id, at);

CREATE TABLE batches (
  id INTEGER PRIMARY KEY,
  variant_id INTEGER NOT NULL REFERENCES variants(id),
  qty_received INTEGER NOT NULL CHECK (qty_received > 0),
  qty_remaining INTEGER NOT NULL CHECK (qty_remaining >= 0 AND qty_remaining <= qty_received),
  cost_piasters INTEGER NOT NULL CHECK (cost_piasters >= 0),
  expiry_date TEXT,
  received_at TEXT NOT NULL,
  source TEXT NOT NULL CHECK (source IN ('receive', 'adjust', 'count', 'import', 'purchase', 'return')),
  note TEXT NOT NULL DEFAULT ''
) STRICT;

-- Only open batches are walked when taking stock.
CREATE INDEX batches_open ON batches (variant_id) WHERE qty_remaining > 0;
CREATE INDEX batches_expiry ON batches (expiry_date) WHERE qty_remaining > 0;

CREATE TABLE stock_movements (
  id INTEGER PRIMARY KEY,
  at TEXT NOT NULL,
  variant_id INTEGER NOT NULL REFERENCES variants(id),
  batch_id INTEGER REFERENCES batches(id),
  qty_delta INTEGER NOT NULL CHECK (qty_delta <> 0),
  unit_cost_piasters INTEGER NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('receive', 'adjust', 'count', 'import', 'sale', 'return', 'purchase')),
  reason TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  ref TEXT NOT NULL DEFAULT '',
  user_id INTEGER REFERENCES users(id),
  user_name TEXT NOT NULL,
  device TEXT NOT NULL
) STRICT;

CREATE INDEX stock_movements_variant ON stock_movements (variant_id, at);

-- variants.on_hand must stay equal to the sum of the ledger: rows are never
-- changed or removed, corrections are new movements.
CREATE TRIGGER stock_movements_no_update BEFORE UPDATE ON stock_movements
BEGIN
  SELECT RAISE(ABORT, 'stock_movements is append-only');
END;

CREATE TRIGGER stock_movements_no_delete BEFORE DELETE ON stock_movements
BEGIN
  SELECT RAISE(ABORT, 'stock_movements is append-only');
END;

CREATE TABLE stock_counts (
  id INTEGER PRIMARY KEY,
  category_id INTEGER REFERENCES categories(id),
  status TEXT NOT NULL CHECK (status IN ('open', 'applied', 'cancelled')),
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  created_by TEXT NOT NULL,
  closed_at TEXT
) STRICT;

CREATE TABLE stock_count_lines (
  count_id INTEGER NOT NULL REFERENCES stock_counts(id),
  variant_id INTEGER NOT NULL REFERENCES variants(id),
  expected_qty INTEGER NOT NULL,
  counted_qty INTEGER CHECK (counted_qty >= 0),
  PRIMARY KEY (count_id, variant_id)
) STRICT;


-- Substring index of variants.search_text for the product list's search
-- words (three characters or more), kept in step by the triggers below.
CREATE VIRTUAL TABLE variants_search USING fts5(
  search_text, content = 'variants', content_rowid = 'id', tokenize = 'trigram'
);

CREATE TRIGGER variants_search_insert AFTER INSERT ON variants
BEGIN
  INSERT INTO variants_search (rowid, search_text) VALUES (new.id, new.search_text);
END;

CREATE TRIGGER variants_search_delete AFTER DELETE ON variants
BEGIN
  INSERT INTO variants_search (variants_search, rowid, search_text)
    VALUES ('delete', old.id, old.search_text);
END;

CREATE TRIGGER variants_search_update AFTER UPDATE OF search_text ON variants
BEGIN
  INSERT INTO variants_search (variants_search, rowid, search_text)
    VALUES ('delete', old.id, old.search_text);
  INSERT INTO variants_search (rowid, search_text) VALUES (new.id, new.search_text);
END;
