/*
 * Writes single rows straight into the shop's tables and hands back their ids, so a test can chain
 * them: a shift into an invoice, the invoice into its lines and payments, a line into its stock
 * rows. Parents are written before the rows that name them. Totals, costs and quantities are
 * stored as given and not checked against each other, so the test must keep them consistent. One
 * counter, shared by invoices, lines, customers and purchases, keeps their numbers distinct within
 * a shop.
 */
#include "testing/report_shop.h"

#include <stdexcept>

#include "core/base/time.h"

namespace tarvo::testing {

namespace {

// Stops the test by an exception at the first failed statement. Going on would let
// last_insert_rowid() return the id of some earlier row, and the test would build on the wrong
// one.
void report_must(const Status& st, const char* what) {
  if (!st) throw std::runtime_error(std::string(what) + ": " + error::diagnostic(st.error()));
}

}  // namespace

std::int64_t ReportShop::user(const std::string& name) {
  report_must(db().exec("INSERT INTO users (name, role, created_at) VALUES (?1, 'cashier', ?2)", name,
                 time::now_rfc3339()),
       "user");
  return db().last_insert_rowid();
}

// Without closed_at the row has no closing time, which leaves the drawer open.
std::int64_t ReportShop::shift(const std::string& device, const std::string& opened_at,
                               std::optional<std::string> closed_at) {
  report_must(db().exec("INSERT INTO shifts (device, opened_at, opened_by, opening_float, closed_at) "
                 "VALUES (?1, ?2, 'x', 0, ?3)",
                 device, opened_at, closed_at),
       "shift");
  return db().last_insert_rowid();
}

std::int64_t ReportShop::invoice(const InvoiceSpec& s) {
  // The first call gives uuid r-1, number 100001 and device d1. Other helpers move the counter
  // too, so after one line the next invoice is r-3. Each invoice thus has a device of its own,
  // whatever the device of its shift.
  const int n = ++n_;
  // An invoice without completed_at is created at a fixed instant; otherwise it is created and
  // completed at the same one. The status is not derived from completed_at, so a test for an
  // uncompleted invoice must set the status itself.
  report_must(db().exec(
           "INSERT INTO invoices (uuid, number, kind, status, device, shift_id, created_at, "
           "created_by, created_by_name, completed_at, completed_by, completed_by_name, total, "
           "discount_total, cost_total, credit_amount, customer_id) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
           "r-" + std::to_string(n), 100000 + n, s.kind, s.status, "d" + std::to_string(n), s.shift,
           s.completed_at.value_or("2026-01-01T08:00:00.000Z"), s.created_by, s.created_by_name,
           s.completed_at, s.completed_by, s.completed_by_name, s.total, s.discount, s.cost,
           s.credit, s.customer),
       "invoice");
  return db().last_insert_rowid();
}

std::int64_t ReportShop::line(std::int64_t invoice_id, std::int64_t variant_id, std::int64_t qty,
                              std::int64_t net_total, std::int64_t cost_total) {
  // Line numbers come from the shared counter, so they rise across the shop and need not start at
  // 1 in an invoice.
  const int n = ++n_;
  // Both prices are stored as zero; the money of the line is in net_total and cost_total.
  report_must(db().exec("INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, "
                 "description, qty, unit_price, list_price, net_total, cost_total) "
                 "VALUES (?1, ?2, ?3, 'c', 'd', ?4, 0, 0, ?5, ?6)",
                 invoice_id, n, variant_id, qty, net_total, cost_total),
       "line");
  return db().last_insert_rowid();
}

void ReportShop::pay(std::int64_t invoice_id, const std::string& method, std::int64_t amount) {
  report_must(db().exec("INSERT INTO payments (invoice_id, method, amount, created_at) VALUES (?1, ?2, ?3, "
                 "'2026-01-01T08:00:00.000Z')",
                 invoice_id, method, amount),
       "payment");
}

// Pass one of batch_id and deficit_id and leave the other empty. The unit cost is the one at the
// time of sale, and a later cost_change does not touch it.
void ReportShop::line_stock(std::int64_t line_id, std::optional<std::int64_t> batch_id,
                            std::optional<std::int64_t> deficit_id, std::int64_t qty,
                            std::int64_t unit_cost) {
  report_must(db().exec("INSERT INTO invoice_line_stock (line_id, batch_id, deficit_id, qty, "
                 "unit_cost_piasters) VALUES (?1, ?2, ?3, ?4, ?5)",
                 line_id, batch_id, deficit_id, qty, unit_cost),
       "line stock");
}

// Takes a positive quantity: 3 writes a movement of -3 and a deficit with 3 short and 3 still
// open.
std::int64_t ReportShop::deficit(std::int64_t variant_id, std::int64_t qty, std::int64_t unit_cost) {
  report_must(db().exec("INSERT INTO stock_movements (at, variant_id, qty_delta, unit_cost_piasters, kind, "
                 "user_name, device) VALUES ('2026-01-01T08:00:00.000Z', ?1, ?2, ?3, 'sale', 'x', 'd')",
                 variant_id, -qty, unit_cost),
       "movement");
  // Read before the next insert, which would replace it with the deficit's own id.
  const auto movement = db().last_insert_rowid();
  report_must(db().exec("INSERT INTO stock_deficits (movement_id, variant_id, qty, qty_open, "
                 "unit_cost_piasters, created_at) VALUES (?1, ?2, ?3, ?3, ?4, "
                 "'2026-01-01T08:00:00.000Z')",
                 movement, variant_id, qty, unit_cost),
       "deficit");
  return db().last_insert_rowid();
}

// The batch must exist already, since the fill copies its cost as it stands now: a cost_change
// made earlier shows in the fill, a later one does not. Filling 2 of a deficit of 5 leaves 3 open.
void ReportShop::fill(std::int64_t deficit_id, std::int64_t batch_id, std::int64_t qty) {
  report_must(db().exec("INSERT INTO deficit_fills (deficit_id, batch_id, qty, unit_cost_piasters, at) "
                 "SELECT ?1, ?2, ?3, cost_piasters, '2026-01-02T08:00:00.000Z' FROM batches "
                 "WHERE id = ?2",
                 deficit_id, batch_id, qty),
       "fill");
  report_must(db().exec("UPDATE stock_deficits SET qty_open = qty_open - ?2 WHERE id = ?1", deficit_id, qty),
       "deficit open");
}

// The old cost is recorded as passed, not read from the batch, so give the cost the batch has.
// Stock rows and fills already written keep their own.
void ReportShop::cost_change(std::int64_t batch_id, std::int64_t old_cost, std::int64_t new_cost) {
  report_must(db().exec("UPDATE batches SET cost_piasters = ?2 WHERE id = ?1", batch_id, new_cost), "batch");
  report_must(db().exec("INSERT INTO batch_cost_changes (batch_id, old_cost, new_cost, reason, at, "
                 "user_name) VALUES (?1, ?2, ?3, 'cost_confirmed', '2026-01-02T08:00:00.000Z', 'x')",
                 batch_id, old_cost, new_cost),
       "cost change");
}

std::int64_t ReportShop::customer(const std::string& name, const std::string& created_at) {
  const int n = ++n_;
  // With the counter at 1 the phone is 01000001001; adding 1000 keeps the ending at four digits up
  // to 8999.
  report_must(db().exec("INSERT INTO customers (name, phone, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)",
                 name, "0100000" + std::to_string(1000 + n), created_at),
       "customer");
  return db().last_insert_rowid();
}

void ReportShop::credit_payment(std::int64_t customer_id, std::int64_t amount) {
  // The amount is stored with the sign given, and the payment names the customer but no invoice.
  report_must(db().exec("INSERT INTO customer_credits (customer_id, kind, amount, method, device, "
                 "user_name, created_at) VALUES (?1, 'payment', ?2, 'cash', 'd', 'x', "
                 "'2026-01-05T08:00:00.000Z')",
                 customer_id, amount),
       "credit");
}

std::int64_t ReportShop::supplier_purchase(std::int64_t supplier_id, std::int64_t total) {
  const int n = ++n_;
  // The one total fills both subtotal and total, so the purchase carries no difference between
  // them.
  report_must(db().exec("INSERT INTO purchases (number, supplier_id, invoice_date, subtotal, total, "
                 "created_at, created_by_name, device) VALUES (?1, ?2, '2026-01-01', ?3, ?3, "
                 "'2026-01-01T08:00:00.000Z', 'x', 'd')",
                 n, supplier_id, total),
       "purchase");
  return db().last_insert_rowid();
}

void ReportShop::expense(const std::string& at, std::int64_t amount) {
  // The given instant is also the creation time, so a test that sets an expense in the past gets
  // both in the past.
  report_must(db().exec("INSERT INTO expenses (at, category, amount, source, device, user_name, created_at) "
                 "VALUES (?1, 'كهربا', ?2, 'treasury', 'd', 'x', ?1)",
                 at, amount),
       "expense");
}

// For changes the other helpers do not cover; it takes a script without parameters and throws like
// they do.
void ReportShop::exec(const std::string& sql) { report_must(db().exec_script(sql), "exec"); }

}  // namespace tarvo::testing
