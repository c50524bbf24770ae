// The routes of moving data from another program, over HTTP: the status,
// uploads with their first analysis, forgetting and analysing again, and
// the rules of the upload store.
#include "api/legacy_routes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "api/backup_routes.h"
#include "api/frame/lib.h"
#include "core/legacy/commit.h"
#include "core/legacy/import_job.h"
#include "core/legacy/status.h"
#include "core/legacy/upload.h"
#include "core/people/devices.h"
#include "core/store/lock_report.h"
#include "testing/api_server.h"
#include "testing/hostile_sheets.h"
#include "testing/temp_dir.h"
#include "testing/xlsb_writer.h"

namespace tarvo::api {
namespace legacy_routes_test {

using nlohmann::json;
using namespace std::chrono;

// The smallest customers file the tests use: a header and two rows. One balance is positive (150),
// one negative (-20), and the second customer has no phone, so both balance signs and an empty
// cell pass through the reader.
const std::string kCustomers = "اسم العميل,الموبايل,الرصيد\nمنى,01001234567,150\nسارة,,-20\n";

// Each test gets its own server with an owner and a cashier signed in. The members initialise in
// declaration order and call the server, so api must stay first and each token must follow the
// user it signs in.
struct LegacyRoutes : ::testing::Test {
  testing::ApiServer api;
  std::int64_t owner = api.add_user("صاحب المحل", true);
  std::int64_t cashier = api.add_user("كاشير", false);
  std::string owner_token = api.sign_in(owner);
  std::string cashier_token = api.sign_in(cashier);

