// The stock, stock-count and stock-settings routes over real HTTP.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/base/time.h"
#include "core/files/excel.h"
#include "core/store/lock_report.h"
#include "testing/api_server.h"
#include "testing/expect.h"
#include "testing/xlsb_writer.h"
#include "testing/xlsx_reader.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's runtime count of the bytes allocated and not freed
// (g++ ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace tarvo::api {
namespace stock_routes_test {

using nlohmann::json;
using testing::ApiServer;
using testing::HttpAnswer;

// Parsing throws on text that is not JSON, which ends the test as a failure, so call it only for
// answers that carry a JSON body.
json body_of(const HttpAnswer& a) { return json::parse(a.body); }
std::string message_of(const HttpAnswer& a) { return body_of(a)["error"]["message"]; }

// The shift goes through sys_days, which counts plain days, so month and year ends need no care.
// day(-10) is ten days ago and day(0) is today, in the same text form the batches are seeded with.
std::string day(int from_today) {
  return time::format_date(
      time::Date(std::chrono::sys_days(time::today()) + std::chrono::days(from_today)));
}

// Runs a server with two users, one with full rights and one without, and offers helpers to seed
// rows and send requests. googletest builds a new fixture for each test, so ids and stock don't
// carry over. The helpers that write or read SQL hold the database mutex, because the server's own
// threads use the same database.
class StockRoutes : public ::testing::Test {
 protected:
  ApiServer api;
  std::string owner;
  std::string cashier;
  // Kept beside the token because grant() writes its override by user id.
  std::int64_t cashier_id = 0;

  void SetUp() override {
    // The flag passed to add_user separates the two: the user added with true passes the rights
    // checks in these tests, the one added with false needs a grant.
    owner = api.sign_in(api.add_user("صاحب المحل", true));
    cashier_id = api.add_user("منى", false);
    cashier = api.sign_in(cashier_id);
  }

  void sql(const std::string& text) {
    std::lock_guard l(api.state().db->mutex);
    auto st = api.db().exec_script(text);
    // ASSERT returns from this helper only, not from the test that called it. The test goes on
    // after a failed statement, though it is reported as failed.
    ASSERT_TRUE(st) << tarvo::error::diagnostic(st.error());
  }
  std::int64_t scalar(const std::string& query) {
    std::lock_guard l(api.state().db->mutex);
    // A missing value becomes -1, so a check for 0 or for a positive number can't pass by accident
    // when the row isn't there.
    return api.db().one<std::int64_t>(query).value().value_or(-1);
  }
  // A product with one variant; its id.
  std::int64_t item(const std::string& name, const std::string& barcode,
                    std::optional<std::int64_t> category = std::nullopt, bool active = true) {
    std::lock_guard l(api.state().db->mutex);
    auto& db = api.db();
    // EXPECT and not ASSERT, since ASSERT needs a function that returns void and this one returns
    // an id.
    EXPECT_TRUE(db.exec("INSERT INTO products (name, category_id, created_at, updated_at) "
                        "VALUES (?1, ?2, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')",
                        name, category));
    // Read before the next insert, which would replace it with the variant's row id.
    std::int64_t product = db.last_insert_rowid();
    // Cost is 1000 and price 1500 for every item made here. The values expected in the tests below
    // are therefore the quantity times 1000.
    EXPECT_TRUE(db.exec("INSERT INTO variants (product_id, sku, barcode, cost_piasters, "
                        "price_piasters, active, price_cost_piasters, created_at, updated_at) "
                        "VALUES (?1, ?2, ?3, 1000, 1500, ?4, 1000, '2026-01-01T00:00:00.000Z', "
                        "'2026-01-01T00:00:00.000Z')",
                        product, "SKU-" + barcode, barcode, active));
    return db.last_insert_rowid();
  }
  std::int64_t batch(std::int64_t variant, std::int64_t qty, std::optional<std::string> expiry) {
    std::lock_guard l(api.state().db->mutex);
    auto& db = api.db();
    // ?2 fills both quantity columns, so the batch starts out untouched, with as much remaining as
    // was received.
    EXPECT_TRUE(db.exec("INSERT INTO batches (variant_id, qty_received, qty_remaining, "
                        "cost_piasters, expiry_date, received_at, source) VALUES (?1, ?2, ?2, "
                        "1000, ?3, '2026-01-01T00:00:00.000Z', 'receive')",
                        variant, qty, expiry));
    std::int64_t id = db.last_insert_rowid();
    // The variant keeps its own total, which a plain insert into batches doesn't move. Without
    // this update the total would disagree with the sum of the batches.
    EXPECT_TRUE(db.exec("UPDATE variants SET on_hand = on_hand + ?2 WHERE id = ?1", variant, qty));
    return id;
  }
  void grant(const std::string& permission) {
    // The override takes effect on the next request with the token already in hand; the user
    // doesn't have to sign in again.
    sql("INSERT INTO user_permission_overrides (user_id, permission, granted) VALUES (" +
        std::to_string(cashier_id) + ", '" + permission + "', 1)");
  }
  HttpAnswer as(const std::string& token, const std::string& method, const std::string& path,
                const std::string& body = "") {
    return api.send_as(token, method, path, body);
  }
};

TEST_F(StockRoutes, ReceiveThenAdjustMoveTheStock) {
  auto v = item("شامبو", "6221000000010");
  auto a = as(owner, "POST", "/api/variants/" + std::to_string(v) + "/receive",
              json{{"qty", "5"}, {"expiry", "31/12/2030"}}.dump());
  ASSERT_EQ(a.status, 200) << a.body;
  std::int64_t batch_id = body_of(a)["batch_id"];
  EXPECT_EQ(scalar("SELECT qty_remaining FROM batches WHERE id = " + std::to_string(batch_id)), 5);
  // The comparison is made in SQL because scalar() returns integers. The date was typed as
  // 31/12/2030, so a 1 here also shows that it is read day first and stored as year, month, day.
  EXPECT_EQ(scalar("SELECT expiry_date = '2030-12-31' FROM batches WHERE id = " +
                   std::to_string(batch_id)),
            1);

  a = as(owner, "POST", "/api/variants/" + std::to_string(v) + "/adjust",
         json{{"direction", "remove"}, {"qty", "2"}, {"reason", "damaged"}}.dump());
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"ok":true})");
  // 5 received less 2 removed leaves 3. The refused adjustment below must leave the same 3.
  EXPECT_EQ(scalar("SELECT on_hand FROM variants WHERE id = " + std::to_string(v)), 3);

  // A reason that does not go with the direction is the operation's field error.
  a = as(owner, "POST", "/api/variants/" + std::to_string(v) + "/adjust",
         json{{"direction", "add"}, {"qty", "2"}, {"reason", "damaged"}}.dump());
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(body_of(a)["error"]["fields"][0]["field"], "reason");
  EXPECT_EQ(scalar("SELECT on_hand FROM variants WHERE id = " + std::to_string(v)), 3);
}

