/*
 * Exercises the shop profile against a real database, from the empty profile of a new shop to
 * saves by an owner and a cashier. Saves are judged by the returned profile, by the stored row and
 * by the audit log, since cleaning, writing and auditing belong to one operation. Refused saves
 * are compared error by error, including their order and exact Arabic texts, so rewording a
 * message or moving a check in save_profile must be matched here.
 */
#include "core/shop/shop.h"

#include <gtest/gtest.h>

#include "core/base/permissions.h"
#include "testing/shop.h"

namespace tarvo::shop {
namespace shop_test {

// Gives each test a fresh shop with two stored users, since permissions are looked up by user id
// and overrides refer to it.
class ShopProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EXPECT_TRUE(db().exec("INSERT INTO users (name, role, created_at) VALUES ('صاحب المحل', 'owner', ?1)",
                          "2026-01-01T00:00:00.000Z"));
    // The row id must be read before the next insert, which would replace it.
    owner_ = Actor{db().last_insert_rowid(), "صاحب المحل", Role::Owner, "الجهاز الرئيسي"};
    EXPECT_TRUE(db().exec("INSERT INTO users (name, role, created_at) VALUES ('منى', 'cashier', ?1)",
                          "2026-01-01T00:00:00.000Z"));
    cashier_ = Actor{db().last_insert_rowid(), "منى", Role::Cashier, "الجهاز الرئيسي"};
  }
  Db& db() { return shop_.db(); }
  // Gives -1 when the query yields no value, which no count can equal.
  std::int64_t count(std::string_view sql) { return db().one<std::int64_t>(sql).value().value_or(-1); }
  // The smallest useful input: a name and a well-formed phone, everything else at its default.
  // Tests spoil one field at a time from here.
  static ShopProfile valid() {
    ShopProfile p;
    p.name = "محل النور";
    p.phone = "01012345678";
    return p;
  }
  // Expects the owner's save to be refused. If it succeeds, the failure is noted and an empty list
  // returned, so reading an error that does not exist is avoided.
  std::vector<FieldError> errors_of(const ShopProfile& p) {
    auto r = save_profile(db(), owner_, p);
    EXPECT_FALSE(r);
    return r ? std::vector<FieldError>{} : r.error().fields();
  }

  testing::Shop shop_;
  Actor owner_, cashier_;
};

TEST_F(ShopProfileTest, NewShopReadsEmptyWithoutCreatingTheRow) {
  auto p = load_profile(db());
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, ShopProfile{});
  EXPECT_EQ(p->mode, "simple");
  EXPECT_EQ(default_mode(), "simple");
  // Reading must leave the table empty; only a save creates the row.
  EXPECT_EQ(count("SELECT count(*) FROM shop_profile"), 0);
}

TEST_F(ShopProfileTest, SaveNormalisesAndAuditsOnlyChanges) {
  ShopProfile in = valid();
  in.name = "  محل النور \n";
  // Outer spaces go, but the plus sign and the inner spaces are kept as typed.
  in.phone = " +20 10 1234 5678 ";
  // Arabic-Indic digits are stored as ASCII ones.
  in.phone2 = "٠١١١٢٣٤٥٦٧٨";
  in.mode = "  advanced ";
  in.tax_rate_bps = 1400;
  in.tax_registration_number = " 123 ";
  auto saved = save_profile(db(), owner_, in);
  ASSERT_TRUE(saved) << error::diagnostic(saved.error());
  EXPECT_EQ(saved->name, "محل النور");
  EXPECT_EQ(saved->phone, "+20 10 1234 5678");
  EXPECT_EQ(saved->phone2, "01112345678");
  EXPECT_EQ(saved->mode, "advanced");
  EXPECT_EQ(saved->tax_registration_number, "123");
  // What the save returned must equal what a later load reads, so callers can use the result
  // without reloading.
  EXPECT_EQ(load_profile(db()).value(), *saved);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action = 'shop.update' AND entity = "
                  "'shop_profile' AND entity_id = '1'"),
            1);
  auto details = db().one<std::string>("SELECT details FROM audit_log").value().value();
  // "after" comes first and "activity" leads because the audit details sort their keys, unlike
  // to_json. The empty name under "before" shows that a shop without a row is audited as the empty
  // profile.
  EXPECT_TRUE(details.starts_with(R"({"after":{"activity":"","address":"","commercial_register":"",)"))
      << details;
  EXPECT_NE(details.find(R"("before":{"activity":"","address":"","commercial_register":"","mode":"simple","name":"")"),
            std::string::npos)
      << details;

  auto first_stamp = db().one<std::string>("SELECT updated_at FROM shop_profile").value().value();
  // Plants an old stamp so that the rewrite shows even if both saves fall within the same
  // millisecond.
  ASSERT_TRUE(db().exec("UPDATE shop_profile SET updated_at = '2000-01-01T00:00:00.000Z'"));
  ASSERT_TRUE(save_profile(db(), owner_, in));
  // The second save cleans to the same profile, so the log stays at one entry while updated_at is
  // still refreshed.
  EXPECT_EQ(count("SELECT count(*) FROM audit_log"), 1);
  auto second_stamp = db().one<std::string>("SELECT updated_at FROM shop_profile").value().value();
  EXPECT_NE(second_stamp, "2000-01-01T00:00:00.000Z");
  EXPECT_EQ(second_stamp.size(), first_stamp.size());
}

