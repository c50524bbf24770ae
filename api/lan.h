// api/lan.h
//
// Other devices of the shop join over the local network: the owner adds a
// device and hands it a one-time pairing code, shown with a link and a QR
// picture of it. The records the pairing and network answers carry, the
// address other devices reach this computer at, and the pairing answer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/frame/lib.h"
#include "core/people/devices.h"

namespace tarvo::api::lan {

// Every member may be unknown.
struct NetworkInfo {
  std::optional<std::string> ip;   // this computer on the local network
  std::optional<std::int64_t> port;
  std::optional<std::string> url;  // what other devices open
  std::optional<bool> public_network;  // as the firewall probe reports
  std::optional<bool> firewall_rule;
  bool operator==(const NetworkInfo&) const = default;
};

// A new pairing code as the pairing answers give it.
struct PairingCode {
  std::string code;  // six digits
  std::string expires_at;
  std::optional<std::string> url;     // base address + "/#/pair/" + code
  std::optional<std::string> qr_svg;  // a QR picture of url
  bool operator==(const PairingCode&) const = default;
};

// A private (10/8, 172.16/12, 192.168/16) or link-local (169.254/16) address.
bool is_lan_address(const std::array<std::uint8_t, 4>& octets);
// TARVO_LAN_IP when it is exactly a dotted quad (used as given), else the
// local address the routing table picks for the shop's network when it is
// a LAN address. Read anew on every call.
std::optional<std::string> lan_ip();

struct LanAddress {
  std::optional<std::string> ip;
  std::optional<std::uint16_t> port;
  std::optional<std::string> url;  // "http://" + ip + ":" + port, when both are known
};
LanAddress address(const AppState& s);

// A QR code of the text (level M, smallest version) as an SVG picture with
// a quiet zone of four modules and at least 240 pixels a side; none when
// the text does not fit a QR code.
std::optional<std::string> qr_svg(std::string_view text);

// The issued code with the pairing link and its QR picture (both null
// without a network address).
PairingCode pairing_answer(const AppState& s, const devices::PairingCode& issued);

}  // namespace tarvo::api::lan
