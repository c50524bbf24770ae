// The pipeline over real HTTP: a server on a loopback port with a real
// database file, test routes behind the same guard, CORS, caller checks,
// replay and redaction as every route of the program.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/frame/routes.h"
#include "core/shop/rights.h"
#include "core/store/lock_report.h"
#include "testing/api_server.h"
#include "testing/expect.h"

namespace tarvo::api {
namespace frame_test {

using testing::ApiServer;
using testing::HttpAnswer;

// Handlers run on the server's threads while the test body reads the number, so it is atomic.
// Tests check it because a status can't tell a second run from a replayed answer: both are 200.
struct Counter {
  std::atomic<int> runs{0};
};

struct NoteInput {
  std::string text;
};
// Ties the JSON member "text" to the struct's field and makes it required. A body such as
// {"text":1} fails against this description before the handler goes on to count a run.
const input::RecordDesc kNote{"NoteInput",
                              {input::field<&NoteInput::text>("text", input::required)}};

// A small route group shaped like the real ones.
Router test_router(std::shared_ptr<Counter> counter) {
  Router r;
  routes::base_routes(r);
  // The session and the body are taken before the counter moves. TAKE leaves the handler with the
  // failure's answer, so a request refused for its caller or its JSON leaves runs unchanged.
  r.post("/api/notes", [counter](Ctx& c) -> Reply {
    TAKE(auto user, c.session());
    TAKE(auto in, c.body<NoteInput>(kNote));
    // The number goes into the answer, so the body itself tells which run made it. A replay
    // repeats the first number, where a second run would show a higher one.
    int n = ++counter->runs;
    // Keeps the first run busy for a while, so requests sent together with one key arrive while it
    // is still in progress and not after its answer is stored.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    nlohmann::ordered_json out = {{"run", n}, {"text", in.text}, {"by", user.user_name}};
    return json_reply(out);
  });
  // Shares its path with the POST above. The key test sends a used key here and expects 409, which
  // this handler, answering 200, could not give by itself.
  r.put("/api/notes", [counter](Ctx&) {
    ++counter->runs;
    return json_reply(nlohmann::json{{"put", true}});
  });
  r.post("/api/notes/{id}", [counter](Ctx& c) -> Reply {
    TAKE(auto id, c.id());
    ++counter->runs;
    return json_reply(nlohmann::json{{"id", id}});
  });
  // "find" is no integer, so if the {id} route took this path the answer would be a 400 and not
  // this body.
  r.get("/api/notes/find", [](Ctx&) { return json_reply(nlohmann::json{{"found", true}}); });
  r.get("/api/notes/{id}", [](Ctx& c) -> Reply {
    TAKE(auto id, c.id());
    return json_reply(nlohmann::json{{"id", id}});
  });
  // Mixes cost members with plain ones, at the top level and inside an array, so redaction has to
  // walk into nested values. ordered_json keeps the declared order, which lets a test see whether
  // the body was written anew.
  r.get("/api/costs", [](Ctx&) {
    nlohmann::ordered_json line = {{"unit_cost", 500}, {"qty", 2}};
    nlohmann::ordered_json out = {{"id", 1},      {"name", "x"},         {"cost", 900},
                                  {"lines", {line}}, {"margin_old_bps", 3000}};
    return json_reply(out);
  });
  r.post("/api/costs", [](Ctx&) {
    return json_reply(nlohmann::ordered_json{{"total", 10}, {"cost_total", 7}});
  });
  // Has the word "cost" in text that isn't JSON, to show that redaction goes by content type and
  // not by searching the bytes.
  r.get("/api/costs.csv", [](Ctx&) { return Reply(200, "text/csv", "cost,value\n1,2\n"); });
  r.get("/api/big", [](Ctx&) { return Reply(200, "text/plain", std::string(3 << 20, 'x')); },
        kOpen);
  // A valid JSON string of 3,145,728 letters and two quotes. It is counted like a note, so the
  // test can tell whether a retry ran the handler again.
  r.post("/api/big", [counter](Ctx&) {
    ++counter->runs;
    return Reply(200, "application/json", "\"" + std::string(3 << 20, 'x') + "\"");
  });
  // Counts before it refuses, so a retry that reaches the handler shows in runs even though both
  // answers are the same 422.
  r.post("/api/refuse", [counter](Ctx&) {
    ++counter->runs;
    return Reply(error::from_core(CoreError::validation({{"name", "اكتب الاسم."}})));
  });
  r.post("/api/upload", [](Ctx& c) { return json_reply(nlohmann::json{{"size", c.body_text().size()}}); },
         RouteOptions{Caller::Session, 5 * 1024 * 1024});
  // Reports the buffered size beside the streamed one. body_text() must stay empty on a streamed
  // route, and a body that was also held in memory would show as a "buffered" above 0.
  r.post("/api/stream",
         [](Ctx& c) -> Reply {
           TAKE(auto user, c.session());
           std::size_t streamed = 0;
           bool whole = c.read_body([&](const char*, std::size_t n) {
             streamed += n;
             return true;
           });
           return json_reply(nlohmann::ordered_json{
               {"buffered", c.body_text().size()}, {"streamed", streamed}, {"whole", whole}});
         },
         RouteOptions{.caller = Caller::Session, .body_limit = 64 * 1024 * 1024, .streamed = true});
  // Opens its transaction with a plain BEGIN, so no transaction object is there to roll back when
  // the exception unwinds the handler. Whatever closes it must lie outside this lambda, and that
  // is what the fault test checks.
  r.post("/api/fault", [](Ctx& c) -> Reply {
    TAKE(c.run([](Db& db) -> Status {
      TRY(db.exec("BEGIN"));
      TRY(db.exec("INSERT INTO settings (key, value) VALUES ('test.fault', '1')"));
      throw std::runtime_error("boom");
    }));
    return Reply();
  });
  // The well-behaved partner of the fault route: same table, but a transaction object and a
  // commit. Its key also starts with "test.", so one count covers the rows of both routes.
  r.post("/api/write", [](Ctx& c) -> Reply {
    TAKE(c.run([](Db& db) -> Status {
      TRY(auto tx, db.begin());
      TRY(db.exec("INSERT INTO settings (key, value) VALUES ('test.write', '1')"));
      return tx.commit();
    }));
    return json_reply(nlohmann::json{{"ok", true}});
  });
  // Turns a name in the path into a domain error and sends it through from_core, so the table in
  // ErrorBodiesPerKind checks status and body as a client receives them.
  r.get("/api/kind/{k}", [](Ctx& c) -> Reply {
    const std::string& k = c.param(0);
    // Stands for any name that matches no line below, which is how the "internal" case gets here.
    // Its detail text must not appear in the answer.
    CoreError e = CoreError::internal("detail that stays inside");
    if (k == "validation0") e = CoreError::validation({});
    if (k == "validation1") e = CoreError::validation({{"name", "اكتب الاسم."}});
    if (k == "validation3")
      e = CoreError::validation({{"a", "1."}, {"b", "2."}, {"c", "3."}});
    if (k == "not_found") e = CoreError::not_found("الصنف ده مش موجود.");
    if (k == "permission") e = CoreError::permission_denied(permissions::Permission::EditPrices);
    if (k == "conflict") e = CoreError::conflict("الاسم ده موجود.");
    if (k == "override")
      e = CoreError::override_required(permissions::Permission::EditPrices, "تغيير السعر");
    if (k == "handover") e = CoreError::handover_required("سارة");
    // 31 and 30 differ so that the expected message, which names 31, shows which of the two
    // reaches the user.
    if (k == "too_new") e = CoreError::database_too_new(31, 30);
    if (k == "db") e = CoreError::db(DbError{1, 1, "no such table: x"});
    if (k == "json") e = CoreError::json("bad");
    return Reply(error::from_core(e));
  });
  r.fallback(routes::front_end);
  return r;
}

// Members are initialised in the order they are declared, and each needs the ones above it: the
// server takes the counter, the users need the server, and the tokens need the user ids.
// GoogleTest builds a new fixture for each test, so runs starts at 0 and sessions aren't carried
// over.
class Frame : public ::testing::Test {
 protected:
  std::shared_ptr<Counter> counter = std::make_shared<Counter>();
  // The two origins are the ones the program's own pages come from. The Cors test relies on the
  // first being answered with Access-Control-Allow-Origin.
  ApiServer api{test_router(counter), {"tarvo://localhost", "http://tarvo.localhost"}};
  std::int64_t owner = api.add_user("صاحب المحل", true);
  std::int64_t cashier = api.add_user("سارة", false);
  std::string owner_token = api.sign_in(owner);
  std::string cashier_token = api.sign_in(cashier);
};

// The second request carries a token that belongs to no session and must get the same answer. An
// open route doesn't turn a stale token into a 401.
TEST_F(Frame, HealthNeedsNoSession) {
  auto a = api.send("GET", "/api/health");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"ok":true})");
  EXPECT_EQ(api.send_as("0000", "GET", "/api/health").body, R"({"ok":true})");
}

