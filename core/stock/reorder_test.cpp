/*
 * Runs the reorder suggestions against a shop database and checks which variants are short, by how
 * much, and under which supplier. Tests create variants, sales and purchases through the shop
 * helper, then read the report through run() and row_of(). Stock is written straight to the
 * variant row, because the report reads on_hand there and not from batches. Unless a test says
 * otherwise the window is 30 days and the cover 14, so need is ceil(sold x 14 / 30). The last
 * tests cover the order message, the refusals and the number of SQL statements.
 */
#include "core/stock/reorder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/base/permissions.h"
#include "testing/expect.h"
#include "testing/stock_shop.h"

namespace tarvo {
namespace reorder_test {

using testing::StockShop;
namespace chr = std::chrono;

class Reorder : public ::testing::Test {
 protected:
  StockShop shop;
  Db& db() { return shop.db(); }
  // Read once per test, so the sales dated by days_ago() and the window asked for by run() count
  // back from the same day.
  const time::Date today = time::today();
  // A timestamp inside the Cairo day `days` before today.
  std::string days_ago(int days) {
    // Whole calendar days are subtracted first and twelve hours added to that day's start, which
    // keeps the time clear of both day boundaries even when a clock change makes the day an hour
    // shorter or longer. For 0 days the result may lie later than now; it still counts, as the
    // window has no upper end.
    time::Date d{chr::sys_days{today} - chr::days{days}};
    return time::format_timestamp(time::cairo_day_start(d) + chr::hours{12});
  }
  // Overwrites on_hand without a movement or a batch, so call it last if a helper before it may
  // change the stock.
  void set_stock(std::int64_t v, std::int64_t on_hand) {
    ASSERT_TRUE(db().exec("UPDATE variants SET on_hand = ?1 WHERE id = ?2", on_hand, v));
  }
  // A failed call is recorded as a test failure and becomes an empty report, so the checks that
  // follow fail normally instead of reading a missing value.
  reorder::ReorderReport run(std::uint32_t days = 30, std::uint32_t cover = 14) {
    auto r = reorder::suggestions(db(), shop.admin(), today, days, cover);
    EXPECT_TRUE(r) << error::diagnostic(r.error());
    return r.value_or(reorder::ReorderReport{});
  }
  // Stops at the first match, so it cannot reveal a variant listed twice; a test that cares has to
  // count the rows itself.
  std::optional<reorder::ReorderRow> row_of(const reorder::ReorderReport& r, std::int64_t v) {
    for (const auto& g : r.groups)
      for (const auto& row : g.rows)
        if (row.variant_id == v) return row;
    return std::nullopt;
  }
};

// The window opens at the start of the Cairo day 30 days back, so the sale 29 days ago counts and
// the one 31 days ago does not. The return is subtracted and the cancelled sale ignored: 6 + 5 - 1
// = 10.
TEST_F(Reorder, NeedFromTheSalesRateOverTheCoverPeriod) {
  auto v = shop.item({.product = "شامبو", .shade = "أسود", .size = "200مل", .sku = "SH-1", .cost = 1500});
  set_stock(v, 2);
  shop.sold(v, 6, days_ago(3));
  shop.sold(v, 5, days_ago(29));
  shop.sold(v, 1, days_ago(2), "return");
  shop.sold(v, 50, days_ago(31));              // before the window
  shop.sold(v, 50, days_ago(1), "sale", "cancelled");
  auto r = run();
  auto row = row_of(r, v);
  // With 2 on hand, 5 - 2 = 3 are suggested, and the stock lasts 2 x 30 / 10 = 6 days.
  ASSERT_TRUE(row);
  // 10 sold in 30 days, 14 days of cover: ceil(140 / 30) = 5.
  EXPECT_EQ(*row, (reorder::ReorderRow{v, "شامبو — أسود — 200مل", "SH-1", 2, 0, 10, 6, 3, 1500}));
  EXPECT_EQ(r.items, 1);
}

// The target is the larger of minimum and need, and stock equal to the target is enough: 5 of 5
// gives no row, 4 of 5 suggests 1.
TEST_F(Reorder, TheMinimumDecidesWhenNothingSold) {
  auto five = shop.item({.product = "أ", .min_stock = 5});
  auto four = shop.item({.product = "ب", .min_stock = 5});
  auto returned = shop.item({.product = "ج", .min_stock = 2});
  auto negative = shop.item({.product = "د", .min_stock = 0});
  auto stopped = shop.item({.product = "ه", .min_stock = 9, .active = false});
  set_stock(five, 5);
  set_stock(four, 4);
  // More came back than was sold, a net of -2. The report shows that as 0 sold, and the variant is
  // listed for its minimum alone.
  shop.sold(returned, 3, days_ago(2), "return");
  shop.sold(returned, 1, days_ago(2));
  set_stock(negative, -3);
  shop.sold(negative, 3, days_ago(1));
  auto r = run();
  EXPECT_FALSE(row_of(r, five));
  EXPECT_FALSE(row_of(r, stopped));
  auto f = row_of(r, four);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->suggested, 1);
  // Without sales there is no rate to divide by, so days_left is empty rather than 0.
  EXPECT_FALSE(f->days_left);
  auto ret = row_of(r, returned);
  ASSERT_TRUE(ret);
  EXPECT_EQ(ret->sold, 0);
  EXPECT_EQ(ret->suggested, 2);
  // Open deficits: days_left 0 and more than the target suggested.
  auto n = row_of(r, negative);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->days_left, 0);
  EXPECT_EQ(n->suggested, 2 + 3);  // need ceil(3 x 14 / 30) = 2
}

