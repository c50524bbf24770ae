// The owner's key envelope: a random data key sealed once under a key
// derived from the password and once under a key derived from the recovery
// code. Set-up, password change and reset, recovery-code renewal, and the
// unwrapping that backups use.
//
// Every Argon2 run (derivation and hashing) happens before the write
// transaction opens; a wrong secret is counted on the owner's sign-in
// lockout, outside any transaction.
#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

#include "core/base/permissions.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/people/auth.h"
#include "core/people/backup_keys.h"
#include "core/people/devices.h"
#include "core/people/users.h"
#include "core/shop/audit.h"

namespace tarvo::auth {
namespace {

using nlohmann::json;

constexpr std::string_view kAlreadySetUp = "كلمة سر صاحب المحل معمولة بالفعل. ادخل بيها.";
constexpr std::string_view kSetUpElsewhere =
    "كلمة سر صاحب المحل بتتعمل من الجهاز الرئيسي بس. افتح البرنامج على الجهاز الرئيسي.";
// Reset needs the main device too, while a password change or a code renewal can come from another
// device because it asks for the current password.
constexpr std::string_view kResetElsewhere =
    "استرجاع كلمة السر بيتعمل من الجهاز الرئيسي بس. افتح البرنامج على الجهاز الرئيسي.";
constexpr std::string_view kNoKeys = "مفاتيح صاحب المحل مش موجودة. اعمل كلمة السر الأول.";
constexpr std::string_view kWrongPassword = "كلمة السر غلط.";
constexpr std::string_view kCurrentEmpty = "اكتب كلمة السر الحالية.";
constexpr std::string_view kCurrentWrong = "كلمة السر الحالية غلط.";
// 24 characters in 6 groups of 4, so 29 with the 5 hyphens. This message is about the shape of the
// code, and kCodeWrong is for a well-formed code that does not open the envelope.
constexpr std::string_view kCodeForm = "كود الاسترجاع 24 حرف ورقم، مكتوبين في 6 مجموعات.";
constexpr std::string_view kCodeWrong = "كود الاسترجاع غلط. اتأكد إنك كاتبه زي الورقة بالظبط.";

// Wipes a key when it goes out of scope.
struct KeyGuard {
  // A reference, so the guard must be declared after the key it wipes. It is then destroyed first,
  // while the key still exists, and it wipes that one object, not copies made from it.
  Key& key;
  ~KeyGuard() { OPENSSL_cleanse(key.data(), key.size()); }
};

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  text::hex_lower(bytes, out);
  return out;
}

Status need_owner(const Actor& actor) {
  if (actor.role != Role::Owner)
    return fail(CoreError::permission_denied(permissions::Permission::ManageUsers));
  return {};
}

Status need_main_device(std::string_view device, std::string_view message) {
  if (device != devices::kMainDeviceName) return fail(CoreError::conflict(std::string(message)));
  return {};
}

// Turns the bytes returned by open() into a fixed-size key. The optional must hold a value, since
// callers test it before moving it in. Both paths wipe the plain bytes, and a length other than 32
// is an internal error, not a wrong password, so it is not counted against the owner.
Result<Key> key_from_plain(std::optional<Bytes> plain) {
  if (plain->size() != 32) {
    OPENSSL_cleanse(plain->data(), plain->size());
    return fail(CoreError::internal("bad data key"));
  }
  Key key{};
  std::copy(plain->begin(), plain->end(), key.begin());
  OPENSSL_cleanse(plain->data(), plain->size());
  return key;
}

// The data key under the password, counting nothing.
Result<Key> unwrap_password(Db& db, std::string_view password) {
  // Missing keys fail here with a Conflict, before any derivation. That keeps them apart from a
  // wrong password, which is the Validation error below, and callers count only the latter when
  // they test for that kind.
  TRY(OwnerKeys keys, load_envelope(db));
  TRY(Key kek, derive_key(password, keys.password_salt));
  KeyGuard wipe{kek};
  // The password is checked by whether the sealed key opens. The hash in users is not consulted.
  auto plain = open(kek, keys.data_key_password);
  if (!plain) return fail(error::validation_field_str("password", kWrongPassword));
  return key_from_plain(std::move(plain));
}

Result<SignInUser> load_owner(Db& db) {
  // ensure_owner may have to create the owner's row, so this is for the writing calls. The prepare
  // functions look the id up with users::owner_id instead.
  TRY(std::int64_t id, users::ensure_owner(db));
  return load_sign_in_user(db, id);
}

// The data key under the owner's password, with the owner's lockout: a
// locked owner is refused before the password is looked at, and a wrong one
// is counted as a wrong sign-in.
Result<Key> unwrap_password_counted(Db& db, const SignInUser& owner, std::string_view device,
                                    std::string_view password) {
  // Checked against the row the caller loaded, so load the owner just before the call. While the
  // lock holds, even the right password is refused and no attempt is added.
  TRY(check_not_locked(owner));
  // Kept as a Result and not unwrapped with TRY, because the failure has to be recorded before it
  // is returned.
  auto key = unwrap_password(db, password);
  if (!key && key.error().is(ErrorKind::Validation))
    TRY(record_failure(db, owner, device, "password"));
  // A right password ends the run of wrong ones, as a sign-in does.
  if (key && owner.failed_attempts != 0)
    TRY(db.exec("UPDATE users SET failed_attempts = 0 WHERE id = ?1", owner.id));
  // The caller gets the error as unwrap_password made it, with the field named "password". A form
  // that uses another field name has to translate it.
  return key;
}

}  // namespace

