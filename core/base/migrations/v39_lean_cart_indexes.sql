-- Version 39: fewer index pages written by each scan into a cart. A line's
-- invoice is found by the (invoice_id, line_no) key, so its own index on
-- invoice_id goes; only return lines point at a source line, so that index
-- holds only them; and the shift report's index (made again by speed.sql)
-- keeps only invoices in a shift, which an open cart is not.
DROP INDEX IF EXISTS invoice_lines_invoice;
DROP INDEX IF EXISTS invoice_lines_source;
CREATE INDEX invoice_lines_source ON invoice_lines (source_line_id) WHERE source_line_id IS NOT NULL;
DROP INDEX IF EXISTS invoices_shift_report;
