// The customers, suppliers and opening-balance routes over real HTTP, from a
// fresh shop database.
#include "api/accounts_routes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "core/base/time.h"
#include "core/cash/shifts.h"
#include "core/cash/treasury.h"
#include "testing/api_server.h"
#include "testing/cash_fixtures.h"
#include "testing/people.h"

namespace tarvo::api {
namespace accounts_routes_test {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using testing::ApiServer;
using testing::HttpAnswer;

// The whole text a 409 must carry when a payment key comes back with a different payee, amount or
// source. It is compared in full, so a change of wording in the domain has to be made here too.
constexpr const char* kKeyReused = "الطلب ده اتبعت قبل كده لعملية تانية. حدّث الشاشة وجرّب تاني.";

// Throws when the body is not JSON. The strict reader's refusals are plain text, so those tests
// compare the raw body instead of calling this.
json body_of(const HttpAnswer& a) { return json::parse(a.body); }
// Works for the domain's refusals only: on an answer without an error message the conversion from
// null to string throws, so a wrong success cannot pass as an empty text.
std::string message_of(const HttpAnswer& a) { return body_of(a)["error"]["message"]; }
// The plain json type sorts its keys, which would hide the order on the wire. Parsing the raw text
// as ordered_json keeps it, so callers must pass the body itself and not a re-dumped json.
std::vector<std::string> keys_in_order(const std::string& text) {
  std::vector<std::string> out;
  const ojson parsed = ojson::parse(text);
  for (auto& [k, v] : parsed.items()) out.push_back(k);
  return out;
}

// Shared ground of the tests below. GoogleTest builds a new fixture object for each test, so each
// has its own server, owner and session. The members depend on each other in order: the owner is
// added to the running server, then signed in with that id, so they must stay declared this way
// round. Money comes back from the API in hundredths, so "40" sent is 4000 read.
class AccountsRoutes : public ::testing::Test {
 protected:
  ApiServer api;
  std::int64_t owner_id = api.add_user("صاحب المحل", true);
  std::string owner = api.sign_in(owner_id);

