#include "core/catalog/products.h"

#include <set>

#include <gtest/gtest.h>

#include "core/shop/settings.h"
#include "core/store/migrations.h"
#include "testing/shop.h"

namespace tarvo {
namespace products_test {

using products::ProductFilter;
using products::ProductListQuery;
using testing::Shop;
using testing::VariantFields;

constexpr time::Date kToday{std::chrono::year(2026), std::chrono::month(3), std::chrono::day(10)};

std::int64_t count(Shop& shop, const std::string& sql) {
  return shop.db().one<std::int64_t>(sql).value().value_or(-1);
}

TEST(ProductsGet, VariantsActiveFirstThenShadeSizeId) {
  Shop shop;
  auto a = shop.variant({.product = "روج", .shade = "ب"});
  auto pid = shop.product_of(a);
  auto stopped = shop.variant({.product_id = pid, .shade = "أ", .active = false});
  auto b = shop.variant({.product_id = pid, .shade = "أ", .size = "2"});
  auto c = shop.variant({.product_id = pid, .shade = "أ", .size = "1"});
  auto d = products::get(shop.db(), pid);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->category_id);
  EXPECT_FALSE(d->category_name);
  EXPECT_FALSE(d->brand_name);
  std::vector<std::int64_t> order;
  for (const auto& v : d->variants) order.push_back(v.id);
  EXPECT_EQ(order, (std::vector<std::int64_t>{c, b, a, stopped}));
  EXPECT_FALSE(d->variants.back().active);

  auto missing = products::get(shop.db(), 999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), products::kProductMissing);
  auto no_variant = products::get_variant(shop.db(), 999);
  ASSERT_FALSE(no_variant);
  EXPECT_TRUE(no_variant.error().is(ErrorKind::NotFound));
  EXPECT_EQ(no_variant.error().text(), products::kVariantMissing);
  EXPECT_FALSE(products::get_variant(shop.db(), stopped)->active);
}

TEST(ProductsParseQty, WholeNumbersUpToAMillion) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"", 0},          {"  ", 0},         {"١٢", 12},        {"1,000,000", 1000000},
      {"+5", 5},        {"-0", 0},         {"0007", 7},       {"1000001", std::nullopt},
      {"-1", std::nullopt}, {"2.5", std::nullopt}, {"+", std::nullopt}, {"1.5", std::nullopt},
      {"12a", std::nullopt}, {"99999999999999999999999", std::nullopt},
      // A comma only between groups of three digits, as the money readers
      // take it ("5,5" was read as 55).
      {"1,500", 1500},  {"١٬٥٠٠", 1500},  {"+1,500", 1500},  {"999,999", 999999},
      {"1,50", std::nullopt},  {"5,5", std::nullopt},  {"1,5,0", std::nullopt},
      {"12,3456", std::nullopt}, {",500", std::nullopt}, {"1,500,", std::nullopt},
      {"1,,500", std::nullopt}, {"1234,567", std::nullopt}, {",", std::nullopt},
      {"١٬٥", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = products::parse_qty(c.text, "qty");
    if (c.want) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.want) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      ASSERT_EQ(r.error().fields().size(), 1u);
      EXPECT_EQ(r.error().fields()[0].field, "qty");
      EXPECT_EQ(r.error().fields()[0].message, products::kQtyMessage);
    }
  }
}

