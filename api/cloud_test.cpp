// The online backup client: its request primitive against a scripted
// transport (headers, error bodies, codes and messages), and uploads,
// resumes, downloads and the transport's limits against a fake service on
// loopback through the real libcurl agent.
#include "api/cloud.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include <nlohmann/json.hpp>

#include "api/backup_routes.h"
#include "api/cloud_transport.h"
#include "core/backup/cloud_state.h"
#include "core/backup/reader.h"
#include "core/base/error.h"
#include "core/store/db.h"
#include "testing/api_server.h"
#include "testing/fake_cloud.h"
#include "testing/log_capture.h"
#include "testing/people.h"
#include "testing/temp_dir.h"

namespace tarvo::api::cloud {
namespace cloud_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Shop::client hands this out as the credential. The tests expect it in the Authorization header,
// and the round-trip test checks that it reaches no log line.
constexpr const char* kCredential = "shop-credential-7f3a";
// Expected for a 502, for an empty 200 body where JSON was needed, and for no answer at all. The
// status kept in the CloudError (502, 200 or 0) tells the three apart.
constexpr std::string_view kNetworkText =
    "مفيش إنترنت أو سيرفر النسخ مش بيرد. هنرفع النسخة لوحدنا أول ما النت يرجع.";
// Expected when an error body has no usable message_ar: no body, an empty text, or a number in its
// place.
constexpr std::string_view kDefaultText = "حصلت مشكلة في النسخ على الإنترنت. هنحاول تاني لوحدنا.";
// Expected both when the listed size and chunk count don't fit together and when a fetched chunk
// fails its hash.
constexpr std::string_view kDamagedText = "النسخة اللي نزلت من الإنترنت مش سليمة. جرّب تاني.";

// Answers from a queue (a failure text for none) and records each request.
struct Scripted : Transport {
  // Holds copies, because send gets the body as a view that may not outlive the call.
  struct Sent {
    std::string method, url;
    HeaderList headers;
    std::string body;
  };
  // Taken by send alone. The tests queue answers and read the record without it, so they do that
  // only between requests.
  std::mutex m;
  std::vector<Sent> sent;
  std::deque<std::expected<TransportAnswer, std::string>> answers;
  // Records the request before looking at the queue, so one that gets no answer is still counted
  // in sent.
  std::expected<TransportAnswer, std::string> send(const std::string& method, const std::string& url,
                                                   const HeaderList& headers,
                                                   std::string_view body) override {
    std::lock_guard g(m);
    sent.push_back({method, url, headers, std::string(body)});
    // An error text carries no HTTP status, which is why such a failure comes out of the client as
    // a CloudError with status 0.
    if (answers.empty()) return std::unexpected("no answer");
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  // Answers go out in the order they were queued. The last member, the chunk hash, stays unset.
  void answer(std::uint16_t status, std::string body) {
    answers.push_back(TransportAnswer{status, std::move(body), std::nullopt});
  }
};

// A shop database in a temp folder, the owner set up and backups on.
struct Shop {
  // Must stay the first member: the initialiser of db uses it, and members are destroyed in
  // reverse, so the folder outlives the members that use it.
  testing::TempDir dir;
  // A failed open throws, because the ASSERT macros can't be used in a function that returns a
  // value.
  std::shared_ptr<Database> db = [this] {
    auto d = std::make_shared<Database>();
    auto opened = db::open(dir / "tarvo.db", true);
    if (!opened) throw std::runtime_error(tarvo::error::diagnostic(opened.error()));
    d->conn = std::move(opened->db);
    d->path = opened->path;
    std::lock_guard g(d->mutex);
    testing::set_up_owner(d->conn, "ShopOwner#2026x");
    return d;
  }();
  // Built on the same Database as the clients, so a backup made through state is one that
  // upload_latest can find.
  AppState state = AppState::make(db, std::make_shared<auth::AuthState>(), guard::GuardConfig{})
                       .with_backups(backup_routes::local_backups());

