// Recovery mode over HTTP on its own loopback server. The backup library's
// work is stood in for by a plain file rule: a backup is a file whose bytes
// begin with "VORLX", opened with the password "pass".
#include "api/frame/recovery.h"
#include "core/backup/folders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "api/frame/auth.h"
#include "api/frame/lib.h"
#include "testing/expect.h"
#include "testing/peer_socket.h"
#include "testing/temp_dir.h"

namespace tarvo::api::recovery {
namespace recovery_test {

namespace fs = std::filesystem;

BackupFileInfo info_for(const std::string& name) {
  return BackupFileInfo{name, 5, "2026-01-01T00:00:00.000Z", backup::BackupKind::Manual, "محل", 30, "1.1.1",
                        {{"users", 2}}};
}

// The front end's page and one hashed script.
class TwoFiles : public WebAssets {
 public:
  // The second argument, whether the caller takes brotli, is ignored and both assets are marked as
  // not compressed. The script test relies on this: it offers "br" and still expects no
  // Content-Encoding.
  std::optional<Asset> asset(std::string_view path, bool) override {
    if (path == "index.html") return Asset{"<!doctype html><title>t</title>", "text/html; charset=utf-8", {}, false};
    if (path == "assets/index-1a2b.js") return Asset{"", "text/javascript", kScript, false};
    return std::nullopt;
  }
  static constexpr std::string_view kScript = "console.log(1)";
};

// The stream is a temporary, so the file is flushed and closed when the statement ends, before any
// request can make the server read it.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Runs a real server on a thread of its own while the test thread sends requests to it. The hooks
// capture the fixture, so the thread must be joined before the members go away. The restart
// counter is atomic because the test polls it while the hook may run; the list of restored files
// is read only after the answers have arrived.
class Recovery : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path data = dir / "data";
  std::atomic<int> restarts{0};
  std::vector<fs::path> restored;
  Server server;
  std::thread thread;
  int port = 0;
  std::string token = auth::new_token();

  void SetUp() override {
    fs::create_directories(data / "backups");
    // The port comes first, because the guard's list of allowed hosts is built from it.
    port = server.bind_loopback();
    ASSERT_GT(port, 0);
    RecoveryState st;
    st.data_folder = data;
    st.token = token;
    st.problem = "قاعدة البيانات مش موجودة.";
    // The one origin handed in is the desktop shell's; the guard and preflight tests depend on
    // there being no other.
    st.guard = std::make_shared<const guard::GuardConfig>(
        guard::allowed_hosts(static_cast<std::uint16_t>(port), {"tarvo://localhost"}));
    st.restart = [this] { ++restarts; };
    st.backups.scan_folder = [](const fs::path& folder) {
      std::vector<std::pair<fs::path, BackupFileInfo>> out;
      // With an error code, a folder that cannot be opened gives an empty range instead of an
      // exception, and so an empty list.
      std::error_code ec;
      // The extension is compared with its case, so "x.VORLX" is never listed. The restore test
      // uses that to ask for a file that exists but is no candidate.
      for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".vorlx") out.emplace_back(e.path(), info_for(e.path().filename()));
      return out;
    };
    st.backups.store_upload = [](const fs::path& d, const backup::UploadFeed& feed)
        -> Result<std::pair<std::string, BackupFileInfo>> {
      std::string bytes;
      // The feed hands over the body piece by piece; returning true asks for the next one. A false
      // from the feed itself means the body did not arrive whole, and nothing is written then.
      if (!feed([&](std::string_view piece) {
            bytes.append(piece);
            return true;
          }))
        return fail(CoreError::validation({{"file", "ماوصلش كامل."}}));
      if (!bytes.starts_with("VORLX")) return fail(CoreError::validation({{"file", "ده مش ملف نسخة."}}));
      // A fixed id of 16 hex digits, the form that uploaded_file_path takes. A second upload in
      // one test replaces the first.
      std::string id = "00112233aabbccdd";
      write_file(d / "backup-tmp" / ("upload-" + id + ".vorlx"), bytes);
      return std::pair{id, info_for("upload-" + id + ".vorlx")};
    };
    st.backups.restore = [this](const fs::path&, const fs::path& file,
                                const Secret& s) -> Result<BackupFileInfo> {
      // The password is looked at before the file, so a wrong one is a conflict (409) even for a
      // file that is gone.
      if (s.value != "pass") return fail(CoreError::conflict("كلمة السر غلط."));
      if (!fs::exists(file)) return fail(CoreError::not_found("النسخة دي مش موجودة."));
      // Only a restore that gets this far is counted, which lets a test prove that refused
      // requests never reached the end of this hook.
      restored.push_back(file);
      return info_for(file.filename());
    };
    st.pages = std::make_shared<TwoFiles>();
    // The thread holds its own copy of the state, as the local one ends with SetUp. Waiting until
    // the server is ready keeps the first request of a test from arriving too early.
    thread = std::thread([this, st] { server.serve(st); });
    server.wait_until_ready();
  }
  void TearDown() override {
    // The stop must come before the join: the thread ends when serve() returns, and serve() goes
    // on until it is told to stop.
    server.stop();
    thread.join();
  }

