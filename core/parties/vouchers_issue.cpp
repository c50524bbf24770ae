/*
 * Issues vouchers by sending each request down one of three paths and reads them back with the
 * party's current balance. create settles the party first, then hands customer receipts to
 * receive_payment and supplier payments to pay, and looks up the voucher that belongs to the
 * result. The two remaining pairings go to payout_or_refund, which replays a known key or checks
 * the input and calls record_payout_or_refund inside its own transaction. All successful paths end
 * in get, so callers receive the same view whether the voucher is new or replayed.
 */
#include "core/parties/vouchers_issue.h"

#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/cash/shifts.h"
#include "core/parties/customers.h"
#include "core/parties/suppliers.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/store/idempotency.h"

namespace tarvo::vouchers {
namespace {

using nlohmann::json;

CoreError key_reused() { return CoreError::conflict(std::string(idempotency::kKeyReused)); }

// A payout or refund: its permission, the replay of its key, its checks,
// then the balance entry, the voucher and the audit entry in one
// transaction.
Result<VoucherView> payout_or_refund(Db& db, const Actor& actor, const VoucherInput& in,
                                     bool supplier, std::int64_t party_id,
                                     const std::optional<std::string>& key) {
  // The flag alone decides the case: money coming back from a supplier is a receipt, money handed
  // to a customer is a payment. Permission is checked before the key, so a replay needs it too.
  if (supplier) {
    TRY(permissions::require_either(db, actor, Permission::PaySuppliers,
                                    Permission::ManagePurchases));
  } else {
    TRY(permissions::require(db, actor, Permission::PayCustomers));
  }
  const VoucherKind kind = supplier ? VoucherKind::Receipt : VoucherKind::Payment;
  if (key) {
    // A key answers only the voucher it was first used for, from the same
    // user on the same device.
    TRY(Stmt st, db.prepare("SELECT id, kind, customer_id, supplier_id, amount, user_id, device, device_id "
                            "FROM vouchers WHERE request_key = ?1"));
    TRY(st.bind(*key));
    TRY(bool row, st.next());
    if (row) {
      // The amount is parsed again so that the stored number is compared with a number, not with
      // typed text. An amount that does not parse cannot match.
      auto typed = money::parse_amount_field(in.amount, "amount", "المبلغ");
      // Only the column for this kind of party is read. If it is null, the comparison with
      // party_id is false and the key counts as reused.
      const auto stored_party = supplier ? st.opt_i64(3) : st.opt_i64(2);
      const bool same = st.text(1) == kind_key(kind) && stored_party == party_id && typed &&
                        *typed == st.i64(4) && st.opt_i64(5) == std::optional(actor.user_id) &&
                        same_device(actor, st.text_view(6), st.opt_i64(7));
      // The id and the comparison above both read the current row, so they must come before the
      // reset.
      const std::int64_t id = st.i64(0);
      st.reset();
      if (!same) return fail(key_reused());
      return get(db, actor, id);
    }
    st.reset();
    // The key may also have been spent on a supplier payment or a customer credit, which keep
    // theirs in their own tables.
    TRY(auto elsewhere, db.one<bool>(
                            "SELECT EXISTS (SELECT 1 FROM supplier_payments WHERE request_key = ?1) "
                            "OR EXISTS (SELECT 1 FROM customer_credits WHERE request_key = ?1)",
                            *key));
    if (elsewhere.value_or(false)) return fail(key_reused());
  }

  std::vector<FieldError> fields;
  auto amount =
      error::collect_field(fields, "amount", money::parse_amount_field(in.amount, "amount", "المبلغ"));
  // Zero is refused, but no upper limit is set against the party's balance, unlike in a supplier
  // payment.
  if (amount && *amount == 0) error::push_field(fields, "amount", "اكتب المبلغ.");
  if (!in.source) {
    error::push_field(fields, "source",
                      supplier ? "اختار الفلوس دخلت فين: درج الكاشير ولا الخزنة."
                               : "اختار الفلوس اتدفعت منين: درج الكاشير ولا الخزنة.");
  }
  if (text::code_points(in.note) > 200) {
    error::push_field(fields, "note", "الملاحظة طويلة أوي (200 حرف بالكتير).");
  }
  if (key && key->size() > 100) error::push_field(fields, "request_key", "مفتاح الطلب طويل أوي.");
  // Past this line the amount and the source are present, so they can be dereferenced below.
  TRY(error::check_fields(fields));

  // Read before the entry is written, since the balance afterwards would already include it. A
  // party that cannot be read also stops the call here, before the transaction opens.
  TRY(std::int64_t balance_before, party_balance(db, supplier, party_id));
  const bool treasury = *in.source == MoneySource::Treasury;
  TRY(Tx tx, db.begin());
  // The view points into key, which outlives the call that uses it.
  std::optional<std::string_view> key_view;
  if (key) key_view = *key;
  TRY(std::int64_t id, record_payout_or_refund(db, actor, supplier, party_id, *amount, treasury,
                                               std::nullopt, text::trim(in.note), key_view));
  TRY(audit::record(db, actor, supplier ? "voucher.supplier_refund" : "voucher.customer_payout",
                    supplier ? "supplier" : "customer", std::to_string(party_id),
                    json{{"amount", *amount},
                         {"source", money_source_key(*in.source)},
                         {"balance_before", balance_before}}));
  TRY(tx.commit());
  return get(db, actor, id);
}

}  // namespace

// Reads the whole party record to get the balance, so a missing party comes back as that read's
// error and not as 0.
Result<std::int64_t> party_balance(Db& db, bool supplier, std::int64_t party_id) {
  if (supplier) {
    TRY(suppliers::Supplier s, suppliers::get(db, party_id));
    return s.balance;
  }
  TRY(customers::Customer c, customers::get(db, party_id));
  return c.balance;
}

Result<std::int64_t> record_payout_or_refund(Db& db, const Actor& actor, bool supplier,
                                             std::int64_t party_id, std::int64_t amount,
                                             bool treasury,
                                             std::optional<std::int64_t> purchase_id,
                                             std::string_view note,
                                             std::optional<std::string_view> request_key) {
  // Stays empty for treasury money; drawer money is tied to the device's open shift, and the
  // voucher below carries it.
  std::optional<std::int64_t> shift;
  if (!treasury) {
    TRY(shift, shifts::ensure_open_shift(db, actor));
  }
  std::optional<std::int64_t> customer_id, supplier_id;
  (supplier ? supplier_id : customer_id) = party_id;
  const std::string now = time::now_rfc3339();
  // Parameter 5 fills both at and created_at, so the two times are identical. The amount is stored
  // positive for both kinds. For a supplier with 1000 bought, 1000 paid and 200 returned, the
  // balance is -200, and a refund entry of 200 brings it to 0.
  TRY(db.exec("INSERT INTO opening_balances (customer_id, supplier_id, amount, as_of, at, note, "
              "created_at, user_id, user_name, kind) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?5, ?7, ?8, ?9)",
              customer_id, supplier_id, amount, time::format_date(time::today()), now, note,
              actor.user_id, actor.user_name, supplier ? "refund" : "payout"));
  // Taken before the credits are allocated, because a further insert would replace the last row id
  // and link the voucher to the wrong row.
  const std::int64_t entry = db.last_insert_rowid();
  // Runs after the insert so that the customer's credits can be set against the new entry.
  // Supplier balances are plain sums and need no such step.
  if (!supplier) TRY(customers::allocate_credits(db, party_id));
  VoucherLinks links;
  links.entry_id = entry;
  links.purchase_id = purchase_id;
  return insert_numbered(db, actor, supplier ? VoucherKind::Receipt : VoucherKind::Payment,
                         supplier ? PartyKind::Supplier : PartyKind::Customer, party_id, amount,
                         "cash", treasury ? MoneySource::Treasury : MoneySource::Drawer, shift,
                         links, note, request_key);
}

// The visibility check comes first, so the balance is worked out only for a voucher this actor may
// see.
Result<VoucherView> get(Db& db, const Actor& actor, std::int64_t id) {
  TRY(VoucherView v, read_visible(db, actor, id));
  TRY(v.balance_now, party_balance(db, v.party == PartyKind::Supplier, v.party_id));
  return v;
}

Result<VoucherView> create(Db& db, const Actor& actor, const VoucherInput& in) {
  const std::optional<std::string> key =
      in.request_key && !in.request_key->empty() ? in.request_key : std::nullopt;
  std::vector<FieldError> fields;
  if (!in.kind) error::push_field(fields, "kind", "اختار نوع السند: قبض ولا صرف.");
  // Without a party or its id there is nothing to look up, so these cases return at once, together
  // with any error about the kind.
  if (!in.party) {
    error::push_field(fields, "party", "اختار السند لعميل ولا لمورد.");
    return fail(CoreError::validation(std::move(fields)));
  }
  if (!in.party_id) {
    error::push_field(fields, "party_id", "اختار الاسم.");
    return fail(CoreError::validation(std::move(fields)));
  }
  const bool supplier = *in.party == PartyKind::Supplier;
  const bool found = supplier ? suppliers::get(db, *in.party_id).has_value()
                              : customers::get(db, *in.party_id).has_value();
  if (!found) {
    error::push_field(fields, "party_id", supplier ? "المورد ده مش موجود." : "العميل ده مش موجود.");
    return fail(CoreError::validation(std::move(fields)));
  }
  // The missing kind was noted above but is returned only now, so a bad party is reported in the
  // same answer.
  if (!in.kind) return fail(CoreError::validation(std::move(fields)));

  if (*in.kind == VoucherKind::Receipt && !supplier) {
    // Only an explicit treasury is refused. A receipt with no source goes on, and the source is
    // not passed to receive_payment.
    if (in.source == MoneySource::Treasury) {
      return fail(error::validation_field(
          "source", "سند القبض من العميل بيدخل درج الكاشير. اختار «الدرج»."));
    }
    TRY(customers::PaymentReceipt r,
        customers::receive_payment(
            db, actor, *in.party_id,
            customers::CustomerPaymentInput{in.amount, in.method.value_or(PaymentMethod::Cash),
                                            in.note, key}));
    TRY(std::int64_t id, voucher_for_credit(db, r.credit_id));
    return get(db, actor, id);
  }
  // A repeated key makes pay return the stored payment, so the lookup below finds that payment's
  // own voucher and no second one is issued.
  if (*in.kind == VoucherKind::Payment && supplier) {
    TRY(suppliers::SupplierPayment p,
        suppliers::pay(db, actor, *in.party_id,
                       suppliers::SupplierPaymentInput{in.amount, in.source, in.note, key}));
    TRY(auto id, db.one<std::int64_t>("SELECT id FROM vouchers WHERE supplier_payment_id = ?1",
                                      p.id));
    if (!id) return fail(CoreError::not_found("السند ده مش موجود."));
    return get(db, actor, *id);
  }
  // What is left is a payment to a customer or a receipt from a supplier, so the supplier flag is
  // enough to tell them apart.
  return payout_or_refund(db, actor, in, supplier, *in.party_id, key);
}

}  // namespace tarvo::vouchers