// Compares whole bodies as text, so member order counts too: "code", "fields", "message". With no
// field errors "fields" is left out, not sent as an empty list. One field error lends its own text
// to the message, while 0 or 3 give a count.
TEST_F(Frame, ErrorBodiesPerKind) {
  struct Case {
    std::string kind;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"validation1", 422,
       R"({"error":{"code":"validation","fields":[{"field":"name","message":"اكتب الاسم."}],"message":"اكتب الاسم."}})"},
      {"validation3", 422,
       R"({"error":{"code":"validation","fields":[{"field":"a","message":"1."},{"field":"b","message":"2."},{"field":"c","message":"3."}],"message":"فيه 3 حاجات محتاجة تتصلح. شوف الرسايل اللي باللون الأحمر."}})"},
      {"validation0", 422,
       R"({"error":{"code":"validation","message":"فيه 0 حاجات محتاجة تتصلح. شوف الرسايل اللي باللون الأحمر."}})"},
      {"not_found", 404, R"({"error":{"code":"not_found","message":"الصنف ده مش موجود."}})"},
      {"permission", 403,
       R"({"error":{"code":"permission_denied","message":"مش مسموح لك تعمل ده. اطلب من صاحب المحل يعمله أو يديك الصلاحية."}})"},
      {"conflict", 409, R"({"error":{"code":"conflict","message":"الاسم ده موجود."}})"},
      {"override", 403,
       R"({"error":{"code":"override_required","message":"تغيير السعر محتاج موافقة صاحب المحل بالرقم السري."}})"},
      {"handover", 409,
       R"({"error":{"code":"handover_required","message":"الدرج لسه مع سارة. عدّ الفلوس اللي في الدرج واستلمه الأول."}})"},
      {"too_new", 500,
       R"({"error":{"code":"database_too_new","message":"قاعدة البيانات اتعملت بنسخة أحدث من البرنامج (نسخة 31). حدّث البرنامج لآخر نسخة."}})"},
      {"db", 500,
       R"({"error":{"code":"database","message":"حصلت مشكلة في قاعدة البيانات. اقفل البرنامج وافتحه تاني، ولو المشكلة فضلت كلّم الدعم."}})"},
      {"json", 500, R"({"error":{"code":"data_format","message":"حصلت مشكلة في قراءة البيانات. كلّم الدعم."}})"},
      {"internal", 500,
       R"({"error":{"code":"internal","message":"حصلت مشكلة داخلية في البرنامج. اقفله وافتحه تاني، ولو المشكلة فضلت كلّم الدعم."}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto a = api.send_as(owner_token, "GET", "/api/kind/" + c.kind);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    EXPECT_EQ(a.body, c.body);
  }
}

