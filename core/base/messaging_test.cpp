/*
 * Pins down which typed phones are accepted, which field and message a refusal carries, and the
 * exact bytes of the finished link. The cases go through the module's own functions, so they also
 * hold the text helpers underneath to these results. They compare strings and open no link.
 */
#include "core/base/messaging.h"

#include <gtest/gtest.h>

namespace tarvo::messaging {
namespace messaging_test {

TEST(WhatsappNumber, EgyptianMobilesBecomeInternationalDigits) {
  for (std::string_view typed : {"01012345678", " 010 1234 5678 ", "+20 10 1234 5678",
                                 "00201012345678", "1012345678", "٠١٠١٢٣٤٥٦٧٨"}) {
    auto r = whatsapp_number(typed);
    ASSERT_TRUE(r) << typed;
    EXPECT_EQ(*r, "201012345678") << typed;
  }
  // A number typed with another country code keeps it; 20 is not put in front.
  auto uk = whatsapp_number("+44 20 7946 0958");
  ASSERT_TRUE(uk);
  EXPECT_EQ(*uk, "442079460958");
}

TEST(WhatsappNumber, RefusalsNameThePhoneField) {
  struct Case { std::string_view typed; std::string_view message; };
  // Blank text has its own message. 01312345678 has the right length, yet its 013 prefix is
  // refused.
  const Case cases[] = {
      {"   ", "اكتب رقم واتساب العميل."},
      {"0101234", "رقم الواتساب مش مكتوب صح. اكتبه زي 01012345678."},
      {"01312345678", "رقم الواتساب مش مكتوب صح. اكتبه زي 01012345678."},
      {"abc", "رقم الواتساب مش مكتوب صح. اكتبه زي 01012345678."},
  };
  for (const auto& c : cases) {
    auto r = whatsapp_number(c.typed);
    ASSERT_FALSE(r) << c.typed;
    ASSERT_TRUE(r.error().is(ErrorKind::Validation));
    ASSERT_EQ(r.error().fields().size(), 1u);
    EXPECT_EQ(r.error().fields()[0], (FieldError{"phone", std::string(c.message)})) << c.typed;
  }
}

TEST(WhatsappLink, EncodesTheMessageByteByByte) {
  // The first letter is two UTF-8 bytes, hence %D8%A3. A space becomes %20 and a typed plus %2B,
  // so neither can be taken for the other.
  auto r = whatsapp_link("01012345678", "أهلاً a-b_c.d~e f&g=h/+");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->number, "201012345678");
  EXPECT_EQ(r->text, "أهلاً a-b_c.d~e f&g=h/+");
  EXPECT_EQ(r->url,
            "https://wa.me/201012345678?text=%D8%A3%D9%87%D9%84%D8%A7%D9%8B%20a-b_c.d~e%20f%26g%3Dh%2F%2B");
}

TEST(WhatsappLink, EmptyMessageAndBadPhone) {
  auto r = whatsapp_link("+201112223334", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, "https://wa.me/201112223334?text=");
  EXPECT_EQ(to_json(*r),
            R"({"number":"201112223334","text":"","url":"https://wa.me/201112223334?text="})");
  EXPECT_FALSE(whatsapp_link("", "hi"));
}

}  // namespace
}  // namespace tarvo::messaging
