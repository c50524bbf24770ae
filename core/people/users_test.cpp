/*
 * Runs the user operations against a fresh `Shop` in each test and checks three things side by
 * side: the returned view or error, the stored row, and the audit entry. States that the
 * operations would refuse or not reach quickly, such as a running lock or a stray permission row,
 * are written straight into the tables. The expected messages are spelled out in Arabic, so a
 * change of wording in the code has to be made here too.
 */
#include "core/people/users.h"

#include <gtest/gtest.h>

#include "core/base/time.h"
#include "core/people/auth.h"
#include "core/shop/rights.h"
#include "testing/expect.h"
#include "testing/people.h"
#include "testing/probes.h"
#include "testing/shop.h"

namespace tarvo::users {
namespace users_test {

using permissions::Permission;
using testing::audit_count;
using testing::field_names;
using testing::in_ms;
using testing::last_audit_details;
using testing::Shop;

// No row reads as 0, just like a stored 0, so the queries for `failed_attempts` name a user the
// same test has created.
std::int64_t count(Db& db, std::string_view sql) { return db.one<std::int64_t>(sql)->value_or(0); }

TEST(Owner, MadeOnceOnTheFirstStart) {
  Shop shop;
  auto id = ensure_owner(shop.db());
  ASSERT_TRUE(id);
  // The second call must find the row of the first; the count below shows that none was added.
  EXPECT_EQ(ensure_owner(shop.db()), *id);
  EXPECT_EQ(count(shop.db(), "SELECT count(*) FROM users"), 1);
  auto v = view(shop.db(), *id);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->name, "صاحب المحل");
  EXPECT_EQ(v->role, Role::Owner);
  EXPECT_TRUE(v->active);
  // The row exists but has no password yet, and the owner's sign-in depends on that hash alone.
  EXPECT_FALSE(v->can_sign_in);
  EXPECT_EQ(v->permissions.size(), permissions::kPermissionCount);
  EXPECT_EQ(count(shop.db(), "SELECT count(*) FROM users WHERE password_hash IS NULL AND pin_hash IS NULL"), 1);
}

TEST(CreateCashier, StoresTheTrimmedNameAndAHashedPin) {
  Shop shop;
  // The PIN comes in Arabic-Indic digits and its confirmation in ASCII ones. They agree only
  // because both are normalized to 5820 before they are compared, and the hash is checked against
  // that form below.
  auto v = create_cashier(shop.db(), testing::owner(shop.db()), {"  منى  ", "٥٨٢٠", "5820"});
  ASSERT_TRUE(v) << error::diagnostic(v.error());
  EXPECT_EQ(v->name, "منى");
  EXPECT_EQ(v->role, Role::Cashier);
  EXPECT_TRUE(v->can_sign_in);
  // A new cashier has no override rows, so this is the role default.
  EXPECT_EQ(v->permissions, std::vector<Permission>{Permission::ReceiveCustomerPayments});
  auto hash = shop.db().one<std::string>("SELECT pin_hash FROM users WHERE id = ?1", v->id)->value();
  EXPECT_TRUE(auth::verify_secret("5820", hash));
  // The JSON object keeps its keys sorted, so the expected text is in alphabetical order, not in
  // the order the code lists them.
  EXPECT_EQ(last_audit_details(shop.db(), "user.created"), R"({"name":"منى","role":"cashier"})");
  // The PIN never reaches the log.
  EXPECT_EQ(count(shop.db(), "SELECT count(*) FROM audit_log WHERE details LIKE '%5820%'"), 0);
}

TEST(CreateCashier, ReportsNameAndPinProblemsTogether) {
  Shop shop;
  // The space is cleaned to an empty name and 1234 is refused as a run of digits. Both must be
  // reported, in the order they are checked.
  auto r = create_cashier(shop.db(), testing::owner(shop.db()), {" ", "1234", "1234"});
  ASSERT_FALSE(r);
  EXPECT_EQ(field_names(r.error()), (std::vector<std::string>{"name", "pin"}));
  // The field errors end the call before its transaction opens, so no half-made cashier remains.
  EXPECT_EQ(count(shop.db(), "SELECT count(*) FROM users WHERE role = 'cashier'"), 0);
}

TEST(CreateCashier, NeedsManageUsers) {
  Shop shop;
  Actor mona = testing::cashier(shop.db(), "منى", "5820");
  // The name and PIN are good ones, so the missing right is the only ground for the refusal.
  auto r = create_cashier(shop.db(), mona, {"سامي", "4682", "4682"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::permission_denied(Permission::ManageUsers));
}

TEST(Names, LengthCountsCharactersAndClashesGoByNameKey) {
  Shop shop;
  Actor owner = testing::owner(shop.db());
  // Each of these letters takes two bytes, so a limit counted in bytes would refuse this name at
  // 120. One letter more makes 61 and fails.
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "ب";
  EXPECT_TRUE(validate_name(sixty));
  auto r = validate_name(sixty + "ب");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), error::validation_field_str("name", "الاسم طويل أوي. خليه 60 حرف أو أقل."));
  EXPECT_EQ(validate_name("\t "), fail(error::validation_field_str("name", "اكتب اسم المستخدم.")));