TEST(ProductsPriceHistory, OnlyRealChangesNewestFirstAtMostHundred) {
  Shop shop;
  auto owner = shop.owner();
  auto id = shop.variant({.cost = 500, .price = 1000});
  auto v = products::get_variant(shop.db(), id).value();
  ASSERT_TRUE(products::insert_price_history(shop.db(), owner, id, v, 1000, 500, "edit"));
  EXPECT_EQ(count(shop, "SELECT count(*) FROM price_history"), 0);
  ASSERT_TRUE(products::insert_price_history(shop.db(), owner, id, v, 1000, 600, "receive"));
  auto h = products::price_history(shop.db(), id).value();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].old_price, 1000);
  EXPECT_EQ(h[0].new_price, 1000);
  EXPECT_EQ(h[0].new_cost, 600);
  EXPECT_EQ(h[0].user_name, owner.user_name);

  // Same timestamps: the newer row first.
  for (int i = 0; i < 120; ++i)
    ASSERT_TRUE(shop.db().exec(
        "INSERT INTO price_history (variant_id, at, old_price, new_price, old_cost, new_cost, "
        "source, user_name) VALUES (?1, '2030-01-01T00:00:00.000Z', 0, ?2, 0, 0, 'bulk', 'x')",
        id, i));
  h = products::price_history(shop.db(), id).value();
  ASSERT_EQ(h.size(), 100u);
  EXPECT_EQ(h[0].new_price, 119);
  EXPECT_EQ(h[99].new_price, 20);
}

TEST(ProductsSearchText, NameKeyOfTheSevenTexts) {
  EXPECT_EQ(products::search_text_of("روج مات", "", "", "أحمر", "", "TZ-000001", ""),
            "روج مات احمر tz 000001");
  Shop shop;
  auto cat = shop.category("شفايف");
  auto brand = shop.brand("Max");
  auto id = shop.variant({.product = "روج", .category_id = cat, .brand_id = brand,
                          .shade = "وردي", .sku = "A1", .barcode = "5901234123457"});
  EXPECT_EQ(shop.db().one<std::string>("SELECT search_text FROM variants WHERE id = ?1", id)
                .value()
                .value(),
            "روج max شفايف وردي a1 5901234123457");
}

TEST(ProductsList, SearchWordsFiltersAndPaging) {
  Shop shop;
  auto cat = shop.category("شفايف");
  for (char c : std::string("abcdefg"))
    shop.variant({.product = "روج مات", .category_id = cat, .shade = std::string("لون ") + c});
  shop.variant({.product = "روج لامع", .shade = "أحمر"});
  shop.variant({.product = "روج مات", .shade = "مخفي", .active = false});
  shop.variant({.product = "100%_كريم"});

  auto page = [&](ProductListQuery q) { return products::list(shop.db(), q, kToday).value(); };
  EXPECT_EQ(page({}).total, 9);
  EXPECT_EQ(page({.q = "   "}).total, 9);
  EXPECT_EQ(page({.q = "روج"}).total, 8);
  EXPECT_EQ(page({.q = "مات c"}).total, 1);
  EXPECT_EQ(page({.q = "إحمر"}).total, 1);  // hamza forms fold
  EXPECT_EQ(page({.q = "%"}).total, 9);     // never a wildcard
  EXPECT_EQ(page({.q = "_"}).total, 9);
  EXPECT_EQ(page({.q = "100%_"}).total, 1);
  EXPECT_EQ(page({.category_id = cat}).total, 7);
  EXPECT_EQ(page({.filter = ProductFilter::Inactive}).total, 1);

  auto p = page({.q = "مات", .page = 2, .per_page = 3});
  EXPECT_EQ(p.total, 7);
  EXPECT_EQ(p.page, 2u);
  ASSERT_EQ(p.items.size(), 3u);
  EXPECT_EQ(p.items[0].shade, "لون d");
  EXPECT_EQ(page({.per_page = 0}).per_page, 1u);
  EXPECT_EQ(page({.per_page = 1000}).per_page, 500u);
  EXPECT_EQ(page({.page = 0}).page, 1u);
  EXPECT_TRUE(page({.page = 50}).items.empty());
}

