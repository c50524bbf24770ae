// The catalogue, product and price routes over real HTTP, on a fresh shop
// database: the owner, cashiers with and without rights, and rows made
// through the routes themselves where that is the road a shop takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "core/base/time.h"
#include "core/catalog/products.h"
#include "testing/api_server.h"

namespace tarvo::api {
namespace products_routes_test {

using nlohmann::json;
using testing::ApiServer;
using testing::HttpAnswer;

// The tests compare this refusal in full, so a change of its wording in the domain code must be
// repeated here.
constexpr const char* kDenied = "مش مسموح لك تعمل ده. اطلب من صاحب المحل يعمله أو يديك الصلاحية.";
// Refusals by the body reader are plain text, not the JSON error object of the domain calls, so
// tests compare them with the raw body. Where a literal is appended the prefix is wrapped in
// std::string, since two character pointers cannot be added.
constexpr const char* kData = "Failed to deserialize the JSON body into the target type: ";
constexpr const char* kQuery = "Failed to deserialize query string: ";

// Throws on text that is not JSON, so it suits successful replies and domain errors only; reader
// refusals have to be checked through the raw body.
json body_of(const HttpAnswer& a) { return json::parse(a.body); }
// If the reply has no error object the lookup ends in a null, and turning that into a string
// throws. A test calling this on a success therefore fails instead of comparing with empty text.
std::string message_of(const HttpAnswer& a) { return body_of(a)["error"]["message"]; }
std::string code_of(const HttpAnswer& a) { return body_of(a)["error"]["code"]; }

// Expiry dates are built from today's date so that "expired" and "expiring" stay true on whatever
// day the tests run. Going through sys_days carries over month ends: one day after 31 January is 1
// February.
std::string day_after(int days) {
  auto d = std::chrono::sys_days(time::today()) + std::chrono::days(days);
  return time::format_date(std::chrono::year_month_day(d));
}

// Money is in piasters, so the default price of 1500 is 15.00. Tests fill this with designated
// initialisers, which C++ accepts only in declaration order; moving a field breaks the calls. When
// product_id is set the variant joins that product, and the product name and category given here
// are not used.
struct Row {
  std::string product = "منتج";
  std::string shade;
  std::string size;
  std::string sku;
  // Left empty, the variant has no barcode at all and its row shows null, which is what the
  // no_barcode filter and the barcode generator look for.
  std::optional<std::string> barcode;
  std::int64_t cost = 1000;
  std::int64_t price = 1500;
  std::int64_t min_stock = 0;
  std::int64_t on_hand = 0;
  bool active = true;
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> product_id;
};

// GoogleTest builds a new fixture object for each test, so each test has its own server, owner and
// SKU counter. Helpers that touch the database directly take its mutex, because the server works
// on the same database; requests are sent without holding it.
class ProductsRoutes : public ::testing::Test {
 protected:
  ApiServer api;
  // Members are initialised in declaration order, and here each needs the one before: the server
  // must exist before a user is added, and the user before the sign-in.
  std::int64_t owner_id = api.add_user("صاحب المحل", true);
  std::string owner = api.sign_in(owner_id);
  int made = 0;

