/*
 * Checks the stock engine from the pure planner up to the database. The planner tests pass
 * hand-built batches to plan_take and compare the takes, so they need no database. The StockEngine
 * tests put batches in through insert_batch and take stock by loading, planning and applying in
 * that order, then read the tables back with SQL to see what was booked. Dates that decide expiry
 * are fixed texts, mostly with 2026-01-15 as today, so results do not depend on the clock. The
 * last tests guard speed: the number of statements a take runs and the indexes chosen for some
 * queries.
 */
#include "core/stock/stock.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "testing/expect.h"
#include "testing/stock_shop.h"

namespace tarvo {
namespace stock_test {

using stock::BatchAllocation;
using stock::BatchStock;
using stock::MovementKind;
using testing::StockShop;
using namespace std::chrono_literals;

// The text must be a real date: the optional is dereferenced unchecked.
time::Date D(std::string_view s) { return *time::parse_date(s); }

// An expiry text that does not parse leaves expiry_date empty, just as passing none does. The
// markdown stays 0.
BatchStock B(std::int64_t id, std::int64_t qty, std::optional<std::string_view> expiry,
             std::string received = "2026-01-01T00:00:00.000Z", std::int64_t cost = 100) {
  BatchStock b;
  b.id = id;
  b.qty_remaining = qty;
  b.cost_piasters = cost;
  if (expiry) b.expiry_date = time::parse_date(*expiry);
  b.received_at = std::move(received);
  return b;
}

// Keeps the taking order, so comparing with a list of ids checks both which batches were chosen
// and their sequence.
std::vector<std::int64_t> ids_of(const stock::StockPlan& p) {
  std::vector<std::int64_t> out;
  for (const auto& t : p.takes) out.push_back(t.batch_id);
  return out;
}

TEST(StockPlan, NothingNeededGivesAnEmptyPlan) {
  // A negative quantity must behave like 0: -3 may not come back as a negative shortfall.
  for (std::int64_t qty : {0, -3}) {
    auto p = stock::plan_take({B(1, 5, "2026-02-01")}, qty, D("2026-01-15"), false);
    EXPECT_TRUE(p.takes.empty());
    EXPECT_EQ(p.shortfall, 0);
    EXPECT_EQ(p.expired_available, 0);
  }
}

TEST(StockPlan, FirstExpiryFirstThenUndated) {
  // The 6 units asked for are all that the three batches hold, so each one appears in the plan and
  // its place can be checked.
  auto p = stock::plan_take({B(1, 2, "2026-03-01"), B(2, 2, std::nullopt), B(3, 2, "2026-02-01")}, 6,
                            D("2026-01-15"), false);
  EXPECT_EQ(ids_of(p), (std::vector<std::int64_t>{3, 1, 2}));
  EXPECT_EQ(p.shortfall, 0);
}

TEST(StockPlan, TiesGoByReceivedTextThenId) {
  // "2026-01-05" is a prefix of the later text and sorts first.
  auto p = stock::plan_take({B(7, 1, "2026-05-01", "2026-01-05T10:00:00.000Z"),
                             B(4, 1, "2026-05-01", "2026-01-05T09:00:00.000Z"),
                             B(9, 1, "2026-05-01", "2026-01-05"), B(2, 1, "2026-05-01", "2026-01-05")},
                            4, D("2026-01-15"), false);
  // Batches 2 and 9 have the same received text, so the lower id goes first although it was passed
  // last; 09:00 then comes before 10:00.
  EXPECT_EQ(ids_of(p), (std::vector<std::int64_t>{2, 9, 4, 7}));
}

TEST(StockPlan, ExpiryDayIsStillGoodTheDayBeforeIsExpired) {
  auto today = stock::plan_take({B(1, 3, "2026-01-15")}, 3, D("2026-01-15"), false);
  ASSERT_EQ(today.takes.size(), 1u);
  EXPECT_FALSE(today.takes[0].expired);

  auto yesterday = stock::plan_take({B(1, 3, "2026-01-14")}, 3, D("2026-01-15"), false);
  EXPECT_TRUE(yesterday.takes.empty());
  EXPECT_EQ(yesterday.shortfall, 3);
  // Skipped expired units still count as shortfall; expired_available reports that an override
  // could cover all 3.
  EXPECT_EQ(yesterday.expired_available, 3);
}

TEST(StockPlan, ExpiredStockIsSkippedUnlessAllowedThenTakenFirst) {
  std::vector<BatchStock> batches{B(1, 4, "2026-06-01"), B(2, 20, "2026-01-01")};
  auto skip = stock::plan_take(batches, 10, D("2026-01-15"), false);
  ASSERT_EQ(skip.takes.size(), 1u);
  EXPECT_EQ(skip.takes[0].batch_id, 1);
  EXPECT_EQ(skip.takes[0].qty, 4);
  EXPECT_EQ(skip.shortfall, 6);
  // The expired batch holds 20 units, but only the 6 that are missing count: expired_available
  // never exceeds the shortfall here.
  EXPECT_EQ(skip.expired_available, 6);

  // With expired stock allowed, the January batch sorts ahead of the June one and covers all 10
  // units alone, so batch 1 is left untouched.
  auto allow = stock::plan_take(batches, 10, D("2026-01-15"), true);
  ASSERT_EQ(allow.takes.size(), 1u);
  EXPECT_EQ(allow.takes[0], (BatchAllocation{2, 10, 100, 0, true}));
  EXPECT_EQ(allow.shortfall, 0);
  EXPECT_EQ(allow.expired_available, 0);
}

TEST(StockPlan, AnExpiryThatIsNoDateCountsAsUndated) {
  auto p = stock::plan_take({B(1, 1, "31/12/2027"), B(2, 1, "2027-02-30"), B(3, 1, "2027-12-31")}, 3,
                            D("2026-01-15"), false);
  // Neither 31/12/2027 nor 30 February parses, so batches 1 and 2 go behind the dated batch 3.
  // Their received texts are equal, which leaves the id to order them.
  EXPECT_EQ(ids_of(p), (std::vector<std::int64_t>{3, 1, 2}));
}

TEST(StockMarkdown, EachTakeRoundedHalfAwayFromZero) {
  // A unit cost of 0 shows that the discount comes from the selling price passed in, not from the
  // cost. The second take has no markdown and adds nothing.
  std::vector<BatchAllocation> takes{{1, 3, 0, 1500, false}, {2, 2, 0, 0, false}};
  auto r = stock::markdown_discount(takes, 999);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 450);  // 2997 x 15% = 449.55
}

// GoogleTest builds a new fixture, and with it a new shop, for each test, so counts over whole
// tables do not see rows of other tests.
class StockEngine : public ::testing::Test {
 protected:
  StockShop shop;
  Db& db() { return shop.db(); }
  // Reads the variant again on each call, so a take works with the row as it is at that moment.
  products::Variant get(std::int64_t id) { return *products::get_variant(db(), id); }
  // The movement kind stays Receive whatever source is given. EXPECT is used because ASSERT cannot
  // return from a function with a value; a failed insert yields id 0 and the test goes on.
  std::int64_t receive(std::int64_t v, std::int64_t qty, std::int64_t cost,
                       std::optional<std::string_view> expiry = std::nullopt,
                       std::string source = "receive") {
    stock::NewBatch nb{qty, cost, expiry ? time::parse_date(*expiry) : std::nullopt,
                       time::now_rfc3339(), source, MovementKind::Receive, "received", "", ""};
    auto id = stock::insert_batch(db(), shop.admin(), v, nb);
    EXPECT_TRUE(id) << error::diagnostic(id.error());
    return id.value_or(0);
  }
  // Runs the whole path of a sale: load, plan without expired stock, apply. A shortfall is passed
  // on unchecked, so taking more than there is drives the variant negative, which the deficit
  // tests use.
  stock::StockTakeResult take(std::int64_t v, std::int64_t qty, time::Date today = D("2026-01-15")) {
    auto batches = stock::load_batches(db(), v);
    testing::require(batches);
    auto plan = stock::plan_take(*batches, qty, today, false);
    auto r = stock::apply_take(db(), shop.admin(), get(v), plan, MovementKind::Sale, "", "", "inv:1");
    EXPECT_TRUE(r) << error::diagnostic(r.error());
    return r.value_or(stock::StockTakeResult{});
  }
};

TEST_F(StockEngine, TakeBooksOneMovementPerBatchAndTheCost) {
  auto v = shop.item({.cost = 900});
  auto b1 = receive(v, 3, 1000, "2026-02-01");
  auto b2 = receive(v, 5, 1200, "2026-03-01");
  // The batch expiring in February gives its 3 units and the March one the last unit: 3 x 1000 + 1
  // x 1200 = 4200. The variant's own cost of 900 plays no part, as nothing falls short.
  auto r = take(v, 4);
  EXPECT_EQ(r.sources, (std::vector<stock::StockSource>{{b1, std::nullopt, 3, 1000},
                                                         {b2, std::nullopt, 1, 1200}}));
  EXPECT_EQ(r.cost_total, 3 * 1000 + 1200);
  EXPECT_EQ(shop.batch_sum(v), 4);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_movements WHERE kind = 'sale' AND ref = 'inv:1'"), 2);
  shop.expect_stock_balanced(v);
}

TEST_F(StockEngine, ShortfallBecomesOneDeficitAtTheVariantCost) {
  auto v = shop.item({.cost = 700});
  auto b = receive(v, 5, 1000);
  // The batch covers 5 of the 8 units at its cost of 1000; the other 3 are valued at the variant's
  // 700, so the total is 7100.
  auto r = take(v, 8);
  ASSERT_EQ(r.sources.size(), 2u);
  EXPECT_EQ(r.sources[0], (stock::StockSource{b, std::nullopt, 5, 1000}));
  ASSERT_TRUE(r.sources[1].deficit_id);
  EXPECT_EQ(r.sources[1].qty, 3);
  EXPECT_EQ(r.sources[1].unit_cost_piasters, 700);
  EXPECT_EQ(r.cost_total, 5000 + 2100);
  // The emptied batch leaves 0 units and the open deficit is 3, so on_hand is 0 - 3.
  EXPECT_EQ(shop.on_hand(v), -3);
  EXPECT_EQ(shop.open_deficit(v), 3);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_movements WHERE batch_id IS NULL AND qty_delta = -3 "
                            "AND unit_cost_piasters = 700"),
            1);
  // Going negative also flags the variant for a count.
  EXPECT_EQ(shop.scalar("SELECT needs_count FROM variants WHERE id = " + std::to_string(v)), 1);
  shop.expect_stock_balanced(v);
}