// What the plain walk gives a search: the active rows every word (as
// folded) is in, a page of them in the list's order, and their count.
std::pair<std::vector<std::int64_t>, std::int64_t> walked(Shop& shop, const std::vector<std::string>& words,
                                                          std::int64_t per_page, std::int64_t offset) {
  std::string sql = "SELECT v.id FROM variants v JOIN products p ON p.id = v.product_id WHERE v.active = 1";
  for (const auto& w : words) sql += " AND instr(v.search_text, '" + w + "') > 0";
  std::vector<std::int64_t> ids;
  EXPECT_TRUE(shop.db().each(sql + " ORDER BY p.name, v.shade, v.size, v.id LIMIT ?1 OFFSET ?2",
                             [&](const Stmt& st) { ids.push_back(st.i64(0)); }, per_page, offset));
  return {ids, count(shop, "SELECT count(*) FROM (" + sql + ")")};
}

struct SearchCase {
  std::string q;
  std::vector<std::string> words;
};

// Pages 1, 3 and 70 of each key, counted and not, are the plain walk's.
void expect_walks_answer(Shop& shop, const std::vector<SearchCase>& cases, const std::string& when) {
  for (const auto& c : cases) {
    for (std::uint32_t number : {1u, 3u, 70u}) {
      const auto [ids, all] = walked(shop, c.words, 8, (number - 1) * 8);
      for (bool counted : {true, false}) {
        auto page =
            products::list(shop.db(), {.q = c.q, .page = number, .per_page = 8, .count = counted}, kToday).value();
        std::vector<std::int64_t> got;
        for (const auto& r : page.items) got.push_back(r.variant_id);
        EXPECT_EQ(got, ids) << when << ": " << c.q << " page " << number << (counted ? "" : " uncounted");
        if (counted) {
          EXPECT_EQ(page.total, all) << when << ": " << c.q << " page " << number;
        } else {
          EXPECT_FALSE(page.total.has_value()) << when << ": " << c.q << " page " << number;
        }
      }
    }
  }
}

// A search's page holds the rows the list's order (the product's name,
// then shade, size and id) gives its matches, and the total counts them
// all; a search that asks for no count has none. The order holds for
// matches early, late or nowhere in it, for names alike on several
// products, for names whose search keys sort otherwise (letter case), and
// after a product is renamed and a variant moved to another product;
// whichever way a key's matches are found (few trigram candidates sorted,
// or the names holding its rarest letter or pair of letters).
TEST(ProductsList, SearchPagesAreTheListOrderOfItsMatches) {
  Shop shop;
  for (int i = 0; i < 520; ++i)
    shop.variant({.product = "روج " + std::to_string(i % 37), .shade = "لون " + std::to_string(i % 7)});
  for (int i = 0; i < 12; ++i) shop.variant({.product = "كحل", .shade = std::to_string(i)});
  shop.variant({.product = "كحل", .shade = "مخفي", .active = false});
  // Last in the order, and more than a page's worth of a letter no other name holds.
  for (int i = 0; i < 510; ++i)
    shop.variant({.product = "ياسمين " + std::to_string(i % 5), .shade = std::to_string(i % 9)});
  // Binary order puts "Zeta" before "alpha"; their search keys are lower case.
  const std::int64_t zeta = shop.variant({.product = "Zeta رمل"});
  shop.variant({.product = "alpha رمل"});
  for (const char* code : {"6221234567890", "6224567000012", "6229994567123"})
    shop.variant({.product = "صابون", .barcode = code});
  // Every variant's SKU ("sku N"): past the trigram candidates a search sorts.
  ASSERT_GT(count(shop, "SELECT count(*) FROM variants WHERE active = 1"), 1000);
  const std::vector<SearchCase> cases = {
      {"ر", {"ر"}},                 // nearly every row, from the first
      {"روج", {"روج"}},
      {"روج 3", {"روج", "3"}},      // a few
      {"كحل", {"كحل"}},
      {"س", {"س"}},                 // many, all at the end of the order
      {"سم", {"سم"}},               // two letters, all at the end
      {"سر", {"سر"}},               // two letters held apart, never side by side
      {"ياسمين 4 8", {"ياسمين", "4", "8"}},  // a few, late
      {"رمل", {"رمل"}},             // the two whose keys sort otherwise
      {"ZETA  رمل", {"zeta", "رمل"}},
      {"alp", {"alp"}},
      {"sku", {"sku"}},             // every row, a word of three letters
      {"sku 1033", {"sku", "1033"}},
      {"٤٥٦٧", {"4567"}},           // barcode digits, folded
      {"45", {"45"}},
      {"ز", {"ز"}},                 // none
      {"زيتون", {"زيتون"}},
      {"ياسمينياسمينياسمينياسمينياسمين", {"ياسمينياسمينياسمينياسمينياسمين"}},
  };
  expect_walks_answer(shop, cases, "as made");
  EXPECT_EQ(walked(shop, {"س"}, 1, 0).second, 510);

  // A "ياسمين" product renamed to sort first, a "كحل" variant moved onto
  // it, and "Zeta" renamed to sort after "alpha".
  const std::int64_t jasmine = count(shop, "SELECT min(id) FROM products WHERE name LIKE 'ياسمين%'");
  ASSERT_TRUE(shop.db().exec("UPDATE products SET name = 'آس ياسمين' WHERE id = ?1", jasmine));
  const std::int64_t kohl = count(shop, "SELECT product_id FROM variants WHERE shade = '3' AND product_id IN "
                                        "(SELECT id FROM products WHERE name = 'كحل')");
  ASSERT_TRUE(shop.db().exec("UPDATE variants SET product_id = ?1 WHERE product_id = ?2", jasmine, kohl));
  ASSERT_TRUE(shop.db().exec("UPDATE products SET name = 'zeta رمل' WHERE id = ?1", shop.product_of(zeta)));
  for (std::int64_t pid : {jasmine, kohl, shop.product_of(zeta)})
    ASSERT_TRUE(products::refresh_search_text(shop.db(), products::SearchScope::Product, pid));
  expect_walks_answer(shop, cases, "after the renames");
}

