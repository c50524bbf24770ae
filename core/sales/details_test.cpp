/*
 * Runs the edits of a device's open invoice against a test shop's database: customer, name, phone,
 * note and price tier, then holding and parking. The tests put items in the cart by barcode, call
 * the function under test as an actor, and check the view it returns or the row it stored. Actor
 * and device matter together, because the open invoice is looked up by the actor's device; a
 * second actor who must work on the clerk's cart is first given the clerk's device.
 */
#include <gtest/gtest.h>

#include "core/people/overrides.h"
#include "core/sales/sales.h"
#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/stock_shop.h"

namespace tarvo::sales {
namespace details_test {

using testing::StockItem;
using testing::StockShop;

// A fixed day passed wherever a call asks for today, so the tests don't take it from the clock.
const time::Date kToday = *time::parse_date("2026-03-10");

// The letter takes two bytes in UTF-8, so 80 of them are 160 bytes: a limit that counted bytes
// instead of characters would fail these tests.
std::string chars(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "ب";
  return s;
}

class Details : public ::testing::Test {
 protected:
  StockShop shop;
  Db& db = shop.db();
  Actor clerk = shop.clerk();

  // An item with its three prices in piasters. A half-wholesale or wholesale price of 0 means the
  // item has none, and apply_price_tier then falls back to the retail price.
  std::int64_t item(const std::string& barcode, std::int64_t retail, std::int64_t half,
                    std::int64_t wholesale) {
    StockItem s;
    s.product = "صابون " + barcode;
    s.barcode = barcode;
    s.price = retail;
    auto id = shop.item(s);
    EXPECT_TRUE(db.exec("UPDATE variants SET half_wholesale_piasters = ?1, wholesale_piasters = ?2 "
                        "WHERE id = ?3",
                        half, wholesale, id));
    shop.batch_row(id, 100, 100, std::nullopt, "2026-01-01T08:00:00.000Z");
    return id;
  }

  // A failed scan is recorded and yields an empty view, so a caller that indexes its lines relies
  // on the scan having worked.
  InvoiceView scan(std::string_view code) {
    auto v = scan_barcode(db, clerk, code, std::nullopt, kToday);
    EXPECT_TRUE(v) << (v ? "" : error::diagnostic(v.error()));
    return v ? *v : InvoiceView{};
  }

  // The tier is written straight to the customer's row, as the key text that set_customer later
  // parses.
  std::int64_t customer(const std::string& phone, const std::string& tier) {
    auto id = testing::add_customer(db, "عم صابر", phone);
    EXPECT_TRUE(db.exec("UPDATE customers SET price_tier = ?1 WHERE id = ?2", tier, id));
    return id;
  }

  // Reads the stored column rather than the view, since the two can differ (see price_tier below).
  // The column name is joined into the SQL because a name can't be bound as a parameter; the
  // invoice must exist.
  std::string col(std::int64_t id, const std::string& column) {
    return *db.one<std::string>("SELECT " + column + " FROM invoices WHERE id = ?1", id).value();
  }
};

TEST_F(Details, NameAndNoteLimitsCountCharacters) {
  item("1", 1000, 0, 0);
  scan("1");
  // Both values sit exactly on their limits, counted differently: the name is cleaned first, so
  // its outer spaces are free, while the note's two spaces count, 298 + 2 = 300.
  auto ok = set_details(db, clerk, {"  " + chars(80) + " ", "", " " + chars(298) + " "}, kToday);
  ASSERT_TRUE(ok) << error::diagnostic(ok.error());
  EXPECT_EQ(ok->customer_name, chars(80));
  EXPECT_EQ(ok->note, chars(298));

  // One character over on each field: both errors come back in one reply, name before note,
  // because the fields are collected before any of them fails the call.
  auto bad = set_details(db, clerk, {chars(81), "", chars(301)}, kToday);
  ASSERT_FALSE(bad);
  ASSERT_EQ(bad.error().fields().size(), 2u);
  EXPECT_EQ(bad.error().fields()[0].field, "customer_name");
  EXPECT_EQ(bad.error().fields()[0].message, "الاسم طويل أوي (80 حرف بالكتير).");
  EXPECT_EQ(bad.error().fields()[1].field, "note");
  EXPECT_EQ(bad.error().fields()[1].message, "الملاحظة طويلة أوي (300 حرف بالكتير).");
}

TEST_F(Details, FieldErrorsComeBeforeTheOpenInvoice) {
  // No invoice is open yet, but the reply lists the bad phone and note: the missing invoice is
  // reported only once the fields pass, as the next call shows.
  auto r = set_details(db, clerk, {"", "12ab", chars(301)}, kToday);
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().fields().size(), 2u);
  EXPECT_EQ(r.error().fields()[0].field, "customer_phone");
  EXPECT_EQ(r.error().fields()[1].field, "note");
  auto none = set_details(db, clerk, {"x", "", ""}, kToday);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "مفيش فاتورة مفتوحة. امسح أول صنف الأول.");
}

