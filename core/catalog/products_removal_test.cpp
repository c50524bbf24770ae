/*
 * Checks how products and variants leave the catalogue and how SKUs and internal barcodes are
 * numbered, with a new Shop database in each test. Entries with no history are deleted, while
 * those with history are stopped and can be restored. delete_product makes that choice once for
 * the whole product, delete_variants makes it per variant. Outcomes are read back through the
 * products calls, by SQL counts over the audit log, and from the stored counters.
 */
#include <gtest/gtest.h>

#include "core/catalog/products.h"
#include "core/shop/settings.h"
#include "testing/shop.h"

namespace tarvo {
namespace products_removal_test {

using testing::Shop;

// Falls back to -1 when the query gives no value, so a missing result can't pass for an expected
// count of 0.
std::int64_t count(Shop& shop, const std::string& sql) {
  return shop.db().one<std::int64_t>(sql).value().value_or(-1);
}

// Any row that refers to the variant keeps it from being deleted.
void give_history(Shop& shop, std::int64_t variant_id) {
  // An ASSERT in a helper returns from the helper alone; the calling test would still run on
  // without its history row.
  ASSERT_TRUE(shop.db().exec(
      "INSERT INTO price_history (variant_id, at, old_price, new_price, old_cost, new_cost, "
      "source, user_name) VALUES (?1, '2026-01-01T00:00:00.000Z', 1, 2, 0, 0, 'edit', 'x')",
      variant_id));
}

TEST(ProductRemoval, UntouchedProductIsDeleted) {
  Shop shop;
  auto owner = shop.owner();
  auto v = shop.variant({.product = "p"});
  auto pid = shop.product_of(v);
  shop.variant({.product_id = pid, .shade = "b"});
  // The result says whether the product was stopped instead of deleted, so false here means the
  // rows are really gone.
  auto stopped = products::delete_product(shop.db(), owner, pid);
  ASSERT_TRUE(stopped) << error::diagnostic(stopped.error());
  EXPECT_FALSE(*stopped);
  EXPECT_EQ(count(shop, "SELECT count(*) FROM variants"), 0);
  EXPECT_EQ(count(shop, "SELECT count(*) FROM products"), 0);
  EXPECT_EQ(count(shop, "SELECT count(*) FROM audit_log WHERE action = 'product.delete' AND "
                        "details = '{\"name\":\"p\",\"variants\":2}'"),
            1);
  // Deleting the same id again is an error, not a quiet success.
  auto missing = products::delete_product(shop.db(), owner, pid);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), products::kProductMissing);
}

TEST(ProductRemoval, ReferencedProductStopsEveryVariant) {
  Shop shop;
  auto owner = shop.owner();
  auto sold = shop.variant({.product = "p"});
  auto pid = shop.product_of(sold);
  auto untouched = shop.variant({.product_id = pid, .shade = "b"});
  // One variant gets history, yet both end up inactive below: a single referenced variant keeps
  // the whole product, including siblings that could have been deleted.
  give_history(shop, sold);
  auto stopped = products::delete_product(shop.db(), owner, pid);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(*stopped);
  EXPECT_FALSE(products::get_variant(shop.db(), sold)->active);
  EXPECT_FALSE(products::get_variant(shop.db(), untouched)->active);
  EXPECT_EQ(count(shop, "SELECT count(*) FROM audit_log WHERE action = 'product.stop'"), 1);

  auto restored = products::restore(shop.db(), owner, pid);
  ASSERT_TRUE(restored);
  for (const auto& v : restored->variants) EXPECT_TRUE(v.active);
  EXPECT_EQ(count(shop, "SELECT count(*) FROM audit_log WHERE action = 'product.restore'"), 1);
}

