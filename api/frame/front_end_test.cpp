// The front end's files for browsers on the shop's network: which path
// gets which file, how long a browser may keep it, and the API's own 404.
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "testing/api_server.h"

namespace tarvo::api {
namespace front_end_test {

using testing::ApiServer;

struct Files : WebAssets {
  std::map<std::string, Asset, std::less<>> files;
  std::optional<Asset> asset(std::string_view path, bool) override {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
};

constexpr const char* kYear = "public, max-age=31536000, immutable";

TEST(FrontEnd, FilesIndexAndCacheRuleByTheRequestedPath) {
  auto files = std::make_shared<Files>();
  files->files = {{"index.html", {"<html>", "text/html; charset=utf-8"}},
                  {"assets/a.js", {"js", "text/javascript"}},
                  {"icon.png", {"png", "image/png"}},
                  {"bad.bin", {"bin", "text/plain\r\nX-Evil: 1"}}};
  ApiServer api(std::nullopt, {"tarvo://localhost"}, [&](AppState& s) { s.web_assets = files; });
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* cache;
  } cases[] = {
      {"/", 200, "<html>", "no-store"},
      {"/sell", 200, "<html>", "no-store"},
      {"/index.html", 200, "<html>", "no-store"},
      {"/icon.png", 200, "png", "no-store"},
      {"/assets/a.js", 200, "js", kYear},
      {"//assets/a.js", 200, "js", kYear},
      {"/assets/a.js?v=2", 200, "js", kYear},
      {"/Assets/a.js", 200, "<html>", "no-store"},
      {"/apix", 200, "<html>", "no-store"},
      // A missing hashed file is no page, and is never kept.
      {"/assets/gone.js", 404, nullptr, "no-store"},
  };
  for (const auto& c : cases) {
    auto a = api.send("GET", c.path);
    EXPECT_EQ(a.status, c.status) << c.path;
    if (c.body) { EXPECT_EQ(a.body, c.body) << c.path; }
    EXPECT_EQ(a.header("Cache-Control"), c.cache) << c.path;
    EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff") << c.path;
  }
  EXPECT_EQ(api.send("GET", "/assets/a.js").header("Content-Type"), "text/javascript");
  // A media type that is no header value never reaches the headers.
  auto bad = api.send("GET", "/bad.bin");
  EXPECT_EQ(bad.status, 200);
  EXPECT_FALSE(bad.has("X-Evil"));
  EXPECT_EQ(bad.header("Content-Type"), "application/octet-stream");
}

TEST(FrontEnd, ApiPathsAndOtherMethodsAnswerTheApiNotFound) {
  auto files = std::make_shared<Files>();
  files->files = {{"index.html", {"<html>", "text/html"}}};
  ApiServer api(std::nullopt, {"tarvo://localhost"}, [&](AppState& s) { s.web_assets = files; });
  const std::string not_found =
      R"({"error":{"code":"not_found","message":"الصفحة دي مش موجودة."}})";
  for (auto [method, path] : {std::pair{"GET", "/api/no-such-route"}, {"GET", "/api"},
                              {"GET", "//api/x"}, {"POST", "/"}, {"PUT", "/sell"}}) {
    auto a = api.send(method, path);
    EXPECT_EQ(a.status, 404) << method << path;
    EXPECT_EQ(nlohmann::json::parse(a.body), nlohmann::json::parse(not_found)) << method << path;
  }
  // HEAD is not GET; the answer carries no body, only the status.
  auto head = api.raw("HEAD / HTTP/1.1\r\nHost: " + api.host() + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 404")) << head;
  EXPECT_NE(head.find("application/json"), std::string::npos) << head;
}

// The head and body of a raw answer.
std::pair<std::string, std::string> split_answer(const std::string& raw) {
  auto at = raw.find("\r\n\r\n");
  if (at == std::string::npos) return {raw, ""};
  return {raw.substr(0, at), raw.substr(at + 4)};
}

// A store whose bytes outlive the answers, as the embedded one: "BR" for
// a browser that takes Brotli, the plain file for one that does not.
struct StoredFiles : WebAssets {
  std::optional<Asset> asset(std::string_view path, bool brotli_ok) override {
    static const std::string plain(300'000, 'x');
    static const std::string stream = "\x1b\x01stored-brotli";
    if (path != "assets/app.js") return std::nullopt;
    Asset a;
    a.media_type = "text/javascript";
    a.stored = brotli_ok ? std::string_view(stream) : std::string_view(plain);
    a.brotli = brotli_ok;
    return a;
  }
};

TEST(FrontEnd, StoredBytesGoOutAsTheyAreAndAreNeverCompressedAgain) {
  auto files = std::make_shared<StoredFiles>();
  ApiServer api(std::nullopt, {"tarvo://localhost"}, [&](AppState& s) { s.web_assets = files; });
  struct Case {
    const char* accept;
    bool brotli;
  } cases[] = {{"gzip, deflate, br", true}, {"br", true}, {"gzip", false}, {"", false},
               {"br;q=0, gzip", false}};
  for (const auto& c : cases) {
    std::string head_lines = "GET /assets/app.js HTTP/1.1\r\nHost: " + api.host() + "\r\n";
    if (*c.accept) head_lines += std::string("Accept-Encoding: ") + c.accept + "\r\n";
    auto [head, body] = split_answer(api.raw(head_lines + "Connection: close\r\n\r\n"));
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << c.accept << head;
    EXPECT_NE(head.find("Vary: Accept-Encoding"), std::string::npos) << c.accept;
    if (c.brotli) {
      EXPECT_NE(head.find("Content-Encoding: br"), std::string::npos) << c.accept << head;
      EXPECT_EQ(body, "\x1b\x01stored-brotli") << c.accept;
    } else {
      // Neither Brotli nor gzip made per request: the stored file itself.
      EXPECT_EQ(head.find("Content-Encoding"), std::string::npos) << c.accept << head;
      EXPECT_EQ(body, std::string(300'000, 'x')) << c.accept;
    }
  }
}

// An answer made per request never goes out with the library's Brotli (its
// highest quality costs about a millisecond a KiB on a till's cart): gzip
// when the client takes it, else the plain body.
TEST(FrontEnd, AnswersMadePerRequestTakeGzipNeverBrotli) {
  ApiServer api;
  struct Case {
    const char* accept;
    const char* coding;  // nullptr: none
  } cases[] = {{"gzip, deflate, br", "gzip"}, {"br", nullptr}, {"br;q=1.0, gzip;q=0.5", "gzip"},
               {"gzip", "gzip"}, {"", nullptr}};
  for (const auto& c : cases) {
    std::string head_lines = "GET /api/health HTTP/1.1\r\nHost: " + api.host() + "\r\n";
    if (*c.accept) head_lines += std::string("Accept-Encoding: ") + c.accept + "\r\n";
    auto [head, body] = split_answer(api.raw(head_lines + "Connection: close\r\n\r\n"));
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << c.accept << head;
    EXPECT_EQ(head.find("Content-Encoding: br"), std::string::npos) << c.accept << head;
    if (c.coding) {
      EXPECT_NE(head.find(std::string("Content-Encoding: ") + c.coding), std::string::npos) << c.accept << head;
    } else {
      EXPECT_EQ(head.find("Content-Encoding"), std::string::npos) << c.accept << head;
      EXPECT_TRUE(body.starts_with("{")) << c.accept << body;
    }
  }
}

TEST(FrontEnd, AcceptEncodingTakesBrotliUnlessWeightedZero) {
  struct Case {
    const char* value;
    bool br;
  } cases[] = {{"br", true},           {"gzip, deflate, br", true}, {"BR", true},
               {"gzip;q=1, br;q=0.5", true}, {"br;q=0", false},   {"br;q=0.000", false},
               {"gzip, deflate", false},     {"brotli", false},   {"", false},
               {" br ", true}};
  for (const auto& c : cases) EXPECT_EQ(routes::accepts_brotli(c.value), c.br) << c.value;
}

TEST(FrontEnd, WithoutFilesEveryPageSaysSoInPlainText) {
  ApiServer api;
  for (const char* path : {"/", "/sell", "/assets/a.js"}) {
    auto a = api.send("GET", path);
    EXPECT_EQ(a.status, 404) << path;
  }
  auto a = api.send("GET", "/sell");
  EXPECT_EQ(a.body, "Tarvo Zemil: the app files are not available here.");
  EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace tarvo::api
