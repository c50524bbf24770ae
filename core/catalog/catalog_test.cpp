/*
 * Runs the catalog calls against a new Shop per test and checks results, Arabic error texts and
 * side effects together. Entries are made through create, then renamed, looked up, listed or
 * deleted by the id it returned, with shop.variant supplying products where counts or search
 * matter. Expected messages are compared in full, so a wording change in the catalog code has to
 * be made here as well.
 */
#include "core/catalog/catalog.h"

#include <gtest/gtest.h>

#include "core/catalog/products.h"
#include "testing/shop.h"

namespace tarvo {
namespace catalog_test {

using catalog::CatalogKind;
using testing::Shop;

constexpr time::Date kToday{std::chrono::year(2026), std::chrono::month(3), std::chrono::day(10)};

TEST(Catalog, NameKeyKeepsEntriesUnique) {
  Shop shop;
  auto owner = shop.owner();
  auto red = catalog::create(shop.db(), owner, CatalogKind::Category, "  أحمر ");
  ASSERT_TRUE(red);
  // The stored name loses its outer spaces but keeps the hamza as typed.
  EXPECT_EQ(red->name, "أحمر");
  EXPECT_EQ(red->product_count, 0);
  auto dup = catalog::create(shop.db(), owner, CatalogKind::Category, "احمر");
  ASSERT_FALSE(dup);
  ASSERT_EQ(dup.error().fields().size(), 1u);
  EXPECT_EQ(dup.error().fields()[0].field, "name");
  // The message quotes the stored spelling with its hamza, not the bare alef just typed.
  EXPECT_EQ(dup.error().fields()[0].message, "الفئة \"أحمر\" موجودة بالفعل.");
  // The other kind is a separate list.
  EXPECT_TRUE(catalog::create(shop.db(), owner, CatalogKind::Brand, "احمر"));
  EXPECT_EQ(catalog::find_by_name(shop.db(), CatalogKind::Category, " إحمر").value(), red->id);
  // The outer value() proves the query ran; the optional inside it is empty because no entry
  // matches.
  EXPECT_FALSE(catalog::find_by_name(shop.db(), CatalogKind::Category, "ازرق").value());
}

TEST(Catalog, NameRules) {
  Shop shop;
  auto owner = shop.owner();
  auto empty = catalog::create(shop.db(), owner, CatalogKind::Brand, "  ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().fields()[0].message, "اكتب اسم الماركة.");
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "س";
  // The limit counts characters, not bytes: this letter takes two bytes in UTF-8, so 60 of them
  // make 120 bytes and must still pass.
  EXPECT_TRUE(catalog::create(shop.db(), owner, CatalogKind::Brand, sixty));
  auto long_name = catalog::create(shop.db(), owner, CatalogKind::Brand, sixty + "س");
  ASSERT_FALSE(long_name);
  EXPECT_EQ(long_name.error().fields()[0].message, "الاسم طويل أوي. خليه 60 حرف أو أقل.");
  auto cashier = shop.cashier("منى");
  auto denied = catalog::create(shop.db(), cashier, CatalogKind::Brand, "x");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().permission(), Permission::ManageProducts);
}

TEST(Catalog, RenameKeepsSameEntryAndRefreshesSearch) {
  Shop shop;
  auto owner = shop.owner();
  auto cat = catalog::create(shop.db(), owner, CatalogKind::Category, "شفايف").value();
  auto other = catalog::create(shop.db(), owner, CatalogKind::Category, "عيون").value();
  shop.variant({.product = "روج", .category_id = cat.id});
  // The trailing space leaves the name key unchanged, so the entry meets its own key here and must
  // not be refused as a duplicate of itself.
  EXPECT_TRUE(catalog::rename(shop.db(), owner, CatalogKind::Category, cat.id, "شفايف "));
  auto clash = catalog::rename(shop.db(), owner, CatalogKind::Category, cat.id, "عيون");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().fields()[0].message, "الفئة \"عيون\" موجودة بالفعل.");
  ASSERT_TRUE(catalog::rename(shop.db(), owner, CatalogKind::Category, cat.id, "مكياج"));
  // The product is called "روج", so the new category name can match it through nothing but the
  // refreshed search text.
  auto found = products::list(shop.db(), {.q = "مكياج"}, kToday).value();
  EXPECT_EQ(found.total, 1);
  auto missing = catalog::rename(shop.db(), owner, CatalogKind::Category, 999, "جديد");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "الفئة دي مش موجودة.");
  (void)other;
}

TEST(Catalog, DeleteRefusedWhileUsedAndListCounts) {
  Shop shop;
  auto owner = shop.owner();
  // Created in reverse name order, so the listing below cannot pass by returning entries in id
  // order.
  auto used = catalog::create(shop.db(), owner, CatalogKind::Category, "ب").value();
  auto empty = catalog::create(shop.db(), owner, CatalogKind::Category, "أ").value();
  for (int i = 0; i < 3; ++i) shop.variant({.category_id = used.id});
  auto list = catalog::list(shop.db(), CatalogKind::Category).value();
  EXPECT_EQ(list, (std::vector<catalog::CatalogEntry>{{empty.id, "أ", 0}, {used.id, "ب", 3}}));
  auto refused = catalog::delete_entry(shop.db(), owner, CatalogKind::Category, used.id);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::Conflict));
  EXPECT_EQ(refused.error().text(),
            "الفئة دي عليها 3 منتج. انقل المنتجات لـالفئة تانية الأول وبعدين امسحها.");
  // Detaches the products directly in SQL, which leaves the category unused and deletable.
  ASSERT_TRUE(shop.db().exec("UPDATE products SET category_id = NULL"));
  EXPECT_TRUE(catalog::delete_entry(shop.db(), owner, CatalogKind::Category, used.id));
  auto missing = catalog::delete_entry(shop.db(), owner, CatalogKind::Brand, 999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "الماركة دي مش موجودة.");
  // One row for the delete that succeeded; the refused attempt on the same category left none.
  EXPECT_EQ(shop.db().one<std::int64_t>("SELECT count(*) FROM audit_log WHERE action = "
                                        "'category.delete'")
                ->value(),
            1);
}

}  // namespace
}  // namespace tarvo