  // Sends one request on a new client. Host and Content-Type are filled in only when the caller
  // gave none, but the token is added whenever with_token is true. A test with its own
  // Authorization header must pass false, or the request would carry two.
  httplib::Result send(const std::string& method, const std::string& path, const std::string& body = "",
                       httplib::Headers extra = {}, bool with_token = true) {
    httplib::Client c("127.0.0.1", port);
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    req.headers = extra;
    if (!req.has_header("Host")) req.headers.emplace("Host", "127.0.0.1:" + std::to_string(port));
    if (with_token) req.headers.emplace("Authorization", "Bearer " + token);
    if (!body.empty() && !req.has_header("Content-Type"))
      req.headers.emplace("Content-Type", "application/json");
    return c.send(req);
  }
};

TEST_F(Recovery, OnlyTheRecoveryTokenPasses) {
  auto none = send("GET", "/api/recovery", "", {}, false);
  testing::require(none);
  EXPECT_EQ(none->status, 401);
  EXPECT_NE(none->body.find("unauthorized"), std::string::npos);
  // This token comes from the same generator as the right one, so it is refused for its value and
  // not for its form.
  auto other = send("GET", "/api/recovery", "", {{"Authorization", "Bearer " + auth::new_token()}}, false);
  testing::require(other);
  EXPECT_EQ(other->status, 401);
  EXPECT_EQ(send("GET", "/api/recovery")->status, 200);
}

// The request is written by hand on a socket, so that both length lines go out exactly as given.
TEST_F(Recovery, TwoContentLengthsThatDifferAreABadRequest) {
  auto answer = [&](const std::string& lengths) {
    int fd = testing::connect_from("127.0.0.1", port);
    EXPECT_GE(fd, 0);
    // The length lines end the header block; the empty line after them is followed by the two
    // bytes "{}", which fit a length of 2 but not one of 9.
    std::string req = "POST /api/recovery/restore HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nAuthorization: Bearer " + token +
                      "\r\nContent-Type: application/json\r\nConnection: close\r\n" + lengths + "\r\n{}";
    EXPECT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    std::string out;
    char buf[4096];
    // Reads until the server closes the connection. "Connection: close" in the request makes that
    // happen; on a connection kept open the loop would wait for more.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
  };
  auto differ = answer("Content-Length: 2\r\nContent-Length: 9\r\n");
  EXPECT_TRUE(differ.starts_with("HTTP/1.1 400")) << differ;
  // The same length twice is one length: the body is read (and refused as a body).
  auto same = answer("Content-Length: 2\r\nContent-Length: 2\r\n");
  EXPECT_TRUE(same.starts_with("HTTP/1.1 422")) << same;
}