Result<OwnerKeys> load_envelope(Db& db) {
  // The column order must match the field order of OwnerKeys, because the four blobs are passed by
  // position below. Swapping two would pair a salt with the wrong sealed key and neither secret
  // would open it.
  TRY(Stmt st, db.prepare(
                   "SELECT password_salt, data_key_password, recovery_salt, data_key_recovery "
                   "FROM owner_keys WHERE id = 1"));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::conflict(std::string(kNoKeys)));
  return OwnerKeys{st.blob(0), st.blob(1), st.blob(2), st.blob(3)};
}

// Creates the table's single row with empty blobs, so that the two UPDATE statements that fill it
// have a row to match. OR REPLACE discards whatever row 1 held. Run it only inside the transaction
// that also writes both wraps, or the envelope is left without a usable key.
Status insert_owner_keys_row(Db& db, std::string_view now) {
  return db.exec(
      "INSERT OR REPLACE INTO owner_keys (id, password_salt, data_key_password, recovery_salt, "
      "data_key_recovery, created_at, updated_at) VALUES (1, x'', x'', x'', x'', ?1, ?1)",
      now);
}

// Builds what a new password needs without touching the database: a salt, the data key sealed
// under the derived key, and the sign-in hash. It costs two slow runs, one in derive_key and one
// in hash_secret, so it belongs before db.begin().
Result<PasswordWrap> wrap_password(std::string_view password, const Key& data_key) {
  PasswordWrap w;
  TRY(w.salt, drawn_bytes("password salt", password, kSaltBytes));
  TRY(Key kek, derive_key(password, w.salt));
  KeyGuard wipe{kek};
  // Only the sealed copy changes with the password. The data key stays the same, so whatever is
  // sealed under it, such as the backup private key, still opens afterwards.
  TRY(w.wrapped, seal(kek, data_key));
  TRY(w.hash, hash_secret(password));
  return w;
}

// Expects the code in its grouped form, because check_recovery_code derives from the normalized
// text. A code passed here without its hyphens would give a different key and could not be matched
// later. No hash is made, since a code is checked by opening the wrap.
Result<RecoveryWrap> wrap_recovery_code(std::string_view grouped_code, const Key& data_key) {
  RecoveryWrap w;
  TRY(w.salt, drawn_bytes("recovery code salt", grouped_code, kSaltBytes));
  TRY(Key kek, derive_key(grouped_code, w.salt));
  KeyGuard wipe{kek};
  TRY(w.wrapped, seal(kek, data_key));
  return w;
}

