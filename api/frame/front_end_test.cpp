// The front end's files for browsers on the shop's network: which path
// gets which file, how long a browser may keep it, and the API's own 404.
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "testing/api_server.h"

namespace tarvo::api {
namespace {

using testing::ApiServer;

struct Files : WebAssets {
  std::map<std::string, Asset, std::less<>> files;
  std::optional<Asset> asset(std::string_view path) override {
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
    if (c.body) EXPECT_EQ(a.body, c.body) << c.path;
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
