// Purchases, supplier returns, purchase orders and vouchers over real HTTP,
// from a fresh shop database.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/api_server.h"
#include "testing/cash_fixtures.h"

namespace tarvo::api {
namespace purchasing_routes_test {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using testing::ApiServer;
using testing::HttpAnswer;

// Throws on a body that isn't JSON, and gtest reports that as a failure. Some refusals here answer
// in plain text, so tests check the status or the raw body before they parse.
json body_of(const HttpAnswer& a) { return json::parse(a.body); }
// Throws when the answer has no error.message: indexing the temporary yields null there, and null
// doesn't convert to a string. An answer of another shape therefore fails the test instead of
// comparing as empty text.
std::string message_of(const HttpAnswer& a) { return body_of(a)["error"]["message"]; }
// Parses into ordered_json because plain json sorts its keys by name. With body_of the field order
// that these tests pin down would already be lost.
std::vector<std::string> keys_in_order(const std::string& text) {
  std::vector<std::string> out;
  // The parsed value needs a name of its own: items() refers to it, and a temporary inside the
  // loop header could be gone before the first step.
  const ojson parsed = ojson::parse(text);
  for (auto& [k, v] : parsed.items()) out.push_back(k);
  return out;
}

// gtest builds a new fixture for each test, so each has its own server and database. That's why
// tests can expect number 1 for the first order or purchase and exact row counts.
class PurchasingRoutes : public ::testing::Test {
 protected:
  ApiServer api;
  // Members are initialised in the order they are declared: api must exist before a user is added,
  // and the user before the sign-in. Moving these lines around breaks that chain.
  std::int64_t owner_id = api.add_user("صاحب المحل", true);
  std::string owner = api.sign_in(owner_id);
  std::int64_t supplier = 0;
  std::int64_t soap = 0;

  // Seeds through SQL instead of the routes, holding the mutex of the connection it shares with
  // the server until the last row is in.
  void SetUp() override {
    std::lock_guard l(api.state().db->mutex);
    Db& db = api.db();
    supplier = testing::add_supplier(db, "الأمل للتوزيع");
    // A failed ASSERT here leaves SetUp, and gtest then skips the test body, so no test runs on a
    // half-seeded shop.
    ASSERT_TRUE(db.exec("UPDATE suppliers SET phone = '01012345678' WHERE id = ?1", supplier));
    ASSERT_TRUE(db.exec("INSERT INTO products (name, created_at, updated_at) VALUES ('صابون', "
                        "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"));
    // Must be read before the variant is inserted, because that insert replaces the last row id.
    // The same call further down yields the variant's id.
    const std::int64_t product = db.last_insert_rowid();
    // The cost of 250 piasters equals the 2.50 that purchase() sends, and it prices order lines,
    // which carry no cost of their own. No barcode is set, so purchase lines show it as null.
    ASSERT_TRUE(db.exec("INSERT INTO variants (product_id, sku, cost_piasters, price_piasters, "
                        "price_cost_piasters, created_at, updated_at) VALUES (?1, 'S-1', 250, "
                        "400, 250, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')",
                        product));
    soap = db.last_insert_rowid();
  }

