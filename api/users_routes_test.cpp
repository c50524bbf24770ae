// The users and audit routes over real HTTP, from a fresh shop database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/people/devices.h"
#include "core/store/lock_report.h"
#include "core/store/page_names.h"
#include "testing/api_server.h"
#include "testing/cache_drop.h"
#include "testing/log_capture.h"

namespace tarvo::api {
namespace users_routes_test {

using nlohmann::json;
using testing::ApiServer;
using testing::HttpAnswer;

constexpr const char* kPassword = "shop pass 2026";
// The text of a 401, compared below with the answer to a session token used after its sign-out.
// Such a token gets the words meant for an unknown device.
constexpr const char* kUnauthorized =
    "الجهاز ده مش متسجل. افتح البرنامج من جديد أو اربط الجهاز تاني.";

// A body that is not JSON makes parse throw, which ends the test there. Tests that need the body
// therefore often assert the status first and print the raw body with it.
json body_of(const HttpAnswer& a) { return json::parse(a.body); }
// An answer without an error object throws here instead of giving an empty text: the lookup yields
// null, and null does not convert to a string. A success is never mistaken for an empty message.
std::string message_of(const HttpAnswer& a) { return body_of(a)["error"]["message"]; }

// GoogleTest builds a new fixture for each test, so the server, database and sessions start over
// every time. That is why tests can write ids out: the owner is user 1 and the first cashier added
// is user 2.
class UsersRoutes : public ::testing::Test {
 protected:
  ApiServer api;

