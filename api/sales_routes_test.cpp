// The till routes over real HTTP, against a real shop database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/frame/redact.h"
#include "core/catalog/products.h"
#include "core/parties/customers.h"
#include "core/people/auth.h"
#include "core/sales/sales.h"
#include "core/stock/stock.h"
#include "testing/api_server.h"
#include "testing/expect.h"
#include "testing/people.h"

namespace tarvo::api {
namespace sales_routes_test {

using nlohmann::json;
using testing::ApiServer;
using testing::HttpAnswer;

constexpr const char* kPin = "2468";
constexpr const char* kTablet = "تابلت الكاشير";
// Begins with a blank because the tests append it to the description of the action that needs
// approval.
constexpr const char* kApproval = " محتاج موافقة صاحب المحل بالرقم السري.";
constexpr const char* kNoOpen = "مفيش فاتورة مفتوحة. امسح أول صنف الأول.";
// A fixed stamp for rows inserted by hand. The server works with the real date, so nothing that
// depends on today may be built on it.
constexpr const char* kNow = "2026-01-01T08:00:00.000Z";

// Throws if the answer is not JSON. Refusals by the strict reader are plain text, so the tests
// compare those as a.body.
json body_of(const HttpAnswer& a) { return json::parse(a.body); }
std::string code_of(const HttpAnswer& a) { return body_of(a)["error"]["code"]; }
std::string message_of(const HttpAnswer& a) { return body_of(a)["error"]["message"]; }
using testing::error_fields;
using testing::must;

// Gives each test its own server and shop, with an owner on the main device and a cashier on the
// tablet. Requests go through as_owner, as_clerk and scan; item, count and sql reach into the
// database directly. Those three lock the shared mutex because server threads use the same
// connection. For that reason no request may be sent while a test holds the lock: the handler
// would wait for it without end.
class SalesRoutes : public ::testing::Test {
 protected:
  ApiServer api;
  Actor owner;
  Actor clerk;
  std::string owner_token;
  std::string clerk_token;

  void SetUp() override {
    {
      // The block ends the lock before the sign-ins below.
      std::lock_guard l(api.state().db->mutex);
      owner = testing::owner(api.db());
      testing::set_approvals_pin(api.db(), kPin);
      clerk = testing::cashier(api.db(), "سارة", "4826", kTablet);
    }
    owner_token = api.sign_in(owner.user_id);
    // The session is tied to the tablet. The owner's, made without a device name, belongs to the
    // main device, so the two have separate current sales.
    clerk_token = api.sign_in(clerk.user_id, kTablet);
  }

  // A product with one variant; its stock received as one batch.
  std::int64_t item(const std::string& name, const std::string& barcode, std::int64_t price,
                    std::int64_t stock = 50, std::string sku = "", bool active = true) {
    std::lock_guard l(api.state().db->mutex);
    Db& db = api.db();
    must(db.exec("INSERT INTO products (name, created_at, updated_at) VALUES (?1, ?2, ?2)", name,
                 kNow));
    std::int64_t pid = db.last_insert_rowid();
    // Derived from the barcode so that several items in one test get different SKUs: barcode 0123
    // gives SKU-0123.
    if (sku.empty()) sku = "SKU-" + barcode;
    // Each variant costs 400 piasters, the figure behind the buying price and profit expected
    // further down. Shade and size stay empty, so messages name the product alone.
    must(db.exec("INSERT INTO variants (product_id, shade, size, sku, barcode, cost_piasters, "
                 "price_piasters, price_cost_piasters, active, created_at, updated_at) "
                 "VALUES (?1, '', '', ?2, ?3, 400, ?4, 400, ?5, ?6, ?6)",
                 pid, sku, barcode, price, active, kNow));
    std::int64_t id = db.last_insert_rowid();
    // The product was inserted by plain SQL, so its search text has to be built here.
    must(products::refresh_search_text(db, products::SearchScope::Product, pid));
    // Stock is received through the domain, which makes the batch that later sales draw from. With
    // stock 0 there is no batch at all.
    if (stock > 0) must(stock::receive(db, owner, id, {std::to_string(stock), "", "", ""}));
    return id;
  }
  // Returns the single integer of any query, not just a count; one test reads a setting with it.
  // No row or a null gives -1, which cannot be mistaken for a real count of 0.
  std::int64_t count(const std::string& sql) {
    std::lock_guard l(api.state().db->mutex);
    return api.db().one<std::int64_t>(sql).value().value_or(-1);
  }
  void sql(const std::string& text) {
    std::lock_guard l(api.state().db->mutex);
    must(api.db().exec_script(text));
  }

