// The shift, settings, printing and link routes over real HTTP, from a
// fresh shop database; the network printer is a loopback listener.
#include "api/shift_routes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/cash/shifts.h"
#include "core/people/devices.h"
#include "core/sales/escpos.h"
#include "core/shop/audit.h"
#include "core/shop/settings.h"
#include "core/store/lock_report.h"
#include "testing/api_server.h"
#include "testing/cash_fixtures.h"
#include "testing/log_capture.h"
#include "testing/loopback_printer.h"
#include "testing/people.h"

namespace tarvo::api {
namespace shift_routes_test {

using testing::LogCapture;

using namespace std::chrono_literals;
using nlohmann::json;
using ojson = nlohmann::ordered_json;
using testing::ApiServer;
using testing::HttpAnswer;
using testing::LoopbackPrinter;
using Bytes = std::vector<std::uint8_t>;

// The 503 message when no job can be sent at all. The shop printer kinds "none" and "driver" get
// it, and so does a paired device whose own kind is "none".
constexpr const char* kNoPrinter =
    "مفيش طابعة إيصالات متظبطة للجهاز ده. صاحب المحل يختارها من الإعدادات ← الطابعة أو "
    "الأجهزة المربوطة.";
constexpr const char* kLinkRefused = "اللينك ده مش مسموح يتفتح.";
// The plain 403 text, shared by the signals route and the change of the default credit limit. A
// refused drawer pulse is told apart by its code instead.
constexpr const char* kDenied = "مش مسموح لك تعمل ده. اطلب من صاحب المحل يعمله أو يديك الصلاحية.";
// It must differ from the PIN the cashier helper gives (5937), because an approvals PIN equal to a
// cashier's is refused.
constexpr const char* kOwnerPin = "4827";

// Plain json sorts its keys, so a check on key order has to go through ordered_json or the raw
// text. Parsing throws on the text/plain answers, so those are checked by status and header only.
json body_of(const HttpAnswer& a) { return json::parse(a.body); }
// Works only on answers with the JSON error envelope; on any other JSON the conversion to a string
// throws and fails the test.
std::string message_of(const HttpAnswer& a) { return body_of(a)["error"]["message"]; }
// Lists the top-level keys as they stand in the text. Nested records need a loop of their own over
// an ordered_json value.
std::vector<std::string> keys_in_order(const std::string& text) {
  std::vector<std::string> out;
  // The parsed value needs a name: items() only refers to it, so a temporary could be gone while
  // the loop still runs.
  const ojson parsed = ojson::parse(text);
  for (auto& [k, v] : parsed.items()) out.push_back(k);
  return out;
}
std::string bytes_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// An 8-bit grey PNG (filter none, zlib stored by zlib itself).
std::string grey_png(std::uint32_t w, std::uint32_t h,
                     const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& px) {
  // PNG stores its numbers high byte first, so 500 goes out as 00 00 01 F4. The shift runs 24, 16,
  // 8, 0, and the cast keeps the low eight bits of each step.
  auto put32 = [](std::string& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>(v >> s));
  };
  // A PNG chunk is length, type, data and checksum. The length counts the data alone, while the
  // CRC covers the type and the data together, which is why body is joined before crc32 runs.
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  // The explicit length of 5 keeps the zero bytes; a plain literal would end at the first one and
  // append a single byte. They stand for 8 bits a pixel, grey, and the zero compression, filter
  // and interlace methods.
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  chunk(out, "IHDR", ihdr);
  // The raw picture is h rows of one filter byte plus w pixels, so a 500 x 300 picture takes 300 x
  // 501 = 150300 bytes before compression.
  std::string raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < w; ++x) raw.push_back(static_cast<char>(px(x, y)));
  }
  // compressBound gives the largest size the output can reach. compress then writes the real size
  // back into len, and the resize below cuts the unused tail so that it does not end up inside
  // IDAT.
  uLongf len = compressBound(static_cast<uLong>(raw.size()));
  std::string z(len, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  z.resize(len);
  chunk(out, "IDAT", z);
  // The closing chunk has no data: its length is 0 and its checksum covers the four type letters
  // only.
  chunk(out, "IEND", "");
  return out;
}

// A receipt-like picture: black bars on white.
std::string receipt_png(std::uint32_t w, std::uint32_t h) {
  return grey_png(w, h, [](std::uint32_t x, std::uint32_t y) {
    // Integer division makes cells 7 dots wide and 5 rows high, and one cell in three along a row
    // is black. In rows 0 to 4 those are x 0-6, 21-27 and so on; in rows 5 to 9 the first is x
    // 14-20. Rows therefore differ, so shifted or repeated rows would change the job.
    return static_cast<std::uint8_t>(((x / 7 + y / 5) % 3 == 0) ? 0 : 255);
  });
}