// A variant below its minimum that also sold is one row with its units
// sold; a variant id far past the others, or below zero, counts like any.
TEST_F(Reorder, EachShortVariantOnceWithItsUnitsSold) {
  struct Case {
    const char* what;
    std::optional<std::int64_t> id;
    std::int64_t min_stock, on_hand, sold, returned;
    std::int64_t want_sold, want_suggested;
    std::optional<std::int64_t> want_days_left;
  };
  // The second case sells 30, needs ceil(30 x 14 / 30) = 14 and has none. The third needs ceil(3 x
  // 14 / 30) = 2, the same as its minimum, so with 1 on hand it suggests 1 and lasts 1 x 30 / 3 =
  // 10 days.
  const Case cases[] = {
      // need ceil(6 x 14 / 30) = 3 is under the minimum of 10.
      {"sold and below its minimum", std::nullopt, 10, 3, 8, 2, 6, 7, 15},
      {"an id past the vector", 5'000'000, 0, 0, 30, 0, 30, 14, 0},
      {"a negative id", -7, 2, 1, 3, 0, 3, 1, 10},
  };
  std::vector<std::int64_t> ids;
  for (const auto& c : cases) {
    auto v = shop.item({.product = c.what, .min_stock = c.min_stock});
    if (c.id) {
      // The id changes before stock and sales are written, so both are stored under the final id.
      // 5,000,000 lies beyond the 4,000,000 ids that SoldByVariant keeps in its vector.
      ASSERT_TRUE(db().exec("UPDATE variants SET id = ?1 WHERE id = ?2", *c.id, v));
      v = *c.id;
    }
    set_stock(v, c.on_hand);
    shop.sold(v, c.sold, days_ago(3));
    if (c.returned) shop.sold(v, c.returned, days_ago(2), "return");
    ids.push_back(v);
  }
  auto r = run();
  EXPECT_EQ(r.items, static_cast<std::int64_t>(std::size(cases)));
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    int rows = 0;
    for (const auto& g : r.groups)
      for (const auto& row : g.rows) rows += row.variant_id == ids[k];
    EXPECT_EQ(rows, 1) << c.what;
    auto row = row_of(r, ids[k]);
    ASSERT_TRUE(row) << c.what;
    EXPECT_EQ(row->sold, c.want_sold) << c.what;
    EXPECT_EQ(row->suggested, c.want_suggested) << c.what;
    EXPECT_EQ(row->days_left, c.want_days_left) << c.what;
  }
}

TEST_F(Reorder, WindowAndCoverAreClamped) {
  struct Case {
    std::uint32_t days, cover, used_days, used_cover;
  };
  // One case lies below both ranges, one above both and one inside. The report returns the values
  // used, so the clamping shows without any sales.
  for (auto c : {Case{3, 0, 7, 1}, Case{1000, 120, 365, 90}, Case{30, 14, 30, 14}}) {
    auto r = run(c.days, c.cover);
    EXPECT_EQ(r.days, c.used_days);
    EXPECT_EQ(r.cover_days, c.used_cover);
  }
}

