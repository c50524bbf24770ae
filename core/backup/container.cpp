/*
 * Seals a backup image into one encrypted container and opens it again. The container is a
 * preamble with a magic value and the header length, then a JSON header, then the zlib-compressed
 * image under AES-256-GCM, with the tag at the very end. Sealing draws a new file key for each
 * container and stores it in the header, wrapped under a key that comes from an X25519 exchange
 * with the backup public key. Opening goes in two steps: parse_container splits the bytes, and
 * open_stream needs the file key already unwrapped. The header's exact bytes are authenticated
 * along with the payload, so they must travel unchanged from the one step to the other.
 */
#include "core/backup/container.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/base/stop.h"
#include "core/base/text.h"
#include "core/people/backup_keys.h"

namespace tarvo::backup {
namespace {

using nlohmann::json;

constexpr std::size_t kPiece = 64 * 1024;
// OpenSSL takes int lengths: never hand it more than this at once.
constexpr std::size_t kMaxUpdate = 1u << 30;

// read_header demands each of these, so adding a name here makes containers written without it
// unreadable. write_header has to write the same set.
constexpr std::array<std::string_view, 14> kHeaderMembers = {
    "format",        "created_at",       "kind",          "app_version",   "schema_version",
    "shop_name",     "counts",           "plain_size",    "ephemeral_public",
    "wrapped_file_key", "payload_nonce", "backup_public", "backup_private_wrapped", "keys"};

bool header_member(std::string_view key) {
  return std::find(kHeaderMembers.begin(), kHeaderMembers.end(), key) != kHeaderMembers.end();
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

CoreError crypto_failure(std::string_view what) {
  return CoreError::internal("OpenSSL " + std::string(what) + " failed");
}

Result<Cipher> gcm_start(bool encrypt, const Key32& key, std::span<const std::uint8_t> nonce) {
  Cipher c(EVP_CIPHER_CTX_new());
  if (!c) return fail(crypto_failure("cipher context"));
  // The cipher is chosen first without key or nonce, because the nonce length must be set on the
  // context before the nonce itself is given. The unique_ptr frees the context on the failing
  // paths.
  int ok = encrypt ? EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr)
                   : EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  ok = ok && EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                                 nullptr);
  ok = ok && (encrypt ? EVP_EncryptInit_ex(c.get(), nullptr, nullptr, key.data(), nonce.data())
                      : EVP_DecryptInit_ex(c.get(), nullptr, nullptr, key.data(), nonce.data()));
  if (!ok) return fail(crypto_failure("AES-GCM init"));
  return c;
}

// Feeds bytes (associated data when out is null) in pieces OpenSSL accepts.
bool gcm_update(EVP_CIPHER_CTX* c, bool encrypt, std::span<const std::uint8_t> in,
                std::uint8_t* out) {
  while (!in.empty()) {
    std::size_t n = std::min(in.size(), kMaxUpdate);
    int len = 0;
    int ok = encrypt ? EVP_EncryptUpdate(c, out, &len, in.data(), static_cast<int>(n))
                     : EVP_DecryptUpdate(c, out, &len, in.data(), static_cast<int>(n));
    if (!ok) return false;
    in = in.subspan(n);
    // GCM gives out exactly as many bytes as it takes in, so the output moves by n and len needs
    // no look. Associated data has to be fed before the first payload byte.
    if (out) out += n;
  }
  return true;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// nonce ‖ AES-256-GCM(plain) ‖ tag with empty associated data: what
// auth::seal writes, with the nonce given.
Result<Bytes> seal_with_nonce(const Key32& key, std::span<const std::uint8_t> nonce,
                              std::span<const std::uint8_t> plain) {
  TRY(Cipher c, gcm_start(true, key, nonce));
  Bytes out(nonce.begin(), nonce.end());
  out.resize(nonce.size() + plain.size() + kTagBytes);
  if (!gcm_update(c.get(), true, plain, out.data() + nonce.size()))
    return fail(crypto_failure("AES-GCM"));
  int len = 0;
  // The final call adds no bytes in GCM; it only completes the tag, so the pointer passed for its
  // output is not written through. The tag can be fetched only after it.
  if (!EVP_EncryptFinal_ex(c.get(), out.data(), &len) ||
      !EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                           out.data() + nonce.size() + plain.size()))
    return fail(crypto_failure("AES-GCM tag"));
  return out;
}

template <class T>
std::optional<T> member_int(const json& v) {
  // Non-negative numbers arrive as unsigned and are checked against the target's maximum:
  // 4294967296 is refused for a 32-bit member and does not become 0. Fractions and text are
  // refused as well.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0) return std::nullopt;
    }
    return static_cast<T>(i);
  }
  return std::nullopt;
}

