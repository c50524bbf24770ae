-- Version 22: the shop's identity for official documents, and the application mode.
ALTER TABLE shop_profile ADD COLUMN activity TEXT NOT NULL DEFAULT '';
ALTER TABLE shop_profile ADD COLUMN phone2 TEXT NOT NULL DEFAULT '';
ALTER TABLE shop_profile ADD COLUMN commercial_register TEXT NOT NULL DEFAULT '';
ALTER TABLE shop_profile ADD COLUMN mode TEXT NOT NULL DEFAULT 'simple'
  CHECK (mode IN ('simple', 'advanced'));