// The kept grams, as (gram, product name) pairs.
std::set<std::pair<std::string, std::string>> kept_grams(Shop& shop) {
  std::set<std::pair<std::string, std::string>> out;
  EXPECT_TRUE(shop.db().each("SELECT gram, product_name FROM search_grams",
                             [&](const Stmt& st) { out.emplace(st.text(0), st.text(1)); }));
  return out;
}

// The grams worked out afresh: every letter and pair of letters of a word of
// an active variant's search text, with its product's name.
std::set<std::pair<std::string, std::string>> fresh_grams(Shop& shop) {
  std::set<std::pair<std::string, std::string>> out;
  EXPECT_TRUE(shop.db().each(
      "SELECT v.search_text, p.name FROM variants v JOIN products p ON p.id = v.product_id WHERE v.active = 1",
      [&](const Stmt& st) {
        const std::string text = st.text(0), name = st.text(1);
        std::vector<std::string> letters;
        for (std::size_t i = 0; i <= text.size(); ++i) {
          if (i == text.size() || text[i] == ' ') {
            for (std::size_t k = 0; k < letters.size(); ++k) {
              out.emplace(letters[k], name);
              if (k + 1 < letters.size()) out.emplace(letters[k] + letters[k + 1], name);
            }
            letters.clear();
          } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            letters.emplace_back(1, text[i]);
          } else {
            letters.back() += text[i];
          }
        }
      }));
  return out;
}

