// The edits of a completed sale and of a posted purchase over real HTTP:
// their readers, the PIN resend cycle and where the PIN never goes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/catalog/products.h"
#include "core/stock/stock.h"
#include "testing/api_server.h"
#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/people.h"

namespace tarvo::api {
namespace edit_routes_test {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using testing::ApiServer;
using testing::error_fields;
using testing::HttpAnswer;
using testing::must;

// The record checks search for these digits as a substring, so no other value that lands in the
// searched columns may contain 2468, or a count of zero would fail without the PIN having been
// stored.
constexpr const char* kPin = "2468";
// One constant names the device both when the clerk is created and when the clerk signs in.
constexpr const char* kTablet = "تابلت الكاشير";
constexpr const char* kNow = "2026-01-01T08:00:00.000Z";

// Parses with ordered_json because it keeps keys as they stand in the text. The plain json type
// sorts them, which would make two answers with different key orders look equal.
std::vector<std::string> keys_in_order(const std::string& text) {
  std::vector<std::string> out;
  const ojson doc = ojson::parse(text);  // kept: items() only refers to it
  for (auto& [k, v] : doc.items()) out.push_back(k);
  return out;
}

// Starts every test with an owner, a clerk, a supplier and one product variant with 50 units in
// stock. GoogleTest builds a new fixture for each test, so sales and edits do not carry over from
// one to the next.
class EditRoutes : public ::testing::Test {
 protected:
  ApiServer api;
  Actor owner;
  Actor clerk;
  std::string owner_token;
  std::string clerk_token;
  std::int64_t shampoo = 0;
  std::int64_t supplier = 0;

