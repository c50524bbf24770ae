// core/cash/vouchers.h
//
// Vouchers: the numbered face of money taken from or given to a customer or
// a supplier. Receipts and payments each count from their own counter
// ("voucher.next_receipt", "voucher.next_payment"); the number is taken
// inside the caller's transaction, so a money movement that rolls back
// leaves its counter where it was. A voucher never stands alone: the
// movement it numbers lives in its own table and links here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/money_source.h"
#include "core/base/time.h"
#include "core/store/sqlite.h"

namespace tarvo::vouchers {

enum class VoucherKind : std::uint8_t { Receipt, Payment };
enum class PartyKind : std::uint8_t { Customer, Supplier };

std::string_view kind_key(VoucherKind k);  // "receipt", "payment"
std::optional<VoucherKind> parse_kind(std::string_view text);
std::string_view party_key(PartyKind p);   // "customer", "supplier"
std::optional<PartyKind> parse_party(std::string_view text);

// The movement a voucher numbers.
struct VoucherLinks {
  std::optional<std::int64_t> credit_id;
  std::optional<std::int64_t> supplier_payment_id;
  std::optional<std::int64_t> entry_id;
  std::optional<std::int64_t> purchase_id;
};

// Takes the next number of the kind and inserts the voucher; no audit entry
// (the caller's operation records its own). Returns the new row id.
Result<std::int64_t> insert_numbered(Db& db, const Actor& actor, VoucherKind kind,
                                     PartyKind party, std::int64_t party_id, std::int64_t amount,
                                     std::string_view method, MoneySource source,
                                     std::optional<std::int64_t> shift_id,
                                     const VoucherLinks& links, std::string_view note,
                                     std::optional<std::string_view> request_key);

// ---- Reading ----

// A voucher as read; balance_now is filled by `get` only.
struct VoucherView {
  std::int64_t id = 0;
  VoucherKind kind = VoucherKind::Receipt;
  std::int64_t number = 0;
  PartyKind party = PartyKind::Customer;
  std::int64_t party_id = 0;
  std::string party_name;
  std::string party_phone;
  std::int64_t amount = 0;
  std::string method;
  MoneySource source = MoneySource::Drawer;
  std::string note;
  std::string user_name;
  std::string created_at;
  std::optional<std::int64_t> purchase_number;
  std::int64_t balance_now = 0;
  bool operator==(const VoucherView&) const = default;
};

struct VoucherListQuery {
  std::string q;
  std::optional<VoucherKind> kind;
  std::optional<PartyKind> party;
  std::optional<time::Date> from;
  std::optional<time::Date> to;  // inclusive Cairo day
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> per_page;
};

struct VoucherPage {
  std::vector<VoucherView> items;
  std::int64_t total = 0;
  std::uint32_t page = 1;
  std::uint32_t per_page = 50;
};

struct ViewScope {
  bool customers = false;
  bool suppliers = false;
};

// The voucher columns and their FROM part, read by map_row.
extern const std::string_view kColumns;
extern const std::string_view kFrom;
VoucherView map_row(const Stmt& st);

// Customer vouchers with receive_customer_payments or pay_customers;
// supplier vouchers with pay_suppliers, view_suppliers or manage_purchases.
// Seeing neither is PermissionDenied(receive_customer_payments).
Result<ViewScope> view_scope(Db& db, const Actor& actor);
// The row by id, within the actor's scope (else NotFound); balance_now 0.
Result<VoucherView> read_visible(Db& db, const Actor& actor, std::int64_t id);
// Newest first; a party the actor may not see gives an empty page.
Result<VoucherPage> list(Db& db, const Actor& actor, const VoucherListQuery& q);
// The voucher of a customer payment.
Result<std::int64_t> voucher_for_credit(Db& db, std::int64_t credit_id);

// The drawer money of a shift's payouts (out) and refunds (in): the
// vouchers with a balance entry. Customer receipts and supplier payments
// are counted from their own tables. ?1 is the shift.
inline constexpr std::string_view kShiftNetSql =
    "(SELECT COALESCE(SUM(CASE kind WHEN 'receipt' THEN amount ELSE -amount END), 0) "
    "FROM vouchers WHERE shift_id = ?1 AND entry_id IS NOT NULL)";
Result<std::int64_t> shift_net_total(Db& db, std::int64_t shift_id);

}  // namespace tarvo::vouchers
