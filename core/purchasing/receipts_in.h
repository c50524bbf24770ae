// core/purchasing/receipts_in.h
//
// Goods receipts: what a supplier delivered, counted in before its invoice.
// Every line becomes a sellable batch at once, costed at the item's last
// known cost and flagged provisional. The owner later completes the
// receipt into a purchase invoice with the real costs; the receipt's
// batches then take their final cost (each change recorded) and point at
// the purchase's lines. A receipt is pending exactly while purchase_id is
// NULL; it is never edited, cancelled or deleted.
//
// Everything runs on the caller's connection while it holds the database
// mutex; validation reads come before the one transaction of create or
// complete, which commits together with its audit entry.
#pragma once

#include <cstdint>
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

namespace tarvo::receipts_in {

using Date = time::Date;

struct ReceiptLineInput {
  std::optional<std::int64_t> variant_id;
  std::string qty;
  std::string expiry;
  std::string batch_no;
};

struct ReceiptInput {
  std::optional<std::int64_t> supplier_id;
  std::string supplier_ref;
  std::vector<ReceiptLineInput> lines;
  std::string note;
};

struct CompleteInput {
  std::string supplier_ref;  // blank keeps the receipt's own
  std::string invoice_date;  // blank: today
  std::vector<std::string> unit_costs;  // by position of the receipt's lines
  sales::DiscountInput discount;
  std::string paid_now;  // blank: nothing
  std::optional<MoneySource> paid_source;
  std::string note;
};

struct GoodsReceiptLine {
  std::int64_t id = 0;
  std::int64_t variant_id = 0;
  std::string product_name;
  std::string shade;
  std::string size;
  std::optional<std::string> barcode;
  std::int64_t qty = 0;
  std::optional<std::string> expiry_date;
  std::string batch_no;
  std::int64_t sold = 0;  // units completed sales took from the line's batch
  std::int64_t cost = 0;  // the batch's cost now; 0 without a batch
  bool operator==(const GoodsReceiptLine&) const = default;
};

struct GoodsReceipt {
  std::int64_t id = 0;
  std::int64_t number = 0;
  std::int64_t supplier_id = 0;
  std::string supplier_name;
  std::string supplier_ref;
  std::string note;
  std::string received_at;
  std::string user_name;
  std::optional<std::int64_t> purchase_id;
  std::optional<std::string> completed_at;
  std::vector<GoodsReceiptLine> lines;  // in line_no order
  bool operator==(const GoodsReceipt&) const = default;
};

struct SupplierChoice {
  std::int64_t id = 0;
  std::string name;
  bool operator==(const SupplierChoice&) const = default;
};

// Needs receive_goods or manage_purchases.
Result<GoodsReceipt> create(Db& db, const Actor& actor, const ReceiptInput& in, Date today);
// Needs manage_purchases; the new purchase invoice.
Result<purchases::Purchase> complete(Db& db, const Actor& actor, std::int64_t id,
                                     const CompleteInput& in, Date today);
// Need receive_goods or manage_purchases.
Result<GoodsReceipt> get(Db& db, const Actor& actor, std::int64_t id);
// The 200 newest (highest id first), each with its lines.
Result<std::vector<GoodsReceipt>> list(Db& db, const Actor& actor, bool pending_only);
// Every supplier, by name.
Result<std::vector<SupplierChoice>> list_suppliers(Db& db, const Actor& actor);
// The receipts still waiting for their invoice; the caller checks rights.
Result<std::int64_t> count_pending(Db& db);

// The batch a receipt line made; a missing row or batch is an error.
Result<std::int64_t> line_batch_id(Db& db, std::int64_t line_id);
Result<std::int64_t> batch_qty_remaining(Db& db, std::int64_t batch_id);
// "%d/%m/%Y" after trimming and digit normalisation.
std::optional<Date> parse_dmy_date(std::string_view text);

}  // namespace tarvo::receipts_in
