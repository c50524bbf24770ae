/*
 * Checks the depreciation arithmetic first and then the asset register built on it. The first
 * tests call the pure schedule helpers with table cases, so month ends, remainders and the effect
 * of a disposal are pinned down without a database. The Register fixture then drives saving,
 * disposing, listing, deleting and expense totals through a test shop, mostly with one sample
 * asset whose three monthly amounts are 33333, 33333 and 33334. Expected amounts are in piasters,
 * while the typed inputs are in pounds.
 */
#include "core/books/fixed_assets.h"

#include <gtest/gtest.h>

#include <numeric>

#include "core/base/time.h"
#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/shop.h"

namespace tarvo::fixed_assets {
namespace fixed_assets_test {

using namespace std::chrono;

// Builds the date without validating it; an impossible day would only show up as a failed
// comparison.
constexpr year_month_day ymd(int y, unsigned m, unsigned d) {
  return year(y) / month(m) / day(d);
}

// January 31 plus one month must give February 28, so a result that carried the day over would
// fail here. The 600-month case is the longest life allowed, fifty years on, and -1 shows that the
// count may also run backwards.
TEST(MonthEndAfter, CountsMonthsAcrossYearsAndIgnoresTheDay) {
  struct Case { year_month_day from; std::int32_t months; year_month_day want; };
  const Case cases[] = {
      {ymd(2026, 12, 10), 1, ymd(2027, 1, 31)},
      {ymd(2024, 1, 20), 1, ymd(2024, 2, 29)},
      {ymd(2026, 1, 1), 1, ymd(2026, 2, 28)},
      {ymd(2026, 1, 31), 1, ymd(2026, 2, 28)},
      {ymd(2026, 5, 15), 0, ymd(2026, 5, 31)},
      {ymd(2026, 1, 15), 600, ymd(2076, 1, 31)},
      {ymd(2026, 3, 31), -1, ymd(2026, 2, 28)},
  };
  for (const auto& c : cases) {
    auto r = month_end_after(c.from, c.months);
    ASSERT_TRUE(r) << c.months;
    EXPECT_EQ(*r, c.want) << static_cast<int>(c.from.year()) << " +" << c.months;
  }
}

// 32767 is the largest year std::chrono::year can hold, so one month after its December has no
// representation and must come back as an error.
TEST(MonthEndAfter, FailsOutsideTheCalendar) {
  EXPECT_FALSE(month_end_after(ymd(32767, 12, 1), 1));
}

// 1000 / 3 is 333, and the last row gets 1000 - 2 * 333 = 334. The first, a middle and the last
// day of January must all give the same rows.
TEST(DepreciationRows, LastMonthTakesTheRemainder) {
  for (auto start : {ymd(2026, 1, 1), ymd(2026, 1, 15), ymd(2026, 1, 31)}) {
    auto r = depreciation_rows(1000, 3, 1000 / 3, start);
    ASSERT_TRUE(r);
    std::vector<DepreciationRow> want{
        {ymd(2026, 2, 28), 333}, {ymd(2026, 3, 31), 333}, {ymd(2026, 4, 30), 334}};
    EXPECT_EQ(*r, want);
  }
}

// With a life of one month the first row is also the last, so it takes the whole 777. In the
// second case 5 / 12 rounds down to 0: eleven rows of zero are still produced, and the twelfth
// carries all 5.
TEST(DepreciationRows, SingleMonthAndSmallAmounts) {
  auto one = depreciation_rows(777, 1, 777, ymd(2026, 6, 10));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0], (DepreciationRow{ymd(2026, 7, 31), 777}));

  auto small = depreciation_rows(5, 12, 0, ymd(2026, 1, 10));
  ASSERT_TRUE(small);
  ASSERT_EQ(small->size(), 12u);
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ((*small)[i].amount, 0);
  EXPECT_EQ((*small)[11].amount, 5);
  EXPECT_EQ((*small)[11].date, ymd(2027, 1, 31));
}