// The expected bytes come from escpos itself, so a comparison with this job holds the picture,
// paper width, cut and drawer flags that a route used, not the encoding. The picture must fit the
// width, since value() throws when decoding fails.
Bytes expected_job(const std::string& png, std::uint32_t width, bool cut, bool drawer) {
  // The span only looks into png, so it is valid for as long as the caller's string is.
  std::span<const std::uint8_t> s(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
  auto bm = escpos::decode_receipt_image(s, width, escpos::kThreshold).value();
  return escpos::receipt_job(bm, cut, drawer);
}

struct Printers : PrinterBridge {
  std::mutex m;
  std::optional<Failure> list_failure;
  std::vector<std::string> names;
  std::vector<std::pair<std::string, Bytes>> jobs;
  std::expected<std::vector<std::string>, Failure> list_printers() override {
    if (list_failure) return std::unexpected(*list_failure);
    return names;
  }
  std::expected<void, Failure> print_raw(const std::string& p,
                                         std::span<const std::uint8_t> b) override {
    // The lock guards jobs against prints that arrive together. The bytes are copied because the
    // span is only a view of the caller's buffer, and the test compares them after the call is
    // over.
    std::lock_guard l(m);
    jobs.emplace_back(p, Bytes(b.begin(), b.end()));
    return {};
  }
};

// Records the links in the order they were opened. With available set to false it returns a
// failure and records nothing, which is how a machine without an opener is played.
struct Desktop : DesktopBridge {
  std::mutex m;
  bool available = true;
  std::vector<std::string> opened;
  std::expected<void, Failure> open_url(const std::string& url) override {
    if (!available) return std::unexpected(Failure("no native opener"));
    std::lock_guard l(m);
    opened.push_back(url);
    return {};
  }
};

// Members are set up in the order they are declared, and that order matters: the bridges must
// exist before api, whose setup function hands them to the server state, and the owner's user and
// session need a running api. The test keeps its own shared pointers, so it can change the bridges
// and read what they received.
class ShiftRoutes : public ::testing::Test {
 protected:
  std::shared_ptr<Printers> printers = std::make_shared<Printers>();
  std::shared_ptr<Desktop> desktop = std::make_shared<Desktop>();
  ApiServer api{std::nullopt, {"tarvo://localhost"}, [this](AppState& s) {
                  s.printers = printers;
                  s.desktop = desktop;
                }};
  // Has to be the first user added: the drawer answers below are compared as text and expect the
  // holder's id to be 1.
  std::int64_t owner_id = api.add_user("صاحب المحل", true);
  std::string owner = api.sign_in(owner_id);

  // Runs f while holding the database mutex. The result is returned by value, built before the
  // lock is released. Don't send a request from inside f: a route that needs this mutex would wait
  // for it while the test waits for the answer.
  template <class F>
  auto locked(F&& f) {
    std::lock_guard l(api.state().db->mutex);
    return f(api.db());
  }
  void set(std::string_view key, std::string_view value) {
    // ASSERT_TRUE returns from the function it stands in, so on failure it leaves only the lambda
    // and the test runs on. It also needs that function to return void, which is why this lambda
    // returns nothing.
    locked([&](Db& db) { ASSERT_TRUE(settings::put(db, key, value)); });
  }
  std::int64_t count(const std::string& sql) {
    return locked([&](Db& db) { return db.one<std::int64_t>(sql).value().value_or(-1); });
  }
  // A cashier with a PIN; the session is on `device`.
  std::pair<Actor, std::string> cashier(const std::string& name,
                                        const std::string& device = "الجهاز الرئيسي") {
    // The PIN 5937 is repeated in the approvals PIN test, which has the owner pick the same number
    // to be refused. Change both together.
    Actor a = locked([&](Db& db) { return testing::cashier(db, name, "5937", device); });
    return {a, api.sign_in(a.user_id, device)};
  }
  std::int64_t audits(std::string_view action) {
    return locked([&](Db& db) { return testing::audit_count(db, action); });
  }
  // Takes effect for a session that is already signed in: the tests use the same token before and
  // after the grant and see 403 turn into 200.
  void grant(const Actor& a, std::string_view permission) {
    locked([&](Db& db) { testing::set_override(db, a, permission, true); });
  }
  HttpAnswer as(const std::string& token, const std::string& method, const std::string& path,
                const std::string& body = "", testing::Headers h = {}) {
    return api.send_as(token, method, path, body, std::move(h));
  }
  // An empty token means the owner. A default argument can't name the member owner, so the empty
  // string takes its place and is swapped on the next line.
  HttpAnswer put_printer(const json& p, const std::string& token = "") {
    return as(token.empty() ? owner : token, "PUT", "/api/settings/printer", p.dump());
  }
  // Leaves out paper and area on purpose, so that a test which doesn't set them also sees the
  // defaults, "roll" and "full".
  json printer_body(std::string kind, std::string address = "", std::string name = "") {
    return json{{"kind", kind},         {"system_name", name},   {"network_address", address},
                {"paper_mm", 80},       {"auto_print", true},    {"cut", true},
                {"open_drawer_on_cash", true}};
  }
  // A paired device of that name with its own printer row.
  void paired_device(const std::string& name, const std::string& kind, const std::string& address,
                     std::int64_t paper_mm = 58) {
    locked([&](Db& db) {
      // The row is matched to a session by the device name, so a test signs in with exactly this
      // name. The token hash is made from the name to give each device a different one. The row
      // has no cut value, and auto_print is off while open_drawer is on, unlike printer_body, so
      // an answer shows which record it came from.
      ASSERT_TRUE(db.exec(
          "INSERT INTO devices (name, user_id, token_hash, created_at, printer_kind, "
          "printer_address, paper_mm, auto_print, open_drawer) VALUES (?1, ?2, ?3, "
          "'2026-01-01T00:00:00.000Z', ?4, ?5, ?6, 0, 1)",
          name, owner_id, devices::sha256_hex(name), kind, address, paper_mm));
    });
  }
};

// ---- Shifts -----------------------------------------------------------------

TEST_F(ShiftRoutes, TheOwnersDayFromOpenToCloseAndItsHistory) {
  // Comparing the raw text holds the key order and the nulls at once. The owner is not blind even
  // though blind_close is on in a new shop.
  EXPECT_EQ(as(owner, "GET", "/api/shifts/current").body,
            R"({"blind":false,"shift":null,"summary":null})");

  auto opened = as(owner, "POST", "/api/shifts/open", R"({"opening_float":"500"})");
  ASSERT_EQ(opened.status, 200) << opened.body;
  // The record itself: keys in declared order, the close fields null.
  EXPECT_EQ(keys_in_order(opened.body),
            (std::vector<std::string>{"id", "device", "opened_at", "opened_by", "opening_float",
                                      "closed_at", "closed_by", "expected_cash", "counted_cash",
                                      "variance", "cash_rounding", "note"}));
  auto s = body_of(opened);
  EXPECT_EQ(s["device"], "الجهاز الرئيسي");
  EXPECT_EQ(s["opened_by"], "صاحب المحل");
  // Amounts are sent as text in pounds and come back as whole piasters: "500" becomes 50000.
  EXPECT_EQ(s["opening_float"], 50000);
  EXPECT_TRUE(s["closed_at"].is_null());
  EXPECT_TRUE(s["cash_rounding"].is_null());
  EXPECT_EQ(s["note"], "");

  // There is one open shift per device, so a second open is a conflict. The first shift stays as
  // it was and is read again just below.
  auto twice = as(owner, "POST", "/api/shifts/open", "{}");
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(message_of(twice), "فيه وردية مفتوحة على الجهاز ده بالفعل. اقفلها الأول.");

  auto current = as(owner, "GET", "/api/shifts/current");
  ASSERT_EQ(current.status, 200) << current.body;
  // Inside the assembled answer the records come out with sorted keys.
  EXPECT_EQ(keys_in_order(current.body), (std::vector<std::string>{"blind", "shift", "summary"}));
  // Parsed as ordered_json because plain json would sort the keys itself and the check would pass
  // for any order.
  auto cur = ojson::parse(current.body);
  std::vector<std::string> shift_keys;
  for (auto& [k, v] : cur["shift"].items()) shift_keys.push_back(k);
  EXPECT_EQ(shift_keys, (std::vector<std::string>{"cash_rounding", "closed_at", "closed_by",
                                                  "counted_cash", "device", "expected_cash", "id",
                                                  "note", "opened_at", "opened_by",
                                                  "opening_float", "variance"}));
  // The number of keys in the summary; a field added to it or taken away changes this count.
  EXPECT_EQ(cur["summary"].size(), 29u);
  EXPECT_EQ(cur["summary"]["exchange_cash"], 0);
  EXPECT_EQ(cur["summary"]["expected_cash"], 50000);
  EXPECT_EQ(cur["summary"]["by_method"], ojson::array());
  EXPECT_EQ(cur["summary"]["drawer_counts"], ojson::array());

  // A missing count and an empty one both give 422 but fail at different points. Without the key
  // the body can't be read and the answer is plain text; "" is read, then refused as a field error
  // in JSON.
  auto no_count = as(owner, "POST", "/api/shifts/close", R"({"note":"x"})");
  EXPECT_EQ(no_count.status, 422);
  // rfind with start position 0 can match only at the very beginning, so a result of 0 means
  // "starts with". It leaves room for a charset after the type.
  EXPECT_EQ(no_count.header("content-type").rfind("text/plain", 0), 0u) << no_count.body;
  auto empty_count = as(owner, "POST", "/api/shifts/close", R"({"counted_cash":""})");
  EXPECT_EQ(empty_count.status, 422);
  EXPECT_EQ(body_of(empty_count)["error"]["fields"][0]["field"], "counted_cash");
  // The note may be left out but not sent as null. None of the three refused closes ends the
  // shift, or the real close below would get 409.
  EXPECT_EQ(as(owner, "POST", "/api/shifts/close", R"({"counted_cash":"480","note":null})").status,
            422);

  auto closed = as(owner, "POST", "/api/shifts/close", R"({"counted_cash":"480","note":"عجز"})");
  ASSERT_EQ(closed.status, 200) << closed.body;
  auto c = body_of(closed);
  EXPECT_EQ(c["blind"], false);
  EXPECT_EQ(c["shift"]["expected_cash"], 50000);
  EXPECT_EQ(c["shift"]["counted_cash"], 48000);
  // The variance is counted minus expected: 48000 - 50000 = -2000, so a shortage is negative.
  EXPECT_EQ(c["shift"]["variance"], -2000);
  EXPECT_EQ(c["shift"]["note"], "عجز");
  EXPECT_EQ(c["summary"]["expected_cash"], 50000);

  auto again = as(owner, "POST", "/api/shifts/close", R"({"counted_cash":"1"})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(message_of(again), "مفيش وردية مفتوحة على الجهاز ده.");

  // The stored report of the closed shift, and the list with the record's
  // own key order.
  const std::int64_t id = s["id"];
  auto report = body_of(as(owner, "GET", "/api/shifts/" + std::to_string(id)));
  // The report read later equals the answer given at the close, field by field; this comparison
  // doesn't look at key order.
  EXPECT_EQ(report["shift"], c["shift"]);
  EXPECT_EQ(report["summary"], c["summary"]);
  auto list = as(owner, "GET", "/api/shifts");
  ASSERT_EQ(list.status, 200);
  auto l = ojson::parse(list.body);
  ASSERT_EQ(l.size(), 1u);
  // In the list the first key is "id", as declared; the same record inside the current-shift
  // answer begins with "cash_rounding".
  EXPECT_EQ(l[0].begin().key(), "id");
  EXPECT_EQ(l[0]["variance"], -2000);

  EXPECT_EQ(as(owner, "GET", "/api/shifts/999").status, 404);
  // An id that is not a number is a bad request, while a number with no shift behind it is not
  // found.
  EXPECT_EQ(as(owner, "GET", "/api/shifts/abc").status, 400);
  EXPECT_EQ(as("not-a-session", "GET", "/api/shifts/current").status, 401);
}

// Follows one shortage through both views: Sara opens with 100 and counts 90, so the owner must
// see a variance of -1000 and Sara only her own count.
TEST_F(ShiftRoutes, BlindCloseHidesWhatTheDrawerShouldHoldFromCashiersOnly) {
  auto [sara, sara_token] = cashier("سارة");
  // Another device's shift is not in a blind cashier's list.
  std::string owner_tablet = api.sign_in(owner_id, "تابلت المخزن");
  ASSERT_EQ(as(owner_tablet, "POST", "/api/shifts/open", R"({"opening_float":"50"})").status, 200);

  // blind_close is on in a new shop.
  EXPECT_EQ(as(sara_token, "GET", "/api/shifts/current").body,
            R"({"blind":true,"shift":null,"summary":null})");
  auto opened = as(sara_token, "POST", "/api/shifts/open", R"({"opening_float":"100"})");
  ASSERT_EQ(opened.status, 200) << opened.body;
  const std::int64_t id = body_of(opened)["id"];

  auto cur = body_of(as(sara_token, "GET", "/api/shifts/current"));
  EXPECT_EQ(cur["blind"], true);
  EXPECT_TRUE(cur["summary"].is_null());
  EXPECT_EQ(cur["shift"]["opening_float"], 10000);
  // Blind answers keep the hidden keys, so the record has the same shape for everyone. That their
  // values are null is checked after the close, when there is something to hide.
  EXPECT_TRUE(cur["shift"].contains("expected_cash"));

  auto closed = body_of(as(sara_token, "POST", "/api/shifts/close", R"({"counted_cash":"90"})"));
  EXPECT_EQ(closed["blind"], true);
  EXPECT_TRUE(closed["summary"].is_null());
  // What she counted herself and the closing time are still shown; only figures that would tell
  // her the expected cash are taken out.
  EXPECT_EQ(closed["shift"]["counted_cash"], 9000);
  EXPECT_TRUE(closed["shift"]["expected_cash"].is_null());
  EXPECT_TRUE(closed["shift"]["variance"].is_null());
  EXPECT_TRUE(closed["shift"]["cash_rounding"].is_null());
  EXPECT_FALSE(closed["shift"]["closed_at"].is_null());

  auto list = body_of(as(sara_token, "GET", "/api/shifts"));
  // One shift for Sara and two for the owner: under blind close the list holds only the shifts of
  // the cashier's own device.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_TRUE(list[0]["expected_cash"].is_null());
  EXPECT_EQ(body_of(as(owner, "GET", "/api/shifts")).size(), 2u);

  // The owner reads the same shift in full.
  auto full = body_of(as(owner, "GET", "/api/shifts/" + std::to_string(id)));
  EXPECT_EQ(full["blind"], false);
  EXPECT_EQ(full["shift"]["expected_cash"], 10000);
  EXPECT_EQ(full["shift"]["variance"], -1000);
  EXPECT_FALSE(full["summary"].is_null());
  auto blind = body_of(as(sara_token, "GET", "/api/shifts/" + std::to_string(id)));
  EXPECT_EQ(blind["blind"], true);
  EXPECT_TRUE(blind["shift"]["variance"].is_null());

  // With blind close off the cashier sees everything.
  set("sales.blind_close", "0");
  // The same closed shift, read with the same session, now shows its variance. Blindness is
  // decided when the answer is made and is not stored with the shift, so the setting also changes
  // how old shifts are shown.
  auto open_view = body_of(as(sara_token, "GET", "/api/shifts/" + std::to_string(id)));
  EXPECT_EQ(open_view["blind"], false);
  EXPECT_EQ(open_view["shift"]["variance"], -1000);
  EXPECT_EQ(body_of(as(sara_token, "GET", "/api/shifts")).size(), 2u);
}

TEST_F(ShiftRoutes, HandoverCountsForTheHolderAndLeavesTheDrawerUnheld) {
  // Neither the setting nor a shift is there yet, and the answer names the setting, so that check
  // comes first. With the setting on, the same request is refused for the missing shift.
  auto off = as(owner, "POST", "/api/shifts/handover", R"({"counted_cash":"10"})");
  EXPECT_EQ(off.status, 409);
  EXPECT_EQ(message_of(off), "تسليم الدرج مش متشغّل. صاحب المحل يشغّله من الإعدادات ← البيع.");
  EXPECT_EQ(as(owner, "GET", "/api/shifts/drawer").body,
            R"({"handover_on":false,"shift_open":false,"holder_id":null,"holder_name":null,)"
            R"("mine":false,"must_receive":false})");

  set("shifts.drawer_handover", "1");
  auto none = as(owner, "POST", "/api/shifts/handover", R"({"counted_cash":"10"})");
  EXPECT_EQ(message_of(none), "مفيش وردية مفتوحة على الجهاز ده، مفيش درج يتسلّم.");
  auto opened = body_of(as(owner, "POST", "/api/shifts/open", R"({"opening_float":"200"})"));
  // Opening a shift while handover is on makes the opener the holder, with no separate step to
  // take the drawer.
  EXPECT_EQ(as(owner, "GET", "/api/shifts/drawer").body,
            R"({"handover_on":true,"shift_open":true,"holder_id":1,"holder_name":"صاحب المحل",)"
            R"("mine":true,"must_receive":false})");

  auto number = as(owner, "POST", "/api/shifts/handover", R"({"counted_cash":195})");
  EXPECT_EQ(number.status, 422);  // amounts travel as text
  auto h = as(owner, "POST", "/api/shifts/handover", R"({"counted_cash":"195"})");
  ASSERT_EQ(h.status, 200) << h.body;
  auto hb = body_of(h);
  EXPECT_EQ(hb["blind"], false);
  EXPECT_EQ(hb["count"]["kind"], "handover");
  EXPECT_EQ(hb["count"]["holder_name"], "صاحب المحل");
  EXPECT_EQ(hb["count"]["expected_cash"], 20000);
  // 19500 counted against the 20000 float gives -500. The kind, expected cash and variance are in
  // this answer because the owner is not blind.
  EXPECT_EQ(hb["count"]["variance"], -500);
  // After a handover the shift is still open but nobody holds the drawer. must_receive is false
  // here and turns true for the owner only once another person holds it.
  EXPECT_EQ(as(owner, "GET", "/api/shifts/drawer").body,
            R"({"handover_on":true,"shift_open":true,"holder_id":null,"holder_name":null,)"
            R"("mine":false,"must_receive":false})");
  auto twice = as(owner, "POST", "/api/shifts/handover", R"({"counted_cash":"195"})");
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(message_of(twice), "الدرج اتسلّم بالفعل ومحدش استلمه لسه.");

  // A blind cashier who took the drawer hands it over without learning
  // what it should hold.
  auto [sara, sara_token] = cashier("سارة");
  const std::int64_t shift_id = opened["id"];
  // Sara takes the drawer through the domain call, under the mutex. Without this the drawer would
  // still be unheld, and her handover would be refused like the second one above.
  locked([&](Db& db) { ASSERT_TRUE(shifts::claim_drawer(db, sara, shift_id)); });
  auto drawer = body_of(as(owner, "GET", "/api/shifts/drawer"));
  EXPECT_EQ(drawer["holder_name"], "سارة");
  EXPECT_EQ(drawer["must_receive"], true);
  auto blind = as(sara_token, "POST", "/api/shifts/handover", R"({"counted_cash":"195"})");
  ASSERT_EQ(blind.status, 200) << blind.body;
  // In this answer the hidden figures are absent, not null: the blind count carries just two keys.
  // The full text is compared so that a field added later can't slip in unnoticed.
  EXPECT_EQ(blind.body, R"({"blind":true,"count":{"counted_cash":19500,"holder_name":"سارة"}})");
}

// The removal is written straight into the tables, so the test chooses its time, user and approver
// and can compare the whole answer as text.
TEST_F(ShiftRoutes, SignalsAreTheOwnersAndFilterByTheExactUserName) {
  auto [sara, sara_token] = cashier("سارة");
  // A cashier is refused before the shift is looked up.
  auto refused = as(sara_token, "GET", "/api/shifts/999/signals");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(message_of(refused), kDenied);
  auto missing = as(owner, "GET", "/api/shifts/999/signals");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(message_of(missing), "الوردية دي مش موجودة.");

  auto opened = body_of(as(owner, "POST", "/api/shifts/open", "{}"));
  const std::string path = "/api/shifts/" + std::to_string(opened["id"].get<std::int64_t>());
  // The rows go in by dependency: product, variant, invoice, removal. The ids 1 in later rows rely
  // on the tables being empty before this. The invoice is on Sara's device, the main one, where
  // the owner's shift is open.
  locked([&](Db& db) {
    constexpr const char* at = "2026-03-01T08:00:00.000Z";
    ASSERT_TRUE(db.exec("INSERT INTO products (name, created_at, updated_at) VALUES ('p', ?1, ?1)", at));
    ASSERT_TRUE(db.exec("INSERT INTO variants (product_id, sku, cost_piasters, price_piasters, "
                        "created_at, updated_at) VALUES (1, 'S1', 1, 2, ?1, ?1)",
                        at));
    ASSERT_TRUE(db.exec("INSERT INTO invoices (uuid, number, kind, status, device, created_at, "
                        "created_by, created_by_name, total) VALUES ('u1', 7, 'sale', 'open', ?1, ?2, "
                        "?3, ?4, 0)",
                        sara.device, at, sara.user_id, sara.user_name));
    // Dated 2030 so that it falls after the shift was opened; at the 2026 time used for the other
    // rows it could come before the opening and be missing from the signals.
    ASSERT_TRUE(db.exec("INSERT INTO sale_removals (invoice_id, variant_id, description, kind, qty, "
                        "unit_price, value, user_id, user_name, device, approved_by, via_pin, at) "
                        "VALUES (1, 1, 'شامبو', 'line_removed', 2, 100, 200, ?1, ?2, ?3, "
                        "'صاحب المحل', 1, '2030-01-01T09:00:00.000Z')",
                        sara.user_id, sara.user_name, sara.device));
  });
  auto all = as(owner, "GET", path + "/signals");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.body,
            R"([{"kind":"line_removed","at":"2030-01-01T09:00:00.000Z","user_name":"سارة",)"
            R"("invoice_id":1,"invoice_number":7,"detail":"شامبو","qty":2,"value":200,)"
            R"("approved_by":"صاحب المحل"}])");
  // The value is the UTF-8 name in percent form. On the next line a trailing "+" decodes to a
  // space, and the name then matches nobody because it is not trimmed.
  EXPECT_EQ(body_of(as(owner, "GET", path + "/signals?user=%D8%B3%D8%A7%D8%B1%D8%A9")).size(), 1u);
  EXPECT_EQ(as(owner, "GET", path + "/signals?user=%D8%B3%D8%A7%D8%B1%D8%A9+").body, "[]");
  // An empty user is still a filter, one that matches no name, and not the same as leaving it out.
  // Giving the parameter twice is refused instead of one of the two being picked.
  EXPECT_EQ(as(owner, "GET", path + "/signals?user=").body, "[]");
  EXPECT_EQ(as(owner, "GET", path + "/signals?user=a&user=b").status, 400);
}

TEST_F(ShiftRoutes, TheWhatsappReportNeedsTheOwnersNumber) {
  auto opened = body_of(as(owner, "POST", "/api/shifts/open", R"({"opening_float":"100"})"));
  const std::string path =
      "/api/shifts/" + std::to_string(opened["id"].get<std::int64_t>()) + "/whatsapp";
  auto unset = as(owner, "POST", path);
  EXPECT_EQ(unset.status, 409);
  EXPECT_EQ(message_of(unset), "اكتب رقم واتساب صاحب المحل في الإعدادات ← البيع الأول.");

  set("shop.owner_whatsapp", "01012345678");
  auto link = as(owner, "POST", path);
  ASSERT_EQ(link.status, 200) << link.body;
  EXPECT_EQ(keys_in_order(link.body), (std::vector<std::string>{"number", "text", "url"}));
  auto l = body_of(link);
  // The local number becomes an international one: the leading 0 of 01012345678 is dropped and 20
  // put before the rest.
  EXPECT_EQ(l["number"], "201012345678");
  // With no sales the drawer should hold just the opening float, so 10000 piasters are written as
  // 100.00 in the message.
  EXPECT_NE(l["text"].get<std::string>().find("المفروض في الدرج: 100.00 ج.م"), std::string::npos)
      << l["text"];
  EXPECT_EQ(l["url"].get<std::string>().rfind("https://wa.me/201012345678?text=", 0), 0u);
  EXPECT_EQ(as(owner, "POST", "/api/shifts/77/whatsapp").status, 404);
}

// ---- Sales settings and the approvals PIN --------------------------------------

TEST_F(ShiftRoutes, SalesSettingsReadWithDefaultsAndSaveAsTyped) {
  // The answer in a new shop. The discount limit is in basis points, so 1000 is 10%.
  const std::string fresh =
      R"({"cash_rounding":"none","allow_negative_stock":true,"cashier_max_discount_bps":1000,)"
      R"("blind_close":true,"drawer_handover":false,"default_credit_limit":0,"owner_whatsapp":"",)"
      R"("show_profit_on_sale":false})";
  EXPECT_EQ(as(owner, "GET", "/api/settings/sales").body, fresh);

  // The request takes the discount as a percentage and the answer gives basis points: "12.5"
  // becomes 1250. In the same way "1500.5" becomes 150050 piasters, and the spaces around the
  // number are cut.
  auto saved = as(owner, "PUT", "/api/settings/sales",
                  R"({"cash_rounding":"half","allow_negative_stock":false,)"
                  R"("cashier_max_discount_percent":"12.5","blind_close":false,)"
                  R"("drawer_handover":true,"default_credit_limit":"1500.5",)"
                  R"("owner_whatsapp":" 01012345678 ","show_profit_on_sale":true})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body,
            R"({"cash_rounding":"half","allow_negative_stock":false,"cashier_max_discount_bps":1250,)"
            R"("blind_close":false,"drawer_handover":true,"default_credit_limit":150050,)"
            R"("owner_whatsapp":"01012345678","show_profit_on_sale":true})");
  EXPECT_EQ(as(owner, "GET", "/api/settings/sales").body, saved.body);

  // Only the three required keys: the others take their defaults.
  auto minimal = body_of(as(owner, "PUT", "/api/settings/sales",
                            R"({"cash_rounding":"none","allow_negative_stock":true,)"
                            R"("cashier_max_discount_percent":"10","default_credit_limit":""})"));
  // The save just before had set these three the other way. A key that is left out goes back to
  // its default and does not keep the stored value, so a client has to send everything it wants to
  // keep.
  EXPECT_EQ(minimal["blind_close"], true);
  EXPECT_EQ(minimal["drawer_handover"], false);
  // An empty limit is stored as null, which is a different value from the 0 a new shop starts
  // with.
  EXPECT_TRUE(minimal["default_credit_limit"].is_null());
  EXPECT_EQ(minimal["owner_whatsapp"], "");

  struct Bad {
    const char* body;
    int status;
  };
  // Bodies refused while they are being read, so the answer is plain text with no field list: a
  // number where text is due, an unknown rounding, a required key missing, null for a text, and
  // the same key twice.
  const Bad reader[] = {
      {R"({"cash_rounding":"none","allow_negative_stock":true,"cashier_max_discount_percent":10})", 422},
      {R"({"cash_rounding":"ceil","allow_negative_stock":true,"cashier_max_discount_percent":"10"})", 422},
      {R"({"cash_rounding":"none","cashier_max_discount_percent":"10"})", 422},
      {R"({"cash_rounding":"none","allow_negative_stock":true,"cashier_max_discount_percent":"10",)"
       R"("default_credit_limit":null})", 422},
      {R"({"cash_rounding":"none","allow_negative_stock":true,"cashier_max_discount_percent":"10",)"
       R"("blind_close":true,"blind_close":false})", 422},
  };
  for (const auto& b : reader) {
    auto a = as(owner, "PUT", "/api/settings/sales", b.body);
    EXPECT_EQ(a.status, b.status) << b.body;
    EXPECT_EQ(a.header("content-type").rfind("text/plain", 0), 0u) << b.body;
  }

  // This body can be read but three values are wrong, and all three are reported at once in the
  // order shown. 100.01 is just above the upper bound of 100%.
  auto fields = as(owner, "PUT", "/api/settings/sales",
                   R"({"cash_rounding":"none","allow_negative_stock":true,)"
                   R"("cashier_max_discount_percent":"100.01","default_credit_limit":"abc",)"
                   R"("owner_whatsapp":"123"})");
  ASSERT_EQ(fields.status, 422);
  auto f = body_of(fields)["error"]["fields"];
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0]["field"], "cashier_max_discount_percent");
  EXPECT_EQ(f[0]["message"], "النسبة لازم تكون بين 0% و 100%.");
  EXPECT_EQ(f[1]["field"], "default_credit_limit");
  EXPECT_EQ(f[2]["field"], "owner_whatsapp");

  // A cashier reads them; saving needs manage_settings, and changing the
  // default credit limit needs the owner.
  auto [sara, sara_token] = cashier("سارة");
  EXPECT_EQ(as(sara_token, "GET", "/api/settings/sales").status, 200);
  // The empty limit matches the null stored by the minimal save above, so this body changes no
  // limit. That lets the granted cashier save it, while "5" in the request below changes the limit
  // and is refused.
  const std::string same_limit =
      R"({"cash_rounding":"none","allow_negative_stock":true,"cashier_max_discount_percent":"10",)"
      R"("default_credit_limit":""})";
  EXPECT_EQ(as(sara_token, "PUT", "/api/settings/sales", same_limit).status, 403);
  grant(sara, "manage_settings");
  EXPECT_EQ(as(sara_token, "PUT", "/api/settings/sales", same_limit).status, 200);
  auto limit = as(sara_token, "PUT", "/api/settings/sales",
                  R"({"cash_rounding":"none","allow_negative_stock":true,)"
                  R"("cashier_max_discount_percent":"10","default_credit_limit":"5"})");
  EXPECT_EQ(limit.status, 403);
  EXPECT_EQ(message_of(limit), kDenied);
}