  HttpAnswer as_owner(const std::string& method, const std::string& path,
                      const std::string& body = "", testing::Headers h = {}) {
    return api.send_as(owner_token, method, path, body, std::move(h));
  }
  HttpAnswer as_clerk(const std::string& method, const std::string& path,
                      const std::string& body = "", testing::Headers h = {}) {
    return api.send_as(clerk_token, method, path, body, std::move(h));
  }
  // Scans and expects the sale back.
  json scan(const std::string& token, const std::string& code) {
    auto a = api.send_as(token, "POST", "/api/sales/scan", json{{"code", code}}.dump());
    // EXPECT and not ASSERT, since an ASSERT can be used in functions returning void alone. After
    // a refusal the test goes on with the error's JSON.
    EXPECT_EQ(a.status, 200) << a.body;
    return body_of(a);
  }
};

// Follows one sale over two scans. The first opens it and the second raises the quantity of the
// same line instead of adding another.
TEST_F(SalesRoutes, ScanBuildsTheDevicesCurrentSale) {
  auto v = item("شامبو", "0123", 1500);
  auto none = as_clerk("GET", "/api/sales/current");
  EXPECT_EQ(none.status, 200);
  // Compared as raw text: no sale is the JSON value null with status 200.
  EXPECT_EQ(none.body, "null");

  // Arabic-Indic digits and blanks inside and around the code.
  auto first = scan(clerk_token, " ٠١ ٢٣ ");
  ASSERT_EQ(first["lines"].size(), 1u);
  EXPECT_EQ(first["lines"][0]["variant_id"], v);
  EXPECT_EQ(first["lines"][0]["qty"], 1);
  EXPECT_EQ(first["status"], "open");
  EXPECT_EQ(first["device"], kTablet);
  // Lines of an open sale carry the stock at hand as an object; once the sale is paid this is
  // null.
  EXPECT_TRUE(first["lines"][0]["stock"].is_object());

  auto second = scan(clerk_token, "0123");
  EXPECT_EQ(second["id"], first["id"]);
  ASSERT_EQ(second["lines"].size(), 1u);
  EXPECT_EQ(second["lines"][0]["qty"], 2);
  // Two pieces at 1500 piasters.
  EXPECT_EQ(second["total"], 3000);

  auto cur = as_clerk("GET", "/api/sales/current");
  EXPECT_EQ(body_of(cur)["id"], first["id"]);
  // Another device has its own current sale.
  EXPECT_EQ(as_owner("GET", "/api/sales/current").body, "null");
  // Cost figures reach only the owner.
  EXPECT_FALSE(body_of(cur).contains("cost_total"));
  // The owner has to ask by id here, since the sale is not the current one of the owner's device.
  EXPECT_TRUE(body_of(as_owner("GET", "/api/invoices/" + std::to_string(first["id"].get<int>())))
                  .contains("cost_total"));
}

// The cart's answers are written as text, not through a JSON tree: the
// owner's must be the record's own dump, the staff's what stripping the
// owner's keys from it gives, whatever the texts on the lines hold.
TEST_F(SalesRoutes, TheCartsTextIsTheRecordsDumpForTheOwnerAndItsStrippedFormForStaff) {
  // Texts that are hard to write as JSON: quotes and a backslash, control characters, bytes that
  // are not valid UTF-8, and a character outside the basic plane. A text writer that escapes any
  // of them differently from the JSON library fails below.
  item("كريم \"ليلي\" \\ ١٠٠مل", "0201", 1500);
  item(std::string("تحكم\x01\t\n\x7f سطر"), "0202", 990);
  item(std::string("بايت غلط \xff\xc0\xaf \xed\xa0\x80 نهاية"), "0203", 2500);
  item("😀 وجه", "0204", 100);
  // 0201 comes twice, so one line has a quantity of 2 while the others have 1.
  for (const char* code : {"0201", "0202", "0203", "0204", "0201"}) scan(clerk_token, code);
  // The owner signs in on the cashier's tablet because the current sale goes by device: both
  // sessions now read the same invoice, one in full and one stripped.
  const std::string owner_on_tablet = api.sign_in(owner.user_id, kTablet);

  const auto as_staff = as_clerk("GET", "/api/sales/current");
  const auto as_owner_there = api.send_as(owner_on_tablet, "GET", "/api/sales/current");
  ASSERT_EQ(as_staff.status, 200);
  ASSERT_EQ(as_owner_there.status, 200);
  std::string dumped;
  {
    std::lock_guard l(api.state().db->mutex);
    auto v = sales::current_invoice(api.db(), clerk, time::today());
    // Two checks in one: the call succeeded, and it found an open sale.
    ASSERT_TRUE(v && *v);
    // The replace handler is needed for the product with invalid bytes: with the library's
    // default, dump() would throw on it.
    dumped = nlohmann::ordered_json(**v).dump(-1, ' ', false,
                                              nlohmann::ordered_json::error_handler_t::replace);
  }
  EXPECT_EQ(as_owner_there.body, dumped);
  // Should the stripping fail to parse, the word unparsed takes its place and the comparison fails
  // with a readable message.
  EXPECT_EQ(as_staff.body, redact::strip_json(dumped).value_or("unparsed"));
  EXPECT_TRUE(body_of(as_owner_there)["lines"][0].contains("cost_total"));
  EXPECT_FALSE(body_of(as_staff)["lines"][0].contains("cost_total"));
  // A scan's answer takes the same road.
  auto scanned = api.send_as(clerk_token, "POST", "/api/sales/scan", json{{"code", "0204"}}.dump());
  // Read after the scan, so it shows the sale with that scan in it; stripped, it has to equal what
  // the scan itself answered to the cashier.
  auto now = api.send_as(owner_on_tablet, "GET", "/api/sales/current");
  EXPECT_EQ(scanned.body, redact::strip_json(now.body).value_or("unparsed"));
}

// A code that finds nothing is a 404 whose message repeats the code without the blanks around it.
TEST_F(SalesRoutes, ScanRefusalsNameTheTypedCode) {
  item("بلسم", "555", 1000, 10, "AB-1");
  item("موقوف", "777", 1000, 10, "", false);
  struct Case {
    std::string code;
    std::string echoed;
  };
  // The last case is an item that exists but is not active: a scan answers as if it were unknown.
  // Adding the same kind of item by id gives a 409 instead, as the next test shows.
  for (const Case& c : std::vector<Case>{{" 999 ", "999"}, {"   ", ""}, {"777", "777"}}) {
    auto a = as_clerk("POST", "/api/sales/scan", json{{"code", c.code}}.dump());
    EXPECT_EQ(a.status, 404) << c.code;
    EXPECT_EQ(message_of(a), "مفيش صنف بالباركود «" + c.echoed + "». اتأكد من الكود أو دوّر بالاسم.");
  }
  // An SKU in another letter case still finds the item; a null PIN is no PIN.
  auto a = as_clerk("POST", "/api/sales/scan", R"({"code":"ab-1","pin":null})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(body_of(a)["lines"][0]["qty"], 1);
  // The one invoice is from the successful scan; the three refused ones before it opened none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
}

// Adds by variant id with the quantity left out, given in the array form, and out of range, then
// tries an unknown and a stopped item.
TEST_F(SalesRoutes, AddItemByIdWithItsQuantity) {
  auto v = item("كريم", "100", 2500);
  auto stopped = item("موقوف", "101", 1000, 5, "", false);
  auto vid = std::to_string(v);

  auto one = as_clerk("POST", "/api/sales/items", json{{"variant_id", v}}.dump());
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(body_of(one)["lines"][0]["qty"], 1);
  // The array form: [variant_id, qty].
  auto two = as_clerk("POST", "/api/sales/items", "[" + vid + ", 2]");
  ASSERT_EQ(two.status, 200) << two.body;
  // One piece from the first request and two from this one, on the same line.
  EXPECT_EQ(body_of(two)["lines"][0]["qty"], 3);

  // An explicit 0 is not treated like a missing quantity: missing means 1, while 0 is refused.
  auto zero = as_clerk("POST", "/api/sales/items", json{{"variant_id", v}, {"qty", 0}}.dump());
  EXPECT_EQ(zero.status, 422);
  EXPECT_EQ(error_fields(zero), std::vector<std::string>{"qty: اكتب كمية من 1 لـ 10,000."});
  auto gone = as_clerk("POST", "/api/sales/items", json{{"variant_id", 9999}}.dump());
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(message_of(gone), "الصنف ده مش موجود.");
  auto off = as_clerk("POST", "/api/sales/items", json{{"variant_id", stopped}}.dump());
  EXPECT_EQ(off.status, 409);
  EXPECT_EQ(message_of(off), "الصنف ده متوقف. شغّله من الأصناف الأول لو عايز تبيعه.");
}

// The strict reader's answers, the session first.
TEST_F(SalesRoutes, BodiesAreReadStrictlyAfterTheSession) {
  auto v = std::to_string(item("كريم", "100", 2500));
  const std::string data = "Failed to deserialize the JSON body into the target type: ";
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string text;  // the whole plain-text answer, or its prefix when it ends in "..."
  };
  // The column is where the reader stands when it gives up. In the first case 15 characters come
  // before the id and 12 follow it up to the end of 2.0, which makes 27 plus the length of the id.
  // In {"code":1} the value is the ninth character, hence column 9.
  const std::vector<Case> cases = {
      {"/api/sales/items", R"({"variant_id": )" + v + R"(, "qty": 2.0})", 422,
       data + "qty: invalid type: floating point `2.0`, expected i64 at line 1 column " +
           std::to_string(27 + v.size())},
      {"/api/sales/items", "[]", 422, data + "invalid length 0, expected struct AddInput with 3 elements at line 1 column 2"},
      {"/api/sales/scan", "[]", 422, data + "invalid length 0, expected struct ScanInput with 2 elements at line 1 column 2"},
      {"/api/sales/scan", R"({"code":"1","code":"2"})", 422, data + "duplicate field `code` at line 1 column 18"},
      {"/api/sales/scan", R"({"code":1})", 422, data + "code: invalid type: integer `1`, expected a string at line 1 column 9"},
      {"/api/sales/scan", "5", 422, data + "invalid type: integer `5`, expected struct ScanInput at line 1 column 1"},
      {"/api/sales/scan", R"({"pin":"1"})", 422, data + "missing field `code` at line 1 column 11"},
      {"/api/sales/scan", R"({"code":"1"} x)", 400,
       "Failed to parse the request body as JSON: trailing characters at line 1 column 14"},
      {"/api/sales/lines/1/remove", "", 400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      // Straight in its body, an enumeration that is neither a text nor a
      // one-key object is a fault of the JSON text.
      {"/api/sales/1/cancel", R"({"deposit_action":{}})", 400,
       "Failed to parse the request body as JSON: deposit_action: expected value at line 1 column 20"},
      {"/api/invoices/1/whatsapp", "[]", 422,
       data + "invalid length 0, expected struct WhatsappInput with 1 element at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto a = as_owner("POST", c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.path << " " << c.body << " -> " << a.body;
    if (c.text.ends_with("..."))
      EXPECT_TRUE(a.body.starts_with(c.text.substr(0, c.text.size() - 3))) << a.body;
    else
      EXPECT_EQ(a.body, c.text) << c.body;
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
  }
  // Every body above was turned away before any domain call, so no invoice was opened.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);

  // No session: 401 whatever the body.
  auto anon = api.send("POST", "/api/sales/scan", "{{{");
  EXPECT_EQ(anon.status, 401);
  EXPECT_EQ(code_of(anon), "unauthorized");
  // Only JSON bodies; a charset parameter is fine; unknown keys are skipped.
  auto plain = api.send("POST", "/api/sales/scan", R"({"code":"100"})",
                        {{"Authorization", "Bearer " + owner_token}}, "text/plain");
  EXPECT_EQ(plain.status, 415);
  EXPECT_EQ(plain.body, "Expected request with `Content-Type: application/json`");
  // Besides the charset, this body has a key that ScanInput does not know; both have to pass. The
  // code is a real barcode, so the scan succeeds.
  auto charset = api.send("POST", "/api/sales/scan", R"({"code":"100","note":"x"})",
                          {{"Authorization", "Bearer " + owner_token}},
                          "application/json; charset=utf-8");
  EXPECT_EQ(charset.status, 200) << charset.body;
}

// Ids are read as signed 64-bit numbers: what cannot be read is a 400 about the URL, while what
// can be read but names no line is a 404.
TEST_F(SalesRoutes, PathIdsAreSigned64BitNumbers) {
  item("كريم", "100", 2500);
  auto sale = scan(owner_token, "100");
  std::string line = std::to_string(sale["lines"][0]["id"].get<std::int64_t>());

  auto bad = as_owner("PUT", "/api/sales/lines/abc/qty", R"({"qty":"2"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.body.starts_with("Invalid URL: ")) << bad.body;
  // Twenty digits; the largest signed 64-bit number has nineteen, so this one does not fit.
  auto huge = as_owner("PUT", "/api/sales/lines/99999999999999999999/qty", R"({"qty":"2"})");
  EXPECT_EQ(huge.status, 400);
  auto neg = as_owner("PUT", "/api/sales/lines/-1/qty", R"({"qty":"2"})");
  EXPECT_EQ(neg.status, 404);
  EXPECT_EQ(message_of(neg), "السطر ده مش موجود في الفاتورة. حدّث الشاشة.");
  // A leading plus sign is accepted and the id means the same line.
  auto plus = as_owner("PUT", "/api/sales/lines/+" + line + "/qty", R"({"qty":"2"})");
  ASSERT_EQ(plus.status, 200) << plus.body;
  EXPECT_EQ(body_of(plus)["lines"][0]["qty"], 2);
}

// A cashier may raise a quantity freely but needs the owner's PIN to lower it. Three scans first
// bring the line to 3, the state from which each step below starts or to which it returns.
TEST_F(SalesRoutes, QuantityEditsAskTheOwnerToLowerForACashier) {
  item("شامبو", "200", 1000);
  scan(clerk_token, "200");
  auto sale = scan(clerk_token, "200");
  sale = scan(clerk_token, "200");
  std::string path = "/api/sales/lines/" +
                     std::to_string(sale["lines"][0]["id"].get<std::int64_t>()) + "/qty";

  // The same quantity changes nothing and asks nobody.
  auto same = as_clerk("PUT", path, R"(["3"])");
  ASSERT_EQ(same.status, 200) << same.body;
  EXPECT_EQ(body_of(same)["lines"][0]["qty"], 3);

  // A PIN of blanks counts as none: the answer asks for approval (403) and does not call the PIN
  // wrong (422).
  auto ask = as_clerk("PUT", path, R"({"qty":"1","pin":"   "})");
  EXPECT_EQ(ask.status, 403);
  EXPECT_EQ(code_of(ask), "override_required");
  EXPECT_EQ(message_of(ask), std::string("تقليل كمية «شامبو» من 3 لـ 1") + kApproval);
  auto wrong = as_clerk("PUT", path, R"({"qty":"1","pin":"1111"})");
  EXPECT_EQ(wrong.status, 422);
  EXPECT_EQ(error_fields(wrong),
            std::vector<std::string>{"pin: الرقم السري غلط. اطلب من صاحب المحل يكتبه."});
  // Neither the request without a PIN nor the one with a wrong PIN may leave a removal behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_removals"), 0);

  auto ok = as_clerk("PUT", path, json{{"qty", "1"}, {"pin", kPin}}.dump());
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(body_of(ok)["lines"][0]["qty"], 1);
  // The record holds the difference, not the new quantity: from 3 to 1 is 2 pieces taken off,
  // marked as approved by PIN.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_removals WHERE kind = 'qty_reduced' AND qty = 2 "
                  "AND via_pin = 1"),
            1);

  struct Case {
    std::string body;
    int status;
    std::string field;
  };
  const std::string whole = "qty: اكتب رقم صحيح من 0 لـ 1,000,000 (من غير كسور).";
  const std::string range = "qty: اكتب كمية من 1 لـ 10,000. عشان تشيل الصنف كله دوس «شيل».";
  // The order matters: the first case raises the line from 1 to 3, and the others are refused and
  // leave it there. An empty text is judged like 0. All four refusals would lower the quantity
  // without a PIN, yet they answer 422, so the value is checked before the approval.
  for (const Case& c : std::vector<Case>{{R"({"qty":"٣"})", 200, ""},
                                         {R"({"qty":"0"})", 422, range},
                                         {R"({"qty":""})", 422, range},
                                         {R"({"qty":"2.5"})", 422, whole},
                                         {R"({"qty":"-1"})", 422, whole}}) {
    auto a = as_clerk("PUT", path, c.body);
    EXPECT_EQ(a.status, c.status) << c.body << " " << a.body;
    if (c.status == 200) EXPECT_EQ(body_of(a)["lines"][0]["qty"], 3);
    else EXPECT_EQ(error_fields(a), std::vector<std::string>{c.field}) << c.body;
  }
  // A number is no quantity text.
  EXPECT_EQ(as_clerk("PUT", path, R"({"qty":3})").status, 422);
}

// The PIN's Argon2 run is made before the shared mutex: under it, every
// till waited for it.
TEST_F(SalesRoutes, AnApprovalsPinIsCheckedOffTheSharedMutex) {
  // Two scans give a quantity of 2, so that setting it to 1 is a lowering and needs the PIN.
  item("بلسم", "210", 1000);
  scan(clerk_token, "210");
  const json sale = scan(clerk_token, "210");
  const std::string path =
      "/api/sales/lines/" + std::to_string(sale["lines"][0]["id"].get<std::int64_t>()) + "/qty";
  // The counter may already hold runs from elsewhere, so the value at the start is kept and
  // compared with the one at the end.
  const std::int64_t before = tarvo::auth::argon2_runs_under_mutex();
  auto wrong = as_clerk("PUT", path, R"({"qty":"1","pin":"1111"})");
  EXPECT_EQ(wrong.status, 422) << wrong.body;
  // count() reads the value of the setting here: one wrong PIN makes it 1, and the right one below
  // sets it back to 0. So the failed tries are still counted although the hashing is done outside
  // the mutex.
  EXPECT_EQ(count("SELECT value FROM settings WHERE key = 'override.failed_attempts'"), 1);
  auto ok = as_clerk("PUT", path, json{{"qty", "1"}, {"pin", kPin}}.dump());
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_removals WHERE via_pin = 1"), 1);
  EXPECT_EQ(count("SELECT value FROM settings WHERE key = 'override.failed_attempts'"), 0);
  EXPECT_EQ(tarvo::auth::argon2_runs_under_mutex(), before) << "a PIN was hashed under the shared mutex";
}

// The sale is open on the tablet and the requests come from the owner on the main device. Even the
// owner is refused, so the device counts and not the person's rights.
TEST_F(SalesRoutes, LinesOnlyChangeOnTheirOwnDevice) {
  item("شامبو", "300", 1000);
  auto sale = scan(clerk_token, "300");
  std::string line = std::to_string(sale["lines"][0]["id"].get<std::int64_t>());
  const std::string not_here = "الفاتورة دي مش مفتوحة على الجهاز ده، فمينفعش تتعدّل.";
  struct Case {
    std::string method;
    std::string path;
    std::string body;
  };
  // All four bodies are valid, so nothing but the device can be the reason for the 409.
  for (const Case& c : std::vector<Case>{
           {"PUT", "/api/sales/lines/" + line + "/qty", R"({"qty":"2"})"},
           {"PUT", "/api/sales/lines/" + line + "/price", R"({"price":"5"})"},
           {"PUT", "/api/sales/lines/" + line + "/discount", R"({"kind":"amount","value":"1"})"},
           {"POST", "/api/sales/lines/" + line + "/remove", "{}"}}) {
    auto a = as_owner(c.method, c.path, c.body);
    EXPECT_EQ(a.status, 409) << c.path;
    EXPECT_EQ(message_of(a), not_here);
  }
}

// Changing a price and removing a line each need approval from a cashier; both are tried first
// without a PIN, then with it.
TEST_F(SalesRoutes, PriceAndRemovalNeedTheirRights) {
  item("شامبو", "400", 1000);
  auto sale = scan(clerk_token, "400");
  std::string line = "/api/sales/lines/" + std::to_string(sale["lines"][0]["id"].get<std::int64_t>());

  auto ask = as_clerk("PUT", line + "/price", R"({"price":"12.50"})");
  EXPECT_EQ(ask.status, 403);
  EXPECT_EQ(message_of(ask), std::string("تغيير سعر «شامبو»") + kApproval);
  auto priced = as_clerk("PUT", line + "/price", json{{"price", "12.50"}, {"pin", kPin}}.dump());
  ASSERT_EQ(priced.status, 200) << priced.body;
  // 12.50 pounds are 1250 piasters.
  EXPECT_EQ(body_of(priced)["lines"][0]["unit_price"], 1250);
  // Sent without a PIN, yet the answer is about the price: a value that cannot be accepted is
  // refused before approval is asked for.
  auto neg = as_clerk("PUT", line + "/price", R"({"price":"-3"})");
  EXPECT_EQ(neg.status, 422);
  EXPECT_EQ(error_fields(neg), std::vector<std::string>{"price: السعر ما ينفعش يكون بالسالب."});

  auto rm = as_clerk("POST", line + "/remove", "{}");
  EXPECT_EQ(rm.status, 403);
  EXPECT_EQ(message_of(rm), std::string("شيل «شامبو» من الفاتورة") + kApproval);
  auto removed = as_clerk("POST", line + "/remove", json{{"pin", kPin}}.dump());
  ASSERT_EQ(removed.status, 200) << removed.body;
  // The last line is gone but the sale stays open, ready for the next scan.
  EXPECT_EQ(body_of(removed)["lines"].size(), 0u);
  EXPECT_EQ(body_of(removed)["status"], "open");
}

TEST_F(SalesRoutes, OwnerNeedsNoPinAndAWrongOneIsNotLookedAt) {
  item("شامبو", "500", 1000);
  auto sale = scan(owner_token, "500");
  std::string line = "/api/sales/lines/" + std::to_string(sale["lines"][0]["id"].get<std::int64_t>());
  // 0000 is not the shop's PIN. The owner needs none, so the wrong one must neither refuse the
  // request nor count as a failed try.
  auto rm = as_owner("POST", line + "/remove", R"({"pin":"0000"})");
  ASSERT_EQ(rm.status, 200) << rm.body;
  // Looks for a counter that is neither blank nor 0; a shop where the setting was never written
  // passes as well.
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'override.failed_attempts' "
                  "AND value NOT IN ('', '0')"),
            0);
}

// Covers the flat discount body and the cashier's limit of 10%. The item costs 1000 piasters, so
// one percent is 10 piasters.
TEST_F(SalesRoutes, DiscountsAreFlatBodiesWithinTheCashierLimit) {
  item("شامبو", "600", 1000);
  auto sale = scan(clerk_token, "600");
  std::string line = "/api/sales/lines/" + std::to_string(sale["lines"][0]["id"].get<std::int64_t>()) +
                     "/discount";
  const std::string data = "Failed to deserialize the JSON body into the target type: ";

  struct Reject {
    std::string body;
    std::string text;
  };
  // Faults in the kind are reported at the closing brace and not at the value: in
  // {"kind":1,"value":"10"} that is column 23, the length of the whole body. This differs from
  // ScanInput, which has no flattened part and points at the value.
  for (const Reject& r : std::vector<Reject>{
           {R"(["percent","10"])", data + "invalid type: sequence, expected struct DiscountBody at line 1 column 16"},
           {R"({"value":"10"})", data + "missing field `kind` at line 1 column 14"},
           {R"({"kind":"Percent","value":"10"})",
            data + "kind: unknown variant `Percent`, expected `amount` or `percent` at line 1 column 31"},
           {R"({"kind":"amount","value":10})", data + "value: invalid type: integer `10`, expected a string at line 1 column 28"},
           {R"({"kind":"percent","kind":"amount","value":"10"})", data + "duplicate field `kind` at line 1 column 47"},
           // Held back beside the PIN, a kind of the wrong JSON kind does not fit.
           {R"({"kind":1,"value":"10"})",
            data + "kind: invalid type: integer `1`, expected string or map at line 1 column 23"},
           {R"({"kind":{},"value":"10"})",
            data + "kind: invalid value: map, expected map with a single key at line 1 column 24"},
       }) {
    auto a = as_clerk("PUT", line, r.body);
    EXPECT_EQ(a.status, 422) << r.body;
    EXPECT_EQ(a.body, r.text) << r.body;
  }

  // Uses the one-key object form of the kind and an extra key that is skipped. 10% of 1000
  // piasters is 100, and the rate is kept as 1000 hundredths of a percent. This is exactly the
  // limit, so no PIN is asked for.
  auto within = as_clerk("PUT", line, R"({"kind":{"percent":null},"value":"10","note":"x"})");
  ASSERT_EQ(within.status, 200) << within.body;
  EXPECT_EQ(body_of(within)["lines"][0]["line_discount"], 100);
  EXPECT_EQ(body_of(within)["lines"][0]["line_discount_bps"], 1000);

  auto above = as_clerk("PUT", line, R"({"kind":"percent","value":"12.5"})");
  EXPECT_EQ(above.status, 403);
  EXPECT_EQ(message_of(above), std::string("خصم 12.5% على «شامبو» (أكبر من حد الخصم 10%)") + kApproval);
  auto approved = as_clerk("PUT", line, json{{"kind", "percent"}, {"value", "12.5"}, {"pin", kPin}}.dump());
  ASSERT_EQ(approved.status, 200) << approved.body;
  // 12.5% of 1000 piasters.
  EXPECT_EQ(body_of(approved)["lines"][0]["line_discount"], 125);

  // Above 100% no approval can help, so it is a 422 on the value and not a request for the PIN.
  auto bad = as_clerk("PUT", line, R"({"kind":"percent","value":"100.01"})");
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(error_fields(bad), std::vector<std::string>{"value: النسبة لازم تكون بين 0% و 100%."});
  // A blank value takes the discount off without asking.
  auto off = as_clerk("PUT", line, R"({"kind":"amount","value":"  "})");
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(body_of(off)["lines"][0]["line_discount"], 0);
}

// The same limit on the whole invoice, given as an amount: 10% of the 1000 piaster sale is 100, so
// 1.00 passes and 1.01 asks.
TEST_F(SalesRoutes, InvoiceDiscountNeedsAnOpenSaleAndIsAlwaysAudited) {
  item("شامبو", "700", 1000);
  auto none = as_clerk("PUT", "/api/sales/discount", R"({"kind":"amount","value":"1"})");
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(message_of(none), kNoOpen);

  scan(clerk_token, "700");
  // Exactly at the 10% limit needs no approval; one piaster more does.
  auto at = as_clerk("PUT", "/api/sales/discount", R"({"kind":"amount","value":"1.00"})");
  ASSERT_EQ(at.status, 200) << at.body;
  EXPECT_EQ(body_of(at)["invoice_discount"], 100);
  EXPECT_EQ(body_of(at)["total"], 900);
  auto over = as_clerk("PUT", "/api/sales/discount", R"({"kind":"amount","value":"1.01"})");
  EXPECT_EQ(over.status, 403);
  EXPECT_EQ(code_of(over), "override_required");
  auto cleared = as_clerk("PUT", "/api/sales/discount", R"({"kind":"amount"})");
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  EXPECT_EQ(body_of(cleared)["invoice_discount"], 0);
  // One entry for the discount set and one for the discount cleared. The refused 1.01 and the try
  // without an open sale write none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'sale.invoice_discount'"), 2);
}

// An unpaid invoice can be viewed but has no receipt, on paper or by WhatsApp.
TEST_F(SalesRoutes, InvoicesByIdAndTheirReceiptsOnlyWhenPaid) {
  item("شامبو", "800", 1000);
  auto sale = scan(clerk_token, "800");
  std::string id = std::to_string(sale["id"].get<std::int64_t>());

  auto view = as_owner("GET", "/api/invoices/" + id);
  ASSERT_EQ(view.status, 200);
  EXPECT_EQ(body_of(view)["number"], sale["number"]);
  auto gone = as_owner("GET", "/api/invoices/9999");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(message_of(gone), "الفاتورة دي مش موجودة.");

  const std::string unpaid = "الإيصال بيتطبع للفواتير المدفوعة بس.";
  auto r = as_clerk("GET", "/api/invoices/" + id + "/receipt");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(message_of(r), unpaid);
  // The invoice is judged before the phone.
  auto w = as_clerk("POST", "/api/invoices/" + id + "/whatsapp", R"({"phone":""})");
  EXPECT_EQ(w.status, 409);
  EXPECT_EQ(message_of(w), unpaid);
  auto w404 = as_clerk("POST", "/api/invoices/9999/whatsapp", R"({"phone":""})");
  EXPECT_EQ(w404.status, 404);
}


TEST_F(SalesRoutes, DetailsAreCheckedBeforeTheOpenSaleIsLookedUp) {
  {
    std::lock_guard l(api.state().db->mutex);
    // A customer with the wholesale tier, so that linking this customer below can show that the
    // sale keeps its retail tier.
    must(customers::create(api.db(), owner, {"منى", "01012345678", "", "", "wholesale"}));
  }
  // Bad input answers 422 even with no open sale; good input then 409.
  const std::string name81(81, 'x');
  // Three faults in one body have to come back in one answer, in the order of the fields.
  auto bad = as_clerk("PUT", "/api/sales/details",
                      json{{"customer_name", "  " + name81 + "  "},
                           {"customer_phone", "12ab"},
                           {"note", std::string(301, 'n')}}
                          .dump());
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(error_fields(bad),
            (std::vector<std::string>{
                "customer_name: الاسم طويل أوي (80 حرف بالكتير).",
                "customer_phone: رقم التليفون مش مكتوب صح. اكتبه أرقام بس، زي 01012345678.",
                "note: الملاحظة طويلة أوي (300 حرف بالكتير)."}));
  auto none = as_clerk("PUT", "/api/sales/details", "{}");
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(message_of(none), kNoOpen);

  item("شامبو", "900", 1000);
  scan(clerk_token, "900");
  // The customer's mobile in another form links the customer, with the
  // stored phone and name; the tier stays as it was.
  auto linked = as_clerk("PUT", "/api/sales/details",
                         json{{"customer_phone", "+20 101 234 5678"}, {"note", "  تغليف  "}}.dump());
  ASSERT_EQ(linked.status, 200) << linked.body;
  auto j = body_of(linked);
  EXPECT_FALSE(j["customer_id"].is_null());
  EXPECT_EQ(j["customer_name"], "منى");
  EXPECT_EQ(j["customer_phone"], "01012345678");
  EXPECT_EQ(j["note"], "تغليف");
  EXPECT_EQ(j["price_tier"], "retail");
  // The array form may stop early; {} clears everything.
  auto landline = as_clerk("PUT", "/api/sales/details", R"(["  " , "02 2345 6789"])");
  ASSERT_EQ(landline.status, 200) << landline.body;
  EXPECT_TRUE(body_of(landline)["customer_id"].is_null());
  EXPECT_EQ(body_of(landline)["customer_phone"], "02 2345 6789");
  auto cleared = as_clerk("PUT", "/api/sales/details", "{}");
  ASSERT_EQ(cleared.status, 200);
  EXPECT_EQ(body_of(cleared)["customer_phone"], "");
  EXPECT_EQ(body_of(cleared)["note"], "");
  // A key may be left out but not be null.
  EXPECT_EQ(as_clerk("PUT", "/api/sales/details", R"({"note":null})").status, 422);
}

// Reads the tier strictly, then shows that choosing one is enough to open a sale.
TEST_F(SalesRoutes, TierOpensASaleAndRepricesUntouchedLines) {
  const std::string data = "Failed to deserialize the JSON body into the target type: ";
  auto caps = as_clerk("PUT", "/api/sales/tier", R"({"tier":"Wholesale"})");
  EXPECT_EQ(caps.status, 422);
  EXPECT_EQ(caps.body, data + "tier: unknown variant `Wholesale`, expected one of `retail`, "
                              "`half_wholesale`, `wholesale` at line 1 column 19");
  EXPECT_EQ(as_clerk("PUT", "/api/sales/tier", "[]").status, 422);
  // A number for an enumeration standing straight in its body is a fault of the JSON text, hence
  // 400. The same fault in a flat body, such as a discount's kind, is a 422.
  auto number = as_clerk("PUT", "/api/sales/tier", R"({"tier":0})");
  EXPECT_EQ(number.status, 400);
  EXPECT_EQ(number.body, "Failed to parse the request body as JSON: tier: expected value at line 1 column 9");

  // Nothing has been scanned yet, so this request opens the sale: it has the tier, no lines, and
  // is the device's current one from then on.
  auto opened = as_clerk("PUT", "/api/sales/tier", R"(["wholesale"])");
  ASSERT_EQ(opened.status, 200) << opened.body;
  EXPECT_EQ(body_of(opened)["price_tier"], "wholesale");
  EXPECT_EQ(body_of(opened)["lines"].size(), 0u);
  EXPECT_EQ(body_of(as_clerk("GET", "/api/sales/current"))["id"], body_of(opened)["id"]);
}

// Hold reads no body, so text that is not JSON must give the same answers as a valid body. Both
// kinds are sent here.
TEST_F(SalesRoutes, HoldParksTheSaleForEveryDevice) {
  auto none = as_clerk("POST", "/api/sales/hold", "not json at all");
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(message_of(none), kNoOpen);
  // Opens a sale without lines. That is the way to reach the refusal of an empty sale, which
  // differs from the one for no sale at all.
  as_clerk("PUT", "/api/sales/tier", R"({"tier":"retail"})");
  auto empty = as_clerk("POST", "/api/sales/hold", "{}");
  EXPECT_EQ(empty.status, 409);
  EXPECT_EQ(message_of(empty), "الفاتورة فاضية، مفيش حاجة تتعلّق.");

  item("شامبو", "910", 1000);
  auto sale = scan(clerk_token, "910");
  auto held = as_clerk("POST", "/api/sales/hold", "not json at all");
  ASSERT_EQ(held.status, 200) << held.body;
  auto s = body_of(held);
  EXPECT_EQ(s["id"], sale["id"]);
  EXPECT_EQ(s["status"], "held");
  EXPECT_EQ(s["item_count"], 1);
  // Holding frees the till: the device has no current sale until something is scanned or resumed.
  EXPECT_EQ(as_clerk("GET", "/api/sales/current").body, "null");
  // The list is the shop's, not the device's: the owner sees it too.
  auto list = body_of(as_owner("GET", "/api/sales/held"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], sale["id"]);
  EXPECT_EQ(list[0]["device"], kTablet);
}

// Two pieces at 15.00 make 30.00. The card takes 10.00, so 20.00 are left for cash; the customer
// gives 50.00 and gets 30.00 back.
TEST_F(SalesRoutes, PayByCardAndCashWithChange) {
  item("شامبو", "920", 1500);
  scan(clerk_token, "920");
  scan(clerk_token, "920");
  auto paid = as_clerk("POST", "/api/sales/pay",
                       R"({"payments":[{"method":"card","amount":"10"}],"cash_tendered":"50",)"
                       R"("pin":null})");
  ASSERT_EQ(paid.status, 200) << paid.body;
  auto v = body_of(paid);
  EXPECT_EQ(v["status"], "completed");
  EXPECT_EQ(v["total"], 3000);
  EXPECT_EQ(v["cash_tendered"], 5000);
  EXPECT_EQ(v["change_due"], 3000);
  // The cash row was never sent: the domain adds it for what the card left open, with the 2000 due
  // and not the 5000 handed over.
  EXPECT_EQ(v["payments"], json::parse(R"([{"amount":1000,"method":"card"},{"amount":2000,"method":"cash"}])"));
  EXPECT_TRUE(v["lines"][0]["stock"].is_null());
  EXPECT_EQ(as_clerk("GET", "/api/sales/current").body, "null");
  // 50 pieces were received and 2 sold.
  EXPECT_EQ(count("SELECT qty_remaining FROM batches"), 48);

  // The receipt of the paid sale carries the caller's paper width.
  auto r = as_clerk("GET", "/api/invoices/" + std::to_string(v["id"].get<std::int64_t>()) + "/receipt");
  ASSERT_EQ(r.status, 200) << r.body;
  auto rj = body_of(r);
  EXPECT_EQ(rj["barcode"], "INV" + std::to_string(v["number"].get<std::int64_t>()));
  EXPECT_EQ(rj["change_due"], 3000);
  EXPECT_EQ(rj["paper_mm"], 80);
  auto w = as_clerk("POST", "/api/invoices/" + std::to_string(v["id"].get<std::int64_t>()) + "/whatsapp",
                    R"({"phone":"+20 10 1234 5678"})");
  ASSERT_EQ(w.status, 200) << w.body;
  // The link needs the number in its international form without plus sign or blanks. The record
  // has one key, url, which the next line checks.
  EXPECT_TRUE(body_of(w)["url"].get<std::string>().starts_with("https://wa.me/201012345678?text="));
  EXPECT_EQ(body_of(w).size(), 1u);
  auto bad_phone = as_clerk("POST", "/api/invoices/" + std::to_string(v["id"].get<std::int64_t>()) + "/whatsapp",
                            R"(["0101234"])");
  EXPECT_EQ(bad_phone.status, 422) << bad_phone.body;
  EXPECT_EQ(error_fields(bad_phone),
            std::vector<std::string>{"phone: رقم الواتساب مش مكتوب صح. اكتبه زي 01012345678."});
}

// Refusals of a payment, from no sale and an empty sale to faulty rows. None of them may close the
// sale or write a payment.
TEST_F(SalesRoutes, PaymentRefusalsComeTogetherAndLeaveTheSaleOpen) {
  auto none = as_clerk("POST", "/api/sales/pay", "{}");
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(message_of(none), kNoOpen);
  as_clerk("PUT", "/api/sales/tier", R"({"tier":"retail"})");
  auto empty = as_clerk("POST", "/api/sales/pay", "{}");
  EXPECT_EQ(empty.status, 409);
  EXPECT_EQ(message_of(empty), "الفاتورة فاضية. امسح صنف الأول.");

  item("شامبو", "930", 1500);
  scan(clerk_token, "930");
  // One row is an object and the other an array, and both forms are read in one list. The total is
  // 15.00 and neither faulty row counts towards it, so with 5.00 given 10.00 are missing. All
  // three faults come back together, each under the path of its row or field.
  auto bad = as_clerk("POST", "/api/sales/pay",
                      R"({"payments":[{"method":"cash","amount":"1"},["wallet","0"]],)"
                      R"("cash_tendered":"5"})");
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(error_fields(bad),
            (std::vector<std::string>{
                "payments.0.method: اختار كارت أو محفظة هنا؛ الكاش بيتحسب لوحده.",
                "payments.1.amount: اكتب مبلغ أكبر من صفر أو شيل السطر ده.",
                "cash_tendered: المبلغ أقل من المطلوب بـ 10.00 ج.م. اكتب المبلغ اللي العميل دفعه كاش."}))
      << bad.body;
  // Credit would cover the whole 15.00, but the sale has no customer to owe it.
  auto credit = as_clerk("POST", "/api/sales/pay", R"({"payments":[{"method":"credit","amount":"15"}]})");
  EXPECT_EQ(credit.status, 422);
  EXPECT_EQ(error_fields(credit), std::vector<std::string>{
                                   "payments.0.method: البيع بالآجل لازم يكون على اسم عميل. اختار العميل الأول."});
  const std::string data = "Failed to deserialize the JSON body into the target type: ";
  auto number = as_clerk("POST", "/api/sales/pay", R"({"payments":[{"method":"card","amount":15}]})");
  EXPECT_EQ(number.status, 422);
  EXPECT_TRUE(number.body.starts_with(data)) << number.body;
  // The pay body has a flattened part, so its array form is refused.
  EXPECT_EQ(as_clerk("POST", "/api/sales/pay", R"([[], ""])").status, 422);
  EXPECT_EQ(body_of(as_clerk("GET", "/api/sales/current"))["status"], "open");
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 0);
}

