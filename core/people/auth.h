// core/people/auth.h
//
// Secrets of the shop: the rules a new PIN or password must meet, how every
// secret is stored (salted Argon2id PHC strings) and verified, the
// primitives of the owner's key envelope (Argon2id key derivation,
// AES-256-GCM sealing, the recovery code), sign-in with its lockout, and
// the owner's password set-up, change, reset and recovery-code renewal.
//
// Every Argon2 run costs about 19 MiB and tens of milliseconds: operations
// read what they verify, verify outside any transaction, and only then open
// the write transaction; a route makes the runs on a reader first, off the
// shared mutex (SecretWork). No secret is ever logged, audited or kept
// beyond the request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::auth {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;

// ---- Randomness --------------------------------------------------------

// That many bytes from the operating system's generator; Internal
// "the OS random number generator is unavailable" when it cannot deliver.
Result<Bytes> random_bytes(std::size_t n);

// ---- Rules for new PINs and passwords -----------------------------------

// The typed PIN trimmed of Unicode white space with Arabic-Indic and
// Persian digits turned into ASCII: the form that is hashed and compared.
std::string normalize_pin(std::string_view typed);
// None when the PIN passes every rule, else the message of the first rule
// it breaks (4 to 8 digits, one digit, a run, a repeated block, a common
// PIN, a year).
std::optional<std::string> pin_problem(std::string_view pin);
// Appends at most one problem of a new PIN (on `field`, or on field +
// "_confirm" for a confirmation that differs, or on `field` for a clash with
// the other kind of PIN) and gives the normalised PIN when there is none.
// `clashed` (optional) is set when the problem was the clash. One Argon2 run
// per counted row.
Result<std::optional<std::string>> check_pin(Db& db, std::vector<FieldError>& errors,
                                             std::string_view field, std::string_view pin,
                                             std::string_view confirm, bool for_cashier,
                                             std::optional<std::int64_t> skip_user,
                                             bool* clashed = nullptr);
// The clash message when the normalised PIN opens the other kind of PIN: a
// cashier PIN against the owner's approvals PIN, the approvals PIN against
// every active cashier's PIN.
Result<std::optional<std::string>> pin_clash(Db& db, std::string_view pin, bool for_cashier,
                                             std::optional<std::int64_t> skip_user);
// The Argon2 runs of a new PIN's checks and hash, made ahead on a reader
// under a SecretWork: the clash when the PIN keeps the rules, then its hash
// when the confirmation matches too.
void prepare_new_pin(Db& reader, std::string_view pin, std::string_view confirm, bool for_cashier,
                     std::optional<std::int64_t> skip_user);
// None when the password passes (8 to 128 characters, not guessable).
std::optional<std::string> password_problem(std::string_view password);
// Appends at most one error: on "password" for a rule, on "confirm" when the
// confirmation differs in any byte.
void check_password(std::vector<FieldError>& errors, std::string_view password,
                    std::string_view confirm);

// ---- Stored secrets: Argon2id PHC strings -----------------------------

inline constexpr std::uint32_t kArgonMemoryKib = 19456;
inline constexpr std::uint32_t kArgonPasses = 2;
inline constexpr std::uint32_t kArgonLanes = 1;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kHashBytes = 32;

// The parts of a PHC string of the Argon2 family.
struct Phc {
  int type = 0;  // argon2_type: 0 d, 1 i, 2 id
  std::uint32_t version = 0x10;
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
  Bytes salt;
  Bytes hash;
};
std::optional<Phc> parse_phc(std::string_view stored);

// A fresh salt, Argon2id with the parameters above; the PHC string.
Result<std::string> hash_secret(std::string_view secret);
// True when the secret matches the stored string under the parameters that
// string carries; a text that is not a PHC string never verifies.
bool verify_secret(std::string_view secret, std::string_view stored);

// ---- Argon2 runs before the shared mutex ----------------------------------

// Under the shared mutex every till waits for each Argon2 run. A route that
// checks or sets a secret makes the write's runs first on a reader, with a
// SecretWork alive on its thread; the write under the mutex then takes each
// result made for the same inputs (the same secret against the same stored
// hash or salt, a new hash of the same secret) and runs only what differs
// (a hash changed meanwhile). The randoms of new wraps (their salts, a new
// recovery code, a new data key) are drawn once per SecretWork, so the
// write's wraps are the ones made before. The lockouts and every write stay
// under the mutex.
class SecretWork {
 public:
  SecretWork();
  ~SecretWork();  // wipes every secret, key and random it kept
  SecretWork(const SecretWork&) = delete;
  SecretWork& operator=(const SecretWork&) = delete;