TEST_F(Details, PhoneOfACustomerAttachesThatCustomer) {
  item("1", 1000, 0, 0);
  auto v = scan("1");
  auto c = customer("01012345678", "wholesale");
  // Arabic digits and spaces still find the customer stored as 01012345678. The empty name is
  // filled from the customer; a typed name would have been kept.
  auto found = set_details(db, clerk, {"", "٠١٠ ١٢٣٤ ٥٦٧٨", "ملاحظة"}, kToday);
  ASSERT_TRUE(found) << error::diagnostic(found.error());
  EXPECT_EQ(found->customer_id, std::optional<std::int64_t>(c));
  EXPECT_EQ(found->customer_name, "عم صابر");
  EXPECT_EQ(found->customer_phone, "01012345678");
  // Details never change the tier, even for a wholesale customer.
  EXPECT_EQ(found->price_tier, "retail");

  // This number belongs to no customer, so the link made above is dropped, and the phone keeps its
  // spaces. Each call writes all the details anew instead of merging them with the old ones.
  auto landline = set_details(db, clerk, {"مدام سعاد", "02 2345 6789", ""}, kToday);
  ASSERT_TRUE(landline);
  EXPECT_EQ(landline->customer_id, std::nullopt);
  EXPECT_EQ(landline->customer_phone, "02 2345 6789");
  EXPECT_EQ(landline->customer_name, "مدام سعاد");

  // Links the customer again, so that the empty phone below has something to clear: without a
  // phone no lookup is made and the customer id is stored as NULL.
  ASSERT_TRUE(set_customer(db, clerk, {c}, kToday));
  auto cleared = set_details(db, clerk, {"", "", ""}, kToday);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->customer_id, std::nullopt);
  EXPECT_EQ(cleared->customer_phone, "");
  EXPECT_EQ(v.id, cleared->id);
}

TEST_F(Details, CustomerRepricesAtTheirTierExceptHandTypedPrices) {
  auto cheap = item("1", 1000, 900, 800);
  item("2", 2000, 1900, 0);
  item("3", 3000, 2900, 2800);
  scan("1");
  scan("2");
  auto v = scan("3");
  Actor pricer = shop.cashier_with("edit_prices");
  pricer.device = clerk.device;
  // The typed 25.00 leaves the unit price at 2500 beside a list price of 3000. That difference is
  // what marks the line as priced by hand and keeps it out of the repricing.
  ASSERT_TRUE(set_line_price(db, pricer, v.lines[2].id, "25", std::nullopt, kToday));
  ASSERT_TRUE(set_invoice_discount(db, clerk, {DiscountKind::Percent, "10"}, std::nullopt, kToday));

  auto c = customer("01112345678", "wholesale");
  auto w = set_customer(db, clerk, {c}, kToday);
  ASSERT_TRUE(w) << error::diagnostic(w.error());
  EXPECT_EQ(w->price_tier, "wholesale");
  EXPECT_EQ(col(w->id, "price_tier"), "wholesale");
  ASSERT_EQ(w->lines.size(), 3u);
  EXPECT_EQ(w->lines[0].unit_price, 800);
  EXPECT_EQ(w->lines[0].list_price, 800);
  EXPECT_EQ(w->lines[1].unit_price, 2000);  // no wholesale price: retail
  EXPECT_EQ(w->lines[2].unit_price, 2500);  // typed by hand
  // The percentage invoice discount follows the new net.
  EXPECT_EQ(w->subtotal, 800 + 2000 + 2500);
  EXPECT_EQ(w->invoice_discount, 530);
  EXPECT_EQ(w->total, 5300 - 530);

  auto half = customer("01212345678", "half_wholesale");
  auto h = set_customer(db, clerk, {half}, kToday);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->price_tier, "half_wholesale");
  // The price_tier column holds only retail or wholesale, so half wholesale is stored there as
  // wholesale; the exact tier is in the pricing column.
  EXPECT_EQ(col(h->id, "price_tier"), "wholesale");
  // The new price is read from the item, not worked out from the 800 the line had before.
  EXPECT_EQ(h->lines[0].unit_price, 900);

  // Clearing the customer keeps the tier the customer set.
  auto none = set_customer(db, clerk, {std::nullopt}, kToday);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->customer_id, std::nullopt);
  EXPECT_EQ(none->customer_name, "");
  EXPECT_EQ(none->price_tier, "half_wholesale");
  EXPECT_EQ(none->lines[0].unit_price, 900);
  // The list price must move with the unit price; left behind, it would make the line look
  // hand-priced at the next change of tier.
  EXPECT_EQ(shop.scalar("SELECT list_price FROM invoice_lines WHERE variant_id = " +
                        std::to_string(cheap)),
            900);
}

