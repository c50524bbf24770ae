// Returns to suppliers: the part of the purchases module that sends goods
// back, from batches or from customer-returned items awaiting a decision.
#include <fmt/format.h>

#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/catalog/products.h"
#include "core/parties/suppliers.h"
#include "core/purchasing/purchases.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"
#include "core/stock/stock.h"

namespace tarvo::purchases {
namespace {

using nlohmann::json;

// One return line that passed validation. A set returned_item_id marks a customer-returned item;
// batch_id does not tell the two kinds apart, because such an item can carry its batch too.
struct Planned {
  std::int64_t variant_id = 0;
  std::int64_t qty = 0;
  std::int64_t unit_cost = 0;
  std::optional<std::int64_t> batch_id;
  std::optional<std::int64_t> returned_item_id;
};

}  // namespace

// Works in two passes. The first reads every line, collects the problems and builds a plan without
// writing; the second writes the plan in one transaction and checks the stock again, because it
// may have changed in between.
Result<SupplierReturn> return_to_supplier(Db& db, const Actor& actor,
                                          const SupplierReturnInput& in) {
  TRY(permissions::require(db, actor, Permission::ManagePurchases));
  std::vector<FieldError> fields;
  suppliers::check_choice(db, fields, in.supplier_id, "اختار المورد اللي هترجّع له.");
  if (in.lines.empty()) error::push_field(fields, "lines", "اختار صنف واحد على الأقل.");

  // Both lookups are prepared once and reused for the lines, so they are reset before each new
  // bind and again once their values are copied out.
  TRY(Stmt batch, db.cached("SELECT variant_id, qty_remaining, cost_piasters, supplier_id "
                            "FROM batches WHERE id = ?1"));
  TRY(Stmt item, db.cached("SELECT variant_id, batch_id, qty, unit_cost_piasters, status "
                           "FROM returned_items WHERE id = ?1"));
  std::vector<Planned> planned;
  // Several lines may draw on one batch, and the database does not yet show the earlier ones. With
  // 5 units remaining, lines of 3 and 3 pass one by one; the second is refused here with 2 units
  // left.
  std::map<std::int64_t, std::int64_t> taken;  // batch -> units planned so far
  std::set<std::int64_t> items_seen;
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    const SupplierReturnLineInput& l = in.lines[i];
    auto name_of = [&](std::string_view key) { return fmt::format("lines.{}.{}", i, key); };
    // A line must name either a batch or a returned item; both or neither ends in the last branch.
    if (l.batch_id && !l.returned_item_id) {
      batch.reset();
      TRY(batch.bind(*l.batch_id));
      TRY(bool row, batch.next());
      if (!row) {
        error::push_field(fields, name_of("batch_id"), "الدفعة دي مش موجودة.");
        continue;
      }
      const std::int64_t variant = batch.i64(0), remaining = batch.i64(1), cost = batch.i64(2);
      const std::optional<std::int64_t> bought_from = batch.opt_i64(3);
      batch.reset();
      // Goods bought from one supplier never lower another supplier's balance.
      if (bought_from && in.supplier_id && *bought_from != *in.supplier_id) {
        error::push_field(fields, name_of("batch_id"), "الدفعة دي متشترية من مورد تاني.");
        continue;
      }
      const std::string qty_field = name_of("qty");
      auto qty = error::collect_field(fields, qty_field, products::parse_qty(l.qty, qty_field));
      // The parse problem is already in fields, so the line is dropped and the loop goes on to
      // find problems in the others.
      if (!qty) continue;
      std::int64_t& so_far = taken[*l.batch_id];
      if (*qty == 0) {
        error::push_field(fields, qty_field, "اكتب الكمية اللي راجعة.");
      } else if (so_far + *qty > remaining) {
        error::push_field(fields, qty_field,
                          fmt::format("الموجود من الدفعة دي {} بس.", text::grouped(remaining - so_far)));
      } else {
        // Raised only for an accepted line, so a refused quantity does not reduce what later lines
        // may take.
        so_far += *qty;
        planned.push_back(Planned{variant, *qty, cost, *l.batch_id, std::nullopt});
      }
    } else if (l.returned_item_id && !l.batch_id) {
      const std::string field = name_of("returned_item_id");
      item.reset();
      TRY(item.bind(*l.returned_item_id));
      TRY(bool row, item.next());
      if (!row) {
        error::push_field(fields, field, "الصنف ده مش في المرتجعات اللي مستنية قرار.");
        continue;
      }
      // A returned item goes back whole, with its stored quantity and unit cost; the line's own
      // quantity is not read.
      Planned p{item.i64(0), item.i64(2), item.i64(3), item.opt_i64(1), *l.returned_item_id};
      const bool pending = item.text(4) == "pending";
      item.reset();
      if (!pending) {
        error::push_field(fields, field, "اتاخد قرار في الصنف ده قبل كده.");
      } else if (!items_seen.insert(*l.returned_item_id).second) {
        error::push_field(fields, field, "الصنف ده متكرر.");
      } else {
        planned.push_back(p);
      }
    } else {
      error::push_field(fields, name_of("batch_id"), "اختار الدفعة أو الصنف المرتجع.");
    }
  }
  // Counts characters rather than bytes, as an Arabic letter takes two bytes in UTF-8. The length
  // is taken before trimming, so outer spaces count.
  if (text::code_points(in.note) > 300) {
    error::push_field(fields, "note", "الملاحظة طويلة أوي (300 حرف بالكتير).");
  }
  // Ends the first pass: any collected problem stops the return here, with all messages together
  // and nothing written.
  TRY(error::check_fields(fields));