  enum class Kind : std::uint8_t { Verify, Hash, Derive, Drawn };
  struct Run {
    Kind kind;
    std::string secret;
    std::string input;   // the stored hash, the salt, or what was drawn for
    std::string output;  // the PHC string, the key or the random bytes
    bool same = false;   // a Verify's answer
  };
  // The innermost SecretWork of this thread, if any.
  static SecretWork* current();
  const Run* find(Kind kind, std::string_view secret, std::string_view input) const;
  void keep(Run run);

 private:
  std::vector<Run> runs_;
  SecretWork* before_;
};
// `n` random bytes for `purpose` (of `secret`, if any): under a SecretWork
// the ones it drew before for the same.
Result<Bytes> drawn_bytes(std::string_view purpose, std::string_view secret, std::size_t n);
// The Argon2 runs made by a thread holding the shared connection's mutex:
// every till waited behind each (tests).
std::int64_t argon2_runs_under_mutex();

// ---- Owner key envelope primitives -------------------------------------

// Argon2id raw (same parameters), 32 bytes, over the secret's bytes.
Result<Key> derive_key(std::string_view secret, std::span<const std::uint8_t> salt);
// AES-256-GCM: nonce(12) + ciphertext + tag(16), empty associated data.
Result<Bytes> seal(const Key& key, std::span<const std::uint8_t> plain);
// Reverses seal; none for a form shorter than 28 bytes or a bad tag.
std::optional<Bytes> open(const Key& key, std::span<const std::uint8_t> sealed);

inline constexpr std::string_view kRecoveryAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
// 120 random bits as 24 characters in 6 groups of 4 joined by "-".
Result<std::string> new_recovery_code();
// The code of 15 given bytes: 24 five-bit groups, most significant first.
std::string recovery_code_from_bytes(std::span<const std::uint8_t, 15> raw);
// The grouped upper-case form of a typed code, or none when it is not 24
// characters of the alphabet after the forgiving substitutions.
std::optional<std::string> normalize_recovery_code(std::string_view typed);

// Reads hexadecimal of either case; odd length or a non-hex digit -> none.
std::optional<Bytes> from_hex(std::string_view hex);

// ---- Sign-in and its lockout --------------------------------------------

// The fifth wrong secret in a row locks the user for five minutes. The
// owner's password, a cashier's PIN and a recovery code typed in a reset all
// count on the user's own failed_attempts / locked_until.
inline constexpr std::int64_t kLockAfter = 5;
inline constexpr std::int64_t kLockSeconds = 300;

struct SignInUser {
  std::int64_t id = 0;
  std::string name;
  Role role = Role::Cashier;
  bool active = false;
  std::optional<std::string> password_hash;
  std::optional<std::string> pin_hash;
  std::int64_t failed_attempts = 0;
  std::optional<std::string> locked_until;
};

Result<SignInUser> load_sign_in_user(Db& db, std::int64_t id);
// Conflict with the minutes left while locked_until lies in the future.
Status check_not_locked(const SignInUser& user);
// Counts one wrong secret (field "pin", "password" or "recovery_code") and
// locks at the fifth; the update and its audit entry commit together.
Status record_failure(Db& db, const SignInUser& user, std::string_view device,
                      std::string_view field);
Actor actor_for(const SignInUser& user, std::string_view device);

Result<Actor> sign_in(Db& db, std::int64_t user_id, std::string_view secret,
                      std::string_view device);
// The same in three steps, so the secret's hashing (tens of milliseconds)
// runs without the database: the user as read with the secret to check,
// the check, then the outcome against the user's row as it stands by then
// (stopped, locked or given a new secret meanwhile, it decides).
struct SignInAttempt {
  SignInUser user;
  std::string typed;   // the secret as it is checked
  std::string stored;  // the hash it is checked against
  std::string field;   // "pin" or "password"
};
Result<SignInAttempt> begin_sign_in(Db& db, std::int64_t user_id, std::string_view secret);
Result<Actor> end_sign_in(Db& db, const SignInAttempt& attempt, bool verified, std::string_view device);
// On `reader`, off the shared mutex, while the disk is slow: what the three
// steps read and a sign-in's entry in the audit log lands in, so that they
// find it in the system's cache under the mutex. Reads only.
void read_ahead_sign_in(Db& reader, std::int64_t user_id, std::string_view device);
// True while the owner has no password (creates the owner row if needed).
Result<bool> owner_needs_setup(Db& db);
Status record_sign_out(Db& db, const Actor& actor, bool automatic);

