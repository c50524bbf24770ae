// The ERP routes over real HTTP, against a real shop database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/time.h"
#include "core/catalog/products.h"
#include "core/parties/customers.h"
#include "core/stock/stock.h"
#include "testing/api_server.h"
#include "testing/expect.h"
#include "testing/people.h"

namespace tarvo::api {
namespace erp_routes_test {

using nlohmann::json;
using testing::ApiServer;
using testing::HttpAnswer;

// Fixed stamp for the rows that customer and item insert. The debt helper works from the real
// current day instead, because dunning depends on how many days old a debt is.
constexpr const char* kNow = "2026-01-01T08:00:00.000Z";

// json::parse throws on text that isn't JSON, and several of the frame's refusals are plain text.
// Tests therefore often assert the status first, so that a failure shows the body and not a parse
// error.
json body_of(const HttpAnswer& a) { return json::parse(a.body); }
using testing::error_fields;
using testing::must;

// GoogleTest builds a new fixture for each test, so ids and numbers start afresh with the new
// ApiServer. Setup and checks that touch the database directly hold the same mutex the handlers
// run under. Send requests only when that mutex is free, or the handler waits for a lock its own
// caller holds.
class ErpRoutes : public ::testing::Test {
 protected:
  ApiServer api;
  Actor owner;
  Actor clerk;
  std::string owner_token;
  std::string clerk_token;

  // The inner block ends the lock before the sign-ins. The clerk's device name matters later: the
  // sale made from a quotation is expected to carry it.
  void SetUp() override {
    {
      std::lock_guard l(api.state().db->mutex);
      owner = testing::owner(api.db());
      clerk = testing::cashier(api.db(), "سارة", "4826", "تابلت");
    }
    owner_token = api.sign_in(owner.user_id);
    clerk_token = api.sign_in(clerk.user_id, "تابلت");
  }

