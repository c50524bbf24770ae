#include "core/base/permissions.h"

namespace tarvo::permissions {
namespace {

struct Entry {
  Permission p;
  std::string_view key;
  std::string_view camel;
  bool owner_only;
};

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

constexpr const Entry& entry(Permission p) { return kEntries[static_cast<std::size_t>(p)]; }

}  // namespace

const std::array<Permission, kPermissionCount>& all() {
  static const auto list = [] {
    std::array<Permission, kPermissionCount> a{};
    for (std::size_t i = 0; i < kPermissionCount; ++i) a[i] = kEntries[i].p;
    return a;
  }();
  return list;
}

std::string_view key(Permission p) { return entry(p).key; }
std::string_view camel_name(Permission p) { return entry(p).camel; }
bool owner_only(Permission p) { return entry(p).owner_only; }

std::optional<Permission> parse(std::string_view k) {
  for (const auto& e : kEntries)
    if (e.key == k) return e.p;
  return std::nullopt;
}

Result<bool> is_granted(Db& db, const Actor& actor, Permission p) {
  if (actor.role == Role::Owner) return true;
  TRY(Stmt st, db.cached(
      "SELECT granted FROM user_permission_overrides WHERE user_id = ?1 AND permission = ?2"));
  TRY(st.bind(actor.user_id, key(p)));
  TRY(bool row, st.next());
  // The row is read before the owner-only test so a failing read still
  // fails the check, as for every other permission.
  std::optional<bool> override_row;
  if (row) override_row = st.i64(0) == 1;
  if (owner_only(p)) return false;
  if (override_row) return *override_row;
  return p == Permission::ReceiveCustomerPayments;
}

Status require(Db& db, const Actor& actor, Permission p) {
  TRY(bool ok, is_granted(db, actor, p));
  if (!ok) return fail(CoreError::permission_denied(p));
  return {};
}

Status require_either(Db& db, const Actor& actor, Permission first, Permission second) {
  TRY(bool a, is_granted(db, actor, first));
  if (a) return {};
  TRY(bool b, is_granted(db, actor, second));
  if (!b) return fail(CoreError::permission_denied(first));
  return {};
}

Result<std::vector<Permission>> granted_list(Db& db, const Actor& actor) {
  std::vector<Permission> out;
  for (Permission p : all()) {
    TRY(bool ok, is_granted(db, actor, p));
    if (ok) out.push_back(p);
  }
  return out;
}

}  // namespace tarvo::permissions