  // A failed ASSERT only leaves this helper, not the calling test, so after a bad statement the
  // test goes on and further failures may follow from the first one.
  void sql(const std::string& text) {
    std::lock_guard l(api.state().db->mutex);
    auto st = api.db().exec_script(text);
    ASSERT_TRUE(st) << tarvo::error::diagnostic(st.error());
  }
  // Runs any query that gives a single integer, not just counts. When there is no value it gives
  // -1, so asking for a row that is gone fails a comparison with 0 or with a real id.
  std::int64_t count(const std::string& query) {
    std::lock_guard l(api.state().db->mutex);
    return api.db().one<std::int64_t>(query).value().value_or(-1);
  }
  // A signed-in cashier holding the given permission keys.
  std::string cashier(const std::string& name, std::initializer_list<const char*> grants = {}) {
    auto id = api.add_user(name, false);
    // The grants are written before the sign-in below, so the session starts with them in place.
    // Names and keys are joined straight into the SQL and must not contain a quote.
    for (const char* g : grants)
      sql("INSERT INTO user_permission_overrides (user_id, permission, granted) VALUES (" +
          std::to_string(id) + ", '" + g + "', 1)");
    return api.sign_in(id);
  }
  HttpAnswer as(const std::string& token, const std::string& method, const std::string& path,
                const std::string& body = "") {
    return api.send_as(token, method, path, body);
  }
  HttpAnswer owner_do(const std::string& method, const std::string& path,
                      const std::string& body = "") {
    return as(owner, method, path, body);
  }
  // A variant written straight into the tables, with its search text.
  std::int64_t variant(const Row& r) {
    // The lock covers the whole helper, which is why it talks to the database directly and does
    // not call sql() or count(); those would take the same mutex again.
    std::lock_guard l(api.state().db->mutex);
    Db& db = api.db();
    std::int64_t pid = 0;
    if (r.product_id) {
      pid = *r.product_id;
    } else {
      // EXPECT is used here because ASSERT returns without a value and cannot stand in a function
      // that returns an id.
      EXPECT_TRUE(db.exec("INSERT INTO products (name, category_id, created_at, updated_at) "
                          "VALUES (?1, ?2, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')",
                          r.product, r.category_id));
      pid = db.last_insert_rowid();
    }
    // Each variant without a given SKU gets its own, SKU-1, SKU-2 and so on.
    std::string sku = r.sku.empty() ? "SKU-" + std::to_string(++made) : r.sku;
    // The cost is bound twice, as ?6, for cost_piasters and price_cost_piasters. A new variant
    // thus starts with the cost its price was based on and is not up for review; tests make a
    // risen cost by updating cost_piasters alone afterwards.
    EXPECT_TRUE(db.exec(
        "INSERT INTO variants (product_id, shade, size, sku, barcode, cost_piasters, "
        "price_piasters, price_cost_piasters, min_stock, on_hand, active, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?6, ?8, ?9, ?10, '2026-01-01T00:00:00.000Z', "
        "'2026-01-01T00:00:00.000Z')",
        pid, r.shade, r.size, sku, r.barcode, r.cost, r.price, r.min_stock, r.on_hand, r.active));
    // Read straight after the insert, because last_insert_rowid follows the latest insert on the
    // connection.
    std::int64_t id = db.last_insert_rowid();
    // Rows written straight into the tables skip products::save, so their search text has to be
    // built here or the list's `q` search would not find them.
    EXPECT_TRUE(products::refresh_search_text(db, products::SearchScope::Product, pid));
    return id;
  }
  // Call it while the variant still exists; once the row is deleted the answer is -1.
  std::int64_t product_of(std::int64_t variant_id) {
    return count("SELECT product_id FROM variants WHERE id = " + std::to_string(variant_id));
  }
  // Gives the variant a history, which is what makes a later delete stop it instead of removing
  // it. The insert names no on_hand, so a test that cares about stock sets that in Row.
  void movement(std::int64_t variant_id, std::int64_t qty, int n = 1) {
    for (int i = 0; i < n; ++i)
      sql("INSERT INTO stock_movements (at, variant_id, qty_delta, unit_cost_piasters, kind, "
          "user_name, device) VALUES ('2026-01-01T00:00:00.000Z', " +
          std::to_string(variant_id) + ", " + std::to_string(qty) +
          ", 1000, 'adjust', 'صاحب المحل', 'الجهاز الرئيسي')");
  }
  // The quantity is bound to both the received and the remaining column, so the batch starts
  // untouched. Without an expiry it is an undated batch. A used-up batch cannot be made with this
  // helper and needs its own SQL.
  std::int64_t batch(std::int64_t variant_id, std::int64_t qty, std::optional<std::string> expiry,
                     const std::string& received_at = "2026-01-01T00:00:00.000Z") {
    std::lock_guard l(api.state().db->mutex);
    EXPECT_TRUE(api.db().exec(
        "INSERT INTO batches (variant_id, qty_received, qty_remaining, cost_piasters, "
        "expiry_date, received_at, source) VALUES (?1, ?2, ?2, 900, ?3, ?4, 'receive')",
        variant_id, qty, expiry, received_at));
    return api.db().last_insert_rowid();
  }
  std::int64_t audits(const std::string& action) {
    return count("SELECT count(*) FROM audit_log WHERE action = '" + action + "'");
  }
};

// ---- Product list -------------------------------------------------------------

TEST_F(ProductsRoutes, ListWritesTheRowInItsOrderAndHidesCostFromCashiers) {
  auto cat = body_of(owner_do("POST", "/api/categories", R"({"name":"روج"})"))["id"].get<std::int64_t>();
  auto v = variant({.product = "روج مات", .shade = "أحمر", .size = "5 مل", .sku = "RM-1",
                    .barcode = "6221031234567", .cost = 1200, .price = 2500, .min_stock = 3,
                    .on_hand = 2, .category_id = cat});
  auto a = owner_do("GET", "/api/products");
  ASSERT_EQ(a.status, 200) << a.body;
  std::string id = std::to_string(v), pid = std::to_string(product_of(v));
  // The raw text is compared because the key order is part of what is checked; parsing first would
  // sort the keys and hide a change.
  EXPECT_EQ(a.body,
            R"({"items":[{"variant_id":)" + id + R"(,"product_id":)" + pid +
                R"(,"product_name":"روج مات","brand_name":null,"category_name":"روج",)"
                R"("shade":"أحمر","size":"5 مل","sku":"RM-1","barcode":"6221031234567",)"
                R"("barcode_internal":false,"price":2500,"wholesale":0,"half_wholesale":0,)"
                R"("cost":1200,"min_stock":3,"on_hand":2,"needs_count":false,"active":true,)"
                R"("next_expiry":null,"expired_qty":0,"expiring_qty":0,"has_expiry":false}],)"
                R"("total":1,"page":1,"per_page":50})");

  auto seller = cashier("منى");
  auto c = as(seller, "GET", "/api/products");
  ASSERT_EQ(c.status, 200) << c.body;
  auto row = body_of(c)["items"][0];
  // The key is missing altogether for a cashier, not null, so the cost is not even hinted at in
  // the row.
  EXPECT_FALSE(row.contains("cost"));
  EXPECT_EQ(row["price"], 2500);
  // A cashier's row comes with its keys sorted, so it opens with `active`, where the owner's opens
  // with `variant_id`.
  EXPECT_TRUE(c.body.starts_with(R"({"items":[{"active":true,"barcode":)")) << c.body;
}

TEST_F(ProductsRoutes, ListPagesClampAndCount) {
  for (int i = 0; i < 7; ++i) variant({.product = "شامبو " + std::to_string(i)});
  struct Case {
    std::string query;
    std::size_t items;
    int page;
    int per_page;
  };
  // per_page is held between 1 and 500 and page is raised to at least 1, but a page past the end
  // is kept and gives no rows while the total stays 7. With 3 per page, page 3 holds 7 - 6 = 1
  // row. `%2B2` is an escaped "+2" and reads as 2; the unknown `sort` is ignored.
  const std::vector<Case> cases = {
      {"", 7, 1, 50},
      {"?per_page=0", 1, 1, 1},
      {"?per_page=1000", 7, 1, 500},
      {"?page=0&per_page=3", 3, 1, 3},
      {"?page=3&per_page=3", 1, 3, 3},
      {"?page=9&per_page=3", 0, 9, 3},
      {"?page=%2B2&per_page=3&sort=name", 3, 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto a = owner_do("GET", "/api/products" + c.query);
    ASSERT_EQ(a.status, 200) << a.body;
    auto j = body_of(a);
    EXPECT_EQ(j["items"].size(), c.items);
    EXPECT_EQ(j["total"], 7);
    EXPECT_EQ(j["page"], c.page);
    EXPECT_EQ(j["per_page"], c.per_page);
  }
  auto second = body_of(owner_do("GET", "/api/products?page=2&per_page=3"))["items"];
  // Page 2 of 3 skips three rows, and the names are numbered from 0, so it opens with number 3.
  EXPECT_EQ(second[0]["product_name"], "شامبو 3");
}

TEST_F(ProductsRoutes, ListRefusesQueriesThatDoNotFit) {
  // These fail while the query is read and give 400 with plain text. An empty page and a negative
  // one have different messages, and 4294967296 is one more than an unsigned 32-bit number can
  // hold.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"?filter=all",
       "filter: unknown variant `all`, expected one of `no_barcode`, `low_stock`, `out_of_stock`, "
       "`expired`, `expiring`, `needs_count`, `inactive`, `cost_missing`, `cost_up`, `no_price`"},
      {"?filter=", "filter: unknown variant ``, expected one of `no_barcode`, `low_stock`, "
                   "`out_of_stock`, `expired`, `expiring`, `needs_count`, `inactive`, "
                   "`cost_missing`, `cost_up`, `no_price`"},
      {"?page=-1", "page: invalid digit found in string"},
      {"?page=", "page: cannot parse integer from empty string"},
      {"?per_page=4294967296", "per_page: number too large to fit in target type"},
      {"?category_id=x1", "category_id: invalid digit found in string"},
      {"?page=1&page=2", "duplicate field `page`"},
  };
  for (const auto& [q, text] : cases) {
    SCOPED_TRACE(q);
    auto a = owner_do("GET", "/api/products" + q);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, kQuery + text);
  }
  // The largest unsigned 32-bit value still reads as a number, so it is clamped and not refused.
  EXPECT_EQ(owner_do("GET", "/api/products?per_page=4294967295").status, 200);
}