  // Handlers take the same database mutex, so a request sent from inside f would wait for a lock
  // this thread holds and never finish. Send requests outside and use this just for direct
  // database work. The result is returned by value, after which the lock is released.
  template <class F>
  auto locked(F&& f) {
    std::lock_guard l(api.state().db->mutex);
    return f(api.db());
  }
  // Takes the lock itself. When the query yields no value the answer is -1, so a missing row is
  // never mistaken for a real count of 0. It also reads single columns, such as a shift id.
  std::int64_t count(const std::string& sql) {
    return locked([&](Db& db) { return db.one<std::int64_t>(sql).value().value_or(-1); });
  }
  HttpAnswer as(const std::string& method, const std::string& path, const std::string& body = "",
                testing::Headers h = {}) {
    return api.send_as(owner, method, path, body, std::move(h));
  }
  // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. After
  // a refusal the missing id then throws on conversion, which ends the test.
  std::int64_t new_supplier(const std::string& name) {
    auto r = as("POST", "/api/suppliers", json{{"name", name}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return body_of(r)["id"];
  }
  // The phone is sent even when it is left out here, as an empty string, which the route takes as
  // no phone.
  std::int64_t new_customer(const std::string& name, const std::string& phone = "") {
    auto r = as("POST", "/api/customers", json{{"name", name}, {"phone", phone}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return body_of(r)["id"];
  }
  // The party is the path segment, "customers" or "suppliers". The whole answer is returned, so
  // callers can check its key, direction and settled amount.
  json opening(const std::string& party, std::int64_t id, const json& body) {
    auto r = as("POST", "/api/" + party + "/" + std::to_string(id) + "/opening", body.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return body_of(r);
  }
  // Positive means the shop owes the supplier; an owes_us entry or a payment lowers it.
  std::int64_t supplier_balance(std::int64_t id) {
    return body_of(as("GET", "/api/suppliers/" + std::to_string(id)))["balance"];
  }
  // One number over the six tables a batch could touch, the audit log included, so a partly
  // written batch shows up whichever table kept a row.
  std::int64_t all_rows() {
    return count(
        "SELECT (SELECT COUNT(*) FROM customers) + (SELECT COUNT(*) FROM suppliers) + "
        "(SELECT COUNT(*) FROM opening_balances) + (SELECT COUNT(*) FROM customer_credits) + "
        "(SELECT COUNT(*) FROM supplier_payments) + (SELECT COUNT(*) FROM audit_log)");
  }
};

// ---- Opening balances -----------------------------------------------------

TEST_F(AccountsRoutes, OpeningBodiesAreRefusedWithTheReadersAndTheDomainsTexts) {
  const auto c = new_customer("عميل قديم");
  const std::string path = "/api/customers/" + std::to_string(c) + "/opening";
  // Worked out from today, since a fixed date would stop being in the future.
  const std::string tomorrow = time::format_date(
      time::Date{std::chrono::sys_days(time::today()) + std::chrono::days(1)});
  // One of the two last members is used per case: with no fields the body must begin with the
  // given text, otherwise the field messages must match as a whole.
  struct Case {
    std::string body;
    int status;
    std::string starts;  // plain-text refusals: their beginning
    std::map<std::string, std::string> fields;  // domain refusals
  };
  // Two refusals of the reader: 400 for text it cannot parse, 422 for JSON of the wrong shape. A
  // number given as direction lands in the first group and an unknown word in the second, as the
  // cases below pin down.
  const std::string bad_json = "Failed to parse the request body as JSON";
  const std::string bad_shape = "Failed to deserialize the JSON body into the target type";
  // The reader's refusals come first, then the domain's. An amount of spaces counts as not
  // written, while "0" is written but too small. The last case has three faults at once, with a
  // note one character over the limit of 200, and expects all three reported together.
  const Case cases[] = {
      {R"({"amount": 100})", 422, bad_shape + ": amount: invalid type", {}},
      {R"({"as_of": ""})", 422, bad_shape + ": missing field `amount`", {}},
      {R"({"amount": "1", "amount": "2"})", 422, bad_shape + ": duplicate field `amount`", {}},
      {R"({"amount": "1", "direction": "We_owe"})", 422, bad_shape + ": direction: unknown variant", {}},
      {R"({"amount": "1", "direction": 5})", 400, bad_json, {}},
      {R"({"amount": "1")", 400, bad_json, {}},
      {R"({"amount": "0"})", 422, "", {{"amount", "اكتب مبلغ أكبر من صفر."}}},
      {R"({"amount": "  "})", 422, "", {{"amount", "اكتب المبلغ."}}},
      {R"({"amount": "12.345"})", 422, "",
       {{"amount", "المبلغ فيه أكتر من رقمين بعد العلامة. القرش هو أصغر وحدة."}}},
      {R"({"amount": "5", "as_of": "31/12/25"})", 422, "",
       {{"as_of", "التاريخ مش مكتوب صح. اكتبه كده: 31/12/2025."}}},
      {R"({"amount": "5", "as_of": "1/1/1999"})", 422, "",
       {{"as_of", "التاريخ مش مكتوب صح. اكتبه كده: 31/12/2025."}}},
      {json{{"amount", "5"}, {"as_of", tomorrow}}.dump(), 422, "",
       {{"as_of", "التاريخ ده لسه مجاش. اكتب تاريخ الدين (النهارده أو قبله)."}}},
      {json{{"amount", "0"}, {"as_of", "x"}, {"note", std::string(201, 'n')}}.dump(), 422, "",
       {{"amount", "اكتب مبلغ أكبر من صفر."},
        {"as_of", "التاريخ مش مكتوب صح. اكتبه كده: 31/12/2025."},
        {"note", "الملاحظة طويلة أوي (200 حرف بالكتير)."}}},
  };
  for (const auto& k : cases) {
    auto r = as("POST", path, k.body);
    ASSERT_EQ(r.status, k.status) << k.body << " -> " << r.body;
    if (k.fields.empty()) {
      EXPECT_TRUE(r.body.starts_with(k.starts)) << k.body << " -> " << r.body;
      continue;
    }
    // A map makes the comparison independent of the order in which the fields are listed.
    std::map<std::string, std::string> got;
    // The parsed answer needs a name: looping straight over a member of the temporary would leave
    // the loop reading a destroyed object, since only a temporary bound directly to the loop is
    // kept alive.
    const json answer = body_of(r);
    for (const auto& f : answer["error"]["fields"]) got[f["field"]] = f["message"];
    EXPECT_EQ(got, k.fields) << k.body;
  }
  // None of the refusals above may have left a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM opening_balances"), 0);
}

TEST_F(AccountsRoutes, OpeningFormsKeysAndTheirListing) {
  const auto c = new_customer("منى", "01012345678");
  const auto s = new_supplier("شركة الأمل");
  // Dates in the three forms, Arabic-Indic digits too.
  auto raw = as("POST", "/api/customers/" + std::to_string(c) + "/opening",
                json{{"amount", "150"}, {"as_of", "٣١/١٢/٢٠٢٤"}, {"note", " دفتر "}}.dump());
  ASSERT_EQ(raw.status, 200) << raw.body;
  const json debt = body_of(raw);
  // The order of the keys is part of what is checked, so the raw body is passed.
  EXPECT_EQ(keys_in_order(raw.body),
            (std::vector<std::string>{"id", "key", "direction", "customer_id", "supplier_id", "name",
                                      "amount", "as_of", "note", "paid", "created_at",
                                      "user_name"}));
  // A debt's key is its bare id, while credits carry "cc:" or "sc:" in front, which keeps equal
  // ids from different tables apart.
  EXPECT_EQ(debt["key"], std::to_string(debt["id"].get<std::int64_t>()));
  // No direction was sent: a customer's entry defaults to owes_us, and a supplier's, further down,
  // to we_owe.
  EXPECT_EQ(debt["direction"], "owes_us");
  EXPECT_EQ(debt["as_of"], "2024-12-31");
  EXPECT_EQ(debt["note"], "دفتر");
  EXPECT_EQ(debt["paid"], 0);
  // A credit of the customer pays the older debt at once.
  auto credit = opening("customers", c, {{"amount", "40"}, {"as_of", "2025-01-05"}, {"direction", "we_owe"}});
  EXPECT_EQ(credit["key"], "cc:" + std::to_string(credit["id"].get<std::int64_t>()));
  // The credit of 40.00 is used up whole against the debt of 150.00, so 4000 of it is settled and
  // 110.00 of the debt stays open. Both removals tried below are refused because of this.
  EXPECT_EQ(credit["paid"], 4000);
  // A null direction reads the same as one left out, and the dashed date is another accepted form.
  auto sdebt = opening("suppliers", s, {{"amount", "300"}, {"as_of", "05-01-2025"}, {"direction", nullptr}});
  EXPECT_EQ(sdebt["direction"], "we_owe");
  // A direction may also come as an object with the variant as its single key. Without as_of the
  // entry is dated today.
  auto scredit = opening("suppliers", s, {{"amount", "20"}, {"direction", {{"owes_us", nullptr}}}});
  EXPECT_EQ(scredit["key"], "sc:" + std::to_string(scredit["id"].get<std::int64_t>()));
  EXPECT_EQ(scredit["as_of"], time::format_date(time::today()));
  // 300.00 owed less the 20.00 credit: 30000 - 2000.
  EXPECT_EQ(supplier_balance(s), 28000);

  // Entries of the same instant fall back to their ids, which the three
  // tables number apart: compare the keys, not their order.
  auto keys = [&](const std::string& q) {
    std::set<std::string> out;
    for (const auto& e : body_of(as("GET", "/api/opening-balances" + q))) out.insert(e["key"]);
    return out;
  };
  // The customer's debt and credit and the supplier's debt and credit. A set drops repeats, so
  // four entries also means four distinct keys.
  EXPECT_EQ(keys("").size(), 4u);
  const std::string cq = "?customer_id=" + std::to_string(c);
  // With both filters given the customer's wins: the supplier's two entries do not appear.
  EXPECT_EQ(keys(cq + "&supplier_id=" + std::to_string(s)),
            (std::set<std::string>{credit["key"], debt["key"]}));
  EXPECT_EQ(keys("?supplier_id=" + std::to_string(s)),
            (std::set<std::string>{scredit["key"], sdebt["key"]}));
  // An unknown customer gives an empty list rather than a 404, while an id that is not a number is
  // refused by the reader.
  EXPECT_TRUE(keys("?customer_id=999").empty());
  EXPECT_EQ(as("GET", "/api/opening-balances?customer_id=abc").status, 400);

  // Removal: only the exact key, only while nothing was settled.
  auto used = as("DELETE", "/api/opening-balances/cc%3A" + std::to_string(credit["id"].get<int>()));
  // The same 40.00 blocks both sides: the credit has been spent on the debt, and the debt has been
  // partly paid by the credit. Each has its own message.
  EXPECT_EQ(used.status, 409);
  EXPECT_EQ(message_of(used),
            "اتخصم من الرصيد ده 40.00 ج.م على حساب العميل بالفعل، فمينفعش يتشال. لو المبلغ غلط، ضيف رصيد بالفرق.");
  auto paid = as("DELETE", "/api/opening-balances/" + debt["key"].get<std::string>());
  EXPECT_EQ(paid.status, 409);
  EXPECT_EQ(message_of(paid),
            "اتدفع من الرصيد ده 40.00 ج.م بالفعل، فمينفعش يتشال. لو المبلغ غلط، ضيف رصيد بالفرق.");
  // The leading zero would give the same number if the key were parsed loosely, so the 404 proves
  // that the key must match exactly.
  EXPECT_EQ(as("DELETE", "/api/opening-balances/0" + sdebt["key"].get<std::string>()).status, 404);
  // %3A is the colon of "sc:" encoded for the path. This credit settled nothing, so it can go.
  auto gone = as("DELETE", "/api/opening-balances/sc%3A" + std::to_string(scredit["id"].get<int>()));
  EXPECT_EQ(gone.status, 200) << gone.body;
  EXPECT_EQ(gone.body, R"({"ok":true})");
  // With the credit gone the balance returns from 28000 to the full 30000.
  EXPECT_EQ(supplier_balance(s), 30000);
  // The refused removals leave no audit entry, so just the successful one is counted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'opening_balance.removed'"), 1);
}

TEST_F(AccountsRoutes, BatchFailingOnItsLastRowWritesNothing) {
  // Taken before the batch so that the refusal can be compared with it; audit rows count as well.
  const std::int64_t before = all_rows();
  // The second customer row has a date but no name, phone or amount, and is passed over as blank.
  // The last supplier row holds a date that exists in neither day-first nor month-first reading,
  // and it alone must undo the good rows before it.
  json batch = {{"customers",
                 {{{"name", "أحمد"}, {"phone", "01011111111"}, {"amount", "100"}},
                  {{"name", ""}, {"phone", ""}, {"amount", ""}, {"as_of", "2025-01-01"}},
                  {{"name", "سعيد"}, {"amount", "50"}, {"direction", {{"we_owe", json::object()}}}}}},
                {"suppliers",
                 {{{"name", "مورد الخير"}, {"amount", "70"}, {"phone", "ignored"}},
                  {{"name", "مورد تاني"}, {"amount", "10"}, {"as_of", "2/30/2025"}}}}};
  auto r = as("POST", "/api/opening-balances/batch", batch.dump());
  ASSERT_EQ(r.status, 422) << r.body;
  ASSERT_EQ(body_of(r)["error"]["fields"].size(), 1u);
  // Field names carry the list, the row's index from zero and the key, so this is the second
  // supplier row.
  EXPECT_EQ(body_of(r)["error"]["fields"][0]["field"], "suppliers.1.as_of");
  EXPECT_EQ(all_rows(), before);

  // An empty date is accepted, so the same batch now goes through whole.
  batch["suppliers"][1]["as_of"] = "";
  auto ok = as("POST", "/api/opening-balances/batch", batch.dump());
  ASSERT_EQ(ok.status, 200) << ok.body;
  // Two customers, as the blank row is not counted. The 50 that the shop owes goes to the credits
  // total and not against the 100 owed to it: 10000 and 5000 stay apart. Suppliers add up to 70 +
  // 10, or 8000.
  EXPECT_EQ(ok.body,
            R"({"customers":2,"new_customers":2,"suppliers":2,"new_suppliers":2,"total_customers":10000,)"
            R"("total_suppliers":8000,"total_customer_credits":5000,"total_supplier_credits":0})");
  // The next batch finds the same parties again by phone and by name.
  json again = {{"customers", {{{"name", "غيره"}, {"phone", "+20 10 1111 1111"}, {"amount", "5"}},
                               {{"name", "سَعيد"}, {"amount", "5"}}}},
                {"suppliers", {{{"name", "مورد  الخير"}, {"amount", "5"}}}}};
  auto r2 = as("POST", "/api/opening-balances/batch", again.dump());
  ASSERT_EQ(r2.status, 200) << r2.body;
  // The first row matches by phone, written in international form, although its name differs. The
  // others match by name despite a vowel mark and a double space.
  EXPECT_EQ(body_of(r2)["new_customers"], 0);
  EXPECT_EQ(body_of(r2)["new_suppliers"], 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM customers"), 2);
}

TEST_F(AccountsRoutes, BatchRowsAreReadWithTheirBalanceKeysHeldBack) {
  // Here an empty starts means that the text is not checked, just the status.
  struct Case {
    std::string body;
    int status;
    std::string starts;
  };
  const std::string shape = "Failed to deserialize the JSON body into the target type: ";
  // A row must be an object, so the array form is refused. The last case reads well but holds only
  // blank rows, which leaves nothing to enter and is refused for that.
  const Case cases[] = {
      {R"({"customers":[{"name":"x"}]})", 422, shape + "customers[0]: missing field `amount`"},
      // A fault among the held-back keys names the row alone; one of the
      // row's own keys names the key too.
      {R"({"customers":[{"name":"x","amount":250}]})", 422, shape + "customers[0]: invalid type"},
      {R"({"customers":[{"name":"x","amount":"1","amount":"2"}]})", 422,
       shape + "customers[0]: duplicate field `amount`"},
      {R"({"customers":[{"name":"x","phone":5,"amount":"1"}]})", 422, shape + "customers[0].phone"},
      {R"({"customers":[["x","","1"]]})", 422, shape + "customers[0]: invalid type"},
      {R"({"customers":[{"amount":"1","direction":"WE_OWE"}]})", 422,
       shape + "customers[0]: unknown variant"},
      {R"({"customers":[],"suppliers":[{"name":"","amount":"","note":" "}]})", 422, ""},
  };
  for (const auto& k : cases) {
    auto r = as("POST", "/api/opening-balances/batch", k.body);
    EXPECT_EQ(r.status, k.status) << k.body << " -> " << r.body;
    if (!k.starts.empty()) { EXPECT_TRUE(r.body.starts_with(k.starts)) << k.body << " -> " << r.body; }
  }
  // When every row is blank the fault is put on the list as a whole, under "customers", and the
  // message offers skipping instead.
  auto empty = as("POST", "/api/opening-balances/batch", R"({"customers":[{"amount":""},{"amount":""}]})");
  EXPECT_EQ(empty.body.find(R"("field":"customers")") != std::string::npos, true) << empty.body;
  EXPECT_EQ(message_of(empty), "اكتب دين واحد على الأقل، أو دوس «تخطّي».");
  // "Amount" is not "amount": dropped, and the row still reads.
  auto ok = as("POST", "/api/opening-balances/batch",
               R"({"customers":[{"name":"ماجد","amount":"250","Amount":"300"}]})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  // 250.00 from "amount"; had the other spelling been read, this would be 30000.
  EXPECT_EQ(body_of(ok)["total_customers"], 25000);
}

TEST_F(AccountsRoutes, SkipMarksTheSetupStepWhateverTheBody) {
  // The state before the skip, so that the change below can be put down to it alone.
  EXPECT_EQ(as("GET", "/api/setup").body, R"({"shop_profile":false,"opening_balances":false})");
  // Sent as text that does not parse, to show that the handler does not read the body.
  auto r = api.send_as(owner, "POST", "/api/opening-balances/skip", "not json");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"ok":true})");
  // Only the opening balances step turns true; the shop profile step is untouched.
  EXPECT_EQ(as("GET", "/api/setup").body, R"({"shop_profile":false,"opening_balances":true})");
  // Only the owner enters balances.
  Actor cashier = locked([&](Db& db) { return testing::cashier(db, "منى", "5937"); });
  auto denied = api.send_as(api.sign_in(cashier.user_id, "تابلت الكاشير"), "POST",
                            "/api/opening-balances/skip", "{}");
  // The body here is valid JSON, so the refusal comes from the cashier's rights.
  EXPECT_EQ(denied.status, 403);
}

// ---- Suppliers ------------------------------------------------------------

TEST_F(AccountsRoutes, SuppliersAreUniqueByNameKeyAndReachedOnMobiles) {
  auto made = as("POST", "/api/suppliers",
                 json{{"name", "  شركة   أحمد  "}, {"phone", "+20 10 1234 5678"}, {"note", " x "}}.dump());
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(keys_in_order(made.body),
            (std::vector<std::string>{"id", "name", "phone", "note", "balance", "created_at"}));
  // Spaces around the name are cut and runs inside it become one. The phone is stored in its local
  // form: +20 10 becomes 010.
  EXPECT_EQ(body_of(made)["name"], "شركة أحمد");
  EXPECT_EQ(body_of(made)["phone"], "01012345678");
  // Another spelling of the stored name, differing in its hamza and final letter. Both fold to one
  // name key, so this counts as a duplicate.
  auto twice = as("POST", "/api/suppliers", json{{"name", "شركه احمد"}}.dump());
  EXPECT_EQ(twice.status, 422);
  EXPECT_EQ(message_of(twice), "فيه مورد بنفس الاسم. افتحه بدل ما تعمل واحد جديد.");
  auto landline = as("POST", "/api/suppliers", json{{"name", "مورد"}, {"phone", "02 2345 6789"}}.dump());
  EXPECT_EQ(message_of(landline), "رقم الموبايل لازم يكون 11 رقم ويبدأ بـ 010 أو 011 أو 012 أو 015.");
  // Leaving the phone out is fine, as in the request above, but an explicit null is refused.
  EXPECT_EQ(as("POST", "/api/suppliers", R"({"name":"x","phone":null})").status, 422);

  const std::int64_t id = body_of(made)["id"];
  // Saving a supplier under its own name must not collide with itself.
  EXPECT_EQ(as("PUT", "/api/suppliers/" + std::to_string(id), json{{"name", "شركة أحمد"}}.dump()).status, 200);
  new_supplier("الإخوة");
  // The search folds letters as well: the query has no hamza and still finds the stored name that
  // has one, while the second supplier stays out.
  auto list = body_of(as("GET", "/api/suppliers?q=%D8%A7%D8%AD%D9%85%D8%AF"));  // احمد
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);
  // The query decodes to a dot between spaces, which leaves nothing to search for, so both
  // suppliers are listed.
  EXPECT_EQ(body_of(as("GET", "/api/suppliers?q=%20.%20")).size(), 2u);

  // A cashier with neither right learns nothing, not even that an id is missing.
  Actor cashier = locked([&](Db& db) { return testing::cashier(db, "منى", "5937"); });
  const std::string tablet = api.sign_in(cashier.user_id, "تابلت الكاشير");
  // The right is checked before the lookup. A 404 here would tell the cashier which ids exist.
  EXPECT_EQ(api.send_as(tablet, "GET", "/api/suppliers/999").status, 403);
  EXPECT_EQ(api.send_as(tablet, "GET", "/api/suppliers").status, 403);
  // The session opened earlier is used again after this grant, so the requests below show that
  // rights are not fixed at sign-in.
  locked([&](Db& db) { testing::set_override(db, cashier, "view_suppliers", true); });
  EXPECT_EQ(api.send_as(tablet, "GET", "/api/suppliers/999").status, 404);
  EXPECT_EQ(api.send_as(tablet, "GET", "/api/suppliers/" + std::to_string(id)).status, 200);
  // The right to view does not bring the right to add.
  EXPECT_EQ(api.send_as(tablet, "POST", "/api/suppliers", R"({"name":"جديد"})").status, 403);
}

TEST_F(AccountsRoutes, SupplierPaymentsMoveTheirCashPlaceByExactlyTheirAmount) {
  const auto s = new_supplier("شركة النيل");
  opening("suppliers", s, {{"amount", "1250.05"}});
  auto pay = [&](const json& body, testing::Headers h = {}) {
    return as("POST", "/api/suppliers/" + std::to_string(s) + "/payments", body.dump(), std::move(h));
  };
  // Three faults together: one hundredth above what is due, no source, and a note of 201 spaces.
  // The note is refused although trimming would empty it, so its length is judged before trimming.
  auto refused = pay({{"amount", "1250.06"}, {"source", nullptr}, {"note", std::string(201, ' ')}});
  ASSERT_EQ(refused.status, 422);
  std::map<std::string, std::string> fields;
  const json answer = body_of(refused);
  for (const auto& f : answer["error"]["fields"]) fields[f["field"]] = f["message"];
  EXPECT_EQ(fields, (std::map<std::string, std::string>{
                        {"amount", "المبلغ أكبر من المستحق للمورد (1250.05 ج.م)."},
                        {"source", "اختار الفلوس اتدفعت منين: من درج الكاشير ولا من الخزنة."},
                        {"note", "الملاحظة طويلة أوي (200 حرف بالكتير)."}}));
  // "opening" occurs as a source in the payments table, but a client may not send it.
  EXPECT_EQ(pay({{"amount", "5"}, {"source", "opening"}}).status, 422);

  // A baseline to measure from, so the checks need no assumption about the treasury's starting
  // balance.
  const std::int64_t treasury_before = locked([](Db& db) { return treasury::cash_balance(db).value(); });
  auto t = pay({{"amount", "200.05"}, {"source", "treasury"}, {"note", "  دفعة  "}});
  ASSERT_EQ(t.status, 200) << t.body;
  EXPECT_EQ(keys_in_order(t.body), (std::vector<std::string>{"id", "supplier_id", "amount", "source",
                                                              "purchase_id", "user_name", "note",
                                                              "created_at"}));
  EXPECT_EQ(body_of(t)["note"], "دفعة");
  EXPECT_EQ(locked([](Db& db) { return treasury::cash_balance(db).value(); }), treasury_before - 20005);
  // Money from the treasury belongs to no shift, so the payment is stored without one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM supplier_payments WHERE source = 'treasury' AND shift_id IS NULL"), 1);

  // No shift exists yet. The drawer payment that follows has to bring its own, since it is
  // accepted and stored with a shift id.
  EXPECT_EQ(count("SELECT COUNT(*) FROM shifts"), 0);
  auto d = pay({{"amount", "50"}, {"source", "drawer"}});
  ASSERT_EQ(d.status, 200) << d.body;
  const std::int64_t shift = count("SELECT shift_id FROM supplier_payments WHERE source = 'drawer'");
  ASSERT_GT(shift, 0);
  EXPECT_EQ(count("SELECT opening_float FROM shifts WHERE id = " + std::to_string(shift)), 0);
  // That shift opened with a float of 0, so paying 50.00 out leaves -5000 expected in the drawer.
  // A negative figure is allowed here.
  EXPECT_EQ(locked([&](Db& db) { return shifts::compute_day_summary(db, shift).value().expected_cash; }),
            -5000);
  // Same figure as after the first payment: the drawer payment must not touch the treasury.
  EXPECT_EQ(locked([](Db& db) { return treasury::cash_balance(db).value(); }), treasury_before - 20005);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vouchers WHERE kind = 'payment' AND supplier_payment_id IS NOT NULL"), 2);
  // 1250.05 less 200.05 less 50.00 leaves 100000.
  EXPECT_EQ(supplier_balance(s), 125005 - 20005 - 5000);
}

TEST_F(AccountsRoutes, ASupplierPaymentKeyAnswersOnlyItsOwnRequest) {
  const auto a = new_supplier("مورد أ");
  const auto b = new_supplier("مورد ب");
  opening("suppliers", a, {{"amount", "100"}});
  opening("suppliers", b, {{"amount", "100"}});
  // The request_key inside the body is a decoy; the route takes its key from the header alone.
  const json body = {{"amount", "30"}, {"source", "treasury"}, {"request_key", "from-the-body"}};
  // The header is added only for a non-empty key. Inside this lambda b is the body, not the second
  // supplier.
  auto pay = [&](std::int64_t who, const json& b, const std::string& key) {
    testing::Headers h;
    if (!key.empty()) h.push_back({"Idempotency-Key", key});
    return as("POST", "/api/suppliers/" + std::to_string(who) + "/payments", b.dump(), h);
  };
  // The body's key is never used.
  EXPECT_EQ(pay(a, body, "").status, 200);
  // The same body with no header is a second payment, not a repeat. Had the body's key counted,
  // the two would have become one.
  EXPECT_EQ(pay(a, body, "").status, 200);
  auto first = pay(a, body, "k-1");
  ASSERT_EQ(first.status, 200);
  // Forget the replay layer's answer: the domain still knows the key.
  locked([](Db& db) { return db.exec("DELETE FROM api_idempotency"); }).value();
  // By now 90 of the 100 is paid, so a new payment of 30 would exceed the balance. Getting the
  // first id back shows that the key is looked up before the amount is checked.
  auto again = pay(a, body, "k-1");
  EXPECT_EQ(body_of(again)["id"], body_of(first)["id"]);
  // Each case changes one thing against the first request: the payee, the amount or the source.
  // The two for the first supplier also exceed the 10 still due, yet must answer 409, so the key
  // conflict comes ahead of the balance check.
  for (auto [who, amount, source] : {std::tuple{b, "30", "treasury"}, {a, "31", "treasury"}, {a, "30", "drawer"}}) {
    // Cleared before each case, so that the answer comes from the domain and not from the replay
    // layer.
    locked([](Db& db) { return db.exec("DELETE FROM api_idempotency"); }).value();
    auto other = pay(who, {{"amount", amount}, {"source", source}}, "k-1");
    EXPECT_EQ(other.status, 409) << amount << source;
    EXPECT_EQ(message_of(other), kKeyReused);
  }
  // Two payments without a key and one with it. Neither the repeat nor the three conflicts added a
  // payment or, below, an audit entry.
  EXPECT_EQ(count("SELECT COUNT(*) FROM supplier_payments WHERE source <> 'opening'"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'supplier.payment'"), 3);
}

TEST_F(AccountsRoutes, SupplierStatementClosesAtItsBalanceAfterARandomMix) {
  const auto s = new_supplier("مورد عشوائي");
  // A fixed seed keeps the mix repeatable from run to run.
  std::mt19937 rng(20261216);
  std::int64_t expected = 0;
  for (int i = 0; i < 40; ++i) {
    const int pick = static_cast<int>(rng() % 4);
    // Hundredths from 100 to 50099, that is 1.00 to 500.99.
    const std::int64_t amount = 100 + static_cast<std::int64_t>(rng() % 50000);
    // The padding matters: 12305 must become "123.05", and without it would read "123.5", a
    // different amount.
    const std::string text = std::to_string(amount / 100) + "." + fmt::format("{:02}", amount % 100);
    // Days stop at 28, so the date exists in any month.
    const std::string day = fmt::format("2025-{:02}-{:02}", 1 + rng() % 12, 1 + rng() % 28);
    // A payment needs something due, so whenever the balance is zero or below, as on the first
    // turn, a debt is added whatever was picked.
    if (pick == 0 || expected <= 0) {
      opening("suppliers", s, {{"amount", text}, {"as_of", day}});
      expected += amount;
    } else if (pick == 1) {
      opening("suppliers", s, {{"amount", text}, {"as_of", day}, {"direction", "owes_us"}});
      expected -= amount;
    } else {
      // Capped at what is due, because a larger payment is refused. The branch above guarantees
      // that this stays positive.
      const std::int64_t paid = std::min(amount, expected);
      const std::string p = std::to_string(paid / 100) + "." + fmt::format("{:02}", paid % 100);
      auto r = as("POST", "/api/suppliers/" + std::to_string(s) + "/payments",
                  json{{"amount", p}, {"source", pick == 2 ? "drawer" : "treasury"}}.dump());
      ASSERT_EQ(r.status, 200) << r.body;
      expected -= paid;
    }
  }
  auto st = body_of(as("GET", "/api/suppliers/" + std::to_string(s) + "/statement"));
  EXPECT_EQ(st["supplier"]["balance"], expected);
  EXPECT_EQ(st["closing"], expected);
  EXPECT_EQ(st["opening"], 0);
  // Each of the 40 turns makes exactly one entry, so none may be merged or lost.
  EXPECT_EQ(st["entries"].size(), 40u);
  std::int64_t running = 0;
  std::string last;
  for (const auto& e : st["entries"]) {
    // A debit raises what the shop owes and a credit lowers it. Recomputing the sum checks each
    // printed balance, not just the closing one.
    running += e["debit"].get<std::int64_t>() - e["credit"].get<std::int64_t>();
    EXPECT_EQ(e["balance"], running);
    // Timestamps are compared as text, and the empty start sorts before any of them.
    EXPECT_GE(e["at"].get<std::string>(), last);
    last = e["at"];
    if (e["kind"] == "payment") { EXPECT_TRUE(e["number"].is_number()); }
  }
  // A period: what lies before folds into opening, what lies after is left out.
  auto mid = body_of(as("GET", "/api/suppliers/" + std::to_string(s) + "/statement?from=2025-04-01&to=2025-06-30"));
  // Opening plus the movements inside the period must reach the closing figure, whichever entries
  // the random dates placed there.
  std::int64_t sum = mid["opening"];
  for (const auto& e : mid["entries"]) sum += e["debit"].get<std::int64_t>() - e["credit"].get<std::int64_t>();
  EXPECT_EQ(mid["closing"], sum);
  EXPECT_EQ(mid["from"], "2025-04-01");
  auto bad = as("GET", "/api/suppliers/" + std::to_string(s) + "/statement?from=2025-02-30");
  // A date that does not exist is stopped by the query reader with 400 and plain text. Reversed
  // but valid dates get past it and are refused by the domain with 422.
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Failed to deserialize query string: from: input is out of range");
  EXPECT_EQ(as("GET", "/api/suppliers/" + std::to_string(s) + "/statement?from=").body,
            "Failed to deserialize query string: from: premature end of input");
  auto order = as("GET", "/api/suppliers/" + std::to_string(s) + "/statement?from=2025-03-02&to=2025-03-01");
  EXPECT_EQ(order.status, 422);
  EXPECT_EQ(message_of(order), "تاريخ النهاية قبل تاريخ البداية.");
}

// ---- Customers ------------------------------------------------------------

TEST_F(AccountsRoutes, CustomerCardPaymentAndStatementAgree) {
  const auto c = new_customer("  سارة   علي ", "010 2222 3333");
  auto debt = opening("customers", c, {{"amount", "300"}, {"as_of", "2025-01-01"}});
  auto card = as("GET", "/api/customers/" + std::to_string(c));
  ASSERT_EQ(card.status, 200) << card.body;
  EXPECT_EQ(keys_in_order(card.body), (std::vector<std::string>{"aging", "customer", "open_invoices"}));
  // Dumping the ordered form again keeps the inner object's key order, so its first key can be
  // checked.
  EXPECT_EQ(keys_in_order(ojson::parse(card.body)["customer"].dump()).front(), "balance");
  EXPECT_EQ(body_of(card)["customer"]["name"], "سارة علي");
  // The whole 300.00 sits in the oldest band, as its date is more than 60 days back.
  EXPECT_EQ(body_of(card)["aging"]["over_60"], 30000);
  // The open invoices list also carries opening balances, marked by opening_id.
  EXPECT_EQ(body_of(card)["open_invoices"][0]["opening_id"], debt["id"]);

  auto paid = as("POST", "/api/customers/" + std::to_string(c) + "/payments",
                 R"({"amount":"120","method":"cash"})", {{"Idempotency-Key", "pay-1"}});
  ASSERT_EQ(paid.status, 200) << paid.body;
  EXPECT_EQ(keys_in_order(paid.body), (std::vector<std::string>{"credit_id", "amount", "method",
                                                                 "allocations", "balance_after",
                                                                 "customer"}));
  // 300.00 less 120.00. The allocation below names the opening debt as what was paid.
  EXPECT_EQ(body_of(paid)["balance_after"], 18000);
  EXPECT_EQ(body_of(paid)["allocations"][0]["opening_id"], debt["id"]);
  // The amount must be a string; a JSON number is refused before any payment is made.
  EXPECT_EQ(as("POST", "/api/customers/" + std::to_string(c) + "/payments", R"({"amount":150,"method":"cash"})").status,
            422);

  auto st = as("GET", "/api/customers/" + std::to_string(c) + "/statement");
  ASSERT_EQ(st.status, 200) << st.body;
  EXPECT_EQ(body_of(st)["closing"], 18000);
  // The opening debt and the payment.
  EXPECT_EQ(body_of(st)["entries"].size(), 2u);
  // Null dates mean no limits, while an empty string, tried below, is not a date and is refused.
  auto wa = as("POST", "/api/customers/" + std::to_string(c) + "/statement/whatsapp", R"({"from":null,"to":null})");
  ASSERT_EQ(wa.status, 200) << wa.body;
  // The stored number in international form without a plus: 01022223333 becomes 201022223333.
  EXPECT_EQ(body_of(wa)["number"], "201022223333");
  EXPECT_EQ(as("POST", "/api/customers/" + std::to_string(c) + "/statement/whatsapp", R"({"from":""})").status,
            422);
  // Like the skip route, the reminder ignores its body.
  auto reminder = as("POST", "/api/customers/" + std::to_string(c) + "/reminder", "not json");
  EXPECT_EQ(reminder.status, 200) << reminder.body;

  // The plus is sent as %2B, since a bare one in a query can be read as a space. The number is
  // normalised before the lookup, so it finds the phone entered in local form.
  auto found = as("GET", "/api/customers/find?phone=%2B20%2010%202222%203333");
  EXPECT_EQ(body_of(found)["id"], c);
  // A number that matches nobody answers null, but a missing parameter is an error.
  EXPECT_EQ(as("GET", "/api/customers/find?phone=1234567").body, "null");
  EXPECT_EQ(as("GET", "/api/customers/find").status, 400);
  EXPECT_EQ(as("GET", "/api/customers/999").status, 404);

  auto page = body_of(as("GET", "/api/customers?per_page=0&filter=owing"));
  // Zero per page is raised to 1 instead of being refused, unlike the negative page number below.
  EXPECT_EQ(page["per_page"], 1);
  EXPECT_EQ(page["total"], 1);
  EXPECT_EQ(as("GET", "/api/customers?filter=late").status, 400);
  EXPECT_EQ(as("GET", "/api/customers?page=-1").status, 400);
}

TEST_F(AccountsRoutes, OverdueListIgnoresSupplierOpeningRows) {
  EXPECT_EQ(as("GET", "/api/customers/overdue").body,
            R"({"rows":[],"totals":{"current":0,"days_31_60":0,"over_60":0}})");
  const auto s = new_supplier("مورد قديم");
  // Old enough to be overdue itself, so it would show up as a second row or in the totals if
  // supplier debts leaked in.
  opening("suppliers", s, {{"amount", "500"}, {"as_of", "2024-01-01"}});
  const auto c = new_customer("عميل متأخر");
  opening("customers", c, {{"amount", "80"}, {"as_of", "2024-01-01"}});
  auto r = as("GET", "/api/customers/overdue");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(body_of(r)["rows"].size(), 1u);
  EXPECT_EQ(body_of(r)["rows"][0]["customer"]["id"], c);
  EXPECT_EQ(body_of(r)["rows"][0]["open_count"], 1);
  // Just the customer's 80.00; with the supplier's 500.00 it would be 58000.
  EXPECT_EQ(body_of(r)["totals"]["over_60"], 8000);
}

TEST_F(AccountsRoutes, CustomerWorkbookIsTheOwnersDownload) {
  new_customer("=SUM(A1)");
  auto r = as("GET", "/api/customers/export");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  const std::string day = time::format_date(time::today());
  // The client decodes header values; the bytes on the wire are encoded.
  std::string raw = api.raw("GET /api/customers/export HTTP/1.1\r\nHost: " + api.host() +
                            "\r\nAuthorization: Bearer " + owner + "\r\nConnection: close\r\n\r\n");
  // The plain filename is ASCII for older clients, and filename* carries the Arabic name
  // percent-encoded in UTF-8. Both end in today's date.
  EXPECT_NE(raw.find("Content-Disposition: attachment; filename=\"tarvo-zemil-customers-" + day +
                     ".xlsx\"; filename*=UTF-8''%D8%A7%D9%84%D8%B9%D9%85%D9%84%D8%A7%D8%A1-" + day +
                     ".xlsx\r\n"),
            std::string::npos)
      << raw.substr(0, 400);
  // An xlsx workbook is a zip archive, and those begin with these two letters.
  EXPECT_TRUE(r.body.starts_with("PK"));
  // One entry for each of the two downloads above, the client's and the raw one. The cashier's
  // refused try comes after this count.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'customers.exported'"), 2);
  Actor cashier = locked([&](Db& db) { return testing::cashier(db, "منى", "5937"); });
  EXPECT_EQ(api.send_as(api.sign_in(cashier.user_id, "تابلت الكاشير"), "GET", "/api/customers/export").status, 403);
}

TEST_F(AccountsRoutes, SaleCustomerNeedsAnOpenSale) {
  const auto c = new_customer("زبون");
  auto r = as("PUT", "/api/sales/customer", json{{"customer_id", c}}.dump());
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(message_of(r), "مفيش فاتورة مفتوحة. امسح أول صنف الأول.");
  // The id must be a JSON number; the same digits in a string are refused.
  EXPECT_EQ(as("PUT", "/api/sales/customer", R"({"customer_id":"7"})").status, 422);
  // Setting the tier opens a sale, which is why the customer can be set now and could not before.
  ASSERT_EQ(as("PUT", "/api/sales/tier", R"({"tier":"retail"})").status, 200);
  // The body is a bare array holding the id, a form this route accepts in place of the object.
  auto set = as("PUT", "/api/sales/customer", json::array({c}).dump());
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(body_of(set)["customer_id"], c);
  // An object without customer_id takes the customer off the sale rather than leaving it
  // unchanged.
  auto cleared = as("PUT", "/api/sales/customer", "{}");
  ASSERT_EQ(cleared.status, 200);
  EXPECT_TRUE(body_of(cleared)["customer_id"].is_null());
}

}  // namespace
}  // namespace tarvo::api