// Wrong token, wrong scheme case, doubled space, wrong kind of token: the answer is the same text
// for each, so a caller can't learn from it which part was wrong.
TEST_F(Frame, EveryUnknownCallerGetsTheSame401) {
  const std::string unauthorized =
      R"({"error":{"code":"unauthorized","message":"الجهاز ده مش متسجل. افتح البرنامج من جديد أو اربط الجهاز تاني."}})";
  std::vector<testing::Headers> callers = {
      {},
      {{"Authorization", "Bearer " + std::string(64, 'a')}},
      {{"Authorization", "bearer " + owner_token}},
      {{"Authorization", "Bearer  " + owner_token}},
      {{"Authorization", "Bearer " + api.main_token()}},  // a device token is no session
  };
  // Same letters in the other case must not match. The cast to unsigned char is needed because
  // toupper is undefined for negative char values.
  std::string upper = owner_token;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  callers.push_back({{"Authorization", "Bearer " + upper}});
  for (const auto& h : callers) {
    auto a = api.send("POST", "/api/notes", R"({"text":"x"})", h);
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.body, unauthorized);
  }
  // Still 0 after the whole list, so the refusals came before the handler's count.
  EXPECT_EQ(counter->runs, 0);
}

// Moves last_use into the past instead of waiting. The session list is shared with the server's
// threads, so it is changed under sessions_lock.
TEST_F(Frame, SessionLocksAfterIdleLimitAndIsDropped) {
  auto set_idle = [&](std::chrono::seconds idle) {
    std::unique_lock l(api.state().auth->sessions_lock);
    for (auto& s : api.state().auth->sessions)
      if (s.token == cashier_token) s.last_use = auth::Clock::now() - idle;
  };
  // 629 s and 632 s lie on either side of the limit that holds when the test has set none. The
  // values are close on purpose, so a small change of the limit fails here.
  set_idle(std::chrono::seconds(629));
  EXPECT_EQ(api.send_as(cashier_token, "GET", "/api/notes/find").status, 200);
  set_idle(std::chrono::seconds(632));
  // The first refusal finds the session too old, the second finds no session at all. The client
  // must see no difference between them.
  EXPECT_EQ(api.send_as(cashier_token, "GET", "/api/notes/find").status, 401);
  EXPECT_EQ(api.send_as(cashier_token, "GET", "/api/notes/find").status, 401);
  EXPECT_FALSE(auth::peek_session(*api.state().auth, cashier_token));

  {
    // The test uses the same connection as the server's requests, so it must hold the shared mutex
    // for its own SQL. The block ends the hold before the next request, which would otherwise wait
    // for it.
    std::lock_guard l(api.state().db->mutex);
    ASSERT_TRUE(api.db().exec("INSERT INTO settings (key, value) VALUES "
                              "('security.lock_after_minutes', '0')"));
  }
  // A new sign-in is needed because the refusals above dropped the old session.
  std::string t = api.sign_in(cashier);
  {
    std::unique_lock l(api.state().auth->sessions_lock);
    // back() is the session just made, as nothing else signs in here. With the setting at 0 the
    // lock is off, so even 48 hours idle still answers 200.
    api.state().auth->sessions.back().last_use -= std::chrono::hours(48);
  }
  EXPECT_EQ(api.send_as(t, "GET", "/api/notes/find").status, 200);
}