  // Each call makes a new client, but all of them share db, so what one client stores is seen by
  // the next and by stored().
  std::shared_ptr<CloudClient> client(std::shared_ptr<Transport> t, std::string base) {
    return CloudClient::from_parts(db, std::move(t), std::move(base), std::string(kAppVersion),
                                   [] { return std::optional<std::string>(kCredential); });
  }
  // One real backup; its path.
  fs::path backup() {
    // The kind given here travels with the backup: the start request of its upload is expected to
    // say "manual".
    auto run = backup_routes::run_backup_job(state, "manual");
    EXPECT_TRUE(run && run->ok);
    return fs::path(run->record->folder) / run->record->file_name;
  }
  // Reads the row from the database instead of using a client's answer, so a test sees what was
  // really saved.
  CloudState stored() {
    std::lock_guard g(db->mutex);
    return ::tarvo::cloud::load_state(db->conn).value();
  }
  // A failed ASSERT here ends only this function and marks the test failed; the calling test runs
  // on.
  void sql(const std::string& s) {
    std::lock_guard g(db->mutex);
    ASSERT_TRUE(db->conn.exec(s));
  }
};

// Binary mode keeps the bytes unchanged. A file that can't be opened gives an empty string, so
// compare the result with something known not to be empty.
std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- the request primitive -------------------------------------------------------

TEST(CloudRequest, HeadersInOrderAndOneSlashBetweenBaseAndPath) {
  Shop shop;
  auto wire = std::make_shared<Scripted>();
  // Both closing slashes have to go, since every path brings its own leading one.
  auto c = shop.client(wire, "https://backup.example//");
  wire->answer(200, "{}");
  wire->answer(200, "{}");
  // An empty body is enough for the third call because request doesn't parse the answer.
  // request_json would refuse it.
  wire->answer(200, "");
  // A null json means no body, and then no Content-Type header is sent either.
  ASSERT_TRUE(request_json(*c, "GET", "/v1/status", json()));
  // The keys are given as b, a but json objects keep them sorted, so the body expected below
  // starts with a.
  ASSERT_TRUE(request_json(*c, "POST", "/v1/uploads", json{{"b", 1}, {"a", 2}}));
  ASSERT_TRUE(request(*c, "PUT", "/v1/uploads/u/chunks/0", "xy", {{"Content-Type", "application/octet-stream"},
                                                                  {"X-Chunk-Sha256", "ab"}}));
  ASSERT_EQ(wire->sent.size(), 3u);
  const std::string bearer = std::string("Bearer ") + kCredential;
  EXPECT_EQ(wire->sent[0].url, "https://backup.example/v1/status");
  EXPECT_EQ(wire->sent[0].headers, (HeaderList{{"Authorization", bearer}}));
  EXPECT_EQ(wire->sent[0].body, "");
  EXPECT_EQ(wire->sent[1].headers, (HeaderList{{"Authorization", bearer}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(wire->sent[1].body, R"({"a":2,"b":1})");
  // Authorization goes first and the caller's own headers follow in the order given.
  EXPECT_EQ(wire->sent[2].headers, (HeaderList{{"Authorization", bearer},
                                               {"Content-Type", "application/octet-stream"},
                                               {"X-Chunk-Sha256", "ab"}}));
}

TEST(CloudRequest, ErrorAnswersBecomeCodesWithTheirMessages) {
  // A text code in the body wins over the status; without one, 502 gives network and 400 gives
  // server_error. For cloud_paused and checksum_mismatch the client has its own text, so "كلام
  // تاني" is dropped. For quota_full the body's message_ar is used if it isn't empty. Values of
  // the wrong type, such as code 7, count as absent.
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string code;
    std::string message;
  } cases[] = {
      {400, "", "server_error", std::string(kDefaultText)},
      {400, R"({"error":{"message_ar":"الحساب موقوف"}})", "server_error", "الحساب موقوف"},
      {502, "", "network", std::string(kNetworkText)},
      {409, R"({"error":{"code":"cloud_paused","message_ar":"كلام تاني"}})", "cloud_paused",
       "النسخ السحابي متوقف مؤقتًا، النسخ المحلي شغال عادي."},
      {409, R"({"error":{"code":"checksum_mismatch"}})", "checksum_mismatch",
       "النسخة اتلخبطت وهي بتترفع. هنرفعها تاني."},
      {409, R"({"error":{"code":"quota_full","message_ar":"المساحة خلصت"}})", "quota_full", "المساحة خلصت"},
      {409, R"({"error":{"code":"quota_full","message_ar":""}})", "quota_full", std::string(kDefaultText)},
      {409, R"({"error":{"code":7,"message_ar":5}})", "server_error", std::string(kDefaultText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Shop shop;
    auto wire = std::make_shared<Scripted>();
    wire->answer(c.status, c.body);
    auto got = request(*shop.client(wire, "https://b.example"), "POST", "/v1/uploads", "{}");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), (CloudError{c.code, c.message, c.status}));
  }
  Shop shop;
  auto wire = std::make_shared<Scripted>();
  // One answer for the two requests below: the first takes it and the second finds the queue
  // empty.
  wire->answer(200, "");
  auto empty = request_json(*shop.client(wire, "https://b.example"), "POST", "/v1/uploads/u/complete", json::object());
  ASSERT_FALSE(empty);
  // request_json needs a JSON body, so a 200 without one counts as a network failure, and the 200
  // is kept in the error.
  EXPECT_EQ(empty.error(), (CloudError{"network", std::string(kNetworkText), 200}));
  auto none = request(*shop.client(wire, "https://b.example"), "GET", "/v1/status", "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), (CloudError{"network", std::string(kNetworkText), 0}));
}

TEST(CloudRequest, OnlyA403OrA503RefreshesTheStatusOnce) {
  // 400 and 500 are here to show that other errors, even another 5xx, send no status request.
  for (std::uint16_t status : {403, 503, 400, 500}) {
    SCOPED_TRACE(status);
    Shop shop;
    auto wire = std::make_shared<Scripted>();
    auto c = shop.client(wire, "https://b.example");
    ASSERT_TRUE(ensure_state_row(*c));
    // Queued for all four statuses. For 400 and 500 it stays in the queue.
    wire->answer(200, R"({"uploads_allowed":false,"code":"cloud_paused"})");
    auto e = record_error_and_refresh(*c, CloudError{"x", "رسالة", status});
    EXPECT_TRUE(e.is(ErrorKind::Conflict));
    // The caller gets the message of the error it passed in, whatever the refresh brought back.
    EXPECT_EQ(e.text(), "رسالة");
    bool refreshes = status == 403 || status == 503;
    EXPECT_EQ(wire->sent.size(), refreshes ? 1u : 0u);
    auto s = shop.stored();
    // The status answer carried the code cloud_paused, yet the error that was being recorded stays
    // in place.
    EXPECT_EQ(s.last_error_code, "x");
    // checked_at is set by a status answer that could be read, so it shows that the refresh went
    // through.
    EXPECT_EQ(s.checked_at.has_value(), refreshes);
  }
}

TEST(CloudStatus, RefreshRecordsFailuresAndRefusesAnUnreadableAnswer) {
  Shop shop;
  auto wire = std::make_shared<Scripted>();
  auto c = shop.client(wire, "https://b.example");
  ASSERT_TRUE(ensure_state_row(*c));
  // No answer at all: recorded, and the stored state comes back.
  auto down = refresh_status(*c);
  // A failed request is not an error of refresh_status. It returns the stored state, with the
  // failure in last_error_code and last_error.
  ASSERT_TRUE(down);
  EXPECT_EQ(down->last_error_code, "network");
  EXPECT_EQ(down->last_error, kNetworkText);

  wire->answer(200, R"({"uploads_allowed":true,"quota_bytes":100,"snapshots":[]})");
  auto ok = refresh_status(*c);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->uploads_allowed);
  EXPECT_EQ(ok->quota_bytes, 100);
  // Compared as a whole below, so a refused answer may change no field, the error fields included.
  auto before = shop.stored();
  // The first lacks uploads_allowed. The second has it twice with opposite values, which
  // json::parse alone would accept.
  for (const char* bad : {R"({"quota_bytes":1})", R"({"uploads_allowed":true,"uploads_allowed":false})"}) {
    wire->answer(200, bad);
    auto r = refresh_status(*c);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is(ErrorKind::Internal));
    EXPECT_EQ(shop.stored(), before);
  }
  // Not configured: nothing is sent, the stored state is the answer.
  auto unconfigured = CloudClient::with_defaults(shop.db);
  // Counted first because the same wire has already served the earlier requests.
  std::size_t sent = wire->sent.size();
  EXPECT_EQ(refresh_status(*unconfigured).value(), before);
  EXPECT_EQ(wire->sent.size(), sent);
}

TEST(CloudStatus, ARefreshIsDueSixHoursAfterTheLastCheck) {
  Shop shop;
  auto c = shop.client(std::make_shared<Scripted>(), "https://b.example");
  // The result says whether a refresh is due, and it is due when there is nothing to measure from.
  EXPECT_TRUE(status_view(*c));  // no row
  ASSERT_TRUE(ensure_state_row(*c));
  EXPECT_TRUE(status_view(*c));  // never checked
  shop.sql("UPDATE cloud_state SET checked_at = '2026-03-01T06:00:00.000Z'");
  // The same instant as the text stored above, so each case is an exact distance from the check.
  auto checked = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 6h;
  // The limit itself counts: 6h is due and 5h59 is not. With the clock an hour before the check,
  // the age is negative and nothing is due.
  struct { std::chrono::system_clock::duration after; bool due; } cases[] = {
      {6h, true}, {5h + 59min, false}, {7h, true}, {-1h, false}};
  for (const auto& k : cases) {
    c->set_clock([&] { return std::chrono::system_clock::time_point(checked + k.after); });
    EXPECT_EQ(status_view(*c), k.due) << std::chrono::duration_cast<std::chrono::minutes>(k.after).count();
  }
  shop.sql("UPDATE cloud_state SET checked_at = 'yesterday'");
  // The clock still stands an hour before the check, where a readable time gave false, so it is
  // the unreadable text that makes a refresh due.
  EXPECT_TRUE(status_view(*c));
}

TEST(CloudUpload, AStartAnswersChunkRulesAndAnUnsafeUploadId) {
  Shop shop;
  // One backup serves all the cases. It fits in a single chunk at each size that is accepted here,
  // so at most one PUT is expected.
  auto path = shop.backup();
  auto size = fs::file_size(path);
  struct Case {
    // The body of the service's answer to the start request, which sets the chunk length and says
    // which chunks it already holds.
    std::string start;
    std::size_t chunks_sent;  // the PUT requests
    bool ok;
  } cases[] = {
      // Everything held already: straight to complete.
      {R"({"upload_id":"a","chunk_bytes":1048576,"received":[0]})", 0, true},
      // Junk in "received" changes nothing; a text length is 4 MiB.
      {R"({"upload_id":"a","chunk_bytes":"big","received":[-1,"0",99]})", 1, true},
      // No id: the paths carry an empty one.
      {R"({"chunk_bytes":4194304})", 1, true},
      // An id that would change the request path is refused before any chunk.
      {R"({"upload_id":"../../v1/x?y","chunk_bytes":4194304})", 0, false},
      // A chunk longer than an answer may be is not held in memory.
      {R"({"upload_id":"a","chunk_bytes":16777216})", 0, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.start);
    auto wire = std::make_shared<Scripted>();
    wire->answer(200, k.start);
    // More than enough: an accepted case uses at most two, one for the PUT and one for complete.
    for (int i = 0; i < 4; ++i) wire->answer(200, "{}");
    auto sha = upload_file(*shop.client(wire, "https://b.example"), path);
    EXPECT_EQ(sha.has_value(), k.ok);
    std::size_t puts = 0;
    for (const auto& s : wire->sent) puts += s.method == "PUT";
    EXPECT_EQ(puts, k.chunks_sent);
    // The start request goes out in the refused cases too, because the id and the chunk length are
    // only known from its answer.
    auto start = json::parse(wire->sent[0].body);
    EXPECT_EQ(start["size"], size);
    EXPECT_EQ(start["kind"], "manual");
    // The version that Shop::client passed in as kAppVersion.
    EXPECT_EQ(start["app_version"], "1.1.1");
    EXPECT_GT(start["created_at"].get<std::int64_t>(), 1700000000);
    if (k.ok) {
      EXPECT_TRUE(wire->sent.back().url.ends_with("/complete"));
    }
    if (k.start.find("upload_id") == std::string::npos) {
      // The empty id leaves two slashes in a row in the path.
      EXPECT_EQ(wire->sent.back().url, "https://b.example/v1/uploads//complete");
    }
  }
  // A local file that is gone, or no backup, fails before any request.
  auto wire = std::make_shared<Scripted>();
  auto gone = upload_file(*shop.client(wire, "https://b.example"), shop.dir / "nope.vorlx");
  ASSERT_FALSE(gone);
  // Status 0 because this code comes from the client itself and not from an answer.
  EXPECT_EQ(gone.error(), (CloudError{"server_error", "ملف النسخة المحلي مش موجود.", 0}));
  std::ofstream(shop.dir / "junk.vorlx") << "not a backup";
  auto junk = upload_file(*shop.client(wire, "https://b.example"), shop.dir / "junk.vorlx");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error(), (CloudError{"server_error", "ملف النسخة المحلي باظ.", 0}));
  EXPECT_TRUE(wire->sent.empty());
}

TEST(CloudDownload, TheServicesSizeIsBoundedBeforeAnythingIsFetched) {
  Shop shop;
  auto wire = std::make_shared<Scripted>();
  auto c = shop.client(wire, "https://b.example");
  ASSERT_TRUE(ensure_state_row(*c));
  // Lists copy 9 with a well-formed hash and a fixed chunk length, so a case differs only in its
  // size and chunk count.
  auto snap = [](std::int64_t size, std::int64_t chunks) {
    return json{{"id", 9}, {"size", size}, {"sha256", std::string(64, 'a')}, {"kind", "manual"},
                {"created_at", 1}, {"uploaded_at", 1}, {"chunk_bytes", 4194304}, {"chunks", chunks}};
  };
  // None of these pairs fit: a size far too large for one chunk, 100 bytes in no chunk, a negative
  // size, and 100000000 bytes in 2 chunks, where 4194304 bytes each would take 24.
  for (auto [size, chunks] : {std::pair<std::int64_t, std::int64_t>{std::int64_t{1} << 62, 1},
                              {100, 0}, {-1, 1}, {100000000, 2}}) {
    // Cleared so that the count below covers this round alone.
    wire->sent.clear();
    wire->answer(200, json{{"uploads_allowed", true}, {"snapshots", {snap(size, chunks)}}}.dump());
    auto got = download_snapshot(*c, 9);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), kDamagedText);
    // Each download asks for the status first and checks the listed numbers before it requests a
    // chunk.
    EXPECT_EQ(wire->sent.size(), 1u);  // the status only
  }
  // An empty copy passes only with the hash of no bytes.
  wire->answer(200, json{{"uploads_allowed", true}, {"snapshots", {snap(0, 0)}}}.dump());
  // The listed hash is 64 times the letter a. With no chunk to fetch, the hash is what refuses
  // this copy.
  EXPECT_FALSE(download_snapshot(*c, 9));
  auto empty = snap(0, 0);
  empty["sha256"] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  wire->answer(200, json{{"uploads_allowed", true}, {"snapshots", {empty}}}.dump());
  auto ok = download_snapshot(*c, 9);
  ASSERT_TRUE(ok) << tarvo::error::diagnostic(ok.error());
  // The name in the temporary folder is made from the id alone.
  EXPECT_EQ(ok->filename(), "cloud-9.vorlx");
  EXPECT_EQ(fs::file_size(*ok), 0u);
}

