/*
 * Pins down the text helpers by their results: digit conversion, trimming and cleaning, number
 * separators, phone numbers, name keys, base64 digits and hexadecimal output. The tests share no
 * state, so they can run in any order. Many walk a local table of inputs and expected results and
 * stream the input into the failure message, which tells a failing row apart from its neighbours.
 * Phone refusals are compared with the exact Arabic message, so a change of wording has to be made
 * here too.
 */
#include "core/base/text.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace text_test {

TEST(Text, DigitConversionTouchesOnlyDigitsAndSeparators) {
  // Two digit blocks are covered: the Arabic-Indic digits from U+0660 and the extended ones from
  // U+06F0 both become ASCII.
  EXPECT_EQ(text::normalize_digits("٠١٢٣٤٥٦٧٨٩ ۰۱۲۳۴۵۶۷۸۹"), "0123456789 0123456789");
  // The Arabic decimal mark becomes a point and the Arabic thousands mark a comma. The comma stays
  // in the result, so a caller who wants a bare number still has to strip it.
  EXPECT_EQ(text::normalize_digits("١٢٥٫٥٠ ١٬٢٥٠"), "125.50 1,250");
  EXPECT_EQ(text::normalize_digits("abc محمد ! ك"), "abc محمد ! ك");
  // The two-argument form appends to the string it is given, so "x" survives in front. A caller
  // who wants the converted text alone must pass an empty string.
  std::string out = "x";
  text::normalize_digits("٧", out);
  EXPECT_EQ(out, "x7");
}

TEST(Text, TrimAndStripUseUnicodeWhiteSpace) {
  EXPECT_EQ(text::trim("\u00a0\u2003 كاش\t\u3000"), "كاش");
  EXPECT_EQ(text::trim("   "), "");
  EXPECT_EQ(text::trim("a b"), "a b");
  // Direction marks are not white space.
  EXPECT_EQ(text::trim("\u200fa"), "\u200fa");
  // Unlike trim, this takes white space out of the middle as well, the no-break space and the line
  // feed included.
  EXPECT_EQ(text::strip_whitespace(" 62 22\u00a0001\n"), "6222001");
  // No grouping rule applies here: even the doubled comma goes. strip_number_separators is the one
  // that judges where a comma stands.
  EXPECT_EQ(text::strip_commas("1,2,,3"), "123");
  // Only ASCII digits are kept. The Arabic ٣ is dropped, not converted, or the result would be
  // 1233; text that may hold such digits must go through normalize_digits first.
  EXPECT_EQ(text::digits_only("a1-2 ٣3"), "123");
}

