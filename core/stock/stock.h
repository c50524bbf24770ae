// core/stock/stock.h
//
// Stock lives in batches: one arrival of one variant with one unit cost and,
// for goods that expire, one expiry date. Taking stock walks the variant's
// batches first-expiry-first-out (then first-in-first-out); what no batch
// covers becomes a stock deficit (negative stock), and every new batch fills
// the variant's open deficits oldest first. Every change is one append-only
// stock movement, and the engine keeps
//
//   variants.on_hand == sum of the variant's movements
//                    == sum of its batches' qty_remaining - its open deficits.
//
// The engine functions (load, plan, apply, record, insert, fill, close)
// never begin, commit or roll back: they run inside the caller's transaction
// and leave the rollback of a failure to it. The operations below them
// (adjust, receive, set_markdown) are one transaction each, which becomes a
// savepoint when the caller already holds one.
//
// One connection, one domain call at a time.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/catalog/products.h"
#include "core/store/read_around.h"
#include "core/store/sqlite.h"

namespace tarvo::stock {

inline constexpr std::string_view kStockChanged =
    "المخزون اتغيّر وإنت بتعمل العملية دي. جرّب تاني.";

// ---- The engine ----------------------------------------------------------

enum class MovementKind : std::uint8_t { Receive, Adjust, Count, Import, Sale, Return, Purchase };
// "receive", "adjust", "count", "import", "sale", "return", "purchase".
std::string_view kind_text(MovementKind k);
std::optional<MovementKind> parse_kind(std::string_view text);

// One batch that still holds stock, as the planner sees it.
struct BatchStock {
  std::int64_t id = 0;
  std::int64_t qty_remaining = 0;
  std::int64_t cost_piasters = 0;
  std::optional<time::Date> expiry_date;  // none also for a text that is no date
  std::string received_at;                // compared byte by byte
  std::int64_t markdown_bps = 0;
  bool operator==(const BatchStock&) const = default;
};

// One planned take. JSON: {batch_id, qty, unit_cost, expired, markdown_bps}.
struct BatchAllocation {
  std::int64_t batch_id = 0;
  std::int64_t qty = 0;
  std::int64_t unit_cost = 0;
  std::int64_t markdown_bps = 0;
  bool expired = false;
  bool operator==(const BatchAllocation&) const = default;
};
void to_json(nlohmann::json& j, const BatchAllocation& a);

struct StockPlan {
  std::vector<BatchAllocation> takes;  // in taking order
  std::int64_t shortfall = 0;          // units no usable batch covers
  // The part of the shortfall that the skipped expired batches could have
  // covered: an expiry override would cover it.
  std::int64_t expired_available = 0;
  bool operator==(const StockPlan&) const = default;
};

struct StockMovementInput {
  std::int64_t variant_id = 0;
  std::optional<std::int64_t> batch_id;  // none for a deficit or a count
  std::int64_t qty_delta = 0;            // 0 books nothing
  std::int64_t unit_cost_piasters = 0;
  MovementKind kind = MovementKind::Adjust;
  std::string reason;
  std::string note;
  std::string ref;
};

struct NewBatch {
  std::int64_t qty = 0;  // > 0
  std::int64_t cost_piasters = 0;
  std::optional<time::Date> expiry;
  std::string received_at;
  std::string source;  // receive, adjust, count, import, purchase, return
  MovementKind kind = MovementKind::Receive;
  std::string reason;
  std::string note;
  std::string ref;
};

// One executed part of a take: exactly one of batch_id and deficit_id.
struct StockSource {
  std::optional<std::int64_t> batch_id;
  std::optional<std::int64_t> deficit_id;
  std::int64_t qty = 0;
  std::int64_t unit_cost_piasters = 0;
  bool operator==(const StockSource&) const = default;
};

struct StockTakeResult {
  std::vector<StockSource> sources;  // batch parts in plan order, then the deficit
  std::int64_t cost_total = 0;
};

struct OpenDeficit {
  std::int64_t id = 0;
  std::int64_t qty_open = 0;
};

// The variant's batches with stock, in no particular order.
Result<std::vector<BatchStock>> load_batches(Db& db, std::int64_t variant_id);
// Their ids alone, from their partial index without the rows.
Result<std::vector<std::int64_t>> open_batch_ids(Db& db, std::int64_t variant_id);
BatchStock read_batch_row(const Stmt& st);
OpenDeficit read_open_deficit_row(const Stmt& st);

// Sorts into taking order: dated before undated, expiry ascending,
// received_at as bytes, id.
void sort_for_taking(std::vector<BatchStock>& batches);

// Which batches `qty` comes from on `today` (a batch expiring today is not
// expired). Without allow_expired, expired batches are skipped. Pure.
StockPlan plan_take(std::vector<BatchStock> batches, std::int64_t qty, time::Date today,
                    bool allow_expired);

// Carries out a plan with guarded updates (a batch emptied since the plan
// gives Conflict kStockChanged) and books every shortfall it is handed as a
// deficit at the variant's cost; whether negative stock is allowed is the
// caller's decision.
Result<StockTakeResult> apply_take(Db& db, const Actor& actor, const products::Variant& variant,
                                   const StockPlan& plan, MovementKind kind,
                                   std::string_view reason, std::string_view note,
                                   std::string_view ref);

// Where a variant's next movement goes in the index by variant and time,
// to read ahead (db::read_around) before a write that books one: the
// variant's newest rows are mostly in leaves a bulk build left full.
inline constexpr db::IndexAround kMovementsByVariant{"stock_movements", "stock_movements_variant",
                                                     "variant_id, at", 117};

// Books one movement and adds its delta to the variant's on_hand; none and
// nothing written for a delta of 0.
Result<std::optional<std::int64_t>> record_movement(Db& db, const Actor& actor,
                                                    const StockMovementInput& in);

// A new batch with its movement; it fills the variant's open deficits first
// and is provisional when the variant's cost is missing (purchases excepted).
Result<std::int64_t> insert_batch(Db& db, const Actor& actor, std::int64_t variant_id,
                                  const NewBatch& batch);

// Lets the batch absorb the variant's open deficits, oldest first; the units
// filled.
Result<std::int64_t> fill_deficits(Db& db, std::int64_t variant_id, std::int64_t batch_id);

Status close_deficits(Db& db, std::int64_t variant_id, std::string_view closed_by);

// The automatic expiry markdown of the takes at unit_price.
Result<std::int64_t> markdown_discount(std::span<const BatchAllocation> takes,
                                       std::int64_t unit_price);

// ---- Receiving, adjustments and batch costs ------------------------------

enum class AdjustDirection : std::uint8_t { Add, Remove };
enum class AdjustReason : std::uint8_t { Damaged, Expired, Lost, Sample, Found, Correction, Other };
// "add", "remove".
std::string_view direction_text(AdjustDirection d);
std::optional<AdjustDirection> parse_direction(std::string_view text);
// "damaged", "expired", "lost", "sample", "found", "correction", "other".
std::string_view reason_text(AdjustReason r);
std::optional<AdjustReason> parse_reason(std::string_view text);

struct AdjustInput {
  AdjustDirection direction = AdjustDirection::Remove;
  std::string qty;
  std::optional<AdjustReason> reason;
  std::string note;
  std::optional<std::int64_t> batch_id;  // removal from one chosen batch
  std::string cost;                      // addition; empty: the variant's cost
  std::string expiry;                    // addition; empty: none
};

struct ReceiveInput {
  std::string qty;
  std::string cost;  // empty: the variant's cost
  std::string expiry;
  std::string note;
};

// Needs adjust_stock. Removal never creates a deficit.
Status adjust(Db& db, const Actor& actor, std::int64_t variant_id, const AdjustInput& in,
              time::Date today);
// Needs adjust_stock; the new batch id.
Result<std::int64_t> receive(Db& db, const Actor& actor, std::int64_t variant_id,
                             const ReceiveInput& in);

// Inside the caller's transaction: the batch's cost becomes final (no longer
// provisional); a changed cost leaves a batch_cost_changes row.
Status set_batch_cost(Db& db, const Actor& actor, std::int64_t batch_id, std::int64_t new_cost,
                      std::string_view reason, std::string_view ref);
// Inside the caller's transaction, after it stored the variant's new cost:
// the cost is no longer missing and the provisional batches take it, except
// those of goods receipts still waiting for their purchase invoice.
Status confirm_cost(Db& db, const Actor& actor, std::int64_t variant_id, std::int64_t new_cost,
                    std::string_view ref);

// Field readers of the forms: each adds its failure to `errors` and goes on.
std::int64_t parse_qty_field(std::vector<FieldError>& errors, std::string_view text);
std::string check_note(std::vector<FieldError>& errors, std::string_view text);
std::optional<time::Date> parse_expiry_field(std::vector<FieldError>& errors,
                                             std::string_view text);

// ---- Expiry list, markdowns, alerts, stock page --------------------------

enum class ExpiryScope : std::uint8_t { Expired, Expiring, All };
std::optional<ExpiryScope> parse_scope(std::string_view text);

struct ExpiryRow {
  std::int64_t batch_id = 0;
  std::int64_t variant_id = 0;
  std::int64_t product_id = 0;
  std::string product_name;
  std::optional<std::string> brand_name;
  std::string shade;
  std::string size;
  std::optional<std::string> barcode;
  std::string expiry_date;  // as stored
  std::int64_t days_left = 0;
  std::int64_t qty = 0;
  std::int64_t value = 0;  // qty x cost; 0 beyond 64 bits
  std::optional<std::uint32_t> window_days;
  std::optional<std::int64_t> supplier_id;
  std::int64_t price = 0;
  std::int64_t cost = 0;
  std::int64_t markdown_bps = 0;
  bool operator==(const ExpiryRow&) const = default;
};
using ExpiryBatch = ExpiryRow;

struct AlertWindow {
  std::uint32_t days = 0;
  std::int64_t batches = 0;
  std::int64_t qty = 0;
  std::int64_t value = 0;
  bool operator==(const AlertWindow&) const = default;
};

struct StockAlerts {
  std::int64_t expired_batches = 0;
  std::int64_t expired_qty = 0;
  std::int64_t expired_value = 0;
  std::vector<AlertWindow> expiring;  // one per alert window, ascending
  std::int64_t low_stock = 0;
  std::int64_t needs_count = 0;
  std::int64_t no_barcode = 0;
};

struct BatchView {
  std::int64_t id = 0;
  std::int64_t qty_received = 0;
  std::int64_t qty_remaining = 0;
  std::int64_t cost = 0;
  std::optional<std::string> expiry_date;
  std::optional<std::int64_t> days_left;
  bool expired = false;
  std::string received_at;
  std::string source;
  std::string note;
  bool operator==(const BatchView&) const = default;
};

struct MovementRow {
  std::int64_t id = 0;
  std::string at;
  std::int64_t qty_delta = 0;
  std::int64_t unit_cost = 0;
  std::string kind;
  std::string reason;
  std::string note;
  std::string user_name;
  std::string device;
  bool operator==(const MovementRow&) const = default;
};
using StockMovementRow = MovementRow;

// Batches with stock and an expiry date of active variants: expired ones,
// those expiring from today to `days` ahead (the longest alert window when
// not given), or both.
Result<std::vector<ExpiryRow>> expiry_report(Db& db, time::Date today, ExpiryScope scope,
                                             std::optional<std::uint32_t> days = std::nullopt);
ExpiryRow read_expiry_row(const Stmt& st, time::Date today,
                          std::span<const std::uint32_t> windows);
Result<StockAlerts> alerts(Db& db, time::Date today);
// Needs edit_prices; 0 to 9000 basis points, 0 removes the markdown.
Status set_markdown(Db& db, const Actor& actor, std::int64_t batch_id, std::int64_t bps);
// The variant's batches with stock, in the order a sale takes them.
Result<std::vector<BatchView>> batch_list(Db& db, std::int64_t variant_id, time::Date today);
// The newest movements first; limit 1 to 500.
Result<std::vector<MovementRow>> movements(Db& db, std::int64_t variant_id, std::uint32_t limit);
MovementRow read_movement_row(const Stmt& st);
// The smallest window that is at least days_left; none when days_left is
// negative or beyond every window.
std::optional<std::uint32_t> alert_window(std::int64_t days_left,
                                          std::span<const std::uint32_t> windows);
Result<std::int64_t> count_no_barcode(Db& db);

// The records' JSON as the API sends them: the field names as keys, in
// declaration order, absent values as null.
void to_json(nlohmann::ordered_json& j, const ExpiryRow& r);
void to_json(nlohmann::ordered_json& j, const AlertWindow& w);
void to_json(nlohmann::ordered_json& j, const StockAlerts& a);
void to_json(nlohmann::ordered_json& j, const BatchView& b);
void to_json(nlohmann::ordered_json& j, const MovementRow& m);

}  // namespace tarvo::stock
