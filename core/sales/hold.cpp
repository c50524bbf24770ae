// Held, reserved and cancelled invoices: setting the device's open invoice
// aside, taking a held one back onto any till, reservations with a deposit
// and cancellations.

#include <fmt/format.h>

#include "core/sales/sales.h"

namespace tarvo::sales {

namespace {


}  // namespace

Result<InvoiceSummary> hold_current(Db& db, const Actor& actor) {
  TRY(auto open, open_invoice_id(db, actor.device));
  if (!open) return fail(CoreError::conflict(std::string(kNoOpen)));
  TRY(bool lines, invoice_has_lines(db, *open));
  if (!lines) return fail(CoreError::conflict("الفاتورة فاضية، مفيش حاجة تتعلّق."));
  TRY(db.exec("UPDATE invoices SET status = 'held' WHERE id = ?1", *open));
  return invoice_summary(db, *open);
}

Result<std::optional<InvoiceSummary>> park_open_invoice(Db& db, const Actor& actor) {
  TRY(auto open, open_invoice_id(db, actor.device));
  if (!open) return std::optional<InvoiceSummary>();
  TRY(bool lines, invoice_has_lines(db, *open));
  if (!lines) return std::optional<InvoiceSummary>();
  TRY(db.exec("UPDATE invoices SET status = 'held' WHERE id = ?1", *open));
  TRY(InvoiceSummary s, invoice_summary(db, *open));
  return std::optional<InvoiceSummary>(std::move(s));
}

Result<std::vector<InvoiceSummary>> list_held(Db& db) {
  std::vector<InvoiceSummary> out;
  TRY(db.each(fmt::format("SELECT {} FROM invoices i WHERE i.status = 'held' ORDER BY i.number",
                          kSummaryColumns),
              [&](const Stmt& st) { out.push_back(read_summary_row(st)); }));
  return out;
}

}  // namespace tarvo::sales
