/*
 * Checks that the backup container, its header reader and the keys file keep their exact bytes and
 * refuse damaged input. Published vectors pin the primitives first, then a golden file sealed from
 * a counting random source pins the whole layout, so a failure in both points at the primitive.
 * Most container tests go through the same two helpers: one seals an image and keeps its file key,
 * the other parses and decrypts with that key, skipping the unwrap. The damage cases start from a
 * good file and change one thing, so the expected message shows which check answered.
 */
#include "core/backup/container.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "core/people/backup_keys.h"
#include "testing/backup_header.h"
#include "testing/expect.h"
#include "testing/fuzz_seed.h"

namespace tarvo::backup {
namespace container_test {

// The result is dereferenced unchecked, so the text must be valid hex with an even number of
// digits.
Bytes unhex(std::string_view h) { return *auth::from_hex(h); }
// Takes at most 64 digits, as the copy follows the input's length and not the array's. Shorter
// input leaves zeros at the end.
Key32 key32(std::string_view h) {
  Key32 k{};
  auto b = unhex(h);
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}
std::string sha256_hex(std::span<const std::uint8_t> b) {
  std::uint8_t d[32];
  SHA256(b.data(), b.size(), d);
  return hex_lower(std::span<const std::uint8_t>(d, 32));
}

// A fixed sequence instead of the OS generator: byte i of the stream is i.
RandomSource counting_random() {
  // The counter sits behind a shared pointer because std::function copies its target: every copy
  // continues one sequence instead of restarting at 0. Being one byte, it wraps to 0 after 255.
  auto next = std::make_shared<std::uint8_t>(0);
  return [next](std::size_t n) -> Result<Bytes> {
    Bytes out(n);
    for (auto& b : out) b = (*next)++;
    return out;
  };
}

// Fixed, because the public key made from it feeds the key derivation and so the golden file's
// hash.
const Key32 kBackupSecret = key32("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");

struct Fixture {
  Bytes image;
  Bytes file;
  Key32 key{};
};
// With `claimed`, the header states a size other than the image's; sealing still succeeds, which
// lets a test build a file that is authentic but wrong about its size.
Fixture sealed(Bytes image, std::optional<std::uint64_t> claimed = std::nullopt) {
  Fixture f;
  f.image = std::move(image);
  auto pub = x25519_public(kBackupSecret);
  testing::require(pub);
  auto file = seal_image(testing::backup_header(claimed.value_or(f.image.size())), *pub, f.image,
                         os_random(), &f.key);
  // The streamed text is evaluated only when the check fails, so error() is not read on a good
  // result.
  EXPECT_TRUE(file) << error::diagnostic(file.error());
  f.file = std::move(*file);
  // The limit of 65536 bytes is on the sealed file, not the image, so a large image that
  // compresses well can still become a fuzzing seed.
  if (f.file.size() <= (64u << 10)) testing::fuzz_seed("backup_file", f.file);
  return f;
}
Bytes some_image() {
  Bytes b(200000);
  // 7 and 251 share no factor, so the bytes repeat every 251 positions: varied enough to notice
  // misplaced data, regular enough to compress well.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((i * 7) % 251);
  return b;
}
// The parsed payload is a view into `file`, which outlives the decryption here; the returned bytes
// are a copy of their own.
Result<Bytes> open_all(const Bytes& file, const Key32& key) {
  TRY(ParsedBackup p, parse_container(file));
  return decrypt_payload(p.header, p.header_bytes, p.payload, key);
}
// A Validation error keeps its message in the first field, giving "file:" before the text, so
// callers search for the expected words instead of comparing the whole string.
std::string message_of(const CoreError& e) {
  return e.is(ErrorKind::Validation) ? e.fields().at(0).field + ":" + e.fields().at(0).message
                                     : e.text();
}

TEST(BackupCrypto, KnownAnswers) {
  // RFC 7748 section 6.1.
  auto alice = key32("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  EXPECT_EQ(hex_lower(*x25519_public(alice)),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex_lower(*x25519(alice, key32("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"))),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // A low-order public key gives no shared secret.
  EXPECT_FALSE(x25519(alice, Key32{}));

  // RFC 5869 test case 1.
  EXPECT_EQ(hex_lower(hkdf_sha256(Bytes(22, 0x0b), unhex("000102030405060708090a0b0c"),
                                  unhex("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");

  // AES-256-GCM, zero key, nonce and block (McGrew and Viega, test case 14).
  auto plain = auth::open(Key32{}, unhex("000000000000000000000000"
                                          "cea7403d4d606b6e074ec5d3baf39d18"
                                          "d0d1c8a799996bf0265b98b5d48ab919"));
  // The sealed input is 12 nonce bytes, 16 of ciphertext and 16 of tag: 44 bytes in, 16 out.
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, Bytes(16, 0));

  // Argon2id, m = 19456 KiB, t = 2, p = 1 (reference argon2 tool).
  std::string_view salt = "tarvo-salt-16byt";
  auto kek = auth::derive_key("كلمة سر المحل",
                              std::span(reinterpret_cast<const std::uint8_t*>(salt.data()), 16));
  ASSERT_TRUE(kek);
  EXPECT_EQ(hex_lower(*kek), "25a69afc7100e7be52b01750ed04e21c24bc8437ed3155cbff0cb60b44059416");

  // Spelled out again because a round trip would pass with any label, as both sides share the
  // constant. Another label derives another wrapping key, and existing files would no longer
  // unwrap.
  EXPECT_EQ(kKekLabel, "tarvo-zemil backup v1");
}

TEST(BackupContainer, GoldenFileFromAFixedRandomSource) {
  Bytes image(5000, 0x5a);
  auto pub = x25519_public(kBackupSecret);
  Key32 key{};
  testing::require(pub);
  auto file = seal_image(testing::backup_header(image.size()), *pub, image, counting_random(), &key);
  ASSERT_TRUE(file);
  auto p = parse_container(*file);
  ASSERT_TRUE(p);
  // The key members come from the fixed source in their fixed order.
  EXPECT_EQ(p->header.payload_nonce, "202122232425262728292a2b");
  // The nonce above starts at 0x20, so 32 bytes were drawn before it, and the ephemeral secret
  // follows at 0x2c. Reordering the draws breaks these checks even if files still open.
  EXPECT_EQ(p->header.ephemeral_public, hex_lower(*x25519_public(key32(
                                            "2c2d2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b"))));
  // The first 24 digits are the wrap's own 12-byte nonce, drawn last, from 0x4c to 0x57.
  EXPECT_EQ(p->header.wrapped_file_key.substr(0, 24), "4c4d4e4f5051525354555657");
  EXPECT_EQ(hex_lower(std::span(file->data(), 8)), "544152564f42414b");
  // Covers the compressed bytes too, so a different compression level or deflate output changes
  // this hash although the format stays the same.
  EXPECT_EQ(sha256_hex(*file), "094759bb643e5573e873809de3a67cb216fd5ac81ef2077fbacbbb3b43d684f2");
  // The file key unwraps with the backup private key, as a reader does it.
  auto eph = key32(p->header.ephemeral_public);
  // The reader combines the backup secret with the ephemeral public key, the writer the other way
  // round; X25519 gives both the same shared secret.
  auto kek = derive_file_kek(*x25519(kBackupSecret, eph), eph, *pub);
  auto unwrapped = auth::open(kek, unhex(p->header.wrapped_file_key));
  ASSERT_TRUE(unwrapped);
  EXPECT_EQ(hex_lower(*unwrapped), hex_lower(key));
  EXPECT_EQ(*decrypt_payload(p->header, p->header_bytes, p->payload, key), image);
}

TEST(BackupContainer, RoundTripsAndEveryFileIsFresh) {
  auto a = sealed(some_image());
  auto b = sealed(a.image);
  EXPECT_EQ(*open_all(a.file, a.key), a.image);
  auto pa = parse_container(a.file), pb = parse_container(b.file);
  testing::require(pa);
  testing::require(pb);
  EXPECT_NE(pa->header.ephemeral_public, pb->header.ephemeral_public);
  EXPECT_NE(pa->header.wrapped_file_key, pb->header.wrapped_file_key);
  EXPECT_NE(pa->header.payload_nonce, pb->header.payload_nonce);
  // Copied into vectors because std::span has no equality operator.
  EXPECT_NE(Bytes(pa->payload.begin(), pa->payload.end()), Bytes(pb->payload.begin(), pb->payload.end()));
  // An empty image still yields a compressed stream and a tag, so the payload is not empty
  // although plain_size is 0.
  auto empty = sealed({});
  auto opened = open_all(empty.file, empty.key);
  ASSERT_TRUE(opened) << error::diagnostic(opened.error());
  EXPECT_TRUE(opened->empty());
}

TEST(BackupContainer, DamageAndLiesAreRefused) {
  auto f = sealed(some_image());
  // Reads only the two low bytes of the little-endian length, enough for headers under 65536
  // bytes. A length of 700 is stored as BC 02 00 00 and gives 0xBC + 0x200.
  auto n = f.file[8] | f.file[9] << 8;
  struct Case {
    const char* name;
    std::function<Bytes(Bytes)> change;
    std::string_view expected;
  };
  // Rewrites the length to fit the edited header, so the case tests the header's content and not a
  // wrong length. The inner lambda captures by copy because `edit` is gone once this returns.
  auto header_edit = [&](std::function<std::string(std::string)> edit) {
    return [=](Bytes file) {
      std::string h(file.begin() + 12, file.begin() + 12 + n);
      std::string changed = edit(h);
      Bytes out(file.begin(), file.begin() + 8);
      auto len = static_cast<std::uint32_t>(changed.size());
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
      out.insert(out.end(), changed.begin(), changed.end());
      out.insert(out.end(), file.begin() + 12 + n, file.end());
      return out;
    };
  };
  // The last two cut points sit on either side of a boundary: 12 + n bytes hold a full header and
  // fail at the tag, one byte less fails in parsing. The spaced-out header means the same JSON but
  // fails, since the raw bytes are authenticated, not the parsed values.
  const Case cases[] = {
      {"flipped payload bit", [](Bytes b) { b[b.size() / 2] ^= 1; return b; }, kChanged},
      {"cut tag", [](Bytes b) { b.pop_back(); return b; }, kChanged},
      {"empty payload", [&](Bytes b) { b.resize(12 + n); return b; }, kChanged},
      {"changed header byte",
       header_edit([](std::string h) { h[h.find("\"shop_name\"") + 13] ^= 1; return h; }), kChanged},
      {"header spaced out",
       header_edit([](std::string h) { h.insert(1, " "); return h; }), kChanged},
      {"plain_size edited",
       header_edit([&](std::string h) {
         auto at = h.find(std::to_string(f.image.size()));
         // Changes one digit and keeps the count, 200000 becoming 210000, so the JSON stays valid;
         // 9 goes down to 8 to remain a digit.
         h[at + 1] = h[at + 1] == '9' ? '8' : char(h[at + 1] + 1);
         return h;
       }), kChanged},
      {"format 2", header_edit([](std::string h) { h.replace(h.find("\"format\":1"), 10, "\"format\":2"); return h; }),
       kNewerFormat},
      {"format 0", header_edit([](std::string h) { h.replace(h.find("\"format\":1"), 10, "\"format\":0"); return h; }),
       kNewerFormat},
      {"trailing text in header", header_edit([](std::string h) { return h + "x"; }), kNotABackup},
      {"eleven bytes", [](Bytes b) { b.resize(11); return b; }, kNotABackup},
      {"wrong magic", [](Bytes b) { b[3] = 'X'; return b; }, kNotABackup},
      {"length past the end", [&](Bytes b) { b.resize(12 + n - 1); return b; }, kNotABackup},
  };
  for (const auto& c : cases) {
    auto r = open_all(c.change(f.file), f.key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(message_of(r.error()).find(c.expected), std::string::npos)
        << c.name << ": " << message_of(r.error());
  }
  // Another file key.
  auto other = sealed(f.image);
  // The same image sealed again has another file key. The tag cannot tell a wrong key from changed
  // bytes, so both give one message.
  EXPECT_EQ(testing::refused(open_all(f.file, other.key)).text(), kChanged);
  // White space after the header inside its N bytes is allowed (the
  // payload no longer opens, as the header bytes changed).
  auto spaced = header_edit([](std::string h) { return h + " \r\n\t"; })(f.file);
  EXPECT_TRUE(parse_container(spaced));
}

TEST(BackupContainer, DeclaredSizeMustMatchAndInflationStopsThere) {
  auto image = some_image();
  for (std::int64_t off : {-1, 1}) {
    // Claims 199999 and then 200001 for 200000 bytes; adding -1 to the unsigned size wraps to the
    // right value. The tag matches in both files, so only the size check can refuse them.
    auto f = sealed(image, image.size() + off);
    auto r = open_all(f.file, f.key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kSizeMismatch) << off;
  }
  // The nonce is checked before anything is opened.
  auto f = sealed(image);
  auto p = parse_container(f.file);
  // A nonce is 12 bytes, 24 digits. These give 11 and 13 bytes of valid hex, leaving the length as
  // the only fault.
  for (std::size_t digits : {22u, 26u}) {
    testing::require(p);
    Header h = p->header;
    h.payload_nonce = std::string(digits, 'a');
    auto r = decrypt_payload(h, p->header_bytes, p->payload, f.key);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Validation));
  }
}

TEST(BackupHeader, ReaderRules) {
  auto h = write_header(testing::backup_header(10));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->find(' '), h->find("محل") + std::string("محل").size());  // compact: the only space is the shop's
  EXPECT_TRUE(h->starts_with(R"({"format":1,"created_at":"2026-03-01T10:00:00.000Z","kind":"day_close",)"));
  EXPECT_NE(h->find(R"("counts":{"invoices":7,"users":2},"plain_size":10,)"), std::string::npos);
  EXPECT_EQ(read_header(*h).value(), testing::backup_header(10));

  // A missing `from` is reported and replace then throws, so no case can quietly test the unedited
  // header.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string s = *h;
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  // Unknown members are skipped, even nested ones, while known members must appear exactly once,
  // inside "keys" as well. Renaming "keys" therefore fails as a missing member, not as an unknown
  // one.
  const std::pair<std::string, bool> cases[] = {
      {with("{\"format\"", "{\"extra\":[1,{\"a\":2}],\"format\""), true},
      {with(",\"keys\":", ",\"keys_\":"), false},
      {with("\"shop_name\":", "\"shop_name\":\"x\",\"shop_name\":"), false},
      {with("\"format\":1", "\"format\":-1"), false},
      {with("\"format\":1", "\"format\":1.0"), false},
      {with("\"day_close\"", "\"day-close\""), false},
      {with("\"day_close\"", "\"Manual\""), false},
      {with("\"schema_version\":30", "\"schema_version\":-3"), true},
      {with("\"plain_size\":10", "\"plain_size\":-10"), false},
      {with("{\"invoices\":7,\"users\":2}", "{}"), true},
      {with("\"updated_at\":", "\"updated_at\":\"x\",\"updated_at\":"), false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(read_header(text).has_value(), ok) << text;
  // Names inside "counts" are data, not fixed members, so a repeated one is accepted and the last
  // value wins.
  auto twice = read_header(with("{\"invoices\":7,\"users\":2}", "{\"users\":1,\"users\":5}"));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->counts.at("users"), 5);
}

TEST(BackupKeysFile, PrettyFormReadsBackTheSame) {
  // 64 digits are a 32-byte public key; 120 are 60 bytes, a 32-byte key sealed with its 12-byte
  // nonce and 16-byte tag.
  KeysFile f{1, "محل الأمل", std::string(64, 'b'), std::string(120, 'c'),
             {"2026-01-01T00:00:00.000Z", "01", "02", "03", "04"}};
  auto bytes = write_keys_json(f);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes,
            "{\n  \"format\": 1,\n  \"shop_name\": \"محل الأمل\",\n  \"backup_public\": \"" +
                std::string(64, 'b') + "\",\n  \"backup_private_wrapped\": \"" +
                std::string(120, 'c') +
                "\",\n  \"keys\": {\n    \"updated_at\": \"2026-01-01T00:00:00.000Z\",\n"
                "    \"password_salt\": \"01\",\n    \"data_key_password\": \"02\",\n"
                "    \"recovery_salt\": \"03\",\n    \"data_key_recovery\": \"04\"\n  }\n}");
  EXPECT_EQ(read_keys_json(*bytes), f);
  EXPECT_EQ(write_keys_json(*read_keys_json(*bytes)), bytes);
  // One newline at the end is accepted, other trailing text is not.
  EXPECT_EQ(read_keys_json(*bytes + "\n"), f);
  EXPECT_FALSE(read_keys_json(*bytes + "x"));
  // Dropping three bytes removes both closing braces and the newline between them.
  EXPECT_FALSE(read_keys_json(bytes->substr(0, bytes->size() - 3)));
}

}  // namespace
}  // namespace tarvo::backup
