/*
 * Runs the treasury's moves, list, balance and partners against a test shop's database and checks
 * the results, the stored rows and the audit entries. Typical input goes through the fixture's
 * helpers as text, the way a screen would send it, and comes back as integers in hundredths, so
 * "300.50" is 30'050. Rows of the other payment tables are mostly inserted with plain SQL, because
 * the list and the balance read those tables directly. Two tests then compare the two readings:
 * the cash deltas of an all-time list must add up to cash_balance. The expected Arabic messages
 * are exact, so rewording one in the program means changing it here too.
 */
#include "core/cash/treasury.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>

#include "core/base/time.h"
#include "core/cash/expenses.h"
#include "core/cash/shifts.h"
#include "core/shop/rights.h"
#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/probes.h"
#include "testing/shop.h"

namespace tarvo::treasury {
namespace treasury_test {

using namespace std::chrono;
using testing::field_names;
using testing::Shop;
using K = TreasuryMoveKind;

// The range has to cover each date the tests write, or the list would drop lines that cash_balance
// still counts and the sums would differ.
constexpr year_month_day kAllFrom{year{2000}, January, day{1}};
constexpr year_month_day kAllTo{year{2100}, December, day{31}};

// GoogleTest builds a new fixture object for each test, so the exact row and audit counts below
// hold only while a new Shop starts without moves or partners.
class TreasuryTest : public ::testing::Test {
 protected:
  // The order of these three members matters, since members are initialised as declared: db refers
  // into shop, and owner is written through db.
  Shop shop;
  Db& db = shop.db();
  Actor owner = testing::add_owner(db);

