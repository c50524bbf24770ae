// core/purchasing/purchase_edit.h
//
// Correcting a posted purchase: supplier, reference, date, note, discount,
// the amount paid and the lines (added, removed, other quantities, costs
// and expiry dates). The correction reaches everything the purchase made:
// the batches of its lines follow the new quantities and costs (a line
// never drops below the units that already left stock), the paid
// difference becomes a supplier payment or a refund voucher, and every
// edit leaves an invoice_edits row with the purchase before and after and
// the audit entry "purchase.edited". After an edit each line's batches
// carry exactly the line's net: Σ qty_received × cost = net_total.
//
// Runs on the caller's connection while it holds the database mutex;
// validation reads come first, then one transaction. The two line
// functions run inside the edit's transaction.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/money_source.h"
#include "core/base/time.h"
#include "core/purchasing/purchases.h"
#include "core/sales/sales.h"
#include "core/store/sqlite.h"

namespace tarvo::purchase_edit {

// One line of the purchase after the edit; a line without line_id is new.
// The variant counts only for new lines.
struct EditLine {
  std::optional<std::int64_t> line_id;
  std::optional<std::int64_t> variant_id;
  std::string qty;
  std::string unit_cost;
  std::string expiry;
};

struct PurchaseEditInput {
  std::optional<std::int64_t> supplier_id;
  std::string supplier_ref;
  std::string invoice_date;
  std::vector<EditLine> lines;  // every line, in the order they are numbered
  sales::DiscountInput discount;
  std::string paid;  // the total paid after the edit; blank is 0
  std::optional<MoneySource> paid_source;
  std::string note;
  std::string reason;
};

// Needs manage_purchases; the purchase read back after the commit.
Result<purchases::Purchase> edit(Db& db, const Actor& actor, std::int64_t purchase_id,
                                 const PurchaseEditInput& in, time::Date today);

// Brings the batches of an existing line to the new quantity: a rise goes
// to the lowest-id batch (covering open deficits first), a fall comes off
// the highest-id batches first.
Status change_line_qty(Db& db, std::int64_t line_id, std::int64_t variant_id,
                       std::int64_t new_qty, const Actor& actor, std::string_view ref);
// Gives the line's batches the unit costs of its net total: r = net mod qty
// units at q + 1, the others at q, where q = net div qty.
Status reprice_line_batches(Db& db, const Actor& actor, std::int64_t line_id,
                            std::int64_t variant_id, std::int64_t net_total, std::int64_t qty,
                            std::string_view ref);

// The stored snapshot of a purchase: {discount, lines, paid, supplier_id,
// total}, keys ascending.
nlohmann::json snapshot_json(const purchases::Purchase& p);
nlohmann::json lines_json(const std::vector<purchases::PurchaseLine>& lines);

}  // namespace tarvo::purchase_edit
