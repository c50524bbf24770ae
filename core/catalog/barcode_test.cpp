/*
 * Exercises barcode validation and internal numbering, the latter against a Shop database whose
 * counter and variants are set up per test. Expected codes are written out in full, so a change to
 * the weights, prefix or padding shows up here.
 */
#include "core/catalog/barcode.h"

#include <gtest/gtest.h>

#include "core/shop/settings.h"
#include "testing/shop.h"

namespace tarvo {
namespace barcode_test {

using testing::Shop;

// One row of the table: want is read when error is null, and otherwise error must equal the
// message on the single "barcode" field.
struct ValidateCase {
  const char* typed;
  std::optional<const char*> want;  // none: no barcode
  const char* error;                // nullptr: valid
};

TEST(BarcodeValidate, NormalisesAndChecks) {
  const ValidateCase cases[] = {
      {" 5901234123457 ", "5901234123457", nullptr},
      {"5901234123458", std::nullopt, barcode::kCheckDigitMessage.data()},
      {"96385074", "96385074", nullptr},
      {"96385075", std::nullopt, barcode::kCheckDigitMessage.data()},
      {"٥٩٠١٢٣٤١٢٣٤٥٧", "5901234123457", nullptr},
      {"590 1234 1234 57", "5901234123457", nullptr},
      {"ABC-12.x", "ABC-12.x", nullptr},
      {"ABC_12", std::nullopt, barcode::kShapeMessage.data()},
      {"كود1234", std::nullopt, barcode::kShapeMessage.data()},
      {"123", std::nullopt, barcode::kShapeMessage.data()},
      {"123456789012345678901234567890123", std::nullopt, barcode::kShapeMessage.data()},
      {"1234567", "1234567", nullptr},
      {"123456789", "123456789", nullptr},
      {"036000291452", "036000291452", nullptr},   // UPC-A
      {"036000291453", std::nullopt, barcode::kCheckDigitMessage.data()},
      {"10012345678902", "10012345678902", nullptr},  // GTIN-14
  };
  for (const auto& c : cases) {
    auto r = barcode::validate(c.typed);
    if (c.error) {
      ASSERT_FALSE(r) << c.typed;
      // The size is asserted first because the next lines index fields()[0].
      ASSERT_EQ(r.error().fields().size(), 1u);
      EXPECT_EQ(r.error().fields()[0].field, "barcode");
      EXPECT_EQ(r.error().fields()[0].message, c.error) << c.typed;
    } else {
      ASSERT_TRUE(r) << c.typed;
      ASSERT_TRUE(r->has_value()) << c.typed;
      EXPECT_EQ(**r, *c.want);
    }
  }
}

TEST(BarcodeValidate, EmptyOrBlankIsNoBarcode) {
  // The last input mixes a tab, a space and a no-break space, so stripping must reach beyond ASCII
  // blanks.
  for (const char* t : {"", "   ", "\t \u00a0"}) {
    auto r = barcode::validate(t);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
  }
}

TEST(BarcodeInternal, CodesCarryTheirCheckDigit) {
  EXPECT_EQ(barcode::internal_code(1), "2000000000015");
  EXPECT_EQ(barcode::internal_code(2), "2000000000022");
  // The largest number fills all ten places: the nines sum to 9*20 = 180, the leading 2 adds 2,
  // and 182 needs 8 to reach a multiple of ten.
  EXPECT_EQ(barcode::internal_code(9'999'999'999), "2099999999998");
  for (std::int64_t n : {1LL, 77LL, 123456LL, 9'999'999'999LL}) {
    // Generated codes have 13 digits, so validate does test their check digit here.
    auto r = barcode::validate(barcode::internal_code(n));
    EXPECT_TRUE(r && r->has_value()) << n;
  }
}

TEST(BarcodeInternal, FreshShopStartsAtOneAndSkipsCodesInUse) {
  Shop shop;
  auto first = barcode::next_internal(shop.db());
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "2000000000015");
  // The setting holds the next number to hand out, not the last one used.
  EXPECT_EQ(*settings::get(shop.db(), barcode::kCounterKey), "2");

  Shop other;
  other.variant({.barcode = "2000000000015"});
  auto skipped = barcode::next_internal(other.db());
  ASSERT_TRUE(skipped);
  EXPECT_EQ(*skipped, "2000000000022");
  // Number 1 was skipped and 2 was issued, so the counter stands at 3.
  EXPECT_EQ(*settings::get(other.db(), barcode::kCounterKey), "3");
}

TEST(BarcodeInternal, ExhaustedRangeIsAConflict) {
  Shop shop;
  // One above kMaxInternal, the first value that must be refused.
  ASSERT_TRUE(settings::put(shop.db(), barcode::kCounterKey, "10000000000"));
  auto r = barcode::next_internal(shop.db());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Conflict));
  EXPECT_EQ(r.error().text(), barcode::kExhaustedMessage);
}

TEST(BarcodeInternal, NegativeCounterRestartsAtOne) {
  Shop shop;
  ASSERT_TRUE(settings::put(shop.db(), barcode::kCounterKey, "-5"));
  auto r = barcode::next_internal(shop.db());
  ASSERT_TRUE(r);
  // The result matches a fresh shop's first code, so the negative value never reaches a barcode.
  EXPECT_EQ(*r, "2000000000015");
}

}  // namespace
}  // namespace tarvo