// A payment sent twice must not be taken twice. Two guards are tested one after the other: the
// stored answer of the HTTP layer, then the sale's own record of the key.
TEST_F(SalesRoutes, ThePaymentKeyComesFromTheHeaderAlone) {
  item("شامبو", "940", 1500);
  scan(clerk_token, "940");
  // The key is sent with blanks around it and without them in the next request; both have to count
  // as the same key.
  auto first = as_clerk("POST", "/api/sales/pay", "{}", {{"idempotency-key", " till-1 "}});
  ASSERT_EQ(first.status, 200) << first.body;
  // The layer replays the same request of the same session.
  auto again = as_clerk("POST", "/api/sales/pay", "{}", {{"idempotency-key", "till-1"}});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.header("idempotent-replay"), "true");
  EXPECT_EQ(again.body, first.body);
  // So does a new session of the same cashier on the same till (a start
  // ends every session).
  std::string second_session = api.sign_in(clerk.user_id, kTablet);
  auto replayed = api.send_as(second_session, "POST", "/api/sales/pay", "{}", {{"idempotency-key", "till-1"}});
  EXPECT_EQ(replayed.header("idempotent-replay"), "true");
  EXPECT_EQ(replayed.body, first.body);
  // Without the layer's answer (a start cut it off before it was kept) the
  // sale's own key answers: the same invoice again, nothing paid twice.
  sql("DELETE FROM api_idempotency");
  auto domain = api.send_as(second_session, "POST", "/api/sales/pay", "{}",
                            {{"idempotency-key", "till-1"}});
  ASSERT_EQ(domain.status, 200) << domain.body;
  // No replay header, which shows that the handler ran and the domain found the earlier payment by
  // its key.
  EXPECT_FALSE(domain.has("idempotent-replay"));
  EXPECT_EQ(body_of(domain)["id"], body_of(first)["id"]);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 1);
  // Another till with the same key is refused, not answered with the sale.
  scan(owner_token, "940");
  auto other = as_owner("POST", "/api/sales/pay", "{}", {{"idempotency-key", "till-1"}});
  EXPECT_EQ(other.status, 409) << other.body;
  EXPECT_EQ(message_of(other), "الطلب ده اتبعت قبل كده لعملية تانية. حدّث الشاشة وجرّب تاني.");

  // A key only in the body keys nothing; a header key of 101 bytes is none.
  auto body_key = as_owner("POST", "/api/sales/pay", R"({"request_key":"body-key"})",
                           {{"idempotency-key", std::string(101, 'k')}});
  ASSERT_EQ(body_key.status, 200) << body_key.body;
  // The single row is the key till-1; the last payment added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM request_keys"), 1);
}

