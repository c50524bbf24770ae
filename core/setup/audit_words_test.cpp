// The audit log as the owner reads it holds no code: a month of a shop's
// operations over every value of the enumerations they write (treasury
// kinds, balance directions, stock reasons, employee states, attendance,
// requests and their decisions, money sources), then every entry's details
// and thing, on screen and in the workbook, checked for a Latin word. The
// fixture's own data is Arabic and figures, so a Latin letter left over is
// a missing word.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "core/cash/expenses.h"
#include "core/cash/shifts.h"
#include "core/cash/treasury.h"
#include "core/parties/opening.h"
#include "core/people/users.h"
#include "core/setup/setup.h"
#include "core/shop/audit.h"
#include "core/shop/cost_centers.h"
#include "core/staff/hr.h"
#include "core/staff/payroll.h"
#include "core/stock/counts.h"
#include "core/stock/stock.h"
#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/shop.h"
#include "testing/xlsx_reader.h"

namespace tarvo::audit {
namespace audit_words_test {

using nlohmann::json;
using testing::must;

// Tests single bytes, which is enough for UTF-8: every byte of an Arabic letter is 0x80 or above,
// so none falls in a-z or A-Z whether char is signed or not. Digits, signs and accented Latin
// letters pass: "37.5%" is clean, "treasury" is not.
bool has_latin(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Each helper writes one area's operations through the domain calls, so the entries come from the
// same code the shop runs. The helpers return nothing: what they wrote is read back from
// audit_log, and must() is there so that a refused operation does not pass unnoticed as a missing
// entry.
class AuditWords : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = testing::add_owner(db());
    customer_ = testing::add_customer(db(), "أم كريم");
    supplier_ = testing::add_supplier(db(), "شركة النور");
  }
  Db& db() { return shop_.db(); }

  void money_and_parties() {
    // Walks the kinds by number, which holds only while they run without a gap from 0 and
    // Adjustment stays last; a kind declared after it would not be covered. Even kinds carry
    // 500000 and odd ones -500, so figures of both signs reach the details.
    for (std::uint8_t k = 0; k <= static_cast<std::uint8_t>(treasury::TreasuryMoveKind::Adjustment); ++k)
      must(treasury::insert_move(db(), owner_, static_cast<treasury::TreasuryMoveKind>(k),
                                 time::now_rfc3339(), 500000, k % 2 ? -500 : 500000, std::nullopt,
                                 std::nullopt, "حركة"));
    // A share with a fraction, looked for later as "37.5%": a display that rounded it would fail
    // the test.
    must(treasury::save_partner(db(), owner_, std::nullopt, {.name = "حسن", .share = "37.5"}));
    // The shift stays open across the openings and expenses below, so the drawer expense has a
    // shift to fall in, and it is closed only after them.
    must(shifts::open_shift(db(), owner_, {.opening_float = "200"}));
    // Two directions for two kinds of party give four opening balances, so each direction's
    // wording is produced for a customer and for a supplier.
    for (auto dir : {opening::OpeningDirection::OwesUs, opening::OpeningDirection::WeOwe}) {
      opening::OpeningInput in{.amount = "150", .as_of = "2026-01-01", .note = "دفتر قديم", .direction = dir};
      must(opening::add_for_party(db(), owner_, opening::OpeningParty::Customer, customer_, in, time::today()));
      must(opening::add_for_party(db(), owner_, opening::OpeningParty::Supplier, supplier_, in, time::today()));
    }
    for (auto source : {MoneySource::Drawer, MoneySource::Treasury})
      must(expenses::add(db(), owner_, {.amount = "35", .category = "كهربا", .source = source,
                                        .date = time::format_date(time::today())}));
    must(shifts::close_shift(db(), owner_, {.counted_cash = "180", .note = ""}));
    must(cost_centers::save(db(), owner_, std::nullopt, {.name = "الفرع", .active = false}));
    must(users::create_cashier(db(), owner_, {.name = "منى", .pin = "4826", .pin_confirm = "4826"}));
    // Switched off, not on, so the entry holds a false value that has to be worded too.
    must(setup::set_cloud_enabled(db(), owner_, false, true));
  }

