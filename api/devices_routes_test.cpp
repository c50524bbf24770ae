// The network report, the device routes and pairing over real HTTP; the
// QR picture is read back with zbarimg.
#include "api/devices_routes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "api/lan.h"
#include "core/base/time.h"
#include "core/people/devices.h"
#include "testing/api_server.h"
#include "testing/temp_dir.h"

namespace tarvo::api {
namespace devices_routes_test {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using testing::ApiServer;
using testing::HttpAnswer;

// The texts are compared in full, so a changed wording in the program must be changed here too.
constexpr const char* kDenied = "مش مسموح لك تعمل ده. اطلب من صاحب المحل يعمله أو يديك الصلاحية.";
// The part before the colon is the name of the field, which testing::error_fields puts in front;
// the route's own constant holds just the sentence.
constexpr const char* kTypeTheCode = "code: اكتب كود الربط (6 أرقام).";
constexpr const char* kWrongCode =
    "code: الكود غلط أو خلص وقته. اعمل كود جديد من الجهاز الرئيسي (الإعدادات ← الأجهزة المربوطة).";

json body_of(const HttpAnswer& a) { return json::parse(a.body); }
// Meant for error answers. On a body without error.message the conversion from null to a string
// throws, which fails the test.
std::string message_of(const HttpAnswer& a) { return body_of(a)["error"]["message"]; }
// Parsed as ordered_json because plain json would sort the keys and hide the order the server
// sent.
std::vector<std::string> keys_of(const std::string& text) {
  std::vector<std::string> out;
  const ojson parsed = ojson::parse(text);
  for (auto& [k, v] : parsed.items()) out.push_back(k);
  return out;
}

// The variable for one test, put back afterwards.
class LanIp {
 public:
  // A null value removes the variable for the lifetime of the object. The environment belongs to
  // the whole process, and the test server runs in it, so the setting reaches the routes as well.
  explicit LanIp(const char* value) {
    // The old value is copied into a string at once, because the pointer from getenv may no longer
    // hold after the setenv below.
    if (const char* old = std::getenv("TARVO_LAN_IP")) old_ = old;
    if (value) ::setenv("TARVO_LAN_IP", value, 1);
    else ::unsetenv("TARVO_LAN_IP");
  }
  // A variable that was not set before is removed again rather than left empty. Nested objects
  // undo their changes in reverse order, which the scopes of the tests give.
  ~LanIp() {
    if (old_) ::setenv("TARVO_LAN_IP", old_->c_str(), 1);
    else ::unsetenv("TARVO_LAN_IP");
  }

 private:
  std::optional<std::string> old_;
};

// The raw HTTP answer's status and body.
std::pair<int, std::string> split_raw(const std::string& raw) {
  // The three digits follow "HTTP/1.1 ", which is nine characters long. An answer shorter than
  // that makes substr throw, so a connection closed without a reply fails the test.
  int status = std::stoi(raw.substr(9, 3));
  auto at = raw.find("\r\n\r\n");
  return {status, at == std::string::npos ? "" : raw.substr(at + 4)};
}

// A server with one owner and one cashier, both signed in. The members are initialized in the
// order they are declared: api must come first, and the ids before the tokens made from them.
struct Shop {
  ApiServer api;
  std::int64_t owner_id = api.add_user("سامح", true);
  std::int64_t cashier_id = api.add_user("منى", false);
  std::string owner = api.sign_in(owner_id);
  std::string cashier = api.sign_in(cashier_id);

