-- Indexes for the reports.

-- Business-day reports pick shifts by when the drawer was opened.
CREATE INDEX shifts_opened ON shifts (opened_at);
-- Best sellers, dead stock and per-item history.
CREATE INDEX invoice_lines_variant ON invoice_lines (variant_id, invoice_id);
-- Cost corrections of units sold into negative stock.
CREATE INDEX invoice_line_stock_deficit ON invoice_line_stock (deficit_id) WHERE deficit_id IS NOT NULL;
CREATE INDEX deficit_fills_deficit ON deficit_fills (deficit_id);
