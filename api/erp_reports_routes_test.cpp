// The ERP's money reads over real HTTP: the cost-centre report with its
// date range and the sales-tax setup.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/time.h"
#include "core/books/ledger.h"
#include "testing/api_server.h"

namespace tarvo::api {
namespace erp_reports_routes_test {

using nlohmann::json;
using testing::ApiServer;
using testing::error_fields;
using testing::HttpAnswer;

// The parsed object has its keys sorted, so tests that check the order of keys compare the raw
// body instead.
json body_of(const HttpAnswer& a) { return json::parse(a.body); }

// Gives each test its own server with two signed-in users, and helpers that work on the database
// directly or over HTTP.
class ErpMoneyRoutes : public ::testing::Test {
 protected:
  ApiServer api;
  // Members are initialised in the order they are declared, so api has to stay above the two
  // tokens that are made through it.
  std::string owner = api.sign_in(api.add_user("صاحب المحل", true));
  std::string cashier = api.sign_in(api.add_user("منى", false), "تابلت");

  // Runs a callback on the database while holding its mutex and hands back the callback's result.
  // The callbacks in this fixture only use the Db they are given and send no request while the
  // lock is held.
  template <class F>
  auto locked(F&& f) {
    std::lock_guard l(api.state().db->mutex);
    return f(api.db());
  }
  void exec(const std::string& sql) {
    // A failed ASSERT leaves only the lambda, not the test that called exec. The failure is
    // recorded, but the steps after it still run.
    locked([&](Db& db) { ASSERT_TRUE(db.exec(sql)) << sql; });
  }
  // Takes several statements in one string, unlike exec, and adds the database's diagnostic to the
  // failure message.
  void script(const std::string& sql) {
    locked([&](Db& db) {
      auto st = db.exec_script(sql);
      ASSERT_TRUE(st) << tarvo::error::diagnostic(st.error()) << sql;
    });
  }
  // Also used to read a single stored setting as a number, not just for counting. A query without
  // a value gives -1.
  std::int64_t count(const std::string& sql) {
    return locked([&](Db& db) { return db.one<std::int64_t>(sql).value().value_or(-1); });
  }
  // Sends as the owner unless a token is passed by address. A null body is sent as empty text
  // rather than as the word null.
  HttpAnswer as(const std::string& method, const std::string& path, const json& body = nullptr,
                const std::string* token = nullptr) {
    return api.send_as(token ? *token : owner, method, path, body.is_null() ? "" : body.dump());
  }
  // Inserts a category without a tax rate of its own and returns its id. The name doubles as
  // name_key through the repeated ?1.
  std::int64_t category(const std::string& name) {
    return locked([&](Db& db) {
      EXPECT_TRUE(db.exec("INSERT INTO categories (name, name_key, created_at) VALUES (?1, ?1, "
                          "'2026-01-01T00:00:00.000Z')",
                          name));
      return db.last_insert_rowid();
    });
  }
};

// ---- Cost-centre report --------------------------------------------------------

TEST_F(ErpMoneyRoutes, TheReportRangeDefaultsToTheFiscalYearOfTo) {
  // The fiscal year is set to start in July, so the default start date differs from both the
  // calendar year and the month.
  exec("INSERT INTO settings (key, value) VALUES ('accounting.fiscal_start_month', '7')");
  const auto today = time::today();
  const std::string fy = time::format_date(ledger::fiscal_year_start(today, 7));
  // Missing, empty, impossible (30 February) and wrongly written dates are all treated as not
  // given. Each still answers 200 with the default range.
  for (const char* q : {"", "?from=&to=", "?from=2026-02-30", "?to=16/12/2026"}) {
    auto r = as("GET", std::string("/api/accounting/cost-centers/report") + q);
    ASSERT_EQ(r.status, 200) << q << r.body;
    EXPECT_EQ(body_of(r)["from"], fy) << q;
    EXPECT_EQ(body_of(r)["to"], time::format_date(today)) << q;
  }
  // 15 March 2026 falls before July, so its fiscal year began on 1 July 2025. The first day of
  // July already belongs to the new year, so there from and to are equal.
  auto fixed = body_of(as("GET", "/api/accounting/cost-centers/report?to=2026-03-15"));
  EXPECT_EQ(fixed["from"], "2025-07-01");
  auto july = body_of(as("GET", "/api/accounting/cost-centers/report?to=2026-07-01"));
  EXPECT_EQ(july["from"], "2026-07-01");
}

TEST_F(ErpMoneyRoutes, TheReportAnswersItsRecordInDeclaredOrder) {
  // The two expenses lie on either side of midnight in Cairo, which is two hours ahead of UTC in
  // March. 21:30 UTC is 23:30 on 31 March and counts; 22:10 UTC is 00:10 on 1 April and does not.
  // A report that used UTC days would total 12400 instead of 2500.
  exec("INSERT INTO expenses (at, category, amount, source, device, user_name, created_at) "
       "VALUES ('2026-03-31T21:30:00.000Z', 'نضافة', 2500, 'treasury', 'd', 'u', 'x'), "
       "('2026-03-31T22:10:00.000Z', 'نضافة', 9900, 'treasury', 'd', 'u', 'x')");
  auto r = as("GET", "/api/accounting/cost-centers/report?from=2026-03-01&to=2026-03-31");
  ASSERT_EQ(r.status, 200) << r.body;
  // The whole text is compared, which fixes the order of the keys as well as the values. The
  // expense was stored without a cost centre and is reported under the default one.
  EXPECT_EQ(r.body,
            R"({"from":"2026-03-01","to":"2026-03-31","rows":[{"center":{"id":1,"name":"المحل",)"
            R"("active":true,"is_default":true},"items":[{"kind":"expense","label":"نضافة",)"
            R"("amount":2500}],"total":2500}],"total":2500})");
  auto refused = as("GET", "/api/accounting/cost-centers/report", nullptr, &cashier);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(body_of(refused)["error"]["message"],
            "مش مسموح لك تعمل ده. اطلب من صاحب المحل يعمله أو يديك الصلاحية.");
  // Giving the same parameter twice is a bad request, while a single unreadable date falls back to
  // the default.
  EXPECT_EQ(as("GET", "/api/accounting/cost-centers/report?to=a&to=b").status, 400);
}

// ---- Sales tax ------------------------------------------------------------------

TEST_F(ErpMoneyRoutes, TheSetupBeforeAnySaveHasTheDefaultRateAndNoCategoryRates) {
  // The categories are inserted in the opposite order to their names, so the answer with id 2
  // first shows that the list is sorted by name and not by id.
  category("مكياج");
  category("أدوية");
  auto r = as("GET", "/api/tax");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            R"({"enabled":false,"registration_number":"","default_rate_bps":1400,"categories":[)"
            R"({"id":2,"name":"أدوية","rate_bps":null},{"id":1,"name":"مكياج","rate_bps":null}]})");
  EXPECT_EQ(as("GET", "/api/tax", nullptr, &cashier).status, 403);
}

// Covers the four things a save can mean for a category: set a rate, clear it, leave it alone, or
// name one that does not exist.
TEST_F(ErpMoneyRoutes, SavingStoresTheRatesInOneGoWithOneAuditEntry) {
  const auto a = category("أدوية");
  const auto b = category("مكياج");
  const auto c = category("عطور");
  // Two categories begin at 500. One will be cleared by a blank rate, and the other is not
  // mentioned in the request and must keep its value.
  exec("UPDATE categories SET tax_rate_bps = 500 WHERE id IN (" + std::to_string(b) + ", " +
       std::to_string(c) + ")");
  // The default rate has spaces around it and Arabic digits; it reads as 7.5 percent, stored as
  // 750 basis points. A rate of "0" is a real rate of zero, while a blank one removes the
  // category's own rate. The unknown id 999 comes without a rate and does not make the save fail.
  auto r = as("PUT", "/api/tax",
              {{"default_rate", " ٧.٥ "},
               {"categories", json::array({{{"id", a}, {"rate", "0"}},
                                           {{"id", b}, {"rate", "  "}},
                                           {{"id", 999}}})}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json s = body_of(r);
  EXPECT_EQ(s["default_rate_bps"], 750);
  // The rows are in name order, so the untouched category c comes second and the cleared b last.
  EXPECT_EQ(s["categories"][0], json({{"id", a}, {"name", "أدوية"}, {"rate_bps", 0}}));
  EXPECT_EQ(s["categories"][1], json({{"id", c}, {"name", "عطور"}, {"rate_bps", 500}}));
  // Null means that the category has no rate of its own, which is different from the 0 of the
  // first row.
  EXPECT_EQ(s["categories"][2]["rate_bps"], nullptr);
  EXPECT_EQ(count("SELECT value FROM settings WHERE key = 'tax.default_rate_bps'"), 750);
  // The details are matched as exact text, so the one entry for this save holds the new default
  // rate and nothing about the categories.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'tax.setup' AND entity = "
                  "'settings' AND entity_id = 'tax' AND details = '{\"default_rate_bps\":750}'"),
            1);
}

TEST_F(ErpMoneyRoutes, EveryRateProblemIsReportedAndNothingIsSaved) {
  const auto a = category("أدوية");
  // Rates are percentages with at most two decimals, turned into basis points: "7.5" gives 750 and
  // "0.05" gives 5. A digit may be missing on one side of the point but not on both, so ".5" and
  // "5." pass and "." fails. Signs, a comma and a percent sign are refused, as is anything above
  // 100.
  struct Case {
    const char* text;
    std::int64_t bps;  // -1: refused
  } cases[] = {{"14", 1400}, {"7.5", 750},  {"0.05", 5},   {"100", 10000}, {"100.00", 10000},
               {".5", 50},   {"5.", 500},   {"", -1},      {"  ", -1},     {".", -1},
               {"-1", -1},   {"+5", -1},    {"100.01", -1}, {"101", -1},   {"1.234", -1},
               {"7,5", -1},  {"14%", -1},   {"abc", -1}};
  for (const auto& k : cases) {
    auto r = as("PUT", "/api/tax", {{"default_rate", k.text}});
    if (k.bps < 0) {
      EXPECT_EQ(error_fields(r),
                (std::vector<std::string>{"default_rate: اكتب النسبة من 0 لـ 100 (مثلًا 14)."}))
          << k.text;
    } else {
      ASSERT_EQ(r.status, 200) << k.text << r.body;
      EXPECT_EQ(body_of(r)["default_rate_bps"], k.bps) << k.text;
    }
  }
  // Counted after the table has run, because its accepted rates were real saves. The last of them
  // was "5.", which explains the 500 expected further down.
  const auto audited = count("SELECT COUNT(*) FROM audit_log");
  // The same category is sent twice with bad rates. Errors are named by place in the list and not
  // by id, so both are reported, together with the one for the default rate.
  auto r = as("PUT", "/api/tax",
              {{"default_rate", "x"},
               {"categories", json::array({{{"id", a}, {"rate", "x"}}, {{"id", a}, {"rate", "200"}}})}});
  const std::string msg = "اكتب النسبة من 0 لـ 100، أو سيبها فاضية للنسبة الأساسية.";
  EXPECT_EQ(error_fields(r), (std::vector<std::string>{
                                 "default_rate: اكتب النسبة من 0 لـ 100 (مثلًا 14).",
                                 "categories.0.rate: " + msg, "categories.1.rate: " + msg}));
  // Neither the audit log nor the stored rate may change when a field is refused.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), audited);
  EXPECT_EQ(count("SELECT value FROM settings WHERE key = 'tax.default_rate_bps'"), 500);

  // The reader refuses numbers, nulls and elements without an id.
  for (const json& body : {json{{"default_rate", 14}}, json{{"default_rate", nullptr}},
                           json{{"default_rate", "14"}, {"categories", json::array({{{"rate", "1"}}})}},
                           json{{"default_rate", "14"},
                                {"categories", json::array({{{"id", a}, {"rate", 1}}})}}}) {
    // Wrong types are refused with 422 while the body is read, before the rate texts are judged.
    EXPECT_EQ(as("PUT", "/api/tax", body).status, 422) << body.dump();
  }
  // A cashier is refused before the fields are looked at.
  EXPECT_EQ(as("PUT", "/api/tax", {{"default_rate", "x"}}, &cashier).status, 403);
}

// Stores raw values past the API and reads them back through it, to show what the reader makes of
// a setting that the save would not have written.
TEST_F(ErpMoneyRoutes, AStoredDefaultOutsideItsRangeOrUnreadableReadsAs1400) {
  // A leading plus is accepted here, though not in the request. Spaces are not trimmed, so " 500"
  // counts as unreadable. 10000 is the last valid value and 10001 falls back to 1400, as does a
  // number too long for 64 bits.
  struct Case {
    const char* stored;
    std::int64_t bps;
  } cases[] = {{"+500", 500}, {"0", 0},        {"10000", 10000}, {"-10000", 1400},
               {"10001", 1400}, {"abc", 1400}, {"", 1400},       {" 500", 1400},
               {"-", 1400},     {"+-5", 1400}, {"99999999999999999999", 1400}};
  for (const auto& k : cases) {
    locked([&](Db& db) {
      // The first round inserts the setting and the later rounds replace it, so one statement
      // serves the whole table.
      ASSERT_TRUE(db.exec("INSERT INTO settings (key, value) VALUES ('tax.default_rate_bps', ?1) "
                          "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                          std::string(k.stored)));
    });
    EXPECT_EQ(body_of(as("GET", "/api/tax"))["default_rate_bps"], k.bps) << k.stored;
  }
}

// ---- Cash flow -------------------------------------------------------------------

TEST_F(ErpMoneyRoutes, TheCashFlowSyncsTheBooksAndAnswersItsRecordInDeclaredOrder) {
  // The capital move needs a partner to belong to, so one is created first and its id is passed
  // on.
  auto partner = as("POST", "/api/treasury/partners", {{"name", "علي"}, {"share", "100"}});
  ASSERT_EQ(partner.status, 200) << partner.body;
  ASSERT_EQ(as("POST", "/api/treasury/moves",
               {{"kind", "capital_cash"}, {"amount", "1000"}, {"partner_id", body_of(partner)["id"]},
                {"date", "2026-03-10"}})
                .status,
            200);
  ASSERT_EQ(as("POST", "/api/expenses", {{"amount", "150"}, {"category", "إيجار"},
                                          {"source", "treasury"}, {"date", "2026-03-11"}})
                .status,
            200);
  // Saving the move and the expense has posted nothing to the journal yet. The two automatic
  // entries counted below appear only once the statement is requested, so this GET also writes.
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_entries"), 0);
  auto r = as("GET", "/api/accounting/cash-flow?from=2026-03-01&to=2026-03-31");
  ASSERT_EQ(r.status, 200) << r.body;
  // 1000 pounds of capital less 150 of expense is 100000 - 15000 = 85000, both as net change and
  // as closing. A section without movements is still listed, with no lines and a total of 0.
  EXPECT_EQ(r.body,
            R"({"from":"2026-03-01","to":"2026-03-31","opening":0,"sections":[)"
            R"({"key":"operating","lines":[{"label":"مصروفات","amount":-15000}],"total":-15000},)"
            R"({"key":"investing","lines":[],"total":0},)"
            R"({"key":"financing","lines":[{"label":"رأس مال من الشركا","amount":100000}],)"
            R"("total":100000}],"net_change":85000,"closing":85000})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_entries WHERE kind = 'auto'"), 2);

  // A range that starts after the movements opens with the earlier closing of 85000. With nothing
  // inside it, opening and closing are equal.
  auto later = body_of(as("GET", "/api/accounting/cash-flow?from=2026-04-01"));
  EXPECT_EQ(later["from"], "2026-04-01");
  EXPECT_EQ(later["to"], time::format_date(time::today()));
  EXPECT_EQ(later["opening"], 85000);
  EXPECT_EQ(later["closing"], 85000);
  EXPECT_EQ(later["net_change"], 0);

  auto refused = as("GET", "/api/accounting/cash-flow", nullptr, &cashier);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(body_of(refused)["error"]["message"],
            "مش مسموح لك تعمل ده. اطلب من صاحب المحل يعمله أو يديك الصلاحية.");
  // A repeated parameter is a bad request here too, as in the cost-centre report.
  EXPECT_EQ(as("GET", "/api/accounting/cash-flow?from=a&from=b").status, 400);
}

// ---- Tax estimate ------------------------------------------------------------------

TEST_F(ErpMoneyRoutes, TheEstimateHoldsEachCategorysTaxOnTheBusinessDayBasis) {
  const auto perfume = category("عطور");
  const auto exempt = category("أدوية");
  // A rate of 0 exempts this category. The perfume category keeps no rate of its own and so falls
  // under the default of 1400.
  exec("UPDATE categories SET tax_rate_bps = 0 WHERE id = " + std::to_string(exempt));
  // The third product has no category, which gives the report its row for uncategorised sales.
  script("INSERT INTO products (id, name, category_id, created_at, updated_at) VALUES "
       "(1, 'عطر', " + std::to_string(perfume) + ", 'x', 'x'), "
       "(2, 'دوا', " + std::to_string(exempt) + ", 'x', 'x'), (3, 'مشط', NULL, 'x', 'x');"
       "INSERT INTO variants (id, product_id, sku, cost_piasters, price_piasters, created_at, "
       "updated_at) VALUES (1, 1, 'a', 0, 0, 'x', 'x'), (2, 2, 'b', 0, 0, 'x', 'x'), "
       "(3, 3, 'c', 0, 0, 'x', 'x');"
       // Opened 23:30 Cairo on 2026-03-31: in March whenever its sales end.
       "INSERT INTO shifts (id, device, opened_at, opened_by, opening_float) "
       "VALUES (1, 'd', '2026-03-31T21:30:00.000Z', 'x', 0);");
  // Serves as invoice id and number and makes the uuid unique, so it has to grow before each
  // insert.
  int n = 0;
  // Each tuple is a variant, a kind and a net amount. The return is stored with a positive amount,
  // and only its kind makes it count as negative.
  for (auto [variant, kind, net] : std::vector<std::tuple<int, std::string, int>>{
           {1, "sale", 11400}, {1, "sale", 50}, {2, "sale", 90000}, {3, "return", 11400}}) {
    ++n;
    // Every invoice is completed on 1 April but belongs to the shift opened on 31 March.
    script("INSERT INTO invoices (id, uuid, number, kind, status, device, shift_id, created_at, "
         "created_by_name, completed_at, total) VALUES (" + std::to_string(n) + ", 'u" +
         std::to_string(n) + "', " + std::to_string(n) + ", '" + kind +
         "', 'completed', 'd', 1, 'x', 'x', '2026-04-01T09:00:00.000Z', " + std::to_string(net) +
         ");"
         "INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, description, "
         "qty, unit_price, list_price, net_total, cost_total) VALUES (" + std::to_string(n) +
         ", 1, " + std::to_string(variant) + ", 'c', 'd', 1, 0, 0, " + std::to_string(net) +
         ", 0)");
  }
  auto r = as("GET", "/api/tax/estimate?from=2026-03-01&to=2026-03-31");
  ASSERT_EQ(r.status, 200) << r.body;
  // Prices include the tax, so at 14 percent the tax is amount x 14 / 114. For perfume that is
  // 11450 x 14 / 114, or 1406 after rounding. The return of 11400 gives -1400, and the exempt
  // sales add nothing, which leaves 6 in total.
  EXPECT_EQ(r.body,
            R"({"from":"2026-03-01","to":"2026-03-31","rows":[)"
            R"({"category":"أدوية","net_sales":90000,"rate_bps":0,"tax":0},)"
            R"({"category":"عطور","net_sales":11450,"rate_bps":1400,"tax":1406},)"
            R"({"category":"من غير فئة","net_sales":-11400,"rate_bps":1400,"tax":-1400}],)"
            R"("net_sales":90050,"tax":6})");
  // April is empty although the sales were completed on its first day, because the day of the
  // shift decides.
  EXPECT_EQ(body_of(as("GET", "/api/tax/estimate?from=2026-04-01&to=2026-04-30"))["rows"],
            json::array());

  // Set this late because the requests above name both dates. From here on a missing from date
  // depends on the fiscal year.
  exec("INSERT INTO settings (key, value) VALUES ('accounting.fiscal_start_month', '7')");
  auto defaulted = body_of(as("GET", "/api/tax/estimate?to=2026-03-15"));
  EXPECT_EQ(defaulted["from"], "2025-07-01");
  EXPECT_EQ(defaulted["to"], "2026-03-15");
  auto refused = as("GET", "/api/tax/estimate", nullptr, &cashier);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(body_of(refused)["error"]["code"], "permission_denied");
}

}  // namespace
}  // namespace tarvo::api