// The PIN itself is in no answer: reading gives only whether one is set, and saving gives only ok.
TEST_F(ShiftRoutes, TheApprovalsPinIsSetByTheOwnerAndOnlyReportedAsAFlag) {
  EXPECT_EQ(as(owner, "GET", "/api/settings/owner-pin").body, R"({"set":false})");
  auto no_confirm = as(owner, "PUT", "/api/settings/owner-pin", R"({"pin":"4827"})");
  EXPECT_EQ(no_confirm.status, 422);
  EXPECT_EQ(no_confirm.header("content-type").rfind("text/plain", 0), 0u);
  // A mismatch is reported on the confirm field, unlike a missing confirm, which stops the body
  // from being read.
  auto differs = as(owner, "PUT", "/api/settings/owner-pin", R"({"pin":"4827","confirm":"4828"})");
  EXPECT_EQ(differs.status, 422);
  EXPECT_EQ(body_of(differs)["error"]["fields"][0]["field"], "confirm");
  // Arabic-Indic digits are the same PIN.
  auto ok = as(owner, "PUT", "/api/settings/owner-pin", R"({"pin":"٤٨٢٧","confirm":"4827"})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body, R"({"ok":true})");

  auto [sara, sara_token] = cashier("سارة");
  // A cashier may learn that a PIN exists, but can't set one.
  EXPECT_EQ(as(sara_token, "GET", "/api/settings/owner-pin").body, R"({"set":true})");
  EXPECT_EQ(as(sara_token, "PUT", "/api/settings/owner-pin", R"({"pin":"7391","confirm":"7391"})")
                .status,
            403);
  // 5937 is Sara's own PIN. If it were also the approvals PIN, typing it would no longer tell her
  // from the owner, so the owner has to choose another.
  auto clash = as(owner, "PUT", "/api/settings/owner-pin", R"({"pin":"5937","confirm":"5937"})");
  EXPECT_EQ(clash.status, 422);
  EXPECT_EQ(body_of(clash)["error"]["fields"][0]["message"],
            "الرقم ده مستخدم كرقم سري لكاشير. اختار رقم تاني للموافقات.");
}

// ---- Printer and branding settings ----------------------------------------------

TEST_F(ShiftRoutes, PrinterSettingsSaveNormalisedAndAnswerInBothKeyOrders) {
  EXPECT_EQ(as(owner, "GET", "/api/settings/printer").body,
            R"({"logo":null,"printer":{"area":"full","auto_print":true,"cut":true,"kind":"none",)"
            R"("network_address":"","open_drawer_on_cash":true,"paper":"roll","paper_mm":80,)"
            R"("system_name":""}})");

  // The address is sent in Arabic-Indic digits and without a port; it is stored in ASCII digits
  // with port 9100 added.
  auto net = put_printer(printer_body("network", "١٩٢.١٦٨.١.٥٠"));
  ASSERT_EQ(net.status, 200) << net.body;
  EXPECT_EQ(net.body,
            R"({"kind":"network","system_name":"","network_address":"192.168.1.50:9100",)"
            R"("paper_mm":80,"auto_print":true,"cut":true,"open_drawer_on_cash":true,)"
            R"("paper":"roll","area":"full"})");
  EXPECT_EQ(as(owner, "GET", "/api/print/target").body, net.body);
  EXPECT_EQ(put_printer(printer_body("network", "192.168.1.50")).status, 200);
  // The second save, in ASCII digits, comes to the same settings once normalised. It succeeds but
  // leaves the count at 1, so a save that changes nothing writes no audit entry.
  EXPECT_EQ(audits("settings.printer"), 1);

  auto driver = printer_body("driver");
  driver["paper"] = "a4";
  driver["area"] = "half";
  EXPECT_EQ(body_of(put_printer(driver))["area"], "half");
  // No paper is named here and the kind is "system": the quarter area comes back as "full" and the
  // name loses its outer spaces. The driver printer with A4 above keeps its half page.
  auto roll = printer_body("system", "", " XP-80 ");
  roll["area"] = "quarter";
  auto r = body_of(put_printer(roll));
  EXPECT_EQ(r["area"], "full");
  EXPECT_EQ(r["system_name"], "XP-80");

  // The name is blank once trimmed and 57 is not an accepted width. Both errors come back
  // together, the name first.
  auto two = printer_body("system", "", "  ");
  two["paper_mm"] = 57;
  auto both = put_printer(two);
  ASSERT_EQ(both.status, 422);
  auto f = body_of(both)["error"]["fields"];
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0]["field"], "system_name");
  EXPECT_EQ(f[1]["field"], "paper_mm");

  // None of these fits an unsigned 32-bit whole number: a negative, a number with a decimal point,
  // a text, and 4294967296, one above the largest. They fail while the body is read and get plain
  // text, whereas 57 above is a readable number and gets a field error.
  for (const json& v : {json(-80), json(80.0), json("80"), json(4294967296LL)}) {
    auto p = printer_body("none");
    p["paper_mm"] = v;
    auto a = put_printer(p);
    EXPECT_EQ(a.status, 422) << v;
    EXPECT_EQ(a.header("content-type").rfind("text/plain", 0), 0u) << v;
  }
  auto usb = put_printer(printer_body("usb"));
  EXPECT_EQ(usb.status, 422);
  EXPECT_NE(usb.body.find("`none`, `system`, `network`, `driver`"), std::string::npos) << usb.body;
  // A key the settings don't know is ignored and doesn't fail the save.
  auto extra = printer_body("none");
  extra["copies"] = 2;
  EXPECT_EQ(put_printer(extra).status, 200);

  auto [sara, sara_token] = cashier("سارة");
  EXPECT_EQ(as(sara_token, "GET", "/api/settings/printer").status, 200);
  EXPECT_EQ(put_printer(printer_body("none"), sara_token).status, 403);
}

