// The report and reorder routes over real HTTP.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <optional>

#include "api/reports_json.h"
#include "core/base/time.h"
#include "core/reports/grouped.h"
#include "core/store/till_first.h"
#include "core/store/wal_writes.h"
#include "testing/api_server.h"
#include "testing/cache_drop.h"
#include "testing/slow_disk.h"
#include "testing/till_data.h"
#include "testing/xlsx_reader.h"

namespace tarvo::api {
namespace reports_routes_test {

using json = nlohmann::ordered_json;
using testing::ApiServer;
using testing::HttpAnswer;

// Start of the plain-text body the strict reader answers with; the exact cases below add the
// field's own message to it.
constexpr const char* kQuery = "Failed to deserialize query string: ";

// The alias is ordered_json, which keeps keys as they came in the body, so comparing this list
// pins the order of an answer's fields as well as their names.
std::vector<std::string> keys_of(const json& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

// Each test gets a new fixture, and with it a new server and database, so counts start from
// nothing. What one test inserts or records is not there for the next.
class ReportRoutes : public ::testing::Test {
 protected:
  ApiServer api;
  std::string owner;
  std::string cashier;
  std::int64_t cashier_id = 0;
  std::string today = time::format_date(time::today());

  // The cashier's id is kept beside the token because a permission override is written for a user
  // id, not for a session.
  void SetUp() override {
    owner = api.sign_in(api.add_user("صاحب المحل", true));
    cashier_id = api.add_user("منى", false);
    cashier = api.sign_in(cashier_id);
  }
  // Takes the mutex the handlers run under and lets it go on return, so no test holds it while it
  // waits for an HTTP answer. A failed ASSERT here leaves only this helper: the test is marked
  // failed but carries on.
  void sql(const std::string& text) {
    std::lock_guard l(api.state().db->mutex);
    auto st = api.db().exec_script(text);
    ASSERT_TRUE(st) << tarvo::error::diagnostic(st.error());
  }
  // A query that gives no value becomes -1, which no count(*) can equal, so an expectation on a
  // count fails instead of passing by chance.
  std::int64_t scalar(const std::string& query) {
    std::lock_guard l(api.state().db->mutex);
    return api.db().one<std::int64_t>(query).value().value_or(-1);
  }
  // An empty token means the owner. A request with no session at all therefore has to go through
  // api.send.
  HttpAnswer get(const std::string& path, const std::string& token = "") {
    return api.send_as(token.empty() ? owner : token, "GET", path);
  }
  // A sale of today in a drawer opened now.
  void sale_now(std::int64_t total, std::int64_t cost) {
    // One timestamp serves the opening and the sale. last_insert_rowid() is the id of the shift
    // inserted just before. The invoice has no lines, so reports that count lines or quantities
    // see nothing, while totals and cost come from the invoice itself. The uuid and number are the
    // same in each call, so a test that calls this in a loop clears the tables between rounds.
    const std::string now = time::now_rfc3339();
    sql("INSERT INTO shifts (device, opened_at, opened_by, opening_float) VALUES ('d', '" + now +
        "', 'x', 0);"
        "INSERT INTO invoices (uuid, number, kind, status, device, shift_id, created_at, "
        "created_by_name, completed_at, total, cost_total) VALUES ('u1', 1, 'sale', 'completed', "
        "'d', last_insert_rowid(), '" + now + "', 'منى', '" + now + "', " + std::to_string(total) +
        ", " + std::to_string(cost) + ");");
  }
};

TEST_F(ReportRoutes, SalesReportOfTodayByDefault) {
  sale_now(1000, 600);
  auto a = get("/api/reports/sales");
  ASSERT_EQ(a.status, 200) << a.body;
  json r = json::parse(a.body);
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"period", "totals", "days", "by_method",
                                                  "credit_sales", "by_cashier", "unconfirmed",
                                                  "expenses", "payroll", "fixed_assets",
                                                  "net_profit"}));
  // With no dates and no basis in the query, the period is today to today on the business day.
  EXPECT_EQ(r["period"], (json{{"from", today}, {"to", today}, {"basis", "business_day"}}));
  EXPECT_EQ(keys_of(r["totals"]),
            (std::vector<std::string>{"sales_count", "sales_total", "discount_total",
                                      "returns_count", "returns_total", "net_sales", "cost",
                                      "gross_profit", "margin_bps"}));
  // Basis points of net sales: (1000 - 600) / 1000 = 0.4, which is 4000. With no expenses or
  // payroll entered, the same 400 is also the net profit checked below.
  EXPECT_EQ(r["totals"]["margin_bps"], 4000);
  EXPECT_EQ(r["days"][0]["date"], today);
  EXPECT_EQ(r["by_cashier"][0]["name"], "منى");
  // The sale has a total but no lines, so the cashier is listed with zero pieces.
  EXPECT_EQ(r["by_cashier"][0]["qty"], 0);
  EXPECT_EQ(r["net_profit"], 400);