// Covers a number where text is expected, an enum name in the wrong case, a fractional id and a
// path id that isn't a number. The first three are answered with 422 and the last with 400.
TEST_F(StockRoutes, BodiesThatDoNotFitAreRefusedBeforeTheStockIsTouched) {
  auto v = item("شامبو", "6221000000010");
  std::string path = "/api/variants/" + std::to_string(v);
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string text;
  } cases[] = {
      {path + "/receive", R"({"qty": 3})", 422, "invalid type: integer `3`, expected a string"},
      {path + "/adjust", R"({"direction": "Add", "qty": "2"})", 422, "unknown variant `Add`"},
      {path + "/adjust", R"({"direction": "remove", "qty": "1", "reason": "lost", "batch_id": 12.0})",
       422, "batch_id"},
      {"/api/variants/abc/receive", R"({"qty": "3"})", 400, ""},
  };
  for (const auto& c : cases) {
    auto a = as(owner, "POST", c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.body << " " << a.body;
    EXPECT_NE(a.body.find(c.text), std::string::npos) << a.body;
  }
  // No movement was written by any of the cases, so the refusals came before the stock operation
  // had any effect.
  EXPECT_EQ(scalar("SELECT count(*) FROM stock_movements"), 0);
  // Without a session nothing is read at all.
  EXPECT_EQ(api.send("POST", path + "/receive", "{not json").status, 401);
}

TEST_F(StockRoutes, CashierNeedsTheStockRight) {
  auto v = item("شامبو", "6221000000010");
  std::string path = "/api/variants/" + std::to_string(v) + "/receive";
  EXPECT_EQ(as(cashier, "POST", path, json{{"qty", "1"}}.dump()).status, 403);
  // The same request with the same token turns from 403 to 200, so it was the missing permission
  // that refused it.
  grant("adjust_stock");
  EXPECT_EQ(as(cashier, "POST", path, json{{"qty", "1"}}.dump()).status, 200);
  // Sent by the owner so that the missing variant is what gets answered, not a missing right.
  EXPECT_EQ(as(owner, "POST", "/api/variants/999/receive", json{{"qty", "1"}}.dump()).status, 404);
}

