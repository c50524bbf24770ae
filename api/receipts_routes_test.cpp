// Goods receipts over real HTTP: recording, reading, listing, the supplier
// picker and completion, with the strict reader's refusals of the bodies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/api_server.h"
#include "testing/cash_fixtures.h"

namespace tarvo::api {
namespace receipts_routes_test {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using testing::ApiServer;
using testing::HttpAnswer;

// Gives the top-level keys in the order they stand in the text. It needs ordered_json for that:
// plain json sorts its keys, and the order checks would prove nothing.
std::vector<std::string> keys_in_order(const std::string& text) {
  std::vector<std::string> out;
  const ojson doc = ojson::parse(text);  // kept: items() only refers to it
  for (auto& [k, v] : doc.items()) out.push_back(k);
  return out;
}

// Starts each test with its own server object, a signed-in owner, one supplier and one variant
// that costs 250 and sells for 400 piasters.
class ReceiptRoutes : public ::testing::Test {
 protected:
  ApiServer api;
  // Members are initialised in declaration order: the server must exist before the user is added,
  // and the user before the sign-in below.
  std::int64_t owner_id = api.add_user("صاحب المحل", true);
  std::string owner = api.sign_in(owner_id);
  std::int64_t supplier = 0;
  std::int64_t soap = 0;

  void SetUp() override {
    // The fixture writes straight to the server's database, so it holds that database's mutex
    // while it does.
    std::lock_guard l(api.state().db->mutex);
    Db& db = api.db();
    supplier = testing::add_supplier(db, "الأمل للتوزيع");
    ASSERT_TRUE(db.exec("INSERT INTO products (name, created_at, updated_at) VALUES ('صابون', "
                        "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"));
    // Read right after the insert, since the next insert on this connection replaces it; the
    // variant below needs it as its product_id.
    const std::int64_t product = db.last_insert_rowid();
    ASSERT_TRUE(db.exec("INSERT INTO variants (product_id, sku, shade, cost_piasters, "
                        "price_piasters, price_cost_piasters, created_at, updated_at) VALUES (?1, "
                        "'S-1', 'أبيض', 250, 400, 250, '2026-01-01T00:00:00.000Z', "
                        "'2026-01-01T00:00:00.000Z')",
                        product));
    soap = db.last_insert_rowid();
  }