  auto warning = get("/api/reports/cost-warning?basis=calendar");
  ASSERT_EQ(warning.status, 200);
  EXPECT_EQ(warning.body, R"({"lines":0,"qty":0,"net_sales":0})");
  // %2B is an encoded plus sign, so the limit arrives as "+5" and is accepted as a number. A bare
  // + in a query would be read as a space.
  auto grouped = get("/api/reports/grouped?by=item&sort=qty&limit=%2B5");
  ASSERT_EQ(grouped.status, 200) << grouped.body;
  EXPECT_EQ(grouped.body, "[]");
}

// The first group compares the whole body, for a missing and a repeated field. The second checks
// only the opening words, so the exact wording for a bad value is left free.
TEST_F(ReportRoutes, QueriesThatDoNotFitAnswerPlainText400) {
  struct Case {
    std::string path;
    std::string body;
  };
  for (const auto& c : std::vector<Case>{
           {"/api/reports/grouped", std::string(kQuery) + "missing field `by`"},
           {"/api/reports/sales?from=2026-01-01&from=2026-01-02",
            std::string(kQuery) + "duplicate field `from`"},
           {"/api/reports/table", std::string(kQuery) + "missing field `kind`"},
       }) {
    auto a = get(c.path);
    EXPECT_EQ(a.status, 400) << c.path;
    EXPECT_EQ(a.body, c.body) << c.path;
    EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8") << c.path;
  }
  // Each path has one thing that does not fit: a value in the wrong letter case, an empty value, a
  // negative or fractional number, an unknown sort, or a repeated key. The kind is spelled
  // dead_stock in a query although the route's own path has dead-stock.
  for (const std::string path :
       {"/api/reports/sales?basis=Calendar", "/api/reports/sales?basis=",
        "/api/reports/grouped?by=item&limit=-1", "/api/reports/grouped?by=item&sort=cost",
        "/api/reports/table?kind=dead-stock", "/api/reports/table?kind=Sales",
        "/api/reports/table?kind=valuation&days=", "/api/reports/dead-stock?days=1.5",
        "/api/reorder?cover=-1", "/api/reports/dashboard?range=a&range=b"}) {
    auto a = get(path);
    EXPECT_EQ(a.status, 400) << path;
    EXPECT_TRUE(a.body.starts_with("Failed to deserialize query string")) << path << a.body;
  }
  // The session comes first: no session with a bad query is 401.
  EXPECT_EQ(api.send("GET", "/api/reports/grouped").status, 401);
}

TEST_F(ReportRoutes, PermissionBeforeThePeriodAndValidationOfDates) {
  // Even with view_reports granted the cashier is refused on each of these routes, so that
  // permission alone does not open them. The sales path also has an unreadable date, and its 403
  // instead of 422 shows that permission is checked before the period.
  sql("INSERT INTO user_permission_overrides (user_id, permission, granted) VALUES (" +
      std::to_string(cashier_id) + ", 'view_reports', 1)");
  for (const std::string path : {"/api/reports/dashboard", "/api/reports/sales?from=x",
                                 "/api/reports/cost-warning", "/api/reports/grouped?by=brand",
                                 "/api/reports/valuation", "/api/reports/table?kind=sales"}) {
    auto a = get(path, cashier);
    EXPECT_EQ(a.status, 403) << path;
    EXPECT_EQ(json::parse(a.body)["error"]["code"], "permission_denied") << path;
  }
  // Both dates are wrong, and one answer names both fields instead of stopping at the first.
  auto bad = get("/api/reports/sales?from=05/01/2024&to=x");
  ASSERT_EQ(bad.status, 422);
  EXPECT_EQ(testing::error_fields(bad),
            (std::vector<std::string>{"from: التاريخ مش مفهوم. اختاره من النتيجة.",
                                      "to: التاريخ مش مفهوم. اختاره من النتيجة."}));
  // From 2021-01-01 to 2024-01-03 is 1,098 days with both ends counted, which is 3 x 366, and is
  // accepted below. Ending one day later makes 1,099 and is refused, with the error placed on the
  // from field.
  auto span = get("/api/reports/grouped?by=category&from=2021-01-01&to=2024-01-04");
  ASSERT_EQ(span.status, 422);
  EXPECT_EQ(testing::error_fields(span),
            (std::vector<std::string>{"from: الفترة طويلة أوي. اختار 3 سنين بالكتير."}));
  EXPECT_EQ(get("/api/reports/grouped?by=category&from=2021-01-01&to=2024-01-03").status, 200);
  // The refused table request above must leave no audit entry.
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_log WHERE action = 'report.exported'"), 0);
}