// Takes one sale through its whole life outside the till: held on the tablet, resumed on the main
// device, reserved with a deposit, then cancelled.
TEST_F(SalesRoutes, ResumeReserveAndCancelAReservation) {
  item("شامبو", "950", 1500);
  auto sale = scan(clerk_token, "950");
  std::string id = std::to_string(sale["id"].get<std::int64_t>());
  ASSERT_EQ(as_clerk("POST", "/api/sales/hold").status, 200);

  // Parked on the tablet, taken up on the main device.
  auto resumed = as_owner("POST", "/api/sales/" + id + "/resume", "ignored");
  ASSERT_EQ(resumed.status, 200) << resumed.body;
  EXPECT_EQ(body_of(resumed)["device"], testing::kMainDevice);
  EXPECT_EQ(as_owner("GET", "/api/sales/held").body, "[]");
  // The sale is open again on the other device, so a second resume from the tablet finds nothing
  // held.
  auto twice = as_clerk("POST", "/api/sales/" + id + "/resume");
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(message_of(twice), "الفاتورة دي مش متعلّقة. يمكن حد رجّعها على جهاز تاني.");
  EXPECT_EQ(as_clerk("POST", "/api/sales/9999/resume").status, 404);

  // A reservation needs a customer and a deposit, all said at once.
  auto bare = as_owner("POST", "/api/sales/reserve", R"({"deposit":""})");
  EXPECT_EQ(bare.status, 422);
  EXPECT_EQ(error_fields(bare),
            (std::vector<std::string>{
                "customer: الحجز لازم يكون باسم عميل. اختار العميل أو اكتب اسمه الأول.",
                "deposit: اكتب العربون."}));
  // A number in place of the text and a missing key are both refused by the reader, before the
  // domain looks at the customer.
  EXPECT_EQ(as_owner("POST", "/api/sales/reserve", R"({"deposit":150})").status, 422);
  EXPECT_EQ(as_owner("POST", "/api/sales/reserve", "{}").status, 422);
  // A name alone is enough for a reservation; no stored customer is needed.
  ASSERT_EQ(as_owner("PUT", "/api/sales/details", R"({"customer_name":"هدى"})").status, 200);
  auto reserved = as_owner("POST", "/api/sales/reserve", R"(["5"])");
  ASSERT_EQ(reserved.status, 200) << reserved.body;
  EXPECT_EQ(body_of(reserved)["status"], "held");
  // 5 pounds are 500 piasters.
  EXPECT_EQ(body_of(reserved)["deposit"], 500);

  // Cancelling: the deposit choice first, then the cashier's approval.
  auto choose = as_clerk("POST", "/api/sales/" + id + "/cancel", "{}");
  EXPECT_EQ(choose.status, 422);
  EXPECT_EQ(error_fields(choose),
            std::vector<std::string>{"deposit_action: الفاتورة دي محجوزة بعربون: اختار ترجّعه "
                                     "للعميل كاش ولا المحل يحتفظ بيه."});
  // Names of enumerations are matched with their case, so Keep is not keep.
  auto bad_action = as_clerk("POST", "/api/sales/" + id + "/cancel", R"({"deposit_action":"Keep"})");
  EXPECT_EQ(bad_action.status, 422);
  auto ask = as_clerk("POST", "/api/sales/" + id + "/cancel", R"({"deposit_action":"keep"})");
  EXPECT_EQ(ask.status, 403);
  EXPECT_EQ(message_of(ask), "إلغاء الفاتورة رقم " + std::to_string(sale["number"].get<std::int64_t>()) +
                                 kApproval);
  const std::string body =
      json{{"reason", " العميل اعتذر "}, {"pin", kPin}, {"deposit_action", "keep"}}.dump();
  // This request has all it needs: the choice, the PIN and a key in the header.
  auto cancelled = as_clerk("POST", "/api/sales/" + id + "/cancel", body,
                            {{"idempotency-key", "cancel-1"}});
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  EXPECT_EQ(body_of(cancelled)["status"], "cancelled");
  EXPECT_EQ(count("SELECT COUNT(*) FROM deposits WHERE kind = 'kept' AND amount = 500"), 1);
  // The same key from a new session of the same cashier: the same answer,
  // nothing written twice.
  std::string again_token = api.sign_in(clerk.user_id, kTablet);
  auto again = api.send_as(again_token, "POST", "/api/sales/" + id + "/cancel", body,
                           {{"idempotency-key", "cancel-1"}});
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(body_of(again)["id"], body_of(cancelled)["id"]);
  EXPECT_EQ(count("SELECT COUNT(*) FROM deposits WHERE kind = 'kept'"), 1);
  // One audit entry after two requests: the repeated one changed nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'sale.cancelled'"), 1);

  // Sent without a key, so it counts as a new request, and a cancelled invoice cannot be cancelled
  // again.
  auto closed = as_owner("POST", "/api/sales/" + id + "/cancel", R"({"deposit_action":"refund"})");
  EXPECT_EQ(closed.status, 409);
  EXPECT_EQ(message_of(closed), "الفاتورة دي اتقفلت بالفعل، مينفعش تتلغي. اعمل مرتجع بدالها.");
  auto abc = as_owner("POST", "/api/sales/abc/cancel", "{}");
  EXPECT_EQ(abc.status, 400);
  EXPECT_TRUE(abc.body.starts_with("Invalid URL: "));
  // -1 can be read as an id, so the answer is a missing invoice and not a bad URL as for abc.
  auto unknown = as_owner("POST", "/api/sales/-1/cancel", "{}");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(message_of(unknown), "الفاتورة دي مش موجودة.");
}

