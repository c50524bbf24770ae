/*
 * Reads and changes the rows of `users` and `user_permission_overrides`, and turns them into the
 * views the users page and the sign-in list show. The account changes run in one order: check the
 * right and the target, collect the field errors, then write the row and its audit entry in one
 * transaction, and after the commit read the view afresh. An early return before `commit`
 * therefore leaves neither the change nor its entry. A stored permission row is never taken as
 * final: `granted_with` weighs it against the role for the single view and the whole page alike.
 * The two prepare functions walk the checks of their writes ahead on a reader and report nothing.
 */
#include "core/people/users.h"

#include <openssl/crypto.h>

#include <map>
#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/base/time.h"
#include "core/people/auth.h"
#include "core/people/overrides.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"

namespace tarvo::users {
namespace {

using nlohmann::json;
using permissions::Permission;

constexpr std::string_view kNameEmpty = "اكتب اسم المستخدم.";
// The 60 in this text repeats the limit in `validate_name`; change the two together.
constexpr std::string_view kNameLong = "الاسم طويل أوي. خليه 60 حرف أو أقل.";
constexpr std::string_view kNameTaken = "فيه مستخدم بنفس الاسم. اختار اسم يفرّق بينهم (زي «منى ص»).";
constexpr std::string_view kOwnerStays = "مينفعش توقف صاحب المحل.";
constexpr std::string_view kOwnerPin =
    "صاحب المحل بيدخل بكلمة السر. رقم الموافقات بيتغير من الإعدادات.";
constexpr std::string_view kOwnerPermissions = "صاحب المحل معاه كل الصلاحيات.";
constexpr std::string_view kCurrentPinWrong = "الرقم السري الحالي غلط.";

// Text other than exactly "owner" reads as a cashier, so an unexpected stored role gets the lesser
// rights.
Role role_of(std::string_view text) { return text == "owner" ? Role::Owner : Role::Cashier; }

// Reads by position: the SELECTs in `get` and `list` must keep the order id, name, role, active.
User read_user(const Stmt& st) {
  return User{st.i64(0), st.text(1), role_of(st.text(2)), st.i64(3) == 1};
}

// The stored lock end while it lies in the future; none when it is missing,
// unreadable or past.
std::optional<std::string> live_lock(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  auto t = time::parse_rfc3339(*stored);
  // A lock that ends at this very moment already counts as past. A live one is returned as the
  // stored text, not formatted again.
  if (!t || t->utc <= time::now_utc()) return std::nullopt;
  return stored;
}

// The columns read_view_row reads; the permissions are filled in by the caller.
constexpr std::string_view kViewColumns =
    "id, name, role, active, password_hash, pin_hash, locked_until, created_at";

// The indexes follow `kViewColumns`, 4 being `password_hash` and 5 `pin_hash`; a column put in the
// middle shifts the ones after it here.
UserView read_view_row(const Stmt& st) {
  UserView v;
  v.id = st.i64(0);
  v.name = st.text(1);
  v.role = role_of(st.text(2));
  v.active = st.i64(3) == 1;
  // The owner signs in with a password and a cashier with a PIN, so each role looks only at its
  // own hash. A cashier with a password hash but no PIN hash shows as unable to sign in.
  v.can_sign_in = v.role == Role::Owner ? !st.is_null(4) : !st.is_null(5);
  v.locked_until = live_lock(st.opt_text(6));
  v.created_at = st.text(7);
  return v;
}

using Overrides = std::map<std::string, bool, std::less<>>;

// The permission rule over a user's override rows read at once: the owner
// holds everything; a cashier never an owner-only permission, else what the
// row says, else the role default (receive_customer_payments only).
std::vector<Permission> granted_with(Role role, const Overrides& rows) {
  std::vector<Permission> out;
  // Walking the full table rather than the rows gives the result in table order and passes over
  // stored keys that name no permission. A cashier with rows view_reports 1, edit_prices 1 and
  // receive_customer_payments 0 ends with edit_prices alone.
  for (Permission p : permissions::all()) {
    bool granted;
    // The branch order matters: owner-only is tested before the row is looked up, so a stored row
    // cannot grant such a permission to a cashier.
    if (role == Role::Owner) granted = true;
    else if (permissions::owner_only(p)) granted = false;
    else if (auto it = rows.find(permissions::key(p)); it != rows.end()) granted = it->second;
    else granted = p == Permission::ReceiveCustomerPayments;
    if (granted) out.push_back(p);
  }
  return out;
}

// Keeps the order of the list, and an empty list becomes [] rather than null, so the audit details
// have the same shape in both cases.
json keys_json(const std::vector<Permission>& list) {
  json a = json::array();
  for (Permission p : list) a.push_back(std::string(permissions::key(p)));
  return a;
}

// `rename`, `set_active`, `unlock` and `set_permissions` call this before looking the id up, so a
// caller without the right gets the same answer whether or not the user exists.
Status need_manage_users(Db& db, const Actor& actor) {
  return permissions::require(db, actor, Permission::ManageUsers);
}

// Called while the caller's transaction is open: when the entry cannot be written, the caller
// returns before its commit and the change is undone with it.
Status audit_user(Db& db, const Actor& actor, std::string_view action, std::int64_t id,
                  const json& details) {
  TRY(audit::record(db, actor, action, "user", std::to_string(id), details));
  return {};
}

}  // namespace

// A stopped owner row is passed over, and among several active ones the lowest id wins.
Result<std::optional<std::int64_t>> owner_id(Db& db) {
  return db.one<std::int64_t>(
      "SELECT id FROM users WHERE role = 'owner' AND active = 1 ORDER BY id LIMIT 1");
}

Result<std::int64_t> ensure_owner(Db& db) {
  TRY(auto id, owner_id(db));
  if (id) return *id;
  return insert(db, kOwnerDefaultName, Role::Owner);
}

// Returns stopped users too; a caller that needs an active one has to test `active`, as
// `require_active` does.
Result<User> get(Db& db, std::int64_t id) {
  TRY(Stmt st, db.cached("SELECT id, name, role, active FROM users WHERE id = ?1"));
  TRY(st.bind(id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kNoSuchUser)));
  return read_user(st);
}

