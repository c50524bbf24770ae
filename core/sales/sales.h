// core/sales/sales.h
//
// The sale invoices of the till: the records read from invoices,
// invoice_lines and payments, the device's open invoice (its cart) built by
// scan or choice, quantity and price changes, removals with their trace, and
// the totals with the invoice discount spread over the lines to the piaster.
//
// Every cart operation checks what can refuse its input (quantity, stock,
// approvals, including the owner's PIN) before its first write, so a refused
// change writes nothing and a wrong PIN is always counted (after the
// rollback, when the checks ran inside the transaction); one transaction
// holds every write, the audit entry included. Each one answers with the
// view of the invoice it changed as the database now holds it.
//
// One connection, one domain call at a time.
#pragma once

#include <array>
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
#include "core/catalog/products.h"
#include "core/parties/customers.h"
#include "core/people/overrides.h"
#include "core/shop/settings.h"
#include "core/stock/stock.h"
#include "core/store/db.h"
#include "core/store/idempotency.h"
#include "core/store/read_pages.h"
#include "core/store/sqlite.h"

namespace tarvo::json_text {
class Writer;
}

namespace tarvo::sales {

// Refusals that several steps of the sale give.
inline constexpr std::string_view kNoOpen = "مفيش فاتورة مفتوحة. امسح أول صنف الأول.";
inline constexpr std::string_view kNoInvoice = "الفاتورة دي مش موجودة.";

// ---- Records ---------------------------------------------------------------

enum class InvoiceKind : std::uint8_t { Sale, Return };
enum class InvoiceStatus : std::uint8_t { Open, Held, Completed, Cancelled };

// "sale", "return"; a stored "return" reads as Return, anything else as Sale.
std::string_view kind_text(InvoiceKind k);
InvoiceKind read_kind(std::string_view text);
// "open", "held", "completed", "cancelled"; unknown text reads as Open.
std::string_view status_text(InvoiceStatus s);
InvoiceStatus read_status(std::string_view text);
// "cash", "card", "wallet", "credit", "exchange" by exact match.
std::string_view payment_method_text(PaymentMethod m);
std::optional<PaymentMethod> parse_payment_method(std::string_view text);

// The stock state of one line of an open invoice on the view's date.
struct LineStock {
  std::int64_t on_hand = 0;
  std::int64_t sellable = 0;      // in batches not expired
  std::int64_t shortfall = 0;     // what the usable batches lack for qty
  std::int64_t from_expired = 0;  // only on a line that may take expired stock
  bool operator==(const LineStock&) const = default;
};

struct InvoiceLine {
  std::int64_t id = 0;
  std::int64_t line_no = 0;
  std::int64_t variant_id = 0;
  std::string item_code;
  std::string description;
  std::int64_t qty = 0;
  std::int64_t unit_price = 0;
  std::int64_t list_price = 0;
  std::int64_t gross = 0;  // qty x unit_price; 0 when it does not fit
  std::int64_t line_discount = 0;
  std::optional<std::int64_t> line_discount_bps;
  std::int64_t markdown = 0;
  std::int64_t invoice_discount_share = 0;
  std::int64_t net_total = 0;
  std::int64_t cost_total = 0;
  bool allow_expired = false;
  std::optional<std::string> expired_approved_by;
  std::int64_t returned_qty = 0;
  std::optional<std::int64_t> source_line_id;
  std::optional<LineStock> stock;  // filled by the view of an open invoice
  bool operator==(const InvoiceLine&) const = default;
};

struct PaidTotal {
  PaymentMethod method = PaymentMethod::Cash;
  std::int64_t amount = 0;
  bool operator==(const PaidTotal&) const = default;
};

struct Invoice {
  std::int64_t id = 0;
  std::string uuid;
  std::int64_t number = 0;
  InvoiceKind kind = InvoiceKind::Sale;
  InvoiceStatus status = InvoiceStatus::Open;
  std::string device;
  std::optional<std::int64_t> shift_id;
  std::string created_at;
  std::string created_by_name;
  std::optional<std::string> completed_at;
  std::optional<std::string> completed_by_name;
  std::optional<std::string> cancelled_at;
  std::string cancel_reason;
  std::optional<std::int64_t> reference_invoice_id;
  std::optional<std::int64_t> reference_number;
  std::optional<std::string> previous_uuid;
  std::optional<std::int64_t> customer_id;
  std::string customer_name;
  std::string customer_phone;
  std::string note;
  std::string price_tier;  // the pricing column as stored
  std::int64_t deposit = 0;
  std::int64_t credit_amount = 0;
  std::int64_t credit_due = 0;  // sale: credit not yet settled; return: 0
  std::int64_t invoice_discount = 0;
  std::optional<std::int64_t> invoice_discount_bps;
  std::optional<std::int64_t> exchange_return_id;
  std::int64_t exchange_credit = 0;
  std::int64_t subtotal = 0;
  std::int64_t discount_total = 0;
  std::int64_t tax_total = 0;
  std::int64_t total = 0;
  std::int64_t cash_rounding = 0;
  std::int64_t paid_total = 0;
  std::int64_t cash_tendered = 0;
  std::int64_t change_due = 0;
  std::int64_t cost_total = 0;
  std::int64_t item_count = 0;        // filled by the view
  std::vector<InvoiceLine> lines;     // filled by the view
  std::vector<PaidTotal> payments;    // filled by the view
  bool operator==(const Invoice&) const = default;
};

// The invoice as every sales operation answers it.
using InvoiceView = Invoice;

struct InvoiceSummary {
  std::int64_t id = 0;
  std::int64_t number = 0;
  InvoiceKind kind = InvoiceKind::Sale;
  InvoiceStatus status = InvoiceStatus::Open;
  std::string device;
  std::string created_at;
  std::string created_by_name;
  std::optional<std::string> completed_at;
  std::string customer_name;
  std::string customer_phone;
  std::int64_t total = 0;
  std::int64_t item_count = 0;
  std::optional<std::int64_t> reference_number;
  std::int64_t credit_amount = 0;
  std::int64_t deposit = 0;
  bool has_return = false;
  bool operator==(const InvoiceSummary&) const = default;
};

// Column lists read by position (invoices as "i").
extern const std::string_view kInvoiceColumns;
extern const std::string_view kLineColumns;
extern const std::string_view kSummaryColumns;

Invoice read_invoice_row(const Stmt& st);
InvoiceLine read_line_row(const Stmt& st);
InvoiceSummary read_summary_row(const Stmt& st);

// JSON objects with the fields' names as keys, in declaration order;
// absent optionals are null.
void to_json(nlohmann::ordered_json& j, InvoiceKind k);
void to_json(nlohmann::ordered_json& j, InvoiceStatus s);
void to_json(nlohmann::ordered_json& j, const LineStock& s);
void to_json(nlohmann::ordered_json& j, const InvoiceLine& l);
void to_json(nlohmann::ordered_json& j, const PaidTotal& p);
void to_json(nlohmann::ordered_json& j, const Invoice& i);
void to_json(nlohmann::ordered_json& j, const InvoiceSummary& s);

// The same records written as text (core/base/json_text.h).
void put(json_text::Writer& w, InvoiceKind k);
void put(json_text::Writer& w, InvoiceStatus s);
void put(json_text::Writer& w, const LineStock& s);
void put(json_text::Writer& w, const PaidTotal& p);
void put(json_text::Writer& w, const InvoiceLine& l);
void put(json_text::Writer& w, const Invoice& i);
// The invoice's answer: the text of to_json's record, or with `staff` the
// text the owner's answer takes once the owner's keys are stripped, so the
// cart's answers skip building a JSON tree and parsing it again.
std::string invoice_json(const Invoice& i, bool staff);

Result<std::vector<InvoiceLine>> load_lines(Db& db, std::int64_t invoice_id);
Result<std::optional<std::int64_t>> open_invoice_id(Db& db, std::string_view device);
Result<InvoiceSummary> invoice_summary(Db& db, std::int64_t invoice_id);
// Per method, payments first then sale-edit differences, zero sums left out.
Result<std::vector<PaidTotal>> paid_totals(Db& db, std::int64_t invoice_id);

// ---- The view ---------------------------------------------------------------

// The invoice with its lines, item count and paid totals; the lines of an
// open invoice carry their stock state on `today`. Reads only.
Result<InvoiceView> invoice_view(Db& db, std::int64_t invoice_id, time::Date today);
// The open invoice of the user's device, if any.
Result<std::optional<InvoiceView>> current_invoice(Db& db, const Actor& actor, time::Date today);

// ---- Search, lookup and profit ----------------------------------------------

// The query of the invoice search. Open invoices never match.
struct InvoiceSearchQuery {
  std::string q;  // a number finds by number or phone part, a word by name part
  std::optional<InvoiceKind> kind;
  std::optional<InvoiceStatus> status;
  std::optional<time::Date> from;  // Cairo days, both ends included
  std::optional<time::Date> to;
  std::optional<std::int64_t> customer_id;
  std::optional<std::uint32_t> page;      // missing or 0: 1
  std::optional<std::uint32_t> per_page;  // missing: 50; 0: 1; above 200: 200
  // A page by its key, the number, read through the number's index whatever
  // its depth: the page after the one whose last number is `before`, or
  // the page before the one whose first number is `after` (`before` wins).
  // `page` is then only the number the answer carries; without a key, a
  // page past the first is skipped to by its position.
  std::optional<std::int64_t> before;
  std::optional<std::int64_t> after;
};

struct InvoicePage {
  std::vector<InvoiceSummary> items;  // newest number first
  std::int64_t total = 0;             // matches over all pages
  std::uint32_t page = 1;
  std::uint32_t per_page = 50;
  bool operator==(const InvoicePage&) const = default;
};

struct ProfitLine {
  std::int64_t line_id = 0;
  std::int64_t buying_price = 0;  // per unit: the variant's current cost
  bool operator==(const ProfitLine&) const = default;
};

struct InvoiceProfit {
  std::int64_t profit = 0;
  std::vector<ProfitLine> lines;
  bool operator==(const InvoiceProfit&) const = default;
};

void to_json(nlohmann::ordered_json& j, const InvoicePage& p);
void to_json(nlohmann::ordered_json& j, const ProfitLine& l);
// A hidden profit is {"profit": null, "lines": []}.
void to_json(nlohmann::ordered_json& j, const std::optional<InvoiceProfit>& p);

Result<std::optional<std::int64_t>> find_invoice_by_number(Db& db, std::int64_t number);
// Two statements (count and page) whatever the page size; reads only.
Result<InvoicePage> search_invoices(Db& db, const InvoiceSearchQuery& query);
// None unless the shop shows profits and the actor holds view_profit_on_sale.
// The cost is each variant's current cost, for open and completed sales;
// the reports keep the recorded cost of the units taken.
Result<std::optional<InvoiceProfit>> invoice_profit(Db& db, const Actor& actor,
                                                    std::int64_t invoice_id);

// ---- Totals -----------------------------------------------------------------

struct LineAmounts {
  std::int64_t qty = 0;
  std::int64_t unit_price = 0;
  std::int64_t line_discount = 0;
};

struct LineTotal {
  std::int64_t gross = 0;
  std::int64_t discount = 0;  // clamped to 0..gross
  std::int64_t share = 0;     // part of the invoice discount
  std::int64_t net = 0;
  bool operator==(const LineTotal&) const = default;
};

struct InvoiceTotals {
  std::vector<LineTotal> lines;
  std::int64_t subtotal = 0;
  std::int64_t invoice_discount = 0;  // clamped to 0..sum of line nets
  std::int64_t discount_total = 0;
  std::int64_t total = 0;
  bool operator==(const InvoiceTotals&) const = default;
};

// Fails only with the money-overflow error.
Result<std::vector<LineTotal>> line_totals(const std::vector<LineAmounts>& lines);
// The invoice discount goes over the line nets by largest remainder, an
// equal remainder to the earlier line.
Result<InvoiceTotals> invoice_totals(const std::vector<LineAmounts>& lines,
                                     std::int64_t invoice_discount);
// Recomputes the spread and the invoice's totals (a percentage invoice
// discount follows the lines) inside the caller's transaction.
Result<InvoiceTotals> respread_discount(Db& db, std::int64_t invoice_id);

// ---- Building the open invoice --------------------------------------------

struct OpenLine {
  std::int64_t id = 0;
  std::int64_t invoice_id = 0;
  std::int64_t variant_id = 0;
  std::int64_t qty = 0;
  std::int64_t unit_price = 0;
  std::int64_t line_discount = 0;
  std::optional<std::int64_t> line_discount_bps;
  bool allow_expired = false;
  std::string description;
  std::int64_t number = 0;
};

struct LineAvailability {
  stock::StockPlan plan;
  std::int64_t expired_available = 0;
  // Without expired stock the quantity falls short and expired stock would
  // cover part of it.
  bool expired_would_help = false;
};

inline constexpr std::string_view kNotOpenHere =
    "الفاتورة دي مش مفتوحة على الجهاز ده، فمينفعش تتعدّل.";

// Inside the caller's transaction: the next number and a random v4 uuid.
Result<std::int64_t> new_invoice(Db& db, const Actor& actor, InvoiceKind kind,
                                 InvoiceStatus status);
// A random version-4 UUID, lower-case and hyphenated.
Result<std::string> random_uuid();

// Product, shade and size without the empty ones, joined with " — ".
std::string describe_variant(const products::VariantRow& row);
// The price of a tier; a tier price below 1 piaster falls back to retail.
std::int64_t price_at_tier(customers::PriceTier tier, std::int64_t retail,
                           std::int64_t half_wholesale, std::int64_t wholesale);
// The price of the invoice's tier (retail when there is no such invoice).
Result<std::int64_t> tier_price(Db& db, std::int64_t invoice_id, std::int64_t retail,
                                std::int64_t half_wholesale, std::int64_t wholesale);

Result<OpenLine> load_open_line(Db& db, std::string_view device, std::int64_t line_id);
Result<LineAvailability> line_availability(Db& db, std::int64_t variant_id, std::int64_t qty,
                                           bool allow_expired, time::Date today);
// The owner's PIN for selling from expired batches, whatever the actor's
// rights; none when not needed.
Result<std::optional<overrides::Approval>> approve_expired(Db& db, const Actor& actor,
                                                           bool expired_would_help,
                                                           bool already_allowed,
                                                           std::optional<std::string_view> pin,
                                                           std::string_view description);
Status record_expired_override(Db& db, const Actor& actor, std::int64_t line_id,
                               std::int64_t invoice_number, std::int64_t variant_id,
                               std::string_view description, std::int64_t qty,
                               const overrides::Approval& approval);
// Refuses a shortfall unless negative stock is allowed.
Status check_stock(Db& db, const LineAvailability& availability, std::string_view description);
Status record_removal(Db& db, const Actor& actor, const OpenLine& line, std::string_view kind,
                      std::int64_t qty, const overrides::Approval& approval);
// Sets the quantity and scales the line discount (by its rate, else in
// proportion to the gross).
Status rescale_line_qty(Db& db, std::int64_t line_id, std::int64_t old_qty, std::int64_t new_qty);

Result<bool> invoice_has_lines(Db& db, std::int64_t invoice_id);
Result<std::int64_t> next_line_no(Db& db, std::int64_t invoice_id);
Result<std::int64_t> invoice_number(Db& db, std::int64_t invoice_id);
Result<bool> discount_is_markdown(Db& db, std::int64_t line_id);

// The common body of scan and add: creates the device's open invoice on the
// first item and merges a repeated variant into its line. Of the row it
// reads the ids, the names, the codes and the prices.
Result<InvoiceView> add_line(Db& db, const Actor& actor, const products::VariantRow& row,
                             std::int64_t qty, std::optional<std::string_view> pin,
                             time::Date today);
Result<InvoiceView> scan_barcode(Db& db, const Actor& actor, std::string_view code,
                                 std::optional<std::string_view> pin, time::Date today);
Result<InvoiceView> add_item(Db& db, const Actor& actor, std::int64_t variant_id,
                             std::int64_t qty, std::optional<std::string_view> pin,
                             time::Date today);
Result<InvoiceView> set_line_qty(Db& db, const Actor& actor, std::int64_t line_id,
                                 std::string_view qty, std::optional<std::string_view> pin,
                                 time::Date today);
Result<InvoiceView> set_line_price(Db& db, const Actor& actor, std::int64_t line_id,
                                   std::string_view price, std::optional<std::string_view> pin,
                                   time::Date today);
Result<InvoiceView> remove_line(Db& db, const Actor& actor, std::int64_t line_id,
                                std::optional<std::string_view> pin, time::Date today);

// ---- Discounts ----------------------------------------------------------------

enum class DiscountKind : std::uint8_t { Amount, Percent };

struct DiscountInput {
  DiscountKind kind = DiscountKind::Amount;
  std::string value;
};

struct ParsedDiscount {
  std::int64_t amount = 0;
  std::optional<std::int64_t> rate_bps;  // set for a percentage
  bool operator==(const ParsedDiscount&) const = default;
};

// An empty value removes the discount; errors name the field "value".
Result<ParsedDiscount> parse_discount(const DiscountInput& in, std::int64_t base);
// 1000 -> "10%", 750 -> "7.5%", 1205 -> "12.05%".
std::string percent_text(std::int64_t bps);
// None within the cashier limit; beyond it the right or the owner's PIN.
Result<std::optional<overrides::Approval>> authorize_discount(Db& db, const Actor& actor,
                                                              std::int64_t amount,
                                                              std::int64_t base,
                                                              std::optional<std::string_view> pin,
                                                              std::string_view label);
// The sum of the line nets after line discounts.
Result<std::int64_t> discount_base(Db& db, std::int64_t invoice_id);
Result<InvoiceView> set_line_discount(Db& db, const Actor& actor, std::int64_t line_id,
                                      const DiscountInput& in,
                                      std::optional<std::string_view> pin, time::Date today);
Result<InvoiceView> set_invoice_discount(Db& db, const Actor& actor, const DiscountInput& in,
                                         std::optional<std::string_view> pin, time::Date today);

// ---- Completing a sale ------------------------------------------------------

// A non-cash part of a payment; the cash part is what is left, never a row.
struct PaymentInput {
  PaymentMethod method = PaymentMethod::Card;
  std::string amount;
};

struct PayInput {
  std::vector<PaymentInput> payments;
  std::string cash_tendered;  // empty: exactly the cash due
  std::optional<std::string> request_key;
};

struct PaymentSplit {
  std::vector<PaidTotal> rows;  // card, wallet and credit, in input order
  std::int64_t total = 0;
  std::int64_t prepaid_applied = 0;  // min(total, exchange credit + deposit)
  std::int64_t cash_due = 0;
  std::int64_t cash_rounded = 0;
  std::int64_t rounding = 0;  // cash_rounded - cash_due
  std::int64_t cash_tendered = 0;
  std::int64_t change = 0;
  bool operator==(const PaymentSplit&) const = default;
};

inline constexpr std::string_view kKeyOtherOperation = idempotency::kKeyReused;

// The cash step in piasters of the shop's rounding setting (0: none).
std::int64_t cash_step(settings::CashRounding r);

// Pure: every field error of the input at once. A half step rounds up.
Result<PaymentSplit> split_payments(std::int64_t total, std::int64_t prepaid, const PayInput& in,
                                    std::int64_t step);

// Inside the caller's transaction; an amount of 0 or less writes nothing.
Status insert_payment(Db& db, std::int64_t invoice_id, PaymentMethod method, std::int64_t amount);

// A request key answers only the operation it was stored for, sent from the
// same user and device, on the same target (the invoice paid or cancelled,
// the sale returned): the stored invoice id. Anything else that matches the
// key is the Conflict kKeyOtherOperation. No key or an unknown one: none.
Result<std::optional<std::int64_t>> check_request_key(Db& db, const Actor& actor,
                                                      std::optional<std::string_view> key,
                                                      std::string_view kind,
                                                      std::optional<std::int64_t> target = {});
// Just before the operation commits; a key over 100 bytes is a Validation
// error that rolls the whole operation back. target defaults to invoice_id.
Status store_request_key(Db& db, const Actor& actor, std::optional<std::string_view> key,
                         std::string_view kind, std::int64_t invoice_id,
                         std::optional<std::int64_t> target = {});

// One invoice_line_stock row per executed part of a stock take, in order.
Status insert_line_stock(Db& db, std::int64_t line_id, const std::vector<stock::StockSource>& sources);

// Links the invoice (sale or return) after the last completed one and
// makes it the last; inside the caller's transaction.
Status chain_completed_uuid(Db& db, std::int64_t invoice_id);

// Completes the device's open sale invoice. Every refusal comes before the
// transaction that writes the sale, so a refused payment leaves the invoice
// open with nothing taken, paid, opened or stored.
Result<InvoiceView> pay(Db& db, const Actor& actor, const PayInput& in,
                        std::optional<std::string_view> pin, time::Date today);

// Reads on a reader, before the pay takes the mutex, the index entries the
// pay of the device's open invoice will rewrite and its scans did not read:
// on a busy disk those a sale has not touched lately come from the disk
// here rather than with every till waiting behind the pay. Reads only.
// `more`: readers of the same file, in read transactions, its look-ups
// are dealt out over beside `reader`'s (none: all on `reader`).
// With `key`, the request key's entry too, which the pay looks up and keeps.
Status read_ahead_pay(Db& reader, const Actor& actor, db::SnapshotReaders more = {},
                      std::optional<std::string_view> key = std::nullopt);
// The same for one line of the variant, or of the variant `code` names,
// read after the line is added: the pay then finds them in the system's
// cache.
Status read_ahead_pay_line(Db& reader, std::int64_t variant_id, db::SnapshotReaders more = {});
Status read_ahead_pay_scanned(Db& reader, std::string_view code, db::SnapshotReaders more = {});
// The same for a scan of `code` (or the add of a variant): the entries of
// the variant's lines where the new line goes, which the scan writes and
// no kept page holds (the lines by variant spread over the whole history);
// and without an open invoice, the uuid the one the scan opens will take,
// where it goes among the others.
Status read_ahead_scan(Db& reader, const Actor& actor, std::string_view code);
Status read_ahead_add(Db& reader, const Actor& actor, std::int64_t variant_id);
// Those look-ups on the shared connection itself, under the mutex, each
// in a db::CacheOnlyReads scope of its own: the scan's code to its variant,
// the variant's last line by variant and its open batches, and without an
// open invoice the place
// of the device's next uuid (kept for the invoice the scan opens). What they
// find lands in the connection's own cache, where the scan's write reads it;
// what they would have read from the disk, for the caller to read off the
// mutex and try again. Reads only.
db::Probe probe_scan(Db& db, const Actor& actor, std::string_view code);
db::Probe probe_add(Db& db, const Actor& actor, std::int64_t variant_id);
// The same for the pay of the device's open invoice: read_ahead_pay's
// look-ups and new entries, on the shared connection (when no reader was
// at hand for that read ahead).
db::Probe probe_pay(Db& db, const Actor& actor, std::optional<std::string_view> key = std::nullopt);
extern const char* const kPayReadAheadLines;
extern const std::array<const char*, 6> kPayReadAheadLookUps;

// ---- Details, customer and price tier -------------------------------------

using PriceTier = customers::PriceTier;

struct DetailsInput {
  std::string customer_name;
  std::string customer_phone;
  std::string note;
};

struct SaleCustomer {
  std::optional<std::int64_t> customer_id;  // none clears the customer
};

// "retail", "half_wholesale", "wholesale"; none for other text.
std::optional<PriceTier> parse_price_tier(std::string_view text);

// Name, phone and note typed at the till; a phone of a registered customer
// attaches that customer. Never changes the tier. Checks come before the
// open invoice is looked up.
Result<InvoiceView> set_details(Db& db, const Actor& actor, const DetailsInput& in,
                                time::Date today);
// Attaches (and reprices at that customer's tier) or clears the customer,
// in one transaction.
Result<InvoiceView> set_customer(Db& db, const Actor& actor, const SaleCustomer& in,
                                 time::Date today);
// Creates the device's open invoice when there is none.
Result<InvoiceView> set_price_tier(Db& db, const Actor& actor, PriceTier tier, time::Date today);
// Reprices the lines whose price was not typed by hand, then re-spreads;
// inside the caller's transaction.
Status apply_price_tier(Db& db, std::int64_t invoice_id, PriceTier tier);

// ---- Holds ------------------------------------------------------------------

// Parks the device's open sale: its open invoice becomes held when it has at
// least one line; an open invoice without lines stays open. No audit entry.
Status hold_device_open_invoices(Db& db, std::string_view device);

// Sets the device's open invoice aside; an empty one is refused.
Result<InvoiceSummary> hold_current(Db& db, const Actor& actor);
// What sign-out and a change of cashier call: holds the device's open
// invoice when it has lines and answers its summary; an empty one stays open
// and the answer is none. One statement, inside the caller's transaction.
Result<std::optional<InvoiceSummary>> park_open_invoice(Db& db, const Actor& actor);
// Every device's held invoices, oldest number first.
Result<std::vector<InvoiceSummary>> list_held(Db& db);

// What becomes of a reservation's deposit when it is cancelled.
enum class DepositAction : std::uint8_t { Refund, Keep };

// Takes a held invoice (of any device) onto the actor's device; the device's
// current invoice is held, or cancelled when it is empty without exchange
// credit. One transaction.
Result<InvoiceView> resume_held(Db& db, const Actor& actor, std::int64_t invoice_id,
                                time::Date today);
// Holds the open invoice with a deposit paid into the device's drawer.
Result<InvoiceSummary> reserve_with_deposit(Db& db, const Actor& actor,
                                            std::string_view deposit, time::Date today);
// A held invoice of any device, or the device's own open one. A deposit is
// refunded from or kept in the actor's drawer; lines need delete_scanned_line
// or the owner's PIN, checked before the transaction.
Result<InvoiceSummary> cancel_invoice(Db& db, const Actor& actor, std::int64_t invoice_id,
                                      std::string_view reason, std::optional<std::string_view> pin,
                                      std::optional<std::string_view> request_key,
                                      std::optional<DepositAction> deposit_action);
// Turns the exchange credit of an invoice being dropped back into a cash
// refund of its return, out of the actor's drawer; inside the caller's
// transaction.
Status remove_exchange_credit(Db& db, const Actor& actor, std::int64_t invoice_id);

}  // namespace tarvo::sales
