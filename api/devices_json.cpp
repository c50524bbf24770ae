/*
 * Turns device, network and pairing records into JSON values, working from its arguments alone and
 * reading no database or clock. One template per record serves two JSON types: ordered_json keeps
 * the keys in the order written here, while json sorts them, so a device has another key order
 * inside a pairing answer than in the device list. Absent optional values pass through opt and
 * come out as null, which keeps the set of keys the same for a device that was paired and one that
 * was not.
 */
#include "api/devices_json.h"

#include <nlohmann/json.hpp>

#include "api/frame/form_writers.h"

namespace tarvo::api::routes {

using forms::each;
using forms::opt;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

template <class J>
J printer(const devices::DevicePrinter& p) {
  return J{{"kind", devices::printer_kind_text(p.kind)},
           {"name", p.name},
           {"address", p.address},
           {"paper_mm", p.paper_mm},
           {"auto_print", p.auto_print},
           {"open_drawer", p.open_drawer}};
}

// J also goes down to printer and opt, so the key order is of one kind at both depths of the
// object.
template <class J>
J device(const devices::Device& d) {
  return J{{"id", d.id},
           {"name", d.name},
           {"user_id", d.user_id},
           {"user_name", d.user_name},
           {"created_at", d.created_at},
           {"paired_at", opt<J>(d.paired_at)},
           {"last_seen_at", opt<J>(d.last_seen_at)},
           {"last_ip", d.last_ip},
           {"revoked_at", opt<J>(d.revoked_at)},
           {"printer", printer<J>(d.printer)},
           {"code_stopped", d.code_stopped}};
}

}  // namespace

ordered_json device_printer_json(const devices::DevicePrinter& p) {
  return printer<ordered_json>(p);
}
ordered_json device_json(const devices::Device& d) { return device<ordered_json>(d); }
ordered_json devices_json(const std::vector<devices::Device>& ds) {
  return each<ordered_json>(ds, device<ordered_json>);
}
json serialize_device(const devices::Device& d) { return device<json>(d); }

ordered_json network_info_json(const lan::NetworkInfo& n) {
  return ordered_json{{"ip", opt<ordered_json>(n.ip)},
                      {"port", opt<ordered_json>(n.port)},
                      {"url", opt<ordered_json>(n.url)},
                      {"public_network", opt<ordered_json>(n.public_network)},
                      {"firewall_rule", opt<ordered_json>(n.firewall_rule)}};
}

json serialize_pairing_code(const lan::PairingCode& p) {
  return json{{"code", p.code},
              {"expires_at", p.expires_at},
              {"qr_svg", opt<json>(p.qr_svg)},
              {"url", opt<json>(p.url)}};
}

json created_device_json(const devices::Device& d, const lan::PairingCode& p) {
  return json{{"device", serialize_device(d)}, {"pairing", serialize_pairing_code(p)}};
}

json pairing_answer_json(const lan::PairingCode& p) {
  return json{{"pairing", serialize_pairing_code(p)}};
}

// The static local is built on the first call, so a record description at namespace scope in
// another source file can use it during start-up, whatever the initialization order.
const input::EnumDesc& device_printer_kind_enum() {
  static const input::EnumDesc kinds{"DevicePrinterKind", {"none", "system", "network"}};
  return kinds;
}

}  // namespace tarvo::api::routes