  // Adds a device that works as the cashier and returns the full answer, so a test can take both
  // the device id and the pairing code from it.
  json add_device(const std::string& name) {
    auto a = api.send_as(owner, "POST", "/api/devices",
                         json{{"name", name}, {"user_id", cashier_id}}.dump());
    EXPECT_EQ(a.status, 200) << a.body;
    return body_of(a);
  }
  // POST /api/pair from a fresh connection of another client (another
  // loopback address plays a device of the network), as text/plain.
  std::pair<int, std::string> pair(const std::string& body, const std::string& from = "127.0.0.1") {
    // Written by hand because the request needs a chosen source address and no token. The length
    // is counted in bytes, and Connection: close marks the end of the answer.
    return split_raw(api.raw("POST /api/pair HTTP/1.1\r\nHost: " + api.host() +
                                 "\r\nContent-Type: text/plain\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
                             from));
  }
  // Wraps the raw answer so that message_of and error_fields, which take an HttpAnswer, work on
  // pairing errors too.
  HttpAnswer error_of_pair(const std::string& body, const std::string& from = "127.0.0.1") {
    auto [status, text] = pair(body, from);
    return HttpAnswer{status, text, {}};
  }
  // The device's entry in the owner's list.
  json listed(std::int64_t id) {
    for (const auto& d : body_of(api.send_as(owner, "GET", "/api/devices")))
      if (d["id"] == id) return d;
    // An unknown id gives JSON null. Its code_stopped is null as well and equals neither true nor
    // false, so a check on a missing device fails instead of passing by accident.
    return nullptr;
  }
};

// The cases sit on the edges of the ranges: 172.16 to 172.31 are kept while 172.15 and 172.32 are
// not, and 192.169 lies just past 192.168. Loopback, the zero address and a public address are
// refused.
TEST(LanAddress, KeepsPrivateAndLinkLocalAddressesOnly) {
  struct Case {
    std::array<std::uint8_t, 4> ip;
    bool kept;
  } cases[] = {{{10, 0, 0, 1}, true},        {{172, 15, 0, 1}, false},
               {{172, 16, 0, 1}, true},      {{172, 31, 255, 254}, true},
               {{172, 32, 0, 1}, false},     {{192, 168, 1, 20}, true},
               {{192, 169, 0, 1}, false},    {{169, 254, 3, 4}, true},
               {{127, 0, 0, 1}, false},      {{0, 0, 0, 0}, false},
               {{8, 8, 8, 8}, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(lan::is_lan_address(c.ip), c.kept) << int(c.ip[0]) << "." << int(c.ip[1]);
  }
}

// What the machine detects by itself differs from one to the next, so it is measured first with
// the variable removed and then serves as the expected result for the malformed values.
TEST(LanAddress, TheVariableWinsOnlyWhenItIsAnExactDottedQuad) {
  std::optional<std::string> detected;
  {
    LanIp none(nullptr);
    detected = lan::lan_ip();
  }
  for (const char* ip : {"10.1.2.3", "8.8.4.4", "127.0.0.1"}) {
    LanIp set(ip);
    EXPECT_EQ(lan::lan_ip(), ip);
  }
  // Near misses of a dotted quad: a space on either side, an IPv6 address, a host name, three
  // parts, and a part with a leading zero. They are ignored rather than repaired, and detection
  // goes on as if nothing were set.
  for (const char* bad : {" 10.1.2.3", "10.1.2.3 ", "::1", "shop.local", "10.1.2", "10.01.2.3", ""}) {
    LanIp set(bad);
    EXPECT_EQ(lan::lan_ip(), detected) << "'" << bad << "'";
  }
}

// The port is the one the server really got, so it is read from the server. Both firewall values
// are null, because the probe of the test server reports nothing.
TEST(NetworkRoute, AnswersTheAddressPortAndUnknownFirewallToTheOwnerOnly) {
  Shop s;
  LanIp set("10.1.2.3");
  auto a = s.api.send_as(s.owner, "GET", "/api/network");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string port = std::to_string(s.api.port());
  EXPECT_EQ(a.body, "{\"ip\":\"10.1.2.3\",\"port\":" + port + ",\"url\":\"http://10.1.2.3:" + port +
                        "\",\"public_network\":null,\"firewall_rule\":null}");

  auto denied = s.api.send_as(s.cashier, "GET", "/api/network");
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(message_of(denied), kDenied);
  // Without a token the answer is 401, while the signed-in cashier above got 403: the session is
  // checked before the right.
  EXPECT_EQ(s.api.send("GET", "/api/network").status, 401);
}

TEST(NetworkRoute, TheFirewallProbeRunsOnlyForTheOwner) {
  // Counts its calls, and answers two different values so that swapped fields would be noticed.
  struct Probe : FirewallProbe {
    int calls = 0;
    FirewallStatus status() override {
      ++calls;
      return {true, false};
    }
  };
  auto probe = std::make_shared<Probe>();
  // The server and the test share the probe, which lets the test read the counter after the
  // requests.
  ApiServer api(std::nullopt, {"tarvo://localhost"},
                [&](AppState& st) { st.firewall = probe; });
  auto cashier = api.sign_in(api.add_user("منى", false));
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/network").status, 403);
  // Checked before the owner asks, so a probe started for the refused request cannot be mistaken
  // for the owner's.
  EXPECT_EQ(probe->calls, 0);
  auto owner = api.sign_in(api.add_user("سامح", true));
  auto a = api.send_as(owner, "GET", "/api/network");
  EXPECT_EQ(body_of(a)["public_network"], true);
  EXPECT_EQ(body_of(a)["firewall_rule"], false);
  EXPECT_EQ(probe->calls, 1);
}

TEST(DeviceRoutes, AddingAnswersTheDeviceAndItsPairingLinkInByteOrder) {
  Shop s;
  LanIp set("10.1.2.3");
  // Taken before the request, so the expiry lies at least the code's full life after it, apart
  // from rounding.
  const auto before = time::now_utc();
  // The spaces around the name are there to be trimmed; the answer below must hold the name
  // without them.
  auto a = s.api.send_as(s.owner, "POST", "/api/devices",
                         json{{"name", "  تابلت الكاشير  "}, {"user_id", s.cashier_id}}.dump());
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(keys_of(a.body), (std::vector<std::string>{"device", "pairing"}));
  // ordered_json again, so the two key lists below show the order on the wire, here sorted at the
  // inner depth as well.
  auto b = ojson::parse(a.body);
  std::vector<std::string> dkeys, pkeys;
  for (auto& [k, v] : b["device"].items()) dkeys.push_back(k);
  for (auto& [k, v] : b["pairing"].items()) pkeys.push_back(k);
  EXPECT_EQ(dkeys, (std::vector<std::string>{"code_stopped", "created_at", "id", "last_ip", "last_seen_at", "name",
                                             "paired_at", "printer", "revoked_at", "user_id",
                                             "user_name"}));
  EXPECT_EQ(pkeys, (std::vector<std::string>{"code", "expires_at", "qr_svg", "url"}));
  EXPECT_EQ(b["device"]["name"], "تابلت الكاشير");
  EXPECT_EQ(b["device"]["user_name"], "منى");
  EXPECT_TRUE(b["device"]["paired_at"].is_null());
  EXPECT_EQ(b["device"]["last_ip"], "");
  EXPECT_EQ(b["device"]["printer"]["kind"], "none");
  const std::string code = b["pairing"]["code"];
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}")));
  // The code stands after the #, in the fragment, which a browser does not send to the server when
  // it opens the link.
  EXPECT_EQ(b["pairing"]["url"], "http://10.1.2.3:" + std::to_string(s.api.port()) + "/#/pair/" + code);
  auto expires = time::parse_rfc3339(b["pairing"]["expires_at"].get<std::string>());
  ASSERT_TRUE(expires);
  auto ahead = std::chrono::duration_cast<std::chrono::seconds>(expires->utc - before).count();
  // A code lives ten minutes, 600 s. One second to either side leaves room for rounding and for
  // the time the request took.
  EXPECT_GE(ahead, 599);
  EXPECT_LE(ahead, 601);
}

// Decodes the picture with a separate program instead of comparing SVG text, so the drawing may
// change as long as a scanner still reads the same link.
TEST(DeviceRoutes, TheQrPictureReadsBackAsTheExactLink) {
  Shop s;
  LanIp set("192.168.1.20");
  auto b = s.add_device("تابلت الكاشير");
  const std::string url = b["pairing"]["url"];
  const std::string svg = b["pairing"]["qr_svg"];
  std::smatch m;
  ASSERT_TRUE(std::regex_search(svg, m, std::regex("width=\"([0-9]+)\"")));
  // The width is kept at 240 or more so that the picture stays large enough on the screen.
  EXPECT_GE(std::stoi(m[1]), 240);

  testing::TempDir dir;
  auto file = dir.path() / "pairing.svg";
  // The stream is a temporary and is closed at the end of this statement, so the file is complete
  // before zbarimg opens it.
  std::ofstream(file) << svg;
  // ImageMagick, which reads the picture for zbarimg, leaves a link to it in
  // its temporary folder: the test's own.
  std::string cmd = "MAGICK_TEMPORARY_PATH='" + dir.path().string() + "' zbarimg --quiet --raw '" +
                    file.string() + "' 2>/dev/null";
  // popen starts a shell and succeeds even if zbarimg is not installed; the output is then empty
  // and the comparison at the end fails. The deleter closes the pipe on an early return too.
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  ASSERT_TRUE(p);
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p.get())) out.append(buf, n);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // The line end that zbarimg prints has been removed by now, so the link must match exactly, with
  // its port and code.
  EXPECT_EQ(out, url);
}

