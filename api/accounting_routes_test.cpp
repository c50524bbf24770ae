// The chart and journal routes over real HTTP, from a fresh shop database.
#include "api/accounting_routes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/api_server.h"

namespace tarvo::api {
namespace {

using nlohmann::json;
using testing::ApiServer;
using testing::HttpAnswer;

class AccountingRoutes : public ::testing::Test {
 protected:
  ApiServer api;
  std::string owner = api.sign_in(api.add_user("صاحب المحل", true));
  std::string cashier = api.sign_in(api.add_user("منى", false));

  HttpAnswer as_owner(const std::string& method, const std::string& path, const std::string& body = "") {
    return api.send_as(owner, method, path, body);
  }
  std::int64_t id_of(const std::string& code) {
    return api.db().one<std::int64_t>("SELECT id FROM accounts WHERE code = ?1", code).value().value();
  }
  std::string entry_body(bool post, std::int64_t debit_account, std::int64_t credit_account) {
    return json{{"date", "2026-03-01"},
                {"memo", "سلفة"},
                {"lines", json::array({json{{"account_id", debit_account}, {"debit", "100"}},
                                       json{{"account_id", credit_account}, {"credit", "100"}}})},
                {"post", post}}
        .dump();
  }
};

TEST_F(AccountingRoutes, ChartAddAndUpdate) {
  auto chart = as_owner("GET", "/api/accounting/accounts");
  ASSERT_EQ(chart.status, 200);
  auto list = json::parse(chart.body);
  EXPECT_EQ(list[0]["code"], "1");
  EXPECT_EQ(list[0]["parent_id"], nullptr);
  EXPECT_TRUE(chart.body.starts_with(R"([{"id":1,"code":"1","name":)")) << chart.body.substr(0, 80);

  auto added = as_owner("POST", "/api/accounting/accounts",
                        json{{"parent_id", id_of("52")}, {"name", "بوفيه"}, {"kind", "revenue"}}.dump());
  ASSERT_EQ(added.status, 200) << added.body;
  auto a = json::parse(added.body);
  EXPECT_EQ(a["code"], "53310");
  EXPECT_EQ(a["kind"], "expense");
  EXPECT_EQ(a["system_key"], nullptr);
  EXPECT_EQ(a["balance"], 0);

  // Shape refusals are the reader's plain text; domain refusals the error body.
  EXPECT_EQ(as_owner("POST", "/api/accounting/accounts", json{{"parent_id", id_of("52")}}.dump()).status, 422);
  auto no_parent = as_owner("POST", "/api/accounting/accounts", json{{"name", "x"}}.dump());
  ASSERT_EQ(no_parent.status, 422);
  EXPECT_EQ(json::parse(no_parent.body)["error"]["fields"][0]["field"], "parent_id");
  EXPECT_EQ(as_owner("POST", "/api/accounting/accounts",
                     json{{"parent_id", id_of("52")}, {"name", "x"}, {"is_group", 1}}.dump())
                .status,
            422);
  EXPECT_EQ(as_owner("PUT", "/api/accounting/accounts/abc", json{{"name", "x"}, {"active", true}}.dump()).status,
            400);
  EXPECT_EQ(as_owner("PUT", "/api/accounting/accounts/999999", json{{"name", "x"}, {"active", true}}.dump()).status,
            404);
  EXPECT_EQ(as_owner("PUT", "/api/accounting/accounts/1", json{{"name", "x"}}.dump()).status, 422);
  auto sys = as_owner("PUT", "/api/accounting/accounts/" + std::to_string(id_of("59000")),
                      json{{"name", "x"}, {"active", false}}.dump());
  EXPECT_EQ(sys.status, 409);
  auto renamed = as_owner("PUT", "/api/accounting/accounts/" + a["id"].dump(),
                          json::array({"بوفيه المحل", false}).dump());
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(json::parse(renamed.body)["active"], false);

  EXPECT_EQ(api.send_as(cashier, "GET", "/api/accounting/accounts").status, 403);
  EXPECT_EQ(api.send("GET", "/api/accounting/accounts").status, 401);
}

TEST_F(AccountingRoutes, JournalLifecycle) {
  const auto cash = id_of("11100"), sales = id_of("41000");
  auto draft = as_owner("POST", "/api/accounting/journal", entry_body(false, cash, sales));
  ASSERT_EQ(draft.status, 200) << draft.body;
  auto d = json::parse(draft.body);
  EXPECT_EQ(d["entry"]["status"], "draft");
  EXPECT_EQ(d["entry"]["number"], "JV-2026-000001");
  const std::string draft_id = d["entry"]["id"].dump();
  // A later draft, so the replacement cannot take the freed row back.
  auto later = as_owner("POST", "/api/accounting/journal", entry_body(false, cash, sales));
  const std::string later_id = json::parse(later.body)["entry"]["id"].dump();

  auto posted = as_owner("PUT", "/api/accounting/journal/" + draft_id, entry_body(true, cash, sales));
  ASSERT_EQ(posted.status, 200) << posted.body;
  auto p = json::parse(posted.body);
  EXPECT_EQ(p["entry"]["status"], "posted");
  const std::string posted_id = p["entry"]["id"].dump();
  EXPECT_EQ(as_owner("PUT", "/api/accounting/journal/" + posted_id, entry_body(true, cash, sales)).status, 409);
  EXPECT_EQ(as_owner("GET", "/api/accounting/journal/" + draft_id).status, 404);

  // The chart shows the posted lines rolled up.
  auto chart = json::parse(as_owner("GET", "/api/accounting/accounts").body);
  for (const auto& acc : chart) {
    if (acc["code"] == "1") {
      EXPECT_EQ(acc["balance"], 10000);
    }
  }

  auto rev = as_owner("POST", "/api/accounting/journal/" + posted_id + "/reverse", "{}");
  ASSERT_EQ(rev.status, 200) << rev.body;
  auto r = json::parse(rev.body);
  EXPECT_EQ(r["entry"]["reverses_id"].dump(), posted_id);
  EXPECT_EQ(r["entry"]["memo"], "عكس القيد " + p["entry"]["number"].get<std::string>());
  EXPECT_EQ(as_owner("POST", "/api/accounting/journal/" + posted_id + "/reverse", "{}").status, 409);

  auto page = as_owner("GET", "/api/accounting/journal?filter=manual&q=%20JV-2026%20");
  ASSERT_EQ(page.status, 200) << page.body;
  auto pg = json::parse(page.body);
  EXPECT_EQ(pg["total"], 3);
  EXPECT_EQ(pg["per_page"], 50);
  EXPECT_EQ(pg["stats"]["posted"], 2);
  EXPECT_EQ(pg["stats"]["drafts"], 1);
  EXPECT_EQ(as_owner("GET", "/api/accounting/journal?page=-1").status, 400);
  EXPECT_EQ(as_owner("GET", "/api/accounting/journal?page=1&page=2").status, 400);
  EXPECT_EQ(as_owner("GET", "/api/accounting/journal?page=%2B2").status, 200);

  const std::string again_id = later_id;
  auto del = as_owner("DELETE", "/api/accounting/journal/" + again_id);
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(del.body, R"({"ok":true})");
  auto del2 = as_owner("DELETE", "/api/accounting/journal/" + again_id);
  EXPECT_EQ(del2.status, 409);
  EXPECT_EQ(json::parse(del2.body)["error"]["message"], "مينفعش تمسح غير مسودة.");

  // Amounts travel as strings; a number is a malformed body.
  auto number = json{{"date", "2026-03-01"},
                     {"memo", "x"},
                     {"lines", json::array({json{{"account_id", cash}, {"debit", 100}}})}};
  EXPECT_EQ(as_owner("POST", "/api/accounting/journal", number.dump()).status, 422);
  auto blanks = json{{"date", "2026-03-01"}, {"memo", "x"}, {"lines", json::array({json::object(), json::object()})}};
  auto two = as_owner("POST", "/api/accounting/journal", blanks.dump());
  ASSERT_EQ(two.status, 422);
  EXPECT_EQ(json::parse(two.body)["error"]["message"], "القيد محتاج سطرين على الأقل.");
  EXPECT_EQ(api.send_as(cashier, "POST", "/api/accounting/journal", entry_body(false, cash, sales)).status, 403);
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/accounting/journal").status, 403);
}

}  // namespace
}  // namespace tarvo::api
