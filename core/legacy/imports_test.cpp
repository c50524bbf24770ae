// Import records by SHA-256, the owner-at-the-main-device check and the
// status of the page.
#include "core/legacy/imports.h"

#include <gtest/gtest.h>

#include "core/base/time.h"
#include "core/legacy/status.h"
#include "core/people/devices.h"
#include "testing/shop.h"

namespace tarvo {
namespace imports_test {

// Each test gets a fresh shop with this fixture. The actor from shop.owner() is copied and
// main_device set on the copy, so a test can turn the flag off again on a copy of its own.
struct LegacyImports : ::testing::Test {
  testing::Shop shop;
  Actor owner = [this] {
    auto a = shop.owner();
    a.main_device = true;
    return a;
  }();

  // Counts the table directly, so a test can tell a refusal that wrote nothing from one that left
  // a row behind.
  std::int64_t rows() {
    return shop.db().one<std::int64_t>("SELECT count(*) FROM imports").value().value_or(0);
  }
};

// The hash alone decides. The second round offers the same hash as renamed.csv, and the message
// still names the file as it was first recorded.
TEST_F(LegacyImports, SameBytesAreRefusedUnderAnyName) {
  const auto sha = devices::sha256_hex("file bytes");
  auto id = imports::record(shop.db(), owner, sha, "customers", "عملاء.xlsx", {{"new", 3}, {"entries", 1}});
  ASSERT_TRUE(id) << error::diagnostic(id.error());
  for (std::string name : {"عملاء.xlsx", "renamed.csv"}) {
    auto again = imports::record(shop.db(), owner, sha, "customers", name, nlohmann::json::object());
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(ErrorKind::Conflict));
    auto msg = error::user_message(again.error());
    EXPECT_TRUE(msg.starts_with("الملف ده (عملاء.xlsx) اتنقل قبل كده يوم ")) << msg;
    // Rebuilds the day as the message shows it, from year-month-day to day/month/year: 2026-03-09
    // becomes 09/03/2026.
    EXPECT_NE(msg.find(" يوم " + [] {
                auto d = time::format_date(time::today());
                return d.substr(8, 2) + "/" + d.substr(5, 2) + "/" + d.substr(0, 4);
              }() + ". نقله تاني"),
              std::string::npos)
        << msg;
  }
  // Neither refusal added a row.
  EXPECT_EQ(rows(), 1);
  auto found = imports::find_by_sha256(shop.db(), sha);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->kind, "customers");
  // The keys stand in another order than at the recording. JSON objects compare by key, so that
  // makes no difference.
  EXPECT_EQ((*found)->summary, (nlohmann::json{{"entries", 1}, {"new", 3}}));
  EXPECT_EQ((*found)->user_name, owner.user_name);
  // Its audit entry, with the summary as a value.
  auto details = shop.db().one<std::string>(
      "SELECT details FROM audit_log WHERE action = 'import.recorded' AND entity_id = ?1",
      std::to_string(*id));
  // The first test is for the query, the second for a matching row.
  ASSERT_TRUE(details && *details);
  auto d = nlohmann::json::parse(**details);
  EXPECT_EQ(d["sha256"], sha);
  // Indexing into the summary works only on an object; a summary stored as a quoted string would
  // throw here.
  EXPECT_EQ(d["summary"]["new"], 3);
}

TEST_F(LegacyImports, StoredTextsThatDoNotReadBack) {
  // Inserted by SQL, past record, to get a summary that is no JSON and a created_at that is no
  // date.
  ASSERT_TRUE(shop.db().exec(
      "INSERT INTO imports (sha256, kind, file_name, summary, created_at, user_name) "
      "VALUES ('abc', 'items', 'old.xls', 'not json', 'yesterday', 'x')"));
  auto found = imports::find_by_sha256(shop.db(), "abc");
  ASSERT_TRUE(found && *found);
  // An unreadable summary reads as null and does not fail the lookup.
  EXPECT_TRUE((*found)->summary.is_null());
  auto refused = imports::refuse_if_imported(shop.db(), "abc");
  ASSERT_FALSE(refused);
  // An unreadable date leaves the day blank in the sentence, but the file is still refused.
  EXPECT_EQ(error::user_message(refused.error()),
            "الملف ده (old.xls) اتنقل قبل كده يوم . نقله تاني هيكرر الكميات والأرصدة. لو عندك بيانات "
            "أحدث، صدّر ملف جديد من البرنامج القديم.");
  // A hash without a row passes.
  EXPECT_TRUE(imports::refuse_if_imported(shop.db(), "other"));
}

