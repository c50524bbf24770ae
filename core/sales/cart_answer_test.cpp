// The answer of a scan or an add is built from what the operation read and
// wrote; here every such answer is held, byte for byte, to the view read
// back from the database, over carts of every shape the till makes.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "core/people/overrides.h"
#include "core/sales/sales.h"
#include "core/shop/settings.h"
#include "testing/cash_fixtures.h"
#include "testing/stock_shop.h"

namespace tarvo::sales {
namespace cart_answer_test {

using testing::StockItem;
using testing::StockShop;

// Fixed, so that expiry does not depend on the clock: a batch dated 2026-03-09 has expired, one
// dated 2026-12-01 has not.
const time::Date kToday = *time::parse_date("2026-03-10");
constexpr const char* kPin = "2468";
constexpr const char* kAt = "2026-01-01T08:00:00.000Z";

// One shop with a cart being built in it. Scans and adds go through checked, which compares the
// answer with a fresh read, so a case's steps need few expectations of their own.
class CartRun {
 public:
  // The body runs after all members are initialised, so db and owner are ready although they are
  // declared further down.
  explicit CartRun(std::string name) : name_(std::move(name)) {
    EXPECT_TRUE(overrides::set_owner_pin(db, owner, kPin, kPin));
  }

  StockShop shop;
  // Refers into shop, so shop must be declared first; who_ likewise copies clerk and must follow
  // it.
  Db& db = shop.db();
  Actor owner = shop.admin();
  Actor clerk = shop.clerk();

  // The barcode goes into the product name before it is moved from. A stock of 0 writes no batch,
  // which lets a case lay out its own batches.
  std::int64_t item(std::string barcode, std::int64_t price, std::int64_t stock = 100,
                    std::string size = "", std::string shade = "أحمر") {
    StockItem s;
    s.product = "كريم " + barcode;
    s.shade = std::move(shade);
    s.size = std::move(size);
    s.barcode = std::move(barcode);
    s.price = price;
    auto id = shop.item(s);
    if (stock > 0) shop.batch_row(id, stock, 100, std::nullopt, kAt);
    return id;
  }

  // A scan or an add by the clerk unless another actor is given; its answer
  // must equal the view read back.
  InvoiceView scan(std::string_view code, std::optional<std::string_view> pin = std::nullopt) {
    return checked(scan_barcode(db, who_, code, pin, kToday));
  }
  InvoiceView add(std::int64_t variant, std::int64_t qty,
                  std::optional<std::string_view> pin = std::nullopt) {
    return checked(add_item(db, who_, variant, qty, pin, kToday));
  }
  // Changes who scans from here on. The owner works on another device than the clerk, so the next
  // scan goes to that device's invoice.
  void as(const Actor& a) { who_ = a; }

  template <class T>
  T must(Result<T> r) {
    EXPECT_TRUE(r) << name_ << ": " << (r ? "" : error::diagnostic(r.error()));
    // Throwing ends the case at its first failed step, since later steps build on the view it
    // would have returned; the test catches it and goes on to the next cart.
    if (!r) throw std::runtime_error("step failed");
    return std::move(*r);
  }

  int checks() const { return checks_; }

 private:
  InvoiceView checked(Result<InvoiceView> r) {
    InvoiceView got = must(std::move(r));
    InvoiceView fresh = must(invoice_view(db, got.id, kToday));
    // ordered_json keeps the keys in the order they were written, so the texts differ on a changed
    // order as well as on a changed value.
    EXPECT_EQ(nlohmann::ordered_json(got).dump(), nlohmann::ordered_json(fresh).dump())
        << name_ << ", answer " << checks_ + 1;
    EXPECT_TRUE(got == fresh) << name_ << ", answer " << checks_ + 1;
    ++checks_;
    return got;
  }

