/*
 * Settles the cost of batches by writing it to the batch, ending the provisional state and
 * recording a change only when the number differs. Confirming a variant's cost first updates the
 * variant and then runs the same step on its provisional batches, one by one.
 */
#include "core/stock.h"

#include <vector>

#include "core/time.h"

namespace tarvo::stock {

Status set_batch_cost(Db& db, const Actor& actor, std::int64_t batch_id, std::int64_t cost,
                      std::string_view reason, std::string_view ref) {
  // Read before the update, since the change row needs the cost that is about to be overwritten.
  TRY(auto old, db.one<std::int64_t>("SELECT cost_piasters FROM batches WHERE id = ?1", batch_id));
  TRY(db.exec("UPDATE batches SET cost_piasters = ?1, provisional = 0 WHERE id = ?2", cost,
              batch_id));
  if (old && *old != cost)
    TRY(db.exec("INSERT INTO batch_cost_changes (batch_id, old_cost, new_cost, reason, ref, at, "
                "user_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                batch_id, *old, cost, reason, ref, time::now_rfc3339(), actor.user_name));
  return {};
}

Status confirm_cost(Db& db, const Actor& actor, std::int64_t variant_id, std::int64_t cost,
                    std::string_view ref) {
  TRY(db.exec("UPDATE variants SET cost_missing = 0, price_cost_piasters = cost_piasters "
              "WHERE id = ?1",
              variant_id));
  // The ids are gathered first because set_batch_cost clears provisional, a column this query
  // filters on.
  std::vector<std::int64_t> batches;
  TRY(db.each(
      "SELECT b.id FROM batches b WHERE b.variant_id = ?1 AND b.provisional = 1 "
      "AND NOT EXISTS (SELECT 1 FROM goods_receipt_lines gl JOIN goods_receipts g "
      "ON g.id = gl.receipt_id WHERE gl.batch_id = b.id AND g.purchase_id IS NULL)",
      [&](const Stmt& st) { batches.push_back(st.i64(0)); }, variant_id));
  for (std::int64_t id : batches) TRY(set_batch_cost(db, actor, id, cost, "cost_confirmed", ref));
  return {};
}

}  // namespace tarvo::stock
