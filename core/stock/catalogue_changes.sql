-- The item import's catalogue counter (core/stock/item_workbook.cpp): every
-- write to what an import matches its rows against (the variants, their
-- codes, names, prices and state, their products' names and brands, the
-- brands' names) bumps it, so a commit sees in one read whether the
-- catalogue keyed ahead of it on a reader still holds. A sale's stock and
-- time stamps leave it alone.
-- Runs at every open, after the migrations and in the order cmake/embed.cmake
-- lists, all in one transaction; every statement must be idempotent.

CREATE TABLE IF NOT EXISTS catalogue_changes (id INTEGER PRIMARY KEY CHECK (id = 1), seq INTEGER NOT NULL) STRICT;
INSERT OR IGNORE INTO catalogue_changes (id, seq) VALUES (1, 0);
CREATE TRIGGER IF NOT EXISTS catalogue_changes_variant_insert AFTER INSERT ON variants BEGIN UPDATE catalogue_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS catalogue_changes_variant_update AFTER UPDATE OF id, product_id, shade, size, sku, barcode, cost_piasters, price_piasters, min_stock, active ON variants BEGIN UPDATE catalogue_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS catalogue_changes_variant_delete AFTER DELETE ON variants BEGIN UPDATE catalogue_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS catalogue_changes_product_update AFTER UPDATE OF id, name, brand_id ON products BEGIN UPDATE catalogue_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS catalogue_changes_product_delete AFTER DELETE ON products BEGIN UPDATE catalogue_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS catalogue_changes_brand_update AFTER UPDATE OF id, name ON brands BEGIN UPDATE catalogue_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS catalogue_changes_brand_delete AFTER DELETE ON brands BEGIN UPDATE catalogue_changes SET seq = seq + 1 WHERE id = 1; END;
