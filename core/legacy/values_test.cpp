// The value readers of another program's cells.
#include "core/legacy/values.h"

#include <gtest/gtest.h>

namespace tarvo::legacy {
namespace values_test {

using namespace std::chrono;
using values::CodeName;

LegacyCell T(std::string s) { return LegacyCell::text_cell(std::move(s)); }
LegacyCell N(std::string s) { return LegacyCell::number_cell(std::move(s)); }

TEST(LegacyValues, AmountTexts) {
  struct Case { std::string in; std::optional<std::string> out; };
  // Separators go before the signs are read, so "(1,500)" gives "-1500". "5." and ".5" come back
  // as written, while a plus is dropped. Currency words match by exact case: "45 le" keeps its
  // letters and is refused. "1,50" fails because two digits after a comma are no thousands group.
  const Case cases[] = {
      {"1,250.50 ج.م", "1250.50"}, {"EGP 45", "45"}, {"(300)", "-300"}, {"300-", "-300"},
      {"١٢٣٫٥", "123.5"}, {"45 L.E", "45"}, {"5.", "5."}, {".5", ".5"}, {"+7", "7"},
      {"12 جنيه", "12"}, {"-300-", std::nullopt}, {"1.2.3", std::nullopt}, {"-", std::nullopt},
      {"+", std::nullopt}, {"12abc", std::nullopt}, {"45 le", std::nullopt}, {".", std::nullopt},
      {"", std::nullopt}, {"(1,500)", "-1500"}, {"1,500-", "-1500"}, {"12,345.50", "12345.50"},
      {"1,50", std::nullopt}, {"5,5 ج.م", std::nullopt}, {"1,5,0", std::nullopt}, {"١٫٥٠٬٠", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(values::strip_currency(T(c.in)), c.out) << c.in;
  EXPECT_EQ(values::strip_currency(LegacyCell::date_cell(2025y / 12 / 31)), std::nullopt);
  EXPECT_EQ(values::strip_currency(LegacyCell{}), std::nullopt);
}

TEST(LegacyValues, Quantities) {
  struct Case { std::string in; std::int64_t whole; bool fractional, negative; };
  // The whole part is cut toward zero and fractional tells that something was cut: "2.5" gives 2
  // and true, "5.00" gives 5 and false.
  const Case cases[] = {
      {"12", 12, false, false}, {"-3", -3, false, true}, {"(3)", -3, false, true},
      {"2.5", 2, true, false}, {"12.50", 12, true, false}, {"-0.5", 0, true, true},
      {"-0", 0, false, false}, {"5.00", 5, false, false},
  };
  for (const auto& c : cases) {
    auto q = values::quantity(N(c.in));
    ASSERT_TRUE(q) << c.in;
    EXPECT_EQ(q->whole, c.whole) << c.in;
    EXPECT_EQ(q->fractional, c.fractional) << c.in;
    EXPECT_EQ(q->negative, c.negative) << c.in;
  }
  // raw holds the cleaned amount and not the cell's own spelling.
  EXPECT_EQ(values::quantity(N("(3)"))->raw, "-3");
  EXPECT_FALSE(values::quantity(T("كرتونة")));
  EXPECT_FALSE(values::quantity(N("99999999999999999999")));  // past 64 bits
}

TEST(LegacyValues, SerialsAndDates) {
  // 45000 is 8,474 days after 36526 (2000-01-01): 8,401 to the start of 2023 and 73 more to 15
  // March.
  EXPECT_EQ(values::excel_serial_date("45000"), year_month_day(2023y / 3 / 15));
  EXPECT_EQ(values::excel_serial_date("45000.75"), year_month_day(2023y / 3 / 15));
  EXPECT_EQ(values::excel_serial_date("36526"), year_month_day(2000y / 1 / 1));
  EXPECT_EQ(values::excel_serial_date("73051"), year_month_day(2100y / 1 / 1));
  // One day outside the range on either side is refused.
  EXPECT_FALSE(values::excel_serial_date("36525"));
  EXPECT_FALSE(values::excel_serial_date("73052"));
  EXPECT_FALSE(values::excel_serial_date(".5"));
  const year_month_day d = 2025y / 12 / 31;
  for (std::string t : {"31/12/2025", "2025-12-31", "31-12-2025", "31/12/2025 10:30", "٣١/١٢/٢٠٢٥"})
    EXPECT_EQ(values::cell_date(T(t)), d) << t;
  // Year first is read with dashes only.
  EXPECT_FALSE(values::cell_date(T("2025/12/31")));
  // The fields are well formed, but the calendar has no such day.
  EXPECT_FALSE(values::cell_date(T("31/02/2025")));
  EXPECT_EQ(values::cell_date(N("45000")), year_month_day(2023y / 3 / 15));
  EXPECT_EQ(values::cell_date(LegacyCell::date_cell(d)), d);
  EXPECT_EQ(value_text(LegacyCell::date_cell(d)), "31/12/2025");
}

TEST(LegacyValues, CodesInNames) {
  EXPECT_EQ(values::split_code_name("1234 شامبو"), (CodeName{"1234", "شامبو", true}));
  EXPECT_EQ(values::split_code_name("1234  شامبو"), (CodeName{"1234", "شامبو", false}));
  EXPECT_EQ(values::split_code_name("١٢٣٤\xC2\xA0شامبو"), (CodeName{"1234", "شامبو", true}));
  // Fourteen digits, one more than a code may have.
  EXPECT_FALSE(values::split_code_name("12345678901234 شامبو"));
  EXPECT_FALSE(values::split_code_name("1234-شامبو"));
  EXPECT_FALSE(values::split_code_name("1234"));
  // The blanks at the end are trimmed before the split, so no separator is left after the digits.
  EXPECT_FALSE(values::split_code_name("1234   "));
}

TEST(LegacyValues, Gtin) {
  // One code for each accepted length: 8, 12, 13 and 14.
  for (std::string ok : {"96385074", "036000291452", "4006381333931", "10012345678902"})
    EXPECT_TRUE(values::is_valid_gtin(ok)) << ok;
  // In turn: a wrong check digit (the sum 89 asks for 1), eleven digits, a blank inside,
  // Arabic-Indic digits, which this check does not normalize, and no digits at all.
  for (std::string bad : {"4006381333932", "03600029145", "4006381 333931", "٤٠٠٦٣٨١٣٣٣٩٣١", ""})
    EXPECT_FALSE(values::is_valid_gtin(bad)) << bad;
}

TEST(LegacyValues, TiersAndPseudoAccounts) {
  EXPECT_EQ(tier_from_text("سعر جملة"), "wholesale");
  EXPECT_EQ(tier_from_text("نصف الجملة"), "wholesale");
  EXPECT_EQ(tier_from_text("نص جملة"), "half_wholesale");
  EXPECT_EQ(tier_from_text("تجزئة"), "retail");
  EXPECT_EQ(tier_from_text("مستهلك"), "retail");
  EXPECT_EQ(tier_from_text("VIP"), std::nullopt);
  // Matching ignores case ("Cash Customer") and one matching word is enough, wherever it stands in
  // the name.
  for (std::string p : {"عميل نقدي", "فرع المعادي", "Cash Customer", "عجز الخزنة", "المخزن"})
    EXPECT_TRUE(is_pseudo_name(p)) << p;
  // Whole words: real customers whose names only contain those letters.
  for (std::string real : {"فرعون", "كاشف محمود", "Cashman", "أحمد علي"})
    EXPECT_FALSE(is_pseudo_name(real)) << real;
}

TEST(LegacyValues, MoneyText) {
  EXPECT_EQ(values::format_money(1234), "12.34");
  // The sign must survive although the whole part is zero.
  EXPECT_EQ(values::format_money(-5), "-0.05");
  EXPECT_EQ(values::format_money(0), "0.00");
}

}  // namespace
}  // namespace tarvo::legacy