TEST_F(ShiftRoutes, ThePrinterListIsEmptyWhenThePrinterSystemCannotAnswer) {
  printers->names = {"XP-80", "Office/duplex"};
  EXPECT_EQ(as(owner, "GET", "/api/printers").body, R"({"printers":["XP-80","Office/duplex"]})");
  printers->list_failure = "CUPS: connection refused";
  // Must be in place before the request, since the failure shows nowhere else: the answer is an
  // ordinary 200 with an empty list, and the reason goes only to the log.
  LogCapture log{spdlog::level::trace};
  auto a = as(owner, "GET", "/api/printers");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"printers":[]})");
  EXPECT_NE(log.out.str().find("listing printers failed"), std::string::npos);
  EXPECT_NE(log.out.str().find("CUPS: connection refused"), std::string::npos);
}

TEST_F(ShiftRoutes, LogoStampAndStampUsage) {
  const std::string png =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==";
  const std::string jpeg =
      "data:image/jpeg;base64,/9j/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4"
      "UG1RV19iZ2hnPk1xeXBkeFxlZ2P/wAALCAABAAEBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAAAP/EABQQAQAAAAAAAAAA"
      "AAAAAAAAAAD/2gAIAQEAAD8AP//Z";
  // A picture is decoded whole to be checked, off the shared mutex.
  const std::int64_t decodes_under_mutex = db::slow_steps_under_mutex();
  ASSERT_EQ(as(owner, "PUT", "/api/settings/receipt-logo", json{{"logo", jpeg}}.dump()).status, 200);
  ASSERT_EQ(as(owner, "PUT", "/api/settings/stamp", json{{"stamp", png}}.dump()).status, 200);
  // The JPEG that was accepted as a logo is refused as a stamp, which has to be a PNG.
  auto stamp_jpeg = as(owner, "PUT", "/api/settings/stamp", json{{"stamp", jpeg}}.dump());
  EXPECT_EQ(stamp_jpeg.status, 422);
  EXPECT_EQ(body_of(stamp_jpeg)["error"]["fields"][0]["field"], "stamp");
  auto capitals = as(owner, "PUT", "/api/settings/receipt-logo",
                     json{{"logo", "DATA:IMAGE/PNG;BASE64,iVBORw0KGgo="}}.dump());
  EXPECT_EQ(capitals.status, 422);

  auto usage = as(owner, "PUT", "/api/settings/stamp-usage", R"({"on_statements":false})");
  ASSERT_EQ(usage.status, 200);
  EXPECT_EQ(usage.body, R"({"on_statements":false})");
  EXPECT_EQ(as(owner, "PUT", "/api/settings/stamp-usage", "{}").status, 422);
  // The logo and stamp are still the first ones saved, so the refused uploads between left nothing
  // behind. Plain json sorts its keys, and so does this assembled answer, so the two texts can be
  // compared directly.
  const json branding = {{"logo", jpeg}, {"stamp", png}, {"usage", {{"on_statements", false}}}};
  EXPECT_EQ(as(owner, "GET", "/api/settings/branding").body, branding.dump());

  // Null, a missing key and blanks all remove the logo.
  for (const char* body : {R"({"logo":null})", "{}", R"({"logo":"   "})"}) {
    // The logo is saved again in each round; otherwise the second and third bodies would find it
    // already gone and prove nothing.
    ASSERT_EQ(as(owner, "PUT", "/api/settings/receipt-logo", json{{"logo", jpeg}}.dump()).status, 200);
    ASSERT_EQ(as(owner, "PUT", "/api/settings/receipt-logo", body).status, 200) << body;
    EXPECT_TRUE(body_of(as(owner, "GET", "/api/settings/branding"))["logo"].is_null()) << body;
  }
  EXPECT_EQ(as(owner, "PUT", "/api/settings/receipt-logo", "[]").status, 422);

  auto [sara, sara_token] = cashier("سارة");
  EXPECT_EQ(as(sara_token, "GET", "/api/settings/branding").status, 200);
  // For the owner "{}" is a valid body that removes the picture. A cashier gets 403 for it, so the
  // refusal comes from the permission and not from the body.
  for (const char* path : {"/api/settings/receipt-logo", "/api/settings/stamp"})
    EXPECT_EQ(as(sara_token, "PUT", path, "{}").status, 403) << path;
  EXPECT_EQ(as(sara_token, "PUT", "/api/settings/stamp-usage", R"({"on_statements":true})").status,
            403);
  // The counter was read before the first upload, so this covers every picture the test sent, the
  // refused ones included.
  EXPECT_EQ(db::slow_steps_under_mutex(), decodes_under_mutex);
}