  // Runs statements straight on the server's own connection, under the mutex that request handlers
  // share. The lock ends with the helper, before the test sends its next request.
  void sql(const std::string& text) {
    std::lock_guard l(api.state().db->mutex);
    auto st = api.db().exec_script(text);
    // ASSERT leaves only this helper, not the calling test. After a failed script the test runs on
    // and its later expectations may fail as a consequence, so read this message first.
    ASSERT_TRUE(st) << tarvo::error::diagnostic(st.error());
  }
  // Gives the single number of a query, or -1 when it finds no row. A missing row thus cannot pass
  // for a count of 0.
  std::int64_t count(const std::string& query) {
    std::lock_guard l(api.state().db->mutex);
    return api.db().one<std::int64_t>(query).value().value_or(-1);
  }
  // Sends as the main device, with nobody signed in. This is the caller for the state, set-up,
  // sign-in and reset routes; routes that need a person take a session token through send_as.
  HttpAnswer dev(const std::string& method, const std::string& path, const std::string& body = "",
                 testing::Headers h = {}) {
    return api.send_as(api.main_token(), method, path, body, std::move(h));
  }
  // The owner's password set on the main device: {recovery code, token}.
  std::pair<std::string, std::string> set_up() {
    // Works once for each database, since a second set-up is refused with 409. It also leaves an
    // owner session open, which tests count on when they later check which sessions a change ends.
    auto a = dev("POST", "/api/auth/setup",
                 json{{"password", kPassword}, {"confirm", kPassword}}.dump());
    EXPECT_EQ(a.status, 200) << a.body;
    auto j = body_of(a);
    return {j["recovery_code"], j["token"]};
  }
  // The secret is a PIN for a cashier and the password for the owner. An empty token stands for
  // the main device; a paired device's token opens the session on that device instead. The status
  // is left unchecked so that refusals can be examined too.
  HttpAnswer sign_in(std::int64_t user, const std::string& secret,
                     const std::string& token = "") {
    return api.send_as(token.empty() ? api.main_token() : token, "POST", "/api/auth/sign-in",
                       json{{"user_id", user}, {"secret", secret}}.dump());
  }
  std::int64_t add_cashier(const std::string& owner_token, const std::string& name,
                           const std::string& pin) {
    // Goes through the real route, so the PIN is checked and hashed as in use. A refusal is
    // reported by EXPECT, as ASSERT cannot be used in a function that returns a value, and then
    // the missing id throws in the conversion.
    auto a = api.send_as(owner_token, "POST", "/api/users",
                         json{{"name", name}, {"pin", pin}, {"pin_confirm", pin}}.dump());
    EXPECT_EQ(a.status, 200) << a.body;
    return body_of(a)["id"];
  }
  std::string paired_device(const std::string& name, std::optional<std::int64_t> user) {
    // The row is written directly, without a pairing step. The database holds just the SHA-256 of
    // the token, while the test keeps the token itself to send. The token is the same on every
    // call, so a test can tell apart one such device at most.
    std::string token(64, 'p');
    std::lock_guard l(api.state().db->mutex);
    EXPECT_TRUE(api.db().exec(
        "INSERT INTO devices (name, user_id, token_hash, created_at) VALUES (?1, ?2, ?3, "
        "'2026-01-01T00:00:00.000Z')",
        name, user, devices::sha256_hex(token)));
    return token;
  }
  // Moves a session's last use into the past, as if it idled that long.
  void idle(const std::string& token, std::chrono::seconds s) {
    // Takes the session lock exclusively because it writes last_use, which requests on the
    // server's threads use as well. Calls add up unless a request in between renews last_use, and
    // an unknown token changes nothing.
    std::unique_lock l(api.state().auth->sessions_lock);
    for (auto& ses : api.state().auth->sessions)
      if (ses.token == token) ses.last_use -= s;
  }
};

TEST_F(UsersRoutes, TheWholeSignInRoadFromAFreshDatabase) {
  auto state = dev("GET", "/api/auth/state");
  ASSERT_EQ(state.status, 200) << state.body;
  // Compared as raw text, so the null fields and the order of keys are pinned too. The owner is
  // listed before any password exists, with can_sign_in false and owner_needs_setup true.
  EXPECT_EQ(state.body,
            R"({"device":"الجهاز الرئيسي","lock_after_minutes":10,"main_device":true,)"
            R"("owner_needs_setup":true,"shop_logo":null,"shop_name":"",)"
            R"("users":[{"can_sign_in":false,"id":1,"locked_until":null,"name":"صاحب المحل",)"
            R"("role":"owner"}],"usual_user_id":null})");
  EXPECT_EQ(dev("GET", "/api/auth/state").body, state.body);  // the owner is made once

  // Nobody signs in before the owner has a password; nothing is counted.
  auto early = sign_in(1, "anything");
  // 409 and not 422: the state of the shop refuses the request, not the secret. The count of 0
  // below shows that this try does not bring the owner nearer to a lockout.
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(message_of(early), "صاحب المحل لسه بيجهّز البرنامج على الجهاز الرئيسي.");
  EXPECT_EQ(count("SELECT failed_attempts FROM users WHERE id = 1"), 0);

  auto empty = dev("POST", "/api/auth/setup", "{}");
  EXPECT_EQ(empty.status, 422);
  EXPECT_EQ(body_of(empty)["error"]["fields"][0]["field"], "password");

  auto [code, owner_token] = set_up();
  EXPECT_EQ(code.size(), 29u);
  EXPECT_EQ(owner_token.size(), 64u);
  auto me = body_of(api.send_as(owner_token, "GET", "/api/me"));
  EXPECT_EQ(me["user"]["role"], "owner");
  // The password sent here is a valid one, so the 409 can come only from the password already set
  // and not from a check of the fields.
  auto again = dev("POST", "/api/auth/setup",
                   json{{"password", "other pass 99"}, {"confirm", "other pass 99"}}.dump());
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(message_of(again), "كلمة سر صاحب المحل معمولة بالفعل. ادخل بيها.");

  auto sara = add_cashier(owner_token, "سارة", "4826");
  auto st = body_of(dev("GET", "/api/auth/state"));
  EXPECT_EQ(st["owner_needs_setup"], false);
  EXPECT_EQ(st["users"][0]["can_sign_in"], true);
  EXPECT_EQ(st["users"][1]["name"], "سارة");

  // A PIN with blanks and Arabic-Indic digits is the same PIN.
  auto in = sign_in(sara, " ٤٨٢٦ ");
  ASSERT_EQ(in.status, 200) << in.body;
  auto j = body_of(in);
  EXPECT_EQ(j["user"], (json{{"id", sara}, {"name", "سارة"}, {"role", "cashier"}}));
  std::string cashier_token = j["token"];
  EXPECT_EQ(body_of(api.send_as(cashier_token, "GET", "/api/me"))["user"]["id"], sara);

  // The owner's password is taken byte for byte.
  EXPECT_EQ(sign_in(1, std::string(" ") + kPassword).status, 422);
  auto owner_in = sign_in(1, kPassword);
  ASSERT_EQ(owner_in.status, 200);
  EXPECT_EQ(body_of(owner_in)["user"]["role"], "owner");
  EXPECT_EQ(count("SELECT failed_attempts FROM users WHERE id = 1"), 0);

  // Sign-out without a body ends exactly this session.
  auto out = api.send("POST", "/api/auth/sign-out", "",
                      {{"Authorization", "Bearer " + cashier_token}}, "");
  ASSERT_EQ(out.status, 200) << out.body;
  EXPECT_EQ(out.body, R"({"held":null})");
  auto after = api.send_as(cashier_token, "POST", "/api/auth/sign-out", "{}");
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(message_of(after), kUnauthorized);
  // The owner's session was opened on the same device as the cashier's and outlives the sign-out,
  // so sessions end by token and not by device.
  EXPECT_EQ(api.send_as(owner_token, "GET", "/api/me").status, 200);
  // Two sign-outs were sent but one is logged: the second was refused as a dead session and wrote
  // no entry.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'auth.sign_out'"), 1);
}

// Fixes the order of the checks before a handler does its work: the kind of token first, then the
// shape of the request, then whether this device may do it.
TEST_F(UsersRoutes, CallersAreCheckedFirst) {
  auto [code, owner_token] = set_up();
  // A device token is no session and a session token is no device.
  EXPECT_EQ(dev("GET", "/api/users").status, 401);
  EXPECT_EQ(api.send_as(owner_token, "GET", "/api/auth/state").status, 401);
  EXPECT_EQ(api.send("GET", "/api/auth/state").status, 401);

  // Paired with user 1, which comes back as usual_user_id. The main device has no such user and
  // answers null.
  std::string tablet = paired_device("تابلت", 1);
  auto st = body_of(api.send_as(tablet, "GET", "/api/auth/state"));
  EXPECT_EQ(st["device"], "تابلت");
  EXPECT_EQ(st["main_device"], false);
  EXPECT_EQ(st["usual_user_id"], 1);

  // Set-up and reset only from the main device, after the body was read.
  const std::string body = json{{"code", code}, {"password", "new pass 123"},
                                {"confirm", "new pass 123"}}.dump();
  // The recovery code in the body is the valid one, so on the reset route only the device stands
  // in the way. Set-up would answer 409 for the existing password too, hence the check of the
  // message and not just of the status.
  for (const char* path : {"/api/auth/setup", "/api/auth/reset"}) {
    auto a = api.send_as(tablet, "POST", path, body);
    EXPECT_EQ(a.status, 409) << path;
    EXPECT_EQ(message_of(a), "ده بيتعمل من الجهاز الرئيسي بس.");
    // An array is refused with 422 even from the tablet. If the device were checked before the
    // body, this would be the 409 from above.
    EXPECT_EQ(api.send_as(tablet, "POST", path, "[1]").status, 422) << path;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'auth.password_reset'"), 0);

  // A session opened on the tablet carries its device.
  auto in = sign_in(1, kPassword, tablet);
  ASSERT_EQ(in.status, 200);
  EXPECT_EQ(body_of(api.send_as(body_of(in)["token"], "GET", "/api/me"))["device"], "تابلت");

  // The same bad id gives 400 to a signed-in owner and 401 to a caller without a token. The caller
  // is identified before the path is parsed.
  EXPECT_EQ(api.send_as(owner_token, "PUT", "/api/users/abc/name", R"({"name":"x"})").status, 400);
  EXPECT_EQ(api.send("PUT", "/api/users/abc/name", R"({"name":"x"})").status, 401);
}

TEST_F(UsersRoutes, LockoutCountsFiveWrongPinsAndRunsFiveMinutes) {
  auto [code, owner_token] = set_up();
  auto sara = add_cashier(owner_token, "سارة", "4826");
  // Three wrong, the right one, then a wrong one: the count started over.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sign_in(sara, "1357").status, 422);
  EXPECT_EQ(sign_in(sara, "4826").status, 200);
  auto w = sign_in(sara, "1357");
  EXPECT_EQ(body_of(w)["error"]["fields"][0],
            (json{{"field", "pin"}, {"message", "الرقم السري غلط. فاضل 4 محاولات."}}));
  // The second, third and fourth wrong tries in a row. The fifth, below, no longer names a number
  // of tries but starts the lock.
  for (int left : {3, 2, 1})
    EXPECT_EQ(message_of(sign_in(sara, "1357")),
              "الرقم السري غلط. فاضل " + std::to_string(left) + " محاولات.");
  auto locked = sign_in(sara, "1357");
  EXPECT_EQ(locked.status, 422);
  EXPECT_EQ(message_of(locked), "غلط. الدخول باسم سارة وقف 5 دقايق.");

  // During a lock even the right PIN is refused, now with 409 and the minutes left, so the answer
  // does not tell whether the PIN was right.
  auto right = sign_in(sara, "4826");
  EXPECT_EQ(right.status, 409);
  EXPECT_EQ(message_of(right),
            "اتكتب رقم سري غلط 5 مرات. الدخول باسم سارة واقف 5 دقيقة. استنى وجرّب تاني.");
  EXPECT_FALSE(body_of(dev("GET", "/api/auth/state"))["users"][1]["locked_until"].is_null());

  // The clock moved on: the lock end is set relative to now.
  auto lock_in = [&](int seconds) {
    sql("UPDATE users SET locked_until = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+" +
        std::to_string(seconds) + " seconds') WHERE id = " + std::to_string(sara));
  };
  // 239 seconds are 3.98 minutes and the message says 4. Cutting off the fraction would say 3 and
  // send the cashier back too early.
  lock_in(239);
  EXPECT_EQ(message_of(sign_in(sara, "4826")),
            "اتكتب رقم سري غلط 5 مرات. الدخول باسم سارة واقف 4 دقيقة. استنى وجرّب تاني.");
  lock_in(-1);
  EXPECT_TRUE(body_of(dev("GET", "/api/auth/state"))["users"][1]["locked_until"].is_null());
  EXPECT_EQ(sign_in(sara, "4826").status, 200);
  EXPECT_EQ(count("SELECT failed_attempts FROM users WHERE id = 2"), 0);
  // One lock, one entry: the tries refused while it ran added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'auth.locked'"), 1);

  // The owner unlocks a locked cashier at once.
  for (int i = 0; i < 5; ++i) sign_in(sara, "1357");
  auto un = api.send_as(owner_token, "POST", "/api/users/2/unlock");
  ASSERT_EQ(un.status, 200) << un.body;
  EXPECT_TRUE(body_of(un)["locked_until"].is_null());
  EXPECT_EQ(sign_in(sara, "4826").status, 200);
}

// Refusals by the state of the user are 404 or 409 and say what to do; a wrong or missing secret
// is 422. None of them opens a session.
TEST_F(UsersRoutes, SignInRefusals) {
  auto [code, owner_token] = set_up();
  auto sara = add_cashier(owner_token, "سارة", "4826");
  // Written by SQL because the route for new cashiers demands a PIN, and this case needs a cashier
  // without one. The row becomes user 3.
  sql("INSERT INTO users (name, role, created_at) VALUES ('منى', 'cashier', '2026-01-01T00:00:00.000Z')");
  struct Case {
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {R"({"user_id":99,"secret":"1"})", 404, "المستخدم ده مش موجود."},
      {R"({"user_id":3,"secret":"4826"})", 409,
       "لسه ما اتعملش رقم سري لـ منى. اطلب من صاحب المحل يعمله من «المستخدمين»."},
      {R"({"user_id":2})", 422, "الرقم السري غلط. فاضل 4 محاولات."},
  };
  // The last case leaves out the secret altogether. It is handled as a wrong PIN and counted,
  // hence 4 tries left, while a missing or textual user_id below is refused as a malformed
  // request.
  for (const auto& c : cases) {
    auto a = dev("POST", "/api/auth/sign-in", c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(message_of(a), c.message) << c.body;
  }
  EXPECT_EQ(dev("POST", "/api/auth/sign-in", R"({"secret":"1"})").status, 422);
  EXPECT_EQ(dev("POST", "/api/auth/sign-in", R"({"user_id":"2"})").status, 422);

  ASSERT_EQ(api.send_as(owner_token, "PUT", "/api/users/2/active", R"({"active":false})").status,
            200);
  // The right PIN, so the 409 comes from the stopped user and not from the secret.
  auto stopped = sign_in(sara, "4826");
  EXPECT_EQ(stopped.status, 409);
  EXPECT_EQ(message_of(stopped), "المستخدم ده متوقف. اطلب من صاحب المحل يفعّله.");
}

// After a start on a slow disk, before the working set is in: a sign-in
// reads the user's row and the audit log's leaves its entry lands in off
// the mutex, and nothing under it. A long log, so that every index of it
// has levels and the cashier's, the action's and the device's last entries
// sit amid other users', actions' and devices'.
TEST_F(UsersRoutes, OnAColdShopASignInReadsNothingFromTheDiskUnderTheMutex) {
  auto owner = set_up().second;
  const std::int64_t sara = add_cashier(owner, "سارة", "4826");
  for (const char* name : {"منى", "هدى", "علا"}) add_cashier(owner, name, "5937");
  // Users 1 to 5 are the owner and the four cashiers. As 5 and 11 share no factor, each user meets
  // each action, which spreads the entries over the indexes. The checkpoint then moves the WAL
  // into the main file and shrink_memory frees SQLite's page cache, so later reads have to go to
  // the file.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
      "INSERT INTO audit_log (at, user_id, user_name, device, action, entity, entity_id, details) "
      "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || (i * 30) || ' seconds'), "
      "1 + i % 5, 'user ' || (i % 5), 'device ' || (i % 5), "
      "'test.action.' || (i % 11), 'user', i, '{}' FROM n;"
      "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA shrink_memory;");
  // Asserted, since with the files still in the cache the sign-in would read nothing from the disk
  // anyway and the comparison at the end would hold for the wrong reason.
  ASSERT_TRUE(testing::drop_cache_once(testing::database_files(api.state().db->path)));
  db::note_read_from_disk();  // the disk is slow: the sign-in reads ahead
  // Taken after all preparation and right before the sign-in, so whatever the set-up read does not
  // enter the difference. The sign-in must be the first request after the cache was dropped, as
  // another one could load its pages.
  const auto under = db::read_under_mutex("/api/auth/sign-in");
  auto a = sign_in(sara, "4826");
  ASSERT_EQ(a.status, 200) << a.body;
  // The filler rows include this user's id but carry test.action names, so exactly one entry
  // matches. It proves that the measured sign-in really wrote its log entry.
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action = 'auth.sign_in' AND user_id = " +
                  std::to_string(sara)),
            1);
  db::wait_pages_named();
  EXPECT_EQ(db::read_under_mutex("/api/auth/sign-in").kib, under.kib) << db::last_named_line();
}

TEST_F(UsersRoutes, SignOutParksTheDevicesOpenInvoice) {
  auto [code, owner_token] = set_up();
  // Two open sales, one on the main device and one on the tablet, told apart by the device name.
  // The first has a single line of 2 pieces at 250 each, hence the total of 500.
  sql(R"(
    INSERT INTO products (name, created_at, updated_at) VALUES ('كريم', 'x', 'x');
    INSERT INTO variants (product_id, sku, cost_piasters, price_piasters, created_at, updated_at)
      VALUES (1, 'TZ-1', 100, 250, 'x', 'x');
    INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name, total)
      VALUES ('u1', 7, 'sale', 'open', 'الجهاز الرئيسي', '2026-01-01T10:00:00.000Z', 'صاحب المحل', 500);
    INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, description, qty,
      unit_price, list_price) VALUES (1, 1, 1, 'TZ-1', 'كريم', 2, 250, 250);
    INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name)
      VALUES ('u2', 8, 'sale', 'open', 'تابلت', '2026-01-01T10:00:00.000Z', 'سارة');
  )");
  // The automatic flag changes the name of the log entry to auth.auto_lock; the open invoice is
  // put on hold as in a sign-out by hand.
  auto a = api.send_as(owner_token, "POST", "/api/auth/sign-out", R"({"automatic":true})");
  ASSERT_EQ(a.status, 200) << a.body;
  // The answer already shows the status after the change, held. item_count is 2, the pieces sold,
  // although the invoice has one line.
  EXPECT_EQ(a.body,
            R"({"held":{"id":1,"number":7,"kind":"sale","status":"held","device":"الجهاز الرئيسي",)"
            R"("created_at":"2026-01-01T10:00:00.000Z","created_by_name":"صاحب المحل",)"
            R"("completed_at":null,"customer_name":"","customer_phone":"","total":500,)"
            R"("item_count":2,"reference_number":null,"credit_amount":0,"deposit":0,)"
            R"("has_return":false}})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'auth.auto_lock'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE status = 'open'"), 1);  // another device's

  // An open invoice without lines stays open.
  sql("INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name) "
      "VALUES ('u3', 9, 'sale', 'open', 'الجهاز الرئيسي', 'x', 'صاحب المحل')");
  // The earlier token ended with its sign-out, so a new session is needed. The sale put on hold
  // before is not reported again; held is null because the open invoice on this device has no
  // lines.
  std::string t = body_of(sign_in(1, kPassword))["token"];
  EXPECT_EQ(api.send_as(t, "POST", "/api/auth/sign-out", "{}").body, R"({"held":null})");
  EXPECT_EQ(count("SELECT status = 'open' FROM invoices WHERE id = 3"), 1);

  // An expired session signs nothing out.
  std::string late = body_of(sign_in(1, kPassword))["token"];
  // 631 seconds is one second past the 10 minutes of the default lock plus 30 seconds of grace.
  // The idle lock test below shows the same grace at a limit of one minute.
  idle(late, std::chrono::seconds(10 * 60 + 31));
  EXPECT_EQ(api.send_as(late, "POST", "/api/auth/sign-out", "{}").status, 401);
  // The one entry comes from the sign-out with the empty object. The first was logged as an
  // automatic lock, and the expired session logged nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action LIKE 'auth.sign_out'"), 1);
}

