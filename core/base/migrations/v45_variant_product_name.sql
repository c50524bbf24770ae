-- Version 45: each variant keeps its product's name, so the list's order
-- (the product's name, then the variant's shade, size and id) is an order of
-- the variants' own index (speed.sql), which holds their search texts too: a
-- search of the names walks it in that order and stops at its page, without
-- a seek into the products and the variants for every variant passed over.
-- The triggers that keep the copy live in speed.sql.
ALTER TABLE variants ADD COLUMN product_name TEXT NOT NULL DEFAULT '';
UPDATE variants SET product_name = COALESCE((SELECT p.name FROM products p WHERE p.id = variants.product_id), '');
