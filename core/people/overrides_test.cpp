/*
 * Exercises the approval gate against a test shop's database, reading its effects back from the
 * settings and audit rows as well as from the returned values. The Till tests share a fixture with
 * an owner, a cashier and a known approvals PIN, and send most requests through its ask helper.
 * The ApprovalsPin tests build their own shop, since they need one where the PIN is not set yet or
 * is replaced along the way. Lock times are compared with timestamps taken around the call,
 * because the clock keeps running during a test.
 */
#include "core/people/overrides.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/time.h"
#include "core/people/auth.h"
#include "core/people/users.h"
#include "core/store/lock_report.h"
#include "testing/expect.h"
#include "testing/people.h"
#include "testing/probes.h"
#include "testing/shop.h"

namespace tarvo::overrides {
namespace overrides_test {

using nlohmann::json;
using ::testing::AnyOfArray;
using permissions::Permission;
using testing::audit_details;
using testing::in_ms;
using testing::put_setting;
using testing::setting;
using testing::Shop;

const CoreError kWrongPin =
    error::validation_field_str("pin", "الرقم السري غلط. اطلب من صاحب المحل يكتبه.");

// Members initialize in declaration order, so shop has to stay before db, and db before the two
// actors made from it.
struct Till : ::testing::Test {
  Shop shop;
  Db& db = shop.db();
  Actor owner = testing::owner(db);
  Actor mona = testing::cashier(db, "منى", "5820");
  void SetUp() override { testing::set_approvals_pin(db, "2468"); }
  // Asks as the cashier, whose role lacks DiscountAboveLimit, so the answer depends on the PIN
  // unless a test grants her the permission.
  Result<Approval> ask(std::optional<std::string_view> pin, bool always = false) {
    return authorize(db, mona, Permission::DiscountAboveLimit, always, pin, "خصم كبير");
  }
};

TEST_F(Till, CashierNeedsTheOwnersPinForWhatTheRoleLacks) {
  auto without = ask(std::nullopt);
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error(), CoreError::override_required(Permission::DiscountAboveLimit, "خصم كبير"));
  EXPECT_EQ(testing::refused(ask(" \t")), without.error());  // blank is no PIN

