/*
 * Reads and writes the shift rows of the cash drawers and settles which user holds an open one.
 * Reads of a whole shift share one column list and one row reader, so the SELECT and the struct
 * stay aligned. Opening runs in a fixed order: insert the row, audit it, move the float, then
 * claim the drawer, on the caller's transaction except in open_shift, which begins its own.
 * ensure_open_shift reuses the device's open shift or opens one, and claims the drawer on both
 * paths. The state lives in the database: closed_at NULL marks a shift open, holder_id NULL a
 * drawer nobody holds.
 */
#include "core/cash/shifts.h"

#include <algorithm>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/cash/treasury.h"
#include "core/shop/audit.h"
#include "core/shop/settings.h"

namespace tarvo::shifts {
namespace {

std::string select_shifts(std::string_view tail) {
  std::string sql = "SELECT ";
  sql += kShiftColumns;
  sql += ' ';
  sql += tail;
  return sql;
}

}  // namespace

DrawerShift shift_row(const Stmt& st) {
  return DrawerShift{st.i64(0),     st.text(1),     st.text(2),     st.text(3),
                     st.i64(4),     st.opt_text(5), st.opt_text(6), st.opt_i64(7),
                     st.opt_i64(8), st.opt_i64(9),  st.opt_i64(10), st.text(11)};
}

Result<std::optional<DrawerShift>> open_shift_of_device(Db& db, std::string_view device) {
  TRY(Stmt st, db.cached(select_shifts("FROM shifts WHERE device = ?1 AND closed_at IS NULL")));
  TRY(st.bind(device));
  TRY(bool row, st.next());
  if (!row) return std::optional<DrawerShift>();
  return std::optional<DrawerShift>(shift_row(st));
}

Result<DrawerShift> shift_by_id(Db& db, std::int64_t id) {
  TRY(Stmt st, db.cached(select_shifts("FROM shifts WHERE id = ?1")));
  TRY(st.bind(id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found("الوردية دي مش موجودة."));
  return shift_row(st);
}

Result<std::vector<DrawerShift>> recent_shifts(Db& db, std::uint32_t limit) {
  const std::int64_t n = std::clamp<std::int64_t>(limit, 1, 500);
  std::vector<DrawerShift> out;
  TRY(db.each(select_shifts("FROM shifts ORDER BY id DESC LIMIT ?1"),
              [&](const Stmt& st) { out.push_back(shift_row(st)); }, n));
  return out;
}

Result<Holder> drawer_holder(Db& db, std::int64_t shift_id) {
  TRY(Stmt st, db.cached("SELECT holder_id, holder_name FROM shifts WHERE id = ?1"));
  TRY(st.bind(shift_id));
  TRY(bool row, st.next());
  if (!row) {
    return fail(CoreError::db(DbError{SQLITE_NOTFOUND, SQLITE_NOTFOUND, "shift " + std::to_string(shift_id) +
                                                                " is missing"}));
  }
  return Holder{st.opt_i64(0), st.opt_text(1)};
}

// Windows of one device meet without overlap: with closes at 10:00 and 18:00, the second shift
// covers 10:00 up to but not including 18:00. The bounds compare as text, so "" sorts before and
// "9999" after the stored times.
Result<ShiftWindow> shift_window(Db& db, const DrawerShift& shift) {
  TRY(auto from, db.one<std::string>("SELECT MAX(closed_at) FROM shifts WHERE device = ?1 AND id < ?2",
                                     shift.device, shift.id));
  return ShiftWindow{from.value_or(""), shift.closed_at.value_or("9999")};
}

Status claim_drawer(Db& db, const Actor& actor, std::int64_t shift_id) {
  TRY(auto sales, settings::load_sales_settings(db));
  if (!sales.drawer_handover) return {};
  TRY(Holder h, drawer_holder(db, shift_id));
  if (h.id) {
    // The holder claiming again changes nothing, so repeated drawer operations by one user do not
    // write the row.
    if (*h.id == actor.user_id) return {};
    return fail(CoreError::handover_required(h.name.value_or("")));
  }
  return db.exec("UPDATE shifts SET holder_id = ?1, holder_name = ?2 WHERE id = ?3",
                 actor.user_id, actor.user_name, shift_id);
}

Result<std::int64_t> insert_shift(Db& db, const Actor& actor, std::int64_t opening_float) {
  TRY(db.exec("INSERT INTO shifts (device, opened_at, opened_by, opening_float) "
              "VALUES (?1, ?2, ?3, ?4)",
              actor.device, time::now_rfc3339(), actor.user_name, opening_float));
  // Read before the audit and treasury calls, since a later insert on this connection would
  // replace the value.
  const std::int64_t id = db.last_insert_rowid();
  TRY(audit::record(db, actor, "shift.opened", "shift", std::to_string(id),
                    nlohmann::json{{"opening_float", opening_float}}));
  TRY(treasury::move_opening_float(db, actor, id, opening_float));
  TRY(claim_drawer(db, actor, id));
  return id;
}

Result<DrawerShift> open_shift(Db& db, const Actor& actor, const OpenInput& in) {
  std::int64_t opening_float = 0;
  // Blanks alone count as no entry and give 0 without reaching the amount parser.
  const std::string_view typed = text::trim(in.opening_float);
  if (!typed.empty()) {
    std::vector<FieldError> fields;
    auto v = error::collect_field(
        fields, "opening_float",
        money::parse_amount_field(typed, "opening_float", "الفلوس اللي في الدرج"));
    TRY(error::check_fields(fields));
    opening_float = *v;
  }
  std::int64_t id = 0;
  {
    // The look for an open shift and the insert share one transaction, so the answer still holds
    // when the row is written and a failed step leaves no half-opened shift.
    TRY(Tx tx, db.begin());
    TRY(auto open, open_shift_of_device(db, actor.device));
    if (open) return fail(CoreError::conflict("فيه وردية مفتوحة على الجهاز ده بالفعل. اقفلها الأول."));
    TRY(id, insert_shift(db, actor, opening_float));
    TRY(tx.commit());
  }
  return shift_by_id(db, id);
}

Result<std::int64_t> ensure_open_shift(Db& db, const Actor& actor) {
  TRY(auto open, open_shift_of_device(db, actor.device));
  if (!open) return insert_shift(db, actor, 0);
  TRY(claim_drawer(db, actor, open->id));
  return open->id;
}

Result<std::optional<std::int64_t>> shift_for(Db& db, const Actor& actor, MoneySource source) {
  // A source other than the drawer returns before ensure_open_shift, so it neither opens a shift
  // nor claims the drawer.
  if (source != MoneySource::Drawer) return std::optional<std::int64_t>();
  TRY(auto id, ensure_open_shift(db, actor));
  return std::optional<std::int64_t>(id);
}

Result<DrawerStatus> drawer_status(Db& db, const Actor& actor) {
  TRY(auto sales, settings::load_sales_settings(db));
  TRY(auto open, open_shift_of_device(db, actor.device));
  DrawerStatus s;
  s.handover_on = sales.drawer_handover;
  s.shift_open = open.has_value();
  if (s.handover_on && s.shift_open) {
    TRY(Holder h, drawer_holder(db, open->id));
    s.holder_id = h.id;
    s.holder_name = h.name;
    // With nobody holding the drawer both flags stay false; with holder 7, user 7 gets mine and
    // user 9 gets must_receive.
    s.mine = h.id && *h.id == actor.user_id;
    s.must_receive = h.id && *h.id != actor.user_id;
  }
  return s;
}

}  // namespace tarvo::shifts