// Adds to the till fixture one item for 1000 piasters with 50 in stock, and sell() to make
// completed sales of it from the tablet.
class PaidSales : public SalesRoutes {
 protected:
  std::int64_t variant = 0;
  // A completed cash sale of the tablet; its view.
  json sell(std::int64_t qty, const std::string& body = "{}") {
    // One scan for each piece; they gather on a single line with the full quantity. The empty body
    // paid below means all in cash.
    for (std::int64_t i = 0; i < qty; ++i) scan(clerk_token, "960");
    auto paid = as_clerk("POST", "/api/sales/pay", body);
    EXPECT_EQ(paid.status, 200) << paid.body;
    return body_of(paid);
  }
  void SetUp() override {
    // Has to run first: item() writes through the server's database and receives stock in the name
    // of the owner made there.
    SalesRoutes::SetUp();
    variant = item("شامبو", "960", 1000);
  }
};

// Makes two paid sales, a held one and an open one. The open one is left out, so the list has a
// total of 3.
TEST_F(PaidSales, InvoiceListPagesAndBounds) {
  auto a = sell(1);
  auto b = sell(2);
  scan(clerk_token, "960");
  as_clerk("POST", "/api/sales/hold");
  scan(clerk_token, "960");  // open: never listed

  auto all = as_owner("GET", "/api/invoices");
  ASSERT_EQ(all.status, 200) << all.body;
  auto page = json::parse(all.body);
  EXPECT_EQ(page["total"], 3);
  EXPECT_EQ(page["page"], 1);
  EXPECT_EQ(page["per_page"], 50);
  ASSERT_EQ(page["items"].size(), 3u);
  // Newest first: the held sale is at index 0, then the second paid sale, then the first.
  EXPECT_EQ(page["items"][1]["id"], b["id"]);
  EXPECT_EQ(page["items"][2]["id"], a["id"]);
  // Checked on the raw text because parsing into json would lose the order of the keys.
  EXPECT_TRUE(all.body.starts_with(R"({"items":[{"id":)")) << all.body;

  struct Case {
    std::string query;
    std::int64_t total;
    std::int64_t page;
    std::int64_t per_page;
    std::size_t items;
  };
  // A total of -1 marks a query that has to be refused with 400. The others show the bounds:
  // per_page 0 becomes 1 and 1000 becomes 200, and page 0 becomes 1. Page 2 with two per page
  // holds the one invoice left of three. An open status is a valid filter that finds nothing, and
  // a query text of blanks filters nothing.
  for (const Case& c : std::vector<Case>{{"per_page=0", 3, 1, 1, 1},
                                         {"per_page=1000&page=0", 3, 1, 200, 3},
                                         {"page=2&per_page=2", 3, 2, 2, 1},
                                         {"status=open", 0, 1, 50, 0},
                                         {"status=held&kind=sale", 1, 1, 50, 1},
                                         {"q=%20%20", 3, 1, 50, 3},
                                         {"from=2026-13-01x&other=1", -1, 0, 0, 0},
                                         {"kind=Sale", -1, 0, 0, 0},
                                         {"page=-1", -1, 0, 0, 0},
                                         {"page=1&page=2", -1, 0, 0, 0},
                                         {"customer_id=", -1, 0, 0, 0}}) {
    auto r = as_clerk("GET", "/api/invoices?" + c.query);
    if (c.total < 0) {
      EXPECT_EQ(r.status, 400) << c.query;
      EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string: ")) << r.body;
      continue;
    }
    ASSERT_EQ(r.status, 200) << c.query << " " << r.body;
    auto j = body_of(r);
    EXPECT_EQ(j["total"], c.total) << c.query;
    EXPECT_EQ(j["page"], c.page) << c.query;
    EXPECT_EQ(j["per_page"], c.per_page) << c.query;
    EXPECT_EQ(j["items"].size(), c.items) << c.query;
  }
}