Result<std::vector<User>> list(Db& db) {
  std::vector<User> out;
  // In SQLite the comparison gives 0 or 1, so the owner (0) sorts before the cashiers (1).
  TRY(db.each("SELECT id, name, role, active FROM users ORDER BY role = 'cashier', id",
              [&](const Stmt& st) { out.push_back(read_user(st)); }));
  return out;
}

Result<UserView> view(Db& db, std::int64_t id) {
  TRY(Stmt st,
      db.prepare("SELECT " + std::string(kViewColumns) + " FROM users WHERE id = ?1"));
  TRY(st.bind(id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kNoSuchUser)));
  UserView v = read_view_row(st);
  Overrides rows;
  // The owner's rows are not read, since `granted_with` gives that role everything without looking
  // at them.
  if (v.role != Role::Owner) {
    TRY(db.each("SELECT permission, granted FROM user_permission_overrides WHERE user_id = ?1",
                [&](const Stmt& r) { rows[r.text(0)] = r.i64(1) == 1; }, id));
  }
  v.permissions = granted_with(v.role, rows);
  return v;
}

Result<std::vector<UserView>> list_for_admin(Db& db, const Actor& actor) {
  TRY(need_manage_users(db, actor));
  // Two queries for the whole page instead of one per user and permission.
  std::map<std::int64_t, Overrides> rows;
  TRY(db.each("SELECT user_id, permission, granted FROM user_permission_overrides",
              [&](const Stmt& r) { rows[r.i64(0)][r.text(1)] = r.i64(2) == 1; }));
  std::vector<UserView> out;
  // Stands in for a user with no override rows, who then gets the role defaults.
  static const Overrides kNone;
  TRY(db.each(
      "SELECT " + std::string(kViewColumns) + " FROM users ORDER BY role = 'cashier', id",
      [&](const Stmt& st) {
        UserView v = read_view_row(st);
        auto it = rows.find(v.id);
        v.permissions = granted_with(v.role, it == rows.end() ? kNone : it->second);
        out.push_back(std::move(v));
      }));
  return out;
}

Result<std::vector<SignInListEntry>> list_for_sign_in(Db& db) {
  std::vector<SignInListEntry> out;
  // The hashes are reduced to 0 or 1 inside the query, so the hash text itself is not fetched for
  // a list shown before sign-in.
  TRY(db.each(
      "SELECT id, name, role, password_hash IS NOT NULL, pin_hash IS NOT NULL, locked_until "
      "FROM users WHERE active = 1 ORDER BY role = 'cashier', id",
      [&](const Stmt& st) {
        SignInListEntry e;
        e.id = st.i64(0);
        e.name = st.text(1);
        e.role = role_of(st.text(2));
        e.can_sign_in = e.role == Role::Owner ? st.i64(3) == 1 : st.i64(4) == 1;
        e.locked_until = live_lock(st.opt_text(5));
        out.push_back(std::move(e));
      }));
  return out;
}

