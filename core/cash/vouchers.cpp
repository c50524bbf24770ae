#include "core/cash/vouchers.h"

#include "core/base/time.h"
#include "core/shop/settings.h"

namespace tarvo::vouchers {

std::string_view kind_key(VoucherKind k) { return k == VoucherKind::Receipt ? "receipt" : "payment"; }

Result<std::int64_t> insert_numbered(Db& db, const Actor& actor, VoucherKind kind,
                                     PartyKind party, std::int64_t party_id, std::int64_t amount,
                                     std::string_view method, MoneySource source,
                                     std::optional<std::int64_t> shift_id,
                                     const VoucherLinks& links, std::string_view note,
                                     std::optional<std::string_view> request_key) {
  TRY(std::int64_t number,
      settings::next_counter(db, kind == VoucherKind::Receipt ? "voucher.next_receipt"
                                                              : "voucher.next_payment",
                             1));
  std::optional<std::int64_t> customer, supplier;
  (party == PartyKind::Customer ? customer : supplier) = party_id;
  std::optional<std::string> key;
  if (request_key) key = std::string(*request_key);
  TRY(Stmt st, db.cached(
                   "INSERT INTO vouchers (kind, number, customer_id, supplier_id, amount, method, "
                   "source, shift_id, credit_id, supplier_payment_id, entry_id, purchase_id, device, "
                   "user_id, user_name, note, request_key, created_at) VALUES (?1, ?2, ?3, ?4, ?5, "
                   "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)"));
  TRY(st.bind(kind_key(kind), number, customer, supplier, amount, method, money_source_key(source),
              shift_id, links.credit_id, links.supplier_payment_id, links.entry_id,
              links.purchase_id, actor.device, actor.user_id, actor.user_name, note, key,
              time::now_rfc3339()));
  TRY(st.run());
  return db.last_insert_rowid();
}

}  // namespace tarvo::vouchers
