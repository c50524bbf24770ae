/*
 * Drives the sales code against a real database and checks the money and stock it leaves behind.
 * Setup, scans, payments and queries go through till_must, so a step that fails throws and ends
 * the test there, while the balance checks use EXPECT_EQ and report each mismatch without
 * stopping. Sales are scanned and paid with the fixed today_, not the clock. The checks recompute
 * totals from the stored rows, so they can run after any mix of sales, returns and edits.
 */
#include "testing/till_shop.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/cash/shifts.h"
#include "core/people/overrides.h"
#include "core/stock/stock.h"

namespace tarvo::testing {

namespace {
void till_must(const Status& st, const char* what) {
  if (!st) throw std::runtime_error(std::string(what) + ": " + error::diagnostic(st.error()));
}
// Moves the value out of the result. Throwing also works in constructors and in functions that
// return a value, where gtest's ASSERT macros can't be used.
template <class T>
T till_must(Result<T> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + error::diagnostic(r.error()));
  return std::move(*r);
}
}  // namespace

TillShop::TillShop() : today_(*time::parse_date("2026-03-10")) {
  till_must(overrides::set_owner_pin(db(), admin(), kTillPin, kTillPin), "approvals pin");
}

std::int64_t TillShop::stocked(std::string barcode, std::int64_t price, std::int64_t stock,
                               std::int64_t cost, std::optional<std::string> expiry) {
  StockItem s;
  s.product = "صنف " + barcode;
  s.barcode = barcode;
  s.price = price;
  s.cost = cost;
  const std::int64_t id = item(s);
  // With a stock of 0 the item gets no batch, and cost stays only on the item while expiry is
  // dropped.
  if (stock > 0) receive(id, stock, cost, std::move(expiry));
  return id;
}

std::int64_t TillShop::receive(std::int64_t variant_id, std::int64_t qty, std::int64_t cost,
                               std::optional<std::string> expiry) {
  return receive_batch(variant_id, qty, cost, std::move(expiry), time::now_rfc3339());
}

sales::InvoiceView TillShop::sell(const Actor& actor, const std::vector<std::string>& codes,
                                  const std::vector<sales::PaymentInput>& rows,
                                  std::optional<std::int64_t> customer_id) {
  for (const auto& c : codes) {
    till_must(sales::scan_barcode(db(), actor, c, std::nullopt, today_), "scan");
  }
  // Has to run after the scans and before pay, because it finds the invoice by the device's open
  // status. An UPDATE that matches no row is not an error in SQLite.
  if (customer_id) {
    till_must(db().exec("UPDATE invoices SET customer_id = ?1, customer_name = (SELECT name FROM "
                   "customers WHERE id = ?1) WHERE device = ?2 AND status = 'open'",
                   *customer_id, actor.device),
         "customer");
  }
  sales::PayInput in;
  in.payments = rows;
  return till_must(sales::pay(db(), actor, in, std::nullopt, today_), "pay");
}

void TillShop::expect_all_stock_balanced() {
  std::vector<std::int64_t> ids;
  till_must(db().each("SELECT id FROM variants", [&](const Stmt& st) { ids.push_back(st.i64(0)); }),
       "variants");
  for (auto v : ids) expect_stock_balanced(v);
}

void TillShop::expect_drawer_balanced(std::int64_t shift_id) {
  auto s = till_must(shifts::compute_day_summary(db(), shift_id), "summary");
  // SUM over no rows is NULL and would turn the whole figure NULL, hence each COALESCE to 0. For
  // example, a float of 1000, a cash sale of 300, a cash return of 100 and a deposit of 50
  // received give 1250.
  const std::int64_t cash = scalar(
      "SELECT COALESCE((SELECT SUM(CASE i.kind WHEN 'sale' THEN p.amount ELSE -p.amount END) "
      "FROM payments p JOIN invoices i ON i.id = p.invoice_id WHERE i.status = 'completed' "
      "AND p.method = 'cash' AND i.shift_id = " + std::to_string(shift_id) + "), 0) + "
      "COALESCE((SELECT SUM(amount) FROM sale_edit_payments WHERE method = 'cash' AND shift_id = " +
      std::to_string(shift_id) + "), 0) + "
      "COALESCE((SELECT SUM(CASE kind WHEN 'received' THEN amount WHEN 'refunded' THEN -amount "
      "ELSE 0 END) FROM deposits WHERE shift_id = " + std::to_string(shift_id) + "), 0) - "
      "COALESCE((SELECT SUM(amount) FROM exchange_releases WHERE shift_id = " +
      std::to_string(shift_id) + "), 0) + "
      "(SELECT opening_float FROM shifts WHERE id = " + std::to_string(shift_id) + ")");
  EXPECT_EQ(s.expected_cash, cash) << "shift " << shift_id;
}

void TillShop::expect_invoices_paid_exactly() {
  till_must(db().each(
           "SELECT i.number, i.kind, i.total, i.cash_rounding, i.paid_total, i.deposit, "
           "COALESCE((SELECT SUM(amount) FROM payments p WHERE p.invoice_id = i.id), 0) + "
           "COALESCE((SELECT SUM(amount) FROM sale_edit_payments e WHERE e.invoice_id = i.id), 0) "
           "FROM invoices i WHERE i.status = 'completed'",
           [&](const Stmt& st) {
             const std::int64_t total = st.i64(2), rounding = st.i64(3), paid_total = st.i64(4);
             const std::int64_t deposit = st.i64(5), rows = st.i64(6);
             // Rounding is added for a sale but subtracted for a return. A sale of 1003 with
             // rounding -3 and a deposit of 200 needs rows of 800 and a paid_total of 1000.
             if (st.text(1) == "sale") {
               EXPECT_EQ(rows + deposit, total + rounding) << "sale " << st.i64(0);
               EXPECT_EQ(paid_total, rows + deposit) << "sale " << st.i64(0);
             } else {
               EXPECT_EQ(rows, total - rounding) << "return " << st.i64(0);
               EXPECT_EQ(paid_total, rows) << "return " << st.i64(0);
             }
           }),
       "invoices");
}

}  // namespace tarvo::testing
