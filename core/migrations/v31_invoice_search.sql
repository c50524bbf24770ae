-- Version 31: indexes of the invoice search over years of sales.

-- The date window compares the instant an invoice was finished (completed,
-- cancelled, or created while held); the search writes exactly this text.
CREATE INDEX invoices_finished_at ON invoices (COALESCE(completed_at, cancelled_at, created_at));
-- Sales or returns only, newest number first.
CREATE INDEX invoices_kind_number ON invoices (kind, number);
