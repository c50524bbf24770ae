/*
 * Drives an open cart through the sales functions and checks the returned view together with the
 * rows left in the database. The fixture gives a shop, an owner whose PIN is set, and a clerk on
 * another device; items are created with their stock, then scanned, added, repriced or removed.
 * States that are awkward to reach by calls, such as a stored discount or a tier, are written with
 * SQL between steps. Refusals are checked for leaving no invoice, number or removal behind, and
 * accepted overrides for the trace naming who approved them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "core/people/overrides.h"
#include "core/sales/sales.h"
#include "core/shop/settings.h"
#include "testing/expect.h"
#include "testing/stock_shop.h"

namespace tarvo::sales {
namespace cart_test {

using permissions::Permission;
using testing::StockItem;
using testing::StockShop;

// The text must be a valid date, as the result is used unchecked.
time::Date D(std::string_view s) { return *time::parse_date(s); }
const time::Date kToday = D("2026-03-10");
constexpr const char* kPin = "2468";
constexpr const char* kAt = "2026-01-01T08:00:00.000Z";

class Cart : public ::testing::Test {
 protected:
  // Declared first because db, owner and clerk are all taken from it.
  StockShop shop;
  Db& db = shop.db();
  Actor owner = shop.admin();
  Actor clerk = shop.clerk();

  // A failed assertion here keeps the test body from running without a PIN.
  void SetUp() override { ASSERT_TRUE(overrides::set_owner_pin(db, owner, kPin, kPin)); }

  // A stock of 0 writes no batch, for tests that add batches with their own expiry dates.
  std::int64_t item(std::string barcode, std::int64_t price, std::int64_t stock = 100) {
    StockItem s;
    s.product = "شامبو " + barcode;
    s.shade = "أزرق";
    s.barcode = barcode;
    s.price = price;
    auto id = shop.item(s);
    if (stock > 0) shop.batch_row(id, stock, 100, std::nullopt, kAt);
    return id;
  }

  // Records a refusal as a failure and returns an empty view, so it suits scans that must succeed;
  // expected refusals call scan_barcode directly.
  InvoiceView scan(const Actor& a, std::string_view code) {
    auto v = scan_barcode(db, a, code, std::nullopt, kToday);
    EXPECT_TRUE(v) << (v ? "" : error::diagnostic(v.error()));
    return v ? *v : InvoiceView{};
  }

  std::int64_t count(const std::string& sql) { return shop.count_rows(sql); }
};

// Works on plain amounts without a shop. The shares must add up to the applied discount exactly,
// whatever the division leaves over.
TEST(InvoiceTotals, SpreadsTheInvoiceDiscountToThePiaster) {
  // A line is given as quantity, unit price and line discount.
  struct Case {
    std::vector<LineAmounts> lines;
    std::int64_t discount;
    std::vector<std::int64_t> shares;
    std::int64_t applied;
    std::int64_t total;
  };
  // 100 over three equal nets is 33.33 each, and the piaster left over goes to the first line: 34,
  // 33, 33. 3 over 500 and 1500 is 0.75 and 2.25; whole parts 0 and 2 leave one piaster, which
  // goes to the first. In the third case the nets are 2 x 400 - 100 = 700 and 300, so 5000 is cut
  // to 1000. A negative discount counts as zero.
  const std::vector<Case> cases = {
      {{{1, 1000, 0}, {1, 1000, 0}, {1, 1000, 0}}, 100, {34, 33, 33}, 100, 2900},
      {{{1, 500, 0}, {1, 1500, 0}}, 3, {1, 2}, 3, 1997},
      // Above the nets: applied as the sum of the nets.
      {{{2, 400, 100}, {1, 300, 0}}, 5000, {700, 300}, 1000, 0},
      {{{1, 1000, 0}}, -50, {0}, 0, 1000},
      // A line discount above the gross is clamped to it.
      {{{1, 200, 900}, {1, 800, 0}}, 80, {0, 80}, 80, 720},
      {{}, 100, {}, 0, 0},
  };
  for (const auto& c : cases) {
    auto t = invoice_totals(c.lines, c.discount);
    ASSERT_TRUE(t);
    std::vector<std::int64_t> shares;
    std::int64_t sum_net = 0;
    for (const auto& l : t->lines) {
      shares.push_back(l.share);
      sum_net += l.net;
    }
    EXPECT_EQ(shares, c.shares);
    EXPECT_EQ(t->invoice_discount, c.applied);
    EXPECT_EQ(t->total, c.total);
    // Ties the lines to the invoice: their nets after the shares must give the same total as
    // subtotal less all discounts.
    EXPECT_EQ(sum_net, t->total);
    EXPECT_EQ(t->subtotal - t->discount_total, t->total);
  }
  // The gross is 2 x 2^62 = 2^63, one more than an int64 holds, and must come back as an error
  // instead of a wrapped total.
  auto over = invoice_totals({{2, INT64_MAX / 2 + 1, 0}}, 0);
  EXPECT_FALSE(over);
}

TEST_F(Cart, FirstScanOpensTheInvoiceAndRepeatedScansMerge) {
  item("6221000000017", 1250);
  // Arabic-Indic digits and the spaces around them must still match the barcode stored in ASCII
  // digits.
  auto v = scan(clerk, " ٦٢٢١٠٠٠٠٠٠٠١٧ ");
  EXPECT_EQ(v.number, 1);
  EXPECT_EQ(v.status, InvoiceStatus::Open);
  EXPECT_EQ(v.price_tier, "retail");
  EXPECT_EQ(v.device, clerk.device);
  // The pattern of a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
  // b.
  EXPECT_TRUE(std::regex_match(
      v.uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  ASSERT_EQ(v.lines.size(), 1u);
  EXPECT_EQ(v.lines[0].line_no, 1);
  EXPECT_EQ(v.lines[0].qty, 1);
  EXPECT_EQ(v.lines[0].unit_price, 1250);
  EXPECT_EQ(v.lines[0].list_price, 1250);
  EXPECT_EQ(v.lines[0].item_code, "6221000000017");
  EXPECT_EQ(v.lines[0].description, "شامبو 6221000000017 — أزرق");

  scan(clerk, "6221000000017");
  v = scan(clerk, "6221000000017");
  ASSERT_EQ(v.lines.size(), 1u);
  EXPECT_EQ(v.lines[0].qty, 3);
  EXPECT_EQ(v.total, 3750);
  // Counts units, not lines: one line of three gives 3.
  EXPECT_EQ(v.item_count, 3);
  ASSERT_TRUE(v.lines[0].stock);
  // Units in an open cart are not taken off the stock, so all 100 are still sellable.
  EXPECT_EQ(v.lines[0].stock->sellable, 100);

  // Another device gets its own invoice with the next number.
  auto other = scan(owner, "6221000000017");
  EXPECT_EQ(other.number, 2);
  EXPECT_NE(other.id, v.id);

  auto missing = scan_barcode(db, clerk, "  999 ", std::nullopt, kToday);
  ASSERT_FALSE(missing);
  // The message quotes the code without the spaces it was typed with.
  EXPECT_EQ(missing.error(),
            CoreError::not_found("مفيش صنف بالباركود «999». اتأكد من الكود أو دوّر بالاسم."));
}

TEST_F(Cart, AddByChoiceChecksQuantityAndStoppedItems) {
  auto id = item("111", 500);
  // The values just outside the accepted range of 1 to 10,000.
  for (std::int64_t q : {0, 10001}) {
    auto r = add_item(db, clerk, id, q, std::nullopt, kToday);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error::validation_field("qty", "اكتب كمية من 1 لـ 10,000."));
  }
  EXPECT_EQ(testing::refused(add_item(db, clerk, 9999, 1, std::nullopt, kToday)),
            CoreError::not_found("الصنف ده مش موجود."));
  ASSERT_TRUE(db.exec("UPDATE variants SET active = 0 WHERE id = ?1", id));
  EXPECT_TRUE(testing::refused(add_item(db, clerk, id, 1, std::nullopt, kToday)).is(ErrorKind::Conflict));
  // None of the refusals above may have opened an invoice, though the cart had none yet.
  EXPECT_EQ(count("SELECT 1 FROM invoices"), 0);
}

TEST_F(Cart, TierPriceFallsBackToRetailBelowOnePiaster) {
  auto zero = item("201", 900);
  auto one = item("202", 900);
  // Zero means no price for the tier, while one piaster is the lowest that counts as a price.
  ASSERT_TRUE(db.exec("UPDATE variants SET half_wholesale_piasters = 0 WHERE id = ?1", zero));
  ASSERT_TRUE(db.exec("UPDATE variants SET half_wholesale_piasters = 1 WHERE id = ?1", one));
  auto v = scan(clerk, "201");
  // The first scan opened the invoice at retail; the tier is changed before the second item is
  // priced.
  ASSERT_TRUE(db.exec("UPDATE invoices SET pricing = 'half_wholesale' WHERE id = ?1", v.id));
  // The prices passed are retail, half-wholesale and wholesale. A missing half-wholesale price
  // falls back to retail 900, not to wholesale 700.
  EXPECT_EQ(*tier_price(db, v.id, 900, 0, 700), 900);
  v = scan(clerk, "202");
  ASSERT_EQ(v.lines.size(), 2u);
  EXPECT_EQ(v.lines[1].unit_price, 1);
  ASSERT_TRUE(db.exec("UPDATE invoices SET pricing = 'wholesale' WHERE id = ?1", v.id));
  EXPECT_EQ(*tier_price(db, v.id, 900, 0, 700), 700);
  EXPECT_EQ(*tier_price(db, v.id, 900, 0, 0), 900);
}

TEST_F(Cart, ExpiryMarkdownFollowsTheQuantityButNeverReplacesACashiersDiscount) {
  auto id = item("301", 5000, 0);
  auto batch = shop.batch_row(id, 10, 100, "2026-12-31", kAt);
  ASSERT_TRUE(db.exec("UPDATE batches SET markdown_bps = 2000 WHERE id = ?1", batch));
  auto v = *add_item(db, clerk, id, 3, std::nullopt, kToday);
  // 3 x 5000 = 15000, and 2000 basis points of it is 3000. At five units the markdown is worked
  // out again on 25000 and gives 5000.
  EXPECT_EQ(v.lines[0].line_discount, 3000);
  EXPECT_EQ(v.lines[0].markdown, 3000);
  v = *add_item(db, clerk, id, 2, std::nullopt, kToday);
  EXPECT_EQ(v.lines[0].qty, 5);
  EXPECT_EQ(v.lines[0].line_discount, 5000);
  EXPECT_EQ(v.lines[0].markdown, 5000);
  EXPECT_EQ(v.total, 20000);

  // A discount that no longer equals the markdown counts as the cashier's own.
  ASSERT_TRUE(db.exec("UPDATE invoice_lines SET line_discount = 1000 WHERE id = ?1", v.lines[0].id));
  v = *add_item(db, clerk, id, 2, std::nullopt, kToday);
  EXPECT_EQ(v.lines[0].qty, 7);
  EXPECT_EQ(v.lines[0].line_discount, 1400);  // 1000 scaled by 35000 / 25000
  // The recorded markdown is left as it was; seven units at 20% would have made it 7000.
  EXPECT_EQ(v.lines[0].markdown, 5000);
}

TEST_F(Cart, LoweringAQuantityScalesTheDiscountAndLeavesATrace) {
  auto rated = item("401", 1000);
  auto fixed = item("402", 1000);
  auto v = *add_item(db, clerk, rated, 4, std::nullopt, kToday);
  v = *add_item(db, clerk, fixed, 4, std::nullopt, kToday);
  // The first line keeps a rate next to its amount, the second an amount alone, so the two ways of
  // rescaling are both tried.
  ASSERT_TRUE(db.exec("UPDATE invoice_lines SET line_discount = 400, line_discount_bps = 1000 "
                      "WHERE id = ?1",
                      v.lines[0].id));
  ASSERT_TRUE(db.exec("UPDATE invoice_lines SET line_discount = 300 WHERE id = ?1", v.lines[1].id));

  // A cashier without the right needs the owner's PIN.
  auto refused = set_line_qty(db, clerk, v.lines[0].id, "2", std::nullopt, kToday);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            CoreError::override_required(Permission::DeleteScannedLine,
                                         "تقليل كمية «شامبو 401 — أزرق» من 4 لـ 2"));
  EXPECT_EQ(count("SELECT 1 FROM sale_removals"), 0);

  v = *set_line_qty(db, clerk, v.lines[0].id, "٢", kPin, kToday);
  EXPECT_EQ(v.lines[0].qty, 2);
  // By rate: 10% of 2 x 1000 is 200.
  EXPECT_EQ(v.lines[0].line_discount, 200);
  v = *set_line_qty(db, clerk, v.lines[1].id, "2", kPin, kToday);
  // By proportion: 300 x 2000 / 4000 = 150.
  EXPECT_EQ(v.lines[1].line_discount, 150);
  EXPECT_EQ(v.total, 2000 - 200 + 2000 - 150);

  // Both reductions leave a row for the two units taken off, valued at 2 x 1000 before discount.
  EXPECT_EQ(count("SELECT 1 FROM sale_removals WHERE kind = 'qty_reduced' AND qty = 2 AND "
                  "via_pin = 1 AND approved_by = 'صاحب المحل' AND value = 2000"),
            2);
  auto details = db.one<std::string>(
      "SELECT details FROM audit_log WHERE action = 'sale.qty_reduced' ORDER BY id LIMIT 1");
  ASSERT_TRUE(details && *details);
  auto d = nlohmann::json::parse(**details);
  EXPECT_EQ(d["from"], 4);
  EXPECT_EQ(d["to"], 2);
  EXPECT_EQ(d["via_pin"], true);

  // Below the range, above it, a fraction and no number at all. The right PIN is given, so the
  // quantity itself is what is refused.
  for (const char* bad : {"0", "10001", "1.5", "x"}) {
    auto r = set_line_qty(db, clerk, v.lines[0].id, bad, kPin, kToday);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is(ErrorKind::Validation)) << bad;
  }
}

TEST_F(Cart, SameQuantityOrPriceChangesNothing) {
  item("501", 700);
  auto v = scan(clerk, "501");
  auto audits = count("SELECT 1 FROM audit_log");
  // The clerk has no right to change prices and gives no PIN, yet both calls pass, as an unchanged
  // value needs no approval. 7.00 pounds is the 700 already on the line.
  EXPECT_EQ(*set_line_qty(db, clerk, v.lines[0].id, "1", std::nullopt, kToday), v);
  EXPECT_EQ(*set_line_price(db, clerk, v.lines[0].id, "7.00", std::nullopt, kToday), v);
  EXPECT_EQ(count("SELECT 1 FROM audit_log"), audits);
}

TEST_F(Cart, PriceChangeNeedsTheRightAndKeepsTheDiscountWithinTheGross) {
  item("601", 1000);
  auto v = scan(clerk, "601");
  ASSERT_TRUE(db.exec("UPDATE invoice_lines SET line_discount = 500 WHERE id = ?1", v.lines[0].id));
  EXPECT_TRUE(set_line_price(db, clerk, v.lines[0].id, "5", std::nullopt, kToday)
                  .error()
                  .is(ErrorKind::OverrideRequired));
  auto pricer = shop.cashier_with("edit_prices");
  // The line belongs to the clerk's device.
  EXPECT_EQ(testing::refused(set_line_price(db, pricer, v.lines[0].id, "5", std::nullopt, kToday)),
            CoreError::conflict(std::string(kNotOpenHere)));
  // The right alone is not enough: the invoice must also be open on the actor's device.
  pricer.device = clerk.device;
  v = *set_line_price(db, pricer, v.lines[0].id, "0", std::nullopt, kToday);
  EXPECT_EQ(v.lines[0].unit_price, 0);
  // The list price keeps what the item cost before the change.
  EXPECT_EQ(v.lines[0].list_price, 1000);
  // At a price of 0 the gross is 0, so the discount of 500 is cut to 0 and the total cannot go
  // negative.
  EXPECT_EQ(v.lines[0].line_discount, 0);
  EXPECT_EQ(v.total, 0);
  EXPECT_EQ(count("SELECT 1 FROM audit_log WHERE action = 'sale.price_changed' AND entity = "
                  "'invoice' AND entity_id = '1'"),
            1);
}

// The log tells a price the owner let through with the PIN from one a
// cashier changed by their own right.
TEST_F(Cart, APriceChangesAuditNamesWhoApprovedItAndHow) {
  item("611", 1000);
  auto v = scan(clerk, "611");
  auto pricer = shop.cashier_with("edit_prices");
  pricer.device = clerk.device;
  // First the clerk with the owner's PIN, then a cashier with the right; the second entry
  // therefore starts from 900, where the first ended.
  ASSERT_TRUE(set_line_price(db, clerk, v.lines[0].id, "9", kPin, kToday));
  ASSERT_TRUE(set_line_price(db, pricer, v.lines[0].id, "8", std::nullopt, kToday));
  const std::string item_name = "شامبو 611 — أزرق";
  const std::vector<nlohmann::json> want = {
      {{"item", item_name}, {"from", 1000}, {"to", 900}, {"approved_by", "صاحب المحل"},
       {"via_pin", true}},
      {{"item", item_name}, {"from", 900}, {"to", 800}, {"approved_by", pricer.user_name},
       {"via_pin", false}},
  };
  std::vector<nlohmann::json> got;
  auto st = db.prepare("SELECT details FROM audit_log WHERE action = 'sale.price_changed' ORDER BY id");
  ASSERT_TRUE(st);
  // Ends at the last row or at a failed step; the comparison below would show entries missing.
  for (auto row = st->next(); row && *row; row = st->next())
    got.push_back(nlohmann::json::parse(st->text(0)));
  // Compared as parsed JSON, so the order of keys in the log does not matter.
  EXPECT_EQ(got, want);
}

TEST_F(Cart, RemovingALineByRightOrByPin) {
  item("701", 300);
  item("702", 400);
  scan(clerk, "701");
  auto v = scan(clerk, "702");
  auto r = remove_line(db, clerk, v.lines[0].id, std::nullopt, kToday);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::override_required(Permission::DeleteScannedLine,
                                                    "شيل «شامبو 701 — أزرق» من الفاتورة"));
  // A wrong PIN is refused and counted as one failed attempt, while the line stays.
  auto wrong = remove_line(db, clerk, v.lines[0].id, "0000", kToday);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(*db.one<std::string>("SELECT value FROM settings WHERE key = 'override.failed_attempts'")
                 .value(),
            "1");
  v = *remove_line(db, clerk, v.lines[0].id, kPin, kToday);
  ASSERT_EQ(v.lines.size(), 1u);
  // Lines are not renumbered when an earlier one goes.
  EXPECT_EQ(v.lines[0].line_no, 2);
  EXPECT_EQ(v.total, 400);

  auto remover = shop.cashier_with("delete_scanned_line");
  remover.device = clerk.device;
  v = *remove_line(db, remover, v.lines[0].id, std::nullopt, kToday);
  EXPECT_TRUE(v.lines.empty());
  // Removing the last line leaves an empty open invoice, which the next scan uses again.
  EXPECT_EQ(v.status, InvoiceStatus::Open);
  EXPECT_EQ(v.subtotal, 0);
  EXPECT_EQ(v.total, 0);
  // A removal by PIN names the owner as approver, one by right names the cashier who made it.
  EXPECT_EQ(count("SELECT 1 FROM sale_removals WHERE kind = 'line_removed' AND via_pin = 1 AND "
                  "approved_by = 'صاحب المحل'"),
            1);
  EXPECT_EQ(count("SELECT 1 FROM sale_removals WHERE kind = 'line_removed' AND via_pin = 0 AND "
                  "approved_by = '" + remover.user_name + "'"),
            1);
  // The next item goes after the highest number used.
  v = scan(clerk, "701");
  // No line is left, so numbering starts again at 1.
  EXPECT_EQ(v.lines[0].line_no, 1);
}

TEST_F(Cart, ExpiredStockAlwaysTakesTheOwnersPin) {
  auto id = item("801", 1000, 0);
  shop.batch_row(id, 3, 100, "2026-12-01", kAt);
  shop.batch_row(id, 5, 100, "2026-03-09", kAt);
  // Three units are good and five expired yesterday, so a sale of five needs the expired batch.
  // Even the owner is refused without the PIN.
  auto r = add_item(db, owner, id, 5, std::nullopt, kToday);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::override_required(Permission::OverrideExpiry,
                                                    "بيع «شامبو 801 — أزرق» من دفعة منتهية الصلاحية"));
  EXPECT_EQ(count("SELECT 1 FROM invoices"), 0);

  auto v = *add_item(db, clerk, id, 5, kPin, kToday);
  EXPECT_TRUE(v.lines[0].allow_expired);
  EXPECT_EQ(v.lines[0].expired_approved_by, "صاحب المحل");
  ASSERT_TRUE(v.lines[0].stock);
  // Sellable counts the unexpired units alone, yet nothing is short, because the line may also
  // draw on the expired five.
  EXPECT_EQ(v.lines[0].stock->sellable, 3);
  EXPECT_EQ(v.lines[0].stock->shortfall, 0);
  // Expired stock goes first once allowed (earliest expiry first).
  EXPECT_EQ(v.lines[0].stock->from_expired, 5);
  // Raising the quantity to all eight units needs no second PIN, as the line is already approved,
  // and adds no second audit entry.
  v = *set_line_qty(db, clerk, v.lines[0].id, "8", std::nullopt, kToday);
  EXPECT_EQ(v.lines[0].qty, 8);
  EXPECT_EQ(count("SELECT 1 FROM audit_log WHERE action = 'sale.expired_override'"), 1);
}

TEST_F(Cart, ShortStockIsRefusedOnlyWhenNegativeStockIsOff) {
  auto id = item("901", 1000, 2);
  ASSERT_TRUE(settings::put(db, "sales.allow_negative_stock", "0"));
  auto r = add_item(db, clerk, id, 3, std::nullopt, kToday);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::conflict("المخزون مش كفاية: «شامبو 901 — أزرق» متاح منه 2 بس. "
                                           "صلّح الكمية أو استلم البضاعة الأول."));
  EXPECT_EQ(count("SELECT 1 FROM invoices"), 0);
  // The refused add must not use up an invoice number, nor even create the counter.
  EXPECT_EQ(count("SELECT 1 FROM settings WHERE key = 'invoice.next_number'"), 0);
  ASSERT_TRUE(settings::put(db, "sales.allow_negative_stock", "1"));
  auto v = *add_item(db, clerk, id, 3, std::nullopt, kToday);
  EXPECT_EQ(v.lines[0].stock->shortfall, 1);
}

TEST_F(Cart, PercentInvoiceDiscountFollowsTheLines) {
  item("1001", 1000);
  item("1002", 2000);
  auto v = scan(clerk, "1001");
  ASSERT_TRUE(db.exec("UPDATE invoices SET invoice_discount = 100, invoice_discount_bps = 1000 "
                      "WHERE id = ?1",
                      v.id));
  v = scan(clerk, "1002");
  // The rate is applied again to the new nets: 10% of 3000 is 300, split 100 and 200.
  EXPECT_EQ(v.invoice_discount, 300);
  EXPECT_EQ(v.lines[0].invoice_discount_share, 100);
  EXPECT_EQ(v.lines[1].invoice_discount_share, 200);
  EXPECT_EQ(v.total, 2700);
  // An amount stays as entered, clamped to the nets.
  ASSERT_TRUE(db.exec("UPDATE invoices SET invoice_discount = 2500, invoice_discount_bps = NULL "
                      "WHERE id = ?1",
                      v.id));
  // A copy of the owner placed at the clerk's device, where the invoice is open.
  Actor at_till = owner;
  at_till.device = clerk.device;
  v = *remove_line(db, at_till, v.lines[1].id, std::nullopt, kToday);
  // One line of 1000 remains, so the stored 2500 is cut to 1000 and the total stops at zero.
  EXPECT_EQ(v.invoice_discount, 1000);
  EXPECT_EQ(v.total, 0);
}

TEST_F(Cart, ViewOfAClosedInvoiceHasNoStockAndPaidTotalsKeepFirstUse) {
  item("1101", 1000);
  auto v = scan(clerk, "1101");
  ASSERT_TRUE(db.exec("UPDATE invoices SET status = 'completed' WHERE id = ?1", v.id));
  // Card is used twice with cash in between. The totals are merged by method in order of first
  // use: card 300 + 100 = 400, then cash 200.
  ASSERT_TRUE(db.exec("INSERT INTO payments (invoice_id, method, amount, created_at) VALUES "
                      "(?1, 'card', 300, ?2), (?1, 'cash', 200, ?2), (?1, 'card', 100, ?2)",
                      v.id, kAt));
  auto done = *invoice_view(db, v.id, kToday);
  EXPECT_FALSE(done.lines[0].stock);
  EXPECT_EQ(done.item_count, 1);
  EXPECT_EQ(done.payments, (std::vector<PaidTotal>{{PaymentMethod::Card, 400},
                                                   {PaymentMethod::Cash, 200}}));
  // With its invoice completed the till has no current one, which is an empty answer and not an
  // error.
  EXPECT_FALSE(*current_invoice(db, clerk, kToday));
  EXPECT_EQ(testing::refused(invoice_view(db, 999, kToday)), CoreError::not_found("الفاتورة دي مش موجودة."));

  auto s = *invoice_summary(db, v.id);
  EXPECT_EQ(s.item_count, 1);
  EXPECT_FALSE(s.has_return);

  nlohmann::ordered_json j = done;
  // Fixes the shape of the JSON: a field added or dropped changes the count. A closed invoice's
  // stock stays in it as null instead of leaving the key out.
  EXPECT_EQ(j.size(), 40u);
  EXPECT_EQ(j.begin().key(), "id");
  EXPECT_EQ(j["status"], "completed");
  EXPECT_EQ(j["lines"][0]["allow_expired"], false);
  EXPECT_TRUE(j["lines"][0]["stock"].is_null());
  EXPECT_EQ(j["payments"][0]["method"], "card");
}

}  // namespace
}  // namespace tarvo::sales
