/*
 * Builds report tables through report_table over a small test shop and checks what a reader of the
 * page would see: titles, column kinds, cells, totals and the order of the notes. The fixture
 * fixes today's date and one shift; a test then writes its own items and invoices and asks for
 * tables by kind. Figures are compared as stored values, in piasters and basis points, while notes
 * are compared as finished Arabic text.
 */
#include "core/reports/table.h"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/report_shop.h"

namespace tarvo::reports {
namespace table_test {

namespace chr = std::chrono;
using testing::InvoiceSpec;
using testing::ReportShop;

const std::string kR =
    "المرتجعات بتتخصم من المبيعات والربح في اليوم اللي حصل فيه المرتجع، مش يوم البيع.";

class ReportTables : public ::testing::Test {
 protected:
  ReportShop shop;
  time::Date today = *time::parse_date("2026-03-09");
  // Must stay below shop, since members are initialised in the order they are declared.
  std::int64_t shift = shop.shift("كاشير 1", "2026-03-09T06:00:00.000Z", "2026-03-09T20:00:00.000Z");

  // Leaves the period, sort and limit at their defaults. An error is recorded without stopping the
  // test, which then goes on with a table that has no rows or columns to index.
  ReportTable table(ReportKind kind, std::optional<std::uint32_t> days = std::nullopt) {
    ReportTableQuery q;
    q.kind = kind;
    q.days = days;
    auto t = report_table(shop.db(), shop.admin(), q, today);
    if (!t) ADD_FAILURE() << error::diagnostic(t.error());
    return t ? *t : ReportTable{};
  }
};

TEST_F(ReportTables, EmptySalesTableHasZeroTotalAndNotesRThenC) {
  auto t = table(ReportKind::Sales);
  EXPECT_EQ(t.title, "المبيعات والربح");
  EXPECT_EQ(t.columns.size(), 8u);
  EXPECT_EQ(t.columns[0].kind, ColumnKind::Date);
  EXPECT_TRUE(t.rows.empty());
  ASSERT_TRUE(t.total);
  // With no sales the six figures are zero but the margin cell is empty, as a share of zero net
  // sales has no value.
  EXPECT_EQ(*t.total, (ReportRow{std::string("الإجمالي"), 0, 0, 0, 0, 0, 0, std::monostate{}}));
  ASSERT_EQ(t.notes.size(), 2u);
  EXPECT_EQ(t.notes[0], kR);
  EXPECT_TRUE(t.notes[1].starts_with("التكلفة = "));
}

TEST_F(ReportTables, UnconfirmedNoteComesFirstOnPeriodKindsOnly) {
  testing::StockItem missing;
  missing.cost_missing = true;
  auto v = shop.item(missing);
  InvoiceSpec s;
  s.shift = shift;
  s.completed_at = "2026-03-09T10:00:00.000Z";
  s.total = 12345;
  // An empty cashier name must come out as the dash expected in the cashiers table below.
  s.completed_by_name = "";
  auto inv = shop.invoice(s);
  shop.line(inv, v, 3, 12345, 0);

  auto sales = table(ReportKind::Sales);
  ASSERT_EQ(sales.notes.size(), 3u);
  EXPECT_EQ(sales.notes[0],
            "تنبيه: 3 قطعة (مبيعات 123.45 ج.م) اتباعت بتكلفة لسه مش متأكدة (صنف من غير تكلفة أو "
            "استلام لسه فاتورته ما اتكملتش). الربح ممكن يكون مش مظبوط لحد ما التكلفة تتسجل.");
  EXPECT_EQ(sales.notes[1], kR);
  ASSERT_EQ(sales.rows.size(), 1u);
  EXPECT_EQ(sales.rows[0][0], ReportCell(std::string("2026-03-09")));
  // No cost counts against the sale, so the margin is 12345 / 12345, or 10000 basis points.
  EXPECT_EQ(sales.rows[0][7], ReportCell(std::int64_t{10000}));

  auto cashiers = table(ReportKind::Cashiers);
  ASSERT_EQ(cashiers.rows.size(), 1u);
  EXPECT_EQ(cashiers.rows[0][0], ReportCell(std::string("—")));
  // Counts invoices, not units: one invoice of three pieces gives 1.
  EXPECT_EQ(cashiers.rows[0][1], ReportCell(std::int64_t{1}));
  EXPECT_EQ(cashiers.columns[1].label, "عدد الفواتير");
  EXPECT_EQ(cashiers.notes.size(), 2u);
  EXPECT_FALSE(cashiers.total);

  auto cats = table(ReportKind::Categories);
  ASSERT_EQ(cats.rows.size(), 1u);
  EXPECT_EQ(cats.rows[0][0], ReportCell(std::string("من غير فئة")));
  EXPECT_EQ(table(ReportKind::Brands).rows[0][0], ReportCell(std::string("من غير ماركة")));
  EXPECT_FALSE(cats.total);

  // Zero days is raised to 1, as the title shows. The single note shows that the unconfirmed-cost
  // warning stays out of this kind.
  auto expiring = table(ReportKind::Expiring, 0);
  EXPECT_EQ(expiring.title, "البضاعة المنتهية واللي بتنتهي خلال 1 يوم");
  ASSERT_EQ(expiring.notes.size(), 1u);
  EXPECT_TRUE(expiring.notes[0].starts_with("منتهي: 0 قطعة بقيمة 0.00 ج.م"));
}

TEST_F(ReportTables, PeriodKindsRefuseABadPeriodOthersIgnoreIt) {
  ReportTableQuery q;
  q.kind = ReportKind::Items;
  q.from = "05/01/2024";
  auto bad = report_table(shop.db(), shop.admin(), q, today);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ErrorKind::Validation));
  // q.from still holds the refused text, so success here shows that this kind does not check the
  // period.
  q.kind = ReportKind::Valuation;
  EXPECT_TRUE(report_table(shop.db(), shop.admin(), q, today));
  auto denied = report_table(shop.db(), shop.clerk(), q, today);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().is(ErrorKind::PermissionDenied));
}