// Writes the sign-in hash and the password wrap, which must come from the same password. Call it
// inside a transaction: if only one update landed, sign-in and unwrapping would accept different
// passwords. It also clears the failure count and the lock, so a reset or change starts the owner
// afresh.
Status set_owner_password(Db& db, std::int64_t owner_id, const PasswordWrap& wrap) {
  std::string now = time::now_rfc3339();
  TRY(db.exec(
      "UPDATE users SET password_hash = ?1, failed_attempts = 0, locked_until = NULL, "
      "updated_at = ?2 WHERE id = ?3",
      wrap.hash, now, owner_id));
  return db.exec(
      "UPDATE owner_keys SET password_salt = ?1, data_key_password = ?2, updated_at = ?3 "
      "WHERE id = 1",
      Blob{wrap.salt}, Blob{wrap.wrapped}, now);
}

// Replaces the recovery half of the row and leaves the password half alone. The earlier code stops
// working once this is committed, because its salt and sealed key are gone from the row.
Status wrap_with_recovery_code(Db& db, const RecoveryWrap& wrap) {
  return db.exec(
      "UPDATE owner_keys SET recovery_salt = ?1, data_key_recovery = ?2, updated_at = ?3 "
      "WHERE id = 1",
      Blob{wrap.salt}, Blob{wrap.wrapped}, time::now_rfc3339());
}

namespace {

// A new envelope's parts: the data key, the recovery code and their wraps.
struct NewEnvelope {
  Key data_key{};
  std::string code;
  PasswordWrap password;
  RecoveryWrap recovery;
  // Declaring the move constructor removes the implicit default one, so it is restored here. It
  // also rules out copying, which would leave more copies of the key and code in memory.
  NewEnvelope() = default;
  NewEnvelope(NewEnvelope&&) = default;
  // Also runs on a moved-from object, whose data_key still holds the bytes, because moving a
  // fixed-size key copies them. Each object therefore wipes its own copy.
  ~NewEnvelope() {
    OPENSSL_cleanse(data_key.data(), data_key.size());
    OPENSSL_cleanse(code.data(), code.size());
  }
};

Result<NewEnvelope> new_envelope(std::string_view password) {
  NewEnvelope e;
  // The data key is random and does not depend on the password or the code. That is why either
  // secret can be replaced later without resealing anything else.
  TRY(Bytes raw, drawn_bytes("data key", "", e.data_key.size()));
  std::copy(raw.begin(), raw.end(), e.data_key.begin());
  OPENSSL_cleanse(raw.data(), raw.size());
  TRY(e.code, new_recovery_code());
  TRY(e.password, wrap_password(password, e.data_key));
  // Both wraps seal the same data key, each under its own salt, so either secret recovers the same
  // 32 bytes.
  TRY(e.recovery, wrap_recovery_code(e.code, e.data_key));
  return e;
}

}  // namespace

// First set-up. The checks run from device to existing password to form fields, then the slow work
// is done, then everything is written in one transaction. The recovery code is returned in clear,
// while the database gets only its salt and the key sealed under it, so the caller must show it to
// the owner now.
Result<std::string> set_up_owner(Db& db, std::string_view password, std::string_view confirm,
                                 std::string_view device) {
  TRY(need_main_device(device, kSetUpElsewhere));
  TRY(SignInUser owner, load_owner(db));
  if (owner.password_hash) return fail(CoreError::conflict(std::string(kAlreadySetUp)));
  std::vector<FieldError> errors;
  check_password(errors, password, confirm);
  TRY(error::check_fields(errors));

  TRY(NewEnvelope e, new_envelope(password));

  TRY(auto tx, db.begin());
  // The row has to exist before the next two calls, which are plain updates on id 1.
  TRY(insert_owner_keys_row(db, time::now_rfc3339()));
  TRY(set_owner_password(db, owner.id, e.password));
  TRY(wrap_with_recovery_code(db, e.recovery));
  // Stored in the same transaction, so a shop cannot end up with an envelope but no backup key
  // pair.
  TRY(backup::store_key_pair(db, e.data_key));
  // Read again after the update, so the audit entry's actor is built from the owner's row as it
  // now stands.
  TRY(SignInUser fresh, load_sign_in_user(db, owner.id));
  TRY(audit::record(db, actor_for(fresh, device), "auth.owner_set_up", "user",
                    std::to_string(owner.id), json::object()));
  TRY(tx.commit());
  return e.code;
}