TEST_F(Recovery, GuardHasNoShopNetwork) {
  std::string p = std::to_string(port);
  EXPECT_EQ(send("GET", "/api/recovery", "", {{"Host", "LocalHost:" + p}})->status, 200);
  EXPECT_EQ(send("GET", "/api/recovery", "", {{"Host", "192.168.1.5:" + p}})->status, 403);
  EXPECT_EQ(send("GET", "/api/recovery", "", {{"Host", "127.0.0.2:" + p}})->status, 403);
  auto lan_origin = send("GET", "/api/recovery", "", {{"Origin", "http://127.0.0.1:" + p}});
  testing::require(lan_origin);
  EXPECT_EQ(lan_origin->status, 403);
  EXPECT_NE(lan_origin->body.find("bad_origin"), std::string::npos);
}

// A browser sends its preflight without the Authorization header, so the answer must come without
// asking for the token. The real request that follows still needs it.
TEST_F(Recovery, PreflightGrantsGetAndPostOnly) {
  auto pre = send("OPTIONS", "/api/recovery/restore", "",
                  {{"Origin", "tarvo://localhost"}, {"Access-Control-Request-Method", "POST"}}, false);
  testing::require(pre);
  EXPECT_EQ(pre->status, 204);
  EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Methods"), "GET,POST");
  EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Headers"), "authorization,content-type");
  auto get = send("GET", "/api/recovery", "", {{"Origin", "tarvo://localhost"}});
  testing::require(get);
  EXPECT_EQ(get->get_header_value("Access-Control-Allow-Origin"), "tarvo://localhost");
}

TEST_F(Recovery, StatusListsFoldersAndBackups) {
  write_file(data / "backups" / "a.vorlx", "VORLX");
  fs::path elsewhere = dir / "usb";
  write_file(elsewhere / "b.vorlx", "VORLX");
  // The remembered folder lies outside the data folder. It is expected first in both lists, ahead
  // of the data folder's own "backups".
  write_file(data / "backup-location.json", R"({"folder":")" + elsewhere.string() + R"("})");
  auto r = send("GET", "/api/recovery");
  testing::require(r);
  ASSERT_EQ(r->status, 200);
  // Compared as text, because parsing would lose the order of the keys: here they stand in byte
  // order, "app_version" before "counts".
  EXPECT_TRUE(r->body.starts_with(R"({"backups":[{"app_version":"1.1.1","counts":{"users":2},)"))
      << r->body;
  auto j = nlohmann::json::parse(r->body);
  // A braced list of two strings builds a JSON array, so this checks the order of the folders as
  // well as their names.
  EXPECT_EQ(j["folders"], (nlohmann::json{elsewhere.string(), (data / "backups").string()}));
  ASSERT_EQ(j["backups"].size(), 2u);
  EXPECT_EQ(j["backups"][0]["folder"], elsewhere.string());
  EXPECT_EQ(j["backups"][1]["file_name"], "a.vorlx");
  EXPECT_EQ(j["problem"], "قاعدة البيانات مش موجودة.");
  EXPECT_EQ(j["data_folder"], data.string());
}

