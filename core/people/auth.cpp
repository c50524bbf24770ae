/*
 * Makes and checks the stored forms of secrets: Argon2id PHC strings, keys derived from a secret,
 * AES-256-GCM boxes and recovery codes. Hashing, verifying, key derivation and drawn randoms first
 * look in the thread's current SecretWork and return a result kept for the same inputs; on a miss
 * they do the work and keep the result. That lets a caller do the slow runs early and repeat the
 * same calls later at little cost. The parsers give an empty optional for malformed text, while
 * failures of the random source, of hashing or of encryption come back as internal errors.
 */
#include "core/people/auth.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <memory>

#include "core/base/text.h"
#include "core/store/lock_report.h"

namespace tarvo::auth {
namespace {

constexpr std::string_view kRandomUnavailable = "the OS random number generator is unavailable";
constexpr std::string_view kB64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Unpadded standard Base64 as PHC strings write it; leftover bits must be 0.
std::optional<Bytes> b64_decode(std::string_view s) {
  // Four characters carry three bytes, so a remainder of one would leave 6 bits, too few for a
  // byte.
  if (s.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(s.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = text::base64_digit(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Keeps only the bits not yet written out. For "TQ" the 12 bits are 1232: the top 8 give 77
      // and the low 4 are 0, so it decodes. "TR" leaves 1 and is rejected below, which gives each
      // byte string a single accepted spelling.
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) return std::nullopt;
  return out;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  // A lone "0" is a number, but "02" is not: leading zeros would allow several spellings of one
  // value.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflow sets ec, and trailing characters leave p short of the end; both reject the text.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// "name=value" with the expected name.
std::optional<std::uint32_t> param(std::string_view part, std::string_view name) {
  // The length test also demands at least one character after the "=", and it runs first so that
  // indexing the "=" stays in range.
  if (part.size() <= name.size() + 1 || part.substr(0, name.size()) != name ||
      part[name.size()] != '=')
    return std::nullopt;
  return parse_u32(part.substr(name.size() + 1));
}

// Keeps empty pieces, so "a,,b" gives three parts and an empty string gives one. Callers rely on
// this when they check the number of parts. The views point into s and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Owns the OpenSSL context, so every early return in seal and open frees it. Allocation can fail,
// hence callers test p before use.
struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

CoreError cipher_error(std::string_view what) {
  return CoreError::internal("AES-256-GCM " + std::string(what) + " failed");
}

constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

}  // namespace

Result<Bytes> random_bytes(std::size_t n) {
  Bytes out(n);
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from where it stopped until n bytes are in.
  while (got < n) {
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::internal(std::string(kRandomUnavailable)));
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

std::optional<Phc> parse_phc(std::string_view stored) {
  // $argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>; "v=" may be absent (0x10).
  if (stored.empty() || stored[0] != '$') return std::nullopt;
  // Skipping the leading "$" avoids an empty first part: with a version there are five parts,
  // without one four.
  auto parts = split(stored.substr(1), '$');
  if (parts.size() != 4 && parts.size() != 5) return std::nullopt;
  Phc phc;
  if (parts[0] == "argon2id") phc.type = Argon2_id;
  else if (parts[0] == "argon2i") phc.type = Argon2_i;
  else if (parts[0] == "argon2d") phc.type = Argon2_d;
  else return std::nullopt;
  // Index of the parameter part: 1 without a version, 2 with one. The salt and the hash follow it
  // directly.
  std::size_t i = 1;
  if (parts.size() == 5) {
    auto v = param(parts[1], "v");
    if (!v) return std::nullopt;
    phc.version = *v;
    i = 2;
  }
  auto params = split(parts[i], ',');
  // The parameters are accepted only as m, t, p in that order, with nothing added.
  if (params.size() != 3) return std::nullopt;
  auto m = param(params[0], "m");
  auto t = param(params[1], "t");
  auto p = param(params[2], "p");
  if (!m || !t || !p) return std::nullopt;
  phc.memory_kib = *m;
  phc.passes = *t;
  phc.lanes = *p;
  auto salt = b64_decode(parts[i + 1]);
  auto hash = b64_decode(parts[i + 2]);
  if (!salt || !hash || salt->empty() || hash->empty()) return std::nullopt;
  phc.salt = std::move(*salt);
  phc.hash = std::move(*hash);
  return phc;
}

namespace {

// Head of this thread's chain of SecretWork objects. Being thread-local it needs no lock, but a
// SecretWork must be destroyed on the thread that created it.
thread_local SecretWork* t_work = nullptr;
std::atomic<std::int64_t> g_runs_under_mutex{0};

void count_run() {
  // Relaxed order is enough, as the counter publishes no other data.
  if (db::holding_shared_mutex()) g_runs_under_mutex.fetch_add(1, std::memory_order_relaxed);
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void wipe(std::string& s) { OPENSSL_cleanse(s.data(), s.size()); }

}  // namespace

SecretWork::SecretWork() : before_(t_work) {
  // A request makes a handful of runs; room for them up front keeps the
  // secrets from being copied into memory that is freed unwiped.
  runs_.reserve(16);
  // The previous head is saved in before_, so nested objects form a stack and must end in reverse
  // order of creation. Results kept by an outer object are not searched while an inner one is
  // alive.
  t_work = this;
}

SecretWork::~SecretWork() {
  t_work = before_;
  for (Run& r : runs_) {
    wipe(r.secret);
    wipe(r.output);
  }
}

SecretWork* SecretWork::current() { return t_work; }

// All three of kind, secret and input must match exactly, so a stored hash that changed in between
// misses and is verified anew. The pointer refers into runs_, and a later keep may invalidate it.
const SecretWork::Run* SecretWork::find(Kind kind, std::string_view secret,
                                        std::string_view input) const {
  for (const Run& r : runs_)
    if (r.kind == kind && r.secret == secret && r.input == input) return &r;
  return nullptr;
}

void SecretWork::keep(Run run) { runs_.push_back(std::move(run)); }

std::int64_t argon2_runs_under_mutex() { return g_runs_under_mutex.load(std::memory_order_relaxed); }

Result<Bytes> drawn_bytes(std::string_view purpose, std::string_view secret, std::size_t n) {
  SecretWork* work = SecretWork::current();
  if (work)
    if (const auto* r = work->find(SecretWork::Kind::Drawn, secret, purpose);
        r && r->output.size() == n)
      return Bytes(r->output.begin(), r->output.end());
  TRY(Bytes out, random_bytes(n));
  if (work)
    work->keep({SecretWork::Kind::Drawn, std::string(secret), std::string(purpose),
                std::string(as_text(out))});
  return out;
}

Result<std::string> hash_secret(std::string_view secret) {
  SecretWork* work = SecretWork::current();
  if (work)
    if (const auto* r = work->find(SecretWork::Kind::Hash, secret, "")) return r->output;
  TRY(Bytes salt, random_bytes(kSaltBytes));
  std::size_t len =
      argon2_encodedlen(kArgonPasses, kArgonMemoryKib, kArgonLanes, kSaltBytes, kHashBytes, Argon2_id);
  std::string encoded(len, '\0');
  count_run();
  int rc = argon2id_hash_encoded(kArgonPasses, kArgonMemoryKib, kArgonLanes, secret.data(),
                                 secret.size(), salt.data(), salt.size(), kHashBytes,
                                 encoded.data(), encoded.size());
  OPENSSL_cleanse(salt.data(), salt.size());
  if (rc != ARGON2_OK) return fail(CoreError::internal(argon2_error_message(rc)));
  // argon2_encodedlen counts the terminating NUL, so the text is cut there; otherwise the NUL
  // would be part of the stored string.
  encoded.resize(encoded.find('\0'));
  if (work) work->keep({SecretWork::Kind::Hash, std::string(secret), "", encoded});
  return encoded;
}

bool verify_secret(std::string_view secret, std::string_view stored) {
  SecretWork* work = SecretWork::current();
  if (work)
    if (const auto* r = work->find(SecretWork::Kind::Verify, secret, stored)) return r->same;
  auto phc = parse_phc(stored);
  if (!phc) return false;
  count_run();
  // The digest is made as long as the stored one, since its length is itself an input of Argon2.
  // Cost, lanes and version come from the string too, so hashes made under other parameters keep
  // verifying.
  Bytes out(phc->hash.size());
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // The context wants a mutable pointer, but Argon2 writes to the password only under a
  // clear-password flag, which the default flags set below do not include.
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(secret.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(secret.size());
  ctx.salt = phc->salt.data();
  ctx.saltlen = static_cast<std::uint32_t>(phc->salt.size());
  ctx.t_cost = phc->passes;
  ctx.m_cost = phc->memory_kib;
  ctx.lanes = phc->lanes;
  ctx.threads = 1;
  ctx.version = phc->version;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  if (argon2_ctx(&ctx, static_cast<argon2_type>(phc->type)) != ARGON2_OK) return false;
  // Compares in time that does not depend on where the first difference lies.
  bool same = CRYPTO_memcmp(out.data(), phc->hash.data(), out.size()) == 0;
  OPENSSL_cleanse(out.data(), out.size());
  if (work)
    work->keep({SecretWork::Kind::Verify, std::string(secret), std::string(stored), "", same});
  return same;
}

// The result depends on the secret and the salt alone, so the same pair opens what was sealed
// before. The caller has to store the salt.
Result<Key> derive_key(std::string_view secret, std::span<const std::uint8_t> salt) {
  Key key{};
  SecretWork* work = SecretWork::current();
  if (work)
    if (const auto* r = work->find(SecretWork::Kind::Derive, secret, as_text(salt));
        r && r->output.size() == key.size()) {
      std::copy(r->output.begin(), r->output.end(), key.begin());
      return key;
    }
  count_run();
  int rc = argon2id_hash_raw(kArgonPasses, kArgonMemoryKib, kArgonLanes, secret.data(),
                             secret.size(), salt.data(), salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) return fail(CoreError::internal(argon2_error_message(rc)));
  if (work)
    work->keep({SecretWork::Kind::Derive, std::string(secret), std::string(as_text(salt)),
                std::string(as_text(key))});
  return key;
}

Result<Bytes> seal(const Key& key, std::span<const std::uint8_t> plain) {
  TRY(Bytes out, random_bytes(kNonceBytes));
  // Growing the vector keeps the nonce in its first 12 bytes. A 32-byte plaintext becomes 12 + 32
  // + 16 = 60 bytes.
  out.resize(kNonceBytes + plain.size() + kTagBytes);
  CipherCtx c;
  int len = 0;
  // Set-up takes three steps because the nonce length must be fixed after the cipher is chosen and
  // before the nonce is loaded.
  if (!c.p || EVP_EncryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.p, nullptr, nullptr, key.data(), out.data()) != 1)
    return fail(cipher_error("set-up"));
  // An empty plaintext skips the update and leaves len at 0; the result is then just nonce and
  // tag.
  if (!plain.empty() &&
      EVP_EncryptUpdate(c.p, out.data() + kNonceBytes, &len, plain.data(),
                        static_cast<int>(plain.size())) != 1)
    return fail(cipher_error("encryption"));
  int tail = 0;
  // GCM is a stream mode, so Final adds no bytes, but it has to run before the tag can be read.
  if (EVP_EncryptFinal_ex(c.p, out.data() + kNonceBytes + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_GET_TAG, kTagBytes,
                          out.data() + kNonceBytes + plain.size()) != 1)
    return fail(cipher_error("encryption"));
  return out;
}

std::optional<Bytes> open(const Key& key, std::span<const std::uint8_t> sealed) {
  // Guards the subtraction below, which is unsigned and would wrap on shorter input. Exactly 28
  // bytes is valid and opens to an empty plaintext, distinct from none.
  if (sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
  std::size_t n = sealed.size() - kNonceBytes - kTagBytes;
  Bytes plain(n);
  CipherCtx c;
  int len = 0;
  if (!c.p || EVP_DecryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_DecryptInit_ex(c.p, nullptr, nullptr, key.data(), sealed.data()) != 1)
    return std::nullopt;
  if (n > 0 && EVP_DecryptUpdate(c.p, plain.data(), &len, sealed.data() + kNonceBytes,
                                 static_cast<int>(n)) != 1)
    return std::nullopt;
  // The tag goes in before Final, which is where GCM checks it.
  Bytes tag(sealed.end() - kTagBytes, sealed.end());
  int tail = 0;
  if (EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.p, plain.data() + len, &tail) != 1) {
    // The decrypted bytes exist before the tag is checked; when it does not match they are wiped
    // and never returned.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

std::string recovery_code_from_bytes(std::span<const std::uint8_t, 15> raw) {
  std::string code;
  // 24 characters plus 5 hyphens.
  code.reserve(29);
  std::uint32_t acc = 0;
  int bits = 0;
  int written = 0;
  for (std::uint8_t b : raw) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      if (written > 0 && written % 4 == 0) code.push_back('-');
      // The mask drops higher bits already written. With leading bytes FF 00, the first five bits
      // give 31, "Z"; the next five are 11100, 28, "W"; the five after that give "0", and one bit
      // waits for the next byte.
      code.push_back(kRecoveryAlphabet[(acc >> bits) & 31]);
      ++written;
    }
    acc &= (1u << bits) - 1;
  }
  return code;
}

Result<std::string> new_recovery_code() {
  // Drawn with a fixed purpose and no secret, so every call inside one SecretWork yields the same
  // code. A code wrapped in advance is therefore the one handed out later.
  TRY(Bytes raw, drawn_bytes("recovery code", "", 15));
  std::string code = recovery_code_from_bytes(std::span<const std::uint8_t, 15>(raw.data(), 15));
  OPENSSL_cleanse(raw.data(), raw.size());
  return code;
}

std::optional<std::string> normalize_recovery_code(std::string_view typed) {
  std::string digits;
  text::normalize_digits(typed, digits);
  std::string plain;
  for (char ch : digits) {
    // Upper-casing comes first, so the look-alike rules below also catch i, l and o.
    char c = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    if (c == ' ' || c == '-' || c == '_') continue;
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    // Any other byte outside the alphabet (U, tabs, non-ASCII) spoils the code.
    if (kRecoveryAlphabet.find(c) == std::string_view::npos) return std::nullopt;
    plain.push_back(c);
    // Stops at the 25th character, so overlong input is not collected to its end.
    if (plain.size() > 24) return std::nullopt;
  }
  if (plain.size() != 24) return std::nullopt;
  // Rebuilds the grouping that recovery_code_from_bytes writes, because the derived key covers the
  // hyphens too if the grouped text is what was hashed.
  std::string grouped;
  grouped.reserve(29);
  for (std::size_t k = 0; k < 24; ++k) {
    if (k > 0 && k % 4 == 0) grouped.push_back('-');
    grouped.push_back(plain[k]);
  }
  return grouped;
}

std::optional<Bytes> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    // The high digit comes first: "7f" gives 7 * 16 + 15 = 127. The even length checked above
    // keeps i + 1 in range, and empty text yields empty bytes, not none.
    int hi = nib(hex[i]), lo = nib(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace tarvo::auth
