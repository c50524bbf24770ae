/*
 * Runs tables of PINs and passwords through the rule functions and compares the exact Arabic
 * message, or its absence. Those tests are pure and need no database. The clash and check_pin
 * tests each open their own testing::Shop, insert users directly and then ask whether a new PIN
 * collides with a stored hash. Expected messages are spelled out again here, so a change of
 * wording has to be made in both places.
 */
#include <gtest/gtest.h>

#include "core/people/auth.h"
#include "testing/shop.h"

namespace tarvo::auth {
namespace auth_rules_test {

// The constants in auth_rules.cpp sit in an unnamed namespace and cannot be referred to from here,
// hence these copies.
const std::string kLength = "الرقم السري لازم يكون من 4 لـ 8 أرقام.";
const std::string kOneDigit = "الرقم السري ده سهل أوي (كله رقم واحد). اختار أرقام مختلفة.";
const std::string kRun = "الرقم السري ده سهل أوي (أرقام ورا بعض زي 1234). اختار رقم تاني.";
const std::string kBlock = "الرقم السري ده سهل أوي (أرقام بتتكرر زي 1212). اختار رقم تاني.";
const std::string kCommon = "الرقم السري ده من أشهر الأرقام اللي الناس بتجربها. اختار رقم تاني.";
const std::string kYear = "الرقم السري ده شبه سنة (زي سنة الميلاد). اختار رقم تاني.";

// Several inputs break more than one rule and so pin down the order: 4444 and 6969 are also on the
// common list, yet must get the pattern messages. The pairs 1939/1940 and 2040/2041 hold both ends
// of the year range.
TEST(PinRules, FirstBrokenRuleGivesTheMessage) {
  // want is nullopt for a PIN that must be accepted. The last rows mix digit scripts and outer
  // spaces, the no-break space included, to show that rules apply to the normalised form.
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
  // The brackets make leading and trailing spaces visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(pin_problem(c.pin), c.want) << "[" << c.pin << "]";
}

TEST(PinRules, NormalisedFormIsTrimmedAsciiDigits) {
  EXPECT_EQ(normalize_pin(" ٧٣٩١\t"), "7391");
  EXPECT_EQ(normalize_pin("۷۳۹۱"), "7391");
  // An inner space is kept, not squeezed out, so pin_problem refuses "73 91" instead of quietly
  // turning it into 7391.
  EXPECT_EQ(normalize_pin("73 91"), "73 91");
}

// The lengths sit on both sides of each limit: 7 and 8 code points, 128 and 129. Upper and mixed
// case variants show that the guessable list ignores case.
TEST(PasswordRules, LengthAndGuessability) {
  const std::string shortp = "كلمة السر لازم تكون 8 حروف أو أرقام على الأقل.";
  const std::string longp = "كلمة السر طويلة أوي.";
  const std::string guess = "كلمة السر دي سهل حد يخمّنها. اختار حاجة تانية.";
  // Eight letters in 16 bytes. The last letter differs so that the one-repeated-character rule
  // does not fire; the long x strings start with a y for the same reason.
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

TEST(PasswordRules, ConfirmationMustMatchByteForByte) {
  std::vector<FieldError> errors;
  // One trailing space in the confirmation is enough to be refused.
  check_password(errors, "good pass 1", "good pass 1 ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], (FieldError{"confirm", "كلمة السر والتأكيد مش زي بعض."}));
  errors.clear();
  // Case counts here, unlike in the guessable lookup.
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

namespace tarvo::auth {
namespace auth_rules_test {

// Writes the row with plain SQL and no PIN rules, so a test can store an inactive user or a broken
// hash. Returns the new row's id.
std::int64_t add_user(Db& db, std::string_view name, std::string_view role,
                      std::optional<std::string> pin_hash, bool active = true) {
  EXPECT_TRUE(db.exec(
      "INSERT INTO users (name, role, pin_hash, active, created_at) VALUES (?1, ?2, ?3, ?4, "
      "'2026-01-01T00:00:00.000Z')",
      name, role, pin_hash, active ? 1 : 0));
  return db.last_insert_rowid();
}

// The first message is for a cashier's new PIN that equals the owner's, the second for the
// reverse.
const std::string kClashCashier = "الرقم ده هو الرقم السري بتاع موافقات صاحب المحل. اختار رقم تاني.";
const std::string kClashApprovals = "الرقم ده مستخدم كرقم سري لكاشير. اختار رقم تاني للموافقات.";

TEST(PinClash, CashierPinAgainstTheApprovalsPinAndBack) {
  testing::Shop shop;
  Db& db = shop.db();
  // Four users cover the cases: an owner, an active cashier, an inactive cashier, and one whose
  // stored hash is unreadable and must be skipped without failing the lookup.
  auto owner = add_user(db, "صاحب المحل", "owner", *hash_secret("7391"));
  add_user(db, "منى", "cashier", *hash_secret("5820"));
  add_user(db, "سامي", "cashier", *hash_secret("4682"), /*active=*/false);
  add_user(db, "علي", "cashier", std::string("not a phc string"));

  EXPECT_EQ(pin_clash(db, "7391", true, std::nullopt).value(), std::optional<std::string>(kClashCashier));
  // With the owner's own row skipped, nothing is left to compare a cashier's PIN with.
  EXPECT_EQ(pin_clash(db, "7391", true, owner).value(), std::optional<std::string>());
  // Another cashier already has 5820, which is allowed: for a cashier only owner rows are
  // compared.
  EXPECT_EQ(pin_clash(db, "5820", true, std::nullopt).value(), std::optional<std::string>());
  EXPECT_EQ(pin_clash(db, "5820", false, std::nullopt).value(), std::optional<std::string>(kClashApprovals));
  // Inactive cashiers take no part; the approvals PIN is not checked against itself.
  EXPECT_EQ(pin_clash(db, "4682", false, std::nullopt).value(), std::optional<std::string>());
  EXPECT_EQ(pin_clash(db, "7391", false, std::nullopt).value(), std::optional<std::string>());
}

// The cases follow the order of check_pin. 1234 also has a wrong confirmation, but only the rule
// problem is reported; 5820 against 5821 stops at the confirmation; 7391 in Arabic digits gets as
// far as the clash.
TEST(CheckPin, OneProblemPerPinAndTheNormalisedPinOtherwise) {
  testing::Shop shop;
  Db& db = shop.db();
  add_user(db, "صاحب المحل", "owner", *hash_secret("7391"));
  struct Case {
    std::string pin, confirm;
    std::vector<FieldError> errors;
    std::optional<std::string> result;
    // True only for a clash with a stored PIN, not for the other refusals.
    bool clashed;
  } cases[] = {
      {"1234", "9999", {{"pin", "الرقم السري ده سهل أوي (أرقام ورا بعض زي 1234). اختار رقم تاني."}},
       std::nullopt, false},
      {"5820", "5821", {{"pin_confirm", "الرقم السري والتأكيد مش زي بعض."}}, std::nullopt, false},
      {"٧٣٩١", "7391", {{"pin", kClashCashier}}, std::nullopt, true},
      {" ٥٨٢٠ ", "5820", {}, "5820", false},
  };
  for (const auto& c : cases) {
    std::vector<FieldError> errors;
    bool clashed = false;
    auto r = check_pin(db, errors, "pin", c.pin, c.confirm, true, std::nullopt, &clashed);
    // A refused PIN is still a successful Result; the refusal is in errors and the empty optional.
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.result) << c.pin;
    EXPECT_EQ(errors, c.errors) << c.pin;
    EXPECT_EQ(clashed, c.clashed) << c.pin;
  }
}

}  // namespace
}  // namespace tarvo::auth
