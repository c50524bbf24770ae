// The strict reader of request bodies, judged against nlohmann-json: it
// must accept exactly the texts a standard parser accepts (save numbers no
// double holds and nesting past its depth bound), keep every value as that
// parser reads it, and answer every refusal with 400 or 422. The same bytes
// then go through a record of every kind of field, with a "pin" beside it,
// and through the query reader as a query string.
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/frame/input.h"
#include "core/base/permissions.h"
#include "fuzz/fuzz.h"
#include "testing/json_oracle.h"

namespace tarvo::fuzz {
namespace {

using nlohmann::json;
namespace in = api::input;

struct Holder {
  in::RawJson v;
};
const in::RecordDesc kHolder{"Holder", {in::field<&Holder::v>("v", in::defaulted)}};

enum class Color : std::uint8_t { Red, Green };
const in::EnumDesc kColor{"Color", {"red", "green"}};

struct Inner {
  std::int64_t id = 0;
  std::optional<std::string> note;
  std::vector<std::int64_t> ids;
};
const in::RecordDesc kInner{"Inner",
                            {in::field<&Inner::id>("id", in::required),
                             in::field<&Inner::note>("note", in::optional),
                             in::field<&Inner::ids>("ids", in::defaulted)}};

struct Everything {
  std::string text;
  std::optional<std::string> opt_text;
  std::int64_t n = 0;
  std::optional<std::int64_t> opt_n;
  std::uint32_t page = 1;
  std::optional<std::uint32_t> opt_page;
  bool flag = false;
  std::optional<bool> opt_flag;
  Color color = Color::Red;
  std::optional<Color> opt_color;
  Inner inner;
  std::optional<Inner> opt_inner;
  std::vector<std::string> texts;
  std::vector<std::int64_t> ints;
  std::vector<Color> colors;
  std::vector<Inner> inners;
  in::RawJson raw;
};
struct WithPermissions {
  std::vector<permissions::Permission> permissions;
};
const in::RecordDesc kEverything{
    "Everything",
    {in::field<&Everything::text>("text", in::defaulted),
     in::field<&Everything::opt_text>("opt_text", in::optional),
     in::field<&Everything::n>("n", in::required),
     in::field<&Everything::opt_n>("opt_n", in::optional),
     in::field<&Everything::page>("page", in::defaulted),
     in::field<&Everything::opt_page>("opt_page", in::optional),
     in::field<&Everything::flag>("flag", in::defaulted),
     in::field<&Everything::opt_flag>("opt_flag", in::defaulted),
     in::field<&Everything::color>("color", in::defaulted, kColor),
     in::field<&Everything::opt_color>("opt_color", in::optional, kColor),
     in::field<&Everything::inner>("inner", in::defaulted, kInner),
     in::field<&Everything::opt_inner>("opt_inner", in::optional, kInner),
     in::field<&Everything::texts>("texts", in::defaulted),
     in::field<&Everything::ints>("ints", in::defaulted),
     in::field<&Everything::colors>("colors", in::defaulted, kColor),
     in::field<&Everything::inners>("inners", in::defaulted, kInner),
     in::field<&Everything::raw>("raw", in::defaulted)}};

struct Flat {
  std::optional<std::string> pin;
  Everything body;
  WithPermissions perms;
};
const in::RecordDesc kPermissions{
    "Permissions",
    {in::field<&WithPermissions::permissions>("permissions", in::defaulted, in::permission_enum())}};
const in::RecordDesc kFlat{"Flat",
                           {in::field<&Flat::pin>("pin", in::defaulted),
                            in::field<&Flat::perms>("perms", in::defaulted, kPermissions),
                            in::flatten<&Flat::body>(kEverything)}};

void expect_refusal_form(const in::Rejection& r) {
  if (r.status != 400 && r.status != 422) fail("a refusal that is neither 400 nor 422");
  if (r.text.find(" at line ") == std::string::npos) fail("a refusal that does not say where");
}

// The query string form: a=1&b=x, split and kept as the server hands it over.
std::multimap<std::string, std::string> query_of(std::string_view s) {
  std::multimap<std::string, std::string> out;
  while (!s.empty()) {
    auto amp = s.find('&');
    auto part = s.substr(0, amp);
    auto eq = part.find('=');
    out.emplace(std::string(part.substr(0, eq)),
                eq == std::string_view::npos ? std::string() : std::string(part.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    s.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace

void fuzz_one(std::span<const std::uint8_t> input) {
  const std::string_view body(reinterpret_cast<const char*>(input.data()), input.size());

  // Where the standard parser stands on the text: accepted or not, how deep
  // it nests, how often the top-level object names "v".
  int depth = 0, v_keys = 0;
  std::optional<json> parsed;
  try {
    parsed = json::parse(body, [&](int d, json::parse_event_t ev, json& j) {
      if (ev == json::parse_event_t::object_start || ev == json::parse_event_t::array_start)
        depth = std::max(depth, d + 1);
      if (ev == json::parse_event_t::key && d == 1 && j == "v") ++v_keys;
      return true;
    });
  } catch (const json::exception&) {
  }
  // nlohmann-json ends its input at a NUL byte; JSON holds none, anywhere.
  if (body.find('\0') != std::string_view::npos) parsed.reset();

  // A record may also come as the array of its values: here [] or [v].
  auto got = in::json<Holder>(kHolder, body);
  const bool as_array = parsed && parsed->is_array();
  if (!parsed) {
    if (got) fail("accepted text a standard parser refuses");
    if (got.error().status != 400 || !got.error().text.starts_with("Failed to parse the request body as JSON: "))
      fail("broken JSON not answered as a parse failure");
  } else if (!got && got.error().status == 400) {
    if (!testing::holds_non_finite(*parsed) && depth <= 128 && !(as_array && parsed->size() > 1))
      fail("refused well-formed JSON");
  } else if (!got) {
    if (got.error().status != 422) fail("a refusal that is neither 400 nor 422");
    if (as_array || (parsed->is_object() && v_keys < 2)) fail("refused a fitting record");
  } else if (as_array) {
    if (parsed->size() > 1) fail("accepted more values than the record has");
    if (parsed->size() == 1 && got->v.text != (*parsed)[0].dump())
      fail("kept a value other than the standard parser reads");
  } else {
    if (!parsed->is_object()) fail("accepted a body that is no record");
    if (v_keys > 1) fail("accepted a repeated key");
    if (parsed->contains("v") && got->v.text != (*parsed)["v"].dump())
      fail("kept a value other than the standard parser reads");
  }
  if (!got) expect_refusal_form(got.error());

  auto flat = in::body<Flat>(kFlat, "application/json; charset=utf-8", body);
  if (!flat) {
    expect_refusal_form(flat.error());
    if (!parsed && flat.error().status != 400) fail("broken JSON answered as 422");
  } else if (!parsed) {
    fail("accepted text a standard parser refuses");
  }
  if (auto e = in::body<Everything>(kEverything, "application/json", body); !e)
    expect_refusal_form(e.error());

  auto q = in::query<Everything>(kEverything, query_of(body));
  if (!q && q.error().status != 400) fail("a query refusal that is not 400");
}

}  // namespace tarvo::fuzz