TEST(DeviceRoutes, WithoutANetworkAddressThePairingAnswerHasNoLink) {
  // A listener without shop-network access has no LAN port, so no link.
  LanIp set("10.1.2.3");
  // The guard configuration is copied, changed and put in place as a new object, rather than
  // edited through the shared pointer. As TARVO_LAN_IP is set above, the missing link can come
  // from the missing port alone.
  ApiServer api(std::nullopt, {"tarvo://localhost"}, [](AppState& st) {
    auto g = *st.guard;
    g.lan_port.reset();
    st.guard = std::make_shared<guard::GuardConfig>(std::move(g));
  });
  auto owner = api.sign_in(api.add_user("سامح", true));
  auto cashier = api.add_user("منى", false);
  auto a = api.send_as(owner, "POST", "/api/devices", json{{"name", "تابلت"}, {"user_id", cashier}}.dump());
  ASSERT_EQ(a.status, 200) << a.body;
  auto b = body_of(a);
  EXPECT_TRUE(b["pairing"]["url"].is_null());
  EXPECT_TRUE(b["pairing"]["qr_svg"].is_null());
  // The six digits are still given, so the device can be paired by typing them.
  EXPECT_EQ(b["pairing"]["code"].get<std::string>().size(), 6u);
}

// The cashier is granted manage_users by an override first. The refusal must then come from the
// role and not from the absence of that right.
TEST(DeviceRoutes, ACashierIsRefusedEveryRouteWhateverItWasGranted) {
  Shop s;
  auto id = std::to_string(s.add_device("تابلت")["device"]["id"].get<std::int64_t>());
  {
    // The test writes to the server's own database, so it holds the server's mutex. The block ends
    // before the requests, which need the same database.
    std::lock_guard g(s.api.state().db->mutex);
    ASSERT_TRUE(s.api.db().exec(
        "INSERT INTO user_permission_overrides (user_id, permission, granted) VALUES (?1, 'manage_users', 1)",
        s.cashier_id));
  }
  // The bodies are valid, so a 403 cannot be confused with a 422 for a bad body.
  const std::string input = json{{"name", "x"}, {"user_id", s.cashier_id}}.dump();
  const std::string printer = R"({"kind":"none","paper_mm":80,"auto_print":true,"open_drawer":true})";
  struct Call {
    const char* method;
    std::string path;
    std::string body;
  } calls[] = {{"GET", "/api/devices", ""},
               {"POST", "/api/devices", input},
               {"PUT", "/api/devices/" + id, input},
               {"POST", "/api/devices/" + id + "/code", ""},
               {"POST", "/api/devices/" + id + "/revoke", ""},
               {"PUT", "/api/devices/" + id + "/printer", printer}};
  for (const auto& c : calls) {
    auto a = s.api.send_as(s.cashier, c.method, c.path, c.body);
    EXPECT_EQ(a.status, 403) << c.method << " " << c.path << " " << a.body;
    // The same call without a token has to stop earlier, at the session.
    EXPECT_EQ(s.api.send(c.method, c.path, c.body).status, 401) << c.path;
  }
}

