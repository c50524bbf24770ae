/*
 * Runs the expense functions against a real test database with an owner and a cashier. The cases
 * follow an expense from its typed fields, through the source that paid it and the shift it is
 * bound to, to the period totals and its deletion. Refusals are checked twice over in several
 * tests: by the error returned, and by row or audit counts which show that nothing was written.
 */
#include "core/cash/expenses.h"

#include <gtest/gtest.h>

#include "core/base/time.h"
#include "core/cash/shifts.h"
#include "core/cash/treasury.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"
#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/shop.h"

namespace tarvo::expenses {
namespace expenses_test {

using namespace std::chrono;
using testing::Shop;

class ExpensesTest : public ::testing::Test {
 protected:
  // Declaration order matters: db refers into shop, and both actors are inserted through db, so
  // shop has to be built first and destroyed last.
  Shop shop;
  Db& db = shop.db();
  Actor owner = testing::add_owner(db);
  Actor cashier = testing::add_cashier(db, "منى", "تابلت");

  // Leaves the note empty and the cost centre unset, so a test that needs either sets it on the
  // result.
  static ExpenseInput input(std::string amount, std::string category,
                            std::optional<MoneySource> source, std::string date = "") {
    return ExpenseInput{std::move(amount), std::move(category), source, "", std::move(date), {}};
  }
  std::int64_t count() { return db.one<std::int64_t>("SELECT COUNT(*) FROM expenses").value().value(); }
  // Marks the shift closed straight in the table, without the steps of a real day close, as remove
  // looks only at closed_at. It returns void because ASSERT_TRUE needs that.
  void close_shift(std::int64_t id) {
    ASSERT_TRUE(db.exec("UPDATE shifts SET closed_at = ?1, closed_by = 'x' WHERE id = ?2",
                        time::now_rfc3339(), id));
  }
};

TEST_F(ExpensesTest, AmountLimits) {
  struct Case { std::string amount; std::optional<std::string> error; };
  for (const auto& c : {Case{"0", "اكتب المبلغ اللي اتدفع."}, Case{"0.00", "اكتب المبلغ اللي اتدفع."},
                        Case{"1000000", std::nullopt}, Case{"1000000.01", "المبلغ كبير أوي. راجع الرقم."},
                        Case{"", "اكتب المبلغ."}, Case{"-3", "المبلغ ما ينفعش يكون بالسالب."}}) {
    auto r = add(db, owner, input(c.amount, "إيجار", MoneySource::Treasury));
    if (!c.error) {
      ASSERT_TRUE(r) << c.amount;
      // Amounts are typed in pounds and stored in hundredths, so the highest accepted amount,
      // 1000000, becomes 100000000.
      EXPECT_EQ(r->amount, 100'000'000);
    } else {
      ASSERT_FALSE(r) << c.amount;
      EXPECT_EQ(r.error().fields(), (std::vector<FieldError>{{"amount", *c.error}})) << c.amount;
    }
  }
  // Of the six cases only the one at the limit was stored.
  EXPECT_EQ(count(), 1);
}

TEST_F(ExpensesTest, CategoryIsTrimmedAndLimitedToFortyCharacters) {
  std::string forty;
  // The letter takes two bytes in UTF-8, so the forty make 80 bytes; a limit counted in bytes
  // would refuse them.
  for (int i = 0; i < 40; ++i) forty += "ك";
  auto ok = add(db, owner, input("10", "  " + forty + " ", MoneySource::Treasury));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->category, forty);
  auto blank = add(db, owner, input("10", "   ", MoneySource::Treasury));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().fields(),
            (std::vector<FieldError>{{"category", "اختار نوع المصروف أو اكتبه."}}));
  auto long_one = add(db, owner, input("10", forty + "ك", MoneySource::Treasury));
  ASSERT_FALSE(long_one);
  EXPECT_EQ(long_one.error().fields(),
            (std::vector<FieldError>{{"category", "نوع المصروف طويل أوي (40 حرف بالكتير)."}}));
}

TEST_F(ExpensesTest, MissingSourceAndBadDateAreBothReported) {
  ExpenseInput in = input("10", "إيجار", std::nullopt, "15/01/2026");
  in.note = " " + std::string(200, 'n');  // counted before trimming
  auto r = add(db, owner, in);
  ASSERT_FALSE(r);
  // The order is the one in which add runs its checks: source, note, then date. The date is
  // reported although no source was chosen.
  EXPECT_EQ(r.error().fields(),
            (std::vector<FieldError>{
                {"source", "اختار الفلوس اتدفعت منين: من الدرج ولا من الخزنة."},
                {"note", "الملاحظة طويلة أوي (200 حرف بالكتير)."},
                {"date", "التاريخ مش مفهوم. اكتبه زي 2026-11-07."}}));
  EXPECT_EQ(count(), 0);
}

