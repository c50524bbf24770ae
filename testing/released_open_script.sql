-- Objects for speed that no schema version creates. Runs at every open,
-- after the migrations, so a database already at the latest version gains
-- what is added here; every statement must be idempotent.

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
-- order (the product's name kept on each variant) up to its last match.
CREATE INDEX IF NOT EXISTS variants_search_text ON variants (active, search_text);
CREATE INDEX IF NOT EXISTS variants_name_order ON variants (active, product_name, shade, size, id, search_text);
-- Each variant's copy of its product's name (version 45), for that order.
CREATE TRIGGER IF NOT EXISTS variants_product_name_insert AFTER INSERT ON variants BEGIN
  UPDATE variants SET product_name = COALESCE((SELECT p.name FROM products p WHERE p.id = NEW.product_id), '')
    WHERE id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS variants_product_name_move AFTER UPDATE OF product_id ON variants BEGIN
  UPDATE variants SET product_name = COALESCE((SELECT p.name FROM products p WHERE p.id = NEW.product_id), '')
    WHERE id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS products_name_variants AFTER UPDATE OF name ON products
  WHEN NEW.name IS NOT OLD.name BEGIN
  UPDATE variants SET product_name = NEW.name WHERE product_id = NEW.id;
END;
-- The grams of the active variants' search texts by product name (version
-- 46). A new variant's grams come from its row as it stands: its product
-- name may be written by another trigger before or after this one.
CREATE TRIGGER IF NOT EXISTS search_grams_variant_insert AFTER INSERT ON variants BEGIN
  INSERT OR IGNORE INTO search_grams (gram, product_name)
  SELECT substr(v.search_text, p.i, 1), v.product_name FROM variants v
    JOIN search_positions p ON p.i <= length(v.search_text)
    WHERE v.id = NEW.id AND v.active = 1 AND substr(v.search_text, p.i, 1) <> ' '
  UNION ALL
  SELECT substr(v.search_text, p.i, 2), v.product_name FROM variants v
    JOIN search_positions p ON p.i < length(v.search_text)
    WHERE v.id = NEW.id AND v.active = 1 AND instr(substr(v.search_text, p.i, 2), ' ') = 0;
END;

-- The old text's grams leave the old name unless another of its active
-- variants (or this one, as it now is) still holds them; the new text's
-- grams join the new name. A variant active before and after under the
-- same name touches only the grams its new text lost or gained (a renamed
-- category or shade changes a few of its grams, never all).
CREATE TRIGGER IF NOT EXISTS search_grams_variant_update AFTER UPDATE OF search_text, product_name, active ON variants
  WHEN OLD.search_text IS NOT NEW.search_text OR OLD.product_name IS NOT NEW.product_name
    OR OLD.active IS NOT NEW.active BEGIN
  DELETE FROM search_grams
    WHERE OLD.active = 1 AND product_name = OLD.product_name
      AND gram IN (SELECT g FROM (SELECT substr(OLD.search_text, p.i, 1) AS g FROM search_positions p
                                    WHERE p.i <= length(OLD.search_text)
                                  UNION ALL
                                  SELECT substr(OLD.search_text, p.i, 2) FROM search_positions p
                                    WHERE p.i < length(OLD.search_text))
                   WHERE instr(g, ' ') = 0
                     AND (NEW.active = 0 OR NEW.product_name IS NOT OLD.product_name
                          OR instr(NEW.search_text, g) = 0))
      AND NOT EXISTS (SELECT 1 FROM variants x
                        WHERE x.active = 1 AND x.product_name = OLD.product_name
                          AND instr(x.search_text, search_grams.gram) > 0);
  INSERT OR IGNORE INTO search_grams (gram, product_name)
  SELECT g, NEW.product_name FROM (SELECT substr(NEW.search_text, p.i, 1) AS g FROM search_positions p
                                     WHERE p.i <= length(NEW.search_text)
                                   UNION ALL
                                   SELECT substr(NEW.search_text, p.i, 2) FROM search_positions p
                                     WHERE p.i < length(NEW.search_text))
    WHERE NEW.active = 1 AND instr(g, ' ') = 0
      AND (OLD.active = 0 OR OLD.product_name IS NOT NEW.product_name OR instr(OLD.search_text, g) = 0);
END;

CREATE TRIGGER IF NOT EXISTS search_grams_variant_delete AFTER DELETE ON variants WHEN OLD.active = 1 BEGIN
  DELETE FROM search_grams
    WHERE product_name = OLD.product_name
      AND gram IN (SELECT substr(OLD.search_text, p.i, 1) FROM search_positions p
                     WHERE p.i <= length(OLD.search_text)
                   UNION ALL
                   SELECT substr(OLD.search_text, p.i, 2) FROM search_positions p
                     WHERE p.i < length(OLD.search_text))
      AND NOT EXISTS (SELECT 1 FROM variants x
                        WHERE x.active = 1 AND x.product_name = OLD.product_name
                          AND instr(x.search_text, search_grams.gram) > 0);
END;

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

-- The ledger sync's change counter: every write to a table the posting rules
-- (or the day summaries they recompute) read bumps it, so "nothing changed"
-- is one read and an edit in place is seen as surely as a new row. Of the
-- settings only the expense map counts. The invoices table carries no trigger
-- of this counter: completing a sale or a return always writes its line
-- stock, and an edit of a completed sale its edit record, both counted here.
CREATE TABLE IF NOT EXISTS ledger_changes (id INTEGER PRIMARY KEY CHECK (id = 1), seq INTEGER NOT NULL) STRICT;
INSERT OR IGNORE INTO ledger_changes (id, seq) VALUES (1, 0);
CREATE TRIGGER IF NOT EXISTS ledger_seen_settings_insert AFTER INSERT ON settings WHEN NEW.key = 'accounting.expense_map' BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_settings_update AFTER UPDATE ON settings WHEN NEW.key = 'accounting.expense_map' OR OLD.key = 'accounting.expense_map' BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_settings_delete AFTER DELETE ON settings WHEN OLD.key = 'accounting.expense_map' BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_payments_insert AFTER INSERT ON payments BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_payments_update AFTER UPDATE ON payments BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_payments_delete AFTER DELETE ON payments BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_sale_edit_payments_insert AFTER INSERT ON sale_edit_payments BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_sale_edit_payments_update AFTER UPDATE ON sale_edit_payments BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_sale_edit_payments_delete AFTER DELETE ON sale_edit_payments BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_deposits_insert AFTER INSERT ON deposits BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_deposits_update AFTER UPDATE ON deposits BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_deposits_delete AFTER DELETE ON deposits BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_invoice_line_stock_insert AFTER INSERT ON invoice_line_stock BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_invoice_line_stock_update AFTER UPDATE ON invoice_line_stock BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_invoice_line_stock_delete AFTER DELETE ON invoice_line_stock BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_stock_movements_insert AFTER INSERT ON stock_movements BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_stock_movements_update AFTER UPDATE ON stock_movements BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_stock_movements_delete AFTER DELETE ON stock_movements BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_deficit_fills_insert AFTER INSERT ON deficit_fills BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_deficit_fills_update AFTER UPDATE ON deficit_fills BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_deficit_fills_delete AFTER DELETE ON deficit_fills BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_stock_deficits_insert AFTER INSERT ON stock_deficits BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_stock_deficits_update AFTER UPDATE ON stock_deficits BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_stock_deficits_delete AFTER DELETE ON stock_deficits BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_batches_insert AFTER INSERT ON batches BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_batches_update AFTER UPDATE ON batches BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_batches_delete AFTER DELETE ON batches BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_batch_cost_changes_insert AFTER INSERT ON batch_cost_changes BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_batch_cost_changes_update AFTER UPDATE ON batch_cost_changes BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_batch_cost_changes_delete AFTER DELETE ON batch_cost_changes BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_customer_credits_insert AFTER INSERT ON customer_credits BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_customer_credits_update AFTER UPDATE ON customer_credits BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_customer_credits_delete AFTER DELETE ON customer_credits BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_opening_balances_insert AFTER INSERT ON opening_balances BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_opening_balances_update AFTER UPDATE ON opening_balances BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_opening_balances_delete AFTER DELETE ON opening_balances BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_supplier_payments_insert AFTER INSERT ON supplier_payments BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_supplier_payments_update AFTER UPDATE ON supplier_payments BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_supplier_payments_delete AFTER DELETE ON supplier_payments BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_purchases_insert AFTER INSERT ON purchases BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_purchases_update AFTER UPDATE ON purchases BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_purchases_delete AFTER DELETE ON purchases BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_supplier_returns_insert AFTER INSERT ON supplier_returns BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_supplier_returns_update AFTER UPDATE ON supplier_returns BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_supplier_returns_delete AFTER DELETE ON supplier_returns BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_goods_receipts_insert AFTER INSERT ON goods_receipts BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_goods_receipts_update AFTER UPDATE ON goods_receipts BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_goods_receipts_delete AFTER DELETE ON goods_receipts BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_expenses_insert AFTER INSERT ON expenses BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_expenses_update AFTER UPDATE ON expenses BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_expenses_delete AFTER DELETE ON expenses BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_treasury_moves_insert AFTER INSERT ON treasury_moves BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_treasury_moves_update AFTER UPDATE ON treasury_moves BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_treasury_moves_delete AFTER DELETE ON treasury_moves BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_shifts_insert AFTER INSERT ON shifts BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_shifts_update AFTER UPDATE ON shifts BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_shifts_delete AFTER DELETE ON shifts BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_drawer_counts_insert AFTER INSERT ON drawer_counts BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_drawer_counts_update AFTER UPDATE ON drawer_counts BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_drawer_counts_delete AFTER DELETE ON drawer_counts BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_sale_removals_insert AFTER INSERT ON sale_removals BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_sale_removals_update AFTER UPDATE ON sale_removals BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_sale_removals_delete AFTER DELETE ON sale_removals BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_employee_requests_insert AFTER INSERT ON employee_requests BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_employee_requests_update AFTER UPDATE ON employee_requests BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_employee_requests_delete AFTER DELETE ON employee_requests BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_advance_repayments_insert AFTER INSERT ON advance_repayments BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_advance_repayments_update AFTER UPDATE ON advance_repayments BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_advance_repayments_delete AFTER DELETE ON advance_repayments BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_payroll_runs_insert AFTER INSERT ON payroll_runs BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_payroll_runs_update AFTER UPDATE ON payroll_runs BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_payroll_runs_delete AFTER DELETE ON payroll_runs BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_payroll_lines_insert AFTER INSERT ON payroll_lines BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_payroll_lines_update AFTER UPDATE ON payroll_lines BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_payroll_lines_delete AFTER DELETE ON payroll_lines BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_payroll_payments_insert AFTER INSERT ON payroll_payments BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_payroll_payments_update AFTER UPDATE ON payroll_payments BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_payroll_payments_delete AFTER DELETE ON payroll_payments BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_insurance_payments_insert AFTER INSERT ON insurance_payments BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_insurance_payments_update AFTER UPDATE ON insurance_payments BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_insurance_payments_delete AFTER DELETE ON insurance_payments BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_fixed_assets_insert AFTER INSERT ON fixed_assets BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_fixed_assets_update AFTER UPDATE ON fixed_assets BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_fixed_assets_delete AFTER DELETE ON fixed_assets BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_vouchers_insert AFTER INSERT ON vouchers BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_vouchers_update AFTER UPDATE ON vouchers BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_vouchers_delete AFTER DELETE ON vouchers BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_invoice_edits_insert AFTER INSERT ON invoice_edits BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_invoice_edits_update AFTER UPDATE ON invoice_edits BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_invoice_edits_delete AFTER DELETE ON invoice_edits BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_exchange_releases_insert AFTER INSERT ON exchange_releases BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_exchange_releases_update AFTER UPDATE ON exchange_releases BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS ledger_seen_exchange_releases_delete AFTER DELETE ON exchange_releases BEGIN UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; END;
-- Goods receipts: one supplier's receipts, and whether a provisional batch
-- still waits on a pending receipt (asked for every batch a cost confirms).
CREATE INDEX IF NOT EXISTS goods_receipts_supplier ON goods_receipts (supplier_id);
CREATE INDEX IF NOT EXISTS goods_receipt_lines_batch ON goods_receipt_lines (batch_id) WHERE batch_id IS NOT NULL;