TEST_F(ReportTables, DeadStockTitleValuationNoteAndDebtsCut) {
  EXPECT_EQ(table(ReportKind::DeadStock).title, "البضاعة الراكدة (ما اتباعتش من 90 يوم)");
  // Without days the title says 90; a request for 3 is raised to 7.
  auto dead = table(ReportKind::DeadStock, 3);
  EXPECT_EQ(dead.title, "البضاعة الراكدة (ما اتباعتش من 7 يوم)");
  // U+2066 and U+2069 isolate the date as left-to-right text, which keeps its parts in order
  // inside the Arabic sentence.
  EXPECT_EQ(dead.subtitle, "لحد \u20662026-03-09\u2069");
  ASSERT_TRUE(dead.total);

  EXPECT_TRUE(table(ReportKind::Valuation).notes.empty());
  auto shortage = shop.item({});
  shop.exec("UPDATE variants SET on_hand = -3 WHERE id = " + std::to_string(shortage));
  auto valuation = table(ReportKind::Valuation);
  ASSERT_EQ(valuation.notes.size(), 1u);
  EXPECT_EQ(valuation.notes[0],
            "1 صنف رصيدهم بالسالب (3 قطعة): مش داخلين في القيمة لحد ما يتجردوا أو توصل بضاعتهم.");

  // One transaction around the loop spares SQLite a commit for each statement.
  shop.exec("BEGIN");
  for (int i = 0; i < 600; ++i) {
    InvoiceSpec s;
    s.customer = shop.customer("عميل " + std::to_string(i));
    s.total = s.credit = 100 + i;
    s.completed_at = "2026-03-01T10:00:00.000Z";
    shop.invoice(s);
  }
  shop.exec("COMMIT");
  auto debts = table(ReportKind::CustomerDebts);
  // The 600 debts run from 100 to 699 piasters; the table keeps the 500 largest, so 699 leads,
  // while the subtitle still says 600.
  EXPECT_EQ(debts.rows.size(), 500u);
  EXPECT_EQ(debts.rows[0][2], ReportCell(std::int64_t{699}));
  EXPECT_EQ(debts.subtitle, "النهارده \u20662026-03-09\u2069 — 600");
  ASSERT_TRUE(debts.total);
  // Covers the debtors cut from the rows too: 60000 + 179700 = 239700 piasters.
  EXPECT_EQ((*debts.total)[2], ReportCell(std::int64_t{600 * 100 + 599 * 600 / 2}));
  ASSERT_EQ(debts.notes.size(), 1u);
  EXPECT_TRUE(debts.notes[0].starts_with("عمر الديون: لحد 30 يوم "));
  auto suppliers = table(ReportKind::SupplierDebts);
  EXPECT_TRUE(suppliers.notes.empty());
  EXPECT_EQ(suppliers.title, "فلوس الموردين اللي عليك");
}

}  // namespace
}  // namespace tarvo::reports
