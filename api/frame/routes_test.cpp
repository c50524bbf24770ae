// The base routes through the whole route tree on a real server, and the
// router's choice of a route against a walk of every route.
#include <gtest/gtest.h>

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/time.h"
#include "core/people/devices.h"
#include "core/store/migrations.h"
#include "testing/api_server.h"

namespace tarvo::api {
namespace routes_test {

using testing::ApiServer;

// Checks answers of the base routes by sending requests to an ApiServer, then checks route choice
// and date parsing by direct calls. Each BaseRoutes test builds a fresh fixture with one owner and
// one cashier, changes rows through the fixture's helpers or through requests, and reads the
// effect back over the API. The router tests need no server: Router::find is compared with walk, a
// plain scan of the same routes, first on a small table with written answers and then on every
// route of the real tree. Both sides must look at the same Router object, because routes are
// compared by address.
class BaseRoutes : public ::testing::Test {
 protected:
  ApiServer api;
  // Members initialize in declaration order, so the server exists before the users and the users
  // before their tokens. The tests rely on this order for ids too: the owner is user 1 in the
  // expected bodies and the cashier is user 2 in the SQL.
  std::int64_t owner = api.add_user("صاحب المحل", true);
  std::int64_t cashier = api.add_user("سارة", false);
  std::string owner_token = api.sign_in(owner);
  std::string cashier_token = api.sign_in(cashier);

