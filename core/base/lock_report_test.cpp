// A lock refusal that reaches a caller is reported with its code, the
// connection's role, the statement and what the other connections did.
#include "core/base/lock_report.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/base/db.h"
#include "testing/temp_dir.h"

namespace tarvo::db {
namespace {

TEST(LockReport, ARefusalNamesItsCodeRoleStatementAndTheOthers) {
  testing::TempDir dir;
  auto shared = open(dir / "tarvo.db", true);
  ASSERT_TRUE(shared);
  auto other = Db::open((dir / "tarvo.db").string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(other);
  name_connection(other->raw(), "statistics");
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  sqlite3_busy_timeout(shared->db.raw(), 0);
  const auto before = lock_refusals();
  auto refused = shared->db.exec("INSERT INTO settings (key, value) VALUES ('k', 'v')");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().db_error().code, SQLITE_BUSY);
  EXPECT_EQ(lock_refusals(), before + 1);
  const std::string line = last_lock_refusal();
  EXPECT_NE(line.find("extended code 5)"), std::string::npos) << line;
  EXPECT_NE(line.find("on the shared connection"), std::string::npos) << line;
  EXPECT_NE(line.find("INSERT INTO settings"), std::string::npos) << line;
  EXPECT_NE(line.find("statistics (in a transaction)"), std::string::npos) << line;
  // Other failures are not lock refusals.
  EXPECT_FALSE(shared->db.exec("SELECT * FROM no_such_table"));
  EXPECT_EQ(lock_refusals(), before + 1);
  ASSERT_TRUE(other->exec("COMMIT"));
}

}  // namespace
}  // namespace tarvo::db
