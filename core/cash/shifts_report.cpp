// What the owner sees behind the cashier signals: the shift's events and its
// text report for the owner's WhatsApp number.
#include "core/base/money.h"
#include "core/base/time.h"
#include "core/cash/shifts.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"
#include "core/shop/shop.h"

namespace tarvo::shifts {
namespace {

std::string pounds(std::int64_t v) { return money::format_plain(v) + " ج.م"; }

// A missing variance reads the same as 0. For a negative one the text starts with a minus sign,
// which substr(1) cuts off, since the word in front already says shortage.
std::string variance_text(const std::optional<std::int64_t>& v) {
  if (!v || *v == 0) return "مظبوط";
  // Drop the sign from the text, not the number: -INT64_MIN has no value.
  if (*v > 0) return "زيادة " + pounds(*v);
  std::string t = money::format_plain(*v);
  return "عجز " + t.substr(1) + " ج.م";
}

// The day is Cairo's, not UTC's: a close stored at 22:30 UTC is past midnight in Cairo and gets
// the next date. Text that does not parse gives an empty date instead of an error.
std::string cairo_date_text(std::string_view stored) {
  auto t = time::parse_rfc3339(stored);
  if (!t) return "";
  return time::format_date(time::cairo_date(std::chrono::floor<time::Instant::duration>(t->utc)));
}

}  // namespace

Result<std::vector<ShiftEvent>> shift_events(Db& db, std::int64_t shift_id,
                                             const std::optional<std::string>& user) {
  TRY(DrawerShift shift, shift_by_id(db, shift_id));
  TRY(ShiftWindow w, shift_window(db, shift));
  std::vector<ShiftEvent> out;
  // The two halves must list the same nine columns in the same order, as the callback reads them
  // by position; ORDER BY 2 sorts both by their time. Selection is by device and time, not
  // shift_id, so an event at the instant of a close falls in the next shift.
  TRY(db.each(
      "SELECT 'cancelled', i.cancelled_at, i.cancelled_by_name, i.id, i.number, i.cancel_reason, "
      "(SELECT COALESCE(SUM(l.qty), 0) FROM invoice_lines l WHERE l.invoice_id = i.id), i.total, '' "
      "FROM invoices i WHERE i.status = 'cancelled' AND i.device = ?1 AND i.cancelled_at >= ?2 "
      "AND i.cancelled_at < ?3 "
      "UNION ALL SELECT r.kind, r.at, r.user_name, r.invoice_id, i.number, r.description, r.qty, "
      "r.value, r.approved_by FROM sale_removals r JOIN invoices i ON i.id = r.invoice_id "
      "WHERE r.device = ?1 AND r.at >= ?2 AND r.at < ?3 ORDER BY 2 DESC",
      [&](const Stmt& st) {
        ShiftEvent e{st.text(0), st.text(1), st.text(2), st.i64(3), st.i64(4),
                     st.text(5), st.i64(6), st.i64(7), st.text(8)};
        if (!user || e.user_name == *user) out.push_back(std::move(e));
      },
      shift.device, w.from, w.to));
  return out;
}

Result<messaging::WhatsappLink> shift_report_text(Db& db, const Actor& actor,
                                                  std::int64_t shift_id) {
  TRY(auto sales, settings::load_sales_settings(db));
  if (sales.owner_whatsapp.empty()) {
    return fail(CoreError::conflict("اكتب رقم واتساب صاحب المحل في الإعدادات ← البيع الأول."));
  }
  TRY(ShiftWithSummary ss, shift_summary(db, shift_id));
  TRY(shop::ShopProfile profile, shop::load_profile(db));
  const DrawerShift& shift = ss.shift;
  const DaySummary& s = ss.summary;
  // An open shift has no closing values, so the report falls back to its opening date, the asking
  // user's name and a count of 0.
  const std::string date = cairo_date_text(shift.closed_at.value_or(shift.opened_at));
  const std::string who = shift.closed_by.value_or(actor.user_name);
  const std::int64_t counted = shift.counted_cash.value_or(0);

  std::string text = profile.name + " — قفل يوم " + date + "\n";
  text += "قفل: " + who + "\n";
  // The expected cash and the variance both stay out of this branch: next to the counted sum, the
  // variance alone would give the expected cash away.
  if (actor.role == Role::Cashier && sales.blind_close) {
    text += "الفلوس اللي اتعدّت في الدرج: " + pounds(counted) + "\n";
  } else {
    TRY(bool profit, permissions::is_granted(db, actor, Permission::ViewReports));
    // net_sales already has the returns taken off, while the count beside it covers sales invoices
    // alone.
    text += "المبيعات: " + pounds(s.net_sales) + " (" + std::to_string(s.sales_count) + " فاتورة)\n";
    text += "المرتجعات: " + pounds(s.returns_total) + "\n";
    if (profit) text += "الربح: " + pounds(s.gross_profit) + "\n";
    text += "المفروض في الدرج: " + pounds(s.expected_cash) + "\n";
    text += "اتعدّ: " + pounds(counted) + "\n";
    text += "الفرق: " + variance_text(shift.variance) + "\n";
    if (s.drawer_expenses > 0) text += "مصاريف من الدرج: " + pounds(s.drawer_expenses) + "\n";
    if (s.cancelled_count > 0) text += "فواتير اتلغت: " + std::to_string(s.cancelled_count) + "\n";
  }
  return messaging::whatsapp_link(sales.owner_whatsapp, text);
}

}  // namespace tarvo::shifts