TEST_F(ProductsRoutes, ListSearchesEveryWordInFoldedForms) {
  auto a = variant({.product = "كريم مرطب", .shade = "وردي", .barcode = "6221031234567"});
  auto b = variant({.product = "كريم أساس", .shade = "بيج"});
  auto c = variant({.product = "مسكرة", .shade = "سوداء"});
  // The ids are sorted before comparing: these checks are about which rows match, not their order.
  // The searches are percent-encoded because they are pasted into the URL.
  auto ids = [&](const std::string& q) {
    std::vector<std::int64_t> out;
    auto page = body_of(owner_do("GET", "/api/products?q=" + q));
    for (const auto& r : page["items"])
      out.push_back(r["variant_id"]);
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(ids("%D9%83%D8%B1%D9%8A%D9%85"), (V{a, b}));                // كريم
  // The two words are in the reverse of the stored order and come from the shade and the product
  // name. Both must match, so the other cream drops out.
  EXPECT_EQ(ids("%D9%88%D8%B1%D8%AF%D9%8A%20%D9%83%D8%B1%D9%8A%D9%85"), (V{a}));  // وردي كريم
  // Arabic-Indic digits find the barcode stored with Latin ones.
  EXPECT_EQ(ids("%D9%A6%D9%A2%D9%A2%D9%A1%D9%A0%D9%A3%D9%A1"), (V{a}));  // ٦٢٢١٠٣١
  // An alef with hamza and a final taa marbuta fold to their plain forms.
  EXPECT_EQ(ids("%D8%A7%D8%B3%D8%A7%D8%B3"), (V{b}));  // اساس
  EXPECT_EQ(ids("%D9%85%D8%B3%D9%83%D8%B1%D9%87"), (V{c}));  // مسكره
  // Once blanks and punctuation are removed no word is left, and a search without words matches
  // every row.
  EXPECT_EQ(ids("%20%2C%20"), (V{a, b, c}));  // only blanks and punctuation
}

TEST_F(ProductsRoutes, ListFiltersKeepTheirRowsAndOnlyInactiveListsStopped) {
  auto cat = body_of(owner_do("POST", "/api/categories", R"({"name":"عطور"})"))["id"].get<std::int64_t>();
  auto low = variant({.barcode = "1111", .min_stock = 5, .on_hand = 2, .category_id = cat});
  // Out of stock but not low: its minimum is 0, and the low_stock check below must not list it.
  auto out = variant({.barcode = "2222", .on_hand = 0});
  auto stopped = variant({.barcode = "3333", .on_hand = 4, .active = false});
  // Has neither price nor barcode, so it alone answers both the no_price and the no_barcode
  // filter.
  auto priced0 = variant({.price = 0, .on_hand = 1});
  auto old = variant({.barcode = "4444", .on_hand = 3});
  // The two batches sit on either side of the boundary: yesterday's is expired, while today's can
  // still be sold and counts as expiring. Together they make up the 3 on hand.
  batch(old, 2, day_after(-1));
  batch(old, 1, day_after(0));
  // Lifts the cost from 1000 to 1300 and leaves price_cost_piasters at 1000, which is what cost_up
  // looks for.
  sql("UPDATE variants SET cost_piasters = 1300 WHERE id = " + std::to_string(old));
  auto ids = [&](const std::string& q) {
    std::vector<std::int64_t> ids;
    auto page = body_of(owner_do("GET", "/api/products" + q));
    for (const auto& r : page["items"])
      ids.push_back(r["variant_id"]);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(ids(""), (V{low, out, priced0, old}));
  EXPECT_EQ(ids("?filter=inactive"), (V{stopped}));
  EXPECT_EQ(ids("?filter=low_stock"), (V{low}));
  EXPECT_EQ(ids("?filter=out_of_stock"), (V{out}));
  EXPECT_EQ(ids("?filter=no_barcode"), (V{priced0}));
  EXPECT_EQ(ids("?filter=no_price"), (V{priced0}));
  EXPECT_EQ(ids("?filter=expired"), (V{old}));
  EXPECT_EQ(ids("?filter=expiring"), (V{old}));
  EXPECT_EQ(ids("?filter=cost_up"), (V{old}));
  EXPECT_EQ(ids("?category_id=" + std::to_string(cat)), (V{low}));
  // Conditions add up: the category holds only the variant with 2 in stock, so asking for it
  // together with out_of_stock gives nothing.
  EXPECT_EQ(ids("?category_id=" + std::to_string(cat) + "&filter=out_of_stock"), V{});

  auto row = body_of(owner_do("GET", "/api/products?filter=expired"))["items"][0];
  EXPECT_EQ(row["expired_qty"], 2);
  EXPECT_EQ(row["expiring_qty"], 1);
  // The next expiry is the nearest date not yet passed, so yesterday's batch does not show here
  // although its 2 pieces are counted as expired.
  EXPECT_EQ(row["next_expiry"], day_after(0));
}

// ---- Product detail, save, delete, restore -------------------------------------

TEST_F(ProductsRoutes, CreateAnswersTheDetailReadBack) {
  auto brand = body_of(owner_do("POST", "/api/brands", R"({"name":"لوريال"})"))["id"].get<std::int64_t>();
  // Input as a user might type it: blanks round the name, Arabic-Indic digits in the SKU and
  // price, money as text. It must come back trimmed, with Latin digits and in piasters, so "12.50"
  // is 1250. The second row asks for a generated barcode, so its typed text, which is no valid
  // code, must be ignored and not reported.
  json in = {{"name", "  روج مات  "},
             {"brand_id", brand},
             {"has_expiry", true},
             {"variants",
              {{{"shade", "أحمر"}, {"sku", "rm-١"}, {"cost", "12.50"}, {"price", "٢٥"},
                {"wholesale", "20"}, {"min_stock", "3"}},
               {{"shade", "بني"}, {"cost", ""}, {"price", "25"}, {"generate_barcode", true},
                {"barcode", "not a code!"}}}}};
  auto a = owner_do("POST", "/api/products", in.dump());
  ASSERT_EQ(a.status, 200) << a.body;
  auto p = body_of(a);
  EXPECT_EQ(p["name"], "روج مات");
  EXPECT_EQ(p["category_id"], nullptr);
  EXPECT_EQ(p["category_name"], nullptr);
  EXPECT_EQ(p["brand_name"], "لوريال");
  ASSERT_EQ(p["variants"].size(), 2u);
  auto first = p["variants"][0], second = p["variants"][1];
  EXPECT_EQ(first["sku"], "rm-1");
  EXPECT_EQ(first["cost"], 1250);
  EXPECT_EQ(first["price"], 2500);
  EXPECT_EQ(first["wholesale"], 2000);
  EXPECT_EQ(first["barcode"], nullptr);
  // The second row took the first row's cost and is marked as missing one.
  EXPECT_EQ(second["cost"], 1250);
  EXPECT_EQ(second["cost_missing"], true);
  // The last digit agrees with the EAN-13 check sum: the leading 2 has weight 1 and the 1 in
  // twelfth place has weight 3, giving 2 + 3 = 5, and 10 - 5 = 5.
  EXPECT_EQ(second["barcode"], "2000000000015");
  EXPECT_EQ(second["barcode_internal"], true);
  EXPECT_TRUE(a.body.find(R"("barcode_internal":true,"cost":1250,"price":2500,)") !=
              std::string::npos)
      << a.body;

  auto again = owner_do("GET", "/api/products/" + p["id"].dump());
  // A later GET must match the create reply byte for byte, which shows that the reply holds what
  // was stored and not an echo of the input.
  EXPECT_EQ(again.body, a.body);
  EXPECT_EQ(audits("product.create"), 1);
}

TEST_F(ProductsRoutes, CreateReportsEveryProblemAtOnce) {
  // The two shades differ only in the hamza on the alef and the two SKUs only in case; both pairs
  // must count as duplicates. With the blank name, the unknown category, the two prices and the
  // fractional minimum that makes seven problems in one request.
  json in = {{"name", " "},
             {"category_id", 999},
             {"variants",
              {{{"shade", "احمر"}, {"sku", "A-1"}, {"cost", "1"}, {"price", ""}},
               {{"shade", "أحمر"}, {"sku", "a-1"}, {"cost", "1"}, {"price", "-3"},
                {"min_stock", "1.5"}}}}};
  auto a = owner_do("POST", "/api/products", in.dump());
  ASSERT_EQ(a.status, 422) << a.body;
  auto e = body_of(a)["error"];
  EXPECT_EQ(e["code"], "validation");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& f : e["fields"]) got.emplace_back(f["field"], f["message"]);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"name", "اكتب اسم المنتج، مثلًا: روج مات."},
      {"category_id", "الفئة دي مش موجودة. اختار فئة من القايمة."},
      {"variants.0.price", "اكتب سعر البيع."},
      {"variants.1.shade", "نفس اللون والمقاس متكررين في السطر 1. غيّر واحد منهم."},
      {"variants.1.sku", "الكود ده متكرر في السطر 1."},
      {"variants.1.price", "سعر البيع ما ينفعش يكون بالسالب."},
      {"variants.1.min_stock", "اكتب رقم صحيح من 0 لـ 1,000,000 (من غير كسور)."},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(e["message"], "فيه 7 حاجات محتاجة تتصلح. شوف الرسايل اللي باللون الأحمر.");

  // The only row is marked for removal, so the product would be left without a variant. That is
  // reported on `variants` as a whole.
  auto none = owner_do("POST", "/api/products",
                       R"({"name":"x","variants":[{"cost":"1","price":"2","remove":true}]})");
  ASSERT_EQ(none.status, 422);
  EXPECT_EQ(message_of(none), "المنتج لازم يكون له نوع واحد على الأقل (لون أو مقاس أو الأساسي).");
  EXPECT_EQ(body_of(none)["error"]["fields"][0]["field"], "variants");
  // Neither of the two refused requests may leave a product row behind.
  EXPECT_EQ(count("SELECT count(*) FROM products"), 0);
}