TEST(ProductRemoval, DeleteVariantsDecidesPerVariant) {
  Shop shop;
  auto owner = shop.owner();
  auto used = shop.variant({.product = "p"});
  auto pid = shop.product_of(used);
  auto untouched = shop.variant({.product_id = pid, .shade = "b"});
  give_history(shop, used);
  auto lonely = shop.variant({.product = "q"});
  // The unknown id 999 is passed over without failing the call. untouched and lonely are deleted
  // and used is stopped, which gives {2, 1}.
  auto r = products::delete_variants(shop.db(), owner, {999, untouched, used, lonely});
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  EXPECT_EQ(*r, (products::VariantsRemoved{2, 1}));
  EXPECT_FALSE(products::get_variant(shop.db(), used)->active);
  EXPECT_TRUE(products::get(shop.db(), pid));                        // still has a row
  // q was created right after p, so its id is taken as p's plus one; lonely's own row no longer
  // exists to look it up by.
  EXPECT_FALSE(products::get(shop.db(), shop.product_of(used) + 1));  // q went with its variant

  // An empty list succeeds and still writes an audit row, which is why the count below is 2.
  auto none = products::delete_variants(shop.db(), owner, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (products::VariantsRemoved{0, 0}));
  EXPECT_EQ(count(shop, "SELECT count(*) FROM audit_log WHERE action = 'product.delete_variants'"),
            2);

  auto cashier = shop.cashier("منى");
  auto denied = products::delete_variants(shop.db(), cashier, {used});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().permission(), Permission::ManageProducts);
}

TEST(ProductRemoval, GenerateBarcodeSkipsCodedAndStoppedAndFailsOnMissing) {
  Shop shop;
  auto owner = shop.owner();
  auto coded = shop.variant({.product = "p", .barcode = "ABCD1"});
  auto stopped = shop.variant({.product = "q", .active = false});
  // Variants that already have a barcode or are stopped are skipped without an error, and a call
  // that gives out nothing leaves no audit row.
  auto none = products::generate_barcode(shop.db(), owner, {coded, stopped});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  EXPECT_EQ(count(shop, "SELECT count(*) FROM audit_log"), 0);

  auto bare = shop.variant({.product = "r"});
  auto two = shop.variant({.product = "s"});
  auto given = products::generate_barcode(shop.db(), owner, {bare, two});
  ASSERT_TRUE(given);
  EXPECT_EQ(*given, 2);
  auto row = products::get_variant(shop.db(), bare).value();
  // Counter value 1 as an EAN-13 code: 200000000001 has the weighted sum 2*1 + 1*3 = 5, so the
  // check digit is 5.
  EXPECT_EQ(row.barcode, "2000000000015");
  EXPECT_TRUE(row.barcode_internal);
  EXPECT_NE(shop.db().one<std::string>("SELECT search_text FROM variants WHERE id = ?1", bare)
                ->value()
                .find("2000000000015"),
            std::string::npos);

  auto third = shop.variant({.product = "t"});
  // third could take a code, but the missing 999 fails the call as a whole, so third must stay
  // without one.
  auto failed = products::generate_barcode(shop.db(), owner, {third, 999});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(ErrorKind::NotFound));
  EXPECT_FALSE(products::get_variant(shop.db(), third)->barcode);
  // bare and two used numbers 1 and 2. The failed call must not move the counter past 3.
  EXPECT_EQ(settings::get(shop.db(), "barcode.next_internal").value(), "3");
}

TEST(ProductSku, NumberedSkippingTakenInAnyCase) {
  Shop shop;
  ASSERT_TRUE(products::next_sku(shop.db()));
  Shop fresh;
  EXPECT_EQ(products::next_sku(fresh.db()).value(), "TZ-000001");
  EXPECT_EQ(settings::get(fresh.db(), "sku.next").value(), "2");

  Shop taken;
  // The lower-case SKU still occupies number 1, so the next call returns number 2 and stores 3.
  taken.variant({.sku = "tz-000001"});
  EXPECT_EQ(products::next_sku(taken.db()).value(), "TZ-000002");
  EXPECT_EQ(settings::get(taken.db(), "sku.next").value(), "3");

  // Six digits is a minimum width: a seven-digit number is written out in full, not cut or
  // refused.
  ASSERT_TRUE(settings::put(taken.db(), "sku.next", "1000000"));
  EXPECT_EQ(products::next_sku(taken.db()).value(), "TZ-1000000");
}

}  // namespace
}  // namespace tarvo
