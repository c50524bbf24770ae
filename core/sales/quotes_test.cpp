/*
 * Runs quotations through saving, editing, sending, cancelling and conversion against a shop built
 * anew for each test, and reads back both the returned values and the rows left behind. Quotations
 * are mostly saved as the owner through the fixture, which also supplies items with three tier
 * prices, customers and actors tied to a device. The device matters because a conversion lands on
 * that device's open sale. Refusal tests compare exact errors and, where a write could have
 * leaked, the counts, counters and status before and after.
 */
#include "core/sales/quotes.h"

#include <gtest/gtest.h>

#include "core/base/time.h"
#include "core/shop/settings.h"
#include "testing/expect.h"
#include "testing/till_shop.h"

namespace tarvo::quotes {
namespace quotes_test {

using namespace std::chrono;

using testing::field_lines;
using testing::must;

// Members initialise in declaration order and the later ones read `shop`, so it must stay first.
// GoogleTest constructs the fixture again for each test, which is why quotation numbers start at 1
// in each.
class QuotesTest : public ::testing::Test {
 protected:
  testing::TillShop shop;
  Db& db = shop.db();
  Actor owner = on_device(shop.admin(), "الجهاز الرئيسي");
  Date today = shop.today();
  // Going through sys_days gives real calendar arithmetic: the day before the first of a month is
  // the last of the previous one, which a year_month_day cannot subtract by itself.
  Date yesterday{sys_days(today) - days(1)};

