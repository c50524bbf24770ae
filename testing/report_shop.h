// testing/report_shop.h
//
// A shop for the report tests, written row by row so each test fixes the
// exact instants, shifts, costs and corrections it is about: drawer shifts,
// completed invoices with lines, payments and line stock, deficits and
// their fills, batch cost changes, customers on credit, suppliers with
// purchases, and expenses. No domain checks, no audit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "testing/stock_shop.h"

namespace tarvo::testing {

struct InvoiceSpec {
  std::string kind = "sale";
  std::string status = "completed";
  std::optional<std::int64_t> shift;
  std::optional<std::string> completed_at;
  std::int64_t total = 0;
  std::int64_t discount = 0;
  std::int64_t cost = 0;
  std::int64_t credit = 0;
  std::optional<std::int64_t> customer;
  std::optional<std::int64_t> created_by;
  std::string created_by_name = "كاشير";
  std::optional<std::int64_t> completed_by;
  std::optional<std::string> completed_by_name;
};

class ReportShop : public StockShop {
 public:
  std::int64_t user(const std::string& name);
  std::int64_t shift(const std::string& device, const std::string& opened_at,
                     std::optional<std::string> closed_at = std::nullopt);
  std::int64_t invoice(const InvoiceSpec& s);
  std::int64_t line(std::int64_t invoice_id, std::int64_t variant_id, std::int64_t qty,
                    std::int64_t net_total, std::int64_t cost_total);
  void pay(std::int64_t invoice_id, const std::string& method, std::int64_t amount);
  // A stock row of the line: from a batch or from a deficit.
  void line_stock(std::int64_t line_id, std::optional<std::int64_t> batch_id,
                  std::optional<std::int64_t> deficit_id, std::int64_t qty, std::int64_t unit_cost);
  std::int64_t deficit(std::int64_t variant_id, std::int64_t qty, std::int64_t unit_cost);
  void fill(std::int64_t deficit_id, std::int64_t batch_id, std::int64_t qty);
  // A batch's cost changed after the sale: its cost now and the change row.
  void cost_change(std::int64_t batch_id, std::int64_t old_cost, std::int64_t new_cost);
  std::int64_t customer(const std::string& name, const std::string& created_at = "2026-01-01T08:00:00.000Z");
  void credit_payment(std::int64_t customer_id, std::int64_t amount);
  std::int64_t supplier_purchase(std::int64_t supplier_id, std::int64_t total);
  void expense(const std::string& at, std::int64_t amount);
  void exec(const std::string& sql);

 private:
  int n_ = 0;
};

}  // namespace tarvo::testing