  void stock() {
    const auto v = shop_.variant({.product = "شامبو", .sku = "١٢٣", .cost = 1000, .price = 1500});
    // Found is the one reason used with Add. The 30 pieces go in first and cover the six removals
    // of 1 that follow.
    must(stock::adjust(db(), owner_, v,
                       {.direction = stock::AdjustDirection::Add, .qty = "30",
                        .reason = stock::AdjustReason::Found},
                       time::today()));
    // Listed by hand, unlike the treasury kinds: a new reason is covered only once it is added
    // here.
    for (auto reason : {stock::AdjustReason::Damaged, stock::AdjustReason::Expired, stock::AdjustReason::Lost,
                        stock::AdjustReason::Sample, stock::AdjustReason::Correction,
                        stock::AdjustReason::Other})
      must(stock::adjust(db(), owner_, v,
                         {.direction = stock::AdjustDirection::Remove, .qty = "1", .reason = reason,
                          .note = "جرد الرف"},
                         time::today()));
    // The count's id ties the three calls together: the sheet is made from the open count, its
    // result is handed to record_export for the "count.export" entry, and the cancel comes last
    // because it ends the count.
    const auto count = must(counts::start(db(), owner_, {}));
    must(counts::record_export(db(), owner_, count, must(counts::export_sheet(db(), owner_, count))));
    must(counts::cancel(db(), owner_, count));
  }

  void staff() {
    // 0 means nobody is saved yet. The first round passes no id and adds the employee; the next
    // two pass the id kept from it, so one person goes active, suspended, left and the log gets
    // both "employee.add" and "employee.update".
    std::int64_t first = 0;
    for (const char* status : {"active", "suspended", "left"}) {
      hr::EmployeeInput in;
      in.name = "سعيد";
      in.hire_date = "2025-01-01";
      in.base_salary = "6000";
      in.status = status;
      auto e = must(hr::save_employee(db(), owner_, first ? std::optional(first) : std::nullopt, in));
      if (!first) first = e.id;
    }
    // A second employee for the attendance and requests, since the first one ended as "left".
    hr::EmployeeInput in;
    in.name = "كريم";
    in.hire_date = "2025-01-01";
    in.base_salary = "5000";
    const auto emp = must(hr::save_employee(db(), owner_, std::nullopt, in)).id;
    const time::Date today = time::today();
    // Counts back from today, and a negative number goes forward: day(1) is yesterday, day(-2) the
    // day after tomorrow. Going through sys_days carries it over month and year ends.
    const auto day = [&](int back) {
      return time::format_date(time::Date{std::chrono::sys_days(today) - std::chrono::days(back)});
    };
    int back = 1;
    // back++ gives each status a day of its own, from yesterday for "present" to four days ago for
    // "off", so no mark lands on another's date.
    for (const char* status : {"present", "half", "absent", "off"})
      must(hr::mark_attendance(db(), owner_, {emp, day(back++), status, ""}, today));
    // Fills the fields of all three kinds at once (amount and installments, hours, category), so
    // the calls below differ only in the kind.
    auto request = [&](const char* kind) {
      hr::RequestInput r;
      r.employee_id = emp;
      r.kind = kind;
      r.amount = "300";
      r.installments = "1";
      r.hours = "2";
      r.from_date = day(1);
      r.category = "مواصلات";
      r.reason = "ظرف";
      return must(hr::create_request(db(), owner_, r, today));
    };
    // The three requests share out the outcomes: the advance is approved and paid from the
    // treasury, the expense approved and paid from the drawer, the overtime refused with a reason.
    // A decision comes before each payment.
    auto advance = request("advance");
    must(hr::decide_request(db(), owner_, advance.id, {true, ""}));
    must(hr::pay_request(db(), owner_, advance.id, {MoneySource::Treasury}));
    auto expense = request("expense");
    must(hr::decide_request(db(), owner_, expense.id, {true, ""}));
    must(hr::pay_request(db(), owner_, expense.id, {MoneySource::Drawer}));
    auto overtime = request("overtime");
    must(hr::decide_request(db(), owner_, overtime.id, {false, "مش محتاجين"}));
    must(payroll::save_settings(db(), owner_, {"150", "8", "11", "18.75"}));
    // The unpaid leave lies two to five days ahead, clear of the four past days marked above, and
    // is cancelled without ever being decided.
    hr::RequestInput leave;
    leave.employee_id = emp;
    leave.kind = "leave";
    leave.leave_type = "unpaid";
    leave.from_date = day(-2);
    leave.to_date = day(-5);
    must(hr::cancel_request(db(), owner_, must(hr::create_request(db(), owner_, leave, today)).id));
  }

