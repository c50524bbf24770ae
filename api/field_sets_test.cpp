// The request records of several route groups as the reader takes them:
// field orders and array forms, skipped keys, enumeration texts, the type
// texts the refusals name and the dates of list queries. Every refusal here
// is the reader's; where a body is read, the answer of the same body
// without the extra detail is the proof.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/api_server.h"
#include "testing/cash_fixtures.h"

namespace tarvo::api {
namespace field_sets_test {

using testing::ApiServer;
using testing::HttpAnswer;

// The reader's own refusals of a body open with this text. One test requires it, to show that the
// record was refused while being read; the other requires its absence, to show that the body got
// past the reader.
constexpr std::string_view kData = "Failed to deserialize the JSON body into the target type: ";

// gtest builds a new fixture for each test, so each gets its own server, its own owner session and
// one customer and one supplier. Rows one test leaves can't change the answers of another.
class FieldSets : public ::testing::Test {
 protected:
  ApiServer api;
  // Members are initialised in the order they are declared, and this initialiser sends its calls
  // through api, so it must stay below it.
  std::string owner = api.sign_in(api.add_user("صاحب المحل", true));
  std::int64_t customer = 0;
  std::int64_t supplier = 0;

  void SetUp() override {
    // The rows go in through the server's own database connection, so its mutex is held for both
    // inserts. It is released when SetUp ends, before a test body sends its first request.
    std::lock_guard l(api.state().db->mutex);
    customer = testing::add_customer(api.db(), "منى");
    supplier = testing::add_supplier(api.db(), "الأمل للتوزيع");
  }
  // Sends as the owner, so a refusal seen here isn't about a missing session. GET calls leave the
  // body empty.
  HttpAnswer as(const std::string& method, const std::string& path, const std::string& body = "") {
    return api.send_as(owner, method, path, body);
  }
  // Built at call time from the id SetUp stored; in a member initialiser it would still read 0.
  std::string customers() { return "/api/customers/" + std::to_string(customer); }
  std::string suppliers() { return "/api/suppliers/" + std::to_string(supplier); }
};

// One body and what its refusal must hold. The text may be just a fragment, as it is looked up
// anywhere in the answer: "expected i64" passes whatever field path stands before it.
struct Refusal {
  std::string method, path, body;
  int status;
  std::string text;  // found in the plain-text answer
};

TEST_F(FieldSets, RefusalsNameTheRecordByItsTypeText) {
  // Lengths are counted from the values given: [null,"",""] is 3 of the order's 4, and [[null]] is
  // a line of 1 out of 3. The id 9223372036854775808 is one above the largest signed 64-bit
  // integer, so it is refused though it is a whole number. Paths such as /api/invoices/1/edit name
  // rows this test never creates; the body has to be refused before that matters.
  const Refusal cases[] = {
      {"POST", "/api/fixed-assets", "[]", 422, "expected struct AssetInput with 9 elements"},
      {"POST", "/api/fixed-assets", "5", 422, "expected struct AssetInput"},
      {"POST", "/api/purchase-orders", R"([null,"",""])", 422,
       "invalid length 3, expected struct OrderInput with 4 elements"},
      {"POST", "/api/purchase-orders", R"({"lines":[[null]]})", 422,
       "invalid length 1, expected struct OrderLineInput with 3 elements"},
      {"POST", "/api/purchase-orders", R"({"lines":[5]})", 422, "expected struct OrderLineInput"},
      {"POST", "/api/purchase-orders", R"({"lines":[{"variant_id":1,"qty":2}]})", 422,
       "lines[0].qty: invalid type: integer `2`, expected a string"},
      {"POST", "/api/purchase-orders", R"({"lines":[{"variant_id":1,"qty":null}]})", 422,
       "expected a string"},
      {"POST", "/api/purchase-orders", R"({"lines":[{"variant_id":1,"unit_cost":3}]})", 422,
       "expected a string"},
      {"POST", "/api/purchase-orders", R"({"lines":[{"variant_id":1}]})", 422, "missing field `qty`"},
      {"POST", "/api/purchase-orders", R"({"lines":[{"qty":"1","qty":"1"}]})", 422,
       "duplicate field `qty`"},
      {"POST", "/api/purchase-orders", R"({"lines":[{"variant_id":"1","qty":"1"}]})", 422,
       "expected i64"},
      {"POST", "/api/purchase-orders", R"({"lines":[{"variant_id":1.5,"qty":"1"}]})", 422, "lines[0].variant_id"},
      {"POST", "/api/purchase-orders", R"({"lines":[{"variant_id":9223372036854775808,"qty":"1"}]})", 422,
       "lines[0].variant_id"},
      {"POST", "/api/customers/1/opening", R"({"amount":"1","direction":"Owes_us"})", 422,
       "unknown variant `Owes_us`, expected `owes_us` or `we_owe`"},
      {"POST", "/api/customers/1/opening", R"({"amount":"1","direction":"owes-us"})", 422,
       "unknown variant `owes-us`"},
      {"POST", "/api/customers/1/opening", "5", 422, "expected struct OpeningInput"},
      {"POST", "/api/opening-balances/batch", "5", 422, "expected struct BatchInput"},
      {"POST", "/api/opening-balances/batch", R"({"customers":[5]})", 422, "expected struct CustomerRow"},
      {"POST", "/api/opening-balances/batch", R"({"suppliers":[[]]})", 422, "expected struct SupplierRow"},
      {"POST", "/api/returns", "[]", 422, "expected struct ReturnBody"},
      {"PUT", "/api/invoices/1/edit", "[]", 422, "expected struct SaleEditBody"},
      {"POST", "/api/vouchers", "5", 422, "expected struct VoucherInput"},
      {"POST", "/api/accounting/accounts", "5", 422, "expected struct AccountInput"},
      {"PUT", "/api/accounting/accounts/1", "5", 422, "expected struct AccountUpdate"},
      {"POST", "/api/accounting/journal", "5", 422, "expected struct ManualEntryInput"},
      {"POST", "/api/accounting/journal", R"({"date":"","memo":"","lines":[5]})", 422,
       "expected struct ManualLine"},
      {"PUT", "/api/purchases/1/edit", "5", 422, "expected struct PurchaseEditInput"},
      {"PUT", "/api/purchases/1/edit", R"({"lines":[5]})", 422, "expected struct EditLine"},
      {"PUT", "/api/purchases/1/edit", R"({"lines":[[1]]})", 422,
       "invalid length 1, expected struct EditLine with 5 elements"},
      // Array forms: the first value (null allowed) is always given.
      {"POST", "/api/purchases", "[]", 422,
       "invalid length 0, expected struct PurchaseInput with 9 elements"},
      {"POST", "/api/purchases", R"({"lines":[[]]})", 422,
       "lines[0]: invalid length 0, expected struct PurchaseLineInput with 4 elements"},
      {"POST", "/api/supplier-returns", "[]", 422,
       "invalid length 0, expected struct SupplierReturnInput with 3 elements"},
      {"POST", "/api/supplier-returns", R"({"lines":[[5]]})", 422,
       "lines[0]: invalid length 1, expected struct SupplierReturnLineInput with 3 elements"},
      {"POST", "/api/suppliers/1/payments", R"(["100"])", 422,
       "invalid length 1, expected struct SupplierPaymentInput with 4 elements"},
  };
  // Checks are EXPECT and not ASSERT, so one failing case doesn't hide those after it; each
  // message carries the path and body to tell the cases apart.
  for (const Refusal& c : cases) {
    const HttpAnswer a = as(c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.path << " " << c.body << " -> " << a.body;
    // The status alone proves little, since a 422 can also come from a check of the values after
    // reading. The prefix ties the answer to the reader, and the text below ties it to the right
    // record or field.
    EXPECT_TRUE(a.body.starts_with(kData)) << c.path << " " << c.body << " -> " << a.body;
    EXPECT_NE(a.body.find(c.text), std::string::npos) << c.path << " " << c.body << " -> " << a.body;
  }
  // An array line of more than three values is refused too.
  EXPECT_GE(as("POST", "/api/purchase-orders", R"({"lines":[[null,"1","",4]]})").status, 400);
}

// Pairs of bodies the reader must read alike: the second differs only by
// what the record skips or leaves to its default.
TEST_F(FieldSets, SkippedKeysAndDefaultsReadAlike) {
  // Both bodies go to the same route; a is the plain form and b the one with extra, reordered,
  // missing or positional values.
  struct Same {
    std::string method, path, a, b;
  };
  // Writes out all three fields of a line, with null and "" where the bodies compared with it
  // leave a field out. In the array form [null,"2"] the values go by position: variant_id null,
  // qty "2", unit_cost left to its default.
  const std::string order_a = R"({"supplier_id":null,"lines":[{"variant_id":null,"qty":"2","unit_cost":""}]})";
  // Unknown keys are skipped even when repeated, as with x, while a repeated known key is refused
  // in the test above. Names match exactly: "Qty":5 isn't qty, or its number would be refused, and
  // "unit-cost" isn't unit_cost, or its "9" would count. Values such as an empty name or the
  // amount "abc" are fine here, since the pair needs equal answers and not a 200.
  const Same cases[] = {
      {"POST", "/api/fixed-assets",
       R"({"name":"","category":"","purchase_date":"","cost":"","life_months":"","source":""})",
       R"({"name":"","color":"بني","category":"","purchase_date":"","cost":"","life_months":"",)"
       R"("source":"","color":1})"},
      {"POST", "/api/purchase-orders", order_a, R"({"supplier_id":null,"lines":[{"qty":"2"}]})"},
      {"POST", "/api/purchase-orders", order_a, R"({"supplier_id":null,"lines":[[null,"2"]]})"},
      {"POST", "/api/purchase-orders", order_a,
       R"({"supplier_id":null,"lines":[{"qty":"2","Qty":5,"unit-cost":"9","x":1,"x":2}]})"},
      {"POST", "/api/opening-balances/batch",
       R"({"suppliers":[{"name":"","amount":"5","direction":"we_owe"}]})",
       R"({"suppliers":[{"name":"","phone":"0101","amount":"5","direction":"we_owe","z":1}]})"},
      {"POST", "/api/purchases", R"({"supplier_id":null})", "[null]"},
      {"POST", "/api/purchases", R"({"supplier_id":null,"lines":[{"qty":"1"}]})",
       R"([null,"","",[[null,"1"]]])"},
      {"POST", "/api/supplier-returns", R"({"supplier_id":null,"lines":[{"batch_id":5}]})",
       R"([null,[[5,null]]])"},
      {"POST", suppliers() + "/payments", R"({"amount":"abc"})", R"(["abc",null])"},
      {"POST", "/api/opening-balances/batch",
       R"({"customers":[{"name":"","phone":"x","amount":"abc","direction":"owes_us"}]})",
       R"({"customers":[{"direction":"owes_us","amount":"abc","phone":"x","name":"","w":[1]}]})"},
  };
  for (const Same& c : cases) {
    // The two bodies reach the same server one after the other. A new pair should use values that
    // store nothing, or the second answer could differ by what the first one left, such as a new
    // id.
    const HttpAnswer a = as(c.method, c.path, c.a);
    const HttpAnswer b = as(c.method, c.path, c.b);
    // Without this, two bodies refused by the reader with the same words would pass as read alike.
    // Checking a is enough, because b must then give the same answer.
    EXPECT_FALSE(a.body.starts_with(kData)) << c.a << " -> " << a.body;
    EXPECT_EQ(a.status, b.status) << c.b;
    EXPECT_EQ(a.body, b.body) << c.b;
  }
}

// Runs each list with no dates, with a valid range and with four bad dates, so a missing date and
// a malformed one are told apart.
TEST_F(FieldSets, ListQueryDatesAreWholeDatesOrRefuseTheQuery) {
  const std::string paths[] = {suppliers() + "/statement", customers() + "/statement",
                               "/api/vouchers", "/api/invoices", "/api/audit"};
  for (const std::string& p : paths) {
    // The second request, inside the message, is sent only when the check fails, as gtest
    // evaluates the streamed part just then.
    EXPECT_EQ(as("GET", p).status, 200) << p << " " << as("GET", p).body;
    EXPECT_EQ(as("GET", p + "?from=2026-01-01&to=2026-12-31").status, 200) << p;
    // An empty from= counts as given and is refused, unlike a missing one. The others fail on
    // month 13, on a trailing x after a one-digit day, and on slashes with the day or month first.
    for (const std::string q : {"from=", "from=2026-13-01", "to=2026-1-5x", "from=01/02/2026"}) {
      const HttpAnswer a = as("GET", p + "?" + q);
      // A bad query is 400 with its own prefix, where a bad body in the tests above is 422.
      EXPECT_EQ(a.status, 400) << p << "?" << q << " -> " << a.body;
      EXPECT_TRUE(a.body.starts_with("Failed to deserialize query string: ")) << p << "?" << q;
    }
  }
}

}  // namespace
}  // namespace tarvo::api