// Takes the current password, opens the data key with it and seals that same key under the new
// password. The recovery wrap is not written, so the paper code keeps working.
Result<EndSessions> change_password(Db& db, const Actor& actor, std::string_view current,
                                    std::string_view password, std::string_view confirm) {
  TRY(need_owner(actor));
  std::vector<FieldError> errors;
  // Field errors are gathered before anything is tried, so an empty current password is reported
  // together with a weak new one and is not counted as an attempt.
  if (current.empty()) error::push_field(errors, "current", kCurrentEmpty);
  check_password(errors, password, confirm);
  TRY(error::check_fields(errors));
  TRY(SignInUser owner, load_sign_in_user(db, actor.user_id));
  TRY(check_not_locked(owner));
  auto unwrapped = unwrap_password(db, current);
  if (!unwrapped) {
    // A Validation error here means the password did not open the key. Other kinds, such as
    // missing keys, say nothing about the password and are left uncounted.
    if (unwrapped.error().is(ErrorKind::Validation))
      TRY(record_failure(db, owner, actor.device, "password"));
    return fail(error::validation_field_str("current", kCurrentWrong));
  }
  Key data_key = *unwrapped;
  KeyGuard wipe{data_key};
  TRY(PasswordWrap pw, wrap_password(password, data_key));
  TRY(auto tx, db.begin());
  TRY(set_owner_password(db, actor.user_id, pw));
  TRY(audit::record(db, actor, "auth.password_changed", "user", std::to_string(actor.user_id),
                    json::object()));
  TRY(tx.commit());
  // Runs after the commit, so the exported file is built from the stored envelope and not from
  // changes that could still be dropped. Its outcome does not affect the result of the change.
  backup::export_keys_file(db);
  return EndSessions{actor.user_id, true};
}

// Replaces a forgotten password using the recovery code. Nobody is signed in, so the owner is
// looked up here and the device name takes the place of an actor.
Result<EndSessions> reset_with_recovery_code(Db& db, std::string_view code,
                                             std::string_view password, std::string_view confirm,
                                             std::string_view device) {
  TRY(need_main_device(device, kResetElsewhere));
  TRY(SignInUser owner, load_owner(db));
  TRY(check_not_locked(owner));
  std::vector<FieldError> errors;
  // Only the shape is tested here. A code such as "ABC" is refused as a field error before the
  // lockout count is touched, while a well-formed wrong one goes on to be counted.
  if (!normalize_recovery_code(code)) error::push_field(errors, "code", kCodeForm);
  check_password(errors, password, confirm);
  TRY(error::check_fields(errors));
  auto unwrapped = check_recovery_code(db, code);
  if (!unwrapped) {
    TRY(record_failure(db, owner, device, "recovery_code"));
    return fail(std::move(unwrapped).error());
  }
  Key data_key = *unwrapped;
  KeyGuard wipe{data_key};
  TRY(PasswordWrap pw, wrap_password(password, data_key));
  TRY(auto tx, db.begin());
  TRY(set_owner_password(db, owner.id, pw));
  TRY(SignInUser fresh, load_sign_in_user(db, owner.id));
  TRY(audit::record(db, actor_for(fresh, device), "auth.password_reset", "user",
                    std::to_string(owner.id), json::object()));
  TRY(tx.commit());
  backup::export_keys_file(db);
  return EndSessions{owner.id, false};
}

