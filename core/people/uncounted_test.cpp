// The lockout counts written once the caller's transaction has ended: when
// such a write fails, the failure is logged rather than dropped, so a
// lockout that stopped counting is seen.
#include <gtest/gtest.h>

#include <functional>

#include "core/people/auth.h"
#include "core/people/devices.h"
#include "core/people/overrides.h"
#include "testing/log_capture.h"
#include "testing/people.h"
#include "testing/shop.h"

namespace tarvo::people {
namespace uncounted_test {

struct Case {
  std::string name;
  std::string table;  // the table whose writes fail
  std::function<void(Db&, const Actor&)> count;
  std::string logged;
};

TEST(UncountedFailures, AFailedCountWriteIsLogged) {
  const Case cases[] = {
      {"pairing code", "pairing_locks",
       [](Db& db, const Actor&) { EXPECT_FALSE(devices::pair(db, "000000", "10.0.0.7")); },
       "pairing: a wrong code went uncounted"},
      {"approvals pin", "settings",
       [](Db& db, const Actor& a) { EXPECT_TRUE(overrides::record_pin_failure(db, a)); },
       "approvals pin: a failed attempt went uncounted"},
      {"sign-in", "users",
       [](Db& db, const Actor& a) {
         auto user = auth::load_sign_in_user(db, a.user_id);
         ASSERT_TRUE(user);
         EXPECT_TRUE(auth::record_failure(db, *user, "تابلت", "pin"));
       },
       "sign-in: a failed attempt went uncounted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Shop shop;
    Db& db = shop.db();
    const Actor mona = testing::cashier(db, "منى", "5820");
    for (const char* op : {"INSERT", "UPDATE"})
      ASSERT_TRUE(db.exec_script(std::string("CREATE TEMP TRIGGER fail_") + op + " BEFORE " + op + " ON main." +
                                 c.table + " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;"));
    testing::LogCapture log(spdlog::level::err);
    {
      auto tx = db.begin();
      ASSERT_TRUE(tx);
      c.count(db, mona);
    }  // rolled back: the count is written now, and fails
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("disk I/O error"), std::string::npos) << log.text();
  }
}

}  // namespace uncounted_test
}  // namespace tarvo::people