// ---- against the fake service, through libcurl ------------------------------------

struct Online : Shop {
  // Must be declared before c, whose initialiser asks it for its address.
  testing::FakeCloud service;
  // The fake speaks plain http on loopback, which the agent refuses unless this option is set.
  std::shared_ptr<CloudClient> c = client(cloud_agent({.loopback_http = true}), service.base_url());
  // The chunk numbers in the order the PUTs arrived, taken from the end of the path:
  // ".../chunks/2" gives 2. A PUT that the service broke off is listed too.
  std::vector<std::int64_t> chunk_indexes() {
    std::vector<std::int64_t> out;
    for (const auto& r : service.requests_to("/v1/uploads/"))
      if (r.method == "PUT") out.push_back(std::stoll(r.path.substr(r.path.rfind('/') + 1)));
    return out;
  }
};

TEST(CloudService, UploadThenDownloadGivesTheSameBytesAndAnOrdinaryBackup) {
  Online on;
  auto path = on.backup();
  auto bytes = file_bytes(path);
  ASSERT_GT(bytes.size(), 3 * 1024u);  // several chunks of the fake's 1 KiB
  // Started before the upload and at the lowest level, so that the search for the credential at
  // the end covers all that is logged.
  testing::LogCapture log(spdlog::level::trace);
  auto sent = upload_latest(*on.c, true);
  ASSERT_TRUE(sent) << tarvo::error::diagnostic(sent.error());
  EXPECT_EQ(*sent, (UploadOutcome{UploadResult::Uploaded, ""}));
  ASSERT_EQ(on.service.copies().size(), 1u);
  EXPECT_EQ(on.service.copies()[0].bytes, bytes);
  for (const auto& r : on.service.requests()) {
    EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kCredential) << r.path;
    if (r.method == "PUT") {
      EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
      EXPECT_EQ(r.header("X-Chunk-Sha256").size(), 64u);
    }
  }
  // Nothing sent twice; the state knows the copy and the upload.
  auto idx = on.chunk_indexes();
  // The division rounds up, so a last short chunk counts: 2500 bytes make (2500 + 1023) / 1024 = 3
  // chunks.
  EXPECT_EQ(idx.size(), (bytes.size() + 1023) / 1024);
  // Sorted, and with no equal neighbours, means that no number occurs twice. Together with the
  // count above, each chunk was sent once.
  EXPECT_TRUE(std::ranges::is_sorted(idx));
  EXPECT_EQ(std::ranges::adjacent_find(idx), idx.end());
  auto s = on.stored();
  EXPECT_TRUE(s.last_ok_at);
  ASSERT_EQ(s.snapshots.size(), 1u);
  EXPECT_EQ(s.snapshots[0].size, static_cast<std::int64_t>(bytes.size()));
  // Without force the 20-hour rule holds the next upload back.
  EXPECT_EQ(upload_latest(*on.c, false).value(), (UploadOutcome{UploadResult::NothingDue, ""}));

  auto name = download_to_folder(*on.c, s.snapshots[0].id);
  ASSERT_TRUE(name) << tarvo::error::diagnostic(name.error());
  EXPECT_TRUE(name->starts_with("tarvo-zemil-")) << *name;
  EXPECT_TRUE(name->ends_with("-cloud-1.vorlx")) << *name;
  // The finished copy lands beside the local backups, under a name that ends in -cloud- and its
  // id.
  EXPECT_EQ(file_bytes(on.dir / "backups" / *name), bytes);
  // The temporary file must not stay behind once the copy is in place.
  EXPECT_FALSE(fs::exists(on.dir / "backup-tmp" / "cloud-1.vorlx"));
  EXPECT_TRUE(backup::verify_file(on.dir / "backups" / *name));
  // The same copy again gives the same name.
  EXPECT_EQ(download_to_folder(*on.c, 1).value(), *name);
  // The credential is in no log line.
  EXPECT_EQ(log.text().find(kCredential), std::string::npos);
}