TEST_F(ReportRoutes, StandingReportsAndTheDashboard) {
  // These reports are read before any sale exists, so whole bodies can be compared as text, key
  // order included. The answer gives the days actually used: 3 is raised to the minimum of 7 here,
  // and 0 to 1 for the expiring report.
  auto dead = get("/api/reports/dead-stock?days=3");
  ASSERT_EQ(dead.status, 200);
  EXPECT_EQ(dead.body, R"({"days":7,"rows":[],"count":0,"qty":0,"value":0})");
  auto expiring = get("/api/reports/expiring?days=0");
  ASSERT_EQ(expiring.status, 200);
  EXPECT_EQ(expiring.body,
            R"({"days":1,"expired_qty":0,"expired_value":0,"expiring_qty":0,"expiring_value":0,"rows":[]})");
  // Valuation takes no period, so an unreadable from is ignored instead of answering 422.
  auto valuation = get("/api/reports/valuation?from=x");
  ASSERT_EQ(valuation.status, 200);
  EXPECT_EQ(valuation.body,
            R"({"qty":0,"value":0,"retail_value":0,"by_category":[],"negative_items":0,"negative_qty":0})");
  auto debts = get("/api/reports/debts");
  ASSERT_EQ(debts.status, 200);
  EXPECT_EQ(debts.body,
            R"({"customers_count":0,"customers_total":0,"aging":{"current":0,"days_31_60":0,"over_60":0},"customers":[],"suppliers_count":0,"suppliers_total":0,"suppliers":[]})");

  sale_now(1000, 600);
  // A range the dashboard does not know, here because of its capital letter, falls back to today
  // with a 200. The basis, sort and kind values of the other reports answer 400 in that case.
  auto d = get("/api/reports/dashboard?range=Week");
  ASSERT_EQ(d.status, 200) << d.body;
  json r = json::parse(d.body);
  EXPECT_EQ(keys_of(r),
            (std::vector<std::string>{
                "today", "today_totals", "today_expenses", "net_profit", "open_drawers",
                "expected_cash", "expiring_days", "expiring_value", "expired_value", "low_stock",
                "customers_owe", "customers_owing", "suppliers_owed", "today_unconfirmed",
                "pending_receipts", "cost_missing_items", "price_reviews", "treasury",
                "stock_value", "range", "period_from", "period_to", "period_totals",
                "period_expenses", "period_net_profit", "new_customers_today", "open_invoices",
                "held_invoices", "backup"}));
  EXPECT_EQ(r["range"], "today");
  EXPECT_EQ(r["period_from"], today);
  EXPECT_EQ(r["today_totals"]["net_sales"], 1000);
  EXPECT_EQ(keys_of(r["open_drawers"][0]),
            (std::vector<std::string>{"shift_id", "device", "opened_at", "expected_cash"}));
  EXPECT_EQ(keys_of(r["backup"]).front(), "local");
}

