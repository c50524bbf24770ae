// core/stock/counts.h
//
// Stock counts (جرد): a count of one category or of every item fixes each
// active item's on-hand quantity as its expected quantity when it starts;
// counters then scan (each scan adds one) or type counted quantities, and
// the count is applied, booking each counted difference as a movement and
// bringing the item's batches and deficits in line with the new on-hand, or
// cancelled. At most one count is open at any time.
//
// Start, apply and cancel are one transaction each (a savepoint inside a
// caller's); typing and scanning are single statements. Every writing
// operation needs adjust_stock, the export view_reports.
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
#include "core/base/time.h"
#include "core/store/sqlite.h"
#include "core/store/steps.h"

namespace tarvo::counts {

struct StockCount {
  std::int64_t id = 0;
  std::optional<std::int64_t> category_id;
  std::optional<std::string> category_name;
  std::string status;  // open, applied, cancelled
  std::string note;
  std::string created_at;
  std::string created_by;
  std::optional<std::string> closed_at;
  std::int64_t lines_total = 0;
  std::int64_t lines_counted = 0;
  bool operator==(const StockCount&) const = default;
};

struct StockCountLine {
  std::int64_t variant_id = 0;
  std::string product_name;
  std::optional<std::string> brand_name;
  std::string shade;
  std::string size;
  std::string sku;
  std::optional<std::string> barcode;
  std::int64_t expected_qty = 0;
  std::optional<std::int64_t> counted_qty;
  std::optional<std::int64_t> diff;  // counted - expected
  std::int64_t cost = 0;             // the item's cost now
  std::optional<std::int64_t> diff_value;  // diff x cost; 0 beyond 64 bits
  bool operator==(const StockCountLine&) const = default;
};

struct StockCountTotals {
  std::int64_t counted = 0;
  std::int64_t uncounted = 0;
  std::int64_t matching = 0;
  std::int64_t shortage_qty = 0;
  std::int64_t shortage_value = 0;  // positive piasters
  std::int64_t surplus_qty = 0;
  std::int64_t surplus_value = 0;
  bool operator==(const StockCountTotals&) const = default;
};

struct StockCountDetail {
  StockCount header;
  std::vector<StockCountLine> lines;  // product name, shade, size
  StockCountTotals totals;
};

struct StartCount {
  std::optional<std::int64_t> category_id;  // none: every item
};

struct CountedInput {
  std::string counted;
};

// The 50 most recent counts, newest first.
Result<std::vector<StockCount>> list(Db& db);
Result<StockCountDetail> detail(Db& db, std::int64_t count_id);
// The new count's id; its steps one after another on `db`.
Result<std::int64_t> start(Db& db, const Actor& actor, const StartCount& in);
// The same in steps (`write` runs each under the mutex): the count's lines
// a range of variants a step, the count nobody's until the last step fixes
// the lines whose items moved or changed meanwhile, so every expected
// quantity is the on-hand of that last moment. A failure between the
// steps leaves no count; a stop leaves one nobody sees, for the next start
// to remove (a stopping program's statements give up before they run long).
inline constexpr std::int64_t kStartRange = 1024;
Result<std::int64_t> start_in_steps(const steps::Runner& write, const Actor& actor, const StartCount& in,
                                    std::int64_t range = kStartRange);
// At a start, before the server answers: a count left half started is
// removed with its lines.
Status drop_unfinished_starts(Db& db);
// An empty text clears the line back to not counted.
Result<StockCountLine> set_counted(Db& db, const Actor& actor, std::int64_t count_id,
                                   std::int64_t variant_id, std::string_view counted);
// Adds one to the line of the item whose barcode (else SKU, any case) is the code.
Result<StockCountLine> scan(Db& db, const Actor& actor, std::int64_t count_id,
                            std::string_view code);
// The totals as they stood before applying. Afterwards each counted item
// holds max(on_hand, 0) units in its batches and open deficits of
// max(-on_hand, 0).
Result<StockCountTotals> apply(Db& db, const Actor& actor, std::int64_t count_id,
                               std::string_view note, time::Date today);
Status cancel(Db& db, const Actor& actor, std::int64_t count_id);
// The count sheet as xlsx bytes (any status), made on a reader: a whole
// shop's count is a large sheet, and the tills must not wait for it.
struct CountSheet {
  std::vector<std::uint8_t> bytes;
  std::int64_t lines = 0;
};
Result<CountSheet> export_sheet(Db& db, const Actor& actor, std::int64_t count_id);
// Logs the export once the bytes exist, so the log never claims an export
// the user did not get.
Status record_export(Db& db, const Actor& actor, std::int64_t count_id, const CountSheet& sheet);

Result<StockCount> load_header(Db& db, std::int64_t count_id);
StockCount read_header_row(const Stmt& st);
StockCountLine read_line_row(const Stmt& st);
Result<bool> category_exists(Db& db, std::int64_t category_id);
// NotFound "الصنف ده مش في الجرد ده." when the item has no line.
Result<StockCountLine> find_line(Db& db, std::int64_t count_id, std::int64_t variant_id);
Result<StockCountTotals> totals_of(const std::vector<StockCountLine>& lines);

// {counted, uncounted, matching, shortage_qty, shortage_value, surplus_qty,
// surplus_value}, for audit details.
void to_json(nlohmann::json& j, const StockCountTotals& t);
nlohmann::json serialize_count_summary(const StockCountTotals& t);

// The records' JSON as the API sends them, keys in declaration order.
void to_json(nlohmann::ordered_json& j, const StockCount& c);
void to_json(nlohmann::ordered_json& j, const StockCountLine& l);
void to_json(nlohmann::ordered_json& j, const StockCountTotals& t);
void to_json(nlohmann::ordered_json& j, const StockCountDetail& d);

}  // namespace tarvo::counts