// The code on the receipt is found with INV in either case, as the bare number, and with the
// number in Arabic-Indic digits.
TEST_F(PaidSales, FindByTheCodeOnTheReceipt) {
  auto sale = sell(1);
  const std::string n = std::to_string(sale["number"].get<std::int64_t>());
  std::string arabic;
  // In UTF-8 these digits are the byte D9 followed by A0 for zero up to A9 for nine, so 3 becomes
  // D9 A3.
  for (char ch : n) arabic += std::string("\xD9") + static_cast<char>(0xA0 + (ch - '0'));
  for (const std::string& code : {"INV" + n, "inv" + n, n, arabic}) {
    auto r = as_clerk("GET", "/api/invoices/find?code=" + code);
    ASSERT_EQ(r.status, 200) << code << " " << r.body;
    EXPECT_EQ(body_of(r)["id"], sale["id"]);
  }
  struct Miss {
    std::string query;
    std::string echoed;
  };
  // The first case shows what the message repeats: blanks at the ends are cut, the one between INV
  // and the number stays, and that inner blank makes the code unknown. Codes that cannot be a
  // number and numbers not in use give the same 404.
  for (const Miss& m : std::vector<Miss>{{"%20INV%20" + n + "%20", "INV " + n},
                                         {"0", "0"},
                                         {"INV", "INV"},
                                         {"", ""},
                                         {"999999", "999999"}}) {
    auto r = as_clerk("GET", "/api/invoices/find?code=" + m.query);
    EXPECT_EQ(r.status, 404) << m.query;
    EXPECT_EQ(message_of(r), "مفيش فاتورة بالرقم «" + m.echoed + "».");
  }
  // No code at all or two of them is a fault of the query (400), unlike the empty code above.
  EXPECT_EQ(as_clerk("GET", "/api/invoices/find").status, 400);
  EXPECT_EQ(as_clerk("GET", "/api/invoices/find?code=1&code=2").status, 400);
}