// Supplier s2 gets no group, since its only variant was bought later from s1. Variant c was never
// purchased and lands in the closing group.
TEST_F(Reorder, GroupsByTheLatestSupplierWithTheUnboughtLast) {
  auto s1 = shop.add_supplier("الأول", "01012345678");
  auto s2 = shop.add_supplier("التاني");
  auto gone = shop.add_supplier("قديم");
  auto a = shop.item({.product = "أ", .cost = 100, .min_stock = 3});
  auto b = shop.item({.product = "ب", .cost = 200, .min_stock = 2});
  auto c = shop.item({.product = "ج", .min_stock = 1});
  auto d = shop.item({.product = "د", .min_stock = 1});
  shop.bought(s2, a, "2026-01-01");
  shop.bought(s1, a, "2026-03-01");  // the latest purchase decides
  shop.bought(s1, b, "2026-02-01");
  shop.bought(gone, d, "2026-02-01");
  // A supplier row that went away (as an older database may hold).
  ASSERT_TRUE(db().exec_script("PRAGMA foreign_keys = OFF"));
  // Enforcement is off for this delete, so the purchase of d goes on naming a supplier whose row
  // is gone. The group must survive with a placeholder name.
  ASSERT_TRUE(db().exec("DELETE FROM suppliers WHERE id = ?1", gone));
  ASSERT_TRUE(db().exec_script("PRAGMA foreign_keys = ON"));

  auto r = run();
  ASSERT_EQ(r.groups.size(), 3u);
  EXPECT_EQ(r.groups[0].supplier_id, s1);
  EXPECT_EQ(r.groups[0].supplier_name, "الأول");
  EXPECT_EQ(r.groups[0].supplier_phone, "01012345678");
  ASSERT_EQ(r.groups[0].rows.size(), 2u);
  EXPECT_EQ(r.groups[0].rows[0].variant_id, a);
  // No stock was set, so each variant is short by its whole minimum: 3 x 100 + 2 x 200 = 700.
  EXPECT_EQ(r.groups[0].total_cost, 3 * 100 + 2 * 200);
  EXPECT_EQ(r.groups[1].supplier_id, gone);
  EXPECT_EQ(r.groups[1].supplier_name, "مورد اتمسح");
  EXPECT_FALSE(r.groups[1].supplier_phone);
  EXPECT_FALSE(r.groups[2].supplier_id);
  EXPECT_EQ(r.groups[2].supplier_name, "من غير مورد");
  EXPECT_EQ(r.groups[2].rows[0].variant_id, c);
  EXPECT_EQ(r.items, 4);
}

TEST_F(Reorder, OrderMessageForOneSupplier) {
  ASSERT_TRUE(db().exec("INSERT INTO shop_profile (id, name, updated_at) VALUES (1, 'محل نور', 'x')"));
  // The spaces around the number check that it is cleaned before the link is built.
  auto s = shop.add_supplier("المورد", " 01012345678 ");
  auto silent = shop.add_supplier("من غير تليفون");
  for (std::string name : {"أ", "ب", "ج"}) {
    auto v = shop.item({.product = name, .min_stock = 2});
    shop.bought(s, v, "2026-01-01");
  }
  shop.bought(silent, shop.item({.product = "د", .min_stock = 1}), "2026-01-01");
  auto link = reorder::supplier_order_message(db(), shop.admin(), s, 30, 14);
  ASSERT_TRUE(link) << error::diagnostic(link.error());
  EXPECT_EQ(link->text, "طلبية من محل نور:\n- 2 × أ\n- 2 × ب\n- 2 × ج\nشكرًا.");
  EXPECT_EQ(link->number, "201012345678");
  EXPECT_EQ(link->url.rfind("https://wa.me/201012345678?text=", 0), 0u);

  EXPECT_EQ(testing::refused(reorder::supplier_order_message(db(), shop.admin(), silent, 30, 14)),
            CoreError::conflict("المورد ده ملوش رقم تليفون. اكتبه في صفحة المورد الأول."));
  // The lookup is among the groups of the report, so a supplier with nothing to order gets the
  // same answer as an unknown id.
  EXPECT_EQ(testing::refused(reorder::supplier_order_message(db(), shop.admin(), 999, 30, 14)),
            CoreError::not_found("مفيش طلبية للمورد ده دلوقتي."));
  EXPECT_EQ(testing::refused(reorder::suggestions(db(), shop.clerk(), today, 30, 14)),
            CoreError::permission_denied(Permission::ManagePurchases));
}

TEST_F(Reorder, OneStatementForTheWholeCatalogue) {
  for (int i = 0; i < 40; ++i) {
    auto v = shop.item({.min_stock = 1});
    shop.sold(v, 1, days_ago(i % 20));
  }
  int n = 0;
  // The callback adds one to n for each statement that starts, so a query per variant would push n
  // past 40.
  sqlite3_trace_v2(db().raw(), SQLITE_TRACE_STMT,
                   [](unsigned, void* ctx, void*, void*) {
                     ++*static_cast<int*>(ctx);
                     return 0;
                   },
                   &n);
  auto r = run(365, 30);
  // Tracing ends here because the callback holds a pointer to the local n.
  sqlite3_trace_v2(db().raw(), 0, nullptr, nullptr);
  EXPECT_EQ(r.items, 40);
  EXPECT_LE(n, 2);  // the permission check of the owner reads nothing
}

}  // namespace
}  // namespace tarvo
