// core/parties/customers.h
//
// Customer accounts. A customer's balance is never stored: every read sums
// the credit parts of completed sales and the balance entries
// (opening_balances: old debts, late fees, payouts) minus every credit
// (payments, returns refunded to the account, opening credits). Credits pay
// debts through allocation rows, oldest debt first (a return credit first
// pays the sale it returns); what a debt still lacks is its open amount.
// Allocation rows are only ever added, and never spend more than a credit
// has or a debt lacks.
//
// Writers that add a credit or a debt run the allocation inside their own
// transaction; the debt readers run inside whatever transaction is open.
// One connection, one domain call at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/messaging.h"
#include "core/base/payment_method.h"
#include "core/people/overrides.h"
#include "core/shop/shop.h"
#include "core/store/sqlite.h"

namespace tarvo::customers {

using Date = std::chrono::year_month_day;

enum class PriceTier : std::uint8_t { Retail, HalfWholesale, Wholesale };
std::string_view tier_key(PriceTier t);  // "retail", "half_wholesale", "wholesale"

struct Customer {
  std::int64_t id = 0;
  std::string name;
  std::string phone;  // canonical, empty for none
  std::optional<std::int64_t> credit_limit;  // none: no limit
  std::string note;
  std::string price_tier;
  std::int64_t balance = 0;  // positive: the customer owes the shop
  std::string created_at;
  bool operator==(const Customer&) const = default;
};

struct CustomerInput {
  std::string name;
  std::string phone;
  std::string credit_limit;  // pounds as typed; empty: no limit
  std::string note;
  std::string price_tier;
};

struct ValidatedCustomer {
  std::string name;
  std::string phone;
  std::optional<std::int64_t> credit_limit;
  std::string note;
  PriceTier price_tier = PriceTier::Retail;
};

enum class CustomerFilter : std::uint8_t { All, Owing, Overdue };

struct CustomerListQuery {
  std::string q;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> per_page;
  CustomerFilter filter = CustomerFilter::All;
};

struct CustomerPage {
  std::vector<Customer> items;
  std::int64_t total = 0;
  std::uint32_t page = 1;
  std::uint32_t per_page = 50;
};

// ---- Records ----

Result<Customer> get(Db& db, std::int64_t id);
Result<Customer> map_row(const Stmt& st);
Result<ValidatedCustomer> validate_input(Db& db, const CustomerInput& in,
                                         std::optional<std::int64_t> own_id);
// The form's reading of a name and of a note: the text as stored, its
// refusal added to fields. The import from another program reads its rows
// through these too, so both keep and refuse the same texts.
std::string checked_name(std::vector<FieldError>& fields, std::string_view typed);
std::string checked_note(std::vector<FieldError>& fields, std::string_view typed);
// No permission needed; a limit other than the shop's default needs
// set_credit_limits.
Result<Customer> create(Db& db, const Actor& actor, const CustomerInput& in);
// Writes what it is given with its "customer.created" entry; inside the
// caller's transaction. Returns the new id.
Result<std::int64_t> insert(Db& db, const Actor& actor, std::string_view name,
                            std::string_view phone, std::optional<std::int64_t> credit_limit,
                            std::string_view note);
// Needs manage_customers, and set_credit_limits when the limit changes.
Result<Customer> update(Db& db, const Actor& actor, std::int64_t id, const CustomerInput& in);
// None for a text that is no valid phone.
Result<std::optional<Customer>> find_by_phone(Db& db, std::string_view phone);
Result<std::vector<std::int64_t>> ids_with_name(Db& db, std::string_view name);
Result<CustomerPage> list(Db& db, const CustomerListQuery& query, Date today);

// The customer list as a right-to-left workbook (name, phone, credit limit,
// balance, note); needs export_customers. Recorded as "customers.exported"
// once the bytes exist.
Result<std::vector<std::uint8_t>> export_excel(Db& db, const Actor& actor);
// Its two steps: the workbook, read and built writing nothing, then its
// record.
struct ExportFile {
  std::vector<std::uint8_t> bytes;
  std::size_t count = 0;
};
Result<ExportFile> export_file(Db& db, const Actor& actor);
Status record_export(Db& db, const Actor& actor, const ExportFile& file);

// ---- Debts, credits and allocation ----

struct DebtRow {
  bool is_opening = false;
  std::int64_t id = 0;
  std::optional<std::int64_t> number;
  std::string at;
  std::int64_t amount = 0;
  std::int64_t allocated = 0;
  std::string kind;  // "sale", else the balance entry's kind (opening, late_fee, payout)
  bool operator==(const DebtRow&) const = default;
};

struct OpenDebt {
  std::optional<std::int64_t> invoice_id;
  std::optional<std::int64_t> opening_id;
  std::optional<std::int64_t> number;
  std::string completed_at;
  std::int64_t amount = 0;
  std::int64_t paid = 0;
  std::int64_t due = 0;
  std::int64_t age_days = 0;
  std::string kind;  // as DebtRow's
  bool operator==(const OpenDebt&) const = default;
};

struct Aging {
  std::int64_t current = 0;     // 0 to 30 days
  std::int64_t days_31_60 = 0;
  std::int64_t over_60 = 0;
  bool operator==(const Aging&) const = default;
};

struct Debtor {
  Customer customer;
  Aging aging;
  std::int64_t oldest_days = 0;
  std::int64_t open_count = 0;
};

struct DebtorList {
  std::vector<Debtor> rows;
  Aging totals;
};

// The customer's debts not fully paid, oldest first (an opening entry
// before a sale of the same instant).
Result<std::vector<DebtRow>> list_debts(Db& db, std::int64_t customer_id);
// Spends every credit's remainder on the open debts.
Status allocate_credits(Db& db, std::int64_t customer_id);
// The credit of a return refunded to the account, allocated at once.
Status record_return_credit(Db& db, const Actor& actor, std::int64_t customer_id,
                            std::int64_t return_invoice_id, std::int64_t amount);
std::vector<OpenDebt> map_open_debts(const std::vector<DebtRow>& rows, Date today);
Result<std::vector<OpenDebt>> open_debts(Db& db, std::int64_t customer_id, Date today);
Result<Aging> aging_of(const std::vector<OpenDebt>& debts);
Result<Aging> aging(Db& db, std::int64_t customer_id, Date today);
Result<DebtorList> list_debtors(Db& db, Date today);
// None when the sale stays within the limit; beyond it the owner's
// approvals PIN (OverrideRequired credit_beyond_limit without one).
Result<std::optional<overrides::Approval>> check_credit_limit(
    Db& db, const Actor& actor, std::int64_t customer_id, std::int64_t added,
    std::optional<std::string_view> owner_pin);

// ---- Payments ----

struct CustomerPaymentInput {
  std::string amount;
  std::optional<PaymentMethod> method;
  std::string note;
  std::optional<std::string> request_key;
};

struct ReceiptAllocation {
  std::optional<std::int64_t> invoice_id;
  std::optional<std::int64_t> opening_id;
  std::optional<std::int64_t> number;
  std::int64_t amount = 0;
  bool operator==(const ReceiptAllocation&) const = default;
};

struct PaymentReceipt {
  std::int64_t credit_id = 0;
  std::int64_t amount = 0;
  PaymentMethod method = PaymentMethod::Cash;
  std::vector<ReceiptAllocation> allocations;
  std::int64_t balance_after = 0;
  Customer customer;
};

// Needs receive_customer_payments. Into the device's drawer shift, with a
// numbered receipt voucher, allocated at once. A repeated request key for
// the same customer and amount answers the stored receipt.
Result<PaymentReceipt> receive_payment(Db& db, const Actor& actor, std::int64_t customer_id,
                                       const CustomerPaymentInput& in);
Result<PaymentReceipt> payment_receipt(Db& db, std::int64_t credit_id);

// ---- Statements and reminders (read only) ----

struct StatementQuery {
  std::optional<Date> from;  // inclusive Cairo days
  std::optional<Date> to;
};

enum class StatementKind : std::uint8_t { Sale, Payment, Return, Opening, OpeningCredit, LateFee, Payout };
std::string_view statement_kind_key(StatementKind k);  // "sale", ..., "opening_credit", ...

struct StatementEntry {
  std::string at;  // UTC time text
  StatementKind kind = StatementKind::Sale;
  std::optional<std::int64_t> number;
  std::optional<std::int64_t> invoice_id;
  std::optional<PaymentMethod> method;
  std::string note;
  std::int64_t debit = 0;
  std::int64_t credit = 0;
  std::int64_t balance = 0;  // running, after this entry
  bool operator==(const StatementEntry&) const = default;
};

struct CustomerStatement {
  Customer customer;  // today's record and balance
  shop::ShopProfile shop;
  std::optional<std::string> stamp;
  std::optional<Date> from;
  std::optional<Date> to;
  std::int64_t opening = 0;
  std::vector<StatementEntry> entries;
  std::int64_t total_debit = 0;
  std::int64_t total_credit = 0;
  std::int64_t closing = 0;
  Aging aging;  // all open debts as of today, whatever the period
  std::string generated_at;
};

Result<CustomerStatement> statement(Db& db, std::int64_t customer_id, const StatementQuery& query,
                                    Date today);
std::string statement_text(const CustomerStatement& st);
Result<messaging::WhatsappLink> statement_whatsapp(Db& db, std::int64_t customer_id,
                                                   const StatementQuery& query, Date today);
std::string reminder_text(const Customer& customer, std::string_view shop_name,
                          std::int64_t oldest_days);
// Conflict when the customer owes nothing.
Result<messaging::WhatsappLink> reminder_whatsapp(Db& db, std::int64_t customer_id, Date today);

}  // namespace tarvo::customers
