-- Version 18: batch markdowns, and the automatic discount a sold line received from them
-- (kept apart so a cashier's own line discount is never overwritten).
ALTER TABLE batches ADD COLUMN markdown_bps INTEGER NOT NULL DEFAULT 0
  CHECK (markdown_bps BETWEEN 0 AND 10000);

ALTER TABLE invoice_lines ADD COLUMN markdown INTEGER NOT NULL DEFAULT 0;
