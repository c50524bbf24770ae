// Every hold of the shared connection's mutex and every sync of the
// database is made under a holder's name, the background work a day close
// leaves behind it (its backup, its statistics, the books' check) and the
// requests' own steps before their route runs included: a long one is
// never logged as "unnamed".
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "api/backup_routes.h"
#include "core/store/lock_report.h"
#include "testing/api_server.h"

namespace tarvo::api {
namespace holders_test {

using nlohmann::json;
using testing::ApiServer;

TEST(Holders, EveryHoldAndSyncOfADayAndItsCloseIsNamed) {
  // The test's own steps (the shop's set-up, its close) under a name of
  // their own: only the program's are counted.
  static const std::string kTest = "the test";
  db::Holder test(kTest);
  const std::int64_t before = db::hold_counts().unnamed;
  {
    ApiServer api{std::nullopt, {"tarvo://localhost"}, [](AppState& s) { s.backups = backup_routes::local_backups(); }};
    const auto [owner, barcode] = testing::one_item_shop(api, 10);
    ASSERT_EQ(api.send_as(owner, "POST", "/api/shifts/open", R"({"opening_float":"100"})").status, 200);
    ASSERT_EQ(api.send_as(owner, "POST", "/api/sales/scan", json{{"code", barcode}}.dump()).status, 200);
    ASSERT_EQ(api.send_as(owner, "POST", "/api/sales/pay", R"({"cash_tendered":"25"})",
                          {{"Idempotency-Key", "pay-1"}})
                  .status,
              200);
    // A request the router has no route for, with a key.
    EXPECT_EQ(api.send_as(owner, "POST", "/api/no-such-route", "{}", {{"Idempotency-Key", "none-1"}}).status, 404);
    auto close = api.send_as(owner, "POST", "/api/shifts/close", R"({"counted_cash":"125"})");
    ASSERT_EQ(close.status, 200) << close.body;
    // The server's end waits for the close's backup, statistics and check.
  }
  EXPECT_EQ(db::hold_counts().unnamed, before);
}

}  // namespace holders_test
}  // namespace tarvo::api