// While the tills' working set comes in after a start on a slow disk, the
// owner's reports read the disk after the tills: with a till's request in
// flight a report's cold reads wait for its answer. The till's own reads
// (its name search) do not, nor a report's once the set is in.
TEST_F(ReportRoutes, AfterAStartAReportsColdReadsWaitForTheTillRequestInFlight) {
  // waits is the expected outcome; the other two fields set up the case.
  struct Case {
    const char* path;
    bool set_coming_in;
    bool waits;
  };
  // The second case changes only the flag and the third only the path, so together they show that
  // both a report and a set still coming in are needed for a wait.
  for (const Case& c : {Case{"/api/reports/dashboard", true, true}, Case{"/api/reports/dashboard", false, false},
                        Case{"/api/products?q=%D9%83", true, false}}) {
    SCOPED_TRACE(std::string(c.path) + (c.set_coming_in ? ", the set coming in" : ", the set in"));
    // A write the readers' own caches see, then every page out of the
    // system's cache: the read reaches the disk.
    sale_now(1000, 600);
    // Moves what the write-ahead log holds into the database file and empties the log, so that
    // dropping the cached pages next leaves the sale to be read from disk.
    sql("PRAGMA wal_checkpoint(TRUNCATE);");
    ASSERT_TRUE(testing::drop_cache_once(testing::database_files(api.state().db->path)));
    db::note_read_from_disk();  // the disk is slow
    db::read_till_parts(c.set_coming_in);
    testing::SlowDisk disk;
    // An hour is far longer than the two-minute limits below, so a waiting report cannot go on
    // because its own time ran out. Only the end of the till's request releases it.
    db::set_give_way_at_most_for_tests(std::chrono::hours(1));
    // Held in an optional so that the request can be ended at a chosen moment by reset(), before
    // the scope closes.
    std::optional<db::TillRequest> till(std::in_place);
    // Taken before the request starts, so a later rise of the counter comes from this round.
    const std::int64_t waits = db::background_waits();
    // The request runs on its own thread because it may block until this one ends the till's
    // request.
    auto answer = std::async(std::launch::async, [&] { return get(c.path); });
    if (c.waits) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (db::background_waits() == waits && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_GT(db::background_waits(), waits);
      // A zero wait only asks whether the answer is there. It must still be outstanding, and no
      // background read may have reached the disk yet.
      EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
      EXPECT_EQ(disk.background_reads(), 0);
    } else {
      // The till's request is still in flight here, so an answer that comes now did not wait for
      // it.
      EXPECT_EQ(answer.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    }
    // Must come before answer.get(): a waiting report would otherwise hold this thread while the
    // till's request it waits for stays open.
    till.reset();
    const HttpAnswer a = answer.get();
    // These settings belong to the db namespace and not to the fixture, so they are put back by
    // hand before anything else is checked, or they would carry over into later rounds and tests.
    db::set_give_way_at_most_for_tests(db::kGiveWayAtMost);
    db::read_till_parts(false);
    db::forget_reads_from_disk();
    EXPECT_EQ(a.status, 200) << a.body;
    sql("DELETE FROM invoices; DELETE FROM shifts;");
  }
}

TEST_F(ReportRoutes, TableAndExportRecordOneEntryEachWithTheFileNames) {
  // The name looks like a spreadsheet formula on purpose, for the workbook check below. The credit
  // equals the total, so the whole 2500 is owed, and last_insert_rowid() ties the invoice to the
  // customer just inserted.
  sql("INSERT INTO customers (name, phone, created_at, updated_at) VALUES ('=1+1', '01000000001', "
      "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z');"
      "INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name, "
      "completed_at, total, credit_amount, customer_id) VALUES ('c1', 7, 'sale', 'completed', 'd', "
      "'2026-01-01T00:00:00.000Z', 'x', '2026-01-01T00:00:00.000Z', 2500, 2500, last_insert_rowid())");
  // The debts report has no period, so from=zz is not judged as a date; it fits the query as text
  // and the answer is 200.
  auto t = get("/api/reports/table?kind=customer_debts&days=5&from=zz");
  ASSERT_EQ(t.status, 200) << t.body;
  json table = json::parse(t.body);
  EXPECT_EQ(keys_of(table),
            (std::vector<std::string>{"title", "subtitle", "columns", "rows", "total", "notes"}));
  EXPECT_EQ(table["columns"][2], (json{{"label", "المبلغ"}, {"kind", "money"}}));
  EXPECT_EQ(table["rows"][0], (json{"=1+1", "01000000001", 2500}));
  // The total row has one cell for each column, with null where a sum makes no sense, such as the
  // phone. A report without a total, like items below, answers null for the whole row.
  EXPECT_EQ(table["total"], (json{"الإجمالي", nullptr, 2500}));
  auto items = get("/api/reports/table?kind=items");
  ASSERT_EQ(items.status, 200);
  EXPECT_TRUE(json::parse(items.body)["total"].is_null());
  // The table route records its format as pdf although it answers JSON. The entity id is the
  // report's own name, CustomerDebts, not the customer_debts of the query.
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_log WHERE action = 'report.exported' AND entity = "
                   "'report' AND entity_id = 'CustomerDebts' AND details = '{\"format\":\"pdf\"}'"),
            1);

  auto x = get("/api/reports/export?kind=customer_debts");
  ASSERT_EQ(x.status, 200) << x.body;
  EXPECT_EQ(x.header("content-type"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  // Two names go out: a plain ASCII one built from the entity id in lower case, and an Arabic one
  // for clients that read filename*.
  EXPECT_EQ(x.header("content-disposition"),
            "attachment; filename=\"tarvo-zemil-customerdebts-" + today +
                ".xlsx\"; filename*=UTF-8''تقرير-ديون-العملاء-" + today + ".xlsx");  // the client decodes it
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_log WHERE action = 'report.exported' AND "
                   "entity_id = 'CustomerDebts' AND details = '{\"format\":\"xlsx\"}'"),
            1);
  auto book = testing::read_xlsx(std::vector<std::uint8_t>(x.body.begin(), x.body.end()));
  ASSERT_TRUE(book) << "openpyxl must read the export";
  json s = json::parse(*book)["sheets"][0];
  // Rows count from zero, so the first customer is on the fifth row of the sheet. The cell must be
  // of string type "s", so a name starting with = stays text and is not calculated.
  EXPECT_EQ(s["rows"][4][0]["v"], "=1+1");
  EXPECT_EQ(s["rows"][4][0]["t"], "s");
  // The table gives money as the integer 2500, while the workbook holds 25, the same amount
  // divided by 100.
  EXPECT_DOUBLE_EQ(s["rows"][4][2]["f"].get<double>(), 25);

  auto dead = get("/api/reports/export?kind=dead_stock");
  ASSERT_EQ(dead.status, 200);
  EXPECT_TRUE(dead.header("content-disposition").find("tarvo-zemil-deadstock-") != std::string::npos);
  // This count has no filter on format, so it must run before the loop below, which exports
  // dead_stock a second time.
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_log WHERE entity_id = 'DeadStock'"), 1);

  // Each kind's workbook is named for its report, in both names.
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"sales", "المبيعات-والربح"},         {"cashiers", "المبيعات-حسب-الكاشير"},
      {"categories", "المبيعات-حسب-الفئة"}, {"brands", "المبيعات-حسب-الماركة"},
      {"items", "الأكتر-بيعا"},             {"dead_stock", "البضاعة-الراكدة"},
      {"expiring", "البضاعة-اللي-بتنتهي"},  {"valuation", "قيمة-المخزون"},
      {"customer_debts", "ديون-العملاء"},   {"supplier_debts", "فلوس-الموردين"}};
  // Only the end of the header is compared, since the ASCII name has its own checks above.
  for (const auto& [kind, title] : kinds) {
    SCOPED_TRACE(kind);
    auto r = get("/api/reports/export?kind=" + kind);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.header("content-disposition").ends_with("UTF-8''تقرير-" + title + "-" + today + ".xlsx"))
        << r.header("content-disposition");
  }
}