  HttpAnswer as(const std::string& method, const std::string& path, const std::string& body = "") {
    return api.send_as(owner, method, path, body);
  }
  // A valid body with one line. The quantity is text because the reader refuses a JSON number
  // there, while identifiers have to be numbers.
  json receipt(const std::string& qty = "4") {
    return json{{"supplier_id", supplier},
                {"supplier_ref", "DN-1"},
                {"lines", json::array({{{"variant_id", soap}, {"qty", qty}}})}};
  }
  // Signs in a user who is not an owner and holds one extra permission, given by an override row
  // with granted set to 1.
  std::string cashier_with(const std::string& permission) {
    const auto id = api.add_user("منى", false);
    std::lock_guard l(api.state().db->mutex);
    EXPECT_TRUE(api.db().exec("INSERT INTO user_permission_overrides (user_id, permission, "
                              "granted) VALUES (?1, ?2, 1)",
                              id, permission));
    return api.sign_in(id);
  }
};

// Follows one receipt from recording to its invoice. The figures: 4 pieces at 3.00 make 1200
// piasters, 10 percent off leaves 1080, and 1080 / 4 gives the line's new unit cost of 270. Before
// completion the line shows the variant's stored 250.
TEST_F(ReceiptRoutes, ARecordedReceiptIsReadListedAndCompleted) {
  EXPECT_EQ(as("GET", "/api/receipts").body, "[]");
  const HttpAnswer created = as("POST", "/api/receipts", receipt().dump());
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(keys_in_order(created.body),
            (std::vector<std::string>{"id", "number", "supplier_id", "supplier_name",
                                      "supplier_ref", "note", "received_at", "user_name",
                                      "purchase_id", "completed_at", "lines"}));
  const ojson g = ojson::parse(created.body);
  EXPECT_EQ(keys_in_order(g["lines"][0].dump()),
            (std::vector<std::string>{"id", "variant_id", "product_name", "shade", "size",
                                      "barcode", "qty", "expiry_date", "batch_no", "sold",
                                      "cost"}));
  EXPECT_TRUE(g["purchase_id"].is_null());
  EXPECT_TRUE(g["completed_at"].is_null());
  EXPECT_TRUE(g["lines"][0]["barcode"].is_null());
  EXPECT_TRUE(g["lines"][0]["expiry_date"].is_null());
  EXPECT_EQ(g["lines"][0]["cost"], 250);
  EXPECT_EQ(g["lines"][0]["sold"], 0);
  const std::string id = std::to_string(g["id"].get<std::int64_t>());

  // Compared byte for byte, because creating, reading and listing must give the same form. The
  // unknown page key in the next request is ignored, not refused.
  EXPECT_EQ(as("GET", "/api/receipts/" + id).body, created.body);
  EXPECT_EQ(as("GET", "/api/receipts?pending=true&page=2").body, "[" + created.body + "]");
  EXPECT_EQ(as("GET", "/api/receipts/suppliers").body,
            R"([{"id":)" + std::to_string(supplier) + R"(,"name":"الأمل للتوزيع"}])");

  // The record has no purchase_order_id; the refusal still has to name the discount.
  const HttpAnswer done =
      as("POST", "/api/receipts/" + id + "/complete",
         json{{"unit_costs", {"3"}}, {"discount", {{"percent", nullptr}}}, {"purchase_order_id", 9}}
             .dump());
  // {"percent": null} is only the discount's kind with no value: refused.
  ASSERT_EQ(done.status, 422) << done.body;
  EXPECT_NE(done.body.find("discount"), std::string::npos) << done.body;

  // The refused attempt left the receipt open, so the same identifier can still be completed. Here
  // {"percent": null} stands as the kind itself, beside its value.
  const HttpAnswer completed =
      as("POST", "/api/receipts/" + id + "/complete",
         json{{"unit_costs", {"3"}}, {"discount", {{"kind", {{"percent", nullptr}}}, {"value", "10"}}},
              {"paid_now", "5"}, {"paid_source", "treasury"}}
             .dump());
  ASSERT_EQ(completed.status, 200) << completed.body;
  const json p = json::parse(completed.body);
  EXPECT_EQ(p["total"], 1080);
  // 10 percent is 1000 basis points, and a paid_now of "5" is 500 piasters. The supplier_ref was
  // not sent and comes from the receipt.
  EXPECT_EQ(p["discount_bps"], 1000);
  EXPECT_EQ(p["paid"], 500);
  EXPECT_EQ(p["supplier_ref"], "DN-1");
  const json after = json::parse(as("GET", "/api/receipts/" + id).body);
  EXPECT_EQ(after["purchase_id"], p["id"]);
  EXPECT_TRUE(after["completed_at"].is_string());
  EXPECT_EQ(after["lines"][0]["cost"], 270);
  // Completion takes the receipt out of the pending list but not out of the full one.
  EXPECT_EQ(as("GET", "/api/receipts?pending=true").body, "[]");
  EXPECT_EQ(json::parse(as("GET", "/api/receipts?pending=false").body).size(), 1u);

  // The empty body also lacks the unit costs, yet the answer is 409: the earlier completion is
  // what gets reported.
  const HttpAnswer again = as("POST", "/api/receipts/" + id + "/complete", "{}");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(json::parse(again.body)["error"]["message"], "إذن الاستلام رقم 1 اتعمله فاتورة قبل كده.");
}

// Tells the reader's refusals from those of the operation behind it. Every POST in the table is
// refused, so no receipt exists while it runs: a 422 on /1/complete comes before any lookup, and
// the 404 shows a body that was read and passed on.
TEST_F(ReceiptRoutes, TheReaderRefusesWhatDoesNotFitAndTheDomainTheRest) {
  struct Case {
    std::string path, body;
    int status;
    std::string contains;
  };
  // Left without its closing brace so that a case can add its own fields.
  const std::string line = R"({"variant_id":)" + std::to_string(soap);
  const Case cases[] = {
      {"/api/receipts", R"({"lines":[)" + line + R"(,"qty":5}]})", 422, "lines[0].qty"},
      {"/api/receipts", R"({"lines":[{"variant_id":"12","qty":"5"}]})", 422, "lines[0].variant_id"},
      {"/api/receipts", R"({"lines":[[]]})", 422, "struct ReceiptLineInput with 4 elements"},
      {"/api/receipts", "[]", 422, "struct ReceiptInput with 4 elements"},
      {"/api/receipts", R"({"lines":[],"lines":[]})", 422, "duplicate field `lines`"},
      {"/api/receipts", R"({"lines":[]})", 422, "\"validation\""},
      {"/api/receipts/1/complete", R"({"discount":{"value":"10"}})", 422, "missing field `kind`"},
      {"/api/receipts/1/complete", R"({"paid_source":"opening"})", 422, "unknown variant"},
      {"/api/receipts/1/complete", R"({"paid_source":"Drawer"})", 422, "unknown variant"},
      {"/api/receipts/1/complete", R"(["","",[],{"kind":"amount"},""])", 422,
       "struct CompleteInput with 7 elements"},
      {"/api/receipts/1/complete", R"(["","",[],{"kind":"amount"},"",null])", 404,
       "إذن الاستلام ده مش موجود."},
      {"/api/receipts/abc/complete", "{}", 400, "Invalid URL"},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = as("POST", c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.body << " -> " << a.body;
    EXPECT_NE(a.body.find(c.contains), std::string::npos) << c.body << " -> " << a.body;
  }
  // {"variant_id": null} is read; the operation asks for the item.
  const HttpAnswer no_variant =
      as("POST", "/api/receipts",
         json{{"supplier_id", supplier}, {"lines", {{{"variant_id", nullptr}, {"qty", "3"}}}}}.dump());
  EXPECT_EQ(testing::error_fields(no_variant),
            (std::vector<std::string>{"lines.0.variant_id: اختار الصنف."}));
  // A key given twice with two values is refused (the HTTP library folds
  // the very same pair given twice into one).
  for (const std::string q : {"pending=1", "pending=yes", "pending=TRUE", "pending=true&pending=false"}) {
    // A bad query is answered with 400, a bad body with 422. A flag is not read loosely: 1, yes
    // and TRUE are all refused.
    EXPECT_EQ(as("GET", "/api/receipts?" + q).status, 400) << q;
  }
  // Text that is no number gives 400; a number without a receipt gives 404.
  EXPECT_EQ(as("GET", "/api/receipts/abc").status, 400);
  const HttpAnswer missing = as("GET", "/api/receipts/99");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(json::parse(missing.body)["error"]["message"], "إذن الاستلام ده مش موجود.");

  // A completion body {} is read as empty: every line lacks its cost.
  const std::string id = std::to_string(json::parse(as("POST", "/api/receipts", receipt().dump()).body)["id"].get<std::int64_t>());
  // The path counts lines from 0, so this is the receipt's only line.
  EXPECT_EQ(testing::error_fields(as("POST", "/api/receipts/" + id + "/complete", "{}")),
            (std::vector<std::string>{"lines.0.unit_cost: اكتب سعر شراء الوحدة."}));
}

// The permission opens recording, reading one receipt and the supplier picker, but not completion.
// Without it even the list is refused.
TEST_F(ReceiptRoutes, ACashierWithReceiveGoodsRecordsButTheOwnerCompletes) {
  const std::string plain = api.sign_in(api.add_user("سعيد", false));
  EXPECT_EQ(api.send_as(plain, "GET", "/api/receipts").status, 403);
  EXPECT_EQ(api.send_as(plain, "GET", "/api/receipts/suppliers").status, 403);
  const std::string receiver = cashier_with("receive_goods");
  const HttpAnswer created = api.send_as(receiver, "POST", "/api/receipts", receipt().dump());
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = std::to_string(json::parse(created.body)["id"].get<std::int64_t>());
  EXPECT_EQ(api.send_as(receiver, "GET", "/api/receipts/" + id).status, 200);
  EXPECT_EQ(api.send_as(receiver, "GET", "/api/receipts/suppliers").status, 200);
  // The body is well formed and has one cost for the one line, so the 403 is about rights and not
  // about input.
  const HttpAnswer refused = api.send_as(receiver, "POST", "/api/receipts/" + id + "/complete",
                                         R"({"unit_costs":["1"]})");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(json::parse(refused.body)["error"]["code"], "permission_denied");
  // Sent without a sign-in, hence 401 and not 403.
  EXPECT_EQ(api.send("GET", "/api/receipts").status, 401);
}

}  // namespace
}  // namespace tarvo::api
