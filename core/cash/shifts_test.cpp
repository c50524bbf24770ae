/*
 * Exercises the rules for cash drawer shifts against a fresh shop database per test: opening with
 * a float, one open shift per device, who holds the drawer, and the time window a shift covers.
 * Some tests go through open_shift, which takes typed text; others call insert_shift directly or
 * reach ensure_open_shift through drawer_op, as a real drawer operation would. Assertions look
 * past the returned value at the shifts, expenses, treasury_moves and audit_log rows, so a refused
 * call must also leave no trace. Amounts are integers in hundredths, so 250.50 is 25050.
 */
#include "core/cash/shifts.h"

#include <gtest/gtest.h>

#include "core/cash/treasury.h"
#include "core/shop/settings.h"
#include "testing/cash_fixtures.h"
#include "testing/shop.h"

namespace tarvo::shifts {
namespace shifts_test {

using testing::Shop;

// GoogleTest builds a new fixture object for each test, so no shift, setting or holder carries
// over from one test to the next.
class ShiftsTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order: db refers into shop, and the three actors are added
  // through db, so shop has to stay first.
  Shop shop;
  Db& db = shop.db();
  Actor owner = testing::add_owner(db);
  Actor mona = testing::add_cashier(db, "منى");
  Actor sara = testing::add_cashier(db, "سارة");

  void handover(bool on) { ASSERT_TRUE(settings::put(db, "shifts.drawer_handover", on ? "1" : "0")); }
  std::int64_t count(std::string_view sql) { return db.one<std::int64_t>(sql).value().value_or(0); }
  // What a drawer-money operation does: its own transaction around the claim.
  Result<std::int64_t> drawer_op(const Actor& a) {
    // If a later TRY returns early, tx is destroyed without a commit and whatever
    // ensure_open_shift wrote is rolled back with it.
    TRY(Tx tx, db.begin());
    TRY(auto id, ensure_open_shift(db, a));
    // The row gives the tests something to count: a refused claim returns before this insert, so
    // the number of expenses shows which operations went through.
    TRY(db.exec("INSERT INTO expenses (at, category, amount, source, shift_id, device, user_name, created_at) "
                "VALUES ('2026-01-01T00:00:00.000Z', 'شاي', 1, 'drawer', ?1, ?2, ?3, '2026-01-01T00:00:00.000Z')",
                id, a.device, a.user_name));
    TRY(tx.commit());
    return id;
  }
};

TEST_F(ShiftsTest, OpeningFloatLeavesTheTreasury) {
  auto s = open_shift(db, owner, {" 250.50 "});
  ASSERT_TRUE(s) << error::diagnostic(s.error());
  EXPECT_EQ(s->opening_float, 25050);
  EXPECT_EQ(s->device, owner.device);
  EXPECT_EQ(s->opened_by, owner.user_name);
  EXPECT_FALSE(s->closed_at);
  // The treasury starts at zero here, so taking out the float leaves it at -25050; a negative
  // balance does not block the opening.
  EXPECT_EQ(treasury::cash_balance(db).value(), -25050);
  EXPECT_EQ(count("SELECT COUNT(*) FROM treasury_moves WHERE kind = 'drawer_out' AND shift_id = " +
                  std::to_string(s->id)),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'shift.opened' AND "
                  "details = '{\"opening_float\":25050}'"),
            1);
}

