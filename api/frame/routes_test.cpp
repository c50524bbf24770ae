// The base routes through the whole route tree on a real server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/migrations.h"
#include "core/base/time.h"
#include "core/people/devices.h"
#include "testing/api_server.h"

namespace tarvo::api {
namespace routes_test {

using testing::ApiServer;

class BaseRoutes : public ::testing::Test {
 protected:
  ApiServer api;
  std::int64_t owner = api.add_user("صاحب المحل", true);
  std::int64_t cashier = api.add_user("سارة", false);
  std::string owner_token = api.sign_in(owner);
  std::string cashier_token = api.sign_in(cashier);

  void sql(const std::string& text) {
    std::lock_guard l(api.state().db->mutex);
    auto st = api.db().exec_script(text);
    ASSERT_TRUE(st) << tarvo::error::diagnostic(st.error());
  }
  std::int64_t add_device(const std::string& name, const std::string& token) {
    std::lock_guard l(api.state().db->mutex);
    EXPECT_TRUE(api.db().exec(
        "INSERT INTO devices (name, user_id, token_hash, created_at) VALUES (?1, ?2, ?3, "
        "'2026-01-01T00:00:00.000Z')",
        name, cashier, devices::sha256_hex(token)));
    return api.db().last_insert_rowid();
  }
};

TEST_F(BaseRoutes, MeForTheOwner) {
  auto a = api.send_as(owner_token, "GET", "/api/me");
  ASSERT_EQ(a.status, 200) << a.body;
  auto j = nlohmann::json::parse(a.body);
  ASSERT_EQ(j["permissions"].size(), 28u);
  EXPECT_EQ(j["permissions"][0], "discount_above_limit");
  EXPECT_EQ(j["permissions"][27], "edit_invoices");
  EXPECT_TRUE(a.body.starts_with(
      R"({"device":"الجهاز الرئيسي","lock_after_minutes":10,"paired":false,"permissions":[)"))
      << a.body;
  EXPECT_TRUE(a.body.ends_with(R"(],"user":{"id":1,"name":"صاحب المحل","role":"owner"}})"))
      << a.body;
}

TEST_F(BaseRoutes, MeForACashierOnAPairedDevice) {
  const std::string device_token(64, 'd');
  std::int64_t dev = add_device("الكاشير ١", device_token);
  sql("INSERT INTO user_permission_overrides (user_id, permission, granted) VALUES "
      "(2, 'adjust_stock', 1), (2, 'edit_prices', 1), (2, 'view_reports', 1)");
  std::string t = api.sign_in(cashier, "الكاشير ١", dev);
  auto j = nlohmann::json::parse(api.send_as(t, "GET", "/api/me").body);
  EXPECT_EQ(j["device"], "الكاشير ١");
  EXPECT_EQ(j["paired"], true);
  EXPECT_EQ(j["user"]["role"], "cashier");
  // Granted ones only (an owner-only grant stays off), in key order.
  std::vector<std::string> perms = j["permissions"];
  EXPECT_EQ(perms, (std::vector<std::string>{"edit_prices", "adjust_stock",
                                             "receive_customer_payments"}));

  // A renamed device takes its sessions along; a revoked one ends them.
  sql("UPDATE devices SET name = 'الكاشير ٢' WHERE id = 1");
  EXPECT_EQ(nlohmann::json::parse(api.send_as(t, "GET", "/api/me").body)["device"], "الكاشير ٢");
  sql("UPDATE devices SET revoked_at = '2026-01-02T00:00:00.000Z' WHERE id = 1");
  EXPECT_EQ(api.send_as(t, "GET", "/api/me").status, 401);
  EXPECT_FALSE(auth::peek_session(*api.state().auth, t));
}

TEST_F(BaseRoutes, SystemStatusAndSetup) {
  auto j = nlohmann::json::parse(api.send_as(cashier_token, "GET", "/api/system/status").body);
  EXPECT_EQ(j["app_version"], "1.1.1");
  EXPECT_EQ(j["schema_version"], migrations::kLatestSchemaVersion);
  EXPECT_EQ(j["latest_schema_version"], migrations::kLatestSchemaVersion);
  std::string t = j["server_time"];
  EXPECT_EQ(t.size(), 24u);
  EXPECT_EQ(t.back(), 'Z');
  EXPECT_EQ(api.send_as(owner_token, "GET", "/api/setup").body,
            R"({"shop_profile":false,"opening_balances":false})");
  sql("INSERT INTO shop_profile (id, name, updated_at) VALUES (1, '   ', '2026-01-01T00:00:00.000Z')");
  sql("INSERT INTO settings (key, value) VALUES ('setup.opening_skipped', '')");
  EXPECT_EQ(api.send_as(owner_token, "GET", "/api/setup").body,
            R"({"shop_profile":false,"opening_balances":true})");
  // Everyone but the owner gets answers rewritten with sorted keys.
  EXPECT_EQ(api.send_as(cashier_token, "GET", "/api/setup").body,
            R"({"opening_balances":true,"shop_profile":false})");
  EXPECT_EQ(api.send("GET", "/api/setup").status, 401);
}

TEST_F(BaseRoutes, DataFolderNeedsManageSettings) {
  auto a = api.send_as(owner_token, "GET", "/api/system/data-folder");
  ASSERT_EQ(a.status, 200);
  std::string folder = nlohmann::json::parse(a.body)["path"];
  EXPECT_EQ(folder, api.state().db->path.parent_path().string());
  auto c = api.send_as(cashier_token, "GET", "/api/system/data-folder");
  EXPECT_EQ(c.status, 403);
  EXPECT_EQ(nlohmann::json::parse(c.body)["error"]["code"], "permission_denied");
  // Without the desktop shell nothing can show the folder.
  auto open = api.send_as(owner_token, "POST", "/api/system/data-folder/open", "{}");
  EXPECT_EQ(open.status, 501);
  EXPECT_EQ(open.body, R"({"error":{"code":"not_implemented","message":"الخاصية دي مش متاحة هنا."}})");
  EXPECT_EQ(api.send_as(cashier_token, "POST", "/api/system/data-folder/open", "{}").status, 403);
}

TEST_F(BaseRoutes, ShopProfileReadAndWrite) {
  const std::string body =
      R"({"name":"محل سارة","phone":"01012345678","address":"","receipt_footer":"شكرا",)"
      R"("tax_enabled":false,"tax_rate_bps":0,"tax_registration_number":"","note":"ignored"})";
  auto put = api.send_as(owner_token, "PUT", "/api/shop", body);
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.body,
            R"({"name":"محل سارة","phone":"01012345678","address":"","receipt_footer":"شكرا",)"
            R"("tax_enabled":false,"tax_rate_bps":0,"tax_registration_number":"","activity":"",)"
            R"("phone2":"","commercial_register":"","mode":"simple"})");
  EXPECT_EQ(api.send_as(owner_token, "GET", "/api/shop").body, put.body);
  EXPECT_EQ(nlohmann::json::parse(api.send_as(cashier_token, "GET", "/api/shop").body),
            nlohmann::json::parse(put.body));