// The grams a short word's search reads stay those of the active variants
// through every write of a variant: added, its shade renamed, its product
// renamed, moved to another product, stopped, started again and deleted,
// with two products of one name sharing some of their letters.
TEST(ProductsList, TheSearchGramsStayTheActiveVariantsThroughEveryWrite) {
  Shop shop;
  const std::int64_t red = shop.variant({.product = "كحل", .shade = "أحمر"});
  const std::int64_t blue = shop.variant({.product = "كحل", .shade = "أزرق"});
  const std::int64_t rouge = shop.variant({.product = "روج", .shade = "وردي"});
  const std::vector<SearchCase> cases = {
      {"ز", {"ز"}}, {"زر", {"زر"}}, {"ر", {"ر"}}, {"حمر", {"حمر"}}, {"كحل ق", {"كحل", "ق"}}, {"بني", {"بني"}},
  };
  const auto check = [&](const std::string& when) {
    EXPECT_EQ(kept_grams(shop), fresh_grams(shop)) << when;
    expect_walks_answer(shop, cases, when);
  };
  check("as made");
  EXPECT_TRUE(kept_grams(shop).contains({"زر", "كحل"}));
  // Version 46 fills them from the variants a shop already has.
  ASSERT_TRUE(shop.db().exec_script(
      "DROP TRIGGER search_grams_variant_insert; DROP TRIGGER search_grams_variant_update; "
      "DROP TRIGGER search_grams_variant_delete; DROP TABLE search_grams; DROP TABLE search_positions"));
  for (const auto& m : migrations::all()) {
    if (m.version == 46) {
      ASSERT_TRUE(shop.db().exec_script(m.sql));
    }
  }
  ASSERT_TRUE(migrations::run_open_scripts(shop.db()));
  check("filled by the upgrade");

  ASSERT_TRUE(shop.db().exec("UPDATE variants SET shade = 'بني' WHERE id = ?1", rouge));
  ASSERT_TRUE(products::refresh_search_text(shop.db(), products::SearchScope::Product, shop.product_of(rouge)));
  check("a shade renamed");
  ASSERT_TRUE(shop.db().exec("UPDATE variants SET active = 0 WHERE id = ?1", blue));
  check("a variant stopped");
  EXPECT_FALSE(kept_grams(shop).contains({"ز", "كحل"}));
  EXPECT_TRUE(kept_grams(shop).contains({"ر", "كحل"}));  // "أحمر" still holds it
  ASSERT_TRUE(shop.db().exec("UPDATE variants SET active = 1 WHERE id = ?1", blue));
  check("started again");
  ASSERT_TRUE(shop.db().exec("UPDATE products SET name = 'كحل سائل' WHERE id = ?1", shop.product_of(red)));
  ASSERT_TRUE(products::refresh_search_text(shop.db(), products::SearchScope::Product, shop.product_of(red)));
  check("a product renamed");
  ASSERT_TRUE(shop.db().exec("UPDATE variants SET product_id = ?1 WHERE id = ?2", shop.product_of(red), blue));
  ASSERT_TRUE(products::refresh_search_text(shop.db(), products::SearchScope::Product, shop.product_of(blue)));
  check("a variant moved");
  shop.variant({.product_id = shop.product_of(rouge), .shade = "زهري"});
  check("a variant added");
  ASSERT_TRUE(shop.db().exec("DELETE FROM variants WHERE id = ?1", blue));
  check("a variant deleted");
  ASSERT_TRUE(shop.db().exec("DELETE FROM variants WHERE id = ?1", red));
  check("the last of its name deleted");
  EXPECT_EQ(count(shop, "SELECT count(*) FROM search_grams WHERE product_name LIKE 'كحل%'"), 0);
}

