// Putting returned units back, exchange credits and the return screen.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/sales/returns.h"
#include "core/cash/shifts.h"
#include "core/shop/settings.h"
#include "core/stock/stock.h"

namespace tarvo::returns {

using ojson = nlohmann::ordered_json;

namespace {


// Gives returned units back to the allocations they were sold from, moves exchange credit onto and
// off a device's open sale, and builds the data for the return screen. The stock rows of return
// lines are the shared record: line_allocations subtracts them from what was sold, and
// put_back_allocation adds to them. A return parks its credit through attach_exchange_credit;
// release_exchange later pays it out as cash and unlinks it, and is the one function here that
// begins its own transaction. floor_share rounds down even for negative amounts and multiplies in
// 128 bits so that the product cannot overflow.
std::int64_t floor_share(std::int64_t net, std::int64_t part, std::int64_t whole) {
  if (whole <= 0) return 0;
  const __int128 num = static_cast<__int128>(net) * part;
  __int128 q = num / whole;
  if (num % whole != 0 && num < 0) --q;
  return static_cast<std::int64_t>(q);
}

}  // namespace

// The amount paid back in cash: the nearest multiple of the step, halves
// away from zero.
std::int64_t round_cash(std::int64_t amount, std::int64_t step) {
  // A step of zero or less means no rounding, and leaving here also keeps the division below from
  // dividing by zero.
  if (step <= 0) return amount;
  // Integer division truncates toward zero, so r carries the sign of amount and is compared by
  // size. With step 50, 1230 gives q 24 and r 30; 60 >= 50 lifts it to 1250. -125 gives q -2 and r
  // -25, an exact half, and becomes -150.
  std::int64_t q = amount / step;
  const std::int64_t r = amount % step;
  if (2 * (r < 0 ? -r : r) >= step) q += amount < 0 ? -1 : 1;
  return q * step;
}

void to_json(ojson& j, const ReturnableLine& l) {
  // ordered_json keeps keys in the order they are assigned, so moving a line here changes the
  // order in the output.
  j = ojson::object();
  j["line_id"] = l.line_id;
  j["variant_id"] = l.variant_id;
  j["item_code"] = l.item_code;
  j["description"] = l.description;
  j["qty"] = l.qty;
  j["returned_qty"] = l.returned_qty;
  j["returnable_qty"] = l.returnable_qty;
  j["unit_price"] = l.unit_price;
  j["net_total"] = l.net_total;
  j["refund_remaining"] = l.refund_remaining;
}

void to_json(ojson& j, const ReturnView& v) {
  j = ojson::object();
  // The nested values are converted by the to_json overloads of their own types.
  j["invoice"] = v.invoice;
  j["lines"] = v.lines;
  j["returns"] = v.returns;
}

Result<std::vector<LineAllocation>> line_allocations(Db& db, std::int64_t sold_line_id) {
  // Available is the quantity sold minus what earlier return lines gave back to the same batch or
  // deficit: 5 sold and 2 returned leaves 3. IS is used instead of = because one of the ids can be
  // NULL, and NULL = NULL would match nothing. COALESCE covers a line with no returns yet, where
  // SUM is NULL.
  TRY(Stmt st, db.cached(
      "SELECT s.batch_id, s.deficit_id, s.qty - COALESCE((SELECT SUM(r.qty) "
      "FROM invoice_line_stock r JOIN invoice_lines rl ON rl.id = r.line_id "
      "WHERE rl.source_line_id = s.line_id AND r.batch_id IS s.batch_id "
      "AND r.deficit_id IS s.deficit_id), 0), s.unit_cost_piasters "
      "FROM invoice_line_stock s WHERE s.line_id = ?1 ORDER BY s.id DESC"));
  TRY(st.bind(sold_line_id));
  std::vector<LineAllocation> out;
  for (;;) {
    TRY(bool row, st.next());
    if (!row) break;
    LineAllocation a{st.opt_i64(0), st.opt_i64(1), st.i64(2), st.i64(3)};
    // Allocations already given back in full are dropped, so callers get positive quantities.
    if (a.available > 0) out.push_back(a);
  }
  return out;
}

Result<std::int64_t> put_back_allocation(Db& db, const Actor& actor, std::int64_t return_line_id,
                                         std::int64_t variant_id, const LineAllocation& a,
                                         std::int64_t units, std::string_view ref,
                                         time::Date today) {
  {
    // Written whatever becomes of the units below, set aside or not, because line_allocations
    // counts these rows to know what has been given back. Without it the same units could be
    // returned again.
    TRY(Stmt st, db.cached("INSERT INTO invoice_line_stock (line_id, batch_id, deficit_id, qty, "
                           "unit_cost_piasters) VALUES (?1, ?2, ?3, ?4, ?5)"));
    TRY(st.bind(return_line_id, a.batch_id, a.deficit_id, units, a.unit_cost));
    TRY(st.run());
  }
  stock::StockMovementInput m;
  m.variant_id = variant_id;
  m.qty_delta = units;
  m.unit_cost_piasters = a.unit_cost;
  m.kind = stock::MovementKind::Return;
  m.ref = std::string(ref);

  if (a.batch_id) {
    TRY(auto expiry, db.one<std::string>("SELECT expiry_date FROM batches WHERE id = ?1", *a.batch_id));
    std::optional<time::Date> date = expiry ? time::parse_date(*expiry) : std::nullopt;
    // A batch that expires today still takes its units back; one that expired yesterday does not.
    // Without a date to compare, the batch counts as not expired.
    if (date && *date < today) {
      // Leaves before the batch quantity and the movement are touched, so units set aside do not
      // show up as stock.
      return insert_returned_item(db, return_line_id, variant_id, units, a.unit_cost, a.batch_id,
                                  "expired_batch");
    }
    TRY(db.exec("UPDATE batches SET qty_remaining = qty_remaining + ?1 WHERE id = ?2", units,
                *a.batch_id));
    m.batch_id = a.batch_id;
    TRY(stock::record_movement(db, actor, m));
    return std::int64_t{0};
  }
  if (a.deficit_id) {
    TRY(auto open, db.one<std::int64_t>("SELECT qty_open FROM stock_deficits WHERE id = ?1",
                                        *a.deficit_id));
    // The deficit takes the units all together or not at all: with 3 open and 4 coming back, all 4
    // are set aside. A deficit row that is not found counts as 0 open.
    if (open.value_or(0) >= units) {
      TRY(db.exec("UPDATE stock_deficits SET qty_open = qty_open - ?1 WHERE id = ?2", units,
                  *a.deficit_id));
      // m.batch_id stays unset on this path, since the units close a shortage and land on no
      // batch.
      TRY(stock::record_movement(db, actor, m));
      return std::int64_t{0};
    }
  }
  // A later delivery filled the deficit (or nothing recorded where the units
  // came from): there is no batch to put them on.
  return insert_returned_item(db, return_line_id, variant_id, units, a.unit_cost, std::nullopt,
                              "no_batch");
}

Status attach_exchange_credit(Db& db, const Actor& actor, std::int64_t return_invoice_id,
                              std::int64_t amount) {
  std::optional<std::int64_t> open_id;
  {
    TRY(Stmt st, db.prepare("SELECT id, exchange_credit FROM invoices WHERE device = ?1 AND "
                            "status = 'open'"));
    TRY(st.bind(actor.device));
    TRY(bool row, st.next());
    if (row) {
      // An invoice has room for one return id and one credit, so a second exchange would overwrite
      // the first and lose its value. During create_return this refusal comes after the lines were
      // written, and leaving without a commit is what undoes them.
      if (st.i64(1) > 0) {
        return fail(CoreError::conflict(
            "الفاتورة المفتوحة عليها استبدال بالفعل. ادفعها أو الغيها الأول، وبعدين اعمل المرتجع."));
      }
      open_id = st.i64(0);
    }
  }
  if (!open_id) {
    TRY(open_id, sales::new_invoice(db, actor, sales::InvoiceKind::Sale, sales::InvoiceStatus::Open));
  }
  // The credit is the unrounded refund; rounding to the cash step happens only if it is later
  // released as cash.
  return db.exec("UPDATE invoices SET exchange_return_id = ?1, exchange_credit = ?2 WHERE id = ?3",
                 return_invoice_id, amount, *open_id);
}

Status refund_exchange_as_cash(Db& db, const Actor& actor, std::int64_t return_invoice_id) {
  TRY(auto total, db.one<std::int64_t>("SELECT total FROM invoices WHERE id = ?1", return_invoice_id));
  if (!total) return fail(CoreError::not_found("الفاتورة دي مش موجودة."));
  // Once turned into cash the credit is spent: a second call would pay the
  // refund out twice. (Releases before the release record replaced the
  // return's exchange payment itself.)
  TRY(auto open, db.one<bool>("SELECT EXISTS (SELECT 1 FROM payments WHERE invoice_id = ?1 AND "
                              "method = 'exchange') AND NOT EXISTS (SELECT 1 FROM exchange_releases "
                              "WHERE invoice_id = ?1)",
                              return_invoice_id));
  // Also refuses a return that has no exchange payment at all, since the query asks for such a
  // payment and for no release.
  if (!open.value_or(false)) {
    return fail(CoreError::conflict("قيمة المرتجع ده اترجعت كاش قبل كده."));
  }
  TRY(settings::SalesSettings s, settings::load_sales_settings(db));
  const std::int64_t cash = round_cash(*total, sales::cash_step(s.cash_rounding));
  // The cash leaves the drawer of whoever releases the credit, today; the
  // return stays in the shift and day it was made.
  TRY(std::int64_t shift_id, shifts::ensure_open_shift(db, actor));
  // The difference is kept beside the cash so that the two add up to the return's total: a total
  // of 1230 paid as 1250 is stored with a rounding of -20.
  return db.exec("INSERT INTO exchange_releases (invoice_id, shift_id, amount, rounding, device, "
                 "user_id, user_name, at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                 return_invoice_id, shift_id, cash, *total - cash, actor.device, actor.user_id,
                 actor.user_name, time::now_rfc3339());
}

Result<bool> invoice_has_no_lines(Db& db, std::int64_t invoice_id) {
  // NOT EXISTS yields true for an id without lines, whether or not there is such an invoice.
  TRY(auto none, db.one<bool>(
                     "SELECT NOT EXISTS (SELECT 1 FROM invoice_lines WHERE invoice_id = ?1)",
                     invoice_id));
  return none.value_or(true);
}

Result<std::optional<sales::InvoiceView>> release_exchange(Db& db, const Actor& actor,
                                                           time::Date today) {
  TRY(Tx tx, db.begin());
  std::int64_t open_id = 0, return_id = 0;
  {
    TRY(Stmt st, db.prepare("SELECT id, exchange_return_id FROM invoices WHERE device = ?1 AND "
                            "status = 'open'"));
    TRY(st.bind(actor.device));
    TRY(bool row, st.next());
    // Two cases share this refusal: the device has no open invoice, or its open invoice is not
    // linked to a return.
    if (!row || st.is_null(1)) {
      return fail(CoreError::conflict("مفيش استبدال على الفاتورة المفتوحة."));
    }
    open_id = st.i64(0);
    return_id = st.i64(1);
  }
  // The return id had to be read first, because the update below clears the link. Payout and
  // unlinking sit in one transaction, so the credit cannot be both paid out and still usable on
  // the sale.
  TRY(refund_exchange_as_cash(db, actor, return_id));
  TRY(db.exec("UPDATE invoices SET exchange_return_id = NULL, exchange_credit = 0 WHERE id = ?1",
              open_id));
  // An invoice that existed just to carry the credit has no purpose left and is cancelled; one
  // with lines stays open and is answered without the credit.
  TRY(bool empty, invoice_has_no_lines(db, open_id));
  if (empty) {
    TRY(db.exec("UPDATE invoices SET status = 'cancelled', cancelled_at = ?1, cancel_reason = ?2 "
                "WHERE id = ?3",
                time::now_rfc3339(), "استبدال اترجع فلوسه كاش", open_id));
  }
  TRY(tx.commit());
  if (empty) return std::optional<sales::InvoiceView>();
  TRY(auto view, sales::invoice_view(db, open_id, today));
  return std::optional<sales::InvoiceView>(std::move(view));
}

std::vector<ReturnableLine> returnable_lines(const std::vector<sales::InvoiceLine>& lines) {
  std::vector<ReturnableLine> out;
  out.reserve(lines.size());
  for (const auto& l : lines) {
    ReturnableLine r;
    r.line_id = l.id;
    r.variant_id = l.variant_id;
    r.item_code = l.item_code;
    r.description = l.description;
    r.qty = l.qty;
    r.returned_qty = l.returned_qty;
    r.returnable_qty = l.qty - l.returned_qty;
    r.unit_price = l.unit_price;
    r.net_total = l.net_total;
    // Subtracts the share already refunded instead of computing the rest by itself, so rounding
    // remainders are not lost: a net of 100 for 3 units with 1 returned leaves 100 - 33 = 67. A
    // line with no quantity refunds 0.
    r.refund_remaining =
        l.qty > 0 ? l.net_total - floor_share(l.net_total, l.returned_qty, l.qty) : 0;
    // Fully returned lines stay in the list with a returnable quantity of 0, so the result matches
    // the invoice line for line.
    out.push_back(std::move(r));
  }
  return out;
}

Result<ReturnView> return_view(Db& db, std::int64_t sale_id, time::Date today) {
  ReturnView out;
  TRY(out.invoice, sales::invoice_view(db, sale_id, today));
  // A return is itself an invoice, so the kind is tested as well as the status; this keeps a
  // return from being opened as something to return from.
  if (out.invoice.kind != sales::InvoiceKind::Sale ||
      out.invoice.status != sales::InvoiceStatus::Completed) {
    return fail(CoreError::conflict(std::string(kNotCompletedSale)));
  }
  out.lines = returnable_lines(out.invoice.lines);
  // Every return of this sale, through the reference index: however many
  // returns the shop has made since, none of this sale's is left out.
  TRY(db.each(fmt::format("SELECT {} FROM invoices i WHERE i.reference_invoice_id = ?1 "
                          "AND i.kind = 'return' AND i.status <> 'open' ORDER BY i.number DESC",
                          sales::kSummaryColumns),
              [&](const Stmt& st) { out.returns.push_back(sales::read_summary_row(st)); },
              sale_id));
  return out;
}

}  // namespace tarvo::returns
