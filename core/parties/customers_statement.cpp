// Statements of account and payment reminders: read only, no actor.

#include <fmt/format.h>

#include <algorithm>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/parties/customers.h"
#include "core/sales/receipts.h"
#include "core/sales/sales.h"

namespace tarvo::customers {

namespace {

// Every movement of the customer, of any date. Movements of one instant
// sort by kind text descending: sale, return, payout, payment,
// opening_credit, opening, late_fee.
constexpr const char* kMovements = R"SQL(
SELECT i.completed_at, 'sale', i.number, i.id, NULL, i.credit_amount, 0
  FROM invoices i
 WHERE i.customer_id = ?1 AND i.kind = 'sale' AND i.status = 'completed' AND i.credit_amount > 0
UNION ALL
SELECT COALESCE(c.at, c.created_at),
       CASE c.kind WHEN 'opening' THEN 'opening_credit' ELSE c.kind END,
       COALESCE(r.number, v.number),
       r.id,
       CASE c.kind WHEN 'opening' THEN c.note ELSE c.method END,
       0, c.amount
  FROM customer_credits c
  LEFT JOIN invoices r ON r.id = c.invoice_id AND c.kind = 'return'
  LEFT JOIN vouchers v ON v.credit_id = c.id
 WHERE c.customer_id = ?1
UNION ALL
SELECT o.at, o.kind, v.number, NULL, o.note, o.amount, 0
  FROM opening_balances o
  LEFT JOIN vouchers v ON v.entry_id = o.id
 WHERE o.customer_id = ?1
ORDER BY 1, 2 DESC
)SQL";

// The text is the second column of kMovements, where an opening credit has already been renamed to
// "opening_credit"; without that rename it would be taken for an opening debt, which is stored as
// "opening" too. A kind with no line here is listed as a payout, so a new kind needs its own line.
StatementKind kind_of(std::string_view k) {
  if (k == "sale") return StatementKind::Sale;
  if (k == "payment") return StatementKind::Payment;
  if (k == "return") return StatementKind::Return;
  if (k == "opening") return StatementKind::Opening;
  if (k == "opening_credit") return StatementKind::OpeningCredit;
  if (k == "late_fee") return StatementKind::LateFee;
  // "payout", and a "refund" entry, which is cash paid out to the customer too.
  return StatementKind::Payout;
}

// A shop name that is empty or only spaces becomes the plain word for "the shop", so the sentences
// built around it still read whole.
std::string shop_word(std::string_view name) {
  std::string_view t = text::trim(name);
  return t.empty() ? std::string("المحل") : std::string(t);
}

// Amounts are integers in hundredths of a pound: 1205 prints as 12.05.
std::string pounds(std::int64_t amount) { return fmt::format("{} ج.م", money::format_plain(amount)); }

std::string day_text(const Date& d) {
  return fmt::format("{:02}/{:02}/{:04}", static_cast<unsigned>(d.day()),
                     static_cast<unsigned>(d.month()), static_cast<int>(d.year()));
}

// The stored time is UTC but the day printed is Cairo's: 2026-01-09T22:00Z in winter prints as
// 10/01/2026. A time that doesn't parse gives an empty text, and the caller prints the line
// without a day.
std::string entry_day(std::string_view at) {
  auto t = time::parse_rfc3339(at);
  if (!t) return "";
  return day_text(time::cairo_date(std::chrono::floor<std::chrono::milliseconds>(t->utc)));
}

// Signs are from the side of the debt: plus raises what the customer owes, minus lowers it. A
// missing number prints as 0, as on a payout whose entry has no voucher.
std::string entry_line(const StatementEntry& e) {
  const std::int64_t n = e.number.value_or(0);
  switch (e.kind) {
    case StatementKind::Sale: return fmt::format("فاتورة {} آجل +{}", n, pounds(e.debit));
    case StatementKind::Payment: return fmt::format("دفعة −{}", pounds(e.credit));
    case StatementKind::Return: return fmt::format("مرتجع {} −{}", n, pounds(e.credit));
    case StatementKind::Opening: return fmt::format("رصيد قديم +{}", pounds(e.debit));
    case StatementKind::OpeningCredit: return fmt::format("رصيد قديم ليك −{}", pounds(e.credit));
    case StatementKind::LateFee: return fmt::format("رسوم تأخير +{}", pounds(e.debit));
    case StatementKind::Payout: return fmt::format("سند صرف {} +{}", n, pounds(e.debit));
  }
  return "";
}

}  // namespace