TEST_F(UsersRoutes, ResetWithTheRecoveryCodeEndsTheOwnersSessions) {
  auto [code, owner_token] = set_up();
  std::string other = body_of(sign_in(1, kPassword))["token"];
  auto reset = [&](const std::string& c, const std::string& pw) {
    return dev("POST", "/api/auth/reset", json{{"code", c}, {"password", pw}, {"confirm", pw}}.dump());
  };
  // Both fields are reported in one answer, so the owner can correct them together. A malformed
  // code is not tried against the stored one and so counts no failure.
  auto both = reset("ABC", "short");
  EXPECT_EQ(both.status, 422);
  EXPECT_EQ(body_of(both)["error"]["fields"].size(), 2u);
  EXPECT_EQ(count("SELECT failed_attempts FROM users WHERE id = 1"), 0);

  // Changes one character and keeps the length and the dashes, so the code passes the check of its
  // form and fails only in the comparison. Such a try does count on the owner's lockout.
  std::string wrong = code;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  auto w = reset(wrong, "new pass 123");
  EXPECT_EQ(w.status, 422);
  EXPECT_EQ(message_of(w), "كود الاسترجاع غلط. اتأكد إنك كاتبه زي الورقة بالظبط.");
  EXPECT_EQ(count("SELECT failed_attempts FROM users WHERE id = 1"), 1);

  // Lower case, blanks for dashes: the same code.
  std::string typed;
  for (char ch : code) typed += ch == '-' ? ' ' : static_cast<char>(std::tolower(ch));
  auto ok = reset(typed, "new pass 123");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body, R"({"ok":true})");
  EXPECT_EQ(api.send_as(owner_token, "GET", "/api/me").status, 401);
  EXPECT_EQ(api.send_as(other, "GET", "/api/me").status, 401);
  // The old password must stop working at once. The sign-in with the new one follows directly and
  // succeeds, so the wrong try did not lock the owner out.
  EXPECT_EQ(sign_in(1, kPassword).status, 422);
  EXPECT_EQ(sign_in(1, "new pass 123").status, 200);
  // A reset does not use the code up: the same one resets the password a second time. It takes a
  // renewal to make it void, as the next test shows.
  EXPECT_EQ(reset(code, "newer pass 45").status, 200);  // the code still works
}

