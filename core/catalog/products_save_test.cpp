/*
 * Drives products::save the way the product form does, for new products (no id) and existing ones.
 * Tests build text inputs with line and form, or turn a stored variant back into input with
 * edit_of, then change the fields under test. A refused save is judged by its field names, which
 * carry the line's zero-based index, and by its messages. An accepted one is judged by the
 * returned product and by the rows it leaves in the audit log, price history, batches and
 * settings. Several tests also confirm that a refused save leaves nothing behind.
 */
#include <gtest/gtest.h>

#include "core/catalog/products.h"
#include "core/shop/settings.h"
#include "testing/expect.h"
#include "testing/probes.h"
#include "testing/shop.h"

namespace tarvo {
namespace products_save_test {

using products::ProductInput;
using products::VariantInput;
using testing::field_names;
using testing::Shop;

// Also used to read a single integer column. No row or a NULL comes back as -1, which none of the
// expected values equals.
std::int64_t count(Shop& shop, const std::string& sql) {
  return shop.db().one<std::int64_t>(sql).value().value_or(-1);
}

// The price has a default because an empty one is refused, so a test that isn't about prices gets
// a valid line. The SKU, barcode and cost stay as VariantInput sets them.
VariantInput line(std::string shade, std::string price = "10") {
  VariantInput l;
  l.shade = std::move(shade);
  l.price = std::move(price);
  return l;
}

ProductInput form(std::vector<VariantInput> lines, std::string name = "روج مات") {
  ProductInput in;
  in.name = std::move(name);
  in.variants = std::move(lines);
  return in;
}

std::string message_of(const CoreError& e, std::string_view field) {
  for (const auto& f : e.fields())
    if (f.field == field) return f.message;
  return "<none>";
}

// An existing line as the form sends it back.
VariantInput edit_of(const products::Variant& v) {
  // The wholesale price, minimum stock and the two flags are not carried over; a test that needs
  // them sets them itself.
  VariantInput l;
  l.id = v.id;
  l.shade = v.shade;
  l.size = v.size;
  l.sku = v.sku;
  l.barcode = v.barcode.value_or("");
  // Division drops the remainder, so 1250 piasters would come back as "12" and count as a price
  // change. Variants passed through here need amounts in whole hundreds. The cost is filled in
  // even when cost_missing is set, so a test about an untyped cost has to empty it.
  l.cost = std::to_string(v.cost_piasters / 100);
  l.price = std::to_string(v.price_piasters / 100);
  return l;
}

TEST(ProductSave, CreatesWithGeneratedSkuAuditAndSearchText) {
  Shop shop;
  auto owner = shop.owner();
  auto a = line("أحمر", "12.50");
  a.cost = "8";
  a.generate_barcode = true;
  // No id means create. The second line has neither cost nor SKU, so it shows the defaults beside
  // the fully filled first line.
  auto saved = products::save(shop.db(), owner, std::nullopt, form({a, line("بني")}));
  ASSERT_TRUE(saved) << error::diagnostic(saved.error());
  ASSERT_EQ(saved->variants.size(), 2u);
  const auto& red = saved->variants[0];  // أ sorts before ب
  const auto& brown = saved->variants[1];
  EXPECT_EQ(red.shade, "أحمر");
  EXPECT_EQ(red.sku, "TZ-000001");
  EXPECT_EQ(red.barcode, "2000000000015");
  EXPECT_TRUE(red.barcode_internal);
  EXPECT_EQ(red.cost_piasters, 800);
  EXPECT_FALSE(red.cost_missing);
  EXPECT_EQ(brown.sku, "TZ-000002");
  EXPECT_TRUE(brown.cost_missing);  // no cost typed
  EXPECT_EQ(brown.cost_piasters, 800);  // the product's highest active cost
  // First prices are not changes, so creating a product writes no history.
  EXPECT_EQ(count(shop, "SELECT count(*) FROM price_history"), 0);
  // The cost at the time the price was set is stored with the variant, here the 8 typed on the
  // line as 800 piasters.
  EXPECT_EQ(count(shop, "SELECT price_cost_piasters FROM variants WHERE sku = 'TZ-000001'"), 800);
  // The stored text is folded for searching: the hamza in the shade is dropped, the SKU is lower
  // case and its hyphen becomes a space. The generated barcode has to be in it too.
  EXPECT_EQ(shop.db().one<std::string>("SELECT search_text FROM variants WHERE sku = 'TZ-000001'")
                ->value(),
            "روج مات احمر tz 000001 2000000000015");
  auto details = shop.db().one<std::string>(
      "SELECT details FROM audit_log WHERE action = 'product.create'");
  ASSERT_TRUE(details && *details);
  // Compared as exact text, so the order of the keys and of the lines matters as well as their
  // values.
  EXPECT_EQ(**details, "{\"name\":\"روج مات\",\"variants\":[{\"created\":true,\"variant\":" +
                           std::to_string(red.id) + "},{\"created\":true,\"variant\":" +
                           std::to_string(brown.id) + "}]}");
}

TEST(ProductSave, ProductFieldChecks) {
  Shop shop;
  auto owner = shop.owner();
  // A name of spaces alone counts as empty.
  auto blank = products::save(shop.db(), owner, std::nullopt, form({line("")}, "   "));
  ASSERT_FALSE(blank);
  EXPECT_EQ(message_of(blank.error(), "name"), "اكتب اسم المنتج، مثلًا: روج مات.");

  std::string n120;
  // This letter takes two bytes in UTF-8, so the 120 letters are 240 bytes. That they are accepted
  // and 121 are not shows that the limit counts characters.
  for (int i = 0; i < 120; ++i) n120 += "ب";
  EXPECT_TRUE(products::save(shop.db(), owner, std::nullopt, form({line("")}, n120)));
  auto too_long = products::save(shop.db(), owner, std::nullopt, form({line("")}, n120 + "ب"));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(field_names(too_long.error()), (std::vector<std::string>{"name"}));

  auto in = form({line("")});
  // Neither id exists in a new shop. All three faults have to come back from one save, in the
  // order listed below.
  in.category_id = 77;
  in.brand_id = 78;
  in.notes = std::string(501, 'x');
  auto refs = products::save(shop.db(), owner, std::nullopt, in);
  ASSERT_FALSE(refs);
  EXPECT_EQ(field_names(refs.error()), (std::vector<std::string>{"category_id", "brand_id", "notes"}));
}

TEST(ProductSave, LineChecksAreCollectedInOrder) {
  Shop shop;
  auto owner = shop.owner();
  // Holds the SKU and barcode that a later line collides with, and is the one product still
  // counted at the end.
  shop.variant({.sku = "TAKEN-1", .barcode = "5901234123457"});

  // Spelled without the hamza, it folds to the same shade as the first line, so the pair counts as
  // repeated.
  auto dup_pair = line("احمر");
  auto bad_sku = line("x");
  bad_sku.sku = "ab 1";
  auto taken = line("y");
  // Differs from the stored SKU in letter case alone and still counts as taken.
  taken.sku = "taken-1";
  taken.barcode = "5901234123457";
  // Four bad amounts on one line: an empty price, a cost that isn't a number, a negative wholesale
  // price and a fractional minimum stock. Each gets its own error.
  auto money = line("z", "");
  money.cost = "abc";
  money.wholesale = "-1";
  money.min_stock = "2.5";
  auto arabic_sku = line("w");
  // Arabic letters are refused in a SKU, although Arabic digits are accepted and converted.
  arabic_sku.sku = "كود";
  auto r = products::save(shop.db(), owner, std::nullopt,
                          form({line("أحمر"), dup_pair, bad_sku, taken, money, arabic_sku}));
  ASSERT_FALSE(r);
  EXPECT_EQ(field_names(r.error()),
            (std::vector<std::string>{"variants.1.shade", "variants.2.sku", "variants.3.sku",
                                      "variants.3.barcode", "variants.4.cost", "variants.4.price",
                                      "variants.4.wholesale", "variants.4.min_stock",
                                      "variants.5.sku"}));
  EXPECT_EQ(message_of(r.error(), "variants.1.shade"),
            "نفس اللون والمقاس متكررين في السطر 1. غيّر واحد منهم.");
  EXPECT_EQ(message_of(r.error(), "variants.3.sku"),
            "الكود ده مستخدم في صنف تاني. اكتب كود مختلف أو سيبه فاضي والبرنامج يعمله.");
  EXPECT_EQ(count(shop, "SELECT count(*) FROM products"), 1);
}

TEST(ProductSave, RepeatedCodesAndEmptyPairs) {
  Shop shop;
  auto owner = shop.owner();
  auto a = line("");
  a.sku = "ab-1";
  a.barcode = "ABCD1";
  auto b = line("");
  // Two lines with both shade and size empty are a repeated pair too; empty values are not exempt.
  b.size = "";
  b.sku = "AB-1";
  b.barcode = "ABCD1";
  auto r = products::save(shop.db(), owner, std::nullopt, form({a, b}));
  ASSERT_FALSE(r);
  EXPECT_EQ(field_names(r.error()), (std::vector<std::string>{"variants.1.shade", "variants.1.sku",
                                                         "variants.1.barcode"}));
  EXPECT_EQ(message_of(r.error(), "variants.1.sku"), "الكود ده متكرر في السطر 1.");
  EXPECT_EQ(message_of(r.error(), "variants.1.barcode"), "الباركود ده متكرر في السطر 1.");
}

TEST(ProductSave, AllLinesRemovedIsRefusedButLinesStillChecked) {
  Shop shop;
  auto owner = shop.owner();
  auto gone = line("a");
  // A new product has no variant 5, so the id is wrong as well. The form-wide error that no line
  // is left comes first, and it doesn't cut the line checks short.
  gone.remove = true;
  gone.id = 5;
  auto r = products::save(shop.db(), owner, std::nullopt, form({gone}));
  ASSERT_FALSE(r);
  EXPECT_EQ(field_names(r.error()), (std::vector<std::string>{"variants", "variants.0.id"}));
}

TEST(ProductSave, GeneratedCodesSkipCodesTypedOnOtherLines) {
  Shop shop;
  auto owner = shop.owner();
  auto first = line("a");
  first.generate_barcode = true;  // would take TZ-000001 and 2000000000015
  auto second = line("b");
  // The typed codes belong to a later line, so they must be known before the first line is given
  // its own. Both first numbers are then passed over. For number 2 the check digit is 2, since 2*1
  // + 2*3 = 8.
  second.sku = "tz-000001";
  second.barcode = "2000000000015";
  auto saved = products::save(shop.db(), owner, std::nullopt, form({first, second}));
  ASSERT_TRUE(saved) << error::diagnostic(saved.error());
  const auto& a = saved->variants[0];
  EXPECT_EQ(a.sku, "TZ-000002");
  EXPECT_EQ(a.barcode, "2000000000022");
  EXPECT_EQ(saved->variants[1].sku, "tz-000001");
  // A typed barcode stays marked as typed even when it looks just like a generated one.
  EXPECT_FALSE(saved->variants[1].barcode_internal);
}

TEST(ProductSave, SkuDigitsMadeLatinAndExistingLineKeepsItsSku) {
  Shop shop;
  auto owner = shop.owner();
  auto a = line("a");
  // The Arabic digits are stored as Latin ones, giving AB-12.
  a.sku = "AB-١٢";
  auto saved = products::save(shop.db(), owner, std::nullopt, form({a})).value();
  EXPECT_EQ(saved.variants[0].sku, "AB-12");
  auto edit = edit_of(saved.variants[0]);
  // On an existing line an empty SKU means keep the old one; a new one is generated for new lines.
  // The changed shade proves that the save went through.
  edit.sku = "";
  edit.shade = "b";
  auto again = products::save(shop.db(), owner, saved.id, form({edit}));
  ASSERT_TRUE(again) << error::diagnostic(again.error());
  EXPECT_EQ(again->variants[0].sku, "AB-12");
  EXPECT_EQ(again->variants[0].shade, "b");
}

TEST(ProductSave, RemovingALineStopsOrRefusesByStock) {
  Shop shop;
  auto owner = shop.owner();
  auto keep = shop.variant({.product = "p", .shade = "k", .price = 1000});
  auto pid = shop.product_of(keep);
  auto held = shop.variant({.product_id = pid, .shade = "h", .price = 1000, .on_hand = 3});
  // Negative stock doesn't block removal, while the 3 pieces of the variant above do.
  auto empty = shop.variant({.product_id = pid, .shade = "e", .price = 1000, .on_hand = -2});
  auto kept = edit_of(products::get_variant(shop.db(), keep).value());
  // A removal needs just the id and the flag. The empty price isn't reported, though on a kept
  // line it would be.
  VariantInput rm_held;
  rm_held.id = held;
  rm_held.remove = true;
  auto r = products::save(shop.db(), owner, pid, form({kept, rm_held}));
  ASSERT_FALSE(r);
  EXPECT_EQ(message_of(r.error(), "variants.1.remove"),
            "مش هينفع تشيل النوع ده وفيه 3 قطعة في المخزون. اعمل تسوية للمخزون الأول.");

  VariantInput rm_empty;
  rm_empty.id = empty;
  rm_empty.remove = true;
  // held is not in this form at all, and the save still passes although its removal was refused
  // just before. Leaving a line out is therefore not the same as removing it.
  auto ok = products::save(shop.db(), owner, pid, form({kept, rm_empty}));
  ASSERT_TRUE(ok) << error::diagnostic(ok.error());
  EXPECT_FALSE(products::get_variant(shop.db(), empty)->active);
  // A removed line is stopped, not deleted, so its row remains.
  EXPECT_EQ(count(shop, "SELECT count(*) FROM variants"), 3);
  auto details = shop.db().one<std::string>(
      "SELECT details FROM audit_log WHERE action = 'product.update'");
  testing::require(details);
  EXPECT_NE(details->value().find("{\"removed\":true,\"variant\":" + std::to_string(empty) + "}"),
            std::string::npos);

  // Another product's variant is not this form's line.
  auto other = shop.variant({.product = "q"});
  auto foreign = edit_of(products::get_variant(shop.db(), other).value());
  auto wrong = products::save(shop.db(), owner, pid, form({kept, foreign}));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(message_of(wrong.error(), "variants.1.id"),
            "النوع ده مش تبع المنتج ده. افتح المنتج من جديد.");
}

TEST(ProductSave, CashierCostIgnoredAndPriceChangesNeedEditPrices) {
  Shop shop;
  // This cashier may manage products but lacks EditPrices, and the rest of the test turns on that
  // difference.
  auto cashier = shop.cashier("منى", {Permission::ManageProducts});
  auto v = shop.variant({.product = "p", .shade = "a", .cost = 500, .price = 1000});
  auto pid = shop.product_of(v);
  auto fresh = line("b");
  // A cost typed by this user is dropped without an error. The new variant takes the product's
  // existing cost of 500 and is marked as missing its cost.
  fresh.cost = "99";
  auto saved = products::save(shop.db(), cashier, pid,
                              form({edit_of(products::get_variant(shop.db(), v).value()), fresh}));
  ASSERT_TRUE(saved) << error::diagnostic(saved.error());
  auto& b = saved->variants[1];
  EXPECT_EQ(b.cost_piasters, 500);
  EXPECT_TRUE(b.cost_missing);

  // The price goes back unchanged, so a new minimum stock and a new product name need no right to
  // edit prices.
  auto min_only = edit_of(products::get_variant(shop.db(), v).value());
  min_only.min_stock = "4";
  EXPECT_TRUE(products::save(shop.db(), cashier, pid, form({min_only, edit_of(b)}, "اسم جديد")));

  // The wholesale price counts as a price for the permission, although it leaves no price history.
  auto wholesale = min_only;
  wholesale.wholesale = "9";
  // The form also carries a new name, so the check of the stored name shows that the refusal undid
  // the whole save.
  auto denied = products::save(shop.db(), cashier, pid, form({wholesale, edit_of(b)}, "تالت"));
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().is(ErrorKind::PermissionDenied));
  EXPECT_EQ(denied.error().permission(), Permission::EditPrices);
  EXPECT_EQ(products::get(shop.db(), pid)->name, "اسم جديد");  // nothing of the save stayed