-- The ledger sync's dirty sources: the same writes name every posting-rule
-- source they may change (and the shift whose drawer they move), so a sync
-- rebuilds only those. "family:expense" stands for every expense (a change
-- of the expense map). The invoices have none (see above): an invoice is
-- listed by its line stock, payments and edit records, and the sync adds
-- its shift and the key of its movements. A sync empties the table.
-- The marks skip a listed source with ON CONFLICT DO NOTHING, which holds
-- whatever conflict rule the firing statement has (OR IGNORE would turn into
-- the ABORT of an upsert's update): a NOT EXISTS read of the table being
-- written made SQLite copy each firing's rows through two temporary tables,
-- several milliseconds per written row. The ledger_dirty_* triggers were
-- that form.
CREATE TABLE IF NOT EXISTS ledger_dirty (source TEXT NOT NULL PRIMARY KEY) WITHOUT ROWID, STRICT;
DROP TRIGGER IF EXISTS ledger_dirty_payments_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_payments_insert AFTER INSERT ON payments BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('invoice:' || NEW.invoice_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_payments_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_payments_update AFTER UPDATE ON payments BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('invoice:' || OLD.invoice_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('invoice:' || NEW.invoice_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_payments_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_payments_delete AFTER DELETE ON payments BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('invoice:' || OLD.invoice_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_sale_edit_payments_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_sale_edit_payments_insert AFTER INSERT ON sale_edit_payments BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('invoice:' || NEW.invoice_id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_sale_edit_payments_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_sale_edit_payments_update AFTER UPDATE ON sale_edit_payments BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('invoice:' || OLD.invoice_id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('invoice:' || NEW.invoice_id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_sale_edit_payments_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_sale_edit_payments_delete AFTER DELETE ON sale_edit_payments BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('invoice:' || OLD.invoice_id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_invoice_edits_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_invoice_edits_insert AFTER INSERT ON invoice_edits BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('invoice:' || NEW.invoice_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_invoice_edits_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_invoice_edits_update AFTER UPDATE ON invoice_edits BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('invoice:' || OLD.invoice_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('invoice:' || NEW.invoice_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_invoice_edits_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_invoice_edits_delete AFTER DELETE ON invoice_edits BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('invoice:' || OLD.invoice_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_deposits_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_deposits_insert AFTER INSERT ON deposits BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('deposit:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_deposits_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_deposits_update AFTER UPDATE ON deposits BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('deposit:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('deposit:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_deposits_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_deposits_delete AFTER DELETE ON deposits BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('deposit:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_invoice_line_stock_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_invoice_line_stock_insert AFTER INSERT ON invoice_line_stock BEGIN INSERT INTO ledger_dirty (source) SELECT k FROM (SELECT 'invoice:' || invoice_id AS k FROM invoice_lines WHERE id = NEW.line_id) WHERE k IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_invoice_line_stock_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_invoice_line_stock_update AFTER UPDATE ON invoice_line_stock BEGIN INSERT INTO ledger_dirty (source) SELECT k FROM (SELECT 'invoice:' || invoice_id AS k FROM invoice_lines WHERE id = OLD.line_id) WHERE k IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT k FROM (SELECT 'invoice:' || invoice_id AS k FROM invoice_lines WHERE id = NEW.line_id) WHERE k IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_invoice_line_stock_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_invoice_line_stock_delete AFTER DELETE ON invoice_line_stock BEGIN INSERT INTO ledger_dirty (source) SELECT k FROM (SELECT 'invoice:' || invoice_id AS k FROM invoice_lines WHERE id = OLD.line_id) WHERE k IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_stock_movements_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_stock_movements_insert AFTER INSERT ON stock_movements BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('stock:' || CASE NEW.ref WHEN '' THEN 'movement:' || NEW.id ELSE NEW.ref END)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_stock_movements_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_stock_movements_update AFTER UPDATE ON stock_movements BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('stock:' || CASE OLD.ref WHEN '' THEN 'movement:' || OLD.id ELSE OLD.ref END)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('stock:' || CASE NEW.ref WHEN '' THEN 'movement:' || NEW.id ELSE NEW.ref END)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_stock_movements_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_stock_movements_delete AFTER DELETE ON stock_movements BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('stock:' || CASE OLD.ref WHEN '' THEN 'movement:' || OLD.id ELSE OLD.ref END)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_deficit_fills_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_deficit_fills_insert AFTER INSERT ON deficit_fills BEGIN INSERT INTO ledger_dirty (source) SELECT k FROM (SELECT 'invoice:' || l.invoice_id AS k FROM invoice_line_stock s JOIN invoice_lines l ON l.id = s.line_id WHERE s.deficit_id = NEW.deficit_id) WHERE k IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_deficit_fills_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_deficit_fills_update AFTER UPDATE ON deficit_fills BEGIN INSERT INTO ledger_dirty (source) SELECT k FROM (SELECT 'invoice:' || l.invoice_id AS k FROM invoice_line_stock s JOIN invoice_lines l ON l.id = s.line_id WHERE s.deficit_id = OLD.deficit_id) WHERE k IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT k FROM (SELECT 'invoice:' || l.invoice_id AS k FROM invoice_line_stock s JOIN invoice_lines l ON l.id = s.line_id WHERE s.deficit_id = NEW.deficit_id) WHERE k IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_deficit_fills_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_deficit_fills_delete AFTER DELETE ON deficit_fills BEGIN INSERT INTO ledger_dirty (source) SELECT k FROM (SELECT 'invoice:' || l.invoice_id AS k FROM invoice_line_stock s JOIN invoice_lines l ON l.id = s.line_id WHERE s.deficit_id = OLD.deficit_id) WHERE k IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_batch_cost_changes_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_batch_cost_changes_insert AFTER INSERT ON batch_cost_changes BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('cost_change:' || NEW.id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT k FROM (SELECT 'invoice:' || l.invoice_id AS k FROM invoice_line_stock s JOIN invoice_lines l ON l.id = s.line_id WHERE s.batch_id = NEW.batch_id) WHERE k IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_batch_cost_changes_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_batch_cost_changes_update AFTER UPDATE ON batch_cost_changes BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('cost_change:' || OLD.id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT k FROM (SELECT 'invoice:' || l.invoice_id AS k FROM invoice_line_stock s JOIN invoice_lines l ON l.id = s.line_id WHERE s.batch_id = OLD.batch_id) WHERE k IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('cost_change:' || NEW.id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT k FROM (SELECT 'invoice:' || l.invoice_id AS k FROM invoice_line_stock s JOIN invoice_lines l ON l.id = s.line_id WHERE s.batch_id = NEW.batch_id) WHERE k IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_batch_cost_changes_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_batch_cost_changes_delete AFTER DELETE ON batch_cost_changes BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('cost_change:' || OLD.id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT k FROM (SELECT 'invoice:' || l.invoice_id AS k FROM invoice_line_stock s JOIN invoice_lines l ON l.id = s.line_id WHERE s.batch_id = OLD.batch_id) WHERE k IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_customer_credits_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_customer_credits_insert AFTER INSERT ON customer_credits BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('customer_payment:' || NEW.id), ('opening_credit:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_customer_credits_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_customer_credits_update AFTER UPDATE ON customer_credits BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('customer_payment:' || OLD.id), ('opening_credit:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('customer_payment:' || NEW.id), ('opening_credit:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_customer_credits_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_customer_credits_delete AFTER DELETE ON customer_credits BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('customer_payment:' || OLD.id), ('opening_credit:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_opening_balances_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_opening_balances_insert AFTER INSERT ON opening_balances BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('opening:' || NEW.id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_opening_balances_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_opening_balances_update AFTER UPDATE ON opening_balances BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('opening:' || OLD.id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('opening:' || NEW.id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_opening_balances_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_opening_balances_delete AFTER DELETE ON opening_balances BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('opening:' || OLD.id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_supplier_payments_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_supplier_payments_insert AFTER INSERT ON supplier_payments BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('supplier_payment:' || NEW.id), ('supplier_opening_credit:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_supplier_payments_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_supplier_payments_update AFTER UPDATE ON supplier_payments BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('supplier_payment:' || OLD.id), ('supplier_opening_credit:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('supplier_payment:' || NEW.id), ('supplier_opening_credit:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_supplier_payments_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_supplier_payments_delete AFTER DELETE ON supplier_payments BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('supplier_payment:' || OLD.id), ('supplier_opening_credit:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_purchases_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_purchases_insert AFTER INSERT ON purchases BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('purchase:' || NEW.id), ('stock:purchase:' || NEW.number)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_purchases_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_purchases_update AFTER UPDATE ON purchases BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('purchase:' || OLD.id), ('stock:purchase:' || OLD.number)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('purchase:' || NEW.id), ('stock:purchase:' || NEW.number)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_purchases_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_purchases_delete AFTER DELETE ON purchases BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('purchase:' || OLD.id), ('stock:purchase:' || OLD.number)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_supplier_returns_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_supplier_returns_insert AFTER INSERT ON supplier_returns BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('supplier_return:' || NEW.id), ('stock:supplier_return:' || NEW.number)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_supplier_returns_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_supplier_returns_update AFTER UPDATE ON supplier_returns BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('supplier_return:' || OLD.id), ('stock:supplier_return:' || OLD.number)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('supplier_return:' || NEW.id), ('stock:supplier_return:' || NEW.number)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_supplier_returns_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_supplier_returns_delete AFTER DELETE ON supplier_returns BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('supplier_return:' || OLD.id), ('stock:supplier_return:' || OLD.number)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_goods_receipts_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_goods_receipts_insert AFTER INSERT ON goods_receipts BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('receipt:' || NEW.id), ('stock:receipt:' || NEW.number)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_goods_receipts_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_goods_receipts_update AFTER UPDATE ON goods_receipts BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('receipt:' || OLD.id), ('stock:receipt:' || OLD.number)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('receipt:' || NEW.id), ('stock:receipt:' || NEW.number)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_goods_receipts_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_goods_receipts_delete AFTER DELETE ON goods_receipts BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('receipt:' || OLD.id), ('stock:receipt:' || OLD.number)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_expenses_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_expenses_insert AFTER INSERT ON expenses BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('expense:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_expenses_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_expenses_update AFTER UPDATE ON expenses BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('expense:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('expense:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_expenses_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_expenses_delete AFTER DELETE ON expenses BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('expense:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_treasury_moves_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_treasury_moves_insert AFTER INSERT ON treasury_moves BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('treasury:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_treasury_moves_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_treasury_moves_update AFTER UPDATE ON treasury_moves BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('treasury:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('treasury:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_treasury_moves_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_treasury_moves_delete AFTER DELETE ON treasury_moves BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('treasury:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_shifts_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_shifts_insert AFTER INSERT ON shifts BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('shift:' || NEW.id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_shifts_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_shifts_update AFTER UPDATE ON shifts BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('shift:' || OLD.id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('shift:' || NEW.id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_shifts_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_shifts_delete AFTER DELETE ON shifts BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('shift:' || OLD.id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_employee_requests_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_employee_requests_insert AFTER INSERT ON employee_requests BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('advance:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_employee_requests_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_employee_requests_update AFTER UPDATE ON employee_requests BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('advance:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('advance:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_employee_requests_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_employee_requests_delete AFTER DELETE ON employee_requests BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('advance:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_advance_repayments_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_advance_repayments_insert AFTER INSERT ON advance_repayments BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('advance_repay:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_advance_repayments_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_advance_repayments_update AFTER UPDATE ON advance_repayments BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('advance_repay:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('advance_repay:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_advance_repayments_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_advance_repayments_delete AFTER DELETE ON advance_repayments BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('advance_repay:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_payroll_runs_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_payroll_runs_insert AFTER INSERT ON payroll_runs BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('payroll:' || NEW.id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_payroll_runs_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_payroll_runs_update AFTER UPDATE ON payroll_runs BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('payroll:' || OLD.id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('payroll:' || NEW.id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_payroll_runs_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_payroll_runs_delete AFTER DELETE ON payroll_runs BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('payroll:' || OLD.id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_payroll_lines_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_payroll_lines_insert AFTER INSERT ON payroll_lines BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('payroll:' || NEW.run_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_payroll_lines_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_payroll_lines_update AFTER UPDATE ON payroll_lines BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('payroll:' || OLD.run_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('payroll:' || NEW.run_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_payroll_lines_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_payroll_lines_delete AFTER DELETE ON payroll_lines BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('payroll:' || OLD.run_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_payroll_payments_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_payroll_payments_insert AFTER INSERT ON payroll_payments BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('salary_pay:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_payroll_payments_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_payroll_payments_update AFTER UPDATE ON payroll_payments BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('salary_pay:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('salary_pay:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_payroll_payments_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_payroll_payments_delete AFTER DELETE ON payroll_payments BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('salary_pay:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_insurance_payments_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_insurance_payments_insert AFTER INSERT ON insurance_payments BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('insurance_pay:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_insurance_payments_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_insurance_payments_update AFTER UPDATE ON insurance_payments BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('insurance_pay:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('insurance_pay:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_insurance_payments_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_insurance_payments_delete AFTER DELETE ON insurance_payments BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('insurance_pay:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_vouchers_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_vouchers_insert AFTER INSERT ON vouchers BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('voucher:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_vouchers_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_vouchers_update AFTER UPDATE ON vouchers BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('voucher:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('voucher:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_vouchers_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_vouchers_delete AFTER DELETE ON vouchers BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('voucher:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
CREATE TRIGGER IF NOT EXISTS ledger_mark_exchange_releases_insert AFTER INSERT ON exchange_releases BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('exchange_cash:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
CREATE TRIGGER IF NOT EXISTS ledger_mark_exchange_releases_update AFTER UPDATE ON exchange_releases BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('exchange_cash:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('exchange_cash:' || NEW.id), ('shift:' || NEW.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
CREATE TRIGGER IF NOT EXISTS ledger_mark_exchange_releases_delete AFTER DELETE ON exchange_releases BEGIN INSERT INTO ledger_dirty (source) SELECT column1 FROM (VALUES ('exchange_cash:' || OLD.id), ('shift:' || OLD.shift_id)) WHERE column1 IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_batches_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_batches_update AFTER UPDATE OF cost_piasters, qty_received, purchase_line_id ON batches WHEN OLD.cost_piasters IS NOT NEW.cost_piasters OR OLD.qty_received IS NOT NEW.qty_received OR OLD.purchase_line_id IS NOT NEW.purchase_line_id BEGIN INSERT INTO ledger_dirty (source) SELECT k FROM (SELECT 'invoice:' || l.invoice_id AS k FROM invoice_line_stock s JOIN invoice_lines l ON l.id = s.line_id WHERE s.batch_id = OLD.id) WHERE k IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT k FROM (SELECT 'invoice:' || l.invoice_id AS k FROM deficit_fills f JOIN invoice_line_stock s ON s.deficit_id = f.deficit_id JOIN invoice_lines l ON l.id = s.line_id WHERE f.batch_id = OLD.id) WHERE k IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT k FROM (SELECT 'cost_change:' || id AS k FROM batch_cost_changes WHERE batch_id = OLD.id) WHERE k IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT k FROM (SELECT 'invoice:' || l.invoice_id AS k FROM invoice_line_stock s JOIN invoice_lines l ON l.id = s.line_id WHERE s.batch_id = NEW.id) WHERE k IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT k FROM (SELECT 'invoice:' || l.invoice_id AS k FROM deficit_fills f JOIN invoice_line_stock s ON s.deficit_id = f.deficit_id JOIN invoice_lines l ON l.id = s.line_id WHERE f.batch_id = NEW.id) WHERE k IS NOT NULL ON CONFLICT DO NOTHING; INSERT INTO ledger_dirty (source) SELECT k FROM (SELECT 'cost_change:' || id AS k FROM batch_cost_changes WHERE batch_id = NEW.id) WHERE k IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_stock_deficits_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_stock_deficits_update AFTER UPDATE OF unit_cost_piasters ON stock_deficits WHEN OLD.unit_cost_piasters IS NOT NEW.unit_cost_piasters BEGIN INSERT INTO ledger_dirty (source) SELECT k FROM (SELECT 'invoice:' || l.invoice_id AS k FROM invoice_line_stock s JOIN invoice_lines l ON l.id = s.line_id WHERE s.deficit_id = NEW.id) WHERE k IS NOT NULL ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_settings_insert;
CREATE TRIGGER IF NOT EXISTS ledger_mark_settings_insert AFTER INSERT ON settings WHEN NEW.key = 'accounting.expense_map' BEGIN INSERT INTO ledger_dirty (source) VALUES ('family:expense') ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_settings_update;
CREATE TRIGGER IF NOT EXISTS ledger_mark_settings_update AFTER UPDATE ON settings WHEN NEW.key = 'accounting.expense_map' OR OLD.key = 'accounting.expense_map' BEGIN INSERT INTO ledger_dirty (source) VALUES ('family:expense') ON CONFLICT DO NOTHING; END;
DROP TRIGGER IF EXISTS ledger_dirty_settings_delete;
CREATE TRIGGER IF NOT EXISTS ledger_mark_settings_delete AFTER DELETE ON settings WHEN OLD.key = 'accounting.expense_map' BEGIN INSERT INTO ledger_dirty (source) VALUES ('family:expense') ON CONFLICT DO NOTHING; END;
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

-- Posted debits and credits per account and month ("YYYY-MM"), split by
-- whether the entry carries a source, kept by triggers on every write of
-- the journal: statements add months instead of lines, and the inventory
-- valuation reads what the sourced entries booked. Filled once from the
-- journal when the table is new.
CREATE TABLE IF NOT EXISTS ledger_month_totals (
  account_id INTEGER NOT NULL,
  month TEXT NOT NULL,
  sourced INTEGER NOT NULL,
  debit INTEGER NOT NULL,
  credit INTEGER NOT NULL,
  PRIMARY KEY (account_id, month, sourced)
) WITHOUT ROWID, STRICT;
CREATE TABLE IF NOT EXISTS ledger_month_totals_ready (id INTEGER PRIMARY KEY CHECK (id = 1)) STRICT;
-- The gate leads the join: once the totals are ready it has no row and the
-- journal is never read (a NOT EXISTS in the WHERE was tested on every line,
-- walking years of them at every start).
INSERT INTO ledger_month_totals (account_id, month, sourced, debit, credit)
  SELECT l.account_id, substr(e.date, 1, 7), e.source IS NOT NULL, SUM(l.debit), SUM(l.credit)
  FROM (SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM ledger_month_totals_ready)) AS gate
  CROSS JOIN journal_lines l JOIN journal_entries e ON e.id = l.entry_id
  WHERE e.status = 'posted'
  GROUP BY 1, 2, 3;
INSERT OR IGNORE INTO ledger_month_totals_ready (id) VALUES (1);
CREATE TRIGGER IF NOT EXISTS ledger_month_totals_line_insert AFTER INSERT ON journal_lines BEGIN
  INSERT INTO ledger_month_totals (account_id, month, sourced, debit, credit)
    SELECT NEW.account_id, substr(e.date, 1, 7), e.source IS NOT NULL, NEW.debit, NEW.credit
    FROM journal_entries e WHERE e.id = NEW.entry_id AND e.status = 'posted'
    ON CONFLICT DO UPDATE SET debit = debit + excluded.debit, credit = credit + excluded.credit;
END;
-- A line deleted with its entry finds the entry gone: the entry's own
-- trigger took its lines out before.
CREATE TRIGGER IF NOT EXISTS ledger_month_totals_line_delete AFTER DELETE ON journal_lines BEGIN
  UPDATE ledger_month_totals SET debit = debit - OLD.debit, credit = credit - OLD.credit
    WHERE (account_id, month, sourced) IN (SELECT OLD.account_id, substr(e.date, 1, 7), e.source IS NOT NULL
      FROM journal_entries e WHERE e.id = OLD.entry_id AND e.status = 'posted');
END;
CREATE TRIGGER IF NOT EXISTS ledger_month_totals_line_update AFTER UPDATE OF entry_id, account_id, debit, credit ON journal_lines BEGIN
  UPDATE ledger_month_totals SET debit = debit - OLD.debit, credit = credit - OLD.credit
    WHERE (account_id, month, sourced) IN (SELECT OLD.account_id, substr(e.date, 1, 7), e.source IS NOT NULL
      FROM journal_entries e WHERE e.id = OLD.entry_id AND e.status = 'posted');
  INSERT INTO ledger_month_totals (account_id, month, sourced, debit, credit)
    SELECT NEW.account_id, substr(e.date, 1, 7), e.source IS NOT NULL, NEW.debit, NEW.credit
    FROM journal_entries e WHERE e.id = NEW.entry_id AND e.status = 'posted'
    ON CONFLICT DO UPDATE SET debit = debit + excluded.debit, credit = credit + excluded.credit;
END;
CREATE TRIGGER IF NOT EXISTS ledger_month_totals_entry_delete BEFORE DELETE ON journal_entries WHEN OLD.status = 'posted' BEGIN
  UPDATE ledger_month_totals SET debit = ledger_month_totals.debit - t.d, credit = ledger_month_totals.credit - t.c
    FROM (SELECT account_id, SUM(debit) AS d, SUM(credit) AS c FROM journal_lines
          WHERE entry_id = OLD.id GROUP BY account_id) AS t
    WHERE ledger_month_totals.account_id = t.account_id AND ledger_month_totals.month = substr(OLD.date, 1, 7)
      AND ledger_month_totals.sourced = (OLD.source IS NOT NULL);
END;
CREATE TRIGGER IF NOT EXISTS ledger_month_totals_entry_update AFTER UPDATE OF status, date, source ON journal_entries
  WHEN OLD.status = 'posted' OR NEW.status = 'posted' BEGIN
  UPDATE ledger_month_totals SET debit = ledger_month_totals.debit - t.d, credit = ledger_month_totals.credit - t.c
    FROM (SELECT account_id, SUM(debit) AS d, SUM(credit) AS c FROM journal_lines
          WHERE entry_id = OLD.id AND OLD.status = 'posted' GROUP BY account_id) AS t
    WHERE ledger_month_totals.account_id = t.account_id AND ledger_month_totals.month = substr(OLD.date, 1, 7)
      AND ledger_month_totals.sourced = (OLD.source IS NOT NULL);
  INSERT INTO ledger_month_totals (account_id, month, sourced, debit, credit)
    SELECT account_id, substr(NEW.date, 1, 7), NEW.source IS NOT NULL, SUM(debit), SUM(credit)
    FROM journal_lines WHERE entry_id = NEW.id AND NEW.status = 'posted' GROUP BY account_id
    ON CONFLICT DO UPDATE SET debit = debit + excluded.debit, credit = credit + excluded.credit;
END;

-- The stock's value at cost as the inventory valuation reads it: what the
-- batches hold less the open deficits, kept by triggers on every write of
-- either, so the incremental ledger sync reads one row instead of every
-- batch. Filled once from the tables when the table is new.
CREATE TABLE IF NOT EXISTS ledger_stock_value (id INTEGER PRIMARY KEY CHECK (id = 1), value INTEGER NOT NULL) STRICT;
INSERT INTO ledger_stock_value (id, value)
  SELECT 1, COALESCE((SELECT SUM(qty_remaining * cost_piasters) FROM batches), 0)
          - COALESCE((SELECT SUM(qty_open * unit_cost_piasters) FROM stock_deficits), 0)
  WHERE NOT EXISTS (SELECT 1 FROM ledger_stock_value);
CREATE TRIGGER IF NOT EXISTS ledger_stock_value_batch_insert AFTER INSERT ON batches BEGIN
  UPDATE ledger_stock_value SET value = value + NEW.qty_remaining * NEW.cost_piasters WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS ledger_stock_value_batch_update AFTER UPDATE OF qty_remaining, cost_piasters ON batches BEGIN
  UPDATE ledger_stock_value SET value = value + NEW.qty_remaining * NEW.cost_piasters
    - OLD.qty_remaining * OLD.cost_piasters WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS ledger_stock_value_batch_delete AFTER DELETE ON batches BEGIN
  UPDATE ledger_stock_value SET value = value - OLD.qty_remaining * OLD.cost_piasters WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS ledger_stock_value_deficit_insert AFTER INSERT ON stock_deficits BEGIN
  UPDATE ledger_stock_value SET value = value - NEW.qty_open * NEW.unit_cost_piasters WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS ledger_stock_value_deficit_update AFTER UPDATE OF qty_open, unit_cost_piasters ON stock_deficits BEGIN
  UPDATE ledger_stock_value SET value = value - NEW.qty_open * NEW.unit_cost_piasters
    + OLD.qty_open * OLD.unit_cost_piasters WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS ledger_stock_value_deficit_delete AFTER DELETE ON stock_deficits BEGIN
  UPDATE ledger_stock_value SET value = value + OLD.qty_open * OLD.unit_cost_piasters WHERE id = 1;
END;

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

-- The kept totals of version 31, kept by triggers on every write of what
-- they sum.
-- Each variant's stock left and its value at cost, for the stock valuation.
-- Taken again from the batches a range of variants at a time.
CREATE INDEX IF NOT EXISTS batches_variant ON batches (variant_id);
CREATE TRIGGER IF NOT EXISTS stock_variant_value_batch_insert AFTER INSERT ON batches BEGIN
  INSERT INTO stock_variant_value (variant_id, qty, value)
    VALUES (NEW.variant_id, NEW.qty_remaining, NEW.qty_remaining * NEW.cost_piasters)
    ON CONFLICT DO UPDATE SET qty = qty + excluded.qty, value = value + excluded.value;
END;
CREATE TRIGGER IF NOT EXISTS stock_variant_value_batch_update
  AFTER UPDATE OF variant_id, qty_remaining, cost_piasters ON batches BEGIN
  UPDATE stock_variant_value SET qty = qty - OLD.qty_remaining,
    value = value - OLD.qty_remaining * OLD.cost_piasters WHERE variant_id = OLD.variant_id;
  INSERT INTO stock_variant_value (variant_id, qty, value)
    VALUES (NEW.variant_id, NEW.qty_remaining, NEW.qty_remaining * NEW.cost_piasters)
    ON CONFLICT DO UPDATE SET qty = qty + excluded.qty, value = value + excluded.value;
END;
CREATE TRIGGER IF NOT EXISTS stock_variant_value_batch_delete AFTER DELETE ON batches BEGIN
  UPDATE stock_variant_value SET qty = qty - OLD.qty_remaining,
    value = value - OLD.qty_remaining * OLD.cost_piasters WHERE variant_id = OLD.variant_id;
END;
-- The valuation by category of version 42, kept from each variant's kept
-- stock above: a variant counts while its quantity is above 0, at its price
-- for the retail value, under its product's category (0: none). A variant's
-- new price or product and a product's new category move what it counts.
CREATE TRIGGER IF NOT EXISTS stock_category_value_stock_insert AFTER INSERT ON stock_variant_value
  WHEN NEW.qty > 0 BEGIN
  INSERT INTO stock_category_value (category_id, qty, value, retail_value)
    SELECT COALESCE(p.category_id, 0), NEW.qty, NEW.value, NEW.qty * v.price_piasters
    FROM variants v CROSS JOIN products p ON p.id = v.product_id WHERE v.id = NEW.variant_id
    ON CONFLICT DO UPDATE SET qty = qty + excluded.qty, value = value + excluded.value,
      retail_value = retail_value + excluded.retail_value;
END;
CREATE TRIGGER IF NOT EXISTS stock_category_value_stock_update AFTER UPDATE OF qty, value ON stock_variant_value
  WHEN OLD.qty > 0 OR NEW.qty > 0 BEGIN
  INSERT INTO stock_category_value (category_id, qty, value, retail_value)
    SELECT COALESCE(p.category_id, 0), (NEW.qty > 0) * NEW.qty - (OLD.qty > 0) * OLD.qty,
      (NEW.qty > 0) * NEW.value - (OLD.qty > 0) * OLD.value,
      ((NEW.qty > 0) * NEW.qty - (OLD.qty > 0) * OLD.qty) * v.price_piasters
    FROM variants v CROSS JOIN products p ON p.id = v.product_id WHERE v.id = NEW.variant_id
    ON CONFLICT DO UPDATE SET qty = qty + excluded.qty, value = value + excluded.value,
      retail_value = retail_value + excluded.retail_value;
END;
CREATE TRIGGER IF NOT EXISTS stock_category_value_stock_delete AFTER DELETE ON stock_variant_value
  WHEN OLD.qty > 0 BEGIN
  UPDATE stock_category_value SET qty = qty - OLD.qty, value = value - OLD.value,
    retail_value = retail_value - OLD.qty * (SELECT v.price_piasters FROM variants v WHERE v.id = OLD.variant_id)
    WHERE category_id = (SELECT COALESCE(p.category_id, 0) FROM variants v CROSS JOIN products p
                         ON p.id = v.product_id WHERE v.id = OLD.variant_id);
END;
CREATE TRIGGER IF NOT EXISTS stock_category_value_variant_update AFTER UPDATE OF price_piasters, product_id ON variants
  WHEN OLD.price_piasters IS NOT NEW.price_piasters OR OLD.product_id IS NOT NEW.product_id BEGIN
  UPDATE stock_category_value SET qty = stock_category_value.qty - k.qty,
    value = stock_category_value.value - k.value, retail_value = retail_value - k.qty * OLD.price_piasters
    FROM stock_variant_value k, products p
    WHERE k.variant_id = OLD.id AND k.qty > 0 AND p.id = OLD.product_id
      AND stock_category_value.category_id = COALESCE(p.category_id, 0);
  INSERT INTO stock_category_value (category_id, qty, value, retail_value)
    SELECT COALESCE(p.category_id, 0), k.qty, k.value, k.qty * NEW.price_piasters
    FROM stock_variant_value k CROSS JOIN products p ON p.id = NEW.product_id
    WHERE k.variant_id = NEW.id AND k.qty > 0
    ON CONFLICT DO UPDATE SET qty = qty + excluded.qty, value = value + excluded.value,
      retail_value = retail_value + excluded.retail_value;
END;
CREATE TRIGGER IF NOT EXISTS stock_category_value_product_update AFTER UPDATE OF category_id ON products
  WHEN OLD.category_id IS NOT NEW.category_id BEGIN
  UPDATE stock_category_value SET qty = stock_category_value.qty - t.qty,
    value = stock_category_value.value - t.value, retail_value = stock_category_value.retail_value - t.retail
    FROM (SELECT SUM(k.qty) AS qty, SUM(k.value) AS value, SUM(k.qty * v.price_piasters) AS retail
          FROM variants v CROSS JOIN stock_variant_value k ON k.variant_id = v.id
          WHERE v.product_id = OLD.id AND k.qty > 0) AS t
    WHERE stock_category_value.category_id = COALESCE(OLD.category_id, 0) AND t.qty IS NOT NULL;
  INSERT INTO stock_category_value (category_id, qty, value, retail_value)
    SELECT COALESCE(NEW.category_id, 0), SUM(k.qty), SUM(k.value), SUM(k.qty * v.price_piasters)
    FROM variants v CROSS JOIN stock_variant_value k ON k.variant_id = v.id
    WHERE v.product_id = NEW.id AND k.qty > 0 HAVING count(*) > 0
    ON CONFLICT DO UPDATE SET qty = qty + excluded.qty, value = value + excluded.value,
      retail_value = retail_value + excluded.retail_value;
END;
-- Each shift's completed invoices, for the sales totals of long periods.
-- Only writes that touch a completed invoice do anything; the till's writes
-- to its open cart pass the WHEN clauses. A trigger on invoices puts the
-- foreign-key checks of the table's own references into the plan of every
-- insert: the exchange's reference gets an index of the few rows that
-- carry one, as the return's reference has one, so no check scans.
CREATE INDEX IF NOT EXISTS invoices_exchange_return ON invoices (exchange_return_id) WHERE exchange_return_id IS NOT NULL;
CREATE TRIGGER IF NOT EXISTS shift_sales_totals_invoice_insert AFTER INSERT ON invoices
  WHEN NEW.status = 'completed' AND NEW.shift_id IS NOT NULL BEGIN
  INSERT INTO shift_sales_totals
    (shift_id, sales_count, sales_total, discount_total, returns_count, returns_total, cost)
    VALUES (NEW.shift_id, NEW.kind = 'sale', CASE WHEN NEW.kind = 'sale' THEN NEW.total ELSE 0 END,
            CASE WHEN NEW.kind = 'sale' THEN NEW.discount_total ELSE 0 END, NEW.kind <> 'sale',
            CASE WHEN NEW.kind <> 'sale' THEN NEW.total ELSE 0 END,
            CASE WHEN NEW.kind = 'sale' THEN NEW.cost_total ELSE -NEW.cost_total END)
    ON CONFLICT DO UPDATE SET sales_count = sales_count + excluded.sales_count,
      sales_total = sales_total + excluded.sales_total,
      discount_total = discount_total + excluded.discount_total,
      returns_count = returns_count + excluded.returns_count,
      returns_total = returns_total + excluded.returns_total, cost = cost + excluded.cost;
END;
CREATE TRIGGER IF NOT EXISTS shift_sales_totals_invoice_update
  AFTER UPDATE OF status, kind, shift_id, total, discount_total, cost_total ON invoices
  WHEN (OLD.status = 'completed' AND OLD.shift_id IS NOT NULL)
    OR (NEW.status = 'completed' AND NEW.shift_id IS NOT NULL) BEGIN
  UPDATE shift_sales_totals SET sales_count = sales_count - (OLD.kind = 'sale'),
    sales_total = sales_total - CASE WHEN OLD.kind = 'sale' THEN OLD.total ELSE 0 END,
    discount_total = discount_total - CASE WHEN OLD.kind = 'sale' THEN OLD.discount_total ELSE 0 END,
    returns_count = returns_count - (OLD.kind <> 'sale'),
    returns_total = returns_total - CASE WHEN OLD.kind <> 'sale' THEN OLD.total ELSE 0 END,
    cost = cost - CASE WHEN OLD.kind = 'sale' THEN OLD.cost_total ELSE -OLD.cost_total END
    WHERE shift_id = OLD.shift_id AND OLD.status = 'completed';
  INSERT INTO shift_sales_totals
    (shift_id, sales_count, sales_total, discount_total, returns_count, returns_total, cost)
    SELECT NEW.shift_id, NEW.kind = 'sale', CASE WHEN NEW.kind = 'sale' THEN NEW.total ELSE 0 END,
           CASE WHEN NEW.kind = 'sale' THEN NEW.discount_total ELSE 0 END, NEW.kind <> 'sale',
           CASE WHEN NEW.kind <> 'sale' THEN NEW.total ELSE 0 END,
           CASE WHEN NEW.kind = 'sale' THEN NEW.cost_total ELSE -NEW.cost_total END
    WHERE NEW.status = 'completed' AND NEW.shift_id IS NOT NULL
    ON CONFLICT DO UPDATE SET sales_count = sales_count + excluded.sales_count,
      sales_total = sales_total + excluded.sales_total,
      discount_total = discount_total + excluded.discount_total,
      returns_count = returns_count + excluded.returns_count,
      returns_total = returns_total + excluded.returns_total, cost = cost + excluded.cost;
END;
CREATE TRIGGER IF NOT EXISTS shift_sales_totals_invoice_delete AFTER DELETE ON invoices
  WHEN OLD.status = 'completed' AND OLD.shift_id IS NOT NULL BEGIN
  UPDATE shift_sales_totals SET sales_count = sales_count - (OLD.kind = 'sale'),
    sales_total = sales_total - CASE WHEN OLD.kind = 'sale' THEN OLD.total ELSE 0 END,
    discount_total = discount_total - CASE WHEN OLD.kind = 'sale' THEN OLD.discount_total ELSE 0 END,
    returns_count = returns_count - (OLD.kind <> 'sale'),
    returns_total = returns_total - CASE WHEN OLD.kind <> 'sale' THEN OLD.total ELSE 0 END,
    cost = cost - CASE WHEN OLD.kind = 'sale' THEN OLD.cost_total ELSE -OLD.cost_total END
    WHERE shift_id = OLD.shift_id;
END;
-- A journal line takes its entry's date: the writer sets it, a line written
-- without one (by hand, a fixture) gets it here, and a changed entry date
-- reaches its lines.
CREATE TRIGGER IF NOT EXISTS journal_lines_date_insert AFTER INSERT ON journal_lines
  WHEN NEW.date IS NULL BEGIN
  UPDATE journal_lines SET date = (SELECT e.date FROM journal_entries e WHERE e.id = NEW.entry_id)
    WHERE id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS journal_lines_date_entry_update AFTER UPDATE OF date ON journal_entries
  WHEN OLD.date IS NOT NEW.date BEGIN
  UPDATE journal_lines SET date = NEW.date WHERE entry_id = NEW.id;
END;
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
-- The journal's month counts of version 40, kept on every write of an
-- entry's date, status or kind.
CREATE TRIGGER IF NOT EXISTS journal_month_counts_insert AFTER INSERT ON journal_entries BEGIN
  INSERT INTO journal_month_counts (month, status, kind, n) VALUES (substr(NEW.date, 1, 7), NEW.status, NEW.kind, 1)
    ON CONFLICT DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER IF NOT EXISTS journal_month_counts_delete AFTER DELETE ON journal_entries BEGIN
  UPDATE journal_month_counts SET n = n - 1
    WHERE month = substr(OLD.date, 1, 7) AND status = OLD.status AND kind = OLD.kind;
END;
CREATE TRIGGER IF NOT EXISTS journal_month_counts_update AFTER UPDATE OF date, status, kind ON journal_entries
  WHEN substr(OLD.date, 1, 7) IS NOT substr(NEW.date, 1, 7) OR OLD.status IS NOT NEW.status OR OLD.kind IS NOT NEW.kind BEGIN
  UPDATE journal_month_counts SET n = n - 1
    WHERE month = substr(OLD.date, 1, 7) AND status = OLD.status AND kind = OLD.kind;
  INSERT INTO journal_month_counts (month, status, kind, n) VALUES (substr(NEW.date, 1, 7), NEW.status, NEW.kind, 1)
    ON CONFLICT DO UPDATE SET n = n + 1;
END;
-- The latest purchase of a variant, for the reorder list's supplier.
CREATE INDEX IF NOT EXISTS purchase_lines_variant_purchase ON purchase_lines (variant_id, purchase_id);

-- The cash flow's month totals of version 34. A line's trigger finds its
-- entry's cash change after the write (from the entry's lines alone: the
-- cross join keeps the planner off the cash account's lines of every entry)
-- and, less the line's part, before it: an entry counts as moving cash while
-- its change is not nothing. An entry that leaves or joins the classed ones
-- (posted, its date or source changed) takes its whole change along; one
-- deleted gives it back before its lines go, so theirs find no entry.
CREATE TRIGGER IF NOT EXISTS cash_flow_totals_line_insert AFTER INSERT ON journal_lines
  WHEN NEW.debit <> NEW.credit AND EXISTS (SELECT 1 FROM accounts WHERE id = NEW.account_id AND system_key IN ('treasury', 'drawers', 'bank', 'wallet')) BEGIN
  INSERT INTO cash_flow_month_totals (month, prefix, net, moved)
    SELECT substr(e.date, 1, 7), substr(e.source, 1, instr(e.source || ':', ':') - 1), d.v, (d.n <> 0) - (d.n - d.v <> 0)
    FROM journal_entries e, (SELECT x.v AS v, (SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM journal_lines l CROSS JOIN accounts a ON a.id = l.account_id WHERE l.entry_id = NEW.entry_id AND a.system_key IN ('treasury', 'drawers', 'bank', 'wallet')) AS n
      FROM (SELECT NEW.debit - NEW.credit AS v) AS x) AS d
    WHERE e.id = NEW.entry_id AND d.v <> 0 AND e.status = 'posted' AND e.source IS NOT NULL AND substr(e.source, 1, instr(e.source || ':', ':') - 1) <> 'treasury'
    ON CONFLICT DO UPDATE SET net = net + excluded.net, moved = moved + excluded.moved;
END;
CREATE TRIGGER IF NOT EXISTS cash_flow_totals_line_delete AFTER DELETE ON journal_lines
  WHEN OLD.debit <> OLD.credit AND EXISTS (SELECT 1 FROM accounts WHERE id = OLD.account_id AND system_key IN ('treasury', 'drawers', 'bank', 'wallet')) BEGIN
  INSERT INTO cash_flow_month_totals (month, prefix, net, moved)
    SELECT substr(e.date, 1, 7), substr(e.source, 1, instr(e.source || ':', ':') - 1), d.v, (d.n <> 0) - (d.n - d.v <> 0)
    FROM journal_entries e, (SELECT x.v AS v, (SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM journal_lines l CROSS JOIN accounts a ON a.id = l.account_id WHERE l.entry_id = OLD.entry_id AND a.system_key IN ('treasury', 'drawers', 'bank', 'wallet')) AS n
      FROM (SELECT OLD.credit - OLD.debit AS v) AS x) AS d
    WHERE e.id = OLD.entry_id AND d.v <> 0 AND e.status = 'posted' AND e.source IS NOT NULL AND substr(e.source, 1, instr(e.source || ':', ':') - 1) <> 'treasury'
    ON CONFLICT DO UPDATE SET net = net + excluded.net, moved = moved + excluded.moved;
END;
CREATE TRIGGER IF NOT EXISTS cash_flow_totals_line_update AFTER UPDATE OF entry_id, account_id, debit, credit ON journal_lines BEGIN
  INSERT INTO cash_flow_month_totals (month, prefix, net, moved)
    SELECT substr(e.date, 1, 7), substr(e.source, 1, instr(e.source || ':', ':') - 1), d.v, (d.n <> 0) - (d.n - d.v <> 0)
    FROM journal_entries e, (SELECT x.v AS v, (SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM journal_lines l CROSS JOIN accounts a ON a.id = l.account_id WHERE l.entry_id = OLD.entry_id AND a.system_key IN ('treasury', 'drawers', 'bank', 'wallet')) AS n
      FROM (SELECT (CASE WHEN NEW.entry_id = OLD.entry_id THEN CASE WHEN EXISTS (SELECT 1 FROM accounts WHERE id = NEW.account_id AND system_key IN ('treasury', 'drawers', 'bank', 'wallet')) THEN NEW.debit - NEW.credit ELSE 0 END ELSE 0 END) - (CASE WHEN EXISTS (SELECT 1 FROM accounts WHERE id = OLD.account_id AND system_key IN ('treasury', 'drawers', 'bank', 'wallet')) THEN OLD.debit - OLD.credit ELSE 0 END) AS v) AS x) AS d
    WHERE e.id = OLD.entry_id AND d.v <> 0 AND e.status = 'posted' AND e.source IS NOT NULL AND substr(e.source, 1, instr(e.source || ':', ':') - 1) <> 'treasury'
    ON CONFLICT DO UPDATE SET net = net + excluded.net, moved = moved + excluded.moved;
  INSERT INTO cash_flow_month_totals (month, prefix, net, moved)
    SELECT substr(e.date, 1, 7), substr(e.source, 1, instr(e.source || ':', ':') - 1), d.v, (d.n <> 0) - (d.n - d.v <> 0)
    FROM journal_entries e, (SELECT x.v AS v, (SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM journal_lines l CROSS JOIN accounts a ON a.id = l.account_id WHERE l.entry_id = NEW.entry_id AND a.system_key IN ('treasury', 'drawers', 'bank', 'wallet')) AS n
      FROM (SELECT CASE WHEN NEW.entry_id <> OLD.entry_id THEN CASE WHEN EXISTS (SELECT 1 FROM accounts WHERE id = NEW.account_id AND system_key IN ('treasury', 'drawers', 'bank', 'wallet')) THEN NEW.debit - NEW.credit ELSE 0 END ELSE 0 END AS v) AS x) AS d
    WHERE e.id = NEW.entry_id AND d.v <> 0 AND e.status = 'posted' AND e.source IS NOT NULL AND substr(e.source, 1, instr(e.source || ':', ':') - 1) <> 'treasury'
    ON CONFLICT DO UPDATE SET net = net + excluded.net, moved = moved + excluded.moved;
END;
CREATE TRIGGER IF NOT EXISTS cash_flow_totals_entry_update AFTER UPDATE OF status, date, source ON journal_entries
  WHEN OLD.status = 'posted' OR NEW.status = 'posted' BEGIN
  UPDATE cash_flow_month_totals SET net = net - t.n, moved = moved - (t.n <> 0)
    FROM (SELECT (SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM journal_lines l CROSS JOIN accounts a ON a.id = l.account_id WHERE l.entry_id = OLD.id AND a.system_key IN ('treasury', 'drawers', 'bank', 'wallet')) AS n) AS t
    WHERE month = substr(OLD.date, 1, 7) AND prefix = substr(OLD.source, 1, instr(OLD.source || ':', ':') - 1) AND OLD.status = 'posted' AND OLD.source IS NOT NULL AND substr(OLD.source, 1, instr(OLD.source || ':', ':') - 1) <> 'treasury';
  INSERT INTO cash_flow_month_totals (month, prefix, net, moved)
    SELECT substr(NEW.date, 1, 7), substr(NEW.source, 1, instr(NEW.source || ':', ':') - 1), t.n, 1 FROM (SELECT (SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM journal_lines l CROSS JOIN accounts a ON a.id = l.account_id WHERE l.entry_id = NEW.id AND a.system_key IN ('treasury', 'drawers', 'bank', 'wallet')) AS n) AS t
    WHERE t.n <> 0 AND NEW.status = 'posted' AND NEW.source IS NOT NULL AND substr(NEW.source, 1, instr(NEW.source || ':', ':') - 1) <> 'treasury'
    ON CONFLICT DO UPDATE SET net = net + excluded.net, moved = moved + excluded.moved;
END;
CREATE TRIGGER IF NOT EXISTS cash_flow_totals_entry_delete BEFORE DELETE ON journal_entries
  WHEN OLD.status = 'posted' AND OLD.source IS NOT NULL AND substr(OLD.source, 1, instr(OLD.source || ':', ':') - 1) <> 'treasury' BEGIN
  UPDATE cash_flow_month_totals SET net = net - t.n, moved = moved - (t.n <> 0)
    FROM (SELECT (SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM journal_lines l CROSS JOIN accounts a ON a.id = l.account_id WHERE l.entry_id = OLD.id AND a.system_key IN ('treasury', 'drawers', 'bank', 'wallet')) AS n) AS t
    WHERE month = substr(OLD.date, 1, 7) AND prefix = substr(OLD.source, 1, instr(OLD.source || ':', ':') - 1) AND OLD.status = 'posted' AND OLD.source IS NOT NULL AND substr(OLD.source, 1, instr(OLD.source || ':', ':') - 1) <> 'treasury';
END;
-- The entries the cash flow classes one by one (by hand, or a treasury move)
-- of a period.
CREATE INDEX IF NOT EXISTS journal_entries_cash_one_by_one ON journal_entries (date)
  WHERE source IS NULL OR substr(source, 1, instr(source || ':', ':') - 1) = 'treasury';

-- A wrong pairing code counts on every code still open; the owner's device
-- list reads each device's latest code.
CREATE INDEX IF NOT EXISTS pairing_codes_open ON pairing_codes (expires_at) WHERE used_at IS NULL;
CREATE INDEX IF NOT EXISTS pairing_codes_device ON pairing_codes (device_id, id);

-- The grouped sales' kept rows of version 37, of each year, month and (for
-- categories and brands) day, through the rows of version 41 that a fold
-- adds to them. A line's change moves its own share; it counts a sale for
-- its key unless another line of the invoice has the key. A change to what
-- places an invoice (its status, kind, shift, completion, its shift's
-- opening) takes its whole share out before and puts it back after; a
-- product or variant that changes category or brand does the same for the
-- invoices that sold it, for those groups only. Each share goes to its day
-- alone (the first 10 characters of the instant that places the invoice,
-- of an instant at least 4 long), the fold puts it in its year, month and
-- day.
CREATE TRIGGER IF NOT EXISTS sales_span_groups_invoice_insert AFTER INSERT ON invoices
  WHEN NEW.status = 'completed' BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, g.grp,
         CASE g.grp WHEN 0 THEN l.variant_id WHEN 1 THEN COALESCE(p.category_id, -1) ELSE COALESCE(p.brand_id, -1) END,
         COUNT(*), b.m * SUM(l.qty), b.m * SUM(l.net_total), b.m * SUM(l.cost_total), (b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = NEW.id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = NEW.id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id
  LEFT JOIN variants v ON v.id = l.variant_id LEFT JOIN products p ON p.id = v.product_id
  CROSS JOIN (SELECT 0 AS grp UNION ALL SELECT 1 UNION ALL SELECT 2) g
  WHERE g.grp = 0 OR p.id IS NOT NULL GROUP BY b.invoice_id, b.basis, b.span, b.m, g.grp, 4
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_invoice_before_update BEFORE UPDATE OF status, kind, shift_id, completed_at ON invoices
  WHEN OLD.status = 'completed' BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, g.grp,
         CASE g.grp WHEN 0 THEN l.variant_id WHEN 1 THEN COALESCE(p.category_id, -1) ELSE COALESCE(p.brand_id, -1) END,
         -COUNT(*), -b.m * SUM(l.qty), -b.m * SUM(l.net_total), -b.m * SUM(l.cost_total), -(b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = OLD.id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = OLD.id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id
  LEFT JOIN variants v ON v.id = l.variant_id LEFT JOIN products p ON p.id = v.product_id
  CROSS JOIN (SELECT 0 AS grp UNION ALL SELECT 1 UNION ALL SELECT 2) g
  WHERE g.grp = 0 OR p.id IS NOT NULL GROUP BY b.invoice_id, b.basis, b.span, b.m, g.grp, 4
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_invoice_after_update AFTER UPDATE OF status, kind, shift_id, completed_at ON invoices
  WHEN NEW.status = 'completed' BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, g.grp,
         CASE g.grp WHEN 0 THEN l.variant_id WHEN 1 THEN COALESCE(p.category_id, -1) ELSE COALESCE(p.brand_id, -1) END,
         COUNT(*), b.m * SUM(l.qty), b.m * SUM(l.net_total), b.m * SUM(l.cost_total), (b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = NEW.id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = NEW.id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id
  LEFT JOIN variants v ON v.id = l.variant_id LEFT JOIN products p ON p.id = v.product_id
  CROSS JOIN (SELECT 0 AS grp UNION ALL SELECT 1 UNION ALL SELECT 2) g
  WHERE g.grp = 0 OR p.id IS NOT NULL GROUP BY b.invoice_id, b.basis, b.span, b.m, g.grp, 4
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_invoice_delete BEFORE DELETE ON invoices
  WHEN OLD.status = 'completed' BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, g.grp,
         CASE g.grp WHEN 0 THEN l.variant_id WHEN 1 THEN COALESCE(p.category_id, -1) ELSE COALESCE(p.brand_id, -1) END,
         -COUNT(*), -b.m * SUM(l.qty), -b.m * SUM(l.net_total), -b.m * SUM(l.cost_total), -(b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = OLD.id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = OLD.id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id
  LEFT JOIN variants v ON v.id = l.variant_id LEFT JOIN products p ON p.id = v.product_id
  CROSS JOIN (SELECT 0 AS grp UNION ALL SELECT 1 UNION ALL SELECT 2) g
  WHERE g.grp = 0 OR p.id IS NOT NULL GROUP BY b.invoice_id, b.basis, b.span, b.m, g.grp, 4
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_line_insert AFTER INSERT ON invoice_lines
  WHEN (SELECT status FROM invoices WHERE id = NEW.invoice_id) = 'completed' BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 0, NEW.variant_id, 1, b.m * NEW.qty, b.m * NEW.net_total,
         b.m * NEW.cost_total, (b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o
           WHERE o.invoice_id = NEW.invoice_id AND o.id <> NEW.id AND o.variant_id = NEW.variant_id))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 1, COALESCE(p.category_id, -1), 1, b.m * NEW.qty, b.m * NEW.net_total,
         b.m * NEW.cost_total, (b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o CROSS JOIN variants ov ON ov.id = o.variant_id CROSS JOIN products op ON op.id = ov.product_id
           WHERE o.invoice_id = NEW.invoice_id AND o.id <> NEW.id AND COALESCE(op.category_id, -1) = COALESCE(p.category_id, -1)))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b CROSS JOIN variants v ON v.id = NEW.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 2, COALESCE(p.brand_id, -1), 1, b.m * NEW.qty, b.m * NEW.net_total,
         b.m * NEW.cost_total, (b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o CROSS JOIN variants ov ON ov.id = o.variant_id CROSS JOIN products op ON op.id = ov.product_id
           WHERE o.invoice_id = NEW.invoice_id AND o.id <> NEW.id AND COALESCE(op.brand_id, -1) = COALESCE(p.brand_id, -1)))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b CROSS JOIN variants v ON v.id = NEW.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_line_update AFTER UPDATE OF invoice_id, variant_id, qty, net_total, cost_total ON invoice_lines
  WHEN (SELECT status FROM invoices WHERE id = OLD.invoice_id) = 'completed'
    OR (SELECT status FROM invoices WHERE id = NEW.invoice_id) = 'completed' BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 0, OLD.variant_id, -1, -b.m * OLD.qty, -b.m * OLD.net_total,
         -b.m * OLD.cost_total, -(b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o
           WHERE o.invoice_id = OLD.invoice_id AND o.id <> OLD.id AND o.variant_id = OLD.variant_id))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 1, COALESCE(p.category_id, -1), -1, -b.m * OLD.qty, -b.m * OLD.net_total,
         -b.m * OLD.cost_total, -(b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o CROSS JOIN variants ov ON ov.id = o.variant_id CROSS JOIN products op ON op.id = ov.product_id
           WHERE o.invoice_id = OLD.invoice_id AND o.id <> OLD.id AND COALESCE(op.category_id, -1) = COALESCE(p.category_id, -1)))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b CROSS JOIN variants v ON v.id = OLD.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 2, COALESCE(p.brand_id, -1), -1, -b.m * OLD.qty, -b.m * OLD.net_total,
         -b.m * OLD.cost_total, -(b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o CROSS JOIN variants ov ON ov.id = o.variant_id CROSS JOIN products op ON op.id = ov.product_id
           WHERE o.invoice_id = OLD.invoice_id AND o.id <> OLD.id AND COALESCE(op.brand_id, -1) = COALESCE(p.brand_id, -1)))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b CROSS JOIN variants v ON v.id = OLD.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 0, NEW.variant_id, 1, b.m * NEW.qty, b.m * NEW.net_total,
         b.m * NEW.cost_total, (b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o
           WHERE o.invoice_id = NEW.invoice_id AND o.id <> NEW.id AND o.variant_id = NEW.variant_id))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 1, COALESCE(p.category_id, -1), 1, b.m * NEW.qty, b.m * NEW.net_total,
         b.m * NEW.cost_total, (b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o CROSS JOIN variants ov ON ov.id = o.variant_id CROSS JOIN products op ON op.id = ov.product_id
           WHERE o.invoice_id = NEW.invoice_id AND o.id <> NEW.id AND COALESCE(op.category_id, -1) = COALESCE(p.category_id, -1)))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b CROSS JOIN variants v ON v.id = NEW.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 2, COALESCE(p.brand_id, -1), 1, b.m * NEW.qty, b.m * NEW.net_total,
         b.m * NEW.cost_total, (b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o CROSS JOIN variants ov ON ov.id = o.variant_id CROSS JOIN products op ON op.id = ov.product_id
           WHERE o.invoice_id = NEW.invoice_id AND o.id <> NEW.id AND COALESCE(op.brand_id, -1) = COALESCE(p.brand_id, -1)))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = NEW.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b CROSS JOIN variants v ON v.id = NEW.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_line_delete AFTER DELETE ON invoice_lines
  WHEN (SELECT status FROM invoices WHERE id = OLD.invoice_id) = 'completed' BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 0, OLD.variant_id, -1, -b.m * OLD.qty, -b.m * OLD.net_total,
         -b.m * OLD.cost_total, -(b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o
           WHERE o.invoice_id = OLD.invoice_id AND o.id <> OLD.id AND o.variant_id = OLD.variant_id))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 1, COALESCE(p.category_id, -1), -1, -b.m * OLD.qty, -b.m * OLD.net_total,
         -b.m * OLD.cost_total, -(b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o CROSS JOIN variants ov ON ov.id = o.variant_id CROSS JOIN products op ON op.id = ov.product_id
           WHERE o.invoice_id = OLD.invoice_id AND o.id <> OLD.id AND COALESCE(op.category_id, -1) = COALESCE(p.category_id, -1)))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b CROSS JOIN variants v ON v.id = OLD.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 2, COALESCE(p.brand_id, -1), -1, -b.m * OLD.qty, -b.m * OLD.net_total,
         -b.m * OLD.cost_total, -(b.m = 1 AND NOT EXISTS (SELECT 1 FROM invoice_lines o CROSS JOIN variants ov ON ov.id = o.variant_id CROSS JOIN products op ON op.id = ov.product_id
           WHERE o.invoice_id = OLD.invoice_id AND o.id <> OLD.id AND COALESCE(op.brand_id, -1) = COALESCE(p.brand_id, -1)))
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id = OLD.invoice_id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b CROSS JOIN variants v ON v.id = OLD.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_product_category_before BEFORE UPDATE OF category_id ON products
  WHEN OLD.category_id IS NOT NEW.category_id BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 1, COALESCE(p.category_id, -1), -COUNT(*), -b.m * SUM(l.qty),
         -b.m * SUM(l.net_total), -b.m * SUM(l.cost_total), -(b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id IN (SELECT id FROM variants WHERE product_id = OLD.id)) AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id IN (SELECT id FROM variants WHERE product_id = OLD.id)) AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.category_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_product_category_after AFTER UPDATE OF category_id ON products
  WHEN OLD.category_id IS NOT NEW.category_id BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 1, COALESCE(p.category_id, -1), COUNT(*), b.m * SUM(l.qty),
         b.m * SUM(l.net_total), b.m * SUM(l.cost_total), (b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id IN (SELECT id FROM variants WHERE product_id = NEW.id)) AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id IN (SELECT id FROM variants WHERE product_id = NEW.id)) AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.category_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_product_brand_before BEFORE UPDATE OF brand_id ON products
  WHEN OLD.brand_id IS NOT NEW.brand_id BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 2, COALESCE(p.brand_id, -1), -COUNT(*), -b.m * SUM(l.qty),
         -b.m * SUM(l.net_total), -b.m * SUM(l.cost_total), -(b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id IN (SELECT id FROM variants WHERE product_id = OLD.id)) AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id IN (SELECT id FROM variants WHERE product_id = OLD.id)) AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.brand_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_product_brand_after AFTER UPDATE OF brand_id ON products
  WHEN OLD.brand_id IS NOT NEW.brand_id BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 2, COALESCE(p.brand_id, -1), COUNT(*), b.m * SUM(l.qty),
         b.m * SUM(l.net_total), b.m * SUM(l.cost_total), (b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id IN (SELECT id FROM variants WHERE product_id = NEW.id)) AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id IN (SELECT id FROM variants WHERE product_id = NEW.id)) AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.brand_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_variant_product_before BEFORE UPDATE OF product_id ON variants
  WHEN OLD.product_id IS NOT NEW.product_id BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 1, COALESCE(p.category_id, -1), -COUNT(*), -b.m * SUM(l.qty),
         -b.m * SUM(l.net_total), -b.m * SUM(l.cost_total), -(b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id = OLD.id) AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id = OLD.id) AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.category_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 2, COALESCE(p.brand_id, -1), -COUNT(*), -b.m * SUM(l.qty),
         -b.m * SUM(l.net_total), -b.m * SUM(l.cost_total), -(b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id = OLD.id) AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id = OLD.id) AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.brand_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_variant_product_after AFTER UPDATE OF product_id ON variants
  WHEN OLD.product_id IS NOT NEW.product_id BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 1, COALESCE(p.category_id, -1), COUNT(*), b.m * SUM(l.qty),
         b.m * SUM(l.net_total), b.m * SUM(l.cost_total), (b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id = NEW.id) AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id = NEW.id) AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.category_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 2, COALESCE(p.brand_id, -1), COUNT(*), b.m * SUM(l.qty),
         b.m * SUM(l.net_total), b.m * SUM(l.cost_total), (b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id = NEW.id) AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.id IN (SELECT x.invoice_id FROM invoice_lines x WHERE x.variant_id = NEW.id) AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.brand_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_shift_opened_before BEFORE UPDATE OF opened_at ON shifts
  WHEN OLD.opened_at IS NOT NEW.opened_at BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 0, l.variant_id, -COUNT(*), -b.m * SUM(l.qty),
         -b.m * SUM(l.net_total), -b.m * SUM(l.cost_total), -(b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.shift_id = OLD.id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.shift_id = OLD.id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, l.variant_id
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 1, COALESCE(p.category_id, -1), -COUNT(*), -b.m * SUM(l.qty),
         -b.m * SUM(l.net_total), -b.m * SUM(l.cost_total), -(b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.shift_id = OLD.id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.shift_id = OLD.id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.category_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 2, COALESCE(p.brand_id, -1), -COUNT(*), -b.m * SUM(l.qty),
         -b.m * SUM(l.net_total), -b.m * SUM(l.cost_total), -(b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.shift_id = OLD.id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.shift_id = OLD.id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.brand_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;
CREATE TRIGGER IF NOT EXISTS sales_span_groups_shift_opened_after AFTER UPDATE OF opened_at ON shifts
  WHEN OLD.opened_at IS NOT NEW.opened_at BEGIN
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 0, l.variant_id, COUNT(*), b.m * SUM(l.qty),
         b.m * SUM(l.net_total), b.m * SUM(l.cost_total), (b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.shift_id = NEW.id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.shift_id = NEW.id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, l.variant_id
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 1, COALESCE(p.category_id, -1), COUNT(*), b.m * SUM(l.qty),
         b.m * SUM(l.net_total), b.m * SUM(l.cost_total), (b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.shift_id = NEW.id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.shift_id = NEW.id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.category_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
  INSERT INTO sales_span_pending (basis, span, grp, key, lines, qty, net, cost, sales)
  SELECT b.basis, b.span, 2, COALESCE(p.brand_id, -1), COUNT(*), b.m * SUM(l.qty),
         b.m * SUM(l.net_total), b.m * SUM(l.cost_total), (b.m = 1)
  FROM (SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, z.n) AS span,
           CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END AS m
    FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id CROSS JOIN (SELECT 10 AS n) z
    WHERE length(s.opened_at) >= 4 AND i.shift_id = NEW.id AND i.status = 'completed'
    UNION ALL
    SELECT i.id, 1, substr(i.completed_at, 1, z.n), CASE WHEN i.kind = 'sale' THEN 1 ELSE -1 END
    FROM invoices i CROSS JOIN (SELECT 10 AS n) z WHERE length(i.completed_at) >= 4 AND i.shift_id = NEW.id AND i.status = 'completed'
      AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b
  CROSS JOIN invoice_lines l ON l.invoice_id = b.invoice_id CROSS JOIN variants v ON v.id = l.variant_id CROSS JOIN products p ON p.id = v.product_id
  WHERE true GROUP BY b.invoice_id, b.basis, b.span, b.m, COALESCE(p.brand_id, -1)
  ON CONFLICT DO UPDATE SET lines = lines + excluded.lines, qty = qty + excluded.qty,
    net = net + excluded.net, cost = cost + excluded.cost, sales = sales + excluded.sales;
END;

-- The lines' cost corrections of version 36. A write to what a correction
-- reads works out again, set-based, the rows of the lines it may touch:
-- their rows go and the parts of those lines alone come back. A stock row
-- that neither draws on a filled deficit nor comes from a batch with a
-- recorded cost change adds nothing to its line, so the till's stock rows
-- cost two index probes; the first cost change of a batch (or the last one
-- removed) brings in (or takes out) the batch's lines, later ones change
-- nothing; a batch's new cost reaches its lines only once it has a change.
-- A line moved to another invoice or variant is worked out again, and an
-- invoice's kind, status, shift and completion are copied to its rows. A
-- line goes only after its stock rows (their foreign key), which take its
-- row with them. A period's rows are read from the index of its basis
-- alone, as the invoices' report indexes are.
CREATE INDEX IF NOT EXISTS line_cost_fixes_invoice ON line_cost_fixes (invoice_id);
CREATE INDEX IF NOT EXISTS line_cost_fixes_shift ON line_cost_fixes (status, shift_id, kind, variant_id, deficit_fix, batch_fix);
CREATE INDEX IF NOT EXISTS line_cost_fixes_completed ON line_cost_fixes (status, kind, completed_at, variant_id, deficit_fix, batch_fix);
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_stock_insert AFTER INSERT ON invoice_line_stock
  WHEN ((NEW.deficit_id IS NOT NULL AND EXISTS (SELECT 1 FROM deficit_fills WHERE deficit_id = NEW.deficit_id)) OR EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = NEW.batch_id)) BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (NEW.line_id);
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (NEW.line_id) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (NEW.line_id) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_stock_delete AFTER DELETE ON invoice_line_stock
  WHEN ((OLD.deficit_id IS NOT NULL AND EXISTS (SELECT 1 FROM deficit_fills WHERE deficit_id = OLD.deficit_id)) OR EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = OLD.batch_id)) BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (OLD.line_id);
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (OLD.line_id) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (OLD.line_id) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_stock_update AFTER UPDATE ON invoice_line_stock
  WHEN ((OLD.deficit_id IS NOT NULL AND EXISTS (SELECT 1 FROM deficit_fills WHERE deficit_id = OLD.deficit_id)) OR EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = OLD.batch_id)) OR ((NEW.deficit_id IS NOT NULL AND EXISTS (SELECT 1 FROM deficit_fills WHERE deficit_id = NEW.deficit_id)) OR EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = NEW.batch_id)) BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (OLD.line_id, NEW.line_id);
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (OLD.line_id, NEW.line_id) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (OLD.line_id, NEW.line_id) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_fill_insert AFTER INSERT ON deficit_fills BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id = NEW.deficit_id);
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id = NEW.deficit_id) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id = NEW.deficit_id) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_fill_delete AFTER DELETE ON deficit_fills BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id = OLD.deficit_id);
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id = OLD.deficit_id) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id = OLD.deficit_id) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_fill_update AFTER UPDATE OF deficit_id, batch_id, qty ON deficit_fills BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id IN (OLD.deficit_id, NEW.deficit_id));
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id IN (OLD.deficit_id, NEW.deficit_id)) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id IN (OLD.deficit_id, NEW.deficit_id)) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_deficit_cost AFTER UPDATE OF unit_cost_piasters ON stock_deficits
  WHEN OLD.unit_cost_piasters IS NOT NEW.unit_cost_piasters AND EXISTS (SELECT 1 FROM deficit_fills WHERE deficit_id = NEW.id) BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id = NEW.id);
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id = NEW.id) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE deficit_id = NEW.id) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_batch_cost AFTER UPDATE OF cost_piasters ON batches
  WHEN OLD.cost_piasters IS NOT NEW.cost_piasters BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id = NEW.id AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = NEW.id) UNION ALL SELECT s.line_id FROM deficit_fills f CROSS JOIN invoice_line_stock s ON s.deficit_id = f.deficit_id WHERE f.batch_id = NEW.id);
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id = NEW.id AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = NEW.id) UNION ALL SELECT s.line_id FROM deficit_fills f CROSS JOIN invoice_line_stock s ON s.deficit_id = f.deficit_id WHERE f.batch_id = NEW.id) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id = NEW.id AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = NEW.id) UNION ALL SELECT s.line_id FROM deficit_fills f CROSS JOIN invoice_line_stock s ON s.deficit_id = f.deficit_id WHERE f.batch_id = NEW.id) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_change_insert AFTER INSERT ON batch_cost_changes
  WHEN NOT EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = NEW.batch_id AND id <> NEW.id) BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id = NEW.batch_id);
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id = NEW.batch_id) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id = NEW.batch_id) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_change_delete AFTER DELETE ON batch_cost_changes
  WHEN NOT EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = OLD.batch_id) BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id = OLD.batch_id);
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id = OLD.batch_id) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id = OLD.batch_id) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_change_update AFTER UPDATE OF batch_id ON batch_cost_changes
  WHEN OLD.batch_id IS NOT NEW.batch_id BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id IN (OLD.batch_id, NEW.batch_id));
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id IN (OLD.batch_id, NEW.batch_id)) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (SELECT line_id FROM invoice_line_stock WHERE batch_id IN (OLD.batch_id, NEW.batch_id)) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_line_update AFTER UPDATE OF invoice_id, variant_id ON invoice_lines
  WHEN OLD.invoice_id IS NOT NEW.invoice_id OR OLD.variant_id IS NOT NEW.variant_id BEGIN
  DELETE FROM line_cost_fixes WHERE line_id IN (NEW.id);
  INSERT INTO line_cost_fixes (line_id, invoice_id, variant_id, kind, status, shift_id, completed_at, deficit_fix, batch_fix)
  SELECT c.line_id, l.invoice_id, l.variant_id, i.kind, i.status, i.shift_id, i.completed_at, c.deficit_fix, c.batch_fix FROM (
    SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM (
      SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, 0 AS batch_fix
      FROM invoice_line_stock s CROSS JOIN stock_deficits d ON d.id = s.deficit_id
      CROSS JOIN deficit_fills f ON f.deficit_id = d.id CROSS JOIN batches b ON b.id = f.batch_id
      WHERE s.line_id IN (NEW.id) AND s.deficit_id IS NOT NULL
      UNION ALL
      SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters)
      FROM invoice_line_stock s CROSS JOIN batches b ON b.id = s.batch_id
      WHERE s.line_id IN (NEW.id) AND EXISTS (SELECT 1 FROM batch_cost_changes WHERE batch_id = s.batch_id))
    GROUP BY line_id) c
  CROSS JOIN invoice_lines l ON l.id = c.line_id CROSS JOIN invoices i ON i.id = l.invoice_id;
END;
CREATE TRIGGER IF NOT EXISTS line_cost_fixes_invoice_update AFTER UPDATE OF kind, status, shift_id, completed_at ON invoices
  WHEN OLD.kind IS NOT NEW.kind OR OLD.status IS NOT NEW.status OR OLD.shift_id IS NOT NEW.shift_id OR OLD.completed_at IS NOT NEW.completed_at BEGIN
  UPDATE line_cost_fixes SET kind = NEW.kind, status = NEW.status, shift_id = NEW.shift_id,
    completed_at = NEW.completed_at WHERE invoice_id = NEW.id;
END;

-- Each variant's last sale (version 38), the dead stock's "not sold since".
-- A sale that completes moves its variants' time forward; anything that can
-- take a sale back (an invoice that stops being a completed sale or moves
-- back in time, a line removed from or moved off a completed sale) works
-- the variant's time out again from its lines. Open carts' lines touch
-- nothing.
CREATE INDEX IF NOT EXISTS variant_last_sales_sold ON variant_last_sales (sold_at);
CREATE TRIGGER IF NOT EXISTS variant_last_sales_variant_insert AFTER INSERT ON variants BEGIN
  INSERT OR IGNORE INTO variant_last_sales (variant_id, sold_at) VALUES (NEW.id, NULL);
END;
CREATE TRIGGER IF NOT EXISTS variant_last_sales_variant_delete AFTER DELETE ON variants BEGIN
  DELETE FROM variant_last_sales WHERE variant_id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS variant_last_sales_invoice_sold AFTER UPDATE OF status, kind, completed_at ON invoices
  WHEN NEW.status = 'completed' AND NEW.kind = 'sale' AND NEW.completed_at IS NOT NULL BEGIN
  UPDATE variant_last_sales SET sold_at = NEW.completed_at
    WHERE variant_id IN (SELECT variant_id FROM invoice_lines WHERE invoice_id = NEW.id)
      AND (sold_at IS NULL OR sold_at < NEW.completed_at);
END;
CREATE TRIGGER IF NOT EXISTS variant_last_sales_invoice_unsold AFTER UPDATE OF status, kind, completed_at ON invoices
  WHEN OLD.status = 'completed' AND OLD.kind = 'sale' AND OLD.completed_at IS NOT NULL
    AND NOT (NEW.status = 'completed' AND NEW.kind = 'sale' AND NEW.completed_at IS NOT NULL
             AND NEW.completed_at >= OLD.completed_at) BEGIN
  UPDATE variant_last_sales SET sold_at = (
      SELECT MAX(i.completed_at) FROM invoice_lines l INDEXED BY invoice_lines_variant
      CROSS JOIN invoices i ON i.id = l.invoice_id
      WHERE l.variant_id = variant_last_sales.variant_id AND i.kind = 'sale' AND i.status = 'completed')
    WHERE variant_id IN (SELECT variant_id FROM invoice_lines WHERE invoice_id = NEW.id);
END;
CREATE TRIGGER IF NOT EXISTS variant_last_sales_line_insert AFTER INSERT ON invoice_lines
  WHEN EXISTS (SELECT 1 FROM invoices WHERE id = NEW.invoice_id AND status = 'completed' AND kind = 'sale'
               AND completed_at IS NOT NULL) BEGIN
  UPDATE variant_last_sales SET sold_at = (SELECT completed_at FROM invoices WHERE id = NEW.invoice_id)
    WHERE variant_id = NEW.variant_id
      AND (sold_at IS NULL OR sold_at < (SELECT completed_at FROM invoices WHERE id = NEW.invoice_id));
END;
CREATE TRIGGER IF NOT EXISTS variant_last_sales_line_delete AFTER DELETE ON invoice_lines
  WHEN NOT EXISTS (SELECT 1 FROM invoices WHERE id = OLD.invoice_id
                   AND NOT (status = 'completed' AND kind = 'sale')) BEGIN
  UPDATE variant_last_sales SET sold_at = (
      SELECT MAX(i.completed_at) FROM invoice_lines l INDEXED BY invoice_lines_variant
      CROSS JOIN invoices i ON i.id = l.invoice_id
      WHERE l.variant_id = OLD.variant_id AND i.kind = 'sale' AND i.status = 'completed')
    WHERE variant_id = OLD.variant_id;
END;
CREATE TRIGGER IF NOT EXISTS variant_last_sales_line_move AFTER UPDATE OF invoice_id, variant_id ON invoice_lines BEGIN
  UPDATE variant_last_sales SET sold_at = (
      SELECT MAX(i.completed_at) FROM invoice_lines l INDEXED BY invoice_lines_variant
      CROSS JOIN invoices i ON i.id = l.invoice_id
      WHERE l.variant_id = variant_last_sales.variant_id AND i.kind = 'sale' AND i.status = 'completed')
    WHERE variant_id IN (OLD.variant_id, NEW.variant_id);
END;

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


-- The sales report's kept totals of version 43, folded later (version 44):
-- a completed invoice counts in the kept hours, or has its id among the rows
-- not folded yet, never both. The pay's completion writes its id and no
-- more; a write that changes what a folded invoice counts or where takes its
-- share out of the kept rows and writes its id, and the fold puts in what
-- it counts then. A payment of a folded invoice moves its method's rows as
-- before; one of an invoice not folded yet waits for the fold.
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_insert AFTER INSERT ON invoices
  WHEN NEW.status = 'completed' BEGIN
  INSERT OR IGNORE INTO sales_hour_pending (invoice_id) VALUES (NEW.id);
END;
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_completed
  AFTER UPDATE OF status ON invoices
  WHEN OLD.status IS NOT 'completed' AND NEW.status = 'completed' BEGIN
  INSERT OR IGNORE INTO sales_hour_pending (invoice_id) VALUES (NEW.id);
END;
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_changed
  AFTER UPDATE OF status, kind, shift_id, completed_at, total, discount_total, cost_total, credit_amount,
    completed_by, created_by ON invoices
  WHEN OLD.status = 'completed' AND (OLD.status IS NOT NEW.status OR OLD.kind IS NOT NEW.kind OR OLD.shift_id IS NOT NEW.shift_id OR OLD.completed_at IS NOT NEW.completed_at OR OLD.total IS NOT NEW.total OR OLD.discount_total IS NOT NEW.discount_total OR OLD.cost_total IS NOT NEW.cost_total OR OLD.credit_amount IS NOT NEW.credit_amount OR OLD.completed_by IS NOT NEW.completed_by OR OLD.created_by IS NOT NEW.created_by) BEGIN
  INSERT INTO sales_hour_totals (basis, hour, cashier, sale, count, total, discount, cost, credit, last_id)
  SELECT p.basis, p.hour, COALESCE(OLD.completed_by, OLD.created_by, 0), OLD.kind = 'sale', -1,
         -OLD.total, -OLD.discount_total, -OLD.cost_total, -OLD.credit_amount, 0
  FROM (SELECT 0 AS basis, substr(s.opened_at, 1, 13) AS hour FROM shifts s
        WHERE s.id = OLD.shift_id AND s.opened_at IS NOT NULL
        UNION ALL SELECT 1, substr(OLD.completed_at, 1, 13)
        WHERE OLD.kind IN ('sale', 'return') AND OLD.completed_at IS NOT NULL) p
  WHERE NOT EXISTS (SELECT 1 FROM sales_hour_pending WHERE invoice_id = OLD.id)
  ON CONFLICT DO UPDATE SET count = count + excluded.count, total = total + excluded.total,
    discount = discount + excluded.discount, cost = cost + excluded.cost,
    credit = credit + excluded.credit, last_id = max(last_id, excluded.last_id);
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT p.basis, p.hour, q.method, -SUM(CASE WHEN OLD.kind = 'sale' THEN q.amount ELSE 0 END),
         -SUM(CASE WHEN OLD.kind = 'return' THEN q.amount ELSE 0 END), -count(*)
  FROM (SELECT 0 AS basis, substr(s.opened_at, 1, 13) AS hour FROM shifts s
        WHERE s.id = OLD.shift_id AND s.opened_at IS NOT NULL
        UNION ALL SELECT 1, substr(OLD.completed_at, 1, 13)
        WHERE OLD.kind IN ('sale', 'return') AND OLD.completed_at IS NOT NULL) p
  CROSS JOIN (SELECT method, amount FROM payments WHERE invoice_id = OLD.id
              UNION ALL SELECT method, amount FROM sale_edit_payments WHERE invoice_id = OLD.id) q
  WHERE NOT EXISTS (SELECT 1 FROM sales_hour_pending WHERE invoice_id = OLD.id) GROUP BY 1, 2, 3
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
  INSERT OR IGNORE INTO sales_hour_pending (invoice_id) SELECT NEW.id WHERE NEW.status = 'completed';
END;
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_delete AFTER DELETE ON invoices
  WHEN OLD.status = 'completed' BEGIN
  INSERT INTO sales_hour_totals (basis, hour, cashier, sale, count, total, discount, cost, credit, last_id)
  SELECT p.basis, p.hour, COALESCE(OLD.completed_by, OLD.created_by, 0), OLD.kind = 'sale', -1,
         -OLD.total, -OLD.discount_total, -OLD.cost_total, -OLD.credit_amount, 0
  FROM (SELECT 0 AS basis, substr(s.opened_at, 1, 13) AS hour FROM shifts s
        WHERE s.id = OLD.shift_id AND s.opened_at IS NOT NULL
        UNION ALL SELECT 1, substr(OLD.completed_at, 1, 13)
        WHERE OLD.kind IN ('sale', 'return') AND OLD.completed_at IS NOT NULL) p
  WHERE NOT EXISTS (SELECT 1 FROM sales_hour_pending WHERE invoice_id = OLD.id)
  ON CONFLICT DO UPDATE SET count = count + excluded.count, total = total + excluded.total,
    discount = discount + excluded.discount, cost = cost + excluded.cost,
    credit = credit + excluded.credit, last_id = max(last_id, excluded.last_id);
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT p.basis, p.hour, q.method, -SUM(CASE WHEN OLD.kind = 'sale' THEN q.amount ELSE 0 END),
         -SUM(CASE WHEN OLD.kind = 'return' THEN q.amount ELSE 0 END), -count(*)
  FROM (SELECT 0 AS basis, substr(s.opened_at, 1, 13) AS hour FROM shifts s
        WHERE s.id = OLD.shift_id AND s.opened_at IS NOT NULL
        UNION ALL SELECT 1, substr(OLD.completed_at, 1, 13)
        WHERE OLD.kind IN ('sale', 'return') AND OLD.completed_at IS NOT NULL) p
  CROSS JOIN (SELECT method, amount FROM payments WHERE invoice_id = OLD.id
              UNION ALL SELECT method, amount FROM sale_edit_payments WHERE invoice_id = OLD.id) q
  WHERE NOT EXISTS (SELECT 1 FROM sales_hour_pending WHERE invoice_id = OLD.id) GROUP BY 1, 2, 3
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
  DELETE FROM sales_hour_pending WHERE invoice_id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_payments_insert AFTER INSERT ON payments BEGIN
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT 0, substr(s.opened_at, 1, 13), NEW.method, CASE WHEN i.kind = 'sale' THEN NEW.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN NEW.amount ELSE 0 END, 1
  FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
  WHERE i.id = NEW.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id) AND s.opened_at IS NOT NULL
  UNION ALL
  SELECT 1, substr(i.completed_at, 1, 13), NEW.method, CASE WHEN i.kind = 'sale' THEN NEW.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN NEW.amount ELSE 0 END, 1
  FROM invoices i WHERE i.id = NEW.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)
    AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
END;
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_payments_update AFTER UPDATE OF invoice_id, method, amount ON payments BEGIN
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT 0, substr(s.opened_at, 1, 13), OLD.method, CASE WHEN i.kind = 'sale' THEN -OLD.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN -OLD.amount ELSE 0 END, -1
  FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
  WHERE i.id = OLD.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id) AND s.opened_at IS NOT NULL
  UNION ALL
  SELECT 1, substr(i.completed_at, 1, 13), OLD.method, CASE WHEN i.kind = 'sale' THEN -OLD.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN -OLD.amount ELSE 0 END, -1
  FROM invoices i WHERE i.id = OLD.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)
    AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT 0, substr(s.opened_at, 1, 13), NEW.method, CASE WHEN i.kind = 'sale' THEN NEW.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN NEW.amount ELSE 0 END, 1
  FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
  WHERE i.id = NEW.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id) AND s.opened_at IS NOT NULL
  UNION ALL
  SELECT 1, substr(i.completed_at, 1, 13), NEW.method, CASE WHEN i.kind = 'sale' THEN NEW.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN NEW.amount ELSE 0 END, 1
  FROM invoices i WHERE i.id = NEW.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)
    AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
END;
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_payments_delete AFTER DELETE ON payments BEGIN
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT 0, substr(s.opened_at, 1, 13), OLD.method, CASE WHEN i.kind = 'sale' THEN -OLD.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN -OLD.amount ELSE 0 END, -1
  FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
  WHERE i.id = OLD.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id) AND s.opened_at IS NOT NULL
  UNION ALL
  SELECT 1, substr(i.completed_at, 1, 13), OLD.method, CASE WHEN i.kind = 'sale' THEN -OLD.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN -OLD.amount ELSE 0 END, -1
  FROM invoices i WHERE i.id = OLD.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)
    AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
END;
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_sale_edit_payments_insert AFTER INSERT ON sale_edit_payments BEGIN
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT 0, substr(s.opened_at, 1, 13), NEW.method, CASE WHEN i.kind = 'sale' THEN NEW.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN NEW.amount ELSE 0 END, 1
  FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
  WHERE i.id = NEW.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id) AND s.opened_at IS NOT NULL
  UNION ALL
  SELECT 1, substr(i.completed_at, 1, 13), NEW.method, CASE WHEN i.kind = 'sale' THEN NEW.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN NEW.amount ELSE 0 END, 1
  FROM invoices i WHERE i.id = NEW.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)
    AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
END;
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_sale_edit_payments_update AFTER UPDATE OF invoice_id, method, amount ON sale_edit_payments BEGIN
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT 0, substr(s.opened_at, 1, 13), OLD.method, CASE WHEN i.kind = 'sale' THEN -OLD.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN -OLD.amount ELSE 0 END, -1
  FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
  WHERE i.id = OLD.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id) AND s.opened_at IS NOT NULL
  UNION ALL
  SELECT 1, substr(i.completed_at, 1, 13), OLD.method, CASE WHEN i.kind = 'sale' THEN -OLD.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN -OLD.amount ELSE 0 END, -1
  FROM invoices i WHERE i.id = OLD.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)
    AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT 0, substr(s.opened_at, 1, 13), NEW.method, CASE WHEN i.kind = 'sale' THEN NEW.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN NEW.amount ELSE 0 END, 1
  FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
  WHERE i.id = NEW.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id) AND s.opened_at IS NOT NULL
  UNION ALL
  SELECT 1, substr(i.completed_at, 1, 13), NEW.method, CASE WHEN i.kind = 'sale' THEN NEW.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN NEW.amount ELSE 0 END, 1
  FROM invoices i WHERE i.id = NEW.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)
    AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