// Issues a new code after the owner confirms the password. Only the recovery wrap is rewritten, so
// the password and the data key stay as they were. The new code is returned in clear and is not
// stored.
Result<std::string> renew_recovery_code(Db& db, const Actor& actor, std::string_view password) {
  TRY(need_owner(actor));
  TRY(SignInUser owner, load_sign_in_user(db, actor.user_id));
  auto unwrapped = unwrap_password_counted(db, owner, actor.device, password);
  // The renewal form names its password field "current".
  if (!unwrapped && unwrapped.error().is(ErrorKind::Validation))
    return fail(error::validation_field_str("current", kWrongPassword));
  // What still fails here is not a wrong password, for example a lockout or missing keys, and it
  // goes to the caller unchanged.
  TRY(Key data_key, std::move(unwrapped));
  KeyGuard wipe{data_key};
  TRY(std::string code, new_recovery_code());
  TRY(RecoveryWrap rw, wrap_recovery_code(code, data_key));
  TRY(auto tx, db.begin());
  TRY(wrap_with_recovery_code(db, rw));
  TRY(audit::record(db, actor, "auth.recovery_code_renewed", "user",
                    std::to_string(actor.user_id), json::object()));
  TRY(tx.commit());
  backup::export_keys_file(db);
  return code;
}

// Returns the data key itself, so the caller has to wipe it. The owner is looked up and not taken
// from the actor, who supplies just the device name for the failure record.
Result<Key> unlock_with_password(Db& db, const Actor& actor, std::string_view password) {
  TRY(SignInUser owner, load_owner(db));
  return unwrap_password_counted(db, owner, actor.device, password);
}

// Opens the data key with a typed code. It counts nothing, so a caller that takes codes from a
// user must do the lockout check and the counting, as the reset does.
Result<Key> check_recovery_code(Db& db, std::string_view typed) {
  auto grouped = normalize_recovery_code(typed);
  if (!grouped) return fail(error::validation_field_str("code", kCodeForm));
  TRY(OwnerKeys keys, load_envelope(db));
  // Derived from the normalized form and not from the typed text, so lower case or spaces around
  // the code still give the key it was wrapped with.
  TRY(Key kek, derive_key(*grouped, keys.recovery_salt));
  KeyGuard wipe{kek};
  auto plain = open(kek, keys.data_key_recovery);
  if (!plain) return fail(error::validation_field_str("code", kCodeWrong));
  return key_from_plain(std::move(plain));
}

// Opens an exported envelope with no database, so there is no lockout and no count. Bad hex, a
// malformed code, a wrong secret and a damaged seal all give the same empty result.
std::optional<Key> open_envelope(const KeyEnvelope& envelope, const Secret& secret) {
  std::string value;
  // These point into the caller's envelope, which outlives the call. The branch below sets both as
  // a pair, so a salt is always used with its own sealed key.
  const std::string* salt_hex;
  const std::string* sealed_hex;
  if (secret.kind == SecretKind::RecoveryCode) {
    auto grouped = normalize_recovery_code(secret.value);
    if (!grouped) return std::nullopt;
    value = std::move(*grouped);
    salt_hex = &envelope.recovery_salt;
    sealed_hex = &envelope.data_key_recovery;
  } else {
    value = secret.value;
    salt_hex = &envelope.password_salt;
    sealed_hex = &envelope.data_key_password;
  }
  auto salt = from_hex(*salt_hex);
  if (!salt) return std::nullopt;
  auto kek = derive_key(value, *salt);
  if (!kek) return std::nullopt;
  KeyGuard wipe{*kek};
  auto sealed = from_hex(*sealed_hex);
  if (!sealed) return std::nullopt;
  auto plain = open(*kek, *sealed);
  if (!plain) return std::nullopt;
  auto key = key_from_plain(std::move(plain));
  if (!key) return std::nullopt;
  return *key;
}

// Gives the envelope as lower-case hex, still sealed, in the form open_envelope reads. Without an
// owner_keys row it fails in load_envelope, before the timestamp is read.
Result<KeyEnvelope> export_key_envelope(Db& db) {
  TRY(OwnerKeys keys, load_envelope(db));
  TRY(auto updated_at, db.one<std::string>("SELECT updated_at FROM owner_keys WHERE id = 1"));
  return KeyEnvelope{updated_at.value_or(""), hex(keys.password_salt), hex(keys.data_key_password),
                     hex(keys.recovery_salt), hex(keys.data_key_recovery)};
}