// Follows one device through its life. The steps build on each other: the codes are tried before
// the revocation, since a revoked device gets no new code.
TEST(DeviceRoutes, RenameRevokePrinterAndCodesOverHttp) {
  Shop s;
  auto first = s.add_device("تابلت");
  const auto id = first["device"]["id"].get<std::int64_t>();
  const std::string base = "/api/devices/" + std::to_string(id);

  auto renamed = s.api.send_as(s.owner, "PUT", base,
                               json{{"name", "تابلت المخزن"}, {"user_id", s.cashier_id}}.dump());
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  // A sorted answer would begin with code_stopped, so the first key is enough to tell the two
  // forms apart.
  EXPECT_EQ(keys_of(renamed.body).front(), "id");  // the direct form
  EXPECT_EQ(body_of(renamed)["name"], "تابلت المخزن");

  auto printer = s.api.send_as(
      s.owner, "PUT", base + "/printer",
      R"({"kind":"system","name":"XP-80","paper_mm":80,"auto_print":true,"open_drawer":false})");
  ASSERT_EQ(printer.status, 200) << printer.body;
  // The body left address out, and it comes back as an empty string, not as null.
  EXPECT_EQ(body_of(printer)["printer"]["address"], "");
  EXPECT_EQ(body_of(printer)["printer"]["name"], "XP-80");

  // A second code voids the first.
  auto again = s.api.send_as(s.owner, "POST", base + "/code");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(keys_of(again.body), (std::vector<std::string>{"pairing"}));
  const std::string old_code = first["pairing"]["code"];
  const std::string new_code = body_of(again)["pairing"]["code"];
  // Codes are random and two in a row can be equal. The old one is tried just when it differs, as
  // otherwise it would be the valid new code.
  if (old_code != new_code) { EXPECT_EQ(s.pair(json{{"code", old_code}}.dump()).first, 422); }
  EXPECT_EQ(s.pair(json{{"code", new_code}}.dump()).first, 200);

  auto r1 = s.api.send_as(s.owner, "POST", base + "/revoke");
  auto r2 = s.api.send_as(s.owner, "POST", base + "/revoke");
  ASSERT_EQ(r1.status, 200);
  EXPECT_FALSE(body_of(r1)["revoked_at"].is_null());
  // Equal bodies mean that the second revocation kept the time of the first.
  EXPECT_EQ(r1.body, r2.body);
  // 409 rather than 404: the device still exists, but its state no longer allows a code.
  auto code = s.api.send_as(s.owner, "POST", base + "/code");
  EXPECT_EQ(code.status, 409);
  EXPECT_EQ(message_of(code), "الجهاز ده اتلغى. ضيفه من جديد.");

  auto list = s.api.send_as(s.owner, "GET", "/api/devices");
  ASSERT_EQ(list.status, 200);
  // Revoking does not delete: the device remains in the owner's list.
  ASSERT_EQ(body_of(list).size(), 1u);
  EXPECT_EQ(body_of(list)[0]["id"], id);

  // abc fails as a path id with 400 before any device is looked up, while 9999 is a proper id that
  // no device has.
  EXPECT_EQ(s.api.send_as(s.owner, "POST", "/api/devices/abc/revoke").status, 400);
  auto missing = s.api.send_as(s.owner, "POST", "/api/devices/9999/revoke");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(message_of(missing), "الجهاز ده مش موجود.");
}