// ---- Printing -------------------------------------------------------------------

TEST_F(ShiftRoutes, AReceiptReachesTheNetworkPrinterAsTheExactJob) {
  LoopbackPrinter printer;
  ASSERT_EQ(put_printer(printer_body("network", printer.address())).status, 200);
  const std::string png = receipt_png(500, 300);

  auto a = as(owner, "POST", "/api/print/receipt?open_drawer=true", png);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"ok":true})");
  // 80 mm paper means a head of 576 dots, so the 500-dot picture fits. Cut and pulse are both on:
  // the settings allow them and the request asks for the drawer.
  EXPECT_EQ(printer.job(0), expected_job(png, 576, true, true));

  // No pulse unless both the setting and the request ask for it.
  EXPECT_EQ(as(owner, "POST", "/api/print/receipt", png).status, 200);
  EXPECT_EQ(printer.job(1), expected_job(png, 576, true, false));
  // Now the request asks for the drawer and the setting forbids it, the other half of the rule.
  // The cut follows the setting alone.
  auto no_drawer = printer_body("network", printer.address());
  no_drawer["open_drawer_on_cash"] = false;
  no_drawer["cut"] = false;
  ASSERT_EQ(put_printer(no_drawer).status, 200);
  EXPECT_EQ(as(owner, "POST", "/api/print/receipt?open_drawer=true&copies=2", png).status, 200);
  // The unknown copies parameter is ignored and one job is sent. A second copy would move the
  // numbers of all later jobs, which the total of 5 below would show.
  EXPECT_EQ(printer.job(2), expected_job(png, 576, false, false));

  // A retried print with the same key is answered from the store.
  const testing::Headers key = {{"idempotency-key", "print-1"}};
  EXPECT_EQ(as(owner, "POST", "/api/print/receipt", png, key).status, 200);
  auto replay = as(owner, "POST", "/api/print/receipt", png, key);
  EXPECT_EQ(replay.status, 200);
  EXPECT_EQ(replay.header("idempotent-replay"), "true");
  // The printer takes jobs in the order they came: another receipt is the
  // next one only when the replay sent none.
  const std::string marker = receipt_png(400, 20);
  EXPECT_EQ(as(owner, "POST", "/api/print/receipt", marker).status, 200);
  // Jobs are numbered from 0. Number 3 was the first print with the key, so the marker is number 4
  // only if the replay sent nothing. The drawer and cut settings are still off here.
  EXPECT_EQ(printer.job(4), expected_job(marker, 576, false, false));
  EXPECT_EQ(printer.jobs_done(), 5u);

  // The flag is read strictly: 1, a capital letter, an empty value and a repeated parameter are
  // all refused, so a drawer is not opened or left shut on a guess.
  for (const char* q : {"?open_drawer=1", "?open_drawer=True", "?open_drawer=", "?open_drawer=true&open_drawer=false"})
    EXPECT_EQ(as(owner, "POST", std::string("/api/print/receipt") + q, png).status, 400) << q;
  auto empty = as(owner, "POST", "/api/print/receipt", "");
  EXPECT_EQ(empty.status, 422);
  EXPECT_EQ(body_of(empty)["error"]["fields"][0]["field"], "image");
  // 577 is one dot over the 576 of 80 mm paper. The picture is refused and not scaled down.
  auto wide = as(owner, "POST", "/api/print/receipt", receipt_png(577, 2));
  EXPECT_EQ(wide.status, 422);
  EXPECT_EQ(body_of(wide)["error"]["fields"][0]["message"], "عرض صورة الإيصال لازم يكون 576 نقطة بالكتير.");
  // 5 MiB is 5242880 bytes, so this body is one byte over the limit. It is refused for its size
  // with 413 before its content matters, though it isn't a picture at all.
  EXPECT_EQ(as(owner, "POST", "/api/print/receipt", std::string(5'242'881, 'x')).status, 413);
  EXPECT_EQ(as(owner, "POST", "/api/print/receipt", marker).status, 200);
  // This job being number 5 shows that none of the refused requests above sent anything to the
  // printer.
  EXPECT_EQ(printer.job(5), expected_job(marker, 576, false, false));
  EXPECT_EQ(printer.jobs_done(), 6u);
}

