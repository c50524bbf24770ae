/*
 * Pins down the settings store through a real database: text values are put, read and removed,
 * integer text is read with a fallback, and document counters are advanced. Most counter tests
 * plant a text under a key, call next_counter, then check both the number handed out and the text
 * left behind. Where the text does not read as a number, the expected result comes from the rows
 * of the matching document table. Each test builds its own Shop, so no counter or row carries over
 * from one test to the next.
 */
#include "core/shop/settings.h"

#include <gtest/gtest.h>

#include "testing/shop.h"

namespace tarvo::settings {
namespace settings_test {

using testing::Shop;

// Reads a key back as plain text. The first test of v covers a database error and the second an
// absent key, so "<missing>" stands for either and stays distinct from a stored empty string.
std::string stored(Shop& shop, std::string_view key) {
  auto v = get(shop.db(), key);
  EXPECT_TRUE(v);
  return v && *v ? **v : std::string("<missing>");
}

TEST(SettingsStore, PutCreatesThenReplacesOneRow) {
  Shop shop;
  auto none = get(shop.db(), "shop.owner_whatsapp");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  ASSERT_TRUE(put(shop.db(), "shop.owner_whatsapp", "010"));
  ASSERT_TRUE(put(shop.db(), "shop.owner_whatsapp", "011"));
  EXPECT_EQ(stored(shop, "shop.owner_whatsapp"), "011");
  // Counts rows because reading "011" back would not show whether the second put replaced the row
  // or added another.
  auto rows = shop.db().one<std::int64_t>(
      "SELECT count(*) FROM settings WHERE key = 'shop.owner_whatsapp'");
  ASSERT_TRUE(rows);
  EXPECT_EQ(**rows, 1);
  ASSERT_TRUE(remove(shop.db(), "shop.owner_whatsapp"));
  EXPECT_EQ(stored(shop, "shop.owner_whatsapp"), "<missing>");
  // Removing a key that was never set succeeds; callers need not check for it first.
  EXPECT_TRUE(remove(shop.db(), "never.set"));
}

// The fallback 99 is the reading of no listed text, so getting 99 shows that the text was refused.
// Both ends of the signed 64-bit range read exactly, while one above the maximum falls back
// instead of wrapping or clamping. The Arabic-Indic digit is refused because only ASCII digits
// count.
TEST(SettingsStore, IntegerReaderFallsBackOnAnythingUnreadable) {
  Shop shop;
  struct Case { const char* text; std::int64_t want; };
  const Case cases[] = {
      {"0012", 12}, {"+7", 7}, {"-5", -5}, {"", 99}, {"abc", 99}, {" 7", 99}, {"7 ", 99},
      {"+", 99}, {"1.5", 99}, {"٧", 99}, {"9223372036854775807", 9223372036854775807LL},
      {"9223372036854775808", 99}, {"-9223372036854775808", INT64_MIN}, {"--1", 99},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(put(shop.db(), "x.n", c.text));
    auto v = get_i64_or(shop.db(), "x.n", 99);
    // Unreadable text is still a successful result; only its value is the fallback.
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, c.want) << '"' << c.text << '"';
  }
  auto missing = get_i64_or(shop.db(), "x.missing", 99);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, 99);
}

// The stored text is the number to hand out next, not the last one used: the first call returns 1
// and stores "2", the second returns 2 and stores "3".
TEST(DocumentCounter, MissingCounterStartsAtTheStartValue) {
  Shop shop;
  auto a = next_counter(shop.db(), "invoice.next_number", 1);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, 1);
  EXPECT_EQ(stored(shop, "invoice.next_number"), "2");
  auto b = next_counter(shop.db(), "invoice.next_number", 1);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, 2);
  EXPECT_EQ(stored(shop, "invoice.next_number"), "3");
}

// A readable counter is taken as it stands, even when negative: "-5" hands out -5 and stores "-4".
// The plus sign is not kept when the next value is written.
TEST(DocumentCounter, SignedTextsReadAsNumbers) {
  Shop shop;
  ASSERT_TRUE(put(shop.db(), "purchase.next_number", "+41"));
  EXPECT_EQ(next_counter(shop.db(), "purchase.next_number", 1).value(), 41);
  EXPECT_EQ(stored(shop, "purchase.next_number"), "42");
  ASSERT_TRUE(put(shop.db(), "purchase.next_number", "-5"));
  EXPECT_EQ(next_counter(shop.db(), "purchase.next_number", 1).value(), -5);
  EXPECT_EQ(stored(shop, "purchase.next_number"), "-4");
}

TEST(DocumentCounter, DamagedCounterOfAnEmptyTableStartsOver) {
  Shop shop;
  for (const char* damaged : {"", "+", "12a", " 7", "٧"}) {
    // Overwrites the "2" left by the previous round, so every damaged text is met afresh.
    ASSERT_TRUE(put(shop.db(), "goods_receipt.next_number", damaged));
    auto n = next_counter(shop.db(), "goods_receipt.next_number", 1);
    ASSERT_TRUE(n) << damaged;
    EXPECT_EQ(*n, 1) << damaged;
    EXPECT_EQ(stored(shop, "goods_receipt.next_number"), "2");
  }
}

