// core/base/permissions.h
//
// The 28 grantable permissions (fixed order: the order of every permission
// list), which of them only the owner holds, and the checks that decide
// whether a user holds one. Checks read the database inside the caller's
// transaction.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/sqlite.h"

namespace tarvo::permissions {

enum class Permission : std::uint8_t {
  DiscountAboveLimit,
  DeleteScannedLine,
  ProcessReturns,
  EditPrices,
  OpenDrawerWithoutSale,
  OverrideExpiry,
  ManageSettings,
  ManageProducts,
  AdjustStock,
  ManageUsers,
  ViewAuditLog,
  ManageCustomers,
  CreditBeyondLimit,
  ExportCustomers,
  ManagePurchases,
  SetCreditLimits,
  OpeningBalances,
  ViewReports,
  ReceiveGoods,
  ManageTreasury,
  ViewSuppliers,
  PaySuppliers,
  ReceiveCustomerPayments,
  ViewProfitOnSale,
  ManageAccounting,
  ManageHr,
  PayCustomers,
  EditInvoices,
};

inline constexpr std::size_t kPermissionCount = 28;

// Every permission in its fixed order.
const std::array<Permission, kPermissionCount>& all();
// The key text used in the database, JSON and the API: "edit_prices".
std::string_view key(Permission p);
// The camel-case name of the diagnostic form: "EditPrices".
std::string_view camel_name(Permission p);
std::optional<Permission> parse(std::string_view key);
bool owner_only(Permission p);

// The owner holds everything without a database read. A cashier holds what
// the role grants by default (only receive_customer_payments), changed by
// the user's override rows, but never an owner-only permission.
Result<bool> is_granted(Db& db, const Actor& actor, Permission p);
// PermissionDenied carrying p when the actor does not hold it.
Status require(Db& db, const Actor& actor, Permission p);
// For operations that accept either permission: granted when `first` or
// `second` is held; a refusal names `first`.
Status require_either(Db& db, const Actor& actor, Permission first, Permission second);
// The granted permissions in the fixed order.
Result<std::vector<Permission>> granted_list(Db& db, const Actor& actor);

}  // namespace tarvo::permissions
