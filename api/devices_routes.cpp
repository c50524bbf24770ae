/*
 * Serves the device screens and the pairing of a new browser. A handler for the owner first takes
 * the session, then the path id and the body where the route has them, and hands the work to the
 * device core inside c.run or c.read; TAKE leaves with the error reply at the first step that
 * fails. Pairing instead starts from a code and a client address, and its reply holds the token
 * that later requests present. JSON forms and QR pictures are made after the database call has
 * returned.
 */
#include "api/devices_routes.h"

#include <future>

#include <nlohmann/json.hpp>

#include "api/devices_json.h"
#include "api/lan.h"
#include "core/people/devices.h"
#include "core/shop/rights.h"

namespace tarvo::api::devices_routes {

namespace {

using nlohmann::json;

// Counts the whole body, not the code: 4096 bytes are still read, and a longer body is answered
// with 413.
constexpr std::size_t kPairBodyLimit = 4096;
constexpr std::string_view kTypeTheCode = "اكتب كود الربط (6 أرقام).";

struct PairInput {
  std::string code;
};
const input::RecordDesc kPairInput{"PairInput",
                                   {input::field<&PairInput::code>("code", input::required)}};

// user_id is optional for the reader so that a body without it still reaches the device core,
// which can then report it together with a blank name in one answer.
const input::RecordDesc kDeviceInput{
    "DeviceInput",
    {input::field<&devices::DeviceInput::name>("name", input::required),
     input::field<&devices::DeviceInput::user_id>("user_id", input::optional)}};

// paper_mm is read as an unsigned 32-bit number; the device core checks
// the widths it accepts.
struct PrinterInput {
  devices::DevicePrinterKind kind = devices::DevicePrinterKind::None;
  std::string name;
  std::string address;
  std::uint32_t paper_mm = 0;
  bool auto_print = false;
  bool open_drawer = false;
};
const input::RecordDesc kDevicePrinter{
    "DevicePrinter",
    {input::field<&PrinterInput::kind>("kind", input::required, routes::device_printer_kind_enum()),
     input::field<&PrinterInput::name>("name", input::defaulted),
     input::field<&PrinterInput::address>("address", input::defaulted),
     input::field<&PrinterInput::paper_mm>("paper_mm", input::required),
     input::field<&PrinterInput::auto_print>("auto_print", input::required),
     input::field<&PrinterInput::open_drawer>("open_drawer", input::required)}};

// Pairing codes and tokens are never stored for replay.
constexpr RouteOptions kSecret{Caller::Session, 2 * 1024 * 1024, true};
// Nothing but the code authenticates a pairing.
constexpr RouteOptions kPairing{Caller::None, kPairBodyLimit, true};

Reply pair(Ctx& c) {
  // Any content type; the frame has refused a body over the limit (413).
  auto in = input::json<PairInput>(kPairInput, c.body_text());
  // The reader's own error is dropped on purpose: a missing code, a number in its place and broken
  // JSON all give the same message on the field code.
  if (!in) return Reply(error::from_core(tarvo::error::validation_field_str("code", kTypeTheCode)));
  // The core receives the address along with the code, since wrong codes are counted per client
  // address.
  const std::string ip = c.client_ip();
  TAKE(auto paired, c.run([&](Db& db) { return devices::pair(db, in->code, ip); }));
  return json_reply(json{{"device", {{"name", paired.device.name}, {"user_name", paired.device.user_name}}},
                         {"token", paired.token}});
}

Reply network(Ctx& c) {
  TAKE(auto user, c.session());
  // The right is checked before the probe starts, so a cashier gets 403 without causing the slow
  // firewall query.
  TAKE(c.read([&](Db& db) { return permissions::require(db, user, permissions::Permission::ManageUsers); }));
  // The probe may take seconds; it holds no lock.
  FirewallStatus fw;
  // An exception from the probe becomes an internal error reply here instead of leaving the
  // handler.
  try {
    fw = c.state.firewall->status();
  } catch (...) {
    return Reply(error::internal());
  }
  auto a = lan::address(c.state);
  // Filled by position, so the order must stay that of NetworkInfo. An absent port stays absent
  // rather than turning into 0.
  lan::NetworkInfo info{a.ip, a.port ? std::optional<std::int64_t>(*a.port) : std::nullopt, a.url,
                        fw.public_network, fw.firewall_rule};
  return json_reply(routes::network_info_json(info));
}

Reply list_devices(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto list, c.read([&](Db& db) { return devices::list(db, user); }));
  return json_reply(routes::devices_json(list));
}

Reply create_device(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<devices::DeviceInput>(kDeviceInput));
  TAKE(auto made, c.run([&](Db& db) { return devices::create(db, user, in); }));
  // The address lookup and the QR picture run after the lock is released.
  return json_reply(routes::created_device_json(made.device, lan::pairing_answer(c.state, made.code)));
}

Reply update_device(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<devices::DeviceInput>(kDeviceInput));
  TAKE(auto d, c.run([&](Db& db) { return devices::update(db, user, id, in); }));
  return json_reply(routes::device_json(d));
}

Reply new_device_code(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto code, c.run([&](Db& db) { return devices::new_pairing_code(db, user, id); }));
  return json_reply(routes::pairing_answer_json(lan::pairing_answer(c.state, code)));
}

Reply revoke_device(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  // Revoking a device again is no error: the second answer equals the first, with the same
  // revoked_at.
  TAKE(auto d, c.run([&](Db& db) { return devices::revoke(db, user, id); }));
  return json_reply(routes::device_json(d));
}

Reply set_device_printer(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<PrinterInput>(kDevicePrinter));
  // Also filled by position. name and address share a type, as do auto_print and open_drawer, so
  // swapping a pair would still compile and store the wrong values.
  devices::DevicePrinter p{in.kind, in.name, in.address, in.paper_mm, in.auto_print, in.open_drawer};
  TAKE(auto d, c.run([&](Db& db) { return devices::set_printer(db, user, id, p); }));
  return json_reply(routes::device_json(d));
}

}  // namespace

// Pairing is registered with Caller::None, as its caller has no token yet; the handlers of the
// other routes ask for the session themselves. Both routes that answer a pairing code carry
// kSecret, and a new route returning a code or token needs the same option.
Router router() {
  Router r;
  r.post("/api/pair", pair, kPairing);
  r.get("/api/network", network);
  r.get("/api/devices", list_devices);
  r.post("/api/devices", create_device, kSecret);
  r.put("/api/devices/{id}", update_device);
  r.post("/api/devices/{id}/code", new_device_code, kSecret);
  r.post("/api/devices/{id}/revoke", revoke_device);
  r.put("/api/devices/{id}/printer", set_device_printer);
  return r;
}

}  // namespace tarvo::api::devices_routes