TEST_F(ShiftsTest, EmptyFloatOpensWithZeroAndMovesNothing) {
  for (const char* typed : {"", "  \t"}) {
    // Each round uses a different device name, because a second open on the same device would be
    // refused as a conflict.
    auto s = open_shift(db, Actor{owner.user_id, owner.user_name, owner.role, std::string("جهاز ") + typed},
                        {typed});
    ASSERT_TRUE(s) << error::diagnostic(s.error());
    EXPECT_EQ(s->opening_float, 0);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM treasury_moves"), 0);
}

TEST_F(ShiftsTest, BadFloatIsAFieldErrorAndWritesNothing) {
  // Three ways to fail: a negative amount, text that is no number, and a value just above one
  // million.
  for (const char* typed : {"-5", "abc", "1000000.01"}) {
    auto s = open_shift(db, owner, {typed});
    ASSERT_FALSE(s) << typed;
    ASSERT_TRUE(s.error().is(ErrorKind::Validation));
    ASSERT_EQ(s.error().fields().size(), 1u);
    EXPECT_EQ(s.error().fields()[0].field, "opening_float");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM shifts"), 0);
}

TEST_F(ShiftsTest, SecondOpenOnTheDeviceIsAConflict) {
  auto first = open_shift(db, owner, {"100"});
  ASSERT_TRUE(first);
  auto second = open_shift(db, owner, {"50"});
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(ErrorKind::Conflict));
  EXPECT_EQ(error::user_message(second.error()), "فيه وردية مفتوحة على الجهاز ده بالفعل. اقفلها الأول.");
  // The refused call must leave the first shift exactly as it was returned, and the balance shows
  // that only its 100 left the treasury, not 150.
  EXPECT_EQ(shift_by_id(db, first->id).value(), *first);
  EXPECT_EQ(treasury::cash_balance(db).value(), -10000);
  // Another device opens its own.
  Actor tablet = mona;
  tablet.device = "تابلت";
  EXPECT_TRUE(open_shift(db, tablet, {"50"}));
}

TEST_F(ShiftsTest, UniqueIndexBacksOneOpenShiftPerDevice) {
  // insert_shift is called directly, without the check that gives open_shift its friendly message,
  // so the second insert reaches the database's own constraint.
  ASSERT_TRUE(insert_shift(db, owner, 0));
  auto again = insert_shift(db, owner, 0);
  ASSERT_FALSE(again);
  EXPECT_TRUE(is_unique_violation(again.error()));
}

TEST_F(ShiftsTest, FirstDrawerOperationOpensAShiftWithZeroFloat) {
  handover(true);
  auto id = drawer_op(mona);
  ASSERT_TRUE(id) << error::diagnostic(id.error());
  auto s = shift_by_id(db, *id).value();
  EXPECT_EQ(s.opening_float, 0);
  EXPECT_EQ(s.opened_by, "منى");
  EXPECT_EQ(drawer_holder(db, *id).value(), (Holder{mona.user_id, "منى"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'shift.opened' AND "
                  "details = '{\"opening_float\":0}'"),
            1);
  // With mona already holding the drawer, her next operation passes the holder rule and gets the
  // same id instead of a new shift.
  EXPECT_EQ(drawer_op(mona).value(), *id);  // the same shift again
}

TEST_F(ShiftsTest, HolderRuleRefusesOthersUntilHandedOver) {
  handover(true);
  auto id = drawer_op(mona).value();
  auto refused = drawer_op(sara);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().is(ErrorKind::HandoverRequired));
  EXPECT_EQ(error::user_message(refused.error()),
            "الدرج لسه مع منى. عدّ الفلوس اللي في الدرج واستلمه الأول.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM expenses"), 1);  // only mona's row
  EXPECT_TRUE(drawer_op(mona));
  // A handover count leaves the drawer unheld; the next user claims it.
  ASSERT_TRUE(db.exec("UPDATE shifts SET holder_id = NULL, holder_name = NULL WHERE id = ?1", id));
  // Only the holder changes: sara continues in the shift mona opened, so the id stays the same.
  EXPECT_EQ(drawer_op(sara).value(), id);
  EXPECT_EQ(drawer_holder(db, id).value(), (Holder{sara.user_id, "سارة"}));
}

