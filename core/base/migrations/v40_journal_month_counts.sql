-- Version 40: the journal's kept month counts. How many entries each month
-- ("YYYY-MM") holds of each status and kind, so the journal's header and
-- its filters count whole months without walking the entries. The triggers
-- that keep it live in speed.sql.
CREATE TABLE journal_month_counts (
  month TEXT NOT NULL,
  status TEXT NOT NULL,
  kind TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (month, status, kind)
) STRICT, WITHOUT ROWID;
INSERT INTO journal_month_counts (month, status, kind, n)
  SELECT substr(date, 1, 7), status, kind, COUNT(*) FROM journal_entries GROUP BY 1, 2, 3;