  testing::Shop shop_;
  Actor owner_;
  std::int64_t customer_ = 0, supplier_ = 0;
};

TEST_F(AuditWords, NoCodeLeftInTheDetailsTheThingsOrTheWorkbook) {
  // The workbook is read back through Python, so a missing openpyxl stops the test here with a
  // plain message, not later as an unreadable file.
  ASSERT_TRUE(testing::openpyxl_python()) << "python3 with openpyxl is not installed: scripts/setup installs it";
  money_and_parties();
  stock();
  staff();

  std::set<std::string> actions;
  std::vector<std::string> latin;
  std::string shown_all;
  // Entries that still hold Latin are collected, not failed one by one, so a single run goes
  // through the whole log. The details are asked for with kAllParts, so no part is left out of the
  // check.
  ASSERT_TRUE(db().each("SELECT action, entity, entity_id, details FROM audit_log ORDER BY id",
                        [&](const Stmt& st) {
                          const std::string action = st.text(0);
                          actions.insert(action);
                          const std::string details = details_text(action, st.text(3), kAllParts);
                          const std::string on = entity_text(st.text(1), st.text(2));
                          // The line break keeps entries apart, so a phrase searched for below
                          // cannot be matched by the end of one entry and the start of the next.
                          shown_all += details + "\n";
                          if (has_latin(details) || has_latin(on))
                            latin.push_back(action + ": " + on + " | " + details);
                        }));
  // The run wrote the operations it means to check, each of its values.
  for (const char* a : {"treasury.move", "partner.save", "shift.opened", "opening_balance.added",
                        "expense.add", "cost_center.save", "backup.cloud_switched", "stock.adjust",
                        "stock.count.start", "count.export", "employee.add", "employee.update",
                        "attendance.mark", "employee_request.add", "employee_request.decide",
                        "employee_request.pay", "shift.closed", "user.created", "payroll.settings"})
    EXPECT_TRUE(actions.contains(a)) << a;
  for (const char* word : {"من الخزنة للدرج", "من الدرج للخزنة", "النصيب: 37.5%", "عليه فلوس لينا",
                           "ليه فلوس عندنا", "السبب: تالف", "الحالة: غايب", "الحالة: حاضر",
                           "الحالة: ساب الشغل", "النوع: سلفة", "النوع: ساعات إضافي",
                           "الحالة: مرفوض", "شغّال: لأ", "المصدر: درج الكاشير", "النوع: إجازة",
                           "الدور: كاشير", "تأمينات صاحب العمل: 18.75%", "اللي اتعدّ: 180.00\u00a0ج.م"})
    EXPECT_NE(shown_all.find(word), std::string::npos) << word;
  // An opening balance names its own row by the thing and its number.
  EXPECT_TRUE(std::regex_search(shown_all, std::regex("رصيد قديم [0-9]+")));
  // Prints the number of bad entries and only the first, with its action, thing and details,
  // enough to find the missing word.
  EXPECT_TRUE(latin.empty()) << latin.size() << " entries speak code, first: "
                             << (latin.empty() ? "" : latin.front());

  // The workbook: every cell but the action's code column ("الكود").
  auto bytes = export_excel(db(), owner_, {});
  // A fatal check, since the next line dereferences the result; the same holds for the text read
  // from it.
  ASSERT_TRUE(bytes);
  auto text = testing::read_xlsx(*bytes);
  ASSERT_TRUE(text);
  const json book = json::parse(*text);
  const json& rows = book["sheets"][0]["rows"];
  // Keeps the loop below from passing on a nearly empty sheet, where there would be no cell to
  // fail.
  ASSERT_GT(rows.size(), 30u);
  // Pins the code column to index 4, the one the loop skips. If the columns moved, the loop would
  // skip the wrong one, so the test stops here first.
  ASSERT_EQ(rows[0][4]["v"], "الكود");
  // Starts at row 0, so the headings are checked as well as the entries.
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      // Cells that hold no string cannot hold a letter, and get<std::string>() would throw on
      // them.
      if (c == 4 || !rows[r][c]["v"].is_string()) continue;
      const std::string cell = rows[r][c]["v"].get<std::string>();
      EXPECT_FALSE(has_latin(cell)) << "row " << r << " column " << c << ": " << cell;
    }
}

}  // namespace audit_words_test
}  // namespace tarvo::audit