TEST_F(ProductsRoutes, ProductBodiesThatDoNotFitNeverReachTheSave) {
  // The column is where the reader noticed the problem. In the first case a missing price can be
  // known only when the second variant closes, and its brace is character 61. Field names are
  // case-sensitive: `Name` is skipped as unknown, and then `name` is missing.
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {R"({"name":"x","variants":[{"cost":"1","price":"2"},{"cost":"1"}]})", 422,
       std::string(kData) + "variants[1]: missing field `price` at line 1 column 61"},
      {R"({"name":"x","notes":null,"variants":[]})", 422,
       std::string(kData) + "notes: invalid type: null, expected a string at line 1 column 24"},
      {R"({"name":"x","variants":[{"cost":"1","price":12.5}]})", 422,
       std::string(kData) + "variants[0].price: invalid type: floating point `12.5`, expected a string at line 1 column 48"},
      {R"({"name":"x","variants":[{"id":"4","cost":"1","price":"2"}]})", 422,
       std::string(kData) + R"(variants[0].id: invalid type: string "4", expected i64 at line 1 column 33)"},
      {R"({"Name":"x","variants":[]})", 422, std::string(kData) + "missing field `name` at line 1 column 26"},
      {R"({"name":"x","name":"x","variants":[]})", 422, std::string(kData) + "duplicate field `name` at line 1 column 18"},
  };
  for (const auto& [body, status, text] : cases) {
    SCOPED_TRACE(body);
    auto a = owner_do("POST", "/api/products", body);
    EXPECT_EQ(a.status, status);
    EXPECT_EQ(a.body, text);
  }
  // The array form in declared order reads as the object does.
  auto arr = owner_do("POST", "/api/products",
                      R"(["ظل", null, null, "", false, [[null, "", "", "", "", false, "1", "2"]]])");
  EXPECT_EQ(arr.status, 200) << arr.body;
  // The JSON is cut short on purpose: without a session the answer must be 401, not a complaint
  // about the body.
  EXPECT_EQ(api.send("POST", "/api/products", R"({"name":"x",)", {}, "application/json").status,
            401);  // the session comes before the body
  // Session and JSON are both fine here, so only the content type can be the reason for the
  // refusal.
  auto typed = api.send("POST", "/api/products", R"({"name":"x","variants":[]})",
                        {{"Authorization", "Bearer " + owner}}, "text/plain");
  EXPECT_EQ(typed.status, 415);
}

TEST_F(ProductsRoutes, CashierRightsDecideSaveAndCost) {
  auto plain = cashier("منى");
  // The name is empty and there are no variants, yet the answer is 403 and not 422: rights are
  // checked before the fields. In the same way the unknown id 999 below gives 403 and not 404, so
  // a cashier does not learn whether it exists.
  auto bad = as(plain, "POST", "/api/products", R"({"name":"","variants":[]})");
  EXPECT_EQ(bad.status, 403);
  EXPECT_EQ(message_of(bad), kDenied);
  EXPECT_EQ(code_of(bad), "permission_denied");
  EXPECT_EQ(as(plain, "DELETE", "/api/products/999").status, 403);
  EXPECT_EQ(as(plain, "POST", "/api/products/999/restore").status, 403);

  // Holds manage_products but not edit_prices: enough to create a product with its first price,
  // not to change that price later.
  auto keeper = cashier("سلمى", {"manage_products"});
  auto a = as(keeper, "POST", "/api/products",
              R"({"name":"مسكرة","variants":[{"cost":"40","price":"60"}]})");
  ASSERT_EQ(a.status, 200) << a.body;
  auto pid = body_of(a)["id"].get<std::int64_t>();
  auto stored = count("SELECT cost_piasters FROM variants WHERE product_id = " + std::to_string(pid));
  EXPECT_EQ(stored, 0);  // a cashier's typed cost is not taken
  EXPECT_EQ(count("SELECT cost_missing FROM variants WHERE product_id = " + std::to_string(pid)), 1);
  EXPECT_FALSE(body_of(a)["variants"][0].contains("cost"));

  // Changing a kept variant's price needs edit_prices as well.
  auto vid = body_of(a)["variants"][0]["id"].get<std::int64_t>();
  json change = {{"name", "مسكرة"},
                 {"variants", {{{"id", vid}, {"cost", ""}, {"price", "75"}}}}};
  auto put = as(keeper, "PUT", "/api/products/" + std::to_string(pid), change.dump());
  EXPECT_EQ(put.status, 403) << put.body;
  // The owner sends the same body the cashier was refused, so the difference lies in the rights
  // alone. The stored price goes from 6000 to 7500.
  auto by_owner = owner_do("PUT", "/api/products/" + std::to_string(pid), change.dump());
  ASSERT_EQ(by_owner.status, 200) << by_owner.body;
  EXPECT_EQ(body_of(by_owner)["variants"][0]["price"], 7500);
}

TEST_F(ProductsRoutes, DeleteRemovesOrStopsAndRestoreBringsBack) {
  auto loose = variant({.product = "حر"});
  // Kept now because product_of needs the variant's row, which the delete removes.
  auto loose_p = product_of(loose);
  auto del = owner_do("DELETE", "/api/products/" + std::to_string(loose_p));
  ASSERT_EQ(del.status, 200) << del.body;
  EXPECT_EQ(del.body, R"({"outcome":"deleted"})");
  auto gone = owner_do("DELETE", "/api/products/" + std::to_string(loose_p));
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(message_of(gone), "المنتج ده مش موجود.");
  EXPECT_EQ(message_of(owner_do("GET", "/api/products/" + std::to_string(loose_p))),
            "المنتج ده مش موجود.");

  auto used = variant({.product = "متباع"});
  // A second variant without movements of its own. One variant with history is enough to stop the
  // whole product, so both turn up under `inactive` and both come back on restore.
  auto other = variant({.shade = "تاني", .product_id = product_of(used)});
  movement(used, 3);
  auto pid = std::to_string(product_of(used));
  auto stop = owner_do("DELETE", "/api/products/" + pid);
  ASSERT_EQ(stop.status, 200) << stop.body;
  EXPECT_EQ(stop.body, R"({"outcome":"stopped"})");
  EXPECT_EQ(body_of(owner_do("GET", "/api/products"))["total"], 0);
  EXPECT_EQ(body_of(owner_do("GET", "/api/products?filter=inactive"))["total"], 2);
  auto detail = body_of(owner_do("GET", "/api/products/" + pid));
  EXPECT_EQ(detail["variants"].size(), 2u);

  auto back = owner_do("POST", "/api/products/" + pid + "/restore");
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(body_of(back)["variants"][0]["active"], true);
  EXPECT_EQ(body_of(back)["variants"][1]["active"], true);
  EXPECT_EQ(body_of(owner_do("GET", "/api/products"))["total"], 2);
  // Restoring a product that is already active succeeds and is recorded again, which is why two
  // restore entries are expected below.
  EXPECT_EQ(owner_do("POST", "/api/products/" + pid + "/restore").status, 200);
  EXPECT_EQ(audits("product.restore"), 2);
  EXPECT_EQ(audits("product.stop"), 1);
  EXPECT_EQ(audits("product.delete"), 1);
  (void)other;

  auto bad = owner_do("GET", "/api/products/abc");
  EXPECT_EQ(bad.status, 400);
  // The id and the body are both bad, but without a session the answer is 401; the signed-in
  // request above gets as far as the id and gives 400.
  EXPECT_EQ(api.send("PUT", "/api/products/abc", "{").status, 401);
}

// ---- Categories and brands ------------------------------------------------------