TEST_F(UsersRoutes, PasswordChangeAndRecoveryCodeRenewal) {
  auto [code, owner_token] = set_up();
  std::string other = body_of(sign_in(1, kPassword))["token"];
  auto sara = add_cashier(owner_token, "سارة", "4826");
  std::string cashier = body_of(sign_in(sara, "4826"))["token"];
  const std::string change = json{{"current", kPassword}, {"password", "new pass 123"},
                                  {"confirm", "new pass 123"}}.dump();
  // The cashier sends a body with the owner's correct current password and still gets 403. Knowing
  // the secret does not replace the role.
  EXPECT_EQ(api.send_as(cashier, "PUT", "/api/auth/password", change).status, 403);
  EXPECT_EQ(api.send_as(cashier, "POST", "/api/auth/recovery-code",
                        json{{"current", "4826"}}.dump()).status, 403);

  auto empty = api.send_as(owner_token, "PUT", "/api/auth/password", "{}");
  EXPECT_EQ(empty.status, 422);
  // With several fields wrong the message gives their number, here 2. With a single one it is that
  // field's own message, as in the sign-in and reset tests.
  EXPECT_EQ(message_of(empty), "فيه 2 حاجات محتاجة تتصلح. شوف الرسايل اللي باللون الأحمر.");

  auto wrong = api.send_as(owner_token, "PUT", "/api/auth/password",
                           json{{"current", "not it 1234"}, {"password", "new pass 123"},
                                {"confirm", "new pass 123"}}.dump());
  EXPECT_EQ(wrong.status, 422);
  EXPECT_EQ(body_of(wrong)["error"]["fields"][0]["field"], "current");
  // Every wrong current password counts on the owner's lockout.
  EXPECT_EQ(count("SELECT failed_attempts FROM users WHERE id = 1"), 1);

  auto ok = api.send_as(owner_token, "PUT", "/api/auth/password", change);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body, R"({"ok":true})");
  // The session that made the change goes on, the owner's other session ends, and the cashier's is
  // untouched because that credential did not change.
  EXPECT_EQ(api.send_as(owner_token, "GET", "/api/me").status, 200);
  EXPECT_EQ(api.send_as(other, "GET", "/api/me").status, 401);
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/me").status, 200);
  EXPECT_EQ(sign_in(1, kPassword).status, 422);

  auto renew = [&](const std::string& pw) {
    // The new password and its confirmation are sent on purpose, to show that this route ignores
    // them: signing in with the unchanged password still works below.
    return api.send_as(owner_token, "POST", "/api/auth/recovery-code",
                       json{{"current", pw}, {"password", "ignored pass 1"},
                            {"confirm", "ignored pass 1"}}.dump());
  };
  EXPECT_EQ(renew("").status, 422);
  auto wrong_renew = renew("not the password");
  ASSERT_EQ(wrong_renew.status, 422);
  EXPECT_EQ(body_of(wrong_renew)["error"]["fields"][0],
            (json{{"field", "current"}, {"message", "كلمة السر غلط."}}));
  auto r1 = renew("new pass 123");
  ASSERT_EQ(r1.status, 200) << r1.body;
  // From here on this is the code that resets the password. The one from set-up has the right form
  // but is refused as wrong.
  std::string code2 = body_of(r1)["recovery_code"];
  EXPECT_EQ(code2.size(), 29u);
  EXPECT_NE(code2, code);
  EXPECT_EQ(sign_in(1, "new pass 123").status, 200);  // the password stayed
  auto reset = [&](const std::string& c) {
    return dev("POST", "/api/auth/reset",
               json{{"code", c}, {"password", "third pass 77"}, {"confirm", "third pass 77"}}.dump());
  };
  EXPECT_EQ(message_of(reset(code)), "كود الاسترجاع غلط. اتأكد إنك كاتبه زي الورقة بالظبط.");
  EXPECT_EQ(reset(code2).status, 200);
}