  // Sends the file as the raw request body, not as a form; its name travels in the query string.
  // The token is a parameter so that tests can send the same good file as a caller who is refused.
  testing::HttpAnswer upload(const std::string& token, const std::string& body,
                             const std::string& query = "?name=customers.csv") {
    return api.send("POST", "/api/legacy/files" + query, body, {{"Authorization", "Bearer " + token}},
                    "application/octet-stream");
  }
  // Uploads as the owner and returns the id the other routes need. It checks with EXPECT because
  // gtest's ASSERT macros return without a value and so cannot stand in a function that returns
  // one.
  std::string uploaded(const std::string& body = kCustomers) {
    auto a = upload(owner_token, body);
    EXPECT_EQ(a.status, 200) << a.body;
    return json::parse(a.body)["id"];
  }
  // The default body, an empty object, overrides nothing, so the answer is what the analysis
  // decides by itself from the stored bytes.
  testing::HttpAnswer analyse(const std::string& token, const std::string& id, const std::string& body = "{}") {
    return api.send_as(token, "POST", "/api/legacy/files/" + id + "/analysis", body);
  }
  // Signs in the same owner, but from a paired tablet instead of the main device. The device row
  // is written straight into the database, and its row id ties the new session to it. This caller
  // has the right role and still gets 409 from the import routes.
  std::string paired_owner_token() {
    std::int64_t id = 0;
    {
      // The lock covers both the insert and the reading of its row id. SQLite keeps the last row
      // id per connection, so another insert in between would hand back the wrong device.
      std::lock_guard l(api.state().db->mutex);
      EXPECT_TRUE(api.db().exec(
          "INSERT INTO devices (name, user_id, token_hash, created_at) VALUES ('تابلت', ?1, ?2, "
          "'2026-01-01T00:00:00.000Z')",
          owner, devices::sha256_hex("tablet")));
      id = api.db().last_insert_rowid();
    }
    return api.sign_in(owner, "تابلت", id);
  }
};

// Two different refusals: a cashier lacks the right and gets 403, while the owner at a tablet has
// the right but the wrong place and gets 409 with the main-device message.
TEST_F(LegacyRoutes, StatusForTheOwnerAtTheMainDeviceOnly) {
  auto ok = api.send_as(owner_token, "GET", "/api/legacy/status");
  ASSERT_EQ(ok.status, 200) << ok.body;
  // Compared as text, so the order of the keys is held as well as the zero counts of a new shop.
  EXPECT_EQ(ok.body, R"({"items":0,"customers":0,"suppliers":0,"invoices":0,"imports":[]})");
  auto cashier = api.send_as(cashier_token, "GET", "/api/legacy/status");
  EXPECT_EQ(cashier.status, 403);
  EXPECT_EQ(json::parse(cashier.body)["error"]["code"], "permission_denied");
  auto tablet = api.send_as(paired_owner_token(), "GET", "/api/legacy/status");
  EXPECT_EQ(tablet.status, 409);
  EXPECT_EQ(json::parse(tablet.body)["error"]["message"], std::string(legacy::kMainDeviceOnly));
}

// The upload route parses the ordered analysis again into a plain nlohmann::json, whose objects
// sort their keys, so as_of comes first there. The analysis route writes the ordered form, which
// begins with file_name. A client may see either order for the same record.
TEST_F(LegacyRoutes, UploadAnswersTheAnalysisWithSortedKeys) {
  auto a = upload(owner_token, kCustomers);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(a.body.starts_with(R"({"analysis":{"as_of":null,"blank_rows":0,"columns":[{"field":"name","header":"اسم العميل","index":0})"))
      << a.body;
  auto j = json::parse(a.body);
  EXPECT_EQ(j["name"], "customers.csv");
  EXPECT_EQ(j["id"].get<std::string>().size(), 32u);
  EXPECT_EQ(j["analysis"]["kind"], "customers");
  // Amounts are answered in hundredths: the file's 150 becomes 15000.
  EXPECT_EQ(j["analysis"]["rows"]["rows"][0]["balance"], 15000);
  EXPECT_EQ(j["analysis"]["sign_example"]["positive_means"], "owes_us");
  // The analysis route writes the same record in its declared order.
  auto again = analyse(owner_token, j["id"]);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_TRUE(again.body.starts_with(R"({"file_name":"customers.csv","sheet":"CSV","kind":"customers","confidence":"sure","header_row":0,)"))
      << again.body;
  EXPECT_TRUE(again.body.ends_with(R"("preview":[["اسم العميل","الموبايل","الرصيد"],["منى","01001234567","150"],["سارة","","-20"]]})"))
      << again.body;
  // Parsed JSON compares without regard to key order, so this proves that the two routes differ
  // only in how they write the record, not in what it holds.
  EXPECT_EQ(json::parse(again.body), j["analysis"]);
}

TEST_F(LegacyRoutes, UploadNamesAndRefusals) {
  struct Case { std::string query; std::string stored; };
  // Each query beside the name it is stored under. No name and a name of two spaces both end as
  // "file"; 300 letters are cut to 200; the encoded space and tab around list.txt are trimmed; %2B
  // stays a plus sign.
  const Case names[] = {{"", "file"}, {"?name=%20%20", "file"}, {"?name=" + std::string(300, 'a'), std::string(200, 'a')},
                        {"?name=%20list.txt%09", "list.txt"}, {"?name=a%2Bb.csv", "a+b.csv"}};
  for (const auto& c : names) {
    auto a = upload(owner_token, kCustomers, c.query);
    ASSERT_EQ(a.status, 200) << c.query << a.body;
    EXPECT_EQ(json::parse(a.body)["name"], c.stored) << c.query;
  }
  // The query is form-decoded: "+" is a space (sent as it is, past the
  // client's own encoding).
  for (const auto& [query, stored] : {std::pair{"name=old+list.csv", "old list.csv"},
                                      std::pair{"x=1&&name=a+%2B+b.txt", "a + b.txt"}}) {
    // The request is written by hand, so its Content-Length must be right: size() counts bytes,
    // which for this Arabic text is more than its characters. The second query also holds an
    // unknown key and an empty pair between two ampersands, and neither disturbs the name.
    std::string answer = api.raw("POST /api/legacy/files?" + std::string(query) + " HTTP/1.1\r\nHost: " +
                                 api.host() + "\r\nAuthorization: Bearer " + owner_token +
                                 "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                 std::to_string(kCustomers.size()) + "\r\nConnection: close\r\n\r\n" + kCustomers);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 300);
    EXPECT_NE(answer.find("\"name\":\"" + std::string(stored) + "\""), std::string::npos) << query;
  }
  // A name given twice is refused with 400; neither value is picked.
  auto twice = upload(owner_token, kCustomers, "?name=a&name=b");
  EXPECT_EQ(twice.status, 400);
  // An empty body gets past the query and the access check and is refused when the sheet is
  // chosen, so it comes back as a JSON error on the field "file".
  auto empty = upload(owner_token, "");
  ASSERT_EQ(empty.status, 422) << empty.body;
  EXPECT_EQ(json::parse(empty.body)["error"]["fields"][0],
            (json{{"field", "file"}, {"message", std::string(legacy::kFileEmpty)}}));
  // One byte over the limit set on the route. The answer is plain text, not the JSON error object,
  // so a client must not parse every refusal as JSON.
  auto big = upload(owner_token, std::string(legacy::kMaxUploadBytes + 1, 'a'));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "Failed to buffer the request body: length limit exceeded");
  // The file is good in both calls; only the caller differs, so the status can come from nothing
  // but the access check.
  EXPECT_EQ(upload(cashier_token, kCustomers).status, 403);
  EXPECT_EQ(upload(paired_owner_token(), kCustomers).status, 409);
}

// A customers sheet beside an items sheet that cannot be read: the upload
// is refused whole, never analysed as the customers alone.
TEST_F(LegacyRoutes, ABookWithASheetThatCannotBeReadIsRefusedWhole) {
  using testing::SheetDamage;
  // The undamaged book goes first as a control. It is read and its customers sheet is chosen, so
  // the refusals below are due to the damage alone and not to the way the book is built.
  const auto whole = testing::first_sheet_damaged(true, SheetDamage::None);
  auto read = upload(owner_token, std::string(whole.begin(), whole.end()), "?name=old.xlsb");
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(json::parse(read.body)["analysis"]["sheet"], "عملاء");
  // Two formats by two kinds of damage make four uploads, and each must give the same message on
  // the field "file".
  for (bool xlsb : {true, false}) {
    for (auto d : {SheetDamage::PartCut, SheetDamage::TooManyCells}) {
      const auto bytes = testing::first_sheet_damaged(xlsb, d);
      auto a = upload(owner_token, std::string(bytes.begin(), bytes.end()), xlsb ? "?name=old.xlsb" : "?name=old.xlsx");
      EXPECT_EQ(a.status, 422) << testing::damage_name(d) << ": " << a.body;
      EXPECT_EQ(json::parse(a.body)["error"]["fields"][0],
                (json{{"field", "file"}, {"message", std::string(legacy::kFileUnreadable)}}))
          << testing::damage_name(d);
    }
  }
}

TEST_F(LegacyRoutes, AnalysisWithOverrides) {
  auto id = uploaded();
  struct Case { std::string body; int status; std::string text = {}; };
  const std::string bad = "Failed to deserialize the JSON body into the target type: ";
  // Bodies the reader must refuse. JSON that parses but does not fit gets 422, even a bare null;
  // JSON that does not parse ("{") gets 400. Where text is given the whole plain-text answer is
  // compared, elsewhere the status alone.
  const Case refused[] = {
      {R"({"kind":"Items"})", 422}, {R"({"header_row":-1})", 422}, {R"({"header_row":2.5})", 422},
      {R"({"header_row":"1"})", 422},
      {R"({"columns":[[1]]})", 422, bad + "columns[0]: invalid length 1, expected a tuple of size 2"},
      {R"({"columns":[[]]})", 422, bad + "columns[0]: invalid length 0, expected a tuple of size 2"},
      {R"({"columns":[[1,"name",2]]})", 422, bad + "columns[0]: invalid length 3, expected a tuple of size 2"},
      {R"({"columns":[{"a":1}]})", 422, bad + "columns[0]: invalid type: map, expected a tuple of size 2"},
      {R"({"columns":[[-1,"name"]]})", 422}, {R"({"columns":[[1,"nom"]]})", 422}, {R"({"columns":{}})", 422},
      {R"({"split_code":"yes"})", 422}, {"null", 422}, {"{", 400},
  };
  for (const auto& c : refused) {
    auto a = analyse(owner_token, id, c.body);
    EXPECT_EQ(a.status, c.status) << c.body << " " << a.body;
    if (!c.text.empty()) { EXPECT_EQ(a.body, c.text) << c.body; }
  }
  // The array form gives the five overrides by position, and null leaves one unset. Five nulls
  // must therefore answer exactly like an object with only an unknown key, which is ignored.
  auto same = analyse(owner_token, id, "[null,null,null,null,null]");
  ASSERT_EQ(same.status, 200) << same.body;
  EXPECT_EQ(same.body, analyse(owner_token, id, R"({"unknown":1})").body);
  // This body is well formed, so the reader accepts it. The refusal comes from choosing the sheet,
  // since a text file's one sheet is called "CSV", and so it is a JSON error naming the field.
  auto no_sheet = analyse(owner_token, id, R"({"sheet":"Sheet1"})");
  ASSERT_EQ(no_sheet.status, 422);
  EXPECT_EQ(json::parse(no_sheet.body)["error"]["fields"][0]["field"], "sheet");
  // A null field takes the meaning away from column 1. Column 7 lies beyond the file's three
  // columns, yet it is accepted and listed fourth, with an empty header.
  auto cols = analyse(owner_token, id, R"({"kind":"suppliers","columns":[[1,null],[7,"price_tier"]]})");
  ASSERT_EQ(cols.status, 200) << cols.body;
  auto j = json::parse(cols.body);
  EXPECT_EQ(j["kind"], "suppliers");
  EXPECT_EQ(j["columns"][1]["field"], nullptr);
  EXPECT_EQ(j["columns"][3], (json{{"index", 7}, {"header", ""}, {"field", "price_tier"}}));
  // The body is a valid empty object; the content type alone causes the 415.
  auto text = api.send("POST", "/api/legacy/files/" + id + "/analysis", "{}",
                       {{"Authorization", "Bearer " + owner_token}}, "text/plain");
  EXPECT_EQ(text.status, 415);
}

TEST_F(LegacyRoutes, UploadsBelongToTheirOwner) {
  auto id = uploaded();
  // A cashier owns no upload: the store answers before any rights check.
  auto cashier = analyse(cashier_token, id);
  // The answer is 404 and not 403 because the store looks an upload up by user and id together.
  // Another user's id therefore looks the same as one that never existed.
  EXPECT_EQ(cashier.status, 404);
  EXPECT_EQ(json::parse(cashier.body)["error"]["message"], "الملف ده مش موجود. ارفعه تاني.");
  EXPECT_EQ(analyse(owner_token, "0123456789abcdef0123456789abcdef").status, 404);
  // Forgetting another user's or an unknown id removes nothing.
  for (const auto& [token, target] : {std::pair{cashier_token, id}, std::pair{owner_token, std::string("nope")}}) {
    // Forgetting answers ok whether or not something was removed, so a client can repeat it
    // without handling an error.
    auto f = api.send_as(token, "DELETE", "/api/legacy/files/" + target);
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.body, R"({"ok":true})");
  }
  // The upload still answers after both deletes above, which shows that neither touched it. Only
  // the owner's own delete, next, removes it.
  EXPECT_EQ(analyse(owner_token, id).status, 200);
  EXPECT_EQ(api.send_as(owner_token, "DELETE", "/api/legacy/files/" + id).body, R"({"ok":true})");
  EXPECT_EQ(analyse(owner_token, id).status, 404);
}

TEST_F(LegacyRoutes, TheEleventhUploadDropsTheOldestAndTwoHoursEndAnUpload) {
  auto t = steady_clock::now();
  // The store reads its time from this function. The lambda holds t by reference, so adding to t
  // moves the store's clock without waiting; t must outlive every request that asks for the time.
  api.state().uploads->now = [&t] { return t; };
  std::vector<std::string> ids;
  // Upload i is stored at second i, so the uploads have distinct ages and "the oldest" is certain.
  // After the loop the clock stands at second 11.
  for (int i = 0; i < 11; ++i) {
    ids.push_back(uploaded());
    t += seconds(1);
  }
  EXPECT_EQ(analyse(owner_token, ids[0]).status, 404);
  for (int i = 1; i < 11; ++i) EXPECT_EQ(analyse(owner_token, ids[i]).status, 200) << i;
  // The clock goes from second 11 to 7200, and upload 1 was stored at second 1, which gives the
  // 7,199.
  t += seconds(7199 - 10);  // ids[1] was stored 7,199 s ago
  EXPECT_EQ(analyse(owner_token, ids[1]).status, 200);
  // At exactly 7,200 seconds upload 1 is gone, while upload 2, one second younger, still answers.
  // Upload 1 was read twice before this, so reading does not lengthen an upload's life.
  t += seconds(1);
  EXPECT_EQ(analyse(owner_token, ids[1]).status, 404);
  EXPECT_EQ(analyse(owner_token, ids[2]).status, 200);
}

// The same rules on the store itself, without a server, so that a failure here points at the store
// and not at the routes.
TEST(UploadStoreRules, LifeLimitAndOwners) {
  UploadStore store;
  auto t = steady_clock::now();
  store.now = [&t] { return t; };
  auto id = store.put(1, "a.csv", "x");
  EXPECT_EQ(id.size(), 32u);
  t += seconds(7199);
  ASSERT_TRUE(store.get(1, id));
  EXPECT_EQ(*store.get(1, id)->data, "x");
  EXPECT_FALSE(store.get(2, id));  // another user's id
  // The age is now exactly 7,200 seconds, and the limit itself already counts as expired.
  t += seconds(1);
  EXPECT_FALSE(store.get(1, id));
  // Ten per user: the eleventh drops that user's oldest, not another's.
  auto other = store.put(2, "b.csv", "y");
  std::vector<std::string> mine;
  for (int i = 0; i < 11; ++i) {
    mine.push_back(store.put(1, "f", std::to_string(i)));
    t += seconds(1);
  }
  EXPECT_FALSE(store.get(1, mine[0]));
  for (int i = 1; i < 11; ++i) EXPECT_TRUE(store.get(1, mine[i])) << i;
  // User 2's upload was stored before all eleven of these, so it is the oldest in the store. It
  // stays, because the limit of ten counts each user apart.
  EXPECT_TRUE(store.get(2, other));
  // Taking with the wrong user is a silent no-op; the upload goes only when the user matches too.
  store.take(2, mine[1]);
  EXPECT_TRUE(store.get(1, mine[1]));
  store.take(1, mine[1]);
  EXPECT_FALSE(store.get(1, mine[1]));
}


// ---- The dry run and the commit ------------------------------------------------------

// A backup maker for the tests: writes a small file into its folder, or
// fails with the given text; counts its runs and can take its time.
class TestBackups : public backup_routes::BackupMaker {
 public:
  explicit TestBackups(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // The run is counted before anything can fail, so tests can count failed backups too. A failure
  // is returned as a run that is not ok, with its text, and the commit route turns that into a
  // conflict.
  Result<backup_routes::BackupRun> create(Database&, std::string_view kind) override {
    ++runs;
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (!failure.empty()) return backup_routes::BackupRun{false, failure, std::nullopt};
    std::string name = "manual-" + std::to_string(runs.load()) + ".vorlx";
    std::ofstream(folder_ / name) << "backup of " << kind;
    // The route builds the backup's path from the folder and file name in this record. A run that
    // is ok but has no record would be answered as an internal error.
    backup::BackupRun rec;
    rec.ok = true;
    rec.folder = folder_.string();
    rec.file_name = name;
    return backup_routes::BackupRun{true, "", rec};
  }
  // Atomic because two commits sent at once can reach create from different threads.
  std::atomic<int> runs{0};
  // Empty means that the backup succeeds. Set this and delay before sending a request, since they
  // are plain members with no lock.
  std::string failure;
  std::chrono::milliseconds delay{0};

 private:
  std::filesystem::path folder_;
};

// Three customers: 150 and 30 are owed to the shop, 18000 in hundredths, and the shop owes 20, or
// 2000. The expected sides and counts below come from these rows.
const std::string kMove = "اسم العميل,الموبايل,الرصيد\nمنى,01001234567,150\nسارة,,-20\nكريم,01009999999,30\n";

// Declaration order matters here: the backup maker needs the folder's path, and the server's
// set-up hook needs the backup maker. Destruction runs the other way, so the server is gone before
// the folder. The test shares the maker with the server to set failures and read the run count.
struct LegacyMove : ::testing::Test {
  testing::TempDir folder;
  std::shared_ptr<TestBackups> backups = std::make_shared<TestBackups>(folder.path());
  testing::ApiServer api{std::nullopt, {"tarvo://localhost"},
                         [this](AppState& s) { s = std::move(s).with_backups(backups); }};
  std::int64_t owner = api.add_user("صاحب المحل", true);
  std::string token = api.sign_in(owner);