TEST(CloudService, ABrokenUploadResumesWithOnlyTheMissingChunks) {
  Online on;
  auto bytes = file_bytes(on.backup());
  std::size_t chunks = (bytes.size() + 1023) / 1024;
  // Two chunks are taken and the third breaks, so a fourth is needed to show that the resume goes
  // on past the break.
  ASSERT_GT(chunks, 3u);
  on.service.switches().drop_after_chunks = 2;
  auto first = upload_latest(*on.c, true);
  // A lost connection is an outcome here and not an error: the call succeeds and the result names
  // the failure.
  ASSERT_TRUE(first);
  EXPECT_EQ(first->result, "network");
  EXPECT_EQ(first->message, kNetworkText);
  EXPECT_EQ(on.stored().last_error_code, "network");
  EXPECT_TRUE(on.service.requests_to("/v1/uploads/u1/complete").empty());
  // The 30-minute rule after a failure, unless forced.
  EXPECT_EQ(upload_latest(*on.c, false).value().result, "nothing_due");
  // Puts the failure far in the past, so the next unforced call gets by the 30-minute rule without
  // a change of clock.
  on.sql("UPDATE cloud_state SET last_error_at = '2020-01-01T00:00:00.000Z'");
  {
    // The service runs on its own thread and reads the switches while it answers, so they are
    // changed under its lock.
    std::lock_guard g(on.service.lock());
    on.service.switches().drop_after_chunks.reset();
  }
  auto again = upload_latest(*on.c, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->result, "uploaded");
  EXPECT_EQ(on.service.copies().at(0).bytes, bytes);
  // 0 and 1 came first; the third PUT broke; the resume sent 2 onwards once.
  auto idx = on.chunk_indexes();
  // Chunk 2 appears twice, once for the broken PUT and once for the resume. With 5 chunks the list
  // is 0, 1, 2, 2, 3, 4.
  std::vector<std::int64_t> want{0, 1, 2};
  for (std::int64_t i = 2; i < static_cast<std::int64_t>(chunks); ++i) want.push_back(i);
  EXPECT_EQ(idx, want);
  // The service took each chunk once; the broken PUT is not counted.
  EXPECT_EQ(on.service.chunks_taken(), static_cast<int>(chunks));
}