// The plain list's pages read one after another give every active variant
// once, in list order: two products of one name mix by shade, a stopped
// variant is left out, and the last page is short.
TEST(ProductsList, PlainPagesWalkTheCatalogueInOrder) {
  Shop shop;
  auto first = shop.variant({.product = "مسكارا", .shade = "ب"});
  auto second = shop.variant({.product = "مسكارا", .shade = "أ"});
  shop.variant({.product_id = count(shop, "SELECT product_id FROM variants WHERE id = " +
                                              std::to_string(first)),
                .shade = "ج"});
  shop.variant({.product_id = count(shop, "SELECT product_id FROM variants WHERE id = " +
                                              std::to_string(second)),
                .shade = "ب", .size = "كبير"});
  shop.variant({.product = "روج", .shade = "ز"});
  shop.variant({.product = "روج", .shade = "ا", .active = false});
  shop.variant({.product = "كحل"});

  std::vector<std::string> walked;
  std::int64_t total = -1;
  for (std::uint32_t n = 1; n <= 2; ++n) {
    auto p = products::list(shop.db(), {.page = n, .per_page = 4}, kToday).value();
    total = p.total.value_or(-1);
    EXPECT_EQ(p.items.size(), n == 1 ? 4u : 2u) << n;
    for (const auto& r : p.items) walked.push_back(r.product_name + "/" + r.shade + "/" + r.size);
  }
  EXPECT_EQ(total, 6);
  EXPECT_EQ(walked, (std::vector<std::string>{"روج/ز/", "كحل//", "مسكارا/أ/", "مسكارا/ب/",
                                              "مسكارا/ب/كبير", "مسكارا/ج/"}));
}

TEST(ProductsList, NamedFilters) {
  Shop shop;
  auto no_barcode = shop.variant({.product = "a", .price = 100});
  auto low = shop.variant({.product = "b", .barcode = "B1234", .price = 100, .min_stock = 5,
                           .on_hand = 2});
  auto cost_up = shop.variant({.product = "c", .barcode = "C1234", .cost = 700, .price = 100,
                               .price_cost = 500, .on_hand = 3});
  auto never_reviewed = shop.variant({.product = "d", .barcode = "D1234", .cost = 700,
                                      .price = 100, .price_cost = 0, .on_hand = 3});
  auto no_price = shop.variant({.product = "e", .barcode = "E1234", .on_hand = 1,
                                .cost_missing = true});
  auto ids = [&](ProductFilter f) {
    std::vector<std::int64_t> out;
    auto page = products::list(shop.db(), {.filter = f}, kToday).value();
    for (auto& r : page.items) out.push_back(r.variant_id);
    return out;
  };
  EXPECT_EQ(ids(ProductFilter::NoBarcode), (std::vector<std::int64_t>{no_barcode}));
  EXPECT_EQ(ids(ProductFilter::LowStock), (std::vector<std::int64_t>{low}));
  EXPECT_EQ(ids(ProductFilter::OutOfStock), (std::vector<std::int64_t>{no_barcode}));
  EXPECT_EQ(ids(ProductFilter::CostUp), (std::vector<std::int64_t>{cost_up}));
  EXPECT_EQ(ids(ProductFilter::NoPrice), (std::vector<std::int64_t>{no_price}));
  EXPECT_EQ(ids(ProductFilter::CostMissing), (std::vector<std::int64_t>{no_price}));
  (void)never_reviewed;
  for (auto f : {ProductFilter::NoBarcode, ProductFilter::CostUp, ProductFilter::NoPrice})
    EXPECT_EQ(products::parse_filter(products::filter_key(f)), f);
}

TEST(ProductsList, ExpiryFiguresAgainstTodayAndHorizon) {
  Shop shop;
  auto v = shop.variant({.product = "كريم"});
  shop.raw_batch(v, 4, 100, "2026-03-09");  // expired yesterday
  shop.raw_batch(v, 3, 100, "2026-03-10");  // expires today: not expired
  shop.raw_batch(v, 2, 100, "2026-06-30");  // beyond 90 days
  shop.raw_batch(v, 5, 100);                // no expiry
  auto row = products::rows_for_ids(shop.db(), kToday, {v}).value().at(0);
  EXPECT_EQ(row.expired_qty, 4);
  EXPECT_EQ(row.expiring_qty, 3);
  EXPECT_EQ(row.next_expiry, "2026-03-10");

  ASSERT_TRUE(settings::put(shop.db(), "stock.expiry_alert_days", "30,120"));
  row = products::rows_for_ids(shop.db(), kToday, {v}).value().at(0);
  EXPECT_EQ(row.expiring_qty, 5);
  EXPECT_EQ(products::list(shop.db(), {.filter = ProductFilter::Expired}, kToday)->total, 1);
  EXPECT_EQ(products::list(shop.db(), {.filter = ProductFilter::Expiring}, kToday)->total, 1);
}