END;
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_sale_edit_payments_delete AFTER DELETE ON sale_edit_payments BEGIN
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT 0, substr(s.opened_at, 1, 13), OLD.method, CASE WHEN i.kind = 'sale' THEN -OLD.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN -OLD.amount ELSE 0 END, -1
  FROM invoices i CROSS JOIN shifts s ON s.id = i.shift_id
  WHERE i.id = OLD.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id) AND s.opened_at IS NOT NULL
  UNION ALL
  SELECT 1, substr(i.completed_at, 1, 13), OLD.method, CASE WHEN i.kind = 'sale' THEN -OLD.amount ELSE 0 END,
         CASE WHEN i.kind = 'return' THEN -OLD.amount ELSE 0 END, -1
  FROM invoices i WHERE i.id = OLD.invoice_id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)
    AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
END;
CREATE TRIGGER IF NOT EXISTS sales_hour_pend_shift_opened AFTER UPDATE OF opened_at ON shifts
  WHEN OLD.opened_at IS NOT NEW.opened_at BEGIN
  INSERT INTO sales_hour_totals (basis, hour, cashier, sale, count, total, discount, cost, credit, last_id)
  SELECT 0, substr(OLD.opened_at, 1, 13), COALESCE(i.completed_by, i.created_by, 0), i.kind = 'sale',
         -count(*), -SUM(i.total), -SUM(i.discount_total), -SUM(i.cost_total), -SUM(i.credit_amount), 0
  FROM invoices i WHERE i.shift_id = NEW.id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id) AND OLD.opened_at IS NOT NULL
  GROUP BY 3, 4
  ON CONFLICT DO UPDATE SET count = count + excluded.count, total = total + excluded.total,
    discount = discount + excluded.discount, cost = cost + excluded.cost,
    credit = credit + excluded.credit, last_id = max(last_id, excluded.last_id);
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT 0, substr(OLD.opened_at, 1, 13), q.method, -SUM(CASE WHEN q.kind = 'sale' THEN q.amount ELSE 0 END),
         -SUM(CASE WHEN q.kind = 'return' THEN q.amount ELSE 0 END), -count(*)
  FROM (SELECT i.kind AS kind, y.method AS method, y.amount AS amount FROM invoices i
        CROSS JOIN payments y ON y.invoice_id = i.id WHERE i.shift_id = NEW.id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)
        UNION ALL SELECT i.kind, y.method, y.amount FROM invoices i
        CROSS JOIN sale_edit_payments y ON y.invoice_id = i.id WHERE i.shift_id = NEW.id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)) q
  WHERE OLD.opened_at IS NOT NULL GROUP BY 3
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
  INSERT INTO sales_hour_totals (basis, hour, cashier, sale, count, total, discount, cost, credit, last_id)
  SELECT 0, substr(NEW.opened_at, 1, 13), COALESCE(i.completed_by, i.created_by, 0), i.kind = 'sale',
         count(*), SUM(i.total), SUM(i.discount_total), SUM(i.cost_total), SUM(i.credit_amount), MAX(i.id)
  FROM invoices i WHERE i.shift_id = NEW.id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id) AND NEW.opened_at IS NOT NULL
  GROUP BY 3, 4
  ON CONFLICT DO UPDATE SET count = count + excluded.count, total = total + excluded.total,
    discount = discount + excluded.discount, cost = cost + excluded.cost,
    credit = credit + excluded.credit, last_id = max(last_id, excluded.last_id);
  INSERT INTO sales_hour_methods (basis, hour, method, received, refunded, payments)
  SELECT 0, substr(NEW.opened_at, 1, 13), q.method, SUM(CASE WHEN q.kind = 'sale' THEN q.amount ELSE 0 END),
         SUM(CASE WHEN q.kind = 'return' THEN q.amount ELSE 0 END), count(*)
  FROM (SELECT i.kind AS kind, y.method AS method, y.amount AS amount FROM invoices i
        CROSS JOIN payments y ON y.invoice_id = i.id WHERE i.shift_id = NEW.id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)
        UNION ALL SELECT i.kind, y.method, y.amount FROM invoices i
        CROSS JOIN sale_edit_payments y ON y.invoice_id = i.id WHERE i.shift_id = NEW.id AND i.status = 'completed' AND NOT EXISTS (SELECT 1 FROM sales_hour_pending h WHERE h.invoice_id = i.id)) q
  WHERE NEW.opened_at IS NOT NULL GROUP BY 3
  ON CONFLICT DO UPDATE SET received = received + excluded.received,
    refunded = refunded + excluded.refunded, payments = payments + excluded.payments;
