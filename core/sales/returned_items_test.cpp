/*
 * Checks what deciding on a returned item does to stock, to the item's row and to the audit log.
 * Each test starts from one product and one hand-written return line, records items against that
 * line, and then restocks or disposes of them. Stock is compared through batches, deficits and
 * movements, so that a restock is counted once and a disposal not at all. The remaining tests
 * cover refusals, repeated decisions and the limited list.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/sales/returns.h"
#include "core/stock/stock.h"
#include "testing/cash_fixtures.h"
#include "testing/stock_shop.h"

namespace tarvo::returns {
namespace returned_items_test {

using testing::StockShop;

class ReturnedItems : public ::testing::Test {
 protected:
  StockShop shop;
  Db& db = shop.db();
  Actor owner = shop.admin();
  // Created before SetUp runs, because the invoice line written there needs the variant's id. The
  // cost is in piasters, and the helpers below use the same 700.
  std::int64_t variant = shop.item({.product = "كريم", .cost = 700});
  std::int64_t return_line = 0;

  // Writes the return and its line directly, without a sale, since an item only needs them for its
  // joins. The number 41 comes back later as return_number, and the line supplies the description
  // and item code.
  void SetUp() override {
    ASSERT_TRUE(db.exec("INSERT INTO invoices (uuid, number, kind, status, device, created_at, "
                        "created_by_name, completed_at) VALUES ('r-1', 41, 'return', 'completed', "
                        "'d', '2026-03-01T10:00:00.000Z', 'x', '2026-03-01T10:00:00.000Z')"));
    // Each row id has to be read right after its own insert, before another insert replaces it.
    const std::int64_t inv = db.last_insert_rowid();
    ASSERT_TRUE(db.exec("INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, "
                        "description, qty, unit_price, list_price) "
                        "VALUES (?1, 1, ?2, 'C-1', 'كريم — أزرق', 3, 1000, 1000)",
                        inv, variant));
    return_line = db.last_insert_rowid();
  }

  std::int64_t batch(std::int64_t qty, std::optional<std::string> expiry) {
    return shop.receive_batch(variant, qty, 700, std::move(expiry), "2026-01-01T08:00:00.000Z");
  }

  // insert_returned_item answers with the units, so the new id is taken from the connection. The
  // reason follows from whether a batch is given.
  std::int64_t item(std::int64_t qty, std::optional<std::int64_t> batch_id) {
    auto units = insert_returned_item(db, return_line, variant, qty, 700, batch_id,
                                      batch_id ? "expired_batch" : "no_batch");
    EXPECT_TRUE(units);
    return db.last_insert_rowid();
  }

};

TEST_F(ReturnedItems, RestockOntoTheExpiredBatchItCameFrom) {
  // Five received, three of them sold and now back past their expiry.
  const std::int64_t b = batch(5, "2026-01-31");
  auto batches = stock::load_batches(db, variant);
  ASSERT_TRUE(batches);
  // The sale is planned for 10 January, while the batch that expires on the 31st is still in date.
  // It takes 3 of the 5 units and leaves 2.
  auto plan = stock::plan_take(*batches, 3, *time::parse_date("2026-01-10"), false);
  ASSERT_TRUE(stock::apply_take(db, owner, *products::get_variant(db, variant), plan,
                                stock::MovementKind::Sale, "", "", "invoice:1"));
  const std::int64_t id = item(3, b);
  auto r = decide_returned_item(db, owner, id, {Decision::Restock, "  رجع الرف  "});
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  EXPECT_EQ(r->status, "restocked");
  EXPECT_EQ(r->decided_by, owner.user_name);
  // The note was passed with spaces around it and is stored without them.
  EXPECT_EQ(r->decision_note, "رجع الرف");
  EXPECT_EQ(r->batch_expiry, "2026-01-31");
  EXPECT_EQ(r->return_number, 41);
  // The 2 units left plus the 3 returned make 5 again, on the same batch and with its past expiry
  // unchanged.
  EXPECT_EQ(shop.scalar("SELECT qty_remaining FROM batches WHERE id = " + std::to_string(b)), 5);
  // The restock must leave one movement of 3 that points back to the item through its ref.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_movements WHERE kind = 'return' AND reason = "
                            "'restock' AND qty_delta = 3 AND ref = 'returned_item:" +
                            std::to_string(id) + "'"),
            1);
  EXPECT_EQ(testing::audit_count(db, "returned_item.restocked"), 1);
  shop.expect_stock_balanced(variant);
}

TEST_F(ReturnedItems, RestockWithoutBatchMakesOneThatFillsOpenDeficitsFirst) {
  // Two units sold with no stock: an open deficit of 2.
  auto v = products::get_variant(db, variant);
  ASSERT_TRUE(v);
  // A plan that takes from no batch and has a shortfall of 2 records the sale as an open deficit.
  stock::StockPlan short_plan;
  short_plan.shortfall = 2;
  ASSERT_TRUE(stock::apply_take(db, owner, *v, short_plan, stock::MovementKind::Sale, "", "",
                                "invoice:1"));
  ASSERT_EQ(shop.open_deficit(variant), 2);
  const std::int64_t id = item(3, std::nullopt);
  auto r = decide_returned_item(db, owner, id, {Decision::Restock, ""});
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  EXPECT_EQ(shop.open_deficit(variant), 0);
  EXPECT_EQ(shop.on_hand(variant), 1);
  // Of the 3 units restocked, 2 settle the deficit and 1 stays on hand. The batch still shows 3
  // received, so the units that covered the deficit remain traceable.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batches WHERE source = 'return' AND expiry_date IS NULL "
                            "AND cost_piasters = 700 AND qty_received = 3 AND qty_remaining = 1"),
            1);
  shop.expect_stock_balanced(variant);
}

// The batch holds 2 units and the returned one is outside that count, so on hand must stay at 2
// after the disposal.
TEST_F(ReturnedItems, DisposeTouchesNoStockAndIsAudited) {
  const std::int64_t b = batch(2, "2026-01-31");
  const std::int64_t id = item(1, b);
  const std::int64_t movements = shop.count_rows("SELECT 1 FROM stock_movements");
  auto r = decide_returned_item(db, owner, id, {Decision::Dispose, "   "});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "disposed");
  // A note of only spaces is stored as empty text.
  EXPECT_EQ(r->decision_note, "");
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_movements"), movements);
  EXPECT_EQ(shop.on_hand(variant), 2);
  EXPECT_EQ(testing::audit_count(db, "returned_item.disposed"), 1);
}

// The second decision is the opposite of the first. If it went through, the item would read as
// disposed while its unit was already back in stock.
TEST_F(ReturnedItems, DecidedOnceOnly) {
  const std::int64_t id = item(1, std::nullopt);
  ASSERT_TRUE(decide_returned_item(db, owner, id, {Decision::Restock, ""}));
  const std::int64_t hand = shop.on_hand(variant);
  auto again = decide_returned_item(db, owner, id, {Decision::Dispose, ""});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), CoreError::conflict("اتاخد قرار في الصنف ده قبل كده."));
  EXPECT_EQ(shop.on_hand(variant), hand);
  EXPECT_EQ(returned_item(db, id)->status, "restocked");
}

// The same item is used for each refusal. That it can still be decided afterwards shows that the
// refused calls left it pending.
TEST_F(ReturnedItems, RefusalsWriteNothing) {
  const std::int64_t id = item(1, std::nullopt);
  auto clerk = decide_returned_item(db, shop.clerk(), id, {Decision::Restock, ""});
  ASSERT_FALSE(clerk);
  EXPECT_TRUE(clerk.error().is(ErrorKind::PermissionDenied));
  EXPECT_EQ(clerk.error().permission(), permissions::Permission::AdjustStock);

  auto long_note = decide_returned_item(db, owner, id, {Decision::Restock, std::string(201, 'x')});
  ASSERT_FALSE(long_note);
  EXPECT_EQ(long_note.error(), error::validation_field("note", "الملاحظة طويلة أوي (200 حرف بالكتير)."));
  // 200 Arabic letters are 400 bytes and still fit.
  std::string arabic;
  for (int i = 0; i < 200; ++i) arabic += "ب";
  // A cashier holding only adjust_stock may decide; being the owner is not required.
  EXPECT_TRUE(decide_returned_item(db, shop.cashier_with("adjust_stock"), id,
                                   {Decision::Dispose, arabic}));

  // A decision on an unknown id has its own message, different from the one returned_item gives.
  auto missing = decide_returned_item(db, owner, 999, {Decision::Restock, ""});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CoreError::not_found("الصنف ده مش في المرتجعات اللي مستنية قرار."));
}

// The items are recorded as a, b, c and b is then decided. The pending list is therefore c, a, and
// the full list has all three.
TEST_F(ReturnedItems, ListIsNewestFirstPendingOnlyUnlessAll) {
  const std::int64_t a = item(1, std::nullopt);
  const std::int64_t b = item(2, std::nullopt);
  const std::int64_t c = item(3, std::nullopt);
  ASSERT_TRUE(decide_returned_item(db, owner, b, {Decision::Dispose, ""}));
  auto pending = pending_returned_items(db, true);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 2u);
  EXPECT_EQ((*pending)[0].id, c);
  EXPECT_EQ((*pending)[1].id, a);
  EXPECT_EQ((*pending)[0].description, "كريم — أزرق");
  EXPECT_EQ((*pending)[0].item_code, "C-1");
  auto all = pending_returned_items(db, false);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
  // The conversion goes through to_json. The first key shows that the order is kept, and the
  // missing batch has to appear as null.
  nlohmann::ordered_json j = all->front();
  EXPECT_EQ(j.begin().key(), "id");
  EXPECT_TRUE(j["batch_id"].is_null());
}

TEST_F(ReturnedItems, AnOldItemIsAnsweredAfterItsDecision) {
  const std::int64_t old = item(1, std::nullopt);
  // Adds 500 newer pending items in one statement; the recursive query counts from 1 to 500. That
  // pushes the first item out of the list, so its decision can only be answered by looking it up
  // by id.
  ASSERT_TRUE(db.exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 500) "
                      "INSERT INTO returned_items (return_line_id, variant_id, qty, unit_cost_piasters, "
                      "reason, status, created_at) SELECT ?1, ?2, 1, 700, 'no_batch', 'pending', "
                      "'2026-03-01T10:00:00.000Z' FROM n",
                      return_line, variant));
  auto r = decide_returned_item(db, owner, old, {Decision::Dispose, ""});
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  EXPECT_EQ(r->id, old);
  EXPECT_EQ(r->status, "disposed");
  // There are 501 rows by now, and the list stops at its limit.
  EXPECT_EQ(pending_returned_items(db, false)->size(), 500u);
}

}  // namespace
}  // namespace tarvo::returns