  auto with = ask("2468");
  ASSERT_TRUE(with);
  EXPECT_EQ(*with, (Approval{"صاحب المحل", true}));
  // Arabic-Indic digits are normalized before the check, so they open the same hash as "2468".
  EXPECT_EQ(ask("٢٤٦٨"), with);
  // The dump can be compared as text because a json object keeps its keys sorted.
  EXPECT_EQ(with_approval(*with, json{{"discount", 500}}).dump(),
            R"({"approved_by":"صاحب المحل","discount":500,"via_pin":true})");
}

TEST_F(Till, HoldersPassWithoutAPinUnlessAlwaysAsked) {
  auto own = authorize(db, owner, Permission::DiscountAboveLimit, false, std::nullopt, "x");
  EXPECT_EQ(own, (Approval{"صاحب المحل", false}));
  // The owner holds the permission, yet always_ask skips that lookup and a missing PIN is refused.
  auto strict = authorize(db, owner, Permission::DiscountAboveLimit, true, std::nullopt, "x");
  ASSERT_FALSE(strict);
  EXPECT_TRUE(strict.error().is(ErrorKind::OverrideRequired));
  // Once granted, the cashier passes under her own name with via_pin false, but always_ask still
  // stops her.
  ASSERT_TRUE(users::set_permissions(db, owner, mona.user_id, {Permission::DiscountAboveLimit}));
  EXPECT_EQ(ask(std::nullopt), (Approval{"منى", false}));
  EXPECT_EQ(testing::refused(ask(std::nullopt, true)).kind(), ErrorKind::OverrideRequired);
}

TEST_F(Till, FiveWrongPinsLockTheApprovalsPin) {
  for (int attempt = 1; attempt <= 4; ++attempt) {
    EXPECT_EQ(testing::refused(ask("1357")), kWrongPin);
    EXPECT_EQ(setting(db, "override.failed_attempts"), std::to_string(attempt));
  }
  // The lock's end is now plus 300 seconds at some moment inside the fifth call, so taking the
  // same sum before and after that call gives its bounds.
  std::string earliest = in_ms(300'000);
  EXPECT_EQ(testing::refused(ask("1357")), kWrongPin);
  std::string latest = in_ms(300'000);
  // The fifth failure starts the lock and also zeroes the count, so it is never stored as 5.
  EXPECT_EQ(setting(db, "override.failed_attempts"), "0");
  auto until = setting(db, "override.locked_until");
  ASSERT_TRUE(until);
  EXPECT_GE(*until, earliest);
  EXPECT_LE(*until, latest);
  // Attempts 1 to 4 are logged as pin_failed; the fifth appears only as pin_locked.
  EXPECT_EQ(audit_details(db, "override.pin_failed"),
            (std::vector<std::string>{R"({"attempt":1})", R"({"attempt":2})", R"({"attempt":3})",
                                      R"({"attempt":4})"}));
  EXPECT_EQ(audit_details(db, "override.pin_locked"), std::vector<std::string>{R"({"attempt":5})"});

  const std::string before = "اتكتب رقم سري غلط كذا مرة. استنى ", after = " ثانية وجرّب تاني.";
  const auto asked = time::now_utc();
  auto locked = ask("2468");
  ASSERT_FALSE(locked);
  // The message names the whole seconds left, which can change while the call runs, so more than
  // one text is accepted.
  EXPECT_THAT(locked.error().text(), AnyOfArray(testing::lock_refusals(*until, asked, time::now_utc(), before, after)));
  EXPECT_EQ(setting(db, "override.failed_attempts"), "0");  // nothing counted while locked

  // Under a second left still says one; should the machine stall past the
  // lock's end before the ask, the lock is over and the right pin passes.
  put_setting(db, "override.locked_until", in_ms(400));
  const auto nearly_over = setting(db, "override.locked_until");
  ASSERT_TRUE(nearly_over);
  auto short_lock = ask("2468");
  if (short_lock) {
    EXPECT_GE(time::now_utc(), time::parse_rfc3339(*nearly_over)->utc) << "passed while locked";
  } else {
    EXPECT_EQ(short_lock.error().text(), before + "1" + after);
  }
  // A lock that ended 1 ms ago no longer blocks. The right PIN passes and takes the count from 3
  // back to 0.
  put_setting(db, "override.locked_until", in_ms(-1));
  put_setting(db, "override.failed_attempts", "3");
  EXPECT_TRUE(ask("2468"));
  EXPECT_EQ(setting(db, "override.failed_attempts"), "0");
}

// Each wrong PIN inside the open transaction only queues its count. Both are written after the
// rollback, the second on top of the first, which gives attempts 1 and 2.
TEST_F(Till, AWrongPinStaysCountedWhenTheCallerRollsBack) {
  {
    auto tx = db.begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("UPDATE users SET name = 'تجربة' WHERE id = ?1", mona.user_id));
    EXPECT_EQ(testing::refused(ask("1357")), kWrongPin);
    EXPECT_EQ(testing::refused(ask("9753")), kWrongPin);
    // tx rolls back here, like a sale that failed at the gate
  }
  // The old name is back, which proves that the rollback happened and that the count survived it.
  EXPECT_EQ(users::get(db, mona.user_id)->name, "منى");
  EXPECT_EQ(setting(db, "override.failed_attempts"), "2");
  EXPECT_EQ(audit_details(db, "override.pin_failed"),
            (std::vector<std::string>{R"({"attempt":1})", R"({"attempt":2})"}));
}

TEST_F(Till, AnUnreadableStoredPinCountsNothing) {
  // The text "plain" can't be parsed as a stored hash, so the answer is a conflict about the
  // stored PIN, not a wrong-PIN error.
  ASSERT_TRUE(db.exec("UPDATE users SET pin_hash = 'plain' WHERE id = ?1", owner.user_id));
  EXPECT_EQ(testing::refused(ask("2468")),
            CoreError::conflict("الرقم السري المتسجل بايظ. اعمله تاني من الإعدادات."));
  EXPECT_EQ(setting(db, "override.failed_attempts"), "0");
}

// A PIN checked before the shared mutex is not hashed again under it; a
// hash that changed since is. The count of wrong PINs stays under it.
TEST_F(Till, APinCheckedBeforeTheMutexIsAnsweredUnderItWhileItsHashStands) {
  // One run of the gate: what was hashed ahead, what is then typed, and how many Argon2 runs
  // should still happen while the mutex is held.
  struct Case {
    const char* name;
    const char* checked;  // the PIN checked before the mutex, if any
    const char* typed;
    const char* new_pin;  // set between the check and the call
    bool approved;
    std::int64_t checks_under;
  };
  // A prepared result serves only the same normalized PIN against the same hash, whether that PIN
  // is right or wrong. Typing 1357 after preparing 2468, or changing the stored PIN to 8642 in
  // between, costs one new run.
  for (const Case& c : std::vector<Case>{
           {"right PIN checked before", "2468", "2468", nullptr, true, 0},
           {"Arabic digits, checked before", "٢٤٦٨", "2468", nullptr, true, 0},
           {"wrong PIN checked before", "1357", "1357", nullptr, false, 0},
           {"another PIN than the one checked", "2468", "1357", nullptr, false, 1},
           {"the PIN changed since the check", "2468", "2468", "8642", false, 1},
           {"nothing checked before", nullptr, "2468", nullptr, true, 1},
       }) {
    SCOPED_TRACE(c.name);
    testing::set_approvals_pin(db, "2468");
    // Every case starts from 0, so a refused one must end at exactly 1 whatever ran before it.
    put_setting(db, "override.failed_attempts", "0");
    // Declared outside the if so that the prepared work is still alive when ask runs below; a case
    // with nothing prepared leaves it empty.
    std::optional<auth::SecretWork> work;
    if (c.checked) {
      work.emplace();
      prepare_pin_check(db, c.checked);
    }
    if (c.new_pin) testing::set_approvals_pin(db, c.new_pin);
    // The run counter carries on from case to case, so only the difference across the call is
    // compared.
    const std::int64_t before = auth::argon2_runs_under_mutex();
    // A placeholder error, because the real result is assigned inside the block that limits how
    // long the mutex is held.
    Result<Approval> got = fail(CoreError::internal("not asked"));
    {
      db::MutexHold hold(std::chrono::steady_clock::now());
      got = ask(c.typed);
    }
    EXPECT_EQ(auth::argon2_runs_under_mutex() - before, c.checks_under);
    if (c.approved) {
      ASSERT_TRUE(got) << error::diagnostic(got.error());
      EXPECT_EQ(*got, (Approval{"صاحب المحل", true}));
      EXPECT_EQ(setting(db, "override.failed_attempts"), "0");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), kWrongPin);
      EXPECT_EQ(setting(db, "override.failed_attempts"), "1");
    }
  }
}

