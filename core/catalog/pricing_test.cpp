/*
 * Checks price arithmetic on plain values first, then the review and bulk calls against a new Shop
 * per test. Fixture prices and costs are piasters, while typed amounts are pounds or percentages
 * as text, so "12.50" is compared with 1250. Database tests also read price_history and audit_log,
 * since a price change has to leave the right trail as well as the right price.
 */
#include "core/catalog/pricing.h"

#include <gtest/gtest.h>

#include "core/catalog/products.h"
#include "testing/probes.h"
#include "testing/shop.h"

namespace tarvo {
namespace pricing_test {

using pricing::BulkMode;
using pricing::BulkRounding;
using testing::field_messages;
using testing::Shop;

// Each row fixes one rounding decision, including the order of steps: the percentage change is
// rounded to a piaster first, then the resulting price to the step. For 1250 plus 10%, that gives
// 1375, then 1400 or 1500.
TEST(PricingBulkNewPrice, RoundsChangeAndResult) {
  struct Case {
    std::int64_t old_price;
    BulkMode mode;
    std::int64_t value;
    BulkRounding rounding;
    std::int64_t want;
  };
  const Case cases[] = {
      {1250, BulkMode::Percent, 1000, BulkRounding::None, 1375},
      {1250, BulkMode::Percent, 1000, BulkRounding::Pound, 1400},
      {1250, BulkMode::Percent, 1000, BulkRounding::FivePounds, 1500},
      {10, BulkMode::Percent, -500, BulkRounding::None, 9},  // -0.005 away from zero
      {1995, BulkMode::Percent, 1000, BulkRounding::None, 2195},
      {1995, BulkMode::Percent, 1000, BulkRounding::Pound, 2200},
      {1000, BulkMode::Fixed, -250, BulkRounding::FivePounds, 1000},  // 750 is a half
      {30, BulkMode::Fixed, -40, BulkRounding::None, -10},
      {30, BulkMode::Fixed, -40, BulkRounding::Pound, 0},
      {-150, BulkMode::Fixed, 0, BulkRounding::Pound, -200},
      {1370, BulkMode::Fixed, 30, BulkRounding::Pound, 1400},
  };
  for (const auto& c : cases) {
    // Negative results are expected here: this function does not enforce the price range,
    // plan_bulk does.
    auto r = pricing::bulk_new_price(c.old_price, c.mode, c.value, c.rounding);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.want) << c.old_price << " " << c.value;
  }
}

// The sum passes the 64-bit limit by 90, so it must come back as an error instead of a wrapped
// negative price.
TEST(PricingBulkNewPrice, OverflowIsAnError) {
  auto r = pricing::bulk_new_price(INT64_MAX - 10, BulkMode::Fixed, 100, BulkRounding::None);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Internal));
}

// Covers the ordinary markup, the rounding to 50, a missing price, a cost above the price and a
// missing old cost. In the fourth row, 1200 * 1000 / 800 gives 1500 while the new margin is (1000
// - 1200) / 1000, or -2000 basis points.
TEST(PricingReviewFigures, MarginsAndSuggestion) {
  struct Case {
    std::int64_t price, old_cost, new_cost;
    std::int64_t margin_old, margin_new, suggested;
  };
  const Case cases[] = {
      {1000, 600, 750, 4000, 2500, 1250},
      {5000, 4000, 4500, 2000, 1000, 5650},
      {0, 200, 300, 0, 0, 300},
      {1000, 800, 1200, 2000, -2000, 1500},
      {1000, 0, 1200, 10000, -2000, 1200},
  };
  for (const auto& c : cases) {
    pricing::PriceReviewRow row;
    row.price = c.price;
    row.old_cost = c.old_cost;
    row.new_cost = c.new_cost;
    pricing::compute_review_figures(row);
    EXPECT_EQ(row.margin_old_bps, c.margin_old) << c.price;
    EXPECT_EQ(row.margin_new_bps, c.margin_new) << c.price;
    EXPECT_EQ(row.suggested, c.suggested) << c.price;
  }
}

