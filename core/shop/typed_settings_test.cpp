/*
 * Exercises the shop's typed settings against a test database: loading with defaults, saving from
 * typed form text, field errors, permissions and audit rows. The fixture gives each test its own
 * shop with one owner and one cashier. A test saves through the typed functions, then compares the
 * returned value with the raw stored text, a second load and the audit log. Where a loader has to
 * meet odd text, the test writes the key directly with put, which skips the form checks.
 */
#include <gtest/gtest.h>

#include "core/base/permissions.h"
#include "core/shop/settings.h"
#include "testing/cash_fixtures.h"
#include "testing/shop.h"

namespace tarvo::settings {
namespace typed_settings_test {

using testing::Shop;

class TypedSettings : public ::testing::Test {
 protected:
  // Runs after shop_ has been constructed, so the database is ready for the two user rows that the
  // permission checks look up.
  void SetUp() override {
    owner_ = testing::add_owner(db(), "صاحب المحل");
    cashier_ = testing::add_cashier(db(), "منى");
  }
  // Writes the override row directly, with 1 as the granted flag. ASSERT_TRUE leaves just this
  // helper on failure: the test is marked failed but its body goes on.
  void grant(const Actor& a, std::string_view key) {
    ASSERT_TRUE(db().exec("INSERT INTO user_permission_overrides VALUES (?1, ?2, 1)", a.user_id, key));
  }
  Db& db() { return shop_.db(); }
  // A failed read and an absent key both give "<missing>", which keeps them apart from a key
  // stored as empty text. That matters for the credit limit, where empty text is a real value.
  std::string value(std::string_view key) {
    auto v = get(db(), key);
    return v && *v ? **v : "<missing>";
  }
  std::int64_t audits(std::string_view action) { return testing::audit_count(db(), action); }
  // Takes the newest row by id rather than by time, so rows written within the same second can't
  // be confused.
  std::string last_details() {
    return db().one<std::string>("SELECT details FROM audit_log ORDER BY id DESC LIMIT 1")
        .value()
        .value_or("");
  }
  // A form that passes validation and matches the defaults: "10" percent is the default 1000 basis
  // points. A test changes the fields it is about, and any error or audit row then comes from that
  // change.
  static SalesSettingsInput input(std::string percent = "10") {
    SalesSettingsInput in;
    in.cash_rounding = CashRounding::None;
    in.allow_negative_stock = true;
    in.cashier_max_discount_percent = std::move(percent);
    return in;
  }
  // Uses EXPECT because GoogleTest's ASSERT macros can't be used in a function that returns a
  // value. If the save succeeded after all, the empty list makes the caller's comparison fail
  // instead of reading an error that isn't there.
  std::vector<FieldError> field_errors(const Result<SalesSettings>& r) {
    EXPECT_FALSE(r);
    if (r) return {};
    EXPECT_TRUE(r.error().is(ErrorKind::Validation)) << error::diagnostic(r.error());
    return r.error().fields();
  }

