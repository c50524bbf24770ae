-- Indexes for speed that no schema version creates, each for the queries its
-- comment names (some name theirs with INDEXED BY). Indexes only: none is
-- unique, and a trigger or a kept table goes beside the code that reads
-- what it keeps. A database already at the latest version gains what is
-- added here at its next open.
-- Runs at every open, after the migrations and in the order cmake/embed.cmake
-- lists, all in one transaction; every statement must be idempotent.

-- The till's scan finds a SKU in any letter case, and the product list pages
-- in product name order, both through an index.
CREATE INDEX IF NOT EXISTS variants_sku_nocase ON variants (sku COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS products_name ON products (name);
-- Counting the active variants of the list answers from this index alone,
-- and a page of the list in product name order steps over its entries.
DROP INDEX IF EXISTS variants_active_product;
CREATE INDEX IF NOT EXISTS variants_list_order ON variants (active, product_id, shade, size);
-- A search's matches are counted walking the active variants' search texts
-- alone, never their rows, and its page taken walking them in the list's
-- order (the product's name kept on each variant, core/catalog/product_names.sql)
-- up to its last match.
CREATE INDEX IF NOT EXISTS variants_search_text ON variants (active, search_text);
CREATE INDEX IF NOT EXISTS variants_name_order ON variants (active, product_name, shade, size, id, search_text);

-- Every keyed write purges the answers kept past a day: through this
-- index it steps over those few, never over the day's answers and their
-- bodies.
CREATE INDEX IF NOT EXISTS api_idempotency_created ON api_idempotency (created_at);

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
-- The key (shift, status, kind) leads the report's covering index below.
DROP INDEX IF EXISTS invoices_shift_status;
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
-- Stock received or imported by hand since a purchase: whether editing the
-- purchase may still set the item's current cost.
CREATE INDEX IF NOT EXISTS batches_unbought ON batches (variant_id, received_at) WHERE purchase_line_id IS NULL;
CREATE INDEX IF NOT EXISTS purchases_supplier_id ON purchases (supplier_id, id);

-- A linked user's audit entries of a month, for the attendance register.
CREATE INDEX IF NOT EXISTS audit_log_user_at ON audit_log (user_id, at);

-- Goods receipts: one supplier's receipts, and whether a provisional batch
-- still waits on a pending receipt (asked for every batch a cost confirms).
CREATE INDEX IF NOT EXISTS goods_receipts_supplier ON goods_receipts (supplier_id);
CREATE INDEX IF NOT EXISTS goods_receipt_lines_batch ON goods_receipt_lines (batch_id) WHERE batch_id IS NOT NULL;

-- What the incremental sync reads by key: the movements of one document,
-- the fills of a batch, the treasury moves of a shift, the batches with
-- stock left at their cost.
CREATE INDEX IF NOT EXISTS stock_movements_ref ON stock_movements (ref);
CREATE INDEX IF NOT EXISTS deficit_fills_batch ON deficit_fills (batch_id);
CREATE INDEX IF NOT EXISTS treasury_moves_shift ON treasury_moves (shift_id) WHERE shift_id IS NOT NULL;
-- Led by the variant, so a sale's new quantity stays on its batch's page
-- (keyed by the quantity it moved to another), and the sale's own read of
-- a variant's open batches goes through it.
DROP INDEX IF EXISTS batches_left_value;
CREATE INDEX IF NOT EXISTS batches_open_value ON batches (variant_id, qty_remaining, cost_piasters) WHERE qty_remaining > 0;

-- The sales report walks a period's completed invoices from an index alone:
-- by the drawer shifts a business-day period covers (which also serves the
-- till's reads of one shift's invoices by status and kind), or by the
-- completion instant for a calendar period.
-- Only invoices in a shift: an open cart, rewritten by every scan, has none.
CREATE INDEX IF NOT EXISTS invoices_shift_report ON invoices (shift_id, status, kind, completed_by, created_by, total, discount_total, cost_total, credit_amount) WHERE shift_id IS NOT NULL;
-- (A second index led by the status would turn the planner away from the
-- held invoices' partial index, hence the partial one.)
CREATE INDEX IF NOT EXISTS invoices_completed_report ON invoices (kind, completed_at, completed_by, created_by, total, discount_total, cost_total, credit_amount) WHERE status = 'completed';
-- The cost corrections reach the line stock of each batch whose cost changed
-- from this index alone.
CREATE INDEX IF NOT EXISTS invoice_line_stock_batch_cost ON invoice_line_stock (batch_id, line_id, qty, unit_cost_piasters) WHERE batch_id IS NOT NULL;
-- The deficit part of the corrections reaches each deficit's sold line from
-- this index alone (only stock rows sold short are in it).
CREATE INDEX IF NOT EXISTS invoice_line_stock_deficit_line ON invoice_line_stock (deficit_id, line_id) WHERE deficit_id IS NOT NULL;
-- Grouped sales and the corrections of a short period walk the period's
-- lines from their invoices through this index alone.
CREATE INDEX IF NOT EXISTS invoice_lines_report ON invoice_lines (invoice_id, variant_id, qty, net_total, cost_total);
-- The dashboard's low-stock counter reads a partial index of the rows it
-- counts (a sale changes on_hand, so it is checked on each sale line). The
-- query names it, as it names the missing-cost one of version 10: an empty
-- index has no statistics to draw the planner.
CREATE INDEX IF NOT EXISTS variants_low_stock ON variants (id) WHERE active = 1 AND min_stock > 0 AND on_hand < min_stock;
-- The stock alerts' other two counters read the rows they count the same way
-- (their columns change rarely, never on a sale); the queries name them.
CREATE INDEX IF NOT EXISTS variants_needs_count ON variants (id) WHERE active = 1 AND needs_count = 1;
CREATE INDEX IF NOT EXISTS variants_no_barcode ON variants (id) WHERE active = 1 AND barcode IS NULL;
-- The unconfirmed-cost warning starts from the provisional batches.
CREATE INDEX IF NOT EXISTS batches_provisional ON batches (id) WHERE provisional = 1;
-- The debtors' list reads the credit sales from this index alone, in
-- customer order. The query names it: under a shop's sampled statistics the
-- status index draws the planner into every completed sale.
CREATE INDEX IF NOT EXISTS invoices_credit_sales ON invoices (customer_id, completed_at, number, credit_amount)
  WHERE customer_id IS NOT NULL AND kind = 'sale' AND status = 'completed' AND credit_amount > 0;
-- The variants whose cost rose above the one their price was set on, for the
-- price review and the dashboard's counter; the queries name it, as the
-- low-stock counter does. New customers of a period are counted by date.
CREATE INDEX IF NOT EXISTS variants_price_review ON variants (id)
  WHERE active = 1 AND price_cost_piasters > 0 AND cost_piasters > price_cost_piasters;
CREATE INDEX IF NOT EXISTS customers_created_at ON customers (created_at);
-- The variants below nothing, for the stock valuation's count of them.
CREATE INDEX IF NOT EXISTS variants_negative ON variants (on_hand) WHERE on_hand < 0;
-- The active variants in stock with their quantity, for the dead stock,
-- which reads them all: a few entries, where the table is every column.
CREATE INDEX IF NOT EXISTS variants_in_stock ON variants (id, on_hand) WHERE active = 1 AND on_hand > 0;
-- The batches received since a date, for the dead stock: a sale never
-- moves their entries.
CREATE INDEX IF NOT EXISTS batches_received ON batches (received_at);

-- A variant's batches: each variant's kept stock and value
-- (core/reports/kept_totals.sql) is taken again from them a range of
-- variants at a time.
CREATE INDEX IF NOT EXISTS batches_variant ON batches (variant_id);

-- A trigger on invoices puts the foreign-key checks of the table's own
-- references into the plan of every insert: the exchange's reference gets an
-- index of the few rows that carry one, as the return's reference has one,
-- so no check scans.
CREATE INDEX IF NOT EXISTS invoices_exchange_return ON invoices (exchange_return_id) WHERE exchange_return_id IS NOT NULL;

-- One account's lines of a period in the account ledger's order (date,
-- entry, line), so a page after a line's key is read off the index, and
-- their sums from it alone.
DROP INDEX IF EXISTS journal_lines_account_date;
CREATE INDEX IF NOT EXISTS journal_lines_account_order ON journal_lines (account_id, date, entry_id, id, debit, credit);
-- The journal page's counts of the days around whole months, from this
-- index alone.
CREATE INDEX IF NOT EXISTS journal_entries_date_kind ON journal_entries (date, status, kind);
-- The journal's manual filter pages the manual entries and their reversals
-- alone, newest first, never reading the program's own.
CREATE INDEX IF NOT EXISTS journal_entries_manual ON journal_entries (date, id) WHERE kind IN ('manual', 'reversal');
-- The ledger's first indexes of one column each lead wider ones above
-- (entry_amounts, account_order, date_kind), which serve every read and
-- foreign key check they served: a posted line no longer writes them.
DROP INDEX IF EXISTS journal_lines_entry;
DROP INDEX IF EXISTS journal_lines_account;
DROP INDEX IF EXISTS journal_entries_date;

-- The latest purchase of a variant, for the reorder list's supplier.
CREATE INDEX IF NOT EXISTS purchase_lines_variant_purchase ON purchase_lines (variant_id, purchase_id);

-- The entries the cash flow classes one by one (by hand, or a treasury move)
-- of a period.
CREATE INDEX IF NOT EXISTS journal_entries_cash_one_by_one ON journal_entries (date)
  WHERE source IS NULL OR substr(source, 1, instr(source || ':', ':') - 1) = 'treasury';

-- A wrong pairing code counts on every code still open; the owner's device
-- list reads each device's latest code.
CREATE INDEX IF NOT EXISTS pairing_codes_open ON pairing_codes (expires_at) WHERE used_at IS NULL;
CREATE INDEX IF NOT EXISTS pairing_codes_device ON pairing_codes (device_id, id);

-- The lines' cost corrections of version 36 (core/reports/kept_totals.sql):
-- one invoice's rows, and a period's rows read from the index of its basis
-- alone, as the invoices' report indexes are.
CREATE INDEX IF NOT EXISTS line_cost_fixes_invoice ON line_cost_fixes (invoice_id);
CREATE INDEX IF NOT EXISTS line_cost_fixes_shift ON line_cost_fixes (status, shift_id, kind, variant_id, deficit_fix, batch_fix);
CREATE INDEX IF NOT EXISTS line_cost_fixes_completed ON line_cost_fixes (status, kind, completed_at, variant_id, deficit_fix, batch_fix);

-- Each variant's last sale (version 38) by its time, for the dead stock's
-- "not sold since"; the queries name it.
CREATE INDEX IF NOT EXISTS variant_last_sales_sold ON variant_last_sales (sold_at);

-- The reorder list's variants below their minimum that did not sell.
CREATE INDEX IF NOT EXISTS variants_below_min ON variants (id) WHERE active = 1 AND on_hand < min_stock;
-- The expired and expiring filters of the product list start from the
-- variants of the open batches in an expiry range, read from this index
-- alone. The query names it.
CREATE INDEX IF NOT EXISTS batches_expiry_variant ON batches (expiry_date, variant_id) WHERE qty_remaining > 0;
-- A customer's credits summed from the index alone, one customer's or every
-- customer's in one grouped pass (the customer list, the debts report).
CREATE INDEX IF NOT EXISTS customer_credits_balance ON customer_credits (customer_id, amount);
-- The treasury's money taken by card and wallet sums the customers' payments
-- by those methods from this index alone, never their cash payments.
CREATE INDEX IF NOT EXISTS customer_credits_paid_by_method ON customer_credits (method, amount) WHERE kind = 'payment';
-- The treasury's old debts sum the opening credits of customers and
-- suppliers from these alone, never the payments beside them.
CREATE INDEX IF NOT EXISTS customer_credits_opening ON customer_credits (amount) WHERE kind = 'opening';
CREATE INDEX IF NOT EXISTS supplier_payments_opening ON supplier_payments (amount) WHERE source = 'opening';
-- The treasury's goods received without an invoice and its stock counts'
-- and adjustments' results sum these movements from this index alone,
-- never the sales and returns beside them.
CREATE INDEX IF NOT EXISTS stock_movements_unbilled ON stock_movements (kind, ref, qty_delta, unit_cost_piasters, batch_id)
  WHERE kind IN ('receive', 'import', 'purchase', 'adjust', 'count');
-- The deposits kept from cancelled reservations and the treasury
-- adjustments, summed apart from the rest of their tables.
CREATE INDEX IF NOT EXISTS deposits_kept ON deposits (amount) WHERE kind = 'kept';
-- The counts' shortages, whose later fills the treasury's stock results
-- take at the filling delivery's cost.
CREATE INDEX IF NOT EXISTS stock_deficits_counted ON stock_deficits (id) WHERE substr(ref, 1, 6) = 'count:';
