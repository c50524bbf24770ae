// core/auth.h
//
// Secrets of the shop: the rules a new PIN or password must meet, how every
// secret is stored (salted Argon2id PHC strings) and verified, the
// primitives of the owner's key envelope (Argon2id key derivation,
// AES-256-GCM sealing, the recovery code), sign-in with its lockout, and
// the owner's password set-up, change, reset and recovery-code renewal.
//
// Every Argon2 run costs about 19 MiB and tens of milliseconds and runs
// while the caller holds the database: operations read what they verify,
// verify outside any transaction, and only then open the write transaction.
// No secret is ever logged, audited or kept beyond the call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/sqlite.h"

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

}  // namespace tarvo::auth
