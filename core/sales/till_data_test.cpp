// The generated shop of the till benchmarks holds together: its batches
// received what they still hold plus what stayed sold, returned sales say
// so on their lines, and a return of a generated sale puts its unit back.
#include <gtest/gtest.h>

#include "core/cash/shifts.h"
#include "core/sales/returns.h"
#include "testing/shop.h"
#include "testing/till_data.h"

namespace tarvo {
namespace till_data_test {

TEST(TillData, StockAndReturnsAgreeWithTheSoldLines) {
  testing::Shop shop;
  Db& db = shop.db();
  ASSERT_TRUE(testing::fill_till_data(db, {.variants = 50, .invoices = 1000}));
  auto n = [&](const std::string& sql) { return db.one<std::int64_t>(sql).value().value_or(-1); };

  EXPECT_EQ(n("SELECT count(*) FROM batches b WHERE b.qty_remaining <> 1000000 OR "
              "b.qty_received - b.qty_remaining <> (SELECT COALESCE(SUM(CASE WHEN "
              "l.source_line_id IS NULL THEN s.qty ELSE -s.qty END), 0) FROM invoice_line_stock s "
              "JOIN invoice_lines l ON l.id = s.line_id WHERE s.batch_id = b.id)"),
            0);
  EXPECT_EQ(n("SELECT count(*) FROM batches WHERE qty_received > qty_remaining"), 50);
  // Ten returns, each of the three lines of the sale before it.
  EXPECT_EQ(n("SELECT count(*) FROM invoice_lines WHERE source_line_id IS NOT NULL"), 30);
  EXPECT_EQ(n("SELECT count(*) FROM invoice_lines s WHERE s.returned_qty <> (SELECT "
              "COALESCE(SUM(qty), 0) FROM invoice_lines r WHERE r.source_line_id = s.id)"),
            0);

  const Actor owner{1, "صاحب المحل", Role::Owner, "الجهاز الرئيسي"};
  const std::int64_t line = n("SELECT id FROM invoice_lines WHERE invoice_id = 501 AND line_no = 1");
  const std::int64_t batch = n("SELECT variant_id FROM invoice_lines WHERE id = " + std::to_string(line));
  returns::ReturnInput in;
  in.sale_id = 501;
  in.lines = {{line, "1"}};
  auto r = returns::create_return(db, owner, in, std::nullopt,
                                  *time::parse_date("2026-03-10"));
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  EXPECT_EQ(n("SELECT qty_remaining FROM batches WHERE id = " + std::to_string(batch)), 1000001);

  // A sale the generator returned has nothing left to give back.
  in.sale_id = 499;
  in.lines = {{n("SELECT id FROM invoice_lines WHERE invoice_id = 499 AND line_no = 1"), "1"}};
  EXPECT_FALSE(returns::create_return(db, owner, in, std::nullopt, *time::parse_date("2026-03-10")));
}

// The stored summary of every generated close is the one the program
// computes for that shift (the held count aside: it is the device's count
// at the time of reading).
TEST(TillData, StoredSummariesAreThoseTheProgramComputes) {
  testing::Shop shop;
  Db& db = shop.db();
  ASSERT_TRUE(testing::fill_till_data(
      db, {.variants = 40, .invoices = 3000, .customers = 100, .open_shift_sales = 100, .held = 3}));
  auto n = [&](const std::string& sql) { return db.one<std::int64_t>(sql).value().value_or(-1); };
  const std::int64_t open = n("SELECT id FROM shifts WHERE closed_at IS NULL");
  EXPECT_EQ(open, n("SELECT MAX(id) FROM shifts"));
  EXPECT_EQ(n("SELECT count(*) FROM invoices WHERE shift_id = " + std::to_string(open) +
              " AND status = 'completed'"),
            98);  // 100 sales less the two cancelled among them
  EXPECT_EQ(n("SELECT count(*) FROM invoices WHERE status = 'held'"), 3);
  EXPECT_EQ(n("SELECT value FROM settings WHERE key = 'invoice.next_number'"), 3004);
  EXPECT_GT(n("SELECT count(*) FROM customer_credits WHERE kind = 'payment'"), 0);
  EXPECT_EQ(n("SELECT count(*) FROM stock_movements"), 40);

  int compared = 0;
  auto st = db.each("SELECT id, summary FROM shifts WHERE closed_at IS NOT NULL ORDER BY id",
                    [&](const Stmt& row) {
                      auto stored = shifts::summary_from_json(row.text(1));
                      ASSERT_TRUE(stored) << row.i64(0);
                      auto live = shifts::compute_day_summary(db, row.i64(0));
                      ASSERT_TRUE(live) << error::diagnostic(live.error());
                      live->held_count = stored->held_count;
                      EXPECT_EQ(shifts::summary_to_json(*live), shifts::summary_to_json(*stored))
                          << "shift " << row.i64(0);
                      ++compared;
                    });
  ASSERT_TRUE(st);
  EXPECT_EQ(compared, open - 1);
}

}  // namespace
}  // namespace tarvo