TEST(PricingModeTexts, RoundTrip) {
  EXPECT_EQ(pricing::bulk_mode_json(BulkMode::Fixed), "fixed");
  EXPECT_EQ(pricing::bulk_mode_json(BulkMode::Percent), "percent");
  for (auto r : {BulkRounding::None, BulkRounding::Pound, BulkRounding::FivePounds})
    EXPECT_EQ(pricing::parse_rounding(pricing::rounding_json(r)), r);
  // Parsing is case-sensitive.
  EXPECT_FALSE(pricing::parse_bulk_mode("Percent"));
}

// Gives -1 when the query yields no value, which no count can equal, so such a query fails the
// comparison.
std::int64_t count(Shop& shop, const char* sql) {
  return shop.db().one<std::int64_t>(sql).value().value_or(-1);
}

// Each of the three other variants fails a different term of the review condition: no reference
// cost, inactive, and a cost below its reference.
TEST(PricingReview, ListsOnlyRisenCosts) {
  Shop shop;
  shop.variant({.product = "ب", .cost = 750, .price = 1000, .price_cost = 600});
  shop.variant({.product = "أ", .cost = 500, .price = 1000, .price_cost = 0});   // never listed
  shop.variant({.product = "ج", .cost = 900, .price = 1000, .price_cost = 600, .active = false});
  shop.variant({.product = "د", .cost = 500, .price = 1000, .price_cost = 600});  // cost fell

  auto list = pricing::review_list(shop.db());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].product_name, "ب");
  // 750 * 1000 / 600 keeps the markup the price had over its old cost.
  EXPECT_EQ((*list)[0].suggested, 1250);
  EXPECT_EQ(pricing::review_count(shop.db()).value(), 1);
}

// Three identical variants take the three ways out of the review: keeping the price, saving the
// same price again, and saving a higher one.
TEST(PricingReview, KeepAndSetClearTheReview) {
  Shop shop;
  auto owner = shop.owner();
  auto kept = shop.variant({.cost = 750, .price = 1000, .price_cost = 600});
  auto same = shop.variant({.cost = 750, .price = 1000, .price_cost = 600});
  auto raised = shop.variant({.cost = 750, .price = 1000, .price_cost = 600});
  ASSERT_EQ(pricing::review_count(shop.db()).value(), 3);

  ASSERT_TRUE(pricing::keep_price(shop.db(), owner, kept));
  ASSERT_TRUE(pricing::set_price(shop.db(), owner, same, "10"));
  ASSERT_TRUE(pricing::set_price(shop.db(), owner, raised, "12.50"));
  EXPECT_EQ(pricing::review_count(shop.db()).value(), 0);

  auto v = products::get_variant(shop.db(), kept).value();
  EXPECT_EQ(v.price_piasters, 1000);
  // The raised price alone leaves a history row; keeping a price or retyping 10 pounds over 1000
  // piasters adds none.
  EXPECT_EQ(count(shop, "SELECT count(*) FROM price_history"), 1);
  auto h = products::price_history(shop.db(), raised).value();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].old_price, 1000);
  EXPECT_EQ(h[0].new_price, 1250);
  EXPECT_EQ(h[0].source, "edit");
  // Both set_price calls are audited, including the one that left the price as it was.
  EXPECT_EQ(count(shop, "SELECT count(*) FROM audit_log WHERE action = 'price.review'"), 2);
  EXPECT_EQ(count(shop, "SELECT count(*) FROM audit_log WHERE action = 'price.review_kept'"), 1);
}

TEST(PricingReview, BadPriceIsAFieldErrorAndChangesNothing) {
  Shop shop;
  auto owner = shop.owner();
  auto v = shop.variant({.cost = 750, .price = 1000, .price_cost = 600});
  // Covers a negative amount, one above the 1,000,000 pound ceiling, text that is no number, and
  // an empty field.
  for (const char* typed : {"-5", "2000000", "abc", ""}) {
    auto r = pricing::set_price(shop.db(), owner, v, typed);
    ASSERT_FALSE(r) << typed;
    ASSERT_TRUE(r.error().is(ErrorKind::Validation)) << typed;
    EXPECT_EQ(r.error().fields()[0].field, "price");
  }
  EXPECT_EQ(products::get_variant(shop.db(), v)->price_piasters, 1000);
  // The price is valid here, so the call gets as far as the variant lookup and fails with its
  // message instead of a field error.
  auto missing = pricing::set_price(shop.db(), owner, 999, "5");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), products::kVariantMissing);
}

