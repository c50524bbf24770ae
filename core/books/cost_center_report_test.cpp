// The cost-centre report over a real database: every source of costs, the
// period's Cairo edges, the default centre and the listing of centres.
#include "core/books/cost_center_report.h"

#include <gtest/gtest.h>

#include "core/books/ledger.h"
#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/shop.h"

namespace tarvo::cost_centers {
namespace cost_center_report_test {

using std::chrono::year_month_day;
using testing::must;
using Kind = ReportItemKind;

year_month_day d(int y, unsigned m, unsigned day) {
  return year_month_day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(day)};
}

class CenterReportTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: the shop has to come first, then db, because the
  // owner, the accounts and the default centre are all read through it.
  testing::Shop shop;
  Db& db = shop.db();
  Actor owner = testing::add_owner(db);
  std::map<std::string, std::int64_t, std::less<>> accounts = must(ledger::system_account_ids(db));
  std::int64_t shop_center = must(default_id(db));

  // A stopped centre is made in two saves, first active and then switched off under the same id,
  // the way a centre in use comes to be stopped.
  std::int64_t center(const std::string& name, bool active = true) {
    auto c = must(save(db, owner, std::nullopt, {name, true}));
    if (!active) must(save(db, owner, c.id, {name, false}));
    return c.id;
  }
  // `at` is the UTC text exactly as stored, so a test can place an expense to the millisecond on
  // either side of a Cairo midnight. An omitted centre is stored as NULL.
  void expense(const std::string& at, const std::string& category, std::int64_t amount,
               std::optional<std::int64_t> center = std::nullopt) {
    must(db.exec("INSERT INTO expenses (at, category, amount, source, device, user_name, "
                 "created_at, cost_center_id) VALUES (?1, ?2, ?3, 'treasury', 'd', 'u', ?1, ?4)",
                 at, category, amount, center));
  }
  // A payroll run with one line per (net, center) pair; every line adds an
  // advance instalment of 10 and insurance of 5 + 7.
  void payroll(int month, const std::string& status, std::optional<std::string> posted_on,
               std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> lines) {
    must(db.exec("INSERT INTO payroll_runs (year, month, status, posted_on, created_by, created_at) "
                 "VALUES (2026, ?1, ?2, ?3, 'u', '2026-01-01T00:00:00.000Z')",
                 month, status, posted_on));
    // Taken before the loop, because each employee inserted there replaces the last inserted row
    // id.
    const auto run = db.last_insert_rowid();
    for (auto [net, c] : lines) {
      must(db.exec("INSERT INTO employees (name, hire_date, created_at) "
                   "VALUES ('موظف', '2025-01-01', '2025-01-01T00:00:00.000Z')"));
      must(db.exec("INSERT INTO payroll_lines (run_id, employee_id, days_employed, days_in_month, "
                   "base, allowances, advance_deduction, insurance_employee, insurance_employer, "
                   "net, cost_center_id) VALUES (?1, ?2, 30, 30, 0, 0, 10, 5, 7, ?3, ?4)",
                   run, db.last_insert_rowid(), net, c));
    }
  }
  // A manual entry: `amount` on the first account (debit above 0), the
  // other side on the treasury; the centre on the first line.
  void manual(year_month_day date, std::string_view key, std::int64_t amount,
              std::optional<std::int64_t> center, bool posted = true) {
    // The two amounts cancel, so the entry balances whatever the sign of `amount`.
    const std::vector<ledger::PostingLine> lines{{accounts.at(std::string(key)), amount, ""},
                                                 {accounts.at("treasury"), -amount, ""}};
    const auto id = must(ledger::insert_entry(
        db, date, ledger::JournalKind::Manual,
        posted ? ledger::JournalStatus::Posted : ledger::JournalStatus::Draft, std::nullopt, "قيد",
        std::nullopt, "u", lines));
    // One element per posting line, in the same order; the treasury line gets no centre.
    const std::vector<std::optional<std::int64_t>> centers{center, std::nullopt};
    must(ledger::set_line_cost_centers(db, id, centers));
  }
  // Salvage is not set, so the tests expect the full cost to be spread over `life` months. Returns
  // the row id, which a test needs to dispose of the asset later.
  std::int64_t asset(const std::string& bought, std::int64_t cost, std::int64_t life,
                     std::optional<std::int64_t> center = std::nullopt) {
    must(db.exec("INSERT INTO fixed_assets (name, category, purchase_date, cost, life_months, "
                 "source, cost_center_id, at, created_by, created_at) "
                 "VALUES ('رف', 'furniture', ?1, ?2, ?3, 'opening', ?4, ?1 || 'T10:00:00.000Z', "
                 "'u', ?1 || 'T10:00:00.000Z')",
                 bought, cost, life, center));
    return db.last_insert_rowid();
  }
  // Null when the centre is not listed. The pointer leads into `r`, so the report has to stay
  // alive and unchanged while it is used.
  const CenterReportRow* row(const CenterReport& r, std::int64_t id) {
    for (const auto& x : r.rows)
      if (x.center.id == id) return &x;
    return nullptr;
  }
};

