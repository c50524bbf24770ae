/*
 * Checks the amount readers, the checked sums, the proportional split, the rate functions and the
 * text output against worked values. Most tests walk a table of cases and print the input when one
 * fails, so a broken row can be found from the log. The refusal tests compare whole field errors,
 * which makes the field name and the Arabic wording part of what must stay unchanged. Limits of
 * the 64-bit range appear throughout, since that is where a missing check would show.
 */
#include "core/base/money.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace tarvo {
namespace money_test {

// Builds the expected message around the text exactly as typed, with spaces and foreign digits
// kept. It is written out apart from the code under test, so a change of wording there fails here.
std::string malformed(std::string_view typed) {
  return "المبلغ \"" + std::string(typed) + "\" مش مكتوب صح. اكتبه بالشكل ده: 125.50";
}
const std::string kTooPrecise = "المبلغ فيه أكتر من رقمين بعد العلامة. القرش هو أصغر وحدة.";

TEST(MoneyParse, AcceptedTexts) {
  struct Case {
    std::string_view typed;
    std::int64_t want;
  };
  // Covers surrounding white space, including a no-break space, Arabic-Indic digits with their own
  // separators, leading zeros, and a point with nothing on one side. The last two rows are the
  // largest magnitudes that fit.
  const Case cases[] = {
      {"125.50", 12550}, {"125.5", 12550}, {"  125.50\u00a0", 12550}, {"١٢٥٫٥٠", 12550},
      {"1,250", 125000}, {"1,250.50", 125050}, {"12,345.50", 1234550}, {"5.", 500},
      {"1,234,567", 123456700}, {"-1,500", -150000}, {"١٬٢٥٠٫٥٠", 125050}, {"999,999.99", 99999999},
      {".5", 50},        {"-0.05", -5},   {"007", 700},          {"0", 0},
      {"92233720368547758.07", std::numeric_limits<std::int64_t>::max()},
      {"-92233720368547758.07", -std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    auto r = money::parse_amount(c.typed);
    ASSERT_TRUE(r) << c.typed << ": " << error::user_message(r.error());
    EXPECT_EQ(*r, c.want) << c.typed;
  }
}

TEST(MoneyParse, MalformedTextsRepeatWhatWasTyped) {
  // "+5" fails because minus is the one sign read, and "1.2.3" because the second point lands
  // among the decimals. The two long numbers are well formed but leave the 64-bit range, and get
  // the same message.
  for (std::string_view typed : {"", "-", ".", "-.", "+5", "1 250", "1.2.3", "12a", "٫",
                                 " ١٢x ", "--5", "5-", "1.2x4", "92233720368547758.08",
                                 "99999999999999999999",
                                 // A comma only between groups of exactly three digits.
                                 "1,5", "12,50", "1,2345", ",500", "1,", "1,,500", "1234,567",
                                 "1,500,00", "1.500,5", "1,500.5,0", "١٬٥", "-,500", "1,500,"}) {
    auto r = money::parse_amount(typed);
    ASSERT_FALSE(r) << typed;
    ASSERT_EQ(r.error().fields().size(), 1u);
    EXPECT_EQ(r.error().fields()[0], (FieldError{"amount", malformed(typed)})) << typed;
  }
  // Even "-0.001" is refused here, though it is below half a piaster; the strict reader does not
  // round.
  for (std::string_view typed : {"1.234", "1.2345", "-0.001"}) {
    auto r = money::parse_amount(typed);
    ASSERT_FALSE(r) << typed;
    EXPECT_EQ(r.error().fields()[0], (FieldError{"amount", kTooPrecise})) << typed;
  }
}

TEST(MoneyParse, RequiredFieldLimits) {
  EXPECT_EQ(money::parse_amount_field("0", "price", "السعر").value(), 0);
  // Exactly the limit passes; the first row below, one piaster more, does not.
  EXPECT_EQ(money::parse_amount_field("1000000.00", "price", "السعر").value(), 100'000'000);
  struct Case {
    std::string_view typed;
    FieldError want;
  };
  // The first three rows fail in the field's own checks and carry "price". The last one fails
  // inside parse_amount.
  const Case cases[] = {
      {"1000000.01", {"price", "السعر كبير أوي. راجع الرقم."}},
      {"-1", {"price", "السعر ما ينفعش يكون بالسالب."}},
      {"   ", {"price", "اكتب السعر."}},
      {"abc", {"amount", malformed("abc")}},  // the reader's own field stays
  };
  for (const auto& c : cases) {
    auto r = money::parse_amount_field(c.typed, "price", "السعر");
    ASSERT_FALSE(r) << c.typed;
    ASSERT_EQ(r.error().fields().size(), 1u);
    EXPECT_EQ(r.error().fields()[0], c.want) << c.typed;
  }
}

// One list goes through all three calls, so it also shows that a blank and a good amount leave it
// untouched. The bad amount is filed under "limit", unlike in the required reader, where "amount"
// stays.
TEST(MoneyParse, OptionalFieldCollectsUnderTheCallersName) {
  std::vector<FieldError> list;
  EXPECT_FALSE(money::collect_optional_amount(list, "limit", "  ", "الحد"));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(money::collect_optional_amount(list, "limit", "12.5", "الحد"), 1250);
  EXPECT_FALSE(money::collect_optional_amount(list, "limit", "1x", "الحد"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (FieldError{"limit", malformed("1x")}));
}

TEST(MoneyParse, LenientReaderRoundsHalfAwayFromZero) {
  struct Case {
    std::string_view typed;
    std::optional<std::int64_t> want;
  };
  // The last two rows sit on the edge: .07 is the largest value, and the extra 5 would round it up
  // by one piaster, out of the range, so there is no result.
  const Case cases[] = {
      {"1.005", 101},  {"-1.005", -101}, {"1.0049", 100}, {"1.23456789", 123},
      {"1,250.5", 125050}, {"1.00x", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt},
      {"92233720368547758.07", std::numeric_limits<std::int64_t>::max()},
      {"92233720368547758.075", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(money::try_parse_amount(c.typed), c.want) << c.typed;
}

TEST(MoneySum, CheckedAgainstTheRange) {
  const std::int64_t ok[] = {1, 2, 3};
  EXPECT_EQ(money::sum(ok).value(), 6);
  EXPECT_EQ(money::sum({}).value(), 0);
  const std::int64_t big[] = {std::numeric_limits<std::int64_t>::max(), 1};
  auto r = money::sum(big);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Internal));
  // Subtraction has its own check at the low end, which the sums above do not reach.
  EXPECT_FALSE(money::sub(std::numeric_limits<std::int64_t>::min(), 1));

  // A local type with just the two members the templates read, which shows that they need no
  // particular payment class.
  struct Line {
    PaymentMethod method;
    std::int64_t amount;
  };
  const Line lines[] = {{PaymentMethod::Cash, 500}, {PaymentMethod::Credit, 300},
                        {PaymentMethod::Credit, 200}};
  // All three lines make 500 + 300 + 200; only the two on credit make 500.
  EXPECT_EQ(money::sum_payments(lines).value(), 1000);
  EXPECT_EQ(money::sum_credit(lines).value(), 500);
}

TEST(MoneyAllocate, SplitsAddUpExactly) {
  struct Case {
    std::int64_t total;
    std::vector<std::int64_t> weights, want;
  };
  // For 5 over {1, 2} the shares are 1 remainder 2 and 3 remainder 1, so the spare piaster goes to
  // the first. With {0, 0} nothing can be weighed and the first line takes all. The last row needs
  // 128-bit products: the large weight gets the maximum less one, and the small one has the larger
  // remainder.
  const Case cases[] = {
      {5, {1, 2}, {2, 3}},
      {1000, {1, 1, 1}, {334, 333, 333}},
      {-1000, {1, 1, 1}, {-334, -333, -333}},
      {100, {0, 0}, {100, 0}},
      {100, {-5, 5}, {0, 100}},
      {0, {3, 4}, {0, 0}},
      {7, {1, 0, 1, 1}, {3, 0, 2, 2}},
      {std::numeric_limits<std::int64_t>::max(), {std::numeric_limits<std::int64_t>::max(), 1},
       {std::numeric_limits<std::int64_t>::max() - 1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(money::allocate(c.total, c.weights), c.want) << c.total;
  EXPECT_TRUE(money::allocate(100, {}).empty());
  // Larger remainder first.
  EXPECT_EQ(money::allocate(10, std::vector<std::int64_t>{1, 5, 3}), (std::vector<std::int64_t>{1, 6, 3}));
}

TEST(MoneyAllocate, AnySplitSumsToTheTotal) {
  // A fixed seed makes all 500 rounds the same on every run, so a failure can be repeated.
  std::uint64_t seed = 42;
  // The multiplication is meant to wrap, which is defined for unsigned integers.
  auto rnd = [&] { return seed = seed * 6364136223846793005ULL + 1442695040888963407ULL; };
  for (int round = 0; round < 500; ++round) {
    // Totals run from -1,000,000,000 to 1,000,000,000, so both signs are split.
    std::int64_t total = static_cast<std::int64_t>(rnd() % 2'000'000'001) - 1'000'000'000;
    std::vector<std::int64_t> weights(1 + rnd() % 12);
    // Weights run from -10,000 to 89,999; the negative ones exercise the rule that they count as
    // 0.
    for (auto& w : weights) w = static_cast<std::int64_t>(rnd() % 100'000) - 10'000;
    auto shares = money::allocate(total, weights);
    ASSERT_EQ(shares.size(), weights.size());
    EXPECT_EQ(money::sum(shares).value(), total);
    // Without any positive weight the first line holds the whole total, so the check for zero
    // shares applies only when there is one.
    bool any_positive = std::any_of(weights.begin(), weights.end(), [](auto w) { return w > 0; });
    for (std::size_t i = 0; i < shares.size(); ++i) {
      if (any_positive && weights[i] <= 0) {
        EXPECT_EQ(shares[i], 0);
      }
    }
  }
}

TEST(MoneyRates, PercentAndRatioRoundHalfAwayFromZero) {
  // 502.5 goes to 503 and its negative to -503; 1004 divides exactly and must not move.
  EXPECT_EQ(money::percent_of(1005, 5000), 503);
  EXPECT_EQ(money::percent_of(-1005, 5000), -503);
  EXPECT_EQ(money::percent_of(1004, 5000), 502);
  // The product is far outside 64 bits, but dividing by 10000 brings it back to the starting
  // amount.
  EXPECT_EQ(money::percent_of(std::numeric_limits<std::int64_t>::max(), 10000),
            std::numeric_limits<std::int64_t>::max());
  // 312.5 in three sign combinations; a single negative operand, on either side, gives the same
  // -313.
  EXPECT_EQ(money::ratio_bps(1, 32), 313);
  EXPECT_EQ(money::ratio_bps(-1, 32), -313);
  EXPECT_EQ(money::ratio_bps(1, -32), -313);
  EXPECT_EQ(money::ratio_bps(2, 3), 6667);
  EXPECT_EQ(money::ratio_bps(0, 5), 0);
  EXPECT_EQ(money::ratio_bps(5, 0), std::nullopt);
}

TEST(MoneyRates, InclusivePartIsTheTaxHeldInAPrice) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t amount, rate, part;
  } cases[] = {
      {11400, 1400, 1400},  {10000, 1400, 1228}, {-11400, 1400, -1400}, {50, 1400, 6},
      {100, 1400, 12},      {57, 1400, 7},       {-100, 1400, -12},     {1, 10000, 1},
      {-1, 10000, -1},      {123456, 0, 0},      {0, 1400, 0},
      // 128-bit products: no overflow at the largest amount.
      {kMax, 10000, kMax / 2 + 1}, {kMax, 1400, 1132694811543568959},
      // No divisor: nothing rather than a fault.
      {100, -10000, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(money::inclusive_part(c.amount, c.rate), c.part) << c.amount << " @ " << c.rate;
  }
}

TEST(MoneyRates, RatioRoundedUpNeverShowsLess) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t part, whole, bps;
  } cases[] = {
      {1, 32, 313},       // 312.5 up
      {2, 3, 6667},       // 6666.67 up
      {1, 3, 3334},       // 3333.33 up, where half away from zero gives 3333
      {500, 2000, 2500},  // exact
      {0, 5, 0},
      {-1, 3, -3333},     // toward zero is up for a negative share
      {0, 0, 0},          // no whole, no part
      {-5, 0, 0},
      {1, 0, 10000},      // no whole: all of it
      {7, -4, 10000},
      {kMax, 1, kMax},    // capped, never wrapped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(money::ratio_bps_up(c.part, c.whole), c.bps) << c.part << " / " << c.whole;
  }
}

TEST(MoneyFormat, PlainText) {
  EXPECT_EQ(money::format_plain(-1205), "-12.05");
  EXPECT_EQ(money::format_plain(5), "0.05");
  EXPECT_EQ(money::format_plain(0), "0.00");
  EXPECT_EQ(money::format_plain(12550), "125.50");
  // The lowest value can be written although the readers cannot read it back.
  EXPECT_EQ(money::format_plain(std::numeric_limits<std::int64_t>::min()), "-92233720368547758.08");
}

TEST(MoneyLabels, PaymentMethods) {
  // The flag is varied to show that it matters for Exchange alone: Card on a return keeps its
  // usual label, while Exchange is asked both ways.
  EXPECT_EQ(money::payment_method_label(PaymentMethod::Cash, false), "كاش");
  EXPECT_EQ(money::payment_method_label(PaymentMethod::Card, true), "كارت");
  EXPECT_EQ(money::payment_method_label(PaymentMethod::Wallet, false), "محفظة");
  EXPECT_EQ(money::payment_method_label(PaymentMethod::Credit, false), "آجل");
  EXPECT_EQ(money::payment_method_label(PaymentMethod::Exchange, false), "من مرتجع (استبدال)");
  EXPECT_EQ(money::payment_method_label(PaymentMethod::Exchange, true), "استبدال بأصناف تانية");
}

TEST(MoneyPercent, ReadsBasisPoints) {
  struct Case { std::string_view text; std::int64_t bps; };
  // Two sets of Arabic digits are covered: the Arabic-Indic one with its own decimal separator,
  // and the extended one in the last case.
  for (auto [t, want] : {Case{"50", 5000}, Case{"33.5", 3350}, Case{"12.25", 1225},
                         Case{"٣٣٫٥", 3350}, Case{"  7 ", 700}, Case{"0", 0},
                         Case{"100.00", 10000}, Case{".5", 50}, Case{"10.", 1000},
                         Case{"007", 700}, Case{"۱۲", 1200}}) {
    EXPECT_EQ(money::parse_percent_bps(t), std::optional<std::int64_t>(want)) << t;
  }
}

TEST(MoneyPercent, RefusesWhatIsNotAPercent) {
  // The final two are plain digits and fail on range: one while its digits are read, the other
  // when the decimals are added.
  for (std::string_view t : {"12.345", "-5", "+5", "10%", "1,5", ".", "", "   ", "1.2.3", "1 2",
                             "99999999999999999999", "92233720368547758.08"}) {
    EXPECT_EQ(money::parse_percent_bps(t), std::nullopt) << t;
  }
}

}  // namespace
}  // namespace tarvo
