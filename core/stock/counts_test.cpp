/*
 * Drives stock counts through their whole life against a StockShop database: a count is started
 * over a scope, its lines are typed or scanned, and it is then applied, cancelled or exported. The
 * Counts fixture wraps those calls with the admin as actor, while receive and sell move stock
 * before and during a count. Results are checked twice over, in the returned values or errors and
 * in the rows read back with plain SQL. A second fixture starts the count in bounded steps and
 * uses a hook between them to sell, stop, fail or throw. Only one count can be open at a time, so
 * a test that needs a second one closes the first.
 */
#include "core/stock/counts.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>

#include <nlohmann/json.hpp>

#include "core/base/stop.h"
#include "core/base/time.h"
#include "core/shop/rights.h"
#include "core/stock/stock.h"
#include "testing/expect.h"
#include "testing/stock_shop.h"
#include "testing/xlsx_reader.h"

namespace tarvo {
namespace counts_test {

using nlohmann::json;
using testing::StockShop;

// The parse result is dereferenced unchecked, so s must be a valid calendar date.
time::Date D(std::string_view s) { return *time::parse_date(s); }

class Counts : public ::testing::Test {
 protected:
  StockShop shop;
  Db& db() { return shop.db(); }
  const Actor& owner() { return shop.admin(); }

  // Each unit costs 100 piasters whatever the item's own cost is, which lets a test tell the
  // batch's cost from the item's. An empty received means now; tests that depend on the order of
  // receipt pass their own time. A failed insert is recorded and gives id 0.
  std::int64_t receive(std::int64_t v, std::int64_t qty, std::optional<std::string_view> expiry = {},
                       std::string received = "") {
    stock::NewBatch nb{qty, 100, expiry ? time::parse_date(*expiry) : std::nullopt,
                       received.empty() ? time::now_rfc3339() : received, "receive",
                       stock::MovementKind::Receive, "received", "", ""};
    auto id = stock::insert_batch(db(), owner(), v, nb);
    EXPECT_TRUE(id) << error::diagnostic(id.error());
    return id.value_or(0);
  }
  // Plans for the fixed day 2026-01-15 and passes over batches expired by then. Units that no
  // batch can supply still leave on_hand and become an open deficit, so selling 3 of an empty item
  // gives -3. A failed ASSERT here leaves only this helper, not the test that called it.
  void sell(std::int64_t v, std::int64_t qty) {
    auto plan = stock::plan_take(*stock::load_batches(db(), v), qty, D("2026-01-15"), false);
    ASSERT_TRUE(stock::apply_take(db(), owner(), *products::get_variant(db(), v), plan,
                                  stock::MovementKind::Sale, "", "", ""));
  }
  // No category means all items. A refused start is recorded as a failure and gives 0, so the
  // calls that follow then work on an id that is no count.
  std::int64_t start(std::optional<std::int64_t> category = std::nullopt) {
    auto r = counts::start(db(), owner(), {category});
    EXPECT_TRUE(r) << error::diagnostic(r.error());
    return r.value_or(0);
  }
  // Takes the quantity as typed text, so the parsing in set_counted runs too. The text "0" counts
  // the line at zero and is not the same as a blank.
  void set(std::int64_t count, std::int64_t v, std::string_view text) {
    auto r = counts::set_counted(db(), owner(), count, v, text);
    ASSERT_TRUE(r) << error::diagnostic(r.error());
  }
  // Uses the same day as sell, so both agree on which batches have expired.
  counts::StockCountTotals apply(std::int64_t count, std::string_view note = "") {
    auto r = counts::apply(db(), owner(), count, note, D("2026-01-15"));
    EXPECT_TRUE(r) << error::diagnostic(r.error());
    return r.value_or(counts::StockCountTotals{});
  }
  // The rule that ties the four stock figures together: movements add up to on_hand, batches hold
  // its positive part and open deficits its negative part. At 5 that is 5 in batches and 0 open;
  // at -4 it is 0 in batches and 4 open.
  void expect_settled(std::int64_t v) {
    const auto on_hand = shop.on_hand(v);
    EXPECT_EQ(on_hand, shop.movement_sum(v));
    EXPECT_EQ(shop.batch_sum(v), std::max<std::int64_t>(on_hand, 0));
    EXPECT_EQ(shop.open_deficit(v), std::max<std::int64_t>(-on_hand, 0));
  }
};

TEST_F(Counts, StartCoversTheActiveItemsOfTheScope) {
  auto cat = shop.add_category("شعر");
  auto in_cat = shop.item({.category_id = cat});
  shop.item({.category_id = cat, .active = false});
  auto loose = shop.item();
  receive(in_cat, 4);

  // The category holds two items, but the inactive one gets no line.
  auto c = start(cat);
  auto d = counts::detail(db(), c);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->lines.size(), 1u);
  EXPECT_EQ(d->lines[0].variant_id, in_cat);
  EXPECT_EQ(d->lines[0].expected_qty, 4);
  EXPECT_EQ(d->header.category_name, "شعر");
  EXPECT_EQ(d->header.status, "open");
  EXPECT_EQ(d->header.created_by, owner().user_name);
  // An open count would make the next start a conflict, so this one is closed first.
  ASSERT_TRUE(counts::cancel(db(), owner(), c));

