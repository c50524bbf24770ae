-- Local backups: the shop's backup key pair and every backup attempt.

-- The private key is stored only encrypted under the owner's data key, so
-- opening a backup needs the owner's password or the recovery code.
CREATE TABLE backup_keys (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  public_key BLOB NOT NULL,
  private_key_wrapped BLOB NOT NULL,
  created_at TEXT NOT NULL
) STRICT;

CREATE TABLE backups (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('manual', 'interval', 'day_close', 'safety')),
  started_at TEXT NOT NULL,
  finished_at TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('ok', 'failed')),
  folder TEXT NOT NULL,
  file_name TEXT NOT NULL DEFAULT '',
  size INTEGER NOT NULL DEFAULT 0,
  counts TEXT NOT NULL DEFAULT '{}',
  error TEXT NOT NULL DEFAULT '',
  deleted_at TEXT
) STRICT;

CREATE INDEX backups_recent ON backups (kind, status, id);