// The filters start from the batches, so a variant of several batches must
// come once, empty or undated batches and stopped variants never, and the
// pages keep the list's order and its other conditions.
TEST(ProductsList, ExpiryFiltersListEachVariantOnceInListOrder) {
  Shop shop;
  const auto cat = shop.category("عناية");
  auto twice = shop.variant({.product = "كريم", .category_id = cat, .shade = "ب"});
  shop.raw_batch(twice, 2, 100, "2026-01-01");
  shop.raw_batch(twice, 1, 100, "2026-03-01");
  shop.raw_batch(twice, 6, 100, "2026-03-20");  // also expiring
  auto gone = shop.variant({.product = "بلسم"});
  auto empty = shop.raw_batch(gone, 3, 100, "2026-02-01");
  ASSERT_TRUE(shop.db().exec("UPDATE batches SET qty_remaining = 0 WHERE id = ?1", empty));
  shop.raw_batch(gone, 5, 100);  // no date
  auto stopped = shop.variant({.product = "جل", .active = false});
  shop.raw_batch(stopped, 1, 100, "2026-02-01");
  auto first = shop.variant({.product = "كريم", .category_id = cat, .shade = "أ"});
  shop.raw_batch(first, 1, 100, "2026-03-09");
  shop.raw_batch(first, 1, 100, "2026-06-08");  // the horizon's own day
  auto other = shop.variant({.product = "روج"});
  shop.raw_batch(other, 4, 100, "2025-12-31");
  auto later = shop.variant({.product = "مسكارا"});
  shop.raw_batch(later, 4, 100, "2026-03-10");
  shop.raw_batch(later, 4, 100, "2026-06-09");  // past the horizon

  struct Case {
    ProductListQuery query;
    std::vector<std::int64_t> ids;
    std::int64_t total;
  };
  const Case cases[] = {
      {{.filter = ProductFilter::Expired}, {other, first, twice}, 3},
      {{.filter = ProductFilter::Expiring}, {first, twice, later}, 3},
      {{.filter = ProductFilter::Expired, .page = 2, .per_page = 2}, {twice}, 3},
      {{.filter = ProductFilter::Expiring, .page = 3, .per_page = 1}, {later}, 3},
      {{.filter = ProductFilter::Expired, .page = 3, .per_page = 2}, {}, 3},
      {{.category_id = cat, .filter = ProductFilter::Expired}, {first, twice}, 2},
      {{.q = "روج", .filter = ProductFilter::Expired}, {other}, 1},
      {{.q = "مسك", .filter = ProductFilter::Expired}, {}, 0},
      {{.filter = ProductFilter::Inactive}, {stopped}, 1},
  };
  for (const auto& c : cases) {
    auto page = products::list(shop.db(), c.query, kToday).value();
    std::vector<std::int64_t> ids;
    for (const auto& r : page.items) ids.push_back(r.variant_id);
    EXPECT_EQ(ids, c.ids) << c.query.q << " " << products::filter_key(*c.query.filter) << " page "
                          << c.query.page.value_or(1);
    EXPECT_EQ(page.total, c.total) << c.query.q << " " << products::filter_key(*c.query.filter);
  }
  auto row = products::list(shop.db(), {.filter = ProductFilter::Expired}, kToday).value().items.at(2);
  EXPECT_EQ(row.expired_qty, 3);
  EXPECT_EQ(row.expiring_qty, 6);

  // Past 20,000 such batches the list walks the catalogue instead: the same
  // rows, order and counts.
  ASSERT_TRUE(shop.db().exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20001) "
      "INSERT INTO batches (variant_id, qty_received, qty_remaining, cost_piasters, expiry_date, "
      "received_at, source) SELECT ?1, 1, 1, 100, '2026-03-11', '2026-01-01T00:00:00.000Z', "
      "'receive' FROM n", later));
  for (const auto& c : cases) {
    if (c.query.filter != ProductFilter::Expiring) continue;
    auto page = products::list(shop.db(), c.query, kToday).value();
    std::vector<std::int64_t> ids;
    for (const auto& r : page.items) ids.push_back(r.variant_id);
    EXPECT_EQ(ids, c.ids) << "walked, page " << c.query.page.value_or(1);
    EXPECT_EQ(page.total, c.total) << "walked";
  }
}

