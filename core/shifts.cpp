/*
 * Finds or creates the shifts row that a device's drawer money is booked against.
 * ensure_open_shift looks the row up by the actor's device and either claims it or goes through
 * insert_shift, which writes the row, its audit entry and the treasury move before claiming. The
 * state lives in the database alone, and a failed step returns at once, leaving earlier writes for
 * the caller to roll back.
 */
#include "core/shifts.h"

#include <nlohmann/json.hpp>

#include "core/audit.h"
#include "core/settings.h"
#include "core/time.h"
#include "core/treasury.h"

namespace tarvo::shifts {
namespace {

// shift_row reads these by position, so a column added or moved here must change there too.
constexpr std::string_view kShiftColumns =
    "id, device, opened_at, opened_by, opening_float, closed_at, closed_by, expected_cash, "
    "counted_cash, variance, cash_rounding, note";

DrawerShift shift_row(const Stmt& st) {
  return DrawerShift{st.i64(0),      st.text(1),     st.text(2),     st.text(3),
                     st.i64(4),      st.opt_text(5), st.opt_text(6), st.opt_i64(7),
                     st.opt_i64(8),  st.opt_i64(9),  st.opt_i64(10), st.text(11)};
}

}  // namespace

Result<std::optional<DrawerShift>> open_shift_of_device(Db& db, std::string_view device) {
  TRY(Stmt st, db.cached(std::string("SELECT ") + std::string(kShiftColumns) +
                         " FROM shifts WHERE device = ?1 AND closed_at IS NULL"));
  TRY(st.bind(device));
  TRY(bool row, st.next());
  if (!row) return std::optional<DrawerShift>();
  return std::optional<DrawerShift>(shift_row(st));
}

Result<std::int64_t> insert_shift(Db& db, const Actor& actor, std::int64_t opening_float) {
  TRY(db.exec("INSERT INTO shifts (device, opened_at, opened_by, opening_float) "
              "VALUES (?1, ?2, ?3, ?4)",
              actor.device, time::now_rfc3339(), actor.user_name, opening_float));
  // Read at once, since the audit entry and the treasury move below may insert rows of their own.
  const std::int64_t id = db.last_insert_rowid();
  TRY(audit::record(db, actor, "shift.opened", "shift", std::to_string(id),
                    nlohmann::json{{"opening_float", opening_float}}));
  TRY(treasury::move_opening_float(db, actor, id, opening_float));
  TRY(claim_drawer(db, actor, id));
  return id;
}

Status claim_drawer(Db& db, const Actor& actor, std::int64_t shift_id) {
  TRY(auto sales, settings::load_sales_settings(db));
  if (!sales.drawer_handover) return {};
  TRY(Stmt st, db.cached("SELECT holder_id, holder_name FROM shifts WHERE id = ?1"));
  TRY(st.bind(shift_id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::internal("shift " + std::to_string(shift_id) + " is missing"));
  const auto holder = st.opt_i64(0);
  const std::string holder_name = st.opt_text(1).value_or("");
  // Both columns are copied out first because the row can't be read after the reset, which ends
  // the read before the same row is updated.
  st.reset();
  if (holder) {
    // A repeated claim by the holder succeeds and writes nothing.
    if (*holder == actor.user_id) return {};
    return fail(CoreError::handover_required(holder_name));
  }
  return db.exec("UPDATE shifts SET holder_id = ?1, holder_name = ?2 WHERE id = ?3",
                 actor.user_id, actor.user_name, shift_id);
}

Result<std::int64_t> ensure_open_shift(Db& db, const Actor& actor) {
  TRY(auto open, open_shift_of_device(db, actor.device));
  if (!open) return insert_shift(db, actor, 0);
  TRY(claim_drawer(db, actor, open->id));
  return open->id;
}

}  // namespace tarvo::shifts