TEST_F(StockEngine, StalePlanIsRefusedAsConflict) {
  auto v = shop.item();
  auto other = shop.item();
  auto b = receive(v, 2, 100);
  auto plan = stock::plan_take(*stock::load_batches(db(), v), 2, D("2026-01-15"), false);
  // Stands in for another sale between planning and applying: the plan still wants 2 units where 1
  // is left. The update books no movement, so the balance is not checked in this test.
  ASSERT_TRUE(db().exec("UPDATE batches SET qty_remaining = 1 WHERE id = ?1", b));
  auto r = stock::apply_take(db(), shop.admin(), get(v), plan, MovementKind::Sale, "", "", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::conflict(std::string(stock::kStockChanged)));

  // A batch of another variant is no source either.
  auto b2 = receive(other, 2, 100);
  // The foreign batch holds enough units for this take, so the quantity alone would let it
  // through; the refusal has to come from the variant not matching.
  stock::StockPlan foreign{{{b2, 1, 100, 0, false}}, 0, 0};
  auto r2 = stock::apply_take(db(), shop.admin(), get(v), foreign, MovementKind::Sale, "", "", "");
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().is(ErrorKind::Conflict));
}

TEST_F(StockEngine, NewBatchFillsOpenDeficitsOldestFirst) {
  auto v = shop.item({.cost = 500});
  take(v, 3);
  take(v, 4);
  ASSERT_EQ(shop.on_hand(v), -7);
  // The 5 units close the older deficit of 3 first and put the remaining 2 towards the deficit of
  // 4, leaving 2 open and nothing in the batch. on_hand goes from -7 to -2.
  auto b = receive(v, 5, 800);
  EXPECT_EQ(shop.scalar("SELECT qty_remaining FROM batches WHERE id = " + std::to_string(b)), 0);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_deficits WHERE qty = 3 AND qty_open = 0"), 1);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_deficits WHERE qty = 4 AND qty_open = 2"), 1);
  // Fills carry the new batch's cost of 800, not the 500 at which the deficits were booked.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM deficit_fills WHERE unit_cost_piasters = 800"), 2);
  EXPECT_EQ(shop.scalar("SELECT SUM(qty) FROM deficit_fills"), 5);
  EXPECT_EQ(shop.on_hand(v), -2);
  shop.expect_stock_balanced(v);
}

