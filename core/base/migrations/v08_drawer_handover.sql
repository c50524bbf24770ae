-- The drawer handover between cashiers: who holds the drawer, and one row
-- per blind count.

ALTER TABLE shifts ADD COLUMN holder_id INTEGER REFERENCES users(id);
ALTER TABLE shifts ADD COLUMN holder_name TEXT;

-- expected_cash and counted_cash are cumulative for the shift; variance is
-- the holder's own stretch, so a shift's rows add up to its day variance.
CREATE TABLE drawer_counts (
  id INTEGER PRIMARY KEY,
  shift_id INTEGER NOT NULL REFERENCES shifts(id),
  kind TEXT NOT NULL CHECK (kind IN ('handover', 'close')),
  at TEXT NOT NULL,
  holder_id INTEGER REFERENCES users(id),
  holder_name TEXT NOT NULL,
  counted_by_id INTEGER REFERENCES users(id),
  counted_by_name TEXT NOT NULL,
  expected_cash INTEGER NOT NULL,
  counted_cash INTEGER NOT NULL CHECK (counted_cash >= 0),
  variance INTEGER NOT NULL
) STRICT;

CREATE INDEX drawer_counts_shift ON drawer_counts (shift_id, id);