TEST_F(UsersRoutes, CashierListCreationAndChanges) {
  auto [code, owner_token] = set_up();
  auto list = api.send_as(owner_token, "GET", "/api/users");
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(body_of(list).size(), 1u);
  // Only the start is compared, since the owner's permissions follow and the test does not fix
  // their list.
  EXPECT_TRUE(list.body.starts_with(R"([{"id":1,"name":"صاحب المحل","role":"owner","active":true,)"
                                    R"("can_sign_in":true,"locked_until":null,"permissions":[)"))
      << list.body;

  // A name of blanks counts as empty, and both errors arrive together, name first. The missing
  // confirmation is not reported as a third error.
  auto bad = api.send_as(owner_token, "POST", "/api/users", R"({"name":"  ","pin":"12"})");
  EXPECT_EQ(bad.status, 422);
  auto fields = body_of(bad)["error"]["fields"];
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0]["field"], "name");
  EXPECT_EQ(fields[1]["message"], "الرقم السري لازم يكون من 4 لـ 8 أرقام.");
  // The PIN has to be a JSON string. As a number it could not keep leading zeros.
  EXPECT_EQ(api.send_as(owner_token, "POST", "/api/users", R"({"name":"x","pin":1234})").status,
            422);

  // The PIN is typed in Arabic-Indic digits and confirmed in Latin ones. They match because digits
  // are unified before the comparison, and the blanks around the name are dropped.
  auto made = api.send_as(owner_token, "POST", "/api/users",
                          R"({"name":" سارة ","pin":"٤٨٢٦","pin_confirm":"4826"})");
  ASSERT_EQ(made.status, 200) << made.body;
  auto v = body_of(made);
  EXPECT_EQ(v["name"], "سارة");
  EXPECT_EQ(v["permissions"], json::array({"receive_customer_payments"}));
  EXPECT_EQ(v["can_sign_in"], true);
  std::int64_t sara = v["id"];
  // The two spellings differ only in the last letter, ta marbuta against ha, and count as the same
  // name. The PIN is a different one, so the refusal is about the name alone.
  auto dup = api.send_as(owner_token, "POST", "/api/users",
                         R"({"name":"ساره","pin":"5937","pin_confirm":"5937"})");
  EXPECT_EQ(body_of(dup)["error"]["fields"][0]["field"], "name");

  std::string cashier = body_of(sign_in(sara, "4826"))["token"];
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/users").status, 403);
  // User 0 does not exist, but the cashier gets 403 and not 404: the permission is checked before
  // the user is looked up.
  EXPECT_EQ(api.send_as(cashier, "PUT", "/api/users/0/active", R"({"active":false})").status, 403);

  auto renamed = api.send_as(owner_token, "PUT", "/api/users/2/name", R"({"name":"سارة م"})");
  ASSERT_EQ(renamed.status, 200);
  EXPECT_EQ(body_of(renamed)["name"], "سارة م");
  EXPECT_EQ(api.send_as(owner_token, "PUT", "/api/users/9/name", R"({"name":"x"})").status, 404);
  // Control characters never reach a stored name; nothing but them is no name.
  auto controlled = api.send_as(owner_token, "PUT", "/api/users/2/name",
                                R"({"name":"\u0007سارة\u0000 م\u009f\t"})");
  ASSERT_EQ(controlled.status, 200) << controlled.body;
  EXPECT_EQ(body_of(controlled)["name"], "سارة م");
  auto only_controls =
      api.send_as(owner_token, "PUT", "/api/users/2/name", R"({"name":" \u0001\u007f\u0085 "})");
  EXPECT_EQ(body_of(only_controls)["error"]["fields"][0],
            (json{{"field", "name"}, {"message", "اكتب اسم المستخدم."}}));
  // Refused even though active is true and would change nothing. The route turns the owner away
  // whatever value is sent.
  auto owner_stop = api.send_as(owner_token, "PUT", "/api/users/1/active", R"({"active":true})");
  EXPECT_EQ(message_of(owner_stop), "مينفعش توقف صاحب المحل.");

  // The list replaces the old set rather than adding to it: the permission a new cashier starts
  // with is gone. The answer has its own order, not that of the request.
  auto perms = api.send_as(owner_token, "PUT", "/api/users/2/permissions",
                           R"({"permissions":["manage_products","edit_prices"]})");
  ASSERT_EQ(perms.status, 200) << perms.body;
  EXPECT_EQ(body_of(perms)["permissions"], json::array({"edit_prices", "manage_products"}));
  // The list is taken as a whole or not at all. The refusal names view_reports, and adjust_stock,
  // sent along with it, was not stored, as the cashier's permissions below show.
  auto owner_only = api.send_as(owner_token, "PUT", "/api/users/2/permissions",
                                R"({"permissions":["adjust_stock","view_reports","manage_users"]})");
  EXPECT_EQ(message_of(owner_only), "الصلاحية دي لصاحب المحل بس (view_reports).");
  EXPECT_EQ(api.send_as(owner_token, "PUT", "/api/users/2/permissions",
                        R"({"permissions":["fly"]})").status, 422);
  // Read through the session opened before the change. New permissions apply to a running session
  // without another sign-in.
  EXPECT_EQ(body_of(api.send_as(cashier, "GET", "/api/me"))["permissions"],
            json::array({"edit_prices", "manage_products"}));

  // Stopping ends every session of the cashier; starting opens none.
  std::string second = body_of(sign_in(sara, "4826"))["token"];
  auto stop = api.send_as(owner_token, "PUT", "/api/users/2/active", R"({"active":false})");
  ASSERT_EQ(stop.status, 200);
  EXPECT_EQ(body_of(stop)["active"], false);
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/me").status, 401);
  EXPECT_EQ(api.send_as(second, "GET", "/api/me").status, 401);
  // A stopped cashier stays in the list, so the owner can start that user again. The PIN is kept
  // as well, since 4826 signs in after the restart.
  EXPECT_EQ(body_of(api.send_as(owner_token, "GET", "/api/users")).size(), 2u);
  EXPECT_EQ(api.send_as(owner_token, "PUT", "/api/users/2/active", R"({"active":true})").status, 200);
  EXPECT_EQ(sign_in(sara, "4826").status, 200);
}