// The refusal must come before the insert, so the table is counted as well as the error kind.
TEST_F(LegacyImports, RecordingNeedsOpeningBalances) {
  auto cashier = shop.cashier("كاشير");
  auto r = imports::record(shop.db(), cashier, "h", "items", "f.xlsx", nlohmann::json::object());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::PermissionDenied));
  EXPECT_EQ(rows(), 0);
}

// The two refusals differ in kind: the owner at another device gets Conflict, while a cashier gets
// PermissionDenied even with the main device flag set.
TEST_F(LegacyImports, OnlyTheOwnerOnTheMainDeviceToken) {
  EXPECT_TRUE(legacy::check_main_device(shop.db(), owner));
  auto elsewhere = owner;
  elsewhere.main_device = false;  // the owner signed in on a paired tablet
  auto c = legacy::check_main_device(shop.db(), elsewhere);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().is(ErrorKind::Conflict));
  EXPECT_EQ(error::user_message(c.error()), legacy::kMainDeviceOnly);
  auto cashier = shop.cashier("كاشير");
  cashier.main_device = true;
  auto p = legacy::check_main_device(shop.db(), cashier);
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().is(ErrorKind::PermissionDenied));
  // A paired device that bears the main device's name changes nothing.
  ASSERT_TRUE(shop.db().exec(
      "INSERT INTO devices (name, user_id, token_hash, created_at) VALUES (?1, ?2, 'h', "
      "'2026-01-01T00:00:00.000Z')",
      owner.device, owner.user_id));
  // The check still passes with a devices row of the same name and user present.
  EXPECT_TRUE(legacy::check_main_device(shop.db(), owner));
}

// Three variants are made and one is inactive, so the status counts 2 items.
TEST_F(LegacyImports, StatusCountsAndTheTwentyNewest) {
  auto empty = legacy::import_status(shop.db(), owner);
  ASSERT_TRUE(empty) << error::diagnostic(empty.error());
  EXPECT_TRUE(empty->imports.empty());
  EXPECT_EQ(empty->items, 0);
  shop.variant({.product = "أ"});
  shop.variant({.product = "ب"});
  shop.variant({.product = "ج", .active = false});
  ASSERT_TRUE(shop.db().exec(
      "INSERT INTO suppliers (name, name_key, created_at, updated_at) VALUES ('الأمل', 'الامل', 'x', 'x')"));
  // Each hash comes from a different number, since a repeated one would be refused. Files f0 to
  // f24 are recorded, so the 20 newest run from f24 down to f5.
  for (int i = 0; i < 25; ++i)
    ASSERT_TRUE(imports::record(shop.db(), owner, devices::sha256_hex(std::to_string(i)), "items",
                                "f" + std::to_string(i) + ".xlsx", nlohmann::json::object()));
  auto s = legacy::import_status(shop.db(), owner);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->items, 2);
  EXPECT_EQ(s->customers, 0);
  EXPECT_EQ(s->suppliers, 1);
  EXPECT_EQ(s->invoices, 0);
  ASSERT_EQ(s->imports.size(), 20u);
  EXPECT_EQ(s->imports.front().file_name, "f24.xlsx");
  EXPECT_EQ(s->imports.back().file_name, "f5.xlsx");
  auto cashier = shop.cashier("كاشير");
  EXPECT_FALSE(legacy::import_status(shop.db(), cashier));
}

}  // namespace
}  // namespace tarvo
