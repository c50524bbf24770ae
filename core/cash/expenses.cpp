/*
 * Records, reads, sums and deletes the shop's expenses in one table. Adding collects the field
 * errors first and opens a transaction only when there are none; the expense, any shift opened for
 * it and its audit entry are then written together, and the stored row is read back as the answer.
 * Listing and totals turn Cairo days into the same pair of UTC bounds, so they cover the same
 * rows. Deleting goes through a chain of refusals before it writes.
 */
#include "core/cash/expenses.h"

#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/cash/shifts.h"
#include "core/shop/audit.h"
#include "core/shop/cost_centers.h"
#include "core/shop/rights.h"

namespace tarvo::expenses {
namespace {

namespace chr = std::chrono;

// The order is a contract with expense_row, which reads these columns by index; a column added or
// moved here must be changed there too.
constexpr std::string_view kColumns =
    "id, at, category, amount, source, shift_id, user_name, note, cost_center_id";
constexpr std::string_view kMissing = "المصروف ده مش موجود.";

Expense expense_row(const Stmt& st) {
  return Expense{st.i64(0),  st.text(1), st.text(2), st.i64(3),    st.text(4),
                 st.opt_i64(5), st.text(6), st.text(7), st.opt_i64(8)};
}

struct Bounds {
  std::string from;
  std::string to;
};

// Turns whole Cairo days into a half-open range, from the start of the first day up to but not
// including the start of the day after the last. For 15 January 2026 alone that is 22:00 UTC on
// the 14th to 22:00 UTC on the 15th. A last day of 9999-12-31 is refused, because the day after it
// falls in the year 10000 and a five-digit year would break the text comparison with the stored
// times.
Result<Bounds> period(chr::year_month_day first, chr::year_month_day last) {
  const chr::year_month_day after{chr::sys_days(last) + chr::days(1)};
  if (!first.ok() || !after.ok() || after.year() > chr::year(9999)) {
    return fail(error::validation_field("to", "التاريخ مش مفهوم. اكتبه زي 2026-11-07."));
  }
  return Bounds{time::cairo_day_start_utc(first), time::cairo_day_start_utc(after)};
}

}  // namespace

Result<Expense> add(Db& db, const Actor& actor, const ExpenseInput& in) {
  // The treasury is the owner's cash: paying from it needs the same right as
  // every other treasury move.
  if (in.source == MoneySource::Treasury) {
    TRY(permissions::require(db, actor, Permission::ManageTreasury));
  }

  std::vector<FieldError> fields;
  auto amount = error::collect_field(fields, "amount",
                                     money::parse_amount_field(in.amount, "amount", "المبلغ"));
  // Zero is tested only on an amount that parsed, so a text that was already refused does not get
  // a second message on the same field.
  if (amount && *amount == 0) error::push_field(fields, "amount", "اكتب المبلغ اللي اتدفع.");

  const std::string category = text::clean_name(in.category);
  if (category.empty()) {
    error::push_field(fields, "category", "اختار نوع المصروف أو اكتبه.");
  } else if (text::code_points(category) > 40) {
    error::push_field(fields, "category", "نوع المصروف طويل أوي (40 حرف بالكتير).");
  }

  if (!in.source) {
    error::push_field(fields, "source", "اختار الفلوس اتدفعت منين: من الدرج ولا من الخزنة.");
  }
  if (text::code_points(in.note) > 200) {
    error::push_field(fields, "note", "الملاحظة طويلة أوي (200 حرف بالكتير).");
  }
  TRY(cost_centers::require_active(db, fields, "cost_center_id", in.cost_center_id));

  std::string at;
  // A missing source also enters this branch, so a bad date is reported along with it. For a
  // drawer expense the typed date is ignored, even when it is unreadable.
  if (in.source != MoneySource::Drawer) {
    const std::string_view typed = text::trim(in.date);
    if (!typed.empty()) {
      if (auto d = time::parse_date(typed)) {
        // Noon keeps a dated expense well inside its Cairo day: 2026-01-15 is stored as 10:00 UTC
        // on that date.
        at = time::format_timestamp(time::cairo_day_start(*d) + chr::hours(12));
      } else {
        error::push_field(fields, "date", "التاريخ مش مفهوم. اكتبه زي 2026-11-07.");
      }
    }
  }
  TRY(error::check_fields(fields));
  // Still empty for a drawer expense or a treasury one with a blank date; both take the current
  // time.
  if (at.empty()) at = time::now_rfc3339();

  const std::string note = text::clean_name(in.note);
  // Reading the optionals for source and amount relies on check_fields having returned for an
  // empty one.
  const MoneySource source = *in.source;
  TRY(Tx tx, db.begin());
  std::optional<std::int64_t> shift;
  if (source == MoneySource::Drawer) {
    // Done inside the transaction, so a shift opened just for this expense is not kept if a later
    // step fails.
    TRY(shift, shifts::ensure_open_shift(db, actor));
  }
  TRY(db.exec("INSERT INTO expenses (at, category, amount, source, shift_id, device, user_id, "
              "user_name, note, created_at, cost_center_id) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
              at, category, *amount, money_source_key(source), shift, actor.device,
              actor.user_id, actor.user_name, note, time::now_rfc3339(), in.cost_center_id));
  // Taken before the audit entry is written, since another insert on this connection would change
  // the value.
  const std::int64_t id = db.last_insert_rowid();
  TRY(audit::record(db, actor, "expense.add", "expense", std::to_string(id),
                    nlohmann::json{{"amount", *amount},
                                   {"category", category},
                                   {"source", money_source_key(source)}}));
  TRY(tx.commit());
  return get(db, id);
}

Result<Expense> get(Db& db, std::int64_t id) {
  TRY(Stmt st, db.cached(std::string("SELECT ") + std::string(kColumns) +
                         " FROM expenses WHERE id = ?1"));
  TRY(st.bind(id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kMissing)));
  return expense_row(st);
}