  auto outsider = shop.cashier("سارة");
  auto no_right = products::save(shop.db(), outsider, pid, form({min_only}));
  ASSERT_FALSE(no_right);
  EXPECT_EQ(no_right.error().permission(), Permission::ManageProducts);
}

TEST(ProductSave, OwnerPriceHistoryAndCostConfirmation) {
  Shop shop;
  auto owner = shop.owner();
  auto v = shop.variant({.product = "p", .cost = 500, .price = 1000, .cost_missing = true});
  auto pid = shop.product_of(v);
  auto batch = shop.raw_batch(v, 2, 500);
  // Marks the batch's cost as provisional, so that the cost confirmed further down is also written
  // to the stock already received.
  ASSERT_TRUE(shop.db().exec("UPDATE batches SET provisional = 1 WHERE id = ?1", batch));

  auto same = edit_of(products::get_variant(shop.db(), v).value());
  same.cost = "";  // no cost typed: nothing to confirm
  ASSERT_TRUE(products::save(shop.db(), owner, pid, form({same})));
  EXPECT_EQ(count(shop, "SELECT count(*) FROM price_history"), 0);
  EXPECT_TRUE(products::get_variant(shop.db(), v)->cost_missing);

  auto wholesale_only = same;
  wholesale_only.wholesale = "8";
  ASSERT_TRUE(products::save(shop.db(), owner, pid, form({wholesale_only})));
  EXPECT_EQ(count(shop, "SELECT count(*) FROM price_history"), 0);

  // Price and cost change in one save and give one history row. Typing the cost also clears
  // cost_missing and moves the provisional batch from 500 to 600.
  auto raised = wholesale_only;
  raised.price = "12";
  raised.cost = "6";
  ASSERT_TRUE(products::save(shop.db(), owner, pid, form({raised})));
  auto h = products::price_history(shop.db(), v).value();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].source, "edit");
  EXPECT_EQ(h[0].old_price, 1000);
  EXPECT_EQ(h[0].new_price, 1200);
  EXPECT_EQ(h[0].new_cost, 600);
  EXPECT_FALSE(products::get_variant(shop.db(), v)->cost_missing);
  EXPECT_EQ(count(shop, "SELECT cost_piasters FROM batches"), 600);
  // The change of batch cost is traced to the product that was saved, not to the variant.
  EXPECT_EQ(shop.db().one<std::string>("SELECT ref FROM batch_cost_changes")->value(),
            "product:" + std::to_string(pid));
}