TEST_F(ExpensesTest, TreasuryExpenseIsDatedMiddayCairoAndDrawerExpenseNow) {
  auto dated = add(db, owner, input("100", "إيجار", MoneySource::Treasury, " 2026-01-15 "));
  ASSERT_TRUE(dated);
  // Cairo is two hours ahead of UTC in January: its midnight is 22:00 UTC on the 14th, and twelve
  // hours later is 10:00 UTC on the 15th.
  EXPECT_EQ(dated->at, "2026-01-15T10:00:00.000Z");
  EXPECT_EQ(dated->source, "treasury");
  EXPECT_EQ(dated->shift_id, std::nullopt);

  const std::string before = time::now_rfc3339();
  auto drawer = add(db, cashier, input("20", "شاي", MoneySource::Drawer, "not a date"));
  ASSERT_TRUE(drawer) << error::diagnostic(drawer.error());
  // Comparing as text works because both times are written in the same fixed-width UTC form.
  EXPECT_GE(drawer->at, before);
  EXPECT_EQ(drawer->user_name, "منى");
}

TEST_F(ExpensesTest, DrawerExpenseOpensAShiftWithZeroFloatWhenNoneIsOpen) {
  auto e = add(db, cashier, input("20", "شاي", MoneySource::Drawer));
  ASSERT_TRUE(e);
  auto shift = shifts::open_shift_of_device(db, "تابلت").value();
  ASSERT_TRUE(shift);
  EXPECT_EQ(e->shift_id, shift->id);
  EXPECT_EQ(shift->opening_float, 0);
  EXPECT_EQ(testing::audit_count(db, "shift.opened"), 1);
  EXPECT_EQ(testing::audit_count(db, "expense.add"), 1);
  // The next one reuses the open shift.
  auto again = add(db, cashier, input("5", "مية", MoneySource::Drawer));
  testing::require(again);
  EXPECT_EQ(again->shift_id, shift->id);
  EXPECT_EQ(testing::audit_count(db, "shift.opened"), 1);
  // 20 and 5 pounds, in hundredths.
  EXPECT_EQ(drawer_total_for_shift(db, shift->id).value(), 2'500);
  // Nothing moved out of the treasury.
  EXPECT_EQ(treasury::cash_balance(db).value(), 0);
}

TEST_F(ExpensesTest, AnotherDrawerHolderRefusesTheExpenseAndNothingIsWritten) {
  // With this setting on, a second cashier on the same device may not pay from a drawer that the
  // first one holds.
  ASSERT_TRUE(settings::put(db, "shifts.drawer_handover", "1"));
  ASSERT_TRUE(add(db, cashier, input("20", "شاي", MoneySource::Drawer)));
  Actor other = testing::add_cashier(db, "سارة", "تابلت");
  auto r = add(db, other, input("30", "شاي", MoneySource::Drawer));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::HandoverRequired));
  // The error's text carries the name of the current holder, not a message.
  EXPECT_EQ(r.error().text(), "منى");
  // The one row is the first cashier's; the refusal came from the shift step, before the insert.
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(testing::audit_count(db, "expense.add"), 1);
}

TEST_F(ExpensesTest, TreasuryNeedsManageTreasuryWhileTheDrawerIsOpenToEveryone) {
  testing::set_override(db, cashier, "manage_treasury", true);  // owner-only: ignored
  auto r = add(db, cashier, input("100", "إيجار", MoneySource::Treasury));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::PermissionDenied));
  EXPECT_EQ(r.error().permission(), Permission::ManageTreasury);
  // Refused before the fields are looked at.
  auto bad = add(db, cashier, input("", "", MoneySource::Treasury));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ErrorKind::PermissionDenied));
  // The same cashier without the treasury right may still pay from the drawer.
  EXPECT_TRUE(add(db, cashier, input("100", "شاي", MoneySource::Drawer)));
  EXPECT_EQ(count(), 1);
}

TEST_F(ExpensesTest, CostCentreMustBeActive) {
  ASSERT_TRUE(db.exec("INSERT INTO cost_centers (id, name, active, created_at) VALUES (2, 'فرع', 0, 'x')"));
  struct Case { std::optional<std::int64_t> id; bool ok; };
  // Centre 2 exists but is inactive and 99 has no row; both get the same field error. No centre at
  // all is accepted, since the field is optional.
  for (auto [id, ok] : {Case{1, true}, Case{2, false}, Case{99, false}, Case{std::nullopt, true}}) {
    ExpenseInput in = input("10", "إيجار", MoneySource::Treasury);
    in.cost_center_id = id;
    auto r = add(db, owner, in);
    EXPECT_EQ(r.has_value(), ok);
    if (r) {
      EXPECT_EQ(r->cost_center_id, id);
    } else {
      EXPECT_EQ(r.error().fields(), (std::vector<FieldError>{{"cost_center_id", "اختار مركز تكلفة شغال."}}));
    }
  }
}

