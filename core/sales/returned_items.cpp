// Returned units that cannot go back on the shelf, and the decision on each.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/sales/returns.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/stock/stock.h"

namespace tarvo::returns {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// Runs on into FROM and the joins, so a caller adds only WHERE, ORDER BY and LIMIT. The LEFT JOIN
// keeps items that have no batch. The invoice reached through the return line is the return
// itself, so i.number is the return's number.
constexpr std::string_view kItemColumns =
    "ri.id, ri.variant_id, l.description, l.item_code, ri.batch_id, b.expiry_date, ri.qty, "
    "ri.unit_cost_piasters, ri.reason, ri.status, i.number, ri.created_at, ri.decided_at, "
    "ri.decided_by, ri.decision_note FROM returned_items ri "
    "JOIN invoice_lines l ON l.id = ri.return_line_id "
    "JOIN invoices i ON i.id = l.invoice_id "
    "LEFT JOIN batches b ON b.id = ri.batch_id";

// Reads by position: the indexes follow the column order of kItemColumns, and a column added in
// the middle shifts all those after it.
ReturnedItem read_item(const Stmt& st) {
  ReturnedItem r;
  r.id = st.i64(0);
  r.variant_id = st.i64(1);
  r.description = st.text(2);
  r.item_code = st.text(3);
  r.batch_id = st.opt_i64(4);
  r.batch_expiry = st.opt_text(5);
  r.qty = st.i64(6);
  r.unit_cost = st.i64(7);
  r.reason = st.text(8);
  r.status = st.text(9);
  r.return_number = st.i64(10);
  r.created_at = st.text(11);
  r.decided_at = st.opt_text(12);
  r.decided_by = st.opt_text(13);
  r.decision_note = st.text(14);
  return r;
}

// Writes an empty value as null, so that the key stays present in the JSON.
template <class T>
ojson opt(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

}  // namespace

std::string_view decision_text(Decision d) { return d == Decision::Dispose ? "dispose" : "restock"; }

// Matches the exact lowercase words that decision_text produces; other text, including an empty
// one, gives no decision.
std::optional<Decision> parse_decision(std::string_view text) {
  if (text == "restock") return Decision::Restock;
  if (text == "dispose") return Decision::Dispose;
  return std::nullopt;
}

// The ordered JSON type keeps keys in the order they are assigned here. unit_cost is in piasters.
void to_json(ojson& j, const ReturnedItem& r) {
  j = ojson::object();
  j["id"] = r.id;
  j["variant_id"] = r.variant_id;
  j["description"] = r.description;
  j["item_code"] = r.item_code;
  j["batch_id"] = opt(r.batch_id);
  j["batch_expiry"] = opt(r.batch_expiry);
  j["qty"] = r.qty;
  j["unit_cost"] = r.unit_cost;
  j["reason"] = r.reason;
  j["status"] = r.status;
  j["return_number"] = r.return_number;
  j["created_at"] = r.created_at;
  j["decided_at"] = opt(r.decided_at);
  j["decided_by"] = opt(r.decided_by);
  j["decision_note"] = r.decision_note;
}

// Returns the number of units passed in, not the new row's id. It only notes the item as waiting:
// no batch or stock movement is written until decide_returned_item restocks it. The quantity is
// not checked here.
Result<std::int64_t> insert_returned_item(Db& db, std::int64_t return_line_id,
                                          std::int64_t variant_id, std::int64_t units,
                                          std::int64_t unit_cost,
                                          std::optional<std::int64_t> batch_id,
                                          std::string_view reason) {
  TRY(Stmt st, db.cached("INSERT INTO returned_items (return_line_id, variant_id, batch_id, qty, "
                         "unit_cost_piasters, reason, status, created_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending', ?7)"));
  TRY(st.bind(return_line_id, variant_id, batch_id, units, unit_cost, reason, time::now_rfc3339()));
  TRY(st.run());
  return units;
}

// With pending_only false it lists decided items too. Highest ids come first and the list stops at
// 500, so an older item can be missing from it even while it is still pending.
Result<std::vector<ReturnedItem>> pending_returned_items(Db& db, bool pending_only) {
  const std::string sql =
      fmt::format("SELECT {}{} ORDER BY ri.id DESC LIMIT 500", kItemColumns,
                  pending_only ? " WHERE ri.status = 'pending'" : "");
  std::vector<ReturnedItem> out;
  TRY(db.each(sql, [&](const Stmt& st) { out.push_back(read_item(st)); }));
  return out;
}

// Finds an item whatever its status and age, unlike the limited list.
Result<ReturnedItem> returned_item(Db& db, std::int64_t id) {
  TRY(Stmt st, db.prepare(fmt::format("SELECT {} WHERE ri.id = ?1", kItemColumns)));
  TRY(st.bind(id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found("الصنف ده مش موجود."));
  return read_item(st);
}

// The right and the note are checked before the transaction starts. The status check, stock
// change, decision and audit entry then happen inside one transaction, so they take effect
// together at commit.
Result<ReturnedItem> decide_returned_item(Db& db, const Actor& actor, std::int64_t id,
                                          const DecisionInput& in) {
  TRY(permissions::require(db, actor, permissions::Permission::AdjustStock));
  // Counts characters, not bytes, and does so before the note is cleaned: 201 spaces are refused
  // although cleaning would leave nothing.
  if (text::code_points(in.note) > 200) {
    return fail(error::validation_field("note", "الملاحظة طويلة أوي (200 حرف بالكتير)."));
  }
  const std::string note = text::clean(in.note);

  TRY(Tx tx, db.begin());
  std::int64_t variant_id = 0, qty = 0, unit_cost = 0;
  std::optional<std::int64_t> batch_id;
  {
    // The inner block ends this read statement before the writes begin.
    TRY(Stmt st, db.prepare("SELECT variant_id, batch_id, qty, unit_cost_piasters, status "
                            "FROM returned_items WHERE id = ?1"));
    TRY(st.bind(id));
    TRY(bool row, st.next());
    if (!row) return fail(CoreError::not_found("الصنف ده مش في المرتجعات اللي مستنية قرار."));
    // Without this check a second restock would add the same units to stock again.
    if (st.text(4) != "pending") return fail(CoreError::conflict("اتاخد قرار في الصنف ده قبل كده."));
    variant_id = st.i64(0);
    batch_id = st.opt_i64(1);
    qty = st.i64(2);
    unit_cost = st.i64(3);
  }
  const std::string ref = fmt::format("returned_item:{}", id);

  // Disposing needs no stock change, because the units were never put back when the item was
  // recorded.
  if (in.decision == Decision::Restock) {
    if (batch_id) {
      // Back onto the batch it came from, expired as it is: the owner chose
      // to keep the units.
      TRY(db.exec("UPDATE batches SET qty_remaining = qty_remaining + ?1 WHERE id = ?2", qty,
                  *batch_id));
      // The batch quantity was raised by hand above, so a movement of the same size has to go with
      // it to keep the stock history equal to the batches.
      stock::StockMovementInput m;
      m.variant_id = variant_id;
      m.batch_id = batch_id;
      m.qty_delta = qty;
      m.unit_cost_piasters = unit_cost;
      m.kind = stock::MovementKind::Return;
      m.reason = "restock";
      m.note = note;
      m.ref = ref;
      TRY(stock::record_movement(db, actor, m));
    } else {
      // With no known batch, the units become a new batch at their recorded cost and with no
      // expiry set. insert_batch also covers open deficits: 3 units against a deficit of 2 leave 1
      // in the batch.
      stock::NewBatch b;
      b.qty = qty;
      b.cost_piasters = unit_cost;
      b.received_at = time::now_rfc3339();
      b.source = "return";
      b.kind = stock::MovementKind::Return;
      b.reason = "restock";
      b.note = note;
      b.ref = ref;
      TRY(stock::insert_batch(db, actor, variant_id, b));
    }
  }
  const std::string_view status = in.decision == Decision::Restock ? "restocked" : "disposed";
  TRY(db.exec("UPDATE returned_items SET status = ?1, decided_at = ?2, decided_by = ?3, "
              "decision_note = ?4 WHERE id = ?5",
              status, time::now_rfc3339(), actor.user_name, note, id));
  json details = {{"variant_id", variant_id}, {"qty", qty}, {"unit_cost", unit_cost}, {"note", note}};
  // Recorded before the commit, so a failure to write the audit entry also prevents the decision
  // from being committed.
  TRY(audit::record(db, actor,
                    in.decision == Decision::Restock ? "returned_item.restocked"
                                                     : "returned_item.disposed",
                    "returned_item", std::to_string(id), details));
  TRY(tx.commit());
  // The decided item itself, however old: the decision is committed and is
  // answered as the success it is.
  return returned_item(db, id);
}

}  // namespace tarvo::returns