// The picture is decoded with no till's write waiting: the print takes
// the shared connection's mutex not once.
TEST_F(ShiftRoutes, AReceiptIsDecodedOffTheSharedConnectionsMutex) {
  LoopbackPrinter printer;
  ASSERT_EQ(put_printer(printer_body("network", printer.address())).status, 200);
  const std::string png = receipt_png(576, 2000);
  // Read after the printer is saved, because saving takes the mutex and would be counted too.
  const std::uint64_t before = request_mutex_takes();
  ASSERT_EQ(as(owner, "POST", "/api/print/receipt", png).status, 200);
  // The count covers the entire request, not the decoding alone: looking up the session or the
  // printer settings through the shared connection would raise it as well.
  EXPECT_EQ(request_mutex_takes(), before);
  EXPECT_EQ(printer.job(0), expected_job(png, 576, true, false));
}

TEST_F(ShiftRoutes, AnUnreachablePrinterAnswers503QuicklyAndNamesItsAddress) {
  // A loopback port with no listener, so the connection is refused. The picture sent to it is a
  // valid one, which leaves the connection as the only thing that can fail.
  const std::string closed = "127.0.0.1:" + std::to_string(testing::closed_loopback_port());
  ASSERT_EQ(put_printer(printer_body("network", closed)).status, 200);
  // The port refuses at once (the printer's own test holds that): the
  // answer follows the refusal, with no wait for a limit.
  auto a = as(owner, "POST", "/api/print/receipt", receipt_png(100, 10));
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(body_of(a)["error"]["code"], "printer");
  EXPECT_EQ(message_of(a), "مش قادرين نوصل للطابعة على " + closed +
                               ". اتأكد إنها شغالة وعلى نفس الشبكة، وجرّب تاني.");

  // A driver printer can be saved as the shop's printer but takes no raw job here, so the answer
  // is the same as with no printer.
  ASSERT_EQ(put_printer(printer_body("driver")).status, 200);
  auto driver = as(owner, "POST", "/api/print/receipt", receipt_png(100, 10));
  EXPECT_EQ(driver.status, 503);
  EXPECT_EQ(message_of(driver), kNoPrinter);

  // A system printer is a raw job through the bridge.
  ASSERT_EQ(put_printer(printer_body("system", "", "XP-80")).status, 200);
  const std::string png = receipt_png(64, 8);
  ASSERT_EQ(as(owner, "POST", "/api/print/receipt", png).status, 200);
  // Still just one job, so neither failed print above went to the bridge. It is read without the
  // lock because print_raw had returned before the answer came.
  ASSERT_EQ(printers->jobs.size(), 1u);
  EXPECT_EQ(printers->jobs[0].first, "XP-80");
  EXPECT_EQ(printers->jobs[0].second, expected_job(png, 576, true, false));
}