  // A count of all items takes the items without a category too.
  auto all = start();
  auto full = counts::detail(db(), all);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->header.lines_total, 2);
  EXPECT_FALSE(full->header.category_name);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_count_lines WHERE count_id = " + std::to_string(all) +
                            " AND variant_id = " + std::to_string(loose)),
            1);
  // Both starts wrote an entry; the highest id is the second one, whose category is null.
  auto audit = db().one<std::string>(
      "SELECT details FROM audit_log WHERE action = 'stock.count.start' ORDER BY id DESC LIMIT 1");
  testing::require(audit);
  // Comparing parsed JSON keeps the check independent of key order and spacing in the stored text.
  EXPECT_EQ(json::parse(**audit), (json{{"category_id", nullptr}, {"lines", 2}}));
}

TEST_F(Counts, StartRefusals) {
  auto empty = shop.add_category("فاضية");
  auto r = counts::start(db(), owner(), {empty});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), error::validation_field("category_id", "مفيش أصناف في الفئة دي تتجرد."));
  // The shop has no items yet, so the all-items scope is empty as well and gets the message of the
  // empty category. Neither refusal may leave a header row behind.
  auto none_active = counts::start(db(), owner(), {});
  ASSERT_FALSE(none_active);
  EXPECT_EQ(none_active.error().fields()[0].message, "مفيش أصناف في الفئة دي تتجرد.");
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_counts"), 0);

  auto missing = counts::start(db(), owner(), {std::int64_t{999}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), error::validation_field("category_id", "الفئة دي مش موجودة."));

  shop.item();
  auto open = start();
  auto other = shop.add_category("تانية");
  // The second category needs an item of its own; otherwise the start could be refused for an
  // empty scope and the open count would go untested.
  shop.item({.category_id = other});
  auto second = counts::start(db(), owner(), {other});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), CoreError::conflict("فيه جرد مفتوح بالفعل (رقم " + std::to_string(open) +
                                                "). كمّله أو الغيه الأول."));
  // A count is still open here, yet the clerk gets the permission error: the right is checked
  // before the state of the counts.
  auto denied = counts::start(db(), shop.clerk(), {});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), CoreError::permission_denied(Permission::AdjustStock));
}

TEST_F(Counts, TypedQuantities) {
  auto v = shop.item();
  auto c = start();
  struct Case {
    std::string text;
    std::optional<std::int64_t> stored;
  };
  // All cases write the same line in turn. Arabic digits and a thousands separator are accepted; a
  // blank text takes the line back to uncounted, so the last case clears the 0 stored just before
  // it.
  for (const Case& k : {Case{"١٢", 12}, Case{"1,200", 1200}, Case{"  ", std::nullopt}, Case{"0", 0},
                        Case{"", std::nullopt}}) {
    auto r = counts::set_counted(db(), owner(), c, v, k.text);
    ASSERT_TRUE(r) << k.text;
    EXPECT_EQ(r->counted_qty, k.stored) << k.text;
  }
  // A sign, a fraction and letters all get the one message that names the allowed range.
  for (std::string bad : {"-1", "2.5", "abc"}) {
    auto r = counts::set_counted(db(), owner(), c, v, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error::validation_field("counted_qty",
                                                 "اكتب رقم صحيح من 0 لـ 1,000,000 (من غير كسور)."));
  }
  // The quantity is valid, so the refusal comes from the variant having no line in this count.
  auto stranger = counts::set_counted(db(), owner(), c, 999, "1");
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error(), CoreError::not_found("الصنف ده مش في الجرد ده."));
}