TEST_F(ShiftsTest, CallersRollbackUndoesTheShiftOpenedOnTheWay) {
  handover(true);
  {
    // This transaction is deliberately never committed. The claim is visible inside the block, and
    // leaving it must remove the shift, the holder and the audit entry together.
    auto tx = db.begin().value();
    auto id = ensure_open_shift(db, sara);
    ASSERT_TRUE(id);
    EXPECT_EQ(drawer_holder(db, *id).value(), (Holder{sara.user_id, "سارة"}));
  }  // the caller failed later and rolled back
  EXPECT_EQ(count("SELECT COUNT(*) FROM shifts"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'shift.opened'"), 0);
}

// The setting is not written in this test, so the operations run with handover at its default,
// which behaves as off.
TEST_F(ShiftsTest, HandoverOffNeitherTestsNorChangesTheHolder) {
  auto id = drawer_op(mona).value();
  // The holder is written by hand because drawer_op claims nothing while handover is off.
  ASSERT_TRUE(db.exec("UPDATE shifts SET holder_id = ?1, holder_name = 'منى' WHERE id = ?2",
                      mona.user_id, id));
  EXPECT_EQ(drawer_op(sara).value(), id);
  EXPECT_EQ(drawer_holder(db, id).value(), (Holder{mona.user_id, "منى"}));
  // A shift opened on another device with handover off starts with no holder at all.
  auto fresh = drawer_op(Actor{sara.user_id, sara.user_name, sara.role, "تابلت"}).value();
  EXPECT_EQ(drawer_holder(db, fresh).value(), Holder{});
}

TEST_F(ShiftsTest, RecentShiftsClampsTheLimit) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(insert_shift(db, Actor{owner.user_id, owner.user_name, owner.role, "d" + std::to_string(i)}, 0));
  }
  // A limit of 0 is raised to 1, and the single row is the newest, d2.
  auto none = recent_shifts(db, 0).value();
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].device, "d2");
  auto all = recent_shifts(db, 1000).value();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_GT(all[0].id, all[1].id);
}

TEST_F(ShiftsTest, WindowRunsFromThePreviousCloseOfTheSameDevice) {
  auto first = insert_shift(db, owner, 0).value();
  auto s1 = shift_by_id(db, first).value();
  // The bounds compare as text: an empty string sorts before every timestamp, and "9999" sorts
  // after those of earlier years, so an open shift with no predecessor is unbounded on both sides.
  EXPECT_EQ(shift_window(db, s1).value(), (ShiftWindow{"", "9999"}));
  ASSERT_TRUE(db.exec("UPDATE shifts SET closed_at = '2026-03-01T10:00:00.000Z' WHERE id = ?1", first));
  // A later close on another device does not bound this device's shifts.
  auto other = insert_shift(db, Actor{owner.user_id, owner.user_name, owner.role, "تابلت"}, 0).value();
  ASSERT_TRUE(db.exec("UPDATE shifts SET closed_at = '2026-03-05T10:00:00.000Z' WHERE id = ?1", other));
  // s1 is a copy read before the close was written, so it must be read again for the window to end
  // at closed_at.
  s1 = shift_by_id(db, first).value();
  EXPECT_EQ(shift_window(db, s1).value(), (ShiftWindow{"", "2026-03-01T10:00:00.000Z"}));
  auto second = shift_by_id(db, insert_shift(db, owner, 0).value()).value();
  // The second shift starts at its own device's close on 1 March, not at the tablet's later one on
  // 5 March.
  EXPECT_EQ(shift_window(db, second).value(), (ShiftWindow{"2026-03-01T10:00:00.000Z", "9999"}));
}

TEST_F(ShiftsTest, MissingShiftIsNotFound) {
  auto s = shift_by_id(db, 42);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(ErrorKind::NotFound));
  EXPECT_EQ(error::user_message(s.error()), "الوردية دي مش موجودة.");
  EXPECT_FALSE(drawer_holder(db, 42));
}

TEST_F(ShiftsTest, DrawerStatusFollowsSettingShiftAndHolder) {
  EXPECT_EQ(drawer_status(db, mona).value(), DrawerStatus{});
  handover(true);
  EXPECT_EQ(drawer_status(db, mona).value(), (DrawerStatus{true, false, {}, {}, false, false}));
  ASSERT_TRUE(drawer_op(mona));
  EXPECT_EQ(drawer_status(db, mona).value(), (DrawerStatus{true, true, mona.user_id, "منى", true, false}));
  // One shift seen by two users: the last two flags swap between mona, who holds the drawer, and
  // sara, who does not.
  EXPECT_EQ(drawer_status(db, sara).value(), (DrawerStatus{true, true, mona.user_id, "منى", false, true}));
  handover(false);
  // With the setting off the open shift is still reported, but the holder is left blank.
  EXPECT_EQ(drawer_status(db, sara).value(), (DrawerStatus{false, true, {}, {}, false, false}));
}

}  // namespace
}  // namespace tarvo::shifts
