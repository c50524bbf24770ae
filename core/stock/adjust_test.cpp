/*
 * Exercises manual stock changes and batch cost settling against a shop database, calling the
 * stock functions and then reading back the rows they left. Most stock is set up through the
 * fixture's receive helper, so those tests rely on receiving to build their batches. Checks look
 * at returned field errors, at batches and variants, and at the movement, audit and cost history
 * tables. Adjustments get a fixed day as today, which keeps expiry results independent of the
 * clock.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/permissions.h"
#include "core/stock/stock.h"
#include "testing/stock_shop.h"

namespace tarvo {
namespace adjust_test {

using nlohmann::json;
using stock::AdjustDirection;
using stock::AdjustInput;
using stock::AdjustReason;
using testing::StockShop;

// Dereferences the parse result without a check, so it is meant for valid ISO literals only.
time::Date D(std::string_view s) { return *time::parse_date(s); }

// GoogleTest builds a new fixture object for each test, so each one starts with its own StockShop.
class StockAdjust : public ::testing::Test {
 protected:
  StockShop shop;
  Db& db() { return shop.db(); }
  // Receives as admin, so a typed cost counts. Expiry comes before cost in these parameters but
  // after it in ReceiveInput. A failure is reported without ending the test, and 0 is returned as
  // the id.
  std::int64_t receive(std::int64_t v, const std::string& qty, const std::string& expiry = "",
                       const std::string& cost = "") {
    auto r = stock::receive(db(), shop.admin(), v, {qty, cost, expiry, ""});
    EXPECT_TRUE(r) << error::diagnostic(r.error());
    return r.value_or(0);
  }
  // The highest id is the newest entry. Either a failed query or no matching row gives a null JSON
  // value, so later comparisons fail instead of dereferencing nothing.
  json last_audit(const std::string& action) {
    auto text = db().one<std::string>(
        "SELECT details FROM audit_log WHERE action = ?1 ORDER BY id DESC LIMIT 1", action);
    return text && *text ? json::parse(**text) : json();
  }
  std::int64_t movements() { return shop.scalar("SELECT count(*) FROM stock_movements"); }
};

TEST_F(StockAdjust, RemovingMoreThanThereIsNamesWhatIsAvailable) {
  auto v = shop.item();
  receive(v, "3");
  // Taken after the setup, because receiving goes through the same movement table; the refused
  // removal must add nothing to it.
  auto before = movements();
  auto r = stock::adjust(db(), shop.admin(), v,
                         {AdjustDirection::Remove, "5", AdjustReason::Damaged}, D("2026-01-15"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fields(),
            (std::vector<FieldError>{{"qty", "الكمية أكبر من الموجود. المتاح 3 قطعة بس."}}));
  EXPECT_EQ(movements(), before);
  EXPECT_EQ(shop.on_hand(v), 3);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM audit_log WHERE action = 'stock.adjust'"), 0);
}

TEST_F(StockAdjust, RemovalTakesExpiredUnitsFirstAndAuditsTheTakes) {
  auto v = shop.item();
  // The fresh batch is received first, so taking in order of arrival would give the wrong result.
  // On 2026-01-15 the second batch has expired, and removing 3 takes its 2 units and then 1 fresh
  // one.
  auto fresh = receive(v, "4", "31/12/2027");
  auto old = receive(v, "2", "01/01/2026");
  ASSERT_TRUE(stock::adjust(db(), shop.admin(), v,
                            {AdjustDirection::Remove, "3", AdjustReason::Expired, "  تالف  "},
                            D("2026-01-15")));
  EXPECT_EQ(shop.on_hand(v), 3);
  auto d = last_audit("stock.adjust");
  EXPECT_EQ(d["direction"], "remove");
  EXPECT_EQ(d["qty"], 3);
  EXPECT_EQ(d["reason"], "expired");
  EXPECT_EQ(d["note"], "تالف");
  ASSERT_EQ(d["takes"].size(), 2u);
  EXPECT_EQ(d["takes"][0]["batch_id"], old);
  EXPECT_EQ(d["takes"][0]["expired"], true);
  EXPECT_EQ(d["takes"][1]["batch_id"], fresh);
  EXPECT_EQ(d["takes"][1]["expired"], false);
  // One movement row is written per batch taken from, hence two for a single adjustment.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM stock_movements WHERE kind = 'adjust' AND reason = 'expired'"), 2);
}

TEST_F(StockAdjust, ChosenBatchThatRanOutGivesOnlyTheBatchError) {
  auto v = shop.item();
  auto b = receive(v, "2");
  // These 10 units could cover the 5 asked for, which shows that a chosen batch is not replaced by
  // another.
  receive(v, "10");
  // Emptied directly in the table, so the batch row still exists but has nothing left to take.
  ASSERT_TRUE(db().exec("UPDATE batches SET qty_remaining = 0 WHERE id = ?1", b));
  AdjustInput in{AdjustDirection::Remove, "5", AdjustReason::Lost};
  in.batch_id = b;
  auto r = stock::adjust(db(), shop.admin(), v, in, D("2026-01-15"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fields(),
            (std::vector<FieldError>{{"batch_id", "الدفعة دي مش موجودة أو خلصت. افتح الصنف من جديد."}}));
}

TEST_F(StockAdjust, ChosenBatchGivesOnlyItsOwnUnits) {
  auto v = shop.item();
  auto small = receive(v, "2");
  receive(v, "10");
  AdjustInput in{AdjustDirection::Remove, "2", AdjustReason::Sample};
  in.batch_id = small;
  ASSERT_TRUE(stock::adjust(db(), shop.admin(), v, in, D("2026-01-15")));
  EXPECT_EQ(shop.scalar("SELECT qty_remaining FROM batches WHERE id = " + std::to_string(small)), 0);
  in.qty = "3";
  // The variant now holds 11 units in all, yet the message must name the 1 in the chosen batch.
  in.batch_id = receive(v, "1");
  auto r = stock::adjust(db(), shop.admin(), v, in, D("2026-01-15"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fields()[0].message, "الكمية أكبر من الموجود. المتاح 1 قطعة بس.");
}

TEST_F(StockAdjust, ReasonsBelongToTheirDirection) {
  // One adjustment and the exact list of errors it must give, in order.
  struct Case {
    AdjustDirection dir;
    std::optional<AdjustReason> reason;
    std::string qty, note;
    std::vector<FieldError> errors;  // empty: accepted
  };
  const std::string other_note = "اكتب السبب في الملاحظة لما تختار \"سبب تاني\".";
  // Expected errors follow the order in which adjust checks: quantity, reason, note. The blank
  // note of three spaces counts as empty after cleaning, 301 characters is one over the limit, and
  // 2.5 fails in the parser rather than in the zero check.
  const std::vector<Case> cases{
      {AdjustDirection::Add, AdjustReason::Correction, "1", "", {}},
      {AdjustDirection::Remove, AdjustReason::Correction, "1", "", {}},
      {AdjustDirection::Add, AdjustReason::Found, "1", "", {}},
      {AdjustDirection::Add, AdjustReason::Other, "1", "هدية من المورد", {}},
      {AdjustDirection::Add, AdjustReason::Other, "1", "   ", {{"note", other_note}}},
      {AdjustDirection::Remove, AdjustReason::Other, "1", "", {{"note", other_note}}},
      {AdjustDirection::Add, AdjustReason::Damaged, "1", "",
       {{"reason", "السبب ده للخصم بس. اختار \"لقيناه\" أو \"تصحيح\" للإضافة."}}},
      {AdjustDirection::Remove, AdjustReason::Found, "1", "",
       {{"reason", "السبب ده للإضافة بس. اختار سبب خصم."}}},
      {AdjustDirection::Add, std::nullopt, "0", std::string(301, 'x'),
       {{"qty", "اكتب الكمية (رقم أكبر من صفر)."},
        {"reason", "اختار سبب التسوية."},
        {"note", "الملاحظة طويلة أوي. خليها 300 حرف أو أقل."}}},
      {AdjustDirection::Remove, AdjustReason::Lost, "2.5", "",
       {{"qty", "اكتب رقم صحيح من 0 لـ 1,000,000 (من غير كسور)."}}},
  };
  auto v = shop.item();
  // Enough stock that no removal in the table can fail for lack of units.
  receive(v, "100");
  for (const auto& c : cases) {
    AdjustInput in{c.dir, c.qty, c.reason, c.note};
    auto r = stock::adjust(db(), shop.admin(), v, in, D("2026-01-15"));
    if (c.errors.empty()) {
      EXPECT_TRUE(r) << error::diagnostic(r.error());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().fields(), c.errors) << error::diagnostic(r.error());
    }
  }
}

TEST_F(StockAdjust, NeedsTheAdjustStockPermission) {
  auto v = shop.item();
  // Adding needs no stock beforehand, so the permission alone decides between the refused and the
  // accepted call.
  AdjustInput in{AdjustDirection::Add, "1", AdjustReason::Found};
  auto r = stock::adjust(db(), shop.clerk(), v, in, D("2026-01-15"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::permission_denied(Permission::AdjustStock));
  EXPECT_FALSE(stock::receive(db(), shop.clerk(), v, {"1"}));
  EXPECT_TRUE(stock::adjust(db(), shop.cashier_with("adjust_stock"), v, in, D("2026-01-15")));
  // An admin passes the permission check, which comes first, so this reaches the variant lookup
  // and fails there.
  auto missing = stock::adjust(db(), shop.admin(), 999, in, D("2026-01-15"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CoreError::not_found("الصنف ده مش موجود."));
}

TEST_F(StockAdjust, AddingMakesABatchAtTheTypedCostAndKeepsTheVariantCost) {
  auto v = shop.item({.cost = 1000});
  // The typed 12.50 is stored as 1250 piasters, and a month without a day expires on its last day,
  // 2027-06-30.
  AdjustInput in{AdjustDirection::Add, "4", AdjustReason::Found, "", std::nullopt, "12.50", "06/2027"};
  ASSERT_TRUE(stock::adjust(db(), shop.admin(), v, in, D("2026-01-15")));
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batches WHERE cost_piasters = 1250 AND source = 'adjust' "
                            "AND expiry_date = '2027-06-30' AND qty_remaining = 4"),
            1);
  EXPECT_EQ(shop.scalar("SELECT cost_piasters FROM variants WHERE id = " + std::to_string(v)), 1000);
  auto d = last_audit("stock.adjust");
  EXPECT_EQ(d["direction"], "add");
  EXPECT_EQ(d["reason"], "found");
  EXPECT_TRUE(d["batch"].is_number());
}

TEST_F(StockAdjust, CashierCostIsIgnoredWhenReceiving) {
  auto v = shop.item({.cost = 1000});
  auto clerk = shop.cashier_with("adjust_stock");
  // Had the cashier's 5.00 counted, the batch would cost 500; it takes the variant's 1000 instead.
  auto b = stock::receive(db(), clerk, v, {"2", "5.00", "", ""});
  ASSERT_TRUE(b);
  EXPECT_EQ(shop.scalar("SELECT cost_piasters FROM batches WHERE id = " + std::to_string(*b)), 1000);
  EXPECT_EQ(shop.scalar("SELECT cost_piasters FROM variants WHERE id = " + std::to_string(v)), 1000);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM price_history"), 0);
}

TEST_F(StockAdjust, OwnerReceivingAtANewCostChangesTheVariantCost) {
  auto v = shop.item({.cost = 1000, .price = 1500});
  auto b = receive(v, "3", "", "11.00");
  EXPECT_EQ(shop.scalar("SELECT cost_piasters FROM variants WHERE id = " + std::to_string(v)), 1100);
  // Receiving moves cost_piasters alone; price_cost_piasters stays at 1000, and the history row
  // shows the price unchanged at 1500.
  EXPECT_EQ(shop.scalar("SELECT price_cost_piasters FROM variants WHERE id = " + std::to_string(v)), 1000);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM price_history WHERE source = 'receive' AND old_cost = 1000 "
                            "AND new_cost = 1100 AND old_price = 1500 AND new_price = 1500"),
            1);
  auto d = last_audit("stock.receive");
  // Compares the whole object, so an extra or missing key fails too. Without an expiry the key is
  // present and null.
  EXPECT_EQ(d, (json{{"batch", b}, {"qty", 3}, {"cost", 1100}, {"expiry", nullptr}}));
}

TEST_F(StockAdjust, ReceivingFieldErrorsComeTogether) {
  auto v = shop.item();
  // The values are quantity, cost, expiry and note. The first three are each invalid, and the
  // errors must arrive in the order receive parses them.
  auto r = stock::receive(db(), shop.admin(), v, {"", "-3", "32/13/2027", ""});
  ASSERT_FALSE(r);
  // Asserts the size because the next lines index into the list.
  ASSERT_EQ(r.error().fields().size(), 3u);
  EXPECT_EQ(r.error().fields()[0].field, "qty");
  EXPECT_EQ(r.error().fields()[1].field, "cost");
  EXPECT_EQ(r.error().fields()[2], (FieldError{"expiry", std::string(time::kExpiryMalformed)}));
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batches"), 0);
}

TEST_F(StockAdjust, ReceivingFillsDeficitsAndIsProvisionalWithoutACost) {
  auto v = shop.item({.cost_missing = true});
  // With no batches to take from, the whole quantity of 2 becomes shortfall, and applying the plan
  // as a sale leaves a deficit. The 5 units received next fill it first, so 5 - 2 = 3 remain.
  auto plan = stock::plan_take({}, 2, D("2026-01-15"), false);
  ASSERT_TRUE(stock::apply_take(db(), shop.admin(), *products::get_variant(db(), v), plan,
                                stock::MovementKind::Sale, "", "", ""));
  auto b = receive(v, "5");
  EXPECT_EQ(shop.scalar("SELECT qty_remaining FROM batches WHERE id = " + std::to_string(b)), 3);
  // No cost was typed and the variant's cost is marked missing, so the new batch is provisional.
  EXPECT_EQ(shop.scalar("SELECT provisional FROM batches WHERE id = " + std::to_string(b)), 1);
  EXPECT_EQ(shop.on_hand(v), 3);
}

TEST_F(StockAdjust, SameCostClearsProvisionalWithoutARecord) {
  auto v = shop.item({.cost = 800, .cost_missing = true});
  auto b = receive(v, "1");
  // The cost equals the batch's own 800, so only the provisional mark may change.
  ASSERT_TRUE(stock::set_batch_cost(db(), shop.admin(), b, 800, "receipt", "gr:1"));
  EXPECT_EQ(shop.scalar("SELECT provisional FROM batches WHERE id = " + std::to_string(b)), 0);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batch_cost_changes"), 0);
  ASSERT_TRUE(stock::set_batch_cost(db(), shop.admin(), b, 900, "receipt", "gr:1"));
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batch_cost_changes WHERE old_cost = 800 AND new_cost = 900 "
                            "AND reason = 'receipt' AND ref = 'gr:1'"),
            1);
  EXPECT_FALSE(stock::set_batch_cost(db(), shop.admin(), 999, 1, "receipt", ""));
}

TEST_F(StockAdjust, ConfirmingACostSkipsBatchesOfWaitingGoodsReceipts) {
  auto v = shop.item({.cost = 500, .cost_missing = true});
  // Both batches start provisional at 500, because the variant's cost is missing; only the goods
  // receipt below sets them apart.
  auto waiting = receive(v, "1");
  auto loose = receive(v, "1");
  auto supplier = shop.add_supplier("المورد");
  // purchase_id is not given and so stays NULL, which is what marks the receipt as waiting for its
  // invoice.
  ASSERT_TRUE(db().exec("INSERT INTO goods_receipts (number, supplier_id, received_at, user_name, device) "
                        "VALUES (1, ?1, 'now', 'x', 'd')",
                        supplier));
  // last_insert_rowid must still be the receipt's id, so no other insert may come between these
  // two statements.
  ASSERT_TRUE(db().exec("INSERT INTO goods_receipt_lines (receipt_id, line_no, variant_id, qty, batch_id) "
                        "VALUES (?1, 1, ?2, 1, ?3)",
                        db().last_insert_rowid(), v, waiting));
  // Stored first because confirm_cost copies this column into price_cost_piasters.
  ASSERT_TRUE(db().exec("UPDATE variants SET cost_piasters = 650 WHERE id = ?1", v));
  ASSERT_TRUE(stock::confirm_cost(db(), shop.admin(), v, 650, "product:1"));
  EXPECT_EQ(shop.scalar("SELECT cost_missing FROM variants WHERE id = " + std::to_string(v)), 0);
  EXPECT_EQ(shop.scalar("SELECT price_cost_piasters FROM variants WHERE id = " + std::to_string(v)), 650);
  // The waiting batch remains provisional, while the loose one is settled at 650.
  EXPECT_EQ(shop.scalar("SELECT provisional FROM batches WHERE id = " + std::to_string(waiting)), 1);
  EXPECT_EQ(shop.scalar("SELECT cost_piasters FROM batches WHERE id = " + std::to_string(loose)), 650);
  EXPECT_EQ(shop.scalar("SELECT provisional FROM batches WHERE id = " + std::to_string(loose)), 0);
  // Exactly one change row, 500 to 650, shows that the waiting batch was left out of the record as
  // well as the update.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM batch_cost_changes WHERE reason = 'cost_confirmed' AND "
                            "ref = 'product:1' AND old_cost = 500 AND new_cost = 650"),
            1);
}

}  // namespace
}  // namespace tarvo