TEST(ApprovalsPin, NotSetMeansNoApprovalByPin) {
  Shop shop;
  Actor mona = testing::cashier(shop.db(), "منى", "5820");
  EXPECT_EQ(owner_has_pin(shop.db()), false);
  auto r = authorize(shop.db(), mona, Permission::EditPrices, false, "2468", "تعديل السعر");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::conflict(
                           "لسه ما اتعملش رقم سري لصاحب المحل. اعمله من الإعدادات ← الرقم السري للموافقات."));
  // The missing PIN is noticed before anything is counted, so the setting was never even created.
  EXPECT_FALSE(setting(shop.db(), "override.failed_attempts"));
}

TEST(ApprovalsPin, OnlyTheOwnerSetsItAndItMayNotOpenACashiersPin) {
  Shop shop;
  Db& db = shop.db();
  Actor owner = testing::owner(db);
  Actor mona = testing::cashier(db, "منى", "5820");
  EXPECT_EQ(testing::refused(set_owner_pin(db, mona, "2468", "2468")),
            CoreError::permission_denied(Permission::ManageUsers));
  // 5820 is the active cashier's own PIN. The entries match, so the clash is the only error.
  EXPECT_EQ(testing::refused(set_owner_pin(db, owner, "5820", "5820")),
            error::validation_field_str("pin", "الرقم ده مستخدم كرقم سري لكاشير. اختار رقم تاني للموافقات."));
  // Two faults in one call: 1111 is too simple and 2222 differs from it. Both fields are reported
  // together.
  auto two = set_owner_pin(db, owner, "1111", "2222");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().fields(),
            (std::vector<FieldError>{
                {"pin", "الرقم السري ده سهل أوي (كله رقم واحد). اختار أرقام مختلفة."},
                {"confirm", "الرقمين مش زي بعض. اكتب نفس الرقم مرتين."}}));
  // An inactive cashier's PIN does not block it.
  ASSERT_TRUE(users::set_active(db, owner, mona.user_id, false));
  // The leading space and the Arabic-Indic digits disappear in normalization, so the two entries
  // count as equal.
  ASSERT_TRUE(set_owner_pin(db, owner, " ٥٨٢٠", "5820"));
  EXPECT_EQ(owner_has_pin(db), true);
  // Just one row: the refused calls above returned before the transaction that writes the audit
  // entry.
  EXPECT_EQ(audit_details(db, "owner_pin.set"), std::vector<std::string>{"{}"});
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM audit_log WHERE details LIKE '%5820%'")->value(), 0);
}

// Zeroing the count must not become a way around a running lock: with 200 seconds left, even the
// new, correct PIN is answered with a conflict.
TEST(ApprovalsPin, ANewPinDuringALockResetsTheCountButNotTheLock) {
  Shop shop;
  Db& db = shop.db();
  testing::set_approvals_pin(db, "2468");
  Actor mona = testing::cashier(db, "منى", "5820");
  std::string until = in_ms(200'000);
  put_setting(db, "override.locked_until", until);
  put_setting(db, "override.failed_attempts", "3");
  testing::set_approvals_pin(db, "1357");
  EXPECT_EQ(setting(db, "override.failed_attempts"), "0");
  EXPECT_EQ(setting(db, "override.locked_until"), until);
  EXPECT_TRUE(testing::refused(verify_owner_pin(db, mona, "1357")).is(ErrorKind::Conflict));
}

TEST(WithApproval, TheApprovalsFieldsWinAndNonObjectsAreDropped) {
  Approval a{"صاحب المحل", true};
  // The details claim another approver and via_pin false; both are overwritten, while the
  // unrelated "n" is kept.
  EXPECT_EQ(with_approval(a, json{{"via_pin", false}, {"approved_by", "منى"}, {"n", 1}}).dump(),
            R"({"approved_by":"صاحب المحل","n":1,"via_pin":true})");
  EXPECT_EQ(with_approval(a, json::array({1, 2})).dump(),
            R"({"approved_by":"صاحب المحل","via_pin":true})");
  // A default-constructed json is null, not an object, so only the approval's two fields come out.
  EXPECT_EQ(with_approval(Approval{"منى", false}, json()).dump(), R"({"approved_by":"منى","via_pin":false})");
}

}  // namespace
}  // namespace tarvo::overrides
