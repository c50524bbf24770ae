-- Version 44: the sales report's kept hours (version 43) folded later, as
-- the grouped sales' rows are. A completed invoice whose hours the kept rows
-- do not hold yet has its id here: the pay writes one row, the fold adds
-- what the invoice now counts to its hours and deletes the row in one
-- transaction, and a read adds the rows not folded yet from the invoices
-- themselves. A change to an invoice the kept rows hold takes its share out
-- and writes its id here. The triggers that keep this live in speed.sql;
-- those of version 43 go. A copy set back to an earlier version had its
-- kept hours filled afresh from every invoice by version 43: the ids it
-- still holds go.
CREATE TABLE IF NOT EXISTS sales_hour_pending (
  invoice_id INTEGER PRIMARY KEY
) STRICT;
DELETE FROM sales_hour_pending;
DROP TRIGGER IF EXISTS sales_hour_invoice_insert;
DROP TRIGGER IF EXISTS sales_hour_invoice_update;
DROP TRIGGER IF EXISTS sales_hour_invoice_placed;
DROP TRIGGER IF EXISTS sales_hour_invoice_delete;
DROP TRIGGER IF EXISTS sales_hour_payments_insert;
DROP TRIGGER IF EXISTS sales_hour_payments_update;
DROP TRIGGER IF EXISTS sales_hour_payments_delete;
DROP TRIGGER IF EXISTS sales_hour_sale_edit_payments_insert;
DROP TRIGGER IF EXISTS sales_hour_sale_edit_payments_update;
DROP TRIGGER IF EXISTS sales_hour_sale_edit_payments_delete;
DROP TRIGGER IF EXISTS sales_hour_shift_opened;
