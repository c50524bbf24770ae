// The stock engine: planning, taking, deficits, movements and new batches.
#include "core/stock/stock.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "core/base/money.h"

namespace tarvo::stock {

namespace {

// The order must follow the numeric values of MovementKind: kind_text() indexes by the value and
// parse_kind() casts the index back. The words are also stored in stock_movements.kind, so
// changing one leaves existing rows with a text that no longer parses.
constexpr std::array<std::string_view, 7> kKindTexts{"receive", "adjust", "count",   "import",
                                                     "sale",    "return", "purchase"};

}  // namespace

// There is no bounds check, so k must be one of the seven listed kinds.
std::string_view kind_text(MovementKind k) { return kKindTexts[static_cast<std::size_t>(k)]; }

// The match is exact, including case; an unknown text gives nullopt, not a default kind.
std::optional<MovementKind> parse_kind(std::string_view text) {
  for (std::size_t i = 0; i < kKindTexts.size(); ++i) {
    if (kKindTexts[i] == text) return static_cast<MovementKind>(i);
  }
  return std::nullopt;
}

// nlohmann::json sorts keys by name, so the order written here is not the order sent.
void to_json(nlohmann::json& j, const BatchAllocation& a) {
  j = nlohmann::json{{"batch_id", a.batch_id},
                     {"qty", a.qty},
                     {"unit_cost", a.unit_cost},
                     {"expired", a.expired},
                     {"markdown_bps", a.markdown_bps}};
}

// Columns are read by position and must match the SELECT in load_batches(). A NULL expiry stays
// empty, which later means the batch never counts as expired and is taken after the dated ones.
BatchStock read_batch_row(const Stmt& st) {
  BatchStock b;
  b.id = st.i64(0);
  b.qty_remaining = st.i64(1);
  b.cost_piasters = st.i64(2);
  if (auto text = st.opt_text(3)) b.expiry_date = time::parse_date(*text);
  b.received_at = st.text(4);
  b.markdown_bps = st.i64(5);
  return b;
}

OpenDeficit read_open_deficit_row(const Stmt& st) { return {st.i64(0), st.i64(1)}; }

// The rows come in no promised order; plan_take() sorts them itself.
Result<std::vector<BatchStock>> load_batches(Db& db, std::int64_t variant_id) {
  // Served by the partial index on open batches: one indexed read however
  // many batches the variant has had.
  TRY(Stmt st, db.cached(
      "SELECT id, qty_remaining, cost_piasters, expiry_date, received_at, markdown_bps "
      "FROM batches WHERE variant_id = ?1 AND qty_remaining > 0"));
  TRY(st.bind(variant_id));
  std::vector<BatchStock> out;
  for (;;) {
    TRY(bool row, st.next());
    if (!row) break;
    out.push_back(read_batch_row(st));
  }
  return out;
}

Result<std::vector<std::int64_t>> open_batch_ids(Db& db, std::int64_t variant_id) {
  std::vector<std::int64_t> ids;
  // INDEXED BY makes SQLite refuse the statement if that index is missing or cannot serve it, so
  // renaming the index or changing its condition breaks this call.
  TRY(db.each("SELECT id FROM batches INDEXED BY batches_open_value WHERE variant_id = ?1 AND qty_remaining > 0",
              [&](const Stmt& st) { ids.push_back(st.i64(0)); }, variant_id));
  return ids;
}

// Dated batches go before undated ones, then the earliest expiry, the earliest arrival and the
// lowest id. The id settles the last ties, so the same batches give the same plan. received_at is
// compared as text, which follows time only while the stored timestamps share one format.
void sort_for_taking(std::vector<BatchStock>& batches) {
  std::stable_sort(batches.begin(), batches.end(), [](const BatchStock& a, const BatchStock& b) {
    if (a.expiry_date.has_value() != b.expiry_date.has_value()) return a.expiry_date.has_value();
    if (a.expiry_date && *a.expiry_date != *b.expiry_date) return *a.expiry_date < *b.expiry_date;
    if (a.received_at != b.received_at) return a.received_at < b.received_at;
    return a.id < b.id;
  });
}

// Works on its own copy of the batches and writes nothing; apply_take() carries the plan out. For
// example, 5 wanted from an expired batch of 2 and a good one of 3, with expired stock not
// allowed, takes 3 and leaves a shortfall of 2 with expired_available 2.
StockPlan plan_take(std::vector<BatchStock> batches, std::int64_t qty, time::Date today,
                    bool allow_expired) {
  StockPlan plan;
  // A negative quantity is treated as zero and gives an empty plan.
  std::int64_t needed = std::max<std::int64_t>(qty, 0);
  sort_for_taking(batches);
  std::int64_t skipped_expired = 0;
  for (const auto& b : batches) {
    if (needed <= 0) break;
    // A batch is still good on its expiry date and counts as expired from the day after.
    bool expired = b.expiry_date && *b.expiry_date < today;
    if (expired && !allow_expired) {
      skipped_expired += b.qty_remaining;
      continue;
    }
    std::int64_t take = std::min(b.qty_remaining, needed);
    if (take <= 0) continue;
    plan.takes.push_back({b.id, take, b.cost_piasters, b.markdown_bps, expired});
    needed -= take;
  }
  plan.shortfall = needed;
  // Capped at the shortfall: this is how much of the missing quantity expired stock could cover,
  // not how much of it there is. With 10 expired units and 2 missing it is 2.
  plan.expired_available = std::min(skipped_expired, plan.shortfall);
  return plan;
}

// Writes the movement and moves on_hand by the same amount, which keeps the two in step. It opens
// no transaction, so the caller needs one for both writes to stand or fall together.
Result<std::optional<std::int64_t>> record_movement(Db& db, const Actor& actor,
                                                    const StockMovementInput& in) {
  // A zero change succeeds with an empty id and touches neither table.
  if (in.qty_delta == 0) return std::optional<std::int64_t>();
  std::string now = time::now_rfc3339();
  TRY(Stmt ins, db.cached(
      "INSERT INTO stock_movements (at, variant_id, batch_id, qty_delta, unit_cost_piasters, kind, "
      "reason, note, ref, user_id, user_name, device) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"));
  TRY(ins.bind(now, in.variant_id, in.batch_id, in.qty_delta, in.unit_cost_piasters,
               kind_text(in.kind), in.reason, in.note, in.ref, actor.user_id, actor.user_name,
               actor.device));
  TRY(ins.run());
  std::int64_t id = db.last_insert_rowid();
  TRY(Stmt upd, db.cached("UPDATE variants SET on_hand = on_hand + ?1, updated_at = ?2 WHERE id = ?3"));
  TRY(upd.bind(in.qty_delta, now, in.variant_id));
  TRY(upd.run());
  return std::optional<std::int64_t>(id);
}

// Each planned take reduces its batch and records a movement at that batch's cost; the shortfall
// is booked at the variant's own cost. With 3 units at 100 and 2 short at 150, on_hand drops by 5
// and cost_total is 3 x 100 + 2 x 150 = 600. An error can come after earlier takes were written,
// so the caller must roll back.
Result<StockTakeResult> apply_take(Db& db, const Actor& actor, const products::Variant& variant,
                                   const StockPlan& plan, MovementKind kind,
                                   std::string_view reason, std::string_view note,
                                   std::string_view ref) {
  StockTakeResult out;
  for (const auto& take : plan.takes) {
    // Guarded: a plan made from an earlier read never overdraws a batch.
    TRY(Stmt st, db.cached(
        "UPDATE batches SET qty_remaining = qty_remaining - ?1 "
        "WHERE id = ?2 AND variant_id = ?3 AND qty_remaining >= ?1"));
    TRY(st.bind(take.qty, take.batch_id, variant.id));
    TRY(st.run());
    // No row changes when the batch holds less than planned or belongs to another variant. The
    // check must come before record_movement(), whose own statements replace the change count.
    if (db.changes() != 1) return fail(CoreError::conflict(std::string(kStockChanged)));
    TRY(record_movement(db, actor,
                        {variant.id, take.batch_id, -take.qty, take.unit_cost, kind,
                         std::string(reason), std::string(note), std::string(ref)}));
    out.sources.push_back({take.batch_id, std::nullopt, take.qty, take.unit_cost});
    TRY(auto part, money::mul(take.qty, take.unit_cost));
    TRY(out.cost_total, money::add(out.cost_total, part));
  }
  if (plan.shortfall > 0) {
    // The missing units still leave on_hand, which may go below zero, but name no batch. The
    // returned id is present because record_movement() leaves it empty only for a zero change.
    TRY(auto movement, record_movement(db, actor,
                                       {variant.id, std::nullopt, -plan.shortfall,
                                        variant.cost_piasters, kind, std::string(reason),
                                        std::string(note), std::string(ref)}));
    TRY(Stmt st, db.cached(
        "INSERT INTO stock_deficits (movement_id, variant_id, qty, qty_open, unit_cost_piasters, "
        "ref, created_at) VALUES (?1, ?2, ?3, ?3, ?4, ?5, ?6)"));
    // Parameter 3 fills both qty and qty_open, so the deficit starts fully open.
    TRY(st.bind(*movement, variant.id, plan.shortfall, variant.cost_piasters, ref,
                time::now_rfc3339()));
    TRY(st.run());
    std::int64_t deficit_id = db.last_insert_rowid();
    // A variant that went negative is marked for counting.
    TRY(db.exec("UPDATE variants SET needs_count = 1 WHERE id = ?1", variant.id));
    out.sources.push_back({std::nullopt, deficit_id, plan.shortfall, variant.cost_piasters});
    TRY(auto part, money::mul(plan.shortfall, variant.cost_piasters));
    TRY(out.cost_total, money::add(out.cost_total, part));
  }
  return out;
}

// Covers open deficits from a batch, oldest first, and returns the units used. A batch of 10
// against deficits of 4 and 8 closes the first, leaves 2 open on the second and ends empty. Each
// fill records the batch's cost, while the deficit keeps the cost it was booked at.
Result<std::int64_t> fill_deficits(Db& db, std::int64_t variant_id, std::int64_t batch_id) {
  TRY(Stmt read, db.cached("SELECT qty_remaining, cost_piasters FROM batches WHERE id = ?1"));
  TRY(read.bind(batch_id));
  TRY(bool found, read.next());
  if (!found) return fail(CoreError::db({0, 0, "no batch " + std::to_string(batch_id)}));
  std::int64_t left = read.i64(0);
  const std::int64_t cost = read.i64(1);
  // Both columns are copied out before this, as a reset statement has no current row to read.
  read.reset();
  if (left <= 0) return std::int64_t{0};

  // The list is read to its end before any update, since the loop below changes qty_open, the
  // column this query filters on.
  std::vector<OpenDeficit> open;
  {
    TRY(Stmt st, db.cached(
        "SELECT id, qty_open FROM stock_deficits WHERE variant_id = ?1 AND qty_open > 0 ORDER BY id"));
    TRY(st.bind(variant_id));
    for (;;) {
      TRY(bool row, st.next());
      if (!row) break;
      open.push_back(read_open_deficit_row(st));
    }
  }
  if (open.empty()) return std::int64_t{0};

  std::int64_t filled = 0;
  const std::string now = time::now_rfc3339();
  for (const auto& d : open) {
    if (left <= 0) break;
    std::int64_t fill = std::min(left, d.qty_open);
    TRY(Stmt upd, db.cached("UPDATE stock_deficits SET qty_open = qty_open - ?1 WHERE id = ?2"));
    TRY(upd.bind(fill, d.id));
    TRY(upd.run());
    TRY(Stmt ins, db.cached(
        "INSERT INTO deficit_fills (deficit_id, batch_id, qty, unit_cost_piasters, at) "
        "VALUES (?1, ?2, ?3, ?4, ?5)"));
    TRY(ins.bind(d.id, batch_id, fill, cost, now));
    TRY(ins.run());
    left -= fill;
    filled += fill;
  }
  // No movement for a fill: the deficit's movement counted these units off
  // on_hand and the batch's own movement counted them on again.
  if (filled > 0) {
    // One update takes off the total. It cannot exceed the quantity read above, because left
    // limits every fill.
    TRY(db.exec("UPDATE batches SET qty_remaining = qty_remaining - ?1 WHERE id = ?2", filled,
                batch_id));
  }
  return filled;
}

// Stores the batch, counts it into on_hand, then lets it cover open deficits. If on_hand was -3
// with 3 units open, a batch of 10 brings on_hand to 7 and the fill leaves 7 in the batch, so the
// two agree.
Result<std::int64_t> insert_batch(Db& db, const Actor& actor, std::int64_t variant_id,
                                  const NewBatch& batch) {
  std::optional<std::string> expiry;
  if (batch.expiry) expiry = time::format_date(*batch.expiry);
  TRY(Stmt st, db.cached(
      "INSERT INTO batches (variant_id, qty_received, qty_remaining, cost_piasters, expiry_date, "
      "received_at, source, note) VALUES (?1, ?2, ?2, ?3, ?4, ?5, ?6, ?7)"));
  TRY(st.bind(variant_id, batch.qty, batch.cost_piasters, expiry, batch.received_at, batch.source,
              batch.note));
  TRY(st.run());
  // Read at once, because the movement inserted below replaces the connection's last row id.
  const std::int64_t id = db.last_insert_rowid();
  if (batch.source != "purchase") {
    // Arrived while nobody who sees costs had set the item's cost: the cost
    // stays provisional until it is confirmed.
    TRY(db.exec("UPDATE batches SET provisional = (SELECT cost_missing FROM variants WHERE id = ?1) "
                "WHERE id = ?2",
                variant_id, id));
  }
  TRY(record_movement(db, actor,
                      {variant_id, id, batch.qty, batch.cost_piasters, batch.kind, batch.reason,
                       batch.note, batch.ref}));
  TRY(fill_deficits(db, variant_id, id));
  return id;
}

// Writes off what is still open without a fill or a movement, so on_hand stays as it is. Deficits
// already at zero are not touched and keep their closed_by.
Status close_deficits(Db& db, std::int64_t variant_id, std::string_view closed_by) {
  return db.exec(
      "UPDATE stock_deficits SET closed_by = ?1, qty_open = 0 WHERE variant_id = ?2 AND qty_open > 0",
      closed_by, variant_id);
}

// Adds up the markdown over the takes, each on unit_price times its quantity. Takes without a
// markdown add nothing.
Result<std::int64_t> markdown_discount(std::span<const BatchAllocation> takes,
                                       std::int64_t unit_price) {
  std::int64_t total = 0;
  for (const auto& t : takes) {
    if (t.markdown_bps <= 0) continue;
    auto amount = money::mul(unit_price, t.qty);
    // If the price times quantity cannot be computed, that take counts as 0 and gives no discount;
    // a failure in adding up the total is returned to the caller.
    TRY(total, money::add(total, money::percent_of(amount.value_or(0), t.markdown_bps)));
  }
  return total;
}

}  // namespace tarvo::stock
