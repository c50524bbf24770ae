// The setup wizard's routes over real HTTP.
#include "api/setup_routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <future>

#include <nlohmann/json.hpp>

#include "api/cloud.h"
#include "core/catalog/products.h"
#include "core/shop/settings.h"
#include "testing/api_server.h"

namespace tarvo::api {
namespace setup_routes_test {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using testing::ApiServer;
using testing::HttpAnswer;

json body_of(const HttpAnswer& a) { return json::parse(a.body); }

// An online backup client that is never reached: the wizard only asks
// whether the program has one.
struct NoService : cloud::Transport {
  std::expected<cloud::TransportAnswer, std::string> send(const std::string&, const std::string&,
                                                          const cloud::HeaderList&,
                                                          std::string_view) override {
    return std::unexpected(std::string("not reached"));
  }
};

// A running server with an owner and a cashier already signed in. The order of the members
// matters: api is built first, the ids come from api, and the tokens come from the ids.
struct Shop {
  // With online_copies false the state's cloud client is not set here, and the wizard then answers
  // cloud_available false.
  explicit Shop(bool online_copies = false)
      : api(std::nullopt, {"tarvo://localhost"}, [online_copies](AppState& st) {
          if (online_copies)
            st.cloud = cloud::CloudClient::from_parts(st.db, std::make_shared<NoService>(),
                                                      "https://backup.invalid");
        }) {}
  ApiServer api;
  std::int64_t owner_id = api.add_user("سامح", true);
  std::int64_t cashier_id = api.add_user("منى", false);
  std::string owner = api.sign_in(owner_id);
  std::string cashier = api.sign_in(cashier_id);

  // Gives the cashier manage_settings through an override row. ASSERT_TRUE leaves this helper and
  // not the test, so a failed insert shows up here and the calling test still goes on.
  void grant_settings() {
    // The server works on this same connection, so direct access takes its mutex. The guard ends
    // with the helper, before the next request is sent.
    std::lock_guard g(api.state().db->mutex);
    ASSERT_TRUE(api.db().exec(
        "INSERT INTO user_permission_overrides (user_id, permission, granted) "
        "VALUES (?1, 'manage_settings', 1)",
        cashier_id));
  }
  // Writes one active product with one variant and returns the variant's id, not the product's.
  // The SKU and barcode are fixed, so a second call on the same shop would insert the same ones
  // again.
  std::int64_t item(std::int64_t price) {
    std::lock_guard g(api.state().db->mutex);
    Db& db = api.db();
    const char* now = "2026-03-01T09:00:00.000Z";
    EXPECT_TRUE(db.exec("INSERT INTO products (name, created_at, updated_at) VALUES ('كريم', ?1, ?1)", now));
    std::int64_t pid = db.last_insert_rowid();
    EXPECT_TRUE(db.exec("INSERT INTO variants (product_id, shade, size, sku, barcode, cost_piasters, "
                        "price_piasters, price_cost_piasters, active, created_at, updated_at) "
                        "VALUES (?1, '', '', 'SKU-1', '6221000000017', 400, ?2, 400, 1, ?3, ?3)",
                        pid, price, now));
    // Must be read after the second insert, when the last row id is the variant's. The product's
    // id was kept in pid before that.
    std::int64_t id = db.last_insert_rowid();
    EXPECT_TRUE(products::refresh_search_text(db, products::SearchScope::Product, pid));
    return id;
  }
  // A query that yields no value gives -1, which no real count can equal.
  std::int64_t count(const std::string& sql) {
    std::lock_guard g(api.state().db->mutex);
    return api.db().one<std::int64_t>(sql).value().value_or(-1);
  }
  // A step that isn't in the view gives an empty string, so the comparison in the test fails and
  // names the difference.
  std::string state_of(const HttpAnswer& a, const std::string& step) {
    const json view = body_of(a);
    for (const auto& s : view["steps"])
      if (s["id"] == step) return s["state"];
    return "";
  }
};

TEST(WizardRoutes, AFreshShopAnswersEveryStepTodoInOrder) {
  Shop s(true);
  auto a = s.api.send_as(s.owner, "GET", "/api/setup/wizard");
  ASSERT_EQ(a.status, 200) << a.body;
  // Compared as text, because parsing into json would sort the keys and hide a change in their
  // order.
  EXPECT_EQ(a.body,
            R"({"steps":[{"id":"shop","state":"todo"},{"id":"capital","state":"todo"},)"
            R"({"id":"backup","state":"todo"},{"id":"cloud","state":"todo"},)"
            R"({"id":"openings","state":"todo"},{"id":"products","state":"todo"},)"
            R"({"id":"test_sale","state":"todo"}],"next":"shop","show_wizard":true,)"
            R"("show_card":true,"cloud_enabled":true,"cloud_available":true})");
}

TEST(WizardRoutes, WithoutOnlineCopiesTheCloudStepIsLeftOut) {
  Shop s;
  auto a = s.api.send_as(s.owner, "GET", "/api/setup/wizard");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body,
            R"({"steps":[{"id":"shop","state":"todo"},{"id":"capital","state":"todo"},)"
            R"({"id":"backup","state":"todo"},)"
            R"({"id":"openings","state":"todo"},{"id":"products","state":"todo"},)"
            R"({"id":"test_sale","state":"todo"}],"next":"shop","show_wizard":true,)"
            R"("show_card":true,"cloud_enabled":true,"cloud_available":false})");

