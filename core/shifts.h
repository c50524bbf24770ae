// core/shifts.h
//
// Drawer shifts: every device's cash drawer is accounted in shifts, one
// open at a time per device (a partial unique index keeps that). Every
// operation that moves drawer money first calls `ensure_open_shift` inside
// its own transaction and stores the id it gets as the row's shift_id; a
// HandoverRequired failure makes the caller roll back, which also undoes a
// shift opened on the way. With the setting shifts.drawer_handover on, the
// shift remembers who holds the drawer and only that user moves its money.
//
// Nothing here checks a permission or begins a transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/actor.h"
#include "core/error.h"
#include "core/sqlite.h"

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

// The device's open shift, or none.
Result<std::optional<DrawerShift>> open_shift_of_device(Db& db, std::string_view device);

// Opens a shift with the float (no look for an open one: callers do that),
// records "shift.opened", takes the float out of the treasury and applies
// the holder rule. Returns the new id.
Result<std::int64_t> insert_shift(Db& db, const Actor& actor, std::int64_t opening_float);

// The holder rule: with handover on, an unheld drawer becomes the actor's,
// a drawer held by another user fails with HandoverRequired.
Status claim_drawer(Db& db, const Actor& actor, std::int64_t shift_id);

// The id of the actor's device's open shift, opening one with float 0 when
// there is none; applies the holder rule.
Result<std::int64_t> ensure_open_shift(Db& db, const Actor& actor);

}  // namespace tarvo::shifts