TEST_F(Counts, ScanningFindsBarcodeBeforeSkuAndAddsOne) {
  // This barcode equals the next item's SKU apart from case, so the scan below could match either
  // item, and the barcode has to win.
  auto by_barcode = shop.item({.barcode = "ABC-1", .sku = "X1"});
  auto by_sku = shop.item({.sku = "abc-1"});
  auto c = start();
  // The spaces around the code are dropped before the lookup.
  auto r = counts::scan(db(), owner(), c, " ABC-1 ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->variant_id, by_barcode);
  EXPECT_EQ(r->counted_qty, 1);
  r = counts::scan(db(), owner(), c, "ABC-1");
  EXPECT_EQ(r->counted_qty, 2);
  // No barcode reads x1, so the lookup goes on to the SKU, where case does not matter. It is the
  // same item, so its line goes from 2 to 3.
  auto sku = counts::scan(db(), owner(), c, "x1");
  ASSERT_TRUE(sku);
  EXPECT_EQ(sku->variant_id, by_barcode);
  EXPECT_EQ(sku->counted_qty, 3);
  EXPECT_EQ(counts::detail(db(), c)->lines.size(), 2u);
  (void)by_sku;

  // The message shows the code after cleaning: Arabic digits become Latin ones and the inner space
  // is gone, so the text scanned here reads 999.
  auto unknown = counts::scan(db(), owner(), c, "٩٩ 9");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            CoreError::not_found("مفيش صنف بالباركود 999. اتأكد إنه متسجل في الأصناف."));
}

TEST_F(Counts, ScanOfAnItemOutsideTheCountIsRefused) {
  auto cat = shop.add_category("شعر");
  shop.item({.category_id = cat});
  auto other = shop.item({.barcode = "OTHER"});
  auto stopped = shop.item({.barcode = "STOP", .category_id = cat, .active = false});
  auto c = start(cat);
  // Made after the start, so it has no line although its category and state fit. An item of
  // another category, a stopped one and this one all get the same refusal.
  auto later = shop.item({.barcode = "LATER", .category_id = cat});
  for (std::string code : {"OTHER", "STOP", "LATER"}) {
    auto r = counts::scan(db(), owner(), c, code);
    ASSERT_FALSE(r) << code;
    EXPECT_EQ(r.error(), CoreError::conflict("الصنف ده مش من الفئة اللي بتجردها. حطّه على جنب "
                                             "واجرده في جرد فئته."));
  }
  // A refused scan must not count anything on the way.
  EXPECT_EQ(counts::detail(db(), c)->header.lines_counted, 0);
  (void)other, (void)stopped, (void)later;
}

TEST_F(Counts, ClosedCountsAcceptNothing) {
  auto v = shop.item({.barcode = "B"});
  auto c = start();
  ASSERT_TRUE(counts::cancel(db(), owner(), c));
  // One error serves every change to a closed count, a second cancel included. An id that never
  // existed is told apart as not found.
  const auto closed = CoreError::conflict("الجرد ده اتقفل خلاص. ابدأ جرد جديد.");
  EXPECT_EQ(testing::refused(counts::set_counted(db(), owner(), c, v, "1")), closed);
  EXPECT_EQ(testing::refused(counts::scan(db(), owner(), c, "B")), closed);
  EXPECT_EQ(testing::refused(counts::apply(db(), owner(), c, "", D("2026-01-15"))), closed);
  EXPECT_EQ(testing::refused(counts::cancel(db(), owner(), c)), closed);
  EXPECT_EQ(testing::refused(counts::detail(db(), 999)), CoreError::not_found("الجرد ده مش موجود."));
}

TEST_F(Counts, ApplyNeedsACountedLine) {
  auto v = shop.item();
  auto c = start();
  auto r = counts::apply(db(), owner(), c, "", D("2026-01-15"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), error::validation_field(
                           "lines", "لسه ما عدّتش أي صنف. اكتب الكميات اللي عدّيتها الأول."));
  // The refusal leaves the count open, so counting can go on.
  EXPECT_EQ(counts::load_header(db(), c)->status, "open");
  (void)v;
}

