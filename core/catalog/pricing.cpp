/*
 * Computes review figures and bulk prices in 128-bit integers, and reads and writes the variants
 * they apply to. Amounts are piasters and percentages are basis points, narrowed to 64 bits by a
 * clamp for review figures and by an error for bulk prices. A variant leaves the review once its
 * price_cost_piasters equals cost_piasters, which set_price, keep_price and bulk_apply each bring
 * about. Each of these writes its audit entry in the same transaction as the price data. Bulk
 * changes go through plan_bulk, whose checks must pass before a row is written.
 */
#include "core/catalog/pricing.h"

#include <nlohmann/json.hpp>

#include <limits>

#include "core/base/money.h"
#include "core/base/time.h"
#include "core/catalog/products.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"

namespace tarvo::pricing {

namespace {

using i128 = __int128;
// Besides bounding the range checks, this is the new price plan_bulk gives a row whose calculation
// failed.
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// The terms of the partial index variants_price_review (speed_indexes.sql), which
// the review's queries name: they read only the variants under review.
constexpr std::string_view kReviewWhere =
    "v.active = 1 AND v.price_cost_piasters > 0 AND v.cost_piasters > v.price_cost_piasters";

// num / den rounded half away from zero; den > 0.
i128 div_half_away(i128 num, i128 den) {
  // Adding half before a truncating division rounds to nearest: 5 / 3 becomes (5 + 1) / 3 = 2. A
  // negative num has half subtracted instead, since C++ division truncates toward zero.
  i128 half = den / 2;
  return (num >= 0 ? num + half : num - half) / den;
}

// Saturates instead of wrapping. A margin can really get this far: a price of 1 against a cost of
// 10^15 gives about -10^19 basis points.
std::int64_t clamp64(i128 v) {
  if (v > kI64Max) return kI64Max;
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// To the nearest multiple of step, halves away from zero.
i128 round_to(i128 v, i128 step) {
  // The negative branch mirrors the positive one, so with step 100 both 150 and -150 move outward,
  // to 200 and -200. The steps used here (50, 100, 500) are even, which makes half exact.
  i128 half = step / 2;
  if (v >= 0) return (v + half) / step * step;
  return -((-v + half) / step * step);
}

void add_field(std::vector<FieldError>& list, std::string_view field, std::string_view message) {
  error::push_field(list, field, message);
}

std::string count_message(std::string_view before, std::int64_t n, std::string_view after) {
  std::string s(before);
  s += std::to_string(n);
  s += after;
  return s;
}

}  // namespace

std::string_view bulk_mode_json(BulkMode mode) {
  return mode == BulkMode::Fixed ? "fixed" : "percent";
}

// None shares the final return, which also gives the function a value after the switch.
std::string_view rounding_json(BulkRounding rounding) {
  switch (rounding) {
    case BulkRounding::Pound: return "pound";
    case BulkRounding::FivePounds: return "five_pounds";
    case BulkRounding::None: break;
  }
  return "none";
}

// Matches the exact lower-case words bulk_mode_json writes; other text, "Percent" included, gives
// nullopt and leaves the refusal to the caller.
std::optional<BulkMode> parse_bulk_mode(std::string_view text) {
  if (text == "percent") return BulkMode::Percent;
  if (text == "fixed") return BulkMode::Fixed;
  return std::nullopt;
}

std::optional<BulkRounding> parse_rounding(std::string_view text) {
  if (text == "none") return BulkRounding::None;
  if (text == "pound") return BulkRounding::Pound;
  if (text == "five_pounds") return BulkRounding::FivePounds;
  return std::nullopt;
}

// Fills the three derived fields from price, old_cost and new_cost, which must be set first. For
// price 1000 and costs 600 and 750, the margins are 4000 and 2500 basis points and the suggestion
// is 1250.
void compute_review_figures(PriceReviewRow& row) {
  const i128 p = row.price, a = row.old_cost, c = row.new_cost;
  // Margins divide by the price, so without a positive price they stay 0 and the suggestion falls
  // back to the larger of price and new cost.
  if (p < 1) {
    row.margin_old_bps = 0;
    row.margin_new_bps = 0;
    row.suggested = std::max(row.price, row.new_cost);
    return;
  }
  row.margin_old_bps = clamp64(div_half_away((p - a) * 10000, p));
  row.margin_new_bps = clamp64(div_half_away((p - c) * 10000, p));
  // With no old cost there is no markup to carry over, and dividing by it would fail.
  if (a < 1) {
    row.suggested = std::max(row.price, row.new_cost);
    return;
  }
  // Scales the price by new cost over old cost, then rounds to a multiple of 50 piasters. Price
  // 5000 with costs 4000 and 4500 gives 5625, which becomes 5650.
  i128 s = (c * p + a / 2) / a;
  row.suggested = clamp64(round_to(s, 50));
}

Result<std::int64_t> bulk_new_price(std::int64_t old_price, BulkMode mode, std::int64_t value,
                                    BulkRounding rounding) {
  i128 n;
  if (mode == BulkMode::Fixed) {
    n = static_cast<i128>(old_price) + value;
  } else {
    // The remainder takes the sign of q, so each direction needs its own test. 1995 at 1000 basis
    // points gives q = 1,995,000, d = 199 and rem = 5000, so d becomes 200 and the price 2195.
    const i128 q = static_cast<i128>(old_price) * value;
    i128 d = q / 10000;
    const i128 rem = q % 10000;
    if (rem >= 5000) d += 1;
    if (rem <= -5000) d -= 1;
    n = static_cast<i128>(old_price) + d;
  }
  // Checked before rounding and again after it, because rounding away from zero can push a value
  // near the limit out of range.
  if (n > kI64Max || n < std::numeric_limits<std::int64_t>::min())
    return fail(CoreError::internal("money overflow"));
  if (rounding == BulkRounding::Pound) n = round_to(n, 100);
  if (rounding == BulkRounding::FivePounds) n = round_to(n, 500);
  if (n > kI64Max || n < std::numeric_limits<std::int64_t>::min())
    return fail(CoreError::internal("money overflow"));
  return static_cast<std::int64_t>(n);
}

// Column numbers follow the SELECT in review_list; reordering one without the other would swap
// fields silently. The figures come last because they need price and both costs.
PriceReviewRow read_review_row(const Stmt& st) {
  PriceReviewRow r;
  r.variant_id = st.i64(0);
  r.product_id = st.i64(1);
  r.product_name = st.text(2);
  r.shade = st.text(3);
  r.size = st.text(4);
  r.old_cost = st.i64(5);
  r.new_cost = st.i64(6);
  r.price = st.i64(7);
  compute_review_figures(r);
  return r;
}

// Reads the five columns plan_bulk selects, in that order. It fails when bulk_new_price overflows,
// and the partly filled row is then dropped.
Result<BulkPriceRow> read_bulk_row(const Stmt& st, BulkMode mode, std::int64_t value,
                                   BulkRounding rounding) {
  BulkPriceRow r;
  r.variant_id = st.i64(0);
  r.product_name = st.text(1);
  r.shade = st.text(2);
  r.size = st.text(3);
  r.old_price = st.i64(4);
  TRY(r.new_price, bulk_new_price(r.old_price, mode, value, rounding));
  return r;
}

// Open to every signed-in user: the cost and margin keys are stripped from the answer for
// everyone but the owner.
Result<std::vector<PriceReviewRow>> review_list(Db& db) {
  std::vector<PriceReviewRow> rows;
  // INDEXED BY makes SQLite refuse the statement if the index cannot serve it, so the conditions
  // must keep implying the index's own terms.
  std::string sql =
      "SELECT v.id, p.id, p.name, v.shade, v.size, v.price_cost_piasters, v.cost_piasters, "
      "v.price_piasters FROM variants v INDEXED BY variants_price_review "
      "JOIN products p ON p.id = v.product_id WHERE ";
  sql += kReviewWhere;
  sql += " ORDER BY p.name, v.shade, v.size";
  TRY(db.each(sql, [&](const Stmt& st) { rows.push_back(read_review_row(st)); }));
  return rows;
}

// Repeats the terms of kReviewWhere without the table alias; change both together, or the counter
// and the list will disagree.
Result<std::int64_t> review_count(Db& db) {
  TRY(auto n, db.one<std::int64_t>(
                  "SELECT count(*) FROM variants INDEXED BY variants_price_review WHERE active = 1 "
                  "AND price_cost_piasters > 0 AND cost_piasters > price_cost_piasters"));
  return n.value_or(0);
}

Status set_price(Db& db, const Actor& actor, std::int64_t variant_id, std::string_view price_text) {
  TRY(permissions::require(db, actor, Permission::EditPrices));
  // The field reader keeps prices within 0..1,000,000.00, so a negative or
  // oversized price is a field error, never a refused write.
  std::vector<FieldError> errors;
  auto price = error::collect_field(errors, "price",
                                    money::parse_amount_field(price_text, "price", "سعر البيع"));
  TRY(error::check_fields(errors));
  // Read before the update, so v still holds the old price for the history row and the audit
  // details.
  TRY(products::Variant v, products::get_variant(db, variant_id));
  const std::string now = time::now_rfc3339();
  TRY(auto tx, db.begin());
  // Copying the cost into price_cost_piasters takes the variant out of the review even when the
  // price typed equals the current one.
  TRY(db.exec(
      "UPDATE variants SET price_piasters = ?1, price_cost_piasters = cost_piasters, "
      "updated_at = ?2 WHERE id = ?3",
      *price, now, variant_id));
  TRY(products::insert_price_history(db, actor, variant_id, v, *price, v.cost_piasters, "edit"));
  nlohmann::json details = {
      {"old_price", v.price_piasters}, {"new_price", *price}, {"cost", v.cost_piasters}};
  TRY(audit::record(db, actor, "price.review", "variant", std::to_string(variant_id), details));
  return tx.commit();
}

// Moves just the reference cost. The price stays, so no history row is written, but the decision
// is still audited.
Status keep_price(Db& db, const Actor& actor, std::int64_t variant_id) {
  TRY(permissions::require(db, actor, Permission::EditPrices));
  TRY(products::Variant v, products::get_variant(db, variant_id));
  TRY(auto tx, db.begin());
  TRY(db.exec("UPDATE variants SET price_cost_piasters = cost_piasters WHERE id = ?1", variant_id));
  nlohmann::json details = {{"price", v.price_piasters}, {"cost", v.cost_piasters}};
  TRY(audit::record(db, actor, "price.review_kept", "variant", std::to_string(variant_id),
                    details));
  return tx.commit();
}

// Works in two rounds: input errors are collected and returned together before the query runs,
// then errors that depend on the selected rows are collected the same way. Nothing is written, so
// it can serve a preview.
Result<BulkPricePlan> plan_bulk(Db& db, const BulkPriceInput& input) {
  std::vector<FieldError> errors;
  if (!input.category_id && !input.brand_id && !input.supplier_id)
    add_field(errors, "category_id",
              "اختار فئة أو ماركة أو مورد عشان تحدد الأصناف اللي هتتغير.");
  // Both modes share one parser that yields hundredths: "10" becomes 1000, which is 10 pounds in
  // piasters or 10% in basis points.
  auto value = error::collect_field(errors, "amount", money::parse_amount(input.amount));
  if (value) {
    if (input.mode == BulkMode::Fixed && *value == 0) {
      add_field(errors, "amount", "اكتب المبلغ، مثلًا 5 للزيادة أو -2.50 للتخفيض.");
    } else if (input.mode == BulkMode::Percent && *value == 0) {
      add_field(errors, "amount", "اكتب النسبة، مثلًا 10 للزيادة أو -5 للتخفيض.");
    } else if (input.mode == BulkMode::Percent && (*value < -9000 || *value > 50000)) {
      add_field(errors, "amount", "النسبة لازم تكون بين -90% و 500%.");
    }
  }
  // Past this point value is set, which the row callback relies on when it dereferences it.
  TRY(error::check_fields(errors));

  BulkPricePlan plan;
  std::int64_t negative = 0, too_high = 0;
  // An absent filter is bound as NULL and drops out, while the given ones combine with AND. The
  // supplier test uses EXISTS so that a variant bought several times from one supplier still
  // yields a single row.
  TRY(db.each(
      "SELECT v.id, p.name, v.shade, v.size, v.price_piasters FROM variants v "
      "JOIN products p ON p.id = v.product_id "
      "WHERE v.active = 1 AND (?1 IS NULL OR p.category_id = ?1) "
      "AND (?2 IS NULL OR p.brand_id = ?2) "
      "AND (?3 IS NULL OR EXISTS (SELECT 1 FROM purchase_lines l "
      "JOIN purchases pu ON pu.id = l.purchase_id "
      "WHERE l.variant_id = v.id AND pu.supplier_id = ?3)) "
      "ORDER BY p.name, v.shade, v.size",
      [&](const Stmt& st) {
        auto row = read_bulk_row(st, input.mode, *value, input.rounding);
        if (!row) {
          // Outside the 64-bit range is far above the ceiling.
          BulkPriceRow r;
          r.variant_id = st.i64(0);
          r.old_price = st.i64(4);
          r.new_price = kI64Max;
          row = r;
          ++too_high;
        } else if (row->new_price < 0) {
          // Tests the price after rounding: 30 piasters less 40 is refused unrounded, but passes
          // as 0 when rounded to whole pounds.
          ++negative;
        } else if (row->new_price > money::kMaxFieldAmount) {
          ++too_high;
        }
        // Unchanged rows stay in the plan and are left out of this count.
        if (row->new_price != row->old_price) ++plan.changed;
        plan.rows.push_back(std::move(*row));
      },
      input.category_id, input.brand_id, input.supplier_id));

  if (plan.rows.empty()) add_field(errors, "category_id", "مفيش أصناف في الاختيار ده.");
  if (negative > 0)
    add_field(errors, "amount",
              count_message("التغيير ده هيخلّي سعر ", negative, " صنف بالسالب. قلّل التخفيض."));
  if (too_high > 0)
    add_field(errors, "amount",
              count_message("التغيير ده هيخلّي سعر ", too_high,
                            " صنف أكبر من 1,000,000 جنيه. قلّل الزيادة."));
  TRY(error::check_fields(errors));
  return plan;
}

Result<BulkPricePlan> bulk_preview(Db& db, const Actor& actor, const BulkPriceInput& input) {
  TRY(permissions::require(db, actor, Permission::EditPrices));
  return plan_bulk(db, input);
}

// The plan is built inside the transaction, so the prices it was checked on are the ones being
// changed. Any failure returns before the commit.
Result<std::int64_t> bulk_apply(Db& db, const Actor& actor, const BulkPriceInput& input) {
  TRY(permissions::require(db, actor, Permission::EditPrices));
  TRY(auto tx, db.begin());
  TRY(BulkPricePlan plan, plan_bulk(db, input));
  const std::string now = time::now_rfc3339();

  // The changed rows as one JSON array [[id, new price], ...], written with
  // two set statements instead of a pair per row.
  nlohmann::json changes = nlohmann::json::array();
  // Since changes is an array, each braced pair is appended as a nested [id, price] array. Rows
  // that keep their price are left out, so their price_cost_piasters stays as it was too.
  for (const auto& r : plan.rows)
    if (r.new_price != r.old_price) changes.push_back({r.variant_id, r.new_price});
  const std::string changes_text = changes.dump();

  if (!changes.empty()) {
    // Must run before the update: it takes the old price from variants, and afterwards its WHERE
    // would find no difference.
    TRY(db.exec(
        "INSERT INTO price_history (variant_id, at, old_price, new_price, old_cost, new_cost, "
        "source, user_id, user_name) "
        "SELECT v.id, ?2, v.price_piasters, c.price, v.cost_piasters, v.cost_piasters, 'bulk', "
        "?3, ?4 FROM (SELECT json_extract(value, '$[0]') AS id, json_extract(value, '$[1]') AS "
        "price FROM json_each(?1)) c JOIN variants v ON v.id = c.id "
        "WHERE v.price_piasters <> c.price",
        changes_text, now, actor.user_id, actor.user_name));
    TRY(db.exec(
        "UPDATE variants SET price_piasters = c.price, price_cost_piasters = cost_piasters, "
        "updated_at = ?2 FROM (SELECT json_extract(value, '$[0]') AS id, "
        "json_extract(value, '$[1]') AS price FROM json_each(?1)) c WHERE variants.id = c.id",
        changes_text, now));
    // Must directly follow the update, because changes() reports the latest write. A lower count
    // means a planned variant was not updated, and the whole change is abandoned.
    if (db.changes() != static_cast<std::int64_t>(changes.size()))
      return fail(CoreError::not_found(std::string(products::kVariantMissing)));
  }

  // Absent filters are stored as JSON null, and the amount as the text typed. The entry is
  // recorded even when no price changed.
  nlohmann::json details = {
      {"category_id", input.category_id ? nlohmann::json(*input.category_id) : nlohmann::json()},
      {"brand_id", input.brand_id ? nlohmann::json(*input.brand_id) : nlohmann::json()},
      {"mode", bulk_mode_json(input.mode)},
      {"amount", input.amount},
      {"rounding", rounding_json(input.rounding)},
      {"changed", plan.changed}};
  TRY(audit::record(db, actor, "price.bulk", "variant", "", details));
  TRY(tx.commit());
  return plan.changed;
}

}  // namespace tarvo::pricing
