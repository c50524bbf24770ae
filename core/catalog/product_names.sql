-- Each variant's copy of its product's name, kept by triggers: the product
-- list and the search (core/catalog/products.cpp) page the variants in
-- product name order through the index variants_name_order, and the search
-- grams are filed under it.
-- Runs at every open, after the migrations and in the order cmake/embed.cmake
-- lists, all in one transaction; every statement must be idempotent.

CREATE TRIGGER IF NOT EXISTS variants_product_name_insert AFTER INSERT ON variants BEGIN
  UPDATE variants SET product_name = COALESCE((SELECT p.name FROM products p WHERE p.id = NEW.product_id), '')
    WHERE id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS variants_product_name_move AFTER UPDATE OF product_id ON variants BEGIN
  UPDATE variants SET product_name = COALESCE((SELECT p.name FROM products p WHERE p.id = NEW.product_id), '')
    WHERE id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS products_name_variants AFTER UPDATE OF name ON products
  WHEN NEW.name IS NOT OLD.name BEGIN
  UPDATE variants SET product_name = NEW.name WHERE product_id = NEW.id;
END;