  Actor ahmed = testing::cashier(shop.db(), "أحمد", "5820");
  // Stopped before the clashes are tried, to show that a stopped user's name stays taken.
  ASSERT_TRUE(set_active(shop.db(), owner, ahmed.user_id, false));
  const std::string taken = "فيه مستخدم بنفس الاسم. اختار اسم يفرّق بينهم (زي «منى ص»).";
  // The spellings differ from the stored name in the hamza, a vowel mark, punctuation and outer
  // spaces; all of them come down to the same name key.
  for (std::string name : {"احمد", "أَحمد!", "  إحمد  "}) {
    auto c = create_cashier(shop.db(), owner, {name, "4682", "4682"});
    ASSERT_FALSE(c) << name;
    EXPECT_EQ(c.error(), error::validation_field_str("name", taken)) << name;
  }
  // A rename onto the own name is fine, onto the owner's is not.
  EXPECT_TRUE(rename(shop.db(), owner, ahmed.user_id, "احمد"));
  // The doubled space inside the name must not get it past the owner's.
  auto onto_owner = rename(shop.db(), owner, ahmed.user_id, "صاحب  المحل");
  ASSERT_FALSE(onto_owner);
  EXPECT_EQ(onto_owner.error(), error::validation_field_str("name", taken));
  // The refused rename wrote no entry, so the last one is still that of the rename that went
  // through.
  EXPECT_EQ(last_audit_details(shop.db(), "user.renamed"), R"({"from":"أحمد","to":"احمد"})");
}

TEST(SetActive, TheOwnerStaysActive) {
  Shop shop;
  Actor owner = testing::owner(shop.db());
  // The owner is refused for true as well as false: the role is tested, not the wanted state.
  for (bool active : {true, false}) {
    auto r = set_active(shop.db(), owner, owner.user_id, active);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::conflict("مينفعش توقف صاحب المحل."));
  }
  Actor mona = testing::cashier(shop.db(), "منى", "5820");
  auto off = set_active(shop.db(), owner, mona.user_id, false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->active);
  EXPECT_EQ(audit_count(shop.db(), "user.deactivated"), 1);
  // A stopped cashier gets no `Actor`, and the reason given differs from that for an unknown id at
  // the end of the test.
  auto actor = require_active(shop.db(), mona.user_id, "تابلت");
  ASSERT_FALSE(actor);
  EXPECT_EQ(actor.error(), CoreError::conflict("المستخدم ده متوقف. اطلب من صاحب المحل يفعّله."));
  EXPECT_TRUE(set_active(shop.db(), owner, mona.user_id, true));
  // Starting the user again is enough to act again, and the device name is passed through
  // unchanged.
  EXPECT_EQ(require_active(shop.db(), mona.user_id, "تابلت")->device, "تابلت");
  EXPECT_EQ(testing::refused(require_active(shop.db(), 999, "x")), CoreError::not_found("المستخدم ده مش موجود."));
}

