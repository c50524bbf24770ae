/*
 * Fixes, table by table, which message the PIN and password checks give for an input, and which
 * inputs pass with no message at all. Whole message texts are compared, so rewording one in the
 * checks breaks these tests. The PIN tables also fix the form a PIN is brought to before it is
 * judged, and the last test covers how a password and its confirmation are reported together.
 */
#include <gtest/gtest.h>

#include "core/auth.h"

namespace tarvo::auth {
namespace {

const std::string kLength = "الرقم السري لازم يكون من 4 لـ 8 أرقام.";
const std::string kOneDigit = "الرقم السري ده سهل أوي (كله رقم واحد). اختار أرقام مختلفة.";
const std::string kRun = "الرقم السري ده سهل أوي (أرقام ورا بعض زي 1234). اختار رقم تاني.";
const std::string kBlock = "الرقم السري ده سهل أوي (أرقام بتتكرر زي 1212). اختار رقم تاني.";
const std::string kCommon = "الرقم السري ده من أشهر الأرقام اللي الناس بتجربها. اختار رقم تاني.";
const std::string kYear = "الرقم السري ده شبه سنة (زي سنة الميلاد). اختار رقم تاني.";

// Several rows break more than one rule, and the expected text fixes which rule speaks first.
// "4444" also repeats the block "44", yet it gets the one-digit message, and "12341234" counts as
// a repeated block although each half is a run. The Arabic "١٢٣" is three digits in six bytes, so
// it is too short however many bytes it takes.
TEST(PinRules, FirstBrokenRuleGivesTheMessage) {
  struct Case {
    std::string pin;
    std::optional<std::string> want;
  } cases[] = {
      {"", kLength},
      {"123", kLength},
      {"123456789", kLength},
      {"12a4", kLength},
      {"12 45", kLength},
      {"١٢٣", kLength},
      {"4444", kOneDigit},
      {"00000000", kOneDigit},
      {"1234", kRun},
      {"4321", kRun},
      {"345678", kRun},
      {"8901", std::nullopt},  // a run does not wrap from 9 to 0
      {"7890", std::nullopt},
      {"1212", kBlock},
      {"6969", kBlock},
      {"1313", kBlock},
      {"123123", kBlock},
      {"121212", kBlock},
      {"12341234", kBlock},
      {"12121", std::nullopt},  // five digits repeat only single digits
      {"1122", kCommon},
      {"2580", kCommon},
      {"0852", kCommon},
      {"1590", kCommon},
      {"1940", kYear},
      {"1987", kYear},
      {"2040", kYear},
      {"1939", std::nullopt},
      {"2041", std::nullopt},
      {"0194", std::nullopt},  // a leading zero reads as 194
      {"19871", std::nullopt},  // years are four digits
      {"25802", std::nullopt},  // common PINs are four digits
      {"7391", std::nullopt},
      {" 7391 ", std::nullopt},
      {"٧٣٩١", std::nullopt},
      {"۷۳۹۱", std::nullopt},
      {"\u00a07391\u2003", std::nullopt},
      {"٢٠٠٠", kYear},
  };
  for (const auto& c : cases) EXPECT_EQ(pin_problem(c.pin), c.want) << "[" << c.pin << "]";
}

// Only the ends are trimmed. An inner space stays in the result, which is why "12 45" fails above
// while " 7391 " passes.
TEST(PinRules, NormalisedFormIsTrimmedAsciiDigits) {
  EXPECT_EQ(normalize_pin(" ٧٣٩١\t"), "7391");
  EXPECT_EQ(normalize_pin("۷۳۹۱"), "7391");
  EXPECT_EQ(normalize_pin("73 91"), "73 91");
}

TEST(PasswordRules, LengthAndGuessability) {
  const std::string shortp = "كلمة السر لازم تكون 8 حروف أو أرقام على الأقل.";
  const std::string longp = "كلمة السر طويلة أوي.";
  const std::string guess = "كلمة السر دي سهل حد يخمّنها. اختار حاجة تانية.";
  // Eight letters in 16 bytes, to show that the minimum counts letters. The last letter differs so
  // that the row does not turn on the rule that refuses "aaaaaaaa". The 128 and 129 character rows
  // swap their first letter for the same reason.
  std::string arabic8;
  for (int i = 0; i < 7; ++i) arabic8 += "س";
  arabic8 += "ب";
  struct Case {
    std::string password;
    std::optional<std::string> want;
  } cases[] = {
      {"", shortp},
      {"abc1234", shortp},
      {"سسسسسسس", shortp},  // 7 letters, 14 bytes
      {arabic8, std::nullopt},
      {"aaaaaaaa", guess},
      {"AAAAAAAA", guess},
      {"PASSWORD", guess},
      {"Password1", guess},
      {"QwertyUI", guess},
      {"1234567890", guess},
      {"12345678", guess},
      {"password2", std::nullopt},
      {std::string(128, 'x').replace(0, 1, "y"), std::nullopt},
      {std::string(129, 'x').replace(0, 1, "y"), longp},
      {"  spaces  ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(password_problem(c.password), c.want) << c.password;
}

// A trailing space or a different capital is enough for a mismatch. The vector is cleared between
// calls so that each size counts the errors of one call.
TEST(PasswordRules, ConfirmationMustMatchByteForByte) {
  std::vector<FieldError> errors;
  check_password(errors, "good pass 1", "good pass 1 ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], (FieldError{"confirm", "كلمة السر والتأكيد مش زي بعض."}));
  errors.clear();
  check_password(errors, "Good pass 1", "good pass 1");
  EXPECT_EQ(errors.size(), 1u);
  errors.clear();
  // A rule problem is the only error; the confirmation is not compared.
  check_password(errors, "short", "other");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].field, "password");
  errors.clear();
  check_password(errors, "good pass 1", "good pass 1");
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace tarvo::auth