// Separates two layers that both answer 422: the reader, which refuses wrong shapes and types, and
// the device core, which judges values that were read properly.
TEST(DeviceRoutes, BodiesAreReadByTheirRecords) {
  Shop s;
  const std::string base =
      "/api/devices/" + std::to_string(s.add_device("تابلت")["device"]["id"].get<std::int64_t>());
  // An empty path means the device itself. For the width, 58.0 and -58 are no unsigned integers
  // and 4294967296 is one above the largest 32-bit value, so the reader refuses them; 81 is read
  // and refused by the core. The array with six items is accepted by position, the one with a
  // single item lacks required fields.
  struct Case {
    const char* path;
    std::string body;
    int status;
  } cases[] = {
      {"/printer", R"({"kind":"usb","paper_mm":80,"auto_print":true,"open_drawer":true})", 422},
      {"/printer", R"({"kind":"System","paper_mm":80,"auto_print":true,"open_drawer":true})", 422},
      {"/printer", R"({"kind":"none","paper_mm":80,"auto_print":false})", 422},
      {"/printer", R"({"kind":"none","paper_mm":58.0,"auto_print":true,"open_drawer":true})", 422},
      {"/printer", R"({"kind":"none","paper_mm":-58,"auto_print":true,"open_drawer":true})", 422},
      {"/printer", R"({"kind":"none","paper_mm":4294967296,"auto_print":true,"open_drawer":true})", 422},
      {"/printer", R"({"kind":"none","paper_mm":81,"auto_print":true,"open_drawer":true})", 422},
      {"/printer", R"(["network","","127.0.0.1:9100",80,true,true])", 200},
      {"/printer", R"(["system"])", 422},
      {"", R"({"name":"a","name":"b","user_id":2})", 422},
      {"", R"(["تابلت 2"])", 422},
      {"", R"({"user_id":2})", 422},
  };
  for (const auto& c : cases) {
    auto a = s.api.send_as(s.owner, "PUT", base + c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.body << " " << a.body;
  }
  // The device core's own checks, all reported together.
  auto both = s.api.send_as(s.owner, "POST", "/api/devices", R"({"name":"  ","colour":"red"})");
  EXPECT_EQ(both.status, 422);
  // The two fields are the blank name and the missing user. The unknown member colour is ignored
  // and adds no error.
  EXPECT_EQ(testing::error_fields(both).size(), 2u) << both.body;
  auto paper = s.api.send_as(s.owner, "PUT", base + "/printer",
                             R"({"kind":"none","paper_mm":81,"auto_print":true,"open_drawer":true})");
  // Shows that 81 got as far as the core, whose message names the accepted widths.
  EXPECT_EQ(testing::error_fields(paper),
            (std::vector<std::string>{"paper_mm: اختار عرض الورق: 80 أو 58 مم."}));
}

// Runs the whole path: the owner adds a device, a client without a token trades the code for one,
// and that token then opens the API.
TEST(Pairing, ASecondClientPairsAndItsTokenOpensTheDevice) {
  Shop s;
  auto b = s.add_device("تابلت الكاشير");
  const std::string code = b["pairing"]["code"];
  // Any content type, extra members ignored, the code as typed.
  auto [status, text] = s.pair(json{{"code", code.substr(0, 3) + " " + code.substr(3)},
                                    {"extra", {1, 2}}}.dump());
  ASSERT_EQ(status, 200) << text;
  EXPECT_EQ(keys_of(text), (std::vector<std::string>{"device", "token"}));
  auto answer = json::parse(text);
  // Compared as a whole object, so the id, the addresses or other device data would be noticed if
  // they were added to this answer.
  EXPECT_EQ(answer["device"], (json{{"name", "تابلت الكاشير"}, {"user_name", "منى"}}));
  const std::string token = answer["token"];
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(s.api.send_as(token, "GET", "/api/auth/state").status, 200);

  // Pairing again replaces the token.
  auto code2 = body_of(s.api.send_as(s.owner, "POST",
                                     "/api/devices/" + std::to_string(b["device"]["id"].get<int>()) + "/code"));
  // The body is an array this time, with the code as the first and sole field of the record.
  auto [status2, text2] = s.pair("[\"" + code2["pairing"]["code"].get<std::string>() + "\"]");
  ASSERT_EQ(status2, 200) << text2;
  // The first token stops working as soon as the second pairing succeeds, so one device has one
  // working token.
  EXPECT_EQ(s.api.send_as(token, "GET", "/api/auth/state").status, 401);
  EXPECT_EQ(s.api.send_as(json::parse(text2)["token"], "GET", "/api/auth/state").status, 200);

  // The token is nowhere kept for replay.
  std::lock_guard g(s.api.state().db->mutex);
  // By now two codes and two tokens have been answered by POST routes, and none of those answers
  // may have left a row here. The -1 below stands for a query without a row, which would not pass
  // as zero.
  auto kept = s.api.db().one<std::int64_t>("SELECT count(*) FROM api_idempotency");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->value_or(-1), 0);
}

