#include "core/store/idempotency.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include "core/base/time.h"
#include "core/store/cache_only.h"
#include "core/store/db.h"
#include "testing/cache_drop.h"
#include "testing/page_cache.h"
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

std::string ago(std::int64_t seconds) {
  return time::format_timestamp(std::chrono::floor<std::chrono::milliseconds>(
      std::chrono::system_clock::now() - std::chrono::seconds(seconds)));
}

void keep_at(Shop& shop, const std::string& key, const std::string& created_at) {
  ASSERT_TRUE(shop.db().exec("INSERT INTO api_idempotency VALUES ('s', ?1, 'POST', '/api/x', 200, ?2, ?3)", key,
                             Blob{std::vector<std::uint8_t>(9000, 'b')}, created_at));
}

// After a day or more closed the first store finds every kept answer a day
// old: all are purged at once for the look-up, and their rows go a few at
// each store, the oldest first.
TEST(StoredResponses, ADayOfOldAnswersIsPurgedAtOnceAndDeletedAFewAtAStore) {
  Shop shop;
  const int old = 3 * kPurgedPerStore - 2;
  for (int i = 0; i < old; ++i) keep_at(shop, "old" + std::to_string(i), ago(2 * 86400 - i));
  keep_at(shop, "young", ago(3600));
  EXPECT_EQ(read_ahead_purge(shop.db()).value(), kPurgedPerStore);
  ASSERT_TRUE(store(shop.db(), "s", "new1", answer("x")));
  for (int i = 0; i < old; ++i) EXPECT_FALSE(lookup(shop.db(), "s", "old" + std::to_string(i)).value()) << i;
  EXPECT_TRUE(lookup(shop.db(), "s", "young").value());
  EXPECT_EQ(rows(shop), old - kPurgedPerStore + 2);
  EXPECT_EQ(*shop.db().one<std::int64_t>("SELECT count(*) FROM api_idempotency WHERE key IN ('old0', 'old7', 'old8')"), 1);
  ASSERT_TRUE(store(shop.db(), "s", "new2", answer("x")));
  ASSERT_TRUE(store(shop.db(), "s", "new3", answer("x")));
  EXPECT_EQ(rows(shop), 4);
  EXPECT_EQ(read_ahead_purge(shop.db()).value(), 0);
  for (const char* key : {"young", "new1", "new2", "new3"}) EXPECT_TRUE(lookup(shop.db(), "s", key).value()) << key;
}

// A shop opened after a day or more closed: 2,000 answers of 9 KB, all a
// day old and out of every cache. The first store reads a few of them, not
// the whole day; and what it reads, the read ahead on a reader brings.
TEST(StoredResponses, AStoreAfterADayClosedReadsAFewOfTheDaysAnswersAndTheReadAheadBringsThem) {
  Shop shop;
  Db& db = shop.db();
  ASSERT_TRUE(db.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO api_idempotency SELECT 'user 1 on the main device', printf('%08x', (i * 2654435761) % 4294967296), "
      "'POST', '/api/sales/scan', 200, randomblob(9000), "
      "?1 || printf(':%02d.%03dZ', i / 1000, i % 1000) FROM n",
      ago(2 * 86400).substr(0, 16)));
  ASSERT_TRUE(db.exec_script("VACUUM; PRAGMA wal_checkpoint(TRUNCATE)"));
  const std::set<std::string> answers = {"api_idempotency", "sqlite_autoindex_api_idempotency_1",
                                         "api_idempotency_created"};
  testing::cache_all_but(db, answers);
  ASSERT_TRUE(store(db, "s", "first", answer("x")));
  const int read = testing::cache_misses(db);
  EXPECT_GT(read, 0);
  EXPECT_LT(read, 8 * kPurgedPerStore);
  EXPECT_EQ(rows(shop), 2000 - kPurgedPerStore + 1);

  auto reader = db::open_reader(shop.db_path());
  ASSERT_TRUE(reader);
  // Out of every cache again, then what the program reads before a store
  // either way: the key's place (the keyed road's look-up) and the table's
  // and the index by time's newest ends (the working set's).
  auto cold = [&](const std::string& key) {
    ASSERT_TRUE(db.exec_script("PRAGMA wal_checkpoint(TRUNCATE)"));
    ASSERT_TRUE(testing::drop_cache_once(testing::database_files(shop.db_path())));
    testing::cache_all_but(*reader, answers);
    sqlite3_db_release_memory(db.raw());
    ASSERT_TRUE(lookup(*reader, "s", key));
    ASSERT_TRUE(reader->one<std::int64_t>("SELECT max(rowid) FROM api_idempotency"));
    ASSERT_TRUE(reader->one<std::string>("SELECT max(created_at) FROM api_idempotency"));
  };
  auto misses_of = [](auto&& fn) {
    db::CacheOnlyReads only;
    (void)fn();
    return only.misses();
  };
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "read ahead" : "none");
    const std::string key = ahead ? "third" : "second";
    cold(key);
    if (ahead) {
      EXPECT_EQ(read_ahead_purge(*reader).value(), kPurgedPerStore);
    }
    const auto misses = misses_of([&] { return store(db, "s", key, answer("x")); });
    if (ahead) {
      EXPECT_EQ(misses, 0);
    } else {
      EXPECT_GT(misses, 0);
    }
  }
  // Where the disk is slow the store deletes none, and the deletes apart
  // read from the system's cache alone: they find what a read ahead of two
  // brought, or else give up and leave every row as it was.
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "slow, read ahead" : "slow, none");
    const std::string key = ahead ? "fifth" : "fourth";
    const auto before = rows(shop);
    cold(key);
    if (ahead) {
      EXPECT_EQ(read_ahead_purge(*reader, kPurgedWhileSlow).value(), kPurgedWhileSlow);
    }
    ASSERT_TRUE(store(db, "s", key, answer("x"), 0));
    const auto misses = misses_of([&] { return delete_purged(db, kPurgedWhileSlow); });
    if (ahead) {
      EXPECT_EQ(misses, 0);
      EXPECT_EQ(rows(shop), before + 1 - kPurgedWhileSlow);
    } else {
      EXPECT_GT(misses, 0);
      EXPECT_EQ(rows(shop), before + 1);
    }
    EXPECT_TRUE(lookup(db, "s", key).value());
  }
}

// A store made while the clock ran ahead purged answers the clock, set
// right, has not reached yet: they stay purged.
TEST(StoredResponses, AClockSetBackGivesNoPurgedAnswerBack) {
  Shop shop;
  ASSERT_TRUE(shop.db().exec("INSERT INTO settings VALUES ('idempotency.purged_before', ?1)", ago(86400 - 7200)));
  keep_at(shop, "purged", ago(86400 - 3600));
  keep_at(shop, "kept", ago(86400 - 10800));
  EXPECT_FALSE(lookup(shop.db(), "s", "purged").value());
  ASSERT_TRUE(store(shop.db(), "s", "new", answer("x")));
  EXPECT_FALSE(lookup(shop.db(), "s", "purged").value());
  EXPECT_TRUE(lookup(shop.db(), "s", "kept").value());
  EXPECT_TRUE(lookup(shop.db(), "s", "new").value());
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