// Sets the category filter alone; passing {} leaves the input with no filter, and tests that need
// another one set it on the result.
pricing::BulkPriceInput bulk(BulkMode mode, std::string amount, BulkRounding rounding,
                             std::optional<std::int64_t> category) {
  pricing::BulkPriceInput in;
  in.mode = mode;
  in.amount = std::move(amount);
  in.rounding = rounding;
  in.category_id = category;
  return in;
}

TEST(PricingBulk, InputChecksAreCollected) {
  Shop shop;
  // Two mistakes in one input, a missing filter and a zero amount, must both be reported, in this
  // order.
  auto r = pricing::plan_bulk(shop.db(), bulk(BulkMode::Percent, "0", BulkRounding::None, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(field_messages(r.error()),
            (std::vector<std::string>{
                "category_id: اختار فئة أو ماركة أو مورد عشان تحدد الأصناف اللي هتتغير.",
                "amount: اكتب النسبة، مثلًا 10 للزيادة أو -5 للتخفيض."}));

  auto cat = shop.category("روج");
  shop.variant({.category_id = cat, .price = 1000});
  struct Case {
    BulkMode mode;
    const char* amount;
    bool ok;
  };
  // Both percentage limits are inclusive, and a hundredth of a percent beyond either is refused. A
  // third decimal does not parse as an amount.
  const Case cases[] = {
      {BulkMode::Percent, "-90", true},   {BulkMode::Percent, "-90.01", false},
      {BulkMode::Percent, "500", true},   {BulkMode::Percent, "500.01", false},
      {BulkMode::Fixed, "0", false},      {BulkMode::Fixed, "1.234", false},
      {BulkMode::Fixed, "-2.50", true},
  };
  for (const auto& c : cases) {
    // The one variant costs 1000 piasters, so the accepted changes keep it within the allowed
    // prices (100, 6000 and 750) and the outcome depends on the amount alone.
    auto p = pricing::plan_bulk(shop.db(), bulk(c.mode, c.amount, BulkRounding::None, cat));
    EXPECT_EQ(p.has_value(), c.ok) << c.amount;
    if (!p) {
      EXPECT_EQ(p.error().fields()[0].field, "amount");
    }
  }
}

TEST(PricingBulk, RefusesNegativeAndOverCeilingPrices) {
  Shop shop;
  auto cat = shop.category("روج");
  shop.variant({.category_id = cat, .price = 30});
  auto neg = pricing::plan_bulk(shop.db(), bulk(BulkMode::Fixed, "-0.40", BulkRounding::None, cat));
  ASSERT_FALSE(neg);
  EXPECT_EQ(field_messages(neg.error()),
            (std::vector<std::string>{
                "amount: التغيير ده هيخلّي سعر 1 صنف بالسالب. قلّل التخفيض."}));
  // The same cut passes with rounding: -10 piasters rounds to 0, and the sign is tested on the
  // rounded price.
  auto rounded =
      pricing::plan_bulk(shop.db(), bulk(BulkMode::Fixed, "-0.40", BulkRounding::Pound, cat));
  ASSERT_TRUE(rounded);
  EXPECT_EQ(rounded->rows[0].new_price, 0);

  auto big = shop.category("غالي");
  shop.variant({.category_id = big, .price = 90'000'000});
  // 90,000,000 piasters plus 20% is 108,000,000, over the ceiling of 100,000,000.
  auto high = pricing::plan_bulk(shop.db(), bulk(BulkMode::Percent, "20", BulkRounding::None, big));
  ASSERT_FALSE(high);
  EXPECT_EQ(high.error().fields()[0].field, "amount");
  auto owner = shop.owner();
  // Applying must refuse what the plan refuses, and the price read next shows that nothing was
  // written.
  ASSERT_FALSE(pricing::bulk_apply(shop.db(), owner,
                                   bulk(BulkMode::Percent, "20", BulkRounding::None, big)));
  EXPECT_EQ(count(shop, "SELECT max(price_piasters) FROM variants"), 90'000'000);
}

TEST(PricingBulk, FiltersCombineAndEmptySelectionIsRefused) {
  Shop shop;
  auto cat = shop.category("روج");
  auto brand = shop.brand("ماكس");
  auto both = shop.variant({.category_id = cat, .brand_id = brand, .price = 1000});
  shop.variant({.category_id = cat, .price = 1000});
  shop.variant({.brand_id = brand, .price = 1000});
  auto in = bulk(BulkMode::Percent, "10", BulkRounding::None, cat);
  // With both filters set, a variant must match the two of them; those with just the category or
  // just the brand drop out.
  in.brand_id = brand;
  auto p = pricing::plan_bulk(shop.db(), in);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->rows.size(), 1u);
  EXPECT_EQ(p->rows[0].variant_id, both);

  auto none = shop.category("فاضية");
  // The category exists but holds no variants, so the refusal lands on the filter field, not on
  // the amount.
  auto empty = pricing::plan_bulk(shop.db(), bulk(BulkMode::Percent, "10", BulkRounding::None, none));
  ASSERT_FALSE(empty);
  EXPECT_EQ(field_messages(empty.error()),
            (std::vector<std::string>{"category_id: مفيش أصناف في الاختيار ده."}));
}

TEST(PricingBulk, ApplyWritesOnlyChangedRows) {
  Shop shop;
  auto owner = shop.owner();
  auto cat = shop.category("روج");
  auto moves = shop.variant({.product = "أ", .category_id = cat, .cost = 500, .price = 1250,
                             .price_cost = 400});
  auto stays = shop.variant({.product = "ب", .category_id = cat, .price = 1400});
  // Adding 30 piasters and rounding to a pound moves 1250 to 1280 and then 1300, while 1400 goes
  // to 1430 and back to 1400. One selected variant therefore changes and the other does not.
  auto in = bulk(BulkMode::Fixed, "0.30", BulkRounding::Pound, cat);

  auto preview = pricing::bulk_preview(shop.db(), owner, in);
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->rows.size(), 2u);
  EXPECT_EQ(preview->changed, 1);
  EXPECT_EQ(preview->rows[1].new_price, 1400);
  // A preview leaves no audit entry.
  EXPECT_EQ(count(shop, "SELECT count(*) FROM audit_log"), 0);

  auto changed = pricing::bulk_apply(shop.db(), owner, in);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 1);
  auto v = products::get_variant(shop.db(), moves).value();
  EXPECT_EQ(v.price_piasters, 1300);
  // The reference cost moves from 400 to the current cost of 500, so the bulk change also settles
  // the review for this variant.
  EXPECT_EQ(count(shop, "SELECT price_cost_piasters FROM variants WHERE id = 1"), 500);
  EXPECT_EQ(products::price_history(shop.db(), stays)->size(), 0u);
  auto h = products::price_history(shop.db(), moves).value();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].source, "bulk");
  // Both cost columns hold the current cost, not the old reference of 400, because a bulk change
  // leaves costs alone.
  EXPECT_EQ(h[0].old_cost, 500);
  EXPECT_EQ(h[0].new_cost, 500);
  auto details = shop.db().one<std::string>(
      "SELECT details FROM audit_log WHERE action = 'price.bulk'");
  ASSERT_TRUE(details && *details);
  // Compares the stored text exactly. The keys are in alphabetical order because nlohmann::json
  // sorts object keys by default, so a new detail key changes this string.
  EXPECT_EQ(**details,
            "{\"amount\":\"0.30\",\"brand_id\":null,\"category_id\":" + std::to_string(cat) +
                ",\"changed\":1,\"mode\":\"fixed\",\"rounding\":\"pound\"}");

  auto cashier = shop.cashier("منى");
  // Even the preview, which writes nothing, requires the permission to edit prices.
  auto denied = pricing::bulk_preview(shop.db(), cashier, in);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().is(ErrorKind::PermissionDenied));
}

}  // namespace
}  // namespace tarvo