// Whatever is wrong with the body, the person pairing sees the one request to type the code. This
// covers a missing code, a number, text after the JSON value and a repeated key.
TEST(Pairing, BodiesThatAreNoCodeAndBodiesTooLong) {
  Shop s;
  for (const char* body : {"{}", R"({"code":123456})", "[]", "not json", R"({"code":"1"} x)",
                           R"({"code":"1","code":"2"})"}) {
    auto a = s.error_of_pair(body);
    EXPECT_EQ(a.status, 422) << body;
    EXPECT_EQ(testing::error_fields(a), (std::vector<std::string>{kTypeTheCode})) << body;
  }
  // The filler alone is 4096 bytes, so the whole body is over the limit, although its code is well
  // formed.
  std::string big = "{\"code\":\"123456\",\"x\":\"" + std::string(4096, 'a') + "\"}";
  EXPECT_EQ(s.pair(big).first, 413);
  std::string exact = "{\"code\":\"1\",\"x\":\"";
  // The opening text is 17 bytes and the closing quote and brace are 2, which leaves 4077 filler
  // bytes for exactly 4096. This body passes the limit and fails on its code, hence 422 and not
  // 413.
  exact += std::string(4096 - exact.size() - 2, 'a') + "\"}";
  ASSERT_EQ(exact.size(), 4096u);
  EXPECT_EQ(s.pair(exact).first, 422);
}