TEST(ProductSave, GenerateBarcodeKeepsInternalReplacesTyped) {
  Shop shop;
  auto owner = shop.owner();
  // This is also the first code a new counter would produce, so the codes generated for the other
  // two lines have to step past it.
  auto internal = shop.variant({.product = "p", .shade = "a", .barcode = "2000000000015",
                                .barcode_internal = true, .price = 100});
  auto pid = shop.product_of(internal);
  auto typed = shop.variant({.product_id = pid, .shade = "b", .barcode = "ABCD-1", .price = 100});
  auto l1 = edit_of(products::get_variant(shop.db(), internal).value());
  l1.generate_barcode = true;
  auto l2 = edit_of(products::get_variant(shop.db(), typed).value());
  l2.generate_barcode = true;
  auto fresh = line("c");
  fresh.generate_barcode = true;
  // When generation is asked for, a typed barcode is ignored on a new line, just as the stored
  // typed one is replaced on the line before.
  fresh.barcode = "IGNORED1";
  auto saved = products::save(shop.db(), owner, pid, form({l1, l2, fresh}));
  ASSERT_TRUE(saved) << error::diagnostic(saved.error());
  EXPECT_EQ(saved->variants[0].barcode, "2000000000015");
  EXPECT_TRUE(saved->variants[0].barcode_internal);
  EXPECT_TRUE(saved->variants[1].barcode_internal);
  // The length is checked instead of the exact code, which depends on the order in which numbers
  // are handed out.
  EXPECT_EQ(saved->variants[1].barcode->size(), 13u);
  EXPECT_TRUE(saved->variants[2].barcode_internal);
  EXPECT_NE(saved->variants[2].barcode, "IGNORED1");

  // Emptying the field of an existing line removes its barcode.
  auto cleared = edit_of(saved->variants[1]);
  // Unlike an empty SKU, which keeps the old one, an empty barcode is taken as a wish to have
  // none, and the internal mark goes with it.
  cleared.barcode = "";
  auto after = products::save(shop.db(), owner, pid,
                              form({edit_of(saved->variants[0]), cleared, edit_of(saved->variants[2])}));
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->variants[1].barcode);
  EXPECT_FALSE(after->variants[1].barcode_internal);
}

TEST(ProductSave, FailedWriteConsumesNoCounter) {
  Shop shop;
  auto cashier = shop.cashier("منى", {Permission::ManageProducts});
  auto v = shop.variant({.product = "p", .shade = "a", .price = 1000});
  auto pid = shop.product_of(v);
  auto fresh = line("b");
  fresh.generate_barcode = true;
  auto changed = edit_of(products::get_variant(shop.db(), v).value());
  changed.price = "11";
  // The new line comes first and would use up both an SKU and a barcode number; the price change
  // on the second is what this cashier may not make.
  auto r = products::save(shop.db(), cashier, pid, form({fresh, changed}));
  ASSERT_FALSE(r);
  // Neither counter may exist afterwards, otherwise a refused save would leave gaps in the
  // numbering.
  EXPECT_FALSE(settings::get(shop.db(), "sku.next").value());
  EXPECT_FALSE(settings::get(shop.db(), "barcode.next_internal").value());
  EXPECT_EQ(count(shop, "SELECT count(*) FROM variants"), 1);
}

}  // namespace
}  // namespace tarvo
