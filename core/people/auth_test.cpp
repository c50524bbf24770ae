/*
 * Checks secret hashing, key derivation, sealing, recovery codes, hex reading and random bytes
 * against fixed vectors, round trips and the argon2 command line tool. The tool must be found on
 * the PATH: it is spawned with the secret on its stdin, and its output is either compared with a
 * result computed here or handed to verify_secret. Hex literals become byte strings and keys
 * through two small helpers. The SecretWork test depends on order and shared state: it first
 * collects results, then counts the Argon2 runs made while a MutexHold is alive.
 */
#include "core/people/auth.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <functional>

#include "core/store/lock_report.h"

extern char** environ;

namespace tarvo::auth {
namespace auth_test {

// For well-formed literals: the result of from_hex is dereferenced unchecked, and it is none for
// an odd length or a foreign character.
Bytes hex(std::string_view h) { return *from_hex(h); }

// Expects 64 hex digits for the 32 key bytes. A shorter text would leave zeros at the end, a
// longer one would write past the array.
Key key_of(std::string_view h) {
  Key k{};
  auto b = hex(h);
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

// Runs a program with the given arguments, feeds it stdin and returns what
// it wrote to stdout (without the final newline), or none on failure.
std::optional<std::string> run_tool(const std::vector<std::string>& args, std::string_view input) {
  // in carries the parent's input to the child's stdin, out carries the child's stdout back; index
  // 0 is the reading end of each.
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // The child must not keep the parent's ends. With a copy of in[1] open it would hold its own
  // stdin open and never see the end of the input.
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<char*> argv;
  // argv borrows the characters of args, so args must outlive the spawn; the closing null pointer
  // ends the list.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent lets go of the child's ends. While it held out[1] itself, the read loop below would
  // wait for ever instead of seeing end of file.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return std::nullopt;
  }
  std::size_t done = 0;
  // A pipe may take fewer bytes than offered, so writing goes on from done. The whole input is
  // written before any output is read, which suits the short secrets used here.
  while (done < input.size()) {
    ssize_t w = write(in[1], input.data() + done, input.size() - done);
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  // Closing the pipe is what tells the tool that the secret is complete.
  close(in[1]);
  std::string text;
  char buf[512];
  for (ssize_t r; (r = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(r));
  close(out[0]);
  int status = 0;
  // Waited for after the output is drained: a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  // Output of a run that failed or was killed is thrown away. A program that cannot be started may
  // also show up here, as exit status 127, instead of as an error from the spawn.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(SecretHash, IsArgon2idPhcWithTheShopParameters) {
  auto h = hash_secret("كلمة سر طويلة");
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *h;
  auto phc = parse_phc(*h);
  ASSERT_TRUE(phc);
  EXPECT_EQ(phc->salt.size(), 16u);
  EXPECT_EQ(phc->hash.size(), 32u);
  EXPECT_TRUE(verify_secret("كلمة سر طويلة", *h));
  // The trailing space must count: a secret is compared as typed, not trimmed.
  EXPECT_FALSE(verify_secret("كلمة سر طويلة ", *h));
  // A fresh salt every time.
  EXPECT_NE(*h, *hash_secret("كلمة سر طويلة"));
}

TEST(SecretHash, OursIsWhatTheReferenceToolComputes) {
  // The argon2 tool takes the salt as an argument, so pick a hash of ours
  // whose salt has no zero byte, then ask the tool for the same string.
  std::string ours;
  Bytes salt;
  // A random 16-byte salt is free of zero bytes about 94 times in 100, so the first draw mostly
  // does and fifty tries practically cannot all miss. A zero byte would end the argument early and
  // the tool would hash with a shorter salt.
  for (int tries = 0; tries < 50; ++tries) {
    ours = *hash_secret("2468 open");
    salt = parse_phc(ours)->salt;
    if (std::find(salt.begin(), salt.end(), 0) == salt.end()) break;
  }
  std::string salt_arg(salt.begin(), salt.end());
  // The flags repeat the parameters of the stored form: -t passes, -k memory in KiB, -p lanes, -l
  // hash bytes. With -e the tool prints the encoded string, so the comparison also covers field
  // order and the unpadded base64.
  auto theirs = run_tool({"argon2", salt_arg, "-id", "-t", "2", "-k", "19456", "-p", "1", "-l", "32", "-e"},
                         "2468 open");
  ASSERT_TRUE(theirs) << "argon2 tool failed";
  EXPECT_EQ(*theirs, ours);
}

TEST(SecretHash, VerifiesWhatTheReferenceToolMadeUnderItsOwnParameters) {
  // The variant, version, costs and hash length have to be taken from the string, not from the
  // program's own settings: the cases include three passes over two lanes with a 24-byte hash, the
  // Argon2i variant, and version 0x10 through "-v 10".
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"argon2", "somesaltsomesalt", "-id", "-t", "2", "-k", "19456", "-p", "1", "-l", "32", "-e"}},
      {{"argon2", "othersalt", "-id", "-t", "3", "-k", "4096", "-p", "2", "-l", "24", "-e"}},
      {{"argon2", "argon2isalt", "-i", "-t", "1", "-k", "1024", "-p", "1", "-e"}},
      {{"argon2", "oldversion", "-id", "-t", "1", "-k", "1024", "-v", "10", "-e"}},
  };
  for (const auto& c : cases) {
    auto theirs = run_tool(c.args, "s3cret pass");
    ASSERT_TRUE(theirs) << "argon2 tool failed";
    EXPECT_TRUE(verify_secret("s3cret pass", *theirs)) << *theirs;
    EXPECT_FALSE(verify_secret("s3cret pas", *theirs)) << *theirs;
  }
}

TEST(SecretHash, TextThatIsNotPhcNeverVerifies) {
  std::string good = *hash_secret("1357");
  std::string no_version = good;
  // Cuts the five characters of the version field, so "$argon2id$v=19$m=" becomes "$argon2id$m=".
  no_version.replace(no_version.find("v=19$"), 5, "");
  // From the third string on, each breaks one thing: missing fields, an unknown variant, no p, a
  // character outside base64, an extra "$", padding, a cut hash, another scheme. The cut one drops
  // one of the 43 characters that hold 32 bytes; the remaining 42 hold 252 bits, so at most 31
  // whole bytes.
  const std::string bad[] = {
      "",
      "1357",
      "$argon2id$",
      "$argon2x$v=19$m=19456,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$K13EBUiG7JV+9ZxztmHFTdb7J0WQsnj2V8bZaqyPptE",
      "$argon2id$v=19$m=19456,t=2$c29tZXNhbHRzb21lc2FsdA$K13EBUiG7JV+9ZxztmHFTdb7J0WQsnj2V8bZaqyPptE",
      "$argon2id$v=19$m=19456,t=2,p=1$c29tZXNhbHRz!21lc2FsdA$K13EBUiG7JV+9ZxztmHFTdb7J0WQsnj2V8bZaqyPptE",
      "$argon2id$v=19$m=19456,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$K13EBUiG7JV+9ZxztmHFTdb7J0WQsnj2V8bZaqyPptE$",
      "$argon2id$v=19$m=19456,t=2,p=1$c29tZXNhbHRzb21lc2FsdA=$K13EBUiG7JV+9ZxztmHFTdb7J0WQsnj2V8bZaqyPptE",
      good.substr(0, good.size() - 1),
      "pbkdf2$1357",
  };
  for (const auto& s : bad) {
    EXPECT_FALSE(verify_secret("1357", s)) << s;
  }
  // Without "v=" the string is version 0x10 and verifies as such: not ours.
  EXPECT_TRUE(parse_phc(no_version));
  EXPECT_FALSE(verify_secret("1357", no_version));
}

TEST(SecretHash, EmptyAndBinarySecretsRoundTrip) {
  // The explicit length keeps what follows the zero byte. Built from the literal alone the string
  // would stop at "a", the very secret that must not verify below.
  std::string odd("a\0b", 3);
  auto h = hash_secret(odd);
  ASSERT_TRUE(h);
  EXPECT_TRUE(verify_secret(odd, *h));
  EXPECT_FALSE(verify_secret("a", *h));
}

TEST(KeyDerivation, IsArgon2idRawOverTheSalt) {
  Bytes salt = hex("000102030405060708090a0b0c0d0e0f");
  auto a = derive_key("ABCD-EFGH-JKMN-PQRS-TVWX-YZ01", salt);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, *derive_key("ABCD-EFGH-JKMN-PQRS-TVWX-YZ01", salt));
  Bytes other = salt;
  // One flipped bit in the salt must give another key.
  other[0] ^= 1;
  EXPECT_NE(*a, *derive_key("ABCD-EFGH-JKMN-PQRS-TVWX-YZ01", other));
  // The same bytes as the reference tool's raw output.
  std::string salt_arg(salt.begin() + 1, salt.end());  // no zero byte for argv
  // With -r the tool prints the bare hash as lower-case hex. It gets the 15 bytes after the
  // leading 00, and salt15 below holds the same 15, so both sides derive from one salt.
  auto theirs = run_tool({"argon2", salt_arg, "-id", "-t", "2", "-k", "19456", "-p", "1", "-l", "32", "-r"},
                         "pass word");
  ASSERT_TRUE(theirs);
  Bytes salt15(salt.begin() + 1, salt.end());
  auto ours = derive_key("pass word", salt15);
  ASSERT_TRUE(ours);
  std::string ours_hex;
  // High half first, as the tool prints: 0xa7 becomes "a7".
  for (auto b : *ours) {
    static const char* d = "0123456789abcdef";
    ours_hex += d[b >> 4];
    ours_hex += d[b & 15];
  }
  EXPECT_EQ(*theirs, ours_hex);
}

