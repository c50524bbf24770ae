/*
 * Tests the asset table in two ways. Most tests build a small table in memory, compressing known
 * contents, and check path resolution, the policy, exact lookup, type detection and
 * percent-decoding against it or against literal strings. The last test reads the table built into
 * the program and compares each entry with the file on disk, so it needs a built front end and the
 * TARVO_SOURCE_DIR variable.
 */
#include "apps/desktop/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

namespace {

using namespace tarvo;
namespace fs = std::filesystem;

std::vector<unsigned char> compress(std::string_view s) {
  // Goes in as the capacity of `out` and comes back as the number of bytes written, hence the
  // resize afterwards.
  std::size_t size = BrotliEncoderMaxCompressedSize(s.size()) + 64;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const uint8_t*>(s.data()), &size, out.data()));
  out.resize(size);
  return out;
}

const std::string kPage = "<!doctype html><html><head><script>boot()</script></head></html>";
// The length is passed along with the literal; the icon below depends on that, as its first byte
// is zero.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\x07');
const std::string kIco = std::string("\0\0\1\0\3\0", 6) + "icons";
const std::string kWoff2 = "wOF2" + std::string(30, 'f');
const std::string kJs = "console.log('till');";
const std::string kCss = "body{direction:rtl}";
const std::string kAbout = "<html><body>about</body></html>";
const std::string kDocs = "<!DOCTYPE html><p>docs</p>";
// Larger than several 4096-byte pieces, so the streamed decoding is used.
const std::string kBig = [] {
  std::string s;
  // The largest product, 39999 * 7919 = 316752081, still fits an int. The numbers repeat only
  // after 10007 steps, so the text does not shrink to almost nothing.
  for (int i = 0; i < 40000; ++i) s += std::to_string(i * 7919 % 10007) + ",";
  return s;
}();

// Owns the strings and payloads that the table only views. Entries point into `keys` and
// `payloads`, and `table` into `entries` and `global`, so a fixture must stay where it was built:
// a copy's table would still view the original.
struct Fixture {
  std::vector<std::string> keys;
  std::vector<std::vector<unsigned char>> payloads;
  std::vector<std::string_view> page_digests{"'sha256-abc='"};
  std::vector<std::string_view> global{"'sha256-glob='"};
  std::vector<assets::Entry> entries;
  assets::Table table;

  explicit Fixture(bool with_page = true) {
    add("/assets/index-AbCd_123.js", kJs);
    add("/assets/index-Xy-9Zz12.css", kCss);
    add("/assets/logo-64-CaYoUH-g.png", kPng);
    add("/assets/ibm-plex-sans-arabic-arabic-400-normal-CyU-ddYS.woff2", kWoff2);
    add("/assets/data-12345678.bin", kBig);
    add("/favicon.ico", kIco);
    add("/about.html", kAbout);
    add("/docs/index.html", kDocs);
    keys.push_back("/broken.js");
    // Bytes that are not a Brotli stream, stored without `compress`, so the key exists but `get`
    // fails on it.
    payloads.push_back({1, 2, 3, 4, 5});
    if (with_page) add("/index.html", kPage);
    // Entries are made only after the last key is added. A growing vector moves its strings, which
    // would leave views of short keys dangling.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      std::span<const std::string_view> d;
      // Only the main page has script digests of its own; the other entries keep an empty span.
      if (keys[i] == "/index.html") d = page_digests;
      entries.push_back({keys[i], payloads[i], d});
    }
    table = {entries, global};
  }
  void add(std::string key, std::string_view bytes) {
    keys.push_back(std::move(key));
    payloads.push_back(compress(bytes));
  }
};

// Holds pointers to the contents above, which are compared by value.
struct Case {
  const char* path;
  const std::string* bytes;
  const char* type;
};