// A page that wakes on a locked till sends its requests together. Every
// reader of the burst is held until all its requests have come in, so each
// is at its session check before any check ends: the one that finds the
// long idle time must not be the only one refused.
TEST_F(Frame, ABurstAtASessionPastItsIdleLimitIsRefusedWhole) {
  {
    std::lock_guard l(api.state().db->mutex);
    ASSERT_TRUE(api.db().exec("INSERT INTO settings (key, value) VALUES "
                              "('security.lock_after_minutes', '1')"));
  }
  {
    std::unique_lock l(api.state().auth->sessions_lock);
    for (auto& s : api.state().auth->sessions) {
      // With the limit at one minute, 96 s is past it and 60 s is not. The owner's requests run in
      // the same burst to show that dropping one session leaves its neighbour alone.
      if (s.token == cashier_token) s.last_use = auth::Clock::now() - std::chrono::seconds(96);
      if (s.token == owner_token) s.last_use = auth::Clock::now() - std::chrono::seconds(60);
    }
  }
  // Six requests for each of the two sessions, so the gate below opens at 12.
  constexpr int kEach = 6;
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int came = 0;
  } gate;
  auto& readers = api.state().db->readers;
  readers.clear();  // every request of the burst opens its own reader
  // Runs as a reader is opened, on the thread of its request. Each arrival adds one and wakes the
  // others, and the predicate is tested again after each wake, so a spurious or early one doesn't
  // open the gate.
  readers.set_on_open([&gate](Db&) {
    std::unique_lock l(gate.m);
    ++gate.came;
    gate.cv.notify_all();
    // Only a guard against a hang: the answers below do not depend on it.
    gate.cv.wait_for(l, std::chrono::seconds(60), [&] { return gate.came >= 2 * kEach; });
  });
  // Sized before the threads start, and each thread writes just its own element, so the results
  // need no lock. They are read after the joins.
  std::vector<int> cashier_answers(kEach), owner_answers(kEach);
  // Lets the 12 threads go together, so the time spent on starting them doesn't spread the burst
  // out.
  std::latch start(2 * kEach);
  std::vector<std::thread> threads;
  for (int i = 0; i < kEach; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      cashier_answers[i] = api.send_as(cashier_token, "GET", "/api/notes/find").status;
    });
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      owner_answers[i] = api.send_as(owner_token, "GET", "/api/notes/find").status;
    });
  }
  for (auto& t : threads) t.join();
  // The hook refers to gate, a local of this test, so it is taken off before gate goes out of
  // scope and before the single requests below.
  readers.set_on_open({});
  EXPECT_EQ(cashier_answers, std::vector<int>(kEach, 401));
  EXPECT_EQ(owner_answers, std::vector<int>(kEach, 200));  // 60 s is within the limit
  EXPECT_FALSE(auth::peek_session(*api.state().auth, cashier_token));
  EXPECT_EQ(api.send_as(cashier_token, "GET", "/api/notes/find").status, 401);
  EXPECT_EQ(api.send_as(owner_token, "GET", "/api/notes/find").status, 200);
}

// A request over 100 ms leaves one line in the record saying where its time
// went: here its wait for the shared mutex and the hold it waited behind,
// then its own hold, its sync after the mutex and its answer's send (and
// its read ahead, when a test before it left the disk slow lately).
TEST_F(Frame, ALongRequestLeavesALineOfWhereItsTimeWent) {
  // Static storage keeps the text valid after this scope, while the server may still be writing
  // the line that quotes it.
  static const std::string keeper = "a test's long hold";
  // Kept so that a line left by an earlier request isn't taken for the one this test waits for.
  const std::string before = db::last_request_line();
  HttpAnswer answer;
  std::thread request;
  {
    // The three objects end in reverse order: the hold is closed while the mutex is still locked,
    // then the mutex is released, and the holder's name goes last.
    db::Holder holder(keeper);
    std::lock_guard l(api.state().db->mutex);
    db::MutexHold hold(std::chrono::steady_clock::now());
    // Started while the mutex is held, so the request is bound to wait. The loop below waits until
    // it is seen asking, and just then does the sleep begin. Sleeping at once could count time
    // before the request had arrived.
    request = std::thread([&] { answer = api.send_as(owner_token, "POST", "/api/write", "{}"); });
    while (db::mutex_asks_waiting() == 0) std::this_thread::yield();
    // Past the mark by its own measure, whatever the machine.
    std::this_thread::sleep_for(db::kLongRequest + std::chrono::milliseconds(50));
  }
  // The join comes before answer is read, since the other thread writes it.
  request.join();
  EXPECT_EQ(answer.status, 200) << answer.body;
  // The line comes once the answer is sent, after the client has it.
  std::string line;
  // Polls with a deadline of 30 s. If the line never comes, the loop ends and the regex check
  // below fails with the last line in its message.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < until;) {
    line = db::last_request_line();
    // Both conditions are needed: a line that differs from the old one may still belong to another
    // request.
    if (line != before && line.find("POST /api/write") != std::string::npos) break;
    std::this_thread::yield();
  }
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      line, m,
      std::regex("a request took (\\d+) ms: POST /api/write: \\d+ ms waiting for a worker, (\\d+) ms for the shared "
                 "connection's mutex in 1 take \\(the longest (\\d+) ms, behind a test's long hold\\), \\d+ ms "
                 "holding it \\(\\d+ KiB read from the disk, \\d+ syncs, \\d+ ms in long ones\\), \\d+ ms waiting "
                 "for a commits' sync after it, \\d+ ms sending the answer(, \\d+ ms reading its pages ahead off the "
                 "mutex)?, \\d+ ms elsewhere")))
      << line;
  // The mutex was held for kLongRequest plus 50 ms after the request began to wait: 100 + 50 =
  // 150.
  EXPECT_GE(std::stoi(m[2]), 150);
  // Group 1 is the whole request, group 2 its wait for the mutex, so the whole can't be the
  // smaller. With a single take, the longest wait in group 3 equals the sum in group 2.
  EXPECT_GE(std::stoi(m[1]), std::stoi(m[2]));
  EXPECT_EQ(m[2], m[3]);
}

