// core/parties/vouchers_issue.h
//
// Issuing and reading vouchers for customers and suppliers: a receipt from
// a customer is a customer payment, a payment to a supplier is a supplier
// payment (both through their own operations), a payment to a customer is
// a payout and a receipt from a supplier a refund, each a balance entry of
// the opening-balances table with its numbered voucher. Above the cash
// folder's voucher records because it reaches both parties' balances.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/money_source.h"
#include "core/base/payment_method.h"
#include "core/cash/vouchers.h"
#include "core/store/sqlite.h"

namespace tarvo::vouchers {

struct VoucherInput {
  std::optional<VoucherKind> kind;
  std::optional<PartyKind> party;
  std::optional<std::int64_t> party_id;
  std::string amount;
  std::optional<PaymentMethod> method;  // customer receipts only; none is cash
  std::optional<MoneySource> source;
  std::string note;
  std::optional<std::string> request_key;  // empty counts as none
};

// A request key already used answers its voucher when kind, party and
// amount match, else Conflict; the permission of the kind comes first.
Result<VoucherView> create(Db& db, const Actor& actor, const VoucherInput& in);
// Within the actor's scope, with the party's balance now.
Result<VoucherView> get(Db& db, const Actor& actor, std::int64_t id);
// Inside the caller's transaction: the balance entry (a payout raises what
// the customer owes and is settled by its credits; a refund raises what the
// shop owes the supplier) and its voucher. The new voucher's id.
Result<std::int64_t> record_payout_or_refund(Db& db, const Actor& actor, bool supplier,
                                             std::int64_t party_id, std::int64_t amount,
                                             bool treasury,
                                             std::optional<std::int64_t> purchase_id,
                                             std::string_view note,
                                             std::optional<std::string_view> request_key);
Result<std::int64_t> party_balance(Db& db, bool supplier, std::int64_t party_id);

}  // namespace tarvo::vouchers
