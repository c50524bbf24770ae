// A money write that keeps its key in its own row, sent again from the
// same paired device after its kept answer went with the day's purge and
// the device was renamed, answers its first answer; a device given the old
// name afterwards is another device and is refused the key.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/store/idempotency.h"
#include "testing/api_server.h"

namespace tarvo::api {
namespace request_key_device_test {
namespace {

using nlohmann::json;
using testing::ApiServer;

// One server with an item for sale, plus a customer and a supplier who each start with a balance
// of 900, well above the sums paid later.
struct Shop {
  ApiServer api;
  std::string owner;
  std::string barcode;
  std::int64_t owner_id = 0;
  std::int64_t customer = 0;
  std::int64_t supplier = 0;

  // A constructor cannot use ASSERT, so a failed step is only recorded here and the test checks
  // HasFailure() before it goes on.
  Shop() {
    const auto shop = testing::one_item_shop(api, 1000);
    owner = shop.owner;
    barcode = shop.barcode;
    owner_id = number("SELECT id FROM users WHERE role = 'owner'");
    customer = made("/api/customers", {{"name", "كريم"}, {"phone", "01012345678"}});
    made("/api/customers/" + std::to_string(customer) + "/opening", {{"amount", "900"}, {"as_of", "2025-01-01"}});
    supplier = made("/api/suppliers", {{"name", "شركة النور"}});
    made("/api/suppliers/" + std::to_string(supplier) + "/opening", {{"amount", "900"}, {"as_of", "2025-01-01"}});
  }

  // Parsing does not throw: a body that is not an object, or has no id, gives 0. The opening
  // balance calls use this only for the status check.
  std::int64_t made(const std::string& path, const json& body) {
    auto a = api.send_as(owner, "POST", path, body.dump());
    EXPECT_EQ(a.status, 200) << path << ": " << a.body;
    const json j = json::parse(a.body, nullptr, false);
    return j.is_object() ? j.value("id", std::int64_t{0}) : 0;
  }

  // Holds the mutex for this one query and lets it go before the caller sends its next request. A
  // failed or empty result gives -1.
  std::int64_t number(const std::string& sql) {
    std::lock_guard g(api.state().db->mutex);
    auto v = api.db().one<std::int64_t>(sql);
    EXPECT_TRUE(v) << sql;
    return v && *v ? **v : -1;
  }

  // A paired device named `name` with the owner signed in on it and its
  // shift open: the session's token and the device's id.
  std::pair<std::string, std::int64_t> tablet(const std::string& name) {
    // The order matters: the session is tied to the device's id, and the shift is opened through
    // that session, so each tablet has its own open drawer.
    const std::int64_t device = api.add_device(name, owner_id);
    std::string token = api.sign_in(owner_id, name, device);
    auto shift = api.send_as(token, "POST", "/api/shifts/open", R"({"opening_float":"500"})");
    EXPECT_EQ(shift.status, 200) << shift.body;
    return {token, device};
  }

  // The kept answers gone, as the day's purge takes them.
  void purge_kept_answers() {
    // Only the kept answers are deleted. The key in the written row itself stays, and that is what
    // a repeat must then be recognised by.
    std::lock_guard g(api.state().db->mutex);
    EXPECT_TRUE(api.db().exec("DELETE FROM api_idempotency"));
  }
};

// rows is a query counting what the write adds, so a repeat that wrote again shows up as a higher
// count. scans_first marks the write that needs an item scanned on the same session beforehand.
struct Write {
  const char* kind;
  std::string path;
  json body;
  std::string rows;
  bool scans_first = false;
};

TEST(RequestKeyDevice, ARenamedDeviceGetsItsFirstAnswerAndANewDeviceUnderTheOldNameDoesNot) {
  Shop shop;
  ASSERT_FALSE(HasFailure());
  const std::string customer = std::to_string(shop.customer);
  const std::string supplier = std::to_string(shop.supplier);
  const std::vector<Write> writes = {
      {"pay", "/api/sales/pay", {{"cash_tendered", "25"}},
       "SELECT count(*) FROM invoices WHERE status = 'completed'", true},
      {"customer payment", "/api/customers/" + customer + "/payments", {{"amount", "30"}, {"method", "cash"}},
       "SELECT count(*) FROM customer_credits WHERE kind = 'payment'"},
      {"supplier payment", "/api/suppliers/" + supplier + "/payments", {{"amount", "10"}, {"source", "drawer"}},
       "SELECT count(*) FROM supplier_payments"},
      {"voucher",
       "/api/vouchers",
       {{"kind", "receipt"}, {"party", "supplier"}, {"party_id", shop.supplier}, {"amount", "15"},
        {"method", "cash"}, {"source", "drawer"}},
       "SELECT count(*) FROM vouchers WHERE kind = 'receipt' AND supplier_id IS NOT NULL"},
  };
  int n = 0;
  for (const Write& w : writes) {
    SCOPED_TRACE(w.kind);
    // The number makes each round's device name new, so one round's tablets do not meet those of
    // another.
    const std::string first_name = "تابلت " + std::to_string(++n);
    auto [token, device] = shop.tablet(first_name);
    const std::string key = std::string("renamed ") + w.kind;
    // The pay body carries only the cash, so the item has to be scanned first. The repeat further
    // down scans nothing and must still get the first answer.
    if (w.scans_first) {
      ASSERT_EQ(shop.api.send_as(token, "POST", "/api/sales/scan", json{{"code", shop.barcode}}.dump()).status, 200);
    }
    const auto first = shop.api.send_as(token, "POST", w.path, w.body.dump(), {{"Idempotency-Key", key}});
    ASSERT_EQ(first.status, 200) << first.body;
    // Counted after the first write, so each later count must equal it exactly.
    const std::int64_t rows = shop.number(w.rows);
    shop.purge_kept_answers();

    auto renamed = shop.api.send_as(shop.owner, "PUT", "/api/devices/" + std::to_string(device),
                                    json{{"name", first_name + " الجديد"}, {"user_id", shop.owner_id}}.dump());
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    // Same session, body and key, but the device now has another name. An equal body shows that
    // the first answer was given back, and the count that nothing was written twice.
    const auto again = shop.api.send_as(token, "POST", w.path, w.body.dump(), {{"Idempotency-Key", key}});
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(shop.number(w.rows), rows);
    // Clears whatever the repeat kept, so the next device is also judged by the key in the row.
    shop.purge_kept_answers();

    // The rename has freed the old name, so a second device can take it. It differs from the first
    // only by its id.
    auto [other, other_device] = shop.tablet(first_name);
    if (w.scans_first) {
      // The new device gets an item of its own to pay for, so the refusal below is due to the key
      // and not to an empty sale.
      ASSERT_EQ(shop.api.send_as(other, "POST", "/api/sales/scan", json{{"code", shop.barcode}}.dump()).status, 200);
    }
    const auto taken = shop.api.send_as(other, "POST", w.path, w.body.dump(), {{"Idempotency-Key", key}});
    EXPECT_EQ(taken.status, 409) << taken.body;
    // A body without that message gives an empty string, so the comparison fails instead of
    // throwing.
    EXPECT_EQ(json::parse(taken.body, nullptr, false).value("/error/message"_json_pointer, ""),
              tarvo::idempotency::kKeyReused);
    EXPECT_EQ(shop.number(w.rows), rows);
  }
}

}  // namespace
}  // namespace request_key_device_test
}  // namespace tarvo::api
