-- What the online backup service last said, and the last upload. No row
-- means the online backup is not configured.

CREATE TABLE cloud_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  last_ok_at TEXT,
  last_ok_backup_at TEXT,
  last_ok_sha256 TEXT NOT NULL DEFAULT '',
  last_error_at TEXT,
  last_error_code TEXT NOT NULL DEFAULT '',
  last_error TEXT NOT NULL DEFAULT '',
  checked_at TEXT,
  uploads_allowed INTEGER NOT NULL DEFAULT 1 CHECK (uploads_allowed IN (0, 1)),
  code TEXT NOT NULL DEFAULT '',
  message TEXT NOT NULL DEFAULT '',
  restore_until TEXT,
  quota_bytes INTEGER NOT NULL DEFAULT 0,
  used_bytes INTEGER NOT NULL DEFAULT 0,
  snapshots TEXT NOT NULL DEFAULT '[]'
) STRICT;