TEST(DepreciationRows, YearEndAndLeapYearDates) {
  auto a = depreciation_rows(100, 2, 50, ymd(2026, 12, 10));
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)[0].date, ymd(2027, 1, 31));
  EXPECT_EQ((*a)[1].date, ymd(2027, 2, 28));
  auto b = depreciation_rows(100, 2, 50, ymd(2024, 1, 20));
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)[0].date, ymd(2024, 2, 29));
}

// The amounts sit around the points where the division changes. 599 / 600 is 0, so the last row
// holds everything; 99,999,999 gives 166,666 a month and a last row of 167,065.
TEST(DepreciationRows, LongLivesAlwaysAddUpToTheAmount) {
  for (std::int64_t d : {1LL, 599LL, 600LL, 99'999'999LL, 100'000'000LL}) {
    auto r = depreciation_rows(d, 600, d / 600, ymd(2026, 1, 15));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 600u);
    EXPECT_EQ(r->back().date, ymd(2076, 1, 31));
    std::int64_t sum = 0;
    for (const auto& row : *r) {
      EXPECT_GE(row.amount, 0);
      sum += row.amount;
    }
    EXPECT_EQ(sum, d);
    // Strictly rising dates rule out two rows falling on the same month end.
    for (std::size_t i = 1; i < r->size(); ++i) EXPECT_LT(sys_days((*r)[i - 1].date), sys_days((*r)[i].date));
  }
}

}  // namespace
}  // namespace tarvo::fixed_assets

// ---- The schedule and the register ----

namespace tarvo::fixed_assets {
namespace fixed_assets_test {

using namespace std::chrono;

constexpr year_month_day d(int y, unsigned m, unsigned dd) { return year(y) / month(m) / day(dd); }

std::int64_t total(const std::vector<DepreciationMonth>& ms) {
  std::int64_t t = 0;
  for (const auto& m : ms) t += m.amount;
  return t;
}

// Each case gives the number of months counted and their sum, since a wrong cut-off date changes
// the first and a wrong remainder the second. A disposal on 2026-03-31 leaves only February,
// 33333; one day later March counts too, giving 66666.
TEST(DepreciationSchedule, Cases) {
  struct Case {
    std::string name;
    std::int64_t cost, salvage, life;
    year_month_day bought;
    std::optional<year_month_day> disposed;
    year_month_day as_of;
    std::size_t months;
    std::int64_t depreciated;
  };
  const Case cases[] = {
      {"bought late in the month: that month never counts", 100000, 0, 3, d(2026, 1, 31), {},
       d(2026, 2, 27), 0, 0},
      {"its first month end counts on the day", 100000, 0, 3, d(2026, 1, 31), {}, d(2026, 2, 28), 1,
       33333},
      {"second month end", 100000, 0, 3, d(2026, 1, 31), {}, d(2026, 3, 31), 2, 66666},
      {"the last month takes the remainder", 100000, 0, 3, d(2026, 1, 31), {}, d(2030, 1, 1), 3,
       100000},
      {"a life of one month in a leap February", 50000, 10000, 1, d(2024, 1, 31), {},
       d(2024, 2, 29), 1, 40000},
      {"salvage stays", 1200000, 200000, 36, d(2026, 1, 15), {}, d(2040, 1, 1), 36, 1000000},
      {"the first day of a month does not include it", 100000, 0, 3, d(2026, 1, 10), {},
       d(2026, 3, 1), 1, 33333},
      {"disposal on a month end drops that month", 100000, 0, 3, d(2026, 1, 10), d(2026, 3, 31),
       d(2030, 1, 1), 1, 33333},
      {"disposal the next day keeps it", 100000, 0, 3, d(2026, 1, 10), d(2026, 4, 1),
       d(2030, 1, 1), 2, 66666},
      {"disposal in the purchase month", 100000, 0, 3, d(2026, 1, 10), d(2026, 1, 20),
       d(2030, 1, 1), 0, 0},
  };
  for (const auto& c : cases) {
    auto r = depreciation_schedule(c.cost, c.salvage, c.life, c.bought, c.disposed, c.as_of);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->size(), c.months) << c.name;
    EXPECT_EQ(total(*r), c.depreciated) << c.name;
  }
  // The depreciable amount is 1200000 - 200000 = 1000000 over 36 months: 27777 a month, and
  // 1000000 - 35 * 27777 = 27805 in the last.
  auto last = depreciation_schedule(1200000, 200000, 36, d(2026, 1, 15), {}, d(2040, 1, 1));
  testing::require(last);
  EXPECT_EQ(last->front().amount, 27777);
  EXPECT_EQ(last->back().amount, 27805);
}

// Cairo is two hours ahead of UTC in January, so noon is stored as 10:00Z. February 30 has the
// right shape but is no real day, so it falls back to the default date.
TEST(MiddayAt, NoonInCairoAsUtc) {
  EXPECT_EQ(midday_at(d(2026, 1, 15)), "2026-01-15T10:00:00.000Z");
  EXPECT_EQ(date_or_default("2026-02-30"), d(1970, 1, 1));
  EXPECT_EQ(date_or_default("2026-02-28"), d(2026, 2, 28));
}

// Members are initialised in the order they are declared: the shop must exist before db refers to
// it, and db before the two actors are added through it. GoogleTest builds a new fixture for each
// test, so no assets carry over.
class Register : public ::testing::Test {
 protected:
  testing::Shop shop;
  Db& db = shop.db();
  Actor owner = testing::add_owner(db);
  Actor cashier = testing::add_cashier(db, "منى", "تابلت");
  const year_month_day today = d(2026, 6, 15);