TEST(SetPin, OwnerSetsACashiersPinAndLiftsTheLock) {
  Shop shop;
  Actor owner = testing::owner(shop.db());
  Actor mona = testing::cashier(shop.db(), "منى", "5820");
  // The lock has to end well in the future. A past one is left out of the view anyway, and the
  // check that it was lifted would then pass without any clearing.
  ASSERT_TRUE(shop.db().exec("UPDATE users SET failed_attempts = 3, locked_until = ?1 WHERE id = ?2",
                             in_ms(200'000), mona.user_id));
  // The current PIN is left empty because the owner's path does not read it.
  auto v = set_pin(shop.db(), owner, mona.user_id, {"", "4682", "4682"});
  ASSERT_TRUE(v) << error::diagnostic(v.error());
  EXPECT_FALSE(v->locked_until);
  EXPECT_EQ(count(shop.db(), "SELECT failed_attempts FROM users WHERE name = 'منى'"), 0);
  EXPECT_EQ(last_audit_details(shop.db(), "user.pin_set"), R"({"name":"منى","own":false})");
  // Signing in proves both halves at once: the new hash is stored and the lock no longer stands in
  // the way.
  EXPECT_TRUE(auth::sign_in(shop.db(), mona.user_id, "4682", "تابلت"));

  // Here the actor is also the target, yet the owner's role is refused before the own-PIN path
  // begins.
  auto on_owner = set_pin(shop.db(), owner, owner.user_id, {"", "4682", "4682"});
  ASSERT_FALSE(on_owner);
  EXPECT_TRUE(on_owner.error().is(ErrorKind::Conflict));
}

TEST(SetPin, CashierChangesTheOwnPinWithTheCurrentOne) {
  Shop shop;
  Actor mona = testing::cashier(shop.db(), "منى", "5820");
  Actor sami = testing::cashier(shop.db(), "سامي", "4682");
  // Knowing the other cashier's current PIN (4682) does not help: another user's id leads to the
  // check for `manage_users`, and the typed current PIN is not looked at.
  auto other = set_pin(shop.db(), mona, sami.user_id, {"4682", "7391", "7391"});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), CoreError::permission_denied(Permission::ManageUsers));

  // The current PIN is wrong and the new one too easy. The form problem of the new PIN is still
  // reported beside the wrong current one.
  auto wrong = set_pin(shop.db(), mona, mona.user_id, {"0000", "1234", "1234"});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().fields(),
            (std::vector<FieldError>{
                {"current", "الرقم السري الحالي غلط."},
                {"pin", "الرقم السري ده سهل أوي (أرقام ورا بعض زي 1234). اختار رقم تاني."}}));
  // Guessing the current PIN counts like a wrong sign-in.
  EXPECT_EQ(count(shop.db(), "SELECT failed_attempts FROM users WHERE name = 'منى'"), 1);
  EXPECT_EQ(last_audit_details(shop.db(), "auth.failed"), R"({"attempt":1,"what":"pin"})");

  // Outer spaces and Arabic-Indic digits in the current PIN are normalized as well, so this
  // matches the stored 5820.
  auto ok = set_pin(shop.db(), mona, mona.user_id, {" ٥٨٢٠ ", "7391", "7391"});
  ASSERT_TRUE(ok) << error::diagnostic(ok.error());
  EXPECT_EQ(last_audit_details(shop.db(), "user.pin_set"), R"({"name":"منى","own":true})");
  EXPECT_TRUE(auth::sign_in(shop.db(), mona.user_id, "7391", "تابلت"));
}

