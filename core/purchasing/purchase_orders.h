// core/purchasing/purchase_orders.h
//
// Purchase orders: what the shop asked a supplier for, line by line, before
// the goods arrive. An order is "draft" until sent, "sent" once messaged to
// the supplier, "received" when a purchase invoice takes it in, or
// "cancelled". Totals are never stored: every read works them out from the
// lines. The records only, for now; the operations come with the
// purchasing module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::purchase_orders {

struct PurchaseOrderLine {
  std::int64_t id = 0;
  std::int64_t variant_id = 0;
  std::string description;
  std::int64_t qty = 0;        // at least 1
  std::int64_t unit_cost = 0;  // piasters
  std::int64_t total = 0;      // qty x unit_cost
  bool operator==(const PurchaseOrderLine&) const = default;
};

struct PurchaseOrder {
  std::int64_t id = 0;
  std::int64_t number = 0;
  std::int64_t supplier_id = 0;
  std::string supplier_name;   // the supplier's current name
  std::string supplier_phone;
  std::string status;          // draft, sent, received or cancelled, as stored
  std::optional<std::string> expected_date;  // YYYY-MM-DD
  std::int64_t total = 0;      // sum of the lines' totals
  std::string note;
  std::optional<std::int64_t> purchase_id;      // the invoice that received it
  std::optional<std::int64_t> purchase_number;
  std::string created_by;
  std::string created_at;
  std::vector<PurchaseOrderLine> lines;  // empty in lists
  bool operator==(const PurchaseOrder&) const = default;
};

}  // namespace tarvo::purchase_orders
