-- Version 46: the letters and letter pairs of the active variants' search
-- texts, each with the product name of the variants that hold it, in the
-- list's order. A name search of a word of one or two letters (which the
-- trigram index cannot narrow) reads the names that hold it from here in
-- that order and checks only their variants, so a key whose matches sit
-- late in the list, or that matches nothing, is answered without walking
-- every variant before them. The triggers that keep it true on every write
-- of a variant (a name holds a gram while one of its active variants does)
-- live in speed.sql.
CREATE TABLE search_grams (
  gram TEXT NOT NULL,
  product_name TEXT NOT NULL,
  PRIMARY KEY (gram, product_name)
) WITHOUT ROWID;

-- The character positions the triggers take the grams at: a search text is
-- a name key of fields of at most a few hundred characters, far below this.
CREATE TABLE search_positions (i INTEGER PRIMARY KEY);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4096)
INSERT INTO search_positions (i) SELECT i FROM n;

INSERT OR IGNORE INTO search_grams (gram, product_name)
SELECT substr(v.search_text, p.i, 1), v.product_name FROM variants v
  JOIN search_positions p ON p.i <= length(v.search_text)
  WHERE v.active = 1 AND substr(v.search_text, p.i, 1) <> ' '
UNION ALL
SELECT substr(v.search_text, p.i, 2), v.product_name FROM variants v
  JOIN search_positions p ON p.i < length(v.search_text)
  WHERE v.active = 1 AND instr(substr(v.search_text, p.i, 2), ' ') = 0;
