-- Version 16: running costs of the shop, paid from a drawer or from outside it.
CREATE TABLE expenses (
  id INTEGER PRIMARY KEY,
  at TEXT NOT NULL,
  category TEXT NOT NULL,
  amount INTEGER NOT NULL CHECK (amount > 0),
  source TEXT NOT NULL CHECK (source IN ('drawer', 'outside')),
  shift_id INTEGER REFERENCES shifts(id),
  device TEXT NOT NULL,
  user_id INTEGER REFERENCES users(id),
  user_name TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
) STRICT;

CREATE INDEX expenses_at ON expenses (at);
CREATE INDEX expenses_shift ON expenses (shift_id);
