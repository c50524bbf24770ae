-- Version 47: fewer index pages written by each sale. A sale rewrites every
-- index of the batches it takes from, of its stock rows and of its invoice;
-- these four each repeat the leading columns and the condition of a wider
-- one that serves the same reads: the open batches of a variant (the wider
-- one, made by speed.sql, also carries their quantity and cost), the open
-- batches by expiry (and variant), a batch's stock rows (with their line,
-- quantity and cost) and a shift's invoices (with their status and kind).
DROP INDEX IF EXISTS batches_open;
DROP INDEX IF EXISTS batches_expiry;
DROP INDEX IF EXISTS invoice_line_stock_batch;
DROP INDEX IF EXISTS invoices_shift;