TEST_F(StockRoutes, MarkdownBounds) {
  auto v = item("كريم", "6221000000027");
  auto b = batch(v, 4, day(10));
  std::string path = "/api/batches/" + std::to_string(b) + "/markdown";
  EXPECT_EQ(as(owner, "PUT", path, R"({"bps": 9000})").status, 200);
  EXPECT_EQ(scalar("SELECT markdown_bps FROM batches WHERE id = " + std::to_string(b)), 9000);
  for (const char* body : {R"({"bps": 9001})", R"({"bps": -1})"}) {
    auto a = as(owner, "PUT", path, body);
    EXPECT_EQ(a.status, 422) << body;
    // The error names markdown_bps although the input field is bps. That tells a range error of
    // the domain call from a type error of the reader.
    EXPECT_EQ(body_of(a)["error"]["fields"][0]["field"], "markdown_bps");
  }
  // Text is refused here, the opposite of quantities, which must be text.
  EXPECT_EQ(as(owner, "PUT", path, R"({"bps": "1500"})").status, 422);
  EXPECT_EQ(as(owner, "PUT", "/api/batches/999/markdown", R"({"bps": 100})").status, 404);
  EXPECT_EQ(as(cashier, "PUT", path, R"({"bps": 100})").status, 403);
}

TEST_F(StockRoutes, AlertsBandTheBatchesByWindow) {
  // The batches sit on the edges of the 30, 60 and 90 day windows: 0 and 30 fall in the first, 31
  // in the second, 75 in the third. The one at 120 days and the one without a date belong to no
  // window.
  auto v = item("كريم", "6221000000027");
  batch(v, 1, day(-10));
  batch(v, 2, day(0));
  batch(v, 3, day(30));
  batch(v, 4, day(31));
  batch(v, 5, day(75));
  batch(v, 6, day(120));
  batch(v, 7, std::nullopt);
  // An inactive variant with an expired batch. Had it been counted, the expired figures would show
  // 2 batches and 9 pieces instead of 1 and 1.
  auto off = item("متوقف", "6221000000034", std::nullopt, false);
  batch(off, 8, day(-3));

  auto a = as(owner, "GET", "/api/stock/alerts");
  ASSERT_EQ(a.status, 200) << a.body;
  // Direct record: keys in declared order.
  EXPECT_EQ(a.body.rfind(R"({"expired_batches":1,"expired_qty":1,"expired_value":1000,)", 0), 0u)
      << a.body;
  auto j = body_of(a);
  ASSERT_EQ(j["expiring"].size(), 3u);
  // The bands don't overlap. The first holds the batches of 2 and 3 pieces, so 5 pieces worth
  // 5000; the 60 day band starts after day 30 and doesn't include them again.
  EXPECT_EQ(j["expiring"][0], json::parse(R"({"days":30,"batches":2,"qty":5,"value":5000})"));
  EXPECT_EQ(j["expiring"][1], json::parse(R"({"days":60,"batches":1,"qty":4,"value":4000})"));
  EXPECT_EQ(j["expiring"][2], json::parse(R"({"days":90,"batches":1,"qty":5,"value":5000})"));
  EXPECT_EQ(j["no_barcode"], 0);
  // A cashier gets the counts without the values.
  auto cj = body_of(as(cashier, "GET", "/api/stock/alerts"));
  EXPECT_EQ(cj["expired_batches"], 1);
  // The key is left out altogether, not sent as null or 0.
  EXPECT_FALSE(cj.contains("expired_value"));

  auto expired = body_of(as(cashier, "GET", "/api/stock/expiry?scope=expired"));
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0]["days_left"], -10);
  // An expired batch lies in no alert window, so the field is null; the batch that expires today
  // has days_left 0 and still counts as expiring.
  EXPECT_TRUE(expired[0]["window_days"].is_null());
  auto expiring = body_of(as(cashier, "GET", "/api/stock/expiry?scope=expiring"));
  // The batches at 0, 30, 31 and 75 days. With the expired one, scope=all gives 5, so "all" still
  // leaves out batches beyond the last window and those without a date.
  ASSERT_EQ(expiring.size(), 4u);
  EXPECT_EQ(expiring[0]["days_left"], 0);
  EXPECT_EQ(expiring[0]["window_days"], 30);
  EXPECT_EQ(body_of(as(cashier, "GET", "/api/stock/expiry?scope=all")).size(), 5u);

  // A missing scope, one in the wrong case and one given twice are refused alike, and by the query
  // reader, as the opening words of the message show.
  for (const char* q : {"", "?scope=Expired", "?scope=all&scope=expired"}) {
    auto r = as(cashier, "GET", std::string("/api/stock/expiry") + q);
    EXPECT_EQ(r.status, 400) << q << r.body;
    EXPECT_EQ(r.body.rfind("Failed to deserialize query string: ", 0), 0u) << r.body;
  }
}