// Each letter takes two bytes in UTF-8. The 80 letters are 160 bytes and must pass; the 81st is
// refused.
TEST_F(ShopProfileTest, LengthsCountCharactersNotBytes) {
  ShopProfile p = valid();
  p.name.clear();
  for (int i = 0; i < 80; ++i) p.name += "ب";
  EXPECT_TRUE(save_profile(db(), owner_, p));
  p.name += "ب";
  EXPECT_EQ(errors_of(p), (std::vector<FieldError>{{"name", "اسم المحل طويل أوي. خليه 80 حرف أو أقل."}}));
}

// Each long text is one character over its limit and the rate one basis point over 100%, so the
// limits are tested at their edge. The blank name yields only the "required" message.
TEST_F(ShopProfileTest, EveryFieldErrorInTableOrder) {
  ShopProfile p;
  p.name = "   ";
  p.phone = "123";
  p.address = std::string(201, 'a');
  p.receipt_footer = std::string(301, 'a');
  p.tax_rate_bps = 10001;
  p.tax_enabled = true;
  p.activity = std::string(81, 'a');
  p.phone2 = "12.345.678";
  p.commercial_register = std::string(41, '1');
  p.mode = "expert";
  std::vector<FieldError> want{
      {"name", "اكتب اسم المحل. هيظهر على الإيصال."},
      {"phone", "رقم التليفون مش مكتوب صح. اكتبه أرقام بس، زي 01012345678."},
      {"address", "العنوان طويل أوي. خليه 200 حرف أو أقل."},
      {"receipt_footer", "آخر الإيصال طويل أوي. خليه 300 حرف أو أقل."},
      {"tax_rate_bps", "نسبة الضريبة لازم تكون بين 0% و 100%."},
      {"tax_enabled", "تفعيل الضريبة مش متاح في النسخة دي."},
      {"activity", "النشاط طويل أوي. خليه 80 حرف أو أقل."},
      {"phone2", "رقم التليفون مش مكتوب صح. اكتبه أرقام بس، زي 01012345678."},
      {"commercial_register", "رقم السجل التجاري طويل أوي."},
      {"mode", "اختار وضع البرنامج: بسيط أو متقدم."},
  };
  EXPECT_EQ(errors_of(p), want);
  // Ten errors and still no row: validation ends before anything is written.
  EXPECT_EQ(count("SELECT count(*) FROM shop_profile"), 0);

  ShopProfile two = valid();
  two.name = "";
  // The lower edge of the rate. Only the two bad fields are reported, and the valid ones between
  // them add nothing.
  two.tax_rate_bps = -1;
  auto e = errors_of(two);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].field, "name");
  EXPECT_EQ(e[1].field, "tax_rate_bps");
}

// Phones are optional, so empty text passes the phone check and is stored empty, while an empty
// mode is filled in.
TEST_F(ShopProfileTest, EmptyOptionalFieldsAndModeDefault) {
  ShopProfile p = valid();
  p.phone = "";
  p.mode = "";
  auto saved = save_profile(db(), owner_, p);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->mode, "simple");
  EXPECT_EQ(saved->phone, "");
  EXPECT_EQ(saved->phone2, "");
}

TEST_F(ShopProfileTest, NeedsManageSettings) {
  auto r = save_profile(db(), cashier_, valid());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::PermissionDenied));
  EXPECT_EQ(r.error().permission(), Permission::ManageSettings);
  // The override is keyed by user id and grants the right with 1. The next save passes with the
  // same Actor object, so the right is read from the database at each call and not carried in the
  // actor.
  ASSERT_TRUE(db().exec("INSERT INTO user_permission_overrides VALUES (?1, 'manage_settings', 1)",
                        cashier_.user_id));
  EXPECT_TRUE(save_profile(db(), cashier_, valid()));
}

TEST_F(ShopProfileTest, JsonFormKeepsFieldOrder) {
  EXPECT_EQ(to_json(valid()),
            R"({"name":"محل النور","phone":"01012345678","address":"","receipt_footer":"",)"
            R"("tax_enabled":false,"tax_rate_bps":0,"tax_registration_number":"","activity":"",)"
            R"("phone2":"","commercial_register":"","mode":"simple"})");
}

}  // namespace
}  // namespace tarvo::shop
