-- Objects for speed that no schema version creates. Runs at every open,
-- after the migrations, so a database already at the latest version gains
-- what is added here; every statement must be idempotent.

-- The till's scan finds a SKU in any letter case, and the product list pages
-- in product name order, both through an index.
CREATE INDEX IF NOT EXISTS variants_sku_nocase ON variants (sku COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS products_name ON products (name);
-- Counting the active variants of the list answers from this index alone.
CREATE INDEX IF NOT EXISTS variants_active_product ON variants (active, product_id);

-- Read paths: customer balances summed from the index alone, the voucher of
-- a credit or an entry on a statement, and the day summary's drawer rows.
CREATE INDEX IF NOT EXISTS invoices_customer_balance ON invoices (customer_id, kind, status, credit_amount);
CREATE INDEX IF NOT EXISTS vouchers_credit ON vouchers (credit_id) WHERE credit_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS vouchers_entry ON vouchers (entry_id) WHERE entry_id IS NOT NULL;
-- The voucher number of each payment line of a supplier statement.
CREATE INDEX IF NOT EXISTS vouchers_supplier_payment ON vouchers (supplier_payment_id) WHERE supplier_payment_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS employee_requests_shift ON employee_requests (shift_id) WHERE shift_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS advance_repayments_shift ON advance_repayments (shift_id) WHERE shift_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS payroll_payments_shift ON payroll_payments (shift_id) WHERE shift_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS insurance_payments_shift ON insurance_payments (shift_id) WHERE shift_id IS NOT NULL;

-- Invoice search over years of sales: the date window compares the instant an
-- invoice was finished (completed, cancelled, or created while held), one kind
-- newest number first, and text search only over invoices that carry a
-- customer name or phone.
CREATE INDEX IF NOT EXISTS invoices_finished_at ON invoices (COALESCE(completed_at, cancelled_at, created_at));
CREATE INDEX IF NOT EXISTS invoices_kind_number ON invoices (kind, number);
CREATE INDEX IF NOT EXISTS invoices_customer_name ON invoices (customer_name) WHERE customer_name <> '';
CREATE INDEX IF NOT EXISTS invoices_customer_phone ON invoices (customer_phone) WHERE customer_phone <> '';

-- The till's day reads over years of completed sales: a shift's invoices by
-- status and kind, and the device's held and cancelled invoices. The
-- partial indexes hold only the rows of their status, so their statistics
-- stay true however many completed sales the shop has.
CREATE INDEX IF NOT EXISTS invoices_shift_status ON invoices (shift_id, status, kind);
CREATE INDEX IF NOT EXISTS invoices_held ON invoices (device, number) WHERE status = 'held';
CREATE INDEX IF NOT EXISTS invoices_cancelled ON invoices (device, cancelled_at) WHERE status = 'cancelled';
-- Where a shift's window begins: the last close of the device before it.
CREATE INDEX IF NOT EXISTS shifts_device_closed ON shifts (device, closed_at);

-- The books: the chart's balances and the statements sum posted lines from
-- these two indexes alone, the journal pages a date window of one status,
-- and an entry finds the reversal that points to it.
CREATE INDEX IF NOT EXISTS journal_entries_status_date ON journal_entries (status, date, id);
CREATE INDEX IF NOT EXISTS journal_lines_entry_amounts ON journal_lines (entry_id, account_id, debit, credit);
CREATE INDEX IF NOT EXISTS journal_entries_reverses ON journal_entries (reverses_id) WHERE reverses_id IS NOT NULL;
-- Purchases: what was paid on a purchase and refunded against it, the
-- batches of a purchase line, and one supplier's purchases paged newest first.
CREATE INDEX IF NOT EXISTS supplier_payments_purchase ON supplier_payments (purchase_id) WHERE purchase_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS vouchers_purchase ON vouchers (purchase_id) WHERE purchase_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS batches_purchase_line ON batches (purchase_line_id) WHERE purchase_line_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS purchases_supplier_id ON purchases (supplier_id, id);

-- A linked user's audit entries of a month, for the attendance register.
CREATE INDEX IF NOT EXISTS audit_log_user_at ON audit_log (user_id, at);

-- Goods receipts: one supplier's receipts, and whether a provisional batch
-- still waits on a pending receipt (asked for every batch a cost confirms).
CREATE INDEX IF NOT EXISTS goods_receipts_supplier ON goods_receipts (supplier_id);
CREATE INDEX IF NOT EXISTS goods_receipt_lines_batch ON goods_receipt_lines (batch_id) WHERE batch_id IS NOT NULL;
