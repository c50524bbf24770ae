/*
 * Checks returning goods to a supplier: what a return writes, what it refuses and how returns are
 * read back. The fixture prepares a shop with a supplier, one item and a completed customer
 * return, and its helpers add the two things a return line can name, a stock batch or a returned
 * item awaiting a decision. Tests pass these through return_to_supplier, then compare the record
 * it gives back with the stock, balance, movement and decision rows left in the database.
 */
#include <gtest/gtest.h>

#include "core/parties/suppliers.h"
#include "core/purchasing/purchases.h"
#include "core/sales/returns.h"
#include "testing/expect.h"
#include "testing/stock_shop.h"

namespace tarvo::purchases {
namespace supplier_returns_test {

using testing::field_lines;
using testing::must;
using testing::StockShop;

// Members initialise in declaration order, so shop has to stay first: the supplier and the item
// are created through it. SetUp runs after them and needs the id in cream.
class SupplierReturns : public ::testing::Test {
 protected:
  StockShop shop;
  Db& db() { return shop.db(); }
  std::int64_t supplier = shop.add_supplier("الأمل للتوزيع");
  std::int64_t cream = shop.item({.product = "كريم", .shade = "أبيض", .cost = 1250});
  // Stays 0 until SetUp has inserted the customer return's line; returned_item hangs its rows on
  // it.
  std::int64_t return_line = 0;

  // The customer return is written with plain SQL, so no stock moves and no returned item exists
  // until a test asks for one.
  void SetUp() override {
    ASSERT_TRUE(db().exec("INSERT INTO invoices (uuid, number, kind, status, device, created_at, "
                          "created_by_name, completed_at) VALUES ('r-1', 41, 'return', "
                          "'completed', 'd', '2026-03-01T10:00:00.000Z', 'x', "
                          "'2026-03-01T10:00:00.000Z')"));
    // Read before the next insert, which would replace it with the id of the invoice line.
    const std::int64_t inv = db().last_insert_rowid();
    ASSERT_TRUE(db().exec("INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, "
                          "description, qty, unit_price, list_price) "
                          "VALUES (?1, 1, ?2, 'C-1', 'كريم', 3, 2000, 2000)",
                          inv, cream));
    return_line = db().last_insert_rowid();
  }

  // A batch bought from the supplier through a real purchase.
  std::int64_t bought(std::int64_t qty, const std::string& cost,
                      std::optional<std::int64_t> from = std::nullopt) {
    PurchaseInput in;
    in.supplier_id = from.value_or(supplier);
    in.lines.push_back({cream, std::to_string(qty), cost, "31/12/2030"});
    // The purchase has exactly one line, so lines[0] leads to the one batch it created. Going
    // through create also raises the supplier's balance, which a batch inserted directly would not
    // show.
    const Purchase p = must(create(db(), shop.admin(), in, time::today()));
    return shop.scalar("SELECT id FROM batches WHERE purchase_line_id = " +
                       std::to_string(p.lines[0].id));
  }
  // Records the item at a unit cost of 900, on purpose unlike the 1250 a batch bought at "12.50"
  // carries, so a total shows which cost was used. The id comes from last_insert_rowid, so nothing
  // may be inserted between the two calls.
  std::int64_t returned_item(std::int64_t qty, std::optional<std::int64_t> batch) {
    must(returns::insert_returned_item(db(), return_line, cream, qty, 900, batch,
                                       batch ? "expired_batch" : "no_batch"));
    return db().last_insert_rowid();
  }
  std::int64_t balance() { return must(suppliers::get(db(), supplier)).balance; }
  std::int64_t remaining(std::int64_t batch) {
    return shop.scalar("SELECT qty_remaining FROM batches WHERE id = " + std::to_string(batch));
  }
};

TEST_F(SupplierReturns, ABatchLineLeavesStockAtTheBatchCost) {
  const auto batch = bought(10, "12.50");
  // Amounts are whole hundredths: "12.50" is 1250, and 10 pieces make 12500.
  EXPECT_EQ(balance(), 12500);
  // The spaces around the note have to be gone in the stored record, in the returned value and in
  // the stock movement.
  SupplierReturnInput in{supplier, {{batch, std::nullopt, "3"}}, "  تالف  "};
  const SupplierReturn r = must(return_to_supplier(db(), shop.admin(), in));
  EXPECT_EQ(r.number, 1);
  EXPECT_EQ(r.total, 3750);
  EXPECT_EQ(r.note, "تالف");
  EXPECT_EQ(r.supplier_name, "الأمل للتوزيع");
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0],
            (SupplierReturnLine{cream, "كريم — أبيض", batch, std::nullopt, "2030-12-31", 3, 1250,
                                3750}));
  // The return lowers what the shop owes by its total: 12500 - 3 × 1250 = 8750.
  EXPECT_EQ(balance(), 8750);
  EXPECT_EQ(remaining(batch), 7);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_movements WHERE qty_delta = -3 AND kind = "
                            "'adjust' AND reason = 'supplier_return' AND ref = "
                            "'supplier_return:1' AND note = 'تالف'"),
            1);
  shop.expect_stock_balanced(cream);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM audit_log WHERE action = 'supplier.return' AND "
                            "entity_id = '" + std::to_string(supplier) + "'"),
            1);
  // Reading the return back by id must equal the value handed out at creation, field for field,
  // lines included.
  EXPECT_EQ(must(get_supplier_return(db(), shop.admin(), r.id)), r);
}

