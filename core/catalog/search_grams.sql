-- The search grams of version 46: each letter and pair of letters of the
-- active variants' search texts under their product name, kept by triggers
-- on every write of a variant's text, name or state. The search (core/catalog/products.cpp)
-- reads them to find the names a word can match; a lost gram hides items.
-- Runs at every open, after the migrations and in the order cmake/embed.cmake
-- lists, all in one transaction; every statement must be idempotent.

-- A new variant's grams come from its row as it stands: its product name
-- may be written by another trigger before or after this one.
CREATE TRIGGER IF NOT EXISTS search_grams_variant_insert AFTER INSERT ON variants BEGIN
  INSERT OR IGNORE INTO search_grams (gram, product_name)
  SELECT substr(v.search_text, p.i, 1), v.product_name FROM variants v
    JOIN search_positions p ON p.i <= length(v.search_text)
    WHERE v.id = NEW.id AND v.active = 1 AND substr(v.search_text, p.i, 1) <> ' '
  UNION ALL
  SELECT substr(v.search_text, p.i, 2), v.product_name FROM variants v
    JOIN search_positions p ON p.i < length(v.search_text)
    WHERE v.id = NEW.id AND v.active = 1 AND instr(substr(v.search_text, p.i, 2), ' ') = 0;
END;

-- The old text's grams leave the old name unless another of its active
-- variants (or this one, as it now is) still holds them; the new text's
-- grams join the new name. A variant active before and after under the
-- same name touches only the grams its new text lost or gained (a renamed
-- category or shade changes a few of its grams, never all).
CREATE TRIGGER IF NOT EXISTS search_grams_variant_update AFTER UPDATE OF search_text, product_name, active ON variants
  WHEN OLD.search_text IS NOT NEW.search_text OR OLD.product_name IS NOT NEW.product_name
    OR OLD.active IS NOT NEW.active BEGIN
  DELETE FROM search_grams
    WHERE OLD.active = 1 AND product_name = OLD.product_name
      AND gram IN (SELECT g FROM (SELECT substr(OLD.search_text, p.i, 1) AS g FROM search_positions p
                                    WHERE p.i <= length(OLD.search_text)
                                  UNION ALL
                                  SELECT substr(OLD.search_text, p.i, 2) FROM search_positions p
                                    WHERE p.i < length(OLD.search_text))
                   WHERE instr(g, ' ') = 0
                     AND (NEW.active = 0 OR NEW.product_name IS NOT OLD.product_name
                          OR instr(NEW.search_text, g) = 0))
      AND NOT EXISTS (SELECT 1 FROM variants x
                        WHERE x.active = 1 AND x.product_name = OLD.product_name
                          AND instr(x.search_text, search_grams.gram) > 0);
  INSERT OR IGNORE INTO search_grams (gram, product_name)
  SELECT g, NEW.product_name FROM (SELECT substr(NEW.search_text, p.i, 1) AS g FROM search_positions p
                                     WHERE p.i <= length(NEW.search_text)
                                   UNION ALL
                                   SELECT substr(NEW.search_text, p.i, 2) FROM search_positions p
                                     WHERE p.i < length(NEW.search_text))
    WHERE NEW.active = 1 AND instr(g, ' ') = 0
      AND (OLD.active = 0 OR OLD.product_name IS NOT NEW.product_name OR instr(OLD.search_text, g) = 0);
END;
CREATE TRIGGER IF NOT EXISTS search_grams_variant_delete AFTER DELETE ON variants WHEN OLD.active = 1 BEGIN
  DELETE FROM search_grams
    WHERE product_name = OLD.product_name
      AND gram IN (SELECT substr(OLD.search_text, p.i, 1) FROM search_positions p
                     WHERE p.i <= length(OLD.search_text)
                   UNION ALL
                   SELECT substr(OLD.search_text, p.i, 2) FROM search_positions p
                     WHERE p.i < length(OLD.search_text))
      AND NOT EXISTS (SELECT 1 FROM variants x
                        WHERE x.active = 1 AND x.product_name = OLD.product_name
                          AND instr(x.search_text, search_grams.gram) > 0);
END;