  // A valid input that the tests alter one field at a time. The cost is 100000 piasters, the blank
  // salvage reads as 0 and the life is three months; the default purchase on January 31 puts the
  // last month end on 2026-04-30.
  static AssetInput fridge(std::string bought = "2026-01-31") {
    return AssetInput{"تلاجة العرض", "furniture", std::move(bought), "1000.00", "", "3",
                      "treasury", std::nullopt, ""};
  }
  // For queries that return one row with one integer: the first value() unwraps the Result, the
  // second the optional row.
  std::int64_t count(const std::string& sql) { return db.one<std::int64_t>(sql).value().value(); }
};

// The date comes with Arabic digits, a one-digit month and outer spaces, and the life with a plus
// sign. All three month ends lie before the fixture's June 15, so the saved asset already reads as
// fully depreciated.
TEST_F(Register, SaveReadsTheTypedTextsAndComputesTheFigures) {
  AssetInput in = fridge("  ٢٠٢٦-١-٣١ ");
  in.name = "  تلاجة   العرض ";
  in.life_months = "+٣";
  in.note = "  جديدة ";
  auto a = save(db, owner, std::nullopt, in, today);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "تلاجة العرض");
  EXPECT_EQ(a->purchase_date, "2026-01-31");
  EXPECT_EQ(a->note, "جديدة");
  EXPECT_EQ(a->salvage, 0);
  EXPECT_EQ(a->monthly, 33333);
  EXPECT_EQ(a->depreciated, 100000);
  EXPECT_EQ(a->book_value, 0);
  EXPECT_EQ(a->status, AssetStatus::FullyDepreciated);
  EXPECT_EQ(db.one<std::string>("SELECT at FROM fixed_assets").value(),
            std::optional<std::string>("2026-01-31T10:00:00.000Z"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'fixed_asset.save'"), 1);

  // The same stored asset gives other figures for an earlier reading date: one month end has been
  // reached, leaving 100000 - 33333 = 66667.
  auto mid = get(db, a->id, d(2026, 2, 28));
  testing::require(mid);
  EXPECT_EQ(mid->depreciated, 33333);
  EXPECT_EQ(mid->book_value, 66667);
  EXPECT_EQ(mid->status, AssetStatus::Active);

  // The schedule covers the whole life whatever the reading date; on March 1 only the February row
  // is marked posted.
  auto detail = get_with_schedule(db, owner, a->id, d(2026, 3, 1));
  ASSERT_TRUE(detail);
  ASSERT_EQ(detail->schedule.size(), 3u);
  EXPECT_EQ(detail->schedule[0], (ScheduleRow{"2026-02-28", 33333, 33333, 66667, true}));
  EXPECT_EQ(detail->schedule[2], (ScheduleRow{"2026-04-30", 33334, 100000, 0, false}));
}

// One save must report all its bad fields together and in this order. The blank salvage is not
// among them because it counts as zero, while the capital letter in the category is enough to
// refuse it.
TEST_F(Register, EveryFieldProblemAtOnce) {
  AssetInput bad{"   ", "Furniture", "2026/01/01", "", "", "0", "drawer", std::nullopt, ""};
  auto r = save(db, owner, std::nullopt, bad, today);
  ASSERT_FALSE(r);
  std::vector<std::string> keys;
  for (const auto& f : r.error().fields()) keys.push_back(f.field);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "category", "purchase_date", "cost",
                                            "life_months", "source"}));

  // Each case starts from the valid input and spoils one field, so exactly one error is expected.
  struct Case { std::string name; AssetInput in; FieldError want; };
  auto with = [](auto f) { AssetInput in = fridge(); f(in); return in; };
  ASSERT_TRUE(db.exec("INSERT INTO cost_centers (id, name, active, created_at) VALUES (5, 'قديم', 0, 'x')"));
  const Case cases[] = {
      {"zero cost", with([](AssetInput& i) { i.cost = "0"; }), {"cost", "اكتب تمن الأصل."}},
      {"salvage equal to cost", with([](AssetInput& i) { i.salvage = "1000"; }),
       {"salvage", "قيمة الخردة لازم تكون أقل من التمن."}},
      {"future purchase", with([](AssetInput& i) { i.purchase_date = "2026-06-16"; }),
       {"purchase_date", "تاريخ الشرا لسه ما جاش."}},
      {"year past the calendar", with([](AssetInput& i) { i.purchase_date = "-0001-01-01"; }),
       {"purchase_date", "اختار تاريخ الشرا."}},
      {"fractional life", with([](AssetInput& i) { i.life_months = "12.5"; }),
       {"life_months", "اكتب العمر بالشهور (من 1 لـ 600)."}},
      {"life above 600", with([](AssetInput& i) { i.life_months = "601"; }),
       {"life_months", "اكتب العمر بالشهور (من 1 لـ 600)."}},
      {"stopped centre", with([](AssetInput& i) { i.cost_center_id = 5; }),
       {"cost_center_id", "اختار مركز تكلفة شغال."}},
      {"note counted before trimming", with([](AssetInput& i) { i.note = std::string(199, 'n') + "  "; }),
       {"note", "الملاحظة طويلة أوي (200 حرف بالكتير)."}},
  };
  for (const auto& c : cases) {
    auto x = save(db, owner, std::nullopt, c.in, today);
    ASSERT_FALSE(x) << c.name;
    EXPECT_EQ(x.error().fields(), std::vector<FieldError>{c.want}) << c.name;
  }
  // None of the refused saves may leave a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM fixed_assets"), 0);
  EXPECT_EQ(testing::refused(save(db, cashier, std::nullopt, fridge(), today)),
            CoreError::permission_denied(Permission::ManageAccounting));
}

