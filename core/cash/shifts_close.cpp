// Counting the drawer: the handover between holders and the close of the
// shift, each in one transaction with its audit entry and treasury move.
#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/cash/shifts.h"
#include "core/cash/treasury.h"
#include "core/shop/audit.h"
#include "core/shop/settings.h"

namespace tarvo::shifts {
namespace {

constexpr std::string_view kCountedLabel = "الفلوس اللي عدّيتها في الدرج";

CoreError overflow() { return CoreError::internal("money overflow"); }

Result<std::int64_t> difference(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return fail(overflow());
  return r;
}

}  // namespace

// expected_cash and counted_cash run from the shift's opening, so an earlier holder's difference
// is still in them and is taken out here. Expected 1000, counted 990 gives -10 at the first count;
// expected 1500, counted 1490 at the next is again -10, less the earlier -10, so the second
// holder's variance is 0.
Result<DrawerCount> record_drawer_count(Db& db, const Actor& actor, std::int64_t shift_id,
                                        std::string_view kind, const Holder& holder,
                                        std::int64_t expected_cash, std::int64_t counted_cash) {
  // Must run before the INSERT, or the newest row would be this count itself. With no earlier
  // count the previous difference is taken as 0.
  TRY(auto previous, db.one<std::int64_t>("SELECT counted_cash - expected_cash FROM drawer_counts "
                                          "WHERE shift_id = ?1 ORDER BY id DESC LIMIT 1",
                                          shift_id));
  TRY(std::int64_t diff, difference(counted_cash, expected_cash));
  TRY(std::int64_t variance, difference(diff, previous.value_or(0)));
  TRY(db.exec("INSERT INTO drawer_counts (shift_id, kind, at, holder_id, holder_name, counted_by_id, "
              "counted_by_name, expected_cash, counted_cash, variance) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
              shift_id, kind, time::now_rfc3339(), holder.id, holder.name.value_or(""),
              actor.user_id, actor.user_name, expected_cash, counted_cash, variance));
  const std::int64_t id = db.last_insert_rowid();
  // The row is read back so the caller gets what was stored, in the same form the summary lists.
  TRY(auto counts, list_drawer_counts(db, shift_id));
  for (auto& c : counts) {
    if (c.id == id) return std::move(c);
  }
  return fail(CoreError::internal("drawer count " + std::to_string(id) + " is missing"));
}

// Leaves the shift open with no holder, the state in which claim_drawer gives the drawer to the
// next user who moves its money.
Status release_drawer(Db& db, std::int64_t shift_id) {
  return db.exec("UPDATE shifts SET holder_id = NULL, holder_name = NULL WHERE id = ?1", shift_id);
}

// An open invoice without lines gives false, so it does not keep a shift from closing.
Result<bool> open_invoice_has_lines(Db& db, std::string_view device) {
  TRY(auto has, db.one<bool>("SELECT EXISTS (SELECT 1 FROM invoice_lines l JOIN invoices i "
                             "ON i.id = l.invoice_id WHERE i.device = ?1 AND i.status = 'open')",
                             device));
  return has.value_or(false);
}

Result<DrawerCount> handover_drawer(Db& db, const Actor& actor, const HandoverInput& in) {
  std::vector<FieldError> fields;
  auto counted = error::collect_field(
      fields, "counted_cash", money::parse_amount_field(in.counted_cash, "counted_cash", kCountedLabel));
  TRY(error::check_fields(fields));

  TRY(Tx tx, db.begin());
  TRY(auto sales, settings::load_sales_settings(db));
  if (!sales.drawer_handover) {
    return fail(CoreError::conflict("تسليم الدرج مش متشغّل. صاحب المحل يشغّله من الإعدادات ← البيع."));
  }
  TRY(auto open, open_shift_of_device(db, actor.device));
  if (!open) return fail(CoreError::conflict("مفيش وردية مفتوحة على الجهاز ده، مفيش درج يتسلّم."));
  TRY(Holder holder, drawer_holder(db, open->id));
  if (!holder.id) return fail(CoreError::conflict("الدرج اتسلّم بالفعل ومحدش استلمه لسه."));
  // From here the name has a value, which the dereference for the audit entry relies on.
  holder.name = holder.name.value_or("");
  TRY(DaySummary summary, compute_day_summary(db, open->id));
  // The variance goes to the holder, while the actor is written as the one who counted; the two
  // may differ.
  TRY(DrawerCount count, record_drawer_count(db, actor, open->id, "handover", holder,
                                             summary.expected_cash, *counted));
  TRY(release_drawer(db, open->id));
  TRY(audit::record(db, actor, "shift.handover", "shift", std::to_string(open->id),
                    nlohmann::json{{"holder", *holder.name},
                                   {"expected_cash", summary.expected_cash},
                                   {"counted_cash", *counted},
                                   {"variance", count.variance}}));
  TRY(tx.commit());
  return count;
}

// The order matters: the close count is written first, then the summary is computed, then the row
// gets closed_at, after which open_shift_of_device no longer finds it. A failure before the commit
// leaves the shift open.
Result<ShiftWithSummary> close_shift(Db& db, const Actor& actor, const CloseInput& in) {
  std::vector<FieldError> fields;
  auto counted = error::collect_field(
      fields, "counted_cash", money::parse_amount_field(in.counted_cash, "counted_cash", kCountedLabel));
  // Counted in code points, not bytes: an Arabic letter takes two bytes in UTF-8, so a byte limit
  // would allow about half as many.
  error::require(fields, text::code_points(in.note) <= 500, "note",
                 "الملاحظة طويلة أوي (500 حرف بالكتير).");
  TRY(error::check_fields(fields));

  std::int64_t shift_id = 0;
  DaySummary summary;
  {
    TRY(Tx tx, db.begin());
    TRY(auto open, open_shift_of_device(db, actor.device));
    if (!open) return fail(CoreError::conflict("مفيش وردية مفتوحة على الجهاز ده."));
    shift_id = open->id;
    TRY(auto number, db.one<std::int64_t>(
                         "SELECT number FROM invoices WHERE device = ?1 AND status = 'open'", actor.device));
    if (number) {
      TRY(bool has_lines, open_invoice_has_lines(db, actor.device));
      if (has_lines) {
        return fail(CoreError::conflict("فيه فاتورة مفتوحة (رقم " + std::to_string(*number) +
                                        "). ادفعها أو علّقها أو الغيها الأول، وبعدين اقفل اليوم."));
      }
    }
    TRY(auto sales, settings::load_sales_settings(db));
    if (sales.drawer_handover) {
      TRY(Holder holder, drawer_holder(db, shift_id));
      // After a handover the drawer may not have been received yet; the closing user then stands
      // in as holder and takes the variance of that stretch.
      if (holder.id) holder.name = holder.name.value_or("");
      else holder = Holder{actor.user_id, actor.user_name};
      TRY(DaySummary before, compute_day_summary(db, shift_id));
      TRY(record_drawer_count(db, actor, shift_id, "close", holder, before.expected_cash, *counted));
    }
    // Computed after the close count so that count is among its figures.
    TRY(summary, compute_day_summary(db, shift_id));
    // This is the difference over the whole shift, unlike the count's variance, which covers one
    // stretch: after -10 and then 0 for two holders, the shift's own variance is -10.
    TRY(std::int64_t variance, difference(*counted, summary.expected_cash));
    // The summary is frozen as JSON here and shift_summary reads that text afterwards, so later
    // changes to invoices do not alter a closed shift's figures.
    TRY(db.exec("UPDATE shifts SET closed_at = ?1, closed_by = ?2, expected_cash = ?3, counted_cash = ?4, "
                "variance = ?5, cash_rounding = ?6, summary = ?7, note = ?8 WHERE id = ?9",
                time::now_rfc3339(), actor.user_name, summary.expected_cash, *counted, variance,
                summary.cash_rounding, summary_to_json(summary), text::clean(in.note),
                shift_id));
    TRY(audit::record(db, actor, "shift.closed", "shift", std::to_string(shift_id),
                      nlohmann::json{{"expected_cash", summary.expected_cash},
                                     {"counted_cash", *counted},
                                     {"variance", variance}}));
    TRY(treasury::record_drawer_in(db, actor, shift_id, *counted));
    TRY(tx.commit());
  }
  // Read again after the commit so the returned shift carries its closing values; the copy read at
  // the start lacks them.
  TRY(DrawerShift shift, shift_by_id(db, shift_id));
  return ShiftWithSummary{std::move(shift), std::move(summary)};
}

}  // namespace tarvo::shifts
