#include "core/store/idempotency.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/base/time.h"
#include "testing/shop.h"

namespace tarvo::idempotency {
namespace idempotency_test {

using testing::Shop;

StoredResponse answer(std::string body, std::uint16_t status = 200,
                      std::string path = "/api/sales/pay") {
  return {"POST", std::move(path), std::vector<std::uint8_t>(body.begin(), body.end()), status};
}

std::int64_t rows(Shop& shop) {
  return shop.db().one<std::int64_t>("SELECT count(*) FROM api_idempotency").value().value_or(-1);
}

TEST(StoredResponses, FoundAgainByteForByte) {
  Shop shop;
  StoredResponse r = answer(std::string("{\"ok\":true}\0\xff", 13), 201);
  ASSERT_TRUE(store(shop.db(), "scope-a", "k1", r));
  auto got = lookup(shop.db(), "scope-a", "k1");
  ASSERT_TRUE(got);
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, r);
  auto none = lookup(shop.db(), "scope-a", "other");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(StoredResponses, EmptyBodyStaysAnEmptyByteString) {
  Shop shop;
  ASSERT_TRUE(store(shop.db(), "s", "k", answer("", 204)));
  auto got = lookup(shop.db(), "s", "k").value();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->body.empty());
  EXPECT_EQ(got->status, 204);
}

TEST(StoredResponses, SecondStoreReplacesAndScopesAreSeparate) {
  Shop shop;
  ASSERT_TRUE(store(shop.db(), "a", "k", answer("first")));
  ASSERT_TRUE(store(shop.db(), "a", "k", answer("second")));
  ASSERT_TRUE(store(shop.db(), "b", "k", answer("other")));
  EXPECT_EQ(rows(shop), 2);
  auto a = lookup(shop.db(), "a", "k").value().value();
  auto b = lookup(shop.db(), "b", "k").value().value();
  EXPECT_EQ(std::string(a.body.begin(), a.body.end()), "second");
  EXPECT_EQ(std::string(b.body.begin(), b.body.end()), "other");
}

TEST(StoredResponses, RowsOlderThanADayArePurgedByTheNextStore) {
  Shop shop;
  auto now = std::chrono::system_clock::now();
  for (auto [key, age] : {std::pair{"old", 86460}, std::pair{"young", 82800}})
    ASSERT_TRUE(shop.db().exec(
        "INSERT INTO api_idempotency VALUES ('s', ?1, 'POST', '/api/x', 200, x'', ?2)", key,
        time::format_timestamp(std::chrono::floor<std::chrono::milliseconds>(now - std::chrono::seconds(age)))));
  // What a read ahead reads is what the purge takes: the old one.
  EXPECT_EQ(read_ahead_purge(shop.db()).value(), 1);
  ASSERT_TRUE(store(shop.db(), "other-scope", "new", answer("x")));
  EXPECT_FALSE(lookup(shop.db(), "s", "old").value());
  EXPECT_TRUE(lookup(shop.db(), "s", "young").value());
  EXPECT_EQ(read_ahead_purge(shop.db()).value(), 0);
}

TEST(StoredResponses, StatusOutsideSixteenBitsIsADatabaseError) {
  Shop shop;
  ASSERT_TRUE(shop.db().exec(
      "INSERT INTO api_idempotency VALUES ('s', 'k', 'POST', '/api/x', 70000, x'', ?1)",
      time::now_rfc3339()));
  auto r = lookup(shop.db(), "s", "k");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Db));
}

TEST(StoredResponses, SecretsAndAnonymousAnswersAreNeverKept) {
  Shop shop;
  for (const char* path : {"/api/auth/setup", "/api/auth/reset", "/api/auth/sign-in",
                           "/api/auth/recovery-code", "/api/pair", "/api/devices",
                           "/api/devices/12/code", "/api/pair?x=1"}) {
    ASSERT_TRUE(store(shop.db(), "s", path, answer("{\"token\":\"secret\"}", 200, path)));
    EXPECT_FALSE(lookup(shop.db(), "s", path).value()) << path;
  }
  ASSERT_TRUE(store(shop.db(), "", "k", answer("x")));
  EXPECT_EQ(rows(shop), 0);
  // Neighbouring routes without secrets are kept.
  for (const char* path : {"/api/devices/12/revoke", "/api/devices/x/code", "/api/auth/sign-out"}) {
    ASSERT_TRUE(store(shop.db(), "s", path, answer("{}", 200, path)));
    EXPECT_TRUE(lookup(shop.db(), "s", path).value()) << path;
  }
}

}  // namespace
}  // namespace tarvo::idempotency