  // Every other step done: nothing is next and no card waits for the cloud.
  {
    std::lock_guard g(s.api.state().db->mutex);
    ASSERT_TRUE(s.api.db().exec("INSERT INTO shop_profile (id, name, updated_at) "
                                "VALUES (1, 'محل سامح', '2026-03-01T09:00:00.000Z') "
                                "ON CONFLICT (id) DO UPDATE SET name = excluded.name"));
    // These markers answer four of the steps. The shop name above and the item below answer the
    // other two, shop and products.
    for (const char* key : {"setup.done.capital", "setup.done.backup", "setup.done.test_sale",
                            "setup.opening_skipped"})
      ASSERT_TRUE(settings::put(s.api.db(), key, "1"));
  }
  s.item(2500);
  // The backup marker is already set, so this call changes no state. It shows that marking a step
  // twice is accepted, and it brings back the view.
  auto last = s.api.send_as(s.owner, "POST", "/api/setup/wizard/backup/done");
  ASSERT_EQ(last.status, 200) << last.body;
  const json finished = body_of(last);
  // Six and not seven, because the cloud step isn't listed. The size is checked first, as the loop
  // below would also pass on an empty list.
  EXPECT_EQ(finished["steps"].size(), 6u);
  for (const auto& step : finished["steps"]) EXPECT_EQ(step["state"], "done") << step;
  EXPECT_TRUE(body_of(last)["next"].is_null());
  EXPECT_EQ(body_of(last)["show_wizard"], false);
  EXPECT_EQ(body_of(last)["show_card"], false);

