#include "testing/till_data.h"

#include <fmt/format.h>

namespace tarvo::testing {

Status fill_till_data(Db& db, const TillDataSize& size) {
  const std::int64_t products = (size.variants + 4) / 5;
  TRY(Tx tx, db.begin());
  TRY(db.exec_script(fmt::format(R"(
    INSERT INTO users (name, role, created_at) VALUES ('صاحب المحل', 'owner', '2023-01-01T00:00:00.000Z');
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
    INSERT INTO categories (name, name_key, created_at)
      SELECT 'فئة ' || i, 'فئة ' || i, '2023-01-01T00:00:00.000Z' FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {products})
    INSERT INTO products (name, category_id, created_at, updated_at)
      SELECT (CASE i % 4 WHEN 0 THEN 'روج ' WHEN 1 THEN 'كريم ' WHEN 2 THEN 'شامبو '
              ELSE 'ماسكرا ' END) || i, 1 + i % 40, '2023-01-01T00:00:00.000Z',
             '2023-01-01T00:00:00.000Z' FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {variants})
    INSERT INTO variants (id, product_id, shade, size, sku, barcode, cost_piasters, price_piasters,
                          price_cost_piasters, on_hand, search_text, created_at, updated_at)
      SELECT i, 1 + (i - 1) / 5, 'لون ' || (1 + (i - 1) % 5), '', printf('TZ-%06d', i),
             printf('29%011d', i), 600 + i % 400, 1000 + i % 900, 600 + i % 400, 1000000,
             'variant ' || i, '2023-01-01T00:00:00.000Z', '2023-01-01T00:00:00.000Z' FROM n;
    INSERT INTO batches (id, variant_id, qty_received, qty_remaining, cost_piasters, received_at, source)
      SELECT id, id, 1000000, 1000000, cost_piasters, '2023-01-01T00:00:00.000Z', 'receive'
      FROM variants;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100)
    INSERT INTO shifts (id, device, opened_at, opened_by, opening_float, closed_at, closed_by)
      SELECT i, 'الجهاز الرئيسي', strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + (i - 1) * 86400, 'unixepoch'),
             'صاحب المحل', 0, strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + i * 86400 - 1, 'unixepoch'),
             'صاحب المحل' FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {invoices})
    INSERT INTO invoices (id, uuid, number, kind, status, device, shift_id, created_at, created_by,
                          created_by_name, completed_at, completed_by_name, completed_by,
                          reference_invoice_id, customer_name, customer_phone, subtotal, total,
                          paid_total, cost_total)
      SELECT i, printf('%08x-0000-4000-8000-%012x', i, i), i,
             CASE WHEN i % 100 = 0 THEN 'return' ELSE 'sale' END, 'completed', 'الجهاز الرئيسي',
             1 + (i * 90) / 86400,
             strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + i * 90, 'unixepoch'), 1, 'صاحب المحل',
             strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + i * 90, 'unixepoch'), 'صاحب المحل', 1,
             CASE WHEN i % 100 = 0 THEN i - 1 END,
             CASE WHEN i % 20 = 0 THEN 'عميل ' || (i % 5000) ELSE '' END,
             CASE WHEN i % 20 = 0 THEN printf('010%08d', i % 5000) ELSE '' END,
             3000, 3000, 3000, 1800 FROM n;
    WITH RECURSIVE k(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM k WHERE j < 3)
    INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, description, qty,
                               unit_price, list_price, net_total, cost_total, source_line_id)
      SELECT i.id, k.j, 1 + (i.id * 7 + k.j * 13) % {variants}, 'c', 'صنف', 1, 1000, 1000, 1000, 600,
             NULL FROM invoices i, k WHERE i.kind = 'sale';
    -- A return gives back every line of the sale before it.
    INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, description, qty,
                               unit_price, list_price, net_total, cost_total, source_line_id)
      SELECT r.id, l.line_no, l.variant_id, l.item_code, l.description, l.qty, l.unit_price,
             l.list_price, l.net_total, l.cost_total, l.id
      FROM invoices r JOIN invoice_lines l ON l.invoice_id = r.reference_invoice_id
      WHERE r.kind = 'return';
    UPDATE invoice_lines SET returned_qty = qty
      WHERE id IN (SELECT source_line_id FROM invoice_lines WHERE source_line_id IS NOT NULL);
    -- Sold units came from the variant's batch and returned ones went back
    -- to it; the batch received what is left plus what stayed sold.
    INSERT INTO invoice_line_stock (line_id, batch_id, qty, unit_cost_piasters)
      SELECT id, variant_id, qty, cost_total FROM invoice_lines;
    UPDATE batches SET qty_received = qty_received + t.sold
      FROM (SELECT l.variant_id AS batch_id,
                   SUM(CASE WHEN l.source_line_id IS NULL THEN l.qty ELSE -l.qty END) AS sold
            FROM invoice_lines l GROUP BY l.variant_id) AS t
      WHERE batches.id = t.batch_id;
    INSERT INTO payments (invoice_id, method, amount, created_at)
      SELECT id, 'cash', total, completed_at FROM invoices;
    INSERT INTO settings (key, value) VALUES ('invoice.next_number', '{next}')
      ON CONFLICT (key) DO UPDATE SET value = excluded.value;
  )",
                                 fmt::arg("products", products), fmt::arg("variants", size.variants),
                                 fmt::arg("invoices", size.invoices),
                                 fmt::arg("next", size.invoices + 1))));
  TRY(tx.commit());
  return db.exec_script("ANALYZE");
}

}  // namespace tarvo::testing