  // Runs a script on the server's own database under its mutex. The lock ends with the call,
  // before the test sends its next request. The ASSERT leaves only this helper, so a test goes on
  // after a failed script, with the failure recorded.
  void sql(const std::string& text) {
    std::lock_guard l(api.state().db->mutex);
    auto st = api.db().exec_script(text);
    ASSERT_TRUE(st) << tarvo::error::diagnostic(st.error());
  }
  // Stores the token's SHA-256 in the row, not the token itself, and gives the device to the
  // cashier. EXPECT is used because an ASSERT cannot stand in a function that returns a value.
  std::int64_t add_device(const std::string& name, const std::string& token) {
    std::lock_guard l(api.state().db->mutex);
    EXPECT_TRUE(api.db().exec(
        "INSERT INTO devices (name, user_id, token_hash, created_at) VALUES (?1, ?2, ?3, "
        "'2026-01-01T00:00:00.000Z')",
        name, cashier, devices::sha256_hex(token)));
    // Read under the same lock as the insert, so no other insert made under that mutex can change
    // the id in between.
    return api.db().last_insert_rowid();
  }
};

TEST_F(BaseRoutes, MeForTheOwner) {
  auto a = api.send_as(owner_token, "GET", "/api/me");
  ASSERT_EQ(a.status, 200) << a.body;
  auto j = nlohmann::json::parse(a.body);
  // The size is asserted first: indexing a non-const JSON array past its end would add null
  // elements instead of failing.
  ASSERT_EQ(j["permissions"].size(), 28u);
  EXPECT_EQ(j["permissions"][0], "discount_above_limit");
  EXPECT_EQ(j["permissions"][27], "edit_invoices");
  // The raw text is compared because parsing loses the order of the keys: nlohmann::json keeps an
  // object's members sorted. The start and the end are pinned here, and the list between them by
  // the checks above.
  EXPECT_TRUE(a.body.starts_with(
      R"({"device":"الجهاز الرئيسي","lock_after_minutes":10,"paired":false,"permissions":[)"))
      << a.body;
  EXPECT_TRUE(a.body.ends_with(R"(],"user":{"id":1,"name":"صاحب المحل","role":"owner"}})"))
      << a.body;
}

TEST_F(BaseRoutes, MeForACashierOnAPairedDevice) {
  const std::string device_token(64, 'd');
  std::int64_t dev = add_device("الكاشير ١", device_token);
  // Three grants go in, but the list expected below has only two of them: view_reports stays out.
  // Its third entry, receive_customer_payments, has no override row here, so it comes to the
  // cashier without one.
  sql("INSERT INTO user_permission_overrides (user_id, permission, granted) VALUES "
      "(2, 'adjust_stock', 1), (2, 'edit_prices', 1), (2, 'view_reports', 1)");
  std::string t = api.sign_in(cashier, "الكاشير ١", dev);
  auto j = nlohmann::json::parse(api.send_as(t, "GET", "/api/me").body);
  EXPECT_EQ(j["device"], "الكاشير ١");
  EXPECT_EQ(j["paired"], true);
  EXPECT_EQ(j["user"]["role"], "cashier");
  // Granted ones only (an owner-only grant stays off), in key order.
  std::vector<std::string> perms = j["permissions"];
  // The order is part of the check: adjust_stock was inserted before edit_prices, yet edit_prices
  // comes first, so the answer does not follow the order of the rows.
  EXPECT_EQ(perms, (std::vector<std::string>{"edit_prices", "adjust_stock",
                                             "receive_customer_payments"}));

  // A renamed device takes its sessions along; a revoked one ends them.
  sql("UPDATE devices SET name = 'الكاشير ٢' WHERE id = 1");
  // The token is the one from before the rename, so the device's new name must reach a session
  // that is already signed in. The literal id 1 in the updates is the only device this test adds.
  EXPECT_EQ(nlohmann::json::parse(api.send_as(t, "GET", "/api/me").body)["device"], "الكاشير ٢");
  sql("UPDATE devices SET revoked_at = '2026-01-02T00:00:00.000Z' WHERE id = 1");
  EXPECT_EQ(api.send_as(t, "GET", "/api/me").status, 401);
  // The 401 alone could be a refusal that leaves the session in place; this checks that the
  // session itself is gone from the auth state.
  EXPECT_FALSE(auth::peek_session(*api.state().auth, t));
}

TEST_F(BaseRoutes, SystemStatusAndSetup) {
  auto j = nlohmann::json::parse(api.send_as(cashier_token, "GET", "/api/system/status").body);
  EXPECT_EQ(j["app_version"], "1.1.1");
  EXPECT_EQ(j["schema_version"], migrations::kLatestSchemaVersion);
  EXPECT_EQ(j["latest_schema_version"], migrations::kLatestSchemaVersion);
  std::string t = j["server_time"];
  // A UTC time with milliseconds, such as 2026-01-01T00:00:00.000Z, has 24 characters: 10 for the
  // date, the T, 12 for the time and the Z.
  EXPECT_EQ(t.size(), 24u);
  EXPECT_EQ(t.back(), 'Z');
  EXPECT_EQ(api.send_as(owner_token, "GET", "/api/setup").body,
            R"({"shop_profile":false,"opening_balances":false})");
  // A profile row whose name is only spaces does not count as a shop profile: the flag is still
  // false below. The settings row, in contrast, is enough to turn opening_balances true without
  // any balance being entered.
  sql("INSERT INTO shop_profile (id, name, updated_at) VALUES (1, '   ', '2026-01-01T00:00:00.000Z')");
  sql("INSERT INTO settings (key, value) VALUES ('setup.opening_skipped', '')");
  EXPECT_EQ(api.send_as(owner_token, "GET", "/api/setup").body,
            R"({"shop_profile":false,"opening_balances":true})");
  // Everyone but the owner gets answers rewritten with sorted keys.
  EXPECT_EQ(api.send_as(cashier_token, "GET", "/api/setup").body,
            R"({"opening_balances":true,"shop_profile":false})");
  // Without a token the request is refused, although both the owner and the cashier may read this
  // route.
  EXPECT_EQ(api.send("GET", "/api/setup").status, 401);
}

TEST_F(BaseRoutes, DataFolderNeedsManageSettings) {
  auto a = api.send_as(owner_token, "GET", "/api/system/data-folder");
  ASSERT_EQ(a.status, 200);
  std::string folder = nlohmann::json::parse(a.body)["path"];
  EXPECT_EQ(folder, api.state().db->path.parent_path().string());
  auto c = api.send_as(cashier_token, "GET", "/api/system/data-folder");
  EXPECT_EQ(c.status, 403);
  EXPECT_EQ(nlohmann::json::parse(c.body)["error"]["code"], "permission_denied");
  // Without the desktop shell nothing can show the folder.
  auto open = api.send_as(owner_token, "POST", "/api/system/data-folder/open", "{}");
  EXPECT_EQ(open.status, 501);
  EXPECT_EQ(open.body, R"({"error":{"code":"not_implemented","message":"الخاصية دي مش متاحة هنا."}})");
  // The cashier gets 403 where the owner gets 501, so the permission is decided before the answer
  // that the feature is not available.
  EXPECT_EQ(api.send_as(cashier_token, "POST", "/api/system/data-folder/open", "{}").status, 403);
}

TEST_F(BaseRoutes, ShopProfileReadAndWrite) {
  // Leaves out the four optional fields and adds an unknown one. The answer must fill in the four,
  // with mode "simple", and drop "note".
  const std::string body =
      R"({"name":"محل سارة","phone":"01012345678","address":"","receipt_footer":"شكرا",)"
      R"("tax_enabled":false,"tax_rate_bps":0,"tax_registration_number":"","note":"ignored"})";
  auto put = api.send_as(owner_token, "PUT", "/api/shop", body);
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.body,
            R"({"name":"محل سارة","phone":"01012345678","address":"","receipt_footer":"شكرا",)"
            R"("tax_enabled":false,"tax_rate_bps":0,"tax_registration_number":"","activity":"",)"
            R"("phone2":"","commercial_register":"","mode":"simple"})");
  EXPECT_EQ(api.send_as(owner_token, "GET", "/api/shop").body, put.body);
  // Compared as parsed values, because the cashier's copy has its keys in another order than the
  // owner's and the two texts would differ.
  EXPECT_EQ(nlohmann::json::parse(api.send_as(cashier_token, "GET", "/api/shop").body),
            nlohmann::json::parse(put.body));