TEST_F(StockRoutes, SettingsSaveLargestFirst) {
  EXPECT_EQ(as(cashier, "GET", "/api/settings/stock").body, R"({"expiry_alert_days":[90,60,30]})");
  // The days come as text. Spaces around a number are dropped, Arabic-Indic digits are read (١٤ is
  // 14) and an empty entry is skipped. The answer is sorted from the largest down, whatever the
  // order sent.
  auto a = as(owner, "PUT", "/api/settings/stock", R"({"expiry_alert_days": ["7", " ١٤ ", ""]})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"expiry_alert_days":[14,7]})");
  EXPECT_EQ(as(cashier, "GET", "/api/settings/stock").body, R"({"expiry_alert_days":[14,7]})");

  a = as(owner, "PUT", "/api/settings/stock", R"({"expiry_alert_days": ["30", "30", "731"]})");
  ASSERT_EQ(a.status, 422);
  auto fields = body_of(a)["error"]["fields"];
  ASSERT_EQ(fields.size(), 2u);
  // Positions are counted from 0: index 1 is the second "30", refused as a repeat while the first
  // stands, and index 2 is 731. Both errors come in one answer.
  EXPECT_EQ(fields[0]["field"], "expiry_alert_days.1");
  EXPECT_EQ(fields[1]["field"], "expiry_alert_days.2");
  EXPECT_EQ(as(owner, "PUT", "/api/settings/stock", R"({"expiry_alert_days": [90]})").status, 422);
  EXPECT_EQ(as(cashier, "PUT", "/api/settings/stock", R"({"expiry_alert_days": ["0"]})").status,
            403);
  // None of the refused saves changed anything; the list is still the one saved first.
  EXPECT_EQ(as(cashier, "GET", "/api/settings/stock").body, R"({"expiry_alert_days":[14,7]})");
}