Result<std::string> validate_name(std::string_view name) {
  // Cleaning comes first, so a name of spaces only is reported as empty and the length is that of
  // the name as it will be stored.
  std::string t = text::clean_name(name);
  if (t.empty()) return fail(error::validation_field_str("name", kNameEmpty));
  // Counts code points, not bytes: sixty Arabic letters take 120 bytes in UTF-8 and still pass.
  if (text::code_points(t) > 60) return fail(error::validation_field_str("name", kNameLong));
  return t;
}

// Two kinds of failure stay apart: a database error is the failed Result, while a bad or taken
// name is an entry in `errors` with an empty optional. Callers must pass `errors` through
// `check_fields` before they dereference the name.
Result<std::optional<std::string>> check_name(Db& db, std::vector<FieldError>& errors,
                                              std::string_view name,
                                              std::optional<std::int64_t> skip) {
  auto valid = validate_name(name);
  if (!valid) {
    for (const auto& f : valid.error().fields()) errors.push_back(f);
    return std::optional<std::string>();
  }
  std::string key = text::name_key(*valid);
  // The keys are computed here rather than in SQL, so the names are read and compared one by one.
  // `list` includes stopped users, whose names therefore stay taken.
  TRY(auto all, list(db));
  for (const auto& u : all) {
    // Lets a user be renamed to another spelling of the same name, which has the same key.
    if (skip && *skip == u.id) continue;
    if (text::name_key(u.name) == key) {
      error::push_field(errors, "name", kNameTaken);
      return std::optional<std::string>();
    }
  }
  return std::optional<std::string>(std::move(*valid));
}

// Checks the name's form only; a clash with another user is `check_name`'s part, which
// `create_cashier` runs beforehand.
Result<std::int64_t> insert(Db& db, std::string_view name, Role role) {
  TRY(std::string trimmed, validate_name(name));
  // The columns not named here take their schema defaults, so the new row has no password and no
  // PIN until a later update sets one.
  TRY(db.exec("INSERT INTO users (name, role, created_at) VALUES (?1, ?2, ?3)", trimmed,
              role_key(role), time::now_rfc3339()));
  return db.last_insert_rowid();
}

Result<UserView> create_cashier(Db& db, const Actor& actor, const NewCashier& in) {
  TRY(need_manage_users(db, actor));
  std::vector<FieldError> errors;
  // The name and the PIN are both checked before `check_fields` returns, so one answer carries the
  // problems of both. Past that call both optionals hold a value.
  TRY(auto name, check_name(db, errors, in.name, std::nullopt));
  TRY(auto pin, auth::check_pin(db, errors, "pin", in.pin, in.pin_confirm, true, std::nullopt));
  TRY(error::check_fields(errors));
  // Hash before the transaction: the Argon2 run holds no write lock.
  TRY(std::string hash, auth::hash_secret(*pin));
  // The row, its PIN hash and the audit entry are committed together, so a failure between them
  // leaves no cashier without a PIN.
  TRY(auto tx, db.begin());
  TRY(std::int64_t id, insert(db, *name, Role::Cashier));
  TRY(db.exec("UPDATE users SET pin_hash = ?1, updated_at = ?2 WHERE id = ?3", hash,
              time::now_rfc3339(), id));
  TRY(audit_user(db, actor, "user.created", id, json{{"name", *name}, {"role", "cashier"}}));
  TRY(tx.commit());
  return view(db, id);
}

Result<UserView> rename(Db& db, const Actor& actor, std::int64_t id, std::string_view name) {
  TRY(need_manage_users(db, actor));
  TRY(User user, get(db, id));
  std::vector<FieldError> errors;
  TRY(auto trimmed, check_name(db, errors, name, id));
  TRY(error::check_fields(errors));
  TRY(auto tx, db.begin());
  TRY(db.exec("UPDATE users SET name = ?1, updated_at = ?2 WHERE id = ?3", *trimmed,
              time::now_rfc3339(), id));
  // `user` was read before the update, so it still holds the old name for "from".
  TRY(audit_user(db, actor, "user.renamed", id, json{{"from", user.name}, {"to", *trimmed}}));
  TRY(tx.commit());
  return view(db, id);
}

