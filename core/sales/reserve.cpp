// Taking a held invoice back onto a till, reservations with a deposit and
// cancellations with the deposit refunded or kept.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/cash/shifts.h"
#include "core/sales/returns.h"
#include "core/sales/sales.h"
#include "core/shop/audit.h"

namespace tarvo::sales {

using json = nlohmann::json;

namespace {


// Adds one row for each deposit movement, stamped with the shift, device and user of whoever acts
// now. The callers pass "received", "refunded" or "kept" and run it inside their own transaction,
// so the row and the invoice change are committed together.
Status insert_deposit(Db& db, const Actor& actor, std::int64_t invoice_id, std::string_view kind,
                      std::int64_t amount, std::int64_t shift) {
  TRY(Stmt st, db.cached("INSERT INTO deposits (invoice_id, kind, amount, shift_id, device, "
                         "user_id, user_name, at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  TRY(st.bind(invoice_id, kind, amount, shift, actor.device, actor.user_id, actor.user_name,
              time::now_rfc3339()));
  return st.run();
}

}  // namespace

// Opens no transaction itself: both callers hold one, so the cash refund and the cleared link
// stand or fall together.
Status remove_exchange_credit(Db& db, const Actor& actor, std::int64_t invoice_id) {
  TRY(auto ret, db.one<std::int64_t>("SELECT exchange_return_id FROM invoices WHERE id = ?1",
                                     invoice_id));
  // No linked return means no credit to give back, so the call does nothing. This also makes a
  // second call harmless, since the update below clears the link.
  if (!ret) return {};
  // The customer's credit is not dropped with the invoice: it goes back as
  // cash from the drawer of whoever drops it.
  TRY(returns::refund_exchange_as_cash(db, actor, *ret));
  return db.exec("UPDATE invoices SET exchange_return_id = NULL, exchange_credit = 0 WHERE id = ?1",
                 invoice_id);
}

// Puts a held invoice on the actor's till. An invoice already open there is first held or
// cancelled, so the till does not end up with two.
Result<InvoiceView> resume_held(Db& db, const Actor& actor, std::int64_t invoice_id,
                                time::Date today) {
  // The transaction starts before the status is read, so the check for "held" and the change to
  // "open" belong to one unit.
  TRY(Tx tx, db.begin());
  TRY(auto status, db.one<std::string>("SELECT status FROM invoices WHERE id = ?1", invoice_id));
  if (!status) return fail(CoreError::not_found(std::string(kNoInvoice)));
  if (*status != "held") {
    return fail(CoreError::conflict("الفاتورة دي مش متعلّقة. يمكن حد رجّعها على جهاز تاني."));
  }
  TRY(auto current, open_invoice_id(db, actor.device));
  if (current) {
    TRY(auto credit, db.one<std::int64_t>("SELECT exchange_credit FROM invoices WHERE id = ?1",
                                          *current));
    TRY(bool lines, invoice_has_lines(db, *current));
    // An invoice with no lines is still worth keeping if it carries exchange credit: 0 lines and a
    // credit of 5000 is held, 0 lines and no credit is cancelled.
    if (lines || credit.value_or(0) > 0) {
      TRY(db.exec("UPDATE invoices SET status = 'held' WHERE id = ?1", *current));
    } else {
      // The credit is 0 in this branch, but a return may still be linked, so the link is cleared
      // before the invoice is cancelled.
      TRY(remove_exchange_credit(db, actor, *current));
      TRY(db.exec("UPDATE invoices SET status = 'cancelled', cancelled_at = ?1, cancel_reason = ?2 "
                  "WHERE id = ?3",
                  time::now_rfc3339(), "فاتورة فاضية اتقفلت لما اترجّعت فاتورة متعلّقة", *current));
    }
  }
  // The device is rewritten as well as the status, because the invoice may have been held on
  // another till and cancel_invoice accepts an open invoice only from its own device.
  TRY(db.exec("UPDATE invoices SET status = 'open', device = ?1 WHERE id = ?2", actor.device,
              invoice_id));
  TRY(tx.commit());
  return invoice_view(db, invoice_id, today);
}

// Takes a deposit on the till's open invoice and parks it as held. Input problems are gathered and
// returned together, before anything is written.
Result<InvoiceSummary> reserve_with_deposit(Db& db, const Actor& actor,
                                            std::string_view deposit_text, time::Date today) {
  TRY(auto open, open_invoice_id(db, actor.device));
  if (!open) return fail(CoreError::conflict(std::string(kNoOpen)));
  TRY(InvoiceView v, invoice_view(db, *open, today));

  std::vector<FieldError> fields;
  if (v.lines.empty()) error::push_field(fields, "deposit", "الفاتورة فاضية، مفيش حاجة تتحجز.");
  // Either a chosen customer or a typed name will do; a name of spaces alone counts as missing.
  if (!v.customer_id && text::trim(v.customer_name).empty()) {
    error::push_field(fields, "customer",
                      "الحجز لازم يكون باسم عميل. اختار العميل أو اكتب اسمه الأول.");
  }
  auto amount = error::collect_field(fields, "deposit",
                                     money::parse_amount_field(deposit_text, "deposit", "العربون"));
  // The limit counts earlier deposits and exchange credit. With a total of 1000, a deposit of 200
  // and a credit of 100, 700 is accepted and 701 is refused.
  if (amount) {
    if (*amount == 0) {
      error::push_field(fields, "deposit", "اكتب العربون اللي العميل دفعه.");
    } else if (*amount + v.deposit + v.exchange_credit > v.total) {
      error::push_field(fields, "deposit",
                        fmt::format("العربون أكبر من الباقي على الفاتورة ({} ج.م).",
                                    money::format_plain(v.total - v.deposit - v.exchange_credit)));
    }
  }
  // Must stay ahead of the writes: the code below dereferences amount, which is empty when the
  // text did not parse.
  TRY(error::check_fields(fields));

  TRY(Tx tx, db.begin());
  TRY(std::int64_t shift, shifts::ensure_open_shift(db, actor));
  // Adds to the deposit instead of replacing it, since a reserved invoice can be resumed and
  // reserved again: 200 and then 100 leaves 300, with a deposits row for each.
  TRY(db.exec("UPDATE invoices SET deposit = deposit + ?1, status = 'held' WHERE id = ?2", *amount,
              v.id));
  TRY(insert_deposit(db, actor, v.id, "received", *amount, shift));
  // The audit entry holds this payment alone, not the accumulated deposit.
  TRY(audit::record(db, actor, "sale.reserved", "invoice", std::to_string(v.number),
                    json{{"deposit", *amount}, {"total", v.total}}));
  TRY(tx.commit());
  return invoice_summary(db, v.id);
}

// Cancels a held invoice, or the open one of the actor's own till. The checks and the approval
// come first; the refund, deposit row, status, request key and audit entry then share one
// transaction.
Result<InvoiceSummary> cancel_invoice(Db& db, const Actor& actor, std::int64_t invoice_id,
                                      std::string_view reason, std::optional<std::string_view> pin,
                                      std::optional<std::string_view> request_key,
                                      std::optional<DepositAction> deposit_action) {
  // Comes before the status check so that a repeated request gets the summary again; otherwise it
  // would find the invoice already cancelled and answer with a conflict.
  TRY(auto known, check_request_key(db, actor, request_key, "cancel", invoice_id));
  if (known) return invoice_summary(db, *known);

  std::int64_t number = 0, total = 0, deposit = 0;
  std::string status, device;
  {
    // The inner block ends the statement's life once the row is copied out, ahead of the later
    // queries and writes.
    TRY(Stmt st, db.cached("SELECT number, status, device, total, deposit FROM invoices WHERE id = ?1"));
    TRY(st.bind(invoice_id));
    TRY(bool row, st.next());
    if (!row) return fail(CoreError::not_found(std::string(kNoInvoice)));
    number = st.i64(0);
    status = st.text(1);
    device = st.text(2);
    total = st.i64(3);
    deposit = st.i64(4);
  }
  // The choice is demanded only when there is a deposit. This also guards the dereference of
  // deposit_action further down.
  if (deposit > 0 && !deposit_action) {
    return fail(error::validation_field(
        "deposit_action",
        "الفاتورة دي محجوزة بعربون: اختار ترجّعه للعميل كاش ولا المحل يحتفظ بيه."));
  }
  // A held invoice can be cancelled from any device, an open one only from the device that has it.
  // Other statuses are refused.
  if (!(status == "held" || (status == "open" && device == actor.device))) {
    return fail(CoreError::conflict("الفاتورة دي اتقفلت بالفعل، مينفعش تتلغي. اعمل مرتجع بدالها."));
  }
  // Counts code points, not bytes, because an Arabic letter takes two bytes in UTF-8. The count is
  // taken before the text is cleaned, so surrounding spaces use up the limit too.
  if (text::code_points(reason) > 200) {
    return fail(error::validation_field("reason", "السبب طويل أوي (200 حرف بالكتير)."));
  }
  std::optional<overrides::Approval> approval;
  TRY(bool lines, invoice_has_lines(db, invoice_id));
  // An invoice without lines needs no approval, and approval then stays empty.
  if (lines) {
    TRY(approval, overrides::authorize(db, actor, permissions::Permission::DeleteScannedLine, false,
                                       pin, fmt::format("إلغاء الفاتورة رقم {}", number)));
  }
  const std::string trimmed = text::clean(reason);

  TRY(Tx tx, db.begin());
  TRY(remove_exchange_credit(db, actor, invoice_id));
  // The whole deposit is refunded or kept, never a part. The row goes to the shift of whoever
  // cancels, which need not be the shift that received the money.
  if (deposit > 0) {
    TRY(std::int64_t shift, shifts::ensure_open_shift(db, actor));
    TRY(insert_deposit(db, actor, invoice_id,
                       *deposit_action == DepositAction::Refund ? "refunded" : "kept", deposit,
                       shift));
  }
  TRY(db.exec("UPDATE invoices SET status = 'cancelled', cancelled_at = ?1, cancel_reason = ?2, "
              "cancelled_by = ?3, cancelled_by_name = ?4 WHERE id = ?5",
              time::now_rfc3339(), trimmed, actor.user_id, actor.user_name, invoice_id));
  // Stored in the same transaction, so a key is not remembered for a cancellation that failed.
  TRY(store_request_key(db, actor, request_key, "cancel", invoice_id));
  // deposit_action is written as null when the caller gave none, so the entry has the same keys
  // either way.
  json details = {{"deposit", deposit},
                  {"deposit_action", deposit_action ? json(*deposit_action == DepositAction::Refund
                                                               ? "refund"
                                                               : "keep")
                                                    : json(nullptr)},
                  {"reason", trimmed},
                  {"total", total}};
  if (approval) details = overrides::with_approval(*approval, details);
  TRY(audit::record(db, actor, "sale.cancelled", "invoice", std::to_string(number), details));
  TRY(tx.commit());
  return invoice_summary(db, invoice_id);
}

}  // namespace tarvo::sales