TEST(SetPin, OwnChangeThatHitsTheApprovalsPinCountsAsAWrongApproval) {
  Shop shop;
  testing::set_approvals_pin(shop.db(), "2468");
  Actor mona = testing::cashier(shop.db(), "منى", "5820");
  // The current PIN is right, so the clash with the approvals PIN is the only thing left to refuse
  // and to count.
  auto r = set_pin(shop.db(), mona, mona.user_id, {"5820", "2468", "2468"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), error::validation_field_str(
                           "pin", "الرقم ده هو الرقم السري بتاع موافقات صاحب المحل. اختار رقم تاني."));
  // Settings hold text, so the count is compared as "1". An unset key would give the empty string
  // and fail.
  EXPECT_EQ(shop.db().one<std::string>("SELECT value FROM settings WHERE key = 'override.failed_attempts'")
                ->value_or(""),
            "1");
  EXPECT_EQ(audit_count(shop.db(), "override.pin_failed"), 1);

  // While the approvals PIN is locked, own changes cannot probe it at all.
  ASSERT_TRUE(shop.db().exec(
      "INSERT INTO settings (key, value) VALUES ('override.locked_until', ?1)", in_ms(120'000)));
  // The current PIN is right and 7391 is free, so without the approvals lock this change would
  // pass.
  auto locked = set_pin(shop.db(), mona, mona.user_id, {"5820", "7391", "7391"});
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().is(ErrorKind::Conflict));
  // The old PIN still signs in: the refused changes stored nothing, and the approvals lock does
  // not reach signing in.
  EXPECT_TRUE(auth::sign_in(shop.db(), mona.user_id, "5820", "تابلت"));
}

TEST(SetPermissions, OwnerOnlyKeysAreRefusedAndEveryGrantableOneGetsARow) {
  Shop shop;
  Actor owner = testing::owner(shop.db());
  Actor mona = testing::cashier(shop.db(), "منى", "5820");
  // One permission here can be granted and the other cannot; the mixed list is refused as a whole
  // and the message names the key at fault.
  auto refused = set_permissions(shop.db(), owner, mona.user_id,
                                 {Permission::EditPrices, Permission::ViewReports});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            error::validation_field_str("permissions", "الصلاحية دي لصاحب المحل بس (view_reports)."));

  auto none = set_permissions(shop.db(), owner, mona.user_id, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->permissions.empty());
  // One row for each permission that is not owner-only, all with 0. Adding a grantable permission
  // to the table changes this number.
  EXPECT_EQ(count(shop.db(), "SELECT count(*) FROM user_permission_overrides WHERE granted = 0"), 18);
  EXPECT_EQ(audit_count(shop.db(), "user.permissions"), 1);  // receive_customer_payments went away

  // The same list in table order changes nothing worth an entry; another
  // order is recorded.
  std::vector<Permission> two{Permission::EditPrices, Permission::ReceiveGoods};
  // The cashier held nothing after the empty list, so this is a real change and makes the second
  // entry.
  ASSERT_TRUE(set_permissions(shop.db(), owner, mona.user_id, two));
  EXPECT_EQ(audit_count(shop.db(), "user.permissions"), 2);
  ASSERT_TRUE(set_permissions(shop.db(), owner, mona.user_id, two));
  EXPECT_EQ(audit_count(shop.db(), "user.permissions"), 2);
  auto swapped = set_permissions(shop.db(), owner, mona.user_id,
                                 {Permission::ReceiveGoods, Permission::EditPrices});
  ASSERT_TRUE(swapped);
  // The view comes back in table order whatever order the list was sent in.
  EXPECT_EQ(swapped->permissions, two);
  EXPECT_EQ(audit_count(shop.db(), "user.permissions"), 3);
  // "after" shows the list as it was sent and "before" the view in table order, which is why the
  // same two keys appear swapped.
  EXPECT_EQ(last_audit_details(shop.db(), "user.permissions"),
            R"({"after":["receive_goods","edit_prices"],"before":["edit_prices","receive_goods"],"name":"منى"})");

  auto on_owner = set_permissions(shop.db(), owner, owner.user_id, {});
  ASSERT_FALSE(on_owner);
  EXPECT_EQ(on_owner.error(), CoreError::conflict("صاحب المحل معاه كل الصلاحيات."));
}

TEST(UserLists, PermissionsMatchTheSharedRuleForEveryUser) {
  Shop shop;
  Db& db = shop.db();
  Actor owner = testing::owner(db);
  Actor mona = testing::cashier(db, "منى", "5820");
  Actor sami = testing::cashier(db, "سامي", "4682");
  // Written directly, since `set_permissions` would refuse view_reports. The four rows cover an
  // owner-only grant, an ordinary grant, a default switched off and a key that names no
  // permission; only edit_prices may come out of them.
  ASSERT_TRUE(db.exec(
      "INSERT INTO user_permission_overrides (user_id, permission, granted) VALUES "
      "(?1, 'view_reports', 1), (?1, 'edit_prices', 1), (?1, 'receive_customer_payments', 0), "
      "(?1, 'no_such_key', 1)",
      sami.user_id));
  auto page = list_for_admin(db, owner);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 3u);
  // Each user on the page is held against the shared permission rule and against the single
  // `view`, so the page's bulk queries cannot drift from either. The owner, a cashier without rows
  // and one with rows are all covered.
  for (const auto& v : *page) {
    Actor a{v.id, v.name, v.role, "x"};
    EXPECT_EQ(v.permissions, permissions::granted_list(db, a).value()) << v.name;
    EXPECT_EQ(v, view(db, v.id).value());
  }
  EXPECT_EQ((*page)[0].id, owner.user_id);
  EXPECT_EQ((*page)[1].id, mona.user_id);
  EXPECT_EQ((*page)[2].permissions, std::vector<Permission>{Permission::EditPrices});
  // The cashier is refused the whole page, not shown a shorter one.
  EXPECT_EQ(testing::refused(list_for_admin(db, mona)), CoreError::permission_denied(Permission::ManageUsers));
}

