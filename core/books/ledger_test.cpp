/*
 * Checks three ledger calculations against fixed inputs: cash-flow lines grouped into sections,
 * the first day of a fiscal year, and the text form of a journal entry number. The cash-flow tests
 * share one key list and read the result by its index. The tests work on values built in place and
 * need no database.
 */
#include "core/books/ledger.h"

#include <gtest/gtest.h>

namespace tarvo::ledger {
namespace ledger_test {

// The order here is the order of the returned sections, so index 0 is operating, 1 investing and 2
// financing in the tests below.
constexpr std::string_view kKeys[] = {"operating", "investing", "financing"};

TEST(CashFlowSections, EmptyMapGivesEveryKeyWithZeroTotal) {
  auto r = cash_flow_sections({}, kKeys);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*r)[i].key, kKeys[i]);
    EXPECT_TRUE((*r)[i].lines.empty());
    EXPECT_EQ((*r)[i].total, 0);
  }
}

TEST(CashFlowSections, LargestMagnitudeFirstAndZeroLinesDropped) {
  // The key "operatingx" sorts right after "operating", so matching by prefix would let its 4 into
  // the total. The expected total is 700 - 500 + 300 = 500.
  CashFlowLineMap m{
      {{"operating", "أ"}, -500}, {{"operating", "ب"}, 300}, {{"operating", "ج"}, 700},
      {{"operating", "د"}, 0},    {{"other", "x"}, 9},       {{"operatingx", "y"}, 4},
  };
  auto r = cash_flow_sections(m, kKeys);
  ASSERT_TRUE(r);
  const auto& op = (*r)[0];
  std::vector<CashFlowLine> want{{"ج", 700}, {"أ", -500}, {"ب", 300}};
  EXPECT_EQ(op.lines, want);
  EXPECT_EQ(op.total, 500);
  EXPECT_TRUE((*r)[1].lines.empty());
  EXPECT_TRUE((*r)[2].lines.empty());
}

TEST(CashFlowSections, EqualMagnitudesKeepLabelOrder) {
  // By label alone "ab" would stand between "a" and "b"; its smaller magnitude puts it last.
  CashFlowLineMap m{{{"investing", "b"}, -200}, {{"investing", "a"}, 200},
                    {{"investing", "ab"}, 50}};
  auto r = cash_flow_sections(m, kKeys);
  ASSERT_TRUE(r);
  std::vector<CashFlowLine> want{{"a", 200}, {"b", -200}, {"ab", 50}};
  EXPECT_EQ((*r)[1].lines, want);
  EXPECT_EQ((*r)[1].total, 50);
}

TEST(CashFlowSections, OverflowingTotalFailsTheWholeComputation) {
  // The financing sum, 9.3e18, passes the signed 64-bit limit of about 9.22e18. The valid
  // operating line is not returned either.
  CashFlowLineMap m{{{"operating", "ok"}, 1},
                    {{"financing", "a"}, 5'000'000'000'000'000'000LL},
                    {{"financing", "b"}, 4'300'000'000'000'000'000LL}};
  auto r = cash_flow_sections(m, kKeys);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Internal));
}

}  // namespace
}  // namespace tarvo::ledger

namespace tarvo::ledger {
namespace ledger_test {

TEST(FiscalYearStart, TheYearBeforeWhenTheMonthComesFirst) {
  using namespace std::chrono;
  struct Case {
    year_month_day date;
    unsigned start;
    year_month_day want;
  };
  // A date inside the start month, even on its first day, belongs to the year starting then; June
  // 30 with a July start still belongs to 2025.
  const Case cases[] = {
      {2026y / March / 15d, 1, 2026y / January / 1d},
      {2026y / March / 15d, 7, 2025y / July / 1d},
      {2026y / July / 1d, 7, 2026y / July / 1d},
      {2026y / June / 30d, 7, 2025y / July / 1d},
      {2026y / December / 31d, 12, 2026y / December / 1d},
      {2026y / January / 1d, 12, 2025y / December / 1d},
  };
  for (const auto& c : cases) EXPECT_EQ(fiscal_year_start(c.date, c.start), c.want) << c.start;
}

TEST(EntryNumber, PaddedToSixDigitsAndInFullBeyond) {
  EXPECT_EQ(entry_number(2026, 1), "JV-2026-000001");
  EXPECT_EQ(entry_number(2026, 123), "JV-2026-000123");
  EXPECT_EQ(entry_number(2026, 999999), "JV-2026-999999");
  EXPECT_EQ(entry_number(2027, 1234567), "JV-2027-1234567");
}

}  // namespace
}  // namespace tarvo::ledger