// Lines are checked in order against what earlier lines of the same return leave. Of 10 pieces the
// first line claims 6, so the second, asking for 5, is told that 4 are left.
TEST_F(SupplierReturns, LinesOnOneBatchShareWhatItHolds) {
  const auto batch = bought(10, "1");
  SupplierReturnInput in{supplier, {{batch, std::nullopt, "6"}, {batch, std::nullopt, "5"}}, ""};
  auto r = return_to_supplier(db(), shop.admin(), in);
  ASSERT_FALSE(r);
  EXPECT_EQ(field_lines(r.error()), std::vector<std::string>{"lines.1.qty: الموجود من الدفعة دي 4 بس."});
  // 6 + 4 fits exactly only if the refused attempt took nothing from the batch.
  in.lines[1].qty = "4";
  must(return_to_supplier(db(), shop.admin(), in));
  EXPECT_EQ(remaining(batch), 0);
  // An emptied batch still exists, so it is refused for its quantity, with 0 left, and not as an
  // unknown batch.
  in.lines = {{batch, std::nullopt, "1"}};
  r = return_to_supplier(db(), shop.admin(), in);
  ASSERT_FALSE(r);
  EXPECT_EQ(field_lines(r.error()), std::vector<std::string>{"lines.0.qty: الموجود من الدفعة دي 0 بس."});
}

TEST_F(SupplierReturns, ReturnedItemsGoBackWholeAtTheirRecordedCost) {
  const auto batch = bought(5, "12.50");
  const auto with_batch = returned_item(2, batch);
  const auto without = returned_item(1, std::nullopt);
  const std::int64_t stock_before = shop.on_hand(cream);
  // A returned item goes back whole, so the typed quantity is ignored: neither "99" nor an empty
  // text is an error, and the recorded 2 and 1 are used.
  SupplierReturnInput in{supplier,
                         {{std::nullopt, with_batch, "99"}, {std::nullopt, without, ""}},
                         ""};
  const SupplierReturn r = must(return_to_supplier(db(), shop.admin(), in));
  // Three pieces at the recorded 900 give 2700; at the batch cost of 1250 it would be 3750.
  EXPECT_EQ(r.total, 2700);
  EXPECT_EQ(r.lines[0].qty, 2);
  EXPECT_EQ(r.lines[0].batch_id, batch);
  EXPECT_EQ(r.lines[0].returned_item_id, with_batch);
  // An item recorded without a batch has no expiry date to show either.
  EXPECT_EQ(r.lines[1].batch_id, std::nullopt);
  EXPECT_EQ(r.lines[1].expiry_date, std::nullopt);
  // Returned items are not part of the stock on hand, so sending them away must not lower it a
  // second time.
  EXPECT_EQ(shop.on_hand(cream), stock_before);
  const auto decided = must(returns::returned_item(db(), with_batch));
  EXPECT_EQ(decided.status, "supplier_returned");
  EXPECT_EQ(decided.decision_note, "supplier_return:1");
  EXPECT_EQ(decided.decided_by, shop.admin().user_name);

  // Decided already, repeated, unknown.
  const auto fresh = returned_item(1, std::nullopt);
  in.lines = {{std::nullopt, with_batch, ""}, {std::nullopt, fresh, ""},
              {std::nullopt, fresh, ""}, {std::nullopt, 999, ""}};
  auto refused = return_to_supplier(db(), shop.admin(), in);
  ASSERT_FALSE(refused);
  EXPECT_EQ(field_lines(refused.error()),
            (std::vector<std::string>{
                "lines.0.returned_item_id: اتاخد قرار في الصنف ده قبل كده.",
                "lines.2.returned_item_id: الصنف ده متكرر.",
                "lines.3.returned_item_id: الصنف ده مش في المرتجعات اللي مستنية قرار.",
            }));
}