TEST(UserLists, SignInListLeavesOutInactiveUsersAndShowsOnlyLiveLocks) {
  Shop shop;
  Db& db = shop.db();
  Actor owner = testing::owner(db);
  Actor mona = testing::cashier(db, "منى", "5820");
  Actor sami = testing::cashier(db, "سامي", "4682");
  Actor ali = testing::cashier(db, "علي", "7391");
  ASSERT_TRUE(set_active(db, owner, sami.user_id, false));
  std::string future = in_ms(100'000);
  ASSERT_TRUE(db.exec("UPDATE users SET locked_until = ?1 WHERE id = ?2", future, mona.user_id));
  // A lock that ended long ago but was never cleared from the row; the list must show it as no
  // lock.
  ASSERT_TRUE(db.exec("UPDATE users SET locked_until = '2020-01-01T00:00:00.000Z' WHERE id = ?1",
                      ali.user_id));
  auto list = list_for_sign_in(db);
  ASSERT_TRUE(list);
  // سامي is missing because he is stopped. The owner is listed but cannot sign in for want of a
  // password, and the live lock comes back as exactly the text that was stored.
  EXPECT_EQ(*list, (std::vector<SignInListEntry>{
                       {owner.user_id, "صاحب المحل", Role::Owner, false, std::nullopt},
                       {mona.user_id, "منى", Role::Cashier, true, future},
                       {ali.user_id, "علي", Role::Cashier, true, std::nullopt},
                   }));
}

TEST(Unlock, ClearsTheLockAndIsRecorded) {
  Shop shop;
  Actor owner = testing::owner(shop.db());
  Actor mona = testing::cashier(shop.db(), "منى", "5820");
  // The lock runs for another 100 seconds, so an empty `locked_until` below can only come from the
  // unlock.
  ASSERT_TRUE(shop.db().exec("UPDATE users SET failed_attempts = 2, locked_until = ?1 WHERE id = ?2",
                             in_ms(100'000), mona.user_id));
  auto v = unlock(shop.db(), owner, mona.user_id);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->locked_until);
  EXPECT_EQ(count(shop.db(), "SELECT failed_attempts FROM users WHERE name = 'منى'"), 0);
  EXPECT_EQ(last_audit_details(shop.db(), "user.unlocked"), R"({"name":"منى"})");
  // The target exists, so the refusal is about the cashier's missing right and not about the id.
  EXPECT_EQ(testing::refused(unlock(shop.db(), mona, owner.user_id)),
            CoreError::permission_denied(Permission::ManageUsers));
}

}  // namespace
}  // namespace tarvo::users
