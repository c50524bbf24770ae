// One shop day driven over HTTP alone, as the till and the back office
// speak to the program: set-up, stock, a sale with an approved discount paid
// by card and cash, its receipt, a partial return, and the close.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/api_server.h"

namespace tarvo::api {
namespace till_day_test {

using nlohmann::json;
using testing::ApiServer;
using testing::HttpAnswer;

constexpr const char* kPassword = "Shop-owner-2026";
constexpr const char* kApprovals = "4827";
constexpr const char* kCashierPin = "5937";

json body_of(const HttpAnswer& a) { return json::parse(a.body); }

class TillDay : public ::testing::Test {
 protected:
  ApiServer api;
  std::string owner;
  std::string cashier;

  HttpAnswer call(const std::string& token, const std::string& method, const std::string& path,
                  const json& body = nullptr, testing::Headers h = {}) {
    return api.send_as(token, method, path, body.is_null() ? "" : body.dump(), std::move(h));
  }
  // The answer's JSON, failing the test on any status but 200.
  json ok(const HttpAnswer& a) {
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? body_of(a) : json();
  }
  std::int64_t count(const std::string& sql) {
    std::lock_guard l(api.state().db->mutex);
    return api.db().one<std::int64_t>(sql).value().value_or(-1);
  }
};

TEST_F(TillDay, FromSetUpToTheCountedClose) {
  const std::string dev = api.main_token();
  // The owner's password on the main device, then the approvals PIN and a cashier.
  owner = ok(call(dev, "POST", "/api/auth/setup", {{"password", kPassword}, {"confirm", kPassword}}))
              ["token"];
  ASSERT_FALSE(owner.empty());
  ok(call(owner, "PUT", "/api/settings/owner-pin", {{"pin", kApprovals}, {"confirm", kApprovals}}));
  std::int64_t sara =
      ok(call(owner, "POST", "/api/users",
              {{"name", "سارة"}, {"pin", kCashierPin}, {"pin_confirm", kCashierPin}}))["id"];
  cashier = ok(call(dev, "POST", "/api/auth/sign-in", {{"user_id", sara}, {"secret", kCashierPin}}))
                ["token"];
  ASSERT_FALSE(cashier.empty());

  // A product with two shades, internal barcodes, ten of each received.
  json product = ok(call(owner, "POST", "/api/products",
                         {{"name", "روج مات"},
                          {"variants",
                           {{{"shade", "أحمر"}, {"cost", "15"}, {"price", "25"}, {"generate_barcode", true}},
                            {{"shade", "بني"}, {"cost", "20"}, {"price", "40"}, {"generate_barcode", true}}}}}));
  ASSERT_EQ(product["variants"].size(), 2u);
  const json red = product["variants"][0], brown = product["variants"][1];
  for (const json& v : {red, brown})
    ok(call(owner, "POST", "/api/variants/" + std::to_string(v["id"].get<std::int64_t>()) + "/receive",
            {{"qty", "10"}}));

  ok(call(owner, "POST", "/api/shifts/open", {{"opening_float", "200"}}));

  // The cashier scans two reds and a brown: 90.00.
  for (const json& v : {red, red, brown})
    ok(call(cashier, "POST", "/api/sales/scan", {{"code", v["barcode"]}}));
  // 20% is over the cashier's limit: the owner's PIN approves it.
  auto asked = call(cashier, "PUT", "/api/sales/discount", {{"kind", "percent"}, {"value", "20"}});
  EXPECT_EQ(asked.status, 403);
  EXPECT_EQ(body_of(asked)["error"]["code"], "override_required");
  auto wrong = call(cashier, "PUT", "/api/sales/discount",
                    {{"kind", "percent"}, {"value", "20"}, {"pin", "1357"}});
  EXPECT_EQ(wrong.status, 422) << wrong.body;
  json sale = ok(call(cashier, "PUT", "/api/sales/discount",
                      {{"kind", "percent"}, {"value", "20"}, {"pin", kApprovals}}));
  EXPECT_EQ(sale["subtotal"], 9000);
  EXPECT_EQ(sale["invoice_discount"], 1800);
  EXPECT_EQ(sale["total"], 7200);

  // 30.00 by card, 50.00 handed over in cash: 42.00 cash kept, 8.00 change.
  json paid = ok(call(cashier, "POST", "/api/sales/pay",
                      {{"payments", {{{"method", "card"}, {"amount", "30"}}}}, {"cash_tendered", "50"}},
                      {{"idempotency-key", "day-sale-1"}}));
  EXPECT_EQ(paid["status"], "completed");
  EXPECT_EQ(paid["change_due"], 800);
  EXPECT_EQ(paid["payments"],
            json::parse(R"([{"amount":3000,"method":"card"},{"amount":4200,"method":"cash"}])"));
  const std::string sale_id = std::to_string(paid["id"].get<std::int64_t>());

  json receipt = ok(call(cashier, "GET", "/api/invoices/" + sale_id + "/receipt"));
  EXPECT_EQ(receipt["total"], 7200);
  EXPECT_EQ(receipt["change_due"], 800);
  EXPECT_EQ(receipt["lines"].size(), 2u);

  // One red comes back for cash: its share of the discount stays with the shop.
  json screen = ok(call(cashier, "GET", "/api/returns/" + sale_id));
  std::int64_t red_line = 0;
  for (const json& l : screen["lines"])
    if (l["variant_id"] == red["id"]) red_line = l["line_id"];
  ASSERT_NE(red_line, 0) << screen.dump();
  json back = ok(call(cashier, "POST", "/api/returns",
                      {{"sale_id", paid["id"]},
                       {"lines", {{red_line, "1"}}},
                       {"refund_method", "cash"},
                       {"pin", kApprovals}},
                      {{"idempotency-key", "day-return-1"}}));
  EXPECT_EQ(back["total"], 2000);
  EXPECT_EQ(back["payments"], json::parse(R"([{"amount":2000,"method":"cash"}])"));
  EXPECT_EQ(count("SELECT qty_remaining FROM batches WHERE variant_id = " +
                  std::to_string(red["id"].get<std::int64_t>())),
            9);
  EXPECT_EQ(count("SELECT qty_remaining FROM batches WHERE variant_id = " +
                  std::to_string(brown["id"].get<std::int64_t>())),
            9);

  // The drawer should hold 200 + 42 - 20 = 222.00; 220.00 is counted.
  json closed = ok(call(owner, "POST", "/api/shifts/close", {{"counted_cash", "220"}}));
  EXPECT_EQ(closed["shift"]["expected_cash"], 22200);
  EXPECT_EQ(closed["shift"]["counted_cash"], 22000);
  EXPECT_EQ(closed["shift"]["variance"], -200);
  EXPECT_EQ(closed["summary"]["expected_cash"], 22200);
  EXPECT_EQ(call(owner, "GET", "/api/shifts/current").body,
            R"({"blind":false,"shift":null,"summary":null})");
}

}  // namespace
}  // namespace tarvo::api
