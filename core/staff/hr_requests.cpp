// Employee requests (leave, advances, expense claims, overtime), the leave
// balance, cash repayments of advances and the employee profile.
#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/permissions.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/cash/expenses.h"
#include "core/cash/shifts.h"
#include "core/shop/audit.h"
#include "core/shop/settings.h"
#include "core/staff/hr.h"
#include "core/store/columns.h"

namespace tarvo::hr {

namespace {

using nlohmann::json;
using permissions::Permission;

// read_request reads these columns by position, from 0 (r.id) to 20 (r.paid_at), so a column added
// or moved here must move there too. The trailing space lets callers append their own WHERE.
constexpr std::string_view kRequestColumns =
    "SELECT r.id, r.employee_id, e.name, r.kind, r.status, r.leave_type, r.from_date, "
    "r.to_date, r.days, r.amount, r.installments, r.minutes, r.category, r.reason, "
    "r.created_by, r.created_at, r.decided_by, r.decided_at, r.decision_note, r.paid_source, "
    "r.paid_at FROM employee_requests r JOIN employees e ON e.id = r.employee_id ";

Result<EmployeeRequest> read_request(const Stmt& st) {
  EmployeeRequest q;
  TRY(q.id, columns::i64(st, 0));
  TRY(q.employee_id, columns::i64(st, 1));
  TRY(q.employee_name, columns::text(st, 2));
  TRY(q.kind, columns::text(st, 3));
  TRY(q.status, columns::text(st, 4));
  TRY(q.leave_type, columns::opt_text(st, 5));
  TRY(q.from_date, columns::opt_text(st, 6));
  TRY(q.to_date, columns::opt_text(st, 7));
  TRY(q.days, columns::i64(st, 8));
  TRY(q.amount, columns::i64(st, 9));
  TRY(q.installments, columns::i64(st, 10));
  TRY(q.minutes, columns::i64(st, 11));
  TRY(q.category, columns::text(st, 12));
  TRY(q.reason, columns::text(st, 13));
  TRY(q.created_by, columns::text(st, 14));
  TRY(q.created_at, columns::text(st, 15));
  TRY(q.decided_by, columns::opt_text(st, 16));
  TRY(q.decided_at, columns::opt_text(st, 17));
  TRY(q.decision_note, columns::text(st, 18));
  TRY(q.paid_source, columns::opt_text(st, 19));
  TRY(q.paid_at, columns::opt_text(st, 20));
  return q;
}

// The employee's own linked user needs no permission.
Status require_own_or_hr(Db& db, const Actor& actor, const Employee& e) {
  // An employee without a linked user can't match here, so the answer then rests on require_hr.
  if (e.user_id && *e.user_id == actor.user_id) return {};
  return require_hr(db, actor);
}

// A leave counts wholly in the year of its first day.
std::int32_t leave_year(const std::optional<std::string>& from, Date today) {
  // Takes the first four characters, so "2026-01-03" gives 2026. A missing, short or non-numeric
  // date falls back to the year of today.
  if (from && from->size() >= 4)
    if (auto y = settings::parse_integer_text(std::string_view(*from).substr(0, 4)); y && *y >= 0)
      return static_cast<std::int32_t>(*y);
  return static_cast<int>(today.year());
}

}  // namespace

// Works in whole numbers, without floating point: the part before the first dot is hours, the part
// after it must be a known quarter. "1.5" gives 1 * 60 + 30 = 90. An empty result means refused
// text, which create_request turns into a field error.
std::optional<std::int64_t> overtime_minutes(std::string_view typed) {
  // whole and frac are views into this string, so it has to stay a named local.
  const std::string t = text::normalize_digits(text::trim(typed));
  const auto dot = t.find('.');
  const std::string_view whole = std::string_view(t).substr(0, dot);
  const std::string_view frac =
      dot == std::string::npos ? std::string_view() : std::string_view(t).substr(dot + 1);
  // Hours carry no sign: a "+" or "-" is refused before anything is multiplied.
  std::int64_t hours = 0;
  if (!whole.empty()) {
    // Two digits keep hours at 99 or less, so the multiplication below can't overflow however much
    // was typed. An empty whole part counts as 0 hours, which lets ".75" become 45.
    if (whole.size() > 2) return std::nullopt;
    for (char c : whole)
      if (c < '0' || c > '9') return std::nullopt;
    std::from_chars(whole.data(), whole.data() + whole.size(), hours);
  }
  std::int64_t extra = 0;
  if (frac.empty() || frac == "0" || frac == "00") extra = 0;
  else if (frac == "25") extra = 15;
  else if (frac == "5" || frac == "50") extra = 30;
  else if (frac == "75") extra = 45;
  else return std::nullopt;
  const std::int64_t minutes = hours * 60 + extra;
  // The sum is checked, not the hours: "12" passes with 720, while "12.25" makes 735 and is
  // refused. Blank text arrives here as 0 and fails the lower bound.
  if (minutes < 1 || minutes > 720) return std::nullopt;
  return minutes;
}

Result<EmployeeRequest> get_request(Db& db, std::int64_t id) {
  std::optional<EmployeeRequest> out;
  TRY(db.each(
      std::string(kRequestColumns) + "WHERE r.id = ?1",
      [&](const Stmt& st) -> Status {
        TRY(out, read_request(st));
        return {};
      },
      id));
  if (!out) return fail(CoreError::not_found(std::string(kRequestNotFound)));
  return std::move(*out);
}

Result<std::vector<EmployeeRequest>> list_requests(Db& db, const Actor& actor,
                                                   const RequestFilter& filter) {
  // With an employee given, the linked user may list the own requests; without one the list spans
  // the whole staff and needs the HR right.
  if (filter.employee_id) {
    TRY(auto e, get_employee(db, *filter.employee_id));
    TRY(require_own_or_hr(db, actor, e));
  } else {
    TRY(require_hr(db, actor));
  }
  std::vector<EmployeeRequest> out;
  // An empty kind or status and a null employee each switch their condition off. The comparison
  // with 'pending' is 1 or 0 in SQLite, so sorting it downwards puts waiting requests first, and
  // the limit cuts old decided ones before it reaches them.
  TRY(db.each(
      std::string(kRequestColumns) +
          "WHERE (?1 = '' OR r.kind = ?1) AND (?2 = '' OR r.status = ?2) AND "
          "(?3 IS NULL OR r.employee_id = ?3) ORDER BY r.status = 'pending' DESC, r.id DESC "
          "LIMIT 500",
      [&](const Stmt& st) -> Status {
        TRY(auto q, read_request(st));
        out.push_back(std::move(q));
        return {};
      },
      filter.kind, filter.status, filter.employee_id));
  return out;
}

// Adds up the stored days on each call; no running balance is kept. Approved annual days lower
// left, pending ones are reported beside it, and sick or unpaid leave doesn't touch it. With 21
// days, 15 approved and 4 pending, left is 6.
Result<LeaveBalance> leave_balance(Db& db, const Employee& e, std::int32_t year) {
  LeaveBalance b;
  b.year = year;
  // Bound as text because substr returns text, and SQLite would not find that equal to a bound
  // integer.
  const std::string y = std::to_string(year);
  auto sum = [&](std::string_view type, std::string_view status) -> Result<std::int64_t> {
    TRY(auto v, db.one<std::int64_t>(
                    "SELECT COALESCE(SUM(days), 0) FROM employee_requests WHERE employee_id = ?1 "
                    "AND kind = 'leave' AND leave_type = ?2 AND status = ?3 "
                    "AND substr(from_date, 1, 4) = ?4",
                    e.id, type, status, y));
    return v.value_or(0);
  };
  TRY(b.annual_used, sum("annual", "approved"));
  TRY(b.annual_pending, sum("annual", "pending"));
  TRY(b.sick, sum("sick", "approved"));
  TRY(b.unpaid, sum("unpaid", "approved"));
  b.entitlement = e.annual_leave_days;
  b.left = b.entitlement - b.annual_used;
  return b;
}

// Gathers field errors from the whole form and reports them together at check_fields, before
// anything is written. Input that doesn't belong to the kind is ignored and the defaults are
// stored. Leave days are counted once here, so a later change of the week schedule doesn't alter
// them.
Result<EmployeeRequest> create_request(Db& db, const Actor& actor, const RequestInput& in,
                                       Date today) {
  Employee e;
  if (in.employee_id) {
    TRY(e, get_employee(db, *in.employee_id));
    TRY(require_own_or_hr(db, actor, e));
  } else {
    TRY(auto own, employee_of_user(db, actor));
    if (!own)
      return fail(CoreError::conflict("حسابك مش مربوط بموظف. اطلب من صاحب المحل يربطه."));
    e = std::move(*own);
  }
  if (e.status == "left") return fail(CoreError::conflict("الموظف ده ساب الشغل."));

  std::vector<FieldError> errors;
  const std::string& kind = in.kind;
  const bool known =
      kind == "leave" || kind == "advance" || kind == "expense" || kind == "overtime";
  if (!known) error::push_field(errors, "kind", "اختار نوع الطلب.");
  const std::string reason(text::trim(in.reason));
  // Counted in characters, since an Arabic letter takes two bytes in UTF-8.
  if (text::code_points(reason) > 300)
    error::push_field(errors, "reason", "السبب طويل أوي (300 حرف بالكتير).");

  std::optional<std::string> leave_type, from_date, to_date;
  std::int64_t days = 0, amount = 0, installments = 1, minutes = 0;
  std::string category;
  if (kind == "overtime") {
    // date_field records its own error and returns nothing for a bad date. Today itself is
    // accepted, and a single day of overtime fills both from_date and to_date.
    if (auto day = date_field(errors, "from_date", in.from_date, "اليوم")) {
      if (*day > today) error::push_field(errors, "from_date", "الإضافي بيتسجل بعد ما يتعمل.");
      from_date = to_date = time::format_date(*day);
    }
    if (auto m = overtime_minutes(in.hours)) minutes = *m;
    else error::push_field(errors, "hours", "اكتب عدد الساعات (زي 2 أو 1.5)، 12 بالكتير.");
  } else if (kind == "advance" || kind == "expense") {
    // Zero parses as a valid amount, so it needs its own refusal. Amounts are kept in hundredths:
    // "500" becomes 50000.
    if (auto a = error::collect_field(errors, "amount",
                                      money::parse_amount_field(in.amount, "amount", "المبلغ"))) {
      if (*a == 0) error::push_field(errors, "amount", "اكتب المبلغ.");
      amount = *a;
    }
    if (kind == "advance") {
      const std::string t = text::normalize_digits(text::trim(in.installments));
      if (!t.empty()) {
        const auto n = settings::parse_integer_text(t);
        if (n && *n >= 1 && *n <= 24) installments = *n;
        else error::push_field(errors, "installments", "عدد الأقساط من 1 لـ 24 شهر.");
      }
    } else {
      // pay_request passes the category and the reason on to the expense it creates, so a claim
      // needs both.
      category = text::clean_name(in.category);
      if (category.empty()) error::push_field(errors, "category", "اختار نوع المصروف.");
      if (reason.empty()) error::push_field(errors, "reason", "اكتب اتصرفت في إيه.");
    }
  } else if (kind == "leave") {
    // An invalid type leaves leave_type empty, which equals no string, so the balance check below
    // is skipped for it.
    if (in.leave_type == "annual" || in.leave_type == "sick" || in.leave_type == "unpaid")
      leave_type = in.leave_type;
    else error::push_field(errors, "leave_type", "اختار نوع الإجازة.");
    const auto first = date_field(errors, "from_date", in.from_date, "أول يوم");
    const auto last = date_field(errors, "to_date", in.to_date, "آخر يوم");
    if (first && last) {
      // This is the distance between the dates, not a count of days: 0 is a one-day leave, and 91,
      // the longest accepted, covers 92 calendar days.
      const auto span = (std::chrono::sys_days(*last) - std::chrono::sys_days(*first)).count();
      if (span < 0) {
        error::push_field(errors, "to_date", "آخر يوم لازم يكون بعد أول يوم أو نفسه.");
      } else {
        if (span >= 92)
          error::push_field(errors, "to_date",
                            "الإجازة طويلة أوي (3 شهور بالكتير في الطلب الواحد).");
        TRY(auto week, load_week_schedule(db, e.id));
        days = count_working_days(week, *first, *last);
        if (days == 0) error::push_field(errors, "to_date", "الفترة دي كلها أيام راحة للموظف.");
        if (leave_type == "annual") {
          // Pending days are subtracted too, or several open requests could each claim the same
          // remaining days. With 6 left and 4 pending, 3 days are refused and 2 pass.
          TRY(auto b, leave_balance(db, e, static_cast<int>(first->year())));
          if (days > b.left - b.annual_pending)
            error::push_field(errors, "to_date",
                              fmt::format("رصيد الإجازات السنوي مش كفاية: فاضل {} يوم (والمستني "
                                          "موافقة {}).",
                                          text::grouped(b.left), text::grouped(static_cast<std::int64_t>(b.annual_pending))));
        }
        // The fixed-width ISO form makes the text comparison below order by date. Both ends are
        // inclusive: 8 to 10 January collides with 3 to 8 January. Rejected and cancelled leave
        // doesn't block.
        from_date = time::format_date(*first);
        to_date = time::format_date(*last);
        // Days already asked for would count twice against the balance.
        TRY(auto overlap,
            db.one<std::int64_t>("SELECT id FROM employee_requests WHERE employee_id = ?1 AND "
                                 "kind = 'leave' AND status IN ('pending', 'approved') AND "
                                 "from_date <= ?3 AND to_date >= ?2 LIMIT 1",
                                 e.id, *from_date, *to_date));
        if (overlap)
          error::push_field(errors, "from_date", "فيه إجازة تانية متسجلة في نفس الأيام دي.");
      }
    }
  }
  TRY(error::check_fields(errors));

  TRY(auto tx, db.begin());
  TRY(db.exec("INSERT INTO employee_requests (employee_id, kind, status, leave_type, from_date, "
              "to_date, days, amount, installments, minutes, category, reason, created_by, "
              "created_at) VALUES (?1, ?2, 'pending', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
              "?13)",
              e.id, kind, leave_type, from_date, to_date, days, amount, installments, minutes,
              category, reason, actor.user_name, time::now_rfc3339()));
  // Must be read before audit::record, which inserts a row of its own and would change the last
  // id.
  const auto id = db.last_insert_rowid();
  TRY(audit::record(db, actor, "employee_request.add", "employee_request", std::to_string(id),
                    json{{"employee", e.name}, {"kind", kind}}));
  TRY(tx.commit());
  return get_request(db, id);
}

// Accepts a pending request and nothing else, so a decision can't be changed through here.
// Approval moves no money; an advance or a claim then waits for pay_request.
Result<EmployeeRequest> decide_request(Db& db, const Actor& actor, std::int64_t id,
                                       const DecisionInput& in) {
  TRY(require_hr(db, actor));
  TRY(auto q, get_request(db, id));
  if (q.status != "pending") return fail(CoreError::conflict("الطلب ده اتقرر فيه قبل كده."));
  std::vector<FieldError> errors;
  const std::string note(text::trim(in.note));
  if (text::code_points(in.note) > 200)
    error::push_field(errors, "note", "الملاحظة طويلة أوي (200 حرف بالكتير).");
  if (!in.approve && note.empty())
    error::push_field(errors, "note", "اكتب سبب الرفض عشان الموظف يعرف.");
  TRY(error::check_fields(errors));
  // Checked again because other leave may have been approved since the request was made. It
  // compares with left alone, as this request is itself among the pending days. With 6 left and
  // requests for 4 and 2 waiting, both can be approved in turn.
  if (in.approve && q.kind == "leave" && q.leave_type == "annual") {
    TRY(auto e, get_employee(db, q.employee_id));
    TRY(auto b, leave_balance(db, e, leave_year(q.from_date, time::today())));
    if (q.days > b.left)
      return fail(CoreError::conflict("رصيد الإجازات السنوي مش كفاية للطلب ده دلوقتي."));
  }
  const std::string status = in.approve ? "approved" : "rejected";
  TRY(auto tx, db.begin());
  TRY(db.exec("UPDATE employee_requests SET status = ?1, decided_by = ?2, decided_at = ?3, "
              "decision_note = ?4 WHERE id = ?5",
              status, actor.user_name, time::now_rfc3339(), note, id));
  TRY(audit::record(db, actor, "employee_request.decide", "employee_request", std::to_string(id),
                    json{{"status", status}}));
  TRY(tx.commit());
  return get_request(db, id);
}

// The two kinds are booked differently: an advance lives on the request row, where
// advances_outstanding sums it, while a claim becomes an expense. Once paid, the status no longer
// passes the approved check.
Result<EmployeeRequest> pay_request(Db& db, const Actor& actor, std::int64_t id,
                                    const PayInput& in) {
  TRY(require_hr(db, actor));
  TRY(auto q, get_request(db, id));
  if ((q.kind != "advance" && q.kind != "expense") || q.status != "approved")
    return fail(CoreError::conflict("بيتصرف بس السلفة أو المطالبة بعد الموافقة عليها."));
  if (!in.source)
    return fail(error::validation_field_str(
        "source", "اختار الفلوس هتطلع منين: من الدرج ولا من الخزنة."));
  const std::string source(money_source_key(*in.source));
  // The payment, the expense of a claim and the audit entry commit together,
  // so a claim can never be paid twice.
  TRY(auto tx, db.begin());
  if (q.kind == "advance") {
    TRY(const auto shift, shifts::shift_for(db, actor, *in.source));
    TRY(db.exec("UPDATE employee_requests SET status = 'paid', paid_source = ?1, paid_at = ?2, "
                "shift_id = ?3 WHERE id = ?4",
                source, time::now_rfc3339(), shift, id));
  } else {
    TRY(auto e, get_employee(db, q.employee_id));
    // The expense input takes its amount as text, so the stored number is formatted back. The
    // request then keeps the shift the expense was booked on instead of looking one up itself.
    TRY(auto expense,
        expenses::add(db, actor,
                      expenses::ExpenseInput{money::format_plain(q.amount), q.category, in.source,
                                             fmt::format("مطالبة {}: {}", e.name, q.reason), "",
                                             e.cost_center_id}));
    TRY(db.exec("UPDATE employee_requests SET status = 'paid', paid_source = ?1, paid_at = ?2, "
                "expense_id = ?3, shift_id = ?4 WHERE id = ?5",
                source, time::now_rfc3339(), expense.id, expense.shift_id, id));
  }
  TRY(audit::record(db, actor, "employee_request.pay", "employee_request", std::to_string(id),
                    json{{"amount", q.amount}, {"source", source}}));
  TRY(tx.commit());
  return get_request(db, id);
}

// The row stays with a new status, and decided_by remains empty; who cancelled is recorded in the
// audit entry.
Result<EmployeeRequest> cancel_request(Db& db, const Actor& actor, std::int64_t id) {
  TRY(auto q, get_request(db, id));
  TRY(auto e, get_employee(db, q.employee_id));
  TRY(require_own_or_hr(db, actor, e));
  if (q.status != "pending")
    return fail(CoreError::conflict("الطلب ده اتقرر فيه، فمينفعش يتلغي."));
  TRY(auto tx, db.begin());
  TRY(db.exec("UPDATE employee_requests SET status = 'cancelled' WHERE id = ?1", id));
  TRY(audit::record(db, actor, "employee_request.cancel", "employee_request", std::to_string(id),
                    json::object()));
  TRY(tx.commit());
  return get_request(db, id);
}

// ---- Advances ----

Result<Employee> repay_advance(Db& db, const Actor& actor, std::int64_t employee_id,
                               const RepayInput& in) {
  TRY(require_hr(db, actor));
  TRY(auto e, get_employee(db, employee_id));
  std::vector<FieldError> errors;
  // A repayment must be above zero and no more than the employee owes: against a balance of 50000,
  // 50000 is accepted and 50001 is refused.
  if (auto a = error::collect_field(errors, "amount",
                                    money::parse_amount_field(in.amount, "amount", "المبلغ"))) {
    if (*a == 0) error::push_field(errors, "amount", "اكتب المبلغ.");
    else if (*a > e.advance_balance)
      error::push_field(errors, "amount",
                        fmt::format("المبلغ أكبر من السلف اللي على الموظف ({} ج.م).",
                                    money::format_plain(e.advance_balance)));
  }
  if (!in.source)
    error::push_field(errors, "source", "اختار الفلوس دخلت فين: الدرج ولا الخزنة.");
  TRY(error::check_fields(errors));
  // The amount parsed above went out of scope with its if. Parsing the same text again succeeds,
  // because check_fields has already returned on a failure; that also guarantees in.source is set.
  const auto amount = money::parse_amount_field(in.amount, "amount", "المبلغ").value();
  const std::string source(money_source_key(*in.source));
  TRY(auto tx, db.begin());
  TRY(const auto shift, shifts::shift_for(db, actor, *in.source));
  TRY(db.exec("INSERT INTO advance_repayments (employee_id, amount, source, shift_id, note, "
              "user_name, at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
              e.id, amount, source, shift, std::string(text::trim(in.note)), actor.user_name,
              time::now_rfc3339()));
  TRY(audit::record(db, actor, "employee.repay", "employee", std::to_string(e.id),
                    json{{"amount", amount}, {"source", source}}));
  TRY(tx.commit());
  return get_employee(db, e.id);
}

// An approved advance counts from the moment it is paid. Each sum has its own COALESCE, because
// SUM over no rows is NULL and would make the whole difference NULL. Paid 50000 and repaid 20000
// gives 30000.
Result<std::int64_t> advances_outstanding(Db& db) {
  TRY(auto v, db.one<std::int64_t>(
                  "SELECT COALESCE((SELECT SUM(amount) FROM employee_requests WHERE kind = "
                  "'advance' AND status = 'paid'), 0) - COALESCE((SELECT SUM(amount) FROM "
                  "advance_repayments), 0)"));
  return v.value_or(0);
}

// Goes below zero when the shift took in more repayments than it handed out: a drawer repayment of
// 20000 alone gives -20000.
Result<std::int64_t> advances_paid_in_shift(Db& db, std::int64_t shift_id) {
  TRY(auto v, db.one<std::int64_t>(
                  "SELECT COALESCE((SELECT SUM(amount) FROM employee_requests WHERE kind = "
                  "'advance' AND status = 'paid' AND shift_id = ?1), 0) - COALESCE((SELECT "
                  "SUM(amount) FROM advance_repayments WHERE source = 'drawer' AND shift_id = "
                  "?1), 0)",
                  shift_id));
  return v.value_or(0);
}

// ---- Profile ----

Result<EmployeeProfile> employee_profile(Db& db, const Actor& actor, std::int64_t employee_id,
                                         Date today) {
  TRY(auto e, get_employee(db, employee_id));
  // Settled before the loads below, since the schedule, balance and payslip calls are given no
  // actor to check.
  TRY(require_own_or_hr(db, actor, e));
  EmployeeProfile p;
  TRY(p.schedule, load_week_schedule(db, e.id));
  TRY(p.leave, leave_balance(db, e, static_cast<int>(today.year())));
  TRY(p.requests, list_requests(db, actor, RequestFilter{"", "", e.id}));
  TRY(p.payslips, payroll::employee_payslips(db, e.id));
  // Moved last, because the calls above still read e.
  p.employee = std::move(e);
  return p;
}

}  // namespace tarvo::hr
