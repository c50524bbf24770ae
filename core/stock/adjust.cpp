// Stock changed by hand: receiving without a purchase, adjustments with a
// reason, and settling provisional batch costs.
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/stock/stock.h"

namespace tarvo::stock {

using nlohmann::json;

namespace {

// A text's position is its enum value: reason_text indexes with it and parse_reason casts the
// index back. A new reason must therefore sit at the same place here as in AdjustReason.
constexpr std::array<std::string_view, 7> kReasonTexts{"damaged", "expired",    "lost", "sample",
                                                       "found",   "correction", "other"};

constexpr std::string_view kQtyZero = "اكتب الكمية (رقم أكبر من صفر).";
constexpr std::string_view kNoteLong = "الملاحظة طويلة أوي. خليها 300 حرف أو أقل.";
constexpr std::string_view kNoReason = "اختار سبب التسوية.";
constexpr std::string_view kRemoveOnly =
    "السبب ده للخصم بس. اختار \"لقيناه\" أو \"تصحيح\" للإضافة.";
constexpr std::string_view kAddOnly = "السبب ده للإضافة بس. اختار سبب خصم.";
constexpr std::string_view kOtherNeedsNote = "اكتب السبب في الملاحظة لما تختار \"سبب تاني\".";
constexpr std::string_view kBatchGone = "الدفعة دي مش موجودة أو خلصت. افتح الصنف من جديد.";
constexpr std::string_view kCostLabel = "سعر الشراء";

// Reasons that can only lower stock. Found is the opposite case and is tested in adjust itself;
// Correction and Other pass in both directions.
bool remove_only(AdjustReason r) {
  return r == AdjustReason::Damaged || r == AdjustReason::Expired || r == AdjustReason::Lost ||
         r == AdjustReason::Sample;
}

// A cashier's typed cost is ignored: only someone who sees costs sets one.
std::int64_t cost_by_rule(std::vector<FieldError>& errors, const Actor& actor,
                          const products::Variant& v, std::string_view typed) {
  // Returning before the parse means that a malformed cost typed by a cashier raises no field
  // error either.
  if (text::trim(typed).empty() || actor.role == Role::Cashier) return v.cost_piasters;
  auto cost = error::collect_field(errors, "cost", money::parse_amount_field(typed, "cost", kCostLabel));
  // A cost that failed to parse still yields a number so the remaining fields can be validated;
  // the entry in errors stops the caller at check_fields.
  return cost.value_or(v.cost_piasters);
}

// No expiry becomes JSON null, so the audit details keep the key either way.
json expiry_json(const std::optional<time::Date>& d) {
  return d ? json(time::format_date(*d)) : json(nullptr);
}

}  // namespace

std::string_view direction_text(AdjustDirection d) {
  return d == AdjustDirection::Add ? "add" : "remove";
}

std::optional<AdjustDirection> parse_direction(std::string_view text) {
  if (text == "add") return AdjustDirection::Add;
  if (text == "remove") return AdjustDirection::Remove;
  return std::nullopt;
}

std::string_view reason_text(AdjustReason r) { return kReasonTexts[static_cast<std::size_t>(r)]; }

std::optional<AdjustReason> parse_reason(std::string_view text) {
  for (std::size_t i = 0; i < kReasonTexts.size(); ++i) {
    if (kReasonTexts[i] == text) return static_cast<AdjustReason>(i);
  }
  return std::nullopt;
}

// Returns 0 for unreadable input as well as for a typed zero, with one error each, so callers can
// use qty > 0 to skip checks that need a real quantity. The zero test is separate because
// products::parse_qty accepts 0.
std::int64_t parse_qty_field(std::vector<FieldError>& errors, std::string_view typed) {
  auto qty = error::collect_field(errors, "qty", products::parse_qty(typed, "qty"));
  if (!qty) return 0;
  if (*qty == 0) error::push_field(errors, "qty", kQtyZero);
  return *qty;
}

// The length is counted after cleaning and in code points, so an Arabic letter counts once
// although UTF-8 stores it in two bytes. A note of 301 is still returned, and the error is what
// stops it.
std::string check_note(std::vector<FieldError>& errors, std::string_view typed) {
  std::string note = text::clean(typed);
  if (text::code_points(note) > 300) error::push_field(errors, "note", kNoteLong);
  return note;
}

// No date comes back both for an empty field, which is valid, and for a malformed one; only the
// entry in errors tells them apart.
std::optional<time::Date> parse_expiry_field(std::vector<FieldError>& errors,
                                             std::string_view typed) {
  auto r = time::parse_expiry_date(typed);
  if (!r) {
    error::push_field(errors, "expiry", r.error());
    return std::nullopt;
  }
  return *r;
}

// Collects field errors as far as it can and writes nothing until check_fields has passed in the
// chosen branch. The removal branch checks late because the available quantity is known only once
// the batches are loaded.
Status adjust(Db& db, const Actor& actor, std::int64_t variant_id, const AdjustInput& in,
              time::Date today) {
  TRY(permissions::require(db, actor, Permission::AdjustStock));
  TRY(auto variant, products::get_variant(db, variant_id));

  std::vector<FieldError> errors;
  const std::int64_t qty = parse_qty_field(errors, in.qty);
  const bool adding = in.direction == AdjustDirection::Add;
  // Tested first because the two branches after it dereference the reason.
  if (!in.reason) {
    error::push_field(errors, "reason", kNoReason);
  } else if (adding && remove_only(*in.reason)) {
    error::push_field(errors, "reason", kRemoveOnly);
  } else if (!adding && *in.reason == AdjustReason::Found) {
    error::push_field(errors, "reason", kAddOnly);
  }
  std::string note = check_note(errors, in.note);
  // An empty optional never equals Other, so a missing reason does not also ask for a note.
  if (in.reason == AdjustReason::Other && note.empty()) {
    error::push_field(errors, "note", kOtherNeedsNote);
  }
  const std::string reason(in.reason ? reason_text(*in.reason) : "");

  TRY(auto tx, db.begin());
  if (!adding) {
    TRY(auto batches, load_batches(db, variant_id));
    StockPlan plan;
    bool batch_error = false;
    if (in.batch_id) {
      // The search covers only the batches loaded for this variant. One that has run out is not
      // among them and ends in the same error as an unknown id.
      auto it = std::find_if(batches.begin(), batches.end(),
                             [&](const BatchStock& b) { return b.id == *in.batch_id; });
      if (it == batches.end()) {
        error::push_field(errors, "batch_id", kBatchGone);
        // The plan stays unfilled here, and the flag keeps the quantity message from joining the
        // batch error.
        batch_error = true;
      } else if (qty > 0) {
        // Other batches never make up the difference: asking 3 from a batch holding 1 takes 1 and
        // leaves a shortfall of 2.
        std::int64_t take = std::min(it->qty_remaining, qty);
        plan.takes.push_back({it->id, take, it->cost_piasters, it->markdown_bps,
                              it->expiry_date && *it->expiry_date < today});
        plan.shortfall = qty - take;
      }
    } else {
      // Expired units may be taken, as removing them is one of the reasons for an adjustment.
      // After a quantity error qty is 0 here, and check_fields ends the call before the plan is
      // used.
      plan = plan_take(std::move(batches), qty, today, /*allow_expired=*/true);
    }
    // An adjustment never sells short: removing more than there is is a
    // typing mistake, not a deficit.
    if (qty > 0 && plan.shortfall > 0 && !batch_error) {
      // With 3 in stock and 5 asked, the shortfall is 2 and the message names 5 - 2 = 3.
      std::int64_t available = qty - plan.shortfall;
      error::push_field(errors, "qty",
                        "الكمية أكبر من الموجود. المتاح " + std::to_string(available) + " قطعة بس.");
    }
    TRY(error::check_fields(errors));
    TRY(apply_take(db, actor, variant, plan, MovementKind::Adjust, reason, note, ""));
    TRY(audit::record(db, actor, "stock.adjust", "variant", std::to_string(variant_id),
                      json{{"direction", "remove"},
                           {"qty", qty},
                           {"reason", reason},
                           {"note", note},
                           {"takes", plan.takes}}));
  } else {
    // Cost and expiry are read only when adding; a removal ignores whatever was typed there.
    const std::int64_t cost = cost_by_rule(errors, actor, variant, in.cost);
    auto expiry = parse_expiry_field(errors, in.expiry);
    TRY(error::check_fields(errors));
    // Only the batch gets the typed cost. Unlike receive, this path does not call
    // take_received_cost, so the variant keeps its own.
    TRY(auto batch, insert_batch(db, actor, variant_id,
                                 {qty, cost, expiry, time::now_rfc3339(), "adjust",
                                  MovementKind::Adjust, reason, note, ""}));
    TRY(audit::record(db, actor, "stock.adjust", "variant", std::to_string(variant_id),
                      json{{"direction", "add"},
                           {"qty", qty},
                           {"reason", reason},
                           {"note", note},
                           {"batch", batch}}));
  }
  // The stock change and its audit row become permanent together, so the audit must be recorded
  // before this.
  return tx.commit();
}

// Uses the same field helpers as adjust, but no check depends on current stock, so validation
// finishes before the transaction begins. Returns the new batch's id.
Result<std::int64_t> receive(Db& db, const Actor& actor, std::int64_t variant_id,
                             const ReceiveInput& in) {
  TRY(permissions::require(db, actor, Permission::AdjustStock));
  TRY(auto variant, products::get_variant(db, variant_id));

  std::vector<FieldError> errors;
  const std::int64_t qty = parse_qty_field(errors, in.qty);
  const std::int64_t cost = cost_by_rule(errors, actor, variant, in.cost);
  auto expiry = parse_expiry_field(errors, in.expiry);
  std::string note = check_note(errors, in.note);
  TRY(error::check_fields(errors));

  TRY(auto tx, db.begin());
  TRY(auto batch, insert_batch(db, actor, variant_id,
                               {qty, cost, expiry, time::now_rfc3339(), "receive",
                                MovementKind::Receive, "received", note, ""}));
  // For a cashier or an empty cost field, cost is the variant's own, so there is no new cost to
  // take over. An owner's 11.00 on a variant at 1000 moves it to 1100.
  TRY(products::take_received_cost(db, actor, variant, cost));
  TRY(audit::record(db, actor, "stock.receive", "variant", std::to_string(variant_id),
                    json{{"batch", batch}, {"qty", qty}, {"cost", cost}, {"expiry", expiry_json(expiry)}}));
  TRY(tx.commit());
  return batch;
}

// An unknown batch is an error. An equal cost still ends the provisional state but leaves no
// change row: 800 to 800 records nothing, 800 to 900 records one.
Status set_batch_cost(Db& db, const Actor& actor, std::int64_t batch_id, std::int64_t new_cost,
                      std::string_view reason, std::string_view ref) {
  TRY(auto old, db.one<std::int64_t>("SELECT cost_piasters FROM batches WHERE id = ?1", batch_id));
  if (!old) return fail(CoreError::db({0, 0, "no batch " + std::to_string(batch_id)}));
  TRY(db.exec("UPDATE batches SET cost_piasters = ?1, provisional = 0 WHERE id = ?2", new_cost,
              batch_id));
  if (new_cost == *old) return {};
  return db.exec(
      "INSERT INTO batch_cost_changes (batch_id, old_cost, new_cost, reason, ref, at, user_name) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      batch_id, *old, new_cost, reason, ref, time::now_rfc3339(), actor.user_name);
}

Status confirm_cost(Db& db, const Actor& actor, std::int64_t variant_id, std::int64_t new_cost,
                    std::string_view ref) {
  // The price's cost is copied from the stored column, not from new_cost, so the variant row must
  // already hold the new value.
  TRY(db.exec("UPDATE variants SET cost_missing = 0, price_cost_piasters = cost_piasters WHERE id = ?1",
              variant_id));
  // Batches of a goods receipt still waiting for its purchase invoice keep
  // their provisional cost: that invoice fixes them. Both statements cover
  // every provisional batch of the variant at once.
  static constexpr std::string_view kProvisional =
      " FROM batches b WHERE b.variant_id = ?1 AND b.provisional = 1 AND NOT EXISTS ("
      "SELECT 1 FROM goods_receipt_lines gl JOIN goods_receipts g ON g.id = gl.receipt_id "
      "WHERE gl.batch_id = b.id AND g.purchase_id IS NULL)";
  // The insert has to come before the update: it reads the old costs, and both select on
  // provisional = 1, which the update clears. Batches already at the new cost get no row. The
  // shared fragment relies on ?1 being the variant in both statements.
  TRY(db.exec("INSERT INTO batch_cost_changes (batch_id, old_cost, new_cost, reason, ref, at, user_name) "
              "SELECT b.id, b.cost_piasters, ?2, 'cost_confirmed', ?3, ?4, ?5" +
                  std::string(kProvisional) + " AND b.cost_piasters <> ?2",
              variant_id, new_cost, ref, time::now_rfc3339(), actor.user_name));
  return db.exec("UPDATE batches SET cost_piasters = ?2, provisional = 0 WHERE id IN (SELECT b.id" +
                     std::string(kProvisional) + ")",
                 variant_id, new_cost);
}

}  // namespace tarvo::stock
