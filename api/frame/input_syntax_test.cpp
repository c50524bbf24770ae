// The reader's own JSON parser judged against nlohmann-json on many bodies,
// well formed and broken: it must accept exactly what a standard parser
// accepts, and read the same values.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "api/frame/input.h"
#include "testing/fuzz_seed.h"
#include "testing/json_oracle.h"

namespace tarvo::api {
namespace input_syntax_test {

using nlohmann::json;

struct Holder {
  input::RawJson v;
};
const input::RecordDesc kHolder{"Holder", {input::field<&Holder::v>("v", input::defaulted)}};

// Random JSON text, mostly well formed, with the pieces parsers get wrong:
// escapes, surrogates, UTF-8, number forms, white space, nesting.
class Gen {
 public:
  explicit Gen(std::uint32_t seed) : rng_(seed) {}

  std::string value(int depth) {
    switch (pick(depth > 4 ? 4 : 6)) {
      case 0: return number();
      case 1: return string();
      case 2: return pick(3) == 0 ? "null" : (pick(2) ? "true" : "false");
      case 3: return number();
      case 4: {
        std::string s = "[" + ws();
        int n = pick(4);
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + ws() + value(depth + 1) + ws();
        return s + "]";
      }
      default: {
        std::string s = "{" + ws();
        int n = pick(4);
        for (int i = 0; i < n; ++i)
          s += (i ? "," : "") + ws() + string() + ws() + ":" + ws() + value(depth + 1) + ws();
        return s + "}";
      }
    }
  }

  // One of a few small damages: a byte dropped, doubled, replaced or put in.
  std::string damage(std::string s) {
    static const std::string kBytes = "{}[]:,\"\\ 0-.eE+1tfnu\x01\x7f\xc3\xa9\xd8\xb3\xff\xed\xa0\x80";
    if (s.empty()) return s;
    std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(s.size())));
    char c = kBytes[static_cast<std::size_t>(pick(static_cast<int>(kBytes.size())))];
    switch (pick(4)) {
      case 0: s.erase(at, 1); break;
      case 1: s.insert(at, 1, s[at]); break;
      case 2: s[at] = c; break;
      default: s.insert(at, 1, c); break;
    }
    return s;
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

 private:
  std::mt19937 rng_;

  std::string ws() {
    static const char* kWs[] = {"", "", "", " ", "\n", "\t", "\r\n "};
    return kWs[pick(7)];
  }
  std::string number() {
    static const char* kNums[] = {"0",     "-0",   "7",       "-12",  "3.25",   "1e3",
                                  "2E-2",  "-0.5e+7", "9223372036854775807",
                                  "-9223372036854775808", "18446744073709551615",
                                  "18446744073709551616", "1.0",  "123456789012345678901234"};
    return kNums[pick(14)];
  }
  std::string string() {
    static const char* kParts[] = {"a",      "خصم",    "\\\"",   "\\\\",   "\\/",
                                   "\\n",    "\\t",    "\\u0041", "\\u00e9", "\\u062E",
                                   "\\ud83d\\ude00", "\\uD800", "\\uDC00x", "é",  "😀",
                                   " ",      "\\b\\f\\r"};
    std::string s = "\"";
    int n = pick(4);
    for (int i = 0; i < n; ++i) s += kParts[pick(17)];
    return s + "\"";
  }
};

TEST(ReaderSyntax, AcceptsExactlyWhatAStandardParserAccepts) {
  int accepted = 0, refused = 0;
  for (std::uint32_t seed = 1; seed <= 4000; ++seed) {
    Gen g(seed);
    std::string body = "{\"v\":" + g.value(0) + "}";
    if (g.pick(3) != 0) body = g.damage(body);
    if (g.pick(5) == 0) body = g.damage(body);
    if (seed % 80 == 0) testing::fuzz_seed("json_body", body);

    auto got = input::json<Holder>(kHolder, body);
    const bool standard = json::accept(body);
    if (!standard) {
      ++refused;
      ASSERT_FALSE(got) << "accepted broken JSON: " << body;
      EXPECT_EQ(got.error().status, 400) << body << "\n" << got.error().text;
      EXPECT_TRUE(got.error().text.starts_with("Failed to parse the request body as JSON: "))
          << body << "\n" << got.error().text;
      continue;
    }
    const json parsed = json::parse(body);
    if (!got && got.error().status == 400) {
      // The one refusal of well-formed text: a number too large for a double.
      EXPECT_TRUE(testing::holds_non_finite(parsed)) << "refused good JSON: " << body << "\n"
                                            << got.error().text;
      continue;
    }
    if (!got) {
      // Well formed but not this record: only a repeated "v" or a body that is
      // not an object can do that here.
      EXPECT_EQ(got.error().status, 422) << body;
      continue;
    }
    ++accepted;
    if (parsed.is_object() && parsed.contains("v")) {
      EXPECT_EQ(got->v.text, parsed["v"].dump()) << body;
    }
  }
  // The corpus must exercise both sides, or the check above proves little.
  EXPECT_GT(accepted, 500);
  EXPECT_GT(refused, 500);
}

}  // namespace
}  // namespace tarvo::api