  // Takes the actor by value, so the same user can stand at several devices without the copies
  // affecting each other.
  static Actor on_device(Actor a, std::string device) {
    a.device = std::move(device);
    return a;
  }
  // Retail 10.00, half-wholesale 9.00, wholesale 8.00, with stock.
  std::int64_t item(const std::string& code, std::int64_t retail = 1000) {
    const auto id = shop.stocked(code, retail, 50);
    // Both lower tiers follow from the retail price: 1000 gives 900 and 800. A retail price under
    // 200 would make the wholesale one negative.
    must(db.exec("UPDATE variants SET half_wholesale_piasters = ?1, wholesale_piasters = ?2 "
                 "WHERE id = ?3",
                 retail - 100, retail - 200, id));
    return id;
  }
  // Inserted directly, with the name reused as search text, so a test picks tier and phone freely,
  // without the checks of the customer operations.
  std::int64_t customer(const std::string& name, const std::string& tier,
                        const std::string& phone = "") {
    must(db.exec("INSERT INTO customers (name, phone, search_text, price_tier, created_at, "
                 "updated_at) VALUES (?1, ?2, ?1, ?3, '2026-01-01T00:00:00.000Z', "
                 "'2026-01-01T00:00:00.000Z')",
                 name, phone, tier));
    // Must directly follow the insert: another insert on this connection would change the id
    // returned.
    return db.last_insert_rowid();
  }
  // Saves as the owner and expects success. Inside the tests this name hides the free function, so
  // cases that expect a refusal have to call quotes::save by its qualified name.
  Quote save(QuoteInput in, std::optional<std::int64_t> id = std::nullopt) {
    return must(quotes::save(db, owner, id, in, today));
  }
  std::int64_t scalar(const std::string& sql) { return shop.scalar(sql); }
};

// ---- Saving ----

TEST_F(QuotesTest, CreatingNumbersFromItsCounterAndReadsTheCustomersOwnDetails) {
  const auto v = item("1");
  const auto c = customer("عميل مسجل", "retail", "01011112222");
  // The typed name and phone differ from the customer's record on purpose: with a customer id
  // given, the record wins. The quantity is an Arabic-Indic 3 between spaces, so the subtotal is 3
  // x 1000 = 3000.
  auto q = save({c, "اسم تاني", "0100", "2026-3-5", "", "  ملاحظة ", {{v, " ٣ ", ""}}});
  EXPECT_EQ(q.number, 1);
  // The counter holds the next number to hand out, so it reads 2 once number 1 is taken.
  EXPECT_EQ(must(settings::get(db, "quotations.number")), "2");
  EXPECT_EQ(q.status, "draft");
  EXPECT_EQ(q.customer_name, "عميل مسجل");
  EXPECT_EQ(q.customer_phone, "01011112222");
  EXPECT_EQ(q.valid_until, "2026-03-05");
  EXPECT_TRUE(q.expired);
  EXPECT_EQ(q.note, "ملاحظة");
  ASSERT_EQ(q.lines.size(), 1u);
  EXPECT_EQ(q.lines[0].qty, 3);
  EXPECT_EQ(q.lines[0].unit_price, 1000);  // the retail price when left empty
  EXPECT_EQ(q.subtotal, 3000);
  EXPECT_EQ(q.created_by, owner.user_name);
  EXPECT_EQ(save({.lines = {{v, "1", ""}}}).number, 2);
  // Two saves have been recorded by now; ascending order with a limit of one picks the first,
  // whose total is 3000.
  EXPECT_EQ(must(db.one<std::string>("SELECT details FROM audit_log WHERE action = 'quote.save' "
                                     "ORDER BY id LIMIT 1")),
            R"({"lines":1,"total":3000})");
  // A later price change leaves the quotation as saved.
  must(db.exec("UPDATE variants SET price_piasters = 5000 WHERE id = ?1", v));
  EXPECT_EQ(must(get(db, q.id, today)).lines[0].unit_price, 1000);
}

TEST_F(QuotesTest, EveryFieldErrorAtOnceAndNothingDrawn) {
  const auto v = item("1");
  const auto w = item("2");
  std::string n81;
  // One letter past the 80 a typed name may have.
  for (int i = 0; i < 81; ++i) n81 += "ن";
  struct Case {
    QuoteInput in;
    std::vector<std::string> errors;
  };
  // Errors are compared as whole ordered lists, so each case also fixes the order of the fields
  // and that one bad field does not stop the checks of the rest. Line errors carry the zero-based
  // index of the line. In the last case two pieces at 1000 make 2000 piasters, and a discount of
  // 20.01 is 2001, one too many.
  const Case cases[] = {
      {{999, "", "", "05/03/2026", "", std::string(301, 'x'), {}},
       {"customer_id: العميل ده مش موجود.", "valid_until: التاريخ مش مفهوم. اختاره من النتيجة.",
        "note: الملاحظة طويلة أوي (300 حرف بالكتير).", "lines: ضيف صنف واحد على الأقل."}},
      {{std::nullopt, n81, "12ab", "", "", "", {{std::nullopt, "0", ""}, {9999, "1.5", "-1"}}},
       {"customer_name: الاسم طويل أوي (80 حرف بالكتير).",
        "customer_phone: رقم التليفون مش مكتوب صح. اكتبه أرقام بس، زي 01012345678.",
        "lines.0.variant_id: اختار الصنف.", "lines.0.qty: اكتب الكمية (رقم صحيح أكبر من صفر).",
        "lines.1.variant_id: الصنف ده مش موجود.", "lines.1.qty: اكتب الكمية (رقم صحيح أكبر من صفر).",
        "lines.1.unit_price: السعر ما ينفعش يكون بالسالب."}},
      // The first line claims its item even with a bad quantity.
      {{.lines = {{v, "100001", ""}, {w, "1,000", ""}, {v, "+2", ""}}},
       {"lines.0.qty: اكتب الكمية (رقم صحيح أكبر من صفر).",
        "lines.1.qty: اكتب الكمية (رقم صحيح أكبر من صفر).",
        "lines.2.variant_id: الصنف ده متكرر. زوّد الكمية في السطر الأول."}},
      {{.discount = "20.01", .lines = {{v, "2", ""}}}, {"discount: الخصم أكبر من الإجمالي."}},
  };
  for (const auto& c : cases) {
    auto r = quotes::save(db, owner, std::nullopt, c.in, today);
    ASSERT_FALSE(r);
    EXPECT_EQ(field_lines(r.error()), c.errors);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM quotations"), 0);
  // No value at all, not "1": a refused save does not even create the counter.
  EXPECT_FALSE(must(settings::get(db, "quotations.number")));
  // At the edges: the discount equal to the subtotal, 100,000 pieces.
  auto edge = save({.discount = "20", .lines = {{v, "2", ""}, {w, "100000", "0"}}});
  // Two pieces at 1000 make 2000, and 100,000 pieces at a typed price of 0 add nothing, so the
  // 20.00 discount takes all of it. A typed "0" is a price; only an empty text falls back to
  // retail.
  EXPECT_EQ(edge.total, 0);
}

TEST_F(QuotesTest, EditingReplacesEveryLineWhileDraftOrSent) {
  const auto a = item("1");
  const auto b = item("2");
  const auto c = item("3");
  auto q = save({.valid_until = "2026-03-09", .lines = {{a, "1", ""}, {b, "1", ""}}});
  EXPECT_TRUE(q.expired);
  // The input carries no date, and an edit stores what it is given, so the old date is cleared and
  // the quotation stops reading as expired.
  auto edited = save({.lines = {{c, "2", "5"}, {a, "1", ""}}}, q.id);
  ASSERT_EQ(edited.lines.size(), 2u);
  EXPECT_EQ(edited.lines[0].variant_id, c);
  EXPECT_EQ(edited.lines[1].variant_id, a);
  EXPECT_EQ(edited.number, q.number);
  EXPECT_FALSE(edited.expired);
  // No filter by quotation is needed, as only one exists here. Positions restart at 0 in the order
  // of the new input, and the line for the dropped item is gone.
  EXPECT_EQ(must(db.one<std::string>("SELECT group_concat(position || ':' || variant_id) FROM "
                                     "(SELECT * FROM quotation_lines ORDER BY id)")),
            "0:" + std::to_string(c) + ",1:" + std::to_string(a));

  EXPECT_EQ(field_lines(testing::refused(send_whatsapp(db, owner, q.id, today))),
            (std::vector<std::string>{"customer_phone: اكتب رقم موبايل العميل الأول."}));
  save({.customer_phone = "01012345678", .lines = {{a, "1", ""}}}, q.id);
  must(send_whatsapp(db, owner, q.id, today));
  // Editing a sent quotation does not turn it back into a draft.
  EXPECT_EQ(save({.customer_phone = "01012345678", .lines = {{a, "2", ""}}}, q.id).status, "sent");
  must(convert_to_sale(db, owner, q.id, today));
  // The empty lines would be a field error of their own; getting the conflict instead shows that
  // the status is checked before the fields. The unknown id below is likewise reported ahead of
  // its empty input.
  auto refused = quotes::save(db, owner, q.id, {.lines = {}}, today);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            CoreError::conflict("العرض ده اتحوّل لفاتورة أو اتلغى، مينفعش يتعدّل."));
  EXPECT_EQ(testing::refused(quotes::save(db, owner, 999, {}, today)),
            CoreError::not_found("عرض السعر ده مش موجود."));
}

// ---- Status changes and the message ----

TEST_F(QuotesTest, SendingCancellingAndTheirAuditEntries) {
  const auto v = item("1");
  auto q = save({.customer_phone = "01012345678", .lines = {{v, "1", ""}}});
  auto audits = [&](const std::string& action) {
    return scalar("SELECT COUNT(*) FROM audit_log WHERE action = '" + action + "'");
  };
  auto link = must(send_whatsapp(db, owner, q.id, today));
  // The local number loses its leading 0 and gains the country code 20.
  EXPECT_EQ(link.number, "201012345678");
  EXPECT_EQ(must(get(db, q.id, today)).status, "sent");
  // A repeated send gives the same link but adds no audit entry, since the status changes only on
  // the first.
  EXPECT_EQ(must(send_whatsapp(db, owner, q.id, today)), link);
  EXPECT_EQ(audits("quote.sent"), 1);

  EXPECT_EQ(must(cancel(db, owner, q.id, today)).status, "cancelled");
  // Cancelling twice is accepted and recorded both times, unlike a second send.
  must(cancel(db, owner, q.id, today));
  EXPECT_EQ(audits("quote.cancel"), 2);
  EXPECT_EQ(must(get(db, q.id, today)).expired, false);
  // A phone the save accepts and the link refuses.
  auto odd_phone = save({.customer_phone = "123-4567", .lines = {{v, "1", ""}}});
  // The field is "phone", not "customer_phone": this refusal comes from building the link, while a
  // missing phone is caught earlier under the quotation's own field. The draft status below shows
  // that the link must succeed before the status moves.
  EXPECT_EQ(field_lines(testing::refused(send_whatsapp(db, owner, odd_phone.id, today))),
            (std::vector<std::string>{"phone: رقم الواتساب مش مكتوب صح. اكتبه زي 01012345678."}));
  EXPECT_EQ(must(get(db, odd_phone.id, today)).status, "draft");

  auto sent = list(db, "sent", today);
  EXPECT_TRUE(must(std::move(sent)).empty());
  EXPECT_EQ(must(list(db, "", today)).size(), 2u);
  // "expired" is not a stored status, so filtering by it matches nothing.
  EXPECT_TRUE(must(list(db, "expired", today)).empty());
  EXPECT_EQ(must(list(db, "cancelled", today)).at(0).lines.size(), 0u);
}

// Needs no saved rows: the text is built from the Quote alone. The first message has a blank shop
// name and no customer, discount, date or note, so the name falls back to a general word and the
// optional lines disappear; the second fills them all.
TEST_F(QuotesTest, MessageText) {
  Quote q;
  q.number = 7;
  q.lines = {{1, 1, "شامبو — 200 مل", 2, 1250, 2500}};
  q.total = 2500;
  EXPECT_EQ(message_text(q, "  "), "عرض سعر رقم 7 من المحل\n\n- 2 × شامبو — 200 مل = 25.00 ج.م\n\n"
                                   "الإجمالي: *25.00 ج.م*");
  q.customer_name = "سامي";
  q.discount = 500;
  q.total = 2000;
  q.valid_until = "2026-04-01";
  q.note = "التوصيل مجاني";
  EXPECT_EQ(message_text(q, " محل نور "),
            "عرض سعر رقم 7 من محل نور\nلـ سامي\n\n- 2 × شامبو — 200 مل = 25.00 ج.م\n\n"
            "خصم: 5.00 ج.م\nالإجمالي: *20.00 ج.م*\nالعرض سارٍ لحد 2026-04-01.\nالتوصيل مجاني");
}

// ---- Conversion ----

TEST_F(QuotesTest, ConversionTable) {
  // Only what differs from a cashier converting at retail is spelled out in a case. `sale_price`
  // is the unit price expected on the sale's line, in piasters, while `price` and `discount` are
  // pounds as typed.
  struct Case {
    std::string name;
    std::string tier;       // the customer's; empty: no customer
    bool cashier = true;
    bool edit_prices = false;
    std::string price;      // quoted unit price, empty: retail
    std::string discount;
    bool open_with_line = false;
    std::optional<std::string> refusal;  // the error's text
    std::int64_t sale_price = 1000;
  };
  const std::string kPrices = "أسعار العرض مختلفة عن أسعار النهارده. صاحب المحل يحوّله لفاتورة.";
  // Each quotation has two pieces. At 10.00 the subtotal is 20.00, so a discount of 5 is 25% and
  // needs approval, while 2 is exactly 10% and passes. A wholesale customer's sale price is 800,
  // so a quoted 1000 needs the price permission and a quoted 8.00 does not.
  const Case cases[] = {
      {"retail customer, retail prices", "retail"},
      {"no customer", ""},
      {"half-wholesale customer at retail, cashier", "half_wholesale", true, false, "", "",
       false, kPrices},
      {"wholesale customer at retail, cashier", "wholesale", true, false, "", "", false, kPrices},
      {"wholesale customer at its own price, cashier", "wholesale", true, false, "8", "", false,
       std::nullopt, 800},
      {"wholesale customer at retail, cashier with edit_prices", "wholesale", true, true},
      {"wholesale customer at retail, owner", "wholesale", false},
      {"changed price, cashier", "", true, false, "9.50", "", false, kPrices},
      {"changed price, owner", "", false, false, "9.50", "", false, std::nullopt, 950},
      {"discount above the limit, cashier", "", true, false, "", "5", false,
       "خصم 25% على الفاتورة (أكبر من حد الخصم 10%)"},
      {"discount within the limit, cashier", "", true, false, "", "2"},
      {"discount above the limit, owner", "", false, false, "", "5"},
      {"open sale with lines", "", false, false, "", "", true,
       "فيه فاتورة مفتوحة على شاشة البيع. خلّصها أو علّقها الأول."},
  };
  const auto v = item("100");
  const auto other = item("200");
  int device = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A successful conversion leaves an open sale with lines on its device, which would refuse the
    // next case; a new device for each keeps them apart.
    const std::string dev = "جهاز " + std::to_string(++device);
    Actor actor = on_device(c.cashier ? (c.edit_prices ? shop.cashier_with("edit_prices")
                                                       : shop.clerk())
                                      : shop.admin(),
                            dev);
    if (c.open_with_line) must(sales::add_item(db, actor, other, 1, std::nullopt, today));
    std::optional<std::int64_t> cust;
    if (!c.tier.empty()) cust = customer("عميل " + c.name, c.tier);
    auto q = save({.customer_id = cust, .discount = c.discount, .lines = {{v, "2", c.price}}});
    // Taken after the setup, which itself writes sales and audit entries, so any later difference
    // comes from the conversion alone.
    const auto invoices = scalar("SELECT COUNT(*) FROM invoices");
    const auto counter = must(settings::get(db, "invoice.next_number"));
    const auto audits = scalar("SELECT COUNT(*) FROM audit_log");

    auto r = convert_to_sale(db, actor, q.id, today);
    if (c.refusal) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), *c.refusal);
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM invoices"), invoices);
      EXPECT_EQ(must(settings::get(db, "invoice.next_number")), counter);
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_log"), audits);
      EXPECT_EQ(must(get(db, q.id, today)).status, "draft");
      continue;
    }
    ASSERT_TRUE(r) << error::diagnostic(r.error());
    ASSERT_EQ(r->lines.size(), 1u);
    EXPECT_EQ(r->lines[0].variant_id, v);
    EXPECT_EQ(r->lines[0].qty, 2);
    EXPECT_EQ(r->lines[0].unit_price, c.sale_price);
    EXPECT_EQ(r->customer_id, cust);
    EXPECT_EQ(r->invoice_discount, q.discount);
    EXPECT_EQ(r->total, q.total);
    EXPECT_EQ(r->device, dev);
    auto after = must(get(db, q.id, today));
    EXPECT_EQ(after.status, "converted");
    EXPECT_EQ(after.invoice_id, r->id);
    EXPECT_EQ(after.invoice_number, r->number);
    EXPECT_EQ(must(db.one<std::string>("SELECT details FROM audit_log WHERE action = "
                                       "'quote.convert' ORDER BY id DESC LIMIT 1")),
              R"({"invoice":)" + std::to_string(r->number) + "}");
  }
}