  // The same shop on a program that has them: the cloud step is still to do.
  Shop online(true);
  {
    std::lock_guard g(online.api.state().db->mutex);
    for (const char* key : {"setup.done.capital", "setup.done.backup", "setup.opening_skipped"})
      ASSERT_TRUE(settings::put(online.api.db(), key, "1"));
  }
  // Skipping shop leaves cloud, products and test_sale to do, and cloud is the first of these in
  // step order.
  auto view = online.api.send_as(online.owner, "POST", "/api/setup/wizard/shop/skip");
  EXPECT_EQ(body_of(view)["next"], "cloud");
  EXPECT_EQ(body_of(view)["show_card"], true);
}

TEST(WizardRoutes, StepsAreMarkedAndSkippedByTheirExactIds) {
  Shop s;
  auto done = s.api.send_as(s.owner, "POST", "/api/setup/wizard/backup/done", "{}");
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(s.state_of(done, "backup"), "done");
  // The same bytes from a fresh read show that the mark was stored and that a change answers with
  // the same view as the GET.
  EXPECT_EQ(s.api.send_as(s.owner, "GET", "/api/setup/wizard").body, done.body);

  // %5F is an underscore, so this finds test_sale only if the segment is decoded before the ids
  // are compared.
  auto encoded = s.api.send_as(s.owner, "POST", "/api/setup/wizard/test%5Fsale/done");
  ASSERT_EQ(encoded.status, 200) << encoded.body;
  EXPECT_EQ(s.state_of(encoded, "test_sale"), "done");

  // Ids are matched with their case: Shop is as unknown as nope.
  for (const char* bad : {"/api/setup/wizard/Shop/done", "/api/setup/wizard/nope/skip"}) {
    auto a = s.api.send_as(s.owner, "POST", bad);
    EXPECT_EQ(a.status, 404) << bad;
    EXPECT_EQ(body_of(a)["error"]["message"], "الخطوة دي مش موجودة.") << bad;
  }
  // %FF decodes to a byte that can't start a UTF-8 character. step_of stops it with 400, before
  // core could answer 404 for an unknown step.
  EXPECT_EQ(s.api.send_as(s.owner, "POST", "/api/setup/wizard/%FF/done").status, 400);

  // Marking shop done without a name changes nothing; skipping it does.
  auto shop = s.api.send_as(s.owner, "POST", "/api/setup/wizard/shop/done");
  EXPECT_EQ(s.state_of(shop, "shop"), "todo");
  auto skipped = s.api.send_as(s.owner, "POST", "/api/setup/wizard/shop/skip");
  EXPECT_EQ(s.state_of(skipped, "shop"), "skipped");
  // capital is now the first step still to do. A skipped step doesn't hold next back any more than
  // a done one.
  EXPECT_EQ(body_of(skipped)["next"], "capital");

  // Left for later, the old debts stay a question: skipped, not done.
  auto openings = s.api.send_as(s.owner, "POST", "/api/setup/wizard/openings/skip");
  EXPECT_EQ(s.state_of(openings, "openings"), "skipped");
  // openings comes after capital in the order, so skipping it leaves next where it was.
  EXPECT_EQ(body_of(openings)["next"], "capital");
  // /api/setup reports whether the debts were answered. A skip in the wizard must not count as
  // that answer.
  EXPECT_EQ(body_of(s.api.send_as(s.owner, "GET", "/api/setup"))["opening_balances"], false);
  // The opening-balances screen's "no debts" answers it.
  ASSERT_EQ(s.api.send_as(s.owner, "POST", "/api/opening-balances/skip", "{}").status, 200);
  auto answered = s.api.send_as(s.owner, "GET", "/api/setup/wizard");
  EXPECT_EQ(s.state_of(answered, "openings"), "done");
  EXPECT_EQ(body_of(s.api.send_as(s.owner, "GET", "/api/setup"))["opening_balances"], true);
}

TEST(WizardRoutes, SkippingEverythingLeavesNoNextStepAndTheCardUntilHidden) {
  Shop s(true);
  HttpAnswer last;
  // Keeping the last answer is enough, as a skip returns the whole view after its own change.
  for (const char* step : {"shop", "capital", "backup", "cloud", "openings", "products", "test_sale"})
    last = s.api.send_as(s.owner, "POST", std::string("/api/setup/wizard/") + step + "/skip");
  EXPECT_TRUE(body_of(last)["next"].is_null());
  EXPECT_EQ(body_of(last)["show_wizard"], false);
  // The card stays although nothing is next. In a shop whose steps are all done it goes away by
  // itself, so skipped and done steps differ here.
  EXPECT_EQ(body_of(last)["show_card"], true);
  auto hidden = s.api.send_as(s.owner, "POST", "/api/setup/wizard/hide-card");
  EXPECT_EQ(body_of(hidden)["show_card"], false);
}

TEST(WizardRoutes, FinishTakesAnyBodyAndMarkersCountOnlyAsExactlyOne) {
  Shop s(true);
  // The finish handler doesn't read its body, so even text that isn't JSON must not turn into a
  // 400.
  for (const char* body : {"", "{}", "not json at all"}) {
    auto a = s.api.send_as(s.owner, "POST", "/api/setup/wizard/finish", body);
    EXPECT_EQ(a.status, 200) << body;
    EXPECT_EQ(body_of(a)["show_wizard"], false);
    EXPECT_EQ(body_of(a)["show_card"], true);
  }
  {
    std::lock_guard g(s.api.state().db->mutex);
    ASSERT_TRUE(settings::put(s.api.db(), "setup.done.backup", "true"));
    ASSERT_TRUE(settings::put(s.api.db(), "setup.skipped.cloud", " 1"));
    // The switch stores "0" for off. "no" is something else, so the online copy still counts as
    // on.
    ASSERT_TRUE(settings::put(s.api.db(), "backup.cloud_enabled", "no"));
  }
  auto a = s.api.send_as(s.owner, "GET", "/api/setup/wizard");
  EXPECT_EQ(s.state_of(a, "backup"), "todo");
  EXPECT_EQ(s.state_of(a, "cloud"), "todo");
  EXPECT_EQ(body_of(a)["cloud_enabled"], true);
}

TEST(WizardRoutes, TheCloudSwitchStoresItsAuditEntryAndMarksTheStep) {
  Shop s(true);
  auto off = s.api.send_as(s.owner, "PUT", "/api/backup/cloud/enabled", R"({"on": false})");
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(body_of(off)["cloud_enabled"], false);
  // Turning the copies off is an answer too: the step is done while cloud_enabled is false.
  EXPECT_EQ(s.state_of(off, "cloud"), "done");
  EXPECT_EQ(s.api.send_as(s.owner, "GET", "/api/setup/wizard").body, off.body);
  {
    std::lock_guard g(s.api.state().db->mutex);
    auto stored = settings::get(s.api.db(), "backup.cloud_enabled");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value_or(""), "0");
    auto details = s.api.db().one<std::string>(
        "SELECT details FROM audit_log WHERE action = 'backup.cloud_switched' AND entity = 'settings' "
        "AND entity_id = 'backup'");
    // There are two layers to test before the double dereference below: the query can fail, and it
    // can find no value.
    ASSERT_TRUE(details && *details);
    EXPECT_EQ(json::parse(**details), (json{{"on", false}}));
  }
  // A record may also be sent as an array of its fields in order. So [true] passes, [] lacks the
  // required field and gives 422, and [true,false] has one element too many and gives 400. Text,
  // numbers and null aren't taken for a bool, while an unknown key such as note is ignored.
  struct Case {
    std::string body;
    int status;
  } cases[] = {{R"({"on":"false"})", 422}, {R"({"on":1})", 422},   {R"({"on":null})", 422},
               {"{}", 422},                {"[]", 422},            {"[true,false]", 400},
               {"\"on\"", 422},            {"{", 400},
               {R"({"on":true,"note":"x"})", 200}, {"[true]", 200}};
  for (const auto& c : cases) {
    auto a = s.api.send_as(s.owner, "PUT", "/api/backup/cloud/enabled", c.body);
    EXPECT_EQ(a.status, c.status) << c.body << " " << a.body;
  }
  // The token and the body are good, so the 415 comes from the content type alone.
  auto plain = s.api.send("PUT", "/api/backup/cloud/enabled", R"({"on":true})",
                          {{"Authorization", "Bearer " + s.owner}}, "text/plain");
  EXPECT_EQ(plain.status, 415);
  // There is no token and the body is broken. The 401 shows that the session is checked before the
  // body, which would have given 400.
  EXPECT_EQ(s.api.send("PUT", "/api/backup/cloud/enabled", "{").status, 401);
}

