/*
 * Exercises the owner's key envelope against a real shop database, from set-up through password
 * change, reset and code renewal to unlocking. The fixture sets up an owner and keeps the recovery
 * code, and each test then uses the public calls and checks the returned key, the failure count
 * and the audit log. The central check is that the data key stays the same while the secrets
 * around it change. Other tests start from a shop without keys, damage an exported envelope on
 * purpose, or compare the exported keys file byte for byte.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base/time.h"
#include "core/people/auth.h"
#include "core/people/backup_keys.h"
#include "core/people/users.h"
#include "testing/expect.h"
#include "testing/people.h"
#include "testing/probes.h"
#include "testing/shop.h"

namespace tarvo::auth {
namespace auth_envelope_test {

using testing::audit_details;
using testing::in_ms;
using testing::kMainDevice;
using testing::Shop;

constexpr std::string_view kPassword = "Nile river 42";

std::int64_t owner_failed(Db& db) {
  return db.one<std::int64_t>("SELECT failed_attempts FROM users WHERE role = 'owner'")->value();
}

// A different but well-formed code.
std::string other_code(const std::string& code) {
  // Changes the first character only: a code starting with 0 gets 1, and any other start gets 0.
  // The length and grouping stay intact, so the code passes the shape check and fails at opening,
  // which is the case that gets counted.
  std::string c = code;
  c[0] = c[0] == '0' ? '1' : '0';
  return c;
}

// No secret reaches any column of the audit log.
void expect_not_logged(Db& db, std::string_view secret) {
  // Searches the four text columns joined together, so one query covers a secret that turns up in
  // any of them.
  auto n = db.one<std::int64_t>(
      "SELECT count(*) FROM audit_log WHERE instr(details || action || entity || entity_id, ?1) > 0",
      secret);
  EXPECT_EQ(n->value(), 0) << secret;
}

// The members are initialized in this order: db refers into shop, and owner is read through db.
// Moving shop below them would use it before it exists.
struct OwnerSecrets : ::testing::Test {
  Shop shop;
  Db& db = shop.db();
  Actor owner = testing::owner(db);
  std::string code;
  void SetUp() override {
    auto r = set_up_owner(db, kPassword, kPassword, kMainDevice);
    // A fatal check, so a failed set-up ends the test here instead of running its body with an
    // empty code.
    ASSERT_TRUE(r) << error::diagnostic(r.error());
    code = *r;
  }
};

TEST_F(OwnerSecrets, SetUpWrapsOneDataKeyUnderPasswordAndCode) {
  // 24 characters and 5 hyphens.
  ASSERT_EQ(code.size(), 29u);
  // A new code is already in normalized form, which the wrap relies on: it is derived from the
  // code as made, and later checks derive from the normalized text.
  EXPECT_EQ(normalize_recovery_code(code), code);
  auto by_password = unlock_with_password(db, owner, kPassword);
  auto by_code = check_recovery_code(db, code);
  ASSERT_TRUE(by_password && by_code);
  EXPECT_EQ(*by_password, *by_code);

  auto keys = load_envelope(db);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->password_salt.size(), 16u);
  EXPECT_EQ(keys->recovery_salt.size(), 16u);
  // The data key is 32 bytes, so sealing adds 28. The broken-envelope test cuts below that size.
  EXPECT_EQ(keys->data_key_password.size(), 60u);
  EXPECT_EQ(keys->data_key_recovery.size(), 60u);
  // Equal salts would mean the two wraps had not been drawn separately.
  EXPECT_NE(keys->password_salt, keys->recovery_salt);

  // The backup private key opens with the data key and belongs to the public key.
  auto st = db.prepare("SELECT public_key, private_key_wrapped FROM backup_keys WHERE id = 1");
  ASSERT_TRUE(st->next().value());
  auto pub = st->blob(0);
  auto priv = open(*by_password, st->blob(1));
  ASSERT_TRUE(priv);
  ASSERT_EQ(priv->size(), 32u);
  // Computes the public key again from the opened private key, which proves that the stored pair
  // belongs together and not just that the blob decrypts.
  EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv->data(), priv->size());
  std::uint8_t derived[32];
  std::size_t len = 32;
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(k, derived, &len), 1);
  EVP_PKEY_free(k);
  EXPECT_EQ(pub, std::vector<std::uint8_t>(derived, derived + 32));

  EXPECT_EQ(audit_details(db, "auth.owner_set_up"), std::vector<std::string>{"{}"});
  EXPECT_EQ(owner_needs_setup(db), false);
  // This password passes the field checks, so the refusal comes from the existing hash. The
  // sign-in below shows that the first password survived.
  auto again = set_up_owner(db, "another pass 1", "another pass 1", kMainDevice);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), CoreError::conflict("كلمة سر صاحب المحل معمولة بالفعل. ادخل بيها."));
  EXPECT_TRUE(sign_in(db, owner.user_id, kPassword, "تابلت"));
  expect_not_logged(db, kPassword);
  expect_not_logged(db, code);
}

TEST(OwnerSetUp, OnlyFromTheMainDeviceAndWithAGoodPassword) {
  Shop shop;
  // The password is good here, so the device alone causes the refusal.
  auto remote = set_up_owner(shop.db(), kPassword, kPassword, "تابلت الكاشير");
  ASSERT_FALSE(remote);
  EXPECT_TRUE(remote.error().is(ErrorKind::Conflict));
  // Eight matching characters meet the minimum length and the confirmation, so this is refused by
  // another password rule.
  auto weak = set_up_owner(shop.db(), "password", "password", kMainDevice);
  ASSERT_FALSE(weak);
  EXPECT_EQ(weak.error().fields().at(0).field, "password");
  // Neither refusal may leave a half-made envelope, and the shop must still ask for set-up.
  EXPECT_EQ(shop.db().one<std::int64_t>("SELECT count(*) FROM owner_keys")->value(), 0);
  EXPECT_EQ(owner_needs_setup(shop.db()), true);
}

TEST_F(OwnerSecrets, ResetWithTheCodeKeepsTheCodeAndEndsEverySession) {
  // The shape is right and the code is wrong, so this attempt is counted, as the audit entry with
  // attempt 1 confirms.
  auto wrong = reset_with_recovery_code(db, other_code(code), "new pass 123", "new pass 123", kMainDevice);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), error::validation_field_str(
                               "code", "كود الاسترجاع غلط. اتأكد إنك كاتبه زي الورقة بالظبط."));
  EXPECT_EQ(audit_details(db, "auth.failed"),
            std::vector<std::string>{R"({"attempt":1,"what":"recovery_code"})"});

  // A malformed code or a weak password is refused without counting.
  auto malformed = reset_with_recovery_code(db, "ABC", "short", "short", kMainDevice);
  ASSERT_FALSE(malformed);
  // One error for the code and one for the password, reported together. The count stays at the 1
  // left by the wrong code above.
  EXPECT_EQ(malformed.error().fields().size(), 2u);
  EXPECT_EQ(owner_failed(db), 1);

  // The code is retyped in lower case, which normalization must accept.
  std::string lower = code;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto ok = reset_with_recovery_code(db, lower, "new pass 123", "new pass 123", kMainDevice);
  ASSERT_TRUE(ok) << error::diagnostic(ok.error());
  EXPECT_EQ(*ok, (EndSessions{owner.user_id, false}));
  // Goes from 1 back to 0 because storing the new password also clears the failure count.
  EXPECT_EQ(owner_failed(db), 0);
  EXPECT_TRUE(sign_in(db, owner.user_id, "new pass 123", "x"));
  EXPECT_FALSE(sign_in(db, owner.user_id, kPassword, "x"));
  EXPECT_TRUE(check_recovery_code(db, code));  // the code stays valid
  EXPECT_EQ(audit_details(db, "auth.password_reset").size(), 1u);

  // The code is still valid at this point, so only the device name can cause the Conflict.
  auto remote = reset_with_recovery_code(db, code, "new pass 456", "new pass 456", "تابلت");
  ASSERT_FALSE(remote);
  EXPECT_TRUE(remote.error().is(ErrorKind::Conflict));
  expect_not_logged(db, "new pass 123");
}

TEST_F(OwnerSecrets, FiveWrongCodesLockTheOwner) {
  // Four wrong codes only count. The fifth sets the lock, and the audit log then holds a single
  // auth.locked entry.
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(reset_with_recovery_code(db, other_code(code), "new pass 123", "new pass 123",
                                         kMainDevice)
                    .error()
                    .is(ErrorKind::Validation));
  EXPECT_EQ(audit_details(db, "auth.locked"),
            std::vector<std::string>{R"({"minutes":5,"what":"recovery_code"})"});
  // The right code is refused as well, since the lock is checked before the code is tried.
  auto locked = reset_with_recovery_code(db, code, "new pass 123", "new pass 123", kMainDevice);
  ASSERT_FALSE(locked);
  EXPECT_NE(locked.error().text().find("واقف 5 دقيقة"), std::string::npos) << locked.error().text();
  // Codes and passwords share one lockout, so wrong codes also block a sign-in with the right
  // password.
  EXPECT_TRUE(testing::refused(sign_in(db, owner.user_id, kPassword, "x")).is(ErrorKind::Conflict));

  // Moves the end of the lock into the past instead of waiting five minutes. The failure count is
  // left as it is, so this shows that an expired lock alone lets the next attempt through.
  ASSERT_TRUE(db.exec("UPDATE users SET locked_until = ?1 WHERE id = ?2", in_ms(-1), owner.user_id));
  EXPECT_TRUE(reset_with_recovery_code(db, code, "new pass 123", "new pass 123", kMainDevice));
}

TEST_F(OwnerSecrets, RenewalReplacesTheCodeOnly) {
  auto wrong = renew_recovery_code(db, owner, "not the password");
  ASSERT_FALSE(wrong);
  // The error is on "current", the field name used by the renewal form, and not on "password" as
  // unwrapping reports it.
  EXPECT_EQ(wrong.error(), error::validation_field_str("current", "كلمة السر غلط."));
  EXPECT_EQ(owner_failed(db), 1);  // counted like a wrong sign-in

  auto fresh = renew_recovery_code(db, owner, kPassword);
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, code);
  // The right password resets the count from 1 to 0, although renewal does not store a new
  // password.
  EXPECT_EQ(owner_failed(db), 0);
  EXPECT_EQ(testing::refused(check_recovery_code(db, code)),
            error::validation_field_str("code", "كود الاسترجاع غلط. اتأكد إنك كاتبه زي الورقة بالظبط."));
  EXPECT_TRUE(check_recovery_code(db, *fresh));
  EXPECT_TRUE(unlock_with_password(db, owner, kPassword));
  EXPECT_EQ(audit_details(db, "auth.recovery_code_renewed").size(), 1u);
  expect_not_logged(db, *fresh);

  // The cashier gives the owner's real password and is still refused, so the role decides before
  // the password is tried.
  Actor mona = testing::cashier(db, "منى", "5820");
  EXPECT_EQ(testing::refused(renew_recovery_code(db, mona, kPassword)),
            CoreError::permission_denied(permissions::Permission::ManageUsers));
}

TEST_F(OwnerSecrets, PasswordChangeKeepsTheDataKey) {
  // Taken before the change, to show below which half of the envelope moves and that the old
  // export still opens.
  auto before = export_key_envelope(db);
  ASSERT_TRUE(before);
  auto data_key = unlock_with_password(db, owner, kPassword);
  ASSERT_TRUE(data_key);

  // Both fields are wrong at once, and the errors must come back in the order they were pushed,
  // with "current" first. Nothing is counted, as the single failure after the next attempt shows.
  auto missing = change_password(db, owner, "", "short", "short");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().fields(),
            (std::vector<FieldError>{{"current", "اكتب كلمة السر الحالية."},
                                     {"password", "كلمة السر لازم تكون 8 حروف أو أرقام على الأقل."}}));
  auto wrong = change_password(db, owner, "not it at all", "new pass 123", "new pass 123");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), error::validation_field_str("current", "كلمة السر الحالية غلط."));
  EXPECT_EQ(owner_failed(db), 1);

  auto ok = change_password(db, owner, kPassword, "new pass 123", "new pass 123");
  ASSERT_TRUE(ok) << error::diagnostic(ok.error());
  EXPECT_EQ(*ok, (EndSessions{owner.user_id, true}));
  EXPECT_EQ(owner_failed(db), 0);
  auto after = export_key_envelope(db);
  ASSERT_TRUE(after);
  // Only the password half gets a new salt, and the recovery half stays as it was.
  EXPECT_NE(after->password_salt, before->password_salt);
  EXPECT_EQ(after->recovery_salt, before->recovery_salt);
  // An envelope exported earlier still opens with the password of its time and gives the same data
  // key. The new envelope opens with the new password and rejects the old one.
  EXPECT_EQ(open_envelope(*before, {SecretKind::Password, std::string(kPassword)}), *data_key);
  EXPECT_EQ(open_envelope(*after, {SecretKind::Password, "new pass 123"}), *data_key);
  EXPECT_EQ(open_envelope(*after, {SecretKind::Password, std::string(kPassword)}), std::nullopt);
  // The spaces around the code check that open_envelope normalizes it before deriving.
  EXPECT_EQ(open_envelope(*after, {SecretKind::RecoveryCode, " " + code + " "}), *data_key);
  EXPECT_TRUE(sign_in(db, owner.user_id, "new pass 123", "x"));
  EXPECT_EQ(audit_details(db, "auth.password_changed").size(), 1u);
  expect_not_logged(db, "new pass 123");

  Actor mona = testing::cashier(db, "منى", "5820");
  EXPECT_EQ(testing::refused(change_password(db, mona, "x", "new pass 123", "new pass 123")),
            CoreError::permission_denied(permissions::Permission::ManageUsers));
}

TEST_F(OwnerSecrets, UnlockCountsWrongPasswordsAndRefusesWhileLocked) {
  // Four failures stay below the limit, so the count reads 4. The fifth attempt below brings the
  // lock.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(unlock_with_password(db, owner, "wrong one here"));
  EXPECT_EQ(owner_failed(db), 4);
  EXPECT_FALSE(unlock_with_password(db, owner, "wrong one here"));
  // The right password now gets a Conflict and not a Validation error, which shows that the
  // refusal comes from the lock.
  auto locked = unlock_with_password(db, owner, kPassword);
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().is(ErrorKind::Conflict));
  // The change goes through the same lock, although it does its own check and does not use the
  // unlocking helper.
  auto change = change_password(db, owner, kPassword, "new pass 123", "new pass 123");
  ASSERT_FALSE(change);
  EXPECT_TRUE(change.error().is(ErrorKind::Conflict));
}

TEST(Envelope, MissingKeysAndBrokenEnvelopes) {
  Shop shop;
  Actor owner = testing::owner(shop.db());
  const CoreError none = CoreError::conflict("مفاتيح صاحب المحل مش موجودة. اعمل كلمة السر الأول.");
  // An unlock before set-up reports missing keys and not a wrong password.
  EXPECT_EQ(testing::refused(unlock_with_password(shop.db(), owner, "whatever 123")), none);
  EXPECT_EQ(testing::refused(export_key_envelope(shop.db())), none);
  // This code is well formed, so it gets as far as loading the keys and reports that there are
  // none. The short one below fails on its shape first, even with no keys.
  EXPECT_EQ(testing::refused(check_recovery_code(shop.db(), "0123-4567-89AB-CDEF-GHJK-MNPQ")), none);
  EXPECT_EQ(testing::refused(check_recovery_code(shop.db(), "0123")),
            error::validation_field_str("code", "كود الاسترجاع 24 حرف ورقم، مكتوبين في 6 مجموعات."));

  std::string code = testing::set_up_owner(shop.db(), std::string(kPassword));
  KeyEnvelope e = export_key_envelope(shop.db()).value();
  EXPECT_EQ(e.updated_at.size(), 24u);
  for (const std::string* hex : {&e.password_salt, &e.data_key_password, &e.recovery_salt, &e.data_key_recovery})
    EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos) << *hex;
  // Hex digits are accepted in either case, although the export writes them in lower case.
  KeyEnvelope upper = e;
  for (char& c : upper.password_salt) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(open_envelope(upper, {SecretKind::Password, std::string(kPassword)}));
  KeyEnvelope odd = e;
  // A 16-byte salt is 32 hex digits, so dropping one leaves 31, which cannot be split into bytes.
  odd.password_salt.pop_back();
  EXPECT_FALSE(open_envelope(odd, {SecretKind::Password, std::string(kPassword)}));
  KeyEnvelope cut = e;
  // One byte less than the 28 that sealing adds, so there is no room for any content and opening
  // must fail cleanly.
  cut.data_key_password.resize(54);  // 27 bytes
  EXPECT_FALSE(open_envelope(cut, {SecretKind::Password, std::string(kPassword)}));
  EXPECT_FALSE(open_envelope(e, {SecretKind::RecoveryCode, "not a code"}));
}

TEST(KeysFile, WrittenAfterAChangeOnlyIntoAnExistingFolder) {
  Shop shop;
  Db& db = shop.db();
  // The keys file carries the shop's name, so a profile row is needed for the text compared below.
  ASSERT_TRUE(db.exec("INSERT INTO shop_profile (id, name, updated_at) VALUES (1, 'محل النيل', ?1)",
                      time::now_rfc3339()));
  Actor owner = testing::owner(db);
  testing::set_up_owner(db, std::string(kPassword));
  auto file = shop.folder() / "backups" / "tarvo-zemil-keys.json";
  EXPECT_FALSE(std::filesystem::exists(file));  // not after set-up
  // The change must succeed even though there is no folder to write into, because the export does
  // not decide its result.
  ASSERT_TRUE(change_password(db, owner, kPassword, "new pass 123", "new pass 123"));
  EXPECT_FALSE(std::filesystem::exists(file));  // the folder is never created
  std::filesystem::create_directory(shop.folder() / "backups");
  // The same kind of change again, now with the folder in place, so the folder is the only reason
  // the file appears.
  ASSERT_TRUE(change_password(db, owner, "new pass 123", "new pass 456", "new pass 456"));
  ASSERT_TRUE(std::filesystem::exists(file));
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string body = text.str();
  // Read after the last change, so these values must match the file that change wrote.
  KeyEnvelope e = export_key_envelope(db).value();
  std::string pub_hex = db.one<std::string>("SELECT hex(public_key) FROM backup_keys")->value();
  // SQLite's hex() gives upper-case digits and the file uses lower case. The private key below is
  // lowered in the query instead.
  for (char& c : pub_hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Compares the whole text, so key order, two-space indents, the unescaped Arabic name and the
  // missing final newline are all part of the format. A change to any of them fails here.
  EXPECT_EQ(body,
            "{\n"
            "  \"format\": 1,\n"
            "  \"shop_name\": \"محل النيل\",\n"
            "  \"backup_public\": \"" + pub_hex + "\",\n"
            "  \"backup_private_wrapped\": \"" +
                [&] {
                  std::string h = db.one<std::string>("SELECT lower(hex(private_key_wrapped)) FROM backup_keys")->value();
                  return h;
                }() +
                "\",\n"
                "  \"keys\": {\n"
                "    \"updated_at\": \"" + e.updated_at + "\",\n"
                "    \"password_salt\": \"" + e.password_salt + "\",\n"
                "    \"data_key_password\": \"" + e.data_key_password + "\",\n"
                "    \"recovery_salt\": \"" + e.recovery_salt + "\",\n"
                "    \"data_key_recovery\": \"" + e.data_key_recovery + "\"\n"
                "  }\n"
                "}");
}

}  // namespace
}  // namespace tarvo::auth