TEST_F(ProductsRoutes, CategoriesAndBrandsListAddRenameAndRemove) {
  auto a = owner_do("POST", "/api/categories", R"({"name":"  أحمر  "})");
  ASSERT_EQ(a.status, 200) << a.body;
  auto red = body_of(a)["id"].get<std::int64_t>();
  EXPECT_EQ(a.body, R"({"id":)" + std::to_string(red) + R"(,"name":"أحمر","product_count":0})");
  // Written without the hamza, it folds to the same name as the stored one. The message quotes the
  // stored spelling, not the typed one.
  auto dup = owner_do("POST", "/api/categories", R"({"name":"احمر"})");
  EXPECT_EQ(dup.status, 422);
  EXPECT_EQ(message_of(dup), "الفئة \"أحمر\" موجودة بالفعل.");
  EXPECT_EQ(body_of(dup)["error"]["fields"][0]["field"], "name");
  EXPECT_EQ(message_of(owner_do("POST", "/api/brands", R"({"name":" "})")), "اكتب اسم الماركة.");
  // Each of these letters takes two bytes in UTF-8, so 60 of them are 120 bytes. That they are
  // accepted and 61 are not shows that the limit counts characters.
  std::string arabic60;
  for (int i = 0; i < 60; ++i) arabic60 += "ب";
  EXPECT_EQ(owner_do("POST", "/api/brands", json{{"name", arabic60}}.dump()).status, 200);
  auto long61 = owner_do("POST", "/api/brands", json{{"name", arabic60 + "ب"}}.dump());
  EXPECT_EQ(message_of(long61), "الاسم طويل أوي. خليه 60 حرف أو أقل.");

  owner_do("POST", "/api/categories", R"({"name":"بودرة"})");
  variant({.category_id = red});
  // This product has only an inactive variant and still counts: the list says 2 and the delete is
  // refused for 2 products.
  variant({.active = false, .category_id = red});
  auto list = owner_do("GET", "/api/categories");
  // Using `red + 1` relies on the refused duplicate having used up no id, so the next category
  // gets the one right after.
  EXPECT_EQ(list.body, R"([{"id":)" + std::to_string(red) +
                           R"(,"name":"أحمر","product_count":2},{"id":)" +
                           std::to_string(red + 1) + R"(,"name":"بودرة","product_count":0}])");

  auto busy = owner_do("DELETE", "/api/categories/" + std::to_string(red));
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(message_of(busy),
            "الفئة دي عليها 2 منتج. انقل المنتجات لـالفئة تانية الأول وبعدين امسحها.");
  auto ren = owner_do("PUT", "/api/categories/" + std::to_string(red), R"({"name":"أحمر غامق"})");
  EXPECT_EQ(ren.body, R"({"ok":true})");
  // The list shows the new name without the product being saved again.
  EXPECT_EQ(body_of(owner_do("GET", "/api/products"))["items"][0]["category_name"], "أحمر غامق");

  auto empty = std::to_string(red + 1);
  EXPECT_EQ(owner_do("DELETE", "/api/categories/" + empty).body, R"({"ok":true})");
  auto twice = owner_do("DELETE", "/api/categories/" + empty);
  EXPECT_EQ(twice.status, 404);
  EXPECT_EQ(message_of(twice), "الفئة دي مش موجودة.");
  EXPECT_EQ(message_of(owner_do("DELETE", "/api/brands/999")), "الماركة دي مش موجودة.");
  EXPECT_EQ(owner_do("DELETE", "/api/brands/x").status, 400);

  auto seller = cashier("منى");
  EXPECT_EQ(as(seller, "GET", "/api/brands").status, 200);
  // The first body has an empty name and must still be refused for lack of rights, not for the
  // name.
  for (auto [m, p, b] : std::vector<std::tuple<const char*, std::string, const char*>>{
           {"POST", "/api/categories", R"({"name":""})"},
           {"PUT", "/api/categories/" + std::to_string(red), R"({"name":"x"})"},
           {"DELETE", "/api/categories/" + std::to_string(red), ""},
           {"POST", "/api/brands", R"({"name":"جديد"})"}}) {
    SCOPED_TRACE(p);
    auto d = as(seller, m, p, b);
    EXPECT_EQ(d.status, 403);
    EXPECT_EQ(message_of(d), kDenied);
  }
  // A body of the wrong type gets 422 even for a cashier, because it is read before the domain
  // call that checks rights.
  EXPECT_EQ(as(seller, "POST", "/api/brands", R"({"name":5})").status, 422);
  EXPECT_EQ(audits("category.create"), 2);
  EXPECT_EQ(audits("category.delete"), 1);
}

TEST_F(ProductsRoutes, ACategoryACountStillNamesIsRefusedAsAConflict) {
  auto cat = body_of(owner_do("POST", "/api/categories", R"({"name":"مناكير"})"))["id"].get<std::int64_t>();
  // The stock count is cancelled and still blocks the delete: any recorded count that names the
  // category does, whatever became of it.
  sql("INSERT INTO stock_counts (category_id, status, created_at, created_by) VALUES (" +
      std::to_string(cat) + ", 'cancelled', '2026-01-01T00:00:00.000Z', 'صاحب المحل')");
  auto a = owner_do("DELETE", "/api/categories/" + std::to_string(cat));
  EXPECT_EQ(a.status, 409) << a.body;
  EXPECT_EQ(code_of(a), "conflict");
  EXPECT_EQ(message_of(a), "الفئة دي عليها جرد متسجل، فمينفعش تتمسح. ممكن تغيّر اسمها بدل ما تمسحها.");
  EXPECT_EQ(count("SELECT count(*) FROM categories"), 1);
  EXPECT_EQ(audits("category.delete"), 0);
}

// ---- Variant lookup, rows and stock card -----------------------------------------

TEST_F(ProductsRoutes, LookupFindsTheActiveVariantByBarcodeFirst) {
  auto by_code = variant({.sku = "ABC-1", .barcode = "6221031234567"});
  // Its SKU equals the barcode of the next variant, so one code fits two variants and the lookup
  // has to choose the barcode.
  auto by_sku = variant({.sku = "6221031234574"});
  auto clash = variant({.sku = "X-2", .barcode = "6221031234574"});
  auto stopped = variant({.sku = "OLD-9", .active = false});
  (void)by_sku;
  (void)stopped;
  auto find = [&](const std::string& code) {
    auto a = owner_do("GET", "/api/variants/lookup?code=" + code);
    EXPECT_EQ(a.status, 200) << a.body;
    auto j = body_of(a);
    // Zero stands for a null reply; ids start above it, so it cannot be mistaken for a variant.
    return j.is_null() ? std::int64_t{0} : j["variant_id"].get<std::int64_t>();
  };
  EXPECT_EQ(find("6221031234567"), by_code);
  // Blanks inside the code and the tab after it are removed before comparing, as is needed for a
  // code typed in groups.
  EXPECT_EQ(find("%20622%201031%20234567%09"), by_code);
  EXPECT_EQ(find("%D9%A6%D9%A2%D9%A2%D9%A1%D9%A0%D9%A3%D9%A1%D9%A2%D9%A3%D9%A4%D9%A5%D9%A6%D9%A7"),
            by_code);
  EXPECT_EQ(find("abc-1"), by_code);
  EXPECT_EQ(find("6221031234574"), clash);
  // The SKU exists but its variant is inactive, so the lookup answers as if there were none. The
  // stock card, by contrast, still opens for such a variant.
  EXPECT_EQ(find("old-9"), 0);
  EXPECT_EQ(find(""), 0);
  EXPECT_EQ(find("%20%09%20"), 0);
  EXPECT_EQ(owner_do("GET", "/api/variants/lookup?code=").body, "null");
  auto none = owner_do("GET", "/api/variants/lookup");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, std::string(kQuery) + "missing field `code`");
}