TEST(ProductsRowsForIds, OrderOfFirstAppearance) {
  Shop shop;
  auto three = shop.variant({.product = "x"});
  shop.variant({.product = "y"});
  auto seven = shop.variant({.product = "z", .active = false});
  auto rows = products::rows_for_ids(shop.db(), kToday, {seven, three, seven, 99}).value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].variant_id, seven);
  EXPECT_FALSE(rows[0].active);
  EXPECT_EQ(rows[1].variant_id, three);
  EXPECT_TRUE(products::rows_for_ids(shop.db(), kToday, {}).value().empty());
}

TEST(ProductsLookup, BarcodeFirstThenSkuAnyCase) {
  Shop shop;
  auto scanned = shop.variant({.product = "a", .barcode = "5901234123457"});
  auto by_sku = shop.variant({.product = "b", .sku = "Ab-12"});
  auto clash = shop.variant({.product = "c", .sku = "ZZ-1"});
  auto barcode_of_clash = shop.variant({.product = "d", .barcode = "zz-1"});
  shop.variant({.product = "e", .barcode = "STOP1", .active = false});
  auto find = [&](std::string_view code) -> std::optional<std::int64_t> {
    auto r = products::lookup_code(shop.db(), code, kToday).value();
    if (!r) return std::nullopt;
    return r->variant_id;
  };
  EXPECT_EQ(find("590 1234 123457"), scanned);
  EXPECT_EQ(find("٥٩٠١٢٣٤١٢٣٤٥٧"), scanned);
  EXPECT_EQ(find("aB-12"), by_sku);
  EXPECT_EQ(find("zz-1"), barcode_of_clash);
  EXPECT_EQ(find("ZZ-1"), clash);
  EXPECT_EQ(find("STOP1"), std::nullopt);
  EXPECT_EQ(find("  "), std::nullopt);
  EXPECT_EQ(find("nothing"), std::nullopt);
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace products_test {

TEST(ProductsSearchIndex, FollowsInsertsRenamesAndDeletes) {
  testing::Shop shop;
  auto owner = shop.owner();
  auto v = shop.variant({.product = "ماسكرا طويلة"});
  auto find = [&](const char* q) {
    return products::list(shop.db(), {.q = q}, kToday).value().total;
  };
  EXPECT_EQ(find("ماسك"), 1);
  EXPECT_EQ(find("طويلة ماس"), 1);
  ASSERT_TRUE(shop.db().exec("UPDATE products SET name = 'كحل'"));
  ASSERT_TRUE(products::refresh_search_text(shop.db(), products::SearchScope::Product,
                                            shop.product_of(v)));
  EXPECT_EQ(find("ماسك"), 0);
  EXPECT_EQ(find("كحل"), 1);
  ASSERT_TRUE(products::delete_variants(shop.db(), owner, {v}));
  EXPECT_EQ(find("كحل"), 0);
  EXPECT_EQ(shop.db().one<std::int64_t>("SELECT count(*) FROM variants_search WHERE "
                                        "variants_search MATCH '\"كحل\"'")
                ->value(),
            0);
}

}  // namespace
}  // namespace tarvo