// Values that are numbers but too small are raised: days from 3 to 7, cover from 0 to 1. A
// negative cover is not raised but refused with 400, as the query test shows. Left out, they are
// 30 and 14.
TEST_F(ReportRoutes, ReorderRoutesBoundTheirValues) {
  auto r = get("/api/reorder?days=3&cover=0");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"days":7,"cover_days":1,"groups":[],"items":0})");
  auto d = get("/api/reorder");
  ASSERT_EQ(d.status, 200);
  EXPECT_EQ(json::parse(d.body)["days"], 30);
  EXPECT_EQ(json::parse(d.body)["cover_days"], 14);
  // A well-formed id with nothing behind it answers 404, while an id that is not a number answers
  // 400.
  auto none = api.send_as(owner, "POST", "/api/reorder/99/whatsapp");
  EXPECT_EQ(none.status, 404) << none.body;
  EXPECT_EQ(api.send_as(owner, "POST", "/api/reorder/x/whatsapp").status, 400);
  EXPECT_EQ(get("/api/reorder", cashier).status, 403);
}

// The grouped report of a generated shop file, its spans read side by
// side on the pool's readers, against the same read on the shared
// connection alone: the same bytes.
TEST(GroupedRoute, SpreadOverTheReadersItAnswersAsOneConnection) {
  ApiServer api;
  {
    std::lock_guard l(api.state().db->mutex);
    // 6,000 invoices 16,000 seconds apart cover 96,000,000 seconds, about 1,111 days, which gives
    // year-long periods enough sales to be worth splitting.
    const testing::TillDataSize size{.variants = 200, .invoices = 6000, .customers = 200,
                                     .seconds_apart = 16'000};
    ASSERT_TRUE(testing::fill_till_data(api.db(), size));
  }
  const std::string token = api.sign_in(1);
  // The direct call needs an actor of its own; it is the same user 1 the token was made for, so
  // both reads have the same rights.
  const Actor owner{1, "صاحب المحل", Role::Owner, "الجهاز الرئيسي"};
  struct Case {
    const char* from;
    const char* to;
  };
  std::size_t opened = 0;
  // The periods are a calendar year, twelve months from the first of a month, twelve months from
  // the middle of one, and 47 days across a new year, so spans start and end both on and off month
  // edges.
  for (const Case p : {Case{"2024-01-01", "2024-12-31"}, Case{"2024-03-01", "2025-02-28"},
                       Case{"2024-03-16", "2025-03-15"}, Case{"2024-11-20", "2025-01-05"}}) {
    for (const auto& [by, group] : {std::pair{"item", reports::SalesGroup::Item},
                                    std::pair{"category", reports::SalesGroup::Category}}) {
      for (const auto& [basis_text, basis] : {std::pair{"business_day", reports::ReportBasis::BusinessDay},
                                              std::pair{"calendar", reports::ReportBasis::Calendar}}) {
        // The limit is well above the 200 variants, so it cuts no item rows. No sort is sent, so
        // the bytes can match only if the route's default is the Revenue order used below.
        const std::string path = std::string("/api/reports/grouped?by=") + by + "&basis=" + basis_text +
                                 "&from=" + p.from + "&to=" + p.to + "&limit=1000";
        auto a = api.send_as(token, "GET", path);
        ASSERT_EQ(a.status, 200) << path << ": " << a.body;
        std::string alone;
        {
          std::lock_guard l(api.state().db->mutex);
          auto rows = reports::grouped_sales(
              api.db(), owner, {*time::parse_date(p.from), *time::parse_date(p.to), basis}, group,
              reports::GroupSort::Revenue, 1000);
          ASSERT_TRUE(rows) << path;
          // Without this, two empty lists would count as a match.
          ASSERT_FALSE(rows->empty()) << path;
          // The text must be made as the route makes it: compact, Arabic letters left unescaped,
          // and invalid UTF-8 replaced instead of throwing.
          alone = routes::serialize_group_rows(*rows).dump(-1, ' ', false, json::error_handler_t::replace);
        }
        EXPECT_EQ(a.body, alone) << path;
        // The read took the readers its past spans could keep busy, as many
        // as the pool had room for, and gave them back.
        const reports::ReportPeriod period{*time::parse_date(p.from), *time::parse_date(p.to), basis};
        // One reader for the request itself plus the spare ones, capped by the pool's size: 2
        // spare with room for them gives 3. The maximum is kept across rounds because readers
        // given back stay open, so a later, narrower read does not lower the idle count.
        opened = std::max(opened, 1 + std::min(db::ReaderPool::kIdle - 1,
                                               reports::grouped_spare_readers(group, period, time::now_rfc3339())));
        EXPECT_EQ(api.state().db->readers.idle(), opened) << path;
      }
    }
  }
  // More than two means that at least one read had two or more spare readers; otherwise the
  // comparisons would say nothing about spreading.
  EXPECT_GT(opened, 2u);  // some periods were spread
}

}  // namespace
}  // namespace tarvo::api