// The cashier signed in while still active and holds a valid token. The 401 shows that the user's
// row is looked at again on later requests and not just at sign-in.
TEST_F(Frame, InactiveUserIsRefusedAndDropped) {
  {
    std::lock_guard l(api.state().db->mutex);
    // Changes the row directly, without touching the session list, so the drop checked below must
    // come from the refused request itself.
    ASSERT_TRUE(api.db().exec("UPDATE users SET active = 0 WHERE id = ?1", cashier));
  }
  EXPECT_EQ(api.send_as(cashier_token, "GET", "/api/notes/find").status, 401);
  EXPECT_FALSE(auth::peek_session(*api.state().auth, cashier_token));
  EXPECT_EQ(api.send_as(owner_token, "GET", "/api/notes/find").status, 200);
}

// Uses the health route, which needs no session, so a 403 can come from the host check alone.
TEST_F(Frame, GuardHosts) {
  std::string p = std::to_string(api.port());
  struct Case {
    std::string host;
    int status;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + p, 200},    {"localhost:" + p, 200},       {"LocalHost:" + p, 200},
      {"192.168.1.20:" + p, 200}, {"10.0.0.5:" + p, 200},        {"172.31.255.1:" + p, 200},
      {"169.254.3.4:" + p, 200},  {"127.0.0.2:" + p, 200},       {"localhost", 403},
      {"127.0.0.1", 403},         {"localhost:1", 403},          {"172.32.0.1:" + p, 403},
      {"8.8.8.8:" + p, 403},      {"192.168.1.20:0" + p, 403},   {"192.168.001.020:" + p, 403},
      {"[::1]:" + p, 403},        {"shop.local:" + p, 403},      {"192.168.1.20:+" + p, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto a = api.send("GET", "/api/health", "", {{"Host", c.host}});
    EXPECT_EQ(a.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(a.body,
                R"({"error":{"code":"bad_host","message":"الطلب ده جاي من عنوان غير معروف واترفض."}})");
    }
  }
  // Sent as raw bytes because an HTTP client would add a Host line by itself.
  auto missing = api.raw("GET /api/health HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(missing.starts_with("HTTP/1.1 403")) << "[" << missing << "]";
  EXPECT_NE(missing.find("bad_host"), std::string::npos);
  // Two bytes above ASCII follow a correct port. The answer must be a plain 403, with no fault and
  // no match on the leading part.
  auto binary = api.raw("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                        "\xc3\xa9\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(binary.starts_with("HTTP/1.1 403")) << binary;
}

TEST_F(Frame, GuardOrigins) {
  std::string p = std::to_string(api.port());
  struct Case {
    std::string origin;
    int status;
  };
  const std::vector<Case> cases = {
      {"tarvo://localhost", 200},         {"TARVO://LOCALHOST", 200},
      {"http://192.168.1.20:" + p, 200},  {"http://127.0.0.1:" + p, 200},
      {"https://192.168.1.20:" + p, 403}, {"HTTP://192.168.1.20:" + p, 403},
      {"http://localhost:" + p, 403},     {"http://127.0.0.1:" + p + "/", 403},
      {"null", 403},                      {"http://evil.example", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    auto a = api.send("GET", "/api/health", "", {{"Origin", c.origin}});
    EXPECT_EQ(a.status, c.status);
    if (c.status == 403) {
      EXPECT_NE(a.body.find("bad_origin"), std::string::npos);
      // A refusal must not carry the CORS header, or the refused page could read its body.
      EXPECT_FALSE(a.has("Access-Control-Allow-Origin"));
    }
  }
  // Both headers are wrong, and the answer names the host: the host is checked before the origin.
  auto both = api.send("GET", "/api/health", "", {{"Host", "evil:1"}, {"Origin", "null"}});
  EXPECT_NE(both.body.find("bad_host"), std::string::npos);
}

TEST_F(Frame, Cors) {
  // A browser sends a preflight without the Authorization header, so it has to be answered before
  // the session check. A 401 here would block the page's real request.
  auto pre = api.send("OPTIONS", "/api/notes", "",
                      {{"Origin", "tarvo://localhost"},
                       {"Access-Control-Request-Method", "POST"},
                       {"Access-Control-Request-Headers", "authorization,idempotency-key"}},
                      "");
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), "tarvo://localhost");
  EXPECT_EQ(pre.header("Access-Control-Allow-Methods"), "GET,POST,PUT,PATCH,DELETE");
  EXPECT_EQ(pre.header("Access-Control-Allow-Headers"), "authorization,content-type,idempotency-key");
  // The preflight names POST on a route that counts, yet the handler must not run for it.
  EXPECT_EQ(counter->runs, 0);

  // The same question from a foreign page gets neither of the headers a browser needs to go on.
  auto refused = api.send("OPTIONS", "/api/notes", "",
                          {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}}, "");
  EXPECT_EQ(refused.status, 403);
  EXPECT_FALSE(refused.has("Access-Control-Allow-Origin"));
  EXPECT_FALSE(refused.has("Access-Control-Allow-Methods"));

  // The header is needed on the plain answer too, not just on the preflight. Without it the
  // browser hides the body from the page.
  auto own = api.send("GET", "/api/health", "", {{"Origin", "tarvo://localhost"}});
  EXPECT_EQ(own.header("Access-Control-Allow-Origin"), "tarvo://localhost");
  // A shop-network page passes the guard but may not read answers.
  auto lan = api.send("GET", "/api/health", "",
                      {{"Origin", "http://192.168.1.20:" + std::to_string(api.port())}});
  EXPECT_EQ(lan.status, 200);
  EXPECT_FALSE(lan.has("Access-Control-Allow-Origin"));
}