  // The result is returned by value, so it stays usable after the mutex is released. Callbacks
  // should work on the Db they are handed and not call count, customer or another helper, which
  // would try to take the same mutex again.
  template <class F>
  auto locked(F f) {
    std::lock_guard l(api.state().db->mutex);
    return f(api.db());
  }
  // A failed query stops at value(), while a query that yields nothing becomes -1, a number COUNT
  // can't produce, so it can't pass for an empty table.
  std::int64_t count(const std::string& sql) {
    return locked([&](Db& db) { return db.one<std::int64_t>(sql).value().value_or(-1); });
  }
  std::int64_t customer(const std::string& name, const std::string& phone) {
    return locked([&](Db& db) {
      must(db.exec("INSERT INTO customers (name, phone, search_text, created_at, updated_at) "
                   "VALUES (?1, ?2, ?1, ?3, ?3)",
                   name, phone, kNow));
      // The id has to be read under the same lock as the insert, before another insert on this
      // connection replaces it.
      return db.last_insert_rowid();
    });
  }
  // A credit sale completed `days` before today.
  void debt(std::int64_t cust, std::int64_t amount, int days) {
    locked([&](Db& db) {
      // Going through sys_days lets the subtraction cross month ends: 40 days before 1 March 2026
      // is 20 January.
      const auto day = std::chrono::sys_days(time::today()) - std::chrono::days(days);
      const std::string at = time::format_date(std::chrono::year_month_day(day)) + "T10:00:00.000Z";
      // COALESCE makes the first invoice number 1 on an empty table. The number also forms the
      // uuid, so repeated calls give distinct rows.
      const auto n = db.one<std::int64_t>("SELECT COALESCE(MAX(number), 0) + 1 FROM invoices")
                         .value()
                         .value();
      // Writing the row directly lets the completion date lie in the past. The debt is carried by
      // credit_amount alone, in piasters, with no invoice lines behind it.
      must(db.exec("INSERT INTO invoices (uuid, number, kind, status, device, created_at, "
                   "created_by_name, completed_at, customer_id, credit_amount) "
                   "VALUES (?1, ?2, 'sale', 'completed', 'd', ?3, 'u', ?3, ?4, ?5)",
                   "u" + std::to_string(n), n, at, cust, amount));
    });
  }
  // Prices are in piasters, so 1250 means 12.50. The barcode doubles as the SKU and as part of the
  // product name, so use a different one for each item.
  std::int64_t item(const std::string& barcode, std::int64_t price) {
    return locked([&](Db& db) {
      must(db.exec("INSERT INTO products (name, created_at, updated_at) VALUES (?1, ?2, ?2)",
                   "صنف " + barcode, kNow));
      // Read before the variant is inserted, since that insert changes the last row id.
      const auto pid = db.last_insert_rowid();
      must(db.exec("INSERT INTO variants (product_id, shade, size, sku, barcode, cost_piasters, "
                   "price_piasters, price_cost_piasters, active, created_at, updated_at) "
                   "VALUES (?1, '', '', ?2, ?2, 400, ?3, 400, 1, ?4, ?4)",
                   pid, barcode, price, kNow));
      const auto id = db.last_insert_rowid();
      must(products::refresh_search_text(db, products::SearchScope::Product, pid));
      // Fifty units go into stock, which covers the three that the quotation test sells.
      must(stock::receive(db, owner, id, {"50", "", "", ""}));
      return id;
    });
  }
  HttpAnswer as_owner(const std::string& method, const std::string& path,
                      const std::string& body = "", testing::Headers h = {}) {
    return api.send_as(owner_token, method, path, body, std::move(h));
  }
  HttpAnswer as_clerk(const std::string& method, const std::string& path,
                      const std::string& body = "") {
    return api.send_as(clerk_token, method, path, body);
  }
};

TEST_F(ErpRoutes, TheFrameRefusesBeforeTheDomainRuns) {
  struct Case {
    std::string method, path, body, content_type;
    bool signed_in;
    int status;
    std::string starts;
  };
  // The first two cases send the same bad id and broken JSON: signed out gives 401, signed in
  // gives 400 for the URL, so sign-in is checked before the path and the path before the body.
  // Later cases pin the input types: a quantity or day count must be text, not a number, and a
  // level must be a whole number, so 2.0 is refused.
  const Case cases[] = {
      {"PUT", "/api/quotes/abc", "{", "application/json", false, 401, "{\"error\""},
      {"PUT", "/api/quotes/abc", "{", "application/json", true, 400, "Invalid URL: "},
      {"POST", "/api/quotes", R"({"lines":[]})", "text/plain", true, 415,
       "Expected request with `Content-Type: application/json`"},
      {"POST", "/api/quotes", R"({"note":"a","note":"a","lines":[]})", "application/json", true,
       422, "Failed to deserialize the JSON body into the target type: duplicate field `note`"},
      {"POST", "/api/quotes", R"({"lines":[{"variant_id":1,"qty":3}]})", "application/json", true,
       422, "Failed to deserialize the JSON body into the target type: lines[0].qty: invalid type"},
      {"POST", "/api/quotes", R"({"lines":[[1]]})", "application/json", true, 422,
       "Failed to deserialize the JSON body into the target type: lines[0]: invalid length 1, "
       "expected struct LineInput with 3 elements"},
      {"POST", "/api/quotes", R"({})", "application/json", true, 422,
       "Failed to deserialize the JSON body into the target type: missing field `lines`"},
      {"PUT", "/api/dunning/levels", R"({"levels":[{"days":30,"text":"a"}]})", "application/json",
       true, 422, "Failed to deserialize the JSON body into the target type: levels[0].days: invalid type"},
      {"POST", "/api/dunning/send", R"({"customer_id":1,"level":2.0,"text":"a","channel":"print"})",
       "application/json", true, 422, "Failed to deserialize the JSON body into the target type: level"},
      {"GET", "/api/dunning/preview?customer_id=1", "", "", true, 400,
       "Failed to deserialize query string: missing field `level`"},
      {"GET", "/api/dunning/letters?customer_id=", "", "", true, 400,
       "Failed to deserialize query string"},
  };
  for (const auto& c : cases) {
    testing::Headers h;
    if (c.signed_in) h.push_back({"Authorization", "Bearer " + owner_token});
    auto a = api.send(c.method, c.path, c.body, h, c.content_type);
    EXPECT_EQ(a.status, c.status) << c.path << " " << a.body;
    EXPECT_TRUE(a.body.starts_with(c.starts)) << c.path << " " << a.body;
  }
  // Several cases post to the quotations route, so a zero count shows that none of them got as far
  // as storing a record.
  EXPECT_EQ(count("SELECT COUNT(*) FROM quotations"), 0);
}

TEST_F(ErpRoutes, LevelsReadByAllSavedByTheOwner) {
  auto read = as_clerk("GET", "/api/dunning/levels");
  ASSERT_EQ(read.status, 200);
  auto levels = body_of(read);
  ASSERT_EQ(levels.size(), 3u);
  // Compared as raw text because parsed json objects sort their keys, which would hide a change in
  // the order of the answer.
  EXPECT_TRUE(read.body.starts_with(R"([{"days":7,"fee":0,"text":"أهلاً يا {العميل}،)"));
  // Mixes the accepted forms: an Arabic digit for the days, a missing fee that becomes 0, an
  // unknown key that is ignored, and an array read as days, fee, text. Fees are typed in pounds
  // and answered in piasters, so "5" comes back as 500.
  const std::string body =
      R"({"levels":[{"days":"٧","text":"a"},{"days":"30","fee":"5","text":"b","x":1},)"
      R"(["60","10","c"]]})";
  EXPECT_EQ(as_clerk("PUT", "/api/dunning/levels", body).status, 403);
  auto saved = as_owner("PUT", "/api/dunning/levels", body);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body,
            R"([{"days":7,"fee":0,"text":"a"},{"days":30,"fee":500,"text":"b"},{"days":60,"fee":1000,"text":"c"}])");
  EXPECT_EQ(as_owner("GET", "/api/dunning/levels").body, saved.body);
  auto two = as_owner("PUT", "/api/dunning/levels", R"({"levels":[["0","","",1],["x","","a"]]})");
  EXPECT_EQ(two.status, 400);  // a fourth value in the array form
  // Without the extra value the list reaches the domain. Only the number of levels is reported,
  // although "x" is no day count either, so the count is settled before the single entries.
  auto short_list = as_owner("PUT", "/api/dunning/levels", R"({"levels":[["0","",""],["x","","a"]]})");
  EXPECT_EQ(short_list.status, 422);
  EXPECT_EQ(error_fields(short_list), (std::vector<std::string>{"levels: لازم تلات مستويات."}));
}

TEST_F(ErpRoutes, ALetterWithItsFeeIsChargedOncePerRequestKey) {
  const auto id = customer("سامي", "01012345678");
  // At 40 days the debt is past the 7 and 30 day levels set below but short of 60, which is why
  // level 2 is expected as both due and reached.
  debt(id, 50000, 40);
  ASSERT_EQ(as_owner("PUT", "/api/dunning/levels",
                     R"({"levels":[{"days":"7","text":"a {المبلغ}"},)"
                     R"({"days":"30","fee":"25","text":"{العميل} {المبلغ}{الرسوم}"},)"
                     R"({"days":"60","text":"c"}]})")
                .status,
            200);

  auto due = as_owner("GET", "/api/dunning/due");
  ASSERT_EQ(due.status, 200) << due.body;
  EXPECT_TRUE(due.body.starts_with(R"({"levels":[{"days":7,"fee":0,"text":"a {المبلغ}"},)"))
      << due.body;
  // auto copies the row out of the temporary document, which is gone after this statement. at(0)
  // throws if no customer is listed.
  auto row = body_of(due)["rows"].at(0);
  EXPECT_NE(due.body.find(R"("rows":[{"customer":{"balance":50000,"created_at":)"), std::string::npos)
      << due.body;
  EXPECT_EQ(row["due"], 2);
  EXPECT_EQ(row["reached"], 2);
  EXPECT_TRUE(row["last"].is_null());
  EXPECT_EQ(as_clerk("GET", "/api/dunning/due").status, 403);

  auto preview = as_owner("GET", "/api/dunning/preview?customer_id=" + std::to_string(id) + "&level=2");
  ASSERT_EQ(preview.status, 200) << preview.body;
  const std::string text = body_of(preview)["text"];
  // The amount already includes the fee: 50000 + 2500 = 52500 piasters, shown as 525.00. The fee
  // placeholder brings its own line break, since the template has none.
  EXPECT_EQ(text, "سامي 525.00 ج.م\nاتضاف على الحساب رسوم تأخير 25.00 ج.م.");
  // Both the customer and the level are wrong here, and the answer is a validation error, not a
  // missing customer.
  EXPECT_EQ(body_of(as_owner("GET", "/api/dunning/preview?customer_id=999&level=4"))["error"]["code"],
            "validation");

  const std::string send = json{{"customer_id", id}, {"level", 2}, {"text", text}, {"channel", "whatsapp"}}.dump();
  const testing::Headers key{{"idempotency-key", "letter-1"}};
  auto first = as_owner("POST", "/api/dunning/send", send, key);
  ASSERT_EQ(first.status, 200) << first.body;
  // The repeated key must return the first answer unchanged, and the counts below confirm that no
  // second letter or fee was written.
  auto again = as_owner("POST", "/api/dunning/send", send, key);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, first.body);
  auto sent = body_of(first);
  EXPECT_EQ(sent["letter"]["fee"], 2500);
  // The letter keeps the balance from before its own fee, with the fee stored beside it.
  EXPECT_EQ(sent["letter"]["balance"], 50000);
  // The local number's leading 0 gives way to the country code 20.
  EXPECT_EQ(sent["whatsapp"]["number"], "201012345678");
  EXPECT_EQ(sent["whatsapp"]["text"], text);
  EXPECT_EQ(count("SELECT COUNT(*) FROM dunning_letters"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM opening_balances WHERE kind = 'late_fee'"), 1);

  // The fee is in the balance and on the statement.
  auto statement = locked([&](Db& db) { return must(customers::statement(db, id, {}, time::today())); });
  EXPECT_EQ(statement.customer.balance, 52500);
  ASSERT_EQ(statement.entries.size(), 2u);
  EXPECT_EQ(statement.entries[1].kind, customers::StatementKind::LateFee);
  EXPECT_EQ(statement.entries[1].debit, 2500);
  EXPECT_EQ(statement.closing, 52500);

  // Without a key every request is another letter and another fee.
  EXPECT_EQ(as_owner("POST", "/api/dunning/send", send).status, 200);
  // Two letters at 2500 each make 5000; the replayed request added nothing.
  EXPECT_EQ(count("SELECT COALESCE(SUM(amount), 0) FROM opening_balances"), 5000);

  const std::string letter_path = "/api/dunning/letters/" + std::to_string(sent["letter"]["id"].get<std::int64_t>());
  auto answered = as_owner("PUT", letter_path + "/response", R"({"response":" هيدفع الخميس "})");
  ASSERT_EQ(answered.status, 200) << answered.body;
  EXPECT_EQ(body_of(answered)["response"], "هيدفع الخميس");
  EXPECT_EQ(as_owner("GET", letter_path).body, answered.body);
  EXPECT_EQ(body_of(as_owner("GET", "/api/dunning/letters?customer_id=" + std::to_string(id))).size(), 2u);
  // Filtering by an unknown customer gives an empty list, while asking for an unknown letter by id
  // gives 404.
  EXPECT_EQ(as_owner("GET", "/api/dunning/letters?customer_id=999").body, "[]");
  EXPECT_EQ(as_clerk("GET", letter_path).status, 403);
  EXPECT_EQ(as_owner("GET", "/api/dunning/letters/999").status, 404);

  // With the level 2 letter sent and the debt still younger than 60 days, nothing further is due,
  // yet the customer stays in the list.
  auto due_after = body_of(as_owner("GET", "/api/dunning/due"))["rows"].at(0);
  EXPECT_TRUE(due_after["due"].is_null());
  EXPECT_EQ(due_after["last"]["level"], 2);
}

TEST_F(ErpRoutes, QuotationsFromCreationToTheDevicesSale) {
  const auto v = item("5001", 1250);
  auto empty = as_clerk("GET", "/api/quotes");
  EXPECT_EQ(empty.body, "[]");
  // The owner's answers keep the record's key order.
  auto created = as_owner("POST", "/api/quotes",
                          json{{"customer_name", "سامي"},
                               {"customer_phone", "01012345678"},
                               {"discount", "1"},
                               {"lines", json::array({json{{"variant_id", v}, {"qty", "2"}}})}}
                              .dump());
  ASSERT_EQ(created.status, 200) << created.body;
  auto q = body_of(created);
  // Two at 1250 make 2500, and the discount typed as "1" pound takes off 100, leaving 2400.
  EXPECT_TRUE(created.body.starts_with(
      R"({"id":1,"number":1,"customer_id":null,"customer_name":"سامي","customer_phone":"01012345678",)"
      R"("status":"draft","expired":false,"valid_until":null,"subtotal":2500,"discount":100,"total":2400,)"))
      << created.body;
  EXPECT_EQ(q["lines"][0]["description"], "صنف 5001");
  const std::string path = "/api/quotes/" + std::to_string(q["id"].get<std::int64_t>());

  auto listed = body_of(as_clerk("GET", "/api/quotes?status=draft"));
  ASSERT_EQ(listed.size(), 1u);
  // The list carries totals but leaves the lines empty; they come with the single quotation.
  EXPECT_TRUE(listed[0]["lines"].empty());
  EXPECT_EQ(listed[0]["total"], 2400);
  EXPECT_EQ(as_clerk("GET", "/api/quotes?status=sent").body, "[]");
  EXPECT_EQ(as_clerk("GET", "/api/quotes/999").status, 404);

  // Asking for the link also moves the quotation from draft to sent, as the status after the next
  // edit shows.
  auto link = as_clerk("POST", path + "/whatsapp");
  ASSERT_EQ(link.status, 200) << link.body;
  EXPECT_TRUE(link.body.starts_with(R"({"number":"201012345678","text":"عرض سعر رقم 1 من المحل)"));
  // An edit replaces the whole record and doesn't merge: the name left out here comes back empty.
  // The line uses the array form, in the order variant, quantity, price.
  auto edited = as_clerk("PUT", path,
                         json{{"customer_phone", "01012345678"},
                              {"lines", json::array({json::array({v, "3", "12.50"})})}}
                             .dump());
  ASSERT_EQ(edited.status, 200) << edited.body;
  EXPECT_EQ(body_of(edited)["status"], "sent");
  EXPECT_EQ(body_of(edited)["customer_name"], "");

  auto sale = as_clerk("POST", path + "/convert");
  ASSERT_EQ(sale.status, 200) << sale.body;
  auto s = body_of(sale);
  EXPECT_EQ(s["status"], "open");
  EXPECT_EQ(s["device"], "تابلت");
  // Three comes from the edit, not the two first quoted.
  EXPECT_EQ(s["lines"][0]["qty"], 3);
  EXPECT_EQ(as_clerk("GET", "/api/sales/current").body, sale.body);
  auto converted = body_of(as_clerk("GET", path));
  EXPECT_EQ(converted["status"], "converted");
  EXPECT_EQ(converted["invoice_id"], s["id"]);
  EXPECT_EQ(converted["invoice_number"], s["number"]);
  // Conversion is final: converting again, cancelling and editing all answer 409, even for an edit
  // with no lines.
  auto twice = as_clerk("POST", path + "/convert");
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(as_clerk("POST", path + "/cancel").status, 409);
  EXPECT_EQ(as_clerk("PUT", path, R"({"lines":[]})").status, 409);
}

}  // namespace
}  // namespace tarvo::api