TEST(CloudService, TheUnforcedUploadWaitsOnTheClientsClock) {
  Online on;
  on.backup();
  ASSERT_TRUE(ensure_state_row(*on.c));
  // The old last_ok_backup_at makes the fresh backup newer than the last one uploaded, so only the
  // 20-hour wait can hold it back.
  on.sql("UPDATE cloud_state SET last_ok_at = '2026-03-01T06:00:00.000Z', "
         "last_ok_backup_at = '2000-01-01T00:00:00.000Z'");
  const auto last_ok = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 6h;
  // One second short of the 20 hours. At exactly 20 hours, below, the upload goes out.
  on.c->set_clock([&] { return std::chrono::system_clock::time_point(last_ok + 20h - 1s); });
  EXPECT_EQ(upload_latest(*on.c, false).value().result, "nothing_due");
  EXPECT_TRUE(on.service.requests_to("/v1/uploads").empty());
  on.c->set_clock([&] { return std::chrono::system_clock::time_point(last_ok + 20h); });
  EXPECT_EQ(upload_latest(*on.c, false).value().result, "uploaded");
  EXPECT_EQ(on.service.copies().size(), 1u);
}

TEST(CloudService, ADamagedDownloadIsRefusedAndLeavesNoFile) {
  Online on;
  std::string bytes(10000, 'q');
  // 10000 bytes at 4096 a chunk make three chunks, the last one of 1808 bytes.
  on.service.add_copy({.id = 4, .bytes = bytes, .kind = "manual", .created_at = 1, .chunk_bytes = 4096});
  ASSERT_TRUE(ensure_state_row(*on.c));
  // The first round sends a wrong hash, the second an upper-case one. Both are refused, so a hash
  // in capitals does not count as a match.
  for (int which = 0; which < 2; ++which) {
    {
      std::lock_guard g(on.service.lock());
      on.service.switches().wrong_download_hash = which == 0;
      on.service.switches().upper_case_download_hash = which == 1;
    }
    auto got = download_snapshot(*on.c, 4);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(ErrorKind::Conflict));
    EXPECT_EQ(got.error().text(), kDamagedText);
    // The folder itself must still be there, since is_empty throws for a path that doesn't exist.
    EXPECT_TRUE(fs::is_empty(on.dir / "backup-tmp"));
  }
  // The service lists only copy 4, so this is NotFound and not a damaged copy.
  auto missing = download_snapshot(*on.c, 5);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
  EXPECT_EQ(missing.error().text(), "النسخة دي مش موجودة على الإنترنت.");
  {
    std::lock_guard g(on.service.lock());
    on.service.switches() = {};
  }
  // Not a backup file: the copy is fetched whole, then refused by the file check.
  auto raw = download_snapshot(*on.c, 4);
  // The bytes match their hashes, and download_snapshot checks no more than that.
  // download_to_folder also checks that the file is a backup, and refuses it.
  ASSERT_TRUE(raw);
  EXPECT_EQ(file_bytes(*raw), bytes);
  EXPECT_FALSE(download_to_folder(*on.c, 4));
}