TEST_F(Frame, RoutingLiteralsBeforeCapturesAndFallback) {
  EXPECT_EQ(api.send_as(owner_token, "GET", "/api/notes/find").body, R"({"found":true})");
  EXPECT_EQ(api.send_as(owner_token, "GET", "/api/notes/42").body, R"({"id":42})");
  // A capture that isn't an integer gives 400 with plain text, not the JSON error body that the
  // domain errors use.
  auto bad_id = api.send_as(owner_token, "GET", "/api/notes/abc");
  EXPECT_EQ(bad_id.status, 400);
  EXPECT_EQ(bad_id.body, "Invalid URL: Cannot parse `abc` to a `i64`");
  // The path exists for GET, so another method gives 405. A path that matches no route falls
  // through to the 404 below.
  auto other_method = api.send_as(owner_token, "DELETE", "/api/notes/find");
  EXPECT_EQ(other_method.status, 405);
  // Sent without a token: an unknown path answers 404 and not 401, as the fallback asks for no
  // session.
  auto unknown = api.send("GET", "/api/unknown");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":{"code":"not_found","message":"الصفحة دي مش موجودة."}})");
  EXPECT_EQ(api.send("POST", "/somewhere", "{}").status, 404);
}

TEST_F(Frame, BodyReaderAnswersBeforeTheHandler) {
  // The JSON is valid and just the content type is wrong, so 415 shows that the type is judged
  // before the body is parsed.
  auto a = api.send("POST", "/api/notes", R"({"text":"x"})",
                    {{"Authorization", "Bearer " + owner_token}}, "text/plain");
  EXPECT_EQ(a.status, 415);
  EXPECT_EQ(a.body, "Expected request with `Content-Type: application/json`");
  // The text {"text": is 8 characters long and ends there, hence column 8 in the message.
  auto b = api.send_as(owner_token, "POST", "/api/notes", R"({"text":)");
  EXPECT_EQ(b.status, 400);
  EXPECT_EQ(b.body, "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 8");
  // Here the JSON parses but the type is wrong, so the status is 422, not 400. The 1 is the ninth
  // character, hence column 9.
  auto c = api.send_as(owner_token, "POST", "/api/notes", R"({"text":1})");
  EXPECT_EQ(c.status, 422);
  EXPECT_EQ(c.body,
            "Failed to deserialize the JSON body into the target type: text: invalid type: "
            "integer `1`, expected a string at line 1 column 9");
  EXPECT_EQ(counter->runs, 0);
}

TEST_F(Frame, TwoContentLengthsThatDifferAreABadRequest) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(api.port()) + "\r\n";
  // Ends after a complete header line but without the blank line, so each case can add its own
  // Content-Length lines before closing the headers.
  const std::string head = "POST /api/notes HTTP/1.1\r\n" + host + "Authorization: Bearer " + owner_token +
                           "\r\nContent-Type: application/json\r\nConnection: close\r\n";
  const std::string body = R"({"text":"x"})";
  // The body is 12 bytes. If either length were simply believed, the other could make the rest of
  // the body look like a new request, so the pair is refused before the handler.
  auto differ = api.raw(head + "Content-Length: 12\r\nContent-Length: 5\r\n\r\n" + body);
  EXPECT_TRUE(differ.starts_with("HTTP/1.1 400")) << differ;
  EXPECT_EQ(counter->runs, 0);
  // The same length twice is one length.
  auto same = api.raw(head + "Content-Length: 12\r\nContent-Length: 12\r\n\r\n" + body);
  EXPECT_TRUE(same.starts_with("HTTP/1.1 200")) << same;
}

TEST_F(Frame, BodyLimitsPerRoute) {
  // Exactly 5,242,880 bytes pass and one more is refused: the limit itself is still allowed.
  auto at = api.send_as(owner_token, "POST", "/api/upload", std::string(5 * 1024 * 1024, 'x'));
  EXPECT_EQ(at.status, 200);
  EXPECT_EQ(at.body, R"({"size":5242880})");
  auto over = api.send_as(owner_token, "POST", "/api/upload", std::string(5 * 1024 * 1024 + 1, 'x'));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
  // /api/notes sets no limit of its own, so this meets the default, with 2,097,153 bytes. They are
  // all spaces, which would be a 400 if they got as far as the JSON parser.
  auto dflt = api.send_as(owner_token, "POST", "/api/notes", std::string(2 * 1024 * 1024 + 1, ' '));
  EXPECT_EQ(dflt.status, 413);
  // A stranger is refused before its size is judged.
  auto stranger = api.send("POST", "/api/upload", std::string(6 * 1024 * 1024, 'x'));
  EXPECT_EQ(stranger.status, 401);
}

