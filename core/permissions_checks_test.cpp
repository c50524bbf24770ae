/*
 * Checks who may do what against a real shop database: the owner's blanket rights, a cashier's
 * defaults, override rows, the either-of-two check and a failed read. Each test builds its own
 * Shop, inserts users and wraps the new row ids in hand-made Actors, so the role is written twice,
 * in the row and in the Actor, and the two must agree. Override rows are tied to an Actor only
 * through user_id.
 */
#include "core/permissions.h"

#include <gtest/gtest.h>

#include "testing/shop.h"

namespace tarvo::permissions {
namespace {

using testing::Shop;

std::int64_t add_user(Db& db, std::string_view name, std::string_view role) {
  EXPECT_TRUE(db.exec("INSERT INTO users (name, role, created_at) VALUES (?1, ?2, ?3)", name,
                      role, "2026-01-01T00:00:00.000Z"));
  return db.last_insert_rowid();
}

void set_override(Db& db, std::int64_t user, std::string_view key, int granted) {
  // ASSERT needs a function returning void and leaves only this helper when it fails; add_user
  // returns an id, so it uses EXPECT.
  ASSERT_TRUE(db.exec(
      "INSERT INTO user_permission_overrides (user_id, permission, granted) VALUES (?1, ?2, ?3)",
      user, key, granted));
}

TEST(PermissionChecks, OwnerHoldsEverythingWithoutReading) {
  Shop shop;
  Actor owner{add_user(shop.db(), "صاحب المحل", "owner"), "صاحب المحل", Role::Owner, "الجهاز الرئيسي"};
  // With the table gone a read of overrides would fail, so the passes below show that the owner's
  // answer does not depend on it.
  ASSERT_TRUE(shop.db().exec("DROP TABLE user_permission_overrides"));
  auto list = granted_list(shop.db(), owner);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), kPermissionCount);
  EXPECT_TRUE(require(shop.db(), owner, Permission::ViewAuditLog));
}

TEST(PermissionChecks, CashierDefaultsToCustomerPaymentsOnly) {
  Shop shop;
  Actor c{add_user(shop.db(), "منى", "cashier"), "منى", Role::Cashier, "الجهاز الرئيسي"};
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
  Actor c{add_user(db, "منى", "cashier"), "منى", Role::Cashier, "x"};
  Actor other{add_user(db, "سارة", "cashier"), "سارة", Role::Cashier, "x"};
  // Granted in the table and still expected false below: an override cannot hand out an owner-only
  // key.
  set_override(db, c.user_id, "view_reports", 1);
  // A 0 takes away what the role gives by default.
  set_override(db, c.user_id, "receive_customer_payments", 0);
  set_override(db, c.user_id, "edit_prices", 1);
  // An unknown key must neither fail granted_list nor appear in its result.
  set_override(db, c.user_id, "not_a_permission", 1);
  struct Case { Permission p; bool want; };
  for (auto [p, want] : {Case{Permission::ViewReports, false},
                         Case{Permission::ReceiveCustomerPayments, false},
                         Case{Permission::EditPrices, true},
                         Case{Permission::ManageProducts, false}}) {
    auto g = is_granted(db, c, p);
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, want) << key(p);
  }
  EXPECT_EQ(granted_list(db, c).value(), std::vector<Permission>{Permission::EditPrices});
  // Another cashier's rows do not leak.
  EXPECT_EQ(granted_list(db, other).value(),
            std::vector<Permission>{Permission::ReceiveCustomerPayments});
}

TEST(PermissionChecks, EitherOfTwoNamesTheFirstOnRefusal) {
  Shop shop;
  Db& db = shop.db();
  Actor c{add_user(db, "منى", "cashier"), "منى", Role::Cashier, "x"};
  auto r = require_either(db, c, Permission::PaySuppliers, Permission::ManagePurchases);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().permission(), Permission::PaySuppliers);
  set_override(db, c.user_id, "pay_suppliers", 1);
  EXPECT_TRUE(require_either(db, c, Permission::PaySuppliers, Permission::ManagePurchases));
  // Only the second of the pair is held here, and that is enough.
  EXPECT_TRUE(require_either(db, c, Permission::ViewSuppliers, Permission::PaySuppliers));
  Actor owner{add_user(db, "صاحب المحل", "owner"), "صاحب المحل", Role::Owner, "x"};
  EXPECT_TRUE(require_either(db, owner, Permission::ManageHr, Permission::ManagePurchases));
}

TEST(PermissionChecks, ReadFailureIsReturned) {
  Shop shop;
  Actor c{add_user(shop.db(), "منى", "cashier"), "منى", Role::Cashier, "x"};
  // The same broken table as in the owner's test, but a cashier's check has to read it: the
  // failure must surface as an error, not as a quiet "not granted".
  ASSERT_TRUE(shop.db().exec("DROP TABLE user_permission_overrides"));
  auto g = is_granted(shop.db(), c, Permission::ViewReports);
  ASSERT_FALSE(g);
  EXPECT_TRUE(g.error().is(ErrorKind::Db));
}

}  // namespace
}  // namespace tarvo::permissions
