/*
 * Drives sign-in against a fresh testing::Shop database and checks three things after a call: the
 * returned Actor or error, the counters in the user's row, and the audit entries. Most tests call
 * sign_in whole; one splits it into begin, verify and end to change the row in between. Lock times
 * are moved by writing locked_until directly, so no test waits for a lock to run out. The last
 * test covers a failure recorded inside a transaction that is rolled back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/base/time.h"
#include "core/people/auth.h"
#include "core/people/users.h"
#include "testing/expect.h"
#include "testing/people.h"
#include "testing/probes.h"
#include "testing/shop.h"

namespace tarvo::auth {
namespace auth_sign_in_test {

using testing::audit_details;
using testing::in_ms;
using testing::Shop;

// The lockout state as stored; locked_until is empty when no lock was set or a sign-in cleared it.
struct Counters {
  std::int64_t failed;
  std::optional<std::string> locked_until;
};
// Reads the table directly, so a check does not depend on load_sign_in_user.
Counters counters(Db& db, std::int64_t id) {
  auto st = db.prepare("SELECT failed_attempts, locked_until FROM users WHERE id = ?1");
  EXPECT_TRUE(st->bind(id));
  EXPECT_TRUE(st->next().value());
  return {st->i64(0), st->opt_text(1)};
}

// Counts entries of every action, to show that a refusal added none.
std::int64_t audit_count(Db& db) { return db.one<std::int64_t>("SELECT count(*) FROM audit_log")->value(); }

TEST(SignIn, FourWrongPinsCountDownThenTheRightOneResets) {
  Shop shop;
  Actor mona = testing::cashier(shop.db(), "منى", "5820");
  // The number left starts at 4 because the first wrong PIN already uses one of five tries.
  for (int left : {4, 3, 2, 1}) {
    auto r = sign_in(shop.db(), mona.user_id, "5821", "تابلت");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error::validation_field(
                             "pin", "الرقم السري غلط. فاضل " + std::to_string(left) + " محاولات."));
  }
  // Four failures are stored and no lock is set yet; the fifth would reset the count.
  EXPECT_EQ(counters(shop.db(), mona.user_id).failed, 4);
  EXPECT_EQ(audit_details(shop.db(), "auth.failed"),
            (std::vector<std::string>{R"({"attempt":1,"what":"pin"})", R"({"attempt":2,"what":"pin"})",
                                      R"({"attempt":3,"what":"pin"})", R"({"attempt":4,"what":"pin"})"}));
  // Arabic digits with outer spaces sign in, since a PIN is normalised before it is verified.
  auto ok = sign_in(shop.db(), mona.user_id, " ٥٨٢٠ ", "تابلت");
  ASSERT_TRUE(ok) << error::diagnostic(ok.error());
  EXPECT_EQ(*ok, (Actor{mona.user_id, "منى", Role::Cashier, "تابلت"}));
  EXPECT_EQ(counters(shop.db(), mona.user_id).failed, 0);
  EXPECT_EQ(audit_details(shop.db(), "auth.sign_in"), std::vector<std::string>{"{}"});
}

// The secret is checked between reading the user and writing the outcome;
// what changed on the row meanwhile decides.
TEST(SignIn, WhatChangedWhileTheSecretWasCheckedDecides) {
  Shop shop;
  Actor mona = testing::cashier(shop.db(), "منى", "5820");
  // meanwhile changes the row after the secret was verified but before end_sign_in runs, standing
  // in for another device or a PIN change.
  struct Case {
    const char* name;
    const char* typed;
    std::function<void(Db&)> meanwhile;
    bool signs_in;
    std::int64_t failed_after;  // the row's count once ended
  };
  // In the first case the attempt began at count 0 but must end at 4, not 1, so failures elsewhere
  // are kept. In the second a correct answer for the old PIN becomes wrong; in the third a wrong
  // answer becomes right, because the hash is checked again.
  const std::vector<Case> cases = {
      {"wrong, with three other wrong ones counted meanwhile", "1111",
       [&](Db& db) { ASSERT_TRUE(db.exec("UPDATE users SET failed_attempts = 3 WHERE id = ?1", mona.user_id)); },
       false, 4},
      {"right, the PIN changed meanwhile", "5820",
       [&](Db& db) { ASSERT_TRUE(db.exec("UPDATE users SET pin_hash = ?1 WHERE id = ?2", hash_secret("7777").value(), mona.user_id)); },
       false, 1},
      {"the new PIN, checked against the old", "7777",
       [&](Db& db) { ASSERT_TRUE(db.exec("UPDATE users SET pin_hash = ?1 WHERE id = ?2", hash_secret("7777").value(), mona.user_id)); },
       true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same row, whatever the previous one left behind.
    ASSERT_TRUE(shop.db().exec("UPDATE users SET failed_attempts = 0, locked_until = NULL, pin_hash = ?1 WHERE id = ?2",
                               hash_secret("5820").value(), mona.user_id));
    auto attempt = begin_sign_in(shop.db(), mona.user_id, c.typed);
    ASSERT_TRUE(attempt);
    // Must be taken before meanwhile runs; otherwise the result would not be stale.
    const bool verified = verify_secret(attempt->typed, attempt->stored);
    c.meanwhile(shop.db());
    auto r = end_sign_in(shop.db(), *attempt, verified, "تابلت");
    EXPECT_EQ(r.has_value(), c.signs_in);
    EXPECT_EQ(counters(shop.db(), mona.user_id).failed, c.failed_after);
  }
  // Locked meanwhile by attempts elsewhere: the right PIN is refused too.
  ASSERT_TRUE(shop.db().exec("UPDATE users SET failed_attempts = 0, locked_until = NULL, pin_hash = ?1 WHERE id = ?2",
                             hash_secret("5820").value(), mona.user_id));
  auto attempt = begin_sign_in(shop.db(), mona.user_id, "5820");
  ASSERT_TRUE(attempt);
  // The lock arrives after begin_sign_in has passed its own lock check, so only the second check
  // in end_sign_in can catch it.
  ASSERT_TRUE(shop.db().exec("UPDATE users SET locked_until = ?1 WHERE id = ?2", in_ms(300'000), mona.user_id));
  auto locked = end_sign_in(shop.db(), *attempt, verify_secret(attempt->typed, attempt->stored), "تابلت");
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().is(ErrorKind::Conflict));
}

TEST(SignIn, TheFifthWrongSecretLocksForFiveMinutes) {
  Shop shop;
  Actor mona = testing::cashier(shop.db(), "منى", "5820");
  // Starting at 4 makes the next wrong PIN the fifth.
  ASSERT_TRUE(shop.db().exec("UPDATE users SET failed_attempts = 4 WHERE id = ?1", mona.user_id));
  // The lock time depends on the clock during the call, so it is bounded by the same offset taken
  // before and after. The timestamps are compared as text, which relies on their fixed-width
  // format.
  std::string before = in_ms(300'000);
  // 0000 would be refused as a new PIN, but sign-in does not apply those rules; here it is simply
  // wrong.
  auto r = sign_in(shop.db(), mona.user_id, "0000", "تابلت");
  std::string after = in_ms(300'000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), error::validation_field("pin", "غلط. الدخول باسم منى وقف 5 دقايق."));
  Counters c = counters(shop.db(), mona.user_id);
  // Setting the lock also resets the count.
  EXPECT_EQ(c.failed, 0);
  ASSERT_TRUE(c.locked_until);
  EXPECT_GE(*c.locked_until, before);
  EXPECT_LE(*c.locked_until, after);
  EXPECT_EQ(audit_details(shop.db(), "auth.locked"),
            std::vector<std::string>{R"({"minutes":5,"what":"pin"})"});

  // Locked: even the right PIN is refused, and nothing is counted or logged.
  std::int64_t entries = audit_count(shop.db());
  // Slightly under 300 seconds remain, and rounding up still shows 5 minutes.
  auto locked = sign_in(shop.db(), mona.user_id, "5820", "تابلت");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), CoreError::conflict(
                                "اتكتب رقم سري غلط 5 مرات. الدخول باسم منى واقف 5 دقيقة. استنى وجرّب تاني."));
  EXPECT_EQ(audit_count(shop.db()), entries);
  EXPECT_EQ(counters(shop.db(), mona.user_id).failed, 0);

  // Once the time has passed, a wrong PIN is attempt 1 again and the right one signs in.
  ASSERT_TRUE(shop.db().exec("UPDATE users SET locked_until = ?1 WHERE id = ?2", in_ms(-1), mona.user_id));
  auto again = sign_in(shop.db(), mona.user_id, "0000", "تابلت");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), error::validation_field("pin", "الرقم السري غلط. فاضل 4 محاولات."));
  EXPECT_TRUE(sign_in(shop.db(), mona.user_id, "5820", "تابلت"));
  // Only a successful sign-in clears the old lock time; the wrong PIN before it left the column as
  // it was.
  EXPECT_FALSE(counters(shop.db(), mona.user_id).locked_until);
}

// Needs no database, as check_not_locked reads only the struct. The values leave room for the
// clock to move on: 61'500 ms has half a second before it drops to 60 s and would read 1 minute
// instead of 2.
TEST(SignIn, MinutesLeftRoundUp) {
  struct Case {
    std::int64_t ms;
    int minutes;
  } cases[] = {{300'400, 5}, {299'500, 5}, {61'500, 2}, {60'500, 1}, {400, 1}};
  for (const auto& c : cases) {
    SignInUser u;
    u.name = "منى";
    u.locked_until = in_ms(c.ms);
    auto r = check_not_locked(u);
    ASSERT_FALSE(r) << c.ms;
    EXPECT_NE(r.error().text().find("واقف " + std::to_string(c.minutes) + " دقيقة"), std::string::npos)
        << c.ms << " " << r.error().text();
  }
  SignInUser u;
  // A lock time that cannot be parsed does not keep the user out.
  u.locked_until = "not a time";
  EXPECT_TRUE(check_not_locked(u));
  u.locked_until = in_ms(-1000);
  EXPECT_TRUE(check_not_locked(u));
}

TEST(SignIn, RefusalsThatCountNothing) {
  Shop shop;
  Db& db = shop.db();
  Actor owner = testing::owner(db);
  Actor mona = testing::cashier(db, "منى", "5820");
  // Inserted with plain SQL to get an active cashier with no PIN.
  ASSERT_TRUE(db.exec("INSERT INTO users (name, role, created_at) VALUES ('سامي', 'cashier', ?1)",
                      time::now_rfc3339()));
  std::int64_t sami = db.last_insert_rowid();

  EXPECT_EQ(testing::refused(sign_in(db, owner.user_id, "anything", "x")),
            CoreError::conflict("لسه ما اتعملتش كلمة سر لصاحب المحل. افتح البرنامج على الجهاز الرئيسي."));
  EXPECT_EQ(testing::refused(sign_in(db, sami, "5820", "x")),
            CoreError::conflict("لسه ما اتعملش رقم سري لـ سامي. اطلب من صاحب المحل يعمله من «المستخدمين»."));
  // A locked cashier without a PIN hears about the lock first.
  ASSERT_TRUE(db.exec("UPDATE users SET locked_until = ?1 WHERE id = ?2", in_ms(100'000), sami));
  EXPECT_NE(testing::refused(sign_in(db, sami, "5820", "x")).text().find("واقف"), std::string::npos);
  // An inactive user hears that first, lock or not.
  ASSERT_TRUE(users::set_active(db, owner, mona.user_id, false));
  // The lock is added after the user is stopped, so both hold and the order of the checks is what
  // is tested.
  ASSERT_TRUE(db.exec("UPDATE users SET locked_until = ?1 WHERE id = ?2", in_ms(100'000), mona.user_id));
  EXPECT_EQ(testing::refused(sign_in(db, mona.user_id, "5820", "x")),
            CoreError::conflict("المستخدم ده متوقف. اطلب من صاحب المحل يفعّله."));
  EXPECT_EQ(testing::refused(sign_in(db, 999, "5820", "x")), CoreError::not_found("المستخدم ده مش موجود."));
  // No refusal above reached the hash check, so none may be logged as a failed attempt.
  EXPECT_TRUE(audit_details(db, "auth.failed").empty());
}

TEST(SignIn, OwnerPasswordIsUsedExactlyAsTyped) {
  Shop shop;
  Db& db = shop.db();
  Actor owner = testing::owner(db);
  testing::set_up_owner(db, "Nile river 42");
  // A trailing space makes the password wrong; a PIN would have been trimmed.
  auto spaced = sign_in(db, owner.user_id, "Nile river 42 ", "تابلت");
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error(), error::validation_field("password", "كلمة السر غلط. فاضل 4 محاولات."));
  EXPECT_EQ(audit_details(db, "auth.failed"),
            std::vector<std::string>{R"({"attempt":1,"what":"password"})"});
  auto ok = sign_in(db, owner.user_id, "Nile river 42", "تابلت");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->role, Role::Owner);
  // Neither the wrong nor the right password may end up in the audit details.
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM audit_log WHERE details LIKE '%Nile%'")->value(), 0);
}

TEST(SignIn, AStoredHashThatIsNotPhcCountsAsWrong) {
  Shop shop;
  Actor mona = testing::cashier(shop.db(), "منى", "5820");
  // The column now holds the very text that is typed, so a plain comparison would let it in. It
  // has to be treated as a hash, fail, and count like any wrong PIN.
  ASSERT_TRUE(shop.db().exec("UPDATE users SET pin_hash = '5820' WHERE id = ?1", mona.user_id));
  auto r = sign_in(shop.db(), mona.user_id, "5820", "تابلت");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fields().at(0).field, "pin");
  EXPECT_EQ(counters(shop.db(), mona.user_id).failed, 1);
}

// Checks both actions after each call, so an entry written under the wrong name or under both
// would show.
TEST(SignOut, AutomaticLockAndSignOutAreRecordedApart) {
  Shop shop;
  Actor owner = testing::owner(shop.db());
  ASSERT_TRUE(record_sign_out(shop.db(), owner, true));
  EXPECT_EQ(audit_details(shop.db(), "auth.auto_lock").size(), 1u);
  EXPECT_TRUE(audit_details(shop.db(), "auth.sign_out").empty());
  ASSERT_TRUE(record_sign_out(shop.db(), owner, false));
  EXPECT_EQ(audit_details(shop.db(), "auth.sign_out").size(), 1u);
  EXPECT_EQ(audit_details(shop.db(), "auth.auto_lock").size(), 1u);
}

TEST(OwnerNeedsSetup, CreatesTheOwnerAndAnswersUntilAPasswordExists) {
  Shop shop;
  // The first call on a new shop also creates the owner row, which the next line counts.
  EXPECT_EQ(owner_needs_setup(shop.db()), true);
  EXPECT_EQ(shop.db().one<std::int64_t>("SELECT count(*) FROM users WHERE role = 'owner'")->value(), 1);
  testing::set_up_owner(shop.db(), "Nile river 42");
  EXPECT_EQ(owner_needs_setup(shop.db()), false);
}

}  // namespace
}  // namespace tarvo::auth

namespace tarvo::auth {
namespace auth_sign_in_test {

// A count written inside the caller's transaction would vanish with it, leaving wrong secrets free
// of charge.
TEST(RecordFailure, SurvivesTheRollbackOfASurroundingTransaction) {
  testing::Shop shop;
  Actor mona = testing::cashier(shop.db(), "منى", "5820");
  {
    // tx is never committed, so leaving this block rolls it back and then lets the postponed count
    // run. The checks have to stay outside the block.
    auto tx = shop.db().begin();
    ASSERT_TRUE(tx);
    auto user = load_sign_in_user(shop.db(), mona.user_id);
    // The field name is logged as passed, so "password" appears in the entry although the user is
    // a cashier.
    ASSERT_TRUE(record_failure(shop.db(), *user, "تابلت", "password"));
  }
  EXPECT_EQ(shop.db().one<std::int64_t>("SELECT failed_attempts FROM users WHERE id = ?1", mona.user_id)
                ->value(),
            1);
  EXPECT_EQ(shop.db().one<std::string>("SELECT details FROM audit_log WHERE action = 'auth.failed'")
                ->value(),
            R"({"attempt":1,"what":"password"})");
}

}  // namespace
}  // namespace tarvo::auth