TEST_F(StockEngine, NewBatchWithoutDeficitsKeepsItsUnits) {
  auto v = shop.item();
  auto b = receive(v, 6, 100);
  EXPECT_EQ(shop.scalar("SELECT qty_remaining FROM batches WHERE id = " + std::to_string(b)), 6);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM deficit_fills"), 0);
}

TEST_F(StockEngine, BatchIsProvisionalWhileTheCostIsMissingExceptFromPurchases) {
  auto v = shop.item({.cost_missing = true});
  auto received = receive(v, 1, 100);
  // Differs from the batch above in its source text alone, so that text is what exempts purchases
  // from being provisional.
  auto purchased = receive(v, 1, 100, std::nullopt, "purchase");
  auto known = receive(shop.item(), 1, 100);
  auto provisional = [&](std::int64_t b) {
    return shop.scalar("SELECT provisional FROM batches WHERE id = " + std::to_string(b));
  };
  EXPECT_EQ(provisional(received), 1);
  EXPECT_EQ(provisional(purchased), 0);
  EXPECT_EQ(provisional(known), 0);
}

TEST_F(StockEngine, ZeroMovementWritesNothing) {
  auto v = shop.item();
  auto before = shop.scalar("SELECT count(*) FROM stock_movements");
  // A marker no real timestamp can equal: if it survives, the variant's row was not touched
  // either.
  ASSERT_TRUE(db().exec("UPDATE variants SET updated_at = 'then' WHERE id = ?1", v));
  auto r = stock::record_movement(db(), shop.admin(), {v, std::nullopt, 0, 100, MovementKind::Adjust});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(shop.scalar("SELECT count(*) FROM stock_movements"), before);
  EXPECT_EQ(*db().one<std::string>("SELECT updated_at FROM variants WHERE id = ?1", v), "then");
}