TEST_F(ShiftRoutes, APairedDevicePrintsOnItsOwnPrinterOnly) {
  LoopbackPrinter printer;
  // The shop has a working system printer, so a device that wrongly fell back to it would leave a
  // job in printers->jobs.
  ASSERT_EQ(put_printer(printer_body("system", "", "XP-80")).status, 200);
  paired_device("تابلت الكاشير", "network", printer.address(), 58);
  paired_device("تابلت المخزن", "none", "");
  std::string tablet = api.sign_in(owner_id, "تابلت الكاشير");
  std::string store = api.sign_in(owner_id, "تابلت المخزن");

  // Built as ordered_json because the keys must come in declared order; plain json would sort
  // them. Paper and auto_print are the device row's values and not the shop's 80 and true.
  EXPECT_EQ(as(tablet, "GET", "/api/print/target").body,
            (ojson{{"kind", "network"}, {"system_name", ""}, {"network_address", printer.address()},
                   {"paper_mm", 58}, {"auto_print", false}, {"cut", true},
                   {"open_drawer_on_cash", true}, {"paper", "roll"}, {"area", "full"}})
                .dump());
  // 58 mm paper: a print head of 384 dots.
  auto wide = as(tablet, "POST", "/api/print/receipt", receipt_png(385, 4));
  // 385 is one dot over the 384 of this paper. The same picture would pass on the shop's 80 mm
  // printer, so the limit follows the device that prints.
  EXPECT_EQ(body_of(wide)["error"]["fields"][0]["message"], "عرض صورة الإيصال لازم يكون 384 نقطة بالكتير.");
  const std::string png = receipt_png(384, 40);
  ASSERT_EQ(as(tablet, "POST", "/api/print/receipt?open_drawer=true", png).status, 200);
  EXPECT_EQ(printer.job(0), expected_job(png, 384, true, true));
  EXPECT_TRUE(printers->jobs.empty());

  // Kind "none" on the device's own row means no printing at all, not a return to the shop's
  // printer.
  auto none = as(store, "POST", "/api/print/receipt", png);
  EXPECT_EQ(none.status, 503);
  EXPECT_EQ(message_of(none), kNoPrinter);
  EXPECT_EQ(body_of(as(store, "GET", "/api/print/target"))["kind"], "none");
}

