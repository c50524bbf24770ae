-- Sign-in lockout, the user who took a sale's payment, the owner's key
-- envelope and the audit-log filters.

ALTER TABLE users ADD COLUMN failed_attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE users ADD COLUMN locked_until TEXT;
ALTER TABLE users ADD COLUMN updated_at TEXT;

ALTER TABLE invoices ADD COLUMN completed_by INTEGER REFERENCES users(id);

-- Before this version the creator of a sale also completed it.
UPDATE invoices SET completed_by = created_by WHERE completed_at IS NOT NULL;

-- The data key is kept only wrapped, once under the password and once under
-- the recovery code; the recovery code itself is never stored.
CREATE TABLE owner_keys (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  password_salt BLOB NOT NULL,
  data_key_password BLOB NOT NULL,
  recovery_salt BLOB NOT NULL,
  data_key_recovery BLOB NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
) STRICT;

CREATE INDEX audit_log_user ON audit_log (user_id, id);
CREATE INDEX audit_log_action ON audit_log (action, id);
CREATE INDEX audit_log_device ON audit_log (device, id);