  std::string uploaded(const std::string& body = kMove) {
    auto a = api.send("POST", "/api/legacy/files?name=customers.csv", body,
                      {{"Authorization", "Bearer " + token}}, "application/octet-stream");
    EXPECT_EQ(a.status, 200) << a.body;
    return json::parse(a.body)["id"];
  }
  testing::HttpAnswer dry_run(const std::string& id, const std::string& body = "{}") {
    return api.send_as(token, "POST", "/api/legacy/files/" + id + "/dry-run", body);
  }
  testing::HttpAnswer commit(const std::string& id, const std::string& body = "{}") {
    return api.send_as(token, "POST", "/api/legacy/files/" + id + "/commit", body);
  }
  // Takes the database mutex, as the requests share this connection. Never call it while already
  // holding that mutex. A query with no value counts as 0, while one that fails throws from
  // value().
  std::int64_t count(const std::string& sql) {
    std::lock_guard l(api.state().db->mutex);
    return api.db().one<std::int64_t>(sql).value().value_or(0);
  }
};

TEST_F(LegacyMove, UploadDryRunCommitAndTheSecondCommitRefused) {
  auto id = uploaded();
  ASSERT_EQ(api.send_as(token, "POST", "/api/legacy/files/" + id + "/analysis", "{}").status, 200);
  // Counted before the dry runs and compared afterwards, because sign-in, upload or analysis may
  // have left audit rows of their own.
  const auto audits = count("SELECT count(*) FROM audit_log");
  for (int i = 0; i < 3; ++i) {
    // The counter keeps growing, so only the difference around one request means anything. A
    // second take of the mutex in the dry run would make it 2.
    const auto takes = request_mutex_takes();
    auto plan = dry_run(id);
    ASSERT_EQ(plan.status, 200) << plan.body;
    // The main device's check alone holds the tills' mutex; the plan is made on a reader.
    EXPECT_EQ(request_mutex_takes() - takes, 1u);
    EXPECT_TRUE(plan.body.starts_with(R"({"file_name":"customers.csv","sha256":")")) << plan.body;
    // One long piece is matched so that key order and values are held together. The credits group
    // lists row 2 because rows count from 0 with the header as row 0, which makes سارة the second
    // row of data.
    EXPECT_NE(plan.body.find(R"("positive_means":"owes_us","sides":{"owes_us":18000,"owes_us_people":2,"we_owe":2000,"we_owe_people":1},"unusual":false,"lopsided":false,"parts":[{"part":"balances","moved":true}],"already_imported":null,"counts":{"rows_read":3,"new":3,"matched":0,"matched_included":0,"skipped":0,"problems":0,"merged":0,"duplicates":0,"left_out":0,"units":0,"value":0,"owes_us":18000,"we_owe":2000,"entries":3},"groups":[{"code":"credits","included":true,"optional":false,"rows":[{"rows":[2],"name":"سارة","detail":"20.00"}]}],"problems":[],"file_total":null,"read_total":0,"rows_cut":null})"),
              std::string::npos) << plan.body;
  }
  // A dry run writes nothing, however often it runs.
  EXPECT_EQ(count("SELECT count(*) FROM customers"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log"), audits);
  EXPECT_EQ(backups->runs, 0);

  auto done = commit(id);
  ASSERT_EQ(done.status, 200) << done.body;
  auto j = json::parse(done.body);
  EXPECT_TRUE(done.body.starts_with(R"({"import_id":)")) << done.body;
  EXPECT_EQ(j["counts"]["entries"], 3);
  EXPECT_EQ(j["positive_means"], "owes_us");
  EXPECT_EQ(j["backup"], (folder.path() / "manual-1.vorlx").string());
  EXPECT_TRUE(std::filesystem::exists(j["backup"].get<std::string>()));
  EXPECT_EQ(count("SELECT count(*) FROM customers"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM imports"), 1);
  auto status = api.send_as(token, "GET", "/api/legacy/status");
  EXPECT_NE(status.body.find(R"("summary":{"as_of":")"), std::string::npos) << status.body;
  EXPECT_NE(status.body.find(R"("include":{"matched":false,"pseudo":false,"under_one":false})"), std::string::npos);

  // The upload is gone; the same bytes uploaded again show the earlier
  // import and are refused before any backup.
  EXPECT_EQ(commit(id).status, 404);
  auto again = uploaded();
  auto plan = dry_run(again);
  ASSERT_EQ(plan.status, 200);
  // The dry run only reports the earlier import and still answers 200; it is the commit that
  // refuses.
  EXPECT_EQ(json::parse(plan.body)["already_imported"]["id"], j["import_id"]);
  auto refused = commit(again);
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_TRUE(json::parse(refused.body)["error"]["message"].get<std::string>().starts_with(
      "الملف ده (customers.csv) اتنقل قبل كده يوم "));
  // Still the one backup of the first commit: the repeat was refused by the check that runs before
  // the backup.
  EXPECT_EQ(backups->runs, 1);
}

// A sheet's header does not count against its 20,000 rows of data; rows
// past them are never left out without a word: the dry run and the
// commit's answer say how many and from which row (counted from 0, as every
// row of the answers).
TEST_F(LegacyMove, RowsPastTheCapAreCountedInThePlanAndTheCommitsAnswer) {
  // Makes rows with a name and nothing else. The number makes each name unique, so no two rows
  // merge, and a different prefix keeps the second file apart from the first.
  auto file = [](int rows, const std::string& prefix) {
    std::string csv = "اسم العميل,الموبايل,الرصيد\n";
    for (int i = 1; i <= rows; ++i) csv += prefix + std::to_string(i) + ",,\n";
    return csv;
  };
  // The header and 20,000 rows: every row read, nothing said to be cut.
  auto whole = api.send("POST", "/api/legacy/files?name=customers.csv", file(20'000, "عميل "),
                        {{"Authorization", "Bearer " + token}}, "application/octet-stream");
  ASSERT_EQ(whole.status, 200) << whole.body.substr(0, 300);
  const json analysis = json::parse(whole.body)["analysis"];
  EXPECT_EQ(analysis["totals"]["rows"], 20'000);
  EXPECT_EQ(analysis["rows"]["rows"].back()["name"], "عميل 20000");
  for (const auto& n : analysis["notes"]) EXPECT_NE(n["code"], "rows_cut") << n;

  const auto id = uploaded(file(20'012, "زبون "));
  auto longer = dry_run(id);
  ASSERT_EQ(longer.status, 200) << longer.body.substr(0, 300);
  const json plan = json::parse(longer.body);
  EXPECT_EQ(plan["counts"]["rows_read"], 20'000);
  // The header is row 0 and the rows read are 1 to 20,000, so the first row cut is 20,001 and
  // 20,012 less 20,000 leaves 12.
  EXPECT_EQ(plan["rows_cut"], json::parse(R"({"rows":12,"from_row":20001})"));
  auto done = commit(id);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_NE(done.body.find(R"("rows_cut":{"rows":12,"from_row":20001})"), std::string::npos) << done.body;
  EXPECT_EQ(count("SELECT count(*) FROM customers"), 20'000);
  // The last row under the cap must be written too; a cap that counted the header would lose
  // exactly this one.
  EXPECT_EQ(count("SELECT count(*) FROM customers WHERE name = 'زبون 20000'"), 1);
}

// An items file is written in steps; its answer says the rows past the
// cap as the commit of one transaction does.
TEST_F(LegacyMove, AnItemsFilePastTheCapSaysItsCutRowsAfterTheCommitToo) {
  std::string csv = "الكود,اسم الصنف,الكمية,سعر الشراء,سعر البيع\n";
  for (int i = 0; i < 20'012; ++i) csv += "A-1,شامبو,1,10,15\n";  // one item, folded
  auto up = api.send("POST", "/api/legacy/files?name=items.csv", csv, {{"Authorization", "Bearer " + token}},
                     "application/octet-stream");
  ASSERT_EQ(up.status, 200) << up.body.substr(0, 300);
  const std::string id = json::parse(up.body)["id"];
  auto plan = dry_run(id);
  ASSERT_EQ(plan.status, 200) << plan.body.substr(0, 300);
  const json cut = json::parse(R"({"rows":12,"from_row":20001})");
  EXPECT_EQ(json::parse(plan.body)["rows_cut"], cut);
  auto done = commit(id);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(json::parse(done.body)["rows_cut"], cut) << done.body;
  // Each row adds a quantity of 1 to the same code, so the stock equals the number of rows used:
  // 20,000, with nothing from the 12 rows cut.
  EXPECT_EQ(count("SELECT on_hand FROM variants WHERE sku = 'A-1'"), 20'000);
}

// A code another item took between the import's parts: that row is not
// added, and the answer, the counts and the import's record say so as
// they say a row the plan refused.
TEST_F(LegacyMove, AnItemRowWhoseCodeWasTakenMeanwhileIsToldAsRefused) {
  std::string csv = "الكود,اسم الصنف,الكمية,سعر الشراء,سعر البيع\n";
  for (int i = 0; i < 40; ++i) csv += "N-" + std::to_string(i) + ",جل " + std::to_string(i) + ",2,5,9\n";
  auto up = api.send("POST", "/api/legacy/files?name=items.csv", csv, {{"Authorization", "Bearer " + token}},
                     "application/octet-stream");
  ASSERT_EQ(up.status, 200) << up.body;
  const std::string id = json::parse(up.body)["id"];
  const json planned = json::parse(dry_run(id).body)["counts"];
  ASSERT_EQ(planned["new"], 40);

  int written = 0;
  // Runs inside the commit, after the first part is written, and creates a product with the code
  // N-39. That code is in the file's last row, so its part is still to come and must meet the code
  // already taken. The request can be answered only because the import does not hold the mutex
  // between its parts.
  legacy::import::between_steps_for_tests = [&](std::string_view stage) {
    if (stage != "written" || ++written != 1) return;
    auto made = api.send_as(token, "POST", "/api/products",
                            R"({"name":"مشط","variants":[{"sku":"N-39","cost":"3","price":"6"}]})");
    EXPECT_EQ(made.status, 200) << made.body;
  };
  auto done = commit(id);
  // The hook is global and refers to locals of this test, so it must be cleared before they go;
  // otherwise a later import would call it.
  legacy::import::between_steps_for_tests = nullptr;
  ASSERT_EQ(done.status, 200) << done.body;
  // Forty rows in parts of at most 16 make 16, 16 and 8.
  ASSERT_EQ(written, 3);  // three parts of 16 rows at most
  const json answer = json::parse(done.body);
  const std::string message =
      "الكود (SKU): صنف تاني خد الكود ده بعد المعاينة، فالصف ده ما اتنقلش. ضيفه من شاشة الأصناف بكود تاني.";
  // N-39 is the fortieth line of data and the header is row 0, hence row 40.
  EXPECT_EQ(answer["problems"], (json::array({{{"row", 40}, {"name", "جل 39"}, {"message", message}}})));
  // The expected counts are the plan's with one row moved from new to problems and skipped. The 39
  // items left have 2 units each, 78 in all, and at a cost of 5 each they are worth 78 times 500,
  // in hundredths.
  json counts = planned;
  counts["new"] = 39;
  counts["problems"] = 1;
  counts["skipped"] = 1;
  counts["units"] = 78;
  counts["value"] = 78 * 500;
  EXPECT_EQ(answer["counts"], counts);
  // Still 40 codes: 39 from the file and N-39 from the product made by hand. The next check shows
  // that the refused row left no product behind.
  EXPECT_EQ(count("SELECT count(*) FROM variants WHERE sku LIKE 'N-%'"), 40);
  EXPECT_EQ(count("SELECT count(*) FROM products WHERE name = 'جل 39'"), 0);

  const json record = json::parse(api.send_as(token, "GET", "/api/legacy/status").body)["imports"].at(0);
  // The stored record must carry the counts of what was really written, not those of the plan, or
  // the status page would disagree with the commit's answer.
  EXPECT_EQ(record["summary"]["counts"], counts);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action = 'import.committed' AND "
                  "json_extract(details, '$.counts.problems') = 1"),
            1);
}

TEST_F(LegacyMove, AFailedBackupMovesNothingAndTheUploadStays) {
  backups->failure = "الفولدر مش متاح.";
  auto id = uploaded();
  auto refused = commit(id);
  ASSERT_EQ(refused.status, 409) << refused.body;
  EXPECT_EQ(json::parse(refused.body)["error"]["message"],
            "مقدرناش ناخد نسخة احتياطية قبل النقل، فمانقلناش حاجة. صلّح مشكلة النسخ الأول: الفولدر مش متاح.");
  EXPECT_EQ(count("SELECT count(*) FROM customers") + count("SELECT count(*) FROM imports"), 0);
  backups->failure.clear();
  // The same id works again, because the route takes the upload out of the store only after a
  // commit succeeds. The user can mend the backup and retry without uploading again.
  EXPECT_EQ(commit(id).status, 200);
  EXPECT_EQ(backups->runs, 2);
}

TEST_F(LegacyMove, RefusalsComeBeforeTheBackup) {
  // Two of the three balances are negative, so the shop would owe most of its customers. The
  // commit refuses that until it is confirmed.
  auto id = uploaded("اسم العميل,الرصيد\nأ,-500\nب,-400\nج,100\n");
  auto unusual = commit(id);
  ASSERT_EQ(unusual.status, 422) << unusual.body;
  EXPECT_EQ(testing::error_fields(unusual),
            (std::vector<std::string>{"confirm_unusual: بالاختيار ده المحل هيبقى عليه فلوس لأغلب العملاء، والمعتاد العكس. راجع معنى الرصيد، أو أكّد إن ده صح."}));
  // Skipping all three rows of data leaves nothing to move, which is an error on the file itself.
  auto nothing = commit(id, R"({"skip_rows":[1,2,3]})");
  EXPECT_EQ(nothing.status, 422);
  EXPECT_EQ(testing::error_fields(nothing)[0].substr(0, 6), "file: ");
  EXPECT_EQ(commit("0123456789abcdef0123456789abcdef").status, 404);
  std::int64_t cashier = api.add_user("كاشير", false);
  // The cashier gets 404 and not 403: the upload is looked up under the caller's own id before any
  // right is checked.
  EXPECT_EQ(api.send_as(api.sign_in(cashier), "POST", "/api/legacy/files/" + id + "/commit", "{}").status, 404);
  EXPECT_EQ(backups->runs, 0);
  auto confirmed = commit(id, R"({"confirm_unusual":true})");
  ASSERT_EQ(confirmed.status, 200) << confirmed.body;
  EXPECT_EQ(backups->runs, 1);
}

TEST_F(LegacyMove, TheChoicesReader) {
  auto id = uploaded();
  struct Case {
    std::string body;
    int status;
    std::string starts;
  };
  const std::string bad = "Failed to deserialize the JSON body into the target type: ";
  // Null is accepted for positive_means but not for include or as_of. The array form of include
  // may be shorter than its three elements, not longer. Repeated names in leave_out and row
  // numbers past the file's end are allowed; a known key given twice is not. The last case passes
  // the reader and is refused later, so its answer is JSON instead of plain text.
  const Case cases[] = {
      {R"({"positive_means":null,"unknown":1})", 200, R"({"file_name")"},
      {R"({"include":[true],"leave_out":["balances","balances"],"skip_rows":[100000]})", 200, R"({"file_name")"},
      {R"({"kind":"suppliers"})", 200, R"({"file_name":"customers.csv","sha256":)"},
      {R"({"positive_means":"Owes_us"})", 422, bad + "positive_means: unknown variant"},
      {R"({"include":null})", 422, bad + "include"},
      {R"({"include":[true,false,true,true]})", 422,
       bad + "include: invalid length 4, expected struct Include with 3 elements"},
      {R"({"positive_means":5})", 422, bad + "positive_means: invalid type: integer `5`"},
      {R"({"skip_rows":[-1]})", 422, bad + "skip_rows[0]"},
      {R"({"skip_rows":[1.5]})", 422, bad + "skip_rows[0]"},
      {R"({"as_of":null})", 422, bad + "as_of"},
      {R"({"confirm_unusual":"yes"})", 422, bad + "confirm_unusual"},
      {R"({"leave_out":["nothing"]})", 422, bad + "leave_out[0]"},
      {R"({"as_of":"1","as_of":"2"})", 422, bad + "duplicate field `as_of`"},
      {R"([])", 422, bad + "invalid type: sequence, expected struct Choices"},
      {R"({"leave_out":["cost"]})", 422, R"({"error":{"code":"validation")"},
  };
  for (const auto& c : cases) {
    auto a = dry_run(id, c.body);
    EXPECT_EQ(a.status, c.status) << c.body << "\n" << a.body;
    EXPECT_TRUE(a.body.starts_with(c.starts)) << c.body << "\n" << a.body;
  }
  auto tiers = json::parse(dry_run(id, R"({"kind":"suppliers"})").body);
  EXPECT_EQ(tiers["kind"], "suppliers");
}

// An Excel Binary book from another program plans and moves like the same
// rows sent as text.
TEST_F(LegacyMove, AnXlsbBookMovesLikeTheSameRowsAsText) {
  namespace xb = testing::xlsb;
  // The rows of kMove again, with cells stored in several ways: shared and inline strings, and
  // both compact and full numbers. The missing phone is an absent cell, where the text file has an
  // empty one.
  xb::SheetContent sheet{"عملاء", false,
                      {{xb::shared("اسم العميل"), xb::shared("الموبايل"), xb::shared("الرصيد")},
                       {xb::inline_text("منى"), xb::inline_text("01001234567"), xb::rk(150)},
                       {xb::inline_text("سارة"), std::nullopt, xb::real(-20)},
                       {xb::inline_text("كريم"), xb::inline_text("01009999999"), xb::rk(30)}}};
  const auto bytes = xb::xlsb_book({{sheet}});
  auto a = api.send("POST", "/api/legacy/files?name=customers.xlsb", std::string(bytes.begin(), bytes.end()),
                    {{"Authorization", "Bearer " + token}}, "application/octet-stream");
  ASSERT_EQ(a.status, 200) << a.body;
  auto j = json::parse(a.body);
  EXPECT_EQ(j["analysis"]["kind"], "customers");
  EXPECT_EQ(j["analysis"]["sheet"], "عملاء");
  const std::string id = j["id"];
  auto plan = dry_run(id);
  auto text_plan = dry_run(uploaded());
  ASSERT_EQ(plan.status, 200) << plan.body;
  ASSERT_EQ(text_plan.status, 200) << text_plan.body;
  // Only counts and sides are compared. The whole answers cannot match, since they carry the
  // file's name and hash.
  EXPECT_EQ(json::parse(plan.body)["counts"], json::parse(text_plan.body)["counts"]);
  EXPECT_EQ(json::parse(plan.body)["sides"], json::parse(text_plan.body)["sides"]);
  auto done = commit(id);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(json::parse(done.body)["counts"]["entries"], 3);
  EXPECT_EQ(count("SELECT count(*) FROM customers WHERE phone = '01001234567'"), 1);
}

// A name of nothing but NUL characters: the customer form answers 422 for
// it, and the import refuses its row in the plan, so there is nothing to
// move and no backup is taken.
TEST_F(LegacyMove, ANameTheCustomerFormRefusesIsARowProblemBeforeTheCommit) {
  // The length is given because a string built from the literal alone would stop at the first NUL
  // and be empty.
  const std::string nuls("\0\0\0", 3);
  auto id = uploaded("name,phone\n" + nuls + "\n");
  auto plan = dry_run(id);
  ASSERT_EQ(plan.status, 200) << plan.body;
  auto j = json::parse(plan.body);
  EXPECT_EQ(j["kind"], "customers");
  EXPECT_EQ(j["problems"], json::parse(R"([{"row":1,"name":"","message":"اكتب اسم العميل."}])"));
  auto refused = commit(id);
  ASSERT_EQ(refused.status, 422) << refused.body;
  EXPECT_EQ(testing::error_fields(refused), (std::vector<std::string>{"file: " + std::string(legacy::import::kNothingToMove)}));
  EXPECT_EQ(backups->runs, 0);
  EXPECT_EQ(count("SELECT count(*) FROM customers"), 0);

  // The same name sent to the customer form gets the same message, so the import lets in no
  // customer that the form would refuse.
  auto form = api.send_as(token, "POST", "/api/customers", json{{"name", nuls}, {"phone", ""}}.dump());
  ASSERT_EQ(form.status, 422) << form.body;
  EXPECT_EQ(testing::error_fields(form), (std::vector<std::string>{"name: اكتب اسم العميل."}));
}

TEST_F(LegacyMove, ASheetWithNoColumnItReadsIsRefusedBeforeTheBackup) {
  auto id = uploaded("الأول,التاني\nمنى,01001234567\n");
  const std::vector<std::string> reason = {
      "columns: مفيش ولا عمود في الملف ده عرفنا معناه. ارجع لـ«فهمنا كده» واختار سطر العناوين الصح، أو شيل الملف."};
  // The second body states the kind and the header row outright. That must not get round the
  // refusal, because still no column has a meaning. The dry run and the commit must give the same
  // reason.
  for (std::string body : {"{}", R"({"kind":"customers","header_row":0})"}) {
    auto plan = dry_run(id, body);
    ASSERT_EQ(plan.status, 422) << body << "\n" << plan.body;
    EXPECT_EQ(testing::error_fields(plan), reason) << body;
    auto refused = commit(id, body);
    ASSERT_EQ(refused.status, 422) << body << "\n" << refused.body;
    EXPECT_EQ(testing::error_fields(refused), reason) << body;
  }
  EXPECT_EQ(backups->runs, 0);
  EXPECT_EQ(count("SELECT count(*) FROM customers") + count("SELECT count(*) FROM imports"), 0);
}

TEST_F(LegacyMove, TwoCommitsOfOneUploadAtOnce) {
  // The pause gives both requests time to find the upload and pass the first check before either
  // one writes. The duplicate must then be caught by the commit itself. Without the pause the
  // slower request could come after the upload was taken and get 404 instead.
  backups->delay = std::chrono::milliseconds(300);
  auto id = uploaded();
  testing::HttpAnswer a, b;
  std::thread first([&] { a = commit(id); });
  std::thread second([&] { b = commit(id); });
  first.join();
  second.join();
  std::vector<int> statuses{a.status, b.status};
  // Either request may win, so the statuses are sorted before they are compared.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 409})) << a.body << "\n" << b.body;
  const auto& refused = a.status == 409 ? a : b;
  EXPECT_EQ(json::parse(refused.body)["error"]["code"], "conflict");
  EXPECT_EQ(count("SELECT count(*) FROM imports"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM customers"), 3);
}


// The tills go on while an items file is written: a scan and a pay made
// between the import's steps are answered before the import's own answer.
TEST_F(LegacyMove, ATillScansAndPaysWhileAnItemsImportIsWritten) {
  // Sets up what the sale needs before the import starts: an item with a barcode to scan, ten of
  // it in stock, and an open shift.
  auto product = api.send_as(token, "POST", "/api/products",
                             R"({"name":"روج","variants":[{"shade":"أحمر","cost":"10","price":"25","generate_barcode":true}]})");
  ASSERT_EQ(product.status, 200) << product.body;
  const json v = json::parse(product.body)["variants"][0];
  ASSERT_EQ(api.send_as(token, "POST", "/api/variants/" + std::to_string(v["id"].get<std::int64_t>()) + "/receive",
                        R"({"qty":"10"})").status, 200);
  ASSERT_EQ(api.send_as(token, "POST", "/api/shifts/open", R"({"opening_float":"100"})").status, 200);
  std::string items = "الكود,اسم الصنف,الكمية,سعر الشراء,سعر البيع\n";
  for (int i = 0; i < 300; ++i) items += "N-" + std::to_string(i) + ",جل " + std::to_string(i) + ",2,5,9\n";
  auto up = api.send("POST", "/api/legacy/files?name=items.csv", items, {{"Authorization", "Bearer " + token}},
                     "application/octet-stream");
  ASSERT_EQ(up.status, 200) << up.body;
  const std::string id = json::parse(up.body)["id"];

  int sold = 0, written = 0;
  // Starts at -1 so that a hook that never ran fails the check for more than 0 below.
  std::int64_t imported_meanwhile = -1;
  legacy::import::between_steps_for_tests = [&](std::string_view stage) {
    // Acts after the second part only. With at most 16 rows to a part, 300 rows need at least 19,
    // so some items are in by then and many are still to come.
    if (stage != "written" || ++written != 2) return;
    // Checked first, since the requests and the count below all need the mutex; if the import
    // still held it here, they would wait on the very commit that is waiting for them.
    EXPECT_FALSE(db::holding_shared_mutex());
    auto scanned = api.send_as(token, "POST", "/api/sales/scan", json{{"code", v["barcode"]}}.dump());
    EXPECT_EQ(scanned.status, 200) << scanned.body;
    auto paid = api.send_as(token, "POST", "/api/sales/pay", R"({"cash_tendered":"25"})");
    EXPECT_EQ(paid.status, 200) << paid.body;
    sold = scanned.status == 200 && paid.status == 200;
    imported_meanwhile = count("SELECT count(*) FROM variants WHERE sku LIKE 'N-%'");
  };
  auto done = commit(id);
  legacy::import::between_steps_for_tests = nullptr;
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(sold, 1);
  // The sale came between two parts of the import.
  EXPECT_GT(imported_meanwhile, 0);
  EXPECT_LT(imported_meanwhile, 300);
  // The sale in the middle cost the import nothing: all 300 items are in, under a single import
  // record.
  EXPECT_EQ(count("SELECT count(*) FROM variants WHERE sku LIKE 'N-%'"), 300);
  EXPECT_EQ(count("SELECT count(*) FROM invoices WHERE status = 'completed'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM imports"), 1);
  // A finished import leaves no job row behind.
  EXPECT_EQ(count("SELECT count(*) FROM import_jobs"), 0);
}

}  // namespace
}  // namespace tarvo::api