// Reads exactly out.size() bytes; false when the input ends first.
Result<bool> read_exact(const Reader& read, std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // A reader may give fewer bytes than asked for, so the loop goes on with the rest. Zero means
    // the end of the input.
    TRY(std::size_t n, read(out));
    if (n == 0) return false;
    out = out.subspan(n);
  }
  return true;
}

// Pieces of bytes held in memory, and a sink that collects them.
Reader memory_reader(std::span<const std::uint8_t> bytes) {
  // The position is shared, so a copy of the returned reader continues where the other stopped.
  // The bytes themselves are not copied and must outlive the reader.
  auto at = std::make_shared<std::size_t>(0);
  return [bytes, at](std::span<std::uint8_t> buf) -> Result<std::size_t> {
    std::size_t n = std::min(buf.size(), bytes.size() - *at);
    std::copy_n(bytes.data() + *at, n, buf.data());
    *at += n;
    return n;
  };
}
Sink appending_sink(Bytes& out) {
  // Holds a reference, so the buffer must outlive the sink.
  return [&out](std::span<const std::uint8_t> b) -> Status {
    out.insert(out.end(), b.begin(), b.end());
    return {};
  };
}

}  // namespace

// OPENSSL_cleanse is not optimised away, as a plain fill of memory about to go out of use could
// be.
void wipe(Key32& k) { OPENSSL_cleanse(k.data(), k.size()); }


// These words are stored in the header and read back by parse_kind. Changing one makes containers
// that carry the old word fail to open.
std::string_view kind_word(BackupKind k) {
  switch (k) {
    case BackupKind::Manual: return "manual";
    case BackupKind::Interval: return "interval";
    case BackupKind::DayClose: return "day_close";
    case BackupKind::Safety: return "safety";
  }
  return "manual";
}

// Turns "day_close" into "day-close". parse_kind knows only the underscore form, so this word
// cannot be read back through it.
std::string kind_file_word(BackupKind k) {
  std::string w(kind_word(k));
  std::replace(w.begin(), w.end(), '_', '-');
  return w;
}

std::optional<BackupKind> parse_kind(std::string_view word) {
  for (auto k : {BackupKind::Manual, BackupKind::Interval, BackupKind::DayClose, BackupKind::Safety})
    if (kind_word(k) == word) return k;
  return std::nullopt;
}

Result<std::string> write_header(const Header& h) {
  try {
    nlohmann::ordered_json counts = nlohmann::ordered_json::object();
    for (const auto& [table, n] : h.counts) counts[table] = n;
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["format"] = h.format;
    doc["created_at"] = h.created_at;
    doc["kind"] = kind_word(h.kind);
    doc["app_version"] = h.app_version;
    doc["schema_version"] = h.schema_version;
    doc["shop_name"] = h.shop_name;
    doc["counts"] = std::move(counts);
    doc["plain_size"] = h.plain_size;
    doc["ephemeral_public"] = h.ephemeral_public;
    doc["wrapped_file_key"] = h.wrapped_file_key;
    doc["payload_nonce"] = h.payload_nonce;
    doc["backup_public"] = h.backup_public;
    doc["backup_private_wrapped"] = h.backup_private_wrapped;
    doc["keys"] = envelope_json(h.keys);
    // The strict dump throws on text that is not valid UTF-8, for instance in the shop name; the
    // catch turns that into an ordinary error.
    return doc.dump(-1, ' ', false);
  } catch (const std::exception& e) {
    return fail(CoreError::json(e.what()));
  }
}