  auto null_rate = api.send_as(owner_token, "PUT", "/api/shop",
                               R"({"name":"x","phone":"","address":"","receipt_footer":"",)"
                               R"("tax_enabled":false,"tax_rate_bps":null,"tax_registration_number":""})");
  EXPECT_EQ(null_rate.status, 422);
  EXPECT_TRUE(null_rate.body.starts_with("Failed to deserialize the JSON body"));
  auto cashier_put = api.send_as(cashier_token, "PUT", "/api/shop", body);
  EXPECT_EQ(cashier_put.status, 403);
  auto invalid = api.send_as(owner_token, "PUT", "/api/shop",
                             R"({"name":" ","phone":"","address":"","receipt_footer":"",)"
                             R"("tax_enabled":false,"tax_rate_bps":0,"tax_registration_number":""})");
  EXPECT_EQ(invalid.status, 422);
  EXPECT_EQ(nlohmann::json::parse(invalid.body)["error"]["code"], "validation");
}

TEST_F(BaseRoutes, ShopProfileBodyForms) {
  struct Case {
    std::string body;
    int status;
    std::string starts;  // of the refusal's text
  };
  const std::string seven = R"("محل","","","",false,0,"")";
  const Case cases[] = {
      {"[" + seven + "]", 200, ""},
      {"[" + seven + R"(,"نشاط","","","advanced"])", 200, ""},
      {R"(["محل","","","",false,0])", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 6, expected "
       "struct ShopProfile with 11 elements"},
      {R"({"name":"محل","name":"محل","phone":"","address":"","receipt_footer":"",)"
       R"("tax_enabled":false,"tax_rate_bps":0,"tax_registration_number":""})",
       422, "Failed to deserialize the JSON body into the target type: duplicate field `name`"},
      {R"({"name":"محل","phone":"","address":"","receipt_footer":"","tax_enabled":false,)"
       R"("tax_rate_bps":1400.5,"tax_registration_number":""})",
       422, "Failed to deserialize the JSON body into the target type: tax_rate_bps: invalid type"},
      {R"({"name":"محل","phone":"","address":"","receipt_footer":"","tax_enabled":false,)"
       R"("tax_rate_bps":"1400","tax_registration_number":""})",
       422, "Failed to deserialize the JSON body into the target type: tax_rate_bps: invalid type"},
  };
  for (const auto& c : cases) {
    auto a = api.send_as(owner_token, "PUT", "/api/shop", c.body);
    EXPECT_EQ(a.status, c.status) << c.body << " " << a.body;
    EXPECT_TRUE(a.body.starts_with(c.starts)) << a.body;
  }
  // The last array gave mode "advanced"; the object without it sets "simple" again.
  EXPECT_EQ(nlohmann::json::parse(api.send_as(owner_token, "GET", "/api/shop").body)["mode"], "advanced");
}

TEST_F(BaseRoutes, FallbackAndHealth) {
  EXPECT_EQ(api.send("GET", "/api/health").body, R"({"ok":true})");
  auto unknown = api.send("GET", "/api/unknown");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(nlohmann::json::parse(unknown.body)["error"]["code"], "not_found");
}

TEST(DateRange, MissingOrUnreadableDatesFallBack) {
  using namespace std::chrono;
  using Opt = std::optional<std::string>;
  EXPECT_EQ(routes::parse_date_range(Opt(" 2026-02-01 "), Opt("2026-03-31\n"), 1),
            std::pair(2026y / February / 1d, 2026y / March / 31d));
  // From: the fiscal year holding "to".
  EXPECT_EQ(routes::parse_date_range(std::nullopt, Opt("2026-03-31"), 7),
            std::pair(2025y / July / 1d, 2026y / March / 31d));
  EXPECT_EQ(routes::parse_date_range(Opt("31/01/2026"), Opt("2026-03-31"), 1).first, 2026y / January / 1d);
  // To: today; the order is not checked here.
  auto [from, to] = routes::parse_date_range(Opt("2999-01-01"), Opt("2026-02-30"), 1);
  EXPECT_EQ(to, tarvo::time::today());
  EXPECT_EQ(from, 2999y / January / 1d);
}

}  // namespace
}  // namespace tarvo::api
