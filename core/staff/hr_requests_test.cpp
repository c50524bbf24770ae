/*
 * Exercises the life of an employee request against a real shop database: typed hours, then
 * asking, deciding, paying and cancelling. The fixture creates an owner and one employee, and its
 * leave helper files requests through create_request. Each test builds its state by running those
 * steps in order, so later expectations depend on the days and amounts of earlier ones. Refusals
 * are compared by their exact message, which also shows that no other field error came with them.
 */
#include <gtest/gtest.h>

#include "core/staff/hr.h"
#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/shop.h"

namespace tarvo::hr {
namespace hr_requests_test {

using namespace std::chrono;
using testing::field_lines;
using testing::must;

// The parameter named day hides the chrono type, so that one is spelled with its namespace.
constexpr Date d(int y, unsigned m, unsigned day) { return Date{year(y), month(m), std::chrono::day(day)}; }

TEST(OvertimeHours, ReadsQuartersUpToTwelveHours) {
  struct Case {
    const char* typed;
    std::optional<std::int64_t> minutes;
  };
  // Empty braces mean the text is refused. The set covers both sides of the 12-hour limit, Arabic
  // digits with their decimal sign, a missing part on either side of the dot, and a number too
  // long for 64 bits.
  for (const auto& c : {Case{"1.5", 90}, Case{"0.25", 15}, Case{"12", 720}, Case{"٢٫٥", 150},
                        Case{".75", 45}, Case{"3.", 180}, Case{"12.25", {}}, Case{"0", {}},
                        Case{"2.3", {}}, Case{"1.333", {}}, Case{"", {}}, Case{"-1", {}},
                        Case{"+2", {}}, Case{"99999999999999999999", {}}})
    EXPECT_EQ(overtime_minutes(c.typed), c.minutes) << c.typed;
}

class RequestsTest : public ::testing::Test {
 protected:
  // The order of these members matters: db refers into shop, owner is added through db, and emp is
  // saved with both.
  testing::Shop shop;
  Db& db = shop.db();
  Actor owner = testing::add_owner(db);
  std::int64_t emp = [this] {
    EmployeeInput in;
    in.name = "سعيد";
    in.hire_date = "2025-01-01";
    return must(save_employee(db, owner, std::nullopt, in)).id;
  }();
  // Returns the raw Result so a test can inspect a refusal. Today is fixed at 2026-06-01, yet
  // earlier dates work, because create_request compares just overtime with today.
  Result<EmployeeRequest> leave(std::string from, std::string to, std::string type = "annual") {
    RequestInput in;
    in.employee_id = emp;
    in.kind = "leave";
    in.leave_type = std::move(type);
    in.from_date = std::move(from);
    in.to_date = std::move(to);
    return create_request(db, owner, in, d(2026, 6, 1));
  }
};

TEST_F(RequestsTest, AnnualLeaveStaysWithinTheBalance) {
  // 2026-01-03 is a Saturday; 15 working days from there.
  auto approved = must(leave("2026-01-03", "2026-01-19"));
  ASSERT_EQ(approved.days, 15);
  must(decide_request(db, owner, approved.id, DecisionInput{true, ""}));
  const auto pending = must(leave("2026-02-07", "2026-02-10"));
  ASSERT_EQ(pending.days, 4);
  // Refused, or the error read below is of a request that succeeded.
  const auto three = leave("2026-03-07", "2026-03-09");
  ASSERT_FALSE(three);
  EXPECT_EQ(field_lines(three.error()),
            std::vector<std::string>{
                "to_date: رصيد الإجازات السنوي مش كفاية: فاضل 6 يوم (والمستني موافقة 4)."});
  // 21 days less 15 approved and 4 pending leaves exactly these 2. Approving both requests then
  // brings the used days to 15 + 4 + 2 = 21.
  const auto two = must(leave("2026-03-07", "2026-03-08"));
  must(decide_request(db, owner, pending.id, DecisionInput{true, ""}));
  must(decide_request(db, owner, two.id, DecisionInput{true, ""}));
  const auto balance = must(leave_balance(db, must(get_employee(db, emp)), 2026));
  EXPECT_EQ(balance.annual_used, 21);
  EXPECT_EQ(balance.left, 0);
  // Friday alone is the employee's day off; 92 days is too long.
  const auto day_off = leave("2026-05-01", "2026-05-01", "sick");
  ASSERT_FALSE(day_off);
  EXPECT_EQ(field_lines(day_off.error()),
            std::vector<std::string>{"to_date: الفترة دي كلها أيام راحة للموظف."});
  // 2 May to 2 August is a distance of 92 days, the first one refused; ending a day earlier gives
  // 91 and passes below.
  const auto too_long = leave("2026-05-02", "2026-08-02", "unpaid");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(field_lines(too_long.error()),
            std::vector<std::string>{
                "to_date: الإجازة طويلة أوي (3 شهور بالكتير في الطلب الواحد)."});
  EXPECT_TRUE(leave("2026-05-02", "2026-08-01", "unpaid"));
}

TEST_F(RequestsTest, DecisionsPaymentsAndCancelling) {
  RequestInput in;
  in.employee_id = emp;
  in.kind = "advance";
  in.amount = "500";
  in.installments = "٣";
  const auto adv = must(create_request(db, owner, in, d(2026, 6, 1)));
  EXPECT_EQ(adv.installments, 3);
  EXPECT_EQ(testing::refused(pay_request(db, owner, adv.id, PayInput{MoneySource::Treasury})).text(),
            "بيتصرف بس السلفة أو المطالبة بعد الموافقة عليها.");
  EXPECT_EQ(field_lines(testing::refused(decide_request(db, owner, adv.id, DecisionInput{false, "  "}))),
            std::vector<std::string>{"note: اكتب سبب الرفض عشان الموظف يعرف."});
  must(decide_request(db, owner, adv.id, DecisionInput{true, ""}));
  EXPECT_EQ(testing::refused(cancel_request(db, owner, adv.id)).text(), "الطلب ده اتقرر فيه، فمينفعش يتلغي.");
  const auto paid = must(pay_request(db, owner, adv.id, PayInput{MoneySource::Treasury}));
  EXPECT_EQ(paid.paid_source, "treasury");
  // A treasury payment belongs to no shift. The query needs no WHERE while this is the single
  // request in the table.
  EXPECT_EQ(db.one<std::int64_t>("SELECT shift_id FROM employee_requests").value(), std::nullopt);
  EXPECT_EQ(must(get_employee(db, emp)).advance_balance, 50'000);

  in.installments = "25";
  in.amount = "0";
  EXPECT_EQ(field_lines(testing::refused(create_request(db, owner, in, d(2026, 6, 1)))),
            (std::vector<std::string>{"amount: اكتب المبلغ.",
                                      "installments: عدد الأقساط من 1 لـ 24 شهر."}));
  in = RequestInput{};
  // The owner is linked to no employee, so the call stops before the missing date and hours are
  // looked at.
  in.kind = "overtime";
  EXPECT_EQ(testing::refused(create_request(db, owner, in, d(2026, 6, 1))).text(),
            "حسابك مش مربوط بموظف. اطلب من صاحب المحل يربطه.");
  in.employee_id = emp;
  in.from_date = "2026-06-02";
  in.hours = "2";
  EXPECT_EQ(field_lines(testing::refused(create_request(db, owner, in, d(2026, 6, 1)))),
            std::vector<std::string>{"from_date: الإضافي بيتسجل بعد ما يتعمل."});
  in.from_date = "2026-06-01";
  const auto ot = must(create_request(db, owner, in, d(2026, 6, 1)));
  EXPECT_EQ(ot.minutes, 120);
  EXPECT_EQ(must(cancel_request(db, owner, ot.id)).status, "cancelled");
  const auto all = must(list_requests(db, owner, RequestFilter{}));
  // Just the advance and the overtime are there: the refused attempts left no rows.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, ot.id);  // newest first
}

TEST_F(RequestsTest, ALeaveMayNotOverlapAnotherAskedOrApproved) {
  const auto first = must(leave("2026-01-03", "2026-01-08"));
  must(decide_request(db, owner, first.id, DecisionInput{true, ""}));
  const auto pending = must(leave("2026-02-07", "2026-02-10", "sick"));
  const std::vector<std::string> refused{"from_date: فيه إجازة تانية متسجلة في نفس الأيام دي."};
  // The three ranges touch the approved leave on its last day, touch it on its first day, and
  // enclose the pending one. The type of leave makes no difference.
  EXPECT_EQ(field_lines(testing::refused(leave("2026-01-08", "2026-01-10"))), refused);
  EXPECT_EQ(field_lines(testing::refused(leave("2026-01-01", "2026-01-03", "unpaid"))), refused);
  EXPECT_EQ(field_lines(testing::refused(leave("2026-02-01", "2026-02-20", "sick"))), refused);
  // Next to them, or over a cancelled one, is fine.
  must(leave("2026-01-10", "2026-01-11"));
  must(cancel_request(db, owner, pending.id));
  must(leave("2026-02-08", "2026-02-09"));
  // 3 to 8 January is 6 working days; the annual leaves added since are still pending and don't
  // count as used.
  EXPECT_EQ(must(leave_balance(db, must(get_employee(db, emp)), 2026)).annual_used, 6);
}

}  // namespace
}  // namespace tarvo::hr