// Two bytes are below the eight that Argon2's reference library demands of a salt; the refusal
// must come back as an error value, not as a key.
TEST(KeyDerivation, ShortSaltIsAnInternalError) {
  Bytes salt = hex("0102");
  auto r = derive_key("x", salt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Internal));
}

// Under the shared mutex a SecretWork's result is taken only for the same
// inputs; anything else runs Argon2 again, and outside a SecretWork every
// call runs it.
TEST(SecretWork, ARunMadeAheadIsTakenOnlyForTheSameInputs) {
  const Bytes salt = hex("000102030405060708090a0b0c0d0e0f");
  const Bytes other_salt = hex("0f0e0d0c0b0a09080706050403020100");
  // Hashed before the SecretWork exists, so checking against this string is not among the results
  // made ahead and must cost a run.
  const std::string other_stored = *hash_secret("2468");
  auto work = std::make_unique<SecretWork>();
  // From here to drawn, results are made while the SecretWork is alive and no mutex is held. These
  // are the runs the table below expects to find again.
  const std::string stored = *hash_secret("2468");
  const bool right = verify_secret("2468", stored);
  const bool wrong = verify_secret("1357", stored);
  const Key key = *derive_key("pass word 1", salt);
  const Bytes drawn = *drawn_bytes("salt", "pass word 1", 16);
  struct Case {
    const char* name;
    // Where the inputs differ from the run ahead, the lambda already states the expected outcome,
    // such as != for another key, so true means a pass in each row.
    std::function<bool()> call;  // true when it answers as the run ahead did
    std::int64_t runs;
  };
  // A new hash of the same secret costs nothing because it returns the stored string itself, salt
  // included. Another secret costs two runs, one to hash and one to verify. A draw under another
  // label differs without running Argon2, so it counts 0.
  for (const Case& c : std::vector<Case>{
           {"the same check", [&] { return verify_secret("2468", stored) == right; }, 0},
           {"the same wrong check", [&] { return verify_secret("1357", stored) == wrong; }, 0},
           {"the same secret against another hash",
            [&] { return verify_secret("2468", other_stored); }, 1},
           {"a new hash of the same secret", [&] { return *hash_secret("2468") == stored; }, 0},
           {"a new hash of another secret",
            [&] { return verify_secret("9753", *hash_secret("9753")); }, 2},
           {"the same key", [&] { return *derive_key("pass word 1", salt) == key; }, 0},
           {"the same secret's key over another salt",
            [&] { return *derive_key("pass word 1", other_salt) != key; }, 1},
           {"the same draw", [&] { return *drawn_bytes("salt", "pass word 1", 16) == drawn; }, 0},
           {"another draw", [&] { return *drawn_bytes("code", "pass word 1", 16) != drawn; }, 0},
       }) {
    SCOPED_TRACE(c.name);
    // The counter keeps rising from case to case, so each case is judged by the difference.
    const std::int64_t before = argon2_runs_under_mutex();
    bool same = false;
    {
      db::MutexHold hold(std::chrono::steady_clock::now());
      same = c.call();
    }
    EXPECT_TRUE(same);
    EXPECT_EQ(argon2_runs_under_mutex() - before, c.runs);
  }
  // With the SecretWork gone nothing is left to take: the same check costs one run, and the same
  // draw gives other bytes.
  work.reset();
  const std::int64_t before = argon2_runs_under_mutex();
  {
    db::MutexHold hold(std::chrono::steady_clock::now());
    EXPECT_TRUE(verify_secret("2468", stored));
    EXPECT_NE(*drawn_bytes("salt", "pass word 1", 16), drawn);
  }
  EXPECT_EQ(argon2_runs_under_mutex() - before, 1);
}