// Checks shapes and number ranges only. The hex members are taken as plain text, and whoever
// decodes them has to check their length. The reason texts tell a direct caller what is wrong,
// while parse_container folds them all into one answer.
std::expected<Header, std::string> read_header(std::string_view bytes) {
  auto doc = parse_json_strict(bytes, [](const std::vector<std::string>& path, const std::string& key) {
    if (path.empty()) return header_member(key);
    if (path.size() == 1 && path[0] == "keys") return is_envelope_member(key);
    return false;
  });
  if (!doc) return std::unexpected("not one JSON object, or a member given twice");
  const json& v = *doc;
  if (!v.is_object()) return std::unexpected("not an object");
  // Presence is settled first because indexing a const json object with a missing key is undefined
  // behaviour. The lookups below rely on this loop.
  for (auto k : kHeaderMembers)
    if (!v.contains(std::string(k))) return std::unexpected("missing " + std::string(k));
  Header h;
  auto format = member_int<std::uint32_t>(v["format"]);
  auto schema = member_int<std::int64_t>(v["schema_version"]);
  auto plain = member_int<std::uint64_t>(v["plain_size"]);
  if (!format || !schema || !plain) return std::unexpected("bad number");
  h.format = *format;
  h.schema_version = *schema;
  h.plain_size = *plain;
  // Testing the type first turns a wrong member into a refusal; get would throw.
  auto text = [&](const char* k, std::string& out) {
    if (!v[k].is_string()) return false;
    out = v[k].get<std::string>();
    return true;
  };
  std::string kind;
  if (!text("created_at", h.created_at) || !text("kind", kind) ||
      !text("app_version", h.app_version) || !text("shop_name", h.shop_name) ||
      !text("ephemeral_public", h.ephemeral_public) ||
      !text("wrapped_file_key", h.wrapped_file_key) || !text("payload_nonce", h.payload_nonce) ||
      !text("backup_public", h.backup_public) ||
      !text("backup_private_wrapped", h.backup_private_wrapped))
    return std::unexpected("bad text member");
  auto k = parse_kind(kind);
  if (!k) return std::unexpected("unknown kind");
  h.kind = *k;
  const json& counts = v["counts"];
  if (!counts.is_object()) return std::unexpected("counts is not an object");
  for (const auto& [table, n] : counts.items()) {
    auto count = member_int<std::int64_t>(n);
    if (!count) return std::unexpected("bad count");
    h.counts[table] = *count;
  }
  auto keys = envelope_from_json(v["keys"]);
  if (!keys) return std::unexpected("bad keys");
  h.keys = std::move(*keys);
  return h;
}

CoreError not_a_backup() { return error::validation_field_str("file", kNotABackup); }

Result<ParsedBackup> parse_container(std::span<const std::uint8_t> file) {
  // The size check must come first: the magic comparison and the length bytes below read inside
  // the preamble.
  if (file.size() < kPreamble) return fail(not_a_backup());
  if (std::memcmp(file.data(), kMagic.data(), kMagic.size()) != 0) return fail(not_a_backup());
  // The length is little-endian in bytes 8 to 11, so 2C 01 00 00 means 300. It is held in 64 bits
  // so that adding the preamble cannot wrap, even for the largest length.
  std::uint64_t n = std::uint64_t(file[8]) | std::uint64_t(file[9]) << 8 |
                    std::uint64_t(file[10]) << 16 | std::uint64_t(file[11]) << 24;
  if (file.size() < n + kPreamble) return fail(not_a_backup());
  std::string header_bytes(reinterpret_cast<const char*>(file.data()) + kPreamble, n);
  auto header = read_header(header_bytes);
  if (!header) return fail(not_a_backup());
  // The format is looked at only after the header has been read, so a newer container gets its own
  // message only if it still carries all the members known here.
  if (header->format != 1) return fail(CoreError::conflict(std::string(kNewerFormat)));
  // The header bytes are kept as found because open_stream authenticates them; writing the parsed
  // header out again could give other bytes. The payload is a view into file, which must stay
  // alive as long as the result is used.
  return ParsedBackup{std::move(*header), std::move(header_bytes), file.subspan(kPreamble + n)};
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  text::hex_lower(bytes, out);
  return out;
}

// Checking the decoded size here lets callers hand the result to code that expects a fixed length,
// such as the 12-byte nonce.
std::optional<Bytes> hex_exact(std::string_view hex, std::size_t size) {
  auto b = auth::from_hex(hex);
  if (!b || b->size() != size) return std::nullopt;
  return b;
}