  Shop shop_;
  Actor owner_, cashier_;
};

// Compares with a default-built struct and also with literals, so changing a default in the struct
// alone still fails here.
TEST_F(TypedSettings, FreshShopLoadsTheDefaults) {
  auto s = load_sales_settings(db());
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, SalesSettings{});
  EXPECT_EQ(s->cash_rounding, CashRounding::None);
  EXPECT_TRUE(s->allow_negative_stock);
  EXPECT_EQ(s->cashier_max_discount_bps, 1000);
  EXPECT_TRUE(s->blind_close);
  EXPECT_FALSE(s->drawer_handover);
  // Zero is a limit of nothing, not the absence of a limit; no limit would be nullopt.
  EXPECT_EQ(s->default_credit_limit, std::optional<std::int64_t>(0));
  EXPECT_EQ(s->owner_whatsapp, "");
  EXPECT_FALSE(s->show_profit_on_sale);
  EXPECT_EQ(expiry_alert_days(db()).value(), (std::vector<std::uint32_t>{90, 60, 30}));
  EXPECT_EQ(lock_after_minutes(db()).value(), 10);
}

// Each key falls back by itself: the five unreadable texts give their defaults while the "0" and
// "1" stored beside them are still honoured.
TEST_F(TypedSettings, UnreadableStoredValuesFallBack) {
  ASSERT_TRUE(put(db(), "sales.cash_rounding", "Quarter"));
  // Flags are stored as "0" or "1". Words such as "no" here and "true" below count as unreadable,
  // so the defaults true and false stand.
  ASSERT_TRUE(put(db(), "sales.allow_negative_stock", "no"));
  ASSERT_TRUE(put(db(), "sales.cashier_max_discount_bps", "x"));
  ASSERT_TRUE(put(db(), "sales.blind_close", "0"));
  ASSERT_TRUE(put(db(), "shifts.drawer_handover", "true"));
  ASSERT_TRUE(put(db(), "sales.show_profit_on_sale", "1"));
  ASSERT_TRUE(put(db(), "customers.default_credit_limit", "abc"));
  auto s = load_sales_settings(db()).value();
  EXPECT_EQ(s.cash_rounding, CashRounding::None);
  EXPECT_TRUE(s.allow_negative_stock);
  EXPECT_EQ(s.cashier_max_discount_bps, 1000);
  EXPECT_FALSE(s.blind_close);
  EXPECT_FALSE(s.drawer_handover);
  EXPECT_TRUE(s.show_profit_on_sale);
  EXPECT_EQ(s.default_credit_limit, std::optional<std::int64_t>(0));
  // Empty text is readable and means no limit, so it must not fall back to 0 as "abc" does.
  ASSERT_TRUE(put(db(), "customers.default_credit_limit", ""));
  EXPECT_EQ(load_sales_settings(db()).value().default_credit_limit, std::nullopt);
}

TEST_F(TypedSettings, SaveStoresEveryKeyAndAuditsTheChange) {
  // 12.5 percent becomes 1250 basis points, 100 to the percent.
  auto in = input("12.5");
  in.cash_rounding = CashRounding::Half;
  in.allow_negative_stock = false;
  in.blind_close = false;
  in.drawer_handover = true;
  in.default_credit_limit = "150.50";
  in.owner_whatsapp = "  010 1234 5678 ";
  in.show_profit_on_sale = true;
  auto saved = save_sales_settings(db(), owner_, in);
  ASSERT_TRUE(saved) << error::diagnostic(saved.error());
  EXPECT_EQ(saved->cashier_max_discount_bps, 1250);
  EXPECT_EQ(value("sales.cash_rounding"), "half");
  EXPECT_EQ(value("sales.allow_negative_stock"), "0");
  EXPECT_EQ(value("sales.cashier_max_discount_bps"), "1250");
  EXPECT_EQ(value("sales.blind_close"), "0");
  EXPECT_EQ(value("shifts.drawer_handover"), "1");
  EXPECT_EQ(value("shop.owner_whatsapp"), "010 1234 5678");  // as typed, not international
  EXPECT_EQ(value("sales.show_profit_on_sale"), "1");
  EXPECT_EQ(value("customers.default_credit_limit"), "15050");
  EXPECT_EQ(load_sales_settings(db()).value(), *saved);
  EXPECT_EQ(audits("settings.sales"), 1);
  // Pins the exact JSON, whose keys come in alphabetical order, which also puts "after" ahead of
  // "before". Renaming or adding a setting changes this text.
  EXPECT_EQ(last_details(),
            R"({"after":{"allow_negative_stock":false,"blind_close":false,"cash_rounding":"half",)"
            R"("cashier_max_discount_bps":1250,"default_credit_limit":15050,"drawer_handover":true,)"
            R"("owner_whatsapp":"010 1234 5678","show_profit_on_sale":true},)"
            R"("before":{"allow_negative_stock":true,"blind_close":true,"cash_rounding":"none",)"
            R"("cashier_max_discount_bps":1000,"default_credit_limit":0,"drawer_handover":false,)"
            R"("owner_whatsapp":"","show_profit_on_sale":false}})");
  // The same settings again: the keys are written, nothing is audited.
  ASSERT_TRUE(save_sales_settings(db(), owner_, in));
  EXPECT_EQ(audits("settings.sales"), 1);
}

// Follows each typed text to its stored form and back. " 1,000 " loses its spaces and thousands
// comma and is stored in hundredths as 100000, while empty text stays empty and loads as no limit.
TEST_F(TypedSettings, CreditLimitTexts) {
  struct Case { const char* typed; const char* stored; std::optional<std::int64_t> loaded; };
  for (auto c : {Case{"", "", std::nullopt}, Case{"0", "0", 0}, Case{"150.50", "15050", 15050},
                 Case{" 1,000 ", "100000", 100000}}) {
    auto in = input();
    in.default_credit_limit = c.typed;
    ASSERT_TRUE(save_sales_settings(db(), owner_, in)) << c.typed;
    EXPECT_EQ(value("customers.default_credit_limit"), c.stored);
    EXPECT_EQ(load_sales_settings(db()).value().default_credit_limit, c.loaded);
  }
}

TEST_F(TypedSettings, DiscountRateChecks) {
  // The upper bound is inclusive: 100 percent is 10000 basis points.
  EXPECT_EQ(save_sales_settings(db(), owner_, input("100")).value().cashier_max_discount_bps, 10000);
  // Arabic digits and the Arabic decimal mark read like 7.5, giving 750.
  EXPECT_EQ(save_sales_settings(db(), owner_, input("٧٫٥")).value().cashier_max_discount_bps, 750);
  // 100.01 is the smallest step above the range, 10001 basis points.
  for (const char* bad : {"100.01", "-1"})
    EXPECT_EQ(field_errors(save_sales_settings(db(), owner_, input(bad))),
              (std::vector<FieldError>{{"cashier_max_discount_percent", "النسبة لازم تكون بين 0% و 100%."}}))
        << bad;
  // 7.125 percent would be 712.5 basis points, so it is refused rather than rounded.
  EXPECT_EQ(field_errors(save_sales_settings(db(), owner_, input("7.125"))),
            (std::vector<FieldError>{{"cashier_max_discount_percent",
                                      "المبلغ فيه أكتر من رقمين بعد العلامة. القرش هو أصغر وحدة."}}));
}

// Validation goes through all the fields before giving up, and the errors come in a fixed order,
// which the index checks below rely on.
TEST_F(TypedSettings, EveryProblemIsReportedAndNothingStored) {
  auto in = input("abc");
  in.default_credit_limit = "-5";
  in.owner_whatsapp = "0101";
  auto errors = field_errors(save_sales_settings(db(), owner_, in));
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].field, "cashier_max_discount_percent");
  EXPECT_EQ(errors[1], (FieldError{"default_credit_limit", "حد الآجل ما ينفعش يكون بالسالب."}));
  EXPECT_EQ(errors[2], (FieldError{"owner_whatsapp", "رقم الواتساب مش مكتوب صح. اكتبه زي 01012345678."}));
  in = input();
  // One hundredth above a million; with the other fields valid, the size of the limit is the
  // single error.
  in.default_credit_limit = "1000000.01";
  EXPECT_EQ(field_errors(save_sales_settings(db(), owner_, in)),
            (std::vector<FieldError>{{"default_credit_limit", "حد الآجل كبير أوي. راجع الرقم."}}));
  // Neither of the two refused saves left a row behind, not even for the fields that were valid.
  EXPECT_EQ(value("sales.cashier_max_discount_bps"), "<missing>");
  EXPECT_EQ(audits("settings.sales"), 0);
}