TEST_F(StockRoutes, CountFromStartToApply) {
  // An empty list must be an empty array, not null.
  EXPECT_EQ(as(cashier, "GET", "/api/stock-counts").body, "[]");
  auto a1 = item("أحمر شفايف", "6221000000010");
  auto a2 = item("كحل", "6221000000027");
  batch(a1, 5, std::nullopt);
  batch(a2, 2, std::nullopt);

  // No category in the body, so the count takes in both items made above.
  auto a = as(owner, "POST", "/api/stock-counts", "{}");
  ASSERT_EQ(a.status, 200) << a.body;
  std::int64_t id = body_of(a)["id"];
  std::string path = "/api/stock-counts/" + std::to_string(id);

  // A null category reads like an absent one, so the refusal is about the count still open: a
  // second one can't start until the first is applied or cancelled.
  a = as(owner, "POST", "/api/stock-counts", R"({"category_id": null})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(message_of(a),
            "فيه جرد مفتوح بالفعل (رقم " + std::to_string(id) + "). كمّله أو الغيه الأول.");

  auto d = body_of(as(cashier, "GET", path));
  EXPECT_TRUE(d["header"]["category_id"].is_null());
  EXPECT_EQ(d["header"]["lines_total"], 2);
  EXPECT_EQ(d["totals"]["uncounted"], 2);
  // A line not yet counted is null, which keeps it apart from a line counted as 0.
  EXPECT_TRUE(d["lines"][0]["counted_qty"].is_null());

  a = as(owner, "PUT", path + "/lines/" + std::to_string(a1), R"({"counted": "3"})");
  ASSERT_EQ(a.status, 200) << a.body;
  // Counted 3 against 5 in stock gives -2, and at a cost of 1000 a piece the value is -2000.
  EXPECT_EQ(body_of(a)["diff"], -2);
  EXPECT_EQ(body_of(a)["diff_value"], -2000);
  // A blank entry is accepted and leaves the line uncounted, so the scan below starts from
  // nothing.
  a = as(owner, "PUT", path + "/lines/" + std::to_string(a2), R"({"counted": " "})");
  EXPECT_TRUE(body_of(a)["counted_qty"].is_null());
  // Spaces around and inside the code are ignored. A scan adds one piece, so the uncounted line
  // goes to 1.
  a = as(owner, "POST", path + "/scan", R"({"code": " 62210 00000027 "})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(body_of(a)["counted_qty"], 1);

  a = as(owner, "POST", path + "/scan", R"({"code": "999"})");
  EXPECT_EQ(a.status, 404);
  // The message repeats the code that wasn't found, so the user can see what was scanned.
  EXPECT_NE(message_of(a).find("999"), std::string::npos);
  EXPECT_EQ(as(owner, "PUT", path + "/lines/abc", R"({"counted": "1"})").status, 400);
  // Null is refused although blank text is allowed; clearing a line takes the blank text.
  EXPECT_EQ(as(owner, "PUT", path + "/lines/" + std::to_string(a1), R"({"counted": null})").status,
            422);

  a = as(owner, "POST", path + "/apply", R"({"note": "آخر الشهر"})");
  ASSERT_EQ(a.status, 200) << a.body;
  // Both lines are short: 5 counted as 3 lacks 2, and 2 counted as 1 lacks 1. Together that is 3
  // pieces and 3 × 1000 = 3000.
  EXPECT_EQ(a.body,
            R"({"counted":2,"uncounted":0,"matching":0,"shortage_qty":3,"shortage_value":3000,)"
            R"("surplus_qty":0,"surplus_value":0})");
  // Applying sets the stock to what was counted, here 3 and, on the next line, 1.
  EXPECT_EQ(scalar("SELECT on_hand FROM variants WHERE id = " + std::to_string(a1)), 3);
  EXPECT_EQ(scalar("SELECT on_hand FROM variants WHERE id = " + std::to_string(a2)), 1);

  a = as(owner, "POST", path + "/cancel");
  // An applied count is closed for good, so cancelling it is a conflict and not a silent success.
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(message_of(a), "الجرد ده اتقفل خلاص. ابدأ جرد جديد.");
  EXPECT_EQ(body_of(as(cashier, "GET", "/api/stock-counts"))[0]["status"], "applied");
}

TEST_F(StockRoutes, CountRefusals) {
  EXPECT_EQ(as(owner, "POST", "/api/stock-counts/1/apply", "{}").status, 404);
  auto v = item("كحل", "6221000000027");
  batch(v, 2, std::nullopt);
  // Nothing counted yet: the apply is refused on "lines" and the count stays open.
  auto id = body_of(as(owner, "POST", "/api/stock-counts", "{}"))["id"].get<std::int64_t>();
  std::string path = "/api/stock-counts/" + std::to_string(id);
  auto a = as(owner, "POST", path + "/apply", "{}");
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(body_of(a)["error"]["fields"][0]["field"], "lines");
  // The cashier holds no stock right here, and the refusal leaves the count open for the owner to
  // cancel on the next line.
  EXPECT_EQ(as(cashier, "POST", path + "/cancel").status, 403);
  EXPECT_EQ(as(owner, "POST", path + "/cancel").body, R"({"ok":true})");
  auto d = body_of(as(owner, "GET", path));
  EXPECT_EQ(d["header"]["status"], "cancelled");
  // Cancelling sets the closing time as well, so closed_at alone doesn't tell an applied count
  // from a cancelled one; the status does.
  EXPECT_FALSE(d["header"]["closed_at"].is_null());

  a = as(owner, "POST", "/api/stock-counts", R"({"category_id": 77})");
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(body_of(a)["error"]["fields"][0]["field"], "category_id");
  // An id that is well formed but unknown gives 404, while one that isn't a number fails at the
  // path and gives 400.
  EXPECT_EQ(as(owner, "GET", "/api/stock-counts/999").status, 404);
  EXPECT_EQ(as(owner, "GET", "/api/stock-counts/abc").status, 400);
}

TEST_F(StockRoutes, CountExportIsTheOwnersWithBothFileNames) {
  auto v = item("كحل", "6221000000027");
  batch(v, 2, std::nullopt);
  auto id = body_of(as(owner, "POST", "/api/stock-counts", "{}"))["id"].get<std::int64_t>();
  std::string path = "/api/stock-counts/" + std::to_string(id) + "/export";
  // Granted first so that the 403 shows the export needs more than the right to adjust stock.
  grant("adjust_stock");
  EXPECT_EQ(as(cashier, "GET", path).status, 403);
  // The counter covers the whole process, so it is read before the request and compared after; no
  // change means that no slow step ran while the mutex was held.
  const std::int64_t before = db::slow_steps_under_mutex();
  auto a = as(owner, "GET", path);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(db::slow_steps_under_mutex(), before) << "the sheet was made under the shared mutex";
  EXPECT_EQ(a.header("Content-Type"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  std::string n = std::to_string(id);
  // An xlsx file is a zip archive, and those begin with the letters PK.
  EXPECT_EQ(a.body.rfind("PK", 0), 0u);
  // The client decodes header values; the bytes on the wire are encoded.
  std::string raw = api.raw("GET " + path + " HTTP/1.1\r\nHost: " + api.host() +
                            "\r\nAuthorization: Bearer " + owner + "\r\nConnection: close\r\n\r\n");
  // The header carries the name twice: filename in plain ASCII for clients that know nothing else,
  // and filename* with the Arabic name percent-encoded as UTF-8.
  EXPECT_NE(raw.find("Content-Disposition: attachment; filename=\"tarvo-zemil-count-" + n +
                     ".xlsx\"; filename*=UTF-8''%D8%AC%D8%B1%D8%AF-" + n + ".xlsx\r\n"),
            std::string::npos)
      << raw.substr(0, 400);
}

// A small item workbook made by our own writer.
std::string item_upload(const std::vector<std::vector<std::string>>& rows) {
  auto wb = excel::Workbook::create();
  testing::require(wb);
  auto sheet = wb->add_sheet("الأصناف");
  // Rows and columns count from 0 here, while the import reports rows from 1. The first row given
  // must hold the headings; rows may differ in length, and columns past a row's end stay empty.
  for (std::uint32_t r = 0; r < rows.size(); ++r)
    for (std::uint16_t c = 0; c < rows[r].size(); ++c) EXPECT_TRUE(sheet->write_string(r, c, rows[r][c]));
  auto bytes = wb->save();
  testing::require(bytes);
  return std::string(bytes->begin(), bytes->end());
}

TEST_F(StockRoutes, ItemWorkbookRoundTrip) {
  item("شامبو", "6221000000010");
  HttpAnswer t = as(cashier, "GET", "/api/products/import/template");
  ASSERT_EQ(t.status, 200) << t.body;
  // The Arabic name appears in plain letters because the test client has already decoded the
  // header.
  EXPECT_EQ(t.header("Content-Disposition"),
            "attachment; filename=\"tarvo-zemil-products-template.xlsx\"; filename*=UTF-8''"
            "نموذج-الأصناف.xlsx");

  EXPECT_EQ(as(cashier, "GET", "/api/products/export").status, 403);
  auto e = as(owner, "GET", "/api/products/export");
  ASSERT_EQ(e.status, 200) << e.body;
  std::string day_text = time::format_date(time::today());
  EXPECT_NE(e.header("Content-Disposition").find("tarvo-zemil-products-" + day_text + ".xlsx"),
            std::string::npos);

  // The export comes back unchanged; any content type is taken.
  auto up = [&](const std::string& token, const std::string& path, const std::string& body) {
    return api.send("POST", path, body, {{"Authorization", "Bearer " + token}},
                    "application/octet-stream");
  };
  // A preview reads the whole catalogue: never under the till's mutex.
  const auto takes = request_mutex_takes();
  auto p = up(owner, "/api/products/import/preview", e.body);
  ASSERT_EQ(p.status, 200) << p.body;
  // Equal counts mean that the whole request, from the session check to the answer, went by
  // without taking the request mutex.
  EXPECT_EQ(request_mutex_takes(), takes);
  // The item is on row 2 because the headings are row 1. Searching with rfind from position 0
  // checks that the body starts with this text, which also fixes the order of the keys.
  EXPECT_EQ(p.body.rfind(R"({"rows":[{"row":2,"status":"unchanged","product_name":"شامبو",)", 0), 0u)
      << p.body;
  EXPECT_EQ(body_of(p)["counts"],
            json::parse(R"({"total":1,"new":0,"update":0,"unchanged":1,"error":0})"));

  // One complete new product with 4 pieces, and one row with a brand but no product name. The
  // first is created with its stock; the second is counted in skipped_rows and doesn't stop the
  // commit.
  auto c = up(owner, "/api/products/import/commit",
              item_upload({{"اسم المنتج", "الماركة", "كمية تتضاف"}, {"بلسم", "دوف", "4"}, {"", "دوف"}}));
  ASSERT_EQ(c.status, 200) << c.body;
  EXPECT_EQ(c.body,
            R"({"created_products":1,"created_variants":1,"updated_variants":0,"stock_added":4,"skipped_rows":1})");
  EXPECT_EQ(scalar("SELECT count(*) FROM batches WHERE source = 'import' AND qty_remaining = 4"), 1);

  // A cashier is refused; a text file is no workbook.
  EXPECT_EQ(up(cashier, "/api/products/import/preview", e.body).status, 403);
  auto bad = up(owner, "/api/products/import/preview", "اسم المنتج,السعر\n");
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(body_of(bad)["error"]["fields"][0]["field"], "file");
  // Sent without the Authorization header: a valid file makes no difference when there is no
  // session.
  EXPECT_EQ(api.send("POST", "/api/products/import/preview", e.body, {}, "application/octet-stream")
                .status,
            401);
}

// Uploads saved by other programs, as xlsx and as Excel 97-2003 xls.
TEST_F(StockRoutes, ItemWorkbookPreviewOfOtherProgramsFiles) {
  // The empty row between headings and item is deliberate. The reader must skip it and still
  // report the item as row 3, its place in the sheet.
  const std::string sheet = R"({"sheets": [{"name": "الأصناف", "rows": [
      ["اسم المنتج", "سعر البيع", "كمية تتضاف", "تاريخ الصلاحية"],
      [],
      ["كريم مرطب", 45.5, 3, {"date": "2027-12-31"}]]}]})";
  struct Case {
    const char* name;
    // Empty when the writer's Python library isn't installed; the assertion in the loop then says
    // so, before the bytes are used.
    std::optional<std::vector<std::uint8_t>> bytes;
  } cases[] = {{"xlsx", testing::write_xlsx(sheet)}, {"xls", testing::write_xls(sheet)}};
  auto up = [&](const std::string& body) {
    return api.send("POST", "/api/products/import/preview", body,
                    {{"Authorization", "Bearer " + owner}}, "application/octet-stream");
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.bytes) << c.name << ": openpyxl or xlwt missing, scripts/setup installs both";
    auto p = up(std::string(c.bytes->begin(), c.bytes->end()));
    ASSERT_EQ(p.status, 200) << c.name << " " << p.body;
    auto rows = body_of(p)["rows"];
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0]["row"], 3) << c.name;
    EXPECT_EQ(rows[0]["status"], "new") << c.name;
    EXPECT_EQ(rows[0]["product_name"], "كريم مرطب") << c.name;
    // The raw string needs the delimiter j because the text itself contains a closing bracket
    // followed by a quote, which would end a plain raw string.
    EXPECT_EQ(rows[0]["changes"], json::parse(R"j(["صنف جديد","هيتضاف 3 قطعة (صلاحية 2027-12-31)"])j"))
        << c.name;
    EXPECT_EQ(body_of(p)["stock_to_add"], 3) << c.name;
    // Compared through std::string so that the letters are compared and not the two pointers.
    if (c.name == std::string("xls")) {
      // The same file cut short is no workbook.
      auto cut = up(std::string(c.bytes->begin(), c.bytes->begin() + 1024));
      EXPECT_EQ(cut.status, 422);
      // The message wraps .xlsx in left-to-right marks (U+200E), so that the extension and its dot
      // read correctly inside Arabic text. They are invisible but part of the comparison.
      EXPECT_EQ(body_of(cut)["error"]["fields"][0]["message"],
                "الملف ده مش ملف إكسل سليم. احفظه بصيغة \u200E.xlsx\u200E وجرّب تاني.");
    }
  }
}