TEST_F(Counts, SalesDuringTheCountStayInEffect) {
  auto v = shop.item({.cost = 300});
  auto late = receive(v, 6, "2027-06-01");
  auto early = receive(v, 4, "2026-01-01");  // expired on the count day, taken first
  auto c = start();
  sell(v, 3);  // from the late batch: the early one is expired for a sale
  // The count expected 10 at its start and the sale leaves 7. Counting 8 is a difference of 8 - 10
  // = -2, which is applied to the current 7 and gives 5; writing the 8 itself into on_hand would
  // undo the sale.
  ASSERT_EQ(shop.on_hand(v), 7);
  set(c, v, "8");
  auto totals = apply(c, "  جرد آخر الشهر ");
  // The 600 is two missing units at the item's cost of 300. The movement below carries the batch's
  // cost of 100 instead, so the two figures differ on purpose.
  EXPECT_EQ(totals, (counts::StockCountTotals{1, 0, 0, 2, 600, 0, 0}));
  EXPECT_EQ(shop.on_hand(v), 5);
  // The two units leave the batch they are taken from at its cost (1.00),
  // not at the item's (3.00): the stock loses what they were worth.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_movements WHERE kind = 'count' AND ref = 'count:" +
                            std::to_string(c) + "'"),
            1);
  // The query before this one finds a single count movement and this one pins down its content, so
  // together they rule out a further movement. The note is stored without the spaces typed around
  // it.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_movements WHERE kind = 'count' AND qty_delta = -2 AND "
                            "unit_cost_piasters = 100 AND ref = 'count:" + std::to_string(c) +
                            "' AND reason = 'count' AND note = 'جرد آخر الشهر' AND batch_id = " +
                            std::to_string(early)),
            1);
  // Two units off, earliest expiry first: from the expired batch.
  EXPECT_EQ(shop.scalar("SELECT qty_remaining FROM batches WHERE id = " + std::to_string(early)), 2);
  EXPECT_EQ(shop.scalar("SELECT qty_remaining FROM batches WHERE id = " + std::to_string(late)), 3);
  auto h = counts::load_header(db(), c);
  testing::require(h);
  EXPECT_EQ(h->status, "applied");
  EXPECT_EQ(h->note, "جرد آخر الشهر");
  EXPECT_TRUE(h->closed_at);
  expect_settled(v);
}

TEST_F(Counts, MissingUnitsBecomeOneUndatedCountBatch) {
  // There is no batch whose cost could be used, so the new batch takes the item's own 450.
  // Expected 0 and counted 4 give a surplus of 4, held in a single batch.
  auto v = shop.item({.cost = 450});
  auto c = start();
  set(c, v, "4");
  apply(c);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batches WHERE variant_id = " + std::to_string(v) +
                            " AND qty_received = 4 AND qty_remaining = 4 AND source = 'count' AND "
                            "note = 'جرد' AND expiry_date IS NULL AND cost_piasters = 450 AND provisional = 0"),
            1);
  EXPECT_EQ(shop.on_hand(v), 4);
  expect_settled(v);
}

TEST_F(Counts, ANegativeItemCountedAtZeroClosesItsDeficits) {
  auto v = shop.item();
  // With no batch to take from, on_hand is -3 and so is the expected quantity. Counting 0 is then
  // a difference of +3, which goes into closing the deficit and leaves nothing to put in a batch.
  sell(v, 3);
  auto c = start();
  set(c, v, "0");
  apply(c);
  EXPECT_EQ(shop.on_hand(v), 0);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batches WHERE variant_id = " + std::to_string(v)), 0);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_deficits WHERE qty_open = 0 AND closed_by = 'count:" +
                            std::to_string(c) + "'"),
            1);
  // The sale below zero had marked the item as needing a count; applying its line clears the mark.
  EXPECT_EQ(shop.scalar("SELECT needs_count FROM variants WHERE id = " + std::to_string(v)), 0);
  expect_settled(v);
}

TEST_F(Counts, AMatchingLineStillSettlesBatchesAndDeficits) {
  auto v = shop.item();
  receive(v, 5);
  // Batches out of line with on_hand, as an older fault might have left them.
  ASSERT_TRUE(db().exec("UPDATE batches SET qty_remaining = 2 WHERE variant_id = ?1", v));
  auto untouched = shop.item();
  // Takes this item to -1 with an open deficit and the needs_count mark. Its line is never
  // counted, so both must outlast the apply.
  sell(untouched, 1);
  auto c = start();
  set(c, v, "5");
  // Taken after the setup, so the difference further down is the apply's own movements only.
  auto before = shop.scalar("SELECT count(*) FROM stock_movements");
  auto totals = apply(c);
  EXPECT_EQ(totals.matching, 1);
  EXPECT_EQ(totals.uncounted, 1);
  // The batch comes back to on_hand at its own cost; the movements add up
  // to no change.
  EXPECT_EQ(shop.scalar("SELECT COALESCE(SUM(qty_delta), 0) FROM stock_movements WHERE ref = 'count:" +
                        std::to_string(c) + "'"),
            0);
  // The batch goes from 2 to 5 while on_hand stays at 5, so two movements that cancel out record
  // the repair.
  EXPECT_EQ(shop.scalar("SELECT count(*) FROM stock_movements"), before + 2);
  EXPECT_EQ(shop.batch_sum(v), 5);
  // Uncounted lines change nothing.
  EXPECT_EQ(shop.scalar("SELECT needs_count FROM variants WHERE id = " + std::to_string(untouched)), 1);
  EXPECT_EQ(shop.open_deficit(untouched), 1);
}