TEST_F(TypedSettings, LandlineIsAcceptedAsWhatsappNumber) {
  auto in = input();
  in.owner_whatsapp = "02 2345 6789";
  ASSERT_TRUE(save_sales_settings(db(), owner_, in));
  EXPECT_EQ(value("shop.owner_whatsapp"), "02 2345 6789");
}

TEST_F(TypedSettings, PermissionsForSalesSettings) {
  // "bad" is no valid percentage either, yet the answer is PermissionDenied: the right is checked
  // before the fields.
  auto denied = save_sales_settings(db(), cashier_, input("bad"));
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().is(ErrorKind::PermissionDenied));
  EXPECT_EQ(denied.error().permission(), Permission::ManageSettings);

  grant(cashier_, "manage_settings");
  auto in = input("5");
  ASSERT_TRUE(save_sales_settings(db(), cashier_, in));  // credit limit stays 0
  // Going from 0 to no limit changes the credit limit, and that needs a second right on top of
  // manage_settings. The save above passed because its limit was the same as the current one.
  in.default_credit_limit = "";
  auto limit = save_sales_settings(db(), cashier_, in);
  ASSERT_FALSE(limit);
  EXPECT_TRUE(limit.error().is(ErrorKind::PermissionDenied));
  EXPECT_EQ(limit.error().permission(), Permission::SetCreditLimits);
  EXPECT_EQ(value("customers.default_credit_limit"), "0");
}

// The trigger makes each audit insert fail, so the settings and their audit row have to share one
// transaction. Both values differ from the defaults (20 against 10 percent, 5 against 10 minutes);
// an unchanged save would write no audit row and never reach the trigger.
TEST_F(TypedSettings, FailedAuditRollsTheSaveBack) {
  ASSERT_TRUE(db().exec_script(
      "CREATE TRIGGER refuse BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'full'); END;"));
  EXPECT_FALSE(save_sales_settings(db(), owner_, input("20")));
  EXPECT_EQ(value("sales.cashier_max_discount_bps"), "<missing>");
  EXPECT_FALSE(save_lock_after_minutes(db(), owner_, "5"));
  EXPECT_EQ(value("security.lock_after_minutes"), "<missing>");
}

// Unreadable parts are skipped and the rest keep their stored order; the default list returns when
// nothing is left. 4294967296 is one more than 32 bits hold and must be dropped, not wrapped to 0.
TEST_F(TypedSettings, ExpiryDaysAreReadLeniently) {
  struct Case { const char* stored; std::vector<std::uint32_t> want; };
  for (const auto& c : {Case{"abc", {90, 60, 30}}, Case{"", {90, 60, 30}},
                        Case{"30,x,90", {30, 90}}, Case{" 14 ,+7", {14, 7}},
                        Case{"4294967296,5", {5}}}) {
    ASSERT_TRUE(put(db(), "stock.expiry_alert_days", c.stored));
    EXPECT_EQ(expiry_alert_days(db()).value(), c.want) << c.stored;
  }
}

