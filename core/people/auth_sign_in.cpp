// Sign-in with the owner's password or a cashier's PIN, the per-user
// lockout after wrong secrets, and the sign-out records.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/base/text.h"
#include "core/base/time.h"
#include "core/people/auth.h"
#include "core/people/users.h"
#include "core/shop/audit.h"

namespace tarvo::auth {
namespace {

using nlohmann::json;

constexpr std::string_view kOwnerNoPassword =
    "لسه ما اتعملتش كلمة سر لصاحب المحل. افتح البرنامج على الجهاز الرئيسي.";

}  // namespace

Result<SignInUser> load_sign_in_user(Db& db, std::int64_t id) {
  // The column order here must match the indexes read below.
  TRY(Stmt st, db.prepare(
                   "SELECT id, name, role, active, password_hash, pin_hash, failed_attempts, "
                   "locked_until FROM users WHERE id = ?1"));
  TRY(st.bind(id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(users::kNoSuchUser)));
  SignInUser u;
  u.id = st.i64(0);
  u.name = st.text(1);
  // Any role text other than "owner" loads as Cashier, so an unexpected value does not grant the
  // owner's role.
  u.role = st.text(2) == "owner" ? Role::Owner : Role::Cashier;
  u.active = st.i64(3) == 1;
  u.password_hash = st.opt_text(4);
  u.pin_hash = st.opt_text(5);
  u.failed_attempts = st.i64(6);
  u.locked_until = st.opt_text(7);
  return u;
}

// Passes when there is no lock time, when it cannot be parsed, and when it has been reached. An
// expired lock stays in the row until a successful sign-in clears it or a new lock replaces it.
Status check_not_locked(const SignInUser& user) {
  if (!user.locked_until) return {};
  auto until = time::parse_rfc3339(*user.locked_until);
  if (!until) return {};
  auto left = until->utc - time::now_utc();
  if (left <= decltype(left)::zero()) return {};
  std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(left).count();
  // Never "0 minutes" in the last second of a lock.
  std::int64_t minutes = std::max<std::int64_t>(1, (seconds + 59) / 60);
  return fail(CoreError::conflict("اتكتب رقم سري غلط " + std::to_string(kLockAfter) +
                                  " مرات. الدخول باسم " + user.name + " واقف " +
                                  std::to_string(minutes) + " دقيقة. استنى وجرّب تاني."));
}

Actor actor_for(const SignInUser& user, std::string_view device) {
  return Actor{user.id, user.name, user.role, std::string(device)};
}

namespace {

// Counts one failure from user.failed_attempts, so the caller must pass a freshly loaded row or
// failures written since are lost. The row update and its audit entry share one transaction, so
// neither is stored without the other.
Status write_failure(Db& db, const SignInUser& user, std::string_view device,
                     std::string_view field) {
  std::int64_t attempt = user.failed_attempts + 1;
  Actor actor = actor_for(user, device);
  CommitsApart apart(db);
  TRY(auto tx, db.begin());
  if (attempt >= kLockAfter) {
    // Cut to whole milliseconds before being formatted as the stored timestamp.
    auto until = std::chrono::floor<std::chrono::milliseconds>(time::now_utc()) +
                 std::chrono::seconds(kLockSeconds);
    // The count goes back to 0 as the lock is set, so the first wrong secret after the lock is
    // attempt 1 again.
    TRY(db.exec("UPDATE users SET failed_attempts = 0, locked_until = ?1 WHERE id = ?2",
                time::format_timestamp(until), user.id));
    TRY(audit::record(db, actor, "auth.locked", "user", std::to_string(user.id),
                      json{{"what", field}, {"minutes", kLockSeconds / 60}}));
  } else {
    TRY(db.exec("UPDATE users SET failed_attempts = ?1 WHERE id = ?2", attempt, user.id));
    TRY(audit::record(db, actor, "auth.failed", "user", std::to_string(user.id),
                      json{{"what", field}, {"attempt", attempt}}));
  }
  return tx.commit();
}

}  // namespace

// Within a transaction, success means only that the count has been scheduled; if it fails later,
// that is logged and does not reach the caller.
Status record_failure(Db& db, const SignInUser& user, std::string_view device,
                      std::string_view field) {
  if (!db.in_transaction()) return write_failure(db, user, device, field);
  // Inside a caller's transaction the count would roll back with it; count
  // on the row as it stands once that transaction has ended.
  db.after_transaction([id = user.id, device = std::string(device), field = std::string(field)](Db& d) {
    auto fresh = load_sign_in_user(d, id);
    Status counted = fresh ? write_failure(d, *fresh, device, field) : Status(fail(fresh.error()));
    if (!counted)
      spdlog::error("sign-in: a failed attempt went uncounted: {}", error::diagnostic(counted.error()));
  });
  return {};
}

namespace {

// Refusals that hold for the user's row whatever the secret.
Result<SignInAttempt> attempt_for(SignInUser user, std::string_view secret) {
  // The order decides which refusal is heard: stopped, then locked, then no secret set. None of
  // them counts as a failed attempt, because the secret has not been looked at yet.
  if (!user.active) return fail(CoreError::conflict(std::string(users::kUserStopped)));
  TRY(check_not_locked(user));
  SignInAttempt a;
  if (user.role == Role::Cashier) {
    if (!user.pin_hash)
      return fail(CoreError::conflict("لسه ما اتعملش رقم سري لـ " + user.name +
                                      ". اطلب من صاحب المحل يعمله من «المستخدمين»."));
    // Stored PINs are hashes of the normalised form, so the typed one needs the same treatment to
    // match.
    a.typed = normalize_pin(secret);
    a.stored = *user.pin_hash;
    a.field = "pin";
  } else {
    if (!user.password_hash) return fail(CoreError::conflict(std::string(kOwnerNoPassword)));
    a.typed = std::string(secret);  // a password is used exactly as typed
    a.stored = *user.password_hash;
    a.field = "password";
  }
  // Moved last, since the branches above still read from user.
  a.user = std::move(user);
  return a;
}

}  // namespace

// Reads the row and picks the stored hash, but verifies nothing and writes nothing. The caller
// verifies typed against stored, then passes the answer to end_sign_in, so the hash check can run
// between the two database steps.
Result<SignInAttempt> begin_sign_in(Db& db, std::int64_t user_id, std::string_view secret) {
  TRY(SignInUser user, load_sign_in_user(db, user_id));
  return attempt_for(std::move(user), secret);
}

Result<Actor> end_sign_in(Db& db, const SignInAttempt& attempt, bool verified, std::string_view device) {
  // The row as it stands now: the counts of attempts that ended meanwhile,
  // a lock they set, a secret changed since the check.
  TRY(SignInUser fresh, load_sign_in_user(db, attempt.user.id));
  TRY(SignInAttempt now, attempt_for(std::move(fresh), attempt.typed));
  // The caller's answer was about the old hash. If the hash has changed, it is worked out again,
  // which can turn a yes into a no and the reverse.
  if (now.stored != attempt.stored) verified = verify_secret(now.typed, now.stored);
  const SignInUser& user = now.user;
  if (verified) {
    Actor actor = actor_for(user, device);
    // Clearing the counters and writing the audit entry commit together, and the Actor is returned
    // only after that commit.
    TRY(auto tx, db.begin());
    TRY(db.exec("UPDATE users SET failed_attempts = 0, locked_until = NULL WHERE id = ?1", user.id));
    TRY(audit::record(db, actor, "auth.sign_in", "user", std::to_string(user.id), json::object()));
    TRY(tx.commit());
    return actor;
  }
  const std::string& field = now.field;
  // If the failure cannot be recorded, that error is returned in place of the wrong-secret
  // message.
  TRY(record_failure(db, user, device, field));
  // user holds the count from before this failure, hence the extra 1. With a limit of 5, a count
  // of 0 leaves 4 tries; a count of 4 leaves 0, the same attempt on which write_failure sets the
  // lock.
  std::int64_t remaining = kLockAfter - 1 - user.failed_attempts;
  if (remaining > 0) {
    std::string msg = user.role == Role::Cashier ? "الرقم السري غلط. فاضل " : "كلمة السر غلط. فاضل ";
    return fail(error::validation_field(field, msg + std::to_string(remaining) + " محاولات."));
  }
  return fail(error::validation_field(field, "غلط. الدخول باسم " + user.name + " وقف " +
                                                 std::to_string(kLockSeconds / 60) + " دقايق."));
}

// The three steps in one call, for callers that need not separate the hash check from the database
// work.
Result<Actor> sign_in(Db& db, std::int64_t user_id, std::string_view secret,
                      std::string_view device) {
  TRY(SignInAttempt attempt, begin_sign_in(db, user_id, secret));
  const bool verified = verify_secret(attempt.typed, attempt.stored);
  return end_sign_in(db, attempt, verified, device);
}

// Does lookups of a sign-in early on the reader and drops the results, errors included. Nothing
// depends on it: end_sign_in loads the row again.
void read_ahead_sign_in(Db& reader, std::int64_t user_id, std::string_view device) {
  (void)users::owner_id(reader);
  (void)load_sign_in_user(reader, user_id);
  audit::read_ahead_record(reader, user_id, device, "auth.sign_in");
}

// Can write as well as read: ensure_owner adds the owner row when there is none.
Result<bool> owner_needs_setup(Db& db) {
  TRY(std::int64_t id, users::ensure_owner(db));
  TRY(SignInUser owner, load_sign_in_user(db, id));
  return !owner.password_hash.has_value();
}

// The flag changes only the action name, which keeps automatic locks and deliberate sign-outs
// apart in the audit log.
Status record_sign_out(Db& db, const Actor& actor, bool automatic) {
  TRY(audit::record(db, actor, automatic ? "auth.auto_lock" : "auth.sign_out", "user",
                    std::to_string(actor.user_id), json::object()));
  return {};
}

}  // namespace tarvo::auth
