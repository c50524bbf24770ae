/*
 * Checks how role, override rows and owner-only permissions combine, each test on its own shop
 * database. Two tests drop the override table to tell a check that reads it from one that does
 * not.
 */
#include "core/shop/rights.h"

#include <gtest/gtest.h>

#include "testing/cash_fixtures.h"
#include "testing/shop.h"

namespace tarvo::permissions {
namespace permissions_checks_test {

using testing::Shop;

TEST(PermissionChecks, OwnerHoldsEverythingWithoutReading) {
  Shop shop;
  Actor owner = testing::add_owner(shop.db());
  // With the table gone any lookup would fail, so a full list proves that the owner's path never
  // reads it.
  ASSERT_TRUE(shop.db().exec("DROP TABLE user_permission_overrides"));
  auto list = granted_list(shop.db(), owner);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), kPermissionCount);
  EXPECT_TRUE(require(shop.db(), owner, Permission::ViewAuditLog));
}

TEST(PermissionChecks, CashierDefaultsToCustomerPaymentsOnly) {
  Shop shop;
  Actor c = testing::add_cashier(shop.db(), "منى");
  auto list = granted_list(shop.db(), c);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, std::vector<Permission>{Permission::ReceiveCustomerPayments});
  auto denied = require(shop.db(), c, Permission::EditPrices);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().is(ErrorKind::PermissionDenied));
  EXPECT_EQ(denied.error().permission(), Permission::EditPrices);
}

TEST(PermissionChecks, OverridesApplyExceptToOwnerOnlyKeys) {
  Shop shop;
  Db& db = shop.db();
  Actor c = testing::add_cashier(db, "منى", "x");
  Actor other = testing::add_cashier(db, "سارة", "x");
  // The rows cover the separate outcomes: a grant on an owner-only key that must be ignored, a
  // revoked default, a plain grant, and a key that matches no permission.
  testing::set_override(db, c, "view_reports", true);
  testing::set_override(db, c, "receive_customer_payments", false);
  testing::set_override(db, c, "edit_prices", true);
  testing::set_override(db, c, "not_a_permission", true);
  struct Case { Permission p; bool want; };
  // ManageProducts has no row and is no role default, so it shows the plain refusal.
  for (auto [p, want] : {Case{Permission::ViewReports, false},
                         Case{Permission::ReceiveCustomerPayments, false},
                         Case{Permission::EditPrices, true},
                         Case{Permission::ManageProducts, false}}) {
    auto g = is_granted(db, c, p);
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, want) << key(p);
  }
  // The revoked default and the ignored owner-only grant are both absent, which leaves one entry.
  EXPECT_EQ(granted_list(db, c).value(), std::vector<Permission>{Permission::EditPrices});
  // Another cashier's rows do not leak.
  EXPECT_EQ(granted_list(db, other).value(),
            std::vector<Permission>{Permission::ReceiveCustomerPayments});
}

TEST(PermissionChecks, EitherOfTwoNamesTheFirstOnRefusal) {
  Shop shop;
  Db& db = shop.db();
  Actor c = testing::add_cashier(db, "منى", "x");
  // The cashier holds neither permission here, so the refusal has to carry the first.
  auto r = require_either(db, c, Permission::PaySuppliers, Permission::ManagePurchases);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().permission(), Permission::PaySuppliers);
  testing::set_override(db, c, "pay_suppliers", true);
  EXPECT_TRUE(require_either(db, c, Permission::PaySuppliers, Permission::ManagePurchases));
  // ViewSuppliers is not held, so this passes only through the second lookup.
  EXPECT_TRUE(require_either(db, c, Permission::ViewSuppliers, Permission::PaySuppliers));
  Actor owner = testing::add_owner(db, "صاحب المحل", "x");
  EXPECT_TRUE(require_either(db, owner, Permission::ManageHr, Permission::ManagePurchases));
}

TEST(PermissionChecks, ReadFailureIsReturned) {
  Shop shop;
  Actor c = testing::add_cashier(shop.db(), "منى", "x");
  // The same dropped table that the owner does not notice must make a cashier's check fail with a
  // database error, so callers can tell it from a denied permission.
  ASSERT_TRUE(shop.db().exec("DROP TABLE user_permission_overrides"));
  auto g = is_granted(shop.db(), c, Permission::ViewReports);
  ASSERT_FALSE(g);
  EXPECT_TRUE(g.error().is(ErrorKind::Db));
}

}  // namespace
}  // namespace tarvo::permissions
