// core/purchasing/purchase_orders.h
//
// Purchase orders: what the shop asked a supplier for, line by line, before
// the goods arrive. An order is "draft" until sent, "sent" once messaged to
// the supplier, "received" when a purchase invoice takes it in, or
// "cancelled". Totals are never stored: every read works them out from the
// lines. The records only, for now; the operations come with the
// purchasing module.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/messaging.h"
#include "core/store/sqlite.h"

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

struct OrderLineInput {
  std::optional<std::int64_t> variant_id;
  std::string qty;
  std::string unit_cost;  // blank: the item's current cost
};

struct OrderInput {
  std::optional<std::int64_t> supplier_id;
  std::string expected_date;  // blank for none
  std::string note;
  std::vector<OrderLineInput> lines;
};

using Date = std::chrono::year_month_day;

// One header row of the order query, lines left empty.
PurchaseOrder map_row(const Stmt& st);
// No permission check; NotFound "أمر الشراء ده مش موجود.".
Result<PurchaseOrder> get(Db& db, std::int64_t order_id);
// The operations below need manage_purchases.
Result<PurchaseOrder> get_checked(Db& db, const Actor& actor, std::int64_t order_id);
// Newest first, at most 300, without lines; a blank status lists all.
Result<std::vector<PurchaseOrder>> list(Db& db, const Actor& actor, std::string_view status);
// Creates (no id) or edits a draft or sent order, replacing its lines.
Result<PurchaseOrder> save(Db& db, std::optional<std::int64_t> order_id, const Actor& actor,
                           const OrderInput& in, Date today);
// Any order but a received one, a cancelled one again included.
Result<PurchaseOrder> cancel(Db& db, const Actor& actor, std::int64_t order_id);
// The order text has no prices; the first send makes a draft "sent".
Result<messaging::WhatsappLink> send_whatsapp(Db& db, const Actor& actor, std::int64_t order_id);
std::string message_text(const PurchaseOrder& order, std::string_view shop_name);
// Inside the purchase's transaction, its permission already checked: an open
// order of the same supplier becomes received by the purchase. Refusals are
// Validation on "purchase_order_id" or "supplier_id".
Status mark_received(Db& db, std::int64_t order_id, std::int64_t supplier_id,
                     std::int64_t purchase_id);

}  // namespace tarvo::purchase_orders