std::string_view statement_kind_key(StatementKind k) {
  switch (k) {
    case StatementKind::Sale: return "sale";
    case StatementKind::Payment: return "payment";
    case StatementKind::Return: return "return";
    case StatementKind::Opening: return "opening";
    case StatementKind::OpeningCredit: return "opening_credit";
    case StatementKind::LateFee: return "late_fee";
    case StatementKind::Payout: return "payout";
  }
  return "sale";
}

// Takes one pass over all of the customer's movements in time order. Those before `from` fold into
// the opening balance, those after `to` are skipped, and the rest are listed with the balance
// after each: opening 5000, a sale of 10000 and a payment of 3000 give 15000, then 12000.
Result<CustomerStatement> statement(Db& db, std::int64_t customer_id, const StatementQuery& query,
                                    Date today) {
  CustomerStatement out;
  TRY(out.customer, get(db, customer_id));
  // Equal dates pass and mean a single day. The customer is loaded first, so an unknown id is
  // reported before a bad period.
  if (query.from && query.to && *query.to < *query.from)
    return fail(error::validation_field("to", "تاريخ النهاية قبل تاريخ البداية."));
  out.from = query.from;
  out.to = query.to;

  std::optional<std::string> lower, upper;
  if (query.from) lower = time::cairo_day_start_utc(*query.from);
  // The inclusive last day becomes an exclusive bound at the start of the next Cairo day. Going
  // through sys_days carries the month end, so 31 January gives 1 February.
  if (query.to) upper = time::cairo_day_start_utc(Date{std::chrono::sys_days{*query.to} + std::chrono::days{1}});

  std::int64_t running = 0;
  TRY(db.each(
      kMovements,
      [&](const Stmt& st) -> Status {
        std::string at = st.text(0);
        const std::int64_t debit = st.i64(5), credit = st.i64(6);
        TRY(std::int64_t delta, money::sub(debit, credit));
        // Times are compared as text, which is time order only while stored times and bounds share
        // one fixed-width UTC layout.
        if (lower && at < *lower) {
          TRY(out.opening, money::add(out.opening, delta));
          // The first listed entry continues from here. This relies on the query's order: every
          // row before the period comes ahead of the listed ones.
          running = out.opening;
          return {};
        }
        if (upper && at >= *upper) return {};
        TRY(running, money::add(running, delta));
        TRY(out.total_debit, money::add(out.total_debit, debit));
        TRY(out.total_credit, money::add(out.total_credit, credit));
        StatementEntry e;
        e.at = std::move(at);
        e.kind = kind_of(st.text(1));
        e.number = st.opt_i64(2);
        e.invoice_id = st.opt_i64(3);
        // One column serves two uses: the method for payments and returns, the note for openings
        // and payouts. It is NULL for a sale, and a late fee's note is read but not shown.
        auto txt = st.opt_text(4);
        switch (e.kind) {
          case StatementKind::Opening:
          case StatementKind::OpeningCredit:
          case StatementKind::Payout: e.note = txt.value_or(""); break;
          case StatementKind::Sale:
          case StatementKind::Payment:
          case StatementKind::Return:
            if (txt) e.method = sales::parse_payment_method(*txt);
            break;
          case StatementKind::LateFee: break;
        }
        e.debit = debit;
        e.credit = credit;
        e.balance = running;
        out.entries.push_back(std::move(e));
        return {};
      },
      customer_id));

  TRY(out.aging, aging(db, customer_id, today));
  TRY(out.shop, shop::load_profile(db));
  TRY(out.stamp, receipts::statement_stamp(db));
  // 5000 + (10900 - 4900) closes at 11000, the value `running` ends on. A period without entries
  // closes on its opening.
  TRY(std::int64_t moved, money::sub(out.total_debit, out.total_credit));
  TRY(out.closing, money::add(out.opening, moved));
  out.generated_at = time::now_rfc3339();
  return out;
}