// An Excel Binary book, told by its content, in both date systems; a hidden
// sheet before the items sheet changes nothing.
TEST_F(StockRoutes, ItemWorkbookPreviewAndCommitOfAnXlsb) {
  namespace xb = testing::xlsb;
  auto book = [](bool date1904) {
    // The same day has two serial numbers. The 1904 system starts 1462 days later than the 1900
    // one, and 46752 - 45290 = 1462.
    const double expiry = date1904 ? 45290 : 46752;  // 2027-12-31
    xb::SheetContent hidden{"مخفي", true, {{xb::inline_text("ملاحظات")}}};
    // The cells use different encodings on purpose: shared and inline strings, a full
    // floating-point number, the compact rk number and a date. The empty row again puts the item
    // on row 3.
    xb::SheetContent items{"الأصناف", false,
                        {{xb::shared("اسم المنتج"), xb::shared("سعر البيع"), xb::shared("كمية تتضاف"),
                          xb::shared("تاريخ الصلاحية")},
                         {},
                         {xb::inline_text("كريم مرطب"), xb::real(45.5), xb::rk(3), xb::date(expiry)}}};
    auto bytes = xb::xlsb_book({{hidden, items}, date1904});
    return std::string(bytes.begin(), bytes.end());
  };
  auto up = [&](const std::string& path, const std::string& body) {
    return api.send("POST", path, body, {{"Authorization", "Bearer " + owner}}, "application/octet-stream");
  };
  // Both books must show the same expiry. A reader that ignored the flag would be 1462 days off
  // for one of them.
  for (bool date1904 : {false, true}) {
    auto p = up("/api/products/import/preview", book(date1904));
    ASSERT_EQ(p.status, 200) << p.body;
    auto rows = body_of(p)["rows"];
    ASSERT_EQ(rows.size(), 1u) << date1904;
    EXPECT_EQ(rows[0]["row"], 3);
    EXPECT_EQ(rows[0]["status"], "new");
    EXPECT_EQ(rows[0]["product_name"], "كريم مرطب");
    EXPECT_EQ(rows[0]["changes"], json::parse(R"j(["صنف جديد","هيتضاف 3 قطعة (صلاحية 2027-12-31)"])j"))
        << date1904;
  }
  // Commits the 1904 book, so the query below checks that the converted date is what reaches the
  // database, not just the preview's text.
  auto c = up("/api/products/import/commit", book(true));
  ASSERT_EQ(c.status, 200) << c.body;
  EXPECT_EQ(body_of(c)["created_variants"], 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM batches WHERE source = 'import' AND qty_remaining = 3 "
                   "AND expiry_date = '2027-12-31'"),
            1);
}

