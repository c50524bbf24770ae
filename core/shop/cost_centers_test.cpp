/*
 * Runs the cost centre functions against a fresh shop database per test, with one owner and one
 * cashier. The tests save centres, then compare the returned row, the exact field errors and the
 * newest audit entry.
 */
#include "core/shop/cost_centers.h"

#include <gtest/gtest.h>

#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/shop.h"

namespace tarvo::cost_centers {
namespace cost_centers_test {

using testing::Shop;

class CostCenters : public ::testing::Test {
 protected:
  Shop shop;
  Db& db = shop.db();
  Actor owner = testing::add_owner(db);
  Actor cashier = testing::add_cashier(db, "منى", "تابلت");

  // Gives an empty string when nothing was logged, so a missing entry shows up as a failed
  // comparison.
  std::string last_audit() {
    return db.one<std::string>("SELECT details FROM audit_log WHERE action = 'cost_center.save' "
                               "ORDER BY id DESC LIMIT 1")
        .value()
        .value_or("");
  }
};

TEST_F(CostCenters, TheSeededShopIsTheDefault) {
  auto all = list(db);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0], (CostCenter{1, "المحل", true, true}));
}

TEST_F(CostCenters, NamesAreSingleSpacedAndUnique) {
  auto c = save(db, owner, std::nullopt, {"  فرع   المعادي  ", false});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "فرع المعادي");
  // Stored active whatever was sent, and the audit entry says what was stored.
  EXPECT_TRUE(c->active);
  EXPECT_FALSE(c->is_default);
  // nlohmann::json sorts object keys, so "active" comes before "name" although save lists them the
  // other way round.
  EXPECT_EQ(last_audit(), R"({"active":true,"name":"فرع المعادي"})");

  // The tab collapses to a single space, which makes this the same name as the centre saved above.
  auto dup = save(db, owner, std::nullopt, {"فرع\tالمعادي", true});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().fields(), (std::vector<FieldError>{{"name", "فيه مركز بالاسم ده."}}));
  // Its own name is no clash.
  EXPECT_TRUE(save(db, owner, c->id, {"فرع المعادي", true}));

  // The letter takes two bytes in UTF-8, so forty of them are 80 bytes. The save passes only
  // because the limit counts code points.
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "م";
  EXPECT_TRUE(save(db, owner, std::nullopt, {forty, true}));
  auto long_taken = save(db, owner, std::nullopt, {forty + "م", true});
  ASSERT_FALSE(long_taken);
  EXPECT_EQ(long_taken.error().fields(),
            (std::vector<FieldError>{{"name", "الاسم طويل أوي (40 حرف بالكتير)."}}));
  // Spaces alone collapse to an empty name, which skips the clash lookup and leaves a single
  // error.
  auto blank = save(db, owner, std::nullopt, {"   ", true});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().fields(),
            (std::vector<FieldError>{{"name", "اكتب اسم المركز (مثلًا: التوصيل، فرع المعادي)."}}));
}

TEST_F(CostCenters, StoppingAndTheDefault) {
  auto stop_default = save(db, owner, 1, {"المحل", false});
  ASSERT_FALSE(stop_default);
  EXPECT_EQ(stop_default.error().fields(),
            (std::vector<FieldError>{{"active", "المركز الأساسي مينفعش يتوقف."}}));
  auto c = save(db, owner, std::nullopt, {"التوصيل", true});
  ASSERT_TRUE(c);
  auto stopped = save(db, owner, c->id, {"التوصيل", false});
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->active);
  EXPECT_EQ(last_audit(), R"({"active":false,"name":"التوصيل"})");

  // One vector collects the results of all four calls. The stopped centre and the unknown id 999
  // each add an error; the active default and the absent id add nothing.
  std::vector<FieldError> fields;
  ASSERT_TRUE(require_active(db, fields, "cost_center_id", c->id));
  ASSERT_TRUE(require_active(db, fields, "x", 999));
  ASSERT_TRUE(require_active(db, fields, "y", 1));
  ASSERT_TRUE(require_active(db, fields, "z", std::nullopt));
  EXPECT_EQ(fields, (std::vector<FieldError>{{"cost_center_id", "اختار مركز تكلفة شغال."},
                                             {"x", "اختار مركز تكلفة شغال."}}));

  // A missing centre is NotFound even with a bad name.
  EXPECT_EQ(testing::refused(save(db, owner, 999, {"", true})), CoreError::not_found("المركز ده مش موجود."));
  EXPECT_EQ(testing::refused(save(db, cashier, std::nullopt, {"x", true})),
            CoreError::permission_denied(Permission::ManageAccounting));
}

}  // namespace
}  // namespace tarvo::cost_centers