// Both sides reach the same secret: sealing combines the ephemeral secret with the backup public
// key, and opening can combine the backup secret with the ephemeral public key.
std::optional<Key32> x25519(const Key32& secret, const Key32& peer_public) {
  EVP_PKEY* own = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), 32);
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), 32);
  EVP_PKEY_CTX* ctx = own ? EVP_PKEY_CTX_new(own, nullptr) : nullptr;
  Key32 out{};
  std::size_t len = out.size();
  // The chain stops at the first failure, and the frees below accept null, so one cleanup path
  // serves every outcome.
  bool ok = own && peer && ctx && EVP_PKEY_derive_init(ctx) == 1 &&
            EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
            EVP_PKEY_derive(ctx, out.data(), &len) == 1 && len == 32;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(own);
  if (!ok) {
    wipe(out);
    return std::nullopt;
  }
  return out;
}

std::optional<Key32> x25519_public(const Key32& secret) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), 32);
  Key32 out{};
  std::size_t len = out.size();
  bool ok = key && EVP_PKEY_get_raw_public_key(key, out.data(), &len) == 1 && len == 32;
  EVP_PKEY_free(key);
  if (!ok) return std::nullopt;
  return out;
}

Bytes hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                  std::span<const std::uint8_t> info, std::size_t length) {
  Bytes out(length);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  char digest[] = "SHA256";
  // OSSL_PARAM takes pointers to non-const data even for inputs, hence the casts; the derivation
  // only reads them. The array must finish with the end marker.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()),
                                        ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                        const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                        const_cast<std::uint8_t*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  bool ok = ctx && EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  // HKDF-SHA-256 cannot fail for these sizes; a broken library is a bug.
  if (!ok) throw std::runtime_error("HKDF-SHA-256 failed");
  return out;
}

Key32 derive_file_kek(const Key32& shared, const Key32& ephemeral_public,
                      const Key32& backup_public) {
  // The salt is the ephemeral key followed by the backup key, 32 bytes each. Swapping them, or
  // changing the label, gives another key, and file keys wrapped before could no longer be
  // unwrapped.
  std::array<std::uint8_t, 64> salt{};
  std::copy(ephemeral_public.begin(), ephemeral_public.end(), salt.begin());
  std::copy(backup_public.begin(), backup_public.end(), salt.begin() + 32);
  Bytes k = hkdf_sha256(shared, salt, bytes_of(kKekLabel), 32);
  Key32 out{};
  std::copy(k.begin(), k.end(), out.begin());
  // The derived key also lies in this temporary buffer, which is cleared once it has been copied
  // out.
  OPENSSL_cleanse(k.data(), k.size());
  return out;
}

RandomSource os_random() {
  return [](std::size_t n) { return auth::random_bytes(n); };
}

