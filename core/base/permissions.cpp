/*
 * Answers questions about a permission from one constant table: its key text, its camel-case name
 * and whether only the owner holds it. Going from a Permission to its data is a direct index by
 * the enum's number, while parse goes the other way and scans the keys. The ordered list is copied
 * out of the same table, so the table's row order decides all three.
 */
#include "core/base/permissions.h"

namespace tarvo::permissions {
namespace {

struct Entry {
  Permission p;
  std::string_view key;
  std::string_view camel;
  bool owner_only;
};

// Row i must hold the enumerator whose value is i, because entry() indexes without comparing p:
// EditPrices has value 3 and sits in the fourth row. A missing row still compiles and leaves a
// last entry with an empty key.
constexpr std::array<Entry, kPermissionCount> kEntries{{
    {Permission::DiscountAboveLimit, "discount_above_limit", "DiscountAboveLimit", false},
    {Permission::DeleteScannedLine, "delete_scanned_line", "DeleteScannedLine", false},
    {Permission::ProcessReturns, "process_returns", "ProcessReturns", false},
    {Permission::EditPrices, "edit_prices", "EditPrices", false},
    {Permission::OpenDrawerWithoutSale, "open_drawer_without_sale", "OpenDrawerWithoutSale", false},
    {Permission::OverrideExpiry, "override_expiry", "OverrideExpiry", false},
    {Permission::ManageSettings, "manage_settings", "ManageSettings", false},
    {Permission::ManageProducts, "manage_products", "ManageProducts", false},
    {Permission::AdjustStock, "adjust_stock", "AdjustStock", false},
    {Permission::ManageUsers, "manage_users", "ManageUsers", true},
    {Permission::ViewAuditLog, "view_audit_log", "ViewAuditLog", true},
    {Permission::ManageCustomers, "manage_customers", "ManageCustomers", false},
    {Permission::CreditBeyondLimit, "credit_beyond_limit", "CreditBeyondLimit", false},
    {Permission::ExportCustomers, "export_customers", "ExportCustomers", true},
    {Permission::ManagePurchases, "manage_purchases", "ManagePurchases", true},
    {Permission::SetCreditLimits, "set_credit_limits", "SetCreditLimits", true},
    {Permission::OpeningBalances, "opening_balances", "OpeningBalances", true},
    {Permission::ViewReports, "view_reports", "ViewReports", true},
    {Permission::ReceiveGoods, "receive_goods", "ReceiveGoods", false},
    {Permission::ManageTreasury, "manage_treasury", "ManageTreasury", true},
    {Permission::ViewSuppliers, "view_suppliers", "ViewSuppliers", false},
    {Permission::PaySuppliers, "pay_suppliers", "PaySuppliers", false},
    {Permission::ReceiveCustomerPayments, "receive_customer_payments", "ReceiveCustomerPayments", false},
    {Permission::ViewProfitOnSale, "view_profit_on_sale", "ViewProfitOnSale", false},
    {Permission::ManageAccounting, "manage_accounting", "ManageAccounting", true},
    {Permission::ManageHr, "manage_hr", "ManageHr", true},
    {Permission::PayCustomers, "pay_customers", "PayCustomers", false},
    {Permission::EditInvoices, "edit_invoices", "EditInvoices", false},
}};

// Has no range check, so p must be a declared enumerator; a cast number of 28 or more would index
// past the table.
constexpr const Entry& entry(Permission p) { return kEntries[static_cast<std::size_t>(p)]; }

}  // namespace

const std::array<Permission, kPermissionCount>& all() {
  // Built by the lambda on the first call and kept for the life of the program, so the returned
  // reference stays valid.
  static const auto list = [] {
    std::array<Permission, kPermissionCount> a{};
    for (std::size_t i = 0; i < kPermissionCount; ++i) a[i] = kEntries[i].p;
    return a;
  }();
  return list;
}

// The views point at string literals and do not dangle.
std::string_view key(Permission p) { return entry(p).key; }
std::string_view camel_name(Permission p) { return entry(p).camel; }
bool owner_only(Permission p) { return entry(p).owner_only; }

// The match is exact and on the key column alone: "edit_prices" is found, "EditPrices" gives
// nullopt.
std::optional<Permission> parse(std::string_view k) {
  for (const auto& e : kEntries)
    if (e.key == k) return e.p;
  return std::nullopt;
}

}  // namespace tarvo::permissions
