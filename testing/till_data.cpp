/*
 * Fills a database with a generated trading history, from catalogue and customers to shifts,
 * invoices and payments, with purchases, expenses, stock counts and payroll on request, and has a
 * separate filler for the audit log. Nearly all the work is SQL that derives each row from a
 * counter, so later statements find earlier rows by arithmetic on ids. fill_till_data works in one
 * transaction: it drops the triggers of the derived tables, writes the history, rebuilds those
 * tables from it and commits, then refreshes the planner's statistics. The busy purchases and the
 * payroll are added only together with the books.
 */
#include "testing/till_data.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/catalog/products.h"
#include "core/store/migrations.h"

namespace tarvo::testing {

namespace {

// A busy shop's invoice discount: 2 pounds off every other sale, never on
// a sale a return gives back in full.
constexpr std::string_view kBusyDiscount =
    "(CASE WHEN i % 2 = 1 AND (i + 1) % 100 <> 0 AND i % 50 <> 25 THEN 200 ELSE 0 END)";

}  // namespace

// The same digits the variants insert below writes with printf('29%011d', i): 29, then the id
// padded with zeros to 11 places, so variant 42 has 2900000000042. Change both together, or a
// barcode made here matches no variant.
std::string till_barcode(int variant) { return fmt::format("29{:011d}", variant); }

// Expects a migrated database that has not been filled yet: many ids are given outright from 1,
// invoices name user 1 and products take category ids 1 to 40, so rows already there would collide
// or be linked by mistake. The invoice number i decides what an invoice is. Every 100th is a
// return of invoice i - 1, those with i % 50 = 25 are cancelled, every 20th names a customer, and
// every 40th that is not a return is sold wholly on credit, which is why a credit sale always has
// a customer.
Status fill_till_data(Db& db, const TillDataSize& size) {
  // Five variants share a product, and the division rounds up: 12 variants give (12 + 4) / 5 = 3
  // products, and variant 12 lands on product 1 + 11 / 5 = 3. Rounding down would leave the last
  // variants pointing at a product that was not made.
  const std::int64_t products = (size.variants + 4) / 5;
  // The last sales (up to open_shift_sales of them) are on today's open
  // shift; the days before each had a shift of their own.
  const std::int64_t open_from = std::max<std::int64_t>(0, size.invoices - size.open_shift_sales);
  // Seconds in one shift; 2 shifts a day give 43200. A count of 0 is taken as 1, which keeps the
  // divisor above zero.
  const std::int64_t shift_len = 86400 / std::max<std::int64_t>(1, size.shifts_per_day);
  // The shift that the last sale before the open shift falls in, by the same formula the script
  // applies to each sale. With 1000 such sales 300 seconds apart and shifts of 43200, 300000 /
  // 43200 = 6, so 7 shifts are closed and the open one gets id 8. When all sales fit on the open
  // shift, open_from is 0 and one closed shift remains, 45 seconds long.
  const std::int64_t closed_shifts = 1 + (open_from * size.seconds_apart) / shift_len;
  // Whole days covered by the closed shifts, never below 1: 7 shifts at 2 a day count as 3. The
  // books, counts and payroll take their number of rows from this.
  const std::int64_t days = std::max<std::int64_t>(1, closed_shifts / std::max<std::int64_t>(1, size.shifts_per_day));
  // One transaction holds the rows, the dropped triggers and the rebuilt tables, so SQLite commits
  // once instead of after each statement, and no other connection sees the shop half built or
  // without its triggers.
  TRY(Tx tx, db.begin());
  // The grouped sales' kept rows, the last sales and the search grams are
  // made once at the end as versions 35, 37, 38 and 46 make them from a
  // shop's history: kept line by line they would cost three statements a
  // line, and the grams a pass over each variant's search text as it is
  // written and again as it is rewritten.
  std::vector<std::string> kept_triggers;
  // The names are gathered first and dropped afterwards, so the schema does not change while a
  // query is still reading it. In LIKE an underscore stands for any one character, so the patterns
  // accept slightly more than the literal prefixes.
  TRY(db.each("SELECT name FROM sqlite_schema WHERE type = 'trigger' AND (name LIKE 'sales_span_groups_%' "
              "OR name LIKE 'variant_last_sales_%' OR name LIKE 'search_grams_%')",
              [&](const Stmt& st) { kept_triggers.push_back(st.text(0)); }));
  // SQLite takes no bound parameter for a trigger's name, so it is joined into the statement.
  for (const auto& t : kept_triggers) TRY(db.exec_script("DROP TRIGGER " + t));
  // The amounts agree by construction. A sale has three lines of 1000 at cost 600, hence 3000 and
  // 1800; a held one has two, hence 2000. The busy discount takes 200 off sale 1, leaving 2800,
  // but nothing off 99, which return 100 refunds at 3000, nor off cancelled sale 25. Stock is
  // worked backwards from 1000000 left: a batch that sold 3 units and got 1 back received 1000002.
  // Payments and customer credits must precede the shift summaries, which add them into the
  // expected cash. `named` is at least 1 so that i % named has a divisor.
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
    -- Shifts of equal length, each closed a second before the next begins;
    -- the last closed one ends where the open shift of the last sales starts.
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {closed_shifts})
    INSERT INTO shifts (id, device, opened_at, opened_by, opening_float, closed_at, closed_by)
      SELECT i, 'الجهاز الرئيسي', strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + (i - 1) * {shift_len}, 'unixepoch'),
             'صاحب المحل', 0,
             strftime('%Y-%m-%dT%H:%M:%S.000Z', CASE WHEN i = {closed_shifts}
               THEN 1672531200 + {open_from} * {gap} + 45 ELSE 1672531200 + i * {shift_len} - 1 END, 'unixepoch'),
             'صاحب المحل' FROM n;
    INSERT INTO shifts (id, device, opened_at, opened_by, opening_float)
      VALUES ({open_shift}, 'الجهاز الرئيسي',
              strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + {open_from} * {gap} + 45, 'unixepoch'),
              'صاحب المحل', 0);
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {customers} - 1)
    INSERT INTO customers (id, name, phone, search_text, created_at, updated_at)
      SELECT i + 1, 'عميل ' || i, printf('010%08d', i), 'عميل ' || i, '2023-01-01T00:00:00.000Z',
             '2023-01-01T00:00:00.000Z' FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {invoices})
    INSERT INTO invoices (id, uuid, number, kind, status, device, shift_id, created_at, created_by,
                          created_by_name, completed_at, completed_by_name, completed_by,
                          cancelled_at, cancel_reason, cancelled_by, cancelled_by_name,
                          reference_invoice_id, customer_id, customer_name, customer_phone,
                          subtotal, invoice_discount, discount_total, total, paid_total,
                          credit_amount, cost_total)
      SELECT i, printf('%08x-0000-4000-8000-%012x', i, i), i,
             CASE WHEN i % 100 = 0 THEN 'return' ELSE 'sale' END,
             CASE WHEN i % 50 = 25 THEN 'cancelled' ELSE 'completed' END, 'الجهاز الرئيسي',
             CASE WHEN i > {open_from} THEN {open_shift} ELSE 1 + (i * {gap}) / {shift_len} END,
             strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + i * {gap}, 'unixepoch'), 1, 'صاحب المحل',
             CASE WHEN i % 50 <> 25 THEN strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + i * {gap}, 'unixepoch') END,
             CASE WHEN i % 50 <> 25 THEN 'صاحب المحل' END, CASE WHEN i % 50 <> 25 THEN 1 END,
             CASE WHEN i % 50 = 25 THEN strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + i * {gap} + 30, 'unixepoch') END,
             CASE WHEN i % 50 = 25 THEN 'الزبون غيّر رأيه' ELSE '' END,
             CASE WHEN i % 50 = 25 THEN 1 END, CASE WHEN i % 50 = 25 THEN 'صاحب المحل' ELSE '' END,
             CASE WHEN i % 100 = 0 THEN i - 1 END,
             CASE WHEN i % 20 = 0 THEN 1 + i % {named} END,
             CASE WHEN i % 20 = 0 THEN 'عميل ' || (i % {named}) ELSE '' END,
             CASE WHEN i % 20 = 0 THEN printf('010%08d', i % {named}) ELSE '' END,
             3000, {discount}, {discount}, 3000 - {discount},
             CASE WHEN i % 40 = 0 AND i % 100 <> 0 THEN 0 WHEN i % 50 = 25 THEN 0 ELSE 3000 - {discount} END,
             CASE WHEN i % 40 = 0 AND i % 100 <> 0 THEN 3000 ELSE 0 END, 1800 FROM n;
    -- A few sales set aside on the open shift.
    WITH RECURSIVE n(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM n WHERE j < {held})
    INSERT INTO invoices (id, uuid, number, kind, status, device, shift_id, created_at, created_by,
                          created_by_name, subtotal, total)
      SELECT {invoices} + j, printf('%08x-0000-4000-8000-%012x', {invoices} + j, {invoices} + j),
             {invoices} + j, 'sale', 'held', 'الجهاز الرئيسي', {open_shift},
             strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + {invoices} * {gap} + 10 * j, 'unixepoch'), 1,
             'صاحب المحل', 2000, 2000 FROM n;
    WITH RECURSIVE k(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM k WHERE j < 3)
    INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, description, qty,
                               unit_price, list_price, net_total, cost_total, source_line_id)
      SELECT i.id, k.j, 1 + (i.id * 7 + k.j * 13) % {variants}, 'c', 'صنف', 1, 1000, 1000, 1000, 600,
             NULL FROM invoices i, k WHERE i.kind = 'sale' AND (i.status <> 'held' OR k.j < 3);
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
    -- to it; the batch received what is left plus what stayed sold. Held and
    -- cancelled sales took nothing.
    INSERT INTO invoice_line_stock (line_id, batch_id, qty, unit_cost_piasters)
      SELECT l.id, l.variant_id, l.qty, l.cost_total FROM invoice_lines l
      JOIN invoices i ON i.id = l.invoice_id WHERE i.status = 'completed';
    UPDATE batches SET qty_received = qty_received + t.sold
      FROM (SELECT s.batch_id AS batch_id,
                   SUM(CASE WHEN l.source_line_id IS NULL THEN s.qty ELSE -s.qty END) AS sold
            FROM invoice_line_stock s JOIN invoice_lines l ON l.id = s.line_id GROUP BY s.batch_id) AS t
      WHERE batches.id = t.batch_id;
    INSERT INTO stock_movements (at, variant_id, batch_id, qty_delta, unit_cost_piasters, kind,
                                 user_id, user_name, device)
      SELECT received_at, variant_id, id, qty_received, cost_piasters, 'receive', 1, 'صاحب المحل',
             'الجهاز الرئيسي' FROM batches;
    INSERT INTO payments (invoice_id, method, amount, created_at)
      SELECT id, 'cash', paid_total, completed_at FROM invoices
      WHERE status = 'completed' AND paid_total > 0;
    -- Half the credit sales were paid off in cash the next day.
    INSERT INTO customer_credits (customer_id, kind, amount, method, shift_id, device, user_id,
                                  user_name, created_at)
      SELECT customer_id, 'payment', credit_amount, 'cash', MIN(shift_id + {per_day}, {closed_shifts}),
             'الجهاز الرئيسي', 1, 'صاحب المحل',
             strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + (MIN(shift_id + {per_day}, {closed_shifts}) - 1) * {shift_len} + 3600, 'unixepoch')
      FROM invoices WHERE credit_amount > 0 AND id % 80 = 0 AND shift_id <= {closed_shifts};
    -- Each closed shift keeps the summary its close stored.
    UPDATE shifts SET summary = t.summary, expected_cash = t.expected, counted_cash = t.expected,
                      variance = 0, cash_rounding = 0
      FROM (SELECT s.id AS id, s.cash_in - s.cash_out + s.customer_cash AS expected,
                   json_object('sales_count', s.sales_count, 'sales_total', s.sales_total,
                     'discount_total', s.discount_total, 'returns_count', s.returns_count,
                     'returns_total', s.returns_total, 'net_sales', s.sales_total - s.returns_total,
                     'cost_total', s.sales_cost - s.returns_cost,
                     'gross_profit', s.sales_total - s.returns_total - s.sales_cost + s.returns_cost,
                     'cancelled_count', s.cancelled_count, 'held_count', 0,
                     'by_method', json_array(json_object('method', 'cash', 'received', s.cash_in,
                                                         'refunded', s.cash_out)),
                     'opening_float', 0, 'cash_received', s.cash_in, 'cash_refunded', s.cash_out,
                     'cash_rounding', 0, 'credit_sales', s.credit_sales,
                     'customer_payments', s.customer_cash, 'customer_cash', s.customer_cash,
                     'supplier_cash', 0, 'drawer_expenses', 0, 'deposits_cash', 0,
                     'drawer_advances', 0, 'drawer_salaries', 0, 'drawer_vouchers', 0, 'edit_cash', 0,
                     'expected_cash', s.cash_in - s.cash_out + s.customer_cash,
                     'by_cashier', json_array(json_object('user_id', 1, 'user_name', 'صاحب المحل',
                       'sales_count', s.sales_count, 'sales_total', s.sales_total,
                       'cancelled_count', s.cancelled_count, 'cancelled_total', s.cancelled_total,
                       'removed_lines', 0, 'removed_qty', 0, 'removed_value', 0,
                       'drawer_variance', NULL)),
                     'drawer_counts', json_array()) AS summary
            FROM (SELECT h.id,
                    (SELECT count(*) FROM invoices i WHERE i.shift_id = h.id AND i.status = 'completed' AND i.kind = 'sale') AS sales_count,
                    (SELECT COALESCE(SUM(total), 0) FROM invoices i WHERE i.shift_id = h.id AND i.status = 'completed' AND i.kind = 'sale') AS sales_total,
                    (SELECT COALESCE(SUM(cost_total), 0) FROM invoices i WHERE i.shift_id = h.id AND i.status = 'completed' AND i.kind = 'sale') AS sales_cost,
                    (SELECT COALESCE(SUM(discount_total), 0) FROM invoices i WHERE i.shift_id = h.id AND i.status = 'completed' AND i.kind = 'sale') AS discount_total,
                    (SELECT COALESCE(SUM(credit_amount), 0) FROM invoices i WHERE i.shift_id = h.id AND i.status = 'completed' AND i.kind = 'sale') AS credit_sales,
                    (SELECT count(*) FROM invoices i WHERE i.shift_id = h.id AND i.status = 'completed' AND i.kind = 'return') AS returns_count,
                    (SELECT COALESCE(SUM(total), 0) FROM invoices i WHERE i.shift_id = h.id AND i.status = 'completed' AND i.kind = 'return') AS returns_total,
                    (SELECT COALESCE(SUM(cost_total), 0) FROM invoices i WHERE i.shift_id = h.id AND i.status = 'completed' AND i.kind = 'return') AS returns_cost,
                    (SELECT count(*) FROM invoices i WHERE i.shift_id = h.id AND i.status = 'cancelled') AS cancelled_count,
                    (SELECT COALESCE(SUM(total), 0) FROM invoices i WHERE i.shift_id = h.id AND i.status = 'cancelled') AS cancelled_total,
                    (SELECT COALESCE(SUM(p.amount), 0) FROM invoices i JOIN payments p ON p.invoice_id = i.id WHERE i.shift_id = h.id AND i.status = 'completed' AND i.kind = 'sale') AS cash_in,
                    (SELECT COALESCE(SUM(p.amount), 0) FROM invoices i JOIN payments p ON p.invoice_id = i.id WHERE i.shift_id = h.id AND i.status = 'completed' AND i.kind = 'return') AS cash_out,
                    (SELECT COALESCE(SUM(amount), 0) FROM customer_credits c WHERE c.shift_id = h.id AND c.kind = 'payment') AS customer_cash
                  FROM shifts h WHERE h.closed_at IS NOT NULL) AS s) AS t
      WHERE shifts.id = t.id;
    INSERT INTO settings (key, value) VALUES ('invoice.next_number', '{next}')
      ON CONFLICT (key) DO UPDATE SET value = excluded.value;
  )",
                                 fmt::arg("products", products), fmt::arg("variants", size.variants),
                                 fmt::arg("invoices", size.invoices),
                                 fmt::arg("customers", size.customers),
                                 fmt::arg("named", std::clamp<std::int64_t>(size.customers, 1, 5000)),
                                 fmt::arg("held", size.held),
                                 fmt::arg("open_from", open_from),
                                 fmt::arg("closed_shifts", closed_shifts),
                                 fmt::arg("open_shift", closed_shifts + 1),
                                 fmt::arg("next", size.invoices + size.held + 1),
                                 fmt::arg("gap", size.seconds_apart), fmt::arg("shift_len", shift_len),
                                 fmt::arg("per_day", std::max<std::int64_t>(1, size.shifts_per_day)),
                                 fmt::arg("discount", size.busy ? std::string(kBusyDiscount) : std::string("0")))));
  // The variants' search text as the catalogue writes it (the product's
  // Arabic name, its category, shade, SKU and barcode), so a search walks
  // the words a shop's names hold.
  {
    // The script gave each variant a provisional text such as 'variant 7', replaced here. All
    // texts are read before the first update, because SQLite does not define what a running SELECT
    // sees of rows that its own connection changes meanwhile.
    std::vector<std::pair<std::int64_t, std::string>> texts;
    texts.reserve(static_cast<std::size_t>(size.variants));
    // read_search_source_row is handed the row as it stands, so the columns and their order have
    // to fit what it reads; the empty string keeps the third place filled. The LEFT JOIN keeps a
    // variant whose product has no category, and COALESCE turns the missing values into empty
    // text.
    TRY(db.each("SELECT v.id, p.name, '', COALESCE(c.name, ''), v.shade, v.size, v.sku, "
                "COALESCE(v.barcode, '') FROM variants v JOIN products p ON p.id = v.product_id "
                "LEFT JOIN categories c ON c.id = p.category_id",
                [&](const Stmt& st) { texts.push_back(products::read_search_source_row(st)); }));
    // Prepared once and run for each variant, which spares parsing the same SQL for every row.
    TRY(Stmt up, db.prepare("UPDATE variants SET search_text = ?1 WHERE id = ?2"));
    for (const auto& [id, text] : texts) {
      TRY(up.bind(text, id));
      TRY(up.run());
      // SQLite takes new bindings only on a statement that has been reset, so this has to come
      // before the next round binds.
      up.reset();
    }
  }
  // Sale and return movements complete the ledger the first script opened with its 'receive' rows:
  // a batch that received 1000002, sold 3 and got 1 back sums to 1000000, what it has left.
  // Expenses get one row for each of `days`, purchases one for each whole week: 30 days give 30 /
  // 7 = 4, with ids 1 to 4. The WHERE on the list's first row leaves it empty below 7 days, where
  // a plain SELECT 1 would still make a purchase. Half a total is an integer division, so 400001
  // is paid with 200000. These weekly purchases have no lines.
  if (size.books) {
    // The books' side: every sold or returned line left or came back to its
    // batch under the document's ref, one treasury expense a day, and one
    // purchase a week from one of 50 suppliers, half of it paid at once.
    TRY(db.exec_script(fmt::format(R"(
    INSERT INTO stock_movements (at, variant_id, batch_id, qty_delta, unit_cost_piasters, kind, ref,
                                 user_id, user_name, device)
      SELECT i.completed_at, l.variant_id, s.batch_id,
             CASE WHEN i.kind = 'sale' THEN -s.qty ELSE s.qty END, s.unit_cost_piasters, i.kind,
             (CASE WHEN i.kind = 'sale' THEN 'invoice:' ELSE 'return:' END) || i.number, 1,
             'صاحب المحل', 'الجهاز الرئيسي'
      FROM invoice_line_stock s JOIN invoice_lines l ON l.id = s.line_id
      JOIN invoices i ON i.id = l.invoice_id WHERE i.status = 'completed';
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)
    INSERT INTO suppliers (id, name, name_key, created_at, updated_at)
      SELECT i, 'مورد ' || i, 'مورد ' || i, '2023-01-01T00:00:00.000Z', '2023-01-01T00:00:00.000Z' FROM n;
    WITH RECURSIVE n(d) AS (SELECT 0 UNION ALL SELECT d + 1 FROM n WHERE d < {days} - 1)
    INSERT INTO expenses (at, category, amount, source, device, user_id, user_name, created_at)
      SELECT strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + d * 86400 + 36000, 'unixepoch'),
             CASE d % 3 WHEN 0 THEN 'إيجار' WHEN 1 THEN 'كهربا' ELSE 'بنزين' END, 5000 + d % 700,
             'treasury', 'الجهاز الرئيسي', 1, 'صاحب المحل',
             strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + d * 86400 + 36000, 'unixepoch') FROM n;
    WITH RECURSIVE n(w) AS (SELECT 1 WHERE {days} >= 7 UNION ALL SELECT w + 1 FROM n WHERE w < {days} / 7)
    INSERT INTO purchases (id, number, supplier_id, invoice_date, subtotal, total, created_at,
                           created_by_name, device)
      SELECT w, w, 1 + w % 50, date(1672531200 + w * 604800, 'unixepoch'), 400000 + w % 9000,
             400000 + w % 9000, strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + w * 604800, 'unixepoch'),
             'صاحب المحل', 'الجهاز الرئيسي' FROM n;
    INSERT INTO supplier_payments (supplier_id, amount, source, purchase_id, device, user_id,
                                   user_name, created_at)
      SELECT supplier_id, total / 2, 'treasury', id, 'الجهاز الرئيسي', 1, 'صاحب المحل', created_at
      FROM purchases;
    )", fmt::arg("days", days))));
  }
  // Needs the books for their 50 suppliers and weekly purchase ids, which it continues: after 30
  // days and 4 weekly purchases the daily ones run from 5 to 34. Their totals are summed from the
  // lines before the payments copy them, and id > weeks keeps weekly purchases from being paid
  // again. Quantities are 1 + j % 12, so 60 lines bring 390 units. Counts take from the opening
  // batch, whose id is the variant's. A variant that bought 5 and was counted short twice ends
  // with 1000003, both in on_hand and over its batches.
  if (size.books && size.busy) {
    // A busy shop also buys every day: 60 lines received into batches of
    // their own, paid in full from the treasury the next day; and counts 240
    // variants every week, each found one unit short.
    TRY(db.exec_script(fmt::format(R"(
    WITH RECURSIVE n(d) AS (SELECT 1 UNION ALL SELECT d + 1 FROM n WHERE d < {days})
    INSERT INTO purchases (id, number, supplier_id, invoice_date, subtotal, total, created_at,
                           created_by_name, device)
      SELECT {weeks} + d, {weeks} + d, 1 + d % 50, date(1672531200 + d * 86400 - 50000, 'unixepoch'), 0, 0,
             strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + d * 86400 - 50000, 'unixepoch'),
             'صاحب المحل', 'الجهاز الرئيسي' FROM n;
    WITH RECURSIVE k(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM k WHERE j < 60)
    INSERT INTO purchase_lines (purchase_id, line_no, variant_id, qty, unit_cost, net_total)
      SELECT t.id, t.j, t.v, t.q, c.cost_piasters, t.q * c.cost_piasters
      FROM (SELECT p.id, k.j, 1 + (p.id * 37 + k.j * 101) % {variants} AS v, 1 + k.j % 12 AS q
            FROM purchases p, k WHERE p.id > {weeks}) t JOIN variants c ON c.id = t.v;
    UPDATE purchases SET subtotal = t.s, total = t.s
      FROM (SELECT purchase_id, SUM(net_total) AS s FROM purchase_lines GROUP BY purchase_id) AS t
      WHERE purchases.id = t.purchase_id;
    INSERT INTO batches (variant_id, qty_received, qty_remaining, cost_piasters, received_at, source,
                         supplier_id, purchase_line_id)
      SELECT l.variant_id, l.qty, l.qty, l.unit_cost, p.created_at, 'purchase', p.supplier_id, l.id
      FROM purchase_lines l JOIN purchases p ON p.id = l.purchase_id ORDER BY l.id;
    INSERT INTO stock_movements (at, variant_id, batch_id, qty_delta, unit_cost_piasters, kind, ref,
                                 user_id, user_name, device)
      SELECT b.received_at, b.variant_id, b.id, b.qty_received, b.cost_piasters, 'purchase',
             'purchase:' || l.purchase_id, 1, 'صاحب المحل', 'الجهاز الرئيسي'
      FROM batches b JOIN purchase_lines l ON l.id = b.purchase_line_id ORDER BY b.id;
    INSERT INTO supplier_payments (supplier_id, amount, source, purchase_id, device, user_id,
                                   user_name, created_at)
      SELECT supplier_id, total, 'treasury', id, 'الجهاز الرئيسي', 1, 'صاحب المحل',
             strftime('%Y-%m-%dT%H:%M:%S.000Z', created_at, '+1 day')
      FROM purchases WHERE id > {weeks};
    WITH RECURSIVE n(w) AS (SELECT 1 WHERE {days} >= 7 UNION ALL SELECT w + 1 FROM n WHERE w < {days} / 7)
    INSERT INTO stock_counts (id, status, created_at, created_by, closed_at)
      SELECT w, 'applied', strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + w * 604800 + 30000, 'unixepoch'),
             'صاحب المحل', strftime('%Y-%m-%dT%H:%M:%S.000Z', 1672531200 + w * 604800 + 32000, 'unixepoch')
      FROM n;
    WITH RECURSIVE k(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM k WHERE j < 240)
    INSERT INTO stock_movements (at, variant_id, batch_id, qty_delta, unit_cost_piasters, kind, ref,
                                 user_id, user_name, device)
      SELECT c.closed_at, v.id, v.id, -1, v.cost_piasters, 'count', 'count:' || c.id, 1, 'صاحب المحل',
             'الجهاز الرئيسي'
      FROM stock_counts c, k JOIN variants v ON v.id = 1 + (c.id * 53 + k.j * 83) % {variants};
    UPDATE batches SET qty_remaining = qty_remaining - t.n
      FROM (SELECT batch_id, COUNT(*) AS n FROM stock_movements WHERE kind = 'count' GROUP BY batch_id) AS t
      WHERE batches.id = t.batch_id;
    UPDATE variants SET on_hand = on_hand + t.q
      FROM (SELECT variant_id, SUM(qty_delta) AS q FROM stock_movements
            WHERE kind IN ('purchase', 'count') GROUP BY variant_id) AS t
      WHERE variants.id = t.variant_id;
    )", fmt::arg("days", days), fmt::arg("weeks", days / 7), fmt::arg("variants", size.variants))));
  }
  // Every run gets a line for each employee. The month counter goes from 0 to months - 2, so 90
  // days give 3 months and 2 runs, and a short history still gives one run. For k = 13 the run is
  // month 2 of the second year; posted_on is that month's last day, and the approval falls on the
  // first of the next. Employee 1 earns 450000 + 50000 less 33000 insurance, net 467000; employee
  // 2 is not insured and nets 550000. The cost centre is the one with the lowest id, or NULL when
  // the table is empty.
  if (size.books && size.payroll) {
    TRY(db.exec_script(fmt::format(R"(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6)
    INSERT INTO employees (name, job_title, hire_date, base_salary, allowances, insured, insurance_wage,
                           created_at)
      SELECT 'موظف ' || i, 'بياع', '2023-01-01', 400000 + i * 50000, 50000, i % 2, 300000,
             '2023-01-01T08:00:00.000Z' FROM n;
    WITH RECURSIVE m(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM m WHERE k < {months} - 2)
    INSERT INTO payroll_runs (id, year, month, status, posted_on, created_by, created_at, approved_by,
                              approved_at)
      SELECT k + 1, 2023 + k / 12, k % 12 + 1, 'approved',
             date('2023-01-01', '+' || (k + 1) || ' months', '-1 day'), 'صاحب المحل',
             strftime('%Y-%m-%dT%H:%M:%S.000Z', date('2023-01-01', '+' || (k + 1) || ' months'), '+10 hours'),
             'صاحب المحل',
             strftime('%Y-%m-%dT%H:%M:%S.000Z', date('2023-01-01', '+' || (k + 1) || ' months'), '+11 hours')
      FROM m;
    INSERT INTO payroll_lines (run_id, employee_id, days_employed, days_in_month, base, allowances,
                               insurance_employee, insurance_employer, net, cost_center_id)
      SELECT r.id, e.id, 30, 30, e.base_salary, e.allowances, e.insured * 33000, e.insured * 56250,
             e.base_salary + e.allowances - e.insured * 33000,
             (SELECT id FROM cost_centers ORDER BY id LIMIT 1)
      FROM payroll_runs r, employees e;
    )", fmt::arg("months", std::max<std::int64_t>(2, days / 30)))));
  }
  // With their triggers gone, these tables missed the rows written above, so they are dropped for
  // the scripts below to make again from the finished history. Any new step that writes sales or
  // variants belongs before this point.
  TRY(db.exec_script("DROP TABLE sales_span_groups; DROP TABLE variant_last_sales; DROP TABLE search_grams; "
                     "DROP TABLE search_positions"));
  // Only these versions are run again, in the order all() gives them. A later migration that
  // changes one of these tables or its triggers has to join the list, or a filled database would
  // differ from a migrated one.
  for (const auto& m : migrations::all())
    if (m.version == 35 || m.version == 37 || m.version == 38 || m.version == 46) TRY(db.exec_script(m.sql));
  TRY(tx.commit());
  // Comes after the commit, so it works on the completed data and outside this transaction.
  TRY(migrations::run_open_scripts(db));
  // Collects the statistics by which SQLite's planner chooses indexes; gathered before the fill,
  // they would describe nearly empty tables. Its status is the function's result, so a failure
  // here is reported although the rows are already committed.
  return db.exec_script("ANALYZE");
}

// Entry i is stamped first_at plus i * seconds_apart, so the first one lies a step after first_at.
// Cashier, device and action follow from i modulo 5, 3 and 8, so their combination repeats every
// 120 entries. With steps of 60 seconds, entry 11 comes 660 seconds after first_at, belongs to
// cashier 11 % 5 + 1 = 2 and is a stock.adjust that removes 11 % 7 + 1 = 5 units. The ids in the
// details come from arithmetic and need not exist in other tables.
Status fill_audit_log(Db& db, std::int64_t entries, std::int64_t seconds_apart,
                      std::string_view first_at) {
  // The cashiers and their entries are committed together.
  TRY(auto tx, db.begin());
  // NOT EXISTS lets the log be filled again, or after cashiers of these names were added, without
  // a second user of the same name. Two such users would both match one k in the join below and
  // double that cashier's entries.
  TRY(db.exec_script(R"(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5)
    INSERT INTO users (name, role, active, created_at)
      SELECT 'كاشير ' || i, 'cashier', 1, '2021-01-01T00:00:00.000Z' FROM n
      WHERE NOT EXISTS (SELECT 1 FROM users WHERE name = 'كاشير ' || i);
  )"));
  // Passed to exec as it stands, not through fmt::format, so the JSON braces stay literal and the
  // sizes are bound. The cashier's number is read from the seventh character of the name, as the
  // prefix with its space is six long; a changed prefix needs a changed offset. In SQLite || binds
  // tighter than arithmetic, hence the brackets around each calculation. Some figures are tied
  // together: counted cash is always 250 below the expected, to agree with the variance of -250,
  // and a changed price rises by 250.
  TRY(db.exec(R"(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1),
    u(k, id, name) AS (SELECT CAST(substr(name, 7) AS INTEGER), id, name FROM users
                       WHERE name LIKE 'كاشير %')
    INSERT INTO audit_log (at, user_id, user_name, device, action, entity, entity_id, details)
      SELECT strftime('%Y-%m-%dT%H:%M:%S.000Z', ?3, '+' || (n.i * ?2) || ' seconds'),
             u.id, u.name,
             CASE n.i % 3 WHEN 0 THEN 'الجهاز الرئيسي' WHEN 1 THEN 'تابلت' ELSE 'كاشير 2' END,
             CASE n.i % 8 WHEN 0 THEN 'auth.sign_in' WHEN 1 THEN 'sale.line_discount'
               WHEN 2 THEN 'sale.price_changed' WHEN 3 THEN 'stock.adjust'
               WHEN 4 THEN 'customer.payment' WHEN 5 THEN 'treasury.move'
               WHEN 6 THEN 'shift.closed' ELSE 'sale.cancelled' END,
             CASE n.i % 8 WHEN 0 THEN '' WHEN 3 THEN 'variant' WHEN 4 THEN 'customer'
               WHEN 5 THEN 'treasury_move' WHEN 6 THEN 'shift' ELSE 'invoice' END,
             CASE n.i % 8 WHEN 0 THEN '' ELSE CAST(n.i / 8 + 1 AS TEXT) END,
             CASE n.i % 8
               WHEN 0 THEN '{"ip":"192.168.1.' || (n.i % 200) || '","method":"pin"}'
               WHEN 1 THEN '{"discount":' || (n.i % 900 + 50) || ',"invoice_id":' || (n.i / 8) ||
                           ',"item":"روج مات ' || (n.i % 97) || '","rate_bps":1250,"via_pin":true}'
               WHEN 2 THEN '{"from":' || (n.i % 5000 + 1000) || ',"invoice_id":' || (n.i / 8) ||
                           ',"item":"كريم ' || (n.i % 89) || '","to":' || (n.i % 5000 + 1250) || '}'
               WHEN 3 THEN '{"direction":"remove","note":"اتكسر على الرف","qty":' || (n.i % 7 + 1) ||
                           ',"reason":"damaged","variant_id":' || (n.i % 100000) || '}'
               WHEN 4 THEN '{"amount":' || (n.i % 100000 + 500) || ',"customer_id":' || (n.i % 20000) ||
                           ',"method":"cash"}'
               WHEN 5 THEN '{"amount":' || (n.i % 300000) || ',"balance_after":' || (n.i * 3 % 9000000) ||
                           ',"balance_before":' || (n.i * 7 % 9000000) ||
                           ',"kind":"drawer_in","note":"توريد آخر اليوم","source":"treasury"}'
               WHEN 6 THEN '{"counted_cash":' || (n.i % 800000) || ',"expected_cash":' ||
                           (n.i % 800000 + 250) || ',"opening_float":50000,"variance":-250}'
               ELSE '{"deposit_action":"refund","invoice_id":' || (n.i / 8) ||
                    ',"reason":"العميل غيّر رأيه","total":' || (n.i % 40000 + 900) || '}'
             END
      FROM n JOIN u ON u.k = n.i % 5 + 1
  )", entries, seconds_apart, first_at));
  return tx.commit();
}

}  // namespace tarvo::testing