Result<UserView> set_active(Db& db, const Actor& actor, std::int64_t id, bool active) {
  TRY(need_manage_users(db, actor));
  TRY(User user, get(db, id));
  // Refuses the owner for either value of `active`, not only for stopping.
  if (user.role == Role::Owner) return fail(CoreError::conflict(std::string(kOwnerStays)));
  TRY(auto tx, db.begin());
  TRY(db.exec("UPDATE users SET active = ?1, updated_at = ?2 WHERE id = ?3", active ? 1 : 0,
              time::now_rfc3339(), id));
  TRY(audit_user(db, actor, active ? "user.activated" : "user.deactivated", id,
                 json{{"name", user.name}}));
  TRY(tx.commit());
  return view(db, id);
}

Result<UserView> unlock(Db& db, const Actor& actor, std::int64_t id) {
  TRY(need_manage_users(db, actor));
  TRY(User user, get(db, id));
  TRY(auto tx, db.begin());
  // The count is cleared along with the lock, so wrong attempts from before the unlock do not add
  // to later ones.
  TRY(db.exec("UPDATE users SET failed_attempts = 0, locked_until = NULL WHERE id = ?1", id));
  TRY(audit_user(db, actor, "user.unlocked", id, json{{"name", user.name}}));
  TRY(tx.commit());
  return view(db, id);
}

// Who is acting picks the path. For another user's PIN the caller needs the right and `in.current`
// is not read; for the own PIN the current one must match first. Both paths meet at
// `check_fields`, then hash and store.
Result<UserView> set_pin(Db& db, const Actor& actor, std::int64_t id, const PinInput& in) {
  TRY(User user, get(db, id));
  // Comes before the split below, so the own-PIN path is reached by cashiers only.
  if (user.role == Role::Owner) return fail(CoreError::conflict(std::string(kOwnerPin)));
  const bool own = actor.user_id == id;
  std::vector<FieldError> errors;
  std::optional<std::string> pin;
  if (!own) {
    TRY(need_manage_users(db, actor));
    TRY(pin, auth::check_pin(db, errors, "pin", in.pin, in.pin_confirm, true, id));
  } else {
    // Guessing the current PIN, or probing which PIN is the approvals PIN,
    // runs into the same lockouts as signing in and approving.
    TRY(auth::SignInUser me, auth::load_sign_in_user(db, id));
    // Both locks are tested before any PIN is compared, so while either runs even the right
    // current PIN is refused.
    TRY(auth::check_not_locked(me));
    TRY(overrides::check_not_locked(db));
    std::string current = auth::normalize_pin(in.current);
    // A cashier with no stored PIN cannot pass here, whatever is typed, and needs the owner to set
    // one.
    bool current_ok = me.pin_hash && auth::verify_secret(current, *me.pin_hash);
    if (!current_ok) {
      // The transaction of this function opens only after `check_fields`, so the refusal there
      // does not take this count back.
      TRY(auth::record_failure(db, me, actor.device, "pin"));
      // `pin` stays empty on this branch. This entry makes `check_fields` return before `*pin` is
      // read, so it must not become conditional.
      error::push_field(errors, "current", kCurrentPinWrong);
      // Without the current PIN the caller learns nothing about other PINs.
      std::string p = auth::normalize_pin(in.pin);
      if (auto problem = auth::pin_problem(p)) error::push_field(errors, "pin", *problem);
      else if (auth::normalize_pin(in.pin_confirm) != p)
        error::push_field(errors, "pin_confirm", "الرقم السري والتأكيد مش زي بعض.");
    } else {
      bool clashed = false;
      TRY(pin, auth::check_pin(db, errors, "pin", in.pin, in.pin_confirm, true, id, &clashed));
      // The new PIN matched the approvals PIN. That tells the cashier what it is, so it is counted
      // as a wrong approval try although the current PIN was right.
      if (clashed) TRY(overrides::record_pin_failure(db, actor));
    }
  }
  TRY(error::check_fields(errors));
  TRY(std::string hash, auth::hash_secret(*pin));
  TRY(auto tx, db.begin());
  // A new PIN also ends a running sign-in lock, in the same statement, so the user can sign in
  // with it at once.
  TRY(db.exec(
      "UPDATE users SET pin_hash = ?1, failed_attempts = 0, locked_until = NULL, updated_at = ?2 "
      "WHERE id = ?3",
      hash, time::now_rfc3339(), id));
  TRY(audit_user(db, actor, "user.pin_set", id, json{{"name", user.name}, {"own", own}}));
  TRY(tx.commit());
  return view(db, id);
}