  HttpAnswer as(const std::string& method, const std::string& path, const std::string& body = "",
                testing::Headers h = {}) {
    return api.send_as(owner, method, path, body, std::move(h));
  }
  // The first value() unwraps the result of the query, and value_or(-1) stands for no value, which
  // can't be mistaken for a count. It locks the mutex itself, so callers here hold no lock. It
  // also fetches single ids.
  std::int64_t count(const std::string& sql) {
    std::lock_guard l(api.state().db->mutex);
    return api.db().one<std::int64_t>(sql).value().value_or(-1);
  }
  // Quantity and cost travel as strings, since the route refuses a JSON number for a quantity. The
  // total is qty × 250 piasters: purchase(4) comes to 1000.
  json purchase(int qty) {
    // json::array is spelled out because with bare braces the library decides between array and
    // object from the shape of the list.
    return json{{"supplier_id", supplier},
                {"lines", json::array({{{"variant_id", soap},
                                        {"qty", std::to_string(qty)},
                                        {"unit_cost", "2.50"}}})}};
  }
  // Each call adds another user and signs them in. The false flag, where the owner has true, is
  // what the 403 checks rest on.
  std::string cashier() {
    return api.sign_in(api.add_user("منى", false));
  }
};

TEST_F(PurchasingRoutes, APurchaseIsRecordedListedAndRead) {
  json in = purchase(4);
  in["paid_now"] = "5";
  in["paid_source"] = "drawer";
  // An unknown key must not get the body refused: the request still has to answer 200.
  in["ignored"] = true;
  const HttpAnswer created = as("POST", "/api/purchases", in.dump());
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(keys_in_order(created.body),
            (std::vector<std::string>{"id", "number", "supplier_id", "supplier_name",
                                      "supplier_ref", "invoice_date", "subtotal", "discount",
                                      "discount_bps", "total", "paid", "note", "created_at",
                                      "created_by_name", "item_count", "lines"}));
  const json p = body_of(created);
  // 4 pieces at 2.50 make 1000 piasters, and the typed "5" paid from the drawer comes back as 500.
  // Amounts go in as decimal text and come out as whole piasters.
  EXPECT_EQ(p["total"], 1000);
  EXPECT_EQ(p["paid"], 500);
  // No discount was sent, so the rate is null and not zero.
  EXPECT_TRUE(p["discount_bps"].is_null());
  EXPECT_EQ(keys_in_order(ojson::parse(created.body)["lines"][0].dump()),
            (std::vector<std::string>{"id", "line_no", "variant_id", "description", "barcode",
                                      "qty", "unit_cost", "discount_share", "net_total",
                                      "expiry_date"}));
  EXPECT_TRUE(p["lines"][0]["barcode"].is_null());

  // A zero page or page size is raised to 1 and an unknown sort is tolerated, whereas a negative
  // page gets 400 further down.
  const HttpAnswer listed = as("GET", "/api/purchases?per_page=0&page=0&sort=x");
  ASSERT_EQ(listed.status, 200) << listed.body;
  const json page = body_of(listed);
  EXPECT_EQ(page["per_page"], 1);
  EXPECT_EQ(page["page"], 1);
  EXPECT_EQ(page["total"], 1);
  // The list leaves lines as an empty array even though this purchase has one. A client needs the
  // single read to get them.
  EXPECT_EQ(page["items"][0]["lines"], json::array());
  const HttpAnswer one = as("GET", "/api/purchases/" + std::to_string(p["id"].get<int>()));
  // Compares the bytes, so reading a purchase must give the same fields, order and values as
  // creating it did.
  EXPECT_EQ(one.body, created.body);

  EXPECT_EQ(as("GET", "/api/purchases/abc").status, 400);
  const HttpAnswer missing = as("GET", "/api/purchases/99");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(message_of(missing), "فاتورة الشراء دي مش موجودة.");
  for (std::string q : {"page=-1", "supplier_id=", "supplier_id=abc"}) {
    EXPECT_EQ(as("GET", "/api/purchases?" + q).status, 400) << q;
  }
}

// A comma is a thousands separator only between groups of three digits,
// for a typed quantity as for an amount: every other comma makes the text
// invalid with its field's message ("5,5" was read as 55 pieces).
TEST_F(PurchasingRoutes, TypedQuantitiesTakeACommaOnlyBetweenGroupsOfThree) {
  const std::string whole = "اكتب رقم صحيح من 0 لـ 1,000,000 (من غير كسور).";
  // Expected when the text is a valid number but too large for a till line, so it's kept apart
  // from the message for text that is no whole number.
  const std::string till_range = "اكتب كمية من 1 لـ 10,000. عشان تشيل الصنف كله دوس «شيل».";
  const std::string cost_format = "المبلغ \"{}\" مش مكتوب صح. اكتبه بالشكل ده: 125.50";
  // The two results are separate because one text can be a good amount and a bad quantity:
  // "12,345.50" is 1234550 piasters, but has a fraction and so is no piece count.
  struct Case {
    std::string typed;
    std::optional<std::int64_t> qty;   // as a quantity; none: refused
    std::optional<std::int64_t> cost;  // as the line's unit cost, in piasters
  };
  // Covers Arabic digits with their own separator next to the Latin ones. The refused texts have a
  // group of two, one or four digits after a comma: "1,50", "5,5", "12,3456".
  const Case cases[] = {
      {"1,500", 1500, 150000},          {"١٬٥٠٠", 1500, 150000},
      {"1,000,000", 1000000, 100000000}, {"12,345.50", std::nullopt, 1234550},
      {"1,50", std::nullopt, std::nullopt}, {"5,5", std::nullopt, std::nullopt},
      {"1,5,0", std::nullopt, std::nullopt}, {"12,3456", std::nullopt, std::nullopt},
  };
  ASSERT_EQ(as("POST", "/api/shifts/open", R"({"opening_float":"0"})").status, 200);
  {
    // The inner braces release the mutex before the next request goes out. A route that needs it
    // would otherwise wait on this test while the test waits for the answer.
    std::lock_guard l(api.state().db->mutex);
    // The seeded variant has no barcode, so it gets one here for the scan below to find.
    ASSERT_TRUE(api.db().exec("UPDATE variants SET barcode = '6221' WHERE id = ?1", soap));
  }
  const json sale = body_of(as("POST", "/api/sales/scan", R"({"code":"6221"})"));
  // One till line serves the whole loop: each PUT overwrites its quantity, and a refused one
  // leaves the line there for the next case.
  const std::string till_line =
      "/api/sales/lines/" + std::to_string(sale["lines"][0]["id"].get<std::int64_t>()) + "/qty";
  const std::string receive = "/api/variants/" + std::to_string(soap) + "/receive";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    json bought = purchase(1);
    bought["lines"][0]["qty"] = c.typed;
    HttpAnswer r = as("POST", "/api/purchases", bought.dump());
    if (c.qty) {
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(body_of(r)["lines"][0]["qty"], *c.qty);
    } else {
      EXPECT_EQ(testing::error_fields(r), std::vector<std::string>{"lines.0.qty: " + whole});
    }
    r = as("POST", receive, json{{"qty", c.typed}}.dump());
    if (c.qty) {
      ASSERT_EQ(r.status, 200) << r.body;
      // Looks the quantity up in the batch row that the answer names, so the check covers what was
      // stored and not what was echoed.
      EXPECT_EQ(count("SELECT qty_received FROM batches WHERE id = " +
                      std::to_string(body_of(r)["batch_id"].get<std::int64_t>())),
                *c.qty);
    } else {
      EXPECT_EQ(testing::error_fields(r), std::vector<std::string>{"qty: " + whole});
    }
    r = as("PUT", till_line, json{{"qty", c.typed}}.dump());
    // Three outcomes: "1,500" is taken, "1,000,000" is a valid number above the till's 10,000 and
    // gets the range message, and "5,5" is no number and gets the general one.
    if (c.qty && *c.qty <= 10'000) {
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(body_of(r)["lines"][0]["qty"], *c.qty);
    } else {
      EXPECT_EQ(testing::error_fields(r),
                std::vector<std::string>{"qty: " + (c.qty ? till_range : whole)});
    }
    // Starts from a new body so the quantity is "1" again and the typed text is tried as a cost
    // alone.
    bought = purchase(1);
    bought["lines"][0]["unit_cost"] = c.typed;
    r = as("POST", "/api/purchases", bought.dump());
    if (c.cost) {
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(body_of(r)["lines"][0]["unit_cost"], *c.cost);
    } else {
      EXPECT_EQ(testing::error_fields(r),
                std::vector<std::string>{"lines.0.unit_cost: " +
                                         fmt::format(fmt::runtime(cost_format), c.typed)});
    }
  }
}

TEST_F(PurchasingRoutes, PurchaseBodiesAreReadStrictly) {
  json in = purchase(1);
  // A JSON number where text is expected fails while the body is being read. That answer is plain
  // text without the JSON error fields, so only status and content type are compared.
  in["lines"][0]["qty"] = 5;
  HttpAnswer r = as("POST", "/api/purchases", in.dump());
  EXPECT_EQ(r.status, 422);
  EXPECT_NE(r.header("content-type").find("text/plain"), std::string::npos);
  r = as("POST", "/api/purchases", "\"x\"");
  EXPECT_EQ(r.status, 422);
  EXPECT_NE(r.body.find("struct PurchaseInput"), std::string::npos) << r.body;
  in = purchase(1);
  in["discount"] = {{"value", "1"}};
  EXPECT_EQ(as("POST", "/api/purchases", in.dump()).status, 422);
  // Both discount keys are present now, which leaves the unknown paid_source as the field under
  // test.
  in["discount"] = {{"kind", "percent"}, {"value", "12.5"}};
  in["paid_source"] = "safe";
  EXPECT_EQ(as("POST", "/api/purchases", in.dump()).status, 422);

  in = purchase(1);
  in["lines"].push_back({{"variant_id", soap}, {"qty", "1"}, {"unit_cost", "1"}, {"expiry", "31/12/2030"}});
  in["lines"].push_back({{"variant_id", soap}, {"qty", "x"}, {"unit_cost", "1"}, {"expiry", "1/1/2031"}});
  r = as("POST", "/api/purchases", in.dump());
  ASSERT_EQ(r.status, 422) << r.body;
  EXPECT_EQ(testing::error_fields(r),
            std::vector<std::string>{"lines.2.qty: اكتب رقم صحيح من 0 لـ 1,000,000 (من غير كسور)."});
  in = purchase(1);
  in["invoice_date"] = "01/01/2099";
  r = as("POST", "/api/purchases", in.dump());
  EXPECT_EQ(testing::error_fields(r),
            std::vector<std::string>{"invoice_date: تاريخ الفاتورة لسه مجاش. اكتب تاريخ النهارده أو قبله."});

  const std::string clerk = cashier();
  EXPECT_EQ(api.send_as(clerk, "GET", "/api/purchases").status, 403);
  EXPECT_EQ(api.send_as(clerk, "POST", "/api/purchases", purchase(1).dump()).status, 403);
  // The same query gives a signed-in owner 400. Getting 401 here shows that the sign-in is checked
  // before the query is read.
  EXPECT_EQ(api.send("GET", "/api/purchases?page=-1").status, 401);
  // Each POST above was refused, so a single row would mean that a refused request had still
  // written something.
  EXPECT_EQ(count("SELECT count(*) FROM purchases"), 0);
}

TEST_F(PurchasingRoutes, AnIdempotencyKeyReplaysThePurchase) {
  const HttpAnswer first = as("POST", "/api/purchases", purchase(2).dump(), {{"Idempotency-Key", "p-1"}});
  ASSERT_EQ(first.status, 200) << first.body;
  // Same key, same body: the answer must match byte for byte, id and number included. The later
  // request without a key records again, which makes two purchases and not three.
  const HttpAnswer again = as("POST", "/api/purchases", purchase(2).dump(), {{"Idempotency-Key", "p-1"}});
  EXPECT_EQ(again.body, first.body);
  as("POST", "/api/purchases", purchase(2).dump());
  EXPECT_EQ(count("SELECT count(*) FROM purchases"), 2);
}

TEST_F(PurchasingRoutes, SupplierReturnsGoBackOverHttp) {
  ASSERT_EQ(as("POST", "/api/purchases", purchase(5).dump()).status, 200);
  // Reads an id, not a count. It works because the purchase above made the one batch in the
  // database.
  const std::int64_t batch = count("SELECT id FROM batches");
  // Each line asks for 3 of the 5 pieces and would fit alone. Together they don't: the first
  // leaves 2, so the error falls on the second line.
  json in{{"supplier_id", supplier},
          {"lines", json::array({{{"batch_id", batch}, {"qty", "3"}},
                                 {{"batch_id", batch}, {"qty", "3"}}})}};
  HttpAnswer r = as("POST", "/api/supplier-returns", in.dump());
  ASSERT_EQ(r.status, 422);
  EXPECT_EQ(testing::error_fields(r),
            std::vector<std::string>{"lines.1.qty: الموجود من الدفعة دي 2 بس."});
  // Sending the first line again also proves that the refusal took no stock: had its 3 pieces
  // gone, only 2 would be left. The total is 3 × 250 = 750.
  in["lines"].erase(1);
  r = as("POST", "/api/supplier-returns", in.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(keys_in_order(r.body),
            (std::vector<std::string>{"id", "number", "supplier_id", "supplier_name", "total",
                                      "note", "created_at", "created_by_name", "lines"}));
  EXPECT_EQ(body_of(r)["total"], 750);
  EXPECT_EQ(keys_in_order(ojson::parse(r.body)["lines"][0].dump()),
            (std::vector<std::string>{"variant_id", "description", "batch_id", "returned_item_id",
                                      "expiry_date", "qty", "unit_cost", "total"}));
  const HttpAnswer list = as("GET", "/api/supplier-returns?supplier_id=" + std::to_string(supplier));
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(body_of(list).size(), 1u);
  // An unknown supplier gives an empty list and not a 404, while an id that isn't a number gets
  // 400.
  EXPECT_EQ(body_of(as("GET", "/api/supplier-returns?supplier_id=999")), json::array());
  EXPECT_EQ(as("GET", "/api/supplier-returns?supplier_id=abc").status, 400);
  in["lines"][0]["qty"] = 1;
  EXPECT_EQ(as("POST", "/api/supplier-returns", in.dump()).status, 422);
  const HttpAnswer missing = as("GET", "/api/supplier-returns/77");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(message_of(missing), "المرتجع ده مش موجود.");
  EXPECT_EQ(api.send_as(cashier(), "GET", "/api/supplier-returns").status, 403);
}

TEST_F(PurchasingRoutes, PurchaseOrdersAreWrittenSentAndCancelled) {
  json in{{"supplier_id", supplier}, {"lines", json::array({{{"variant_id", soap}, {"qty", "6"}}})}};
  HttpAnswer r = as("POST", "/api/purchase-orders", in.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(keys_in_order(r.body),
            (std::vector<std::string>{"id", "number", "supplier_id", "supplier_name",
                                      "supplier_phone", "status", "expected_date", "total", "note",
                                      "purchase_id", "purchase_number", "created_by",
                                      "created_at", "lines"}));
  const std::string id = std::to_string(body_of(r)["id"].get<int>());
  // The order line was sent without a cost, so 1500 comes from the variant's own: 6 × 250.
  EXPECT_EQ(body_of(r)["total"], 1500);
  r = as("POST", "/api/purchase-orders/" + id + "/whatsapp");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(body_of(r)["text"], "أمر شراء رقم 1 من المحل\n\n- 6 × صابون");
  // Asking for the message text also moves the order to sent, which is why this filter now finds
  // it.
  EXPECT_EQ(body_of(as("GET", "/api/purchase-orders?status=sent")).size(), 1u);
  in["lines"][0]["qty"] = "8";
  r = as("PUT", "/api/purchase-orders/" + id, in.dump());
  // A sent order can still be edited, and the edit keeps its status.
  EXPECT_EQ(body_of(r)["status"], "sent");
  EXPECT_EQ(body_of(r)["lines"][0]["qty"], 8);

  // A purchase that names the order receives it.
  json p = purchase(8);
  p["purchase_order_id"] = std::stoi(id);
  ASSERT_EQ(as("POST", "/api/purchases", p.dump()).status, 200);
  r = as("GET", "/api/purchase-orders/" + id);
  EXPECT_EQ(body_of(r)["status"], "received");
  EXPECT_EQ(body_of(r)["purchase_number"], 1);
  // Once a purchase has received the order, cancelling conflicts with its state and gives 409.
  r = as("POST", "/api/purchase-orders/" + id + "/cancel");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(message_of(r), "أمر الشراء ده اتاستلم خلاص.");

  EXPECT_EQ(as("POST", "/api/purchase-orders", json{{"supplier_id", supplier}}.dump()).status, 422);
  in["lines"][0]["qty"] = 6;
  EXPECT_EQ(as("POST", "/api/purchase-orders", in.dump()).status, 422);
  EXPECT_EQ(as("GET", "/api/purchase-orders/99").status, 404);
  EXPECT_EQ(api.send_as(cashier(), "GET", "/api/purchase-orders").status, 403);
}

TEST_F(PurchasingRoutes, VouchersAreRecordedReadAndListed) {
  json in{{"kind", "receipt"}, {"party", "supplier"}, {"party_id", supplier},
          {"amount", "200"}, {"source", "drawer"}, {"request_key", "body-key"}};
  HttpAnswer r = as("POST", "/api/vouchers", in.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(keys_in_order(r.body),
            (std::vector<std::string>{"id", "kind", "number", "party", "party_id", "party_name",
                                      "party_phone", "amount", "method", "source", "note",
                                      "user_name", "created_at", "purchase_number",
                                      "balance_now"}));
  const json v = body_of(r);
  // The voucher is the supplier's first entry, so 200 leaves a balance of 20000 piasters.
  EXPECT_EQ(v["balance_now"], 20000);
  EXPECT_TRUE(v["purchase_number"].is_null());
  EXPECT_EQ(as("GET", "/api/vouchers/" + std::to_string(v["id"].get<int>())).body, r.body);
  // The body's key is not a request key: the same body records again.
  ASSERT_EQ(as("POST", "/api/vouchers", in.dump()).status, 200);
  EXPECT_EQ(count("SELECT count(*) FROM vouchers"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM vouchers WHERE request_key IS NOT NULL"), 0);
  const HttpAnswer keyed = as("POST", "/api/vouchers", in.dump(), {{"Idempotency-Key", "v-1"}});
  ASSERT_EQ(keyed.status, 200);
  EXPECT_EQ(as("POST", "/api/vouchers", in.dump(), {{"Idempotency-Key", "v-1"}}).body, keyed.body);
  EXPECT_EQ(count("SELECT count(*) FROM vouchers"), 3);

  const HttpAnswer page = as("GET", "/api/vouchers?kind=receipt&per_page=500&q=" "%D8%A7%D9%84%D8%A3%D9%85%D9%84");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(body_of(page)["total"], 3);
  // The requested page size of 500 is cut to 200 and not refused.
  EXPECT_EQ(body_of(page)["per_page"], 200);
  // List rows carry 0 here, although the single voucher answered 20000. The current balance can't
  // be read from the list.
  EXPECT_EQ(body_of(page)["items"][0]["balance_now"], 0);
  // Filter values are matched exactly, case included, and an empty one is refused too. The
  // day-first date fails here, though a purchase body accepts that form.
  for (std::string q : {"kind=Receipt", "kind=all", "party=", "page=-1", "from=31/01/2025"}) {
    EXPECT_EQ(as("GET", "/api/vouchers?" + q).status, 400) << q;
  }
  in["amount"] = 150;
  EXPECT_EQ(as("POST", "/api/vouchers", in.dump()).status, 422);
  // Puts a valid amount back, so the null note is what causes the refusal.
  in["amount"] = "1";
  in["note"] = nullptr;
  EXPECT_EQ(as("POST", "/api/vouchers", in.dump()).status, 422);
  const HttpAnswer missing = as("GET", "/api/vouchers/999");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(message_of(missing), "السند ده مش موجود.");
  // A cashier sees customer vouchers only.
  const std::string clerk = cashier();
  // Three vouchers exist, all for a supplier, so the cashier's total is 0. Reading one by id gives
  // the same 404 as an unknown id, not a 403.
  EXPECT_EQ(body_of(api.send_as(clerk, "GET", "/api/vouchers"))["total"], 0);
  EXPECT_EQ(api.send_as(clerk, "GET", "/api/vouchers/" + std::to_string(v["id"].get<int>())).status,
            404);
}

}  // namespace
}  // namespace tarvo::api
