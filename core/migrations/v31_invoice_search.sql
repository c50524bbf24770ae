-- Version 31: indexes of the invoice search over years of sales.

-- The date window compares the instant an invoice was finished (completed,
-- cancelled, or created while held); the search writes exactly this text.
CREATE INDEX invoices_finished_at ON invoices (COALESCE(completed_at, cancelled_at, created_at));
-- Sales or returns only, newest number first.
CREATE INDEX invoices_kind_number ON invoices (kind, number);
-- Text search reads only the invoices that carry a customer name or phone.
CREATE INDEX invoices_customer_name ON invoices (customer_name) WHERE customer_name <> '';
CREATE INDEX invoices_customer_phone ON invoices (customer_phone) WHERE customer_phone <> '';