TEST_F(UsersRoutes, PinChanges) {
  auto [code, owner_token] = set_up();
  auto sara = add_cashier(owner_token, "سارة", "4826");
  std::string cashier = body_of(sign_in(sara, "4826"))["token"];
  auto pin = [&](const std::string& token, const std::string& path, const json& body) {
    return api.send_as(token, "PUT", path, body.dump());
  };
  const std::string owner_msg = "صاحب المحل بيدخل بكلمة السر. رقم الموافقات بيتغير من الإعدادات.";
  EXPECT_EQ(message_of(pin(owner_token, "/api/me/pin", {{"pin", "5937"}})), owner_msg);
  // The cashier gets the message about the owner here and not 403, so the target being the owner
  // is decided before the caller's permission.
  EXPECT_EQ(message_of(pin(cashier, "/api/users/1/pin", {{"pin", "5937"}})), owner_msg);
  EXPECT_EQ(pin(cashier, "/api/me/pin", json::object()).status, 422);  // pin is required

  // The wrong current PIN does not hide the error in the new one; both come back in one answer,
  // current first.
  auto both = pin(cashier, "/api/me/pin", {{"current", "1111"}, {"pin", "1234"}});
  EXPECT_EQ(both.status, 422);
  auto f = body_of(both)["error"]["fields"];
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0]["field"], "current");
  EXPECT_EQ(f[1]["field"], "pin");

  auto own = pin(cashier, "/api/me/pin", {{"current", "4826"}, {"pin", "5937"}, {"pin_confirm", "5937"}});
  ASSERT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/me").status, 200);  // own change keeps the session
  EXPECT_EQ(sign_in(sara, "5937").status, 200);

  auto mona = add_cashier(owner_token, "منى", "7351");
  std::string mona_token = body_of(sign_in(mona, "7351"))["token"];
  // Without the /pin ending no route takes this request, hence 404. The next call has the full
  // path and fails on the permission instead.
  EXPECT_EQ(pin(cashier, "/api/users/" + std::to_string(mona), {{"pin", "6284"}}).status, 404);
  EXPECT_EQ(pin(cashier, "/api/users/" + std::to_string(mona) + "/pin",
                {{"pin", "6284"}, {"pin_confirm", "6284"}}).status, 403);
  // The same unknown user gives 403 to the cashier and 404 to the owner. A caller without the
  // permission does not learn which ids exist.
  EXPECT_EQ(api.send_as(cashier, "POST", "/api/users/99/unlock").status, 403);
  EXPECT_EQ(api.send_as(owner_token, "POST", "/api/users/99/unlock").status, 404);

  // The owner sets Mona's PIN without the old one; her old sessions end.
  auto set = pin(owner_token, "/api/users/" + std::to_string(mona) + "/pin",
                 {{"current", "junk"}, {"pin", "6284"}, {"pin_confirm", "6284"}});
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(api.send_as(mona_token, "GET", "/api/me").status, 401);
  // Setting a PIN ends the sessions of its user only; another cashier's goes on.
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/me").status, 200);
  EXPECT_EQ(sign_in(mona, "6284").status, 200);
}

// Every Argon2 run of a secret's check, hash or key is made before the shared
// mutex: under it every till would wait for each (tens of milliseconds).
TEST_F(UsersRoutes, SecretsAreWorkedOutOffTheSharedMutex) {
  // The counter is compared with this starting value, not with 0, so runs made earlier in the same
  // process do not matter.
  const std::int64_t before = tarvo::auth::argon2_runs_under_mutex();
  auto [code, owner_token] = set_up();
  auto sara = add_cashier(owner_token, "سارة", "4826");
  std::string cashier = body_of(sign_in(sara, "4826"))["token"];
  struct Step {
    const char* name;
    std::string token;
    const char* method;
    std::string path;
    json body;
    int status;
  };
  // The steps build on one another and must keep their order. Sara's PIN goes from 4826 to 5937 to
  // 6284; the approvals PIN becomes 3917 and cannot then be set to 6284, which is hers; a new
  // cashier cannot take 3917; the recovery code is renewed with the password just changed.
  for (const Step& s : std::vector<Step>{
           {"own PIN, a wrong current one", cashier, "PUT", "/api/me/pin",
            {{"current", "1111"}, {"pin", "5937"}, {"pin_confirm", "5937"}}, 422},
           {"own PIN", cashier, "PUT", "/api/me/pin",
            {{"current", "4826"}, {"pin", "5937"}, {"pin_confirm", "5937"}}, 200},
           {"a cashier's PIN set by the owner", owner_token, "PUT",
            "/api/users/" + std::to_string(sara) + "/pin", {{"pin", "6284"}, {"pin_confirm", "6284"}}, 200},
           {"the approvals PIN", owner_token, "PUT", "/api/settings/owner-pin",
            {{"pin", "3917"}, {"confirm", "3917"}}, 200},
           {"the approvals PIN taken by a cashier", owner_token, "PUT", "/api/settings/owner-pin",
            {{"pin", "6284"}, {"confirm", "6284"}}, 422},
           {"a new cashier", owner_token, "POST", "/api/users",
            {{"name", "منى"}, {"pin", "7351"}, {"pin_confirm", "7351"}}, 200},
           {"a new cashier with the approvals PIN", owner_token, "POST", "/api/users",
            {{"name", "هدى"}, {"pin", "3917"}, {"pin_confirm", "3917"}}, 422},
           {"the password, a wrong current one", owner_token, "PUT", "/api/auth/password",
            {{"current", "not it 1234"}, {"password", "new pass 123"}, {"confirm", "new pass 123"}}, 422},
           {"the password", owner_token, "PUT", "/api/auth/password",
            {{"current", kPassword}, {"password", "new pass 123"}, {"confirm", "new pass 123"}}, 200},
           {"a new recovery code", owner_token, "POST", "/api/auth/recovery-code",
            {{"current", "new pass 123"}}, 200},
       }) {
    SCOPED_TRACE(s.name);
    auto a = api.send_as(s.token, s.method, s.path, s.body.dump());
    EXPECT_EQ(a.status, s.status) << a.body;
    // The renewal makes the code from set-up void, so the reset below needs the new one.
    if (s.status == 200 && s.path == "/api/auth/recovery-code") code = body_of(a)["recovery_code"];
  }
  auto reset = dev("POST", "/api/auth/reset",
                   json{{"code", code}, {"password", "third pass 77"}, {"confirm", "third pass 77"}}.dump());
  EXPECT_EQ(reset.status, 200) << reset.body;
  // With no key left, enabling the backup has to make one, which brings that piece of work under
  // the test as well. The count of 1 at the end shows that it was stored.
  sql("DELETE FROM backup_keys");
  // The reset ended the owner's sessions, so the old token cannot enable the backup.
  std::string owner = body_of(sign_in(1, "third pass 77"))["token"];
  auto enable = api.send_as(owner, "POST", "/api/backup/enable", json{{"password", "third pass 77"}}.dump());
  EXPECT_EQ(enable.status, 200) << enable.body;
  EXPECT_EQ(tarvo::auth::argon2_runs_under_mutex(), before) << "an Argon2 run under the shared mutex";

  // What was worked out ahead is what was stored, and the wrong secrets
  // counted (the owner's two: the wrong current password, then the old
  // password after the reset).
  EXPECT_EQ(sign_in(sara, "6284").status, 200);
  EXPECT_EQ(sign_in(1, "new pass 123").status, 422);
  // The third, beside the owner's two, is Sara's wrong current PIN 1111. The PINs refused as taken
  // are not among them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'auth.failed'"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM backup_keys"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action = 'owner_pin.set'"), 1);
}