std::string code_json(const std::string& code) { return json{{"code", code}}.dump(); }
// Gives a code of the right form that is sure to be wrong, even if the real one happens to be all
// zeros.
std::string other_than(const std::string& code) { return code == "000000" ? "111111" : "000000"; }

TEST(Pairing, FiveWrongCodesLockOnlyTheAddressThatSentThem) {
  Shop s;
  auto b = s.add_device("تابلت");
  const std::string code = b["pairing"]["code"];
  // The fifth wrong code still gets the ordinary 422; the lock shows from the next request on.
  for (int i = 0; i < 5; ++i) {
    auto a = s.error_of_pair(code_json(other_than(code)), "127.0.0.2");
    EXPECT_EQ(a.status, 422) << i;
    EXPECT_EQ(testing::error_fields(a), (std::vector<std::string>{kWrongCode}));
  }
  // Sends the right code on purpose: a locked address is refused before the code can help it.
  auto locked = s.error_of_pair(code_json(code), "127.0.0.2");
  EXPECT_EQ(locked.status, 409);
  EXPECT_TRUE(message_of(locked).starts_with("اتكتب كود غلط كذا مرة. استنى ")) << locked.body;
  EXPECT_TRUE(message_of(locked).ends_with(" ثانية وجرّب تاني.")) << locked.body;

  // The owner's tablet on another address pairs meanwhile; the guesser stays locked.
  auto [status, text] = s.pair(code_json(code), "127.0.0.3");
  ASSERT_EQ(status, 200) << text;
  EXPECT_EQ(json::parse(text)["device"]["name"], "تابلت");
  // Another address pairing well does not lift the lock, and the address that paired gets the
  // ordinary answer for its own wrong code.
  EXPECT_EQ(s.error_of_pair(code_json(other_than(code)), "127.0.0.2").status, 409);
  EXPECT_EQ(s.error_of_pair(code_json(other_than(code)), "127.0.0.3").status, 422);
}

TEST(Pairing, ACodeDiesAfterTwentyWrongGuessesSpreadOverAddresses) {
  Shop s;
  auto b = s.add_device("تابلت");
  const std::int64_t id = b["device"]["id"];
  const std::string code = b["pairing"]["code"];
  // Four from each address stays under every address's lock.
  int sent = 0;
  for (int a = 2; a <= 6; ++a) {
    for (int i = 0; i < 4; ++i, ++sent) {
      // At this point nineteen guesses have been answered and the twentieth is about to go out, so
      // the code must still be alive.
      if (sent == 19) { EXPECT_EQ(s.listed(id)["code_stopped"], false); }
      EXPECT_EQ(s.error_of_pair(code_json(other_than(code)), "127.0.0." + std::to_string(a)).status, 422);
    }
  }
  // The twentieth stopped it: the right code is refused from a fresh
  // address, and the owner's list says the code was stopped.
  auto late = s.error_of_pair(code_json(code), "127.0.0.9");
  EXPECT_EQ(late.status, 422);
  EXPECT_EQ(testing::error_fields(late), (std::vector<std::string>{kWrongCode}));
  EXPECT_EQ(s.listed(id)["code_stopped"], true);

  auto fresh = s.api.send_as(s.owner, "POST", "/api/devices/" + std::to_string(id) + "/code");
  ASSERT_EQ(fresh.status, 200) << fresh.body;
  // A new code clears the mark, and the next line pairs with it from the address that was just
  // refused.
  EXPECT_EQ(s.listed(id)["code_stopped"], false);
  EXPECT_EQ(s.pair(code_json(body_of(fresh)["pairing"]["code"]), "127.0.0.9").first, 200);
}

}  // namespace
}  // namespace tarvo::api
