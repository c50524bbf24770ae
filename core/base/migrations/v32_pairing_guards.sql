-- Version 32: wrong pairing codes count for the address that sent them and on
-- the codes they were tried against, instead of locking pairing shop-wide.

-- A code that has taken 20 wrong guesses is voided (used_at set); the count
-- tells the owner's dialog why.
ALTER TABLE pairing_codes ADD COLUMN wrong_guesses INTEGER NOT NULL DEFAULT 0;

-- One row per client address with wrong codes since its last pairing. locks
-- is the number of locks in a row: each one lasts longer.
CREATE TABLE pairing_locks (
  address TEXT NOT NULL PRIMARY KEY,
  failed_attempts INTEGER NOT NULL DEFAULT 0,
  locks INTEGER NOT NULL DEFAULT 0,
  locked_until TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL
) STRICT;

DELETE FROM settings WHERE key IN ('pairing.failed_attempts', 'pairing.locked_until');