// A wrong secret refused and counted, sent again with the same key, is
// refused and counted again: its count did none of the request's work, so
// the key stays free and the resend is never answered as done.
TEST_F(UsersRoutes, AWrongSecretSentAgainWithItsKeyIsRefusedAgain) {
  auto [code, owner_token] = set_up();
  auto sara = add_cashier(owner_token, "سارة", "4826");
  std::string cashier = body_of(sign_in(sara, "4826"))["token"];
  ASSERT_EQ(api.send_as(owner_token, "PUT", "/api/settings/owner-pin",
                        json{{"pin", "3917"}, {"confirm", "3917"}}.dump()).status, 200);
  struct Case {
    const char* name;
    std::string token;
    std::string path;
    json body;
    const char* counted;
  };
  // The two cases count in different places. A wrong current PIN is logged as auth.failed; a new
  // PIN equal to the approvals PIN is logged as override.pin_failed, because the cashier has in
  // effect hit on it.
  for (const Case& c : std::vector<Case>{
           {"own PIN, a wrong current one", cashier, "/api/me/pin",
            {{"current", "1111"}, {"pin", "5937"}, {"pin_confirm", "5937"}},
            "SELECT count(*) FROM audit_log WHERE action = 'auth.failed'"},
           {"own PIN, the approvals PIN as the new one", cashier, "/api/me/pin",
            {{"current", "4826"}, {"pin", "3917"}, {"pin_confirm", "3917"}},
            "SELECT count(*) FROM audit_log WHERE action = 'override.pin_failed'"},
       }) {
    SCOPED_TRACE(c.name);
    // Each case has a key of its own, so the second cannot meet anything kept for the first.
    const std::string key = std::string("wrong ") + c.name;
    const std::int64_t before = count(c.counted);
    auto first = api.send_as(c.token, "PUT", c.path, c.body.dump(), {{"Idempotency-Key", key}});
    EXPECT_EQ(first.status, 422) << first.body;
    EXPECT_EQ(count(c.counted), before + 1);
    // Same key and same body. An answer replayed from the store would leave the count at before +
    // 1; the second rise to before + 2 shows that the request was worked through again.
    auto again = api.send_as(c.token, "PUT", c.path, c.body.dump(), {{"Idempotency-Key", key}});
    EXPECT_EQ(again.status, 422) << again.body;
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(count(c.counted), before + 2);
  }
}

TEST_F(UsersRoutes, IdleLockSetting) {
  auto [code, owner_token] = set_up();
  auto sara = add_cashier(owner_token, "سارة", "4826");
  std::string cashier = body_of(sign_in(sara, "4826"))["token"];
  // A cashier may read the setting but not change it: the value sent below is a valid one and is
  // refused with 403.
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/settings/security").body, R"({"lock_after_minutes":10})");
  auto put = [&](const std::string& token, const std::string& body) {
    return api.send_as(token, "PUT", "/api/settings/security", body);
  };
  EXPECT_EQ(put(cashier, R"({"lock_after_minutes":"5"})").status, 403);
  // The minutes are expected as the text typed in the field, so a JSON number is refused. The same
  // 10 as text is accepted, and since nothing changes no entry is logged.
  EXPECT_EQ(put(owner_token, R"({"lock_after_minutes":10})").status, 422);
  EXPECT_EQ(put(owner_token, R"({"lock_after_minutes":"10"})").status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'settings.lock'"), 0);
  for (const char* bad : {"241", "-1", "", "1.5", "abc"}) {
    auto a = put(owner_token, json{{"lock_after_minutes", bad}}.dump());
    EXPECT_EQ(a.status, 422) << bad;
    EXPECT_EQ(message_of(a), "اكتب عدد الدقايق من 1 لـ 240 (أو 0 = من غير قفل).") << bad;
  }
  // Blanks, Arabic-Indic digits and a leading zero are all accepted and give 1. The answer has the
  // number and not the text.
  EXPECT_EQ(put(owner_token, R"({"lock_after_minutes":" ٠١ "})").body, R"({"lock_after_minutes":1})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'settings.lock' "
                  "AND details = '{\"after\":1,\"before\":10}'"),
            1);
  EXPECT_EQ(body_of(dev("GET", "/api/auth/state"))["lock_after_minutes"], 1);
  // With a limit of one minute, 60 seconds plus 30 of grace make 90: 89 passes and 91 does not.
  // The request in between renews the last use, so the second idling starts from zero instead of
  // adding to the first.
  idle(cashier, std::chrono::seconds(89));
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/me").status, 200);
  idle(cashier, std::chrono::seconds(91));
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/me").status, 401);
}