TEST_F(Counts, AnItemSoldBelowZeroDuringTheCountKeepsItsShortageOpen) {
  // Counted 0 of 10 expected, then 8 more sold while the count was open:
  // on_hand ends at -8, and that shortage stays an open deficit.
  auto v = shop.item({.cost = 200});
  receive(v, 2);
  sell(v, 3);  // 2 from the batch, 1 short
  auto c = start();
  sell(v, 4);
  set(c, v, "0");
  // Expected was 2 - 3 = -1, so counting 0 gives a difference of +1. The 4 sold meanwhile had
  // taken on_hand to -5, and it ends at -4.
  apply(c);
  EXPECT_EQ(shop.on_hand(v), -4);
  expect_settled(v);

  auto bigger = shop.item({.cost = 200});
  receive(bigger, 10);
  auto c2 = start();
  sell(bigger, 8);
  set(c2, bigger, "0");
  // Expected was 10, so the difference is -10 on a current 2. The batch can give only its last 2
  // units, and the other 8 become an open deficit.
  apply(c2);
  EXPECT_EQ(shop.on_hand(bigger), -8);
  expect_settled(bigger);
  // A later receipt fills the shortage first, as for any deficit.
  receive(bigger, 10);
  // Of the 10 received, 8 close the deficit and 2 stay in the new batch.
  EXPECT_EQ(shop.on_hand(bigger), 2);
  expect_settled(bigger);
}

TEST_F(Counts, ReductionFollowsTheTakingOrderOfTheSalesPlanner) {
  auto v = shop.item();
  std::vector<std::int64_t> ids{
      receive(v, 3, std::nullopt, "2026-01-01T00:00:00.000Z"),
      receive(v, 3, "2027-03-01", "2026-01-02T00:00:00.000Z"),
      receive(v, 3, "2026-01-10", "2026-01-03T00:00:00.000Z"),
      receive(v, 3, "2027-03-01", "2026-01-01T00:00:00.000Z"),
  };
  // A stored text that is no calendar day is undated for the planner.
  ASSERT_TRUE(db().exec("UPDATE batches SET expiry_date = '2027-02-30' WHERE id = ?1", ids[1]));
  auto batches = *stock::load_batches(db(), v);
  // The plan is made for 7 units because the four batches hold 12 and the count will say 5. The
  // last argument lets expired batches be taken too, as a count does. Planning changes nothing in
  // the database, so the apply meets the same batches.
  auto plan = stock::plan_take(batches, 7, D("2026-01-15"), true);

  auto c = start();
  set(c, v, "5");
  apply(c);
  // What should be left is worked out from the plan and not written as numbers, so a change in the
  // planner's order is expected of the count as well.
  std::map<std::int64_t, std::int64_t> expected;
  for (auto id : ids) expected[id] = 3;
  for (const auto& t : plan.takes) expected[t.batch_id] -= t.qty;
  for (auto id : ids) {
    EXPECT_EQ(shop.scalar("SELECT qty_remaining FROM batches WHERE id = " + std::to_string(id)),
              expected[id])
        << id;
  }
}

TEST_F(Counts, CancelKeepsLinesAndWritesItsEntryWithTheChange) {
  auto v = shop.item();
  auto c = start();
  set(c, v, "3");
  ASSERT_TRUE(counts::cancel(db(), owner(), c));
  auto d = counts::detail(db(), c);
  testing::require(d);
  EXPECT_EQ(d->header.status, "cancelled");
  // The counted 3 stays readable on the cancelled count, but on_hand is still 0: only an apply
  // moves stock.
  EXPECT_EQ(d->lines[0].counted_qty, 3);
  EXPECT_EQ(shop.on_hand(v), 0);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM audit_log WHERE action = 'stock.count.cancel' AND "
                            "entity = 'stock_count' AND details = '{}'"),
            1);

  // A failed audit write takes the status change back with it.
  auto c2 = start();
  // A temporary trigger that aborts every insert into audit_log stands in for a failing write. It
  // belongs to this connection and acts on any audited call made after it.
  ASSERT_TRUE(db().exec_script(
      "CREATE TEMP TRIGGER no_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'x'); END"));
  EXPECT_FALSE(counts::cancel(db(), owner(), c2));
  EXPECT_EQ(counts::load_header(db(), c2)->status, "open");
}

