// core/cash/shifts.h
//
// Drawer shifts: every device's cash drawer is accounted in shifts, one
// open at a time per device (a partial unique index keeps that). Every
// operation that moves drawer money first calls `ensure_open_shift` inside
// its own transaction and stores the id it gets as the row's shift_id; a
// HandoverRequired failure makes the caller roll back, which also undoes a
// shift opened on the way. With the setting shifts.drawer_handover on, the
// shift remembers who holds the drawer and only that user moves its money.
//
// Nothing here checks a permission: any signed-in user of the device may
// open a shift. Only `open_shift` begins a transaction of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/messaging.h"
#include "core/base/money_source.h"
#include "core/store/sqlite.h"

namespace tarvo::shifts {

// One row of `shifts` without the holder and summary columns.
struct DrawerShift {
  std::int64_t id = 0;
  std::string device;
  std::string opened_at;
  std::string opened_by;
  std::int64_t opening_float = 0;
  std::optional<std::string> closed_at;
  std::optional<std::string> closed_by;
  std::optional<std::int64_t> expected_cash;
  std::optional<std::int64_t> counted_cash;
  std::optional<std::int64_t> variance;
  std::optional<std::int64_t> cash_rounding;
  std::string note;
  bool operator==(const DrawerShift&) const = default;
};

// The twelve columns every shift read selects, in DrawerShift's order.
inline constexpr std::string_view kShiftColumns =
    "id, device, opened_at, opened_by, opening_float, closed_at, closed_by, expected_cash, "
    "counted_cash, variance, cash_rounding, note";

// Reads a row selected with kShiftColumns starting at column 0.
DrawerShift shift_row(const Stmt& st);

struct Holder {
  std::optional<std::int64_t> id;
  std::optional<std::string> name;
  bool operator==(const Holder&) const = default;
};

// The drawer as the device's user sees it.
struct DrawerStatus {
  bool handover_on = false;
  bool shift_open = false;
  std::optional<std::int64_t> holder_id;
  std::optional<std::string> holder_name;
  bool mine = false;
  bool must_receive = false;
  bool operator==(const DrawerStatus&) const = default;
};

// The UTC time texts bounding a shift's events: time >= from AND time < to.
// `from` is the previous close of the same device ("" for the first shift),
// `to` the shift's own close, "9999" while open.
struct ShiftWindow {
  std::string from;
  std::string to;
  bool operator==(const ShiftWindow&) const = default;
};

struct OpenInput {
  std::string opening_float;
};

// The device's open shift, or none.
Result<std::optional<DrawerShift>> open_shift_of_device(Db& db, std::string_view device);

// NotFound "الوردية دي مش موجودة." when there is no such shift.
Result<DrawerShift> shift_by_id(Db& db, std::int64_t id);

// Newest first; the limit is kept between 1 and 500.
Result<std::vector<DrawerShift>> recent_shifts(Db& db, std::uint32_t limit);

// The stored holder of a shift; a missing shift is a database error.
Result<Holder> drawer_holder(Db& db, std::int64_t shift_id);

Result<ShiftWindow> shift_window(Db& db, const DrawerShift& shift);

// The holder rule: with handover on, an unheld drawer becomes the actor's,
// a drawer held by another user fails with HandoverRequired.
Status claim_drawer(Db& db, const Actor& actor, std::int64_t shift_id);

// Opens a shift with the float (no look for an open one: callers do that),
// records "shift.opened", takes the float out of the treasury and applies
// the holder rule. Returns the new id.
Result<std::int64_t> insert_shift(Db& db, const Actor& actor, std::int64_t opening_float);

// The user's own opening of a shift with a typed float (empty: 0).
Result<DrawerShift> open_shift(Db& db, const Actor& actor, const OpenInput& in);

// The id of the actor's device's open shift, opening one with float 0 when
// there is none; applies the holder rule. Runs in the caller's transaction.
Result<std::int64_t> ensure_open_shift(Db& db, const Actor& actor);
// The shift drawer money moves through (ensure_open_shift); none for the
// treasury.
Result<std::optional<std::int64_t>> shift_for(Db& db, const Actor& actor, MoneySource source);

Result<DrawerStatus> drawer_status(Db& db, const Actor& actor);

// ---- Day summary, drawer counts, cashier signals ----

// Payments of the shift's completed invoices for one method; refunds are the
// payments of returns, stored positive.
struct MethodTotal {
  std::string method;
  std::int64_t received = 0;
  std::int64_t refunded = 0;
  bool operator==(const MethodTotal&) const = default;
};

// One drawer count. expected and counted are cumulative for the shift;
// variance is the holder's own stretch.
struct DrawerCount {
  std::int64_t id = 0;
  std::string kind;  // "handover" or "close"
  std::string at;
  std::optional<std::int64_t> holder_id;
  std::string holder_name;
  std::string counted_by_name;
  std::int64_t expected_cash = 0;
  std::int64_t counted_cash = 0;
  std::int64_t variance = 0;
  bool operator==(const DrawerCount&) const = default;
};

// Per user name: what the owner watches of the cashiers of a shift.
struct CashierSignals {
  std::optional<std::int64_t> user_id;
  std::string user_name;
  std::int64_t sales_count = 0;
  std::int64_t sales_total = 0;
  std::int64_t cancelled_count = 0;
  std::int64_t cancelled_total = 0;
  std::int64_t removed_lines = 0;
  std::int64_t removed_qty = 0;
  std::int64_t removed_value = 0;
  std::optional<std::int64_t> drawer_variance;
  bool operator==(const CashierSignals&) const = default;
};

// The figures of one drawer shift. Everything but cancelled_count and
// held_count belongs to the shift through the shift_id of its rows.
struct DaySummary {
  std::int64_t sales_count = 0;
  std::int64_t sales_total = 0;
  std::int64_t discount_total = 0;
  std::int64_t returns_count = 0;
  std::int64_t returns_total = 0;
  std::int64_t net_sales = 0;
  std::int64_t cost_total = 0;
  std::int64_t gross_profit = 0;
  std::int64_t cancelled_count = 0;
  std::int64_t held_count = 0;
  std::vector<MethodTotal> by_method;
  std::int64_t opening_float = 0;
  std::int64_t cash_received = 0;
  std::int64_t cash_refunded = 0;
  std::int64_t cash_rounding = 0;
  std::int64_t credit_sales = 0;
  std::int64_t customer_payments = 0;
  std::int64_t customer_cash = 0;
  std::int64_t supplier_cash = 0;
  std::int64_t drawer_expenses = 0;
  std::int64_t deposits_cash = 0;
  std::int64_t drawer_advances = 0;
  std::int64_t drawer_salaries = 0;
  std::int64_t drawer_vouchers = 0;
  std::int64_t edit_cash = 0;
  std::int64_t exchange_cash = 0;
  std::int64_t expected_cash = 0;
  std::vector<CashierSignals> by_cashier;
  std::vector<DrawerCount> drawer_counts;
  bool operator==(const DaySummary&) const = default;
};

struct ShiftWithSummary {
  DrawerShift shift;
  DaySummary summary;
  bool operator==(const ShiftWithSummary&) const = default;
};

// The figures of a shift, open or closed, from the database as it is now.
// Reads only; NotFound for an unknown id.
Result<DaySummary> compute_day_summary(Db& db, std::int64_t shift_id);

// The drawer's own movements of a shift, the terms of its expected cash.
struct DrawerTerms {
  std::int64_t cash_received = 0;
  std::int64_t cash_refunded = 0;
  std::int64_t customer_cash = 0;
  std::int64_t supplier_cash = 0;
  std::int64_t drawer_expenses = 0;
  std::int64_t deposits_cash = 0;
  std::int64_t drawer_advances = 0;  // paid out less repaid into the drawer
  std::int64_t drawer_salaries = 0;  // salaries and insurance
  std::int64_t drawer_vouchers = 0;
  std::int64_t edit_cash = 0;
  std::int64_t exchange_cash = 0;  // exchange credits paid out as cash
};

// The terms as kDrawerTermsColumns SQL columns over a shift row of alias
// `s`: every figure reached through its table's shift index, so many
// shifts cost one statement. compute_day_summary reads its shift through
// the same columns, so the summary and every other reader of the expected
// cash (the books' drawer close) share one sum.
extern const std::string_view kDrawerTermsSql;
inline constexpr int kDrawerTermsColumns = 13;
// Reads the columns of kDrawerTermsSql starting at `first`.
Result<DrawerTerms> drawer_terms(const Stmt& st, int first);
// The float plus the money in less the money out.
Result<std::int64_t> expected_cash(std::int64_t opening_float, const DrawerTerms& t);

// The stored summary of a closed shift, else one computed live. A stored
// text that does not read fails with the Json error ("data_format").
Result<ShiftWithSummary> shift_summary(Db& db, std::int64_t shift_id);

// The owner always; a cashier only while blind close is off.
Result<bool> can_see_expected_cash(Db& db, const Actor& actor);

// Compact JSON, keys in field order, every key written.
std::string summary_to_json(const DaySummary& s);
// Strict: duplicate keys, missing required fields, wrong types and trailing
// text other than blanks fail (Json error).
Result<DaySummary> summary_from_json(std::string_view text);

// The shift's counts in id order.
Result<std::vector<DrawerCount>> list_drawer_counts(Db& db, std::int64_t shift_id);

// The new cash sales, refunds and drawer movements per user of a shift, by
// user name in byte order; drawer_variance is left empty (the summary folds
// the counts in). Three grouped queries, whatever the number of users.
Result<std::vector<CashierSignals>> cashier_signals(Db& db, const DrawerShift& shift);

// ---- Handover and close ----

struct HandoverInput {
  std::string counted_cash;
};

struct CloseInput {
  std::string counted_cash;
  std::string note;
};

// Writes one count inside the caller's transaction: the stretch variance is
// (counted - expected) minus that difference at the shift's previous count.
Result<DrawerCount> record_drawer_count(Db& db, const Actor& actor, std::int64_t shift_id,
                                        std::string_view kind, const Holder& holder,
                                        std::int64_t expected_cash, std::int64_t counted_cash);

Status release_drawer(Db& db, std::int64_t shift_id);

// Whether the device's open sale invoice has at least one line.
Result<bool> open_invoice_has_lines(Db& db, std::string_view device);

// Counts the drawer for its holder and releases it (handover setting on).
Result<DrawerCount> handover_drawer(Db& db, const Actor& actor, const HandoverInput& in);

// Counts the drawer, stores the summary and the variance with the shift and
// hands the counted cash to the treasury, all in one transaction.
Result<ShiftWithSummary> close_shift(Db& db, const Actor& actor, const CloseInput& in);

// ---- Shift events and the report ----

// A cancelled invoice or a cart removal inside the shift's window.
struct ShiftEvent {
  std::string kind;  // "cancelled", "line_removed" or "qty_reduced"
  std::string at;
  std::string user_name;
  std::int64_t invoice_id = 0;
  std::int64_t invoice_number = 0;
  std::string detail;
  std::int64_t qty = 0;
  std::int64_t value = 0;
  std::string approved_by;
  bool operator==(const ShiftEvent&) const = default;
};

// Newest first; with a user, only that user name's events. One query.
Result<std::vector<ShiftEvent>> shift_events(Db& db, std::int64_t shift_id,
                                             const std::optional<std::string>& user);

// The shift's figures as a WhatsApp text to the owner's number. A blind
// cashier gets only the counted cash; the profit line needs view_reports.
Result<messaging::WhatsappLink> shift_report_text(Db& db, const Actor& actor,
                                                  std::int64_t shift_id);

}  // namespace tarvo::shifts
