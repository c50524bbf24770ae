// testing/till_shop.h
//
// A real shop for the tests of what happens to completed sales (returns,
// exchanges, edits): items with stock in real batches, sales made through
// the till (scan, then pay), and the balances every such test checks:
// stock against movements and batches, a drawer's expected cash against its
// cash rows, every invoice's payments against its total.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/sales/sales.h"
#include "testing/stock_shop.h"

namespace tarvo::testing {

inline constexpr std::string_view kTillPin = "2468";

class TillShop : public StockShop {
 public:
  TillShop();  // with the owner's approvals PIN kTillPin

  time::Date today() const { return today_; }

  // An item with one real batch (received with its movement) of `stock`
  // units at `cost`, expiring on `expiry` ("YYYY-MM-DD") when given.
  std::int64_t stocked(std::string barcode, std::int64_t price, std::int64_t stock,
                       std::int64_t cost = 500, std::optional<std::string> expiry = std::nullopt);
  // One more batch of the variant.
  std::int64_t receive(std::int64_t variant_id, std::int64_t qty, std::int64_t cost,
                       std::optional<std::string> expiry = std::nullopt);

  // Scans every code (a code may repeat) into the actor's open invoice,
  // puts the customer on it when given, and pays: the rows are the non-cash
  // parts, the rest is cash. Throws when a step fails.
  sales::InvoiceView sell(const Actor& actor, const std::vector<std::string>& codes,
                          const std::vector<sales::PaymentInput>& rows = {},
                          std::optional<std::int64_t> customer_id = std::nullopt);

  // expect_stock_balanced (from StockShop) for every variant of the shop.
  void expect_all_stock_balanced();
  // The shift's expected cash equals its float plus the cash rows of its
  // invoices and edits and the deposits it took in or paid back, less the
  // exchange credits it paid out as cash.
  void expect_drawer_balanced(std::int64_t shift_id);
  // Every completed invoice's payments (with edit rows) add up to its
  // total plus its cash rounding, and a return paid back what it says.
  void expect_invoices_paid_exactly();

 private:
  time::Date today_;
};

}  // namespace tarvo::testing
