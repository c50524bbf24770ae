// core/backup/container.h
//
// The backup file ".vorlx" byte for byte: "TARVOBAK", the header length N
// (u32 little-endian), N bytes of compact JSON header, then the AES-256-GCM
// ciphertext of the zlib-compressed database image with the header bytes as
// associated data, and its 16-byte tag. Every file has its own random file
// key, wrapped for the shop's backup public key: an ephemeral X25519 key,
// HKDF-SHA-256 over the shared secret, and the wrap sealed as auth::seal
// seals. The header stays readable without a key.
//
// Pure functions of their inputs apart from the random source; any thread.
// Large inputs are streamed in pieces, never handed to OpenSSL or zlib whole.
#pragma once

#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/error.h"
#include "core/people/auth.h"

namespace tarvo::backup {

using Bytes = std::vector<std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kMagic = "TARVOBAK";
inline constexpr std::size_t kPreamble = 12;
inline constexpr std::size_t kTagBytes = 16;
// The HKDF info of format 1; writer and reader share it, it never changes.
inline constexpr std::string_view kKekLabel = "tarvo-zemil backup v1";
static_assert(kKekLabel.size() == 21);

inline constexpr std::string_view kNotABackup = "الملف ده مش نسخة احتياطية من تارفو زيميل، أو باظ.";
inline constexpr std::string_view kNewerFormat =
    "النسخة دي معمولة بنسخة أحدث من البرنامج. حدّث البرنامج الأول.";
inline constexpr std::string_view kChanged =
    "النسخة دي اتغيّر فيها حاجة أو باظت، ومش هينفع نسترجع منها.";
inline constexpr std::string_view kInflateFailed = "النسخة دي باظت (فك الضغط فشل).";
inline constexpr std::string_view kSizeMismatch = "حجم النسخة مش مطابق. النسخة دي باظت.";

enum class BackupKind : std::uint8_t { Manual, Interval, DayClose, Safety };
std::string_view kind_word(BackupKind k);            // "day_close"
std::string kind_file_word(BackupKind k);            // "day-close"
std::optional<BackupKind> parse_kind(std::string_view word);

struct Header {
  std::uint32_t format = 1;
  std::string created_at;
  BackupKind kind = BackupKind::Manual;
  std::string app_version;
  std::int64_t schema_version = 0;
  std::string shop_name;
  std::map<std::string, std::int64_t> counts;
  std::uint64_t plain_size = 0;
  std::string ephemeral_public;
  std::string wrapped_file_key;
  std::string payload_nonce;
  std::string backup_public;
  std::string backup_private_wrapped;
  auth::KeyEnvelope keys;
  bool operator==(const Header&) const = default;
};

// Compact JSON, members in record order; Json on failure (invalid UTF-8).
Result<std::string> write_header(const Header& h);
// The strict reader; a diagnostic text on failure.
std::expected<Header, std::string> read_header(std::string_view bytes);

struct ParsedBackup {
  Header header;
  std::string header_bytes;
  std::span<const std::uint8_t> payload;
};

// The file error: Validation on "file".
CoreError not_a_backup();
// Checks and splits a whole file; the payload points into `file`.
Result<ParsedBackup> parse_container(std::span<const std::uint8_t> file);

std::string hex_lower(std::span<const std::uint8_t> bytes);
// Decodes hex of either case to exactly `size` bytes.
std::optional<Bytes> hex_exact(std::string_view hex, std::size_t size);

// X25519 (RFC 7748); none when OpenSSL refuses, as for an all-zero shared
// secret from a low-order public key.
// The error of the last failed system call.
inline std::error_code last_errno() { return {errno, std::generic_category()}; }

// Clears a key's bytes in a way the compiler keeps.
void wipe(Key32& k);

std::optional<Key32> x25519(const Key32& secret, const Key32& peer_public);
std::optional<Key32> x25519_public(const Key32& secret);
// HKDF-SHA-256, salt = ephemeral ‖ backup public, info = kKekLabel.
Key32 derive_file_kek(const Key32& shared, const Key32& ephemeral_public,
                      const Key32& backup_public);
// RFC 5869 HKDF-SHA-256 of any length.
Bytes hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                  std::span<const std::uint8_t> info, std::size_t length);

// Where sealing draws its keys and nonces: the OS generator in the program,
// a fixed sequence in tests.
using RandomSource = std::function<Result<Bytes>(std::size_t)>;
RandomSource os_random();

// Pieces of input: fills the span, answers how many bytes it gave (0 at the
// end). Pieces of output: takes each span in order.
using Reader = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;
using Sink = std::function<Status(std::span<const std::uint8_t>)>;

struct Sealed {
  Header header;  // with the key members filled in
  Key32 file_key{};
};

// Seals `header.plain_size` bytes from `read` into a whole file written to
// `write`: the crypto members of the header are filled here, the rest is
// the caller's. The wrapped key uses the backup public key `backup_public`.
Result<Sealed> seal_stream(Header header, const Key32& backup_public, const Reader& read,
                           const Sink& write, const RandomSource& random);
// The same over bytes in memory, giving the whole file.
Result<Bytes> seal_image(Header header, const Key32& backup_public,
                         std::span<const std::uint8_t> image, const RandomSource& random,
                         Key32* file_key = nullptr);

// Opens and inflates a payload of `payload_size` bytes read in pieces; the
// image goes to `write`. The tag is checked before any inflate or size
// failure is reported, so a changed file always answers kChanged.
Status open_stream(const Header& header, std::string_view header_bytes, const Reader& payload,
                   std::uint64_t payload_size, const Key32& file_key, const Sink& write);
Result<Bytes> decrypt_payload(const Header& header, std::string_view header_bytes,
                              std::span<const std::uint8_t> payload, const Key32& file_key);

}  // namespace tarvo::backup