Result<std::vector<Expense>> list(Db& db, chr::year_month_day first, chr::year_month_day last) {
  TRY(Bounds b, period(first, last));
  std::vector<Expense> out;
  TRY(db.each(std::string("SELECT ") + std::string(kColumns) +
                  " FROM expenses WHERE at >= ?1 AND at < ?2 ORDER BY at DESC, id DESC",
              [&](const Stmt& st) { out.push_back(expense_row(st)); }, b.from, b.to));
  return out;
}

Result<std::int64_t> total_between(Db& db, chr::year_month_day first, chr::year_month_day last) {
  TRY(Bounds b, period(first, last));
  // SUM over no rows is null in SQL; COALESCE makes an empty period count as 0.
  TRY(auto total, db.one<std::int64_t>(
                      "SELECT COALESCE(SUM(amount), 0) FROM expenses WHERE at >= ?1 AND at < ?2",
                      b.from, b.to));
  return total.value_or(0);
}

Result<std::int64_t> drawer_total_for_shift(Db& db, std::int64_t shift_id) {
  TRY(auto total, db.one<std::int64_t>("SELECT COALESCE(SUM(amount), 0) FROM expenses "
                                       "WHERE shift_id = ?1 AND source = 'drawer'",
                                       shift_id));
  return total.value_or(0);
}

// Refusals come in a fixed order: not the owner, no such expense, a closed shift, a staff claim
// that points to it. A treasury expense has no shift and skips the closed-shift test.
Status remove(Db& db, const Actor& actor, std::int64_t id) {
  if (actor.role != Role::Owner) return fail(CoreError::permission_denied(Permission::ManageSettings));
  TRY(Expense e, get(db, id));
  if (e.shift_id) {
    // A null closed_at gives an empty optional, which means that the shift is still open and the
    // delete may go on.
    TRY(auto closed, db.one<std::string>("SELECT closed_at FROM shifts WHERE id = ?1", *e.shift_id));
    if (closed) {
      return fail(CoreError::conflict("المصروف ده اتدفع من درج يوم اتقفل خلاص؛ مينفعش يتمسح."));
    }
  }
  // A paid staff claim keeps the id of the expense that paid it; removing
  // the expense would leave the claim paid by nothing.
  TRY(auto claimed,
      db.one<bool>("SELECT EXISTS (SELECT 1 FROM employee_requests WHERE expense_id = ?1)", id));
  if (claimed.value_or(false)) {
    return fail(CoreError::conflict(
        "المصروف ده اتصرف بيه طلب مصروف لموظف، فمينفعش يتمسح. لو فيه غلط، سجّل مصروف بالفرق."));
  }
  TRY(Tx tx, db.begin());
  if (auto del = db.exec("DELETE FROM expenses WHERE id = ?1", id); !del) {
    // Catches a reference from some other table, so the user gets a conflict to read instead of a
    // database error; other failures are passed on unchanged.
    if (is_foreign_key_violation(del.error())) {
      return fail(CoreError::conflict("المصروف ده مربوط بحاجة تانية في البرنامج، فمينفعش يتمسح."));
    }
    return fail(std::move(del).error());
  }
  TRY(audit::record(db, actor, "expense.delete", "expense", std::to_string(id),
                    nlohmann::json{{"amount", e.amount}, {"category", e.category}}));
  return tx.commit();
}

}  // namespace tarvo::expenses