TEST_F(CenterReportTest, TheDaysOfThePeriodAreWholeCairoDays) {
  // March is winter time (UTC+2): both of the last two fall on 31 March UTC.
  expense("2026-02-28T21:59:59.999Z", "نضافة", 1);      // 23:59 on 28 Feb in Cairo
  expense("2026-02-28T22:00:00.000Z", "نضافة", 10);     // 00:00 on 1 March
  expense("2026-03-31T21:30:00.000Z", "نضافة", 100);    // 23:30 on 31 March
  expense("2026-03-31T22:10:00.000Z", "نضافة", 1000);   // 00:10 on 1 April
  // Only the second and third expenses fall inside: 10 + 100 = 110. The odd amounts, each a
  // different power of ten, show in the total which row slipped in or out.
  auto r = must(month_report(db, owner, d(2026, 3, 1), d(2026, 3, 31)));
  EXPECT_EQ(r.from, "2026-03-01");
  EXPECT_EQ(r.to, "2026-03-31");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].items, (std::vector<CenterReportItem>{{Kind::Expense, "نضافة", 110}}));
  EXPECT_EQ(r.total, 110);

  // A period of one day is valid. 1 April in Cairo begins at 22:00 UTC on 31 March, so it catches
  // the expense of 22:10 UTC.
  auto april = must(month_report(db, owner, d(2026, 4, 1), d(2026, 4, 1)));
  EXPECT_EQ(april.total, 1000);
}

TEST_F(CenterReportTest, EverySourceLandsOnItsCentreInKindAndLabelOrder) {
  const auto branch = center("الفرع");
  expense("2026-03-10T10:00:00.000Z", "إيجار", 5000);
  expense("2026-03-11T10:00:00.000Z", "إيجار", 2500, shop_center);  // same item as no centre
  expense("2026-03-12T10:00:00.000Z", "إيجار", 700, branch);
  expense("2026-03-12T11:00:00.000Z", "كهربا", 300, branch);
  // Approved in the period: each line costs net + 10 + 5 + 7.
  payroll(2, "approved", "2026-03-01", {{1000, std::nullopt}, {2000, branch}});
  payroll(3, "draft", std::nullopt, {{9999, std::nullopt}});
  payroll(4, "approved", "2026-04-01", {{9999, std::nullopt}});  // posted after the period
  manual(d(2026, 3, 5), "rent", 400, branch);
  manual(d(2026, 3, 6), "rent", 600, branch);
  manual(d(2026, 3, 7), "utilities", 900, std::nullopt, /*posted=*/false);  // a draft
  manual(d(2026, 3, 8), "inventory", 800, branch);  // not an expense account
  // 1 200.00 over 12 months from 10 January: 100.00 on 28 Feb, 31 March...
  asset("2026-01-10", 120000, 12, branch);

  // Depreciation is cut at today's date, so the asset item expected below relies on the clock
  // standing at 31 March 2026 or later.
  auto r = must(month_report(db, owner, d(2026, 3, 1), d(2026, 3, 31)));
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0].center.id, shop_center);
  EXPECT_TRUE(r.rows[0].center.is_default);
  // The expense without a centre and the one naming the default centre share a slot: 5000 + 2500 =
  // 7500. Salaries are 1000 + 10 + 5 + 7 = 1022.
  EXPECT_EQ(r.rows[0].items, (std::vector<CenterReportItem>{{Kind::Expense, "إيجار", 7500},
                                                            {Kind::Salaries, "المرتبات", 1022}}));
  EXPECT_EQ(r.rows[0].total, 8522);
  // The manual item is labelled with the account's name, so it is read from the database instead
  // of being written out here.
  const std::string rent_name =
      must(db.one<std::string>("SELECT name FROM accounts WHERE id = ?1", accounts.at("rent")))
          .value();
  EXPECT_EQ(r.rows[1].center.id, branch);
  // Items follow the text keys, not the order in which the sources are read: assets are gathered
  // last yet listed first. The two rent entries merge into 400 + 600 = 1000, and the draft and the
  // inventory line leave no item.
  EXPECT_EQ(r.rows[1].items, (std::vector<CenterReportItem>{{Kind::Assets, "إهلاك الأصول", 10000},
                                                            {Kind::Expense, "إيجار", 700},
                                                            {Kind::Expense, "كهربا", 300},
                                                            {Kind::Manual, rent_name, 1000},
                                                            {Kind::Salaries, "المرتبات", 2022}}));
  EXPECT_EQ(r.rows[1].total, 14022);
  EXPECT_EQ(r.total, 8522 + 14022);

  // The month counts on its last day: 1 to 30 March holds no depreciation.
  auto early = must(month_report(db, owner, d(2026, 3, 1), d(2026, 3, 30)));
  // An assets item would sort ahead of the expenses, so an expense in front proves there is none.
  EXPECT_EQ(row(early, branch)->items.front().kind, Kind::Expense);
}