  // A null for a required number fails while the body is being read, with a plain text answer. The
  // blank name further down is read without trouble and fails the validation after it, with a JSON
  // error. Both are 422, so the body is what tells them apart.
  auto null_rate = api.send_as(owner_token, "PUT", "/api/shop",
                               R"({"name":"x","phone":"","address":"","receipt_footer":"",)"
                               R"("tax_enabled":false,"tax_rate_bps":null,"tax_registration_number":""})");
  EXPECT_EQ(null_rate.status, 422);
  EXPECT_TRUE(null_rate.body.starts_with("Failed to deserialize the JSON body"));
  // Sends the very body the owner saved, so the 403 can only come from the caller's rights and not
  // from the content.
  auto cashier_put = api.send_as(cashier_token, "PUT", "/api/shop", body);
  EXPECT_EQ(cashier_put.status, 403);
  auto invalid = api.send_as(owner_token, "PUT", "/api/shop",
                             R"({"name":" ","phone":"","address":"","receipt_footer":"",)"
                             R"("tax_enabled":false,"tax_rate_bps":0,"tax_registration_number":""})");
  EXPECT_EQ(invalid.status, 422);
  EXPECT_EQ(nlohmann::json::parse(invalid.body)["error"]["code"], "validation");
}

TEST_F(BaseRoutes, ShopProfileBodyForms) {
  // One PUT of the shop profile: the body sent, the status it must get and the start of the
  // answer's text. Only the start is compared, so what follows "invalid type" in a message is free
  // to change.
  struct Case {
    std::string body;
    int status;
    std::string starts;  // of the refusal's text
  };
  // The first seven fields by position: name, phone, address, receipt footer, tax switch, tax rate
  // and registration number. Seven elements are accepted, all eleven are accepted too, and six are
  // refused as too short.
  const std::string seven = R"("محل","","","",false,0,"")";
  // The order matters: the two accepted arrays come first and the second saves mode "advanced".
  // The refused bodies after them must leave that row alone, which the read after the loop
  // confirms. A rate of 1400.5 or "1400" is refused, not rounded or converted.
  const Case cases[] = {
      {"[" + seven + "]", 200, ""},
      {"[" + seven + R"(,"نشاط","","","advanced"])", 200, ""},
      {R"(["محل","","","",false,0])", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 6, expected "
       "struct ShopProfile with 11 elements"},
      {R"({"name":"محل","name":"محل","phone":"","address":"","receipt_footer":"",)"
       R"("tax_enabled":false,"tax_rate_bps":0,"tax_registration_number":""})",
       422, "Failed to deserialize the JSON body into the target type: duplicate field `name`"},
      {R"({"name":"محل","phone":"","address":"","receipt_footer":"","tax_enabled":false,)"
       R"("tax_rate_bps":1400.5,"tax_registration_number":""})",
       422, "Failed to deserialize the JSON body into the target type: tax_rate_bps: invalid type"},
      {R"({"name":"محل","phone":"","address":"","receipt_footer":"","tax_enabled":false,)"
       R"("tax_rate_bps":"1400","tax_registration_number":""})",
       422, "Failed to deserialize the JSON body into the target type: tax_rate_bps: invalid type"},
  };
  for (const auto& c : cases) {
    auto a = api.send_as(owner_token, "PUT", "/api/shop", c.body);
    EXPECT_EQ(a.status, c.status) << c.body << " " << a.body;
    EXPECT_TRUE(a.body.starts_with(c.starts)) << a.body;
  }
  // The last array gave mode "advanced"; the object without it sets "simple" again.
  EXPECT_EQ(nlohmann::json::parse(api.send_as(owner_token, "GET", "/api/shop").body)["mode"], "advanced");
}

TEST_F(BaseRoutes, FallbackAndHealth) {
  EXPECT_EQ(api.send("GET", "/api/health").body, R"({"ok":true})");
  auto unknown = api.send("GET", "/api/unknown");
  EXPECT_EQ(unknown.status, 404);
  // The JSON body shows that the tree's fallback route answered: where no route and no fallback is
  // found, the server sends a 404 with an empty body.
  EXPECT_EQ(nlohmann::json::parse(unknown.body)["error"]["code"], "not_found");
}

// The router's answer as a walk of every route in the order they were added
// gives it: literal routes before capture routes, whatever the method.
Router::Match walk(const Router& router, std::string_view method, std::string_view path) {
  Router::Match m;
  std::vector<std::string> segs;
  // Splits at every slash and keeps empty pieces: "/api/x" gives "", "api", "x"; "/" gives two
  // empty segments and "" gives one. A trailing slash therefore adds a segment, and there is at
  // least one segment for any path.
  for (std::size_t i = 0;;) {
    auto j = path.find('/', i);
    segs.emplace_back(path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  // Only a segment wholly in braces is a capture; this looks at the route's segments, so braces in
  // a requested path are ordinary text.
  auto capture = [](const std::string& s) { return s.size() >= 2 && s.front() == '{' && s.back() == '}'; };
  // Tests a route segment by segment. With a list it also collects the captured values, but a
  // mismatch late in the path would leave the earlier ones in it, so the list is passed only once
  // the route is known to match.
  auto matches = [&](const Route& r, std::vector<std::string>* caps) {
    if (r.segments.size() != segs.size()) return false;
    for (std::size_t i = 0; i < segs.size(); ++i) {
      if (capture(r.segments[i])) {
        if (segs[i].empty()) return false;
        if (caps) caps->push_back(segs[i]);
      } else if (r.segments[i] != segs[i]) {
        return false;
      }
    }
    return true;
  };
  // HEAD is answered by GET routes. The comparison is case-sensitive, so "get" finds no route.
  std::string_view want = method == "HEAD" ? std::string_view("GET") : method;
  // The first pass takes the literal routes and the second those with captures.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& r : router.all()) {
      if (r.literal != (pass == 0) || !matches(r, nullptr)) continue;
      // The first matching route of the method wins. Later matches still add their methods below,
      // but touch neither the route nor its captures.
      if (r.method == want && !m.route) {
        matches(r, &m.captures);
        m.route = &r;
      }
      // One entry for each route that fits the path, repeats included: POST /api/customers/7 in
      // the test below gives GET PUT DELETE GET PATCH, with the second GET from the merged router.
      m.allowed.push_back(r.method);
    }
    // One literal match on the path ends the search even when its method is wrong. PUT
    // /api/customers/find stops here with GET allowed, and never reaches the PUT of
    // /api/customers/{id}.
    if (!m.allowed.empty()) break;
  }
  // The allowed methods stay only when no route was chosen. An empty list without a route thus
  // means an unknown path, a filled one a known path under another method.
  if (m.route) m.allowed.clear();
  return m;
}

// Writes a match as one line for the table of answers: "GET /api/customers/{id} [7]" for a route
// with its capture, "none allowed GET POST" for a wrong method, and "none" for an unknown path.
std::string described(const Router::Match& m) {
  std::string out = m.route ? m.route->method + " " + m.route->pattern : "none";
  for (const auto& c : m.captures) out += " [" + c + "]";
  if (!m.allowed.empty()) out += " allowed";
  for (const auto& a : m.allowed) out += " " + a;
  return out;
}

TEST(RouterFind, LiteralsCapturesMethodsAndOrder) {
  auto none = [](Ctx&) { return Reply(); };
  Router r;
  r.get("/", none);
  r.get("/api/customers", none);
  r.get("/api/customers/{id}", none);
  r.put("/api/customers/{id}", none);
  r.get("/api/customers/find", none);
  // Fits /api/customers/summary just as /api/customers/{id} does. The latter was added first, so
  // it takes the GET; this route answers for other groups, such as /api/stock/summary.
  r.get("/api/{group}/summary", none);
  r.del("/api/customers/{id}", none);
  r.post("/api/customers/{id}/notes/{note}", none);
  r.get("/api/customers/{id}/notes/{note}", none);
  r.get("/api/items/", none);
  // Has no leading slash, so its first segment is the capture. "a/y" matches, while "/y" starts
  // with an empty segment and does not.
  r.get("{x}/y", none);
  Router more;
  more.get("/api/customers/{id}", none);  // the same route again: the first answers
  more.post("/api/customers", none);
  more.get("/api/customers/{id}/history", none);
  more.patch("/api/{group}/{id}", none);
  // Merged routes come after those already in r, which decides both the winner between equal
  // patterns and the order of the allowed methods.
  r.merge(std::move(more));

  struct Case {
    const char* method;
    const char* path;
    const char* answer;
  };
  const Case cases[] = {
      {"GET", "/api/customers/find", "GET /api/customers/find"},
      // The literal path has no PUT: the capture route's PUT is not asked.
      {"PUT", "/api/customers/find", "none allowed GET"},
      {"GET", "/api/customers/7", "GET /api/customers/{id} [7]"},
      {"HEAD", "/api/customers/7", "GET /api/customers/{id} [7]"},
      {"PUT", "/api/customers/7", "PUT /api/customers/{id} [7]"},
      {"PATCH", "/api/customers/7", "PATCH /api/{group}/{id} [customers] [7]"},
      {"POST", "/api/customers/7", "none allowed GET PUT DELETE GET PATCH"},
      {"get", "/api/customers/7", "none allowed GET PUT DELETE GET PATCH"},
      // Routes of two shapes on one path, in the order they were added.
      {"GET", "/api/customers/summary", "GET /api/customers/{id} [summary]"},
      {"POST", "/api/customers/summary", "none allowed GET PUT GET DELETE GET PATCH"},
      {"GET", "/api/stock/summary", "GET /api/{group}/summary [stock]"},
      {"GET", "/api/customers", "GET /api/customers"},
      {"HEAD", "/api/customers", "GET /api/customers"},
      {"DELETE", "/api/customers", "none allowed GET POST"},
      {"OPTIONS", "/api/customers", "none allowed GET POST"},
      {"GET", "/api/customers/5/notes/9", "GET /api/customers/{id}/notes/{note} [5] [9]"},
      {"DELETE", "/api/customers/5/notes/9", "none allowed POST GET"},
      {"GET", "/api/customers/5/history", "GET /api/customers/{id}/history [5]"},
      // An empty segment is no capture; a trailing slash is a path of its own.
      {"GET", "/api/customers/", "none"},
      {"GET", "/api/customers//notes/9", "none"},
      {"GET", "/api//summary", "none"},
      {"GET", "/api/items/", "GET /api/items/"},
      {"GET", "/api/items", "none"},
      {"GET", "/api/customers/7/", "none"},
      {"GET", "a/y", "GET {x}/y [a]"},
      {"GET", "/y", "none"},
      {"GET", "/", "GET /"},
      {"GET", "", "none"},
      {"GET", "/api/customers/5/notes/9/a/b/c/d/e/f/g/h", "none"},
      {"GET", "/api/customers/%7B%7D", "GET /api/customers/{id} [%7B%7D]"},
      {"GET", "/api/customers/{id}", "GET /api/customers/{id} [{id}]"},
  };
  for (const auto& c : cases) {
    // The written answer is checked as well as the walk, so a mistake shared by find and walk
    // would still show.
    EXPECT_EQ(described(r.find(c.method, c.path)), c.answer) << c.method << " " << c.path;
    EXPECT_EQ(described(r.find(c.method, c.path)), described(walk(r, c.method, c.path)))
        << c.method << " " << c.path;
    // The very route the walk takes, not one that reads the same.
    EXPECT_EQ(r.find(c.method, c.path).route, walk(r, c.method, c.path).route) << c.method << " " << c.path;
  }
}

// Over the whole route tree: every route's path with its captures filled in
// several ways, one segment more and one fewer, under every method, takes
// what the walk takes.
TEST(RouterFind, TheWholeTreeAnswersAsTheWalk) {
  // The router stays unchanged for the whole test, so the addresses of its routes can be compared
  // between find and walk.
  const Router r = routes::router();
  std::vector<std::string> paths = {"/", "", "/api", "/api/", "/assets/index.js"};
  for (const auto& route : r.all()) {
    // "find" and "new" are words that can also be literal segments, so a filled capture may land
    // on another route's path. The empty fill makes a segment no capture accepts.
    for (const char* fill : {"5", "find", "", "-1", "new"}) {
      std::string p;
      for (std::size_t i = 0; i < route.segments.size(); ++i) {
        const auto& s = route.segments[i];
        // The slash goes between segments only. The first segment of "/api/x" is empty, so the
        // joined path still begins with a slash.
        p += (i ? "/" : "") + (s.size() >= 2 && s.front() == '{' && s.back() == '}' ? std::string(fill) : s);
      }
      paths.push_back(p);
      paths.push_back(p + "/");
      paths.push_back(p + "/x");
      // Cuts the last segment: "/api/customers/5" becomes "/api/customers".
      paths.push_back(p.substr(0, p.rfind('/')));
    }
  }
  // Two misses are equal too, so the comparisons alone would pass even if no path reached a route.
  // These counts rule that out.
  std::size_t routed = 0, refused = 0;
  for (const auto& p : paths)
    for (const char* m : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
      auto found = r.find(m, p);
      auto walked = walk(r, m, p);
      // ASSERT stops at the first difference; one fault in find could otherwise repeat over
      // thousands of paths and methods.
      ASSERT_EQ(found.route, walked.route) << m << " " << p;
      ASSERT_EQ(found.captures, walked.captures) << m << " " << p;
      ASSERT_EQ(found.allowed, walked.allowed) << m << " " << p;
      routed += found.route != nullptr;
      refused += !found.allowed.empty();
    }
  // The paths reach routes and refusals alike, not only misses.
  EXPECT_GT(routed, r.all().size());
  EXPECT_GT(refused, r.all().size());
}

TEST(DateRange, MissingOrUnreadableDatesFallBack) {
  using namespace std::chrono;
  using Opt = std::optional<std::string>;
  // Spaces and a line break around a date are ignored. The last argument is the month the fiscal
  // year starts in: with 7, a range ending 2026-03-31 falls in the year that began on 2025-07-01.
  EXPECT_EQ(routes::parse_date_range(Opt(" 2026-02-01 "), Opt("2026-03-31\n"), 1),
            std::pair(2026y / February / 1d, 2026y / March / 31d));
  // From: the fiscal year holding "to".
  EXPECT_EQ(routes::parse_date_range(std::nullopt, Opt("2026-03-31"), 7),
            std::pair(2025y / July / 1d, 2026y / March / 31d));
  // A date written day first is unreadable and treated like a missing one, so the range starts
  // with the fiscal year of "to", here in January 2026.
  EXPECT_EQ(routes::parse_date_range(Opt("31/01/2026"), Opt("2026-03-31"), 1).first, 2026y / January / 1d);
  // To: today; the order is not checked here.
  auto [from, to] = routes::parse_date_range(Opt("2999-01-01"), Opt("2026-02-30"), 1);
  // 2026-02-30 has the right form but is no real day, so it falls back as a missing date does.
  EXPECT_EQ(to, tarvo::time::today());
  EXPECT_EQ(from, 2999y / January / 1d);
}

}  // namespace
}  // namespace tarvo::api