// Writes in a single pass and never goes back, so the sink can be a plain stream. A failure or a
// stop in the middle leaves a partial container behind that the caller has to discard. On success
// the result holds the bare file key, and wiping it is up to the caller.
Result<Sealed> seal_stream(Header header, const Key32& backup_public, const Reader& read,
                           const Sink& write, const RandomSource& random) {
  Sealed out;
  Key32 eph{};
  {
    // The order of the draws matters to a source with fixed output: file key, payload nonce,
    // ephemeral secret, then the wrapping nonce further down.
    TRY(Bytes k, random(32));
    TRY(Bytes nonce, random(12));
    TRY(Bytes e, random(32));
    if (k.size() != 32 || nonce.size() != 12 || e.size() != 32)
      return fail(CoreError::internal("short random bytes"));
    std::copy(k.begin(), k.end(), out.file_key.begin());
    std::copy(e.begin(), e.end(), eph.begin());
    OPENSSL_cleanse(k.data(), k.size());
    OPENSSL_cleanse(e.data(), e.size());
    header.payload_nonce = hex_lower(nonce);
  }
  auto eph_public = x25519_public(eph);
  auto shared = eph_public ? x25519(eph, backup_public) : std::nullopt;
  // Secrets are wiped before the result is tested, so the failing path clears them too. The same
  // goes for kek below.
  wipe(eph);
  if (!shared) return fail(CoreError::internal("X25519 failed for the backup public key"));
  Key32 kek = derive_file_kek(*shared, *eph_public, backup_public);
  wipe(*shared);
  TRY(Bytes wrap_nonce, random(12));
  auto wrapped = seal_with_nonce(kek, wrap_nonce, out.file_key);
  wipe(kek);
  if (!wrapped) return fail(wrapped.error());
  header.ephemeral_public = hex_lower(*eph_public);
  header.wrapped_file_key = hex_lower(*wrapped);
  header.backup_public = hex_lower(backup_public);
  // All header members must be final by now, because these exact bytes are both written and
  // authenticated.
  TRY(std::string h, write_header(header));
  // The preamble has four bytes for the length.
  if (h.size() > 0xFFFFFFFFull) return fail(CoreError::internal("header too long"));

  std::uint8_t pre[kPreamble];
  std::memcpy(pre, kMagic.data(), kMagic.size());
  auto n = static_cast<std::uint32_t>(h.size());
  // Lowest byte first, as parse_container reads it: 300 becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) pre[8 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  TRY(write(std::span<const std::uint8_t>(pre, kPreamble)));
  TRY(write(bytes_of(h)));

  // Decodes the hex that was put in the header above, so the cipher uses the very nonce a reader
  // will find there.
  auto nonce = auth::from_hex(header.payload_nonce);
  TRY(Cipher c, gcm_start(true, out.file_key, *nonce));
  // Ties the header to the payload: a single changed header byte makes the tag check in
  // open_stream fail.
  if (!gcm_update(c.get(), true, bytes_of(h), nullptr)) return fail(crypto_failure("AES-GCM aad"));

  z_stream z{};
  // A window value of 15 writes the zlib wrapper, which inflateInit expects on the way back. Raw
  // or gzip output would not open.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail(CoreError::internal("zlib deflateInit failed"));
  std::unique_ptr<z_stream, decltype(&deflateEnd)> zguard(&z, &deflateEnd);
  // enc must be no smaller than zout, since each compressed piece is encrypted at full length in
  // one go.
  Bytes in(kPiece), zout(kPiece), enc(kPiece);
  bool at_end = false;
  int ret = Z_OK;
  while (ret != Z_STREAM_END) {
    // New input is read only once deflate has used up the last piece, because one piece may take
    // several rounds to come out. An empty image ends on the first read and still yields a
    // complete zlib stream.
    if (z.avail_in == 0 && !at_end) {
      stop::hold_point("backup.sealing");
      TRY(stop::check());
      TRY(std::size_t got, read(in));
      at_end = got == 0;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(got);
    }
    z.next_out = zout.data();
    z.avail_out = static_cast<uInt>(zout.size());
    // After the end of the input, Z_FINISH is repeated until deflate reports the end of the
    // stream, as the remaining output may not fit in one buffer.
    ret = deflate(&z, at_end ? Z_FINISH : Z_NO_FLUSH);
    // Other return values, including Z_BUF_ERROR, only mean that more input or room is needed, so
    // the loop goes on.
    if (ret == Z_STREAM_ERROR) return fail(CoreError::internal("zlib deflate failed"));
    std::size_t made = zout.size() - z.avail_out;
    if (made > 0) {
      if (!gcm_update(c.get(), true, std::span(zout.data(), made), enc.data()))
        return fail(crypto_failure("AES-GCM"));
      TRY(write(std::span<const std::uint8_t>(enc.data(), made)));
    }
  }
  int len = 0;
  std::uint8_t tag[kTagBytes];
  if (!EVP_EncryptFinal_ex(c.get(), enc.data(), &len) ||
      !EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag))
    return fail(crypto_failure("AES-GCM tag"));
  TRY(write(std::span<const std::uint8_t>(tag, kTagBytes)));
  out.header = std::move(header);
  return out;
}

// Runs seal_stream over memory. The file key is handed out only if the caller passes a place for
// it, and clearing that copy is then the caller's job.
Result<Bytes> seal_image(Header header, const Key32& backup_public,
                         std::span<const std::uint8_t> image, const RandomSource& random,
                         Key32* file_key) {
  Bytes file;
  TRY(Sealed s, seal_stream(std::move(header), backup_public, memory_reader(image),
                            appending_sink(file), random));
  if (file_key) *file_key = s.file_key;
  wipe(s.file_key);
  return file;
}