TEST_F(StockEngine, MovementCarriesTheActorAndTheKind) {
  auto v = shop.item();
  // Uses the clerk, while the fixture's helpers act as admin, so the name and device read back
  // must come from the actor passed in.
  auto r = stock::record_movement(db(), shop.clerk(),
                                  {v, std::nullopt, 4, 250, MovementKind::Import, "import", "n", "r"});
  ASSERT_TRUE(r && r->has_value());
  auto rows = stock::movements(db(), v, 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // The time comes from the clock and cannot be predicted, so it is compared with itself here and
  // its length is checked separately.
  EXPECT_EQ((*rows)[0], (stock::MovementRow{**r, (*rows)[0].at, 4, 250, "import", "import", "n",
                                            shop.clerk().user_name, shop.clerk().device}));
  EXPECT_EQ((*rows)[0].at.size(), time::kTimestampLength);
  EXPECT_EQ(shop.on_hand(v), 4);
}

TEST_F(StockEngine, CloseDeficitsSetsTheirCloser) {
  auto v = shop.item();
  // No batch exists, so both units become a deficit for the close to act on.
  take(v, 2);
  ASSERT_TRUE(stock::close_deficits(db(), v, "count:3"));
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_deficits WHERE qty_open = 0 AND closed_by = 'count:3'"), 1);
}

// Statements a call runs, counted from SQLite's own trace.
int trace_statements(unsigned, void* ctx, void*, void*) {
  // ctx is the counter whose address was handed to sqlite3_trace_v2.
  ++*static_cast<int*>(ctx);
  return 0;
}

TEST_F(StockEngine, TakingCostsTheSameStatementsHoweverLongTheHistory) {
  auto measure = [&](std::int64_t v) {
    int n = 0;
    sqlite3_trace_v2(db().raw(), SQLITE_TRACE_STMT, trace_statements, &n);
    take(v, 3);
    // The trace holds the address of the local n, so it must be switched off before this lambda
    // returns; later statements would otherwise write to a dead variable.
    sqlite3_trace_v2(db().raw(), 0, nullptr, nullptr);
    return n;
  };
  auto fresh = shop.item();
  receive(fresh, 10, 100);
  auto old = shop.item();
  for (int i = 0; i < 300; ++i) shop.batch_row(old, 1, 100, "2025-01-01", "2025-01-01");
  // Emptied batches remain as rows, giving this variant a long history while its usable stock,
  // once the next line runs, is the same 10 units as the fresh one.
  ASSERT_TRUE(db().exec("UPDATE batches SET qty_remaining = 0 WHERE variant_id = ?1", old));
  receive(old, 10, 100);
  // Compares the two counts rather than a fixed number, so the engine may change how many
  // statements it runs, but not let that grow with old batches.
  EXPECT_EQ(measure(old), measure(fresh));
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace stock_test {

// The reads of the batches, their stock rows and a shift's invoices each go
// through the one index a sale keeps for them, with the planner's statistics
// or without: a sale writes no narrower copy of it.
TEST(StockIndexes, TheSaleTablesAreReadThroughTheirKeptIndexes) {
  testing::StockShop shop;
  // 40 variants with 3 batches each give the planner 120 batch rows to weigh once statistics are
  // gathered.
  for (std::int64_t v = 1; v <= 40; ++v) {
    const std::int64_t item = shop.item({.sku = "S" + std::to_string(v)});
    for (int b = 1; b <= 3; ++b)
      shop.batch_row(item, 5, 100 + b, "2027-0" + std::to_string(b) + "-01", "2026-01-01 10:00:00");
  }
  // A third of them sold out.
  ASSERT_TRUE(shop.db().exec_script("UPDATE batches SET qty_remaining = 0 WHERE id % 3 = 0"));
  struct Case {
    const char* sql;
    const char* index;
  };
  // The parameters are never bound: the queries are only explained, so what they would return does
  // not matter.
  const Case cases[] = {
      {"SELECT id, qty_remaining, cost_piasters, expiry_date, received_at, markdown_bps FROM batches "
       "WHERE variant_id = ?1 AND qty_remaining > 0",
       "batches_open_value"},
      {"SELECT COALESCE(SUM(qty_remaining * cost_piasters), 0) FROM batches WHERE qty_remaining > 0",
       "batches_open_value"},
      {"SELECT id FROM batches WHERE expiry_date >= ?1 AND expiry_date < ?1 AND qty_remaining > 0",
       "batches_expiry_variant"},
      {"SELECT line_id, qty FROM invoice_line_stock WHERE batch_id = ?1", "invoice_line_stock_batch_cost"},
      {"SELECT count(*) FROM invoices WHERE shift_id = ?1 AND status = 'completed'", "invoices_shift_report"},
  };
  // The run without statistics has to come first, because ANALYZE stores its results in the
  // database and they stay for later queries.
  for (bool statistics : {false, true}) {
    if (statistics) {
      ASSERT_TRUE(shop.db().exec_script("ANALYZE"));
    }
    for (const Case& c : cases) {
      std::string plan;
      ASSERT_TRUE(shop.db().each(std::string("EXPLAIN QUERY PLAN ") + c.sql,
                                 [&](const Stmt& st) { plan += st.text(3) + " \n"; }));
      // The spaces on both sides make the whole name match, so a longer index name that merely
      // begins with the expected one does not pass.
      EXPECT_NE(plan.find(std::string(" ") + c.index + " "), std::string::npos)
          << c.sql << (statistics ? " (statistics)" : "") << "\n" << plan;
    }
  }
}

}  // namespace
}  // namespace tarvo