TEST_F(CenterReportTest, ADebitAndCreditOfOneAccountCancelAndADisposalAddsItsResult) {
  // Both lines hit the same account, so the query sums them to 0 and Gather drops the amount. The
  // single item expected below shows that no empty manual item is left behind.
  const std::vector<ledger::PostingLine> lines{{accounts.at("rent"), 30000, ""},
                                               {accounts.at("rent"), -30000, ""}};
  const auto id = must(ledger::insert_entry(db, d(2026, 3, 5), ledger::JournalKind::Manual,
                                            ledger::JournalStatus::Posted, std::nullopt, "قيد",
                                            std::nullopt, "u", lines));
  (void)id;
  // 3 000.00 over 3 months from 15 January: 1 000.00 on 28 Feb, disposed of
  // on 10 March for 500.00: 3000 - 500 - 1000 = 1 500.00 lost.
  const auto a = asset("2026-01-15", 300000, 3);
  must(db.exec("UPDATE fixed_assets SET disposed_on = '2026-03-10', disposal_at = "
               "'2026-03-10T10:00:00.000Z', disposal_proceeds = 50000 WHERE id = ?1",
               a));
  auto r = must(month_report(db, owner, d(2026, 3, 1), d(2026, 3, 31)));
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].items, (std::vector<CenterReportItem>{{Kind::Assets, "إهلاك الأصول", 150000}}));

  // Sold above its book value the item is a gain, a negative cost.
  must(db.exec("UPDATE fixed_assets SET disposal_proceeds = 250000 WHERE id = ?1", a));
  // Cost less proceeds less depreciation so far: 300000 - 250000 - 100000 = -50000. The February
  // charge lies before the period but still lowers the result.
  r = must(month_report(db, owner, d(2026, 3, 1), d(2026, 3, 31)));
  EXPECT_EQ(r.rows[0].items, (std::vector<CenterReportItem>{{Kind::Assets, "إهلاك الأصول", -50000}}));
  EXPECT_EQ(r.total, -50000);
}

TEST_F(CenterReportTest, StoppedCentresShowOnlyWithCostsAndABackwardPeriodHasNone) {
  // Three centres beside the default one: stopped without costs, stopped with costs, and active
  // without costs. Only the first should be missing from the report.
  const auto idle = center("مخزن", /*active=*/false);
  const auto busy = center("عربية", /*active=*/false);
  const auto empty = center("فرع جديد");
  expense("2026-03-10T10:00:00.000Z", "بنزين", 4000, busy);
  auto r = must(month_report(db, owner, d(2026, 3, 1), d(2026, 3, 31)));
  EXPECT_EQ(row(r, idle), nullptr);
  // ASSERT instead of EXPECT, because the next line dereferences the pointer.
  ASSERT_NE(row(r, busy), nullptr);
  EXPECT_FALSE(row(r, busy)->center.active);
  ASSERT_NE(row(r, empty), nullptr);
  EXPECT_TRUE(row(r, empty)->items.empty());
  EXPECT_EQ(row(r, empty)->total, 0);
  ASSERT_NE(row(r, shop_center), nullptr);

  // With the bounds reversed no date can satisfy both conditions, so each source yields nothing.
  // The call still succeeds and lists the centres instead of failing.
  auto backward = must(month_report(db, owner, d(2026, 3, 31), d(2026, 3, 1)));
  EXPECT_EQ(backward.total, 0);
  // The default centre and `empty`; `busy` drops out because its expense is not matched here.
  EXPECT_EQ(backward.rows.size(), 2u);  // the two active centres, empty
  for (const auto& x : backward.rows) EXPECT_TRUE(x.items.empty());
}

TEST_F(CenterReportTest, NeedsViewReports) {
  const Actor cashier = testing::add_cashier(db);
  // The result is kept without must(), since the failure itself is what the test examines.
  auto r = month_report(db, cashier, d(2026, 3, 1), d(2026, 3, 31));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::PermissionDenied);
}

}  // namespace
}  // namespace tarvo::cost_centers