TEST(CloudService, RedirectsOversizeAnswersAndSlowAnswersAreNetworkFailures) {
  // The redirect is not followed, so the 302 arrives as an ordinary answer and gives server_error.
  // The padding alone fills the answer limit and the JSON around it goes over. The delay of 1500
  // ms outlasts the 400 ms timeout set below.
  struct Case {
    const char* name;
    std::function<void(testing::FakeCloud::Switches&)> set;
    std::string code;
  } cases[] = {
      {"redirect", [](auto& s) { s.fail_prefix = "/v1/status"; s.fail_status = 302; }, "server_error"},
      {"oversize", [](auto& s) { s.status_padding = kMaxAnswerBytes; }, "network"},
      {"slow", [](auto& s) { s.delay = 1500ms; }, "network"},
      {"paused", [](auto& s) {
         s.fail_prefix = "/v1/status";
         s.fail_status = 409;
         s.fail_body = R"({"error":{"code":"cloud_paused"}})";
       }, "cloud_paused"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Online on;
    k.set(on.service.switches());
    // A client of its own, because the one in Online has the default timeout.
    auto c = on.client(cloud_agent({.timeout = 400ms, .loopback_http = true}), on.service.base_url());
    ASSERT_TRUE(ensure_state_row(*c));
    auto s = refresh_status(*c);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->last_error_code, k.code);
    // A failed check leaves no time behind, so a refresh stays due.
    EXPECT_FALSE(s->checked_at);
    EXPECT_TRUE(on.service.requests_to("/v1/elsewhere").empty());
  }
}