TEST_F(Frame, AStreamedBodyReachesTheHandlerInPiecesAndIsNeverBuffered) {
  // 3,145,728 + 7 = 3,145,735 bytes. That is above the default limit of the buffered routes, and
  // the odd 7 leaves a last piece that isn't a round size.
  const std::string body(3 * 1024 * 1024 + 7, 'x');
  auto a = api.send_as(owner_token, "POST", "/api/stream", body);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"buffered":0,"streamed":3145735,"whole":true})");
  // Keyed like every write of the front end: still streamed, never replayed.
  a = api.send_as(owner_token, "POST", "/api/stream", body, {{"Idempotency-Key", "stream-1"}});
  // Identical to the first answer, with "buffered" still 0: comparing bodies for a key would need
  // the whole body in memory, and a streamed route doesn't do that.
  EXPECT_EQ(a.body, R"({"buffered":0,"streamed":3145735,"whole":true})");
  EXPECT_EQ(api.send("POST", "/api/stream", body).status, 401);
}

TEST_F(Frame, FaultAnswersInternalAndLeavesNoTransactionOpen) {
  auto a = api.send_as(owner_token, "POST", "/api/fault", "{}");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body,
            R"({"error":{"code":"internal","message":"حصلت مشكلة غير متوقعة. جرّب تاني، ولو فضلت كلّم الدعم."}})");
  // Comes straight after the fault on purpose. A transaction left open by it would be in this
  // write's way.
  auto b = api.send_as(owner_token, "POST", "/api/write", "{}");
  EXPECT_EQ(b.status, 200) << b.body;
  std::lock_guard l(api.state().db->mutex);
  EXPECT_FALSE(api.db().in_transaction());
  // The pattern matches both test.fault and test.write. One row means that the fault's insert was
  // rolled back and the later write was committed.
  EXPECT_EQ(*api.db().one<std::int64_t>("SELECT count(*) FROM settings WHERE key LIKE 'test.%'"), 1);
}

TEST_F(Frame, KeyedWriteRunsOnceAndReplays) {
  // Spaces and a tab surround the key here, while the retry sends it bare. They must count as the
  // same key, so the header value is trimmed before use.
  testing::Headers key = {{"Idempotency-Key", "  k-1\t"}};
  auto first = api.send_as(owner_token, "POST", "/api/notes", R"({"text":"a"})", key);
  ASSERT_EQ(first.status, 200);
  EXPECT_FALSE(first.has("idempotent-replay"));
  // The query string differs from the first request and the answer is still replayed, so the query
  // isn't part of what makes two requests the same.
  auto again = api.send_as(owner_token, "POST", "/api/notes?x=1", R"({"text":"a"})",
                           {{"Idempotency-Key", "k-1"}});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(again.header("idempotent-replay"), "true");
  EXPECT_EQ(counter->runs, 1);

  const std::string reused =
      R"({"error":{"code":"conflict","message":"الطلب ده اتبعت قبل كده لعملية تانية. حدّث الشاشة وجرّب تاني."}})";
  // Another body, another path, another method: not the first request.
  EXPECT_EQ(api.send_as(owner_token, "POST", "/api/notes", R"({"text":"b"})", key).body, reused);
  EXPECT_EQ(api.send_as(owner_token, "POST", "/api/notes/7", R"({"text":"a"})", key).body, reused);
  EXPECT_EQ(api.send_as(owner_token, "PUT", "/api/notes", R"({"text":"a"})", key).status, 409);
  // The key is checked before routing: a method without a route there is
  // still the key reused.
  EXPECT_EQ(api.send_as(owner_token, "DELETE", "/api/notes", "", key).body, reused);
  // The same request with an unused key gets the ordinary 405, which shows that the conflict above
  // came from the key.
  EXPECT_EQ(api.send_as(owner_token, "DELETE", "/api/notes", "", {{"Idempotency-Key", "k-2"}}).status,
            405);
  EXPECT_EQ(counter->runs, 1);

  // Another sender's key is its own.
  auto other = api.send_as(cashier_token, "POST", "/api/notes", R"({"text":"a"})", key);
  EXPECT_EQ(other.status, 200);
  EXPECT_FALSE(other.has("idempotent-replay"));
  EXPECT_EQ(counter->runs, 2);
}