TEST_F(Counts, AFailedApplyLeavesTheCountOpenAndTheStockAsItWas) {
  auto v = shop.item();
  receive(v, 5);
  sell(v, 7);
  auto c = start();
  set(c, v, "3");
  // On_hand is -2 here and counting 3 gives +5, which would close the deficit of 2 and make a
  // count batch of 3. The checks after the failed apply look for a trace of each of these changes.
  auto movements = shop.scalar("SELECT count(*) FROM stock_movements");
  ASSERT_TRUE(db().exec_script(
      "CREATE TEMP TRIGGER no_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'x'); END"));
  EXPECT_FALSE(counts::apply(db(), owner(), c, "", D("2026-01-15")));
  EXPECT_EQ(counts::load_header(db(), c)->status, "open");
  EXPECT_EQ(shop.scalar("SELECT count(*) FROM stock_movements"), movements);
  EXPECT_EQ(shop.on_hand(v), -2);
  EXPECT_EQ(shop.open_deficit(v), 2);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batches WHERE source = 'count'"), 0);
  // The failed call must end its transaction too, not only leave the figures right.
  EXPECT_FALSE(db().in_transaction());
}

TEST_F(Counts, ListNewestFirst) {
  shop.item();
  auto a = start();
  // Closing the first count makes room for the second; a cancelled count stays in the list.
  ASSERT_TRUE(counts::cancel(db(), owner(), a));
  auto b = start();
  auto l = counts::list(db());
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), 2u);
  EXPECT_EQ((*l)[0].id, b);
  EXPECT_EQ((*l)[1].id, a);
}

TEST_F(Counts, ApplyRunsAFixedNumberOfStatementsForAnySize) {
  // Each size gets a shop of its own, so neither run sees the other's items, counts or trace.
  auto measure = [&](int items) {
    StockShop local;
    std::vector<std::int64_t> vs;
    for (int i = 0; i < items; ++i) vs.push_back(local.item());
    auto c = *counts::start(local.db(), local.admin(), {});
    for (auto v : vs) EXPECT_TRUE(counts::set_counted(local.db(), local.admin(), c, v, "2"));
    int n = 0;
    // Tracing is on only around the apply. The callback captures nothing, as a C function pointer
    // requires, and reaches the counter through the context pointer. It has to be switched off
    // before n goes out of scope.
    sqlite3_trace_v2(local.db().raw(), SQLITE_TRACE_STMT,
                     [](unsigned, void* ctx, void*, void* sql) {
                       // Trigger programs are traced as "-- TRIGGER name": the
                       // database's own work, not statements the apply runs.
                       if (!std::string_view(static_cast<const char*>(sql)).starts_with("--"))
                         ++*static_cast<int*>(ctx);
                       return 0;
                     },
                     &n);
    EXPECT_TRUE(counts::apply(local.db(), local.admin(), c, "", D("2026-01-15")));
    sqlite3_trace_v2(local.db().raw(), 0, nullptr, nullptr);
    // Shows that the apply really reached the last item; a call that did nothing would also run a
    // fixed number of statements.
    EXPECT_EQ(local.batch_sum(vs.back()), 2);
    return n;
  };
  // One extra statement per line would make the larger run 57 higher.
  EXPECT_EQ(measure(3), measure(60));
}