  // Relies on the supplier check above having reported an empty choice.
  const std::int64_t supplier_id = *in.supplier_id;
  const std::string note(text::trim(in.note));
  TRY(Tx tx, db.begin());
  // Drawn inside the transaction, so the number is committed together with the return that uses
  // it.
  TRY(std::int64_t number, settings::next_counter(db, "supplier_return.next_number", 1));
  const std::string now = time::now_rfc3339();
  // The header goes in first with total 0 because the lines need its id; the real total is set
  // after the loop.
  TRY(db.exec("INSERT INTO supplier_returns (number, supplier_id, total, note, created_at, "
              "created_by, created_by_name, device) VALUES (?1, ?2, 0, ?3, ?4, ?5, ?6, ?7)",
              number, supplier_id, note, now, actor.user_id, actor.user_name, actor.device));
  // Read right after the header insert, since any later insert on this connection would change it.
  const std::int64_t id = db.last_insert_rowid();
  const std::string ref = "supplier_return:" + std::to_string(number);
  // The status condition repeats the earlier check at write time, so an item decided in the
  // meantime matches no row.
  TRY(Stmt decide, db.cached("UPDATE returned_items SET status = 'supplier_returned', "
                             "decided_at = ?1, decided_by = ?2, decision_note = ?3 "
                             "WHERE id = ?4 AND status = 'pending'"));
  // The quantity condition keeps qty_remaining from going below zero if units were sold after the
  // plan was made.
  TRY(Stmt take, db.cached("UPDATE batches SET qty_remaining = qty_remaining - ?1 "
                           "WHERE id = ?2 AND qty_remaining >= ?1"));
  TRY(Stmt line, db.cached("INSERT INTO supplier_return_lines (return_id, variant_id, batch_id, "
                           "returned_item_id, qty, unit_cost, total) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  std::int64_t total = 0;
  for (const Planned& p : planned) {
    // A returned item only changes its status: its units are not taken from a batch, and no stock
    // movement is written for them.
    if (p.returned_item_id) {
      decide.reset();
      TRY(decide.bind(now, actor.user_name, ref, *p.returned_item_id));
      TRY(decide.run());
      // No changed row means the plan is out of date. Returning here skips the commit, so the
      // header and the earlier lines are not kept either.
      if (db.changes() == 0) {
        return fail(CoreError::conflict("المخزون اتغيّر وإنت بتعمل المرتجع. جرّب تاني."));
      }
    } else {
      take.reset();
      TRY(take.bind(p.qty, *p.batch_id));
      TRY(take.run());
      if (db.changes() == 0) {
        return fail(CoreError::conflict("المخزون اتغيّر وإنت بتعمل المرتجع. جرّب تاني."));
      }
      // The quantity is negative because the goods leave the shop, and the ref ties the movement
      // to the return number.
      TRY(stock::record_movement(db, actor,
                                 stock::StockMovementInput{p.variant_id, p.batch_id, -p.qty,
                                                           p.unit_cost, stock::MovementKind::Adjust,
                                                           "supplier_return", note, ref}));
    }
    // The cost read in the first pass is stored with the line: 3 units at 250 piasters give 750.
    const std::int64_t line_total = p.qty * p.unit_cost;
    line.reset();
    TRY(line.bind(id, p.variant_id, p.batch_id, p.returned_item_id, p.qty, p.unit_cost,
                  line_total));
    TRY(line.run());
    total += line_total;
  }
  TRY(db.exec("UPDATE supplier_returns SET total = ?1 WHERE id = ?2", total, id));
  // Filed under the supplier's id, so the return itself is found through the number in the
  // details.
  TRY(audit::record(db, actor, "supplier.return", "supplier", std::to_string(supplier_id),
                    json{{"number", number}, {"total", total}, {"lines", planned.size()}}));
  TRY(tx.commit());
  // Reads the return back after the commit, so the caller gets the stored values with supplier and
  // item names filled in.
  return get_supplier_return(db, actor, id);
}

// Loads the header and then the lines with a second query. An unknown id gives a not-found error,
// not an empty return.
Result<SupplierReturn> get_supplier_return(Db& db, const Actor& actor, std::int64_t id) {
  TRY(permissions::require(db, actor, Permission::ManagePurchases));
  TRY(Stmt st, db.cached("SELECT r.id, r.number, r.supplier_id, s.name, r.total, r.note, "
                         "r.created_at, r.created_by_name FROM supplier_returns r "
                         "JOIN suppliers s ON s.id = r.supplier_id WHERE r.id = ?1"));
  TRY(st.bind(id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found("المرتجع ده مش موجود."));
  // The values are taken before the reset, and lines starts empty to be filled below.
  SupplierReturn r{st.i64(0), st.i64(1), st.i64(2), st.text(3),
                   st.i64(4), st.text(5), st.text(6), st.text(7), {}};
  st.reset();
  // The left join keeps lines whose batch_id is null; they come back without an expiry date. Names
  // are read from the catalog as it is now, while quantity and cost are those stored with the
  // line.
  TRY(Stmt lines, db.cached(
                      "SELECT l.variant_id, p.name, v.shade, v.size, l.batch_id, "
                      "l.returned_item_id, b.expiry_date, l.qty, l.unit_cost, l.total "
                      "FROM supplier_return_lines l JOIN variants v ON v.id = l.variant_id "
                      "JOIN products p ON p.id = v.product_id "
                      "LEFT JOIN batches b ON b.id = l.batch_id WHERE l.return_id = ?1 "
                      "ORDER BY l.id"));
  TRY(lines.bind(id));
  while (true) {
    TRY(bool more, lines.next());
    if (!more) break;
    r.lines.push_back(SupplierReturnLine{lines.i64(0),
                                         describe(lines.text(1), lines.text(2), lines.text(3)),
                                         lines.opt_i64(4), lines.opt_i64(5), lines.opt_text(6),
                                         lines.i64(7), lines.i64(8), lines.i64(9)});
  }
  lines.reset();
  return r;
}

Result<std::vector<SupplierReturn>> list_supplier_returns(
    Db& db, const Actor& actor, std::optional<std::int64_t> supplier_id) {
  TRY(permissions::require(db, actor, Permission::ManagePurchases));
  std::vector<std::int64_t> ids;
  // An empty supplier_id binds as NULL and selects the returns of all suppliers. Either way the
  // newest 200 are listed, by descending id.
  TRY(db.each("SELECT id FROM supplier_returns WHERE ?1 IS NULL OR supplier_id = ?1 "
              "ORDER BY id DESC LIMIT 200",
              [&](const Stmt& st) { ids.push_back(st.i64(0)); }, supplier_id));
  std::vector<SupplierReturn> out;
  out.reserve(ids.size());
  // The ids are gathered first and then loaded one by one, which keeps their order and makes each
  // entry equal to what get_supplier_return gives. One failed load fails the whole list.
  for (std::int64_t id : ids) {
    TRY(SupplierReturn r, get_supplier_return(db, actor, id));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace tarvo::purchases