TEST_F(ProductsRoutes, RowsByIdAnswerEachExistingVariantOnce) {
  auto a = variant({.product = "أ"});
  auto stopped = variant({.product = "ب", .active = false});
  const auto takes = request_mutex_takes();  // a read: never under the tills' mutex
  // One id twice, one unknown and one inactive. Two rows must come back: the repeat is merged, the
  // unknown id is left out without an error, and being inactive does not hide a variant here.
  auto r = owner_do("POST", "/api/variants/rows",
                    json{{"ids", {a, a, 99999, stopped}}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(request_mutex_takes(), takes);
  auto rows = body_of(r);
  ASSERT_EQ(rows.size(), 2u);
  std::map<std::int64_t, bool> active;
  // Collected into a map because the order of the rows is not part of what is checked.
  for (const auto& x : rows) active[x["variant_id"]] = x["active"];
  EXPECT_EQ(active, (std::map<std::int64_t, bool>{{a, true}, {stopped, false}}));
  EXPECT_EQ(owner_do("POST", "/api/variants/rows", R"({"ids":[]})").body, "[]");
  auto bad = owner_do("POST", "/api/variants/rows", R"({"ids":[3,"4"]})");
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.body, std::string(kData) + R"(ids[1]: invalid type: string "4", expected i64 at line 1 column 13)");
  EXPECT_EQ(owner_do("POST", "/api/variants/rows", R"({})").body,
            std::string(kData) + "missing field `ids` at line 1 column 2");
}

// Far more ids than SQLite takes as bound variables travel as one list.
TEST_F(ProductsRoutes, RowsByIdTakeAListLongerThanAnyVariableLimit) {
  std::vector<std::int64_t> made;
  {
    // The block ends before the request is sent, so the mutex is free again when the server goes
    // to work.
    std::lock_guard l(api.state().db->mutex);
    // One transaction for all 300 inserts. It has to be committed before the request, or the
    // server could not count on seeing the rows.
    auto tx = api.db().begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(api.db().exec("INSERT INTO products (name, created_at, updated_at) VALUES "
                              "('كتير', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"));
    auto pid = api.db().last_insert_rowid();
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(api.db().exec(
          "INSERT INTO variants (product_id, sku, cost_piasters, price_piasters, created_at, "
          "updated_at) VALUES (?1, ?2, 0, 100, '2026-01-01T00:00:00.000Z', "
          "'2026-01-01T00:00:00.000Z')",
          pid, "MANY-" + std::to_string(i)));
      made.push_back(api.db().last_insert_rowid());
    }
    ASSERT_TRUE(tx->commit());
  }
  json ids = json::array();
  // Spreads 120,000 different ids over 1 to 200002 in mixed order. 7 and 200003 share no factor,
  // so no value repeats and none is 0: it runs 7, 14 up to 199997, then 200004 wraps to 1. Some of
  // them equal ids of the 300 real variants added next, so the list also holds repeats.
  for (std::int64_t i = 1; i <= 120000; ++i) ids.push_back(i * 7 % 200003);
  for (auto id : made) ids.push_back(id);
  auto body = json{{"ids", ids}}.dump();
  // Makes sure the body really is large; a short one would pass without testing anything.
  ASSERT_GT(body.size(), 500000u);
  auto r = owner_do("POST", "/api/variants/rows", body);
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  std::set<std::int64_t> got;
  for (const auto& x : body_of(r)) got.insert(x["variant_id"].get<std::int64_t>());
  EXPECT_EQ(got, std::set<std::int64_t>(made.begin(), made.end()));
}

TEST_F(ProductsRoutes, StockCardListsItsPartsWithSortedKeys) {
  auto v = variant({.product = "كريم", .cost = 900, .on_hand = 7});
  // The batches are added in an order unlike the expected one, undated first, so the sorting below
  // is proven: earliest expiry first, undated last.
  auto undated = batch(v, 3, std::nullopt, "2026-01-01T00:00:00.000Z");
  auto late = batch(v, 2, day_after(40));
  auto today = batch(v, 1, day_after(0));
  auto expired = batch(v, 1, day_after(-1));
  // Nothing remains of this batch, so it must not appear on the card; the order check below lists
  // exactly four ids.
  sql("INSERT INTO batches (variant_id, qty_received, qty_remaining, cost_piasters, received_at, "
      "source) VALUES (" + std::to_string(v) + ", 5, 0, 900, '2026-01-01T00:00:00.000Z', 'receive')");
  // Ten more than the card shows, so the check for 50 proves the limit. They all carry the same
  // time, so which ones are newest is decided by id.
  movement(v, 1, 60);
  sql("INSERT INTO price_history (variant_id, at, old_price, new_price, old_cost, new_cost, "
      "source, user_name) VALUES (" + std::to_string(v) +
      ", '2026-02-01T00:00:00.000Z', 1200, 1500, 800, 900, 'edit', 'صاحب المحل')");

  auto a = owner_do("GET", "/api/variants/" + std::to_string(v) + "/stock");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(a.body.starts_with(R"({"batches":[{"cost":900,"days_left":-1,"expired":true,)"
                                 R"("expiry_date":")" + day_after(-1) + R"(","id":)" +
                                 std::to_string(expired) + R"(,"note":"","qty_received":1,)"
                                 R"("qty_remaining":1,"received_at":)"))
      << a.body.substr(0, 300);
  auto card = body_of(a);
  std::vector<std::int64_t> order;
  for (const auto& b : card["batches"]) order.push_back(b["id"]);
  EXPECT_EQ(order, (std::vector<std::int64_t>{expired, today, late, undated}));
  // A batch that expires today has 0 days left and is not expired yet; that begins the day after,
  // at -1. Without a date, days_left is null.
  EXPECT_EQ(card["batches"][1]["days_left"], 0);
  EXPECT_EQ(card["batches"][1]["expired"], false);
  EXPECT_EQ(card["batches"][3]["days_left"], nullptr);
  EXPECT_EQ(card["batches"][3]["expired"], false);
  ASSERT_EQ(card["movements"].size(), 50u);
  EXPECT_GT(card["movements"][0]["id"], card["movements"][49]["id"]);
  EXPECT_EQ(card["price_history"][0],
            (json{{"at", "2026-02-01T00:00:00.000Z"}, {"new_cost", 900}, {"new_price", 1500},
                  {"old_cost", 800}, {"old_price", 1200}, {"source", "edit"},
                  {"user_name", "صاحب المحل"}}));
  EXPECT_EQ(card["variant"]["variant_id"], v);
  EXPECT_EQ(card["variant"]["expired_qty"], 1);
  EXPECT_NE(a.body.find(R"(],"variant":{"active":true,"barcode":null,)"), std::string::npos);
  EXPECT_NE(a.body.find(R"({"at":"2026-01-01T00:00:00.000Z","device":"الجهاز الرئيسي","id":)"),
            std::string::npos);

  auto seller = cashier("منى");
  auto c = as(seller, "GET", "/api/variants/" + std::to_string(v) + "/stock");
  ASSERT_EQ(c.status, 200);
  // Searching the whole text covers every key with "cost" in it, in the batches, movements, price
  // history and variant alike.
  EXPECT_EQ(c.body.find("cost"), std::string::npos) << c.body.substr(0, 300);

  sql("UPDATE variants SET active = 0 WHERE id = " + std::to_string(v));
  EXPECT_EQ(owner_do("GET", "/api/variants/" + std::to_string(v) + "/stock").status, 200);
  // No batches, movements or price changes: each part must then be an empty array, not null and
  // not missing.
  auto fresh = variant({});
  auto empty = body_of(owner_do("GET", "/api/variants/" + std::to_string(fresh) + "/stock"));
  EXPECT_EQ(empty["batches"], json::array());
  EXPECT_EQ(empty["movements"], json::array());
  EXPECT_EQ(empty["price_history"], json::array());
  auto missing = owner_do("GET", "/api/variants/99999/stock");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(message_of(missing), "الصنف ده مش موجود.");
  EXPECT_EQ(owner_do("GET", "/api/variants/x1/stock").status, 400);
}

// ---- Variant deletion and barcodes ------------------------------------------------

TEST_F(ProductsRoutes, VariantDeletionDeletesOrStopsInOneGo) {
  auto empty = owner_do("POST", "/api/variants/delete", R"({"ids":[]})");
  EXPECT_EQ(empty.body, R"({"deleted":0,"stopped":0})");
  // An empty list is accepted and still recorded, unlike barcode generation, where an empty list
  // leaves no entry.
  EXPECT_EQ(audits("product.delete_variants"), 1);

  auto a = variant({.product = "أ"});
  auto a2 = variant({.shade = "2", .product_id = product_of(a)});
  auto b = variant({.product = "ب"});
  auto b2 = variant({.shade = "2", .product_id = product_of(b)});
  // Of the four variants only this one has a movement. When it is stopped, its sibling stays
  // active and the product stays too, while the other product goes together with its last variant.
  movement(b, 1);
  auto r = owner_do("POST", "/api/variants/delete", json{{"ids", {a, a2, b, 424242}}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"deleted":2,"stopped":1})");
  EXPECT_EQ(count("SELECT count(*) FROM products WHERE id = " + std::to_string(product_of(b2))), 1);
  EXPECT_EQ(count("SELECT count(*) FROM products"), 1);  // "أ" lost its last variant
  EXPECT_EQ(count("SELECT active FROM variants WHERE id = " + std::to_string(b)), 0);
  EXPECT_EQ(count("SELECT active FROM variants WHERE id = " + std::to_string(b2)), 1);

  auto seller = cashier("منى");
  // The list is empty, so there is nothing to delete, and the refusal can only come from the
  // rights check.
  EXPECT_EQ(as(seller, "POST", "/api/variants/delete", R"({"ids":[]})").status, 403);
  EXPECT_EQ(as(seller, "POST", "/api/barcodes/generate", R"({"ids":[]})").status, 403);
}