// Plain bytes reach the sink before the tag has been checked, because the tag comes last. Whatever
// was written counts only if this returns success; on an error the caller must throw it away.
Status open_stream(const Header& header, std::string_view header_bytes, const Reader& payload,
                   std::uint64_t payload_size, const Key32& file_key, const Sink& write) {
  auto nonce = hex_exact(header.payload_nonce, 12);
  if (!nonce) return fail(not_a_backup());
  auto changed = [] { return fail(CoreError::conflict(std::string(kChanged))); };
  // Without this check the subtraction below would wrap to a huge length.
  if (payload_size < kTagBytes) return changed();
  TRY(Cipher c, gcm_start(false, file_key, *nonce));
  if (!gcm_update(c.get(), false, bytes_of(header_bytes), nullptr)) return changed();

  z_stream z{};
  if (inflateInit(&z) != Z_OK) return fail(CoreError::internal("zlib inflateInit failed"));
  std::unique_ptr<z_stream, decltype(&inflateEnd)> zguard(&z, &inflateEnd);
  // Trouble in the compressed data is noted and reported only after the tag check. An altered
  // container thus gets the message for changed content, not one about compression or size.
  bool broken = false, ended = false, too_long = false;
  std::uint64_t produced = 0;
  Bytes in(kPiece), plain(kPiece), out(32 * 1024);
  std::uint64_t left = payload_size - kTagBytes;
  while (left > 0) {
    stop::hold_point("backup.opening");
    TRY(stop::check());
    // Splits the payload without touching the tag: 100000 bytes are read as 65536 and then 34464.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size()));
    TRY(bool full, read_exact(payload, std::span(in.data(), want)));
    if (!full) return changed();
    left -= want;
    if (!gcm_update(c.get(), false, std::span(in.data(), want), plain.data())) return changed();
    if (broken || too_long) continue;  // keep decrypting: the tag decides first
    z.next_in = plain.data();
    z.avail_in = static_cast<uInt>(want);
    // One piece of input can expand to many output buffers, so inflate runs until the piece is
    // used up.
    while (z.avail_in > 0 && !broken && !too_long) {
      if (ended) {
        broken = true;  // bytes after the end of the zlib stream
        break;
      }
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      int ret = inflate(&z, Z_NO_FLUSH);
      if (ret == Z_STREAM_END) ended = true;
      else if (ret != Z_OK && ret != Z_BUF_ERROR) broken = true;
      std::size_t made = out.size() - z.avail_out;
      // The header's size is a hard limit on what reaches the sink. With a plain_size of 40000 and
      // 32768 bytes out, a second full buffer is cut to 7232 and too_long is set. Since produced
      // cannot pass the limit, the subtraction cannot wrap.
      if (produced + made > header.plain_size) {
        too_long = true;
        made = static_cast<std::size_t>(header.plain_size - produced);
      }
      produced += made;
      if (made > 0) TRY(write(std::span<const std::uint8_t>(out.data(), made)));
    }
  }
  std::uint8_t tag[kTagBytes];
  TRY(bool full, read_exact(payload, std::span(tag, kTagBytes)));
  if (!full) return changed();
  int len = 0;
  // The expected tag must be set before the final call, which compares it with the one computed
  // over header and payload.
  if (!EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) ||
      EVP_DecryptFinal_ex(c.get(), plain.data(), &len) != 1)
    return changed();
  if (too_long) return fail(CoreError::conflict(std::string(kSizeMismatch)));
  // Also covers a stream that stops before its end marker, and a payload that consists of nothing
  // but the tag.
  if (broken || !ended) return fail(CoreError::conflict(std::string(kInflateFailed)));
  // Longer output was caught above, so this finds an image shorter than the header says.
  if (produced != header.plain_size) return fail(CoreError::conflict(std::string(kSizeMismatch)));
  return {};
}

Result<Bytes> decrypt_payload(const Header& header, std::string_view header_bytes,
                              std::span<const std::uint8_t> payload, const Key32& file_key) {
  Bytes image;
  // The size comes from a header that is not yet authenticated, so at most 64 MiB is reserved up
  // front; a larger image grows as it arrives.
  image.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(header.plain_size, 64u << 20)));
  // If opening fails, the local buffer is dropped, so callers of this form never see bytes that
  // did not pass the tag check.
  TRY(open_stream(header, header_bytes, memory_reader(payload), payload.size(), file_key,
                  appending_sink(image)));
  return image;
}

}  // namespace tarvo::backup