// A real xlsx of a few kilobytes whose one sheet is 30 MB of spaces.
std::string spaces_workbook() {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  // Closing the archive gives up one reference to the source. This extra one keeps the buffer
  // alive so that the finished bytes can still be read from it.
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  // libzip doesn't copy these buffers and reads them when the archive is closed, so they must live
  // at least until then; static storage sees to that.
  static const std::string wb =
      R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
      R"(<sheets><sheet name="الأصناف" sheetId="1" r:id="rId1"/></sheets></workbook>)";
  static const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" )"
      R"(Target="worksheets/sheet1.xml"/></Relationships>)";
  static const std::string sheet = "<worksheet><sheetData>" + std::string(30'000'000, ' ') +
                                   "</sheetData></worksheet>";
  for (auto [name, body] : {std::pair{"xl/workbook.xml", &wb}, std::pair{"xl/_rels/workbook.xml.rels", &rels},
                            std::pair{"xl/worksheets/sheet1.xml", &sheet}}) {
    // The last argument is 0 so that libzip doesn't try to free memory that belongs to a
    // std::string.
    zip_source_t* src = zip_source_buffer(z, body->data(), body->size(), 0);
    zip_file_add(z, name, src, ZIP_FL_OVERWRITE);
  }
  // The archive is compressed and written to the source here. Read earlier, the source would not
  // yet hold it.
  zip_close(z);
  zip_source_open(out);
  // Going to the end and asking for the position gives the size; the source is then set back to
  // the start for the read.
  zip_source_seek(out, 0, SEEK_END);
  auto size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(out);
  // Gives back the reference kept above, which frees the buffer now that its bytes are copied.
  zip_source_free(out);
  return bytes;
}