TEST(CloudService, A403OnTheStartRefreshesTheStatusOnceAndIsRecorded) {
  Online on;
  on.backup();
  // The prefix covers the upload paths only, so the status request that follows the 403 still
  // succeeds.
  on.service.switches().fail_prefix = "/v1/uploads";
  on.service.switches().fail_status = 403;
  on.service.switches().fail_body = R"({"error":{"code":"not_allowed","message_ar":"الاشتراك خلص"}})";
  auto got = upload_latest(*on.c, true);
  ASSERT_TRUE(got);
  // A code without a text of the client's own reaches the outcome together with the service's
  // message.
  EXPECT_EQ(*got, (UploadOutcome{"not_allowed", "الاشتراك خلص"}));
  EXPECT_EQ(on.service.requests_to("/v1/status").size(), 1u);
  auto s = on.stored();
  // The successful status refresh does not wipe the error that caused it.
  EXPECT_EQ(s.last_error, "الاشتراك خلص");
  EXPECT_TRUE(s.checked_at);
}

TEST(CloudService, OffAndNotConfiguredSendNothing) {
  Online on;
  on.backup();
  on.sql("INSERT INTO settings (key, value) VALUES ('backup.cloud_enabled', '0')");
  // Force skips the waiting rules but not the owner's setting.
  EXPECT_EQ(upload_latest(*on.c, true).value(),
            (UploadOutcome{UploadResult::Off, "النسخ على الإنترنت مقفول من الإعدادات."}));
  EXPECT_TRUE(on.stored().configured);  // the row is made first
  // The setting is still off here, so a missing configuration is reported ahead of it.
  EXPECT_EQ(upload_latest(*CloudClient::with_defaults(on.db), true).value(),
            (UploadOutcome{UploadResult::NotConfigured, ""}));
  EXPECT_TRUE(on.service.requests().empty());
}