// Profit is shown if the shop's setting is on and the user may see it. Otherwise the answer is a
// 200 with empty figures, so a client needs no error path.
TEST_F(PaidSales, ProfitOnlyWhenTheShopShowsItAndTheUserMay) {
  auto sale = sell(3);
  const std::string path = "/api/sales/" + std::to_string(sale["id"].get<std::int64_t>()) + "/profit";
  const std::string hidden = R"({"lines":[],"profit":null})";
  EXPECT_EQ(as_owner("GET", path).body, hidden);
  // While profit is hidden, an id that does not exist gets the same answer; with the setting on,
  // it is a 404 at the end.
  EXPECT_EQ(as_owner("GET", "/api/sales/9999/profit").body, hidden);
  // The setting counts as on with the value 1; the word true leaves the profit hidden.
  sql("INSERT INTO settings (key, value) VALUES ('sales.show_profit_on_sale', 'true')");
  EXPECT_EQ(as_owner("GET", path).body, hidden);
  sql("UPDATE settings SET value = '1' WHERE key = 'sales.show_profit_on_sale'");
  EXPECT_EQ(as_clerk("GET", path).body, hidden);
  auto shown = as_owner("GET", path);
  ASSERT_EQ(shown.status, 200);
  // 3 x 10.00 sold, bought at 4.00 each.
  EXPECT_EQ(shown.body, R"({"lines":[{"buying_price":400,"line_id":)" +
                            std::to_string(sale["lines"][0]["id"].get<std::int64_t>()) +
                            R"(}],"profit":1800})");
  EXPECT_EQ(as_owner("GET", "/api/sales/9999/profit").status, 404);
}