// Follows one asset through refused and accepted disposal, then listing and deletion, beside two
// held assets bought on the same day that show how ties are ordered.
TEST_F(Register, DisposalFreezesTheAssetAndOrdersTheList) {
  auto old = save(db, owner, std::nullopt, fridge("2026-01-10"), today);
  auto newer = save(db, owner, std::nullopt, fridge("2026-03-01"), today);
  auto twin = save(db, owner, std::nullopt, fridge("2026-03-01"), today);
  ASSERT_TRUE(old && newer && twin);

  struct Case { DisposeInput in; std::vector<FieldError> want; };
  const Case refusals[] = {
      {{"", "-5", std::string(201, 'n')},
       {{"date", "اختار التاريخ."},
        {"proceeds", "المبلغ ما ينفعش يكون بالسالب."},
        {"note", "الملاحظة طويلة أوي (200 حرف بالكتير)."}}},
      {{"2026-06-16", "", ""}, {{"date", "التاريخ لسه ما جاش."}}},
      {{"2026-01-09", "", ""}, {{"date", "التاريخ قبل ما الأصل يتشري."}}},
  };
  for (const auto& c : refusals) {
    auto r = dispose(db, owner, old->id, c.in, today);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().fields(), c.want);
  }
  // A disposal on the March month end drops March, so only February's 33333 remains. The blank
  // proceeds are stored as 0, not left unset.
  auto gone = dispose(db, owner, old->id, {"٢٠٢٦-٠٣-٣١", "", ""}, today);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, AssetStatus::Disposed);
  EXPECT_EQ(gone->book_value, 0);
  EXPECT_EQ(gone->disposal_proceeds, std::optional<std::int64_t>(0));
  EXPECT_EQ(gone->depreciated, 33333);
  EXPECT_EQ(get_with_schedule(db, owner, old->id, today)->schedule.size(), 1u);
  // The blank date would be a field error by itself; getting the conflict shows that the asset's
  // state is checked before the input.
  EXPECT_EQ(testing::refused(dispose(db, owner, old->id, {"", "", ""}, today)),
            CoreError::conflict("الأصل ده اتشال قبل كده."));
  EXPECT_EQ(testing::refused(save(db, owner, old->id, fridge(), today)),
            CoreError::conflict("الأصل ده اتباع أو اتشال، مينفعش يتعدّل."));

  // The two March purchases share a date, so the higher id comes first, and the disposed asset
  // goes last. Each held asset has reached April 30 and May 31, 66666 of depreciation, and the
  // totals leave the disposed one out.
  auto l = list_with_totals(db, owner, today);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->items.size(), 3u);
  EXPECT_EQ(l->items[0].id, twin->id);
  EXPECT_EQ(l->items[1].id, newer->id);
  EXPECT_EQ(l->items[2].id, old->id);
  EXPECT_EQ(l->cost, 200000);
  EXPECT_EQ(l->depreciated, 2 * 66666);
  EXPECT_EQ(l->book_value, 2 * 33334);

  ASSERT_TRUE(remove(db, owner, old->id, today));
  EXPECT_EQ(testing::refused(get(db, old->id, today)), CoreError::not_found("الأصل ده مش موجود."));
  EXPECT_EQ(testing::refused(remove(db, owner, old->id, today)), CoreError::not_found("الأصل ده مش موجود."));
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action IN ('fixed_asset.dispose', 'fixed_asset.delete')"), 2);
}