// The period and opening lines appear only when a bound is given; a missing bound prints as a
// dash.
std::string statement_text(const CustomerStatement& st) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format("*كشف حساب — {}*", shop_word(st.shop.name)));
  lines.push_back(fmt::format("العميل: {}", st.customer.name));
  if (st.from || st.to) {
    lines.push_back(fmt::format("من {} لـ {}", st.from ? day_text(*st.from) : "—",
                                st.to ? day_text(*st.to) : "—"));
    lines.push_back(fmt::format("رصيد أول المدة: {}", pounds(st.opening)));
  }
  lines.emplace_back();
  // Only the last 15 entries are written out, the older ones just counted: 16 entries give first =
  // 1. The closing line still covers them all.
  constexpr std::size_t kShown = 15;
  std::size_t first = 0;
  if (st.entries.size() > kShown) {
    first = st.entries.size() - kShown;
    lines.push_back(fmt::format("… و{} حركة أقدم", text::grouped(static_cast<std::int64_t>(first))));
  }
  for (std::size_t i = first; i < st.entries.size(); ++i)
    lines.push_back(fmt::format("{} — {}", entry_day(st.entries[i].at), entry_line(st.entries[i])));
  lines.emplace_back();
  // A zero closing is worded as owed, 0.00. A negative one is the shop's debt, printed without its
  // sign: -1205 becomes 12.05.
  if (st.closing >= 0)
    lines.push_back(fmt::format("*المتبقي عليك: {}*", pounds(st.closing)));
  else
    lines.push_back(fmt::format("*ليك عندنا رصيد: {}*", pounds(-st.closing)));
  lines.push_back("شكراً لتعاملك معانا.");
  return fmt::format("{}", fmt::join(lines, "\n"));
}

Result<messaging::WhatsappLink> statement_whatsapp(Db& db, std::int64_t customer_id,
                                                   const StatementQuery& query, Date today) {
  TRY(CustomerStatement st, statement(db, customer_id, query, today));
  return messaging::whatsapp_link(st.customer.phone, statement_text(st));
}

// Prints the balance as it stands; reminder_whatsapp has already refused one that isn't positive.
std::string reminder_text(const Customer& customer, std::string_view shop_name,
                          std::int64_t oldest_days) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format("أهلاً يا {}،", customer.name));
  lines.push_back(fmt::format("ده تذكير بسيط من {} إن الحساب المتبقي عند حضرتك *{}*.",
                              shop_word(shop_name), pounds(customer.balance)));
  // The limit matches the first aging bucket, 0 to 30 days: 30 adds no line, 31 does.
  if (oldest_days > 30) lines.push_back(fmt::format("أقدم فاتورة عليها فلوس من {} يوم.", text::grouped(oldest_days)));
  lines.push_back("تقدر تعدّي علينا في أي وقت يناسبك، ولو دفعت خلاص اعتبر الرسالة دي مش موجودة.");
  lines.push_back("شكراً لثقتك فينا 🌸");
  return fmt::format("{}", fmt::join(lines, "\n"));
}

Result<messaging::WhatsappLink> reminder_whatsapp(Db& db, std::int64_t customer_id, Date today) {
  TRY(Customer c, get(db, customer_id));
  if (c.balance <= 0)
    return fail(CoreError::conflict("مفيش فلوس على العميل ده، مفيش داعي للتذكير."));
  TRY(std::vector<OpenDebt> debts, open_debts(db, customer_id, today));
  // Only open debts count, so a paid-off old sale adds no age. A result of 30 or less leaves the
  // days line out.
  std::int64_t oldest = 0;
  for (const auto& d : debts) oldest = std::max(oldest, d.age_days);
  TRY(shop::ShopProfile profile, shop::load_profile(db));
  return messaging::whatsapp_link(c.phone, reminder_text(c, profile.name, oldest));
}

}  // namespace tarvo::customers