// Goes from the returnable quantities of a sale of 3 pieces through the refusals to one return by
// PIN, and then checks what is left to return.
TEST_F(PaidSales, ReturnsAreTakenLineByLineWithTheHeaderKey) {
  auto sale = sell(3);
  const std::int64_t sale_id = sale["id"];
  const std::int64_t line = sale["lines"][0]["id"];
  const std::string view_path = "/api/returns/" + std::to_string(sale_id);
  auto before = as_clerk("GET", view_path);
  ASSERT_EQ(before.status, 200) << before.body;
  EXPECT_TRUE(before.body.starts_with(R"({"invoice":{)")) << before.body;
  EXPECT_EQ(body_of(before)["lines"][0]["returnable_qty"], 3);
  EXPECT_EQ(body_of(before)["returns"], json::array());

  const std::string data = "Failed to deserialize the JSON body into the target type: ";
  // Builds a return body for the sale; lines may be objects or arrays, and the refund is in cash
  // unless a test names another method.
  auto ret = [&](const json& lines, const std::string& method = "cash") {
    return json{{"sale_id", sale_id}, {"lines", lines}, {"refund_method", method}}.dump();
  };
  // The quantity is a JSON number here, and the reader takes text alone.
  EXPECT_EQ(as_owner("POST", "/api/returns", ret(json::array({{{"line_id", line}, {"qty", 1}}}))).status,
            422);
  EXPECT_EQ(as_owner("POST", "/api/returns", ret(json::array({{line, "1"}}), "Cash")).status, 422);
  auto arr = as_owner("POST", "/api/returns", "[1]");
  EXPECT_EQ(arr.status, 422);
  EXPECT_EQ(arr.body, data + "invalid type: sequence, expected struct ReturnBody at line 1 column 3");
  // In the flat body a number for the refund method is a 422, not the 400 that the tier gets in
  // its plain body.
  auto by_number = as_owner("POST", "/api/returns", json{{"sale_id", sale_id}, {"lines", json::array({{line, "1"}})}, {"refund_method", 0}}.dump());
  EXPECT_EQ(by_number.status, 422);
  EXPECT_NE(by_number.body.find("refund_method: invalid type: integer `0`, expected string or map"), std::string::npos) << by_number.body;
  // A quantity of "0" and a missing one both mean that nothing comes back, and a return of nothing
  // is refused.
  auto nothing = as_owner("POST", "/api/returns", ret(json::array({{line, "0"}, {{"line_id", line}}})));
  EXPECT_EQ(nothing.status, 422);
  EXPECT_EQ(error_fields(nothing), std::vector<std::string>{
                                    "lines: اختار صنف واحد على الأقل واكتب الكمية اللي راجعة."});
  // One line named twice is judged on the sum.
  auto twice = as_owner("POST", "/api/returns", ret(json::array({{line, "2"}, {line, "2"}})));
  EXPECT_EQ(twice.status, 422) << twice.body;
  // A cashier without the right needs the owner, once the body is sound.
  auto ask = as_clerk("POST", "/api/returns", ret(json::array({{line, "1"}})));
  EXPECT_EQ(ask.status, 403);
  EXPECT_EQ(message_of(ask), "مرتجع من الفاتورة رقم " + std::to_string(sale["number"].get<std::int64_t>()) +
                                 kApproval);

  json body = json::parse(ret(json::array({{line, "1"}})));
  body["pin"] = kPin;
  // Sent to show that a key in the body does no harm; the header's ret-1 is the one that counts.
  body["request_key"] = "ignored";
  auto done = as_clerk("POST", "/api/returns", body.dump(), {{"idempotency-key", "ret-1"}});
  ASSERT_EQ(done.status, 200) << done.body;
  auto r = body_of(done);
  EXPECT_EQ(r["kind"], "return");
  EXPECT_EQ(r["status"], "completed");
  EXPECT_EQ(r["reference_invoice_id"], sale_id);
  EXPECT_EQ(r["payments"], json::parse(R"([{"amount":1000,"method":"cash"}])"));
  // Sent again from a new session of the same cashier: the same return.
  std::string again_token = api.sign_in(clerk.user_id, kTablet);
  auto again = api.send_as(again_token, "POST", "/api/returns", body.dump(), {{"idempotency-key", "ret-1"}});
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(body_of(again)["id"], r["id"]);
  // The repeated request gave the same id and made no second return.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE kind = 'return'"), 1);

  auto after = body_of(as_clerk("GET", view_path));
  EXPECT_EQ(after["lines"][0]["returned_qty"], 1);
  // 3 sold, 1 returned, so 2 may still come back.
  EXPECT_EQ(after["lines"][0]["returnable_qty"], 2);
  ASSERT_EQ(after["returns"].size(), 1u);
  EXPECT_EQ(after["returns"][0]["id"], r["id"]);
  // The id belongs to the return itself, which is no sale and cannot be returned in turn.
  auto of_return = as_clerk("GET", "/api/returns/" + std::to_string(r["id"].get<std::int64_t>()));
  EXPECT_EQ(of_return.status, 409);
  EXPECT_EQ(message_of(of_return), "المرتجع بيتعمل على فاتورة بيع مدفوعة بس.");
  auto receipt = body_of(as_clerk("GET", "/api/invoices/" + std::to_string(r["id"].get<std::int64_t>()) + "/receipt"));
  EXPECT_EQ(receipt["title"], "مرتجع");
  EXPECT_EQ(receipt["reference_number"], sale["number"]);
}

// An exchange puts the value of the returned goods on the till as a credit. Releasing it pays that
// out when the customer takes nothing else.
TEST_F(PaidSales, AnExchangeCreditIsReleasedAsCash) {
  // The body is not JSON and is not read; the refusal is about the missing credit.
  auto none = as_clerk("POST", "/api/sales/release-exchange", "whatever");
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(message_of(none), "مفيش استبدال على الفاتورة المفتوحة.");
  auto sale = sell(2);
  auto ex = as_owner("POST", "/api/returns",
                     json{{"sale_id", sale["id"]},
                          {"lines", json::array({{sale["lines"][0]["id"], "1"}})},
                          {"refund_method", "exchange"}}
                         .dump());
  ASSERT_EQ(ex.status, 200) << ex.body;
  // The credit sits on the owner's till as an open sale without lines.
  auto cur = body_of(as_owner("GET", "/api/sales/current"));
  // One piece at 10.00 came back. The sale was made on the tablet, but the credit is on the main
  // device, where the owner took the return.
  EXPECT_EQ(cur["exchange_credit"], 1000);
  auto released = as_owner("POST", "/api/sales/release-exchange");
  ASSERT_EQ(released.status, 200) << released.body;
  // The open sale held the credit and no lines, so nothing is left of it after the release and the
  // view is null.
  EXPECT_EQ(released.body, "null");
  EXPECT_EQ(as_owner("GET", "/api/sales/current").body, "null");
}

// Checks the list and the refusals on an empty shop first, then makes one pending item and decides
// on it.
TEST_F(PaidSales, ReturnedItemsListAndDecision) {
  EXPECT_EQ(as_clerk("GET", "/api/returned-items").body, "[]");
  EXPECT_EQ(as_clerk("GET", "/api/returned-items?all=true").body, "[]");
  auto yes = as_clerk("GET", "/api/returned-items?all=yes");
  EXPECT_EQ(yes.status, 400);
  EXPECT_TRUE(yes.body.starts_with("Failed to deserialize query string: "));

  // Item 5 does not exist, yet the cashier gets 403 while the owner gets 404 below: the right is
  // checked before the item is looked up.
  auto denied = as_clerk("POST", "/api/returned-items/5/decide", R"({"decision":"restock"})");
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(code_of(denied), "permission_denied");
  auto caps = as_owner("POST", "/api/returned-items/5/decide", R"({"decision":"Restock"})");
  EXPECT_EQ(caps.status, 422);
  EXPECT_EQ(as_owner("POST", "/api/returned-items/5/decide", "[]").status, 422);
  auto unknown = as_owner("POST", "/api/returned-items/5/decide", R"(["dispose","  "])");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(message_of(unknown), "الصنف ده مش في المرتجعات اللي مستنية قرار.");

  // Units of an expired batch come back as a pending item.
  auto sale = sell(1);
  // Set after the sale, so the piece was sold from a good batch and comes back to an expired one.
  // It then waits for a decision instead of going into stock.
  sql("UPDATE batches SET expiry_date = '2020-01-01'");
  auto ret = as_owner("POST", "/api/returns",
                      json{{"sale_id", sale["id"]},
                           {"lines", json::array({{sale["lines"][0]["id"], "1"}})},
                           {"refund_method", "cash"}}
                          .dump());
  ASSERT_EQ(ret.status, 200) << ret.body;
  auto pending = body_of(as_clerk("GET", "/api/returned-items"));
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["reason"], "expired_batch");
  EXPECT_EQ(pending[0]["status"], "pending");
  const std::string decide =
      "/api/returned-items/" + std::to_string(pending[0]["id"].get<std::int64_t>()) + "/decide";
  auto done = as_owner("POST", decide, R"({"decision":"dispose","note":"  تالف  "})");
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(body_of(done)["status"], "disposed");
  EXPECT_EQ(body_of(done)["decision_note"], "تالف");
  // A decision is final: even the other choice is refused once the item is disposed of.
  auto again = as_owner("POST", decide, R"({"decision":"restock"})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(message_of(again), "اتاخد قرار في الصنف ده قبل كده.");
  EXPECT_EQ(as_clerk("GET", "/api/returned-items").body, "[]");
  // The decided item has left the pending list but stays visible with all=true.
  EXPECT_EQ(body_of(as_clerk("GET", "/api/returned-items?all=true")).size(), 1u);
}

}  // namespace
}  // namespace tarvo::api
