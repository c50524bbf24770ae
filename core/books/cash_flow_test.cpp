/*
 * Checks the classifier by a table of sources and counter lines, and the statement against a shop
 * database built anew for each test. The fixture's helpers write treasury moves through their own
 * module, expenses straight into their table and manual entries straight into the journal. Moves
 * and expenses reach the journal through a sync, which the statement runs itself, while manual
 * entries are there at once. Expected figures are in hundredths of the amounts given to the moves
 * as text.
 */
#include "core/books/cash_flow.h"

#include <gtest/gtest.h>

#include "core/base/time.h"
#include "core/books/sync.h"
#include "core/cash/treasury.h"
#include "testing/cash_fixtures.h"
#include "testing/shop.h"

namespace tarvo::ledger {
namespace cash_flow_test {

using namespace std::chrono;
using testing::Shop;

// Dereferences the parse without a check, so the text must be a valid date.
time::Date date(std::string_view text) { return *time::parse_date(text); }

// The members are built in the order they are declared, and that order matters: `owner` and
// `accounts` need `db`, and `partner_id` comes last because partner() uses both `db` and `owner`.
class CashFlowTest : public ::testing::Test {
 protected:
  Shop shop;
  Db& db = shop.db();
  Actor owner = testing::add_owner(db);
  std::map<std::string, std::int64_t, std::less<>> accounts = system_account_ids(db).value();

