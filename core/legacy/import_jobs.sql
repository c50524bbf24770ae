-- An items import written in steps (core/legacy/import_job.cpp): its rows
-- wait here in parts while the tills go on, each part written in a short
-- transaction of its own. A job still 'staging' has written nothing of the
-- shop and is dropped whole by a stop, a failure or the next start; once
-- 'writing', the next start writes what is left of it.
-- Runs at every open, after the migrations and in the order cmake/embed.cmake
-- lists, all in one transaction; every statement must be idempotent.
CREATE TABLE IF NOT EXISTS import_jobs (
  id INTEGER PRIMARY KEY,
  state TEXT NOT NULL CHECK (state IN ('staging', 'writing')),
  sha256 TEXT NOT NULL UNIQUE,
  record TEXT NOT NULL,
  created_at TEXT NOT NULL
) STRICT;
CREATE TABLE IF NOT EXISTS import_job_parts (
  job_id INTEGER NOT NULL REFERENCES import_jobs(id),
  part INTEGER NOT NULL,
  rows TEXT NOT NULL,
  PRIMARY KEY (job_id, part)
) STRICT, WITHOUT ROWID;