END;

-- The item import's catalogue counter: every write to what an import
-- matches its rows against (the variants, their codes, names, prices and
-- state, their products' names and brands, the brands' names) bumps it, so
-- a commit sees in one read whether the catalogue keyed ahead of it on a
-- reader still holds. A sale's stock and time stamps leave it alone.
CREATE TABLE IF NOT EXISTS catalogue_changes (id INTEGER PRIMARY KEY CHECK (id = 1), seq INTEGER NOT NULL) STRICT;
INSERT OR IGNORE INTO catalogue_changes (id, seq) VALUES (1, 0);
CREATE TRIGGER IF NOT EXISTS catalogue_changes_variant_insert AFTER INSERT ON variants BEGIN UPDATE catalogue_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS catalogue_changes_variant_update AFTER UPDATE OF id, product_id, shade, size, sku, barcode, cost_piasters, price_piasters, min_stock, active ON variants BEGIN UPDATE catalogue_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS catalogue_changes_variant_delete AFTER DELETE ON variants BEGIN UPDATE catalogue_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS catalogue_changes_product_update AFTER UPDATE OF id, name, brand_id ON products BEGIN UPDATE catalogue_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS catalogue_changes_product_delete AFTER DELETE ON products BEGIN UPDATE catalogue_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS catalogue_changes_brand_update AFTER UPDATE OF id, name ON brands BEGIN UPDATE catalogue_changes SET seq = seq + 1 WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS catalogue_changes_brand_delete AFTER DELETE ON brands BEGIN UPDATE catalogue_changes SET seq = seq + 1 WHERE id = 1; END;

-- A stock count whose lines are still being written in steps
-- (core/stock/counts.cpp): the count is nobody's until its start's last
-- step takes it off this list; the next start removes one left here.
CREATE TABLE IF NOT EXISTS stock_count_starting (count_id INTEGER PRIMARY KEY REFERENCES stock_counts(id)) STRICT;

-- An items import written in steps (core/legacy/import_job.cpp): its rows
-- wait here in parts while the tills go on, each part written in a short
-- transaction of its own. A job still 'staging' has written nothing of the
-- shop and is dropped whole by a stop, a failure or the next start; once
-- 'writing', the next start writes what is left of it.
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