TEST_F(ShiftRoutes, TheDrawerOpensForThoseAllowedOrWithTheOwnersPin) {
  LoopbackPrinter printer;
  ASSERT_EQ(put_printer(printer_body("network", printer.address())).status, 200);
  // The whole drawer job is these seven bytes; no picture and no paper cut goes with it.
  const Bytes pulse = {0x1B, 0x40, 0x1B, 0x70, 0x00, 0x19, 0xFA};

  auto a = as(owner, "POST", "/api/print/drawer", "{}");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(printer.job(0), pulse);
  // Reads the newest drawer entry. With no entry the text falls back to "null", which parses to a
  // JSON null, so the comparison fails with both values printed instead of throwing.
  auto details = [&]() {
    return locked([](Db& db) {
      return json::parse(db.one<std::string>("SELECT details FROM audit_log WHERE action = "
                                             "'drawer.opened' ORDER BY id DESC LIMIT 1")
                             .value()
                             .value_or("null"));
    });
  };
  EXPECT_EQ(details(), (json{{"approved_by", "صاحب المحل"}, {"via_pin", false}}));

  locked([](Db& db) { testing::set_approvals_pin(db, kOwnerPin); });
  auto [sara, sara_token] = cashier("سارة");
  auto asked = as(sara_token, "POST", "/api/print/drawer", "{}");
  EXPECT_EQ(asked.status, 403);
  // This 403 carries a code of its own, so a client can tell "the owner's PIN would do" from a
  // plain refusal.
  EXPECT_EQ(body_of(asked)["error"]["code"], "override_required");
  // Still the owner's entry alone: a request that wasn't approved leaves no drawer entry.
  EXPECT_EQ(audits("drawer.opened"), 1);
  auto wrong = as(sara_token, "POST", "/api/print/drawer", R"({"pin":"1397"})");
  EXPECT_NE(wrong.status, 200);
  auto with_pin = as(sara_token, "POST", "/api/print/drawer", json{{"pin", kOwnerPin}}.dump());
  ASSERT_EQ(with_pin.status, 200) << with_pin.body;
  EXPECT_EQ(printer.job(1), pulse);
  // With a PIN the entry names the owner as approver, not the cashier who sent the request, and
  // via_pin tells it from the owner opening the drawer in person.
  EXPECT_EQ(details(), (json{{"approved_by", "صاحب المحل"}, {"via_pin", true}}));

  grant(sara, "open_drawer_without_sale");
  // With the permission no PIN is needed, and null counts as none given. The approver is then Sara
  // herself.
  ASSERT_EQ(as(sara_token, "POST", "/api/print/drawer", R"({"pin":null})").status, 200);
  EXPECT_EQ(details(), (json{{"approved_by", "سارة"}, {"via_pin", false}}));

  // No printer: the entry stays, the answer says so.
  ASSERT_EQ(put_printer(printer_body("none")).status, 200);
  auto none = as(owner, "POST", "/api/print/drawer", "{}");
  EXPECT_EQ(none.status, 503);
  EXPECT_EQ(message_of(none), kNoPrinter);
  // The four are the owner's, the one with the PIN, the one by permission, and this one without a
  // printer. The entry is therefore written before the print is tried and is kept when that fails.
  EXPECT_EQ(audits("drawer.opened"), 4);
  // Text that isn't JSON gives 400; JSON that parses but has the wrong shape gets 422 elsewhere in
  // these tests.
  EXPECT_EQ(as(owner, "POST", "/api/print/drawer", "not json").status, 400);
}

// ---- Outside links ----------------------------------------------------------------

TEST_F(ShiftRoutes, OnlyClickToChatLinksAreOpenedAndOnlyOnTheMainDevice) {
  const std::string link = "https://wa.me/201012345678?text=%D8%B4%D9%83%D8%B1%D8%A7";
  auto ok = as(owner, "POST", "/api/open-url", json{{"url", link}}.dump());
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body, R"({"ok":true})");
  // The bare prefix is enough; no number is required after it.
  EXPECT_EQ(as(owner, "POST", "/api/open-url", json{{"url", "https://wa.me/"}}.dump()).status, 200);
  // The links reach the opener unchanged, with the percent-encoding as sent.
  EXPECT_EQ(desktop->opened, (std::vector<std::string>{link, "https://wa.me/"}));

  for (const std::string bad :
       {"HTTPS://wa.me/2010", " https://wa.me/2010", "http://wa.me/2010", "https://wa.m",
        "https://evil.example/wa.me/", "file:///etc/passwd", "http://127.0.0.1:7319/api/shop",
        "https://wa.me/20\n--new-window", "https://wa.me/20\x7f"}) {
    auto a = as(owner, "POST", "/api/open-url", json{{"url", bad}}.dump());
    EXPECT_EQ(a.status, 422) << bad;
    EXPECT_EQ(body_of(a)["error"]["fields"][0]["field"], "url") << bad;
    EXPECT_EQ(body_of(a)["error"]["fields"][0]["message"], kLinkRefused) << bad;
  }
  EXPECT_EQ(desktop->opened.size(), 2u);
  EXPECT_EQ(as(owner, "POST", "/api/open-url", "{}").status, 422);

  // A paired device's link would open on the main computer: 501, and the
  // page opens it itself.
  paired_device("تابلت الكاشير", "none", "");
  // The link is one the main device opened above, so the refusal depends only on the device of the
  // session.
  auto tablet = as(api.sign_in(owner_id, "تابلت الكاشير"), "POST", "/api/open-url",
                   json{{"url", link}}.dump());
  EXPECT_EQ(tablet.status, 501);
  EXPECT_EQ(body_of(tablet)["error"]["code"], "not_implemented");
  EXPECT_EQ(desktop->opened.size(), 2u);

  desktop->available = false;
  // Set up before the request so that it catches the warning. The client gets the same 501 as a
  // paired device; only the log says that the opener was missing.
  LogCapture log{spdlog::level::trace};
  auto none = as(owner, "POST", "/api/open-url", json{{"url", link}}.dump());
  EXPECT_EQ(none.status, 501);
  EXPECT_EQ(message_of(none), "الخاصية دي مش متاحة هنا.");
  EXPECT_NE(log.out.str().find("native opener unavailable"), std::string::npos);
}

}  // namespace
}  // namespace tarvo::api