  // The inner block holds the database mutex for the direct writes only. It closes before the two
  // sign-ins, which run without the lock.
  void SetUp() override {
    {
      std::lock_guard l(api.state().db->mutex);
      Db& db = api.db();
      owner = testing::owner(db);
      testing::set_approvals_pin(db, kPin);
      clerk = testing::cashier(db, "سارة", "4826", kTablet);
      supplier = testing::add_supplier(db, "الأمل للتوزيع");
      // Money is stored in piasters but sent as text in pounds: the variant's price of 1500 below
      // is the "15" of the edit bodies, and its cost of 400 is 4 pounds.
      must(db.exec("INSERT INTO products (name, created_at, updated_at) VALUES ('شامبو', ?1, ?1)",
                   kNow));
      // The product id has to be read before the variant is inserted, because that insert replaces
      // the last row id.
      const std::int64_t pid = db.last_insert_rowid();
      must(db.exec("INSERT INTO variants (product_id, shade, size, sku, barcode, cost_piasters, "
                   "price_piasters, price_cost_piasters, created_at, updated_at) "
                   "VALUES (?1, '', '', 'SKU-920', '920', 400, 1500, 400, ?2, ?2)",
                   pid, kNow));
      shampoo = db.last_insert_rowid();
      // The product was written with plain SQL, so its search text is refreshed by an explicit
      // call.
      must(products::refresh_search_text(db, products::SearchScope::Product, pid));
      must(stock::receive(db, owner, shampoo, {"50", "", "", ""}));
    }
    owner_token = api.sign_in(owner.user_id);
    clerk_token = api.sign_in(clerk.user_id, kTablet);
  }
  // Sends one request under the given token. Tests pass the owner's or the clerk's token to
  // compare what each may do on the same path.
  HttpAnswer as(const std::string& token, const std::string& method, const std::string& path,
                const std::string& body = "", testing::Headers h = {}) {
    return api.send_as(token, method, path, body, std::move(h));
  }
  // Runs a query for one integer under the database mutex. A query that yields no value gives -1,
  // so it cannot pass for the zero that the PIN checks expect.
  std::int64_t count(const std::string& sql) {
    std::lock_guard l(api.state().db->mutex);
    return api.db().one<std::int64_t>(sql).value().value_or(-1);
  }
  // Two units sold by the clerk for cash; the invoice id.
  std::int64_t paid_sale() {
    // Each scan adds one unit to the clerk's current sale, so two scans at 15 make a total of 30.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(as(clerk_token, "POST", "/api/sales/scan", R"({"code":"920"})").status, 200);
    }
    // No other payment is listed, so the 30 in cash covers 2 x 15 exactly. The payment uses the
    // same token as the scans.
    const HttpAnswer paid = as(clerk_token, "POST", "/api/sales/pay",
                               R"({"payments":[],"cash_tendered":"30"})");
    // ASSERT macros return without a value and so cannot be used in a function that returns one.
    // With EXPECT a failed payment is reported with its body and the helper still goes on to parse
    // it.
    EXPECT_EQ(paid.status, 200) << paid.body;
    return json::parse(paid.body)["id"].get<std::int64_t>();
  }
  // Builds an edit that states the whole sale anew: its one line, its cash and a reason. It leaves
  // out the pin, so a caller that needs one adds it to the returned object.
  json one_line_edit(const std::string& qty, const std::string& cash) {
    // The extra pair of braces around the line makes an array with one object. Without it the
    // library would read the pairs as a single object.
    return json{{"lines", {{{"variant_id", shampoo}, {"qty", qty}, {"unit_price", "15"}}}},
                {"payments", {{"cash", cash}}},
                {"reason", "غلطة في الكمية"}};
  }
};

// Takes one sale of 3000 through a missing, a wrong and a right PIN, then reads its history as
// clerk and as owner. The clerk made the sale but still needs the PIN to edit it.
TEST_F(EditRoutes, ASaleEditAsksForThePinAndKeepsItOutOfEveryRecord) {
  const std::int64_t id = paid_sale();
  const std::string path = "/api/invoices/" + std::to_string(id);
  EXPECT_EQ(as(clerk_token, "GET", path + "/edits").body, "[]");
  // An invoice id that does not exist answers an empty list, the same as an invoice without edits.
  EXPECT_EQ(as(clerk_token, "GET", "/api/invoices/987654/edits").body, "[]");

  json body = one_line_edit("1", "15");
  // A pin of null and no pin key at all must get the same answer. Each round works on a copy, so
  // body itself stays without a pin.
  for (const bool null_pin : {true, false}) {
    json b = body;
    if (null_pin) b["pin"] = nullptr;
    const HttpAnswer a = as(clerk_token, "PUT", path + "/edit", b.dump());
    EXPECT_EQ(a.status, 403) << a.body;
    EXPECT_EQ(json::parse(a.body)["error"]["code"], "override_required");
  }
  // A wrong PIN is answered as an error on the pin field, while a missing one gave the code
  // override_required. A client can thus tell asking for the first time from asking again.
  body["pin"] = "1111";
  EXPECT_EQ(error_fields(as(clerk_token, "PUT", path + "/edit", body.dump())),
            (std::vector<std::string>{"pin: الرقم السري غلط. اطلب من صاحب المحل يكتبه."}));
  body["pin"] = kPin;
  // The idempotency key matters to the checks further down: it makes the server keep a row for
  // this request, and that row is then searched for the PIN.
  const HttpAnswer edited =
      as(clerk_token, "PUT", path + "/edit", body.dump(), {{"idempotency-key", "edit-1"}});
  ASSERT_EQ(edited.status, 200) << edited.body;
  EXPECT_EQ(json::parse(edited.body)["total"], 1500);

  const HttpAnswer history = as(clerk_token, "GET", path + "/edits");
  const json h = json::parse(history.body);
  ASSERT_EQ(h.size(), 1u);
  // Two units at 1500 become one, so the total goes from 3000 to 1500. The cash figure is the
  // difference, -1500, money handed back to the customer.
  EXPECT_EQ(h[0]["total_before"], 3000);
  EXPECT_EQ(h[0]["total_after"], 1500);
  EXPECT_EQ(h[0]["cash"], -1500);
  EXPECT_EQ(h[0]["reason"], "غلطة في الكمية");
  // The owner gets the keys in the route's order; everyone else gets the
  // redacted form, written back with its keys sorted.
  EXPECT_TRUE(history.body.starts_with(R"([{"at":)")) << history.body;
  const HttpAnswer owner_history = as(owner_token, "GET", path + "/edits");
  // Each search starts where the previous key was found, so a key that comes too early in the text
  // is not found and the test stops. The quotes and colon in the needles keep "at" from matching
  // inside a longer key.
  std::size_t at = 0;
  for (const char* key : {"\"id\":", "\"at\":", "\"user_name\":", "\"total_before\":",
                          "\"total_after\":", "\"reason\":", "\"cash\":"}) {
    const std::size_t found = owner_history.body.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " after " << at << " in " << owner_history.body;
    at = found;
  }

  // The PIN is nowhere the shop keeps text.
  const std::string like = "'%" + std::string(kPin) + "%'";
  // The LIKE pattern has a wildcard on both sides, so the PIN would also be found deep inside
  // stored JSON text.
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE details LIKE " + like), 0);
  EXPECT_EQ(count("SELECT count(*) FROM invoice_edits WHERE before LIKE " + like +
                  " OR after LIKE " + like + " OR reason LIKE " + like),
            0);
  EXPECT_EQ(count("SELECT count(*) FROM api_idempotency WHERE CAST(body AS TEXT) LIKE " + like),
            0);
  // Shows that the keyed request did leave a row. Without this, the zero above could come from an
  // empty table.
  EXPECT_EQ(count("SELECT count(*) FROM api_idempotency WHERE key = 'edit-1'"), 1);

  // A second edit is listed first.
  body = one_line_edit("2", "30");
  // one_line_edit returned a fresh object, so the PIN has to be put in again.
  body["pin"] = kPin;
  ASSERT_EQ(as(clerk_token, "PUT", path + "/edit", body.dump()).status, 200);
  const json h2 = json::parse(as(clerk_token, "GET", path + "/edits").body);
  ASSERT_EQ(h2.size(), 2u);
  // The larger id is the later edit and must come first. Going from 15 back to 30 gives it a cash
  // figure of +1500.
  EXPECT_GT(h2[0]["id"].get<std::int64_t>(), h2[1]["id"].get<std::int64_t>());
  EXPECT_EQ(h2[0]["cash"], 1500);
}

// Checks how the body is read, using the owner's token. The owner sends no pin here, and the valid
// edit at the end still passes.
TEST_F(EditRoutes, TheSaleEditBodyIsOneFlatObject) {
  const std::int64_t id = paid_sale();
  const std::string path = "/api/invoices/" + std::to_string(id) + "/edit";
  struct Case {
    std::string body;
    int status;
    std::string contains;
  };
  // The second case wraps the edit in an "input" key, which is ignored as unknown, so lines counts
  // as missing. Quantities are text, so the number 2 is refused. In the array line the first place
  // is the variant id, which must be a number, so "1" is refused. The last case has a readable but
  // empty list and is refused by name.
  const Case cases[] = {
      {"[]", 422, "expected struct SaleEditBody"},
      {R"({"input":{"lines":[]}})", 422, "missing field `lines`"},
      {R"({"lines":[{"variant_id":1,"qty":2}]})", 422, "expected a string"},
      {R"({"lines":[["1","2","15"]]})", 422, "expected i64"},
      {R"({"lines":[],"customer_name":null})", 422, "expected a string"},
      {R"({"lines":[]})", 422, "\"lines\""},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = as(owner_token, "PUT", path, c.body);
    EXPECT_EQ(a.status, c.status) << c.body << " -> " << a.body;
    EXPECT_NE(a.body.find(c.contains), std::string::npos) << c.body << " -> " << a.body;
  }
  // An array line of three values is a line without discount; keys the
  // records do not list are ignored.
  const std::string line = "[" + std::to_string(shampoo) + R"(,"2","15"])";
  // The unknown keys are placed at two depths, x inside payments and y at the top, so both records
  // are covered.
  const HttpAnswer ok = as(owner_token, "PUT", path,
                           R"({"lines":[)" + line + R"(],"payments":{"cash":"30","x":1},"y":2})");
  EXPECT_EQ(ok.status, 200) << ok.body;
}

// Follows one purchase from 4 x 2.50 through refused bodies to an accepted edit of 6 x 2.50, then
// compares the answer with what a plain read returns.
TEST_F(EditRoutes, APurchaseEditIsReadWithItsLinesAndAnsweredAsThePurchase) {
  const HttpAnswer created = as(owner_token, "POST", "/api/purchases",
                                json{{"supplier_id", supplier},
                                     {"lines", {{{"variant_id", shampoo}, {"qty", "4"},
                                                 {"unit_cost", "2.50"}}}}}
                                    .dump());
  ASSERT_EQ(created.status, 200) << created.body;
  const json p = json::parse(created.body);
  const std::string path = "/api/purchases/" + std::to_string(p["id"].get<std::int64_t>()) + "/edit";
  // An edit refers to an existing line by the line's own id, so the id is taken from the answer
  // that created the purchase.
  const std::string line_id = std::to_string(p["lines"][0]["id"].get<std::int64_t>());
  struct Case {
    std::string body;
    int status;
    std::string contains;
  };
  // All but the last body fail while being read: a wrong type, a short array, a repeated key, a
  // missing or unknown choice, a null text. The empty object is readable and fails afterwards, on
  // supplier_id.
  const Case cases[] = {
      {R"({"lines":[{"line_id":)" + line_id + R"(,"qty":3}]})", 422, "lines[0].qty"},
      {R"({"lines":[[)" + line_id + "]]}", 422, "struct EditLine with 5 elements"},
      {R"({"lines":[{"qty":"1","qty":"1"}]})", 422, "duplicate field `qty`"},
      {R"({"discount":{"value":"1"}})", 422, "missing field `kind`"},
      {R"({"paid_source":"opening"})", 422, "unknown variant"},
      {R"({"supplier_ref":null})", 422, "expected a string"},
      {R"([null,"","",[],{"kind":"amount"},""])", 422, "struct PurchaseEditInput with 9 elements"},
      {"{}", 422, "supplier_id: "},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = as(owner_token, "PUT", path, c.body);
    EXPECT_EQ(a.status, c.status) << c.body << " -> " << a.body;
    // A refusal may be plain text or a JSON object with field errors. For an object the "field:
    // message" lines are added to the text, which is where "supplier_id: " is found.
    std::string text = a.body;
    if (a.body.starts_with("{")) {
      for (const std::string& f : error_fields(a)) text += "\n" + f;
    }
    EXPECT_NE(text.find(c.contains), std::string::npos) << c.body << " -> " << a.body;
  }
  // [line_id, null] keeps the line with empty texts, which the edit refuses
  // on the line's own fields.
  std::vector<std::string> named;
  // Only the part before the first colon is kept, so the check fixes which fields are named and in
  // what order, but not their wording.
  for (const std::string& f :
       error_fields(as(owner_token, "PUT", path,
                       json{{"supplier_id", supplier},
                            {"lines", {json::array({std::stoll(line_id), nullptr})}}}
                           .dump()))) {
    named.push_back(f.substr(0, f.find(':')));
  }
  EXPECT_EQ(named, (std::vector<std::string>{"lines.0.qty", "lines.0.unit_cost"}));

  // 6 x 2.50 is 15 pounds, hence the total of 1500 below, and paid "5" is 500. The source is
  // written as an object with the choice as its key and null as its value. The line's note is an
  // unknown key and is passed over.
  const json edit = json{{"supplier_id", supplier},
                         {"lines", {{{"line_id", std::stoll(line_id)}, {"qty", "6"},
                                     {"unit_cost", "2.50"}, {"note", "ignored"}}}},
                         {"paid", "5"},
                         {"paid_source", {{"treasury", nullptr}}},
                         {"reason", "زيادة"}};
  // The clerk sends the very body that the owner sends next, so the 403 comes from the permission
  // and not from the data.
  const HttpAnswer cashier = as(clerk_token, "PUT", path, edit.dump());
  EXPECT_EQ(cashier.status, 403);
  EXPECT_EQ(json::parse(cashier.body)["error"]["code"], "permission_denied");
  const HttpAnswer edited = as(owner_token, "PUT", path, edit.dump());
  ASSERT_EQ(edited.status, 200) << edited.body;
  // Creating and editing must answer the same keys in the same order. The comparison with the GET
  // below is stricter and covers the whole text.
  EXPECT_EQ(keys_in_order(edited.body), keys_in_order(created.body));
  const json e = json::parse(edited.body);
  EXPECT_EQ(e["total"], 1500);
  EXPECT_EQ(e["paid"], 500);
  EXPECT_EQ(e["item_count"], 6);
  EXPECT_EQ(as(owner_token, "GET", "/api/purchases/" + std::to_string(p["id"].get<std::int64_t>())).body,
            edited.body);
  // The array form of seven values is read.
  const HttpAnswer arr = as(owner_token, "PUT", path,
                            json::array({supplier, "", "", json::array({json::array({std::stoll(line_id), nullptr, "6", "2.50"})}),
                                         {{"kind", "amount"}}, "5", nullptr})
                                .dump());
  // The values are matched by position, with the supplier first and the lines fourth. Seven of the
  // nine are enough, although the six-value array in the table above was refused.
  EXPECT_EQ(arr.status, 200) << arr.body;
  // An id that is not a number is a bad request, while a number without a purchase is not found.
  EXPECT_EQ(as(owner_token, "PUT", "/api/purchases/abc/edit", "{}").status, 400);
  EXPECT_EQ(as(owner_token, "PUT", "/api/purchases/999/edit", edit.dump()).status, 404);
}

}  // namespace
}  // namespace tarvo::api