TEST_F(TypedSettings, ExpiryDaysSaveSortsAndChecks) {
  // The blank slot is skipped, the Arabic digits read as 90, and the result is sorted from longest
  // to shortest.
  auto saved = save_expiry_alert_days(db(), owner_, {{"30", "", "٩٠", "60"}});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (std::vector<std::uint32_t>{90, 60, 30}));
  EXPECT_EQ(value("stock.expiry_alert_days"), "90,60,30");
  EXPECT_EQ(audits("settings.stock"), 0);  // the same list as the default
  ASSERT_TRUE(save_expiry_alert_days(db(), owner_, {{"7"}}));
  EXPECT_EQ(last_details(), R"({"after":{"expiry_alert_days":[7]},"before":{"expiry_alert_days":[90,60,30]}})");

  // The number in a field name is the position in the typed list, blanks included: in {"", "1.5"}
  // the error is on entry 1. Too many entries is an error of the whole list, so it has no number
  // and comes after the errors of single entries.
  struct Case { std::vector<std::string> in; std::vector<FieldError> want; };
  const Case cases[] = {
      {{"30", "30"}, {{"expiry_alert_days.1", "الرقم ده مكرر. اكتب كل مدة مرة واحدة."}}},
      {{"0"}, {{"expiry_alert_days.0", "اكتب عدد أيام من 1 لـ 730."}}},
      {{"731"}, {{"expiry_alert_days.0", "اكتب عدد أيام من 1 لـ 730."}}},
      {{"", "1.5"}, {{"expiry_alert_days.1", "اكتب عدد أيام من 1 لـ 730."}}},
      {{}, {{"expiry_alert_days.0", "اكتب مدة تنبيه واحدة على الأقل، مثلًا 30 يوم."}}},
      {{" ", ""}, {{"expiry_alert_days.0", "اكتب مدة تنبيه واحدة على الأقل، مثلًا 30 يوم."}}},
      {{"1", "2", "3", "4", "5", "6"}, {{"expiry_alert_days", "خليها 5 مدد تنبيه بالكتير."}}},
      {{"1", "2", "3", "4", "5", "6", "x"},
       {{"expiry_alert_days.6", "اكتب عدد أيام من 1 لـ 730."},
        {"expiry_alert_days", "خليها 5 مدد تنبيه بالكتير."}}},
  };
  for (const auto& c : cases) {
    auto r = save_expiry_alert_days(db(), owner_, {c.in});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().fields(), c.want) << c.in.size();
  }
  // None of the refused lists replaced the last good one.
  EXPECT_EQ(value("stock.expiry_alert_days"), "7");
  EXPECT_FALSE(save_expiry_alert_days(db(), cashier_, {{"7"}}));
}

TEST_F(TypedSettings, LockMinutes) {
  // Both ends of the range are accepted, 0 meaning no lock, and Arabic digits with spaces around
  // them read as 5.
  for (auto [typed, want] : {std::pair{"0", 0}, std::pair{"240", 240}, std::pair{" ٥ ", 5}}) {
    auto r = save_lock_after_minutes(db(), owner_, typed);
    ASSERT_TRUE(r) << typed;
    EXPECT_EQ(*r, want);
    EXPECT_EQ(value("security.lock_after_minutes"), std::to_string(want));
  }
  // Each of the three saves changed the value, from the default 10 to 0, then 240, then 5, so each
  // left an audit row.
  EXPECT_EQ(audits("settings.lock"), 3);
  EXPECT_EQ(last_details(), R"({"after":5,"before":240})");
  // Blank text is refused like the others; it does not stand for 0.
  for (const char* bad : {"241", "-1", "", "abc", "1.5"}) {
    auto r = save_lock_after_minutes(db(), owner_, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().fields(),
              (std::vector<FieldError>{{"lock_after_minutes", "اكتب عدد الدقايق من 1 لـ 240 (أو 0 = من غير قفل)."}}));
  }
  // 5 is already stored, so the save succeeds without adding a fourth audit row.
  ASSERT_TRUE(save_lock_after_minutes(db(), owner_, "5"));
  EXPECT_EQ(audits("settings.lock"), 3);
  auto denied = save_lock_after_minutes(db(), cashier_, "5");
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().is(ErrorKind::PermissionDenied));
  ASSERT_TRUE(put(db(), "security.lock_after_minutes", "x"));
  EXPECT_EQ(lock_after_minutes(db()).value(), 10);
}

}  // namespace
}  // namespace tarvo::settings