TEST_F(ProductsRoutes, BarcodesGoOnlyToActiveVariantsWithoutOne) {
  auto plain = variant({});
  auto coded = variant({.barcode = "2000000000015"});
  auto stopped = variant({.active = false});
  auto none = owner_do("POST", "/api/barcodes/generate", R"({"ids":[]})");
  EXPECT_EQ(none.body, R"({"generated":0})");
  EXPECT_EQ(audits("barcode.generate"), 0);

  // Only one of the four entries earns a barcode: one variant has its own already, one is
  // inactive, and the last repeats the first.
  auto r = owner_do("POST", "/api/barcodes/generate",
                    json{{"ids", {plain, coded, stopped, plain}}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"generated":1})");
  auto row = body_of(owner_do("POST", "/api/variants/rows", json{{"ids", {plain}}}.dump()))[0];
  // The first number's code was typed by hand: it is passed over.
  EXPECT_EQ(row["barcode"], "2000000000022");
  EXPECT_EQ(row["barcode_internal"], true);
  // The new barcode must be searchable at once, so generating it also has to refresh the search
  // text.
  EXPECT_EQ(body_of(owner_do("GET", "/api/products?q=2000000000022"))["total"], 1);
  EXPECT_EQ(audits("barcode.generate"), 1);

  auto next = variant({});
  // One unknown id fails the whole call. The valid variant beside it must be left without a
  // barcode, as the count below checks.
  auto miss = owner_do("POST", "/api/barcodes/generate", json{{"ids", {next, 99999}}}.dump());
  EXPECT_EQ(miss.status, 404);
  EXPECT_EQ(message_of(miss), "الصنف ده مش موجود.");
  EXPECT_EQ(count("SELECT count(*) FROM variants WHERE barcode IS NULL AND id = " +
                  std::to_string(next)),
            1);

  // Puts the counter at its end so that two more numbers cannot be given out.
  sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('barcode.next_internal', '9999999999')");
  auto last = variant({});
  auto full = owner_do("POST", "/api/barcodes/generate", json{{"ids", {next, last}}}.dump());
  EXPECT_EQ(full.status, 409) << full.body;
  EXPECT_EQ(message_of(full), "خلصت الأرقام المتاحة للباركود الداخلي. كلّم الدعم.");
  // The three are the inactive variant, the one from the failed call above and the last one. None
  // got a barcode, so a call that runs out of numbers keeps nothing.
  EXPECT_EQ(count("SELECT count(*) FROM variants WHERE barcode IS NULL"), 3);
}

// ---- Prices ---------------------------------------------------------------------------

TEST_F(ProductsRoutes, PriceReviewListsRisenCostsAndKeepsOrSetsPrices) {
  auto risen = variant({.product = "أ", .cost = 600, .price = 1000});
  auto free = variant({.product = "ب", .cost = 500, .price = 0});
  auto same = variant({.product = "ج", .cost = 700, .price = 1000});
  // Its cost was 0 when the price was set. Going from 0 to 100 is not treated as a rise, so it
  // stays off the list.
  auto basis0 = variant({.product = "د", .cost = 0, .price = 1000});
  sql("UPDATE variants SET cost_piasters = cost_piasters + 100 WHERE id IN (" +
      std::to_string(risen) + "," + std::to_string(free) + "," + std::to_string(basis0) + ")");
  (void)same;
  auto a = owner_do("GET", "/api/price-reviews");
  ASSERT_EQ(a.status, 200) << a.body;
  std::string pid = std::to_string(product_of(risen));
  // The text up to the first closing brace is the first row. Margins are in hundredths of a
  // percent of the price: (1000 - 600) / 1000 is 4000, and with a cost of 700 it is 3000. Keeping
  // the old margin would take 700 / 0.6, about 1167, and the suggestion of 1150 fits that rounded
  // to the nearest 50 piasters.
  EXPECT_EQ(a.body.substr(0, a.body.find("},") + 1),
            R"([{"variant_id":)" + std::to_string(risen) + R"(,"product_id":)" + pid +
                R"(,"product_name":"أ","shade":"","size":"","old_cost":600,"new_cost":700,)"
                R"("price":1000,"margin_old_bps":4000,"margin_new_bps":3000,"suggested":1150})");
  auto rows = body_of(a);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["variant_id"], free);
  EXPECT_EQ(rows[1]["margin_old_bps"], 0);
  // Without a price there is no old margin to keep, so the suggestion is just the new cost.
  EXPECT_EQ(rows[1]["suggested"], 600);

  auto keep = owner_do("POST", "/api/price-reviews/" + std::to_string(risen) + "/dismiss", "{}");
  EXPECT_EQ(keep.body, R"({"ok":true})");
  EXPECT_EQ(body_of(owner_do("GET", "/api/price-reviews")).size(), 1u);
  // Sent without a body, and for a variant no longer on the list: both are accepted, and the
  // second dismissal is recorded like the first.
  EXPECT_EQ(owner_do("POST", "/api/price-reviews/" + std::to_string(risen) + "/dismiss").status,
            200);
  EXPECT_EQ(audits("price.review_kept"), 2);
  auto missing = owner_do("POST", "/api/price-reviews/99999/dismiss");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(message_of(missing), "الصنف ده مش موجود.");

  auto set = owner_do("POST", "/api/price-reviews/" + std::to_string(free), R"({"price":"9.50"})");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(count("SELECT price_piasters FROM variants WHERE id = " + std::to_string(free)), 950);
  EXPECT_EQ(body_of(owner_do("GET", "/api/price-reviews")), json::array());
  EXPECT_EQ(owner_do("POST", "/api/price-reviews/" + std::to_string(free), R"({"price":950})").body,
            std::string(kData) + "price: invalid type: integer `950`, expected a string at line 1 column 12");

  auto seller = cashier("منى");
  // The id is unknown, but a cashier gets 403 where the owner got 404 above: rights come before
  // the lookup.
  auto denied = as(seller, "POST", "/api/price-reviews/99999/dismiss");
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(message_of(denied), kDenied);
  // Any signed-in user sees the list; costs and margins reach only the owner.
  sql("UPDATE variants SET cost_piasters = 800 WHERE id = " + std::to_string(same));
  auto seen = as(seller, "GET", "/api/price-reviews");
  ASSERT_EQ(seen.status, 200) << seen.body;
  // The old and new cost and both margins are gone and the keys are sorted, but the suggested
  // price stays. It fits the old margin of 30 percent: 800 / 0.7 is about 1143, and the nearest 50
  // is 1150.
  EXPECT_EQ(seen.body, R"([{"price":1000,"product_id":)" + std::to_string(product_of(same)) +
                           R"(,"product_name":"ج","shade":"","size":"","suggested":1150,"variant_id":)" +
                           std::to_string(same) + "}]");
  auto pricer = cashier("سلمى", {"edit_prices"});
  EXPECT_EQ(as(pricer, "GET", "/api/price-reviews").status, 200);
  EXPECT_EQ(as(pricer, "POST", "/api/price-reviews/" + std::to_string(same) + "/dismiss").status,
            200);
}