// What the process holds of the sheets it read. Under AddressSanitizer freed
// blocks wait in its quarantine and pages go back on its own schedule, so
// there it is the blocks still allocated; otherwise the resident pages,
// which also shows that the program gives freed memory back.
std::int64_t held_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  std::ifstream statm("/proc/self/statm");
  std::int64_t pages = 0, resident = 0;
  // The first two fields are total and resident size, counted in pages. Only the second is memory
  // in use, and it is multiplied by the page size to give bytes.
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
#endif
}

TEST_F(StockRoutes, LargeSheetsLeaveNoMemoryBehind) {
  const std::string upload = spaces_workbook();
  // Makes sure the spaces were compressed. The test is about a small upload that unpacks to a
  // large sheet, and a large upload would also meet the body limit.
  ASSERT_LT(upload.size(), 200'000u);
  auto up = [&] {
    return api.send("POST", "/api/products/import/preview", upload, {{"Authorization", "Bearer " + owner}},
                    "application/octet-stream");
  };
  up();  // the first one sets up what every later one reuses
  const std::int64_t before = held_bytes();
  std::vector<std::thread> clients;
  // Five clients with ten uploads each make 50 sheets of 30 MB, about 1.5 GB in all if none were
  // given back.
  for (int t = 0; t < 5; ++t)
    clients.emplace_back([&] {
      // What the server answers doesn't matter here as long as it isn't an internal error.
      for (int i = 0; i < 10; ++i) EXPECT_NE(up().status, 500);
    });
  // The threads must be done before memory is measured, both because running requests hold sheets
  // and because the threads use locals of this test by reference.
  for (auto& c : clients) c.join();
  // The limit is 100 MiB, about 104.9 million bytes. Three sheets left behind would still fit, at
  // 90 million, and a fourth would fail the test, so there is room for ordinary growth but not for
  // a leak per request.
  EXPECT_LT(held_bytes() - before, 100 << 20);
}

// A cashier without the import rights is refused before any byte of the
// upload is taken in: the answer comes while the body is still unsent (a
// wait for it would end at the body's window with no 403).
TEST_F(StockRoutes, UploadRightsAreCheckedBeforeTheBody) {
  // The announced length, 10485760, is exactly the permitted 10 MiB, so the size can't be the
  // reason for a refusal. No byte of the body follows the headers.
  std::string answer = api.raw("POST /api/products/import/preview HTTP/1.1\r\nHost: " + api.host() +
                               "\r\nAuthorization: Bearer " + cashier +
                               "\r\nContent-Type: application/octet-stream\r\nContent-Length: 10485760\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << answer.substr(0, 200);
}

TEST_F(StockRoutes, UploadLimitIsTenMebibytes) {
  auto up = [&](std::size_t n) {
    return api.send("POST", "/api/products/import/preview", std::string(n, 'x'),
                    {{"Authorization", "Bearer " + owner}}, "application/octet-stream");
  };
  // The full limit reaches the reader (and is no workbook); one byte more does not.
  auto full = up(10 * 1024 * 1024);
  // 422 comes from the workbook reader, so the body was accepted in full; a body over the limit
  // gets 413 without reaching it.
  EXPECT_EQ(full.status, 422) << full.body;
  EXPECT_EQ(up(10 * 1024 * 1024 + 1).status, 413);
  // 3 MiB is well under the import limit and still too much here: the larger limit belongs to the
  // import routes, not to the whole API.
  EXPECT_EQ(as(owner, "POST", "/api/stock-counts", std::string(3 * 1024 * 1024, ' ')).status, 413);
}

}  // namespace
}  // namespace tarvo::api
