// Device, network and pairing forms, and the printer kind as the strict
// reader takes it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/devices_json.h"
#include "api/frame/redact.h"

namespace tarvo::api {
namespace devices_json_test {

// A device as it stands before its first pairing. The printer is left empty and code_stopped is
// not named, so the expected texts below also pin the defaults of the records: kind none, 80 mm,
// auto_print and open_drawer true, code_stopped false.
devices::Device never_paired() {
  return {.id = 5, .name = "تابلت", .user_id = 2, .user_name = "مها",
          .created_at = "2026-03-01T10:00:00.000Z", .paired_at = std::nullopt,
          .last_seen_at = std::nullopt, .last_ip = "", .revoked_at = std::nullopt,
          .printer = {}};
}

// Whole texts are compared rather than single keys, because a change in key order, a dropped key
// or a null turned into an empty string must show up too.
TEST(DeviceForms, DeviceListNetworkAndPairingAnswers) {
  devices::Device seen = never_paired();
  seen.paired_at = "2026-03-01T10:05:00.000Z";
  seen.last_seen_at = "2026-03-02T09:00:00.000Z";
  seen.last_ip = "192.168.1.20";
  seen.revoked_at = "2026-03-03T09:00:00.000Z";
  seen.code_stopped = true;
  seen.printer = {.kind = devices::DevicePrinterKind::Network, .name = "",
                  .address = "192.168.1.50:9100", .paper_mm = 58, .auto_print = false,
                  .open_drawer = true};
  // The first device shows the absent values as null and the second the same keys filled. In this
  // direct form id leads and code_stopped closes the object, as declared.
  EXPECT_EQ(routes::devices_json({never_paired(), seen}).dump(),
            R"([{"id":5,"name":"تابلت","user_id":2,"user_name":"مها",)"
            R"("created_at":"2026-03-01T10:00:00.000Z","paired_at":null,"last_seen_at":null,)"
            R"("last_ip":"","revoked_at":null,"printer":{"kind":"none","name":"","address":"",)"
            R"("paper_mm":80,"auto_print":true,"open_drawer":true},"code_stopped":false},)"
            R"({"id":5,"name":"تابلت","user_id":2,"user_name":"مها",)"
            R"("created_at":"2026-03-01T10:00:00.000Z","paired_at":"2026-03-01T10:05:00.000Z",)"
            R"("last_seen_at":"2026-03-02T09:00:00.000Z","last_ip":"192.168.1.20",)"
            R"("revoked_at":"2026-03-03T09:00:00.000Z","printer":{"kind":"network","name":"",)"
            R"("address":"192.168.1.50:9100","paper_mm":58,"auto_print":false,)"
            R"("open_drawer":true},"code_stopped":true}])");
  devices::DevicePrinter system{.kind = devices::DevicePrinterKind::System, .name = "XP-80"};
  EXPECT_EQ(routes::device_printer_json(system)["kind"], "system");

  // An empty report keeps its five keys as null, so a client can tell unknown from false.
  EXPECT_EQ(routes::network_info_json({}).dump(),
            R"({"ip":null,"port":null,"url":null,"public_network":null,"firewall_rule":null})");
  // The two firewall values differ here, so writing one in place of the other would change the
  // text.
  EXPECT_EQ(routes::network_info_json({.ip = "192.168.1.10", .port = 7319,
                                       .url = "http://192.168.1.10:7319",
                                       .public_network = false, .firewall_rule = true})
                .dump(),
            R"({"ip":"192.168.1.10","port":7319,"url":"http://192.168.1.10:7319",)"
            R"("public_network":false,"firewall_rule":true})");

  // Without a local address there is no link and no picture, still a code.
  lan::PairingCode offline{.code = "042517", .expires_at = "2026-03-01T10:10:00.000Z",
                           .url = std::nullopt, .qr_svg = std::nullopt};
  EXPECT_EQ(routes::pairing_answer_json(offline).dump(),
            R"({"pairing":{"code":"042517","expires_at":"2026-03-01T10:10:00.000Z",)"
            R"("qr_svg":null,"url":null}})");
  // The members are named in declaration order, url before qr_svg, yet the expected text has
  // qr_svg first: the built answers sort their keys.
  lan::PairingCode online{.code = "042517", .expires_at = "2026-03-01T10:10:00.000Z",
                          .url = "http://192.168.1.10:7319/#/pair/042517",
                          .qr_svg = "<svg/>"};
  // The same device as in the list above, now starting with code_stopped and with its printer's
  // keys sorted as well, from address to paper_mm.
  const std::string created = routes::created_device_json(never_paired(), online).dump();
  EXPECT_EQ(created,
            R"({"device":{"code_stopped":false,"created_at":"2026-03-01T10:00:00.000Z","id":5,"last_ip":"",)"
            R"("last_seen_at":null,"name":"تابلت","paired_at":null,"printer":{"address":"",)"
            R"("auto_print":true,"kind":"none","name":"","open_drawer":true,"paper_mm":80},)"
            R"("revoked_at":null,"user_id":2,"user_name":"مها"},"pairing":{"code":"042517",)"
            R"("expires_at":"2026-03-01T10:10:00.000Z","qr_svg":"<svg/>",)"
            R"("url":"http://192.168.1.10:7319/#/pair/042517"}})");
  // Same text whoever asks: nothing here is hidden.
  EXPECT_EQ(redact::strip_json(created), created);
}

// A record of one field, so the test meets the kind's reader without the other printer fields
// getting in the way.
struct PrinterBody {
  devices::DevicePrinterKind kind = devices::DevicePrinterKind::None;
};

// Checks that reader and writer agree on the words. If the list in device_printer_kind_enum and
// the enumerators fell out of step, a word would be read as the wrong kind.
TEST(DeviceForms, PrinterKindIsReadByItsExactWords) {
  static const input::RecordDesc desc{
      "DevicePrinter",
      {input::field<&PrinterBody::kind>("kind", input::required,
                                        routes::device_printer_kind_enum())}};
  // The third body uses the other accepted spelling of a variant, an object whose single key is
  // the word and whose value is null.
  const std::pair<const char*, devices::DevicePrinterKind> words[] = {
      {R"({"kind":"none"})", devices::DevicePrinterKind::None},
      {R"({"kind":"system"})", devices::DevicePrinterKind::System},
      {R"({"kind":{"network":null}})", devices::DevicePrinterKind::Network}};
  for (auto [body, kind] : words) {
    auto got = input::json<PrinterBody>(desc, body);
    ASSERT_TRUE(got) << body;
    EXPECT_EQ(got->kind, kind) << body;
    // The writer gives back the word the reader took.
    devices::DevicePrinter p{.kind = kind};
    // The expected word is taken from the body itself: the string as it stands, or for the object
    // form its one key, so {"network":null} must be written back as network.
    EXPECT_EQ(routes::device_printer_json(p)["kind"],
              nlohmann::json::parse(body)["kind"].is_string()
                  ? nlohmann::json::parse(body)["kind"].get<std::string>()
                  : nlohmann::json::parse(body)["kind"].begin().key());
  }
  // Case counts: Network with a capital is an unknown variant, and the error lists the accepted
  // words in their order.
  auto wrong = input::json<PrinterBody>(desc, R"({"kind":"Network"})");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().text.find("unknown variant `Network`, expected one of `none`, "
                                    "`system`, `network`"),
            std::string::npos)
      << wrong.error().text;
}

}  // namespace
}  // namespace tarvo::api