  // The default share of "0" lets a test add partners without using up the 100% limit. A failed
  // save is recorded as a test failure with its diagnostic, and the 0 returned then lets the test
  // run on.
  std::int64_t partner(std::string_view name, std::string_view share = "0") {
    auto p = save_partner(db, owner, std::nullopt, PartnerInput{std::string(name), "", std::string(share), ""});
    EXPECT_TRUE(p) << (p ? "" : error::diagnostic(p.error()));
    return p ? p->id : 0;
  }
  // Returns the Result unopened, so that a test can look at a refusal as well as at the line. An
  // empty date means the move is stamped now.
  Result<TreasuryLine> move(K kind, std::string_view amount, std::optional<std::int64_t> pid = {},
                            std::string_view note = "", std::string_view date = "") {
    return add_move(db, owner,
                    MoveInput{kind, std::string(amount), pid, std::string(note), std::string(date)});
  }
  // Asks the database again on each call, so it can be compared before and after a move.
  std::int64_t balance() { return cash_balance(db).value(); }
  // Counts treasury_moves alone; expenses and other payments don't change it. The first value()
  // opens the Result, the second the optional row.
  std::int64_t rows() { return db.one<std::int64_t>("SELECT COUNT(*) FROM treasury_moves").value().value(); }
};

// Goods raise the partner's capital but not the cash: capital ends at 10,000.00 + 2,500.00, while
// the balance is 10,000.00 - 300.50 = 9,699.50, stored as 969'950.
TEST_F(TreasuryTest, CapitalGoodsAndWithdrawalMoveTheBalanceAndThePartnerTotals) {
  auto a = partner("أحمد", "60");
  auto cash = move(K::CapitalCash, "10,000", a, "  أول رأس مال  ");
  ASSERT_TRUE(cash) << error::diagnostic(cash.error());
  EXPECT_EQ(cash->kind, "capital_cash");
  EXPECT_EQ(cash->party, "أحمد");
  EXPECT_EQ(cash->cash_delta, 1'000'000);
  EXPECT_EQ(cash->note, "أول رأس مال");
  EXPECT_EQ(cash->ref_id, std::nullopt);
  EXPECT_EQ(cash->user_name, owner.user_name);
  // The amount is 2500 in Arabic-Indic digits, which must parse like Latin ones.
  ASSERT_TRUE(move(K::CapitalGoods, "٢٥٠٠", a));
  auto w = move(K::Withdrawal, "300.50", a);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->cash_delta, -30'050);
  EXPECT_EQ(w->amount, 30'050);

  EXPECT_EQ(balance(), 1'000'000 - 30'050);
  auto p = get_partner(db, a).value();
  EXPECT_EQ(p.capital, 1'000'000 + 250'000);
  EXPECT_EQ(p.withdrawals, 30'050);
  EXPECT_TRUE(has_capital(db).value());
  EXPECT_EQ(testing::audit_count(db, "treasury.move"), 3);
  // The details are compared as whole text, so the key order and the explicit null for a missing
  // shift are part of what is fixed here. The highest id picks the withdrawal, the last of the
  // three moves.
  auto details = db.one<std::string>(
      "SELECT details FROM audit_log WHERE action = 'treasury.move' ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(details.value().value(),
            R"({"amount":30050,"cash_delta":-30050,"kind":"withdrawal","partner_id":)" +
                std::to_string(a) + R"(,"shift_id":null})");
}

TEST_F(TreasuryTest, EveryFieldProblemIsReportedAtOnce) {
  // Four inputs are wrong at once: a drawer kind, which can't be typed by hand, an empty amount, a
  // note one character over 200 and a date in another format. The missing partner is not reported,
  // because a drawer kind doesn't ask for one.
  auto r = add_move(db, owner, MoveInput{K::DrawerOut, "", std::nullopt, std::string(201, 'x'), "7/11/2026"});
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is(ErrorKind::Validation));
  EXPECT_EQ(field_names(r.error()), (std::vector<std::string>{"kind", "amount", "note", "date"}));
  EXPECT_EQ(r.error().fields()[0].message, "حركات الدرج بتتسجل لوحدها مع فتح وقفل اليوم.");
  EXPECT_EQ(r.error().fields()[1].message, "اكتب المبلغ.");
  EXPECT_EQ(r.error().fields()[3].message, "التاريخ مش مفهوم. اكتبه زي 2026-11-07.");

  // Without a kind the other rules can't be chosen, so a good amount with no partner yields the
  // kind error alone.
  auto none = add_move(db, owner, MoveInput{std::nullopt, "5", std::nullopt, "", ""});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().fields(), (std::vector<FieldError>{{"kind", "اختار نوع الحركة."}}));
  EXPECT_EQ(rows(), 0);
}

TEST_F(TreasuryTest, CapitalMovesNeedAKnownPartnerAndAnAmountAboveZero) {
  struct Case { std::optional<std::int64_t> pid; std::string amount; std::vector<FieldError> want; };
  // No partner exists in this test, so 999 is an unknown id. The last two cases show that a bad
  // amount doesn't stop the partner check, and that the amount error comes first.
  const std::vector<Case> cases = {
      {std::nullopt, "5", {{"partner_id", "اختار الشريك."}}},
      {999, "5", {{"partner_id", "الشريك ده مش موجود."}}},
      {std::nullopt, "0.00", {{"amount", "اكتب مبلغ أكبر من صفر."}, {"partner_id", "اختار الشريك."}}},
      {std::nullopt, "1000000.01", {{"amount", "المبلغ كبير أوي. راجع الرقم."}, {"partner_id", "اختار الشريك."}}},
  };
  // Adjustments are left out: they accept a count of 0 and need no partner.
  for (K kind : {K::CapitalCash, K::CapitalGoods, K::Withdrawal}) {
    for (const auto& c : cases) {
      auto r = move(kind, c.amount, c.pid);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().fields(), c.want) << kind_key(kind) << " " << c.amount;
    }
  }
  EXPECT_EQ(rows(), 0);
}

// Only a day is typed, so the time is set to 12:00 in Cairo and stored as UTC. In November Cairo
// is at UTC+2, which gives 10:00Z; noon keeps the move inside its Cairo day under either offset.
TEST_F(TreasuryTest, BackDatedMoveLandsAtMiddayCairo) {
  auto a = partner("أحمد");
  auto r = move(K::CapitalCash, "100", a, "", "2026-11-07");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at, "2026-11-07T10:00:00.000Z");
  // Arabic-Indic digits and outer spaces are accepted in the date as well.
  auto arabic = move(K::CapitalCash, "100", a, "", " ٢٠٢٦-٠٧-٠١ ");
  ASSERT_TRUE(arabic);
  EXPECT_EQ(arabic->at, "2026-07-01T09:00:00.000Z");  // summer time, UTC+3
  // Reads the row itself, so that the returned line and the stored stamp are both checked.
  auto stored = db.one<std::string>("SELECT at FROM treasury_moves WHERE id = ?1", r->id);
  EXPECT_EQ(stored.value().value(), "2026-11-07T10:00:00.000Z");
}

// The typed amount is the counted cash, not the change. The change is count minus balance, and the
// line's amount is its size without the sign: 100'000 - 120'000 gives a delta of -20'000 and an
// amount of 20'000.
TEST_F(TreasuryTest, AdjustmentBringsTheBalanceToTheCountedCash) {
  auto a = partner("أحمد");
  ASSERT_TRUE(move(K::CapitalCash, "1200", a));
  // Dates are not even read for an adjustment: it is always stamped now.
  const std::string before = time::now_rfc3339();
  auto down = move(K::Adjustment, "1000", std::nullopt, "عجز في العد", "not a date");
  ASSERT_TRUE(down) << error::diagnostic(down.error());
  EXPECT_EQ(down->amount, 20'000);
  EXPECT_EQ(down->cash_delta, -20'000);
  // Compares the stamps as text, which works because they share one fixed-width UTC form. Equality
  // is allowed, as both may fall in the same millisecond.
  EXPECT_GE(down->at, before);
  EXPECT_EQ(balance(), 100'000);

  // A withdrawal may exceed the cash: 1,000.00 - 1,300.00 leaves -300.00. The next count of
  // 1,000.00 must therefore add 1,300.00, not 700.00.
  ASSERT_TRUE(move(K::Withdrawal, "1300", a));  // balance -300.00
  auto up = move(K::Adjustment, "1000", std::nullopt, "لقينا فلوس");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->amount, 130'000);
  EXPECT_EQ(up->cash_delta, 130'000);

  // Zero is a valid count for an adjustment, though the other manual kinds refuse it.
  auto zero = move(K::Adjustment, "0", std::nullopt, "الخزنة فاضية");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->cash_delta, -100'000);
  EXPECT_EQ(balance(), 0);
}

// A count equal to the balance is a Conflict rather than a field error, because the input is well
// formed and only the state leaves nothing to write.
TEST_F(TreasuryTest, AdjustmentWithoutDifferenceOrReasonWritesNothing) {
  auto same = move(K::Adjustment, "0", std::nullopt, "مظبوط");
  ASSERT_FALSE(same);
  EXPECT_TRUE(same.error().is(ErrorKind::Conflict));
  EXPECT_EQ(same.error().text(), "الرصيد مظبوط أصلًا، مفيش فرق يتسوّى.");
  // The note is trimmed before the check, so spaces alone don't count as a reason.
  auto no_reason = move(K::Adjustment, "50", std::nullopt, "   ");
  ASSERT_FALSE(no_reason);
  EXPECT_EQ(no_reason.error().fields(),
            (std::vector<FieldError>{{"note", "اكتب سبب التسوية (الفرق جه منين؟)."}}));
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(testing::audit_count(db, "treasury.move"), 0);
}

// The partner is optional on an adjustment, but an id that is given must exist.
TEST_F(TreasuryTest, AdjustmentPartnerIsStoredOrRefusedAsAFieldError) {
  auto a = partner("أحمد");
  auto unknown = move(K::Adjustment, "10", 4242, "فرق");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().fields(), (std::vector<FieldError>{{"partner_id", "الشريك ده مش موجود."}}));
  auto known = move(K::Adjustment, "10", a, "فرق");
  ASSERT_TRUE(known);
  // The partner's id is stored on the row, yet the line's party stays empty for an adjustment.
  EXPECT_EQ(known->party, "");
  EXPECT_EQ(db.one<std::int64_t>("SELECT partner_id FROM treasury_moves WHERE id = ?1", known->id)
                .value(),
            a);
}

// The Arabic letter takes two bytes in UTF-8, so a limit counted in bytes would refuse these 200
// characters as 400. The two spaces and the tab are cut off first and don't count either.
TEST_F(TreasuryTest, NoteLimitCountsCharactersAfterTrimming) {
  auto a = partner("أحمد");
  std::string two_hundred;
  for (int i = 0; i < 200; ++i) two_hundred += "ن";
  auto ok = move(K::CapitalCash, "1", a, "  " + two_hundred + "\t");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->note, two_hundred);
  auto too_long = move(K::CapitalCash, "1", a, two_hundred + "ن");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().fields()[0].field, "note");
}

TEST_F(TreasuryTest, CashierIsRefusedEveryTreasuryOperation) {
  auto pid = partner("أحمد");
  Actor c = testing::add_cashier(db);
  testing::set_override(db, c, "manage_treasury", true);  // owner-only: no override grants it
  // Both inputs are valid, so the refusals below can only come from the permission and not from a
  // field check.
  const MoveInput in{K::CapitalCash, "1", pid, "", ""};
  const PartnerInput p{"سارة", "", "10", ""};
  std::vector<CoreError> errors;
  errors.push_back(testing::refused(add_move(db, c, in)));
  errors.push_back(testing::refused(list_moves(db, c, kAllFrom, kAllTo)));
  errors.push_back(testing::refused(list_partners(db, c)));
  errors.push_back(testing::refused(save_partner(db, c, std::nullopt, p)));
  errors.push_back(testing::refused(remove_partner(db, c, pid)));
  for (const auto& e : errors) {
    EXPECT_TRUE(e.is(ErrorKind::PermissionDenied));
    EXPECT_EQ(e.permission(), Permission::ManageTreasury);
  }
  EXPECT_EQ(rows(), 0);
}

// Five calls could write a move here and two do. A counted cash of 0, an opening float of 0 and a
// negative float of -5 succeed without writing a row.
TEST_F(TreasuryTest, DrawerMovesFollowTheShiftAndSkipZero) {
  Actor c = testing::add_cashier(db, "منى", "تابلت");
  // The test never calls move_opening_float for this shift, yet a drawer_out line is expected:
  // insert_shift itself takes the float out of the treasury.
  auto id = shifts::insert_shift(db, c, 50'000);
  ASSERT_TRUE(id);
  ASSERT_TRUE(record_drawer_in(db, c, *id, 0));
  ASSERT_TRUE(record_drawer_in(db, c, *id, 80'000));
  auto zero = shifts::insert_shift(db, testing::add_cashier(db, "سارة", "تاني"), 0);
  ASSERT_TRUE(zero);
  ASSERT_TRUE(move_opening_float(db, c, *zero, -5));

  auto lines = list_moves(db, owner, kAllFrom, kAllTo).value();
  // Newest first puts the drawer_in before the drawer_out. If both got the same stamp, the higher
  // id would still put the later move first.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].kind, "drawer_in");
  EXPECT_EQ(lines[0].cash_delta, 80'000);
  EXPECT_EQ(lines[0].ref_id, *id);
  EXPECT_EQ(lines[1].kind, "drawer_out");
  EXPECT_EQ(lines[1].cash_delta, -50'000);
  EXPECT_EQ(lines[1].user_name, "منى");
  EXPECT_EQ(balance(), 30'000);
}

TEST_F(TreasuryTest, ListTakesTheCairoDaysAndTreasuryExpensesOnly) {
  auto a = partner("أحمد");
  ASSERT_TRUE(move(K::CapitalCash, "5000", a, "", "2026-01-15"));
  ASSERT_TRUE(expenses::add(db, owner, {"15", "نضافة", MoneySource::Drawer, "", "", {}}));
  ASSERT_TRUE(expenses::add(db, owner, {"120", "إيجار", MoneySource::Treasury, "يناير", "2026-01-15", {}}));
  // 00:30 Cairo on the 15th belongs to the 15th; 00:30 on the 16th does not.
  ASSERT_TRUE(db.exec(
      "INSERT INTO treasury_moves (at, kind, amount, cash_delta, device, user_name, created_at) VALUES "
      "('2026-01-14T22:30:00.000Z', 'capital_goods', 1, 0, 'x', 'y', 'z'), "
      "('2026-01-15T22:30:00.000Z', 'capital_goods', 2, 0, 'x', 'y', 'z')"));
  // One day as both ends covers that whole Cairo day. In January it runs from 22:00Z on the 14th
  // up to 22:00Z on the 15th, so the first inserted row is inside and the second is not.
  const year_month_day d{year{2026}, January, day{15}};
  auto lines = list_moves(db, owner, d, d).value();
  ASSERT_EQ(lines.size(), 3u);
  // The move and the expense share midday; the higher id of the two comes first.
  EXPECT_EQ(lines[0].at, "2026-01-15T10:00:00.000Z");
  EXPECT_EQ(lines[1].at, "2026-01-15T10:00:00.000Z");
  // The ids come from different tables. The treasury expense is the second row of its own table,
  // after the drawer expense, while the move is the first of its table; without that drawer
  // expense the two ids would be equal and this check would fail.
  EXPECT_GT(lines[0].id, lines[1].id);
  const auto& exp = lines[0];
  EXPECT_EQ(exp.kind, "expense");
  EXPECT_EQ(exp.party, "إيجار");
  EXPECT_EQ(exp.cash_delta, -12'000);
  EXPECT_EQ(exp.note, "يناير");
  // A goods move is listed although its cash delta is 0.
  EXPECT_EQ(lines[2].at, "2026-01-14T22:30:00.000Z");

  EXPECT_TRUE(list_moves(db, owner, year_month_day{year{2026}, January, day{16}}, d).value().empty());
}

// One treasury payment goes into each source table, and the list must give it its kind and sign
// and find the party, note and user in that table's own columns.
TEST_F(TreasuryTest, ListReadsEverySourceWithItsKindPartyAndReference) {
  const auto sup = testing::add_supplier(db, "شركة النور");
  const auto cust = testing::add_customer(db, "كريم", "01012345678");
  const auto emp = testing::add_employee(db, "حسن");
  const char* t = "2026-03-01T08:00:00.000Z";
  ASSERT_TRUE(db.exec("INSERT INTO supplier_payments (supplier_id, amount, source, device, user_name, note, created_at) "
                      "VALUES (?1, 1000, 'treasury', 'd', 'u', 'n1', ?2)", sup, t));
  // An advance has no user or note column of its own: the line takes its user from decided_by and
  // its note from the reason.
  ASSERT_TRUE(db.exec("INSERT INTO employee_requests (employee_id, kind, status, amount, reason, created_by, "
                      "created_at, decided_by, paid_source, paid_at) VALUES "
                      "(?1, 'advance', 'paid', 200, 'سلفة', 'x', ?2, 'صاحب', 'treasury', ?2)", emp, t));
  ASSERT_TRUE(db.exec("INSERT INTO advance_repayments (employee_id, amount, source, user_name, note, at) "
                      "VALUES (?1, 50, 'treasury', 'u', 'قسط', ?2)", emp, t));
  // A salary payment is reached through three tables. The payment points to a payroll line, which
  // gives the employee, and the line to its run, whose month and year become the note "2/2026".
  ASSERT_TRUE(db.exec("INSERT INTO payroll_runs (year, month, status, created_by, created_at) "
                      "VALUES (2026, 2, 'approved', 'x', ?1)", t));
  // The rowid has to be read before the next insert replaces it; the same holds for line and entry
  // below.
  const auto run = db.last_insert_rowid();
  ASSERT_TRUE(db.exec("INSERT INTO payroll_lines (run_id, employee_id, days_employed, days_in_month, base, "
                      "allowances, net) VALUES (?1, ?2, 28, 28, 500, 0, 500)", run, emp));
  const auto line = db.last_insert_rowid();
  ASSERT_TRUE(db.exec("INSERT INTO payroll_payments (line_id, amount, source, user_name, at) "
                      "VALUES (?1, 500, 'treasury', 'u', ?2)", line, t));
  ASSERT_TRUE(db.exec("INSERT INTO insurance_payments (amount, source, user_name, at, note) "
                      "VALUES (70, 'treasury', 'u', ?1, 'تأمينات')", t));
  // The first asset yields two lines, its purchase at -3000 and its sale at +400.
  ASSERT_TRUE(db.exec("INSERT INTO fixed_assets (name, category, purchase_date, cost, life_months, source, at, "
                      "disposed_on, disposal_at, disposal_proceeds, disposal_note, created_by, created_at) VALUES "
                      "('تلاجة', 'devices', '2026-03-01', 3000, 12, 'treasury', ?1, '2026-03-01', ?1, 400, 'بعناها', 'u', ?1), "
                      "('كرسي', 'furniture', '2026-03-01', 100, 12, 'opening', ?1, '2026-03-01', ?1, 0, '', 'u', ?1)", t));
  // The payout is an opening-balance entry with a voucher pointing to it. The line's ref_id is the
  // voucher's number, 7, not a row id.
  ASSERT_TRUE(db.exec("INSERT INTO opening_balances (customer_id, amount, as_of, at, created_at, user_name, kind) "
                      "VALUES (?1, 90, '2026-03-01', ?2, ?2, 'u', 'payout')", cust, t));
  const auto entry = db.last_insert_rowid();
  ASSERT_TRUE(db.exec("INSERT INTO vouchers (kind, number, customer_id, amount, source, entry_id, device, "
                      "user_name, note, created_at) VALUES ('payment', 7, ?1, 90, 'treasury', ?2, 'd', 'u', 'رد', ?3)",
                      cust, entry, t));

  auto lines = list_moves(db, owner, kAllFrom, kAllTo).value();
  std::map<std::string, TreasuryLine> by_kind;
  // The map keeps the last line of a kind, so a duplicate would be hidden; the size check below
  // catches that. A missing kind would read as a default line and fail its comparison.
  for (const auto& l : lines) by_kind[l.kind] = l;
  ASSERT_EQ(lines.size(), 8u);  // the asset bought from opening and sold for 0 shows nothing
  EXPECT_EQ(by_kind["supplier_payment"].party, "شركة النور");
  EXPECT_EQ(by_kind["supplier_payment"].cash_delta, -1000);
  EXPECT_EQ(by_kind["employee_advance"].user_name, "صاحب");
  EXPECT_EQ(by_kind["employee_advance"].note, "سلفة");
  EXPECT_EQ(by_kind["advance_repay"].cash_delta, 50);
  EXPECT_EQ(by_kind["salary"].note, "2/2026");
  EXPECT_EQ(by_kind["salary"].party, "حسن");
  EXPECT_EQ(by_kind["insurance"].party, "");
  EXPECT_EQ(by_kind["fixed_asset"].cash_delta, -3000);
  EXPECT_EQ(by_kind["asset_sale"].cash_delta, 400);
  EXPECT_EQ(by_kind["asset_sale"].note, "بعناها");
  EXPECT_EQ(by_kind["customer_payout"].party, "كريم");
  EXPECT_EQ(by_kind["customer_payout"].ref_id, 7);
  EXPECT_EQ(by_kind["customer_payout"].cash_delta, -90);
  // Here the sum is -1000 - 200 + 50 - 500 - 70 - 3000 + 400 - 90 = -4410, and the balance must
  // reach it through its own query.
  std::int64_t sum = 0;
  for (const auto& l : lines) sum += l.cash_delta;
  EXPECT_EQ(sum, balance());
}

// Over a period that holds everything, the list and the balance count the
// same movements, whatever mix of moves, expenses and other payments.
TEST_F(TreasuryTest, AllTimeListAddsUpToTheBalance) {
  const auto a = partner("أحمد", "50");
  const auto b = partner("بسمة", "50");
  const auto sup = testing::add_supplier(db, "مورد");
  const auto emp = testing::add_employee(db, "حسن");
  Actor cashier = testing::add_cashier(db, "منى", "تابلت");
  // The database is not cleared between seeds, so each later check covers the rows of the earlier
  // ones too. The seed in the failure message tells which round to repeat.
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Builds the amount text from hundredths and always writes two decimals: 507 becomes "5" + "."
    // + "0" + "7", which is "5.07".
    auto amount = [&] {
      const int c = std::uniform_int_distribution<int>(1, 500000)(rng);
      return std::to_string(c / 100) + "." + std::to_string(c % 100 / 10) + std::to_string(c % 10);
    };
    for (int step = 0; step < 40; ++step) {
      // Yields days from 2020-01-10 to 2029-09-19. The fixed prefixes keep months and days at two
      // digits and the dates real, and the years stay inside kAllFrom..kAllTo.
      const std::string day = "20" + std::to_string(20 + pick(10)) + "-0" + std::to_string(1 + pick(9)) + "-1" +
                              std::to_string(pick(10));
      const std::string stamp = day + "T0" + std::to_string(pick(10)) + ":00:00.000Z";
      // The results of the typed moves and expenses are dropped on purpose. A refused one, such as
      // an adjustment that finds no difference, must leave both the list and the balance as they
      // were.
      switch (pick(9)) {
        case 0: (void)move(K::CapitalCash, amount(), pick(2) ? a : b, "", day); break;
        case 1: (void)move(K::CapitalGoods, amount(), a); break;
        case 2: (void)move(K::Withdrawal, amount(), b, "", day); break;
        case 3: (void)move(K::Adjustment, amount(), std::nullopt, "عد"); break;
        case 4: (void)expenses::add(db, owner, {amount(), "كهربا", MoneySource::Treasury, "", day, {}}); break;
        case 5: (void)expenses::add(db, cashier, {amount(), "شاي", MoneySource::Drawer, "", "", {}}); break;
        case 6: {
          auto shift = shifts::ensure_open_shift(db, cashier);
          ASSERT_TRUE(shift);
          ASSERT_TRUE(record_drawer_in(db, cashier, *shift, pick(100000)));
          break;
        }
        // About half of these payments come from the drawer, and neither the list nor the balance
        // may count them. The repayments taken from payroll in the next case work the same way.
        case 7:
          ASSERT_TRUE(db.exec("INSERT INTO supplier_payments (supplier_id, amount, source, device, user_name, "
                              "created_at) VALUES (?1, ?2, ?3, 'd', 'u', ?4)",
                              sup, 1 + pick(90000), pick(2) ? "treasury" : "drawer", stamp));
          break;
        case 8:
          ASSERT_TRUE(db.exec("INSERT INTO advance_repayments (employee_id, amount, source, user_name, at) "
                              "VALUES (?1, ?2, ?3, 'u', ?4)",
                              emp, 1 + pick(9000), pick(2) ? "treasury" : "payroll", stamp));
          break;
      }
    }
    auto lines = list_moves(db, owner, kAllFrom, kAllTo);
    ASSERT_TRUE(lines);
    std::int64_t sum = 0;
    for (const auto& l : *lines) sum += l.cash_delta;
    EXPECT_EQ(sum, balance()) << "seed " << seed;
    for (std::size_t i = 1; i < lines->size(); ++i) {
      const auto& prev = (*lines)[i - 1];
      const auto& cur = (*lines)[i];
      // Equal ids are allowed on equal stamps, because two source tables can both hold the same
      // id.
      EXPECT_TRUE(prev.at > cur.at || (prev.at == cur.at && prev.id >= cur.id)) << "seed " << seed;
    }
  }
  // The mix really wrote every kind of row, not just failed inputs.
  EXPECT_GT(rows(), 40);
  // These counts cover all five seeds together and guard the test itself: if a kind of row stopped
  // being written, the sums could still agree while checking less.
  for (std::string_view sql : {"SELECT COUNT(*) FROM expenses WHERE source = 'treasury'",
                               "SELECT COUNT(*) FROM expenses WHERE source = 'drawer'",
                               "SELECT COUNT(*) FROM treasury_moves WHERE kind = 'adjustment'",
                               "SELECT COUNT(*) FROM treasury_moves WHERE kind = 'drawer_in'"}) {
    EXPECT_GT(db.one<std::int64_t>(sql).value().value(), 2) << sql;
  }
}

// The moves hold the largest 64-bit value and a repayment in another table adds 1. Neither table
// overflows alone, so the check has to cover the addition across sources as well.
TEST_F(TreasuryTest, BalanceBeyondTheIntegerRangeIsAnErrorNotAWrongNumber) {
  // Inserted directly, because add_move refuses amounts this large.
  ASSERT_TRUE(db.exec(
      "INSERT INTO treasury_moves (at, kind, amount, cash_delta, device, user_name, created_at) "
      "VALUES ('2026-01-01T00:00:00.000Z', 'adjustment', 1, ?1, 'x', 'y', 'z')",
      std::numeric_limits<std::int64_t>::max()));
  const auto emp = testing::add_employee(db, "حسن");
  ASSERT_TRUE(db.exec("INSERT INTO advance_repayments (employee_id, amount, source, user_name, at) "
                      "VALUES (?1, 1, 'treasury', 'u', '2026-01-01T00:00:00.000Z')", emp));
  auto b = cash_balance(db);
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().is(ErrorKind::Internal));
}

TEST_F(TreasuryTest, LineRowRefusesWrongTypesAndNulls) {
  // Selects constants in the column order line_row expects: id, at, kind, party, cash_delta,
  // amount, ref_id, user_name, note. The statement must be stepped onto its row before it can be
  // read.
  auto read = [&](std::string_view sql) {
    auto st = db.prepare(sql);
    testing::require(st);
    EXPECT_TRUE(st->next().value());
    return line_row(*st);
  };
  auto good = read("SELECT 1, 'at', 'expense', '', -5, 5, NULL, 'u', 'n'");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->cash_delta, -5);
  EXPECT_EQ(good->ref_id, std::nullopt);
  // SQLite would turn the text '-5' into a number if asked for an integer, so the type itself must
  // be checked. ref_id may be NULL, but text in it is still an error.
  for (std::string_view bad : {"SELECT 1, NULL, 'expense', '', -5, 5, NULL, 'u', 'n'",
                               "SELECT 1, 'at', 'expense', '', '-5', 5, NULL, 'u', 'n'",
                               "SELECT 1, 'at', 'expense', '', -5, 5, 'x', 'u', 'n'"}) {
    auto r = read(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is(ErrorKind::Db));
  }
}

TEST_F(TreasuryTest, FirstDateAfterLastIsEmpty) {
  ASSERT_TRUE(move(K::CapitalCash, "10", partner("أحمد")));
  // Reversed days are a valid question with no lines, not an error.
  auto r = list_moves(db, owner, year_month_day{year{2030}, May, day{2}}, year_month_day{year{2030}, May, day{1}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

// ---- Partners ----

TEST_F(TreasuryTest, SharesStayWithinAHundredPercent) {
  auto first = save_partner(db, owner, std::nullopt, {"  أحمد ", " 0100 ", "60", " شريك قديم "});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "أحمد");
  EXPECT_EQ(first->phone, "0100");
  EXPECT_EQ(first->note, "شريك قديم");
  EXPECT_EQ(first->share_bps, 6000);
  ASSERT_TRUE(save_partner(db, owner, std::nullopt, {"بسمة", "", "40", ""}));
  // Its own share is left out of the total when it is edited.
  ASSERT_TRUE(save_partner(db, owner, first->id, {"أحمد", "", "60", ""}));
  auto third = save_partner(db, owner, std::nullopt, {"كريم", "", "1", ""});
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().fields(),
            (std::vector<FieldError>{{"share", "نسب الشركا مع بعض هتعدي 100%. الباقي المتاح 0%."}}));
  // The edit frees part of the share: 100 - 26.5 - 40 leaves 33.5, the figure the next refusal
  // must name.
  ASSERT_TRUE(save_partner(db, owner, first->id, {"أحمد", "", "26.5", ""}));
  auto over = save_partner(db, owner, std::nullopt, {"كريم", "", "40", ""});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().fields()[0].message, "نسب الشركا مع بعض هتعدي 100%. الباقي المتاح 33.5%.");
  // A single share above 100 fails its own range check, with a different message from the one
  // about the total.
  auto range = save_partner(db, owner, std::nullopt, {"كريم", "", "100.01", ""});
  ASSERT_FALSE(range);
  EXPECT_EQ(range.error().fields(),
            (std::vector<FieldError>{{"share", "اكتب نسبة الشريك من 0 لـ 100 (مثلًا 50 أو 33.5)."}}));
  EXPECT_EQ(list_partners(db, owner).value().size(), 2u);
  // Two partners created and two edits make four entries; the three refused saves leave none.
  EXPECT_EQ(testing::audit_count(db, "partner.save"), 4);
}

// The last two digits are the decimals: 1205 is 12 and 05, so the inner zero stays, while 3350
// loses its trailing one.
TEST_F(TreasuryTest, ShareTextDropsTrailingZeros) {
  EXPECT_EQ(share_text(4000), "40");
  EXPECT_EQ(share_text(3350), "33.5");
  EXPECT_EQ(share_text(1205), "12.05");
  EXPECT_EQ(share_text(10), "0.1");
  EXPECT_EQ(share_text(0), "0");
}

TEST_F(TreasuryTest, PartnerNameAndNoteLimits) {
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "س";
  std::string two_hundred(200, 'n');
  // The name has exactly 60 two-byte letters once its spaces are trimmed, so the limit counts
  // characters, not bytes.
  EXPECT_TRUE(save_partner(db, owner, std::nullopt, {"  " + sixty + "  ", "", "0", two_hundred}));
  // The note is measured with its outer spaces here, 202 characters in all, while the name is
  // measured after trimming.
  auto bad = save_partner(db, owner, std::nullopt, {sixty + "س", "", "x", " " + two_hundred + " "});
  ASSERT_FALSE(bad);
  EXPECT_EQ(field_names(bad.error()), (std::vector<std::string>{"name", "note", "share"}));
  auto empty = save_partner(db, owner, std::nullopt, {"   ", "", "10", ""});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().fields(), (std::vector<FieldError>{{"name", "اكتب اسم الشريك."}}));
}

TEST_F(TreasuryTest, EditOfAMissingPartnerIsNotFoundAfterTheChecks) {
  ASSERT_TRUE(save_partner(db, owner, std::nullopt, {"أحمد", "", "100", ""}));
  // Every partner counts while the id is unknown, so the share check fails first.
  auto share = save_partner(db, owner, 77, {"كريم", "", "10", ""});
  ASSERT_FALSE(share);
  EXPECT_TRUE(share.error().is(ErrorKind::Validation));
  // A share of 0 keeps the total at 100%, so the save gets past the checks and finds that the id
  // doesn't exist.
  auto missing = save_partner(db, owner, 77, {"كريم", "", "0", ""});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
  EXPECT_EQ(missing.error().text(), "الشريك ده مش موجود.");
}

TEST_F(TreasuryTest, OnlyAPartnerWithoutMovesCanBeRemoved) {
  const auto idle = partner("أحمد");
  const auto goods = partner("بسمة", "10");
  // A goods move brings no cash but still refers to the partner, which is enough to block the
  // removal.
  ASSERT_TRUE(move(K::CapitalGoods, "100", goods));
  // Editing a partner returns the totals computed from the moves, not zeros.
  auto saved = save_partner(db, owner, goods, {"بسمة", "", "10", ""});
  testing::require(saved);
  EXPECT_EQ(saved->capital, 10'000);

  ASSERT_TRUE(remove_partner(db, owner, idle));
  EXPECT_TRUE(testing::refused(get_partner(db, idle)).is(ErrorKind::NotFound));
  EXPECT_EQ(testing::audit_count(db, "partner.remove"), 1);
  auto refused = remove_partner(db, owner, goods);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::Conflict));
  EXPECT_TRUE(get_partner(db, goods));
  // Removing the same partner twice is NotFound the second time, not a silent success.
  EXPECT_TRUE(testing::refused(remove_partner(db, owner, idle)).is(ErrorKind::NotFound));
}

// Cash alone doesn't make capital: the adjustment changes the balance but not the answer, while
// goods with no cash effect do.
TEST_F(TreasuryTest, HasCapitalOnlyForCapitalMoves) {
  EXPECT_FALSE(has_capital(db).value());
  ASSERT_TRUE(move(K::Adjustment, "5", std::nullopt, "لقينا"));
  EXPECT_FALSE(has_capital(db).value());
  ASSERT_TRUE(move(K::CapitalGoods, "5", partner("أحمد")));
  EXPECT_TRUE(has_capital(db).value());
}

TEST_F(TreasuryTest, SumsByKindAndHeldDepositsCountOnlyTheirOwnRows) {
  const auto a = partner("أحمد", "50");
  ASSERT_TRUE(move(K::CapitalCash, "100", a));
  ASSERT_TRUE(move(K::CapitalCash, "20.50", a));
  ASSERT_TRUE(move(K::CapitalGoods, "7", a));
  ASSERT_TRUE(move(K::Withdrawal, "3", a));
  ASSERT_TRUE(move(K::Adjustment, "1", std::nullopt, "عد"));
  EXPECT_EQ(sum_by_kind(db, K::CapitalCash).value(), 12'050);
  EXPECT_EQ(sum_by_kind(db, K::CapitalGoods).value(), 700);
  EXPECT_EQ(sum_by_kind(db, K::Withdrawal).value(), 300);
  // A kind without moves must give 0, although SQL's SUM over no rows is NULL.
  EXPECT_EQ(sum_by_kind(db, K::DrawerIn).value(), 0);

  EXPECT_EQ(held_deposits_total(db).value(), 0);
  int n = 0;
  // All five invoices carry a deposit of 5000, so the total of 10'000 shows that just the two held
  // ones count.
  for (const char* status : {"held", "held", "open", "completed", "cancelled"}) {
    ++n;
    ASSERT_TRUE(db.exec("INSERT INTO invoices (uuid, number, kind, status, device, created_at, "
                        "created_by_name, deposit) VALUES (?1, ?2, 'sale', ?3, 'd', "
                        "'2026-01-01T00:00:00.000Z', 'u', 5000)",
                        "u" + std::to_string(n), n, std::string(status)));
  }
  EXPECT_EQ(held_deposits_total(db).value(), 10'000);
}

}  // namespace
}  // namespace tarvo::treasury