TEST_F(ExpensesTest, ListAndTotalTakeTheCairoDaysNewestFirst) {
  auto insert = [&](std::string_view at, std::int64_t amount) {
    ASSERT_TRUE(db.exec("INSERT INTO expenses (at, category, amount, source, device, user_name, created_at) "
                        "VALUES (?1, 'إيجار', ?2, 'treasury', 'd', 'u', ?1)", at, amount));
  };
  insert("2026-01-14T21:59:59.999Z", 1);  // 23:59 on the 14th in Cairo
  // 00:30 on the 15th in Cairo, so it belongs to the day asked for although its UTC date is the
  // 14th.
  insert("2026-01-14T22:30:00.000Z", 10);
  insert("2026-01-15T12:00:00.000Z", 100);
  insert("2026-01-15T12:00:00.000Z", 1000);
  insert("2026-01-15T22:30:00.000Z", 10000);  // 00:30 on the 16th
  const year_month_day d{year{2026}, January, day{15}};
  auto rows = list(db, d, d).value();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].amount, 1000);  // same time: higher id first
  EXPECT_EQ(rows[1].amount, 100);
  EXPECT_EQ(rows[2].amount, 10);
  // Each amount is a different power of ten, so the sum shows which rows were counted: 10 + 100 +
  // 1000, without the 1 and the 10000 on either side of the day.
  EXPECT_EQ(total_between(db, d, d).value(), 1110);
  // A period without expenses totals 0 and is not an error.
  EXPECT_EQ(total_between(db, year_month_day{year{2027}, January, day{1}}, year_month_day{year{2027}, January, day{2}}).value(), 0);
}

TEST_F(ExpensesTest, DrawerTotalCountsDrawerExpensesOfThatShiftOnly) {
  auto shift = shifts::ensure_open_shift(db, cashier).value();
  ASSERT_TRUE(add(db, cashier, input("20", "شاي", MoneySource::Drawer)));
  ASSERT_TRUE(add(db, owner, input("500", "إيجار", MoneySource::Treasury)));
  auto other_shift = shifts::ensure_open_shift(db, owner).value();
  // Only the cashier's 20 pounds count; the treasury expense is bound to no shift, so it appears
  // in neither total.
  EXPECT_EQ(drawer_total_for_shift(db, shift).value(), 2'000);
  EXPECT_EQ(drawer_total_for_shift(db, other_shift).value(), 0);
}

TEST_F(ExpensesTest, OwnerDeletesWhileTheDayIsOpen) {
  auto treasury = add(db, owner, input("100", "إيجار", MoneySource::Treasury)).value();
  auto open = add(db, cashier, input("20", "شاي", MoneySource::Drawer)).value();
  ASSERT_TRUE(remove(db, owner, treasury.id));
  ASSERT_TRUE(remove(db, owner, open.id));
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(testing::audit_count(db, "expense.delete"), 2);
  EXPECT_EQ(testing::refused(get(db, open.id)).text(), "المصروف ده مش موجود.");
  // A second delete of the same id fails at the lookup, before anything is written, so it is not
  // found rather than a silent success.
  EXPECT_TRUE(testing::refused(remove(db, owner, open.id)).is(ErrorKind::NotFound));
}

TEST_F(ExpensesTest, ClosedDayOrCashierCannotDelete) {
  auto e = add(db, cashier, input("20", "شاي", MoneySource::Drawer)).value();
  auto denied = remove(db, cashier, e.id);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().is(ErrorKind::PermissionDenied));
  EXPECT_EQ(denied.error().permission(), Permission::ManageSettings);

  // The expense itself is unchanged; closing its shift is what turns the owner's delete into a
  // conflict.
  close_shift(*e.shift_id);
  auto closed = remove(db, owner, e.id);
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().is(ErrorKind::Conflict));
  EXPECT_EQ(closed.error().text(), "المصروف ده اتدفع من درج يوم اتقفل خلاص؛ مينفعش يتمسح.");
  EXPECT_EQ(count(), 1);
}

TEST_F(ExpensesTest, AnExpenseAStaffClaimPointsToIsAConflictNotADatabaseFailure) {
  auto e = add(db, owner, input("75", "مواصلات", MoneySource::Treasury)).value();
  const auto emp = testing::add_employee(db, "حسن");
  // The claim is written directly with the expense's id, which is the one link that remove looks
  // for: 7500 hundredths match the 75 pounds paid.
  ASSERT_TRUE(db.exec("INSERT INTO employee_requests (employee_id, kind, status, amount, created_by, "
                      "created_at, expense_id) VALUES (?1, 'expense', 'paid', 7500, 'x', 'y', ?2)",
                      emp, e.id));
  auto r = remove(db, owner, e.id);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Conflict));
  EXPECT_FALSE(r.error().text().empty());
  EXPECT_EQ(count(), 1);
  // The claim is found before the transaction opens, so no delete is recorded in the audit either.
  EXPECT_EQ(testing::audit_count(db, "expense.delete"), 0);
}

}  // namespace
}  // namespace tarvo::expenses