TEST_F(QuotesTest, AnEmptyOpenSaleKeepsItsTierForAQuoteWithoutCustomer) {
  const auto v = item("1");
  auto q = save({.lines = {{v, "2", ""}}});
  const Actor clerk = on_device(shop.clerk(), "تابلت");
  // Leaves the device with an open sale that has no lines but is already at wholesale. The
  // quotation has no customer, so that tier decides: 800 against the quoted 1000, which the clerk
  // may not override.
  must(sales::set_price_tier(db, clerk, sales::PriceTier::Wholesale, today));
  auto refused = convert_to_sale(db, clerk, q.id, today);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            CoreError::conflict("أسعار العرض مختلفة عن أسعار النهارده. صاحب المحل يحوّله لفاتورة."));
  // Another user at the same device meets the same open sale, because sales are found by device.
  const Actor boss = on_device(shop.admin(), "تابلت");
  auto sale = must(convert_to_sale(db, boss, q.id, today));
  // The sale stays at wholesale; only the line's price is set back to the quoted 1000.
  EXPECT_EQ(sale.price_tier, "wholesale");
  EXPECT_EQ(sale.lines.at(0).unit_price, 1000);
}

TEST_F(QuotesTest, ConversionRefusals) {
  const auto v = item("1");
  // Valid through its last day: a date equal to today still converts, yesterday's does not.
  auto q = save({.valid_until = time::format_date(today), .lines = {{v, "1", ""}}});
  auto old = save({.valid_until = time::format_date(yesterday), .lines = {{v, "1", ""}}});
  EXPECT_EQ(testing::refused(convert_to_sale(db, owner, old.id, today)),
            CoreError::conflict("العرض ده انتهى. عدّل تاريخه الأول لو لسه ساري."));
  // An open sale without lines takes the quotation.
  must(sales::set_price_tier(db, owner, sales::PriceTier::Retail, today));
  const auto empty_open = must(sales::open_invoice_id(db, owner.device));
  EXPECT_EQ(must(convert_to_sale(db, owner, q.id, today)).id, empty_open);
  // The device's sale now has lines too, yet the refusal names the quotation, as its status is
  // checked first.
  EXPECT_EQ(testing::refused(convert_to_sale(db, owner, q.id, today)),
            CoreError::conflict("العرض ده اتحوّل لفاتورة أو اتلغى."));
  // A stopped second item fails inside the cart operations after the first
  // was added: nothing stays behind, not even the sale's number.
  const auto w = item("2");
  // The item that will be stopped goes second, so the first is already on the sale when the
  // refusal comes. It is stopped only after saving.
  auto stopped = save({.lines = {{w, "1", ""}, {v, "1", ""}}});
  must(db.exec("UPDATE variants SET active = 0 WHERE id = ?1", v));
  const auto counter = must(settings::get(db, "invoice.next_number"));
  // The owner's device already holds a sale with lines, which would be refused before any cart
  // operation ran.
  const Actor other = on_device(shop.admin(), "جهاز تاني");
  const auto invoices = scalar("SELECT COUNT(*) FROM invoices");
  EXPECT_EQ(testing::refused(convert_to_sale(db, other, stopped.id, today)),
            CoreError::conflict("الصنف ده متوقف. شغّله من الأصناف الأول لو عايز تبيعه."));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM invoices"), invoices);
  EXPECT_FALSE(must(sales::open_invoice_id(db, other.device)));
  EXPECT_EQ(must(settings::get(db, "invoice.next_number")), counter);
  EXPECT_EQ(must(get(db, stopped.id, today)).status, "draft");
  // The early return must also end the transaction: one left open on this shared connection would
  // swallow later writes.
  EXPECT_FALSE(db.in_transaction());
}

}  // namespace
}  // namespace tarvo::quotes
