// core/base/permissions.h
//
// The 28 grantable permissions (fixed order: the order of every permission
// list) and which of them only the owner holds: names only. The checks that
// read a user's rights from the database are in core/shop/rights.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"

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

}  // namespace tarvo::permissions