void prepare_create_cashier(Db& reader, const Actor& actor, const NewCashier& in) {
  // A failed check just returns: `create_cashier` makes the checks again and is the one to report
  // them.
  if (!need_manage_users(reader, actor)) return;
  auth::prepare_new_pin(reader, in.pin, in.pin_confirm, true, std::nullopt);
}

// Follows the order of checks in `set_pin`; keep the two in step. A wrong current PIN is not
// counted here, because `set_pin` meets it again and counts it, so one wrong try counts once.
void prepare_set_pin(Db& reader, const Actor& actor, std::int64_t id, const PinInput& in) {
  auto user = get(reader, id);
  if (!user || user->role == Role::Owner) return;
  if (actor.user_id != id) {
    if (!need_manage_users(reader, actor)) return;
  } else {
    auto me = auth::load_sign_in_user(reader, id);
    if (!me || !auth::check_not_locked(*me) || !overrides::check_not_locked(reader)) return;
    std::string current = auth::normalize_pin(in.current);
    const bool current_ok = me->pin_hash && auth::verify_secret(current, *me->pin_hash);
    // Wipes the plain PIN before either way out. Unlike a `memset` on a string about to die, this
    // call is not dropped by the optimizer.
    OPENSSL_cleanse(current.data(), current.size());
    if (!current_ok) return;
  }
  auth::prepare_new_pin(reader, in.pin, in.pin_confirm, true, id);
}

Result<UserView> set_permissions(Db& db, const Actor& actor, std::int64_t id,
                                 const std::vector<Permission>& list) {
  TRY(need_manage_users(db, actor));
  TRY(User user, get(db, id));
  if (user.role == Role::Owner) return fail(CoreError::conflict(std::string(kOwnerPermissions)));
  // One owner-only key refuses the whole list before anything is written, so the other permissions
  // in it are not applied either.
  for (Permission p : list) {
    if (permissions::owner_only(p))
      return fail(error::validation_field(
          "permissions", "الصلاحية دي لصاحب المحل بس (" + std::string(permissions::key(p)) + ")."));
  }
  // Holds the permissions in effect, role defaults included, rather than the stored rows; it must
  // be read before the DELETE.
  TRY(UserView before, view(db, id));
  TRY(auto tx, db.begin());
  TRY(db.exec("DELETE FROM user_permission_overrides WHERE user_id = ?1", id));
  TRY(Stmt ins, db.prepare(
                    "INSERT INTO user_permission_overrides (user_id, permission, granted) "
                    "VALUES (?1, ?2, ?3)"));
  // Writes a row for each permission a cashier may hold, refused ones with 0. Without the 0 row a
  // withdrawn receive_customer_payments would come back through the role default.
  for (Permission p : permissions::all()) {
    if (permissions::owner_only(p)) continue;
    bool granted = std::find(list.begin(), list.end(), p) != list.end();
    // SQLite refuses to bind new values to a statement that has run and was not reset.
    ins.reset();
    TRY(ins.bind(id, permissions::key(p), granted ? 1 : 0));
    TRY(ins.run());
  }
  // The comparison goes by order and length: `before` is in table order with no repeats, so a list
  // naming edit_prices twice stores one row yet is recorded as a change. The rows are rewritten
  // even when no entry is made.
  if (before.permissions != list) {
    TRY(audit_user(db, actor, "user.permissions", id,
                   json{{"name", user.name},
                        {"before", keys_json(before.permissions)},
                        {"after", keys_json(list)}}));
  }
  TRY(tx.commit());
  return view(db, id);
}

// Takes the name and role from the row as it is now. An unknown id gives not found, a stopped user
// a conflict.
Result<Actor> require_active(Db& db, std::int64_t id, std::string_view device) {
  TRY(User user, get(db, id));
  if (!user.active) return fail(CoreError::conflict(std::string(kUserStopped)));
  return Actor{user.id, user.name, user.role, std::string(device)};
}

}  // namespace tarvo::users
