// core/sales/sale_edit.h
//
// Correcting a completed sale that nothing has been returned from: its
// lines, invoice discount, customer and split by payment method are
// replaced by a new version. The stock the sale took goes back to where it
// came from and is taken again for the new lines; the customer credit is
// reallocated; the money difference per method is booked as signed rows in
// the editor's drawer shift of today, so the sale's own payments and its
// (perhaps closed) shift never change. Every edit keeps a before and after
// snapshot.
//
// Checks that can refuse the edit, every owner's PIN among them (the edit
// right, the credit limit, selling from expired batches), run before its
// one transaction; everything the edit writes commits together or not at
// all. One connection, one domain call at a time.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/sales/sales.h"
#include "core/store/sqlite.h"

namespace tarvo::sale_edit {

struct EditLine {
  std::optional<std::int64_t> variant_id;
  std::string qty;         // whole number 1 to 10,000
  std::string unit_price;  // money text
  std::string discount;    // money text; empty: 0
};

// The new total paid with each method; empty texts are 0.
struct EditPayments {
  std::string cash;
  std::string card;
  std::string wallet;
  std::string credit;
};

struct SaleEditInput {
  std::vector<EditLine> lines;
  std::string invoice_discount;
  std::optional<std::int64_t> customer_id;
  std::string customer_name;   // without a registered customer
  std::string customer_phone;  // stored as typed, trimmed
  EditPayments payments;
  std::string reason;
};

struct MethodAmounts {
  std::int64_t cash = 0;
  std::int64_t card = 0;
  std::int64_t wallet = 0;
  std::int64_t credit = 0;
  bool operator==(const MethodAmounts&) const = default;
};

struct SaleEditEntry {
  std::int64_t id = 0;
  std::string at;
  std::string user_name;
  std::int64_t total_before = 0;
  std::int64_t total_after = 0;
  std::string reason;
  std::int64_t cash = 0;  // the cash this edit moved, 0 when none
  bool operator==(const SaleEditEntry&) const = default;
};

void to_json(nlohmann::ordered_json& j, const SaleEditEntry& e);

// Needs edit_invoices or the owner's PIN; answers the edited sale.
Result<sales::InvoiceView> edit_paid_sale(Db& db, const Actor& actor, std::int64_t invoice_id,
                                          const SaleEditInput& in,
                                          std::optional<std::string_view> pin, time::Date today);
// Newest first.
Result<std::vector<SaleEditEntry>> edit_history(Db& db, std::int64_t invoice_id);
// The cash that edits moved in one drawer shift.
Result<std::int64_t> cash_edits_in_shift(Db& db, std::int64_t shift_id);
// The sale's payments plus its edit differences, per method; exchange left
// out. One statement.
Result<MethodAmounts> paid_by_method(Db& db, std::int64_t invoice_id);

// The snapshot of a version: {"customer", "invoice_discount", "lines",
// "paid": {"card", "cash", "credit", "wallet"}, "total"}.
nlohmann::json snapshot(const sales::InvoiceView& view, const MethodAmounts& paid);
nlohmann::json lines_json(const std::vector<sales::InvoiceLine>& lines);

}  // namespace tarvo::sale_edit