// A comma of another program's number groups thousands or the text is no
// number: "1,50" read as 150 brought a hundred times the debt.
TEST(Text, NumberSeparatorsKeepTheCommaRuleOfTypedNumbers) {
  // An empty out means the text must be refused, which differs from a result that is an empty
  // string.
  struct Case { std::string_view in; std::optional<std::string> out; };
  // The first row joins the groups 1, 250 and 500 once the no-break space and direction marks
  // between them are gone. Refused rows have a group that is not three digits (1,50), a first
  // group that is empty or longer than three (1234,567), or a comma after the decimal point
  // (1.500,50). Brackets, signs and letters pass through, so an accepted result is not yet known
  // to be a number.
  const Case cases[] = {
      {"1,250\u00a0\u200e\u200f٬500", "1250500"}, {"12 345", "12345"}, {"12,345.50", "12345.50"},
      {"1,000,000", "1000000"}, {"(1,500)", "(1500)"}, {"1,500-", "1500-"}, {"-1,500 ج", "-1500ج"},
      {"1,50", std::nullopt}, {"5,5", std::nullopt}, {"1,5,0", std::nullopt}, {"٬500", std::nullopt},
      {"12,3456", std::nullopt}, {"1234,567", std::nullopt}, {"1.500,50", std::nullopt},
      {"1,500.5,0", std::nullopt}, {"(1,50)", std::nullopt}, {"1 ,50", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(text::strip_number_separators(c.in), c.out) << c.in;
}

// A count a person reads is grouped as the page groups it; what is no
// plain figure is left as it came.
TEST(Text, CountsAreGroupedByThousands) {
  struct Case { std::string_view in; std::string_view out; };
  // The sign does not count towards a group, so -999 gets no comma, and digits after the point are
  // left ungrouped. Text that already holds a comma comes back unchanged, so grouping "1,000"
  // again does no harm.
  const Case cases[] = {
      {"0", "0"}, {"999", "999"}, {"1000", "1,000"}, {"20002", "20,002"}, {"100000", "100,000"},
      {"1234567", "1,234,567"}, {"-1250", "-1,250"}, {"-999", "-999"}, {"1500.25", "1,500.25"},
      {"0.5", "0.5"}, {"1.", "1."}, {".5", ".5"}, {"-", "-"}, {"", ""}, {"12a34", "12a34"}, {"1,000", "1,000"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::grouped(c.in), c.out) << c.in;
  EXPECT_EQ(text::grouped(std::int64_t{20000}), "20,000");
  // The smallest 64-bit value has no positive counterpart in its type, so grouping must not depend
  // on negating it as a signed number.
  EXPECT_EQ(text::grouped(INT64_MIN), "-9,223,372,036,854,775,808");
}

TEST(Text, CleanDropsControlCharactersThenTrims) {
  // The length is passed by hand because a view built from the literal alone would end at the NUL,
  // and the "b" behind it would go untested.
  EXPECT_EQ(text::clean(std::string_view("a\0b", 3)), "ab");
  // The order matters here: the control character stands outside the blank. Trimming first would
  // stop at \x01 and leave the blank in the result.
  EXPECT_EQ(text::clean("\x01 كاش\x1f\x7f \u0085"), "كاش");
  // U+0080 and U+009F are the first and last characters of the C1 block, so both of its ends are
  // tested.
  EXPECT_EQ(text::clean("\u009f\u00a0x\u0080"), "x");
  EXPECT_EQ(text::clean("\t\r\n"), "");
  // The letters right after the C1 block stay.
  EXPECT_EQ(text::clean("\u00a1\u00bf"), "\u00a1\u00bf");
}

// A lone direction control kept in a name turns its line around wherever
// the name is shown, so every cleaning drops the explicit ones with the
// control characters; the implicit marks and the letters beside the two
// blocks stay.
TEST(Text, EveryCleaningDropsTheExplicitDirectionControls) {
  struct Case {
    std::string_view typed;
    std::string_view kept;  // by without_controls
  };
  // The second row holds all five controls from U+202A to U+202E and the third all four from
  // U+2066 to U+2069. The fifth row holds the direct neighbours of both ranges, which would vanish
  // if a bound were off by one.
  const Case cases[] = {
      {"أبو يوسف\u202e", "أبو يوسف"},
      {"\u202aأ\u202bب\u202cج\u202dد\u202eه", "أبجده"},
      {"\u2066ملف\u2067 \u2068قديم\u2069.csv", "ملف قديم.csv"},
      {"\u200fمنى\u200e", "\u200fمنى\u200e"},
      {"\u2029\u202f\u2065\u206a", "\u2029\u202f\u2065\u206a"},
      {"\u202e\x01\u0085", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::without_controls(c.typed), c.kept) << c.typed;
    // The expected value is derived, not listed: clean has to equal without_controls followed by
    // trim, whatever white space a row has at its edges.
    EXPECT_EQ(text::clean(c.typed), text::trim(c.kept)) << c.typed;
  }
  // The control between the words leaves no gap of its own, and the two blanks after it still fold
  // into one.
  EXPECT_EQ(text::collapse_spaces(" أبو\u202e  يوسف\u2066 "), "أبو يوسف");
  EXPECT_EQ(text::collapse_spaces("\u202e \u2069"), "");
}

TEST(Text, CodePointsCountCharactersNotBytes) {
  EXPECT_EQ(text::code_points(""), 0u);
  EXPECT_EQ(text::code_points("abc"), 3u);
  // Each of these Arabic letters takes two bytes in UTF-8, so a byte count would give 8. The emoji
  // in the next check takes four bytes and counts once.
  EXPECT_EQ(text::code_points("محمد"), 4u);
  EXPECT_EQ(text::code_points("😀a"), 2u);
}

TEST(Phones, EveryWayOfTypingOneMobileGivesOneForm) {
  // The rows cover a missing leading zero, the country code 20 bare, after a plus and after 00,
  // Arabic digits, and separators. For example, 201012345678 loses its 20 and gains a 0 to become
  // 01012345678.
  for (std::string_view typed :
       {"01012345678", "010 1234 5678", "(010) 1234-5678", "1012345678", "201012345678",
        "+20 10 1234 5678", "0020 10 1234 5678", "٠١٠١٢٣٤٥٦٧٨", " 010.1234.5678 "}) {
    auto r = text::normalize_mobile(typed);
    // ASSERT, not EXPECT: the value is read on the next line, which is undefined when the result
    // holds an error.
    ASSERT_TRUE(r) << typed << ": " << error::user_message(r.error());
    EXPECT_EQ(*r, "01012345678") << typed;
  }
}

TEST(Phones, LandlinesAndForeignNumbers) {
  struct Case {
    std::string_view typed, want;
  };
  // An Egyptian landline comes out in national form with its leading zero, in nine or ten digits.
  // A foreign number keeps its country code behind a plus, and a leading 00 is rewritten to that
  // plus.
  const Case cases[] = {
      {"+20 2 2345 6789", "0223456789"}, {"02 2345 6789", "0223456789"},
      {"0403456789", "0403456789"},      {"040345678", "040345678"},
      {"+44 20 7946 0958", "+442079460958"}, {"0044 20 7946 0958", "+442079460958"},
  };
  for (const auto& c : cases) {
    auto r = text::normalize_mobile(c.typed);
    ASSERT_TRUE(r) << c.typed;
    EXPECT_EQ(*r, c.want) << c.typed;
  }
}

TEST(Phones, RefusalsAndTheirMessages) {
  // Text that cannot be read as a phone number gets the first message. Text that starts like a
  // mobile number but has a wrong prefix or length gets the second, which spells out the rule.
  const std::string malformed = "رقم التليفون مش مكتوب صح. اكتبه زي 01012345678.";
  const std::string mobile = "رقم الموبايل لازم يكون 11 رقم ويبدأ بـ 010 أو 011 أو 012 أو 015.";
  struct Case {
    std::string_view typed;
    std::string message;
  };
  // 01312345678 has eleven digits but the prefix 013, and 0101234567 is one digit short. The
  // malformed rows include a plus in the middle, a plus followed by 00, and a trailing letter.
  // White space alone has its own message asking for a number.
  const Case cases[] = {
      {"01312345678", mobile}, {"0101234567", mobile},   {"12345", malformed},
      {"+", malformed},        {"010+12345678", malformed}, {"+0044 20 7946", malformed},
      {"+1234567", malformed}, {"0101234567x", malformed}, {"   ", "اكتب رقم التليفون."},
  };
  for (const auto& c : cases) {
    auto r = text::normalize_mobile(c.typed);
    ASSERT_FALSE(r) << c.typed;
    // The count is asserted before element 0 is read, and it also shows that one bad number yields
    // one field error.
    ASSERT_EQ(r.error().fields().size(), 1u);
    EXPECT_EQ(r.error().fields()[0], (FieldError{"phone", c.message})) << c.typed;
  }
}

TEST(Text, CollapseSpacesJoinsWordsWithSingleBlanks) {
  EXPECT_EQ(text::collapse_spaces("  أحمد \t\u00a0 علي\n "), "أحمد علي");
  EXPECT_EQ(text::collapse_spaces(" \u2003 "), "");
  EXPECT_EQ(text::collapse_spaces("\x01أحمد\x7f \u0085علي\u009f"), "أحمد علي");
}

// Both name cleaners: a name of invisible format characters alone is empty,
// whatever white space or controls stand around them (the no-break spaces
// too, which are white space though not where a line may break); a visible
// letter keeps them all; U+2028 and U+2029 are spaces, folded by the one
// cleaner that folds spaces.
TEST(Text, NamesOfInvisibleCharactersAreEmptyAndLineSeparatorsAreSpaces) {
  for (std::string_view c : {"\u200b", "\u200c", "\u200d", "\u200e", "\u200f", "\ufeff", "\u00ad",
                             "\u2060", "\u180e", "\u061c"}) {
    // The padded form puts blanks, a line separator and a control character around and between the
    // invisible ones, so a cleaner that looked only at the two ends would leave something behind.
    const std::string alone(c), padded = " " + std::string(c) + "\u2028\x01" + std::string(c) + "\t",
                      no_break = "\u00a0" + std::string(c) + "\u2007" + std::string(c) + "\u202f";
    for (const std::string& name : {alone, padded, no_break, "\u00a0" + std::string(c)}) {
      EXPECT_TRUE(text::shows_nothing(name)) << name;
      EXPECT_EQ(text::clean_name(name), "") << name;
      EXPECT_EQ(text::collapse_spaces(name), "") << name;
    }
    // With a letter present the invisible character must survive at the very front, although the
    // blanks around the name are trimmed.
    const std::string kept = std::string(c) + "منى";
    EXPECT_FALSE(text::shows_nothing(kept));
    EXPECT_EQ(text::clean_name(" " + kept + " "), kept);
    EXPECT_EQ(text::collapse_spaces(" " + kept + " "), kept);
  }
  // A byte that is not valid UTF-8 counts as something visible, so a damaged name is not taken for
  // an empty one.
  EXPECT_FALSE(text::shows_nothing("\xff"));
  EXPECT_TRUE(text::shows_nothing(""));
  struct Case {
    std::string_view typed, clean_name, collapsed;
  };
  // In the second row clean_name turns the inner U+2029 into a blank and keeps the blanks beside
  // it, which makes three. collapse_spaces reduces them to one.
  const Case cases[] = {
      {"روج\u2028مات", "روج مات", "روج مات"},
      {"\u2029روج \u2029 مات\u2028", "روج   مات", "روج مات"},
      {"\u2028\u2029", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::clean_name(c.typed), c.clean_name) << c.typed;
    EXPECT_EQ(text::collapse_spaces(c.typed), c.collapsed) << c.typed;
  }
}

TEST(Phones, EgyptianMobileOnlyRefusesLandlinesAndForeignNumbers) {
  const std::string mobile = "رقم الموبايل لازم يكون 11 رقم ويبدأ بـ 010 أو 011 أو 012 أو 015.";
  EXPECT_EQ(text::normalize_egyptian_mobile("+20 10 1234 5678").value(), "01012345678");
  // normalize_mobile accepts the first two of these. Here they are refused with the mobile
  // message, for callers that need an Egyptian mobile.
  for (std::string_view typed : {"02 2345 6789", "+44 20 7946 0958", "0101234567"}) {
    auto r = text::normalize_egyptian_mobile(typed);
    ASSERT_FALSE(r) << typed;
    EXPECT_EQ(r.error().fields()[0], (FieldError{"phone", mobile})) << typed;
  }
  // Text that is no phone number at all keeps the general message instead of the mobile one.
  auto bad = text::normalize_egyptian_mobile("12345");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().fields()[0].message, "رقم التليفون مش مكتوب صح. اكتبه زي 01012345678.");
}

TEST(Phones, LooseCheckKeepsTheTextAsTyped) {
  // Empty text is accepted, so a caller that requires a number has to check for that itself.
  EXPECT_EQ(text::check_phone("").value(), "");
  EXPECT_EQ(text::check_phone(" +20 10 1234 5678 ").value(), "+20 10 1234 5678");
  EXPECT_EQ(text::check_phone("٠١٠-١٢٣٤٥٦٧").value(), "010-1234567");
  // Six digits are too few and sixteen too many. Dots and brackets are refused here although
  // normalize_mobile accepts them.
  for (std::string_view bad : {"123456", "1234567890123456", "010.1234.5678", "(010)1234567"}) {
    auto r = text::check_phone(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().fields()[0].message,
              "رقم التليفون مش مكتوب صح. اكتبه أرقام بس، زي 01012345678.");
  }
}

TEST(Phones, WhatsappDigits) {
  // The input is the form normalize_mobile returns: a national number swaps its leading 0 for 20,
  // and a foreign one only loses its plus.
  EXPECT_EQ(text::phone_for_whatsapp("01012345678"), "201012345678");
  EXPECT_EQ(text::phone_for_whatsapp("+442079460958"), "442079460958");
}

TEST(NameKey, FoldsSpellingsOfOneName) {
  struct Case {
    std::string_view name, key;
  };
  // Vowel marks vanish, the alef forms become a plain alef, and final ة and ى become ه and ي. A
  // hyphen separates words while a tatweel does not. Lower-casing İ gives two code points, so a
  // key can be longer than its name. A name of punctuation alone has the same empty key as an
  // empty name, so equal keys mean little when they are empty.
  const Case cases[] = {
      {"  مُحمّد   أحمد!", "محمد احمد"},
      {"محمد احمد", "محمد احمد"},
      {"إيمان آمال أمل ٱلنور", "ايمان امال امل النور"},
      {"مؤمن شاطئ مصطفى فاطمة", "مومن شاطي مصطفي فاطمه"},
      {"مـحـمـد", "محمد"},  // tatweel inside a word never splits it
      {"Cairo-Store", "cairo store"},
      {"CAIRO  STORE", "cairo store"},
      {"Straße İstanbul", "straße i\u0307stanbul"},  // full lower-case mapping
      {"محل ٣ نجوم", "محل 3 نجوم"},
      {"", ""},
      {" !!! - ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::name_key(c.name), c.key) << c.name;
}

TEST(Text, Base64DigitsOfTheStandardAlphabetOnly) {
  const std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The position in the alphabet is the digit's value: A is 0, a is 26, 0 is 52 and / is 63.
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    EXPECT_EQ(text::base64_digit(alphabet[i]), static_cast<int>(i)) << alphabet[i];
  }
  // Padding, the URL-safe letters, white space and bytes of UTF-8 text.
  for (char c : {'=', '-', '_', ' ', '\n', '.', '@', '[', '`', '{', ':', '\x80', '\xFF', '\0'}) {
    // The cast through unsigned char prints a high byte as 128 or 255 instead of a negative number
    // on platforms where char is signed.
    EXPECT_EQ(text::base64_digit(c), -1) << static_cast<int>(static_cast<unsigned char>(c));
  }
}

TEST(Text, HexLower) {
  // The output is appended after what the string already holds, and 0x0F has to keep its leading
  // zero.
  std::string out = ">";
  const std::uint8_t bytes[] = {0x00, 0xAB, 0x0F, 0xFF};
  text::hex_lower(bytes, out);
  EXPECT_EQ(out, ">00ab0fff");
}

}  // namespace
}  // namespace tarvo