// ---- The same writes' Argon2 runs, ahead ----------------------------------
// Each follows its write's checks in its order (a locked owner or a wrong
// secret stops it where the write stops), so the time it takes tells no
// more than the write's own answer.

namespace {

// Whether the user may try a secret now, as the reader sees the row.
bool may_try(Db& reader, std::optional<std::int64_t> user_id) {
  if (!user_id) return false;
  auto user = load_sign_in_user(reader, *user_id);
  return user && check_not_locked(*user);
}

// The owner's id as the reader sees it; none without an owner yet.
std::optional<std::int64_t> owner_of(Db& reader) {
  // The lookup can fail or succeed with no owner. Both become an empty id here, which may_try then
  // refuses.
  auto id = users::owner_id(reader);
  return id ? *id : std::nullopt;
}

}  // namespace

void prepare_set_up_owner(Db& reader, std::string_view password, std::string_view confirm,
                          std::string_view device) {
  if (!need_main_device(device, kSetUpElsewhere)) return;
  // A shop without its owner's row yet gets it made by the write.
  auto id = users::owner_id(reader);
  // A failed lookup stops here, while a lookup that finds no owner goes on to the field checks,
  // because the write would create that owner and continue.
  if (!id) return;
  if (*id) {
    auto owner = load_sign_in_user(reader, **id);
    if (!owner || owner->password_hash) return;
  }
  std::vector<FieldError> errors;
  check_password(errors, password, confirm);
  if (!errors.empty()) return;
  (void)new_envelope(password);
}

// Does the same two steps as the write, unwrapping with the current password and then wrapping
// with the new one, but stores nothing and records no failure. Counting is left to the write, so
// one wrong password is not counted twice.
void prepare_change_password(Db& reader, const Actor& actor, std::string_view current,
                             std::string_view password, std::string_view confirm) {
  std::vector<FieldError> errors;
  check_password(errors, password, confirm);
  if (actor.role != Role::Owner || current.empty() || !errors.empty()) return;
  if (!may_try(reader, actor.user_id)) return;
  auto key = unwrap_password(reader, current);
  if (!key) return;
  KeyGuard wipe{*key};
  (void)wrap_password(password, *key);
}

void prepare_reset_with_recovery_code(Db& reader, std::string_view code,
                                      std::string_view password, std::string_view confirm) {
  std::vector<FieldError> errors;
  check_password(errors, password, confirm);
  // The shape is checked before the lockout here and after it in the write, which makes no
  // difference to the work done, since either one stops the slow run.
  if (!errors.empty() || !normalize_recovery_code(code)) return;
  if (!may_try(reader, owner_of(reader))) return;
  auto key = check_recovery_code(reader, code);
  if (!key) return;
  KeyGuard wipe{*key};
  (void)wrap_password(password, *key);
}

void prepare_renew_recovery_code(Db& reader, const Actor& actor, std::string_view password) {
  if (actor.role != Role::Owner || !may_try(reader, actor.user_id)) return;
  auto key = unwrap_password(reader, password);
  if (!key) return;
  KeyGuard wipe{*key};
  // Drawn only after the password has opened the key, as in renew_recovery_code, where a wrong
  // password ends the call before a code is made.
  auto code = new_recovery_code();
  if (!code) return;
  (void)wrap_recovery_code(*code, *key);
  OPENSSL_cleanse(code->data(), code->size());
}

void prepare_unlock_with_password(Db& reader, std::string_view password) {
  if (!may_try(reader, owner_of(reader))) return;
  auto key = unwrap_password(reader, password);
  // The key was needed only for the run itself, so it is wiped at once.
  if (key) OPENSSL_cleanse(key->data(), key->size());
}

}  // namespace tarvo::auth