  std::string name_;
  Actor who_ = clerk;
  int checks_ = 0;
};

struct CartCase {
  const char* name;
  std::function<void(CartRun&)> steps;
};

const std::vector<CartCase> kCarts = {
    {"a first scan opens the invoice",
     [](CartRun& c) {
       c.item("1", 1250);
       // The barcode is stored as 1 and scanned as an Arabic-Indic digit between spaces, so both
       // must be normalised before the lookup.
       auto v = c.scan(" ١ ");
       EXPECT_EQ(v.lines.size(), 1u);
     }},
    {"repeated scans merge between new lines",
     [](CartRun& c) {
       for (const char* code : {"11", "12", "13"}) c.item(code, 700);
       // Ends with three lines of two units each, the merges falling on lines that are not the
       // last one added.
       for (const char* code : {"11", "12", "11", "13", "13", "12"}) c.scan(code);
     }},
    {"twenty lines, then a repeat in the middle",
     [](CartRun& c) {
       for (int i = 0; i < 20; ++i) c.item("2" + std::to_string(100 + i), 300 + 17 * i);
       for (int i = 0; i < 20; ++i) c.scan("2" + std::to_string(100 + i));
       // The code 2107 was the eighth one scanned, so its line has index 7 and goes from 1 to 2.
       auto v = c.scan("2107");
       EXPECT_EQ(v.lines[7].qty, 2);
     }},
    {"an amount off the invoice spreads over every line",
     [](CartRun& c) {
       for (const char* code : {"31", "32", "33"}) c.item(code, 1000);
       c.scan("31");
       c.scan("32");
       // The clerk's two lines stay on the clerk's invoice; the next scan opens a second one for
       // the owner, and the discount goes on that.
       c.as(c.owner);
       c.scan("31");
       c.must(set_invoice_discount(c.db, c.owner, {DiscountKind::Amount, "1"}, std::nullopt,
                                   kToday));
       auto v = c.scan("33");
       // The 1 was entered in pounds, 100 piasters, and stays at that when a line is added.
       EXPECT_EQ(v.invoice_discount, 100);
       c.scan("32");
     }},
    {"a percentage off the invoice follows the lines",
     [](CartRun& c) {
       for (const char* code : {"41", "42"}) c.item(code, 999);
       c.as(c.owner);
       c.scan("41");
       c.must(set_invoice_discount(c.db, c.owner, {DiscountKind::Percent, "7.5"}, std::nullopt,
                                   kToday));
       c.scan("42");
       auto v = c.scan("41");
       // The nets are now 1998 and 999, so 7.5% of 2997 is about 225 piasters and the second line
       // bears about a third.
       EXPECT_GT(v.lines[1].invoice_discount_share, 0);
     }},
    {"line discounts by rate and by amount rescale on a merge",
     [](CartRun& c) {
       c.item("51", 1000);
       c.item("52", 1300);
       c.as(c.owner);
       auto v = c.scan("51");
       v = c.scan("52");
       c.must(set_line_discount(c.db, c.owner, v.lines[0].id, {DiscountKind::Percent, "10"},
                                std::nullopt, kToday));
       c.must(set_line_discount(c.db, c.owner, v.lines[1].id, {DiscountKind::Amount, "1.5"},
                                std::nullopt, kToday));
       c.scan("51");
       v = c.add(*c.db.one<std::int64_t>("SELECT id FROM variants WHERE barcode = '52'").value(), 2);
       // 1.5 pounds off one unit is 150 piasters; with two more units it scales to 150 x 3 = 450.
       EXPECT_EQ(v.lines[1].line_discount, 450);
     }},
    {"several batches, the expired one sold with the owner's PIN",
     [](CartRun& c) {
       auto id = c.item("61", 1000, 0);
       c.shop.batch_row(id, 3, 100, "2026-12-01", kAt);
       c.shop.batch_row(id, 5, 120, "2026-03-09", kAt);
       c.shop.batch_row(id, 2, 90, std::nullopt, kAt);
       c.item("62", 500);
       c.scan("62");
       // Four units fit in the 3 + 2 that have not expired. The next four make 8, which needs the
       // expired batch and so the PIN.
       c.add(id, 4);
       auto v = c.add(id, 4, kPin);
       EXPECT_TRUE(v.lines[1].allow_expired);
       // The line already allows expired stock, so the ninth unit passes without a PIN.
       c.scan("61");
       c.scan("62");
     }},
    {"an expiry markdown follows the quantity",
     [](CartRun& c) {
       auto id = c.item("71", 5000, 0);
       auto batch = c.shop.batch_row(id, 10, 100, "2026-12-31", kAt);
       EXPECT_TRUE(c.db.exec("UPDATE batches SET markdown_bps = 2000 WHERE id = ?1", batch));
       c.add(id, 3);
       auto v = c.scan("71");
       // Four units at 5000 with 2000 basis points off: 20000 x 20% = 4000.
       EXPECT_EQ(v.lines[0].markdown, 4000);
     }},
    {"a deficit when negative stock is allowed",
     [](CartRun& c) {
       EXPECT_TRUE(settings::put(c.db, "sales.allow_negative_stock", "1"));
       auto id = c.item("81", 800, 2);
       c.item("82", 800, 0);
       c.add(id, 3);
       c.scan("82");
       auto v = c.scan("81");
       // Four units are asked of a stock of two.
       EXPECT_EQ(v.lines[0].stock->shortfall, 2);
     }},
    {"a reservation resumed with its deposit",
     [](CartRun& c) {
       c.item("91", 10000);
       c.item("92", 2000);
       auto v = c.scan("91");
       c.must(set_details(c.db, c.clerk, {"أم أحمد", "", "تيجي بكرة"}, kToday));
       c.must(reserve_with_deposit(c.db, c.clerk, "20", kToday));
       // Reserving takes the invoice off the till, so it must be resumed before another scan can
       // join it.
       c.must(resume_held(c.db, c.clerk, v.id, kToday));
       v = c.scan("92");
       EXPECT_EQ(v.deposit, 2000);
       c.scan("91");
     }},
    {"a held invoice taken over by another till",
     [](CartRun& c) {
       c.item("95", 1000);
       auto v = c.scan("95");
       c.must(hold_current(c.db, c.clerk));
       c.scan("95");  // a new invoice on the clerk's till
       c.as(c.owner);
       c.must(resume_held(c.db, c.owner, v.id, kToday));
       v = c.scan("95");
       // Resuming moves the invoice to the owner's device; the clerk's newer invoice is left
       // alone.
       EXPECT_EQ(v.device, c.owner.device);
     }},
    {"variants with units and without a shade",
     [](CartRun& c) {
       c.item("101", 4500, 100, "250 مل");
       // The empty shade and size cover the ways a line's description can lack a part.
       c.item("102", 4500, 100, "500 مل", "");
       c.item("103", 4500, 100, "", "");
       for (const char* code : {"101", "102", "103", "102"}) c.scan(code);
     }},
    {"a customer at the wholesale tier",
     [](CartRun& c) {
       auto id = c.item("111", 1000);
       EXPECT_TRUE(c.db.exec("UPDATE variants SET wholesale_piasters = 800, "
                             "half_wholesale_piasters = 900 WHERE id = ?1",
                             id));
       c.item("112", 600);
       auto customer = testing::add_customer(c.db, "عم صابر", "01012345678");
       EXPECT_TRUE(
           c.db.exec("UPDATE customers SET price_tier = 'wholesale' WHERE id = ?1", customer));
       // Scanned before the customer is set, so the cart already has a line when the tier changes.
       c.scan("112");
       c.must(set_customer(c.db, c.clerk, {customer}, kToday));
       auto v = c.scan("111");
       EXPECT_EQ(v.lines[1].unit_price, 800);
       c.scan("111");
     }},
    {"an item in the cart sold on elsewhere",
     [](CartRun& c) {
       auto id = c.item("121", 1000, 5);
       c.item("122", 1000);
       c.add(id, 2);
       c.shop.sell_from_batches(id, 4);
       auto v = c.scan("122");
       // Five in stock less four sold elsewhere leaves one, below the two in the cart. Scanning
       // another item must still refresh this line's stock.
       EXPECT_EQ(v.lines[0].stock->sellable, 1);
     }},
};

TEST(CartAnswer, EveryScanAndAddAnswersTheViewReadBack) {
  for (const auto& c : kCarts) {
    CartRun run(c.name);
    try {
      c.steps(run);
    } catch (const std::runtime_error&) {
      continue;  // the failed step is reported already
    }
    // Catches a case that ran to its end without comparing any answer.
    EXPECT_GT(run.checks(), 0) << c.name;
  }
}

// The scan's reads and writes share one transaction: a refusal inside it
// still leaves nothing behind but the count of a wrong PIN.
TEST(CartAnswer, ARefusedScanWritesNothingButAWrongPinIsCounted) {
  CartRun c("refusals");
  auto id = c.item("131", 1000, 0);
  c.shop.batch_row(id, 4, 100, "2026-03-01", kAt);
  const auto before = c.shop.count_rows("SELECT 1 FROM audit_log");
  // The first round gives no PIN and the second a wrong one; both are refused, but one attempt is
  // counted.
  for (std::optional<std::string_view> pin : {std::optional<std::string_view>(),
                                              std::optional<std::string_view>("0000")}) {
    auto r = scan_barcode(c.db, c.clerk, "131", pin, kToday);
    ASSERT_FALSE(r);
  }
  EXPECT_FALSE(scan_barcode(c.db, c.clerk, "999", std::nullopt, kToday));
  EXPECT_EQ(c.shop.count_rows("SELECT 1 FROM invoices"), 0);
  EXPECT_EQ(c.shop.count_rows("SELECT 1 FROM invoice_lines"), 0);
  // The number counter is not touched by a refusal, which is why the accepted scan below still
  // gets number 1.
  EXPECT_EQ(c.shop.count_rows("SELECT 1 FROM settings WHERE key = 'invoice.next_number'"), 0);
  EXPECT_EQ(*c.db.one<std::string>(
                 "SELECT value FROM settings WHERE key = 'override.failed_attempts'").value(),
            "1");
  EXPECT_GE(c.shop.count_rows("SELECT 1 FROM audit_log"), before);
  auto v = c.scan("131", kPin);
  EXPECT_EQ(v.number, 1);
}

}  // namespace
}  // namespace tarvo::sales