  std::int64_t partner() {
    auto p = treasury::save_partner(db, owner, std::nullopt, {"أحمد", "", "100", ""});
    // EXPECT rather than ASSERT, as ASSERT returns without a value and cannot stand in a function
    // that returns one. The 0 keeps the test running after the failure is noted.
    EXPECT_TRUE(p);
    return p ? p->id : 0;
  }
  // `amount` is text in whole units: "1000" shows up in the statement as 100'000.
  std::int64_t move(treasury::TreasuryMoveKind kind, const std::string& amount,
                    const std::string& day) {
    auto m = treasury::add_move(db, owner, {kind, amount, partner_id, "عد", day});
    EXPECT_TRUE(m) << (m ? "" : error::diagnostic(m.error()));
    return m ? m->id : 0;
  }
  // Writes the row alone, with no journal entry, so its cash is seen once a sync has posted it.
  // `amount` is positive here and lowers the statement's cash.
  void expense(const std::string& at, std::int64_t amount) {
    ASSERT_TRUE(db.exec("INSERT INTO expenses (at, category, amount, source, device, user_name, "
                        "created_at) VALUES (?1, 'كهربا', ?2, 'treasury', 'd', 'x', ?1)",
                        at, amount));
  }
  // A manual entry of two lines: `debit` debited, `credit` credited.
  void manual(const std::string& day, std::int64_t debit, std::int64_t credit,
              std::int64_t amount, JournalStatus status = JournalStatus::Posted) {
    // A debit is positive and a credit negative, so the two lines sum to zero. Debiting the
    // treasury raises cash, crediting it lowers cash.
    const PostingLine lines[] = {{debit, amount, ""}, {credit, -amount, ""}};
    ASSERT_TRUE(insert_entry(db, date(day), JournalKind::Manual, status, std::nullopt, "يدوي",
                             std::nullopt, "صاحب المحل", lines));
  }
  // The code 12100 starts with "12", which is what makes its counter line an investing one. The
  // new id is read straight after the insert, before another insert can replace it.
  std::int64_t fixed_asset_account() {
    EXPECT_TRUE(db.exec("INSERT INTO accounts (code, name, kind, parent_id, is_group, active, "
                        "created_at) VALUES ('12100', 'أثاث', 'asset', (SELECT id FROM accounts "
                        "WHERE code = '12'), 0, 1, 'x')"));
    return db.last_insert_rowid();
  }
  // A failure is noted and an empty statement returned, so the comparisons that follow fail too
  // instead of reading a missing value.
  CashFlowStatement statement(std::string_view from, std::string_view to) {
    auto s = cash_flow_statement(db, owner, date(from), date(to));
    EXPECT_TRUE(s) << (s ? "" : error::diagnostic(s.error()));
    return s ? *s : CashFlowStatement{};
  }
  std::int64_t partner_id = partner();
};

CashFlowSection section(std::string key, std::vector<CashFlowLine> lines, std::int64_t total) {
  return {std::move(key), std::move(lines), total};
}

TEST_F(CashFlowTest, EachSourceAndEachManualEntryFindsItsLine) {
  using K = treasury::TreasuryMoveKind;
  // These moves must be real rows, since the class of a "treasury:" source comes from the stored
  // kind. Their amounts play no part here.
  const auto capital = move(K::CapitalCash, "100", "2026-03-01");
  const auto withdrawal = move(K::Withdrawal, "10", "2026-03-01");
  const auto adjustment = move(K::Adjustment, "50", "");
  struct Case {
    std::optional<std::string> source;
    std::vector<CounterLine> counters;
    CashFlowClass expected;
  };
  const std::vector<CounterLine> none;
  // The rows near the end fix the edges: "invoices:1" shows that prefixes match whole, the empty
  // string that it is not a manual entry, 12100 ahead of 31000 that equity wins whatever the
  // order, and 11500 that an asset outside "12" stays operating.
  const std::vector<Case> cases = {
      {"invoice:1", none, {"operating", "مبيعات نقدية (بعد المرتجع)"}},
      {"customer_payment:1", none, {"operating", "تحصيل من العملاء"}},
      {"supplier_payment:1", none, {"operating", "مدفوع للموردين"}},
      {"expense:1", none, {"operating", "مصروفات"}},
      {"voucher:1", none, {"operating", "سندات قبض وصرف"}},
      {"deposit:1", none, {"operating", "عرابين الحجز"}},
      {"shift:1", none, {"operating", "عجز وزيادة الأدراج"}},
      {"advance:1", none, {"operating", "سلف الموظفين"}},
      {"advance_repay:1", none, {"operating", "سلف الموظفين"}},
      {"salary_pay:1", none, {"operating", "مرتبات وتأمينات"}},
      {"insurance_pay:1", none, {"operating", "مرتبات وتأمينات"}},
      {"fixed_asset:1", none, {"investing", "شراء أصول ثابتة"}},
      {"asset_disposal:1", none, {"investing", "بيع أصول ثابتة"}},
      {"opening:cc:1", none, {"financing", "أرصدة افتتاحية"}},
      {"treasury:" + std::to_string(capital), none, {"financing", "رأس مال من الشركا"}},
      {"treasury:" + std::to_string(withdrawal), none, {"financing", "مسحوبات الشركا"}},
      {"treasury:" + std::to_string(adjustment), none, {"operating", "تسويات الخزنة"}},
      // A move gone since, or a source naming none, is still a treasury move.
      {"treasury:999", none, {"operating", "تسويات الخزنة"}},
      {"treasury:x1", none, {"operating", "تسويات الخزنة"}},
      {"treasury", none, {"operating", "تسويات الخزنة"}},
      {"invoices:1", none, {"operating", "أخرى"}},
      {"", none, {"operating", "أخرى"}},
      {std::nullopt, {{"asset", "12100"}, {"equity", "31000"}}, {"financing", "قيود يدوية (رأس مال)"}},
      {std::nullopt, {{"expense", "53000"}, {"asset", "12100"}}, {"investing", "أصول ثابتة"}},
      {std::nullopt, {{"expense", "53000"}, {"asset", "11500"}}, {"operating", "قيود يدوية"}},
      {std::nullopt, none, {"operating", "قيود يدوية"}},
  };
  for (const auto& c : cases) {
    auto got = classify_cash_entry(db, c.source, c.counters);
    ASSERT_TRUE(got) << c.source.value_or("(none)");
    EXPECT_EQ(*got, c.expected) << c.source.value_or("(none)");
  }
}

TEST_F(CashFlowTest, ThePeriodsCashGoesToItsSectionsLargestFirst) {
  using K = treasury::TreasuryMoveKind;
  // Dated before March, so it shows in the opening balance and in no line.
  manual("2026-02-15", accounts.at("treasury"), accounts.at("capital"), 99'900);  // before
  move(K::CapitalCash, "1000", "2026-03-10");
  move(K::Withdrawal, "200", "2026-03-11");
  for (std::int64_t amount : {10'000, 5'000, 2'000}) expense("2026-03-05T10:00:00.000Z", amount);
  manual("2026-03-12", accounts.at("treasury"), accounts.at("capital"), 30'000);
  // Crediting the treasury takes 40'000 out of cash; the counter account is the fixed asset, so
  // the amount lands in investing.
  manual("2026-03-12", fixed_asset_account(), accounts.at("treasury"), 40'000);
  manual("2026-03-12", accounts.at("rent"), accounts.at("treasury"), 5'000);
  // +7'000 and -7'000 on two cash accounts net to zero, so the entry adds no line.
  manual("2026-03-12", accounts.at("treasury"), accounts.at("drawers"), 7'000);  // cash to cash
  // A draft is not posted, so its 800 must be missing from both the lines and the closing balance.
  manual("2026-03-12", accounts.at("rent"), accounts.at("treasury"), 800, JournalStatus::Draft);
  manual("2026-04-01", accounts.at("rent"), accounts.at("treasury"), 900);  // after

  const CashFlowStatement s = statement("2026-03-01", "2026-03-31");
  // Comes to 48'000, which takes the opening 99'900 to a closing 147'900.
  const std::int64_t net = 100'000 - 20'000 + 30'000 - 17'000 - 5'000 - 40'000;
  // Lines are ordered by size without regard to sign: -17'000 stands before -5'000, and the
  // withdrawal of -20'000 comes after 30'000.
  EXPECT_EQ(s, (CashFlowStatement{
                   "2026-03-01",
                   "2026-03-31",
                   99'900,
                   {section("operating", {{"مصروفات", -17'000}, {"قيود يدوية", -5'000}}, -22'000),
                    section("investing", {{"أصول ثابتة", -40'000}}, -40'000),
                    section("financing",
                            {{"رأس مال من الشركا", 100'000},
                             {"قيود يدوية (رأس مال)", 30'000},
                             {"مسحوبات الشركا", -20'000}},
                            110'000)},
                   net,
                   99'900 + net}));
  // Two treasury moves and three expenses make the five automatic entries; the manual ones are of
  // another kind.
  EXPECT_EQ(db.one<std::int64_t>("SELECT COUNT(*) FROM journal_entries WHERE kind = 'auto'")
                .value()
                .value(),
            5);  // the sync ran first

  // From after to: no lines; each end keeps its own date.
  const CashFlowStatement back = statement("2026-04-01", "2026-03-01");
  // Opening runs through 2026-03-31, the day before `from`, so it holds all of March but not the
  // 900 of 1 April. Closing runs through 2026-03-01, before the first entry of March.
  EXPECT_EQ(back.opening, 99'900 + net);
  EXPECT_EQ(back.closing, 99'900);
  EXPECT_EQ(back.net_change, 0);
  ASSERT_EQ(back.sections.size(), 3u);
  for (const auto& sec : back.sections) EXPECT_TRUE(sec.lines.empty()) << sec.key;

  // Starts the day after the February entry, so opening already holds it. The range has no whole
  // month, and its sections come back empty but present.
  const CashFlowStatement quiet = statement("2026-02-16", "2026-02-28");
  EXPECT_EQ(quiet.opening, 99'900);
  EXPECT_EQ(quiet.closing, 99'900);
  EXPECT_EQ(quiet.sections, (std::vector<CashFlowSection>{section("operating", {}, 0),
                                                          section("investing", {}, 0),
                                                          section("financing", {}, 0)}));
}

TEST_F(CashFlowTest, AMoveDeletedSinceStillCountsAsATreasuryAdjustment) {
  const auto id = move(treasury::TreasuryMoveKind::CapitalCash, "250", "2026-03-10");
  // The sync has to come before the delete: it posts the entry whose source goes on naming the
  // move after the row is gone.
  ASSERT_TRUE(ledger::sync(db));
  ASSERT_TRUE(db.exec("DELETE FROM treasury_moves WHERE id = ?1", id));
  // The posted entry of March stays in March; its reversal is dated today.
  const CashFlowStatement s = statement("2026-03-01", "2026-03-31");
  // The kind can no longer be read, so the capital falls back to the treasury adjustments in
  // operating and financing stays empty.
  EXPECT_EQ(s.sections[0], section("operating", {{"تسويات الخزنة", 25'000}}, 25'000));
  EXPECT_TRUE(s.sections[2].lines.empty());
  EXPECT_EQ(s.net_change, 25'000);
}

TEST_F(CashFlowTest, WithoutAWalletAccountTheOtherThreeAreTheCash) {
  // The posting rules need the wallet: bring the books up to date first, so
  // the statement's own sync finds nothing to do.
  ASSERT_TRUE(ledger::sync(db));
  ASSERT_TRUE(db.exec("UPDATE accounts SET system_key = NULL WHERE system_key = 'wallet'"));
  // `accounts` was filled when the fixture was built, so it still knows the wallet's id after the
  // key is cleared.
  manual("2026-03-12", accounts.at("wallet"), accounts.at("treasury"), 1'000);
  const CashFlowStatement s = statement("2026-03-01", "2026-03-31");
  // Were the wallet still cash, +1'000 and -1'000 would cancel and leave no line. Now it is a
  // counter account, and the treasury's -1'000 counts alone.
  EXPECT_EQ(s.sections[0], section("operating", {{"قيود يدوية", -1'000}}, -1'000));
  EXPECT_EQ(s.closing, -1'000);
}

TEST_F(CashFlowTest, ACashierIsRefusedBeforeTheBooksAreTouched) {
  // Leaves something for a sync to post, so the zero entries at the end prove that the refusal
  // came before it.
  expense("2026-03-05T10:00:00.000Z", 1'000);
  auto s = cash_flow_statement(db, testing::add_cashier(db), date("2026-03-01"), date("2026-03-31"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().permission(), Permission::ViewReports);
  EXPECT_EQ(db.one<std::int64_t>("SELECT COUNT(*) FROM journal_entries").value().value(), 0);
}

}  // namespace
}  // namespace tarvo::ledger
