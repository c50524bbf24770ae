// core/purchasing/purchases.h
//
// Purchase invoices and returns to suppliers. A purchase brings stock in as
// costed batches (one per line, two when the line's net does not divide
// into whole piasters per unit), sets each item's cost to its line's
// average after the invoice discount, may close an open purchase order and
// records money paid at once as a supplier payment; all in one
// transaction. A supplier return takes units out of batches at the batch
// cost, or hands back customer-returned items still awaiting a decision at
// their recorded cost; it lowers the supplier's balance by its total.
//
// Everything runs on the caller's connection while it holds the database
// mutex; validation reads come before the transaction, and every write of
// one operation commits together with its audit entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/money_source.h"
#include "core/base/time.h"
#include "core/catalog/products.h"
#include "core/sales/sales.h"
#include "core/store/sqlite.h"

namespace tarvo::purchases {

using Date = time::Date;

// ---- Inputs ----

struct PurchaseLineInput {
  std::optional<std::int64_t> variant_id;
  std::string qty;
  std::string unit_cost;
  std::string expiry;
};

struct PurchaseInput {
  std::optional<std::int64_t> supplier_id;
  std::string supplier_ref;
  std::string invoice_date;  // empty: today
  std::vector<PurchaseLineInput> lines;
  sales::DiscountInput discount;
  std::string paid_now;  // empty: nothing
  std::optional<MoneySource> paid_source;
  std::string note;
  std::optional<std::int64_t> purchase_order_id;
};

struct PurchaseListQuery {
  std::optional<std::int64_t> supplier_id;
  std::string q;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> per_page;
};

// ---- Records ----

struct PurchaseLine {
  std::int64_t id = 0;
  std::int64_t line_no = 0;
  std::int64_t variant_id = 0;
  std::string description;
  std::optional<std::string> barcode;
  std::int64_t qty = 0;
  std::int64_t unit_cost = 0;
  std::int64_t discount_share = 0;
  std::int64_t net_total = 0;
  std::optional<std::string> expiry_date;
  bool operator==(const PurchaseLine&) const = default;
};

struct Purchase {
  std::int64_t id = 0;
  std::int64_t number = 0;
  std::int64_t supplier_id = 0;
  std::string supplier_name;
  std::string supplier_ref;
  std::string invoice_date;
  std::int64_t subtotal = 0;
  std::int64_t discount = 0;
  std::optional<std::int64_t> discount_bps;
  std::int64_t total = 0;
  std::int64_t paid = 0;  // payments of this purchase less refunds made against it
  std::string note;
  std::string created_at;
  std::string created_by_name;
  std::int64_t item_count = 0;  // units, not lines
  std::vector<PurchaseLine> lines;  // empty in lists
  bool operator==(const Purchase&) const = default;
};

struct PurchasePage {
  std::vector<Purchase> items;
  std::int64_t total = 0;
  std::uint32_t page = 1;
  std::uint32_t per_page = 50;
};

// The header handed to insert_header, already checked.
struct PurchaseHeader {
  std::int64_t supplier_id = 0;
  std::string supplier_ref;
  Date invoice_date{};
  std::int64_t subtotal = 0;
  std::int64_t discount = 0;
  std::optional<std::int64_t> discount_bps;
  std::int64_t total = 0;
  std::string note;
};

// One part of a line's cost split: units at a unit cost.
struct CostPart {
  std::int64_t qty = 0;
  std::int64_t unit_cost = 0;
  bool operator==(const CostPart&) const = default;
};

// One batch of a purchase line. The units that left stock are
// qty_received - qty_remaining.
struct LineBatch {
  std::int64_t id = 0;
  std::int64_t qty_received = 0;
  std::int64_t qty_remaining = 0;
  std::int64_t cost_piasters = 0;
  bool operator==(const LineBatch&) const = default;
};

// ---- Creation (needs manage_purchases) ----

Result<Purchase> create(Db& db, const Actor& actor, const PurchaseInput& in, Date today);

// One line's item and quantity as a purchase and a goods receipt read them:
// an active variant and a quantity above zero, each refusal added under
// "lines.I.variant_id" or "lines.I.qty"; what does not read stays empty.
struct LineItem {
  std::optional<products::Variant> variant;
  std::optional<std::int64_t> qty;
};
LineItem read_line_item(Db& db, std::vector<FieldError>& fields, std::size_t index,
                        std::optional<std::int64_t> variant_id, std::string_view qty);

// An item whose product keeps expiry dates needs one on every line that
// brings it in: a line with none read and `typed` blank is refused under
// `field`.
Status check_expiry_given(Db& db, std::vector<FieldError>& fields, std::string_view field,
                          std::int64_t variant_id, const std::optional<Date>& expiry,
                          std::string_view typed);

// The supplier's own number of the document: at most 40 characters, else
// `too_long` under "supplier_ref".
void check_supplier_ref(std::vector<FieldError>& fields, std::string_view supplier_ref,
                        std::string_view too_long);

// What an invoice comes to from each line's gross (qty × unit cost): their
// sum, the discount read against it (its refusals added under "discount."),
// and the sum less the discount.
struct PurchaseTotals {
  std::int64_t subtotal = 0;
  sales::ParsedDiscount discount;
  std::int64_t total = 0;
};
Result<PurchaseTotals> purchase_totals(std::vector<FieldError>& fields,
                                       const std::vector<std::int64_t>& gross,
                                       const sales::DiscountInput& discount);

// Empty gives today; the three written forms; never after today.
std::expected<Date, std::string> parse_invoice_date(std::string_view text, Date today);
// r units at q + 1 first (when r > 0), then qty - r units at q, where q and
// r are net div and mod qty: exactly qty units and net piasters.
std::vector<CostPart> split_unit_cost(std::int64_t net, std::int64_t qty);
// How a batch of `received` units, `remaining` of them in stock, gives
// `need` of them (0 < need < received) the dearer cost: `copied` units go
// to a copy of the batch, dearer or cheaper, and `dearer` units come out at
// the dearer cost. The copy takes units in stock only, so every unit that
// left the batch can still come back to it; when neither side fits in
// stock, the units in stock are the dearer ones and the rest of the need
// stays unmet.
struct DearerPart {
  std::int64_t copied = 0;
  bool copy_dearer = true;
  std::int64_t dearer = 0;
  bool operator==(const DearerPart&) const = default;
};
DearerPart dearer_part(std::int64_t received, std::int64_t remaining, std::int64_t need);
// Inside the caller's transaction: the number from "purchase.next_number"
// and the row; (id, number).
Result<std::pair<std::int64_t, std::int64_t>> insert_header(Db& db, const Actor& actor,
                                                            const PurchaseHeader& h);
Result<std::int64_t> insert_line(Db& db, std::int64_t purchase_id, std::size_t index,
                                 std::int64_t variant_id, std::int64_t qty,
                                 std::int64_t unit_cost, std::int64_t discount_share,
                                 std::int64_t net_total, std::optional<Date> expiry);
// A line's net over its units, halves upward: the item's cost it leaves.
std::int64_t net_unit_cost(std::int64_t net, std::int64_t qty);
// Inside the caller's transaction: a new line's stock, one batch for each
// part of split_unit_cost(net, qty), tied to the line and the supplier.
Status insert_line_batches(Db& db, const Actor& actor, std::int64_t supplier_id,
                           std::int64_t line_id, std::int64_t variant_id, std::int64_t net,
                           std::int64_t qty, const std::optional<Date>& expiry,
                           const std::string& received_at, const std::string& ref);
Result<bool> variant_cost_missing(Db& db, std::int64_t variant_id);
// The batches tied to a purchase line, by id.
Result<std::vector<LineBatch>> line_batches(Db& db, std::int64_t line_id);
// Units of the batches that already left stock.
std::int64_t used_units(const std::vector<LineBatch>& batches);

// ---- Reading (needs manage_purchases) ----

Result<Purchase> get(Db& db, const Actor& actor, std::int64_t id);
Result<PurchasePage> list(Db& db, const Actor& actor, const PurchaseListQuery& q);
// One row of the purchase columns, lines left empty.
Purchase map_row(const Stmt& st);

// ---- Supplier returns (need manage_purchases) ----

struct SupplierReturnLineInput {
  std::optional<std::int64_t> batch_id;
  std::optional<std::int64_t> returned_item_id;
  std::string qty;  // batch lines only
};

struct SupplierReturnInput {
  std::optional<std::int64_t> supplier_id;
  std::vector<SupplierReturnLineInput> lines;
  std::string note;
};

struct SupplierReturnLine {
  std::int64_t variant_id = 0;
  std::string description;
  std::optional<std::int64_t> batch_id;
  std::optional<std::int64_t> returned_item_id;
  std::optional<std::string> expiry_date;
  std::int64_t qty = 0;
  std::int64_t unit_cost = 0;
  std::int64_t total = 0;
  bool operator==(const SupplierReturnLine&) const = default;
};

struct SupplierReturn {
  std::int64_t id = 0;
  std::int64_t number = 0;
  std::int64_t supplier_id = 0;
  std::string supplier_name;
  std::int64_t total = 0;
  std::string note;
  std::string created_at;
  std::string created_by_name;
  std::vector<SupplierReturnLine> lines;
  bool operator==(const SupplierReturn&) const = default;
};

Result<SupplierReturn> return_to_supplier(Db& db, const Actor& actor,
                                          const SupplierReturnInput& in);
Result<SupplierReturn> get_supplier_return(Db& db, const Actor& actor, std::int64_t id);
// The 200 newest, each with its lines; one supplier's when given.
Result<std::vector<SupplierReturn>> list_supplier_returns(Db& db, const Actor& actor,
                                                          std::optional<std::int64_t> supplier_id);

// Product name, shade and size, the blank ones left out, joined with " — ".
std::string describe(std::string_view name, std::string_view shade, std::string_view size);

}  // namespace tarvo::purchases