TEST(WizardRoutes, AGrantedCashierReadsTheViewButChangesNothing) {
  Shop s;
  // Without the override the cashier can't even read the view, so the 200 below comes from the
  // granted right.
  EXPECT_EQ(s.api.send_as(s.cashier, "GET", "/api/setup/wizard").status, 403);
  s.grant_settings();
  EXPECT_EQ(s.api.send_as(s.cashier, "GET", "/api/setup/wizard").status, 200);
  // Sent twice each: with the cashier's token for 403, and with no token for 401.
  struct Call {
    const char* method;
    const char* path;
    const char* body;
  } calls[] = {{"POST", "/api/setup/wizard/backup/done", ""},
               {"POST", "/api/setup/wizard/nope/done", ""},  // 403 before 404
               {"POST", "/api/setup/wizard/backup/skip", ""},
               {"POST", "/api/setup/wizard/finish", ""},
               {"POST", "/api/setup/wizard/hide-card", ""},
               {"PUT", "/api/backup/cloud/enabled", R"({"on":false})"}};
  for (const auto& c : calls) {
    EXPECT_EQ(s.api.send_as(s.cashier, c.method, c.path, c.body).status, 403) << c.path;
    EXPECT_EQ(s.api.send(c.method, c.path, c.body).status, 401) << c.path;
  }
  auto view = s.api.send_as(s.owner, "GET", "/api/setup/wizard");
  EXPECT_EQ(body_of(view)["next"], "shop");
  EXPECT_EQ(s.state_of(view, "backup"), "todo");
  EXPECT_EQ(body_of(view)["cloud_enabled"], true);
}

