// The cost-centre and fixed-asset routes of the ERP group over real HTTP.
#include "api/erp_routes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/time.h"
#include "testing/api_server.h"

namespace tarvo::api {
namespace fixed_asset_routes_test {

using nlohmann::json;
using testing::ApiServer;
using testing::HttpAnswer;

// Two sessions on one server, owner and cashier, so a route's answer can be compared by role
// within the same test. Both initialisers use api and must stay below it.
class ErpBooksRoutes : public ::testing::Test {
 protected:
  ApiServer api;
  std::string owner = api.sign_in(api.add_user("صاحب المحل", true));
  std::string cashier = api.sign_in(api.add_user("منى", false));

  HttpAnswer as_owner(const std::string& method, const std::string& path, const std::string& body = "") {
    return api.send_as(owner, method, path, body);
  }
  // A body that passes as it stands. Amounts and months are strings, as the route takes them;
  // tests change one field to get a refusal.
  static json asset(std::string date) {
    return json{{"name", "كاشير"}, {"category", "devices"}, {"purchase_date", std::move(date)},
                {"cost", "1200"},  {"life_months", "12"},    {"source", "treasury"}};
  }
};

TEST_F(ErpBooksRoutes, CostCentres) {
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/cost-centers").status, 200);
  auto list = as_owner("GET", "/api/cost-centers");
  ASSERT_EQ(list.status, 200);
  // Compared byte for byte, so key order counts too. A new database already holds this default
  // centre with id 1, which the PUT below relies on.
  EXPECT_EQ(list.body, R"([{"id":1,"name":"المحل","active":true,"is_default":true}])");

  // The name comes back trimmed, and the false is not kept: a new centre starts active and is
  // stopped with a PUT.
  auto made = as_owner("POST", "/api/cost-centers", json{{"name", " التوصيل "}, {"active", false}}.dump());
  ASSERT_EQ(made.status, 200) << made.body;
  auto c = json::parse(made.body);
  EXPECT_EQ(c["name"], "التوصيل");
  EXPECT_EQ(c["active"], true);
  auto stopped = as_owner("PUT", "/api/cost-centers/" + c["id"].dump(), json{{"name", "التوصيل"}, {"active", false}}.dump());
  ASSERT_EQ(stopped.status, 200);
  EXPECT_EQ(json::parse(stopped.body)["active"], false);
  // The default centre can't be stopped, and the refusal names the field.
  auto dflt = as_owner("PUT", "/api/cost-centers/1", json{{"name", "المحل"}, {"active", false}}.dump());
  ASSERT_EQ(dflt.status, 422);
  EXPECT_EQ(json::parse(dflt.body)["error"]["fields"][0]["field"], "active");
  // The empty name would be an error as well, but the unknown id is answered first.
  EXPECT_EQ(as_owner("PUT", "/api/cost-centers/77", json{{"name", ""}}.dump()).status, 404);
  EXPECT_EQ(as_owner("POST", "/api/cost-centers", json{{"name", "x"}, {"active", nullptr}}.dump()).status, 422);
  EXPECT_EQ(api.send_as(cashier, "POST", "/api/cost-centers", json{{"name", "x"}}.dump()).status, 403);
  EXPECT_EQ(api.send("GET", "/api/cost-centers").status, 401);
}

TEST_F(ErpBooksRoutes, FixedAssets) {
  // Bought today, so no month of the schedule has been posted yet.
  const std::string today = time::format_date(time::today());
  auto made = as_owner("POST", "/api/fixed-assets", asset(today).dump());
  ASSERT_EQ(made.status, 200) << made.body;
  auto a = json::parse(made.body);
  EXPECT_EQ(a["status"], "active");
  // Amounts come back in hundredths: "1200" is 120000, and over 12 months that is 10000 a month.
  // Twelve such steps bring the last schedule row to 0.
  EXPECT_EQ(a["book_value"], 120000);
  EXPECT_EQ(a["monthly"], 10000);
  EXPECT_EQ(a["cost_center_id"], nullptr);
  const std::string id = a["id"].dump();

  auto detail = as_owner("GET", "/api/fixed-assets/" + id);
  ASSERT_EQ(detail.status, 200);
  auto d = json::parse(detail.body);
  ASSERT_EQ(d["schedule"].size(), 12u);
  EXPECT_EQ(d["schedule"][0]["posted"], false);
  EXPECT_EQ(d["schedule"][11]["book_value"], 0);

  // The same amount as a JSON number is refused; only the type differs from the body that passed.
  auto cost_number = asset(today);
  cost_number["cost"] = 1200;
  EXPECT_EQ(as_owner("POST", "/api/fixed-assets", cost_number.dump()).status, 422);
  // All six fields are wrong at once and all six are reported, so checking doesn't stop at the
  // first error.
  auto bad = as_owner("PUT", "/api/fixed-assets/" + id,
                      json{{"name", ""}, {"category", "x"}, {"purchase_date", "x"}, {"cost", ""},
                           {"life_months", "0"}, {"source", "drawer"}}.dump());
  ASSERT_EQ(bad.status, 422);
  EXPECT_EQ(json::parse(bad.body)["error"]["fields"].size(), 6u);
  EXPECT_EQ(as_owner("PUT", "/api/fixed-assets/abc", asset(today).dump()).status, 400);
  EXPECT_EQ(as_owner("PUT", "/api/fixed-assets/999", asset(today).dump()).status, 404);

  // No proceeds are sent, and they read back as 0.
  auto gone = as_owner("POST", "/api/fixed-assets/" + id + "/dispose", json{{"date", today}}.dump());
  ASSERT_EQ(gone.status, 200) << gone.body;
  auto g = json::parse(gone.body);
  EXPECT_EQ(g["status"], "disposed");
  EXPECT_EQ(g["disposal_proceeds"], 0);
  EXPECT_EQ(g["book_value"], 0);
  // These three fix the order of checks on a disposed asset: its state is answered before the
  // empty date (409), an edit body with no fields is refused before the state (422), and a valid
  // edit meets the state (409).
  EXPECT_EQ(as_owner("POST", "/api/fixed-assets/" + id + "/dispose", json{{"date", ""}}.dump()).status, 409);
  EXPECT_EQ(as_owner("PUT", "/api/fixed-assets/" + id, json::object().dump()).status, 422);
  EXPECT_EQ(as_owner("PUT", "/api/fixed-assets/" + id, asset(today).dump()).status, 409);

  auto listed = json::parse(as_owner("GET", "/api/fixed-assets").body);
  // The disposed asset is still listed, but its cost has left the total.
  EXPECT_EQ(listed["items"].size(), 1u);
  EXPECT_EQ(listed["cost"], 0);

  EXPECT_EQ(api.send_as(cashier, "GET", "/api/fixed-assets").status, 403);
  // Asset 999 doesn't exist, yet the cashier gets 403 and not 404: the role is checked before the
  // lookup.
  EXPECT_EQ(api.send_as(cashier, "DELETE", "/api/fixed-assets/999").status, 403);
  // Disposal doesn't block deletion; a second delete finds nothing.
  auto del = as_owner("DELETE", "/api/fixed-assets/" + id);
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(del.body, R"({"ok":true})");
  EXPECT_EQ(as_owner("GET", "/api/fixed-assets/" + id).status, 404);
  EXPECT_EQ(as_owner("DELETE", "/api/fixed-assets/" + id).status, 404);
}

}  // namespace
}  // namespace tarvo::api