// A restore may name only a file that the scan of a known folder lists. The client's folder and
// file name are matched against that list, so a name with a path in it finds nothing.
TEST_F(Recovery, RestoreChoosesOnlyCandidateFilesByBareName) {
  write_file(data / "backups" / "a.vorlx", "VORLX");
  // This file is really there, so its 404 below shows that being on the disk is not enough.
  write_file(data / "backups" / "x.VORLX", "VORLX");
  std::string folder = (data / "backups").string();
  auto body = [&](const std::string& f, const std::string& name) {
    return nlohmann::json{{"folder", f}, {"file_name", name},
                          {"secret", {{"kind", "password"}, {"value", "pass"}}}}
        .dump();
  };
  struct Case {
    std::string body;
    int status;
    std::string needle;
  };
  // Each refusal differs from a good request in one thing, and the needle tells which check
  // answered. A missing folder counts as an unknown one (404), while naming neither a file nor an
  // upload is a 422. An empty "upload" still counts as an upload and gets the upload's own 404.
  // The last case succeeds, because slashes at the end of a folder do not matter.
  const std::vector<Case> cases = {
      {body(folder, "sub/x.vorlx"), 404, "النسخة دي مش موجودة."},
      {body(folder, "../x.vorlx"), 404, "النسخة دي مش موجودة."},
      {body(folder, "x.VORLX"), 404, "النسخة دي مش موجودة."},
      {body(dir.path().string(), "a.vorlx"), 404, "الفولدر ده مش من فولدرات النسخ."},
      {R"({"file_name":"a.vorlx","secret":{"kind":"password","value":"pass"}})", 404,
       "الفولدر ده مش من فولدرات النسخ."},
      {R"({"secret":{"kind":"password","value":"pass"}})", 422, "اختار النسخة اللي عايز تسترجعها."},
      {R"({"upload":"","secret":{"kind":"password","value":"pass"}})", 404,
       "الملف المرفوع مش موجود. ارفعه تاني."},
      {R"({"folder":"x"})", 422, "Failed to deserialize the JSON body into the target type: missing field `secret`"},
      {R"({"file_name":"a.vorlx","secret":{"kind":"pin","value":"1"}})", 422, "unknown variant `pin`"},
      // Only an object: the folder stands beside the restore body's keys.
      {R"([null,"a.vorlx",null,{"kind":"password","value":"pass"}])", 422,
       "Failed to deserialize the JSON body into the target type: invalid type: sequence, "
       "expected struct RecoveryRestore"},
      {R"({"file_name":"a.vorlx","secret":5})", 422, "expected adjacently tagged enum Secret"},
      {body(folder + "//", "a.vorlx"), 200, "\"file_name\":\"a.vorlx\""},
  };
  for (const auto& c : cases) {
    // Names the body in the report of a failed check, since all cases share the same lines.
    SCOPED_TRACE(c.body);
    auto r = send("POST", "/api/recovery/restore", c.body);
    testing::require(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_NE(r->body.find(c.needle), std::string::npos) << r->body;
  }
  // One restore for the whole table: the last case alone got through to the backup hook.
  EXPECT_EQ(restored.size(), 1u);
}

TEST_F(Recovery, UploadThenRestoreRemovesTheUpload) {
  // The type is given here because send() would otherwise call the body JSON.
  auto bad = send("POST", "/api/recovery/upload", "not a backup", {{"Content-Type", "application/octet-stream"}});
  testing::require(bad);
  EXPECT_EQ(bad->status, 422);
  auto up = send("POST", "/api/recovery/upload", "VORLX-data", {{"Content-Type", "application/octet-stream"}});
  testing::require(up);
  ASSERT_EQ(up->status, 200) << up->body;
  EXPECT_TRUE(up->body.starts_with(R"({"info":{"app_version")")) << up->body;
  std::string id = nlohmann::json::parse(up->body)["upload"];
  // A wrong password must not cost the user the upload, which may have been long: the answer is
  // 409 and the file stays.
  auto wrong = send("POST", "/api/recovery/restore",
                    R"({"upload":")" + id + R"(","secret":{"kind":"password","value":"nope"}})");
  testing::require(wrong);
  EXPECT_EQ(wrong->status, 409);
  EXPECT_TRUE(fs::exists(data / "backup-tmp" / ("upload-" + id + ".vorlx")));  // kept for another try
  // With an upload id present the file name plays no part, as the name in the answer shows.
  auto ok = send("POST", "/api/recovery/restore",
                 R"({"upload":")" + id + R"(","file_name":"ignored","secret":{"kind":"password","value":"pass"}})");
  testing::require(ok);
  ASSERT_EQ(ok->status, 200) << ok->body;
  // The restore answers in declared order, "file_name" and then "size", unlike the status answer
  // with its keys in byte order.
  EXPECT_TRUE(ok->body.starts_with(R"({"file_name":"upload-)" + id + R"(.vorlx","size":5,)")) << ok->body;
  EXPECT_FALSE(fs::exists(data / "backup-tmp" / ("upload-" + id + ".vorlx")));
}

TEST_F(Recovery, RestartFollowsTheAnswer) {
  auto r = send("POST", "/api/recovery/restart", "");
  testing::require(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"ok":true})");
  // The answer is already here and the hook has not run. A restart before the answer could cut the
  // connection, and the page would take a good request for a failed one.
  EXPECT_EQ(restarts, 0);
  // The restart follows a moment after the answer; a busy machine may take
  // longer than the moment, so the test waits for it rather than a set time.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (restarts == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(restarts, 1);
}

