// core/sales/returns.h
//
// Returns and exchanges of completed sales, and the returned items that
// wait for the owner's decision.
//
// A return is a completed invoice of kind return that points at its sale,
// takes its number from the invoice counter and joins the chain of completed
// invoices. Every returned unit goes back to the allocation it was sold
// from, newest allocation first: onto its batch, or by lowering the open
// deficit it created. Units whose batch has expired, or whose deficit a
// later delivery already filled, are set aside as returned items instead
// and are in no stock figure until they are restocked or disposed. The
// refund goes back by method, to the customer's account (paying the
// returned sale first), or as an exchange credit on the device's open sale.
//
// Invariants kept here: a sold line's returned_qty never exceeds its qty;
// the refunds of a line's returns add up to its net_total exactly once it is
// fully returned; a return and everything it writes (lines, stock, returned
// items, payments, credits, exchange credit) commit together or not at all.
// Checks that can refuse a return, the owner's PIN among them, run before
// its transaction.
//
// One connection, one domain call at a time.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/payment_method.h"
#include "core/base/time.h"
#include "core/sales/sales.h"
#include "core/store/sqlite.h"

namespace tarvo::returns {

inline constexpr std::string_view kNotCompletedSale = "المرتجع بيتعمل على فاتورة بيع مدفوعة بس.";

// ---- Returns and exchanges ----------------------------------------------------

struct ReturnLineInput {
  std::int64_t line_id = 0;
  std::string qty;  // as typed; empty or 0 drops the entry
};

struct ReturnInput {
  std::int64_t sale_id = 0;
  std::vector<ReturnLineInput> lines;
  PaymentMethod refund_method = PaymentMethod::Cash;
  std::string reason;
  std::optional<std::string> request_key;
};

// One allocation of a sold line with what it still has to give back.
struct LineAllocation {
  std::optional<std::int64_t> batch_id;
  std::optional<std::int64_t> deficit_id;
  std::int64_t available = 0;
  std::int64_t unit_cost = 0;
  bool operator==(const LineAllocation&) const = default;
};

struct ReturnableLine {
  std::int64_t line_id = 0;
  std::int64_t variant_id = 0;
  std::string item_code;
  std::string description;
  std::int64_t qty = 0;
  std::int64_t returned_qty = 0;
  std::int64_t returnable_qty = 0;
  std::int64_t unit_price = 0;
  std::int64_t net_total = 0;
  std::int64_t refund_remaining = 0;  // what returning all the rest refunds
  bool operator==(const ReturnableLine&) const = default;
};

struct ReturnView {
  sales::InvoiceView invoice;
  std::vector<ReturnableLine> lines;
  std::vector<sales::InvoiceSummary> returns;
};

void to_json(nlohmann::ordered_json& j, const ReturnableLine& l);
void to_json(nlohmann::ordered_json& j, const ReturnView& v);

// Needs process_returns or the owner's PIN; answers the return invoice.
Result<sales::InvoiceView> create_return(Db& db, const Actor& actor, const ReturnInput& in,
                                         std::optional<std::string_view> pin, time::Date today);
// The sale with what each line can still give back and its returns so far.
Result<ReturnView> return_view(Db& db, std::int64_t sale_id, time::Date today);
// Turns the exchange credit on the device's open invoice into a cash
// refund; answers the open invoice, or none when it was left empty and so
// cancelled.
Result<std::optional<sales::InvoiceView>> release_exchange(Db& db, const Actor& actor,
                                                           time::Date today);
// Pays the return's exchange credit out as cash (rounded to the cash step)
// from the releasing actor's drawer shift, recorded as that shift's own
// movement; the return keeps its shift, day and exchange payment. Inside
// the caller's transaction; HandoverRequired when another user holds the
// drawer.
Status refund_exchange_as_cash(Db& db, const Actor& actor, std::int64_t return_invoice_id);

// The sold line's allocations that still have units to give back, newest
// first. One statement.
Result<std::vector<LineAllocation>> line_allocations(Db& db, std::int64_t sold_line_id);
// Gives `units` of one allocation back for the return line; answers how
// many of them were set aside as returned items.
Result<std::int64_t> put_back_allocation(Db& db, const Actor& actor, std::int64_t return_line_id,
                                         std::int64_t variant_id, const LineAllocation& allocation,
                                         std::int64_t units, std::string_view ref,
                                         time::Date today);
// Puts the return's credit on the device's open sale (opening one when
// there is none); Conflict when that invoice already carries one.
Status attach_exchange_credit(Db& db, const Actor& actor, std::int64_t return_invoice_id,
                              std::int64_t amount);
// A cash refund rounded to the shop's step (0: none), halves away from zero.
std::int64_t round_cash(std::int64_t amount, std::int64_t step);
std::vector<ReturnableLine> returnable_lines(const std::vector<sales::InvoiceLine>& lines);
Result<bool> invoice_has_no_lines(Db& db, std::int64_t invoice_id);

// ---- Returned items -------------------------------------------------------------

enum class Decision : std::uint8_t { Restock, Dispose };
// "restock", "dispose".
std::string_view decision_text(Decision d);
std::optional<Decision> parse_decision(std::string_view text);

struct DecisionInput {
  Decision decision = Decision::Restock;
  std::string note;  // at most 200 characters
};

struct ReturnedItem {
  std::int64_t id = 0;
  std::int64_t variant_id = 0;
  std::string description;
  std::string item_code;
  std::optional<std::int64_t> batch_id;
  std::optional<std::string> batch_expiry;
  std::int64_t qty = 0;
  std::int64_t unit_cost = 0;
  std::string reason;  // "expired_batch" or "no_batch"
  std::string status;  // "pending", "restocked", "disposed", "supplier_returned"
  std::int64_t return_number = 0;
  std::string created_at;
  std::optional<std::string> decided_at;
  std::optional<std::string> decided_by;
  std::string decision_note;
  bool operator==(const ReturnedItem&) const = default;
};

void to_json(nlohmann::ordered_json& j, const ReturnedItem& item);

// Sets units aside, pending a decision; answers the units.
Result<std::int64_t> insert_returned_item(Db& db, std::int64_t return_line_id,
                                          std::int64_t variant_id, std::int64_t units,
                                          std::int64_t unit_cost,
                                          std::optional<std::int64_t> batch_id,
                                          std::string_view reason);
// The 500 newest items, pending ones only unless pending_only is false.
Result<std::vector<ReturnedItem>> pending_returned_items(Db& db, bool pending_only);
// One item by id, whatever its status or age.
Result<ReturnedItem> returned_item(Db& db, std::int64_t id);
// Needs adjust_stock. Restock puts the units back onto their expired batch,
// or onto a new batch (which fills open deficits first); dispose writes them
// off. One transaction with its audit entry; answers the decided item.
Result<ReturnedItem> decide_returned_item(Db& db, const Actor& actor, std::int64_t id,
                                          const DecisionInput& in);

}  // namespace tarvo::returns