TEST(TestSaleRoutes, TheOwnerRunsListsAndDeletesTestSales) {
  Shop s;
  const auto variant = s.item(2500);
  auto a = s.api.send_as(s.owner, "POST", "/api/setup/test-sale",
                         json{{"variant_id", variant}}.dump());
  ASSERT_EQ(a.status, 200) << a.body;
  // ordered_json keeps the keys as they were sent. Plain json would sort them, and the check for a
  // sorted receipt below would then pass whatever the server wrote.
  auto sale = ojson::parse(a.body);
  std::vector<std::string> keys;
  for (auto& [k, v] : sale.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "created_at", "created_by_name", "total", "receipt"}));
  EXPECT_EQ(sale["total"], 2500);
  EXPECT_EQ(sale["receipt"]["title"], "إيصال تجريبي — مش فاتورة");
  // Number 0, an empty barcode and the empty invoices table below go together: a test sale makes
  // no invoice.
  EXPECT_EQ(sale["receipt"]["number"], 0);
  EXPECT_EQ(sale["receipt"]["barcode"], "");
  EXPECT_EQ(sale["receipt"]["change_due"], 0);
  std::vector<std::string> receipt_keys;
  for (auto& [k, v] : sale["receipt"].items()) receipt_keys.push_back(k);
  EXPECT_TRUE(std::ranges::is_sorted(receipt_keys));
  EXPECT_EQ(s.count("SELECT count(*) FROM invoices"), 0);

  // The array form, with the cash handed over as text.
  auto b = s.api.send_as(s.owner, "POST", "/api/setup/test-sale",
                         "[" + std::to_string(variant) + ",2,\"100\"]");
  ASSERT_EQ(b.status, 200) << b.body;
  // Two pieces at 2500 cost 5000. The text "100" counts as 10000 in the same small unit, so 5000
  // is handed back.
  EXPECT_EQ(body_of(b)["receipt"]["change_due"], 5000);
  auto list = s.api.send_as(s.owner, "GET", "/api/setup/test-sales");
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(body_of(list).size(), 2u);
  // The later sale comes first in the list.
  EXPECT_EQ(body_of(list)[0]["id"], body_of(b)["id"]);

  const std::string path = "/api/setup/test-sales/" + std::to_string(sale["id"].get<std::int64_t>());
  auto del = s.api.send_as(s.owner, "DELETE", path);
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(del.body, R"({"ok":true})");
  auto again = s.api.send_as(s.owner, "DELETE", path);
  // A second delete of the same sale is an error and not a quiet ok, so the id must be gone after
  // the first.
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(body_of(again)["error"]["message"], "البيع التجريبي ده مش موجود.");
  // The path id must be a number, and c.id() refuses this one before the core call.
  EXPECT_EQ(s.api.send_as(s.owner, "DELETE", "/api/setup/test-sales/abc").status, 400);
}