TEST_F(SupplierReturns, RefusalsAreCollectedAndNothingIsWritten) {
  const auto batch = bought(5, "1");
  const auto other = shop.add_supplier("مورد تاني");
  const auto theirs = bought(5, "1", other);
  const auto unbought = shop.receive_batch(cream, 5, 100, std::nullopt, "2026-01-01T08:00:00.000Z");
  // Each line breaks one rule: both sources named, no source, unknown batch, zero quantity,
  // unreadable quantity, another supplier's batch. The note is one character over the limit of
  // 300.
  SupplierReturnInput in{std::nullopt,
                         {{batch, 1, "1"},
                          {std::nullopt, std::nullopt, "1"},
                          {999, std::nullopt, "1"},
                          {batch, std::nullopt, "0"},
                          {batch, std::nullopt, "x"},
                          {theirs, std::nullopt, "1"}},
                         std::string(301, 'n')};
  auto r = return_to_supplier(db(), shop.admin(), in);
  ASSERT_FALSE(r);
  // The sixth line brings no error here: with no supplier chosen there is nobody to compare the
  // batch's supplier with. That rule is tested on its own below.
  EXPECT_EQ(field_lines(r.error()),
            (std::vector<std::string>{
                "supplier_id: اختار المورد اللي هترجّع له.",
                "lines.0.batch_id: اختار الدفعة أو الصنف المرتجع.",
                "lines.1.batch_id: اختار الدفعة أو الصنف المرتجع.",
                "lines.2.batch_id: الدفعة دي مش موجودة.",
                "lines.3.qty: اكتب الكمية اللي راجعة.",
                "lines.4.qty: " + std::string(products::kQtyMessage),
                "note: الملاحظة طويلة أوي (300 حرف بالكتير).",
            }));
  // Goods bought from another supplier never lower this one's balance; a
  // batch that came from no purchase may go to any supplier.
  in = {supplier, {{theirs, std::nullopt, "1"}}, ""};
  r = return_to_supplier(db(), shop.admin(), in);
  ASSERT_FALSE(r);
  EXPECT_EQ(field_lines(r.error()),
            std::vector<std::string>{"lines.0.batch_id: الدفعة دي متشترية من مورد تاني."});
  in.lines = {{unbought, std::nullopt, "2"}};
  // Two pieces at the batch's cost of 100.
  EXPECT_EQ(must(return_to_supplier(db(), shop.admin(), in)).total, 200);
  in.lines.clear();
  r = return_to_supplier(db(), shop.admin(), in);
  ASSERT_FALSE(r);
  EXPECT_EQ(field_lines(r.error()), std::vector<std::string>{"lines: اختار صنف واحد على الأقل."});
  // The single row is the accepted return of the unbought batch; the refused attempts left none.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM supplier_returns"), 1);
}

TEST_F(SupplierReturns, ListIsNewestFirstCappedAndFiltered) {
  // 300 pieces are enough for the 201 single-piece returns below.
  const auto batch = bought(300, "1");
  const auto other = shop.add_supplier("مورد تاني");
  const auto unbought = shop.receive_batch(cream, 5, 100, std::nullopt, "2026-01-01T08:00:00.000Z");
  // Made first so that it gets number 1 and falls outside the newest 200.
  must(return_to_supplier(db(), shop.admin(), {other, {{unbought, std::nullopt, "1"}}, ""}));
  for (int i = 0; i < 201; ++i) {
    must(return_to_supplier(db(), shop.admin(), {supplier, {{batch, std::nullopt, "1"}}, ""}));
  }
  const auto all = must(list_supplier_returns(db(), shop.admin(), std::nullopt));
  ASSERT_EQ(all.size(), 200u);
  // 1 + 201 returns are numbered up to 202; the newest 200 of them are 202 down to 3.
  EXPECT_EQ(all.front().number, 202);
  EXPECT_EQ(all.back().number, 3);
  EXPECT_EQ(all.front().lines.size(), 1u);
  // The filter applies before the cap: number 1 is found although the unfiltered list no longer
  // reaches it.
  const auto theirs = must(list_supplier_returns(db(), shop.admin(), other));
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0].number, 1);

  const Actor clerk = shop.clerk();
  EXPECT_TRUE(testing::refused(list_supplier_returns(db(), clerk, std::nullopt)).is(ErrorKind::PermissionDenied));
  auto missing = get_supplier_return(db(), shop.admin(), 9999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(error::user_message(missing.error()), "المرتجع ده مش موجود.");
}

}  // namespace
}  // namespace tarvo::purchases