// ---- The owner's key envelope ---------------------------------------------

// The row of owner_keys as read.
struct OwnerKeys {
  Bytes password_salt;
  Bytes data_key_password;
  Bytes recovery_salt;
  Bytes data_key_recovery;
};

// The exportable envelope: lower-case hex of the four byte fields.
struct KeyEnvelope {
  std::string updated_at;
  std::string password_salt;
  std::string data_key_password;
  std::string recovery_salt;
  std::string data_key_recovery;
  bool operator==(const KeyEnvelope&) const = default;
};

enum class SecretKind : std::uint8_t { Password, RecoveryCode };
struct Secret {
  SecretKind kind = SecretKind::Password;
  std::string value;
};

// Which sessions of the API a credential change ends: every session of the
// user, or every one but the session that made the change.
struct EndSessions {
  std::int64_t user_id = 0;
  bool keep_current = false;
  bool operator==(const EndSessions&) const = default;
};

// The password's hash and its copy of the data key, computed before any
// transaction opens (two Argon2 runs).
struct PasswordWrap {
  std::string hash;
  Bytes salt;
  Bytes wrapped;
};
struct RecoveryWrap {
  Bytes salt;
  Bytes wrapped;
};
Result<PasswordWrap> wrap_password(std::string_view password, const Key& data_key);
Result<RecoveryWrap> wrap_recovery_code(std::string_view grouped_code, const Key& data_key);

// Set-up and reset are accepted only from the main device, whose name no
// paired device can take.
// Set-up: the first password, the data key and the recovery code (returned,
// shown once, never stored).
Result<std::string> set_up_owner(Db& db, std::string_view password, std::string_view confirm,
                                 std::string_view device);
// A wrong current password counts on the owner's sign-in lockout. Ends the
// owner's other sessions.
Result<EndSessions> change_password(Db& db, const Actor& actor, std::string_view current,
                                    std::string_view password, std::string_view confirm);
// A wrong code counts on the owner's lockout. Ends every owner session.
Result<EndSessions> reset_with_recovery_code(Db& db, std::string_view code,
                                             std::string_view password, std::string_view confirm,
                                             std::string_view device);
// A wrong password counts on the owner's lockout. The old code stops working.
Result<std::string> renew_recovery_code(Db& db, const Actor& actor, std::string_view password);
// The data key for the owner's password (backup switched on); a wrong
// password counts on the owner's lockout like a wrong sign-in.
Result<Key> unlock_with_password(Db& db, const Actor& actor, std::string_view password);
// The data key for a typed recovery code; nothing is counted here.
Result<Key> check_recovery_code(Db& db, std::string_view typed);
// The Argon2 runs of set_up_owner, change_password, reset_with_recovery_code,
// renew_recovery_code and unlock_with_password, made ahead on a reader under
// a SecretWork (see there); they write nothing and answer nothing, the
// write does.
void prepare_set_up_owner(Db& reader, std::string_view password, std::string_view confirm,
                          std::string_view device);
void prepare_change_password(Db& reader, const Actor& actor, std::string_view current,
                             std::string_view password, std::string_view confirm);
void prepare_reset_with_recovery_code(Db& reader, std::string_view code,
                                      std::string_view password, std::string_view confirm);
void prepare_renew_recovery_code(Db& reader, const Actor& actor, std::string_view password);
void prepare_unlock_with_password(Db& reader, std::string_view password);
// The data key inside an envelope (from a backup file), or none.
std::optional<Key> open_envelope(const KeyEnvelope& envelope, const Secret& secret);
Result<KeyEnvelope> export_key_envelope(Db& db);
Result<OwnerKeys> load_envelope(Db& db);
Status insert_owner_keys_row(Db& db, std::string_view now);
// Store precomputed wraps (no Argon2 inside the caller's transaction).
Status set_owner_password(Db& db, std::int64_t owner_id, const PasswordWrap& wrap);
Status wrap_with_recovery_code(Db& db, const RecoveryWrap& wrap);

}  // namespace tarvo::auth