TEST_F(Counts, ExportSheet) {
  auto brand = shop.add_brand("لوريال");
  auto counted = shop.item({.product = "شامبو", .shade = "أسود", .size = "200مل", .barcode = "622",
                            .sku = "SH-1", .cost = 1250, .brand_id = brand});
  auto plain = shop.item({.product = "صابون", .sku = "SP-1", .cost = 500});
  receive(counted, 3);
  receive(plain, 2);
  auto c = start();
  set(c, counted, "5");
  auto made = counts::export_sheet(db(), owner(), c);
  ASSERT_TRUE(made) << error::diagnostic(made.error());
  // Making the sheet and recording the export are separate calls; the audit entry is written by
  // this one.
  ASSERT_TRUE(counts::record_export(db(), owner(), c, *made));
  auto bytes = std::optional(made->bytes);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM audit_log WHERE action = 'count.export' AND "
                            "details = '{\"lines\":2}'"),
            1);

  // The right to adjust stock is not enough for the export, which asks for the right to view
  // reports.
  auto denied = counts::export_sheet(db(), shop.cashier_with("adjust_stock"), c);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), CoreError::permission_denied(Permission::ViewReports));

  auto text = testing::read_xlsx(*bytes);
  ASSERT_TRUE(text) << "openpyxl missing: scripts/setup installs it";
  auto book = json::parse(*text);
  auto& sheet = book["sheets"][0];
  EXPECT_EQ(sheet["name"], "الجرد");
  EXPECT_EQ(sheet["rtl"], true);
  EXPECT_NEAR(sheet["widths"]["A"].get<double>(), 36, 1);
  auto& rows = sheet["rows"];
  // Rows are numbered from 1 as on the sheet, but columns from 0, so (5, 8) is the ninth cell of
  // row 5.
  auto cell = [&](int row, int col) { return rows[row - 1][col]; };
  auto value = [&](int row, int col) { return cell(row, col)["v"]; };
  EXPECT_EQ(value(1, 0), "جرد رقم " + std::to_string(c) + " — كل الأصناف (جرد عام)");
  EXPECT_EQ(cell(1, 0)["bold"], true);
  // The start on the Cairo clock in the page's words, the status in Arabic.
  auto started = db().one<std::string>("SELECT created_at FROM stock_counts WHERE id = ?1", c);
  ASSERT_TRUE(started && *started);
  auto when = time::parse_rfc3339(**started);
  ASSERT_TRUE(when);
  EXPECT_EQ(value(2, 0), "بدأ " + time::cairo_words(std::chrono::floor<std::chrono::milliseconds>(when->utc)) +
                             " (" + owner().user_name + ")، الحالة: مفتوح");
  // Neither letter may appear, which catches a raw timestamp printed in place of the words.
  EXPECT_EQ(value(2, 0).get<std::string>().find_first_of("TZ"), std::string::npos);
  EXPECT_EQ(value(4, 8), "قيمة الرصيد الفعلي");
  // Lines by product name: شامبو before صابون.
  EXPECT_EQ(value(5, 0), "شامبو أسود 200مل");
  EXPECT_EQ(value(5, 1), "لوريال");
  EXPECT_EQ(value(5, 3), "622");
  EXPECT_EQ(value(5, 4), 3);
  EXPECT_EQ(value(5, 5), 5);
  // Counted 5 against 3 expected is +2. At 12.50 each the line is worth 5 x 12.50 = 62.50 and the
  // difference 2 x 12.50 = 25.00.
  EXPECT_EQ(value(5, 6), 2);
  EXPECT_EQ(value(5, 7), "12.50");
  EXPECT_EQ(value(5, 8), "62.50");
  EXPECT_EQ(value(5, 9), "25.00");
  EXPECT_EQ(value(6, 0), "صابون");
  EXPECT_EQ(value(6, 5), "ما اتعدّش");
  EXPECT_EQ(value(6, 6), 0);
  // An uncounted line is valued at its stock, 2 x 5.00, so it still adds to the total: 62.50 +
  // 10.00 = 72.50. Its difference is 0 and the value of that is left empty.
  EXPECT_EQ(value(6, 8), "10.00");
  EXPECT_TRUE(value(6, 9).is_null());
  // n = 2 lines: totals on row 8, the summary on rows 9 and 10.
  EXPECT_EQ(value(8, 0), "الإجمالي");
  EXPECT_EQ(value(8, 8), "72.50");
  EXPECT_EQ(value(8, 9), "25.00");
  EXPECT_EQ(cell(8, 9)["bold"], true);
  EXPECT_EQ(value(9, 0), "عجز 0 قطعة بقيمة 0.00");
  EXPECT_EQ(value(10, 0), "زيادة 2 قطعة بقيمة 25.00");
}


// ---- The start in steps ------------------------------------------------------

// More items than one step takes, and a runner that does, between the
// steps, what tills and the back office do meanwhile.
class CountStartInSteps : public Counts {
 protected:
  void SetUp() override {
    // 3 x 8 + 5 = 29 items, so a range of 8 gives three full ranges and a shorter last one.
    for (std::int64_t i = 0; i < 3 * kRange + 5; ++i) items.push_back(shop.item());
    receive(items[10], 6);
    receive(items[20], 2);
  }
  // The stop request is not part of the shop, so a new fixture does not clear it and a later test
  // would start out stopped.
  void TearDown() override { stop::reset_for_tests(); }
  static constexpr std::int64_t kRange = 8;
  Result<std::int64_t> start_in_steps() { return counts::start_in_steps(runner(), owner(), {}, kRange); }
  std::vector<std::int64_t> items;
  int steps = 0;
  // Called before each step with its number, counting from 1. An error returned here ends the
  // start before that step runs.
  std::function<Status(int)> between = [](int) { return Status{}; };
  // The hook runs first and outside the step, so whatever it does on the same database falls
  // between two steps.
  steps::Runner runner() {
    return [this](const steps::Step& step) -> Status {
      TRY(between(++steps));
      return step(db());
    };
  }
  // Adds up the rows of the three tables a start writes to; 0 means that nothing is left of it.
  std::int64_t traces() {
    return shop.count_rows("SELECT 1 FROM stock_counts") + shop.count_rows("SELECT 1 FROM stock_count_lines") +
           shop.count_rows("SELECT 1 FROM stock_count_starting");
  }
};

