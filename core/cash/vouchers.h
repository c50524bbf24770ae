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
#include <string_view>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/money_source.h"
#include "core/base/sqlite.h"

namespace tarvo::vouchers {

enum class VoucherKind : std::uint8_t { Receipt, Payment };
enum class PartyKind : std::uint8_t { Customer, Supplier };

std::string_view kind_key(VoucherKind k);  // "receipt", "payment"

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

}  // namespace tarvo::vouchers
