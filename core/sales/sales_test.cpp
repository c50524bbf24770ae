/*
 * Runs hold_device_open_invoices against invoices written straight into the tables and reads back
 * which ones became held. The helpers insert an invoice and its line and hand back row ids, so the
 * test can follow each invoice through the call.
 */
#include "core/sales/sales.h"

#include <gtest/gtest.h>

#include "testing/shop.h"

namespace tarvo::sales {
namespace sales_test {

const char* kAt = "2026-01-01T10:00:00.000Z";

// The uuid is built from the number, so each call needs a new number. EXPECT_TRUE doesn't stop on
// a failed insert; the id returned would then belong to an earlier one.
std::int64_t add_invoice(Db& db, int number, std::string_view device, std::string_view status) {
  EXPECT_TRUE(db.exec(
      "INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name) "
      "VALUES (?1, ?2, 'sale', ?3, ?4, ?5, 'منى')",
      "u" + std::to_string(number), number, status, device, kAt));
  return db.last_insert_rowid();
}

// line_no is fixed at 1, so this suits one line per invoice.
void add_line(Db& db, std::int64_t invoice, std::int64_t variant) {
  EXPECT_TRUE(db.exec(
      "INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, description, qty, "
      "unit_price, list_price) VALUES (?1, 1, ?2, 'X', 'x', 1, 100, 100)",
      invoice, variant));
}

std::string status_of(Db& db, std::int64_t id) {
  return *db.one<std::string>("SELECT status FROM invoices WHERE id = ?1", id).value();
}

TEST(HoldDeviceOpenInvoices, ParksOnlyTheDevicesOpenSaleWithLines) {
  testing::Shop shop;
  Db& db = shop.db();
  ASSERT_TRUE(db.exec("INSERT INTO products (name, created_at, updated_at) VALUES ('p', ?1, ?1)", kAt));
  ASSERT_TRUE(db.exec(
      "INSERT INTO variants (product_id, sku, cost_piasters, price_piasters, created_at, updated_at) "
      "VALUES (1, 'S1', 1, 2, ?1, ?1)",
      kAt));
  auto tablet = add_invoice(db, 1, "تابلت", "open");
  add_line(db, tablet, 1);
  auto empty = add_invoice(db, 2, "تابلت 2", "open");
  auto other = add_invoice(db, 3, "كاشير", "open");
  add_line(db, other, 1);
  // Same device as the first sale and also with a line, so only its status keeps it from being
  // held.
  auto done = add_invoice(db, 4, "تابلت", "completed");
  add_line(db, done, 1);

  ASSERT_TRUE(hold_device_open_invoices(db, "تابلت"));
  ASSERT_TRUE(hold_device_open_invoices(db, "تابلت 2"));
  EXPECT_EQ(status_of(db, tablet), "held");
  EXPECT_EQ(status_of(db, empty), "open");
  EXPECT_EQ(status_of(db, other), "open");
  EXPECT_EQ(status_of(db, done), "completed");
}

}  // namespace
}  // namespace tarvo::sales
