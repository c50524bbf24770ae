/*
 * Tests purchase orders against a shop fixture holding one supplier and two items. They follow an
 * order through saving, editing, sending and cancelling, and check the stored result, the exact
 * user messages and the number of audit entries. Refusals are tested along with what they must
 * leave unchanged, such as a draft that stays a draft.
 */
#include "core/purchasing/purchase_orders.h"

#include <gtest/gtest.h>

#include "core/base/time.h"
#include "testing/expect.h"
#include "testing/stock_shop.h"

namespace tarvo::purchase_orders {
namespace purchase_orders_test {

using testing::field_lines;
using testing::must;
using testing::StockShop;

// The shop member must stay first: members initialize in declaration order, and the supplier and
// item ids below are created through it.
class PurchaseOrders : public ::testing::Test {
 protected:
  StockShop shop;
  Db& db() { return shop.db(); }
  const Date today = time::today();
  std::int64_t supplier = shop.add_supplier("الأمل للتوزيع", "01012345678");
  std::int64_t shampoo = shop.item({.product = "شامبو", .size = "400 مل", .cost = 1000});
  std::int64_t soap = shop.item({.product = "صابون", .cost = 250});

  // A valid order that covers both ways of typing: Arabic digits with a blank cost, and plain
  // digits with a price. It totals 12 x 1000 + 3 x 275 = 12825 piasters.
  OrderInput order() {
    OrderInput in;
    in.supplier_id = supplier;
    in.lines = {{shampoo, "١٢", ""}, {soap, "3", "2.75"}};
    return in;
  }
  // Counts audit entries of one action, so a test can tell an operation done once from one done
  // twice.
  std::int64_t audits(const std::string& action) {
    return shop.count_rows("SELECT 1 FROM audit_log WHERE action = '" + action + "'");
  }
};

TEST_F(PurchaseOrders, SaveNumbersADraftAndAnEditKeepsItsStatus) {
  const PurchaseOrder o = must(save(db(), std::nullopt, shop.admin(), order(), today));
  EXPECT_EQ(o.number, 1);
  EXPECT_EQ(o.status, "draft");
  EXPECT_EQ(o.created_by, shop.admin().user_name);
  EXPECT_EQ(o.supplier_phone, "01012345678");
  ASSERT_EQ(o.lines.size(), 2u);
  EXPECT_EQ(o.lines[0].description, "شامبو — 400 مل");
  EXPECT_EQ(o.lines[0].qty, 12);
  EXPECT_EQ(o.lines[0].unit_cost, 1000);  // blank: the item's cost
  EXPECT_EQ(o.lines[1].unit_cost, 275);
  EXPECT_EQ(o.total, 12 * 1000 + 3 * 275);
  EXPECT_EQ(audits("purchase_order.save"), 1);

  // Sending moves the draft to "sent", so the edit below can show that saving does not turn it
  // back into a draft.
  must(send_whatsapp(db(), shop.admin(), o.id));
  OrderInput edit = order();
  // Exactly the largest quantity allowed, to pin the limit as inclusive.
  edit.lines = {{soap, "100000", ""}};
  // Arabic digits and a one-digit day: the date must come back in plain digits with the day padded
  // to 03.
  edit.expected_date = "٢٠٢٦-١١-٣";
  const PurchaseOrder e = must(save(db(), o.id, shop.admin(), edit, today));
  EXPECT_EQ(e.status, "sent");
  EXPECT_EQ(e.number, 1);
  EXPECT_EQ(e.expected_date, "2026-11-03");
  ASSERT_EQ(e.lines.size(), 1u);
  EXPECT_EQ(e.lines[0].qty, 100000);
  // The next new order gets 2, which shows that the edit in between used up no number.
  EXPECT_EQ(must(save(db(), std::nullopt, shop.admin(), order(), today)).number, 2);
}

// Each bad line breaks a different rule, and the full list is compared, so the order of the
// messages counts as well as their text.
TEST_F(PurchaseOrders, ProblemsAreCollected) {
  OrderInput in;
  in.supplier_id = 999;
  in.expected_date = "3/11/2026";
  in.note = std::string(301, 'n');
  in.lines = {{std::nullopt, "1", ""},
              {shampoo, "100001", ""},
              {soap, "0", "x"},
              {shampoo, "1", ""},
              {999, "1", ""}};
  auto r = save(db(), std::nullopt, shop.admin(), in, today);
  ASSERT_FALSE(r);
  EXPECT_EQ(field_lines(r.error()),
            (std::vector<std::string>{
                "supplier_id: المورد ده مش موجود.",
                "expected_date: التاريخ مش مفهوم. اختاره من النتيجة.",
                "note: الملاحظة طويلة أوي (300 حرف بالكتير).",
                "lines.0.variant_id: اختار الصنف.",
                "lines.1.qty: اكتب الكمية (رقم صحيح أكبر من صفر).",
                "lines.2.qty: اكتب الكمية (رقم صحيح أكبر من صفر).",
                "lines.2.unit_cost: المبلغ \"x\" مش مكتوب صح. اكتبه بالشكل ده: 125.50",
                "lines.3.variant_id: الصنف ده متكرر. زوّد الكمية في السطر الأول.",
                "lines.4.variant_id: الصنف ده مش موجود.",
            }));
  in = OrderInput{};
  // An empty input reports the missing supplier and the missing lines; a blank date and note are
  // allowed.
  r = save(db(), std::nullopt, shop.admin(), in, today);
  ASSERT_FALSE(r);
  EXPECT_EQ(field_lines(r.error()),
            (std::vector<std::string>{"supplier_id: اختار المورد.",
                                      "lines: ضيف صنف واحد على الأقل."}));
  // Neither refused save may leave an order behind.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM purchase_orders"), 0);
}

TEST_F(PurchaseOrders, TheWhatsappTextHasNoPricesAndSendsADraftOnce) {
  OrderInput in = order();
  in.expected_date = "2026-11-03";
  // The spaces around the note must be gone from the message, since save trims it.
  in.note = "  بسرعة لو سمحت  ";
  const PurchaseOrder o = must(save(db(), std::nullopt, shop.admin(), in, today));
  const auto link = must(send_whatsapp(db(), shop.admin(), o.id));
  EXPECT_EQ(link.text,
            "أمر شراء رقم 1 من المحل\n\n- 12 × شامبو — 400 مل\n- 3 × صابون\n\n"
            "مطلوب يوصل يوم 2026-11-03.\nبسرعة لو سمحت");
  // The local number 01012345678 appears in international form, with 20 in place of its leading
  // zero.
  EXPECT_EQ(link.number, "201012345678");
  EXPECT_EQ(must(get(db(), o.id)).status, "sent");
  // A second send gives the same link, and the audit count stays at one because the order is no
  // longer a draft.
  EXPECT_EQ(must(send_whatsapp(db(), shop.admin(), o.id)).url, link.url);
  EXPECT_EQ(audits("purchase_order.sent"), 1);

  // Changed in memory and never saved, since message_text works on the order it is given. Without
  // a date or note the text must end at the last item, with no blank line after it.
  PurchaseOrder bare = must(get(db(), o.id));
  bare.expected_date.reset();
  bare.note.clear();
  EXPECT_EQ(message_text(bare, "  محل النور "),
            "أمر شراء رقم 1 من محل النور\n\n- 12 × شامبو — 400 مل\n- 3 × صابون");

  // A supplier without a phone number: the send is refused and the order must remain a draft.
  in.supplier_id = shop.add_supplier("بدون رقم");
  const PurchaseOrder silent = must(save(db(), std::nullopt, shop.admin(), in, today));
  auto r = send_whatsapp(db(), shop.admin(), silent.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(error::user_message(r.error()),
            "المورد ده ملوش رقم تليفون. اكتبه في صفحة المورد الأول.");
  EXPECT_EQ(must(get(db(), silent.id)).status, "draft");
}

TEST_F(PurchaseOrders, CancelListAndTheClosedStates) {
  const PurchaseOrder a = must(save(db(), std::nullopt, shop.admin(), order(), today));
  const PurchaseOrder b = must(save(db(), std::nullopt, shop.admin(), order(), today));
  EXPECT_EQ(must(cancel(db(), shop.admin(), a.id)).status, "cancelled");
  // Cancelling twice is accepted, and the count of two below shows that the repeat is recorded as
  // well.
  EXPECT_EQ(must(cancel(db(), shop.admin(), a.id)).status, "cancelled");
  EXPECT_EQ(audits("purchase_order.cancel"), 2);
  auto r = save(db(), a.id, shop.admin(), order(), today);
  ASSERT_FALSE(r);
  EXPECT_EQ(error::user_message(r.error()), "أمر الشراء ده اتاستلم أو اتلغى، مينفعش يتعدّل.");

  // The status is written directly, which reaches the received state without building a purchase
  // invoice.
  ASSERT_TRUE(db().exec("UPDATE purchase_orders SET status = 'received' WHERE id = ?1", b.id));
  r = cancel(db(), shop.admin(), b.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(error::user_message(r.error()), "أمر الشراء ده اتاستلم خلاص.");

  const auto all = must(list(db(), shop.admin(), ""));
  ASSERT_EQ(all.size(), 2u);
  // The later order comes first. Lists carry the total but not the lines, because the total comes
  // from the query itself.
  EXPECT_EQ(all[0].id, b.id);
  EXPECT_TRUE(all[0].lines.empty());
  EXPECT_EQ(all[0].total, b.total);
  const auto cancelled = must(list(db(), shop.admin(), "cancelled"));
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].id, a.id);

  auto missing = get_checked(db(), shop.admin(), 999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(error::user_message(missing.error()), "أمر الشراء ده مش موجود.");
  const Actor clerk = shop.clerk();
  // The clerk's refusal must be about permission even for an order that exists and is already
  // cancelled, so the right is checked before anything else.
  EXPECT_TRUE(testing::refused(list(db(), clerk, "")).is(ErrorKind::PermissionDenied));
  EXPECT_TRUE(testing::refused(cancel(db(), clerk, a.id)).is(ErrorKind::PermissionDenied));
  EXPECT_TRUE(testing::refused(send_whatsapp(db(), clerk, a.id)).is(ErrorKind::PermissionDenied));
}

}  // namespace
}  // namespace tarvo::purchase_orders