TEST(CloudAgent, OnlyHttpsLeavesTheMachine) {
  // Without the option even a loopback address is refused over plain http.
  auto agent = cloud_agent();
  for (const char* url : {"http://127.0.0.1:1/v1/status", "http://backup.example/v1/status",
                          "ftp://backup.example/x", "file:///etc/passwd"})
    EXPECT_FALSE(agent->send("GET", url, {}, "")) << url;
  auto loopback = cloud_agent({.loopback_http = true});
  EXPECT_FALSE(loopback->send("GET", "http://10.0.0.1:1/v1/status", {}, ""));
}

TEST(CloudClient, StateRowOnlyForAConfiguredClient) {
  testing::ApiServer server;
  auto& state = server.state();
  ASSERT_TRUE(state.cloud);
  EXPECT_FALSE(state.cloud->configured());
  auto rows = [&] {
    std::lock_guard g(state.db->mutex);
    return state.db->conn.one<std::int64_t>("SELECT COUNT(*) FROM cloud_state").value().value();
  };
  ASSERT_TRUE(ensure_state_row(*state.cloud));
  EXPECT_EQ(rows(), 0);  // no row: the online backup stays "not configured"

  auto client = CloudClient::from_parts(state.db, std::make_shared<Scripted>(), "https://backup.example//");
  EXPECT_TRUE(client->configured());
  EXPECT_EQ(client->base_url(), "https://backup.example");
  // No version was passed, so this is the default of from_parts.
  EXPECT_EQ(client->version(), "1.1.1");
  ASSERT_TRUE(ensure_state_row(*client));
  // The second call must find the row and add no other.
  ASSERT_TRUE(ensure_state_row(*client));
  EXPECT_EQ(rows(), 1);
}

}  // namespace
}  // namespace tarvo::api::cloud
