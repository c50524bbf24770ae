/*
 * Decides whether an actor holds a permission; the other functions here all go through is_granted.
 * The owner passes before any read. For others an owner-only permission is refused first, then an
 * override row decides, then the role default. A failed read comes back as an error, not as a
 * refusal.
 */
#include "core/shop/rights.h"

namespace tarvo::permissions {

Result<bool> is_granted(Db& db, const Actor& actor, Permission p) {
  if (actor.role == Role::Owner) return true;
  TRY(Stmt st, db.cached(
      "SELECT granted FROM user_permission_overrides WHERE user_id = ?1 AND permission = ?2"));
  TRY(st.bind(actor.user_id, key(p)));
  TRY(bool row, st.next());
  // The row is read before the owner-only test so a failing read still
  // fails the check, as for every other permission.
  std::optional<bool> override_row;
  // Only a stored 1 grants; any other value revokes, even the role default.
  if (row) override_row = st.i64(0) == 1;
  if (owner_only(p)) return false;
  if (override_row) return *override_row;
  return p == Permission::ReceiveCustomerPayments;
}

Status require(Db& db, const Actor& actor, Permission p) {
  TRY(bool ok, is_granted(db, actor, p));
  if (!ok) return fail(CoreError::permission_denied(p));
  return {};
}

Status require_either(Db& db, const Actor& actor, Permission first, Permission second) {
  TRY(bool a, is_granted(db, actor, first));
  // The second permission is looked up only when the first is not held.
  if (a) return {};
  TRY(bool b, is_granted(db, actor, second));
  if (!b) return fail(CoreError::permission_denied(first));
  return {};
}

Result<std::vector<Permission>> granted_list(Db& db, const Actor& actor) {
  std::vector<Permission> out;
  for (Permission p : all()) {
    TRY(bool ok, is_granted(db, actor, p));
    if (ok) out.push_back(p);
  }
  return out;
}

}  // namespace tarvo::permissions