// The receipts are numbered 1, 2 and 7 so that the gap tells the highest number from the row
// count: the counter must go on with 8, where counting rows would give 4.
TEST(DocumentCounter, DamagedCounterContinuesAfterTheHighestNumber) {
  Shop shop;
  Db& db = shop.db();
  ASSERT_TRUE(db.exec(
      "INSERT INTO suppliers (id, name, name_key, created_at, updated_at) "
      "VALUES (1, 'مورد', 'مورد', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"));
  for (int number : {1, 2, 7}) {
    ASSERT_TRUE(db.exec(
        "INSERT INTO goods_receipts (number, supplier_id, received_at, user_name, device) "
        "VALUES (?1, 1, '2026-01-01T00:00:00.000Z', 'x', 'x')",
        number));
  }
  // A damaged key and a lost key alike must not hand out number 1 again.
  ASSERT_TRUE(put(db, "goods_receipt.next_number", "garbage"));
  EXPECT_EQ(next_counter(db, "goods_receipt.next_number", 1).value(), 8);
  EXPECT_EQ(stored(shop, "goods_receipt.next_number"), "9");
  // No receipt numbered 8 was inserted, so the highest is still 7 and the lost key yields 8 a
  // second time.
  ASSERT_TRUE(db.exec("DELETE FROM settings WHERE key = 'goods_receipt.next_number'"));
  EXPECT_EQ(next_counter(db, "goods_receipt.next_number", 1).value(), 8);
}

// The unreadable "x" forces each key onto its table lookup. A lookup naming a table or column the
// schema lacks would fail the call, and with no documents present each key must give the start
// value 1.
TEST(DocumentCounter, EveryCounterFindsItsTable) {
  Shop shop;
  for (const char* key : {"invoice.next_number", "purchase.next_number",
                          "supplier_return.next_number", "goods_receipt.next_number",
                          "purchase_orders.number", "quotations.number", "voucher.next_receipt",
                          "voucher.next_payment", "sku.next", "barcode.next_internal"}) {
    ASSERT_TRUE(put(shop.db(), key, "x"));
    auto n = next_counter(shop.db(), key, 1);
    ASSERT_TRUE(n) << key << ": " << error::diagnostic(n.error());
    EXPECT_EQ(*n, 1) << key;
  }
}

// Codes hold the number inside a longer text, so the highest one must be extracted. Among the
// SKUs, TZ-000041 gives 41 and ABC-999999 must not count, which leads to 42. Among the barcodes,
// 2000000000418 carries 41 before its last digit. 2000000009992 would give 999 but is not flagged
// internal, so the answer is again 42.
TEST(DocumentCounter, DamagedCodeCountersContinueAfterTheHighestCode) {
  Shop shop;
  Db& db = shop.db();
  const char* t = "2026-01-01T00:00:00.000Z";
  ASSERT_TRUE(db.exec("INSERT INTO products (id, name, created_at, updated_at) VALUES (1, 'p', ?1, ?1)", t));
  struct V { const char* sku; const char* barcode; int internal; };
  for (auto v : {V{"TZ-000041", "2000000000418", 1}, V{"TZ-12", "2000000009992", 0},
                 V{"tz-000007", "2000000000050", 1}, V{"ABC-999999", "6221234567890", 0}}) {
    ASSERT_TRUE(db.exec(
        "INSERT INTO variants (product_id, sku, barcode, barcode_internal, cost_piasters, "
        "price_piasters, created_at, updated_at) VALUES (1, ?1, ?2, ?3, 0, 0, ?4, ?4)",
        v.sku, v.barcode, v.internal, t));
  }
  ASSERT_TRUE(put(db, "sku.next", "?"));
  EXPECT_EQ(next_counter(db, "sku.next", 1).value(), 42);
  ASSERT_TRUE(put(db, "barcode.next_internal", "?"));
  EXPECT_EQ(next_counter(db, "barcode.next_internal", 1).value(), 42);
}

TEST(DocumentCounter, RolledBackDocumentLeavesTheCounter) {
  Shop shop;
  ASSERT_TRUE(put(shop.db(), "invoice.next_number", "5"));
  {
    // tx leaves its scope without a commit, which undoes the step from 5 to 6 made inside it.
    auto tx = shop.db().begin();
    ASSERT_TRUE(tx);
    EXPECT_EQ(next_counter(shop.db(), "invoice.next_number", 1).value(), 5);
  }
  EXPECT_EQ(stored(shop, "invoice.next_number"), "5");
}

// Handing out the maximum would require storing maximum plus one, which does not fit. The call
// fails as Internal and leaves the text untouched, so a retry meets the same error and not a
// wrapped negative number.
TEST(DocumentCounter, LargestNumberDoesNotWrapAround) {
  Shop shop;
  ASSERT_TRUE(put(shop.db(), "invoice.next_number", "9223372036854775807"));
  auto n = next_counter(shop.db(), "invoice.next_number", 1);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(ErrorKind::Internal));
  EXPECT_EQ(stored(shop, "invoice.next_number"), "9223372036854775807");
}

}  // namespace
}  // namespace tarvo::settings