TEST(Seal, OpensTheNistGcmVectors) {
  struct Case {
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher_and_tag;
  } cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "00000000000000000000000000000000",
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
       "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
       "b094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const auto& c : cases) {
    // Sealed layout: 12-byte nonce, cipher text, 16-byte tag. The first vector has no plain text,
    // so it is 12 + 0 + 16 = 28 bytes.
    Bytes sealed = hex(c.iv);
    Bytes ct = hex(c.cipher_and_tag);
    sealed.insert(sealed.end(), ct.begin(), ct.end());
    auto plain = open(key_of(c.key), sealed);
    ASSERT_TRUE(plain) << c.cipher_and_tag;
    EXPECT_EQ(*plain, hex(c.plain));
  }
}

TEST(Seal, RoundTripsWithAFreshNonceAndRefusesTampering) {
  Key k = key_of("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  Bytes data_key(32, 0x5a);
  auto a = seal(k, data_key);
  auto b = seal(k, data_key);
  ASSERT_TRUE(a && b);
  // 12 nonce + 32 data + 16 tag = 60.
  EXPECT_EQ(a->size(), 60u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(open(k, *a), data_key);
  // One bit is flipped in each part: byte 0 is in the nonce, 12 and 40 are in the cipher text (12
  // to 43), 59 is the last byte of the tag.
  for (std::size_t i : {0u, 12u, 40u, 59u}) {
    Bytes bad = *a;
    bad[i] ^= 0x01;
    EXPECT_FALSE(open(k, bad)) << i;
  }
  Key other = k;
  other[31] ^= 1;
  EXPECT_FALSE(open(other, *a));
  // One byte too short to hold a nonce and a tag, so it must be refused before any decryption.
  EXPECT_FALSE(open(k, Bytes(27, 0)));
  // 28 bytes is an empty plain text with its tag.
  auto empty = seal(k, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 28u);
  EXPECT_EQ(open(k, *empty), Bytes{});
}

TEST(RecoveryCode, MapsFiveBitGroupsMostSignificantFirst) {
  // 15 bytes are 120 bits, or 24 groups of five. The first bytes 00 44 32 read 00000 00001 00010
  // 00011, giving "0123". Value 23 is Q because the alphabet leaves out I, L and O.
  Bytes counting = hex("00443214c74254b635cf84653a56d7");  // the values 0..23
  EXPECT_EQ(recovery_code_from_bytes(std::span<const std::uint8_t, 15>(counting.data(), 15)),
            "0123-4567-89AB-CDEF-GHJK-MNPQ");
  Bytes ones(15, 0xff);
  EXPECT_EQ(recovery_code_from_bytes(std::span<const std::uint8_t, 15>(ones.data(), 15)),
            "ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ");
  Bytes top = hex("84");  // 10000 100.. -> values 16, 16
  top.resize(15, 0);
  EXPECT_EQ(recovery_code_from_bytes(std::span<const std::uint8_t, 15>(top.data(), 15)),
            "GG00-0000-0000-0000-0000-0000");
}

TEST(RecoveryCode, NewCodesAreGroupedFromTheAlphabet) {
  auto a = new_recovery_code();
  ASSERT_TRUE(a);
  // 24 characters and 5 hyphens; the hyphens stand at 4, 9, 14, 19 and 24, where i % 5 is 4.
  ASSERT_EQ(a->size(), 29u);
  for (std::size_t i = 0; i < a->size(); ++i) {
    if (i % 5 == 4) EXPECT_EQ((*a)[i], '-');
    else EXPECT_NE(kRecoveryAlphabet.find((*a)[i]), std::string_view::npos) << *a;
  }
  // A code as issued must already be in normal form, or it would not match what normalising the
  // typed code yields.
  EXPECT_EQ(normalize_recovery_code(*a), *a);
  EXPECT_NE(*a, *new_recovery_code());
}

TEST(RecoveryCode, NormalisesWhatPeopleType) {
  const std::string grouped = "0123-4567-89AB-CDEF-GHJK-MNPQ";
  struct Case {
    std::string typed;
    std::optional<std::string> want;
  } cases[] = {
      {grouped, grouped},
      {"0123456789abcdefghjkmnpq", grouped},
      {"0123 4567 89ab cdef ghjk mnpq", grouped},
      {"0123_4567_89AB_CDEF_GHJK_MNPQ", grouped},
      {" 0123--4567-89AB-CDEF-GHJK-MNPQ ", grouped},
      {"O123-4567-89AB-CDEF-GHJK-MNPQ", grouped},
      {"o123-4567-89AB-CDEF-GHJK-MNPQ", grouped},
      {"I23-4567-89AB-CDEF-GHJK-MNPQ", std::nullopt},  // 23 characters
      {"0I23-4567-89AB-CDEF-GHJK-MNPQ", "0123-4567-89AB-CDEF-GHJK-MNPQ"},
      {"0l23-4567-89AB-CDEF-GHJK-MNPQ", "0123-4567-89AB-CDEF-GHJK-MNPQ"},
      {"0L23-4567-89AB-CDEF-GHJK-MNPQ", "0123-4567-89AB-CDEF-GHJK-MNPQ"},
      {"٠١٢٣-٤٥٦٧-89AB-CDEF-GHJK-MNPQ", grouped},
      {"۰۱۲۳-۴۵۶۷-89AB-CDEF-GHJK-MNPQ", grouped},
      {"0123-4567-89AB-CDEF-GHJK-MNP", std::nullopt},
      {"0123-4567-89AB-CDEF-GHJK-MNPQR", std::nullopt},
      {"0123-4567-89AB-CDEF-GHJK-MNPU", std::nullopt},
      {"0123-4567-89AB-CDEF-GHJK-MNP.", std::nullopt},
      {"0123\t4567-89AB-CDEF-GHJK-MNPQ", std::nullopt},
      {"0123-4567-89AB-CDEF-GHJK-MNPé", std::nullopt},
      {"0123-4567-89AB-CDEF-GHJK-MNPس", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_recovery_code(c.typed), c.want) << c.typed;
}

TEST(Hex, ReadsEitherCaseAndRefusesOddOrForeignText) {
  EXPECT_EQ(from_hex("00ffAb"), (Bytes{0x00, 0xff, 0xab}));
  // Empty text is valid and gives zero bytes, which is not the same as none.
  EXPECT_EQ(from_hex(""), Bytes{});
  EXPECT_FALSE(from_hex("abc"));
  EXPECT_FALSE(from_hex("zz"));
  // The length is even, so it is the "x" that must be refused: a prefix is not skipped.
  EXPECT_FALSE(from_hex("0x"));
}

TEST(RandomBytes, GivesTheLengthAskedFor) {
  // Zero is a valid length and must give an empty result, not an error.
  for (std::size_t n : {0u, 2u, 12u, 32u, 300u}) {
    auto r = random_bytes(n);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), n);
  }
  EXPECT_NE(*random_bytes(32), *random_bytes(32));
}

}  // namespace
}  // namespace tarvo::auth
