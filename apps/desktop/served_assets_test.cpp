// The built program's own front end as the shop network's browsers get it:
// the embedded store behind the real route, not a fake one.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "apps/desktop/assets.h"
#include "apps/desktop/native.h"
#include "testing/api_server.h"

namespace {

namespace assets = tarvo::assets;
namespace native = tarvo::native;
namespace api = tarvo::api;
using tarvo::testing::ApiServer;

// Returns the head and the body exactly as sent, with no decoding by a client library, so the
// tests can compare a Brotli body byte for byte. An empty accept leaves the Accept-Encoding header
// out altogether, which is not the same as sending it empty.
std::pair<std::string, std::string> get_raw(ApiServer& api, const std::string& path,
                                            const std::string& accept) {
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + api.host() + "\r\n";
  if (!accept.empty()) req += "Accept-Encoding: " + accept + "\r\n";
  std::string raw = api.raw(req + "Connection: close\r\n\r\n");
  auto at = raw.find("\r\n\r\n");
  // Without a blank line the whole answer counts as the head, so the failed status check prints
  // what did arrive.
  if (at == std::string::npos) return {raw, ""};
  return {raw.substr(0, at), raw.substr(at + 4)};
}

struct Served : ::testing::Test {
  // Declared before api because the set-up callback reads it through this, and members are built
  // in declaration order. Each test gets a new fixture, so the decompressed copies start empty
  // every time.
  std::shared_ptr<native::EmbeddedWebAssets> files =
      std::make_shared<native::EmbeddedWebAssets>(assets::embedded());
  ApiServer api{std::nullopt, {"tarvo://localhost"}, [this](api::AppState& s) { s.web_assets = files; }};

  // The page's script: the first .js under /assets/ of the table.
  const assets::Entry& script() {
    for (const auto& e : assets::embedded().entries)
      if (e.key.starts_with("/assets/") && e.key.ends_with(".js")) return e;
    // ADD_FAILURE records the failure but does not return, so a reference is still needed. The
    // static empty entry outlives the call, and callers stop on its empty key.
    ADD_FAILURE() << "the built program embeds no script";
    static const assets::Entry none{};
    return none;
  }
};

TEST_F(Served, AMissingAssetIsNotFoundAndNeverCachedForAYear) {
  // A missing script or stylesheet, or the bare folder, must not fall back to the page: the
  // browser would get HTML in place of code, and an immutable answer would keep it there.
  for (const char* path : {"/assets/nothing-12345678.js", "/assets/index-00000000.css",
                           "/assets/"}) {
    auto [head, body] = get_raw(api, path, "gzip, deflate, br");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 404")) << path << "\n" << head;
    EXPECT_EQ(head.find("immutable"), std::string::npos) << path;
    EXPECT_EQ(body.find("<!doctype"), std::string::npos) << path;
  }
  // A path of the page's own router still gets the page.
  auto [head, body] = get_raw(api, "/sell/invoices", "");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  EXPECT_NE(body.find("<html"), std::string::npos);
  EXPECT_NE(head.find("no-store"), std::string::npos);
}

TEST_F(Served, TheStoredBrotliStreamGoesOutAsItIsElseTheFileDecompressedOnce) {
  const auto& e = script();
  ASSERT_FALSE(e.key.empty());
  const std::string path(e.key);
  const std::string stored(reinterpret_cast<const char*>(e.payload.data()), e.payload.size());
  auto plain = assets::get(assets::embedded(), e.key);
  ASSERT_TRUE(plain);
  // The second round asks for the plain file after the first has already had it decompressed, so
  // it checks that the kept copy is still whole and that serving it leaves the Brotli answer
  // unchanged.
  for (int round = 0; round < 2; ++round) {
    auto [head, body] = get_raw(api, path, "gzip, deflate, br");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
    EXPECT_NE(head.find("Content-Encoding: br"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: text/javascript"), std::string::npos) << head;
    EXPECT_NE(head.find("max-age=31536000, immutable"), std::string::npos) << head;
    // Compared inside EXPECT_TRUE so that a mismatch does not print the binary stream.
    EXPECT_TRUE(body == stored) << "the stored stream, byte for byte";

    // Without br the file goes out plain: gzip and deflate are offered, yet no Content-Encoding
    // may appear.
    auto [head2, body2] = get_raw(api, path, "gzip, deflate");
    EXPECT_TRUE(head2.starts_with("HTTP/1.1 200")) << head2;
    EXPECT_EQ(head2.find("Content-Encoding"), std::string::npos) << head2;
    EXPECT_TRUE(body2 == *plain) << "the file itself";
  }
}

// The page comes in several scripts (the till's first, each back-office
// screen when opened): every script and stylesheet any of them names is in
// the program and goes out as the first one does.
TEST_F(Served, EveryScriptAPageScriptNamesIsEmbeddedAndServedAsTheFirst) {
  std::set<std::string> embedded;
  for (const auto& e : assets::embedded().entries) embedded.emplace(e.key);
  // Matches without a leading slash, so "/assets/a.js" and "./assets/a.js" both give
  // "assets/a.js". The slash added below turns that into a table key, and the set drops repeats.
  static const std::regex named(R"(assets/[A-Za-z0-9_.-]+\.(js|css))");
  std::set<std::string> named_files;
  std::size_t scripts = 0;
  for (const auto& e : assets::embedded().entries) {
    if (!(e.key.ends_with(".js") || e.key.ends_with(".html"))) continue;
    // Adds 1 for a script and 0 for an HTML page: pages are searched for names too but do not
    // count towards the scripts.
    scripts += e.key.ends_with(".js");
    auto text = assets::get(assets::embedded(), e.key);
    ASSERT_TRUE(text) << e.key;
    for (std::sregex_iterator it(text->begin(), text->end(), named), end; it != end; ++it)
      named_files.insert("/" + it->str());
  }
  EXPECT_GT(scripts, 1u) << "the page is one script: the back office loads with the till";
  for (const auto& key : named_files) {
    EXPECT_TRUE(embedded.contains(key)) << key << " is named but not in the program";
    // A name not in the table has already failed above. Asking for it as well would only add more
    // failures with the same cause.
    if (!embedded.contains(key)) continue;
    auto [head, body] = get_raw(api, key, "gzip, deflate, br");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << key << "\n" << head;
    EXPECT_NE(head.find("Content-Encoding: br"), std::string::npos) << key << "\n" << head;
    EXPECT_NE(head.find(key.ends_with(".js") ? "Content-Type: text/javascript" : "Content-Type: text/css"),
              std::string::npos)
        << key << "\n" << head;
    EXPECT_NE(head.find("max-age=31536000, immutable"), std::string::npos) << key;
    // With nosniff the browser keeps to the declared type and refuses a script or stylesheet sent
    // under a wrong one, so this header and the Content-Type above matter together.
    EXPECT_NE(head.find("X-Content-Type-Options: nosniff"), std::string::npos) << key;
  }
}

}  // namespace