TEST_F(Frame, UnkeyedRoadsRunEveryTime) {
  // The two lengths sit on either side of the limit. A key of 101 characters is treated as no key,
  // so both requests run; one of 100 is kept, so its second request is replayed.
  std::string k101(101, 'k');
  std::string k100(100, 'k');
  api.send_as(owner_token, "POST", "/api/notes", R"({"text":"a"})", {{"Idempotency-Key", k101}});
  api.send_as(owner_token, "POST", "/api/notes", R"({"text":"a"})", {{"Idempotency-Key", k101}});
  EXPECT_EQ(counter->runs, 2);
  // Nothing is left of this key after trimming, so it counts as absent and both requests run: 2 +
  // 2 = 4.
  api.send_as(owner_token, "POST", "/api/notes", R"({"text":"a"})", {{"Idempotency-Key", "   "}});
  api.send_as(owner_token, "POST", "/api/notes", R"({"text":"a"})", {{"Idempotency-Key", "   "}});
  EXPECT_EQ(counter->runs, 4);
  api.send_as(owner_token, "POST", "/api/notes", R"({"text":"a"})", {{"Idempotency-Key", k100}});
  api.send_as(owner_token, "POST", "/api/notes", R"({"text":"a"})", {{"Idempotency-Key", k100}});
  // Just one of the last two ran: 4 + 1 = 5. The two refusals below bring it to 7.
  EXPECT_EQ(counter->runs, 5);
  // A refusal is not kept: the retry runs again.
  api.send_as(owner_token, "POST", "/api/refuse", "{}", {{"Idempotency-Key", "r"}});
  auto r = api.send_as(owner_token, "POST", "/api/refuse", "{}", {{"Idempotency-Key", "r"}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(counter->runs, 7);
  std::lock_guard l(api.state().db->mutex);
  // The one row belongs to the 100-character key. The overlong keys, the blank ones and the
  // refusals left nothing behind.
  EXPECT_EQ(*api.db().one<std::int64_t>("SELECT count(*) FROM api_idempotency"), 1);
}

// The first request to claim the key runs, and the other seven must wait for its answer. Running
// as well would write twice, and a conflict would fail a client that did nothing wrong.
TEST_F(Frame, ConcurrentRequestsWithOneKeyRunOnce) {
  constexpr int kThreads = 8;
  std::vector<HttpAnswer> answers(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[i] = api.send_as(owner_token, "POST", "/api/notes", R"({"text":"same"})",
                               {{"Idempotency-Key", "together"}});
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter->runs, 1);
  int replays = 0;
  for (const auto& a : answers) {
    EXPECT_EQ(a.status, 200);
    // The body holds the run number, so equal bodies mean one shared run and not merely the same
    // status.
    EXPECT_EQ(a.body, answers[0].body);
    // The comparison adds 1 or 0. Exactly one answer, the one that really ran, must lack the
    // header: 8 - 1 = 7.
    replays += a.header("idempotent-replay") == "true";
  }
  EXPECT_EQ(replays, kThreads - 1);
}

TEST_F(Frame, AnswerTooLargeToKeepIsGivenAndNotRunAgain) {
  auto first = api.send_as(owner_token, "POST", "/api/big", "{}", {{"Idempotency-Key", "big"}});
  EXPECT_EQ(first.status, 200);
  // 3 << 20 is 3,145,728, and the two quotes make 3,145,730. The first caller gets the answer
  // whole, even though it is too big to store.
  EXPECT_EQ(first.body.size(), (3u << 20) + 2);
  auto again = api.send_as(owner_token, "POST", "/api/big", "{}", {{"Idempotency-Key", "big"}});
  // The key is remembered as used although its answer isn't kept. With nothing to replay, the
  // retry gets a conflict, because running again would repeat the write.
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(counter->runs, 1);
}

TEST_F(Frame, RedactionHidesCostsFromAllButTheOwner) {
  // The owner's body equals the handler's text, in its declared order, so it passes unchanged.
  auto owner_view = api.send_as(owner_token, "GET", "/api/costs");
  EXPECT_EQ(owner_view.body,
            R"({"id":1,"name":"x","cost":900,"lines":[{"unit_cost":500,"qty":2}],"margin_old_bps":3000})");
  // The cost and margin members are gone, inside "lines" too. The rest comes in byte order (id,
  // lines, name) because the body was parsed and written again.
  auto cashier_view = api.send_as(cashier_token, "GET", "/api/costs");
  EXPECT_EQ(cashier_view.body, R"({"id":1,"lines":[{"qty":2}],"name":"x"})");
  // Not JSON: untouched.
  EXPECT_EQ(api.send_as(cashier_token, "GET", "/api/costs.csv").body, "cost,value\n1,2\n");
  // An error body is redacted like any answer and keeps its status.
  auto err = api.send("GET", "/api/nothing-here");
  EXPECT_EQ(err.status, 404);
  EXPECT_EQ(err.body, R"({"error":{"code":"not_found","message":"الصفحة دي مش موجودة."}})");
}

TEST_F(Frame, ReplayIsRedactedForItsOwnCaller) {
  // The stored answer is the handler's full one; each replay is redacted
  // for the caller that receives it.
  testing::Headers key = {{"Idempotency-Key", "c1"}};
  // Sent as the cashier, so the stored copy must be taken before redaction for the last check of
  // this test to hold.
  auto first = api.send_as(cashier_token, "POST", "/api/costs", "{}", key);
  EXPECT_EQ(first.body, R"({"total":10})");
  auto replay = api.send_as(cashier_token, "POST", "/api/costs", "{}", key);
  EXPECT_EQ(replay.header("idempotent-replay"), "true");
  EXPECT_EQ(replay.body, R"({"total":10})");
  // The row is read through the shared connection, so the mutex is held until the test ends. No
  // request may be sent after this point.
  std::lock_guard l(api.state().db->mutex);
  auto stored = api.db().one<std::string>("SELECT CAST(body AS TEXT) FROM api_idempotency");
  testing::require(stored);
  // Still has cost_total and the handler's own member order. Storing the redacted text instead
  // would make the missing members impossible to give back to a caller who may see them.
  EXPECT_EQ(**stored, R"({"total":10,"cost_total":7})");
}

}  // namespace
}  // namespace tarvo::api