// An unknown path under /api is a 404 with an empty body, not the front end's page; a known path
// with the wrong method is a 405.
TEST_F(Recovery, OtherPathsAndMethods) {
  auto unknown = send("GET", "/api/health");
  testing::require(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_TRUE(unknown->body.empty());
  auto wrong = send("GET", "/api/recovery/restore");
  testing::require(wrong);
  EXPECT_EQ(wrong->status, 405);
}

// A browser opens the recovery page without the token, which the page
// takes from its address.
TEST_F(Recovery, ServesThePageOutsideTheApi) {
  // "/recovery" names no file, so it gets the page just as "/" does.
  for (const char* path : {"/", "/index.html", "/recovery"}) {
    auto page = send("GET", path, "", {}, false);
    testing::require(page);
    EXPECT_EQ(page->status, 200) << path;
    EXPECT_EQ(page->body, "<!doctype html><title>t</title>") << path;
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store") << path;
    EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff") << path;
  }
  auto script = send("GET", "/assets/index-1a2b.js", "", {{"Accept-Encoding", "gzip, br"}}, false);
  testing::require(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->body, TwoFiles::kScript);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript");
  // A hashed name changes with its content, so such a file may be cached for a year; the page that
  // names the scripts must be fetched anew each time.
  EXPECT_EQ(script->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_FALSE(script->has_header("Content-Encoding"));
  // A missing script is never answered with the page.
  EXPECT_EQ(send("GET", "/assets/index-0000.js", "", {}, false)->status, 404);
  EXPECT_EQ(send("POST", "/", "{}", {}, false)->status, 405);
  // The guard holds for the page as for the routes.
  EXPECT_EQ(send("GET", "/", "", {{"Host", "192.168.1.5:" + std::to_string(port)}}, false)->status, 403);
  // "/api" without a slash after it belongs to the API too and does not get the page.
  EXPECT_EQ(send("GET", "/api", "", {}, false)->status, 404);
}

TEST(RecoveryFolders, CandidatesAndComparison) {
  testing::TempDir dir;
  // Without a remembered folder the data folder's own "backups" is the only candidate.
  EXPECT_EQ(backup::read_remembered_folder(dir.path()), std::vector<fs::path>{dir / "backups"});
  // A folder that is not a string is ignored and the default stays. The next write truncates the
  // file, so each check sees one object only.
  std::ofstream(dir / "backup-location.json") << R"({"folder": 5})";
  EXPECT_EQ(backup::read_remembered_folder(dir.path()).size(), 1u);
  // The remembered folder is the default one with a slash at the end; it must not be listed twice.
  std::ofstream(dir / "backup-location.json") << R"({"folder":")" << (dir / "backups").string() << R"(/"})";
  EXPECT_EQ(backup::read_remembered_folder(dir.path()).size(), 1u);
  // Separators are levelled out, but letter case counts, as the third comparison shows.
  EXPECT_TRUE(same_folder("/a/b/", "\\a\\b"));
  EXPECT_TRUE(same_folder("/a//b", "/a/b"));
  EXPECT_FALSE(same_folder("/a/B", "/a/b"));
  // An id is exactly 16 hex digits in either case. Seven digits are too few, and the last id fails
  // only on its final "g".
  EXPECT_TRUE(backup::uploaded_file_path(dir.path(), "00112233AABBccdd"));
  EXPECT_FALSE(backup::uploaded_file_path(dir.path(), "0011223"));
  EXPECT_FALSE(backup::uploaded_file_path(dir.path(), "00112233aabbccdg"));
}

}  // namespace
}  // namespace tarvo::api::recovery