TEST(TestSaleRoutes, BodiesRightsAndAMissingSaleChangeNothing) {
  Shop s;
  const auto variant = s.item(2500);
  const std::string id = std::to_string(variant);
  // Most of these break a type: cash must be text, the id a number and qty whole, and [] lacks the
  // required id. The cash of "10" has the right type but makes 1000, less than the price of 2500.
  // The last body is well formed and names a variant that isn't there, hence 404.
  struct Case {
    std::string body;
    int status;
  } cases[] = {{"[]", 422},
               {R"({"variant_id":)" + id + R"(,"cash_tendered":100})", 422},
               {R"({"variant_id":")" + id + R"("})", 422},
               {R"({"variant_id":)" + id + R"(,"qty":1.5})", 422},
               {R"({"variant_id":)" + id + R"(,"cash_tendered":"10"})", 422},
               {R"({"variant_id":999999})", 404}};
  for (const auto& c : cases) {
    auto a = s.api.send_as(s.owner, "POST", "/api/setup/test-sale", c.body);
    EXPECT_EQ(a.status, c.status) << c.body << " " << a.body;
  }
  // Broken JSON without a token gives 401, so here too the session comes before the body.
  EXPECT_EQ(s.api.send("POST", "/api/setup/test-sale", "{").status, 401);

  s.grant_settings();
  EXPECT_EQ(s.api.send_as(s.cashier, "POST", "/api/setup/test-sale",
                          R"({"variant_id":)" + id + "}").status,
            403);
  // manage_settings opens the list, but running and deleting stay with the owner.
  EXPECT_EQ(s.api.send_as(s.cashier, "GET", "/api/setup/test-sales").status, 200);
  EXPECT_EQ(s.api.send_as(s.cashier, "DELETE", "/api/setup/test-sales/1").status, 403);
  // Counts after all the refused calls, the cashier's included, so a row written before a refusal
  // would show.
  EXPECT_EQ(s.count("SELECT count(*) FROM test_sales"), 0);

  // Deleting what does not exist leaves the wizard's step to do.
  EXPECT_EQ(s.api.send_as(s.owner, "DELETE", "/api/setup/test-sales/7").status, 404);
  auto view = s.api.send_as(s.owner, "GET", "/api/setup/wizard");
  EXPECT_EQ(s.state_of(view, "test_sale"), "todo");
}

TEST(TestSaleRoutes, ATestSaleWaitsForARunningBackup) {
  Shop s;
  const auto variant = s.item(2500);
  // The test takes the lock that a running backup would hold, so the request below has to wait.
  // The checks up to unlock() use EXPECT for a reason: leaving early would destroy pending first,
  // which waits for its thread, while backup still held the lock, and the test would hang.
  std::unique_lock backup(*s.api.state().backup_lock);
  auto pending = std::async(std::launch::async, [&] {
    return s.api.send_as(s.owner, "POST", "/api/setup/test-sale", json{{"variant_id", variant}}.dump());
  });
  // No answer within 300 ms is taken as waiting. std::launch::async matters, as a deferred call
  // would report deferred here and not timeout.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // count takes the database mutex, so this line also shows that the waiting request isn't holding
  // it.
  EXPECT_EQ(s.count("SELECT count(*) FROM test_sales"), 0);
  backup.unlock();
  // get() joins the request and returns its answer, so the row count below is read after the sale
  // has finished.
  EXPECT_EQ(pending.get().status, 200);
  EXPECT_EQ(s.count("SELECT count(*) FROM test_sales"), 1);
}

}  // namespace
}  // namespace tarvo::api