TEST_F(Details, UnknownCustomerWritesNothing) {
  item("1", 1000, 0, 0);
  auto v = scan("1");
  // The customer is read before the invoice is updated, so an unknown id fails with the row
  // untouched.
  auto r = set_customer(db, clerk, {4242}, kToday);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "العميل ده مش موجود.");
  EXPECT_EQ(col(v.id, "customer_name"), "");
}

TEST_F(Details, TierOnADeviceWithoutAnOpenInvoiceOpensOne) {
  auto v = set_price_tier(db, clerk, PriceTier::Wholesale, kToday);
  ASSERT_TRUE(v) << error::diagnostic(v.error());
  EXPECT_EQ(v->status, InvoiceStatus::Open);
  EXPECT_EQ(v->price_tier, "wholesale");
  EXPECT_TRUE(v->lines.empty());
  item("1", 1000, 900, 800);
  // The scan joins the invoice that the tier opened and takes the wholesale price at once, with no
  // repricing step.
  auto scanned = scan("1");
  EXPECT_EQ(scanned.id, v->id);
  EXPECT_EQ(scanned.lines[0].unit_price, 800);
  auto back = set_price_tier(db, clerk, PriceTier::Retail, kToday);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->lines[0].unit_price, 1000);
  EXPECT_EQ(back->total, 1000);
}

TEST_F(Details, PercentLineDiscountFollowsTheTierPrice) {
  item("1", 1000, 0, 800);
  auto v = scan("1");
  Actor giver = shop.cashier_with("discount_above_limit");
  giver.device = clerk.device;
  ASSERT_TRUE(set_line_discount(db, giver, v.lines[0].id, {DiscountKind::Percent, "5"},
                                std::nullopt, kToday));
  auto w = set_price_tier(db, clerk, PriceTier::Wholesale, kToday);
  ASSERT_TRUE(w);
  // 5% of the new price, (800 * 500 + 5000) / 10000 = 40, where the retail price gave 50.
  EXPECT_EQ(w->lines[0].line_discount, 40);
  EXPECT_EQ(w->total, 760);
}

// ---- Hold and park ----

TEST_F(Details, HoldRefusesAnEmptyInvoiceAndListsEveryDevice) {
  EXPECT_EQ(testing::refused(hold_current(db, clerk)).text(), "مفيش فاتورة مفتوحة. امسح أول صنف الأول.");
  // Choosing a tier is a way to get an open invoice without lines, which is refused with a
  // different message from having no invoice.
  ASSERT_TRUE(set_price_tier(db, clerk, PriceTier::Retail, kToday));
  EXPECT_EQ(testing::refused(hold_current(db, clerk)).text(), "الفاتورة فاضية، مفيش حاجة تتعلّق.");

  item("1", 1000, 0, 0);
  auto first = scan("1");
  auto held = hold_current(db, clerk);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->status, InvoiceStatus::Held);
  EXPECT_EQ(held->id, first.id);

  Actor other = shop.admin();
  auto second = scan_barcode(db, other, "1", std::nullopt, kToday);
  ASSERT_TRUE(second);
  ASSERT_TRUE(hold_current(db, other));
  // The list takes no actor, so it shows what both actors held, the lower invoice number first.
  auto list = list_held(db);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, first.id);
  EXPECT_EQ((*list)[1].device, other.device);
  EXPECT_LT((*list)[0].number, (*list)[1].number);
}

TEST_F(Details, ParkHoldsOnlyAnInvoiceWithLines) {
  // Having nothing to park is a success with an empty result, where hold_current returns an error.
  auto none = park_open_invoice(db, clerk);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  auto empty = set_price_tier(db, clerk, PriceTier::Retail, kToday);
  ASSERT_TRUE(empty);
  auto still = park_open_invoice(db, clerk);
  ASSERT_TRUE(still);
  EXPECT_EQ(*still, std::nullopt);
  EXPECT_EQ(col(empty->id, "status"), "open");

  item("1", 1000, 0, 0);
  scan("1");
  auto parked = park_open_invoice(db, clerk);
  ASSERT_TRUE(parked);
  ASSERT_TRUE(*parked);
  // The invoice left open while empty is the one the scan filled, and it is parked now that it has
  // a line.
  EXPECT_EQ((*parked)->id, empty->id);
  EXPECT_EQ((*parked)->status, InvoiceStatus::Held);
  EXPECT_EQ((*parked)->item_count, 1);
}

}  // namespace
}  // namespace tarvo::sales