TEST_F(Register, ExpenseBetweenCountsMonthsAndTheDisposalResult) {
  auto held = save(db, owner, std::nullopt, fridge("2026-01-10"), today);
  ASSERT_TRUE(held);
  // Sold above its book value: a gain inside its disposal day.
  auto sold = save(db, owner, std::nullopt, fridge("2026-01-10"), today);
  ASSERT_TRUE(dispose(db, owner, sold->id, {"2026-03-10", "900", ""}, today));
  auto feb = expense_between(db, d(2026, 2, 1), d(2026, 2, 28));
  ASSERT_TRUE(feb);
  EXPECT_EQ(*feb, 2 * 33333);
  // The sold asset contributes a gain of 23333, so March comes to 33333 - 23333 = 10000.
  auto march = expense_between(db, d(2026, 3, 1), d(2026, 3, 31));
  ASSERT_TRUE(march);
  // The held asset's March month; the sold one: 100000 - 90000 - 33333.
  EXPECT_EQ(*march, 33333 + (100000 - 90000 - 33333));
  // This total takes no reading date. The held asset has nothing left once its last month end,
  // 2026-04-30, has passed, and the sold one is not counted.
  auto value = book_value_total(db);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 0);
}

// The bad date is written straight into the table because dispose would not accept it. Read as
// 1970, it lies before the purchase, so no month end falls before the disposal and nothing is
// depreciated.
TEST_F(Register, ADamagedDisposalDateReadsAs1970) {
  auto a = save(db, owner, std::nullopt, fridge("2026-01-10"), today);
  ASSERT_TRUE(db.exec("UPDATE fixed_assets SET disposed_on = '2026-02-30' WHERE id = ?1", a->id));
  auto rows = list(db);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->at(0).disposed_on, std::optional<year_month_day>(d(1970, 1, 1)));
  EXPECT_EQ(get(db, a->id, today)->depreciated, 0);
}

}  // namespace
}  // namespace tarvo::fixed_assets