// Covers each step of the lookup: "/about" is found as "/about.html", "/docs" as
// "/docs/index.html", and "/sell" falls through to the page. "%20" at the end becomes a space that
// belongs to the name, so that path names no file. "/broken.js" has an entry that does not
// decompress and gets the page, typed by its doctype and not by ".js".
TEST(AssetResolve, PathsAnswerTheirFileOrThePage) {
  Fixture f;
  const Case cases[] = {
      {"", &kPage, "text/html"},
      {"/", &kPage, "text/html"},
      {"/index.html", &kPage, "text/html"},
      {"index.html", &kPage, "text/html"},
      {"/sell", &kPage, "text/html"},
      {"/help/faq", &kPage, "text/html"},
      {"/assets/screens-1a2b3c4d.png", &kPage, "text/html"},
      {"/assets/index-AbCd_123.js", &kJs, "text/javascript"},
      {"/assets/index-Xy-9Zz12.css", &kCss, "text/css"},
      {"/assets/logo-64-CaYoUH-g.png", &kPng, "image/png"},
      {"/assets/logo-64-CaYoUH-g.png/", &kPng, "image/png"},
      {"/assets/logo-64-CaYoUH-g.png%20", &kPage, "text/html"},
      {"/assets/ibm-plex-sans-arabic-arabic-400-normal-CyU-ddYS.woff2", &kWoff2,
       "application/font-woff"},
      {"/favicon.ico", &kIco, "image/vnd.microsoft.icon"},
      {"/assets/data-12345678.bin", &kBig, "application/octet-stream"},
      {"/about", &kAbout, "text/html"},
      {"/docs", &kDocs, "text/html"},
      {"/docs/", &kDocs, "text/html"},
      {"//assets//index-AbCd_123.js", &kJs, "text/javascript"},
      {"assets\\index-Xy-9Zz12.css", &kCss, "text/css"},
      {"/assets/index%2DAbCd_123.js", &kJs, "text/javascript"},
      {"/../index.html", &kPage, "text/html"},
      {"/broken.js", &kPage, "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = assets::resolve(f.table, c.path, std::nullopt);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->bytes, *c.bytes);
    EXPECT_EQ(a->content_type, c.type);
    // No policy was passed in, so even a page carries none.
    EXPECT_FALSE(a->csp);
  }
}

TEST(AssetResolve, PagesInTheWindowCarryThePolicyWithTheirScriptDigests) {
  Fixture f;
  auto page = assets::resolve(f.table, "/", assets::kContentSecurityPolicy);
  ASSERT_TRUE(page && page->csp);
  // The table-wide source comes before the page's own, and both stand inside script-src, with the
  // other directives unchanged.
  EXPECT_EQ(*page->csp,
            "default-src 'self'; script-src 'self' 'sha256-glob=' 'sha256-abc='; style-src 'self' "
            "'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src "
            "'self' ipc: http://ipc.localhost http://127.0.0.1:*");
  auto about = assets::resolve(f.table, "/about", assets::kContentSecurityPolicy);
  ASSERT_TRUE(about && about->csp);
  // The semicolon right after the global source shows that this page got no digest of another
  // page.
  EXPECT_NE(about->csp->find("script-src 'self' 'sha256-glob=';"), std::string::npos);
  auto js = assets::resolve(f.table, "/assets/index-AbCd_123.js", assets::kContentSecurityPolicy);
  ASSERT_TRUE(js);
  EXPECT_FALSE(js->csp);
  // An edit that changes the policy's length fails here.
  EXPECT_EQ(std::string(assets::kContentSecurityPolicy).size(), 187u);
}

// With no "/index.html" entry the last step of `resolve` finds nothing either, so an unknown path
// has no answer.
TEST(AssetResolve, WithoutThePageNothingIsFound) {
  Fixture f(false);
  EXPECT_FALSE(assets::resolve(f.table, "/sell", std::nullopt));
  EXPECT_FALSE(assets::resolve(f.table, "", std::nullopt));
  // Files that exist are still served.
  auto js = assets::resolve(f.table, "/assets/index-AbCd_123.js", std::nullopt);
  ASSERT_TRUE(js);
  EXPECT_EQ(js->bytes, kJs);
  // Default-built spans are empty, so the lookup has nothing to scan.
  assets::Table empty;
  EXPECT_FALSE(assets::resolve(empty, "/", std::nullopt));
}

TEST(AssetGet, ExactKeysOnlyAndBrokenPayloadsAreAbsent) {
  Fixture f;
  EXPECT_EQ(assets::get(f.table, "/favicon.ico"), kIco);
  // `get` does not normalise: without the leading slash the key differs.
  EXPECT_FALSE(assets::get(f.table, "favicon.ico"));
  EXPECT_FALSE(assets::get(f.table, "/broken.js"));
  // A stream cut short does not decompress.
  auto cut = compress(kBig);
  // The decoder still asks for input when the last piece has been fed, which `get` reports as no
  // file.
  cut.resize(cut.size() / 2);
  // Views `cut`, which therefore must not change or go away before the lookup below.
  assets::Entry e{"/cut", cut, {}};
  EXPECT_FALSE(assets::get(assets::Table{{&e, 1}, {}}, "/cut"));
}

// The first two rows show the order: a doctype beats ".js", but ".svg" beats the doctype. "a" has
// no dot and counts as plain bytes, "a.unknownext" counts as HTML, and "s.STYL" shows that the
// extension's case does not matter.
TEST(AssetContentType, SignatureFirstThenExtension) {
  struct T {
    std::string bytes;
    const char* path;
    const char* type;
  } cases[] = {
      {kPage, "x.js", "text/html"},
      {kPage, "x.svg", "image/svg+xml"},
      {"<svg/>", "a/b.svg", "image/svg+xml"},
      {"plain", "a.txt", "text/plain"},
      {"plain", "a", "application/octet-stream"},
      {"plain", "a.unknownext", "text/html"},
      {"x", "m.mjs", "text/javascript"},
      {"{}", "d.json", "application/json"},
      {"{}", "d.jsonld", "application/ld+json"},
      {"a,b", "t.csv", "text/csv"},
      {"x", "s.less", "text/css"},
      {"x", "s.STYL", "text/css"},
      {"x", "v.mp4", "video/mp4"},
      {"x", "r.rtf", "application/rtf"},
      {"wOFFxxxx", "f.woff", "application/font-woff"},
      {kPng, "noext", "image/png"},
      {std::string("\xFF\xD8\xFF\xE0", 4), "p", "image/jpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(assets::content_type(c.bytes, c.path), c.type);
  }
}

TEST(AssetPercentDecode, HexPairsOnlyAndInvalidUtf8Replaced) {
  EXPECT_EQ(assets::percent_decode("/a%20b"), "/a b");
  EXPECT_EQ(assets::percent_decode("%4"), "%4");
  // The first "%" stays because "zz" is not hex, and decoding goes on at the next character.
  EXPECT_EQ(assets::percent_decode("%zz%41"), "%zzA");
  EXPECT_EQ(assets::percent_decode("100%"), "100%");
  EXPECT_EQ(assets::percent_decode("%D8%A8"), "\xD8\xA8");
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xBD escape.
  EXPECT_EQ(assets::percent_decode("a%FFb"), "a\xEF\xBF\xBD" "b");
  // 0xC0 can never lead a sequence and 0xAF is then a stray continuation byte, so each gets its
  // own mark.
  EXPECT_EQ(assets::percent_decode("%C0%AF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// A file that cannot be opened reads as empty, so for an entry with contents the comparison below
// fails.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The table built into this program holds every file of web/dist as it was
// at build time, and the page's bundle resolves to a script.
TEST(EmbeddedAssets, EveryEntryDecodesToItsBuiltFile) {
  const auto& t = assets::embedded();
  const char* src = std::getenv("TARVO_SOURCE_DIR");
  // An empty table would pass the loop below without checking anything, so it is refused first.
  ASSERT_FALSE(t.entries.empty()) << "the front end was not built";
  ASSERT_NE(src, nullptr) << "TARVO_SOURCE_DIR is not set";
  const fs::path dist = fs::path(src) / "web" / "dist";
  for (const auto& e : t.entries) {
    SCOPED_TRACE(std::string(e.key));
    auto bytes = assets::get(t, e.key);
    ASSERT_TRUE(bytes);
    // The key's leading slash is cut off, because joining an absolute path with `/` would discard
    // `dist`.
    EXPECT_EQ(*bytes, read(dist / std::string(e.key.substr(1))));
  }
  auto page = assets::resolve(t, "/", assets::kContentSecurityPolicy);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content_type, "text/html");
  std::smatch m;
  // The match refers into page->bytes, so `page` must stay alive and unchanged while `m` is used.
  ASSERT_TRUE(std::regex_search(page->bytes, m, std::regex("src=\"(/assets/[^\"]+\\.js)\"")));
  // Follows the page's own script reference. A path missing from the table would get the page
  // instead, and the type check below would fail on "text/html".
  auto bundle = assets::resolve(t, m[1].str(), assets::kContentSecurityPolicy);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->content_type, "text/javascript");
  EXPECT_FALSE(bundle->csp);
}

}  // namespace