TEST_F(CountStartInSteps, TheLinesAreTheItemsAsTheLastStepFindsThem) {
  std::int64_t made = 0;
  between = [&](int n) -> Status {
    if (n != 3) return {};
    // The count is nobody's while it starts.
    auto listed = counts::list(db());
    EXPECT_TRUE(listed && listed->empty());
    // The header row is already in the table, yet the list and load_header treat it as absent, and
    // a second start is refused all the same.
    auto open = db().one<std::int64_t>("SELECT id FROM stock_counts");
    EXPECT_EQ(counts::load_header(db(), open->value()).error(),
              CoreError::not_found("الجرد ده مش موجود."));
    auto second = counts::start(db(), owner(), {});
    EXPECT_FALSE(second);
    // Meanwhile: a sale of an item already written, an item stopped and a
    // new item with stock.
    sell(items[10], 4);
    EXPECT_TRUE(db().exec("UPDATE variants SET active = 0 WHERE id = ?1", items[20]));
    made = shop.item();
    receive(made, 3);
    return {};
  };
  auto c = start_in_steps();
  ASSERT_TRUE(c) << error::diagnostic(c.error());
  // The ranges alone take 4 steps for 29 items, so there is at least one more besides them.
  EXPECT_GT(steps, 4);
  const std::string id = std::to_string(*c);
  auto lines = [&](const std::string& sql) {
    std::map<std::int64_t, std::int64_t> out;
    EXPECT_TRUE(db().each(sql, [&](const Stmt& st) { out[st.i64(0)] = st.i64(1); }));
    return out;
  };
  // Compares the whole set, both ways: a line for the stopped item, a missing line for the new one
  // or a stale quantity would each make the maps differ.
  EXPECT_EQ(lines("SELECT variant_id, expected_qty FROM stock_count_lines WHERE count_id = " + id),
            lines("SELECT id, on_hand FROM variants WHERE active = 1"));
  auto d = counts::detail(db(), *c);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->header.lines_total, static_cast<std::int64_t>(items.size()));  // one stopped, one made
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_count_lines WHERE count_id = " + id +
                            " AND variant_id = " + std::to_string(made) + " AND expected_qty = 3"),
            1);
  // 6 received less the 4 sold between the steps, although the line had been written before the
  // sale.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_count_lines WHERE count_id = " + id +
                            " AND variant_id = " + std::to_string(items[10]) + " AND expected_qty = 2"),
            1);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_count_starting"), 0);
  auto listed = counts::list(db());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
}

TEST_F(CountStartInSteps, AStopOrAFailureBetweenTheStepsLeavesNoCount) {
  for (int at : {2, 3, 5}) {
    for (bool by_stop : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "step " << at << (by_stop ? " stopped" : " failed"));
      // The hook compares against the step number, so the count has to begin again for each case.
      steps = 0;
      between = [&](int n) -> Status {
        if (n != at) return {};
        if (!by_stop) return fail(CoreError::internal("disk I/O error"));
        // The hook itself reports success, so the start has to notice the request on its own.
        stop::request();
        return {};
      };
      auto c = start_in_steps();
      ASSERT_FALSE(c);
      // Nobody sees what a stop left; the next start removes it.
      auto listed = counts::list(db());
      EXPECT_TRUE(listed && listed->empty());
      stop::reset_for_tests();
      ASSERT_TRUE(counts::drop_unfinished_starts(db()));
      EXPECT_EQ(traces(), 0);
    }
  }
  // A start killed between its steps leaves its count to the next start.
  steps = 0;
  // An exception passes through the start without giving it an error result to act on, which comes
  // close to a process that dies between two steps.
  between = [](int n) -> Status {
    if (n == 3) throw std::runtime_error("killed");
    return {};
  };
  EXPECT_THROW((void)start_in_steps(), std::runtime_error);
  // Confirms that rows really were left behind; otherwise the removal below would prove nothing.
  EXPECT_GT(traces(), 0);
  ASSERT_TRUE(counts::drop_unfinished_starts(db()));
  EXPECT_EQ(traces(), 0);
  between = [](int) { return Status{}; };
  // Once the leftovers are gone, a start runs to its end again.
  EXPECT_TRUE(start_in_steps());
}

}  // namespace
}  // namespace tarvo