TEST_F(ProductsRoutes, BulkPricesPreviewThenApplyTheSamePlan) {
  auto cat = body_of(owner_do("POST", "/api/categories", R"({"name":"شعر"})"))["id"].get<std::int64_t>();
  auto a = variant({.product = "بلسم", .price = 1230, .category_id = cat});
  auto b = variant({.product = "شامبو", .price = 1235, .category_id = cat});
  // Inactive variants are not repriced: this one is in the category and yet missing from the
  // preview and from the count of 2.
  auto off = variant({.product = "شامبو قديم", .price = 1000, .active = false, .category_id = cat});
  (void)off;
  json in = {{"category_id", cat}, {"mode", "percent"}, {"amount", "10"}, {"rounding", "pound"}};
  const auto takes = request_mutex_takes();  // a preview never waits for the tills' mutex
  auto p = owner_do("POST", "/api/prices/bulk/preview", in.dump());
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_EQ(request_mutex_takes(), takes);
  // Ten percent on 1230 gives 1353 and on 1235 gives 1358.5; rounded to a whole pound, 100
  // piasters, both become 1400.
  EXPECT_EQ(p.body, R"({"rows":[{"variant_id":)" + std::to_string(a) +
                        R"(,"product_name":"بلسم","shade":"","size":"","old_price":1230,)"
                        R"("new_price":1400},{"variant_id":)" + std::to_string(b) +
                        R"(,"product_name":"شامبو","shade":"","size":"","old_price":1235,)"
                        R"("new_price":1400}],"changed":2})");
  EXPECT_EQ(count("SELECT price_piasters FROM variants WHERE id = " + std::to_string(a)), 1230);

  auto done = owner_do("POST", "/api/prices/bulk/apply", in.dump());
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.body, R"({"changed":2})");
  EXPECT_EQ(count("SELECT price_piasters FROM variants WHERE id = " + std::to_string(b)), 1400);
  EXPECT_EQ(count("SELECT count(*) FROM price_history WHERE source = 'bulk'"), 2);
  EXPECT_EQ(audits("price.bulk"), 1);

  // Rounding back to the same prices changes nothing and is still recorded.
  json same = {{"category_id", cat}, {"mode", "fixed"}, {"amount", "0.10"}, {"rounding", "pound"}};
  // Adding 0.10 to 1400 gives 1410, which rounds back to 1400. The rows are still listed so the
  // user sees what was weighed, but none counts as changed.
  auto p0 = body_of(owner_do("POST", "/api/prices/bulk/preview", same.dump()));
  EXPECT_EQ(p0["changed"], 0);
  EXPECT_EQ(p0["rows"].size(), 2u);
  EXPECT_EQ(owner_do("POST", "/api/prices/bulk/apply", same.dump()).body, R"({"changed":0})");
  EXPECT_EQ(audits("price.bulk"), 2);

  // The right to manage products does not include bulk prices, and the preview is refused just
  // like the real change.
  auto seller = cashier("منى", {"manage_products"});
  EXPECT_EQ(as(seller, "POST", "/api/prices/bulk/preview", in.dump()).status, 403);
  EXPECT_EQ(as(seller, "POST", "/api/prices/bulk/apply", in.dump()).status, 403);
}

TEST_F(ProductsRoutes, BulkPricesRefuseBadInputWithFieldErrors) {
  auto cat = body_of(owner_do("POST", "/api/categories", R"({"name":"شعر"})"))["id"].get<std::int64_t>();
  auto cheap = variant({.price = 20, .category_id = cat});
  (void)cheap;
  auto fields = [&](const json& in) {
    auto a = owner_do("POST", "/api/prices/bulk/preview", in.dump());
    EXPECT_EQ(a.status, 422) << a.body;
    std::vector<std::pair<std::string, std::string>> out;
    // The parsed reply is kept in a variable because the loop walks a part of it; looping over a
    // piece of a temporary could leave it dangling.
    auto e = body_of(a);
    for (const auto& f : e["error"]["fields"]) out.emplace_back(f["field"], f["message"]);
    return out;
  };
  using F = std::vector<std::pair<std::string, std::string>>;
  // Both problems come back together. A missing selection is reported on category_id, though a
  // brand or supplier would do as well.
  EXPECT_EQ(fields({{"mode", "fixed"}, {"amount", ""}, {"rounding", "none"}}),
            (F{{"category_id", "اختار فئة أو ماركة أو مورد عشان تحدد الأصناف اللي هتتغير."},
               {"amount", "المبلغ \"\" مش مكتوب صح. اكتبه بالشكل ده: 125.50"}}));
  json base = {{"category_id", cat}, {"rounding", "none"}};
  auto with = [&](const char* mode, const char* amount) {
    json j = base;
    j["mode"] = mode;
    j["amount"] = amount;
    return j;
  };
  const F range = {{"amount", "النسبة لازم تكون بين -90% و 500%."}};
  // The limits themselves are allowed, as the -90 and 500 below show; a hundredth of a percent
  // beyond either is refused.
  EXPECT_EQ(fields(with("percent", "-90.01")), range);
  EXPECT_EQ(fields(with("percent", "500.01")), range);
  EXPECT_EQ(owner_do("POST", "/api/prices/bulk/preview", with("percent", "-90").dump()).status, 200);
  EXPECT_EQ(owner_do("POST", "/api/prices/bulk/preview", with("percent", "500").dump()).status, 200);
  EXPECT_EQ(fields(with("fixed", "0")),
            (F{{"amount", "اكتب المبلغ، مثلًا 5 للزيادة أو -2.50 للتخفيض."}}));
  // The price is 20 piasters and 0.50 is 50, so the result would be -30.
  EXPECT_EQ(fields(with("fixed", "-0.50")),
            (F{{"amount", "التغيير ده هيخلّي سعر 1 صنف بالسالب. قلّل التخفيض."}}));
  json to_zero = with("fixed", "-0.50");
  // The sign is judged after rounding: -30 rounds to 0, and a price of 0 is let through where the
  // unrounded one was refused.
  to_zero["rounding"] = "pound";
  auto z = body_of(owner_do("POST", "/api/prices/bulk/preview", to_zero.dump()));
  EXPECT_EQ(z["rows"][0]["new_price"], 0);
  // A fixed change may not lift a price past the ceiling every price field keeps.
  auto high = fields(with("fixed", "99999999999"));
  ASSERT_EQ(high.size(), 1u);
  EXPECT_EQ(high[0].first, "amount");
  // A selection that matches no variant is an error, not an empty plan, and is reported on
  // category_id even though a brand was chosen.
  json nobody = {{"brand_id", 999}, {"mode", "percent"}, {"amount", "5"}, {"rounding", "none"}};
  EXPECT_EQ(fields(nobody), (F{{"category_id", "مفيش أصناف في الاختيار ده."}}));

  const std::vector<std::pair<std::string, std::string>> unread = {
      {R"({"category_id":1,"mode":"Percent","amount":"5","rounding":"none"})",
       "mode: unknown variant `Percent`, expected `percent` or `fixed` at line 1 column 33"},
      {R"({"category_id":1,"mode":"fixed","amount":5,"rounding":"none"})",
       "amount: invalid type: integer `5`, expected a string at line 1 column 42"},
      {R"({"category_id":1,"mode":"fixed","amount":"5","rounding":"half"})",
       "rounding: unknown variant `half`, expected one of `none`, `pound`, `five_pounds` at line 1 column 62"},
      {R"({"category_id":1,"mode":"fixed","amount":"5"})", "missing field `rounding` at line 1 column 45"},
  };
  for (const auto& [body, text] : unread) {
    SCOPED_TRACE(body);
    auto a = owner_do("POST", "/api/prices/bulk/apply", body);
    EXPECT_EQ(a.status, 422);
    EXPECT_EQ(a.body, kData + text);
  }
  // A number where a name is expected gives 400 and a parse error, while an unknown name gives
  // 422. Clients that go by the status see two different failures.
  auto numbered = owner_do("POST", "/api/prices/bulk/apply",
                           R"({"category_id":1,"mode":"fixed","amount":"5","rounding":1})");
  EXPECT_EQ(numbered.status, 400);
  EXPECT_EQ(numbered.body,
            "Failed to parse the request body as JSON: rounding: expected value at line 1 column 57");
  // A choice may also be written as an object with the name as its key and null as its value, and
  // reads the same as the plain name.
  auto obj = owner_do("POST", "/api/prices/bulk/preview",
                      json{{"category_id", cat}, {"mode", {{"percent", nullptr}}}, {"amount", "5"},
                           {"rounding", "none"}}.dump());
  EXPECT_EQ(obj.status, 200) << obj.body;
  // Refused changes and previews leave no entry; only an apply that goes through is recorded.
  EXPECT_EQ(audits("price.bulk"), 0);
}

}  // namespace
}  // namespace tarvo::api