TEST_F(UsersRoutes, AuditLogPagesFiltersFacetsAndExport) {
  auto [code, owner_token] = set_up();
  auto sara = add_cashier(owner_token, "سارة", "4826");
  std::string cashier = body_of(sign_in(sara, "4826"))["token"];
  // The entries sit on both sides of two day limits, one millisecond apart. Their entity_id
  // numbers them in the order of insertion, and page gives these numbers back. One action contains
  // a percent sign, to show how the filter treats it.
  sql(R"(
    INSERT INTO audit_log (at, user_id, user_name, device, action, entity, entity_id, details) VALUES
      ('2026-03-09T21:59:59.999Z', 2, 'سارة', 'تابلت', 'sale.complete', 'invoice', '1', '{}'),
      ('2026-03-09T22:00:00.000Z', 2, 'سارة', 'تابلت', 'sale.complete', 'invoice', '2', '{"n":1}'),
      ('2026-03-10T21:59:59.999Z', 1, 'صاحب المحل', 'الجهاز الرئيسي', 'sale%x', 'invoice', '3', '{}'),
      ('2026-03-10T22:00:00.000Z', 1, 'صاحب المحل', 'الجهاز الرئيسي', 'sale.cancel', 'invoice', '4', '{}');
  )");
  for (const char* path : {"/api/audit", "/api/audit/facets", "/api/audit/export"})
    EXPECT_EQ(api.send_as(cashier, "GET", path).status, 403) << path;

  auto page = [&](const std::string& q) {
    auto a = api.send_as(owner_token, "GET", "/api/audit" + q);
    EXPECT_EQ(a.status, 200) << q << a.body;
    std::vector<std::string> ids;
    json j = body_of(a);
    for (const auto& e : j["entries"]) ids.push_back(e["entity_id"]);
    return ids;
  };
  using V = std::vector<std::string>;
  // A Cairo day (UTC+2 in March) runs from 22:00 UTC the day before.
  EXPECT_EQ(page("?from=2026-03-10&to=2026-03-10"), (V{"3", "2"}));
  // An action that ends in a dot selects its whole group. Without the dot the name must match
  // exactly, so plain "sale" finds nothing.
  EXPECT_EQ(page("?action=sale."), (V{"4", "2", "1"}));
  EXPECT_EQ(page("?action=sale"), V{});
  EXPECT_EQ(page("?action=sale%25"), V{});  // "%" is no wildcard
  // The device name is sent percent-encoded with a blank on either side; the blanks are dropped
  // before the comparison.
  EXPECT_EQ(page("?device=%20%D8%AA%D8%A7%D8%A8%D9%84%D8%AA%20&user_id=2"), (V{"2", "1"}));
  // A blank action means no filter, and the unknown parameter action_x is ignored.
  EXPECT_EQ(page("?action=%20%20&action_x=1&limit=2&from=2026-03-01"), (V{"4", "3"}));
  // A limit of 0 is raised to 1, while -1 is refused with 400 below.
  EXPECT_EQ(page("?limit=0&action=sale."), V{"4"});

  auto all = body_of(api.send_as(owner_token, "GET", "/api/audit"))["entries"];
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[0]["entity_id"], "4");
  std::int64_t second_id = all[1]["id"];
  // before_id leaves out the entry it names: counting back from entry 3, the next page begins with
  // entry 2. This is how a caller goes on from the last id it received.
  EXPECT_EQ(page("?before_id=" + std::to_string(second_id) + "&limit=1"), V{"2"});
  EXPECT_EQ(page("?before_id=1"), V{});
  EXPECT_EQ(all[2].dump().substr(0, 10), R"({"action":)");
  EXPECT_EQ(all[2]["details"], (json{{"n", 1}}));
  // The screen's line of the details, in the server's own words.
  EXPECT_EQ(all[2]["details_text"], "العدد: 1");
  EXPECT_EQ(all[2]["entity_text"], "فاتورة 2");
  EXPECT_TRUE(all[2].contains("label"));

  // A date in another form, a negative limit, a user id that is no number, and a parameter given
  // twice. None of them falls back to a default, which could pass off a wider result as the one
  // asked for.
  for (const char* q : {"?from=31/12/2025", "?limit=-1", "?user_id=x", "?limit=1&limit=2"})
    EXPECT_EQ(api.send_as(owner_token, "GET", std::string("/api/audit") + q).status, 400) << q;

  auto facets = body_of(api.send_as(owner_token, "GET", "/api/audit/facets"));
  // The tablet was never paired in this test and is known only from the log entries, so the
  // devices offered come from the log itself.
  EXPECT_EQ(facets["devices"], json::array({"الجهاز الرئيسي", "تابلت"}));
  EXPECT_EQ(facets["users"][1], (json{{"active", true}, {"id", 2}, {"name", "سارة"}, {"role", "cashier"}}));
  // Without this flag the loop would pass in silence if the action were not in the list at all.
  bool found = false;
  for (const auto& a : facets["actions"]) {
    if (a[0] != "sale.complete") continue;
    found = true;
    EXPECT_EQ(a[2], "البيع");  // the heading of its group in the filter
  }
  EXPECT_TRUE(found);

  // The export keeps the action filter but ignores limit and before_id. It writes the 3 matching
  // rows, where limit=1 alone would allow one.
  auto x = api.send_as(owner_token, "GET", "/api/audit/export?action=sale.&limit=1&before_id=2");
  ASSERT_EQ(x.status, 200) << x.body;
  EXPECT_EQ(x.header("Content-Type"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_TRUE(x.header("Content-Disposition").starts_with("attachment; filename=\"tarvo-zemil-audit-"));
  // The client decodes header values; the bytes on the wire carry the
  // percent-encoded name.
  std::string wire = api.raw("GET /api/audit/export HTTP/1.1\r\nHost: " + api.host() +
                             "\r\nAuthorization: Bearer " + owner_token +
                             "\r\nConnection: close\r\n\r\n");
  EXPECT_NE(wire.find("filename*=UTF-8''%D8%B3%D8%AC%D9%84-%D8%A7%D9%84%D8%B9%D9%85%D9%84%D9%8A%D8%A7%D8%AA-"),
            std::string::npos);
  // An xlsx file is a ZIP archive, and those begin with the letters PK.
  EXPECT_EQ(x.body.substr(0, 2), "PK");
  // Looking for 3 rows picks out the filtered export. The one on the wire had no filter and so
  // covered more entries.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'audit.exported' "
                  "AND details = '{\"rows\":3}'"),
            1);  // the first export, before the wire one
}

// No secret reaches the log or a stored answer, even with request keys on
// every write.
TEST_F(UsersRoutes, SecretsStayOutOfLogsAndStoredAnswers) {
  // Captures from trace level up, so the most detailed log lines are searched too. It has to stand
  // before the first request, or what set-up logs would be missed.
  testing::LogCapture log(spdlog::level::trace);

  int n = 0;
  auto keyed = [&](const std::string& token, const std::string& method, const std::string& path,
                   const json& body) {
    // Each call gets a new key, k1, k2 and so on, so it is a request of its own and not a resend
    // of the one before.
    return api.send_as(token, method, path, body.dump(),
                       {{"idempotency-key", "k" + std::to_string(++n)}});
  };
  auto a = keyed(api.main_token(), "POST", "/api/auth/setup", {{"password", kPassword}, {"confirm", kPassword}});
  ASSERT_EQ(a.status, 200);
  std::string code = body_of(a)["recovery_code"];
  std::string owner_token = body_of(a)["token"];
  auto made = keyed(owner_token, "POST", "/api/users", {{"name", "سارة"}, {"pin", "4826"}, {"pin_confirm", "4826"}});
  ASSERT_EQ(made.status, 200);
  auto in = keyed(api.main_token(), "POST", "/api/auth/sign-in", {{"user_id", 2}, {"secret", "4826"}});
  std::string cashier = body_of(in)["token"];
  keyed(cashier, "PUT", "/api/me/pin", {{"current", "4826"}, {"pin", "5937"}, {"pin_confirm", "5937"}});
  // 9157 is a wrong PIN. It is searched for below as well, since a mistyped secret can be close to
  // the real one or belong somewhere else.
  keyed(api.main_token(), "POST", "/api/auth/sign-in", {{"user_id", 2}, {"secret", "9157"}});
  auto renewed = keyed(owner_token, "POST", "/api/auth/recovery-code", {{"current", kPassword}});
  std::string code2 = body_of(renewed)["recovery_code"];
  keyed(owner_token, "PUT", "/api/auth/password",
        {{"current", kPassword}, {"password", "new pass 123"}, {"confirm", "new pass 123"}});
  keyed(api.main_token(), "POST", "/api/auth/reset",
        {{"code", code2}, {"password", "third pass 77"}, {"confirm", "third pass 77"}});

  std::string stored;
  {
    std::lock_guard l(api.state().db->mutex);
    // Joins the stored answers and the details of the audit log into one text to search. The line
    // break after each row keeps the end of one and the start of the next from forming a match.
    api.db().each(
        "SELECT CAST(body AS TEXT) FROM api_idempotency UNION ALL "
        "SELECT details FROM audit_log",
        [&](const Stmt& st) {
          stored += st.text(0);
          stored += '\n';
        });
  }
  // A search in an empty text finds nothing and would pass, so there must be something stored
  // first.
  EXPECT_FALSE(stored.empty());
  std::string logged = log.text();
  for (const std::string& secret :
       {std::string(kPassword), code, code2, owner_token, cashier, api.main_token(),
        std::string("4826"), std::string("5937"), std::string("9157"), std::string("new pass 123"),
        std::string("third pass 77")}) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace tarvo::api
